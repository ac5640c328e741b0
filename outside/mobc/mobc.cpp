// The report and list functions of the change-management process (mobc.h).
#include "outside/mobc/mobc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/date.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/memory.h"

namespace {

namespace bytes = co::bytes;

// Request block and record offsets (the process's session block).
constexpr size_t kBlockReqLen = 40;
// Offset within the received block, while the kRq offsets count from the start of the record. The
// category is thus at 44 + 412 = 456 in a received block and at 28 + 412 = 440 in a report.
constexpr size_t kBlockReq = 44;
constexpr size_t kReportReq = 28;
constexpr size_t kRqDue = 176;
constexpr size_t kRqDate = 396;
constexpr size_t kRqTime = 400;
constexpr size_t kRqUnsol = 408;
constexpr size_t kRqCategory = 412;
constexpr size_t kRqType = 414;
constexpr size_t kRqData = 1920;
constexpr size_t kRqMin = 4960;
constexpr size_t kBlockMax = 29696;
constexpr uint16_t kCategoryReport = 3;
constexpr uint16_t kBadBlock = 0x3105;
constexpr uint16_t kPutReport = ('P' << 8) | 'R';  // RB_PUT_CM_REPORT

// Guards the table only. The queue records it points to belong to whoever registered them and must
// outlive their entry and any report being put on them.
std::mutex crq_mutex;
std::map<CO_CTX, CO_QUEUE_REC*>& crqs() {
  static std::map<CO_CTX, CO_QUEUE_REC*> table;
  return table;
}

CO_QUEUE_REC* crq_of(CO_CTX ctx) {
  std::lock_guard lock(crq_mutex);
  auto it = crqs().find(ctx);
  return it == crqs().end() ? nullptr : it->second;
}

std::string did_path(CO_CTX ctx) {
  char base[256] = {};
  co_get_qlon_path(ctx, base, nullptr);
  return std::string(base) + "mobcdid";
}

// A due date-time as one sortable number (local time; an unset field sorts
// first, as "due now").
uint64_t due_key(CO_CTX ctx, const uint8_t* record) {
  // Copied out because the record is a plain byte buffer with no promise of alignment for a
  // date_time.
  date_time due;
  std::memcpy(&due, record + kRqDue, sizeof due);
  co_loc_gmt(ctx, &due, 'L');
  if (due.date.year == CO_NO_YEAR || due.time.hour == CO_NO_HOUR) return 0;
  // Year from bit 40, then month, day, hour, minute and second in a byte each, so comparing
  // numbers compares times. 1998-03-05 14:30:00 gives 0x07CE03050E1E00.
  return (uint64_t(due.date.year) << 40) | (uint64_t(due.date.month) << 32) | (uint64_t(due.date.day) << 24) |
         (uint64_t(due.time.hour) << 16) | (uint64_t(due.time.minute) << 8) | due.time.second;
}

}  // namespace

void mobc_set_crq(CO_CTX ctx, CO_QUEUE_REC* crq) {
  std::lock_guard lock(crq_mutex);
  // Null takes the registration away; a later report with flag 0 then ends with
  // CO_RC_SECQ_NO_RECORD.
  if (crq == nullptr)
    crqs().erase(ctx);
  else
    crqs()[ctx] = crq;
}

uint16_t mobc_send_report(CO_CTX ctx, void* block, uint16_t report_type, uint16_t value_a, uint16_t value_b,
                          uint32_t senses, uint16_t flag) {
  const auto* in = static_cast<const uint8_t*>(block);
  const uint16_t req_len = bytes::load16le(in + kBlockReqLen);
  // The lower bound keeps every field written below inside the record. The upper one, 29696 - 44 =
  // 29652, keeps the report at 29680 bytes or less, so its size fits 16 bits. The block itself
  // must really hold req_len bytes from offset 44.
  if (req_len < kRqMin || req_len > kBlockMax - kBlockReq) return kBadBlock;
  std::vector<uint8_t> report(kReportReq + req_len, 0);
  cc_rb_init(report.data(), kPutReport, static_cast<uint16_t>(report.size()), in + 8);
  uint8_t* rec = report.data() + kReportReq;
  // The request is copied whole first, and the report's own fields then overwrite parts of it; the
  // other way round they would be lost.
  std::memcpy(rec, in + kBlockReq, req_len);
  mrx_date date;
  mrx_time time;
  co_date_time(ctx, &date, &time);
  std::memcpy(rec + kRqDate, &date, sizeof date);
  std::memcpy(rec + kRqTime, &time, sizeof time);
  bytes::store16le(rec + kRqUnsol, 0);
  bytes::store16le(rec + kRqCategory, kCategoryReport);
  bytes::store16le(rec + kRqType, report_type);
  // A = 1 with B = 3 stores 3; A = 255 with B = 0 stores 255.
  bytes::store16le(rec + kRqData, value_b != 0 ? value_b : value_a);
  bytes::store16le(rec + kRqData + 2, 0);
  // High half first, each half little-endian by itself: this is not the layout of one 32-bit
  // little-endian store.
  bytes::store16le(rec + kRqData + 4, static_cast<uint16_t>(senses >> 16));
  bytes::store16le(rec + kRqData + 6, static_cast<uint16_t>(senses));
  if (flag == 0) {
    CO_QUEUE_REC* crq = crq_of(ctx);
    if (crq == nullptr) return CO_RC_SECQ_NO_RECORD;
    return co_put_secq(ctx, crq, report.data(), static_cast<uint16_t>(report.size()), nullptr, nullptr);
  }
  return cc_send_rb(ctx, report.data());
}

uint16_t mobc_construct_list(CO_CTX ctx, CO_QUEUE_REC* cdrq, MOBC_LIST_ENTRY** list, uint16_t* first) {
  *list = nullptr;
  *first = MOBC_LIST_END;
  struct Found {
    uint64_t due;
    uint16_t recid;
  };
  std::vector<Found> found;
  std::vector<uint8_t> record(kBlockMax);
  uint16_t recid = SECQ_START;
  for (;;) {
    // The length goes in as the room in the buffer and comes back as the record's size, so it is
    // set anew on each turn.
    uint16_t length = static_cast<uint16_t>(record.size());
    const uint16_t rc = co_getnxt_secq(ctx, cdrq, record.data(), &length, &recid, nullptr);
    if (rc == CO_RC_SECQ_EMPTY) break;
    // The outputs were already set to the empty list, so the caller has nothing to free on this
    // path.
    if (rc != 0) return rc;
    // A record is the request block from its start: the request at 44.
    const bool whole = length >= kBlockReq + kRqMin;
    // A record shorter than 44 + 4960 = 5004 bytes gets key 0 without being parsed, since the
    // buffer may still hold bytes of an earlier record. It is still listed, at the front.
    found.push_back({whole ? due_key(ctx, record.data() + kBlockReq) : 0, recid});
  }
  if (found.empty()) return 0;
  // The stable sort is what keeps records with equal keys, including those with key 0, in queue
  // order.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.due < b.due; });
  auto* entries = static_cast<MOBC_LIST_ENTRY*>(
      co_malloc(ctx, static_cast<uint32_t>(found.size() * sizeof(MOBC_LIST_ENTRY)), CO_TSKMEM, "CDRQ list"));
  if (entries == nullptr) return 4004;
  for (size_t i = 0; i < found.size(); ++i) {
    MOBC_LIST_ENTRY& e = entries[i];
    std::memset(&e, 0, sizeof e);
    // The links are array indexes: three records give 1, 2, MOBC_LIST_END.
    e.next = i + 1 < found.size() ? static_cast<uint16_t>(i + 1) : MOBC_LIST_END;
    e.recid = found[i].recid;
    // The key is split into date and time words, each little-endian. 0x07CE03050E1E00 becomes
    // 0x07CE0305 and 0x0E1E00, stored as 05 03 CE 07 00 1E 0E 00.
    bytes::store32le(e.due, static_cast<uint32_t>(found[i].due >> 24));
    bytes::store32le(e.due + 4, static_cast<uint32_t>(found[i].due & 0xFFFFFF));
  }
  *list = entries;
  *first = 0;
  return 0;
}

uint16_t mobc_set_up_did(CO_CTX ctx) {
  int32_t fd = -1;
  uint16_t rc = co_open(ctx, did_path(ctx).c_str(), CO_O_RDWR | CO_O_QUIET, &fd);
  // An existing counter is left untouched; setting it back would give out old ids again.
  if (rc == 0) return co_close(ctx, fd);
  rc = co_open(ctx, did_path(ctx).c_str(), CO_O_RDWR | CO_O_CREAT, &fd);
  if (rc != 0) return rc;
  const uint8_t zero[4] = {};
  // Zero means no id given yet, so the first call of mobc_next_did gives 1.
  rc = co_write_sync(ctx, fd, zero, sizeof zero);
  const uint16_t closed = co_close(ctx, fd);
  return rc != 0 ? rc : closed;
}

uint16_t mobc_next_did(CO_CTX ctx, uint32_t* did) {
  int32_t fd = -1;
  uint16_t rc = co_open(ctx, did_path(ctx).c_str(), CO_O_RDWR, &fd);
  if (rc != 0) return rc;
  uint8_t stored[4] = {};
  uint16_t length = sizeof stored;
  rc = co_read(ctx, fd, stored, &length);
  // A file without its four bytes was cut short between its creation and
  // its first write: no id came from it yet.
  uint32_t next = (rc == 0 && length == sizeof stored) ? bytes::load32le(stored) + 1 : 1;
  // After 0xFFFFFFFF the sum wraps to 0, which is no valid id, so counting starts again at 1.
  if (next == 0) next = 1;
  bytes::store32le(stored, next);
  int32_t position = 0;
  // The read has moved the position past the old value; without going back the new one would land
  // behind it.
  if (rc == 0) rc = co_lseek(ctx, fd, 0, 0, &position);
  if (rc == 0) rc = co_write_sync(ctx, fd, stored, sizeof stored);
  const uint16_t closed = co_close(ctx, fd);
  if (rc == 0) rc = closed;
  // The id is handed out only after the write and the close both succeeded. If just the close
  // fails, the stored id is skipped by the next call.
  if (rc == 0) *did = next;
  return rc;
}
