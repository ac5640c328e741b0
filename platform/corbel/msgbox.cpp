// Message boxes (msgbox.h) over the toolkit's box, recorded while shown so
// that the UI test port can read and answer them.
#include <QAbstractButton>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>

#include "platform/corbel/msgbox.h"
#include "platform/corbel/native.h"

namespace corbel {

std::vector<BoxRecord>& open_boxes() {
  static std::vector<BoxRecord> boxes;
  return boxes;
}

namespace {

QMessageBox::StandardButtons buttons_of(BoxButtons b) {
  switch (b) {
    case BoxButtons::ok: return QMessageBox::Ok;
    case BoxButtons::okCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case BoxButtons::abortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case BoxButtons::yesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case BoxButtons::yesNo: return QMessageBox::Yes | QMessageBox::No;
    case BoxButtons::retryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon icon_of(BoxIcon i) {
  switch (i) {
    case BoxIcon::information: return QMessageBox::Information;
    case BoxIcon::question: return QMessageBox::Question;
    case BoxIcon::warning: return QMessageBox::Warning;
    case BoxIcon::error: return QMessageBox::Critical;
  }
  return QMessageBox::Information;
}

BoxReply reply_of(int button, BoxButtons set) {
  switch (button) {
    case QMessageBox::Ok: return BoxReply::ok;
    case QMessageBox::Cancel: return BoxReply::cancel;
    case QMessageBox::Abort: return BoxReply::abort;
    case QMessageBox::Retry: return BoxReply::retry;
    case QMessageBox::Ignore: return BoxReply::ignore;
    case QMessageBox::Yes: return BoxReply::yes;
    case QMessageBox::No: return BoxReply::no;
    default:
      // Closed without a button.
      return set == BoxButtons::ok ? BoxReply::ok : BoxReply::cancel;
  }
}

// A box whose buttons include neither Cancel nor OK alone (Abort, Retry,
// Ignore; Yes, No) cannot be closed without a button: the toolkit would
// take Escape or the title-bar close as its Abort or No.
class NoCloseWithoutButton : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
  }
};

bool closes_without_button(BoxButtons b) { return b != BoxButtons::abortRetryIgnore && b != BoxButtons::yesNo; }

int next_box_id() {
  static int id = 0;
  return ++id;
}

}  // namespace

std::string_view reply_name(BoxReply reply) {
  switch (reply) {
    case BoxReply::ok: return "ok";
    case BoxReply::cancel: return "cancel";
    case BoxReply::abort: return "abort";
    case BoxReply::retry: return "retry";
    case BoxReply::ignore: return "ignore";
    case BoxReply::yes: return "yes";
    case BoxReply::no: return "no";
  }
  return "";
}

MessageBox::MessageBox(Window* owner, std::string_view title) : owner_(owner), title_(title) {}

MessageBox& MessageBox::setButtons(BoxButtons buttons) {
  buttons_ = buttons;
  return *this;
}
MessageBox& MessageBox::setIcon(BoxIcon icon) {
  icon_ = icon;
  return *this;
}
MessageBox& MessageBox::setModality(Modality modality) {
  modality_ = modality == Modality::none ? Modality::application : modality;
  return *this;
}

BoxReply MessageBox::show(std::string_view text) {
  QWidget* parent = nullptr;
  if (owner_ != nullptr && is_alive(owner_) && owner_->frame() != nullptr)
    parent = owner_->frame()->native()->widget.data();
  QMessageBox box(icon_of(icon_), QString::fromStdString(title_),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), buttons_of(buttons_), parent);
  box.setWindowModality(Qt::ApplicationModal);
  if (modality_ == Modality::system) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  NoCloseWithoutButton no_close;
  if (!closes_without_button(buttons_)) box.installEventFilter(&no_close);
  const int id = next_box_id();
  open_boxes().push_back(BoxRecord{id, &box, title_, std::string(text), static_cast<int>(buttons_),
                                   static_cast<int>(icon_), static_cast<int>(modality_),
                                   static_cast<uint16_t>(parent != nullptr ? owner_->frame()->id() : 0)});
  const QPointer<QWidget> owner_widget(parent);
  const int button = box.exec();
  // As a window system does, the owner's window is active again once its
  // box is gone, so the field it gives the focus takes the next keys.
  if (owner_widget != nullptr) owner_widget->window()->activateWindow();
  auto& boxes = open_boxes();
  for (auto it = boxes.begin(); it != boxes.end(); ++it) {
    if (it->id == id) {
      boxes.erase(it);
      break;
    }
  }
  return reply_of(button, buttons_);
}

}  // namespace corbel
