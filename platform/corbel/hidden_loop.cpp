// The hidden window on the GUI loop (hidden_loop.h): one socket notifier per
// descriptor of the window's queue, each running the window's dispatch.
#include "platform/corbel/hidden_loop.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

namespace corbel {

struct HiddenLoopWindow::Watch {
  std::array<QPointer<QSocketNotifier>, 2> notifiers;
};

HiddenLoopWindow::HiddenLoopWindow() = default;
HiddenLoopWindow::~HiddenLoopWindow() { destroy(); }

int HiddenLoopWindow::create(const char* class_name, const char* title, plat::WindowProc proc, void* create_param) {
  if (int err = window_.create_on_loop(class_name, title, proc, create_param); err != 0) return err;
  watch_ = std::make_unique<Watch>();
  const auto fds = window_.loop_fds();
  for (size_t i = 0; i < fds.size(); ++i) {
    auto* notifier = new QSocketNotifier(fds[i], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [this] { window_.dispatch(); });
    watch_->notifiers[i] = notifier;
  }
  return 0;
}

void HiddenLoopWindow::destroy() {
  if (watch_) {
    // The procedure may destroy the window from inside a notifier's signal:
    // the notifiers go once the loop is back, disabled until then.
    for (auto& notifier : watch_->notifiers) {
      if (notifier.isNull()) continue;
      notifier->setEnabled(false);
      notifier->deleteLater();
    }
    watch_.reset();
  }
  window_.destroy();
}

}  // namespace corbel
