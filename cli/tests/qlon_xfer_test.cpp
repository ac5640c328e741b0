// The transfer, plan execution and connection-window commands against a
// server played by the scripted block peer over the remote road: the 'SR'
// blocks they send, byte for byte where it matters; the focal point asked
// with its own list block; the refusals with their messages and usage;
// the queued warning after the request id; and the windows' ends in local
// calendar time.
#include <algorithm>
#include <optional>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "cli/tests/qlon_peer_env.h"
#include "mora/co/compress.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_lists.h"
#include "platform/winini.h"

namespace {

using namespace qlon_test;
using rb_blocks::u16;
using rb_blocks::u32;

// Offset of the catalog image inside an 'SR' block. The tests address the image's fields relative
// to it: eight local names of 256 bytes start at +364, so the last ends at 364 + 8 * 256 = 2412,
// where the image's compression description begins.
constexpr size_t kImage = 2012;
// The server type travels in the third byte of the authority word.
constexpr uint32_t kTypeTwo = 0x40000, kTypeFour = 0x100000, kTypeFive = 0x110000, kDestructive = 0x02;

// A window opened on a day of 2026 at `start` for `minutes`: the end the
// open request carries.
struct WindowCase {
  // The start and duration are strings because they go to the command as typed words. The end has
  // the form that when() returns.
  uint8_t month, day;
  std::string start, minutes, end;
};

// Fixture for the commands that submit 'SR' blocks. The answers set here stay in force until a
// test replaces them, so a test that changes the session, the focal points, the clock or the 'SR'
// answer changes them for its later commands too.
class QlonXferTest : public QlonPeerTest {
 protected:
  void SetUp() override {
    // The time zone is set before the peer's thread starts and cleared after
    // it ended: the environment may not change while another thread reads it.
    ::setenv("TZ", "CET-1CEST,M3.5.0/2,M10.5.0/3", 1);
    ::tzset();
    QlonPeerTest::SetUp();
    // A skip raised in the base SetUp ends that function alone, so it has to be asked for here
    // before the peer is used.
    if (IsSkipped()) return;
    // The third value holds the target's type bits: 0x10 marks the mobile clients, and 0x80 with
    // it makes RMOB a mobile client of a remote server, which the window commands refuse with 587.
    // RECUR differs from MOB by its seventh value and is refused without -R.
    target({"T2", "T2", 0x02, 0, 1, "srv1"});
    target({"MOB", "MOB", 0x10, 0, 1, "srv1", 0, "555-0100"});
    target({"RMOB", "RMOB", 0x90, 0, 1, "srv1"});
    target({"RECUR", "RECUR", 0x10, 0, 1, "srv1", 0x01});
    target({"SPECIAL", "SPECIAL", 0x82, 0x01, 1, "srv1"});
    group("GRP1");
    // The short name CF.ONE is answered with the full name CF.ONE.REF.V1, so a test can tell the
    // name typed from the name the catalog gave. PL.ZIP carries an extra 1, which makes it the
    // plan refused as stored compressed.
    catalog_answer("CF.ONE", "CF.ONE.REF.V1", 0x10300000);
    catalog_answer("CF.TWO.REF.1", "CF.TWO.REF.1", 0x10300000);
    catalog_answer("PL.NIGHT", "PL.NIGHT", 0x00801050);
    catalog_answer("PL.ZIP", "PL.ZIP", 0x00801050, 1);
    answer_session(kTypeFour | kDestructive, 1);
    focal({"T1"});
    date(2026, 12, 17, 12, 0);
    // A written record goes back into the peer's target table, so a later read, by a command or by
    // target_of(), sees the new telephone number. The record starts 42 bytes into the block; its
    // name is at 0 and its number at 704. Other fields of the stored target stay as they were.
    peer_->answer(RB_ADD_ENTRY, [this](std::span<uint8_t> b) {
      const std::string name(bytes::field_get(reinterpret_cast<const char*>(b.data() + 42), 64));
      PeerTarget t = target_of(name);
      t.phone = std::string(bytes::field_get(reinterpret_cast<const char*>(b.data() + 42 + 704), 257));
      target(t);
      return uint16_t(0);
    });
  }
  void TearDown() override {
    QlonPeerTest::TearDown();
    ::unsetenv("TZ");
    ::tzset();
  }
  // The server's focal points, as its target list of mode 8 answers.
  void focal(std::vector<std::string> names) {
    // The names are captured by value because the peer calls this long after focal() has returned.
    peer_->answer(kLE, [names](std::span<uint8_t> b) {
      // The count field serves both ways: the number asked for is read here, before the number
      // returned overwrites it below. With two names and two asked, both come back, and the
      // command can see that the focal point is not unique.
      const uint16_t wanted = bytes::load16le(b.data() + RB_LE_COUNT);
      const size_t n = std::min<size_t>(wanted, names.size());
      for (size_t i = 0; i < n; ++i)
        bytes::field_put(reinterpret_cast<char*>(b.data() + RB_LE_RECORDS + 64 * i), 64, names[i]);
      bytes::store16le(b.data() + RB_LE_COUNT, static_cast<uint16_t>(n));
      return uint16_t(RB_NO_MORE);
    });
  }
  // The server's date and time, at `offset` seconds east of UTC; without
  // one, in the command line's own zone.
  void date(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
            std::optional<int32_t> offset = std::nullopt) {
    // The same calendar fields are read twice, once as UTC and once as local time, and the
    // difference is the zone's offset. For 2026-12-17 12:00 in CET, as_utc is 12:00 UTC, utc is
    // 11:00 UTC and the offset is 3600; on a summer day it would be 7200.
    std::tm at{};
    at.tm_year = year - 1900, at.tm_mon = month - 1, at.tm_mday = day, at.tm_hour = hour, at.tm_min = minute;
    const int64_t as_utc = timegm(&at);
    // timegm has set this field to 0, which would make mktime take a summer date for standard
    // time. A negative value lets the zone's rules decide.
    at.tm_isdst = -1;
    const int64_t utc = offset ? as_utc - *offset : std::mktime(&at);
    server_clock(utc, static_cast<int32_t>(as_utc - utc));
  }
  // Runs CONNECT once for each case and checks the end carried by the open request. A failed
  // ASSERT leaves this helper alone, so the remaining cases are skipped but the calling test goes
  // on.
  void expect_window_ends(const std::vector<WindowCase>& cases, std::optional<int32_t> offset = std::nullopt) {
    for (const WindowCase& c : cases) {
      SCOPED_TRACE(c.end);
      // The clock stands at 00:05 of the day, ahead of the start times used, so that a start falls
      // on that same day. Without an offset, the zone's offset is the one valid at 00:05, before a
      // change later that day.
      date(2026, c.month, c.day, 0, 5, offset);
      const size_t before = submitted().size();
      ASSERT_EQ(run_bob({"CONNECT", "MOB", "-S", c.start, "-D", c.minutes}), 0) << shown();
      // CONNECT submits two requests, the open one first, so the open request stands at index
      // before and the close request behind it.
      ASSERT_EQ(submitted().size(), before + 2);
      EXPECT_EQ(when(submitted()[before], 216), c.end);
    }
  }
  std::string text(const Bytes& b, size_t at, size_t width = 256) { return rb_blocks::text(b, at, width); }
  // Date and time fields of a block: "YYYY-MM-DD hh:mm:ss".
  std::string when(const Bytes& b, size_t at) {
    // Large enough for any block content: five digits of year, five bytes of up to three digits
    // and five separators make 25 characters and the terminator.
    char out[32];
    std::snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u:%02u", u16(b, at), b[at + 2], b[at + 3], b[at + 4],
                  b[at + 5], b[at + 6]);
    return out;
  }
};

TEST_F(QlonXferTest, EachTransferSendsItsFlagsNamesCompressionAndCatalogImage) {
  // Relative file names on this machine are expected completed with the current directory, so the
  // table builds its paths from it.
  const std::string here = fs::current_path().string();
  struct Case {
    std::vector<std::string> words;
    uint32_t flags;
    std::string workstation;  // 1822
    std::vector<std::string> dests;
    uint16_t kind1, action, send_action, recv_action;
    uint8_t comp_kind;
    std::string comp_name;
    std::string file;         // 1210
    std::string local0;       // the image's first local name
    uint16_t code_page;
    uint8_t compress_flag;
    std::string image_name;   // the image's global name
  };
  // The rows pair catalogued files (SEND, RTRV) with plain ones (SENDF, RTRVF). A send has this
  // workstation at 1822 and the targets as destinations; a retrieve turns them round, with the
  // target at 1822 and ws1 as the one destination. With -W $ the server srv1 takes the
  // workstation's place.
  const std::vector<Case> cases = {
      {{"SEND", "CF.ONE", "T1", "T2", "-S", "P", "-R", "U"}, 1, "ws1", {"T1", "T2"}, 1, 2, 1, 2, 0, "", "", "", 0,
       0, "CF.ONE.REF.V1"},
      {{"SEND", "CF.ONE", "T1", "-O", "-W", "$"}, 1, "srv1", {"T1"}, 1, 3, 0, 0, 0, "", "", "", 0, 0,
       "CF.ONE.REF.V1"},
      {{"SENDF", "f.txt", "T1", "-TX", "-Y0", "/opt/f.txt", "-Y3", "/d3/f"}, 0x40, "ws1", {"T1"}, 4, 2, 0, 0,
       DC_COMP_NAMED, "QLONLZW", here + "/f.txt", "/opt/f.txt", 0xFFFF, 0, ""},
      {{"SENDF", "/a/b.bin", "T2", "-S", "U"}, 0x40, "ws1", {"T2"}, 4, 2, 2, 0, DC_COMP_NAMED, "QLONLZW", "/a/b.bin",
       "/a/b.bin", 0, 1, ""},
      {{"RTRV", "CF.TWO.REF.1", "T2"}, 2, "T2", {"ws1"}, 1, 2, 0, 0, 0, "", "", "", 0, 0, "CF.TWO.REF.1"},
      {{"RTRV", "CF.TWO.REF.1", "SPECIAL"}, 2, "SPECIAL", {"ws1"}, 1, 2, 0, 0, 0, "", "", "", 0, 0, ""},
      {{"RTRVF", "/var/log/x.log", "T2", "-Y", "back.log", "-TX"}, 0x80, "T2", {"ws1"}, 4, 2, 0, 0, DC_COMP_NAMED,
       "QLONLZW", "/var/log/x.log", here + "/back.log", 0xFFFF, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    const size_t before = submitted().size();
    ASSERT_EQ(run_bob(c.words), 0) << shown();
    ASSERT_EQ(submitted().size(), before + 1);
    const Bytes b = last_sr();
    EXPECT_EQ(u16(b, 446), 10);
    EXPECT_EQ(u32(b, 448), c.flags);
    EXPECT_EQ(u16(b, 442), 1);
    EXPECT_EQ(u32(b, 660), 0xFFFFFFFFu);
    EXPECT_EQ(text(b, 1822, 64), c.workstation);
    EXPECT_EQ(destinations(b), c.dests);
    EXPECT_EQ(u16(b, 1542), c.kind1);
    // For SEND the full name from the catalog answer is expected, not the CF.ONE that was typed;
    // RTRV is given a name that is already full. A plain file has kind 4 and no name here.
    EXPECT_EQ(dotted(b, 1466), c.kind1 == 1 ? c.words[0] == "SEND" ? "CF.ONE.REF.V1" : c.words[1] : "");
    // A kind word stands 76 bytes behind the start of its name: 1466 and 1542, 1554 and 1630. The
    // two slots that a transfer does not fill have kind 4.
    for (size_t kind : {1630, 1708}) EXPECT_EQ(u16(b, kind), 4);
    EXPECT_EQ(u16(b, 1952), 1);
    // The action is 2 for an ordinary transfer and 3 when -O makes it destructive.
    EXPECT_EQ(u16(b, 1954), c.action);
    // The letters given with -S and -R arrive as numbers: P is 1, U is 2, and 0 stands where the
    // option was not given.
    EXPECT_EQ(u16(b, 1956), c.send_action);
    EXPECT_EQ(u16(b, 1958), c.recv_action);
    EXPECT_EQ(b[1960], c.comp_kind);
    EXPECT_EQ(text(b, 1964, 13), c.comp_name);
    EXPECT_EQ(b[kImage + 2412], c.comp_kind) << "the image carries the same description";
    EXPECT_EQ(text(b, 1210), c.file);
    // The length word counts the characters of the name without the padding of its field.
    EXPECT_EQ(u16(b, 1206), c.file.size());
    // The first local name is the one on the receiving side: what -Y0 gives for a send, or the
    // completed -Y name for a retrieve. If neither is given, the sender's name is used.
    EXPECT_EQ(text(b, kImage + 364), c.local0);
    EXPECT_EQ(u16(b, kImage + 352), c.code_page);
    EXPECT_EQ(b[kImage + 91], c.compress_flag);
    // A retrieve from SPECIAL leaves the image without a global name, although the same command to
    // T2 fills it in.
    EXPECT_EQ(dotted(b, kImage), c.image_name);
    // The block grows by 64 bytes for each destination: 5324 with one, 5388 with the two of the
    // first case.
    EXPECT_EQ(u16(b, 2), 5260 + 64 * c.dests.size());
  }
  // The names of the other file systems stand where -Y1..-Y7 put them.
  ASSERT_EQ(run_bob({"SENDF", "f.txt", "T1", "-Y7", "/seven"}), 0) << shown();
  // The name of -Y0 is at +364 and that of -Y1 at +620, so -Y7 is six names of 256 bytes further
  // on.
  EXPECT_EQ(text(last_sr(), kImage + 620 + 256 * 6), "/seven");
  EXPECT_EQ(text(last_sr(), kImage + 364), "f.txt") << "without -Y0 the name as typed";
}

TEST_F(QlonXferTest, WithoutDestinationsTheOneFocalPointIsTheDestinationOrTheSource) {
  ASSERT_EQ(run_bob({"SEND", "CF.ONE"}), 0) << shown();
  // One list block in all shows that the command asks for the focal point once and does not come
  // back for more.
  const auto lists = of_code(kLE);
  ASSERT_EQ(lists.size(), 1u);
  const Bytes& le = lists[0].sent;
  EXPECT_EQ(le.size(), 4481u);
  EXPECT_EQ(u16(le, 2), 4481);
  EXPECT_EQ(u16(le, 20), 1) << "list mode";
  EXPECT_EQ(le[94], 8) << "the focal-point mode bit";
  EXPECT_EQ(u16(le, 4282), 2) << "two asked, to see whether there are more";
  EXPECT_EQ(u16(le, 4284), 4);
  EXPECT_EQ(u16(le, 4286), 64);
  Bytes b = last_sr();
  EXPECT_EQ(destinations(b), std::vector<std::string>{"T1"});
  // 5260 bytes and one destination of 64, as if T1 had been typed.
  EXPECT_EQ(u16(b, 2), 5324);
  EXPECT_EQ(u16(b, 5320), 0xFFFF);

  ASSERT_EQ(run_bob({"RTRV", "CF.TWO.REF.1"}), 0) << shown();
  b = last_sr();
  EXPECT_EQ(text(b, 1822, 64), "T1") << "the focal point is the source";
  EXPECT_EQ(destinations(b), std::vector<std::string>{"ws1"});
}

TEST_F(QlonXferTest, TransferRefusalsComeWithTheirMessageAndNothingIsSubmitted) {
  // The list file exists and holds a valid target, so the refusal comes from giving it together
  // with a destination and not from the file itself.
  const fs::path dl = dir() / "dests";
  msg_test::write_file(dl, "T1;\n");
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
    std::string text;  // part of what is shown; empty: nothing at all
    bool usage;
    // Rows that leave out the last two values run against a server of type 4 with the destructive
    // right and T1 as its focal point.
    uint32_t auth = kTypeFour | kDestructive;
    std::vector<std::string> focal{"T1"};
  };
  const std::vector<Case> cases = {
      {{"SENDF", "f", "T1", "-C", "850"}, 79, "only be given together with -T", true},
      {{"SEND", "CF.ONE", "T1", "-DL", dl.string()}, 548, "together with -DL", false},
      {{"SEND", "CF.ONE"}, 586, "no focal point", false, kTypeFour, {}},
      {{"RTRV", "CF.TWO.REF.1"}, 575, "more than one focal point", false, kTypeFour, {"T1", "T2"}},
      {{"SEND", "CF.ONE", "T1", "-O"}, 291, "type 4 or 5", true, kTypeTwo | kDestructive},
      {{"SENDF", "f", "T1", "-O"}, 292, "not authorized to make destructive sends", false, kTypeFour},
      {{"SEND", "CF.ONE", "T1", "-O"}, 292, "not authorized to make destructive sends", false, kTypeFive},
      {{"RTRV", "CF.TWO.REF.1", "T1", "-W", "OTHER"}, 42, "OTHER is neither this server", false},
      {{"SEND", "CF.ONE", "T1", "-W", "*"}, 157, "cannot be given to this command", true},
      {{"SENDF", "f", "T1", "-S", "X"}, 103, "compression action is not valid", true},
      {{"SENDF", "f", "T1", "-TX", "-C", "NOSUCHPAGE"}, 74, "NOSUCHPAGE has no CCSID", true},
      {{"RTRV", "A.B.C.D.E.F.G.H.I.J.K", "T1"}, 22, "more than 10 tokens", false},
      {{"RTRV", "CF.ONE.REF", "T1"}, 168, "no level token", false},
      {{"RTRV", "CF.UPD.5.5", "T1"}, 178, "The update level of CF.UPD.5.5 is not above its base level", false},
      {{"RTRVF", "/x", "GRP1"}, 127, "a retrieve request one single target", false},
      {{"RTRVF", "/x", "T1", "T2"}, 60, "Too many parameters", true},
      {{"RTRVF", "/x", "NOTARGET"}, 138, "not a target", false},
      {{"RTRV", "CF.NONE.REF.1", "T1"}, 114, "No catalogued file matches", false},
      {{"SEND", "CF.ONE", "-L", "APPLICATION-ID-17"}, 382, "longer than 16", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " -> " + std::to_string(c.rc));
    // Session and focal points are set again for each case, since the case before may have changed
    // them.
    answer_session(c.auth, 1);
    focal(c.focal);
    // The flag lives in the command line's task and outlasts a command, so it is cleared to show
    // what this one asked for.
    tws_of(cl_task())->show_help = 0;
    const size_t srs = submitted().size();
    // Starts and stops are compared as increases. A command refused before it opens a session adds
    // nothing to either and passes as well.
    const size_t starts = of_code(RB_START_API).size(), stops = of_code(RB_STOP_API).size();
    const std::string before = shown();
    EXPECT_EQ(run_bob(c.words), c.rc);
    const std::string out = shown().substr(before.size());
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_EQ(submitted().size(), srs);
    EXPECT_EQ(tws_of(cl_task())->show_help != 0, c.usage) << out;
    EXPECT_EQ(of_code(RB_STOP_API).size() - stops, of_code(RB_START_API).size() - starts)
        << "a session the command opened is ended";
  }
  // With the right, a server of type 5 makes the send destructive.
  answer_session(kTypeFive | kDestructive, 1);
  focal({"T1"});
  ASSERT_EQ(run_bob({"SEND", "CF.ONE", "T1", "-O"}), 0) << shown();
  EXPECT_EQ(u16(last_sr(), 1954), 3);
  // 291 is the server's type, whatever the user's rights; -W on a base
  // system is refused before any session.
  answer_session(kTypeTwo, 1);
  // This user lacks the destructive right as well, yet the answer is 291 and not 292: the server's
  // type is checked before the right.
  EXPECT_EQ(run_bob({"SEND", "CF.ONE", "T1", "-O"}), 291);
  // Set directly in the task, because no session is to be opened that could bring the type.
  tws_of(cl_task())->server_type = 1;
  const size_t starts = of_code(RB_START_API).size();
  EXPECT_EQ(run_bob({"SEND", "CF.ONE", "T1", "-W", "ws1"}), 8);
  EXPECT_EQ(of_code(RB_START_API).size(), starts);
  // A source that is no target ends with 486 and nothing of its own.
  answer_session(kTypeFour, 1);
  // GONE is named as focal point but is not in the target table, so RTRVF, given no source, takes
  // it up and then fails to find it.
  focal({"GONE"});
  const size_t at = shown().size();
  EXPECT_EQ(run_bob({"RTRVF", "/x"}), 486);
  EXPECT_EQ(shown().substr(at), "");
}

// What a command shows when the server queued its request without a
// running request handler: a transfer and a plan execution their request's
// id, then the warning once; CONNECT, which shows no id, the warning once
// for its two requests.
TEST_F(QlonXferTest, AQueuedRequestShowsItsIdThenTheWarning) {
  const std::string warning = "KVXCLB05W: The request was queued, but the request handler is not running.\n";
  // Builds the text for an accepted request from its number. The second case expects the number
  // after the first one's, so the order of the cases matters.
  const auto id = [](int number) {
    return "The request was accepted by the server.\nRequest correlator: srv1\nRequest origin: BOB\n"
           "Request number: " +
           std::to_string(number) + "\nRequest sequence: 0\n";
  };
  struct Case {
    std::vector<std::string> words;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"SENDF", "f.txt", "T1"}, id(41) + warning},
      {{"EXECPLN", "PL.NIGHT", "-W", "T1"}, id(42) + warning},
      {{"CONNECT", "MOB"}, warning},
  };
  // The answer holds for each request that follows, including both of CONNECT, and still the
  // warning may appear once.
  sr_answer(0x4500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    const size_t at = shown().size();
    EXPECT_EQ(run_bob(c.words), 333);
    EXPECT_EQ(shown().substr(at), c.shown);
  }
}

TEST_F(QlonXferTest, PlanExecutionSendsTypeSixtyFourWithItsDisposition) {
  struct Case {
    std::vector<std::string> words;
    uint16_t action, disposition;
    uint32_t held;
    uint16_t priority;
    bool correlator;
  };
  const std::vector<Case> cases = {
      {{"EXECPLN", "PL.NIGHT", "-W", "T1"}, 0, 1, 1, 0, true},
      {{"EXECPLN", "PL.NIGHT", "-W", "T1", "-Y", "-Q", "-H"}, 0, 3, 2, 1, true},
      {{"EXECPLN", "PL.NIGHT", "-V"}, 2, 1, 1, 0, false},
  };
  // The part of the block from 1952 on depends on the request type: a plan execution has its own
  // fields there, where a transfer has its actions and compression.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const size_t at = shown().size();
    ASSERT_EQ(run_bob(c.words), 0) << shown();
    const Bytes b = last_sr();
    EXPECT_EQ(u16(b, 446), 64);
    EXPECT_EQ(u16(b, 28), c.action);
    EXPECT_EQ(u16(b, 1952 + 254), c.disposition);
    // The value given to the catalog answer for PL.NIGHT in SetUp, passed on unchanged.
    EXPECT_EQ(u32(b, 1952 + 260), 0x00801050u);
    EXPECT_EQ(dotted(b, 1554), "PL.NIGHT");
    // A plan is named in the second slot with kind 2, while the first and third slots stay at kind
    // 4.
    EXPECT_EQ(u16(b, 1630), 2);
    for (size_t kind : {1542, 1708}) EXPECT_EQ(u16(b, kind), 4);
    EXPECT_EQ(u32(b, 408), c.held);
    EXPECT_EQ(u16(b, 412), c.priority);
    EXPECT_EQ(text(b, 228, 16), "CLI");
    // The request id names BOB as its origin, so looking for that name tells whether an id was
    // shown. With -V none is.
    EXPECT_EQ(shown().substr(at).find("BOB") != std::string::npos, c.correlator);
  }
  // Looks at the block of the last case above, which therefore has to stay one without -W.
  EXPECT_EQ(destinations(last_sr()), std::vector<std::string>{"ws1"}) << "no -W: the workstation itself";

  const fs::path dl = dir() / "dests";
  msg_test::write_file(dl, "T1;\n");
  struct Refusal {
    std::vector<std::string> words;
    uint16_t rc;
    std::string text;
    bool usage;
    // Passed to answer_session as its second value; 0 makes the server one that does not support
    // plans, which is the first refusal.
    uint32_t plans = 1;
  };
  const std::vector<Refusal> refusals = {
      {{"EXECPLN", "PL.NIGHT"}, 455, "does not support plans", false, 0},
      {{"EXECPLN", "PL.NIGHT", "-DL", dl.string(), "-W", "T1"}, 545, "cannot be used together", false},
      {{"EXECPLN", "PL.ZIP"}, 502, "PL.ZIP is stored compressed", false},
      {{"EXECPLN", "PL.NIGHT", "-H", "-D", "01/01/99"}, 290, "priority request", false},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.rc);
    answer_session(kTypeFour, r.plans);
    tws_of(cl_task())->show_help = 0;
    const size_t srs = submitted().size(), at = shown().size();
    EXPECT_EQ(run_bob(r.words), r.rc);
    EXPECT_NE(shown().substr(at).find(r.text), std::string::npos) << shown().substr(at);
    EXPECT_EQ(submitted().size(), srs);
    EXPECT_EQ(tws_of(cl_task())->show_help != 0, r.usage);
  }
}

TEST_F(QlonXferTest, ConnectQueuesAnOpenAndACloseRequest) {
  struct Case {
    std::vector<std::string> words;
    uint16_t open_flags, close_flags;
    std::string not_before, not_after;  // of the open request
    bool recurring;
  };
  // The clock stands at 12:00 on 17 December. Without -D the window lasts 60 minutes; 1439 minutes
  // from noon end at 11:59 the next day, and 45 minutes from 23:30 end at 00:15. In the open
  // flags, 1 is set in each case; 8 joins it when neither -S nor -O is given, and 4 when -O is.
  const std::vector<Case> cases = {
      {{"CONNECT", "MOB"}, 9, 0x11, "2026-12-17 12:00:00", "2026-12-17 13:00:00", false},
      {{"CONNECT", "MOB", "-D", "1439", "-O"}, 5, 9, "2026-12-17 12:00:00", "2026-12-18 11:59:00", false},
      {{"CONNECT", "MOB", "-S", "23:30", "-D", "45", "-R"}, 1, 2, "2026-12-17 23:30:00", "2026-12-18 00:15:00",
       true},
      {{"CONNECT", "RECUR", "-R"}, 9, 0x12, "2026-12-17 12:00:00", "2026-12-17 13:00:00", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const size_t before = submitted().size();
    ASSERT_EQ(run_bob(c.words), 0) << shown();
    // Kept in a variable of its own, since the two references below point into it.
    const auto all = submitted();
    ASSERT_EQ(all.size(), before + 2);
    const Bytes& open = all[before];
    const Bytes& close = all[before + 1];
    EXPECT_EQ(u16(open, 446), 74);
    EXPECT_EQ(u16(close, 446), 75);
    EXPECT_EQ(u16(open, 1952), c.open_flags);
    EXPECT_EQ(u16(close, 1952), c.close_flags);
    EXPECT_EQ(when(open, 208), c.not_before);
    EXPECT_EQ(when(open, 216), c.not_after);
    EXPECT_EQ(u16(open, 224), 0) << "the destination's local time";
    EXPECT_EQ(text(open, 228, 16), "CLI");
    EXPECT_EQ(destinations(open), std::vector<std::string>{c.words[1]});
    EXPECT_EQ(destinations(close), std::vector<std::string>{c.words[1]});
    // The window's end goes into different fields of the close request: at 200 when it recurs, at
    // 208 when it runs once.
    if (c.recurring) {
      EXPECT_EQ(u16(close, 246), 2);
      EXPECT_EQ(close[251], 24);
      EXPECT_EQ(close[252], 0);
      EXPECT_EQ(close[253], 0);
      EXPECT_EQ(u16(close, 260), 0xFFFF) << "never expiring";
      EXPECT_EQ(u16(close, 418), 1);
      EXPECT_EQ(when(close, 200), c.not_after) << "scheduled at the window's end";
    } else {
      EXPECT_EQ(when(close, 208), c.not_after) << "not before the window's end";
    }
  }
  // DISCONNECT submits a single request, of the same type 75 as the close request of a window but
  // with other flags: 4 with -R, 1 without.
  const size_t before = submitted().size();
  ASSERT_EQ(run_bob({"DISCONNECT", "MOB", "-R"}), 0) << shown();
  ASSERT_EQ(submitted().size(), before + 1);
  EXPECT_EQ(u16(last_sr(), 446), 75);
  EXPECT_EQ(u16(last_sr(), 1952), 4);
  ASSERT_EQ(run_bob({"DISCONNECT", "MOB"}), 0) << shown();
  EXPECT_EQ(u16(last_sr(), 1952), 1);
}

TEST_F(QlonXferTest, AWindowAcrossADaylightSavingChangeEndsAtTheRightLocalTime) {
  // The duration counts elapsed time. On 29 March 01:30 CET is 00:30 UTC; 60 minutes later it is
  // 01:30 UTC, or 03:30 CEST. On 25 October 01:30 CEST is 23:30 UTC of the day before, and 120
  // minutes later it is 02:30 CET. The June case crosses midnight with no change of time.
  expect_window_ends({
      {3, 29, "01:30", "60", "2026-03-29 03:30:00"},   // 02:00 CET is 03:00 CEST
      {10, 25, "01:30", "120", "2026-10-25 02:30:00"},  // 03:00 CEST is 02:00 CET again
      {6, 1, "22:00", "180", "2026-06-02 01:00:00"},
  });
}

// The window's times are the server's, whatever zone this installation
// records and the command line has (CET, with its changes on 29 March and
// 25 October): a server whose zone is recorded here (GMT), or one reached
// from another machine whose clock shows another zone than the one
// recorded here (5:30 ahead of UTC, no summer time; 10 behind), has the
// window end at its own local time.
TEST_F(QlonXferTest, AWindowEndsInTheZoneOfTheServerTalkedTo) {
  struct Server {
    const char* recorded;  // the zone this installation records for its server; null: none
    int32_t offset;        // the server's clock, east of UTC
  } const servers[] = {
      {"UTC0", 0},
      {"CET-1CEST,M3.5.0/2,M10.5.0/3", 5 * 3600 + 1800},
      {nullptr, -10 * 3600},
  };
  const std::string ini = (dir() / ".platform" / "platform.ini").string();
  fs::create_directories(dir() / ".platform");
  for (const Server& server : servers) {
    SCOPED_TRACE(server.offset);
    if (server.recorded != nullptr) {
      ASSERT_EQ(plat::profile_set(ini, "server", "zone", server.recorded), 0);
      ASSERT_EQ(plat::profile_set(ini, "server", "zone from tz", "yes"), 0);
    } else {
      // The file outlives one pass of the loop, so the zone written by an earlier pass has to be
      // removed to have none recorded.
      ASSERT_EQ(plat::profile_delete_section(ini, "server"), 0);
    }
    expect_window_ends(
        {
            {3, 29, "01:30", "60", "2026-03-29 02:30:00"},    // not 03:30 as in CET
            {10, 25, "01:30", "120", "2026-10-25 03:30:00"},  // not 02:30
            {12, 31, "23:30", "45", "2027-01-01 00:15:00"},
        },
        server.offset);
  }
}

TEST_F(QlonXferTest, WindowRefusalsAndTheTelephoneNumber) {
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
    std::string text;
    // What the server answers to an 'SR' block. 0 accepts it, so a refusal in such a row has to
    // come from the command itself before anything is submitted.
    uint16_t sr_rc = 0;
  };
  // The durations 0 and 1440 lie just outside the accepted range, and a number of 257 characters
  // is one over the limit. The rows with a server answer show 0x316B turned into 563 and 0x3140
  // into 584.
  const std::vector<Case> cases = {
      {{"CONNECT", "T1"}, 561, "not a mobile client"},
      {{"DISCONNECT", "T1"}, 561, "not a mobile client"},
      {{"CONNECT", "RMOB"}, 587, "of a remote server"},
      {{"DISCONNECT", "RMOB"}, 587, "of a remote server"},
      {{"CONNECT", "MOB"}, 563, "already open", 0x316B},
      {{"CONNECT", "RECUR"}, 588, "give -R"},
      {{"CONNECT", "MOB", "-D", "0"}, 566, "duration 0 is not a number of minutes from 1 to 1439"},
      {{"CONNECT", "MOB", "-D", "1440"}, 566, "1440"},
      {{"CONNECT", "MOB", "-D", "ten"}, 566, "ten"},
      {{"CONNECT", "MOB", "-T", std::string(257, '9')}, 582, "longer than 256"},
      {{"CONNECT", "MOB"}, 584, "scheduler is not running", 0x3140},
      {{"DISCONNECT", "MOB"}, 584, "scheduler is not running", 0x3140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    sr_answer(c.sr_rc);
    const size_t srs = submitted().size(), aes = of_code(RB_ADD_ENTRY).size(), at = shown().size();
    EXPECT_EQ(run_bob(c.words), c.rc);
    EXPECT_NE(shown().substr(at).find(c.text), std::string::npos) << shown().substr(at);
    // Where the server itself refuses, a request has been submitted, so the count is compared for
    // the other rows alone.
    if (c.sr_rc == 0) {
      EXPECT_EQ(submitted().size(), srs);
    }
    EXPECT_EQ(of_code(RB_ADD_ENTRY).size(), aes) << "the record is not written";
  }
  // A new number is written before the requests go.
  sr_answer(0);
  ASSERT_EQ(run_bob({"CONNECT", "MOB", "-T", "555-0199"}), 0) << shown();
  EXPECT_EQ(target_of("MOB").phone, "555-0199");
  const auto written = of_code(RB_ADD_ENTRY);
  // One block in the whole test so far: none of the refused commands above has written a record.
  ASSERT_EQ(written.size(), 1u);
  const Bytes& ae = written[0].sent;
  // 42 bytes of head, a record of 21724 bytes and one byte more.
  ASSERT_EQ(ae.size(), 21767u);
  // The 'AE' block field by field: the head, then the record as read with
  // only its telephone number new.
  struct Field {
    size_t at, width;
    uint32_t value;
  } const head[] = {{0, 2, RB_ADD_ENTRY}, {2, 2, 21767}, {8, 4, 41}, {12, 4, 7}, {27, 1, 0}, {28, 2, 2},
                    {30, 2, 21724},       {32, 2, 4},     {34, 2, 21724}, {36, 2, 1}, {38, 2, 0}};
  for (const Field& f : head) {
    SCOPED_TRACE(f.at);
    // The width picks the reader: one byte, a 16-bit or a 32-bit number.
    EXPECT_EQ(f.width == 1 ? ae[f.at] : f.width == 2 ? u16(ae, f.at) : u32(ae, f.at), f.value);
  }
  constexpr size_t kRec = 42;
  EXPECT_EQ(text(ae, kRec, 64), "MOB");
  // Two names of eight characters padded with blanks and not ended by a zero, so the length is
  // given explicitly.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ae.data() + kRec + 124), 16), "NET     MOB     ");
  EXPECT_EQ(ae[kRec + 144], 0x10);
  EXPECT_EQ(u32(ae, kRec + 188), 1u);
  EXPECT_EQ(text(ae, kRec + 192, 64), "srv1");
  EXPECT_EQ(text(ae, kRec + 704, 257), "555-0199");
  // Starts nine bytes into the number's field, behind the eight characters of 555-0199 and their
  // terminator, and expects zeros up to the end of the block.
  EXPECT_EQ(std::count(ae.begin() + kRec + 704 + 9, ae.end(), 0), ae.end() - (ae.begin() + kRec + 704 + 9))
      << "nothing behind the new number";
  // The window already open: the old number comes back.
  sr_answer(0x316B);
  const size_t at = shown().size();
  EXPECT_EQ(run_bob({"CONNECT", "MOB", "-T", "555-0222"}), 563);
  EXPECT_NE(shown().substr(at).find("already open"), std::string::npos);
  EXPECT_EQ(target_of("MOB").phone, "555-0199");
  // Besides the first write there are two more: 555-0222 goes out before the requests, and after
  // the server's refusal the record is written again with 555-0199.
  EXPECT_EQ(of_code(RB_ADD_ENTRY).size(), 3u);
}

}  // namespace
