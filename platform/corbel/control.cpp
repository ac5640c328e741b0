// The controls (control.h) over the toolkit's widgets. Each connects the
// toolkit's user-action signals (never the ones a program's own change
// emits) to the notification that event.h gives it.
#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QValidator>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "platform/corbel/app.h"
#include "platform/corbel/combo_list.h"
#include "platform/corbel/control.h"
#include "platform/corbel/native.h"

namespace corbel {

// Returns true and fills `code` for the seven slider actions listed. For anything else it returns
// false and leaves `code` untouched, so a caller must test the result before it reads the code.
bool scroll_code(int sliderAction, uint16_t& code) {
  switch (sliderAction) {
    case QAbstractSlider::SliderSingleStepSub: code = kScrollLineUp; return true;
    case QAbstractSlider::SliderSingleStepAdd: code = kScrollLineDown; return true;
    case QAbstractSlider::SliderPageStepSub: code = kScrollPageUp; return true;
    case QAbstractSlider::SliderPageStepAdd: code = kScrollPageDown; return true;
    case QAbstractSlider::SliderToMinimum: code = kScrollTop; return true;
    case QAbstractSlider::SliderToMaximum: code = kScrollBottom; return true;
    case QAbstractSlider::SliderMove: code = kScrollThumbTrack; return true;
    default: return false;
  }
}

// Packs two ids into one value: the window's own in the low 16 bits, its frame's in the high 16.
// Window 5 in frame 2 gives 0x00020005; without a frame the high half is 0.
uint32_t handle_of(Window* w) {
  Window* f = w->frame();
  return w->id() | (static_cast<uint32_t>(f != nullptr ? f->id() : 0) << 16);
}

namespace {

// The first parameter of a control notification: the id in the low half, the notification code in
// the high half. Id 10 with code 3 gives 0x0003000A.
uint32_t notify(uint16_t id, uint16_t code) { return id | (static_cast<uint32_t>(code) << 16); }

// The alive test comes first because a signal can arrive when the window object is gone, and id()
// and handle_of() both read from it. The two functions below follow the same order.
void raise_select(Window* w, uint16_t code) {
  if (is_alive(w)) raise(EventKind::select, kMsgCommand, notify(w->id(), code), handle_of(w), w, true);
}
void raise_enter(Window* w) {
  if (is_alive(w)) raise(EventKind::enter, kMsgCommand, notify(w->id(), kNotifyDoubleClick), handle_of(w), w, true);
}
void raise_edit(Window* w) {
  if (is_alive(w)) raise(EventKind::edit, kMsgCommand, notify(w->id(), kNotifyEditChange), handle_of(w), w, true);
}

// The control's widget, null once it went with its parent.
template <class T>
T* widget(const Window* w) {
  // The cast is not checked: T has to be the class the constructor made or a base of it. Where one
  // control has two possible widgets, as EntryField does, kind() must be asked before T is chosen.
  return static_cast<T*>(w->native()->widget.data());
}

// The text part of a spin box is a QLineEdit child that Qt creates itself, so it is looked up by
// type. The result is null when the spin box is gone.
QLineEdit* field_of(const Window* w) {
  QWidget* s = w->native()->widget.data();
  return s != nullptr ? s->findChild<QLineEdit*>() : nullptr;
}

// Makes typed letters capitals: the entry takes the validator's fixed text.
class UpperCase : public QValidator {
 public:
  using QValidator::QValidator;
  // The text is changed in place and accepted whatever it holds, so no key is refused. QLineEdit
  // holds back returnPressed while its validator does not accept, hence Acceptable also keeps
  // Enter working.
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

// Where `text` goes in `items` (0..n) to keep them sorted by the locale's
// collation.
template <class ItemText>
int sorted_place(int n, ItemText item, std::string_view text, bool ascending) {
  // strcoll needs a terminated string, which a string_view does not promise, so the text is copied
  // once before the loop.
  const std::string t(text);
  for (int i = 0; i < n; ++i) {
    const int order = std::strcoll(t.c_str(), item(i).c_str());
    // The comparison is strict, so a text equal to existing items goes behind them: "b" into a, b,
    // c ascending passes "a" and "b", stops at "c" and gives 2. The items must already be sorted
    // in the same direction, since the first place that fits ends the search.
    if (ascending ? order < 0 : order > 0) return i;
  }
  return n;
}

template <class ItemText>
int prefix_at(int n, ItemText item, std::string_view text, int from) {
  const QString wanted = qs(text);
  // A negative `from` starts at the first item. A `from` at or past the end skips the loop and
  // gives -1, the same answer as no match.
  for (int i = from < 0 ? 0 : from; i < n; ++i)
    if (item(i).startsWith(wanted, Qt::CaseInsensitive)) return i;
  return -1;
}

// The focus a button takes: by the Tab key when it is a tab stop, by a
// click unless its style keeps the focus where it is.
void set_button_focus(QAbstractButton* b, bool tabStop, bool focusOnClick) {
  // The click choice is kept on the widget because the focus policy merges it with the tab stop.
  // setGroupAndTab() reads it back to change the tab stop without losing it.
  b->setProperty("corbel.focusOnClick", focusOnClick);
  if (tabStop)
    b->setFocusPolicy(focusOnClick ? Qt::StrongFocus : Qt::TabFocus);
  else
    b->setFocusPolicy(focusOnClick ? Qt::ClickFocus : Qt::NoFocus);
}

// The group and tab-stop flags a control was made with, for the dump.
void keep_style(Window* w, Style style) {
  // Works on the widget without a null test, so a constructor may call it only after adopt() has
  // put the widget in place.
  QWidget* widget = w->native()->widget.data();
  widget->setProperty("corbel.group", style.has(style::group));
  widget->setProperty("corbel.tabStop", style.has(style::tabStop));
}

void apply_button_style(Window* w, QAbstractButton* b, Style style) {
  set_button_focus(b, true, !style.has(style::noFocusOnClick));
  keep_style(w, style);
}

// A drop-down combo whose list stays shut while it is read-only, unless it
// was made one whose items may still be picked.
class DropDownCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // Qt opens the list through this virtual for mouse, keyboard and program alike, so one test here
  // covers them all. Both properties come from ComboBox setters; one never set reads as false, so
  // the list opens by default.
  void showPopup() override {
    if (!property("corbel.readOnly").toBool() || property("corbel.pickable").toBool()) QComboBox::showPopup();
  }
};

// A spin that shows a list of texts, one position per text.
class TextSpinWidget : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;
  // The value of the spin box is an index into this list. TextSpin::insertItem() keeps the range
  // at 0 to the last index; before the first item the range is -1 to -1.
  QStringList items;
  // A text the program showed in place of an item, until the next step.
  QString shown;

  // The program's text must go before the step: the base class asks textFromValue() for the new
  // text, and that prefers `shown` as long as it is not null. clear() makes the string null, which
  // is what that test looks for.
  void stepBy(int steps) override {
    shown.clear();
    QSpinBox::stepBy(steps);
  }
  // Wide enough for its longest item: the spin box measures only the
  // texts of its two ends.
  QSize sizeHint() const override { return widened(QSpinBox::sizeHint()); }
  // The minimum is widened too, otherwise a tight layout could shrink the field below its longest
  // item.
  QSize minimumSizeHint() const override { return widened(QSpinBox::minimumSizeHint()); }

 protected:
  // A value outside the list, such as the -1 of an empty spin, shows as an empty text instead of
  // reading past the items.
  QString textFromValue(int value) const override {
    if (!shown.isNull()) return shown;
    return value >= 0 && value < items.size() ? items.at(value) : QString();
  }
  // The reverse of textFromValue() for item texts: the first equal item's index, or -1 for a text
  // that is no item.
  int valueFromText(const QString& text) const override { return static_cast<int>(items.indexOf(text)); }
  // QSpinBox itself accepts just numbers here and would refuse the item texts.
  QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }

 private:
  // Adds the difference between the longest item and the wider of the two end texts, which the
  // base hint already covers. With end texts of 30 pixels and a longest item of 50 the hint grows
  // by 20; when an end text is the longest it stays as it is.
  QSize widened(QSize hint) const {
    const QFontMetrics fm(font());
    int ends = 0, longest = 0;
    for (int v : {minimum(), maximum()}) ends = std::max(ends, fm.horizontalAdvance(textFromValue(v)));
    for (const QString& item : items) longest = std::max(longest, fm.horizontalAdvance(item));
    if (longest > ends) hint.rwidth() += longest - ends;
    return hint;
  }
};

}  // namespace

namespace {

// A static inside the function is built on first use, so a default may be set even while other
// globals are still being constructed. The map holds just the kinds that set_default_style() was
// called for.
std::map<WindowKind, Style>& process_styles() {
  static std::map<WindowKind, Style> styles;
  return styles;
}

// The styles used for kinds the program set no default for. The scroll bar is the one kind here
// without a tab stop.
Style layer_style(WindowKind kind) {
  switch (kind) {
    case WindowKind::pushButton:
    case WindowKind::radioButton:
    case WindowKind::checkBox:
      return style::visible | style::tabStop;
    case WindowKind::entry:
      return style::visible | style::tabStop | style::framed;
    case WindowKind::comboBox:
      return style::visible | style::tabStop | style::dropDownCombo;
    case WindowKind::scrollBar:
      return style::visible | style::vertical;
    default:
      return style::visible | style::tabStop;
  }
}

}  // namespace

// A style the program set replaces the built-in one whole; the two are not merged.
Style default_style(WindowKind kind) {
  const auto it = process_styles().find(kind);
  return it != process_styles().end() ? it->second : layer_style(kind);
}

// Whatever the given style leaves out, visible included, is then missing from the default of that
// kind. A second call for the same kind replaces the first.
void set_default_style(WindowKind kind, Style style) { process_styles()[kind] = style; }

PushButton::PushButton(uint16_t id, Window* parent, std::string_view text, Style style)
    : Window(WindowKind::pushButton, id, parent) {
  auto* b = new QPushButton(qs(text), content_of(parent));
  // Inside a dialog Qt makes push buttons auto-default, so that Enter presses whichever has the
  // focus. Turned off, the default button is the one chosen with setDefault().
  b->setAutoDefault(false);
  adopt(this, b);
  apply_button_style(this, b, style);
  const bool system = style.has(style::systemCommand);
  b->setProperty("corbel.sysCommand", system);
  // `system` is captured by value, so the kind of event is settled when the button is made. A
  // system command carries the bare id, whereas an ordinary command adds kNotifyClicked in the
  // high half.
  QObject::connect(b, &QPushButton::clicked, [this, system] {
    if (!is_alive(this)) return;
    if (system)
      raise(EventKind::sysCommand, kMsgSysCommand, this->id(), handle_of(this), this, true, CommandSource::pushButton);
    else
      raise(EventKind::command, kMsgCommand, notify(this->id(), kNotifyClicked), handle_of(this), this, true,
            CommandSource::pushButton);
  });
}

PushButton& PushButton::setDefault(bool on) {
  if (auto* b = widget<QPushButton>(this)) b->setDefault(on);
  return *this;
}
// click() emits the same clicked signal as the mouse, so the command reaches the handlers in the
// same way. False means the button is disabled or its widget is gone. Nothing of the object is
// read after click(), because a handler may have destroyed it.
bool PushButton::press() {
  auto* b = widget<QPushButton>(this);
  if (b == nullptr || !b->isEnabled()) return false;
  b->click();
  return true;
}

bool PushButton::isDefault() const {
  auto* b = widget<QPushButton>(this);
  return b != nullptr && b->isDefault();
}

PushButton& PushButton::setGroupAndTab(bool group, bool tabStop) {
  if (auto* b = widget<QPushButton>(this)) {
    b->setProperty("corbel.group", group);
    b->setProperty("corbel.tabStop", tabStop);
    // The focus policy is worked out again from the new tab stop and the remembered click choice.
    // setFocusOnClick() does the reverse with the remembered tab stop.
    set_button_focus(b, tabStop, b->property("corbel.focusOnClick").toBool());
  }
  return *this;
}

PushButton& PushButton::setFocusOnClick(bool on) {
  if (auto* b = widget<QPushButton>(this)) set_button_focus(b, b->property("corbel.tabStop").toBool(), on);
  return *this;
}

PushButton& PushButton::setPicture(uint16_t resource) {
  // Keeps the number that was asked for even if the picture cannot be loaded; hasPicture() tells
  // whether one is really shown.
  picture_ = resource;
  auto* b = widget<QPushButton>(this);
  if (b == nullptr) return *this;
  QPixmap pixmap;
  // Resource 0 takes the picture away without a message. A resource that cannot be found or loaded
  // is reported on stderr, and the pixmap stays null, so a picture shown before goes in that case
  // too.
  const auto file = resource != 0 ? Application::current().resources().bitmap(resource) : std::nullopt;
  if (resource != 0 && (!file || !pixmap.load(QString::fromStdString(*file))))
    std::fprintf(stderr, "corbel: bitmap %u cannot be loaded\n", static_cast<unsigned>(resource));
  b->setIcon(QIcon(pixmap));
  b->setIconSize(pixmap.size());
  b->setProperty("corbel.picture", !pixmap.isNull());
  // The text is dropped only once a picture is there, so a button whose picture failed to load
  // keeps its caption. Taking the picture away later does not bring the caption back.
  if (!pixmap.isNull()) b->setText({});
  return *this;
}

bool PushButton::hasPicture() const {
  auto* b = widget<QPushButton>(this);
  return b != nullptr && b->property("corbel.picture").toBool();
}

RadioButton::RadioButton(uint16_t id, Window* parent, std::string_view text, Style style)
    : Window(WindowKind::radioButton, id, parent) {
  auto* b = new QRadioButton(qs(text), content_of(parent));
  adopt(this, b);
  apply_button_style(this, b, style);
  // clicked comes from the button the user picked. The neighbour that loses its mark through the
  // group emits just toggled, so one choice raises one event.
  QObject::connect(b, &QRadioButton::clicked, [this] { raise_select(this, kNotifyClicked); });
}

RadioButton& RadioButton::select(bool on) {
  auto* b = widget<QRadioButton>(this);
  if (b == nullptr) return *this;
  // The program may clear the one selected button of its group, which the
  // user cannot.
  const bool exclusive = b->autoExclusive();
  // Qt ignores setChecked(false) on the checked button of an auto-exclusive group, so the button
  // leaves the group for this one call.
  if (!on) b->setAutoExclusive(false);
  b->setChecked(on);
  // The saved value is put back rather than true, because setExclusive(false) may have taken the
  // button out of its group for good.
  b->setAutoExclusive(exclusive);
  return *this;
}
RadioButton& RadioButton::setExclusive(bool on) {
  if (auto* b = widget<QRadioButton>(this)) b->setAutoExclusive(on);
  return *this;
}

bool RadioButton::isSelected() const {
  auto* b = widget<QRadioButton>(this);
  return b != nullptr && b->isChecked();
}

CheckBox::CheckBox(uint16_t id, Window* parent, std::string_view text, Style style)
    : Window(WindowKind::checkBox, id, parent) {
  auto* b = new QCheckBox(qs(text), content_of(parent));
  adopt(this, b);
  apply_button_style(this, b, style);
  QObject::connect(b, &QCheckBox::clicked, [this] { raise_select(this, kNotifyClicked); });
}

CheckBox& CheckBox::select(bool on) {
  if (auto* b = widget<QCheckBox>(this)) b->setChecked(on);
  return *this;
}
bool CheckBox::isSelected() const {
  auto* b = widget<QCheckBox>(this);
  return b != nullptr && b->isChecked();
}

StaticText::StaticText(uint16_t id, Window* parent, std::string_view text, Style style)
    : Window(WindowKind::staticText, id, parent) {
  auto* l = new QLabel(qs(text), content_of(parent));
  l->setAlignment((style.has(style::centred) ? Qt::AlignHCenter : Qt::AlignLeft) |
                  (style.has(style::bottomAligned) ? Qt::AlignBottom : Qt::AlignVCenter));
  adopt(this, l);
  keep_style(this, style);
}

StaticText& StaticText::setAlignment(Across across, Down down) {
  // The tables are indexed by the enum values, so their order must match Across and Down: left,
  // centre, right and top, middle, bottom.
  static constexpr Qt::Alignment kAcross[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
  static constexpr Qt::Alignment kDown[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
  if (auto* l = widget<QLabel>(this))
    l->setAlignment(kAcross[static_cast<int>(across)] | kDown[static_cast<int>(down)]);
  return *this;
}

std::string StaticText::alignment() const {
  auto* l = widget<QLabel>(this);
  if (l == nullptr) return "";
  // "left" and "middle" are the answers when none of the tested flags is set. A label aligned with
  // AlignHCenter and AlignBottom reads "centre bottom".
  const Qt::Alignment a = l->alignment();
  const char* across = a.testFlag(Qt::AlignHCenter) ? "centre" : a.testFlag(Qt::AlignRight) ? "right" : "left";
  const char* down = a.testFlag(Qt::AlignBottom) ? "bottom" : a.testFlag(Qt::AlignTop) ? "top" : "middle";
  return std::string(across) + " " + down;
}

EntryField::EntryField(uint16_t id, Window* parent, bool multiLine, Style style)
    : Window(multiLine ? WindowKind::multiLineEntry : WindowKind::entry, id, parent) {
  if (multiLine) {
    auto* e = new QPlainTextEdit(content_of(parent));
    adopt(this, e);
    // Qt delivers the mouse events of a scroll area to its viewport, not to the edit widget, so
    // the viewport is the one to watch.
    watch(e->viewport(), this);
    QObject::connect(e, &QPlainTextEdit::textChanged, [this, e] {
      // textChanged also follows setPlainText: only a user's edit counts,
      // and one past the limit is taken back.
      if (e->property("corbel.programChange").toBool()) return;
      // A limit never set has to be told apart from 0, since an invalid property would convert to
      // 0 and allow no text at all. -1 stands for no limit.
      const int limit = e->property("corbel.limit").isValid() ? e->property("corbel.limit").toInt() : -1;
      const QString typed = e->toPlainText();
      if (limit >= 0 && typed.size() > limit) {
        // What came in last stands before the cursor: that goes again.
        const int excess = static_cast<int>(typed.size()) - limit;
        // With a limit of 5, an X typed into "abcde" after "ab" gives "abXcde" with the cursor at
        // 3. The excess is 1, so one character is removed at 2, and "abcde" is back with the
        // cursor at 2.
        const int at = std::max(0, e->textCursor().position() - excess);
        // setPlainText() emits textChanged again from inside this handler. The flag makes that
        // nested call return at its first test, so it neither trims again nor raises an edit.
        e->setProperty("corbel.programChange", true);
        e->setPlainText(QString(typed).remove(at, excess));
        // setPlainText() puts the cursor at the start of the text, so it has to be moved back to
        // where the removed characters stood.
        QTextCursor cursor = e->textCursor();
        cursor.setPosition(at);
        e->setTextCursor(cursor);
        e->setProperty("corbel.programChange", false);
        // Leaves without raise_edit(): a change that was cut back is not reported.
        return;
      }
      raise_edit(this);
    });
  } else {
    auto* e = new QLineEdit(content_of(parent));
    adopt(this, e);
    QObject::connect(e, &QLineEdit::textEdited, [this] { raise_edit(this); });
    QObject::connect(e, &QLineEdit::returnPressed, [this] { raise_enter(this); });
  }
  keep_style(this, style);
  // The setters pick the widget class by kind() and need the widget in place, so the style is
  // applied after both branches have called adopt().
  setReadOnly(style.has(style::readOnly));
  if (!multiLine) {
    setMasked(style.has(style::unreadable));
    setUpperCase(style.has(style::upperCase));
  }
}

// QLineEdit cuts its text and holds the limit by itself. QPlainTextEdit has no such limit, so the
// number is kept as a property, enforced while the user types, and a text already too long is cut
// here through setText(), which raises no edit.
EntryField& EntryField::setLimit(int characters) {
  if (kind() == WindowKind::entry) {
    if (auto* e = widget<QLineEdit>(this)) e->setMaxLength(characters);
  } else if (auto* m = widget<QPlainTextEdit>(this)) {
    m->setProperty("corbel.limit", characters);
    if (m->toPlainText().size() > characters) setText(m->toPlainText().left(characters).toStdString());
  }
  return *this;
}

// The two kinds differ in what they answer: a single-line entry gives the limit of its QLineEdit,
// or 0 when the widget is gone, while a multi-line one gives -1 when no limit was set or the
// widget is gone.
int EntryField::limit() const {
  if (kind() == WindowKind::entry) {
    auto* e = widget<QLineEdit>(this);
    return e != nullptr ? e->maxLength() : 0;
  }
  auto* m = widget<QPlainTextEdit>(this);
  return m != nullptr && m->property("corbel.limit").isValid() ? m->property("corbel.limit").toInt() : -1;
}

EntryField& EntryField::setReadOnly(bool on) {
  if (kind() == WindowKind::entry) {
    if (auto* e = widget<QLineEdit>(this)) e->setReadOnly(on);
  } else if (auto* m = widget<QPlainTextEdit>(this)) {
    m->setReadOnly(on);
  }
  return *this;
}

bool EntryField::isReadOnly() const {
  if (kind() == WindowKind::entry) {
    auto* e = widget<QLineEdit>(this);
    return e != nullptr && e->isReadOnly();
  }
  auto* m = widget<QPlainTextEdit>(this);
  return m != nullptr && m->isReadOnly();
}

// A multi-line field cannot be masked: the call does nothing there and isMasked() answers false.
EntryField& EntryField::setMasked(bool on) {
  if (kind() != WindowKind::entry) return *this;
  if (auto* e = widget<QLineEdit>(this)) {
    e->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
  }
  return *this;
}

bool EntryField::isMasked() const {
  auto* e = kind() == WindowKind::entry ? widget<QLineEdit>(this) : nullptr;
  return e != nullptr && e->echoMode() == QLineEdit::Password;
}

EntryField& EntryField::setUpperCase(bool on) {
  if (kind() != WindowKind::entry) return *this;
  if (auto* e = widget<QLineEdit>(this)) {
    // setValidator() does not delete the validator it replaces, which as a child of the entry
    // would stay until the entry goes. Deleting null is harmless on the first call.
    delete e->validator();
    e->setValidator(on ? new UpperCase(e) : nullptr);
  }
  return *this;
}

// Takes the presence of a validator as the answer. That holds as long as UpperCase is the one kind
// of validator these entries are given.
bool EntryField::isUpperCase() const {
  auto* e = kind() == WindowKind::entry ? widget<QLineEdit>(this) : nullptr;
  return e != nullptr && e->validator() != nullptr;
}

std::pair<int, int> EntryField::selection() const {
  if (kind() == WindowKind::entry) {
    auto* e = widget<QLineEdit>(this);
    if (e == nullptr) return {0, 0};
    // QLineEdit reports -1 as the start when nothing is selected, so the cursor position is
    // returned twice instead. The multi-line field gives an empty range at the cursor by itself.
    if (!e->hasSelectedText()) return {e->cursorPosition(), e->cursorPosition()};
    return {e->selectionStart(), e->selectionEnd()};
  }
  auto* m = widget<QPlainTextEdit>(this);
  if (m == nullptr) return {0, 0};
  const QTextCursor c = m->textCursor();
  return {c.selectionStart(), c.selectionEnd()};
}

EntryField& EntryField::select(int start, int end) {
  if (kind() == WindowKind::entry) {
    // QLineEdit takes a start and a length, not an end. An end before the start gives a negative
    // length, which selects backwards and leaves the cursor at `end`.
    if (auto* e = widget<QLineEdit>(this)) e->setSelection(start, end - start);
  } else if (auto* m = widget<QPlainTextEdit>(this)) {
    QTextCursor c = m->textCursor();
    const int n = static_cast<int>(m->toPlainText().size());
    // QTextCursor refuses a position outside the text, so both ends are clamped: select(2, 9) in a
    // text of 4 characters selects from 2 to 4. The first call sets the anchor; the second keeps
    // it and moves the cursor.
    c.setPosition(std::clamp(start, 0, n));
    c.setPosition(std::clamp(end, 0, n), QTextCursor::KeepAnchor);
    m->setTextCursor(c);
  }
  return *this;
}

Window& EntryField::setText(std::string_view text) {
  if (kind() == WindowKind::entry) {
    if (auto* e = widget<QLineEdit>(this)) e->setText(qs(text));
  } else if (auto* m = widget<QPlainTextEdit>(this)) {
    // The flag tells the textChanged handler that the program is writing. The single-line entry
    // needs none, as its textEdited signal does not follow setText().
    m->setProperty("corbel.programChange", true);
    const int limit = m->property("corbel.limit").isValid() ? m->property("corbel.limit").toInt() : -1;
    m->setPlainText(limit >= 0 ? qs(text).left(limit) : qs(text));
    m->setProperty("corbel.programChange", false);
  }
  return *this;
}

std::string EntryField::text() const {
  if (kind() == WindowKind::entry) {
    auto* e = widget<QLineEdit>(this);
    return e != nullptr ? e->text().toStdString() : std::string();
  }
  auto* m = widget<QPlainTextEdit>(this);
  return m != nullptr ? m->toPlainText().toStdString() : std::string();
}

ListBox::ListBox(uint16_t id, Window* parent, bool multipleSelect)
    : ListBox(id, parent, multipleSelect ? style::visible | style::multipleSel : style::visible) {}

ListBox::ListBox(uint16_t id, Window* parent, Style style) : Window(WindowKind::listBox, id, parent) {
  auto* l = new QListWidget(content_of(parent));
  // Extended selection wins when a style carries both flags; with neither, one item at a time can
  // be selected.
  l->setSelectionMode(style.has(style::extendedSel)   ? QAbstractItemView::ExtendedSelection
                      : style.has(style::multipleSel) ? QAbstractItemView::MultiSelection
                                                      : QAbstractItemView::SingleSelection);
  adopt(this, l);
  keep_style(this, style);
  watch(l->viewport(), this);
  // Unlike clicked of the buttons, this signal also follows changes the program makes.
  // insertItem(), removeItem(), removeAll() and select() therefore block the list's signals, and a
  // new method that can alter the selection has to do the same.
  QObject::connect(l, &QListWidget::itemSelectionChanged, [this] { raise_select(this, kNotifySelChange); });
  QObject::connect(l, &QListWidget::itemDoubleClicked, [this](QListWidgetItem*) { raise_enter(this); });
}

ListBox::Selecting ListBox::selecting() const {
  auto* l = widget<QListWidget>(this);
  if (l == nullptr) return Selecting::single;
  switch (l->selectionMode()) {
    case QAbstractItemView::MultiSelection: return Selecting::multiple;
    case QAbstractItemView::ExtendedSelection: return Selecting::extended;
    default: return Selecting::single;
  }
}

int ListBox::addItem(std::string_view text) { return insertItem(count(), text); }

// An index below 0 or past the end appends. The result is the place the item really took, or -1
// when the widget is gone.
int ListBox::insertItem(int index, std::string_view text) {
  auto* l = widget<QListWidget>(this);
  if (l == nullptr) return -1;
  // Blocks the signals of the list widget, not those of its model, so the new row still shows.
  const QSignalBlocker quiet(l);
  if (index < 0 || index > l->count()) index = l->count();
  l->insertItem(index, qs(text));
  return index;
}

int ListBox::insertSorted(std::string_view text, bool ascending) {
  return insertItem(sorted_place(count(), [this](int i) { return itemText(i); }, text, ascending), text);
}

int ListBox::findPrefix(std::string_view text, int from) const {
  auto* l = widget<QListWidget>(this);
  if (l == nullptr) return -1;
  return prefix_at(l->count(), [l](int i) { return l->item(i)->text(); }, text, from);
}

void ListBox::scrollToTop(int index) {
  auto* l = widget<QListWidget>(this);
  // Near the end of the list the view cannot scroll far enough, so the item is then visible but
  // not in the first row.
  if (l != nullptr && index >= 0 && index < l->count()) l->scrollToItem(l->item(index), QAbstractItemView::PositionAtTop);
}

namespace {

// Takes the first row's height for all rows. An empty list has no row to measure, so the font's
// height stands in, which also keeps the division in rowsShown() from meeting 0.
int row_height(const QListWidget* l) {
  const int hint = l->count() > 0 ? l->sizeHintForRow(0) : -1;
  return hint > 0 ? hint : QFontMetrics(l->font()).height();
}

}  // namespace

// Five rows of 18 pixels with a frame of 1 give a fixed height of 5 * 18 + 2 * 1 = 92. The height
// is worked out once from the row height at this moment, so a later change of font does not adjust
// it. Fewer than one row counts as one.
ListBox& ListBox::setVisibleRows(int rows) {
  if (auto* l = widget<QListWidget>(this)) l->setFixedHeight(std::max(1, rows) * row_height(l) + 2 * l->frameWidth());
  return *this;
}

int ListBox::rowsShown() const {
  auto* l = widget<QListWidget>(this);
  // The division drops the remainder, so a row that is partly visible at the bottom is not
  // counted: 100 pixels at 18 a row give 5.
  return l != nullptr ? l->viewport()->height() / row_height(l) : 0;
}

// Asks for the item just inside the top left corner of the viewport. -1 means an empty list or no
// widget; if the point hits no item although there are some, the first row is assumed.
int ListBox::topIndex() const {
  auto* l = widget<QListWidget>(this);
  if (l == nullptr || l->count() == 0) return -1;
  const QListWidgetItem* top = l->itemAt(QPoint(1, 1));
  return top != nullptr ? l->row(top) : 0;
}

bool ListBox::removeItem(int index) {
  auto* l = widget<QListWidget>(this);
  if (l == nullptr || index < 0 || index >= l->count()) return false;
  const QSignalBlocker quiet(l);
  // takeItem() hands the item over to the caller, so it must be deleted here.
  delete l->takeItem(index);
  return true;
}

void ListBox::removeAll() {
  auto* l = widget<QListWidget>(this);
  if (l == nullptr) return;
  const QSignalBlocker quiet(l);
  l->clear();
}

int ListBox::count() const {
  auto* l = widget<QListWidget>(this);
  return l != nullptr ? l->count() : 0;
}

std::string ListBox::itemText(int index) const {
  auto* l = widget<QListWidget>(this);
  return l != nullptr && index >= 0 && index < l->count() ? l->item(index)->text().toStdString() : std::string();
}

ListBox& ListBox::select(int index, bool on) {
  auto* l = widget<QListWidget>(this);
  if (l == nullptr) return *this;
  const QSignalBlocker quiet(l);
  if (index >= 0 && index < l->count()) {
    // With single selection the current row moves as well, so the arrow keys go on from the
    // selected item. In the other modes the cursor stays where the user left it.
    if (l->selectionMode() == QAbstractItemView::SingleSelection && on) l->setCurrentRow(index);
    l->item(index)->setSelected(on);
  }
  return *this;
}

// The calls do not nest: one resumeDrawing() ends any number of suspensions.
ListBox& ListBox::suspendDrawing() {
  if (auto* l = widget<QListWidget>(this)) l->setUpdatesEnabled(false);
  return *this;
}

ListBox& ListBox::resumeDrawing() {
  if (auto* l = widget<QListWidget>(this)) {
    l->setUpdatesEnabled(true);
    l->viewport()->update();
  }
  return *this;
}

bool ListBox::isDrawingSuspended() const {
  auto* l = widget<QListWidget>(this);
  // This attribute is set by a suspension of the list itself. Asking updatesEnabled() instead
  // would also report a parent window whose drawing is off.
  return l != nullptr && l->testAttribute(Qt::WA_ForceUpdatesDisabled);
}

// selections() goes through the rows from the top, so with several selected this is the lowest
// row; -1 when there is none.
int ListBox::selection() const {
  const std::vector<int> all = selections();
  return all.empty() ? -1 : all.front();
}

std::vector<int> ListBox::selections() const {
  auto* l = widget<QListWidget>(this);
  std::vector<int> rows;
  for (int i = 0; l != nullptr && i < l->count(); ++i)
    if (l->item(i)->isSelected()) rows.push_back(i);
  return rows;
}

int SelectionCursor::first() {
  at_ = -1;
  return next();
}

// The search starts behind the last row found and reads the selection anew for each row, so a
// change between two calls is noticed. at_ is a row number, not tied to an item, so rows inserted
// or removed meanwhile shift what it stands for.
int SelectionCursor::next() {
  for (int i = at_ + 1; i < list_->count(); ++i) {
    const std::vector<int> rows = list_->selections();
    if (std::find(rows.begin(), rows.end(), i) != rows.end()) return at_ = i;
  }
  // Parks the cursor behind the last item, so further calls keep returning -1 until first() starts
  // over or items are added.
  at_ = list_->count();
  return -1;
}

namespace {

ComboStyle combo_kind(Style style) {
  // The drop-down list is asked for first and so wins if a style carries both flags. A style with
  // neither makes a simple combo.
  if (style.has(style::dropDownListCombo)) return ComboStyle::dropDownList;
  if (style.has(style::dropDownCombo)) return ComboStyle::dropDown;
  return ComboStyle::simple;
}

}  // namespace

ComboBox::ComboBox(uint16_t id, Window* parent, Style style) : ComboBox(id, parent, combo_kind(style)) {
  keep_style(this, style);
}

ComboBox::ComboBox(uint16_t id, Window* parent, ComboStyle style) : Window(WindowKind::comboBox, id, parent), style_(style) {
  auto* c = style == ComboStyle::simple ? make_simple_combo(content_of(parent)) : new DropDownCombo(content_of(parent));
  // Must come before lineEdit() is asked for below, because a combo has a line edit only while it
  // is editable.
  c->setEditable(style != ComboStyle::dropDownList);
  // By default Qt adds a typed text to the items when Enter is pressed; here the list changes
  // through the program alone.
  c->setInsertPolicy(QComboBox::NoInsert);
  adopt(this, c);
  if (QLineEdit* e = c->lineEdit()) {
    watch(e, this);
    QObject::connect(e, &QLineEdit::textEdited, [this] { raise_edit(this); });
    QObject::connect(e, &QLineEdit::returnPressed, [this] { raise_enter(this); });
  }
  if (QAbstractItemView* open = open_list_of(c)) watch(open->viewport(), this);
  // activated follows a pick by the user, even of the item already shown, and not
  // setCurrentIndex(). That is why the methods below can change the index without raising a
  // selection.
  QObject::connect(c, QOverload<int>::of(&QComboBox::activated), [this](int) { raise_select(this, kNotifySelChange); });
}

int ComboBox::addItem(std::string_view text) { return insertItem(count(), text); }

int ComboBox::insertItem(int index, std::string_view text) {
  auto* c = widget<QComboBox>(this);
  if (c == nullptr) return -1;
  if (index < 0 || index > c->count()) index = c->count();
  // Qt makes the first item put into an empty combo the current one. The index and text from
  // before the insertion are noted so that this can be undone.
  const int was = c->currentIndex();
  const QString typed = c->currentText();
  c->insertItem(index, qs(text));
  // A drop-down list shows nothing until something is chosen; so does a
  // combo filled without a choice, which keeps the text it had.
  if (was < 0 && c->currentIndex() >= 0 &&
      (style_ == ComboStyle::dropDownList || c->property("corbel.noChoice").toBool())) {
    // Taking the choice back also empties the entry, so the earlier text is written again
    // afterwards. The blocker hides this detour from anything connected to the combo.
    const QSignalBlocker quiet(c);
    c->setCurrentIndex(-1);
    if (c->isEditable()) c->setEditText(typed);
  }
  return index;
}

int ComboBox::insertSorted(std::string_view text, bool ascending) {
  return insertItem(sorted_place(count(), [this](int i) { return itemText(i); }, text, ascending), text);
}

bool ComboBox::removeItem(int index) {
  auto* c = widget<QComboBox>(this);
  if (c == nullptr || index < 0 || index >= c->count()) return false;
  // Needs no blocker, unlike ListBox::removeItem(): the signals connected in the constructor
  // follow the user's actions, not a removal by the program.
  c->removeItem(index);
  return true;
}

int ComboBox::findPrefix(std::string_view text, int from) const {
  auto* c = widget<QComboBox>(this);
  if (c == nullptr) return -1;
  return prefix_at(c->count(), [c](int i) { return c->itemText(i); }, text, from);
}

namespace {

// The list a combo shows its items in: the open one of a simple combo, the
// drop-down's otherwise.
QAbstractItemView* shown_list(const QComboBox* c) {
  // A combo without an open list falls back to the drop-down's own view, so scrollToTop() and
  // topIndex() work on either without knowing the style.
  QAbstractItemView* open = open_list_of(c);
  return open != nullptr ? open : c->view();
}

}  // namespace

void ComboBox::scrollToTop(int index) {
  auto* c = widget<QComboBox>(this);
  if (c == nullptr || index < 0 || index >= c->count()) return;
  shown_list(c)->scrollTo(c->model()->index(index, c->modelColumn()), QAbstractItemView::PositionAtTop);
}

int ComboBox::topIndex() const {
  auto* c = widget<QComboBox>(this);
  if (c == nullptr || c->count() == 0) return -1;
  const QModelIndex top = shown_list(c)->indexAt(QPoint(1, 1));
  return top.isValid() ? top.row() : 0;
}

void ComboBox::removeAll() {
  if (auto* c = widget<QComboBox>(this)) c->clear();
}
int ComboBox::count() const {
  auto* c = widget<QComboBox>(this);
  return c != nullptr ? c->count() : 0;
}

std::string ComboBox::itemText(int index) const {
  auto* c = widget<QComboBox>(this);
  return c != nullptr && index >= 0 && index < c->count() ? c->itemText(index).toStdString() : std::string();
}

ComboBox& ComboBox::select(int index) {
  // An index outside the items clears the choice, whereas ListBox::select() ignores it.
  if (auto* c = widget<QComboBox>(this)) c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
  return *this;
}

int ComboBox::selection() const {
  auto* c = widget<QComboBox>(this);
  return c != nullptr ? c->currentIndex() : -1;
}

Window& ComboBox::setText(std::string_view text) {
  auto* c = widget<QComboBox>(this);
  if (c == nullptr) return *this;
  QString t = qs(text);
  // Cut before it is used, so a list-only combo looks for the shortened text: with a limit of 3,
  // "abcd" searches for "abc". A limit of 0 means none.
  if (const int most = limit(); most > 0 && t.size() > most) t.truncate(most);
  // Without an entry the combo can show nothing but its items. A text that is not among them gives
  // -1 from findText(), which leaves no choice.
  if (c->isEditable())
    c->setEditText(t);
  else
    c->setCurrentIndex(c->findText(t));
  return *this;
}

std::string ComboBox::text() const {
  auto* c = widget<QComboBox>(this);
  return c != nullptr ? c->currentText().toStdString() : std::string();
}

ComboBox& ComboBox::setLimit(int characters) {
  auto* c = widget<QComboBox>(this);
  if (c == nullptr) return *this;
  // 32767 is QLineEdit's own default maximum and stands for no limit. limit() turns it back into
  // 0, so setLimit(0) and a negative number both read as 0 afterwards, and so would an explicit
  // 32767.
  if (QLineEdit* e = c->lineEdit()) e->setMaxLength(characters > 0 ? characters : 32767);
  // A drop-down list has no entry: the limit bounds the text it is given.
  c->setProperty("corbel.limit", std::max(characters, 0));
  return *this;
}

int ComboBox::limit() const {
  auto* c = widget<QComboBox>(this);
  if (c == nullptr) return 0;
  if (QLineEdit* e = c->lineEdit()) return e->maxLength() != 32767 ? e->maxLength() : 0;
  return c->property("corbel.limit").toInt();
}

ComboBox& ComboBox::setReadOnly(bool on) {
  auto* c = widget<QComboBox>(this);
  if (c == nullptr) return *this;
  // The property is what keeps the list shut in DropDownCombo::showPopup(); the line edit, where
  // there is one, is made read-only separately.
  c->setProperty("corbel.readOnly", on);
  if (QLineEdit* e = c->lineEdit()) e->setReadOnly(on);
  return *this;
}

ComboBox& ComboBox::setFilledWithoutChoice(bool on) {
  // Read by insertItem() at the moment an item goes in, so it has to be set before the first item
  // is added to have an effect.
  if (auto* c = widget<QComboBox>(this)) c->setProperty("corbel.noChoice", on);
  return *this;
}

ComboBox& ComboBox::setPickableWhenReadOnly(bool on) {
  if (auto* c = widget<QComboBox>(this)) c->setProperty("corbel.pickable", on);
  return *this;
}

bool ComboBox::isReadOnly() const {
  auto* c = widget<QComboBox>(this);
  return c != nullptr && c->property("corbel.readOnly").toBool();
}

ComboBox& ComboBox::setDropDownRows(int rows) {
  if (auto* c = widget<QComboBox>(this)) c->setMaxVisibleItems(std::max(rows, 1));
  return *this;
}

int ComboBox::dropDownRows() const {
  auto* c = widget<QComboBox>(this);
  return c != nullptr ? c->maxVisibleItems() : 0;
}

namespace {

QColor qcolour(Rgb c) { return QColor(c.red, c.green, c.blue); }
Rgb rgb_of(const QColor& c) {
  return Rgb{static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue())};
}

// The x of a tick in a bar `width` pixels wide.
int tick_x(int tick, int ticks, int width) { return ticks > 1 ? tick * (width - 1) / (ticks - 1) : 0; }

// The toolkit's bar, which draws shaft, arm and tick marks itself when its
// program set any of them (control.h).
class TickedBar : public QProgressBar {
 public:
  // The bar keeps no copy of the arm, ticks, marks or colours. It asks its owner at each paint and
  // size request, so a setter just has to store its value and call repaint(). The owner is not
  // owned here.
  TickedBar(QWidget* parent, const ProgressBar* owner) : QProgressBar(parent), owner_(owner) {}
  // Tall enough for the shaft, the longest mark and a line of text.
  QSize sizeHint() const override {
    const QSize own = QProgressBar::sizeHint();
    if (!owner_->drawsOwnShaft()) return own;
    // Adds up what lies under each other: a shaft of 12, a longest mark of 5 and text 15 high with
    // one pixel of space make 12 + 5 + 16 = 33. Without any text the last part falls away.
    int below = 0;
    bool texts = false;
    for (const ProgressBar::TickMark& m : owner_->tickMarks()) {
      below = std::max(below, m.length);
      texts = texts || !m.text.empty();
    }
    const int shaft = owner_->shaftBreadth() > 0 ? owner_->shaftBreadth() : own.height();
    return QSize(own.width(), shaft + below + (texts ? QFontMetrics(font()).height() + 1 : 0));
  }
  // The minimum height equals the full hint, so a layout cannot squeeze the marks and texts out of
  // the bar.
  QSize minimumSizeHint() const override {
    return owner_->drawsOwnShaft() ? QSize(QProgressBar::minimumSizeHint().width(), sizeHint().height())
                                   : QProgressBar::minimumSizeHint();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!owner_->drawsOwnShaft()) {
      QProgressBar::paintEvent(event);
      return;
    }
    QPainter p(this);
    const ProgressBar::Colours c = owner_->colours();
    // A breadth of 0 means the whole height of the widget; a larger one is cut to the height there
    // is.
    const int shaft = owner_->shaftBreadth() > 0 ? std::min(owner_->shaftBreadth(), height()) : height();
    // The order matters: the background first, the arm over it and the border last, so that the
    // arm does not cover the outline.
    p.fillRect(0, 0, width(), shaft, qcolour(c.background));
    p.fillRect(0, 0, owner_->arm(), shaft, qcolour(c.foreground));
    p.setPen(qcolour(c.border));
    // With a pen one pixel wide Qt draws the right and bottom edges one pixel beyond the given
    // size, hence the - 1 on both.
    p.drawRect(0, 0, width() - 1, shaft - 1);
    const QFontMetrics metrics(font());
    for (const ProgressBar::TickMark& m : owner_->tickMarks()) {
      // The first tick stands on the first pixel and the last on the last one: with 11 ticks in
      // 101 pixels, tick 5 is at 5 * 100 / 10 = 50 and tick 10 at 100.
      const int x = tick_x(m.tick, owner_->ticks(), width());
      p.setPen(qcolour(c.border));
      // Both end points are drawn, so a mark of length 5 under a shaft of 12 covers rows 12 to 16.
      if (m.length > 0) p.drawLine(x, shaft, x, shaft + m.length - 1);
      if (m.text.empty()) continue;
      const QString text = QString::fromStdString(m.text);
      // In a bar of 100 pixels a text 20 wide under x = 99 would start at 89 and is moved to 80. A
      // text wider than the bar starts at 0; the inner max keeps the upper bound of the clamp from
      // falling below the lower one.
      const int text_width = metrics.horizontalAdvance(text);
      // Centred under the tick, moved inside the bar at its two ends.
      const int left = std::clamp(x - text_width / 2, 0, std::max(0, width() - text_width));
      p.setPen(qcolour(c.foreground));
      p.drawText(QRect(left, shaft + m.length + 1, text_width, metrics.height()), Qt::AlignLeft | Qt::AlignTop, text);
    }
  }

 private:
  const ProgressBar* owner_;
};

}  // namespace

Rgb dialog_colour() { return rgb_of(QApplication::palette().color(QPalette::Button)); }

void text_set_colours(StaticText& text, const TextColours& colours) {
  auto* l = widget<QLabel>(&text);
  if (l == nullptr) return;
  QPalette palette = l->palette();
  palette.setColor(QPalette::WindowText, qcolour(colours.foreground));
  palette.setColor(QPalette::Window, qcolour(colours.background));
  l->setPalette(palette);
  // A label does not paint its background by default, so without this the background colour would
  // have no effect.
  l->setAutoFillBackground(true);
}

TextColours text_colours(const StaticText& text) {
  auto* l = widget<QLabel>(&text);
  // When the label is gone the application's colours are the answer, so the result can be used
  // either way.
  const QPalette& palette = l != nullptr ? l->palette() : QApplication::palette();
  return TextColours{rgb_of(palette.color(QPalette::WindowText)), rgb_of(palette.color(QPalette::Window))};
}

ProgressBar::ProgressBar(uint16_t id, Window* parent, Style) : Window(WindowKind::progress, id, parent) {
  auto* b = new TickedBar(content_of(parent), this);
  b->setTextVisible(false);
  // Qt treats a range of 0 to 0 as a busy indicator. setArm() or moveArmToTick() gives the bar a
  // real range.
  b->setRange(0, 0);
  adopt(this, b);
}

int ProgressBar::armRange() const {
  auto* b = widget<QProgressBar>(this);
  return b != nullptr ? b->width() : 0;
}

// Leaves tick mode and sets the range to the present width, so the value is a pixel count:
// setArm(250) in a bar 200 wide ends at 200. The width is read at each call because a layout may
// have changed it; the max keeps the range from becoming 0 to 0.
ProgressBar& ProgressBar::setArm(int pixel) {
  armTick_ = -1;
  if (auto* b = widget<QProgressBar>(this)) {
    b->setRange(0, std::max(1, b->width()));
    b->setValue(std::clamp(pixel, 0, b->maximum()));
  }
  return *this;
}

int ProgressBar::arm() const {
  // In tick mode the arm is worked out from the present width and so follows a resize: tick 5 of
  // 11 in 200 pixels is 5 * 200 / 10 = 100. A single tick has no distance to divide and gives 0.
  if (armTick_ >= 0) return ticks_ > 1 ? armTick_ * armRange() / (ticks_ - 1) : 0;
  auto* b = widget<QProgressBar>(this);
  // QProgressBar holds a value below its minimum until one is set, so anything not above 0 is
  // reported as 0.
  return b != nullptr && b->value() > 0 ? b->value() : 0;
}

void ProgressBar::repaint() {
  if (auto* b = widget<QProgressBar>(this)) {
    // A new mark, text or breadth can change the size hint, so the layout has to be told as well
    // as the bar redrawn.
    b->updateGeometry();
    b->update();
  }
}

// Changing the number of ticks drops all marks and puts the arm on tick 0. A count of 0 or less
// ends tick mode, and the arm is then read in pixels again.
ProgressBar& ProgressBar::setTicks(int count) {
  ticks_ = std::max(0, count);
  marks_.clear();
  armTick_ = ticks_ > 0 ? 0 : -1;
  repaint();
  return *this;
}

ProgressBar& ProgressBar::moveArmToTick(int tick) {
  // Without ticks the upper bound below would be -1, under the lower one, which std::clamp does
  // not allow.
  if (ticks_ == 0) return *this;
  armTick_ = std::clamp(tick, 0, ticks_ - 1);
  // The style's bar, where it still draws, shows the same share.
  if (auto* b = widget<QProgressBar>(this)) {
    // The lower limit of 1 matters with a single tick, where 0 to 0 would start Qt's busy
    // indicator.
    b->setRange(0, std::max(1, ticks_ - 1));
    b->setValue(armTick_);
  }
  repaint();
  return *this;
}

// Finds the mark of a tick or inserts an empty one at its place, which keeps marks_ sorted with at
// most one entry per tick. An insertion can move the entries, so the pointer is good only until
// the next call. Null means the tick is outside 0 to ticks_ - 1.
ProgressBar::TickMark* ProgressBar::markOf(int tick) {
  if (tick < 0 || tick >= ticks_) return nullptr;
  auto at = std::lower_bound(marks_.begin(), marks_.end(), tick,
                             [](const TickMark& m, int t) { return m.tick < t; });
  if (at == marks_.end() || at->tick != tick) at = marks_.insert(at, TickMark{tick, 0, {}});
  return &*at;
}

bool ProgressBar::setTickLength(int tick, int length) {
  TickMark* m = markOf(tick);
  if (m == nullptr) return false;
  // A length of 0 removes the line but leaves any text of the same tick.
  m->length = std::max(0, length);
  repaint();
  return true;
}

bool ProgressBar::setTickText(int tick, std::string_view text) {
  TickMark* m = markOf(tick);
  if (m == nullptr) return false;
  m->text = text;
  repaint();
  return true;
}

std::vector<ProgressBar::TickMark> ProgressBar::tickMarks() const {
  std::vector<TickMark> out;
  // markOf() leaves entries behind that have neither length nor text, also after both were reset;
  // they are filtered out here, so callers get just the marks that show.
  for (const TickMark& m : marks_)
    if (m.length > 0 || !m.text.empty()) out.push_back(m);
  return out;
}

ProgressBar& ProgressBar::setShaftBreadth(int pixels) {
  shaftBreadth_ = std::max(0, pixels);
  repaint();
  return *this;
}

ProgressBar& ProgressBar::setColours(const Colours& colours) {
  colours_ = colours;
  colours_set_ = true;
  repaint();
  return *this;
}

ProgressBar::Colours ProgressBar::colours() const {
  // Until the program sets colours they are read from the application's palette at each call, so
  // the bar follows a change of the palette.
  if (colours_set_) return colours_;
  const QPalette& palette = QApplication::palette();
  return Colours{rgb_of(palette.color(QPalette::Highlight)), rgb_of(palette.color(QPalette::Base)),
                 rgb_of(palette.color(QPalette::Dark))};
}

Bitmap::Bitmap(uint16_t id, Window* parent, uint16_t resource)
    : Window(WindowKind::bitmap, id, parent), resource_(resource) {
  auto* l = new QLabel(content_of(parent));
  // The picture is stretched to whatever size the label gets, without keeping its proportions.
  l->setScaledContents(true);
  // A bitmap that is missing or cannot be read is reported on stderr and leaves an empty label.
  // The control exists all the same, and hasPicture() tells the difference.
  const auto file = Application::current().resources().bitmap(resource);
  QPixmap picture;
  if (!file || !picture.load(QString::fromStdString(*file)))
    std::fprintf(stderr, "corbel: bitmap %u cannot be loaded\n", static_cast<unsigned>(resource));
  else
    l->setPixmap(picture);
  adopt(this, l);
}

bool Bitmap::hasPicture() const {
  auto* l = widget<QLabel>(this);
  return l != nullptr && !l->pixmap().isNull();
}

NumericSpin::NumericSpin(uint16_t id, Window* parent, Style style) : Window(WindowKind::numericSpin, id, parent) {
  auto* s = new QSpinBox(content_of(parent));
  adopt(this, s);
  keep_style(this, style);
  // Clicks into the text part go to the inner line edit, not to the spin box, so that is watched
  // too.
  watch(s->findChild<QLineEdit*>(), this);
  setFieldReadOnly(style.has(style::readOnly));
  // Arrows, keys and typing change the value through the user; setValue()
  // of the program is not reported (the signal is blocked there).
  QObject::connect(s, QOverload<int>::of(&QSpinBox::valueChanged), [this](int) { raise_edit(this); });
}

// The field alone is read-only: the spin box itself still steps with its
// arrows and keys, which a read-only spin box of the toolkit would not.
NumericSpin& NumericSpin::setFieldReadOnly(bool on) {
  if (QLineEdit* f = field_of(this)) f->setReadOnly(on);
  return *this;
}
bool NumericSpin::isFieldReadOnly() const {
  QLineEdit* f = field_of(this);
  return f != nullptr && f->isReadOnly();
}

NumericSpin& NumericSpin::setFieldLimit(int characters) {
  if (QLineEdit* f = field_of(this)) f->setMaxLength(characters);
  return *this;
}
int NumericSpin::fieldLimit() const {
  QLineEdit* f = field_of(this);
  return f != nullptr ? f->maxLength() : 0;
}

NumericSpin& NumericSpin::setRange(int minimum, int maximum) {
  if (auto* s = widget<QSpinBox>(this)) {
    // A new range can push the value to one of its ends, which would emit valueChanged and look
    // like an edit by the user.
    const QSignalBlocker quiet(s);
    s->setRange(minimum, maximum);
  }
  return *this;
}

NumericSpin& NumericSpin::setValue(int value) {
  if (auto* s = widget<QSpinBox>(this)) {
    const QSignalBlocker quiet(s);
    // A value outside the range is moved to the nearer end, so value() may differ from what was
    // passed.
    s->setValue(value);
  }
  return *this;
}

int NumericSpin::value() const {
  auto* s = widget<QSpinBox>(this);
  return s != nullptr ? s->value() : 0;
}
int NumericSpin::minimum() const {
  auto* s = widget<QSpinBox>(this);
  return s != nullptr ? s->minimum() : 0;
}
int NumericSpin::maximum() const {
  auto* s = widget<QSpinBox>(this);
  return s != nullptr ? s->maximum() : 0;
}

TextSpin::TextSpin(uint16_t id, Window* parent, Style style) : Window(WindowKind::textSpin, id, parent) {
  auto* s = new TextSpinWidget(content_of(parent));
  // The state without items: the single possible value is -1, which matches no item and shows an
  // empty text.
  s->setRange(-1, -1);
  // Stepping past the last item leads to the first and the other way round.
  s->setWrapping(true);
  adopt(this, s);
  keep_style(this, style);
  watch(s->findChild<QLineEdit*>(), this);
  setFieldReadOnly(style.has(style::readOnly));
  QObject::connect(s, QOverload<int>::of(&QSpinBox::valueChanged), [this](int) { raise_edit(this); });
}

TextSpin& TextSpin::setFieldReadOnly(bool on) {
  if (QLineEdit* f = field_of(this)) f->setReadOnly(on);
  return *this;
}
bool TextSpin::isFieldReadOnly() const {
  QLineEdit* f = field_of(this);
  return f != nullptr && f->isReadOnly();
}

int TextSpin::addItem(std::string_view text) { return insertItem(count(), text); }

int TextSpin::insertItem(int index, std::string_view text) {
  auto* s = widget<TextSpinWidget>(this);
  if (s == nullptr) return -1;
  const QSignalBlocker quiet(s);
  const int n = static_cast<int>(s->items.size());
  if (index < 0 || index > n) index = n;
  // With a, b, c and b shown, `was` is 1. An insertion at 0 moves b to 2, so the value becomes 2;
  // an insertion at 2 leaves it at 1.
  const int was = n == 0 ? -1 : s->value();
  s->items.insert(index, qs(text));
  // n is the count before the insertion and therefore the last index after it.
  s->setRange(0, n);
  // The new item may be the longest, which changes the size hint.
  s->updateGeometry();
  // The item shown stays the one shown; the first item shows in an empty spin.
  s->setValue(was < 0 ? 0 : was >= index ? was + 1 : was);
  return index;
}

int TextSpin::count() const {
  auto* s = widget<TextSpinWidget>(this);
  return s != nullptr ? static_cast<int>(s->items.size()) : 0;
}

std::string TextSpin::itemText(int index) const {
  auto* s = widget<TextSpinWidget>(this);
  return s != nullptr && index >= 0 && index < s->items.size() ? s->items.at(index).toStdString() : std::string();
}

TextSpin& TextSpin::setPosition(int index) {
  auto* s = widget<TextSpinWidget>(this);
  if (s == nullptr) return *this;
  const QSignalBlocker quiet(s);
  // An empty spin has a maximum of -1, so every index fails the test. An index out of range leaves
  // the position and the shown text as they were.
  if (index >= 0 && index <= s->maximum()) {
    // A text the program showed gives way to the item.
    s->shown = QString();
    s->setValue(index);
    // The field is written directly as well, so the item's text replaces the program's even when
    // the value itself does not change.
    if (QLineEdit* f = field_of(this)) f->setText(s->items.value(index));
  }
  return *this;
}

// count() is also 0 when the widget is gone, so the pointer is used only when there is a widget.
int TextSpin::position() const { return count() == 0 ? -1 : widget<QSpinBox>(this)->value(); }

Window& TextSpin::setText(std::string_view text) {
  auto* s = widget<TextSpinWidget>(this);
  if (s == nullptr) return *this;
  const int at = static_cast<int>(s->items.indexOf(qs(text)));
  // A text equal to an item selects the first such item. Any other text is shown while the
  // position stays at the item it was on.
  if (at >= 0) return setPosition(at);
  s->shown = qs(text);
  if (QLineEdit* f = field_of(this)) f->setText(s->shown);
  return *this;
}

// Reads the field itself, so the answer is what stands there now, be it an item or a text the
// program showed.
std::string TextSpin::text() const {
  QLineEdit* f = field_of(this);
  return f != nullptr ? f->text().toStdString() : std::string();
}

VertScrollBar::VertScrollBar(uint16_t id, Window* parent) : Window(WindowKind::scrollBar, id, parent) {
  auto* b = new QScrollBar(Qt::Vertical, content_of(parent));
  adopt(this, b);
  // Qt emits actionTriggered once the slider position has moved but before the value follows. A
  // line down from 10 with a step of 1 reports 11 here while position() still gives 10.
  QObject::connect(b, &QScrollBar::actionTriggered, [this, b](int action) {
    uint16_t code;
    // The position the action leads to, as the notification reports it.
    if (scroll_code(action, code) && is_alive(this)) raise_scroll(this, handle_of(this), code, b->sliderPosition());
  });
}

VertScrollBar& VertScrollBar::setRange(int minimum, int maximum) {
  // A position outside the new range is moved to its nearer end. Neither this nor setPosition()
  // triggers an action, so the program's own changes raise no scroll event.
  if (auto* b = widget<QScrollBar>(this)) b->setRange(minimum, maximum);
  return *this;
}

VertScrollBar& VertScrollBar::setPageSize(int rows) {
  // The page step is both the distance of a page action and what Qt sizes the slider by in
  // relation to the range.
  if (auto* b = widget<QScrollBar>(this)) b->setPageStep(rows);
  return *this;
}
int VertScrollBar::pageSize() const {
  auto* b = widget<QScrollBar>(this);
  return b != nullptr ? b->pageStep() : 0;
}

VertScrollBar& VertScrollBar::setLineStep(int rows) {
  if (auto* b = widget<QScrollBar>(this)) b->setSingleStep(rows);
  return *this;
}
int VertScrollBar::lineStep() const {
  auto* b = widget<QScrollBar>(this);
  return b != nullptr ? b->singleStep() : 0;
}

VertScrollBar& VertScrollBar::setPosition(int position) {
  if (auto* b = widget<QScrollBar>(this)) b->setValue(position);
  return *this;
}

int VertScrollBar::position() const {
  auto* b = widget<QScrollBar>(this);
  return b != nullptr ? b->value() : 0;
}
int VertScrollBar::minimum() const {
  auto* b = widget<QScrollBar>(this);
  return b != nullptr ? b->minimum() : 0;
}
int VertScrollBar::maximum() const {
  auto* b = widget<QScrollBar>(this);
  return b != nullptr ? b->maximum() : 0;
}

}  // namespace corbel
