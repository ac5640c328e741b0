// The disk-space requirements window as the notebook opens it, through
// kvxswptest's diskspace scene over a profile of the test installation:
// the boxes of Calculate and Add (6014 for 0, 6016 for a figure or a size
// out of range, the figure then 999,999, 6017 for a directory listed
// already with its line selected, 6015 for a source that has gone), a
// sparse file of 5 GiB reaching the cap, the system close leaving the
// record, OK writing the checks into the profile, and the information
// area's lines. A PNG and a dump per step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "swprep/tests/swp_gui.h"

namespace {
// A name of its own, so that its helpers keep their short names beside
// the other tests' in a unity unit.
namespace gui_swp_diskspace_tests {

namespace fs = std::filesystem;
using kvxtest::Json;

constexpr int kWindow = 15500;
constexpr int kList = 15503, kDirectory = 15505, kSize = 15508, kAdd = 15509, kCalculate = 15510, kOk = 15512;
constexpr int kInfoArea = 15520;

class GuiSwpDiskSpace : public swp_test::SwpGui {
 protected:
  // The window's task needs the installation's configuration.
  void SetUp() override {
    swp_test::SwpGui::SetUp();
    msg_test::write_file(fs::path(install_.dir()) / "qlon.cfg", msg_test::config(""));
  }
  const Json& control(const Json& dump, int id) {
    return kvxtest::shown_frame(dump, kWindow)->operator[]("controls").withId(id);
  }
  std::string text(const Json& dump, int id) { return control(dump, id)["text"].asString(); }
  void fill(int id, const std::string& value) {
    const std::string at = std::to_string(kWindow) + " " + std::to_string(id);
    ASSERT_TRUE(gui_.act("key " + at + " ctrl+a"));
    ASSERT_TRUE(gui_.act("key " + at + " Delete"));
    if (!value.empty()) {
      ASSERT_TRUE(gui_.act("text " + at + " " + value));
    }
  }
  void click(int id) { ASSERT_TRUE(gui_.act("click " + std::to_string(kWindow) + " " + std::to_string(id))); }
  // The box the last click brought, its step kept, answered with OK: its
  // text.
  std::string box(const std::string& step) {
    EXPECT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 10));
    const Json told = gui_.step(artifacts_, step);
    if (told["boxes"].size() == 0) return {};
    EXPECT_TRUE(gui_.act("press " + std::to_string(told["boxes"][0]["id"].asInt()) + " ok"));
    return told["boxes"][0]["text"].asString();
  }
  void sparse(const std::string& name, uint64_t bytes) {
    const fs::path path = fs::path(install_.dir()) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path).close();
    fs::resize_file(path, bytes);
  }
  std::string object(const std::string& name, const std::string& target) {
    return "OBJECT:\n  SOURCE NAME: " + (fs::path(install_.dir()) / name).string() + "\n  TARGET NAME: " + target +
           "\n  TYPE: FILE\n  ACTION: COPY\n";
  }
  std::string profile(const std::string& body) {
    const std::string path = (fs::path(install_.dir()) / "disk.prf").string();
    std::ofstream(path) << "CHANGE FILE TYPE: GEN\nGLOBAL NAME: SW.DISK.REF.1\n" << body;
    return path;
  }
};

TEST_F(GuiSwpDiskSpace, TheRefusalsOfCalculateAndAddAndTheCapOfAFileOfFiveGibibytes) {
  sparse("src/over.bin", uint64_t{999999} * 1024 + 1);
  sparse("src/huge.bin", uint64_t{5} << 30);
  sparse("src/f.bin", 10);
  const std::string file =
      profile(object("src/over.bin", "/big/over.bin") + object("src/huge.bin", "/huge/h.bin") +
              object("src/f.bin", "/data/f.bin"));
  ASSERT_NO_FATAL_FAILURE(start({"diskspace", file}, kWindow));
  const Json shown = gui_.step(artifacts_, "shown");
  EXPECT_FALSE(control(shown, kAdd)["enabled"].asBool());
  EXPECT_FALSE(control(shown, kCalculate)["enabled"].asBool());

  // Nothing below: 0, which Add refuses.
  fill(kDirectory, "/none");
  click(kCalculate);
  EXPECT_EQ(text(gui_.dump(), kSize), "0");
  click(kAdd);
  EXPECT_EQ(box("zero"), "Type a space of at least 1 kilobyte.");
  EXPECT_TRUE(control(gui_.dump(), kSize)["focus"].asBool());

  // One byte above 999,999 KB, and a file of 5 GiB (whose size does not
  // fit 32 bits): the cap's box, then 999,999.
  for (const char* directory : {"/big", "/huge"}) {
    SCOPED_TRACE(directory);
    fill(kSize, "");
    fill(kDirectory, directory);
    click(kCalculate);
    EXPECT_EQ(box(std::string("cap") + directory), "The space must be at most 999999 kilobytes.");
    const Json after = gui_.dump();
    EXPECT_EQ(text(after, kSize), "999999");
    EXPECT_TRUE(control(after, kDirectory)["focus"].asBool());
  }

  // Sizes out of range are refused, the list untouched.
  for (const char* size : {"1000000", "-5"}) {
    SCOPED_TRACE(size);
    fill(kDirectory, "/data");
    fill(kSize, size);
    click(kAdd);
    EXPECT_EQ(box(std::string("range") + size), "The space must be at most 999999 kilobytes.");
    EXPECT_TRUE(control(gui_.dump(), kSize)["focus"].asBool());
  }
  EXPECT_EQ(control(gui_.dump(), kList)["lines"].size(), 0u);

  // The same directory twice: refused, its line selected; letter case
  // makes another directory.
  fill(kDirectory, "/data");
  fill(kSize, "999999");
  click(kAdd);
  fill(kDirectory, "/opt/app");
  fill(kSize, "3");
  click(kAdd);
  fill(kDirectory, "/data");
  fill(kSize, "8");
  click(kAdd);
  EXPECT_EQ(box("twice"), "The directory is listed already.");
  const Json twice = gui_.dump();
  EXPECT_EQ(control(twice, kList)["lines"].strings(),
            (std::vector<std::string>{"999999 KB     /data", "3      KB     /opt/app"}));
  EXPECT_EQ(control(twice, kList)["selection"].ints(), std::vector<int64_t>{0});
  EXPECT_TRUE(control(twice, kList)["focus"].asBool());
  EXPECT_EQ(text(twice, kSize), "1");  // the refused directory measured again
  fill(kDirectory, "/OPT/APP");
  fill(kSize, "4");
  click(kAdd);
  EXPECT_EQ(control(gui_.step(artifacts_, "case"), kList)["lines"].size(), 3u);

  // A source gone since the profile was read: nothing measured, the size
  // left as it was.
  fs::remove(fs::path(install_.dir()) / "src/f.bin");
  fill(kDirectory, "/data");
  fill(kSize, "5");
  click(kCalculate);
  EXPECT_EQ(box("source-gone"),
            "The space could not be calculated: a source of the package is missing or cannot be read.");
  EXPECT_EQ(text(gui_.dump(), kSize), "5");

  // The system close keeps nothing.
  EXPECT_EQ(gui_.request("close " + std::to_string(kWindow)), "ok");
  EXPECT_EQ(ended(), "result 15513\n");
  std::ifstream in(file);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after.find("DISK SPACE CHECK"), std::string::npos);
}

TEST_F(GuiSwpDiskSpace, OkWritesTheChecksIntoTheProfileAndTheInformationAreaTellsWhatAControlIsFor) {
  const std::string file = profile("DISK SPACE CHECK: /var/old 7\n");
  ASSERT_NO_FATAL_FAILURE(start({"diskspace", file}, kWindow));
  struct Over {
    int control;
    const char* line;
  };
  // The window may open under the mouse: the tour starts on the
  // information area, which has no line of its own.
  for (const Over& o : {Over{kInfoArea, "Type a directory of the target machine and the space it needs there."},
                        Over{kList, "The directories checked before the package is installed, and the space each needs."},
                        Over{kDirectory, "A directory of the target machine."},
                        Over{kOk, "Keeps the list for the profile."}}) {
    SCOPED_TRACE(o.control);
    ASSERT_TRUE(gui_.act("hover " + std::to_string(kWindow) + " " + std::to_string(o.control)));
    EXPECT_EQ(text(gui_.step(artifacts_, "over-" + std::to_string(o.control)), kInfoArea), o.line);
  }
  fill(kDirectory, "/opt/my app");
  fill(kSize, "20");
  click(kAdd);
  const Json added = gui_.step(artifacts_, "added");
  EXPECT_EQ(control(added, kList)["lines"].strings(),
            (std::vector<std::string>{"7      KB     /var/old", "20     KB     /opt/my app"}));
  ASSERT_TRUE(gui_.act("select " + std::to_string(kWindow) + " " + std::to_string(kList) + " 0"));
  click(15504);
  press(kWindow, kOk);
  const std::string said = ended();
  std::ifstream out(output());
  std::string checks;
  for (std::string line; std::getline(out, line);)
    if (line.rfind("check ", 0) == 0 || line.rfind("written ", 0) == 0) checks += line + "\n";
  EXPECT_EQ(said, "result 15512\n");
  EXPECT_EQ(checks, "check /opt/my app|20\nwritten 0\n");
  std::ifstream in(file);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("\nDISK SPACE CHECK:              /opt/my app 20\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("/var/old"), std::string::npos);
}

}  // namespace gui_swp_diskspace_tests
}  // namespace
