// Secure queue files: the block format of a persistent queue and the record
// primitives over it (read, write, release, find space, the recovery scan
// that rebuilds the head and free pointers). The task-level operations that
// use them are in secq.h.
//
// Format: a file of blocks of one fixed size (32, 64, 128, 256 or 512 bytes,
// not recorded in the file). Block k lies at byte k * block size and starts
// with a 12-byte header, all integers little-endian:
//   offset  size  field
//   0       1     state: 1 free, 2 first block of a record, 3 continuation
//                 block or a block released inside the queue
//   1       1     block count: 1..255 in a first block, else 1
//   2       2     token of the record (0 in free or released blocks)
//   4       4     generation of the token (0 in free or released blocks)
//   8       4     length of the record's data (first block only, else 0)
//   12      bs-12 the next bs - 12 bytes of the record's data
// A record of length L takes max(1, ceil(L / (bs - 12))) consecutive blocks.
// A record id is the number of its first block.
//
// Invariants:
//  1. Between head and free lie records and released blocks; free blocks lie
//     only before head and from free on; an empty queue has head = free = 0.
//  2. A record's continuation blocks are on disk (flushed) before its first
//     block is written, so a crash leaves a record whole or absent. (A block
//     of at most 512 bytes at a multiple of its size is written whole.)
//  3. Pointers change only after the write that backs them succeeded
//     (find_free excepted: it reserves, and its caller gives the space back
//     when the write fails).
//  4. A first block whose generation is below the token table's entry for
//     its token is obsolete: reading it releases it.
//  5. A header that cannot be (bad state or count, a count that does not fit
//     the length, a record running past the end of the file, a continuation
//     block of another record, a token out of range) is damage: it reads as
//     a released block {state 3, count 1}, is recorded in `damaged_block`
//     for the caller's message, and is never trusted.
//  6. Every block from head up to the lower of the queue's space mark and
//     free belongs to a current record: a direct queue's search for
//     released space starts at the mark, so that a put into a long queue
//     reads no header of the records before it. A release inside the queue
//     lowers the mark before it writes, and so does space given back that
//     its record never took; the search moves it up to the first block it
//     found not in use (past the record it places there when that is the
//     space it takes), or past the record it appends; the recovery scan
//     sets it back to 0. The mark only ever skips records: a
//     mark too high can leave released space unused until the next
//     recovery scan, never hand out a block that holds a record, since the
//     search still reads every header it offers.
//  7. A current record's header changes only once its token's generation
//     in the token table has gone up: a transfer or delete raises it before
//     the release is written, and space for a new record never holds a
//     current one. So a header that a handle read or wrote, whose token the
//     table still gives that generation, is the header on disk, and a
//     header-only read of that record needs no read of the file. Only the
//     free token queue sees releases of records the table still counts as
//     current (the token recovery drops a free copy that a record in
//     another file holds newer, without raising the table): its handle
//     keeps no headers.
//
// Locks: none taken here. Callers hold the queue access mutex "qaccsm4"
// around every call (the pointers and the token table are shared by all
// processes).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mora/co/co_rc.h"

inline constexpr uint8_t SECQ_FREE = 1;
inline constexpr uint8_t SECQ_FIRST = 2;
inline constexpr uint8_t SECQ_CONT = 3;
inline constexpr uint16_t SECQ_HDR_LEN = 12;
inline constexpr uint32_t SECQ_MAX_FREE = 65534;  // free never passes it
inline constexpr uint32_t SECQ_MAX_BLOCKS_PER_REC = 255;
inline constexpr uint16_t SECQ_MAX_TOKEN = 65280;
inline constexpr uint32_t SECQ_NO_DAMAGE = 0xFFFFFFFF;

// The header of one block, decoded from its 12 bytes.
struct SecqHeader {
  uint8_t state = 0;
  uint8_t nblks = 0;
  uint16_t token = 0;
  uint32_t gen = 0;
  uint32_t length = 0;
};

// The shared pointers of a queue, as its entry of the secure queue table
// holds them (three 16-bit fields in a row).
struct SecqPointers {
  uint16_t head;
  uint16_t free;
  uint16_t size;  // blocks the file is known to have
};
static_assert(sizeof(SecqPointers) == 6);

// One open queue file as the primitives see it.
struct SecqFile {
  int fd = -1;
  std::string name;
  uint16_t blksize = 0;
  char type = 'F';                 // 'F' first in, first out; 'D' direct
  SecqPointers* ptr = nullptr;     // the queue's shared pointers
  uint32_t* toklst = nullptr;      // token generation table; null: no check
  uint16_t* space_mark = nullptr;  // shared mark of invariant 6; null: search from head
  uint64_t file_len = 0;           // bytes in whole blocks, as last seen
  uint32_t damaged_block = SECQ_NO_DAMAGE;  // last damage met, for the caller
  const char* damage = nullptr;
  // Blocks this handle updated in place without a flush since the file's
  // last commit (secq_write_block_data with SecqSync::later).
  std::vector<uint32_t> unsynced;
  // Invariant 7: the headers of the last few current records this handle
  // read or wrote, for the header-only reads of secq_read_rec. Only where
  // `keep_headers` (never the free token queue, see invariant 7).
  struct KnownHeader {
    uint32_t recid = UINT32_MAX;
    SecqHeader hdr;
  };
  bool keep_headers = false;
  std::array<KnownHeader, 4> known{};
  uint8_t known_next = 0;  // the entry the next header replaces
};

bool secq_valid_blksize(uint16_t blksize);
// Blocks a record of `length` bytes occupies (1 for length 0).
uint32_t secq_blocks_for(uint16_t blksize, uint32_t length);
// The longest record a queue of this block size holds.
uint32_t secq_max_record(uint16_t blksize);

// Reads the file's length (whole blocks). 0 or DBE_IO_ERROR.
uint16_t secq_refresh_len(SecqFile& q);
// Writes `nblocks` fresh blocks from block 0 of a new file and commits it:
// free blocks, or for the free token queue one empty record per block with
// token i + 1. 0, DBE_DISK_FULL or DBE_IO_ERROR.
uint16_t secq_init_blocks(SecqFile& q, uint32_t nblocks, bool token_queue);
// Appends `n` empty token records {2, 1, first + i, 0, 0} at block `at`,
// one write each, and commits. 0, DBE_DISK_FULL or DBE_IO_ERROR.
uint16_t secq_append_tokens(SecqFile& q, uint32_t at, uint32_t first, uint32_t n);

// Reads the record at `recid` into `buf` (header only when `buf` is empty)
// and gives its header; `copied` is min(record length, buf.size()).
// Returns 0, CO_RC_SECQ_EMPTY (past free or the end of the file),
// CO_RC_SECQ_NO_RECORD (not a first block, before head, damaged, or
// obsolete and now released), DBE_DISK_FULL or DBE_IO_ERROR.
uint16_t secq_read_rec(SecqFile& q, std::span<uint8_t> buf, uint32_t recid, SecqHeader& hdr,
                       uint32_t* copied = nullptr);
// When a write of a first block reaches the disk: flushed before the call
// returns (now), or left to the system (later) where a crash that loses it
// leaves a state the recovery repairs (see secq_ops.cpp).
enum class SecqSync : uint8_t { now, later };
// Writes a record: its continuation blocks, committed; then its first
// block, committed unless `sync` is later. 0, DBE_DISK_FULL or DBE_IO_ERROR.
uint16_t secq_write_rec(SecqFile& q, std::span<const uint8_t> data, uint32_t recid,
                        const SecqHeader& hdr, SecqSync sync = SecqSync::now);
// One record of secq_write_recs: its data, where it goes, its header.
struct SecqNewRec {
  std::span<const uint8_t> data;
  uint32_t recid = 0;
  SecqHeader hdr;
};
// Writes several records with the flushes of one: every continuation block
// of every record, committed; then every first block, committed unless
// `sync` is later. Each record is thus whole or absent after a crash, as
// with secq_write_rec. 0, DBE_DISK_FULL or DBE_IO_ERROR.
uint16_t secq_write_recs(SecqFile& q, std::span<const SecqNewRec> recs, SecqSync sync = SecqSync::now);
// Commits what was written with SecqSync::later. 0, DBE_DISK_FULL or
// DBE_IO_ERROR.
uint16_t secq_commit(SecqFile& q);
// Writes `data` into the data part of block `blk` of the record at `recid`
// and commits, unless `sync` is later: then the block is unsynced until
// the next commit of the file, which comes before any later write of a
// record, or release, that touches another block (a write over the
// unsynced block itself needs none: the block holds one or the other).
// 0, DBE_DISK_FULL or DBE_IO_ERROR.
uint16_t secq_write_block_data(SecqFile& q, uint32_t recid, uint32_t blk, std::span<const uint8_t> data,
                               SecqSync sync = SecqSync::now);
// Releases a record; the pointers move only once the release is written
// (and committed, unless `sync` is later).
uint16_t secq_del_rec(SecqFile& q, uint32_t recid, uint32_t nblks, SecqSync sync = SecqSync::now);
// Reserves space for a record of `length` bytes; changes the pointers (and
// the space mark). 0, CO_RC_SECQ_FULL, or a read failure.
uint16_t secq_find_free(SecqFile& q, uint32_t length, uint32_t& recid);
// The space at `recid` holds no record again (a release, or reserved space
// that its record never took): the space mark comes down to it.
void secq_space_released(SecqFile& q, uint32_t recid);
// The recovery scan over the first `nblocks` blocks; the space mark goes
// back to 0. 0 or a read failure.
uint16_t secq_head_free(SecqFile& q, uint32_t nblocks);

// Whether the file may hold a record whatever its block size: a current
// first-block header at any 32-byte boundary (data that looks like one
// errs on the side of "yes"). 0 with the answer, or DBE_IO_ERROR.
uint16_t secq_may_hold_records(SecqFile& q, bool& may);

// Tokens that first blocks of queue files may hold, whatever their block
// size, with the highest generation seen for each (index: token), and the
// highest generation of a header that the format allows where it lies (for
// a block size its offset is a multiple of: a block count that matches the
// length, a record that fits in the file).
struct SecqTokensSeen {
  explicit SecqTokensSeen(uint32_t ntokens)
      : held(ntokens + 1, false), gen(ntokens + 1, 0), newest_record(ntokens + 1, 0) {}
  std::vector<bool> held;
  std::vector<uint32_t> gen;
  std::vector<uint32_t> newest_record;
};
// Marks the tokens of every header that looks like a first block at any
// 32-byte boundary of the file (data that looks like one errs on the side
// of "held"). 0 or DBE_IO_ERROR.
uint16_t secq_tokens_seen(SecqFile& q, SecqTokensSeen& seen);

// A record of the free token queue as its file holds it.
struct SecqFreeToken {
  uint32_t block;
  uint16_t token;
  uint32_t gen;
};
// Every first block of the free token queue (32-byte blocks, so every
// header is a real one). 0 or DBE_IO_ERROR.
uint16_t secq_free_tokens(SecqFile& q, std::vector<SecqFreeToken>& tokens);

// Reads and checks the header at `block` without the pointers or the token
// table: 0 (damage reads as a released block), CO_RC_SECQ_EMPTY past the
// end of the file, or DBE_IO_ERROR.
uint16_t secq_peek_header(SecqFile& q, uint32_t block, SecqHeader& hdr);

// The transfer journal: where the newest transfer wrote its new copies (one
// entry a copy; a transfer of several records at once writes one entry for
// each). It is committed before the copies, so that a restart learns their
// generations before any queue is read (secq_journal_*). File layout: a
// row of entries of 92 bytes, little-endian: "KVXQJNL1", queue name (72,
// terminated), token (2), block size (2), record id (2), 2 reserved,
// generation (4). A write cuts off the entries of a longer journal before.
struct SecqJournal {
  std::string name;
  uint16_t token = 0;
  uint16_t blksize = 0;
  uint16_t recid = 0;
  uint32_t gen = 0;
};
// 0, DBE_DISK_FULL or DBE_IO_ERROR.
uint16_t secq_journal_write(const std::string& path, std::span<const SecqJournal> entries);
uint16_t secq_journal_write(const std::string& path, const SecqJournal& j);
// The entries up to the first that is not one of ours; none when there is
// no journal.
std::vector<SecqJournal> secq_journal_read(const std::string& path);

// Every write and commit of a queue file is a fault point of the queues'
// layer (platform/fault.h): the crash tests kill or cut the power there.
