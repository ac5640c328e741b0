// Windows, frames, canvases, the menu bar and the timer (window.h), over
// the toolkit's widgets.
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>

#include <cstdio>
#include <unordered_map>

#include "platform/corbel/app.h"
#include "platform/corbel/native.h"

namespace corbel {

// Raised while ~Window deletes its widget and while Frame::dismiss hides one, so that code running
// inside those calls can tell that the program itself is behind the change.
bool QuietClose::active = false;

namespace {

// Each pointer leads to a QEventLoop on the stack of showModally, so an entry must go before that
// call returns. A frame is listed here only while it is being shown modally.
std::unordered_map<const Window*, QEventLoop*>& modal_loops() {
  static std::unordered_map<const Window*, QEventLoop*> loops;
  return loops;
}
// The answer of each frame, kept apart from the loops: dismiss writes here even when no modal loop
// runs, and showModally sets the entry to 0 before it starts.
std::unordered_map<const Window*, int>& modal_results() {
  static std::unordered_map<const Window*, int> results;
  return results;
}

// The height that vertical positions are flipped against: the screen for a frame or a window
// without parent, otherwise the parent's content widget. It is 0 while that parent has no content.
int parent_height(const Window* w) {
  if (w->kind() == WindowKind::frame || w->parent() == nullptr)
    return Application::current().screenSize().height;
  const QWidget* content = content_of(w->parent());
  return content != nullptr ? content->height() : 0;
}

}  // namespace

// The constructors pass the result to the toolkit as the parent of a new widget, so a null here
// makes that widget a top-level one.
QWidget* content_of(Window* parent) {
  if (parent == nullptr || parent->native() == nullptr) return nullptr;
  return parent->native()->content.data();
}

// Does nothing until the window has both a widget and a rectangle, so a window that was never
// given one keeps the geometry its layout gives it. The rectangle is kept as the caller gave it
// and flipped afresh on each call, against the parent's height at that moment.
void place(Window* w) {
  Native* n = w->native();
  if (n == nullptr || n->widget.isNull() || !n->placed) return;
  const Rect& r = *n->placed;
  n->widget->setGeometry(r.x, flip_y(r.y, r.height, parent_height(w)), r.width, r.height);
}

// Ties a new widget to its window and puts it where the parent's kind wants it. A class whose
// children belong in some inner widget must set the content before this call, as otherwise the
// widget itself becomes the content.
void adopt(Window* w, QWidget* widget) {
  Native* n = w->native();
  n->widget = widget;
  if (n->content.isNull()) n->content = widget;
  watch(widget, w);
  Window* parent = w->parent();
  if (parent == nullptr) return;
  switch (parent->kind()) {
    // The new widget goes before the last stretch: with the two stretches alone the count is 2 and
    // it gets index 1, the next one finds 3 and gets index 2, so the children stand in the order
    // they were made.
    case WindowKind::setCanvas:
      // Between the two stretches that centre the row: at its natural size.
      if (auto* row = qobject_cast<QHBoxLayout*>(content_of(parent)->layout())) row->insertWidget(row->count() - 1, widget);
      break;
    case WindowKind::frame: {
      auto* frame = static_cast<Frame*>(parent);
      // The first child made in a frame becomes its client without being asked; later ones are
      // plain children until setClient names them.
      if (frame->client() == nullptr) frame->setClient(w);
      break;
    }
    case WindowKind::notebook:
      // Into the notebook's stack of pages, shown when turned to.
      if (auto* stack = qobject_cast<QStackedWidget*>(content_of(parent))) {
        stack->addWidget(widget);
        // Leaves before the show below, which would make a page visible that is not the current
        // one.
        return;
      }
      break;
    default:
      break;
  }
  // The toolkit leaves a child hidden when it is added to a parent already on the screen. Under a
  // hidden parent this only lets the child appear together with it.
  widget->show();
}

// Ends the modal loop of a frame, and does nothing for a frame that has none, so callers need not
// know whether it is modal. The entry stays in the map; showModally takes it out once its loop has
// returned.
void frame_hidden(Window* frame) {
  auto it = modal_loops().find(frame);
  if (it != modal_loops().end()) it->second->quit();
}

// The window has no widget yet: a derived constructor makes it and hands it to adopt, or sets it
// directly as Frame does. Until then the getters answer with empty values.
Window::Window(WindowKind kind, uint16_t id, Window* parent)
    : native_(std::make_unique<Native>()), kind_(kind), id_(id), parent_(parent) {
  Application::current().registerWindow(this);
}

Window::~Window() {
  // Walks a copy, so that a handler taken off handlers_ on the way does not upset the loop.
  for (Handler* h : std::vector<Handler*>(handlers_)) h->stopHandlingEventsFor(this);
  Application::current().deregisterWindow(this);
  // Comes before the deletion below, which can still send events: the derived parts of this object
  // are already gone and must not be reached by them.
  unbind_window(this);
  // The toolkit deletes child widgets with their parent, so the widget may be gone before its
  // Window is.
  if (!native_->widget.isNull()) {
    QuietClose::active = true;
    delete native_->widget.data();
    QuietClose::active = false;
  }
}

// Climbs to the topmost window; null when that one is not a frame.
Window* Window::frame() {
  Window* w = this;
  while (w->parent_ != nullptr) w = w->parent_;
  return w->kind_ == WindowKind::frame ? w : nullptr;
}

Window& Window::moveSizeTo(const Rect& rect) {
  native_->placed = rect;
  place(this);
  return *this;
}

// The reverse of place, with y counted from the bottom edge: a widget at top 160 and 30 high in a
// content 200 high gives 200 - (160 + 30) = 10. It reads the widget and not the stored rectangle,
// so it follows moves by the user or a layout.
Rect Window::rect() const {
  if (native_->widget.isNull()) return {};
  const QRect g = native_->widget->geometry();
  return Rect{g.x(), parent_height(this) - (g.y() + g.height()), g.width(), g.height()};
}

Size Window::size() const {
  if (native_->widget.isNull()) return {};
  return Size{native_->widget->width(), native_->widget->height()};
}

Window& Window::enable(bool on) {
  if (!native_->widget.isNull()) native_->widget->setEnabled(on);
  return *this;
}
// The effective state: a window is also disabled while one of its ancestors is.
bool Window::isEnabled() const { return !native_->widget.isNull() && native_->widget->isEnabled(); }

Window& Window::show(bool on) {
  if (!native_->widget.isNull()) native_->widget->setVisible(on);
  return *this;
}
// A child counts as visible only when its ancestors are shown too, so this can be false right
// after show(true).
bool Window::isVisible() const { return !native_->widget.isNull() && native_->widget->isVisible(); }

Window& Window::setFocus() {
  if (!native_->widget.isNull()) native_->widget->setFocus(Qt::OtherFocusReason);
  return *this;
}
// The focus may sit on an inner part of a compound control; window_of leads from that part back to
// its window.
bool Window::hasFocus() const {
  if (native_->widget.isNull()) return false;
  const QWidget* f = QApplication::focusWidget();
  return f != nullptr && (f == native_->widget || window_of(f) == this);
}

// The text goes where text() looks for it: a frame's title, a group box's title, or the property.
// On a widget with no such property the toolkit adds a dynamic one, so the text can still be read
// back though nothing shows it.
Window& Window::setText(std::string_view text) {
  if (native_->widget.isNull()) return *this;
  const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QWidget* w = native_->widget.data();
  if (kind_ == WindowKind::frame) {
    w->setWindowTitle(t);
  } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
    group->setTitle(t);
  } else {
    // Buttons and the static text keep their text in the "text" property.
    w->setProperty("text", t);
  }
  return *this;
}

std::string Window::text() const {
  if (native_->widget.isNull()) return {};
  const QWidget* w = native_->widget.data();
  if (kind_ == WindowKind::frame) return w->windowTitle().toStdString();
  if (auto* group = qobject_cast<const QGroupBox*>(w)) return group->title().toStdString();
  const QVariant v = w->property("text");
  return v.isValid() ? v.toString().toStdString() : std::string();
}

bool Window::hasWidget() const { return !native_->widget.isNull(); }

Window& Window::setMinimumSize(Size size) {
  if (!native_->widget.isNull()) native_->widget->setMinimumSize(size.width, size.height);
  return *this;
}

Size Window::minimumSize() const {
  if (native_->widget.isNull()) return {};
  QWidget* w = native_->widget.data();
  // A notebook's pages stand hidden in its stack, and the hints its layouts
  // keep of them go stale as they change while nothing is on the screen:
  // every hint below asked afresh.
  if (kind_ == WindowKind::notebook) {
    for (QWidget* inner : w->findChildren<QWidget*>()) inner->updateGeometry();
    for (QLayout* inner : w->findChildren<QLayout*>()) inner->invalidate();
  }
  // Makes the layout work out its sizes now; otherwise the hint below could be one kept from
  // before the last change.
  if (w->layout() != nullptr) {
    w->layout()->invalidate();
    w->layout()->activate();
  }
  // The larger of the two in each direction: a set minimum of 100 x 20 and a hint of 80 x 30 give
  // 100 x 30.
  const QSize least = w->minimumSize().expandedTo(w->minimumSizeHint());
  return Size{least.width(), least.height()};
}

Window& Window::setFont(std::string_view face, int points, bool bold) {
  if (native_->widget.isNull()) return *this;
  // The pinned rendering keeps its one face and size: only the weight is
  // the caller's.
  QFont font = QApplication::font();
  font.setBold(bold);
  native_->widget->setFont(font);
  // Face and size have no effect on the widget but are kept for askedFont: "Sans", 10 and bold are
  // stored as "Sans 10 bold".
  native_->widget->setProperty("corbel.font",
                               QString::fromStdString(std::string(face) + " " + std::to_string(points) + (bold ? " bold" : "")));
  return *this;
}

std::string Window::askedFont() const {
  return native_->widget.isNull() ? std::string() : native_->widget->property("corbel.font").toString().toStdString();
}

bool Window::isBold() const { return !native_->widget.isNull() && native_->widget->font().bold(); }

int Window::fontCharHeight() const {
  if (native_->widget.isNull()) return 0;
  return QFontMetrics(native_->widget->font()).height();
}

Window::FontMetrics Window::fontMetrics() const {
  if (native_->widget.isNull()) return {};
  const QFontMetrics m(native_->widget->font());
  return FontMetrics{m.averageCharWidth(), m.ascent(), m.descent()};
}

Window& Window::setDrawing(bool on) {
  if (native_->widget.isNull()) return *this;
  native_->widget->setUpdatesEnabled(on);
  // Changes made while updates were off were not painted, so the whole widget is asked to repaint.
  if (on) native_->widget->update();
  return *this;
}

bool Window::isDrawing() const { return !native_->widget.isNull() && native_->widget->updatesEnabled(); }

// Does without adopt, having no parent to be placed in. The widget must be set before setText and
// moveSizeTo, which do nothing without one. The frame stays hidden until showModeless or
// showModally.
Frame::Frame(uint16_t id, std::string_view title, const Rect& rect) : Window(WindowKind::frame, id, nullptr) {
  auto* main = new QMainWindow;
  // A closed frame is only hidden and can be shown again; its widget is deleted by ~Window.
  main->setAttribute(Qt::WA_DeleteOnClose, false);
  native_->widget = main;
  native_->content = main;
  watch(main, this);
  setText(title);
  moveSizeTo(rect);
}

Frame::~Frame() { frame_hidden(this); }

// client_ is set in every case, but the frame's central widget changes only when the new client
// has a widget.
Frame& Frame::setClient(Window* client) {
  client_ = client;
  auto* main = static_cast<QMainWindow*>(native_->widget.data());
  if (main != nullptr && client != nullptr && client->native() != nullptr && !client->native()->widget.isNull()) {
    // The client before stays the program's: a hidden child of the frame.
    QWidget* old = main->centralWidget();
    if (old != nullptr && old != client->native()->widget.data()) {
      // setCentralWidget deletes the central widget it replaces, so the old one is taken out
      // first. Its new parent keeps it owned by the frame's widget.
      main->takeCentralWidget();
      old->setParent(main);
      old->hide();
    }
    main->setCentralWidget(client->native()->widget.data());
    client->native()->widget->show();
  }
  return *this;
}

Frame& Frame::showModeless() {
  modality_ = Modality::none;
  if (!native_->widget.isNull()) native_->widget->show();
  return *this;
}

// Shows the frame and returns only when it is dismissed or hidden, while events go on being
// handled in a nested loop. The result is the one given to dismiss, or 0 when nobody gave one.
int Frame::showModally(Modality modality) {
  if (native_->widget.isNull()) return 0;
  modality_ = modality == Modality::none ? Modality::application : modality;
  // Must come before the show: the toolkit does not apply a change of modality to a window already
  // visible.
  native_->widget->setWindowModality(Qt::ApplicationModal);
  native_->widget->show();
  QEventLoop loop;
  modal_loops()[this] = &loop;
  modal_results()[this] = 0;
  // A frame hidden again during its own show had no loop listed to quit, and a loop entered now
  // would wait for a hiding that has already happened.
  if (native_->widget->isVisible()) loop.exec();
  modal_loops().erase(this);
  const int result = modal_results()[this];
  modal_results().erase(this);
  if (!native_->widget.isNull()) native_->widget->setWindowModality(Qt::NonModal);
  modality_ = Modality::none;
  return result;
}

// The result is stored before the loop is told to quit, as showModally reads it afterwards. The
// explicit frame_hidden ends the loop even when the widget is already hidden or gone. On a frame
// that is not modal this amounts to a hide.
void Frame::dismiss(int result) {
  modal_results()[this] = result;
  QuietClose::active = true;
  if (!native_->widget.isNull()) native_->widget->hide();
  QuietClose::active = false;
  frame_hidden(this);
}

Canvas::Canvas(uint16_t id, Window* parent) : Canvas(WindowKind::canvas, id, parent) {
  adopt(this, new QWidget(content_of(parent)));
}

// Makes no widget: the derived canvases build their own, layout included, and then call adopt.
Canvas::Canvas(WindowKind kind, uint16_t id, Window* parent) : Window(kind, id, parent) {}

MultiCellCanvas::MultiCellCanvas(uint16_t id, Window* parent) : Canvas(WindowKind::multiCellCanvas, id, parent) {
  auto* w = new QWidget(content_of(parent));
  // A layout made with a widget as its parent installs itself there, so the later methods find it
  // through layout().
  new QGridLayout(w);
  adopt(this, w);
}

MultiCellCanvas::MultiCellCanvas(uint16_t id, Window* parent, std::string_view groupTitle)
    : Canvas(WindowKind::multiCellCanvas, id, parent) {
  auto* w = new QGroupBox(QString::fromUtf8(groupTitle.data(), static_cast<qsizetype>(groupTitle.size())),
                          content_of(parent));
  new QGridLayout(w);
  adopt(this, w);
}

// Cells count from 1 and the column comes first, while the toolkit counts from 0 with the row
// first: column 2, row 1 becomes (0, 1). A position or span below 1 is ignored. The child's widget
// becomes a child of this canvas's widget.
MultiCellCanvas& MultiCellCanvas::addToCell(Window* child, int column, int row, int columns, int rows) {
  auto* grid = qobject_cast<QGridLayout*>(native_->widget->layout());
  if (grid != nullptr && child != nullptr && child->native() != nullptr && !child->native()->widget.isNull() &&
      column >= 1 && row >= 1 && columns >= 1 && rows >= 1)
    grid->addWidget(child->native()->widget.data(), row - 1, column - 1, rows, columns);
  return *this;
}

// Only the layout lets go of the child; its widget stays a child of the canvas, as visible as
// before.
MultiCellCanvas& MultiCellCanvas::removeFromCell(Window* child) {
  auto* grid = qobject_cast<QGridLayout*>(native_->widget.isNull() ? nullptr : native_->widget->layout());
  if (grid != nullptr && child != nullptr && child->hasWidget()) grid->removeWidget(child->native()->widget.data());
  return *this;
}

// Gives column, row, columns and rows, in the order addToCell takes them. Four zeros mean that the
// child is not in the grid, which no real cell can be mistaken for as they count from 1.
std::array<int, 4> MultiCellCanvas::cellOf(const Window* child) const {
  auto* grid = qobject_cast<QGridLayout*>(native_->widget.isNull() ? nullptr : native_->widget->layout());
  if (grid == nullptr || child == nullptr || !child->hasWidget()) return {0, 0, 0, 0};
  const int at = grid->indexOf(child->native()->widget.data());
  if (at < 0) return {0, 0, 0, 0};
  int row = 0, column = 0, rows = 0, columns = 0;
  grid->getItemPosition(at, &row, &column, &rows, &columns);
  return {column + 1, row + 1, columns, rows};
}

namespace {

QGridLayout* grid_of(const Native& n) {
  return qobject_cast<QGridLayout*>(n.widget.isNull() ? nullptr : n.widget->layout());
}

}  // namespace

Size MultiCellCanvas::defaultCellSize() const {
  const FontMetrics m = fontMetrics();
  return Size{m.charWidth, m.ascent + m.descent};
}

// The width is a minimum, so a wider child still widens the column. Space left over goes to the
// columns with stretch 1.
MultiCellCanvas& MultiCellCanvas::setColumnWidth(int column, int pixels, bool expandable) {
  if (QGridLayout* grid = grid_of(*native_); grid != nullptr && column >= 1 && pixels >= 0) {
    grid->setColumnMinimumWidth(column - 1, pixels);
    grid->setColumnStretch(column - 1, expandable ? 1 : 0);
  }
  return *this;
}

MultiCellCanvas& MultiCellCanvas::setRowHeight(int row, int pixels, bool expandable) {
  if (QGridLayout* grid = grid_of(*native_); grid != nullptr && row >= 1 && pixels >= 0) {
    grid->setRowMinimumHeight(row - 1, pixels);
    grid->setRowStretch(row - 1, expandable ? 1 : 0);
  }
  return *this;
}

// The height set for the row plus the gap above it, not the height it has on the screen: with 20
// set and a spacing of 6, row 1 gives 20 and row 3 gives 26.
int MultiCellCanvas::rowHeight(int row) const {
  const QGridLayout* grid = grid_of(*native_);
  if (grid == nullptr || row < 1) return 0;
  const int set = row <= grid->rowCount() ? grid->rowMinimumHeight(row - 1) : 0;
  return set + (row > 1 ? grid->verticalSpacing() : 0);
}

SetCanvas::SetCanvas(uint16_t id, Window* parent) : Canvas(WindowKind::setCanvas, id, parent) {
  auto* w = new QWidget(content_of(parent));
  auto* row = new QHBoxLayout(w);
  // Two equal stretches share the spare width and so keep the children in the middle. adopt relies
  // on the second one staying last.
  row->addStretch(1);
  row->addStretch(1);
  adopt(this, w);
}

SetCanvas& SetCanvas::setMargins(int horizontal, int vertical) {
  if (!native_->widget.isNull())
    if (QLayout* row = native_->widget->layout()) row->setContentsMargins(horizontal, vertical, horizontal, vertical);
  return *this;
}

namespace {

// QMainWindow makes an empty menu bar when it has none, so for a living frame this is null only if
// its widget is not a main window.
QMenuBar* menubar_of(Frame* frame) {
  auto* main = qobject_cast<QMainWindow*>(frame->native()->widget.data());
  return main != nullptr ? main->menuBar() : nullptr;
}

}  // namespace

// Serves the bar and, by recursion, every pull-down below it. The ids are kept as the actions'
// data, which is how the find functions get from an id back to an action.
void fill_menu(QWidget* menu, const std::vector<MenuItem>& items, Frame* frame) {
  for (const MenuItem& item : items) {
    // Tested before the id, so that a pull-down with id 0 is not taken for a separator.
    if (item.popup) {
      auto* sub = new QMenu(QString::fromStdString(item.text), menu);
      sub->menuAction()->setData(item.id);
      const uint16_t id = item.id;
      QObject::connect(sub, &QMenu::aboutToShow, [frame, id] {
        if (is_alive(frame)) raise(EventKind::menuShowing, kMsgMenuShowing, id, 0, frame, false);
      });
      fill_menu(sub, item.items, frame);
      menu->addAction(sub->menuAction());
    } else if (item.id == 0) {
      auto* sep = new QAction(menu);
      sep->setSeparator(true);
      menu->addAction(sep);
    } else {
      auto* action = new QAction(QString::fromStdString(item.text), menu);
      action->setData(item.id);
      const uint16_t id = item.id;
      QObject::connect(action, &QAction::triggered, [frame, id, action] {
        // A check mark is the program's to set (MenuBar::checkItem): the
        // toolkit's own toggle of a checkable item is undone first.
        if (action->isCheckable()) action->setChecked(!action->isChecked());
        // The frame is looked up at each choice, as the lambda holds only its address. setChecked
        // does not emit triggered, so undoing the toggle does not lead back here.
        if (is_alive(frame)) raise(EventKind::command, kMsgCommand, id, 0, frame, false, CommandSource::menu);
      });
      menu->addAction(action);
    }
  }
}

// Searches depth first in menu order, and the first match wins when an id occurs twice. Separators
// are passed over; find_separator looks for those.
QAction* find_action(const QWidget* menu, uint16_t id) {
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    // A pull-down's own action carries its id too: a window may grey a
    // whole pull-down (the request window's "Re&start").
    if (a->data().toUInt() == id) return a;
    if (a->menu() != nullptr)
      if (QAction* found = find_action(a->menu(), id)) return found;
  }
  return nullptr;
}

namespace {

// A separator made from an item (menu_make_separator) keeps its id.
QAction* find_separator(const QWidget* menu, uint16_t id) {
  // A separator made by fill_menu has no data and reads as id 0, so a search for any other id
  // passes it by.
  for (QAction* a : menu->actions()) {
    if (a->menu() != nullptr) {
      if (QAction* found = find_separator(a->menu(), id)) return found;
    } else if (a->isSeparator() && a->data().toUInt() == id) {
      return a;
    }
  }
  return nullptr;
}

// Looks at pull-downs only, an outer one before those inside it, and returns the menu instead of
// its action.
QMenu* find_popup(const QWidget* menu, uint16_t id) {
  for (QAction* a : menu->actions()) {
    if (a->menu() == nullptr) continue;
    if (a->data().toUInt() == id) return a->menu();
    if (QMenu* found = find_popup(a->menu(), id)) return found;
  }
  return nullptr;
}

}  // namespace

MenuBar::MenuBar(Frame* frame, uint16_t resourceId) : frame_(frame), resourceId_(resourceId) {
  // A new menu bar takes the frame's menu whole: the items of the one
  // before go.
  if (frame->menuBar_ != nullptr)
    if (QMenuBar* bar = menubar_of(frame)) bar->clear();
  // Set before the resource is looked up, so a missing menu still leaves this object in charge of
  // the frame, with an empty bar.
  frame->menuBar_ = this;
  const std::vector<MenuItem>* items = Application::current().resources().menu(resourceId);
  if (items == nullptr) {
    std::fprintf(stderr, "%s: no menu %u in the resources\n", Application::current().program().c_str(), resourceId);
    return;
  }
  if (QMenuBar* bar = menubar_of(frame)) fill_menu(bar, *items, frame);
}

MenuBar::~MenuBar() {
  // A bar that another one has replaced leaves the frame's menu alone.
  if (!is_alive(frame_) || frame_->menuBar_ != this) return;
  frame_->menuBar_ = nullptr;
  if (QMenuBar* bar = menubar_of(frame_)) bar->clear();
}

void MenuBar::enableBar(bool on) {
  if (QMenuBar* bar = menubar_of(frame_)) bar->setEnabled(on);
}

bool MenuBar::isBarEnabled() const {
  const QMenuBar* bar = menubar_of(frame_);
  return bar != nullptr && bar->isEnabled();
}

bool MenuBar::enableItem(uint16_t id, bool on) {
  QMenuBar* bar = menubar_of(frame_);
  QAction* a = bar != nullptr ? find_action(bar, id) : nullptr;
  if (a == nullptr) return false;
  a->setEnabled(on);
  return true;
}

bool MenuBar::checkItem(uint16_t id, bool on) {
  QMenuBar* bar = menubar_of(frame_);
  QAction* a = bar != nullptr ? find_action(bar, id) : nullptr;
  if (a == nullptr) return false;
  // setChecked has no effect on an action that is not checkable. The action stays checkable after
  // its mark is removed, and fill_menu's handler undoes the toolkit's toggle from then on.
  a->setCheckable(true);
  a->setChecked(on);
  return true;
}

// The pull-down is looked for first because find_action would return its own action for the same
// id, and that action belongs to the menu. Deleting a QAction also takes it out of the menus that
// show it.
bool MenuBar::removeItem(uint16_t id) {
  QMenuBar* bar = menubar_of(frame_);
  if (bar == nullptr) return false;
  // A pull-down goes with its items.
  if (QMenu* sub = find_popup(bar, id)) {
    delete sub;
    return true;
  }
  if (QAction* a = find_action(bar, id)) {
    delete a;
    return true;
  }
  if (QAction* sep = find_separator(bar, id)) {
    delete sep;
    return true;
  }
  return false;
}

// An id that is not in the menu reads as disabled, just as isItemChecked reads it as unchecked.
bool MenuBar::isItemEnabled(uint16_t id) const {
  QMenuBar* bar = menubar_of(frame_);
  QAction* a = bar != nullptr ? find_action(bar, id) : nullptr;
  return a != nullptr && a->isEnabled();
}

bool MenuBar::isItemChecked(uint16_t id) const {
  QMenuBar* bar = menubar_of(frame_);
  QAction* a = bar != nullptr ? find_action(bar, id) : nullptr;
  return a != nullptr && a->isChecked();
}

struct Timer::Impl {
  QTimer timer;
};

namespace {
// Made on first use, so it exists before the first timer enters itself. The pointers own nothing;
// ~Timer takes its own out.
std::vector<const Timer*>& timers() {
  static std::vector<const Timer*> all;
  return all;
}
}  // namespace

const std::vector<const Timer*>& Timer::all() { return timers(); }

// The lambda copies the owner and the id and holds nothing of the Timer. A timer may outlive its
// owner: its ticks are then dropped by the is_alive test.
Timer::Timer(Window* owner, uint16_t id) : impl_(std::make_unique<Impl>()), owner_(owner), id_(id) {
  QObject::connect(&impl_->timer, &QTimer::timeout, [owner, id] {
    if (is_alive(owner)) raise(EventKind::raw, kMsgTimer, id, 0, owner, false);
  });
  timers().push_back(this);
}

Timer::~Timer() { std::erase(timers(), this); }

// Repeats until stop; a second call starts the wait afresh with the new interval. interval_ms_
// keeps the value asked for, unscaled.
void Timer::start(int interval_ms) {
  interval_ms_ = interval_ms;
  const double scaled = interval_ms * Application::current().timeScale();
  // With a time scale of 0.1, 500 ms become 50, while 5 ms come to 0.5, are cut to 0 and raised to
  // 1. A QTimer with interval 0 would fire on every pass of the event loop.
  impl_->timer.start(std::max(1, static_cast<int>(scaled)));
}

void Timer::stop() { impl_->timer.stop(); }
bool Timer::isRunning() const { return impl_->timer.isActive(); }

}  // namespace corbel
