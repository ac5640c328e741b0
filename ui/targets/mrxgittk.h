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

#include "ui/common/moratok.h"
#include "ui/targets/mrxgitlt.h"

using dc_parm = DB_TRG_PARM;
using hw_parm = DB_HW_PARM;

class TokensContents : public BaseTokensContents {
 public:
  using BaseTokensContents::BaseTokensContents;
  void QueryItemText(TextOut& out, void* row, int column) override;
};

class HWParmsContents : public BaseTokensContents {
 public:
  using BaseTokensContents::BaseTokensContents;
  void QueryItemText(TextOut& out, void* row, int column) override;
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
