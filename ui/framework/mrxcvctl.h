// The framework's controls: Control and ControlWindow, the vertical scroll
// bar, TextControl and the three buttons, the list boxes and the combo box,
// the entry fields and the static text, the spins, the composite time, date
// and range entries, and the AM and PM buttons of a time.
//
// Life of a control, in this order and once each:
//   declared  no layer control; Show, Hide, Enable, Disable and the setters
//             named below remember their values;
//   placed    _setPositionAndStyle (a cell of the dialog's multi-cell
//             canvas) or _setStyleSetCanv (its button row) makes a first
//             layer control; it is not registered with the App;
//   migrated  _migrate makes the layer control again on the dialog's final
//             canvas, registers it under the class's type code, gives it
//             the old control's size and its position plus the offset, the
//             text, the remembered states and values, and destroys the
//             first one;
//   destroyed the layer control, if any, is deregistered and destroyed.
// A positional control (made on a window's client canvas) is migrated from
// the start. Values given to a placed control live on that first control
// only. An operation that needs the layer control and finds none is the
// framework's fatal stop (ui_fatal).
//
// The layer control is the control's to own: it is the registry's key. Its
// widget may go first with its parent; the layer object then answers as
// one without a widget.
//
// No text operation traces a text: an entry may hold a password.
// Copies into a caller's buffer end with a terminator, never pass the
// length given and cut at a character boundary of the locale's encoding.
//
// Type codes: 1 scroll bar, 2 radio button, 3 push button, 4 check box,
// 6 static text, 7 single-line entry, 8 multi-line entry, 9 combo box,
// 10 list box, 15 numeric spin, 16 text spin (and month spin).
//
// Years of a date entry run from its minimum year (1900 unless changed) to
// the base library's last year, 2099.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corbel/control.h"
#include "platform/corbel/window.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/framework/mrxcvevt.h"
#include "ui/framework/mrxcvtxt.h"
#include "ui/framework/mrxcvwnd.h"

class DialogWindow;

using PlatformStyle = corbel::Style;

class PushButton;

class Control {
 public:
  Control(ResID id, Window* parent);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // 0: the layer control (the fatal stop before placement); other values
  // a null handle.
  void* Handle(unsigned short which);
  void Show();
  void Hide();
  void Enable();
  void Disable();
  Window* GetParent();
  ResID GetID();
  void SetFocus();
  virtual void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                    int rowSpan);
  Point GetPosition();
  Point ChangePosition(Point position);
  Dimension GetSize();
  Dimension ChangeSize(Dimension size);
  // The push button of the dialog that Enter presses while this control
  // has the focus; it holds through the control's migration.
  void _setEnterButton(PushButton* button);

  corbel::Window* _platform() const { return control_.get(); }
  uint8_t _showState() const { return showState_; }
  uint8_t _enableState() const { return enableState_; }

 protected:
  corbel::Window& need() const;
  // Migration's common first steps: the new control `fresh`, registered
  // under `type`, sized and placed from the old one (`fromRow`: the old one
  // stood in a button row, whose own position counts as well). Returns the
  // old control, which endMigration destroys.
  std::unique_ptr<corbel::Window> beginMigration(std::unique_ptr<corbel::Window> fresh, Point offset, bool fromRow,
                                                 int16_t type);
  void applyStates();
  // The font every control gets.
  void setFont();
  void endMigration(std::unique_ptr<corbel::Window> old, bool inCell);
  // The registry entry and the layer control go.
  void dropPlatform();
  // The client canvas of a positional control's window (the fatal stop for
  // a window without one).
  static corbel::Canvas* clientCanvasOf(Window* parent);

  uint8_t showState_ = 0;
  uint8_t enableState_ = 0;
  uint16_t enterButton_ = 0;
  std::unique_ptr<corbel::Window> control_;
  Window* parent_;
  ResID id_;
};

class ControlWindow : public Window {
 public:
  explicit ControlWindow(Control* control);
  ~ControlWindow() override;
  Control* GetControl();
  void Show();
  void Hide();
  void Enable();
  void Disable();
  void SetFocus();
  ResID GetID();
  Point ChangePosition(Point position);
  Dimension ChangeSize(Dimension size) override;

 private:
  Control* control_;
};

class VertScrollBar : public Control {
 public:
  VertScrollBar(DialogWindow* parent, ResID id);
  ~VertScrollBar() override;
  void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                            int rowSpan) override;
  void _migrate(corbel::Canvas* canvas, Point offset);
  void SetRange(mrxcv::Range range);
  mrxcv::Range GetRange();
  void SetThumbPos(int position);
  int GetThumbPos();
  void SetUnit(unsigned int unit);
  void SetBlock(unsigned int block);
  unsigned int GetUnit();
  unsigned int GetBlock();
  // The least value of the range it was given (0 without one).
  int _rangeMinimum() const { return range_ != nullptr ? range_->Min() : 0; }

 private:
  corbel::VertScrollBar& bar() const;
  // Platform position minus program position.
  int shift() const;
  std::unique_ptr<mrxcv::Range> range_;
  std::unique_ptr<unsigned int> unit_;
  std::unique_ptr<unsigned int> block_;
  std::unique_ptr<int> thumb_;
};

class TextControl : public Control {
 public:
  TextControl(Window* parent, ResID id);
  virtual void SetText(const char* text);
  virtual void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                    int rowSpan, ResID textId);
  using Control::_setPositionAndStyle;
  void GetText(char* buffer, unsigned int length);
  unsigned int GetTextLen();

  const std::string& _storedText() const { return text_; }
  void _setDialogMode(uint8_t mode) { dialogMode_ = mode; }

 protected:
  // "--DEFAULT--" becomes the string-table text of `textId`; a table text
  // "--EMPTY--" becomes the empty text. A text the program set stays.
  void resolveText(ResID textId);
  // Migration with text: beginMigration, then the stored text and states.
  std::unique_ptr<corbel::Window> migrateText(std::unique_ptr<corbel::Window> fresh, Point offset, bool fromRow,
                                              int16_t type);

  std::string text_;
  uint8_t dialogMode_ = 0;
};

// The button classes share their placement and migration.
class Button : public TextControl {
 public:
  Button(Window* parent, ResID id, corbel::WindowKind kind, int16_t type);
  ~Button() override;
  virtual void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                    int rowSpan, ResID textId, PlatformStyle style);
  using TextControl::_setPositionAndStyle;
  void _setStyleSetCanv(corbel::SetCanvas* row, ResID textId, PlatformStyle style);
  void _migrate(corbel::Canvas* canvas, Point offset, int inCell);

 protected:
  std::unique_ptr<corbel::Window> make(corbel::Window* parent) const;
  // Selection state of radio buttons and check boxes: 0 none, 1 on, 2 off.
  bool selected() const;
  void select(bool on);

  corbel::WindowKind kind_;
  int16_t type_;
  PlatformStyle style_;
  uint8_t selection_ = 0;
};

class RadioButton : public Button {
 public:
  RadioButton(DialogWindow* parent, ResID id);
  int GetState();
  void SetState(int state);
};

class PushButton : public Button {
 public:
  PushButton(DialogWindow* parent, ResID id);
  // Outside dialogs: made, registered and shown at once on the client
  // canvas of `parent`, a TopAppWindow.
  PushButton(Window* parent, ResID id, Point position, Dimension size);
};

class CheckBox : public Button {
 public:
  CheckBox(DialogWindow* parent, ResID id);
  int isChecked();
  void SetChecked(int checked);
};

class BaseListBox : public TextControl {
 public:
  enum ListBoxStyle : uint8_t { AppendLast = 0, SortAscending = 1, SortDescending = 2 };
  BaseListBox(Window* parent, ResID id);
  ~BaseListBox() override;
  virtual void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                    int rowSpan, ResID textId, PlatformStyle style);
  using TextControl::_setPositionAndStyle;
  void _migrate(corbel::Canvas* canvas, Point offset);
  void SetStdStyle(ListBoxStyle style);
  int AddString(const char* text, int index);
  int DelString(int index);
  int FindString(const char* text, int exact);
  int GetString(char* buffer, int index, int length);
  int GetCount();
  void SetTop(unsigned int index);
  void Clear();

 protected:
  corbel::ListBox& list() const;
  PlatformStyle style_;
  uint8_t listStyle_ = AppendLast;
};

class ListBox : public BaseListBox {
 public:
  ListBox(DialogWindow* parent, ResID id);
  ListBox(Window* parent, ResID id, Point position, Dimension size);
  void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                            ResID textId, PlatformStyle style) override;
  using BaseListBox::_setPositionAndStyle;
  int GetCurrentIndex();
  int ChangeCurrentIndex(int index);
  int GetCurrentString(char* buffer);
};

class MultiSelListBox : public BaseListBox {
 public:
  MultiSelListBox(DialogWindow* parent, ResID id);
  ~MultiSelListBox() override;
  void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                            ResID textId, PlatformStyle style) override;
  using BaseListBox::_setPositionAndStyle;
  void _migrate(corbel::Canvas* canvas, Point offset);
  int GetNoSelected();
  int ClearSelected();
  int GetFirstSelected();
  int GetNextSelected();
  int ChangeSelected(int index, int select);
  int ChangeSelected(mrxcv::Range range, int select);

 private:
  std::unique_ptr<corbel::SelectionCursor> cursor_;
};

enum ComboStyle : uint8_t { SimpleCombo = 0, DropDownCombo = 1, DropDownListCombo = 2 };

class ComboBox : public TextControl {
 public:
  enum ListBoxStyle : uint8_t { AppendLast = 0, SortAscending = 1, SortDescending = 2 };
  ComboBox(DialogWindow* parent, ResID id);
  ComboBox(Window* parent, ResID id, Point position, Dimension size, ComboStyle kind);
  ~ComboBox() override;
  virtual void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                    int rowSpan, ResID textId, PlatformStyle style);
  using TextControl::_setPositionAndStyle;
  void _migrate(corbel::Canvas* canvas, Point offset);
  void SetStdStyle(ListBoxStyle style);
  int AddString(const char* text, int index);
  int DelString(int index);
  int FindString(const char* text, int exact);
  int GetString(char* buffer, int index, int length);
  int GetCount();
  void SetTop(unsigned int index);
  void Clear();
  int GetCurrentIndex();
  int ChangeCurrentIndex(int index);
  int GetCurrentString(char* buffer, int length);

  size_t _pendingCount() const { return pending_.size(); }
  // The layer style of a combo of `kind`.
  static PlatformStyle _platformStyle(ComboStyle kind);

 private:
  corbel::ComboBox& combo() const;
  PlatformStyle style_;
  // The items and current index given before the layer control exists.
  std::vector<std::string> pending_;
  std::unique_ptr<int32_t> pendingIndex_;
  uint8_t listStyle_ = AppendLast;
};

class Edit : public TextControl {
 public:
  enum EditStyle : uint8_t { EditFramed = 0, EditUnframed = 1, EditUnreadable = 2, EditReadOnly = 3, EditUpperCase = 4 };
  Edit(Window* parent, ResID id);
};

class SingleLineEdit : public Edit {
 public:
  SingleLineEdit(DialogWindow* parent, ResID id);
  SingleLineEdit(Window* parent, ResID id, Point position, Dimension size, int unreadable);
  ~SingleLineEdit() override;
  virtual void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                    int rowSpan, ResID textId, PlatformStyle style);
  using Edit::_setPositionAndStyle;
  void _migrate(corbel::Canvas* canvas, Point offset);
  void SetStdStyle(EditStyle style);
  void SetTextLimit(unsigned int limit);
  Selection GetSelection();
  void ChangeSelection(Selection selection);

  PlatformStyle _addedStyle() const { return added_; }

 private:
  static constexpr int32_t kNoLimit = -999;
  corbel::EntryField& field() const;
  PlatformStyle style_;
  PlatformStyle added_;
  int32_t limit_ = kNoLimit;
};

class MultiLineEdit : public Edit {
 public:
  MultiLineEdit(DialogWindow* parent, ResID id);
  ~MultiLineEdit() override;
  virtual void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                    int rowSpan, ResID textId, PlatformStyle style);
  using Edit::_setPositionAndStyle;
  void _migrate(corbel::Canvas* canvas, Point offset);
  void SetStdStyle(EditStyle style);
  void SetTextLimit(unsigned int limit);
  Selection GetSelection();
  void ChangeSelection(Selection selection);

 private:
  corbel::EntryField& field() const;
  PlatformStyle style_;
};

class FixedText : public TextControl {
 public:
  FixedText(DialogWindow* parent, ResID id);
  FixedText(Window* parent, ResID id, Point position, Dimension size, char* text);
  ~FixedText() override;
  virtual void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                    int rowSpan, ResID textId, PlatformStyle style);
  using TextControl::_setPositionAndStyle;
  void _migrate(corbel::Canvas* canvas, Point offset);

 private:
  PlatformStyle style_;
};

class NumericSpin : public TextControl {
 public:
  NumericSpin(DialogWindow* parent, ResID id);
  ~NumericSpin() override;
  virtual void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                    int rowSpan, ResID textId, PlatformStyle style);
  using TextControl::_setPositionAndStyle;
  void _migrate(corbel::Canvas* canvas, Point offset);
  void SetRange(mrxcv::Range range);
  void SetValue(int value);
  int GetValue();
  void SetTextLimit(int limit);

 private:
  corbel::NumericSpin* spin() const;
  PlatformStyle style_;
  std::unique_ptr<int32_t> value_;
  std::unique_ptr<mrxcv::Range> range_;
};

class TextSpin : public TextControl {
 public:
  TextSpin(DialogWindow* parent, ResID id);
  ~TextSpin() override;
  virtual void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                    int rowSpan, ResID textId, PlatformStyle style);
  using TextControl::_setPositionAndStyle;
  void _migrate(corbel::Canvas* canvas, Point offset);
  void AddString(const char* text, int index);
  void SetValue(const char* text);
  const char* GetValue();
  int GetIntValue();
  void SetIntValue(int position);
  void SetTextLimit(int limit);

 protected:
  corbel::TextSpin* spin() const;
  PlatformStyle style_;
  std::unique_ptr<std::string> valueText_;
  std::unique_ptr<int32_t> position_;
};

// The month names are in the spin from its placement on, so that the
// layout sizes it for the longest.
class MonthSpin : public TextSpin {
 public:
  MonthSpin(DialogWindow* parent, ResID id);
  void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                            ResID textId, PlatformStyle style) override;
  using TextSpin::_setPositionAndStyle;
  void _migrate(corbel::Canvas* canvas, Point offset);

 private:
  void addMonthNames();
};

// The locale's AM and PM designators (nl_langinfo); the text declared
// stays when the locale gives none.
class AM_button : public RadioButton {
 public:
  AM_button(DialogWindow* parent, ResID id);
};

class PM_button : public RadioButton {
 public:
  PM_button(DialogWindow* parent, ResID id);
};

class TimeControl {
 public:
  TimeControl(SingleLineEdit* hourField, VertScrollBar* hourScroll, SingleLineEdit* minuteField,
              VertScrollBar* minuteScroll, AM_button* am, PM_button* pm);
  ~TimeControl();
  TimeControl(const TimeControl&) = delete;
  TimeControl& operator=(const TimeControl&) = delete;
  void SetTime(int hour, int minute);
  int GetHour();
  int GetMins();
  void Enable();
  void Disable();
  int VertScroll(ScrollEvt event);
  int ButtonClick(ControlEvt event);

  NumericSpin* hourSpin;
  NumericSpin* minuteSpin;

 private:
  SingleLineEdit* hourField_;
  VertScrollBar* hourScroll_;
  SingleLineEdit* minuteField_;
  VertScrollBar* minuteScroll_;
  AM_button* am_;
  PM_button* pm_;
  int32_t twelveHour_;
};

class DateControl {
 public:
  DateControl(SingleLineEdit* dayField, VertScrollBar* dayScroll, SingleLineEdit* monthField,
              VertScrollBar* monthScroll, SingleLineEdit* yearField, VertScrollBar* yearScroll);
  ~DateControl();
  DateControl(const DateControl&) = delete;
  DateControl& operator=(const DateControl&) = delete;
  void SetDate(int day, int month, int year);
  int GetDate(int* day, int* month, int* year);
  void SetMinimumYear(unsigned short year);
  void Enable();
  void Disable();
  int VertScroll(ScrollEvt event);

  NumericSpin* daySpin;
  NumericSpin* yearSpin;
  MonthSpin* monthSpin;

 private:
  SingleLineEdit* dayField_;
  VertScrollBar* dayScroll_;
  SingleLineEdit* monthField_;
  VertScrollBar* monthScroll_;
  SingleLineEdit* yearField_;
  VertScrollBar* yearScroll_;
  int32_t minimumYear_ = 1900;
};

class RangeControl {
 public:
  RangeControl(SingleLineEdit* field, VertScrollBar* scroll, int first, int second);
  ~RangeControl();
  RangeControl(const RangeControl&) = delete;
  RangeControl& operator=(const RangeControl&) = delete;
  void SetRange(int value);
  int GetRange();
  void Enable();
  void Disable();
  int VertScroll(ScrollEvt event);
  // For an owner that shows the spin where its entry field was: the spin's
  // field takes typed digits, as that field would, instead of the arrows
  // only (its migration makes it arrows-only, so this comes after it).
  void AcceptTyping();

  NumericSpin* spin;

 private:
  SingleLineEdit* field_;
  VertScrollBar* scroll_;
};

