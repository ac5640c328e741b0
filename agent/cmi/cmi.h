// The install driver kvxcmi: its work area and the functions its modules
// share. The change-management process starts it for one change file of an
// install request with the path of "rrstatus" and the agent's
// operating-system character; everything goes back through the request
// status record.
//
// States of its driver slot, saved after each step:
//
//   DST_STARTED ──integrity, control files, disk space, pre-install script──▶
//   DST_UNBUNDLING/DRA_CALL_AGAIN ──objects, post-install script──▶
//   DST_COMPLETE_OK/DRA_NONE
//   any failure ──▶ DST_COMPLETE_ERR/DRA_NONE
//
// A driver started again in DST_UNBUNDLING extracts every object again from
// the first; one started in a completion state only closes and ends.
//
// Names. A target or remote source name of the change file has its tokens
// substituted, its backslashes turned into '/', and its drive letter (none:
// C) replaced by that drive's directory from the platform's drive table; the
// rest is joined to it with co_build_objname, so no name leaves its drive.
// Copies in the backup and service subdirectories are joined the same way.
//
// Modules: cmi_main.cpp (mrxci, initialize_drv), cmi_checks.cpp (disk
// space), cmi_objects.cpp (object walk, names, the copy condition),
// cmi_unbundle.cpp (extraction, staging), cmi_backup.cpp (backups and the
// uninstall and backup control files), cmi_script.cpp (scripts).
#pragma once
#include <cstdint>
#include <functional>

#include "agent/cmdp.h"
#include "agent/rrs.h"
#include "mora/cc/cc_agdrv.h"
#include "mora/cc/cc_handle.h"
#include "mora/co/elist.h"
#include "mora/co/glob.h"
#include "mora/co/token.h"

inline constexpr uint32_t CMI_TWS_SIZE = 65536;
inline constexpr uint32_t CMI_TWS_USED = 14700;  // the part of the work area the driver clears and uses

// Where the install part of the request data and the install report start.
inline constexpr size_t CMI_SND_REQDATA_AT = 2532;
inline constexpr size_t CMI_SND_REPORT_AT = 16;
// Fields of the install part and the install report.
inline constexpr size_t CMI_REMOVABILITY_AT = 462;
inline constexpr size_t CMI_ALTER_ACTIVE_AT = 468;
inline constexpr size_t CMI_SCRIPT_EXIT_AT = 492;

inline constexpr uint16_t CMI_YES = 16;      // removability: backups required
inline constexpr uint16_t CMI_DESIRED = 32;  // removability: backups when possible
inline constexpr uint16_t CMI_ACTIVE = 32;   // alter_active: install into the active area
inline constexpr uint16_t CMI_SERVICE = 48;  // alter_active: stage in the service area

inline constexpr uint16_t CMI_RC_DISK = 4002;        // not enough disk space
inline constexpr uint16_t CMI_RC_TOKEN = 4020;       // a token left unresolved
inline constexpr uint16_t CMI_RC_SAME_REMOTE = 4021; // remote source is the target: skipped
inline constexpr uint16_t CMI_RC_TYPE = 4022;        // delete of an object of another type
inline constexpr uint16_t CMI_RC_REFUSED = 4025;     // refused by the driver condition

inline constexpr uint16_t CMI_CLASS_WILDCARD = 2;
inline constexpr uint16_t CMI_TYPE_REMOTE = 0x20;

struct CMI_TWS {
  const char* work_area;
  const char* service_subdir;  // null: none
  const char* backup_subdir;   // null: none
  const char* uninstcf;
  const char* cfname;
  const char* rrs_path;
  RRS rrs;
  CO_TOKEN_LIST* tokens;
  uint8_t* hwp;
  char os_char;
  alignas(8) AG_UNPK_HEADER unpk;  // its readers bind its 32-bit fields
  alignas(8) ag_moh_info moh;
  cfhandle cf;
  uint16_t cftype;
  int32_t bcf_handle;
  int32_t acf_handle;
  int32_t ucf_handle;
  uint8_t* request_part;
  CM_RESULT* request_result;
  CM_RESULT* current_result;
  DRIVER_SLOT* slot;
  dc_glob glob;
  DC_LIST dys;  // satisfied dynamic sections
  char secure_key[CM_SECURE_KEY_LEN];
};
static_assert(sizeof(CMI_TWS) <= CMI_TWS_USED);

inline CMI_TWS* cmi(CO_CTX ctx) { return static_cast<CMI_TWS*>(ctx); }
uint16_t cmi_removability(CO_CTX ctx);
uint16_t cmi_alter_active(CO_CTX ctx);
uint32_t* cmi_script_exit(CO_CTX ctx);

// ---- cmi_main.cpp ----------------------------------------------------------
uint16_t mrxci(CO_CTX ctx, const struct CO_TASK_ENTRY* entry, int argc, char** argv);
uint16_t initialize_drv(CO_CTX ctx, char** argv);
// Substitutes the tokens of a name in place (at most `max` characters);
// one left unresolved logs KVXCM024E, sets 2 / 0838/0040 and gives 4020.
uint16_t cmi_subst(CO_CTX ctx, char* text, uint16_t max);

// ---- cmi_checks.cpp ------------------------------------------------------
uint16_t do_pre_checks(CO_CTX ctx);

// ---- cmi_objects.cpp -----------------------------------------------------
// Reads the first (1) or next (2) header into the work area's header, with
// its dynamic-section names appended to `names`.
uint16_t read_mo_hdr(CO_CTX ctx, uint16_t action, DC_LIST* names, uint16_t index);
void check_dys_obj(CO_CTX ctx, const DC_LIST* satisfied, const DC_LIST* names, uint16_t index, bool* belongs);
uint16_t check_subst_tokens(CO_CTX ctx, ag_moh_info* moh, bool message);
uint16_t check_for_copy(CO_CTX ctx, ag_moh_info* moh, const char* compared, uint16_t* verdict, uint16_t* equal);
// Calls `visit` with the index of every header in the work area's header
// that belongs to the satisfied sections; headers with wildcards only when
// `wildcard_deletes` and they delete. 0, 4001 or the visitor's result.
uint16_t cmi_walk_objects(CO_CTX ctx, bool wildcard_deletes, const std::function<uint16_t(uint16_t)>& visit);
// Calls `visit(name, expanded)` for each name of the header: the matches of
// a wildcard delete of files (none: KVXCM405W), else the target name.
uint16_t cmi_for_each_name(CO_CTX ctx, const std::function<uint16_t(const char*, bool)>& visit);
// A name of the change file placed on this system (see the file comment):
// 0, or 4001 with KVXCM184E (`not_qualified`) when it is not fully
// qualified or its drive is not mapped.
uint16_t cmi_place_name(CO_CTX ctx, char* name, uint16_t not_qualified_msg);
// `base` joined with `name` so that it stays under `base`.
std::string cmi_join(CO_CTX ctx, const char* base, const char* name);

// ---- cmi_unbundle.cpp ----------------------------------------------------
uint16_t unbundle_changes(CO_CTX ctx);
uint16_t extract_obj(CO_CTX ctx, ag_moh_info* moh, const char* destination, uint16_t extend, uint16_t* extended);

// ---- cmi_backup.cpp ------------------------------------------------------
uint16_t build_ucf_bcf(CO_CTX ctx);
// 1 when the parent of `name` exists as a directory (or there is none);
// else 0 with `top` (512 bytes) the highest directory to be made and *type
// 4, or the file in the way and *type 1. The caller sets *type to 4.
uint16_t check_parent_obj(CO_CTX ctx, const char* name, char* top, uint16_t* type);

// ---- cmi_script.cpp ------------------------------------------------------
uint16_t exec_pre_script(CO_CTX ctx, char* command);
uint16_t exec_post_script(CO_CTX ctx, char* command);
