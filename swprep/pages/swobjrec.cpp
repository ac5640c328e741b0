// Object entries and object records (swobjrec.h).
#include "swprep/pages/swobjrec.h"

#include "mora/co/attrstr.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/memory.h"
#include "mora/co/object.h"
#include "platform/corbel/app.h"

namespace {

// Converts an object's type and action codes to a display text and back, and builds container rows
// from entries. Both directions search one table, so a pair or text without a row changes nothing.
// An entry becomes a row through the record's constructor, which first refreshes the entry's text
// from its codes and then may read the source file. A row becomes an entry again through its
// stored text.
struct ActionRow {
  uint16_t text, type, action;
};
// setAction's order; 3/1 shares 8031 on the way back only.
constexpr ActionRow kActions[] = {{SWP_TEXT_COPY_FILE, SWP_OBJ_FILE, SWP_ACT_COPY},
                                  {SWP_TEXT_DELETE_FILE, SWP_OBJ_FILE, SWP_ACT_DELETE},
                                  {SWP_TEXT_COPY_DIRECTORY, SWP_OBJ_DIRECTORY, SWP_ACT_COPY},
                                  {SWP_TEXT_DELETE_DIRECTORY, SWP_OBJ_DIRECTORY, SWP_ACT_DELETE},
                                  {SWP_TEXT_COPY_REMOTE, SWP_OBJ_REMOTE | SWP_OBJ_FILE, SWP_ACT_COPY}};
constexpr char kNoAttributes[] = "------";
constexpr char kDirectoryMode[] = "d---------";
constexpr int32_t kFromEnd = 2;
constexpr uint16_t kObjectExists = 0x2102;
constexpr uint16_t kTaskMemory = 1;
constexpr size_t kObjectHeaderLength = 1172;

}  // namespace

bool swp_has_wild_card(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

ObjectListEntry::ObjectListEntry(const ObjectRecord& record)
    : sourceName(record.sourceName()),
      targetName(record.targetName()),
      sectionName(record.sectionName()),
      objectType(record.objectType()),
      action(record.action()) {
  // Must follow the copied codes, because a known text overrides them: a record of type 3, action
  // 1 carries text 8031 and so yields type 1, action 1.
  setAction(record.actionText());
}

void ObjectListEntry::setAction(std::string_view text) {
  actionText = text;
  for (const ActionRow& row : kActions) {
    if (text != corbel::app_text(row.text)) continue;
    objectType = row.type;
    action = row.action;
    return;
  }
}

const std::string& ObjectListEntry::setActionExtended() {
  // The token bit is dropped for the lookup only; objectType stays 3. Type 35 matches no row, so
  // its text is kept.
  const uint16_t type = objectType == (SWP_OBJ_FILE | SWP_OBJ_TOKENS) && action == SWP_ACT_COPY ? SWP_OBJ_FILE : objectType;
  for (const ActionRow& row : kActions)
    if (row.type == type && row.action == action) actionText = corbel::app_text(row.text);
  return actionText;
}

ObjectRecord::ObjectRecord(CO_CTX ctx, ObjectListEntry& entry)
    : actionText_(entry.setActionExtended()),
      sourceName_(entry.sourceName),
      targetName_(entry.targetName),
      sourceAtInstall_(entry.sourceName),
      sectionName_(entry.sectionName),
      objectType_(entry.objectType),
      action_(entry.action) {
  // This is the masked bit, 4 or 0, and includeSubdirectories_ receives that value as it is.
  const int create = entry.action & SWP_ACT_CREATE;
  // When the read is skipped, the size and both general attribute texts stay empty, not dashed.
  if (!swp_has_wild_card(sourceName_) && create == 0) readSource(ctx);
  // Decided by text, not codes: a pair without a row that kept this text gets the directory mode
  // too.
  if (actionText_ == corbel::app_text(SWP_TEXT_COPY_DIRECTORY)) unixAttributes_ = kDirectoryMode;
  keepAttributes_ = create == 0 ? 1 : 0;
  includeSubdirectories_ = create;
  withTokens_ = 0;
}

void ObjectRecord::readSource(CO_CTX ctx) {
  std::string general = kNoAttributes;
  int32_t length = 0;
  bool measured = false;
  {
    // Closed whenever it was opened, whatever the length query answered.
    co::FileHandle file(ctx);
    // The chain stops at the first failure. Seeking 0 bytes from the end gives the length, and a
    // failed close also counts as not measured.
    measured = co_open(ctx, sourceName_.c_str(), 0, file.out()) == 0 &&
               co_lseek(ctx, file.get(), 0, kFromEnd, &length) == 0 && file.close() == 0;
  }
  if (measured) {
    sizeText_ = std::to_string(length);
    uint16_t kind = 0;
    // Existence is reported by this code rather than by 0; anything but a plain file keeps the
    // dashes.
    if (co_check_obj(ctx, sourceName_.c_str(), &kind) == kObjectExists && kind == CO_OBJ_FILE) {
      uint16_t size = 0;
      co_attrs_len(ctx, &size);
      co::TaskMemory buffer(ctx, size, "mod_attr", kTaskMemory);
      uint8_t header[kObjectHeaderLength] = {};
      if (buffer.get() != nullptr && co_get_mod(ctx, sourceName_.c_str(), &size, buffer.get<mod_attr>(), nullptr) == 0) {
        co_attrs_to_FI(ctx, buffer.get<mod_attr>(), header);
        char letters[8] = {};
        co_genatr_to_str(ctx, co_moh_file_info(header).general_file_attr, letters);
        general = letters;
      }
    }
  }
  // Opened but not measured: the size stays empty, the letters dashes.
  fileGeneralAttributes_ = general;
  // Both texts start equal, but only this one has a setter, so the other keeps what was read.
  generalAttributes_ = general;
}

std::string ObjectRecord::field(int index) const {
  switch (index) {
    case kAction: return actionText_;
    case kSource: return sourceName_;
    case kTarget: return targetName_;
    case kSection: return sectionName_;
    case kSize: return sizeText_;
    case kOwner: return owner_;
    case kGroup: return group_;
    case kGeneral: return generalAttributes_;
    case kUnix: return unixAttributes_;
    case kNetware: return netwareAttributes_;
    default: return {};
  }
}
