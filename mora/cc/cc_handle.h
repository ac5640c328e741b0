// The change-file handle: open (read or create), close, the envelope write,
// the readers of the common sections, and the positioned read that every
// reader of the library goes through.
//
// A handle is closed (handle == -1) or open. cc_open and cc_open_qlon2_cf
// open it, and leave it closed when they fail; cc_close closes it (twice is
// harmless). The driver-part record `drv` belongs to the driver-part
// readers and must be released (cc_ag_close_drv) before cc_close.
//
// Every read is positioned and bounded by the file: a read that would run
// past the end of the file reads nothing and answers CC_ERR_SHORT_READ with
// KVXCC004E naming the file, so that no count or offset taken from a damaged
// file can make a reader allocate or read beyond what the file holds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/cc/cc_format.h"
#include "mora/cc/kvxcc.h"

inline constexpr uint16_t CC_OPEN_READ = 1;
inline constexpr uint16_t CC_OPEN_CREATE = 2;

struct cfhandle {
  int32_t handle;     // the base library's file handle; -1 when closed
  uint16_t opentype;  // CC_OPEN_READ, or any other value: created for writing
  uint16_t hwp_count;
  uint16_t swp_count;
  uint16_t tok_count;
  uint16_t rdir_count;
  uint16_t cond_length;
  uint16_t cond_lines_num;
  // The envelope's 32-bit dys_length whole: the driver part lies behind the
  // dynamic sections even when they take 64 KB or more.
  uint32_t dys_length;
  uint32_t hwp_offset;
  uint32_t swp_offset;
  uint32_t tok_offset;
  uint32_t rdir_offset;
  uint32_t prd_offset;
  uint32_t cond_lines;
  uint32_t cond_offset;
  uint32_t dys_offset;
  uint32_t drv_offset;
  void* drv;  // driver-part record (general types: AGCFHND); null after cc_open
  uint32_t majorvers;
};

// Opens a change file: opentype CC_OPEN_READ reads, converts and checks the
// envelope; any other opentype creates the file from the caller's envelope
// (host order, every count set), choosing its major version. `log_name`
// (null: the file name) names the file in messages. Returns 0,
// CC_ERR_SIGNATURE (also for a file shorter than the envelope whose bytes
// do not begin with the signature), CC_ERR_VERSION, CC_ERR_SHORT_READ (a
// change file shorter than the envelope, an unterminated envelope text,
// sections that end beyond 4 GB) or the base library's file code.
uint16_t cc_open(CO_CTX ctx, const char* file_name, uint32_t open_flags, uint16_t opentype, const char* log_name,
                 cfhandle* h, CF_ENVELOPE* env);
// Opens a file of the older format for reading and gives its synthetic
// envelope; the handle's counts and offsets stay 0. Returns 0,
// CC_ERR_NO_MEMORY for an opentype other than CC_OPEN_READ (nothing
// touched), CC_ERR_SIGNATURE for a wrong trailer magic, CC_ERR_SHORT_READ
// for a trailer that points outside the file, or a file code.
uint16_t cc_open_qlon2_cf(CO_CTX ctx, const char* file_name, uint32_t open_flags, uint16_t opentype,
                          const char* log_name, cfhandle* h, CF_ENVELOPE* env);
uint16_t cc_close(CO_CTX ctx, cfhandle* h);
// Writes the envelope (host order; not changed) at offset 0 in file order.
uint16_t cc_write_env(CO_CTX ctx, const CF_ENVELOPE* env, cfhandle* h);

// Section readers: each fills the caller's buffer of the handle's count of
// records, in host order. 0, CC_ERR_SHORT_READ (section cut short, or a
// record whose text lacks its terminator), CC_ERR_NO_MEMORY or a file code.
uint16_t cc_read_sw_pre(CO_CTX ctx, cfhandle* h, SW_PREREQ* out);
uint16_t cc_read_hw_pre(CO_CTX ctx, cfhandle* h, HW_PREREQ* out);
uint16_t cc_read_tokens(CO_CTX ctx, cfhandle* h, DC_TOKEN* out);
uint16_t cc_read_rem_dir(CO_CTX ctx, cfhandle* h, RDIR* out);
// The condition's line lengths (cond_lines_num) and its text (cond_length
// bytes, no NUL added: callers allocate cond_length + 1 zeroed bytes).
uint16_t cc_read_condition(CO_CTX ctx, cfhandle* h, char* text, uint16_t* line_lengths);

// Internal to the library's readers.
//
// Reads `length` bytes at `offset` of the open file into `buffer`, in
// pieces of at most 8192 bytes; a length of 0 only seeks. 0,
// CC_ERR_SHORT_READ (KVXCC004E) or the seek or read code.
uint16_t seek_and_read(CO_CTX ctx, int32_t fh, void* buffer, uint64_t offset, uint32_t length);
// The size of the open file.
uint16_t cc_file_size(CO_CTX ctx, int32_t fh, uint64_t* size);
// Reports a damaged change file: KVXCC127E with the file's recorded name,
// the file offset and what is wrong there (deferred). Returns CC_ERR_SHORT_READ.
uint16_t cc_damaged(CO_CTX ctx, int32_t fh, uint64_t offset, const char* what);
