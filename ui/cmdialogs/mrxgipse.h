// The base and options of the send and retrieve requests (request type 10,
// QE_TYPE_FETCH), which the request dialogs and plan generation share.
//
// The options record is the plan half's fetch_store_req (mora/uc/uc_plan.h);
// a request carries its first GI_FETCH_REQ_LEN bytes unchanged at 1952 of
// the 'SR' block (GI_SR_TYPE_AREA), so 'SR' offset = 1952 + record offset:
//   0  first word 1      2  replace: 2 keep an existing file, 3 replace it
//   4  transmit action   6  store action (0 as is, 1 compressed,
//                           2 decompressed)
//   8  compression of the transfer (dc_compress, 48)
//   60 the change file's catalog record (cat_entry, 2464), in it:
//      140 user_dak (the chosen data access key's mask), 151 compress_state
//      (1 already compressed), 2472 the record's own compression
//
// CommonSendRetrieve adds to BaseCMDlg the choice where the files come from
// (send) or go to (retrieve): the server (files_from 0) or the local target
// (1), offered only when set_fetch_options says so (else 2, the server);
// the "Alter destination DAK" box 5583 and its combo 5522 ("NONE" and the
// 32 short names of the server's data access key table, greyed until the
// box is checked; empty and greyed when the table cannot be read); the
// compression button 4133 that the derived dialogs add; and the options.
//
// SendRetOptionsWnd ("Send Compression" 3049, "Retrieve Compression" 3050)
// edits the transmit and store actions and, through CompressionWnd, the
// record's compression. It works on a copy of its caller's record and
// writes all of it back on OK only, so that a dialog cancelled after its
// compression dialog leaves the caller's record as it was.
//
// Invariant (outside display mode): the options dialog's compression
// button is enabled exactly while "Compressed" is checked in either group.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mora/co/qentry.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_user.h"
#include "mora/uc/uc_plan.h"
#include "ui/common/moractl.h"
#include "ui/cmdialogs/mrxgicsh.h"

inline constexpr size_t GI_FETCH_REQ_LEN = QE_STORE_DATA_LEN;
inline constexpr size_t GI_FETCH_CATALOG = 60;
inline constexpr size_t GI_FETCH_USER_DAK = GI_FETCH_CATALOG + offsetof(cat_entry, dak_mask);
inline constexpr size_t GI_FETCH_COMPRESS_STATE = GI_FETCH_CATALOG + offsetof(cat_entry, caller91);
inline constexpr size_t GI_FETCH_CATALOG_COMPRESS = GI_FETCH_CATALOG + offsetof(cat_entry, compress);
static_assert(offsetof(fetch_store_req, replace) == 2 && offsetof(fetch_store_req, src_compress) == 4 &&
              offsetof(fetch_store_req, tgt_compress) == 6 && offsetof(fetch_store_req, compress) == 8 &&
              offsetof(fetch_store_req, src_compressed) == GI_FETCH_COMPRESS_STATE &&
              offsetof(fetch_store_req, compress2) == GI_FETCH_CATALOG_COMPRESS);
static_assert(GI_FETCH_USER_DAK == 140 && GI_FETCH_COMPRESS_STATE == 151 && GI_FETCH_CATALOG_COMPRESS == 2472 &&
              GI_FETCH_CATALOG + sizeof(cat_entry) + 8 == GI_FETCH_REQ_LEN && sizeof(fetch_store_req) > GI_FETCH_REQ_LEN);
static_assert(GI_SR_TYPE_AREA + offsetof(fetch_store_req, compress) == 1960 &&
              GI_SR_TYPE_AREA + GI_FETCH_CATALOG == 2012 && GI_SR_TYPE_AREA + GI_FETCH_USER_DAK == 2092);

// Clears the options and gives them their defaults: the first word 1, a
// file that exists at the destination kept (2), no compression chosen.
// `files_from` says whether the user may choose where the files come from:
// 2 (the server, no choice) when the GUI's own target is the server it is
// connected to or a UI-only one, else 1 (the local target, the choice
// offered).
void set_fetch_options(fetch_store_req* options, unsigned short* files_from);

// The catalog record inside the options.
inline uint8_t* fetch_catalog(fetch_store_req* options) {
  return reinterpret_cast<uint8_t*>(options) + GI_FETCH_CATALOG;
}

class CommonSendRetrieve : public BaseCMDlg {
 public:
  static constexpr unsigned kCompression = 4133, kFilesFromLabel = 4408, kServer = 4125, kLocalTarget = 4124,
                            kAlterDak = 5583, kDakCombo = 5522, kRadioGroup = 20001;
  static constexpr unsigned short kFromServer = 0, kFromLocalTarget = 1, kNoChoice = 2;

  CommonSendRetrieve(Window* parent, unsigned dialogId, unsigned titleId, unsigned short helpEntries,
                     HELP_TABLE_ENTRY* helpTable, unsigned callerTitle, unsigned progressTitle, unsigned filesOptions,
                     unsigned targetsOptions, uint16_t filterKind, char c, uint16_t dbType);
  ~CommonSendRetrieve() override;

  unsigned short FilesFrom() const { return filesFrom_; }
  const fetch_store_req& Options() const { return options_; }
  MoraCombo* DakCombo() const { return dakCombo_.get(); }
  // The chosen data access key's mask: 0 with the box unchecked or absent,
  // "NONE" or no selection (an empty combo).
  uint32_t chosen_dak();
  // The catalog record of the block's change file (cf_glob) read into the
  // block's options, and its compression; the box of the failure
  // otherwise, and the block goes without them.
  void read_catalog_into(uint8_t* block);
  // In single-target mode a second row chosen takes the place of the first.
  void common_list_box_sel() override;

 protected:
  void ButtonClick(ControlEvt event) override;
  // The derived layouts place the files-from label (its text given), the
  // radio group and, where they exist, the key box and combo.
  void place_files_from(corbel::MultiCellCanvas* g, const char* text, int column, int row, int groupColumn,
                        bool serverFirst);
  void place_dak(corbel::MultiCellCanvas* g, int row);
  // Onto the sized canvas, then the choices as the options say: the radio
  // buttons checked or hidden, the key combo filled and greyed.
  void migrate_choices(corbel::Canvas* canvas, Point at);
  // The compression button, added to the button row at position 1.
  void add_compression_button();

  unsigned short filesFrom_ = kNoChoice;
  PushButton* compression_ = nullptr;
  fetch_store_req options_{};
  FixedText filesFromLabel_;
  RadioButton server_, localTarget_;
  std::unique_ptr<CheckBox> alterDak_;
  std::unique_ptr<MoraCombo> dakCombo_;
  ak_table dakTable_{};
  unsigned titleId_;
  // A retrieve fetches from one target.
  bool singleTarget_ = false;

 private:
  void* chosen_ = nullptr;
};

class SendRetOptionsWnd : public MoraDlg {
 public:
  static constexpr unsigned kWithEntries = 1059, kWithoutEntries = 1061, kDisplayWithEntries = 1317,
                            kDisplayWithoutEntries = 1318;
  static constexpr unsigned kFilesAre = 4022, kTransmitLabel = 4023, kStoreLabel = 4024, kState = 4389;
  static constexpr unsigned kTransmitAsIs = 4297, kTransmitCompressed = 4387, kTransmitDecompressed = 4388;
  static constexpr unsigned kStoreAsIs = 4299, kStoreCompressed = 4385, kStoreDecompressed = 4386;
  static constexpr unsigned kCompression = 4088;

  SendRetOptionsWnd(Window* parent, unsigned titleId, fetch_store_req* options, const GI_CATALOG_ENTRY* entries,
                    MultiSelListBox* fileList, int showCompression, DialogMode mode);
  ~SendRetOptionsWnd() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void _build() override;
  // The clicked button of its group checked, the other two cleared, and
  // the compression button after the rule.
  void check(RadioButton* const group[3], unsigned id);
  void update_compression_button();
  void write();

  FixedText filesAre_, transmitLabel_, storeLabel_;
  fetch_store_req* options_;
  fetch_store_req working_;
  std::unique_ptr<FixedText> state_;
  int showCompression_;
  RadioButton transmitCompressed_, transmitDecompressed_, transmitAsIs_;
  RadioButton storeCompressed_, storeDecompressed_, storeAsIs_;
  std::unique_ptr<PushButton> compression_;
  DialogMode mode_;
};

// The compression state of the selected rows of `list` over `entries`:
// 3387 none selected, 3272 all compressed, 3273 all of one other state,
// 3274 mixed.
unsigned compression_state_text(const GI_CATALOG_ENTRY* entries, MultiSelListBox& list);
