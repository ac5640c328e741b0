// The section notebook in-process and offscreen, over the program's own
// resource library and a test installation: the full notebook over a
// profile with a dynamic section, its section button's notebook run
// modally and driven as a user drives it (the name typed, pages turned,
// undo, Cancel, the frame's close); the record's sections, the section
// list and the saved profile as the oracles. Under the sanitizers a
// section freed twice or read after its free fails the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_dys.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "platform/corbel/app.h"
#include "platform/corbel/event.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/pages/swcondpg.h"
#include "swprep/notebook/swpgbar.h"
#include "swprep/profiles/swpnewpi.h"
#include "swprep/pages/swrdirpg.h"
#include "swprep/tests/swp_notebook_fixture.h"
#include "swprep/tests/swp_offscreen.h"

namespace {
// A name of its own, so that its helpers keep their short names beside
// the other tests' in a unity unit.
namespace swsecnbk_tests {

using Names = std::vector<std::string>;
constexpr int kNewItem = 0, kLanItem = 1;

class SwSectionNotebook : public swp_test::NotebookTest {
 protected:
  void SetUp() override {
    NotebookTest::SetUp();
    msg_test::write_file(dir_ + "/a.txt", "data");
  }

  // The full notebook over a profile with the section LAN (two programs,
  // both commands, its condition, a remote directory) and an object in it.
  std::string lanProfile() const {
    return uc_test::kMinimal +
           "DYNAMIC SECTION: LAN\nCONDITION: THW.LAN = 1\nPOST-INSTALL: setup.sh -q -v\n"
           "PRE-REMOVE: clean\nPREREQ COMMAND: check.sh\nPOSTREQ COMMAND: done.sh\n"
           "REMOTE DIRECTORY:\nSERVER NAME: fs1\nEXPORTED DIRECTORY: /export/a\nEXPORT OPTIONS: ro\n"
           "MOUNTED FILE SYSTEM: /mnt/a\nMOUNT OPTIONS: soft\n"
           "OBJECT:\n  SOURCE NAME: " +
           dir_ + "/a.txt\n  TARGET NAME: /opt/a.txt\n  TYPE: FILE\n  ACTION: COPY\n  DYNAMIC SECTION: LAN\n";
  }
  void open() { open(lanProfile()); }
  void open(const std::string& profile) { openFull(profile); }

  corbel::ComboBox& sectionList() { return *static_cast<corbel::ComboBox*>(swp_test::window(15241)); }
  Names listed() {
    Names out;
    for (int i = 0; i < sectionList().count(); ++i) out.push_back(sectionList().itemText(i));
    return out;
  }
  Names sections() const {
    Names out;
    for (const DC_LIST_ELEMENT* e = record_->get()->dys.first; e != nullptr; e = e->next)
      out.push_back(static_cast<const dys_summary*>(e->data)->name);
    return out;
  }
  dys_summary& section(size_t index) const {
    const DC_LIST_ELEMENT* e = record_->get()->dys.first;
    for (size_t i = 0; i < index; ++i) e = e->next;
    return *static_cast<dys_summary*>(e->data);
  }

  // The section button pressed over list item `item`; `act` runs on the
  // section notebook once it shows and must end it.
  int edit(int item, const std::function<void(SWPConfigurationNotebook&)>& act) {
    sectionList().select(item);
    swp_test::WhenShown when(*book_, SectionNamePanel::kId, [&] {
      auto* shown = dynamic_cast<SWPConfigurationNotebook*>(swp_test::window(SectionNamePanel::kId)->frame());
      ASSERT_NE(shown, nullptr);
      act(*shown);
    });
    return book_->editListEntry();
  }
  static void close(SWPConfigurationNotebook& book) {
    corbel::Event e(corbel::EventKind::sysCommand, corbel::kMsgSysCommand, corbel::kSysClose, 0, &book);
    book.dispatch(e);
  }
  static void command(SWPConfigurationNotebook& book, uint16_t id) {
    corbel::Event e(corbel::EventKind::command, corbel::kMsgCommand, id, 0, &book.notebook());
    book.notebook().dispatch(e);
  }
  static void turnTo(SWPConfigurationNotebook& book, corbel::Window* page) {
    book.notebook().turnTo(book.notebook().indexOf(page));
  }
  // A condition line THW.<keyword> = 1 built with the boxes and inserted.
  static void addCondition(SWPConfigurationNotebook& book, const std::string& keyword) {
    ConditionPanel& p = *book.conditionPanel();
    p.prefixBox().select(1);
    p.prefixChosen();
    p.keywordBox().setText(keyword);
    for (int i = 0; i < p.operatorBox().count(); ++i)
      if (p.operatorBox().itemText(i) == "=") p.operatorBox().select(i);
    p.valueBox().setText("1");
    ASSERT_TRUE(p.command(ConditionPanel::kInsertAfter));
  }
  // The entry field `id` of `book` (both notebooks have one of that id).
  static corbel::IEntryField& entry(SWPConfigurationNotebook& book, uint16_t id) {
    for (corbel::Window* w : corbel::Application::current().windows())
      if (w->id() == id && w->frame() == &book) return *static_cast<corbel::IEntryField*>(w);
    ADD_FAILURE() << "no entry " << id;
    std::abort();
  }
  static constexpr uint16_t kPrereqCommand = 15363, kPostreqCommand = 15385;
  using Directories = std::vector<RemoteDirectoryEntry::Values>;
  static Directories directories(SWPConfigurationNotebook& book) {
    const RemoteDirectoryPanel& panel = *book.remoteDirectoryPanel();
    Directories out;
    for (int i = 0; i < panel.entryCount(); ++i) out.push_back(panel.list().entry(i).values());
    return out;
  }
  // A directory typed into the fields and added as Add does.
  static void addDirectory(SWPConfigurationNotebook& book, const RemoteDirectoryEntry::Values& values) {
    RemoteDirectoryPanel& panel = *book.remoteDirectoryPanel();
    panel.fields().setValues(values);
    panel.add();
  }
  static ScriptPages::Group& slot(SWPConfigurationNotebook& book, int n) { return book.scriptPages()->group(n); }
};

// The section's pages, in order, filled from it: no General, Objects or
// Information page, so nothing asks for a global name or objects.
TEST_F(SwSectionNotebook, ItShowsTheSectionsPagesFilledFromIt) {
  open();
  edit(kLanItem, [&](SWPConfigurationNotebook& s) {
    // The title names the profile, then the section window.
    EXPECT_EQ(s.text(), "pkg - Dynamic section");
    corbel::INotebook& nb = s.notebook();
    EXPECT_EQ(nb.indexOf(s.sectionNamePanel()), 0);
    EXPECT_EQ(nb.indexOf(s.conditionPanel()), 1);
    EXPECT_EQ(nb.indexOf(s.remoteDirectoryPanel()), 7);
    EXPECT_EQ(nb.indexOf(s.softwarePage()->canvas()), 8);
    EXPECT_EQ(s.variablesPage(), nullptr);
    EXPECT_EQ(s.hardwarePage(), nullptr);
    EXPECT_EQ(swp_test::window(SWPConfigurationNotebook::kGeneralCanvas)->frame(), book_.get());
    EXPECT_EQ(s.sectionNamePanel()->getName(), "LAN");
    EXPECT_EQ(s.conditionPanel()->lines().count(), 1);
    // A line without a blank shows no parameters, after one that had them.
    EXPECT_EQ(slot(s, 2).program->text(), "setup.sh");
    EXPECT_EQ(slot(s, 2).parameters->text(), "-q -v");
    EXPECT_EQ(slot(s, 3).program->text(), "clean");
    EXPECT_EQ(slot(s, 3).parameters->text(), "");
    EXPECT_EQ(directories(s), (Directories{{"fs1", "/export/a", "ro", "/mnt/a", "soft"}}));
    command(s, SWP_CANCEL);
  });
}

// Close on a section left without programs stores it: none of the full
// notebook's checks (empty package, objects, global name) runs.
TEST_F(SwSectionNotebook, ACaseOnlyRenameStoresIntoTheSectionItselfAndItsObjectsFollow) {
  open();
  dys_summary* lan = &section(0);
  ASSERT_EQ(edit(kLanItem,
                 [&](SWPConfigurationNotebook& s) {
                   s.sectionNamePanel()->setName("lan");
                   for (int n = 1; n <= ScriptPages::kSlots; ++n) slot(s, n).program->setText("");
                   close(s);
                 }),
            0);
  EXPECT_EQ(sections(), Names{"lan"});
  EXPECT_EQ(&section(0), lan);
  EXPECT_STREQ(lan->post_install, "");
  EXPECT_EQ(listed(), (Names{"-- NEW --", "lan"}));
  EXPECT_EQ(book_->sectionItems()[1].count, 1);
  // The save keeps it: its object names it in its new spelling.
  book_->saveObjectsPage();
  EXPECT_EQ(sections(), Names{"lan"});
  const std::string text = squeezed();
  EXPECT_NE(text.find("\nDYNAMIC SECTION: lan\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" DYNAMIC SECTION: lan\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECTION: LAN"), std::string::npos) << text;
}

TEST_F(SwSectionNotebook, AnotherNameStoresACopyAndTheSectionStaysAsItWas) {
  open();
  ASSERT_EQ(edit(kLanItem,
                 [&](SWPConfigurationNotebook& s) {
                   s.sectionNamePanel()->setName("WAN");
                   slot(s, 2).parameters->setText("-w");
                   entry(s, kPostreqCommand).setText("  after.sh -x  ");
                   close(s);
                 }),
            0);
  EXPECT_EQ(sections(), (Names{"LAN", "WAN"}));
  EXPECT_STREQ(section(0).post_install, "setup.sh -q -v");
  EXPECT_STREQ(section(1).post_install, "setup.sh -w");
  EXPECT_STREQ(section(1).pre_remove, "clean ");
  EXPECT_STREQ(section(1).prereq_cmd, "check.sh");
  // A section's commands keep their outer blanks.
  EXPECT_STREQ(section(1).postreq_cmd, "  after.sh -x  ");
  EXPECT_STREQ(section(0).postreq_cmd, "done.sh");
  // The copy's condition as the page stores its line; the section's as read.
  EXPECT_EQ(std::string(section(1).cond, section(1).cond_length), "THW.LAN = 1 ");
  EXPECT_EQ(std::string(section(0).cond, section(0).cond_length), "THW.LAN = 1");
  EXPECT_EQ(listed(), (Names{"-- NEW --", "LAN", "WAN"}));
  EXPECT_EQ(sectionList().selection(), 2);
  EXPECT_EQ(record_->env().numdynsects, 2);
  // No object names the copy: the save drops it, freed once, and keeps LAN.
  book_->saveObjectsPage();
  EXPECT_EQ(sections(), Names{"LAN"});
  EXPECT_EQ(listed(), (Names{"-- NEW --", "LAN"}));
}

TEST_F(SwSectionNotebook, ANewSectionIsAddedLastWithNoObjectsAndTheSaveDropsItAgain) {
  open();
  ASSERT_EQ(edit(kNewItem,
                 [&](SWPConfigurationNotebook& s) {
                   EXPECT_EQ(s.sectionNamePanel()->getName(), "");
                   EXPECT_EQ(s.conditionPanel()->lines().count(), 0);
                   EXPECT_EQ(slot(s, 2).program->text(), "");
                   s.sectionNamePanel()->setName("NEWSEC");
                   addCondition(s, "WAN");
                   slot(s, 9).program->setText("go.sh");
                   command(s, SWP_UNDO);  // on the name page: nothing stored yet, so empty
                   EXPECT_EQ(s.sectionNamePanel()->getName(), "");
                   s.sectionNamePanel()->setName("NEWSEC");
                   close(s);
                 }),
            0);
  EXPECT_EQ(sections(), (Names{"LAN", "NEWSEC"}));
  EXPECT_EQ(std::string(section(1).cond, section(1).cond_length), "THW.WAN = 1 ");
  EXPECT_STREQ(section(1).pre_activate, "go.sh ");
  EXPECT_EQ(listed(), (Names{"-- NEW --", "LAN", "NEWSEC"}));
  EXPECT_EQ(sectionList().selection(), 2);
  EXPECT_EQ(book_->sectionItems().back().count, 0);
  EXPECT_EQ(book_->sectionItems().back().section, &section(1));
  book_->saveObjectsPage();
  EXPECT_EQ(sections(), Names{"LAN"});
  EXPECT_EQ(listed(), (Names{"-- NEW --", "LAN"}));
  EXPECT_EQ(record_->env().numdynsects, 1);
}

TEST_F(SwSectionNotebook, CancelAddsNothingAndLeavesTheSectionUntouched) {
  open();
  const dyn_section before = section(0);
  const std::string condition(section(0).cond, section(0).cond_length);
  const struct {
    const char* what;
    int item;
  } cases[] = {{"-- NEW --", kNewItem}, {"the section LAN", kLanItem}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(edit(c.item,
                   [&](SWPConfigurationNotebook& s) {
                     s.sectionNamePanel()->setName("OTHER");
                     addCondition(s, "MEM");
                     slot(s, 2).program->setText("x");
                     command(s, SWP_CANCEL);
                   }),
              0);
    EXPECT_EQ(sections(), Names{"LAN"});
    EXPECT_EQ(listed(), (Names{"-- NEW --", "LAN"}));
    EXPECT_EQ(std::memcmp(&before, static_cast<const dyn_section*>(&section(0)), sizeof before), 0);
    EXPECT_EQ(std::string(section(0).cond, section(0).cond_length), condition);
  }
}

// Undo refills the page on top alone: from the section, or empty for a
// new one.
TEST_F(SwSectionNotebook, UndoRefillsThePageOnTopFromTheSectionOrEmptiesIt) {
  open();
  const auto edit_and_undo = [&](SWPConfigurationNotebook& s, std::vector<std::string>& shown) {
    s.sectionNamePanel()->setName("EDITED");
    slot(s, 2).program->setText("p2");
    slot(s, 3).program->setText("p3");
    s.conditionPanel()->command(ConditionPanel::kDeleteAll);
    addCondition(s, "MEM");
    entry(s, kPrereqCommand).setText("typed");
    addDirectory(s, {"fs9", "/export/z", "", "/mnt/z", ""});
    s.remoteDirectoryPanel()->fields().setValues({"typed", "", "", "", ""});
    for (corbel::Window* page : std::vector<corbel::Window*>{slot(s, 2).box->parent(), s.conditionPanel(),
                                                           entry(s, kPrereqCommand).parent(),
                                                           s.remoteDirectoryPanel()}) {
      turnTo(s, page);
      command(s, SWP_UNDO);
    }
    shown = {s.sectionNamePanel()->getName(),
             slot(s, 2).program->text(),
             slot(s, 3).program->text(),
             std::to_string(s.conditionPanel()->lines().count()),
             entry(s, kPrereqCommand).text(),
             std::to_string(s.remoteDirectoryPanel()->entryCount()),
             s.remoteDirectoryPanel()->fields().values()[0]};
    command(s, SWP_CANCEL);
  };
  std::vector<std::string> shown;
  edit(kLanItem, [&](SWPConfigurationNotebook& s) { edit_and_undo(s, shown); });
  EXPECT_EQ(shown, (std::vector<std::string>{"EDITED", "setup.sh", "p3", "1", "check.sh", "1", ""}));
  edit(kNewItem, [&](SWPConfigurationNotebook& s) { edit_and_undo(s, shown); });
  EXPECT_EQ(shown, (std::vector<std::string>{"EDITED", "", "p3", "0", "", "0", ""}));
}

// A section's remote directories go into it at Close, into the profile
// with it, and come back when the profile is opened again; the copy under
// another name has its own array.
TEST_F(SwSectionNotebook, ASectionsRemoteDirectoriesComeBackAfterCloseSaveAndReopen) {
  open();
  const Directories both{{"fs1", "/export/a", "ro", "/mnt/a", "soft"}, {"fs2", "/export/b", "", "/mnt/b", "hard"}};
  ASSERT_EQ(edit(kLanItem,
                 [&](SWPConfigurationNotebook& s) {
                   addDirectory(s, both[1]);
                   close(s);
                 }),
            0);
  ASSERT_EQ(section(0).numremotedirs, 2);
  EXPECT_STREQ(section(0).rdir[1].mount_options, "hard");
  // Another name: the copy takes the list as shown, one entry removed;
  // the section keeps its own.
  ASSERT_EQ(edit(kLanItem,
                 [&](SWPConfigurationNotebook& s) {
                   s.sectionNamePanel()->setName("WAN");
                   s.remoteDirectoryPanel()->list().setSelected(0, true);
                   s.remoteDirectoryPanel()->remove();
                   close(s);
                 }),
            0);
  ASSERT_EQ(sections(), (Names{"LAN", "WAN"}));
  ASSERT_EQ(section(1).numremotedirs, 1);
  EXPECT_NE(section(1).rdir, section(0).rdir);
  EXPECT_STREQ(section(1).rdir[0].server, "fs2");
  EXPECT_EQ(section(0).numremotedirs, 2);
  book_->saveObjectsPage();
  const std::string text = squeezed();
  EXPECT_NE(text.find("SERVER NAME: fs2"), std::string::npos) << text;
  book_.reset();
  open(text);
  Directories shown;
  edit(kLanItem, [&](SWPConfigurationNotebook& s) {
    shown = directories(s);
    command(s, SWP_CANCEL);
  });
  EXPECT_EQ(shown, both);
}

}  // namespace swsecnbk_tests
}  // namespace
