// Secondary effects of reports (rs_sec.cpp): the work set of a report's
// records, the effect class of a report, and the steps that build, apply and
// hand on the effects. Every step runs under the CM status lock.
#pragma once
#include <cstdint>
#include <vector>

#include "mora/rs/rs_int.h"
#include "mora/rs/rs_state.h"

struct VL_FILTER;

// What a report does to the other levels of the family.
enum class RsClass : uint8_t { removable, non_removable, remove, uninstall };
// The class of an install, send install, accept, remove or uninstall report
// (an install's removability decides); false for any other type.
bool rs_effect_class(const QUEUE_ENTRY* entry, RsClass* out);

// The report's own records (primary first, at most seven) with the subtree
// index of each name.
struct RsWorkSet {
  std::vector<RsCms> records;
  std::vector<uint8_t> subtrees;
};

// One report applied to one target.
struct RsReport {
  QUEUE_ENTRY* entry;
  const togen* tg;
  const char* vec_file;
  const char* req_text;
  const char* target;
  char origin[RS_ORIGIN_LEN];  // stamped on the records
  bool destructive;
};

// Writes the names of the levels that the report changes to the vector
// file, flushed to disk: 0 or 1.
uint16_t rs_build_vec(CO_CTX ctx, const char* target, const QUEUE_ENTRY* entry, const char* vec_file,
                      const RsWorkSet& set, VL_FILTER* table);
// Applies the vector file to a target of this server; *activate when a
// reinstated level waits for activation. 0 or 1.
uint16_t rs_cm_sec_local(CO_CTX ctx, const RsReport& r, bool* activate);
// Appends the result vectors from the vector file, within entry_size: 0 or 1.
uint16_t rs_add_vec(CO_CTX ctx, const RsReport& r, uint16_t* entry_len, uint32_t entry_size, bool activate);
// Applies what a remote server reported, then corrects what it left out: 0 or 1.
uint16_t rs_cm_sec_remote(CO_CTX ctx, const RsReport& r, uint16_t entry_len, bool* activate);
// Applies one effect to one name; *inactive set when a reinstated level is
// now inactive. 0 or 1.
uint16_t rs_cm_one_sec(CO_CTX ctx, const RsReport& r, const dc_glob* name, bool activate, bool* inactive);
// True when the name is in one of the report's name vectors.
bool rs_is_reported_sec(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t entry_len, const dc_glob* name);
