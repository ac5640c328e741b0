// The target include filter: the modal dialog "Targets Filters" (301) that
// edits a target list filter (rb_filter_tg) in place. It chooses targets
// and groups by a name mask, type and mode bits, operating systems, target
// access keys, the server that serves them and a selection rule. OK writes
// the record step by step and a failing check leaves the dialog open with
// what the steps before it wrote; Cancel restores nothing. The result is
// 4001 for OK, 2 for Cancel.
//
// The record, as this dialog reads and writes it:
//   0 NAME (64)          mask; at most one '*', and only as the last character
//   64 TYPE (16-bit)     0x01 UI only, 0x02 client, 0x04 single, 0x08 server,
//                        0x10 mobile, 0x40 group; 0 every target, no group
//   66 MODE (8)          0x01 pull, 0x02 push, 0x04 manager, 0x08 focal point
//   67 OS_FILTER (8)     1: only the systems of OS
//   68 OS (2 x 16-bit)   code c is bit c of word c / 16
//   72 SERV_NAME (64)
//   136 NAME_EXCLUDE     1: the names that do not match
//   138 TAK_CONTROL (8)  0 off, 1 by TAK_MASK, 3 by TAK_MASK with "NONE"
//   140 TAK_MASK (32)    bit k - 1: access key k
//   156 RULE (4096)      a first NUL switches the rule off, the rest kept
//
// The consistency rules between the type and mode boxes live in the form
// (TargetFilterForm and the filter_* functions), apart from the controls:
// the dialog reads the controls into the form before each event, applies
// the rule, and shows the form again.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/requests/gi_rbtrg.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"

static_assert(offsetof(rb_filter_tg, type_mask) == 64 && offsetof(rb_filter_tg, mode) == 66 &&
              offsetof(rb_filter_tg, os) == 67 && offsetof(rb_filter_tg, os_mask) == 68 &&
              offsetof(rb_filter_tg, name_operator) == 136 && offsetof(rb_filter_tg, tak_flags) == 138 &&
              sizeof(rb_filter_tg) == 4252);

// The type and mode boxes, by their place in the form.
enum FilterBox : uint8_t {
  kBoxTarget, kBoxAllTypes, kBoxClient, kBoxMobile, kBoxServer, kBoxSingle, kBoxUiOnly, kBoxGroup,
  kBoxAllModes, kBoxPush, kBoxPull, kBoxFocal, kBoxManager, kFilterBoxes
};

struct FilterToggle {
  bool checked = false, enabled = true, shown = true;
};

inline constexpr size_t kFilterOsChoices = 17;   // the OS table without its first row
inline constexpr size_t kFilterKeyRows = 33;     // "NONE", then the 32 keys

// What the dialog shows, control by control.
struct TargetFilterForm {
  std::array<FilterToggle, kFilterBoxes> box;
  std::string name, server;
  bool mask_exclude = false, mask_enabled = true;
  bool server_enabled = true;
  bool mode_label_shown = true;
  bool all_os = true;
  std::array<bool, kFilterOsChoices> os{};
  bool use_keys = false, keys_exclude = false, keys_enabled = true;
  std::array<bool, kFilterKeyRows> keys{};
  bool use_rules = false;
  bool ok_enabled = true, os_radios_enabled = true, os_list_enabled = true;
  bool& checked(FilterBox b) { return box[b].checked; }
  bool checked(FilterBox b) const { return box[b].checked; }
};

// The opener's limits (the constructor's arguments 3 to 6) and the
// session's rights word.
struct TargetFilterLimits {
  unsigned caller_id = 0;
  uint8_t mode_limits = 0;
  int clients_only = 0;
  unsigned kind = 1;
  uint32_t rights = 0;
};

// The OS code of choice i (0 to 16).
uint8_t filter_os_code(size_t i);
// The form of `filter` under `limits`, as the dialog opens.
TargetFilterForm filter_preset(const rb_filter_tg& filter, const TargetFilterLimits& limits);
// The rule of a press of check box `id` (a control id), the box already in
// its new state.
void filter_click(TargetFilterForm& form, unsigned id, int clients_only);
// OK, the OS pair and the OS list enabled by the type choice.
void filter_grey(TargetFilterForm& form);
// "Use Access Keys to" pressed: the key list offered or taken back.
void filter_use_keys(TargetFilterForm& form);

// What a failed accept shows: its message (title 3113), an error box or
// an information box, and whether the mask takes the focus.
struct FilterRefusal {
  unsigned message = 0;
  bool error = false;
  bool focus_name = false;
};
// Looks a server name up: 0, or the message that refuses it (7600, 7608).
using FilterServerCheck = std::function<unsigned(const std::string& name)>;
// OK's steps: writes `filter` up to the first check that fails, whose
// refusal it gives (message 0 when every step passed).
FilterRefusal filter_accept(const TargetFilterForm& form, rb_filter_tg* filter, uint8_t mode_limits,
                            const FilterServerCheck& server_check);
// The rule text that "Define..." offers: from the second character when
// the rule is switched off, empty when both are empty.
std::string filter_rule_offered(const rb_filter_tg& filter);

class TargetsFiltersWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 301;

  TargetsFiltersWnd(Window* parent, rb_filter_tg* filter, unsigned caller_id, char mode_limits, int clients_only,
                    unsigned kind);
  ~TargetsFiltersWnd() override;

  void _build() override;
  void grey_check();

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;

 private:
  struct Label {
    unsigned id, text;
    int column, row, span;
  };
  void readForm();
  void showForm();
  void loadKeys();
  void accept(ControlEvt event);
  void defineRule();

  Window* parent_;
  rb_filter_tg* filter_;
  TargetFilterLimits limits_;
  TargetFilterForm form_;
  std::vector<std::unique_ptr<FixedText>> labels_;
  FixedText* maskLabel_ = nullptr;
  FixedText* serverLabel_ = nullptr;
  FixedText* modeLabel_ = nullptr;
  MoraEntryField name_, server_;
  std::array<std::unique_ptr<CheckBox>, kFilterBoxes> boxes_;
  RadioButton maskInclude_, maskExclude_, allOs_, selectedOs_, keysInclude_, keysExclude_;
  MultiSelListBox osList_, keysList_;
  CheckBox useKeys_, useRules_;
  PushButton define_;
  bool keysLoaded_ = false;
};
