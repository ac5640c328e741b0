// The progress window (swpprogr.h).
#include "swprep/common/swpprogr.h"

#include <string>

#include "platform/corbel/app.h"

using corbel::Application;

namespace {

// Lays out the progress frame and brings each update to the GUI thread. There setProgress applies
// the value directly; from another thread it goes through an SwpProgressReport, which posts it to
// the window's handle. Both ways end in applyProgress, which moves the arm and keeps
// currentPercent_ in step with it. The handle is taken in the constructor, so reports can be made
// once that has finished.
constexpr int kTicks = 101;
constexpr int kWidth = 400;
constexpr int kHeightWithButton = 300;
constexpr int kHeightWithout = 200;
constexpr corbel::Rgb kDarkBlue{0, 0, 128};

}  // namespace

struct SwpProgressWindow::Widgets {
  Widgets(SwpProgressWindow* frame, uint16_t buttonTextId)
      : client(1, frame),
        buttons(2, &client),
        button(SwpProgressWindow::kButtonId, &buttons,
               buttonTextId != 0 ? Application::current().string(buttonTextId) : std::string()),
        text(4, &client),
        indicator(3, &client, kTicks) {
    client.setColumnWidth(1, 20).setColumnWidth(2, 180, true).setColumnWidth(3, 20);
    client.setRowHeight(1, 20, true)
        .setRowHeight(2, client.defaultCellSize().height + 5)
        .setRowHeight(3, 30)
        .setRowHeight(4, 70, true)
        .setRowHeight(5, 10);
    client.addToCell(&text, 2, 2).addToCell(&indicator, 2, 4);
    indicator.setShaftBreadth(20);
    indicator.setColours({kDarkBlue, corbel::dialog_colour(), kDarkBlue});
    corbel::text_set_colours(text, {kDarkBlue, corbel::dialog_colour()});
    // The labelled ticks are 0, 25, 50, 75 and 100; the last is reached because kTicks is 101.
    for (int tick = 0; tick < kTicks; tick += 25) {
      indicator.setTickLength(tick, 10);
      indicator.setTickText(tick, std::to_string(tick) + "%");
    }
    // The button canvas is constructed in either case as a child of the client, so without a
    // button it is hidden and gets no cell.
    if (buttonTextId == 0) {
      buttons.show(false);
      return;
    }
    client.addToCell(&buttons, 2, 6).setRowHeight(7, 20, true);
    buttons.addToCell(&button, 2, 1);
    buttons.setColumnWidth(1, 40, true).setColumnWidth(3, 40, true);
    buttons.setRowHeight(1, 5, true).setRowHeight(3, 5, true);
  }
  // Members are constructed in this order and destroyed in reverse. The client must come before
  // the controls that take it as parent, and the button canvas before its button.
  corbel::IMultiCellCanvas client;
  corbel::IMultiCellCanvas buttons;
  corbel::IPushButton button;
  corbel::IStaticText text;
  corbel::IProgressIndicator indicator;
};

SwpProgressWindow::SwpProgressWindow(uint16_t titleId, corbel::Window* owner, uint16_t buttonTextId)
    : IFrameWindow(titleId), widgets_(std::make_unique<Widgets>(this, buttonTextId)) {
  setTitleText(Application::current().string(titleId));
  corbel::frame_set_dialog_border(*this);
  setClient(&widgets_->client);
  // An owner whose frame is not a corbel::Frame is treated like a null one: the window stays
  // without an owner.
  auto* ownerFrame = owner != nullptr ? dynamic_cast<corbel::Frame*>(owner->frame()) : nullptr;
  if (ownerFrame != nullptr) corbel::frame_set_owner(*this, *ownerFrame);
  // Both sizes stand where the one with a button is centred.
  const corbel::Size screen = Application::current().screenSize();
  // On a 1024 x 768 screen both sizes start at (312, 234); the one without a button ends 100
  // pixels sooner.
  moveSizeTo(corbel::Rect{(screen.width - kWidth) / 2, (screen.height - kHeightWithButton) / 2, kWidth,
                          buttonTextId != 0 ? kHeightWithButton : kHeightWithout});
  handle_ = Application::current().handleOf(this);
  handleEventsFor(this);
}

SwpProgressWindow::~SwpProgressWindow() {
  stopHandlingEventsFor(this);
  widgets_.reset();
}

void SwpProgressWindow::setProgress(uint32_t percent, const char* text) {
  // The text is copied, so the caller may reuse its buffer even while a posted update is waiting.
  // Null leaves the shown line alone, whereas an empty string clears it.
  std::optional<std::string> shown;
  if (text != nullptr) shown = text;
  if (Application::onGuiThread())
    applyProgress(percent, shown);
  else
    report().setProgress(percent, std::move(shown));
}

void SwpProgressWindow::applyProgress(uint32_t percent, const std::optional<std::string>& text) {
  if (text) widgets_->text.setText(*text);
  // This must come before the limit below, which would take kAdvance for a value over 100. An arm
  // at 41 moves to 42; one at 100 gives 101 and is held at 100.
  if (percent == kAdvance) percent = static_cast<uint32_t>(widgets_->indicator.armTickOffset()) + 1;
  if (percent >= 100) percent = 100;
  currentPercent_ = percent;
  widgets_->indicator.moveArmToTick(static_cast<int>(percent));
}

bool SwpProgressWindow::command(corbel::Event& event) {
  // The button ends the run; the command goes on to whoever else handles it.
  if (event.id() == kButtonId) dismiss(1);
  return false;
}

void SwpProgressReport::setProgress(uint32_t percent, std::optional<std::string> text) const {
  // The closure owns its text, since it may run after this call has returned. The cast drops the
  // value if the handle leads to another kind of window.
  Application::postToWindow(handle_, [percent, text = std::move(text)](corbel::Window& w) {
    if (auto* progress = dynamic_cast<SwpProgressWindow*>(&w)) progress->applyProgress(percent, text);
  });
}
