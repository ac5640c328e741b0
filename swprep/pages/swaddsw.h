// The add-software dialog (15600): names a software prerequisite that the
// server's catalog list does not hold. The packager picks the form of the
// global name (refresh, update, fix), types its parts in that form's panel
// (swgnpanl.h) and presses OK: the name is built and checked as the
// server checks a change-file name, then appended to the notebook's
// prerequisite list. Only that list changes; the record is the
// notebook's to store when it saves.
//
//   id      part                                            text
//   B+1     the form's label                                12001
//   B+2     the form's list (refresh, update, fix)          12003 to 12005
//   B+3     the button row: OK 4 (the default), Cancel 5,
//           Help 6 (a help request); their help lines those
//           of B+4 to B+6                                   12006 to 12008
//   B+7     the name panel, its fields from the notebook's control-id
//           base; a changed form brings its panel empty
//   B+8     the information area (two lines, inactive text 12011; over a
//           control the string of its id + 10000, the missing text 12009
//           when there is none, the disabled text 12010 over a disabled
//           control)
//
// B is the dialog's window id. OK checks in this order and stops at the
// first that fails, in a box titled 6020 with the focus on the field: an
// empty component 6022; refresh and fix an empty level 6023; update an
// empty old level 6025, then an empty new level 6024; fix an empty fix id
// 6026. A name the build refuses is told by 6021, the focus on the old
// level when an update's new level is not above its old one, else on the
// component. An empty qualifier leaves it and its dot out of the name.
//
// Results of the modal run: kAdded after a taken OK (also when the list
// holds that prerequisite already), kCancelled after Cancel, kClosed after
// the system close.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/corbel/event.h"
#include "platform/corbel/iclass.h"

template <class Owner>
class SwpNameFormSelect;

class GlobalNamePanel;
class SWPConfigurationNotebook;
class SwServerConnection;

class AddNewSWDialog : public corbel::IFrameWindow, public corbel::ICommandHandler {
 public:
  static constexpr uint16_t kWindowId = 15600;
  static constexpr int kAdded = 15604;
  static constexpr int kCancelled = 15605;
  static constexpr int kClosed = 5;
  static constexpr const char* readyId = "AddNewSWDialog::readyId";

  // `owner`'s prerequisite list takes the name; `help` (or null) serves
  // the dialog's Help.
  AddNewSWDialog(uint16_t id, SWPConfigurationNotebook& owner, SwServerConnection& connection,
                 corbel::IHelpWindow* help);
  ~AddNewSWDialog() override;

  static std::string defaultTitle();
  // Once, before the dialog shows: its parts enabled for notification,
  // readyId told; without `keepInformationArea` the area goes and the
  // frame is fitted to the canvas again.
  void initializePart(int keepInformationArea);
  // The panel of the form chosen in the list, its fields empty.
  void switchGlobalNamePanel();
  // 0 refresh, 1 update, 2 fix.
  int currentKind() const { return currentKind_; }

 protected:
  bool command(corbel::Event& event) override;
  bool systemCommand(corbel::Event& event) override;

 private:
  uint16_t part(int offset) const { return static_cast<uint16_t>(id() + offset); }
  // OK: the parts checked, the name built and appended; the dialog ends
  // when it was taken.
  void addSoftware();
  // The first empty part of the form told; false when none is empty.
  bool refuseEmptyPart();
  // A refused build told, the focus on the field the code points to.
  void refuseName(uint16_t rc);

  SWPConfigurationNotebook& owner_;
  SwServerConnection& connection_;
  std::unique_ptr<corbel::IMultiCellCanvas> canvas_;
  std::unique_ptr<corbel::IStaticText> kindLabel_;
  std::unique_ptr<corbel::ComboBox> kindBox_;
  std::unique_ptr<GlobalNamePanel> namePanel_;
  std::unique_ptr<corbel::ISetCanvas> buttons_;
  std::unique_ptr<corbel::IPushButton> ok_, cancel_, help_;
  std::unique_ptr<SwpNameFormSelect<AddNewSWDialog>> kindSelect_;
  std::unique_ptr<corbel::IInfoArea> infoArea_;
  std::unique_ptr<corbel::ITitle> title_;
  int currentKind_ = 0;
};
