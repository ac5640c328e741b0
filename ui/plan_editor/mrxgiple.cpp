// The plan editor's view of a plan entry (mrxgiple.h).
#include "ui/plan_editor/mrxgiple.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "mora/co/glob.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/plan_editor/mrxgipln.h"

namespace {

// A row of the library's function table and what the editor calls it.
struct FunctionName {
  // Compared as text with the name in the library's row, so it must match that spelling exactly.
  const char* word;
  int code;
  unsigned string_id;
};
// Code 1 has no row: it shares INST with code 0, and find_function picks it when the first
// corequisite is filled.
constexpr FunctionName kFunctionNames[] = {
    {"INST", 0, 7011},  {"SEND", 2, 7013},   {"RTRV", 3, 7014},    {"DEL", 4, 7022},    {"UNINST", 5, 7015},
    {"REM", 6, 7016},   {"ACT", 7, 7017},    {"AUTH", 8, 7018},    {"UNAUTH", 9, 7019}, {"ACC", 10, 7020},
    {"EXEC", 11, 7021}, {"RTRVF", 12, 7023}, {"SENDF", 13, 7024},  {"DELF", 14, 7026},  {"EXECF", 15, 7025},
    {"VERCM", 16, 7027}, {"INV", 17, 7028}};
constexpr unsigned kCoreqName = 7012;
constexpr int kNoKind = -1;
// The transfer kinds in the order their flags are tested.
constexpr uint32_t kTransferFlags[] = {UC_RF_SEND, UC_RF_RTRV, UC_RF_SENDF, UC_RF_RTRVF};
constexpr size_t kObjectChars = 255;

// Gives a name of exactly 13 characters: resize adds blanks to a shorter one, so 4 letters get 9
// blanks.
std::string padded(unsigned string_id) {
  std::string name(mrxcv::ResString(ResID(string_id), kPlanFunctionNameLen).Addr());
  name.resize(kPlanFunctionNameLen, ' ');
  return name;
}

// The 18 names, read once for the life of the process.
const std::string& name_of(unsigned string_id) {
  // Filled on the first call and not changed afterwards, which keeps the returned references
  // valid. The search result is used without a test, so string_id must be kCoreqName or an id from
  // kFunctionNames.
  static std::vector<std::pair<unsigned, std::string>> names;
  if (names.empty()) {
    for (const FunctionName& f : kFunctionNames) names.emplace_back(f.string_id, padded(f.string_id));
    names.emplace_back(kCoreqName, padded(kCoreqName));
  }
  return std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == string_id; })->second;
}

// The library's row of an entry. A transfer takes the first of its kinds
// in the editor's order (the library's table order would make a send that
// also retrieves a retrieve); an entry whose flags belong to another type
// is its own type's plain row.
const pln_function_table* row_of(const pln_block& entry) {
  if (entry.request_type == FETCH_REQ) {
    // request_code holds the flag in its upper 16 bits and the request type in its lower 16. The
    // outer loop runs over the flags, so an entry with both UC_RF_SEND and UC_RF_RTRV ends at the
    // send row wherever that stands in the table.
    for (uint32_t flag : kTransferFlags)
      if ((entry.request_flags & flag) != 0)
        for (const pln_function_table* row = pln_functions; row->name[0] != '\0'; ++row)
          if ((row->request_code >> 16) == flag) return row;
    return nullptr;
  }
  const pln_function_table* row = uc_function_of(entry);
  if (row != nullptr && (row->request_code & 0xFFFF) == entry.request_type) return row;
  for (row = pln_functions; row->name[0] != '\0'; ++row)
    if ((row->request_code & 0xFFFF) == entry.request_type && (row->request_code >> 16) == 0) return row;
  return nullptr;
}

std::string dotted(const dc_glob& glob) {
  char text[DC_GLOB_TEXT_LEN + 1] = {};
  co_glob_to_dot(tws, text, &glob);
  return text;
}

std::string file_name(const pln_block& entry) {
  // The field may be full without a NUL, so the length is bounded by the field's size or 255,
  // whichever is smaller.
  return std::string(entry.local_name, strnlen(entry.local_name, std::min(sizeof entry.local_name, kObjectChars)));
}

void set_kinds(pln_block& entry, uint16_t file, uint16_t change_file, uint16_t remove) {
  entry.file_kind = file;
  entry.cf_kind = change_file;
  entry.delete_kind = remove;
}

}  // namespace

PlanFunction find_function(const pln_block& entry) {
  const pln_function_table* row = row_of(entry);
  // No row means -1 for a transfer and 0 for another type; the empty name is what tells this 0
  // from a real install.
  if (row == nullptr) return {"", entry.request_type == FETCH_REQ ? kNoKind : 0};
  const auto* f = std::find_if(std::begin(kFunctionNames), std::end(kFunctionNames),
                               [&](const FunctionName& n) { return std::strcmp(n.word, row->name) == 0; });
  if (f == std::end(kFunctionNames)) return {"", 0};
  if (f->code == 0 && entry.opt.inst.coreq[0].text[0] != '\0') return {name_of(kCoreqName), 1};
  return {name_of(f->string_id), f->code};
}

// This writes to the entry as well as reading it. QueryItemText calls it for the Object column, so
// merely listing a transfer changes its record.
std::string find_object(pln_block& entry) {
  constexpr uint16_t kSet = UC_GLOB_KIND_SET, kNone = UC_GLOB_KIND_NONE;
  switch (entry.request_type) {
    case 0:
    case Q_ACTIVATE_REQ:
    case Q_RET_INV_REQ: return "";
    case FETCH_REQ:
      set_kinds(entry, UC_GLOB_KIND_FILE, kNone, kNone);
      entry.req_words[0] = -1;
      entry.req_words[3] = -1;
      // Send and retrieve name their object by glob, the two file transfers by local file name.
      return (entry.request_flags & (UC_RF_SEND | UC_RF_RTRV)) != 0 ? dotted(entry.file_glob) : file_name(entry);
    case Q_DELETE_REQ:
      if ((entry.request_flags & UC_RF_DELF) != 0) return file_name(entry);
      set_kinds(entry, kNone, kNone, kSet);
      return dotted(entry.delete_glob);
    case Q_INITIATE_REQ:
      if ((entry.request_flags & UC_RF_EXECF) != 0) return file_name(entry);
      break;
    default: break;
  }
  set_kinds(entry, kNone, kSet, kNone);
  return dotted(entry.cf_glob);
}

void get_related_ples(const DC_LIST& list, const pln_block& start, std::vector<std::string>& ids,
                      std::vector<DC_LIST_ELEMENT*>& elements) {
  // The stored count is capped, so the loop does not go past UC_MAX_COND_REQ names whatever the
  // record says.
  const uint16_t n = std::min<uint16_t>(start.cond_req.number, UC_MAX_COND_REQ);
  for (uint16_t i = 0; i < n && ids.size() < static_cast<size_t>(kPlanMaxEntries); ++i) {
    const std::string id(start.cond_req.id_names[i], strnlen(start.cond_req.id_names[i], 16));
    DC_LIST_ELEMENT* element = uc_find_entry(tws, list, start.cond_req.id_names[i]);
    // Skipping ids already collected also ends loops: if A lists B and B lists A, the start A is
    // in ids, so B's list adds nothing.
    if (element == nullptr || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(id);
    elements.push_back(element);
    // Goes down before the next sibling: if A lists B and C, and B lists D, ids becomes A, B, D,
    // C. The id is pushed before this call, so the deeper levels see it.
    get_related_ples(list, uc_entry_of(element).block, ids, elements);
  }
}

// ---- SubrequestsEntries -------------------------------------------------------

SubrequestsEntries::SubrequestsEntries(PlanDlg* dialog)
    : TitledContentsList(kPlanMaxEntries, 1, 4, 2, 16, 14, 66, 257), dialog_(dialog) {}

void SubrequestsEntries::QueryItemText(TextOut& out, void* item, int column) {
  out.clear();
  auto* entry = static_cast<pln_entry_info*>(item);
  std::string cell;
  switch (column) {
    case 0: cell.assign(entry->block.id, strnlen(entry->block.id, 15)); break;
    case 1: cell = find_function(entry->block).name; break;
    case 2: cell = find_object(entry->block); break;
    case 3: cell.assign(entry->block.condition, strnlen(entry->block.condition, 255)); break;
    default: return;
  }
  out.put(cell);
}

// The arguments are not needed, since the dialog asks the list itself what is selected.
void SubrequestsEntries::ColListBoxSel(void*, int) { dialog_->set_list_buttons(); }
