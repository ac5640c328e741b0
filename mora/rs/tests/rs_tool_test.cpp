// rstool drives the secondary effects of reports from text fixtures: for
// each case the records, the vectors the report leaves with and the log
// lines that it prints.
#include <cstdlib>

#include "rs_testenv.h"

using namespace rs_test;

namespace {

struct ToolCase {
  const char* what;
  const char* fixture;
  const char* entry;
  const char* export_name;
  std::vector<std::string> shows;
  std::vector<std::string> not_shows;
};

const char* const kFamily =
    "target ag1 local\n"
    "target srv2 server\n"
    "target rem1 remote\n"
    "catalog APP.PKG.FIX.1.0\n"
    "catalog APP.PKG.UPD.1.1\n"
    "catalog APP.PKG.REF.2.0\n";

const ToolCase kCases[] = {
    {"a removable update backlevels the active fix",
     "cms ag1 APP.PKG.FIX.1.0 2\ncms ag1 APP.PKG.UPD.1.1 1\n",
     "type 17\ntarget ag1\nname APP.PKG.UPD.1.1\nstatus 0\neffective 16\nremovability 16\n",
     "report",
     {"result 0", "vector 7: APP.PKG.FIX.1.0",
      "record ag1 APP.PKG.FIX.1.0 state 0x42 kind 0 last-request 33 last-status 2 togen 1/1",
      "record ag1 APP.PKG.UPD.1.1 state 0x02 kind 1 last-request 1", "log KVXRS010I"},
     {}},
    {"removing the update reinstates the fix",
     "cms ag1 APP.PKG.FIX.1.0 0x42\ncms ag1 APP.PKG.UPD.1.1 2\n",
     "type 18\ntarget ag1\nname APP.PKG.UPD.1.1\nstatus 0\neffective 16\n",
     "report",
     {"vector 5: 16 32", "vector 6: APP.PKG.FIX.1.0",
      "record ag1 APP.PKG.FIX.1.0 state 0x02 kind 0 last-request 35 last-status 2",
      "record ag1 APP.PKG.UPD.1.1 state 0x00 kind 1 last-request 2", "log KVXRS009I"},
     {}},
    {"a non-removable refresh leaves an inactive fix alone",
     "cms ag1 APP.PKG.FIX.1.0 4\ncms ag1 APP.PKG.REF.2.0 1\n",
     "type 17\ntarget ag1\nname APP.PKG.REF.2.0\nstatus 0\neffective 16\nremovability 32\n",
     "report",
     {"vector 8: APP.PKG.FIX.1.0", "record ag1 APP.PKG.FIX.1.0 state 0x04 kind 0 last-request 0",
      "log KVXRS007W"},
     {"KVXRS008I"}},
    {"a family without other levels appends no vector",
     "cms ag1 APP.PKG.REF.2.0 1\n",
     "type 17\ntarget ag1\nname APP.PKG.REF.2.0\nstatus 0\neffective 16\nremovability 32\n",
     "report",
     {"result 0", "record ag1 APP.PKG.REF.2.0 state 0x03"},
     {"vector"}},
    {"a remote report that omits an expected effect resets the level",
     "cms rem1 APP.PKG.FIX.1.0 2\ncms rem1 APP.PKG.REF.2.0 0\n",
     "type 17\ntarget rem1\nname APP.PKG.REF.2.0\nstatus 0\neffective 16\nremovability 32\n",
     "report",
     {"record rem1 APP.PKG.FIX.1.0 state 0x00", "log KVXRS005W", "log KVXRS011I"},
     {"vector"}},
    {"an uninstall inactive until activation",
     "cms ag1 APP.PKG.FIX.1.0 2\ncms ag1 APP.PKG.UPD.1.1 0x42\n",
     "type 29\ntarget ag1\nname APP.PKG\nstatus 0\nword 1928 32\n",
     "report",
     {"vector 8: APP.PKG.FIX.1.0 APP.PKG.UPD.1.1", "record ag1 APP.PKG.FIX.1.0 state 0x07 kind 0 last-request 13",
      "record ag1 APP.PKG.UPD.1.1 state 0x00 kind 1 last-request 13", "log KVXRS006I"},
     {}},
    {"the reboot list through the tool",
     "cms ag1 APP.PKG.FIX.1.0 8\ncms ag1 APP.PKG.REF.2.0 9\n",
     "type 31\ntarget ag1\nname APP.PKG.FIX.1.0\nstatus 0\n",
     "reboot",
     {"reboot APP.PKG.FIX.1.0 new-state 2", "reboot APP.PKG.REF.2.0 new-state 3", "result 0"},
     {}},
};

class RsTool : public RsTest {};

TEST_F(RsTool, SecondaryEffectsAsTheToolPrintsThem) {
  for (const ToolCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh set of records for each case: the tool writes the fixture's.
    for (const char* cf : {"APP.PKG.FIX.1.0", "APP.PKG.UPD.1.1", "APP.PKG.REF.2.0"}) {
      dc_glob g;
      ASSERT_EQ(co_dot_to_glob(ctx(), &g, cf), 0);
      rs_cms_delete(ctx(), "ag1", &g);
      rs_cms_delete(ctx(), "rem1", &g);
    }
    const auto fixture = dir() / "fixture.txt", entry = dir() / "entry.txt", out = dir() / "out.txt";
    msg_test::write_file(fixture, std::string(kFamily) + c.fixture);
    msg_test::write_file(entry, c.entry);
    const std::string cmd = std::string(std::getenv("KVX_BIN")) + "/rstool " + fixture.string() + " " +
                            entry.string() + " " + c.export_name + " > " + out.string() + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << msg_test::read_file(out);
    const std::string printed = msg_test::read_file(out);
    for (const std::string& s : c.shows) EXPECT_NE(printed.find(s), std::string::npos) << s << "\n" << printed;
    for (const std::string& s : c.not_shows) EXPECT_EQ(printed.find(s), std::string::npos) << s << "\n" << printed;
  }
}

TEST_F(RsTool, AWrongCallOrFixtureIsRefused) {
  const auto fixture = dir() / "fixture.txt", entry = dir() / "entry.txt";
  msg_test::write_file(fixture, "target ag1 local\nbogus line\n");
  msg_test::write_file(entry, "type 17\n");
  const std::string bin = std::string(std::getenv("KVX_BIN")) + "/rstool ";
  EXPECT_NE(std::system((bin + fixture.string() + " " + entry.string() + " report 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((bin + " 2>/dev/null").c_str()), 0);
}

}  // namespace
