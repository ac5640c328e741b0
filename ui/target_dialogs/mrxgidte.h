// The rule editor of a dynamic group (`DynTargetsRuleWnd`, 310, "Define
// Selection Rules") and its pick list (`RuleOptionsWnd`, 311). The editor
// shows the caller's condition expression as a list of at most 30 rules
// and edits one at a time through seven fields; OK writes the joined
// expression back into the caller's 4,096-byte buffer, and nothing else
// does. The rule text and the list live without a window in mrxgidtr.h
// and mrxgidtl.h.
//
// States of the editing buttons (outside display mode 3):
//   Add        on while both fields hold text and fewer than 30 rules
//   Insert     on with 2 to 29 rules (and text in both fields)
//   Replace    on by a text change with text in both fields and 1-29 rules
//   Remove, Remove all   on while the list has rules
// The combination box offers blank and "NOT " alone while the list is
// empty and after a double click on line 0.
#pragma once

#include <memory>
#include <string>

#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/moralist.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/target_dialogs/mrxgidtl.h"

class DynTargetsRuleWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 310;
  static constexpr unsigned kList = 4479, kComb = 4485, kOpen = 4486, kKeyType = 4488, kName = 4489, kOperator = 4490,
                            kValue = 4491, kClose = 4492, kNameButton = 4056, kValueButton = 4427, kAdd = 4104,
                            kInsert = 4481, kReplace = 5148, kRemove = 4055, kRemoveAll = 4501;

  // `rule_text`: the caller's 4,096-byte buffer, at most 4,094 characters
  // long (the editor appends a blank to it).
  DynTargetsRuleWnd(Window* parent, unsigned int title_id, char* rule_text, unsigned short* rule_count,
                    DialogMode mode, int key_set);
  ~DynTargetsRuleWnd() override;
  void _build() override;

  // 1 when the fields may form a rule, else 0 after a message.
  int check_fields(int not_first);

 protected:
  void ButtonClick(ControlEvt event) override;
  void ListBoxClk(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  rule_fields fields();
  void show_fields(const rule_fields& f);
  void bind_comb(bool first_rule, unsigned value);
  void key_type_chosen();
  void operator_chosen();
  void add_or_insert(bool insert, bool after_replace);
  void replace();
  void remove();
  void remove_all();
  void pick_name();
  void pick_value();
  void accept(ControlEvt event);
  void show_list(int select);
  bool ask(unsigned message);

  char* ruleText_;
  unsigned short* ruleCount_;
  DialogMode mode_;
  RuleTexts texts_;
  RuleList rules_;
  bool initialising_ = true;
  bool firstTable_ = true;
  FixedText editLabel_, listLabel_;
  MoraCombo comb_, open_, keyType_, operator_, close_;
  MoraEntryField name_, value_;
  PushButton nameButton_, valueButton_;
  ListBox list_;
  PushButton add_, insert_, replace_, removeButton_, removeAll_;
  std::unique_ptr<ChoiceListBox> combChoice_, openChoice_, keyTypeChoice_, operatorChoice_, closeChoice_;
  choice_item keyTypes_[4]{};
};

// The editor shown modally, as the master control opens it; its end code.
int rule_editor_dialog(Window* owner, unsigned title, char* rule_text, unsigned short* rule_count, DialogMode mode,
                       int key_set);

class RuleOptionsWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 311;
  static constexpr unsigned kList = 4477;

  RuleOptionsWnd(Window* parent, unsigned int title_id);
  ~RuleOptionsWnd() override;
  void _build() override;
  void add_option(const char* option);
  const std::string& chosen() const { return chosen_; }

 protected:
  void ButtonClick(ControlEvt event) override;
  void ListBoxClk(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;

 private:
  void take_current();

  FixedText label_;
  ListBox list_;
  std::string chosen_;
};
