// Secure queue files: the block codec, the record primitives and the
// recovery scan. The format, invariants and locking are described in
// secq_file.h; this file owns the write order:
//   write_rec: continuation blocks, commit; then the first block, commit
//              (unless the caller leaves that one write to the system).
//   del_rec:   the released first block, commit (unless left to the
//              system); only then the pointers.
//   write_block_data: the data in place, commit (unless left unsynced:
//              then any write_rec or del_rec over another block commits
//              first, so that it never reaches the disk without it).
// Every header read from the file goes through read_header(), which checks
// the fields against the format and the file (damage reads as a released
// block and is recorded for the caller's message), and every data read
// checks that the continuation blocks belong to their first block.
#include "mora/co/secq_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "mora/co/reader.h"
#include "platform/fault.h"

namespace {

uint16_t errno_rc(int err) {
  return (err == ENOSPC || err == EFBIG || err == EDQUOT) ? DBE_DISK_FULL : DBE_IO_ERROR;
}

void encode(const SecqHeader& h, uint8_t* p) {
  co::ByteWriter w(p, SECQ_HDR_LEN);
  w.u8(h.state);
  w.u8(h.nblks);
  w.u16(h.token);
  w.u32(h.gen);
  w.u32(h.length);
}

// The caller's span holds the whole header, so no getter can fail.
SecqHeader decode(std::span<const uint8_t, SECQ_HDR_LEN> p) {
  co::ByteReader r(p.data(), p.size());
  SecqHeader h;
  r.u8(h.state);
  r.u8(h.nblks);
  r.u16(h.token);
  r.u32(h.gen);
  r.u32(h.length);
  return h;
}

// Every write and commit of a queue file is a fault point of the queues.
uint16_t pwrite_all(const SecqFile& q, const uint8_t* p, size_t n, uint64_t off) {
  while (n > 0) {
    long w = plat::fault_pwrite(plat::kFaultQueues, q.fd, p, static_cast<long>(n), static_cast<int64_t>(off));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno_rc(errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
    off += static_cast<uint64_t>(w);
  }
  return CO_OK;
}

uint16_t commit(SecqFile& q) {
  if (plat::fault_flush(plat::kFaultQueues, q.fd) != 0) return errno_rc(errno);
  q.unsynced.clear();
  return CO_OK;
}

// Reads exactly n bytes; `got` tells how many the file had.
uint16_t pread_all(const SecqFile& q, uint8_t* p, size_t n, uint64_t off, size_t& got) {
  got = 0;
  while (got < n) {
    long r = plat::fault_pread(q.fd, p + got, static_cast<long>(n - got), static_cast<int64_t>(off + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return DBE_IO_ERROR;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return CO_OK;
}

uint32_t blocks_in_file(const SecqFile& q) {
  uint64_t n = q.file_len / q.blksize;
  return n > 65535 ? 65535 : static_cast<uint32_t>(n);
}

SecqHeader damaged(SecqFile& q, uint32_t block, const char* what) {
  q.damaged_block = block;
  q.damage = what;
  return SecqHeader{SECQ_CONT, 1, 0, 0, 0};
}

// What is wrong with a header at `block`, or null when it can be.
const char* fault_of(const SecqFile& q, uint32_t block, const SecqHeader& h) {
  if (h.state < SECQ_FREE || h.state > SECQ_CONT) return "state is not 1, 2 or 3";
  if (h.nblks == 0) return "block count 0";
  if (h.state != SECQ_FIRST) return h.nblks == 1 ? nullptr : "block count not 1 outside a first block";
  if (h.token == 0 || h.token > SECQ_MAX_TOKEN) return "token out of range";
  if (h.length > 65535 || secq_blocks_for(q.blksize, h.length) != h.nblks)
    return "block count does not match the record length";
  if (block + h.nblks > blocks_in_file(q)) return "record runs past the end of the file";
  return nullptr;
}

// Reads and checks the header at `block`: 0 (damage reads as a released
// block), CO_RC_SECQ_EMPTY past the end of the file, or DBE_IO_ERROR.
// With `ahead` the same read also takes whole blocks from `block` on (as
// many as fit in it and the file holds), so that a record that fits in
// them needs no read of its own; `*got` is then the bytes of whole blocks
// read.
uint16_t read_header(SecqFile& q, uint32_t block, SecqHeader& h, std::span<uint8_t> ahead = {},
                     size_t* got_ahead = nullptr) {
  const uint64_t pos = uint64_t{block} * q.blksize;
  if (got_ahead != nullptr) *got_ahead = 0;
  if (pos + q.blksize > q.file_len) {
    if (uint16_t rc = secq_refresh_len(q)) return rc;
    if (pos + q.blksize > q.file_len) return CO_RC_SECQ_EMPTY;
  }
  uint8_t raw[SECQ_HDR_LEN];
  size_t want = sizeof raw;
  uint8_t* into = raw;
  if (got_ahead != nullptr) {
    const uint64_t in_file = (q.file_len - pos) / q.blksize;
    want = size_t{std::max<uint64_t>(1, std::min<uint64_t>(ahead.size() / q.blksize, in_file))} * q.blksize;
    into = ahead.data();
  }
  size_t got = 0;
  if (pread_all(q, into, want, pos, got) != CO_OK) return DBE_IO_ERROR;
  if (got < sizeof raw) {  // the file was cut since its length was taken
    h = damaged(q, block, "block cut short by the end of the file");
    return CO_OK;
  }
  h = decode(std::span<const uint8_t, SECQ_HDR_LEN>(into, SECQ_HDR_LEN));
  if (got_ahead != nullptr) *got_ahead = got / q.blksize * q.blksize;
  const char* fault = fault_of(q, block, h);
  if (fault != nullptr && h.state == SECQ_FIRST && block + h.nblks > blocks_in_file(q)) {
    if (uint16_t rc = secq_refresh_len(q)) return rc;  // another process may have grown it
    fault = fault_of(q, block, h);
  }
  if (fault != nullptr) h = damaged(q, block, fault);
  return CO_OK;
}

// The generation test of a first block: true when current (the table then
// knows the generation), false when a newer copy of the token was seen.
bool current(SecqFile& q, const SecqHeader& h) {
  if (q.toklst == nullptr) return true;
  uint32_t& known = q.toklst[h.token];
  if (h.gen < known) return false;
  known = h.gen;
  return true;
}

// Writes a released first block without touching the pointers.
uint16_t release_block(SecqFile& q, uint32_t block) {
  return secq_write_rec(q, {}, block, SecqHeader{SECQ_CONT, 1, 0, 0, 0});
}

// The header of the record at `recid` as this handle last read or wrote
// it, while the token table still gives its generation (invariant 7).
bool known_header(const SecqFile& q, uint32_t recid, SecqHeader& h) {
  if (!q.keep_headers || q.toklst == nullptr) return false;
  for (const SecqFile::KnownHeader& k : q.known) {
    if (k.recid != recid) continue;
    if (q.toklst[k.hdr.token] != k.hdr.gen) return false;
    h = k.hdr;
    return true;
  }
  return false;
}

void remember_header(SecqFile& q, uint32_t recid, const SecqHeader& h) {
  if (!q.keep_headers) return;
  for (SecqFile::KnownHeader& k : q.known) {
    if (k.recid == recid) {
      k.hdr = h;
      return;
    }
  }
  q.known[q.known_next] = {recid, h};
  q.known_next = static_cast<uint8_t>((q.known_next + 1) % q.known.size());
}

// Blocks from `recid` on that a write is about to change.
void forget_headers(SecqFile& q, uint32_t recid, uint32_t nblks) {
  for (SecqFile::KnownHeader& k : q.known)
    if (k.recid >= recid && k.recid - recid < nblks) k.recid = UINT32_MAX;
}

}  // namespace

bool secq_valid_blksize(uint16_t b) { return b >= 32 && b <= 512 && 512 % b == 0; }

uint32_t secq_blocks_for(uint16_t blksize, uint32_t length) {
  return length == 0 ? 1 : (length - 1) / (blksize - SECQ_HDR_LEN) + 1;
}

uint32_t secq_max_record(uint16_t blksize) {
  // At most 255 blocks, and the blocks together at most 65535 bytes, since a
  // record moves in single transfers of a 16-bit length.
  uint32_t blocks = std::min<uint32_t>(SECQ_MAX_BLOCKS_PER_REC, 65535u / blksize);
  return blocks * (blksize - SECQ_HDR_LEN);
}

uint16_t secq_refresh_len(SecqFile& q) {
  struct stat st {};
  if (::fstat(q.fd, &st) != 0) return DBE_IO_ERROR;
  // A partial last block is left by a write cut short at the end of the
  // file; no first block ever lies in it, so it is not counted.
  q.file_len = static_cast<uint64_t>(st.st_size) / q.blksize * q.blksize;
  return CO_OK;
}

uint16_t secq_init_blocks(SecqFile& q, uint32_t nblocks, bool token_queue) {
  std::vector<uint8_t> blocks(size_t{nblocks} * q.blksize, 0);
  for (uint32_t i = 0; i < nblocks; ++i) {
    SecqHeader h{SECQ_FREE, 1, 0, 0, 0};
    if (token_queue) h = SecqHeader{SECQ_FIRST, 1, static_cast<uint16_t>(i + 1), 0, 0};
    encode(h, blocks.data() + size_t{i} * q.blksize);
  }
  if (uint16_t rc = pwrite_all(q, blocks.data(), blocks.size(), 0)) return rc;
  if (uint16_t rc = commit(q)) return rc;
  q.file_len = std::max<uint64_t>(q.file_len, blocks.size());
  return CO_OK;
}

uint16_t secq_append_tokens(SecqFile& q, uint32_t at, uint32_t first, uint32_t n) {
  std::vector<uint8_t> block(q.blksize, 0);
  for (uint32_t i = 0; i < n; ++i) {
    encode(SecqHeader{SECQ_FIRST, 1, static_cast<uint16_t>(first + i), 0, 0}, block.data());
    if (uint16_t rc = pwrite_all(q, block.data(), block.size(), uint64_t{at + i} * q.blksize)) return rc;
  }
  if (uint16_t rc = commit(q)) return rc;
  q.file_len = std::max<uint64_t>(q.file_len, uint64_t{at + n} * q.blksize);
  return CO_OK;
}

uint16_t secq_read_rec(SecqFile& q, std::span<uint8_t> buf, uint32_t recid, SecqHeader& hdr, uint32_t* copied) {
  if (copied) *copied = 0;
  // A record to be read is read whole, whatever part of it the buffer
  // takes (every block is checked), so it comes with its header in one read
  // when it fits in kReadAhead blocks. The blocks are read over, never
  // zeroed first.
  constexpr uint32_t kReadAhead = 8;
  std::unique_ptr<uint8_t[]> all;
  size_t have = 0;
  if (!buf.empty()) all = std::make_unique_for_overwrite<uint8_t[]>(size_t{kReadAhead} * q.blksize);
  const std::span<uint8_t> ahead{all.get(), all ? size_t{kReadAhead} * q.blksize : 0};
  // A header alone may come from what the handle knows; data always comes
  // from the file (others update records in place).
  if (!buf.empty() || !known_header(q, recid, hdr)) {
    if (uint16_t rc = read_header(q, recid, hdr, ahead, buf.empty() ? nullptr : &have)) return rc;
    if (hdr.state == SECQ_FIRST && !current(q, hdr)) {
      uint8_t n = hdr.nblks;
      hdr.state = SECQ_CONT;
      uint16_t rc = secq_del_rec(q, recid, n);
      return rc == DBE_IO_ERROR ? rc : CO_RC_SECQ_NO_RECORD;
    }
    if (hdr.state == SECQ_FIRST) remember_header(q, recid, hdr);
  }
  if (hdr.state != SECQ_FIRST || recid < q.ptr->head) return CO_RC_SECQ_NO_RECORD;
  if (recid >= q.ptr->free) return CO_RC_SECQ_EMPTY;
  if (buf.empty()) return CO_OK;

  const size_t record_bytes = size_t{hdr.nblks} * q.blksize;
  if (have < record_bytes) {
    auto whole = std::make_unique_for_overwrite<uint8_t[]>(record_bytes);
    std::memcpy(whole.get(), all.get(), have);
    all = std::move(whole);
    size_t got = 0;
    if (pread_all(q, all.get() + have, record_bytes - have, uint64_t{recid} * q.blksize + have, got) != CO_OK)
      return DBE_IO_ERROR;
    if (have + got < record_bytes) {
      hdr = damaged(q, recid, "record cut short by the end of the file");
      return CO_RC_SECQ_NO_RECORD;
    }
  }
  const uint32_t part = q.blksize - SECQ_HDR_LEN;
  const uint32_t want = std::min<uint32_t>(hdr.length, static_cast<uint32_t>(buf.size()));
  for (uint32_t b = 0, done = 0; b < hdr.nblks; ++b) {
    const uint8_t* blk = all.get() + size_t{b} * q.blksize;
    if (b > 0) {
      SecqHeader c = decode(std::span<const uint8_t, SECQ_HDR_LEN>(blk, SECQ_HDR_LEN));
      if (c.state != SECQ_CONT || c.nblks != 1 || c.token != hdr.token || c.gen != hdr.gen) {
        // The whole record is passed over: its first block reads as released.
        damaged(q, recid + b, "continuation block does not belong to its record");
        hdr = SecqHeader{SECQ_CONT, 1, 0, 0, 0};
        return CO_RC_SECQ_NO_RECORD;
      }
    }
    uint32_t take = std::min(part, want - done);
    std::memcpy(buf.data() + done, blk + SECQ_HDR_LEN, take);
    done += take;
  }
  if (copied) *copied = want;
  return CO_OK;
}

namespace {
// The blocks of one record, its first block at the start.
std::vector<uint8_t> record_blocks(const SecqFile& q, std::span<const uint8_t> data, const SecqHeader& hdr) {
  const uint32_t n = secq_blocks_for(q.blksize, hdr.length);
  const uint32_t part = q.blksize - SECQ_HDR_LEN;
  std::vector<uint8_t> blocks(size_t{n} * q.blksize, 0);
  for (uint32_t b = 0, done = 0; b < n; ++b) {
    uint8_t* blk = blocks.data() + size_t{b} * q.blksize;
    SecqHeader h = b == 0 ? SecqHeader{hdr.state, static_cast<uint8_t>(n), hdr.token, hdr.gen, hdr.length}
                          : SecqHeader{SECQ_CONT, 1, hdr.token, hdr.gen, 0};
    encode(h, blk);
    uint32_t take = std::min<uint32_t>(part, static_cast<uint32_t>(data.size()) - done);
    if (take > 0) std::memcpy(blk + SECQ_HDR_LEN, data.data() + done, take);
    done += take;
  }
  return blocks;
}
}  // namespace

namespace {
// Whether every unsynced block lies inside the blocks these writes cover.
bool unsynced_within(const SecqFile& q, std::span<const SecqNewRec> recs) {
  return std::all_of(q.unsynced.begin(), q.unsynced.end(), [&](uint32_t b) {
    return std::any_of(recs.begin(), recs.end(), [&](const SecqNewRec& r) {
      return b >= r.recid && b < r.recid + secq_blocks_for(q.blksize, r.hdr.length);
    });
  });
}
}  // namespace

uint16_t secq_write_recs(SecqFile& q, std::span<const SecqNewRec> recs, SecqSync sync) {
  // An update left unsynced is on disk before a write of another block
  // can be: a record or release never reaches the disk without it.
  if (!unsynced_within(q, recs))
    if (uint16_t rc = commit(q)) return rc;
  for (const SecqNewRec& r : recs) forget_headers(q, r.recid, secq_blocks_for(q.blksize, r.hdr.length));
  std::vector<std::vector<uint8_t>> blocks;
  blocks.reserve(recs.size());
  bool continued = false;
  for (const SecqNewRec& r : recs) {
    blocks.push_back(record_blocks(q, r.data, r.hdr));
    const std::vector<uint8_t>& b = blocks.back();
    if (b.size() == q.blksize) continue;
    continued = true;
    const uint64_t off = uint64_t{r.recid} * q.blksize;
    if (uint16_t rc = pwrite_all(q, b.data() + q.blksize, b.size() - q.blksize, off + q.blksize)) return rc;
  }
  if (continued)
    if (uint16_t rc = commit(q)) return rc;
  for (size_t i = 0; i < recs.size(); ++i)
    if (uint16_t rc = pwrite_all(q, blocks[i].data(), q.blksize, uint64_t{recs[i].recid} * q.blksize)) return rc;
  if (sync == SecqSync::now)
    if (uint16_t rc = commit(q)) return rc;
  for (size_t i = 0; i < recs.size(); ++i) {
    q.file_len = std::max(q.file_len, uint64_t{recs[i].recid} * q.blksize + blocks[i].size());
    const SecqHeader& h = recs[i].hdr;
    const auto n = static_cast<uint8_t>(blocks[i].size() / q.blksize);
    if (h.state == SECQ_FIRST) remember_header(q, recs[i].recid, SecqHeader{SECQ_FIRST, n, h.token, h.gen, h.length});
  }
  return CO_OK;
}

uint16_t secq_write_rec(SecqFile& q, std::span<const uint8_t> data, uint32_t recid, const SecqHeader& hdr,
                        SecqSync sync) {
  const SecqNewRec rec{data, recid, hdr};
  return secq_write_recs(q, {&rec, 1}, sync);
}

uint16_t secq_commit(SecqFile& q) { return commit(q); }

uint16_t secq_write_block_data(SecqFile& q, uint32_t recid, uint32_t blk, std::span<const uint8_t> data,
                               SecqSync sync) {
  const uint64_t pos = uint64_t{recid + blk} * q.blksize + SECQ_HDR_LEN;
  const size_t n = std::min<size_t>(data.size(), q.blksize - SECQ_HDR_LEN);
  if (uint16_t rc = pwrite_all(q, data.data(), n, pos)) return rc;
  if (sync == SecqSync::now) return commit(q);
  if (std::find(q.unsynced.begin(), q.unsynced.end(), recid + blk) == q.unsynced.end())
    q.unsynced.push_back(recid + blk);
  return CO_OK;
}

uint16_t secq_del_rec(SecqFile& q, uint32_t recid, uint32_t nblks, SecqSync sync) {
  SecqPointers p = *q.ptr;
  SecqHeader h{SECQ_CONT, 1, 0, 0, 0};
  if (recid + nblks == p.free) {
    h.state = SECQ_FREE;
    p.free = static_cast<uint16_t>(p.free - nblks);
  }
  if (recid == p.head) {
    h.state = SECQ_FREE;
    p.head = static_cast<uint16_t>(p.head + nblks);
  }
  if (p.head >= p.free) p.head = p.free = 0;
  // Released space inside the queue: the search for space must reach it,
  // whether or not the release itself gets written.
  if (h.state == SECQ_CONT) secq_space_released(q, recid);
  if (uint16_t rc = secq_write_rec(q, {}, recid, h, sync)) return rc;  // the pointers stay as they were
  q.ptr->head = p.head;
  q.ptr->free = p.free;
  return CO_OK;
}

void secq_space_released(SecqFile& q, uint32_t recid) {
  if (q.space_mark != nullptr && recid < *q.space_mark) *q.space_mark = static_cast<uint16_t>(recid);
}

uint16_t secq_find_free(SecqFile& q, uint32_t length, uint32_t& recid) {
  SecqPointers& p = *q.ptr;
  const uint32_t n = secq_blocks_for(q.blksize, length);
  if (q.type == 'D' && p.head >= n) {
    p.head = static_cast<uint16_t>(p.head - n);
    recid = p.head;
    return CO_OK;
  }
  // The first block from the space mark on that holds no current record;
  // kNone while the search has met none.
  constexpr uint32_t kNone = UINT32_MAX;
  uint32_t unused = kNone;
  if (q.type == 'D') {
    // Released space inside the queue, from the space mark on (the blocks
    // before it hold records). Headers are only looked at here, not
    // released: a release at the head would move the head past the space
    // being counted. An obsolete record counts as space.
    const uint32_t from = q.space_mark != nullptr ? std::max<uint32_t>(p.head, *q.space_mark) : p.head;
    uint32_t start = from, count = 0;
    for (uint32_t at = from; at < p.free;) {
      SecqHeader h;
      uint16_t rc = read_header(q, at, h);
      if (rc == CO_RC_SECQ_EMPTY) {  // the file ends before free: no records there
        unused = std::min(unused, at);
        break;
      }
      if (rc != CO_OK) return rc;
      if (h.state == SECQ_FIRST && current(q, h)) {
        count = 0;
        start = at + h.nblks;
        at += h.nblks;
        continue;
      }
      unused = std::min(unused, at);
      if ((count += h.nblks) >= n) {
        recid = start;
        // When this space is the first met, the new record joins the
        // records before it; else the shorter space met first stays ahead.
        if (q.space_mark != nullptr) *q.space_mark = static_cast<uint16_t>(unused == start ? start + n : unused);
        return CO_OK;
      }
      at += h.nblks;
    }
  }
  if (n >= 65535u - p.free) {
    if (q.space_mark != nullptr && unused != kNone) *q.space_mark = static_cast<uint16_t>(unused);
    return CO_RC_SECQ_FULL;
  }
  recid = p.free;
  p.free = static_cast<uint16_t>(p.free + n);
  if (p.free > p.size) p.size = p.free;
  // Every block up to the old free holds a record unless the search met one
  // that does not; the new record joins them. (Should its write fail, the
  // space given back brings the mark down again.)
  if (q.space_mark != nullptr)
    *q.space_mark = static_cast<uint16_t>(unused != kNone ? unused : std::max<uint32_t>(*q.space_mark, p.free));
  return CO_OK;
}

namespace {
// Calls fn(byte offset, header) for every header at a 32-byte boundary
// that looks like a first block (any block size puts its headers there); fn
// returns false to stop. 0 or DBE_IO_ERROR.
template <class Fn>
uint16_t scan_first_headers(SecqFile& q, Fn fn) {
  constexpr size_t kStep = 32;
  std::vector<uint8_t> chunk(64 * 1024);
  for (uint64_t off = 0;; off += chunk.size()) {
    size_t got = 0;
    if (pread_all(q, chunk.data(), chunk.size(), off, got) != CO_OK) return DBE_IO_ERROR;
    for (size_t at = 0; at + SECQ_HDR_LEN <= got; at += kStep) {
      SecqHeader h = decode(std::span<const uint8_t, SECQ_HDR_LEN>(chunk.data() + at, SECQ_HDR_LEN));
      if (h.state != SECQ_FIRST || h.nblks == 0 || h.token == 0 || h.token > SECQ_MAX_TOKEN) continue;
      if (!fn(off + at, h)) return CO_OK;
    }
    if (got < chunk.size()) return CO_OK;
  }
}

// Whether a queue of some block size could have a first block with this
// header at this offset of a file of this size.
bool fits_some_block_size(uint64_t off, const SecqHeader& h, uint64_t file_size) {
  for (uint16_t bs = 32; bs <= 512 && off % bs == 0; bs = uint16_t(bs * 2))
    if (h.length <= 65535 && secq_blocks_for(bs, h.length) == h.nblks && off + uint64_t{h.nblks} * bs <= file_size)
      return true;
  return false;
}
}  // namespace

uint16_t secq_may_hold_records(SecqFile& q, bool& may) {
  may = false;
  return scan_first_headers(q, [&](uint64_t, const SecqHeader& h) {
    may = q.toklst == nullptr || h.gen >= q.toklst[h.token];
    return !may;
  });
}

uint16_t secq_tokens_seen(SecqFile& q, SecqTokensSeen& seen) {
  struct stat st {};
  if (::fstat(q.fd, &st) != 0) return DBE_IO_ERROR;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  return scan_first_headers(q, [&](uint64_t off, const SecqHeader& h) {
    if (h.token < seen.held.size()) {
      seen.held[h.token] = true;
      seen.gen[h.token] = std::max(seen.gen[h.token], h.gen);
      if (fits_some_block_size(off, h, size))
        seen.newest_record[h.token] = std::max(seen.newest_record[h.token], h.gen);
    }
    return true;
  });
}

uint16_t secq_free_tokens(SecqFile& q, std::vector<SecqFreeToken>& tokens) {
  tokens.clear();
  return scan_first_headers(q, [&](uint64_t off, const SecqHeader& h) {
    tokens.push_back({static_cast<uint32_t>(off / 32), h.token, h.gen});
    return true;
  });
}

uint16_t secq_head_free(SecqFile& q, uint32_t nblocks) {
  bool head_found = false, free_found = false;
  uint32_t head = 0, free = 0, end = 0;
  for (uint32_t at = 0; at < nblocks && !(head_found && free_found);) {
    SecqHeader h;
    uint16_t rc = read_header(q, at, h);
    if (rc == CO_RC_SECQ_EMPTY) break;
    if (rc != CO_OK) return rc;
    if (h.state == SECQ_FIRST && !current(q, h)) {
      // A copy left behind by an interrupted transfer or deletion.
      if (uint16_t w = release_block(q, at); w == DBE_IO_ERROR) return w;
      h.state = SECQ_CONT;
    }
    if (!head_found && h.state == SECQ_FIRST) {
      head_found = true;
      head = at;
      end = at + h.nblks;
    } else if (head_found && h.state == SECQ_FREE) {
      free_found = true;
      free = end;
    } else if (head_found && h.state == SECQ_FIRST) {
      end = at + h.nblks;
    }
    at += h.state == SECQ_FIRST ? h.nblks : 1;
  }
  if (head_found && !free_found) free = end;
  if (free <= head || free > SECQ_MAX_FREE) head = free = 0;
  q.ptr->head = static_cast<uint16_t>(head);
  q.ptr->free = static_cast<uint16_t>(free);
  // Released blocks may lie anywhere between them: the next search reads
  // every header once.
  if (q.space_mark != nullptr) *q.space_mark = 0;
  return CO_OK;
}

uint16_t secq_peek_header(SecqFile& q, uint32_t block, SecqHeader& hdr) { return read_header(q, block, hdr); }

namespace {
constexpr char kJournalMagic[8] = {'K', 'V', 'X', 'Q', 'J', 'N', 'L', '1'};
constexpr size_t kJournalName = 72;
constexpr size_t kJournalLen = 8 + kJournalName + 2 + 2 + 2 + 2 + 4;
}  // namespace

uint16_t secq_journal_write(const std::string& path, std::span<const SecqJournal> entries) {
  std::vector<uint8_t> recs(kJournalLen * entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const SecqJournal& j = entries[i];
    co::ByteWriter w(recs.data() + i * kJournalLen, kJournalLen);
    w.bytes(kJournalMagic, sizeof kJournalMagic);
    w.text(kJournalName, j.name, true);
    w.u16(j.token);
    w.u16(j.blksize);
    w.u16(j.recid);
    w.zeros(2);
    w.u32(j.gen);
  }
  SecqFile f;
  f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
  if (f.fd < 0) return errno_rc(errno);
  uint16_t rc = pwrite_all(f, recs.data(), recs.size(), 0);
  // The entries of an earlier, longer batch go: each entry read names a
  // copy of the newest transfer.
  struct stat st {};
  if (rc == CO_OK && ::fstat(f.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > recs.size() &&
      ::ftruncate(f.fd, static_cast<off_t>(recs.size())) != 0)
    rc = errno_rc(errno);
  if (rc == CO_OK) rc = commit(f);
  ::close(f.fd);
  return rc;
}

uint16_t secq_journal_write(const std::string& path, const SecqJournal& j) { return secq_journal_write(path, {&j, 1}); }

namespace {
bool journal_entry(const uint8_t* rec, SecqJournal& j) {
  if (std::memcmp(rec, kJournalMagic, sizeof kJournalMagic) != 0) return false;
  co::ByteReader r(rec, kJournalLen);
  std::string_view name;
  r.skip(sizeof kJournalMagic);
  if (!r.text(kJournalName, name, true) || name.empty()) return false;
  j.name.assign(name);
  r.u16(j.token);
  r.u16(j.blksize);
  r.u16(j.recid);
  r.skip(2);
  r.u32(j.gen);
  return r.end() && j.token != 0 && j.token <= SECQ_MAX_TOKEN && secq_valid_blksize(j.blksize);
}
}  // namespace

std::vector<SecqJournal> secq_journal_read(const std::string& path) {
  std::vector<SecqJournal> entries;
  SecqFile f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return entries;
  uint8_t rec[kJournalLen];
  for (uint64_t off = 0;; off += kJournalLen) {
    size_t got = 0;
    SecqJournal j;
    if (pread_all(f, rec, sizeof rec, off, got) != CO_OK || got != sizeof rec || !journal_entry(rec, j)) break;
    entries.push_back(std::move(j));
  }
  ::close(f.fd);
  return entries;
}
