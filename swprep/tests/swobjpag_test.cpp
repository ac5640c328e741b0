// The notebook's Objects page in-process and offscreen, over the program's
// own resource library, a test installation and a connection that never
// logs on: typed objects and the buttons that follow the selection, the
// section counts, the reduced notebook's hidden controls, the page filled
// from a profile and saved back (rows of the save, the profile written
// again line for line), and the remote copy onto itself refused.
// What shows a box (6028, 6029, 6019 with its box) is driven through
// kvxswptest in gui_swp_notebook_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "guiutil/swsrvcon.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "platform/corbel/app.h"
#include "platform/corbel/event.h"
#include "platform/corbel/iclass.h"
#include "platform/corbel/window.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/pages/swpdysec.h"
#include "swprep/profiles/swpnewpi.h"
#include "swprep/tests/swp_notebook_fixture.h"
#include "swprep/tests/swp_offscreen.h"

namespace {
// A name of its own, so that its helpers keep their short names beside
// the other tests' in a unity unit.
namespace swobjpag_tests {

using swp_test::WhenShown;
using swp_test::window;

constexpr uint16_t kSource = 15230;
constexpr uint16_t kAction = 15232;
constexpr uint16_t kAdd = 15234;
constexpr uint16_t kAttributes = 15237;
constexpr uint16_t kRemove = 15238;
constexpr uint16_t kSectionList = 15241;
constexpr uint16_t kPackFiles = 15454;

const ag_summary& driver(const uc_test::Record& r) { return *static_cast<const ag_summary*>(r->drv_summary); }

class SwObjectsPage : public swp_test::NotebookTest {
 protected:
  void SetUp() override {
    NotebookTest::SetUp();
    for (const char* name : {"/a.txt", "/b.txt", "/c.txt"}) msg_test::write_file(dir_ + name, "data of " + std::string(name));
  }
  // The notebook over the profile text (a new general record when empty).
  void open(const std::string& profile, uint8_t kind = 0,
            SWPConfigurationNotebook::Variant variant = SWPConfigurationNotebook::Variant::reduced) {
    build(profile, kind, variant);
    if (!HasFatalFailure()) book_->fillObjectsPage();
  }
  void type(const std::string& name, int action = 0) {
    window(kSource)->setText(name);
    static_cast<corbel::ComboBox*>(window(kAction))->select(action);
    book_->addTypedObject();
  }
  const ObjectRecord& row(int i) { return *static_cast<const ObjectRecord*>(book_->objects().record(i)); }
  bool enabled(uint16_t id) { return window(id)->isEnabled(); }
};

TEST_F(SwObjectsPage, ATypedFileIsAddedSelectedAndTheButtonsFollowTheSelection) {
  open("");
  // The container's title; the action selector takes texts of at most
  // 100 characters and starts on its first action.
  EXPECT_EQ(book_->objects().title(), "The package's objects");
  auto& actions = *static_cast<corbel::ComboBox*>(window(kAction));
  EXPECT_EQ(actions.limit(), 100);
  EXPECT_EQ(actions.selection(), 0);
  EXPECT_FALSE(enabled(kAdd));
  window(kSource)->setText("   ");
  book_->updateObjectAddButton();
  EXPECT_FALSE(enabled(kAdd));
  EXPECT_FALSE(enabled(kAttributes));
  EXPECT_FALSE(enabled(kRemove));
  type(dir_ + "/a.txt", 1);  // delete a file (no remote item in a kind 0 package)
  book_->updateObjectAddButton();
  EXPECT_TRUE(enabled(kAdd));
  ASSERT_EQ(book_->objects().recordCount(), 1);
  EXPECT_TRUE(book_->objects().isSelected(0));
  EXPECT_EQ(row(0).actionText(), corbel::app_text(SWP_TEXT_DELETE_FILE));
  EXPECT_EQ(row(0).sourceName(), dir_ + "/a.txt");
  EXPECT_EQ(row(0).targetName(), dir_ + "/a.txt");
  EXPECT_EQ(row(0).sizeText(), "14");
  EXPECT_TRUE(enabled(kAttributes));
  EXPECT_TRUE(enabled(kRemove));
  // A file listed already is added again by the typed add.
  type(dir_ + "/a.txt");
  ASSERT_EQ(book_->objects().recordCount(), 2);
  EXPECT_FALSE(enabled(kAttributes));  // two selected
  EXPECT_TRUE(enabled(kRemove));
  book_->objects().setSelected(0, false);
  book_->objectSelectionChanged();
  EXPECT_TRUE(enabled(kAttributes));
  book_->removeSelectedObjects();
  ASSERT_EQ(book_->objects().recordCount(), 1);
  EXPECT_EQ(row(0).actionText(), corbel::app_text(SWP_TEXT_DELETE_FILE));
  EXPECT_FALSE(enabled(kAttributes));
  EXPECT_FALSE(enabled(kRemove));
}

TEST_F(SwObjectsPage, TheReducedNotebookHidesTheSectionRowsSixColumnsAndThePackageBoxes) {
  open("");
  EXPECT_EQ(book_->notebook().pageCount(), 2);
  for (const uint16_t hidden : {kSectionList, uint16_t{15240}, uint16_t{15242}, kPackFiles, uint16_t{15455}})
    EXPECT_FALSE(window(hidden)->isVisible()) << hidden;
  EXPECT_FALSE(window(kPackFiles)->isEnabled());
  const corbel::Container& objects = book_->objects();
  ASSERT_EQ(objects.columnCount(), ObjectRecord::kColumns);
  for (int c = 0; c < ObjectRecord::kColumns; ++c) {
    const bool shown = c == ObjectRecord::kAction || c == ObjectRecord::kSource || c == ObjectRecord::kTarget ||
                       c == ObjectRecord::kSize;
    EXPECT_EQ(objects.isColumnShown(c), shown) << c;
  }
  EXPECT_EQ(objects.heading(ObjectRecord::kNetware), corbel::app_text(8240));
  // The action items of a kind 0 package: no remote copy.
  auto& actions = *static_cast<corbel::ComboBox*>(window(kAction));
  ASSERT_EQ(actions.count(), 5);
  for (int i = 0; i < actions.count(); ++i) EXPECT_NE(actions.itemText(i), corbel::app_text(SWP_TEXT_COPY_REMOTE));
}

TEST_F(SwObjectsPage, ASectionsCountFollowsItsObjectsThroughFillAddAndRemove) {
  const std::string s = dir_;
  open(uc_test::kMinimal + "DYNAMIC SECTION: LAN\nCONDITION: THW.MEMORY >= 64\nPOSTREQ COMMAND: x\n" +
           "DYNAMIC SECTION: WAN\nCONDITION: THW.MEMORY >= 8\nPOSTREQ COMMAND: y\n" +
           "OBJECT:\n  SOURCE NAME: " + s + "/a.txt\n  TARGET NAME: /opt/a.txt\n  TYPE: FILE\n  ACTION: COPY\n" +
           "  DYNAMIC SECTION: LAN\n" +
           "OBJECT:\n  SOURCE NAME: " + s + "/b.txt\n  TARGET NAME: /opt/b.txt\n  TYPE: FILE\n  ACTION: COPY\n",
       1);
  auto& sections = *static_cast<corbel::ComboBox*>(window(kSectionList));
  ASSERT_EQ(sections.count(), 3);
  EXPECT_EQ(sections.itemText(0), "-- NEW --");
  EXPECT_EQ(sections.selection(), 0);
  const auto counts = [&] {
    std::vector<int> v;
    for (const SectionItem& item : book_->sectionItems()) v.push_back(item.count);
    return v;
  };
  EXPECT_EQ(counts(), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(row(0).sectionName(), "LAN");
  EXPECT_FALSE(book_->objects().isSelected(0));
  sections.select(2);
  type(dir_ + "/c.txt");
  type(dir_ + "/c.txt");
  EXPECT_EQ(counts(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(row(3).sectionName(), "WAN");
  // Rows of the main part and of WAN removed: only WAN's count falls.
  book_->objects().setSelected(1, true);
  book_->objects().setSelected(2, false);
  book_->removeSelectedObjects();
  EXPECT_EQ(counts(), (std::vector<int>{0, 1, 1}));
  ASSERT_EQ(book_->objects().recordCount(), 2);
  // The save names each object's sections again.
  book_->saveObjectsPage();
  EXPECT_EQ(cogui_join_entry_names(driver(*record_), 0), "LAN");
  EXPECT_EQ(cogui_join_entry_names(driver(*record_), 1), "WAN");
  const std::string text = squeezed();
  const size_t a = text.find("/a.txt\n"), c = text.find("/c.txt\n"), lan = text.find("DYNAMIC SECTION: LAN\n", a);
  ASSERT_NE(c, std::string::npos) << text;
  EXPECT_LT(lan, c) << text;
  EXPECT_NE(text.find("DYNAMIC SECTION: WAN\n", c), std::string::npos) << text;
}

TEST_F(SwObjectsPage, TheSaveStoresEachObjectAsItsRowsSay) {
  open("", 1);
  struct Case {
    const char* what;
    std::string source, target;
    uint16_t type, action;
    int includeSubdirs, withTokens;
    uint16_t objclass, incsubdirs, objtype, overrides;
  };
  const std::string a = dir_ + "/a.txt";
  const Case cases[] = {
      {"a copy with a wild card keeps INCLUDE SUBDIRS", dir_ + "/*.txt", "/opt/*.txt", 1, 1, 1, 0, 2, 1, 1, 0x18},
      {"a plain copy is one object", a, "/opt/a.txt", 1, 1, 1, 0, 1, 0, 1, 0x18},
      {"a delete with a wild-card target gets 0", dir_ + "/*.log", "/opt/*.log", 1, 2, 1, 0, 2, 0, 1, 0},
      {"a create is a pattern, its 4 a yes", a, "/opt/new", 4, 4, 4, 0, 2, 1, 4, 0x18},
      {"tokens set the type's 2", a, "/opt/t.cfg", 1, 1, 0, 2, 1, 0, 3, 0x18},
      {"a remote copy has no owner", a, "/opt/r.bin", 33, 1, 0, 0, 1, 0, 33, 0},
  };
  for (const Case& c : cases) {
    ObjectListEntry entry;
    entry.sourceName = c.source;
    entry.targetName = c.target;
    entry.objectType = c.type;
    entry.action = c.action;
    book_->addObject(entry, false);
    auto& r = *static_cast<ObjectRecord*>(book_->objects().record(book_->objects().recordCount() - 1));
    r.setIncludeSubdirectories(c.includeSubdirs);
    r.setWithTokens(c.withTokens);
    r.setOwner("root");
  }
  book_->saveObjectsPage();
  const ag_summary& s = driver(*record_);
  ASSERT_EQ(s.header.numobjects, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const ag_moh_info& m = s.moh_array[i];
    EXPECT_EQ(m.objclass, c.objclass);
    EXPECT_EQ(m.incsubdirs, c.incsubdirs);
    EXPECT_EQ(m.objtype, c.objtype);
    EXPECT_EQ(m.file_info.override_attrs, c.overrides);
    EXPECT_STREQ(m.file_info.owner_name, c.overrides != 0 ? "root" : "");
    EXPECT_STREQ(m.remote_source, c.source.c_str());
  }
  const std::string text = squeezed();
  EXPECT_NE(text.find("SOURCE NAME: " + dir_ + "/*.txt\n TARGET NAME: /opt/*.txt\n TYPE: FILE\n ACTION: COPY\n"
                      " INCLUDE SUBDIRS: YES\n OWNER: root\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find(" TARGET NAME: /opt/new\n TYPE: DIRECTORY\n ACTION: CREATE\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SOURCE NAME AT INSTALL: " + dir_ + "/a.txt\n TARGET NAME: /opt/r.bin\n TYPE: REMOTE_FILE\n"),
            std::string::npos) << text;
}

TEST_F(SwObjectsPage, AProfileFilledAndSavedIsWrittenBackLineForLine) {
  const std::string s = dir_;
  const std::string profile =
      uc_test::kMinimal + "PACK FILES: YES\nSECURE PACKAGE: YES\n" +
      "DYNAMIC SECTION: LAN\nCONDITION: THW.MEMORY >= 64\nPOSTREQ COMMAND: lan-done\n" +
      "OBJECT:\n  SOURCE NAME: " + s + "/a.txt\n  TARGET NAME: /opt/app/a.txt\n  TYPE: FILE\n  ACTION: COPY\n" +
      "  OWNER: bin\n  GROUP: staff\n  UNIX ATTR: -rwxr-x---\n  DYNAMIC SECTION: LAN\n" +
      "OBJECT:\n  SOURCE NAME: " + s + "/b.txt\n  TARGET NAME: /opt/app/b.txt\n  TYPE: FILE_WITH_TOKENS\n" +
      "  ACTION: COPY\n  GENERAL ATTR: R-H---\n  NETWARE ATTR: TRW----\n" +
      "OBJECT:\n  SOURCE NAME: " + s + "/w/*\n  TARGET NAME: /opt/app/w/*\n  TYPE: FILE\n  ACTION: COPY\n" +
      "  INCLUDE SUBDIRS: YES\n" +
      "OBJECT:\n  TARGET NAME: /opt/app/old.txt\n  TYPE: FILE\n  ACTION: DELETE\n" +
      "OBJECT:\n  SOURCE NAME: " + s + "/c.txt\n  SOURCE NAME AT INSTALL: /net/c.txt\n" +
      "  TARGET NAME: /opt/app/c.txt\n  TYPE: REMOTE_FILE\n  ACTION: COPY\n";
  open(profile, 1);
  const std::string before = written();
  ASSERT_EQ(book_->objects().recordCount(), 5);
  EXPECT_EQ(row(0).unixAttributes(), "-rwxr-x---");
  EXPECT_EQ(row(0).generalAttributes(), "");  // not named by the profile
  EXPECT_EQ(row(1).withTokens(), 2);
  EXPECT_EQ(row(1).netwareAttributes(), "TRW----");
  EXPECT_TRUE(static_cast<corbel::CheckBox*>(window(kPackFiles))->isSelected());
  book_->saveObjectsPage();
  EXPECT_EQ(written(), before);
  EXPECT_EQ(book_->validateObjectsPage(), 0);
  // Undo refills the page from the record.
  book_->objects().removeAllRecords();
  book_->fillObjectsPage();
  EXPECT_EQ(book_->objects().recordCount(), 5);
}

// A profile in the form the snapshot tools' post pass writes (its head,
// tokens, the install program line and objects with tokens) opens and saves
// back as the profile library alone writes it.
TEST_F(SwObjectsPage, AProfileOfThePostPassOpensAndSavesBackAlike) {
  const std::string pkg = dir_ + "/ACME.EDITOR.V1";
  std::filesystem::create_directories(pkg);
  msg_test::write_file(pkg + "/SNAPUPD.MOD", "[WIN.INI]\n");
  msg_test::write_file(pkg + "/EDIT.EXE", "editor");
  const std::string profile =
      "GLOBAL NAME:      ACME.EDITOR.V1.REF.200.3\n"
      "DESCRIPTION:      ACME.EDITOR.V1\n"
      "CHANGE FILE TYPE: GEN\n"
      "COMPRESSION TYPE: NONE\n"
      "\n"
      "POST-INSTALL:  SNAPUPD.EXE /MOD:$(EDITORV1)\\ACME.EDITOR.V1\\SNAPUPD.MOD /DRIVE:$(EDITORV1)\n"
      "\n"
      "DEFAULT TOKEN:  EDITORV1=C:\n"
      "DEFAULT TOKEN:  WINDIR=C:\\WINDOWS\n"
      "\n"
      "OBJECT:\nSOURCE NAME:        " + pkg + "/SNAPUPD.MOD\nTARGET NAME:        $(EDITORV1)\\ACME.EDITOR.V1\\SNAPUPD.MOD\n"
      "TYPE:               FILE_WITH_TOKENS\nACTION:             COPY\n"
      "\nOBJECT:\nSOURCE NAME:        " + pkg + "/EDIT.EXE\nTARGET NAME:        $(EDITORV1)\\EDITOR\\EDIT.EXE\n"
      "TYPE:               FILE\nACTION:             COPY\n";
  open(profile, 1);
  const std::string before = written();
  ASSERT_EQ(book_->objects().recordCount(), 2);
  EXPECT_EQ(row(0).withTokens(), 2);
  EXPECT_EQ(row(0).actionText(), corbel::app_text(SWP_TEXT_COPY_FILE));
  book_->saveObjectsPage();
  EXPECT_EQ(written(), before);
  EXPECT_NE(before.find("FILE_WITH_TOKENS"), std::string::npos) << before;
}

// The attributes of the first selected record, through the dialog; OK
// takes its fields into the record, the section by its row's text.
TEST_F(SwObjectsPage, OnlyTheFirstOfSeveralSelectedRecordsIsEditedAndOkTakesTheDialogsFields) {
  open(uc_test::kMinimal + "DYNAMIC SECTION: LAN\nCONDITION: THW.MEMORY >= 64\nPOSTREQ COMMAND: x\n", 1);
  type(dir_ + "/a.txt");
  type(dir_ + "/b.txt");
  book_->objects().setSelected(0, false);
  book_->objects().setSelected(1, true);
  type(dir_ + "/c.txt");  // rows 1 and 2 selected
  std::string target;
  WhenShown typed(*book_, 20201, [&] {
    target = window(20245)->text();
    window(20245)->setText("/opt/renamed");
    static_cast<corbel::ComboBox*>(window(20252))->select(1);
    window(20285)->setText("bin");
    swp_test::press(20201, 1);
  });
  book_->editObjectAttributes();
  EXPECT_EQ(target, dir_ + "/b.txt");
  EXPECT_EQ(row(0).targetName(), dir_ + "/a.txt");
  EXPECT_EQ(row(1).targetName(), "/opt/renamed");
  EXPECT_EQ(row(1).sectionName(), "LAN");
  EXPECT_EQ(row(1).owner(), "bin");
  EXPECT_EQ(row(2).targetName(), dir_ + "/c.txt");
  // With none selected nothing opens.
  for (int i = 0; i < 3; ++i) book_->objects().setSelected(i, false);
  book_->editObjectAttributes();
  EXPECT_EQ(window(20201), nullptr);
}

}  // namespace swobjpag_tests
}  // namespace
