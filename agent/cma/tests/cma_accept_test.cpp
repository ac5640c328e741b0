// The accept driver run for real through the driver call, after an install
// by the real install driver: the copies deleted but "backup.ctl", the
// scripts around it with their arguments, and the edge cases of its
// initialisation and of a command too long for its buffer.
#include <sys/stat.h>

#include "agent/cma/cma.h"
#include "agent/cmi/tests/cmi_testenv.h"

namespace {

using cm_cf::ChangeFile;
using namespace cmi_test;

class AcceptTest : public CmiTest {
 protected:
  void SetUp() override {
    CmiTest::SetUp();
    if (IsSkipped()) return;
    use_real_driver("kvxcma");
  }
  ChangeFile road() {
    ChangeFile c;
    c.objects = {cm_cf::file("/opt/app/a.txt", "new a"), cm_cf::file("/opt/app/new/b.txt", "new b"),
                 cm_cf::removal("/opt/app/old.txt")};
    return c;
  }
  void installed(const ChangeFile& c = ChangeFile()) {
    write_file(on_c("/opt/app/a.txt"), "old a");
    write_file(on_c("/opt/app/old.txt"), "old file");
    ASSERT_EQ(install(c.objects.empty() ? road() : c).result().status, 0) << log();
    ASSERT_GT(tree(backup_dir()).size(), 1u);
  }
  // The record of an accept of the change file installed last, as
  // accept_rh leaves it before the driver call; the install's result (when
  // within an install) has sense 2 at 7.
  // `command`: the driver's command line ("" = the usual).
  Outcome accept(uint16_t reqtype = ACCEPT_REQ, const std::string& service = "NUL",
                 const std::string& backup = "", const std::string& command = "") {
    auto r = cm_test::make_record(reqtype, 0);
    std::memset(r->report, 0, sizeof r->report);
    cm_result_of(r.get())->sense2 = 7;
    r->slot[0].dsst = DST_STARTED;
    std::snprintf(r->work_area, sizeof r->work_area, "%s", work().c_str());
    std::snprintf(r->backup_subdir, sizeof r->backup_subdir, "%s",
                  backup.empty() ? backup_dir().c_str() : backup.c_str());
    std::snprintf(r->service_subdir, sizeof r->service_subdir, "%s", service.c_str());
    cm_save_status(ctx(), at("rrstatus").c_str(), r.get());
    Outcome o;
    co_test::Result res = call({work().string(), std::to_string(CM_OP_ACCEPT), std::to_string(KVXCM075E),
                                command.empty() ? "kvxcma " + at("rrstatus") : command});
    o.exit = res.code;
    o.line = res.out + res.err;
    load(at("rrs.after"), &o.rrs);
    return o;
  }
  static std::string cm(const Outcome& o) {
    char s[32];
    std::snprintf(s, sizeof s, "%u %u %04X/%04X", o.result().status, o.result().destructive, o.result().sense1,
                  o.result().sense2);
    return s;
  }
  static uint32_t exit_code(const Outcome& o) {
    uint32_t v;
    std::memcpy(&v, o.rrs.report + CMA_EXIT_AT, 4);
    return v;
  }
  cm_cf::Object recorder(const std::string& name, int exit_with = 0) {
    cm_cf::Object o = cm_cf::file(name, "#!/bin/sh\necho \"$*\" >> " + (dir() / "script.out").string() + "\nexit " +
                                            std::to_string(exit_with) + "\n");
    o.mode = 0100755;
    return o;
  }
};

TEST_F(AcceptTest, AnAcceptDeletesEveryCopyButTheBackupControlFile) {
  installed();
  const auto active = tree(c_root());
  const std::string bcf = read_file(backup_dir() / "backup.ctl");
  write_file(backup_dir().string() + on_c("/opt/app/a.txt") + ".tmp.4242.0", "left by a killed copy");
  const Outcome o = accept();
  EXPECT_EQ(o.line.substr(0, 4), "rc=0") << o.line << log();
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK);
  EXPECT_EQ(o.rrs.slot[0].dsact, DRA_NONE);
  EXPECT_EQ(cm(o), "0 1 0000/0007") << "the destructive flag is set";
  EXPECT_EQ(tree(backup_dir()), (std::map<std::string, std::string>{{"backup.ctl", bcf}}));
  EXPECT_EQ(tree(c_root()), active);
}

// Scripts: from the service subdirectory when it holds them, with the
// request's word, the backup and the service subdirectory; a failing
// pre-accept script leaves every copy; within an install the script's exit
// code is not written and the install's result stays.
TEST_F(AcceptTest, ScriptsRunWithTheirArgumentsAndAFailingOneKeepsTheCopies) {
  struct Case {
    const char* what;
    uint16_t reqtype;
    bool in_service;
    int pre_exit;
    const char* args;  // %B backup subdirectory, %S service subdirectory
    uint16_t dsst;
    bool copies_kept;
    uint32_t exit_code;
  };
  const Case cases[] = {
      {"accept, active area", ACCEPT_REQ, false, 0, "ACCEPT %B NUL", DST_COMPLETE_OK, false, 0},
      {"accept, script staged in the service area", ACCEPT_REQ, true, 0, "ACCEPT %B %S", DST_COMPLETE_OK, false, 0},
      {"within an install", INSTALL_REQ, false, 0, "INSTALL %B NUL", DST_COMPLETE_OK, false, 0},
      {"pre-accept exits 5", ACCEPT_REQ, false, 5, "ACCEPT %B NUL", DST_COMPLETE_ERR, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(c_root());
    fs::remove_all(backup_dir());
    fs::remove_all(service_dir());
    fs::remove(ucf());
    fs::remove(dir() / "script.out");
    ChangeFile cf = road();
    cf.objects.push_back(recorder("/opt/app/pre.sh", c.pre_exit));
    cf.scripts[cm_cf::kPreAccept] = "/opt/app/pre.sh";
    installed(cf);
    const size_t copies = tree(backup_dir()).size();
    std::string service = "NUL";
    if (c.in_service) {
      service = service_dir().string();
      const fs::path staged = service + on_c("/opt/app/pre.sh");
      write_file(staged, "#!/bin/sh\necho \"staged $*\" >> " + (dir() / "script.out").string() + "\n");
      chmod(staged.c_str(), 0755);
    }
    const Outcome o = accept(c.reqtype, service);
    EXPECT_EQ(o.rrs.slot[0].dsst, c.dsst) << o.line << log();
    std::string args = c.args;
    args.replace(args.find("%B"), 2, backup_dir().string());
    if (args.find("%S") != std::string::npos) args.replace(args.find("%S"), 2, service);
    EXPECT_EQ(read_file(dir() / "script.out"), (c.in_service ? "staged " : "") + args + "\n");
    EXPECT_EQ(tree(backup_dir()).size(), c.copies_kept ? copies : 1u);
    EXPECT_EQ(exit_code(o), c.exit_code);
    if (c.reqtype != ACCEPT_REQ) {
      EXPECT_EQ(cm(o), "0 0 0000/0007") << "the install's result as it was";
    }
  }
}

// The first argument names the status file by its directory: its last
// eight characters are taken for "rrstatus", whatever they are.
TEST_F(AcceptTest, TheLastEightCharactersOfTheArgumentStandForRrstatus) {
  installed();
  const std::string bcf = read_file(backup_dir() / "backup.ctl");
  const Outcome o = accept(ACCEPT_REQ, "NUL", "", "kvxcma " + (work() / "anything").string());
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK) << o.line << log();
  EXPECT_EQ(tree(backup_dir()), (std::map<std::string, std::string>{{"backup.ctl", bcf}}));
}

// The driver section of "backup.ctl" cut short; a command too long for its
// buffer of 768 characters once its arguments are added; no status file
// named, or a name shorter than "rrstatus": the driver ends without
// writing, and the driver call finds the slot as it left it.
TEST_F(AcceptTest, ShortSectionsTooLongCommandsAndBadArgumentsAsATable) {
  installed();
  const std::string bcf = read_file(backup_dir() / "backup.ctl");
  const std::string head = bcf.substr(0, bcf.find("CM Driver Section:\n") + 19);
  const size_t copies = tree(backup_dir()).size();
  // A backup subdirectory and a service subdirectory of long names, and a
  // script whose placed name is long: together past 767 characters.
  const size_t pad = 243 - dir().string().size() - 5;  // a backup.ctl path of 254 characters
  const fs::path deep = dir() / std::string(pad / 2, 'b') / std::string(pad - pad / 2, 'b') / "bk";
  const std::string long_service = "/" + std::string(200, 's') + "/" + std::string(53, 's');
  const std::string long_script = "/" + std::string(250, 'p');
  struct Case {
    const char* what;
    uint16_t reqtype;
    std::string section;  // after "CM Driver Section:" ("" = as the install wrote it)
    bool deep_backup;
    std::string command;  // the driver's command line ("" = the usual)
    uint16_t dsst;
    const char* cm;
    const char* message;
  };
  const Case cases[] = {
      {"two lines, accept request", ACCEPT_REQ, "\n\n", false, "", DST_COMPLETE_ERR, "2 0 0838/0024", "KVXCM014E"},
      {"two lines, within an install", INSTALL_REQ, "\n\n", false, "", DST_COMPLETE_OK, "0 0 0000/0007",
       "KVXCM158I"},
      {"a command past its buffer", ACCEPT_REQ, "\n\n" + long_script + "\n\n", true, "", DST_COMPLETE_ERR,
       "2 0 0838/0043", "KVXCM196E"},
      {"no status file named", ACCEPT_REQ, "", false, "kvxcma", DST_STARTED, "2 0 0838/0024", nullptr},
      {"a name shorter than rrstatus", ACCEPT_REQ, "", false, "kvxcma abc", DST_STARTED, "2 0 0838/0024", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path backup = c.deep_backup ? deep : backup_dir();
    write_file(backup / "backup.ctl", c.section.empty() ? bcf : head + c.section);
    if (c.deep_backup) write_file(backup / "copy", "a copy");
    const size_t logged_before = log().size();
    const Outcome o = accept(c.reqtype, c.deep_backup ? long_service : "NUL", backup.string(), c.command);
    EXPECT_EQ(o.rrs.slot[0].dsst, c.dsst) << o.line;
    EXPECT_EQ(cm(o), c.cm);
    if (c.message) {
      EXPECT_NE(log().find(c.message, logged_before), std::string::npos) << log().substr(logged_before);
    }
    EXPECT_EQ(tree(backup_dir()).size(), copies) << "nothing deleted";
    if (c.deep_backup) {
      EXPECT_TRUE(fs::exists(backup / "copy"));
    }
  }
}

}  // namespace
