// Inside the selection library: what its modules share and no caller sees.
//
// Wide text: conditions and names are compared character by character in
// their wide form. A byte that is no character of the locale's encoding
// becomes one wide character of its own (0xDC00 + byte) and turns back into
// the same byte, so a malformed text is never cut short: a condition read
// only up to a bad byte could hold where the whole one does not.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/memory.h"
#include "mora/co/task.h"
#include "mora/db/db_catalog.h"
#include "mora/sf/kvxsf.h"

namespace sf {

// The file services' calls, as kvxfs handed them down (file_services.cpp):
// each answers CO_RC_EXEC_FAILED while kvxfs has not loaded.
uint16_t fs_match_name(CO_CTX ctx, const dc_glob* name, cat_entry* entry);
uint16_t fs_list_catalog(CO_CTX ctx, const dc_glob* name, void* list, uint32_t size, uint16_t* count,
                         uint16_t* cursor);
uint16_t fs_uncatalog(CO_CTX ctx, const dc_glob* name);
uint16_t fs_confine_local_name(CO_CTX ctx, const char* local_name, const char* for_name, char* resolved);

// Records the library's build date and time in the shared control area,
// once per process (called by the entry points a process meets first).
void register_version(CO_CTX ctx);

std::wstring to_wide(std::string_view text);
std::string to_multibyte(std::wstring_view text);

// Priority of a token text: 1 "<" ">" "<=" ">=", 2 "=" "!=", 3 "!", 4 "&",
// 5 "|", 0 for every operand.
int priority(std::string_view text);

// The node's text.
inline std::string_view text_of(const sf_tree_node* node) {
  return {node->buffer, static_cast<size_t>(node->length)};
}

// A text counts as numeric when its first character is a digit or "-" and
// every further one a digit or "."; the empty text counts too.
bool is_digit(std::wstring_view text);
bool is_digit(std::string_view text);

// Shapes of a node (see cond_shape.cpp); -1 for an invalid node, after its
// message was logged.
enum Shape : int {
  kShapeInvalid = -1,
  kShapeComparison = 0,
  kShapeRightOperator = 1,
  kShapeLeftOperator = 2,
  kShapeBothOperators = 3,
  kShapeLeftOperatorOnly = 4,
  kShapeLeftOperandOnly = 5,
};
Shape is_condition(CO_CTX ctx, const sf_tree_node* node);

// The operating-system names table: rows of a translated name (filled from
// the message catalog at first use), a name and a system code; the last row
// has an empty name.
struct OsName {
  std::string translated;  // at most 29 characters
  const char* name;
  uint16_t message;
  uint16_t code;
};
// The table with its translated names filled.
const OsName* os_names(CO_CTX ctx);
// Whether two operating-system names are the same system: they compare
// without regard to the case of their letters, so that a condition may
// give a system as the condition panel offers it ("VANTIX") or as the
// table spells it ("Vantix").
bool same_os_name(std::string_view a, std::string_view b);

// Task memory for the length of a scope (zero-filled); get() is null when
// the allocation failed (the base library logged it).
using TaskMem = co::TaskMemory;

// Frees a block of task memory (null: nothing) at the end of a scope.
struct TaskFree {
  CO_CTX ctx;
  void* block;
  ~TaskFree() {
    if (block) co_free_int(ctx, block, "sf::TaskFree");
  }
};

// ---- name lists and built groups (lists.cpp, groups.cpp) -----------------

// A new TRG_LIST with room for `capacity` names in task memory under
// `label`; null after KVXSF012E (with `what` and the size).
TRG_LIST* new_list(CO_CTX ctx, uint32_t capacity, const char* label, const char* what);
// Room of a list in names: from its block in the task's memory chain, or
// unbounded for a list the task's memory does not hold.
uint32_t list_capacity(CO_CTX ctx, const TRG_LIST* list);
// Appends `name` (at most 63 characters are kept) unless the list holds it;
// false when the list is full.
bool list_add(TRG_LIST* list, uint32_t capacity, const char* name);

// A built group in a caller's buffer of `size` bytes (static-group layout);
// nothing is read or written outside it.
class GroupBuf {
 public:
  GroupBuf(void* base, uint32_t size) : base_(static_cast<uint8_t*>(base)), size_(size) {}
  bool valid() const { return base_ && size_ >= SF_GROUP_HEAD; }
  uint32_t capacity() const { return valid() ? (size_ - SF_GROUP_HEAD) / SF_NAME_LEN : 0; }
  uint16_t count() const;
  void set_count(uint16_t n);
  uint32_t tak() const;
  void set_tak(uint32_t tak);
  uint8_t mode() const { return base_[146]; }
  void set_mode(uint8_t mode) { base_[146] = mode; }
  char* member(uint32_t i) { return reinterpret_cast<char*>(base_) + SF_GROUP_HEAD + size_t{i} * SF_NAME_LEN; }
  // Appends a member; false when the buffer is full.
  bool append(const char* name);
  // Sorts the members by the locale's collation.
  void sort();
  uint8_t* data() { return base_; }
  uint32_t size() const { return size_; }

 private:
  uint8_t* base_;
  uint32_t size_;
};

// The first 192 bytes of a target's record: 0, 0x2002 or a database code.
uint16_t read_target(CO_CTX ctx, const char* name, TRG_CNTL* rec, uint32_t len = sizeof(TRG_CNTL));

// The session user's target access key mask, or none in a task that serves
// no request-block session.
bool session_tak(CO_CTX ctx, uint32_t* tak);

}  // namespace sf
