// The disk-space requirements window (15500): the list of a general
// package's disk checks, each a directory of the target machine and the
// kilobytes that must be free there before the package installs. The
// packager types a directory, lets Calculate measure what the package's
// own objects put below it, adjusts the figure and adds the pair; OK hands
// the list to the record's general part, Cancel and the close leave it.
//
//   15501 list label (11001)      15503 the checks (multiple selection)
//   15504 Remove (11003)          15502 directory label (11002)
//   15505 directory (255)         15507 size label (11004)
//   15508 size, kilobytes         15511 unit (11007)
//   15510 Calculate (11006)       15509 Add (11005)
//   15512 OK (11008)  15513 Cancel (11009)  15514 Help (11010)
//   15515 the directory group (11000), 15519 the list's, 15520 the
//   information area (two lines, missing 11011, inactive 11013; over a
//   control its id + 10000)
// OK, Cancel and Help are base+12 to base+14 rather than 12 to 14, so that
// their fly-over lines are the window's own and the results of the modal
// run (15512 OK, 15513 Cancel and the close) are their commands.
//
// Measuring: the object list is expanded (wild cards and directories into
// their files) for one calculation and always collapsed again, so the
// record is left as it was; what counts below the directory is the
// change-file library's walk (mora/uc/uc_moh_size.h). The byte total is
// rounded up to kilobytes; above 999,999 the figure is 999,999 with box
// 6016. A check is 1 to 999,999 kilobytes (0: 6014,
// outside: 6016); a directory listed already (exactly, case kept) is
// refused with 6017 and its line selected.
#pragma once
#include <cstdint>
#include <memory>

#include "mora/cc/cc_agdrv.h"
#include "mora/co/task.h"
#include "mora/uc/uc_moh_size.h"
#include "platform/corbel/event.h"
#include "platform/corbel/iclass.h"
#include "swprep/common/swarrlst.h"

inline constexpr uint32_t SWP_DISK_MAX_KB = 999999;

// The window's walk: the change-file library's, without progress.
inline uint16_t calc_moh_list_size(CO_CTX ctx, const char* directory, uint64_t& total, const ag_moh_info* list,
                                   uint16_t count, bool skip) {
  return uc_ag_size_below(ctx, directory, total, list, count, skip, nullptr);
}

// The window's checks: 280-byte items, no maximum, in its list box as
// "<KB, 7 columns><unit text 6013, to column 14><directory>".
class DiskSpaceList : public ArrayList {
 public:
  explicit DiskSpaceList(corbel::Window* owner) : ArrayList(owner, AG_DR_CHECK_LEN, 0) {}
  // A directory listed already: box 6017, the list in focus with that line
  // selected, 0 (ignored); else 2 at the end.
  uint16_t query_list_action(const void* item, int* position) override;
  int display_in_list(const void* item, uint16_t action, int position) override;
};

// OK, Cancel and Help in a row.
class DiskSpaceButtonBar : public corbel::ISetCanvas {
 public:
  DiskSpaceButtonBar(uint16_t id, corbel::Window* parent, uint16_t base);

 private:
  corbel::IPushButton ok_, cancel_, help_;
};

class DiskSpace : public corbel::IFrameWindow {
 public:
  static constexpr uint16_t kWindowId = 15500;
  static constexpr int kOk = 15512;
  static constexpr int kCancel = 15513;
  static constexpr const char* readyId = "DiskSpace::readyId";

  // Over the record's general part and its `objectCount` top-level
  // objects, owned by `owner` (whose help window serves it too).
  DiskSpace(ag_summary* generalPart, uint16_t objectCount, uint16_t id, corbel::Frame* owner);
  ~DiskSpace() override;
  static std::string defaultTitle();

  // The frame and controls enabled for notification, `readyId` told; the
  // information area removed (the frame then fitted again) when 0.
  void initializePart(int keepInformationArea);
  // Commands of the window's buttons (Calculate, Add, Remove, OK, Cancel).
  void calculate();
  void addCheck();
  void removeChecks();
  // The kilobytes of the objects below `directory` into the size field.
  void calc_diskspace(const char* directory);
  // The directory field qualified into the check; false (nothing told)
  // when it cannot be.
  bool get_directory(AG_DR_CHECK& check);
  // The list becomes the record's disk checks.
  void saveDiskSpaceData();

  DiskSpaceList& checks() { return diskChecks_; }

 private:
  class Commands;
  class Enabler;
  struct Controls;

  std::unique_ptr<Controls> controls_;
  std::unique_ptr<corbel::IInfoArea> infoArea_;
  std::unique_ptr<Commands> commands_;
  std::unique_ptr<Enabler> enabler_;
  ag_summary* generalPart_;
  ag_moh_info* objectList_;
  uint16_t objectCount_;
  DiskSpaceList diskChecks_;
};
