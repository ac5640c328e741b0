// The checks on the names and catalog entries of a request's change files,
// through vl_validate with each check's flag: CM global names, catalogued
// and committed entries, compressed files, the local file of an initiate
// (and that a client cannot probe a path outside the server's file area),
// classes, and the name forms a fetch cannot resolve.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mora/db/kvxdb.h"
#include "mora/vl/tests/vl_testenv.h"
#include "tests/support/open_watch.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCf = "ACME.TOOL.REF.V1";

class FileChecks : public vl_test::VlTest {
 protected:
  void SetUp() override {
    VlTest::SetUp();
    if (IsSkipped()) return;
    scene(kCf);
  }
  // Changes a catalogued entry in place.
  template <class Fn>
  void edit_catalog(const std::string& name, Fn fn) {
    cat_entry e{};
    dc_glob g;
    ASSERT_EQ(co_dot_to_glob(ctx(), &g, name.c_str()), 0);
    const dc_glob* key = &g;
    ASSERT_EQ(db_get(ctx(), DB_CAT, 0, &key, &e, sizeof e), 0) << name;
    fn(e);
    key = &e.glob;
    const uint16_t rc = db_put(ctx(), DB_CAT, 0, &key, &e, sizeof e);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
};

TEST_F(FileChecks, CmNamesNeedTheLevelTokensOfTheirKind) {
  struct Case {
    uint16_t type;
    const char* name;
    uint32_t result;
  } cases[] = {
      {Q_INSTALL_REQ, "ACME.TOOL.REF.L1", 0},               // a refresh needs its level
      {Q_INSTALL_REQ, "ACME.TOOL.UPD.L1", VL_CHK_CM_GFN},  // an update needs base and level
      {Q_INSTALL_REQ, "ACME.TOOL.UPD.L1.L2", 0},
      {Q_INSTALL_REQ, "ACME.TOOL.FIX.L1", VL_CHK_CM_GFN},
      {Q_INSTALL_REQ, "ACME.TOOL.REF", VL_CHK_CM_GFN},
      {Q_INSTALL_REQ, "ACME.TOOL.V1", VL_CHK_CM_GFN},  // no subtree token
      {Q_INSTALL_REQ, "T0.T1.T2.T3.T4.T5.T6.T7.UPD.L9", VL_CHK_CM_GFN},  // level beyond ten tokens
      {Q_REMOVE_REQ, "ACME.TOOL.UPD.L1", VL_CHK_CM_GFN},
      {Q_UNINSTALL_REQ, "ACME.TOOL", 0},
      {Q_UNINSTALL_REQ, "ACME.REF.TOOL.UPD.L1", VL_CHK_CM_GFN},  // two subtree tokens
      {Q_DELETE_REQ, "ACME.TOOL", 0},
  };
  for (const Case& c : cases) {
    auto q = request(c.type, "ag1", c.name);
    const size_t from = log_size();
    reset_counts();
    const Outcome o = validate(*q, VL_CHK_CM_GFN);
    EXPECT_EQ(o.result, c.result) << c.name;
    if (c.result == 0) continue;
    EXPECT_EQ(o.sense, VL_SENSE_BAD_NAME) << c.name;
    EXPECT_EQ(o.failing, c.name);
    EXPECT_TRUE(logged(std::string("KVXVL014E: ") + kCor + " Sense 08380024: the global name " + c.name, from))
        << log();
  }
  EXPECT_EQ(vl_read_counts().cat, 0u);
}

TEST_F(FileChecks, AnInstallNamesTheFirstCorequisiteWithABadName) {
  auto q = request(Q_INSTALL_REQ, "ag1", kCf);
  set_coreqs(*q, {"ACME.LIB.REF.V1", "ACME.LIB.UPD.L1", "ACME.X.FIX.L1"});
  const Outcome o = validate(*q, VL_CHK_CM_GFN);
  EXPECT_EQ(o.result, VL_CHK_CM_GFN);
  EXPECT_EQ(o.failing, "ACME.LIB.UPD.L1");
}

TEST_F(FileChecks, CatalogCheckWantsEntriesAndACommittedMainFile) {
  catalog("ACME.LIB.REF.V1");
  catalog("ACME.OPEN.REF.V1");
  edit_catalog("ACME.OPEN.REF.V1", [](cat_entry& e) { e.not_committed = 1; });
  struct Case {
    const char* what;
    uint16_t type;
    const char* dest;
    const char* main;
    std::vector<std::string> coreqs;
    uint32_t result, sense;
    const char* message;
  } cases[] = {
      {"all there", Q_INSTALL_REQ, "ag1", kCf, {"ACME.LIB.REF.V1"}, 0, 0, nullptr},
      {"missing corequisite", Q_INSTALL_REQ, "ag1", kCf, {"ACME.NONE.REF.V1"}, VL_CHK_CATALOGED, VL_SENSE_NOT_FOUND,
       "KVXVL007E"},
      {"main not committed", Q_INSTALL_REQ, "ag1", "ACME.OPEN.REF.V1", {}, 1, VL_SENSE_CF_INVALID, "KVXVL141E"},
      // Only the main file's commit counts.
      {"corequisite not committed", Q_INSTALL_REQ, "ag1", kCf, {"ACME.OPEN.REF.V1"}, 0, 0, nullptr},
      {"initiate of a missing file", Q_INITIATE_REQ, "ag1", "ACME.NONE", {}, VL_CHK_CATALOGED, VL_SENSE_NOT_FOUND,
       "KVXVL007E"},
      {"fetch from this server", QE_TYPE_FETCH, sf_test::kServer, "ACME.NONE", {}, VL_CHK_CATALOGED,
       VL_SENSE_NOT_FOUND, "KVXVL007E"},
      {"fetch from another target", QE_TYPE_FETCH, "ag1", "ACME.NONE", {}, 0, 0, nullptr},
      {"delete", Q_DELETE_REQ, "ag1", "ACME.NONE", {}, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    auto q = request(c.type, c.dest, c.main);
    set_coreqs(*q, c.coreqs);
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_CATALOGED);
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.sense, c.sense) << c.what;
    if (c.message) {
      EXPECT_TRUE(logged(c.message, from)) << c.what << "\n" << log();
    }
  }
}

TEST_F(FileChecks, AnInstallOfACompressedFileNamesThatFile) {
  catalog("ACME.LIB.REF.V1");
  catalog("ACME.ZIP.REF.V1");
  edit_catalog("ACME.ZIP.REF.V1", [](cat_entry& e) { e.caller91 = VL_STORED_COMPRESSED; });
  auto q = request(Q_INSTALL_REQ, "ag1", kCf);
  set_coreqs(*q, {"ACME.LIB.REF.V1", "ACME.ZIP.REF.V1"});
  const size_t from = log_size();
  const Outcome o = validate(*q, VL_CHK_COMPRESSED);
  EXPECT_EQ(o.result, VL_CHK_COMPRESSED);
  EXPECT_EQ(o.sense, VL_SENSE_BAD_NAME);
  EXPECT_EQ(o.failing, "ACME.ZIP.REF.V1");
  EXPECT_TRUE(logged("KVXVL039E", from));
  // Only installs ship the file.
  auto send = request(Q_REMOVE_REQ, "ag1", "ACME.ZIP.REF.V1");
  EXPECT_EQ(validate(*send, VL_CHK_COMPRESSED).result, 0u);
}

TEST_F(FileChecks, AnInitiateNeedsItsLocalFileOnTheServer) {
  const fs::path inside = dir() / "procs" / "run.cmd";
  touch(inside);
  catalog("ACME.RUN", 0, CLASS_PROCEDURE, inside.string());
  catalog("ACME.GONE", 0, CLASS_PROCEDURE, (dir() / "procs" / "gone.cmd").string());
  auto ok = request(Q_INITIATE_REQ, "ag1", "ACME.RUN");
  EXPECT_EQ(validate(*ok, VL_CHK_FILE_EXST).result, 0u);

  auto gone = request(Q_INITIATE_REQ, "ag1", "ACME.GONE");
  const size_t from = log_size();
  const Outcome o = validate(*gone, VL_CHK_FILE_EXST);
  EXPECT_EQ(o.result, VL_CHK_FILE_EXST);
  EXPECT_EQ(o.sense, VL_SENSE_NOT_FOUND);
  EXPECT_EQ(o.failing, "ACME.GONE");
  EXPECT_TRUE(logged("KVXVL008E: " + std::string(kCor) + " Sense 089a0001: the file ACME.GONE", from)) << log();

  // A send-and-initiate runs its work file, not the catalog's local name.
  auto send = request(Q_SINITIATE_REQ, "ag1", "ACME.GONE");
  sf_test::put_text(send->dc_names.data_file.name, inside.string());
  EXPECT_EQ(validate(*send, VL_CHK_FILE_EXST).result, 0u);
  auto send_ok = request(Q_SINITIATE_REQ, "ag1", "ACME.RUN");
  sf_test::put_text(send_ok->dc_names.data_file.name, (dir() / "nowhere.cmd").string());
  EXPECT_EQ(validate(*send_ok, VL_CHK_FILE_EXST).result, VL_CHK_FILE_EXST);
}

// The file a request names itself (an uncatalogued initiate's file, a
// send-and-initiate's work file) is probed only inside the server's file
// area: a name that leaves it is refused with KVXFS034E and counts as
// missing, whether the file exists or not.
TEST_F(FileChecks, AFileTheRequestNamesIsProbedOnlyInTheServersFileArea) {
  const fs::path inside = dir() / "procs" / "run.cmd";
  touch(inside);
  catalog("ACME.RUN", 0, CLASS_PROCEDURE, inside.string());
  const fs::path outside = fs::path(dir().string() + "-outside") / "secret.cmd";
  touch(outside);
  fs::create_directory_symlink(outside.parent_path(), dir() / "procs" / "leak");
  struct Case {
    std::string path;
    uint32_t result;
    bool leaves;  // the name leaves the file area
  } cases[] = {
      {inside.string(), 0, false},
      {(dir() / "procs" / "none.cmd").string(), VL_CHK_FILE_EXST, false},
      {outside.string(), VL_CHK_FILE_EXST, true},
      {(dir() / ".." / outside.parent_path().filename() / "secret.cmd").string(), VL_CHK_FILE_EXST, true},
      {(dir() / "procs" / "leak" / "secret.cmd").string(), VL_CHK_FILE_EXST, true},
      {"/etc/passwd", VL_CHK_FILE_EXST, true},
  };
  struct Kind {
    const char* what;
    uint16_t type;
    uint32_t flags;
    const char* name;
    DC_FILE DC_NAMES::*file;  // where the request carries the name
  } kinds[] = {{"uncatalogued initiate", Q_INITIATE_REQ, 0x200, "", &DC_NAMES::third_file},
               {"send-and-initiate", Q_SINITIATE_REQ, 0, "ACME.RUN", &DC_NAMES::data_file}};
  test_support::OpenWatch watch(outside.parent_path().string());
  ASSERT_TRUE(watch.ok());
  for (const Kind& k : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.what) + " " + c.path);
      auto q = request(k.type, "ag1", k.name);
      q->flags = k.flags;
      sf_test::put_text((q->dc_names.*k.file).name, c.path);
      const size_t from = log_size();
      reset_counts();
      const Outcome o = validate(*q, VL_CHK_FILE_EXST);
      EXPECT_EQ(o.result, c.result);
      EXPECT_EQ(logged("KVXFS034E", from), c.leaves) << log();
      EXPECT_FALSE(watch.opened()) << "nothing outside is opened";
      if (k.flags) { EXPECT_EQ(vl_read_counts().cat, 0u) << "an uncatalogued file needs no catalog"; }
      if (c.result == 0) continue;
      EXPECT_EQ(o.sense, VL_SENSE_NOT_FOUND);
      // An uncatalogued file's refusal names the path, not a global name.
      if (k.flags) { EXPECT_TRUE(logged("Sense 089a0001: the file " + c.path + " of the", from)) << log(); }
    }
  }
  std::error_code ec;
  fs::remove_all(outside.parent_path(), ec);
}

// An uncatalogued initiate (EXECF, the GUI's Execute File) carries its file
// in the entry's third file, where both clients write it; the work-file
// field that a send-and-initiate uses is not looked at.
TEST_F(FileChecks, AnUncataloguedInitiateIsCheckedByItsOwnFileName) {
  const fs::path run = dir() / "procs" / "run.cmd";
  touch(run);
  struct Case {
    const char* what;
    std::string third, data;  // the two file fields of the entry
    uint32_t result;
  } cases[] = {
      {"its own field filled", run.string(), "", 0},
      {"its own field filled, the work file another", run.string(), (dir() / "none.cmd").string(), 0},
      {"empty", "", "", VL_CHK_FILE_EXST},
      {"only in the work-file field", "", run.string(), VL_CHK_FILE_EXST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto q = request(Q_INITIATE_REQ, "ag1", "");
    q->flags = RR_UNCAT_INITIATE;
    sf_test::put_text(q->dc_names.third_file.name, c.third);
    sf_test::put_text(q->dc_names.data_file.name, c.data);
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_FILE_EXST);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(logged("KVXFS034E", from), c.third.empty()) << log();
    EXPECT_EQ(logged("KVXVL008E", from), c.result != 0) << log();
  }
}

// The local name of a catalogued initiate has the server's token values
// and the destination's name in it, and they may lead out of the server's
// file area: such a name is refused with KVXFS034E and counts as missing,
// and nothing outside is opened, as for a name the client gives.
TEST_F(FileChecks, ACataloguedLocalNameIsProbedOnlyInTheFileAreaAfterItsTokens) {
  const fs::path outside = fs::path(dir().string() + "-outside") / "secret.cmd";
  touch(outside);
  touch(dir() / "procs" / "run.cmd");
  fs::create_directory_symlink(outside.parent_path(), dir() / "procs" / "leak");
  const std::string up = "../" + outside.parent_path().filename().string();
  target(up);  // a target whose name leads up
  struct Case {
    std::string local;  // the catalogued local name
    std::string sub;    // the server's value of $(SUB)
    std::string dest;
    uint32_t result;
    bool leaves;
  } cases[] = {
      {(dir() / "$(SUB)" / "run.cmd").string(), "procs", "ag1", 0, false},
      {(dir() / "$(SUB)" / "none.cmd").string(), "procs", "ag1", VL_CHK_FILE_EXST, false},
      {(dir() / "$(SUB)" / "secret.cmd").string(), up, "ag1", VL_CHK_FILE_EXST, true},
      {(dir() / "$(SUB)" / "secret.cmd").string(), "procs/leak", "ag1", VL_CHK_FILE_EXST, true},
      {"$(SUB)/passwd", "/etc", "ag1", VL_CHK_FILE_EXST, true},
      {(dir() / "$(TARGET)" / "secret.cmd").string(), "", up, VL_CHK_FILE_EXST, true},
  };
  test_support::OpenWatch watch(outside.parent_path().string());
  ASSERT_TRUE(watch.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local + " with " + c.sub + " for " + c.dest);
    ASSERT_LT(c.sub.size(), 50u) << "a token value holds 49 characters";
    put_tokens(DB_PRM, sf_test::kServer, {{"SUB", c.sub}});
    catalog("ACME.RUN", 0, CLASS_PROCEDURE, c.local);
    auto q = request(Q_INITIATE_REQ, c.dest, "ACME.RUN");
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_FILE_EXST);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(logged("KVXFS034E", from), c.leaves) << log();
    EXPECT_FALSE(watch.opened()) << "nothing outside is opened";
    if (c.result) { EXPECT_TRUE(logged("KVXVL008E: " + std::string(kCor) + " Sense 089a0001: the file ACME.RUN", from)); }
  }
  std::error_code ec;
  fs::remove_all(outside.parent_path(), ec);
}

TEST_F(FileChecks, TheClassOfEachFileMustFitTheRequest) {
  catalog("ACME.LIB.REF.V1", 0, CLASS_SHARE);
  catalog("ACME.DATA.REF.V1", 0, 0x20100000);
  catalog("ACME.RUN", 0, CLASS_PROCEDURE);
  struct Case {
    const char* what;
    uint16_t type;
    const char* main;
    std::vector<std::string> coreqs;
    uint8_t new_state;
    uint32_t result;
    const char* failing;
    const char* message;
  } cases[] = {
      {"software and shared", Q_INSTALL_REQ, kCf, {"ACME.LIB.REF.V1"}, 0, 0, "", nullptr},
      {"flat data third", Q_INSTALL_REQ, kCf, {"ACME.LIB.REF.V1", kCf, "ACME.DATA.REF.V1"}, 0, VL_CHK_FILE_CLSS,
       "ACME.DATA.REF.V1", "KVXVL038E"},
      {"initiate of a procedure", Q_INITIATE_REQ, "ACME.RUN", {}, 0, 0, "", nullptr},
      {"initiate of software", Q_SINITIATE_REQ, kCf, {}, 0, VL_CHK_FILE_CLSS, kCf, "KVXVL041E"},
      {"procedure to distributed", Q_UPDCM_REQ, "ACME.RUN", {}, CM_DISTRIBUTED, 0, "", nullptr},
      {"procedure to installed", Q_UPDCM_REQ, "ACME.RUN", {}, CM_I_R_ACTIVE, VL_CHK_FILE_CLSS, "ACME.RUN",
       "KVXVL134E"},
      {"software to installed", Q_UPDCM_REQ, kCf, {}, CM_I_R_ACTIVE, 0, "", nullptr},
  };
  for (const Case& c : cases) {
    auto q = request(c.type, "ag1", c.main);
    set_coreqs(*q, c.coreqs);
    if (c.type == Q_UPDCM_REQ) q->type_data[11] = c.new_state;  // the new state byte
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_FILE_CLSS);
    EXPECT_EQ(o.result, c.result) << c.what << "\n" << log();
    if (!c.message) continue;
    EXPECT_EQ(o.sense, 0x08380021u) << c.what;
    EXPECT_EQ(o.failing, c.failing) << c.what;
    EXPECT_TRUE(logged(c.message, from)) << c.what;
  }
}

TEST_F(FileChecks, AFetchRefusesNamesItCannotResolve) {
  remote("rem2", "NET", "");
  struct Case {
    const char* dest;
    const char* name;
    uint32_t result;
    const char* message;
  } cases[] = {
      {"rem1", "ACME.TO*", VL_CHK_SPCL_TKNS, "KVXVL034E"},  // "*" after other characters
      {"rem1", "ACME.*", 0, nullptr},
      {"ag1", "ACME.TO*", 0, nullptr},  // a local target expands it
      {"ag1", "ACME.&SERVER", VL_CHK_SPCL_TKNS, "KVXVL035E"},
      {"rem1", "ACME.&SERVER", 0, nullptr},
  };
  for (const Case& c : cases) {
    auto q = request(QE_TYPE_FETCH, c.dest, c.name);
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_SPCL_TKNS);
    EXPECT_EQ(o.result, c.result) << c.dest << " " << c.name;
    if (!c.message) continue;
    EXPECT_EQ(o.sense, VL_SENSE_TARGET_KIND);
    EXPECT_EQ(o.failing, dotted(ctx(), q->dc_names.fetch_name));
    EXPECT_TRUE(logged(c.message, from)) << log();
  }
}

}  // namespace
