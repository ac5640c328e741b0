// The install road of the change-management process: the choice of the next
// change file of a request by the recall actions its drivers left, the
// reset of those actions after a reboot, and the control files written
// before a driver runs (create_*, locate_acf_bcf).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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

// The request's own change file (the global name in its request record, by
// the request table's row): false when the request names none.
bool cmps_request_glob(CO_CTX ctx, dc_glob* glob);
// The same in dot form ("" when none).
std::string request_cf_name(CO_CTX ctx);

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

// ---- Remove (cmps_remove.cpp) ---------------------------------------------
// Lines of "backup.ctl" as the process wrote them at install:
//   1 change file   2 pre-request command   3 post-request command
//   4 accept driver   5 remove driver   6..12 the group   13 activate driver
//   14 "Extend Filesystem: " YES or NO
struct CM_BCF_LINES {
  std::string pre, post, accept_drv, remove_drv, activate_drv, extend;
  bool complete = false;  // line 14 was there
};
// Lines 2 to 14 of a backup control file whose line 1 `reader` has read
// (a missing line reads empty); the reader is closed. 0 or a read error.
uint16_t read_bcf_lines(CO_CTX ctx, S_READ_INFO* reader, CM_BCF_LINES* out);
// A reader of a control file with its own line buffer, for locate_acf_bcf.
struct CM_CTL_READER {
  char buffer[1024];
  S_READ_INFO info{};
  CM_CTL_READER() {
    info.buffer = buffer;
    info.size = sizeof buffer;
  }
};
// A file error (`rc` 0: the end of the file) on "backup.ctl" of `subdir`: 4001.
uint16_t cmps_bcf_error(CO_CTX ctx, uint16_t rc, const char* subdir, CM_RESULT* result);
// A dotted change-file name as a 76-byte global name at `at` (null: nothing).
void cmps_put_glob(CO_CTX ctx, uint8_t* at, const std::string& dotted);
// The change-file group of the request's change file from the backup
// control file naming it (line 1 or 6 to 12): its lines 6 to 12, empty ones
// left out, and num_cfs. No such file: an empty group. With `save_flag`
// the others go into `coreqs` (six global names) and the record is saved.
// 0 or 4012 (`failing` names the request's change file).
uint16_t extract_coreqs(CO_CTX ctx, bool save_flag, std::vector<std::string>* group, CM_RESULT* result,
                        uint8_t* failing, uint8_t* coreqs);
// Removes one change file whose backup control file `reader` holds open
// after its first line; `action` 1 DELETE_SERVICE, 2 RESTORE_SERVICE, 3
// RESTORE_ACTIVE. 0, 4010 or 4012 (`failing` set).
uint16_t remove_chng_file(CO_CTX ctx, uint16_t action, const std::string& name, S_READ_INFO* reader,
                          const std::string& backup, CM_RESULT* result, uint8_t* failing, uint32_t* exit_code);
// Mode 5: a remove request; any other: the back-out of an install (the
// action from its request data). `report` starts with the CM result that
// failures go to; `coreqs` may be null. 0, 4010 or 4012 (`failing` set).
uint16_t remove_rh(CO_CTX ctx, uint16_t mode, uint8_t* report, uint8_t* coreqs, uint8_t* failing,
                   uint32_t* exit_code);
// The processor of REMOVE_REQ: 0, 4006 or 4010.
uint16_t remove_rp(CO_CTX ctx);

// ---- Accept (cmps_accept.cpp) ---------------------------------------------
// Mode 3: an accept request (its corequisites into `coreqs`); 1 and 2: the
// install accepts its changes or deletes its partial backups. `report`
// starts with the CM result that failures go to. 0, 4010 or 4012
// (`failing` set).
uint16_t accept_rh(CO_CTX ctx, uint16_t mode, uint8_t* report, uint8_t* coreqs, uint8_t* failing,
                   uint32_t* exit_code);
// The processor of ACCEPT_REQ: 0, 4006 or 4010.
uint16_t accept_rp(CO_CTX ctx);

// ---- Uninstall (cmps_uninstall.cpp) ---------------------------------------
// The CM state (low four bits of the status) of the change file on this
// target: the server's record by 'QE', the local database's for a
// disconnected request; no record counts as installed active, not
// removable (3). 0, 0x3005, or 4006 (a file error on the name reported).
uint16_t get_cm_status(CO_CTX ctx, const std::string& name, uint8_t* state, CM_RESULT* result);
// The uninstall action 1..5 by the CM state and the alter-active option.
uint16_t get_uninst_act(CO_CTX ctx, uint16_t option, const std::string& name, uint16_t* action, bool* activation,
                        CM_RESULT* result);
// The next uninstall control file of the open directory: the one `cur_ucf`
// names while it is there, else the next "UC" file. 0 or the directory
// read's code (its end: 8199).
uint16_t get_next_ucf(CO_CTX ctx, CO_DIR** listing, std::string* name);
// One uninstall control file `ucf` of change file `name`: 0, 4010 or 4006
// (the failing name set).
uint16_t uninst_chng_file(CO_CTX ctx, const std::string& name, uint16_t action, const std::string& ucf,
                          const std::string& driver, const std::string& activate, const std::string& pre,
                          const std::string& post);
// The processor of UNINSTALL_REQ: 0, 4006, 4010 or 0x3005.
uint16_t uninstall_rp(CO_CTX ctx);
