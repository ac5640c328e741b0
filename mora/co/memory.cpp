// Task memory and named shared segments: co_malloc, co_shmfind, co_free_int
// and the release of a task's memory chain at its end.
//
// Memory record (CO_MEM_REC), one per block, chained from TCB task_mem:
//   next, size, address, type (1 task memory, 2 shared segment), smcbi (the
//   segment's control block index, 0 for task memory), name (the label),
//   mapping (this process's mapping of a segment).
// co_malloc puts a new record at the head of the chain, co_shmfind at its end.
//
// Shared-memory control block (croca smcb, 32 bytes): memid (pid of the
// creating process), count (attachments by tasks), size (at creation),
// name (the label; empty = free). co_malloc never hands out a segment
// smaller than the size asked for (KVXCO430E); a smaller size is served by
// the larger segment.
//
// Invariants:
//  1. The smcb table is changed only under the croca mutex.
//  2. A task holds at most one record per label; a second co_malloc or
//     co_shmfind of the label returns the same address and changes nothing.
//  3. An entry's count is the number of task records that name it; at 0 the
//     entry is free (its mapping goes when its last holder unmaps it).
//  4. A process killed outright (SIGKILL) lowers no count: its entries stay
//     too high. The mapping itself goes with its last live holder, so an
//     entry whose mapping is gone is stale: co_shmfind frees it and answers
//     "not found", co_malloc creates the segment anew in it. A count thus
//     comes right at the latest when every live holder has detached.
#include "mora/co/memory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/memory.h"
#include "mora/co/msgint.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "platform/shm.h"
#ifdef KVX_TEST_FLAVOUR
#include <charconv>
#include <optional>
#include "platform/sysinfo.h"
#endif

namespace {

constexpr int kFirstSmcb = 1;
constexpr size_t kLabelChars = 11;
constexpr int kSignalLockMs = 1000;

std::string label_of(const char* name) {
  return std::string("QLonm:") + (name && *name ? std::string(name).substr(0, kLabelChars) : "ANON");
}

bool same_label(const char* a, const std::string& b) { return std::strncmp(a, b.c_str(), 20) == 0; }

CO_MEM_REC* find_label(TCB* tcb, const std::string& label) {
  for (CO_MEM_REC* r = tcb->task_mem; r; r = r->next)
    if (r->type == CO_SHRMEM && same_label(r->name, label)) return r;
  return nullptr;
}

CO_MEM_REC* new_record(uint32_t size, void* address, uint16_t type, uint16_t smcbi, const std::string& label,
                       plat::SharedMemory* mapping) {
  auto* r = new (std::nothrow) CO_MEM_REC{};
  if (!r) return nullptr;
  *r = {nullptr, size, address, type, smcbi, {}, mapping};
  label.copy(r->name, sizeof r->name - 1);  // the rest stays 0
  return r;
}

void log_no_record(CO_CTX ctx) {
  co_log2(ctx, KVXCO034E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", "task memory control block", 40);
}

// Lowers the entry's count and frees it at 0. Caller holds the croca mutex.
void drop_entry(uint16_t smcbi) {
  CO_SMCB& e = croca->smcb[smcbi];
  if (e.count > 0) --e.count;
  if (e.count == 0) std::memset(e.name, 0, sizeof e.name);
}

// Frees an entry whose holders all ended. Caller holds the croca mutex.
void forget_entry(uint16_t smcbi) {
  CO_SMCB& e = croca->smcb[smcbi];
  e.count = 0;
  std::memset(e.name, 0, sizeof e.name);
}

// The croca mutex, held for short updates only: messages are logged after
// it is released (logging takes other named mutexes).
class CrocaLock {
 public:
  CrocaLock() { co_req_croca_sema4(); }
  ~CrocaLock() { unlock(); }
  void unlock() {
    if (held_) co_clear_croca_sema4();
    held_ = false;
  }

 private:
  bool held_ = true;
};

#ifdef KVX_TEST_FLAVOUR
// The test build's memory fault: a test installation's platform settings
// ([memory] "fail label", "fail above") make every task-memory request of that
// label larger than that many bytes fail, as if no memory were left, so
// that a caller's no-memory path can be shown. Read once per process.
bool test_memory_fails(const std::string& label, uint32_t size) {
  struct Rule {
    std::string label;
    uint32_t above = 0;
  };
  static const std::optional<Rule> rule = []() -> std::optional<Rule> {
    const std::optional<std::string> name = plat::platform_setting("memory", "fail label");
    if (!name || name->empty()) return std::nullopt;
    Rule r{label_of(name->c_str())};
    if (const std::optional<std::string> above = plat::platform_setting("memory", "fail above"))
      std::from_chars(above->data(), above->data() + above->size(), r.above);
    return r;
  }();
  return rule && same_label(rule->label.c_str(), label) && size > rule->above;
}
#else
bool test_memory_fails(const std::string&, uint32_t) { return false; }
#endif

void* task_memory(CO_CTX ctx, uint32_t size, uint16_t kind, const std::string& label) {
  static const char kFn[] = "co_malloc";
  co_trc2(ctx, 1, TRC_CO, kFn, "task memory of size %u requested", size);
  // calloc clears only what the allocator does not know to be clear, and
  // NOCLEAR memory is not cleared at all (a malloc with a memset behind it
  // on one path is otherwise made a calloc on both).
  void* p = nullptr;
  if (size && !test_memory_fails(label, size)) p = kind == CO_TSKMEM ? std::calloc(size, 1) : std::malloc(size);
  if (!p) {
    co_log2(ctx, KVXCO034E, nullptr, CO_MSG_LOG, nullptr, "%s|%u", label.c_str(), size);
    return nullptr;
  }
  CO_MEM_REC* r = new_record(size, p, CO_TSKMEM, 0, label, nullptr);
  if (!r) {
    std::free(p);
    log_no_record(ctx);
    return nullptr;
  }
  TCB* tcb = co_tcb(ctx);
  r->next = tcb->task_mem;
  tcb->task_mem = r;
  co_trc2(ctx, 1, TRC_CO, kFn, "memory pointer is %p with name %s", p, r->name);
  return p;
}

// A segment that exists already and is smaller than the caller asks for is
// refused: the caller would work past its end.
bool too_small(CO_CTX ctx, CrocaLock& lock, const std::string& label, size_t have, uint32_t size) {
  if (have >= size) return false;
  lock.unlock();
  co_log2(ctx, KVXCO430E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu|%u", label.c_str(), static_cast<unsigned long>(have),
          size);
  return true;
}

void* shared_segment(CO_CTX ctx, uint32_t size, uint16_t kind, const std::string& label) {
  static const char kFn[] = "co_malloc";
  co_trc2(ctx, 1, TRC_CO, kFn, "shared memory of size %u requested", size);
  TCB* tcb = co_tcb(ctx);
  CrocaLock lock;
  if (CO_MEM_REC* have = find_label(tcb, label)) return too_small(ctx, lock, label, have->size, size) ? nullptr : have->address;
  int found = -1, free_entry = -1;
  for (int i = kFirstSmcb; i < kSmcbs; ++i) {
    if (croca->smcb[i].name[0] == '\0') {
      if (free_entry < 0) free_entry = i;
    } else if (same_label(croca->smcb[i].name, label)) {
      found = i;
      break;
    }
  }
  auto mapping = std::make_unique<plat::SharedMemory>();
  if (found >= 0) {
    int rc = mapping->open_existing(label);
    if (rc == ENOENT) {
      // Its processes ended without detaching: create it anew in this entry.
      free_entry = found;
      found = -1;
    } else if (rc != 0) {
      lock.unlock();
      co_log2(ctx, KVXCO096E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", label.c_str(), rc);
      return nullptr;
    } else if (too_small(ctx, lock, label, mapping->size(), size)) {
      return nullptr;
    }
  }
  int entry = found;
  if (found < 0) {
    if (free_entry < 0) {
      lock.unlock();
      co_log2(ctx, KVXCO099E, nullptr, CO_MSG_LOG, nullptr, "%d", kSmcbs);
      co_fatal_stop();
    }
    bool created = false;
    int rc = size ? mapping->open(label, size, created) : EINVAL;
    if (rc != 0) {
      lock.unlock();
      co_log2(ctx, KVXCO101E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", label.c_str(), rc);
      return nullptr;
    }
    CO_SMCB& e = croca->smcb[free_entry];
    e.memid = static_cast<uint32_t>(::getpid());
    e.count = 0;
    e.size = static_cast<uint32_t>(mapping->size());
    std::snprintf(e.name, sizeof e.name, "%s", label.c_str());
    // A mapping is created zeroed; kind 2 asks for exactly that, kind 4 for
    // no clearing, which leaves nothing to do either.
    (void)kind;
    entry = free_entry;
  }
  CO_SMCB& e = croca->smcb[entry];
  ++e.count;
  co_trc2(ctx, 1, TRC_CO, kFn, "use count is %d", e.count);
  CO_MEM_REC* r = new_record(e.size, mapping->data(), CO_SHRMEM, static_cast<uint16_t>(entry), label, mapping.get());
  if (!r) {
    drop_entry(static_cast<uint16_t>(entry));
    lock.unlock();
    log_no_record(ctx);
    return nullptr;
  }
  mapping.release();
  r->next = tcb->task_mem;
  tcb->task_mem = r;
  co_trc2(ctx, 1, TRC_CO, kFn, "memory pointer is %p with name %s", r->address, r->name);
  return r->address;
}

// Unlinks and frees one record. Caller holds the croca mutex for a segment.
void release(TCB* tcb, CO_MEM_REC* r) {
  for (CO_MEM_REC** link = &tcb->task_mem; *link; link = &(*link)->next)
    if (*link == r) {
      *link = r->next;
      break;
    }
  if (r->type == CO_SHRMEM) {
    drop_entry(r->smcbi);
    delete r->mapping;  // unmaps and closes
  } else {
    std::free(r->address);
  }
  delete r;
}

void free_address(CO_CTX ctx, TCB* tcb, CO_MEM_REC* r) {
  if (r->type == CO_SHRMEM) {
    co_trc2(ctx, 1, TRC_CO, "co_free_int", "detaching shared memory %p", r->address);
    CrocaLock lock;
    release(tcb, r);
  } else {
    release(tcb, r);
  }
}

// A task ending on a fatal signal: the process ends right after and the
// system takes back its memory and mappings. Only the shared counts are put
// right, and only when the croca mutex comes within a short time; nothing is
// freed, so that neither a lock nor a broken allocator can hang the end.
void forget_chain(TCB* tcb) {
  if (!co_req_croca_sema4_timed(kSignalLockMs)) return;
  for (CO_MEM_REC* r = tcb->task_mem; r; r = r->next)
    if (r->type == CO_SHRMEM) drop_entry(r->smcbi);
  co_clear_croca_sema4();
  tcb->task_mem = nullptr;
  tcb->log_mem_ptr = nullptr;
}

// The task end frees what the task still holds.
void release_chain(CO_CTX ctx, int type, bool last_task) {
  TCB* tcb = co_tcb(ctx);
  if (type != kTermNormal) return forget_chain(tcb);
  while (CO_MEM_REC* r = tcb->task_mem) {
    co_trc2(ctx, 3, TRC_CO, "term_task", "freeing %s %p for task %s",
            r->type == CO_SHRMEM ? "shared memory" : "task memory", r->address, tcb->task_name);
    if (r->address != tcb->log_mem_ptr) {
      free_address(ctx, tcb, r);
      continue;
    }
    // The catalog cache: the last task frees it under "log_sem", with
    // logging off, so that no task reads it meanwhile.
    bool lock = last_task && tcb->log_sem;
    if (lock) co_req_sema4(ctx, tcb->log_sem, CO_SEM_WAIT_FOREVER);
    tcb->recursive_logging = 1;
    co_log_drop_cache(ctx, last_task);
    free_address(ctx, tcb, r);
    tcb->recursive_logging = 0;
    if (lock) co_clear_sema4(ctx, tcb->log_sem);
  }
}

[[maybe_unused]] const bool g_registered = (co_set_task_releaser(TaskRelease::memory, release_chain), true);

}  // namespace

void* co_malloc(CO_CTX ctx, uint32_t size, uint16_t kind, const char* name) {
  std::string label = label_of(name);
  if (kind == CO_TSKMEM || kind == CO_TSKMEM_NOCLEAR) return task_memory(ctx, size, kind, label);
  return shared_segment(ctx, size, kind, label);
}

void* co_shmfind(CO_CTX ctx, const char* name) {
  static const char kFn[] = "co_shmfind";
  std::string label = label_of(name);
  TCB* tcb = co_tcb(ctx);
  CrocaLock lock;
  int entry = -1;
  for (int i = kFirstSmcb; i < kSmcbs && entry < 0; ++i)
    if (croca->smcb[i].name[0] && same_label(croca->smcb[i].name, label)) entry = i;
  if (entry < 0) {
    lock.unlock();
    co_trc2(ctx, 4, TRC_CO, kFn, "shared memory name %s not found", label.c_str());
    return nullptr;
  }
  if (CO_MEM_REC* have = find_label(tcb, label)) return have->address;
  auto mapping = std::make_unique<plat::SharedMemory>();
  if (int rc = mapping->open_existing(label); rc != 0) {
    if (rc == ENOENT) {
      // Its holders ended without detaching (invariant 4).
      forget_entry(static_cast<uint16_t>(entry));
      lock.unlock();
      co_trc2(ctx, 4, TRC_CO, kFn, "shared memory name %s left by ended holders", label.c_str());
      return nullptr;
    }
    lock.unlock();
    co_log2(ctx, KVXCO096E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", label.c_str(), rc);
    return nullptr;
  }
  CO_SMCB& e = croca->smcb[entry];
  ++e.count;
  CO_MEM_REC* r = new_record(e.size, mapping->data(), CO_SHRMEM, static_cast<uint16_t>(entry), label, mapping.get());
  if (!r) {
    drop_entry(static_cast<uint16_t>(entry));
    lock.unlock();
    log_no_record(ctx);
    return nullptr;
  }
  mapping.release();
  CO_MEM_REC** tail = &tcb->task_mem;
  while (*tail) tail = &(*tail)->next;
  *tail = r;
  return r->address;
}

uint16_t co_free_int(CO_CTX ctx, void* address, const char* caller) {
  static const char kFn[] = "co_free_int";
  if (!address) {
    co_trc2(ctx, 5, TRC_CO, kFn, "null pointer passed in to co_free");
    return 0;
  }
  TCB* tcb = co_tcb(ctx);
  CO_MEM_REC* r = tcb->task_mem;
  while (r && r->address != address) r = r->next;
  if (!r) {
    co_trc2(ctx, 5, TRC_CO, kFn, "address %p not held by the task, caller %s", address, caller ? caller : "");
    co_log2(ctx, KVXCO144E, nullptr, CO_MSG_LOG, nullptr, "%p|%s", address, caller ? caller : "");
    return 0;
  }
  free_address(ctx, tcb, r);
  return 0;
}
