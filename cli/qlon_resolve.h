// Resolution of the names a command acts on: the workstation, whether a
// name is a target, server or group, a target's type and mode, the members
// of a group, the one catalogued file a pattern matches, and the options a
// base system refuses. Each routine reports its own failures once and
// returns the command-line rc.
#pragma once
#include <cstdint>

#include "cli/qlon_int.h"
#include "mora/co/glob.h"
#include "mora/uc/uc_status.h"

// Record types of the queries.
inline constexpr uint16_t kRecTarget = 4, kRecGroup = 6, kRecDynGroup = 31;
inline constexpr size_t kNameLen = 64;
// Offsets of a target or group record's type and mode bytes.
inline constexpr size_t kRecType = 144, kRecMode = 146;

// Queries `wanted` bytes of the record of `type` named `name` (key kind 1)
// in the cached block `kind`: the server's code (LAST_RBAPI_RC), or 87 when
// the block cannot be had (reported). The answer's record is at RB_QE_DATA.
// The key field is `key_len` bytes (a user's or a profile's name: 16).
uint16_t clim_query_entry(CO_CTX ctx, Rblk kind, uint16_t type, uint16_t wanted, const char* name,
                          size_t key_len = kNameLen);

// `workstation` and `name` are 64-byte fields.
uint16_t resolve_wsid(CO_CTX ctx, const char* argument, char* workstation, uint16_t allow_all, char* name);
uint16_t validate_tgt(CO_CTX ctx, const char* name, uint16_t* is_target, uint16_t* is_server, uint16_t* type,
                      uint16_t* mode);
uint16_t ver_tgt_mode_type(CO_CTX ctx, const char* name, uint8_t type_mask, uint8_t mode_mask, uint16_t* ok);

// Calls `step(ctx, walk, member)` for each target that `group` stands for;
// `walk` is the caller's walk block, whose first field is the command's rc.
// A step reports its failure and ends with unwrap_step_failed.
uint16_t unwrap_group(CO_CTX ctx, uc_unwrap_fn step, uint16_t* walk, const char* group);
// What a step answers after it reported `rc`: a fatal failure records rc
// and stops the walk; another records rc when none is yet and goes on.
uint16_t unwrap_step_failed(CO_CTX ctx, uint16_t* walk, uint16_t rc);

// Outs after the first may be null.
uint16_t resolve_filename(CO_CTX ctx, const char* name_text, const dc_glob* pattern, dc_glob* matched,
                          uint32_t* classification, uint8_t* subtree, uint8_t* compress_state, uint16_t match_kind);
// `workstation` and `dest_file` receive the values of -W and -DL (null when
// absent).
uint16_t chk_base_sys(CO_CTX ctx, parsed_args* args, char** workstation, char** dest_file, uint16_t skip_dl_checks);
