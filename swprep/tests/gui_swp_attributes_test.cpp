// The object attributes dialog as the Objects page opens it, through
// kvxswptest's attributes scene: what it shows, the three attribute checks
// (5002, 5003, 5004, the field at fault in focus and the dialog open), the
// key filters, the file's own general attributes box, a size that is
// empty and an object that may not be edited. A PNG and a dump per step.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "swprep/tests/swp_gui.h"

namespace {

using kvxtest::Json;

// Control numbers as the dump and the port's requests use them. Some requests below spell the same
// numbers out, such as "click 20201 20400" for kSubdirs in kDialog, so a renumbering has to reach
// those strings too.
constexpr int kDialog = 20201;
constexpr int kInstall = 20225, kTarget = 20245, kType = 20252, kSizeLabel = 20255, kSize = 20265;
constexpr int kOwner = 20285, kActual = 20350, kGeneral = 20410, kUnix = 20425, kNetware = 20440;
constexpr int kSubdirs = 20400, kTokens = 20450;

class GuiSwpAttributes : public swp_test::SwpGui {
 protected:
  // Follows the pointer from shown_frame unchecked, so the dialog must be shown in the dump. It
  // returns a reference, not a copy: keep the dump alive while it is used.
  const Json& control(const Json& dump, int id) { return kvxtest::shown_frame(dump, kDialog)->operator[]("controls").withId(id); }
  std::string text(const Json& dump, int id) { return control(dump, id)["text"].asString(); }
  // Selects and deletes what the field holds, then types the value, which the field's key filter
  // still judges, as the TXRQW step shows. An ASSERT that fails in here ends fill alone; the
  // calling test goes on.
  void fill(int id, const std::string& value) {
    const std::string at = std::to_string(kDialog) + " " + std::to_string(id);
    ASSERT_TRUE(gui_.act("key " + at + " ctrl+a"));
    ASSERT_TRUE(gui_.act("key " + at + " Delete"));
    // An empty value leaves the field cleared, with no text request sent.
    if (!value.empty()) { ASSERT_TRUE(gui_.act("text " + at + " " + value)); }
  }
  // Gives the first output line that begins with "values ", less those seven characters, or an
  // empty string when there is none. The test reads it after ended().
  std::string values() {
    std::ifstream in(output());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("values ", 0) == 0) return line.substr(7);
    return {};
  }
};

TEST_F(GuiSwpAttributes, TheThreeAttributeTextsAreCheckedInOrderAndOkHandsBackWhatWasTyped) {
  ASSERT_NO_FATAL_FAILURE(start({"attributes"}, kDialog));
  const Json shown = gui_.step(artifacts_, "shown");
  EXPECT_EQ(kvxtest::shown_frame(shown, kDialog)->operator[]("title").asString(),
            "Software Preparation - Object Attributes");
  EXPECT_EQ(text(shown, kTarget), "/src/pkg.txt");
  EXPECT_EQ(control(shown, kType)["items"].strings(), (std::vector<std::string>{"", "FIRST", "SECOND"}));
  // Items count from 0 with the blank entry first, so 2 is SECOND, the type that values() hands
  // back at the end.
  EXPECT_EQ(control(shown, kType)["selection"].ints(), std::vector<int64_t>{2});
  EXPECT_EQ(text(shown, kSize), "1234");
  EXPECT_EQ(text(shown, kGeneral), "R-----");
  EXPECT_EQ(text(shown, kUnix), "-rw-r--r--");
  EXPECT_EQ(text(shown, kNetware), "-------");  // none given: dashes
  EXPECT_FALSE(control(shown, kInstall)["enabled"].asBool());  // not a remote copy
  EXPECT_EQ(text(shown, kInstall), "");

  // The key filter of the NetWare field keeps other letters out.
  fill(kNetware, "");
  ASSERT_TRUE(gui_.act("text 20201 20440 TXRQW"));
  // X and Q are dropped and the rest keep the order typed.
  EXPECT_EQ(text(gui_.dump(), kNetware), "TRW");

  struct Case {
    const char* name;
    const char *general, *unix, *netware;
    const char* message;
    int focus;
  };
  // Each row spoils one field and leaves the other two acceptable, so the message can be put down
  // to one check. TRW without dashes passes, as the accepted run at the end shows.
  const Case cases[] = {
      {"general-letter-twice", "RR", "-rwxr-x---", "TRW",
       "The general attributes are not valid: use each of R, A, H, S, X and B at most once, and - for the others.",
       kGeneral},
      {"unix-nine-characters", "R-H---", "-rwxr-x--", "TRW",
       "The UNIX attributes are not valid: type ten characters such as -rwxr-x---.", kUnix},
      {"netware-letter-twice", "R-H---", "-rwxr-x---", "TT",
       "The NetWare attributes are not valid: use each of T, R, W, P, N, D and C at most once, and - for the others.",
       kNetware},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill(kGeneral, c.general);
    fill(kUnix, c.unix);
    fill(kNetware, c.netware);
    ASSERT_TRUE(gui_.act("click 20201 1"));
    // Waits for the box before boxes[0] is read; the click's answer alone does not show that it is
    // up.
    ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, 10));
    const Json told = gui_.step(artifacts_, c.name);
    EXPECT_EQ(told["boxes"][0]["text"].asString(), c.message);
    ASSERT_TRUE(gui_.act("press " + std::to_string(told["boxes"][0]["id"].asInt()) + " ok"));
    const Json open = gui_.dump();
    // Must come before control(), which would follow a null pointer if the dialog had gone with
    // the box.
    ASSERT_NE(kvxtest::shown_frame(open, kDialog), nullptr);
    EXPECT_TRUE(control(open, c.focus)["focus"].asBool());
  }
  fill(kGeneral, "R-H---");
  fill(kUnix, "-rwxr-x---");
  fill(kNetware, "TRW");
  fill(kTarget, "/opt/pkg.txt");
  ASSERT_TRUE(gui_.act("click 20201 20400"));
  gui_.step(artifacts_, "accepted");
  press(kDialog, 1);
  EXPECT_EQ(ended(), "result 1\n");
  // The target and the attribute texts come back as typed, TRW not padded with dashes. SECOND,
  // root and sys are values the test never touches.
  EXPECT_EQ(values(), "|/opt/pkg.txt|SECOND|root|sys|R-H---|-rwxr-x---|TRW|1|0|0");
}

TEST_F(GuiSwpAttributes, TheFilesOwnAttributesBoxAnEmptySizeAndAnObjectNotToEdit) {
  ASSERT_NO_FATAL_FAILURE(start({"attributes", "actual", "nosize", "remote"}, kDialog));
  const Json actual = gui_.step(artifacts_, "actual");
  EXPECT_EQ(text(actual, kGeneral), "RA----");
  EXPECT_FALSE(control(actual, kGeneral)["enabled"].asBool());
  EXPECT_FALSE(control(actual, kSize)["enabled"].asBool());
  EXPECT_FALSE(control(actual, kSizeLabel)["enabled"].asBool());
  EXPECT_TRUE(control(actual, kInstall)["enabled"].asBool());
  EXPECT_EQ(text(actual, kInstall), "/src/pkg.txt");  // none given: the source
  ASSERT_TRUE(gui_.act("click 20201 20350"));
  const Json cleared = gui_.step(artifacts_, "cleared");
  EXPECT_TRUE(control(cleared, kGeneral)["enabled"].asBool());
  // The click on kActual frees the field but keeps the file's own RA----; it does not fall back to
  // the R----- of the plain scene.
  EXPECT_EQ(text(cleared, kGeneral), "RA----");
  press(kDialog, 2);
  EXPECT_EQ(ended(), "result 2\n");

  ASSERT_NO_FATAL_FAILURE(start({"attributes", "noedit"}, kDialog));
  const Json locked = gui_.step(artifacts_, "not-editable");
  for (int id : {kType, kOwner, kGeneral, kUnix, kNetware, kActual, kTokens}) {
    EXPECT_FALSE(control(locked, id)["enabled"].asBool()) << id;
  }
  EXPECT_TRUE(control(locked, kTarget)["enabled"].asBool());
  EXPECT_TRUE(control(locked, kSubdirs)["enabled"].asBool());
  press(kDialog, 2);
  EXPECT_EQ(ended(), "result 2\n");
}


TEST_F(GuiSwpAttributes, TheInformationAreaTellsWhatTheFieldInFocusIsFor) {
  // The remote word enables kInstall, which is disabled for a local copy and so could not take the
  // focus the loop checks.
  ASSERT_NO_FATAL_FAILURE(start({"attributes", "remote", "info"}, kDialog));
  struct Case {
    int control;
    const char* line;
  };
  const Case cases[] = {
      {kTarget, "Where the object is installed on the target machine."},
      {kInstall, "The name under which the target machine finds the remote file when the package is installed."},
      {kGeneral, "The general attributes: R, A, H, S, X and B, or - for each one not set."},
      {kSubdirs, "Include the subdirectories of the directory or pattern."},
      {20209, ""},  // the action: no line of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(gui_.act("click 20201 " + std::to_string(c.control)));
    const Json shown = gui_.step(artifacts_, "focus-" + std::to_string(c.control));
    EXPECT_TRUE(control(shown, c.control)["focus"].asBool());
    // 20700 is the information area. The empty line expected for 20209, visited last, also shows
    // that the text of the control before it is cleared.
    EXPECT_EQ(text(shown, 20700), c.line);
  }
  press(kDialog, 2);
  EXPECT_EQ(ended(), "result 2\n");
}

}  // namespace
