// The snapshot profile selection window: which files the snapshots leave
// out. It shows the default files to monitor, the names the profile
// excludes beyond the default exclusions (which always apply and are never
// shown) and the current snapshot profile's file name; the user adds and
// removes exclusions, opens and saves snapshot profiles (".SBP"). It works
// on the launcher's lists and writes the user's choice back into them only
// on OK, Save and Save as.
//
//   id     part                                               text
//   20200  frame, dialog border, menu 20200 (20310 open,       21300
//          20312 save, 20314 save as)
//   32776  client: the three areas stacked
//   20205  top row: label 20205 and the profile field 20205    21301
//          (read-only, 256)
//   20210  main area: left column 20210, middle 20240, right 20250
//   20220  group: the name field 20222 (256), files 20224      21302, 21303
//   20230  group: the monitor list 20234 (several selected)    21306
//   20242  add the name field (on while it holds text)         21307
//   20244  remove the selected exclusions (on while one is)    21309
//   20246  exclude the selected monitor entries (likewise)     21308
//   20230  group (in 20250): the exclusion list 20256          21310
//   20260  buttons OK 1 (default), Cancel 2, Help 20264        21311-21313
//   20270  information area, only when asked for
//
// The files' dialog (20224) is titled 21304 with OK text 21305; Open and
// Save as offer "*.SBP" and are titled 21314 and 21315. A chosen file is
// excluded by its drive name when a mapped drive holds it (the tools name
// files so), else as chosen. Boxes: 5085 (not a snapshot profile), 5086
// (a profile could not be written), each with the file name.
//
// OK applies the lists and ends with 1; Cancel puts the launcher back on
// the default profile "defshtbx.sbp" and ends with 2; the system close
// ends with 2 and keeps the launcher's profile. Save writes to the
// launcher's current profile; Save as writes to the chosen file and leaves
// the launcher's profile as it was, so a later Save writes there again.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/corbel/iclass.h"

class SwSnapshotLauncher;

class SwSnapshotProfileWindow : public corbel::IFrameWindow,
                                public corbel::ICommandHandler,
                                public corbel::EditHandler,
                                public corbel::ISelectHandler {
 public:
  static constexpr uint16_t kWindowId = 20200;
  static constexpr int kOk = 1;
  static constexpr int kCancelled = 2;
  static constexpr uint16_t kOpen = 20310, kSave = 20312, kSaveAs = 20314;

  // `parent` is unused (the window stands over the desktop); `owner` (a frame)
  // keeps it in front of that frame.
  SwSnapshotProfileWindow(corbel::Window* parent, corbel::Frame* owner, SwSnapshotLauncher& launcher,
                          bool showInfoArea);
  ~SwSnapshotProfileWindow() override;

  // Appended unless an item of exactly that text is listed.
  void addExclusion(const std::string& entry);
  // The profile's exclusions beyond the default ones.
  void fillExclusionList(bool clearFirst);
  // The default files to monitor.
  void fillMonitorList(bool clearFirst);
  // The launcher's profile lists: the defaults, then every listed
  // exclusion excluded, in list order.
  void applyLists();

  // What Open and Save as do with the file their dialog answered.
  void openProfileFile(const std::string& file);
  void saveProfileAs(const std::string& file);
  void save();

  std::vector<std::string> exclusions() const;
  std::string profileFieldText() const;

 protected:
  bool command(corbel::Event& event) override;
  bool systemCommand(corbel::Event& event) override;
  bool edit(corbel::Event& event) override;
  bool selected(corbel::Event& event) override;

 private:
  struct Parts;
  void chooseFiles();
  void chooseProfile();
  void chooseSaveAs();
  void addTypedName();
  void nameEdited();
  void removeSelectedExclusions();
  void excludeSelectedMonitorEntries();
  void written(int ok, const std::string& file);

  SwSnapshotLauncher& launcher_;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<corbel::IMenuBar> menuBar_;
  std::unique_ptr<corbel::IInfoArea> infoArea_;
  std::unique_ptr<corbel::IHelpWindow> help_;
};
