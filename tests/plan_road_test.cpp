// The road of a plan between two servers of one host, each an installation
// of its own: a plan stored on A by the plan library (catalogued, its file
// stored, committed) and exported from A with the command line's EXP -O P
// is imported into B with IMP -O P (catalogued and committed there, its
// file in B's own repository) and exported from B again byte for byte.
// Every step runs in processes of its own: the command line as the program
// kvxqlonrun, the plan library in a task of A.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/db/kvxdb.h"
#include "mora/sf/kvxsf.h"
#include "mora/uc/uc_plnfile.h"
#include "mora/uc/uc_plnprof.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/plan_store.h"
#include "tests/road.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/servers.h"

namespace {

namespace fs = std::filesystem;
using servers::require;
using servers::require_ok;
using servers::Server;

constexpr const char* kPlan = "PLANS.NIGHTLY";
// The command line's user, and the plan library's (a session without a
// password check, as a program on the server machine opens it).
constexpr const char* kCliUser = "PLANCLI";
constexpr const char* kCliPwd = "plan-pw1";
constexpr const char* kLibUser = "PLANLIB";

const std::string kProfile = std::string("GLOBAL NAME: ") + kPlan +
                             "\nERROR SEVERITY: 8\n"
                             "ENTRY:\nID: INST1\nFUNCTION: INST APP.ED.REF.1 -DM S -C E -DB 05/02/26 -TB 09:30\n"
                             "ENTRY:\nID: INV1\nFUNCTION: INV\nCONDITION: ET(INST1) <= WARNING\n";

class PlanRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Server* s : {&a_, &b_}) {
      set_up(*s);
      if (HasFatalFailure()) return;
    }
    ::setenv("KVXUSER", kCliUser, 1);
    ::setenv("KVXPASSWORD", kCliPwd, 1);
  }

  static fs::path repos(const Server& s) { return s.dir() / "repos"; }

  // A server with its own repository, database, users and target password.
  static void set_up(const Server& s) {
    fs::create_directories(repos(s));
    fs::create_directories(s.dir() / "work");
    s.configure("WORKSTATION NAME: " + s.name + "\nREPOSITORY: " + repos(s).string() +
                "\nWORK AREA: " + (s.dir() / "work").string() +
                "\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: " + s.name +
                " TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: NET" + s.name.back() + "\nTARGET MODE: PUSH\n");
    ASSERT_EQ(tool(s, "printf 'target-pw\\n' | " + env(s) + road::bin() + "/kvxtgtpw"), 0) << tool_out(s);
    ASSERT_EQ(tool(s, env(s) + road::bin() + "/kvxdbini"), 0) << tool_out(s);
    ASSERT_TRUE(servers::ran_well_in(s, [](CO_CTX ctx) {
      require_ok(rb_blocks::put_profile(ctx, "PLANALL", {3, 3, 3, 3, 3, 3, 0, 1, 1}), "profile");
      require_ok(rb_blocks::put_user(ctx, kCliUser, kCliPwd, "PLANALL", 3, true, {}), "user");
      require_ok(rb_blocks::put_user(ctx, kLibUser, "", "PLANALL", 3, true, {}), "user");
    })) << s.name;
  }
  static std::string env(const Server& s) { return "kvxcfg=" + s.inst.dir() + " "; }
  static int tool(const Server& s, const std::string& command) {
    return std::system((command + " >" + (s.dir() / "tool.out").string() + " 2>&1").c_str());
  }
  static std::string tool_out(const Server& s) { return s.name + ": " + msg_test::read_file(s.dir() / "tool.out"); }

  // A command of the command line on server `s`.
  static road::Ran qlon(const Server& s, const std::vector<std::string>& words) {
    ::setenv("kvxcfg", s.inst.dir().c_str(), 1);
    return road::qlon(s.dir(), words);
  }
  static std::string log(const Server& s) { return msg_test::read_file(s.dir() / "kvxlog"); }

  Server a_{"PLANSRVA"}, b_{"PLANSRVB"};
};

// In a task of a server: the plan's catalog entry there, which must be a
// committed plan's, and the path of its stored file on that server.
void check_catalogued(CO_CTX ctx, fs::path* stored) {
  cat_entry e{};
  dc_glob name{};
  require_ok(co_dot_to_glob(ctx, &name, kPlan), "co_dot_to_glob");
  const void* key = &name;
  require_ok(db_get(ctx, DB_CAT, 1, &key, &e, sizeof e), "the plan's catalog entry");
  require(e.not_committed == 0, "the entry is committed");
  require(e.obj_type == 0x801050, "the entry is a plan's");
  char local[256] = {};
  co::bytes::field_put(local, sizeof local, co::bytes::field_get(e.local_names[0], sizeof e.local_names[0]));
  require_ok(sf_token_subst(ctx, local, nullptr), "the local name's tokens");
  *stored = local;
}

TEST_F(PlanRoad, APlanExportedFromOneServerImportsIntoAnotherAndExportsBackByteForByte) {
  // A: the plan library catalogues the plan, stores its file and commits.
  ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
    road::store_plan_profile(ctx, a_.name, kLibUser, a_.dir() / "nightly.prof", kProfile);
  })) << log(a_);

  const fs::path from_a = a_.dir() / "nightly-a.pln";
  road::Ran r = qlon(a_, {"EXP", kPlan, from_a.string(), "-O", "P"});
  ASSERT_EQ(r.rc, 0) << r.out << log(a_);
  const std::string exported = msg_test::read_file(from_a);
  ASSERT_GT(exported.size(), 2756u) << "an envelope and its entries";

  r = qlon(b_, {"IMP", from_a.string(), "-O", "P"});
  ASSERT_EQ(r.rc, 0) << r.out << log(b_);
  // On B the plan is B's own: committed, its file in B's repository.
  const fs::path b_repos = repos(b_);
  ASSERT_TRUE(servers::ran_well_in(b_, [&](CO_CTX ctx) {
    fs::path stored;
    check_catalogued(ctx, &stored);
    require(stored.parent_path() == b_repos, "stored in B's repository, not at " + stored.string());
    require(msg_test::read_file(stored) == exported, "B stores the file as it came");
  })) << log(b_);

  const fs::path from_b = b_.dir() / "nightly-b.pln";
  r = qlon(b_, {"EXP", kPlan, from_b.string(), "-O", "P"});
  ASSERT_EQ(r.rc, 0) << r.out << log(b_);
  EXPECT_EQ(msg_test::read_file(from_b), exported);
}

}  // namespace
