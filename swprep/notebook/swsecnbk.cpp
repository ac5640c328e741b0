// The section notebook, the third variant of the configuration notebook
// (swcfgnbk.h): its construction over one dynamic section, its undo, its
// store at Close, the moves of a section's fields into its pages and back,
// and the Objects page's section button that opens it.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_dys.h"
#include "mora/co/memory.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/pages/swcondop.h"
#include "swprep/pages/swfields.h"
#include "swprep/notebook/swpgbar.h"
#include "swprep/profiles/swpnewpi.h"
#include "swprep/pages/swrdirpg.h"

namespace {

constexpr uint16_t kSectionTitle = 8245;
constexpr uint16_t kSectionIcon = 1002;
constexpr uint16_t kSectionNameTab = 8227;
constexpr uint16_t kSectionNameStatus = 8228;
constexpr uint16_t kNoSectionName = 5075;
constexpr uint16_t kNoSectionCondition = 5076;
constexpr uint16_t kSectionConditionInvalid = 5074;
// Ours: two sections of one name would be one for the objects that name
// them, and the save's removal by name would free the wrong one.
constexpr uint16_t kSectionNameTaken = 6045;
constexpr int kAllGroups = -1;
constexpr int kActivateGroup = 5;

// A section's program lines in the script pages' slot order (1 to 9).
using SectionLine = char (dyn_section::*)[256];
constexpr SectionLine kSectionLines[] = {&dyn_section::pre_install,   &dyn_section::post_install,
                                         &dyn_section::pre_remove,    &dyn_section::post_remove,
                                         &dyn_section::pre_accept,    &dyn_section::post_accept,
                                         &dyn_section::pre_uninstall, &dyn_section::post_uninstall,
                                         &dyn_section::pre_activate};
char (&section_line(dys_summary& section, int slot))[256] { return section.*kSectionLines[slot - 1]; }
std::string section_line(const dys_summary& section, int slot) {
  return swp_field_text(section.*kSectionLines[slot - 1]);
}

// The slots of a group of the script pages: 1 to 4 a pair, 5 the one
// activate slot.
bool in_group(int slot, int group) {
  if (group == kAllGroups) return true;
  if (group == kActivateGroup) return slot == ScriptPages::kSlots;
  return slot != ScriptPages::kSlots && (slot + 1) / 2 == group;
}

std::string section_name(const dys_summary& section) { return swp_field_text(section.name); }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

SWPConfigurationNotebook::SWPConfigurationNotebook(SWPConfigurationNotebook& owner, dys_summary* section)
    : SWPConfigurationNotebook(owner.connection_, owner, section) {
  siblings_ = &owner.record_->dys;
  ownInfo_->setPackageKind(kSectionKind);
  ownInfo_->setStartMode(existingSection_ ? SwpNewProfileInfo::readFile : SwpNewProfileInfo::newProfile);
  setIcon(kSectionIcon);
  corbel::frame_set_owner(*this, owner);
  notebook_ = std::make_unique<corbel::INotebook>(kNotebookId, this);
  notebook_->setMajorTabSize(corbel::Size{100, 30});  // as the profile's notebook
  buildSectionNamePage();
  buildConditionPage();
  // The five script pages always; a section has no single script page.
  scriptPages_ = std::make_unique<ScriptPages>(*notebook_, controlIdBase_, false);
  buildRemoteDirectoriesPage();
  buildSWPrerequisitesPage();
  buildCommandsPage();
  if (section != nullptr) {
    sectionNamePanel_->setName(section_name(*section));
    conditionPanel_->fillFromSection(section);
    initScriptsFrom(section, kAllGroups);
    remoteDirectoryPanel_->fillFromSection(*section);
    loadSWPrereqList(section);
    initCommadsFrom(section);
  }
  help_ = owner.help_;
  // The profile's name first, then what this window shows of it.
  attachFrameParts(owner.info_->name(), corbel::app_text(kSectionTitle));
  sizeToClientMinimum(1.0, 1.0);
  notebook_->setFocus();
  // As the opener's initializePart would: its information-area flag is
  // the owner's.
  for (corbel::INotifier* part : std::initializer_list<corbel::INotifier*>{this, sectionNamePanel_.get(),
                                                                            conditionPanel_.get(), infoArea_.get()})
    part->enableNotification();
  notifyObservers(readyId);
  infoAreaFlag_ = owner.infoAreaFlag_;
  if (infoAreaFlag_ == 0) removeInformationArea();
}

void SWPConfigurationNotebook::buildSectionNamePage() {
  sectionNamePanel_ = std::make_unique<SectionNamePanel>(notebook_.get());
  notebook_->addPage(sectionNamePanel_.get(), corbel::app_text(kSectionNameTab), corbel::app_text(kSectionNameStatus), true);
}

bool SWPConfigurationNotebook::refillSectionPage(const corbel::Window* top) {
  const dys_summary* section = sectionRecord_;
  if (top == nullptr) return false;
  if (top == sectionNamePanel_.get()) {
    sectionNamePanel_->setName(section != nullptr ? section_name(*section) : std::string());
    sectionNamePanel_->focusName();
  } else if (top == conditionPanel_.get()) {
    conditionPanel_->fillFromSection(section);
  } else if (ScriptPages::Page* page = scriptPages_->pageOf(top)) {
    initScriptsFrom(section, (page->groups.front().slot + 1) / 2);
  } else if (top == remoteDirectoryPanel_.get()) {
    remoteDirectoryPanel_->clearFields();
    remoteDirectoryPanel_->removeAll();
    if (section != nullptr) remoteDirectoryPanel_->fillFromSection(*section);
  } else if (top == softwarePage_->canvas()) {
    fillSWPrereqChoices(section);
  } else if (top == commandsPage_->canvas()) {
    initCommadsFrom(section);
  } else {
    return false;
  }
  return true;
}

bool SWPConfigurationNotebook::otherSectionNamed(std::string_view name) const {
  for (const DC_LIST_ELEMENT* e = siblings_ != nullptr ? siblings_->first : nullptr; e != nullptr; e = e->next) {
    const auto* other = static_cast<const dys_summary*>(e->data);
    if (other != sectionRecord_ && same_ignoring_case(section_name(*other), name)) return true;
  }
  return false;
}

int SWPConfigurationNotebook::storeSection() {
  const std::string name = sectionNamePanel_->getName();
  corbel::INotebook& book = *notebook_;
  if (name.empty() || otherSectionNamed(name)) {
    book.turnTo(book.indexOf(sectionNamePanel_.get()));
    sectionNamePanel_->focusName();
    SwInsertMessageBox(this, name.empty() ? kNoSectionName : kSectionNameTaken, 0).showMsg(name);
    return 0;
  }
  const uint16_t refusal = !conditionPanel_->hasLines()   ? kNoSectionCondition
                           : !conditionPanel_->isValid() ? kSectionConditionInvalid
                                                         : 0;
  if (refusal != 0) {
    book.turnTo(book.indexOf(conditionPanel_.get()));
    SwInsertMessageBox(this, refusal, 0).showMsg();
    return 0;
  }
  CO_CTX ctx = connection_.taskWS();
  dys_summary* target = sectionRecord_;
  uint8_t result = 0;
  if (!existingSection_) {
    target = cogui_copy_dyn_section(ctx, nullptr);
  } else if (!same_ignoring_case(section_name(*sectionRecord_), name)) {
    // Another name makes another section; the edited one stays as it was.
    target = cogui_copy_dyn_section(ctx, sectionRecord_);
    result = 1;
  }
  // Without a record there is nothing to store into: the notebook stays.
  if (target == nullptr) return 0;
  swp_put_field(target->name, name);
  conditionPanel_->saveToSection(target);
  saveScriptsTo(target);
  remoteDirectoryPanel_->saveToSection(ctx, *target);
  saveSWPrerequisitesTo(target);
  saveCommandsTo(target);
  sectionRecord_ = target;
  sectionResult_ = result;
  return 1;
}

void SWPConfigurationNotebook::initScriptsFrom(const dys_summary* section, int group) {
  for (int slot = 1; slot <= ScriptPages::kSlots; ++slot) {
    if (!in_group(slot, group)) continue;
    std::string program, parameters;
    if (section != nullptr) splitProgramLine(section_line(*section, slot), program, parameters);
    ScriptPages::Group& g = scriptPages_->group(slot);
    g.program->setText(program);
    g.parameters->setText(parameters);
  }
}

void SWPConfigurationNotebook::initCommadsFrom(const dys_summary* section) {
  if (section == nullptr) commandsPage_->show({}, {});
  else commandsPage_->show(swp_field_text(section->prereq_cmd), swp_field_text(section->postreq_cmd));
}

int SWPConfigurationNotebook::loadSWPrereqList(const dys_summary* section) {
  return loadPrereqs(section->swp, section->numswprereqs);
}

int SWPConfigurationNotebook::fillSWPrereqChoices(const dys_summary* section) {
  corbel::ListBox& software = softwarePage_->software();
  softwarePage_->prerequisites().removeAll();
  software.removeAll();
  int position = 0;
  for (SwpSoftwarePage::CatalogEntry& e : softwarePage_->catalog()) {
    e.position = position++;
    software.addItem(e.name);
  }
  // Without a section the list holds no array until one is made.
  const int rc = section != nullptr ? loadSWPrereqList(section) : loadPrereqs(nullptr, 0);
  softwarePage_->selectionChanged();
  return rc;
}

int SWPConfigurationNotebook::saveScriptsTo(dys_summary* section) {
  for (int slot = 1; slot <= ScriptPages::kSlots; ++slot) {
    ScriptPages::Group& g = scriptPages_->group(slot);
    joinProgramLine(section_line(*section, slot), g.program->text(), g.parameters->text());
  }
  return 0;
}

int SWPConfigurationNotebook::saveSWPrerequisitesTo(dys_summary* section) {
  void* items = nullptr;
  unsigned short n = 0;
  result(&items, sizeof items, &n, 0);
  if (section->swp != nullptr) co_free_int(connection_.taskWS(), section->swp, "swp_array");
  section->swp = static_cast<SW_PREREQ*>(items);
  section->numswprereqs = n;
  return 0;
}

int SWPConfigurationNotebook::saveCommandsTo(dys_summary* section) {
  swp_put_field(section->prereq_cmd, commandsPage_->prereqText());
  swp_put_field(section->postreq_cmd, commandsPage_->postreqText());
  return 0;
}

int SWPConfigurationNotebook::editListEntry() {
  const int chosen = objectsPage_->sectionList().selection();
  if (chosen < 0) return 0;
  const SectionItem item = objectsPage_->sectionItems()[static_cast<size_t>(chosen)];
  const std::string before = item.section != nullptr ? section_name(*item.section) : std::string();
  SWPConfigurationNotebook book(*this, item.section);
  book.showModally();
  const uint8_t result = book.sectionResult();
  dys_summary* section = book.sectionRecord();
  if (result == 2) return 0;
  if (result == 0 && item.section != nullptr) {
    // Stored in place; a name now spelt in other letter case is the
    // section's new name for its list item and its objects too, or the
    // save would find no object naming it and drop it.
    objectsPage_->renameSection(chosen, before, section_name(*item.section));
    return 0;
  }
  CO_CTX ctx = connection_.taskWS();
  const bool added = cogui_add_cf_element(ctx, &record_->dys, section);
  // Appended, the record's element holds the parts and the notebook's own
  // header goes; refused, the parts go with it.
  if (!added) cc_clear_dys(ctx, section);
  co_free_int(ctx, section, "editListEntry");
  if (!added) return -1;
  auto* stored = static_cast<dys_summary*>(record_->dys.last->data);
  CF_ENVELOPE& env = record_->envelope;
  env.dys_length += stored->total_length;
  record_->dys_count = ++env.numdynsects;
  objectsPage_->appendSection(stored, section_name(*stored), result == 1 ? item.count : 0);
  return 0;
}
