// Control files: list entries in both forms, writing a control file,
// finding a change file's uninstall control file and an object in the
// generic ones, the driver section, the service list replaced whole (also
// when killed at each step) and the script lookup in the service area.
#include <signal.h>

#include "agent/cm_fault.h"
#include "cm_testenv.h"
#include "mora/co/co_rc.h"
#include "mora/co/file.h"

using namespace cm_test;

namespace {

class ControlFiles : public CmTest {
 protected:
  // A control file at `name` in the work area; returns its path.
  std::string ctl(const std::string& name, const std::string& text) {
    write_file(at(name), text);
    return at(name);
  }
};

TEST_F(ControlFiles, ListEntriesInBothForms) {
  struct Case {
    std::string line;
    uint16_t rc, action, type;
    char mark;
    std::string object;
  };
  const std::string longest(255, 'n');
  const Case cases[] = {
      {"*a=dd *o=/app/bin", 0, 2, 4, 0, "/app/bin"},
      {"*s=Y*a=df *o=/app/x.txt", 0, 2, 1, 'Y', "/app/x.txt"},
      {"*a=cf *o=/a *s=N", 0, 1, 1, 'N', "/a *s=N"},  // "*o=" takes the rest, "*s=" is found anywhere
      {"cf     /a b.txt", 0, 1, 1, 0, "/a b.txt"},
      {"cd /" + longest.substr(1), 0, 1, 4, 0, "/" + longest.substr(1)},
      {"cx /a", 4014, 0, 0, 0, ""},
      {"*a=zz *o=/a", 4014, 0, 0, 0, ""},
      {"*o=/a", 4014, 0, 0, 0, ""},
      {"", 4014, 0, 0, 0, ""},
      {"cf /" + longest, 4014, 0, 0, 0, ""},
      {"*a=cf *o=/" + longest, 4014, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    uint16_t action = 0, type = 0;
    char mark = 'x', object[CM_OBJ_NAME_MAX + 1] = "junk";
    size_t bad_before = count_in_log("KVXCM010E");
    EXPECT_EQ(cm_parse_listent(ctx(), c.line.c_str(), &action, &mark, &type, object), c.rc);
    EXPECT_STREQ(object, c.object.c_str());
    EXPECT_EQ(count_in_log("KVXCM010E") - bad_before, c.rc ? 1u : 0u);
    if (c.rc == 0) {
      EXPECT_EQ(action, c.action);
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(mark, c.mark);
    }
  }
}

TEST_F(ControlFiles, WrittenEntriesReadBack) {
  std::string path = ctl("UC000001", "");
  const char* lines[] = {"A.B.C", "second"};
  int32_t h = -1;
  CM_RESULT result{};
  ASSERT_EQ(cm_init_ctl_file(ctx(), path.c_str(), lines, 2, &h, &result), CO_OK);
  EXPECT_EQ(cm_put_lst_entry(ctx(), h, path.c_str(), CM_ACT_COPY, 'Y', "/d", CM_TYPE_DIR, &result), CO_OK);
  EXPECT_EQ(cm_put_lst_entry(ctx(), h, path.c_str(), CM_ACT_DELETE, 0, "/f", CM_TYPE_FILE, &result), CO_OK);
  EXPECT_EQ(cm_put_lst_entry(ctx(), h, path.c_str(), CM_ACT_DELETE, 0, std::string(256, 'n').c_str(),
                             CM_TYPE_FILE, &result),
            CM_RC_INVALID);
  EXPECT_EQ(cm_put_lst_entry(ctx(), h, path.c_str(), CM_ACT_DELETE, 0, "/a\nb", CM_TYPE_FILE, &result),
            CM_RC_INVALID);
  co_close(ctx(), h);
  EXPECT_EQ(read_file(path), "A.B.C\nsecond\nFile List:\n*a=cd *s=Y*o=/d\n*a=df *o=/f\n");
  EXPECT_EQ(result.status, 0);

  CM_RESULT missing{};
  EXPECT_EQ(cm_init_ctl_file(ctx(), at("nothere").c_str(), lines, 2, &h, &missing), CM_RC_FILE_ERR);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.sense1, 0x089A);
  EXPECT_EQ(missing.sense2, 0x0001);
}

TEST_F(ControlFiles, SearchOfGenericControlFiles) {
  const std::string body = "File List:\n*a=df *s=N*o=/app/bin/x.exe\ncf /other\n";
  const std::string generic = ctl("UC000001", "A.B\nh2\nh3\nkvxcmu\n" + body);
  const std::string install = ctl("UC000002", "A.C\nh2\nh3\nkvxcmi\n" + body);
  const std::string short_file = ctl("UC000003", "A.D\nh2\nkvxcmu\n");
  const std::string no_list = ctl("UC000004", "A.E\nh2\nh3\nkvxcma\ncf /x\n");
  const std::string bad_entry = ctl("UC000005", "A.F\nh2\nh3\nkvxcma\nFile List:\nzz /x\n");
  struct Case {
    const char* what;
    std::string path, object;
    uint16_t type, action, rc;
  };
  const Case cases[] = {
      {"a directory matches what lies in it", generic, "/app", 4, 2, 0},
      {"but not for a copy", generic, "/app", 4, 1, 4000},
      {"the object itself", generic, "/app/bin/x.exe", 1, 1, 0},
      {"an old-form entry", generic, "/other", 1, 1, 0},
      {"not generic: kvxcmi", install, "/app/bin/x.exe", 1, 1, 4000},
      {"shorter than four lines", short_file, "/x", 1, 1, 4000},
      {"no file list", no_list, "/x", 1, 1, 4000},
      {"an entry that does not parse", bad_entry, "/x", 1, 1, 4014},
      {"missing file", at("UC000009"), "/x", 1, 1, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t type = 0, action = 0;
    char mark = 0;
    CM_RESULT result{};
    EXPECT_EQ(cm_get_oattrs_cf(ctx(), c.path.c_str(), c.object.c_str(), c.type, c.action, &type, &action, &mark,
                               &result),
              c.rc);
  }
  uint16_t type = 0, action = 0;
  char mark = 0;
  CM_RESULT result{};
  ASSERT_EQ(cm_get_oattrs_cf(ctx(), generic.c_str(), "/app", 4, 2, &type, &action, &mark, &result), CO_OK);
  EXPECT_EQ(type, CM_TYPE_FILE);
  EXPECT_EQ(action, CM_ACT_DELETE);
  EXPECT_EQ(mark, 'N');

  char buffer[760];
  S_READ_INFO reader{};
  EXPECT_EQ(cm_open_gen_flist(ctx(), install.c_str(), &reader, buffer, sizeof buffer, &result), CM_RC_INVALID);
  EXPECT_EQ(cm_open_gen_flist(ctx(), no_list.c_str(), &reader, buffer, sizeof buffer, &result), CM_RC_FILE_ERR);
  EXPECT_TRUE(logged("KVXCM014E"));
}

TEST_F(ControlFiles, UninstallControlFileOfAChangeFile) {
  fs::path udir = work() / "uninst";
  fs::create_directories(udir);
  write_file(udir / "UC000001", "A.B\nh\nh\nkvxcmu\nFile List:\ndf /app/a\n");
  write_file(udir / "UX000002", "C.D\nh\nh\nkvxcmu\nFile List:\ndf /app/c\n");
  write_file(udir / "UC000003", "a.b\n");  // case counts
  char path[256];
  CM_RESULT result{};
  EXPECT_EQ(cm_locate_ucf(ctx(), "A.B", nullptr, udir.c_str(), path, &result), CO_OK);
  EXPECT_EQ(std::string(path), (udir / "UC000001").string());
  EXPECT_EQ(cm_locate_ucf(ctx(), "C.D", nullptr, udir.c_str(), path, &result), CM_RC_NOT_FOUND);

  uint16_t type = 0, action = 0;
  char mark = 0;
  EXPECT_EQ(cm_scan_udir_o(ctx(), udir.c_str(), nullptr, path, "/app/a", 1, 2, &type, &action, &mark, &result),
            CO_OK);
  EXPECT_EQ(std::string(path), (udir / "UC000001").string());
  EXPECT_EQ(cm_scan_udir_o(ctx(), udir.c_str(), (udir / "UC000001").c_str(), path, "/app/a", 1, 2, &type, &action,
                           &mark, &result),
            CM_RC_NOT_FOUND);
  EXPECT_EQ(cm_scan_udir_o(ctx(), udir.c_str(), nullptr, path, "/app/c", 1, 2, &type, &action, &mark, &result),
            CM_RC_NOT_FOUND);

  EXPECT_EQ(cm_locate_ucf(ctx(), "A.B", nullptr, (work() / "none").c_str(), path, &result), CM_RC_FILE_ERR);
  EXPECT_TRUE(logged("KVXCM361E"));
  EXPECT_EQ(result.sense1, 0x089A);
}

TEST_F(ControlFiles, FirstLineAndDriverSection) {
  std::string backup = ctl("backup.ctl", "A.B\nh\nCM Driver Section:\n\npost.sh\nFile List:\n");
  char buffer[512];
  S_READ_INFO reader{};
  CM_RESULT result{};
  char* line = nullptr;
  EXPECT_EQ(cm_match_cf_name(ctx(), "A.B", backup.c_str(), &reader, buffer, sizeof buffer, &result), CO_OK);
  ASSERT_EQ(co_get_text(ctx(), CO_TEXT_NEXT, &reader, &line), CO_OK);
  EXPECT_STREQ(line, "h");
  co_close_text(ctx(), &reader);
  EXPECT_EQ(cm_match_cf_name(ctx(), "A.C", backup.c_str(), &reader, buffer, sizeof buffer, &result), 4000);
  EXPECT_EQ(cm_match_cf_name(ctx(), "A.B", at("none").c_str(), &reader, buffer, sizeof buffer, &result), 8449);

  ASSERT_EQ(cm_open_at_dsect(ctx(), backup.c_str(), &reader, buffer, sizeof buffer, &result), CO_OK);
  ASSERT_EQ(co_get_text(ctx(), CO_TEXT_NEXT, &reader, &line), CO_OK);
  EXPECT_STREQ(line, "") << "an empty script line is a line";
  ASSERT_EQ(co_get_text(ctx(), CO_TEXT_NEXT, &reader, &line), CO_OK);
  EXPECT_STREQ(line, "post.sh");
  co_close_text(ctx(), &reader);

  std::string plain = ctl("activate.ctl", "A.B\nFile List:\n");
  EXPECT_EQ(cm_open_at_dsect(ctx(), plain.c_str(), &reader, buffer, sizeof buffer, &result), CM_RC_FILE_ERR);
  EXPECT_TRUE(logged("KVXCM014E"));
  EXPECT_EQ(result.sense1, 0x0838);
  EXPECT_EQ(result.sense2, 0x0024);
}

class ServiceList : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    if (IsSkipped()) return;
    for (const char* d : {"a", "b", "c"}) fs::create_directories(svc() / d / "sub");
    write_file(svc() / "service.ctl", old_list());
  }
  fs::path svc() const { return work() / "svc"; }
  std::string old_list() const {
    return (svc() / "a").string() + "\n" + (svc() / "b").string() + "\n" + (svc() / "c").string() + "\n";
  }
  std::string new_list() const { return (svc() / "a").string() + "\n" + (svc() / "c").string() + "\n"; }
  uint16_t remove_b(CO_CTX c) {
    char line[CM_SCF_LINE];
    CM_RESULT result{};
    return cm_modify_scf(c, line, svc().c_str(), work().c_str(), (svc() / "b").c_str(), &result);
  }
};

TEST_F(ServiceList, RemovesTheLineAndTheSubdirectory) {
  EXPECT_EQ(remove_b(ctx()), CO_OK);
  EXPECT_EQ(read_file(svc() / "service.ctl"), new_list());
  EXPECT_FALSE(fs::exists(svc() / "b"));
  EXPECT_TRUE(fs::exists(svc() / "a" / "sub"));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(svc())) ++files;
  EXPECT_EQ(files, 3u) << "no temporary file is left";

  fs::remove(svc() / "service.ctl");
  char line[CM_SCF_LINE];
  CM_RESULT result{};
  EXPECT_EQ(cm_modify_scf(ctx(), line, svc().c_str(), work().c_str(), (svc() / "a").c_str(), &result),
            CM_RC_FILE_ERR);
  EXPECT_TRUE(fs::exists(svc() / "a"));
}

#ifdef KVX_FAULT_POINTS
unsigned g_kill_at = 0;
void kill_at(unsigned step) {
  if (step == g_kill_at) ::raise(SIGKILL);
}

TEST_F(ServiceList, KilledAtEachStepLeavesTheOldListOrTheNew) {
  bool finished = false;
  for (unsigned step = 1; !finished && step < 20; ++step) {
    SCOPED_TRACE("killed before step " + std::to_string(step));
    write_file(svc() / "service.ctl", old_list());
    int code = in_child([&](CO_CTX c) {
      g_kill_at = step;
      cm_set_fault_hook(kill_at);
      return int(remove_b(c));
    });
    finished = code == 0;
    std::string list = read_file(svc() / "service.ctl");
    EXPECT_TRUE(list == old_list() || list == new_list()) << list;
    if (finished) {
      EXPECT_EQ(list, new_list());
    } else {
      EXPECT_EQ(code, 128 + SIGKILL);
    }
  }
  EXPECT_TRUE(finished);
}
#endif

TEST_F(CmTest, ScriptLookupStaysInTheServiceArea) {
  fs::path svc = work() / "svc";
  fs::create_directories(svc);
  write_file(svc / "pre.sh", "exit 0\n");
  write_file(work() / "outside.sh", "exit 0\n");
  char path[256];
  EXPECT_EQ(cm_check_service(ctx(), "pre.sh one two", svc.c_str(), path), CO_RC_FILE_EXISTS);
  EXPECT_EQ(std::string(path), (svc / "pre.sh").string() + " one two");
  EXPECT_EQ(cm_check_service(ctx(), "missing.sh", svc.c_str(), path), CO_OK);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(cm_check_service(ctx(), "../outside.sh", svc.c_str(), path), CO_OK);
  EXPECT_STREQ(path, "");
}

}  // namespace
