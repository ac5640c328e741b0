// Group records as the command line reads and writes them, and the rule
// that ends each step of a group walk.
//
// A static group (record type 6) or dynamic group (31) is a header of 152
// or 4396 bytes, whose member count u16 lies at 148, followed by 64-byte
// member names: at most 1000 or 800 of them (DB_TARGET_GROUP,
// DB_DYN_TARGET_GROUP). Records longer than one request block travel in
// pieces: read with 'QE' in rblk_qe_tg, 29648 bytes a piece, written with
// 'AE' in rblk_ae_tg, 29652 bytes a piece (list flags 1 first, 2 next, OR 4
// on the last); the server writes nothing before the last piece arrives.
//
// Invariants:
//  1. A count or piece length that comes from the server is read through the
//     bounded reader and checked before a byte is copied: a count above the
//     kind's limit, or a piece other than the one asked for, is a corrupt
//     record (reported, rc 123), never a write past the working record.
//  2. A working record is always the kind's full size, zero past its members.
#pragma once
#include <cstdint>
#include <span>

#include "cli/qlon_int.h"
#include "cli/qlon_pieces.h"
#include "mora/co/memory.h"
#include "mora/db/db_trggrp.h"

struct ClimGroupKind {
  uint16_t type;         // record type
  uint16_t header_len;   // bytes before the first member
  uint16_t max_members;
  const char* name;      // for messages
};
inline constexpr ClimGroupKind kStaticGroup{6, offsetof(DB_TARGET_GROUP, members), TG_MAX_MEMBERS, "group"};
inline constexpr ClimGroupKind kDynamicGroup{31, offsetof(DB_DYN_TARGET_GROUP, members), DTG_MAX_MEMBERS,
                                             "dynamic group"};
inline constexpr size_t kMemberLen = 64;
inline constexpr size_t kGroupCountOff = TG_COUNT_OFF;
inline constexpr uint32_t group_record_len(const ClimGroupKind& kind, uint32_t members) {
  return kind.header_len + members * kMemberLen;
}


// The working record of one command: the kind's full size, zero-filled,
// task memory under `tag`, released on every way out.
class ClimGroupRecord {
 public:
  ClimGroupRecord(CO_CTX ctx, const ClimGroupKind& kind, const char* tag)
      : kind_(kind), memory_(ctx, group_record_len(kind, kind.max_members), tag) {}
  bool ok() const { return memory_.get() != nullptr; }
  uint8_t* data() const { return memory_.get<uint8_t>(); }
  const ClimGroupKind& kind() const { return kind_; }
  uint16_t count() const;
  void set_count(uint16_t n);
  char* member(size_t i) const { return reinterpret_cast<char*>(data() + kind_.header_len + i * kMemberLen); }
  // The header and the members that the count gives.
  std::span<const uint8_t> bytes() const { return {data(), group_record_len(kind_, count())}; }

 private:
  const ClimGroupKind& kind_;
  co::TaskMemory memory_;
};

// 'QE' of the header of a group of `kind` named `name` (one block in
// rblk_qe_tg). 0 with the header's member count in *members (checked against
// the kind's limit); kRbNotFound when there is no such group (not reported);
// otherwise the reported command-line rc.
uint16_t clim_group_probe(CO_CTX ctx, const ClimGroupKind& kind, const char* name, uint16_t* members);

// Reads the whole group `name` (header and `members` names, the count that
// its probe gave) into `record`, in pieces. 0 or the reported rc.
uint16_t clim_group_read(CO_CTX ctx, const char* name, uint16_t members, ClimGroupRecord& record);

// Writes `record` (header and its count of members) with 'AE' `action`
// (2 replace, 3 add or replace), in pieces. 0 or the reported rc.
uint16_t clim_group_write(CO_CTX ctx, uint16_t action, const ClimGroupRecord& record);

// The end of every per-target step of a group walk on its rc `rc`: 0 goes
// on; a failure whose error row is fatal records rc in the walk block and
// stops the walk (UC_ERR_STOP); another goes on (UC_ERR_CONT) and records
// rc only when the walk block holds none yet, so that the first stays.
uint16_t clim_step_end(CO_CTX ctx, uint16_t* walk, uint16_t rc);
