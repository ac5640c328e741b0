// Step 9 of the migration: the correlator table snacorr.
//
// Correlators are not copied. Stand-alone, the old file is only saved as
// "snacorr.old" (the current library creates an empty table when it first
// opens it). Beside a running system, the new file "snacorr.new" receives
// the correlator of the change-management request that runs the migration,
// read from the request status file "rrstatus" in the WORK AREA directory;
// without that file the migration was started by hand, and the old file is
// deleted.
//
// rrstatus (10156 bytes, read whole; only these fields):
//   44   NUL-terminated text: the correlator's origin
//   3884 88-byte request id of the running request
//   3972 16 bytes: its subrequest id
//
// Invariants:
//  1. Everything written into the new file is written with the new-layout
//     switch on, the generator's control record too.
//  2. The task's correlator handle is the new file only inside the step.
//
// Locks: inside db_mig_das's attach (DBR_MEM held).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/db31.h"
#include "mora/co/trace.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_files.h"
#include "mora/db31/db31_migrate.h"

namespace {

constexpr uint32_t kRrsLen = 10156;
constexpr uint32_t kRrsText = 44;
constexpr uint32_t kRrsReqId = 3884;
constexpr uint32_t kRrsSubreq = 3972;

constexpr uint16_t kNoStatusFile = 4000;  // no rrstatus: started by hand
constexpr uint16_t kNotRegistered = 6;

// The task's correlator handle points at `file` while the guard lives.
class CorrHandle {
 public:
  CorrHandle(CO_CTX ctx, idxfp* file) : tcb_(db_tcb(ctx)), saved_(tcb_->snacorr) { tcb_->snacorr = file; }
  ~CorrHandle() { tcb_->snacorr = saved_; }
  CorrHandle(const CorrHandle&) = delete;
  CorrHandle& operator=(const CorrHandle&) = delete;

 private:
  DBR_TCB* tcb_;
  idxfp* saved_;
};

}  // namespace

uint16_t cm_load_status(CO_CTX ctx, const char* path, uint8_t* rrs, uint16_t recover) {
  CO_TRACE_FUNCTION(ctx);
  int32_t handle = -1;
  uint16_t rc = co_open(ctx, path, CO_O_RDONLY | CO_O_QUIET, &handle);
  if (rc == CO_RC_FILE_NOT_FOUND && recover) return co_trc_fn_.ret(kNoStatusFile);
  if (rc != 0) return co_trc_fn_.ret(rc);
  // One byte more than the file may hold: a longer file is not ours.
  std::array<uint8_t, kRrsLen + 1> data;
  uint32_t got = 0;
  while (rc == 0 && got < data.size()) {
    uint16_t len = static_cast<uint16_t>(std::min<uint32_t>(data.size() - got, UINT16_MAX));
    rc = co_read(ctx, handle, data.data() + got, &len);
    if (len == 0) break;
    got += len;
  }
  co_close(ctx, handle);
  if (rc != 0) return co_trc_fn_.ret(rc);
  if (got != kRrsLen) return co_trc_fn_.ret(DBE_IO_ERROR);
  std::memcpy(rrs, data.data(), kRrsLen);
  return co_trc_fn_.ret(0);
}

uint16_t db_reqid2corr_31(CO_CTX ctx, DB_SNA_CORR* record) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(mig_with_new_layout([&]() -> uint16_t {
    void* key = record;
    DB_SNA_CORR stored;
    if (get_coo(ctx, 0, &key, &stored, sizeof stored) == 0) return 0;
    if (uint16_t rc = build_sna_corr(ctx, record); rc != 0) return rc;
    uint16_t rc = put_coo(ctx, 0, &key, record, sizeof *record);
    return rc == DBE_REPLACED ? 0 : rc;
  }));
}

uint16_t register_sna_corr(CO_CTX ctx, const req_id* id, const char subreq[16], const char* name, uint32_t* date,
                           uint32_t* time, uint32_t* seq) {
  CO_TRACE_FUNCTION(ctx);
  DB_SNA_CORR record{};
  record.id = *id;
  std::memcpy(record.subreq_id, subreq, sizeof record.subreq_id);
  co::bytes::field_put(record.sna_origin, co::bytes::field_get(name, sizeof record.sna_origin - 1));
  if (uint16_t rc = db_reqid2corr_31(ctx, &record); rc != 0) {
    co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", rc, "db_reqid2corr", 214);
    return co_trc_fn_.ret(kNotRegistered);
  }
  std::memcpy(date, &record.sna_date, sizeof *date);
  std::memcpy(time, &record.sna_time, sizeof *time);
  *seq = record.sna_seq;
  return co_trc_fn_.ret(0);
}

uint16_t init_snacorr_31(CO_CTX ctx, idxfp*) {
  CO_TRACE_FUNCTION(ctx);
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  char path[256];
  std::snprintf(path, sizeof path, "%s", cfg->work_area);
  co_build_objname(ctx, path, "rrstatus", nullptr, sizeof path);
  std::array<uint8_t, kRrsLen> rrs;
  if (uint16_t rc = cm_load_status(ctx, path, rrs.data(), 1); rc != 0) return co_trc_fn_.ret(rc);
  req_id id;
  std::memcpy(&id, rrs.data() + kRrsReqId, sizeof id);
  char subreq[16];
  std::memcpy(subreq, rrs.data() + kRrsSubreq, sizeof subreq);
  char name[65] = {};
  std::memcpy(name, rrs.data() + kRrsText, sizeof name - 1);
  uint32_t date, time, seq;
  return co_trc_fn_.ret(register_sna_corr(ctx, &id, subreq, name, &date, &time, &seq));
}

uint16_t db_mig_corr(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  MigNewFile out(ctx, {"snacorr", DB_COO, 48, &DBR_TCB::snacorr});
  const bool alone = mig_stand_alone(ctx);
  if (!alone && !out.open()) return co_trc_fn_.ret(DBE_IO_ERROR);
  out.close_old();
  if (alone) return co_trc_fn_.ret(out.rename_old());
  uint16_t rc;
  {
    CorrHandle as_table(ctx, out.handle());
    rc = init_snacorr_31(ctx, out.handle());
  }
  if (rc == kNoStatusFile) {
    co_trc2(ctx, 1, TRC_DB, __func__, "rrstatus not found local invocation assumed");
    co_remove(ctx, out.path().c_str(), 1);
    return co_trc_fn_.ret(0);
  }
  return co_trc_fn_.ret(rc == 0 ? 0 : DBE_IO_ERROR);
}
