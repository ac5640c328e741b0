// The unique file id (UFID) registry: one entry per stored file that many
// requests share, its use ids, use bits and use count, the deletion of the
// file with its last use, and the recount after a restart.
//
// Entry (FM_Q_ENTRY), one record of the direct secure queue KVXFMQ (512-byte
// blocks, so each 500-byte part is the payload of one block; little-endian):
//   part 0, the header             parts 1..n, the use bits
//   0   file name [256]            0  bits set in this part u16
//   256 request id (req_id, 88)    2  3984 use bits [498]
//   344 subrequest id [16]
//   360 state value u16            use id u: part u / 3984 + 1, byte
//   362 invalid flag u16           2 + (u mod 3984) / 8, bit 1 << (u mod 8)
//   364 next use id u16
//   366 use count u16              n = min(MAX TARGETS, 16000) / 3984 + 3
//   368 reserved [4]               record length 500 * (n + 1)
//   372 instance u32
//   376 reserved [124]             (only the first 376 bytes are rewritten)
//
// Control block (croca part 9, FM_UFID_FLAGS): recovered, last-instance
// owner in use, next instance, last-instance owner. The last-instance owner
// is the newest entry: its record outlives its file (marked invalid) so
// that the recovery can find the highest instance; a newer entry deletes it.
//
// Invariants:
//   1. A use-bit part is written before the header that counts it, so a
//      header's use count is trusted only after a recount; the recovery and
//      the taker of an abandoned mutex recount from the parts.
//   2. A file is deleted only after its record says so: the cleared use
//      bits or the invalid flag are on disk first. The record goes only
//      after its file: a crash at any point leaves a record whose file goes,
//      which the recovery of the next start finishes (file and record),
//      never a use without its file nor a file without its record.
//   3. Every change of an entry or of the control block happens under the
//      named mutex MRXFMSEM; test_use, getname and get_ss read without it.
//
// Locks: MRXFMSEM, then the queue services' own ("qaccsm4" and below).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/ng.h"
#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_int.h"
#include "mora/fs/fs_ufid.h"
#include "platform/fault.h"

namespace {

namespace bytes = co::bytes;

constexpr const char* kQueueName = "KVXFMQ";
constexpr const char* kMutexName = "MRXFMSEM";
constexpr uint16_t kQueueBlocks = 128;
constexpr uint16_t kQueueBlockSize = 512;

// Header fields (part 0).
constexpr size_t kOffName = 0;
constexpr size_t kOffReqId = 256;
constexpr size_t kOffSubreq = 344;
constexpr size_t kOffState = 360;
constexpr size_t kOffInvalid = 362;
constexpr size_t kOffNextUse = 364;
constexpr size_t kOffUseCount = 366;
constexpr size_t kOffInstance = 372;
constexpr size_t kSubreqLen = 16;

constexpr uint16_t kCorrelRequest = 1;

// The control block in croca part 9 (12 bytes, zero when the area is made).
struct FM_UFID_FLAGS {
  uint16_t recovered;
  uint16_t owner_in_use;
  uint32_t next_instance;
  uint32_t owner;
};
static_assert(sizeof(FM_UFID_FLAGS) == 12);
static_assert(sizeof(FM_UFID_FLAGS) == sizeof(CROCA::ufid));

FM_UFID_FLAGS& flags(CO_CTX ctx) { return *static_cast<FM_UFID_FLAGS*>(co_croca(ctx, 9)); }

CO_QUEUE_REC* queue(CO_CTX ctx) { return static_cast<CO_QUEUE_REC*>(co_tcb(ctx)->fm_qhandle); }

// An entry's bytes: the header and the use-bit parts read so far.
class Entry {
 public:
  explicit Entry(uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  void resize(size_t size) { size_ = size; }

  uint16_t u16(size_t off) const { return bytes::load16le(data_ + off); }
  void set16(size_t off, uint16_t v) { bytes::store16le(data_ + off, v); }
  uint32_t instance() const { return bytes::load32le(data_ + kOffInstance); }
  void set_instance(uint32_t v) { bytes::store32le(data_ + kOffInstance, v); }
  bool invalid() const { return u16(kOffInvalid) != 0; }
  uint16_t use_count() const { return u16(kOffUseCount); }
  uint16_t next_use() const { return u16(kOffNextUse); }
  char* name() const { return reinterpret_cast<char*>(data_ + kOffName); }
  req_id reqid() const {
    req_id r;
    std::memcpy(&r, data_ + kOffReqId, sizeof r);
    return r;
  }
  // The subrequest id, terminated.
  std::string subreq() const {
    return std::string(bytes::field_get(reinterpret_cast<const char*>(data_ + kOffSubreq), kSubreqLen));
  }
  bool has_reqid() const { return data_[kOffReqId] != 0 || data_[kOffReqId + 16] != 0; }
  void take_reqid(const req_id* rid, const char* subreq) {
    std::memcpy(data_ + kOffReqId, rid, sizeof *rid);
    bytes::field_put_padded(reinterpret_cast<char*>(data_ + kOffSubreq), kSubreqLen,
                            subreq ? bytes::field_get(subreq, kSubreqLen) : std::string_view{}, '\0');
  }

  // The part that holds use id u, and its byte and bit.
  static uint32_t part_of(uint32_t u) { return u / FM_BITS_PER_PART + 1; }
  uint8_t* part(uint32_t p) const { return data_ + size_t{p} * FM_PART_LEN; }
  uint8_t& bit_byte(uint32_t u) const { return part(part_of(u))[2 + (u % FM_BITS_PER_PART) / 8]; }
  static uint8_t bit_mask(uint32_t u) { return static_cast<uint8_t>(1u << (u % 8)); }
  // Parts 1.. that the bytes held contain.
  uint32_t parts_held() const { return size_ / FM_PART_LEN > 0 ? uint32_t(size_ / FM_PART_LEN - 1) : 0; }
  // The sum of the counts of the parts held.
  uint32_t recount() const {
    uint32_t n = 0;
    for (uint32_t p = 1; p <= parts_held(); ++p) n += bytes::load16le(part(p));
    return n;
  }

 private:
  uint8_t* data_;
  size_t size_;
};

uint16_t queue_failure(CO_CTX ctx, const char* fn, const char* what, uint16_t rc) {
  co_trc2(ctx, 5, TRC_FS, fn, "%s returned rc = %hx", what, rc);
  return FM_RC_FAILURE;
}

void no_memory(CO_CTX ctx) { co_log2(ctx, KVXNG075E, nullptr, CO_MSG_LOG, nullptr, nullptr); }

uint16_t rewrite_header(CO_CTX ctx, const char* fn, const Entry& e, uint16_t id) {
  uint16_t rc = co_update_secq(ctx, queue(ctx), e.data(), FM_HDR_WRITE_LEN, id);
  return rc ? queue_failure(ctx, fn, "co_update_secq", rc) : FM_RC_OK;
}

uint16_t rewrite_part(CO_CTX ctx, const char* fn, const Entry& e, uint16_t id, uint32_t p) {
  uint16_t rc = co_updblk_secq(ctx, queue(ctx), e.part(p), FM_PART_LEN, id, static_cast<uint16_t>(p));
  return rc ? queue_failure(ctx, fn, "co_updblk_secq", rc) : FM_RC_OK;
}

uint16_t delete_record(CO_CTX ctx, const char* fn, uint16_t id) {
  uint16_t rc = co_delelt_secq(ctx, queue(ctx), id);
  return rc ? queue_failure(ctx, fn, "co_delelt_secq", rc) : FM_RC_OK;
}

// The last-instance owner goes when a newer entry takes its place, unless it
// still has a use. A task that died between the owner's deletion and the
// flags left an owner whose record is gone: it is forgotten, and when the
// newer entry got its id (`fresh`) not deleted, or the new entry would go.
uint16_t drop_idle_owner(CO_CTX ctx, const char* fn, uint16_t level, uint32_t fresh = FM_NONE) {
  FM_UFID_FLAGS& f = flags(ctx);
  if (f.owner == FM_NONE || f.owner_in_use) return FM_RC_OK;
  if (f.owner == fresh) {
    f.owner = FM_NONE;
    return FM_RC_OK;
  }
  co_trc2(ctx, level, TRC_FS, fn, "delete last instance owner %hu", static_cast<uint16_t>(f.owner));
  uint16_t rc = co_delelt_secq(ctx, queue(ctx), static_cast<uint16_t>(f.owner));
  if (rc != CO_OK && rc != CO_RC_SECQ_NO_RECORD) return queue_failure(ctx, fn, "co_delelt_secq", rc);
  f.owner = FM_NONE;
  return FM_RC_OK;
}

// Corrects every valid header whose use count differs from its parts. Run
// by the taker of a mutex whose holder died between a part and its header;
// unlike the recovery it deletes nothing, since live tasks hold handles.
void repair_counts(CO_CTX ctx, Entry e) {
  const char* fn = "db_ufid_repair";
  uint16_t id = SECQ_START;
  for (;;) {
    uint16_t len = static_cast<uint16_t>(e.size());
    uint16_t rc = co_getnxt_secq(ctx, queue(ctx), e.data(), &len, &id, nullptr);
    if (rc == CO_RC_SECQ_TRUNCATED) continue;  // longer than this size: the recovery's
    if (rc != CO_OK) return;
    Entry got(e.data(), len);
    if (got.invalid() || got.recount() == got.use_count()) continue;
    co_trc2(ctx, 4, TRC_FS, fn, "recovered use count for file id %hu is %hu", id, uint16_t(got.recount()));
    got.set16(kOffUseCount, static_cast<uint16_t>(got.recount()));
    rewrite_header(ctx, fn, got, id);
  }
}

// MRXFMSEM for the length of a scope. A holder that died may have left a
// use-bit part without its header: the counts are put right before going on.
class UfidLock {
 public:
  explicit UfidLock(CO_CTX ctx) : ctx_(ctx) {
    if (co_open_sema4(ctx, kMutexName, &sem_, 0, CO_SEM_MUTEX) != CO_OK) return;
    bool abandoned = false;
    if (co_req_sema4_ex(ctx, sem_, CO_SEM_WAIT_FOREVER, &abandoned) != CO_OK) {
      sem_ = nullptr;
      return;
    }
    if (abandoned && queue(ctx) && flags(ctx).recovered) {
      co_trc2(ctx, 1, TRC_FS, "db_ufid", "the last holder of %s ended holding it", kMutexName);
      co::TaskMemory buf(ctx, fm_record_len(ctx), "db_ufid", CO_TSKMEM);
      if (buf.get()) repair_counts(ctx, Entry(static_cast<uint8_t*>(buf.get()), fm_record_len(ctx)));
    }
  }
  ~UfidLock() {
    if (sem_) co_clear_sema4(ctx_, sem_);
  }
  bool held() const { return sem_ != nullptr; }
  UfidLock(const UfidLock&) = delete;
  UfidLock& operator=(const UfidLock&) = delete;

 private:
  CO_CTX ctx_;
  CO_SEM_REC* sem_ = nullptr;
};

// The task's first registry call opens mutex and queue (db_ufid_init).
uint16_t ensure_open(CO_CTX ctx) { return co_tcb(ctx)->fm_shandle ? FM_RC_OK : db_ufid_init(ctx); }

// Reads an entry's first `want` bytes at the handle's element id and checks
// it against the handle: 0, 516 or 515.
uint16_t read_checked(CO_CTX ctx, const char* fn, const FS_UFID* h, Entry& e) {
  uint16_t len = static_cast<uint16_t>(e.size());
  uint16_t rc = co_getelt_secq(ctx, queue(ctx), e.data(), &len, static_cast<uint16_t>(h->element_id), nullptr);
  if (rc == CO_RC_SECQ_NO_RECORD || rc == CO_RC_SECQ_EMPTY) return FM_RC_BAD_HANDLE;
  if (rc != CO_OK && rc != CO_RC_SECQ_TRUNCATED) return queue_failure(ctx, fn, "co_getelt_secq", rc);
  e.resize(std::min<size_t>(len, e.size()));
  if (e.size() < FM_HDR_WRITE_LEN) return FM_RC_BAD_HANDLE;
  if (e.invalid()) {
    co_trc2(ctx, 3, TRC_FS, fn, "ufid invalid flag set");
    return FM_RC_BAD_HANDLE;
  }
  if (e.instance() != h->instance) {
    co_trc2(ctx, 3, TRC_FS, fn, "handle instance %lu does not match file instance %lu",
            static_cast<unsigned long>(h->instance), static_cast<unsigned long>(e.instance()));
    return FM_RC_BAD_HANDLE;
  }
  return FM_RC_OK;
}

// The request of a use: taken when the entry has none, else only compared.
// True when it was taken.
bool note_request(CO_CTX ctx, const char* fn, Entry& e, const req_id* rid, const char* subreq) {
  if (rid == nullptr) return false;
  if (!e.has_reqid()) {
    co_trc2(ctx, 3, TRC_FS, fn, "set req_id and subreq_id");
    e.take_reqid(rid, subreq);
    return true;
  }
  req_id own = e.reqid();
  std::string own_sub = e.subreq();
  if (!co_compare_reqid(ctx, rid, subreq, &own, own_sub.c_str()))
    co_trc2(ctx, 5, TRC_FS, fn, "%.16s@%.64s#%lu.%hu:%.16s does not match ufid req id %.16s@%.64s#%lu.%hu:%s",
            rid->user, rid->server, static_cast<unsigned long>(rid->seq_no), rid->recursion_no,
            subreq ? subreq : "", own.user, own.server, static_cast<unsigned long>(own.seq_no),
            own.recursion_no, own_sub.c_str());
  return false;
}

// The handle and its use id checked, the entry read up to the use id's
// part: the common start of adding, testing and releasing a use.
uint16_t read_use(CO_CTX ctx, const char* fn, const FS_UFID* h, Entry& e, uint16_t unregistered) {
  e.resize(size_t{Entry::part_of(h->use_id) + 1} * FM_PART_LEN);
  uint16_t rc = read_checked(ctx, fn, h, e);
  if (rc) return rc;
  if (h->use_id >= e.next_use() || e.parts_held() < Entry::part_of(h->use_id)) {
    co_trc2(ctx, 3, TRC_FS, fn, "handle contains unregistered use id");
    return unregistered;
  }
  return FM_RC_OK;
}

class Buffer {
 public:
  Buffer(CO_CTX ctx, size_t size) : mem_(ctx, static_cast<uint32_t>(size), "db_ufid", CO_TSKMEM), size_(size) {
    if (!mem_.get()) no_memory(ctx);
  }
  bool ok() const { return mem_.get() != nullptr; }
  Entry entry() const { return Entry(static_cast<uint8_t*>(mem_.get()), size_); }

 private:
  co::TaskMemory mem_;
  size_t size_;
};

// The common start of setting and releasing a use: the task open, the mutex
// held, the entry read up to the use's part and checked: 0, 515 or 516.
uint16_t start_use_change(CO_CTX ctx, const char* fn, const FS_UFID* handle, std::optional<UfidLock>& lock,
                          std::optional<Buffer>& buf, Entry& e) {
  if (uint16_t rc = ensure_open(ctx)) return rc;
  lock.emplace(ctx);
  if (!lock->held()) return FM_RC_FAILURE;
  if (handle->element_id == FM_NONE || handle->use_id == FM_NONE) return FM_RC_BAD_HANDLE;
  buf.emplace(ctx, size_t{Entry::part_of(handle->use_id) + 1} * FM_PART_LEN);
  if (!buf->ok()) return FM_RC_FAILURE;
  e = buf->entry();
  return read_use(ctx, fn, handle, e, FM_RC_BAD_HANDLE);
}

// Sets or clears use bit u with the counts of its part and of the entry.
void change_bit(Entry& e, uint32_t u, bool set) {
  uint8_t* part = e.part(Entry::part_of(u));
  const int step = set ? 1 : -1;
  if (set)
    e.bit_byte(u) |= Entry::bit_mask(u);
  else
    e.bit_byte(u) &= static_cast<uint8_t>(~Entry::bit_mask(u));
  bytes::store16le(part, static_cast<uint16_t>(bytes::load16le(part) + step));
  e.set16(kOffUseCount, static_cast<uint16_t>(e.use_count() + step));
}

std::string handle_text(const FS_UFID* h) {
  char t[48];
  std::snprintf(t, sizeof t, "handle %lu.%lu:%lu", static_cast<unsigned long>(h->element_id),
                static_cast<unsigned long>(h->instance), static_cast<unsigned long>(h->use_id));
  return t;
}

// The length that db_ufid_get's built name will have.
size_t built_name_len(CO_CTX ctx, const char* suffix, const char* dir) {
  const char* base = dir ? dir : fs_base_cfg(ctx).file_path;
  size_t len = std::strlen(base);
  if (len == 0 || base[len - 1] != '/') ++len;  // the separator that joins
  if (suffix) len += std::strlen(suffix) + 1;
  return len + 8;
}

// Releases an entry whose file goes (invariant 2): the invalid flag first,
// unless the record already says so by its cleared use bits (`uses_cleared`)
// and is not to be kept, then the file, then the record, which the
// last-instance owner keeps.
uint16_t retire_entry(CO_CTX ctx, const char* fn, Entry& e, uint16_t id, bool uses_cleared) {
  FM_UFID_FLAGS& f = flags(ctx);
  const bool owner = f.owner == id;
  if (owner || !uses_cleared) {
    e.set16(kOffInvalid, 1);
    if (uint16_t rc = rewrite_header(ctx, fn, e, id)) return rc;
    if (owner) f.owner_in_use = 0;
  }
  if (plat::fault_named("ufid_retire", id) != 0) return FM_RC_FAILURE;
  db_ufid_delfiles(ctx, e.data());
  if (owner) {
    co_trc2(ctx, 3, TRC_FS, fn, "last instance owner - keep entry");
    return FM_RC_OK;
  }
  co_trc2(ctx, 3, TRC_FS, fn, "delete entry");
  return delete_record(ctx, fn, id);
}

}  // namespace

uint32_t fm_parts(CO_CTX ctx) { return std::min<uint32_t>(fs_base_cfg(ctx).max_targets, 16000) / FM_BITS_PER_PART + 3; }

uint32_t fm_record_len(CO_CTX ctx) { return FM_PART_LEN * (fm_parts(ctx) + 1); }

uint16_t db_ufid_init(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  co_trc2(ctx, 3, TRC_FS, __func__, "ufid initialisation");
  // The queue first (it has locks of its own), so that a taker of an
  // abandoned mutex can already put the counts right.
  TCB* tcb = co_tcb(ctx);
  if (tcb->fm_qhandle == nullptr) {
    CO_QUEUE_REC* q = nullptr;
    uint16_t rc = co_open_secq(ctx, kQueueName, &q, kQueueBlocks, kQueueBlockSize, "DX");
    if (rc != CO_OK) return co_trc_fn_.ret(queue_failure(ctx, __func__, "co_open_secq", rc));
    tcb->fm_qhandle = q;
  }
  UfidLock lock(ctx);
  if (!lock.held()) return co_trc_fn_.ret(FM_RC_FAILURE);
  tcb->fm_shandle = 1;
  return co_trc_fn_.ret(db_ufid_recover(ctx));
}

uint16_t db_ufid_recover(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = __func__;
  co_trc2(ctx, 4, TRC_FS, fn, "ufid recovery processing");
  uint32_t size = fm_record_len(ctx);
  auto buf = std::make_unique<Buffer>(ctx, size);
  if (!buf->ok()) return co_trc_fn_.ret(FM_RC_FAILURE);
  FM_UFID_FLAGS& f = flags(ctx);
  if (f.recovered) return co_trc_fn_.ret(FM_RC_OK);
  f.next_instance = 1;
  f.owner = FM_NONE;
  f.owner_in_use = 0;
  uint16_t id = SECQ_START;
  for (;;) {
    Entry e = buf->entry();
    uint16_t len = static_cast<uint16_t>(size);
    uint16_t rc = co_getnxt_secq(ctx, queue(ctx), e.data(), &len, &id, nullptr);
    if (rc == CO_RC_SECQ_TRUNCATED) {
      co_trc2(ctx, 4, TRC_FS, fn, "reallocate buffer to size %hu", len);
      size = len;
      buf = std::make_unique<Buffer>(ctx, size);
      if (!buf->ok()) return co_trc_fn_.ret(FM_RC_FAILURE);
      e = buf->entry();
      rc = co_getelt_secq(ctx, queue(ctx), e.data(), &len, id, nullptr);
    }
    if (rc == CO_RC_SECQ_EMPTY) break;
    if (rc != CO_OK) return co_trc_fn_.ret(queue_failure(ctx, fn, "co_getnxt_secq", rc));
    e.resize(len);
    if (len < FM_HDR_WRITE_LEN) continue;  // not an entry of ours: left alone
    bool marked = false;
    if (e.recount() != e.use_count()) {
      co_trc2(ctx, 4, TRC_FS, fn, "recovered use count for file id %hu is %hu", id, uint16_t(e.recount()));
      e.set16(kOffUseCount, static_cast<uint16_t>(e.recount()));
      marked = true;
    }
    // An invalid record's file goes whatever its bits say (invariant 2).
    const bool unused = e.use_count() == 0 || e.invalid();
    if (unused) {
      co_trc2(ctx, 4, TRC_FS, fn, "delete file");
      db_ufid_delfiles(ctx, e.data());
    }
    if (e.instance() >= f.next_instance) {
      co_trc2(ctx, 4, TRC_FS, fn, "new last instance owner %hu with instance %lu", id,
              static_cast<unsigned long>(e.instance()));
      f.next_instance = e.instance() + 1;
      if (uint16_t drc = drop_idle_owner(ctx, fn, 4)) return co_trc_fn_.ret(drc);
      if (unused && !e.invalid()) {
        e.set16(kOffInvalid, 1);
        marked = true;
      }
      f.owner = id;
      f.owner_in_use = unused ? 0 : 1;
    } else if (unused) {
      co_trc2(ctx, 4, TRC_FS, fn, "delete entry");
      if (uint16_t drc = delete_record(ctx, fn, id)) return co_trc_fn_.ret(drc);
      continue;
    }
    if (marked) {
      co_trc2(ctx, 4, TRC_FS, fn, "update header");
      if (uint16_t wrc = rewrite_header(ctx, fn, e, id)) return co_trc_fn_.ret(wrc);
    }
  }
  f.recovered = 1;
  return co_trc_fn_.ret(FM_RC_OK);
}

uint16_t db_ufid_get(CO_CTX ctx, FS_UFID* handle, const req_id* rid, const char* subreq, const char* suffix,
                     const char* dir, const char* full_name, char* name_out) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = __func__;
  handle->element_id = FM_NONE;
  if (uint16_t rc = ensure_open(ctx)) return co_trc_fn_.ret(rc);
  const uint32_t size = fm_record_len(ctx);
  Buffer buf(ctx, size);
  if (!buf.ok()) return co_trc_fn_.ret(FM_RC_FAILURE);
  UfidLock lock(ctx);
  if (!lock.held()) return co_trc_fn_.ret(FM_RC_FAILURE);
  const size_t len = full_name ? std::strlen(full_name) : built_name_len(ctx, suffix, dir);
  if (len > FM_NAME_MAX) return co_trc_fn_.ret(FM_RC_NAME_TOO_LONG);
  Entry e = buf.entry();
  if (full_name) std::memcpy(e.name(), full_name, len + 1);
  if (rid) e.take_reqid(rid, subreq);
  uint16_t id = 0;
  // The record's first block is the header part, which the rewrite below
  // writes again and flushes before the handle is given or an older entry
  // deleted: the add leaves that block's flush to it (its use-bit parts
  // still on disk first). A power cut before it loses an entry that nothing
  // names yet; its token comes back by the token recovery.
  uint16_t rc = (co_tcb(ctx)->tokenq ? co_add_secq_later : co_put_secq)(ctx, queue(ctx), e.data(),
                                                                        static_cast<uint16_t>(size), &id, nullptr);
  if (rc != CO_OK) return co_trc_fn_.ret(queue_failure(ctx, fn, "co_add_secq", rc));
  FM_UFID_FLAGS& f = flags(ctx);
  e.set_instance(f.next_instance++);
  e.set16(kOffNextUse, 1);
  if (!full_name) {
    char base[FM_NAME_MAX + 1];
    std::snprintf(base, sizeof base, "%s", dir ? dir : fs_base_cfg(ctx).file_path);
    char leaf[32 + FM_NAME_MAX];
    std::snprintf(leaf, sizeof leaf, "fu%.6hu%c%s", id, suffix ? '.' : '\0', suffix ? suffix : "");
    co_build_objname(ctx, base, leaf, e.name(), FM_NAME_MAX + 1);
  }
  if ((rc = rewrite_header(ctx, fn, e, id))) return co_trc_fn_.ret(rc);
  if ((rc = drop_idle_owner(ctx, fn, 1, id))) return co_trc_fn_.ret(rc);
  f.owner = id;
  f.owner_in_use = 1;
  if (name_out) std::memcpy(name_out, e.name(), FM_NAME_MAX + 1);
  *handle = {id, e.instance(), 0};
  co_trc2(ctx, 3, TRC_FS, fn, "%s", handle_text(handle).c_str());
  return co_trc_fn_.ret(FM_RC_OK);
}

uint16_t db_ufid_reg_use(CO_CTX ctx, FS_UFID* handle, const req_id* rid, const char* subreq) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = __func__;
  if (uint16_t rc = ensure_open(ctx)) return co_trc_fn_.ret(rc);
  UfidLock lock(ctx);
  if (!lock.held()) return co_trc_fn_.ret(FM_RC_FAILURE);
  if (handle->element_id == FM_NONE) {
    co_trc2(ctx, 3, TRC_FS, fn, "handle file id undefined");
    return co_trc_fn_.ret(FM_RC_BAD_HANDLE);
  }
  uint8_t hdr[FM_PART_LEN];
  Entry e(hdr, FM_HDR_WRITE_LEN);
  // The record's full length tells its room for use ids.
  uint16_t len = FM_HDR_WRITE_LEN;
  uint16_t rc = co_getelt_secq(ctx, queue(ctx), hdr, &len, static_cast<uint16_t>(handle->element_id), nullptr);
  if (rc == CO_RC_SECQ_NO_RECORD || rc == CO_RC_SECQ_EMPTY) return co_trc_fn_.ret(FM_RC_BAD_HANDLE);
  if (rc != CO_OK && rc != CO_RC_SECQ_TRUNCATED) return co_trc_fn_.ret(queue_failure(ctx, fn, "co_getelt_secq", rc));
  if (len < FM_HDR_WRITE_LEN) return co_trc_fn_.ret(FM_RC_BAD_HANDLE);
  const uint32_t room = (len / FM_PART_LEN - 1) * FM_BITS_PER_PART;
  if (e.invalid()) {
    co_trc2(ctx, 3, TRC_FS, fn, "ufid invalid flag set");
    return co_trc_fn_.ret(FM_RC_BAD_HANDLE);
  }
  if (e.instance() != handle->instance) {
    co_trc2(ctx, 3, TRC_FS, fn, "handle instance %lu does not match file instance %lu",
            static_cast<unsigned long>(handle->instance), static_cast<unsigned long>(e.instance()));
    return co_trc_fn_.ret(FM_RC_BAD_HANDLE);
  }
  note_request(ctx, fn, e, rid, subreq);
  if (handle->use_id != FM_NONE) {
    if (handle->use_id < e.next_use()) {
      co_trc2(ctx, 3, TRC_FS, fn, "check existing use id");
      return co_trc_fn_.ret(FM_RC_OK);
    }
    co_trc2(ctx, 3, TRC_FS, fn, "handle contains invalid use id");
    return co_trc_fn_.ret(FM_RC_BAD_HANDLE);
  }
  if (e.next_use() >= room || e.next_use() == 0xFFFF) {
    co_trc2(ctx, 3, TRC_FS, fn, "all available use ids already registered");
    return co_trc_fn_.ret(FM_RC_FAILURE);
  }
  co_trc2(ctx, 3, TRC_FS, fn, "assign next use id");
  const uint16_t use = e.next_use();
  e.set16(kOffNextUse, static_cast<uint16_t>(use + 1));
  if ((rc = rewrite_header(ctx, fn, e, static_cast<uint16_t>(handle->element_id)))) return co_trc_fn_.ret(rc);
  handle->use_id = use;
  co_trc2(ctx, 3, TRC_FS, fn, "%s", handle_text(handle).c_str());
  return co_trc_fn_.ret(FM_RC_OK);
}

uint16_t db_ufid_add_use(CO_CTX ctx, const FS_UFID* handle, const req_id* rid, const char* subreq) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = __func__;
  std::optional<UfidLock> lock;
  std::optional<Buffer> buf;
  Entry e(nullptr, 0);
  if (uint16_t rc = start_use_change(ctx, fn, handle, lock, buf, e)) return co_trc_fn_.ret(rc);
  bool marked = note_request(ctx, fn, e, rid, subreq);
  const uint16_t id = static_cast<uint16_t>(handle->element_id);
  const uint32_t u = handle->use_id;
  if (e.bit_byte(u) & Entry::bit_mask(u)) {
    co_trc2(ctx, 3, TRC_FS, fn, "use bit already set");
    if (marked) rewrite_header(ctx, fn, e, id);
    return co_trc_fn_.ret(FM_RC_BIT_SET);
  }
  change_bit(e, u, true);
  if (uint16_t rc = rewrite_part(ctx, fn, e, id, Entry::part_of(u))) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(rewrite_header(ctx, fn, e, id));
}

uint16_t db_ufid_test_use(CO_CTX ctx, const FS_UFID* handle) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = ensure_open(ctx)) return co_trc_fn_.ret(rc);
  if (handle->element_id == FM_NONE) return co_trc_fn_.ret(FM_RC_BAD_HANDLE);
  if (handle->use_id == FM_NONE) return co_trc_fn_.ret(FM_RC_BIT_CLEAR);
  Buffer buf(ctx, size_t{Entry::part_of(handle->use_id) + 1} * FM_PART_LEN);
  if (!buf.ok()) return co_trc_fn_.ret(FM_RC_FAILURE);
  Entry e = buf.entry();
  if (uint16_t rc = read_use(ctx, __func__, handle, e, FM_RC_BIT_CLEAR)) return co_trc_fn_.ret(rc);
  const uint32_t u = handle->use_id;
  return co_trc_fn_.ret((e.bit_byte(u) & Entry::bit_mask(u)) ? FM_RC_BIT_SET : FM_RC_BIT_CLEAR);
}

uint16_t db_ufid_dec_use(CO_CTX ctx, const FS_UFID* handle, const req_id* rid, const char* subreq) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = __func__;
  std::optional<UfidLock> lock;
  std::optional<Buffer> buf;
  Entry e(nullptr, 0);
  if (uint16_t rc = start_use_change(ctx, fn, handle, lock, buf, e)) return co_trc_fn_.ret(rc);
  bool marked = note_request(ctx, fn, e, rid, subreq);
  const uint16_t id = static_cast<uint16_t>(handle->element_id);
  const uint32_t u = handle->use_id;
  uint16_t result = FM_RC_OK;
  if (e.bit_byte(u) & Entry::bit_mask(u)) {
    change_bit(e, u, false);
    marked = true;
    // The cleared bit reaches the disk before anything that follows from it.
    if (uint16_t rc = rewrite_part(ctx, fn, e, id, Entry::part_of(u))) return co_trc_fn_.ret(rc);
  } else {
    co_trc2(ctx, 3, TRC_FS, fn, "use bit not set");
    result = FM_RC_BIT_CLEAR;
  }
  if (e.use_count() == 0) {
    co_trc2(ctx, 3, TRC_FS, fn, "use count now zero");
    uint16_t rc = retire_entry(ctx, fn, e, id, true);
    return co_trc_fn_.ret(rc ? rc : FM_RC_OK);
  }
  if (marked) {
    co_trc2(ctx, 3, TRC_FS, fn, "update entry");
    if (uint16_t rc = rewrite_header(ctx, fn, e, id)) return co_trc_fn_.ret(rc);
  }
  return co_trc_fn_.ret(result);
}

namespace {

// The header of a handle's entry, checked, for the readers of a field.
uint16_t read_header(CO_CTX ctx, const char* fn, const FS_UFID* handle, uint8_t (&hdr)[FM_PART_LEN]) {
  if (uint16_t rc = ensure_open(ctx)) return rc;
  if (handle->element_id == FM_NONE) return FM_RC_BAD_HANDLE;
  Entry e(hdr, FM_HDR_WRITE_LEN);
  return read_checked(ctx, fn, handle, e);
}

}  // namespace

uint16_t db_ufid_getname(CO_CTX ctx, const FS_UFID* handle, const void*, const void*, char* name_out) {
  CO_TRACE_FUNCTION(ctx);
  uint8_t hdr[FM_PART_LEN];
  uint16_t rc = read_header(ctx, __func__, handle, hdr);
  if (rc == FM_RC_OK) {
    std::memcpy(name_out, hdr + kOffName, FM_NAME_MAX);
    name_out[FM_NAME_MAX] = '\0';
  }
  return co_trc_fn_.ret(rc);
}

uint16_t db_ufid_get_ss(CO_CTX ctx, const FS_UFID* handle, const void*, const void*, uint16_t* value) {
  CO_TRACE_FUNCTION(ctx);
  uint8_t hdr[FM_PART_LEN];
  uint16_t rc = read_header(ctx, __func__, handle, hdr);
  if (rc == FM_RC_OK) *value = bytes::load16le(hdr + kOffState);
  return co_trc_fn_.ret(rc);
}

uint16_t db_ufid_set_ss(CO_CTX ctx, const FS_UFID* handle, const void*, const void*, uint16_t value) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = ensure_open(ctx)) return co_trc_fn_.ret(rc);
  UfidLock lock(ctx);
  if (!lock.held()) return co_trc_fn_.ret(FM_RC_FAILURE);
  uint8_t hdr[FM_PART_LEN];
  uint16_t rc = read_header(ctx, __func__, handle, hdr);
  if (rc) return co_trc_fn_.ret(rc);
  Entry e(hdr, FM_HDR_WRITE_LEN);
  e.set16(kOffState, value);
  return co_trc_fn_.ret(rewrite_header(ctx, __func__, e, static_cast<uint16_t>(handle->element_id)));
}

uint16_t db_ufid_tidy_req(CO_CTX ctx, const req_id* rid, const char* subreq) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = __func__;
  if (uint16_t rc = ensure_open(ctx)) return co_trc_fn_.ret(rc);
  UfidLock lock(ctx);
  if (!lock.held()) return co_trc_fn_.ret(FM_RC_FAILURE);
  const bool all = subreq && std::strcmp(subreq, "*") == 0;
  if (subreq && !all)
    co_trc2(ctx, 1, TRC_FS, fn, "tidy subreq %.16s@%.64s#%lu.%hu:%s", rid->user, rid->server,
            static_cast<unsigned long>(rid->seq_no), rid->recursion_no, subreq);
  else
    co_trc2(ctx, 1, TRC_FS, fn, "tidy req %.16s@%.64s#%lu.%hu", rid->user, rid->server,
            static_cast<unsigned long>(rid->seq_no), rid->recursion_no);
  co_trc2(ctx, 3, TRC_FS, fn, all ? "tidy all subrequests" : "tidy one subrequest");
  const char* want_sub = all ? nullptr : subreq;
  uint8_t hdr[FM_PART_LEN];
  uint16_t id = SECQ_START;
  for (;;) {
    uint16_t len = FM_HDR_WRITE_LEN;
    uint16_t rc = co_getnxt_secq(ctx, queue(ctx), hdr, &len, &id, nullptr);
    if (rc == CO_RC_SECQ_EMPTY) break;
    if (rc != CO_OK && rc != CO_RC_SECQ_TRUNCATED) return co_trc_fn_.ret(queue_failure(ctx, fn, "co_getnxt_secq", rc));
    Entry e(hdr, std::min<size_t>(len, FM_HDR_WRITE_LEN));
    if (e.size() < FM_HDR_WRITE_LEN || e.invalid()) continue;
    req_id own = e.reqid();
    std::string own_sub = e.subreq();
    if (!co_compare_reqid(ctx, rid, want_sub, &own, all ? nullptr : own_sub.c_str())) continue;
    co_trc2(ctx, 3, TRC_FS, fn, "req_id and subreq_id match");
    co_reg_correl(ctx, &own, own_sub.c_str(), nullptr, kCorrelRequest, nullptr);
    co_log2(ctx, KVXNG075I, nullptr, CO_MSG_EXTRA, co_tcb(ctx)->cor, "%s|%hu", e.name(), e.use_count());
    if ((rc = retire_entry(ctx, fn, e, id, false))) return co_trc_fn_.ret(rc);
  }
  return co_trc_fn_.ret(FM_RC_OK);
}

uint16_t db_ufid_delfiles(CO_CTX ctx, const void* entry) {
  const char* name = static_cast<const char*>(entry) + kOffName;
  char path[FM_NAME_MAX + 1];
  std::memcpy(path, name, FM_NAME_MAX);
  path[FM_NAME_MAX] = '\0';
  // An entry cut short by a crash before its name was written names nothing.
  if (path[0] != '\0') co_remove(ctx, path, 0);
  return FM_RC_OK;
}
