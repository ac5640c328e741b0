// A data file's catalog entry (PrepDatafileWnd, "Catalog Data File", frame
// 202, display 201): a file the server distributes unchanged, catalogued by
// its dotted global name and object type, with its description, local file
// names, binary or character data (with the code page), compression and
// data access key. The catalog window opens it in four modes: a new entry
// (0), a new one from a copy of the selected one (2), the selected one for
// display (3), or its key alone to update (4). The file itself is not sent.
//
// Invariants:
// 1. The dialog owns its entry; nothing reaches the server before the one
//    write of Catalog, after every check, and a failed write leaves the
//    dialog open with the entry as it was typed.
// 2. An empty file name becomes "$(REPOSITORY)\" and the dotted name: kept
//    as data (the server's platform turns the separator at its file
//    system's edge).
// 3. The key written is the list's choice; with no list (no key table, or a
//    disconnected client) it stays the entry's, 0 for a new one; a key the
//    user does not hold is shown by its name and kept unless the user picks
//    another. The server decides whether the session may give it.
#pragma once
#include <cstdint>
#include <memory>

#include "mora/db/db_catalog.h"
#include "ui/changefile_prep/mrxgipcf.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/morafile.h"
#include "ui/common/moralist.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/moralst.h"

class PrepDatafileWnd : public MoraDlg {
 public:
  static constexpr unsigned kTitleNew = 3025, kTitleDisplay = 3026;
  // `name` null for a new entry; mode 0, 2, 3 or 4.
  PrepDatafileWnd(ChangeFileCaller* caller, const dc_glob* name, unsigned title, DialogMode mode);
  ~PrepDatafileWnd() override;
  void _build() override;
  void _builddisp();

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  bool editing() const { return mode_ == 0 || mode_ == 2; }
  // Construction steps 5 to 12 over a read or a new entry.
  void fill();
  void show_contents(bool character);
  void place(corbel::MultiCellCanvas* g, bool narrow);
  // The Catalog steps: true once the entry is written.
  bool catalogue();
  bool refuse(unsigned message, Control* focus);

  ChangeFileCaller* caller_;
  DialogMode mode_;
  cat_entry entry_{};
  ServerFilename checker_;
  DataKeyChoice keys_;
  FixedText nameLabel_, descriptionLabel_, fileLabel_, typeLabel_, keyLabel_, contentsLabel_, codePageLabel_;
  MoraEntryField name_, description_, fileName_;
  PushButton find_, more_;
  MoraCombo type_, key_;
  RadioButton binary_, character_;
  MoraCombo codePage_;
  PushButton* compression_ = nullptr;
  std::unique_ptr<ChoiceListBox> types_;
};
