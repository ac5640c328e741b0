// The open-connection-window request that follows a recurring
// close-connection-window request of a mobile target: put on KVXRHIPT for
// the next day, from the target's distribution window start until the
// close request's time, and named in the target's entry of the scheduler's
// control table together with the close request.
#include <chrono>
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/kvxdb.h"
#include "mora/rhpt/rhpt.h"
#include "mora/sf/kvxsf.h"
#include "mora/sw/sw.h"

namespace {

constexpr uint16_t kNoMemory = 12310;
constexpr size_t kTargetCfgLen = 192;
constexpr size_t kWindowStartAt = 156;  // DISTRIBUTION WINDOW START of the target record
constexpr uint8_t kOutstanding = 0x08;
constexpr uint32_t kEntryFlags = 0x10;
constexpr uint16_t kNoPart = 4;

mrx_date next_day(const mrx_date& d) {
  using namespace std::chrono;
  const sys_days day = year_month_day{year{d.year}, month{d.month}, std::chrono::day{d.day}};
  const year_month_day next{day + days{1}};
  return {static_cast<uint16_t>(static_cast<int>(next.year())), static_cast<uint8_t>(static_cast<unsigned>(next.month())),
          static_cast<uint8_t>(static_cast<unsigned>(next.day()))};
}

// The target that the close request names: its vector 10 through the
// selection library. 0 or 6.
uint16_t close_target(CO_CTX ctx, QUEUE_ENTRY* close, uint16_t close_len, std::string* target) {
  const auto v10 = rq_entry_vector(ctx, close, close_len, V_TARGET_LIST);
  if (v10.empty() || !rq_target_vector_fits(v10)) {
    co_log2(ctx, KVXRQ176E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return RQ_RC_FAILED;
  }
  TRG_LIST* names = nullptr;
  const uint16_t rc = sf_trg_list(ctx, &names, reinterpret_cast<const TRG_LIST*>(v10.data()), 1);
  const bool ok = rc == 0 && names && names->count > 0;
  if (ok) *target = std::string(co::bytes::field_get(sf_list_name(names, 0), SF_NAME_LEN));
  if (names) co_free_int(ctx, names, "TRG_LIST");
  return ok ? 0 : RQ_RC_FAILED;
}

// The new entry (QE_EMPTY_LEN + 72 bytes) in `buf`.
uint16_t build(CO_CTX ctx, const QUEUE_ENTRY* close, const std::string& target, std::vector<uint8_t>& buf) {
  std::vector<uint8_t> cfg(kTargetCfgLen, 0);
  const char* key = target.c_str();
  if (db_get(ctx, DB_TRG, 1, &key, cfg.data(), kTargetCfgLen) != 0) return RQ_RC_FAILED;
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  q->req_id = close->req_id;
  q->req_id.recursion_no = 0;
  if (sf_get_seqno(ctx, std::string(co::bytes::field_get(close->req_id.user)).c_str(), &q->req_id.seq_no) != 0)
    return RQ_RC_FAILED;
  co_date_time(ctx, &q->submitted.date, &q->submitted.time);
  q->exec_time_wnd.notbef.date = next_day(q->submitted.date);
  std::memcpy(&q->exec_time_wnd.notbef.time, &cfg[kWindowStartAt], 4);
  q->sched_date_time = q->exec_time_wnd.notbef;
  q->exec_time_wnd.notaft = close->sched_date_time;
  q->exec_wnd_word = 1;
  q->rec_type = 0;
  q->rec_expir_date_time.date.year = CO_NO_YEAR;
  q->req_flags = RQ_FLAG_RELEASED;
  q->status = RQ_NOT_STARTED;
  q->local_origin = 1;
  q->category = QE_REQUEST;
  q->type = Q_OPEN_CONN_WIN_REQ;
  q->flags = kEntryFlags;
  std::memcpy(q->originator, close->req_id.server, sizeof close->req_id.server);
  DC_NAMES& n = q->dc_names;
  n.data_ufid.file_id = n.int_source_ufid.file_id = QE_NO_UFID;
  co_init_glob(ctx, &n.fetch_name);
  co_init_glob(ctx, &n.stored_name.glob);
  co_init_glob(ctx, &n.delete_name);
  co_init_glob(ctx, &n.fourth_name.glob);
  n.fetch_kind = n.stored_kind = n.delete_kind = kNoPart;
  co::bytes::store16le(q->type_data, (close->type_data[0] & kOutstanding) ? 5 : 1);
  co::bytes::store16le(&buf[QE_FIXED_LEN], CO_V_END);
  co::bytes::store16le(&buf[QE_FIXED_LEN + 2], 0);
  auto* v = static_cast<uint8_t*>(co_qadd_vect(ctx, q, static_cast<uint32_t>(buf.size()), V_TARGET_LIST, 68));
  if (!v) return RQ_RC_FAILED;
  co::bytes::store16le(v, 1);
  co::bytes::field_put(reinterpret_cast<char*>(v + 4), SF_NAME_LEN, target);
  return 0;
}

}  // namespace

uint16_t rq_gen_open_conn(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  QUEUE_ENTRY* close = rhpt_entry(ctx);
  std::string target;
  if (close_target(ctx, close, rhpt(ctx)->entry_len, &target) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
  std::vector<uint8_t> buf;
  try {
    buf.assign(QE_EMPTY_LEN + 72, 0);
  } catch (const std::bad_alloc&) {
    co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%u", 65532u);
    return co_trc_fn_.ret(kNoMemory);
  }
  if (build(ctx, close, target, buf) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
  SW_HANDLE sw{};
  uint16_t rc = sw_open(ctx, &sw);
  if (rc != 0) return co_trc_fn_.ret(rc);
  if ((rc = sw_lock(ctx, &sw)) != 0) {
    sw_close(ctx, &sw);
    return co_trc_fn_.ret(rc);
  }
  TGT_CONFIG* t = sw_find_target(ctx, &sw, target.c_str());
  if (!t) {
    co_log2(ctx, KVXRQ177E, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
    rc = RQ_RC_FAILED;
  } else {
    rc = co_put_secq(ctx, rq_tws(ctx)->ipt_q, buf.data(), static_cast<uint16_t>(buf.size()), nullptr, nullptr);
    if (rc == 0) {
      t->open_req = reinterpret_cast<const QUEUE_ENTRY*>(buf.data())->req_id;
      t->close_req = close->req_id;
    }
  }
  sw_unlock(ctx, &sw);
  sw_close(ctx, &sw);
  return co_trc_fn_.ret(rc);
}
