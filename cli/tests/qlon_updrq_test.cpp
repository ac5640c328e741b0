// UPDRQ and its schedule and condition checks against a server played by
// the scripted block peer: the requests and plan entries are records the
// test writes; every update sent is compared byte for byte with the
// request's own schedule section and the changes the words ask for, and
// every refused combination sends nothing. The clock is the test clock,
// the server's the same moment in UTC, TZ is UTC and the locale is taken
// per case.
#include <map>
#include <set>

#include "cli/qlon_conv.h"
#include "cli/qlon_reqid.h"
#include "cli/qlon_schedchk.h"
#include "cli/tests/qlon_peer_env.h"
#include "mora/co/tests/test_locales.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_lists.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

namespace {

using namespace qlon_test;
using rb_blocks::u16;

constexpr uint32_t kNow = 1773059696;  // 2026-03-09 12:34:56 UTC
// Where the request area begins inside a sent update. The offsets in the tests' tables count from
// here, so the schedule at area offset 112 is byte 2064 of the block.
constexpr size_t kArea = 1952;

// A moment as the records keep it; hour 255: no time; year 0xFFFF: never.
struct At {
  // With hour 0xFF the minute is ignored when the moment is written, so {2026, 3, 12, 0xFF, 0} is
  // a day without a time. Month and day 0 in year 0 stand for no day at all.
  uint16_t year;
  uint8_t month, day, hour, minute;
};
constexpr At kNever{0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Writes exactly 8 bytes: the year low byte first, month, day, hour, minute and two closing bytes.
// 2026-03-11 08:00 becomes EA 07 03 0B 08 00 00 00. Without a time the last four bytes are all
// 0xFF, whatever the minute says.
void put_at(uint8_t* p, const At& a) {
  bytes::store16le(p, a.year);
  p[2] = a.month, p[3] = a.day;
  p[4] = a.hour, p[5] = a.hour == 0xFF ? 0xFF : a.minute, p[6] = a.hour == 0xFF ? 0xFF : 0, p[7] = a.hour == 0xFF ? 0xFF : 0;
}
struct Window {
  At notbef, notaft;
  // 1 compares the window with the schedule as it stands; 0 means the destination's time, where
  // the checks allow a day of tolerance or make no comparison.
  uint16_t origin = 1;
};
// Fills 18 bytes: the start at 0, the end at 8 and the origin at 16. In the area the window starts
// at 120, which puts the end at 128 and the origin at 136.
void put_window(uint8_t* p, const Window& w) {
  put_at(p, w.notbef);
  put_at(p + 8, w.notaft);
  bytes::store16le(p + 16, w.origin);
}

// One plan entry as the peer will serve it. The condition text and the conditioned list are the
// two ends of one dependency and must be kept in step by hand: E2 says CE(E1), and E1 lists E2.
struct Entry {
  std::string id;
  uint16_t status;
  Window window;
  std::string condition;
  std::vector<std::string> conditioned;
};
// The data below uses type 1 for an ordinary request and 64 for a plan. rec_type is the kind of
// recurrence, 0 for none; the options -RD, -RT, -RW and -RM store 1, 2, 3 and 4 in that field.
struct Root {
  uint32_t seq;
  uint16_t type, status, rec_type;
  At schedule;
  std::vector<Entry> entries;  // one with an empty id for an ordinary request
  At earliest{0, 0, 0, 0xFF, 0};  // a plan's earliest entry window
};

// Plays the server from two maps filled in SetUp. The peer's answers only read them, so an
// accepted update changes nothing that a later case sees, and the cases of a table do not depend
// on their order.
class QlonUpdrqTest : public QlonPeerTest {
 protected:
  void SetUp() override {
    // The time zone and the locale before the peer's thread starts: the
    // environment may not change while another thread reads it.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The result is kept and not acted on at once: the locale has to be set before the peer's
    // thread starts, but the test may be skipped only once the base fixture is set up, since
    // TearDown runs after a skip too.
    const bool localised = co_testloc::use_locale("en_US.UTF-8");
    QlonPeerTest::SetUp();
    if (IsSkipped()) return;
    if (!localised) GTEST_SKIP() << "locale en_US.UTF-8 cannot be built";
    // The command line's clock and the server's are set separately. Both start at the same moment
    // with no offset, so a test that wants them apart has to set both again.
    ASSERT_EQ(kvx_test::set_clock(dir(), kNow), 0);
    server_clock(kNow, 0);
    // Starts two hours after the 10:00 schedule that the requests share, so a case can move either
    // one a little without breaking the order of the two.
    const Window day{{2026, 3, 10, 12, 0}, {2026, 3, 12, 18, 0}};
    const Window open_end{{2026, 3, 10, 22, 0}, kNever};
    const Window none{{0, 0, 0, 0xFF, 0}, kNever};
    // The status decides what may be changed: 33 and 129 accept updates here, while 513 (request
    // 4, entry E3) is refused with 457. Request 8 has 513 as well, but its case stops earlier, at
    // 401.
    put({1, 1, 33, 0, {2026, 3, 10, 10, 0}, {{"", 33, day, "", {}}}});
    put({2, 1, 33, 2, {2026, 3, 10, 10, 0}, {{"", 33, none, "", {}}}});
    put({3, 1, 129, 3, {2026, 3, 10, 10, 0}, {{"", 129, open_end, "", {}}}});
    put({4, 1, 513, 0, {2026, 3, 10, 10, 0}, {{"", 513, day, "", {}}}});
    // The plan for the condition rule. No entry is called E9, though E4 waits for it; E9X is there
    // under a similar name, so a lookup by prefix would wrongly find something. The plan's
    // earliest window, 11 March 08:00, is the latest moment its schedule may move to: 08:00 passes
    // and 08:01 gives 406.
    put({5, 64, 33, 0, {2026, 3, 10, 10, 0},
         {{"E1", 33, {{2026, 3, 11, 8, 0}, {2026, 3, 11, 23, 0}}, "", {"E2"}},
          {"E2", 33, {{2026, 3, 11, 7, 0}, {2026, 3, 11, 20, 0}}, "CE(E1)", {}},
          {"E3", 513, day, "", {}},
          {"E4", 33, day, "CT(E9)", {}},
          {"E5", 33, {{2026, 3, 11, 7, 0}, {2026, 3, 11, 20, 0}}, "$(LANG)=EN AND CE(E1)", {}},
          {"E6", 33, {{2026, 3, 11, 7, 0}, {2026, 3, 11, 20, 0}, 0}, "CE(E1)", {}},
          {"E7", 33, {{2026, 3, 11, 0, 0}, {2026, 3, 11, 20, 0}}, "CE(E8)", {}},
          {"E8", 33, {{2026, 3, 12, 0xFF, 0}, kNever}, "", {}},
          {"E9X", 33, day, "", {}}},
         {2026, 3, 11, 8, 0}});
    put({6, 64, 33, 1, {2026, 3, 10, 10, 0}, {{"E1", 33, day, "", {}}}});
    put({7, 64, 33, 2, {2026, 3, 10, 10, 0}, {{"E1", 33, day, "", {}}}});
    put({8, 1, 513, 1, {2026, 3, 10, 10, 0}, {{"", 513, none, "", {}}}});
    peer_->answer(RB_LIST_ENTRIES, [this](std::span<uint8_t> b) { return list(b); });
    peer_->answer(RB_QUERY_ENTRY, [this](std::span<uint8_t> b) { return query(b); });
    peer_->answer(RB_CHECK_CAT, [](std::span<uint8_t>) { return uint16_t(0); });
    catalog_answer("PROC.ONE", "PROC.ONE", 0x10500000);
  }
  void locale(const char* name) {
    if (!co_testloc::use_locale(name)) GTEST_SKIP() << "locale " << name << " cannot be built";
  }

  // Stores one root record under the number and one record for each entry under number and entry
  // id. An ordinary request also needs an entry, with an empty id, because its window is read from
  // there and not from the root.
  void put(const Root& r) {
    Bytes root(rqrec::kRootLen, 0);
    id_into(root.data(), r.seq);
    bytes::store16le(&root[rqrec::kRootType], r.type);
    bytes::store16le(&root[rqrec::kRootStatus], r.status);
    uint8_t* section = &root[rqrec::kRootSection];
    // Fills the section with values from 0x40 to 0x7C before the known fields go in. A byte the
    // command drops, clears or shifts then differs from the expected area, which zeros would hide.
    for (size_t i = 0; i < sched_sec::kLen; ++i) section[i] = static_cast<uint8_t>(0x40 + i % 61);  // marks
    put_at(section + sched_sec::kSchedule, r.schedule);
    // A window in January 2025 that no entry has. An update of an entry that took its window from
    // the root would show these dates.
    put_window(section + sched_sec::kNotBefore, {{2025, 1, 1, 1, 1}, {2025, 1, 2, 2, 2}, 1});
    bytes::store16le(section + sched_sec::kRecKind, r.rec_type);
    bytes::field_put(reinterpret_cast<char*>(section + sched_sec::kProcTarget), 64, "OLDTGT");
    put_at(&root[3678], r.earliest);
    roots_[r.seq] = root;
    for (const Entry& e : r.entries) {
      Bytes rec(rqrec::kFunctLen, 0);
      id_into(rec.data(), r.seq);
      bytes::field_put(reinterpret_cast<char*>(&rec[rqrec::kSubreq]), 16, e.id);
      bytes::store16le(&rec[rqrec::kFunctStatus], e.status);
      put_window(&rec[rqrec::kFunctWindow], e.window);
      bytes::field_put(reinterpret_cast<char*>(&rec[rqrec::kFunctCondText]), rqrec::kCondTextLen, e.condition);
      bytes::store16le(&rec[rqrec::kFunctConditioned], static_cast<uint16_t>(e.conditioned.size()));
      // The ids follow the count after a gap of 4 bytes, 16 bytes each: the first at +4, the
      // second at +20.
      for (size_t i = 0; i < e.conditioned.size(); ++i)
        bytes::field_put(reinterpret_cast<char*>(&rec[rqrec::kFunctConditioned + 4 + 16 * i]), 16, e.conditioned[i]);
      entries_[{r.seq, e.id}] = rec;
    }
  }
  // The key at the front of root and entry records: owner at 0, server at 16, number at 80. The
  // peer finds the number at the same offset 80 in the requests it receives.
  static void id_into(uint8_t* r, uint32_t seq) {
    bytes::field_put(reinterpret_cast<char*>(r), 16, "BOB");
    bytes::field_put(reinterpret_cast<char*>(r + 16), 64, "srv1");
    bytes::store32le(r + 80, seq);
  }
  // A missing request is no error code here: the count is 0 and the return value is the same
  // RB_NO_MORE as for a hit. The command has to notice the count, as request 99 does with 358.
  uint16_t list(std::span<uint8_t> b) {
    const uint32_t seq = bytes::load32le(b.data() + RB_LS_SELECT + 80);
    auto it = roots_.find(seq);
    const bool found = bytes::load16le(b.data() + RB_LS_TYPE) == rqrec::kRoot && it != roots_.end();
    if (found) std::memcpy(b.data() + RB_LS_ENTRIES, it->second.data(), it->second.size());
    bytes::store16le(b.data() + RB_LS_COUNT, found ? 1 : 0);
    return RB_NO_MORE;
  }
  // Answers two kinds of question. Type 4 asks whether a target exists, and T1 and srv1 do;
  // otherwise the key is a number and an entry id. Whatever is not found gives 0x2002.
  uint16_t query(std::span<uint8_t> b) {
    const uint16_t type = bytes::load16le(b.data() + RB_QE_REC_TYPE);
    const uint8_t* key = b.data() + RB_QE_DATA;
    if (type == 4) {
      const std::string name(bytes::field_get(reinterpret_cast<const char*>(key), 64));
      return name == "T1" || name == "srv1" ? uint16_t(0) : uint16_t(0x2002);
    }
    // The key lies in the same bytes that the record is copied over, so number and id must be read
    // before the copy.
    const std::string id(bytes::field_get(reinterpret_cast<const char*>(key + 88), 16));
    auto it = entries_.find({bytes::load32le(key + 80), id});
    if (type != rqrec::kFunct || it == entries_.end()) return 0x2002;
    std::memcpy(b.data() + RB_QE_DATA, it->second.data(), it->second.size());
    return 0;
  }

  // The update the command sent, or empty.
  Bytes last_update(size_t before) {
    // Compares with the count taken before the run, so a command that sent nothing yields an empty
    // result and not the previous case's update.
    const auto sent = submitted();
    return sent.size() > before ? sent.back() : Bytes();
  }
  // The area an update of request `seq` (plan entry `entry`, or the
  // request's own entry; none for a whole plan) starts from.
  Bytes area_of(uint32_t seq, const char* entry) {
    // Builds what the command should send if no option changed anything. The number, and the entry
    // if one is given, must have been stored with put(), because the maps are read without a
    // check.
    Bytes a(cmdreq::kLen, 0);
    std::memcpy(a.data(), roots_[seq].data(), 88);
    if (entry != nullptr && *entry) bytes::field_put(reinterpret_cast<char*>(&a[88]), 16, entry);
    std::memcpy(&a[cmdreq::kSection], &roots_[seq][rqrec::kRootSection], sched_sec::kLen);
    // The entry's window replaces the one that came with the root's section, so this copy must
    // follow the section's. For a whole plan the root's January 2025 window stays and is expected
    // back unchanged.
    if (entry != nullptr)
      std::memcpy(&a[cmdreq::kNotBefore], &entries_[{seq, entry}][rqrec::kFunctWindow], cmdreq::kWindowLen);
    return a;
  }

  std::map<uint32_t, Bytes> roots_;
  std::map<std::pair<uint32_t, std::string>, Bytes> entries_;
};

// Turns n bytes from offset `at` into text, so that a failed comparison prints readable values.
// The range is not checked and must lie inside b.
std::string hex(const Bytes& b, size_t at, size_t n) {
  std::string out;
  char h[4];
  for (size_t i = 0; i < n; ++i) std::snprintf(h, sizeof h, "%02X", b[at + i]), out += h;
  return out;
}

// One field of the expected area: its offset and bytes.
struct Put {
  size_t at;
  std::vector<uint8_t> bytes;
};
// The same 8 bytes as put_at() writes for a moment with a time. day_of() gives the first four and
// time_of() the last four, which lets a case expect a change of the day or of the time alone.
std::vector<uint8_t> moment(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi) {
  return {static_cast<uint8_t>(y & 0xFF), static_cast<uint8_t>(y >> 8), mo, d, h, mi, 0, 0};
}
std::vector<uint8_t> day_of(uint16_t y, uint8_t mo, uint8_t d) {
  return {static_cast<uint8_t>(y & 0xFF), static_cast<uint8_t>(y >> 8), mo, d};
}
std::vector<uint8_t> time_of(uint8_t h, uint8_t mi) { return {h, mi, 0, 0}; }

TEST_F(QlonUpdrqTest, EachOptionLandsInItsFieldAndNothingElseChanges) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  dc_glob proc;
  co_init_glob(ctx(), &proc);
  ASSERT_EQ(co_dot_to_glob(ctx(), &proc, "PROC.ONE"), 0);
  // The object name takes 76 bytes at area offset 180, and the 64-byte target follows directly at
  // 256. -M and -EM must therefore set both fields.
  std::vector<uint8_t> proc_bytes(reinterpret_cast<uint8_t*>(&proc), reinterpret_cast<uint8_t*>(&proc) + 76);
  dc_glob none;
  co_init_glob(ctx(), &none);
  // -EM is expected to leave an initialised name, taken here from co_init_glob() itself instead of
  // being assumed to be zeros.
  std::vector<uint8_t> none_bytes(reinterpret_cast<uint8_t*>(&none), reinterpret_cast<uint8_t*>(&none) + 76);
  std::vector<uint8_t> t1(64, 0);
  t1[0] = 'T', t1[1] = '1';
  struct Case {
    const char* locale;
    std::vector<std::string> words;
    const char* entry;  // the entry whose window the area starts from; null: a whole plan
    std::vector<Put> changes;
  };
  // Typed seconds are dropped: 11:15:45 is stored as 11:15:00. Day lists become bit masks: -RM
  // 1,31 sets bit 1 of the first byte and bit 7 of the fourth, giving 02 00 00 80. An expiry date
  // without a time ends at 23:59, and -TB alone keeps the window's day, so only offset 124
  // changes.
  const Case cases[] = {
      {"en_US.UTF-8", {"UPDRQ", "1", "-D", "3/10/26", "-T", "11:15:45"}, "",
       {{112, day_of(2026, 3, 10)}, {116, time_of(11, 15)}}},
      {"sv_SE.UTF-8", {"UPDRQ", "1", "-D", "2026-03-10", "-T", "11:15"}, "",
       {{112, day_of(2026, 3, 10)}, {116, time_of(11, 15)}}},
      {"en_US.UTF-8", {"UPDRQ", "1", "-T", "2:05 am"}, "", {{116, time_of(2, 5)}}},
      {"en_US.UTF-8",
       {"UPDRQ", "1", "-DB", "3/10/26", "-TB", "1:05:59 pm", "-DA", "3/13/26", "-TA", "09:10:30", "-Z", "D"},
       "",
       {{120, moment(2026, 3, 10, 13, 5)}, {128, moment(2026, 3, 13, 9, 10)}, {136, {0, 0}}}},
      {"en_US.UTF-8",
       {"UPDRQ", "3", "-RW", "0,1", "-RS", "12", "-RO", "N", "-ED", "3/20/26", "-ET", "18:45:30"},
       "",
       {{156, {0x82}}, {158, {3, 0}}, {328, {12, 0}}, {330, {1, 0}}, {172, moment(2026, 3, 20, 18, 45)}}},
      {"en_US.UTF-8", {"UPDRQ", "3", "-RD", "1,2,3"}, "", {{158, {1, 0}}, {160, {1, 2, 3}}}},
      {"en_US.UTF-8", {"UPDRQ", "3", "-RM", "1,31"}, "", {{158, {4, 0}}, {168, {0x02, 0, 0, 0x80}}}},
      {"en_US.UTF-8", {"UPDRQ", "2", "-RT", "00:02:00"}, "", {{158, {2, 0}}, {163, {0, 2, 0}}}},
      {"en_US.UTF-8", {"UPDRQ", "3", "-ED", "3/20/26"}, "", {{172, moment(2026, 3, 20, 23, 59)}}},
      // A never-ending window closed by a time alone: on its not-before day,
      // or the next one when the time is not later.
      {"en_US.UTF-8", {"UPDRQ", "3", "-TA", "23:00"}, "", {{128, moment(2026, 3, 10, 23, 0)}}},
      {"en_US.UTF-8", {"UPDRQ", "3", "-TA", "02:00"}, "", {{128, moment(2026, 3, 11, 2, 0)}}},
      {"en_US.UTF-8", {"UPDRQ", "3", "-TA", "22:00"}, "", {{128, moment(2026, 3, 11, 22, 0)}}},
      {"en_US.UTF-8", {"UPDRQ", "2", "-ST"}, "", {{172, moment(2026, 3, 9, 12, 34)}}},
      {"en_US.UTF-8", {"UPDRQ", "1", "-EM"}, "", {{180, none_bytes}, {256, std::vector<uint8_t>(64, 0)}}},
      // -EM is a change: with -OU it is no "nothing to update"
      {"en_US.UTF-8", {"UPDRQ", "1", "-OU", "BOB", "-EM"}, "", {{180, none_bytes}, {256, std::vector<uint8_t>(64, 0)}}},
      {"en_US.UTF-8", {"UPDRQ", "1", "-M", "T1:PROC.ONE"}, "", {{180, proc_bytes}, {256, t1}}},
      {"en_US.UTF-8", {"UPDRQ", "5", "-D", "3/11/26", "-T", "08:00"}, nullptr,
       {{112, day_of(2026, 3, 11)}, {116, time_of(8, 0)}}},
      {"en_US.UTF-8", {"UPDRQ", "5", "-H", "E1", "-TB", "19:59"}, "E1", {{124, time_of(19, 59)}}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    SCOPED_TRACE(std::string(c.locale) + " " + line);
    // Set for each case because the date words follow the locale: 3/10/26 and 2026-03-10 must end
    // up as the same four bytes.
    locale(c.locale);
    const size_t before = submitted().size();
    ASSERT_EQ(run_bob(c.words), 0) << shown();
    const Bytes sr = last_update(before);
    ASSERT_FALSE(sr.empty());
    EXPECT_EQ(u16(sr, RB_OFF_LENGTH), 5252);
    EXPECT_EQ(u16(sr, 446), kCmdUpdate);
    EXPECT_EQ(u16(sr, 5248), V_LAST_VECTOR);
    Bytes want = area_of(std::stoul(c.words[1]), c.entry);
    // Laid over the untouched area, so the comparison below covers both the changed fields and
    // everything that had to stay.
    for (const Put& p : c.changes) std::copy(p.bytes.begin(), p.bytes.end(), want.begin() + p.at);
    // Compares four bytes at a time, so that a failure names the offset of the field. The min()
    // shortens the last group if the length is no multiple of 4 and keeps the read inside the
    // area.
    for (size_t at = 0; at < cmdreq::kLen; at += 4)
      EXPECT_EQ(hex(sr, kArea + at, std::min<size_t>(4, cmdreq::kLen - at)), hex(want, at, std::min<size_t>(4, cmdreq::kLen - at)))
          << "area offset " << at;
  }
}

// A command line and its server in different zones around midnight: the
// day a missing date stands for, and the expiry that -ST sets, are the
// server's, as its clock answers them, not the command line's (UTC here).
TEST_F(QlonUpdrqTest, NowIsTheServersDateAndTimeWhereItsZoneIsAnotherDay) {
  struct Case {
    // Both moments fall on another day at the server: 23:50 UTC plus one hour is 00:50 on the
    // 10th, and 00:20 UTC less 5 h 30 min is 18:50 on the 9th. Taking the local date would fail in
    // either direction.
    int64_t utc;
    int32_t offset;  // the server's, east of UTC
    std::vector<uint8_t> expiry;
  } const cases[] = {
      {1773100200, 3600, moment(2026, 3, 10, 0, 50)},        // 2026-03-09 23:50 UTC
      {1773102000, -(5 * 3600 + 1800), moment(2026, 3, 9, 18, 50)},  // 2026-03-10 00:20 UTC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ASSERT_EQ(kvx_test::set_clock(dir(), c.utc), 0);
    server_clock(c.utc, c.offset);
    const size_t before = submitted().size();
    ASSERT_EQ(run_bob({"UPDRQ", "2", "-ST"}), 0) << shown();
    const Bytes sr = last_update(before);
    ASSERT_FALSE(sr.empty());
    EXPECT_EQ(hex(sr, kArea + 172, 8), hex(c.expiry, 0, 8));

    // The command above has ended, and the date conversion needs the server's clock, so it gets a
    // session of its own, closed again before the next pass.
    ASSERT_EQ(open_session("BOB"), 0);
    mrx_date today{};
    // A null word stands for a date that was not typed; the result must be the server's current
    // day.
    EXPECT_EQ(conv2int_date(cl_task(), nullptr, &today), 0) << shown();
    EXPECT_EQ(hex(Bytes{static_cast<uint8_t>(today.year & 0xFF), static_cast<uint8_t>(today.year >> 8),
                        today.month, today.day},
                  0, 4),
              hex(c.expiry, 0, 4));
    mrx_disc_svr(cl_task());
  }
}

// The refusals in the order the command tests them: each case fails only
// the row it names, and nothing is sent.
TEST_F(QlonUpdrqTest, RefusalsComeInTheirOrderAndSendNothing) {
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
    const char* name;
  };
  // The limits are tested at equality or one minute past it. With request 1, a start at 09:59 is
  // before the 10:00 schedule (450), and an end at 12:00 equals the window's start (402). Two rows
  // look for the rejected word itself in the output, not for a message number.
  const Case cases[] = {
      {{"UPDRQ", "*", "-D", "3/11/26"}, 347, "KVXCLA95E"},
      {{"UPDRQ", "99", "-D", "3/11/26"}, 358, "KVXCLB08E"},
      {{"UPDRQ", "1", "-H", "E1", "-TB", "09:00"}, 359, "KVXCLB11E"},
      {{"UPDRQ", "1", "-OU", "BOB"}, 399, "KVXCLB72W"},
      {{"UPDRQ", "5", "-DB", "3/12/26"}, 404, "KVXCLB78E"},
      {{"UPDRQ", "5", "-Z", "O"}, 404, "KVXCLB78E"},
      {{"UPDRQ", "5", "-H", "E1", "-D", "3/12/26"}, 459, "KVXCLC49E"},
      {{"UPDRQ", "5", "-H", "E1", "-EM"}, 459, "KVXCLC49E"},
      {{"UPDRQ", "1", "-M", "T1:PROC.ONE", "-EM"}, 515, "KVXCLD43E"},
      {{"UPDRQ", "1", "-RD", "1,0,0"}, 400, "KVXCLB73E"},
      {{"UPDRQ", "1", "-ST"}, 400, "KVXCLB73E"},
      {{"UPDRQ", "4", "-D", "3/12/26"}, 457, "KVXCLC47E"},
      {{"UPDRQ", "5", "-H", "E3", "-TB", "09:00"}, 457, "KVXCLC47E"},
      {{"UPDRQ", "2", "-ST", "-RS", "8"}, 405, "KVXCLB79E"},
      {{"UPDRQ", "2", "-ST", "-TB", "01:00"}, 405, "KVXCLB79E"},
      {{"UPDRQ", "2", "-ST", "-T", "01:00"}, 405, "KVXCLB79E"},
      {{"UPDRQ", "6", "-RT", "00:10"}, 460, "KVXCLC50E"},
      {{"UPDRQ", "3", "-RT", "00:10"}, 503, "KVXCLD27E"},
      {{"UPDRQ", "6", "-H", "E1", "-DA", "3/12/26"}, 461, "KVXCLC51E"},
      {{"UPDRQ", "7", "-RD", "1,0,0"}, 462, "KVXCLC52E"},
      {{"UPDRQ", "2", "-RD", "1,0,0"}, 504, "KVXCLD28E"},
      {{"UPDRQ", "7", "-H", "E1", "-TB", "09:00"}, 463, "KVXCLC53E"},
      {{"UPDRQ", "3", "-DB", "3/12/26"}, 318, "KVXCL936E"},
      {{"UPDRQ", "2", "-TB", "01:00", "-RT", "00:10"}, 319, "KVXCL937E"},
      {{"UPDRQ", "2", "-TB", "01:00"}, 412, "KVXCLB88E"},
      {{"UPDRQ", "8", "-RW", "1,2"}, 401, "KVXCLB74E"},
      {{"UPDRQ", "3", "-RW", "1", "-RM", "3"}, 300, "KVXCL909E"},
      {{"UPDRQ", "3", "-ET", "10:00"}, 307, "KVXCL920E"},
      {{"UPDRQ", "3", "-ED", "3/9/26"}, 403, "KVXCLB76E"},
      {{"UPDRQ", "5", "-D", "3/11/26", "-T", "08:01"}, 406, "KVXCLB80E"},
      {{"UPDRQ", "1", "-M", "NOSUCH:PROC.ONE"}, 410, "NOSUCH"},
      {{"UPDRQ", "1", "-T", "25:00"}, 29, "25:00"},
      {{"UPDRQ", "1", "-DB", "3/10/26", "-TB", "09:59"}, 450, "KVXCLC33E"},
      {{"UPDRQ", "1", "-TA", "12:00", "-DA", "3/10/26"}, 402, "KVXCLB75E"},
      {{"UPDRQ", "5", "-H", "E2", "-TA", "08:00"}, 480, "KVXCLC78E"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    // The shown text grows from case to case. Searching only what was added keeps an earlier
    // case's message from satisfying this one.
    const size_t before = submitted().size(), shown_before = shown().size();
    EXPECT_EQ(run_bob(c.words), c.rc) << shown().substr(shown_before);
    EXPECT_NE(shown().substr(shown_before).find(c.name), std::string::npos) << shown().substr(shown_before);
    EXPECT_EQ(submitted().size(), before) << "nothing sent";
  }
}

// The same 399 also comes with -OU alone. Here the empty list of exchanges proves that the check
// is made on the words, before any connection.
TEST_F(QlonUpdrqTest, TheRequestNumberAloneIsRefusedBeforeTheServerIsAsked) {
  EXPECT_EQ(run_bob({"UPDRQ", "1"}), 399);
  EXPECT_NE(shown().find("KVXCLB72W"), std::string::npos) << shown();
  EXPECT_TRUE(peer_->exchanges().empty()) << "no session opened";
}

// ---- the schedule checks on the area itself ----------------------------------------

class QlonSchedChkTest : public QlonUpdrqTest {
 protected:
  // Sets only the schedule and the window and leaves the rest zero. The checks are called directly
  // on it, without a request or a session.
  Bytes area(const At& schedule, const At& notbef, const At& notaft, uint16_t origin) {
    Bytes a(cmdreq::kLen, 0);
    put_at(&a[cmdreq::kSchedule], schedule);
    put_window(&a[cmdreq::kNotBefore], {notbef, notaft, origin});
    return a;
  }
};

TEST_F(QlonSchedChkTest, TheWindowStartAgainstTheScheduleBySideThatChanged) {
  const At ten{2026, 3, 10, 10, 0};
  struct Case {
    At notbef;
    uint16_t origin;
    bool schedule_changed, notbef_changed;
    uint16_t rc;
  };
  // 09:59 against a 10:00 schedule gives a different code for each side that changed: 449 for the
  // schedule, 450 for the window, 448 for both. If neither changed it passes. With origin 0 a
  // start exactly 24 hours early, 9 March 10:00, is still accepted, and 09:00 is refused with 406.
  const Case cases[] = {
      {{2026, 3, 10, 9, 59}, 1, true, false, 449},
      {{2026, 3, 10, 9, 59}, 1, false, true, 450},
      {{2026, 3, 10, 9, 59}, 1, true, true, 448},
      {{2026, 3, 9, 23, 0}, 1, true, true, 448},
      {{2026, 3, 10, 10, 0}, 1, true, true, 0},
      {{2026, 3, 10, 9, 59}, 1, false, false, 0},
      {{0, 0, 0, 9, 0}, 1, true, true, 0},
      // at the destination: one day of tolerance
      {{2026, 3, 9, 11, 0}, 0, true, true, 0},
      {{2026, 3, 9, 10, 0}, 0, true, true, 0},
      {{2026, 3, 9, 9, 0}, 0, true, true, 406},
      {{2026, 3, 8, 12, 0}, 0, false, true, 406},
      {{2026, 3, 10, 9, 0}, 0, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.notbef.month) + "/" + std::to_string(c.notbef.day) + " " +
                 std::to_string(c.notbef.hour) + ":" + std::to_string(c.notbef.minute) + " origin " +
                 std::to_string(c.origin));
    const Bytes a = area(ten, c.notbef, kNever, c.origin);
    EXPECT_EQ(val_sched_dbef(cl_task(), a.data(), c.schedule_changed, c.notbef_changed), c.rc);
  }
}

TEST_F(QlonSchedChkTest, TheWindowEndAgainstItsStart) {
  const At nb{2026, 3, 10, 10, 0};
  struct Case {
    At notaft;
    uint16_t rec_type;
    bool ta;
    uint16_t rc;
  };
  // An end equal to the start is refused and one minute later passes. The flag matters only for an
  // end that never comes: it gives 458 when set without a recurrence, and passes with recurrence 3
  // or with the flag off. An end without a day is not compared.
  const Case cases[] = {
      {{2026, 3, 10, 10, 0}, 0, true, 402},  {{2026, 3, 10, 9, 0}, 0, true, 402},
      {{2026, 3, 9, 23, 0}, 0, false, 402},  {{2026, 3, 10, 10, 1}, 0, true, 0},
      {{2026, 3, 11, 1, 0}, 0, true, 0},     {kNever, 0, true, 458},
      {kNever, 3, true, 0},                  {kNever, 0, false, 0},
      {{0, 0, 0, 9, 0}, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.notaft.year) + "/" + std::to_string(c.notaft.month) + "/" +
                 std::to_string(c.notaft.day) + " " + std::to_string(c.notaft.hour));
    const Bytes a = area({2026, 3, 9, 0, 0}, nb, c.notaft, 1);
    EXPECT_EQ(val_dbef_daft(cl_task(), a.data(), c.rec_type, c.ta), c.rc);
  }
}

// The condition rule in both directions on plan 5: E2 depends on E1 (E1
// opens on 11 March 08:00, E2 closes on 11 March 20:00).
TEST_F(QlonSchedChkTest, AConditionedEntryMustCloseAfterItsConditioningEntryOpens) {
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
  };
  // -TA or -TB alone keeps the entry's day, 11 March. A change to E2 is checked through its
  // condition text, a change to E1 through its list of conditioned entries, so both directions
  // need their own rows.
  const Case cases[] = {
      {{"UPDRQ", "5", "-H", "E2", "-TA", "08:00"}, 480},  // closes when E1 opens
      {{"UPDRQ", "5", "-H", "E2", "-TA", "08:01"}, 0},
      {{"UPDRQ", "5", "-H", "E1", "-TB", "20:00"}, 480},  // E1 would open when E2 closes
      {{"UPDRQ", "5", "-H", "E1", "-TB", "19:59"}, 0},
      {{"UPDRQ", "5", "-H", "E6", "-TA", "08:00"}, 0},    // destination time: no comparison
      {{"UPDRQ", "5", "-H", "E7", "-TA", "00:01"}, 0},    // E8 opens at no set hour: not compared
      {{"UPDRQ", "5", "-H", "E4", "-TA", "19:00"}, 358},  // the entry its condition names is missing
      {{"UPDRQ", "5", "-H", "E5", "-TA", "08:00"}, 480},  // the parameter term is passed over
      {{"UPDRQ", "5", "-H", "E5", "-TA", "09:00"}, 0},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    const size_t before = submitted().size();
    EXPECT_EQ(run_bob(c.words), c.rc) << shown();
    // An accepted command sends exactly one update, a refused one none.
    EXPECT_EQ(submitted().size(), before + (c.rc == 0 ? 1 : 0));
  }
}

TEST_F(QlonSchedChkTest, AnEntryWithoutConditionsReadsNoOtherEntry) {
  // The count is taken first because only the queries of this one command matter: a single one,
  // for E9X itself, shows that the condition check reads nothing when there is nothing to compare.
  const size_t before = of_code(RB_QUERY_ENTRY).size();
  ASSERT_EQ(run_bob({"UPDRQ", "5", "-H", "E9X", "-TB", "13:00"}), 0) << shown();
  const auto queries = of_code(RB_QUERY_ENTRY);
  ASSERT_EQ(queries.size(), before + 1) << "only the entry itself";
  EXPECT_EQ(rb_blocks::text(queries.back().sent, RB_QE_DATA + 88, 16), "E9X");
}

}  // namespace
