// Internals of 'AE' shared by its write path (add_entry.cpp) and the rules
// of its record families (add_target_rules.cpp, add_user_rules.cpp).
//
// The write path hands every rule one AddCall: the assembled record in a
// buffer of `room` bytes (at least the family's full record size, zero past
// the record length, one NUL beyond), so a rule may read and change any
// field of its family's record without a bounds test of its own. What a
// rule learns of the stored record for a later step stays in the AddCall.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mora/co/task.h"

namespace rh::add {

inline constexpr uint16_t kActionAdd = 1;
inline constexpr uint16_t kActionUpdate = 2;
inline constexpr uint16_t kActionReplace = 3;

struct AddCall {
  CO_CTX ctx;
  void* block;          // the request block: its code names the function in rights tests
  bool remote;          // the block came over a remote connection
  uint16_t action;      // kAction*
  uint16_t type;        // the record's db_id
  uint16_t key_no;
  uint32_t length;      // the record's length as the client gave it
  uint8_t* record;      // the assembled record (room bytes)
  const char* keys[2];  // key 0 and key 1 inside the record
  // Rules of users and profiles: a stored record makes action 3 an update.
  bool update() const { return action == kActionUpdate || (action == kActionReplace && stored_exists); }
  bool stored_exists = false;
  // What the rules read of the stored record before the write.
  std::unique_ptr<uint8_t[]> stored;
  bool stored_found = false;
  uint32_t stored_tak = 0, stored_dak = 0;  // a stored user's keys
  // The record to write when it is not the assembled one (hardware filtered).
  std::unique_ptr<uint8_t[]> to_write;
};

// Zeroed memory, or null when there is none: every caller answers 0x3016.
std::unique_ptr<uint8_t[]> zeroed(size_t size);

// The clear password in a 16-byte field of a record replaced by its stored
// (one-way) form.
void encode_pwd(CO_CTX ctx, uint8_t* field);

// The text of a fixed-width field of the record.
std::string text_at(const uint8_t* record, size_t offset, size_t width);

// Queues the registration report of `first` and, when `n_second` is not 0,
// that of `second`: a change list split in two records, deletions first.
uint16_t report_in_parts(CO_CTX ctx, void* first, void* second, uint16_t n_second, uint32_t type, uint16_t action);

// ---- target and group rules (add_target_rules.cpp) ----------------------------
uint16_t base_config_first(AddCall& c);
uint16_t target_first(AddCall& c);
uint16_t group_first(AddCall& c);
uint16_t target_group_before_write(AddCall& c);
uint16_t target_read_stored(AddCall& c);
uint16_t target_after_write(AddCall& c);

// ---- users, profiles, key tables, parameters, hardware (add_user_rules.cpp) -----
uint16_t user_first(AddCall& c);
uint16_t profile_first(AddCall& c);
uint16_t key_table_first(AddCall& c);
uint16_t user_before_write(AddCall& c);
uint16_t user_read_stored(AddCall& c);
uint16_t user_after_write(AddCall& c);
uint16_t parms_before_write(AddCall& c);
uint16_t parms_hw_read_stored(AddCall& c);
uint16_t hw_to_write(AddCall& c);
uint16_t parms_hw_after_write(AddCall& c);

}  // namespace rh::add
