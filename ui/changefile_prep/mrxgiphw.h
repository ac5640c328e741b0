// The hardware prerequisites of a change file being prepared
// (PrepHWPrereqWnd, "Hardware Prerequisites", frame 210, display 212): a
// name/value list dialog on BaseTokensWnd whose rows (HWPrereqContents)
// are HW_PREREQ records, 188 bytes each, shown as name, operator and
// value, with the six operator buttons between the fields.
//
// Invariants:
// 1. The summary's `hwp`, `hwp_count` and `envelope.numhwprereqs` change
//    only on OK in an editable mode, and only once the new array exists:
//    a failed allocation leaves the old array and both counts (box 3165,
//    the dialog stays open). No rows give a null array and counts 0.
// 2. Editable modes work on the list's own copies (tag "hwp_array"),
//    freed with the list; in display mode the rows are the summary's
//    records themselves.
// 3. The list holds at most 256 rows; a repeated name (compared exactly)
//    is added only after Yes to question 3354.
#pragma once
#include <cstdint>
#include <string>

#include "mora/uc/uc_record.h"
#include "ui/common/moratok.h"

class HWPrereqContents : public BaseTokensContents {
 public:
  using BaseTokensContents::BaseTokensContents;
  void QueryItemText(TextOut& out, void* row, int column) override;
};

class PrepHWPrereqWnd : public BaseTokensWnd {
 public:
  PrepHWPrereqWnd(Window* parent, cf_summary* summary, DialogMode mode);
  ~PrepHWPrereqWnd() override;
  void _build() override;
  void _builddisp();
  void list_sel(void* row) override;
  // Checks the button of that id, clears the other five and takes its
  // operator as the current one.
  void set_radio(int control_id);

 protected:
  void ButtonClick(ControlEvt event) override;
  void complete_record(void* record) override;

 private:
  // OK: the rows as the summary's new array; false (box shown) when it
  // could not be made.
  bool store_rows();

  cf_summary* summary_;
  RadioButton greater_, less_, equal_, not_equal_, greater_equal_, less_equal_;
  FixedText condition_;
  uint16_t operator_ = HW_OP_GT;
  HWPrereqContents rows_;
};

// The list text of an operator code: " >" for a code the table lacks.
std::string hw_operator_text(uint16_t code);
