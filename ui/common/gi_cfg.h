// The window-settings file: one file per user in which the GUI keeps what it
// remembers from one run to the next (window placements, the last values of
// dialogs, lists of recently typed names), and NameSuggest, a most recently
// used list of names kept in one of its records.
//
// The file (integers little-endian):
//
//   offset  size  content
//        0   800  index: 100 entries of 8 bytes
//      800  rest  records, each at the offset its entry gives
//
//   entry:  0 record id u16 (0xFFFF: the first free entry, ends the index)
//           2 reserved u16 (zero)   4 offset of the record u32
//
// A record is stored exactly as its owner hands it over; its room runs from
// its offset to the next entry's (the last entry's has no limit). A new
// record is appended at the end of the file with 40 zero bytes behind it,
// so that it can grow by 40 bytes after others were appended.
//
// Invariants:
//   1. The index on disk is written only after the new record's data and
//      its spare bytes: a process killed on the way leaves the record
//      absent from the index and every other record as it was.
//   2. A write holds the settings mutex from the reload of the index until
//      the new index is on disk, so two processes never claim one entry.
//   3. Without a started file nothing touches the disk: every call answers
//      GI_CFG_RC_OPEN.
//
// Locks: every call takes the settings mutex (tws->config_sema4) for its
// whole work; none may be called while it is held by another call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint16_t GI_CFG_RC_MEMORY = 0x7001;   // no memory for the index
inline constexpr uint16_t GI_CFG_RC_OPEN = 0x7005;     // the file cannot be opened
inline constexpr uint16_t GI_CFG_RC_READ = 0x7006;     // a seek or a read failed
inline constexpr uint16_t GI_CFG_RC_NO_ID = 0x7007;    // no record with that id
inline constexpr uint16_t GI_CFG_RC_LENGTH = 0x7008;   // the record is longer than its room
inline constexpr uint16_t GI_CFG_RC_WRITE = 0x7009;    // a write failed
inline constexpr uint16_t GI_CFG_RC_FULL = 0x700A;     // the index is full

inline constexpr int GI_CFG_ENTRIES = 100;
inline constexpr uint16_t GI_CFG_FREE = 0xFFFF;
inline constexpr uint32_t GI_CFG_INDEX_LEN = GI_CFG_ENTRIES * 8;
inline constexpr uint32_t GI_CFG_SPARE_LEN = 40;

struct GI_CFG_ENTRY {
  uint16_t id;
  uint16_t reserved;
  uint32_t offset;
};
static_assert(sizeof(GI_CFG_ENTRY) == 8);

// The index in memory: the 100 entries and one spare that a new record in
// entry 100 may mark free.
struct gi_cfg_index {
  GI_CFG_ENTRY entry[GI_CFG_ENTRIES + 1];
};
static_assert(sizeof(gi_cfg_index) == 808);

// Opens or creates the file and loads its index. The first start takes
// `name` as the file; later ones read the same file again.
short gi_cfg_start(const char* name);
// Copies `length` bytes of record `id` into `buffer` (a shorter record
// leaves the rest as it was), from the index as last loaded.
short gi_cfg_read(void* buffer, unsigned short length, short id);
// Stores `length` bytes as record `id`, in place or appended.
short gi_cfg_write(const void* buffer, unsigned short length, short id);

// A most recently used list of names in one record: `maximum` slots of
// `slot_length` bytes, slot 0 the most recent, the first empty slot ending
// the list. Loaded when made, stored when destroyed.
class NameSuggest {
 public:
  NameSuggest(int maximum, int slot_length, int record_id);
  ~NameSuggest();
  NameSuggest(const NameSuggest&) = delete;
  NameSuggest& operator=(const NameSuggest&) = delete;

  // A name already there changes places with the first; a new one goes in
  // front, the last dropped when the list is full.
  void AddString(const char* name);
  int Count() const { return static_cast<int>(names_.size()); }
  const char* Name(int i) const { return names_[static_cast<size_t>(i)].c_str(); }

 private:
  int record_id_, slot_length_, maximum_;
  std::vector<std::string> names_;
};
