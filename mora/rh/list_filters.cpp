// The filter family of the entry lists: for each record type an optional
// build function, called once when a list opens, that turns the caller's
// selection into the filter the database list scans with (a key prefix as
// long as the selection allows), and an optional match function, called for
// every record the database returns, that applies the rest of the selection
// and the caller's access keys. Layouts of the selections and of the list
// control block: list_filters.h.
//
// Request records are scanned by key (origin server, user, sequence,
// recursion, subrequest, server, target): a key field narrows the scan only
// when every field before it is exact, and the database takes a wild origin,
// server or target only as "*" and a wild user or subrequest only with a
// trailing '*'. The build functions turn every wild field into "*"; the
// matchers then apply the whole selection to every record.
//
// Request record fields read here (offsets in the record):
//   every record: request key 0 (user 0[16], origin 16[64], sequence 80 u32,
//     recursion 84 u16), subrequest 88[16], server 104[64], target 168[64]
//   root (17): type 88 u16, object 90[256], date-time 3372[8], application
//     id 3400, flags 3688 u32, status 3696 u16, error level 3698 u16
//   function (18): file-name area 104 (its object: the first name in use),
//     flags 1292 u32, type 1296 u16, status 5314 u16, error level 5316 u16
//   domain (20): status 452 u16, error level 454 u16
//   target (21): status 492 u16, error level 494 u16
//
// The root-match and function-match caches hold the verdict of the last
// request (and function) seen, so that a list of functions, domains or
// targets reads each request's root and function record once per run of
// consecutive records of that request.
#include "mora/rh/list_filters.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/db/db_request.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_int.h"

namespace {

namespace bytes = co::bytes;

// ---- field access -----------------------------------------------------------------
std::string text_at(const uint8_t* p, size_t offset, size_t width) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(p + offset), width));
}
uint16_t u16_at(const uint8_t* p, size_t offset) { return bytes::load16le(p + offset); }
uint32_t u32_at(const uint8_t* p, size_t offset) { return bytes::load32le(p + offset); }
void put_text_at(uint8_t* p, size_t offset, size_t width, std::string_view v) {
  bytes::field_put(reinterpret_cast<char*>(p + offset), width, v);
}
bool matches(CO_CTX ctx, const std::string& pattern, const std::string& name) {
  return rbh_match_name(ctx, pattern.c_str(), name.c_str()) != 0;
}

// Target and group selection.
constexpr size_t kTgName = 0, kTgShow = 65, kTgMode = 66, kTgOperator = 136, kTgKeyFlags = 138, kTgKeyMask = 140,
                 kTgRule = 156;
constexpr uint8_t kDontShowFocal = 0x02, kDontShowOwn = 0x04, kShowOwnTarget = 0x08;
constexpr uint8_t kKeyFilterOn = 0x01, kKeylessPass = 0x02;
constexpr uint16_t kExclude = 1;
// Target and group records.
constexpr size_t kRecName = 0, kRecKeys = 140, kRecType = 144, kRecMode = 146;
constexpr uint8_t kNoCm = 0x01, kFocal = 0x04, kListable = 0x40;

// Request selection.
constexpr size_t kSelUser = 0, kSelOrigin = RB_REQ_SEL_ORIGIN, kSelSeq = 80, kSelRec = 84, kSelSubreq = 88, kSelServer = 104,
                 kSelTarget = 168, kSelWindow = 232, kSelStatus = 252, kSelLevel = 254, kSelType = 256,
                 kSelObject = 258, kSelApp = 514;
constexpr size_t kAppWidth = 64;
constexpr uint32_t kAnySeq = 0xFFFFFFFF;
constexpr uint16_t kAnyRec = 0xFFFF, kLastRec = 0;
constexpr uint16_t kStatusLevelPass = 0x400;
// Request records (mora/rq/rq_rhdb.h). The application id lies in the
// root's schedule block where the queue entry keeps it (its byte 196).
constexpr size_t kRootType = rhdb_root::type, kRootObject = rhdb_root::object_name, kRootDateTime = rhdb_root::sched,
                 kRootApp = rhdb_root::sched_block + offsetof(QUEUE_ENTRY, interface) - rhdb_sched::qe_offset,
                 kRootFlags = rhdb_root::request_flags, kRootStatus = rhdb_root::status,
                 kRootLevel = rhdb_root::error_level;
constexpr size_t kFuncFiles = rhdb_funct::subreq, kFuncFlags = rhdb_funct::request_flags, kFuncType = rhdb_funct::type,
                 kFuncStatus = rhdb_funct::status, kFuncLevel = rhdb_funct::error_level;
constexpr size_t kDomStatus = rhdb_domain::status, kDomLevel = rhdb_domain::error_level,
                 kTrgStatus = rhdb_target::status, kTrgLevel = rhdb_target::error_level;
static_assert(kRootDateTime == 3372 && kRootApp == 3400 && kFuncFlags == 1292);
constexpr size_t kRootLen = sizeof(DB_REQ), kFuncLen = sizeof(DB_SUBREQ);

// User records.
constexpr size_t kUsrName = 0, kUsrProfile = 100, kUsrAll = 124, kUsrExcl = 126, kUsrCount = 210, kUsrTargets = 212;
constexpr size_t kUdefProfile = 16, kUdefTarget = 32;
constexpr int kUsrMaxTargets = 16;

bool wild(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// ---- targets and groups ---------------------------------------------------------------

// The caller must hold every key of the record, and the access-key filter of
// the selection must let it through.
bool keys_pass(CO_CTX ctx, const uint8_t* record, const uint8_t* sel) {
  const uint32_t keys = u32_at(record, kRecKeys);
  if ((rbh_conn(ctx)->tak & keys) != keys) {
    co_trc2(ctx, 3, TRC_RB, "match_filter", "Target TAK is not owned by user, don't include entry");
    return false;
  }
  const uint8_t flags = sel[kTgKeyFlags];
  if (!(flags & kKeyFilterOn)) return true;
  if (keys == 0 && flags & kKeylessPass) return true;
  return (keys & u32_at(sel, kTgKeyMask)) != 0;
}

// With the exclude operator a group whose name equals the pattern, or starts
// with the part before its first '*', is dropped.
bool excluded(const uint8_t* record, const uint8_t* sel) {
  if (u16_at(sel, kTgOperator) != kExclude) return false;
  const std::string pattern = text_at(sel, kTgName, 64), name = text_at(record, kRecName, 64);
  const size_t star = pattern.find('*');
  if (star == std::string::npos) return name == pattern;
  return name.compare(0, star, pattern, 0, star) == 0;
}

// ---- request records ------------------------------------------------------------------

struct ReqKey {
  std::string user, origin;
  uint32_t seq;
  uint16_t rec;
};
ReqKey key_of(const uint8_t* p) {
  return {text_at(p, kSelUser, 16), text_at(p, kSelOrigin, 64), u32_at(p, kSelSeq), u16_at(p, kSelRec)};
}
bool same_request(const uint8_t* a, const uint8_t* b) {
  const ReqKey x = key_of(a), y = key_of(b);
  return x.seq == y.seq && x.user == y.user && x.origin == y.origin;
}
bool same_recursion(const uint8_t* a, const uint8_t* b) {
  return same_request(a, b) && u16_at(a, kSelRec) == u16_at(b, kSelRec);
}
// Anything of the request id wild or any, in a database filter.
bool id_open(const uint8_t* f) {
  const ReqKey k = key_of(f);
  return k.origin == "*" || k.user == "*" || k.seq == kAnySeq || k.rec == kAnyRec;
}
void open_id(uint8_t* f) {
  put_text_at(f, kSelUser, 16, "*");
  put_text_at(f, kSelOrigin, 64, "*");
  bytes::store32le(f + kSelSeq, kAnySeq);
  bytes::store16le(f + kSelRec, kAnyRec);
  put_text_at(f, kSelSubreq, 16, "*");
}

// The key of the last recursion of the request into `last`: 0, or the code
// of the lookup.
uint16_t last_recursion(CO_CTX ctx, const uint8_t* key, uint8_t* last) {
  req_id id{};
  std::memcpy(&id, key, sizeof id);
  req_id out{};
  const uint16_t rc = db_get_lst_rec(ctx, &id, &out, sizeof out);
  if (rc == 0) std::memcpy(last, &out, sizeof out);
  return rc;
}

uint16_t match_filter_rqrk(CO_CTX ctx, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel) {
  if (lcb->own_user[0] && text_at(record, kSelUser, 16) != lcb->own_user) return 0;
  if (u16_at(sel, kSelRec) != kLastRec || u16_at(record, kSelRec) == 0) return rb_match_req_id(ctx, record, sel);
  if (!same_request(lcb->last_key, record) && last_recursion(ctx, record, lcb->last_key) != 0) return 0;
  uint8_t filter[RB_REQ_KEY_LEN];
  std::memcpy(filter, sel, sizeof filter);
  bytes::store16le(filter + kSelRec, u16_at(lcb->last_key, kSelRec));
  return rb_match_req_id(ctx, record, filter);
}
uint16_t match_filter_rqfk(CO_CTX ctx, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel) {
  return match_filter_rqrk(ctx, lcb, record, sel) &&
         matches(ctx, text_at(sel, kSelSubreq, 16), text_at(record, kSelSubreq, 16));
}
uint16_t match_filter_rqdk(CO_CTX ctx, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel) {
  return match_filter_rqfk(ctx, lcb, record, sel) &&
         matches(ctx, text_at(sel, kSelServer, 64), text_at(record, kSelServer, 64));
}
uint16_t match_filter_rqtk(CO_CTX ctx, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel) {
  if (!match_filter_rqfk(ctx, lcb, record, sel)) return 0;
  const std::string target = text_at(record, kSelTarget, 64);
  if (!lcb->members) return matches(ctx, text_at(sel, kSelTarget, 64), target);
  const uint32_t room = (lcb->members_size - SF_GROUP_HEAD) / 64;
  return is_target_contained(ctx, target.c_str(), lcb->members + SF_GROUP_HEAD,
                             static_cast<uint16_t>(std::min<uint32_t>(u16_at(lcb->members, 148), room)));
}

bool has_window(const uint8_t* w) {
  return u16_at(w, 0) != 0 || u16_at(w, 8) != 0 || w[4] != 0xFF || w[12] != 0xFF;
}

uint16_t match_filter_rqrr(CO_CTX ctx, const uint8_t* sel, const uint8_t* date_time, const std::string& app) {
  if (has_window(sel + kSelWindow) && !rb_match_time_window(ctx, date_time, sel + kSelWindow)) return 0;
  const std::string pattern = text_at(sel, kSelApp, kAppWidth);
  return pattern == "*" || matches(ctx, pattern, app);
}
uint16_t match_filter_rqff(CO_CTX ctx, const uint8_t* sel, uint16_t type, uint32_t flags, const std::string& object) {
  const uint16_t filter = u16_at(sel, kSelType);
  if (filter && !rb_match_req_type(ctx, filter, type, flags)) return 0;
  const std::string pattern = text_at(sel, kSelObject, 256);
  return pattern == "*" || (!object.empty() && matches(ctx, pattern, object));
}
uint16_t match_filter_rqxx(const uint8_t* sel, uint16_t status, uint16_t level) {
  const uint16_t mask = u16_at(sel, kSelStatus), want = u16_at(sel, kSelLevel);
  if (mask && !(status & mask)) return mask & kStatusLevelPass && want != 0 && want == level;
  return want == 0 || want == level;
}

// The object of a function record: the dotted name of the first name in use
// of its file-name area; read only when the selection asks for an object.
std::string function_object(CO_CTX ctx, const uint8_t* func, const uint8_t* sel) {
  if (text_at(sel, kSelObject, 256) == "*") return {};
  char name[DC_GLOB_DOT_MAX + 1] = {};
  co_get_glob_name(ctx, name, func + kFuncFiles);
  return name;
}

uint16_t read_rq(CO_CTX ctx, int32_t db_id, const uint8_t* key, std::vector<uint8_t>& rec) {
  const void* head = key;
  return db_get(ctx, db_id, 0, &head, rec.data(), static_cast<uint32_t>(rec.size()));
}

// The root-level verdict of the record's request: 0 and *result, or the code
// of the root record's read (logged).
uint16_t refresh_root_req_info(CO_CTX ctx, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel, uint16_t* result) {
  REQ_CACHE& c = lcb->root;
  if (!c.use || !same_recursion(c.key, record)) {
    std::memcpy(c.key, record, sizeof c.key);
    std::vector<uint8_t> root(kRootLen);
    if (uint16_t rc = read_rq(ctx, DB_RQR, record, root); rc != 0) {
      const ReqKey k = key_of(record);
      co_log2(ctx, KVXRB132E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%lu|%u", k.origin.c_str(), k.user.c_str(),
              static_cast<unsigned long>(k.seq), unsigned{k.rec});
      c.use = 0;
      return rc;
    }
    c.result = match_filter_rqrr(ctx, sel, root.data() + kRootDateTime, text_at(root.data(), kRootApp, kAppWidth));
  }
  ++c.use;
  *result = c.result;
  return 0;
}

uint16_t refresh_func_req_info(CO_CTX ctx, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel, uint16_t* result) {
  REQ_CACHE& c = lcb->func;
  const std::string subreq = text_at(record, kSelSubreq, 16);
  if (!c.use || !same_recursion(c.key, record) || std::string(c.subreq, strnlen(c.subreq, 16)) != subreq) {
    std::memcpy(c.key, record, sizeof c.key);
    std::memcpy(c.subreq, record + kSelSubreq, sizeof c.subreq);
    std::vector<uint8_t> func(kFuncLen);
    if (uint16_t rc = read_rq(ctx, DB_RQF, record, func); rc != 0) {
      const ReqKey k = key_of(record);
      co_log2(ctx, KVXRB133E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%lu|%u|%s", k.origin.c_str(), k.user.c_str(),
              static_cast<unsigned long>(k.seq), unsigned{k.rec}, subreq.c_str());
      c.use = 0;
      return rc;
    }
    c.result = match_filter_rqff(ctx, sel, u16_at(func.data(), kFuncType), u32_at(func.data(), kFuncFlags),
                                 function_object(ctx, func.data(), sel));
  }
  ++c.use;
  *result = c.result;
  return 0;
}

// A cache that cannot be refreshed ends the list with its code; the record
// that carried it is included.
uint16_t levels_pass(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel,
                     bool function_level) {
  uint16_t verdict = 0;
  if (uint16_t rc = refresh_root_req_info(ctx, lcb, record, sel, &verdict); rc != 0) return *list_rc = rc, 1;
  if (!verdict) return 0;
  if (!function_level) return 1;
  if (uint16_t rc = refresh_func_req_info(ctx, lcb, record, sel, &verdict); rc != 0) return *list_rc = rc, 1;
  return verdict;
}

// ---- the dispatch table ------------------------------------------------------------------
constexpr LS_FILTER_ROW kNone{nullptr, nullptr};
constexpr LS_FILTER_ROW kRows[DB_IDS] = {
    kNone, kNone, kNone, kNone,
    /* 4 */ {nullptr, match_filter_trg},
    kNone,
    /* 6 */ {build_filter_tg, match_filter_tg},
    kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
    /* 17 */ {build_filter_rqr, match_filter_rqr},
    /* 18 */ {build_filter_rqf, match_filter_rqf},
    /* 19 */ kNone,
    /* 20 */ {build_filter_rqd, match_filter_rqd},
    /* 21 */ {build_filter_rqt, match_filter_rqt},
    /* 22 */ {nullptr, match_filter_usr},
    /* 23 */ {nullptr, match_filter_apr},
    kNone, kNone, kNone, kNone, kNone, kNone, kNone,
    /* 31 */ {build_filter_dtg, match_filter_dtg},
    kNone, kNone,
};
static_assert(std::size(kRows) == 34);

}  // namespace

bool is_wild(const char* text, size_t width) { return wild(std::string(bytes::field_get(text, width))); }

const LS_FILTER_ROW& ls_filter_row(uint16_t type) { return type < std::size(kRows) ? kRows[type] : kNone; }

uint32_t ls_record_size(uint16_t type) {
  switch (type) {
    case DB_TRG: return sizeof(TRG_CNTL);
    case DB_TG: case DB_DTG: return SF_GROUP_HEAD;
    case DB_RQR: return kRootLen;
    case DB_RQF: return kFuncLen;
    case DB_RQD: return sizeof(DB_SERVER_SUBREQ);
    case DB_RQT: return sizeof(DB_TARGET_SUBREQ);
    case DB_USR: return kUsrTargets + 64 * kUsrMaxTargets;
    default: return 0;
  }
}

// ---- targets ------------------------------------------------------------------------------

uint16_t match_filter_trg(CO_CTX ctx, uint16_t*, LS_LCB* lcb, const uint8_t* record, const uint8_t* sel) {
  const uint8_t show = sel[kTgShow];
  if (text_at(record, kRecName, 64) == rh::field(rbh_conn(ctx)->target)) {
    if (show & kShowOwnTarget) return !(record[kRecType] & kNoCm);
    if (show & kDontShowOwn) return 0;
  }
  if (record[kRecMode] & kFocal && show & kDontShowFocal) return 0;
  if (!keys_pass(ctx, record, sel)) return 0;
  if (!lcb->tree || text_at(sel, kTgRule, RB_LS_RULE_LEN).empty()) return 1;
  const std::string name = text_at(record, kRecName, 64);
  return sf_evaluate_tree(ctx, lcb->tree, name.c_str(), 0) > 0;
}

uint16_t build_filter_tg(CO_CTX ctx, LS_LCB*, uint8_t* db_filter, const uint8_t* sel) {
  co_trc2(ctx, 3, TRC_RB, "build_filter_tg", "TO BE IMPLEMENTED !!!!!!");
  std::memcpy(db_filter, sel, RB_LS_SELECT_LEN);
  return 0;
}
uint16_t build_filter_dtg(CO_CTX ctx, LS_LCB*, uint8_t* db_filter, const uint8_t* sel) {
  co_trc2(ctx, 3, TRC_RB, "build_filter_dtg", "TO BE IMPLEMENTED !!!!!!");
  std::memcpy(db_filter, sel, RB_LS_SELECT_LEN);
  return 0;
}

uint16_t match_filter_tg(CO_CTX ctx, uint16_t*, LS_LCB*, const uint8_t* record, const uint8_t* sel) {
  const uint8_t want = sel[kTgMode] & 0x03, mode = record[kRecMode];
  bool include = true;
  if (want == 0x02) include = mode & 0x02;
  if (want == 0x01) include = mode & 0x01;
  return include && keys_pass(ctx, record, sel) && !excluded(record, sel);
}

uint16_t match_filter_dtg(CO_CTX ctx, uint16_t*, LS_LCB*, const uint8_t* record, const uint8_t* sel) {
  return (record[kRecMode] & kListable) && keys_pass(ctx, record, sel) && !excluded(record, sel);
}

// ---- users and profiles -----------------------------------------------------------------------

uint16_t match_filter_usr(CO_CTX ctx, uint16_t*, LS_LCB*, const uint8_t* record, const uint8_t* sel) {
  const std::string name = text_at(record, kUsrName, 16);
  if (name == "remuser" || name == "qd7w_usr") return 0;
  if (!matches(ctx, text_at(sel, kUsrName, 16), name)) return 0;
  if (sel[kUdefProfile] != '*' && text_at(sel, kUdefProfile, 16) != text_at(record, kUsrProfile, 16)) return 0;
  if (sel[kUdefTarget] == '*') return 1;
  const uint16_t all = u16_at(record, kUsrAll), excl = u16_at(record, kUsrExcl);
  if (excl == 0 && all != 0) return 1;
  const std::string target = text_at(sel, kUdefTarget, 16);
  bool named = false;
  const int n = std::min<int>(u16_at(record, kUsrCount), kUsrMaxTargets);
  for (int i = 0; i < n && !named; ++i) named = text_at(record, kUsrTargets + 64 * size_t(i), 16) == target;
  return excl == 0 ? named : !named;
}

uint16_t match_filter_apr(CO_CTX ctx, uint16_t*, LS_LCB*, const uint8_t* record, const uint8_t* sel) {
  return matches(ctx, text_at(sel, 0, 16), text_at(record, 0, 16));
}

// ---- request builds ------------------------------------------------------------------------------

uint16_t build_filter_rqr(CO_CTX ctx, LS_LCB* lcb, uint8_t* f, const uint8_t* sel) {
  lcb->root.use = lcb->func.use = 0;
  std::memcpy(f, sel, RB_LS_SELECT_LEN);
  const ReqKey s = key_of(sel);
  const bool origin_any = wild(s.origin), user_any = origin_any || wild(s.user);
  if (origin_any) put_text_at(f, kSelOrigin, 64, "*");
  if (user_any) put_text_at(f, kSelUser, 16, "*");
  const uint32_t seq = user_any || s.seq == 0 ? kAnySeq : s.seq;
  bytes::store32le(f + kSelSeq, seq);
  uint16_t rec = s.rec;
  if (origin_any || user_any || seq == kAnySeq || s.rec == kAnyRec) {
    rec = kAnyRec;
  } else if (s.rec == kLastRec) {
    const uint16_t rc = last_recursion(ctx, f, lcb->last_key);
    if (rc == DBE_NOT_FOUND) return RB_NO_MORE;
    if (rc != 0) return rc;
    rec = u16_at(lcb->last_key, kSelRec);
  }
  bytes::store16le(f + kSelRec, rec);
  return 0;
}

uint16_t build_filter_rqf(CO_CTX ctx, LS_LCB* lcb, uint8_t* f, const uint8_t* sel) {
  if (uint16_t rc = build_filter_rqr(ctx, lcb, f, sel); rc != 0) return rc;
  if (id_open(f) || wild(text_at(sel, kSelSubreq, 16))) put_text_at(f, kSelSubreq, 16, "*");
  return 0;
}

uint16_t build_filter_rqd(CO_CTX ctx, LS_LCB* lcb, uint8_t* f, const uint8_t* sel) {
  if (uint16_t rc = build_filter_rqf(ctx, lcb, f, sel); rc != 0) return rc;
  if (wild(text_at(sel, kSelServer, 64))) {
    put_text_at(f, kSelServer, 64, "*");
  } else if (id_open(f) || text_at(f, kSelSubreq, 16) == "*") {
    // A server narrows the scan only behind an exact request and function.
    open_id(f);
  }
  return 0;
}

uint16_t build_filter_rqt(CO_CTX ctx, LS_LCB* lcb, uint8_t* f, const uint8_t* sel) {
  if (uint16_t rc = build_filter_rqf(ctx, lcb, f, sel); rc != 0) return rc;
  const std::string target = text_at(sel, kSelTarget, 64);
  if (wild(target)) {
    put_text_at(f, kSelServer, 64, "*");
    put_text_at(f, kSelTarget, 64, "*");
    return 0;
  }
  if (const uint16_t n = group_targets(ctx, target.c_str()); n != 0) {
    const uint32_t size = SF_GROUP_SLACK + 64u * n;
    lcb->members = static_cast<uint8_t*>(co_malloc(ctx, size, CO_TSKMEM, "TRG_GRP"));
    if (!lcb->members) {
      co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(size));
      return RB_RC_NO_MEMORY;
    }
    lcb->members_size = size;
    if (uint16_t rc = rbh_read_group(ctx, target.c_str(), lcb->members, size, 0xFF, 0xFF); rc != 0) return rc;
    put_text_at(f, kSelServer, 64, "*");
    put_text_at(f, kSelTarget, 64, "*");
    return 0;
  }
  if (id_open(f) || text_at(f, kSelSubreq, 16) == "*") {
    open_id(f);
    put_text_at(f, kSelServer, 64, "*");
    return 0;
  }
  char server[64] = {};
  if (uint16_t rc = db_get_srv(ctx, target.c_str(), server); rc != 0) return rc;
  put_text_at(f, kSelServer, 64, bytes::field_get(server, sizeof server));
  return 0;
}

uint16_t group_targets(CO_CTX ctx, const char* name) {
  uint8_t head[SF_GROUP_HEAD] = {};
  const char* key = name;
  uint16_t rc = db_get(ctx, DB_TG, 1, &key, head, sizeof head);
  if (rc == 0) return u16_at(head, 148);
  if (rc != DBE_NOT_FOUND) return 0;
  if (db_get(ctx, DB_DTG, 1, &key, head, sizeof head) != 0) return 0;
  return static_cast<uint16_t>(std::min<uint32_t>(rh::db_control(ctx).num_trgs_actual + 20, 0xFFFF));
}

// ---- request matches ---------------------------------------------------------------------------

uint16_t match_filter_rqr(CO_CTX ctx, uint16_t*, LS_LCB* lcb, const uint8_t* r, const uint8_t* sel) {
  return match_filter_rqrk(ctx, lcb, r, sel) &&
         match_filter_rqrr(ctx, sel, r + kRootDateTime, text_at(r, kRootApp, kAppWidth)) &&
         match_filter_rqff(ctx, sel, u16_at(r, kRootType), u32_at(r, kRootFlags), text_at(r, kRootObject, 256)) &&
         match_filter_rqxx(sel, u16_at(r, kRootStatus), u16_at(r, kRootLevel));
}

uint16_t match_filter_rqf(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* r, const uint8_t* sel) {
  if (!match_filter_rqfk(ctx, lcb, r, sel) || !levels_pass(ctx, list_rc, lcb, r, sel, false)) return 0;
  if (*list_rc) return 1;
  return match_filter_rqff(ctx, sel, u16_at(r, kFuncType), u32_at(r, kFuncFlags), function_object(ctx, r, sel)) &&
         match_filter_rqxx(sel, u16_at(r, kFuncStatus), u16_at(r, kFuncLevel));
}

uint16_t match_filter_rqd(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* r, const uint8_t* sel) {
  if (!match_filter_rqdk(ctx, lcb, r, sel) || !levels_pass(ctx, list_rc, lcb, r, sel, true)) return 0;
  return *list_rc || match_filter_rqxx(sel, u16_at(r, kDomStatus), u16_at(r, kDomLevel));
}

uint16_t match_filter_rqt(CO_CTX ctx, uint16_t* list_rc, LS_LCB* lcb, const uint8_t* r, const uint8_t* sel) {
  if (!match_filter_rqtk(ctx, lcb, r, sel) || !levels_pass(ctx, list_rc, lcb, r, sel, true)) return 0;
  if (*list_rc) return 1;
  if (!match_filter_rqxx(sel, u16_at(r, kTrgStatus), u16_at(r, kTrgLevel))) return 0;
  const std::string server = text_at(sel, kSelServer, 64);
  return wild(server) || text_at(r, kSelServer, 64) == server;
}

// ---- the shared matchers ---------------------------------------------------------------------

uint16_t rb_match_req_id(CO_CTX ctx, const void* record_key, const void* filter_key) {
  const auto* r = static_cast<const uint8_t*>(record_key);
  const auto* f = static_cast<const uint8_t*>(filter_key);
  const ReqKey rk = key_of(r), fk = key_of(f);
  if (fk.origin != "*" && !matches(ctx, fk.origin, rk.origin)) return 0;
  if (fk.user != "*" && !matches(ctx, fk.user, rk.user)) return 0;
  if (fk.seq != 0 && fk.seq != rk.seq) return 0;
  if (fk.rec == kAnyRec) return 1;
  if (fk.rec != kLastRec) return fk.rec == rk.rec;
  if (rk.rec == 0) return 1;
  // A recursion is the last one when the root record of the next does not exist.
  uint8_t next[RB_REQ_KEY_LEN];
  std::memcpy(next, r, sizeof next);
  bytes::store16le(next + kSelRec, static_cast<uint16_t>(rk.rec + 1));
  std::vector<uint8_t> root(kRootLen);
  return read_rq(ctx, DB_RQR, next, root) == DBE_NOT_FOUND;
}

uint16_t rb_match_req_type(CO_CTX, uint16_t filter, uint16_t type, uint32_t flags) {
  const bool transfer = type == 9 || type == 10;
  switch (filter) {
    case 0: return 1;
    case 128: return flags & 0x1 && transfer;
    case 129: return flags & 0x2 && transfer;
    case 130: return flags & 0x40 && transfer;
    case 131: return flags & 0x80 && transfer;
    case 132: return flags & 0x100 && type == 8;
    case 133: return flags & 0x200 && type == 5;
    default: return type == filter && !(flags & (0x100 | 0x200));
  }
}

uint16_t rb_match_time_window(CO_CTX ctx, const uint8_t* date_time, const uint8_t* window) {
  auto date = [](const uint8_t* p) { return mrx_date{bytes::load16le(p), p[2], p[3]}; };
  auto time = [](const uint8_t* p) { return mrx_time{p[0], p[1], p[2], 0}; };
  const mrx_date rd = date(date_time);
  const mrx_time rt = time(date_time + 4);
  const uint8_t *after_date = window, *after_time = window + 4, *before_date = window + 8, *before_time = window + 12;
  const mrx_time ta = time(after_time), tb = time(before_time);
  if (bytes::load16le(before_date)) {
    const mrx_date db = date(before_date);
    const int16_t d = co_date_diff(ctx, &rd, &db);
    if (d > 0 || (d == 0 && tb.hour != 0xFF && co_time_diff(ctx, &rt, &tb) > 0)) return 0;
  } else if (tb.hour != 0xFF && co_time_diff(ctx, &rt, &tb) > 0) {
    return 0;
  }
  if (bytes::load16le(after_date)) {
    const mrx_date da = date(after_date);
    const int16_t d = co_date_diff(ctx, &rd, &da);
    return d > 0 || (d == 0 && (ta.hour == 0xFF || co_time_diff(ctx, &rt, &ta) >= 0));
  }
  return ta.hour == 0xFF || co_time_diff(ctx, &rt, &ta) >= 0;
}
