// Secure queue files: the block format of a persistent queue and the record
// primitives over it (read, write, release, find space, the recovery scan
// that rebuilds the head and free pointers at open), plus put.
//
// Format: a file of blocks of one fixed size (32, 64, 128, 256 or 512 bytes,
// not recorded in the file). Every block starts with a 12-byte header, all
// integers little-endian: state (1 free, 2 first block of a record, 3
// continuation or released), block count (1..255 in a first block, else 1),
// token (u16), generation (u32), length (u32, in a first block only), then
// block size - 12 bytes of data. A record of length L takes
// max(1, ceil(L / (block size - 12))) consecutive blocks. A record id is the
// number of its first block.
//
// Invariants: between head and free lie records and released blocks; free
// blocks lie only before head and from free on; an empty queue has
// head = free = 0. A record's continuation blocks are on disk (flushed)
// before its first block is written, so a crash leaves a record whole or
// absent. Pointers change only after the write that backs them succeeded.
//
// Locks: none taken here. Callers serialise every call on one queue (the
// queue access mutex "qaccsm4" across processes, once the queue table in
// croca holds the pointers).
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "mora/co/co_rc.h"

inline constexpr uint8_t SECQ_FREE = 1;
inline constexpr uint8_t SECQ_FIRST = 2;
inline constexpr uint8_t SECQ_CONT = 3;
inline constexpr uint16_t SECQ_HDR_LEN = 12;
inline constexpr uint32_t SECQ_MAX_FREE = 65534;  // free never passes it
inline constexpr uint32_t SECQ_MAX_BLOCKS_PER_REC = 255;

// The header of one block, decoded from its 12 bytes.
struct SecqHeader {
  uint8_t state = 0;
  uint8_t nblks = 0;
  uint16_t token = 0;
  uint32_t gen = 0;
  uint32_t length = 0;
};

// A token and its generation, carried by every block of a record.
struct SecqTogen {
  uint16_t token = 0;
  uint32_t gen = 0;
};

// The shared pointers of a queue (today in the open file; they move to the
// queue's entry in croca's secure queue table).
struct SecqPointers {
  uint16_t head = 0;
  uint16_t free = 0;
  uint16_t size = 0;  // blocks the file is known to have
};

// One open queue file.
struct SecqFile {
  int fd = -1;
  std::string name;
  std::string path;
  uint16_t blksize = 0;
  char type = 'F';  // 'F' first in, first out; 'D' direct
  SecqPointers ptr;
  uint64_t file_len = 0;  // bytes, as last seen or written
};

bool secq_valid_blksize(uint16_t blksize);
// Blocks a record of `length` bytes occupies (1 for length 0).
uint32_t secq_blocks_for(uint16_t blksize, uint32_t length);
// The longest record a queue of this block size holds.
uint32_t secq_max_record(uint16_t blksize);

// Opens (creating with `initial_blocks` free blocks when missing) the queue
// file at `path` and rebuilds head and free with the recovery scan.
// Returns 0, CO_RC_SECQ_BAD_PARAM, CO_RC_SECQ_CORRUPT, DBE_DISK_FULL or
// DBE_IO_ERROR.
uint16_t secq_file_open(const std::string& path, const std::string& name,
                        uint16_t initial_blocks, uint16_t blksize, char type, SecqFile& out);
void secq_file_close(SecqFile& q);

// Reads the record at `recid` into `buf` (header only when `buf` is empty)
// and gives its header; `copied` is min(record length, buf.size()).
// Returns 0, CO_RC_SECQ_EMPTY (past free or end of file), CO_RC_SECQ_NO_RECORD
// (not a first block, or before head) or CO_RC_SECQ_CORRUPT.
uint16_t secq_read_rec(SecqFile& q, std::span<uint8_t> buf, uint32_t recid, SecqHeader& hdr,
                       uint32_t* copied = nullptr);
// Writes a record (continuation blocks first, each step flushed).
uint16_t secq_write_rec(SecqFile& q, std::span<const uint8_t> data, uint32_t recid,
                        const SecqHeader& hdr);
// Releases a record; the pointers move only once the release is written.
uint16_t secq_del_rec(SecqFile& q, uint32_t recid, uint32_t nblks);
// Reserves space for a record of `length` bytes; changes the pointers.
uint16_t secq_find_free(SecqFile& q, uint32_t length, uint32_t& recid);
// The recovery scan over the first `nblocks` blocks.
uint16_t secq_head_free(SecqFile& q, uint32_t nblocks);

// Adds a record with the given token and generation where the queue's type
// puts it. On a failed write the pointers are as before. Returns 0,
// CO_RC_SECQ_FULL (no room, or longer than the queue's longest record),
// DBE_DISK_FULL or DBE_IO_ERROR.
uint16_t secq_put(SecqFile& q, std::span<const uint8_t> data, SecqTogen togen, uint32_t& recid);
// Reads the head record. Returns 0, CO_RC_SECQ_EMPTY, CO_RC_SECQ_TRUNCATED
// (buf shorter than the record: its first bytes are copied) or
// CO_RC_SECQ_CORRUPT; `len` is the record's full length.
uint16_t secq_get_head(SecqFile& q, std::span<uint8_t> buf, uint32_t& recid, uint32_t& len);
