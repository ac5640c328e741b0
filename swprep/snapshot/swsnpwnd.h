// The snapshot window: the third step of the snapshot road. Once the
// software has been installed, the user names the profile to make and the
// change file it describes and starts the second snapshot; the window
// then waits, disabled, while the tool compares the drive with the first
// snapshot and writes the profile, registers that profile in the profile
// list (catalogued when asked), waits again while the clean-up runs, and
// ends with 1 when both runs succeeded.
//
//   id     part                                                text
//   20400  frame, dialog border                                 21400
//   32776  client: the groups stacked
//   20420  group: label 20426 and the profile name 20428 (60)  21401, 21402
//   20430  the two sharing buttons 20432 (selected), 20434,    21403, 21404
//          both hidden and disabled, so never shared
//   20440  group: name 20446 (64, name characters), level      21405-21408
//          20450 (16, digits), version 20454 (16, name
//          characters), each after its label 20444, 20448, 20452
//   20460  catalogue the new profile, checked                  21409
//   20470  buttons OK 1 (default, on while the profile name    21410-21412
//          holds text), Cancel 2, Help 20474
//   20480  information area, only when asked for
//
// OK refuses a profile name the profile list holds, in any case, with box
// 5071 (the index keeps one file per name) before any tool starts.
// The name field opens with ORVAK.SWPREP.MMDDYY.HHMM of the clock's now;
// an emptied name, level or version sends ORVAK.SWPREP, 100 or 1. The
// tools split their values at blanks and the filters judge typed keys
// only, so a pasted blank is refused at OK with box 5095 (the field at
// fault in focus) before any tool starts; a profile file that cannot be
// named for the tools gives box 5096. Either way the window is usable
// again.
//
// The launcher's ends: a run that failed shows 5082 (an exit code) or
// 5083 (it could not run) with the number and the tool, and ends with 2;
// the second snapshot's success adds the profile (its file the launcher's
// generated profile, description flag 0, package kind 1, sorted,
// catalogued when checked) and leaves the window disabled while the
// clean-up runs; the clean-up's success shows 5088 and ends with 1.
// Cancel and the system close end with 2 while the window is usable.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/corbel/iclass.h"
#include "swprep/snapshot/swsnplnc.h"

class SwObjProfile;
class EntryKeyFilter;

class SwSnapshotWindow : public corbel::IFrameWindow,
                         public corbel::ICommandHandler,
                         public corbel::EditHandler,
                         public SwSnapshotWaiter {
 public:
  static constexpr uint16_t kWindowId = 20400;
  static constexpr int kOk = 1;
  static constexpr int kCancelled = 2;

  // `parent` is unused (the window stands over the desktop); `owner` (a frame)
  // keeps it in front of that frame.
  SwSnapshotWindow(corbel::Window* parent, corbel::Frame* owner, SwObjProfile& profileList,
                   SwSnapshotLauncher& launcher, bool showInfoArea);
  ~SwSnapshotWindow() override;

  // The end of the second snapshot (isUpdateTool 0) or of the clean-up.
  void packagingEnded(int isUpdateTool, int isExitCode, unsigned long number) override;
  corbel::Window* waitingWindow() override { return this; }

  // What OK starts the second snapshot with.
  const std::string& profileTitle() const { return profileTitle_; }
  bool shared() const { return shared_; }
  bool catalogue() const { return catalogue_; }

 protected:
  bool command(corbel::Event& event) override;
  bool systemCommand(corbel::Event& event) override;
  bool edit(corbel::Event& event) override;

 private:
  struct Parts;
  void startSecondSnapshot();

  SwObjProfile& profileList_;
  SwSnapshotLauncher& launcher_;
  std::unique_ptr<Parts> parts_;
  std::vector<std::unique_ptr<EntryKeyFilter>> filters_;
  std::unique_ptr<corbel::IInfoArea> infoArea_;
  std::unique_ptr<corbel::IHelpWindow> help_;
  std::string profileTitle_;
  bool shared_ = false;
  bool catalogue_ = false;
};
