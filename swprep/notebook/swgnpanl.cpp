// The global-name panels (swgnpanl.h).
#include "swprep/notebook/swgnpanl.h"

#include <cstdlib>

#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "swprep/notebook/swglobnm.h"

namespace {

// Builds the entry panels for the three name forms and checks what is typed in them. The base
// class makes all six label and field pairs, hides them, and shows the rows that the derived
// constructor lists through layOut. A form's validate runs its own level or fix id checks first
// and hands the result to the shared component check, so one call can show two boxes. Values go in
// through one common setter but come out through a getValues that differs by form, so a reader
// needs the concrete panel type.
constexpr uint16_t kErrorTitle = 6021;
constexpr uint16_t kNoComponent = 6022;
constexpr uint16_t kNoLevel = 6023;
constexpr uint16_t kNoNewLevel = 6024;
constexpr uint16_t kNoOldLevel = 6025;
constexpr uint16_t kNoFixId = 6026;
constexpr uint16_t kLevelsOutOfOrder = 6027;
constexpr uint16_t kGroupTitle = 8015;
constexpr int kNameLimit = 64;
// Sixteen digits stay far below the limit of a 64-bit integer, so levels of this length compare
// exactly as numbers.
constexpr int kLevelLimit = 16;
constexpr uint8_t kNameKeys = 4;
constexpr uint8_t kLevelKeys = 2;
constexpr uint8_t kFixIdKeys = 9;

std::unique_ptr<corbel::IStaticText> label(uint16_t id, corbel::Window* parent, uint16_t textId) {
  return std::make_unique<corbel::IStaticText>(id, parent, corbel::app_text(textId));
}

std::unique_ptr<corbel::IEntryField> field(uint16_t id, corbel::Window* parent, int limit) {
  return std::make_unique<corbel::IEntryField>(id, parent, limit);
}

// The decimal value of a level of digits (the filter lets no other key in).
unsigned long long level_value(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

}  // namespace

// Makes every control but shows no form: the rows are chosen afterwards, when the derived
// constructor calls layOut. The labels and fields are children of the group box, not of the panel
// itself.
GlobalNamePanel::GlobalNamePanel(uint16_t id, corbel::Window* parent, uint16_t base)
    : corbel::IMultiCellCanvas(id, parent) {
  group_ = std::make_unique<corbel::IMultiCellCanvas>(static_cast<uint16_t>(base + 16), this, corbel::app_text(kGroupTitle));
  corbel::Window* g = group_.get();
  componentLabel_ = label(static_cast<uint16_t>(base + 8), g, 8011);
  componentField_ = field(static_cast<uint16_t>(base + 9), g, kNameLimit);
  levelLabel_ = label(static_cast<uint16_t>(base + 10), g, 8012);
  levelField_ = field(static_cast<uint16_t>(base + 11), g, kLevelLimit);
  oldLevelLabel_ = label(static_cast<uint16_t>(base + 180), g, 8169);
  oldLevelField_ = field(static_cast<uint16_t>(base + 181), g, kLevelLimit);
  newLevelLabel_ = label(static_cast<uint16_t>(base + 182), g, 8170);
  newLevelField_ = field(static_cast<uint16_t>(base + 183), g, kLevelLimit);
  versionLabel_ = label(static_cast<uint16_t>(base + 14), g, 8014);
  versionField_ = field(static_cast<uint16_t>(base + 15), g, kNameLimit);
  fixIdLabel_ = label(static_cast<uint16_t>(base + 12), g, 8013);
  fixIdField_ = field(static_cast<uint16_t>(base + 13), g, kLevelLimit);
  nameKeys_ = std::make_unique<EntryKeyFilter>(kNameKeys);
  levelKeys_ = std::make_unique<EntryKeyFilter>(kLevelKeys);
  fixIdKeys_ = std::make_unique<EntryKeyFilter>(kFixIdKeys);
  // One filter serves several fields. Each attachment made here has its counterpart in the
  // destructor, so a field added to a filter must be added there too.
  nameKeys_->handleEventsFor(componentField_.get()).handleEventsFor(versionField_.get());
  levelKeys_->handleEventsFor(levelField_.get())
      .handleEventsFor(oldLevelField_.get())
      .handleEventsFor(newLevelField_.get());
  fixIdKeys_->handleEventsFor(fixIdField_.get());
  addToCell(group_.get(), 1, 1);
  setColumnWidth(1, 0, true).setRowHeight(1, 0, true);
}

// The filters are declared after the fields and so are destroyed before them. Detaching here,
// while both still exist, keeps a field from being left with a handler that is gone.
GlobalNamePanel::~GlobalNamePanel() {
  nameKeys_->stopHandlingEventsFor(componentField_.get()).stopHandlingEventsFor(versionField_.get());
  levelKeys_->stopHandlingEventsFor(levelField_.get())
      .stopHandlingEventsFor(oldLevelField_.get())
      .stopHandlingEventsFor(newLevelField_.get());
  fixIdKeys_->stopHandlingEventsFor(fixIdField_.get());
}

// All six arguments are strings, so two in the wrong order still compile. Fields hidden in this
// form are filled as well, which lets their values be carried to the next panel.
void GlobalNamePanel::setValues(const std::string& component, const std::string& level, const std::string& newLevel,
                                const std::string& oldLevel, const std::string& version, const std::string& fixId) {
  componentField_->setText(component);
  levelField_->setText(level);
  newLevelField_->setText(newLevel);
  oldLevelField_->setText(oldLevel);
  versionField_->setText(version);
  fixIdField_->setText(fixId);
}

void GlobalNamePanel::layOut(std::initializer_list<Part> rows) {
  struct Row {
    Part part;
    corbel::Window* label;
    corbel::Window* field;
  };
  const Row all[] = {{Part::component, componentLabel_.get(), componentField_.get()},
                     {Part::level, levelLabel_.get(), levelField_.get()},
                     {Part::oldLevel, oldLevelLabel_.get(), oldLevelField_.get()},
                     {Part::newLevel, newLevelLabel_.get(), newLevelField_.get()},
                     {Part::fixId, fixIdLabel_.get(), fixIdField_.get()},
                     {Part::version, versionLabel_.get(), versionField_.get()}};
  // Everything is hidden first, so a part that the form does not list stays out of sight but keeps
  // its text.
  for (const Row& r : all) {
    r.label->show(false);
    r.field->show(false);
  }
  int row = 1;
  // The outer loop follows the caller's list, so that list and not the table sets the order on
  // screen. For an update, component, old level, new level and version land in rows 1 to 4.
  for (const Part part : rows)
    for (const Row& r : all) {
      if (r.part != part) continue;
      group_->addToCell(r.label, 1, row).addToCell(r.field, 2, row);
      r.label->show();
      r.field->show();
      ++row;
    }
  group_->setColumnWidth(2, IMultiCellCanvas::defaultCell().width * 20, true);
}

// The focus is set after the box call, so that it ends on the field to correct. The fixed result
// lets a check return this call directly.
int GlobalNamePanel::refuse(uint16_t message, corbel::IEntryField& field) {
  vuut::MoraErrorBox(this, kErrorTitle, message);
  field.setFocus();
  return 1;
}

// Runs even when an earlier check failed and passes that result through. A refresh with both level
// and component empty shows 6023, then 6022, leaves the focus on the component and returns 1.
int GlobalNamePanel::checkComponent(int result) {
  if (componentField_->text().empty()) return refuse(kNoComponent, *componentField_);
  return result;
}

RefreshNamePanel::RefreshNamePanel(uint16_t id, corbel::Window* parent, uint16_t base)
    : GlobalNamePanel(id, parent, base) {
  layOut({Part::component, Part::level, Part::version});
}

// Reads only the parts of this form; text held in the hidden fields is not reported. The result is
// 0 in every case, as the checks belong to validate.
int RefreshNamePanel::getValues(std::string& component, std::string& level, std::string& version) {
  component = componentField().text();
  level = levelField().text();
  version = versionField().text();
  return 0;
}

int RefreshNamePanel::validate() {
  const int result = levelField().text().empty() ? refuse(kNoLevel, levelField()) : 0;
  return checkComponent(result);
}

UpdateNamePanel::UpdateNamePanel(uint16_t id, corbel::Window* parent, uint16_t base)
    : GlobalNamePanel(id, parent, base) {
  layOut({Part::component, Part::oldLevel, Part::newLevel, Part::version});
}

// The old level comes before the new one here, the reverse of setValues; both are strings, so the
// compiler will not notice a swap.
int UpdateNamePanel::getValues(std::string& component, std::string& oldLevel, std::string& newLevel,
                               std::string& version) {
  component = componentField().text();
  oldLevel = oldLevelField().text();
  newLevel = newLevelField().text();
  version = versionField().text();
  return 0;
}

int UpdateNamePanel::validate() {
  const std::string oldLevel = oldLevelField().text();
  const std::string newLevel = newLevelField().text();
  int result = 0;
  // At most one of these three is told per call. The order test comes last because it needs both
  // levels filled in. It compares numbers, not text: 99 to 100 passes, while 0100 to 100 is
  // refused as equal.
  if (oldLevel.empty()) result = refuse(kNoOldLevel, oldLevelField());
  else if (newLevel.empty()) result = refuse(kNoNewLevel, newLevelField());
  else if (level_value(oldLevel) >= level_value(newLevel)) result = refuse(kLevelsOutOfOrder, oldLevelField());
  return checkComponent(result);
}

FixNamePanel::FixNamePanel(uint16_t id, corbel::Window* parent, uint16_t base) : GlobalNamePanel(id, parent, base) {
  layOut({Part::component, Part::level, Part::fixId, Part::version});
}

int FixNamePanel::getValues(std::string& component, std::string& level, std::string& fixId, std::string& version) {
  component = componentField().text();
  level = levelField().text();
  fixId = fixIdField().text();
  version = versionField().text();
  return 0;
}

// A missing level hides a missing fix id until the next call. The version is not checked here, nor
// in the other two forms.
int FixNamePanel::validate() {
  int result = 0;
  if (levelField().text().empty()) result = refuse(kNoLevel, levelField());
  else if (fixIdField().text().empty()) result = refuse(kNoFixId, fixIdField());
  return checkComponent(result);
}

// The caller owns the panel and must fill it with setValues, since nothing is carried over from
// the panel it replaces.
std::unique_ptr<GlobalNamePanel> swp_name_panel(int selector, uint16_t id, corbel::Window* parent, uint16_t base) {
  switch (selector) {
    case SWP_SELECT_UPDATE: return std::make_unique<UpdateNamePanel>(id, parent, base);
    case SWP_SELECT_FIX: return std::make_unique<FixNamePanel>(id, parent, base);
    default: return std::make_unique<RefreshNamePanel>(id, parent, base);
  }
}
