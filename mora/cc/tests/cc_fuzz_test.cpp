// Fuzz harness of kvxcc's parsers: every change-file reader gets damaged
// input and must answer with a code of its own list - never crash, hang or
// read past a buffer.
//
// The form (later parsers of the system follow it):
//   - One entry per parser in kEntries: it takes one input file and runs the
//     parser on it as its callers do (open, then the readers in their order),
//     returning the first code that is not 0. Each entry lists the codes it
//     may answer.
//   - A corpus per entry in tests/corpus/<entry>/, one input per file:
//     valid files that reach deep into the parser, and any input that once
//     broke it (add it there when a run finds one).
//   - The test replays every corpus file, then a bounded number of seeded
//     random mutations of each (bit flips; boundary values written over
//     16- and 32-bit fields, half of them where the entry says its counts
//     and lengths lie; runs of one byte that wipe terminators; truncation), and
//     checks the code. AddressSanitizer and UndefinedBehaviorSanitizer of
//     the test build catch reads past a buffer; an alarm ends a hang.
//   - CC_FUZZ_RUNS (mutations per corpus file, default 300) and
//     CC_FUZZ_SEED (default 1) make a longer or another run by hand. The
//     input under test is written to the file that the test prints first;
//     after a crash that file holds it.
//   - CC_CORPUS_OUT=<dir> with --gtest_also_run_disabled_tests writes the
//     corpus anew from the sample files (DISABLED_WriteCorpus).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mora/cc/cc_agdrv.h"
#include "mora/cc/cc_cid.h"
#include "mora/cc/cc_dys.h"
#include "mora/cc/cc_prd.h"
#include "mora/cc/tests/cc_testenv.h"
#include "mora/cc/tests/cf_samples.h"
#include "mora/cc/tests/extract_fixture.h"
#include "mora/co/cfg.h"
#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "tests/support/fuzz_corpus.h"

namespace {

namespace fs = std::filesystem;
using cf::Bytes;

// The first code that is not 0.
struct First {
  uint16_t rc = 0;
  bool operator()(uint16_t code) {
    if (rc == 0) rc = code;
    return rc == 0;
  }
};

class Opened {
 public:
  Opened(CO_CTX ctx, const std::string& path) : ctx_(ctx) {
    rc = cc_open(ctx, path.c_str(), CO_O_DENYWR, CC_OPEN_READ, nullptr, &h, &env);
  }
  ~Opened() { cc_close(ctx_, &h); }
  CO_CTX ctx_;
  cfhandle h{};
  CF_ENVELOPE env{};
  uint16_t rc;
};

uint16_t run_open(CO_CTX ctx, const std::string& path) { return Opened(ctx, path).rc; }

uint16_t run_qlon2(CO_CTX ctx, const std::string& path) {
  cfhandle h{};
  CF_ENVELOPE env;
  uint16_t rc = cc_open_qlon2_cf(ctx, path.c_str(), 0, CC_OPEN_READ, nullptr, &h, &env);
  cc_close(ctx, &h);
  return rc;
}

uint16_t run_sections(CO_CTX ctx, const std::string& path) {
  Opened f(ctx, path);
  First first;
  if (!first(f.rc)) return first.rc;
  std::vector<SW_PREREQ> swp(f.h.swp_count);
  std::vector<HW_PREREQ> hwp(f.h.hwp_count);
  std::vector<DC_TOKEN> tok(f.h.tok_count);
  std::vector<RDIR> rdir(f.h.rdir_count);
  std::vector<char> text(f.h.cond_length + 1u);
  std::vector<uint16_t> lens(f.h.cond_lines_num);
  first(cc_read_sw_pre(ctx, &f.h, swp.data())) && first(cc_read_hw_pre(ctx, &f.h, hwp.data())) &&
      first(cc_read_tokens(ctx, &f.h, tok.data())) && first(cc_read_rem_dir(ctx, &f.h, rdir.data())) &&
      first(cc_read_condition(ctx, &f.h, text.data(), lens.data()));
  return first.rc;
}

uint16_t run_products(CO_CTX ctx, const std::string& path) {
  First first;
  DC_LIST list{};
  {
    Opened f(ctx, path);
    if (first(f.rc)) first(cc_read_products(ctx, &f.h, &list));
  }
  cc_products_free(ctx, &list);
  first(cc_read_prd(ctx, path.c_str(), &list));
  cc_products_free(ctx, &list);
  return first.rc;
}

uint16_t run_dynsec(CO_CTX ctx, const std::string& path) {
  Opened f(ctx, path);
  if (f.rc != 0) return f.rc;
  DC_LIST list{};
  uint16_t rc = cc_read_dyn_sec(ctx, &f.h, &list);
  cc_free_dys_list(ctx, &list);
  return rc;
}

uint16_t run_general(CO_CTX ctx, const std::string& path) {
  Opened f(ctx, path);
  First first;
  AG_UNPK_HEADER hdr{};
  if (!first(f.rc) || !first(cc_ag_open_drv(ctx, &f.h)) || !first(cc_ag_read_hdr(ctx, &f.h, &hdr))) {
    cc_ag_close_drv(ctx, &f.h);
    return first.rc;
  }
  for (uint16_t i = 0; i < hdr.numdiskchecks; ++i) {
    AG_DR_CHECK dsr;
    if (!first(cc_ag_read_dsr(ctx, &f.h, i ? CC_READ_NEXT : CC_READ_FIRST, &dsr))) break;
  }
  DC_LIST names{};
  for (uint16_t i = 0; first.rc == 0 && i < hdr.totobjects; ++i) {
    ag_moh_info moh{};
    if (first(cc_ag_read_moh(ctx, &f.h, i ? CC_READ_NEXT : CC_READ_FIRST, &moh)) && moh.numdys != 0)
      first(cc_ag_read_dys(ctx, &f.h, &names, &moh, i));
  }
  cc_ag_free_dys_list(ctx, &names);
  cc_ag_close_drv(ctx, &f.h);
  return first.rc;
}

uint16_t run_cid(CO_CTX ctx, const std::string& path) {
  Opened f(ctx, path);
  First first;
  CID_UNPK_HEADER hdr;
  CID_PROFILE prof;
  CID_RSP_HEADER rsp;
  std::vector<unsigned char> tokens(co_token_list_size(0));
  const std::string temp = fs::path(path).parent_path().string();
  first(f.rc) && first(cc_cid_open_drv(ctx, &f.h)) && first(cc_read_cid_unpk_hdr(ctx, &f.h, &hdr)) &&
      first(cc_read_cid_info(ctx, &f.h, &prof)) && first(cc_read_cid_rsphdr(ctx, &f.h, &rsp)) &&
      first(cc_read_cid_respfiles(ctx, &rsp, &f.h, temp.c_str(), reinterpret_cast<CO_TOKEN_LIST*>(tokens.data())));
  return first.rc;
}

// An object of the old layout (no envelope): copied under both modes.
uint16_t run_oldobj(CO_CTX ctx, const std::string& path) {
  First first;
  const std::string target = path + ".out", work = fs::path(path).parent_path().string();
  for (uint16_t mode : {uint16_t(0), CC_OLD_COMPRESSED}) {
    cfhandle h{};
    if (!first(co_open(ctx, path.c_str(), CO_O_RDONLY, &h.handle))) break;
    first(co_decompress_hfil(ctx, mode, &h, target.c_str(), 1, nullptr, CC_OLD_FILE, work.c_str()));
    co_close(ctx, h.handle);
  }
  fs::remove(target);
  return first.rc;
}

struct Entry {
  const char* name;
  uint16_t (*run)(CO_CTX, const std::string&);
  std::set<uint16_t> codes;
  // Where the parser's counts and lengths lie in its corpus files (beside
  // the envelope's, which every entry has): half the field writes go there.
  std::vector<kvx_fuzz::Hot> hot;
};

const std::set<uint16_t> kOpenCodes = {0, CC_ERR_SIGNATURE, CC_ERR_VERSION, CC_ERR_SHORT_READ};
const std::set<uint16_t> kReaderCodes = {0, CC_ERR_NO_DRV, CC_ERR_SIGNATURE, CC_ERR_VERSION, CC_ERR_SHORT_READ};

constexpr size_t kDrv = 2752;  // the driver part of the corpus files without common sections

const Entry kEntries[] = {
    {"open", run_open, kOpenCodes, {}},
    {"qlon2", run_qlon2, {0, CC_ERR_SIGNATURE, CC_ERR_SHORT_READ}, {{0, 16}}},
    {"sections", run_sections, kReaderCodes, {}},
    {"products", run_products, {0, CC_ERR_SIGNATURE, CC_ERR_VERSION, CC_ERR_SHORT_READ, CC_ERR_PRODUCTS},
     {{kDrv + 600, 8}, {kDrv + 672 + 12 + 2 * 531 + 600, 8}}},
    {"dynsec", run_dynsec, kReaderCodes, {{kDrv + 2832, 14}}},
    {"general", run_general, kReaderCodes, {{kDrv + 2352, 12}, {6178 + 536, 36}, {6178 + 828, 4}, {7398 + 566, 2}}},
    {"cid", run_cid, kReaderCodes, {{kDrv + 15156, 72}, {kDrv + 2866 + 12288, 2}}},
    {"oldobj", run_oldobj, {0, CO_RC_COMPRESS_CHECK, DBE_IO_ERROR, CC_ERR_SHORT_READ}, {{0, 24}, {48, 16}}},
};

// A few random edits of one input; the envelope's counts and lengths are
// hot in every entry.
Bytes mutate(const Bytes& in, std::mt19937& rng, std::vector<kvx_fuzz::Hot> hot) {
  hot.push_back({2476, 80});
  return kvx_fuzz::mutate(in, rng, hot);
}

unsigned env_number(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

void PrintTo(const Entry& e, std::ostream* os) { *os << e.name; }

class Fuzz : public CcTest, public ::testing::WithParamInterface<Entry> {
 protected:
  void SetUp() override {
    CcTest::SetUp();
    // The CID entry writes response files into the WORK AREA.
    fs::create_directories(static_cast<const BN_CFG*>(co_croca(ctx(), 1))->work_area);
  }
};

TEST_P(Fuzz, EveryInputGetsACodeOfTheParsersList) {
  const Entry& entry = GetParam();
  const fs::path corpus = fs::path(CC_CORPUS_DIR) / entry.name;
  const std::vector<fs::path> inputs = kvx_fuzz::corpus_files(corpus);
  ASSERT_FALSE(inputs.empty()) << "no corpus in " << corpus;

  const unsigned runs = env_number("CC_FUZZ_RUNS", 300), seed = env_number("CC_FUZZ_SEED", 1);
  const std::string path = dir() + "/input.cf";
  std::printf("inputs under test go to %s\n", path.c_str());
  ::alarm(240);  // a hang ends the program
  auto check = [&](const Bytes& input, const std::string& what) {
    cf::write(path, input);
    uint16_t rc = entry.run(ctx(), path);
    EXPECT_TRUE(entry.codes.count(rc)) << entry.name << ": code " << rc << " for " << what;
    return entry.codes.count(rc) != 0;
  };
  for (const fs::path& input : inputs) {
    const Bytes original = cf::read(input);
    ASSERT_TRUE(check(original, input.string()));
    std::mt19937 rng(seed * 7919u + static_cast<unsigned>(std::hash<std::string>()(input.filename().string())));
    for (unsigned i = 0; i < runs; ++i)
      if (!check(mutate(original, rng, entry.hot), input.filename().string() + " mutation " + std::to_string(i) + " of seed " +
                                            std::to_string(seed)))
        break;
  }
  ::alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Parsers, Fuzz, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.name); });

// The corpus, written from the sample files.
TEST(CcFuzzCorpus, DISABLED_WriteCorpus) {
  const char* out = std::getenv("CC_CORPUS_OUT");
  ASSERT_NE(out, nullptr) << "set CC_CORPUS_OUT to the corpus folder";
  auto put = [&](const char* entry, const char* name, const Bytes& b) {
    fs::create_directories(fs::path(out) / entry);
    cf::write(fs::path(out) / entry / name, b);
  };
  cf::Envelope r10;
  r10.majorvers = 1, r10.numdeftokens = 2, r10.numremotedirs = 1;
  const Bytes r10_file = cf::cat({r10.image(), cf::parm("A", "one"), cf::parm("B", "two"), cf::rdir("s", "/e", "/m")});
  put("open", "full.cf", cf::full_file());
  put("open", "r10.cf", r10_file);
  put("qlon2", "small.cf", cf::qlon2_file(100, 32));
  put("qlon2", "large.cf", cf::qlon2_file(6000, 4000));
  put("sections", "full.cf", cf::full_file());
  put("sections", "r10.cf", r10_file);

  const Bytes section = cf::cat({cf::product("EDITOR", 66051, std::string("line1\nline2\0", 12),
                                             {{"CORE", "1.0", "Core"}, {"DOC", "", ""}}),
                                 cf::product("VIEWER", 0, "", {})});
  cf::Envelope prd;
  prd.productslen = static_cast<uint32_t>(section.size()), prd.cond_lines_num = 1, prd.cond_length = 4;
  put("products", "two.cf", cf::cat({prd.image(), section, cf::condition({"OS=1"})}));
  put("products", "full.cf", cf::full_file());

  cf::DynSection a, b, c;
  a.cond_lines = {"OS=WIN"};
  b.name = "BIG", b.cond_lines = {"A", "|B"}, b.swp = {"ACME.BASE"}, b.n_rdir = 1, b.mohs = {1, 2};
  c.name = "LAST";
  const Bytes dys = cf::cat({a.image(), b.image(), c.image()});
  cf::Envelope d;
  d.dys_length = static_cast<uint32_t>(dys.size()), d.numdynsects = 3;
  put("dynsec", "three.cf", cf::cat({d.image(), dys, cf::UnpackHeader().image()}));
  put("dynsec", "full.cf", cf::full_file());

  put("general", "general.cf", cf::general_file());
  cf::Envelope g10;
  g10.majorvers = 1;
  cf::UnpackHeader u;
  u.totobjects = 2;
  cf::ObjectHeader oa, ob;
  oa.numdys = 2;
  put("general", "r10.cf", cf::cat({g10.image(), u.image(), oa.r10_image(), cf::names({"S1", "S2"}), ob.r10_image()}));
  put("cid", "three.cf", cf::cid_file({"abc $(DIR)", "", "de"}));
  put("cid", "maint3.cf", cf::cid_file({"", "", "", "x"}));
  std::string text;
  for (int k = 0; k < 300; ++k) text += "object line " + std::to_string(k % 13) + "\n";
  auto as_bytes = [](const xt::Bytes& b) { return Bytes(reinterpret_cast<const std::byte*>(b.data()),
                                                        reinterpret_cast<const std::byte*>(b.data()) + b.size()); };
  const uint16_t date = xt::dos_date(2001, 2, 3), time = xt::dos_time(4, 5, 6);
  put("oldobj", "stored.obj", as_bytes(xt::old_stored(text, 0, date, time)));
  put("oldobj", "compressed.obj", as_bytes(xt::old_compressed(text, 0, date, time)));
}

}  // namespace
