// Block I/O, block cache and byte order (see rf_block.h for the layer's
// invariants; rf_layout.h for the formats).
//
// Cache: a process-wide list of entries in order of use (front = most
// recent). An entry belongs to a file by owner context and handle together.
// A lookup that misses takes the last entry, writing it back first when it
// is dirty. With 0 entries the cache is off and every block goes straight to
// the file. An index by (owner, handle, block) finds an entry without walking
// the list, so a large cache costs no more per lookup than a small one;
// every entry that has an owner is in the index, and only those. The
// entries of each file are also chained by file, so that forgetting a file
// (another opener changed it, it closes) touches its own entries only and
// not the whole cache. Neither the index nor the chains allocate when an
// entry changes hands, which a walk that reads many blocks does at every
// block.
//
// Every write to a record file at level 4 inside an update bracket is
// preceded by the journal protocol: before-image durable (rf_journal), then
// the write-in-progress mark (rf_bracket), then the write.
#include "mora/rf/rf_block.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <list>
#include <memory>
#include <new>
#include <ranges>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_fault.h"
#include "mora/rf/rf_journal.h"
#include "mora/rf/rf_txn.h"

NODEBUF nb_work, nb_alloc, nb_trans, nb_roll, nb_zero;

namespace {

struct CacheEntry {
  CFILE_PSP* owner = nullptr;
  int handle = -1;
  int32_t blk = -1;
  bool dirty = false;
  bool checked = false;     // the image passed the node check as it is
  ENTOFFS offs;             // its entries, while checked
  CacheEntry* file_prev = nullptr;  // the chain of the owner's entries
  CacheEntry* file_next = nullptr;
  std::list<CacheEntry>::iterator self;  // its place in the order of use
  // While dirty inside a journaled bracket: what the file holds of the
  // block, when the entry held that as it became dirty. A bracket whose
  // changes leave the block as it found it (a lock added and taken off
  // again) neither logs nor writes it.
  std::unique_ptr<uint8_t[]> before;
  uint8_t img[kBlockSize];  // node header native
};

// The entries that have an owner by (owner, handle, block): open addressing
// with linear probing at most half full, deletion by shifting back the
// entries behind the hole (no tombstones). A slot keeps its entry's block
// and hash beside the pointer, so that probes and the shifts of a deletion
// pass other entries without touching them (each lies in lines of its own,
// most often not in the processor's cache while the cache turns over).
class CacheIndex {
 public:
  void reset(size_t entries) {
    slots_.assign(std::bit_ceil(std::max<size_t>(2 * entries, 16)), Slot{});
    mask_ = slots_.size() - 1;
  }
  CacheEntry* find(const CFILE_PSP* c, int handle, int32_t blk) const {
    const uint64_t h = hash(c, handle, blk);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.e) return nullptr;
      if (s.hash == uint32_t(h) && s.blk == blk && s.e->owner == c && s.e->handle == handle) return s.e;
    }
  }
  void insert(CacheEntry* e) {
    const uint64_t h = hash(e->owner, e->handle, e->blk);
    size_t i = h & mask_;
    while (slots_[i].e) i = (i + 1) & mask_;
    slots_[i] = Slot{e, e->blk, uint32_t(h)};
  }
  // e is in the index.
  void erase(const CacheEntry* e) {
    size_t hole = hash(e->owner, e->handle, e->blk) & mask_;
    while (slots_[hole].e != e) hole = (hole + 1) & mask_;
    for (size_t j = (hole + 1) & mask_; slots_[j].e; j = (j + 1) & mask_) {
      // The entry at j may fill the hole when the hole lies between its home and j.
      if (((j - slots_[j].hash) & mask_) >= ((j - hole) & mask_)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Slot{};
  }

 private:
  struct Slot {
    CacheEntry* e = nullptr;
    int32_t blk = -1;
    uint32_t hash = 0;  // the low half of the entry's hash: its home is hash & mask_
  };
  static uint64_t hash(const CFILE_PSP* c, int handle, int32_t blk) {
    uint64_t h = reinterpret_cast<uintptr_t>(c) ^ (uint64_t(uint32_t(handle)) << 32) ^ uint32_t(blk);
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

struct FileKey {
  const CFILE_PSP* owner;
  int handle;
  bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
  size_t operator()(const FileKey& k) const {
    return std::hash<const void*>{}(k.owner) ^ (std::hash<int>{}(k.handle) * 0x9e3779b97f4a7c15ULL);
  }
};

struct Cache {
  std::list<CacheEntry> entries;
  CacheIndex index;
  // The first entry of each file's chain.
  std::unordered_map<FileKey, CacheEntry*, FileKeyHash> by_file;
  // After the entries changed in number.
  void rebuild() {
    for (auto it = entries.begin(); it != entries.end(); ++it) it->self = it;
    index.reset(entries.size());
    recent[0] = recent[1] = nullptr;
  }
  CacheEntry* recent[2] = {};  // the entries the last two lookups found
  // Every dirty entry and only those: a commit stages and writes back what
  // it changed without walking a large cache.
  std::unordered_set<CacheEntry*> dirty;
  // Buffers for CacheEntry::before, kept for reuse, and how many entries
  // hold one.
  std::vector<std::unique_ptr<uint8_t[]>> spare;
  size_t kept = 0;
};

// Before-images held at once at most: a change back is likely only in a
// small bracket, and a large one changes its lock's leaf among its first
// blocks; the copies would cost a large bracket more than they save.
constexpr size_t kKeptMost = 16;

int g_cache_size = 10;
// The holder is never destroyed: a process that loads this library after its
// base library registered its exit handlers would otherwise free the cache
// before those handlers close the files that still use it.
std::unique_ptr<Cache>& g_cache = *new std::unique_ptr<Cache>;
// The entry the last fetch copied from, while it holds that image.
CacheEntry* g_last_fetched = nullptr;

// Blocks of a file read past the cache (bsideread), native, while nothing
// that could change them happened: no write through the file's descriptor
// (syswrite forgets them), no block of theirs stored through the cache
// (bputblk does) and no cache entry dropped anywhere since (what another
// opener's change, a failed bracket or a close does). None of them was
// cached when they were read, so while they last a cache entry of one
// holds what the run does, and a fetch takes the run's without asking the
// cache.
struct SideRun {
  const CFILE_PSP* file = nullptr;
  int handle = -1;
  uint64_t drops = 0;  // bdropcount() when read
  int32_t first = 0;
  int n = 0;
  uint8_t img[kPrefetchMax * kBlockSize];

  bool holds(const CFILE_PSP* c, int32_t blk) const {
    return n > 0 && blk >= first && blk < first + n && file == c && handle == c->handle && drops == bdropcount();
  }
  uint8_t* image(int32_t blk) { return img + static_cast<size_t>(blk - first) * kBlockSize; }
} g_side;

bool owns(const CacheEntry& e, const CFILE_PSP* c) { return e.owner == c && e.handle == c->handle; }

void set_dirty(CacheEntry& e, bool dirty) {
  if (e.dirty == dirty) return;
  e.dirty = dirty;
  if (dirty) {
    g_cache->dirty.insert(&e);
    return;
  }
  g_cache->dirty.erase(&e);
  if (!e.before) return;
  g_cache->spare.push_back(std::move(e.before));
  --g_cache->kept;
}

// Keeps what a clean entry holds (the file's block) before a journaled
// bracket first changes it. Not for blocks the bracket appended, nor with a
// partner, whose copies follow the blocks written.
void keep_before(const CFILE_PSP* c, CacheEntry& e) {
  if (e.dirty || g_cache->kept >= kKeptMost || !jneeded(c) || e.blk >= jstartblocks(c) ||
      (c->partner && (c->ttype == 1 || c->ttype == 2)))
    return;
  ++g_cache->kept;
  auto& spare = g_cache->spare;
  if (spare.empty()) {
    e.before = std::make_unique<uint8_t[]>(kBlockSize);
  } else {
    e.before = std::move(spare.back());
    spare.pop_back();
  }
  std::copy_n(e.img, kBlockSize, e.before.get());
}

void chain_to_file(CacheEntry& e) {
  CacheEntry*& first = g_cache->by_file[{e.owner, e.handle}];
  e.file_prev = nullptr;
  e.file_next = first;
  if (first) first->file_prev = &e;
  first = &e;
}

void unchain_from_file(CacheEntry& e) {
  if (e.file_next) e.file_next->file_prev = e.file_prev;
  if (e.file_prev) {
    e.file_prev->file_next = e.file_next;
  } else {
    auto file = g_cache->by_file.find({e.owner, e.handle});
    if (e.file_next)
      file->second = e.file_next;
    else
      g_cache->by_file.erase(file);
  }
  e.file_prev = e.file_next = nullptr;
}

// Frees an entry: out of the index and its file's chain, no owner.
void forget(CacheEntry& e) {
  if (&e == g_last_fetched) g_last_fetched = nullptr;
  e.checked = false;
  e.offs.n = -1;
  if (e.owner) {
    g_cache->index.erase(&e);
    unchain_from_file(e);
  }
  e.owner = nullptr;
  e.handle = -1;
  e.blk = -1;
  set_dirty(e, false);
}

// The file's dirty entries in block order, so that a write-back goes out
// front to back.
std::vector<CacheEntry*> dirty_of(const CFILE_PSP* c) {
  std::vector<CacheEntry*> out;
  for (CacheEntry* e : g_cache->dirty)
    if (owns(*e, c)) out.push_back(e);
  std::sort(out.begin(), out.end(), [](const CacheEntry* a, const CacheEntry* b) { return a->blk < b->blk; });
  return out;
}

using co::bytes::swap16;
using co::bytes::swap32;

RF_DAMAGE_REPORTER g_damage_reporter = rf_damage_to_stderr;

int32_t cur_height(const CFILE_PSP* c) {
  return c->curtree == 0 ? c->height0 : c->treeheight[c->curtree - 1];
}

NODEHDR nodehdr_of(const uint8_t* img) {
  return {ld32(img + kNodeFirst), ld32(img + kNodeRight), ld32(img + kNodeLeft),
          ld16(img + kNodeLevel), ld16(img + kNodeCount), ld16(img + kNodeFree)};
}

// A block read from the file must carry a plausible node header.
bool plausible(const NODEHDR& h) {
  if (h.level < kLevelTnNext || h.level > 64) return false;
  if (h.level == kLevelFree) return true;  // only the links of a free block count
  return h.count >= 0 && h.count < kMaxEntries && h.free >= 0 && h.free <= kEntryArea;
}

// Writes a native-order image as block blk in file order.
int write_native(CFILE_PSP* c, int32_t blk, const uint8_t* native) {
  uint8_t out[kBlockSize];
  std::copy(native, native + kBlockSize, out);
  bnodeout(c->byteorder, out);
  return bwriteblk(c, blk, out);
}

int write_back(CacheEntry& e) {
  int rc = write_native(e.owner, e.blk, e.img);
  if (rc == 0) set_dirty(e, false);
  return rc;
}

// Another opener changed the file (shared mode, outside the gate): forget
// what this process holds of it.
int check_change(CFILE_PSP* c) {
  // Inside a bracket that holds its read byte or the update lock no writer
  // can change the file: the bracket's start already looked.
  if (c->mode == 'E' || c->gate == 'L' || c->updlock != 1) return 0;
  uint32_t chg = bgetchg(c);
  if (chg != 0 && chg == c->chgcount) return 0;
  bdropcache(c);
  bposstale(c);
  if (chg == 0) return 0;
  return breadhdr(c);
}

// The most recently used entry goes to the front, the least to the back.
void to_front(CacheEntry& e) { g_cache->entries.splice(g_cache->entries.begin(), g_cache->entries, e.self); }
void to_back(CacheEntry& e) { g_cache->entries.splice(g_cache->entries.end(), g_cache->entries, e.self); }

// The entry to reassign: the least recently used one, passing over (to the
// front) those that hold a change of a journaled bracket. Written back
// before the bracket's commit point, such a block costs a flushed undo
// record in the journal; left in the cache, it goes out with the commit.
// Each entry is passed over once at most, so when every entry holds such a
// change the least recently used one is taken after all.
CacheEntry* victim() {
  auto& list = g_cache->entries;
  for (size_t passed = 0; passed < list.size(); ++passed) {
    CacheEntry& last = list.back();
    if (!last.owner || !last.dirty || !jneeded(last.owner)) return &last;
    to_front(last);
  }
  return &list.back();
}

// The entry of (c, blk), or null: one of the last two found first (a scan
// goes back and forth between its own leaf and the one its record lies
// in). Each names its block itself, so one reassigned since is no hit.
CacheEntry* find_entry(CFILE_PSP* c, int32_t blk) {
  CacheEntry** recent = g_cache->recent;
  for (int i = 0; i < 2; ++i)
    if (CacheEntry* e = recent[i]; e && e->blk == blk && e->owner == c && e->handle == c->handle) return e;
  CacheEntry* e = g_cache->index.find(c, c->handle, blk);
  if (e) recent[1] = recent[0], recent[0] = e;
  return e;
}

// The entry that holds (c, blk), moved to the front; or the one victim()
// names, written back when dirty and then reassigned. Null on failure
// (rc set).
CacheEntry* cache_slot(CFILE_PSP* c, int32_t blk, bool& found, int& rc) {
  if (CacheEntry* hit = find_entry(c, blk)) {
    to_front(*hit);
    found = true;
    return hit;
  }
  found = false;
  CacheEntry* last = victim();
  if (last->owner && last->dirty) {
    rc = write_back(*last);
    if (rc != 0) return nullptr;
  }
  forget(*last);
  to_front(*last);
  CacheEntry& e = *last;
  e.owner = c;
  e.handle = c->handle;
  e.blk = blk;
  g_cache->index.insert(&e);
  chain_to_file(e);
  return &e;
}

int read_native(CFILE_PSP* c, int32_t blk, uint8_t* img) {
  int rc = breadblk(c, blk, img);
  if (rc != 0) return rc;
  bnodein(c->byteorder, img);
  if (!plausible(nodehdr_of(img))) return rf_damaged(c, blk, "implausible node header");
  return 0;
}

// Other node buffers that claim blk of this file hold an old copy now.
void untag_others(const CFILE_PSP* c, const NODEBUF* keep, int32_t blk) {
  for (NODEBUF* b : {&nb_work, &nb_alloc, &nb_trans, &nb_roll, &nb_zero})
    if (b != keep && bbufholds(*b, c, blk)) bbufuntag(*b);
}

}  // namespace

// ---- byte order ----------------------------------------------------------------------

int16_t bord16(uint32_t order, int16_t v) {
  return bnative(order) ? v : static_cast<int16_t>(swap16(static_cast<uint16_t>(v)));
}
int32_t bord32(uint32_t order, int32_t v) {
  return bnative(order) ? v : static_cast<int32_t>(swap32(static_cast<uint32_t>(v)));
}
float bordflt(uint32_t order, float v) {
  return bnative(order) ? v : std::bit_cast<float>(swap32(std::bit_cast<uint32_t>(v)));
}
double borddbl(uint32_t order, double v) {
  if (bnative(order)) return v;
  return std::bit_cast<double>(__builtin_bswap64(std::bit_cast<uint64_t>(v)));
}

static void conv_node(uint32_t order, uint8_t* img) {
  if (bnative(order)) return;
  for (int off : {kNodeFirst, kNodeRight, kNodeLeft}) st32(img + off, swap32(ldu32(img + off)));
  for (int off : {kNodeLevel, kNodeCount, kNodeFree}) st16(img + off, swap16(ldu16(img + off)));
}
void bnodein(uint32_t order, uint8_t* img) { conv_node(order, img); }
void bnodeout(uint32_t order, uint8_t* img) { conv_node(order, img); }

// ---- header record --------------------------------------------------------------------

int bhdrload(CFILE_PSP* c, std::span<const uint8_t, kHdrSize> rec) {
  const uint32_t order = ldu32(rec.data() + kHdrByteOrder);
  auto u32 = [&](int off) { return static_cast<uint32_t>(bord32(order, ld32(rec.data() + off))); };
  auto i32 = [&](int off) { return bord32(order, ld32(rec.data() + off)); };
  for (int i = 0; i < 8; ++i)
    if (u32(kHdrSigOffsets[i]) != kHdrSigValues[i]) return TL_NOTTREELOK;
  c->chgcount = u32(kHdrChgCount);
  c->byteorder = order;
  c->root0 = i32(kHdrRoot0);
  c->height0 = i32(kHdrHeight0);
  c->nextblk = i32(kHdrNextBlk);
  c->nextrec = i32(kHdrNextRec);
  c->nblocks = i32(kHdrNBlocks);
  c->freeblk = i32(kHdrFreeBlk);
  c->nfreerec = i32(kHdrNFreeRec);
  c->nrecs = i32(kHdrNRecs);
  c->tnhead = i32(kHdrTnHead);
  c->tnkept = i32(kHdrTnKept);
  int len = i32(kHdrInfoLen);
  c->infolen = (len < 1 || len > kInfoMax) ? 0 : len;
  std::fill(std::begin(c->info), std::end(c->info), 0);
  std::copy_n(rec.data() + kHdrInfo, c->infolen, c->info);
  std::copy_n(rec.data() + kHdrKeyType, kKeyNumbers, c->keytype);
  std::copy_n(rec.data() + kHdrKeyTree, kKeyNumbers, c->keytree);
  std::copy_n(rec.data() + kHdrTreeHeight, 20, c->treeheight);
  for (int t = 0; t < 20; ++t) c->treeroot[t] = i32(kHdrTreeRoot + 4 * t);
  c->hdrdirty = 0;
  return 0;
}

void bhdrstore(const CFILE_PSP* c, std::span<uint8_t, kHdrSize> rec) {
  uint8_t* r = rec.data();
  std::fill(rec.begin(), rec.end(), 0);
  const uint32_t order = c->byteorder;
  auto put = [&](int off, int32_t v) { st32(r + off, static_cast<uint32_t>(bord32(order, v))); };
  for (int i = 0; i < 8; ++i) put(kHdrSigOffsets[i], static_cast<int32_t>(kHdrSigValues[i]));
  st32(r + kHdrByteOrder, order);
  put(kHdrChgCount, static_cast<int32_t>(c->chgcount == 0 ? 1 : c->chgcount));
  put(kHdrRoot0, c->root0);
  put(kHdrHeight0, c->height0);
  put(kHdrNextBlk, c->nextblk);
  put(kHdrNextRec, c->nextrec);
  put(kHdrNBlocks, c->nblocks);
  put(kHdrFreeBlk, c->freeblk);
  put(kHdrNFreeRec, c->nfreerec);
  put(kHdrNRecs, c->nrecs);
  int len = std::clamp(c->infolen, 0, kInfoMax);
  put(kHdrInfoLen, len);
  std::copy_n(c->info, len, r + kHdrInfo);
  std::copy_n(c->keytype, kKeyNumbers, r + kHdrKeyType);
  std::copy_n(c->keytree, kKeyNumbers, r + kHdrKeyTree);
  std::copy_n(c->treeheight, 20, r + kHdrTreeHeight);
  for (int t = 0; t < 20; ++t) put(kHdrTreeRoot + 4 * t, c->treeroot[t]);
  put(kHdrTnHead, c->tnhead);
  put(kHdrTnKept, c->tnkept);
}

int breadhdr(CFILE_PSP* c) {
  uint8_t rec[kHdrSize];
  int rc = sysread(c, 0, rec, kHdrSize);
  if (rc != 0) return rc;
  return bhdrload(c, std::span<const uint8_t, kHdrSize>(rec, kHdrSize));
}

uint32_t bgetchg(CFILE_PSP* c) {
  uint8_t b[4];
  if (sysread(c, kHdrChgCount, b, 4) != 0) return 0;
  return static_cast<uint32_t>(bord32(c->byteorder, ld32(b)));
}

int bputhdr(CFILE_PSP* c) {
  // Inside a journaled bracket the header goes out last, with the bracket's
  // blocks at its end: written now, it would cost a journal flush of its
  // own before the bracket's one.
  if (jneeded(c)) {
    c->hdrdirty = 1;
    return 0;
  }
  return bwritehdr(c);
}

int bwritehdr(CFILE_PSP* c) {
  if (jneeded(c)) {
    int rc = bsetmark(c);  // only after the commit record: a bracket writes its header last
    if (rc != 0) return rc;
  }
  if (c->chgcount == 0) c->chgcount = 1;
  uint8_t rec[kHdrSize];
  bhdrstore(c, std::span<uint8_t, kHdrSize>(rec, kHdrSize));
  int rc = syswrite(c, 0, rec, kHdrSize);
  if (rc != 0) return TL_IOERR;
  c->hdrdirty = 0;
  return 0;
}

// ---- file primitives ---------------------------------------------------------------------

int sysread(CFILE_PSP* c, int64_t off, void* buf, int n) {
  long got = rf_fault_pread(c->handle, buf, n, off);
  if (got < 0) {
    c->ioerr = errno;
    return -1;
  }
  return got < n ? TL_SHORTREAD : 0;
}

int syswrite(CFILE_PSP* c, int64_t off, const void* buf, int n) {
  if (g_side.handle == c->handle) g_side.n = 0;
  long done = rf_fault_pwrite(c->handle, buf, n, off);
  if (done != n) {
    c->ioerr = done < 0 ? errno : ENOSPC;
    bwritefailed(c, TL_WRITE);
    return TL_WRITE;
  }
  return 0;
}

int sysflush(CFILE_PSP* c) {
  if (rf_fault_flush(c->handle) != 0) {
    c->ioerr = errno;
    bwritefailed(c, TL_IOERR);
    return -1;
  }
  return 0;
}

void bwritefailed(CFILE_PSP* c, int code) {
  if (c->upddepth > 0 && c->wfail == 0) c->wfail = code;
}

// ---- blocks ---------------------------------------------------------------------------------

int breadblk(CFILE_PSP* c, int32_t blk, uint8_t* img) {
  if (blk < 0) return TL_NEGBLOCK;
  return sysread(c, block_offset(blk), img, kBlockSize);
}

int bwriteblk(CFILE_PSP* c, int32_t blk, const uint8_t* img) {
  if (blk < 0) return TL_NEGBLOCK;
  // A block leaving the cache in mid-bracket: journal it together with the
  // file's other dirty blocks, so that one flush covers the evictions that
  // follow instead of one flush each.
  if (jneeded(c) && (jmissing(c, blk) || !c->markdone)) {
    int rc = bstageall(c, blk);
    if (rc != 0) return rc;
  }
  int rc = syswrite(c, block_offset(blk), img, kBlockSize);
  if (rc != 0) return rc;
  jwritten(c, blk);
  if ((c->ttype == 1 || c->ttype == 2) && c->partner && ld16(img + kNodeLevel) != bord16(c->byteorder, kLevelTnFirst) &&
      ld16(img + kNodeLevel) != bord16(c->byteorder, kLevelTnNext)) {
    uint8_t data[5] = {4};
    st32(data + 1, static_cast<uint32_t>(bord32(c->byteorder, blk)));
    return translog(c, TE_BLOCK, data);
  }
  return 0;
}

bool bfetchchecked() { return g_last_fetched && g_last_fetched->checked; }

void bfetchcheckpassed() {
  if (g_last_fetched) g_last_fetched->checked = true;
}

ENTOFFS* bfetchoffs() { return g_last_fetched && g_last_fetched->checked ? &g_last_fetched->offs : nullptr; }

namespace {

// The cache entry of blk, read from the file when the cache does not hold
// it; or, with *side set and null, its image in the side run. Null with
// *rc set on failure.
CacheEntry* fetch_entry(CFILE_PSP* c, int32_t blk, int* rc, uint8_t** side) {
  *rc = check_change(c);
  *side = nullptr;
  if (*rc != 0) return nullptr;
  if (blk >= c->nblocks) {
    *rc = rf_damaged(c, blk, "block beyond the blocks present");
    return nullptr;
  }
  if (g_side.holds(c, blk)) {
    *side = g_side.image(blk);
    return nullptr;
  }
  bool found = false;
  CacheEntry* e = cache_slot(c, blk, found, *rc);
  if (!e || found) return e;
  *rc = read_native(c, blk, e->img);
  if (*rc == 0) return e;
  forget(*e);
  return nullptr;
}

bool cache_on() { return g_cache && !g_cache->entries.empty(); }

}  // namespace

int bgetblk(CFILE_PSP* c, NODEBUF* b, int32_t blk) {
  g_last_fetched = nullptr;
  if ((b == &nb_work || b == &nb_trans || b == &nb_roll) && bbufholds(*b, c, blk)) return 0;
  if (blk < 0) return TL_NEGBLOCK;
  int rc = 0;
  if (!cache_on()) {
    if (blk >= c->nblocks) return rf_damaged(c, blk, "block beyond the blocks present");
    rc = read_native(c, blk, b->img);
  } else {
    uint8_t* side;
    CacheEntry* e = fetch_entry(c, blk, &rc, &side);
    if (!e && !side) return rc;
    std::copy_n(e ? e->img : side, kBlockSize, b->img);
    g_last_fetched = e;
  }
  if (rc != 0) {
    bbufuntag(*b);
    return rc;
  }
  std::fill(b->img + kBlockSize, b->img + kBlockSize + kNodeSpare, 0);
  bbuftag(*b, c, blk);
  return 0;
}

uint8_t* bviewblk(CFILE_PSP* c, int32_t blk, int* rc) {
  g_last_fetched = nullptr;
  *rc = blk < 0 ? TL_NEGBLOCK : 0;
  if (blk < 0 || !cache_on()) return nullptr;
  uint8_t* side;
  CacheEntry* e = fetch_entry(c, blk, rc, &side);
  g_last_fetched = e;
  return e ? e->img : side;
}

int bsideread(CFILE_PSP* c, int32_t blk, int n) {
  if (!cache_on() || blk < 0) return 0;
  int rc = check_change(c);
  if (rc != 0) return rc;
  if (g_side.holds(c, blk)) return 0;
  n = std::min({n, kPrefetchMax, c->nblocks - blk});
  int run = 0;
  while (run < n && !g_cache->index.find(c, c->handle, blk + run)) ++run;
  if (run < 2) return 0;  // one block: the fetch reads it
  g_side.n = 0;
  if (sysread(c, block_offset(blk), g_side.img, run * kBlockSize) != 0) return 0;  // the fetch reads and reports
  // A block that fails the quick look ends the run: its fetch reads it
  // again and reports it.
  int good = 0;
  for (; good < run; ++good) {
    uint8_t* img = g_side.img + static_cast<size_t>(good) * kBlockSize;
    bnodein(c->byteorder, img);
    if (!plausible(nodehdr_of(img))) break;
  }
  g_side.file = c;
  g_side.handle = c->handle;
  g_side.drops = bdropcount();
  g_side.first = blk;
  g_side.n = good;
  return run;
}

int bprefetch(CFILE_PSP* c, int32_t blk, int n, bool soon) {
  if (!cache_on() || blk < 0) return 0;
  int rc = check_change(c);
  if (rc != 0) return rc;
  // A quarter of the cache at most, so that a prefetch never pushes out
  // what the walk that asked for it still uses.
  n = std::min({n, kPrefetchMax, c->nblocks - blk, static_cast<int>(g_cache->entries.size()) / 4});
  int run = 0;
  while (run < n && !g_cache->index.find(c, c->handle, blk + run)) ++run;
  if (run < 2) return 0;  // one block: the fetch reads it
  static uint8_t buf[kPrefetchMax * kBlockSize];
  if (sysread(c, block_offset(blk), buf, run * kBlockSize) != 0) return 0;  // the fetch reads and reports
  // The blocks read ahead go in as the least recently used: the one a walk
  // fetches next moves to the front then, and those it never fetches are
  // the first to go instead of what the cache held before.
  CacheEntry* filled[kPrefetchMax];
  int nfilled = 0;
  for (int i = 0; i < run; ++i) {
    const CacheEntry* lru = victim();
    if (lru->owner && lru->dirty) break;  // making room would write: leave it to the fetches
    uint8_t* img = buf + i * kBlockSize;
    bnodein(c->byteorder, img);
    if (!plausible(nodehdr_of(img))) continue;
    bool found = false;
    CacheEntry* e = cache_slot(c, blk + i, found, rc);
    if (!e) return rc;
    std::copy_n(img, kBlockSize, e->img);
    filled[nfilled++] = e;
  }
  if (soon) {
    for (CacheEntry* e : std::span(filled, nfilled) | std::views::reverse) to_front(*e);
  } else {
    for (CacheEntry* e : std::span(filled, nfilled)) to_back(*e);
  }
  return run;
}

int bputblk(CFILE_PSP* c, NODEBUF* b, int32_t blk) {
  NODEHDR h = nodehdr(*b);
  if (h.count < 0 || h.free < 0) return rf_damaged(c, blk, "node overflows, not written");
  if (blk < 0) return TL_NEGBLOCK;
  c->hdrdirty = 1;
  bbuftag(*b, c, blk);
  untag_others(c, b, blk);
  if (g_side.holds(c, blk)) g_side.n = 0;
  if (!g_cache || g_cache->entries.empty()) return write_native(c, blk, b->img);
  int rc = check_change(c);
  if (rc != 0) return rc;
  bool found = false;
  CacheEntry* e = cache_slot(c, blk, found, rc);
  if (!e) return rc;
  if (found) keep_before(c, *e);
  std::copy_n(b->img, kBlockSize, e->img);
  e->checked = false;
  e->offs.n = -1;
  const bool now = c->level == 3 || (c->level == 2 && h.level == 0);
  set_dirty(*e, true);
  if (now) return write_back(*e);
  return blk >= c->nblocks ? rf_damaged(c, blk, "block written beyond the blocks present") : 0;
}

int bwritetn(CFILE_PSP* c, NODEBUF* b, int32_t blk) {
  NODEHDR h = nodehdr(*b);
  if (h.count < 0 || h.free < 0) return rf_damaged(c, blk, "transaction node overflows");
  // Inside a journaled bracket the node waits in the cache like any other
  // block, so that it is journaled and written with them at the bracket's
  // end instead of forcing a journal flush of its own. Not with a partner:
  // its block entries are logged while the bracket's end writes.
  const bool copies = c->partner && (c->ttype == 1 || c->ttype == 2);
  if (jneeded(c) && !copies && g_cache && !g_cache->entries.empty()) return bputblk(c, b, blk);
  bdropblk(c, blk);
  c->hdrdirty = 1;
  bbuftag(*b, c, blk);
  untag_others(c, b, blk);
  return write_native(c, blk, b->img);
}

int breadtn(CFILE_PSP* c, NODEBUF* b, int32_t blk) {
  int rc = bgetblk(c, b, blk);
  // A node that the bracket stored in the cache stays there until the
  // bracket writes it.
  if (!jneeded(c)) bdropblk(c, blk);
  return rc;
}

// ---- allocation -------------------------------------------------------------------------------

int32_t balloc(CFILE_PSP* c) {
  int32_t blk;
  if (c->freeblk != -1) {
    blk = c->freeblk;
    if (blk < 0 || blk >= c->nextblk) {
      rf_damaged(c, blk, "free-block list points outside the used blocks");
      return -1;
    }
    if (bgetblk(c, &nb_alloc, blk) != 0) return -1;
    NODEHDR h = nodehdr(nb_alloc);
    if (h.level != kLevelFree) {
      rf_damaged(c, blk, "free-block list holds a block in use");
      return -1;
    }
    c->freeblk = h.right;
  } else {
    blk = c->nextblk++;
  }
  if (c->level >= 1 && c->level <= 3) {
    if (bputhdr(c) != 0) return -1;
  } else {
    c->hdrdirty = 1;
  }
  return blk;
}

int bfree(CFILE_PSP* c, NODEBUF* b, int32_t blk) {
  NODEHDR h = nodehdr(*b);
  h.level = kLevelFree;
  h.first = -1;
  h.left = -1;
  h.right = c->freeblk;
  setnodehdr(*b, h);
  c->freeblk = blk;
  if (c->level >= 1 && c->level <= 3) return bputhdr(c);
  c->hdrdirty = 1;
  return 0;
}

// A file grows by what it needs, or by an eighth of itself up to kGrowMax
// blocks when that is more, in one write: every growth changes the file's
// size, and a flush that must carry a new size costs the file system a
// journal commit besides the data.
constexpr int32_t kGrowMax = 64;

static int extend_to(CFILE_PSP* c, int32_t spare) {
  std::fill(std::begin(nb_zero.img), std::end(nb_zero.img), 0);
  bbufuntag(nb_zero);
  if (c->nblocks - c->nextblk >= spare) return 0;
  const int32_t to = std::max(c->nextblk + spare, c->nblocks + std::min(kGrowMax, c->nblocks / 8));
  static const uint8_t zeros[kGrowMax * kBlockSize] = {};
  while (c->nblocks < to) {
    const int32_t n = std::min(kGrowMax, to - c->nblocks);
    // Beyond the blocks present: nothing to journal, nothing refers to it
    // yet; a replay makes the file as long as the header says.
    int rc = syswrite(c, block_offset(c->nblocks), zeros, n * kBlockSize);
    if (rc != 0) {
      c->ioerr = rc;
      return rc;
    }
    c->nblocks += n;
    c->hdrdirty = 1;
  }
  if (c->mode == 'E' && c->level >= 1 && c->level <= 3) {
    int rc = sysflush(c);
    if (rc == 0) rc = bputhdr(c);
    return rc;
  }
  c->extended = 1;
  return 0;
}

int bextend(CFILE_PSP* c) {
  int rc = extend_to(c, cur_height(c) + 1);
  if (rc == 0 && c->partner && (c->ttype == 1 || c->ttype == 2)) rc = extend_to(c->partner, cur_height(c) + 1);
  return rc;
}

int bextendrec(CFILE_PSP* c, int nkeys) {
  int rc = extend_to(c, (nkeys + 1) * (cur_height(c) + 1));
  if (rc == 0 && c->partner && (c->ttype == 1 || c->ttype == 2))
    rc = extend_to(c->partner, (nkeys + 1) * (cur_height(c) + 1));
  return rc;
}

// ---- cache -----------------------------------------------------------------------------------

int bmakecache() {
  if (g_cache) return 0;
  auto cache = std::unique_ptr<Cache>(new (std::nothrow) Cache);
  if (!cache) return TL_NOMEM;
  try {
    cache->entries.resize(g_cache_size);
    cache->rebuild();
  } catch (const std::bad_alloc&) {
    return TL_NOMEM;
  }
  g_cache = std::move(cache);
  return 0;
}

static bool cache_in_use() {
  if (!g_cache) return false;
  return std::any_of(g_cache->entries.begin(), g_cache->entries.end(),
                     [](const CacheEntry& e) { return e.owner != nullptr; });
}

int bsetcache(int entries) {
  if (entries < 0 || cache_in_use()) return -1;
  g_cache_size = entries;
  if (g_cache) {
    g_cache->entries.resize(entries);
    g_cache->rebuild();
  }
  return 0;
}

int bfreecache() {
  if (cache_in_use()) return -1;
  g_cache.reset();
  return 0;
}

void bcachedirtyblocks(const CFILE_PSP* c, std::vector<int32_t>* out) {
  if (!g_cache) return;
  for (const CacheEntry* e : dirty_of(c)) out->push_back(e->blk);
}

bool bcachedirty(const CFILE_PSP* c) {
  if (!g_cache) return false;
  for (const CacheEntry* e : g_cache->dirty)
    if (owns(*e, c)) return true;
  return false;
}

void bcachesettle(const CFILE_PSP* c) {
  if (!g_cache || g_cache->kept == 0) return;
  CacheEntry* same[kKeptMost];
  size_t n = 0;
  for (CacheEntry* e : g_cache->dirty)
    if (e->before && owns(*e, c) && std::equal(e->img, e->img + kBlockSize, e->before.get())) same[n++] = e;
  for (CacheEntry* e : std::span(same, n)) set_dirty(*e, false);
}

void bcacheimages(const CFILE_PSP* c, std::vector<int32_t>* blks, std::vector<uint8_t>* imgs) {
  blks->clear();
  imgs->clear();
  if (!g_cache) return;
  const std::vector<CacheEntry*> dirty = dirty_of(c);
  blks->reserve(dirty.size());
  imgs->reserve(dirty.size() * kBlockSize);
  for (const CacheEntry* e : dirty) {
    blks->push_back(e->blk);
    imgs->insert(imgs->end(), e->img, e->img + kBlockSize);
    bnodeout(c->byteorder, imgs->data() + imgs->size() - kBlockSize);
  }
}

namespace {

constexpr size_t kRunMax = 64;

// A block that may go out inside a run of others: nothing has to happen
// just before it (its before-image logged, the mark set) or after it
// (a block copy logged for the partner file).
bool runs_with_others(const CFILE_PSP* c, int32_t blk) {
  if (jneeded(c) && (jmissing(c, blk) || !c->markdone)) return false;
  return !((c->ttype == 1 || c->ttype == 2) && c->partner);
}

// How many entries from `at` on hold consecutive blocks that may go out in
// one write (at least one).
size_t run_at(const CFILE_PSP* c, const std::vector<CacheEntry*>& dirty, size_t at) {
  size_t n = 1;
  if (!runs_with_others(c, dirty[at]->blk)) return n;
  while (at + n < dirty.size() && n < kRunMax && dirty[at + n]->blk == dirty[at]->blk + static_cast<int32_t>(n) &&
         runs_with_others(c, dirty[at + n]->blk))
    ++n;
  return n;
}

int write_run(CFILE_PSP* c, CacheEntry* const* run, size_t n) {
  static uint8_t buf[kRunMax * kBlockSize];
  for (size_t i = 0; i < n; ++i) {
    std::copy_n(run[i]->img, kBlockSize, buf + i * kBlockSize);
    bnodeout(c->byteorder, buf + i * kBlockSize);
  }
  int rc = syswrite(c, block_offset(run[0]->blk), buf, static_cast<int>(n * kBlockSize));
  if (rc != 0) return rc;
  for (size_t i = 0; i < n; ++i) {
    jwritten(c, run[i]->blk);
    set_dirty(*run[i], false);
  }
  return 0;
}

}  // namespace

int bcachewrite(CFILE_PSP* c, int32_t from) {
  if (!g_cache) return 0;
  // Consecutive blocks go out in one write each: a commit of many appended
  // blocks costs a few writes, not one a block.
  std::vector<CacheEntry*> dirty = dirty_of(c);
  std::erase_if(dirty, [from](const CacheEntry* e) { return e->blk < from; });
  for (size_t at = 0; at < dirty.size();) {
    const size_t n = run_at(c, dirty, at);
    int rc = n > 1 ? write_run(c, &dirty[at], n) : write_back(*dirty[at]);
    if (rc != 0) return rc;
    at += n;
  }
  return 0;
}

int bcacheflush(CFILE_PSP* c) {
  int rc = bcachewrite(c);
  if (rc != 0) return rc;
  // Durability depends on it: a failed flush is a failed write-back.
  return sysflush(c) == 0 ? 0 : TL_IOERR;
}

int bcacheclose(CFILE_PSP* c) {
  bbufdrop(c);
  int rc = bcacheflush(c);
  if (rc != 0) return rc;
  bdropcache(c);
  return 0;
}

void bdropcache(CFILE_PSP* c) {
  bbufdrop(c);
  if (!g_cache) return;
  // forget() takes each out of the file's chain, which goes with the last.
  for (auto file = g_cache->by_file.find({c, c->handle}); file != g_cache->by_file.end();
       file = g_cache->by_file.find({c, c->handle}))
    forget(*file->second);
}

void bdropblk(CFILE_PSP* c, int32_t blk) {
  if (!g_cache) return;
  if (CacheEntry* hit = g_cache->index.find(c, c->handle, blk)) forget(*hit);
}

static uint64_t g_drops = 0;  // bbufdrop calls, process-wide

void bbufdrop(const CFILE_PSP* c) {
  ++g_drops;
  for (NODEBUF* b : {&nb_work, &nb_alloc, &nb_trans, &nb_roll, &nb_zero})
    if (b->tagctx == c) bbufuntag(*b);
}

uint64_t bdropcount() { return g_drops; }

// ---- damage -------------------------------------------------------------------------------

int rf_damaged(const CFILE_PSP* c, int32_t blk, const char* what) {
  g_damage_reporter(c->filename, blk, what);
  return TL_DAMAGED;
}

void rf_set_damage_reporter(RF_DAMAGE_REPORTER reporter) {
  g_damage_reporter = reporter ? reporter : rf_damage_to_stderr;
}

void rf_damage_to_stderr(const char* file, int32_t blk, const char* what) {
  if (blk == kNoBlock)
    std::fprintf(stderr, "record file %s: header: %s\n", file, what);
  else
    std::fprintf(stderr, "record file %s: block %d: %s\n", file, blk, what);
}
