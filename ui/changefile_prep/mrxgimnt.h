// The remote directories of a change file (MountWnd, "Remote Directories",
// 1350, display 1351): each entry a directory a server exports and the
// file system under which a target mounts it, with the options of both,
// over the library's 720-byte RDIR records.
//
// Invariants:
// 1. The dialog works on its own copy of the summary's first rdir_count
//    records; Add, Remove and Update change only the copy. OK (in every
//    mode) makes the new array first and only then lets the old one go:
//    the array, rdir_count and envelope.numremotedirs change together or
//    not at all (a failed allocation shows 3168 and keeps the dialog
//    open). No entries give a null array and counts 0.
// 2. No two entries have the same exported directory nor the same mounted
//    file system, each compared byte for byte over its whole field (case
//    counts); at most 16 entries.
// 3. Update, like Add, needs both key fields: the profile reader takes no
//    REMOTE DIRECTORY without them, so an emptied key could not be read
//    back.
// 4. Both layouts show the column titles above the list.
#pragma once
#include <cstdint>
#include <vector>

#include "mora/uc/uc_record.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/moralist.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/mrxcvctl.h"

inline constexpr uint16_t GI_MAX_RDIR = 16;

class MountWnd;

class MountContents : public TitledContentsList {
 public:
  explicit MountContents(MountWnd* owner);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;

 private:
  MountWnd* owner_;
};

class MountWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1350, kViewDialogId = 1351;
  MountWnd(Window* parent, cf_summary* cf, DialogMode mode);
  ~MountWnd() override;
  void _build() override;
  void _builddsp();
  void set_mount_buttons();
  void refresh_list();
  void init_list();

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  void place(bool editing);
  void fields_to(RDIR& record);
  void fill_fields(const RDIR* record);
  bool keys_filled();
  // The entry other than `self` whose key field at `offset` equals the
  // record's, or null.
  const RDIR* holder(const RDIR& record, size_t offset, const RDIR* self);
  void add();
  void remove();
  void update();
  bool ok();
  void refuse(unsigned text, MoraEntryField& focus);

  FixedText exportedLabel_, exportOptLabel_, fsLabel_, mountOptLabel_, serverLabel_;
  cf_summary* cf_;
  std::vector<RDIR> work_;
  DialogMode mode_;
  MultiColumnListBox list_;
  MountContents contents_;
  MoraEntryField server_, exported_, exportOpt_, fs_, mountOpt_;
  FixedText titles_;
  PushButton remove_, add_, update_;
};
