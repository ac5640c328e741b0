// Small pieces many windows share around lists: a fixed table of choices
// bound to a list box or a combo box, so that a window reads and sets the
// chosen value rather than an index (the table of target operating systems
// among them); a window's targets or groups read again from the server,
// keeping the rows that were selected; the display text of a target's or
// group's type; and a rows source that keeps a column title bar in step
// with its column widths.
#pragma once
#include <cstdint>

#include "ui/common/moractl.h"
#include "ui/common/moraseq.h"
#include "ui/common/mrxcvcnr.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/common/mrxcvrows.h"

// One choice: the text, or when it is null the string-table text of the id.
struct choice_item {
  uint32_t ids;
  uint32_t value;
  const char* text;
};

class ChoiceListBox {
 public:
  // Line i of each given control shows entry i of the table.
  ChoiceListBox(ListBox* list, MoraCombo* combo, const choice_item* table, short count, short textLength);
  // The chosen entry's value (the combo box's choice when both controls
  // exist); entry 0's when nothing valid is chosen.
  unsigned long GetChoice();
  // The first entry with the value, else entry 0.
  void SetChoice(unsigned long value);

 private:
  ListBox* list_;
  MoraCombo* combo_;
  const choice_item* table_;
  int16_t count_;
  int16_t textLength_;
};

// The 18 target operating systems with the codes of the server's target
// records ("UNK" and "Vantix" share 0: choosing 0 shows "UNK").
void get_target_os_table(const choice_item** table, unsigned short* count);

// The type text of a row ("static group  (group (push))", "Server (pull)",
// ...), or null when its kind and mode have none. A composed text stays
// valid until the next call.
char* target_type_string(TRG_GRP_INFO* row);

// The cells of the target lists that show a row's name (column 0), type
// (1) and description (2); false for another column, which stays empty.
bool target_row_cell(TextOut& out, TRG_GRP_INFO* row, int column);

class TitledContentsList : public ContentsList {
 public:
  TitledContentsList(int maxItems, int horizScroll, int columns, int variableColumn, int width, ...);
  TitledContentsList(int maxItems, int horizScroll, int columns, int variableColumn, char* widths);
  ~TitledContentsList();

  // Only once, and only after a list box shows the list.
  void SetTitleBar(Window* parent, FixedText* title);
  void SetColumnTitle(int column, unsigned stringId);
  void UpdateColumnWidth(int column, unsigned width);
  void SliderMove(int width) override;
  void HorizScroll(int position) override;

 private:
  int32_t variableWidth_ = 0;
  ColumnTitleBar* titleBar_ = nullptr;
};
