// Unbuild: a general change file turned back into the source files it was
// built from, each copied object extracted to its source name here.
//
// Two passes over the record's object headers (a verbose read, so the
// generated headers are there): a check pass that stops at the first source
// name already taken (or under a file), run first unless the caller asks to
// replace, then the real pass. Only plain files are unbuilt (objtype 1 or
// 3, action COPY): directories, remote objects and DELETE entries are
// passed over with KVXUC349W, wild-card headers and headers that own
// generated ones without a word (their generated headers follow).
#pragma once
#include <cstdint>

#include "mora/cc/cc_agdrv.h"
#include "mora/cc/cc_handle.h"
#include "mora/uc/uc_record.h"

inline constexpr uint16_t UC_ERR_UNBUILD = 24913;     // 0x6151 the change file was not unbuilt
inline constexpr uint16_t UC_UNBLD_EXTEND = 0x10;     // extend flag: extend a full file system
inline constexpr uint16_t UC_UNBLD_EXTENDED = 0x10;   // extension result: a file system was extended
inline constexpr uint16_t UC_UNBLD_EXTEND_FAILED = 0x30;

// Unbuilds the change file whose path is the record's local name. 0, or
// UC_ERR_UNBUILD for every failure (KVXUC574E: it has a secure key;
// KVXUC348E: its type has no unbuild). `extended` receives
// UC_UNBLD_EXTENDED or UC_UNBLD_EXTEND_FAILED when an extension was tried.
// The three values are handed on unchanged.
uint16_t uc_unbld(CO_CTX ctx, cf_summary* cf, uint16_t replace, uint16_t extend, uint16_t* extended, uint32_t v1,
                  uint32_t v2, uint32_t v3);
// One pass of the general types (check 1: check pass, 0: real pass). 0 or
// the first failing code; the change file is closed again in every case.
uint16_t ag_unbld_drv(CO_CTX ctx, cf_summary* cf, uint16_t replace, uint16_t extend, uint16_t* extended,
                      uint16_t check, uint32_t v1, uint32_t v2, uint32_t v3);
// Extracts one object (a copy of its header, changed here) to its source
// name, its parents made first. 0 or a code.
uint16_t ag_unbld_mo(CO_CTX ctx, const char* cf_name, cfhandle* h, const AG_UNPK_HEADER* unpk, ag_moh_info* moh,
                     uint16_t extend, uint16_t* extended);
