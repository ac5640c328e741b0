// Choice tables bound to a list box and a combo box (the target operating
// systems among them: a shared value, nothing chosen, an unknown value, the
// combo box's choice winning), and the titled rows source keeping its title
// bar in step with its columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui/common/moralist.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/tests/ui_built.h"
#include "ui/tests/ui_gui.h"

namespace {

using ui_test::Built;
using ui_test::gui;

using ui_test::kNoStyle;

template <class Box>
std::string line(Box& list, int i) {
  // Zeroed, so an entry for which GetString writes nothing reads as an empty string.
  char buffer[32] = {};
  list.GetString(buffer, i, sizeof buffer);
  return buffer;
}

struct Choices {
  // The comma expression runs gui() before the dialog is built and then passes 0 to its
  // constructor.
  Choices() : built((gui(), 0)), list(&built.dialog, ResID(341)), combo(&built.dialog, 342, DropDownListCombo, 0) {
    built.finish(
        [&](corbel::MultiCellCanvas* g) {
          list._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), kNoStyle);
          combo._setPositionAndStyle(g, 2, 1, 1, 1, ResID(1), kNoStyle);
        },
        [&](corbel::Canvas* to, Point at) {
          list._migrate(to, at);
          combo._migrate(to, at);
        });
  }
  // Must stay the first member: members are built in declaration order, and both controls take the
  // address of its dialog. It is also destroyed last, after the controls.
  Built built;
  ListBox list;
  MoraCombo combo;
};

TEST(ChoiceList, TheOperatingSystemTableShowsItsTextsAndAnswersWithValues) {
  Choices c;
  const choice_item* table = nullptr;
  unsigned short count = 0;
  get_target_os_table(&table, &count);
  ASSERT_EQ(count, 18);
  ChoiceListBox choice(&c.list, nullptr, table, static_cast<short>(count), 20);
  EXPECT_EQ(line(c.list, 0), "UNK");  // from the string table
  EXPECT_EQ(line(c.list, 1), "Vantix");
  EXPECT_EQ(line(c.list, 17), "WIN95");
  EXPECT_EQ(choice.GetChoice(), 0u);  // nothing chosen: the first entry
  struct Case {
    unsigned long set;
    int index;
  };
  // Values and list positions differ: 7 stands at position 14 and 18 at position 17. The unknown
  // 99 falls back to position 0.
  for (const Case k : {Case{0, 0}, Case{7, 14}, Case{18, 17}, Case{99, 0}}) {
    choice.SetChoice(k.set);
    EXPECT_EQ(c.list.GetCurrentIndex(), k.index) << k.set;
  }
  // Positions 0 and 1 share the value 0, so choosing either answers 0, while SetChoice(0) above
  // lands on the first of them.
  c.list.ChangeCurrentIndex(1);  // "Vantix"
  EXPECT_EQ(choice.GetChoice(), 0u);
  c.list.ChangeCurrentIndex(3);
  EXPECT_EQ(choice.GetChoice(), 3u);  // HP-UX
}

TEST(ChoiceList, WithBothControlsTheComboBoxsChoiceIsTheAnswer) {
  Choices c;
  // The answers are the table's values, not positions: SetChoice(20) moves both controls to
  // position 1.
  const choice_item table[] = {{0, 10, "ten"}, {0, 20, "twenty"}, {0, 30, "thirty"}};
  ChoiceListBox choice(&c.list, &c.combo, table, 3, 20);
  EXPECT_EQ(line(c.combo, 2), "thirty");
  choice.SetChoice(20);
  EXPECT_EQ(c.list.GetCurrentIndex(), 1);
  EXPECT_EQ(c.combo.GetCurrentIndex(), 1);
  // Only the list box moves, to the entry worth 30. The combo box still stands on twenty, so the
  // answer stays 20.
  c.list.ChangeCurrentIndex(2);
  EXPECT_EQ(choice.GetChoice(), 20u);
  c.combo.ChangeCurrentIndex(0);
  EXPECT_EQ(choice.GetChoice(), 10u);
}

// The type texts as start-up loads them, in their order.
void load_type_texts() {
  // The position in this array is the index into target_types, so a text inserted or moved here
  // shifts what the later kinds show.
  const char* types[] = {"this (pull)",    "this (push)",      "this (manager)", "this (focal)",   "Server (pull)",
                         "Server (push)",  "Server (manager)", "Server (focal)", "Client (pull)",  "Client (push)",
                         "Ui",             "Single (pull)",    "Single (push)",  "Single (manager)", "Single (focal)",
                         "Mobile (pull)",  "Mobile (push)",    "group (pull)",   "group (push)",   "manager ",
                         "focal "};
  for (size_t i = 0; i < std::size(types); ++i) std::strcpy(tws->target_types[i], types[i]);
  std::strcpy(tws->group_types[0], "static group");
  std::strcpy(tws->group_types[1], "dynamic group");
  // The server's own name lies at a byte offset inside the start data. A row of type 8 with this
  // name is expected to read "this" instead of "Server".
  std::strcpy(reinterpret_cast<char*>(tws->start_api_data) + RB_ON_SERVER, "OWNSRV");
}

TEST(TargetTypes, EachKindAndModeHasItsTextOrNone) {
  gui();
  load_type_texts();
  struct Case {
    const char* name;
    uint16_t type, mode;
    const char* text;  // null: none
  };
  // Where several mode bits are set, the rows fix which one wins. For a server 0x02 with 0x01
  // gives pull, and 0x02 with 0x08 gives focal; for type 4 manager wins over both pull and push. A
  // client has no manager text, so 0x04 is ignored beside 0x01 and gives null alone. For a group
  // 0x40 selects the dynamic text, and the push bit then adds nothing.
  const Case cases[] = {
      {"G", 0x40, 0x02 | 0x04, "static group  (group (push)manager)"},
      {"G", 0x40, 0x01, "static group  (group (pull))"},
      {"G", 0x40, 0x40 | 0x02, "dynamic group"},
      {"S", 8, 0x02 | 0x01, "Server (pull)"},
      {"S", 8, 0x02 | 0x08, "Server (focal)"},
      {"OWNSRV", 8, 0x02, "this (push)"},
      {"OWNSRV", 8, 0x04, "this (manager)"},
      {"C", 2, 0x01 | 0x04, "Client (pull)"},
      {"C", 2, 0x04, nullptr},
      {"M", 18, 0x02, "Mobile (push)"},
      {"U", 1, 0, "Ui"},
      {"T", 4, 0x02 | 0x01 | 0x04, "Single (manager)"},
      {"T", 4, 0, nullptr},
      {"X", 7, 0x02, nullptr},
  };
  for (const Case& c : cases) {
    // Zeroed for each case, so no field carries over from the row before.
    TRG_GRP_INFO row{};
    std::strcpy(row.name, c.name);
    row.type = c.type;
    row.mode = c.mode;
    const char* got = target_type_string(&row);
    if (c.text == nullptr) {
      EXPECT_EQ(got, nullptr) << c.name << " " << c.type << " " << c.mode;
    } else {
      ASSERT_NE(got, nullptr) << c.text;
      EXPECT_STREQ(got, c.text);
    }
  }
}

TEST(TitledList, TheTitleBarComesOnceAfterTheListBoxAndFollowsTheWidths) {
  gui();
  TopAppWindow top;
  top._frame()->showModeless();
  MultiColumnListBox box(&top, 500, Point(0, 0), Dimension(600, 300));
  FixedText title(&top, ResID(703), Point(0, 310), Dimension(100, 20), const_cast<char*>("title"));
  TitledContentsList rows(100, 0, 3, 1, 6, 12, 8);
  rows.SetTitleBar(&top, &title);  // no list box yet: nothing
  rows.SetColumnTitle(0, 302);
  corbel::Container& layer = *box.GetContainer()->_layer();
  box.SetContents(&rows);
  box.Show(0);
  // Taken before the title bar is attached, so the later comparison shows that neither the
  // heading, the widening of column 2 nor the refused column 3 changed column 0.
  const int before = layer.columnWidth(0);
  rows.SetTitleBar(&top, &title);
  // Repeated because the first call came before SetContents had given the rows a list box; now the
  // heading must reach the layer.
  rows.SetColumnTitle(0, 302);
  EXPECT_EQ(layer.heading(0), "Label");
  // Both sides are checked: the width the rows source keeps, and the column the layer really
  // draws, which must now be wider than the untouched column 0.
  rows.UpdateColumnWidth(2, 20);
  EXPECT_EQ(rows.ColWidth(2), 20);
  EXPECT_GT(layer.columnWidth(2), layer.columnWidth(0));
  rows.SetColumnTitle(3, 302);  // no such column: logged, nothing shown
  EXPECT_EQ(layer.columnWidth(0), before);
  rows.SetTitleBar(&top, &title);  // a second time: the bar stays
  EXPECT_EQ(layer.heading(0), "Label");
}

}  // namespace
