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

// Opens a catalogued file: the code of the failing lookup or substitution,
// else that of co_open.
uint16_t sf_file_open(CO_CTX ctx, SF_PATH* path, uint32_t flags, int32_t* handle);

// ---- hardware keywords -------------------------------------------------------

// Copies the hardware record, keeping only the entries whose keyword begins
// with a keyword of the server's hardware keyword filter (all when the filter
// is empty). Always 0.
uint16_t sf_filter_hw_keys(CO_CTX ctx, const DB_TARGET_HW* in, DB_TARGET_HW* out);
