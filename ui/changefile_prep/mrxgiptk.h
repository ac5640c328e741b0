// The install tokens of a change file being prepared (InstallTokensWnd,
// "Installation Parameters", frame 1010, display 1051): the profile's
// DEFAULT TOKEN entries, each a name, the operating system it applies to
// and a default value, on the name/value list base BaseTokensWnd, with
// the operating-system box between the fields. The rows
// (InstTokensContents) are DC_TOKEN records shown as name, system and
// value.
//
// Invariants:
// 1. The summary's `tok`, `tok_count` and `envelope.numdeftokens` change
//    only on OK in an editable mode, and only once the new array exists: a
//    failed allocation leaves the old array and both counts (box 3763, the
//    dialog stays open). No rows give a null array and counts 0.
// 2. The record keeps each token's system code in host order (99 for any
//    system); the library turns it at the change file's edge. A code the
//    table lacks, in either order, shows as "!!!".
// 3. Name and system together are unique (names compared exactly); the
//    list holds at most 1000 rows.
// 4. Editable modes work on the list's own copies (tag "tok_array"),
//    freed with the list; in display mode the rows are the summary's
//    records themselves.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mora/uc/uc_record.h"
#include "ui/common/moractl.h"
#include "ui/common/moralist.h"
#include "ui/common/moratok.h"

class InstallTokensWnd;

class InstTokensContents : public BaseTokensContents {
 public:
  InstTokensContents(InstallTokensWnd* owner);
  void QueryItemText(TextOut& out, void* row, int column) override;

 private:
  InstallTokensWnd* owner_;
};

class InstallTokensWnd : public BaseTokensWnd {
 public:
  InstallTokensWnd(Window* parent, cf_summary* summary, DialogMode mode);
  ~InstallTokensWnd() override;
  void _build() override;
  void list_sel(void* row) override;
  // The system table's text for `os` in either byte order, or "!!!".
  const char* os_text(uint16_t os) const;

 protected:
  void ButtonClick(ControlEvt event) override;
  void complete_record(void* record) override;
  bool same_entry(const void* row, const void* record) override;

 private:
  // The dialog's copy of the system table, "Any OS" (99) first; false when
  // it could not be made.
  bool copy_os_table();
  // OK: the rows as the summary's new array; false (box shown) when it
  // could not be made.
  bool store_rows();

  cf_summary* summary_;
  FixedText osLabel_;
  MoraCombo os_;
  InstTokensContents rows_;
  choice_item* osTable_ = nullptr;
  unsigned short osCount_ = 0;
  std::vector<std::string> osTexts_;
  std::unique_ptr<ChoiceListBox> osChoice_;
};
