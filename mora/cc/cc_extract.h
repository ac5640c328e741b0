// Object extraction on the agent: one object of a general change file put in
// place (a directory made, a file written from the change file's data or
// from a remote source, decompressed, tokens substituted, attributes
// applied), the checks that an object can be made at a path, and the copy of
// objects in the old object layout.
//
// Object data in the old layout, at the object offset (little-endian words):
//   0   24  data header: six u32; word 3 (bytes 8..11) the stored length =
//           16 + the content bytes
//   24  24  file-status record: u32 attribute bits, then creation,
//           last-access and last-write times, each a DOS date u16 and a DOS
//           time u16; 8 bytes unused
//   48  16  content header: four u32
//             stored:     length, length, CRC-32, CRC-32 (words 3 = 4)
//             compressed: uncompressed length, compressed length, check of
//                         the data, check of the stream (words 3 != 4)
//   64  .   content (stored length - 16 bytes, or the compressed length)
// The CRC-32 is the standard one (lzw_codec.h), stored complemented.
//
// Flushing: none, not even of a decompressed target; the caller flushes
// what the extraction put in place before it records that it is there.
//
// Work files: an extraction that needs them makes them in the caller's work
// directory under names of its own (co_mktemp: "temp1" or "temp2" and six
// digits), so extractions into one work directory never share one, and
// removes them before it returns, whatever the outcome.
//
// Names taken from the change file (target and remote source names) may
// come from another platform: backslashes become '/', a leading drive letter
// ("C:") is dropped, the name is made absolute and no "." or ".." level
// survives (cc_map_cf_path). A target path that the caller passes is used as
// given.
#pragma once
#include <cstdint>

#include "mora/cc/cc_agdrv.h"
#include "mora/cc/cc_handle.h"
#include "mora/co/token.h"

inline constexpr uint16_t CC_EXTEND_JFS = 16;          // extend_jfs: extend a full file system
inline constexpr uint16_t CC_JFS_UNTOUCHED = 255;      // extended_jfs: no extension asked
inline constexpr uint16_t CC_JFS_EXTENDED = 16;        // extended_jfs: a file system was extended
inline constexpr uint16_t CC_JFS_EXTEND_FAILED = 48;   // extended_jfs: an extension failed

// Compression mode of the old layout: the object data may be compressed.
inline constexpr uint16_t CC_OLD_COMPRESSED = 2;
// Kind of the old layout: a file; any other value sets attributes only.
inline constexpr uint16_t CC_OLD_FILE = 1;
inline constexpr uint16_t CC_OLD_DIR = 4;

// Puts one object of a general change file in place. `target_path` (null:
// the header's target name, mapped) is where it goes; the change file is
// open for reading with its driver part read. Returns 0, CC_NO_REM_FILE,
// CC_NO_REM_ACCESS, CC_ERR_REM_CHECK, DBE_DISK_FULL (with *disk_full 1 when
// KVXCC008E or KVXCC009E was logged), CC_ERR_SHORT_READ (the change file
// ends inside the object's data), or the code of the failing base call.
// *extended_jfs: CC_JFS_UNTOUCHED, CC_JFS_EXTENDED or CC_JFS_EXTEND_FAILED.
// A remote object outside a secure package gets the remote file's length as
// its source length.
uint16_t cc_ag_extrct_obj(CO_CTX ctx, ag_moh_info* moh, const char* target_path, const AG_UNPK_HEADER* unpk,
                          cfhandle* cf, const CO_TOKEN_LIST* tokens, const char* work_dir, const char* cf_name,
                          uint16_t* disk_full, uint16_t extend_jfs, uint16_t* extended_jfs);
// The same for a change file in the old object layout: directories made,
// files copied by co_decompress_hfil. 8451 when something of another kind
// is at the target (nothing deleted).
uint16_t cc_ag_extrct_oldobj(CO_CTX ctx, const ag_moh_info* moh, const char* target_path,
                             const AG_UNPK_HEADER* unpk, cfhandle* cf, const CO_TOKEN_LIST* tokens,
                             const char* work_dir);

// 0 when nothing is at `path` and no parent of it is a file; 8450 with the
// name in the way (256 characters) and KVXCC123E (a parent is a file) or
// KVXCC122E (the object exists); else the code of the object check. *type:
// the kind of what exists (1 file, 4 directory).
uint16_t cc_check_obj(CO_CTX ctx, const char* path, char* in_way, uint16_t* type);
// 0 with `in_way` empty when no level of `directory` is a file; 8450 with
// the first level (from the bottom) that is one.
uint16_t cc_check_dir_tree(CO_CTX ctx, const char* directory, char* in_way, uint16_t* type);
// The attribute prefix of an object of a major-version-1 change file: its
// length (machine order) and its bytes, in task memory that the caller
// frees (co_free_int), at least as long as the base library's attribute
// record. 0, 8455 (short or failed read), 297, or the seek's code; the
// change file then stands at the object's content.
uint16_t cc_ag_get_attrs(CO_CTX ctx, uint32_t offset, cfhandle* cf, uint16_t* length, void** buffer);

// Copies one object in the old layout from the change file's position (its
// data header) to `target`: kind CC_OLD_FILE writes the content (tokens
// substituted when objtype has bit 2) and sets the file's times and
// attributes; any other kind sets the attributes only. Returns 0, 295 (the
// content fails its CRC-32 or check value; 8455 for stored content under
// CC_OLD_COMPRESSED), 297, CC_ERR_SHORT_READ (a record or the content cut
// short), 8449 / 8455 (times or attributes not set), or a file code.
uint16_t co_decompress_hfil(CO_CTX ctx, uint16_t comp_mode, cfhandle* cf, const char* target, uint16_t objtype,
                            const CO_TOKEN_LIST* tokens, uint16_t kind, const char* work_dir);
// Copies `length` bytes from the input's position to the output, in pieces
// of at most 10000 bytes; with `compute` the running CRC-32 starts at
// 0xFFFFFFFF and covers every byte copied (not complemented). 0,
// CC_ERR_SHORT_READ when the input ends first, or the read or write code.
uint16_t copy_fcont(CO_CTX ctx, int32_t in, int32_t out, uint32_t length, uint32_t* crc, bool compute);
// Writes a stored-content header at `offset` (the length twice, the
// complemented CRC twice) and moves the file position past `length` bytes
// of content behind it. 0 or the seek or write code.
uint16_t write_compression_info(CO_CTX ctx, int32_t fh, uint32_t offset, uint32_t crc, uint32_t length);

// A name from a change file as a path of this system (see above), into
// `out` (256 characters).
void cc_map_cf_path(CO_CTX ctx, const char* name, char* out);
