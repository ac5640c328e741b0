// The transfer options of a plan entry: PLESendRetOptionsWnd for a send or
// retrieve of a catalogued change file (1390, display 6052) and
// PLESendRetrFileDlg for a send or retrieve of a plain file (1314, display
// 1315). Each edits a private copy of the entry's fetch_store_req and
// copies it over the caller's only on an OK in an editable mode that passed
// every check; Cancel, a refused OK and display mode leave it as it was,
// nested compression choices included.
//
// Files from (send) or to (retrieve): "Server" or "Local target", stored as
// the entry's origin target (the record's transfer_target) on OK; no
// choice, and the origin left alone, when the GUI runs on the server or on
// a UI-only target, or when the origin names some other workstation.
//
// The options dialog: "Alter destination DAK" and the server's key table
// ("NONE" and its 32 short names): a chosen key's mask becomes the
// destination key; "NONE" clears it; with the box checked and no row chosen
// (no table, or the entry's key in no row) the entry's key is kept. The
// replace box only for a send and a user with the remote-administration
// and the replace rights; without the first the word is always 2.
//
// The file dialog: the file name qualified and checked as a file of this
// workstation unless it begins with "$"; binary (CCSID 0) or character
// contents in a code page of the base library's table (an unknown or empty
// one refused with 3481); SNA compression of characters primes with a blank.
//
// Everything runs on the GUI thread, modally over the plan-entry dialog.
#pragma once
#include <cstdint>
#include <memory>

#include "mora/uc/uc_akey.h"
#include "mora/uc/uc_plan.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/morafile.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/morastw.h"

// The files-from choice both dialogs share: 0 server, 1 local target,
// 2 none (hidden).
class PleFilesFrom {
 public:
  static constexpr unsigned kLabel = 4408, kServer = 4125, kLocalTarget = 4124;
  explicit PleFilesFrom(DialogWindow* dialog);
  // The state for the record's origin target.
  void load(const fetch_store_req& record);
  // After migration: the buttons checked, or hidden with their label.
  void show(DialogMode mode);
  // A click on one of the two; true when it was one.
  bool click(unsigned id);
  // The origin target the state names into the record (states 0 and 1).
  void store(fetch_store_req& record) const;
  FixedText& label() { return label_; }
  RadioButton& server() { return server_; }
  RadioButton& local_target() { return localTarget_; }
  uint16_t state() const { return state_; }

 private:
  FixedText label_;
  RadioButton server_, localTarget_;
  uint16_t state_ = 2;
};

class PLESendRetOptionsWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1390, kDisplayId = 6052;
  static constexpr unsigned kSendTitle = 7592, kRetrieveTitle = 7593, kSendViewTitle = 7681,
                            kRetrieveViewTitle = 7682;
  static constexpr unsigned kAlterDak = 5583, kDakCombo = 5522, kReplace = 5148, kCompression = 4088;

  // `dak_altered` is the plan-entry dialog's flag: set from the record here,
  // and again by OK.
  PLESendRetOptionsWnd(Window* parent, unsigned titleId, fetch_store_req* options, uint32_t* dak_altered,
                       DialogMode mode);
  ~PLESendRetOptionsWnd() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  bool send() const;
  void fill_keys();
  void write();

  unsigned titleId_;
  fetch_store_req* options_;
  fetch_store_req working_;
  uint32_t* dakAltered_;
  DialogMode mode_;
  ak_table dakTable_{};
  CheckBox alterDak_;
  MoraCombo dakCombo_;
  PleFilesFrom filesFrom_;
  std::unique_ptr<CheckBox> replace_;
};

class PLESendRetrFileDlg : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1314, kDisplayId = 1315;
  static constexpr unsigned kSendTitle = 7045, kRetrieveTitle = 7046, kSendViewTitle = 7685,
                            kRetrieveViewTitle = 7686;
  static constexpr unsigned kName = 4083, kFind = 4223, kCodePage = 4227, kCodePageLabel = 4228, kBinary = 4225,
                            kCharacter = 4226, kCompression = 4088;

  PLESendRetrFileDlg(Window* parent, unsigned titleId, fetch_store_req* options, DialogMode mode);
  ~PLESendRetrFileDlg() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  bool send() const;
  char* edited_name();
  void show_code_page();
  void contents(bool character);
  void find();
  // OK's checks and writes; false leaves the dialog open.
  bool write();

  unsigned titleId_;
  fetch_store_req* options_;
  fetch_store_req working_;
  DialogMode mode_;
  LocalFilename filename_;
  FixedText nameLabel_, contentsLabel_, codePageLabel_;
  ModeSingleLineEdit name_;
  ModePushButton find_;
  PleFilesFrom filesFrom_;
  // Digits are typed here, which a MoraCombo would refuse.
  ComboBox codePage_;
  RadioButton binary_, character_;
};
