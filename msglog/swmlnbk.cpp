// The log filter notebook (swmlnbk.h).
#include "msglog/swmlnbk.h"

#include <algorithm>
#include <string>

#include "guiutil/swsrvcon.h"
#include "mora/co/bytes.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_log.h"
#include "msglog/swmlpage.h"
#include "msglog/swmltime.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"

// Names the constructor as its function, so it suits trace calls made from there only.
#define NBK_TRC(...) co_trc2(sw_task_context, 3, TRC_GI, "Notebook constructor", __VA_ARGS__)

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kNbkClient = 32776, kNbkButtons = 210;
constexpr uint16_t kNbkTitle = 10015, kNbkErrorTitle = 10012;
// The start and stop pages share a text because the stop page is added without a tab of its own.
// Both tables are indexed by the page constants, kTargetPage to kOriginPage.
constexpr uint16_t kNbkTabs[5] = {10016, 10017, 10017, 10018, 10047};
constexpr uint16_t kNbkStatus[5] = {0, 10048, 10049, 0, 0};
constexpr uint16_t kStartAfterStop = 10039, kSeqOrder = 10040, kRecOrder = 10038, kNumberTooWide = 10051;
constexpr int kNbkOwnerShift = 100, kNbkWidth = 500, kNbkHeight = 400;
// The cancel command that Escape gives a dialog.
constexpr uint16_t kNbkEscape = 2;

// Id 0 stands for "no text", which lets kNbkStatus leave a page without a status line.
std::string nbk_text(uint16_t id) { return id == 0 ? std::string() : corbel::Application::current().string(id); }

// A text's length in characters (UTF-8).
size_t nbk_characters(const std::string& text) {
  // Counts the bytes that do not continue a character (10xxxxxx). "Größe" has 7 bytes, two of them
  // continuations, and so 5 characters; counting bytes would make the tabs too wide.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

date_time date_time_at(const uint8_t* b, size_t date, size_t time) {
  return date_time{rb_qm::date_at(b, date), rb_qm::time_at(b, time)};
}

// The range check's "not given": no date and no hour or minute.
bool given(const date_time& t) {
  // All five parts must be unset. A zero date with hour 8 still counts as given and takes part in
  // the order check.
  return !(t.date.year == 0 && t.date.month == 0 && t.date.day == 0 && t.time.hour == CO_NO_HOUR &&
           t.time.minute == CO_NO_HOUR);
}

// A text field of the block as a page shows it: "*" for no filter.
std::string shown_text(const uint8_t* b, size_t at, size_t width) {
  // ml_filter_text turns the "*" back into an empty text at OK, so an untouched field is stored as
  // it was.
  const std::string text = rb_qm::text_at(b, at, width);
  return text.empty() ? "*" : text;
}

}  // namespace

// Members are built in the order of their declaration, and each takes an earlier one as its
// parent: client before book and buttons, book before the pages, buttons before the push buttons.
// Moving one ahead of its parent would hand out an unbuilt window. The two date pages get pointers
// to the notebook's own start_ and stop_.
struct SwIncNoteBook::Widgets {
  Widgets(SwIncNoteBook* frame, date_time* start, date_time* stop)
      : client(kNbkClient, frame),
        book(kNotebook, &client),
        target(&book),
        startPage(&book, start, 1),
        stopPage(&book, stop, 0),
        numbers(&book),
        origin(&book),
        buttons(kNbkButtons, &client),
        ok(kOk, &buttons, nbk_text(3100), corbel::IPushButton::defaultButton),
        cancel(kCancel, &buttons, nbk_text(3101)),
        help(kHelpButton, &buttons, nbk_text(3102), corbel::IPushButton::helpButton) {
    client.addToCell(&book, 2, 2);
    client.addToCell(&buttons, 2, 4);
    const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
    client.setColumnWidth(1, cell.width).setColumnWidth(2, cell.width, true).setColumnWidth(3, cell.width);
    client.setRowHeight(1, cell.height).setRowHeight(2, cell.height, true).setRowHeight(5, cell.height);
    corbel::Window* pages[5] = {&target, &startPage, &stopPage, &numbers, &origin};
    // Tab sizes are cut to whole pixels: 11 characters at a width of 7 give 92.4 and so 92, and a
    // character height of 15 gives 22.5 and so 22.
    size_t longest = 0;
    for (int p = 0; p < 5; ++p) {
      const std::string tab = nbk_text(kNbkTabs[p]);
      longest = std::max(longest, nbk_characters(tab));
      book.addPage(pages[p], tab, nbk_text(kNbkStatus[p]), p != kStopPage);
    }
    // Every tab as wide as the longest text needs, in the notebook's font.
    book.setMajorTabSize({static_cast<int>(1.2 * book.fontMetrics().charWidth * static_cast<double>(longest)),
                          static_cast<int>(1.5 * book.fontCharHeight())});
  }
  corbel::IMultiCellCanvas client;
  corbel::INotebook book;
  SwIncTargetPage target;
  SetTime startPage, stopPage;
  SwIncNumbersPage numbers;
  SwIncOriginPage origin;
  corbel::ISetCanvas buttons;
  corbel::IPushButton ok, cancel, help;
};

// The help panel is worked out at each request from the page then on top, for instance 1033 for
// the numbers page. It reads widgets_, so help_ is attached only after the widgets are built.
SwIncNoteBook::SwIncNoteBook(corbel::Frame& owner, uint8_t* filter, std::function<void()> applyFilters)
    : IFrameWindow(kFrameId),
      filter_(filter),
      applyFilters_(std::move(applyFilters)),
      help_(owner, [this] { return static_cast<uint16_t>(kFirstHelpPanel + widgets_->book.topPage()); }) {
  co_trc_scope scope(sw_task_context, "Notebook constructor");
  NBK_TRC("Storing parms...");
  setTitleText(nbk_text(kNbkTitle));
  corbel::frame_set_dialog_border(*this);
  corbel::frame_set_owner(*this, owner);
  const corbel::Rect o = owner.rect();
  // A provisional size; the position is kept below, while width and height are replaced once the
  // pages can tell their minimum size.
  moveSizeTo({o.x + kNbkOwnerShift, o.y + kNbkOwnerShift, kNbkWidth, kNbkHeight});
  NBK_TRC("Set up canvases");
  // Both must be loaded before the widgets are made: the date pages receive pointers to them, and
  // fillPages sets nothing on those two pages.
  start_ = date_time_at(filter_, RB_QM_START_DATE, RB_QM_START_TIME);
  stop_ = date_time_at(filter_, RB_QM_STOP_DATE, RB_QM_STOP_TIME);
  NBK_TRC("Create pages");
  widgets_ = std::make_unique<Widgets>(this, &start_, &stop_);
  setClient(&widgets_->client);
  NBK_TRC("sizing pages");
  const corbel::Size least = widgets_->client.minimumSize();
  const corbel::Size outer = corbel::frame_size_for_client(*this, least);
  const corbel::Rect at = rect();
  // The outer size, borders included, is what has to fit the desktop, so it is computed from the
  // client's minimum first.
  moveSizeTo(SwMsgLogFormatWnd::onDesktop({at.x, at.y, outer.width, outer.height},
                                          corbel::Application::current().screenSize()));
  corbel::frame_fit_client(*this, least);
  widgets_->ok.setGroupAndTab(true, true);
  // Attached last, since OK leads to accept, which uses widgets_.
  corbel::ICommandHandler::handleEventsFor(this);
  help_.handleEventsFor(this);
  NBK_TRC("set old values");
  fillPages();
  NBK_TRC("Constructed");
}

SwIncNoteBook::~SwIncNoteBook() {
  // Detached before the widgets go, so that no command or help request can reach them half
  // destroyed.
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  help_.stopHandlingEventsFor(this);
  widgets_.reset();
}

corbel::INotebook& SwIncNoteBook::notebook() { return widgets_->book; }

// The counterpart of the writing half of accept: a field added to one needs its line in the other,
// with the same field index.
void SwIncNoteBook::fillPages() {
  const uint8_t* b = filter_;
  Widgets& w = *widgets_;
  // A level other than 1 or 2 selects the errors button, and OK then writes 3: a block with level
  // 0 comes back with 3.
  w.target.setLevel(bytes::load16le(b + RB_QM_LEVEL));
  w.target.target().setText(shown_text(b, RB_QM_TARGET, RB_QM_TARGET_LEN));
  w.origin.cmOnly().select(bytes::load16le(b + RB_QM_CORRELATED) != 0);
  w.numbers.field(0).setText(std::to_string(bytes::load32le(b + RB_QM_SEQ_FIRST)));
  w.numbers.field(1).setText(std::to_string(bytes::load32le(b + RB_QM_SEQ_LAST)));
  w.numbers.field(2).setText(std::to_string(bytes::load16le(b + RB_QM_REC_FIRST)));
  w.numbers.field(3).setText(std::to_string(bytes::load16le(b + RB_QM_REC_LAST)));
  w.origin.field(0).setText(shown_text(b, RB_QM_SERVER, RB_QM_SERVER_LEN));
  w.origin.field(1).setText(shown_text(b, RB_QM_USER, RB_QM_USER_LEN));
  w.origin.field(2).setText(shown_text(b, RB_QM_SUBREQ, RB_QM_SUBREQ_LEN));
}

// The page is turned before the focus is set, so that the control stands on the visible page when
// it gets it. `focus` must not be null.
void SwIncNoteBook::refuse(uint16_t message, int page, corbel::Window* focus) {
  vuut::MoraErrorBox(this, kNbkErrorTitle, message);
  widgets_->book.turnTo(page);
  focus->setFocus();
}

uint16_t SwIncNoteBook::check_ranges(uint32_t startSeq, uint32_t stopSeq) {
  co_trc_scope scope(sw_task_context, "SwIncNoteBook::check_ranges");
  // With either end open there is nothing to compare, and only the sequence numbers are checked.
  if (given(start_) && given(stop_)) {
    // A positive difference means that the start is later. The time decides only on equal dates:
    // the same day with start 09:00 and stop 08:30 is refused, 09:00 to 09:00 passes.
    int16_t order = co_date_diff(sw_task_context, &start_.date, &stop_.date);
    if (order == 0) order = co_time_diff(sw_task_context, &start_.time, &stop_.time);
    if (order > 0) {
      refuse(kStartAfterStop, kStartPage, &widgets_->startPage.focusControl());
      return scope.quit(0);
    }
  }
  // Equal numbers pass and select a single one. An emptied stop field reads as 0, so with a start
  // of 1 it is refused here.
  if (stopSeq < startSeq) {
    refuse(kSeqOrder, kNumbersPage, &widgets_->numbers.field(0));
    return scope.quit(0);
  }
  return scope.ret(1);
}

uint16_t SwIncNoteBook::check_rec_ranges(uint16_t startRec, uint16_t stopRec) {
  co_trc_scope scope(sw_task_context, "SwIncNoteBook::check_rec_ranges");
  if (stopRec < startRec) {
    refuse(kRecOrder, kNumbersPage, &widgets_->numbers.field(2));
    return scope.quit(0);
  }
  return scope.ret(1);
}

// Stops at the first field that is too wide, so the user sees one box at a time. The arrays may
// then be partly filled and must not be used.
bool SwIncNoteBook::readNumbers(uint32_t seq[2], uint16_t rec[2]) {
  for (int i = 0; i < 4; ++i) {
    corbel::IEntryField& field = widgets_->numbers.field(i);
    uint64_t value = 0;
    // Fields 0 and 1 go to seq[0] and seq[1], fields 2 and 3 to rec[0] and rec[1]. 70000 passes in
    // field 1 but is refused in field 2, whose limit is 65535.
    if (!ml_field_number(field.text(), i < 2 ? UINT32_MAX : UINT16_MAX, value)) {
      refuse(kNumberTooWide, kNumbersPage, &field);
      return false;
    }
    if (i < 2) seq[i] = static_cast<uint32_t>(value);
    else rec[i - 2] = static_cast<uint16_t>(value);
  }
  return true;
}

void SwIncNoteBook::accept() {
  uint32_t seq[2] = {};
  uint16_t rec[2] = {};
  if (!readNumbers(seq, rec)) return;
  Widgets& w = *widgets_;
  // The pages write into start_ and stop_, which check_ranges compares, so this comes before the
  // checks. After a refusal both keep the new values, but the block does not; the next OK stores
  // them afresh.
  w.startPage.storeValue();
  w.stopPage.storeValue();
  // The second check is skipped when the first one fails, which keeps it to one error box for each
  // OK.
  if (check_ranges(seq[0], seq[1]) == 0 || check_rec_ranges(rec[0], rec[1]) == 0) return;
  // Nothing below can refuse any more, so the block gets either every value or none. Keep new
  // checks above this line.
  uint8_t* b = filter_;
  rb_qm::put_date(b, RB_QM_START_DATE, start_.date);
  rb_qm::put_time(b, RB_QM_START_TIME, start_.time);
  rb_qm::put_date(b, RB_QM_STOP_DATE, stop_.date);
  rb_qm::put_time(b, RB_QM_STOP_TIME, stop_.time);
  bytes::store16le(b + RB_QM_CORRELATED, w.origin.cmOnly().isSelected() ? 1 : 0);
  bytes::store32le(b + RB_QM_SEQ_FIRST, seq[0]);
  bytes::store32le(b + RB_QM_SEQ_LAST, seq[1]);
  bytes::store16le(b + RB_QM_REC_FIRST, rec[0]);
  bytes::store16le(b + RB_QM_REC_LAST, rec[1]);
  rb_qm::put_text(b, RB_QM_TARGET, RB_QM_TARGET_LEN, ml_filter_text(w.target.target().text()));
  rb_qm::put_text(b, RB_QM_SERVER, RB_QM_SERVER_LEN, ml_filter_text(w.origin.field(0).text()));
  rb_qm::put_text(b, RB_QM_USER, RB_QM_USER_LEN, ml_filter_text(w.origin.field(1).text()));
  rb_qm::put_text(b, RB_QM_SUBREQ, RB_QM_SUBREQ_LEN, ml_filter_text(w.origin.field(2).text()));
  bytes::store16le(b + RB_QM_LEVEL, w.target.level());
  show(false);
  // Runs the query over the block just written, so all fields must be stored by now. The notebook
  // is already hidden and is dismissed only when the call returns.
  applyFilters_();
  dismiss(kOk);
}

bool SwIncNoteBook::command(corbel::Event& event) {
  switch (event.id()) {
    case kOk:
      accept();
      return true;
    case kCancel:
    case kNbkEscape:
      // Escape arrives as 2 but is dismissed as 101, so the caller has one result for every way of
      // leaving without OK.
      dismiss(kCancel);
      return true;
    default:
      return false;
  }
}

bool SwIncNoteBook::systemCommand(corbel::Event& event) {
  // Other system commands, such as moving the window, are left unhandled here.
  if (event.id() != corbel::kSysClose) return false;
  dismiss(kCancel);
  return true;
}
