// Installation and hardware parameters on a live installation: update_ips
// called from the command line's task, ADDPM and DELPM run through
// kvxqlonrun; every list and target record read back through one 'QE' of
// a session of the test's own.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/qlon_params.h"
#include "cli/qlon_pieces.h"
#include "cli/tests/qlon_group_env.h"
#include "mora/rb/rb_api.h"

namespace {

using namespace qlon_test;
namespace bytes = rh_test::bytes;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Record types under which the server is asked for the two lists. They go with list(); put_list
// takes the database ids DB_PRM and DB_SHT instead.
constexpr uint16_t kPrm = 5, kSht = 32;

Entries sorted(Entries e);

// Records are written straight into the database and read back by a query to the server, so the
// checks see what the server hands out, with its sorting, and not the bytes as the command stored
// them.
class QlonParamsTest : public QlonGroupTest {
 protected:
  // A stored list of `type` under `key` (no record when `entries` is null).
  void put_list(int32_t type, const std::string& key, const Entries& entries) {
    auto rec = std::make_unique<DB_TARGET_PARMS>();
    std::memset(rec.get(), 0, sizeof *rec);
    bytes::field_put(rec->target_name, key);
    rec->num_parms = static_cast<uint16_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      bytes::field_put(rec->parm[i].name, entries[i].first);
      bytes::field_put(rec->parm[i].value, entries[i].second);
    }
    const char* k = rec->target_name;
    const uint16_t rc = db_put(ctx(), type, 1, &k, rec.get(), sizeof *rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  // numbered("P", 3) gives P0=v0, P1=v1 and P2=v2. The numbers have no leading zeros, so sorting
  // by name puts P10 before P2.
  static Entries numbered(const std::string& prefix, int n) {
    Entries out;
    for (int i = 0; i < n; ++i) out.emplace_back(prefix + std::to_string(i), "v" + std::to_string(i));
    return out;
  }
  // A stored list's entries, sorted by name as the server hands them out,
  // or {"<none>"} when there is no list.
  Entries list(uint16_t type, const std::string& key) {
    const std::vector<uint8_t> rec = query(type, key, sizeof(DB_TARGET_PARMS));
    if (rec.empty()) return {{"<none>", ""}};
    Entries out;
    // The count lies at offset 64 and the entries start at 68, each with a name of 12 bytes and a
    // value of 50. The third entry (i = 2) is therefore at 68 + 124 = 192.
    const uint16_t n = bytes::load16le(rec.data() + 64);
    for (uint16_t i = 0; i < n && i < DB_MAX_TRG_PARMS; ++i) {
      const auto* p = reinterpret_cast<const char*>(rec.data() + 68 + 62 * i);
      out.emplace_back(bytes::field_get(p, 12), bytes::field_get(p + 12, 50));
    }
    return out;
  }
  Entries hardware(const std::string& target) {
    const std::vector<uint8_t> rec = query(kRecTarget, target, sizeof(DB_TARGET_CONFIG));
    Entries out;
    // In a target record the count is at offset 700 and the slots start at 988, each with 81 bytes
    // of name and 81 of value, so the second slot begins at 1150.
    const uint16_t n = bytes::load16le(rec.data() + 700);
    for (uint16_t i = 0; i < n; ++i) {
      const auto* p = reinterpret_cast<const char*>(rec.data() + 988 + 162 * i);
      out.emplace_back(bytes::field_get(p, 81), bytes::field_get(p + 81, 81));
    }
    return out;
  }
  // The target must exist already: its record is read, given a new type and new hardware, and
  // written back. Without the last argument the target becomes a local client, whatever it was
  // before. Slots behind the new count are not touched.
  void set_hardware(const std::string& target, const Entries& hw, uint8_t type = DB_CLIENT | DB_TARGET_LOCAL) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = target.c_str();
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
    rec->fixed.type = type;
    rec->num_hw = static_cast<uint16_t>(hw.size());
    for (size_t i = 0; i < hw.size(); ++i) {
      bytes::field_put(rec->hw[i].name, hw[i].first);
      bytes::field_put(rec->hw[i].value, hw[i].second);
    }
    key = rec->fixed.target_name;
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), DBE_REPLACED);
  }
  // Runs the command line program as user ADM, who is passed in the environment. The result is a
  // process exit code, which is narrower than the rc that update_ips returns directly.
  RunResult cmd(std::vector<std::string> words) {
    return run({words, {{"KVXUSER", "ADM"}, {"KVXPASSWORD", ""}}, "", ""});
  }
};

Entries sorted(Entries e) {
  std::sort(e.begin(), e.end());
  return e;
}

DB_TRG_PARM parm(const std::string& name, const std::string& value) {
  // Starts out zeroed, so the bytes behind the name and the value are defined when the entry is
  // copied into a record.
  DB_TRG_PARM p{};
  bytes::field_put(p.name, name);
  bytes::field_put(p.value, value);
  return p;
}

TEST_F(QlonParamsTest, UpdateIpsMergesRemovesAndWritesTheListBack) {
  const Entries three = {{"A", "1"}, {"B", "2"}, {"C", "3"}};
  Entries grown = numbered("P", 478);
  grown.emplace_back("NEW", "n");
  Entries thousand = numbered("P", 1000);
  // P999 is replaced in a list that is already full, while X1 and X2 find no room. The target's
  // list is written all the same, with the new value, and the call returns 57.
  thousand[999].second = "changed";
  struct Case {
    const char* name;
    bool stored;  // a list is stored before
    Entries before;
    bool del;
    // Read when del is false; a deletion takes its names from the next member.
    std::vector<DB_TRG_PARM> add;
    std::vector<const char*> names;
    uint16_t rc;
    Entries after;
    // Texts that must be shown in this order; an empty vector demands that nothing is shown.
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"a new list", false, {}, false, {parm("P1", "a")}, {}, 0, {{"P1", "a"}}, {}},
      {"a replaced value keeps its place", true, three, false, {parm("B", "new")}, {}, 0,
       {{"A", "1"}, {"B", "new"}, {"C", "3"}}, {}},
      {"a deletion moves the last entry up", true, three, true, {}, {"A"}, 0, {{"C", "3"}, {"B", "2"}}, {}},
      {"a count of 0 is written as a head", true, {{"A", "1"}}, true, {}, {"A"}, 0, {}, {}},
      {"an empty list is read and grown", true, {}, false, {parm("Z", "z")}, {}, 0, {{"Z", "z"}}, {}},
      {"478 entries in one following query", true, numbered("P", 478), false, {parm("NEW", "n")}, {}, 0, grown, {}},
      {"479 entries in two", true, numbered("P", 479), true, {}, {"P0"}, 0,
       [] {
         // P0 is removed by moving the last entry, P478, into its place and shortening the list to
         // 478 entries.
         Entries e = numbered("P", 479);
         e[0] = e[478];
         e.pop_back();
         return e;
       }(),
       {}},
      {"1000 entries and two new names", true, numbered("P", 1000), false,
       {parm("X1", "x"), parm("P999", "changed"), parm("X2", "x")}, {}, 57, thousand,
       {"KVXCL103E: The installation parameters of T1 already number 1000", "KVXCL103E"}},
      {"a deletion from a missing list", false, {}, true, {}, {"GONE"}, 0, {},
       {"KVXCL750W: The installation parameter GONE is not defined for T1"}},
  };
  ASSERT_EQ(open_session("ADM"), 0);
  CO_CTX c = cl_task();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const char* key = "T1";
    // Removes what the case before has left, so that a case with stored = false really starts
    // without a record. The result is not checked because there may be nothing to delete.
    db_del(ctx(), DB_PRM, 1, &key);
    if (k.stored) put_list(DB_PRM, "T1", k.before);
    // shown() keeps growing over the cases, so the length is noted here and just the text added
    // after it is examined.
    const size_t from = shown().size();
    // The flag decides how the array is read: with 1 it holds pointers to names to be removed,
    // with 0 it holds DB_TRG_PARM entries to be merged.
    const uint16_t rc = k.del ? update_ips(c, "T1", 1, static_cast<uint16_t>(k.names.size()), k.names.data(),
                                           kTargetList)
                              : update_ips(c, "T1", 0, static_cast<uint16_t>(k.add.size()), k.add.data(),
                                           kTargetList);
    EXPECT_EQ(rc, k.rc);
    EXPECT_EQ(list(kPrm, "T1"), sorted(k.after));
    const std::string text = shown().substr(from);
    size_t at = 0;
    for (const std::string& s : k.shown) {
      at = text.find(s, at);
      EXPECT_NE(at, std::string::npos) << s << " in " << text;
      // Moving one character on makes a repeated text match a second message: the two KVXCL103E of
      // the full list are for X1 and for X2.
      ++at;
    }
    if (k.shown.empty()) {
      EXPECT_EQ(text, "");
    }
  }
  EXPECT_EQ(list(kPrm, "T3"), (Entries{{"<none>", ""}})) << "no other list is touched";
  mrx_disc_svr(c);
}

TEST_F(QlonParamsTest, TheSharedTokensRefuseAFullListAndWarnOfMissingNames) {
  put_list(DB_SHT, "ws1", numbered("S", 1000));
  ASSERT_EQ(open_session("ADM"), 0);
  CO_CTX c = cl_task();
  // S1 is in the list and could be replaced, but NEW would be entry 1001. The whole call is
  // refused, unlike the full list of a target, where the replaced value is still written.
  const DB_TRG_PARM items[] = {parm("S1", "new"), parm("NEW", "n")};
  EXPECT_EQ(update_ips(c, nullptr, 0, 2, items, kSharedList), 570);
  EXPECT_NE(shown().find("KVXCLF38E"), std::string::npos) << shown();
  EXPECT_EQ(list(kSht, "ws1"), sorted(numbered("S", 1000))) << "nothing is written, not even the replaced value";
  // The unknown name comes first to show that the warning does not stop the removal of S0: 1000
  // entries become 999 and the call returns 0.
  const char* names[] = {"NOPE", "S0"};
  EXPECT_EQ(update_ips(c, nullptr, 1, 2, names, kSharedList), 0);
  EXPECT_NE(shown().find("KVXCLF39W: The shared installation parameter NOPE"), std::string::npos) << shown();
  EXPECT_EQ(list(kSht, "ws1").size(), 999u);
  mrx_disc_svr(c);
}

TEST_F(QlonParamsTest, AddpmAndDelpmRefuseBeforeAnythingIsRead) {
  // A list to watch: it must still read A=1 after every refused command.
  put_list(DB_PRM, "T1", {{"A", "1"}});
  struct Case {
    const char* name;
    uint8_t configuration;
    std::vector<std::string> words;
    uint16_t rc;
    // Null where the case checks the code alone.
    const char* shown;
    bool help;
  };
  constexpr uint8_t kServer = 3, kBase = 1;
  const Case cases[] = {
      {"a base system", kBase, {"ADDPM", "T1", "-I", "A=2"}, 573, "KVXCLF43I", false},
      {"neither a name nor -A", kServer, {"ADDPM", "-I", "A=2"}, 567, "KVXCLF44E", false},
      {"a name and -A", kServer, {"DELPM", "T1", "-A", "-I", "A"}, 568, "KVXCLF35E", false},
      {"-A with -H", kServer, {"ADDPM", "-A", "-H", "A=2"}, 569, "KVXCLF37E", false},
      {"ADDPM without parameters", kServer, {"ADDPM", "T1"}, 89, "KVXCL114W", true},
      {"-A without -I", kServer, {"ADDPM", "-A"}, 89, "KVXCL114W", true},
      {"DELPM without names", kServer, {"DELPM", "T1"}, 107, "KVXCL117W", true},
      {"two -H of one name", kServer, {"ADDPM", "T1", "-H", "R=1", "-H", "R=2"}, 280, "KVXCL253W", false},
      {"two -I of one name", kServer, {"ADDPM", "T1", "-I", "A=2", "-I", "A=3"}, 279, "KVXCL252W", false},
      {"a DELPM -I name of 12", kServer, {"DELPM", "T1", "-I", "ABCDEFGHIJKL"}, 30, nullptr, false},
      {"the name *", kServer, {"ADDPM", "*", "-I", "A=2"}, 157, "KVXCL125E", true},
      {"a name that is nothing", kServer, {"ADDPM", "NOPE", "-I", "A=2"}, 138, "KVXCL129E", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    config().configuration = k.configuration;
    const RunResult r = cmd(k.words);
    // A process hands back the low byte of its code: 573 arrives as 573 - 512 = 61, while 89 stays
    // 89.
    EXPECT_EQ(r.exit_code, k.rc & 0xFF) << r.output << r.err;
    if (k.shown) {
      EXPECT_NE(r.output.find(k.shown), std::string::npos) << r.output;
    }
    // Compared in both directions: the syntax must be shown where help is true and must be absent
    // where it is false.
    EXPECT_EQ(r.output.find("The syntax of the command follows.") != std::string::npos, k.help) << r.output;
    // Set back before the list is read, so that the base system of the first case does not carry
    // over into the check or the next round.
    config().configuration = kServer;
    EXPECT_EQ(list(kPrm, "T1"), (Entries{{"A", "1"}}));
  }
}

TEST_F(QlonParamsTest, HardwareParametersAreMergedAndRemovedInTheTargetRecord) {
  set_hardware("T1", {{"RAM", "16"}, {"CPU", "x86"}, {"DISK", "1G"}});
  ASSERT_EQ(cmd({"ADDPM", "T1", "-H", "CPU=arm", "-H", "NIC=eth"}).exit_code, 0);
  // The server hands both lists out sorted by name.
  EXPECT_EQ(hardware("T1"), sorted({{"RAM", "16"}, {"CPU", "arm"}, {"DISK", "1G"}, {"NIC", "eth"}}));
  const std::vector<uint8_t> before = query(kRecTarget, "T1", sizeof(DB_TARGET_CONFIG));
  // Names are compared with regard to case: cpu does not match the stored CPU, so nothing is
  // removed and the target record stays the same byte for byte.
  const RunResult missing = cmd({"DELPM", "T1", "-H", "cpu"});
  EXPECT_EQ(missing.exit_code, 0) << "a missing name is a warning";
  EXPECT_NE(missing.output.find("KVXCL751W: The hardware parameter cpu is not defined for T1"), std::string::npos)
      << missing.output;
  EXPECT_EQ(query(kRecTarget, "T1", sizeof(DB_TARGET_CONFIG)), before) << "written back unchanged";
  // Both kinds go in one command. NONE is not defined as an installation parameter, which does not
  // keep RAM from being removed or change the exit code 0.
  ASSERT_EQ(cmd({"DELPM", "T1", "-H", "RAM", "-I", "NONE"}).exit_code, 0);
  EXPECT_EQ(hardware("T1"), sorted({{"NIC", "eth"}, {"CPU", "arm"}, {"DISK", "1G"}}));
  const std::vector<uint8_t> after = query(kRecTarget, "T1", sizeof(DB_TARGET_CONFIG));
  // Three entries remain in slots 0 to 2. The fourth, from 988 + 3 * 162 = 1474 up to 1636, held
  // an entry before the removal and must now be zero.
  EXPECT_TRUE(std::all_of(after.begin() + 988 + 3 * 162, after.begin() + 988 + 4 * 162, [](uint8_t b) { return b == 0; }))
      << "the last slot is cleared";

  // A full list takes new values but no new names.
  Entries full = numbered("H", 128);
  set_hardware("T3", full);
  EXPECT_EQ(cmd({"ADDPM", "T3", "-H", "NEW=1"}).exit_code, 56);
  EXPECT_EQ(hardware("T3"), sorted(full));
  EXPECT_EQ(cmd({"ADDPM", "T3", "-H", "H5=five"}).exit_code, 0);
  full[5].second = "five";
  EXPECT_EQ(hardware("T3"), sorted(full));
}

TEST_F(QlonParamsTest, AGroupWalkGoesOnPastAFullListAndStopsAtAUiMember) {
  add_targets("T1Z", 1);
  add_target({"T1U", DB_TARGET_UI | DB_TARGET_LOCAL, 0x10});
  set_hardware("T1Z0", numbered("H", 128));
  // The member that fails stands in the middle, so T1 shows what is done before the failure and T3
  // whether the walk reaches the members behind it.
  static_group("G3", {"T1", "T1Z0", "T3"});
  static_group("GUI", {"T1", "T1U", "T3"});
  const RunResult full = cmd({"ADDPM", "G3", "-H", "NEW=1", "-I", "IP=1"});
  // The code of the full member is kept as the result, although T3 after it was changed
  // successfully.
  EXPECT_EQ(full.exit_code, 56) << full.output;
  EXPECT_NE(full.output.find("KVXCL102E: The hardware parameters of T1Z0 already number 128"), std::string::npos)
      << full.output;
  EXPECT_EQ(hardware("T1"), (Entries{{"NEW", "1"}}));
  EXPECT_EQ(hardware("T3"), (Entries{{"NEW", "1"}})) << "the walk went on";
  EXPECT_EQ(list(kPrm, "T3"), (Entries{{"IP", "1"}}));
  EXPECT_EQ(list(kPrm, "T1Z0"), (Entries{{"<none>", ""}})) << "the full member's step ended";

  const RunResult ui = cmd({"ADDPM", "GUI", "-I", "UI=1"});
  EXPECT_EQ(ui.exit_code, 3) << ui.output;
  // T1 came before the UI target and keeps its new parameter: a walk that stops does not undo the
  // members already done.
  EXPECT_EQ(list(kPrm, "T1"), (Entries{{"IP", "1"}, {"UI", "1"}}));
  EXPECT_EQ(list(kPrm, "T3"), (Entries{{"IP", "1"}})) << "the walk stopped";

  // -A changes the shared tokens only.
  ASSERT_EQ(cmd({"ADDPM", "-A", "-I", "SH=1"}).exit_code, 0);
  EXPECT_EQ(list(kSht, "ws1"), (Entries{{"SH", "1"}}));
  EXPECT_EQ(list(kPrm, "T1"), (Entries{{"IP", "1"}, {"UI", "1"}}));
  ASSERT_EQ(cmd({"DELPM", "-A", "-I", "SH"}).exit_code, 0);
  EXPECT_EQ(list(kSht, "ws1"), Entries{});
}

}  // namespace
