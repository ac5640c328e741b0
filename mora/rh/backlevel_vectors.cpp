// The vectors of a release 1.1 queue entry and the fields it has no room
// for. Release 1.1 knows vectors 0-3 and 5-9, copied both ways; on their way
// to a release 1.1 agent the current fields it lacks travel in vector 16
// (700 bytes, below), which its report brings back; a report without it is
// completed with defaults, and an agent's report gets the routing vectors
// (12, 13, 14) of the agent's current work from the scheduler's queue.
//
// Vector 16 (offset in its data, width, current field):
//   0 88 req_id  88 16 subrequest id  104 20 execution window  124 16 interface
//   140 1 rec_week_schedule  142 2 rec_type  144 6 intervals  152 4 month
//   schedule  156 8 recursion expiry  164 76 term procedure  240 64 term
//   target  304 4 request flags  308 2 recgen_max_severity  310 2
//   recgen_continue  312 2 category  314 2 rsstatus  316 16 connection
//   332 2 history reset  334 64 int_source  398 2 hop count  400 2
//   original_reqid  404 12 data_ufid  416 12 int_source_ufid  428 260
//   int_source_file  688 2 store/fetch word 0  690 2 ccsid  692 4 local
//   file offset  696 4 remote file offset (the last four for store and
//   fetch requests only; restored into a fetch report)
#include "mora/co/date.h"
#include "mora/co/memory.h"
#include "mora/co/qentry.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_catalog.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/rh_backlevel.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/rh_sched.h"

namespace {

constexpr uint16_t kSaved = 16, kSavedLen = 700;
constexpr uint16_t kTargetList = V_TARGET_LIST, kTargetListLen = 68;
constexpr size_t kVectorHead = 4;

using rh::wire::kBytes;
using rh::wire::kDateTime;
using rh::wire::kFileEntry;
using rh::wire::kLong;
using rh::wire::kWord;

// A saved field: its offset in the vector's data, its width, the current
// field, and how it lies on the wire.
struct Saved {
  size_t at, len, cur;
  const XLAT_LAYOUT* wire;
};
// The integers of a request id, of an execution window (its two years and
// its word) and of a file id.
constexpr XLAT_LAYOUT kReqId[] = {{XL_LONG, 80, nullptr}, {XL_SHORT, 84, nullptr}, rh::wire::kEnd};
constexpr XLAT_LAYOUT kWindow[] = {
    {XL_SHORT, 0, nullptr}, {XL_SHORT, 8, nullptr}, {XL_SHORT, 16, nullptr}, rh::wire::kEnd};
constexpr XLAT_LAYOUT kUfid[] = {{XL_REPEAT, 3, nullptr}, {XL_LONG, 0, nullptr}, rh::wire::kEnd};
constexpr Saved kSavedFields[] = {
    {0, 88, 56, kReqId},         {88, 16, 144, kBytes},   {104, 20, 176, kWindow},  {124, 16, 196, kBytes},
    {140, 1, 212, kBytes},       {142, 2, 214, kWord},    {144, 6, 216, kBytes},    {152, 4, 224, kLong},
    {156, 8, 228, kDateTime},    {164, 76, 236, kBytes},  {240, 64, 312, kBytes},   {304, 4, 376, kLong},
    {308, 2, 384, kWord},        {310, 2, 386, kWord},    {312, 2, 412, kWord},     {314, 2, 406, kWord},
    {316, 16, 612, kBytes},      {332, 2, 1788, kWord},   {334, 64, 1854, kBytes},  {398, 2, 4952, kWord},
    {400, 2, 4954, kWord},       {404, 12, 628, kUfid},   {416, 12, 640, kUfid},    {428, 260, 914, kFileEntry},
};
// The store/fetch fields: where a store or fetch request holds them, where
// a fetch report takes them back.
constexpr Saved kTransferFields[] = {
    {688, 2, 1920, kWord}, {690, 2, 1978, kWord}, {692, 4, 4444, kLong}, {696, 4, 4448, kLong}};

// The vector's integers for the translation between platforms (recxlat.h).
constexpr auto kSavedWire = rh::wire::layout<&Saved::at>(kSavedFields);
constexpr auto kTransferWire = rh::wire::layout<&Saved::at>(kTransferFields);
constexpr XLAT_LAYOUT kSavedVector[] = {
    {XL_STRUCT, 0, nullptr}, {XL_STRUCT_SIZE, kSavedLen, nullptr}, {XL_STRUCT_TABLE, 0, kSavedWire.data()},
    {XL_STRUCT, 0, nullptr}, {XL_STRUCT_SIZE, kSavedLen, nullptr}, {XL_STRUCT_TABLE, 0, kTransferWire.data()},
    rh::wire::kEnd};

[[maybe_unused]] const bool g_registered = [] {
  co_xlat_register("V16", kSavedVector);
  return true;
}();
constexpr size_t kFetchReportShift = 16;                  // its data follows the DC_STATUS
constexpr size_t kFetchCatalog = 1936 + 60, kFetchCcsid = 1936 + 58;
constexpr size_t kCatUtcCcsid = 352;

bool known(uint16_t id) { return id <= V_SSN && id != 4; }

// The vectors of a chain, each wholly inside its entry; the walk ends at
// the end marker or at the first that is not.
class Chain {
 public:
  Chain(const rh::Block& b, size_t from) : b_(b), at_(from) {}
  bool next(uint16_t& id, uint16_t& len, size_t& at) {
    if (!b_.holds(at_ + kVectorHead)) return false;
    id = b_.u16(at_);
    len = b_.u16(at_ + 2);
    if (id == CO_V_END || !b_.holds(at_ + kVectorHead + len)) return false;
    at = at_;
    at_ += kVectorHead + len;
    return true;
  }

 private:
  const rh::Block& b_;
  size_t at_;
};

// Appends a vector at `pos` of `to`: false when it does not fit.
bool append(rh::Block& to, size_t& pos, const rh::Block& from, size_t at, uint16_t len) {
  if (!to.holds(pos + kVectorHead + len)) return false;
  rh::copy(to, pos, from, at, kVectorHead + len);
  pos += kVectorHead + len;
  return true;
}

bool end_chain(rh::Block& to, size_t pos) { return to.put16(pos, CO_V_END) && to.put16(pos + 2, 0); }

void put_saved(const rh::Block& cur, rh::Block& v) {
  for (const Saved& f : kSavedFields) rh::copy(v, f.at, cur, f.cur, f.len);
  const uint16_t type = cur.u16(offsetof(QUEUE_ENTRY, type));
  if (type == QE_TYPE_STORE || type == QE_TYPE_FETCH)
    for (const Saved& f : kTransferFields) rh::copy(v, f.at, cur, f.cur, f.len);
}

uint16_t vectors_out(CO_CTX ctx, rh::Block& r11, rh::Block& cur, uint16_t code, size_t& pos) {
  Chain chain(cur, QE_FIXED_LEN);
  uint16_t id = 0, len = 0;
  size_t at = 0;
  while (chain.next(id, len, at)) {
    if (id == kTargetList) {
      const std::string first = cur.text(at + kVectorHead + 4, 64);
      for (size_t field : {size_t{124}, size_t{934}, size_t{188}}) r11.put_text(field, 64, first);
    }
    if (known(id) && !append(r11, pos, cur, at, len)) return RB_RC_SHORT_BLOCK;
  }
  if (cur.u16(offsetof(QUEUE_ENTRY, unsolicited)) != 0 || code == RB_SCHED_REQUEST) {
    co_trc2(ctx, 3, TRC_RB, "rbh_manage_vector", "Retrieve Inv report - V2R0 vector not added");
    return 0;
  }
  if (!r11.holds(pos + kVectorHead + kSavedLen)) return RB_RC_SHORT_BLOCK;
  r11.put16(pos, kSaved);
  r11.put16(pos + 2, kSavedLen);
  rh::Block v(static_cast<std::byte*>(r11.data()) + pos + kVectorHead, kSavedLen);
  put_saved(cur, v);
  pos += kVectorHead + kSavedLen;
  return 0;
}

uint16_t vectors_in(CO_CTX ctx, rh::Block& r11, rh::Block& cur, uint16_t code, size_t& pos) {
  Chain chain(r11, RBH_QE11_VECTORS);
  uint16_t id = 0, len = 0;
  size_t at = 0;
  bool restored = false;
  while (chain.next(id, len, at)) {
    if (id == kSaved) {
      const rh::Block v(static_cast<std::byte*>(r11.data()) + at + kVectorHead, len);
      if (uint16_t rc = queue_entry_fill(ctx, &v, r11, cur); rc != 0) return rc;
      restored = true;
    } else if (known(id) && !append(cur, pos, r11, at, len)) {
      return RB_RC_SHORT_BLOCK;
    }
  }
  if (!restored) {
    co_trc2(ctx, 3, TRC_RB, "rbh_manage_vector", "Fill queue entry with default values");
    if (uint16_t rc = queue_entry_fill(ctx, nullptr, r11, cur); rc != 0) return rc;
  }
  if (code == RB_SCHED_REQUEST) {
    if (!cur.holds(pos + kVectorHead + kTargetListLen)) return RB_RC_SHORT_BLOCK;
    cur.put16(pos, kTargetList);
    cur.put16(pos + 2, kTargetListLen);
    cur.put16(pos + 4, 1);
    cur.put16(pos + 6, 0);
    cur.put_text(pos + 8, 64, r11.text(124, 64));
    pos += kVectorHead + kTargetListLen;
  } else if (r11.u16(52) != Q_REBOOT_COMP) {
    uint16_t added = 0;
    if (uint16_t rc = rebuild_rel2_qentry(ctx, cur, pos, &added); rc != 0) {
      co_trc2(ctx, 2, TRC_RB, "rbh_manage_vector", "Error rebuilding release 2 queue entry");
      return rc;
    }
    pos += added;
  }
  return 0;
}

// The current date and time where a field leaves it unset.
void fill_defaults(CO_CTX ctx, rh::Block& cur) {
  date_time now{};
  co_date_time(ctx, &now.date, &now.time);
  rh::Block n(&now, sizeof now);
  rh::copy(cur, offsetof(QUEUE_ENTRY, submitted), n, 0, sizeof now);
  const size_t sched = offsetof(QUEUE_ENTRY, sched_date_time);
  if (cur.u32(sched) == 0) rh::copy(cur, sched, n, 0, 4);
  if (cur.u32(sched + 4) == 0) rh::copy(cur, sched + 4, n, 4, 4);
  const size_t window = offsetof(QUEUE_ENTRY, exec_time_wnd);
  cur.put32(window, 0);
  cur.put32(window + 4, 0xFFFFFFFF);
  cur.put16(window + 8, CO_NO_YEAR);
  cur.put32(window + 12, 0xFFFFFFFF);
  cur.put16(192, 1);
  const RBH_CONN* conn = rbh_conn(ctx);
  if (conn && conn->client_kind == RB_CLIENT_UI) cur.put_text(196, 16, "GUI");
  if (conn && conn->client_kind == RB_CLIENT_CLI) cur.put_text(196, 16, "CLI");
  cur.put16(offsetof(QUEUE_ENTRY, rec_type), 0);
  cur.put32(376, 1);
  cur.put16(offsetof(QUEUE_ENTRY, category), QE_REQUEST);
  cur.put16(1788, 0);
  cur.put16(4952, 0);
}

}  // namespace

uint16_t rbh_manage_vector(CO_CTX ctx, rh::Block& r11, rh::Block& current, uint16_t* vector_length, uint16_t code,
                           uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  const bool out = direction != 0;
  const size_t from = out ? RBH_QE11_VECTORS : QE_FIXED_LEN;
  size_t pos = from;
  const uint16_t rc = out ? vectors_out(ctx, r11, current, code, pos) : vectors_in(ctx, r11, current, code, pos);
  if (rc != 0) return co_trc_fn_.ret(rc);
  if (!end_chain(out ? r11 : current, pos)) return co_trc_fn_.ret(RB_RC_SHORT_BLOCK);
  *vector_length = static_cast<uint16_t>(pos - from + kVectorHead);
  return co_trc_fn_.ret(0);
}

uint16_t queue_entry_fill(CO_CTX ctx, const rh::Block* saved, rh::Block& r11, rh::Block& current) {
  CO_TRACE_FUNCTION(ctx);
  (void)r11;
  if (!saved) {
    fill_defaults(ctx, current);
    return co_trc_fn_.ret(0);
  }
  for (const Saved& f : kSavedFields) rh::copy(current, f.cur, *saved, f.at, f.len);
  if (current.u16(offsetof(QUEUE_ENTRY, type)) != Q_FETCH_RPT) return co_trc_fn_.ret(0);
  for (const Saved& f : kTransferFields) rh::copy(current, f.cur + kFetchReportShift, *saved, f.at, f.len);
  co_trc2(ctx, 3, TRC_RB, __func__, "Fetch report infos copied");
  cat_entry entry{};
  if (uint16_t rc = get_cat_entry1(ctx, current, &entry); rc != 0) {
    co_trc2(ctx, 2, TRC_RB, __func__, "Error retrieving catalog entry");
    return co_trc_fn_.ret(rc);
  }
  rh::Block e(&entry, sizeof entry);
  rh::copy(current, kFetchCatalog, e, 0, sizeof entry);
  current.put16(kFetchCcsid, e.u16(kCatUtcCcsid));
  return co_trc_fn_.ret(0);
}

uint16_t get_cat_entry1(CO_CTX ctx, const rh::Block& current, cat_entry* entry) {
  CO_TRACE_FUNCTION(ctx);
  dc_glob glob{};
  rh::Block g(&glob, sizeof glob);
  rh::copy(g, 0, current, 628 + offsetof(DC_NAMES, fetch_name), sizeof glob);
  char dotted[DC_GLOB_TEXT_LEN + DC_GLOB_TOKENS + 2] = {};
  co_glob_to_dot(ctx, dotted, &glob);
  const uint16_t rc = fs_match_name(ctx, &glob, entry);
  if (rc == 20485 || rc == 20544)
    co_trc2(ctx, 2, TRC_RB, __func__, "Entry not found: %s", dotted);
  else if (rc != 0)
    co_trc2(ctx, 2, TRC_RB, __func__, "Catalog read failed with %hx", rc);
  return co_trc_fn_.ret(rc);
}

uint16_t rebuild_rel2_qentry(CO_CTX ctx, rh::Block& out, size_t at, uint16_t* added) {
  CO_TRACE_FUNCTION(ctx);
  *added = 0;
  if (uint16_t rc = sched_init(ctx); rc != 0) {
    co_trc2(ctx, 2, TRC_RB, __func__, "Scheduler initialization failed - quit");
    return co_trc_fn_.ret(rc);
  }
  if (uint16_t rc = open_request_q(ctx); rc != 0) return co_trc_fn_.ret(rc);
  SW_HANDLE* handle = nullptr;
  SW_TRG_ID* id = nullptr;
  void* queue = nullptr;
  const RBH_CONN* conn = rbh_conn(ctx);
  if (!rh::agent_work(ctx, &handle, &id) || rbh_anchor_get(ctx, conn->sched_queue, RBH_ANCHOR_QUEUE, &queue) != 0)
    return co_trc_fn_.ret(RB_RC_INTERNAL);
  constexpr uint16_t kBuffer = 29696;
  co::TaskMemory mem(ctx, kBuffer, "sh_qentry");
  if (!mem.get()) {
    co_trc2(ctx, 2, TRC_RB, __func__, "Error on allocating memory");
    return co_trc_fn_.ret(0);
  }
  uint16_t length = kBuffer;
  togen generation{};
  constexpr uint32_t kWaitMs = 60000;
  if (uint16_t rc = sw_get_daca(ctx, handle, id, mem.get(), &length, static_cast<CO_QUEUE_REC*>(queue), kWaitMs,
                                &generation);
      rc != 0) {
    co_trc2(ctx, 2, TRC_RB, __func__, "Error reading queue entry - rc = %hx", rc);
    return co_trc_fn_.ret(rc);
  }
  const rh::Block entry(mem.get(), std::min<size_t>(length, kBuffer));
  Chain chain(entry, QE_FIXED_LEN);
  uint16_t vid = 0, len = 0;
  size_t from = 0, pos = at;
  while (chain.next(vid, len, from))
    if ((vid == V_ADDRESS_LIST || vid == 13 || vid == 14) && !append(out, pos, entry, from, len))
      return co_trc_fn_.ret(RB_RC_SHORT_BLOCK);
  *added = static_cast<uint16_t>(pos - at);
  return co_trc_fn_.ret(0);
}
