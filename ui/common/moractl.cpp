// The GUI's combo box for names, its suggesting form, the window timer and
// the progress scale (moractl.h).
#include "ui/common/moractl.h"

#include <algorithm>
#include <cwctype>

#include "mora/co/trace.h"
#include "ui/common/gi_cfg.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/framework/mrxcvdlg.h"

namespace {

// Wraps corbel platform objects in dialog controls that outlive them. The combo and the scale get
// one platform control in the layout canvas and a second in _migrate, so text, a text limit or a
// style held in the wrapper is put onto the new control there. Event handlers follow the same
// path: they are taken off a control before it is replaced or destroyed and set on its successor.
// The timer creates its platform object at Start and recognises its ticks by the id that object
// reports. The scale needs _migrate to have run before a value can be turned into a pixel
// position.
constexpr int16_t kTypeScale = 12;

// Platform controls take 16-bit ids; a larger id would lose its upper bits here.
uint16_t wid(unsigned id) { return static_cast<uint16_t>(id); }

}  // namespace

// ---- MoraCombo ----

MoraCombo::MoraCombo(DialogWindow* dialog, unsigned id, ComboStyle style, DialogMode mode)
    : ComboBox(dialog, id), comboStyle_(style), mode_(mode) {
  UI_TRACE("MoraCombo constructor");
  _setDialogMode(mode);
}

// This form has its platform control from the start, made by the ComboBox base, so read-only
// state, style and event handling can be set in the constructor. The dialog form leaves these
// steps to _migrate.
MoraCombo::MoraCombo(Window* parent, unsigned id, Point position, Dimension size, ComboStyle style, DialogMode mode)
    : ComboBox(parent, id, position, size, style), comboStyle_(style), mode_(mode) {
  UI_TRACE("MoraCombo positional constructor");
  _setDialogMode(mode);
  if (closedList()) static_cast<corbel::ComboBox&>(need()).setReadOnly();
  SetStdStyle(AppendLast);
  handleEventsFor(control_.get());
}

// The handler has to come off while this object is still a MoraCombo: control_ belongs to a base
// and is still alive at this point.
MoraCombo::~MoraCombo() {
  UI_TRACE("MoraCombo destructor");
  if (control_ != nullptr) stopHandlingEventsFor(control_.get());
}

// A null text counts as empty. On a closed list the name is first looked up and added only when
// FindString answers -1, so setting the same name twice leaves one entry. With no platform control
// yet, the list is left alone and the text goes straight to TextControl; _migrate calls this again
// with the stored text, and the lookup is made then.
void MoraCombo::SetText(const char* text) {
  UI_TRACE("MoraCombo::SetText");
  const char* t = text != nullptr ? text : "";
  // An empty text is no name to offer in the list.
  if (control_ != nullptr && closedList() && *t != '\0' && FindString(t, 1) == -1) AddString(t, -1);
  TextControl::SetText(t);
}

void MoraCombo::SetTextLimit(unsigned int limit) {
  UI_TRACE("MoraCombo::SetTextLimit");
  if (control_ == nullptr) {
    co_trc2(tws, 3, 0, "MoraCombo::SetTextLimit", "Caching change for later (limit=%d)", static_cast<int>(limit));
    // The limit waits here until _migrate finds a value other than kNoLimit and calls this method
    // again, this time with a control to set it on.
    cachedLimit_ = static_cast<int32_t>(limit);
    return;
  }
  static_cast<corbel::ComboBox&>(*control_).setLimit(static_cast<int>(limit));
}

void MoraCombo::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                     int rowSpan, ResID textId, PlatformStyle style) {
  UI_TRACE("MoraCombo::_setPositionAndStyle");
  ComboBox::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId, style);
  // Goes through this class's SetText rather than the base's, so that a closed list gains the
  // stored name as an entry.
  if (!_storedText().empty()) SetText(_storedText().c_str());
}

void MoraCombo::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("MoraCombo::_migrate");
  // The base call below replaces control_, so the handler must leave the old control first;
  // afterwards the pointer leads to the new one.
  if (control_ != nullptr) stopHandlingEventsFor(control_.get());
  ComboBox::_migrate(canvas, offset);
  auto& combo = static_cast<corbel::ComboBox&>(need());
  if (mode_ == kDisplayMode) {
    co_trc2(tws, 3, 0, "MoraCombo::_migrate", "Setting read-only style");
    combo.setReadOnly();
  }
  // The new control starts without the cached limit and the stored text, so both are applied
  // again, through the same methods callers use.
  if (cachedLimit_ != kNoLimit) SetTextLimit(static_cast<unsigned int>(cachedLimit_));
  if (!_storedText().empty()) SetText(_storedText().c_str());
  handleEventsFor(control_.get());
}

// Works on one typed character. A non-letter such as '7' beeps and answers 1, which drops it; 'A'
// answers 0 and passes unchanged; 'a' is replaced in the event by 'A' and then passes with 0. What
// counts as a letter or a capital follows the C locale in force, since iswalpha, iswupper and
// towupper depend on it.
bool MoraCombo::characterKey(corbel::Event& event) {
  UI_TRACE("MoraCombo::characterKeyPress");
  const auto ch = static_cast<wint_t>(event.wparam());
  if (!std::iswalpha(ch)) {
    co_trc2(tws, 3, 0, "MoraCombo::characterKeyPress", "Non-alpha character");
    OS_BEEP(nullptr);
    return ui_trc_.ret_int(1) != 0;
  }
  if (std::iswupper(ch)) {
    co_trc2(tws, 3, 0, "MoraCombo::characterKeyPress", "Upper-case already");
    return ui_trc_.ret_int(0) != 0;
  }
  co_trc2(tws, 3, 0, "MoraCombo::characterKeyPress", "Lower-case");
  // The split at 0x100 affects the trace text alone; both kinds are converted the same way.
  co_trc2(tws, 3, 0, "MoraCombo::characterKeyPress", ch < 0x100 ? "SBCS character" : "DBCS character");
  event.replaceCharacter(static_cast<uint32_t>(std::towupper(ch)));
  return ui_trc_.ret_int(0) != 0;
}

// ---- SuggestCombo ----

SuggestCombo::SuggestCombo(DialogWindow* dialog, unsigned id, NameSuggest* names, DialogMode mode, int)
    : MoraCombo(dialog, id, DropDownCombo, mode), names_(names) {
  UI_TRACE("SuggestCombo constructor");
  // A combo without a name source is allowed; it starts with an empty list, and the destructor
  // then has nowhere to store its text.
  if (names_ == nullptr) return;
  for (int i = 0; i < names_->Count(); ++i) AddString(names_->Name(i), -1);
}

// Hands the final text back to the name source, so names_ must outlive this combo. The platform
// control is still there because base destructors run later; its text is preferred, being what the
// user last typed, and the stored text serves when no control was made. An empty text is not
// added.
SuggestCombo::~SuggestCombo() {
  UI_TRACE("SuggestCombo destructor");
  const std::string text = control_ != nullptr ? control_->text() : _storedText();
  if (!text.empty() && names_ != nullptr) names_->AddString(text.c_str());
}

// ---- Timer ----

Timer::Timer(unsigned long milliseconds) : id_(0), window_(nullptr), interval_ms_(static_cast<uint32_t>(milliseconds)) {
  UI_TRACE("Timer constructor 1");
}

Timer::Timer(unsigned long milliseconds, Window* window, unsigned id)
    : id_(id), window_(window), interval_ms_(static_cast<uint32_t>(milliseconds)) {
  UI_TRACE("Timer constructor 2");
}

Timer::~Timer() {
  UI_TRACE("Timer destructor");
  Stop();
}

// Each call builds a new platform timer, and the assignment destroys an earlier one. Without a
// window the owner is null.
void Timer::Start() {
  UI_TRACE("Timer::Start");
  corbel::Window* owner = window_ != nullptr ? window_->_frame() : nullptr;
  platform_ = std::make_unique<corbel::Timer>(owner, static_cast<uint16_t>(id_));
  platform_->start(static_cast<int>(interval_ms_));
  // The platform may give another id than the one asked for, and ownsEvent compares ticks with
  // this one.
  id_ = platform_->id();
}

void Timer::Stop() {
  UI_TRACE("Timer::Stop");
  // Stop before any Start does nothing, which lets the destructor call it unconditionally.
  if (platform_ != nullptr) platform_->stop();
}

bool Timer::ownsEvent(TimerEvent event) const {
  UI_TRACE("Timer::ownsEvent");
  return ui_trc_.ret_int(event.TimerID() == id_ ? 1 : 0) != 0;
}

// ---- Scale ----

Scale::Scale(DialogWindow* dialog, unsigned id)
    : Control(id, dialog), style_(corbel::default_style(corbel::WindowKind::progress)) {
  UI_TRACE("Scale constructor");
}

Scale::~Scale() {
  UI_TRACE("Scale destructor");
  dropPlatform();
}

void Scale::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                                 ResID, PlatformStyle style) {
  UI_TRACE("Scale::_setPositionAndStyle");
  if (canvas == nullptr) ui_fatal();
  style_ = style;
  co_trc2(tws, 3, 0, "Scale::_setPositionAndStyle", "canvas = %p", static_cast<void*>(canvas));
  // The bar must exist before the base places it, and its rectangle can be read only after that.
  control_ = std::make_unique<corbel::ProgressBar>(wid(id_), canvas, style_);
  Control::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan);
  const corbel::Rect r = control_->rect();
  co_trc2(tws, 3, 0, "Scale::_setPositionAndStyle", "Position: (%d,%d)", r.x, r.y);
  co_trc2(tws, 3, 0, "Scale::_setPositionAndStyle", "Dimensions: %d x %d", r.width, r.height);
}

void Scale::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("Scale::_migrate");
  need();
  // The old bar is kept in a local until the new one has its states, then handed to endMigration.
  auto old = beginMigration(std::make_unique<corbel::ProgressBar>(wid(id_), canvas, style_), offset, false, kTypeScale);
  applyStates();
  endMigration(std::move(old), true);
  // The range is read from the new bar, since SetValue scales against the bar on the real canvas.
  armRange_ = static_cast<corbel::ProgressBar&>(*control_).armRange();
  co_trc2(tws, 3, 0, "Scale::_migrate", "_size = %d", armRange_);
}

void Scale::SetValue(int value) {
  UI_TRACE("Scale::SetValue");
  co_trc2(tws, 3, 0, "Scale::SetValue", "Value = %d", value);
  value_ = std::clamp(value, 1, 100);
  co_trc2(tws, 3, 0, "Scale::SetValue", "_value = %d", value_);
  // Integer division rounds down: with a range of 250, value 33 gives 8250 / 100 = 82. Value 100
  // gives 250, one past the last position, and the next line lowers it to 249.
  int32_t arm = value_ * armRange_ / 100;
  if (arm == armRange_) arm = armRange_ - 1;
  co_trc2(tws, 3, 0, "Scale::SetValue", "New arm pos = %ld", static_cast<long>(arm));
  co_trc2(tws, 3, 0, "Scale::SetValue", "Current arm range=%ld", static_cast<long>(armRange_));
  static_cast<corbel::ProgressBar&>(need()).setArm(arm);
}
