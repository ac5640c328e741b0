// The change-file profile dialog's common part (CFCommonWnd): the fields
// every change file has (type, component, description, local file name,
// cost, install duration, data access key, creation date, layout), the
// sub-dialogs that edit the rest, the profile written on demand, and OK,
// which turns the change file into what the check boxes ask for:
//
//   Build  Catalog  Send   OK does
//   yes    no       no     the change file on the local disk
//   no     yes      yes    an unedited import copied to the server and
//                          catalogued (uc_put_cf); without an import name
//                          nothing
//   any    yes      no     the catalog entry alone (rbapi_write_cat), after
//                          the local build when Build is on
//   yes    yes      yes    built, sent and catalogued at the server
//                          (uc_write_cf)
//   Mode_Update            the catalog entry's data access key
//                          (rbapi_update_cat)
//
// It is never shown by itself: the concrete dialogs (mrxgipcr.h) place its
// controls and build the global name from their name fields.
//
// Invariants:
//   1. The change file is the caller's; the dialog edits it in place and
//      keeps nothing of it.
//   2. The import name stands only while the dialog's data equal the
//      imported file: the first edit of any field but File name, or an OK
//      of a sub-dialog, drops it for good.
//   3. Every list entry of the Data Access Key box has its mask in
//      keys_ at the same index ("NONE" 0).
//   4. A replacement of a file the server holds is asked of the user only
//      with the overwrite right (0x40); the server checks the same.
// Everything runs on the catalog window's one GUI thread, modally.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mora/co/task.h"
#include "mora/db/db_user.h"
#include "mora/uc/uc_record.h"
#include "ui/changefile_prep/mrxgipcf.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/morastw.h"

class CFCommonWnd : public MoraDlg {
 public:
  // The controls' ids.
  static constexpr unsigned kType = 5147, kComponent = 4232, kDescription = 4075, kFileName = 4083, kCost = 5454,
                            kDuration = 5455, kKey = 5522, kCreated = 5456, kLayout = 6055, kFiles = 4071,
                            kParameters = 4134, kOptions = 4133, kProfile = 4234, kCompression = 4088,
                            kProducts = 5458, kBuild = 4069, kCatalog = 4077, kSend = 4079;

  ~CFCommonWnd() override;

  // 0 when the dialog's data are in the change file, else the code of the
  // refusal (told); the concrete dialogs build the global name too.
  virtual uint16_t get_cf_data();
  // True when the change file holds what only a build writes into a file.
  virtual bool is_cf_data(const cf_summary* cf);
  // The sub-dialogs of Files... and Options...: true when closed with OK.
  virtual bool get_files();
  virtual bool get_options();

  uint16_t get_common_data();
  void grey_send_check();
  static bool are_scripts(const cf_summary* cf);
  // The library's question when the server holds the change file already:
  // 1 replaces it. `window` is the dialog.
  static int exists_cb(CO_CTX ctx, void* window);

 protected:
  // One name row of a concrete dialog: its label (none: the base's
  // "Version" label) and field.
  struct NameRow {
    FixedText* label;
    unsigned label_text;
    MoraEntryField* field;
  };

  CFCommonWnd(Window* parent, cf_summary* cf, unsigned dialog_id, unsigned type_caption, DialogMode mode,
              unsigned name_kind, char* import_name);

  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

  // The whole layout around the concrete dialog's name rows, which stand
  // below Component name; the send box gets `send_label`.
  void place_all(std::span<const NameRow> rows, unsigned send_label);
  // The component name (at most 64 characters).
  std::string component_text();
  // Construction step 8 of the concrete dialogs: the boxes' first states.
  void start_boxes(bool name_complete);
  // Build, Catalog and Profile... follow the name's completeness.
  void follow_name(bool complete);
  void drop_import_name() { importName_ = nullptr; }
  // The button that opens what the change file holds (Files...).
  PushButton& files_button() { return files_; }
  bool has_import_name() const { return importName_ != nullptr; }
  void keep_import_name(bool keep) {
    if (!keep) importName_ = nullptr;
  }

  cf_summary* cf_;
  DialogMode mode_;
  unsigned nameKind_;
  SuggestCombo component_;
  std::unique_ptr<CheckBox> build_, catalog_, send_;
  PushButton profile_;

 private:
  bool connected() const;
  // Construction steps 4 to 11, once the controls are placed.
  void after_layout();
  void fill_fields();
  void fill_component();
  void reread_server_file();
  void products();
  void write_profile();
  // OK's steps; each false keeps the dialog open.
  bool ok();
  bool build_counts();
  bool confirm_build();
  bool build_local();
  bool copy_import();
  bool write_catalog(bool update);
  bool build_at_server();
  // Asks for a file to write over the file dialog titled `title`: false
  // when the user stops (told).
  bool choose_local(unsigned title, char* name, bool focus_on_decline);
  void focus_for(uint16_t rc);

  unsigned dialogId_;
  char* importName_;
  char openingName_[256] = {};
  DataKeyChoice keys_;
  unsigned typeCaption_;
  bool autoCost_ = false;

  std::vector<std::unique_ptr<FixedText>> labels_;
  ModeSingleLineEdit type_, description_, fileName_;
  MoraEntryField cost_, duration_, created_;
  MoraCombo key_;
  FixedText versionLabel_;
  std::unique_ptr<FixedText> layoutLabel_;
  std::unique_ptr<MoraEntryField> layout_;
  PushButton files_, parameters_, options_, compression_, products_;
};
