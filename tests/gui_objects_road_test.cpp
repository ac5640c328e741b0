// The object list of a general change file on the whole road: a profile
// whose objects, file options and disk-space check are picked in
// MicroObjectWnd (kvxuitest's profile scene, driven through the UI test
// port with a PNG and a dump of each step) is built with BLD, which
// catalogues it, and installed on the server's own agent: the files arrive
// in the sandbox with the mode and owner the options gave, the directory
// is created, and LSCF shows the objects and the DISK SPACE CHECK line the
// dialog stored.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "tests/road.h"
#include "tests/support/gui_road.h"
#include "tests/support/ui_driver.h"

namespace {

namespace fs = std::filesystem;
using kvxtest::gui_wait;
using kvxtest::Json;
using road::has;
using road::Ran;

constexpr const char* kServer = "OBJSRV";
constexpr const char* kCf = "GUI.OBJECTS.REF.1";
constexpr int kList = 1008, kAttr = 206, kSpace = 1070;
constexpr int kOk = 4001, kAction = 5102, kName = 4083, kRows = 4071, kAdd = 4104, kOptions = 4080,
              kDiskSpace = 4093;
constexpr int kView = 1050, kFormat = 1200;
constexpr int kCopyFile = 0, kCreateDir = 2, kDeleteFile = 4;

class GuiObjectsRoad : public road_server::GuiRoadServer {
 protected:
  GuiObjectsRoad()
      : GuiRoadServer({kServer, "OBJNET", "OBJALL", "OBJCLI", "obj-pw1", "OBJNONE", "OBJLOW", "obj-low1"}) {}

  void SetUp() override {
    GuiRoadServer::SetUp();
    if (HasFatalFailure()) return;
    pkg_ = dir() / "pkg";
    fs::create_directories(pkg_ / "bin");
    fs::create_directories(pkg_ / "lib");
    msg_test::write_file(pkg_ / "bin/app", std::string(3000, 'a'));
    msg_test::write_file(pkg_ / "lib/a.so", std::string(1025, 'l'));
    msg_test::write_file(pkg_ / "lib/b.so", std::string(1024, 'l'));
  }

  // The profile scene's object list over `what` (profile=<file> or
  // changefile=<file>) in `mode`, its journal beside it.
  void open_list(const std::string& what, int mode = 1) {
    std::string error;
    ASSERT_TRUE(gui_.start("kvxuitest", {journal().string(), "profile", "dialog=objects", what,
                                         "mode=" + std::to_string(mode), "user=root"},
                           error))
        << error;
    ASSERT_TRUE(shown(mode == 3 ? kView : kList)) << "no object list";
  }
  fs::path journal() const { return dir() / "journal"; }
  bool shown(int frame) {
    return gui_wait([&] { return gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 10);
  }
  std::string at(int frame, int id) const { return std::to_string(frame) + " " + std::to_string(id); }
  const Json& control(const Json& dump, int frame, int id) const {
    return dump["windows"].withId(frame)["controls"].withId(id);
  }
  void type(int frame, int id, const std::string& text) {
    ASSERT_TRUE(gui_.act("key " + at(frame, id) + " ctrl+a"));
    ASSERT_TRUE(gui_.act("key " + at(frame, id) + " Backspace"));
    ASSERT_TRUE(gui_.act("text " + at(frame, id) + " " + text));
  }
  // `name` added to the list with the action in row `action` of its choice.
  void add(int action, const std::string& name) {
    const size_t before = rows();
    ASSERT_TRUE(gui_.act("select " + at(kList, kAction) + " " + std::to_string(action)));
    type(kList, kName, name);
    ASSERT_TRUE(gui_.act("click " + at(kList, kAdd)));
    ASSERT_TRUE(gui_wait([&] { return rows() == before + 1; }, 5)) << name << " not added";
  }
  size_t rows() { return control(gui_.dump(), kList, kRows)["rows"].items().size(); }
  // The name cell (the last) of each row of list `frame`.
  std::vector<std::string> names(int frame) {
    std::vector<std::string> out;
    const Json dump = gui_.dump();
    for (const Json& row : control(dump, frame, kRows)["rows"].items()) out.push_back(row["cells"].strings().back());
    return out;
  }
  // Presses `id` of the dialog `frame` and waits for it to go.
  void press(int frame, int id) {
    ASSERT_TRUE(gui_.act("click " + at(frame, id)));
    ASSERT_TRUE(gui_wait([&] { return !gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 5)) << frame;
  }
  // The line the scene journals once the list has ended; the journal is
  // emptied for the next opening.
  std::string ended() {
    std::string found;
    gui_wait(
        [&] {
          std::istringstream in(msg_test::read_file(journal()));
          for (std::string l; std::getline(in, l);)
            if (l.rfind("profile result=", 0) == 0) found = l;
          return !found.empty();
        },
        30);
    fs::remove(journal());
    return found;
  }
  bool installed() const { return has(qlon({"LSCM", kCf, "-W", kServer, "-L"}).out, "Status: INSTALLED"); }
  fs::path landed(const fs::path& target) const { return sandbox() / target.relative_path(); }

  fs::path pkg_;
};

TEST_F(GuiObjectsRoad, ObjectsPickedInTheListAreBuiltInstalledWithTheirModesAndListedWithTheirDiskSpaceCheck) {
  const fs::path profile = dir() / "objects.prof";
  msg_test::write_file(profile, std::string("CHANGE FILE TYPE: GEN\nGLOBAL NAME: ") + kCf +
                                    "\nDESCRIPTION: Objects picked in the list\nLOCAL NAME: " +
                                    (repos() / "objects.cf").string() + "\n");
  open_list("profile=" + profile.string());
  if (HasFatalFailure()) return;
  gui_.step(artifacts_, "empty");
  add(kCopyFile, (pkg_ / "bin/app").string());
  add(kCopyFile, (pkg_ / "lib/*.so").string());
  add(kCreateDir, "/opt/app/log");
  add(kDeleteFile, "/opt/old/*.tmp");
  if (HasFatalFailure()) return;
  // As root: app placed under /opt/app, setuid, and owned by bin.
  ASSERT_TRUE(gui_.act("click " + at(kList, kRows) + " 0"));
  ASSERT_TRUE(gui_.act("click " + at(kList, kOptions)));
  ASSERT_TRUE(shown(kAttr));
  type(kAttr, 4062, "/opt/app/bin/app");
  ASSERT_TRUE(gui_.act("click " + at(kAttr, 5137)));  // the actual attributes off
  type(kAttr, 5129, "-rwsr-x---");
  type(kAttr, 5126, "bin");
  gui_.step(artifacts_, "app options");
  press(kAttr, kOk);
  // The space under /opt/app: app's 3,000 bytes, 3 KB.
  ASSERT_TRUE(gui_.act("click " + at(kList, kDiskSpace)));
  ASSERT_TRUE(shown(kSpace));
  type(kSpace, 4094, "/opt/app");
  ASSERT_TRUE(gui_.act("click " + at(kSpace, 4258)));
  EXPECT_TRUE(gui_wait([&] { return control(gui_.dump(), kSpace, 4093)["text"].asString() == "3"; }, 10))
      << control(gui_.dump(), kSpace, 4093)["text"].asString();
  ASSERT_TRUE(gui_.act("click " + at(kSpace, kAdd)));
  gui_.step(artifacts_, "disk space");
  press(kSpace, kOk);
  gui_.step(artifacts_, "picked");
  ASSERT_TRUE(gui_.act("click " + at(kList, kOk)));
  const std::string line = ended();
  ASSERT_NE(line.find(" written=0 "), std::string::npos) << line;
  gui_.end();

  const Ran bld = qlon({"BLD", profile.string()});
  ASSERT_EQ(bld.rc, 0) << bld.out << log();
  const Ran lscf = qlon({"LSCF", kCf, "-L"});
  ASSERT_EQ(lscf.rc, 0) << lscf.out;
  for (const std::string& shown : {(pkg_ / "bin/app").string(), std::string("/opt/app/bin/app"),
                                   (pkg_ / "lib/*.so").string(), std::string("/opt/app/log"),
                                   std::string("/opt/old/*.tmp"),
                                   std::string("-rwsr-x---"), std::string("DISK SPACE CHECK")})
    EXPECT_TRUE(has(lscf.out, shown)) << shown << "\n" << lscf.out;

  // Shown for display over the built change file, wildcards expanded: the
  // copy wildcard as the files it found, the delete wildcard as itself;
  // OK changes nothing.
  const fs::path built = repos() / "objects.cf";
  const std::string bytes = msg_test::read_file(built);
  open_list("changefile=" + built.string(), 3);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click " + at(kView, 5123)));
  ASSERT_TRUE(shown(kFormat));
  ASSERT_TRUE(gui_.act("click " + at(kFormat, 5124)));
  press(kFormat, kOk);
  gui_.step(artifacts_, "built expanded");
  const std::vector<std::string> listed = names(kView);
  for (const std::string& expected : {(pkg_ / "lib/a.so").string(), (pkg_ / "lib/b.so").string(),
                                      std::string("/opt/old/*.tmp"), (pkg_ / "bin/app").string()})
    EXPECT_NE(std::find(listed.begin(), listed.end(), expected), listed.end()) << expected;
  EXPECT_EQ(std::find(listed.begin(), listed.end(), (pkg_ / "lib/*.so").string()), listed.end());
  ASSERT_TRUE(gui_.act("click " + at(kView, kOk)));
  EXPECT_NE(ended().find(" written=- "), std::string::npos);
  gui_.end();
  EXPECT_EQ(msg_test::read_file(built), bytes) << "display mode stores nothing";

  start_server_and_agent();
  if (HasFatalFailure()) return;
  const Ran inst = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  ASSERT_TRUE(road::wait_until([&] { return installed(); }, 120)) << log();

  struct stat app{};
  ASSERT_EQ(::stat(landed("/opt/app/bin/app").c_str(), &app), 0) << log();
  EXPECT_EQ(app.st_size, 3000);
  EXPECT_EQ(app.st_mode & 07777, static_cast<mode_t>(S_ISUID | 0750)) << std::oct << app.st_mode;
  if (const passwd* bin = ::getpwnam("bin"); bin != nullptr && ::geteuid() == 0) {
    EXPECT_EQ(app.st_uid, bin->pw_uid) << "owned by bin";
  }
  for (const char* lib : {"lib/a.so", "lib/b.so"})
    EXPECT_TRUE(fs::is_regular_file(landed(pkg_ / lib))) << lib << "\n" << log();
  EXPECT_TRUE(fs::is_directory(landed("/opt/app/log"))) << log();
}

}  // namespace
