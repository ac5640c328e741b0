// The change-management status history: what happened to each change file
// on each target, as the server keeps it (CM status records, entry type
// 10). ChangefileStatusWnd lists the records of one change file on every
// target (StatusType 0), of every change file on one target (1) or on the
// targets of one group (2); CFStatusConfirmDel deletes chosen records and
// CFStatusDetails shows one record in full. The window's three selection
// accessors give the request dialogs their change files, targets and
// (target, change file) pairs.
//
// A row of the list (cm_status_info, 209 bytes):
//
//   offset  width  field
//        0     64  target name, NUL-terminated
//       64     76  the change file's dc_glob
//      140      1  status: bits 0-3 the CM state, 0x20 error, 0x40 back
//                  level, 0x80 authorized
//      141      1  subtree token (co_find_subtree), filled by the window
//      142      2  reserved
//      144     65  the dotted global name, filled by the window
//
// The first 144 bytes are the server's short record; the window owns the
// rows array and replaces it on every refresh.
//
// Everything runs on the GUI process's one thread; every server request
// waits for its answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ui/requests/gi_rbcat.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/common/moradel.h"
#include "ui/common/moradlg.h"
#include "ui/cmdialogs/mrxgicsh.h"
#include "ui/common/moralist.h"
#include "ui/listwindows/morastw.h"
#include "ui/common/mrxcvmcl.h"

class CatalogWnd;

struct cm_status_info {
  cm_status_int status;
  char dotted[65];
};
static_assert(sizeof(cm_status_int) == 144 && sizeof(cm_status_info) == 209 &&
              offsetof(cm_status_info, dotted) == 144);

// Whether a catalog entry is a change file: a change-file class bit and a
// REF, UPD or FIX token.
bool gi_is_change_file(const short_cat_entry& entry);

class ChangefileStatusWnd : public MoraDlg, public TitledContentsList, public HistoryChoice {
 public:
  // `glob` for StatusType 0, `name` for 1 and 2; `dataFile` nonzero keeps
  // the request buttons disabled.
  ChangefileStatusWnd(Window* parent, const dc_glob* glob, const char* name, StatusType type, unsigned int titleId,
                      int dataFile);
  ~ChangefileStatusWnd() override;

  void _build() override;
  // 0 while constructing, 1 for a refresh.
  unsigned short update_history_list(unsigned short refresh);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;
  void grey_check();

  // The selection accessors: 0, or 28673 when memory ran out (count 0).
  // The arrays are task memory for the caller to free with co_free_int;
  // rows whose record cannot be read are left out after a box.
  unsigned short get_sel_files(Window* parent, GI_CATALOG_ENTRY** files, short* count) override;
  unsigned short get_sel_targets(Window* parent, TargetSequence* targets, short* count) override;
  unsigned short get_sel_pairs(Window* parent, unsigned int component, GI_TARGET_FILE_PAIR** pairs,
                               short* count) override;

  StatusType Type() const { return type_; }
  PushButton* DeleteButton() const { return deleteButton_; }

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  // The message title: "Targets" for a target or group history, else "Catalog".
  unsigned int listTitle() const;
  void setRequestButtons(bool enable);
  bool sameRow(const cm_status_info& a, const cm_status_info& b) const;
  void fillRows();
  void releaseRows();

  rb_filter filter_{};
  cm_status_info* rows_ = nullptr;
  unsigned short rowCount_ = 0;
  StatusType type_;
  Window* parent_;
  int dataFile_;
  std::unique_ptr<MultiColumnListBox> list_;
  PushButton* deleteButton_ = nullptr;
  std::unique_ptr<PushButton> requestButtons_[4];
  PushButton* refreshButton_ = nullptr;
  PushButton* detailsButton_ = nullptr;
  ModeSingleLineEdit nameField_;
  FixedText nameLabel_;
  FixedText titleText_;
};

// The text of one status column (1 main status, 2 install status, 3
// removability, 4 active status) of a row's status byte.
void cm_status_column_text(uint8_t status, int column, TextOut& out);

// The delete confirmation: the name list of the administration lists over
// the selected history rows.
class CFStatusConfirmDel : public NameListDlg {
 public:
  // `byFile`: list the change files (a target or group history), else the targets.
  CFStatusConfirmDel(Window* parent, ContentsList* history, PushButton* deleteHistory, int byFile);
  ~CFStatusConfirmDel() override;
  MultiSelListBox& Lines() { return list_; }

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  cm_status_info** rows_ = nullptr;
  short count_ = 0;
  ContentsList* history_;
  PushButton* deleteHistory_;
  int byFile_;
};

class CFStatusDetails : public MoraDlg {
 public:
  CFStatusDetails(ChangefileStatusWnd* history, cm_status_info* row);
  ~CFStatusDetails() override;
  void _build() override;
  // Field i of the six, top to bottom.
  ModeSingleLineEdit& Field(int i) { return *fields_[i]; }

 private:
  void fill(ChangefileStatusWnd* history, cm_status_info* row, const uint8_t* record);
  std::unique_ptr<FixedText> labels_[6];
  std::unique_ptr<ModeSingleLineEdit> fields_[6];
};

// The catalog window's History command: the history of the first selected
// entry, its request buttons disabled for a data file or a plan.
void catalog_history(CatalogWnd& window, unsigned int id);
// Its configuration History: the history of the GUI's own target.
void catalog_own_history(CatalogWnd& window, unsigned int id);
// A network-management call for the history of a target or group (command
// 6233): the history of `name` when it is a local target, or a remote
// one other than a server for a remote administrator; otherwise a box
// that says it cannot be shown. The caller ends the process after it.
void nm_target_history(const char* name);
