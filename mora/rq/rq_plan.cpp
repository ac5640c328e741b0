// Plan files for the explosion (layout in rq_plan.h).
#include "mora/rq/rq_plan.h"

#include <cstdio>
#include <cstring>

#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/fs/kvxfs.h"
#include "mora/rq/rq_pt.h"
#include "mora/sf/kvxsf.h"
#include "mora/uc/uc_plnlayout.h"

// The handle is -1 on each path that fails before co_open. Neither this function nor
// RqPlanFile::read closes it, so an opened handle stays the caller's to close.
uint16_t rq_pln_open(CO_CTX ctx, const dc_glob* name, int32_t* handle) {
  CO_TRACE_FUNCTION(ctx);
  *handle = -1;
  char dotted[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, dotted, name);
  co_trc2(ctx, 2, TRC_RHPT, "rq_pln_open", "plan name %s", dotted);
  cat_entry cat{};
  uint16_t rc = fs_match_name(ctx, name, &cat);
  if (rc != 0) {
    co_log2(ctx, KVXRQ051E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", dotted, rc);
    return co_trc_fn_.ret(RQ_RC_REFUSED);
  }
  const uint16_t fs = co_get_filesys(ctx);
  char file[256] = {};
  // The catalog keeps a local name per file system. Slot 0 serves when the index is 8 or more or
  // when its own slot is empty.
  const char* local = fs < 8 && cat.local_names[fs][0] ? cat.local_names[fs] : cat.local_names[0];
  // Only 255 bytes are copied, so the last zero of the initialiser stays as the terminator.
  std::memcpy(file, local, sizeof file - 1);
  const char* server = rq_tws(ctx)->local_server;
  if (sf_token_subst(ctx, file, server) != 0) {
    co_log2(ctx, KVXRQ091E, nullptr, CO_MSG_LOG, nullptr, "%s|%.64s", file, server);
    return co_trc_fn_.ret(RQ_RC_REFUSED);
  }
  if ((rc = co_open(ctx, file, CO_O_RDONLY, handle)) != 0) {
    co_log2(ctx, KVXRQ048E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", file, rc);
    return co_trc_fn_.ret(RQ_RC_REFUSED);
  }
  return co_trc_fn_.ret(0);
}

// Reads chunk by chunk until a read returns no bytes: 40000 bytes may come as 32768, 7232 and 0.
// The size is tested before each read, so a file of exactly RQ_PLN_MAX_FILE still passes.
uint16_t RqPlanFile::read(int32_t handle) {
  constexpr uint16_t kChunk = 32768;
  for (;;) {
    const size_t at = bytes_.size();
    if (at > RQ_PLN_MAX_FILE) {
      co_log2(ctx_, KVXRQ049E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", name_.c_str(), "longer than a plan can be");
      return RQ_RC_REFUSED;
    }
    bytes_.resize(at + kChunk);
    uint16_t got = kChunk;
    if (uint16_t rc = co_read(ctx_, handle, bytes_.data() + at, &got); rc != 0) {
      bytes_.resize(at);
      co_log2(ctx_, KVXRQ049E, nullptr, CO_MSG_LOG, nullptr, "%s|read code %hx", name_.c_str(), rc);
      return RQ_RC_REFUSED;
    }
    bytes_.resize(at + got);
    if (got == 0) break;
  }
  // Set only after the last resize: growing the vector can move its storage and would leave an
  // earlier span dangling.
  reader_ = co::ByteReader(std::span<const std::byte>(bytes_));
  return 0;
}

bool RqPlanFile::fail(const char* what, size_t offset) {
  co_log2(ctx_, KVXRQ049E, nullptr, CO_MSG_LOG, nullptr, "%s|%s at offset %zu", name_.c_str(), what,
          offset);
  return false;
}

// A writable window on the bytes that reader_ sees as const. It checks no bounds, so callers first
// let the reader accept the range.
std::span<std::byte> RqPlanFile::at(size_t offset, size_t n) { return {bytes_.data() + offset, n}; }

// Call once, after read and before next, because the numbers are converted in place.
bool RqPlanFile::envelope(date_time* notbef, uint16_t* severity, uint16_t* n_entries) {
  co::ByteReader env = reader_.sub(RQ_PLN_ENVELOPE_LEN);
  if (!env.ok()) return fail("envelope", reader_.error_offset());
  uc_pln_layout::convert(at(0, RQ_PLN_ENVELOPE_LEN), uc_pln_layout::kEnvelope, uc_pln_layout::Dir::to_host);
  // One seek is enough, as the three fields are adjacent: 2488, 2496, 2498.
  env.seek(rq_pln::notbef);
  env.bytes(notbef, sizeof *notbef);
  env.u16(*severity);
  env.u16(*n_entries);
  return env.ok() || fail("envelope", env.error_offset());
}

// The spans handed out point into bytes_ and last no longer than this object. The caller counts
// the entries against n_entries.
bool RqPlanFile::next(RQ_PLAN_ENTRY* entry) {
  const size_t start = reader_.offset();
  if (!reader_.view(RQ_PLN_RECORD_LEN, entry->record)) return fail("plan request record", reader_.error_offset());
  // Into host order by the plan library's own field table, checked as it reads them.
  if (const char* fault = uc_pln_layout::record_to_host(at(start, RQ_PLN_RECORD_LEN))) return fail(fault, start);
  co::ByteReader record(entry->record);
  uint32_t vector_len = 0;
  record.seek(rq_pln::vector_len);
  record.u32(vector_len);
  entry->vectors = {};
  if (vector_len == 0) return true;
  // With a vector length of 100, the first record starts at 2756, its vectors at 9104 and the next
  // record at 9204.
  const size_t vectors = reader_.offset();
  if (!reader_.view(vector_len, entry->vectors)) return fail("plan request vectors", reader_.error_offset());
  // The chain must end inside the bytes the record announces.
  if (!uc_pln_layout::convert_vectors(at(vectors, vector_len), uc_pln_layout::Dir::to_host))
    return fail("vector chain", vectors);
  return true;
}
