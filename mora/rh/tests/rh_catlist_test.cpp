// Catalog lists: paging a synchronous list ('LC'), its filters, the view
// check of selected names ('VC'), and asynchronous lists kept current by
// their list tasks.
#include <chrono>
#include <thread>

#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/tests/rh_catalog_env.h"

namespace {

using namespace rh_test;
using Clock = std::chrono::steady_clock;

class CatListTest : public CatTest {
 protected:
  void SetUp() override {
    CatTest::SetUp();
    if (IsSkipped()) return;
    for (int i = 0; i < 30; ++i) catalog(name(i));
  }
  static std::string name(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "L.E%02d.FIX.1", i);
    return text;
  }
  static std::vector<std::string> range(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(name(i));
    return out;
  }
  // A continuation of the list of `anchor` from `from` (a global name).
  Bytes next(uint32_t h, uint32_t anchor, const std::string& from, int16_t index, uint16_t num = 10,
             uint16_t flags = MODE_NEXT) {
    ListArgs a;
    a.filter = from;
    a.flags = flags;
    a.index = index;
    a.num = num;
    a.anchor = anchor;
    a.length = std::max<uint32_t>(RB_LIST_CAT_HEAD + 164u * num, RB_LIST_CAT_ASYNC_LEN);
    return lc(h, a);
  }
  void uncatalog(const std::string& n) {
    const dc_glob g = glob(n);
    ASSERT_EQ(db_del_cf_cms(ctx(), &g), 0);
    ASSERT_EQ(fs_uncatalog(ctx(), &g), 0);
  }
};

TEST_F(CatListTest, PagesOfASynchronousList) {
  const uint32_t h = session("CSU");
  Bytes first = lc(h, {});
  ASSERT_EQ(call(first), 0);
  const uint32_t anchor = u32(first, RB_OFF_ANCHOR);
  EXPECT_NE(anchor, 0u);
  EXPECT_EQ(names(first), range(0, 10));
  EXPECT_EQ(u16(first, 184), 30);
  EXPECT_EQ(u16(first, RB_OFF_LIST_STATUS), 1);
  EXPECT_EQ(u16(first, RB_OFF_SEND_LENGTH), RB_LIST_CAT_HEAD + 10 * 164);

  Bytes second = next(h, anchor, name(9), 1);
  ASSERT_EQ(call(second), 0);
  EXPECT_EQ(names(second), range(10, 20));
  EXPECT_EQ(u16(second, 104), 20);  // the position after the page

  Bytes back = next(h, anchor, name(20), -5);
  ASSERT_EQ(call(back), 0);
  EXPECT_EQ(names(back), range(15, 20));

  // A name that is not in the list: on from the first entry after it.
  Bytes between = next(h, anchor, "L.E105.FIX.1", 0, 3);
  ASSERT_EQ(call(between), 0);
  EXPECT_EQ(names(between), range(11, 14));
  Bytes after = next(h, anchor, "L.Z.FIX.1", 0, 3);
  EXPECT_EQ(call(after), 0);
  EXPECT_EQ(u16(after, 172), 0);

  // An entry uncatalogued after the first call is dropped when a page
  // reaches it.
  uncatalog(name(22));
  Bytes dropped = next(h, anchor, name(20), 0, 5);
  ASSERT_EQ(call(dropped), 0);
  EXPECT_EQ(names(dropped), (std::vector<std::string>{name(20), name(21), name(23), name(24), name(25)}));
  EXPECT_EQ(u16(dropped, 184), 29);

  // The last call returns its page and ends the list.
  Bytes last = next(h, anchor, name(25), 1, 3, MODE_NEXT | MODE_END_LIST);
  ASSERT_EQ(call(last), 0);
  EXPECT_EQ(names(last), range(26, 29));
  EXPECT_EQ(u32(last, RB_OFF_ANCHOR), 0u);
  Bytes ended = next(h, anchor, name(0), 0);
  EXPECT_EQ(call(ended), RB_RC_BAD_ANCHOR);

  // An end with no entries wanted frees the list and answers the header.
  Bytes other = lc(h, {});
  ASSERT_EQ(call(other), 0);
  Bytes end = next(h, u32(other, RB_OFF_ANCHOR), "", 0, 0, MODE_END_LIST);
  EXPECT_EQ(call(end), 0);
  EXPECT_EQ(u32(end, RB_OFF_ANCHOR), 0u);
  EXPECT_EQ(u16(end, RB_OFF_SEND_LENGTH), RB_LIST_CAT_HEAD);

  // Full entries, one a block.
  ListArgs full;
  full.filter = name(3);
  full.num = 1;
  full.len = 2464;
  full.flags = MODE_FIRST | MODE_END_LIST;
  Bytes one = lc(h, full);
  ASSERT_EQ(call(one), 0);
  EXPECT_EQ(text(one, RB_LIST_CAT_HEAD + offsetof(cat_entry, local_names), 256), (repos() / name(3)).string());
}

// Positions past 32,767: the answer's position, first position and total
// are unsigned, and a page is reached from a name of its own part of the
// list with a small signed offset, forward or back.
TEST_F(CatListTest, AListOfMoreThan32767EntriesIsPagedPastItsMiddle) {
  constexpr int kMany = 33000;
  const auto big = [](int i) {
    char text[32];
    std::snprintf(text, sizeof text, "B.E%05d.FIX.1", i);
    return std::string(text);
  };
  // One transaction for the whole fill: a commit per entry would take
  // minutes.
  ASSERT_EQ(db_start_trans(ctx(), DB_CAT), 0);
  for (int i = 0; i < kMany; ++i) {
    cat_entry e = entry(big(i));
    put_entry(e);
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(db_commit(ctx(), DB_CAT), 0);
  const uint32_t h = session("CSU");
  Bytes first = lc(h, {});
  ASSERT_EQ(call(first), 0);
  const uint32_t anchor = u32(first, RB_OFF_ANCHOR);
  EXPECT_EQ(u16(first, 184), kMany + 30);
  struct Case {
    std::string from;
    int16_t index;
    uint16_t num;
    std::vector<std::string> expected;
    uint16_t index_first, position_after;
  } cases[] = {
      {big(32800), 1, 3, {big(32801), big(32802), big(32803)}, 32801, 32804},
      {big(32900), -2, 10, {big(32898), big(32899)}, 32898, 32900},
      {"", 32767, 1, {big(32767)}, 32767, 32768},
      {big(kMany - 1), 1, 2, {name(0), name(1)}, kMany, kMany + 2},
      {big(40000), 0, 1, {name(0)}, kMany, kMany + 1},  // no such name: on from the next
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " " + std::to_string(c.index));
    Bytes page = next(h, anchor, c.from, c.index, c.num);
    ASSERT_EQ(call(page), 0);
    EXPECT_EQ(names(page), c.expected);
    EXPECT_EQ(u16(page, 180), c.index_first);
    EXPECT_EQ(u16(page, 104), c.position_after);
    EXPECT_EQ(u16(page, 184), kMany + 30);
  }
}

TEST_F(CatListTest, FiltersOfTheList) {
  catalog("C.FIVE.FIX.1", 0, 0x00050001);
  catalog("C.FIVE.FIX.2", 0, 0x00050002);
  catalog("C.SIX.FIX.1", 0, 0x00060001);
  catalog("C.KEY.FIX.1", 0x8, 0x00050001);
  const uint32_t h = session("CSU");
  struct Case {
    uint32_t class_code;
    uint16_t exclusive;
    std::vector<std::string> expected;
  } cases[] = {
      {0, 0, {"C.FIVE.FIX.1", "C.FIVE.FIX.2", "C.SIX.FIX.1"}},  // the foreign key is never listed
      {0x00050000, 0, {"C.FIVE.FIX.1", "C.FIVE.FIX.2"}},
      {0x00050000, 255, {"C.SIX.FIX.1"}},
      {0x00000001, 0, {"C.FIVE.FIX.1", "C.SIX.FIX.1"}},
      {0x00050002, 0, {"C.FIVE.FIX.2"}},
      {0x00050001, 255, {}},
  };
  for (const Case& c : cases) {
    ListArgs a;
    a.filter = "C.*";
    a.flags = MODE_FIRST | MODE_END_LIST;
    a.class_code = c.class_code;
    a.exclusive = c.exclusive;
    Bytes b = lc(h, a);
    const uint16_t rc = call(b);
    EXPECT_EQ(rc, c.expected.empty() ? RB_RC_NO_LIST : 0) << std::hex << c.class_code;
    EXPECT_EQ(names(b), c.expected) << std::hex << c.class_code;
  }
}

TEST_F(CatListTest, ListsThatFail) {
  // Entries match, but none passes the view: the list ends at once.
  const uint32_t h = session("CADM");
  const size_t from = log_size();
  ListArgs view;
  view.view = VIEW_INSTALLED;
  Bytes none = lc(h, view);
  EXPECT_EQ(call(none), RB_RC_NO_LIST);
  EXPECT_TRUE(logged("KVXRB035W", from));
  EXPECT_EQ(u16(none, 172), 0);
  EXPECT_EQ(u32(none, RB_OFF_ANCHOR), 0u);
  EXPECT_EQ(u16(none, RB_OFF_SEND_LENGTH), RB_LIST_CAT_HEAD);
  // No match at all: the catalog service's code.
  ListArgs nomatch;
  nomatch.filter = "NO.SUCH.*";
  Bytes nm = lc(h, nomatch);
  EXPECT_NE(call(nm), 0);
  EXPECT_EQ(u32(nm, RB_OFF_ANCHOR), 0u);
  // A group that does not exist.
  ListArgs group;
  group.group = "NOGROUP";
  Bytes g = lc(h, group);
  EXPECT_NE(call(g), 0);
  EXPECT_EQ(u32(g, RB_OFF_ANCHOR), 0u);
  // More entries asked for than the block holds.
  ListArgs big;
  big.length = RB_LIST_CAT_HEAD + 164 * 5;
  Bytes b = lc(h, big);
  EXPECT_EQ(call(b), RB_RC_SHORT_BLOCK);
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
}

TEST_F(CatListTest, ViewCheckOfSelectedNames) {
  set_cms("T1", name(1), 0x80 | 3);
  const uint32_t h = session("CADM");
  ListArgs a;
  a.view = VIEW_CHANGE_FILES;
  set_cms("T1", name(2), 0x80 | 9);
  set_cms("T1", name(5), 0x80 | 4);
  Bytes l = lc(h, a);
  ASSERT_EQ(call(l), 0);
  EXPECT_EQ(names(l), (std::vector<std::string>{name(1), name(2), name(5)}));
  const uint32_t anchor = u32(l, RB_OFF_ANCHOR);
  uncatalog(name(2));
  const std::vector<std::string> asked = {name(1), name(2), name(3), name(5)};
  auto vc = [&](uint16_t view) {
    Bytes b = block(RB_VIEW_CAT, static_cast<uint16_t>(RB_VIEW_CAT_HEAD + RB_VC_GLOB_LEN * asked.size()), h);
    bytes::store32le(b.data() + RB_OFF_ANCHOR, anchor);
    bytes::store16le(b.data() + 28, view);
    bytes::store16le(b.data() + 30, static_cast<uint16_t>(asked.size()));
    for (size_t i = 0; i < asked.size(); ++i) put_glob(b, RB_VIEW_CAT_HEAD + RB_VC_GLOB_LEN * i, glob(asked[i]));
    EXPECT_EQ(call(b), 0);
    std::vector<uint16_t> out;
    for (size_t i = 0; i < asked.size(); ++i) out.push_back(u16(b, RB_VIEW_CAT_HEAD + RB_VC_GLOB_LEN * i + 76));
    return out;
  };
  // In the list: 1 and 5; 2 was dropped, 3 never passed the view.
  EXPECT_EQ(vc(VIEW_ALL), (std::vector<uint16_t>{1, 2, 2, 1}));
  EXPECT_EQ(vc(VIEW_INSTALLED), (std::vector<uint16_t>{1, 2, 2, 1}));
  EXPECT_EQ(vc(0x01), (std::vector<uint16_t>{2, 2, 2, 2}));
  // A count that the block cannot hold, and an anchor of no list.
  Bytes over = block(RB_VIEW_CAT, RB_VIEW_CAT_HEAD + RB_VC_GLOB_LEN, h);
  bytes::store32le(over.data() + RB_OFF_ANCHOR, anchor);
  bytes::store16le(over.data() + 30, 2);
  EXPECT_EQ(call(over), RB_RC_SHORT_BLOCK);
  Bytes stray = block(RB_VIEW_CAT, RB_VIEW_CAT_HEAD + RB_VC_GLOB_LEN, h);
  bytes::store32le(stray.data() + RB_OFF_ANCHOR, anchor + 1);
  bytes::store16le(stray.data() + 30, 1);
  EXPECT_EQ(call(stray), RB_RC_BAD_ANCHOR);
}

TEST_F(CatListTest, AnOwnTargetSessionViewsTheCatalogThroughItsTargetOnly) {
  set_cms("T1", name(0), 0x80 | 3);
  const uint32_t own = session("COWN");
  auto first = [&](const std::string& group) {
    ListArgs a;
    a.group = group;
    Bytes b = lc(own, a);
    return std::pair{call(b), u32(b, RB_OFF_ANCHOR)};
  };
  auto view = [&](uint32_t anchor, const std::string& group) {
    Bytes b = block(RB_VIEW_CAT, RB_VIEW_CAT_HEAD + RB_VC_GLOB_LEN, own);
    bytes::store32le(b.data() + RB_OFF_ANCHOR, anchor);
    bytes::store16le(b.data() + 28, VIEW_ALL);
    bytes::store16le(b.data() + 30, 1);
    put_text(b, 32, 64, group);
    put_glob(b, RB_VIEW_CAT_HEAD, glob(name(0)));
    return call(b);
  };
  const size_t from = log_size();
  // Every target (no group) or another target: refused and logged.
  for (const std::string group : {"", "T2"})
    EXPECT_EQ(first(group), (std::pair<uint16_t, uint32_t>{RB_RC_NOT_AUTH, 0u})) << group;
  EXPECT_TRUE(logged("KVXSF009E", from));
  const auto [rc, anchor] = first("T1");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(view(anchor, "T2"), RB_RC_NOT_AUTH);
  EXPECT_EQ(view(anchor, "T1"), 0);
  // A session without that right names any group.
  const uint32_t adm = session("CADM");
  ListArgs all;
  Bytes b = lc(adm, all);
  EXPECT_EQ(call(b), 0);
}

// ---- asynchronous lists ----------------------------------------------------------------

class AsyncListTest : public CatListTest {
 protected:
  static constexpr uint32_t kWaitMs = 200;
  // One wait time, plus a build and a swap under a loaded test build.
  static constexpr std::chrono::milliseconds kOneWait{kWaitMs + 1500};
  Bytes start(uint32_t h, uint32_t wait_ms = kWaitMs, const std::string& filter = "*") {
    ListArgs a;
    a.filter = filter;
    a.flags = MODE_FIRST | MODE_ASYNC;
    a.wait_ms = wait_ms;
    a.length = RB_LIST_CAT_ASYNC_LEN;
    return lc(h, a);
  }
  // Polls the list until `done` holds for a page, at most `limit`.
  template <class Done>
  Clock::duration poll(uint32_t h, uint32_t anchor, Done done, std::chrono::milliseconds limit) {
    const auto begin = Clock::now();
    while (Clock::now() - begin < limit) {
      Bytes b = next(h, anchor, "", 0, 12);
      EXPECT_EQ(call(b), 0);
      if (done(b)) return Clock::now() - begin;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::chrono::hours(1);
  }
  std::string area_name(uint32_t h, int slot) {
    char text[24];
    std::snprintf(text, sizeof text, "R%9.9ld%d", static_cast<long>(static_cast<int32_t>(h)), slot);
    return text;
  }
  bool area_exists(uint32_t h, int slot) {
    void* a = co_shmfind(ctx(), area_name(h, slot).c_str());
    if (a) co_free_int(ctx(), a, "test");
    return a != nullptr;
  }
  template <class Cond>
  bool within(std::chrono::milliseconds limit, Cond cond) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
  }
};

TEST_F(AsyncListTest, ACatalogChangeReachesTheReaders) {
  const uint32_t h = session("CSU");
  Bytes first = start(h);
  ASSERT_EQ(call(first), 0);
  const uint32_t anchor = u32(first, RB_OFF_ANCHOR);
  ASSERT_NE(anchor, 0u);
  // Until the first build readers see an empty list with status 0.
  EXPECT_LT(poll(h, anchor, [](const Bytes& b) { return u16(b, RB_OFF_LIST_STATUS) == 1; },
                 std::chrono::seconds(10)),
            std::chrono::seconds(10));
  Bytes page = next(h, anchor, "", 0, 12);
  ASSERT_EQ(call(page), 0);
  EXPECT_EQ(names(page), range(0, 12));
  EXPECT_EQ(u16(page, 184), 30);

  catalog("L.A.FIX.1");  // sorts before every other entry
  const auto seen = poll(h, anchor, [](const Bytes& b) { return u16(b, 184) == 31; }, std::chrono::seconds(10));
  EXPECT_LT(seen, kOneWait);
  Bytes now = next(h, anchor, "", 0, 1);
  ASSERT_EQ(call(now), 0);
  EXPECT_EQ(names(now), (std::vector<std::string>{"L.A.FIX.1"}));

  Bytes end = next(h, anchor, "", 0, 0, MODE_END_LIST);
  EXPECT_EQ(call(end), 0);
  EXPECT_TRUE(within(kOneWait, [&] { return !area_exists(h, 0); }));
}

TEST_F(AsyncListTest, ABuildThatFindsNothingIsAnsweredAsAnEmptyCompleteListAndEndsIt) {
  const uint32_t h = session("CSU");
  ListArgs a;
  a.filter = "L.NONE.*";
  a.flags = MODE_FIRST | MODE_ASYNC;
  a.wait_ms = kWaitMs;
  a.length = RB_LIST_CAT_ASYNC_LEN;
  Bytes b = lc(h, a);
  uint16_t rc = call(b);
  const uint32_t anchor = u32(b, RB_OFF_ANCHOR);
  // Before the first build the list reads empty and still building.
  for (const auto end = Clock::now() + std::chrono::seconds(10); rc == 0 && Clock::now() < end;) {
    EXPECT_EQ(u16(b, RB_OFF_LIST_STATUS), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b = next(h, anchor, "", 0, 12);
    rc = call(b);
  }
  EXPECT_EQ(rc, FS_RC_NO_MATCH);
  EXPECT_EQ(u16(b, RB_OFF_LIST_STATUS), 1) << "the client must learn that the list is complete";
  EXPECT_EQ(u16(b, 172), 0);
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u) << "the list ends with the answer";
  EXPECT_TRUE(within(kOneWait, [&] { return !area_exists(h, 0); }));
}

// With the administration GUI's wait time a slot that stayed taken until its
// task's next wake would refuse the next list for seconds.
TEST_F(AsyncListTest, AnEndedListFreesItsSlotAtOnce) {
  constexpr uint32_t kGuiWaitMs = 5000;
  const uint32_t h = session("CSU");
  auto no_area = [&] {
    for (int i = 0; i < 4; ++i)
      if (area_exists(h, i)) return false;
    return true;
  };
  // How each list ends: closed at once, its last page read with the end, or
  // ended by the answer that its build found nothing.
  enum End { kClosed, kLastPage, kNothingFound };
  const End cycles[] = {kClosed, kLastPage, kNothingFound, kClosed, kLastPage, kNothingFound};
  for (size_t i = 0; i < std::size(cycles); ++i) {
    SCOPED_TRACE(i);
    Bytes first = start(h, kGuiWaitMs, cycles[i] == kNothingFound ? "L.NONE.*" : "*");
    const uint16_t first_rc = call(first);
    const uint32_t anchor = u32(first, RB_OFF_ANCHOR);
    if (cycles[i] == kNothingFound && first_rc == FS_RC_NO_MATCH) {
      // The build found nothing before the first answer, which ends the list.
      EXPECT_EQ(anchor, 0u);
      EXPECT_TRUE(no_area()) << "the list has ended, so its slot is free";
      continue;
    }
    ASSERT_EQ(first_rc, 0);
    ASSERT_NE(anchor, 0u);
    if (cycles[i] == kClosed) {
      Bytes end = next(h, anchor, "", 0, 0, MODE_END_LIST);
      EXPECT_EQ(call(end), 0);
    } else if (cycles[i] == kLastPage) {
      poll(h, anchor, [](const Bytes& b) { return u16(b, RB_OFF_LIST_STATUS) == 1; }, std::chrono::seconds(10));
      Bytes last = next(h, anchor, name(25), 1, 12, MODE_NEXT | MODE_END_LIST);
      EXPECT_EQ(call(last), 0);
      EXPECT_EQ(names(last), range(26, 30));
    } else {
      Bytes b = next(h, anchor, "", 0, 12);
      uint16_t rc = call(b);
      for (const auto end = Clock::now() + std::chrono::seconds(10); rc == 0 && Clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        b = next(h, anchor, "", 0, 12);
        rc = call(b);
      }
      EXPECT_EQ(rc, FS_RC_NO_MATCH);
    }
    EXPECT_TRUE(no_area()) << "the list has ended, so its slot is free";
  }

  // Four lists that are really open still refuse a fifth.
  std::vector<uint32_t> anchors;
  for (int i = 0; i < 4; ++i) {
    Bytes b = start(h, kGuiWaitMs);
    ASSERT_EQ(call(b), 0) << i;
    anchors.push_back(u32(b, RB_OFF_ANCHOR));
  }
  Bytes fifth = start(h, kGuiWaitMs);
  EXPECT_EQ(call(fifth), RB_RC_NO_SLOT);
  EXPECT_EQ(u32(fifth, RB_OFF_ANCHOR), 0u);
  Bytes end = next(h, anchors[1], "", 0, 0, MODE_END_LIST);
  ASSERT_EQ(call(end), 0);
  EXPECT_FALSE(area_exists(h, 1));
  Bytes again = start(h, kGuiWaitMs);
  ASSERT_EQ(call(again), 0);
  EXPECT_TRUE(area_exists(h, 1)) << "the freed slot is the one reused";

  // The session's end ends every list task before it answers.
  Bytes off = block(RB_STOP_API, RB_COMMON_LEN, h);
  ASSERT_EQ(call(off), 0);
  EXPECT_TRUE(no_area());
}

TEST_F(AsyncListTest, AServerStopEndsTheListTasks) {
  const uint32_t h = session("CSU");
  for (int i = 0; i < 2; ++i) {
    Bytes b = start(h);
    ASSERT_EQ(call(b), 0);
  }
  ASSERT_EQ(co_set_signal(ctx(), EV_SHUT, 4), 0);
  const bool ended = within(kOneWait,
                            [&] { return !area_exists(h, 0) && !area_exists(h, 1); });
  EXPECT_TRUE(ended);
  // The signal stays up until the tasks have ended, even late ones.
  EXPECT_TRUE(co_wait_task_threads(kTaskEndWaitMs));
  co_set_signal(ctx(), EV_SHUT, 0);
}

}  // namespace
