// The catalog requests of the server connection against a scripted
// catalog: the blocks each list takes, the restart between blocks, the
// names checked in blocks of 370, the codes passed through, and answers
// whose counts pass their block or total.
#include "guiutil/tests/sw_fixture.h"

#include "mora/co/glob.h"
#include "mora/rb/rb_lists.h"

namespace {

using namespace sw_test;

// The step from one entry to the next inside an 'LC' block; the request carries the same length,
// which the first test expects to be 164.
constexpr size_t kEntry = sizeof(short_cat_entry);

// A logged-on connection with a catalog of names that the peer serves block by block. A test may
// change names_ before it calls serveList; the handler reads names_ when a block arrives, not when
// it is installed.
class SwCatalog : public SwConnection {
 protected:
  void SetUp() override {
    SwConnection::SetUp();
    // An ASSERT that fails in the base SetUp returns only from that function, so without this
    // check the code below would go on to use a connection that was not set up.
    if (HasFatalFailure()) return;
    ASSERT_EQ(conn_->connect("ADMIN", kPassword, "SRV1", nullptr), 0);
    for (int i = 0; i < 400; ++i) names_.push_back("GVU.CF" + std::to_string(1000 + i));
  }
  // 'LC' answered from names_ in blocks of what it asks; `fail` names the
  // blocks (from 1) answered with a code instead; `lie` adds to a block's
  // count.
  void serveList(std::vector<std::pair<int, uint16_t>> fail = {}, int lie = 0) {
    // fail and lie are captured by value because the handler runs after serveList has returned.
    // lc_blocks_ is not reset here, so a test that installs a second handler sets it to 0 itself.
    peer_->answer(RB_LIST_CAT, [this, fail, lie](std::span<uint8_t> b) -> uint16_t {
      // Counted before the refusals are looked up, so a refused block uses up its number and the
      // numbering runs on through a restart.
      ++lc_blocks_;
      for (const auto& [n, rc] : fail)
        if (n == lc_blocks_) return rc;
      // Only a first-mode request rewinds; a next-mode request goes on from at_. A refused block
      // has returned before this point and leaves at_ where it was.
      if (load16le(b.data() + RB_OFF_LIST_FLAGS) == MODE_FIRST) at_ = 0;
      const size_t want = load16le(b.data() + RB_LC_NUM);
      // The cap keeps at_ from passing the end, so the unsigned subtraction cannot wrap while
      // names_ keeps its size. With 400 names and 179 asked, n is 179, 179 and 42.
      const size_t n = std::min(want, names_.size() - at_);
      for (size_t i = 0; i < n; ++i) {
        dc_glob g{};
        co_dot_to_glob(ctx_, &g, names_[at_ + i].c_str());
        std::memcpy(b.data() + RB_LIST_CAT_HEAD + i * kEntry, &g, sizeof g);
      }
      at_ += n;
      // The lie changes the count alone: the entries written, at_ and the total stay true.
      store16le(b.data() + RB_LC_NUM, static_cast<uint16_t>(n + lie));
      store16le(b.data() + RB_LC_TOTAL, static_cast<uint16_t>(names_.size()));
      store32le(b.data() + RB_OFF_ANCHOR, 1);
      return 0;
    });
  }
  // Names in the order received, so a comparison with names_ also finds entries that are missing,
  // doubled or out of order.
  std::vector<std::string> listed(const short_cat_entry* e, uint16_t n) const {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < n; ++i) {
      char dotted[80] = {};
      co_glob_to_dot(ctx_, dotted, &e[i].glob);
      out.push_back(dotted);
    }
    return out;
  }
  // Copies of the exchanges with this code, oldest first; back() is therefore the latest request.
  std::vector<rb_peer::Exchange> of(uint16_t code) const {
    std::vector<rb_peer::Exchange> out;
    for (const auto& e : peer_->exchanges())
      if (e.code == code) out.push_back(e);
    return out;
  }

  std::vector<std::string> names_;
  // Index in names_ of the next entry to serve.
  size_t at_ = 0;
  int lc_blocks_ = 0;
};

TEST_F(SwCatalog, FourHundredEntriesComeInBlocksOf179And42IntoOneArray) {
  serveList();
  short_cat_entry* entries = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(conn_->rbapi_list_cat(nullptr, "WS1", VIEW_ALL, &entries, &count, nullptr, 0, 7), 0);
  ASSERT_EQ(count, 400);
  EXPECT_EQ(listed(entries, count), names_);
  co_free_int(ctx_, entries, "rb_list_cat");
  const auto blocks = of(RB_LIST_CAT);
  ASSERT_EQ(blocks.size(), 3u);
  std::vector<uint16_t> modes, counts;
  for (const auto& e : blocks) {
    modes.push_back(load16le(e.sent.data() + RB_OFF_LIST_FLAGS));
    counts.push_back(load16le(e.answer.data() + RB_LC_NUM));
    EXPECT_EQ(load16le(e.sent.data() + RB_OFF_LENGTH), 29552);
    // Each request asks for a full block, even the last, when only 42 are left. 179 entries of 164
    // bytes take 29356 bytes, which leaves 196 of the 29552 for the rest of the block.
    EXPECT_EQ(load16le(e.sent.data() + RB_LC_NUM), 179);
    EXPECT_EQ(load16le(e.sent.data() + RB_LC_ENTRY_LEN), 164);
    EXPECT_EQ(load32le(e.sent.data() + RB_LC_CLASS), 7u);
    EXPECT_EQ(field(e.sent, RB_LC_GROUP, 64), "WS1");
  }
  EXPECT_EQ(modes, (std::vector<uint16_t>{MODE_FIRST, MODE_NEXT, MODE_NEXT}));
  EXPECT_EQ(counts, (std::vector<uint16_t>{179, 179, 42}));
  // No filter is every entry: "*".
  dc_glob all{};
  co_dot_to_glob(ctx_, &all, "*");
  EXPECT_EQ(std::memcmp(blocks[0].sent.data() + RB_LC_GLOB, &all, sizeof all), 0);
}

TEST_F(SwCatalog, AnEmptyCatalogGivesNoArrayAndABreakBetweenBlocksStartsTheListAgainOnce) {
  names_.clear();
  serveList();
  // Values that cannot be a right answer, so the checks below prove that the call itself sets both
  // outputs when the list is empty. The pointer is not dereferenced.
  short_cat_entry* entries = reinterpret_cast<short_cat_entry*>(1);
  uint16_t count = 9;
  ASSERT_EQ(conn_->rbapi_list_cat(nullptr, "WS1", VIEW_ALL, &entries, &count, nullptr, 0, 0), 0);
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(count, 0);

  // The second block finds the session gone: one restart, the list from
  // its start, the whole list.
  for (int i = 0; i < 400; ++i) names_.push_back("GVU.CF" + std::to_string(1000 + i));
  lc_blocks_ = 0;
  serveList({{2, RB_RC_HANDLE}});
  ASSERT_EQ(conn_->rbapi_list_cat(nullptr, "WS1", VIEW_ALL, &entries, &count, nullptr, 0, 0), 0);
  ASSERT_EQ(count, 400);
  // Had the 179 entries from before the break been kept, they would show up here twice.
  EXPECT_EQ(listed(entries, count), names_);
  co_free_int(ctx_, entries, "rb_list_cat");
  EXPECT_EQ(lc_blocks_, 5);  // 1, 2 broken, then 1, 2, 3 again

  // Broken again after its restart: that code comes back, nothing kept.
  lc_blocks_ = 0;
  // Blocks 1 and 2 are the first pass, 3 and 4 the second, so block 4 is the second block after
  // the restart.
  serveList({{2, RB_RC_HANDLE}, {4, RB_RC_HANDLE}});
  EXPECT_EQ(conn_->rbapi_list_cat(nullptr, "WS1", VIEW_ALL, &entries, &count, nullptr, 0, 0), RB_XPORT_FAIL);
  // Before the call, entries still held the address of the array freed above; null shows that a
  // failed list clears it and leaves nothing to free.
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(SwCatalog, CountsPastTheBlockOrTheTotalAreACorruptAnswer) {
  // The first block claims 180 entries for a lie of 1 and 379 for 200, both more than the 179
  // asked for.
  for (int lie : {1, 200}) {
    lc_blocks_ = 0;
    serveList({}, lie);
    short_cat_entry* entries = nullptr;
    uint16_t count = 0;
    EXPECT_EQ(conn_->rbapi_list_cat(nullptr, "WS1", VIEW_ALL, &entries, &count, nullptr, 0, 0), RB_RC_INTERNAL);
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(count, 0);
  }
  EXPECT_NE(install_.log().find("KVXGI031E"), std::string::npos);
}

TEST_F(SwCatalog, NamesAreCheckedInBlocksOf370AndWithoutAHandleNothingIsSent) {
  peer_->answer(RB_VIEW_CAT, [](std::span<uint8_t> b) -> uint16_t {
    const uint16_t n = load16le(b.data() + 30);
    // Each record's result is set to 1 in the answer; the checks below look for it in the caller's
    // array, across both blocks.
    for (uint16_t i = 0; i < n; ++i) store16le(b.data() + RB_VIEW_CAT_HEAD + i * RB_VC_GLOB_LEN + 76, 1);
    return 0;
  });
  // One name more than a block holds, the smallest number that needs a second block.
  std::vector<rb_vc_glob> globs(371);
  for (size_t i = 0; i < globs.size(); ++i) co_dot_to_glob(ctx_, &globs[i].glob, ("A.N" + std::to_string(i)).c_str());
  const uint32_t handle = 77;
  ASSERT_EQ(conn_->rbapi_view_cat(&handle, 3, 371, globs.data(), nullptr, 0), 0);
  const auto blocks = of(RB_VIEW_CAT);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(load16le(blocks[0].sent.data() + 30), 370);
  EXPECT_EQ(load16le(blocks[1].sent.data() + 30), 1);
  EXPECT_EQ(load32le(blocks[1].sent.data() + 16), 77u);
  EXPECT_EQ(load16le(blocks[1].sent.data() + 28), 3);
  // The second block starts with the name at index 370, so none is skipped or sent twice at the
  // border.
  EXPECT_EQ(std::memcmp(blocks[1].sent.data() + RB_VIEW_CAT_HEAD, &globs[370].glob, sizeof(dc_glob)), 0);
  for (const auto& g : globs) EXPECT_EQ(g.result, 1);

  const size_t before = peer_->exchanges().size();
  ASSERT_EQ(conn_->rbapi_view_cat(nullptr, 3, 371, globs.data(), nullptr, 0), 0);
  // The results were 1 after the call before, so 2 here was written by this call, without an
  // exchange.
  for (const auto& g : globs) EXPECT_EQ(g.result, 2);
  EXPECT_EQ(peer_->exchanges().size(), before);
}

TEST_F(SwCatalog, MatchUncatalogueAndEntryListPassTheServersCodes) {
  dc_glob g{};
  co_dot_to_glob(ctx_, &g, "GVU.ONE");
  // Each round installs a new answer for the same code, and the result must come back unchanged,
  // whether zero or not.
  for (uint16_t rc : {uint16_t{0}, uint16_t{0x5005}, uint16_t{0x5040}}) {
    peer_->answer(RB_MATCH_CAT, [rc](std::span<uint8_t>) { return rc; });
    EXPECT_EQ(conn_->rbapi_match_cat(g, nullptr, 0), rc);
  }
  EXPECT_EQ(std::memcmp(of(RB_MATCH_CAT).back().sent.data() + 28, &g, sizeof g), 0);

  peer_->answer(RB_UNCAT, [](std::span<uint8_t>) -> uint16_t { return 0; });
  ASSERT_EQ(conn_->rbapi_uncat(&g, 1, nullptr, 0), 0);
  // Copied, not bound to a reference, because the vector that of() returns is gone at the end of
  // this statement.
  const auto dc = of(RB_UNCAT).back();
  EXPECT_EQ(load16le(dc.sent.data() + RB_OFF_LENGTH), 108);
  EXPECT_EQ(load16le(dc.sent.data() + 104), 1);

  // 'LE': 254 records of 100 bytes a block; a list the server cut short
  // is kept and said so.
  int served = 0;
  // served is captured by reference so that the count lasts from one block to the next.
  peer_->answer(RB_LIST_ENTRY, [&served](std::span<uint8_t> b) -> uint16_t {
    const uint16_t want = load16le(b.data() + RB_LE_COUNT);
    const uint16_t n = std::min<uint16_t>(want, static_cast<uint16_t>(300 - served));
    // The letter follows the record's index in the whole list, not in its block: record 254, the
    // first of the second block, is filled with 'a' + 254 % 26 = 'u'.
    for (uint16_t i = 0; i < n; ++i) std::memset(b.data() + RB_LE_RECORDS + i * 100, 'a' + (served + i) % 26, 100);
    served += n;
    store16le(b.data() + RB_LE_COUNT, n);
    store16le(b.data() + RB_LE_TOTAL, 300);
    // The first block ends with served at 254 and returns 0; the second brings the last 46 and
    // returns 0x2013 along with them.
    return served >= 300 ? 0x2013 : 0;
  });
  std::vector<uint8_t> filter(4252, 0);
  void* records = nullptr;
  uint16_t count = 0;
  // Records are 100 bytes long in the block but 40 bytes apart in the array returned.
  EXPECT_EQ(conn_->rbapi_list_entry(&records, &count, filter.data(), 0xF000, 100, 40, "le_test", nullptr, 0), 0x2013);
  ASSERT_EQ(count, 300);
  const auto le = of(RB_LIST_ENTRY);
  ASSERT_EQ(le.size(), 2u);
  EXPECT_EQ(load16le(le[0].sent.data() + RB_LE_COUNT), 254);
  EXPECT_EQ(load16le(le[0].sent.data() + RB_LE_RECLEN), 100);
  const auto* r = static_cast<const uint8_t*>(records);
  // Record 299 starts at byte 11960 and holds 'n' (299 % 26 is 13). With records left 100 bytes
  // apart, that byte would belong to record 119 and hold 'p'.
  EXPECT_EQ(r[299 * 40], 'a' + 299 % 26);
  EXPECT_EQ(r[299 * 40 + 39], 'a' + 299 % 26);
  // Freed under the same name that was handed to rbapi_list_entry.
  co_free_int(ctx_, records, "le_test");
}

}  // namespace
