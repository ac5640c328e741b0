// Return codes of the base library (kvxco).
//
// Every operation returns a 16-bit code: 0 is success. Most codes of the
// library are decimal numbers between 254 and 392; the file services use
// X'2101' to X'2115' and X'2007' for the end of a directory listing; the
// base configuration reader returns X'FFFF' after any reported error.
// Each module adds its codes here, in numeric order, with the operation
// that returns them. The file, directory, text-reader and queue services
// also return five codes of the database family's numbering; they are
// defined here, below the database, which takes them from this header
// (mora/db/db_rc.h holds the rest of its family).
#pragma once
#include <cstdint>

inline constexpr uint16_t CO_OK = 0;

// The database family's codes that the base library's services return.
inline constexpr uint16_t DBE_NOT_FOUND = 0x2002;      // no such record; co_get_nwtype: no routing table or value
inline constexpr uint16_t DBE_END_OF_LIST = 0x2007;    // no more records; co_readdir: no more entries
inline constexpr uint16_t DBE_IO_ERROR = 0x2107;       // any other failure of a system call
inline constexpr uint16_t DBE_DISK_FULL = 0x2110;      // disk full, file too large, too many open files
inline constexpr uint16_t DBE_SMALL_BUF = 0x2113;      // a text line does not fit the reader's buffer

inline constexpr uint16_t CO_RC_NO_SCM = 120;            // co_update_svc, co_dam_bootup: no service control manager
inline constexpr uint16_t CO_RC_TIMEOUT = 258;           // timed wait ended (or stop pending)
inline constexpr uint16_t CO_RC_START_ENTRY = 260;       // co_dam_bootup: no QLONBASE, marker or WIN.INI not written
inline constexpr uint16_t CO_RC_LOG_ERROR = 276;         // message log stopped for the task
inline constexpr uint16_t CO_RC_SEM_ERROR = 279;         // semaphore operation failed
inline constexpr uint16_t CO_RC_TASK_START_FAILED = 281; // co_create_task: start failed
inline constexpr uint16_t CO_RC_TASK_UNKNOWN = 288;      // co_create_task: name in no table
inline constexpr uint16_t CO_RC_REBOOT_FAILED = 289;     // co_reboot: no shutdown started
inline constexpr uint16_t CO_RC_BAD_SIGNAL = 292;        // co_set_signal/co_get_signal: not 1..5
inline constexpr uint16_t CO_RC_NO_MEMORY = 297;         // co_start_match, co_get_nwtype, co_toksubst_file: no memory
inline constexpr uint16_t CO_RC_LOG_WRITE = 308;         // message text too long or write failed
inline constexpr uint16_t CO_RC_API_LOG_ERROR = 309;     // API trace stopped for the task
inline constexpr uint16_t CO_RC_NO_MORE_MATCH = 320;     // co_next_match: end of the match list
inline constexpr uint16_t CO_RC_BAD_DATE = 321;          // co_parse_date: no valid date
inline constexpr uint16_t CO_RC_BAD_TIME = 322;          // co_parse_time: no valid time
inline constexpr uint16_t CO_RC_OS_USER = 326;           // co_get_os_user: no user name
inline constexpr uint16_t CO_RC_SVC_CONFIG = 328;        // co_update_svc: service configuration not read or changed
inline constexpr uint16_t CO_RC_STILL_RUNNING = 340;     // co_check_stopped: programs still running
inline constexpr uint16_t CO_RC_SVC_LOCKED = 343;        // co_update_svc: no such service, or its database stays locked

inline constexpr uint16_t CO_RC_UI_LIMIT = 12433;        // co_add_ui: MAX USER INTERFACES reached

// File family (file.h, dir.h; also the attribute and text reader services).
inline constexpr uint16_t CO_RC_FILE_NOT_FOUND = 0x2101; // file, directory or path not found; handle not open
inline constexpr uint16_t CO_RC_FILE_EXISTS = 0x2102;    // file or directory already exists
inline constexpr uint16_t CO_RC_ACCESS_DENIED = 0x2103;  // access denied (also a share-mode conflict)
inline constexpr uint16_t CO_RC_NOT_DIR = 0x2105;        // not a directory, or the directory of a path is missing
inline constexpr uint16_t CO_RC_DIR_NOT_EMPTY = 0x2108;  // co_rmdir: directory not empty
inline constexpr uint16_t CO_RC_ATTR_BUF_SMALL = 0x2109; // the caller's attribute buffer is too small
inline constexpr uint16_t CO_RC_NAME_TOO_LONG = 0x2112;  // co_qualify_fnam: qualified name too long
inline constexpr uint16_t CO_RC_NOT_EXTENDED = 0x2115;   // co_extend_jfs: file system not extended

// Compression, program execution, attributes, objects and checksums.
inline constexpr uint16_t CO_RC_LZW_FILE = 50;           // QLONLZW file operation failed (step logged)
inline constexpr uint16_t CO_RC_NO_COMPRESSION = 257;    // co_de_compress: no description/path, or kind 0
inline constexpr uint16_t CO_RC_SCB_FILE = 260;          // co_scb_compress: file or memory failure
inline constexpr uint16_t CO_RC_EXEC_FAILED = 289;       // co_exec_pgm, co_load_module: not run or failed
inline constexpr uint16_t CO_RC_COMPRESS_CHECK = 295;    // decompressed data fails its check; user program failed
inline constexpr uint16_t CO_RC_COMPRESS_UNSUPPORTED = 296;  // user program not run, adaptive, unknown kind
inline constexpr uint16_t CO_RC_LZW_OUTPUT_FULL = 305;   // compression step: write the output, call again
inline constexpr uint16_t CO_RC_LZW_NEED_INPUT = 306;    // compression step: refill the input, call again
inline constexpr uint16_t CO_RC_SCB_INVALID = 323;       // co_scb_compress: compressed data not valid
inline constexpr uint16_t CO_RC_BAD_CONDITION = 323;     // co_chk_attributes: condition not in the table
inline constexpr uint16_t CO_RC_NO_LANG = 324;           // co_get_lang_id: no language identifier
inline constexpr uint16_t CO_RC_DEVICE_ATTR = 354;       // co_FI_to_attrs, co_uxatr_to_str: the mode marks a device
inline constexpr uint16_t CO_RC_NOT_COMPRESSED = 393;    // QLONLZW: stored uncompressed (120 bytes or fewer)
inline constexpr uint16_t CO_RC_LZW_DONE = 500;          // compression step: done, write the output
inline constexpr uint16_t CO_RC_NO_ACCESS = 0xFFFF;      // co_access: not accessible in the mode asked

// Global names, condition checker, attribute strings and token substitution.
inline constexpr uint16_t CO_RC_GLOB_EMPTY = 310;        // co_dot_to_glob: empty name
inline constexpr uint16_t CO_RC_GLOB_TOO_LONG = 311;     // co_dot_to_glob: over 64 characters
inline constexpr uint16_t CO_RC_GLOB_TOKENS = 312;       // co_dot_to_glob: over 10 tokens
inline constexpr uint16_t CO_RC_GLOB_NO_LEVEL = 327;     // co_build_catent: token missing behind REF/UPD/FIX
inline constexpr uint16_t CO_RC_GLOB_UPD_LEVEL = 329;    // co_build_catent: update level not above base level
inline constexpr uint16_t CO_RC_GLOB_SUBTREE_FIRST = 337; // co_build_catent: subtree token is the first
inline constexpr uint16_t CO_RC_GLOB_SUBTREE_LATE = 338; // co_build_catent: subtree token after the eighth
inline constexpr uint16_t CO_RC_GLOB_SUBTREES = 339;     // co_build_catent: several subtree tokens
inline constexpr uint16_t CO_RC_GLOB_BASE_NUM = 341;     // co_build_catent: base level not a number
inline constexpr uint16_t CO_RC_GLOB_UPD_NUM = 342;      // co_build_catent: update level not a number
inline constexpr uint16_t CO_RC_UXATR_LENGTH = 355;      // co_str_to_uxatr: not 10 characters
inline constexpr uint16_t CO_RC_UXATR_CHAR = 356;        // co_str_to_uxatr: character not allowed there
inline constexpr uint16_t CO_RC_GENATR_LENGTH = 357;     // co_str_to_genatr: over 6 characters
inline constexpr uint16_t CO_RC_GENATR_TWICE = 358;      // co_str_to_genatr: letter named twice
inline constexpr uint16_t CO_RC_GENATR_CHAR = 359;       // co_str_to_genatr: not R A H S X B -
inline constexpr uint16_t CO_RC_NWATR_LENGTH = 360;      // co_str_to_nwatr: over 7 characters
inline constexpr uint16_t CO_RC_NWATR_TWICE = 361;       // co_str_to_nwatr: letter named twice
inline constexpr uint16_t CO_RC_NWATR_CHAR = 368;        // co_str_to_nwatr: not T R W P N D C -
inline constexpr uint16_t CO_RC_UNBALANCED_PAREN = 369;  // co_chk_cond: unbalanced parenthesis
inline constexpr uint16_t CO_RC_NO_OPERATOR = 370;       // co_chk_cond: AND or OR expected
inline constexpr uint16_t CO_RC_RIGHT_PAREN = 374;       // co_chk_cond: ")" expected
inline constexpr uint16_t CO_RC_LEFT_PAREN = 375;        // co_chk_cond: "(" expected
inline constexpr uint16_t CO_RC_IDENTIFIER = 384;        // co_chk_cond: empty or invalid identifier or token
inline constexpr uint16_t CO_RC_NO_COMPARISON = 385;     // co_chk_cond: comparison expected
inline constexpr uint16_t CO_RC_NOT_DIGIT = 386;         // co_chk_cond: percentage without a digit
inline constexpr uint16_t CO_RC_EMPTY_COND = 387;        // co_chk_cond: empty condition or blanks only
inline constexpr uint16_t CO_RC_PERCENTAGE = 388;        // co_chk_cond: percentage outside 0 to 100
inline constexpr uint16_t CO_ERR_BAD_EXPRESSION = 389;   // co_chk_cond: no term where one must begin
inline constexpr uint16_t CO_RC_IDENT_TOO_LONG = 390;    // co_chk_cond: identifier over 15 (80) characters
inline constexpr uint16_t CO_RC_LEVEL = 391;             // co_chk_cond: not a level word
inline constexpr uint16_t CO_RC_SENSE_CODE = 392;        // co_chk_cond: not a sense code
inline constexpr uint16_t CO_RC_TOKEN_NO_ROOM = 0xFEFE;  // co_subst_tokens: a value does not fit
inline constexpr uint16_t CO_RC_TOKEN_PARTIAL = 0xFEFF;  // co_subst_tokens: data ends inside a token

inline constexpr uint16_t CO_RC_CFG_ERROR = 0xFFFF;      // co_get_cfg: error already reported

// Secure queues, the free token queue and the queue directory (secq.h).
inline constexpr uint16_t CO_RC_SECQ_EMPTY = 257;        // queue empty; at or past free; past end of file; no more names
inline constexpr uint16_t CO_RC_SECQ_TRUNCATED = 259;    // buffer shorter than the record
inline constexpr uint16_t CO_RC_SECQ_REFUSED = 260;      // no transfer right; FIFO id not the head; second "FX" open
inline constexpr uint16_t CO_RC_SECQ_BLKSIZE = 261;      // open: the queue is open with another block size
inline constexpr uint16_t CO_RC_SECQ_OBSOLETE = 262;     // co_chk_togen: generation older than the reference
inline constexpr uint16_t CO_RC_SECQ_NO_RECORD = 264;    // no usable record at this id; not the listing position
inline constexpr uint16_t CO_RC_SECQ_OPEN_TWICE = 273;   // open: the task has this queue open already
inline constexpr uint16_t CO_RC_SECQ_NO_TOKENQ = 275;    // the task has no token queue
inline constexpr uint16_t CO_RC_SECQ_IN_USE = 276;       // co_delete_secq: open; co_open_token_q: one already
inline constexpr uint16_t CO_RC_SECQ_FULL = 277;         // no room below block 65535; record over the limit; no token
inline constexpr uint16_t CO_RC_SECQ_TYPE = 278;         // open: the queue is open with another type
inline constexpr uint16_t CO_RC_SECQ_OTHER_TOKEN = 280;  // co_chk_togen: the tokens differ
inline constexpr uint16_t CO_RC_SECQ_NO_BLOCK = 296;     // co_updblk_secq: block number past the record
inline constexpr uint16_t CO_RC_SECQ_NOT_EMPTY = 306;    // co_delete_secq: the queue holds records
