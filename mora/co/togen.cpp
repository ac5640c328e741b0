// Tokens and generations: the free token queue "systokq" and its growth,
// the token table in croca, the task's token queue, the togen tests, and
// the listing of the queue directory.
//
// Free token queue: a direct queue with transfer right ("DX") of 32-byte
// blocks, created with 512 empty records, token i + 1 in block i,
// generation 0. Each record is a free token; its generation is the token's
// current one. It grows by 256 tokens at a time up to 65280 tokens.
//
// Token table (croca, uint32 per entry): entry 0 the number of tokens (the
// blocks of the free token queue), entry t the highest generation seen for
// token t since croca was made. Rebuilt by the first task after croca is
// made; kept up to date by every queue read.
//
// Recovery: a delete's token record reaches the disk when the system
// writes it, so a power cut can leave a token that no file holds. With the
// access mutex held no operation is half done, except one whose holder
// died: the tokens that no first block of any queue file names (read at
// every 32-byte boundary, whatever the block size) are then exactly the
// lost ones, and they go back to the free token queue. A put writes its record before its token leaves the free
// token queue: a free copy whose token a record names with a newer
// generation is dropped first.
//
// Locks: the table changes under the queue access mutex. The token mutex
// "tknsem4" is taken inside the access mutex (co_get_token, and so
// co_add_secq when the task's token queue holds a token; co_open_token_q)
// and released by the transfer out of the task's token queue.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/log.h"
#include "mora/co/msg/queue.h"
#include "mora/co/secq_int.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"

namespace {

constexpr uint32_t kTokenBlock = 32;
constexpr uint32_t kGrowBy = 256;
constexpr uint64_t kMaxTokenFile = 2088960;  // 65280 tokens of 32 bytes
constexpr const char* kTokenMutex = "tknsem4";
constexpr const char* kSystokqName = "systokq";

std::string hex(uint16_t rc) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%hx", rc);
  return buf;
}

// The token table of the mapped area (a task of co_init_task2 has no
// pointer to it in its control block).
uint32_t* toklst(CO_CTX) { return co_token_table(); }

}  // namespace

CO_QUEUE_REC* secq_systokq(CO_CTX ctx) { return static_cast<CO_QUEUE_REC*>(co_tcb(ctx)->systokq); }
CO_QUEUE_REC* secq_tokenq(CO_CTX ctx) { return static_cast<CO_QUEUE_REC*>(co_tcb(ctx)->tokenq); }

CO_SEM_REC* secq_token_mutex(CO_CTX ctx) {
  for (CO_SEM_REC* h = co_tcb(ctx)->task_sem; h; h = h->next)
    if (std::strcmp(h->name, "QLons:tknsem4") == 0) return h;
  return nullptr;
}

namespace {

SECQ_ENTRY* systokq_entry() {
  SECQ_ENTRY* table = secq_table();
  for (uint32_t i = 0; i < croca->max_secqs; ++i)
    if (std::strcmp(table[i].name, kSystokqName) == 0) return &table[i];
  return nullptr;
}

// Marks what the queue file at `path` may hold. A file that cannot be read
// counts as holding every token: nothing is given back on a guess.
void mark_file(const std::string& path, SecqTokensSeen& seen) {
  SecqFile f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  uint16_t rc = f.fd < 0 ? DBE_IO_ERROR : secq_tokens_seen(f, seen);
  if (f.fd >= 0) ::close(f.fd);
  if (rc != CO_OK) std::fill(seen.held.begin(), seen.held.end(), true);
}

// Every queue file but the free token queue.
void mark_other_queues(CO_CTX ctx, SecqTokensSeen& seen) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(secq_dir(ctx), ec)) {
    if (entry.path().filename() == kSystokqName || !entry.is_regular_file(ec)) continue;
    mark_file(entry.path().string(), seen);
  }
  if (ec) std::fill(seen.held.begin(), seen.held.end(), true);
}

std::string token_list(const std::vector<uint16_t>& tokens) {
  constexpr size_t kShown = 16;
  std::string text = std::to_string(tokens.size()) + ":";
  for (size_t i = 0; i < tokens.size() && i < kShown; ++i) text += " " + std::to_string(tokens[i]);
  if (tokens.size() > kShown) text += " ...";
  return text;
}

// A put writes its record before the token leaves the free token queue, so
// a crash can leave a token free with generation g and in a record with g + 1
// or more (the record may have moved on since). Such a free copy is dropped:
// the token is held. Only a header that the format allows where it lies
// counts, and data that still looks like one only keeps a token from being
// handed out (never a record from being read).
void drop_taken_free_copies(CO_CTX ctx, SecqFile& sys, const SecqTokensSeen& others) {
  // `others` holds the other queue files only.
  std::vector<SecqFreeToken> free_copies;
  if (secq_check(ctx, sys, secq_free_tokens(sys, free_copies), false) != CO_OK) return;
  for (const SecqFreeToken& f : free_copies) {
    if (f.token >= others.newest_record.size() || others.newest_record[f.token] <= f.gen) continue;
    co_trc2(ctx, 4, TRC_CO, __func__, "token %d gen %u is held by a record of gen %u", f.token, f.gen,
            others.newest_record[f.token]);
    if (secq_check(ctx, sys, secq_del_rec(sys, f.block, 1), true) != CO_OK) return;
  }
}

}  // namespace

void secq_recover_tokens(CO_CTX ctx) {
  SECQ_ENTRY* e = systokq_entry();
  if (e == nullptr) return;
  SecqFile sys;
  sys.name = kSystokqName;
  sys.blksize = static_cast<uint16_t>(kTokenBlock);
  sys.type = 'D';
  sys.ptr = &e->ptr;
  sys.toklst = toklst(ctx);
  sys.space_mark = secq_space_mark(*e);
  sys.fd = ::open(secq_path(ctx, kSystokqName).c_str(), O_RDWR | O_CLOEXEC);
  if (sys.fd < 0) return;
  if (secq_check(ctx, sys, secq_refresh_len(sys), false) != CO_OK) {
    ::close(sys.fd);
    return;
  }
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(sys.file_len / kTokenBlock, SECQ_MAX_TOKEN));
  SecqTokensSeen seen(n);
  mark_other_queues(ctx, seen);
  drop_taken_free_copies(ctx, sys, seen);
  mark_file(secq_path(ctx, kSystokqName), seen);
  std::vector<uint16_t> lost;
  for (uint32_t t = 1; t <= n; ++t)
    if (!seen.held[t]) lost.push_back(static_cast<uint16_t>(t));
  std::vector<uint16_t> back;
  for (uint16_t t : lost) {
    const uint32_t gen = std::max(sys.toklst[t], seen.gen[t]) + 1;
    const SecqPointers before = *sys.ptr;
    uint32_t recid = 0;
    if (secq_check(ctx, sys, secq_find_free(sys, 0, recid), false) != CO_OK) break;
    if (secq_check(ctx, sys, secq_write_rec(sys, {}, recid, SecqHeader{SECQ_FIRST, 0, t, gen, 0}), true) != CO_OK) {
      *sys.ptr = before;
      secq_space_released(sys, recid);
      break;
    }
    sys.toklst[t] = gen;
    back.push_back(t);
  }
  ::close(sys.fd);
  if (!back.empty()) co_log2(ctx, KVXCO414W, nullptr, CO_MSG_LOG, nullptr, "%s", token_list(back).c_str());
}

uint16_t init_token(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TCB* tcb = co_tcb(ctx);
  SecqAccess access(ctx);
  // A new shared area learns the last transfer's generation before the
  // free token queue is scanned: a token whose move into a task's token
  // queue was interrupted is not handed out twice.
  if (toklst(ctx)[0] == 0) secq_apply_journal(ctx);
  CO_QUEUE_REC* sys = nullptr;
  uint16_t rc = co_open_secq(ctx, "systokq", &sys, 512, kTokenBlock, "DX");
  co_trc2(ctx, 1, TRC_CO, __func__, "open system q rc is %x", rc);
  if (rc != CO_OK) secq_fatal(ctx, KVXCO025E, "");
  co_trc2(ctx, 1, TRC_CO, __func__, "qhandle is %p", static_cast<void*>(sys));
  tcb->systokq = sys;
  uint32_t* table = toklst(ctx);
  if (table[0] == 0) {
    // The shared area is new: learn the generations of the free tokens.
    // Those of the tokens in use come in as their queues are read.
    const uint32_t n = static_cast<uint32_t>(sys->file.file_len / kTokenBlock);
    co_trc2(ctx, 4, TRC_CO, __func__, "qsize of systokq is %u", n);
    table[0] = n;
    co_trc2(ctx, 4, TRC_CO, __func__, "reading system free token queue");
    uint16_t id = SECQ_START, len = 0;
    while (co_getnxt_secq(ctx, sys, nullptr, &len, &id, nullptr) == CO_OK) len = 0;
    secq_recover_tokens(ctx);
  }
  return co_trc_fn_.ret(CO_OK);
}

int current_togen(CO_CTX ctx, uint16_t token, uint32_t gen) {
  uint32_t& known = toklst(ctx)[token];
  if (gen < known) {
    co_trc2(ctx, 3, TRC_CO, __func__, "token %d gen %u is obsolete", token, gen);
    return 0;
  }
  known = gen;
  return 1;
}

uint16_t inc_togen(CO_CTX ctx, togen* tg) {
  CO_TRACE_FUNCTION(ctx);
  ++tg->gen;
  co_trc2(ctx, 2, TRC_CO, __func__, "token %d now has generation %u", tg->token, tg->gen);
  toklst(ctx)[tg->token] = tg->gen;
  return co_trc_fn_.ret(CO_OK);
}

uint16_t enlarge_systokq(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 4, TRC_CO, __func__, "----------------------");
  co_trc2(ctx, 4, TRC_CO, __func__, "| out of free tokens |");
  co_trc2(ctx, 4, TRC_CO, __func__, "----------------------");
  SecqAccess access(ctx);
  CO_QUEUE_REC* sys = secq_systokq(ctx);
  secq_check(ctx, sys->file, secq_refresh_len(sys->file), false);
  const uint64_t len = sys->file.file_len;
  if (len >= kMaxTokenFile) {
    co_trc2(ctx, 4, TRC_CO, __func__, "number of tokens in systokq is %llu",
            static_cast<unsigned long long>(len / kTokenBlock));
    co_log2(ctx, KVXCO351E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return co_trc_fn_.ret(CO_RC_SECQ_FULL);
  }
  const uint32_t n = static_cast<uint32_t>(len / kTokenBlock);
  co_trc2(ctx, 1, TRC_CO, __func__, "qsize of systokq is %u", n);
  co_trc2(ctx, 1, TRC_CO, __func__, "creating %u new system tokens", kGrowBy);
  uint16_t rc = secq_append_tokens(sys->file, n, n + 1, kGrowBy);
  // A failed growth ends the process, a full disk too (the free token
  // queue is not left half grown by a task that goes on).
  if (rc == DBE_DISK_FULL) secq_fatal(ctx, KVXCO131E, "systokq");
  secq_check(ctx, sys->file, rc, true);
  uint32_t* table = toklst(ctx);
  for (uint32_t t = n + 1; t <= n + kGrowBy; ++t) table[t] = 0;
  table[0] = n + kGrowBy;
  if (n + kGrowBy > sys->file.ptr->size) sys->file.ptr->size = static_cast<uint16_t>(n + kGrowBy);
  co_head_free(ctx, sys, n + kGrowBy);
  return co_trc_fn_.ret(CO_OK);
}

uint16_t co_get_token(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  CO_QUEUE_REC* sys = secq_systokq(ctx);
  co_trc2(ctx, 1, TRC_CO, __func__, "stokqp is %p", static_cast<void*>(sys));
  co_trc2(ctx, 1, TRC_CO, __func__, "stokfd is %x", sys ? sys->fdesc : -1);
  CO_QUEUE_REC* tq = secq_tokenq(ctx);
  if (tq == nullptr) {
    co_trc2(ctx, 4, TRC_CO, __func__, "token queue not open");
    return co_trc_fn_.ret(CO_RC_SECQ_NO_TOKENQ);
  }
  SecqAccess access(ctx);
  co_req_sema4(ctx, secq_token_mutex(ctx), CO_SEM_WAIT_FOREVER);
  co_trc2(ctx, 2, TRC_CO, __func__, "token semaphore acquired");
  uint16_t id = 0, len = 0;
  uint16_t rc = co_geth_secq(ctx, tq, nullptr, &len, &id, nullptr, 0);
  co_trc2(ctx, 1, TRC_CO, __func__, "geth task freeq rc is %x", rc);
  if (rc == CO_OK) {
    co_trc2(ctx, 2, TRC_CO, __func__, "token already on task token queue");
    return co_trc_fn_.ret(rc);
  }
  if (rc != CO_RC_SECQ_EMPTY) return co_trc_fn_.ret(rc);
  rc = co_geth_secq(ctx, sys, nullptr, &len, &id, nullptr, 0);
  if (rc == CO_RC_SECQ_EMPTY) {
    co_trc2(ctx, 4, TRC_CO, __func__, "geth systokq rc is %x", rc);
    if ((rc = enlarge_systokq(ctx)) != CO_OK) {
      co_trc2(ctx, 1, TRC_CO, __func__, "Enlarge_systokq failed rc is %x", rc);
      return co_trc_fn_.ret(rc);
    }
    rc = co_geth_secq(ctx, sys, nullptr, &len, &id, nullptr, 0);
    co_trc2(ctx, 1, TRC_CO, __func__, "geth bigger systokq rc is %x", rc);
  }
  if (rc != CO_OK) return co_trc_fn_.ret(rc);
  rc = co_xfer_secq(ctx, sys, tq, nullptr, 0, &id, nullptr);
  co_trc2(ctx, 1, TRC_CO, __func__, "xfer from systokq rc is %x", rc);
  return co_trc_fn_.ret(rc);
}

uint16_t co_open_token_q(CO_CTX ctx, const char* name) {
  CO_TRACE_FUNCTION(ctx);
  TCB* tcb = co_tcb(ctx);
  co_trc2(ctx, 1, TRC_CO, __func__, "token queue name is %s", name);
  if (tcb->tokenq != nullptr) {
    co_trc2(ctx, 4, TRC_CO, __func__, "token queue %s already open", secq_tokenq(ctx)->name);
    return co_trc_fn_.ret(CO_RC_SECQ_IN_USE);
  }
  // Lock order: the access mutex first, then the token mutex.
  SecqAccess access(ctx);
  CO_SEM_REC* mutex = nullptr;
  co_open_sema4(ctx, kTokenMutex, &mutex, 0, CO_SEM_MUTEX);
  tcb->tokensm4 = mutex->crocaIndex;
  co_trc2(ctx, 1, TRC_CO, __func__, "sema4h is %x", tcb->tokensm4);
  co_req_sema4(ctx, mutex, CO_SEM_WAIT_FOREVER);
  CO_QUEUE_REC* h = nullptr;
  uint16_t rc = co_open_secq(ctx, name, &h, 16, kTokenBlock, "FX");
  co_trc2(ctx, 1, TRC_CO, __func__, "open token q rc is %x", rc);
  if (rc == CO_OK) {
    tcb->tokenq = h;
    co_trc2(ctx, 1, TRC_CO, __func__, "qhandle is %p", static_cast<void*>(h));
  }
  co_clear_sema4(ctx, mutex);
  return co_trc_fn_.ret(rc);
}

int co_match_togen(CO_CTX, const togen* a, const togen* b) { return std::memcmp(a, b, sizeof(togen)) == 0; }

uint16_t co_chk_togen(CO_CTX ctx, togen tg, togen reference) {
  CO_TRACE_FUNCTION(ctx);
  if (tg.token != reference.token) {
    co_trc2(ctx, 4, TRC_CO, __func__, "checking token %d against different reference token %d", tg.token,
            reference.token);
    return co_trc_fn_.ret(CO_RC_SECQ_OTHER_TOKEN);
  }
  if (tg.gen < reference.gen) {
    co_trc2(ctx, 4, TRC_CO, __func__, "token %d has obsolete gen %u; current gen is %u", tg.token, tg.gen,
            reference.gen);
    return co_trc_fn_.ret(CO_RC_SECQ_OBSOLETE);
  }
  co_trc2(ctx, 2, TRC_CO, __func__, "token %d has current generation %u", tg.token, tg.gen);
  return co_trc_fn_.ret(CO_OK);
}

uint16_t co_open_qdir(CO_CTX ctx, CO_DIR** listing) {
  CO_TRACE_FUNCTION(ctx);
  const std::string dir = secq_dir(ctx);
  uint16_t rc = co_opendir(ctx, dir.c_str(), listing, 0);
  if (rc == CO_RC_NOT_DIR) {
    co_log2(ctx, KVXCO130E, nullptr, CO_MSG_LOG, nullptr, "%s", dir.c_str());
    return co_trc_fn_.ret(rc);
  }
  if (rc != CO_OK) secq_fatal(ctx, KVXCO086E, dir + "|" + hex(rc));
  co_trc2(ctx, 1, TRC_CO, __func__, "queue dir %s opened with handle %p", dir.c_str(), static_cast<void*>(*listing));
  return co_trc_fn_.ret(CO_OK);
}

uint16_t co_read_qdir(CO_CTX ctx, CO_DIR** listing, char* name) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 1, TRC_CO, __func__, "read queue dir with handle %p", static_cast<void*>(*listing));
  for (;;) {
    uint16_t rc = co_readdir(ctx, listing, name, 70);
    if (rc == DBE_END_OF_LIST) {
      name[0] = '\0';
      return co_trc_fn_.ret(CO_RC_SECQ_EMPTY);
    }
    if (rc != CO_OK) secq_fatal(ctx, KVXCO087E, hex(rc));
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) break;
  }
  co_trc2(ctx, 1, TRC_CO, __func__, "queue name is %s", name);
  return co_trc_fn_.ret(CO_OK);
}

uint16_t co_close_qdir(CO_CTX ctx, CO_DIR** listing) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 1, TRC_CO, __func__, "close queue dir with handle %p", static_cast<void*>(*listing));
  if (uint16_t rc = co_closedir(ctx, listing); rc != CO_OK) secq_fatal(ctx, KVXCO088E, hex(rc));
  return co_trc_fn_.ret(CO_OK);
}
