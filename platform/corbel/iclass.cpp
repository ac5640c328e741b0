// The class-library face of the secondary GUI programs (iclass.h).
#include "platform/corbel/iclass.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <cstring>

#include "platform/corbel/app.h"
#include "platform/corbel/native.h"

namespace corbel {

namespace {

// Lowers one byte at a time. The cast to unsigned char is needed because std::tolower takes only
// values an unsigned char can hold (or EOF), and a plain char above 127 may be negative.
std::string lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A library name is one word of a file in the program's directory: it
// never reaches outside it.
bool plain_name(std::string_view name) {
  // Without a slash the name is a single path component, so "." and ".." are the only ones left
  // that could name another directory. A name such as "a..b" passes.
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// Raises a help request at the button's place when it is clicked, before
// any handler of the program sees the click as a command.
class HelpRaiser : public CommandHandler {
 protected:
  bool command(Event& e) override {
    // Takes only a push button's own click. A command with another id or from another kind of
    // source returns false and stays with the other handlers.
    if (e.source() == nullptr || e.source()->id() != e.id() || e.commandSource() != CommandSource::pushButton)
      return false;
    ask_help(e.source(), false);
    return true;
  }
};

}  // namespace

IResourceLibrary::IResourceLibrary(std::string_view name) : name_(name) {
  // Checked before the load, because the name becomes part of a path. Throwing from the
  // constructor means no library object exists without its resources.
  if (!plain_name(name)) throw IException("The resource library name \"" + std::string(name) + "\" is not valid.");
  std::string error;
  // The file is looked up in lower case, while name_ keeps the caller's spelling for the messages.
  if (!resources_.load(Application::programDirectory(), lower(name), Application::messageLocale(), error))
    throw IException("The resource library " + name_ + " cannot be loaded: " + error);
}

std::string IResourceLibrary::loadString(uint16_t id) const {
  if (!resources_.hasString(id))
    throw IException("The resource library " + name_ + " has no string " + std::to_string(id) + ".");
  return resources_.string(id);
}

// Constructing the library only reads it. IHelpWindow and IInfoArea look things up in the
// application's resources, so call this before making a help window over one of the library's
// tables.
void IResourceLibrary::addToApplication() const { Application::current().addResources(resources_); }

// An empty result means the name was refused; addLibraries() turns it into an exception. Whether
// the file exists is not looked at here.
std::string help_library_path(std::string_view name) {
  if (!plain_name(name)) return {};
  return Application::programDirectory() + "/" + lower(name);
}

INotifier& INotifier::addObserver(IObserver& observer) {
  // Holds a plain pointer and does not own the observer. One added twice is listed twice and told
  // twice for each notification.
  observers_.push_back(&observer);
  return *this;
}

INotifier& INotifier::removeObserver(IObserver& observer) {
  // Drops every entry of this observer, so one call undoes repeated adds; an observer that is not
  // listed changes nothing.
  observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer), observers_.end());
  return *this;
}

void INotifier::notifyObservers(std::string_view id) {
  // Read once per notification: an observer that disables the part while being told does not stop
  // the round for those after it.
  if (!enabled_) return;
  // Over a copy, each still present asked: an observer may leave, or
  // make another leave, while it is told.
  const std::vector<IObserver*> told = observers_;
  // An observer added during the round is not in the copy, so it is first told at the next
  // notification. The search compares pointers only, so one that has left is never called through.
  for (IObserver* observer : told)
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
      observer->dispatchNotificationEvent(*this, id);
}

IFrameWindow::IFrameWindow(uint16_t id) : Frame(id, "", Rect{0, 0, 0, 0}) {}

IFrameWindow::~IFrameWindow() = default;

IFrameWindow& IFrameWindow::setTitleText(std::string_view text) {
  // The title object is made by the first call and reused afterwards, so the frame keeps a single
  // one from here.
  if (title_ == nullptr) {
    title_ = std::make_unique<Title>(*this, text);
  } else {
    title_->setText(text);
  }
  return *this;
}

IFrameWindow& IFrameWindow::sizeToClientMinimum(double widthFactor, double heightFactor) {
  if (client() == nullptr) return *this;
  const Size least = client()->minimumSize();
  // The casts drop the fraction. A minimum of 200 x 100 with factors 1.5 and 1.25 gives a client
  // of 300 x 125.
  const Size want{static_cast<int>(least.width * widthFactor), static_cast<int>(least.height * heightFactor)};
  const Size outer = frame_size_for_client(*this, want);
  const Size screen = Application::current().screenSize();
  // Centres the outer size, not the client's. On a 1920 x 1080 screen an outer size of 320 x 165
  // lands at x 800 and y 457, the half pixel being dropped.
  moveSizeTo(Rect{(screen.width - outer.width) / 2, (screen.height - outer.height) / 2, outer.width, outer.height});
  frame_fit_client(*this, want);
  return *this;
}

IFrameWindow& IFrameWindow::showWaitPointer(bool on) {
  // Sets both the frame's busy state and the application's pointer. Calls are not counted: after
  // two with true, a single false brings the arrow back.
  frame_set_busy(*this, on);
  Application::current().setPointer(on ? Pointer::wait : Pointer::arrow);
  return *this;
}

int IMultiCellCanvas::screenWidthPercent(double percent) {
  // The fraction is dropped: 33.3 per cent of 1920 is 639.36 and gives 639.
  return static_cast<int>(Application::current().screenSize().width * percent / 100.0);
}

int IMultiCellCanvas::screenHeightPercent(double percent) {
  return static_cast<int>(Application::current().screenSize().height * percent / 100.0);
}

namespace {

thread_local Size default_cell{10, 10};

}  // namespace

Size IMultiCellCanvas::defaultCell() { return default_cell; }

void IMultiCellCanvas::setDefaultCell(Size cell) { default_cell = cell; }

// The title is built from text(), which reads object_ and view_. Members are initialised in the
// order they are declared, so title_ must stay declared after both.
ITitle::ITitle(Frame& frame, std::string_view objectText, std::string_view viewText)
    : object_(objectText), view_(viewText), title_(frame, text()) {}

ITitle& ITitle::setObjectText(std::string_view text) {
  object_ = text;
  // The parameter hides the method text(), hence this->; the title bar needs the joined text and
  // not just the new part.
  title_.setText(this->text());
  return *this;
}

ITitle& ITitle::setViewText(std::string_view text) {
  view_ = text;
  title_.setText(this->text());
  return *this;
}

std::string ITitle::text() const { return view_.empty() ? object_ : object_ + " - " + view_; }

IEntryField::IEntryField(uint16_t id, Window* parent, int limit, Option option)
    : EntryField(id, parent, false, style::visible | style::tabStop | style::framed) {
  setLimit(limit);
  if (option == unreadable) setMasked();
}

IPushButton::IPushButton(uint16_t id, Window* parent, std::string_view text, Option option)
    : PushButton(id, parent, text, default_style(WindowKind::pushButton) | style::tabStop) {
  if (option == defaultButton) setDefault();
  // isHelpButton() only asks whether a raiser exists, so it must be made for this option alone.
  // The button owns it.
  if (option == helpButton) {
    helpRaiser_ = std::make_unique<HelpRaiser>();
    helpRaiser_->handleEventsFor(this);
  }
}

IPushButton::~IPushButton() = default;

IGraphicPushButton::IGraphicPushButton(uint16_t id, Window* parent, uint16_t bitmapId, Option option)
    : IPushButton(id, parent, {}, option) {
  setPicture(bitmapId);
}

IComboBox::IComboBox(uint16_t id, Window* parent)
    : ComboBox(id, parent, style::visible | style::tabStop | style::dropDownListCombo) {}

// Counts characters as the C locale's LC_CTYPE defines them. In a UTF-8 locale "über" cut to 2
// takes two bytes for the first character and one for the second, so "üb" is added. A count of
// zero or less adds an empty item.
int IListBox::addAsLast(std::string_view text, int characters) {
  size_t at = 0;
  std::mbstate_t state{};
  for (int n = 0; n < characters && at < text.size(); ++n) {
    // mbrlen reports an invalid or incomplete character as (size_t)-1 or (size_t)-2. Both exceed
    // the bytes left, so the next test catches them along with 0, a null character. The valid
    // characters before it are kept.
    const size_t len = std::mbrlen(text.data() + at, text.size() - at, &state);
    if (len == 0 || len > text.size() - at) break;  // a broken character ends the text
    at += len;
  }
  return addItem(text.substr(0, at));
}

// Takes the help requests that climb to the frame and shows their panels.
class IHelpWindow::Router : public HelpHandler {
 public:
  explicit Router(IHelpWindow& owner) : owner_(owner) {}

 protected:
  bool help(Event& e) override {
    // For a served frame the fallback entry is that of the frame in the event, otherwise that of
    // the associated frame. False means the table has neither and leaves the request unanswered.
    return served(e) ? owner_.showFromTable(e.id(), e.window()->id()) : owner_.showHelpFor(e.id());
  }
  // A served frame's own handlers answer what its table entries do not.
  bool subitemNotFound(Event& e) override { return !served(e) && owner_.showHelpFor(e.id()); }

 private:
  // An event without a window counts as the associated frame's, which also keeps help() from using
  // a null window.
  bool served(const Event& e) const { return e.window() != nullptr && e.window() != owner_.frame_; }

  IHelpWindow& owner_;
};

// The help line of the control under the mouse.
class IInfoArea::FlyOver : public QObject {
 public:
  // Installed on the application object, so it sees the events of every widget and has to pick out
  // the frame's own. It returns false throughout and so never holds an event back.
  explicit FlyOver(IInfoArea& area) : area_(area) { QCoreApplication::instance()->installEventFilter(this); }
  ~FlyOver() override { QCoreApplication::instance()->removeEventFilter(this); }
  // Whenever the mouse enters or leaves a widget of the frame, the line of
  // what is under it now: the enter and leave events of a control and the
  // canvases around it come in no order that tells which is innermost.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Enter && event->type() != QEvent::Leave) return false;
    Window* w = window_of(watched);
    // Accepts the frame itself as well as its controls, so moving onto bare frame area also
    // refreshes the line.
    if (w == nullptr || (w != area_.frame_ && w->frame() != area_.frame_)) return false;
    // A leave tells no place: the mouse is where the last enter put it.
    if (event->type() == QEvent::Enter) mouse_ = static_cast<QEnterEvent*>(event)->globalPosition().toPoint();
    area_.showUnderMouse(under_mouse());
    return false;
  }

 private:
  // The innermost control of the frame under the mouse that has a help
  // line; with a disabled text set, a disabled control met first stops
  // the walk. Nothing met: none.
  Under under_mouse() const {
    // Walks from the widget under the mouse outwards. If control 101 has no string 10101 but the
    // canvas 200 around it has 10200, the result is the line of 200. If no control on the way has
    // one, it is noLine.
    Under found;
    for (const QObject* o = QApplication::widgetAt(mouse_); o != nullptr; o = o->parent()) {
      Window* w = window_of(o);
      // The info area and the frame are passed over, so the mouse over them alone counts as over
      // no control.
      if (w == nullptr || w == &area_ || w->kind() == WindowKind::frame || w->frame() != area_.frame_) continue;
      // Tested before the help line, so a disabled control shows the disabled text even when it
      // has a line of its own.
      if (area_.disabledText_ != 0 && !w->isEnabled()) return Under{Under::disabled, w->id()};
      if (!Application::current().resources().string(area_.lineOf(w->id())).empty())
        return Under{Under::line, w->id()};
      found.what = Under::noLine;
    }
    return found;
  }

  IInfoArea& area_;
  QPoint mouse_;
};

// The focus line of the control that gets the focus.
class IInfoArea::FocusLines : public QObject {
 public:
  explicit FocusLines(IInfoArea& area) : area_(area) { QCoreApplication::instance()->installEventFilter(this); }
  ~FocusLines() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::FocusIn) return false;
    // The innermost window of the toolkit that holds the focused widget.
    for (const QObject* o = watched; o != nullptr; o = o->parent()) {
      Window* w = window_of(o);
      if (w == nullptr) continue;
      // The walk ends at the first toolkit window in either case. Focus going to a frame or into
      // another frame leaves the present line standing.
      if (w->kind() != WindowKind::frame && w->frame() == area_.frame_) area_.showFocusLine(w->id());
      break;
    }
    return false;
  }

 private:
  IInfoArea& area_;
};

IInfoArea::IInfoArea(Frame& frame, uint16_t id, int lines) : StaticText(id, &frame, {}), frame_(&frame) {
  // Its lines of the frame's font, with a little room above and below.
  frame_add_extension(frame, *this, std::max(lines, 1) * fontCharHeight() + 6);
}

IInfoArea::~IInfoArea() {
  // Both watchers hold a reference to this area and act on application events, so they go first.
  // The frame is used after them and must still exist here.
  focusWatch_.reset();
  flyOver_.reset();
  frame_remove_extension(*frame_, *this);
}

IInfoArea& IInfoArea::setText(uint16_t stringId) {
  StaticText::setText(Application::current().resources().string(stringId));
  return *this;
}

IInfoArea& IInfoArea::setDefaultText(uint16_t stringId) {
  defaultText_ = stringId;
  // The mouse is watched only from the first call on, so missing, disabled and fly-over lines have
  // no effect until a default text has been set.
  if (flyOver_ == nullptr) flyOver_ = std::make_unique<FlyOver>(*this);
  return setText(stringId);
}

IInfoArea& IInfoArea::setFocusLines(std::vector<std::pair<uint16_t, uint16_t>> lines) {
  focusLines_ = std::move(lines);
  // Made once and kept; later calls only replace the rows. Even an empty list starts the watch,
  // and then each control that gets the focus clears the line.
  if (focusWatch_ == nullptr) focusWatch_ = std::make_unique<FocusLines>(*this);
  return *this;
}

void IInfoArea::showFocusLine(uint16_t controlId) {
  // The first row for the control wins if it is listed twice.
  const auto row = std::find_if(focusLines_.begin(), focusLines_.end(),
                                [controlId](const auto& line) { return line.first == controlId; });
  StaticText::setText(row == focusLines_.end() ? std::string() : Application::current().resources().string(row->second));
}

uint16_t IInfoArea::lineOf(uint16_t controlId) const {
  for (const auto& [control, line] : flyOverLines_)
    if (control == controlId) return line;
  // The sum is kept to 16 bits: control 101 with offset 10000 gives 10101, while 60000 wraps round
  // to 4464.
  return static_cast<uint16_t>(controlId + lineOffset_);
}

IInfoArea& IInfoArea::setMissingText(uint16_t stringId) {
  missingText_ = stringId;
  return *this;
}

IInfoArea& IInfoArea::setDisabledText(uint16_t stringId) {
  // Zero turns the disabled check off in under_mouse(), and disabled controls are then treated
  // like any other.
  disabledText_ = stringId;
  return *this;
}

void IInfoArea::showUnderMouse(Under under) {
  switch (under.what) {
    case Under::line:
      StaticText::setText(Application::current().resources().string(lineOf(under.id)));
      return;
    case Under::disabled: setText(disabledText_); return;
    // Without a missing text, the inactive text, as over no control.
    case Under::noLine: setText(missingText_ != 0 ? missingText_ : defaultText_); return;
    case Under::none: setText(defaultText_); return;
  }
}

namespace {

// The live help windows in order of creation, as plain pointers: the constructor adds each one and
// the destructor takes it out.
std::vector<IHelpWindow*>& help_windows() {
  static std::vector<IHelpWindow*> live;
  return live;
}

}  // namespace

IHelpWindow::IHelpWindow(uint16_t tableId, Frame& associated)
    : tableId_(tableId), frame_(&associated), viewer_(HelpWindow::create(tableId)) {
  // Thrown before the router is attached and the window is listed, so a failed construction leaves
  // nothing behind on the frame or in the list.
  if (viewer_ == nullptr) throw IException("The resources have no help table " + std::to_string(tableId) + ".");
  viewer_->associate(frame_);
  router_ = std::make_unique<Router>(*this);
  router_->handleEventsFor(frame_);
  help_windows().push_back(this);
}

// Leaves the list before its members go, so of() cannot return a window half destroyed. router_ is
// declared after viewer_ and is therefore destroyed before the viewer it calls.
IHelpWindow::~IHelpWindow() { std::erase(help_windows(), this); }

// Finds only the associated frame, not those added with serve(). If several help windows share a
// frame, the one made first is returned.
IHelpWindow* IHelpWindow::of(const Frame& frame) {
  for (IHelpWindow* h : help_windows())
    if (h->frame_ == &frame) return h;
  return nullptr;
}

void IHelpWindow::addLibraries(std::string_view names) {
  bool first = true;
  while (!names.empty()) {
    const size_t start = names.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    names.remove_prefix(start);
    // find gives npos for the last name, which min turns into the length of what remains.
    const size_t end = std::min(names.find(' '), names.size());
    const std::string name(names.substr(0, end));
    names.remove_prefix(end);
    const std::string path = help_library_path(name);
    // The first name of each call goes to setLibrary(), the rest to addLibrary(). A second call
    // therefore starts over with setLibrary() instead of adding to the first call's libraries.
    const auto rc = path.empty() ? HelpWindow::Rc::invalidRequest
                    : first      ? viewer_->setLibrary(path)
                                 : viewer_->addLibrary(path);
    // Stops at the first name that fails: libraries already taken in stay, and the names after it
    // are not read.
    if (rc != HelpWindow::Rc::ok) throw IException("The help library " + name + " cannot be loaded.");
    first = false;
  }
}

bool IHelpWindow::showHelpFor(uint16_t windowId) { return showFromTable(windowId, frame_->id()); }

bool IHelpWindow::showFromTable(uint16_t windowId, uint16_t frameId) {
  // Looked up afresh for each request and not kept, so a missing table simply gives false.
  const auto* table = Application::current().resources().helpTable(tableId_);
  if (table == nullptr) return false;
  auto entry = table->find(windowId);
  // With entries 101 to panel 5 and frame 1 to panel 9, window 101 shows panel 5 and an unlisted
  // window 102 in that frame shows panel 9.
  if (entry == table->end()) entry = table->find(frameId);
  if (entry == table->end()) return false;
  // The result tells only that the table had an entry. If the libraries lack that panel, the
  // viewer shows its "no such panel" text and this still returns true.
  viewer_->showPanel(entry->second);
  return true;
}

// The same router handles both frames and tells them apart by the event's window, so frame_ and
// the viewer's association stay as they were.
void IHelpWindow::serve(Frame& frame) { router_->handleEventsFor(&frame); }

void IHelpWindow::showKeysHelp() {
  // Packs the frame's id into the low 16 bits and kHelpKeys into the high 16; the cast makes the
  // shift unsigned and 32 bits wide.
  Event keys(EventKind::help, kMsgHelp, frame_->id() | (static_cast<uint32_t>(kHelpKeys) << 16), 0, frame_);
  // Cleared first, so that a positive result afterwards can only be a panel number set by a
  // handler. An event nobody handles, or one left at zero, falls back to the libraries' keys
  // panel.
  keys.setResult(0);
  if (frame_->dispatch(keys) && keys.result() > 0)
    viewer_->showPanel(static_cast<uint16_t>(keys.result()));
  else
    viewer_->showKeysHelp();
}

BoxReply IMessageBox::show(std::string_view text, BoxButtons buttons, BoxIcon icon) const {
  return MessageBox(owner_, title_).setButtons(buttons).setIcon(icon).show(text);
}

namespace {

FileDialogSettings layer_settings(const IFileDialog::Settings& settings, unsigned style) {
  FileDialogSettings layer;
  layer.title = settings.title;
  layer.fileName = settings.fileName;
  // The style is a set of bits tested one by one: 5 asks for a save-as dialog with multiple
  // selection, and 0 for a plain open dialog.
  layer.saveAs = (style & IFileDialog::saveAsDialog) != 0;
  layer.help = (style & IFileDialog::helpButton) != 0;
  layer.multiple = (style & IFileDialog::multipleSelection) != 0;
  return layer;
}

}  // namespace

// The base constructor runs the dialog, so the settings are converted by a free function
// beforehand and the handler must be ready before this call. When the constructor returns, the
// user has already answered.
IFileDialog::IFileDialog(Frame* owner, const Settings& settings, FileDialogHandler* handler, unsigned style)
    : FileDialog(owner, layer_settings(settings, style), handler) {}

}  // namespace corbel
