// Secure queue files: block format, open with the recovery scan, and the
// record primitives. The format, invariants and locking are described in
// secq_file.h; this file owns the write order:
//   write_rec: continuation blocks, flush; then the first block, flush.
//   del_rec:   the released first block, flush; only then the pointers.
//   put:       find_free reserves; a failed write gives the space back.
// Every header read from the file goes through decode(), which bounds-checks
// the fields; a header that cannot be (bad state, count 0, a record past the
// end of the file, a count that does not match the length) is reported as
// CO_RC_SECQ_CORRUPT with the queue name and block, never trusted.
#include "mora/co/secq_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

uint16_t errno_rc(int err) {
  return (err == ENOSPC || err == EFBIG || err == EDQUOT) ? DBE_DISK_FULL : DBE_IO_ERROR;
}

void put_le(uint8_t* p, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_le(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void encode(const SecqHeader& h, uint8_t* p) {
  p[0] = h.state;
  p[1] = h.nblks;
  put_le(p + 2, h.token, 2);
  put_le(p + 4, h.gen, 4);
  put_le(p + 8, h.length, 4);
}

SecqHeader decode(std::span<const uint8_t, SECQ_HDR_LEN> p) {
  return SecqHeader{p[0], p[1], static_cast<uint16_t>(get_le(p.data() + 2, 2)),
                    get_le(p.data() + 4, 4), get_le(p.data() + 8, 4)};
}

uint16_t corrupt(const SecqFile& q, uint32_t block, const char* what) {
  std::fprintf(stderr, "secure queue %s: block %u: %s\n", q.name.c_str(), block, what);
  return CO_RC_SECQ_CORRUPT;
}

uint16_t pwrite_all(const SecqFile& q, const uint8_t* p, size_t n, uint64_t off) {
  while (n > 0) {
    ssize_t w = ::pwrite(q.fd, p, n, static_cast<off_t>(off));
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

uint16_t flush(const SecqFile& q) { return ::fdatasync(q.fd) == 0 ? CO_OK : errno_rc(errno); }

// Reads exactly n bytes; a short read means the file ends inside the range.
uint16_t pread_all(const SecqFile& q, uint8_t* p, size_t n, uint64_t off, bool& short_read) {
  short_read = false;
  while (n > 0) {
    ssize_t r = ::pread(q.fd, p, n, static_cast<off_t>(off));
    if (r < 0) {
      if (errno == EINTR) continue;
      return DBE_IO_ERROR;
    }
    if (r == 0) {
      short_read = true;
      return CO_OK;
    }
    p += r;
    n -= static_cast<size_t>(r);
    off += static_cast<uint64_t>(r);
  }
  return CO_OK;
}

uint32_t blocks_in_file(const SecqFile& q) {
  uint64_t n = q.file_len / q.blksize;
  return n > 65535 ? 65535 : static_cast<uint32_t>(n);
}

// Checks a header read at `block` against the format and the file.
uint16_t check(const SecqFile& q, uint32_t block, const SecqHeader& h) {
  if (h.state < SECQ_FREE || h.state > SECQ_CONT) return corrupt(q, block, "state is not 1, 2 or 3");
  if (h.nblks == 0) return corrupt(q, block, "block count 0");
  if (h.state != SECQ_FIRST) return h.nblks == 1 ? CO_OK : corrupt(q, block, "block count not 1");
  if (h.length > 65535 || secq_blocks_for(q.blksize, h.length) != h.nblks)
    return corrupt(q, block, "block count does not match the record length");
  if (block + h.nblks > blocks_in_file(q)) return corrupt(q, block, "record runs past the end of the file");
  return CO_OK;
}

uint16_t create_file(const std::string& path, uint16_t initial_blocks, SecqFile& q) {
  q.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (q.fd < 0) return errno_rc(errno);
  std::vector<uint8_t> blocks(static_cast<size_t>(initial_blocks) * q.blksize, 0);
  const bool tokq = q.name == "systokq";
  for (uint32_t i = 0; i < initial_blocks; ++i) {
    SecqHeader h{SECQ_FREE, 1, 0, 0, 0};
    if (tokq) h = SecqHeader{SECQ_FIRST, 1, static_cast<uint16_t>(i + 1), 0, 0};
    encode(h, blocks.data() + static_cast<size_t>(i) * q.blksize);
  }
  uint16_t rc = pwrite_all(q, blocks.data(), blocks.size(), 0);
  if (rc == CO_OK && ::fsync(q.fd) != 0) rc = errno_rc(errno);
  // The file's name must be durable too before records are trusted to it.
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    if (rc == CO_OK && ::fsync(dfd) != 0) rc = errno_rc(errno);
    ::close(dfd);
  }
  if (rc != CO_OK) {
    // Leave no half-made file for the next open to take as a queue.
    ::close(q.fd);
    q.fd = -1;
    ::unlink(path.c_str());
    return rc;
  }
  q.file_len = blocks.size();
  return CO_OK;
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

uint16_t secq_file_open(const std::string& path, const std::string& name, uint16_t initial_blocks,
                        uint16_t blksize, char type, SecqFile& out) {
  if (!secq_valid_blksize(blksize) || (type != 'F' && type != 'D')) return CO_RC_SECQ_BAD_PARAM;
  SecqFile q;
  q.name = name.substr(0, 69);
  q.path = path;
  q.blksize = blksize;
  q.type = type;
  q.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (q.fd < 0) {
    if (errno != ENOENT) return errno_rc(errno);
    if (uint16_t rc = create_file(path, initial_blocks, q); rc != CO_OK) return rc;
  } else {
    struct stat st{};
    if (::fstat(q.fd, &st) != 0) {
      ::close(q.fd);
      return DBE_IO_ERROR;
    }
    // A partial last block is left from a write cut short at the end of the
    // file; no first block ever lies in it, so it is not counted.
    q.file_len = static_cast<uint64_t>(st.st_size) / blksize * blksize;
  }
  uint32_t n = blocks_in_file(q);
  q.ptr.size = static_cast<uint16_t>(n);
  if (uint16_t rc = secq_head_free(q, n); rc != CO_OK) {
    secq_file_close(q);
    return rc;
  }
  out = std::move(q);
  return CO_OK;
}

void secq_file_close(SecqFile& q) {
  if (q.fd >= 0) ::close(q.fd);
  q.fd = -1;
}

uint16_t secq_read_rec(SecqFile& q, std::span<uint8_t> buf, uint32_t recid, SecqHeader& hdr,
                       uint32_t* copied) {
  if (copied) *copied = 0;
  if (static_cast<uint64_t>(recid + 1) * q.blksize > q.file_len) return CO_RC_SECQ_EMPTY;
  std::vector<uint8_t> block(q.blksize);
  bool cut = false;
  if (pread_all(q, block.data(), block.size(), uint64_t{recid} * q.blksize, cut) != CO_OK)
    return DBE_IO_ERROR;
  if (cut) return corrupt(q, recid, "file shorter than its known length");
  hdr = decode(std::span<const uint8_t, SECQ_HDR_LEN>(block.data(), SECQ_HDR_LEN));
  if (uint16_t rc = check(q, recid, hdr); rc != CO_OK) return rc;
  // The generation check against the token array joins here with tokens.
  if (hdr.state != SECQ_FIRST || recid < q.ptr.head) return CO_RC_SECQ_NO_RECORD;
  if (recid >= q.ptr.free) return CO_RC_SECQ_EMPTY;
  if (buf.empty()) return CO_OK;

  std::vector<uint8_t> all(size_t{hdr.nblks} * q.blksize);
  if (pread_all(q, all.data(), all.size(), uint64_t{recid} * q.blksize, cut) != CO_OK)
    return DBE_IO_ERROR;
  if (cut) return corrupt(q, recid, "record cut short by the end of the file");
  const uint32_t part = q.blksize - SECQ_HDR_LEN;
  const uint32_t want = std::min<uint32_t>(hdr.length, static_cast<uint32_t>(buf.size()));
  for (uint32_t b = 0, done = 0; b < hdr.nblks; ++b) {
    const uint8_t* blk = all.data() + size_t{b} * q.blksize;
    if (b > 0) {
      SecqHeader c = decode(std::span<const uint8_t, SECQ_HDR_LEN>(blk, SECQ_HDR_LEN));
      if (c.state != SECQ_CONT || c.token != hdr.token || c.gen != hdr.gen)
        return corrupt(q, recid + b, "continuation block does not belong to its record");
    }
    uint32_t take = std::min(part, want - done);
    std::memcpy(buf.data() + done, blk + SECQ_HDR_LEN, take);
    done += take;
  }
  if (copied) *copied = want;
  return CO_OK;
}

uint16_t secq_write_rec(SecqFile& q, std::span<const uint8_t> data, uint32_t recid,
                        const SecqHeader& hdr) {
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
  const uint64_t off = uint64_t{recid} * q.blksize;
  if (n > 1) {
    if (uint16_t rc = pwrite_all(q, blocks.data() + q.blksize, blocks.size() - q.blksize, off + q.blksize))
      return rc;
    if (uint16_t rc = flush(q)) return rc;
  }
  if (uint16_t rc = pwrite_all(q, blocks.data(), q.blksize, off)) return rc;
  if (uint16_t rc = flush(q)) return rc;
  q.file_len = std::max(q.file_len, off + blocks.size());
  return CO_OK;
}

uint16_t secq_del_rec(SecqFile& q, uint32_t recid, uint32_t nblks) {
  SecqPointers p = q.ptr;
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
  if (uint16_t rc = secq_write_rec(q, {}, recid, h)) return rc;  // pointers stay as they were
  q.ptr = p;
  return CO_OK;
}

uint16_t secq_find_free(SecqFile& q, uint32_t length, uint32_t& recid) {
  const uint32_t n = secq_blocks_for(q.blksize, length);
  if (q.type == 'D' && q.ptr.head >= n) {
    q.ptr.head = static_cast<uint16_t>(q.ptr.head - n);
    recid = q.ptr.head;
    return CO_OK;
  }
  if (q.type == 'D') {
    uint32_t start = q.ptr.head, count = 0;
    for (uint32_t p = q.ptr.head; p < q.ptr.free;) {
      SecqHeader h;
      uint16_t rc = secq_read_rec(q, {}, p, h);
      if (rc != CO_OK && rc != CO_RC_SECQ_NO_RECORD) return rc;
      if (h.state == SECQ_FIRST) {
        count = 0;
        start = p + h.nblks;
      } else if ((count += h.nblks) >= n) {
        recid = start;
        return CO_OK;
      }
      p += h.nblks;
    }
  }
  if (n >= 65535u - q.ptr.free) return CO_RC_SECQ_FULL;
  recid = q.ptr.free;
  q.ptr.free = static_cast<uint16_t>(q.ptr.free + n);
  if (q.ptr.free > q.ptr.size) q.ptr.size = q.ptr.free;
  return CO_OK;
}

uint16_t secq_head_free(SecqFile& q, uint32_t nblocks) {
  // Read headers with the pointers wide open so that every first block counts.
  q.ptr.head = 0;
  q.ptr.free = static_cast<uint16_t>(std::min<uint32_t>(nblocks, SECQ_MAX_FREE));
  bool head_found = false, free_found = false;
  uint32_t head = 0, free = 0, end = 0;
  for (uint32_t p = 0; p < nblocks && !(head_found && free_found);) {
    SecqHeader h;
    uint16_t rc = secq_read_rec(q, {}, p, h);
    if (rc != CO_OK && rc != CO_RC_SECQ_NO_RECORD && rc != CO_RC_SECQ_EMPTY) return rc;
    if (!head_found && h.state == SECQ_FIRST) {
      head_found = true;
      head = p;
      end = p + h.nblks;
    } else if (head_found && h.state == SECQ_FREE) {
      free_found = true;
      free = end;
    } else if (head_found && h.state == SECQ_FIRST) {
      end = p + h.nblks;
    }
    p += h.state == SECQ_FIRST ? h.nblks : 1;
  }
  if (head_found && !free_found) free = end;
  if (free <= head || free > SECQ_MAX_FREE) head = free = 0;
  q.ptr.head = static_cast<uint16_t>(head);
  q.ptr.free = static_cast<uint16_t>(free);
  return CO_OK;
}

uint16_t secq_put(SecqFile& q, std::span<const uint8_t> data, SecqTogen togen, uint32_t& recid) {
  if (data.size() > secq_max_record(q.blksize)) return CO_RC_SECQ_FULL;
  const SecqPointers before = q.ptr;
  if (uint16_t rc = secq_find_free(q, static_cast<uint32_t>(data.size()), recid)) return rc;
  SecqHeader h{SECQ_FIRST, 0, togen.token, togen.gen, static_cast<uint32_t>(data.size())};
  if (uint16_t rc = secq_write_rec(q, data, recid, h)) {
    q.ptr = before;  // the reserved space goes back; no state 2 block was written
    return rc;
  }
  return CO_OK;
}

uint16_t secq_get_head(SecqFile& q, std::span<uint8_t> buf, uint32_t& recid, uint32_t& len) {
  len = 0;
  if (q.ptr.head == q.ptr.free) return CO_RC_SECQ_EMPTY;
  recid = q.ptr.head;
  SecqHeader h;
  uint16_t rc = secq_read_rec(q, buf, recid, h);
  // The head is a first block by construction; anything else is damage.
  if (rc == CO_RC_SECQ_NO_RECORD) return corrupt(q, recid, "head is not the first block of a record");
  if (rc != CO_OK) return rc;
  len = h.length;
  return h.length > buf.size() ? CO_RC_SECQ_TRUNCATED : CO_OK;
}
