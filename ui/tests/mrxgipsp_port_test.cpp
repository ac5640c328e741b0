// The disk-space checks of a general change file as a user meets them:
// kvxuitest's profile scene (a profile read into a record without a
// server) opening DiskSpaceWnd, driven through the UI test port with a PNG
// and a dump of each step: adding checks with their refusals, Calculate
// over the profile's objects, Enter, and what OK, Cancel and display mode
// leave in the profile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/tests/profile_port.h"

namespace fs = std::filesystem;

namespace {

using kvxtest::Json;
using kvxtest::ProfilePort;
using kvxtest::gui_wait;

constexpr int kFrame = 1070, kViewFrame = 1071, kOk = 4001, kCancel = 2, kList = 4095, kDirectory = 4094,
              kSize = 4093, kAdd = 4104, kRemove = 4055, kCalculate = 4258, kEnter = 4437;

class DiskSpacePort : public ProfilePort {
 protected:
  DiskSpacePort() : ProfilePort(kFrame, "disk-space dialog") {}
  void SetUp() override {
    ProfilePort::SetUp();
    src_ = install_.dir() / "src";
    fs::create_directories(src_ / "lib");
  }
  void file(const std::string& name, size_t bytes) { std::ofstream(src_ / name) << std::string(bytes, 'x'); }
  // A GEN profile of `objects` and `checks` lines; its path.
  std::string profile(const std::string& objects, const std::string& checks = "") {
    return ProfilePort::profile(checks + objects);
  }
  std::string object(const std::string& source, const std::string& target, const std::string& type = "FILE",
                     const std::string& action = "COPY") {
    return "OBJECT:\n" + (source.empty() ? "" : "  SOURCE NAME: " + source + "\n") + "  TARGET NAME: " + target +
           "\n  TYPE: " + type + "\n  ACTION: " + action + "\n";
  }
  Json open_on(const std::string& path, const std::string& mode = "1") {
    return open(mode == "3" ? kViewFrame : kFrame, {"dialog=diskspace", "profile=" + path, "mode=" + mode});
  }
  bool shows(int id, const std::string& text) {
    return gui_wait([&] { return control(gui_.dump(), id)["text"].asString() == text; }, 5);
  }
  std::string calculated(const std::string& directory) {
    type(kDirectory, directory);
    click(kCalculate);
    const std::string refused = box_shown();
    step("calculated");
    return refused.empty() ? control(gui_.dump(), kSize)["text"].asString() : "box: " + refused;
  }
  // The scene's end line up to its disk-space fields.
  static std::string checks_part(const std::string& line) { return line.substr(0, line.find(" moh_count=")); }
  fs::path src_;
};

TEST_F(DiskSpacePort, ChecksAreAddedWithTheirRefusalsAndOkWritesThemIntoTheProfile) {
  file("one", 1);
  const std::string path = profile(object((src_ / "one").string(), "/opt/app/one"),
                                   "DISK SPACE CHECK: /var 12\nDISK SPACE CHECK: /big 1234567\n");
  Json dump = open_on(path);
  step("opened");
  EXPECT_FALSE(control(dump, kAdd)["enabled"].asBool());
  EXPECT_FALSE(control(dump, kRemove)["enabled"].asBool());
  EXPECT_FALSE(control(dump, kCalculate)["enabled"].asBool());
  EXPECT_FALSE(control(dump, kEnter)["visible"].asBool()) << "the Enter button is never seen";
  struct Case {
    const char *directory, *size, *box;
  } cases[] = {
      {"/opt/app", "0", "Diskspace must not be 0."},
      {"/var", "5", "A directory of that name already exists."},
      {"/opt/app", "40", ""},
      {"/VAR", "7", ""},  // another directory: case counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory + std::string(" ") + c.size);
    type(kDirectory, c.directory);
    type(kSize, c.size);
    EXPECT_TRUE(control(gui_.dump(), kAdd)["enabled"].asBool());
    click(kAdd);
    EXPECT_EQ(box_shown(), c.box);
    // An added check empties both fields; a refused one keeps them.
    EXPECT_TRUE(shows(kSize, c.box[0] == '\0' ? "" : c.size));
  }
  dump = step("added");
  EXPECT_EQ(control(dump, kList)["lines"].strings(),
            (std::vector<std::string>{"12     KB for /var", "1234567KB for /big", "40     KB for /opt/app",
                                      "7      KB for /VAR"}));
  // A check of more than six digits from the profile shows in full when
  // selected and cannot be added again.
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 1"));
  EXPECT_TRUE(shows(kSize, "1234567"));
  EXPECT_TRUE(shows(kDirectory, "/big"));
  click(kAdd);
  EXPECT_EQ(box_shown(), "The disk space required is too large: at most 999999 KB can be checked.");
  // Two selected lines empty the fields; Remove takes both.
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 0 ctrl"));
  EXPECT_TRUE(shows(kDirectory, ""));
  EXPECT_TRUE(shows(kSize, ""));
  EXPECT_TRUE(control(gui_.dump(), kRemove)["enabled"].asBool());
  click(kRemove);
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 1"));
  click(kRemove);
  EXPECT_EQ(checks_part(end_line(kOk)), "profile result=4001 written=0 checks=/opt/app:40; dsr_count=1 objects=1");
  EXPECT_NE(profile_text().find("/opt/app 40\n"), std::string::npos) << profile_text();
  EXPECT_EQ(profile_text().find("/var"), std::string::npos) << profile_text();
}

TEST_F(DiskSpacePort, CalculateFillsTheKilobytesOfTheCopiedFilesUnderTheDirectory) {
  file("one", 1);
  file("lib/a.so", 1024);
  file("lib/b.so", 1025);
  file("lib/c.txt", 5000);
  const std::string objects = object((src_ / "one").string(), "/opt/app/one") +
                              object((src_ / "lib/*.so").string(), "/opt/app/lib/*.so") +
                              object((src_ / "one").string(), "/opt/app/gone", "FILE", "DELETE") +
                              object("", "/opt/app/log", "DIRECTORY", "CREATE");
  open_on(profile(objects));
  struct Case {
    const char *directory, *size;
  } cases[] = {{"/opt/app/one", "1"}, {"/opt/app/lib", "3"}, {"/opt", "3"}, {"/elsewhere", "0"},
               // The wildcard's own target name does not begin so: none of its files count.
               {"/opt/app/lib/a", "0"}};
  for (const Case& c : cases) EXPECT_EQ(calculated(c.directory), c.size) << c.directory;
  // A computed 0 is refused by Add as a typed one is.
  EXPECT_TRUE(control(gui_.dump(), kAdd)["enabled"].asBool());
  click(kAdd);
  EXPECT_EQ(box_shown(), "Diskspace must not be 0.");
  // A source that went missing: the size field keeps what it held.
  fs::remove(src_ / "one");
  EXPECT_EQ(calculated("/opt"), "box: Cannot calculate diskspace required - file(s) are missing.");
  EXPECT_EQ(control(gui_.dump(), kSize)["text"].asString(), "0");
  EXPECT_EQ(checks_part(end_line(kCancel)), "profile result=2 written=- checks= dsr_count=0 objects=4");
}

TEST_F(DiskSpacePort, MoreThanFourGibibytesOfSparseFilesGiveTheCapAndItsBox) {
  for (const char* name : {"s1", "s2"}) {
    file(name, 0);
    ASSERT_EQ(truncate((src_ / name).c_str(), (off_t{1} << 31) + 1024), 0);
  }
  // One file beyond 32 bits by a kilobyte, measured whole (not as 1 KB).
  file("big.img", 0);
  ASSERT_EQ(truncate((src_ / "big.img").c_str(), (off_t{1} << 32) + 1024), 0);
  file("small", 2048);
  open_on(profile(object((src_ / "s1").string(), "/opt/s1") + object((src_ / "s2").string(), "/opt/s2") +
                  object((src_ / "big.img").string(), "/data/big.img") +
                  object((src_ / "small").string(), "/small/x")));
  for (const char* directory : {"/opt", "/data"}) {
    EXPECT_EQ(calculated("/small"), "2");
    EXPECT_EQ(calculated(directory), "box: The disk space required is too large: at most 999999 KB can be checked.")
        << directory;
    EXPECT_TRUE(shows(kSize, "999999")) << directory;
  }
}

TEST_F(DiskSpacePort, WithoutObjectsCalculateStaysGreyAndEnterAddsOrEndsAsOk) {
  open_on(profile(""));
  type(kDirectory, "/opt");
  EXPECT_FALSE(control(gui_.dump(), kCalculate)["enabled"].asBool());
  type(kSize, "8");
  ASSERT_TRUE(gui_.act("key " + at(kSize) + " Return"));
  EXPECT_TRUE(shows(kDirectory, "")) << "Enter with both fields filled adds";
  type(kDirectory, "/half");
  EXPECT_EQ(checks_part(end_by_key(kDirectory)), "profile result=4001 written=0 checks=/opt:8; dsr_count=1 objects=0");
}

TEST_F(DiskSpacePort, CancelAndDisplayModeLeaveTheChecksAsTheyWere) {
  const std::string path = profile("", "DISK SPACE CHECK: /var 12\nDISK SPACE CHECK: /opt 3\n");
  open_on(path);
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 0"));
  click(kRemove);
  type(kDirectory, "/new");
  type(kSize, "1");
  click(kAdd);
  EXPECT_EQ(checks_part(end_line(kCancel)), "profile result=2 written=- checks=/var:12;/opt:3; dsr_count=2 objects=0");
  Json dump = open_on(path, "3");
  step("display");
  for (int id : {kDirectory, kSize, kAdd, kRemove, kCalculate, kCancel})
    EXPECT_FALSE(has_control(dump, id)) << id;
  EXPECT_EQ(control(dump, kList)["lines"].size(), 2u);
  EXPECT_EQ(checks_part(end_line(kOk)), "profile result=4001 written=- checks=/var:12;/opt:3; dsr_count=2 objects=0");
}

}  // namespace
