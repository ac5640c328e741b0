// The logon window of the secondary GUI programs (swplogon.h).
#include "guiutil/swplogon.h"

#include "guiutil/swsrvcon.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"

using namespace corbel;

namespace {

uint16_t title_id() {
  switch (SwCheckWinVersion::getWinPlatform()) {
    case 3: return 21628;
    case 2: return 21629;
    default: return 21630;
  }
}

}  // namespace

// The order of the members matters: they are constructed as declared, so the canvas and the button
// canvas exist before the controls that take them as parent, and destruction in reverse removes
// the controls first.
struct SwpLogonWnd::Widgets {
  explicit Widgets(Frame* frame)
      : canvas(32776, frame),
        heading(21600, &canvas, corbel::app_text(21631)),
        userLabel(21602, &canvas, corbel::app_text(21632)),
        user(21604, &canvas, 15),
        passwordLabel(21606, &canvas, corbel::app_text(21633)),
        password(21608, &canvas, 15, IEntryField::unreadable),
        serverLabel(21610, &canvas, corbel::app_text(21634)),
        server(21612, &canvas, 63),
        listLabel(21614, &canvas, corbel::app_text(21636)),
        list(21616, &canvas),
        buttons(21618, &canvas),
        ok(1, &buttons, corbel::app_text(21637), IPushButton::defaultButton),
        cancel(2, &buttons, corbel::app_text(21638)),
        help(21620, &buttons, corbel::app_text(21639), IPushButton::helpButton) {
    canvas.addToCell(&heading, 2, 2, 3)
        .addToCell(&userLabel, 2, 4)
        .addToCell(&user, 4, 4)
        .addToCell(&passwordLabel, 2, 6)
        .addToCell(&password, 4, 6)
        .addToCell(&serverLabel, 2, 8)
        .addToCell(&server, 4, 8)
        .addToCell(&listLabel, 2, 10)
        .addToCell(&list, 2, 12, 3)
        .addToCell(&buttons, 2, 14, 3);
    // Columns 1, 3 and 5 are narrow gaps; 2 and 4, which hold the labels and fields, may grow with
    // the window, as may row 12 with the list.
    for (int column = 1; column <= 5; ++column)
      canvas.setColumnWidth(column, IMultiCellCanvas::screenWidthPercent(1), column == 2 || column == 4);
    canvas.setRowHeight(12, IMultiCellCanvas::screenHeightPercent(1.5), true);
  }
  IMultiCellCanvas canvas;
  IStaticText heading, userLabel;
  IEntryField user;
  IStaticText passwordLabel;
  IEntryField password;
  IStaticText serverLabel;
  IEntryField server;
  IStaticText listLabel;
  IListBox list;
  ISetCanvas buttons;
  IPushButton ok, cancel, help;
};

SwpLogonWnd::SwpLogonWnd(Window*, Window* owner, SwServerConnection& connection, std::string_view helpLibraries)
    : IFrameWindow(kWindowId), connection_(connection), widgets_(std::make_unique<Widgets>(this)) {
  setIcon(kWindowId);
  setTitleText(corbel::app_text(title_id()));
  // The cast relies on the kind test; an owner without a frame of that kind leaves this window
  // unowned.
  if (owner != nullptr && owner->frame() != nullptr && owner->frame()->kind() == WindowKind::frame)
    frame_set_owner(*this, static_cast<Frame&>(*owner->frame()));
  // Each configured server a line of the list; the first is chosen.
  const std::string servers = connection_.getServersList();
  for (size_t at = 0; at < servers.size();) {
    // When no blank is left, find gives npos and the minimum turns it into the end of the text, so
    // the last name is kept. In "A  B" the second blank yields an empty piece, which is skipped.
    const size_t end = std::min(servers.find(' ', at), servers.size());
    if (end > at) widgets_->list.addAsLast(servers.substr(at, end - at), 32);
    at = end + 1;
  }
  if (widgets_->list.count() > 0) {
    widgets_->list.select(0);
    // Set by hand because the select handler is attached only further down.
    widgets_->server.setText(widgets_->list.itemText(0));
  }
  setClient(&widgets_->canvas);
  sizeToClientMinimum(1.2, 1.0);
  ICommandHandler::handleEventsFor(this);
  ISelectHandler::handleEventsFor(&widgets_->list);
  widgets_->user.setFocus();
  try {
    help_ = std::make_unique<IHelpWindow>(30000, *this);
    help_->addLibraries(helpLibraries);
  } catch (const IException&) {
    // Help is optional: a failure, even after the help window was made, drops it and the logon
    // goes on without it.
    help_.reset();
    IMessageBox(this).show("No help available", BoxButtons::ok, BoxIcon::information);
  }
}

SwpLogonWnd::~SwpLogonWnd() {
  // The connection outlives this window: a box it shows later must not be
  // owned by a window that is gone.
  if (connection_.owner() == this) connection_.setOwner(nullptr);
  // The handlers are detached while the list still exists; widgets_ must therefore be released
  // after this.
  ISelectHandler::stopHandlingEventsFor(&widgets_->list);
  ICommandHandler::stopHandlingEventsFor(this);
  help_.reset();
  widgets_.reset();
}

// A failed attempt shows its message and leaves the window open for another try. Only success
// stores the three values, which are the ones read before connecting, and closes the window with
// kLoggedOn.
void SwpLogonWnd::logOn() {
  const std::string user = widgets_->user.text(), password = widgets_->password.text(), server = widgets_->server.text();
  showWaitPointer(true);
  const uint16_t rc = connection_.connect(user, password, server, this);
  showWaitPointer(false);
  if (rc != 0) {
    // Makes this window the owner of the message box; the destructor takes that back.
    connection_.setOwner(this);
    connection_.handle_uc_rc(0, rc);
    return;
  }
  user_ = user;
  password_ = password;
  server_ = server;
  dismiss(kLoggedOn);
}

// 1 and 2 are the ids given to the ok and cancel buttons in Widgets; false leaves other commands
// to further handling.
bool SwpLogonWnd::command(Event& e) {
  switch (e.id()) {
    case 1:
      logOn();
      return true;
    case 2:
      dismiss(kCancelled);
      return true;
    default:
      return false;
  }
}

// Closing from the system menu ends like the cancel button, so the caller gets kCancelled in both
// cases.
bool SwpLogonWnd::systemCommand(Event& e) {
  if (e.id() != kSysClose) return false;
  dismiss(kCancelled);
  return true;
}

// The choice is only copied into the server field, which is what logOn reads, so a name typed over
// it wins. A negative selection leaves the field alone.
bool SwpLogonWnd::selected(Event&) {
  const int at = widgets_->list.selection();
  if (at >= 0) widgets_->server.setText(widgets_->list.itemText(at));
  return true;
}
