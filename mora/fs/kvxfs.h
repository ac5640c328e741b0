// The file services library kvxfs: the server's file catalog under global
// names, the expansion and matching of global names against it, and the
// resolving of fetch and change-management names.
//
// Names are dc_glob values (mora/co/glob.h) and catalog entries cat_entry
// records (mora/db/db_catalog.h, record type 9). The global name that selects
// an entry is the leading dc_glob of the argument, so a cat_entry or a bare
// dc_glob may be passed where only the name is read.
//
// Token attributes (cat_entry::token_kind, one byte per token of a
// catalogued name): low five bits the attribute (0 plain, 1 network name,
// 2 LU name, 4 subtree indicator, 16 character value, 17 numeric value,
// 18 date, 19 time); bit X'80' assigned by cataloguing from the token's form;
// bit X'40' cleared at every cataloguing; X'10' the "ordered" bit. Matching
// reads the kind as attribute & X'3F'.
//
// FS_OBJ_PARM, the object parameter record of a server object (640 bytes,
// host order; the network gateway builds it, the encoders read it, the
// decoder fills it):
//   0 data object UFID (3 x u32)     12 u32 X'FFFFFFFF' (decoder)
//   16 8 bytes cleared               24 fixed-length flag u8
//   25 uncatalog-allowed flag u8     26 data file name length u16
//   28 2 bytes                       30 data file name [256]
//   286 fetch name (dc_glob)         362 fetch name kind u16
//   364 fetch token kinds [10]       374 store name (dc_glob)
//   450 store name kind u16          452 delete name (dc_glob)
//   528 delete name kind u16         530 delete token kinds [10]
//   540 report name (dc_glob)        616 fetch, store, delete flags, 1 byte
//   620 fetch/store date (mrx_date)  624 fetch/store time (mrx_time)
//   628 delete date                  632 delete time
//   636 text record length u16       638 2 bytes
// Name kinds: 1 to be resolved against the catalog, 2 carried back in a
// report, 3 used as given, 4 no name.
//
// Locks: none of the library's own; the database layer serialises each
// record access, and cataloguing holds a transaction on the catalog from its
// lookup to its write (see fs_catalog.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/task.h"
#include "mora/db/db_catalog.h"

// ---- return codes ----------------------------------------------------------
inline constexpr uint16_t FS_RC_TOKEN_SUBST = 12340;      // 0x3034 a token of a local name cannot be substituted
inline constexpr uint16_t FS_RC_FAILURE = 20482;          // 0x5002 database, memory or internal failure
inline constexpr uint16_t FS_RC_NOT_CATALOGUED = 20484;   // 0x5004 the name is not in the catalog
inline constexpr uint16_t FS_RC_NO_MATCH = 20485;         // 0x5005 no entry matches; no file date
inline constexpr uint16_t FS_RC_NO_EXACT = 20486;         // 0x5006 exact mode: none matched exactly
inline constexpr uint16_t FS_RC_BAD_MASK = 20487;         // 0x5007 the database refused the list
inline constexpr uint16_t FS_RC_LOCAL_NAME = 20488;       // 0x5008 the local name is not usable here
inline constexpr uint16_t FS_RC_AMBIGUOUS = 20489;        // 0x5009 catalogue: matches by date/time or several
inline constexpr uint16_t FS_RC_NOT_EXACT = 20496;        // 0x5010 wildcard or ordering token
inline constexpr uint16_t FS_RC_BAD_CHAR = 20498;         // 0x5012 character not allowed
inline constexpr uint16_t FS_RC_TOO_LONG = 20499;         // 0x5013 expanded name over 64 characters
inline constexpr uint16_t FS_RC_BAD_STAR = 20500;         // 0x5014 "*" inside a token, empty token
inline constexpr uint16_t FS_RC_LONG_TOKEN = 20501;       // 0x5015 token over 16 characters
inline constexpr uint16_t FS_RC_ONE_TOKEN = 20502;        // 0x5016 fewer than two tokens
inline constexpr uint16_t FS_RC_NO_RGN_REN = 20503;       // 0x5017 &NETID or &LUNAME without a value
inline constexpr uint16_t FS_RC_TWO_DATES = 20504;        // 0x5018 two date or two time tokens
inline constexpr uint16_t FS_RC_BAD_DATE = 20505;         // 0x5019 date value no valid date
inline constexpr uint16_t FS_RC_BAD_ATTR = 20512;         // 0x5020 attribute whose low four bits exceed 4
inline constexpr uint16_t FS_RC_NOT_NUMERIC = 20513;      // 0x5021 numeric attribute on a non-digit token
inline constexpr uint16_t FS_RC_BAD_TIME = 20514;         // 0x5022 time value no valid time
inline constexpr uint16_t FS_RC_SUBTREE_TOKENS = 20515;   // 0x5023 subtree with &DATE, &TIME, &SERVER, &TARGET
inline constexpr uint16_t FS_RC_FILE_CHECK = 20516;       // 0x5024 the local file exists or cannot be tested
inline constexpr uint16_t FS_RC_SRV_TGT = 20517;          // 0x5025 &SERVER or &TARGET not allowed here
inline constexpr uint16_t FS_RC_SEVERAL = 20544;          // 0x5040 several entries match
inline constexpr uint16_t FS_RC_EXISTS = 20560;           // 0x5050 already catalogued / committed
inline constexpr uint16_t FS_RC_DATE_MATCH = 20561;       // 0x5051 one entry matched through date/time
inline constexpr uint16_t FS_RC_PATH_ERROR = 20562;       // 0x5052 the local file check met a path error
inline constexpr uint32_t FS_SENSE_CM_DATE = 0x089A0001;  // fs_resolve_cm's one failure

// ---- token kinds of an expansion (one byte per token) ------------------------
inline constexpr uint8_t FS_TK_PLAIN = 0;
inline constexpr uint8_t FS_TK_WILD = 1;       // ends in "*", or a token to be ignored
inline constexpr uint8_t FS_TK_HIGH = 2;       // "(H)"
inline constexpr uint8_t FS_TK_LOW = 3;        // "(L)"
inline constexpr uint8_t FS_TK_DATE = 4;       // "&DATE"
inline constexpr uint8_t FS_TK_TIME = 8;       // "&TIME"
inline constexpr uint8_t FS_TK_DATE_VAL = 16;  // YyyyyMmmDdd
inline constexpr uint8_t FS_TK_TIME_VAL = 32;  // HhhMmmSss
inline constexpr uint8_t FS_TK_NETID = 0x40;   // "&NETID"
inline constexpr uint8_t FS_TK_LUNAME = 0x80;  // "&LUNAME"
inline constexpr uint8_t FS_TK_SERVER = 0xC0;  // "&SERVER"
inline constexpr uint8_t FS_TK_TARGET = 0xE0;  // "&TARGET"

// ---- expansion flags ---------------------------------------------------------
inline constexpr uint16_t FS_XF_DONE = 0x01;      // always set
inline constexpr uint16_t FS_XF_WILD = 0x02;      // "*", "?" or an ignored token
inline constexpr uint16_t FS_XF_DT_STAR = 0x04;   // a date or time token became "*"
inline constexpr uint16_t FS_XF_ORDER = 0x08;     // "(H)" or "(L)"
inline constexpr uint16_t FS_XF_SRV_TGT = 0x10;   // "&SERVER" or "&TARGET"

// ---- token attributes --------------------------------------------------------
inline constexpr uint8_t FS_ATTR_AUTO = 0x80;     // assigned by cataloguing
inline constexpr uint8_t FS_ATTR_CLEARED = 0x40;  // cleared at every cataloguing
inline constexpr uint8_t FS_ATTR_NETID = 0x81;
inline constexpr uint8_t FS_ATTR_LUNAME = 0x82;
inline constexpr uint8_t FS_ATTR_SUBTREE = 4;
inline constexpr uint8_t FS_ATTR_CHAR = 16;
inline constexpr uint8_t FS_ATTR_NUMERIC = 17;
inline constexpr uint8_t FS_ATTR_DATE = 18;
inline constexpr uint8_t FS_ATTR_TIME = 19;

inline constexpr uint16_t FS_NO_INDEX = 0xFF;     // date or time index: none

// ---- name kinds of the object parameter record ---------------------------------
inline constexpr uint16_t FS_NAME_RESOLVE = 1;
inline constexpr uint16_t FS_NAME_REPORT = 2;
inline constexpr uint16_t FS_NAME_AS_GIVEN = 3;
inline constexpr uint16_t FS_NAME_NONE = 4;

// Fetch flags: the file must match the date / time given.
inline constexpr uint8_t FS_FETCH_DATE = 0x01;
inline constexpr uint8_t FS_FETCH_TIME = 0x02;
// Store flags: the same for the stored file.
inline constexpr uint8_t FS_STORE_DATE = 0x04;
inline constexpr uint8_t FS_STORE_TIME = 0x08;

// A unique file id handle (file id, instance, use id; X'FFFFFFFF' = none).
struct FS_UFID {
  uint32_t element_id;
  uint32_t instance;
  uint32_t use_id;
};
static_assert(sizeof(FS_UFID) == 12);

// The object parameter record (layout in the header comment).
struct FS_OBJ_PARM {
  FS_UFID data_ufid;
  uint32_t decoder_word;
  uint8_t cleared[8];
  uint8_t fixed_length;
  uint8_t uncat_allowed;
  uint16_t data_file_len;
  uint8_t reserved28[2];
  char data_file[256];
  dc_glob fetch_name;
  uint16_t fetch_kind;
  uint8_t fetch_tokens[DC_GLOB_TOKENS];
  dc_glob store_name;
  uint16_t store_kind;
  dc_glob delete_name;
  uint16_t delete_kind;
  uint8_t delete_tokens[DC_GLOB_TOKENS];
  dc_glob report_name;
  uint8_t fetch_flags;
  uint8_t store_flags;
  uint8_t delete_flags;
  uint8_t reserved619;
  mrx_date fs_date;
  mrx_time fs_time;
  mrx_date delete_date;
  mrx_time delete_time;
  uint16_t text_rec_len;
  uint8_t reserved638[2];
};
static_assert(sizeof(FS_OBJ_PARM) == 640);
static_assert(offsetof(FS_OBJ_PARM, decoder_word) == 12 && offsetof(FS_OBJ_PARM, fixed_length) == 24 &&
              offsetof(FS_OBJ_PARM, uncat_allowed) == 25 && offsetof(FS_OBJ_PARM, data_file_len) == 26 &&
              offsetof(FS_OBJ_PARM, data_file) == 30 && offsetof(FS_OBJ_PARM, fetch_name) == 286 &&
              offsetof(FS_OBJ_PARM, fetch_kind) == 362 && offsetof(FS_OBJ_PARM, fetch_tokens) == 364 &&
              offsetof(FS_OBJ_PARM, store_name) == 374 && offsetof(FS_OBJ_PARM, store_kind) == 450 &&
              offsetof(FS_OBJ_PARM, delete_name) == 452 && offsetof(FS_OBJ_PARM, delete_kind) == 528 &&
              offsetof(FS_OBJ_PARM, delete_tokens) == 530 && offsetof(FS_OBJ_PARM, report_name) == 540 &&
              offsetof(FS_OBJ_PARM, fetch_flags) == 616 && offsetof(FS_OBJ_PARM, fs_date) == 620 &&
              offsetof(FS_OBJ_PARM, fs_time) == 624 && offsetof(FS_OBJ_PARM, delete_date) == 628 &&
              offsetof(FS_OBJ_PARM, delete_time) == 632 && offsetof(FS_OBJ_PARM, text_rec_len) == 636);

// ---- exports -----------------------------------------------------------------

// Registers the library's build date and time (library number 5).
void fs_ver_reg(CO_CTX ctx);

// The catalog. fs_catalog writes the stored form back into the entry on
// success; check flag 1 refuses a local file that exists already, 0 makes a
// built repository name unique. A given local name must lie inside the
// server's file area (fs_confine_local_name).
uint16_t fs_catalog(CO_CTX ctx, cat_entry* entry, uint16_t check, uint16_t auto_attr);
// True when the entry gives the local file name that fs_catalog uses on
// this server (none given: the repository name is built).
bool fs_local_name_given(CO_CTX ctx, const cat_entry& entry);
uint16_t fs_uncatalog(CO_CTX ctx, const dc_glob* name);
uint16_t fs_commit(CO_CTX ctx, const dc_glob* name);
uint16_t fs_uncommit(CO_CTX ctx, const dc_glob* name);
// Replaces the data access key of the catalogued entry by entry->dak_mask.
uint16_t fs_update_cat(CO_CTX ctx, const cat_entry* entry);
// Substitutes the "$(NAME)" tokens of a 256-byte local file name in place
// with this server's values: 0, FS_RC_TOKEN_SUBST or FS_RC_FAILURE.
uint16_t fs_token_subst(CO_CTX ctx, char* name);

// The one check of a local file name that comes from outside (a text of at
// most 256 bytes with its end): converted for
// this file system, its tokens substituted, it must name a place inside the
// server's file area (FILE PATH, REPOSITORY, SERVICE AREA, BACKUP AREA, WORK
// AREA), its "..", levels and links resolved. 0, with the usable path in
// `resolved` (256 bytes, may be null); else FS_RC_LOCAL_NAME with KVXFS034E
// logged (the refusal's code, the local name and `for_name`).
uint16_t fs_confine_local_name(CO_CTX ctx, const char* local_name, const char* for_name, char* resolved);
// The same check for a file that this server sends to another server: the
// place must lie inside REPOSITORY, WORK AREA, SERVICE AREA or BACKUP AREA
// (co_area_dirs), never elsewhere under FILE PATH, which holds the server's
// database and its users' settings.
uint16_t fs_confine_sent_name(CO_CTX ctx, const char* local_name, const char* for_name, char* resolved);

// Expansion and matching.
uint16_t fs_expand_name(CO_CTX ctx, const dc_glob* in, dc_glob* out, uint8_t kinds[DC_GLOB_TOKENS],
                        uint16_t* flags, uint16_t search_mode, uint16_t single_ok);
// mode 1 pattern, 0 exact; the indexes are FS_NO_INDEX when unset.
uint16_t fs_find_matches(CO_CTX ctx, const dc_glob* name, const uint8_t kinds[DC_GLOB_TOKENS], uint16_t mode,
                         cat_entry* entry, uint16_t* date_index, uint16_t* time_index);
// dotted: at least 65 bytes.
uint16_t fs_match_name_log(CO_CTX ctx, const dc_glob* name, cat_entry* entry, char* dotted, uint16_t log);
uint16_t fs_match_name(CO_CTX ctx, const dc_glob* name, cat_entry* entry);
// list: CAT_CNTL items, size in bytes.
uint16_t fs_list_catalog(CO_CTX ctx, const dc_glob* name, void* list, uint32_t size, uint16_t* count,
                         uint16_t* cursor);
uint16_t fs_match_ndt(CO_CTX ctx, const dc_glob* name, cat_entry* entry);

// Fetch and change-management names.
uint16_t fs_resolve_fetch(CO_CTX ctx, FS_OBJ_PARM* parm, uint16_t srv_tgt_ok);
uint32_t fs_resolve_cm(CO_CTX ctx, dc_glob* name, uint16_t single_ok);
void fs_report_cm(CO_CTX ctx, dc_glob* name, uint16_t single_ok);
