// The configuration notebook's Commands and Options pages (swcmdopt.h)
// and the notebook's fill, save and undo of them (swcfgnbk.h).
#include "swprep/pages/swcmdopt.h"

#include <cstring>
#include <string>
#include <string_view>

#include "mora/cc/cc_format.h"
#include "mora/uc/uc_record.h"
#include "platform/corbel/app.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/pages/swfields.h"
#include "swprep/notebook/swpgbar.h"

namespace {

// Builds two notebook pages and moves their contents between the controls and the envelope of the
// notebook's record. The notebook's fill and save methods at the end hand that envelope to the
// page object, which reads or writes the fields itself. The options page also keeps a working copy
// of the flag word, taken at construction, renewed by a fill and updated by a save, so bits it has
// no box for survive. Fill, save and refill pass over a page that was not built, but a page that
// exists needs a record.
constexpr int kCmdPageWidth = 480;
constexpr int kCmdPageHeight = 350;
constexpr int kCommandLimit = 255;

// Offsets from the control-id base.
enum CmdOptOffset : int {
  kPrereqLabel = 162,
  kPrereq = 163,
  kCommandsBar = 164,
  kPostreqLabel = 184,
  kPostreq = 185,
  kSwitches = 168,
  kHistory = 169,
  kActivable = 170,
  kRemovable = 171,
  kInteractive = 172,
  kReboot = 173,
  kOptionsBar = 174,
};
// These ids are absolute, unlike the offsets above, so they stay the same whatever base the
// notebook passes.
constexpr uint16_t kAuthorization = 15450;
constexpr uint16_t kAuthorizeAll = 15451;
constexpr uint16_t kAuthorizeNone = 15452;

// The sum is formed as int and cut to 16 bits, so a base above 65350 would wrap for the highest
// offset, 185. A base of 1000 puts the prerequisite entry at 1163.
uint16_t at(uint16_t base, int offset) { return static_cast<uint16_t>(base + offset); }

// Sets or clears one mask and leaves the other bits alone: for flags 0x16 and bit 0x04, off gives
// 0x12 and on gives 0x16.
uint32_t with_bit(uint32_t flags, uint32_t bit, bool on) { return on ? flags | bit : flags & ~bit; }

}  // namespace

SwpCommandsPage::SwpCommandsPage(corbel::INotebook& notebook, uint16_t base) {
  canvas_ = std::make_unique<corbel::IMultiCellCanvas>(kCanvas, &notebook);
  corbel::IMultiCellCanvas* page = canvas_.get();
  prereqLabel_ = std::make_unique<corbel::IStaticText>(at(base, kPrereqLabel), page, corbel::app_text(8148));
  prereq_ = std::make_unique<corbel::IEntryField>(at(base, kPrereq), page, kCommandLimit);
  postreqLabel_ = std::make_unique<corbel::IStaticText>(at(base, kPostreqLabel), page, corbel::app_text(8171));
  postreq_ = std::make_unique<corbel::IEntryField>(at(base, kPostreq), page, kCommandLimit);
  bar_ = std::make_unique<PageButtonBar>(at(base, kCommandsBar), page);
  notebook.addPage(page, corbel::app_text(8146), corbel::app_text(8147), true);
  const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
  page->addToCell(prereqLabel_.get(), 3, 10)
      .addToCell(prereq_.get(), 5, 10)
      .addToCell(postreqLabel_.get(), 3, 14)
      .addToCell(postreq_.get(), 5, 14)
      .addToCell(bar_.get(), 3, 17, 3, 1);
  page->setColumnWidth(3, cell.width, true).setColumnWidth(7, cell.width);
  page->setRowHeight(16, cell.height, true).setRowHeight(18, cell.height);
  page->setMinimumSize(corbel::Size{kCmdPageWidth, kCmdPageHeight});
}

// Defaulted here and not in the header, because destroying the unique_ptr to PageButtonBar needs
// its complete type. Members go in reverse order of declaration, so the canvas outlives the
// controls built on it.
SwpCommandsPage::~SwpCommandsPage() = default;

void SwpCommandsPage::fill(const CF_ENVELOPE& env) { show(swp_field_text(env.prereq_cmd), swp_field_text(env.postreq_cmd)); }

void SwpCommandsPage::show(std::string_view prereq, std::string_view postreq) {
  prereq_->setText(std::string(prereq));
  postreq_->setText(std::string(postreq));
}

// Only the stored text is trimmed; the entries go on showing what was typed, and prereqText() and
// postreqText() still return it untrimmed.
void SwpCommandsPage::save(CF_ENVELOPE& env) const {
  swp_put_field(env.prereq_cmd, swp_without_blanks(prereq_->text()));
  swp_put_field(env.postreq_cmd, swp_without_blanks(postreq_->text()));
}

SwpOptionsPage::SwpOptionsPage(corbel::INotebook& notebook, uint16_t base, uint32_t loaded) : loaded_(loaded) {
  canvas_ = std::make_unique<corbel::IMultiCellCanvas>(kCanvas, &notebook);
  corbel::IMultiCellCanvas* page = canvas_.get();
  switches_ = std::make_unique<corbel::IMultiCellCanvas>(at(base, kSwitches), page);
  corbel::IMultiCellCanvas* s = switches_.get();
  history_ = std::make_unique<corbel::ICheckBox>(at(base, kHistory), s, corbel::app_text(8154));
  activable_ = std::make_unique<corbel::ICheckBox>(at(base, kActivable), s, corbel::app_text(8155));
  removable_ = std::make_unique<corbel::ICheckBox>(at(base, kRemovable), s, corbel::app_text(8156));
  interactive_ = std::make_unique<corbel::ICheckBox>(at(base, kInteractive), s, corbel::app_text(8157));
  reboot_ = std::make_unique<corbel::ICheckBox>(at(base, kReboot), s, corbel::app_text(8158));
  authorization_ = std::make_unique<corbel::IMultiCellCanvas>(kAuthorization, page, corbel::app_text(8250));
  all_ = std::make_unique<corbel::IRadioButton>(kAuthorizeAll, authorization_.get(), corbel::app_text(8251));
  none_ = std::make_unique<corbel::IRadioButton>(kAuthorizeNone, authorization_.get(), corbel::app_text(8252));
  bar_ = std::make_unique<PageButtonBar>(at(base, kOptionsBar), page);
  notebook.addPage(page, corbel::app_text(8152), corbel::app_text(8153), true);
  int row = 1;
  // The casts give the braced list one element type, which its deduction needs. The order here is
  // the order on the page: history in row 1 down to reboot in row 5.
  for (corbel::Window* box : {static_cast<corbel::Window*>(history_.get()), static_cast<corbel::Window*>(activable_.get()),
                              static_cast<corbel::Window*>(removable_.get()),
                              static_cast<corbel::Window*>(interactive_.get()), static_cast<corbel::Window*>(reboot_.get())})
    s->addToCell(box, 1, row++);
  authorization_->addToCell(all_.get(), 1, 1).addToCell(none_.get(), 1, 2);
  const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
  page->addToCell(switches_.get(), 4, 3).addToCell(authorization_.get(), 4, 4).addToCell(bar_.get(), 4, 8);
  page->setColumnWidth(4, cell.width, true).setColumnWidth(7, cell.width);
  page->setRowHeight(7, cell.height, true).setRowHeight(9, cell.height);
  page->setMinimumSize(corbel::Size{kCmdPageWidth, kCmdPageHeight});
  // These selections match what a fill shows for a flag word of 0, where the activable and
  // removable bits, stored negated, leave both boxes on. A save without a fill therefore clears
  // the page's five bits unless a box was changed.
  none_->select();
  removable_->select();
  activable_->select();
}

SwpOptionsPage::~SwpOptionsPage() = default;

void SwpOptionsPage::fill(const CF_ENVELOPE& env) {
  // Replaces the working copy whole; otherwise a later save would carry the unshown bits of an
  // earlier load into this envelope.
  loaded_ = env.flags;
  const uint32_t flags = loaded_;
  reboot_->select(env.reboot_required != 0);
  history_->select((flags & CF_FLAG_SW_HISTORY_RESET) != 0);
  // This bit and the next are stored as "not", so each box is its bit inverted: flags 0x04 shows
  // activable off and removable on.
  activable_->select((flags & CF_FLAG_NOT_ACTIVABLE) == 0);
  removable_->select((flags & CF_FLAG_NOT_REMOVABLE) == 0);
  interactive_->select((flags & CF_FLAG_INTERACTIVE) != 0);
  const bool all = (flags & CF_FLAG_AUTHORIZE_ALL) != 0;
  all_->select(all);
  none_->select(!all);
}

// Starts from `loaded` and replaces the page's bits one by one; each step touches its own bit, so
// their order does not matter. With loaded 0x16, turning activable on and leaving removable off
// gives 0x12: 0x04 is cleared, 0x02 stays, and 0x10, which no box shows, is carried through.
uint32_t SwpOptionsPage::flags(uint32_t loaded) const {
  uint32_t f = with_bit(loaded, CF_FLAG_SW_HISTORY_RESET, history_->isSelected());
  f = with_bit(f, CF_FLAG_NOT_ACTIVABLE, !activable_->isSelected());
  f = with_bit(f, CF_FLAG_NOT_REMOVABLE, !removable_->isSelected());
  f = with_bit(f, CF_FLAG_INTERACTIVE, interactive_->isSelected());
  return with_bit(f, CF_FLAG_AUTHORIZE_ALL, all_->isSelected());
}

void SwpOptionsPage::save(CF_ENVELOPE& env) {
  env.reboot_required = reboot_->isSelected() ? 1 : 0;
  // The result becomes the new working copy, so a second save starts from what the envelope now
  // holds. Reboot has a field of its own and takes no part in the flags.
  loaded_ = flags(loaded_);
  env.flags = loaded_;
}

// The notebook's side.

void SWPConfigurationNotebook::buildCommandsPage() {
  commandsPage_ = std::make_unique<SwpCommandsPage>(*notebook_, controlIdBase_);
}

void SWPConfigurationNotebook::buildOptionsPage() {
  // A notebook saved without a fill keeps the record's other bits.
  optionsPage_ = std::make_unique<SwpOptionsPage>(*notebook_, controlIdBase_,
                                                  record_ != nullptr ? record_->envelope.flags : 0);
}

// The record is touched only when the page exists, so a notebook without this page can call this
// with no record. The result is 0 either way.
int SWPConfigurationNotebook::fillCommadPages() {
  if (commandsPage_ != nullptr) commandsPage_->fill(record_->envelope);
  return 0;
}

int SWPConfigurationNotebook::fillOptionPages() {
  if (optionsPage_ == nullptr) return 0;
  optionsPage_->fill(record_->envelope);
  return 0;
}

int SWPConfigurationNotebook::saveCommandPages() {
  if (commandsPage_ != nullptr) commandsPage_->save(record_->envelope);
  return 0;
}

int SWPConfigurationNotebook::saveOptionPages() {
  if (optionsPage_ == nullptr) return 0;
  optionsPage_->save(record_->envelope);
  return 0;
}

// Finds the page by comparing its canvas with `top`, then fills it again from the record, which
// drops edits made since the last fill or save. False means `top` is neither of these two pages.
bool SWPConfigurationNotebook::refillCommandsOrOptions(const corbel::Window* top) {
  if (top == nullptr) return false;
  if (commandsPage_ != nullptr && top == commandsPage_->canvas()) return fillCommadPages() == 0;
  if (optionsPage_ != nullptr && top == optionsPage_->canvas()) return fillOptionPages() == 0;
  return false;
}
