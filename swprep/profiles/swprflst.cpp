// The profile list and the profile index (swprflst.h).
#include "swprep/profiles/swprflst.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "platform/corbel/iclass.h"
#include "platform/corbel/iprofile.h"
#include "platform/corbel/window.h"

namespace {

// Keeps the visible profile list and the profile index file in step and holds the main window's
// menu items to the selection. An index value is one line of file name, option code and package
// kind text; addToList writes it and fillFromIndex parses it back into a record. Sorting and
// removal copy the records, with their selection flags, and hand both to rebuild, which replaces
// the whole content. Methods that change the selection end in selectionChanged, which recounts it
// and enables or disables the menu items.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void show_error(corbel::Window* owner, const corbel::IException& e) {
  corbel::IMessageBox(owner).show(e.text(), corbel::BoxButtons::ok, corbel::BoxIcon::error);
}

// The file name as the index's first field: quoted when a blank or a
// quote would cut it or change how it reads back.
std::string file_field(std::string_view file) {
  // A name without blank or quote is stored bare, its backslashes single. Otherwise it is quoted
  // and backslashes are doubled, so C:\my app is stored as "C:\\my app". A name that contains a
  // quote is always quoted, so a leading quote in the index can mark the quoted form.
  if (file.find_first_of(" \"") == std::string_view::npos) return std::string(file);
  std::string out = "\"";
  for (char c : file) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The first field off `value`: a quoted name whose closing quote ends the
// value or stands before a blank, else the first word.
std::string take_file_field(std::string_view& value) {
  // For "a b" 7 K the closing quote stands at offset 4 with a blank after it; six characters are
  // removed and 7 K is left for the next field.
  if (!value.empty() && value.front() == '"') {
    std::string name;
    for (size_t at = 1; at < value.size(); ++at) {
      if (value[at] == '\\' && at + 1 < value.size()) {
        name += value[++at];
        continue;
      }
      if (value[at] != '"') {
        name += value[at];
        continue;
      }
      if (at + 1 == value.size() || value[at + 1] == ' ') {
        value.remove_prefix(std::min(at + 2, value.size()));
        return name;
      }
      // A quote followed by something else, as in "ab"c, means that this is no quoted name. The
      // view has not been shortened yet, so the plain split below starts again from the beginning.
      break;
    }
  }
  // The min turns npos into the length when there is no blank. An empty file name survives too:
  // its value starts with the blank, which gives an empty word and removes that one character.
  const size_t end = std::min(value.find(' '), value.size());
  std::string word(value.substr(0, end));
  value.remove_prefix(std::min(end + 1, value.size()));
  return word;
}

// The record an index entry gives: the key as its name, the value's file,
// option code (0 when missing or no number) and kind text (the rest).
SwpNewProfileInfo info_from_index(const std::string& key, std::string_view value) {
  SwpNewProfileInfo info;
  info.setName(key);
  info.setFileName(take_file_field(value));
  const size_t end = std::min(value.find(' '), value.size());
  unsigned code = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + end, code);
  // The whole field must be a number that fits 16 bits: 12 is kept, while 12x, 65536 and an empty
  // field give 0.
  info.setOptionCode(ec == std::errc() && ptr == value.data() + end && code <= 0xFFFF ? static_cast<uint16_t>(code) : 0);
  value.remove_prefix(std::min(end + 1, value.size()));
  info.setDescriptionFlag(0);
  info.setDefaultDescription();
  // What is left is taken whole, blanks included. The kind follows from it: string 6004 exactly
  // gives 0, anything else, an empty rest too, gives 1.
  info.setPackageKindText(value);
  return info;
}

}  // namespace

SwProfileRecord::SwProfileRecord(const SwpNewProfileInfo& info, uint16_t iconId)
    : info_(info),
      descriptionText_(info.descriptionText()),
      packageKindText_(info.packageKindText()),
      iconId_(iconId) {}

// Columns are numbered from 0; an index beyond the file name gives an empty text.
std::string SwProfileRecord::field(int index) const {
  if (index == 0) return info_.name();
  if (index == 1) return info_.fileName();
  return {};
}

SwProfileContainer::SwProfileContainer(uint16_t id, corbel::Window* parent, corbel::Window*)
    : corbel::Container(id, parent) {
  setExtendedSelection(true);
  corbel::ContainerHandler::handleEventsFor(this);
}

SwProfileContainer::~SwProfileContainer() { corbel::ContainerHandler::stopHandlingEventsFor(this); }

uint16_t SwProfileContainer::iconIdFor(const SwpNewProfileInfo& info) {
  if (info.packageKind() == 0) return kIconKind0;
  if (info.packageKind() == 1) return kIconKind1;
  return 0;
}

// The cast is unchecked. It holds because the methods here put nothing but SwProfileRecord objects
// into the container; a record of another type would break every caller.
SwProfileRecord* SwProfileContainer::object(int position) const {
  return static_cast<SwProfileRecord*>(record(position));
}

// Returns how many records were added. An exception inside the loop is shown and ends the reading,
// but the records added before it stay and are counted. Sorting, selecting and updating the menus
// are left to the caller.
int SwProfileContainer::fillFromIndex() {
  const corbel::IProfile index(kSwProfileIndex, kSwProfileApplication);
  int added = 0;
  try {
    if (!index.containsApplication(kSwProfileApplication)) return 0;
    for (const std::string& key : index.keys()) {
      const SwpNewProfileInfo info = info_from_index(key, index.elementWithKey(key));
      corbel::RecordAllocator one(1);
      one.add(std::make_unique<SwProfileRecord>(info, iconIdFor(info)));
      addRecords(one);
      ++added;
    }
  } catch (const corbel::IException& e) {
    show_error(this, e);
  }
  return added;
}

// The name should not be listed yet: the index would replace its entry, while the list would gain
// a second record.
void SwProfileContainer::addToList(const SwpNewProfileInfo& info, std::string_view packageKindText) {
  corbel::RecordAllocator one(1);
  one.add(std::make_unique<SwProfileRecord>(info, iconIdFor(info)));
  addRecords(one);
  // Relies on the new record being the last one. Other selected records stay selected.
  setSelected(recordCount() - 1, true);
  selectionChanged();
  try {
    // Written after the list was changed, so when the index fails the error is shown and the
    // record stays in the list without an entry. The description flag is not stored; a record read
    // back has flag 0.
    corbel::IProfile(kSwProfileIndex, kSwProfileApplication)
        .addOrReplaceElementWithKey(info.name(), file_field(info.fileName()) + " " +
                                                     std::to_string(info.optionCode()) + " " +
                                                     std::string(packageKindText));
  } catch (const corbel::IException& e) {
    show_error(frame(), e);
  }
}

// Compares byte by byte in upper case and returns the first match, or null. The pointer is good
// until the next rebuild, so do not keep it across a sort or a removal.
SwProfileRecord* SwProfileContainer::findByName(std::string_view name) const {
  const std::string wanted = upper(name);
  for (int at = 0; at < recordCount(); ++at)
    if (upper(object(at)->name()) == wanted) return object(at);
  return nullptr;
}

// Unlike findByName, the case must match and the record must be selected. On 0 the caller's info
// is untouched; on 1 its start mode and change-file record still keep their values, as they are
// not copied.
int SwProfileContainer::findSelectedByName(std::string_view name, SwpNewProfileInfo& info) const {
  for (int at = 0; at < recordCount(); ++at) {
    if (object(at)->name() != name || !isSelected(at)) continue;
    const SwpNewProfileInfo& found = object(at)->info();
    info.setName(found.name());
    info.setFileName(found.fileName());
    info.setOptionCode(found.optionCode());
    info.setDescriptionFlag(found.descriptionFlag());
    info.setDefaultDescription();
    info.setPackageKindText(object(at)->packageKindText());
    return 1;
  }
  return 0;
}

void SwProfileContainer::selectAll(bool on) {
  suspendDrawing();
  for (int at = 0; at < recordCount(); ++at) setSelected(at, on);
  resumeDrawing();
  selectionChanged();
}

// The flags go by position, so there must be one for each record, in the same order. The records
// passed in have to be copies made beforehand, because the old ones are removed first.
void SwProfileContainer::rebuild(std::vector<std::unique_ptr<SwProfileRecord>> records,
                                 const std::vector<bool>& selected) {
  suspendDrawing();
  removeAllRecords();
  corbel::RecordAllocator all(static_cast<int>(records.size()));
  for (auto& r : records) all.add(std::move(r));
  addRecords(all);
  for (int at = 0; at < recordCount(); ++at) setSelected(at, selected[static_cast<size_t>(at)]);
  resumeDrawing();
  selectionChanged();
}

void SwProfileContainer::sortByName() {
  std::vector<int> order(static_cast<size_t>(recordCount()));
  for (int at = 0; at < recordCount(); ++at) order[static_cast<size_t>(at)] = at;
  // Byte order, so "Zeta" comes before "alpha"; equal names keep their order. For C, A, B the
  // order becomes 1, 2, 0, and if C was selected the flags become false, false, true.
  std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return object(a)->name() < object(b)->name(); });
  std::vector<std::unique_ptr<SwProfileRecord>> records;
  std::vector<bool> selected;
  for (int at : order) {
    records.push_back(std::make_unique<SwProfileRecord>(*object(at)));
    selected.push_back(isSelected(at));
  }
  rebuild(std::move(records), selected);
}

// Matches by address, so a profile with the same name stays. The index is not touched, and the
// pointer passed in must not be used afterwards.
void SwProfileContainer::removeObject(const SwProfileRecord* gone) {
  std::vector<std::unique_ptr<SwProfileRecord>> records;
  std::vector<bool> selected;
  for (int at = 0; at < recordCount(); ++at) {
    if (object(at) == gone) continue;
    records.push_back(std::make_unique<SwProfileRecord>(*object(at)));
    selected.push_back(isSelected(at));
  }
  rebuild(std::move(records), selected);
}

// Selecting all is disabled when it would change nothing: with one of one selected it is off, with
// one of three it is on, and in an empty list it is off.
std::vector<SwProfileContainer::MenuItemState> SwProfileContainer::menuState(uint32_t selected, uint32_t objects) {
  if (selected == 0)
    return {{kOpen, false}, {kCatalogue, false}, {kCopy, false}, {kDelete, false}, {kDeselectAll, false},
            {kSelectAll, objects > 0}};
  if (selected == 1)
    return {{kOpen, true}, {kCatalogue, true}, {kCopy, true}, {kDelete, true}, {kDeselectAll, true},
            {kSelectAll, objects != 1}};
  std::vector<MenuItemState> items = {{kOpen, false}, {kCatalogue, false}, {kCopy, false}, {kDelete, true},
                                      {kDeselectAll, true}};
  if (selected == objects) items.push_back({kSelectAll, false});
  return items;
}

void SwProfileContainer::selectionChanged() {
  // Counted afresh instead of adjusted, so selections made by code and by the user end in the same
  // number. The count is set before the early return and is right even without a menu bar.
  selectionCount_ = 0;
  for (int at = 0; at < recordCount(); ++at) selectionCount_ += isSelected(at) ? 1 : 0;
  auto* window = dynamic_cast<corbel::Frame*>(frame());
  if (window == nullptr || window->menuBar() == nullptr) return;
  for (const MenuItemState& item : menuState(selectionCount_, static_cast<uint32_t>(recordCount())))
    window->menuBar()->enableItem(item.id, item.enabled);
}

// Returns false so that the event is not reported as handled here.
bool SwProfileContainer::selectedChanged(corbel::Event&) {
  selectionChanged();
  return false;
}
