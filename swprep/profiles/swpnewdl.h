// The new-profile dialog: the user names a new profile, picks its package
// kind, runs the configuration notebook on it through the profile editor
// and, once the notebook was saved, confirms; the profile is then written
// to a new profile file and the dialog ends with kCreated (15107).
//
//   id     part                                         text
//   15100  frame, dialog border, owner the profile list  4000 - 6007
//   32776  client grid: 15101 at (2, 2, 3, 2), 15111 at (2, 5, 2, 2),
//          15114 at (4, 5), 15116 at (2, 7, 2, 1), 15106 at (2, 8, 3, 1)
//   15101  group of the name: label 15102 and field 15103    4001, 4002
//   15111  group of the kind: radio buttons 15112, 15113     4009, 4010, 4011
//   15115  Configure... (in 15114), the default at start     4012
//   15110  catalogue after creating (in 15116), checked     4008
//   15106  button row (462 x 56 at least): OK 15107, Cancel 15108,
//          Help 15109 (a help request, no focus on click)    4005, 4006, 4007
//   15117  information area (two lines, inactive text 4015; over a control
//          the string of its id + 10000)
//
// Start modes (SwpNewProfileInfo): 1 becomes 0. OK is enabled from the
// start in mode 4 (the contents already in the record), in the others
// once a notebook run was saved. Configure follows the name field (off
// while it is empty; blanks count); it runs the notebook by start mode (3
// the file read, 2 a new profile, 4 the record as it stands, else the file
// read) and after a save sets mode 4, so a later run reads nothing again.
//
// OK strips the name's blanks; empty, or a name the profile list holds in
// any case, is refused with message 5071 and the focus on the field.
// Otherwise the profile is written to a new file (its name in the
// record): written, the dialog ends with 15107; a failed write has been
// reported by the editor and the dialog stays open, so nothing is listed
// without its file. Cancel, command 2 and the system close end it with
// kCancelled (15108).
//
// The record and the profile list window are the caller's; the dialog
// owns its parts and its profile editor.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/corbel/iclass.h"

class SwObjProfile;
class SwServerConnection;
class SwpNewProfileInfo;
class SwpProfileEditor;

class SWPrepNewDialog : public corbel::IFrameWindow, public corbel::ICommandHandler, public corbel::EditHandler {
 public:
  static constexpr uint16_t kWindowId = 15100;
  static constexpr int kCreated = 15107;
  static constexpr int kCancelled = 15108;
  static constexpr const char* readyId = "SWPrepNewDialog::readyId";

  SWPrepNewDialog(SwpNewProfileInfo& record, uint16_t id, SwObjProfile& owner, SwServerConnection& connection);
  ~SWPrepNewDialog() override;

  // Once, before the dialog shows: its parts enabled for notification,
  // readyId told; without `showInfoArea` the information area goes and
  // the frame is fitted to the canvas again.
  void initializePart(bool showInfoArea);

  // The name field's text as typed.
  std::string profileNameText() const;
  // 0 for the first kind button (or none selected), 1 for the second.
  uint8_t packageKind() const;
  uint16_t optionCode() const { return 0; }
  bool catalogOption() const;
  const SwpNewProfileInfo& record() const { return record_; }

 protected:
  bool command(corbel::Event& event) override;
  bool systemCommand(corbel::Event& event) override;
  bool edit(corbel::Event& event) override;

 private:
  struct Parts;
  uint16_t part(int offset) const { return static_cast<uint16_t>(baseId_ + offset); }
  void configure();
  void confirm();
  void nameEdited();

  static uint16_t baseId_;
  SwpNewProfileInfo& record_;
  SwObjProfile& owner_;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<corbel::ITitle> title_;
  std::unique_ptr<corbel::IInfoArea> infoArea_;
  std::unique_ptr<corbel::IHelpWindow> help_;
  std::unique_ptr<SwpProfileEditor> editor_;
};
