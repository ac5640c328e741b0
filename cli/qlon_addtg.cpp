// ADDTG: defines a new target on the server. From the options and the
// connected server's attributes it decides the target's class and mode,
// whether it is local or another server's, which server it belongs to and
// its network id; it refuses the combinations the system does not support,
// adds the target record ('AE', record type 4) and then its installation
// parameters ('AE', record type 5) when any are given. Nothing is shown on
// success.
//
//   ADDTG name -S short_id [-M mode] [-B class] [-J server] [-D text]
//         [-R customer] [-Q contact] [-T phone] [-O manager] [-A address]
//         [-V lan_address] [-N network_id] [-Y os] [-L filter]
//         [-C start [-C end]] [-F start [-F end]] [-TP protocol:values]
//         [-H name=value]... [-I name=value]... [-KT key] [-X password]
//
// Every decision comes before the target is added, and a refusal leaves the
// server unchanged; the installation parameters come after, so a bad or
// repeated -I, or a failing parameter block, leaves the target added
// without parameters.
//
// The target password (-X) goes only into the record; it is never traced,
// logged or shown, and it is cleared from the cached block once sent.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_resolve.h"
#include "cli/qlon_target_words.h"
#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/memory.h"
#include "mora/co/tgcheck.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_akey.h"

namespace {

namespace bytes = co::bytes;

// The 'AE' block behind its header: 28 action  30 total length  32 record
// type  34 piece length  36 key kind  38, 40 key offsets  42 the record.
constexpr size_t kAeAction = 28, kAeTotal = 30, kAeType = 32, kAePiece = 34, kAeKeyKind = 36, kAeRecord = 42;
constexpr uint16_t kActionAdd = 1, kRecParms = 5;
constexpr uint16_t kTargetLen = sizeof(DB_TARGET_CONFIG);
constexpr uint16_t kMaxParms = 10;
constexpr size_t kParmsHead = offsetof(DB_TARGET_PARMS, parm);
constexpr uint16_t kParmBlockLen = kAeRecord + 1 + kParmsHead + kMaxParms * sizeof(DB_TRG_PARM);
static_assert(kParmBlockLen == 731 && kAeRecord + 1 + kTargetLen == 21767);
constexpr size_t kPwdMax = 16;

constexpr uint8_t kClientOrUi = DB_CLIENT | DB_TARGET_UI, kServerOrSingle = DB_SERVER | DB_BASE_SYS;
constexpr uint8_t kManagerModes = DB_TARGET_FOCAL | DB_TARGET_RTFOCAL;
// The mode of a UI target, which takes none.
constexpr uint8_t kNoMode = 0x10;
constexpr uint16_t kNotFound = 0x2002, kExists = 0x3020;

// What the decisions settle: class C, mode M, the server J (as given or
// defaulted) and the network id of J's record when it was read.
struct Decision {
  uint8_t c = 0;
  uint8_t m = 0;
  std::string j;
  bool j_given = false;
  char server_netid[9] = {};
};

bool has(uint8_t bits, uint8_t mask) { return (bits & mask) != 0; }

// The server that -J names must be a server: 0, or the rc (reported).
uint16_t check_server(CO_CTX ctx, const char* j, Decision& dec) {
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kTargetLen, j);
  if (rc == 87) return rc;
  if (rc == kNotFound) return CLIM_ERROR(ctx, 309);
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  const uint8_t* record = tws_of(ctx)->rblks->kind[static_cast<int>(Rblk::qe_tc)] + RB_QE_DATA;
  if (!has(record[kRecType], DB_SERVER)) return CLIM_ERROR(ctx, 310);
  std::memcpy(dec.server_netid, record + offsetof(TRG_CNTL, rr), sizeof(DB_RR::rgn));
  return 0;
}

// Decisions 1 to 20, in their order.
uint16_t decide(CO_CTX ctx, const TargetWords& w, const char* word, Decision& dec) {
  TWS* tws = tws_of(ctx);
  std::string upper(w.name);
  co_upper_string(ctx, upper.data());
  if (upper == "MYSELF") return CLIM_ERROR(ctx, 564, "%s", "MYSELF");
  if (!co_target_name_ok(w.name)) return CLIM_ERROR(ctx, 284);
  if (w.s == nullptr) return CLIM_ERROR(ctx, 27);
  if (uint16_t rc = conv2int_ttype(ctx, w.m, &dec.m); rc != 0) return rc;
  uint8_t& c = dec.c;
  if (w.b != nullptr) {
    if (uint16_t rc = conv2int_tgttype(ctx, w.b, &c); rc != 0) return rc;
    if (c == DB_TARGET_UI && w.m != nullptr) return CLIM_ERROR(ctx, 308);
  }
  if (dec.m == DB_TARGET_DISCONNECTED) {
    if (w.b != nullptr && !has(c, DB_CLIENT)) return CLIM_ERROR(ctx, 576);
    c = DB_CLIENT;
  }
  dec.j_given = w.j != nullptr;
  if (dec.j_given) {
    dec.j = w.j;
    if ((tws->server_flags & RB_AUTH_NO_COMMS) != 0) {
      const uint16_t rc = CLIM_ERROR(ctx, 386);
      tws->show_help = 1;
      return rc;
    }
    if (uint16_t rc = check_server(ctx, w.j, dec); rc != 0) return rc;
  }
  if ((dec.m == DB_TARGET_PUSH || dec.m == DB_TARGET_PULL) && w.b == nullptr) c = DB_CLIENT;
  if (has(dec.m, kManagerModes)) {
    if (w.b == nullptr) c = DB_BASE_SYS | DB_TARGET_REMOTE;
    else if (c == DB_CLIENT) return CLIM_ERROR(ctx, 311);
    else if (c == (DB_MOBILE | DB_CLIENT)) return CLIM_ERROR(ctx, 562);
    else c |= DB_TARGET_REMOTE;
  }
  const std::string server(tws->session_server, strnlen(tws->session_server, sizeof tws->session_server));
  if ((tws->server_flags & RB_AUTH_BASE_SYSTEM) != 0) {
    if (has(c, kClientOrUi)) {
      if (!dec.j_given || dec.j == server) return CLIM_ERROR(ctx, 312);
      c |= DB_TARGET_REMOTE;
    } else if (dec.j_given) {
      return CLIM_ERROR(ctx, 313);
    }
  }
  if ((tws->server_flags & RB_AUTH_NO_COMMS) != 0) {
    if (!has(c, kClientOrUi)) return CLIM_ERROR(ctx, 314);
    if (has(dec.m, kManagerModes)) return CLIM_ERROR(ctx, 315);
  }
  if (dec.j_given && has(c, kServerOrSingle)) return CLIM_ERROR(ctx, 313);
  if (!dec.j_given && has(c, kServerOrSingle)) c |= DB_TARGET_REMOTE;
  if (!dec.j_given && has(c, kClientOrUi)) dec.j = server;
  else if (dec.j_given && dec.j != server && has(c, kClientOrUi)) c |= DB_TARGET_REMOTE;
  if (has(c, DB_TARGET_UI)) dec.m = kNoMode;
  if (!has(c, DB_TARGET_REMOTE)) c |= DB_TARGET_LOCAL;
  const bool periods = w.c[0] != nullptr || w.f[0] != nullptr;
  if (dec.m == DB_TARGET_DISCONNECTED && (w.v || periods || w.tp || w.l)) return CLIM_ERROR(ctx, 577);
  if (has(c, DB_TARGET_REMOTE)) {
    if (periods || w.l) return CLIM_ERROR(ctx, 76);
    if (w.v && !has(c, kServerOrSingle)) return CLIM_ERROR(ctx, 528);
    if (w.tp && !has(c, kServerOrSingle)) return CLIM_ERROR(ctx, 506);
  } else if (w.n != nullptr) {
    return CLIM_ERROR(ctx, 28);
  }
  if (has(c, DB_TARGET_UI) && !w.i.empty()) return CLIM_ERROR(ctx, 67);
  if (has(c, DB_TARGET_UI) && !has(c, DB_TARGET_REMOTE) && (periods || w.n)) return CLIM_ERROR(ctx, 67);
  if (has(c, DB_MOBILE) && w.f[0] != nullptr) return CLIM_ERROR(ctx, 560, "%s", word);
  return 0;
}

void put_text(char* field, size_t width, const char* text) {
  if (text != nullptr) bytes::field_put(field, width, text);
}

uint16_t window(CO_CTX ctx, char* const (&times)[2], bool open_end, DB_TIME_WINDOW* out) {
  mrx_time start{}, end{0xFF, 0xFF, 0xFF, 0xFF};
  if (uint16_t rc = conv2int_time(ctx, times[0], 0, &start); rc != 0) return rc;
  if (!open_end)
    if (uint16_t rc = conv2int_time(ctx, times[1], 1, &end); rc != 0) return rc;
  std::memcpy(&out->start, &start, sizeof start);
  std::memcpy(&out->end, &end, sizeof end);
  return 0;
}

uint16_t hardware(CO_CTX ctx, const std::vector<char*>& values, DB_TARGET_CONFIG& rec) {
  for (size_t k = 0; k < values.size(); ++k) {
    if (uint16_t rc = conv2int_hp(ctx, values[k], &rec.hw[k]); rc != 0) return rc;
    for (size_t e = 0; e < k; ++e)
      if (std::strcmp(rec.hw[e].name, rec.hw[k].name) == 0) return CLIM_ERROR(ctx, 280);
  }
  rec.num_hw = static_cast<uint16_t>(values.size());
  return 0;
}

// The target record, in the order of its fields' converters.
uint16_t fill_record(CO_CTX ctx, const TargetWords& w, const Decision& dec, DB_TARGET_CONFIG& rec) {
  TRG_CNTL& t = rec.fixed;
  if (w.kt != nullptr) {
    auto table = std::make_unique<ak_table>();
    const uint16_t rc = uc_get_ak_table(ctx, table.get(), AK_TABLE_TAK,
                                        reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle));
    if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
    if (uint16_t conv = conv2int_ak(ctx, w.kt, table.get(), &t.trg_acc_keys); conv != 0) return conv;
  }
  put_text(t.target_name, sizeof t.target_name, w.name);
  put_text(t.description, sizeof t.description, w.d);
  if (w.v != nullptr) {
    put_text(rec.lan_address, sizeof rec.lan_address, w.v);
    co_upper_string(ctx, rec.lan_address);
  }
  put_text(rec.customer, sizeof rec.customer, w.r);
  put_text(rec.contact_name, sizeof rec.contact_name, w.q);
  put_text(rec.contact_phone, sizeof rec.contact_phone, w.t);
  put_text(rec.manager_name, sizeof rec.manager_name, w.o);
  if (uint16_t rc = conv2int_maddr(ctx, w.a, rec.manager_address); rc != 0) return rc;
  if (uint16_t rc = conv2int_shortid(ctx, w.s, t.rr.ren); rc != 0) return rc;
  // Unless given, a server's network id is its short id, another server's
  // client takes its server's.
  const char* netid = w.n;
  if (netid == nullptr && has(dec.c, DB_TARGET_REMOTE)) netid = has(dec.c, kServerOrSingle) ? w.s : dec.server_netid;
  if (uint16_t rc = conv2int_networkid(ctx, netid, t.rr.rgn); rc != 0) return rc;
  if (uint16_t rc = conv2int_opsys(ctx, w.y, &t.os_code); rc != 0) return rc;
  if (!has(dec.c, DB_TARGET_UI)) {
    if (uint16_t rc = window(ctx, w.c, false, &t.windows[0]); rc != 0) return rc;
    if (uint16_t rc = window(ctx, w.f, has(dec.c, DB_MOBILE), &t.windows[1]); rc != 0) return rc;
  }
  if (uint16_t rc = conv2int_filter(ctx, w.l, &t.log[1]); rc != 0) return rc;
  if (w.x != nullptr && std::strlen(w.x) > kPwdMax) return CLIM_ERROR(ctx, 384);
  if (w.x != nullptr) std::memcpy(t.password, w.x, std::strlen(w.x));
  t.mode = dec.m;
  t.type = dec.c;
  put_text(rec.server_name, sizeof rec.server_name, dec.j.c_str());
  if (has(dec.c, DB_TARGET_LOCAL) || (has(dec.c, kServerOrSingle) && has(dec.c, DB_TARGET_REMOTE))) {
    uint16_t defaults = 0;  // the kind alone: the address stays empty
    if (uint16_t rc = conv2int_protocol(ctx, w.tp, &rec.network_config, &defaults); rc != 0) return rc;
  }
  return hardware(ctx, w.h, rec);
}

void fill_ae_header(CO_CTX ctx, uint8_t* block, uint16_t block_len, uint16_t type, uint16_t record_len) {
  clim_fill_header(ctx, block, RB_ADD_ENTRY, block_len);
  bytes::store16le(block + kAeAction, kActionAdd);
  bytes::store16le(block + kAeTotal, record_len);
  bytes::store16le(block + kAeType, type);
  bytes::store16le(block + kAePiece, record_len);
  bytes::store16le(block + kAeKeyKind, 1);
}

uint16_t add_target(CO_CTX ctx, const TargetWords& w, const Decision& dec) {
  uint8_t* ae = clim_block(ctx, Rblk::ae_tc);
  if (ae == nullptr) return 87;
  fill_ae_header(ctx, ae, kAeRecord + 1 + kTargetLen, kRecTarget, kTargetLen);
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(rec.get(), 0, sizeof *rec);
  uint16_t rc = fill_record(ctx, w, dec, *rec);
  if (rc == 0) {
    std::memcpy(ae + kAeRecord, rec.get(), sizeof *rec);
    issue_rbapi(ctx, ae);
    const auto last = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
    rc = last == 0 ? 0 : last == kExists ? CLIM_ERROR(ctx, 171) : handle_rbapi_rc(ctx, last, nullptr);
  }
  clim_wipe(rec->fixed.password, sizeof rec->fixed.password);
  clim_wipe(ae + kAeRecord + offsetof(TRG_CNTL, password), sizeof rec->fixed.password);
  return rc;
}

// The installation parameters of the added target.
uint16_t add_parms(CO_CTX ctx, const TargetWords& w) {
  if (w.i.empty()) return 0;
  std::vector<DB_TRG_PARM> parms(w.i.size());
  for (size_t k = 0; k < w.i.size(); ++k) {
    if (uint16_t rc = conv2int_ip(ctx, w.i[k], &parms[k]); rc != 0) return rc;
    for (size_t e = 0; e < k; ++e)
      if (std::strcmp(parms[e].name, parms[k].name) == 0) return CLIM_ERROR(ctx, 279);
  }
  auto* block = static_cast<uint8_t*>(co_malloc(ctx, kParmBlockLen, CO_TSKMEM, "rblk_ae_prm"));
  if (block == nullptr) return CLIM_ERROR(ctx, 87);
  const auto record_len = static_cast<uint16_t>(kParmsHead + parms.size() * sizeof(DB_TRG_PARM));
  fill_ae_header(ctx, block, static_cast<uint16_t>(record_len + kAeRecord + 1), kRecParms, record_len);
  uint8_t* rec = block + kAeRecord;
  bytes::field_put(reinterpret_cast<char*>(rec), kNameLen, w.name);
  bytes::store16le(rec + offsetof(DB_TARGET_PARMS, num_parms), static_cast<uint16_t>(parms.size()));
  std::memcpy(rec + kParmsHead, parms.data(), parms.size() * sizeof(DB_TRG_PARM));
  issue_rbapi(ctx, block);
  const auto last = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  co_free_int(ctx, block, "add_parms");
  return last == 0 ? 0 : handle_rbapi_rc(ctx, last, nullptr);
}

}  // namespace

uint16_t cfp_addtg(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_addtg");
  if (uint16_t rc = cmd.start(argc, argv, clim_target_parms, clim_target_options); rc != 0) return cmd.finish(rc);
  const TargetWords w = read_target_words(cmd);
  Decision dec;
  if (uint16_t rc = decide(ctx, w, argv[1], dec); rc != 0) return cmd.finish(rc);
  if (uint16_t rc = add_target(ctx, w, dec); rc != 0) return cmd.finish(rc);
  return cmd.finish(add_parms(ctx, w));
}
