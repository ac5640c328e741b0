// The class-library face (iclass.h, iprofile.h): its probe
// (corbel_iprobe.cpp) driven through the UI test port, the static text's
// alignment values in-process, and the settings profiles over the
// machine's registry.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/corbel/iclass.h"
#include "platform/corbel/iprofile.h"
#include "platform/corbel/tests/in_process_app.h"
#include "platform/corbel/window.h"
#include "platform/registry.h"
#include "platform/test_install.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/ui_driver.h"

using kvxtest::GuiProcess;
using kvxtest::Json;

namespace {

class IClassFace : public ::testing::Test {
 protected:
  void SetUp() override {
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    log_ = install_.dir() + "/iprobe.log";
    std::string error;
    ASSERT_TRUE(probe_.start("kvxcorbeliprobe", {log_}, error)) << error;
  }
  std::vector<std::string> log() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static const Json& control(const Json& dump, int id) { return dump["windows"].withId(100)["controls"].withId(id); }

  plat::TestInstall install_;
  std::string artifacts_;
  std::string log_;
  GuiProcess probe_;
};

TEST_F(IClassFace, AModalFrameOfTheFaceShowsItsLibrarysTextsHelpAndPointerAndEndsWithItsResult) {
  const Json start = probe_.step(artifacts_, "start");
  const Json& frame = start["windows"].withId(100);
  EXPECT_EQ(frame["title"].asString(), "Probe logon");
  EXPECT_EQ(frame["modal"].asString(), "application");
  EXPECT_EQ(control(start, 102)["text"].asString(), "Log on to a server");
  EXPECT_EQ(control(start, 104)["limit"].asInt(), 15);
  EXPECT_TRUE(control(start, 105)["masked"].asBool());
  EXPECT_EQ(control(start, 106)["limit"].asInt(), 63);
  EXPECT_TRUE(control(start, 1)["default"].asBool());
  EXPECT_EQ(control(start, 1)["kind"].asString(), "pushbutton");
  EXPECT_EQ(control(start, 108)["kind"].asString(), "setcanvas");
  EXPECT_EQ(control(start, 101)["kind"].asString(), "multicell");
  // The list's items are cut to 32 characters; the frame is centred and
  // wider than its client's least size.
  EXPECT_EQ(control(start, 107)["lines"].strings(),
            (std::vector<std::string>{"SRV1", "A-server-name-longer-than-thirty"}));
  const std::vector<int64_t> g = frame["geometry"].ints();
  ASSERT_EQ(g.size(), 4u);
  const std::vector<int64_t> screen = start["screen"].ints();
  EXPECT_LE(std::abs(2 * g[0] + g[2] - screen[0]), 2);
  EXPECT_GT(frame["client"].ints()[0], control(start, 101)["minSize"].ints()[0]);

  // The selection handler attached at run time copies the list's choice.
  ASSERT_TRUE(probe_.act("select 100 107 0"));
  EXPECT_EQ(control(probe_.dump(), 106)["text"].asString(), "SRV1");

  // Help: F1 in the server field shows its panel (of the second library);
  // the help button, the frame's (the first library's panel 7 stands).
  ASSERT_TRUE(probe_.act("key 100 106 F1"));
  EXPECT_EQ(probe_.step(artifacts_, "help-server")["help"].asInt(), 8);
  // The viewer is modal over the modal frame: closed first.
  ASSERT_TRUE(probe_.act("close 30000"));
  ASSERT_TRUE(probe_.act("click 100 4"));
  const Json helped = probe_.step(artifacts_, "help-frame");
  EXPECT_EQ(helped["help"].asInt(), 7);
  EXPECT_EQ(helped["windows"].withId(30000)["controls"].withId(1)["text"].asString(), "The probe window");
  ASSERT_TRUE(probe_.act("close 30000"));

  // The wait pointer over the frame and back.
  ASSERT_TRUE(probe_.act("click 100 3"));
  const Json waiting = probe_.dump();
  EXPECT_EQ(waiting["pointer"].asString(), "wait");
  EXPECT_EQ(waiting["windows"].withId(100)["pointer"].asString(), "wait");
  ASSERT_TRUE(probe_.act("click 100 3"));
  EXPECT_EQ(probe_.dump()["pointer"].asString(), "arrow");

  // The unreadable entry dumps masks; OK dismisses with the result the
  // program gives (the password's length here).
  ASSERT_TRUE(probe_.act("text 100 105 secret"));
  EXPECT_EQ(control(probe_.dump(), 105)["text"].asString(), "******");
  EXPECT_EQ(probe_.request("click 100 1"), "ok");  // the program ends: no sync after it
  int code = -1;
  ASSERT_EQ(probe_.wait(30000, code), 0);
  EXPECT_EQ(code, 0);
  std::vector<std::string> lines = log();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"select SRV1", "pointer wait", "pointer arrow", "result 6"}));
  // A library the program lacks is an exception with a text that says so.
  EXPECT_EQ(lines[4].rfind("exception The resource library KVXNOSUCH cannot be loaded: no resource file ", 0), 0u)
      << lines[4];
  EXPECT_TRUE(lines[4].ends_with("/kvxnosuch.res")) << lines[4];
}

class IStaticTextAlignment : public corbel_test::InProcessApp {};

TEST_F(IStaticTextAlignment, EachValuePutsTheTextInItsRowAndPlaceAcross) {
  using A = corbel::IStaticText::Alignment;
  const struct {
    A value;
    const char* want;
  } cases[] = {{A::topLeft, "left top"},         {A::topRight, "right top"},
               {A::middleLeft, "left middle"},     {A::middleCentre, "centre middle"},
               {A::bottomCentre, "centre bottom"}, {A::bottomRight, "right bottom"}};
  corbel::Frame frame(500, "text", corbel::Rect{0, 0, 10, 10});
  corbel::IStaticText text(200, &frame, "heading");
  EXPECT_EQ(text.alignment(), "left middle") << "the style's before any is set";
  for (const auto& c : cases) EXPECT_EQ(text.setAlignment(c.value).alignment(), c.want) << int(c.value);
}

// The picture push button and the read-only drop-down combo box, over
// bitmaps of the test's own resources.
class IPictureAndComboFace : public corbel_test::InProcessApp {
 protected:
  void SetUp() override {
    const std::string dir = ::testing::TempDir();
    // A dark blue picture of 40 x 30 pixels.
    static const char kPng[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x28\x00\x00\x00\x1e\x08\x02"
        "\x00\x00\x00\xd1\xbf\xcb\x8a\x00\x00\x00\x28\x49\x44\x41\x54\x78\xda\xed\xcd\xb1\x0d\x00\x00\x08\xc0"
        "\xa0\x9e\xee\xe9\x9e\xa1\x03\x09\x3b\xd5\x1c\x11\x8b\xc5\x62\xb1\x58\x2c\x16\x8b\xc5\x62\xf1\xdb\x78"
        "\x01\x97\x52\x58\x1f\xe5\xa5\x36\xf8\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    std::ofstream(dir + "/step.png", std::ios::binary).write(kPng, sizeof kPng - 1);
    corbel::Resources pictures;
    std::string error;
    ASSERT_TRUE(pictures.parse("bitmap 21008 step.png\nbitmap 21009 step.png\nbitmap 21010 missing.png\n", "test", dir,
                               error))
        << error;
    app_->addResources(pictures);
  }
};

TEST_F(IPictureAndComboFace, APictureButtonShowsItsBitmapInPlaceOfATextAndTakesAnother) {
  corbel::Frame frame(500, "pictures", corbel::Rect{0, 0, 300, 200});
  corbel::IGraphicPushButton step(20030, &frame, 21008);
  EXPECT_EQ(step.graphic(), 21008);
  EXPECT_TRUE(step.hasPicture());
  EXPECT_EQ(step.text(), "");
  const corbel::Size least = step.minimumSize();
  EXPECT_GE(least.width, 40);
  EXPECT_GE(least.height, 30);
  step.setGraphic(21009);
  EXPECT_EQ(step.graphic(), 21009);
  EXPECT_TRUE(step.hasPicture());
  // A picture whose file is not there, or one the resources do not name:
  // the button stays, without a picture, and still names it.
  for (uint16_t missing : {21010, 21099}) {
    step.setGraphic(missing);
    EXPECT_EQ(step.graphic(), missing);
    EXPECT_FALSE(step.hasPicture()) << missing;
  }
  // Still a button: a click is its command.
  EXPECT_TRUE(step.press());
}

TEST_F(IPictureAndComboFace, AReadOnlyDropDownComboTakesNoTypingAndOpensForTheRowsAsked) {
  corbel::Frame frame(500, "combo", corbel::Rect{0, 0, 300, 200});
  corbel::IComboBox drives(20018, &frame);
  EXPECT_EQ(drives.style(), corbel::ComboStyle::dropDownList);
  EXPECT_EQ(drives.limit(), 0) << "a drop-down list has no entry to type into";
  for (const char* d : {"A", "B", "C"}) drives.addItem(d);
  EXPECT_EQ(drives.selection(), -1) << "nothing chosen until the program or the user chooses";
  drives.select(2);
  EXPECT_EQ(drives.text(), "C");
  drives.setText("Q");
  EXPECT_EQ(drives.selection(), -1) << "a text that is no item chooses none";
  EXPECT_EQ(drives.minimumRows(), 10);
  EXPECT_EQ(drives.setMinimumRows(4).minimumRows(), 4);
  EXPECT_EQ(drives.setMinimumRows(0).minimumRows(), 1);
}

TEST(IProfileStore, SettingsLieUnderTheMachinesSoftwareKeyInCreationOrderAndAMissingOneThrows) {
  plat::TestInstall install;
  corbel::IProfile profile("SWOBJPRF.INI", "SWOBJPRF");
  profile.addOrReplaceElementWithKey("QUICKSTART", 1);
  profile.addOrReplaceElementWithKey("CNRVIEW", "7");
  profile.addOrReplaceElementWithKey("QUICKSTART", 0);
  profile.addOrReplaceElementWithKey("Left", -12, "SWBASWND");

  EXPECT_EQ(profile.integerWithKey("QUICKSTART"), 0);
  EXPECT_EQ(profile.integerWithKey("CNRVIEW"), 7);
  EXPECT_EQ(profile.elementWithKey("Left", "SWBASWND"), "-12");
  EXPECT_EQ(profile.keys(), (std::vector<std::string>{"QUICKSTART", "CNRVIEW"}));
  EXPECT_EQ(profile.applications(), (std::vector<std::string>{"SWOBJPRF", "SWBASWND"}));
  EXPECT_TRUE(profile.containsApplication("SWBASWND"));
  EXPECT_FALSE(profile.containsApplication("OTHER"));
  EXPECT_FALSE(profile.containsKeyName("NONE"));

  // What another program of the machine reads: the value "Data".
  std::string text;
  ASSERT_EQ(plat::reg_query_string(plat::kHiveLocalMachine, "Software\\SWOBJPRF.INI\\SWOBJPRF\\CNRVIEW", "Data", text), 0);
  EXPECT_EQ(text, "7");
  plat::RegValue word;
  ASSERT_EQ(plat::reg_query_value(plat::kHiveLocalMachine, "Software\\SWOBJPRF.INI\\SWBASWND\\Left", "Data", word), 0);
  EXPECT_EQ(word.type, plat::kRegDword);

  EXPECT_THROW(profile.integerWithKey("NONE"), corbel::IException);
  profile.addOrReplaceElementWithKey("NAME", "abc");
  EXPECT_THROW(profile.integerWithKey("NAME"), corbel::IException);
  EXPECT_THROW(profile.addOrReplaceElementWithKey("A\\B", 1), corbel::IException);
  EXPECT_TRUE(profile.keys("NOAPP").empty());

  // A deleted setting is gone from its application alone; deleting it
  // again is refused.
  profile.deleteElementWithKey("quickstart");
  EXPECT_EQ(profile.keys(), (std::vector<std::string>{"CNRVIEW", "NAME"}));
  EXPECT_EQ(profile.elementWithKey("Left", "SWBASWND"), "-12");
  EXPECT_THROW(profile.deleteElementWithKey("QUICKSTART"), corbel::IException);
}

}  // namespace

namespace {

// Writes what it is told; can make another observer leave when told.
class Listener : public corbel::IObserver {
 public:
  Listener(std::vector<std::string>& heard, std::string name) : heard_(heard), name_(std::move(name)) {}
  void dispatchNotificationEvent(corbel::INotifier& source, std::string_view id) override {
    heard_.push_back(name_ + ":" + std::string(id));
    if (leaving_ != nullptr) source.removeObserver(*leaving_);
  }
  corbel::IObserver* leaving_ = nullptr;

 private:
  std::vector<std::string>& heard_;
  std::string name_;
};

}  // namespace

TEST(INotifierFace, ObserversAreToldInOrderOnlyWhileEnabledAndNotOnceTheyLeft) {
  corbel::INotifier part;
  std::vector<std::string> heard;
  Listener a(heard, "a"), b(heard, "b"), c(heard, "c");
  part.addObserver(a).addObserver(b).addObserver(c);
  part.notifyObservers("early");
  EXPECT_TRUE(heard.empty()) << "a part starts disabled";
  part.enableNotification();
  part.notifyObservers("ready");
  EXPECT_EQ(heard, (std::vector<std::string>{"a:ready", "b:ready", "c:ready"}));
  // b leaves while a is told, before its own turn.
  heard.clear();
  a.leaving_ = &b;
  part.notifyObservers("next");
  EXPECT_EQ(heard, (std::vector<std::string>{"a:next", "c:next"}));
  heard.clear();
  part.enableNotification(false);
  part.notifyObservers("off");
  EXPECT_TRUE(heard.empty());
}
