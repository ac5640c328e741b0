// The global name of a prerequisite change file typed piece by piece
// (PrepGFNEntryWnd) and the software prerequisites dialog
// (PrepSWPrereqWnd) over a real server, in the test's own process: the
// test is the GUI process, the tests' executor carries its 'CC' check and
// its catalog list to the server, a second thread drives the dialog
// through the UI test port. The oracles are the boxes, where the focus
// goes, the lists, the name or record handed back and the process's recent
// component names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_app_session.h"
#include "tests/support/gui_driven.h"
#include "ui/changefile_prep/mrxgipgf.h"
#include "ui/changefile_prep/mrxgipsw.h"
#include "ui/common/gi_cfg.h"
#include "ui/framework/gi_tws.h"

using kvxtest::GuiProcess;
using kvxtest::Json;

namespace {

// The two level boxes change meaning with the kind: a refresh uses only kSecond, as its level; an
// update uses kFirst as the old and kSecond as the new level; a fix uses kFirst as the level and
// kSecond as the problem ID.
constexpr int kFrame = 217, kOk = 4001, kCancel = 2, kComponent = 4231, kRefresh = 4039, kUpdate = 4040,
              kFix = 4041, kFirst = 4325, kSecond = 4327, kFirstLabel = 4324, kSecondLabel = 4326,
              kVersion = 4042;

// Shows PrepGFNEntryWnd in the test's thread while the callback given to show_driven types, clicks
// and reads dumps through the GuiProcess. The static helpers need only that GuiProcess, so the
// derived fixture reuses them when its own dialog opens this one.
class GuiGlobalNameEntry : public gui_session::GuiDialogSession {
 protected:
  GuiGlobalNameEntry()
      : GuiDialogSession({"PRQSRV", "PRQNET", "PRQALL", "PRQADM", "prq-pw-1", "PRQNONE", "PRQLOW", "low-pw-1"}) {}
  void SetUp() override {
    GuiDialogSession::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be looked
    // for here before tws is used.
    if (HasFatalFailure()) return;
    names_ = std::make_unique<NameSuggest>(10, 64, 3327);
    // The fixture owns the list and tws only borrows it; a list made anew for each test keeps one
    // test's component names out of the next.
    tws->name_suggest[0] = names_.get();
  }
  void TearDown() override {
    // The borrowed pointer is cleared before the list is freed, and both happen before the base
    // ends the session. The null check covers a SetUp that stopped before tws existed.
    if (tws != nullptr) tws->name_suggest[0] = nullptr;
    names_.reset();
    GuiDialogSession::TearDown();
  }
  static Json control(const Json& dump, int id) { return dump["windows"].withId(kFrame)["controls"].withId(id); }
  static std::string at(int id) { return std::to_string(kFrame) + " " + std::to_string(id); }
  // Replaces a box's content: select all, erase, then type. Empty text sends no text command and
  // so leaves the box empty. A failed ASSERT here leaves only this helper; the calling steps go
  // on.
  static void type(GuiProcess& gui, int id, const std::string& text) {
    ASSERT_TRUE(gui.act("key " + at(id) + " ctrl+a"));
    ASSERT_TRUE(gui.act("key " + at(id) + " Backspace"));
    if (!text.empty()) {
      ASSERT_TRUE(gui.act("text " + at(id) + " " + text));
    }
  }
  // OK pressed: the box's text ("" when the dialog ended) and the control
  // that has the focus once the box is closed.
  static std::pair<std::string, int> ok(GuiProcess& gui) {
    EXPECT_EQ(gui.request("click " + at(kOk)), "ok");
    Json dump;
    // The dump is assigned inside the condition, so the one that showed the box is the one read
    // below. No box within 5 seconds counts as the dialog having ended, which callers see as an
    // empty text.
    if (!kvxtest::gui_wait([&] { return (dump = gui.dump())["boxes"].size() > 0; }, 5)) return {"", 0};
    const std::string text = dump["boxes"][0]["text"].asString();
    EXPECT_TRUE(gui.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    int focus = 0;
    // The wait's own result is dropped: if none of the four entry boxes gets the focus within 3
    // seconds, 0 is returned and the caller's comparison with a control id fails.
    kvxtest::gui_wait(
        [&] {
          const Json d = gui.dump();
          for (int id : {kComponent, kFirst, kSecond, kVersion})
            if (control(d, id)["focus"].asBool()) focus = id;
          return d["boxes"].size() == 0 && focus != 0;
        },
        3);
    return {text, focus};
  }
  std::string dotted(const dc_glob& g) {
    char text[80] = {};
    // The string is built from the result before the local buffer goes out of scope.
    return co_glob_to_dot(ctx_, text, &g);
  }
  std::unique_ptr<NameSuggest> names_;
};

TEST_F(GuiGlobalNameEntry, EachKindsChecksRefuseInOrderWithTheirFocusAndTheServerAcceptsTheBuiltName) {
  // Component, ".REF." and the level: 65 characters.
  const std::string long_component(59, 'A');
  // The table holds plain pointers, so long_component has to outlive it. The first eight rows are
  // refusals, each with its text and the control that gets the focus; the last three are accepted
  // and give a name instead, such as B with levels 1 and 2 giving B.UPD.1.2.
  struct Case {
    const char* what;
    int kind;
    const char *component, *first, *second, *version;
    const char* box;  // "" for a name accepted
    int focus;
    const char* name;
  } cases[] = {
      {"no component", kRefresh, "", "", "1", "", "No component name is specified.", kComponent, ""},
      {"refresh without level", kRefresh, "APP", "", "", "", "No level is specified", kSecond, ""},
      {"update without old level", kUpdate, "APP", "", "2", "", "No old level is specified.", kFirst, ""},
      {"update without new level", kUpdate, "APP", "1", "", "", "No new level is specified.", kSecond, ""},
      {"fix without level", kFix, "APP", "", "P1", "", "No level is specified", kFirst, ""},
      {"fix without problem", kFix, "APP", "1", "", "", "No problem ID is specified.", kSecond, ""},
      {"levels out of order", kUpdate, "APP", "2", "1", "", "The new level must be greater than the old level.",
       kFirst, ""},
      {"65 characters", kRefresh, long_component.c_str(), "", "1", "",
       "The Global File Name exceeds 64 characters in length.", kComponent, ""},
      {"an update", kUpdate, "B", "1", "2", "", "", 0, "B.UPD.1.2"},
      {"a refresh with its version", kRefresh, "APP", "", "3", "V2", "", 0, "APP.REF.3.V2"},
      {"a fix, its problem upper-cased", kFix, "APP", "1", "p12", "", "", 0, "APP.FIX.1.P12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Zeroed for each case, so that a first byte still 0 after a refusal shows that the dialog
    // wrote no name.
    dc_glob result{};
    PrepGFNEntryWnd dialog(nullptr, &result);
    kvxtest::show_driven(app(), dialog, kFrame, [&](GuiProcess& gui) {
      // A refresh is already chosen when the dialog opens, so only the other kinds are clicked.
      // Its first level box is hidden, which is why nothing is typed there for a refresh.
      if (c.kind != kRefresh) {
        ASSERT_TRUE(gui.act("click " + at(c.kind)));
      }
      type(gui, kComponent, c.component);
      if (c.kind != kRefresh) type(gui, kFirst, c.first);
      type(gui, kSecond, c.second);
      type(gui, kVersion, c.version);
      gui.step(artifacts_, c.what);
      const auto [box, focus] = ok(gui);
      EXPECT_EQ(box, c.box);
      if (*c.box != '\0') {
        EXPECT_EQ(focus, c.focus);
        // After a refusal the dialog is still open, and Cancel is what lets show_driven return. An
        // accepted name has already closed it.
        ASSERT_TRUE(gui.act("click " + at(kCancel)));
      }
    });
    EXPECT_EQ(dialog.GetResult(), *c.box == '\0' ? kOk : kCancel);
    if (*c.box == '\0') {
      EXPECT_EQ(dotted(result), c.name);
    } else {
      EXPECT_EQ(result.text[0], 0) << "a refusal writes nothing";
    }
  }
  // The three accepted names, and only they, were checked by the server.
  EXPECT_EQ(gui_session::of_code(gui_session::exchanges(record()), "CC").size(), 3u);
}

TEST_F(GuiGlobalNameEntry, AKindChangeEmptiesTheLevelsAndTheRecentComponentIsOfferedNextTime) {
  dc_glob result{};
  // Held by pointer so that the dialog can be destroyed before the recent names are counted.
  auto dialog = std::make_unique<PrepGFNEntryWnd>(nullptr, &result);
  kvxtest::show_driven(app(), *dialog, kFrame, [&](GuiProcess& gui) {
    Json dump = gui.step(artifacts_, "opened");
    EXPECT_TRUE(control(dump, kRefresh)["checked"].asBool());
    EXPECT_FALSE(control(dump, kFirst)["visible"].asBool()) << "a refresh has one level";
    EXPECT_FALSE(control(dump, kFirstLabel)["visible"].asBool());
    EXPECT_EQ(control(dump, kSecondLabel)["text"].asString(), "Level");
    ASSERT_TRUE(gui.act("click " + at(kUpdate)));
    type(gui, kComponent, "PKG");
    // Each level box is given one digit and one letter: "1a" has to leave "1" and "x2" has to
    // leave "2".
    type(gui, kFirst, "1a");
    type(gui, kSecond, "x2");
    dump = gui.step(artifacts_, "update");
    EXPECT_EQ(control(dump, kFirstLabel)["text"].asString(), "Old level");
    EXPECT_EQ(control(dump, kSecondLabel)["text"].asString(), "New level");
    EXPECT_EQ(control(dump, kFirst)["text"].asString(), "1") << "digits only";
    EXPECT_EQ(control(dump, kSecond)["text"].asString(), "2");
    // Both boxes hold a digit from the update at this point, so finding them empty afterwards
    // shows that the change of kind cleared them.
    ASSERT_TRUE(gui.act("click " + at(kFix)));
    dump = gui.step(artifacts_, "fix");
    EXPECT_EQ(control(dump, kFirst)["text"].asString(), "");
    EXPECT_EQ(control(dump, kSecond)["text"].asString(), "");
    EXPECT_EQ(control(dump, kSecondLabel)["text"].asString(), "Problem ID");
    type(gui, kSecond, "ab1");
    EXPECT_EQ(control(gui.dump(), kSecond)["text"].asString(), "AB1") << "the problem id's type";
    // A refusal, then Cancel.
    EXPECT_EQ(ok(gui).first, "No level is specified");
    ASSERT_TRUE(gui.act("click " + at(kCancel)));
  });
  EXPECT_EQ(dialog->GetResult(), kCancel);
  dialog.reset();
  ASSERT_EQ(names_->Count(), 1) << "Cancel after a refusal still keeps the component";
  EXPECT_STREQ(names_->Name(0), "PKG");
  // The second dialog finds the same names_ through tws and offers PKG, but it opens on a refresh
  // again and not on the fix chosen last.
  PrepGFNEntryWnd again(nullptr, &result);
  kvxtest::show_driven(app(), again, kFrame, [&](GuiProcess& gui) {
    const Json dump = gui.step(artifacts_, "opened again");
    EXPECT_TRUE(control(dump, kRefresh)["checked"].asBool());
    EXPECT_FALSE(control(dump, kFix)["checked"].asBool());
    EXPECT_FALSE(control(dump, kFirst)["visible"].asBool());
    EXPECT_EQ(control(dump, kComponent)["items"].strings(), std::vector<std::string>{"PKG"});
    ASSERT_TRUE(gui.act("click " + at(kCancel)));
  });
  EXPECT_EQ(result.text[0], 0);
}

// ---- the software prerequisites ---------------------------------------------

constexpr int kSwFrame = 209, kSwView = 211, kSwPrereqs = 4103, kSwExisting = 4071, kSwAdd = 4104,
              kSwRemove = 4055, kSwNew = 4179;

// Builds on the name entry fixture because New... in the prerequisites dialog opens that same
// entry dialog. The record summary_ is what the dialog reads its list from and, on OK, hands it
// back to.
class GuiSoftwarePrereqs : public GuiGlobalNameEntry {
 protected:
  void TearDown() override {
    // Frees whichever array the record holds at the end, while the base has not yet torn down the
    // session that tws belongs to.
    if (summary_.swp != nullptr) co_free_int(tws, summary_.swp, "swp_array");
    GuiGlobalNameEntry::TearDown();
  }
  // The record's prerequisites: these names, in this order.
  void give(const std::vector<std::string>& names) {
    // To be called once per test: a second call would overwrite the pointer to the first array,
    // and TearDown frees only the one the record still holds.
    summary_.swp = static_cast<SW_PREREQ*>(co_malloc(tws, names.size() * sizeof(SW_PREREQ), CO_TSKMEM, "swp_array"));
    ASSERT_NE(summary_.swp, nullptr);
    std::memset(summary_.swp, 0, names.size() * sizeof(SW_PREREQ));
    for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(co_dot_to_glob(ctx_, &summary_.swp[i].global_name, names[i].c_str()), 0);
    // The record carries the count twice and both have to agree with the array; held() goes by the
    // envelope's.
    summary_.envelope.numswprereqs = summary_.swp_count = static_cast<uint16_t>(names.size());
  }
  std::vector<std::string> held() {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < summary_.envelope.numswprereqs; ++i) out.push_back(dotted(summary_.swp[i].global_name));
    return out;
  }
  static Json sw(const Json& dump, int id) { return dump["windows"].withId(kSwFrame)["controls"].withId(id); }
  static std::vector<std::string> lines(GuiProcess& gui, int id) { return sw(gui.dump(), id)["lines"].strings(); }
  static std::string sw_at(int id) { return std::to_string(kSwFrame) + " " + std::to_string(id); }
  // Rows count from 0, and each select adds to the selection, so one click on Add or Remove then
  // moves all the rows picked.
  static void pick(GuiProcess& gui, int list, std::initializer_list<int> rows) {
    for (int r : rows) ASSERT_TRUE(gui.act("select " + sw_at(list) + " " + std::to_string(r)));
  }
  cf_summary summary_{};
};

TEST_F(GuiSoftwarePrereqs, NamesMoveBetweenTheListsKeepTheirCatalogPlacesAndOkHandsTheListToTheRecord) {
  for (const char* name : {"APPA.REF.1", "APPB.REF.1", "APPC.REF.1"})
    ASSERT_EQ(catalog_fill::put_entry(ctx_, name, "entry"), 0) << name;
  give({"OUT.OF.REF.1"});
  PrepSWPrereqWnd dialog(nullptr, &summary_, 1);
  kvxtest::show_driven(app(), dialog, kSwFrame, [&](GuiProcess& gui) {
    const std::vector<std::string> catalog{"APPA.REF.1", "APPB.REF.1", "APPC.REF.1"};
    EXPECT_EQ(lines(gui, kSwExisting), catalog);
    EXPECT_EQ(lines(gui, kSwPrereqs), std::vector<std::string>{"OUT.OF.REF.1"});
    // Nothing is selected yet in either list, so neither button has anything to act on.
    for (int id : {kSwAdd, kSwRemove}) EXPECT_FALSE(sw(gui.dump(), id)["enabled"].asBool()) << id;
    pick(gui, kSwExisting, {0});
    EXPECT_TRUE(sw(gui.dump(), kSwAdd)["enabled"].asBool());
    ASSERT_TRUE(gui.act("click " + sw_at(kSwAdd)));
    // An added name goes to the end of the prerequisites, behind those the record already had.
    EXPECT_EQ(lines(gui, kSwPrereqs), (std::vector<std::string>{"OUT.OF.REF.1", "APPA.REF.1"}));
    EXPECT_EQ(lines(gui, kSwExisting), (std::vector<std::string>{"APPB.REF.1", "APPC.REF.1"}));
    EXPECT_FALSE(sw(gui.dump(), kSwAdd)["enabled"].asBool());
    gui.step(artifacts_, "added");
    // Removed, a catalogued name goes back to its place; one not in the
    // catalog goes nowhere.
    pick(gui, kSwPrereqs, {0, 1});
    ASSERT_TRUE(gui.act("click " + sw_at(kSwRemove)));
    // APPA.REF.1 is back in front of APPB.REF.1 instead of at the end, and OUT.OF.REF.1 does not
    // appear here.
    EXPECT_EQ(lines(gui, kSwExisting), catalog);
    EXPECT_TRUE(lines(gui, kSwPrereqs).empty());
    pick(gui, kSwExisting, {1, 2});
    ASSERT_TRUE(gui.act("click " + sw_at(kSwAdd)));
    EXPECT_EQ(lines(gui, kSwPrereqs), (std::vector<std::string>{"APPB.REF.1", "APPC.REF.1"}));
    // New...: a name the server accepts, then one already listed.
    ASSERT_TRUE(gui.act("click " + sw_at(kSwNew)));
    kvxtest::GuiWant entry;
    entry.frame = kFrame;
    std::string error;
    // The entry dialog opens on top of this one and has to be shown before it is typed into. From
    // here at() addresses the entry dialog and sw_at() the prerequisites dialog.
    ASSERT_TRUE(gui.await(entry, 30, error)) << error;
    ASSERT_TRUE(gui.act("click " + at(kUpdate)));
    type(gui, kComponent, "B");
    type(gui, kFirst, "1");
    type(gui, kSecond, "2");
    EXPECT_EQ(ok(gui).first, "");
    EXPECT_EQ(lines(gui, kSwPrereqs), (std::vector<std::string>{"APPB.REF.1", "APPC.REF.1", "B.UPD.1.2"}));
    ASSERT_TRUE(gui.act("click " + sw_at(kSwNew)));
    ASSERT_TRUE(gui.await(entry, 30, error)) << error;
    // No kind is clicked, as the entry opens on a refresh: APPB with level 1 gives APPB.REF.1,
    // which is already in the list.
    type(gui, kComponent, "APPB");
    type(gui, kSecond, "1");
    EXPECT_EQ(ok(gui).first, "Software prerequisite already exists.");
    EXPECT_EQ(lines(gui, kSwPrereqs).size(), 3u) << "nothing added";
    gui.step(artifacts_, "new");
    ASSERT_TRUE(gui.act("click " + sw_at(kOk)));
  });
  EXPECT_EQ(dialog.GetResult(), kOk);
  EXPECT_EQ(held(), (std::vector<std::string>{"APPB.REF.1", "APPC.REF.1", "B.UPD.1.2"}));
  EXPECT_EQ(summary_.swp_count, 3);
}

TEST_F(GuiSoftwarePrereqs, ARepeatedNameKeepsItsLastCancelChangesNothingAndAnEmptyCatalogIsTold) {
  // An empty catalog: told, and the dialog still opens.
  give({"APPA.REF.1", "OUT.OF.REF.1", "APPA.REF.1"});
  std::vector<std::string> told;
  {
    // Declared outside the callback because the boxes come up during construction, where boxes_of
    // collects and answers them, while the dialog itself is still needed afterwards.
    std::unique_ptr<PrepSWPrereqWnd> dialog;
    told = kvxtest::boxes_of(app(), [&] { dialog = std::make_unique<PrepSWPrereqWnd>(nullptr, &summary_, 1); },
                             "Catalog");
    ASSERT_NE(dialog, nullptr);
    kvxtest::show_driven(app(), *dialog, kSwFrame, [&](GuiProcess& gui) {
      EXPECT_TRUE(lines(gui, kSwExisting).empty());
      // Of the three names given, the first APPA.REF.1 is dropped and the last kept, so it now
      // stands behind OUT.OF.REF.1.
      EXPECT_EQ(lines(gui, kSwPrereqs), (std::vector<std::string>{"OUT.OF.REF.1", "APPA.REF.1"}));
      pick(gui, kSwPrereqs, {0, 1});
      ASSERT_TRUE(gui.act("click " + sw_at(kSwRemove)));
      EXPECT_TRUE(lines(gui, kSwPrereqs).empty());
      // Both names have been removed from the list by now, so the record still holding all three
      // afterwards shows that Cancel writes nothing back.
      ASSERT_TRUE(gui.act("click " + sw_at(kCancel)));
    });
  }
  // The server answers an empty catalog with "no entry matches": a
  // refusal, told by its code's text (the table has none for it).
  EXPECT_EQ(told, (std::vector<std::string>{"No locally installed software has been found.",
                                            "Software prerequisite already exists."}));
  EXPECT_EQ(held(), (std::vector<std::string>{"APPA.REF.1", "OUT.OF.REF.1", "APPA.REF.1"})) << "Cancel";

  // Catalogued, the kept name leaves the existing list; display mode asks
  // the server nothing and changes nothing.
  ASSERT_EQ(catalog_fill::put_entry(ctx_, "APPA.REF.1", "entry"), 0);
  // Counted before the second dialog is built, because the first one has already asked the server
  // for the catalog; only an increase would matter.
  const size_t before = gui_session::of_code(gui_session::exchanges(record()), "LC").size();
  PrepSWPrereqWnd view(nullptr, &summary_, kDisplayMode);
  kvxtest::show_driven(app(), view, kSwView, [&](GuiProcess& gui) {
    const Json list = gui.dump()["windows"].withId(kSwView)["controls"].withId(kSwPrereqs);
    // Display mode shows the record as it stands, with the repeated name twice, where the editing
    // dialog dropped one.
    EXPECT_EQ(list["lines"].strings(), (std::vector<std::string>{"APPA.REF.1", "OUT.OF.REF.1", "APPA.REF.1"}));
    EXPECT_FALSE(list["enabled"].asBool());
    gui.step(artifacts_, "display");
    ASSERT_TRUE(gui.act("click " + std::to_string(kSwView) + " " + std::to_string(kOk)));
  });
  EXPECT_EQ(gui_session::of_code(gui_session::exchanges(record()), "LC").size(), before) << "no 'LC'";
  EXPECT_EQ(held(), (std::vector<std::string>{"APPA.REF.1", "OUT.OF.REF.1", "APPA.REF.1"}));
}

}  // namespace
