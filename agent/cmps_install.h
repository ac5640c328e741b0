// The install road of the change-management process: the choice of the next
// change file of a request by the recall actions its drivers left, the
// reset of those actions after a reboot, and the control files written
// before a driver runs (create_*, locate_acf_bcf).
#pragma once
#include <cstdint>

#include "agent/cmps.h"
#include "mora/cc/cc_format.h"
#include "mora/co/textread.h"

// The next change-file index after rrs->cfi (walking forwards for
// `direction` 1, else backwards, wrapping) whose recall action ranks
// highest, or -1 when every slot of the `count` says DRA_NONE.
int16_t get_next_cfindex(CO_CTX ctx, const RRS* rrs, uint16_t direction, uint16_t count);
// After a reboot: the boot actions of the first `count` slots become what
// is left to do once the machine is up again.
void init_recall_acts(CO_CTX ctx, RRS* rrs, uint16_t count);

// The envelope of the change file installed last: the task keeps one, and
// the control files take its driver names and commands.
CF_ENVELOPE& cmps_envelope(CO_CTX ctx);

// ---- Control files (cmps_ctlfiles.cpp) ------------------------------------
// Kinds of locate_acf_bcf.
inline constexpr uint16_t CM_LOCATE_ACF = 1;       // service area, "SS", activate.ctl
inline constexpr uint16_t CM_LOCATE_BCF = 2;       // backup area, "BS", backup.ctl
inline constexpr uint16_t CM_LOCATE_BCF_REQ = 3;   // also a request's main change file or corequisite

// Every out path holds 256 bytes. Results: 0, 4001 (file error reported
// into `result`), 4006 (create_acf: the service list cannot be written), or
// the error of the search.
uint16_t create_ucf(CO_CTX ctx, const char* cf_name, char* ucf_out, CM_RESULT* result);
uint16_t create_bcf(CO_CTX ctx, const char* cf_name, char* dir_out, const uint8_t* install_part, CM_RESULT* result);
uint16_t create_acf(CO_CTX ctx, const char* cf_name, char* dir_out, const char* activate_drv, const char* operation,
                    const char* prereq_cmd, const char* postreq_cmd, uint16_t extend, CM_RESULT* result);
uint16_t create_scf(CO_CTX ctx, const char* subdir, CM_RESULT* result);
// 0 found (`dir_out` the subdirectory), 4000 not found, 4001, or the error
// of the name check. With `keep_open` 1 and a `reader`, the found control
// file stays open in it after the matching line.
uint16_t locate_acf_bcf(CO_CTX ctx, uint16_t kind, const char* cf_name, uint16_t keep_open, S_READ_INFO* reader,
                        char* dir_out, CM_RESULT* result);

// ---- Token and hardware files, checkpoints (cmps_tokfiles.cpp) -------------
// Results 0 or 4001 (reported into `result`).
uint16_t write_tokens(CO_CTX ctx, CO_TOKEN_LIST* table, CM_RESULT* result);
uint16_t write_hwp(CO_CTX ctx, const uint8_t* hwp, CM_RESULT* result);
// Adds the definitions the table lacks (a name it holds keeps its value,
// KVXCM188W when they differ): 0, or 4013 with nothing added when the table
// would pass 1006 entries (KVXCM046E, 0838/003B).
uint16_t add_new_tokens(CO_CTX ctx, uint16_t count, const CO_TOKEN_DEF* list, CM_RESULT* result);
// GLOBALNAME and CATDESCR from a 2464-byte catalog entry, unless defined.
void add_def_def_cat_toks(CO_CTX ctx, const uint8_t* catalog_entry);
// The copy's progress into cf_offset: cm_chkp_set saves it now,
// cm_chkp_get (the transfer's callback) at most every 5 seconds.
void cm_chkp_set(CO_CTX ctx, uint32_t offset);
void cm_chkp_get(void* ctx, uint32_t offset, uint16_t percent);

// ---- Remote repositories (cmps_remrepos.cpp) -------------------------------
// file_from of the RRS: where the current change file is read from.
inline constexpr uint16_t CM_FROM_UNDECIDED = 0;
inline constexpr uint16_t CM_FROM_REMOTE = 1;
inline constexpr uint16_t CM_FROM_COPY = 2;
// A remote-directory list mounts into at most this many handles.
inline constexpr uint16_t CM_MOUNT_HANDLES = 16;

// Replaces the tokens of a zero-terminated field of `field_size` bytes from
// the task's token list: false when a token is left.
bool cm_subst_field(CO_CTX ctx, char* field, uint16_t field_size);
// The agent's remote repository from its tokens SERVERREPOS, REMOTEREPOS
// and REMREPMNTOP (all zero without the first two): 0.
uint16_t find_rem_repos(CO_CTX ctx, RDIR* rdir, CM_RESULT* result);
// Mount or unmount the records up to `count` or the first without a mount
// point: 0, 4006 (a token left), or the exit's code.
uint16_t mount_file_system(CO_CTX ctx, RDIR* records, uint16_t count, uint32_t* handles, CM_RESULT* result);
uint16_t unmount_file_system(CO_CTX ctx, RDIR* records, uint16_t count, uint32_t* handles, CM_RESULT* result);
// Sets rrs->file_from and, for the repository, `cf_path` (256 bytes) to the
// file's name on it. `server_name` is the change file's local name on the
// server. 0 or 4001.
uint16_t mount_remote_repos(CO_CTX ctx, RRS* rrs, RDIR* rdir, const char* server_name, const dc_glob* glob,
                            char* cf_path, CM_RESULT* result, bool* mounted, uint32_t* handle);
uint16_t install_from(CO_CTX ctx, RRS* rrs, const char* server_name, const dc_glob* glob, char* cf_path,
                      CM_RESULT* result, RDIR* rdir, bool* mounted, uint32_t* handle);

// ---- One change file (cmps_instcf.cpp) ------------------------------------
// Copies the change file `glob` from the server from cf_offset on: the
// envelope and first part into `path`, the rest into `path2` (two-part
// change file) or on into `path`. 0, 24587 (the older format: `path`
// holds the whole file), or the transfer's error. `xstatus` receives the
// file-system extension's outcome.
uint16_t cm_get_cf_parts(CO_CTX ctx, const dc_glob* glob, const char* path, const char* path2, uint16_t extend,
                         uint16_t* xstatus);
uint16_t cm_get_cf_part_1(CO_CTX ctx, const dc_glob* glob, const char* path, CF_ENVELOPE* env, uint16_t extend,
                          uint16_t* xstatus);
// Installs one change file: 0, 0x3005 (the server's link lost), 4010
// (shutdown while its driver ran) or a failure (4006 as a rule; `result`
// says why). `cf_path` (256 bytes) enters as the work file and may become
// the file's name on the remote repository.
uint16_t inst_change_file(CO_CTX ctx, const dc_glob* glob, uint16_t getservcf, char* cf_path, const char* cf2_path,
                          RRS* rrs, uint8_t* part, uint8_t* report, CM_RESULT* result, RDIR* rdir, bool* mounted,
                          uint32_t* handle);

// The processor of INSTALL_REQ and SND_INSTALL_REQ: 0, 4006 (the report
// says why), 4010, 0x3005, or the store part's own code.
uint16_t install_rp(CO_CTX ctx);
