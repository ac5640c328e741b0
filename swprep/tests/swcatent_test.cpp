// The catalog browser's rows source in-process, over the kit's connection
// of a test (guiutil/tests/sw_fixture.h) whose 'LC' answers come from a
// scripted catalog: where each read is placed, an empty or still-building
// list, the reread from "*", the reads before a buffer, a catalog past the
// read's signed 16-bit index, reads lost to transport failures, and the
// CM status of each entry; and, as a row of the readers' fuzz harness, the
// browser's own reading of a page with its CM statuses fed honest, lying
// and mutated answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "guiutil/tests/sw_fixture.h"
#include "mora/co/glob.h"
#include "mora/rb/rb_lists.h"
#include "platform/test_scale.h"
#include "swprep/catalog/swcatent.h"
#include "tests/support/list_answers.h"

namespace {

using namespace sw_test;
using mrxcv::Range;
using swcat::CatalogEntries;
using swcat::CatalogSlot;

constexpr uint32_t kHandle = 77;
constexpr const char* kOwnTarget = "PACKAGER1";

// What the window is asked.
class Owner : public swcat::CatalogOwner {
 public:
  corbel::Window* window() override { return nullptr; }
  CatalogFilter currentFilter() const override { return filter; }
  bool listsCmStatus() const override { return cmStatus; }
  void listBuilding(bool on) override { building.push_back(on); }
  void RecordSelections() override {}
  void ReplaceSelections(int) override {}
  void listError(uint16_t id) override { errors.push_back(id); }
  void listNotice(uint16_t id) override { notices.push_back(id); }
  std::string text(uint16_t id) const override { return "text " + std::to_string(id); }
  void DoubleClick(CatalogSlot& entry) override { clicked.push_back(&entry); }
  void sliderMoved(int position) override { slider.push_back(position); }

  CatalogFilter filter;
  bool cmStatus = false;
  std::vector<bool> building;
  std::vector<uint16_t> errors, notices;
  std::vector<CatalogSlot*> clicked;
  std::vector<int> slider;
};

// The list box the rows are held for: its top row, and where it was moved.
class Box : public ContentsOwner {
 public:
  void SetContents(BaseContentsList*) override {}
  void UpdateContents(Range, Range, int) override {}
  void UpdateVertScroll() override {}
  void MoveTo(int row) override { moves.push_back(row); }
  int CurrentTop() override { return top; }
  Range VisibleRange() override { return Range(top, top + 9); }
  void UpdateSelected(int, int) override {}
  void SetFirstSelected(int) override {}
  int MultipleSelection() const override { return 1; }
  int Displayable() const override { return 10; }
  void ResetDisplayRange() override {}
  void SetBusy(int) override {}

  int top = 0;
  std::vector<int> moves;
};

// One read as it was sent.
struct Read {
  uint16_t mode;
  std::string name;
  int index;
  int count;
};

class SwCatalogEntries : public SwConnection {
 protected:
  void SetUp() override {
    SwConnection::SetUp();
    if (HasFatalFailure()) return;
    // The start answer names this machine's own target.
    peer_->answer(RB_START_API, [this](std::span<uint8_t> b) -> uint16_t {
      std::memset(b.data() + RB_ON_USER_PWD, 0, 16);
      std::memset(b.data() + RB_ON_TARGET_PWD, 0, 20);
      std::memcpy(b.data() + RB_ON_USER_PWD, RB_NOPW_FLG, std::strlen(RB_NOPW_FLG));
      std::memcpy(b.data() + RB_ON_TARGET_PWD, RB_NOPW_FLG, std::strlen(RB_NOPW_FLG));
      std::memcpy(b.data() + RB_ON_TARGET, kOwnTarget, std::strlen(kOwnTarget));
      store32le(b.data() + RB_OFF_HANDLE, ++sessions_);
      return 0;
    });
    ASSERT_EQ(conn_->connect("ADMIN", kPassword, "SRV1", nullptr), 0);
    owner_.filter.setMask("*");
    owner_.filter.setView(CatalogFilter::kViewAll);
  }
  void TearDown() override {
    entries_.reset();
    SwConnection::TearDown();
  }
  static std::string numbered(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%05d", prefix, i);
    return text;
  }
  std::string name_of(int i) const { return names_.empty() ? numbered("CB.E", i) : names_.at(static_cast<size_t>(i)); }
  std::string dotted(const dc_glob& glob) const {
    char text[DC_GLOB_DOT_MAX + 1] = {};
    co_glob_to_dot(ctx_, text, &glob);
    return text;
  }
  // A name as a read carries it (a mask's tokens each filled).
  std::string as_sent(const char* name) const {
    dc_glob g{};
    co_dot_to_glob(ctx_, &g, name);
    return dotted(g);
  }
  // A catalog of `size` entries CB.E00000 on, each read placed at the
  // first entry not before its name (none: the list's start), its index
  // of the first entry returned the list's own; the first `building` reads
  // answer that the list is not complete yet; `empty` answers the first
  // request with that code; `fail` answers every read with that code.
  void serve(int size, int building = 0, uint16_t empty = 0, uint16_t fail = 0) {
    peer_->answer(RB_LIST_CAT, [=, this](std::span<uint8_t> b) -> uint16_t {
      const uint16_t mode = load16le(b.data() + RB_OFF_LIST_FLAGS);
      const std::string name = dotted(*reinterpret_cast<const dc_glob*>(b.data() + RB_LC_GLOB));
      reads_.push_back({mode, name, static_cast<int16_t>(load16le(b.data() + RB_LC_INDEX)),
                        load16le(b.data() + RB_LC_NUM)});
      if ((mode & MODE_FIRST) != 0) {
        firsts_.push_back(field(std::vector<uint8_t>(b.begin(), b.end()), RB_LC_GROUP, 64));
        if (empty != 0) return empty;
        store32le(b.data() + RB_OFF_ANCHOR, kHandle);
        store16le(b.data() + RB_OFF_LIST_STATUS, building == 0 ? 1 : 0);
        store16le(b.data() + RB_LC_TOTAL, static_cast<uint16_t>(size));
        store16le(b.data() + RB_LC_NUM, 0);
        return 0;
      }
      if (mode == MODE_END_LIST) return 0;
      if (fail != 0) return fail;
      const int nexts = static_cast<int>(std::count_if(reads_.begin(), reads_.end(),
                                                       [](const Read& r) { return r.mode == MODE_NEXT; }));
      if (nexts <= building) {
        store16le(b.data() + RB_OFF_LIST_STATUS, 0);
        store16le(b.data() + RB_LC_NUM, 0);
        return 0;
      }
      store16le(b.data() + RB_OFF_LIST_STATUS, 1);
      int at = 0;
      if (!name.empty() && name != as_sent("*"))
        while (at < size && name_of(at) < name) ++at;
      // As the server answers: a read before the name stops short of it.
      const int start = std::max(0, at + reads_.back().index);
      const int end = reads_.back().index < 0 ? at : size;
      const int n = std::max(0, std::min(reads_.back().count, end - start));
      for (int i = 0; i < n; ++i) {
        dc_glob g{};
        co_dot_to_glob(ctx_, &g, name_of(start + i).c_str());
        std::memcpy(b.data() + RB_LIST_CAT_HEAD + static_cast<size_t>(i) * sizeof(CatalogSlot), &g, sizeof g);
      }
      store16le(b.data() + RB_LC_NUM, static_cast<uint16_t>(n));
      store16le(b.data() + RB_LC_INDEX_FIRST, static_cast<uint16_t>(start));
      store16le(b.data() + RB_LC_TOTAL, static_cast<uint16_t>(size));
      return 0;
    });
  }
  void open() {
    entries_ = std::make_unique<CatalogEntries>(owner_, *conn_);
    entries_->SetView(owner_.filter, CatalogEntries::kViewAll);
    reads_.clear();
  }
  // One read at `index` into a buffer of the test: the first and last
  // names it holds ("" when none), and its ranges.
  struct Got {
    Range range, total;
    std::string first, last;
  };
  Got read(int index, Range total = Range(1000, 999)) {
    Got got{Range(0, -1), total, "", ""};
    entries_->GetBuffer(index, buffer_.data(), &got.range, &got.total, 0);
    named(got);
    return got;
  }
  void named(Got& got) {
    const int n = load16le(buffer_.data() + RB_LC_NUM);
    if (n == 0) return;
    got.first = dotted(static_cast<CatalogSlot*>(entries_->GetItem(buffer_.data(), 0))->entry.glob);
    got.last = dotted(static_cast<CatalogSlot*>(entries_->GetItem(buffer_.data(), n - 1))->entry.glob);
  }

  // The background steps after a (re)read at `row`, until they find
  // nothing more to do.
  void hold(int row) {
    entries_->Refresh(row);
    for (int step = 0; step < 50 && entries_->ProcessNow(0) != 0; ++step) {
    }
  }

  Owner owner_;
  Box box_;
  std::vector<std::string> names_;  // sorted; empty: CB.E00000 on
  std::unique_ptr<CatalogEntries> entries_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(CatalogEntries::kBufferBytes);
  std::vector<Read> reads_;
  std::vector<std::string> firsts_;
};

TEST_F(SwCatalogEntries, AListStartsWithTheFilterAndTheOwnTargetAndEachReadIsPlacedByAHeldName) {
  serve(600);
  owner_.filter.setMask("CB.*");
  owner_.filter.setView(CatalogFilter::kSoftware);
  entries_ = std::make_unique<CatalogEntries>(owner_, *conn_);
  entries_->SetView(owner_.filter, CatalogEntries::kViewAll);
  ASSERT_EQ(peer_->count(RB_LIST_CAT), 1u);
  const rb_peer::Exchange first = peer_->exchanges().back();
  EXPECT_EQ(load16le(first.sent.data() + RB_OFF_LENGTH), 2660);
  EXPECT_EQ(load16le(first.sent.data() + RB_OFF_LIST_FLAGS), MODE_FIRST | MODE_ASYNC);
  EXPECT_EQ(load32le(first.sent.data() + RB_LC_CLASS), CatalogFilter::kSoftware);
  EXPECT_EQ(load16le(first.sent.data() + RB_LC_VIEW), 192);
  EXPECT_EQ(load32le(first.sent.data() + RB_LC_WAIT), 10000u);
  EXPECT_EQ(field(first.sent, RB_LC_GROUP, 64), kOwnTarget);
  EXPECT_EQ(entries_->listHandle(), kHandle);
  EXPECT_TRUE(entries_->initialised());
  reads_.clear();

  struct Case {
    int index;
    const char* name;  // where the read is placed
    int relative;
    const char* first;
  };
  // From the list's start, below the held range from its bottom name,
  // above it from its top name with a negative index.
  for (const Case& c : {Case{0, "", 0, "CB.E00000"}, Case{400, "CB.E00174", 226, "CB.E00400"},
                        Case{100, "CB.E00400", -300, "CB.E00100"}}) {
    SCOPED_TRACE(c.index);
    const Got got = read(c.index);
    ASSERT_FALSE(reads_.empty());
    EXPECT_EQ(reads_.back().mode, MODE_NEXT);
    EXPECT_EQ(reads_.back().name, c.name);
    EXPECT_EQ(reads_.back().index, c.relative);
    EXPECT_EQ(reads_.back().count, 175);
    EXPECT_EQ(got.first, c.first);
    EXPECT_EQ(got.range.Min(), c.index);
    EXPECT_EQ(got.range.Max(), std::min(c.index + 174, 599));
    EXPECT_EQ(got.total.Min(), 0);
    EXPECT_EQ(got.total.Max(), 599);
  }
  EXPECT_TRUE(owner_.errors.empty());
}

TEST_F(SwCatalogEntries, ACatalogWithNoMatchIsAnEmptyCompleteListWithoutABox) {
  for (const uint16_t rc : {RB_RC_NO_LIST, CatalogEntries::kNotFound, RB_RC_NOT_AUTH}) {
    SCOPED_TRACE(rc);
    serve(10, 0, rc);
    open();
    EXPECT_EQ(entries_->listHandle(), 0u);
    EXPECT_TRUE(entries_->initialised());
    EXPECT_EQ(entries_->totalEntries(), 0);
    const Got got = read(0);
    EXPECT_EQ(got.range.Min(), 1000);
    EXPECT_EQ(got.range.Max(), 999);
    EXPECT_TRUE(reads_.empty()) << "nothing is read from an empty list";
    EXPECT_TRUE(owner_.errors.empty());
  }
  serve(10, 0, 0x3999);
  open();
  EXPECT_EQ(owner_.errors, (std::vector<uint16_t>{CatalogEntries::kOpenFailed}));
  // A failed opening stops background reading: a new list failing again
  // shows no second box until the window turns reading on again.
  EXPECT_EQ(entries_->backgroundDisabled(), 1);
  entries_->SetView(owner_.filter, CatalogEntries::kViewAll);
  EXPECT_EQ(owner_.errors.size(), 1u);
  entries_->enableBackground();
  entries_->SetView(owner_.filter, CatalogEntries::kViewAll);
  EXPECT_EQ(owner_.errors, (std::vector<uint16_t>{CatalogEntries::kOpenFailed, CatalogEntries::kOpenFailed}));
}

TEST_F(SwCatalogEntries, AListStillBuildingReturnsNoRowsAndTheWindowWaitsUntilItIsComplete) {
  serve(50, 2);
  open();
  EXPECT_FALSE(entries_->initialised());
  EXPECT_EQ(owner_.building, (std::vector<bool>{true}));
  for (int step = 0; step < 2; ++step) {
    const Got got = read(0);
    EXPECT_EQ(got.range.Min(), kRowsUnfinished);
    EXPECT_EQ(got.range.Max(), kRowsUnfinished);
  }
  EXPECT_EQ(owner_.building, (std::vector<bool>{true}));
  const Got got = read(0);
  EXPECT_TRUE(entries_->initialised());
  EXPECT_EQ(owner_.building, (std::vector<bool>{true, false}));
  EXPECT_EQ(got.first, "CB.E00000");
  EXPECT_EQ(got.last, "CB.E00049");
}

TEST_F(SwCatalogEntries, AReadThatFindsNothingWhileTheServerHasEntriesIsReadAgainFromTheTopOnce) {
  serve(300);
  open();
  // Past the end: the reread from "*" finds the first entries.
  EXPECT_EQ(read(0).first, "CB.E00000");
  reads_.clear();
  Got got = read(5000);
  ASSERT_EQ(reads_.size(), 2u);
  EXPECT_EQ(reads_[1].name, as_sent("*"));
  EXPECT_EQ(reads_[1].index, 0);
  EXPECT_EQ(got.first, "CB.E00000");
  // A server that reports entries but never returns any: two reads, then
  // an empty range, never a loop.
  peer_->answer(RB_LIST_CAT, [this](std::span<uint8_t> b) -> uint16_t {
    reads_.push_back({load16le(b.data() + RB_OFF_LIST_FLAGS), "", 0, 0});
    store16le(b.data() + RB_OFF_LIST_STATUS, 1);
    store16le(b.data() + RB_LC_NUM, 0);
    store16le(b.data() + RB_LC_TOTAL, 300);
    return 0;
  });
  reads_.clear();
  got = read(10);
  EXPECT_EQ(reads_.size(), 2u);
  EXPECT_EQ(got.range.Min(), 1000);
  EXPECT_EQ(got.total.Max(), 999);
}

TEST_F(SwCatalogEntries, TheBuffersBeforeAndAfterABufferAreReadFromItsFirstAndLastNames) {
  serve(600);
  open();
  Got middle = read(300);
  std::vector<uint8_t> held = buffer_;
  Got before{Range(0, -1), middle.total, "", ""};
  entries_->GetPrevBuffer(held.data(), middle.range, buffer_.data(), &before.range, &before.total, 0);
  named(before);
  EXPECT_EQ(reads_.back().name, "CB.E00300");
  EXPECT_EQ(reads_.back().index, -175);
  EXPECT_EQ(before.range.Min(), 125);
  EXPECT_EQ(before.range.Max(), 299);
  EXPECT_EQ(before.first, "CB.E00125");
  EXPECT_EQ(before.total.Min(), 0);
  Got after{Range(0, -1), middle.total, "", ""};
  entries_->GetNextBuffer(held.data(), middle.range, buffer_.data(), &after.range, &after.total, 0);
  named(after);
  EXPECT_EQ(reads_.back().name, "CB.E00474");
  EXPECT_EQ(reads_.back().index, 1);
  EXPECT_EQ(after.range.Min(), 475);
  EXPECT_EQ(after.range.Max(), 599);
  EXPECT_EQ(after.last, "CB.E00599");
  // Nothing after the last buffer: the total ends with it.
  held = buffer_;
  Got past{Range(0, -1), after.total, "", ""};
  entries_->GetNextBuffer(held.data(), after.range, buffer_.data(), &past.range, &past.total, 0);
  EXPECT_EQ(past.total.Max(), 599);
}

TEST_F(SwCatalogEntries, TheLastRowsOfFortyThousandEntriesAreReachedInHopsOfTheSignedIndex) {
  serve(40000);
  open();
  const Got got = read(kLastRow, Range(0, 39999));
  EXPECT_EQ(got.first, "CB.E39999");
  EXPECT_EQ(got.range.Min(), 39999);
  EXPECT_EQ(got.total.Max(), 39999);
  ASSERT_EQ(reads_.size(), 2u);
  EXPECT_EQ(reads_[0].index, 32767);
  EXPECT_EQ(reads_[1].name, "CB.E32767");
  EXPECT_EQ(reads_[1].index, 39999 - 32767);
}

TEST_F(SwCatalogEntries, ReadsLostToTransportFailuresAreTriedOnceOnANewListThenFailWithOneBox) {
  serve(600, 0, 0, RB_XPORT_FAIL);
  open();
  const Got got = read(0);
  EXPECT_EQ(got.range.Min(), 1000);
  EXPECT_EQ(owner_.errors, (std::vector<uint16_t>{CatalogEntries::kReadFailed}));
  std::vector<uint16_t> modes;
  for (const Read& r : reads_) modes.push_back(r.mode);
  // The lost read, a new list for the new session (no end of the old one),
  // the read on it.
  EXPECT_EQ(modes, (std::vector<uint16_t>{MODE_NEXT, MODE_FIRST | MODE_ASYNC, MODE_NEXT}));
  EXPECT_EQ(firsts_.back(), kOwnTarget);
  // Background reading stays off and no second box comes.
  EXPECT_EQ(entries_->backgroundDisabled(), 1);
  read(0);
  EXPECT_EQ(owner_.errors.size(), 1u);
}

TEST_F(SwCatalogEntries, EachNewListMatchesItsEntriesToTheCmStatusListOfTheOwnTarget) {
  struct Case {
    uint16_t rc;
    std::vector<uint16_t> notices;
  };
  for (const Case& c : {Case{0, {}}, Case{CatalogEntries::kShortList, {CatalogEntries::kOpenFailed}}}) {
    SCOPED_TRACE(c.rc);
    entries_.reset();
    owner_ = Owner();
    owner_.cmStatus = true;
    owner_.filter.setMask("CB.*");
    owner_.filter.setView(CatalogFilter::kViewAll);
    std::vector<uint8_t> sent;
    // Two records: E00001 installed (status 3 under other bits), E00003 7.
    peer_->answer(RB_LIST_ENTRY, [&, this](std::span<uint8_t> b) -> uint16_t {
      sent.assign(b.begin(), b.end());
      const std::pair<int, uint8_t> records[] = {{1, 0xA3}, {3, 0x07}};
      for (size_t i = 0; i < 2; ++i) {
        uint8_t* r = b.data() + RB_LE_RECORDS + i * CatalogEntries::kCmStatusRecord;
        dc_glob g{};
        co_dot_to_glob(ctx_, &g, name_of(records[i].first).c_str());
        std::memcpy(r + 64, &g, sizeof g);
        r[140] = records[i].second;
      }
      store16le(b.data() + RB_LE_COUNT, 2);
      store16le(b.data() + RB_LE_TOTAL, 2);
      return c.rc;
    });
    serve(5);
    entries_ = std::make_unique<CatalogEntries>(owner_, *conn_);
    entries_->SetView(owner_.filter, CatalogEntries::kViewAll);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(load16le(sent.data() + RB_LE_TYPE), CatalogEntries::kCmStatusDatabase);
    EXPECT_EQ(load16le(sent.data() + RB_LE_RECLEN), CatalogEntries::kCmStatusRecord);
    EXPECT_EQ(dotted(*reinterpret_cast<const dc_glob*>(sent.data() + RB_LE_FILTER)), as_sent("CB.*"));
    EXPECT_EQ(field(sent, RB_LE_FILTER + 76, 64), kOwnTarget);
    EXPECT_EQ(load16le(sent.data() + RB_LE_FILTER + 140), 192);
    EXPECT_EQ(entries_->cmStatusCount(), 2);
    EXPECT_EQ(owner_.notices, c.notices);
    read(0);
    std::vector<int> statuses;
    for (int i = 0; i < 5; ++i)
      statuses.push_back(static_cast<CatalogSlot*>(entries_->GetItem(buffer_.data(), i))->cmStatus);
    EXPECT_EQ(statuses, (std::vector<int>{0, 3, 0, 7, 0}));
  }
}

TEST_F(SwCatalogEntries, ARowShowsDescriptionNameAndStatusTextAndItsIconByClassification) {
  serve(3);
  open();
  CatalogSlot slot{};
  co_dot_to_glob(ctx_, &slot.entry.glob, "SW.PKG.REF.1");
  std::memcpy(slot.entry.description, "A package", 9);
  char text[128];
  struct Cell {
    int column;
    uint8_t status;
    const char* text;
  };
  for (const Cell& c : {Cell{0, 0, "A package"}, Cell{1, 0, "SW.PKG.REF.1"}, Cell{2, 0, "text 10100"},
                        Cell{2, 14, "text 10114"}, Cell{2, 15, "text 10115"}, Cell{2, 200, "text 10115"},
                        Cell{3, 0, "????"}}) {
    slot.cmStatus = c.status;
    TextOut out(text);
    entries_->QueryItemText(out, &slot, c.column);
    EXPECT_STREQ(text, c.text) << c.column << " " << int{c.status};
  }
  struct Icon {
    uint32_t code;
    int icon;
  };
  for (const Icon& i : {Icon{0x1030E301, 202}, Icon{0x1030E402, 205}, Icon{0x10301000, 210}, Icon{0x1030E801, 214},
                        Icon{0x30100000, 215}, Icon{0x1030E505, 201}, Icon{0, 201}}) {
    slot.entry.obj_type = i.code;
    EXPECT_EQ(entries_->QueryIconID(&slot), i.icon) << std::hex << i.code;
  }
  CatalogSlot other = slot;
  co_dot_to_glob(ctx_, &other.entry.glob, "SW.PKG.REF.2");
  EXPECT_EQ(entries_->CompareItems(&slot, &other), 1);
  EXPECT_EQ(entries_->CompareItems(&other, &slot), 2);
  EXPECT_EQ(entries_->CompareItems(&slot, &slot), 3);
  void* copy = entries_->CopyItem(&other);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, &other, sizeof other), 0);
  co_free_int(ctx_, copy, "test");
  entries_->ColListBoxClk(&other);
  EXPECT_EQ(owner_.clicked, (std::vector<CatalogSlot*>{&other}));
  // No read while the split bar is dragged.
  entries_->SliderStart();
  entries_->SliderMove(140);
  EXPECT_EQ(entries_->backgroundDisabled(), 1);
  EXPECT_EQ(entries_->ProcessNow(0), 0);
  entries_->SliderEnd();
  EXPECT_EQ(entries_->backgroundDisabled(), 0);
  EXPECT_EQ(owner_.slider, (std::vector<int>{140}));
}

TEST_F(SwCatalogEntries, ALetterIsLookedForAmongTheHeldEntriesThenOnTheServer) {
  // 599 entries of B, then Z.LAST: every entry is held.
  for (int i = 0; i < 599; ++i) names_.push_back(numbered("B.E", i));
  names_.push_back("Z.LAST");
  serve(600);
  open();
  entries_->SetOwnerList(&box_);
  hold(0);
  ASSERT_EQ(entries_->KnownRange().Min(), 0);
  ASSERT_EQ(entries_->KnownRange().Max(), 599);
  struct Case {
    char key;
    int result;
    std::vector<int> moves;
    size_t reads;
  };
  for (const Case& c : {Case{'7', 0, {}, 0}, Case{'.', 0, {}, 0}, Case{'z', 0, {599}, 0}, Case{'Q', 0, {}, 1},
                        Case{'b', 0, {1}, 0}}) {
    SCOPED_TRACE(c.key);
    reads_.clear();
    box_.moves.clear();
    EXPECT_EQ(entries_->CharacterPress(c.key), c.result);
    EXPECT_EQ(box_.moves, c.moves);
    EXPECT_EQ(reads_.size(), c.reads) << "a held entry needs no request";
  }
}

TEST_F(SwCatalogEntries, ALetterAboveTheHeldEntriesOrWithNoneHeldRereadsFromItsFirstEntry) {
  names_.push_back("A.ONE");
  for (int i = 1; i < 2000; ++i) names_.push_back(numbered("B.E", i));
  serve(2000);
  open();
  entries_->SetOwnerList(&box_);
  // Nothing held yet: the list is read from the letter's entries.
  EXPECT_EQ(entries_->CharacterPress('b'), 1);
  hold(0);
  ASSERT_FALSE(reads_.empty());
  EXPECT_EQ(reads_.front().name, as_sent("B*"));
  hold(1500);
  const Range known = entries_->KnownRange();
  ASSERT_GT(known.Min(), 0);
  box_.top = known.Min() + 3;
  reads_.clear();
  EXPECT_EQ(entries_->CharacterPress('a'), 1);
  ASSERT_EQ(reads_.size(), 1u) << "the server asked for the letter";
  EXPECT_EQ(reads_[0].name, as_sent("A*"));
  EXPECT_TRUE(box_.moves.empty());
  reads_.clear();
  hold(0);
  ASSERT_FALSE(reads_.empty());
  EXPECT_EQ(reads_.front().name, as_sent("A*"));
  // The rows start at the list's first entry now.
  const Range after = entries_->KnownRange();
  EXPECT_EQ(after.Min(), entries_->TotalRange().Min());
  int selected = 0;
  EXPECT_EQ(dotted(static_cast<CatalogSlot*>(entries_->QueryItem(after.Min(), &selected))->entry.glob), "A.ONE");
}

// The browser's rows source whose reading of a page (entriesRead, with
// each entry's CM status from the status list) is followed by a walk over
// every slot the page's count names.
class WalkedEntries : public CatalogEntries {
 public:
  using CatalogEntries::CatalogEntries;
  unsigned taken = 0;

 protected:
  void entriesRead(uint8_t* block) override {
    CatalogEntries::entriesRead(block);
    for (int i = 0; i < load16le(block + RB_LC_NUM); ++i, ++taken) list_answers::walk(slotAt(block, i), sizeof(CatalogSlot));
  }
};

// The browser's own reading of a page, as a row of the readers' fuzz
// harness: the status list ('LE' of the own target) and a page of the
// catalog list ('LC', into a heap block of exactly the browser's buffer)
// honest, lying or mutated. Every honest entry and status is taken; a
// lying count is refused with the code of a corrupt answer and nothing
// taken; no mutated answer is read past its block or the status list.
TEST_F(SwCatalogEntries, APageWithItsStatusesTakesEveryHonestEntryRefusesALyingCountAndReadsNoMutationPastItsBlock) {
  using list_answers::Answer;
  const list_answers::Layout kLe{RB_LE_COUNT, RB_LE_RECORDS, RB_LE_RECLEN, 0, RB_LE_TOTAL, RB_NO_MORE};
  const list_answers::Layout kPage{RB_LC_NUM, RB_LIST_CAT_HEAD, RB_LC_ENTRY_LEN, 0, RB_LC_TOTAL, 0};
  owner_.cmStatus = true;
  struct Read {
    uint16_t rc;
    unsigned taken, statuses;
  };
  const auto read = [&](Answer kind, std::mt19937* rng, unsigned* given, unsigned* statuses) {
    peer_->answer(RB_LIST_ENTRY, list_answers::reading(kLe, kind, {}, rng, statuses));
    auto page = list_answers::reading(kPage, kind, {}, rng, given);
    // The list is opened as the server opens one; its pages are the script's.
    peer_->answer(RB_LIST_CAT, [page](std::span<uint8_t> b) -> uint16_t {
      if ((load16le(b.data() + RB_OFF_LIST_FLAGS) & MODE_FIRST) == 0) return page(b);
      store32le(b.data() + RB_OFF_ANCHOR, kHandle);
      store16le(b.data() + RB_OFF_LIST_STATUS, 1);
      store16le(b.data() + RB_LC_NUM, 0);
      return 0;
    });
    WalkedEntries entries(owner_, *conn_);
    entries.SetView(owner_.filter, CatalogEntries::kViewAll);
    const auto block = std::make_unique<uint8_t[]>(CatalogEntries::kBufferBytes);
    std::memset(block.get(), 0, CatalogEntries::kBufferBytes);
    store16le(block.get() + RB_OFF_CODE, RB_LIST_CAT);
    store16le(block.get() + RB_OFF_LENGTH, static_cast<uint16_t>(CatalogEntries::kBufferBytes));
    const uint16_t rc = entries.GetBufferCommon(block.get(), 0);
    return Read{rc, entries.taken, entries.cmStatusCount()};
  };
  unsigned given = 0, statuses = 0;
  const Read honest = read(Answer::honest, nullptr, &given, &statuses);
  EXPECT_EQ(honest.rc, 0) << std::hex << honest.rc;
  EXPECT_GT(given, 0u);
  EXPECT_EQ(honest.taken, given);
  EXPECT_GT(statuses, 0u);
  EXPECT_EQ(honest.statuses, statuses);
  for (Answer lie : {Answer::one_too_many, Answer::largest_count}) {
    SCOPED_TRACE(lie == Answer::one_too_many ? "one entry too many" : "the largest count");
    const Read lying = read(lie, nullptr, nullptr, nullptr);
    EXPECT_EQ(lying.rc, RB_RC_INTERNAL) << std::hex << lying.rc;
    EXPECT_EQ(lying.taken, 0u);
    EXPECT_EQ(lying.statuses, 0u);
  }
  std::mt19937 rng(21912);
  for (int round = 0; round < plat::test_rounds(60); ++round) {
    SCOPED_TRACE("mutation " + std::to_string(round));
    read(Answer::mutated, &rng, nullptr, nullptr);
  }
}

}  // namespace
