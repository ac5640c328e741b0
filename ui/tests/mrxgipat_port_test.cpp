// The file options of one object of a general change file and the list's
// format dialog as a user meets them: kvxuitest's profile scene (a profile
// read into a record without a server) opening MicroObjectAttrWnd or
// MicroObjectFormat, driven through the UI test port with a PNG and a dump
// of each step: the refusals of OK, which fields each user may change, the
// names of a remote file, and what OK and Cancel leave in the object.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/tests/scene_port.h"

namespace fs = std::filesystem;

namespace {

using kvxtest::gui_wait;
using kvxtest::Json;
using kvxtest::ScenePort;

constexpr int kFrame = 206, kOk = 4001, kCancel = 2, kTarget = 4062, kInstall = 5119, kSource = 4415,
              kOwner = 5126, kGroup = 5127, kGeneral = 5128, kUnix = 5129, kNetware = 5130, kUseActual = 5137,
              kSubdirs = 4085, kTokens = 4086, kSize = 5125, kUnixHint = 5141;

class AttrPort : public ScenePort {
 protected:
  AttrPort() : ScenePort("profile", kFrame, "file-options dialog") {}
  void SetUp() override {
    ScenePort::SetUp();
    src_ = install_.dir() / "src";
    fs::create_directories(src_);
    std::ofstream(src_ / "app") << "12345";
    chmod((src_ / "app").c_str(), 0750);
  }
  // A GEN profile of one OBJECT block; the dialog opened on it.
  Json open_object(const std::string& block, const std::string& user = "root", const std::string& mode = "1",
                   const std::string& type = "GEN") {
    const fs::path p = install_.dir() / "gen.prof";
    std::ofstream(p) << "CHANGE FILE TYPE: " << type << "\nGLOBAL NAME: SW.EDITOR.REF.1\nOBJECT:\n" << block;
    return open({"dialog=attr", "profile=" + p.string(), "user=" + user, "mode=" + mode});
  }
  std::string file_object(const std::string& extra = "") {
    return "  SOURCE NAME: " + (src_ / "app").string() + "\n  TARGET NAME: /opt/app/bin/app\n  TYPE: FILE\n" +
           "  ACTION: COPY\n" + extra;
  }
  // OK clicked: the text of the box that refused it, "" when none came.
  std::string ok_refusal() {
    click(kOk);
    return box_shown();
  }
  // The object as the scene journals it once the dialog has ended.
  std::string ended_object() {
    const std::string line = ended();
    return line.rfind("profile object ", 0) == 0 ? line.substr(15) : line;
  }
  std::string object_after(int button) {
    click(button);
    return ended_object();
  }
  bool focused(int id) {
    return gui_wait([&] { return control(gui_.dump(), id)["focus"].asBool(); }, 3);
  }
  bool ok_enabled() { return control(gui_.dump(), kOk)["enabled"].asBool(); }
  fs::path src_;
};

TEST_F(AttrPort, OkRefusesWhatItCannotStoreWithTheFieldFocusedAndTheObjectUnchanged) {
  struct Case {
    std::string what, block;
    int field;
    std::string text, box;
  } cases[] = {
      {"a file's UNIX string with the directory letter", file_object(), kUnix, "drwxr-x---",
       "Bad definition of Unix file attributes."},
      {"a general letter twice", file_object(), kGeneral, "RR", "Bad definition of General file attributes."},
      {"a NetWare letter twice", file_object(), kNetware, "TT",
       "Bad definition of NetWare extended file attributes."},
      {"a wildcard against a plain target",
       "  SOURCE NAME: " + (src_ / "*.so").string() + "\n  TARGET NAME: /opt/lib/*.so\n  TYPE: FILE\n  ACTION: COPY\n",
       kTarget, "/opt/lib/x.so", "Unmatched wildcard pattern"},
      {"? against *",
       "  SOURCE NAME: " + (src_ / "?.so").string() + "\n  TARGET NAME: /opt/lib/?.so\n  TYPE: FILE\n  ACTION: COPY\n",
       kTarget, "/opt/lib/*.so", "Unmatched wildcard pattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_object(c.block);
    step("opened");
    if (control(gui_.dump(), kUseActual)["checked"].asBool()) click(kUseActual);
    type(c.field, c.text);
    EXPECT_EQ(ok_refusal(), c.box);
    EXPECT_TRUE(focused(c.field));
    const std::string after_cancel = object_after(kCancel);
    EXPECT_NE(after_cancel.find("override=0 "), std::string::npos) << after_cancel;
  }
  // A directory takes the directory letter.
  open_object("  TARGET NAME: /opt/app/log\n  TYPE: DIRECTORY\n  ACTION: CREATE\n");
  EXPECT_TRUE(control(gui_.dump(), kSource)["text"].asString().empty());
  type(kUnix, "drwxr-x---");
  EXPECT_EQ(ok_refusal(), "");
  const std::string dir = ended_object();
  EXPECT_NE(dir.find("unix=drwxr-x---"), std::string::npos) << dir;
  EXPECT_NE(dir.find("override="), std::string::npos) << dir;
}

TEST_F(AttrPort, RootSetsTheModeAndOwnerOfAFileAndOkCapturesTheRestFromTheFile) {
  Json dump = open_object(file_object());
  step("opened as root");
  EXPECT_TRUE(control(dump, kUseActual)["checked"].asBool());
  EXPECT_FALSE(control(dump, kOwner)["readOnly"].asBool());
  // With use actual attributes checked, a changed value keeps OK greyed;
  // an emptied field does not.
  type(kGroup, "staff");
  EXPECT_FALSE(ok_enabled());
  type(kGroup, "");
  EXPECT_TRUE(ok_enabled());
  click(kUseActual);
  type(kUnix, "-rwsr-x---");
  type(kOwner, "bin");
  step("changed");
  const std::string line = object_after(kOk);
  EXPECT_NE(line.find("unix=-rwsr-x---"), std::string::npos) << line;
  EXPECT_NE(line.find("owner=bin "), std::string::npos) << line;
  // The untouched general and NetWare fields became overrides as well (OK
  // stores every field that holds text); the group came from the file.
  EXPECT_NE(line.find("override=15 "), std::string::npos) << line;
  EXPECT_NE(line.find("size=5"), std::string::npos) << line;
}

TEST_F(AttrPort, WhoMayChangeWhatFollowsTheUserAndTheObjectsOwner) {
  struct Case {
    std::string user, block;
    bool owner_open, group_open, unix_hint;
  } cases[] = {
      {"root", file_object("  OWNER: bob\n"), true, true, true},
      {"bob", file_object("  OWNER: bob\n"), false, true, true},
      {"eve", file_object("  OWNER: bob\n"), false, false, false},
      {"eve", "  TARGET NAME: /opt/app/log\n  TYPE: DIRECTORY\n  ACTION: CREATE\n", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.block.substr(0, 20));
    const Json dump = open_object(c.block, c.user);
    step("as " + c.user);
    EXPECT_EQ(!control(dump, kOwner)["readOnly"].asBool(), c.owner_open);
    EXPECT_EQ(!control(dump, kGroup)["readOnly"].asBool(), c.group_open);
    EXPECT_EQ(!control(dump, kUnix)["readOnly"].asBool(), c.group_open);
    EXPECT_EQ(control(dump, kUnixHint)["visible"].asBool(), c.unix_hint);
  }
}

TEST_F(AttrPort, ARemoteFilesNamesMustDifferAndItsAttributesAreClosed) {
  const Json dump = open_object("  SOURCE NAME: /pkg/a.exe\n  SOURCE NAME AT INSTALL: /net/a.exe\n"
                                "  TARGET NAME: /opt/a.exe\n  TYPE: REMOTE_FILE\n  ACTION: COPY\n");
  step("remote");
  for (int id : {kOwner, kGroup, kGeneral, kUnix, kNetware, kUseActual, kSize})
    EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;
  EXPECT_TRUE(ok_enabled());
  struct Case {
    const char *target, *install;
    bool ok;
  } cases[] = {
      {"/net/a.exe", "/net/a.exe", false},  // the target is the source at install
      {"", "/net/a.exe", true},
      {"", "/pkg/a.exe", false},  // one empty, the other the source
      {"/pkg/a.exe", "", false},
      {"", "", false},
      {"/opt/a.exe", "", true},
  };
  for (const Case& c : cases) {
    type(kTarget, c.target);
    type(kInstall, c.install);
    EXPECT_EQ(ok_enabled(), c.ok) << c.target << " / " << c.install;
  }
  type(kInstall, "/net/*.exe");
  EXPECT_EQ(ok_refusal(), "Unmatched wildcard pattern");
  EXPECT_TRUE(focused(kInstall));
  type(kInstall, "/net/dist/a.exe");
  const std::string line = object_after(kOk);
  EXPECT_NE(line.find("target=/opt/a.exe install=/net/dist/a.exe type=33 "), std::string::npos) << line;
}

TEST_F(AttrPort, DisplayModeAndOtherTypesChangeNothingAndWildcardsShowOnlyTheirOverrides) {
  Json dump = open_object(file_object(), "root", "3");
  step("display");
  for (int id : {kTarget, kOwner, kUnix}) EXPECT_TRUE(control(dump, id)["readOnly"].asBool()) << id;
  for (int id : {kSubdirs, kTokens, kUseActual}) EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;
  EXPECT_FALSE(has_control(dump, kCancel));
  const std::string shown = object_after(kOk);
  EXPECT_NE(shown.find("override=0 "), std::string::npos) << shown;
  EXPECT_NE(shown.find("size=0"), std::string::npos) << "nothing captured: " << shown;
  dump = open_object("  SOURCE NAME: " + (src_ / "*.so").string() +
                     "\n  TARGET NAME: /opt/*.so\n  TYPE: FILE\n  ACTION: COPY\n  GROUP: staff\n");
  step("wildcard");
  EXPECT_EQ(control(dump, kOwner)["text"].asString(), "");
  EXPECT_EQ(control(dump, kGroup)["text"].asString(), "staff");
  EXPECT_EQ(control(dump, kSize)["text"].asString(), "");
  EXPECT_TRUE(control(dump, kSubdirs)["enabled"].asBool());
}

}  // namespace

namespace {

constexpr int kFormatFrame = 1200, kShowSize = 5125, kShowOwner = 5126, kShowUnix = 5129, kShowExpansion = 5124;

class FormatPort : public ScenePort {
 protected:
  FormatPort() : ScenePort("profile", kFormatFrame, "format dialog") {}
  Json open_format(const std::string& type, const std::string& mode) {
    const fs::path p = install_.dir() / "f.prof";
    std::ofstream(p) << "CHANGE FILE TYPE: " << type << "\nGLOBAL NAME: SW.EDITOR.REF.1\n";
    return open({"dialog=format", "profile=" + p.string(), "mode=" + mode});
  }
  bool checked(const Json& dump, int id) { return control(dump, id)["checked"].asBool(); }
};

TEST_F(FormatPort, TheColumnsChosenOnOkAreThereAtTheNextOpeningAndTheExpansionOnlyInDisplayMode) {
  Json dump = open_format("GEN", "1");
  step("editable");
  EXPECT_FALSE(control(dump, kShowExpansion)["enabled"].asBool());
  EXPECT_TRUE(control(dump, kShowSize)["focus"].asBool());
  click(kShowSize);
  click(kShowUnix);
  EXPECT_EQ(end_line(4001), "profile format 1000100");
  // A new process reads the record back; Cancel there changes nothing.
  dump = open_format("GEN", "1");
  EXPECT_TRUE(checked(dump, kShowSize));
  EXPECT_TRUE(checked(dump, kShowUnix));
  click(kShowOwner);
  EXPECT_EQ(end_line(2), "profile format 1000100");
  // Display mode of another general type: only the expansion is open.
  dump = open_format("APPLSHARE", "3");
  step("display of another type");
  for (int id : {kShowSize, kShowOwner, kShowUnix}) EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;
  click(kShowExpansion);
  EXPECT_EQ(end_line(4001), "profile format 1000101");
}

}  // namespace
