// The configuration notebook's Software prerequisites page (swswprq.h)
// and the notebook's item array list over it: its show and add rules, the
// fill, add, delete and save (swcfgnbk.h).
#include "swprep/pages/swswprq.h"

#include <algorithm>
#include <cstring>

#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_format.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_catalog.h"
#include "mora/uc/uc_record.h"
#include "platform/corbel/app.h"
#include "swprep/pages/swaddsw.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/pages/swfields.h"
#include "swprep/notebook/swpgbar.h"

namespace {

// Shows a profile's software prerequisites beside the server's catalogued software and moves names
// from the second list to the first. The page object owns the controls and a catalog that ties
// each software line to its dotted name, while the notebook's item array holds the prerequisites
// in binary form. The page must be built before it is filled, because showing an item through
// display_in_list also strikes its name from the software list. A save hands the array to the
// record, from which the next fill reads it back.
enum SwOffset : int {
  kSwPrereqLabel = 136,
  kSwAdd = 137,
  kSwDelete = 138,
  kSwNew = 139,
  kSwPrereqList = 140,
  kSwSoftwareLabel = 141,
  kSwSoftwareList = 142,
  kSwBar = 143,
};
// The key for finding duplicates. It is compared from the start of an item, so global_name has to
// stay the first member of SW_PREREQ.
constexpr size_t kSwNameBytes = sizeof(dc_glob);
constexpr uint16_t kSwTrcComponent = 3;

uint16_t sw_id(uint16_t base, int offset) { return static_cast<uint16_t>(base + offset); }

// Catalog names and prerequisite names both come from here, which lets takeFromSoftwareList match
// them by plain string comparison.
std::string dotted(CO_CTX ctx, const dc_glob& glob) {
  char text[sizeof(dc_glob) + 16] = {};
  co_glob_to_dot(ctx, text, &glob);
  return text;
}

// One handler serves both lists, since selectionChanged reads both selections afresh. It keeps a
// plain reference, so the page must outlive it.
class SwListsSelect : public corbel::SelectHandler {
 public:
  explicit SwListsSelect(SwpSoftwarePage& page) : page_(page) {}

 protected:
  bool selected(corbel::Event&) override {
    page_.selectionChanged();
    return false;
  }

 private:
  SwpSoftwarePage& page_;
};

}  // namespace

SwpSoftwarePage::SwpSoftwarePage(corbel::INotebook& notebook, uint16_t base) {
  canvas_ = std::make_unique<corbel::IMultiCellCanvas>(kCanvas, &notebook);
  corbel::IMultiCellCanvas* page = canvas_.get();
  prerequisitesLabel_ = std::make_unique<corbel::IStaticText>(sw_id(base, kSwPrereqLabel), page, corbel::app_text(8126));
  add_ = std::make_unique<corbel::IPushButton>(sw_id(base, kSwAdd), page, corbel::app_text(8127));
  delete_ = std::make_unique<corbel::IPushButton>(sw_id(base, kSwDelete), page, corbel::app_text(8128));
  newSoftware_ = std::make_unique<corbel::IPushButton>(sw_id(base, kSwNew), page, corbel::app_text(8129));
  prerequisites_ = std::make_unique<corbel::ListBox>(sw_id(base, kSwPrereqList), page, true);
  softwareLabel_ = std::make_unique<corbel::IStaticText>(sw_id(base, kSwSoftwareLabel), page, corbel::app_text(8130));
  software_ = std::make_unique<corbel::ListBox>(sw_id(base, kSwSoftwareList), page, true);
  bar_ = std::make_unique<PageButtonBar>(sw_id(base, kSwBar), page);
  notebook.addPage(page, corbel::app_text(8124), corbel::app_text(8125), true);
  const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
  page->addToCell(prerequisitesLabel_.get(), 2, 6)
      .addToCell(add_.get(), 4, 8)
      .addToCell(delete_.get(), 4, 10)
      .addToCell(newSoftware_.get(), 4, 12)
      .addToCell(prerequisites_.get(), 2, 8, 1, 7)
      .addToCell(softwareLabel_.get(), 6, 6)
      .addToCell(software_.get(), 6, 8, 1, 7)
      .addToCell(bar_.get(), 2, 17, 5, 1);
  page->setColumnWidth(2, cell.width, true).setColumnWidth(4, cell.width, true).setColumnWidth(6, cell.width, true);
  page->setRowHeight(16, cell.height, true);
  add_->enable(false);
  delete_->enable(false);
  selectHandler_ = std::make_unique<SwListsSelect>(*this);
  selectHandler_->handleEventsFor(prerequisites_.get());
  selectHandler_->handleEventsFor(software_.get());
}

// Detaches the handler while both lists still exist; the members then go in reverse order of
// declaration, the handler before the lists.
SwpSoftwarePage::~SwpSoftwarePage() {
  selectHandler_->stopHandlingEventsFor(software_.get());
  selectHandler_->stopHandlingEventsFor(prerequisites_.get());
}

// Positions are numbered from 0 whatever the list holds, so the software list and the catalog must
// be empty on entry.
void SwpSoftwarePage::listExistingSW(SwServerConnection& connection) {
  short_cat_entry* entries = nullptr;
  uint16_t n = 0;
  const dc_glob all{};
  // A failure only zeroes the count, so a block that was returned all the same is still freed
  // below.
  if (connection.rbapi_list_cat(&all, nullptr, VIEW_ALL, &entries, &n, nullptr, 0, 0) != 0) n = 0;
  for (uint16_t i = 0; entries != nullptr && i < n; ++i) {
    catalog_.push_back(CatalogEntry{static_cast<int>(i), dotted(connection.taskWS(), entries[i].glob)});
    software_->addItem(catalog_.back().name);
  }
  if (entries != nullptr) co_free_int(connection.taskWS(), entries, "swp_catalog");
}

void SwpSoftwarePage::selectionChanged() {
  add_->enable(software_->selection() >= 0);
  delete_->enable(prerequisites_->selection() >= 0);
}

void SwpSoftwarePage::takeFromSoftwareList(const std::string& name) {
  for (CatalogEntry& e : catalog_) {
    if (e.position < 0 || e.name != name) continue;
    const int at = e.position;
    software_->removeItem(at);
    e.position = -1;
    for (CatalogEntry& later : catalog_)
      if (later.position > at) --later.position;
    break;
  }
  selectionChanged();
}

// The notebook's side: its item array list over the prerequisite list.

void SWPConfigurationNotebook::buildSWPrerequisitesPage() {
  softwarePage_ = std::make_unique<SwpSoftwarePage>(*notebook_, controlIdBase_);
  // Read before any prerequisite is shown, so that display_in_list finds the names it has to
  // strike out.
  softwarePage_->listExistingSW(connection_);
  setListBox(&softwarePage_->prerequisites());
  init_array(nullptr, 0, "swp_array");
}

// Compares whole items, so two with the same name but other bytes differing both go in. The
// position of -1 makes display_in_list append.
uint16_t SWPConfigurationNotebook::query_list_action(const void* item, int* position) {
  for (unsigned short i = 0; i < count(); ++i)
    if (std::memcmp(this->item(i), item, sizeof(SW_PREREQ)) == 0) return 0;
  *position = -1;
  return 2;
}

// A position below 0 or past the last line appends: with 3 lines, position 2 inserts before the
// last one and 3 appends.
int SWPConfigurationNotebook::display_in_list(const void* item, uint16_t, int position) {
  const std::string name = dotted(connection_.taskWS(), static_cast<const SW_PREREQ*>(item)->global_name);
  softwarePage_->takeFromSoftwareList(name);
  corbel::ListBox& list = softwarePage_->prerequisites();
  // A replace is shown as an add.
  return position < 0 || position >= list.count() ? list.addItem(name) : list.insertItem(position, name);
}

// Only the prerequisite lines are cleared. The software list keeps its state, so names struck out
// by an earlier fill stay out.
int SWPConfigurationNotebook::fillSWPrerequisitesPage() {
  if (softwarePage_ == nullptr) return 0;
  softwarePage_->prerequisites().removeAll();
  loadPrereqs(record_->swp, record_->envelope.numswprereqs);
  return 0;
}

// Loads everything first and thins it out afterwards, using the list's selection as the marks for
// del_selected. This relies on line i showing item i.
int SWPConfigurationNotebook::loadPrereqs(const SW_PREREQ* items, uint16_t n) {
  corbel::ListBox& list = softwarePage_->prerequisites();
  if (init_array(items, n, "swp_array") != 0) {
    co_trc2(connection_.taskWS(), 3, kSwTrcComponent, "fillSWPrerequisitesPage", "error building swp list");
    return -1;
  }
  // The last of each group of equal names stays.
  for (unsigned short i = 0; i < count(); ++i) {
    // For the names A, B, A the first A meets its equal at index 2 and is marked; B and the last A
    // are not, so B, A remain.
    bool later = false;
    for (unsigned short j = static_cast<unsigned short>(i + 1); j < count() && !later; ++j)
      later = std::memcmp(item(i), item(j), kSwNameBytes) == 0;
    // Written for unmatched lines too, so that a selection already on such a line does not delete
    // it.
    list.select(i, later);
  }
  del_selected();
  softwarePage_->selectionChanged();
  return 0;
}

void SWPConfigurationNotebook::addSWPrereq() {
  corbel::ListBox& software = softwarePage_->software();
  // The selection is asked for anew on each round, because add_item can take the line out of the
  // software list and shift those below it, which would make a remembered index stale.
  for (int line = software.selection(); line >= 0; line = software.selection()) {
    // Deselecting first guarantees progress: a line that stays, because its name does not convert
    // or its item is already held, is not picked again.
    software.select(line, false);
    const std::vector<SwpSoftwarePage::CatalogEntry>& catalog = softwarePage_->catalog();
    const auto e = std::find_if(catalog.begin(), catalog.end(),
                                [&](const SwpSoftwarePage::CatalogEntry& c) { return c.position == line; });
    if (e == catalog.end()) {
      co_trc2(connection_.taskWS(), 3, kSwTrcComponent, "addSWPrereq", "item not found in local list!");
      break;
    }
    // Zeroed so that two adds of one name also agree in the fields behind the name, which
    // query_list_action compares as well.
    SW_PREREQ prereq{};
    if (co_dot_to_glob(connection_.taskWS(), &prereq.global_name, e->name.c_str()) == 0) add_item(&prereq);
  }
  softwarePage_->selectionChanged();
}

void SWPConfigurationNotebook::removeSWPrereq() {
  del_selected();
  softwarePage_->selectionChanged();
}

int SWPConfigurationNotebook::saveSWPrerequisitesPage() {
  if (softwarePage_ == nullptr) return 0;
  void* items = nullptr;
  unsigned short n = 0;
  result(&items, sizeof items, &n, 0);
  // The new array is fetched before the old one is released. From here on the record owns it, and
  // the next save frees it in turn.
  if (record_->swp != nullptr) co_free_int(connection_.taskWS(), record_->swp, "swp_array");
  record_->swp = static_cast<SW_PREREQ*>(items);
  // Both counts describe the same array and must change together; the fill reads the envelope's.
  record_->swp_count = n;
  record_->envelope.numswprereqs = n;
  return 0;
}

// False tells the caller that the page is not built or that the id is none of its three buttons.
bool SWPConfigurationNotebook::softwareCommand(int offset) {
  if (softwarePage_ == nullptr) return false;
  const uint16_t id = ctl(offset);
  if (softwarePage_->isAdd(id)) addSWPrereq();
  else if (softwarePage_->isDelete(id)) removeSWPrereq();
  else if (softwarePage_->isNewSoftware(id)) showAddNewSoftware();
  else return false;
  return true;
}

// New software: the add-software dialog, modal over the notebook.
void SWPConfigurationNotebook::showAddNewSoftware() {
  AddNewSWDialog dialog(AddNewSWDialog::kWindowId, *this, connection_, help_);
  dialog.initializePart(infoAreaFlag_);
  dialog.setFocus();
  dialog.showModally();
}
