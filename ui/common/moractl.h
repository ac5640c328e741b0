// Three small controls of the GUI's dialogs and a fourth built on one:
//   MoraCombo     a combo box for names: only letters may be typed, in
//                 capitals; in display mode (3) it is read-only; a text set
//                 on a list closed to free text is added to the list first;
//                 a text limit may be set before the control exists.
//   SuggestCombo  a MoraCombo that offers a NameSuggest's names and adds the
//                 text it holds when it goes.
//   Timer         a window timer: its ticks reach the window's TimerTick.
//   Scale         a progress bar: a value of 1 to 100 shown as the pixel of
//                 its arm (the last pixel never: 100 stops one short).
// MoraCombo and Scale have the framework's two-stage life: made in the
// dialog's layout canvas, then made again on its real canvas (_migrate).
#pragma once
#include <cstdint>
#include <memory>

#include "platform/corbel/event.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/mrxcvctl.h"

class NameSuggest;

// Enables `control` (a control, or a field or window over one) when `on`,
// else disables it.
template <class C>
void gi_enable(C& control, bool on) {
  if (on)
    control.Enable();
  else
    control.Disable();
}

using DialogMode = uint8_t;
inline constexpr DialogMode kDisplayMode = 3;

class MoraCombo : public ComboBox, public corbel::KeyboardHandler {
 public:
  MoraCombo(DialogWindow* dialog, unsigned id, ComboStyle style, DialogMode mode);
  MoraCombo(Window* parent, unsigned id, Point position, Dimension size, ComboStyle style, DialogMode mode);
  ~MoraCombo() override;

  void SetText(const char* text) override;
  void SetTextLimit(unsigned int limit);
  void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                            ResID textId, PlatformStyle style) override;
  using ComboBox::_setPositionAndStyle;
  void _migrate(corbel::Canvas* canvas, Point offset);

 protected:
  // The keyboard filter: letters pass in capitals, everything else is dropped.
  bool characterKey(corbel::Event& event) override;

 private:
  // A list closed to free text: display mode or a drop-down list.
  bool closedList() const { return mode_ == kDisplayMode || comboStyle_ == DropDownListCombo; }

  ComboStyle comboStyle_;
  DialogMode mode_;
  static constexpr int32_t kNoLimit = -999;
  int32_t cachedLimit_ = kNoLimit;
};

// The platform layer's Enter button and first focus (gi_os.h) for a combo box.
inline void OS_COMBO_ENTER_ACCEL(MoraCombo*, Control* button) { OS_ENTER_ACCEL(nullptr, button); }
inline void OS_COMBO_SET_FOCUS(DialogWindow* dialog, MoraCombo* combo) { OS_SET_FOCUS(dialog, combo); }

class SuggestCombo : public MoraCombo {
 public:
  // The field type of the entry has no effect on a combo.
  SuggestCombo(DialogWindow* dialog, unsigned id, NameSuggest* names, DialogMode mode, int fieldType = 0);
  ~SuggestCombo() override;

 private:
  NameSuggest* names_;
};

class Timer {
 public:
  explicit Timer(unsigned long milliseconds);
  Timer(unsigned long milliseconds, Window* window, unsigned id);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Start();
  void Stop();
  bool ownsEvent(TimerEvent event) const;

 private:
  uint32_t id_;
  Window* window_;
  uint32_t interval_ms_;
  std::unique_ptr<corbel::Timer> platform_;
};

class Scale : public Control {
 public:
  Scale(DialogWindow* dialog, unsigned id);
  ~Scale() override;
  void _setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                            ResID id, PlatformStyle style);
  using Control::_setPositionAndStyle;
  void _migrate(corbel::Canvas* canvas, Point offset);
  // Raised to 1 and lowered to 100.
  void SetValue(int value);

 private:
  PlatformStyle style_;
  int32_t value_ = 0;
  int32_t armRange_ = 0;
};
