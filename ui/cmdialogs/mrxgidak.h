// The data access key combo of the dialogs that store a key mask: the
// change-file and data-file dialogs and the plan dialog.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mora/db/db_user.h"
#include "ui/common/moractl.h"
#include "ui/framework/mrxcvwnd.h"

// The data access keys a dialog offers: "NONE" and the keys of the
// logged-on user in bit order (their masks at the same positions), and a
// key of the record that the user does not hold shown by its name, so
// that OK keeps it rather than the user's nearest lower key.
class DataKeyChoice {
 public:
  // What a dialog's combo does where the dialogs differ.
  struct Style {
    // A key table that cannot be read is said in a box.
    bool box_without_table = true;
    // The user's keys without a name are left out (else listed with an
    // empty text, so that the list's k-th entry is the mask's k-th key).
    bool named_only = false;
  };

  DataKeyChoice() = default;
  explicit DataKeyChoice(Style style) : style_(style) {}

  // The server's table and the user's keys (their boxes over `parent`
  // when either cannot be read). Disconnected: the 32 local keys "DAK<n>",
  // all of them the user's when `local_offered`, else none is listed.
  void load(Window* parent, bool local_offered);
  // Fills `box`: "NONE" first (also without a table when `none_always`),
  // and selects `mask`'s lowest key ("NONE" when creating or for 0).
  void fill(MoraCombo& box, uint32_t mask, bool creating, bool none_always);
  // The mask of the box's position `index`; `kept` when the box lists
  // nothing to choose from.
  uint32_t mask_at(int index, uint32_t kept) const;
  // The table's name of the lowest key of `mask`, "" for 0.
  std::string name_of(uint32_t mask) const;

 private:
  Style style_;
  ak_table keys_{};
  uint32_t userMask_ = 0;
  bool listed_ = false;
  std::vector<uint32_t> masks_;
};
