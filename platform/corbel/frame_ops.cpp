// Frame operations beyond window.h (frame_ops.h), over the toolkit's main
// window. What they set lives in dynamic properties of the frame's widget,
// where the UI test port reads it.
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QShortcut>
#include <algorithm>

#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "platform/corbel/native.h"

namespace corbel {

namespace {

// Gives null when the frame has no native part, or its widget is null or not a main window.
// Callers test for that, so operations on such a frame do nothing or return a default.
QMainWindow* main_of(const Frame& frame) {
  return frame.native() != nullptr ? qobject_cast<QMainWindow*>(frame.native()->widget.data()) : nullptr;
}

// The fallback covers both a frame without a main window and a property that was never set. That
// is why frame_in_task_list, with fallback 1, is true for a frame nobody has touched.
int int_property(const Frame& frame, const char* name, int fallback) {
  const QMainWindow* main = main_of(frame);
  if (main == nullptr) return fallback;
  const QVariant v = main->property(name);
  return v.isValid() ? v.toInt() : fallback;
}

void set_property(Frame& frame, const char* name, int value) {
  if (QMainWindow* main = main_of(frame)) main->setProperty(name, value);
}

// The bar may wrap its entries onto more rows in a narrow window, so its height is asked for at a
// given width. A missing or empty bar takes no room, and the size hint serves when no height for
// the width is given.
int menu_height(const QMainWindow* main, int width) {
  const QMenuBar* bar = main->menuWidget() != nullptr ? qobject_cast<const QMenuBar*>(main->menuWidget()) : nullptr;
  if (bar == nullptr || bar->actions().isEmpty()) return 0;
  const int h = bar->heightForWidth(width);
  return h > 0 ? h : bar->sizeHint().height();
}

}  // namespace

FrameState frame_state(const Frame& frame) {
  const QMainWindow* main = main_of(frame);
  if (main == nullptr) return FrameState::normal;
  // Tested first because a window minimised from its maximised state can carry both flags; it then
  // counts as minimised.
  if (main->isMinimized()) return FrameState::minimized;
  if (main->isMaximized()) return FrameState::maximized;
  return FrameState::normal;
}

void frame_set_state(Frame& frame, FrameState state) {
  QMainWindow* main = main_of(frame);
  if (main == nullptr) return;
  switch (state) {
    case FrameState::minimized: main->showMinimized(); break;
    case FrameState::maximized: main->showMaximized(); break;
    case FrameState::normal: main->showNormal(); break;
  }
}

Rect frame_restore_rect(const Frame& frame) {
  const QMainWindow* main = main_of(frame);
  if (main == nullptr || frame_state(frame) == FrameState::normal) return frame.rect();
  const QRect g = main->normalGeometry();
  // Qt measures y down from the top of the screen, while Rect holds the lower edge measured up
  // from the bottom. On a screen 1000 high, a window at y 100 and 300 high gets 1000 - (100 + 300)
  // = 600.
  return Rect{g.x(), Application::current().screenSize().height - (g.y() + g.height()), g.width(), g.height()};
}

bool frame_has_max_box(const Frame& frame) {
  const QMainWindow* main = main_of(frame);
  if (main == nullptr) return false;
  const Qt::WindowFlags flags = main->windowFlags();
  // Without customised hints a frame has the window system's full title bar.
  return !flags.testFlag(Qt::CustomizeWindowHint) || flags.testFlag(Qt::WindowMaximizeButtonHint);
}

void frame_to_top(Frame& frame) {
  if (QMainWindow* main = main_of(frame)) main->raise();
}

namespace {

void set_in_task_list(Frame& frame, bool in) {
  QMainWindow* main = main_of(frame);
  if (main == nullptr) return;
  // A tool window has no entry in the task list; changing the flags hides
  // the window, so it keeps its visibility.
  const bool visible = main->isVisible();
  main->setWindowFlag(Qt::Tool, !in);
  main->setVisible(visible);
  // frame_in_task_list reads this property, not the window flag, so the two have to change
  // together.
  main->setProperty("corbelTaskList", in ? 1 : 0);
}

}  // namespace

void frame_leave_task_list(Frame& frame) { set_in_task_list(frame, false); }
void frame_join_task_list(Frame& frame) { set_in_task_list(frame, true); }

void frame_set_owner(Frame& frame, Frame& owner) {
  QMainWindow* main = main_of(frame);
  QMainWindow* above = main_of(owner);
  // A frame that already has this owner is left alone, which avoids hiding and showing it again
  // for nothing.
  if (main == nullptr || above == nullptr || main->parentWidget() == above) return;
  // A window the owner's modality does not block: the toolkit takes a
  // window owned by the modal one for part of it. Re-parenting hides the
  // window and may move it, so it keeps both.
  const QRect at = main->geometry();
  const bool visible = main->isVisible();
  // Qt::Window keeps the frame a top-level window; with a parent and without this flag it would be
  // drawn inside the owner.
  main->setParent(above, main->windowFlags() | Qt::Window);
  // The geometry is put back before the visibility, so that a shown frame reappears where it was.
  main->setGeometry(at);
  main->setVisible(visible);
}

Frame* frame_owner(const Frame& frame) {
  const QMainWindow* main = main_of(frame);
  // Ownership is stored nowhere else: it is the parent widget set by frame_set_owner, mapped back
  // to its window. The cast gives null if that window is not a Frame.
  return main != nullptr && main->parentWidget() != nullptr ? dynamic_cast<Frame*>(window_of(main->parentWidget()))
                                                            : nullptr;
}

bool frame_in_task_list(const Frame& frame) { return int_property(frame, "corbelTaskList", 1) != 0; }

Size frame_size_for_client(const Frame& frame, Size client) {
  const QMainWindow* main = main_of(frame);
  if (main == nullptr) return client;
  // Only the height grows. A client of 400 by 300 with a menu bar 25 high at that width and an
  // extension of 40 needs a frame of 400 by 365.
  return Size{client.width, client.height + menu_height(main, client.width) + int_property(frame, "corbel.extension", 0)};
}

void frame_fit_client(Frame& frame, Size client) {
  QMainWindow* main = main_of(frame);
  if (main == nullptr) return;
  const Size outer = frame_size_for_client(frame, client);
  const Rect r = frame.rect();
  frame.moveSizeTo(Rect{r.x, r.y, outer.width, outer.height});
  // Pending layout work is done first, so that it does not run later and undo the size set on the
  // central widget below.
  if (main->layout() != nullptr) main->layout()->activate();
  if (QWidget* central = main->centralWidget()) {
    central->resize(client.width, client.height);
    // Puts the client behind its sibling widgets, so that it covers neither the menu bar nor an
    // extension where they overlap.
    central->lower();
  }
}

Size frame_client_size(const Frame& frame) {
  const QMainWindow* main = main_of(frame);
  if (main == nullptr) return {};
  // Without this the central widget could still have its size from before the last change.
  if (main->layout() != nullptr) main->layout()->activate();
  const QWidget* central = main->centralWidget();
  if (central == nullptr) return Size{main->width(), main->height() - menu_height(main, main->width())};
  return Size{central->width(), central->height()};
}

int frame_border_height(const Frame& frame) {
  const QMainWindow* main = main_of(frame);
  if (main == nullptr) return 0;
  // Both bottoms are in screen coordinates: 407 for the outer frame and 399 for the inside give a
  // border of 8. Without a drawn border they are equal and the result is 0.
  return std::max(0, main->frameGeometry().bottom() - main->geometry().bottom());
}

void frame_set_busy(Frame& frame, bool busy) {
  QMainWindow* main = main_of(frame);
  if (main == nullptr) return;
  if (busy)
    main->setCursor(Qt::WaitCursor);
  else
    main->unsetCursor();
  main->setProperty("corbelBusy", busy ? 1 : 0);
}

bool frame_busy(const Frame& frame) { return int_property(frame, "corbelBusy", 0) != 0; }

bool frame_set_icon(Frame& frame, uint16_t icon) {
  QMainWindow* main = main_of(frame);
  const auto file = Application::current().resources().icon(icon);
  // Both checks come before any change, so a failure leaves the shown icon and the recorded id
  // alone.
  if (main == nullptr || !file) return false;
  main->setWindowIcon(QIcon(QString::fromStdString(*file)));
  main->setProperty("corbelIcon", icon);
  return true;
}

// An id of 0 stands for a frame that was given no icon through frame_set_icon.
uint16_t frame_icon(const Frame& frame) { return static_cast<uint16_t>(int_property(frame, "corbelIcon", 0)); }

Title::Title(Frame& frame, std::string_view text) : frame_(&frame) {
  frame.setText(text);
  // The count lives on the frame's widget, not in the Title objects, so all titles of one frame
  // share it.
  set_property(frame, "corbelTitles", count(frame) + 1);
}

Title::~Title() {
  // The frame may be destroyed before its title object; frame_ would then dangle, so it is checked
  // before use here and in setText.
  if (is_alive(frame_)) set_property(*frame_, "corbelTitles", count(*frame_) - 1);
}

int Title::count(const Frame& frame) { return int_property(frame, "corbelTitles", 0); }

void Title::setText(std::string_view text) {
  if (is_alive(frame_)) frame_->setText(text);
}

SystemMenu::SystemMenu(Frame& frame) : frame_(&frame) {}

void SystemMenu::enableSize(bool on) {
  QMainWindow* main = is_alive(frame_) ? main_of(*frame_) : nullptr;
  if (main == nullptr) return;
  // Changing a shown window's flags hides it; keep what the user saw.
  const bool shown = main->isVisible();
  // The flag has the opposite sense: it is set when sizing is off. frame_user_sizable reads the
  // same flag, and frame_set_dialog_border sets it too, so enableSize(true) also lifts the fixed
  // size of a dialog border.
  main->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, !on);
  if (shown) main->show();
}

bool frame_user_sizable(const Frame& frame) {
  const QMainWindow* main = main_of(frame);
  return main != nullptr && !main->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint);
}

void frame_set_dialog_border(Frame& frame) {
  QMainWindow* main = main_of(frame);
  if (main == nullptr) return;
  // Changing a shown window's flags hides it; keep what the user saw.
  const bool shown = main->isVisible();
  // The minimise and maximise bits are cleared before the others are added. CustomizeWindowHint
  // makes the listed hints count in place of the default title bar, and frame_has_max_box then
  // answers false.
  main->setWindowFlags((main->windowFlags() & ~Qt::WindowMinMaxButtonsHint) | Qt::CustomizeWindowHint |
                       Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                       Qt::MSWindowsFixedSizeDialogHint);
  if (shown) main->show();
}

Point frame_cascade_origin() {
  constexpr int kFirstX = 32, kStep = 24, kSteps = 10;
  static int next = 0;
  // On a screen 1000 high the calls give (32, 500), (56, 476) and so on to (248, 284); the
  // eleventh starts again at (32, 500). y counts from the bottom, so a smaller value lies lower.
  // The counter is shared by all frames of the process.
  const int step = kStep * (next++ % kSteps);
  return Point{kFirstX + step, Application::current().screenSize().height / 2 - step};
}

namespace {

// The extension stands in the frame's bottom margin, across its width.
void place_extensions(QMainWindow* main) {
  for (QWidget* w : main->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!w->property("corbel.extension").toBool()) continue;
    // The bottom margin set by frame_add_extension is the height used here. With a frame 400 high
    // and a margin of 40, the extension starts at y 360.
    const int height = main->contentsMargins().bottom();
    w->setGeometry(0, main->height() - height, main->width(), height);
    w->raise();
  }
}

// Keeps a frame's extensions below its client as the frame is resized,
// by the program or by the user.
class ExtensionPlacer : public QObject {
 public:
  static constexpr const char* kName = "corbel.extensionPlacer";
  // The main window is the parent of the placer and deletes it, so nobody else has to keep a
  // pointer to it.
  explicit ExtensionPlacer(QMainWindow* main) : QObject(main) {
    setObjectName(kName);
    main->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The cast holds because the filter is installed on the main window alone. Returning false
    // afterwards lets the window handle its own resize as well.
    if (event->type() == QEvent::Resize) place_extensions(static_cast<QMainWindow*>(watched));
    return false;
  }
};

}  // namespace

void frame_add_extension(Frame& frame, Window& window, int height) {
  QMainWindow* main = main_of(frame);
  QWidget* w = window.native() != nullptr ? window.native()->widget.data() : nullptr;
  if (main == nullptr || w == nullptr) return;
  w->setParent(main);
  // The same property name has two uses: on the extension's widget it is a mark that
  // place_extensions looks for, on the frame's widget it is the height that frame_size_for_client
  // adds.
  w->setProperty("corbel.extension", true);
  main->setContentsMargins(0, 0, 0, height);
  set_property(frame, "corbel.extension", height);
  // One placer serves the frame for good. It is found by its object name, so adding another
  // extension, or adding one again after a removal, does not install a second filter.
  if (main->findChild<QObject*>(ExtensionPlacer::kName, Qt::FindDirectChildrenOnly) == nullptr) new ExtensionPlacer(main);
  if (main->layout() != nullptr) main->layout()->activate();
  place_extensions(main);
  // Changing a widget's parent hides it, so it has to be shown explicitly.
  w->show();
}

void frame_remove_extension(Frame& frame, Window& window) {
  QMainWindow* main = main_of(frame);
  QWidget* w = window.native() != nullptr ? window.native()->widget.data() : nullptr;
  // A window that is not an extension now, or was already removed, changes nothing; otherwise the
  // margin of another extension could be cleared.
  if (main == nullptr || w == nullptr || !w->property("corbel.extension").toBool()) return;
  w->setProperty("corbel.extension", false);
  w->hide();
  main->setContentsMargins(0, 0, 0, 0);
  set_property(frame, "corbel.extension", 0);
  if (main->layout() != nullptr) main->layout()->activate();
}

void frame_apply_layout(Frame& frame) {
  QMainWindow* main = main_of(frame);
  if (main == nullptr) return;
  // A null receiver means every object of the application, so pending layout requests of other
  // frames are handled here too.
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (QLayout* l : main->findChildren<QLayout*>()) l->activate();
  if (main->layout() != nullptr) main->layout()->activate();
  // Comes last, when the layouts have settled; an extension is in no layout and would not follow
  // by itself.
  place_extensions(main);
}

bool frame_add_accelerator(Frame& frame, std::string_view keys, uint16_t command) {
  QMainWindow* main = main_of(frame);
  const QKeySequence sequence(QString::fromUtf8(keys.data(), static_cast<qsizetype>(keys.size())));
  if (main == nullptr || sequence.isEmpty()) return false;
  // The main window owns the shortcut, so the accelerator lasts as long as the frame's widget.
  auto* shortcut = new QShortcut(sequence, main);
  shortcut->setContext(Qt::WindowShortcut);
  Frame* f = &frame;
  QObject::connect(shortcut, &QShortcut::activated, [f, command] {
    // The lambda holds a plain pointer, so the frame is checked at each key press. The command id
    // goes into the low 16 bits and the notify code 1 above them: command 5 is sent as 0x10005.
    if (is_alive(f))
      raise(EventKind::command, kMsgCommand, command | (1u << 16), 0, f, false, CommandSource::accelerator);
  });
  return true;
}

bool menu_make_separator(Frame& frame, uint16_t id) {
  QMainWindow* main = main_of(frame);
  if (main == nullptr || main->menuWidget() == nullptr) return false;
  // The menus are searched level by level from the menu bar, through a queue of those still to
  // visit. The first match ends the search.
  QList<QWidget*> menus{main->menuWidget()};
  while (!menus.isEmpty()) {
    QWidget* menu = menus.takeFirst();
    for (QAction* a : menu->actions()) {
      // An item that opens a submenu is searched, not turned into a divider, even if its own id
      // matches.
      if (a->menu() != nullptr) {
        menus.push_back(a->menu());
      } else if (!a->isSeparator() && a->data().toUInt() == id) {
        a->setSeparator(true);
        return true;
      }
    }
  }
  return false;
}

}  // namespace corbel
