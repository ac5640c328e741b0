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

#include "mora/co/task.h"
#include "mora/sf/kvxsf.h"

struct cat_entry;

// The catalog entry of a global name; in the file services library.
uint16_t fs_match_name(CO_CTX ctx, const dc_glob* name, cat_entry* entry);

namespace sf {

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

// Task memory for the length of a scope (co_malloc kind 1, zero-filled);
// get() is null when the allocation failed (the base library logged it).
class TaskMem {
 public:
  TaskMem(CO_CTX ctx, uint32_t size, const char* label);
  ~TaskMem();
  TaskMem(const TaskMem&) = delete;
  TaskMem& operator=(const TaskMem&) = delete;
  void* get() const { return data_; }
  template <typename T>
  T* as() const {
    return static_cast<T*>(data_);
  }

 private:
  CO_CTX ctx_;
  void* data_;
};

}  // namespace sf
