// Before-image journal (see rf_journal.h for the protocol and the format).
//
// State per context: the journal file (opened on first use, created when
// missing, its directory flushed after a create; read-only opens only look
// into an existing one), the blocks journaled in the current outermost
// bracket, the blocks present when the bracket began (blocks at or above it
// did not exist before: nothing to restore) and what the bracket wrote to
// the file, block by block, for its manifest.
#include "mora/rf/rf_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_fault.h"
#include "mora/rf/rf_shared.h"
#include "platform/file.h"

struct RFJOURNAL {
  std::string path;
  plat::File file;
  bool readonly = false;
  int32_t startblocks = 0;
  bool hdrdone = false;    // the slot's header is staged
  bool pending = false;    // staged but not flushed
  uint32_t count = 0;      // images written in this bracket
  uint32_t generation = 0; // the change counter this bracket gives the file
  std::unordered_set<int32_t> done;
  std::unordered_map<int32_t, uint32_t> written;  // block -> checksum of what was written there
  int restore_slot = -1;   // the slot the last examination wants restored
};

namespace {

// The journal's own data starts above the openers' shared area.
constexpr int64_t kJBase = kSharedAreaSize;
constexpr int kJImage = 24 + kBlockSize;
constexpr int kJGeneration = 988;
constexpr int kJManCount = 992;  // manifest: entries, header checksum, its checksum
constexpr int kJCount = 1016;
constexpr int kJHdrSum = 1020;
constexpr uint32_t kManPerRecord = kJImage / 8;

int64_t slot_offset(uint32_t slot) { return kJBase + int64_t{kBlockSize} * slot; }
// Records of the two slots interleave, so a bracket never overwrites what
// the other slot's bracket left.
int64_t record_offset(uint32_t slot, uint32_t i) {
  return kJBase + 2 * int64_t{kBlockSize} + int64_t{kJImage} * (2 * int64_t{i} + slot);
}
uint32_t slot_of(uint32_t generation) { return generation & 1; }

int jwrite(CFILE_PSP* c, int64_t off, const void* p, int n) {
  long done = rf_fault_pwrite(c->jrnl->file.fd(), p, n, off);
  if (done == n) return 0;
  c->ioerr = done < 0 ? errno : ENOSPC;
  bwritefailed(c, TL_WRITE);
  return TL_WRITE;
}

int jread(CFILE_PSP* c, int64_t off, void* p, int n) {
  long got = rf_fault_pread(c->jrnl->file.fd(), p, n, off);
  if (got == n) return 0;
  if (got < 0) c->ioerr = errno;
  return got < 0 ? -1 : TL_SHORTREAD;
}

int jopen(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  if (j->file.is_open()) return 0;
  const bool existed = std::filesystem::exists(j->path);
  if (j->readonly && !existed) return TL_NOTFOUND;
  int err = j->readonly ? j->file.open(j->path, plat::kRead, plat::kShareAll, plat::Disposition::open_existing)
                        : j->file.open(j->path, plat::kRead | plat::kWrite, plat::kShareAll,
                                       plat::Disposition::open_always);
  if (err != 0) {
    c->ioerr = err;
    return TL_IOERR;
  }
  if (!existed) {
    // The journal must survive a power cut once it is relied upon.
    auto dir = std::filesystem::path(j->path).parent_path();
    plat::flush_dir(dir.empty() ? std::string(".") : dir.string());
  }
  return 0;
}

uint32_t manifest_sum(uint32_t n, uint32_t hdrsum, const std::vector<uint8_t>& entries) {
  uint8_t head[8];
  st32(head, n);
  st32(head + 4, hdrsum);
  uint32_t h = jchecksum(head, 8);
  return h ^ jchecksum(entries.data(), static_cast<int>(entries.size()));
}

// One slot as found in the journal.
struct Slot {
  uint8_t head[kBlockSize];
  bool valid = false;
  uint32_t generation = 0;
};

Slot read_slot(CFILE_PSP* c, uint32_t s) {
  Slot slot;
  if (jread(c, slot_offset(s), slot.head, kBlockSize) != 0) return slot;
  slot.valid = ldu32(slot.head + kJHdrSum) == jchecksum(slot.head, kJManCount);
  slot.generation = ldu32(slot.head + kJGeneration);
  return slot;
}

// The slot's manifest: the blocks its bracket wrote with their checksums,
// and the checksum of the header it wrote. False when it has none (the
// bracket never reached its commit) or it is torn.
bool read_manifest(CFILE_PSP* c, uint32_t s, const Slot& slot, std::vector<uint8_t>* entries, uint32_t* hdrsum) {
  const uint32_t n = ldu32(slot.head + kJManCount);
  *hdrsum = ldu32(slot.head + kJManCount + 4);
  const uint32_t count = ldu32(slot.head + kJCount);
  if (n > (1u << 24)) return false;
  entries->assign(size_t{n} * 8, 0);
  std::vector<uint8_t> rec(kJImage);
  for (uint32_t k = 0; k * kManPerRecord < n; ++k) {
    if (jread(c, record_offset(s, count + k), rec.data(), kJImage) != 0) return false;
    const uint32_t here = std::min(kManPerRecord, n - k * kManPerRecord);
    std::copy_n(rec.data(), here * 8, entries->data() + size_t{k} * kManPerRecord * 8);
  }
  return ldu32(slot.head + kJManCount + 8) == manifest_sum(n, *hdrsum, *entries);
}

// Every block of the manifest and the header hold what the bracket wrote.
bool bracket_complete(CFILE_PSP* c, const std::vector<uint8_t>& entries, uint32_t hdrsum, const uint8_t* file_head) {
  if (jchecksum(file_head, kHdrSize) != hdrsum) return false;
  uint8_t img[kBlockSize];
  for (size_t at = 0; at < entries.size(); at += 8) {
    const auto blk = static_cast<int32_t>(ldu32(entries.data() + at));
    if (breadblk(c, blk, img) != 0 || jchecksum(img, kBlockSize) != ldu32(entries.data() + at + 4)) return false;
  }
  return true;
}

}  // namespace

uint32_t jchecksum(const uint8_t* p, int n) {
  // Eight bytes a step, each step mixed down as well as up, so that a block
  // costs 128 multiplications, not 1024.
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = 0xCBF29CE484222325ull ^ static_cast<uint64_t>(n);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 32;
  }
  for (; i < n; ++i) {
    h = (h ^ p[i]) * kMul;
    h ^= h >> 32;
  }
  return static_cast<uint32_t>(h);
}

int jattach(CFILE_PSP* c, const char* path, bool readonly) {
  c->jrnl = new (std::nothrow) RFJOURNAL;
  if (!c->jrnl) return TL_NOMEM;
  c->jrnl->path = std::string(path) + ".jnl";
  c->jrnl->readonly = readonly;
  return 0;
}

void jdetach(CFILE_PSP* c) {
  if (c->jrnl && c->jrnl->file.is_open()) rf_fault_forget(c->jrnl->file.fd());
  delete c->jrnl;
  c->jrnl = nullptr;
}

bool jneeded(const CFILE_PSP* c) {
  return c->jrnl && !c->jrnl->readonly && c->level == 4 && c->markon && c->upddepth > 0;
}

bool jmissing(const CFILE_PSP* c, int32_t blk) {
  const RFJOURNAL* j = c->jrnl;
  return j && blk >= 0 && blk < j->startblocks && !j->done.count(blk);
}

void jbegin(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  if (!j) return;
  j->startblocks = c->nblocks;
  j->hdrdone = j->pending = false;
  j->count = 0;
  j->generation = c->chgcount;
  j->done.clear();
  j->written.clear();
}

int jstage(CFILE_PSP* c, int32_t blk) {
  RFJOURNAL* j = c->jrnl;
  if (!j) return 0;
  int rc = jopen(c);
  if (rc != 0) return rc;
  const uint32_t s = slot_of(j->generation);
  if (!j->hdrdone) {
    uint8_t head[kBlockSize] = {};
    rc = sysread(c, 0, head, kHdrSize);
    if (rc != 0) return rc;
    st32(head + kJGeneration, j->generation);
    st32(head + kJHdrSum, jchecksum(head, kJManCount));
    rc = jwrite(c, slot_offset(s), head, kBlockSize);  // no images, no manifest until jsync / jcommit
    if (rc != 0) return rc;
    j->hdrdone = j->pending = true;
  }
  if (blk < 0 || blk >= j->startblocks || j->done.count(blk)) return 0;
  uint8_t img[kJImage] = {};
  rc = breadblk(c, blk, img + 24);
  if (rc != 0) return rc;
  st32(img + 8, static_cast<uint32_t>(blk));
  st32(img + 12, jchecksum(img + 24, kBlockSize));
  st32(img + 20, j->generation);
  rc = jwrite(c, record_offset(s, j->count), img, kJImage);
  if (rc != 0) return rc;
  ++j->count;
  j->done.insert(blk);
  j->pending = true;
  return 0;
}

void jwritten(CFILE_PSP* c, int32_t blk, const uint8_t* img) {
  if (jneeded(c)) c->jrnl->written[blk] = jchecksum(img, kBlockSize);
}

int jsync(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  if (!j || !j->pending) return 0;
  uint8_t n[4];
  st32(n, j->count);
  int rc = jwrite(c, slot_offset(slot_of(j->generation)) + kJCount, n, 4);
  if (rc != 0) return rc;
  if (rf_fault_flush(j->file.fd()) != 0) {
    c->ioerr = errno;
    bwritefailed(c, TL_IOERR);
    return TL_IOERR;
  }
  j->pending = false;
  return 0;
}

int jprotect(CFILE_PSP* c, int32_t blk) {
  int rc = jstage(c, blk);
  return rc != 0 ? rc : jsync(c);
}

int jcommit(CFILE_PSP* c, std::span<const std::pair<int32_t, uint32_t>> finals, uint32_t hdrsum) {
  RFJOURNAL* j = c->jrnl;
  int rc = jstage(c, -1);
  if (rc != 0) return rc;
  for (const auto& [blk, sum] : finals) j->written[blk] = sum;
  std::vector<std::pair<int32_t, uint32_t>> all(j->written.begin(), j->written.end());
  std::sort(all.begin(), all.end());
  std::vector<uint8_t> entries(all.size() * 8);
  for (size_t i = 0; i < all.size(); ++i) {
    st32(entries.data() + 8 * i, static_cast<uint32_t>(all[i].first));
    st32(entries.data() + 8 * i + 4, all[i].second);
  }
  const uint32_t s = slot_of(j->generation), n = static_cast<uint32_t>(all.size());
  std::vector<uint8_t> rec(kJImage);
  for (uint32_t k = 0; k * kManPerRecord < n; ++k) {
    const uint32_t here = std::min(kManPerRecord, n - k * kManPerRecord);
    std::fill(rec.begin(), rec.end(), 0);
    std::copy_n(entries.data() + size_t{k} * kManPerRecord * 8, here * 8, rec.data());
    if ((rc = jwrite(c, record_offset(s, j->count + k), rec.data(), kJImage)) != 0) return rc;
  }
  uint8_t fields[12];
  st32(fields, n);
  st32(fields + 4, hdrsum);
  st32(fields + 8, manifest_sum(n, hdrsum, entries));
  if ((rc = jwrite(c, slot_offset(s) + kJManCount, fields, 12)) != 0) return rc;
  j->pending = true;
  return jsync(c);
}

int jexamine(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  if (!j) return 0;
  j->restore_slot = -1;
  int rc = jopen(c);
  if (rc == TL_NOTFOUND) return 0;  // no bracket ever ran here
  if (rc != 0) return rc;
  uint8_t file_head[kHdrSize];
  if ((rc = sysread(c, 0, file_head, kHdrSize)) != 0) return rc;
  const uint32_t order = ldu32(file_head + kHdrByteOrder);
  const auto file_counter = static_cast<uint32_t>(bord32(order, ld32(file_head + kHdrChgCount)));
  Slot slots[2] = {read_slot(c, 0), read_slot(c, 1)};
  // A bracket whose header never reached the file: put back its images
  // (harmless when none of its blocks did either).
  for (uint32_t s = 0; s < 2; ++s) {
    if (slots[s].valid && std::memcmp(slots[s].head, file_head, kHdrSize) == 0) {
      j->restore_slot = static_cast<int>(s);
      return 1;
    }
  }
  // A bracket whose header reached the file: done only when every block it
  // wrote holds what it wrote.
  for (uint32_t s = 0; s < 2; ++s) {
    if (!slots[s].valid || slots[s].generation != file_counter) continue;
    std::vector<uint8_t> entries;
    uint32_t hdrsum = 0;
    if (read_manifest(c, s, slots[s], &entries, &hdrsum) && bracket_complete(c, entries, hdrsum, file_head)) return 0;
    j->restore_slot = static_cast<int>(s);
    return 1;
  }
  return 0;
}

void jown(CFILE_PSP* c) {
  if (c->jrnl) c->jrnl->restore_slot = static_cast<int>(slot_of(c->jrnl->generation));
}

int jrestore(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  if (!j || j->restore_slot < 0) return TL_INTERRUPTED;
  const auto s = static_cast<uint32_t>(j->restore_slot);
  Slot slot = read_slot(c, s);
  if (!slot.valid) return rf_damaged(c, kNoBlock, "journal slot changed under its restore");
  const uint32_t count = ldu32(slot.head + kJCount);
  // A block is overwritten only after the flush that made its image durable,
  // and that flush made every earlier image durable too. So the images that
  // matter form a valid prefix; the first image that is torn, short or of
  // another generation ends it (its block was never overwritten). An image
  // of the same generation left by an earlier, restored bracket holds the
  // same before-state, so taking it is harmless.
  std::vector<std::vector<uint8_t>> images;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> img(kJImage);
    if (jread(c, record_offset(s, i), img.data(), kJImage) != 0) break;
    if (ldu32(img.data() + 20) != slot.generation || ldu32(img.data() + 12) != jchecksum(img.data() + 24, kBlockSize))
      break;
    images.push_back(std::move(img));
  }
  // Put everything back and make it durable; then the slot is spent, and
  // only then the mark goes.
  int rc = 0;
  for (auto it = images.rbegin(); it != images.rend() && rc == 0; ++it)
    rc = syswrite(c, block_offset(ld32(it->data() + 8)), it->data() + 24, kBlockSize);
  if (rc == 0) rc = syswrite(c, 0, slot.head, kHdrSize);
  if (rc == 0 && sysflush(c) != 0) rc = TL_IOERR;
  if (rc != 0) return rc;
  static const uint8_t spent[4] = {};
  if ((rc = jwrite(c, slot_offset(s) + kJHdrSum, spent, 4)) != 0) return rc;
  if (rf_fault_flush(j->file.fd()) != 0) {
    c->ioerr = errno;
    return TL_IOERR;
  }
  if ((rc = clrwrit(c)) != 0) return rc;
  bdropcache(c);
  bposstale(c);
  j->done.clear();
  j->written.clear();
  j->hdrdone = j->pending = false;
  j->count = 0;
  j->restore_slot = -1;
  return breadhdr(c);
}
