// The reusable pair of the name/value list dialogs: BaseTokensWnd (a name
// field, a value field, a multiple-selection list of the records and
// Add/Remove, the hidden Enter button) and BaseTokensContents (rows that
// are fixed-size records of task memory, freed with the list). The
// targets window's parameter editors and the change file's hardware
// prerequisites derive from it; a derived editor names its record, limits
// and texts in a Kind.
//
// The editors work on arrays the caller owns: the records are copied into
// the list when the editor opens and written back only on OK. Names are
// compared exactly.
#pragma once
#include <cstdint>

#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/moralist.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/mrxcvctl.h"

// Codes between the methods.
inline constexpr uint16_t kTokNoMemory = 0x7001, kTokListFull = 0x700C, kTokAppend = 2, kTokRefused = 0;

class BaseTokensWnd;

class BaseTokensContents : public TitledContentsList {
 public:
  BaseTokensContents(BaseTokensWnd* owner, int maxItems, int horizScroll, int columns, int variableColumn,
                     int nameWidth, int valueWidth, int thirdWidth = 0);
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

class BaseTokensWnd : public MoraDlg {
 public:
  BaseTokensWnd(Window* parent, unsigned dialog_id, unsigned title_id, unsigned reserved, unsigned short help_entries,
                HELP_TABLE_ENTRY* help_table, DialogMode mode);
  ~BaseTokensWnd() override;
  virtual void list_sel(void* row);
  // The record of a derived editor (its name at offset 0, its value at
  // `value_offset`), its limits and the texts of its boxes.
  struct Kind {
    unsigned short size, name_chars, value_chars, max_rows;
    unsigned duplicate, full, no_memory, no_list;
    const char* label;
    unsigned short value_offset;
    // The name column widened to its longest text after each change.
    bool widens_names = false;
    // A name already listed is a question (Yes adds it again), not a refusal.
    bool asks_duplicate = false;
    unsigned box_title = 3113;
    // A refused name leaves the fields as typed (the change file's install
    // tokens); the target tokens' editor empties them after its box.
    bool refusal_keeps_fields = false;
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
  // Cells of the list, the name and value labels, the name and value
  // fields, and Remove's and Add's column and row.
  void place_common(corbel::MultiCellCanvas* g, const int cells[6][4], unsigned name_text = 6368,
                    unsigned value_text = 6370);
  void migrate_common(corbel::Canvas* canvas, Point at);
  // The hidden button that takes Enter in the name and value fields, OK
  // Enter in the list; made before the layout, hidden once laid out.
  void add_enter_buttons();
  // Enter: Add when both fields hold text, else OK.
  bool enter_adds(unsigned id);
  // A derived editor's fields of a new record beyond its name and value.
  virtual void complete_record(void* /*record*/) {}
  // Whether a listed row and a new record stand for the same entry: by
  // default the same name, compared exactly.
  virtual bool same_entry(const void* row, const void* record);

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
