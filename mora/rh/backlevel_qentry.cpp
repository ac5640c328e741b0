// The queue entry of RB-API version 1 (release 1.1 layout, also that of
// release 1.0's user fields) to and from the current QUEUE_ENTRY, for the
// blocks that carry one: 'SR' (a user interface's request), 'RR' and 'PR'
// (an agent's work and reports).
//
// Release 1.1 entry (integers little-endian):
//   0 gateway words (4)  4 ng_space: four u16  12 sequence number u32
//   16 request number u32  20 submitted (8)  28 sched_date_time (8)
//   36 status date and time (8)  44 priority  46 status  48 unsolicited
//   50 local_origin  52 type  54 reserved  56 flags u32  60 originator[64]
//   124 destination[64]  188 final destination[64]  252 DC_NAMES (616)
//   868 not used  870 source[64]  934 group[64]  998 superuser
//   1000 type-specific data (588)  1588 user[16]  1604 vectors
// What the current entry has besides (request id, execution window,
// recursion, file ids ...) travels in the saved-fields vector 16
// (backlevel_vectors.cpp).
#include "mora/co/qentry.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rh/rh_backlevel.h"
#include "mora/rh/rh_request.h"

namespace {

constexpr uint32_t kNoValue = 0xFFFFFFFF;

using rh::wire::kBytes;
using rh::wire::kDateTime;
using rh::wire::kFileEntry;
using rh::wire::kLong;
using rh::wire::kWord;

// Fields moved unchanged: release 1.1 offset, current offset, width, and
// how the field lies on the wire.
struct Field {
  size_t r11, cur, len;
  const XLAT_LAYOUT* wire;
};

// ---- ng_space ------------------------------------------------------------------------
// Release 1.1's: four words from byte 4.
constexpr size_t kNgSpace11 = 4, kNgWords11 = 4;

void trans_ng_space(rh::Block& cur, rh::Block& r11, bool out) {
  constexpr size_t kTriples[] = {8, 20, 32};
  if (out) {
    r11.put16(kNgSpace11, cur.u16(4));
    for (size_t i = 0; i < 3; ++i) r11.put16(kNgSpace11 + 2 + 2 * i, static_cast<uint16_t>(cur.u32(kTriples[i])));
    return;
  }
  cur.put16(4, r11.u16(kNgSpace11));
  for (size_t i = 0; i < 4; ++i) {
    cur.put32(8 + 12 * i, i < 3 ? r11.u16(kNgSpace11 + 2 + 2 * i) : kNoValue);
    cur.put32(12 + 12 * i, 0);
    cur.put32(16 + 12 * i, kNoValue);
  }
}

// ---- DC_NAMES (616 bytes at 252; the current one at 628) --------------------------------
constexpr size_t kNames11 = 252, kNames = 628, kNames11Len = 616;
constexpr XLAT_LAYOUT kTwoDates[] = {{XL_SHORT, 0, nullptr}, {XL_SHORT, 8, nullptr}, rh::wire::kEnd};
constexpr Field kNameFields[] = {
    {2, 24, 1, kBytes},      {3, 25, 1, kBytes},      {4, 26, 260, kFileEntry},  {264, 806, 76, kBytes},
    {340, 882, 2, kWord},    {428, 970, 2, kWord},    {430, 972, 76, kBytes},    {506, 1048, 2, kWord},
    {594, 1136, 3, kBytes},  {598, 1140, 16, kTwoDates}, {614, 1156, 2, kWord}};
constexpr size_t kHeadedNames[][2] = {{342, 884}, {508, 1050}};  // head[10] then a global name
constexpr size_t kHeadLen = 10, kHeadSignificant = 4;

void rbh_trans_dc_names(CO_CTX ctx, rh::Block& cur, rh::Block& r11, bool out) {
  co_trc2(ctx, 3, TRC_RB, __func__, "%s", out ? "out" : "in");
  for (const Field& f : kNameFields)
    out ? rh::copy(r11, kNames11 + f.r11, cur, kNames + f.cur, f.len)
        : rh::copy(cur, kNames + f.cur, r11, kNames11 + f.r11, f.len);
  for (const auto& h : kHeadedNames) {
    const size_t a = kNames11 + h[0], b = kNames + h[1];
    if (out) {
      r11.put_text(a, kHeadLen, cur.text(b, kHeadLen));
      rh::copy(r11, a + kHeadLen, cur, b + kHeadLen, sizeof(dc_glob));
    } else {
      rh::copy(cur, b, r11, a, kHeadSignificant);
      rh::copy(cur, b + kHeadLen, r11, a + kHeadLen, sizeof(dc_glob));
    }
  }
  if (out) {
    r11.put16(kNames11, static_cast<uint16_t>(cur.u32(kNames)));
    return;
  }
  const size_t data = kNames + offsetof(DC_NAMES, data_ufid), source = kNames + offsetof(DC_NAMES, int_source_ufid);
  cur.put32(data, r11.u16(kNames11));
  cur.put32(data + 4, 0);
  cur.put32(data + 8, kNoValue);
  cur.put32(source, kNoValue);
  cur.put32(source + 4, 0);
  cur.put32(source + 8, kNoValue);
}

// ---- type-specific data (588 bytes at 1000; the current one at 1920) -------------------
constexpr size_t kData11 = 1000, kData11Len = 588, kData = QE_TYPE_DATA_OFF;

// Conversion mode of a transfer: 2 when the data is translated between
// code pages, 1 when not.
uint16_t conversion(uint16_t ccsid) { return ccsid != 0 ? 2 : 1; }

// The store, fetch and fetch-report mappings: the fields moved (among them
// a compression description of 48 bytes, which the base library turns in
// store and fetch requests as it does in the current entry, and a report's
// head: its DC_STATUS, also the base library's, and three words) and where
// release 1.1 has its conversion mode.
constexpr size_t kCompressionLen = 48;
constexpr Field kStoreMoved[] = {
    {0, 0, 2, kWord}, {2, 2, 2, kWord}, {4, 4, 2, kWord}, {6, 6, 2, kWord}, {8, 8, kCompressionLen, kBytes}};
constexpr Field kFetchMoved[] = {
    {0, 0, 2, kWord}, {2, 4, 2, kWord}, {4, 6, 2, kWord}, {120, 2, 2, kWord}, {8, 8, kCompressionLen, kBytes}};
constexpr XLAT_LAYOUT kReportHead[] = {
    {XL_SHORT, 8, nullptr}, {XL_SHORT, 10, nullptr}, {XL_SHORT, 12, nullptr}, rh::wire::kEnd};
constexpr Field kFetchRptMoved[] = {{0, 0, 16, kReportHead},
                                    {16, 20, 2, kWord},
                                    {18, 22, 2, kWord},
                                    {134, 18, 2, kWord},
                                    {20, 24, kCompressionLen, kBytes}};
constexpr size_t kStoreMode11 = 56, kFetchMode11 = 6, kFetchRptMode11 = 132;
// What release 1.1 leaves empty behind a fetch's and a fetch report's
// compression description.
constexpr size_t kFetchUnused11 = 56, kFetchRptUnused11 = 68, kUnusedLen = 64;

void move_in(rh::Block& cur, const rh::Block& r11, const Field& f) {
  rh::copy(cur, kData + f.cur, r11, kData11 + f.r11, f.len);
}
void move_out(const rh::Block& cur, rh::Block& r11, const Field& f) {
  rh::copy(r11, kData11 + f.r11, cur, kData + f.cur, f.len);
}

void trans_store_req(CO_CTX ctx, rh::Block& cur, rh::Block& r11) {
  for (const Field& f : kStoreMoved) move_out(cur, r11, f);
  const uint16_t ccsid = cur.u16(kData + 58);
  co_trc2(ctx, 3, TRC_RB, __func__, ccsid ? "translate among two formats, ccsid is %d"
                                          : "Don't translate among two releases, ccsid is %d", ccsid);
  r11.put16(kData11 + kStoreMode11, conversion(ccsid));
}

void trans_fetch_req(CO_CTX ctx, rh::Block& cur, rh::Block& r11) {
  co_trc2(ctx, 3, TRC_RB, __func__, "fetch request");
  for (const Field& f : kFetchMoved) move_out(cur, r11, f);
  r11.put16(kData11 + kFetchMode11, conversion(cur.u16(kData + 412)));
  r11.clear(kData11 + kFetchUnused11, kUnusedLen);
}

void trans_fetch_rpt(CO_CTX ctx, rh::Block& cur, rh::Block& r11, bool out) {
  co_trc2(ctx, 3, TRC_RB, __func__, "%s", out ? "out" : "in");
  if (out) {
    for (const Field& f : kFetchRptMoved) move_out(cur, r11, f);
    r11.put16(kData11 + kFetchRptMode11, conversion(cur.u16(kData + 74)));
    r11.clear(kData11 + kFetchRptUnused11, kUnusedLen);
    return;
  }
  for (const Field& f : kFetchRptMoved) move_in(cur, r11, f);
  cur.put16(kData + 16, 0);
}

// The install or initiate data of a send-and-install or send-and-initiate
// request, for which release 1.1's type-specific data has no room: it goes
// where the current entry has it, QE_STORE_DATA_LEN bytes behind the start
// of the type-specific data, which is 1,928 bytes into the vector area, and
// the entry then reaches to its end (`vlen`, the vector area's length,
// grows to it). Vectors that already reach that far keep their bytes: the
// data is refused rather than written over them.
constexpr size_t kSendData11 = kData11 + QE_STORE_DATA_LEN;

int trans_send_data(CO_CTX ctx, rh::Block& cur, rh::Block& r11, uint16_t type, uint16_t* vlen) {
  const size_t len = type == Q_SINSTALL_REQ ? QE_INSTALL_DATA_LEN : QE_INITIATE_DATA_LEN;
  if (RBH_QE11_VECTORS + *vlen > kSendData11) {
    co_trc2(ctx, 2, TRC_RB, "rbh_trans_specific_data", "The vectors (%u bytes) reach the %s data: not copied",
            static_cast<unsigned>(*vlen), type == Q_SINSTALL_REQ ? "install" : "initiate");
    return RBH_QE_REFUSED;
  }
  rh::copy(r11, kSendData11, cur, kData + QE_STORE_DATA_LEN, len);
  *vlen = static_cast<uint16_t>(kSendData11 + len - RBH_QE11_VECTORS);
  return 0;
}

// A cancel command carries no type-specific data either way.
void trans_cancel_req(CO_CTX ctx) { co_trc2(ctx, 3, TRC_RB, "trans_cancel_req", "nothing to copy"); }

bool copied_unchanged(uint16_t type) {
  return (type >= 1 && type <= 5) || type == 8 || type == 13 || (type >= 17 && type <= 25) ||
         (type >= 27 && type <= 32) || type == Q_ANY_TYPE;
}

// 0, or -1 for a type whose data release 1.1 cannot carry in this direction.
// `vlen`: the length of the vector area the entry leaving has.
int rbh_trans_specific_data(CO_CTX ctx, rh::Block& cur, rh::Block& r11, bool out, uint16_t* vlen) {
  const uint16_t type = out ? cur.u16(offsetof(QUEUE_ENTRY, type)) : r11.u16(52);
  auto refuse = [&](const char* what) {
    co_trc2(ctx, 2, TRC_RB, "rbh_trans_specific_data", "%s", what);
    return RBH_QE_REFUSED;
  };
  if (copied_unchanged(type) || (out && type == Q_RET_INV_REQ)) {
    co_trc2(ctx, 3, TRC_RB, __func__, "Copying an unchanged type data with size %d", static_cast<int>(kData11Len));
    out ? rh::copy(r11, kData11, cur, kData, kData11Len) : rh::copy(cur, kData, r11, kData11, kData11Len);
    return 0;
  }
  switch (type) {
    case Q_CANCEL_CMD: trans_cancel_req(ctx); return 0;
    case Q_FETCH_RPT: trans_fetch_rpt(ctx, cur, r11, out); return 0;
    case QE_TYPE_STORE:
      if (!out) return refuse("Store request not supported");
      trans_store_req(ctx, cur, r11);
      return 0;
    case QE_TYPE_FETCH:
      if (!out) return refuse("Fetch request not supported");
      trans_fetch_req(ctx, cur, r11);
      return 0;
    case Q_SINSTALL_REQ:
    case Q_SINITIATE_REQ:
      if (!out)
        return refuse(type == Q_SINSTALL_REQ ? "Send and Install request not supported"
                                             : "Send and Initiate request not supported");
      trans_store_req(ctx, cur, r11);
      return trans_send_data(ctx, cur, r11, type, vlen);
    default:
      co_trc2(ctx, 2, TRC_RB, "rbh_trans_specific_data", "Request/Report %d  not supported", type);
      return RBH_QE_REFUSED;
  }
}

// ---- the fixed part ---------------------------------------------------------------------
constexpr Field kPlainOut[] = {
    {16, 392, 4, kLong},  {20, 160, 8, kDateTime}, {28, 168, 8, kDateTime}, {36, 396, 8, kDateTime},
    {44, 380, 2, kWord},  {46, 404, 2, kWord},     {48, 408, 2, kWord},     {50, 410, 2, kWord},
    {52, 414, 2, kWord},  {56, 416, 4, kLong},     {998, 382, 2, kWord},    {1588, 4936, 16, kBytes}};
constexpr size_t kSeqNo11 = 12, kOriginator11 = 60, kDest11 = 124, kFinal11 = 188, kSource11 = 870;
constexpr size_t kName = 64;

void text_field(rh::Block& to, size_t to_off, const rh::Block& from, size_t from_off) {
  to.put_text(to_off, kName, from.text(from_off, kName));
}

int out_entry(CO_CTX ctx, rh::Block& cur, rh::Block& r11, uint16_t code, uint16_t* vlen) {
  const bool agent = code != RB_SCHED_REQUEST;
  rh::copy(r11, 0, cur, 0, 4);
  trans_ng_space(cur, r11, true);
  uint32_t seq = cur.u32(offsetof(QUEUE_ENTRY, sna_seq_no));
  if (seq == 0) {
    co_trc2(ctx, 3, TRC_RB, "rbh_trans_queue_entry", "Sequence number not initialized yet");
    seq = cur.u32(offsetof(QUEUE_ENTRY, req_id) + offsetof(req_id, seq_no));
  }
  r11.put32(kSeqNo11, seq);
  for (const Field& f : kPlainOut) rh::copy(r11, f.r11, cur, f.cur, f.len);
  text_field(r11, kOriginator11, cur, offsetof(QUEUE_ENTRY, originator));
  text_field(r11, kFinal11, cur, offsetof(QUEUE_ENTRY, final_destination));
  if (agent) {
    co_trc2(ctx, 3, TRC_RB, "rbh_trans_queue_entry", "destination for a DACA rb_api");
    text_field(r11, kDest11, cur, offsetof(QUEUE_ENTRY, destination));
  }
  rbh_trans_dc_names(ctx, cur, r11, true);
  text_field(r11, kSource11, cur, offsetof(QUEUE_ENTRY, source));
  if (uint16_t rc = rbh_manage_vector(ctx, r11, cur, vlen, code, RBH_OUT); rc != 0) return rc;
  return rbh_trans_specific_data(ctx, cur, r11, true, vlen);
}

int in_entry(CO_CTX ctx, rh::Block& cur, rh::Block& r11, uint16_t code, uint16_t* vlen) {
  const bool agent = code != RB_SCHED_REQUEST;
  rh::copy(cur, 0, r11, 0, 4);
  trans_ng_space(cur, r11, false);
  cur.put32(offsetof(QUEUE_ENTRY, sna_seq_no), r11.u32(kSeqNo11));
  for (const Field& f : kPlainOut) rh::copy(cur, f.cur, r11, f.r11, f.len);
  if (r11.u16(52) == Q_REBOOT_COMP) {
    co_trc2(ctx, 3, TRC_RB, "rbh_trans_queue_entry", "completed reboot report change the status to ST_WAIT");
    cur.put16(offsetof(QUEUE_ENTRY, status), 1);
  }
  text_field(cur, offsetof(QUEUE_ENTRY, originator), r11, kOriginator11);
  if (agent) {
    co_trc2(ctx, 3, TRC_RB, "rbh_trans_queue_entry", "The destination field must be copied");
    text_field(cur, offsetof(QUEUE_ENTRY, destination), r11, kDest11);
  } else {
    co_trc2(ctx, 3, TRC_RB, "rbh_trans_queue_entry", "A target_list vector must be created");
    r11.put16(RBH_QE11_VECTORS, CO_V_END);
    r11.put16(RBH_QE11_VECTORS + 2, 0);
  }
  text_field(cur, offsetof(QUEUE_ENTRY, final_destination), r11, kFinal11);
  text_field(cur, offsetof(QUEUE_ENTRY, source), r11, kSource11);
  rbh_trans_dc_names(ctx, cur, r11, false);
  if (int rc = rbh_trans_specific_data(ctx, cur, r11, false, vlen); rc != 0) return rc;
  if (uint16_t rc = rbh_manage_vector(ctx, r11, cur, vlen, code, RBH_IN); rc != 0) return rc;
  if (code == RB_PUT_CM_REPORT) {
    co_trc2(ctx, 3, TRC_RB, "rbh_trans_queue_entry", "Change category from request to report");
    cur.put16(offsetof(QUEUE_ENTRY, category), QE_REPORT);
  }
  return 0;
}

// ---- on the wire ------------------------------------------------------------------------
// The entry's integers for the translation between platforms (recxlat.h),
// from the mappings above: the fixed part up to the vectors (those of the
// saved-fields vector are backlevel_vectors.cpp's) and the type-specific
// data of the types whose release 1.1 data is laid out otherwise than the
// start of the current one's (the others are walked by their current
// layout within the 588 bytes).
constexpr auto kPlainWire = rh::wire::layout<&Field::r11>(kPlainOut);
constexpr auto kNamesWire = rh::wire::layout<&Field::r11>(kNameFields);
constexpr XLAT_LAYOUT kQueueEntry11[] = {
    {XL_SHORT, 0, nullptr}, {XL_SHORT, 2, nullptr},  // the gateway words
    {XL_REPEAT, kNgWords11, nullptr}, {XL_SHORT, kNgSpace11, nullptr},
    {XL_LONG, kSeqNo11, nullptr},
    {XL_SHORT, kNames11, nullptr},  // DC_NAMES' file id
    {XL_STRUCT, 0, nullptr}, {XL_STRUCT_SIZE, RBH_QE11_VECTORS, nullptr}, {XL_STRUCT_TABLE, 0, kPlainWire.data()},
    {XL_STRUCT, kNames11, nullptr}, {XL_STRUCT_SIZE, kNames11Len, nullptr}, {XL_STRUCT_TABLE, 0, kNamesWire.data()},
    rh::wire::kEnd};

template <size_t N>
constexpr auto data_wire(const Field (&words)[N], size_t mode) {
  const auto moved = rh::wire::layout<&Field::r11>(words);
  std::array<XLAT_LAYOUT, moved.size() + 1> t{};
  for (size_t i = 0; i + 1 < moved.size(); ++i) t[i] = moved[i];
  t[moved.size() - 1] = {XL_SHORT, static_cast<uint32_t>(mode), nullptr};
  t[moved.size()] = rh::wire::kEnd;
  return t;
}
constexpr auto kStoreWire = data_wire(kStoreMoved, kStoreMode11);
constexpr auto kFetchWire = data_wire(kFetchMoved, kFetchMode11);
constexpr auto kFetchRptWire = data_wire(kFetchRptMoved, kFetchRptMode11);

[[maybe_unused]] const bool g_registered = [] {
  co_xlat_register("QUEUE_ENTRY_11", kQueueEntry11);
  for (const char* name : {"RR_11:9", "RR_11:11", "RR_11:12"}) co_xlat_register(name, kStoreWire.data());
  co_xlat_register("RR_11:10", kFetchWire.data());
  co_xlat_register("RR_11:15", kBytes);  // a cancel command carries none
  co_xlat_register("RR_11:26", kFetchRptWire.data());
  return true;
}();

}  // namespace

int rbh_trans_queue_entry(CO_CTX ctx, rh::Block& current, rh::Block& r11, uint16_t code, uint16_t direction,
                          uint16_t* vector_length) {
  CO_TRACE_FUNCTION(ctx);
  *vector_length = 0;
  const int rc = direction != 0 ? out_entry(ctx, current, r11, code, vector_length)
                                : in_entry(ctx, current, r11, code, vector_length);
  co_trc_fn_.ret(static_cast<uint16_t>(rc));
  return rc;
}
