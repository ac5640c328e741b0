// The send and retrieve request dialogs (request type 10, QE_TYPE_FETCH):
// SelectedSendWnd (215, "Send Files") sends the catalog window's selected
// change files to the chosen targets; SelectedRetrieveWnd (216, "Retrieve
// Files") fetches them from one chosen target; CatalogRetrieveWnd (1043,
// "Retrieve File") fetches one change file, whose global name the user
// types, from one chosen target. Their bases (CommonSendRetrieve,
// mrxgipse.h) give the files-from choice, the data access key and the
// options; one 'SR' block per change file, turned into a send or retrieve
// by add_sched_info:
//
//   field              send                          retrieve
//   446  request_type  10                            10
//   448  sched_flags   + 1                           + 2
//   516  (64)          cleared                       cleared
//   1466 dist_glob     cf_glob's name, kind 1 at 1542
//   1554 cf_glob       cleared, kind 4 at 1630
//   1822 source_node   the local target (files_from 1) the first chosen target
//                      or the server
//   1952 options       fetch_store_req's first 2532 bytes; replace decided
//                      at submission (3 with the replace box, 2 otherwise)
//   1960, 2012         the catalog record's compression and the record, when
//                      it could be read (a retrieve reads it only for the
//                      local target)
//   2092 user_dak      the chosen key's mask, with "Alter destination DAK"
//   5256 first target  unchanged                     the local target
//                                                    (files_from 1) or the
//                                                    server
//
// A retrieve takes one target (CommonSendRetrieve's single-target mode).
#pragma once
#include <memory>
#include <vector>

#include "ui/cmdialogs/mrxgipse.h"

// What the three dialogs share beyond their base: the layout of the
// controls every one has and the button row.
class SendRetrieveDlg : public CommonSendRetrieve {
 public:
  // A label of a layout: its id, text, cell and column span.
  struct Label {
    unsigned id;
    const char* text;
    int column, row, columns;
  };
  using CommonSendRetrieve::CommonSendRetrieve;

 protected:
  void ButtonClick(ControlEvt event) override;
  void make_labels(const Label* table, size_t n);
  // The send and retrieve dialogs' layout; `extra` (the replace box) at
  // the bottom row when given.
  void build_selected(const char* filesFromText, unsigned actionText, CheckBox* extra);
  // The compression button and Frequency... in the button row, the
  // canvas sized, everything migrated.
  void finish_build(unsigned actionText, const std::vector<Control*>& own);
  // The retrieve's part of a block, shared by both retrieve dialogs: its
  // first target becomes the source and the local target or the server
  // the destination.
  void retrieve_add_sched_info(uint8_t* block);
  // The compression options over the dialog's options: a send's with its
  // selected files' compression state.
  void open_options();

  const Label* labelTable_ = nullptr;
  std::vector<std::unique_ptr<FixedText>> labels_;
};

class SelectedSendWnd : public SendRetrieveDlg {
 public:
  static constexpr unsigned kDialogId = 215, kReplace = 5148;
  explicit SelectedSendWnd(Window* parent);
  ~SelectedSendWnd() override;
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* file) override;
  CheckBox* ReplaceBox() const { return replace_.get(); }

 private:
  void _build() override;
  std::unique_ptr<CheckBox> replace_;
};

class SelectedRetrieveWnd : public SendRetrieveDlg {
 public:
  static constexpr unsigned kDialogId = 216;
  explicit SelectedRetrieveWnd(Window* parent);
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* file) override;

 private:
  void _build() override;
};

class CatalogRetrieveWnd : public SendRetrieveDlg {
 public:
  static constexpr unsigned kDialogId = 1043;
  explicit CatalogRetrieveWnd(Window* parent);
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* file) override;

 private:
  void _build() override;
};

// The dialog of catalog command 6216 (send), 6217 (retrieve) or 6167
// (Catalog > Retrieve..., only the target list filled) over the catalog
// window's selected change files and its target filter; `catalog` is not
// read for 6167.
void show_send_retrieve_dialog(Window* owner, CatalogChoice* catalog, unsigned command);
