// The include filter dialog (swcatinc.h).
#include "swprep/catalog/swcatinc.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "guiutil/swtext.h"
#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_format.h"
#include "mora/co/glob.h"
#include "mora/co/trace.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "swprep/common/swkeyflt.h"

using corbel::Application;

namespace {

// Lets the user edit a filter in a dialog, checks its mask with the server and stores it in the
// profile. showFilter turns the filter's view into list selections, and chosenView turns the
// selections back into a view at saving. OK closes with 1 only when saveFilter returns 0; Cancel
// and the system close copy original_ back and close with 2. The caller's filter is edited in
// place, so its mask and view may already have changed when the user declines an overwrite.
constexpr uint16_t kIncClient = 32776;
constexpr uint16_t kIncHelp = 16012;
constexpr uint16_t kNewTitle = 22000, kChangeTitle = 22001, kSoftwareText = 22020, kAllText = 24000;
constexpr uint16_t kMatchOne = 0, kNoMatch = 0x5005, kSeveral = 0x5040;
constexpr int kMaskLimit = 64;
// A filter's name is its key in the profile: as long as a mask at most.
constexpr int kFilterNameLimit = 64;
constexpr uint8_t kMaskKeys = 10;
constexpr uint16_t kIncHelpTable = 30000;
constexpr const char* kIncHelpLibraries = "QLONGIPR.HLP KVXMSG.HLP";

// The object types a view may name; only software has a row.
constexpr uint32_t kObjectTypes[] = {CatalogFilter::kViewAll,       CatalogFilter::kMicrocode, CatalogFilter::kSoftware,
                                     CatalogFilter::kProcedure,     CatalogFilter::kFlatData,
                                     CatalogFilter::kRelationalData, CatalogFilter::kApplShare};

void inc_trace(int level, const char* text, const std::string& value) {
  if (co_trc_test(sw_task_context, 3, static_cast<uint16_t>(level)) != 0)
    co_trc2(sw_task_context, 3, static_cast<uint16_t>(level), "SwIncludeCat::saveFilter", text, value.c_str());
}

// The row index doubles as the position in the type list, which Widgets fills from the same rows.
// -1, for a classification not in the table, selects nothing.
int type_row_of(uint32_t classification) {
  const auto& rows = SwIncludeCat::typeRows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].classification == classification) return static_cast<int>(i);
  return -1;
}

}  // namespace

const std::vector<SwIncludeCat::TypeRow>& SwIncludeCat::typeRows() {
  static const std::vector<TypeRow> rows = [] {
    std::vector<TypeRow> out;
    for (uint16_t t = 0; t < UC_CF_TYPES; ++t) {
      uint32_t classification = 0;
      // Goes from type to classification and back: if types 2 and 5 share a classification and the
      // way back gives 2, the row is added at 2 and skipped at 5.
      uc_set_class_cft(sw_task_context, t, &classification);
      uint16_t first = 0;
      char name[32] = {};
      // A classification two types share is listed once, by its first.
      if (uc_get_class_cft(sw_task_context, classification, &first, name) != 0 || first != t) continue;
      out.push_back({std::string(sw_trim_right(std::string_view(name, strnlen(name, sizeof name)))), classification});
    }
    // The partition must be stable, or the types after GEN could lose the table's order.
    std::stable_partition(out.begin(), out.end(), [](const TypeRow& r) { return r.classification == CF_CLASS_GEN; });
    return out;
  }();
  return rows;
}

const std::string& SwIncludeCat::defaultName() {
  static const std::string name = corbel::app_text(kAllText);
  return name;
}

// Members are built in the order declared, so client, group and buttons must stand before the
// controls that take them as parent. Destruction runs the other way, children first.
struct SwIncludeCat::Widgets {
  explicit Widgets(SwIncludeCat* frame)
      : client(kIncClient, frame),
        nameLabel(16007, &client, corbel::app_text(22004)),
        name(kNameField, &client, kFilterNameLimit),
        group(16013, &client, corbel::app_text(22008)),
        objectLabel(16014, &group, corbel::app_text(22009)),
        maskLabel(16015, &group, corbel::app_text(22010)),
        objects(kObjectList, &group, corbel::ComboStyle::dropDownList),
        mask(kMaskField, &group, kMaskLimit),
        typeLabel(16018, &group, corbel::app_text(22011)),
        types(kTypeList, &group, corbel::ComboStyle::dropDownList),
        buttons(16009, &client),
        ok(kOk, &buttons, corbel::app_text(22005), corbel::IPushButton::defaultButton),
        cancel(kCancel, &buttons, corbel::app_text(22006)),
        help(kIncHelp, &buttons, corbel::app_text(22007), corbel::IPushButton::helpButton) {
    const int width = corbel::IMultiCellCanvas::screenWidthPercent(1);
    const int line = corbel::IMultiCellCanvas::screenHeightPercent(1.5);
    client.setColumnWidth(1, width).setColumnWidth(2, width, true).setColumnWidth(3, width);
    client.setRowHeight(7, 3 * line).setRowHeight(8, line, true);
    client.addToCell(&nameLabel, 2, 2).addToCell(&name, 2, 3).addToCell(&group, 2, 6).addToCell(&buttons, 2, 8);
    group.addToCell(&objectLabel, 1, 1).addToCell(&maskLabel, 2, 1);
    group.addToCell(&objects, 1, 2).addToCell(&mask, 2, 2);
    group.addToCell(&typeLabel, 1, 3).addToCell(&types, 2, 3);
    // The only item, so position 0 means software and -1 means no object type.
    objects.addItem(corbel::app_text(kSoftwareText));
    for (const TypeRow& row : typeRows()) types.addItem(row.name);
  }
  corbel::IMultiCellCanvas client;
  corbel::IStaticText nameLabel;
  corbel::IEntryField name;
  corbel::IMultiCellCanvas group;
  corbel::IStaticText objectLabel;
  corbel::IStaticText maskLabel;
  corbel::ComboBox objects;
  corbel::IEntryField mask;
  corbel::IStaticText typeLabel;
  corbel::ComboBox types;
  corbel::ISetCanvas buttons;
  corbel::IPushButton ok;
  corbel::IPushButton cancel;
  corbel::IPushButton help;
};

SwIncludeCat::SwIncludeCat(Mode mode, CatalogFilter& filter, corbel::Window* owner, SwServerConnection& connection)
    : IFrameWindow(mode == newFilter ? kNewFrame : kChangeFrame),
      mode_(mode),
      filter_(filter),
      original_(filter),
      connection_(connection),
      widgets_(std::make_unique<Widgets>(this)) {
  setTitleText(corbel::app_text(mode == newFilter ? kNewTitle : kChangeTitle));
  corbel::frame_set_dialog_border(*this);
  setClient(&widgets_->client);
  auto* ownerFrame = owner != nullptr ? dynamic_cast<corbel::Frame*>(owner->frame()) : nullptr;
  if (ownerFrame != nullptr) corbel::frame_set_owner(*this, *ownerFrame);
  maskKeys_ = std::make_unique<EntryKeyFilter>(kMaskKeys);
  maskKeys_->handleEventsFor(&widgets_->mask);
  // Filled before the select and edit handlers are attached: with them in place, selecting
  // software here could run objectTypeSelected and reset the filter's type to GEN.
  showFilter();
  sizeToClientMinimum(1.0, 1.0);
  corbel::ICommandHandler::handleEventsFor(this);
  corbel::ISelectHandler::handleEventsFor(&widgets_->objects);
  corbel::EditHandler::handleEventsFor(&widgets_->name);
  try {
    help_ = std::make_unique<corbel::IHelpWindow>(kIncHelpTable, *this);
    help_->addLibraries(kIncHelpLibraries);
  } catch (const corbel::IException&) {
    // Without the help libraries the Help button shows nothing.
    help_.reset();
  }
}

// Handlers come off while the controls they are attached to still exist, so widgets_ is released
// last.
SwIncludeCat::~SwIncludeCat() {
  corbel::EditHandler::stopHandlingEventsFor(&widgets_->name);
  corbel::ISelectHandler::stopHandlingEventsFor(&widgets_->objects);
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  maskKeys_->stopHandlingEventsFor(&widgets_->mask);
  help_.reset();
  widgets_.reset();
}

void SwIncludeCat::showFilter() {
  if (mode_ == changeFilter) widgets_->name.setText(filter_.name());
  // Called directly, as the edit handler is not attached yet; a new filter's empty name thus
  // starts with OK disabled.
  nameEdited();
  widgets_->mask.setText(filter_.mask().empty() ? std::string("*") : filter_.mask());
  const uint32_t view = filter_.view();
  // View 0x10300000 is itself an object type, so it gives software with the change-file type left
  // at 1. A classification found only in the type table gives software with that type, and any
  // other view sets the object type to 0.
  if (std::find(std::begin(kObjectTypes), std::end(kObjectTypes), view) != std::end(kObjectTypes)) {
    filter_.setObjectType(view);
    filter_.setChangeFileType(CatalogFilter::kNoChangeFileType);
  } else if (type_row_of(view) >= 0) {
    filter_.setObjectType(CatalogFilter::kSoftware);
    filter_.setChangeFileType(view);
  } else {
    filter_.setObjectType(0);
    filter_.setChangeFileType(CatalogFilter::kNoChangeFileType);
  }
  widgets_->objects.select(filter_.objectType() == CatalogFilter::kSoftware ? 0 : -1);
  widgets_->types.select(type_row_of(filter_.changeFileType()));
  widgets_->mask.setFocus();
}

// The one object type a user can pick is software: its change-file types
// open with GEN.
void SwIncludeCat::objectTypeSelected() {
  // A pick in the object list drops the type shown before and goes back to GEN, so a filter opened
  // with another type has to have it chosen again.
  widgets_->types.enable(true);
  widgets_->types.select(type_row_of(CF_CLASS_GEN));
}

// All's text is refused because the list reserves it: deleteItem would pass over a stored filter
// of that name.
void SwIncludeCat::nameEdited() {
  const std::string name = widgets_->name.text();
  widgets_->ok.enable(!name.empty() && name != defaultName());
}

uint32_t SwIncludeCat::chosenView() const {
  if (widgets_->objects.selection() < 0) return CatalogFilter::kViewAll;
  const int row = widgets_->types.selection();
  return row >= 0 ? typeRows()[static_cast<size_t>(row)].classification : CatalogFilter::kSoftware;
}

// The mask is checked first and the profile is written last, after the overwrite question, so a
// refusal at either point stores nothing.
uint16_t SwIncludeCat::saveFilter() {
  if (co_trc_test(sw_task_context, 39, 0) != 0)
    co_trc2(sw_task_context, 39, 0, "SwIncludeCat::saveFilter", "%s", ">>>>>>>>>> ENTRY");
  const std::string mask = widgets_->mask.text().substr(0, kMaskLimit);
  if (mask.empty()) {
    inc_trace(3, "%s", "No file name entered - Filling in default");
    filter_.setMask("*");
  } else {
    inc_trace(2, "validating : '%s'", mask);
    dc_glob glob{};
    co_dot_to_glob(connection_.taskWS(), &glob, mask.c_str());
    const uint16_t rc = connection_.rbapi_match_cat(glob, this, 0);
    // No match passes too, so a filter can be stored before anything in the catalog fits it. 0 is
    // among the accepted codes, so the code returned below is never 0 and the dialog stays open.
    if (rc != kMatchOne && rc != kNoMatch && rc != kSeveral) {
      inc_trace(4, "Invalid filter entered : '%s'", mask);
      // The connection's boxes are this dialog's while it shows the
      // refusal, its opener's again afterwards.
      corbel::Window* opener = connection_.owner();
      connection_.setOwner(this);
      connection_.handle_uc_rc(0, rc);
      connection_.setOwner(opener);
      widgets_->mask.setFocus();
      return rc;
    }
    filter_.setMask(mask);
  }
  filter_.setView(chosenView());
  inc_trace(3, "Filter entered = '%s'", filter_.mask());
  inc_trace(3, "view          = %s", std::to_string(filter_.view()));
  const std::string previous = filter_.name();
  filter_.setName(widgets_->name.text());
  if (filter_.exists()) {
    // A filter changed under its own name finds its own key and asks nothing. In new mode a stored
    // name belongs to another filter, so it asks each time.
    const bool renamedOnto = mode_ == newFilter || previous != filter_.name();
    if (renamedOnto && SwInsertMessageBox(this, kReplaceQuestion).showMsg(filter_.name()) != 1) {
      // The old name must come back before another try. After renaming A to B and answering no, a
      // second OK would otherwise find previous equal to B, skip the question and overwrite B,
      // with A's key left behind.
      filter_.setName(previous);
      return kRefused;
    }
    replaced_ = true;
    filter_.save(previous);
  } else {
    filter_.save(mode_ == newFilter ? std::string() : previous);
  }
  return 0;
}

// Restoring the whole copy also undoes the working types set by showFilter and the mask and view
// set by a declined save. The list's methods go on only when the dialog ends with 1.
void SwIncludeCat::cancel() {
  filter_ = original_;
  dismiss(2);
}

bool SwIncludeCat::command(corbel::Event& event) {
  if (event.id() == kOk) {
    if (saveFilter() == 0) dismiss(1);
    return true;
  }
  if (event.id() == kCancel || event.id() == 2) {
    cancel();
    return true;
  }
  return false;
}

// Close is handled here so that it restores the caller's filter before the dialog ends; other
// system commands return false.
bool SwIncludeCat::systemCommand(corbel::Event& event) {
  if (event.id() != corbel::kSysClose) return false;
  cancel();
  return true;
}

bool SwIncludeCat::selected(corbel::Event& event) {
  if (event.id() != kObjectList) return false;
  objectTypeSelected();
  return true;
}

bool SwIncludeCat::edit(corbel::Event& event) {
  if (event.id() != kNameField) return false;
  nameEdited();
  return true;
}
