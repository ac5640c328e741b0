// Record translation: the table walker and its windows, request blocks and
// queue entries sent and received (every swapped integer comes back), the
// path separators, the limits the records' own counts set, and a fuzz run
// over random blocks, entries and database records that must stay inside
// the buffers it is given (the test build checks every access).
#include "mora/co/recxlat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mora/co/tests/task_env.h"
#include "mora/co/vector.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t off, uint16_t v) { std::memcpy(&b[off], &v, 2); }
void put32(Bytes& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }
uint16_t get16(const Bytes& b, size_t off) {
  uint16_t v;
  std::memcpy(&v, &b[off], 2);
  return v;
}

Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// Which bytes differ between two buffers of one size.
std::vector<size_t> changed(const Bytes& a, const Bytes& b) {
  std::vector<size_t> out;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

constexpr XLAT_LAYOUT kInner[] = {{XL_SHORT, 2, nullptr}, {XL_END, 0, nullptr}};
constexpr XLAT_LAYOUT kOuter[] = {
    {XL_SHORT, 0, nullptr},  {XL_LONG, 4, nullptr},         {XL_REPEAT, 3, nullptr},
    {XL_SHORT, 8, nullptr},  {XL_REPEAT, 2, nullptr},       {XL_STRUCT, 16, nullptr},
    {XL_STRUCT_SIZE, 4, nullptr}, {XL_STRUCT_TABLE, 0, kInner}, {XL_CHAR, 24, nullptr},
    {XL_END, 0, nullptr},
};

TEST(SwapFields, TheWindowDecidesWhichFieldsAreTouched) {
  const Bytes orig = counting(32);
  struct {
    uint16_t start, end;
    std::vector<size_t> changed;
  } cases[] = {
      {0, 32, {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 18, 19, 22, 23}},
      {0, 8, {0, 1, 4, 5, 6, 7}},
      {5, 32, {8, 9, 10, 11, 12, 13, 18, 19, 22, 23}},  // the integer at 4 is only partly inside
      {0, 7, {0, 1}},                                    // ... and here too
      {19, 23, {}},                                      // inner fields cut by the window
      {18, 20, {18, 19}},
  };
  for (const auto& c : cases) {
    Bytes b = orig;
    uint16_t flags = co_xlat_swap_fields(c.start, c.end, kOuter, b.data());
    EXPECT_EQ(flags, XLAT_FLAG_CHAR);
    EXPECT_EQ(changed(orig, b), c.changed) << "window " << c.start << ".." << c.end;
  }
  constexpr XLAT_LAYOUT kOdd[] = {{77, 0, nullptr}, {XL_END, 0, nullptr}};
  Bytes b = orig;
  EXPECT_EQ(co_xlat_swap_fields(0, 32, kOdd, b.data()), XLAT_FLAG_UNKNOWN);
  EXPECT_EQ(b, orig);
}

// Tables of the records other libraries own, as small stand-ins.
constexpr XLAT_LAYOUT kQueueEntry[] = {{XL_SHORT, 414, nullptr}, {XL_LONG, 100, nullptr}, {XL_END, 0, nullptr}};
constexpr XLAT_LAYOUT kRequestData[] = {{XL_SHORT, 8, nullptr}, {XL_END, 0, nullptr}};
constexpr XLAT_LAYOUT kDasTable[] = {{XL_SHORT, 0, nullptr}, {XL_LONG, 40, nullptr}, {XL_END, 0, nullptr}};
// A block's own table covers its counts and lengths, as the real ones do.
constexpr XLAT_LAYOUT kAeOwn[] = {{XL_REPEAT, 4, nullptr}, {XL_SHORT, 28, nullptr}, {XL_END, 0, nullptr}};
constexpr XLAT_LAYOUT kLcOwn[] = {{XL_REPEAT, 2, nullptr}, {XL_SHORT, 172, nullptr}, {XL_END, 0, nullptr}};

class RecXlat : public TaskTest {
 protected:
  static void SetUpTestSuite() {
    co_xlat_register("QUEUE_ENTRY", kQueueEntry);
    co_xlat_register("RR:1", kRequestData);
    for (int db : {4, 5, 9, 11, 22}) co_xlat_register(("DAS:" + std::to_string(db)).c_str(), kDasTable);
    co_xlat_register("RB:AE", kAeOwn);
    co_xlat_register("RB:LC", kLcOwn);
  }

  // A queue entry of a request type, with its file name and vectors.
  static Bytes entry(uint16_t type, const char* name, size_t len = 6000) {
    Bytes e = counting(len);
    put16(e, 414, type);
    std::memset(&e[2344], 0, 257);
    std::memcpy(&e[2344], name, std::strlen(name));
    put16(e, 5216, 0xFFFF);
    put16(e, 5218, 0);
    return e;
  }
  void add_vector(Bytes& e, uint16_t id, const Bytes& data) {
    ASSERT_NE(co_qadd_vect(ctx(), e.data(), static_cast<uint32_t>(e.size()), id, static_cast<uint16_t>(data.size())),
              nullptr);
    void* at = co_v_struc_ptr(ctx(), e.data(), static_cast<uint32_t>(e.size()), id);
    std::memcpy(at, data.data(), data.size());
  }
};

TEST_F(RecXlat, AnUnknownBlockGetsOnlyItsCommonHeaderSwapped) {
  Bytes rb = counting(200);
  put16(rb, 0, static_cast<uint16_t>('Z' << 8 | 'Y'));
  put16(rb, 2, 200);
  const Bytes orig = rb;
  co_xlate_rb(ctx(), rb.data(), XLAT_TO_NETWORK);
  EXPECT_EQ(changed(orig, rb), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 21, 22, 23, 24, 25}));
  co_xlate_rb(ctx(), rb.data(), XLAT_FROM_NETWORK);
  EXPECT_EQ(rb, orig);
}

TEST_F(RecXlat, BlocksAndTheRecordsTheyCarryComeBackWhole) {
  // AE: one target record of 300 bytes at 42; LC: an answer of 3 catalog
  // entries of 620 bytes; SR: a store request's queue entry at 32.
  Bytes ae = counting(400);
  put16(ae, 0, 'A' << 8 | 'E');
  put16(ae, 2, 400);
  put16(ae, 20, 0);
  put16(ae, 32, 4);
  put16(ae, 34, 300);
  Bytes lc = counting(196 + 3 * 620);
  put16(lc, 0, 'L' << 8 | 'C');
  put16(lc, 2, static_cast<uint16_t>(lc.size()));
  lc[27] = 0;
  put16(lc, 172, 3);
  put16(lc, 174, 620);
  for (size_t i = 0; i < 3; ++i) std::memset(&lc[196 + i * 620 + 364], 0, 256);  // no local names
  for (Bytes* rb : {&ae, &lc}) {
    const Bytes orig = *rb;
    co_xlate_rb(ctx(), rb->data(), XLAT_TO_NETWORK);
    EXPECT_NE(*rb, orig);
    co_xlate_rb(ctx(), rb->data(), XLAT_FROM_NETWORK);
    EXPECT_EQ(*rb, orig);
  }
  // The target record inside AE was walked with its own table: its first word swapped.
  Bytes once = ae;
  co_xlate_rb(ctx(), once.data(), XLAT_TO_NETWORK);
  EXPECT_EQ(once[42], ae[43]);
  EXPECT_EQ(once[43], ae[42]);
}

TEST_F(RecXlat, ListsOfAnswersAreWalkedOnlyInAnswersAndByTheirCount) {
  Bytes lc = counting(196 + 2 * 620);
  put16(lc, 0, 'L' << 8 | 'C');
  put16(lc, 2, static_cast<uint16_t>(lc.size()));
  put16(lc, 174, 620);
  for (auto [count, last_byte, walked] : {std::tuple{0, 0, false}, {2, 1, false}, {2, 0, true}}) {
    put16(lc, 172, static_cast<uint16_t>(count));
    lc[27] = static_cast<uint8_t>(last_byte);
    Bytes b = lc;
    co_xlate_rb(ctx(), b.data(), XLAT_TO_NETWORK);
    EXPECT_EQ(b[196] != lc[196], walked) << count << " elements, last byte " << last_byte;
  }
}

// A prerequisite answer ('GP') translates the elements its count (30)
// says were answered, whatever the most asked for (28) says: none past
// the count, and every one below it even when the request asked for fewer.
TEST_F(RecXlat, APrerequisiteAnswerTranslatesTheElementsItCounts) {
  constexpr XLAT_LAYOUT kElement[] = {{XL_SHORT, 76, nullptr}, {XL_SHORT, 78, nullptr}, {XL_END, 0, nullptr}};
  constexpr XLAT_LAYOUT kGpOwn[] = {{XL_REPEAT, 2, nullptr}, {XL_SHORT, 28, nullptr}, {XL_END, 0, nullptr}};
  co_xlat_register("DC_CF_PREREQ", kElement);
  co_xlat_register("RB:GP", kGpOwn);
  constexpr size_t kElements = 5;
  for (auto [most, count] : {std::pair{370, 2}, {1, 3}, {5, 0}}) {
    SCOPED_TRACE(std::to_string(most) + " asked for, " + std::to_string(count) + " answered");
    Bytes gp = counting(32 + kElements * 80);
    put16(gp, 0, 'G' << 8 | 'P');
    put16(gp, 2, static_cast<uint16_t>(gp.size()));
    gp[27] = 0;
    put16(gp, 28, static_cast<uint16_t>(most));
    put16(gp, 30, static_cast<uint16_t>(count));
    Bytes b = gp;
    co_xlate_rb(ctx(), b.data(), XLAT_TO_NETWORK);
    for (size_t i = 0; i < kElements; ++i) {
      const size_t inform = 32 + i * 80 + 76;
      EXPECT_EQ(b[inform] != gp[inform], i < size_t(count)) << "element " << i;
    }
    co_xlate_rb(ctx(), b.data(), XLAT_FROM_NETWORK);
    EXPECT_EQ(b, gp);
  }
  co_xlat_register("DC_CF_PREREQ", nullptr);
  co_xlat_register("RB:GP", nullptr);
}

// The file names of store and fetch requests, catalog entries and 'GF'
// cross as they stand, whichever separators they hold: a POSIX absolute
// name reaches the other side with its slashes.
TEST_F(RecXlat, FileNamesCrossAsTheyStand) {
  for (const char* name : {"/srv/data/one", "a\\b\\c", "rel/x\\y"}) {
    for (uint8_t direction : {XLAT_TO_NETWORK, XLAT_FROM_NETWORK}) {
      for (uint16_t type : {9, 10}) {
        Bytes e = entry(type, name);
        if (direction == XLAT_FROM_NETWORK) std::swap(e[414], e[415]);
        xlat_queue_entry(ctx(), e.data(), static_cast<uint16_t>(e.size()), direction);
        EXPECT_STREQ(reinterpret_cast<char*>(&e[2344]), name) << type << "/" << int(direction);
      }
      Bytes cat(620, 0);
      std::memcpy(&cat[364], name, std::strlen(name));
      xlat_das(ctx(), cat.data(), 9, 620, direction, 0);
      EXPECT_STREQ(reinterpret_cast<char*>(&cat[364]), name) << "catalog entry/" << int(direction);
      Bytes gf(400, 0);
      put16(gf, 0, static_cast<uint16_t>('G' << 8 | 'F'));
      put16(gf, 2, 400);
      std::memcpy(&gf[28], name, std::strlen(name));
      if (direction == XLAT_FROM_NETWORK) std::swap(gf[0], gf[1]), std::swap(gf[2], gf[3]);
      co_xlate_rb(ctx(), gf.data(), direction);
      EXPECT_STREQ(reinterpret_cast<char*>(&gf[28]), name) << "'GF'/" << int(direction);
    }
  }
}

TEST_F(RecXlat, QueueEntryWithVectorsSentAndReceived) {
  Bytes e = entry(1, "");
  Bytes address(84 + 20 + 8 * 2 + 20 + 8 * 1, 0);
  put16(address, 80, 2);
  put16(address, 84 + 16, 2);
  put16(address, 84 + 20 + 16, 1);
  Bytes autoreg(8 + 8 + 50, 0);
  put32(autoreg, 0, 1);
  put32(autoreg, 4, 1);
  put32(autoreg, 8, 2);    // target parameters
  put32(autoreg, 12, 58);  // to the next argument
  add_vector(e, 12, address);
  add_vector(e, 17, autoreg);
  const Bytes orig = e;
  xlat_queue_entry(ctx(), e.data(), static_cast<uint16_t>(e.size()), XLAT_TO_NETWORK);
  EXPECT_EQ(get16(e, 5216), 0x0C00) << "vector ids in network order";
  EXPECT_EQ(get16(e, 414), 0x0100);
  xlat_queue_entry(ctx(), e.data(), static_cast<uint16_t>(e.size()), XLAT_FROM_NETWORK);
  EXPECT_EQ(e, orig);
}

// The entry that an 'RR' answer hands an agent, or a 'PR' hands back,
// carries its vectors past its fixed part, up to the block's end.
TEST_F(RecXlat, AnEntryInAReceiveOrReportBlockHasItsVectorsTurned) {
  Bytes address(84 + 20 + 8, 0);
  put16(address, 80, 1);
  put16(address, 84 + 16, 1);
  for (auto [code, at] : {std::pair{'R' << 8 | 'R', size_t{44}}, {'P' << 8 | 'R', size_t{28}}}) {
    Bytes e = entry(1, "", 5224 + address.size());
    add_vector(e, 12, address);
    Bytes rb(at + e.size() + 100, 0);
    put16(rb, 0, static_cast<uint16_t>(code));
    put16(rb, 2, static_cast<uint16_t>(rb.size()));
    rb[27] = 2;  // an answer
    std::memcpy(&rb[at], e.data(), e.size());
    const Bytes orig = rb;
    co_xlate_rb(ctx(), rb.data(), XLAT_TO_NETWORK);
    EXPECT_EQ(get16(rb, at + 5216), 0x0C00) << code << ": the vector's id in network order";
    EXPECT_EQ(get16(rb, at + 5220 + 80), 0x0100) << code << ": the address list's count turned";
    co_xlate_rb(ctx(), rb.data(), XLAT_FROM_NETWORK);
    EXPECT_EQ(rb, orig) << code;
  }
  EXPECT_EQ(logged().find("KVXCO360E"), std::string::npos) << logged();
}

TEST_F(RecXlat, TypeSpecificDataNeedsItsBytes) {
  for (auto [len, walked] : {std::pair{1920, false}, {1929, false}, {1930, true}}) {
    Bytes e = counting(static_cast<size_t>(len));
    put16(e, 414, 1);
    const Bytes orig = e;
    xlat_queue_entry(ctx(), e.data(), static_cast<uint16_t>(len), XLAT_TO_NETWORK);
    std::vector<size_t> in_type_data;
    for (size_t i : changed(orig, e))
      if (i >= 1920) in_type_data.push_back(i);
    const std::vector<size_t> want = walked ? std::vector<size_t>{1928, 1929} : std::vector<size_t>{};
    EXPECT_EQ(in_type_data, want) << len;
  }
}

TEST_F(RecXlat, AVectorOfLengthZeroEndsTheChainWalk) {
  Bytes e = entry(1, "");
  put16(e, 5216, 3);
  put16(e, 5218, 4);
  put16(e, 5224, 5);
  put16(e, 5226, 0);  // zero length: the walk stops here
  put16(e, 5228, 6);
  put16(e, 5230, 2);
  const Bytes orig = e;
  co_v_xlat_ptr(ctx(), e.data(), static_cast<uint16_t>(e.size()), XLAT_TO_NETWORK);
  EXPECT_EQ(changed(orig, e), (std::vector<size_t>{5216, 5217, 5218, 5219}));
}

TEST_F(RecXlat, BackLevelClients) {
  struct Case {
    uint32_t version, level;
    uint16_t back;
  } cases[] = {{1, 5, 1}, {2, 1, 1}, {2, 2, 0}, {3, 0, 1}, {3, 4, 0}};
  static uint32_t version = 0, level = 0;
  co_xlat_register_client_level([](CO_CTX, uint32_t* v, uint32_t* l) -> uint16_t {
    *v = version;
    *l = level;
    return 1;
  });
  for (const Case& c : cases) {
    version = c.version;
    level = c.level;
    EXPECT_EQ(check_version_level(ctx()), c.back) << c.version << "." << c.level;
  }
  co_xlat_register_client_level(nullptr);
  EXPECT_EQ(check_version_level(ctx()), 0) << "no session: not back-level";
}

// Random blocks, entries and records, in exact-size buffers: whatever their
// counts and lengths say, no access leaves the buffer.
TEST_F(RecXlat, RandomRecordsStayInsideTheirBuffers) {
  constexpr XLAT_LAYOUT kWide[] = {{XL_REPEAT, 40000, nullptr}, {XL_LONG, 3, nullptr}, {XL_END, 0, nullptr}};
  for (const char* name : {"DISTN_ENTRY", "TCQ_ENTRY", "DC_CF_PREREQ", "RB_VC_GLOB", "RB_FILTER_TG", "RB_FILTER_TG_31",
                           "RB_FILTER_CMS", "RB_FILTER_REQ", "V10", "V14", "RB:LE", "RB:LE_31", "RR:17", "DAS:0"})
    co_xlat_register(name, kWide);
  const char* codes[] = {"AC", "AE", "AM", "DQ", "GF", "GP", "LC", "LD", "LS", "LE", "LH", "LQ", "LR",
                         "PR", "QC", "QE", "RR", "SR", "VC", "CC", "ZZ"};
  std::mt19937 rng(7);
  for (int round = 0; round < 1500; ++round) {
    size_t len = 28 + rng() % 7000;
    Bytes b(len);
    for (auto& x : b) x = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    uint8_t direction = rng() % 2 ? XLAT_TO_NETWORK : XLAT_FROM_NETWORK;
    const char* c = codes[rng() % std::size(codes)];
    uint16_t function = static_cast<uint16_t>(c[0] << 8 | c[1]), blen = static_cast<uint16_t>(len);
    if (direction == XLAT_FROM_NETWORK) {
      function = static_cast<uint16_t>(function >> 8 | function << 8);
      blen = static_cast<uint16_t>(blen >> 8 | blen << 8);
    }
    put16(b, 0, function);
    put16(b, 2, blen);
    co_xlate_rb(ctx(), b.data(), direction);
    xlat_queue_entry(ctx(), b.data(), static_cast<uint16_t>(len), direction);
    xlat_das(ctx(), b.data(), static_cast<uint16_t>(rng() % 34), static_cast<uint16_t>(len), direction, 0);
  }
}

}  // namespace
