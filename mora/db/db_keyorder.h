// Key byte order of the two builds of the database sources.
//
// kvxdb stores the numeric fields of every key (db_logrec.cpp lists them by
// file) in network byte order. kvxdb31 is the same sources compiled with
// KVX_DB_PREVIOUS_LAYOUT (mora/db31/): the previous release stored those
// fields in the machine's order, so its record calls leave keys as the
// caller gives them, except while its process-wide new-layout switch is on
// (the migration turns it on around each write to a new table). Its
// alternate-key readers never convert, whatever the switch says.
//
// Locks: none; the switch belongs to the process (mora/db31/kvxdb31.h).
#pragma once

#ifdef KVX_DB_PREVIOUS_LAYOUT
inline constexpr bool kDbPreviousLayout = true;
bool db31_new_layout();
// The record calls (locate, read, write, update, delete) convert keys.
inline bool db_keys_nbo() { return db31_new_layout(); }
#else
inline constexpr bool kDbPreviousLayout = false;
inline bool db_keys_nbo() { return true; }
#endif

// The alternate-key readers (get_keyed_alt, get_more_alt) convert keys.
inline constexpr bool kDbAltKeysNbo = !kDbPreviousLayout;
