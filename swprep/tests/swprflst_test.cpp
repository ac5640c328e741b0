// The new-profile record, the profile list and its index, in-process and
// offscreen: the record's texts by flag and kind, index values
// read back as the cases below give them, what addToList writes and
// deleteProfile removes, the two searches, and the menu items the
// selection count sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/corbel/app.h"
#include "platform/corbel/iprofile.h"
#include "platform/corbel/window.h"
#include "platform/registry.h"
#include "platform/test_install.h"
#include "swprep/profiles/swobjprf.h"
#include "swprep/profiles/swprflst.h"
#include "swprep/tests/swp_offscreen.h"

namespace {

namespace fs = std::filesystem;

// Both texts go into the resource file as strings 6004 and 6005 and are repeated literally in the
// index values and stored strings the tests expect, so a change here has to be made there too.
constexpr const char* kKind0 = "Simple package";
constexpr const char* kKind1 = "Full package";
constexpr uint16_t kMenu = 200;

// One offscreen application a process, with the texts of the profile
// record and a menu of the items the selection count sets.
void offscreen_application() {
  // The first test that runs builds the application and later calls return at once. Nothing
  // deletes it, so it lasts until the process ends, and the process id in the directory name keeps
  // test processes running side by side apart.
  static corbel::Application* app = nullptr;
  if (app != nullptr) return;
  static const fs::path dir = fs::path(::testing::TempDir()) / ("swprflst." + std::to_string(getpid()));
  fs::create_directories(dir);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the application is given the directory.
  std::ofstream(dir / "swprflst.res") << "string 6000 A new profile\nstring 6001 From a snapshot\n"
                                      << "string 6004 " << kKind0 << "\nstring 6005 " << kKind1 << "\n"
                                      << "menu 200\n  popup 15005 Selected\n"
                                      << "    item 15010 Open\n    item 15011 Catalogue\n    item 15014 Copy\n"
                                      << "    item 15026 Delete\n    item 15028 Select all\n"
                                      << "    item 15029 Deselect all\n  end\nend\n";
  app = &swp_test::offscreen_application("swprflst", dir.string());
}

class SwProfileList : public ::testing::Test {
 protected:
  // The application has to exist before any window. The frame is then the parent of the menu and
  // the canvas, and the canvas is passed to the list twice, so each object is built after those it
  // points to.
  void SetUp() override {
    offscreen_application();
    frame_ = std::make_unique<corbel::Frame>(15000, "profiles", corbel::Rect{0, 0, 600, 400});
    menu_ = std::make_unique<corbel::MenuBar>(frame_.get(), kMenu);
    canvas_ = std::make_unique<corbel::MultiCellCanvas>(32776, frame_.get());
    list_ = std::make_unique<SwProfileContainer>(15001, canvas_.get(), canvas_.get());
    // The columns the window gives it: icon, name, file.
    list_->addIconColumn();
    list_->addColumn(0);
    list_->addColumn(1);
  }
  // Goes in the reverse order of SetUp, so that no child window outlives the parent it was given.
  void TearDown() override {
    list_.reset();
    canvas_.reset();
    menu_.reset();
    frame_.reset();
  }
  // Writes a raw value into the index without going through addToList, so a test can store text
  // that addToList would not write, such as a missing option code or an unclosed quote.
  static void put(const std::string& key, const std::string& value) {
    corbel::IProfile(kSwProfileIndex, kSwProfileApplication).addOrReplaceElementWithKey(key, value);
  }
  // selectPackageKind sets the kind and its text together, where setPackageKind would change the
  // byte alone. The option code is left at its initial 0.
  static SwpNewProfileInfo profile(const std::string& name, const std::string& file, uint8_t kind) {
    SwpNewProfileInfo info;
    info.setName(name);
    info.setFileName(file);
    info.selectPackageKind(kind);
    return info;
  }
  // The cast is unchecked: it relies on the list holding SwProfileRecord objects only, and
  // `position` must lie below recordCount().
  const SwProfileRecord& at(int position) const { return *static_cast<SwProfileRecord*>(list_->record(position)); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->recordCount(); ++i) out.push_back(at(i).name());
    return out;
  }

  // Declared first, so it is built before the window members and destroyed after them.
  plat::TestInstall install_;
  std::unique_ptr<corbel::Frame> frame_;
  std::unique_ptr<corbel::MenuBar> menu_;
  std::unique_ptr<corbel::MultiCellCanvas> canvas_;
  std::unique_ptr<SwProfileContainer> list_;
};

TEST_F(SwProfileList, ANewProfileRecordKeepsItsTextsInStepWithFlagAndKind) {
  SwpNewProfileInfo info;
  EXPECT_EQ(info.startMode(), SwpNewProfileInfo::newProfile);
  EXPECT_EQ(info.changeFileRecord(), nullptr);
  EXPECT_TRUE(info.name().empty() && info.descriptionText().empty() && info.packageKindText().empty());
  EXPECT_EQ(info.optionCode() + info.descriptionFlag() + info.packageKind(), 0);
  struct Flag {
    uint8_t flag;
    const char* text;
  };
  // The order of the rows matters. Flag 2 comes straight after flag 1, so the expected text is the
  // one flag 1 left; run after flag 0 it would be "A new profile".
  for (const Flag& f : {Flag{0, "A new profile"}, Flag{1, "From a snapshot"}, Flag{2, "From a snapshot"}}) {
    info.setDescriptionFlag(f.flag);
    info.setDefaultDescription();
    EXPECT_EQ(info.descriptionText(), f.text) << int{f.flag};  // flag 2 leaves the last text
  }
  struct Kind {
    const char* text;
    uint8_t kind;
  };
  // Only the exact text of kind 0 gives 0; another case, the other kind's text and an empty text
  // all give 1. The first row sets 0, so the 1 of the second row is a change really made by the
  // call.
  for (const Kind& k : {Kind{kKind0, 0}, Kind{"simple package", 1}, Kind{kKind1, 1}, Kind{"", 1}}) {
    info.setPackageKindText(k.text);
    EXPECT_EQ(info.packageKind(), k.kind) << k.text;
    EXPECT_EQ(info.packageKindText(), k.text);
  }
  // A kind above 1 is kept as given but shows the text of kind 1: 7 reads back as 7 with "Full
  // package".
  for (const Kind& k : {Kind{kKind0, 0}, Kind{kKind1, 1}, Kind{kKind1, 7}}) {
    info.selectPackageKind(k.kind);
    EXPECT_EQ(info.packageKindText(), k.text) << int{k.kind};
    EXPECT_EQ(info.packageKind(), k.kind);
  }
  // The loop above ended with kind 7 and "Full package". Setting the byte to 0 leaves that text
  // standing, so this setter can put the two out of step.
  info.setPackageKind(0);
  EXPECT_EQ(info.packageKindText(), kKind1) << "the byte alone";
  // Any non-null address would do here: the pointer is only stored and compared, never followed.
  // The copy below holds the same pointer, not a second record.
  cf_summary* record = reinterpret_cast<cf_summary*>(&info);
  info.setChangeFileRecord(record);
  const SwpNewProfileInfo copy = info;
  EXPECT_EQ(copy.changeFileRecord(), record);
  EXPECT_EQ(copy.descriptionText(), "From a snapshot");
}

TEST_F(SwProfileList, IndexValuesReadBackAsFileOptionCodeAndKindText) {
  struct Case {
    const char* value;
    const char* file;
    uint16_t code;
    const char* kindText;
    uint8_t kind;
    uint16_t icon;
  };
  // A value is a file name, an option code and then the kind text, which may hold blanks. A code
  // that is no number, or 65536, one more than uint16_t holds, reads as 0 and the rest is still
  // used. Quotes let a file name hold blanks, with a backslash before each inner quote. The icon
  // follows the kind: 1001 for 0 and 1002 for 1.
  const std::vector<Case> cases = {
      {"/p/one.prf", "/p/one.prf", 0, "", 1, 1002},  // one word
      {"/p/two.prf 3 Simple package", "/p/two.prf", 3, kKind0, 0, 1001},
      {"/p/case.prf 1 simple package", "/p/case.prf", 1, "simple package", 1, 1002},  // case differs
      {"/p/words.prf 2 Full package", "/p/words.prf", 2, kKind1, 1, 1002},
      {"/p/nan.prf x Simple package", "/p/nan.prf", 0, kKind0, 0, 1001},
      {"/p/big.prf 65536 Full package", "/p/big.prf", 0, kKind1, 1, 1002},
      {"\"/p/my dir/a \\\"b\\\".prf\" 4 Simple package", "/p/my dir/a \"b\".prf", 4, kKind0, 0, 1001},
      {"\"/p/odd.prf 5 Full package", "\"/p/odd.prf", 5, kKind1, 1, 1002},  // no closing quote: a word
  };
  // The keys run from P0 to P7, so the order of storing and the alphabetical order agree and
  // position i in the list is case i.
  for (size_t i = 0; i < cases.size(); ++i) put("P" + std::to_string(i), cases[i].value);
  ASSERT_EQ(list_->fillFromIndex(), static_cast<int>(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.value);
    const SwProfileRecord& r = at(static_cast<int>(i));
    EXPECT_EQ(r.name(), "P" + std::to_string(i));
    EXPECT_EQ(r.info().fileName(), c.file);
    EXPECT_EQ(r.field(1), c.file);
    EXPECT_EQ(r.info().optionCode(), c.code);
    EXPECT_EQ(r.packageKindText(), c.kindText);
    EXPECT_EQ(r.info().packageKind(), c.kind);
    EXPECT_EQ(r.icon(), c.icon);
    EXPECT_EQ(r.descriptionText(), "A new profile");
    EXPECT_EQ(r.info().startMode(), SwpNewProfileInfo::newProfile);
    EXPECT_FALSE(list_->isSelected(static_cast<int>(i)));
  }
  EXPECT_EQ(list_->selectionCount(), 0u);
}

TEST_F(SwProfileList, AMissingIndexIsAnEmptyList) {
  EXPECT_EQ(list_->fillFromIndex(), 0);
  // The index now exists but holds only another application's key, which the second fill must not
  // take for a profile.
  corbel::IProfile(kSwProfileIndex, "OTHER").addOrReplaceElementWithKey("K", "v");
  EXPECT_EQ(list_->fillFromIndex(), 0);
  EXPECT_EQ(list_->recordCount(), 0);
}

TEST_F(SwProfileList, WhatAddToListWritesReadsBackWholeAndPlainValuesStayAsStored) {
  // The blank in this path is what makes addToList quote the file name; the plain path below is
  // stored bare.
  SwpNewProfileInfo spaced = profile("Spaced", "/p/my profiles/a.prf", 1);
  spaced.setOptionCode(7);
  list_->addToList(spaced, kKind1);
  list_->addToList(profile("Plain", "/p/plain.prf", 0), kKind0);
  // Each added profile is selected, and adding the second does not deselect the first.
  EXPECT_EQ(list_->selectionCount(), 2u);
  EXPECT_TRUE(list_->isSelected(0) && list_->isSelected(1));
  // What another program reads in the machine's hive.
  std::string stored;
  ASSERT_EQ(plat::reg_query_string(plat::kHiveLocalMachine, "Software\\SWPRFINF.INI\\SWOBJPRF\\Plain", "Data", stored), 0);
  EXPECT_EQ(stored, "/p/plain.prf 0 Simple package");
  ASSERT_EQ(plat::reg_query_string(plat::kHiveLocalMachine, "Software\\SWPRFINF.INI\\SWOBJPRF\\Spaced", "Data", stored), 0);
  EXPECT_EQ(stored, "\"/p/my profiles/a.prf\" 7 Full package");

  // A second container starts without records, so what it shows can only have come from the stored
  // index and not from the objects list_ still holds. It comes back in the order of adding,
  // "Spaced" before "Plain", not by name.
  SwProfileContainer again(15001, canvas_.get(), canvas_.get());
  ASSERT_EQ(again.fillFromIndex(), 2);
  const auto& read = *static_cast<SwProfileRecord*>(again.record(0));
  EXPECT_EQ(read.name(), "Spaced");
  EXPECT_EQ(read.info().fileName(), "/p/my profiles/a.prf");
  EXPECT_EQ(read.info().optionCode(), 7);
  EXPECT_EQ(read.packageKindText(), kKind1);
  EXPECT_EQ(static_cast<SwProfileRecord*>(again.record(1))->info().packageKind(), 0);
}

TEST_F(SwProfileList, FindByNameIsCaseBlindAndFindSelectedByNameExactAndSelectedOnly) {
  put("ABC", "/p/abc.prf 2 Full package");
  put("abd", "/p/abd.prf 0 Simple package");
  ASSERT_EQ(list_->fillFromIndex(), 2);
  // The result is compared by address: the search returns the list's own record, not a copy. "AB"
  // below begins both names and still finds nothing, so the whole name has to match.
  EXPECT_EQ(list_->findByName("abc"), &at(0));
  EXPECT_EQ(list_->findByName("ABD"), &at(1));
  EXPECT_EQ(list_->findByName("AB"), nullptr);

  // Filled with values of its own, so that a search that fails can be seen to leave the caller's
  // record alone.
  SwpNewProfileInfo info = profile("untouched", "/p/untouched.prf", 0);
  EXPECT_EQ(list_->findSelectedByName("ABC", info), 0) << "not selected";
  // With everything selected, only the case of the name can make the next search fail.
  list_->selectAll(true);
  EXPECT_EQ(list_->findSelectedByName("abc", info), 0) << "case differs";
  EXPECT_EQ(info.name(), "untouched");
  EXPECT_EQ(info.fileName(), "/p/untouched.prf");
  ASSERT_EQ(list_->findSelectedByName("ABC", info), 1);
  EXPECT_EQ(info.name(), "ABC");
  EXPECT_EQ(info.fileName(), "/p/abc.prf");
  EXPECT_EQ(info.optionCode(), 2);
  EXPECT_EQ(info.descriptionText(), "A new profile");
  EXPECT_EQ(info.packageKindText(), kKind1);
  EXPECT_EQ(info.packageKind(), 1);
}

TEST_F(SwProfileList, DeleteProfileRemovesTheKeyAndTheFileAndObjectOfTheExactNameOnly) {
  const fs::path dir(install_.dir());
  for (const char* file : {"upper.prf", "lower.prf", "other.prf"}) std::ofstream(dir / file) << "profile\n";
  // "PROF" and "prof" become two records in the list but share one key in the index, which is why
  // the list and the index differ after the first deletion.
  list_->addToList(profile("PROF", (dir / "upper.prf").string(), 1), kKind1);
  list_->addToList(profile("prof", (dir / "lower.prf").string(), 1), kKind1);
  list_->addToList(profile("OTHER", (dir / "other.prf").string(), 0), kKind0);
  // The index's keys are case-blind: "prof" replaced the value of "PROF".
  SwObjProfile::deleteProfile(*list_, "prof");
  EXPECT_EQ(names(), (std::vector<std::string>{"PROF", "OTHER"}));
  EXPECT_TRUE(fs::exists(dir / "upper.prf")) << "another profile's file";
  EXPECT_FALSE(fs::exists(dir / "lower.prf"));
  // The same object is asked for its keys again after the second deletion and no longer gives
  // "OTHER", so keys() shows the index as it is at the time of the call.
  const corbel::IProfile index(kSwProfileIndex, kSwProfileApplication);
  EXPECT_EQ(index.keys(), std::vector<std::string>{"OTHER"});
  EXPECT_EQ(list_->selectionCount(), 2u);

  // A name of no object deletes no file; a file already gone is no error.
  fs::remove(dir / "other.prf");
  SwObjProfile::deleteProfile(*list_, "OTHER");
  EXPECT_EQ(names(), std::vector<std::string>{"PROF"});
  EXPECT_TRUE(index.keys().empty());
}

TEST_F(SwProfileList, TheSelectionCountSetsTheMenuItems) {
  using Ids = std::vector<uint16_t>;
  // Open, Catalogue and Copy need exactly one selected profile; Delete and Deselect all need at
  // least one. Select all goes off when everything is selected and on when one or none of three
  // is. enabled() keeps this order, so the expected lists must follow it.
  const Ids all = {15010, 15011, 15014, 15026, 15028, 15029};
  auto enabled = [&] {
    Ids on;
    for (uint16_t id : all)
      if (menu_->isItemEnabled(id)) on.push_back(id);
    return on;
  };
  list_->selectionChanged();
  EXPECT_EQ(enabled(), Ids{}) << "an empty list";
  list_->addToList(profile("ONE", "/p/one.prf", 0), kKind0);
  EXPECT_EQ(enabled(), (Ids{15010, 15011, 15014, 15026, 15029})) << "one of one";
  list_->addToList(profile("TWO", "/p/two.prf", 0), kKind0);
  EXPECT_EQ(enabled(), (Ids{15026, 15029})) << "all of two";
  list_->addToList(profile("THREE", "/p/three.prf", 0), kKind0);
  // Select all was switched off while all were selected. Dropping to two of three does not switch
  // it on again; only the step down to one does.
  list_->setSelected(2, false);
  list_->selectionChanged();
  EXPECT_EQ(enabled(), (Ids{15026, 15029})) << "two of three: select all as it was";
  list_->setSelected(1, false);
  list_->selectionChanged();
  EXPECT_EQ(enabled(), (Ids{15010, 15011, 15014, 15026, 15028, 15029})) << "one of three";
  list_->selectAll(false);
  EXPECT_EQ(list_->selectionCount(), 0u);
  EXPECT_EQ(enabled(), Ids{15028}) << "none of three";
  list_->selectAll(true);
  EXPECT_EQ(list_->selectionCount(), 3u);
  EXPECT_EQ(enabled(), (Ids{15026, 15029})) << "all of three";
  // Sorting moves the records but keeps the selection: all three are still selected afterwards.
  list_->sortByName();
  EXPECT_EQ(names(), (std::vector<std::string>{"ONE", "THREE", "TWO"}));
  EXPECT_EQ(list_->selectionCount(), 3u);
}

}  // namespace
