// The change-management driver protocol library (kvxcmdp), linked into the
// change-management process, every driver and the connection server: the
// request status file (rrs.h), the driver call, control files and their list
// entries, the token-definition and hardware-parameter files, the mapping of
// file errors to CM results, directory helpers and the one runner of scripts
// and programs.
//
// Every function takes the task context first. A function that meets a file
// error reports it through cm_log_file_err into the caller's CM result and
// returns CM_RC_FILE_ERR.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agent/rrs.h"
#include "mora/co/textread.h"

// Results of the library and the drivers.
inline constexpr uint16_t CM_RC_NOT_FOUND = 4000;       // not found, no match, or not run
inline constexpr uint16_t CM_RC_FILE_ERR = 4001;        // a file error was logged and the CM result set
inline constexpr uint16_t CM_RC_NOT_LOADED = 4003;      // the request status file was not loaded
inline constexpr uint16_t CM_RC_NO_MEMORY = 4004;
inline constexpr uint16_t CM_RC_SCRIPT_FAILED = 4005;   // a script ran and failed (exit 2..50)
inline constexpr uint16_t CM_RC_SHUTDOWN = 4010;
inline constexpr uint16_t CM_RC_DRIVER_FAILED = 4011;
inline constexpr uint16_t CM_RC_INVALID = 4014;         // invalid data
inline constexpr uint16_t CM_RC_PREPOST_FAILED = 4016;
inline constexpr uint16_t CM_RC_CONVERTED = 4025;       // status file converted from the previous layout

// Operation types of a driver call.
inline constexpr uint16_t CM_OP_INSTALL = 1;
inline constexpr uint16_t CM_OP_REMOVE = 2;
inline constexpr uint16_t CM_OP_ACCEPT = 3;
inline constexpr uint16_t CM_OP_ACTIVATE = 4;
inline constexpr uint16_t CM_OP_UNINSTALL = 13;

// CM result status values.
inline constexpr uint16_t CM_STATUS_FAILED = 2;

// Sense pair as one value: sense 1 in the high half.
inline constexpr uint32_t cm_senses(uint16_t sense1, uint16_t sense2) { return uint32_t(sense1) << 16 | sense2; }
// Sets status 2 and the sense pair.
void cm_set_failed(CM_RESULT* result, uint32_t senses);

// ---- Running scripts and programs ---------------------------------------
// Every script and program of the agent runs through these: from an argument
// vector, never through a shell, and ended with the process that started it
// (so a crash of the agent ends what it runs, as a machine crash would).
// Both return the program-start service's result (0 or 289) with the exit
// code in *exit_code (left as it was when the program did not start).
uint16_t cm_run_command(CO_CTX ctx, const char* command, const char* output_file, uint32_t* exit_code);
uint16_t cm_run_argv(CO_CTX ctx, const std::vector<std::string>& argv, const char* output_file,
                     uint32_t* exit_code, const std::string& shown);

// The system's own drivers, the only programs a driver command line may name.
bool cm_is_driver_name(const std::string& name);

// ---- Driver call -----------------------------------------------------------
using CM_MSG_LOGGER = void (*)(CO_CTX ctx);

// Runs a driver for the record: pre-request command, seal and save, the
// driver (unless its slot already says DRA_NONE), its messages, the read
// back and the checks, the post-request command. Returns 0, 4010, 4011,
// 4016 or 4000 (see the algorithm in cm_driver.cpp).
uint16_t cm_call_driver(CO_CTX ctx, const char* command_line, const char* pre_command, const char* post_command,
                        uint16_t operation, CM_RESULT* result, uint32_t* exit_code, uint16_t start_msg,
                        CM_MSG_LOGGER logger, const char* status_path, const char* output_file, RRS* record);

// Runs a pre- or post-request command: 0, 4016 (not started, or exit 1..50
// or above 100 as the start service reports it) or 4000.
uint16_t exec_prepost_cmd(CO_CTX ctx, const char* command, CM_RESULT* result, uint32_t* exit_code, uint16_t msg,
                          uint32_t senses, const char* output_file);

// Checks a driver's state and recall action: 0, 4010 or 4014.
uint16_t chk_driver_state(CO_CTX ctx, uint16_t operation, const DRIVER_SLOT* slot);

// A driver's side: its messages from now on go to "drvmlog" of the work area.
void cm_init_drv_log(CO_CTX ctx, const char* work_area);

// The change-management process's own paths and record, which call_cm_driver
// and log_drv_messages use; registered once by the process's task.
struct CM_PROCESS {
  RRS* rrs;
  char rrs_path[256];
  char drvlog_path[264];
  char request_out[256];
};
void cm_reg_process(CO_CTX ctx, CM_PROCESS* process);

uint16_t call_cm_driver(CO_CTX ctx, const char* command_line, const char* pre_command, const char* post_command,
                        uint16_t operation, CM_RESULT* result, uint32_t* exit_code, uint16_t start_msg);
// Copies the lines of the process's "drvmlog" into the message log and
// deletes the file.
void log_drv_messages(CO_CTX ctx);

// ---- Control files ---------------------------------------------------------
inline constexpr uint16_t CM_ACT_COPY = 1;
inline constexpr uint16_t CM_ACT_DELETE = 2;
inline constexpr uint16_t CM_TYPE_FILE = 1;
inline constexpr uint16_t CM_TYPE_DIR = 4;
inline constexpr size_t CM_OBJ_NAME_MAX = 255;  // characters of an object name

uint16_t cm_init_ctl_file(CO_CTX ctx, const char* path, const char* const* lines, uint16_t line_count,
                          int32_t* handle, CM_RESULT* result);
// `sync` false leaves the line unflushed: the caller flushes the file
// (co_fsync) before anything relies on it.
uint16_t cm_put_lst_entry(CO_CTX ctx, int32_t handle, const char* path, uint16_t action, char mark,
                          const char* object, uint16_t type, CM_RESULT* result, bool sync = true);
// `object` receives at most CM_OBJ_NAME_MAX characters and the terminator.
uint16_t cm_parse_listent(CO_CTX ctx, const char* line, uint16_t* action, char* mark, uint16_t* type, char* object);
// `value` holds `value_size` bytes; a longer value is refused with 4014.
uint16_t cm_parse_ctl_field(CO_CTX ctx, const char* line, char letter, char* value, size_t value_size);
uint16_t cm_match_cf_name(CO_CTX ctx, const char* cf_name, const char* path, S_READ_INFO* reader, char* buffer,
                          uint16_t buffer_size, CM_RESULT* result);
uint16_t cm_open_at_dsect(CO_CTX ctx, const char* path, S_READ_INFO* reader, char* buffer, uint16_t buffer_size,
                          CM_RESULT* result);
uint16_t cm_open_gen_flist(CO_CTX ctx, const char* path, S_READ_INFO* reader, char* buffer, uint16_t buffer_size,
                           CM_RESULT* result);
uint16_t cm_get_oattrs_cf(CO_CTX ctx, const char* path, const char* object, uint16_t sought_type,
                          uint16_t sought_action, uint16_t* type, uint16_t* action, char* mark, CM_RESULT* result);
// `path_out` holds 256 bytes.
uint16_t cm_locate_ucf(CO_CTX ctx, const char* cf_name, S_READ_INFO* reader, const char* uninstall_dir,
                       char* path_out, CM_RESULT* result);
uint16_t cm_scan_udir_o(CO_CTX ctx, const char* uninstall_dir, const char* skip_path, char* path_out,
                        const char* object, uint16_t sought_type, uint16_t sought_action, uint16_t* type,
                        uint16_t* action, char* mark, CM_RESULT* result);
// The first `count` lines of a control file (fewer when it is shorter): 0,
// or the error of its open or read (X'2101' when it does not exist).
uint16_t cm_read_head(CO_CTX ctx, const char* path, size_t count, std::vector<std::string>* lines);
// An uninstall control file of `uninstall_dir` written after `own_ucf` (a
// change file installed later), of none of the change files named in
// `passed_over`, that lists `object`: 0 with its path in `path_out` (256
// bytes), 4000 when there is none or `own_ucf` is gone, or the error of the
// scan (reported). Each install of a change file writes its uninstall
// control file anew, and nothing rewrites it afterwards: the file's
// modification time is the time of that install.
// With `inside`, an entry of anything inside the directory `object` counts.
uint16_t cm_scan_udir_later(CO_CTX ctx, const char* uninstall_dir, const char* own_ucf,
                            const std::vector<std::string>& passed_over, char* path_out, const char* object,
                            uint16_t sought_type, CM_RESULT* result, bool inside = false);
// `line_buffer` holds at least CM_SCF_LINE bytes.
inline constexpr uint16_t CM_SCF_LINE = 273;
uint16_t cm_modify_scf(CO_CTX ctx, char* line_buffer, const char* service_dir, const char* work_dir,
                       const char* object_path, CM_RESULT* result);
// 8450 (X'2102') when the script exists in the service area, with its path
// in `path_out` (256 bytes); 0 when not (path_out empty).
uint16_t cm_check_service(CO_CTX ctx, const char* script, const char* service_dir, char* path_out);

// ---- Token-definition and hardware-parameter files ----------------------
inline constexpr size_t CM_TOKENS_SIZE = 62812;   // 68 + 1012 x 62
inline constexpr uint16_t CM_TOKENS_MAX = 1012;
inline constexpr size_t CM_TOKEN_DEF_SIZE = 62;
inline constexpr size_t CM_HWP_SIZE = 41476;      // 4 + 2 x 128 x 162
inline constexpr uint16_t CM_HWP_MAX = 128;
inline constexpr size_t CM_HWP_ENTRY_SIZE = 162;
inline constexpr size_t CM_HWP_USER_OFFSET = 20740;

uint16_t cm_read_tokens(CO_CTX ctx, const char* work_area, void* tokens, CM_RESULT* result);
uint16_t cm_read_hwp(CO_CTX ctx, const char* work_area, void* hwp_list, CM_RESULT* result);

// ---- File errors, directories and scripts -------------------------------
inline constexpr uint16_t CM_SENSE_SET_CM = 0;
inline constexpr uint16_t CM_SENSE_SET_TRANSFER = 1;

void cm_log_file_err(CO_CTX ctx, uint16_t code, const char* path, const char* path2, CM_RESULT* result,
                     uint16_t sense_set);
void cm_log_eof_err(CO_CTX ctx, const char* path, CM_RESULT* result);
// `topmost` holds 256 bytes and starts empty.
uint16_t make_dir_tree(CO_CTX ctx, const char* path, char* topmost, CM_RESULT* result);
uint16_t cm_make_parents(CO_CTX ctx, const char* path, CM_RESULT* result, const char* work_dir);
// True when the CM result holds the failure that cm_log_file_err reports for
// a full disk (8464): cm_make_parents answers 4001 for it, and a driver that
// may extend the file system tells a full disk from other file errors so.
bool cm_result_disk_full(const CM_RESULT* result);
uint16_t cm_delete_except(CO_CTX ctx, const char* dir, const char* keep, const char* work_dir, CM_RESULT* result);
inline constexpr uint16_t CM_SCRIPT_PRE = 1;
inline constexpr uint16_t CM_SCRIPT_POST = 2;
uint16_t cm_exec_script(CO_CTX ctx, uint16_t kind, const char* script, CM_RESULT* result, uint32_t* exit_code);

// ---- Steps the drivers share (cm_drvbase.cpp) -----------------------------
// A fully qualified name of a change file ("/..." or "X:/...", backslashes
// allowed) on this system: the directory of its drive (none: C) from the
// platform's drive table joined with the rest, which stays beneath it.
// 0, 4000 (not fully qualified) or X'2002' (the drive is not mapped).
uint16_t cm_place_name(CO_CTX ctx, const char* name, std::string* placed);
// `command` with its first word placed, when that is a fully qualified name
// on a mapped drive; else unchanged.
std::string cm_place_command(CO_CTX ctx, const std::string& command);
// A script command as a driver runs it: from `service_dir` when that is
// given and holds the script, else with its first word placed.
std::string cm_staged_command(CO_CTX ctx, const char* command, const char* service_dir);
// The status file and the work directory of a driver's first argument: its
// last 8 characters replaced by "rrstatus", the work directory the rest.
// False when there is no argument or it is shorter than that.
bool cm_drv_paths(const char* argument, std::string* status_path, std::string* work_dir);
// Runs `command` with `args` appended, each after a blank, when the whole
// fits `capacity` characters with its terminator; else KVXCM196E, the
// script's not-run senses and 4000, nothing run.
uint16_t cm_exec_script_args(CO_CTX ctx, uint16_t kind, const std::string& command,
                             const std::vector<std::string>& args, size_t capacity, CM_RESULT* result,
                             uint32_t* exit_code);
// The start of a driver over the request status file its first argument
// names: the paths (`status_path` holds 256 bytes), the driver message log
// opened, the record loaded, the log correlator registered. 0, or 4003
// (nothing to work on: the driver ends without writing anything).
uint16_t cm_drv_start(CO_CTX ctx, int argc, char** argv, RRS* rrs, char* status_path);
// The driver's own slot (that of `cfi`) set to `state` with the recall
// action `action`; traced under the driver's function name `fn`.
void cm_drv_set_state(CO_CTX ctx, const char* fn, RRS* rrs, uint16_t state, uint16_t action = DRA_NONE);
// `dir` joined with a control file's name into `out` (256 bytes): 0, or a
// file error (4001) when the path does not fit.
uint16_t cm_drv_ctl_path(CO_CTX ctx, const char* dir, const char* leaf, char* out, CM_RESULT* result);
// Reads the next `count` lines of a control file's driver section; a line
// goes into fields[i] (CM_DSECT_FIELD bytes) unless that is null. A read
// error or a line longer than its field is a file error on `path` (4001).
// The end of the file before the last line: for the driver's own request
// type an end-of-file error (4001); inside another request KVXCM158I and
// 4015 (the control file is incomplete, the operation counts as done).
inline constexpr size_t CM_DSECT_FIELD = 256;
inline constexpr uint16_t CM_RC_INCOMPLETE = 4015;
uint16_t cm_read_dsect(CO_CTX ctx, S_READ_INFO* reader, const char* path, char* const* fields, int count,
                       bool own_request, CM_RESULT* result);
// Whether an uninstall control file of `uninstall_dir` other than
// `own_ucf` lists `object` (a directory: anything inside it): 0, or the
// scan's error (reported).
uint16_t cm_listed_elsewhere(CO_CTX ctx, const char* uninstall_dir, const char* own_ucf, const char* object,
                             uint16_t type, bool* listed, CM_RESULT* result);
// An object an install made, taken back: deleted (the work directory
// spared) unless an uninstall control file of `uninstall_dir` other than
// `own_ucf` lists it. 0, 4001, or the scan's error (reported).
uint16_t cm_delete_unless_listed(CO_CTX ctx, const char* uninstall_dir, const char* own_ucf, const char* object,
                                 uint16_t type, const char* work_dir, CM_RESULT* result);
// A change file taken back while a later one (its uninstall control file
// `later_ucf`) covers `object` hands what it knows of it over to the later
// one's backup subdirectory, found beside `own_backup` (cm_handover.cpp):
// `own_copy` (the object as it was before this change file) replaces the
// later copy; without it (this change file made the object) the later
// entry becomes one that deletes the object and the later copy goes. 0 or
// 4001 (reported). Nothing to do when the later one has no backups.
// The copy entries ("cf"/"cd") of the backup control file of
// `backup_subdir` whose copy is there, in their order: the object, the kind
// of its copy (CM_TYPE_FILE, a link included, or CM_TYPE_DIR) and the copy's
// path. None when the file is not there or cannot be read.
struct CM_BACKUP_COPY {
  std::string object;
  uint16_t type;
  std::string copy;
};
std::vector<CM_BACKUP_COPY> cm_backup_copies(CO_CTX ctx, const char* backup_subdir);
// Before anything is taken back: an object that a later change file
// covers and that this change file has a copy of, while the later one was
// installed without backups, would lose that copy for good. Then
// KVXCM692E names the object and the change file that holds it, the result
// is 2 / 0838/0024 and CM_RC_HELD_LATER is returned; else 0.
inline constexpr uint16_t CM_RC_HELD_LATER = 4026;
uint16_t cm_check_hand_over(CO_CTX ctx, const char* own_backup, const char* uninstall_dir, const char* own_ucf,
                            const std::vector<std::string>& passed_over, CM_RESULT* result);
uint16_t cm_hand_over_object(CO_CTX ctx, const char* own_backup, const char* later_ucf, const char* object,
                             const char* own_copy, const char* work_area, CM_RESULT* result);
// A directory this change file made that stays because the later one has
// something inside it: the later one's backup and uninstall control files
// get an entry that deletes it (the uninstall control file keeps its
// modification time). 0 or 4001 (reported).
uint16_t cm_hand_over_dir(CO_CTX ctx, const char* own_backup, const char* later_ucf, const char* dir,
                          CM_RESULT* result);
// A script copied before a removal, and the fresh subdirectory holding it.
struct CM_SCRIPT_COPY {
  std::string dir, path;
};
// The script that the first word of `command` names, from `service_dir`
// when that holds it, else as named when it exists, copied under its own
// name into a fresh subdirectory of `work_dir` and made executable;
// `command` then names the copy. No such file: nothing copied, `command`
// unchanged. 0 or 4001 (reported into `result`).
uint16_t cm_copy_script(CO_CTX ctx, std::string* command, const char* service_dir, const char* work_dir,
                        CM_RESULT* result, CM_SCRIPT_COPY* copy);
void cm_drop_script(CO_CTX ctx, CM_SCRIPT_COPY* copy);

// Substitutes the tokens of a name in place, keeping at most `max` - 1
// characters; a token left unresolved logs KVXCM024E, sets 2 / 0838/0040
// in `result` and gives 4020.
inline constexpr uint16_t CM_RC_TOKEN = 4020;
struct CO_TOKEN_LIST;
uint16_t cm_subst_name(CO_CTX ctx, char* text, uint16_t max, const CO_TOKEN_LIST* tokens, CM_RESULT* result);
// An install's backup step that failed: no more backups are taken
// (take_backups 0). When the request requires them (removability 16) the
// failure stands: reported into `result` for `name` unless it holds a
// failure already, and `code` is returned. Otherwise the result becomes the
// warning 3 (KVXCM036W) and 0 lets the install go on without backups.
inline constexpr uint16_t CM_BACKUPS_REQUIRED = 16;
uint16_t cm_handle_bkup_err(CO_CTX ctx, RRS* rrs, uint16_t removability, uint16_t code, const char* name,
                            CM_RESULT* result);

// ---- Integrity of a change file ------------------------------------------
struct cfhandle;
struct dc_glob;
inline constexpr uint16_t CM_SECURE_KEY_LEN = 32;

// Checks a general change file before anything of it is used: the exit
// library must accept its secure key (KVXCM669E); with a key (not 32 zero
// bytes) every object's bytes must give the checksum of its header
// (KVXCM670E; a remote object counts with its header's value) and the
// checksums must be those of the key (KVXCM671E). A refusal sets 2 /
// 089A/0000 in `result` and returns 4001; a read error is a file error
// (4001). `cf` is open with its driver part read; `totobjects` headers.
uint16_t check_secure(CO_CTX ctx, cfhandle* cf, const char* key, const dc_glob* glob, uint16_t totobjects,
                      const char* cf_path, CM_RESULT* result);
// The same for a change file by name: opened, checked and closed; a change
// file in one part that the install driver kvxcmi installs has its
// objects checked (check_objects) too, keyed or not.
uint16_t check_secure(CO_CTX ctx, const char* cf_path, CM_RESULT* result);
// Checks every stored object of a general change file before any is
// written: its data inside the file and, where its header holds one (not
// 0), the checksum of its stored bytes. A damaged object logs KVXCM680E
// with its name, sets 2 / 089A/0000 in `result` and returns 4001; a read
// error is a file error (4001). `cf` as for check_secure.
uint16_t check_objects(CO_CTX ctx, cfhandle* cf, uint16_t totobjects, const char* cf_path, CM_RESULT* result);
