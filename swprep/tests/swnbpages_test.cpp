// The full notebook's install pages in-process and offscreen, over the
// program's own resource library: the script pages (the five under one
// tab or the single page of a shared package, lines split and joined as
// rows, undo of the page on top, Browse into its own group, the cut at
// 255, the empty-package check), the Commands and Options pages, and the
// Variables and Hardware prerequisites pages (their lines read from the
// left, replace or add, the buttons, the lists to and from the record).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/cc/cc_dys.h"
#include "mora/cc/cc_format.h"
#include "mora/co/codepage.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "platform/corbel/app.h"
#include "platform/corbel/event.h"
#include "platform/corbel/iclass.h"
#include "platform/corbel/window.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/pages/swcmdopt.h"
#include "swprep/pages/swcmprpg.h"
#include "swprep/pages/swhwprq.h"
#include "swprep/common/swpcogui.h"
#include "swprep/profiles/swpnewpi.h"
#include "swprep/pages/swrdirpg.h"
#include "swprep/pages/swscrpag.h"
#include "swprep/pages/swswprq.h"
#include "swprep/pages/swvarpag.h"
#include "swprep/tests/swp_notebook_fixture.h"
#include "swprep/tests/swp_offscreen.h"

namespace {

using swp_test::WhenShown;
using swp_test::press;
using swp_test::window;

constexpr uint16_t kFileDialog = 1100;
constexpr uint16_t kFileEntry = 1152;

// The program and parameters entries of each slot (1 to 9), on the five
// pages; then the single page's two pairs.
struct SlotIds {
  int slot;
  uint16_t program, parameters, browse;
};
constexpr SlotIds kSlots[] = {{1, 15245, 15248, 15246}, {2, 15252, 15254, 15253}, {3, 15262, 15265, 15263},
                              {4, 15268, 15271, 15269}, {5, 15279, 15282, 15280}, {6, 15285, 15288, 15286},
                              {7, 15298, 15299, 15300}, {8, 15304, 15305, 15306}, {9, 15315, 15316, 15317}};
constexpr SlotIds kSingle[] = {{2, 15407, 15412, 15408}, {4, 15419, 15422, 15420}};

// The window `id` inside the canvas `canvas` (ids repeat across pages).
corbel::Window* on_page(uint16_t canvas, uint16_t id) {
  for (corbel::Window* w : corbel::Application::current().windows()) {
    if (w->id() != id) continue;
    for (corbel::Window* p = w->parent(); p != nullptr; p = p->parent())
      if (p->id() == canvas) return w;
  }
  return nullptr;
}

std::string line_of(const uc_test::Record& r, int slot) {
  return swp_program_line(*static_cast<ag_summary*>(r->drv_summary), slot);
}

class SwNotebookPages : public swp_test::NotebookTest {
 protected:
  // The notebook over the profile text, filled.
  void open(const std::string& profile, uint8_t simple = 0,
            SWPConfigurationNotebook::Variant variant = SWPConfigurationNotebook::Variant::full) {
    info_.setSimplePackage(simple);
    build(profile, variant == SWPConfigurationNotebook::Variant::full ? 1 : 0, variant);
    if (!HasFatalFailure()) book_->fillAllPages(record_->get());
  }
  int pageOf(uint16_t canvas) { return book_->notebook().indexOf(window(canvas)); }
};

const std::string kNinePrograms = uc_test::kMinimal +
                                  "PRE-INSTALL: check.sh\n"
                                  "POST-INSTALL: setup.sh -q -v\n"
                                  "PRE-REMOVE: stop.sh now\n"
                                  "POST-REMOVE: clean.sh --all --force\n"
                                  "PRE-ACCEPT: a1 x\n"
                                  "POST-ACCEPT: a2\n"
                                  "PRE-UNINSTALL: u1 y\n"
                                  "POST-UNINSTALL: u2 z\n"
                                  "PRE-ACTIVATE: act.sh 1 2\n";

// The five pages follow the Objects page under one tab in the order
// Install, Uninstall, Remove, Accept, Activate, each with its status.
TEST_F(SwNotebookPages, TheFivePagesShareOneTabInTheirOrderAndTheSharedPackageShowsOne) {
  open(kNinePrograms);
  corbel::INotebook& nb = book_->notebook();
  ASSERT_EQ(nb.pageCount(), 16);
  const struct {
    uint16_t canvas, status;
  } pages[] = {{7041, 8048}, {7071, 8090}, {7051, 8062}, {7061, 8076}, {7081, 8104}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(pages[i].canvas);
    EXPECT_EQ(pageOf(pages[i].canvas), 4 + i);
    EXPECT_EQ(nb.statusText(4 + i), corbel::app_text(pages[i].status));
  }
  EXPECT_EQ(nb.tabText(4), corbel::app_text(8047));
  EXPECT_EQ(pageOf(ScriptPages::kSingleCanvas), -1);

  book_.reset();
  open(kNinePrograms, 1);
  ASSERT_EQ(book_->notebook().pageCount(), 12);
  EXPECT_EQ(pageOf(ScriptPages::kSingleCanvas), 4);
  EXPECT_EQ(book_->notebook().tabText(4), corbel::app_text(200));
  EXPECT_EQ(book_->notebook().statusText(4), corbel::app_text(201));
  EXPECT_EQ(window(15407)->text(), "setup.sh");
  EXPECT_EQ(window(15412)->text(), "-q -v");
  EXPECT_EQ(window(15419)->text(), "clean.sh");
  EXPECT_EQ(window(15422)->text(), "--all --force");

  // The reduced notebook has no program.
  book_.reset();
  open(uc_test::kMinimal, 0, SWPConfigurationNotebook::Variant::reduced);
  EXPECT_EQ(book_->scriptPages(), nullptr);
  EXPECT_EQ(window(15245), nullptr);
}

// Each line split at its first blank into its pair; the untouched pages
// saved, written and read again show the same pairs.
TEST_F(SwNotebookPages, EachLineFillsItsPairAndTheUntouchedPagesComeBackThroughTheProfile) {
  const struct {
    int slot;
    const char *program, *parameters;
  } rows[] = {{1, "check.sh", ""},   {2, "setup.sh", "-q -v"}, {3, "stop.sh", "now"},
              {4, "clean.sh", "--all --force"}, {5, "a1", "x"}, {6, "a2", ""},
              {7, "u1", "y"},        {8, "u2", "z"},           {9, "act.sh", "1 2"}};
  const auto shown = [&] {
    for (const auto& r : rows) {
      SCOPED_TRACE(r.slot);
      EXPECT_EQ(window(kSlots[r.slot - 1].program)->text(), r.program);
      EXPECT_EQ(window(kSlots[r.slot - 1].parameters)->text(), r.parameters);
    }
  };
  open(kNinePrograms);
  shown();
  book_->saveAllPages();
  const std::string again = written();
  book_.reset();
  open(again);
  shown();
}

// The pairs as typed, stored as the lines the installer runs.
TEST_F(SwNotebookPages, ThePairsAreStoredAsTheirLines) {
  open(kNinePrograms);
  const struct {
    int slot;
    const char *program, *parameters, *line;
  } rows[] = {
      {1, "run", "", "run "},                       // no parameters: the program and its blank
      {2, "setup.sh", "-q -v", "setup.sh -q -v"},   // two options
      {3, "", "orphan", ""},                        // no program: nothing, whatever the parameters
      {4, "", "", ""},
      {9, "go", "a  b", "go a  b"},                 // the parameters' own blanks kept
  };
  for (const auto& r : rows) {
    window(kSlots[r.slot - 1].program)->setText(r.program);
    window(kSlots[r.slot - 1].parameters)->setText(r.parameters);
  }
  book_->saveAllPages();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.slot);
    EXPECT_EQ(line_of(*record_, r.slot), r.line);
  }
  EXPECT_EQ(line_of(*record_, 5), "a1 x");  // a page not touched keeps its lines
  // A line that is all program after one with parameters shows empty
  // parameters.
  std::strcpy(swp_program_line(*static_cast<ag_summary*>(record_->get()->drv_summary), 2), "alone");
  book_->fillScriptPages();
  EXPECT_EQ(window(15252)->text(), "alone");
  EXPECT_EQ(window(15254)->text(), "");
}

// The shared package's page stores its two pairs as POST-INSTALL and
// POST-REMOVE; the other seven lines stay as loaded, the type APPLSHARE.
TEST_F(SwNotebookPages, TheSingleScriptPageSavesItsTwoPairsAndKeepsTheOtherSevenLines) {
  open(kNinePrograms, 1);
  window(15407)->setText("share.sh");
  window(15412)->setText("--in");
  window(15419)->setText("");
  book_->saveAllPages();
  EXPECT_EQ(line_of(*record_, 2), "share.sh --in");
  EXPECT_EQ(line_of(*record_, 4), "");
  for (const auto& [slot, line] : {std::pair{1, "check.sh "}, {3, "stop.sh now"}, {5, "a1 x"}, {6, "a2 "},
                                   {7, "u1 y"}, {8, "u2 z"}, {9, "act.sh 1 2"}}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(line_of(*record_, slot), line);
  }
  EXPECT_EQ(record_->get()->envelope.cftype, 15);
  EXPECT_NE(written().find("APPLSHARE\n"), std::string::npos) << written();
}

// Undo refills the page on top only; a text over 255 characters is cut.
TEST_F(SwNotebookPages, UndoRefillsOnlyThePageOnTopAndALongTextIsCut) {
  open(kNinePrograms);
  window(15245)->setText("edited-install");
  window(15262)->setText("edited-remove");
  book_->notebook().turnTo(pageOf(7041));
  book_->resetCurrentPage();
  EXPECT_EQ(window(15245)->text(), "check.sh");
  EXPECT_EQ(window(15262)->text(), "edited-remove");
  book_->notebook().turnTo(pageOf(7051));
  book_->resetCurrentPage();
  EXPECT_EQ(window(15262)->text(), "stop.sh");

  window(15252)->setText(std::string(300, 'p'));
  window(15254)->setText(std::string(256, 'q'));
  EXPECT_EQ(window(15252)->text(), std::string(255, 'p'));
  EXPECT_EQ(window(15254)->text(), std::string(255, 'q'));
  book_->saveAllPages();
  EXPECT_EQ(line_of(*record_, 2).size(), 255u);  // the joined line fits its field
}

// Browse puts the dialog's file into its own group's program only; a
// cancelled dialog empties that program.
TEST_F(SwNotebookPages, BrowseChangesOnlyItsGroupAndACancelledDialogEmptiesTheProgram) {
  open(kNinePrograms);
  const std::string file = dir_ + "/tool.sh";
  msg_test::write_file(file, "#!/bin/sh\n");
  for (const SlotIds& s : kSlots) {
    SCOPED_TRACE(s.slot);
    book_->fillScriptPages();
    WhenShown chosen(*book_, kFileDialog, [&] {
      window(kFileEntry)->setText(file);
      press(kFileDialog, 1);
    });
    static_cast<corbel::PushButton*>(window(s.browse))->press();
    for (const SlotIds& other : kSlots) {
      const std::string before = swp_program_line(*static_cast<ag_summary*>(record_->get()->drv_summary), other.slot);
      const std::string program = before.substr(0, before.find(' '));
      EXPECT_EQ(window(other.program)->text(), other.slot == s.slot ? file : program) << other.slot;
    }
  }
  WhenShown cancelled(*book_, kFileDialog, [] { press(kFileDialog, 2); });
  static_cast<corbel::PushButton*>(window(15253))->press();
  EXPECT_EQ(window(15252)->text(), "");
  EXPECT_EQ(window(15254)->text(), "-q -v");
}

// The empty-package check counts the programs the save will store: one
// program and no object is a package.
TEST_F(SwNotebookPages, OneProgramAndNoObjectIsAPackage) {
  const struct {
    const char* profile;
    uint8_t simple;
  } rows[] = {{"POST-REMOVE: cleanup --all\n", 0}, {"PRE-ACTIVATE: act\n", 0}, {"POST-INSTALL: share\n", 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.profile);
    book_.reset();
    open(uc_test::kMinimal + r.profile, r.simple);
    EXPECT_EQ(book_->objects().recordCount(), 0);
    EXPECT_EQ(book_->validateScriptPages(), 0);
  }
}

// The Options page as rows: before a fill, after the envelope flags 0x26,
// after each box; the save changes only the page's five bits.
TEST_F(SwNotebookPages, TheOptionsFollowTheFlagsAndEachBoxChangesOnlyItsBit) {
  constexpr uint16_t kHistory = 15369, kActivable = 15370, kRemovable = 15371, kInteractive = 15372,
                     kReboot = 15373, kAll = 15451, kNone = 15452;
  const auto shown = [](uint16_t id) {
    corbel::Window* w = window(id);
    return id == kAll || id == kNone ? static_cast<corbel::RadioButton*>(w)->isSelected()
                                     : static_cast<corbel::CheckBox*>(w)->isSelected();
  };
  record_ = std::make_unique<uc_test::Record>(connection_->taskWS());
  uc_new_cf(connection_->taskWS(), record_->get(), 1, 11);
  record_->get()->envelope.flags = 0x26 | CF_FLAG_SECURE_KEY;
  info_.setPackageKind(1);
  info_.setChangeFileRecord(record_->get());
  book_ = std::make_unique<SWPConfigurationNotebook>(info_, 15200, nullptr, *connection_,
                                                     SWPConfigurationNotebook::Variant::full);
  const struct {
    const char* when;
    bool history, activable, removable, interactive, reboot, all;
  } before = {"before a fill", false, true, true, false, false, false},
    filled = {"after flags 0x26", false, false, false, false, false, true};
  for (const auto& r : {before, filled}) {
    SCOPED_TRACE(r.when);
    EXPECT_EQ(shown(kHistory), r.history);
    EXPECT_EQ(shown(kActivable), r.activable);
    EXPECT_EQ(shown(kRemovable), r.removable);
    EXPECT_EQ(shown(kInteractive), r.interactive);
    EXPECT_EQ(shown(kReboot), r.reboot);
    EXPECT_EQ(shown(kAll), r.all);
    EXPECT_EQ(shown(kNone), !r.all);
    book_->fillOptionPages();
  }
  const uint32_t loaded = 0x26 | CF_FLAG_SECURE_KEY;
  const struct {
    uint16_t box;
    uint32_t flags;
    uint16_t reboot;
  } rows[] = {{kHistory, loaded | CF_FLAG_SW_HISTORY_RESET, 0}, {kActivable, loaded & ~CF_FLAG_NOT_ACTIVABLE, 0},
              {kRemovable, loaded & ~CF_FLAG_NOT_REMOVABLE, 0},  {kInteractive, loaded | CF_FLAG_INTERACTIVE, 0},
              {kReboot, loaded, 1},                              {kNone, loaded & ~CF_FLAG_AUTHORIZE_ALL, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.box);
    record_->get()->envelope.flags = loaded;
    record_->get()->envelope.reboot_required = 0;
    book_->fillOptionPages();
    if (r.box == kNone) static_cast<corbel::RadioButton*>(window(kNone))->select();
    else static_cast<corbel::CheckBox*>(window(r.box))->select(!shown(r.box));
    book_->saveOptionPages();
    EXPECT_EQ(record_->get()->envelope.flags, r.flags);
    EXPECT_EQ(record_->get()->envelope.reboot_required, r.reboot);
  }
  // A save without a fill keeps the record's other bits.
  record_->get()->envelope.flags = CF_FLAG_SECURE_KEY;
  book_.reset();
  book_ = std::make_unique<SWPConfigurationNotebook>(info_, 15200, nullptr, *connection_,
                                                     SWPConfigurationNotebook::Variant::full);
  book_->saveOptionPages();
  EXPECT_EQ(record_->get()->envelope.flags, CF_FLAG_SECURE_KEY);
}

// The two commands: filled, stored trimmed, 255 characters at most; undo
// of the Commands page refills it only.
TEST_F(SwNotebookPages, TheCommandsAreStoredTrimmedAndUndoRefillsTheirPage) {
  open(uc_test::kMinimal + "PREREQ COMMAND: check-disk /opt\nPOSTREQ COMMAND: report done\nPRE-INSTALL: keep\n");
  EXPECT_EQ(window(15363)->text(), "check-disk /opt");
  EXPECT_EQ(on_page(SwpCommandsPage::kCanvas, 15385)->text(), "report done");
  window(15363)->setText("  spaced  ");
  window(15245)->setText("changed");
  book_->notebook().turnTo(pageOf(SwpCommandsPage::kCanvas));
  book_->resetCurrentPage();
  EXPECT_EQ(window(15363)->text(), "check-disk /opt");
  EXPECT_EQ(window(15245)->text(), "changed");  // another page keeps its edit
  window(15363)->setText("  spaced  ");
  on_page(SwpCommandsPage::kCanvas, 15385)->setText(std::string(300, 'c'));
  EXPECT_EQ(on_page(SwpCommandsPage::kCanvas, 15385)->text().size(), 255u);
  book_->saveAllPages();
  EXPECT_STREQ(record_->get()->envelope.prereq_cmd, "spaced");
  EXPECT_EQ(std::string(record_->get()->envelope.postreq_cmd), std::string(255, 'c'));
  EXPECT_EQ(pageOf(SwpVariablesPage::kCanvas), 9);
  EXPECT_EQ(pageOf(SwpSoftwarePage::kCanvas), 11);
  EXPECT_EQ(pageOf(SwpHardwarePage::kCanvas), 12);
  EXPECT_EQ(pageOf(SwpCommandsPage::kCanvas), 13);
  EXPECT_EQ(pageOf(SwpOptionsPage::kCanvas), 14);
}

// Variable lines read from the left: a value may hold "(", ")" and "=";
// a line not of the form is none.
TEST_F(SwNotebookPages, AVariableLineIsReadFromTheLeft) {
  const struct {
    const char* line;
    bool ok;
    const char *name, *kind, *value;
  } rows[] = {
      {"HOME(All systems)=/opt/x", true, "HOME", "All systems", "/opt/x"},
      {"F(DOS)=a(b)=c", true, "F", "DOS", "a(b)=c"},
      {"P(Windows)=  x = y  ", true, "P", "Windows", "x = y"},
      {"E()=v", true, "E", "", "v"},
      {"NOKIND=v", false, "", "", ""},
      {"N(DOS) =v", false, "", "", ""},
      {"N(DOS=v", false, "", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    SwpVariable v;
    ASSERT_EQ(swp_parse_variable_line(r.line, v), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(v.name, r.name);
    EXPECT_EQ(v.kindText, r.kind);
    EXPECT_EQ(v.value, r.value);
  }
}

// The tokens shown and saved as stored: kind 99 shows 8181, kind 1 shows
// empty and saves 99, every other kind kept; a second fill and save of the
// same record (a second edit in memory) keeps every kind.
TEST_F(SwNotebookPages, TheVariablesKeepTheirKindsThroughFillAndSaveAndKindOneBecomes99) {
  open(uc_test::kMinimal + "PRE-INSTALL: x\nDEFAULT TOKEN: A(ALL)=1\nDEFAULT TOKEN: B(DOS)=two(2)=x\n"
                           "DEFAULT TOKEN: C(WIN95)=3\n");
  cf_summary& r = *record_->get();
  ASSERT_EQ(r.envelope.numdeftokens, 3);
  r.tok[2].os = 1;  // a kind of no text
  book_->fillVariablesPage();
  auto& list = *static_cast<corbel::ListBox*>(window(15330));
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.itemText(0), "A(" + corbel::app_text(8181) + ")=1");
  EXPECT_EQ(list.itemText(1), "B(" + corbel::app_text(8183) + ")=two(2)=x");
  EXPECT_EQ(list.itemText(2), "C()=3");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    book_->saveVariablesPage();
    book_->fillVariablesPage();
    ASSERT_EQ(r.envelope.numdeftokens, 3);
    EXPECT_EQ(r.tok[0].os, 99);
    EXPECT_EQ(r.tok[1].os, 4);
    EXPECT_STREQ(r.tok[1].value, "two(2)=x");
    EXPECT_EQ(r.tok[2].os, 99);
  }
  EXPECT_NE(written().find("B(DOS) = two(2)=x"), std::string::npos) << written();
}

// Add: the same name and kind replace in place, another kind adds; the
// buttons follow the fields and the selection; a selected line comes back
// into the fields; a name the line cannot carry is refused.
TEST_F(SwNotebookPages, AVariableOfTheSameNameAndKindReplacesAndTheButtonsFollow) {
  open(uc_test::kMinimal + "PRE-INSTALL: x\nDEFAULT TOKEN: A(ALL)=1\nDEFAULT TOKEN: AB(ALL)=2\n");
  auto& list = *static_cast<corbel::ListBox*>(window(15330));
  auto& kind = *static_cast<corbel::ComboBox*>(window(15386));
  corbel::Window& add = *window(15328);
  corbel::Window& remove = *window(15331);
  EXPECT_FALSE(add.isEnabled());
  EXPECT_FALSE(remove.isEnabled());
  EXPECT_EQ(kind.selection(), 0);
  EXPECT_EQ(kind.count(), 18);
  // The fields' edit events, as typing sends them.
  const auto type = [&](uint16_t field, const std::string& text) {
    window(field)->setText(text);
    book_->variablesPage()->updateButtons();
  };
  type(15326, "A");
  EXPECT_FALSE(add.isEnabled());
  type(15327, "new=1");
  EXPECT_TRUE(add.isEnabled());
  static_cast<corbel::PushButton&>(add).press();
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.itemText(0), "A(" + corbel::app_text(8181) + ")=new=1");
  EXPECT_EQ(list.itemText(1), "AB(" + corbel::app_text(8181) + ")=2");
  kind.select(2);
  static_cast<corbel::PushButton&>(add).press();
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.itemText(2), "A(" + corbel::app_text(8183) + ")=new=1");
  list.select(1);
  book_->variablesPage()->selectionChanged();
  EXPECT_TRUE(remove.isEnabled());
  EXPECT_EQ(window(15326)->text(), "AB");
  EXPECT_EQ(window(15327)->text(), "2");
  EXPECT_EQ(kind.selection(), 0);
  static_cast<corbel::PushButton&>(remove).press();
  EXPECT_EQ(list.count(), 2);
  EXPECT_FALSE(remove.isEnabled());
  EXPECT_EQ(window(15326)->text(), "");
  window(15326)->setText(std::string(12, 'n'));
  window(15327)->setText(std::string(60, 'v'));
  EXPECT_EQ(window(15326)->text(), std::string(11, 'n'));
  EXPECT_EQ(window(15327)->text(), std::string(49, 'v'));
  // Names the line could not carry back (the box that refuses them is
  // shown to the user; here only the rule).
  for (const char* name : {"X(1", "A=B", "A B", "Z)"}) EXPECT_FALSE(swp_variable_name_fits(name)) << name;
  EXPECT_TRUE(swp_variable_name_fits("HOME_1"));
  book_->saveVariablesPage();
  EXPECT_EQ(record_->get()->envelope.numdeftokens, 2);
  EXPECT_STREQ(record_->get()->tok[0].value, "new=1");
}

// Hardware lines read from the left: ">=" as ">=", a value holding " ="
// kept in the value, a line without an operator between blanks none.
TEST_F(SwNotebookPages, AHardwareLineIsReadFromTheLeft) {
  const struct {
    const char* line;
    bool ok;
    const char *keyword, *op, *value;
  } rows[] = {
      {"THW.MEMORY >= 64", true, "THW.MEMORY", ">=", "64"},
      {"THW.CPU > 2", true, "THW.CPU", ">", "2"},
      {"THW.OS != DOS", true, "THW.OS", "!=", "DOS"},
      {"THW.NAME = a = b", true, "THW.NAME", "=", "a = b"},
      {"THW.DISK <=   9", true, "THW.DISK", "<=", "9"},
      {"THW.X >=64", false, "", "", ""},
      {"NOOPERATOR", false, "", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    SwpHardwareLine h;
    ASSERT_EQ(swp_parse_hardware_line(r.line, h), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(h.keyword, r.keyword);
    EXPECT_EQ(h.op, r.op);
    EXPECT_EQ(h.value, r.value);
  }
  for (int item = 0; item < 6; ++item) {
    const uint16_t codes[] = {1, 2, 4, 8, 5, 6};
    EXPECT_EQ(swp_operator_item(codes[item]), item);
  }
  EXPECT_EQ(swp_operator_item(3), -1);
  EXPECT_EQ(swp_operator_text(6), "");
}

// The page over the record: each line shown, Add replaces the line the
// keyword begins, the buttons follow, the save writes the lines with
// their codes and the profile carries them.
TEST_F(SwNotebookPages, AHardwareKeywordThatBeginsALineReplacesItAndTheListIsSaved) {
  open(uc_test::kMinimal + "PRE-INSTALL: x\nHARDWARE PREREQUISITE: THW.MEMORY >= 64\n"
                           "HARDWARE PREREQUISITE: THW.CPU > 1\n");
  auto& list = *static_cast<corbel::ListBox*>(window(15357));
  auto& op = *static_cast<corbel::ComboBox*>(window(15350));
  corbel::Window& add = *window(15354);
  corbel::Window& remove = *window(15356);
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.itemText(0), "THW.MEMORY >= 64");
  EXPECT_EQ(list.itemText(1), "THW.CPU > 1");
  EXPECT_FALSE(add.isEnabled());
  EXPECT_FALSE(remove.isEnabled());
  EXPECT_EQ(op.count(), 6);
  const auto type = [&](uint16_t field, const std::string& text) {
    window(field)->setText(text);
    book_->hardwarePage()->updateButtons();
  };
  type(15348, "THW.MEM");
  EXPECT_FALSE(add.isEnabled());
  type(15352, "128");
  EXPECT_TRUE(add.isEnabled());
  op.select(4);
  static_cast<corbel::PushButton&>(add).press();
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.itemText(0), "THW.MEM >= 128");  // the keyword began the line
  type(15348, "THW.NAME");
  type(15352, "a = b");
  op.select(2);
  static_cast<corbel::PushButton&>(add).press();
  ASSERT_EQ(list.count(), 3);
  list.select(1);
  book_->hardwarePage()->selectionChanged();
  EXPECT_TRUE(remove.isEnabled());
  EXPECT_EQ(window(15348)->text(), "THW.CPU");
  EXPECT_EQ(window(15352)->text(), "1");
  EXPECT_EQ(op.selection(), 0);
  static_cast<corbel::PushButton&>(remove).press();
  EXPECT_EQ(list.count(), 2);
  EXPECT_FALSE(remove.isEnabled());
  window(15348)->setText(std::string(90, 'k'));
  EXPECT_EQ(window(15348)->text().size(), 80u);
  book_->saveHWPrerequisitesPage();
  const cf_summary& r = *record_->get();
  ASSERT_EQ(r.envelope.numhwprereqs, 2);
  EXPECT_STREQ(r.hwp[0].name, "THW.MEM");
  EXPECT_EQ(r.hwp[0].op, 5);
  EXPECT_STREQ(r.hwp[0].value, "128");
  EXPECT_STREQ(r.hwp[1].name, "THW.NAME");
  EXPECT_EQ(r.hwp[1].op, 4);
  EXPECT_STREQ(r.hwp[1].value, "a = b");
  EXPECT_NE(written().find("THW.MEM >= 128"), std::string::npos) << written();
}

// Without a connection the software list stays empty and Add off; a
// prerequisite twice in the record shows and saves once; Delete follows
// its list and takes the chosen ones out; New software is on.
TEST_F(SwNotebookPages, APrerequisiteTwiceShowsAndSavesOnceAndDeleteFollowsItsList) {
  open(uc_test::kMinimal + "PRE-INSTALL: x\nSOFTWARE PREREQUISITE: ACME.LIB.REF.1\n"
                           "SOFTWARE PREREQUISITE: ACME.TOOL.REF.2\nSOFTWARE PREREQUISITE: ACME.LIB.REF.1\n");
  ASSERT_EQ(record_->get()->envelope.numswprereqs, 3);
  // Bytes behind the name differ: still one prerequisite.
  record_->get()->swp[2].zero[0] = 7;
  book_->fillSWPrerequisitesPage();
  auto& prereqs = *static_cast<corbel::ListBox*>(window(15340));
  auto& software = *static_cast<corbel::ListBox*>(window(15342));
  ASSERT_EQ(prereqs.count(), 2);
  EXPECT_EQ(prereqs.itemText(0), "ACME.TOOL.REF.2");
  EXPECT_EQ(prereqs.itemText(1), "ACME.LIB.REF.1");
  EXPECT_EQ(software.count(), 0);
  EXPECT_FALSE(window(15337)->isEnabled());
  EXPECT_FALSE(window(15338)->isEnabled());
  EXPECT_TRUE(window(15339)->isEnabled());
  prereqs.select(0);
  book_->softwarePage()->selectionChanged();
  EXPECT_TRUE(window(15338)->isEnabled());
  prereqs.select(0, false);
  book_->softwarePage()->selectionChanged();
  EXPECT_FALSE(window(15338)->isEnabled());
  book_->saveAllPages();
  const cf_summary& r = *record_->get();
  ASSERT_EQ(r.envelope.numswprereqs, 2);
  EXPECT_EQ(r.swp_count, 2);
  const std::string text = written();
  EXPECT_EQ(text.find("ACME.LIB.REF.1"), text.rfind("ACME.LIB.REF.1")) << text;
  EXPECT_NE(text.find("ACME.TOOL.REF.2"), std::string::npos) << text;

  book_.reset();
  open(text);
  auto& again = *static_cast<corbel::ListBox*>(window(15340));
  again.select(0);
  book_->softwarePage()->selectionChanged();  // as the list's select event does
  static_cast<corbel::PushButton*>(window(15338))->press();
  ASSERT_EQ(again.count(), 1);
  book_->saveSWPrerequisitesPage();
  EXPECT_EQ(record_->get()->envelope.numswprereqs, 1);
}

// The Remote directories page: the fields, the list and its buttons
// (the refusals' boxes are the road test's), the record both ways.
const std::string kTwoDirectories = uc_test::kMinimal +
                                    "PRE-INSTALL: x\n"
                                    "REMOTE DIRECTORY:\nSERVER NAME: fs1\nEXPORTED DIRECTORY: /export/a\n"
                                    "EXPORT OPTIONS: ro\nMOUNTED FILE SYSTEM: /mnt/a\nMOUNT OPTIONS: soft\n"
                                    "REMOTE DIRECTORY:\nSERVER NAME: fs2\nEXPORTED DIRECTORY: /export/b\n"
                                    "MOUNTED FILE SYSTEM: /mnt/b\n";

using RdValues = RemoteDirectoryEntry::Values;

std::vector<RdValues> listed(const RemoteDirectoryPanel& panel) {
  std::vector<RdValues> out;
  for (int i = 0; i < panel.entryCount(); ++i) out.push_back(panel.list().entry(i).values());
  return out;
}

// After Variables, before Software prerequisites, in the full notebook
// only; its record's entries listed in order, the fields as long as the
// record's fields.
TEST_F(SwNotebookPages, TheRemoteDirectoriesPageFollowsVariablesAndListsTheRecordsEntriesInOrder) {
  open(kTwoDirectories);
  corbel::INotebook& nb = book_->notebook();
  const int at = pageOf(RemoteDirectoryPanel::kId);
  EXPECT_EQ(at, pageOf(SwpVariablesPage::kCanvas) + 1);
  EXPECT_EQ(at + 1, pageOf(SwpSoftwarePage::kCanvas));
  EXPECT_EQ(nb.tabText(at), corbel::app_text(8231));
  EXPECT_EQ(nb.statusText(at), corbel::app_text(8232));
  RemoteDirectoryPanel& panel = *book_->remoteDirectoryPanel();
  EXPECT_EQ(listed(panel), (std::vector<RdValues>{{"fs1", "/export/a", "ro", "/mnt/a", "soft"},
                                                  {"fs2", "/export/b", "", "/mnt/b", ""}}));
  auto& list = panel.list();
  ASSERT_EQ(list.columnCount(), 5);
  for (int c = 0; c < 5; ++c) EXPECT_EQ(list.heading(c), corbel::app_text(static_cast<uint16_t>(6814 + c)));
  EXPECT_EQ(list.splitBarColumn(), 2);
  const int limits[] = {63, 255, 63, 255, 63};
  for (int f = 0; f < 5; ++f) EXPECT_EQ(panel.fields().field(f).limit(), limits[f]) << f;
  for (uint16_t button : {RemoteDirectoryPanel::kAdd, RemoteDirectoryPanel::kChange, RemoteDirectoryPanel::kRemove})
    EXPECT_FALSE(window(button)->isEnabled()) << button;

  book_.reset();
  open(kTwoDirectories, 0, SWPConfigurationNotebook::Variant::reduced);
  EXPECT_EQ(book_->remoteDirectoryPanel(), nullptr);
  EXPECT_EQ(window(RemoteDirectoryPanel::kId), nullptr);
}

// Add needs the server, the exported directory and the mounted file
// system (blanks are not text; options may stay empty); a selected entry
// fills the fields and turns all three on, deselected it clears them and
// turns them off.
TEST_F(SwNotebookPages, TheRemoteDirectoryButtonsFollowTheRequiredFieldsAndTheSelection) {
  open(kTwoDirectories);
  RemoteDirectoryPanel& panel = *book_->remoteDirectoryPanel();
  corbel::Window& add = *window(RemoteDirectoryPanel::kAdd);
  corbel::Window& change = *window(RemoteDirectoryPanel::kChange);
  corbel::Window& remove = *window(RemoteDirectoryPanel::kRemove);
  const struct {
    RdValues typed;
    bool addOn;
  } rows[] = {
      {{"s", "/d", "", "/m", ""}, true},
      {{"s", "/d", "rw", "/m", "hard"}, true},
      {{"  ", "/d", "", "/m", ""}, false},
      {{"s", " ", "", "/m", ""}, false},
      {{"s", "/d", "rw", "", "hard"}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.typed[0] + "|" + r.typed[1] + "|" + r.typed[3]);
    panel.fields().setValues(r.typed);
    panel.updateButtons();
    EXPECT_EQ(add.isEnabled(), r.addOn);
    EXPECT_FALSE(change.isEnabled());
  }
  panel.list().setSelected(1, true);
  panel.selectionChanged();
  EXPECT_EQ(panel.fields().values(), (RdValues{"fs2", "/export/b", "", "/mnt/b", ""}));
  EXPECT_TRUE(add.isEnabled() && change.isEnabled() && remove.isEnabled());
  panel.list().setSelected(0, true);
  panel.selectionChanged();
  EXPECT_EQ(panel.fields().values(), RdValues{});
  EXPECT_FALSE(add.isEnabled() || change.isEnabled());
  EXPECT_TRUE(remove.isEnabled());
  panel.list().setSelected(0, false);
  panel.list().setSelected(1, false);
  panel.selectionChanged();
  EXPECT_EQ(panel.fields().values(), RdValues{});
  EXPECT_FALSE(add.isEnabled() || change.isEnabled() || remove.isEnabled());
}

// The conflict rules over two listed entries, the first listed one that
// conflicts deciding; an entry of no conflict is added at the end with
// the fields emptied.
TEST_F(SwNotebookPages, ARemoteDirectoryConflictsBySameServerAndDirectoryOrByMountInAnyCase) {
  open(kTwoDirectories);
  RemoteDirectoryPanel& panel = *book_->remoteDirectoryPanel();
  const struct {
    const char* what;
    RdValues entry;
    uint16_t conflict;
  } rows[] = {
      {"server and directory equal", {"fs1", "/export/a", "", "/mnt/new", ""}, RemoteDirectoryPanel::kSameDirectory},
      {"the same server, another directory", {"fs1", "/export/c", "", "/mnt/c", ""}, 0},
      {"the directory of another server", {"fs3", "/export/a", "", "/mnt/c", ""}, 0},
      {"the server in another case", {"FS1", "/export/a", "", "/mnt/c", ""}, 0},
      {"the same server, another directory, a mount in other case", {"fs1", "/export/c", "", "/MNT/B", ""},
       RemoteDirectoryPanel::kSameMount},
      {"the first listed entry decides", {"fs2", "/export/b", "", "/Mnt/A", ""}, RemoteDirectoryPanel::kSameMount},
  };
  for (const auto& r : rows)
    EXPECT_EQ(panel.findConflict(RemoteDirectoryEntry(r.entry)), r.conflict) << r.what;
  panel.fields().setValues({"fs1", "/export/c", "", "/mnt/c", ""});
  panel.updateButtons();
  static_cast<corbel::PushButton*>(window(RemoteDirectoryPanel::kAdd))->press();
  ASSERT_EQ(panel.entryCount(), 3);
  EXPECT_EQ(panel.list().entry(2).values(), (RdValues{"fs1", "/export/c", "", "/mnt/c", ""}));
  EXPECT_EQ(panel.fields().values(), RdValues{});
}

// Change takes the fields into the selected entry unchecked, even the
// values of another listed entry; Remove takes the selected ones out;
// undo brings the record's list back; everything removed and saved
// leaves the record without directories and both counts 0.
TEST_F(SwNotebookPages, ChangingToAnotherEntrysValuesIsTakenAndRemovingAllLeavesNoDirectory) {
  open(kTwoDirectories);
  RemoteDirectoryPanel& panel = *book_->remoteDirectoryPanel();
  panel.list().setSelected(1, true);
  panel.selectionChanged();
  panel.fields().setValues({"fs1", "/export/a", "ro", "/mnt/a", "soft"});
  static_cast<corbel::PushButton*>(window(RemoteDirectoryPanel::kChange))->press();
  EXPECT_EQ(listed(panel), (std::vector<RdValues>(2, RdValues{"fs1", "/export/a", "ro", "/mnt/a", "soft"})));
  EXPECT_EQ(panel.list().record(1)->field(3), "/mnt/a");

  book_->notebook().turnTo(pageOf(RemoteDirectoryPanel::kId));
  book_->resetCurrentPage();
  EXPECT_EQ(listed(panel), (std::vector<RdValues>{{"fs1", "/export/a", "ro", "/mnt/a", "soft"},
                                                  {"fs2", "/export/b", "", "/mnt/b", ""}}));
  for (int i = 0; i < 2; ++i) panel.list().setSelected(i, true);
  panel.selectionChanged();
  static_cast<corbel::PushButton*>(window(RemoteDirectoryPanel::kRemove))->press();
  EXPECT_EQ(panel.entryCount(), 0);
  EXPECT_FALSE(window(RemoteDirectoryPanel::kRemove)->isEnabled());
  book_->saveAllPages();
  const cf_summary& r = *record_->get();
  EXPECT_EQ(r.rdir, nullptr);
  EXPECT_EQ(r.rdir_count, 0);
  EXPECT_EQ(r.envelope.numremotedirs, 0);
  EXPECT_EQ(written().find("REMOTE DIRECTORY"), std::string::npos);
}

// The list in its order into a new array with both counts, each value
// cut to its field with its terminator; the profile written and read
// again lists the same; a section takes the list with its one count.
TEST_F(SwNotebookPages, TheListIsSavedInItsOrderCutToTheFieldsAndReadsBack) {
  open(kTwoDirectories);
  RemoteDirectoryPanel& panel = *book_->remoteDirectoryPanel();
  const RDIR* old = record_->get()->rdir;
  const std::string longDir = "/" + std::string(300, 'd');
  ASSERT_TRUE(panel.addEntry({"fs0", longDir, "", "/mnt/long", ""}));
  book_->saveAllPages();
  const cf_summary& r = *record_->get();
  ASSERT_EQ(r.envelope.numremotedirs, 3);
  EXPECT_EQ(r.rdir_count, 3);
  EXPECT_NE(r.rdir, old);
  EXPECT_STREQ(r.rdir[0].server, "fs1");
  EXPECT_STREQ(r.rdir[0].mount_options, "soft");
  EXPECT_STREQ(r.rdir[1].exported_dir, "/export/b");
  EXPECT_EQ(std::string(r.rdir[2].exported_dir), longDir.substr(0, 255));
  EXPECT_EQ(r.rdir[2].mounted_fs[0], '/');
  const std::string text = written();
  book_.reset();
  open(text);
  RemoteDirectoryPanel& again = *book_->remoteDirectoryPanel();
  EXPECT_EQ(listed(again), (std::vector<RdValues>{{"fs1", "/export/a", "ro", "/mnt/a", "soft"},
                                                  {"fs2", "/export/b", "", "/mnt/b", ""},
                                                  {"fs0", longDir.substr(0, 255), "", "/mnt/long", ""}}));

  dys_summary section{};
  ASSERT_EQ(again.saveToSection(connection_->taskWS(), section), 0);
  EXPECT_EQ(section.numremotedirs, 3);
  EXPECT_STREQ(section.rdir[1].server, "fs2");
  again.removeAll();
  again.fillFromSection(section);
  EXPECT_EQ(again.entryCount(), 3);
  cc_clear_dys(connection_->taskWS(), &section);
}

// The compression page: the three choices to and from the record's
// description and compress flag, and the names kept in USERPGM.DAT.
struct CmpShown {
  int choice;
  const char *name, *parameters;
};

void expect_shown(const CompressionPanel& panel, const CmpShown& shown) {
  EXPECT_EQ(panel.choice(), shown.choice);
  EXPECT_EQ(panel.algorithmName(), shown.name);
  EXPECT_EQ(panel.parameters(), shown.parameters);
  const bool user = shown.choice == 2;
  EXPECT_EQ(panel.group().name().isEnabled(), user);
  EXPECT_EQ(panel.group().parameters().isEnabled(), user);
  EXPECT_EQ(window(CompressionChoiceGroup::kParametersLabel)->isEnabled(), user);
}

std::vector<std::string> names_offered(const CompressionPanel& panel) {
  std::vector<std::string> out;
  for (int i = 0; i < panel.group().name().count(); ++i) out.push_back(panel.group().name().itemText(i));
  return out;
}

// The last page of the full notebook, none in the reduced one; built with
// LZW chosen, the program's controls off and as long as their fields.
TEST_F(SwNotebookPages, TheCompressionPageIsTheLastAndItsProgramFieldsHoldWhatTheDescriptionHolds) {
  open(uc_test::kMinimal);
  corbel::INotebook& nb = book_->notebook();
  EXPECT_EQ(pageOf(CompressionPanel::kId), nb.pageCount() - 1);
  EXPECT_EQ(nb.tabText(nb.pageCount() - 1), corbel::app_text(8229));
  EXPECT_EQ(nb.statusText(nb.pageCount() - 1), corbel::app_text(8230));
  CompressionPanel& panel = *book_->compressionPanel();
  expect_shown(panel, {0, "", ""});
  EXPECT_FALSE(panel.compressFlag());
  EXPECT_EQ(panel.group().name().limit(), 11);
  EXPECT_EQ(panel.group().parameters().limit(), 28);
  panel.group().parameters().setText(std::string(32, 'p'));
  EXPECT_EQ(panel.parameters(), std::string(28, 'p'));

  book_.reset();
  open(uc_test::kMinimal, 0, SWPConfigurationNotebook::Variant::reduced);
  EXPECT_EQ(book_->compressionPanel(), nullptr);
  EXPECT_EQ(window(CompressionPanel::kId), nullptr);
}

// Each kind of description shown and saved again, a program chosen on
// the page saved with its blank, its parameters and the workstation's
// CCSID, and the compress flag both ways.
TEST_F(SwNotebookPages, EachDescriptionIsShownAndSavedAsItsKindStoresIt) {
  const uint16_t ccsid = co_get_ccsid(connection_->taskWS());
  const struct {
    const char* what;
    uint8_t kind;
    const char *name, *parms;
    uint8_t flag;
    CmpShown shown;
    // Typed on the page before the save (-1: nothing).
    int choose;
    const char *typedName, *typedParms;
    uint8_t savedKind;
    const char *savedName, *savedParms;
    uint16_t savedCcsid;
  } rows[] = {
      {"no compression", 0, "", "", 0, {0, "", ""}, -1, "", "", 2, "QLONLZW", "", 0xFFFF},
      {"LZW", 2, "QLONLZW", "", 1, {0, "", ""}, -1, "", "", 2, "QLONLZW", "", 0xFFFF},
      {"SNA", 1, "", "", 0, {1, "", ""}, -1, "", "", 1, "", "", 0},
      {"a program typed", 0, "", "", 1, {0, "", ""}, 2, "ZIPPER", "-9", 2, "ZIPPER ", "-9", ccsid},
      {"a program with its blank shown again", 2, "ZIPPER ", "-9", 0, {2, "ZIPPER", "-9"}, -1, "", "", 2, "ZIPPER ",
       "-9", ccsid},
      {"a program's longest name and parameters", 2, "ABCDEFGHIJK ", "", 0, {2, "ABCDEFGHIJK", ""}, 2, "ABCDEFGHIJK",
       "1234567890123456789012345678", 2, "ABCDEFGHIJK ", "1234567890123456789012345678", ccsid},
      {"a program made SNA", 2, "ZIPPER ", "-9", 1, {2, "ZIPPER", "-9"}, 1, "", "", 1, "", "", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    book_.reset();
    open(uc_test::kMinimal);
    cf_summary& record = *record_->get();
    dc_compress& c = record.envelope.compression;
    std::memset(&c, 0, sizeof c);
    c.kind = r.kind;
    std::memcpy(c.name, r.name, std::strlen(r.name));
    std::memcpy(c.parms, r.parms, std::strlen(r.parms));
    c.ccsid = 0x1234;
    record.envelope.compress_state = r.flag;
    CompressionPanel& panel = *book_->compressionPanel();
    book_->fillCompressionPage();
    expect_shown(panel, r.shown);
    EXPECT_EQ(panel.compressFlag(), r.flag == 1);
    if (r.choose >= 0) {
      panel.selectChoice(r.choose);
      panel.group().name().setText(r.typedName);
      panel.setParameters(r.typedParms);
    }
    panel.setCompressFlag(r.flag == 0);
    book_->saveCompressionPage();
    EXPECT_EQ(c.kind, r.savedKind);
    EXPECT_EQ(std::string(c.name, sizeof c.name), std::string(r.savedName).append(sizeof c.name - std::strlen(r.savedName), '\0'));
    EXPECT_EQ(std::string(c.parms, sizeof c.parms + 1),
              std::string(r.savedParms).append(sizeof c.parms + 1 - std::strlen(r.savedParms), '\0'));
    EXPECT_EQ(c.ccsid, r.savedCcsid);
    EXPECT_EQ(record.envelope.compress_state, r.flag == 0 ? 1 : 0);
  }
}

// USERPGM.DAT: its names above the record's, read up to an empty line,
// the record's own not twice; the save writes the chosen name first, then
// the list's others top down.
TEST_F(SwNotebookPages, TheUserProgramsFileOffersItsNamesAndKeepsTheChosenOneFirst) {
  const std::string file = swp_user_programs_path(connection_->taskWS());
  ASSERT_EQ(file, (std::filesystem::path(cogui_file_path(connection_->taskWS(), "")) / "USERPGM.DAT").string());
  const struct {
    const char* what;
    const char* before;  // null: no file
    const char* chosen;
    std::vector<std::string> offered;
    const char* after;
  } rows[] = {
      {"three names, the middle one chosen", "a\nb\nc\n", "b", {"c", "a", "b"}, "b\nc\na\n"},
      {"an empty line ends the names", "a\n\nb\n", "c", {"a", "c"}, "c\na\n"},
      {"lines ended by CR LF", "a\r\nb\r\n", "b", {"a", "b"}, "b\na\n"},
      {"no file", nullptr, "zip", {"zip"}, "zip\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove(file);
    if (r.before != nullptr) msg_test::write_file(file, r.before);
    book_.reset();
    open(uc_test::kMinimal + "COMPRESSION TYPE: " + r.chosen + " -x\n");
    CompressionPanel& panel = *book_->compressionPanel();
    EXPECT_EQ(names_offered(panel), r.offered);
    EXPECT_EQ(panel.algorithmName(), r.chosen);
    EXPECT_EQ(panel.parameters(), "-x");
    book_->saveCompressionPage();
    EXPECT_EQ(msg_test::read_file(file), r.after);
  }
  // LZW shows no names and a save of LZW leaves the file.
  book_.reset();
  open(uc_test::kMinimal + "COMPRESSION TYPE: LZW\n");
  EXPECT_TRUE(names_offered(*book_->compressionPanel()).empty());
  book_->saveCompressionPage();
  EXPECT_EQ(msg_test::read_file(file), "zip\n");
}

// A program whose name is blank is what the close refuses; undo shows the
// record's description again, its names once; the saved profile carries
// the program and reads back.
TEST_F(SwNotebookPages, ABlankProgramNameIsMissingUndoRefillsAndTheProfileCarriesTheProgram) {
  open(uc_test::kMinimal + "COMPRESSION TYPE: PACKIT -q\n");
  CompressionPanel& panel = *book_->compressionPanel();
  EXPECT_FALSE(panel.isAlgorithmNameMissing());
  panel.group().name().setText("   ");
  EXPECT_TRUE(panel.isAlgorithmNameMissing());
  panel.selectChoice(1);
  EXPECT_FALSE(panel.isAlgorithmNameMissing());
  book_->notebook().turnTo(pageOf(CompressionPanel::kId));
  book_->resetCurrentPage();
  expect_shown(panel, {2, "PACKIT", "-q"});
  EXPECT_EQ(names_offered(panel), (std::vector<std::string>{"PACKIT"}));
  panel.group().name().setText("SQUASH");
  panel.setParameters("-1 -2");
  book_->saveAllPages();
  const std::string text = written();
  // The writer's own blank behind the stored one: the reader takes the
  // two as one.
  EXPECT_NE(text.find("SQUASH  -1 -2\n"), std::string::npos) << text;
  book_.reset();
  open(text);
  expect_shown(*book_->compressionPanel(), {2, "SQUASH", "-1 -2"});
  EXPECT_EQ(names_offered(*book_->compressionPanel()), (std::vector<std::string>{"PACKIT", "SQUASH"}));
}

}  // namespace
