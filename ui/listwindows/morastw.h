// The resizable top window under every main list window and the logon
// window (StretchTopAppWnd), its registered controls (PosRec), and the two
// controls styled by a dialog's mode (ModeSingleLineEdit, ModePushButton).
//
// Settings record of a window (settings length bytes, in the window-
// settings file under the window id; integers little-endian as the file
// stores them):
//
//   offset  size  field
//        0     4  width of the window, signed
//        4     4  height, signed; a stored height below 2 is used as 2
//        8     4  x of the window's position, signed
//       12     4  y of the window's position, signed
//       16     -  the window's own settings, up to settings length
//
// Invariants:
//   1. The record in memory holds the last size the window had while
//      neither minimised nor maximised, and its last origin (a maximised
//      window's origin too): a window closed maximised or minimised opens
//      at its last normal size.
//   2. A registered control keeps the position and size it had when it was
//      registered; every resize places it at those times the ratio of the
//      client's size to the design size (1.0 while there is no design
//      size), measured from the client's lower-left corner, cut toward 0.
//   3. The "Help Installation." notice comes once per window, at its first
//      Show after a help file failed to load.
//
// Life: built (record read, or the defaults copied, and applied) -> shown
// (a Show while the work area holds the start-up logo waits for its end,
// then deletes it and clears the field) -> moved and resized -> saved by
// save_data when the process closes the window and again by the
// destructor. Everything runs on the process's one GUI thread.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/morahelp.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/framework/mrxcvwnd.h"

class MoraHelp;

// The first 16 bytes of every list window's settings record.
struct common_cfg {
  int32_t width;
  int32_t height;
  int32_t x;
  int32_t y;
};
static_assert(sizeof(common_cfg) == 16);

// The window id of the server logon window, whose failed writes of its
// settings are not logged.
inline constexpr unsigned int LOGON_SERVER_WND_ID = 7050;

// One registered control: its design position and size. Deleting a record
// deletes the rest of the chain behind it, never the controls.
class PosRec {
 public:
  PosRec();
  PosRec(Control& control, PosRec* next);
  ~PosRec();
  PosRec(const PosRec&) = delete;
  PosRec& operator=(const PosRec&) = delete;

  // Places and sizes the control at its registered values times the
  // scales, offset by the client's left and bottom edges (invariant 2).
  void Scale(float x_scale, float y_scale, long left, long bottom);

  Control* control;
  Dimension size;
  Point position;
  PosRec* next;
};

class StretchTopAppWnd : public TopAppWindow, public HelpHolder {
 public:
  // `defaults`, when given, is a whole record (settings length bytes).
  StretchTopAppWnd(unsigned int window_id, unsigned int icon_id, unsigned short help_count,
                   HELP_TABLE_ENTRY* help_table, unsigned int settings_length, common_cfg* defaults);
  ~StretchTopAppWnd() override;

  void RegisterControl(Control& control);
  void RegisterSize(Dimension size);
  void ChangeHelpTable(unsigned short count, HELP_TABLE_ENTRY* table);
  // Writes the settings record; a failure logs 37902 (not for the logon
  // window). The argument is for the windows' own settings.
  virtual void save_data(int);
  void Show(ShowState state) override;

  // The settings record (settings length bytes, common_cfg first), null
  // when it could not be had.
  uint8_t* _settings() const { return settings_.get(); }
  common_cfg _common() const;
  unsigned int _settingsLength() const { return settingsLength_; }
  uint16_t _settingsReadResult() const { return settingsReadResult_; }
  Dimension _designSize() const { return designSize_; }
  const PosRec* _registered() const { return registered_; }
  MoraHelp* _help() const override { return help_.get(); }
  unsigned int _helpId() const { return helpId_; }
  unsigned short _helpCount() const { return helpCount_; }
  HELP_TABLE_ENTRY* _helpTable() const { return helpTable_; }
  int _firstShow() const { return firstShow_; }
  uint8_t _helpUnavailable() const { return helpUnavailable_; }

 protected:
  void ReSize(ReSizeEvt event) override;
  void Move(MoveEvt event) override;
  // Stores the common part of the record.
  void setCommon(const common_cfg& common);

 private:
  Dimension designSize_{0, 0};
  PosRec* registered_ = nullptr;
  uint32_t settingsLength_;
  uint32_t settingsId_;
  Icon icon_;
  int32_t firstShow_ = 1;
  std::unique_ptr<MoraHelp> help_;
  uint32_t helpId_;
  uint16_t helpCount_;
  HELP_TABLE_ENTRY* helpTable_;
  uint8_t helpUnavailable_ = 0;
  std::unique_ptr<uint8_t[]> settings_;
  uint16_t settingsReadResult_ = 0;
};

// An entry field styled by the dialog's mode:
//   mode 0, 1, 2  EditFramed
//   mode 3        EditUnframed, then EditReadOnly (display only)
//   mode 6        EditUnreadable
//   mode 7        EditUpperCase
//   other modes   no style
class ModeSingleLineEdit : public SingleLineEdit {
 public:
  ModeSingleLineEdit(DialogWindow* dialog, ResID id, DialogMode mode);
  // A field made at its place on a window; mode 6 makes it unreadable.
  ModeSingleLineEdit(Window* parent, unsigned int id, Point position, Dimension size, DialogMode mode);

  DialogMode Mode() const { return mode_; }

 private:
  void applyMode();
  DialogMode mode_;
};

// A push button hidden in display-only mode (3).
class ModePushButton : public PushButton {
 public:
  ModePushButton(DialogWindow* dialog, ResID id, DialogMode mode);
};
