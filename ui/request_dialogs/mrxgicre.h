// The remove request dialog (1029 with a target list, 1053 without) and
// what the remove, uninstall, accept, verify and execute dialogs share.
//
// CMOptionsDlg is the request dialog of a table (CMKind): its labels, its
// option check boxes, where each control sits in each of its two layouts
// (CMLayout; the layout with targets is the one built under the dialog id
// with targets) and its file action button's text. The check boxes:
//   4044 "... requiring activation" (remove and uninstall), read by the
//        dialog itself;
//   4445 "Ignore current &status of Change File": the base's ignore_status
//        (offset 28), 1 checked, else 0;
//   6104 "Perform &disconnected at Mobile Client" and 6105 "&Hold at server
//        until execution time": the base's disconnected_mode (offset 4990),
//        bit 0 and bit 1.
// Invariant: 6105 is enabled only while 6104 is checked, and clearing 6104
// clears 6105, so disconnected_mode is 0, 1 or 3, never 2. On a
// disconnected mobile client (connection state 7) both are greyed and the
// word stays 0. The words are stored at each press of the file action
// button, before the bases submit.
//
// CMRemoveWnd (request type 2, Q_REMOVE_REQ) and CMUninstallWnd
// (mrxgicui.h, request type 13, Q_UNINSTALL_REQ) put their option area at
// 1952 of each block (two_words_req, mora/uc/uc_plan.h):
//   remove     1952 post_test 32   1954 alter_active 32 or 48
//              1956 the change file's classification   1960 four zeros
//   uninstall  1952 alter_active 32 or 48   1954 force 16   1956 four zeros
// alter_active 48 ("0") asks for the operation in the service area, one
// that needs an activation; 32 (" ") in the active area.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "mora/uc/uc_plan.h"
#include "ui/cmdialogs/mrxgicsh.h"
#include "ui/request_dialogs/mrxgicin.h"

// A cell of a dialog's multi-cell canvas; column 0: not placed.
struct CMCell {
  int column = 0, row = 0, columns = 1, rows = 1;
};

// A label's, box's or button's text: the resources' string where they
// hold one for that control (its id), else the text itself.
struct CMText {
  constexpr CMText(unsigned string_id) : id(string_id) {}
  constexpr CMText(const char* literal) : text(literal) {}
  unsigned id = 0;
  const char* text = nullptr;
};

// `control`'s text from `text`, as every dialog of the table takes it.
void cm_set_text(TextControl& control, const CMText& text);

struct CMLabel {
  unsigned id;
  CMText text;
  CMCell cell;
};

struct CMBox {
  unsigned id;
  CMText text;
};

// The boxes of the bases' words, alike in every dialog that has them; the
// two disconnected-mode boxes' strings carry the boxes' own ids.
inline constexpr CMBox kIgnoreStatusBox{4445, "Ignore current &status of Change File"},
    kDisconnectedBox{6104, 6104u}, kHoldBox{6105, 6105u};

// How a layout's canvas sizes: a margin column and row one default cell
// wide and high, and the column and row, one default cell at least, that
// take what the dialog gains when it grows (0: none).
struct CMSizing {
  int margin_column, margin_row, growing_column, growing_row;
};

// Where one layout puts each control. `labels` and `boxes` run in the
// order of the kind's labels and boxes.
struct CMLayout {
  std::span<const CMLabel> labels;
  std::span<const CMCell> boxes;
  CMCell files, targets, select, exec, scheduling, not_before, not_after, procedure, find, term_target;
  CMSizing sizing;
};

// What makes one request dialog, besides its option area.
struct CMKind {
  unsigned with_targets, without_targets, title, progress, caller_title, components;
  std::span<const HELP_TABLE_ENTRY> help;
  std::span<const CMBox> boxes;
  const CMLayout* layout_with;
  const CMLayout* layout_without;
  CMText action_text;
};

// The bases' file and target options for a dialog opened from `from`.
unsigned cm_files_options(CMDlgOptions from);
unsigned cm_target_options(CMDlgOptions from);
// The kinds of targets the bases' filter offers: a remote-administration
// server's user reaches other servers' targets too.
uint16_t cm_filter_kinds();

class CMOptionsDlg : public BaseCMDlg {
 public:
  static constexpr unsigned kActivation = 4044, kIgnoreStatus = 4445, kDisconnected = 6104, kHold = 6105;
  ~CMOptionsDlg() override;
  void _build() override;
  // The box `id`, or null when the dialog has none.
  CheckBox* Box(unsigned id) const;

 protected:
  CMOptionsDlg(Window* parent, const CMKind& kind, CMDlgOptions from);
  // The boxes from the words, once the dialog is built.
  void preset_boxes();
  void ButtonClick(ControlEvt event) override;
  // Called by _build before the dialog is sized: the dialog's own buttons
  // of the button row, after the file action button.
  virtual void add_buttons();

 private:
  const CMKind& kind_;
  const CMLayout* layout_;
  std::vector<std::unique_ptr<FixedText>> labels_;
  std::map<unsigned, std::unique_ptr<CheckBox>> boxes_;
};

// The remove and uninstall dialogs: their option area starts with a
// two_words_req, one word of which is alter_active, set from box 4044 at
// each press of the file action button.
class CMTwoWordsDlg : public CMOptionsDlg {
 protected:
  CMTwoWordsDlg(Window* parent, const CMKind& kind, CMDlgOptions from, two_words_req preset,
                uint16_t two_words_req::*alter_active);
  void ButtonClick(ControlEvt event) override;
  // The request type, and the words at the start of the `len`-byte area,
  // the rest of it zeroed.
  void put_words(uint8_t* block, uint16_t type, size_t len) const;

 private:
  two_words_req words_;
  uint16_t two_words_req::*alterActive_;
};

class CMRemoveWnd : public CMTwoWordsDlg {
 public:
  CMRemoveWnd(Window* parent, CMDlgOptions options);
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry) override;
};

// The remove, uninstall, accept, execute or verify dialog of catalog
// command 6210, 6212, 6211, 6213 or 6862 over the catalog window's
// selected change files and its target filter; false for another command.
bool show_cm_request_dialog(Window* owner, CatalogChoice* catalog, unsigned command);
// The remove, accept or uninstall dialog of a status history's button
// 5115, 5116 or 5117: pair mode over a group's history, else the history's
// files and targets; false for another button.
bool show_history_request_dialog(Window* owner, HistoryChoice* history, StatusType type, dc_glob* glob,
                                 const char* name, unsigned button);
