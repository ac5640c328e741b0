// Before-image journal (see rf_journal.h for the protocol and the format).
//
// State per context: the journal file (opened on first use, created when
// missing, its directory flushed after a create), the blocks journaled in
// the current outermost bracket, and the blocks present when the bracket
// began (blocks at or above it did not exist before: nothing to restore).
#include "mora/rf/rf_journal.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_fault.h"
#include "platform/file.h"

struct RFJOURNAL {
  std::string path;
  plat::File file;
  int32_t startblocks = 0;
  bool hdrdone = false;       // the header's before-image is staged
  bool pending = false;       // staged but not flushed
  uint32_t count = 0;         // images written in this bracket
  uint32_t imgcounter = 0;    // counter carried by this bracket's images
  std::unordered_set<int32_t> done;
};

namespace {

constexpr int kJImage = 24 + kBlockSize;
constexpr int kJCount = 1016;
constexpr int kJHdrSum = 1020;

uint32_t checksum(const uint8_t* p, int n) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

int64_t image_offset(uint32_t i) { return kBlockSize + int64_t{kJImage} * i; }


int jwrite(CFILE_PSP* c, int64_t off, const void* p, int n) {
  long done = rf_fault_pwrite(c->jrnl->file.fd(), p, n, off);
  if (done == n) return 0;
  c->ioerr = done < 0 ? errno : ENOSPC;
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
  int err = j->file.open(j->path, plat::kRead | plat::kWrite, plat::kShareAll,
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

}  // namespace

int jattach(CFILE_PSP* c, const char* path) {
  c->jrnl = new (std::nothrow) RFJOURNAL;
  if (!c->jrnl) return TL_NOMEM;
  c->jrnl->path = std::string(path) + ".jnl";
  return 0;
}

void jdetach(CFILE_PSP* c) {
  if (c->jrnl && c->jrnl->file.is_open()) rf_fault_forget(c->jrnl->file.fd());
  delete c->jrnl;
  c->jrnl = nullptr;
}

bool jneeded(const CFILE_PSP* c) {
  return c->jrnl && c->level == 4 && c->markon && c->upddepth > 0;
}

void jbegin(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  if (!j) return;
  j->startblocks = c->nblocks;
  j->hdrdone = j->pending = false;
  j->count = 0;
  j->done.clear();
}

int jstage(CFILE_PSP* c, int32_t blk) {
  RFJOURNAL* j = c->jrnl;
  if (!j) return 0;
  int rc = jopen(c);
  if (rc != 0) return rc;
  if (!j->hdrdone) {
    uint8_t head[kBlockSize] = {};
    rc = sysread(c, 0, head, kHdrSize);
    if (rc != 0) return rc;
    const uint32_t order = ldu32(head + kHdrByteOrder);
    j->imgcounter = static_cast<uint32_t>(bord32(order, ld32(head + kHdrChgCount))) + 1;
    st32(head + kJHdrSum, checksum(head, kHdrSize));
    rc = jwrite(c, 0, head, kBlockSize);  // count 0 until jsync
    if (rc != 0) return rc;
    j->hdrdone = j->pending = true;
  }
  if (blk < 0 || blk >= j->startblocks || j->done.count(blk)) return 0;
  uint8_t img[kJImage] = {};
  rc = breadblk(c, blk, img + 24);
  if (rc != 0) return rc;
  st32(img + 8, static_cast<uint32_t>(blk));
  st32(img + 12, checksum(img + 24, kBlockSize));
  st32(img + 20, j->imgcounter);
  rc = jwrite(c, image_offset(j->count), img, kJImage);
  if (rc != 0) return rc;
  ++j->count;
  j->done.insert(blk);
  j->pending = true;
  return 0;
}

int jsync(CFILE_PSP* c) {
  RFJOURNAL* j = c->jrnl;
  if (!j || !j->pending) return 0;
  uint8_t n[4];
  st32(n, j->count);
  int rc = jwrite(c, kJCount, n, 4);
  if (rc != 0) return rc;
  if (rf_fault_flush(j->file.fd()) != 0) {
    c->ioerr = errno;
    return TL_IOERR;
  }
  j->pending = false;
  return 0;
}

int jprotect(CFILE_PSP* c, int32_t blk) {
  int rc = jstage(c, blk);
  return rc != 0 ? rc : jsync(c);
}

int jrestore(CFILE_PSP* c) {
  if (!c->jrnl) return TL_INTERRUPTED;
  RFJOURNAL* j = c->jrnl;
  if (!j->file.is_open() && !std::filesystem::exists(j->path)) {
    std::fprintf(stderr, "record file %s: interrupted update and no journal\n", c->filename);
    return TL_INTERRUPTED;
  }
  int rc = jopen(c);
  if (rc != 0) return rc;
  uint8_t head[kBlockSize];
  if (jread(c, 0, head, kBlockSize) != 0) return rf_damaged(c, kNoBlock, "journal header unreadable");
  if (ldu32(head + kJHdrSum) != checksum(head, kHdrSize)) return rf_damaged(c, kNoBlock, "journal header checksum wrong");
  const uint32_t order = ldu32(head + kHdrByteOrder);
  const uint32_t counter = static_cast<uint32_t>(bord32(order, ld32(head + kHdrChgCount))) + 1;
  const uint32_t count = ldu32(head + kJCount);
  // A block is overwritten only after the flush that made its image durable,
  // and that flush made every earlier image durable too. So the images that
  // matter form a valid prefix; the first image that is torn, short or of
  // another generation ends it (its block was never overwritten). An image
  // of the same generation left by an earlier, restored bracket holds the
  // same before-state, so taking it is harmless.
  std::vector<std::vector<uint8_t>> images;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> img(kJImage);
    if (jread(c, image_offset(i), img.data(), kJImage) != 0) break;
    if (ldu32(img.data() + 20) != counter || ldu32(img.data() + 12) != checksum(img.data() + 24, kBlockSize))
      break;
    images.push_back(std::move(img));
  }
  // Put everything back, make it durable, and only then drop the mark.
  for (auto it = images.rbegin(); it != images.rend(); ++it) {
    rc = syswrite(c, block_offset(ld32(it->data() + 8)), it->data() + 24, kBlockSize);
    if (rc != 0) return rc;
  }
  rc = syswrite(c, 0, head, kHdrSize);
  if (rc == 0 && sysflush(c) != 0) rc = TL_IOERR;
  if (rc == 0) rc = clrwrit(c);
  if (rc != 0) return rc;
  bdropcache(c);
  bposstale(c);
  j->done.clear();
  j->hdrdone = j->pending = false;
  j->count = 0;
  return breadhdr(c);
}
