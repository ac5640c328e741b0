// The snapshot-package dialogs: the road of packaging by photographing
// the machine before and after an install, in three steps.
//
// The package dialog (20000, title 21000) shows the steps as three picture
// buttons, only the next step's enabled, and owns the snapshot launcher
// (swsnplnc.h). It opens at step 2 when the working file "shtbx.tmp" is
// there (a first snapshot was taken, perhaps before a restart), else at
// step 1; steps never go back.
//
//   id     part                                          text, picture
//   32776  client grid of the rows below
//   20010  canvas of the introduction 20015               21001
//   20020  canvas of the three step rows, each a picture button in its
//          own canvas beside its text:
//            20025: 20030 first snapshot, text 20035      21008 / 21009, 21002
//            20040: 20045 software installed, text 20050  21010 / 21011, 21003
//            20055: 20060 second snapshot, text 20065     21012 / 21013, 21004
//   20070  button row: Close 2 (default), Help 20110       21005, 21007
//
// Step 1 opens the drive dialog; its success is step 2. Step 2 asks 5081;
// Yes is step 3. Step 3 opens the snapshot window (swsnpwnd.h) over the
// profile list; its success is step 4, after which the third button stays
// enabled and does nothing. Close and the system close end the dialog
// with 2.
//
// The drive dialog (20100, title 21100): the drive combo 20018 (read-only
// drop-down, one item per letter of the launcher's drives, n / 2 + 3 rows
// for n of 3 or more, else 4) beside its label 20015 (21101) in canvas
// 20110, the explanation 20125 (21102) in canvas 20120, the button row
// 20130: OK 1 (21103, default), Profile... 20135 (21104, the snapshot
// profile selection window, swsnpprf.h), Cancel 2 (21105), Help 20140
// (21107). It opens with the
// launcher's drive selected, so an unchanged OK photographs the drive the
// launcher holds (the one a first snapshot of an earlier run wrote into
// the working file). OK takes the selected drive, disables the dialog and
// starts the preparation and first snapshot; their end enables it again:
// a failure shows 5082 (an exit code) or 5083 (a run that could not end)
// with the number and the program file and ends the dialog with 2; the
// preparation's success waits on for the first snapshot; the first
// snapshot's success shows 5084 and ends it with 1. A working file that
// cannot be written starts nothing: box 5087 names it and the dialog stays
// open, enabled.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/corbel/iclass.h"
#include "swprep/snapshot/swsnplnc.h"

class SwObjProfile;

class SwSnapshotDriveDialog : public corbel::IFrameWindow, public corbel::ICommandHandler, public SwSnapshotWaiter {
 public:
  static constexpr uint16_t kWindowId = 20100;
  static constexpr uint16_t kDriveCombo = 20018;
  static constexpr uint16_t kProfileButton = 20135;

  // `parent` is unused (the dialog stands over the desktop); `owner` the
  // package dialog.
  SwSnapshotDriveDialog(corbel::Window* parent, corbel::Window* owner, SwSnapshotLauncher& launcher,
                        bool showInfoArea);
  ~SwSnapshotDriveDialog() override;

  corbel::Window* waitingWindow() override { return this; }
  void firstSnapshotEnded(int isUpdateTool, int isExitCode, unsigned long number) override;

  // The rows the drive list opens for with `letters` drives.
  static int dropDownRows(int letters) { return letters >= 3 ? letters / 2 + 3 : 4; }

 protected:
  bool command(corbel::IEvent& event) override;
  bool systemCommand(corbel::IEvent& event) override;

 private:
  struct Parts;
  void startFirstSnapshot();
  void openProfileWindow();

  SwSnapshotLauncher& launcher_;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<corbel::IHelpWindow> help_;
  bool showInfoArea_;
};

class SwSnapshotPackageDialog : public corbel::IFrameWindow, public corbel::ICommandHandler {
 public:
  static constexpr uint16_t kWindowId = 20000;
  static constexpr uint16_t kFirstStep = 20030;
  static constexpr uint16_t kInstalledStep = 20045;
  static constexpr uint16_t kSecondStep = 20060;

  // `parent` is unused (the dialog stands over the desktop); `owner` and
  // `profileList` the profile list window, which the snapshot window adds
  // the new profile to.
  SwSnapshotPackageDialog(corbel::Window* parent, corbel::Window* owner, SwObjProfile* profileList,
                          bool showInfoArea);
  ~SwSnapshotPackageDialog() override;

  int step() const { return step_; }
  // A later step stored, and applied to the buttons and texts when
  // `apply`: 1. An earlier or the same step changes nothing: 0.
  int advanceStep(int step, int apply);
  bool isFinished() const { return finished_ != 0; }

 protected:
  bool command(corbel::IEvent& event) override;
  bool systemCommand(corbel::IEvent& event) override;

 private:
  struct Parts;
  void applyStep();
  void firstSnapshot();
  void softwareInstalled();
  void secondSnapshot();

  uint8_t finished_ = 0;
  SwObjProfile* profileList_;
  std::unique_ptr<SwSnapshotLauncher> launcher_;
  int step_ = 1;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<corbel::IHelpWindow> help_;
  bool showInfoArea_;
};
