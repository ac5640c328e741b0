// The editors of a target's name/value lists: installation parameters
// (TargetsTokensWnd, "Target Installation Parameters" or "Shared
// Installation Parameters") and additional hardware parameters beside the
// discovered ones (TargetsHWParmsWnd, "Target Hardware Parameters"), on the
// reusable pair BaseTokensWnd (a name field, a value field, a two-column
// multiple-selection list and Add/Remove) and BaseTokensContents (rows
// that are fixed-size records of task memory, freed with the list).
//
// The editors work on arrays the caller owns: the records are copied into
// the list when the editor opens and back into the same array, with the
// caller's count, only on OK (or Enter with a field empty, which acts as
// OK). Cancel, a closed window, a list that could not be built and display
// mode leave the array, the count and the changed flag untouched. Names are
// compared exactly; a duplicate is refused, never replaced.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/moralist.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/targets/mrxgitlt.h"

using dc_parm = DB_TRG_PARM;
using hw_parm = DB_HW_PARM;

// Codes between the methods.
inline constexpr uint16_t kTokNoMemory = 0x7001, kTokListFull = 0x700C, kTokAppend = 2, kTokRefused = 0;

class BaseTokensWnd;

class BaseTokensContents : public TitledContentsList {
 public:
  BaseTokensContents(BaseTokensWnd* owner, int maxItems, int horizScroll, int columns, int variableColumn,
                     int nameWidth, int valueWidth);
  ~BaseTokensContents();
  void ColListBoxSel(void* row, int select) override;
  // Loads `count` records of `size` bytes as rows: 0, or kTokNoMemory
  // (the rows loaded so far stay).
  uint16_t array_to_list(const void* array, unsigned short count, unsigned short size, const char* label);
  // Writes the rows into `array` in list order and their number to
  // `count`: 0, or kTokNoMemory.
  uint16_t list_to_array(void* array, unsigned short* count, unsigned short size);
  // Sets a column's width to its longest text.
  void refresh_column_width(int column);
  // Rows that are the caller's records, never freed here.
  void borrow(void* record) { AddItem(record); }

 private:
  BaseTokensWnd* owner_;
  bool ownsRows_ = false;
  const char* label_ = "tok_array";
};

class TokensContents : public BaseTokensContents {
 public:
  using BaseTokensContents::BaseTokensContents;
  void QueryItemText(char* text, void* row, int column) override;
};

class HWParmsContents : public BaseTokensContents {
 public:
  using BaseTokensContents::BaseTokensContents;
  void QueryItemText(char* text, void* row, int column) override;
};

class BaseTokensWnd : public MoraDlg {
 public:
  BaseTokensWnd(Window* parent, unsigned dialog_id, unsigned title_id, unsigned reserved, unsigned short help_entries,
                HELP_TABLE_ENTRY* help_table, DialogMode mode);
  ~BaseTokensWnd() override;
  virtual void list_sel(void* row);
  // The record size, the limits and the texts of a derived editor.
  struct Kind {
    unsigned short size, name_chars, value_chars, max_rows;
    unsigned duplicate, full, no_memory, no_list;
    const char* label;
  };

 protected:
  void EditChange(ControlEvt event) override;
  // Add: the fields' record appended, or refused with its box.
  void add(const Kind& kind);
  void remove_selected(const Kind& kind);
  // OK: the list written back; false (the box shown) when it could not.
  bool store(const Kind& kind, void* array, unsigned short* count);
  void show_row(void* row, const Kind& kind);
  bool both_fields_filled();
  void place_common(corbel::MultiCellCanvas* g, const int cells[6][4]);
  void migrate_common(corbel::Canvas* canvas, Point at);
  // The hidden button that takes Enter in the name and value fields, OK
  // Enter in the list; made before the layout, hidden once laid out.
  void add_enter_buttons();
  // Enter: Add when both fields hold text, else OK.
  bool enter_adds(unsigned id);

  DialogMode mode_;
  MoraEntryField name_;
  SingleLineEdit value_;
  MultiColumnListBox list_;
  FixedText listTitle_, nameLabel_, valueLabel_;
  PushButton add_, remove_;
  BaseTokensContents* contents_ = nullptr;

 private:
  uint16_t add_item(void* record, const Kind& kind);
  uint16_t query_list_action(void* record, const Kind& kind);
};

class TargetsTokensWnd : public BaseTokensWnd {
 public:
  TargetsTokensWnd(Window* parent, dc_parm* array, unsigned short* count, DialogMode mode, unsigned title_id,
                   short* changed);
  ~TargetsTokensWnd() override;
  void _build() override;
  void list_sel(void* row) override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  TokensContents rows_;
  short* changed_;
  dc_parm* array_;
  unsigned short* count_;
};

class TargetsHWParmsWnd : public BaseTokensWnd {
 public:
  TargetsHWParmsWnd(Window* parent, hw_parm* array, unsigned short* count, target_hw* discovered, DialogMode mode);
  ~TargetsHWParmsWnd() override;
  void _build() override;
  void _buildnew();
  void list_sel(void* row) override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  FixedText additional_;
  HWParmsContents rows_;
  hw_parm* array_;
  unsigned short* count_;
  std::unique_ptr<FixedText> discoveredLabel_, discoveredTitle_;
  std::unique_ptr<HWParmsContents> discoveredRows_;
  std::unique_ptr<MultiColumnListBox> discovered_;
};
