// The condition editor (EditConditionDlg, 1305 "Edit Condition"): one
// simple condition on an earlier entry of the plan composed from choices
// and handed back on OK; the plan-entry dialog appends it to its field and
// checks the whole condition when the entry is accepted.
//
// What it composes, with only the blanks of the stored texts:
//   ET , ED, EE   keyword "(" id [",%" for ED and EE below 100] ")" operator severity
//   CT , CD , CE  keyword "(" id ")"
//   ST            keyword "(" id ")" operator (only "=" or "<>") sense code
// e.g. "ET (INST1)< SEVERE       ", "EE(E1,0)< NORMAL       ",
// "ST (INST1)= 0801:0000". The entries offered are those before the
// reference entry (in Change) or up to it (otherwise); none selected gives
// empty parentheses, which the entry's own check then refuses.
//
// OK refuses a sense code not of the form xxxx:yyyy (message 7624: the
// field emptied, the dialog left open); it hands back the text as last
// shown, not one composed at that moment. Cancel hands back nothing.
//
// Everything runs on the GUI thread, modally over the plan-entry dialog.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "mora/co/elist.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/moralist.h"
#include "ui/framework/mrxcvctl.h"

class EditConditionDlg;

// The type box: a choice runs the dialog's type change.
class TypeCombo : public MoraCombo {
 public:
  TypeCombo(EditConditionDlg* dialog, unsigned id, ComboStyle style, DialogMode mode);
  void ComboBoxSel();
  void set_ready() { ready_ = 1; }

 private:
  EditConditionDlg* dialog_;
  int ready_ = 0;
};

// The severity box: a choice recomposes.
class ErrSevCombo : public MoraCombo {
 public:
  ErrSevCombo(EditConditionDlg* dialog, unsigned id, ComboStyle style, DialogMode mode);
  void ComboBoxSel();
  void set_ready() { ready_ = 1; }

 private:
  EditConditionDlg* dialog_;
  int ready_ = 0;
};

// 0 when `code` has the form of a sense code (four characters, ":", four
// characters without a further ":"), 1 otherwise.
int check_sna_code(const char* code);

class EditConditionDlg : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1305;
  static constexpr unsigned kType = 5551, kPercent = 5562, kPercentBar = 5554, kEntries = 5561, kLess = 5555,
                            kSnaCode = 5552, kSeverity = 5587, kResult = 5553;
  static constexpr size_t kCondChars = 256;

  // `new_simple_cond` (kCondChars) is written only by OK; `reference_id`
  // is the entry selected in the plan editor (null: none).
  EditConditionDlg(Window* parent, DC_LIST entries, char* new_simple_cond, const char* reference_id,
                   DialogMode mode);
  ~EditConditionDlg() override;
  void _build() override;

  // The type change of the type box.
  void type_changed();
  void RefreshResult();
  // The condition the choices make (kCondChars, NUL-terminated).
  void compose_cond(char* out);

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;
  void VertScroll(ScrollEvt event) override;

 private:
  void fill_entries(DC_LIST entries, const char* reference_id);
  void check_operator(unsigned index);
  void EnablePercent();
  void DisablePercent();
  void EnableOperator();
  void DisableOperator();
  void EnableSeverity();
  void DisableSeverity();
  void EnableSNAcode();
  void DisableSNAcode();

  char* newSimpleCond_;
  DialogMode mode_;
  uint32_t newCondType_ = 0;
  uint16_t percent_ = 100;
  uint8_t operand_ = 0;
  uint32_t severity_ = 12;
  char stringCond_[kCondChars] = {};
  int ready_ = 0;

  std::array<std::unique_ptr<FixedText>, 7> labels_;
  TypeCombo type_;
  SingleLineEdit percentField_;
  VertScrollBar percentBar_;
  RangeControl percentControl_;
  ListBox entries_;
  std::array<std::unique_ptr<RadioButton>, 6> operators_;
  MoraEntryField snaCode_;
  ErrSevCombo severityBox_;
  FixedText result_;
  std::unique_ptr<ChoiceListBox> typeList_, severityList_;
};
