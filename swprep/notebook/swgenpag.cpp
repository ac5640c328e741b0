// The configuration notebook's General page: its build, the panel's
// switch, the name state's fill, check and save (swgenpag.h).
#include "swprep/notebook/swgenpag.h"

#include <ctime>

#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_format.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "swprep/notebook/swgnpanl.h"
#include "swprep/notebook/swpgbar.h"
#include "ui/common/mrxcvgfn.h"

namespace {

constexpr uint16_t kGeneralTab = 8001;
constexpr uint16_t kNameTypeText = 8003;
constexpr uint16_t kNameTypeSelectorText = 8004;
// The order is the selector's item order, so an entry's position is the form number used all
// through this page: 0 refresh, 1 update, 2 fix. Reordering the texts would pair a label with
// another form's panel.
constexpr uint16_t kFormTexts[] = {8005, 8006, 8007};
constexpr uint16_t kNameErrorTitle = 6021;
constexpr uint16_t kNameTooLong = 6039;  // a global name longer than 64 characters
constexpr int kGeneralPageWidth = 480;
constexpr int kGeneralPageHeight = 350;

// Offsets from the control-id base.
enum GeneralOffset : int {
  kNameTypeLabel = 1,
  kNameTypeSelector = 2,
  kGeneralBar = 3,
  kNamePanel = 7,
};

}  // namespace

// The canvas comes first because the controls are built as its children. With a base of 15200 the
// name panel gets id 15207 and the button bar 15203.
SwpGeneralPage::SwpGeneralPage(corbel::INotebook& notebook, uint16_t base) : notebook_(notebook), base_(base) {
  canvas_ = std::make_unique<corbel::IMultiCellCanvas>(kCanvas, &notebook);
  corbel::IMultiCellCanvas* page = canvas_.get();
  nameTypeLabel_ = std::make_unique<corbel::IStaticText>(ctl(kNameTypeLabel), page, corbel::app_text(kNameTypeText));
  nameTypeSelector_ = std::make_unique<corbel::ComboBox>(ctl(kNameTypeSelector), page, corbel::ComboStyle::dropDownList);
  namePanel_ = std::make_unique<RefreshNamePanel>(ctl(kNamePanel), page, base_);
  bar_ = std::make_unique<PageButtonBar>(ctl(kGeneralBar), page);
  notebook.addPage(page, corbel::app_text(kGeneralTab), {}, true);
  const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
  page->addToCell(nameTypeLabel_.get(), 4, 4)
      .addToCell(nameTypeSelector_.get(), 6, 4)
      .addToCell(namePanel_.get(), 2, 9, 5, 1)
      .addToCell(bar_.get(), 4, 12, 4, 1);
  page->setColumnWidth(4, cell.width, true).setColumnWidth(7, cell.width, true);
  page->setColumnWidth(8, cell.width).setColumnWidth(12, cell.width);
  page->setRowHeight(11, cell.height, true).setRowHeight(13, cell.height);
  page->setMinimumSize(corbel::Size{kGeneralPageWidth, kGeneralPageHeight});
  nameTypeLabel_->setMinimumSize(corbel::Size{198, 27});
  for (const uint16_t form : kFormTexts) nameTypeSelector_->addItem(corbel::app_text(form));
  nameTypeSelector_->setText(corbel::app_text(kNameTypeSelectorText));
  // Entry 0 has to agree with the refresh panel built above, since nameTypeIndex_ is taken from
  // this selection and later stands for the panel in place.
  nameTypeSelector_->select(0);
  nameTypeIndex_ = nameTypeSelector_->selection();
  nameTypeSelector_->setMinimumSize(corbel::Size{178, 8});
  // Attached last, when the panel and nameTypeIndex_ already agree, so the handler sees none of
  // the set-up selections.
  nameTypeHandler_ = std::make_unique<SwpNameFormSelect<SwpGeneralPage>>(*this);
  nameTypeHandler_->handleEventsFor(nameTypeSelector_.get());
}

// The handler is detached here, in the body, while both it and the selector still exist; the
// members are destroyed only afterwards.
SwpGeneralPage::~SwpGeneralPage() { nameTypeHandler_->stopHandlingEventsFor(nameTypeSelector_.get()); }

void SwpGeneralPage::switchGlobalNamePanel() {
  const int index = nameTypeSelector_->selection();
  GlobalNamePanel& shown = *namePanel_;
  // Copied as strings because the panel that owns the fields is destroyed below; the copies carry
  // what was typed over to the new form.
  const std::string values[] = {shown.componentField().text(), shown.levelField().text(),
                                shown.newLevelField().text(),  shown.oldLevelField().text(),
                                shown.versionField().text(),   shown.fixIdField().text()};
  // A negative index means nothing is selected, and an unchanged one needs no new panel, so a
  // repeated call leaves the fields alone.
  if (index == nameTypeIndex_ || index < 0) return;
  // The panel leaves its cell before it is destroyed, so the canvas keeps no pointer to it, and it
  // is gone before its successor is created under the same control id.
  canvas_->removeFromCell(namePanel_.get());
  namePanel_.reset();
  namePanel_ = swp_name_panel(index, ctl(kNamePanel), canvas_.get(), base_);
  namePanel_->setValues(values[0], values[1], values[2], values[3], values[4], values[5]);
  canvas_->addToCell(namePanel_.get(), 2, 9, 5, 1);
  nameTypeIndex_ = index;
}

// nameType works both ways: it seeds the split and returns the type the split left. nameHasForm_
// keeps whether the split succeeded, which fill needs before it trusts the type.
void SwpGeneralPage::splitName(const CF_ENVELOPE& env, uint8_t& nameType) {
  name_.type = nameType;
  nameHasForm_ = swp_split_global_name(env.global_name, env.subtree_token, name_);
  nameType = name_.type;
}

void SwpGeneralPage::fill(const CF_ENVELOPE& env) {
  uint8_t type = name_.type;
  splitName(env, type);
  // The form is switched before the values are set, so they land in the panel that stays. Type 0,
  // a fix, selects entry 2; a name without a known form keeps the current panel.
  if (const int selector = swp_selector_of_type(type); nameHasForm_ && selector >= 0) {
    nameTypeSelector_->select(selector);
    switchGlobalNamePanel();
  }
  // The update form shows its level in the new-level field, and panelValues reads it back from
  // there.
  name_.newLevel = name_.level;
  namePanel_->setValues(name_.component, name_.level, name_.newLevel, name_.oldLevel, name_.version, name_.fixId);
}

void SwpGeneralPage::initNewProfile() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const SwpGlobalName d = swp_default_global_name(local);
  namePanel_->setValues(d.component, d.level, d.newLevel, d.oldLevel, d.version, d.fixId);
  // Read back from the fields instead of copied from the defaults, so the name state holds what
  // the panel really shows.
  name_.component = namePanel_->componentField().text();
  name_.level = namePanel_->levelField().text();
  name_.newLevel = namePanel_->newLevelField().text();
  name_.oldLevel = namePanel_->oldLevelField().text();
  name_.fixId = namePanel_->fixIdField().text();
  name_.version = namePanel_->versionField().text();
}

// Starts from the stored name, so parts not read here, such as the type, survive. With new level 2
// and old level 1, the update form yields level 2 and old level 1; the other forms take the level
// field and empty the old level.
SwpGlobalName SwpGeneralPage::panelValues(int selector) const {
  SwpGlobalName parts = name_;
  GlobalNamePanel& p = *namePanel_;
  parts.component = p.componentField().text();
  parts.version = p.versionField().text();
  // The update form's level is its new level.
  parts.level = selector == SWP_SELECT_UPDATE ? p.newLevelField().text() : p.levelField().text();
  parts.oldLevel = selector == SWP_SELECT_UPDATE ? p.oldLevelField().text() : std::string();
  parts.fixId = selector == SWP_SELECT_FIX ? p.fixIdField().text() : parts.fixId;
  return parts;
}

// The panel's own checks run first, and the name is tried against the server only when they pass.
// Either refusal brings this page to the top and returns non-zero.
int SwpGeneralPage::validate(SwServerConnection& connection, corbel::Window* frame, const CF_ENVELOPE& env) {
  int result = namePanel_->validate();
  if (result == 0) {
    // The name as the save will build it: a refusal is told now, while the
    // packager can still mend it, not after the notebook has gone.
    const SwServerConnection::Handle session = connection.connectionHandle();
    const uint16_t rc =
        swp_check_global_name(connection.taskWS(), session.bytes, env, nameTypeIndex_, panelValues(nameTypeIndex_));
    if (rc == static_cast<uint16_t>(GI_RC_GFN_TOO_LONG)) {
      vuut::MoraErrorBox(frame, kNameErrorTitle, kNameTooLong);
      result = 1;
    } else if (rc != 0) {
      // The server's message over the notebook, the connection's owner
      // then as it was.
      corbel::Window* owner = connection.owner();
      connection.setOwner(frame);
      connection.handle_uc_rc(0, rc);
      connection.setOwner(owner);
      result = 1;
    }
    if (result != 0) namePanel_->componentField().setFocus();
  }
  if (result != 0) notebook_.turnTo(notebook_.indexOf(canvas_.get()));
  return result;
}

// Takes the parts through panelValues, as validate does, so both work on the same name. The name
// state is updated before the store and keeps the typed parts even when a non-zero code is
// returned.
uint16_t SwpGeneralPage::save(SwServerConnection& connection, CF_ENVELOPE& env) {
  const SwpGlobalName parts = panelValues(nameTypeIndex_);
  name_.component = parts.component;
  name_.level = parts.level;
  name_.oldLevel = parts.oldLevel;
  name_.fixId = parts.fixId;
  name_.version = parts.version;
  const SwServerConnection::Handle session = connection.connectionHandle();
  return swp_store_global_name(connection.taskWS(), session.bytes, env, nameTypeIndex_, parts);
}
