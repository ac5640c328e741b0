// The controls (control.h) over the toolkit's widgets. Each connects the
// toolkit's user-action signals (never the ones a program's own change
// emits) to the notification that event.h gives it.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>

#include "platform/corbel/app.h"
#include "platform/corbel/combo_list.h"
#include "platform/corbel/control.h"
#include "platform/corbel/native.h"

namespace corbel {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

uint32_t notify(uint16_t id, uint16_t code) { return id | (static_cast<uint32_t>(code) << 16); }

// The handle a notification names its source by: the control's id with its
// frame's in the high half, unique within a process's dump.
uint32_t handle_of(Window* w) {
  Window* f = w->frame();
  return w->id() | (static_cast<uint32_t>(f != nullptr ? f->id() : 0) << 16);
}

void raise_select(Window* w, uint16_t code) {
  if (is_alive(w)) raise(EventKind::select, kMsgCommand, notify(w->id(), code), handle_of(w), w, true);
}
void raise_enter(Window* w) {
  if (is_alive(w)) raise(EventKind::enter, kMsgCommand, notify(w->id(), kNotifyDoubleClick), handle_of(w), w, true);
}
void raise_edit(Window* w) {
  if (is_alive(w)) raise(EventKind::edit, kMsgCommand, notify(w->id(), kNotifyEditChange), handle_of(w), w, true);
}

template <class T>
T* widget(const Window* w) {
  return static_cast<T*>(w->native()->widget.data());
}

// A spin that shows a list of texts, one position per text.
class TextSpinWidget : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;
  QStringList items;

 protected:
  QString textFromValue(int value) const override {
    return value >= 0 && value < items.size() ? items.at(value) : QString();
  }
  int valueFromText(const QString& text) const override { return static_cast<int>(items.indexOf(text)); }
  QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
};

}  // namespace

PushButton::PushButton(uint16_t id, Window* parent, std::string_view text) : Window(WindowKind::pushButton, id, parent) {
  auto* b = new QPushButton(qs(text), content_of(parent));
  b->setAutoDefault(false);
  adopt(this, b);
  QObject::connect(b, &QPushButton::clicked, [this] {
    if (is_alive(this))
      raise(EventKind::command, kMsgCommand, notify(this->id(), kNotifyClicked), handle_of(this), this, true,
            CommandSource::pushButton);
  });
}

PushButton& PushButton::setDefault(bool on) {
  widget<QPushButton>(this)->setDefault(on);
  return *this;
}

RadioButton::RadioButton(uint16_t id, Window* parent, std::string_view text) : Window(WindowKind::radioButton, id, parent) {
  auto* b = new QRadioButton(qs(text), content_of(parent));
  adopt(this, b);
  QObject::connect(b, &QRadioButton::clicked, [this] { raise_select(this, kNotifyClicked); });
}

RadioButton& RadioButton::select(bool on) {
  widget<QRadioButton>(this)->setChecked(on);
  return *this;
}
bool RadioButton::isSelected() const { return widget<QRadioButton>(this)->isChecked(); }

CheckBox::CheckBox(uint16_t id, Window* parent, std::string_view text) : Window(WindowKind::checkBox, id, parent) {
  auto* b = new QCheckBox(qs(text), content_of(parent));
  adopt(this, b);
  QObject::connect(b, &QCheckBox::clicked, [this] { raise_select(this, kNotifyClicked); });
}

CheckBox& CheckBox::select(bool on) {
  widget<QCheckBox>(this)->setChecked(on);
  return *this;
}
bool CheckBox::isSelected() const { return widget<QCheckBox>(this)->isChecked(); }

StaticText::StaticText(uint16_t id, Window* parent, std::string_view text) : Window(WindowKind::staticText, id, parent) {
  adopt(this, new QLabel(qs(text), content_of(parent)));
}

EntryField::EntryField(uint16_t id, Window* parent, bool multiLine)
    : Window(multiLine ? WindowKind::multiLineEntry : WindowKind::entry, id, parent) {
  if (multiLine) {
    auto* e = new QPlainTextEdit(content_of(parent));
    adopt(this, e);
    watch(e->viewport(), this);
    QObject::connect(e, &QPlainTextEdit::textChanged, [this, e] {
      // textChanged also follows setPlainText: only a user's edit counts.
      if (e->property("corbel.programChange").toBool()) return;
      raise_edit(this);
    });
  } else {
    auto* e = new QLineEdit(content_of(parent));
    adopt(this, e);
    QObject::connect(e, &QLineEdit::textEdited, [this] { raise_edit(this); });
    QObject::connect(e, &QLineEdit::returnPressed, [this] { raise_enter(this); });
  }
}

EntryField& EntryField::setLimit(int characters) {
  if (kind() == WindowKind::entry) widget<QLineEdit>(this)->setMaxLength(characters);
  return *this;
}

EntryField& EntryField::setReadOnly(bool on) {
  if (kind() == WindowKind::entry)
    widget<QLineEdit>(this)->setReadOnly(on);
  else
    widget<QPlainTextEdit>(this)->setReadOnly(on);
  return *this;
}

Window& EntryField::setText(std::string_view text) {
  if (kind() == WindowKind::entry) {
    widget<QLineEdit>(this)->setText(qs(text));
  } else {
    auto* e = widget<QPlainTextEdit>(this);
    e->setProperty("corbel.programChange", true);
    e->setPlainText(qs(text));
    e->setProperty("corbel.programChange", false);
  }
  return *this;
}

std::string EntryField::text() const {
  if (kind() == WindowKind::entry) return widget<QLineEdit>(this)->text().toStdString();
  return widget<QPlainTextEdit>(this)->toPlainText().toStdString();
}

ListBox::ListBox(uint16_t id, Window* parent, bool multipleSelect) : Window(WindowKind::listBox, id, parent) {
  auto* l = new QListWidget(content_of(parent));
  l->setSelectionMode(multipleSelect ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
  adopt(this, l);
  watch(l->viewport(), this);
  QObject::connect(l, &QListWidget::itemSelectionChanged, [this] { raise_select(this, kNotifySelChange); });
  QObject::connect(l, &QListWidget::itemDoubleClicked, [this](QListWidgetItem*) { raise_enter(this); });
}

int ListBox::addItem(std::string_view text) {
  auto* l = widget<QListWidget>(this);
  const QSignalBlocker quiet(l);
  l->addItem(qs(text));
  return l->count() - 1;
}

int ListBox::insertItem(int index, std::string_view text) {
  auto* l = widget<QListWidget>(this);
  const QSignalBlocker quiet(l);
  if (index < 0 || index > l->count()) index = l->count();
  l->insertItem(index, qs(text));
  return index;
}

bool ListBox::removeItem(int index) {
  auto* l = widget<QListWidget>(this);
  const QSignalBlocker quiet(l);
  if (index < 0 || index >= l->count()) return false;
  delete l->takeItem(index);
  return true;
}

void ListBox::removeAll() {
  const QSignalBlocker quiet(widget<QListWidget>(this));
  widget<QListWidget>(this)->clear();
}
int ListBox::count() const { return widget<QListWidget>(this)->count(); }

std::string ListBox::itemText(int index) const {
  auto* l = widget<QListWidget>(this);
  return index >= 0 && index < l->count() ? l->item(index)->text().toStdString() : std::string();
}

ListBox& ListBox::select(int index, bool on) {
  auto* l = widget<QListWidget>(this);
  const QSignalBlocker quiet(l);
  if (index >= 0 && index < l->count()) {
    if (l->selectionMode() == QAbstractItemView::SingleSelection && on) l->setCurrentRow(index);
    l->item(index)->setSelected(on);
  }
  return *this;
}

int ListBox::selection() const {
  const std::vector<int> all = selections();
  return all.empty() ? -1 : all.front();
}

std::vector<int> ListBox::selections() const {
  auto* l = widget<QListWidget>(this);
  std::vector<int> rows;
  for (int i = 0; i < l->count(); ++i)
    if (l->item(i)->isSelected()) rows.push_back(i);
  return rows;
}

ComboBox::ComboBox(uint16_t id, Window* parent, ComboStyle style) : Window(WindowKind::comboBox, id, parent), style_(style) {
  auto* c = style == ComboStyle::simple ? make_simple_combo(content_of(parent)) : new QComboBox(content_of(parent));
  c->setEditable(style != ComboStyle::dropDownList);
  c->setInsertPolicy(QComboBox::NoInsert);
  adopt(this, c);
  if (QLineEdit* e = c->lineEdit()) {
    watch(e, this);
    QObject::connect(e, &QLineEdit::textEdited, [this] { raise_edit(this); });
    QObject::connect(e, &QLineEdit::returnPressed, [this] { raise_enter(this); });
  }
  if (QAbstractItemView* open = open_list_of(c)) watch(open->viewport(), this);
  QObject::connect(c, QOverload<int>::of(&QComboBox::activated), [this](int) { raise_select(this, kNotifySelChange); });
}

int ComboBox::addItem(std::string_view text) {
  auto* c = widget<QComboBox>(this);
  c->addItem(qs(text));
  if (style_ == ComboStyle::dropDownList && c->count() == 1) c->setCurrentIndex(-1);
  return c->count() - 1;
}

void ComboBox::removeAll() { widget<QComboBox>(this)->clear(); }
int ComboBox::count() const { return widget<QComboBox>(this)->count(); }

std::string ComboBox::itemText(int index) const {
  auto* c = widget<QComboBox>(this);
  return index >= 0 && index < c->count() ? c->itemText(index).toStdString() : std::string();
}

ComboBox& ComboBox::select(int index) {
  auto* c = widget<QComboBox>(this);
  c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
  return *this;
}

int ComboBox::selection() const { return widget<QComboBox>(this)->currentIndex(); }

Window& ComboBox::setText(std::string_view text) {
  auto* c = widget<QComboBox>(this);
  if (c->isEditable())
    c->setEditText(qs(text));
  else
    c->setCurrentIndex(c->findText(qs(text)));
  return *this;
}

std::string ComboBox::text() const { return widget<QComboBox>(this)->currentText().toStdString(); }

NumericSpin::NumericSpin(uint16_t id, Window* parent) : Window(WindowKind::numericSpin, id, parent) {
  auto* s = new QSpinBox(content_of(parent));
  adopt(this, s);
  watch(s->findChild<QLineEdit*>(), this);
  // Arrows, keys and typing change the value through the user; setValue()
  // of the program is not reported (the signal is blocked there).
  QObject::connect(s, QOverload<int>::of(&QSpinBox::valueChanged), [this](int) { raise_edit(this); });
}

NumericSpin& NumericSpin::setRange(int minimum, int maximum) {
  auto* s = widget<QSpinBox>(this);
  const QSignalBlocker quiet(s);
  s->setRange(minimum, maximum);
  return *this;
}

NumericSpin& NumericSpin::setValue(int value) {
  auto* s = widget<QSpinBox>(this);
  const QSignalBlocker quiet(s);
  s->setValue(value);
  return *this;
}

int NumericSpin::value() const { return widget<QSpinBox>(this)->value(); }
int NumericSpin::minimum() const { return widget<QSpinBox>(this)->minimum(); }
int NumericSpin::maximum() const { return widget<QSpinBox>(this)->maximum(); }

TextSpin::TextSpin(uint16_t id, Window* parent) : Window(WindowKind::textSpin, id, parent) {
  auto* s = new TextSpinWidget(content_of(parent));
  s->setRange(-1, -1);
  s->setWrapping(true);
  adopt(this, s);
  watch(s->findChild<QLineEdit*>(), this);
  QObject::connect(s, QOverload<int>::of(&QSpinBox::valueChanged), [this](int) { raise_edit(this); });
}

int TextSpin::addItem(std::string_view text) {
  auto* s = static_cast<TextSpinWidget*>(native_->widget.data());
  const QSignalBlocker quiet(s);
  s->items.append(qs(text));
  const int was = s->value();
  s->setRange(0, static_cast<int>(s->items.size()) - 1);
  s->setValue(was < 0 ? 0 : was);
  return static_cast<int>(s->items.size()) - 1;
}

int TextSpin::count() const { return static_cast<int>(static_cast<TextSpinWidget*>(native_->widget.data())->items.size()); }

std::string TextSpin::itemText(int index) const {
  auto* s = static_cast<TextSpinWidget*>(native_->widget.data());
  return index >= 0 && index < s->items.size() ? s->items.at(index).toStdString() : std::string();
}

TextSpin& TextSpin::setPosition(int index) {
  auto* s = widget<QSpinBox>(this);
  const QSignalBlocker quiet(s);
  if (index >= 0 && index <= s->maximum()) s->setValue(index);
  return *this;
}

int TextSpin::position() const { return count() == 0 ? -1 : widget<QSpinBox>(this)->value(); }

VertScrollBar::VertScrollBar(uint16_t id, Window* parent) : Window(WindowKind::scrollBar, id, parent) {
  auto* b = new QScrollBar(Qt::Vertical, content_of(parent));
  adopt(this, b);
  QObject::connect(b, &QScrollBar::actionTriggered, [this, b](int action) {
    uint16_t code;
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub: code = kScrollLineUp; break;
      case QAbstractSlider::SliderSingleStepAdd: code = kScrollLineDown; break;
      case QAbstractSlider::SliderPageStepSub: code = kScrollPageUp; break;
      case QAbstractSlider::SliderPageStepAdd: code = kScrollPageDown; break;
      case QAbstractSlider::SliderToMinimum: code = kScrollTop; break;
      case QAbstractSlider::SliderToMaximum: code = kScrollBottom; break;
      case QAbstractSlider::SliderMove: code = kScrollThumbTrack; break;
      default: return;
    }
    // The position the action leads to, as the notification reports it.
    const int pos = b->sliderPosition();
    if (is_alive(this))
      raise(EventKind::scroll, kMsgVScroll, notify(code, static_cast<uint16_t>(pos)), handle_of(this), this, true);
  });
}

VertScrollBar& VertScrollBar::setRange(int minimum, int maximum) {
  widget<QScrollBar>(this)->setRange(minimum, maximum);
  return *this;
}

VertScrollBar& VertScrollBar::setPageSize(int rows) {
  widget<QScrollBar>(this)->setPageStep(rows);
  return *this;
}

VertScrollBar& VertScrollBar::setPosition(int position) {
  widget<QScrollBar>(this)->setValue(position);
  return *this;
}

int VertScrollBar::position() const { return widget<QScrollBar>(this)->value(); }
int VertScrollBar::minimum() const { return widget<QScrollBar>(this)->minimum(); }
int VertScrollBar::maximum() const { return widget<QScrollBar>(this)->maximum(); }

}  // namespace corbel
