// The selection library kvxsf: condition expressions (parser, verification,
// evaluation for one target), name matching with wild cards, the rights
// check of a request-block session, request sequence numbers, and token
// substitution over the server's shared tokens and target parameters.
//
// Every export takes the task context first. Condition trees are built from
// task memory and belong to the caller, who frees them with sf_delete_tree.
//
// Token entries (shared tokens, db_id 32, and target parameters, db_id 5)
// are the 62-byte DB_TRG_PARM of the database library: a name of at most
// 11 characters and a value of at most 49, each NUL-terminated.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/glob.h"
#include "mora/co/task.h"
#include "mora/db/db_trgcfg.h"

struct QUEUE_ENTRY;

// ---- return codes ------------------------------------------------------------
inline constexpr uint16_t SF_RC_NOT_AUTH = 0x3002;   // the user lacks a right, or acts on another target
inline constexpr uint16_t SF_RC_SEMA4 = 0x3004;      // the sequence semaphore failed
inline constexpr uint16_t SF_RC_NO_USER = 0x3010;    // the user is not in the database
inline constexpr uint16_t SF_RC_TOKEN = 0x3034;      // a file name's tokens could not be replaced

// ---- condition trees ---------------------------------------------------------

// One node of a parsed condition. An operator of priority 1, 2, 4 or 5 has
// its first operand left and its second right; a "!" has its operand left;
// operands are leaves.
struct sf_tree_node {
  int32_t length;        // bytes of the token text
  char* buffer;          // the node's own NUL-terminated copy of the token
  sf_tree_node* parent;  // null at the root
  sf_tree_node* right;   // second operand
  sf_tree_node* left;    // first operand
};

// Parses `text` into a tree hung on *cursor, which must be null on entry.
// 0 on success (the cursor stays null for an empty or blank text), else the
// error code: the text's length (missing closing bracket or quotation mark),
// the position of a stray closing bracket (0xFFFE when it is the first
// character), 1 (bracketed text where no operand place is free), 0xFFFF
// (misplaced token, empty brackets or quotation marks, no memory). After an
// error the cursor may point into a partial tree that the caller frees.
uint16_t sf_parser(CO_CTX ctx, sf_tree_node** cursor, const char* text);
// The root of the tree that `node` belongs to; null for null.
sf_tree_node* sf_find_root(CO_CTX ctx, sf_tree_node* node);
// Frees `node` (not null), everything below it and their texts.
void sf_delete_tree(CO_CTX ctx, sf_tree_node* node);

// Code of sf_parser for a closing bracket at the start of the text, whose
// position 0 would read as success.
inline constexpr uint16_t SF_RC_BRACKET_AT_START = 0xFFFE;

// Vocabulary of sf_verify_tree: mode 0 rows are `const char*` prefixes,
// mode 1 rows are SF_OPER_ROW, mode 2 takes none (null, 0).
struct SF_OPER_ROW {
  const char* oper;
  char type;  // 'A' any value, 'N' numeric values only
};
struct SF_VOCAB {
  const void* rows;
  int16_t count;
};

inline constexpr uint16_t SF_VERIFY_PREFIX = 0;
inline constexpr uint16_t SF_VERIFY_OPERATOR = 1;
inline constexpr uint16_t SF_VERIFY_OPSYS = 2;

// Checks every comparison of the tree against the vocabulary: 0 when the
// whole tree passes; -1 a node of invalid shape, -2 no tree, -4 a shape that
// is no condition (a lone operand, an operator missing an operand), -5 a
// prefix not in the table, -6 an operator not in the table or a bad mode,
// -7 a non-numeric value for a numeric operator, -9 an unknown
// operating-system name.
int16_t sf_verify_tree(CO_CTX ctx, sf_tree_node* root, const SF_VOCAB* table, uint16_t mode);
// Evaluates the tree for the target from its records in the server
// database: 1 holds, 0 does not, -2 no tree, -1 an unknown target or
// another error. `word` has no effect.
int16_t sf_evaluate_tree(CO_CTX ctx, sf_tree_node* root, const char* target, uint16_t word);

// ---- name matching -----------------------------------------------------------

// 1 when the name matches the filter ("*" any run, "?" one character, case
// counts), else 0 (also when memory runs out).
uint16_t sf_match_name(CO_CTX ctx, const char* filter, const char* name);

// ---- rights and sequence numbers ---------------------------------------------

// Action flag: the function acts on `target`, which a user limited to its
// own target may only be.
inline constexpr uint16_t SF_ACT_TARGET = 0x01;

// 0 when the session's user holds any of `rights` (and, limited to its own
// target, acts on it); SF_RC_NOT_AUTH, SF_RC_NO_USER or a database code.
uint16_t sf_auth(CO_CTX ctx, const char* function, uint32_t rights, const char* target, uint16_t actions,
                 uint16_t log_flag);
// The user's next request sequence number: 0 and *seqno, SF_RC_SEMA4 or a
// database code (the stored number is then unchanged).
uint16_t sf_get_seqno(CO_CTX ctx, const char* user, uint32_t* seqno);

// ---- token substitution ------------------------------------------------------

inline constexpr uint16_t SF_MERGE = 1;
inline constexpr uint16_t SF_UNMERGE = 2;
inline constexpr uint16_t SF_MAX_MERGED = DB_MAX_TRG_PARMS;

// SF_MERGE: `ipp` lies directly behind the sht_count entries of `sht`; a name
// in both keeps the target's value in its shared entry and leaves the ipp
// list; *count = the merged entries at the start of `sht` (at most 1000).
// SF_UNMERGE: ipp entries that repeat their shared value are removed;
// *count = the ipp entries left. Both lists come back sorted by name.
void sf_un_merge_ipp_sht(CO_CTX ctx, uint16_t sht_count, uint16_t ipp_count, DB_TRG_PARM* sht, DB_TRG_PARM* ipp,
                         uint16_t* count, const char* target, uint16_t mode);
// Replaces the tokens of the file name (256 bytes, in place) with the
// server's values for `target` (null: the task's target): 0 or SF_RC_TOKEN.
uint16_t sf_token_subst(CO_CTX ctx, char* name, const char* target);

// The file of sf_file_open: a local name (empty: look the global name up in
// the catalog) and the global name.
struct SF_PATH {
  char local_name[256];
  dc_glob glob;
};
static_assert(sizeof(SF_PATH) == 332);

// The local name leaves the server's file area (the file services' own
// code for it); nothing was opened.
inline constexpr uint16_t SF_RC_LOCAL_NAME = 0x5008;

// Opens a catalogued file: the code of the failing lookup or substitution,
// CO_RC_FILE_NOT_FOUND when the entry names no stored file (no local name),
// SF_RC_LOCAL_NAME when the name, its tokens substituted, leaves the
// server's file area (the file services logged KVXFS034E), else that of
// co_open. The local name comes back as it was opened.
uint16_t sf_file_open(CO_CTX ctx, SF_PATH* path, uint32_t flags, int32_t* handle);

// ---- hardware keywords -------------------------------------------------------

// Copies the hardware record, keeping only the entries whose keyword begins
// with a keyword of the server's hardware keyword filter (all when the filter
// is empty). Always 0.
uint16_t sf_filter_hw_keys(CO_CTX ctx, const DB_TARGET_HW* in, DB_TARGET_HW* out);

// ---- lists of targets, servers and addresses --------------------------------

inline constexpr uint16_t SF_RC_NOT_BUILT = 0x1201;    // a list or a dynamic group was not built
inline constexpr uint16_t SF_RC_UNDEFINED = 0x1202;    // some names did not resolve (list returned)
inline constexpr uint16_t SF_RC_NO_MEMORY = 0x3016;    // no memory for a list or work buffer

// The list control block in front of the entries of a database list. This
// library's lists have only this header (list_offset 12).
struct LCB {
  uint32_t list_offset;  // from the start of the block to the first entry
  uint16_t entry_len;
  uint16_t size;         // capacity in entries
  uint16_t count;        // entries filled
  uint16_t index;        // next entry to read
};
static_assert(sizeof(LCB) == 12 && offsetof(LCB, entry_len) == 4 && offsetof(LCB, size) == 6 &&
              offsetof(LCB, count) == 8 && offsetof(LCB, index) == 10);

// A list of 64-byte names (targets, servers): count, 2 reserved bytes, then
// the names. Lists of this library are allocated with room for exactly the
// entries counted before they are filled, never grow, and hold each name
// once, in the order of first appearance.
struct TRG_LIST {
  uint16_t count;
  uint8_t reserved[2];
};
static_assert(sizeof(TRG_LIST) == 4);
inline constexpr size_t SF_NAME_LEN = 64;
inline char* sf_list_name(TRG_LIST* list, uint32_t i) {
  return reinterpret_cast<char*>(list) + sizeof(TRG_LIST) + size_t{i} * SF_NAME_LEN;
}
inline const char* sf_list_name(const TRG_LIST* list, uint32_t i) {
  return reinterpret_cast<const char*>(list) + sizeof(TRG_LIST) + size_t{i} * SF_NAME_LEN;
}

// Allocates offset + entry_len * size bytes of `kind` under `label`: 0 with
// *lcb set, or SF_RC_NO_MEMORY with *lcb null.
uint16_t sf_start_list(CO_CTX ctx, LCB** lcb, uint32_t list_offset, uint16_t entry_len, uint16_t size,
                       uint16_t kind, const char* label);
// Appends `name` unless the list holds it. A list that lies in a block of
// the task's memory is never written past that block.
void add_trg_to_list(CO_CTX ctx, TRG_LIST* list, const char* name);
// 1 and *position when the list holds `name`; 0 and *position = count when not.
uint16_t sf_find_trg_list(CO_CTX ctx, const char* name, const TRG_LIST* list, uint32_t* position);
// The servers that own the targets of `targets` (a new list, freed by the
// caller with co_free_int): 0, SF_RC_NOT_BUILT or a database code.
uint16_t sf_srv_list(CO_CTX ctx, TRG_LIST** servers, const TRG_LIST* targets);
// The targets of an address vector (V_ADDRESS_LIST data of `length` bytes):
// 0, SF_RC_UNDEFINED with the list when an address did not convert, or
// SF_RC_NOT_BUILT (no memory, or blocks that do not lie within the length).
uint16_t sf_addr_list(CO_CTX ctx, TRG_LIST** targets, const void* vector, uint16_t length);
// The targets of a remote address list (a 32-bit block count, then the
// blocks) of `length` bytes: as sf_addr_list; a database error other than
// not found is returned and no list.
uint16_t sf_rr_trg_list(CO_CTX ctx, TRG_LIST** targets, const void* list, uint16_t length);
// Slot i gets the target-table index of member i of the group (a built
// group, static-group layout), -1 when it has none. Always 0.
uint16_t sf_get_index(CO_CTX ctx, const void* group, int32_t* indexes);
// Sorts the name list inside a database record of `length` bytes (target
// configuration 4, parameters 5 and 32, groups 6 and 31, hardware 11) by
// the locale's collation; other records and records too short for their
// list stay as they are.
void sf_sort_list(CO_CTX ctx, uint16_t db_id, uint16_t length, void* record);

// ---- groups -------------------------------------------------------------------

// A built group has the static-group layout: 148-byte header (name, TAK at
// 140, type 144, mode 146), 16-bit member count at 148, 64-byte members from
// 152. Every function that fills one is given its size in bytes and never
// writes past it.
inline constexpr uint32_t SF_GROUP_HEAD = 152;
inline constexpr uint32_t SF_GROUP_SLACK = 792;  // 152 + room for 10 more members

inline constexpr uint16_t SF_RC_NO_GROUP = 0x3015;      // no target, group or dynamic group of that name
inline constexpr uint16_t SF_RC_WRONG_TYPE = 0x3018;    // the target or group is not of a type asked for
inline constexpr uint16_t SF_SHOW_TYPES = 0x00FF;       // requested type: target type bits
inline constexpr uint16_t SF_DONT_SHOW_FOCAL = 0x200;   // requested type: no focal points

// Resolves `name` (a target, a static group, a dynamic group; empty: the
// group ALL) into a built group of `size` bytes.
uint16_t sf_read_group(CO_CTX ctx, const char* name, void* group, uint32_t size, uint16_t req_type, uint8_t mode);
// The group ALL, named "*": every target of a requested type and mode.
uint16_t sf_build_group_all(CO_CTX ctx, uint16_t req_type, uint8_t mode, void* group, uint32_t size);
// The members of a dynamic group record (55596 bytes) into a group whose
// header the caller has set; count and mode are set here.
uint16_t sf_build_dyn_group(CO_CTX ctx, const void* dyn_group, void* group, uint32_t size);
// 1 when `name` equals one of the `count` 64-byte entries, else 0.
uint16_t is_target_contained(CO_CTX ctx, const char* name, const void* members, uint16_t count);
// Every static (dynamic) group as 68-byte database list entries in a new LCB
// that the caller frees; the LCB comes back also with a non-zero code.
uint16_t sf_list_groups(CO_CTX ctx, LCB** lcb);
uint16_t sf_list_dyn_groups(CO_CTX ctx, LCB** lcb);

// Expands the targets and groups of `input` (TRG_LIST layout) into a new
// list (freed by the caller): 0; SF_RC_UNDEFINED with the list when some
// names are no target or group; else a code and no list.
uint16_t sf_trg_list(CO_CTX ctx, TRG_LIST** result, const TRG_LIST* input, uint16_t include_disconnected);
// Adds the members of a built group whose target records can be read,
// fully disconnected ones only with `include_disconnected`.
void add_trg_to_list2(CO_CTX ctx, TRG_LIST* list, const void* group, uint16_t include_disconnected);

// Actions of sf_amend_target_db.
inline constexpr uint16_t SF_AMEND_REMOVE = 0x03;  // either bit: the target leaves the groups
inline constexpr uint16_t SF_AMEND_TAK = 0x04;
inline constexpr uint16_t SF_AMEND_MODE = 0x08;
// Keeps groups, dynamic groups and users' login targets in step with a
// target that is deleted or whose TAK or mode changes (`record`: its new
// first 148 bytes, or null). Runs before the target record changes.
uint16_t sf_amend_target_db(CO_CTX ctx, const char* target, const void* record, uint16_t actions);

// ---- message-log query ----------------------------------------------------------

inline constexpr uint16_t SF_RC_NO_SEPARATOR = 0x3004;  // a whole window without a record mark
inline constexpr uint16_t SF_RC_LOG_END = 0x3006;       // end (start) of the log or of the time range
inline constexpr uint16_t SF_RC_TIME_LIMIT = 0x3007;
inline constexpr uint16_t SF_RC_LOG_SWITCHED = 0x3090;  // the log was switched more than once since the last call

// Fills the answer area of a 'QM' query block with the log records that
// pass its filters. `backup_size` keeps the backup log's size between the
// calls of one reading; `tak_mask` (or null) the user's target access keys.
// 0 (answer area full), SF_RC_LOG_END, SF_RC_TIME_LIMIT (both with a valid
// answer), DBE_SMALL_BUFFER for a block shorter than its head
// (RB_QM_ANSWER, mora/rb/rb_log.h), or another code.
uint16_t sf_query_log(CO_CTX ctx, void* block, uint32_t* backup_size, const uint32_t* tak_mask);

// The detail data of a request: the first warning or error it logged.
struct SF_DET_DATA {
  char msg_name[10];
  uint16_t msg_number;
  uint8_t reserved1[14];
  uint16_t year;
  uint8_t month, day, hour, minute, second;
  uint8_t reserved2;
  char inserts[1024];  // "|"-separated, at most 1023 characters
};
static_assert(sizeof(SF_DET_DATA) == 1058 && offsetof(SF_DET_DATA, msg_number) == 10 &&
              offsetof(SF_DET_DATA, year) == 26 && offsetof(SF_DET_DATA, second) == 32 &&
              offsetof(SF_DET_DATA, inserts) == 34);

// Fills `out` from the log records of the request of `entry` (KVXSF006E
// when it logged no warning or error).
void sf_extract_detdata(CO_CTX ctx, const QUEUE_ENTRY* entry, SF_DET_DATA* out);

// ---- the file services' calls ---------------------------------------------------------
// The file services (kvxfs) sit above this library and call into it; the
// four calls of theirs that it makes in turn (the catalog entry of a
// global name and the confinement of a local name to the server's file
// area for sf_file_open, the catalog list and the uncatalogue of
// sf_check_uncat and sf_uncat) are handed down when kvxfs loads, so that
// this library includes nothing of theirs. Until then those functions
// answer CO_RC_EXEC_FAILED (and sf_file_open opens nothing).
struct cat_entry;
struct SF_FILE_SERVICES {
  uint16_t (*match_name)(CO_CTX ctx, const dc_glob* name, cat_entry* entry);
  uint16_t (*list_catalog)(CO_CTX ctx, const dc_glob* name, void* list, uint32_t size, uint16_t* count,
                           uint16_t* cursor);
  uint16_t (*uncatalog)(CO_CTX ctx, const dc_glob* name);
  uint16_t (*confine_local_name)(CO_CTX ctx, const char* local_name, const char* for_name, char* resolved);
};
void sf_register_file_services(const SF_FILE_SERVICES& services);

// ---- uncatalogue and target deletion ------------------------------------------------

inline constexpr uint16_t SF_RC_UNCAT_REFUSED = 0x3054; // uncatalogue refused, or the decision failed
inline constexpr uint16_t SF_RC_NOT_UNIQUE = 0x5040;    // the name matches more than one catalog entry
inline constexpr uint16_t SF_UNCAT_DISTRIBUTED = 2;     // mode of sf_uncat: a distributed change file

// Uncatalogues a change file: its CM status records and its catalog entry
// go once no target needs it and it is not in the object store.
uint16_t sf_uncat(CO_CTX ctx, dc_glob* name, uint16_t mode);
// 0 when the change file may be uncatalogued; `name` becomes the catalog
// entry's exact name.
uint16_t sf_check_uncat(CO_CTX ctx, dc_glob* name, uint16_t mode);
// 1 when the change file of the catalog list entry (first 16 bits: its
// catalog index) may be uncatalogued, 0 when not (KVXSF004I), else a code.
// `indexes` holds the target-table index of every member of the group ALL.
uint16_t sf_del_uncat(CO_CTX ctx, const void* group_all, const void* entry, const int32_t* indexes);

// Cuts every request record of the target out of its request tree (and,
// for a server, the requests it originated and its domains); 0 when the
// deletion ran to its end, else the code of the step that ended it.
uint16_t sf_del_trg_req(CO_CTX ctx, const char* target);
// Counter updates of the levels above a deleted record.
void update_domain_level(CO_CTX ctx, const void* target_rec, void* domain_counters, void* funct_counters);
void update_funct_level(CO_CTX ctx, const void* domain_rec, void* funct_counters);
void update_root_level(CO_CTX ctx, const void* funct_rec, void* root_counters);
