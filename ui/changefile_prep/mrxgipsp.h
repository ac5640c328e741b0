// The disk-space checks of a general change file: the dialog that edits
// them (DiskSpaceWnd, "Disk Space Requirements", 1070 editable, 1071
// display-only), the list of checks it works on (DiskSpaceList, an
// ArrayList of AG_DR_CHECK records), and the size walk over the objects
// that tells how much of them lands under a directory.
//
// The dialog works on the list's own copy of the summary's checks: only
// OK in an editable mode hands that copy to the summary (dsr_array,
// numdiskchecks and dsr_count); Cancel, Enter with a field empty that is
// not OK, and display mode leave the summary as it was. Calculate fills the
// size field only: the check is added with Add.
//
// The walk runs over the object headers after uc_ag_expand_moh has hung
// the generated files under each wildcard and directory object; what
// counts below the directory is the change-file library's walk
// (mora/uc/uc_moh_size.h), which measures each file whole and sums in 64
// bits, so neither one file of 4 GiB or more nor a larger tree is wrapped
// into a small number before the kilobyte cap.
#pragma once
#include <cstdint>

#include <memory>

#include "mora/cc/cc_agdrv.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_record.h"
#include "ui/common/moraarr.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/framework/mrxcvctl.h"

inline constexpr uint32_t GI_DSR_MAX_KB = 999999;

// Adds the bytes under `directory` of `count` headers (and the generated
// headers under them) into *total, through the process's work area;
// `counter` counts every header walked and steps the progress to
// counter x 100 / steps when steps is not 0. 0, or the code of the first
// source file that cannot be read.
uint16_t calc_moh_list_size(const char* directory, uint64_t* total, const ag_moh_info* objects, uint16_t count,
                            uint16_t skip, uc_progress_fn step, uint16_t* counter, uint16_t steps);
// Whole kilobytes, rounded up, of a byte count.
uint64_t gi_bytes_to_kb(uint64_t bytes);

// The checks in the list box: "<KB> KB for <directory>" by display width.
class DiskSpaceList : public mrxcv::ArrayList {
 public:
  DiskSpaceList(Window* owner, MultiSelListBox* list, unsigned item_size, unsigned short max_items);
  // 0 (a directory already listed, exactly: its box shown and its line
  // scrolled to the top) or 2 at the end.
  short query_list_action(void* item, int* position) override;
  int display_in_list(void* item, short action, int index) override;
};

class DiskSpaceWnd : public MoraDlg {
 public:
  static constexpr unsigned kTitle = 3512;
  DiskSpaceWnd(Window* parent, ag_summary* summary, ag_moh_info* objects, unsigned short object_count,
               DialogMode mode);
  ~DiskSpaceWnd() override;
  void _build() override;
  void _builddsp();
  // The space under `directory` into the size field, or 3332 shown.
  void calc_diskspace(char* directory);
  void get_directory(AG_DR_CHECK* record);

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;

 private:
  void add();
  bool filled(MoraEntryField& field);
  void set_text(MoraEntryField& field, const char* text);
  SingleLineEdit* size_field();
  // Add while both fields hold text; Calculate while the directory does
  // and there are objects.
  void grey_buttons();
  void error(unsigned message_id, Control* focus);

  DialogMode mode_;
  ag_summary* summary_;
  ag_moh_info* objects_;
  unsigned short count_;
  FixedText heading_;
  MultiSelListBox list_;
  // The editable dialog's own controls.
  struct Editing;
  std::unique_ptr<Editing> edit_;
  DiskSpaceList checks_;
};
