// The help window in-process, offscreen: the help file's rules, the
// registry of help subtables (a dialog registered twice, an empty table,
// the 101st window dropped), the standard requests against a key that
// differs only in case, the choice of the help file by LANG, and F1 on a
// dialog's controls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/corbel/event.h"
#include "platform/corbel/help.h"
#include "ui/framework/gi_area.h"
#include "ui/common/moradlg.h"
#include "ui/common/morahelp.h"
#include "ui/tests/label_dialog.h"
#include "ui/tests/ui_gui.h"

namespace {

using ui_test::gui;

constexpr const char* kDefaultFile =
    "keys 20\n"
    "panel 10 First Default first\n"
    "The default file.\n"
    "end\n"
    "panel 20 Keys Keys of the default\n"
    "F1 help\n"
    "end\n"
    "# a key that differs from the index request only in case\n"
    "panel 30 helpindex Lower-case index panel\n"
    "Not the index.\n"
    "end\n";
constexpr const char* kGermanFile =
    "panel 10 First Deutsch erste\n"
    "Die deutsche Datei.\n"
    "end\n";

std::filesystem::path help_dir() { return gui().install.dir() / "bin"; }

void write_help(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(help_dir());
  co_test::write_file(help_dir() / name, text);
}

struct LangGuard {
  explicit LangGuard(const char* value) {
    if (value != nullptr)
      setenv("LANG", value, 1);
    else
      unsetenv("LANG");
  }
  ~LangGuard() { setenv("LANG", "C.UTF-8", 1); }
};

TEST(HelpFile, RefusesAFileThatBreaksARuleWhole) {
  struct Case {
    const char* text;
    const char* fault;
  } cases[] = {
      {"panel 1 A Title\nx\nend\npanel 1 B Other\nend\n", "panel 1 twice"},
      {"panel 1 A Title\nend\npanel 2 A Other\nend\n", "panel name A twice"},
      {"panel 1 A Title\ntext\n", "panel 1 has no end"},
      {"panel 1 A Title\ntext\npanel 2 B Other\nend\n", "f.hlp:3: panel 1 has no end"},
      {"panel 0 A Title\nend\n", "a panel number is 1 to 65535"},
      {"panel 65536 A Title\nend\n", "a panel number is 1 to 65535"},
      {"panel 5 A\nend\n", "a panel needs a number, a name and a title"},
      {"title x\n", "unknown line title"},
      {"keys 9\npanel 1 A Title\nend\n", "the keys panel 9 is missing"},
  };
  for (const Case& c : cases) {
    corbel::HelpFile file;
    std::string error;
    EXPECT_FALSE(file.parse(c.text, "f.hlp", error)) << c.text;
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    EXPECT_TRUE(file.panels().empty());
  }
  corbel::HelpFile file;
  std::string error;
  ASSERT_TRUE(file.parse(kDefaultFile, "f.hlp", error)) << error;
  ASSERT_NE(file.panel("First"), nullptr);
  EXPECT_EQ(file.panel("First")->text, "The default file.");
  EXPECT_EQ(file.panel("first"), nullptr);
  EXPECT_EQ(file.keysPanel(), 20);
}

// The help files the build ships (a merge can cut a panel's end, which only
// a window asking for the panel after it would show).
TEST(HelpFile, EveryShippedHelpFileIsRead) {
  const std::filesystem::path bin = std::getenv("KVX_BIN");
  int read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(bin)) {
    if (entry.path().extension() != ".hlp") continue;
    corbel::HelpFile file;
    std::string error;
    EXPECT_TRUE(file.load(entry.path().string(), error)) << error;
    ++read;
  }
  EXPECT_GT(read, 0) << "no help file in " << bin;
}

class Help : public ::testing::Test {
 protected:
  void SetUp() override {
    gui();
    write_help("qlongui.hlp", kDefaultFile);
  }
  void TearDown() override {
    std::filesystem::remove(help_dir() / "qlongui.hlp");
    std::filesystem::remove(help_dir() / "qlonguide_DE.hlp");
  }
  static std::string file(const char* name) { return (help_dir() / name).string(); }
};

TEST_F(Help, RegisteringAWindowAgainReplacesItsEntryAndAFullRegistryDropsNewKeys) {
  MoraHelp help(file("qlongui.hlp").c_str());
  EXPECT_EQ(help._loadFailed(), 0);
  HELP_TABLE_ENTRY first[] = {{4001, 75}, {2, 76}};
  HELP_TABLE_ENTRY second[] = {{4008, 7631}};
  help.AddWindow(nullptr, 1045, 2, first, 1045);
  help.AddWindow(nullptr, 1063, 0, nullptr, 1063);
  help.AddWindow(nullptr, 1045, 1, second, 900);
  const auto& r = help._registry();
  EXPECT_EQ(r[0].key, 1045);
  EXPECT_EQ(r[0].help_id, 900);
  const uint16_t* words = r[0].subtable.get();
  EXPECT_EQ(std::vector<uint16_t>(words, words + 5), (std::vector<uint16_t>{2, 4008, 7631, 0, 0}));
  // An empty table is the two closing words behind the item size.
  EXPECT_EQ(r[1].key, 1063);
  EXPECT_EQ(std::vector<uint16_t>(r[1].subtable.get(), r[1].subtable.get() + 3), (std::vector<uint16_t>{2, 0, 0}));
  EXPECT_EQ(r[2].key, 0);

  for (unsigned key = 2000; r[MORAHELP_REGISTRY_SIZE - 1].key == 0; ++key) help.AddWindow(nullptr, key, 1, second, key);
  help.AddWindow(nullptr, 5000, 1, second, 5000);
  for (const HELP_REGISTRY_ENTRY& e : r) EXPECT_NE(e.key, 5000);
  // A key already there is still replaced in a full registry.
  help.AddWindow(nullptr, 1063, 1, second, 42);
  EXPECT_EQ(r[1].help_id, 42);
}

TEST_F(Help, StandardRequestsAreExactAndAnyOtherKeyNamesAPanel) {
  MoraHelp help(file("qlongui.hlp").c_str());
  corbel::HelpWindow& viewer = help._viewer();
  struct Case {
    const char* key;
    const char* title;
  } cases[] = {
      {"HelpIndex", "Help index"},
      {"helpindex", "Lower-case index panel"},
      {"HelpOnKeys", "Keys of the default"},
      {"HelpOnHelp", "Using help"},
      {"First", "Default first"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(help.Show(nullptr, c.key), 1);
    EXPECT_EQ(viewer.shownTitle(), c.title) << c.key;
    EXPECT_EQ(viewer.frame().text(), "Help");
  }
  help.Show(nullptr, "HelpIndex");
  EXPECT_EQ(viewer.shownText(), "Default first\nKeys of the default\nLower-case index panel");
  EXPECT_EQ(help.Show(nullptr, 10, 0), 1);
  EXPECT_EQ(viewer.shownText(), "The default file.");
  help.Show(nullptr, 77, 0);
  EXPECT_EQ(viewer.shownText(), "The help file has no panel 77.");
}

TEST_F(Help, TheLanguageFileIsTriedFirstAndTheDefaultFileServesWithoutIt) {
  struct Case {
    const char* lang;
    bool german_file;
    const char* tried;
    const char* shown;
  } cases[] = {
      {nullptr, true, "qlongui.hlp", "Default first"},
      {"de_DE.UTF-8", true, "qlonguide_DE.hlp", "Deutsch erste"},
      {"de_DE.UTF-8", false, "qlonguide_DE.hlp", "Default first"},
      {"de_DE@euro", true, "qlonguide_DE.hlp", "Deutsch erste"},
      // A LANG that would reach outside the help directory names no language.
      {"x/../../etc/passwd", true, "qlongui.hlp", "Default first"},
      {"", true, "qlongui.hlp", "Default first"},
  };
  for (const Case& c : cases) {
    if (c.german_file)
      write_help("qlonguide_DE.hlp", kGermanFile);
    else
      std::filesystem::remove(help_dir() / "qlonguide_DE.hlp");
    LangGuard lang(c.lang);
    EXPECT_EQ(gi_help_file_name(), file(c.tried)) << (c.lang ? c.lang : "unset");
    std::unique_ptr<MoraHelp> help = gi_help_create();
    EXPECT_EQ(help->_loadFailed(), 0);
    help->Show(nullptr, 10, 0);
    EXPECT_EQ(help->_viewer().shownTitle(), c.shown) << (c.lang ? c.lang : "unset");
  }
}

TEST_F(Help, WithNoFileAtAllTheDefaultAttemptIsKeptAsAnEmptyHelpWindow) {
  std::filesystem::remove(help_dir() / "qlongui.hlp");
  for (const char* value : {static_cast<const char*>(nullptr), "de_DE.UTF-8"}) {
    LangGuard lang(value);
    std::unique_ptr<MoraHelp> help = gi_help_create();
    EXPECT_EQ(help->_loadFailed(), 1);
    help->Show(nullptr, "HelpIndex");
    EXPECT_EQ(help->_viewer().shownText(), "The help file has no panels.");
  }
}

// A dialog of a network-management call has a help window of its own;
// its Help shows its help id, its controls theirs.
class HelpDialog : public ui_test::LabelDialog {
 public:
  HelpDialog() : LabelDialog(7100, 7631, 0x9, 2, table_) {}

 private:
  static inline HELP_TABLE_ENTRY table_[] = {{4001, 10}, {4001, 20}};
};

TEST_F(Help, ADialogOfANetworkCallServesItsOwnHelp) {
  gi_shared_area area{};
  tws->shared_area = &area;
  {
    HelpDialog plain;
    EXPECT_EQ(plain.help_display(), nullptr);
    plain.click(4008);  // nothing to show it in
  }
  area.nm_command = 1;
  HelpDialog dialog;
  MoraHelp* help = dialog.help_display();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(dialog.help_display(), help);
  EXPECT_EQ(help->_viewer().associated(), dialog._frame());
  // Without a list window the dialog's table stays its own.
  dialog.ChangeHelpTable(dialog._helpEntries(), dialog._helpTable());
  EXPECT_EQ(help->_registry()[0].key, 0);
  help->AddWindow(&dialog);
  EXPECT_EQ(help->_registry()[0].key, 7100);
  EXPECT_EQ(help->_registry()[0].help_id, 7631);
  dialog.click(4008);
  EXPECT_EQ(help->_viewer().shownText(), "The help file has no panel 7631.");
  // Every entry naming the control shows its panel, the last one stays.
  help_context_sensitive(&dialog, 4001);
  EXPECT_EQ(help->_viewer().shownTitle(), "Keys of the default");
  help_context_sensitive(&dialog, 2);
  EXPECT_EQ(help->_viewer().shownText(), "The help file has no panel 7631.");
  tws->shared_area = nullptr;
}

// F1 on a control, as the layer raises it at the dialog's frame once its
// help resource had no panel for it: the dialog's table answers by control
// id, the dialog's own panel answers what the table does not name, and a
// dialog without a table answers with its own panel too.
class F1Dialog : public ui_test::LabelDialog {
 public:
  explicit F1Dialog(bool with_table)
      : LabelDialog(7102, 7631, 0x9, with_table ? 2 : 0, with_table ? table_ : nullptr) {
    _setHelpId(30);
  }
  // True when the dialog answered the request.
  bool f1(unsigned control) {
    corbel::Event help(corbel::EventKind::help, corbel::kMsgHelp, control | uint32_t{corbel::kHelpNotFound} << 16, 0,
                       _frame());
    return _frame()->dispatch(help);
  }

 private:
  static inline HELP_TABLE_ENTRY table_[] = {{4001, 10}, {4008, 20}};
};

TEST_F(Help, FOneOnAControlShowsItsPanelFromTheDialogsTableElseTheDialogsOwn) {
  gi_shared_area area{};
  tws->shared_area = &area;
  {
    F1Dialog unserved(true);
    EXPECT_FALSE(unserved.f1(4001)) << "no help window: the request goes on unanswered";
  }
  area.nm_command = 1;
  struct Case {
    bool with_table;
    unsigned control;
    const char* title;
  } cases[] = {
      {true, 4001, "Default first"},
      {true, 4008, "Keys of the default"},
      {true, 302, "Lower-case index panel"},   // the label: not in the table
      {true, 7102, "Lower-case index panel"},  // the frame itself
      {false, 4001, "Lower-case index panel"},
  };
  for (const Case& c : cases) {
    F1Dialog dialog(c.with_table);
    EXPECT_TRUE(dialog.f1(c.control)) << c.control;
    EXPECT_EQ(dialog.help_display()->_viewer().shownTitle(), c.title) << c.control << " table " << c.with_table;
  }
  tws->shared_area = nullptr;
}

}  // namespace
