// Secure queue files at the task level: the secure queue table in croca,
// open (and create), close and delete of a queue, the task's handles, the
// queue access mutex protocol with its recovery from a holder that died,
// and the release of a task's queues at its end.
//
// Table entry (SECQ_ENTRY, secq.h): claimed by the first open of a queue
// that no task has open (the recovery scan then rebuilds head and free from
// the file), counted up by every further open, freed by the last close.
//
// Invariants:
//  1. Every change of an entry's name, open count and mode happens under
//     the queue access mutex and then the croca mutex; the pointers change
//     under the queue access mutex. So a holder of the access mutex reads a
//     consistent table.
//  2. A handle is in exactly one task's chain; its file view points at its
//     entry's pointers (croca is mapped once per process).
//  3. A queue name is one file name: no '/', not "." or "..", not empty.
//  4. The croca mutex is held only around table updates: an open makes,
//     flushes and scans its file under the access mutex alone, so a kill
//     there never abandons the croca mutex.
//  5. An "FX" handle holds a write lock on byte kFxClaimByte of the queue
//     file through its own open file for as long as it has the claim; a
//     claim ('X' in the entry) without that lock belongs to a handle that
//     is gone and is freed by the next "FX" open.
//  6. The space marks of the direct queues (secq_file.h, invariant 6) lie
//     in a shared area of their own beside croca (whose layout has no room
//     for them), "QLonm:Secq space marks":
//       offset  size  field
//       0       8     "KVXQSPM1"
//       8       4     number of marks n (croca's max_secqs)
//       12      4     reserved
//       16      2n    the mark of table entry i at 16 + 2i
//     Made, read and written under the queue access mutex only; an area
//     whose header does not match is not used (the searches then start at
//     head). An entry's mark is set by the recovery scan that every claim
//     of the entry runs, so a mark left by an earlier queue of the entry is
//     never used.
#include "mora/co/secq_int.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/memory.h"
#include "mora/co/msg/queue.h"
#include "mora/co/msgint.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "platform/file.h"
#include "platform/shm.h"

namespace {

constexpr size_t kNameMax = 69;
constexpr const char* kSystokq = "systokq";

std::string hex(uint16_t rc) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%hx", rc);
  return buf;
}

bool valid_name(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

std::string cut_name(const char* name) { return std::string(name ? name : "").substr(0, kNameMax); }

CO_QUEUE_REC* find_in_chain(CO_CTX ctx, std::string_view name) {
  for (CO_QUEUE_REC* h = static_cast<CO_QUEUE_REC*>(static_cast<void*>(co_tcb(ctx)->task_queue)); h; h = h->link)
    if (name == h->name) return h;
  return nullptr;
}

CO_QUEUE_REC*& chain_head(CO_CTX ctx) {
  return reinterpret_cast<CO_QUEUE_REC*&>(co_tcb(ctx)->task_queue);
}

// The process's view of the shared area of the space marks (invariant 6),
// opened at the first use; tasks of one process share it.
struct SpaceMarks {
  std::mutex opening;
  bool tried = false;
  plat::SharedMemory area;
  uint16_t* marks = nullptr;  // null: not usable
  size_t count = 0;
};

constexpr char kMarksMagic[8] = {'K', 'V', 'X', 'Q', 'S', 'P', 'M', '1'};
constexpr size_t kMarksHeader = 16;

// Opens the area, making its header when it is new (all zeros). Under the
// queue access mutex.
void open_marks(SpaceMarks& m, uint32_t count) {
  bool created = false;
  const size_t bytes = kMarksHeader + size_t{count} * sizeof(uint16_t);
  if (m.area.open("QLonm:Secq space marks", bytes, created) != 0) return;
  auto* base = static_cast<uint8_t*>(m.area.data());
  const uint8_t zeros[kMarksHeader] = {};
  if (m.area.size() >= bytes && std::memcmp(base, zeros, kMarksHeader) == 0) {
    std::memcpy(base, kMarksMagic, sizeof kMarksMagic);
    std::memcpy(base + 8, &count, sizeof count);
  }
  uint32_t have = 0;
  std::memcpy(&have, base + 8, sizeof have);
  if (m.area.size() < bytes || std::memcmp(base, kMarksMagic, sizeof kMarksMagic) != 0 || have != count) {
    m.area.close();
    return;
  }
  m.marks = reinterpret_cast<uint16_t*>(base + kMarksHeader);
  m.count = count;
}

SpaceMarks& space_marks() {
  static SpaceMarks marks;
  return marks;
}

// Scans one entry's file again: a view of its own, opened for the scan.
void rescan_entry(CO_CTX ctx, SECQ_ENTRY& e) {
  std::string path = secq_path(ctx, e.name);
  SecqFile q;
  q.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (q.fd < 0) return;  // gone: nothing of it can be read either
  q.name = e.name;
  q.blksize = e.blksize;
  q.type = e.mode[0];
  q.ptr = &e.ptr;
  q.space_mark = secq_space_mark(e);
  q.toklst = co_token_table();
  if (secq_valid_blksize(q.blksize) && secq_refresh_len(q) == CO_OK) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(q.file_len / q.blksize, 65535));
    e.ptr.size = static_cast<uint16_t>(std::max<uint32_t>(e.ptr.size, n));
    secq_check(ctx, q, secq_head_free(q, n), true);
  }
  ::close(q.fd);
}

// The previous holder of the access mutex died inside an operation: the
// pointers may be half moved and a newer copy of a record may be on disk
// while the token table does not know it yet. Every queue of the table is
// scanned twice: the first pass raises the token table to the newest
// generation of every token on disk, the second drops the older copies and
// sets the pointers. Then the token that a put may have taken without
// writing its record goes back to the free token queue.
void recover_after_dead_holder(CO_CTX ctx) {
  co_trc2(ctx, 4, TRC_CO, __func__, "queue access mutex abandoned: scanning every open queue");
  SECQ_ENTRY* table = secq_table();
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t i = 0; i < croca->max_secqs; ++i)
      if (table[i].name[0] != '\0') rescan_entry(ctx, table[i]);
  secq_recover_tokens(ctx);
}

CO_SEM_REC* access_mutex(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->qaccess_sm4 == nullptr) {
    CO_SEM_REC* h = nullptr;
    co_open_sema4(ctx, "qaccsm4", &h, 0, CO_SEM_MUTEX);
    tcb->qaccess_sm4 = h;
    co_trc2(ctx, 1, TRC_CO, __func__, "queue access sema4 is %s handle %p", "qaccsm4", static_cast<void*>(h));
  }
  return tcb->qaccess_sm4;
}

// Exclusive transfer access ("FX") is held through a write lock on this
// byte of the queue file, taken by the handle's own open file: the kernel
// drops it with the handle's file or its process, however that ends. It
// lies far beyond any block (at most 65535 blocks of 512 bytes).
constexpr off_t kFxClaimByte = off_t{1} << 40;

int fx_lock(int fd, short type, int cmd) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kFxClaimByte;
  fl.l_len = 1;
  if (::fcntl(fd, cmd, &fl) != 0) return errno;
  return cmd == F_OFD_GETLK && fl.l_type != F_UNLCK ? EAGAIN : 0;
}

// Whether a handle still holds the FX claim of the queue file `path`. A
// file that cannot be asked counts as held.
bool fx_claim_held(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  int err = fx_lock(fd, F_WRLCK, F_OFD_GETLK);
  ::close(fd);
  return err != 0;
}

// Gives back an entry's count (the last one frees it); under both mutexes.
void leave_table(SECQ_ENTRY& e) {
  if (e.open_count > 0) --e.open_count;
  if (e.open_count == 0) {
    e.name[0] = '\0';
    e.mode[0] = e.mode[1] = ' ';
  }
}

// What an open found in the table.
struct TableClaim {
  uint32_t index = 0;
  bool claimed = false;   // the open made the entry
  bool fx_freed = false;  // it freed the FX claim of a handle that is gone
};

// Claims or counts an entry for `name`; under both mutexes. Returns 0, 260,
// 261 or 278.
uint16_t enter_table(CO_CTX ctx, const std::string& name, const std::string& path, uint16_t blksize,
                     const char* mode, TableClaim& out) {
  SECQ_ENTRY* table = secq_table();
  const uint32_t size = croca->max_secqs;
  uint32_t free_entry = size;
  out = {};
  for (uint32_t i = 0; i < size; ++i) {
    SECQ_ENTRY& e = table[i];
    if (e.name[0] == '\0') {
      if (free_entry == size) free_entry = i;
      continue;
    }
    if (name != e.name) continue;
    co_trc2(ctx, 4, TRC_CO, __func__, "queue %s already opened", name.c_str());
    if (e.blksize != blksize) {
      co_trc2(ctx, 1, TRC_CO, __func__, "original block size %d, new block size %d", e.blksize, blksize);
      return CO_RC_SECQ_BLKSIZE;
    }
    if (e.mode[0] != mode[0]) {
      co_trc2(ctx, 1, TRC_CO, __func__, "invalid queue type");
      return CO_RC_SECQ_TYPE;
    }
    if (mode[0] == 'F' && mode[1] == 'X' && e.mode[1] == 'X') {
      if (fx_claim_held(path)) {
        co_trc2(ctx, 1, TRC_CO, __func__, "invalid transfer access");
        return CO_RC_SECQ_REFUSED;
      }
      // Its holder ended without closing: the claim and its count go, as
      // its close would have given them back.
      e.mode[1] = ' ';
      leave_table(e);
      out.fx_freed = true;
      if (e.name[0] == '\0') {
        if (free_entry == size) free_entry = i;
        continue;
      }
    }
    ++e.open_count;
    out.index = i;
    return CO_OK;
  }
  if (free_entry == size) {
    co_clear_croca_sema4();
    secq_fatal(ctx, KVXCO094E, std::to_string(size));
  }
  SECQ_ENTRY& e = table[free_entry];
  std::memset(&e, 0, sizeof e);
  std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
  e.owning_task = co_tcb(ctx)->task_id;
  e.blksize = blksize;
  e.open_count = 1;
  e.mode[0] = mode[0];
  e.mode[1] = ' ';
  out.index = free_entry;
  out.claimed = true;
  return CO_OK;
}

// The file family's code of an open that failed.
uint16_t open_rc(int err) {
  switch (err) {
    case ENOENT: return CO_RC_FILE_NOT_FOUND;
    case ENOTDIR: return CO_RC_NOT_DIR;
    case EEXIST: return CO_RC_FILE_EXISTS;
    case EACCES:
    case EPERM: return CO_RC_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EMFILE:
    case ENFILE: return DBE_DISK_FULL;
    default: return DBE_IO_ERROR;
  }
}

// Queue files are the queue chain's resource: they are opened here rather
// than recorded in the task's file chain, and closed by co_close_secq.
uint16_t open_raw(const std::string& path, int flags, int32_t& fd) {
  fd = ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC, 0660);
  return fd >= 0 ? CO_OK : open_rc(errno);
}

// Opens the file, creating it with `initial` fresh blocks when it is
// missing. 0 or DBE_DISK_FULL; other failures end the process.
uint16_t open_file(CO_CTX ctx, const std::string& name, const std::string& path, uint16_t initial, SecqFile& q) {
  co_trc2(ctx, 1, TRC_CO, __func__, "queue file name is %s", path.c_str());
  int32_t fd = -1;
  uint16_t rc = open_raw(path, 0, fd);
  if (rc == CO_OK) {
    q.fd = fd;
    co_trc2(ctx, 1, TRC_CO, __func__, "queue %s already exists - file descriptor is %x", name.c_str(), fd);
    return secq_check(ctx, q, secq_refresh_len(q), false);
  }
  if (rc == CO_RC_FILE_NOT_FOUND || rc == CO_RC_NOT_DIR) {
    // The queue directory is made with the first queue.
    ::mkdir(secq_dir(ctx).c_str(), 0770);
    rc = open_raw(path, O_CREAT | O_EXCL, fd);
    if (rc == CO_OK) {
      q.fd = fd;
      co_trc2(ctx, 1, TRC_CO, __func__, "queue %s created - file descriptor is %x", name.c_str(), fd);
      const bool tokq = name == kSystokq;
      if (tokq) co_trc2(ctx, 4, TRC_CO, __func__, "creating new system free token queue");
      uint16_t w = secq_init_blocks(q, initial, tokq);
      if (w == CO_OK && plat::flush_dir(secq_dir(ctx)) != 0) w = DBE_IO_ERROR;
      co_trc2(ctx, 1, TRC_CO, __func__, "initial size of queue is %d", initial);
      return secq_check(ctx, q, w, true);
    }
    if (rc != DBE_DISK_FULL) secq_fatal(ctx, KVXCO089E, path + "|" + hex(rc));
  }
  if (rc == DBE_DISK_FULL) {
    co_trc2(ctx, 1, TRC_CO, __func__, "disk full error detected");
    co_log2(ctx, KVXCO129E, nullptr, CO_MSG_LOG, nullptr, "%s", path.c_str());
    return DBE_DISK_FULL;
  }
  secq_fatal(ctx, KVXCO081E, path + "|" + hex(rc));
}

void close_file(CO_CTX ctx, CO_QUEUE_REC* h) {
  if (h->fdesc < 0) return;
  if (::close(h->fdesc) != 0 && errno != EINTR)
    secq_fatal(ctx, KVXCO084E, std::string(h->name) + "|" + hex(open_rc(errno)));
  h->fdesc = -1;
}

void unlink_handle(CO_CTX ctx, CO_QUEUE_REC* h) {
  for (CO_QUEUE_REC** link = &chain_head(ctx); *link; link = &(*link)->link)
    if (*link == h) {
      *link = h->link;
      break;
    }
  TCB* tcb = co_tcb(ctx);
  if (tcb->tokenq == h) tcb->tokenq = nullptr;
  if (tcb->systokq == h) tcb->systokq = nullptr;
  delete h;
}

// Task end: the access mutex when the task holds it, then its queues. A
// task that ends by a fatal signal leaves both as they are: the process ends
// right after, so that a mutex held inside an operation comes to the next
// holder as abandoned (which repairs the queues), and the table entries stay
// as those of a killed process do.
void release_access(CO_CTX ctx, int type, bool) {
  TCB* tcb = co_tcb(ctx);
  if (type != kTermNormal) return;
  if (tcb->qaccess_sm4 != nullptr && co_sema4_held(ctx, tcb->qaccess_sm4)) {
    co_trc2(ctx, 3, TRC_CO, __func__, "unlocking queue access semaphore");
    co_clear_sema4(ctx, tcb->qaccess_sm4);
  }
  tcb->queue_op = 0;
}

void release_queues(CO_CTX ctx, int type, bool) {
  if (type != kTermNormal) return;
  while (CO_QUEUE_REC* h = chain_head(ctx)) {
    if (h->geth_sem4 != nullptr && h->mode[0] == 'F' && co_sema4_held(ctx, h->geth_sem4)) {
      co_trc2(ctx, 3, TRC_CO, __func__, "unlocking gethead semaphore");
      co_clear_sema4(ctx, h->geth_sem4);
    }
    co_trc2(ctx, 3, TRC_CO, __func__, "closing queue %s handle %p", h->name, static_cast<void*>(h));
    co_close_secq(ctx, h);
  }
}

[[maybe_unused]] const bool g_registered = (co_set_task_releaser(TaskRelease::queue_access, release_access),
                                            co_set_task_releaser(TaskRelease::queues, release_queues), true);

}  // namespace

SECQ_ENTRY* secq_table() {
  return reinterpret_cast<SECQ_ENTRY*>(reinterpret_cast<char*>(croca) + croca->secq_offset);
}

uint16_t* secq_space_mark(const SECQ_ENTRY& entry) {
  SpaceMarks& m = space_marks();
  {
    std::lock_guard guard(m.opening);
    if (!m.tried) {
      m.tried = true;
      open_marks(m, croca->max_secqs);
    }
  }
  const size_t index = static_cast<size_t>(&entry - secq_table());
  return m.marks != nullptr && index < m.count ? m.marks + index : nullptr;
}

std::string secq_dir(CO_CTX ctx) {
  char path[256];
  co_get_qlon_path(ctx, path, nullptr);
  std::string dir = path;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "queue/";
}

std::string secq_path(CO_CTX ctx, std::string_view name) { return secq_dir(ctx) + std::string(name); }

std::string secq_journal_path(CO_CTX ctx) {
  std::string dir = secq_dir(ctx);
  dir.pop_back();  // the '/' of "queue/"
  return dir + ".jnl";
}

void secq_apply_journal(CO_CTX ctx) {
  for (const SecqJournal& j : secq_journal_read(secq_journal_path(ctx))) {
    if (!valid_name(j.name)) continue;
    SecqFile q;
    q.name = j.name;
    q.blksize = j.blksize;
    q.fd = ::open(secq_path(ctx, j.name).c_str(), O_RDONLY | O_CLOEXEC);
    if (q.fd < 0) continue;
    SecqHeader h;
    if (secq_peek_header(q, j.recid, h) == CO_OK && h.state == SECQ_FIRST && h.token == j.token &&
        h.gen == j.gen) {
      uint32_t& known = co_token_table()[j.token];
      if (j.gen > known) known = j.gen;
      co_trc2(ctx, 4, TRC_CO, __func__, "token %d of the last transfer has generation %u", j.token, j.gen);
    }
    ::close(q.fd);
  }
}

[[noreturn]] void secq_fatal(CO_CTX ctx, uint16_t msg, const std::string& inserts) {
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s", inserts.c_str());
  co_fatal_stop();
}

void secq_chk_handle(CO_CTX ctx, const CO_QUEUE_REC* handle) {
  for (CO_QUEUE_REC* h = chain_head(ctx); h; h = h->link)
    if (h == handle) return;
  co_trc2(ctx, 4, TRC_CO, __func__, "queue with handle %p not opened by this task", static_cast<const void*>(handle));
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<const void*>(handle));
  secq_fatal(ctx, KVXCO091E, text);
}

uint16_t secq_check(CO_CTX ctx, SecqFile& q, uint16_t rc, bool write) {
  if (q.damaged_block != SECQ_NO_DAMAGE) {
    co_log2(ctx, KVXCO410E, nullptr, CO_MSG_LOG, nullptr, "%s|%u|%llu|%s", q.name.c_str(), q.damaged_block,
            static_cast<unsigned long long>(q.damaged_block) * q.blksize, q.damage);
    q.damaged_block = SECQ_NO_DAMAGE;
  }
  if (rc == DBE_DISK_FULL) {
    co_trc2(ctx, 4, TRC_CO, __func__, "write_rec returned DBE_DISK_FULL");
    co_log2(ctx, KVXCO131E, nullptr, CO_MSG_LOG, nullptr, "%s", q.name.c_str());
  } else if (rc == DBE_IO_ERROR) {
    secq_fatal(ctx, write ? KVXCO083E : KVXCO082E, q.name + "|" + hex(rc));
  }
  return rc;
}

SecqAccess::SecqAccess(CO_CTX ctx) : ctx_(ctx) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->queue_op != 0) return;
  tcb->queue_op = 1;
  owner_ = true;
  lock();
}

SecqAccess::~SecqAccess() {
  if (!owner_) return;
  unlock();
  co_tcb(ctx_)->queue_op = 0;
}

void SecqAccess::lock() {
  if (!owner_ || held_) return;
  bool abandoned = false;
  co_req_sema4_ex(ctx_, access_mutex(ctx_), CO_SEM_WAIT_FOREVER, &abandoned);
  held_ = true;
  if (abandoned) recover_after_dead_holder(ctx_);
}

void SecqAccess::unlock() {
  if (!owner_ || !held_) return;
  co_clear_sema4(ctx_, co_tcb(ctx_)->qaccess_sm4);
  held_ = false;
}

uint16_t co_open_secq(CO_CTX ctx, const char* name_in, CO_QUEUE_REC** handle, uint16_t initial_blocks,
                      uint16_t blksize, const char* mode_in) {
  CO_TRACE_FUNCTION(ctx);
  *handle = nullptr;
  const std::string name = cut_name(name_in);
  const std::string mode_text = mode_in ? mode_in : "";
  co_trc2(ctx, 1, TRC_CO, __func__, "open queue %s access %s", name.c_str(), mode_text.c_str());
  const char mode[2] = {mode_text.empty() ? '\0' : mode_text[0], mode_text.size() > 1 ? mode_text[1] : ' '};
  if ((mode[0] != 'F' && mode[0] != 'D') || mode_text.size() > 2 || (mode[1] != 'X' && mode[1] != ' ')) {
    co_trc2(ctx, 1, TRC_CO, __func__, "access mode %s is invalid", mode_text.c_str());
    secq_fatal(ctx, KVXCO092E, name + "|" + mode_text);
  }
  if (!secq_valid_blksize(blksize)) {
    co_trc2(ctx, 1, TRC_CO, __func__, "block size %d is invalid", blksize);
    secq_fatal(ctx, KVXCO093E, name + "|" + std::to_string(blksize));
  }
  const std::string path = secq_path(ctx, name);
  if (!valid_name(name)) {
    co_log2(ctx, KVXCO081E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", path.c_str(), CO_RC_FILE_NOT_FOUND);
    return co_trc_fn_.ret(CO_RC_FILE_NOT_FOUND);
  }

  // The access mutex keeps every other queue operation out for the whole
  // open; the croca mutex is taken only around the table updates, never
  // while the file is opened, made or scanned.
  SecqAccess access(ctx);
  if (find_in_chain(ctx, name)) {
    co_trc2(ctx, 4, TRC_CO, __func__, "queue %s already opened by this task", name.c_str());
    return co_trc_fn_.ret(CO_RC_SECQ_OPEN_TWICE);
  }
  TableClaim tc;
  co_req_croca_sema4();
  uint16_t entered = enter_table(ctx, name, path, blksize, mode, tc);
  co_clear_croca_sema4();
  if (tc.fx_freed) co_log2(ctx, KVXCO413W, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
  if (entered != CO_OK) return co_trc_fn_.ret(entered);
  SECQ_ENTRY& e = secq_table()[tc.index];
  // Gives the entry back: the queue did not open.
  auto give_back = [&] {
    co_req_croca_sema4();
    leave_table(e);
    co_clear_croca_sema4();
  };
  SecqFile q;
  q.name = name;
  q.blksize = blksize;
  q.type = mode[0];
  q.ptr = &e.ptr;
  q.toklst = co_token_table();
  q.space_mark = secq_space_mark(e);
  q.keep_headers = name != kSystokq;  // secq_file.h, invariant 7
  if (uint16_t rc = open_file(ctx, name, path, initial_blocks, q); rc != CO_OK) {
    if (q.fd >= 0) ::close(q.fd);
    give_back();
    return co_trc_fn_.ret(rc);
  }
  if (mode[0] == 'F' && mode[1] == 'X' && fx_lock(q.fd, F_WRLCK, F_OFD_SETLK) != 0) {
    // Another open of the file holds the claim (a copy of a handle's file
    // that a forked process kept): the claim is not free after all.
    ::close(q.fd);
    give_back();
    return co_trc_fn_.ret(CO_RC_SECQ_REFUSED);
  }
  const uint32_t nblocks = static_cast<uint32_t>(std::min<uint64_t>(q.file_len / blksize, 65535));
  co_trc2(ctx, 1, TRC_CO, __func__, "current size of queue is %u", nblocks);
  auto* h = new (std::nothrow) CO_QUEUE_REC{};
  if (h == nullptr) secq_fatal(ctx, KVXCO034E, "task queue control block|" + std::to_string(sizeof(CO_QUEUE_REC)));
  std::snprintf(h->name, sizeof h->name, "%s", name.c_str());
  h->sqindex = tc.index;
  h->fdesc = q.fd;
  h->mode[0] = mode[0];
  h->mode[1] = mode[1];
  h->curr = h->next = 0xFFFF;
  h->file = std::move(q);
  CO_QUEUE_REC** tail = &chain_head(ctx);
  while (*tail) tail = &(*tail)->link;
  *tail = h;
  co_req_croca_sema4();
  e.mode[0] = mode[0];
  if (mode[1] == 'X') e.mode[1] = 'X';
  if (tc.claimed || nblocks > e.ptr.size) e.ptr.size = static_cast<uint16_t>(nblocks);
  co_clear_croca_sema4();
  if (tc.claimed) co_head_free(ctx, h, nblocks);

  if (mode[0] == 'F') {
    std::string event = name + ".GTH";
    co_open_sema4(ctx, event.c_str(), &h->geth_sem4, 1, CO_SEM_EVENT);
    co_trc2(ctx, 1, TRC_CO, __func__, "gethead sema4 is %s handle %p", event.c_str(), static_cast<void*>(h->geth_sem4));
    // A signal left from an earlier use of the queue is taken away.
    if (tc.claimed) co_req_sema4(ctx, h->geth_sem4, 0);
  }
  co_trc2(ctx, 1, TRC_CO, __func__, "qhandle is %p", static_cast<void*>(h));
  *handle = h;
  return co_trc_fn_.ret(CO_OK);
}

uint16_t co_close_secq(CO_CTX ctx, CO_QUEUE_REC* handle) {
  CO_TRACE_FUNCTION(ctx);
  secq_chk_handle(ctx, handle);
  co_trc2(ctx, 2, TRC_CO, __func__, "close queue %s", handle->name);
  SecqAccess access(ctx);
  co_req_croca_sema4();
  SECQ_ENTRY& e = secq_table()[handle->sqindex];
  if (handle->mode[0] == 'F' && handle->mode[1] == 'X') {
    co_trc2(ctx, 1, TRC_CO, __func__, "turn off transfer mode for FX queue %s", handle->name);
    e.mode[1] = ' ';
  }
  leave_table(e);
  if (e.open_count == 0) co_trc2(ctx, 1, TRC_CO, __func__, "remove system queue cb for queue %s", handle->name);
  co_clear_croca_sema4();
  // Updates left unsynced reach the disk with the close.
  if (!handle->file.unsynced.empty()) secq_check(ctx, handle->file, secq_commit(handle->file), true);
  close_file(ctx, handle);
  unlink_handle(ctx, handle);
  return co_trc_fn_.ret(CO_OK);
}

uint16_t co_delete_secq(CO_CTX ctx, const char* name_in) {
  CO_TRACE_FUNCTION(ctx);
  const std::string name = cut_name(name_in);
  co_trc2(ctx, 1, TRC_CO, __func__, "delete queue %s", name.c_str());
  if (!valid_name(name)) return co_trc_fn_.ret(CO_RC_FILE_NOT_FOUND);
  SecqAccess access(ctx);
  co_req_croca_sema4();
  SECQ_ENTRY* table = secq_table();
  for (uint32_t i = 0; i < croca->max_secqs; ++i)
    if (table[i].open_count != 0 && name == table[i].name) {
      co_trc2(ctx, 4, TRC_CO, __func__, "queue %s already opened", name.c_str());
      co_clear_croca_sema4();
      return co_trc_fn_.ret(CO_RC_SECQ_IN_USE);
    }
  co_clear_croca_sema4();
  // The file does not record its block size, so it counts as empty only
  // when no block boundary of any size holds a current record.
  const std::string path = secq_path(ctx, name);
  SecqFile q;
  q.name = name;
  q.toklst = co_token_table();
  q.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (q.fd < 0) return co_trc_fn_.ret(CO_OK);  // no such queue: nothing to remove
  bool may = false;
  uint16_t rc = secq_may_hold_records(q, may);
  ::close(q.fd);
  secq_check(ctx, q, rc, false);
  if (may) {
    co_trc2(ctx, 4, TRC_CO, __func__, "queue is not empty");
    return co_trc_fn_.ret(CO_RC_SECQ_NOT_EMPTY);
  }
  co_trc2(ctx, 1, TRC_CO, __func__, "queue file name is %s", path.c_str());
  return co_trc_fn_.ret(co_remove(ctx, path.c_str(), 1));
}

uint16_t co_head_free(CO_CTX ctx, CO_QUEUE_REC* handle, uint32_t nblocks) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 1, TRC_CO, __func__, "find head and free pointers for %s", handle->name);
  SecqAccess access(ctx);
  secq_check(ctx, handle->file, secq_head_free(handle->file, nblocks), true);
  co_trc2(ctx, 1, TRC_CO, __func__, "head pointer is now %d", handle->file.ptr->head);
  co_trc2(ctx, 1, TRC_CO, __func__, "free pointer is now %d", handle->file.ptr->free);
  return co_trc_fn_.ret(CO_OK);
}
