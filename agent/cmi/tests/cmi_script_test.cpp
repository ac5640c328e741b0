// Pre- and post-install scripts: a script carried in the change file, run
// from a fresh subdirectory of the work area and deleted; a command that
// only begins with an object's name; a post-install script staged in the
// service area; exit codes against the CM result and the destructive flag.
#include "agent/cmi/tests/cmi_testenv.h"

namespace {

using cm_cf::ChangeFile;
using namespace cmi_test;

class ScriptTest : public CmiTest {
 protected:
  fs::path marker() const { return dir() / "ran"; }
  // A script that records its own path, its arguments and whether the
  // change file's file is in place yet, then exits with `code`.
  cm_cf::Object script(const std::string& target, int code) const {
    cm_cf::Object o = cm_cf::file(
        target, "#!/bin/sh\necho \"$0 $*\" >> " + marker().string() + "\n" + "test -e " + on_c("/opt/app/a.txt") +
                    " && echo extracted >> " + marker().string() + "\nexit " + std::to_string(code) + "\n");
    o.mode = 0100755;
    return o;
  }
  ChangeFile with(const cm_cf::Object& s, cm_cf::Script which, const std::string& command) const {
    ChangeFile c;
    c.scripts[which] = command;
    c.objects = {s, cm_cf::file("/opt/app/a.txt", "a")};
    return c;
  }
  std::vector<std::string> work_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ScriptTest, APreInstallScriptOfTheChangeFileRunsFromAFreshSubdirectoryAndIsDeleted) {
  // The script's own name is that of the request's status file: it must not
  // land on it.
  const Outcome o = install(with(script("/opt/tools/rrstatus", 0), cm_cf::kPreInstall, "/opt/tools/rrstatus one two"));
  EXPECT_EQ(o.result().status, 0) << log();
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_OK);
  const std::string ran = read_file(marker());
  EXPECT_EQ(ran.find(work().string() + "/prescript"), 0u) << ran;
  EXPECT_NE(ran.find("/rrstatus one two YES NUL YES " + backup_dir().string() + "\n"), std::string::npos) << ran;
  EXPECT_EQ(ran.find("extracted"), std::string::npos) << "the script runs before any object is extracted";
  for (const std::string& name : work_entries()) EXPECT_EQ(name.find("prescript"), std::string::npos) << name;
  EXPECT_EQ(read_file(on_c("/opt/app/a.txt")), "a");
}

TEST_F(ScriptTest, ACommandThatOnlyBeginsWithAnObjectsNameRunsAsWritten) {
  write_file(on_c("/opt/tools/setup.shx"), "#!/bin/sh\necho \"$0 $*\" >> " + marker().string() + "\n");
  fs::permissions(on_c("/opt/tools/setup.shx"), fs::perms(0755));
  Request req;
  req.removability = 48;
  const Outcome o = install(with(script("/opt/tools/setup.sh", 0), cm_cf::kPreInstall, "/opt/tools/setup.shx"), req);
  EXPECT_EQ(o.result().status, 0) << log();
  EXPECT_EQ(read_file(marker()), on_c("/opt/tools/setup.shx") + " YES NUL NO NUL\n");
}

TEST_F(ScriptTest, APostInstallScriptStagedInTheServiceAreaRunsFromThere) {
  Request req;
  req.alter_active = CMI_SERVICE;
  req.removability = CMI_DESIRED;
  const Outcome o = install(with(script("/opt/tools/post.sh", 0), cm_cf::kPostInstall, "/opt/tools/post.sh"), req);
  EXPECT_EQ(o.result().status, 0) << log();
  EXPECT_EQ(o.result().destructive, 1);
  EXPECT_EQ(read_file(marker()), service_dir().string() + on_c("/opt/tools/post.sh") + " NO " +
                                     service_dir().string() + " DESIRED " + backup_dir().string() + "\n");
}

struct ExitCase {
  cm_cf::Script which;
  int code;
  uint16_t status;
  const char* senses;
  uint16_t destructive;
  bool extracted;
};

TEST_F(ScriptTest, ExitCodesAgainstTheResultAndTheDestructiveFlag) {
  const ExitCase cases[] = {
      {cm_cf::kPreInstall, 0, 0, "0000/0000", 0, true},
      {cm_cf::kPreInstall, 51, 0, "0000/0000", 0, true},
      {cm_cf::kPreInstall, 7, CM_STATUS_FAILED, "0838/0041", 0, false},
      {cm_cf::kPreInstall, 101, CM_STATUS_FAILED, "0838/0043", 0, false},
      {cm_cf::kPostInstall, 0, 0, "0000/0000", 1, true},
      {cm_cf::kPostInstall, 7, CM_STATUS_FAILED, "0838/0042", 1, true},
      {cm_cf::kPostInstall, 101, CM_STATUS_FAILED, "0838/0044", 0, true},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.which == cm_cf::kPreInstall ? "pre" : "post") << " exit " << c.code);
    fs::remove_all(c_root());
    write_file(ucf(), kUcfHead);
    // The post-install script is an object of the change file; the
    // pre-install script lies in place already.
    const std::string name = "/opt/tools/s" + std::to_string(c.code) + ".sh";
    cm_cf::Object s = script(name, c.code);
    if (c.which == cm_cf::kPreInstall) {
      write_file(on_c(name), s.data);
      fs::permissions(on_c(name), fs::perms(0755));
      s = cm_cf::file("/opt/other.txt", "other");
    }
    Request req;
    req.removability = 48;
    const Outcome o = install(with(s, c.which, name), req);
    EXPECT_EQ(o.result().status, c.status) << log();
    EXPECT_EQ(o.senses(), c.senses);
    EXPECT_EQ(o.result().destructive, c.destructive);
    EXPECT_EQ(o.script_exit(), uint32_t(c.code));
    EXPECT_EQ(fs::exists(on_c("/opt/app/a.txt")), c.extracted);
    EXPECT_EQ(o.rrs.slot[0].dsst, c.status ? DST_COMPLETE_ERR : DST_COMPLETE_OK);
  }
}

}  // namespace
