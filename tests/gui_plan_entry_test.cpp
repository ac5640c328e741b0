// The plan-entry dialog and its option dialogs from the plan editor of a
// real qlongui against a real server and its own agent: a new plan's
// entries added with their functions, objects, targets and conditions,
// then built, catalogued and sent; OK's refusals and what it writes; the
// option dialogs' boxes against the words they store; plan generation's
// remove options. LSPLN is the oracle of what the plan holds; each step
// leaves a PNG and a dump in the test's artifacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mora/cc/tests/cf_fixture.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_plan.h"

namespace {

using namespace gui_plan;

constexpr int kEntry = 1302, kEntryView = 1304, kSelection = 1306, kRemoveOptions = 1311, kRemoveView = 1326,
              kExecuteOptions = 1313;
constexpr int kId = 5589, kFunction = 5592, kOptions = 4133, kObject = 5568, kObjectSelect = 5593,
              kTargetsSelect = 5599, kNotBeforeSchedule = 5591, kNotAfterSchedule = 5590, kCondition = 5596,
              kConditionEdit = 5582, kView = 5581;
constexpr int kActivation = 4044, kDisconnected = 6104, kHold = 6105, kParameters = 4065;
constexpr uint32_t kChangeFile = 0x1030E801;
// Function codes of the list.
constexpr int kInstall = 0, kInstallCoreqs = 1, kRetrieve = 3, kUninstall = 5, kRemove = 6, kActivate = 7,
              kExecute = 11, kRetrieveFile = 12, kSendFile = 13, kInventory = 17;

class GuiPlanEntry : public GuiPlanFixture {
 protected:
  // Catalog > Plan > New...: the empty editor.
  void new_plan() {
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kNewPlan)));
    ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
  }
  void open_entry(int button, int id = kEntry) {
    ASSERT_TRUE(click(kDefine, button));
    ASSERT_FALSE(frame(id).isNull()) << kvxtest::shown_frames(gui_) << log();
  }
  void function(int code) {
    ASSERT_TRUE(gui_.act("select " + std::to_string(kEntry) + " " + std::to_string(kFunction) + " " +
                         std::to_string(code)));
  }
  void type(int frame_id, int id, const std::string& text) {
    ASSERT_TRUE(kvxtest::type_over(gui_, frame_id, id, text)) << id;
  }
  bool enabled(int frame_id, int id) { return control(frame_id, id)["enabled"].asBool(); }
  std::string text(int frame_id, int id) { return control(frame_id, id)["text"].asString(); }
  // OK of the entry dialog: "" when it closed, else the refusal's text.
  std::string entry_ok(const std::string& title = "Plan Entry") {
    EXPECT_TRUE(click(kEntry, kOk));
    if (gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kEntry) == nullptr; }, 3)) return "";
    return answer("ok", title);
  }
  // Select... of the targets: the server's own agent taken.
  void select_own_target() {
    ASSERT_TRUE(click(kEntry, kTargetsSelect));
    ASSERT_FALSE(frame(kSelection).isNull()) << kvxtest::shown_frames(gui_);
    std::vector<std::string> offered;
    ASSERT_TRUE(gui_wait(
        [&] {
          offered = gui_.dump()["windows"].withId(kSelection)["controls"].withId(4449)["lines"].strings();
          return std::find(offered.begin(), offered.end(), kServer) != offered.end();
        },
        30))
        << testing::PrintToString(offered) << log();
    const auto at = std::find(offered.begin(), offered.end(), kServer) - offered.begin();
    ASSERT_TRUE(gui_.act("click 1306 4449 " + std::to_string(at)));
    ASSERT_TRUE(gui_.act("click 1306 4104"));
    EXPECT_EQ(gui_.dump()["windows"].withId(kSelection)["controls"].withId(4003)["lines"].strings(),
              std::vector<std::string>{kServer});
    ASSERT_TRUE(gui_.act("click 1306 4001"));
    ASSERT_TRUE(gone(kSelection));
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    const Json dump = gui_.dump();
    if (const Json* f = kvxtest::shown_frame(dump, kEntry))
      for (const auto& row : kvxtest::list_cells(*f, 4381)) out.push_back(row[0]);
    return out;
  }
  void select_entry(int row) {
    ASSERT_TRUE(gui_.act("click " + std::to_string(kDefine) + " " + std::to_string(kEntries) + " " +
                         std::to_string(row)));
  }
  // The plan named `name` built, catalogued and sent; its LSPLN listing.
  std::string save(const std::string& name) {
    EXPECT_TRUE(kvxtest::type_over(gui_, kDefine, kName, name));
    EXPECT_TRUE(click(kDefine, kOk));
    EXPECT_TRUE(gone(kDefine)) << kvxtest::shown_frames(gui_) << log();
    const road::Ran listed = lspln(name);
    EXPECT_EQ(listed.rc, 0) << listed.out << log();
    return listed.out;
  }
  // The lines of an LSPLN listing's entry `id`.
  static std::string entry_part(const std::string& listing, const std::string& id) {
    for (size_t at = listing.find("ENTRY:"); at != std::string::npos;) {
      const size_t next = listing.find("ENTRY:", at + 6);
      const std::string part = listing.substr(at, next == std::string::npos ? std::string::npos : next - at);
      const size_t line = part.find("ID:");
      if (line != std::string::npos && part.compare(part.find_first_not_of(' ', line + 3), id.size() + 1, id + "\n") == 0)
        return part;
      at = next;
    }
    return "";
  }
};

// A person's path: a new plan gets an install of APP.REF.1.0 with no
// target, and an execute of a procedure on the server's own agent under
// the condition "CE ($00000)"; Delete of the install lists both (Cancel),
// Up on the execute is refused; a remove with Options... "Perform
// disconnected" and hold. Built, catalogued and sent: LSPLN shows
// "$(TARGETLIST)" on the install, the condition on the execute, and the
// remove performed disconnected and held.
TEST_F(GuiPlanEntry, APersonAddsAnInstallAnExecuteOnItAndARemoveAndTheSavedPlanHoldsThem) {
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "APP.REF.1.0", "", kChangeFile), 0);
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "APP.RUN.REF.1.0", "", CLASS_PROCEDURE), 0);
  log_on();
  if (HasFatalFailure()) return;
  new_plan();
  if (HasFatalFailure()) return;

  open_entry(kAdd);
  if (HasFatalFailure()) return;
  EXPECT_EQ(text(kEntry, kId), "$00000");
  EXPECT_FALSE(enabled(kEntry, kCondition)) << "the first entry has nothing to be conditioned on";
  EXPECT_FALSE(enabled(kEntry, kConditionEdit));
  EXPECT_FALSE(enabled(kEntry, kOk)) << "no object yet";
  type(kEntry, kObject, "APP.REF.1.0");
  EXPECT_TRUE(enabled(kEntry, kOk));
  gui_.step(artifacts_, "add-install");
  ASSERT_EQ(entry_ok(), "");

  open_entry(kAdd);
  if (HasFatalFailure()) return;
  EXPECT_EQ(text(kEntry, kId), "$00001");
  EXPECT_TRUE(enabled(kEntry, kCondition));
  function(kExecute);
  type(kEntry, kObject, "APP.RUN.REF.1.0");
  select_own_target();
  if (HasFatalFailure()) return;
  EXPECT_EQ(targets(), std::vector<std::string>{kServer});
  type(kEntry, kCondition, "CE ($00000)");
  gui_.step(artifacts_, "add-execute");
  ASSERT_EQ(entry_ok(), "");

  const auto rows = entries(kDefine);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "$00000");
  EXPECT_EQ(rows[0][1], "INSTALL      ");
  EXPECT_EQ(rows[0][2], "APP.REF.1.0");
  EXPECT_EQ(rows[1][1], "EXECUTE      ");
  EXPECT_EQ(rows[1][3], "CE ($00000)");

  // Delete of the install lists the execute with it; Cancel keeps both.
  select_entry(0);
  ASSERT_TRUE(click(kDefine, kDelete));
  ASSERT_FALSE(frame(kDeleteList).isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_EQ(control(kDeleteList, 4000)["lines"].strings(), (std::vector<std::string>{"$00000", "$00001"}));
  ASSERT_TRUE(click(kDeleteList, kCancel));
  ASSERT_TRUE(gone(kDeleteList));
  EXPECT_EQ(entries(kDefine).size(), 2u);
  select_entry(1);
  ASSERT_TRUE(click(kDefine, kUp));
  EXPECT_EQ(answer("ok"),
            "Cannot move the entry up: the entry above \n\r\nis used in the conditioning of the selected entry.");

  // A remove performed disconnected and held at the server.
  open_entry(kAdd);
  if (HasFatalFailure()) return;
  function(kRemove);
  type(kEntry, kObject, "APP.REF.1.0");
  ASSERT_TRUE(click(kEntry, kOptions));
  ASSERT_FALSE(frame(kRemoveOptions).isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_FALSE(enabled(kRemoveOptions, kHold)) << "hold only with disconnected";
  ASSERT_TRUE(click(kRemoveOptions, kDisconnected));
  ASSERT_TRUE(click(kRemoveOptions, kHold));
  gui_.step(artifacts_, "remove-options");
  ASSERT_TRUE(click(kRemoveOptions, kOk));
  ASSERT_TRUE(gone(kRemoveOptions));
  ASSERT_EQ(entry_ok(), "");

  const std::string listed = save("PLAN.C");
  EXPECT_TRUE(has(entry_part(listed, "$00000"), "$(TARGETLIST)")) << listed;
  EXPECT_TRUE(has(entry_part(listed, "$00001"), kServer)) << listed;
  EXPECT_TRUE(has(entry_part(listed, "$00001"), "CE ($00000)")) << listed;
  const std::string remove = entry_part(listed, "$00002");
  EXPECT_TRUE(has(remove, "-DC") && has(remove, "-HD")) << listed;
}

}  // namespace
