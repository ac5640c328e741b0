// What the Variables and Hardware prerequisites pages share: their
// buttons, the list's selection and the line put in place (swlnpage.h).
#include "swprep/pages/swlnpage.h"

#include "swprep/notebook/swpgbar.h"
#include "swprep/pages/swvarpag.h"

// Routes the Add and Remove commands, list selections and field edits to the derived page, which
// must call connectHandlers after building its controls.
SwpLinesPage::SwpLinesPage(corbel::Frame& frame) : frame_(frame) {}

// The handlers are null when connectHandlers never ran, hence the checks. Members outlive this
// body, so the controls are still there to detach from.
SwpLinesPage::~SwpLinesPage() {
  if (fieldHandler_ != nullptr) {
    fieldHandler_->stopHandlingEventsFor(last_.get());
    fieldHandler_->stopHandlingEventsFor(first_.get());
  }
  if (listHandler_ != nullptr) listHandler_->stopHandlingEventsFor(list_.get());
}

void SwpLinesPage::connectHandlers() {
  listHandler_ = std::make_unique<SwpListSelect<SwpLinesPage>>(*this);
  listHandler_->handleEventsFor(list_.get());
  fieldHandler_ = std::make_unique<SwpFieldEdit<SwpLinesPage>>(*this);
  fieldHandler_->handleEventsFor(first_.get());
  fieldHandler_->handleEventsFor(last_.get());
}

bool SwpLinesPage::command(uint16_t id) {
  if (id == add_->id()) add();
  else if (id == remove_->id()) removeSelected();
  else return false;
  return true;
}

void SwpLinesPage::removeSelected() { swp_remove_selected(*list_, *this); }

void SwpLinesPage::updateButtons() { add_->enable(!first_->text().empty() && !last_->text().empty()); }

void SwpLinesPage::putLine(std::string_view key, const std::string& line) {
  // The position is taken before the removal: a match at 2 is removed and the new line inserted at
  // 2, keeping the list's order.
  const int at = swp_find_list_line(*list_, key);
  if (at < 0) {
    list_->addItem(line);
    return;
  }
  list_->removeItem(at);
  list_->insertItem(at, line);
}
