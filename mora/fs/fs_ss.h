// The specific server's task work space and the changes it makes to a
// received (or outgoing) data object: compression, decompression, text
// translation and the removal of the extended-attribute header of older
// servers' files.
//
// Every change writes a new file beside the data file and then puts it in
// the data file's place. Crash story: before the replacement, a 272-byte
// record {UFID, new file, action state} is written to the task's work file
// and flushed. The replacement records the action state with the UFID first,
// then renames the flushed new file over the data file in one step and
// flushes the directory, then clears the record. So a stop at any point
// leaves the data file old or new, never missing; the next start
// (ss_initiate_svr) finds the record, repeats the rename while the new file
// still exists, and the recorded state keeps an action from being done
// twice. Temporary files get unique names (co_mktemp), so that tasks working
// in one directory never share one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/compress.h"
#include "mora/co/task.h"
#include "mora/co/xlat.h"
#include "mora/db/db_catalog.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/kvxfs.h"

// The caller's distribution record, as far as the specific server writes it.
struct SS_DIST_REC {
  uint8_t instr[4];
  uint8_t status;
  uint8_t capacity;     // capacity class of the encoded object
  uint8_t reserved[2];
  uint8_t* snacr;       // the caller's condition report buffer, at least 10 bytes
  uint16_t snacr_len;
  uint16_t snacr_base_len;
};

// The caller's decoded record: what the decoder found in an object.
struct SS_DECODED {
  uint8_t src[4];       // source-server instruction (0x1531 key 0x02); 0: none
  uint8_t tgt[4];       // target-server instruction, when a decoder instruction came first; 0: none
  uint8_t* snacr;       // the caller's buffer (SS_SNACR_MAX bytes): a report's whole 0x1532
  uint16_t snacr_len;
  uint16_t reserved;
  uint32_t classification;
  FS_OBJ_PARM parm;
};
inline constexpr size_t SS_USER_DATA_MAX = 2044;
inline constexpr size_t SS_SNACR_MAX = 32749;

// The work file's one record (integers in host order).
struct SS_WORK_REC {
  FS_UFID ufid;
  char new_path[256];   // empty: no replacement pending
  uint16_t state;       // action state to record once the new file is in place
  uint16_t reserved;
};
static_assert(sizeof(SS_WORK_REC) == 272 && offsetof(SS_WORK_REC, new_path) == 12 &&
              offsetof(SS_WORK_REC, state) == 268);

// Action state of a data object, kept with its UFID.
inline constexpr uint16_t SS_STATE_NONE = 0;
inline constexpr uint16_t SS_STATE_COMPRESSED = 1;
inline constexpr uint16_t SS_STATE_DECOMPRESSED = 2;
inline constexpr uint16_t SS_STATE_TRANSLATED = 3;

inline constexpr uint16_t SS_RC_FAILED = 0xFFFF;  // a condition report was recorded
inline constexpr uint16_t SS_RC_WORK_FILE = 2;    // the work file or a replacement failed
inline constexpr uint16_t SS_RC_NO_ROOM = 1;      // the header buffer cannot take a variable
inline constexpr size_t SS_HEADER_BUF = 16384;
inline constexpr size_t SS_PATH = 256;

// The task's work space (one per task, from ss_initiate_svr).
struct SSI_TWS {
  SS_DIST_REC* dist;
  cat_entry entry;
  uint8_t report;           // 1 while a report is encoded
  int32_t work_handle;      // the work file, open for the task's life
  uint8_t compressed;       // 1 when the data object is (or goes out) compressed
  uint16_t local_ccsid;
  int32_t obj_handle;       // -1: not open
  char obj_name[SS_PATH];
  GS_OBJ_REC obj;           // data object name, UFID and size
  struct {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    uint32_t size;
  } mod;
  char work_name[SS_PATH];
  const char* server_name;  // for &SERVER; null: none
  const char* target_name;  // for &TARGET; null: none
  dc_compress comp;         // the object's compression record
  uint8_t fixed_len;        // decoded parameters: fixed-length text records
  uint16_t record_len;      // decoded parameters: their record length
  uint8_t header[SS_HEADER_BUF];
  // Decoding only (fs_ssdecode.cpp, fs_ssrecv.cpp).
  struct SS_DECODED* decoded;   // the caller's decoded record
  uint8_t* user_data;           // the caller's user data buffer (SS_USER_DATA_MAX bytes)
  uint16_t* user_len_out;       // the caller's user data length word
  uint16_t user_len;
  uint8_t create;               // the store name has no catalog entry yet
  uint8_t delete_group;         // a delete name came with a store
  uint8_t record_given;         // the object described its records (0x153F key 0x09)
  uint16_t text_ccsid;          // the object's text code page (0: not text)
  uint32_t max_record;          // the object's maximum record length
  uint32_t state_at;            // offset of the compression state value in the parsed buffer
  dc_glob name;                 // the name being assembled from its tokens
  uint16_t name_len;            // its text length so far
};

// Records the basic condition report for `sense` in the distribution record
// that the work space points to (both lengths 10) and logs KVXFS020E.
void ss_snacr_basic(CO_CTX ctx, SSI_TWS* tws, uint32_t sense);

// A new work space (zero-filled, files closed) whose work file is FILE PATH
// joined with `work_name`, checked by ss_chk_files: 0, 1 (no memory) or 2.
uint16_t ss_initiate_svr(CO_CTX ctx, SSI_TWS** tws, const char* work_name);
// Opens (or creates) the work file and finishes a replacement that a stop
// cut short: 0, or 2 when the work file cannot be opened, created or read.
uint16_t ss_chk_files(CO_CTX ctx, SSI_TWS* tws);
// A new empty temporary file beside `path` whose name begins with the
// prefix in `name` (256 characters; out: its path): 0 or -1.
uint16_t ss_get_fname(CO_CTX ctx, SSI_TWS* tws, const char* path, char* name);
// Compresses (1) or decompresses (2) `input` into a new temporary file
// beside it ("cmp...", its path in `output`): 0 or -1. The caller deletes
// the output when it is not used.
uint16_t ss_do_comp(CO_CTX ctx, SSI_TWS* tws, uint16_t mode, const dc_compress* record, const char* input,
                    char* output);
// Records the replacement in the work file, then puts `new_file` in place
// of `data_file` (ss_do_ren): 0 or -1.
uint16_t ss_ren_files(CO_CTX ctx, SSI_TWS* tws, const FS_UFID* ufid, const char* data_file, const char* new_file,
                      uint16_t state);
// Puts `new_file` in place of `data_file` in one step and records `state`
// with the UFID: 0, or 2 (the work file record stays for the next start).
uint16_t ss_do_ren(CO_CTX ctx, SSI_TWS* tws, const FS_UFID* ufid, const char* data_file, const char* new_file,
                   uint16_t state);
// Before a data object is sent: compresses (1) or decompresses (2) the data
// file as the source instruction asks, unless its recorded state says it is
// done; sets the compressed flag (and may give `record` the catalog's SNA
// prime character): 0 or -1.
uint16_t ss_src_comp(CO_CTX ctx, SSI_TWS* tws, uint16_t transform, dc_compress* record);
// Compresses (1) or decompresses (2) the received data object as the
// target instruction asks, unless its recorded state says it is done: 0 or -1.
uint16_t ss_tgt_comp(CO_CTX ctx, SSI_TWS* tws, uint16_t action);
// The text translator ss_translate calls (co_xlate_text); a test puts a
// stand-in here for results the translator does not give on this system.
extern decltype(&co_xlate_text) ss_xlate_text;
// Translates the received text data object from `ccsid` into the local
// code page, once: 0 or -1.
uint16_t ss_translate(CO_CTX ctx, SSI_TWS* tws, uint16_t ccsid);
// Removes the extended-attribute header of an older server's data object:
// 0, or the code of the file call that failed (the data file unchanged).
uint16_t ss_strip_eas(CO_CTX ctx, SSI_TWS* tws);

// Contents of the outgoing object's variables, written at *pos in the work
// space's header buffer (*pos moves past them): 0, or SS_RC_NO_ROOM with
// nothing written past the buffer.
// Description 0x153B from the catalog entry (a description is cut to 242
// characters; a text code page 0xFFFF becomes the local one in the entry).
uint16_t ss_enc_desc(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos);
// Transform 0x153E for `record`, with the compressed state when
// `with_state`; 16 for a user algorithm without a name.
uint16_t ss_enc_tran(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos, const dc_compress* record, uint16_t with_state);
// Allocation 0x153F: the data object size, the record format and length of
// a text or record object, and `alloc_size` (0: the data object size).
// `text_record_len` is the object parameters' record length of text objects.
uint16_t ss_enc_alloc(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos, uint32_t alloc_size, uint16_t text_record_len);
// 1 when two compression records name different techniques, else 0.
uint16_t ss_comp_comp(CO_CTX ctx, SSI_TWS* tws, const dc_compress* a, const dc_compress* b);

// The encoders (fs_ssencode.cpp). Instructions are 3 bytes (source,
// target) or 2 (decoder); each checked one goes back with byte 1's low
// nibble clear, and the encoders set the high nibble of byte 2. Results: 0;
// 13, 14 (records missing), 16 (user algorithm without a name), 20 to 22
// (an instruction missing or bad), 23 (names), 24 (server object UFID
// unknown), 25 (user data that a 0x1539 variable cannot carry: 1 to 7 or
// more than 2044 bytes); -1 with a condition report in the distribution
// record. Every encoder sets the capacity class in the distribution record.
uint16_t ss_val_parms(CO_CTX ctx, SSI_TWS* tws, uint8_t* src, uint8_t* tgt, uint8_t* dec, SS_DIST_REC* dist,
                      const FS_OBJ_PARM* parm, const FS_UFID* server_ufid);
// The tail (with or without the unit suffixes) at *pos, then the object
// record and the header to the object file: 0 or -1.
uint16_t ss_enc_tail(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos, uint16_t unit_suffixes);
uint16_t ss_encode_object(CO_CTX ctx, SSI_TWS* tws, uint8_t* src, uint8_t* tgt, const FS_OBJ_PARM* parm,
                          SS_DIST_REC* dist, const FS_UFID* server_ufid, const dc_compress* comp, uint16_t user_len,
                          const void* user_data, const char* server_name, const char* target_name,
                          uint32_t origin_size);
uint16_t ss_enc_cm_obj(CO_CTX ctx, SSI_TWS* tws, uint8_t* dec, const FS_OBJ_PARM* parm, SS_DIST_REC* dist,
                       const FS_UFID* server_ufid, const char* server_name, const char* target_name,
                       uint32_t classification);
uint16_t ss_enc_x_to_req(CO_CTX ctx, SSI_TWS* tws, uint8_t* src, uint8_t* tgt, uint8_t* dec,
                         const FS_OBJ_PARM* parm, SS_DIST_REC* dist, const FS_UFID* server_ufid,
                         const dc_compress* comp);
uint16_t ss_enc_delete(CO_CTX ctx, SSI_TWS* tws, uint8_t* tgt, const FS_OBJ_PARM* parm, SS_DIST_REC* dist,
                       const FS_UFID* server_ufid);
uint16_t ss_enc_rpt_obj(CO_CTX ctx, SSI_TWS* tws, uint8_t* dec, const uint8_t* snacr, uint16_t snacr_len,
                        const FS_OBJ_PARM* parm, SS_DIST_REC* dist, const FS_UFID* server_ufid, uint16_t user_len,
                        const void* user_data, const char* server_name, const char* target_name);

// Decoding (fs_ssdecode.cpp, names in fs_ssrecv.cpp). ss_decode_object
// reads the stored object of `server_ufid`, parses it and fills the
// caller's records: `decoded` (its condition report buffer SS_SNACR_MAX
// bytes), `comp`, `dist` (its buffer at least NG_SNACR_LEN bytes),
// `user_data` (SS_USER_DATA_MAX bytes) and its length; for a store request
// it prepares the data file and catalogues a new name. 0; 11 (the object
// file is gone); 12 / 13 (records or buffers missing); -1 with a condition
// report and the status byte 0xC4.
uint16_t ss_decode_object(CO_CTX ctx, SSI_TWS* tws, const FS_UFID* server_ufid, const FS_UFID* data_ufid,
                          SS_DECODED* decoded, dc_compress* comp, SS_DIST_REC* dist, uint16_t* user_len,
                          uint8_t* user_data, const char* server_name, const char* dest_name);
// The instruction a decoded request carries out: its target instruction
// when a decoder instruction came first without a fetch's source
// instruction (a store that is decoded as well), else the first one given.
const uint8_t* ss_carried_instr(const SSI_TWS* tws);
// Opens the stored object and reads its record: 0, 11 or -1.
uint16_t ss_get_header(CO_CTX ctx, SSI_TWS* tws, const FS_UFID* server_ufid);
// Whether the object described by the work space may replace the file of
// the entry in its entry buffer under `action`: 0, or -1 with *sense set.
uint16_t ss_verify_cat_entry(CO_CTX ctx, SSI_TWS* tws, uint16_t action, uint32_t classification, uint32_t* sense);

// Global names of an object (fs_ssname.cpp).
// The token sub-fields of one name at *pos: "*" tokens and tokens whose
// value is missing are left out, &DATE / &TIME take `date` / `time` (may be
// null), &SERVER / &TARGET the work space's names; texts go out in CCSID
// 61712. 0; -1 (a token with "*" or "?" inside in a request, a value that
// cannot be carried) or 23 (a character refused), with a condition report.
uint16_t ss_put_name(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos, const dc_glob* name, const char* date,
                     const char* time);
// The content of the global-names variable for `parm`; `store_form` for a
// store request that carries a data object. 0, 23 or -1 (KVXFS065E logged).
uint16_t ss_enc_name(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos, const FS_OBJ_PARM* parm, uint16_t store_form);
// A received name prepared for a catalog search: tokens of kind 1, 2 or 3
// become "*", date and time values get their kinds. 0, or FS_RC_BAD_DATE /
// FS_RC_BAD_TIME.
uint16_t ss_expand_name(CO_CTX ctx, const dc_glob* received, dc_glob* out, uint8_t kinds[DC_GLOB_TOKENS]);
// As many tokens as `b`, each `a`'s where `a` has one: 0, or FS_RC_TOO_LONG
// (out untouched) when they do not fit one name.
uint16_t ss_merge_names(CO_CTX ctx, const dc_glob* a, const dc_glob* b, dc_glob* out);
// Looks the received name up against entries written with &SERVER and
// &TARGET where it holds this server's or the target's name: 0, 20485 (no
// single entry), 2 (no memory) or a result of fs_find_matches.
uint16_t ss_match_names(CO_CTX ctx, SSI_TWS* tws, const dc_glob* search, uint8_t kinds[DC_GLOB_TOKENS],
                        uint16_t ordering, cat_entry* matched, uint16_t* date_index, uint16_t* time_index);
