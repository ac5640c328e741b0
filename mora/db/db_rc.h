// Return codes of the database family (X'2001' to X'2021', X'2107' to
// X'2113' and X'1919'). The database owns the family; the base library's
// file, directory, text-reader and queue services return some of its codes
// too (not found, end of list, I/O error, disk full, small buffer): those
// five are defined in the base library's header, below the database, and
// come with this one.
#pragma once
#include <cstdint>

#include "mora/co/co_rc.h"

inline constexpr uint16_t DBE_OK = 0;
inline constexpr uint16_t DBE_MIGRATION = 0x1919;      // migration met an unexpected old state
inline constexpr uint16_t DBE_BAD_DB_ID = 0x2001;      // db_id out of range, no keyed file, operation not offered
inline constexpr uint16_t DBE_BAD_RECORD = 0x2003;     // invalid line or field value; no descriptor list
inline constexpr uint16_t DBE_REPLACED = 0x2004;       // put replaced an existing record (success)
inline constexpr uint16_t DBE_BAD_TARGET = 0x2008;     // target number out of range or no such target
inline constexpr uint16_t DBE_NO_MEMORY = 0x2009;      // no memory; shared areas missing or not initialised
inline constexpr uint16_t DBE_NO_CMS_OWNER = 0x2011;   // CM status for an unknown target or change file
inline constexpr uint16_t DBE_CAT_CHANGED = 0x2012;    // a listed catalog entry changed since the list
inline constexpr uint16_t DBE_SMALL_LIST = 0x2013;     // list buffer or list state area too small
inline constexpr uint16_t DBE_CAT_IN_USE = 0x2014;     // catalog entry has CM status records
inline constexpr uint16_t DBE_MAX_EXCEEDED = 0x2015;   // a configured maximum would be exceeded
inline constexpr uint16_t DBE_NO_STAT_READ = 0x2017;   // target status written without its read
inline constexpr uint16_t DBE_BAD_SELECTION = 0x2019;  // selection not allowed
inline constexpr uint16_t DBE_SMALL_BUFFER = 0x2020;   // caller's buffer too small for the record
inline constexpr uint16_t DBE_OTHER_GROUP = 0x2021;    // caller transaction open on the other group
