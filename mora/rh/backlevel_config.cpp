// Release-1 configuration, authorization and request-list blocks: 'QE',
// 'LE', 'AE', 'UA' and 'LR' (answered with the current 'LS' list), and the
// release-1.0 fix-ups that bring the two remote-administration
// configurations and the UA_CM_ACT bit into a form release 1 knows.
//
// Release-1 user interfaces read and change only some record types; agents
// (client kind 2) all of them.
//
//   'QE' (4096 bytes; current 29696, same layout): 32 entry type  34 record
//        size  36 piece length  38 key number  40, 42 key offsets  44 keys
//        or the record piece
//   'LE' (4096 bytes): 28 global name  104 target  168 view type  170 index
//        172 count  174 entry type  176 entry length  178 total  180 entries
//        (current: the five words at 4280, entries at 4290)
//   'AE' the current layout; target hardware (type 11): 42 target  106
//        count  110 parameters of 162 bytes
//   'UA' the first 172 bytes of the current block
//   'LR' (4096 bytes): 28 target  92 count  94 entry length (1604)  100
//        entries, each the fixed part of a back-level queue entry, filled
//        from the current answer's request target records and from their
//        function records (submitted, originator, the names, an install's
//        corequisites)
#include <array>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/qentry.h"
#include "mora/co/msg/rb_backlevel.h"
#include "mora/co/trace.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_lists.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_rhdb_io.h"
#include "mora/rh/rh_backlevel.h"

namespace {

constexpr uint16_t kAnswer1 = 4096, kCurrent = 29696;
constexpr uint16_t kQeRefused[] = {DB_CFG, DB_TG, DB_UCF, 16, 31, RB_LE_GROUPS};
constexpr uint16_t kLeRefused[] = {DB_TRG, DB_TG, 31, RB_LE_GROUPS};
constexpr uint16_t kAeRefused[] = {DB_TRG, DB_PRM};

template <size_t N>
bool refused_type(CO_CTX ctx, const char* function, const uint16_t (&types)[N], uint16_t type) {
  const RBH_CONN* conn = rbh_conn(ctx);
  if (conn && conn->client_kind == RB_CLIENT_AGENT) return false;
  for (uint16_t t : types)
    if (t == type) {
      co_trc2(ctx, 2, TRC_RB, function, "Unsupported %s for type %u", function, type);
      return true;
    }
  return false;
}

void copy_header(rh::Block& to, const rh::Block& from) { rh::copy(to, 0, from, 0, RB_COMMON_LEN); }

// The release-1 answer in the client's buffer.
rh::Block answer1(RBH_CLIENT_BLOCK& client) {
  rh::Block a(client.out.data(), kAnswer1);
  a.clear(0, kAnswer1);
  return a;
}

constexpr size_t kQeWords = 32, kQeWordsLen = 12, kQePiece = 36, kQeData = 44;
constexpr size_t kLeNames = 28, kLeNamesLen = 142, kLeWords1 = 170, kLeWords = 4280, kLeWordsLen = 10;
constexpr size_t kLeCount1 = 172, kLeType1 = 174, kLeLength1 = 176, kLeEntries1 = 180;
constexpr size_t kAeType = 32, kAePiece = 34, kAeRecord = 42, kAeHead = 44;
constexpr size_t kHwCount = 106, kHwParms = 110, kHwParmLen = 162;
constexpr size_t kUaLen = 172;

constexpr size_t kCfgConfiguration = 85;
constexpr uint8_t kRemoteAdminServer = 4, kRemoteAdminBase = 5, kServerWithComms = 3, kBase = 1;
constexpr uint8_t kCmInstall = 0x1, kCmAct = 0x8;
constexpr size_t kUcfLevels = 3, kUcfLevelLen = 8, kUcfCmFlags = 2, kUcfLen = 24;
constexpr uint16_t kUcfFullPiece = 19;
constexpr size_t kTgType = 144, kTgCount = 148, kTgName = 44;
constexpr uint8_t kTgRemote = 0x80;
constexpr uint16_t kTgMaxMembers = 118, kTgCountedSize = 152;
constexpr uint16_t kBadValue = 0x2003;

// The stored base configuration's CONFIGURATION stays a remote-administration
// one when a release-1.0 client writes the record back.
uint16_t trans_bcf_in(CO_CTX ctx, uint16_t length, rh::Block& record) {
  if (length <= kCfgConfiguration) return 0;
  std::array<uint8_t, 4640> stored{};
  if (uint16_t rc = db_get(ctx, DB_CFG, 0, stored.data(), stored.data(), stored.size()); rc != 0) return rc;
  const uint8_t c = stored[kCfgConfiguration];
  if (c == kRemoteAdminServer || c == kRemoteAdminBase) {
    co_trc2(ctx, 3, TRC_RB, __func__, "Copying existing configuration field");
    record.put8(kCfgConfiguration, c);
  }
  return 0;
}

// A remote-administration CONFIGURATION as the one release 1 knows.
void trans_bcf_out(CO_CTX ctx, uint16_t length, rh::Block& record) {
  if (length < kCfgConfiguration + 1) return;
  const uint8_t c = static_cast<uint8_t>(record.raw(kCfgConfiguration, 1)[0]);
  if (c == kRemoteAdminServer) {
    co_trc2(ctx, 3, TRC_RB, __func__, "Changing configuration to MRX_SERV_W_COMM");
    record.put8(kCfgConfiguration, kServerWithComms);
  } else if (c == kRemoteAdminBase) {
    co_trc2(ctx, 3, TRC_RB, __func__, "Changing configuration to MRX_BASE");
    record.put8(kCfgConfiguration, kBase);
  }
}

// The UA_CM_ACT bit, unknown to release 1.0, follows UA_CM_INSTALL where
// the client changed that, and keeps its stored value elsewhere.
uint16_t trans_uac(CO_CTX ctx, rh::Block& b) {
  std::array<uint8_t, kUcfLen> stored{};
  if (uint16_t rc = db_get(ctx, DB_UCF, 0, nullptr, stored.data(), stored.size()); rc != 0) return rc;
  if (b.u16(kAePiece) < kUcfFullPiece) return 0;
  for (size_t level = 0; level < kUcfLevels; ++level) {
    const size_t at = kAeRecord + level * kUcfLevelLen + kUcfCmFlags;
    const std::string raw = b.raw(at, 1);
    if (raw.empty()) return 0;
    uint8_t mine = static_cast<uint8_t>(raw[0]);
    const uint8_t theirs = stored[level * kUcfLevelLen + kUcfCmFlags];
    const bool install = mine & kCmInstall;
    const bool act = (install != static_cast<bool>(theirs & kCmInstall)) ? install : (theirs & kCmAct) != 0;
    if (install != static_cast<bool>(theirs & kCmInstall))
      co_trc2(ctx, 3, TRC_RB, __func__, "UA_CM_INSTALL bit has changed - set UA_CM_ACT bit to match");
    mine = static_cast<uint8_t>(act ? mine | kCmAct : mine & ~kCmAct);
    b.put8(at, mine);
  }
  return 0;
}

// Groups that a release-1.0 client cannot hold: 0x2003 in the answer.
uint16_t trans_tg_out(CO_CTX ctx, rh::Block& b) {
  const uint16_t type = b.u16(kQeWords);
  const std::string name = b.text(kTgName, 64);
  auto bad = [&](auto message) {
    b.put16(RB_OFF_RC, kBadValue);
    co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
    return kBadValue;
  };
  if (type == 31) return bad(KVXRB108E);
  if (!(b.u16(RB_OFF_LIST_FLAGS) & 1)) return 0;
  const size_t record = kQeData;
  if (b.u16(34) > kTgCountedSize && b.u16(record + kTgCount) > kTgMaxMembers) {
    co_trc2(ctx, 2, TRC_RB, __func__, "Group contains more than 118 targets");
    return bad(KVXRB104E);
  }
  const std::string t = b.raw(record + kTgType, 1);
  if (!t.empty() && (static_cast<uint8_t>(t[0]) & kTgRemote)) {
    co_trc2(ctx, 2, TRC_RB, __func__, "Open remote group from R1.0 client is not allowed...");
    return bad(KVXRB108E);
  }
  return 0;
}

// 'LR' of release 1 as a current 'LS' of the request target records of
// the session's target, every user's.
constexpr size_t kLrTarget = 28, kLrCount = 92, kLrLength = 94, kLrEntries = 100;
constexpr uint16_t kLrEntryLen = 1604;
constexpr uint16_t kLsRequestTargets = 21, kLsTargetRecordLen = 2092;
constexpr size_t kKeyLen = 104;  // request id and function name
constexpr size_t kCorequisitesLen = 456;

void list_request_in(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& ls) {
  copy_header(ls, client.in);
  ls.put16(RB_OFF_CODE, rb_code('L', 'S'));
  ls.put16(RB_OFF_LENGTH, kCurrent);
  for (size_t at : {size_t{28}, size_t{44}, size_t{116}, size_t{286}, size_t{542}}) ls.put_text(at, 2, "*");
  ls.put32(108, 0);
  ls.put16(112, 0xFFFF);
  const std::string target = rh::session_target(ctx);
  co_trc2(ctx, 3, TRC_RB, "rbh_trans_list_req", "List request for target %s", target.c_str());
  ls.put_text(196, 64, target);
  const uint32_t window[] = {0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
  for (size_t i = 0; i < std::size(window); ++i) ls.put32(260 + 4 * i, window[i]);
  ls.put16(280, 96);
  ls.put16(RB_LS_COUNT, 1);
  ls.put16(RB_LS_TYPE, kLsRequestTargets);
  ls.put16(RB_LS_ENTRY_LEN, kLsTargetRecordLen);
}

// One request target record of the answer as a back-level entry; the
// function record's read.
uint16_t list_request_entry(CO_CTX ctx, const rh::Block& ls, size_t from, rh::Block& e, const std::string& target) {
  rh::copy(e, 28, ls, from + 512, 8);   // completion date and time
  rh::copy(e, 12, ls, from + 80, 4);    // sequence number of the request id
  rh::copy(e, 52, ls, from + 232, 2);   // type
  rh::copy(e, 56, ls, from + 500, 4);   // request flags
  rq_rhdb::Record funct(rq_rhdb::record_size(DB_RQF), 0);
  rh::Block f(funct.data(), funct.size());
  rh::copy(f, 0, ls, from, kKeyLen);
  const uint16_t rc = rq_rhdb::get(ctx, DB_RQF, funct);
  co_trc2(ctx, 3, TRC_RB, "rbh_trans_list_req", "read record %s, rc = %hx", f.text(0, 64).c_str(), rc);
  if (rc == 0) {
    rh::copy(e, 20, f, rhdb_funct::submitted, 8);
    e.put_text(60, 64, f.text(rhdb_funct::originator, 64));
    // The request's names, where the entry's DC_NAMES has them.
    constexpr size_t kNames = rhdb_funct::subreq + rhdb_subreq::req_files;
    rh::copy(e, 604, f, kNames + offsetof(DC_NAMES, stored_name) + offsetof(DC_HEADED_NAME, glob), sizeof(dc_glob));
    rh::copy(e, 516, f, kNames + offsetof(DC_NAMES, fetch_name), sizeof(dc_glob));
    rh::copy(e, 682, f, kNames + offsetof(DC_NAMES, delete_name), sizeof(dc_glob));
    // An install's corequisites lead its type-specific data.
    if (ls.u16(from + 232) == Q_INSTALL_REQ)
      rh::copy(e, 1000, f, rhdb_funct::subreq + rhdb_subreq::type_data, kCorequisitesLen);
  }
  for (size_t at : {size_t{124}, size_t{188}, size_t{870}}) e.put_text(at, 64, target);
  return rc;
}

// The stored passwords of the target records of a release-1 'LE' answer
// never reach the API trace's dump.
void mask_entry_list(CO_CTX, rh::Block& copy, uint16_t direction) {
  rh::mask_list_passwords(copy, {kLeCount1, kLeType1, kLeLength1, kLeEntries1}, direction);
}

[[maybe_unused]] const bool g_registered = [] {
  rbh_trace_mask_fn(RB_LIST_ENTRY, mask_entry_list, RBH_LAYOUT_RELEASE1);
  return true;
}();

}  // namespace

uint16_t rbh_trans_list_req(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction == RBH_IN) {
    list_request_in(ctx, client, current);
    return co_trc_fn_.ret(0);
  }
  rh::Block a = answer1(client);
  copy_header(a, current);
  a.put16(RB_OFF_CODE, rb_code('L', 'R'));
  a.put16(RB_OFF_LENGTH, kAnswer1);
  const std::string target = rh::session_target(ctx);
  a.put_text(kLrTarget, 64, target);
  a.put16(kLrLength, kLrEntryLen);
  const uint16_t length = current.u16(RB_LS_ENTRY_LEN);
  uint16_t n = 0, rc = 0;
  for (; n < current.u16(RB_LS_COUNT) && length && current.holds(RB_LS_ENTRIES + (n + 1) * size_t{length}) &&
         a.holds(kLrEntries + (n + 1) * size_t{kLrEntryLen});
       ++n) {
    rh::Block e(static_cast<std::byte*>(a.data()) + kLrEntries + n * kLrEntryLen, kLrEntryLen);
    rc = list_request_entry(ctx, current, RB_LS_ENTRIES + n * size_t{length}, e, target);
  }
  a.put16(kLrCount, n);
  return co_trc_fn_.ret(rc);
}

uint16_t rbh_trans_query_entry(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction == RBH_IN) {
    if (refused_type(ctx, "query_entry", kQeRefused, client.in.u16(kQeWords))) return co_trc_fn_.ret(RB_RC_NOT_BUILT);
    copy_header(current, client.in);
    if (client.in.u16(RB_OFF_LENGTH) == kAnswer1) current.put16(RB_OFF_LENGTH, kCurrent);
    rh::copy(current, kQeWords, client.in, kQeWords, kQeWordsLen);
    rh::copy(current, kQeData, client.in, kQeData, client.in.size() - std::min(client.in.size(), kQeData));
    return co_trc_fn_.ret(0);
  }
  rh::Block a = answer1(client);
  copy_header(a, current);
  if (current.u16(RB_OFF_LENGTH) == kCurrent) a.put16(RB_OFF_LENGTH, kAnswer1);
  rh::copy(a, kQeWords, current, kQeWords, kQeWordsLen);
  rh::copy(a, kQeData, current, kQeData, current.u16(kQePiece));
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_list_entry(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction == RBH_IN) {
    if (refused_type(ctx, "list_entry", kLeRefused, client.in.u16(kLeType1))) return co_trc_fn_.ret(RB_RC_NOT_BUILT);
    copy_header(current, client.in);
    current.put16(RB_OFF_LENGTH, kCurrent);
    rh::copy(current, kLeNames, client.in, kLeNames, kLeNamesLen);
    rh::copy(current, kLeWords, client.in, kLeWords1, kLeWordsLen);
    return co_trc_fn_.ret(0);
  }
  rh::Block a = answer1(client);
  copy_header(a, current);
  a.put16(RB_OFF_LENGTH, kAnswer1);
  rh::copy(a, kLeNames, current, kLeNames, kLeNamesLen);
  rh::copy(a, kLeWords1, current, kLeWords, kLeWordsLen);
  rh::copy(a, kLeEntries1, current, RB_LE_RECORDS, size_t{current.u16(RB_LE_COUNT)} * current.u16(RB_LE_RECLEN));
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_add_entry(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction != RBH_IN) return co_trc_fn_.ret(0);
  const uint16_t type = client.in.u16(kAeType);
  if (refused_type(ctx, "add_entry", kAeRefused, type)) return co_trc_fn_.ret(RB_RC_NOT_BUILT);
  rh::copy(current, 0, client.in, 0, kAeHead);
  if (type == DB_THW) {
    const std::string target = client.in.text(kAeRecord, 64);
    const uint16_t count = client.in.u16(kHwCount);
    current.put_text(kAeRecord, 64, target);
    current.put16(kHwCount, count);
    rh::copy(current, kHwParms, client.in, kHwParms, size_t{count} * kHwParmLen);
    co_trc2(ctx, 3, TRC_RB, __func__, "Translation done: target is %s, num_parms are %d", target.c_str(), count);
  } else {
    rh::copy(current, kAeRecord, client.in, kAeRecord, client.in.u16(kAePiece));
  }
  return co_trc_fn_.ret(0);
}

uint16_t rbh_check_update_auth(CO_CTX ctx, RBH_CLIENT_BLOCK&, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction != RBH_IN) return co_trc_fn_.ret(0);
  const RBH_CONN* conn = rbh_conn(ctx);
  if (conn && conn->client_kind == RB_CLIENT_AGENT) {
    co_trc2(ctx, 3, TRC_RB, __func__, "RB_UPDATE_AUTH - allowed");
    return co_trc_fn_.ret(0);
  }
  co_trc2(ctx, 2, TRC_RB, __func__, "A UI is requiring an update_auth");
  return co_trc_fn_.ret(RB_RC_NOT_BUILT);
}

uint16_t rbh_trans_update_auth(CO_CTX ctx, RBH_CLIENT_BLOCK& client, rh::Block& current, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction != RBH_IN) return co_trc_fn_.ret(0);
  if (uint16_t rc = rbh_check_update_auth(ctx, client, RBH_IN); rc != 0) return co_trc_fn_.ret(rc);
  rh::copy(current, 0, client.in, 0, kUaLen);
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_ae_in(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction != RBH_IN) return co_trc_fn_.ret(0);
  const uint16_t type = client.in.u16(kAeType);
  if (type == DB_CFG) {
    rh::Block record(static_cast<std::byte*>(client.in.data()) + kAeRecord,
                     client.in.size() - std::min(client.in.size(), kAeRecord));
    return co_trc_fn_.ret(trans_bcf_in(ctx, client.in.u16(kAePiece), record));
  }
  if (type == DB_TRG) {
    const RBH_CONN* conn = rbh_conn(ctx);
    if (conn && conn->client_kind == RB_CLIENT_AGENT) return co_trc_fn_.ret(0);
    co_trc2(ctx, 2, TRC_RB, __func__, "Unsupported add_entry for type %u", type);
    return co_trc_fn_.ret(RB_RC_NOT_BUILT);
  }
  if (type == DB_UCF) return co_trc_fn_.ret(trans_uac(ctx, client.in));
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_qe_out(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction != RBH_OUT) return co_trc_fn_.ret(0);
  rh::Block a(client.out.data(), kAnswer1);
  const uint16_t type = a.u16(kQeWords);
  if (type == DB_CFG) {
    rh::Block record(static_cast<std::byte*>(a.data()) + kQeData, kAnswer1 - kQeData);
    trans_bcf_out(ctx, a.u16(kQePiece), record);
  } else if (type == DB_TG || type == 31) {
    return co_trc_fn_.ret(trans_tg_out(ctx, a));
  }
  return co_trc_fn_.ret(0);
}

uint16_t rbh_trans_le_out(CO_CTX ctx, RBH_CLIENT_BLOCK& client, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  if (direction != RBH_OUT) return co_trc_fn_.ret(0);
  rh::Block a(client.out.data(), kAnswer1);
  if (a.u16(kLeType1) == DB_CFG) {
    rh::Block record(static_cast<std::byte*>(a.data()) + kLeEntries1, kAnswer1 - kLeEntries1);
    trans_bcf_out(ctx, a.u16(kLeLength1), record);
  }
  return co_trc_fn_.ret(0);
}
