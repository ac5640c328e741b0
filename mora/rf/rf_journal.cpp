// The journal (see rf_journal.h for the protocol and the format).
//
// State per context: the journal file (opened on first use, created when
// missing, its directory flushed after a create; read-only opens only look
// into an existing one) and the current outermost bracket's part of the
// log: the number of its first record, the blocks whose before-images it
// logged (and those images, for an own undo), the blocks it wrote before
// its commit, the blocks present when it began (blocks at or above them did
// not exist before: nothing to put back) and whether it passed its commit
// point. The end of the log is kept in the journal's hint for every live
// writer, read again at each append (the gate holder is the only writer).
#include "mora/rf/rf_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_fault.h"
#include "mora/rf/rf_shared.h"
#include "platform/file.h"

namespace {

using Images = std::map<int32_t, std::vector<uint8_t>>;  // block (-1: the header record) -> image

enum class Fix { none, v1, replay, own };

}  // namespace

struct RFJOURNAL {
  std::string path;
  plat::File file;
  bool readonly = false;
  int32_t startblocks = 0;
  uint32_t generation = 0;    // the change counter this bracket gives the file
  uint32_t bracket = 0;       // number of the bracket's first record
  bool inlog = false;         // the bracket has a record in the log
  bool committed = false;     // the bracket passed its commit point
  std::unordered_set<int32_t> done;                           // before-image logged
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> before;  // what an own undo puts back
  std::set<int32_t> written;  // written to the file before the commit
  Fix fix = Fix::none;        // what the last examination wants done
  int restore_slot = -1;      // version 1: the slot to put back
  Images replay;              // version 2: what the file must hold
  int64_t length = 0;         // the journal file is at least this long
  // The commit record's buffer, kept from commit to commit of this open: a
  // commit of many blocks then neither allocates nor faults it in anew.
  std::vector<uint8_t> payload;
};

namespace {

// The journal's own data starts above the openers' shared area.
constexpr int64_t kJBase = kSharedAreaSize;
constexpr int64_t kJLog = kJBase + 2 * kBlockSize;
constexpr int kHeadAt = 512;
constexpr uint32_t kMagicHead = 0x324A4652;  // "RFJ2"
constexpr uint32_t kMagicHint = 0x32484652;  // "RFH2"
constexpr uint32_t kCommit = 0x32434652;     // "RFC2"
constexpr uint32_t kUndo = 0x32554652;       // "RFU2"
constexpr uint32_t kVersion = 2;
constexpr int kRecHead = 32;
constexpr int kEntry = 8 + kBlockSize;
// A log past this size is checkpointed at the next bracket's start: about
// 1,000 single-record commits, a replay of at most a few megabytes. Each
// checkpoint flushes the data file, so a larger log flushes it less often
// for the same work.
constexpr uint32_t kLogFull = 4u << 20;
// The journal grows ahead of its log in zeroed steps (doubling, at most
// this much a step): a flush that also carries a new file length costs
// about twice one that does not, and appending one record after another
// would make every commit's flush carry one.
constexpr int64_t kGrowMost = 1 << 20;
// Nor past the log's limit and a margin: a bracket that finds the log at
// the limit checkpoints it first, so only the records that cross it lie
// beyond, and a step past them would write zeros that no log reaches.
constexpr int64_t kGrowMargin = 64 << 10;

int jwrite(CFILE_PSP* c, int64_t off, const void* p, long n) {
  long done = rf_fault_pwrite(c->jrnl->file.fd(), p, n, off);
  if (done == n) return 0;
  c->ioerr = done < 0 ? errno : ENOSPC;
  bwritefailed(c, TL_WRITE);
  return TL_WRITE;
}

// Writes and flushes the bytes of one record in one call, which flushes
// only them: the openers' shared area, which every bracket dirties through
// its mapping of the journal, stays out of the commit's flush (written
// back later by the system), since nothing durable lies there. 0, TL_WRITE
// when nothing was written (as jwrite), TL_IOERR when the bytes went in
// but may not be on disk (as jflush).
int jwrite_durable(CFILE_PSP* c, int64_t off, const void* p, long n) {
  const long done = rf_fault_pwrite_durable(c->jrnl->file.fd(), p, n, off);
  if (done == n) return 0;
  c->ioerr = done < 0 ? errno : ENOSPC;
  const int code = done == -2 ? TL_IOERR : TL_WRITE;
  bwritefailed(c, code);
  return code;
}

int jread(CFILE_PSP* c, int64_t off, void* p, long n) {
  long got = rf_fault_pread(c->jrnl->file.fd(), p, n, off);
  if (got == n) return 0;
  if (got < 0) c->ioerr = errno;
  return got < 0 ? -1 : TL_SHORTREAD;
}

int jflush(CFILE_PSP* c) {
  if (rf_fault_flush(c->jrnl->file.fd()) == 0) return 0;
  c->ioerr = errno;
  bwritefailed(c, TL_IOERR);
  return TL_IOERR;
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

// ---- version 2: the log -------------------------------------------------------------

// The head and the hint as found.
struct LogState {
  bool v2 = false;
  uint32_t epoch = 0;
  uint32_t end = 0;  // bytes of log, for live writers
  uint32_t seq = 0;  // the next record's number
};

constexpr int kHeadLen = 20;

// The hint's bytes: in the openers' shared area when this context maps it
// (no system call), else read from the journal.
int read_hint(CFILE_PSP* c, uint8_t* t) {
  if (const uint8_t* mapped = rfsh_hint(c)) {
    std::memcpy(t, mapped, kSharedHintLen);
    return 0;
  }
  return jread(c, kSharedHintAt, t, kSharedHintLen) == -1 ? TL_IOERR : 0;
}

int read_state(CFILE_PSP* c, LogState* s) {
  uint8_t h[kHeadLen] = {};
  if (rf_fault_pread(c->jrnl->file.fd(), h, sizeof h, kJBase + kHeadAt) < 0) {
    c->ioerr = errno;
    return TL_IOERR;
  }
  *s = LogState{};
  s->v2 = ldu32(h) == kMagicHead && ldu32(h + 4) == kVersion && ldu32(h + 16) == jchecksum(h, 16);
  if (!s->v2) return 0;
  s->epoch = ldu32(h + 8);
  uint8_t t[kSharedHintLen] = {};
  if (int rc = read_hint(c, t); rc != 0) return rc;
  if (ldu32(t) == kMagicHint && ldu32(t + 4) == s->epoch && ldu32(t + 16) == jchecksum(t, 16)) {
    s->end = ldu32(t + 8);
    s->seq = ldu32(t + 12);
  }
  return 0;
}

// A version-1 slot is valid when its last word is the checksum of its first
// 992 bytes: the blocks of a version-2 journal's head never are.
void never_a_slot(uint8_t* blk) { st32(blk + 1020, jchecksum(blk, 992) ^ 1u); }

// A new, empty log of that epoch, flushed: from here on the file is what
// the journal relies on.
int start_log(CFILE_PSP* c, uint32_t epoch) {
  uint8_t b[2 * kBlockSize] = {};
  uint8_t* h = b + kHeadAt;
  st32(h, kMagicHead);
  st32(h + 4, kVersion);
  st32(h + 8, epoch);
  st32(h + 12, bgetchg(c));
  st32(h + 16, jchecksum(h, 16));
  never_a_slot(b);
  never_a_slot(b + kBlockSize);
  int rc = jwrite(c, kJBase, b, sizeof b);
  return rc != 0 ? rc : jflush(c);
}

uint32_t fresh_epoch() { return std::random_device{}(); }

int checkpoint(CFILE_PSP* c, const LogState& s) {
  if (sysflush(c) != 0) return TL_IOERR;
  return start_log(c, s.epoch + 1);
}

int write_hint(CFILE_PSP* c, uint32_t epoch, uint32_t end, uint32_t seq) {
  uint8_t t[kSharedHintLen];
  st32(t, kMagicHint);
  st32(t + 4, epoch);
  st32(t + 8, end);
  st32(t + 12, seq);
  st32(t + 16, jchecksum(t, 16));
  if (uint8_t* mapped = rfsh_hint(c)) {
    std::memcpy(mapped, t, sizeof t);
    return 0;
  }
  return jwrite(c, kSharedHintAt, t, sizeof t);
}

// A record is built in one buffer: kRecHead bytes that append() fills with
// its head, then the images (add_image), so that its images are copied
// once on their way to the journal.
void start_record(std::vector<uint8_t>* rec, size_t images) {
  rec->assign(kRecHead, 0);
  rec->reserve(kRecHead + images * kEntry);
}

void add_image(std::vector<uint8_t>* payload, int32_t blk, const uint8_t* img, int len) {
  const size_t at = payload->size();
  payload->resize(at + kEntry, 0);
  st32(payload->data() + at, blk);
  st32(payload->data() + at + 4, static_cast<uint32_t>(len));
  std::copy_n(img, len, payload->data() + at + 8);
}

// A record that would end past the journal's length takes zeros behind it
// up to the next step, written and flushed with it. Past a log's end lie
// only records of earlier epochs, which no replay takes, so the zeros
// overwrite nothing that counts. The length known here is never more than
// the file's; it is asked for again before the journal grows.
void grow_ahead(RFJOURNAL* j, int64_t at, std::vector<uint8_t>* rec) {
  const int64_t end = at + static_cast<int64_t>(rec->size());
  if (end <= j->length) return;
  j->length = std::max<int64_t>(j->length, j->file.size());
  if (end <= j->length) return;
  const int64_t step = j->length + std::min(j->length, kGrowMost);
  const int64_t grown = std::max(end, std::min(step, kJLog + int64_t{kLogFull} + kGrowMargin));
  rec->resize(static_cast<size_t>(grown - at), 0);
}

// Appends one record of the bracket and flushes the journal. A log that is
// full is checkpointed first, but only by a bracket that has nothing in it
// yet: an undo record must outlive the blocks its bracket wrote.
int append(CFILE_PSP* c, uint32_t type, std::vector<uint8_t>& rec) {
  RFJOURNAL* j = c->jrnl;
  int rc = jopen(c);
  LogState s;
  if (rc == 0) rc = read_state(c, &s);
  if (rc != 0) return rc;
  if (!s.v2) return rf_damaged(c, kNoBlock, "journal head lost");
  if (!j->inlog && s.end >= kLogFull) {
    if ((rc = checkpoint(c, s)) != 0) return rc;
    s = LogState{true, s.epoch + 1, 0, 0};
  }
  const size_t payload = rec.size() - kRecHead;
  st32(rec.data(), type);
  st32(rec.data() + 4, s.epoch);
  st32(rec.data() + 8, s.seq);
  st32(rec.data() + 12, j->inlog ? j->bracket : s.seq);
  st32(rec.data() + 16, j->generation);
  st32(rec.data() + 20, static_cast<uint32_t>(payload / kEntry));
  st32(rec.data() + 24, jchecksum(rec.data() + kRecHead, static_cast<int>(payload)));
  st32(rec.data() + 28, jchecksum(rec.data(), 28));
  const auto rec_len = static_cast<uint32_t>(rec.size());
  grow_ahead(j, kJLog + s.end, &rec);
  if ((rc = jwrite_durable(c, kJLog + s.end, rec.data(), static_cast<long>(rec.size()))) == TL_WRITE) return rc;
  j->length = std::max(j->length, kJLog + s.end + static_cast<int64_t>(rec.size()));
  if (rc != 0) {
    // Maybe on disk, maybe not: void it, so that no replay takes it.
    static const uint8_t kVoid[kRecHead] = {};
    jwrite(c, kJLog + s.end, kVoid, kRecHead);
    return rc;
  }
  if (!j->inlog) j->bracket = s.seq;
  j->inlog = true;
  j->committed = type == kCommit;
  // Written after the flush: a writer killed before it left either a mark
  // (a commit: the next gate holder replays and starts a new log) or an
  // undo record whose block it never wrote (overwriting it is harmless).
  return write_hint(c, s.epoch, s.end + rec_len, s.seq + 1);
}

// The log of that epoch, folded into what the file must hold: a commit
// record's after-images, and for a bracket without one (cut short or
// aborted) its before-images. *any: the log holds a record. 0 or a read code.
int fold_log(CFILE_PSP* c, uint32_t epoch, Images* out, bool* any) {
  out->clear();
  *any = false;
  Images undo;  // of the bracket in progress
  uint32_t cur = 0;
  bool open_bracket = false;
  auto end_bracket = [&] {
    for (auto& [blk, img] : undo) (*out)[blk] = std::move(img);
    undo.clear();
    open_bracket = false;
  };
  // A record's images must lie inside the journal: a count is never taken
  // for more than the file holds.
  const int64_t size = std::max<int64_t>(c->jrnl->file.size(), 0);
  int64_t off = 0;
  for (uint32_t seq = 0;; ++seq) {
    uint8_t h[kRecHead];
    int rc = jread(c, kJLog + off, h, kRecHead);
    if (rc == -1) return TL_IOERR;
    if (rc != 0 || ldu32(h + 28) != jchecksum(h, 28) || ldu32(h + 4) != epoch || ldu32(h + 8) != seq) break;
    const uint32_t type = ldu32(h), n = ldu32(h + 20), bracket = ldu32(h + 12);
    if ((type != kCommit && type != kUndo) || kJLog + off + kRecHead + int64_t{n} * kEntry > size) break;
    std::vector<uint8_t> p(size_t{n} * kEntry);
    if ((rc = jread(c, kJLog + off + kRecHead, p.data(), static_cast<long>(p.size()))) == -1) return TL_IOERR;
    if (rc != 0 || jchecksum(p.data(), static_cast<int>(p.size())) != ldu32(h + 24)) break;
    bool whole = true;
    for (uint32_t i = 0; i < n && whole; ++i) {
      const uint8_t* e = p.data() + size_t{i} * kEntry;
      const int32_t blk = ld32(e);
      whole = blk >= -1 && ldu32(e + 4) == static_cast<uint32_t>(blk < 0 ? kHdrSize : kBlockSize);
    }
    if (!whole) break;
    if (open_bracket && bracket != cur) end_bracket();
    cur = bracket;
    open_bracket = true;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = p.data() + size_t{i} * kEntry;
      std::vector<uint8_t> img(e + 8, e + 8 + ldu32(e + 4));
      if (type == kCommit)
        (*out)[ld32(e)] = std::move(img);
      else
        undo.try_emplace(ld32(e), std::move(img));
    }
    if (type == kCommit) {
      undo.clear();
      open_bracket = false;
    }
    *any = true;
    off += kRecHead + static_cast<int64_t>(p.size());
  }
  end_bracket();
  return 0;
}

// Whether the log holds a first record of this epoch.
bool log_used(CFILE_PSP* c, uint32_t epoch) {
  uint8_t h[kRecHead];
  return jread(c, kJLog, h, kRecHead) == 0 && ldu32(h + 28) == jchecksum(h, 28) && ldu32(h + 4) == epoch &&
         ldu32(h + 8) == 0;
}

// Another shared opener of the file lives: since its open, no power cut has
// taken what was written and not flushed.
bool other_opener_lives(CFILE_PSP* c) {
  if (c->mode == 'E') return false;
  for (int n = 0; n < kSlots; ++n)
    if (systest(c, kOffSlot + n) != 0) return true;
  return false;
}

// The file holds every image of the replay.
int file_holds(CFILE_PSP* c, const Images& replay, bool* holds) {
  *holds = true;
  uint8_t img[kBlockSize];
  for (const auto& [blk, want] : replay) {
    const int len = static_cast<int>(want.size());
    int rc = blk < 0 ? sysread(c, 0, img, len) : breadblk(c, blk, img);
    if (rc == -1) return TL_IOERR;
    if (rc != 0 || std::memcmp(img, want.data(), len) != 0) {
      *holds = false;
      return 0;
    }
  }
  return 0;
}

// Writes the replay into the file: the blocks, then the header; a file that
// a lost growth left shorter than its header counts is made that long.
int write_replay(CFILE_PSP* c, const Images& replay) {
  int rc = 0;
  for (auto it = replay.upper_bound(-1); it != replay.end() && rc == 0; ++it)
    rc = syswrite(c, block_offset(it->first), it->second.data(), kBlockSize);
  if (auto hdr = replay.find(-1); rc == 0 && hdr != replay.end()) rc = syswrite(c, 0, hdr->second.data(), kHdrSize);
  if (rc == 0) rc = breadhdr(c);
  if (rc != 0 || c->nblocks <= 0 || replay.count(c->nblocks - 1)) return rc;
  uint8_t img[kBlockSize] = {};
  if (sysread(c, block_offset(c->nblocks - 1), img, kBlockSize) != TL_SHORTREAD) return 0;
  std::fill(std::begin(img), std::end(img), 0);
  return syswrite(c, block_offset(c->nblocks - 1), img, kBlockSize);
}

void forget_state(RFJOURNAL* j) {
  j->done.clear();
  j->before.clear();
  j->written.clear();
  j->inlog = j->committed = false;
  j->fix = Fix::none;
  j->restore_slot = -1;
  j->replay.clear();
}

// The context drops what it held of the file and reads the header again.
int reload(CFILE_PSP* c) {
  bdropcache(c);
  bposstale(c);
  forget_state(c->jrnl);
  return breadhdr(c);
}

// ---- version 1: put back a bracket of an earlier version ------------------------------

constexpr int kJImage = 24 + kBlockSize;
constexpr int kJGeneration = 988;
constexpr int kJManCount = 992;  // manifest: entries, header checksum, its checksum
constexpr int kJCount = 1016;
constexpr int kJHdrSum = 1020;
constexpr uint32_t kManPerRecord = kJImage / 8;

int64_t slot_offset(uint32_t slot) { return kJBase + int64_t{kBlockSize} * slot; }
int64_t record_offset(uint32_t slot, uint32_t i) {
  return kJBase + 2 * int64_t{kBlockSize} + int64_t{kJImage} * (2 * int64_t{i} + slot);
}

uint32_t manifest_sum(uint32_t n, uint32_t hdrsum, const std::vector<uint8_t>& entries) {
  uint8_t head[8];
  st32(head, n);
  st32(head + 4, hdrsum);
  uint32_t h = jchecksum(head, 8);
  return h ^ jchecksum(entries.data(), static_cast<int>(entries.size()));
}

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

// A slot whose header image is the file's (its bracket's header never
// reached the file) or whose generation is the file's counter and whose
// bracket did not reach the file whole: 1 (restore_slot set), else 0.
int v1_examine(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  uint8_t file_head[kHdrSize];
  if (int rc = sysread(c, 0, file_head, kHdrSize); rc != 0) return rc;
  const uint32_t order = ldu32(file_head + kHdrByteOrder);
  const auto file_counter = static_cast<uint32_t>(bord32(order, ld32(file_head + kHdrChgCount)));
  Slot slots[2] = {read_slot(c, 0), read_slot(c, 1)};
  for (uint32_t s = 0; s < 2; ++s) {
    if (slots[s].valid && std::memcmp(slots[s].head, file_head, kHdrSize) == 0) {
      j->restore_slot = static_cast<int>(s);
      return 1;
    }
  }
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

// The images of the slot from the start while they are whole and of its
// generation (a block was overwritten only after the flush that made its
// image and every earlier one durable), written back with the header, and
// flushed.
int v1_restore(CFILE_PSP* c) {
  const auto s = static_cast<uint32_t>(c->jrnl->restore_slot);
  Slot slot = read_slot(c, s);
  if (!slot.valid) return rf_damaged(c, kNoBlock, "journal slot changed under its restore");
  const uint32_t count = ldu32(slot.head + kJCount);
  std::vector<std::vector<uint8_t>> images;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> img(kJImage);
    if (jread(c, record_offset(s, i), img.data(), kJImage) != 0) break;
    if (ldu32(img.data() + 20) != slot.generation || ldu32(img.data() + 12) != jchecksum(img.data() + 24, kBlockSize))
      break;
    images.push_back(std::move(img));
  }
  int rc = 0;
  for (auto it = images.rbegin(); it != images.rend() && rc == 0; ++it)
    rc = syswrite(c, block_offset(ld32(it->data() + 8)), it->data() + 24, kBlockSize);
  if (rc == 0) rc = syswrite(c, 0, slot.head, kHdrSize);
  if (rc == 0 && sysflush(c) != 0) rc = TL_IOERR;
  return rc;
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
  return j && !j->committed && blk >= 0 && blk < j->startblocks && !j->done.count(blk);
}

void jbegin(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  if (!j) return;
  forget_state(j);
  j->startblocks = c->nblocks;
  j->generation = c->chgcount;
}

int jprotect(CFILE_PSP* c, std::span<const int32_t> blks) {
  RFJOURNAL* j = c->jrnl;
  if (!j) return 0;
  std::vector<uint8_t> rec;
  start_record(&rec, blks.size());
  std::vector<int32_t> logged;
  uint8_t img[kBlockSize];
  for (int32_t blk : blks) {
    if (!jmissing(c, blk) || std::find(logged.begin(), logged.end(), blk) != logged.end()) continue;
    if (int rc = breadblk(c, blk, img); rc != 0) return rc;
    add_image(&rec, blk, img, kBlockSize);
    logged.push_back(blk);
  }
  if (logged.empty()) return 0;
  if (int rc = append(c, kUndo, rec); rc != 0) return rc;
  for (size_t i = 0; i < logged.size(); ++i) {
    j->done.insert(logged[i]);
    const uint8_t* e = rec.data() + kRecHead + i * kEntry + 8;
    j->before.emplace_back(logged[i], std::vector<uint8_t>(e, e + kBlockSize));
  }
  return 0;
}

int32_t jstartblocks(const CFILE_PSP* c) { return c->jrnl ? c->jrnl->startblocks : 0; }

void jappended_durable(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  j->written.erase(j->written.lower_bound(j->startblocks), j->written.end());
}

void jwritten(CFILE_PSP* c, int32_t blk) {
  if (jneeded(c) && !c->jrnl->committed) c->jrnl->written.insert(blk);
}

int jcommit(CFILE_PSP* c, std::span<const int32_t> blks, const uint8_t* imgs, const uint8_t* hdr) {
  RFJOURNAL* j = c->jrnl;
  std::vector<uint8_t>& payload = j->payload;
  start_record(&payload, blks.size() + j->written.size() + 1);
  for (size_t i = 0; i < blks.size(); ++i) add_image(&payload, blks[i], imgs + i * kBlockSize, kBlockSize);
  // Blocks that went out before the end and are not dirty again: what the
  // file holds of them now is what the bracket leaves.
  uint8_t img[kBlockSize];
  for (int32_t blk : j->written) {
    if (std::find(blks.begin(), blks.end(), blk) != blks.end()) continue;
    if (int rc = breadblk(c, blk, img); rc != 0) return rc;
    add_image(&payload, blk, img, kBlockSize);
  }
  add_image(&payload, -1, hdr, kHdrSize);
  return append(c, kCommit, payload);
}

bool jcommitted(const CFILE_PSP* c) { return c->jrnl && c->jrnl->committed; }

int jundo(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  int rc = 0;
  for (auto it = j->before.rbegin(); it != j->before.rend() && rc == 0; ++it)
    rc = syswrite(c, block_offset(it->first), it->second.data(), kBlockSize);
  if (rc == 0) rc = bclearmark(c);
  const int rc2 = reload(c);
  return rc != 0 ? rc : rc2;
}

int jcheckpoint(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  if (!j || j->readonly) return 0;
  int rc = jopen(c);
  LogState s;
  if (rc == 0) rc = read_state(c, &s);
  if (rc != 0 || !s.v2 || s.end == 0) return rc;
  return checkpoint(c, s);
}

int jexamine(CFILE_PSP* c, bool mark) {
  RFJOURNAL* j = c->jrnl;
  if (!j) return 0;
  j->fix = Fix::none;
  int rc = jopen(c);
  if (rc == TL_NOTFOUND) return 0;  // no bracket ever ran here
  LogState s;
  if (rc == 0) rc = read_state(c, &s);
  if (rc != 0) return rc;
  if (!s.v2) {
    // An earlier version's journal, or none yet: its slots decide; then a
    // read/write opener starts the log.
    int cut = v1_examine(c);
    if (cut != 0) {
      if (cut == 1) j->fix = Fix::v1;
      return cut;
    }
    return j->readonly ? 0 : start_log(c, fresh_epoch());
  }
  // Without the mark, only a power cut can have lost the log's writes to
  // the file, and no opener outlives one.
  if (!mark && (!log_used(c, s.epoch) || other_opener_lives(c))) return 0;
  bool any = false;
  if ((rc = fold_log(c, s.epoch, &j->replay, &any)) != 0 || !any) return rc;
  if (!j->readonly) {
    j->fix = Fix::replay;
    return 1;
  }
  bool holds = false;
  if ((rc = file_holds(c, j->replay, &holds)) != 0) return rc;
  j->replay.clear();
  return holds ? 0 : 1;
}

void jown(CFILE_PSP* c) {
  if (c->jrnl) c->jrnl->fix = Fix::own;
}

int jrestore(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  if (!j || j->fix == Fix::none) return TL_INTERRUPTED;
  int rc = 0;
  if (j->fix == Fix::v1) {
    rc = v1_restore(c);
    if (rc == 0) rc = bclearmark(c);
    if (rc == 0) rc = start_log(c, fresh_epoch());
    return rc != 0 ? rc : reload(c);
  }
  LogState s;
  rc = read_state(c, &s);
  bool any = false;
  if (rc == 0 && j->fix == Fix::own) rc = fold_log(c, s.epoch, &j->replay, &any);
  // Everything into the file, the mark cleared, then one flush of it and a
  // new log: until the new head is durable, the old log replays again.
  if (rc == 0) rc = write_replay(c, j->replay);
  if (rc == 0) rc = bclearmark(c);
  if (rc == 0) rc = checkpoint(c, s);
  if (rc != 0) return rc;
  return reload(c);
}
