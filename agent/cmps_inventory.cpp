// The inventory processor retrieve_inv_rp, the line reader of the three
// inventory files, and the senders of the hardware inventory and the
// software parameters (the software inventory: cmps_swinv.cpp).
//
// retrieve_inv_rp sends kvxswinv, kvxhwinv, then kvxtkinv; a sender that
// fails stops the sequence. minst 0 -> 100, saved once at the end; a lost
// link (0x3005) leaves minst 0 unsaved, and the next run sends all three
// files again (nothing is remembered between them).
//
// Hardware block 'AE' (20848 bytes, length word 20847):
//   28 action 3  30 record length 20804  32 entry type 11  34 part 20804
//   36 key 1  38 0  42 the record: 0 target[64]  64 count u16 (<= 128)
//   68 128 x (name[81], value[81])
// Token record query 'QE' (29696): 2 length (wanted + 47; 48 closing)
//   20 flags (1 first, 2 next, 6 last, 4 closing)  32 type 5  34 62812
//   36 wanted  38 key 1  40 0  44 key in, data out
// Token record 'AE': 2 length (part + 43)  20 flags (1 header, 5 header of
//   an empty record, 2 next, 6 last)  28 action (1 add, 2 update)
//   30 record length  32 type 5  34 part length  36 key 1  38 0  42 part
//   Record: 0 target[64]  64 count u16  68 count x (name[12], value[50]).
//   Chunks of at most 478 entries.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cmps_inventory.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/msg/inventory.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kSensesInvalid = cm_senses(0x087A, 0x0000);
constexpr uint32_t kSensesRefused = cm_senses(0x0838, 0x0024);
constexpr uint32_t kSensesTooMany = cm_senses(0x0838, 0x003C);
constexpr uint16_t kNotFound = 0x2101;
constexpr uint16_t kNoRecord = 0x2002;
constexpr uint16_t kNoMore = 0x3006;
constexpr size_t kLogLineMax = 256;  // of a line shown in a message

constexpr uint16_t kHwBlockLen = 20848;
constexpr uint16_t kHwRecordLen = 20804;
constexpr uint16_t kHwRecordType = 11;
constexpr size_t kHwMax = 128;
constexpr size_t kHwField = 81;
constexpr size_t kRecData = 42;

constexpr uint16_t kTokRecordType = 5;
constexpr uint16_t kTokServerBuffer = 62812;
constexpr size_t kTokHeader = 68;
constexpr size_t kTokEntry = 62;
constexpr size_t kTokName = 12;
constexpr size_t kTokValue = 50;
constexpr size_t kTokMax = 1000;
constexpr size_t kTokChunk = 478;
constexpr uint16_t kQeBlockLen = 29696;
constexpr size_t kQeData = 44;

void put16(uint8_t* b, size_t at, uint16_t v) { bytes::store16le(b + at, v); }
uint16_t get16(const uint8_t* b, size_t at) { return bytes::load16le(b + at); }
bool lost(uint16_t rc) { return rc == CMPS_XPORT_FAIL; }

std::string product_file(CO_CTX ctx, const char* name) {
  char path[266] = {};
  co_build_objname(ctx, daca(ctx)->base_path, name, path, sizeof path - 1);
  return path;
}

// True when `path` is the token inventory's file, whose lines split at '='.
// Asked for every line read, so the file's name is built once per base path.
bool is_token_file(CO_CTX ctx, const char* path) {
  thread_local std::string base, file;
  if (base != daca(ctx)->base_path) {
    base = daca(ctx)->base_path;
    file = product_file(ctx, "kvxtkinv");
  }
  return file == path;
}

// The text reader over the task's work buffer, closed on every way out.
struct InvFile {
  CO_CTX ctx;
  S_READ_INFO info{};
  explicit InvFile(CO_CTX c) : ctx(c) {}
  ~InvFile() { co_close_text(ctx, &info); }
  uint16_t open(const char* path) {
    return co_open_text(ctx, path, &info, reinterpret_cast<char*>(daca(ctx)->daca_work), INV_LINE_BUFFER, "#",
                        CO_TEXT_QUIET);
  }
};

// The opening of a file every sender starts with: 0 go on, a return code
// to give back (0 for a file that is not there).
bool open_or_answer(CO_CTX ctx, InvFile& file, const char* path, CM_RESULT* result, uint16_t* answer) {
  const uint16_t rc = file.open(path);
  if (rc == 0) return true;
  *answer = 0;
  if (rc != kNotFound) {
    cm_log_file_err(ctx, rc, path, nullptr, result, CM_SENSE_SET_CM);
    *answer = CM_RC_FILE_ERR;
  }
  return false;
}

uint16_t read_failed(CO_CTX ctx, const char* path, uint16_t rc, CM_RESULT* result) {
  cm_log_file_err(ctx, rc, path, nullptr, result, CM_SENSE_SET_CM);
  return CM_RC_FILE_ERR;
}

// Removes trailing blanks and tabs.
void strip_white(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

uint16_t invalid_line(CO_CTX ctx, const char* path, const char* line, CM_RESULT* result) {
  const std::string shown(line, strnlen(line, kLogLineMax));
  co_log2(ctx, KVXCM155E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", path, shown.c_str());
  cm_set_failed(result, kSensesInvalid);
  return INV_LINE_INVALID;
}

// ---- Hardware inventory ---------------------------------------------------------

struct HwRecord {
  uint8_t* rec;
  uint16_t count() const { return get16(rec, 64); }
  char* name(size_t i) { return reinterpret_cast<char*>(rec + 68 + i * 2 * kHwField); }
  char* value(size_t i) { return name(i) + kHwField; }
  // The held parameter of this name (compared within its field), or count().
  size_t find(const char* wanted) {
    for (size_t i = 0; i < count(); ++i)
      if (bytes::field_get(name(i), kHwField) == std::string_view(wanted).substr(0, kHwField - 1)) return i;
    return count();
  }
};

uint16_t send_hw_block(CO_CTX ctx, const char* path, uint8_t* block, CM_RESULT* result) {
  const uint16_t rc = cp_rb_api(ctx, block);
  if (rc == 0 || lost(rc)) return rc;
  co_log2(ctx, KVXCM159E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", path, rc);
  cm_set_failed(result, kSensesRefused);
  return CM_RC_FILE_ERR;
}

// ---- Software parameters --------------------------------------------------------

// The token record being merged: its header and entries, as the add block
// carries them from offset 42.
struct TokRecord {
  uint8_t* rec;
  size_t count() const { return get16(rec, 64); }
  void set_count(size_t n) { put16(rec, 64, static_cast<uint16_t>(n)); }
  uint8_t* entry(size_t i) { return rec + kTokHeader + i * kTokEntry; }
  // Names are compared whole: a name longer than the field never matches
  // the start of it that an earlier run stored.
  size_t find(const std::string& name) {
    for (size_t i = 0; i < count(); ++i)
      if (bytes::field_get(reinterpret_cast<const char*>(entry(i)), kTokName) == name) return i;
    return count();
  }
};

struct Params {
  CO_CTX ctx;
  const char* path;
  CM_RESULT* result;
  InvFile file;
  std::vector<uint8_t> query, add;
  uint8_t add_anchor[4] = {};
  bool existed = false;

  Params(CO_CTX c, const char* p, CM_RESULT* r) : ctx(c), path(p), result(r), file(c) {}

  const uint8_t* session() const { return daca(ctx)->startapi + RB_OFF_HANDLE; }
  uint16_t refused(uint16_t rc) {
    co_log2(ctx, KVXCM521E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", path, rc);
    cm_set_failed(result, kSensesRefused);
    return CM_RC_FILE_ERR;
  }

  // Definition lines of the file, counted up to 1000.
  size_t count_lines() {
    size_t n = 0;
    char* line = nullptr;
    for (uint16_t mode = CO_TEXT_FIRST; n < kTokMax; mode = CO_TEXT_NEXT) {
      if (co_get_text(ctx, mode, &file.info, &line) != 0 || line == nullptr) break;
      char name[INV_FIELD_LEN], value[INV_FIELD_LEN];
      if (parse_inv_line(ctx, path, line, name, value, result) == INV_LINE_DEF) ++n;
    }
    return n;
  }

  // A later call names the server's copy of the record by the list
  // anchor of the answer before it.
  uint16_t ask(uint16_t flags, uint16_t wanted) {
    uint8_t* b = query.data();
    uint8_t anchor[4];
    std::memcpy(anchor, b + RB_OFF_ANCHOR, sizeof anchor);
    cc_rb_init(b, RB_QUERY_ENTRY, kQeBlockLen, session());
    if (flags != 1) std::memcpy(b + RB_OFF_ANCHOR, anchor, sizeof anchor);
    put16(b, RB_OFF_LENGTH, static_cast<uint16_t>(wanted == 0 ? 48 : wanted + 47));
    put16(b, RB_OFF_LIST_FLAGS, flags);
    put16(b, 32, kTokRecordType);
    put16(b, 34, kTokServerBuffer);
    put16(b, 36, wanted);
    put16(b, 38, 1);
    put16(b, 40, 0);
    const std::string_view target =
        bytes::field_get(reinterpret_cast<const char*>(daca(ctx)->startapi + RB_ON_TARGET), 64);
    std::memcpy(b + kQeData, target.data(), target.size());
    return cp_rb_api(ctx, b);
  }

  // The server's record into the add block: 0, 0x3005 or 4001.
  uint16_t read_record(size_t lines) {
    query.assign(kQeBlockLen, 0);
    uint16_t rc = ask(1, kTokHeader);
    if (lost(rc)) return rc;
    if (rc != 0 && rc != kNoRecord) return refused(rc);
    existed = rc == 0;
    size_t held = existed ? get16(query.data() + kQeData, 64) : 0;
    // More than the add block is made for: writing back only what it
    // holds would drop the server's other entries.
    if (held > kTokMax) return refused(CM_RC_INVALID);
    const size_t total = held + lines;
    add.assign(total >= kTokMax ? 62111 : total * kTokEntry + 111, 0);
    TokRecord rec{add.data() + kRecData};
    if (!existed) {
      const std::string_view target =
          bytes::field_get(reinterpret_cast<const char*>(daca(ctx)->startapi + RB_ON_TARGET), 64);
      std::memcpy(rec.rec, target.data(), target.size());
      return 0;
    }
    std::memcpy(rec.rec, query.data() + kQeData, kTokHeader);
    if (held == 0) {
      rc = ask(4, 0);
      if (lost(rc)) return rc;
      return rc == 0 || rc == kNoMore ? 0 : refused(rc);
    }
    for (size_t got = 0; got < held;) {
      const size_t n = std::min(kTokChunk, held - got);
      const bool last = got + n == held;
      rc = ask(last ? 6 : 2, static_cast<uint16_t>(n * kTokEntry));
      if (lost(rc)) return rc;
      if (rc != 0 && rc != kNoMore) {
        cm_set_failed(result, kSensesRefused);
        return CM_RC_FILE_ERR;
      }
      std::memcpy(rec.entry(got), query.data() + kQeData, n * kTokEntry);
      got += n;
    }
    return 0;
  }

  // Second pass: the file's definitions merged into the record.
  uint16_t merge() {
    TokRecord rec{add.data() + kRecData};
    char* line = nullptr;
    for (uint16_t mode = CO_TEXT_FIRST;; mode = CO_TEXT_NEXT) {
      if (uint16_t rc = co_get_text(ctx, mode, &file.info, &line)) return read_failed(ctx, path, rc, result);
      char name_buf[INV_FIELD_LEN], value_buf[INV_FIELD_LEN];
      const uint16_t kind = parse_inv_line(ctx, path, line, name_buf, value_buf, result);
      if (kind == INV_LINE_EOF) return 0;
      if (kind == INV_LINE_INVALID) return CM_RC_INVALID;
      std::string name = name_buf, value = value_buf;
      strip_white(name);
      strip_white(value);
      size_t at = rec.find(name);
      if (at == rec.count()) {
        if (rec.count() == kTokMax) {
          co_log2(ctx, KVXCM522W, nullptr, CO_MSG_LOG, nullptr, "%s|%d|%s|%d", name.c_str(),
                  int(file.info.line_count), path, int(kTokMax));
          return 0;
        }
        bytes::field_put(reinterpret_cast<char*>(rec.entry(at)), kTokName, name);
        rec.set_count(at + 1);
      }
      bytes::field_put(reinterpret_cast<char*>(rec.entry(at)) + kTokName, kTokValue, value);
    }
  }

  uint16_t write_part(uint16_t flags, const uint8_t* part, size_t length, uint16_t record_len) {
    // The length word counts one byte past the part, as the server reads it.
    std::vector<uint8_t> block(kRecData + length + 1, 0);
    cc_rb_init(block.data(), RB_ADD_ENTRY, static_cast<uint16_t>(block.size()), session());
    put16(block.data(), RB_OFF_LENGTH, static_cast<uint16_t>(length + 43));
    put16(block.data(), RB_OFF_LIST_FLAGS, flags);
    put16(block.data(), 28, existed ? 2 : 1);
    put16(block.data(), 30, record_len);
    put16(block.data(), 32, kTokRecordType);
    put16(block.data(), 34, static_cast<uint16_t>(length));
    put16(block.data(), 36, 1);
    put16(block.data(), 38, 0);
    std::memcpy(block.data() + kRecData, part, length);
    // A later piece goes under the anchor of the server's copy that the
    // answer before it named.
    if (flags != 1 && flags != 5) std::memcpy(block.data() + RB_OFF_ANCHOR, add_anchor, sizeof add_anchor);
    const uint16_t rc = cp_rb_api(ctx, block.data());
    std::memcpy(add_anchor, block.data() + RB_OFF_ANCHOR, sizeof add_anchor);
    return rc == 0 || lost(rc) ? rc : refused(rc);
  }

  uint16_t write_record() {
    TokRecord rec{add.data() + kRecData};
    const size_t n = rec.count();
    const uint16_t record_len = static_cast<uint16_t>(n * kTokEntry + kTokHeader);
    if (uint16_t rc = write_part(n == 0 ? 5 : 1, rec.rec, kTokHeader, record_len)) return rc;
    for (size_t sent = 0; sent < n;) {
      const size_t chunk = std::min(kTokChunk, n - sent);
      const bool last = sent + chunk == n;
      if (uint16_t rc = write_part(last ? 6 : 2, rec.entry(sent), chunk * kTokEntry, record_len)) return rc;
      sent += chunk;
    }
    return 0;
  }

  uint16_t run() {
    uint16_t answer = 0;
    if (!open_or_answer(ctx, file, path, result, &answer)) return answer;
    const size_t lines = count_lines();
    if (uint16_t rc = read_record(lines)) return rc;
    if (uint16_t rc = merge()) return rc;
    return write_record();
  }
};

}  // namespace

uint16_t parse_inv_line(CO_CTX ctx, const char* path, const char* line, char* name, char* value,
                        CM_RESULT* result) {
  if (line == nullptr) return INV_LINE_EOF;
  const char* sep = nullptr;
  if (is_token_file(ctx, path)) sep = std::strchr(line, '=');
  if (sep == nullptr) sep = std::strchr(line, ':');
  if (sep == nullptr) return invalid_line(ctx, path, line, result);
  const size_t name_len = static_cast<size_t>(sep - line);
  const char* rest = co_next_char(ctx, sep);
  rest += std::strspn(rest, " \t");
  std::string v = rest;
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r')) v.pop_back();
  // A name or value the buffers cannot hold makes the line invalid: cut,
  // it would say something the inventory program did not.
  if (name_len >= INV_FIELD_LEN || v.size() >= INV_FIELD_LEN) return invalid_line(ctx, path, line, result);
  std::memcpy(name, line, name_len);
  name[name_len] = '\0';
  std::memcpy(value, v.data(), v.size());
  value[v.size()] = '\0';
  return INV_LINE_DEF;
}

uint16_t send_hw_invntry(CO_CTX ctx, const char* path, CM_RESULT* result) {
  InvFile file(ctx);
  uint16_t answer = 0;
  if (!open_or_answer(ctx, file, path, result, &answer)) return answer;
  std::vector<uint8_t> block(kHwBlockLen, 0);
  cc_rb_init(block.data(), RB_ADD_ENTRY, kHwBlockLen, daca(ctx)->startapi + RB_OFF_HANDLE);
  put16(block.data(), RB_OFF_LENGTH, kHwBlockLen - 1);
  put16(block.data(), 28, 3);
  put16(block.data(), 30, kHwRecordLen);
  put16(block.data(), 32, kHwRecordType);
  put16(block.data(), 34, kHwRecordLen);
  put16(block.data(), 36, 1);
  put16(block.data(), 38, 0);
  HwRecord rec{block.data() + kRecData};
  const std::string_view target =
      bytes::field_get(reinterpret_cast<const char*>(daca(ctx)->startapi + RB_ON_TARGET), 64);
  std::memcpy(rec.rec, target.data(), target.size());
  char* line = nullptr;
  for (uint16_t mode = CO_TEXT_FIRST;; mode = CO_TEXT_NEXT) {
    if (uint16_t rc = co_get_text(ctx, mode, &file.info, &line)) return read_failed(ctx, path, rc, result);
    char name[INV_FIELD_LEN], value[INV_FIELD_LEN];
    const uint16_t kind = parse_inv_line(ctx, path, line, name, value, result);
    if (kind == INV_LINE_INVALID) return CM_RC_INVALID;
    if (kind == INV_LINE_EOF) break;
    if (rec.count() == kHwMax) {
      co_log2(ctx, KVXCM156E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", path, int(kHwMax));
      cm_set_failed(result, kSensesTooMany);
      return CM_RC_INVALID;
    }
    const size_t at = rec.find(name);
    if (at == rec.count()) {
      bytes::field_put(rec.name(at), kHwField, name);
      put16(rec.rec, 64, static_cast<uint16_t>(at + 1));
    }
    bytes::field_put(rec.value(at), kHwField, value);
  }
  if (rec.count() == 0) return 0;
  return send_hw_block(ctx, path, block.data(), result);
}

uint16_t send_sw_param(CO_CTX ctx, const char* path, CM_RESULT* result) { return Params(ctx, path, result).run(); }

uint16_t retrieve_inv_rp(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  CM_RESULT* result = cm_result_of(&r);
  if (r.minst != 0) return result->status != 0 ? CMPS_FAILED : 0;
  using Sender = uint16_t (*)(CO_CTX, const char*, CM_RESULT*);
  const struct {
    const char* file;
    Sender send;
  } steps[] = {{"kvxswinv", send_sw_invntry}, {"kvxhwinv", send_hw_invntry}, {"kvxtkinv", send_sw_param}};
  uint16_t rc = 0;
  for (const auto& step : steps) {
    rc = step.send(ctx, product_file(ctx, step.file).c_str(), result);
    if (rc == CMPS_XPORT_FAIL) return rc;
    if (rc != 0) break;
  }
  if (rc == 0) result->status = 0;
  r.minst = CM_MINST_COMPLETE;
  std::memset(r.slot, 0, sizeof r.slot);
  cm_save_status(ctx, w->process.rrs_path, &r);
  return rc;
}
