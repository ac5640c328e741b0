// The install request dialog (1023 with a target list, 1052 without):
// the change files chosen in the catalog window (or a status history), their
// targets, the schedule, a termination procedure, a recurrence and the
// install options; the action button ("Install...") sends one
// schedule-request block per change file (and per GI_SR_MAX_NAMES targets)
// with request type 1 (Q_INSTALL_REQ).
//
// The install part of each block, at 1952 (install_req, mora/uc/uc_plan.h):
//   0    six corequisites (dc_glob, 76 each), in install order
//   456  32, 32, 16   462 removability   464 auto_accept   466 32
//   468  alter_active 470 16   472 the change file's classification (32)
//   476  force        478 extend_jfs     480 four zero bytes
// and, behind the target list where its end marker stood, vector 19
// (V_INST_DRV: 19, 4, driver_mode, driver_condition) and a new end marker:
// the block is 8 bytes longer than the bases' block for the same targets.
//
// Corequisites: with coreq_flag set, only the first change file of the
// corequisite list gets a request, carrying the others in its coreqs; a
// selected file that is not in the list goes on its own. While coreq_flag
// is clear the list follows the selection at each press of Options.
//
// Invariants: (1) coreq_flag is set only while the corequisite list holds
// at least two names; (2) the saved selection is the file list's
// selection as the corequisite guard last let it stand.
#pragma once
#include <array>
#include <memory>
#include <vector>

#include "mora/co/glob.h"
#include "mora/uc/uc_plan.h"
#include "ui/cmdialogs/mrxgicsh.h"

// Where a request dialog takes its change files and targets from.
enum CMDlgOptions : uint8_t { CMDLG_FROM_CAT = 0, CMDLG_FROM_GROUP_HIST = 1, CMDLG_FROM_HIST = 2 };

// The install driver's vector data (V_INST_DRV): 16 no mode chosen, 32
// stop the installation, 48 request a warning; 0 no condition, 16 do not
// install uplevel, 32 do not install backlevel, 48 do not overwrite.
struct v_inst_drv_struc {
  uint16_t driver_mode;
  uint16_t driver_condition;
};
static_assert(sizeof(v_inst_drv_struc) == 4);

// The change files of a corequisite install in install order; a slot with
// empty text holds none.
inline constexpr int GI_COREQ_SLOTS = 7;
using CoreqList = std::array<dc_glob, GI_COREQ_SLOTS>;

// The install part of a request block before any Options: the dialog's
// preset words.
install_req install_defaults();

// What the corequisite guard does with a selection change that the user
// answered No: the index to select again (`select` true) or to deselect.
struct SelectionUndo {
  int index;
  bool select;
};
// `saved`: the indexes as the guard last let them stand, ascending, -1
// after the last; `now`: the selection now, ascending.
SelectionUndo undo_selection(const std::array<int, GI_COREQ_SLOTS>& saved, const std::vector<int>& now);

class CMInstallWnd : public BaseCMDlg {
 public:
  static constexpr unsigned kOptions = 4133;
  CMInstallWnd(Window* parent, CMDlgOptions options);
  ~CMInstallWnd() override;
  void _build() override;
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* file) override;

  const install_req& InstallReq() const { return install_; }
  const CoreqList& Coreqs() const { return coreqs_; }
  int CoreqFlag() const { return coreqFlag_; }

 protected:
  void ButtonClick(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;

 private:
  // The list from the selected files, in index order, when 2 to 7 are
  // selected; else empty.
  void build_coreqs();
  void open_options();
  std::vector<int> selection();
  void save_selection(const std::vector<int>& now);
  bool in_coreqs(const GI_CATALOG_ENTRY& file) const;

  std::vector<std::unique_ptr<FixedText>> labels_;
  PushButton* options_button_ = nullptr;
  install_req install_;
  v_inst_drv_struc driver_{};
  CoreqList coreqs_{};
  int coreqFlag_ = 0;
  std::array<int, GI_COREQ_SLOTS> saved_{};
  CMDlgOptions from_;
  bool undoing_ = false;
};

