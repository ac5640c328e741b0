// The change-management commands against a server played by the scripted
// block peer over the remote road: the 'SR' block each member sends, byte
// for byte where it matters; the refusals (message, usage, and whether a
// session or a submission happened first); the request id shown; and the
// destinations of a destination file.
#include <fstream>

#include "cli/tests/qlon_peer_env.h"
#include "mora/co/vector.h"

namespace {

using namespace qlon_test;
using rb_blocks::u16;
using rb_blocks::u32;

// Offsets in the SR block. A name slot takes 76 bytes and its kind word follows directly: 1554 +
// 76 = 1630 and 1632 + 76 = 1708. kOpt begins the options area, whose layout depends on the
// request type: +0 holds argument text for EXEC but a number for DEL.
constexpr size_t kOpt = 1952;
constexpr size_t kSlot2 = 1554, kSlot3 = 1632, kKind1 = 1542, kKind2 = 1630, kKind3 = 1708;

// The tests also use T1, BOB and ws1, which are not set up here, so they rely on the base fixture
// for them.
class QlonCmreqTest : public QlonPeerTest {
 protected:
  void SetUp() override {
    QlonPeerTest::SetUp();
    // A skip inside the base SetUp only leaves that function, so this check is needed to keep the
    // lines below from running after it.
    if (IsSkipped()) return;
    target({"T2", "T2", 0x02, 0, 1, "srv1"});
    target({"MOB", "MOB", 0x10, 0x20, 1, "srv1"});
    catalog_answer("CF.ONE", "CF.ONE.REF.V1", 0x10300000);
    catalog_answer("CF.TWO", "CF.TWO.REF.V1", 0x10300000);
    catalog_answer("CF.PROC", "CF.PROC", 0x10500000);
    // The fourth argument marks the matched file as compressed, which INST refuses with 258. The
    // fifth, on the next line, is the code the catalog answers with; AUTH reports 0x5040 as 58,
    // more than one match.
    catalog_answer("CF.ZIP", "CF.ZIP.REF.V1", 0x10300000, 1);
    catalog_answer("CF.MANY", "CF.MANY", 0, 0, 0x5040);
    // UNINST PRODX is accepted on the strength of this pattern, while PRODY, which has no such
    // answer, is refused with 257.
    catalog_answer("PRODX.FIX.*", "PRODX.FIX.V1", 0x10300000);
  }
  std::string write_file(const std::string& name, const std::string& text) {
    const auto path = dir() / name;
    // The qualification matters: a plain write_file would find this member instead of the helper.
    msg_test::write_file(path, text);
    return path.string();
  }
};

TEST_F(QlonCmreqTest, EachMemberSendsItsTypeFlagsNameSlotsAndOptions) {
  struct Case {
    std::vector<std::string> words;
    // Type and flags belong together: EXEC and EXECF both send type 5, DEL and DELF both send 8,
    // and only the flags 512 and 256 tell the variant with a plain path from the one with a
    // catalogued file.
    uint16_t type;
    uint32_t flags;
    // A kind of 4 goes with an empty slot. A change file in slot 2 has kind 2, and the file DEL
    // names goes into slot 3 with kind 1.
    uint16_t kinds[3];
    std::string slot2, slot3;
    // Offsets count from kOpt and values are read low byte first, so {0, 'x' | ' ' << 8} checks
    // the first two characters of "x y", and {10, 32 << 8} checks that byte 10 is 0 and byte 11 is
    // 32.
    std::vector<std::pair<size_t, uint16_t>> opt16;  // options-area words
    uint16_t action = 0;
    // The word at 4990: -DC alone gives 1 and -DC with -HD gives 3, so -HD adds 2. ACT with -HD
    // but no -DC is refused with 559 further down.
    uint16_t disc = 0;
  };
  const std::vector<Case> cases = {
      {{"INV", "-W", "T1"}, 14, 0, {4, 4, 4}, "", "", {}},
      {{"AUTH", "CF.ONE", "-W", "T1"}, 65, 0, {4, 2, 4}, "CF.ONE.REF.V1", "", {}},
      {{"UNAUTH", "CF.ONE", "-W", "T1"}, 66, 0, {4, 2, 4}, "CF.ONE.REF.V1", "", {}},
      {{"INST", "CF.ONE", "-W", "T1", "-N"}, 1, 0, {4, 2, 4}, "CF.ONE.REF.V1", "",
       {{456, 32}, {458, 32}, {460, 16}, {462, 48}, {464, 255}, {466, 32}, {468, 32}, {472, 0}, {474, 0x1030},
        {476, 48}, {478, 255}}},
      {{"INST", "CF.ONE", "-W", "T1", "-A", "-F", "-E", "-V", "S", "-I"}, 1, 0, {4, 2, 4}, "CF.ONE.REF.V1", "",
       {{462, 16}, {464, 16}, {468, 48}, {476, 16}, {478, 16}}, 1},
      {{"INST", "CF.ONE", "-W", "T1"}, 1, 0, {4, 2, 4}, "CF.ONE.REF.V1", "", {{462, 16}, {464, 48}}},
      {{"UPDCM", "-N", "activated", "-W", "T1", "-F"}, 73, 0, {4, 4, 4}, "", "", {{4, 16}, {6, 1}}},
      {{"UPDCM", "CF.ONE", "-N", "INERROR", "-W", "T1", "-I"}, 73, 0, {4, 2, 4}, "CF.ONE.REF.V1", "",
       {{0, 0}, {2, 0x1030}, {4, 48}, {10, 32 << 8}}, 1},
      {{"REM", "CF.ONE", "-W", "T1", "-V", "S", "-DC"}, 2, 0, {4, 2, 4}, "CF.ONE.REF.V1", "",
       {{0, 32}, {2, 48}, {6, 0x1030}}, 0, 1},
      {{"ACC", "CF.ONE", "-W", "T1", "-I", "-DC", "-HD"}, 3, 0, {4, 2, 4}, "CF.ONE.REF.V1", "", {{2, 0x1030}}, 1, 3},
      {{"UNINST", "PRODX", "-W", "T1", "-V", "S"}, 13, 0, {4, 2, 4}, "PRODX", "", {{0, 48}, {2, 16}}},
      {{"ACT", "-W", "T1", "-F"}, 4, 0, {4, 4, 4}, "", "", {{0, 32}, {2, 255}}},
      {{"ACT", "-W", "T1"}, 4, 0, {4, 4, 4}, "", "", {{0, 16}, {2, 255}}},
      {{"EXEC", "CF.PROC", "-W", "T1", "-A", "x y"}, 5, 0, {4, 2, 4}, "CF.PROC", "",
       {{0, 'x' | ' ' << 8}, {254, 1}, {262, 0x1050}}},
      {{"EXECF", "/opt/run.sh", "-W", "T1"}, 5, 512, {4, 4, 4}, "", "", {{254, 1}}},
      {{"DEL", "CF.ONE", "-W", "T1"}, 8, 0, {4, 4, 1}, "", "CF.ONE.REF.V1", {{0, 1}}},
      {{"DELF", "/opt/old.dat", "-W", "T1"}, 8, 256, {4, 4, 4}, "", "", {{0, 1}}},
      {{"VERCM", "CF.ANY", "-W", "T1"}, 71, 0, {4, 2, 4}, "CF.ANY", "", {}},
  };
  for (const Case& c : cases) {
    // The trace reads words[1], so a row needs at least two words; in the rows with flags the
    // second word must also be the path.
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    const size_t before = submitted().size();
    ASSERT_EQ(run_bob(c.words), 0) << shown();
    // Exactly one new SR block makes sure that last_sr() returns the block of this row and not one
    // left by an earlier row.
    ASSERT_EQ(submitted().size(), before + 1);
    const Bytes b = last_sr();
    EXPECT_EQ(u16(b, 0), kSR);
    EXPECT_EQ(u16(b, 28), c.action);
    EXPECT_EQ(u16(b, 442), 1);
    EXPECT_EQ(u16(b, 446), c.type);
    EXPECT_EQ(u32(b, 448), c.flags);
    EXPECT_EQ(rb_blocks::text(b, 452, 64), "ws1");
    EXPECT_EQ(u32(b, 660), 0xFFFFFFFFu);
    EXPECT_EQ(u32(b, 672), 0xFFFFFFFFu);
    EXPECT_EQ(u16(b, kKind1), c.kinds[0]);
    EXPECT_EQ(u16(b, kKind2), c.kinds[1]);
    EXPECT_EQ(u16(b, kKind3), c.kinds[2]);
    EXPECT_EQ(dotted(b, kSlot2), c.slot2);
    EXPECT_EQ(dotted(b, kSlot3), c.slot3);
    EXPECT_EQ(b[685], c.words[0] == "DEL" ? 1 : 0);
    // Only the listed words are compared; a row says nothing about the rest of its options area.
    for (const auto& [at, v] : c.opt16) EXPECT_EQ(u16(b, kOpt + at), v) << "options +" << at;
    EXPECT_EQ(u16(b, 4990), c.disc);
    EXPECT_EQ(destinations(b), std::vector<std::string>{"T1"});
    // The block length with one destination: the vector at 5248 has 8 bytes ahead of its names,
    // the name takes 64, and the end marker at 5320 takes 4, which gives 5324.
    EXPECT_EQ(u16(b, 2), 5324);
    // A plain path is not split into a name slot: it is sent as a length at 1206 and text at 1210,
    // so /opt/run.sh gives a length of 11.
    if (c.flags != 0) {
      EXPECT_EQ(u16(b, 1206), c.words[1].size());
      EXPECT_EQ(rb_blocks::text(b, 1210, 256), c.words[1]);
    }
  }
  // VERCM names its file without asking the catalog.
  for (const auto& e : of_code(kQC)) EXPECT_NE(dotted(e.sent, 28), "CF.ANY");
}

TEST_F(QlonCmreqTest, DestinationsDefaultSixteenNamesAndTheDriverVector) {
  ASSERT_EQ(run_bob({"INV"}), 0) << shown();
  Bytes b = last_sr();
  EXPECT_EQ(destinations(b), std::vector<std::string>{"ws1"}) << "the workstation itself";
  EXPECT_EQ(u16(b, 2), 5324);

  std::vector<std::string> words = {"INST", "CF.ONE", "CF.TWO", "CF.PROC", "-C", "B"};
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) {
    names.push_back("W" + std::to_string(i));
    target({names.back(), names.back(), 0x02, 0, 1, "srv1"});
    words.insert(words.end(), {"-W", names.back()});
  }
  ASSERT_EQ(run_bob(words), 0) << shown();
  b = last_sr();
  // The comparison is of whole vectors, so the names must also arrive in the order of their -W
  // options.
  EXPECT_EQ(destinations(b), names);
  // The first file of an INST goes into slot 2; the further ones are its corequisites and fill the
  // options area from its start, 76 bytes each, under the names the catalog matched.
  EXPECT_EQ(dotted(b, kOpt), "CF.TWO.REF.V1");
  EXPECT_EQ(dotted(b, kOpt + 76), "CF.PROC");
  EXPECT_EQ(dotted(b, kOpt + 152), "") << "the corequisites after the last given stay empty";
  // The driver vector stands where the end marker stood: after the 16 names.
  const size_t drv = 5248 + 8 + 64 * 16;
  // With 16 names the vector begins at 5248 + 8 + 1024 = 6280.
  EXPECT_EQ(u16(b, drv), V_INST_DRV);
  // The vector's length leaves out its own 4-byte header: it counts just the mode and check words
  // that follow.
  EXPECT_EQ(u16(b, drv + 2), 4);
  EXPECT_EQ(u16(b, drv + 4), 16) << "mode without -DM";
  EXPECT_EQ(u16(b, drv + 6), 32) << "check B";
  EXPECT_EQ(u16(b, drv + 8), 0xFFFF);
  // 4 bytes of header, 4 of data and 4 of end marker: 6280 + 12 = 6292.
  EXPECT_EQ(u16(b, 2), drv + 12);

  // The next command of the task starts from a cleared block.
  ASSERT_EQ(run_bob({"ACC", "CF.ONE", "-W", "T2"}), 0) << shown();
  b = last_sr();
  EXPECT_EQ(destinations(b), std::vector<std::string>{"T2"});
  // The marker now stands at 5320, where the second of the 16 names was before.
  EXPECT_EQ(u16(b, 5248 + 8 + 64 + 0), 0xFFFF);
  EXPECT_EQ(u16(b, 2), 5324);
  EXPECT_EQ(dotted(b, kOpt + 76), "") << "nothing of the INST survives";
  EXPECT_EQ(u16(b, kOpt + 462), 0);
}

TEST_F(QlonCmreqTest, RefusalsComeWithTheirMessageAndNothingIsSubmitted) {
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
    std::string text;   // part of the message shown
    bool session;       // whether a session was opened first
    uint8_t type = 2;   // the server type the command starts with
  };
  const std::string dl = write_file("dests", "T1;\n");
  // Rows without a session are refused on their words alone, such as 254 characters for -A or 17
  // for -L. Conflicts between INST options, like -N with -A, are found only once a session is
  // open, as are catalog and target errors. The compression and no-match checks cover the
  // corequisites as well as the first file.
  const std::vector<Case> cases = {
      {{"INV", "-W", "T1"}, 8, "-W cannot be used on a base system", false, 1},
      {{"INV", "-DL", dl}, 544, "-DL cannot be used on a base system", false, 1},
      {{"INV", "-W", "T1", "-DL", dl}, 545, "-W and -DL cannot be used together", false},
      {{"UPDCM", "-W", "T1"}, 63, "required parameter", false},
      {{"ACT", "-W", "T1", "-HD"}, 559, "-HD can be given only", true},
      {{"INST", "CF.ONE", "-W", "T1", "-N", "-A"}, 1, "-N and -A cannot", true},
      {{"INST", "CF.ONE", "-W", "T1", "-DM", "S"}, 554, "needs a driver check", true},
      {{"INST", "CF.ONE", "-W", "T1", "-DM", "X", "-C", "U"}, 552, "driver mode is not valid", true},
      {{"INST", "CF.ONE", "-W", "T1", "-C", "X"}, 553, "driver condition is not valid", true},
      {{"UPDCM", "-N", "INERROR", "-W", "T1"}, 533, "status is not valid", true},
      {{"UNINST", "PROD*", "-W", "T1"}, 254, "cannot contain", true},
      {{"UNINST", "PRODX.REF", "-W", "T1"}, 256, "REF, UPD or FIX token", true},
      {{"UNINST", "PRODY", "-W", "T1"}, 257, "product PRODY", true},
      {{"INST", "CF.ZIP", "-W", "T1"}, 258, "CF.ZIP.REF.V1 is compressed", true},
      {{"INST", "CF.ONE", "CF.ZIP", "-W", "T1"}, 258, "CF.ZIP.REF.V1 is compressed", true},
      {{"INST", "CF.NONE", "-W", "T1"}, 114, "No catalogued file matches CF.NONE", true},
      {{"INST", "CF.ONE", "CF.TWO", "CF.NONE", "-W", "T1"}, 114, "matches CF.NONE", true},
      {{"AUTH", "CF.MANY", "-W", "T1"}, 58, "More than one", true},
      {{"INV", "-W", "*"}, 157, "cannot be given to this command", true},
      {{"INV", "-W", "T1", "-W", "T2", "-W", "T1"}, 299, "more than once", true},
      {{"AUTH", "CF.ONE", "-W", "MOB"}, 578, "MOB is a fully disconnected", true},
      {{"INV", "-W", "NOWHERE"}, 138, "not a target", true},
      {{"EXEC", "CF.PROC", "-W", "T1", "-A", std::string(254, 'a')}, 93, "longer than 253", false},
      {{"AUTH", "CF.ONE", "-W", "T1", "-L", "APPLICATION-ID-17"}, 382, "longer than 16", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " -> " + std::to_string(c.rc));
    // The work area outlives a command, so both fields are set again for each row: server type 1
    // is what makes -W and -DL fail as on a base system, and a show_help left from the row before
    // would spoil the usage check.
    tws_of(cl_task())->server_type = c.type;
    tws_of(cl_task())->show_help = 0;
    const size_t starts = of_code(RB_START_API).size(), srs = submitted().size();
    const std::string before = shown();
    EXPECT_EQ(run_bob(c.words), c.rc);
    EXPECT_NE(shown().substr(before.size()).find(c.text), std::string::npos) << shown().substr(before.size());
    EXPECT_EQ(of_code(RB_START_API).size() > starts, c.session);
    EXPECT_EQ(submitted().size(), srs);
    // The refusals that ask for the usage text. The others, such as 545 or 299, show their message
    // alone.
    const bool usage = c.rc == 8 || c.rc == 544 || c.rc == 63 || c.rc == 559 || (c.rc >= 254 && c.rc <= 257) ||
                       c.rc == 157;
    EXPECT_EQ(tws_of(cl_task())->show_help != 0, usage) << "the command's usage follows";
  }
  // INV may address a fully disconnected client; AUTH may not, also right
  // after an INV of the same task.
  tws_of(cl_task())->server_type = 2;
  EXPECT_EQ(run_bob({"INV", "-W", "MOB"}), 0) << shown();
  EXPECT_EQ(run_bob({"AUTH", "CF.ONE", "-W", "MOB"}), 578);
}

// A request taken while the request handler or the scheduler does not run
// shows its id, then the warning that names the program it waits for.
TEST_F(QlonCmreqTest, TheRequestIdIsShownAndAQueuedRequestWarns) {
  ASSERT_EQ(run_bob({"INST", "CF.ONE", "-W", "T1"}), 0);
  std::string out = shown();
  for (const char* line : {"accepted", "srv1", "BOB", "41"}) EXPECT_NE(out.find(line), std::string::npos) << line;
  // The request number goes up with each submission. The INST above took 41, so the rows must keep
  // this order to meet 42 and 43. Both codes still give the command a nonzero return code although
  // the request has its id.
  struct Case {
    uint16_t code, rc;
    const char *number, *warning;
  } const cases[] = {
      {0x4500, 333, "42", "request handler is not running"},
      {0x4005, 519, "43", "scheduler is not started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    sr_answer(c.code);
    const size_t at = shown().size();
    EXPECT_EQ(run_bob({"INST", "CF.ONE", "-W", "T1"}), c.rc);
    out = shown().substr(at);
    const size_t id = out.find(c.number), warn = out.find(c.warning);
    ASSERT_NE(id, std::string::npos) << out;
    // Without this check a missing warning would be npos, the largest size_t, and the order test
    // below would still pass.
    ASSERT_NE(warn, std::string::npos) << out;
    EXPECT_LT(id, warn) << "the id first, then the warning";
  }
}

// Over the remote road no message of the server comes along with its code:
// the command line's own message says what the code means, and where the
// server keeps the reason.
TEST_F(QlonCmreqTest, ARefusedSubmissionSaysWhatTheServersCodeMeans) {
  // Codes with a meaning of their own get their own return code; 0x3004 and 0x4501 share 122, so
  // their messages also show the code in hexadecimal to keep them apart.
  struct Case {
    uint16_t code, rc;
    std::vector<std::string> shown;
  } const cases[] = {
      {0x3143, 411, {"failed the server's checks", "message log has the reason"}},
      {0x3106, 350, {"schedule date and time"}},
      {0x3004, 122, {"X'3004'", "internal processing error", "message log has the details"}},
      {0x4501, 122, {"X'4501'", "request handler detected an internal error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    sr_answer(c.code);
    const size_t at = shown().size();
    EXPECT_EQ(run_bob({"INST", "CF.ONE", "-W", "T1"}), c.rc);
    const std::string out = shown().substr(at);
    for (const std::string& text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << out;
    EXPECT_EQ(out.find("The command failed with return code"), std::string::npos) << out;
  }
}

TEST_F(QlonCmreqTest, ADestinationFileGroupsItsTargetsByServer) {
  target({"SRV2", "SRV2", 0x08, 0, 2, ""});
  target({"T9", "T9", 0x02, 0, 2, "SRV2"});
  // The text holds what the reader must skip: a comment, an empty line, leading blanks and an
  // empty name between two semicolons. A repeated T1 is only reported here, whereas repeating it
  // with -W is refused with 299.
  const std::string file = write_file("dests", "# targets\n\n  T1;T2;; T9;\nT1;\n");
  ASSERT_EQ(run_bob({"INV", "-DL", file}), 0) << shown();
  EXPECT_NE(shown().find("T1 is given more than once"), std::string::npos);
  const Bytes b = last_sr();
  EXPECT_EQ(u16(b, 5248), V_DEST_BLOCKS);
  // Each group has a 20-byte head, made of 16 bytes of server name and a 4-byte count, then 8
  // bytes per target. One target and two targets give 28 and 36, and the leading 4 is the number
  // of groups: 68 in all.
  EXPECT_EQ(u16(b, 5250), 4 + (20 + 8) + (20 + 16));
  EXPECT_EQ(u32(b, 5252), 2u);
  // The server met last comes first.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 5256), 16), "NET     SRV2    ");
  EXPECT_EQ(u32(b, 5272), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 5276), 8), "T9      ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 5284), 16), "NET     SRV1    ");
  // The count is 2 and not 3, since the second T1 was dropped.
  EXPECT_EQ(u32(b, 5300), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 5304), 16), "T1      T2      ");
  EXPECT_EQ(u16(b, 5320), 0xFFFF);
  // The length of 68 counts from 5252, so the data ends at 5320; the 4-byte marker brings the
  // block to 5324.
  EXPECT_EQ(u16(b, 2), 5256 + u16(b, 5250));
}

TEST_F(QlonCmreqTest, DestinationFileRefusals) {
  const std::string n62(62, 'N'), n63(63, 'N');
  target({n62, "N62", 0x02, 0, 1, "srv1"});
  struct Case {
    std::string text;
    uint16_t rc;
    std::string message;
  };
  // The rows stand on both sides of each limit: 62 characters fit in a name and 63 do not, a line
  // may have 350 characters without its line end but not 351. A last name without its semicolon is
  // refused with 543, and one unknown target refuses the whole file.
  const std::vector<Case> cases = {
      {n62 + ";\n", 0, ""},
      {"T1; T2\n", 543, "line 1 of the destination file"},
      {"# only\n;\n", 538, "names no target"},
      {"T1;\n" + n63 + ";\n", 542, "line 2 of the destination file"},
      {"T1;\nNOSUCH;\n", 547, "NOSUCH, or its server"},
      {"MOB;\n", 578, "MOB is a fully disconnected"},
      {std::string(350, ' ').replace(0, 3, "T1;") + "\n", 0, ""},
      {std::string(351, ' ').replace(0, 3, "T1;") + "\n", 541, "longer than 350"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    const size_t at = shown().size(), srs = submitted().size();
    EXPECT_EQ(run_bob({"AUTH", "CF.ONE", "-DL", write_file("dl", c.text)}), c.rc);
    EXPECT_NE(shown().substr(at).find(c.message), std::string::npos) << shown().substr(at);
    EXPECT_EQ(submitted().size(), srs + (c.rc == 0 ? 1 : 0));
  }
  EXPECT_EQ(run_bob({"INV", "-DL", (dir() / "absent").string()}), 537);
}

TEST_F(QlonCmreqTest, LongDestinationFilesFitUntilTheBlockIsFull) {
  auto file_of = [&](int n, const std::string& prefix) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      // The name also serves as the short name, which has 8 bytes in the list: A600_599 just fills
      // them. The prefix keeps the targets of one call distinct from those of another.
      const std::string name = prefix + std::to_string(i);
      target({name, name, 0x02, 0, 1, "srv1"});
      // Five names to a line give at most 49 characters, well inside the limit of 350, so only the
      // size of the list is tested.
      text += name + ";" + (i % 5 == 4 ? "\n" : " ");
    }
    return write_file(prefix, text);
  };
  for (int n : {300, 600}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(run_bob({"INV", "-DL", file_of(n, "A" + std::to_string(n) + "_")}), 0) << shown();
    const Bytes b = last_sr();
    EXPECT_EQ(u32(b, 5252), 1u);
    EXPECT_EQ(u32(b, 5272), static_cast<uint32_t>(n));
    // For 300 names this is 5256 + 24 + 2400 = 7680, for 600 it is 10080.
    EXPECT_EQ(u16(b, 2), 5256 + 4 + 20 + 8 * n);
  }
  // 3052 names of one server need 24440 bytes of list: past the block.
  const size_t srs = submitted().size();
  // The list takes 4 + 20 + 8 * 3052 = 24440 bytes, so the block would have to be 29696 bytes
  // long.
  EXPECT_EQ(run_bob({"INV", "-DL", file_of(3052, "B")}), 536);
  EXPECT_NE(shown().find("too long for one request"), std::string::npos);
  EXPECT_EQ(submitted().size(), srs);
}

TEST_F(QlonCmreqTest, TheOptionTablesBarTheirStarredOptionsOnAMobileClient) {
  tws_of(cl_task())->server_type = 7;
  // 558 is the argument parser's refusal of a barred option. The same -H passes for EXEC on the
  // next line, so it is the command's own table that decides, not the server type alone.
  EXPECT_EQ(run_bob({"INST", "CF.ONE", "-H"}), 558);
  EXPECT_EQ(run_bob({"EXEC", "CF.PROC", "-H"}), 0) << "EXEC bars nothing: " << shown();
}

}  // namespace
