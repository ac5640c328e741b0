// The message table and message display of the secondary GUI programs:
// which box each message is shown in, the catalog text of a message with
// its inserts filled, and the message that explains a return code.
//
// Box kinds: 0 information, 1 warning, 2 error, 3 and 4 question (yes or
// other); any other kind shows nothing. The default table names its
// messages; their numbers come from the message catalog's name table when
// the table is first used (a name the catalog lacks matches no number).
//
// The return-code table `rbapi_errors` is the command line's map of
// request-block codes (cli/qlon_tables.cpp): each row's index selects,
// from 1, an entry of the command line's message list, whose first field is
// the message number. Row 122 is KVXCL019E, "an unexpected return code".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/task.h"

struct MessageTableEntry {
  uint16_t number;
  uint8_t kind;
  uint8_t reserved;
};
static_assert(sizeof(MessageTableEntry) == 4);

inline constexpr uint8_t SW_BOX_INFO = 0, SW_BOX_WARNING = 1, SW_BOX_ERROR = 2, SW_BOX_QUESTION = 3,
                         SW_BOX_QUESTION2 = 4;

class MessageTable {
 public:
  // The default table (29 entries), shared by every connection.
  MessageTable();
  // A table over the caller's array, which it does not own.
  MessageTable(const MessageTableEntry* entries, size_t size_bytes);
  uint16_t count() const { return count_; }
  // The first entry with that number, or null.
  const MessageTableEntry* FindMessage(uint16_t number) const;

 private:
  uint16_t count_;
  const MessageTableEntry* entries_;
};

struct RbRcMapEntry;
// The request-block return codes and their messages (see above).
extern const RbRcMapEntry* const rbapi_errors;
extern const int rbapi_errors_rows;

// The message number of a request-block return code, 0 when there is none
// and `matched` is given (it gets 0); without `matched` an unknown code
// gives KVXCL019E. A found code sets `matched` to 1, or for KVXCL019E's
// row to the row's position (from 1).
uint16_t handle_all_rc(CO_CTX ctx, uint16_t rc, int* matched = nullptr);

// `text` with its inserts filled: "%n$...s" (4 to 11 characters, n 1 to 9)
// becomes insert n formatted with what stands between "$" and "s"; "%%"
// becomes "%"; any other '%' stays. An insert not given is empty text.
std::string fill_message(std::string_view text, const std::vector<std::string>& inserts);

// The catalog text of a message without its eight-character prefix, or
// the default text naming "KVX?nnnnE" when the catalog lacks it.
std::string sw_catalog_text(CO_CTX ctx, uint16_t number);

// The inserts that an insert format ("%s", "%d"; other characters
// skipped) takes from `args`, at most nine.
std::vector<std::string> sw_format_inserts(const char* format, const std::vector<std::string>& args);

// What handle_uc_rc shows for a return code: the box kind and message, and
// its inserts; `shown` is false for 0.
struct SwRcMessage {
  bool shown = false;
  MessageTableEntry entry{};
  std::vector<std::string> inserts;
};
SwRcMessage sw_rc_message(CO_CTX ctx, uint16_t rc, const std::string& server);

// An insert's text: a number in decimal, a text as it is.
inline std::string sw_insert_text(long long value) { return std::to_string(value); }
inline std::string sw_insert_text(int value) { return std::to_string(value); }
inline std::string sw_insert_text(unsigned value) { return std::to_string(value); }
inline std::string sw_insert_text(const char* text) { return text != nullptr ? text : ""; }
inline std::string sw_insert_text(const std::string& text) { return text; }
