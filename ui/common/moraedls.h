// What the record-list dialogs share (a list of records with Add, Remove
// and Update over entry fields): the rows shown again in one update, the
// selected records copied before the list changes under them, the column
// of labelled entry fields beside the list, and the clicks on Add, Remove
// and Update.
#pragma once
#include <span>
#include <vector>

#include "ui/common/moraent.h"
#include "ui/common/moralist.h"
#include "ui/framework/mrxcvctl.h"

// The rows of `rows` become `items`, in order, in one update.
inline void refill_rows(TitledContentsList& rows, std::span<void* const> items) {
  rows.DisableUpdates();
  rows.Clear();
  for (void* item : items) rows.AddItem(item);
  rows.EnableUpdates();
}

// Copies of the selected rows' records.
template <typename Record>
std::vector<Record> selected_records(TitledContentsList& rows) {
  std::vector<Record> records;
  for (void* item = rows.GetFirstSelected(); item != nullptr; item = rows.GetNextSelected(item))
    records.push_back(*static_cast<const Record*>(item));
  return records;
}

// A label (string `text`) over its entry field.
struct LabeledField {
  FixedText* label;
  unsigned text;
  MoraEntryField* field;
};

// From `row` down, three rows a field: its label spanning `label_span`
// columns, the field under it spanning three, both at `column`.
inline void place_labeled_fields(corbel::MultiCellCanvas* canvas, std::span<const LabeledField> fields, int column,
                                 int row, int label_span) {
  const PlatformStyle none{};
  for (const LabeledField& f : fields) {
    f.label->_setPositionAndStyle(canvas, column, row, label_span, 1, ResID(f.text), none);
    f.field->_setPositionAndStyle(canvas, column, row + 1, 3, 1, ResID(0), none);
    row += 3;
  }
}

inline void migrate_labeled_fields(corbel::Canvas* canvas, Point at, std::span<const LabeledField> fields) {
  for (const LabeledField& f : fields) {
    f.label->_migrate(canvas, at);
    f.field->_migrate(canvas, at);
  }
}

inline constexpr unsigned kRecordAdd = 4104, kRecordRemove = 4055, kRecordUpdate = 5480;

// A click on Add, Remove or Update runs its step while `editing` and is
// taken in every mode; false for any other button.
template <typename Add, typename Remove, typename Update>
bool record_edit_click(unsigned id, bool editing, Add add, Remove remove, Update update) {
  switch (id) {
    case kRecordAdd:
      if (editing) add();
      return true;
    case kRecordRemove:
      if (editing) remove();
      return true;
    case kRecordUpdate:
      if (editing) update();
      return true;
    default: return false;
  }
}
