// Pop-up menus (popup.h) over the toolkit's menus.
#include "platform/corbel/popup.h"

#include <QMenu>
#include <QPointer>

#include "platform/corbel/native.h"

namespace corbel {

namespace {

// The one record of the open pop-up, shared by all PopupMenu objects; show sets it, hiding or
// destroying that menu clears it.
PopupMenu*& open_popup() {
  static PopupMenu* open = nullptr;
  return open;
}

}  // namespace

// The menu may be a child of the owner's widget and go with it, so it is tested for null before
// use.
struct PopupMenu::Native {
  QPointer<QMenu> menu;
};

PopupMenu::PopupMenu(uint16_t id, Window* owner, const std::vector<MenuItem>& items)
    : id_(id), owner_(owner), native_(std::make_unique<Native>()) {
  QWidget* parent = owner != nullptr && owner->native() != nullptr ? owner->native()->widget.data() : nullptr;
  native_->menu = new QMenu(parent);
  native_->menu->setProperty("corbel.popup", id);
  auto* frame = owner != nullptr ? static_cast<Frame*>(owner->frame()) : nullptr;
  fill_menu(native_->menu, items, frame);
  QObject::connect(native_->menu, &QMenu::aboutToHide, [this] {
    // Compared first, so that a menu hiding late cannot clear the record of another one.
    if (open_popup() == this) open_popup() = nullptr;
  });
}

PopupMenu::~PopupMenu() {
  if (open_popup() == this) open_popup() = nullptr;
  delete native_->menu.data();
}

bool PopupMenu::enableItem(uint16_t id, bool on) {
  QAction* a = native_->menu.isNull() ? nullptr : find_action(native_->menu, id);
  if (a != nullptr) a->setEnabled(on);
  return a != nullptr;
}

bool PopupMenu::checkItem(uint16_t id, bool on) {
  QAction* a = native_->menu.isNull() ? nullptr : find_action(native_->menu, id);
  if (a == nullptr) return false;
  // Must come first: Qt ignores setChecked on an action that is not checkable.
  a->setCheckable(true);
  a->setChecked(on);
  return true;
}

void PopupMenu::show(const Point& at) {
  if (native_->menu.isNull()) return;
  if (PopupMenu* before = open_popup(); before != nullptr && before != this && !before->native_->menu.isNull())
    before->native_->menu->hide();
  QWidget* parent = native_->menu->parentWidget();
  // Without a parent widget the point is taken as a screen position.
  const QPoint global = parent != nullptr ? parent->mapToGlobal(QPoint(at.x, at.y)) : QPoint(at.x, at.y);
  open_popup() = this;
  native_->menu->popup(global);
}

PopupMenu* popup_open() {
  PopupMenu* p = open_popup();
  // The record alone is not enough: the menu must still exist and be visible.
  return p != nullptr && !p->native_->menu.isNull() && p->native_->menu->isVisible() ? p : nullptr;
}

}  // namespace corbel
