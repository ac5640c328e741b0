// Fuzz harness of the input converters, one case per family (keywords;
// dates, times and schedules; names, addresses and numbers): every word of
// corpus/conv/<family> (one per line) is replayed, then seeded random words
// and mutations of the corpus (flips, inserts of the converters' separators,
// deletions, repeats, lengths up to 300) for a bounded count. Each word goes
// to every converter of the family in a buffer of exactly its size, and each
// output is followed by guard bytes: a converter must answer 0 or one of
// its own rcs, and write nothing outside its output or the word (ASan
// watches the word's buffer). A failing word is printed with the seed; add
// it to the corpus once mended.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "cli/qlon_conv.h"
#include "cli/tests/qlon_testenv.h"
#include "mora/co/tests/test_locales.h"

namespace {

using namespace qlon_test;

constexpr uint32_t kSeed = 20261217;
constexpr int kRandomWords = 300;
constexpr auto kTimeBudget = std::chrono::seconds(40);
constexpr size_t kMaxLen = 300;
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardLen = 16;

// An output followed by guard bytes.
template <typename T>
struct Guarded {
  T value;
  uint8_t guard[kGuardLen];
  Guarded() {
    std::memset(&value, 0x5A, sizeof value);
    std::memset(guard, kGuard, sizeof guard);
  }
  bool intact() const {
    for (uint8_t g : guard)
      if (g != kGuard) return false;
    return true;
  }
};

// One converter: it takes the word (in a buffer of its size) and reports
// whether its output's guard held.
struct Conv {
  const char* name;
  std::set<uint16_t> rcs;  // besides 0
  std::function<uint16_t(CO_CTX, char*, bool*)> call;
};

template <typename T, typename Fn>
std::function<uint16_t(CO_CTX, char*, bool*)> into(Fn fn) {
  return [fn](CO_CTX c, char* word, bool* intact) {
    Guarded<T> out;
    const uint16_t rc = fn(c, word, &out.value);
    *intact = out.intact();
    return rc;
  };
}

std::vector<std::string> corpus(const std::string& family) {
  std::ifstream in(std::string(QLON_CONV_CORPUS) + "/" + family);
  std::vector<std::string> words;
  for (std::string line; std::getline(in, line);) words.push_back(line);
  return words;
}

std::string mutate(std::mt19937& rng, const std::vector<std::string>& seeds) {
  static const std::string alphabet = "0123456789AaZz,:.=*/ \t-$#@?\\\xC3\xA9\xFF";
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::string w;
  if (pick(4) == 0) {
    const size_t len = pick(kMaxLen + 1);
    for (size_t i = 0; i < len; ++i) w += alphabet[pick(alphabet.size())];
    return w;
  }
  w = seeds[pick(seeds.size())];
  for (size_t n = 1 + pick(4); n > 0; --n) {
    switch (pick(5)) {
      case 0: if (!w.empty()) w[pick(w.size())] ^= static_cast<char>(1u << pick(8)); break;
      case 1: w.insert(w.begin() + static_cast<long>(pick(w.size() + 1)), alphabet[pick(alphabet.size())]); break;
      case 2: if (!w.empty()) w.erase(pick(w.size()), 1); break;
      case 3: w += w; break;
      default: w.append(pick(80), alphabet[pick(alphabet.size())]); break;
    }
  }
  if (w.size() > kMaxLen) w.resize(kMaxLen);
  return w;
}

class QlonConvFuzzTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    if (!co_testloc::use_locale("en_US.UTF-8")) GTEST_SKIP() << "no en_US locale";
  }
  // GCC 12 reports a std::string copy that an operator+ or a resize inlines
  // here as out of bounds (-Warray-bounds, -Wstringop-overflow and
  // -Wstringop-overread), a false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  void fuzz(const std::string& family, const std::vector<Conv>& convs) {
    const std::vector<std::string> seeds = corpus(family);
    ASSERT_FALSE(seeds.empty()) << family;
    std::mt19937 rng(kSeed);
    std::vector<std::string> words = seeds;
    for (int i = 0; i < kRandomWords; ++i) words.push_back(mutate(rng, seeds));
    const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
    CO_CTX c = cl_task();
    for (const std::string& word : words) {
      if (std::chrono::steady_clock::now() > deadline) break;
      for (const Conv& conv : convs) {
        // Exactly the word's size: a read or write past it is caught.
        auto buffer = std::make_unique<char[]>(word.size() + 1);
        std::memcpy(buffer.get(), word.c_str(), word.size() + 1);
        bool intact = false;
        const uint16_t rc = conv.call(c, buffer.get(), &intact);
        ASSERT_TRUE(rc == 0 || conv.rcs.count(rc)) << conv.name << " rc " << rc << " for \"" << word << "\" (seed "
                                                   << kSeed << ")";
        ASSERT_TRUE(intact) << conv.name << " wrote past its output for \"" << word << "\"";
      }
    }
  }
#pragma GCC diagnostic pop
};

TEST_F(QlonConvFuzzTest, KeywordConverters) {
  const uint32_t software = 0x10300000;
  const ConvKeywordEntry* types = nullptr;
  conv_get_rqtypes(nullptr, 1, &types);
  fuzz("keyword",
       {{"auth", {113}, into<uint8_t>(conv2int_auth)},
        {"cmst", {533}, into<uint8_t>([&](CO_CTX c, char* t, uint8_t* o) { return conv2int_cmst(c, t, &software, o); })},
        {"drmd", {552}, into<uint16_t>(conv2int_drmd)},
        {"drcd", {553}, into<uint16_t>(conv2int_drcd)},
        {"compres", {103}, into<uint16_t>(conv2int_compres)},
        {"cstate", {35}, into<uint8_t>(conv2int_cstate)},
        {"dskarea", {15}, into<uint16_t>(conv2int_dskarea)},
        {"filter", {19}, into<uint8_t>(conv2int_filter)},
        {"ftype", {20}, into<uint32_t>(conv2int_ftype)},
        {"incl", {211}, into<uint16_t>(conv2int_incl)},
        {"loglvl", {23}, into<uint16_t>(conv2int_loglvl)},
        {"opsys", {55}, into<uint8_t>(conv2int_opsys)},
        {"reqerrlev", {326}, into<uint16_t>(conv2int_reqerrlev)},
        {"reqtype", {581},
         into<uint16_t>([&](CO_CTX c, char* t, uint16_t* o) { return conv2int_reqtype(c, t, types, o); })},
        {"ttype", {25}, into<uint8_t>(conv2int_ttype)},
        {"tgttype", {306}, into<uint8_t>(conv2int_tgttype)},
        {"utype", {32}, into<uint16_t>(conv2int_utype)},
        {"verify", {10}, into<uint16_t>(conv2int_verify)},
        {"yesno", {5}, into<uint16_t>(conv2int_yesno)},
        {"recoverl", {514}, into<uint16_t>(conv2int_recoverl)},
        {"loctime", {295}, into<uint16_t>(conv2int_loctime)},
        {"recsev", {298}, into<uint16_t>(conv2int_recsev)},
        {"gtype", {532}, into<uint16_t>(conv2int_gtype)},
        {"typeimp", {397}, into<uint32_t>(conv2int_typeimp)},
        {"qtype", {437}, into<uint16_t>(conv2int_qtype)},
        {"commtype", {438},
         into<uint16_t>([](CO_CTX c, char* t, uint16_t* o) { return conv2int_commtype(c, t, o, 1); })}});
}

TEST_F(QlonConvFuzzTest, DateTimeAndScheduleConverters) {
  fuzz("datetime",
       {{"date", {17}, into<mrx_date>(conv2int_date)},
        {"time", {29}, into<mrx_time>([](CO_CTX c, char* t, mrx_time* o) { return conv2int_time(c, t, 1, o); })},
        {"time_window", {17, 29, 418, 419},
         into<time_window>([](CO_CTX c, char* t, time_window* o) { return conv2int_time_window(c, t, t, t, t, o); })},
        {"recweek", {296}, into<uint8_t>(conv2int_recweek)},
        {"recmonth", {297}, into<uint32_t>(conv2int_recmonth)},
        {"recdate", {376, 377}, into<recursion_date>(conv2int_recdate)}});
}

TEST_F(QlonConvFuzzTest, NameAddressAndNumberConverters) {
  struct Id8 {
    char f[8];
  };
  struct Qid {
    char f[16];
  };
  struct Address {
    char f[kMaddrLen];
  };
  fuzz("names",
       {{"gname", {285, 154, 22, 122}, into<dc_glob>(conv2int_gname)},
        {"networkid", {204}, into<Id8>([](CO_CTX c, char* t, Id8* o) { return conv2int_networkid(c, t, o->f); })},
        {"shortid", {189}, into<Id8>([](CO_CTX c, char* t, Id8* o) { return conv2int_shortid(c, t, o->f); })},
        {"hp", {18, 30, 33}, into<DB_HW_PARM>(conv2int_hp)},
        {"ip", {18, 30, 33}, into<DB_TRG_PARM>(conv2int_ip)},
        {"maddr", {24}, into<Address>([](CO_CTX c, char* t, Address* o) { return conv2int_maddr(c, t, o->f); })},
        {"protocol", {484, 524, 582}, into<CFG_PROTOCOL>([](CO_CTX c, char* t, CFG_PROTOCOL* o) {
           uint16_t defaults = 0;
           return conv2int_protocol(c, t, o, &defaults);
         })},
        {"qid", {}, into<Qid>([](CO_CTX c, char* t, Qid* o) {
           conv2int_qid(c, t, o->f);
           return uint16_t{0};
         })},
        {"algrthm", {13, 14}, into<dc_compress>(conv2int_algrthm)},
        {"ulong", {31}, into<uint32_t>(conv2int_ulong)},
        {"ushort", {16}, into<uint16_t>(conv2int_ushort)},
        {"reqseqno", {52}, into<uint32_t>(conv2int_reqseqno)},
        {"reqrecno", {325}, into<uint16_t>(conv2int_reqrecno)}});
}

}  // namespace
