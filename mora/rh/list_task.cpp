// Asynchronous catalog lists: a list that its own task ("rblist", a thread
// of the session's process) keeps current while the client browses it.
//
// Names (h: the session handle as "%9.9ld", n: the slot 0-3):
//   "R" h     the session's list semaphore: a timed event used as a lock
//   "R" h n   the list area of slot n, created by the list task
//   "M" h n   the control area of slot n, created by list_start for the start
//
// Control area (2876 bytes): the session's RBH_CONN (216), then the first
// 2660 bytes of the first call's block.
//
// List area (52 + 8 A bytes, A = catalog entries the database allows when
// the area is made); offsets, never addresses:
//   0  CAT_LCB of list 0 (header size 52, list size A); its status flags
//      double as the command word: LCB_END asks the task to stop
//   24 CAT_LCB of list 1 (header size 28 + 4 A)
//   48 current list u16 (what readers use)   50 building list u16
//   52 list 0 (4 A)   52 + 4 A  list 1 (4 A)
//
// Invariants:
//  1. Readers touch the area only while they hold the list semaphore, and
//     only the current list.
//  2. The task builds only into the building list, without the semaphore,
//     and takes the semaphore only to swap the two and to make the area
//     anew: readers wait for a swap, never for a build.
//  3. A slot is free when its list area does not exist. The end of a list
//     waits until its task has seen the end and detached the area, so that
//     the slot is free when the end answers: a client that ends its lists
//     and opens new ones at once is not refused for lists it no longer has.
//
// Slot states: free -> starting (list_start waits on the semaphore) ->
// active (area made, semaphore released; first build running, list status
// 0 at the reader) -> ready (after the first swap) -> rebuilt at every
// change of the catalog, the CM status or the users -> ending (LCB_END set
// by the end of the list or of the session; a pending server stop ends it
// as well) -> free.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/exec.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/msg/rb_cat.h"
#include "mora/co/sema4.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_catalog.h"
#ifdef KVX_TEST_FLAVOUR
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sysinfo.h"
#endif

namespace {

constexpr uint32_t kSlots = 4;
constexpr uint32_t kControlLen = sizeof(RBH_CONN) + RB_LIST_CAT_ASYNC_LEN;
constexpr size_t kAreaHead = 52, kCurrent = 48, kBuilding = 50;
constexpr int32_t kStartWaitMs = 20000;
// How often a resting task looks for the end of its list, and how long the
// end waits for the task to let go of the area (the longest an ended list
// could hold its slot before: the administration GUI's wait time).
constexpr uint32_t kEndLookMs = 20;
constexpr uint32_t kEndWaitMs = 5000, kEndPollMs = 10;
constexpr size_t kWaitTime = 176;

uint16_t list_task(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);

// The library's own tasks.
const CO_TASK_ENTRY kTasks[] = {
    {"rblist", list_task, 16384, nullptr},
    {"", nullptr, 0, nullptr},
};

std::string session_name(char kind, uint32_t handle) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%9.9ld", kind, static_cast<long>(static_cast<int32_t>(handle)));
  return text;
}

std::string slot_name(char kind, uint32_t handle, uint32_t slot) {
  return session_name(kind, handle) + static_cast<char>('0' + slot);
}

uint16_t& area_word(void* area, size_t offset) {
  return *reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(area) + offset);
}
CAT_LCB* area_lcb(void* area, uint16_t list) { return reinterpret_cast<CAT_LCB*>(area) + (list & 1); }

// The command word (list 0's status flags): the session's task sets it
// under the semaphore, the resting task looks at it without.
std::atomic_ref<uint16_t> command_word(void* area) { return std::atomic_ref<uint16_t>(area_lcb(area, 0)->flags); }
bool end_asked(void* area) { return command_word(area).load() & LCB_END; }

// Holds a semaphore for a scope (it may also be given back earlier).
class Hold {
 public:
  Hold(CO_CTX ctx, CO_SEM_REC* sem, int32_t ms = CO_SEM_WAIT_FOREVER) : ctx_(ctx), sem_(sem) {
    rc_ = co_req_sema4(ctx, sem, ms);
  }
  ~Hold() { release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  uint16_t rc() const { return rc_; }
  void release() {
    if (rc_ == 0) co_clear_sema4(ctx_, sem_);
    rc_ = 1;
  }

 private:
  CO_CTX ctx_;
  CO_SEM_REC* sem_;
  uint16_t rc_;
};

// The first free slot of the session (its list area does not exist): 0 and
// the slot, or RB_RC_NO_SLOT.
uint16_t free_slot(CO_CTX ctx, uint32_t handle, uint32_t* slot) {
  for (uint32_t n = 0; n < kSlots; ++n) {
    void* area = co_shmfind(ctx, slot_name('R', handle, n).c_str());
    if (!area) {
      *slot = n;
      return 0;
    }
    co_free_int(ctx, area, "list_start");
  }
  return RB_RC_NO_SLOT;
}

// ---- the list task ------------------------------------------------------------------------

struct TaskState {
  CO_CTX ctx;
  RBH_CONN* conn = nullptr;
  uint8_t* block = nullptr;  // the first call's block, RB_LIST_CAT_ASYNC_LEN bytes
  CO_SEM_REC* sem = nullptr;
  void* area = nullptr;
  int64_t mem_gen = -1, cat_gen = -1, cms_gen = -1;
  bool built_once = false;
};

// The list area made anew, with room for the catalog entries the database
// allows now.
uint16_t make_area(TaskState& s, const char* name) {
  const DBR_CNTL& db = rh::db_control(s.ctx);
  // Readers find no list while the area is made anew: the semaphore is
  // held from the old area's end to the new one's start.
  if (s.area) {
    if (uint16_t rc = co_req_sema4(s.ctx, s.sem, CO_SEM_WAIT_FOREVER)) return rc;
    co_free_int(s.ctx, s.area, "list_task");
    s.area = nullptr;
  }
  const uint32_t room = std::min<uint32_t>(db.num_cats_allowed, 0xFFFF);
  s.area = co_malloc(s.ctx, kAreaHead + 8 * room, CO_SHRMEM, name);
  if (!s.area) {
    co_clear_sema4(s.ctx, s.sem);
    return RB_RC_NO_MEMORY;
  }
  CAT_LCB* list0 = area_lcb(s.area, 0);
  *list0 = CAT_LCB{};
  list0->header_size = kAreaHead;
  list0->entry_len = sizeof(CAT_LIST_ENTRY);
  list0->size = static_cast<uint16_t>(room);
  list0->flags = LCB_ASYNC;
  list0->view = rh::Block(s.block, RB_LIST_CAT_ASYNC_LEN).u16(170);
  CAT_LCB* list1 = area_lcb(s.area, 1);
  *list1 = *list0;
  list1->header_size = 28 + 4 * room;
  area_word(s.area, kCurrent) = 0;
  area_word(s.area, kBuilding) = 1;
  s.mem_gen = db.mem_gen;
  s.cat_gen = -1;
  // The release that list_start waits for on the first pass.
  co_clear_sema4(s.ctx, s.sem);
  return 0;
}

// The session user's data access keys after a change of the users.
uint16_t reread_user(TaskState& s) {
  auto user = std::make_unique<USER_DEFINITION>();
  if (uint16_t rc = rh::read_user(s.ctx, rh::field(s.conn->user), *user)) return rc;
  s.conn->dak = user->dak;
  return 0;
}

// The test build holds a list's first build where a test asks it to
// (platform.ini: [rblist] hold first build = FILE), so that the test sees
// the list still building whatever the machine's load: the task makes
// FILE, empty, and builds once the test has written to it. A task that
// finds FILE there already does not hold, nor does one that waited two
// minutes in vain.
void hold_first_build() {
#ifdef KVX_TEST_FLAVOUR
  const std::optional<std::string> file = plat::platform_setting("rblist", "hold first build");
  if (!file || file->empty()) return;
  const int fd = ::open(file->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(fd);
  for (int i = 0; i < 12000; ++i) {
    struct stat st;
    if (::stat(file->c_str(), &st) == 0 && st.st_size > 0) return;
    ::usleep(10000);
  }
#endif
}

// One build into the building list and the swap: 0, or the code that ends
// the task.
uint16_t rebuild(TaskState& s) {
  const DBR_CNTL& db = rh::db_control(s.ctx);
  const uint32_t users = rh::user_gen(s.ctx);
  if (users != s.conn->usr_gen) {
    if (uint16_t rc = reread_user(s)) return rc;
    s.conn->usr_gen = users;
  }
  // The generations are taken before the build: a change during it builds
  // again on the next pass.
  s.cat_gen = db.db_gen[DB_CAT];
  s.cms_gen = db.db_gen[DB_CMS];
  if (!s.built_once) hold_first_build();
  s.built_once = true;
  CAT_LCB* building = area_lcb(s.area, area_word(s.area, kBuilding));
  rh::Block b(s.block, RB_LIST_CAT_ASYNC_LEN);
  list_cat(s.ctx, b, building);
  Hold hold(s.ctx, s.sem);
  if (hold.rc()) return hold.rc();
  const uint16_t built = area_word(s.area, kBuilding);
  area_word(s.area, kBuilding) = area_word(s.area, kCurrent);
  area_word(s.area, kCurrent) = built;
  return 0;
}

// Sleeps the client's wait time, or less once the end of the list is asked.
void rest(const TaskState& s, uint32_t wait_ms) {
  for (uint32_t slept = 0; slept < wait_ms && !end_asked(s.area); slept += kEndLookMs)
    co_delay(s.ctx, std::min(kEndLookMs, wait_ms - slept));
}

bool changed(const TaskState& s) {
  const DBR_CNTL& db = rh::db_control(s.ctx);
  return db.db_gen[DB_CAT] != s.cat_gen || db.db_gen[DB_CMS] != s.cms_gen || rh::user_gen(s.ctx) != s.conn->usr_gen;
}

uint16_t run(TaskState& s, const char* area_name) {
  const uint32_t wait_ms = rh::Block(s.block, RB_LIST_CAT_ASYNC_LEN).u32(kWaitTime);
  for (;;) {
    if (rh::db_control(s.ctx).mem_gen != s.mem_gen)
      if (uint16_t rc = make_area(s, area_name)) return rc;
    if (changed(s))
      if (uint16_t rc = rebuild(s)) return rc;
    rest(s, wait_ms);
    if (end_asked(s.area)) return 0;
    if (co_stop_pending(s.ctx)) return CO_RC_TIMEOUT;
  }
}

uint16_t list_task(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  CO_TRACE_FUNCTION(ctx);
  if (argc < 3) return co_trc_fn_.ret(RB_RC_INTERNAL);
  TaskState s{ctx};
  s.conn = static_cast<RBH_CONN*>(co_malloc(ctx, sizeof(RBH_CONN), CO_TSKMEM, "RBH_CONN"));
  s.block = static_cast<uint8_t*>(co_malloc(ctx, RB_LIST_CAT_ASYNC_LEN, CO_TSKMEM, "RB_BLOCK"));
  if (!s.conn || !s.block) {
    co_log2(ctx, KVXRB003E, nullptr, CO_MSG_LOG, nullptr, "%hx", RB_RC_NO_MEMORY);
    return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  }
  co_tcb(ctx)->rbh_conn = s.conn;
  auto* control = static_cast<uint8_t*>(co_shmfind(ctx, argv[1]));
  if (!control) {
    co_log2(ctx, KVXRB063E, nullptr, CO_MSG_LOG, nullptr, "%s", argv[1]);
    return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  }
  std::memcpy(s.conn, control, sizeof(RBH_CONN));
  std::memcpy(s.block, control + sizeof(RBH_CONN), RB_LIST_CAT_ASYNC_LEN);
  co_free_int(ctx, control, "list_task");
  const std::string area_name = argv[2];
  const std::string sem_name = area_name.substr(0, area_name.size() - 1);
  if (uint16_t rc = co_open_sema4(ctx, sem_name.c_str(), &s.sem, 1, CO_SEM_EVENT)) return co_trc_fn_.ret(rc);
  const uint16_t rc = run(s, area_name.c_str());
  if (s.area) {
    area_lcb(s.area, 0)->rc = static_cast<int16_t>(rc);
    co_free_int(ctx, s.area, "list_task");
  }
  co_tcb(ctx)->rbh_conn = nullptr;
  co_free_int(ctx, s.block, "list_task");
  co_free_int(ctx, s.conn, "list_task");
  return co_trc_fn_.ret(rc);
}

// The control area of a start: the session and the first call's block.
uint16_t make_control(CO_CTX ctx, const std::string& name, const void* block, void** control) {
  *control = co_malloc(ctx, kControlLen, CO_SHRMEM, name.c_str());
  if (!*control) {
    co_log2(ctx, KVXRB003E, nullptr, CO_MSG_LOG, nullptr, "%hx", RB_RC_NO_MEMORY);
    return RB_RC_NO_MEMORY;
  }
  std::memcpy(*control, rbh_conn(ctx), sizeof(RBH_CONN));
  std::memcpy(static_cast<uint8_t*>(*control) + sizeof(RBH_CONN), block, RB_LIST_CAT_ASYNC_LEN);
  return 0;
}

// Starts the task of slot `slot` and waits until it has made its area.
uint16_t start_task(CO_CTX ctx, CO_SEM_REC* sem, const std::string& control, const std::string& area) {
  Hold hold(ctx, sem);
  if (hold.rc()) return hold.rc();
  char* args[] = {const_cast<char*>("rblist"), const_cast<char*>(control.c_str()), const_cast<char*>(area.c_str()),
                  nullptr};
  if (uint16_t rc = co_create_task_in(ctx, kTasks, "rblist", 3, args)) return rc;
  // The task gives the semaphore back once its area exists.
  const uint16_t rc = co_req_sema4(ctx, sem, kStartWaitMs);
  if (rc == CO_RC_TIMEOUT) {
    co_log2(ctx, KVXRB107E, nullptr, CO_MSG_LOG, nullptr, "%s", "");
    return RB_RC_INTERNAL;
  }
  return rc;
}

}  // namespace

CAT_LCB* list_area_current(void* area) { return area_lcb(area, area_word(area, kCurrent)); }

uint16_t list_sema4(CO_CTX ctx, CO_SEM_REC** sem) {
  RBH_CONN* conn = rbh_conn(ctx);
  const uint16_t rc = co_open_sema4(ctx, session_name('R', conn->handle).c_str(), sem, 1, CO_SEM_EVENT);
  if (rc == 0) conn->list_sema4 = 1;
  return rc;
}

uint16_t list_start(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  // The list task copies the block's first 2660 bytes.
  if (!b.holds(RB_LIST_CAT_ASYNC_LEN)) return co_trc_fn_.ret(RB_RC_SHORT_BLOCK);
  RBH_CONN* conn = rbh_conn(ctx);
  CO_SEM_REC* sem = nullptr;
  if (uint16_t rc = list_sema4(ctx, &sem)) return co_trc_fn_.ret(rc);
  uint32_t slot = 0;
  {
    Hold hold(ctx, sem);
    if (hold.rc()) return co_trc_fn_.ret(hold.rc());
    if (uint16_t rc = free_slot(ctx, conn->handle, &slot)) return co_trc_fn_.ret(rc);
  }
  uint32_t anchor = 0;
  void* memory = nullptr;
  if (uint16_t rc = rbh_anchor_new(ctx, RBH_ANCHOR_ASYNC_LIST, sizeof(ASYNCLCB), &anchor, &memory))
    return co_trc_fn_.ret(rc);
  auto* async = static_cast<ASYNCLCB*>(memory);
  async->header_size = sizeof(ASYNCLCB);
  async->flags = LCB_ASYNC;
  async->slot = static_cast<uint16_t>(slot);
  const std::string area = slot_name('R', conn->handle, slot);
  std::snprintf(async->name, sizeof async->name, "%s", area.c_str());
  conn->list_slot[slot] = anchor;
  b.put32(RB_OFF_ANCHOR, anchor);
  const std::string control_name = slot_name('M', conn->handle, slot);
  void* control = nullptr;
  if (uint16_t rc = make_control(ctx, control_name, block, &control)) return co_trc_fn_.ret(rc);
  const uint16_t rc = start_task(ctx, sem, control_name, area);
  co_free_int(ctx, control, "list_start");
  return co_trc_fn_.ret(rc);
}

namespace {

// Asks the task for the end: false once the area is gone. The end is asked
// again at every look: the task's build writes the status flags of list 0
// without the semaphore, and a new area starts with flags of its own.
bool ask_end(CO_CTX ctx, CO_SEM_REC* sem, const char* name) {
  Hold hold(ctx, sem);
  if (hold.rc()) return false;
  void* area = co_shmfind(ctx, name);
  if (!area) return false;
  command_word(area).store(LCB_END);
  co_free_int(ctx, area, "list_end_async");
  return true;
}

}  // namespace

void list_end_async(CO_CTX ctx, ASYNCLCB* async) {
  CO_SEM_REC* sem = nullptr;
  if (list_sema4(ctx, &sem) == 0) {
    // The semaphore is given back between the looks: the task may need it
    // to finish a swap before it sees the end.
    for (uint32_t waited = 0; ask_end(ctx, sem, async->name) && waited < kEndWaitMs; waited += kEndPollMs)
      co_delay(ctx, kEndPollMs);
  }
  rbh_conn(ctx)->list_slot[async->slot % kSlots] = 0;
}

void rbh_end_lists(CO_CTX ctx) {
  RBH_CONN* conn = rbh_conn(ctx);
  if (!conn) return;
  for (uint32_t anchor : conn->list_slot) {
    void* m = nullptr;
    if (anchor && rbh_anchor_get(ctx, anchor, RBH_ANCHOR_ASYNC_LIST, &m) == 0) {
      list_end_async(ctx, static_cast<ASYNCLCB*>(m));
      rbh_anchor_free(ctx, anchor, RBH_ANCHOR_ASYNC_LIST);
    }
  }
}
