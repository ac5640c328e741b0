// Internal interface of the shared target table between the table module
// (db_trgtab.cpp) and the target family (db_trgcfg.cpp): the task's view of
// the three areas, searches, index maintenance, the DSU text and the
// focal-point list. Not exported from kvxdb.
//
// Locks: the caller holds DBR_MEM for as long as it uses a TrgTable or any
// pointer into it.
#pragma once
#include <cstdint>

#include "mora/co/cfg.h"
#include "mora/co/task.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"

// The task's view of the table. Valid only while all pointers are set.
struct TrgTable {
  DBR_CNTL* cntl = nullptr;
  TRG_CNTL* slot = nullptr;          // slot[n - 1] is target number n
  TRG_NAME_ELEM* by_name = nullptr;  // target-name index
  uint32_t* by_dsu = nullptr;        // DSU index
  const BN_CFG* cfg = nullptr;
  DB_FOCAL_LIST* focal = nullptr;

  bool ok() const { return cntl && slot && by_name && by_dsu && cfg && focal; }
  uint32_t used() const { return cntl->num_trgs_actual; }
  uint32_t allowed() const { return cntl->num_trgs_allowed; }
  TRG_CNTL& entry(uint32_t number) const { return slot[number - 1]; }
  // The used entry of a number, or null for 0, a number above the table or a
  // free slot.
  TRG_CNTL* used_entry(uint32_t number) const;
};

// The view through the task's attach block; ok() is false when the task has
// no mapped segment.
TrgTable trg_table(CO_CTX ctx);

// Outcome of a search in one index: the element position, and whether the
// element there holds the sought key (else it is the insertion point; pos ==
// used() when the key sorts above every element).
struct TrgPos {
  uint32_t pos;
  bool found;
};

// By target name, over the used part of the name index.
TrgPos trg_find_name(const TrgTable& t, const char* name);
// By DSU text, over the used part of the DSU index.
TrgPos trg_find_dsu(const TrgTable& t, const char* dsu_text);

// The DSU text of an address: RGN and REN each right-aligned in 8 columns,
// joined by a dot; 17 characters and a NUL into `out`.
void trg_dsu_text(const DB_RR& rr, char out[DB_DSU_TEXT_LEN + 1]);
// The address of a record as the table sees it: a local target (type 0x20)
// has the local routing name as RGN.
DB_RR trg_effective_rr(const TrgTable& t, const TRG_CNTL& rec);
// Writes the local routing name into the RGN of a local entry.
void trg_apply_local_rgn(const TrgTable& t, TRG_CNTL& e);

// The server of an entry that names none: a target of this server that is
// not a server itself belongs to this server, whose own target is the first
// server entry of the base configuration; any other target, and every
// target while the table does not hold that own target, is its own server.
// The number of that server's target, or 0 for the latter.
uint32_t trg_default_server(const TrgTable& t, const TRG_CNTL& e);

// Index maintenance. take: moves the first number of the free tails into
// the used part of the name index at `name_pos` and counts it; in the DSU
// index it stays the last used element until trg_dsu_reposition places it.
// remove: takes `number` out of the used parts of both indexes, puts it into
// both free tails at its ascending place (the lowest free number is handed
// out next, as after a fresh load) and uncounts it.
uint32_t trg_index_take(const TrgTable& t, uint32_t name_pos);
void trg_index_remove(const TrgTable& t, uint32_t number);
void trg_sort_names(const TrgTable& t);
void trg_sort_dsu(const TrgTable& t);
// Moves `number` within the used part of the DSU index to the place of its
// entry's current DSU text.
void trg_dsu_reposition(const TrgTable& t, uint32_t number);

// The focal-point list. find: index or -1. set: overwrites the address of
// an entry with the name, else appends one; false when the list is full.
// remove: false when the name is not there.
int trg_focal_find(const TrgTable& t, const char* name);
bool trg_focal_set(const TrgTable& t, const char* name, const DB_RR& rr);
bool trg_focal_remove(const TrgTable& t, const char* name);
bool trg_focal_has_room(const TrgTable& t);
bool trg_focal_rename(const TrgTable& t, const char* old_name, const char* new_name);

// Is the entry a server or a base system for the server count of the load
// and of a store.
bool trg_counts_as_server(uint8_t type);

// Checks a target name given by a caller: null when it is usable, else the
// reason (for the message): empty, longer than 63 characters, or holding a
// '*' or a control character.
const char* trg_name_problem(const char* name, size_t width);

// The name of this server's own target (the task's target, or the
// workstation name of the base configuration), at most 63 characters.
void trg_own_name(CO_CTX ctx, const TrgTable& t, char out[DB_TRG_NAME_LEN]);
