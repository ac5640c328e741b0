// The message log's columns dialog (swmlfmt.h).
#include "msglog/swmlfmt.h"

#include <array>

#include "msglog/swmllist.h"
#include "platform/corbel/app.h"

namespace {

constexpr uint16_t kFmtClient = 32776, kFmtButtons = 210, kFmtLabel = 200;
constexpr uint16_t kFmtTitle = 10014, kFmtLabelText = 3200;
constexpr int kFmtOwnerShift = 100;
// The cancel command that Escape gives a dialog.
constexpr uint16_t kFmtEscape = 2;

// One side of the frame on the desktop's axis of `length`.
int fmt_inside(int at, int extent, int length, int inset) {
  // The far edge is tested first, and a side that ends exactly on the edge is left alone. With a
  // length of 1000 and an inset of 10, a side of 200 at 900 moves to 790, and one at -5 moves to
  // 10.
  if (at + extent > length) return length - inset - extent;
  if (at < 0) return inset;
  return at;
}

}  // namespace

// The order of the member declarations decides construction: the client comes before the controls
// placed on it, and the button canvas before its push buttons. Destruction runs the other way, so
// children go before their parents. Keep that order when adding a control.
struct SwMsgLogFormatWnd::Widgets {
  explicit Widgets(SwMsgLogFormatWnd* frame)
      : client(kFmtClient, frame),
        label(kFmtLabel, &client, corbel::app_text(kFmtLabelText)),
        boxes{{{kDateBox, &client, corbel::app_text(3201)},
               {kTimeBox, &client, corbel::app_text(3202)},
               {kComputerBox, &client, corbel::app_text(3203)},
               {kNumberBox, &client, corbel::app_text(3204)},
               {kCorrelatorBox, &client, corbel::app_text(3205)}}},
        buttons(kFmtButtons, &client),
        ok(kOk, &buttons, corbel::app_text(3100), corbel::IPushButton::defaultButton),
        cancel(kCancel, &buttons, corbel::app_text(3101)),
        defaults(kDefaults, &buttons, corbel::app_text(3103)),
        help(kHelpButton, &buttons, corbel::app_text(3102), corbel::IPushButton::helpButton) {
    label.setAlignment(corbel::IStaticText::middleCentre);
    client.addToCell(&label, 2, 2, 2);
    // The boxes take rows 4 to 8, between the label in row 2 and the buttons in row 10. A sixth
    // box would need the loops over five and the column flags extended as well.
    for (int row = 0; row < 5; ++row) client.addToCell(&boxes[row], 2, 4 + row, 2);
    client.addToCell(&buttons, 2, 10, 2);
    buttons.setMargins(0, 10);
    const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
    client.setColumnWidth(3, 10).setColumnWidth(4, cell.width, true);
    client.setRowHeight(1, cell.height, true).setRowHeight(11, cell.height);
    ok.setGroupAndTab(true, true);
  }
  corbel::IMultiCellCanvas client;
  corbel::IStaticText label;
  std::array<corbel::ICheckBox, 5> boxes;
  corbel::ISetCanvas buttons;
  corbel::IPushButton ok, cancel, defaults, help;
};

// The panel is asked for at the time of the request, not when the handler is built. The event
// counts as handled even if the owner has no help window.
bool MsgLogDialogHelp::help(corbel::IEvent&) {
  if (corbel::IHelpWindow* window = corbel::IHelpWindow::of(owner_)) window->showPanel(panel_());
  return true;
}

// Each axis is corrected on its own and the size is never changed.
corbel::Rect SwMsgLogFormatWnd::onDesktop(corbel::Rect r, corbel::Size desktop) {
  r.x = fmt_inside(r.x, r.width, desktop.width, kEdgeInset);
  r.y = fmt_inside(r.y, r.height, desktop.height, kEdgeInset);
  return r;
}

SwMsgLogFormatWnd::SwMsgLogFormatWnd(corbel::Frame& owner, MLColumns& columns, MessageLogList& list,
                                     const uint8_t* filter)
    : IFrameWindow(kFrameId),
      widgets_(std::make_unique<Widgets>(this)),
      help_(owner, [] { return kHelpPanel; }),
      columns_(columns),
      list_(list),
      filter_(filter) {
  setTitleText(corbel::app_text(kFmtTitle));
  corbel::frame_set_dialog_border(*this);
  corbel::frame_set_owner(*this, owner);
  setClient(&widgets_->client);
  // The frame is sized from the client's minimum, so the client must be set and filled before this
  // point. An owner at 50, 40 puts the dialog at 150, 140 unless onDesktop has to move it.
  const corbel::Rect o = owner.rect();
  const corbel::Size least = widgets_->client.minimumSize();
  const corbel::Size outer = corbel::frame_size_for_client(*this, least);
  moveSizeTo(onDesktop({o.x + kFmtOwnerShift, o.y + kFmtOwnerShift, outer.width, outer.height},
                       corbel::Application::current().screenSize()));
  corbel::frame_fit_client(*this, least);
  corbel::ICommandHandler::handleEventsFor(this);
  help_.handleEventsFor(this);
  // Same order as the boxes: date, time, computer, number, correlator. Any nonzero flag ticks its
  // box.
  const int32_t flags[5] = {columns.date, columns.time, columns.computer, columns.messagenum, columns.correlator};
  for (int i = 0; i < 5; ++i) widgets_->boxes[i].select(flags[i] != 0);
  widgets_->boxes[0].setFocus();
}

// Command handling stops first, so no command can reach controls that are gone. The controls are
// then destroyed while the frame and its other members still exist.
SwMsgLogFormatWnd::~SwMsgLogFormatWnd() {
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  widgets_.reset();
}

void SwMsgLogFormatWnd::accept() {
  const auto state = [this](int box) { return widgets_->boxes[box].isSelected() ? 1 : 0; };
  // The correlator is the last box but the first value here. With only date and number ticked the
  // result is 0, 1, 0, 0, 1. The values are all plain integers, so a wrong order would compile and
  // switch the wrong columns.
  columns_ = MLColumns{state(4), state(0), state(1), state(2), state(3)};
  // The dialog is hidden before the list takes over the new columns, and dismissed only once that
  // is done.
  show(false);
  list_.change_filters(filter_, columns_, 0);
  dismiss(kOk);
}

bool SwMsgLogFormatWnd::command(corbel::Event& event) {
  switch (event.id()) {
    case kOk:
      accept();
      return true;
    case kCancel:
    // Escape ends the dialog as Cancel does; the columns are stored only in accept, so the ticks
    // are dropped.
    case kFmtEscape:
      dismiss(kCancel);
      return true;
    case kDefaults:
      // Ticks everything but the correlator. Only the boxes change; the list keeps its columns
      // until OK.
      for (int i = 0; i < 5; ++i) widgets_->boxes[i].select(i < 4);
      return true;
    default:
      return false;
  }
}

// Closing from the system menu counts as Cancel. Other system commands are reported as not
// handled.
bool SwMsgLogFormatWnd::systemCommand(corbel::Event& event) {
  if (event.id() != corbel::kSysClose) return false;
  dismiss(kCancel);
  return true;
}
