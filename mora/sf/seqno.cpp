// Request sequence numbers: the user record's last_seqno, read, incremented
// and written back under the installation-wide mutex REQNO_S4, so that every
// number is handed out once to one caller of one process.
//
// A holder that died while it held REQNO_S4 leaves the record either as it
// was or with its new number written (a record write is atomic in the
// database); the next taker goes on from what is stored. A number written
// but never handed out is skipped, never given twice.
//
// Locks: REQNO_S4 (untimed mutex) around the read and the write only; the
// database library takes its own semaphore inside.
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/sf/kvxsf.h"
#include "mora/sf/sf_int.h"

namespace {

constexpr const char* kSemaphore = "REQNO_S4";

// The mutex for one draw: opened and taken on construction, given back and
// closed on destruction.
class SeqnoLock {
 public:
  explicit SeqnoLock(CO_CTX ctx) : ctx_(ctx) {
    rc_ = co_open_sema4(ctx, kSemaphore, &handle_, 0, CO_SEM_MUTEX);
    if (rc_) {
      handle_ = nullptr;
      return;
    }
    bool abandoned = false;
    rc_ = co_req_sema4_ex(ctx, handle_, CO_SEM_WAIT_FOREVER, &abandoned);
    held_ = rc_ == 0;
    if (abandoned)
      co_trc2(ctx, 1, TRC_SF, "sf_get_seqno", "%s: the previous holder ended holding it; going on from the stored number",
              kSemaphore);
  }
  ~SeqnoLock() {
    if (held_) co_clear_sema4(ctx_, handle_);
    if (handle_) co_close_sema4(ctx_, handle_);
  }
  SeqnoLock(const SeqnoLock&) = delete;
  SeqnoLock& operator=(const SeqnoLock&) = delete;
  uint16_t rc() const { return rc_; }

 private:
  CO_CTX ctx_;
  CO_SEM_REC* handle_ = nullptr;
  uint16_t rc_ = 0;
  bool held_ = false;
};

}  // namespace

uint16_t sf_get_seqno(CO_CTX ctx, const char* user, uint32_t* seqno) {
  CO_TRACE_FUNCTION(ctx);
  sf::register_version(ctx);
  SeqnoLock lock(ctx);
  if (lock.rc()) {
    co_log2(ctx, KVXRB006E, nullptr, CO_MSG_LOG, nullptr, "%x", lock.rc());
    return co_trc_fn_.ret(SF_RC_SEMA4);
  }
  USER_DEFINITION rec{};
  const char* key = user ? user : "";
  if (uint16_t rc = db_get(ctx, DB_USR, 1, &key, &rec, sizeof rec)) return co_trc_fn_.ret(rc);
  ++rec.last_seqno;
  uint16_t rc = db_put(ctx, DB_USR, 1, &key, &rec, sizeof rec);
  if (rc != 0 && rc != DBE_REPLACED) return co_trc_fn_.ret(rc);
  *seqno = rec.last_seqno;
  return co_trc_fn_.ret(0);
}
