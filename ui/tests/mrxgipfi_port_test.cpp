// The object list of a general change file as a user meets it:
// kvxuitest's profile scene (a profile read into a record without a
// server) opening MicroObjectWnd, driven through the UI test port with a
// PNG and a dump of each step: adding objects of each action with the
// refusals of their names, a remote file's learnt names, the file options,
// the format and the disk space from the list, and what OK, Cancel, Enter
// and Secure package leave in the profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/tests/profile_port.h"

namespace fs = std::filesystem;

namespace {

using kvxtest::gui_wait;
using kvxtest::Json;
using kvxtest::ProfilePort;

constexpr int kFrame = 1008, kViewFrame = 1050, kAttrFrame = 206, kFormatFrame = 1200, kSpaceFrame = 1070;
constexpr int kOk = 4001, kCancel = 2, kAction = 5102, kName = 4083, kList = 4071, kAdd = 4104, kRemove = 4055,
              kOptions = 4080, kFormat = 5123, kDiskSpace = 4093, kPack = 4242, kSecure = 5100, kFind = 4223;
constexpr int kCopyFile = 0, kCopyRemote = 1, kCreateDir = 2, kDeleteDir = 3, kDeleteFile = 4;

class ObjectListPort : public ProfilePort {
 protected:
  ObjectListPort() : ProfilePort(kFrame, "object list") {}
  void SetUp() override {
    ProfilePort::SetUp();
    pkg_ = install_.dir() / "pkg";
    fs::create_directories(pkg_ / "bin");
    fs::create_directories(pkg_ / "lib");
    std::ofstream(pkg_ / "bin/app") << std::string(3000, 'a');
    std::ofstream(pkg_ / "lib/a.so") << std::string(1025, 'l');
    std::ofstream(pkg_ / "lib/b.so") << std::string(1024, 'l');
  }
  Json open_on(const std::string& body, const std::string& mode = "1", const std::string& user = "root") {
    return open(mode == "3" ? kViewFrame : kFrame,
                {"dialog=objects", "profile=" + profile(body), "mode=" + mode, "user=" + user});
  }
  void choose(int action) {
    ASSERT_TRUE(gui_.act("select " + at(kAction) + " " + std::to_string(action)));
    const Json dump = gui_.dump();
    const std::vector<std::string> items = control(dump, kAction)["items"].strings();
    ASSERT_GT(items.size(), static_cast<size_t>(action));
    EXPECT_TRUE(gui_wait([&] { return control(gui_.dump(), kAction)["text"].asString() == items[action]; }, 3))
        << items[action];
  }
  // The name added with `action`: the text of the box that refused it, ""
  // when none came.
  std::string add(int action, const std::string& name) {
    choose(action);
    type(kName, name);
    click(kAdd);
    return box_shown();
  }
  // Waits (bounded) for dialog `frame` over the list.
  Json over(int frame) {
    Json dump;
    if (!gui_wait([&] { return (dump = gui_.dump())["windows"].withId(frame)["visible"].asBool(); }, 5))
      ADD_FAILURE() << "no dialog " << frame;
    return dump;
  }
  const Json& in(const Json& dump, int frame, int id) const {
    return dump["windows"].withId(frame)["controls"].withId(id);
  }
  void type_in(int frame, int id, const std::string& text) {
    const std::string where = std::to_string(frame) + " " + std::to_string(id);
    ASSERT_TRUE(gui_.act("key " + where + " ctrl+a"));
    ASSERT_TRUE(gui_.act("key " + where + " Backspace"));
    if (!text.empty()) {
      ASSERT_TRUE(gui_.act("text " + where + " " + text));
    }
  }
  void press(int frame, int id) {
    ASSERT_TRUE(gui_.act("click " + std::to_string(frame) + " " + std::to_string(id)));
    gui_wait([&] { return !gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 5);
  }
  // The cells of each row of the list, joined by "|".
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    const Json dump = gui_.dump();
    for (const Json& row : control(dump, kList)["rows"].items()) {
      std::string line;
      for (const std::string& cell : row["cells"].strings()) line += cell + "|";
      out.push_back(line);
    }
    return out;
  }
  static std::string field(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
  }
  fs::path pkg_;
};

TEST_F(ObjectListPort, AGenProfileGetsItsObjectsAttributesFormatAndDiskSpaceAndOkWritesThemBack) {
  Json dump = open_on("");
  step("empty");
  EXPECT_FALSE(control(dump, kOk)["enabled"].asBool()) << "no objects: OK greyed";
  EXPECT_FALSE(control(dump, kAdd)["enabled"].asBool());
  EXPECT_TRUE(control(dump, kAction)["focus"].asBool());
  EXPECT_EQ(add(kCopyFile, (pkg_ / "bin/app").string()), "");
  EXPECT_TRUE(control(gui_.dump(), kOk)["enabled"].asBool());
  EXPECT_EQ(add(kCopyFile, (pkg_ / "lib/*.so").string()), "");
  EXPECT_EQ(add(kCreateDir, "/opt/app/log"), "");
  // A remote file: its options come up; confirmed with a source at install
  // under another prefix, the next remote file is proposed the same.
  choose(kCopyRemote);
  type(kName, "/srv/pkg/tool");
  click(kAdd);
  dump = over(kAttrFrame);
  step("remote options");
  EXPECT_EQ(in(dump, kAttrFrame, 5119)["text"].asString(), "/srv/pkg/tool");
  type_in(kAttrFrame, 5119, "/net/dist/pkg/tool");
  type_in(kAttrFrame, 4062, "/opt/app/bin/tool");
  press(kAttrFrame, kOk);
  type(kName, "/srv/pkg/sub/helper");
  click(kAdd);
  dump = over(kAttrFrame);
  step("learnt names");
  EXPECT_EQ(in(dump, kAttrFrame, 5119)["text"].asString(), "/net/dist/pkg/sub/helper");
  EXPECT_EQ(in(dump, kAttrFrame, 4062)["text"].asString(), "/opt/app/bin/sub/helper");
  press(kAttrFrame, kOk);
  type(kName, "/elsewhere/x");
  click(kAdd);
  dump = over(kAttrFrame);
  EXPECT_EQ(in(dump, kAttrFrame, 5119)["text"].asString(), "/elsewhere/x") << "outside the prefix: its own name";
  press(kAttrFrame, kCancel);
  EXPECT_EQ(rows().size(), 5u) << "a remote file whose options were cancelled is not added";
  // Options on app as root: the mode and owner.
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 0"));
  EXPECT_TRUE(control(gui_.dump(), kOptions)["enabled"].asBool());
  click(kOptions);
  over(kAttrFrame);
  press(kAttrFrame, 5137);  // use actual attributes off
  type_in(kAttrFrame, 5129, "-rwsr-x---");
  type_in(kAttrFrame, 5126, "bin");
  step("app options");
  press(kAttrFrame, kOk);
  // Format: size and UNIX columns.
  click(kFormat);
  over(kFormatFrame);
  ASSERT_TRUE(gui_.act("click 1200 5125"));
  ASSERT_TRUE(gui_.act("click 1200 5129"));
  press(kFormatFrame, kOk);
  step("formatted");
  const std::vector<std::string> lines = rows();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_NE(lines[0].find("3000"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("-rwsr-x---"), std::string::npos) << lines[0];
  // Disk space: the real kilobytes of the files whose targets lie under
  // the package: app and the two libraries, 5,049 bytes.
  click(kDiskSpace);
  over(kSpaceFrame);
  type_in(kSpaceFrame, 4094, pkg_.string());
  ASSERT_TRUE(gui_.act("click 1070 4258"));
  EXPECT_TRUE(gui_wait([&] { return in(gui_.dump(), kSpaceFrame, 4093)["text"].asString() == "5"; }, 10))
      << in(gui_.dump(), kSpaceFrame, 4093)["text"].asString();
  ASSERT_TRUE(gui_.act("click 1070 4104"));
  step("disk space");
  press(kSpaceFrame, kOk);
  const std::string line = end_line(kOk);
  EXPECT_EQ(field(line, "written"), "0") << line;
  EXPECT_EQ(field(line, "objects"), "5") << line;
  EXPECT_EQ(field(line, "checks"), pkg_.string() + ":5;") << line;
  const std::string text = profile_text();
  for (const char* expected : {"/opt/app/log", "/net/dist/pkg/tool", "/opt/app/bin/sub/helper", "-rwsr-x---", "bin"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The format is there at the next opening.
  dump = open_on("");
  click(kFormat);
  dump = over(kFormatFrame);
  EXPECT_TRUE(in(dump, kFormatFrame, 5125)["checked"].asBool());
  EXPECT_TRUE(in(dump, kFormatFrame, 5129)["checked"].asBool());
  press(kFormatFrame, kCancel);
}

TEST_F(ObjectListPort, NamesAreRefusedByActionWithTheirBoxAndNothingIsAdded) {
  std::ofstream(install_.dir() / "plain") << "x";
  struct Case {
    int action;
    std::string name, box;
  } cases[] = {
      {kCopyFile, pkg_.string(), "Cannot add this directory with FILE specified in the Action field."},
      {kDeleteFile, pkg_.string(), "Cannot add this directory with FILE specified in the Action field."},
      {kCopyFile, (pkg_ / "missing").string(), "Cannot add a non-existant file to Change File"},
      {kCreateDir, "/opt/log*", "Cannot add a directory containing wildcards in file name"},
      {kCopyFile, std::string(250, 'n'),
       "Filename is too long when fully qualified.\n\r\nPlease enter a valid filename."},
  };
  open_on("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    EXPECT_EQ(add(c.action, c.name), c.box);
    EXPECT_TRUE(control(gui_.dump(), kName)["focus"].asBool());
  }
  EXPECT_TRUE(rows().empty());
  // Accepted: a wildcard matching nothing, an existing directory to create
  // or delete, a file to delete that does not exist, the same file twice.
  EXPECT_EQ(add(kCopyFile, (pkg_ / "none*").string()), "");
  EXPECT_EQ(add(kCreateDir, pkg_.string()), "");
  EXPECT_EQ(add(kDeleteDir, pkg_.string()), "");
  EXPECT_EQ(add(kDeleteFile, "/opt/old"), "");
  EXPECT_EQ(add(kCopyFile, (pkg_ / "bin/app").string()), "");
  click(kAdd);  // the name stays: a second Add adds it again
  EXPECT_EQ(rows().size(), 6u);
  // A directory whose name is a file: refused only under Secure package.
  EXPECT_EQ(add(kCreateDir, (install_.dir() / "plain").string()), "");
  click(kSecure);
  EXPECT_EQ(add(kCreateDir, (install_.dir() / "plain").string()),
            "Cannot add this file with DIRECTORY specified in the Action field.");
  // OK checks the list it is about to store: the one added before Secure
  // package was checked refuses it, and the dialog stays.
  click(kOk);
  EXPECT_EQ(box_shown(), "Cannot add this file with DIRECTORY specified in the Action field.");
  EXPECT_TRUE(gui_.dump()["windows"].withId(kFrame)["visible"].asBool());
  const std::string line = end_line(kCancel);
  EXPECT_EQ(field(line, "objects"), "0") << line;
}

TEST_F(ObjectListPort, CancelLeavesTheSummaryAsItWasAndOkWithAnEmptyListStoresNoArray) {
  const std::string body = "PACK FILES: YES\nOBJECT:\n  SOURCE NAME: " + (pkg_ / "bin/app").string() +
                           "\n  TARGET NAME: /opt/app\n  TYPE: FILE\n  ACTION: COPY\n"
                           "OBJECT:\n  TARGET NAME: /opt/old\n  TYPE: FILE\n  ACTION: DELETE\n";
  open_on(body);
  const std::string before_pack = control(gui_.dump(), kPack)["checked"].asBool() ? "2" : "0";
  EXPECT_EQ(before_pack, "2");
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 1"));
  EXPECT_FALSE(control(gui_.dump(), kOptions)["enabled"].asBool()) << "a delete object has no options";
  click(kRemove);
  EXPECT_EQ(add(kCreateDir, "/opt/new"), "");
  click(kPack);
  click(kSecure);
  step("changed");
  std::string line = end_line(kCancel);
  EXPECT_EQ(field(line, "objects"), "2") << line;
  EXPECT_EQ(field(line, "moh_count"), "2") << line;
  EXPECT_EQ(field(line, "pack"), "2") << line;
  EXPECT_EQ(field(line, "secure"), "0") << line;
  EXPECT_EQ(field(line, "sources"), (pkg_ / "bin/app").string() + ":1/1;/opt/old:1/2;") << line;
  // Every row removed, OK: a null array and 0; Enter with an empty name is OK.
  open_on(body);
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 0"));
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 1 ctrl"));
  click(kRemove);
  EXPECT_FALSE(control(gui_.dump(), kOk)["enabled"].asBool());
  line = end_by_key(kName);
  EXPECT_EQ(field(line, "result"), "4001") << line;
  EXPECT_EQ(field(line, "objects"), "0") << line;
  EXPECT_EQ(field(line, "moh_count"), "0") << line;
  EXPECT_EQ(field(line, "array"), "null") << line;
  EXPECT_EQ(field(line, "pack"), "2") << line;
}

TEST_F(ObjectListPort, EnterWithANameAddsItAndDisplayModeShowsTheObjectsWithoutChangingThem) {
  open_on("");
  type(kName, (pkg_ / "bin/app").string());
  ASSERT_TRUE(gui_.act("key " + at(kName) + " Return"));
  EXPECT_TRUE(gui_wait([&] { return rows().size() == 1; }, 5));
  const std::string line = end_line(kOk);
  EXPECT_EQ(field(line, "objects"), "1") << line;
  Json dump = open_on("SECURE PACKAGE: YES\nOBJECT:\n  SOURCE NAME: " + (pkg_ / "lib/*.so").string() +
                          "\n  TARGET NAME: /opt/lib/*.so\n  TYPE: FILE\n  ACTION: COPY\n",
                      "3");
  step("display");
  for (int id : {kName, kAdd, kRemove, kAction, kCancel}) EXPECT_FALSE(has_control(dump, id)) << id;
  EXPECT_FALSE(control(dump, kSecure)["enabled"].asBool());
  EXPECT_TRUE(control(dump, kSecure)["checked"].asBool());
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(field(end_line(kOk), "written"), "-");
}

}  // namespace

namespace {

TEST_F(ObjectListPort, MoreObjectsThanTheListHoldsOpenForDisplayOnlyWithAWarningAndNoneIsDropped) {
  std::string body;
  for (int i = 0; i <= 16000; ++i)
    body += "OBJECT:\n  TARGET NAME: /opt/old/f" + std::to_string(i) + "\n  TYPE: FILE\n  ACTION: DELETE\n";
  start({"profile", "dialog=objects", "profile=" + profile(body), "mode=1"});
  Json dump;
  ASSERT_TRUE(gui_wait([&] { return (dump = gui_.dump())["boxes"].size() > 0; }, 60)) << "no warning";
  EXPECT_EQ(box_shown(), "The change file holds more than 16000 files: the list shows them for display only, so "
                         "that none is lost.");
  ASSERT_TRUE(gui_wait([&] { return gui_.dump()["windows"].withId(kViewFrame)["visible"].asBool(); }, 10));
  dump = gui_.dump();
  EXPECT_TRUE(dump["windows"].withId(kViewFrame)["controls"].withId(kAdd).isNull());
  ASSERT_TRUE(gui_.act("click " + std::to_string(kViewFrame) + " " + std::to_string(kOk)));
  std::string line;
  gui_wait([&] {
    for (const std::string& l : fresh())
      if (l.rfind("profile result=", 0) == 0) return line = l, true;
    return false;
  }, 20);
  EXPECT_EQ(field(line, "objects"), "16001") << line.substr(0, 200);
  // Whatever the scene writes back still holds every object.
  const std::string text = profile_text();
  size_t objects = 0;
  for (size_t at = text.find("OBJECT:"); at != std::string::npos; at = text.find("OBJECT:", at + 1)) ++objects;
  EXPECT_EQ(objects, 16001u);
}

}  // namespace

namespace {

TEST_F(ObjectListPort, TheOptionalCellsShowOnlyWhatACopiedObjectCarries) {
  const std::string app = (pkg_ / "bin/app").string();
  open_on("OBJECT:\n  SOURCE NAME: " + app + "\n  TARGET NAME: /opt/app\n  TYPE: FILE\n  ACTION: COPY\n"
          "  OWNER: bob\n  GROUP: staff\n  UNIX ATTR: -rwxr-x---\n  GENERAL ATTR: R\n"
          "OBJECT:\n  SOURCE NAME: " + (pkg_ / "lib/*.so").string() +
          "\n  TARGET NAME: /opt/lib/*.so\n  TYPE: FILE\n  ACTION: COPY\n  GROUP: wheel\n"
          "OBJECT:\n  SOURCE NAME: /srv/tool\n  SOURCE NAME AT INSTALL: /net/tool\n  TARGET NAME: /opt/tool\n"
          "  TYPE: REMOTE_FILE\n  ACTION: COPY\n"
          "OBJECT:\n  TARGET NAME: /opt/log\n  TYPE: DIRECTORY\n  ACTION: CREATE\n"
          "OBJECT:\n  TARGET NAME: /opt/old\n  TYPE: FILE\n  ACTION: DELETE\n");
  EXPECT_EQ(rows(), (std::vector<std::string>{"COPY FILE|||||||" + app + "|",
                                              "COPY FILE|||||||" + (pkg_ / "lib/*.so").string() + "|",
                                              "COPY REMOTE FILE|||||||/srv/tool|", "CREATE DIRECTORY|||||||/opt/log|",
                                              "DELETE FILE|||||||/opt/old|"}));
  click(kFormat);
  over(kFormatFrame);
  for (int id : {5125, 5126, 5127, 5128, 5129, 5130}) ASSERT_TRUE(gui_.act("click 1200 " + std::to_string(id)));
  press(kFormatFrame, kOk);
  step("every column");
  const std::vector<std::string> cells = rows();
  ASSERT_EQ(cells.size(), 5u);
  // The size is the one the object holds (its file is read at build time).
  EXPECT_EQ(cells[0], "COPY FILE|        0|bob|staff|R-----|-rwxr-x---|-------|" + app + "|");
  // A wildcard shows its overrides only, and no size.
  EXPECT_EQ(cells[1], "COPY FILE|||wheel||||" + (pkg_ / "lib/*.so").string() + "|");
  EXPECT_EQ(cells[2], "COPY REMOTE FILE|||||||/srv/tool|");
  EXPECT_EQ(cells[4], "DELETE FILE|||||||/opt/old|");
  end_line(kCancel);
}

}  // namespace

namespace {

constexpr int kFileDialog = 1100, kFileList = 1120, kFileName = 1152, kFileAdd = 1, kFileClose = 2;

// Find opens the adding file dialog over the list: each file picked there
// is added with the action chosen, and a remote file's options come up
// over the file dialog before it is added.
TEST_F(ObjectListPort, FindAddsEachPickedFileAndARemoteFileAsksItsOptionsOverTheFileDialog) {
  open_on("");
  choose(kCopyFile);
  click(kFind);
  over(kFileDialog);
  type_in(kFileDialog, kFileName, (pkg_ / "lib").string());
  ASSERT_TRUE(gui_.act("click " + std::to_string(kFileDialog) + " " + std::to_string(kFileAdd)));
  ASSERT_TRUE(gui_wait([&] { return in(gui_.dump(), kFileDialog, kFileList)["lines"].strings().size() == 2; }, 5));
  ASSERT_TRUE(gui_.act("click 1100 1120 0"));
  ASSERT_TRUE(gui_.act("click 1100 1120 1"));
  step("find two");
  ASSERT_TRUE(gui_.act("click 1100 1"));
  EXPECT_TRUE(gui_wait([&] { return rows().size() == 2; }, 5)) << rows().size();
  EXPECT_TRUE(gui_.dump()["windows"].withId(kFileDialog)["visible"].asBool()) << "the file dialog stays for more";
  press(kFileDialog, kFileClose);
  const std::vector<std::string> picked = rows();
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_NE(picked[0].find((pkg_ / "lib/a.so").string()), std::string::npos) << picked[0];
  EXPECT_NE(picked[1].find((pkg_ / "lib/b.so").string()), std::string::npos) << picked[1];
  // A remote file found: its options dialog stands over the file dialog,
  // and the file is added once they are confirmed.
  choose(kCopyRemote);
  click(kFind);
  over(kFileDialog);
  type_in(kFileDialog, kFileName, (pkg_ / "bin").string());
  ASSERT_TRUE(gui_.act("click 1100 1"));
  ASSERT_TRUE(gui_wait([&] { return in(gui_.dump(), kFileDialog, kFileList)["lines"].strings().size() == 1; }, 5));
  ASSERT_TRUE(gui_.act("click 1100 1120 0"));
  ASSERT_TRUE(gui_.act("click 1100 1"));
  Json dump = over(kAttrFrame);
  step("remote found");
  EXPECT_TRUE(dump["windows"].withId(kFileDialog)["visible"].asBool());
  EXPECT_EQ(in(dump, kAttrFrame, 5119)["text"].asString(), (pkg_ / "bin/app").string());
  type_in(kAttrFrame, 5119, "/net/dist/bin/app");
  press(kAttrFrame, kOk);
  press(kFileDialog, kFileClose);
  EXPECT_EQ(rows().size(), 3u);
  const std::string line = end_line(kOk);
  EXPECT_EQ(field(line, "objects"), "3") << line;
}

// A remote file whose name this system cannot resolve (here: a relative
// name while the dialog's current directory is gone) is refused with 3586,
// unless Secure package is checked: the target fetches it, so it is added
// as typed.
TEST_F(ObjectListPort, ARemoteNameThatCannotBeResolvedIsAddedAsTypedOnlyInASecurePackage) {
  const fs::path gone = install_.dir() / "gone";
  fs::create_directories(gone);
  const fs::path here = fs::current_path();
  fs::current_path(gone);
  open_on("");
  fs::current_path(here);
  fs::remove(gone);
  EXPECT_EQ(add(kCopyRemote, "share/tool"), "The Operating System returned an error \naccessing a file.");
  EXPECT_TRUE(control(gui_.dump(), kName)["focus"].asBool());
  EXPECT_TRUE(rows().empty());
  click(kSecure);
  EXPECT_EQ(add(kCopyRemote, "share/tool"), "");
  over(kAttrFrame);
  type_in(kAttrFrame, 5119, "/net/share/tool");
  press(kAttrFrame, kOk);
  const std::vector<std::string> added = rows();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_NE(added[0].find("|share/tool|"), std::string::npos) << added[0];
  // Any other action still refuses the name.
  EXPECT_EQ(add(kCopyFile, "share/tool"), "The Operating System returned an error \naccessing a file.");
  EXPECT_EQ(rows().size(), 1u);
  end_line(kCancel);
}

}  // namespace
