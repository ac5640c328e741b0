// The catalog's change-file commands against a real server, through
// gi_changefile: the refusals of an entry by its catalog record, the
// question of an entry whose change file the server lacks and the type
// check after it, and a profile with content errors whose collected
// messages stand in for the dialog. The test drives qlongui through the UI
// test port (a PNG and a dump of each step); the catalog entries are
// written straight into the server's database and the message log is the
// oracle of what the GUI logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "mora/cc/cc_format.h"
#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "tests/road.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/road_server.h"

namespace fs = std::filesystem;
using kvxtest::GuiProcess;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;

namespace {

constexpr const char* kServer = "GCFSRV";
constexpr const char* kAdmin = "GCFADM";
constexpr const char* kAdminPwd = "gcf-pw-1";
constexpr const char* kTitle = "Catalog";
constexpr int kFileDialog = 1100, kFileName = 1152, kFileOk = 1;
constexpr const char* kNotSupported =
    "The Change File type is not supported\n\r\nUnable to perform requested command, ignoring it.";
constexpr const char* kNoChangeFile =
    "There is no Change File corresponding to the Catalog entry.\n\r\nDo you want to continue?";

class GuiCfDialogs : public road_server::RoadServer {
 protected:
  GuiCfDialogs() : RoadServer({kServer, "GCFNET", "GCFALL", kAdmin, kAdminPwd, "GCFNONE", "GCFLOW", "low-pw-1"}) {}

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    kvxtest::install_gui_help(data());
    artifacts_ = kvxtest::gui_artifacts(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {}), 0);
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    RoadServer::TearDown();
  }
  // An entry written straight into the server's catalog, without a change
  // file behind it, marked already compressed or discovered.
  void catalogue_straight(const std::string& name, uint32_t classification, uint8_t compressed,
                          uint8_t discovered) {
    ASSERT_EQ(catalog_fill::put_entry(ctx_, name, "entry", classification), 0) << name;
    ASSERT_EQ(catalog_fill::edit_entry(ctx_, name,
                                       [&](cat_entry& e) {
                                         e.caller91 = compressed;
                                         e.flag2462 = discovered;
                                       }),
              0)
        << name;
  }
  void log_on() {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  }
  // The catalog list's rows.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    const Json dump = gui_.dump();
    for (const Json& w : dump["windows"].items()) {
      if (w["id"].asInt() != kvxtest::kTopFrame || !w["visible"].asBool()) continue;
      for (const Json& r : w["controls"].withId(4000)["rows"].items()) out.push_back(r["cells"][0].asString());
    }
    return out;
  }
  // Selects `name` in the list (refreshing until the list shows it).
  void select(const std::string& name) {
    int at = -1;
    ASSERT_TRUE(gui_wait(
        [&] {
          const auto now = rows();
          for (size_t i = 0; i < now.size(); ++i)
            if (now[i] == name) at = static_cast<int>(i);
          if (at < 0) gui_.act("menu 1000 6309");
          return at >= 0;
        },
        60))
        << name << " never listed" << log();
    ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(at)));
  }
  // The next box's text after pressing `answer` on it; "(no box)" when none
  // came.
  std::string answer(const std::string& reply) {
    const Json box = kvxtest::wait_box(gui_, "", 30);
    if (box.isNull()) return "(no box)";
    EXPECT_EQ(box["title"].asString(), kTitle);
    EXPECT_EQ(gui_.request("press " + std::to_string(box["id"].asInt()) + " " + reply), "ok");
    // The next box may already stand: wait for this one to go.
    const int id = box["id"].asInt();
    EXPECT_TRUE(gui_wait(
        [&] {
          const Json dump = gui_.dump();
          for (const Json& b : dump["boxes"].items())
            if (b["id"].asInt() == id) return false;
          return true;
        },
        30));
    return box["text"].asString();
  }
  bool no_dialog() {
    const Json dump = gui_.dump();
    return dump["boxes"].size() == 0 && kvxtest::wait_frame(gui_, kFileDialog, "", 0).isNull();
  }

  road::Program exec_;
  GuiProcess gui_;
  std::string artifacts_;
};

TEST_F(GuiCfDialogs, AnEntryIsRefusedByItsRecordOrAskedAboutAndCheckedByItsType) {
  struct Case {
    const char* name;
    uint32_t classification;
    uint8_t compressed, discovered;
    std::vector<std::pair<std::string, std::string>> boxes;  // text, then the reply
    bool logs_no_dialog;  // KVXGI015W: the type has no window function
  } cases[] = {
      {"ZIP.REF.1", CF_CLASS_GEN, 1, 0, {{"The Change File selected is compressed.", "ok"}}, false},
      {"FOUND.REF.1", 0x0BAD0BAD, 0, 1, {{"The Change File selected is a discovered Change File.", "ok"}}, false},
      {"GONE.REF.1", CF_CLASS_GEN, 0, 0, {{kNoChangeFile, "no"}}, false},
      {"CID.REF.1", CF_CLASS_DOSCID, 0, 0, {{kNoChangeFile, "yes"}, {kNotSupported, "ok"}}, false},
      {"VANTIX.REF.1", CF_CLASS_VANTIXINSTP, 0, 0, {{kNoChangeFile, "yes"}, {kNotSupported, "ok"}}, true},
  };
  for (const Case& c : cases) catalogue_straight(c.name, c.classification, c.compressed, c.discovered);
  log_on();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.name);
    ASSERT_TRUE(gui_.act("menu 1000 6171"));  // Selected > Open > Details...
    for (const auto& [text, reply] : c.boxes) {
      if (reply != "ok") gui_.step(artifacts_, std::string(c.name) + " asked");
      const std::string shown = answer(reply);
      EXPECT_TRUE(has(shown, text)) << shown;
    }
    EXPECT_TRUE(gui_wait([&] { return no_dialog(); }, 5)) << "nothing more opens";
    EXPECT_EQ(has(log(), "KVXGI015W"), c.logs_no_dialog) << log();
  }
}

TEST_F(GuiCfDialogs, AProfileWithContentErrorsShowsTheCollectedMessagesAndNoDialog) {
  const fs::path profile = dir() / "broken.prof";
  msg_test::write_file(profile, "CHANGE FILE TYPE: GEN\nGLOBAL NAME: APP.REF.1\nREBOOT REQUIRED: MAYBE\n"
                                "NO SUCH KEYWORD: 1\n");
  log_on();
  ASSERT_TRUE(gui_.act("menu 1000 6158"));  // Change file > Profile > As is...
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kFileDialog, "Select Profile").isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(gui_.act("text " + std::to_string(kFileDialog) + " " + std::to_string(kFileName) + " " +
                       profile.string()));
  ASSERT_TRUE(gui_.act("click " + std::to_string(kFileDialog) + " " + std::to_string(kFileOk)));
  const Json messages = kvxtest::wait_frame(gui_, 1045, "Errors Reading profile");
  ASSERT_FALSE(messages.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "profile errors");
  const auto lines = messages["controls"].items();
  std::string all;
  for (const Json& control : lines)
    for (const auto& l : control["lines"].strings()) all += l + "\n";
  EXPECT_TRUE(has(all, "MAYBE")) << all;
  ASSERT_TRUE(gui_.act("click 1045 4001"));
  EXPECT_TRUE(gui_wait([&] { return kvxtest::wait_frame(gui_, 1045, "", 0).isNull() && no_dialog(); }, 10))
      << kvxtest::shown_frames(gui_);
}

}  // namespace
