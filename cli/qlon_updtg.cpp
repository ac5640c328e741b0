// UPDTG: changes a target that exists: its class, mode and server, its
// addressing and contact fields, periods, password and access key, and
// (through ADDPM's per-target step) its hardware and installation
// parameters.
//
//   UPDTG name [the options of ADDTG, none mandatory, at least one word]
//
// The stored record ('QE', whole) gives the old class OT and mode OM; the
// options give the new ones, NT and NM, which must form a row of rel_tbl.
// The record is rebuilt from the stored one, and written back ('AE' action
// 2) only when a step put a value into it (the changed mark). Then, unless
// the new mode is a focal point's, the parameters go through unwrap_addpm,
// whose rc is the command's; a failure there leaves the record written.
//
// Every refusal comes before the write and leaves the server unchanged. The
// password (-X) is never traced, logged or shown; it is cleared from the
// record and the cached block once sent.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cli/qlon_conv.h"
#include "cli/qlon_group.h"
#include "cli/qlon_params.h"
#include "cli/qlon_resolve.h"
#include "cli/qlon_target_words.h"
#include "cli/qlon_updtg.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/reader.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "mora/rh/rh_lists.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_akey.h"
#include "mora/uc/uc_pending.h"

// Works out what a stored target becomes and writes it back. update_target reads the record, and
// State carries the old and new class and mode and the server through three deciding steps that
// may still refuse. Then build_class, build_fields and build_rest edit the record in memory, so a
// refusal there drops the edits with it. The order is fixed: rel_tbl judges a pair decided before
// it, the network id is chosen from stored values that build_fields later overwrites, and the
// parameters are converted before the write.
const REL_ROW rel_tbl[kRelRows + 1] = {
    {0x10, 0x01, 1}, {0x20, 0x02, 1}, {0x02, 0x02, 1}, {0x02, 0x10, 1}, {0x02, 0x08, 2},
    {0x02, 0x04, 2}, {0x01, 0x02, 1}, {0x01, 0x10, 1}, {0x01, 0x08, 2}, {0x01, 0x04, 2},
    {0x04, 0x08, 2}, {0x04, 0x04, 2}, {0x08, 0x08, 2}, {0x08, 0x04, 2}, {0, 0, 0},
};

// The upper three bits of the class take no part: 0x48 is looked up as 0x08. A row fits when its
// bits are all present in the mode and the class; further bits do not matter, and the first
// fitting row wins. A server_rule of 0 ends the table, so a real row needs another value. The
// result is -1 when no row fits.
int rel_tbl_find(uint8_t mode, uint8_t target_class) {
  const uint8_t low = target_class & 0x1F;
  for (int i = 0; rel_tbl[i].server_rule != 0; ++i)
    if ((mode & rel_tbl[i].mode_bits) == rel_tbl[i].mode_bits && (low & rel_tbl[i].class_bits) == rel_tbl[i].class_bits)
      return i;
  return -1;
}

namespace {

namespace bytes = co::bytes;

constexpr uint8_t kUpdtgClientOrUi = DB_CLIENT | DB_TARGET_UI, kUpdtgServerOrSingle = DB_SERVER | DB_BASE_SYS;
constexpr uint8_t kUpdtgManagerModes = DB_TARGET_FOCAL | DB_TARGET_RTFOCAL;
constexpr uint8_t kUpdtgNoMode = 0x10, kUpdtgGroupBit = 0x40;
constexpr uint16_t kServerRuleNone = 2;
constexpr uint16_t kRcOnlyName = 183, kRcGroup = 169, kRcBadPair = 392, kRcBadMode = 393, kRcBadClass = 394,
                   kRcOwnManager = 464, kRcServedTargets = 466, kRcOwnClass = 520, kRcPending = 557,
                   kRcUiWithMode = 308, kUpdtgRcNoServer = 309, kUpdtgRcNotServer = 310, kRcStandaloneOwn = 312,
                   kRcServerRule = 313, kRcQ2Class = 314, kRcQ2Manager = 315, kUpdtgRcDisconnected = 577,
                   kRcRemotePeriods = 76, kRcRemoteLan = 528, kRcRemoteProtocol = 506, kRcLocalNetid = 28,
                   kRcUiPeriods = 67, kRcMobilePeriod = 560, kRcDisconnectedClass = 576, kRcPassword = 384,
                   kUpdtgRcHwTwice = 280, kUpdtgRcIpTwice = 279;
constexpr uint16_t kOwnShortIdMsg = 43599;  // KVXCL871W
constexpr size_t kUpdtgPwdMax = 16;
// The server-to-client check: targets whose server is the target.
constexpr uint16_t kServedWanted = 171, kServedEntryLen = 148, kTargetFilterFlags = 159;
constexpr size_t kSelName = 0, kSelFlags = 64, kUpdtgSelServer = 72;

// True when at least one bit of the mask is set, which is what the two-class masks such as
// kUpdtgClientOrUi need. Comparisons with == in this code ask for a class with no further bits.
bool updtg_has(uint8_t bits, uint8_t mask) { return (bits & mask) != 0; }

struct State {
  State(const TargetWords& words, std::string session_server) : w(words), server(std::move(session_server)) {}
  const TargetWords& w;
  std::string server;  // the session's server
  bool own = false;    // the target is the connected server itself
  uint8_t ot = 0, om = 0, nt = 0, nm = 0;
  // Code that must know whether -J was typed tests w.j, because this is also set without it when a
  // server becomes a client.
  std::optional<std::string> j;  // -J, or the server a former server's client now updtg_has
  std::string old_server;
  std::string default_netid;
  // Without a value here the stored network id stays.
  std::optional<std::string> netid;
};

// Whether the only target that names `name` as its server is itself.
uint16_t serves_itself_only(CO_CTX ctx, const char* name, bool* only) {
  *only = false;
  // Asks for up to 171 targets that name this one as their server. The end of the list together
  // with a count of 1 gives true; a count of 2, or an rc of 0 saying that more are to come, gives
  // false.
  uint8_t* le = clim_block(ctx, Rblk::le_tc);
  if (le == nullptr) return kRcNoMemory;
  const uint16_t length = clim_block_len(Rblk::le_tc);
  clim_fill_header(ctx, le, RB_LIST_ENTRIES, length);
  bytes::store16le(le + RB_OFF_LIST_FLAGS, kListFirst);
  bytes::field_put(reinterpret_cast<char*>(le + RB_LS_SELECT + kSelName), kNameLen, "*");
  bytes::store16le(le + RB_LS_SELECT + kSelFlags, kTargetFilterFlags);
  bytes::field_put(reinterpret_cast<char*>(le + RB_LS_SELECT + kUpdtgSelServer), kNameLen, name);
  bytes::store16le(le + RB_LS_COUNT, kServedWanted);
  bytes::store16le(le + RB_LS_TYPE, kRecTarget);
  bytes::store16le(le + RB_LS_ENTRY_LEN, kServedEntryLen);
  issue_rbapi(ctx, le);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (rc != 0 && rc != RB_NO_MORE) return handle_rbapi_rc(ctx, rc, nullptr);
  co::ByteReader r(le, length);
  uint16_t count = 0;
  if (!r.seek(RB_LS_COUNT) || !r.u16(count) || count > kServedWanted)
    return clim_corrupt_record(ctx, "target list", name, "a count above the one asked for");
  *only = rc == RB_NO_MORE && count == 1;
  if (rc == 0) {
    // The list goes on: close it, its answer changes nothing.
    bytes::store16le(le + RB_OFF_LIST_FLAGS, kListLast);
    bytes::store16le(le + RB_LS_COUNT, 0);
    issue_rbapi(ctx, le);
  }
  return 0;
}

// The server that -J names: 0 (its network id the default), or the rc.
uint16_t updtg_check_server(CO_CTX ctx, State& s) {
  constexpr uint16_t kHead = sizeof(TRG_CNTL);
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kHead, s.j->c_str());
  if (rc == kRcNoMemory) return rc;
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kUpdtgRcNoServer);
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  std::span<const uint8_t> head;
  const uint8_t* block = tws_of(ctx)->rblks->kind[static_cast<int>(Rblk::qe_tc)];
  if (!clim_qe_piece(block, clim_block_len(Rblk::qe_tc), kHead, head))
    return clim_corrupt_record(ctx, "target", s.j->c_str(), "a piece other than the one asked for");
  if (!updtg_has(head[kRecType], DB_SERVER)) return CLIM_ERROR(ctx, kUpdtgRcNotServer);
  s.default_netid = bytes::field_get(reinterpret_cast<const char*>(head.data() + offsetof(TRG_CNTL, rr)), 8);
  // One bit is cleared as the other is set, so nt tells where the target belongs after the change.
  // A client stored as local and moved by -J to another server gets an nt that differs from ot
  // without -B, and check_options and build_rest then treat it as a class change.
  if (*s.j == s.server) {
    s.nt = static_cast<uint8_t>((s.nt & ~DB_TARGET_REMOTE) | DB_TARGET_LOCAL);
  } else {
    s.nt = static_cast<uint8_t>((s.nt & ~DB_TARGET_LOCAL) | DB_TARGET_REMOTE);
  }
  return 0;
}

// Checks 3 to 7: the new mode and class.
uint16_t decide_mode_and_class(CO_CTX ctx, State& s, DB_TARGET_CONFIG& rec) {
  const TargetWords& w = s.w;
  if (updtg_has(s.ot, kUpdtgGroupBit)) return CLIM_ERROR(ctx, kRcGroup, "%s", w.name);
  if (updtg_has(s.ot, DB_TARGET_UI) && w.m != nullptr && w.b == nullptr) return CLIM_ERROR(ctx, kRcBadMode);
  s.nm = s.om;
  if (w.m != nullptr) {
    if (uint16_t rc = conv2int_ttype(ctx, w.m, &s.nm); rc != 0) return rc;
    if (updtg_has(s.nm, DB_TARGET_FOCAL) && s.own) return CLIM_ERROR(ctx, kRcOwnManager);
  }
  if (w.j == nullptr) s.old_server = bytes::field_get(rec.server_name, sizeof rec.server_name);
  s.nt = s.ot;
  if (w.b == nullptr) return 0;
  if (s.own) return CLIM_ERROR(ctx, kRcOwnClass);
  if (uint16_t rc = conv2int_tgttype(ctx, w.b, &s.nt); rc != 0) return rc;
  if (s.nt == DB_TARGET_UI) {
    if (w.m != nullptr) return CLIM_ERROR(ctx, kRcUiWithMode);
    s.nm = kUpdtgNoMode;
  }
  // A server may become a client when no other target depends on it, which serves_itself_only
  // finds out. Without -J the session's server takes over, and s.j is set as though -J had named
  // it, so the server rules of check_configuration apply to it too.
  if (updtg_has(s.nt, DB_CLIENT) && updtg_has(s.ot, DB_SERVER)) {
    bool only = false;
    if (uint16_t rc = serves_itself_only(ctx, w.name, &only); rc != 0) return rc;
    if (!only) return CLIM_ERROR(ctx, kRcServedTargets, "%s", w.name);
    bytes::field_put(rec.server_name, sizeof rec.server_name, s.server);
    if (!s.j) s.j = s.server;
  }
  if (s.nt == DB_SERVER || s.nt == DB_BASE_SYS) s.nt |= DB_TARGET_REMOTE;
  return 0;
}

// Checks 8 to 10: the server's configuration and rel_tbl.
uint16_t check_configuration(CO_CTX ctx, State& s) {
  const TargetWords& w = s.w;
  const uint32_t flags = tws_of(ctx)->server_flags;
  // On such a server a client or UI class needs -J with a different server, or gets 312, and
  // becomes remote; the other classes may not have one and get 313. The class tested is the
  // resulting one, so this holds for a stored class without -B as well.
  if (flags & RB_AUTH_BASE_SYSTEM) {
    if (updtg_has(s.nt, kUpdtgClientOrUi)) {
      if (!s.j || *s.j == s.server) return CLIM_ERROR(ctx, kRcStandaloneOwn);
      s.nt |= DB_TARGET_REMOTE;
    } else if (s.j) {
      return CLIM_ERROR(ctx, kRcServerRule);
    }
  }
  if (flags & RB_AUTH_NO_COMMS) {
    if (s.j) return CLIM_ERROR(ctx, kRcServerRule);
    if (w.b != nullptr && !updtg_has(s.nt, kUpdtgClientOrUi)) return CLIM_ERROR(ctx, kRcQ2Class);
    if (updtg_has(s.nm, kUpdtgManagerModes)) return CLIM_ERROR(ctx, kRcQ2Manager);
  }
  const int row = rel_tbl_find(s.nm, w.b != nullptr ? s.nt : s.ot);
  if (row >= 0) return s.j && rel_tbl[row].server_rule == kServerRuleNone ? CLIM_ERROR(ctx, kRcServerRule) : 0;
  // No row fits, and the rc tells which option caused it: 392 for both, 393 for -M, 394 for -B. A
  // stored UI class changed by -B alone is let through, since its mode went with the old class,
  // and it gets the push mode instead.
  if (w.m != nullptr && w.b != nullptr) return CLIM_ERROR(ctx, kRcBadPair);
  if (w.m != nullptr) return CLIM_ERROR(ctx, kRcBadMode);
  if (w.b != nullptr) {
    if (!updtg_has(s.ot, DB_TARGET_UI)) return CLIM_ERROR(ctx, kRcBadClass);
    s.nm = DB_TARGET_PUSH;
    return 0;
  }
  // The stored mode and class themselves form no valid pair: nothing can
  // be written over them, and the command says so.
  return CLIM_ERROR(ctx, kRcBadPair);
}

// Checks 11 to 17: the server, the network id and the options the new
// class and mode refuse.
uint16_t check_options(CO_CTX ctx, State& s, const char* word, const DB_TARGET_CONFIG& rec) {
  const TargetWords& w = s.w;
  s.default_netid = bytes::field_get(rec.fixed.rr.rgn, sizeof rec.fixed.rr.rgn);
  if (w.j != nullptr)
    if (uint16_t rc = updtg_check_server(ctx, s); rc != 0) return rc;
  const bool periods = w.c[0] != nullptr || w.f[0] != nullptr;
  if (s.nm == DB_TARGET_DISCONNECTED && (w.v || periods || w.tp || w.l)) return CLIM_ERROR(ctx, kUpdtgRcDisconnected);
  if (updtg_has(s.nt, DB_TARGET_REMOTE)) {
    if (periods || w.l) return CLIM_ERROR(ctx, kRcRemotePeriods);
    if (w.v && !updtg_has(s.nt, kUpdtgServerOrSingle)) return CLIM_ERROR(ctx, kRcRemoteLan);
    if (w.tp && !updtg_has(s.nt, kUpdtgServerOrSingle)) return CLIM_ERROR(ctx, kRcRemoteProtocol);
    // Without -N a changed class decides the network id. A target that turns into a server or base
    // system takes its own short id, from -S or else the stored one, and a client or UI takes
    // default_netid. With the class unchanged netid stays empty and the stored id is kept.
    if (w.n == nullptr && s.nt != s.ot) {
      if (updtg_has(s.nt, kUpdtgServerOrSingle) && !updtg_has(s.ot, kUpdtgServerOrSingle))
        s.netid = w.s != nullptr ? std::string(w.s) : std::string(bytes::field_get(rec.fixed.rr.ren, 8));
      else if (updtg_has(s.nt, kUpdtgClientOrUi))
        s.netid = s.default_netid;
    }
  } else if (w.n != nullptr) {
    return CLIM_ERROR(ctx, kRcLocalNetid);
  } else {
    // A class that is not remote takes the default on each update and has -N refused, so the
    // assignment of -N below concerns remote classes.
    s.netid = s.default_netid;
  }
  if (w.n != nullptr) s.netid = w.n;
  if (updtg_has(s.nt, DB_TARGET_UI) && periods) return CLIM_ERROR(ctx, kRcUiPeriods);
  if (updtg_has(s.nt, DB_MOBILE) && w.f[0] != nullptr) return CLIM_ERROR(ctx, kRcMobilePeriod, "%s", word);
  if (s.nm == DB_TARGET_DISCONNECTED && !updtg_has(s.nt, DB_CLIENT)) return CLIM_ERROR(ctx, kRcDisconnectedClass);
  return 0;
}

void updtg_put_text(char* field, size_t width, const char* text, bool& changed) {
  if (text == nullptr) return;
  bytes::field_put(field, width, text);
  changed = true;
}

// A period from its options: the start from the first, the end from a
// second when given.
uint16_t period(CO_CTX ctx, char* const (&times)[2], DB_TIME_WINDOW& window, bool& changed) {
  if (times[0] == nullptr) return 0;
  mrx_time start{}, end{};
  // Without a second time the stored end remains: 22:00 to 06:00 with 20:00 given becomes 20:00 to
  // 06:00. A bad second time returns after the start was replaced, but the record is then dropped
  // unwritten.
  if (uint16_t rc = conv2int_time(ctx, times[0], 0, &start); rc != 0) return rc;
  std::memcpy(&window.start, &start, sizeof start);
  if (times[1] != nullptr) {
    if (uint16_t rc = conv2int_time(ctx, times[1], 1, &end); rc != 0) return rc;
    std::memcpy(&window.end, &end, sizeof end);
  }
  changed = true;
  return 0;
}

// Building steps 1 to 4: class, mode and server name.
void build_class(State& s, DB_TARGET_CONFIG& rec) {
  // No changed mark is set here: -B, -M and -J are marked in build_fields. A class bit that
  // differs for another reason reaches the server along with some other change.
  uint8_t& c = rec.fixed.type;
  c = s.nt;
  if (updtg_has(s.nt, kUpdtgServerOrSingle) && !s.own) {
    c |= DB_TARGET_REMOTE;
    std::memset(rec.server_name, 0, sizeof rec.server_name);
  }
  if (s.own) c = static_cast<uint8_t>((c & ~DB_TARGET_REMOTE) | DB_TARGET_LOCAL);
  rec.fixed.mode = s.nm;
  if (updtg_has(s.nm, kUpdtgManagerModes)) c |= DB_TARGET_REMOTE;
  // Follows the clearing above, so a name stored here stays. A client without a new server is
  // remote when its stored server is blank or not the session's.
  if (s.j) {
    bytes::field_put(rec.server_name, sizeof rec.server_name, *s.j);
    if (*s.j != s.server) c |= DB_TARGET_REMOTE;
  } else if ((s.old_server.empty() || s.old_server != s.server) && updtg_has(c, DB_CLIENT)) {
    c |= DB_TARGET_REMOTE;
  }
  if (!updtg_has(c, DB_TARGET_REMOTE)) c |= DB_TARGET_LOCAL;
}

uint16_t access_key(CO_CTX ctx, char* value, uint32_t& keys) {
  if (std::strcmp(value, "NONE") == 0) {
    keys = 0;
    return 0;
  }
  auto table = std::make_unique<ak_table>();
  const uint16_t rc =
      uc_get_ak_table(ctx, table.get(), AK_TABLE_TAK, reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle));
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  return conv2int_ak(ctx, value, table.get(), &keys);
}

uint16_t updtg_check_pending(CO_CTX ctx, const char* name) {
  // Failures come in two kinds: UC_ERR_CONT stands for requests still pending and gives 557 with
  // the target's name, while other codes go through the common handling.
  const uint16_t rc = uc_chk_pend_reqs(ctx, name, reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle));
  if (rc == 0) return 0;
  if (rc == UC_ERR_CONT) return CLIM_ERROR(ctx, kRcPending, "%s", name);
  return handle_rbapi_rc(ctx, rc, nullptr);
}

// Building steps 5 to 11: the fields the options give.
uint16_t build_fields(CO_CTX ctx, State& s, DB_TARGET_CONFIG& rec, bool& changed) {
  const TargetWords& w = s.w;
  TRG_CNTL& t = rec.fixed;
  if (w.kt != nullptr) {
    if (uint16_t rc = access_key(ctx, w.kt, t.trg_acc_keys); rc != 0) return rc;
    changed = true;
  }
  // The field is cleared to its full width first, as a shorter password would leave the tail of
  // the old one behind. Sixteen characters pass and 17 give 384; the copy brings no terminator
  // with it.
  if (w.x != nullptr) {
    if (std::strlen(w.x) > kUpdtgPwdMax) return CLIM_ERROR(ctx, kRcPassword);
    std::memset(t.password, 0, sizeof t.password);
    std::memcpy(t.password, w.x, std::strlen(w.x));
    changed = true;
  }
  if (w.b != nullptr || w.m != nullptr || w.j != nullptr) changed = true;
  updtg_put_text(t.description, sizeof t.description, w.d, changed);
  updtg_put_text(rec.customer, sizeof rec.customer, w.r, changed);
  updtg_put_text(rec.contact_name, sizeof rec.contact_name, w.q, changed);
  updtg_put_text(rec.contact_phone, sizeof rec.contact_phone, w.t, changed);
  updtg_put_text(rec.manager_name, sizeof rec.manager_name, w.o, changed);
  if (w.a != nullptr) {
    if (uint16_t rc = conv2int_maddr(ctx, w.a, rec.manager_address); rc != 0) return rc;
    changed = true;
  }
  if (w.s != nullptr || w.n != nullptr || w.j != nullptr)
    if (uint16_t rc = updtg_check_pending(ctx, w.name); rc != 0) return rc;
  if (w.s != nullptr) {
    if (uint16_t rc = conv2int_shortid(ctx, w.s, t.rr.ren); rc != 0) return rc;
    changed = true;
  }
  // netid may be set without -N, and the mark follows even if the id equals the stored one:
  // changed means that a value was put, not that it differs. A target that is not remote is
  // therefore written on every update that gets past the refusals.
  if (s.netid) {
    if (uint16_t rc = conv2int_networkid(ctx, s.netid->c_str(), t.rr.rgn); rc != 0) return rc;
    changed = true;
  }
  if (w.v != nullptr) {
    updtg_put_text(rec.lan_address, sizeof rec.lan_address, w.v, changed);
    co_upper_string(ctx, rec.lan_address);
  }
  if (uint16_t rc = period(ctx, w.c, t.windows[0], changed); rc != 0) return rc;
  return period(ctx, w.f, t.windows[1], changed);
}

// Building steps 12 to 14: the mobile period, system, filter and address.
uint16_t build_rest(CO_CTX ctx, State& s, DB_TARGET_CONFIG& rec, bool& changed) {
  const TargetWords& w = s.w;
  TRG_CNTL& t = rec.fixed;
  // A target that becomes mobile gets an end of 0xFF bytes in its second window. check_options has
  // refused w.f for it, so no given time is overwritten.
  if (!updtg_has(s.ot, DB_MOBILE) && updtg_has(s.nt, DB_MOBILE)) {
    std::memset(&t.windows[1].end, 0xFF, sizeof t.windows[1].end);
    changed = true;
  } else if (updtg_has(s.ot, DB_MOBILE) && !updtg_has(s.nt, DB_MOBILE) && w.f[0] == nullptr) {
    // The 0xFF end may not remain once the target is no longer mobile, so without a new period the
    // window becomes the whole day, 00:00:00 to 23:59:59.
    const mrx_time day_start{0, 0, 0, 0}, day_end{23, 59, 59, 0};
    std::memcpy(&t.windows[1].start, &day_start, sizeof day_start);
    std::memcpy(&t.windows[1].end, &day_end, sizeof day_end);
    changed = true;
  }
  if (w.y != nullptr) {
    if (uint16_t rc = conv2int_opsys(ctx, w.y, &t.os_code); rc != 0) return rc;
    changed = true;
  }
  if (w.l != nullptr) {
    if (uint16_t rc = conv2int_filter(ctx, w.l, &t.log[1]); rc != 0) return rc;
    changed = true;
  }
  const bool remote_server = updtg_has(s.nt, DB_TARGET_REMOTE) && updtg_has(s.nt, kUpdtgServerOrSingle);
  // The address is set anew when a target that was no server or base system becomes local, or a
  // remote server or base system; w.tp may then be null in the call below. A server that becomes a
  // local client keeps its stored address, and a target turning into a remote client has it
  // cleared.
  const bool new_address =
      s.nt != s.ot && (updtg_has(s.nt, DB_TARGET_LOCAL) || remote_server) && !updtg_has(s.ot, kUpdtgServerOrSingle);
  if (w.tp != nullptr || new_address) {
    std::memset(&rec.network_config, 0, sizeof rec.network_config);
    uint16_t defaults = 0;
    if (uint16_t rc = conv2int_protocol(ctx, w.tp, &rec.network_config, &defaults); rc != 0) return rc;
    changed = true;
  } else if (updtg_has(s.nt, DB_TARGET_REMOTE) && updtg_has(s.nt, kUpdtgClientOrUi) && s.nt != s.ot) {
    std::memset(&rec.network_config, 0, sizeof rec.network_config);
    changed = true;
  }
  return 0;
}

// Building step 15: the parameters for the ADDPM step.
uint16_t build_parameters(CO_CTX ctx, const TargetWords& w, PARAMETER_SET& set) {
  set.n_hw = static_cast<uint16_t>(w.h.size());
  for (size_t k = 0; k < w.h.size(); ++k) {
    if (uint16_t rc = conv2int_hp(ctx, w.h[k], &set.hw[k]); rc != 0) return rc;
    // Names are compared after conversion and within one list, so a hardware name given twice
    // gives 280, while the same name among the installation parameters is no duplicate.
    for (size_t e = 0; e < k; ++e)
      if (std::strcmp(set.hw[e].name, set.hw[k].name) == 0) return CLIM_ERROR(ctx, kUpdtgRcHwTwice);
  }
  set.n_ip = static_cast<uint16_t>(w.i.size());
  for (size_t k = 0; k < w.i.size(); ++k) {
    if (uint16_t rc = conv2int_ip(ctx, w.i[k], &set.ip[k]); rc != 0) return rc;
    for (size_t e = 0; e < k; ++e)
      if (std::strcmp(set.ip[e].name, set.ip[k].name) == 0) return CLIM_ERROR(ctx, kUpdtgRcIpTwice);
  }
  return 0;
}

// The write, when anything changed; the password leaves no copy behind.
uint16_t write(CO_CTX ctx, const State& s, DB_TARGET_CONFIG& rec) {
  const uint16_t rc = clim_write_target(ctx, rec);
  // Wiping comes before the rc is looked at, so the record and the cached block are cleared after
  // a failed write too. The block pointer may be null, hence the test.
  clim_wipe(rec.fixed.password, sizeof rec.fixed.password);
  if (uint8_t* ae = tws_of(ctx)->rblks->kind[static_cast<int>(Rblk::ae_tc)])
    clim_wipe(ae + kAeData + offsetof(TRG_CNTL, password), sizeof rec.fixed.password);
  if (rc != 0) return rc;
  if (s.own && s.w.s != nullptr)
    co_log2_notest(ctx, kOwnShortIdMsg, nullptr, CO_MSG_STDOUT, nullptr, "%s", s.w.s);
  return 0;
}

uint16_t update_target(CO_CTX ctx, const TargetWords& w, const char* word) {
  State s(w, std::string(bytes::field_get(tws_of(ctx)->session_server, kNameLen)));
  s.own = s.server == w.name;
  if (w.j != nullptr) s.j = w.j;
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  if (uint16_t rc = clim_read_target(ctx, w.name, *rec); rc != 0) return rc;
  s.ot = rec->fixed.type;
  s.om = rec->fixed.mode;
  // These three build on one another: nt and nm are decided first, the configuration may still add
  // the remote bit or set the push mode, and check_options reads the outcome of both.
  if (uint16_t rc = decide_mode_and_class(ctx, s, *rec); rc != 0) return rc;
  if (uint16_t rc = check_configuration(ctx, s); rc != 0) return rc;
  if (uint16_t rc = check_options(ctx, s, word, *rec); rc != 0) return rc;
  bool changed = false;
  build_class(s, *rec);
  auto set = std::make_unique<PARAMETER_SET>();
  std::memset(set.get(), 0, sizeof *set);
  if (uint16_t rc = build_fields(ctx, s, *rec, changed); rc != 0) return rc;
  if (uint16_t rc = build_rest(ctx, s, *rec, changed); rc != 0) return rc;
  // Converted here and not where the set is used, so that a bad parameter is refused while the
  // record is still unwritten.
  if (uint16_t rc = build_parameters(ctx, w, *set); rc != 0) return rc;
  if (changed)
    if (uint16_t rc = write(ctx, s, *rec); rc != 0) return rc;
  if (updtg_has(s.nm, DB_TARGET_RTFOCAL)) return 0;
  // This step runs without parameters as well, and also when the record needed no write; its
  // result comes back in walk.rc. The walk borrows the set, which has to live until the step
  // returns.
  WALK_BLOCK walk{0, set.get(), w.name};
  unwrap_addpm(ctx, &walk, w.name);
  return walk.rc;
}

}  // namespace

uint16_t cfp_updtg(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_updtg");
  // The name alone changes nothing: refused before the session opens.
  if (argc == 3) return cmd.finish(CLIM_ERROR(ctx, kRcOnlyName, "%s", argv[2]));
  if (uint16_t rc = cmd.start(argc, argv, clim_target_parms, clim_target_options); rc != 0) return cmd.finish(rc);
  const TargetWords w = read_target_words(cmd);
  return cmd.finish(update_target(ctx, w, argv[1]));
}
