// Single files on targets, outside change management: the file-transfer
// request dialogs and their options.
//
//   SendFileTransferWnd  (1385, "Send File")        type 10, flag 64 (SENDF)
//   RetrFileTransferWnd  (1386, "Retrieve File")    type 10, flag 128 (RTRVF)
//   CMDeleteFileTranWnd  (1388, "Delete Files")     type 8, flag 256 (DELF)
//   CMExecuteFileTranWnd (1389 or 1331, "Execute Program") type 5, flag 512
//                                                   (EXECF)
//   FileTranOptionsWnd   (1387, "File Options")     binary or character data
//                                                   and its code page
//
// Each dialog takes one typed local file name (field 4074, no blanks or
// tabs, at most 255 characters) and the chosen targets; the bases
// (BaseCMDlg, CommonSendRetrieve) build one 'SR' block, fill the schedule
// and the local file name (1206/1210, qualified for send and execute: a
// name that cannot be qualified gives "File Transfer" / "File Not Found"
// and no request) and call add_sched_info, which writes:
//
//   field           send            retrieve         delete      execute
//   446 type        10              10               8           5
//   448 flags       | 64            | 128            | 256       | 512
//   516 (64)        zeroed          zeroed           kept        kept
//   685             kept            kept             1           kept
//   1466 slot A     slot B, kind 1  slot B, kind 1   kept        kept
//   1554 slot B     kept, kind 4    zeroed, kind 4   zeroed, 4   kept
//   1632 slot C     kept            kept             the entry's kept
//                                                    dc_glob, 1
//   1822 source     the local target the first       kept        kept
//                   or the server   target
//   1952 options    fetch_store_req fetch_store_req  {1, 0}      parameters
//   2206, 2212      kept            kept             kept        1, entry's
//   5256 target 1   the chosen      the local target kept        kept
//                                   or the server
//
// The flags are ORed into the word: the base has put 4 there already when
// a schedule time was chosen, and a request that lost it would run at
// once.
//
// fetch_store_req (mora/uc/uc_plan.h) is the options record: its first
// GI_FETCH_REQ_LEN bytes travel at 1952. Name slot 0 (424) is the
// destination name, decided at submission; slots 1 to 7 come from the
// file-name list (&More..., mrxgifns.h). FileTranOptionsWnd writes only
// the CCSID (412) of its caller's record, and only on OK.
//
// The target-list refresh 4230 of the send dialog is raised by Select...
// (5599) once the target selection has changed the list: Co&mpression...
// is then enabled only while remote targets may be listed (kind word
// 0x480).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "mora/uc/uc_plan.h"
#include "ui/common/moractl.h"
#include "ui/common/morafile.h"
#include "ui/cmdialogs/mrxgicsh.h"
#include "ui/cmdialogs/mrxgipse.h"

// The code-page combo: a code page is typed in digits, which the combo's
// keyboard filter of names would drop.
class CodePageCombo : public MoraCombo {
 public:
  using MoraCombo::MoraCombo;

 protected:
  bool characterKey(corbel::Event&) override { return false; }
};

class FileTranOptionsWnd : public MoraDlg {
 public:
  static constexpr unsigned kDialogId = 1387, kBinary = 4225, kCharacter = 4226, kCodePage = 4227,
                            kCodePageLabel = 4228;
  FileTranOptionsWnd(Window* parent, fetch_store_req* options);
  ~FileTranOptionsWnd() override;
  uint16_t WorkingCcsid() const { return working_.code_page; }

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void _build() override;
  // Binary (CCSID 0) or character data checked, the combo with it, and
  // the code page of the working CCSID shown.
  void choose(bool character);
  void show_code_page();

  RadioButton binary_, character_;
  CodePageCombo codePage_;
  FixedText label_;
  fetch_store_req working_;
  fetch_store_req* options_;
};

// What the four file dialogs place alike: a label of the layout (its id,
// its text's string id, its cell) and the rows of their shared controls.
struct FileDialogLabel {
  unsigned id, text;
  int column, row, columns;
};
struct FileDialogRows {
  int targets, schedule, execution, procedure;
};

// The send and retrieve windows share their layout and the parts it
// places: the labels, Find file, the destination field and the Options
// button. The send window adds its own controls through the two hooks,
// placed after the files-from choice and migrated after Find file.
class FileTransferWnd : public CommonSendRetrieve {
 public:
  static constexpr unsigned kDestination = 5397, kFindFile = 5398, kOptions = 5300;
  FileTransferWnd(Window* parent, unsigned dialogId, unsigned titleId, unsigned short helpEntries,
                  HELP_TABLE_ENTRY* helpTable, unsigned progressTitle, unsigned targetsOptions, uint16_t dbType);
  ~FileTransferWnd() override;

 protected:
  // The layout: `files_from_text` the files-from label's string, `last_row`
  // the row given a cell's height, `action_text` the action button's string.
  void build_transfer(unsigned files_from_text, int last_row, unsigned action_text);
  virtual void place_own(corbel::MultiCellCanvas*) {}
  virtual void migrate_own(corbel::Canvas*, Point) {}

  std::vector<std::unique_ptr<FixedText>> labels_;
  std::unique_ptr<PushButton> findFile_;
  PushButton* options_button_ = nullptr;
  MoraEntryField destination_;
};

class SendFileTransferWnd : public FileTransferWnd {
 public:
  static constexpr unsigned kDialogId = 1385, kMore = 5399, kReplace = 5148, kRefreshTargets = 4230;
  explicit SendFileTransferWnd(Window* parent);
  ~SendFileTransferWnd() override;
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry) override;
  CheckBox* ReplaceBox() const { return replace_.get(); }
  fetch_store_req& OptionsRecord() { return options_; }

 protected:
  void ButtonClick(ControlEvt event) override;
  void place_own(corbel::MultiCellCanvas* g) override;
  void migrate_own(corbel::Canvas* canvas, Point at) override;

 private:
  void _build() override;

  LocalFilename localFile_;
  std::unique_ptr<CheckBox> replace_;
  std::unique_ptr<PushButton> more_;
  uint16_t filterKind_;
};

class RetrFileTransferWnd : public FileTransferWnd {
 public:
  static constexpr unsigned kDialogId = 1386;
  explicit RetrFileTransferWnd(Window* parent);
  ~RetrFileTransferWnd() override;
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry) override;
  fetch_store_req& OptionsRecord() { return options_; }

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void _build() override;
};

// A retrieve's own fields: request type 10 with flag 128, the options at
// 1952, the block's first target moved to the source node and the local
// target (files_from 1) or the server put in its place as the one
// destination, slot B's name moved to slot A (kind 1), slot B emptied.
void retrieve_add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry, unsigned short files_from,
                             fetch_store_req* options);

class CMDeleteFileTranWnd : public BaseCMDlg {
 public:
  static constexpr unsigned kDialogId = 1388, kFindFile = 5398;
  explicit CMDeleteFileTranWnd(Window* parent);
  ~CMDeleteFileTranWnd() override;
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry) override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void _build() override;

  LocalFilename localFile_;
  std::vector<std::unique_ptr<FixedText>> labels_;
  std::unique_ptr<PushButton> findFile_;
  // The first two words of fetch_store_req: marker 1, replace option 0.
  uint16_t optionsHead_[2] = {1, 0};
};

class CMExecuteFileTranWnd : public BaseCMDlg {
 public:
  static constexpr unsigned kDialogId = 1389, kAlternateId = 1331, kFindFile = 5398, kParameters = 4133;
  explicit CMExecuteFileTranWnd(Window* parent);
  ~CMExecuteFileTranWnd() override;
  // The parameter record; once, after construction and before Show. A
  // record that cannot be had is the dialog's construction failure.
  void Init();
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry) override;
  PushButton* ParametersButton() const { return parameters_; }
  const exe_parms* Parameters() const { return parms_; }

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;
  // The zeroed record of Init, or null when there is no memory for it.
  virtual exe_parms* allocate_parms();

 private:
  void _build() override;
  void edit_parameters();

  LocalFilename localFile_;
  std::vector<std::unique_ptr<FixedText>> labels_;
  PushButton* parameters_ = nullptr;
  std::unique_ptr<PushButton> findFile_;
  exe_parms* parms_ = nullptr;
  short parmCount_ = 0;
};

// The dialog of catalog command 6895 (send a file), 6896 (retrieve), 6897
// (delete) or 6898 (execute), its target list filled, shown and deleted;
// `owner` may be null (a network-management call).
void show_file_request_dialog(Window* owner, unsigned command);
