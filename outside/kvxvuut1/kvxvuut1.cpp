// The message boxes, the product information window and the platform
// check of the secondary GUI programs (kvxvuut1.h).
#include "outside/kvxvuut1/kvxvuut1.h"

#include <vector>

#include "platform/corbel/app.h"
#include "platform/sysinfo.h"

using corbel::BoxButtons;
using corbel::BoxIcon;
using corbel::BoxReply;

namespace {

// Gives null for a null window, for a window without a frame, and for a frame() result of another
// kind. The kind test must come before the static_cast, which checks nothing itself, and callers
// must test the result.
corbel::Frame* frame_of(corbel::Window* w) {
  corbel::Window* f = w != nullptr ? w->frame() : nullptr;
  return f != nullptr && f->kind() == corbel::WindowKind::frame ? static_cast<corbel::Frame*>(f) : nullptr;
}

// The product's lines, top to bottom.
constexpr const char* kProductLines[] = {
    "Welkin Zundar Dispersa",
    "Software preparation and message log",
    "Version 3.1.3",
    "(C) Copyright Welkin Zundar 1993, 1997.",
};

// Asks hasString first, so string() is called only for an id that is present. The fallback serves
// titles as well as messages: a missing title 7 is shown as "Message 7".
std::string resource_text(uint16_t id) {
  const corbel::Application& app = corbel::Application::current();
  return app.resources().hasString(id) ? app.string(id) : "Message " + std::to_string(id);
}

void show_box(corbel::Window* owner, uint16_t titleId, uint16_t messageId, BoxIcon icon) {
  corbel::IMessageBox(owner).setTitle(resource_text(titleId)).show(resource_text(messageId), BoxButtons::ok, icon);
}

}  // namespace

vuut::MoraErrorBox::MoraErrorBox(corbel::Window* owner, uint16_t titleId, uint16_t messageId, int) {
  show_box(owner, titleId, messageId, BoxIcon::error);
}

vuut::MoraInfoBox::MoraInfoBox(corbel::Window* owner, uint16_t titleId, uint16_t messageId, int) {
  show_box(owner, titleId, messageId, BoxIcon::information);
}

// The text is copied, so the caller's view may end after construction. The owner is kept as a
// plain pointer and must still be valid when the box is shown.
SwMessageBoxBase::SwMessageBoxBase(corbel::Window* owner, uint16_t titleId, std::string_view text, uint16_t number)
    : owner_(owner), titleId_(titleId), text_(text), number_(number) {}

// The title is looked up at each showing, not when the box is made.
BoxReply SwMessageBoxBase::ask(BoxButtons buttons, BoxIcon icon) const {
  return corbel::IMessageBox(owner_)
      .setTitle(corbel::Application::current().string(titleId_))
      .show(text_, buttons, icon);
}

int SwInfoBox::show() const {
  ask(BoxButtons::ok, BoxIcon::information);
  return 1;
}

int SwWarnBox::show() const {
  ask(BoxButtons::ok, BoxIcon::warning);
  return 1;
}

int SwCatastrophicBox::show() const {
  ask(BoxButtons::ok, BoxIcon::error);
  return 1;
}

int SwQuestionBox::show() const { return ask(BoxButtons::yesNo, BoxIcon::question) == BoxReply::yes ? 1 : 0; }

// Works in one pass over the message and never rescans what it inserted, so an insert holding "%2"
// appears literally. With inserts "a" and "b", "%1 of %%%2" becomes "a of %b".
std::string sw_fill_inserts(std::string_view message, const std::string_view (&inserts)[7]) {
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    // The '\0' stands in after the last character, so a trailing '%' matches neither pair and is
    // copied.
    const char next = i + 1 < message.size() ? message[i + 1] : '\0';
    if (c == '%' && next == '%') {
      out += '%';
      ++i;
    } else if (c == '%' && next >= '1' && next <= '7') {
      // Maps '1' to '7' onto indexes 0 to 6, the bounds of the array. Only one digit is read:
      // "%12" gives the first insert followed by "2".
      out += inserts[next - '1'];
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

SwInsertMessageBox::SwInsertMessageBox(corbel::Window* owner, uint16_t messageNumber, int)
    : owner_(owner), number_(messageNumber) {}

int SwInsertMessageBox::showMsg(std::string_view i1, std::string_view i2, std::string_view i3, std::string_view i4,
                                std::string_view i5, std::string_view i6, std::string_view i7) const {
  const std::string_view inserts[7] = {i1, i2, i3, i4, i5, i6, i7};
  const std::string text = sw_fill_inserts(corbel::Application::current().string(number_), inserts);
  // Decided on the filled text, so a final insert ending in "?" also makes a question. The empty
  // test must come first, as back() needs a character.
  const bool asks = !text.empty() && text.back() == '?';
  // An insert box has no title of its own: its owner's frame names it.
  corbel::Frame* frame = frame_of(owner_);
  const BoxReply reply = corbel::IMessageBox(owner_)
                             .setTitle(frame != nullptr ? frame->text() : std::string())
                             .show(text, asks ? BoxButtons::yesNo : BoxButtons::ok,
                                   asks ? BoxIcon::question : BoxIcon::information);
  return reply == BoxReply::yes || reply == BoxReply::ok ? 1 : 0;
}

struct SwpProdInfoWnd::Widgets {
  explicit Widgets(corbel::Frame* frame)
      : canvas(kWindowId + 1, frame), buttons(kWindowId + 2, &canvas), ok(1, &buttons, "OK", corbel::IPushButton::defaultButton) {
    // Four lines take ids 20910 to 20913 and rows 2 to 5, leaving row at 6. The button then goes
    // in row 7, with row 6 empty above it, and row 8 is the bottom margin.
    uint16_t id = kWindowId + 10;
    int row = 2;
    for (const char* line : kProductLines) {
      lines.push_back(std::make_unique<corbel::IStaticText>(id++, &canvas, line));
      canvas.addToCell(lines.back().get(), 2, row++);
    }
    canvas.addToCell(&buttons, 2, row + 1);
    canvas.setColumnWidth(1, canvas.defaultCellSize().width).setColumnWidth(3, canvas.defaultCellSize().width);
    canvas.setRowHeight(1, canvas.defaultCellSize().height).setRowHeight(row + 2, canvas.defaultCellSize().height);
  }
  // Declaration order matters: canvas is built before the buttons that name it as parent, and
  // buttons before ok. Destruction runs in reverse, so children go before their parents.
  corbel::IMultiCellCanvas canvas;
  std::vector<std::unique_ptr<corbel::IStaticText>> lines;
  corbel::ISetCanvas buttons;
  corbel::IPushButton ok;
};

SwpProdInfoWnd::SwpProdInfoWnd(corbel::Window*, corbel::Window* owner, int)
    : IFrameWindow(kWindowId), widgets_(std::make_unique<Widgets>(this)) {
  setTitleText("Product information");
  setClient(&widgets_->canvas);
  if (corbel::Frame* o = frame_of(owner)) corbel::frame_set_owner(*this, *o);
  sizeToClientMinimum(1.0, 1.0);
  handleEventsFor(this);
}

// Event handling stops before the widgets go, and they go while the frame they were built on still
// exists.
SwpProdInfoWnd::~SwpProdInfoWnd() {
  stopHandlingEventsFor(this);
  widgets_.reset();
}

bool SwpProdInfoWnd::command(corbel::Event& e) {
  // Id 1 is the OK button's, set in Widgets; other commands are reported as not handled.
  if (e.id() != 1) return false;
  dismiss(1);
  return true;
}

int SwCheckWinVersion::getWinPlatform() {
  uint32_t word = plat::kVersionWordNt;
  plat::os_version_word(word);
  if (word == plat::kVersionWord95) return 2;
  if (word == plat::kVersionWord31) return 1;
  return 3;
}
