// LSTG: the targets the server knows, in a short form of a few lines or,
// with -L, with their whole configuration, installation parameters, the
// shared tokens, hardware parameters and the hardware inventory found.
//
//   LSTG [name|group|pattern ...] [-L] [-J server] [-B class]... [-M mode]...
//        [-Y os]...
//
// Names and groups go through the group walk with the per-target step
// unwrap_lstg; a pattern ("*" or a name with * or ?) goes through the list
// harness, which reads the matching targets in chunks of 171 short records
// ('LS') and hands each to the same step. clr_tgt writes one target's lines.
//
// The long form shows each target's access key by the server's table of
// target access keys, which a listing reads once, at its first such line.
// A target's lines are flushed to the output together (CoShownBatch): a
// listing that is killed leaves whole targets shown, one write each.
//
// Target record (DB_TARGET_CONFIG) as read: the short part is its first 148
// bytes; strings end at a zero byte within their field and are read bounded
// by it; the stored password (168) is never shown.
//
// Parameter records (installation parameters, shared tokens) are read in
// pieces: a 68-byte head {name 64, count u16, 2 spare} first (list flags 1),
// then at most 478 entries of 62 bytes per piece (flags 2, with 4 on the
// last); a head with no entries is closed at once (flags 4). No read is left
// open on the server unless the session ends.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/qlon_conv.h"
#include "cli/qlon_disp.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_group.h"
#include "cli/qlon_list.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/co/sysquery.h"
#include "mora/db/db_trgtab.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "mora/rh/rh_lists.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_akey.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kLstgRecParms = 5, kRecHw = 11, kLstgRecShared = 32;
constexpr uint16_t kLstgShortLen = 148, kParmRecLen = 62812, kLstgHeadLen = 68, kLstgEntryLen = sizeof(DB_TRG_PARM);
constexpr uint16_t kChunk = 171, kLstgPieceEntries = 478, kCloseLen = 48;
constexpr uint16_t kLstgFirst = 1, kLstgNext = 2, kLast = 4;
constexpr uint16_t kLstgNotFound = 0x2002;
constexpr uint16_t kRcNotGroup = 138, kRcFilterOne = 317, kRcServerClass = 316, kRcNoServer = 309,
                   kLstgRcNotServer = 310;
constexpr uint8_t kUi = DB_TARGET_UI, kNoModeBit = 0x10;
constexpr uint8_t kClientClasses = DB_TARGET_UI | DB_CLIENT | DB_MOBILE;
constexpr uint16_t kLstgMaxName = 63;

// 'LS' selection of targets (behind the block header).
constexpr size_t kLsPattern = 28, kLsClass = 92, kLsMode = 94, kLsOsFlag = 95, kLsOs1 = 96, kLsOs2 = 98,
                 kLsServer = 100;

const parm_table kLstgParms[] = {
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_OPTIONAL, kLstgMaxName, 54, 0},
    {UC_PARM_END, 0, 0, 0},
};
const option_table kLstgOptions[] = {
    {"L", 0, 0, 0, 0},
    {"J", kLstgMaxName, 51, 0, 0},
    {"B", UC_ANY_LENGTH, 0, 3, 0},
    {"M", UC_ANY_LENGTH, 0, 3, 0},
    {"Y", UC_ANY_LENGTH, 0, 31, 0},
    {"U", 8, 53, 0, 0},
    {"P", 8, 378, 0, 0},
    {"", 0, 0, 0, 0},
};

std::string field(const char* at, size_t width) { return std::string(bytes::field_get(at, width)); }
std::string field(const void* record, size_t at, size_t width) {
  return field(static_cast<const char*>(record) + at, width);
}

// A converter's text kept for one line.
template <typename Conv>
std::string shown_by(Conv conv) {
  char* text = nullptr;
  conv(&text);
  return text;
}

}  // namespace

// What a listing looks up once for all its targets. The server's table of
// target access keys names the keys of every target alike: it is read on
// the first target that shows its key and kept (or its absence) to the
// listing's end. The converters' words (a mode, a class, an operating
// system, a log filter or trace state, the none word) and times of day
// come from the message catalog, the configured system types and the
// locale, which do not change while a listing runs: each is made at its
// first use.
struct ListingCache {
  enum Word : uint8_t { kMode, kClass, kOs, kFilter, kTrace, kNone, kTime };

  const ak_table* tak(CO_CTX ctx) {
    if (table_read_) return table_.get();
    table_read_ = true;
    table_ = std::make_unique<ak_table>();
    const auto* session = reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle);
    if (uc_get_ak_table(ctx, table_.get(), AK_TABLE_TAK, session) != 0) {
      CL_TRC(ctx, 2, "clr_tgt", "No target access key table");
      table_.reset();
    }
    return table_.get();
  }

  // The word of `value` of a kind, made by `conv` the first time.
  template <typename Conv>
  const std::string& word(Word kind, uint32_t value, Conv conv) {
    const uint64_t key = uint64_t{kind} << 32 | value;
    auto at = words_.find(key);
    if (at == words_.end()) at = words_.emplace(key, shown_by(conv)).first;
    return at->second;
  }

 private:
  std::unique_ptr<ak_table> table_;
  bool table_read_ = false;
  std::unordered_map<uint64_t, std::string> words_;
};

namespace {

const std::string& none_word(CO_CTX ctx, ListingCache& cache) {
  return cache.word(ListingCache::kNone, 0, [&](char** x) { conv2ext_none(ctx, x, 0); });
}

// ---- reading ------------------------------------------------------------------------

// Copies the answered record of a 'QE' block into `out` (`size` bytes,
// zero past what came back).
void take_record(const uint8_t* qe, void* out, size_t size) {
  const size_t got = std::min<size_t>(bytes::load16le(qe + RB_QE_WANTED), size);
  std::memcpy(out, qe + RB_QE_DATA, got);
  std::memset(static_cast<uint8_t*>(out) + got, 0, size - got);
}

// Sends the next 'QE' of a record read in pieces (a close, with no piece,
// is a block of 48 bytes).
uint16_t query_piece(CO_CTX ctx, uint8_t* qe, uint16_t flags, uint16_t piece) {
  return clim_qe_next(ctx, qe, piece == 0 ? kCloseLen : static_cast<uint16_t>(RB_QE_DATA + piece + 3), flags, piece);
}

// Reads the head of a parameter record into `head` (68 bytes): 0 with
// *found, 0 without it when there is no record, or the reported rc.
uint16_t read_head(CO_CTX ctx, Rblk kind, uint16_t type, const char* key, uint8_t* head, bool* found) {
  *found = false;
  uint8_t* qe = clim_block(ctx, kind);
  if (qe == nullptr) return kRcNoMemory;
  clim_qe_start(ctx, qe, RB_QE_DATA + kLstgHeadLen + 3, type, kParmRecLen, kLstgHeadLen, kLstgFirst, key);
  const uint16_t rc = query_piece(ctx, qe, kLstgFirst, kLstgHeadLen);
  if (rc == kLstgNotFound) return 0;
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  take_record(qe, head, kLstgHeadLen);
  *found = true;
  if (bytes::load16le(head + kNameLen) != 0) return 0;
  // Nothing more to read: end the read on the server now. A request of
  // flags 4 ends it whatever its answer (an empty piece answers 0x3105).
  query_piece(ctx, qe, kLast, 0);
  CL_TRC(ctx, 3, "read_head", "Closed an empty record: %#x", static_cast<unsigned>(tws_of(ctx)->LAST_RBAPI_RC));
  return 0;
}

// Shows the entries of a parameter record whose head was read: the first
// with `first_msg`, the others with KVXCL648I; none: `first_msg` with the
// none word. 0 or the reported rc of a failed piece.
uint16_t show_parms(CO_CTX ctx, const uint8_t* head, uint8_t* qe, uint16_t first_msg, ListingCache& cache) {
  const uint16_t count = head == nullptr ? 0
                                         : std::min<uint16_t>(bytes::load16le(head + kNameLen),
                                                              (kParmRecLen - kLstgHeadLen) / kLstgEntryLen);
  uint16_t shown = 0;
  for (uint16_t done = 0; done < count;) {
    const auto n = std::min<uint16_t>(kLstgPieceEntries, static_cast<uint16_t>(count - done));
    const uint16_t flags = done + n >= count ? kLstgNext | kLast : kLstgNext;
    const uint16_t rc = query_piece(ctx, qe, flags, static_cast<uint16_t>(n * kLstgEntryLen));
    if (rc != 0 && rc != RB_NO_MORE) return handle_rbapi_rc(ctx, rc, nullptr);
    const uint16_t got = std::min<uint16_t>(bytes::load16le(qe + RB_QE_WANTED) / kLstgEntryLen, n);
    for (uint16_t i = 0; i < got; ++i) {
      DB_TRG_PARM parm;
      std::memcpy(&parm, qe + RB_QE_DATA + static_cast<size_t>(i) * kLstgEntryLen, sizeof parm);
      char* text = nullptr;
      conv2ext_ip(ctx, &parm, &text, 0);
      clim_show(ctx, shown++ == 0 ? first_msg : KVXCL648I, {text});
    }
    if (got < n || rc == RB_NO_MORE) break;
    done = static_cast<uint16_t>(done + n);
  }
  if (shown == 0) clim_show(ctx, first_msg, {none_word(ctx, cache)});
  return 0;
}

// Hardware entries: the first with `first_msg`, the others with KVXCL648I.
void show_hw(CO_CTX ctx, const DB_HW_PARM* hw, uint16_t count, uint16_t first_msg, ListingCache& cache) {
  count = std::min<uint16_t>(count, DB_MAX_HW_PARMS);
  for (uint16_t i = 0; i < count; ++i) {
    char* text = nullptr;
    conv2ext_hp(ctx, &hw[i], &text, 0);
    clim_show(ctx, i == 0 ? first_msg : KVXCL648I, {text});
  }
  if (count == 0) clim_show(ctx, first_msg, {none_word(ctx, cache)});
}

// ---- one target's lines ------------------------------------------------------------

bool disconnected_mobile(CO_CTX ctx) { return clim_mobile_mode(ctx) == CO_MOBILE_FULLY_DISC; }

std::string_view lstg_mode_text(CO_CTX ctx, const TRG_CNTL& t, ListingCache& cache) {
  if (t.type & kUi) return "";
  return cache.word(ListingCache::kMode, t.mode, [&](char** x) { conv2ext_ttype(ctx, t.mode, x, 0); });
}

std::string_view class_text(CO_CTX ctx, const TRG_CNTL& t, ListingCache& cache) {
  return cache.word(ListingCache::kClass, t.type, [&](char** x) { conv2ext_tgttype(ctx, t.type, x, 0); });
}

void show_address(CO_CTX ctx, const DB_TARGET_CONFIG& r) {
  const std::string address = field(r.manager_address, sizeof r.manager_address);
  size_t from = 0;
  bool first = true;
  for (;;) {
    const size_t nl = address.find('\n', from);
    const std::string line = address.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    clim_show(ctx, first ? KVXCL645I : KVXCL648I, {line});
    first = false;
    if (nl == std::string::npos || nl + 1 == address.size()) break;
    from = nl + 1;
  }
}

}  // namespace

namespace {

void lstg_show_access_key(CO_CTX ctx, const TRG_CNTL& t, ListingCache& cache) {
  const ak_table* table = cache.tak(ctx);
  // Without the table the key line is left out; the rest is still shown.
  if (table == nullptr) return;
  uint16_t index[AK_ENTRIES];
  uc_conv_ak(ctx, t.trg_acc_keys, table, index);
  if (index[0] < AK_ENTRIES)
    clim_show(ctx, KVXCLB36I, {bytes::field_get(table->entry[index[0]].short_name)});
  else
    clim_show(ctx, KVXCLB36I, {none_word(ctx, cache)});
}

// A period value: its time, or the none word for an open end (all X'FF').
std::string_view period_text(CO_CTX ctx, const DB_TIME_OF_DAY& value, ListingCache& cache) {
  mrx_time time{};
  std::memcpy(&time, &value, sizeof time);
  const auto* raw = reinterpret_cast<const uint8_t*>(&value);
  if (std::all_of(raw, raw + sizeof value, [](uint8_t b) { return b == 0xFF; }))
    return none_word(ctx, cache);
  static_assert(sizeof(DB_TIME_OF_DAY) == sizeof(uint32_t));
  uint32_t key = 0;
  std::memcpy(&key, &value, sizeof key);
  return cache.word(ListingCache::kTime, key, [&](char** x) { conv2ext_time(ctx, &time, x, 0); });
}

// One period line: start and end.
void show_period(CO_CTX ctx, uint16_t msg, const DB_TIME_WINDOW& w, ListingCache& cache) {
  clim_show(ctx, msg, {period_text(ctx, w.start, cache), period_text(ctx, w.end, cache)});
}

void show_periods(CO_CTX ctx, const TRG_CNTL& t, ListingCache& cache) {
  show_period(ctx, KVXCL636I, t.windows[0], cache);
  const bool mobile = (t.type & DB_MOBILE) != 0;
  const auto* dist_end = reinterpret_cast<const uint8_t*>(&t.windows[1]) + 4;
  const bool open_end = std::all_of(dist_end, dist_end + 4, [](uint8_t b) { return b == 0xFF; });
  if (mobile && open_end && (t.mob_status & 0x01) == 0) {
    clim_show(ctx, KVXCLE52I, {});
  } else {
    show_period(ctx, mobile ? KVXCLE51I : KVXCL641I, t.windows[1], cache);
    if (t.mob_status & 0x01) clim_show(ctx, KVXCLE95I, {});
  }
  if (mobile && (t.mob_status & 0x02)) clim_show(ctx, KVXCLE96I, {});
}

void show_protocol(CO_CTX ctx, const DB_TARGET_CONFIG& r) {
  CFG_PROTOCOL nc = r.network_config;
  // No address stored: the one the system would use for the target.
  if (co_prot_no_address(nc)) co_default_prot(ctx, &nc, &r);
  struct Kind {
    uint16_t type;
    uint16_t msg;
  };
  static constexpr Kind kKinds[] = {{CO_PROT_TCP, KVXCLC87I},
                                    {CO_PROT_SNA, KVXCLC86I},
                                    {CO_PROT_NBI, KVXCLD69I},
                                    {CO_PROT_IPX, KVXCLD70I},
                                    {CO_PROT_ASY, KVXCLE82I}};
  const Kind* kind =
      std::find_if(std::begin(kKinds), std::end(kKinds), [&](const Kind& k) { return k.type == nc.protocol; });
  if (kind == std::end(kKinds)) return clim_show(ctx, KVXCLC88I, {});
  clim_show(ctx, kind->msg, {shown_by([&](char** x) { conv2ext_prot(ctx, nc, x, 0); })});
}

void show_short(CO_CTX ctx, const TRG_CNTL& t, ListingCache& cache) {
  clim_show(ctx, KVXCL651I, {bytes::field_get(t.target_name, sizeof t.target_name)});
  if (!disconnected_mobile(ctx)) clim_show(ctx, KVXCL646I, {lstg_mode_text(ctx, t, cache)});
  clim_show(ctx, KVXCL640I, {bytes::field_get(t.description, sizeof t.description)});
  if (!disconnected_mobile(ctx)) clim_show(ctx, KVXCL946I, {class_text(ctx, t, cache)});
}

// The configuration lines of the long form (up to the parameters).
void show_configuration(CO_CTX ctx, const DB_TARGET_CONFIG& r, ListingCache& cache) {
  const TRG_CNTL& t = r.fixed;
  const bool remote = (t.type & DB_TARGET_REMOTE) != 0, disconnected = (t.mode & DB_TARGET_DISCONNECTED) != 0;
  clim_show(ctx, KVXCL639I, {bytes::field_get(r.customer, sizeof r.customer)});
  clim_show(ctx, KVXCL637I, {bytes::field_get(r.contact_name, sizeof r.contact_name)});
  clim_show(ctx, KVXCL638I, {bytes::field_get(r.contact_phone, sizeof r.contact_phone)});
  clim_show(ctx, KVXCL647I, {bytes::field_get(r.manager_name, sizeof r.manager_name)});
  show_address(ctx, r);
  lstg_show_access_key(ctx, t, cache);
  clim_show(ctx, KVXCL646I, {lstg_mode_text(ctx, t, cache)});
  if (t.type & (DB_CLIENT | kUi)) clim_show(ctx, KVXCL945I, {bytes::field_get(r.server_name, sizeof r.server_name)});
  clim_show(ctx, KVXCL946I, {class_text(ctx, t, cache)});
  clim_show(ctx, KVXCL649I,
            {cache.word(ListingCache::kOs, t.os_code, [&](char** x) { conv2ext_opsys(ctx, t.os_code, x, 0); })});
  clim_show(ctx, KVXCL766I, {bytes::field_get(t.rr.ren, sizeof t.rr.ren)});
  clim_show(ctx, KVXCL650I, {bytes::field_get(t.rr.rgn, sizeof t.rr.rgn)});
  const bool remote_client = remote && (t.type & DB_CLIENT) && !(t.type & DB_BASE_SYS);
  if (!disconnected && !remote_client)
    clim_show(ctx, KVXCL644I, {bytes::field_get(r.lan_address, sizeof r.lan_address)});
  if (!remote && !disconnected) show_periods(ctx, t, cache);
  const bool local_reachable = (t.type & DB_TARGET_LOCAL) && !disconnected;
  if (local_reachable || ((t.type & (DB_SERVER | DB_BASE_SYS)) && remote)) show_protocol(ctx, r);
  if (!disconnected) {
    clim_show(ctx, KVXCL705I,
              {cache.word(ListingCache::kFilter, t.log[1], [&](char** x) { conv2ext_filter(ctx, t.log[1], x, 0); })});
    clim_show(ctx, KVXCL706I,
              {cache.word(ListingCache::kTrace, t.log[0], [&](char** x) { conv2ext_rbtrace(ctx, t.log[0], x, 0); })});
  }
}

// ---- the steps -----------------------------------------------------------------------

WalkBlock* walk_of(void* walk) { return static_cast<WalkBlock*>(walk); }

// Reads a target's record (`wanted` bytes): 0 or the reported rc.
uint16_t read_target(CO_CTX ctx, const char* name, uint16_t wanted, DB_TARGET_CONFIG* record) {
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, wanted, name);
  if (rc == kRcNoMemory) return rc;
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  take_record(clim_block(ctx, Rblk::qe_tc), record, wanted);
  return 0;
}

// The server whose shared tokens a target sees: the session's.
std::string shared_key(CO_CTX ctx) {
  const std::string server(bytes::field_get(co_tcb(ctx)->server, sizeof co_tcb(ctx)->server));
  return server.empty() ? field(tws_of(ctx)->session_server, kNameLen) : server;
}

uint16_t show_target(CO_CTX ctx, const DB_TARGET_CONFIG* record, const uint8_t* parm_head, const DB_TARGET_HW* hw,
                     uint8_t* parm_block, uint16_t long_form, const uint8_t* sht_head, uint8_t* sht_block,
                     ListingCache& cache);

uint16_t list_long(CO_CTX ctx, const char* name, const DB_TARGET_CONFIG& record, ListingCache& cache) {
  uint8_t sht_head[kLstgHeadLen], parm_head[kLstgHeadLen];
  bool sht_found = false, parm_found = false;
  if (!disconnected_mobile(ctx)) {
    const std::string server = shared_key(ctx);
    if (uint16_t rc = read_head(ctx, Rblk::qe_sht, kLstgRecShared, server.c_str(), sht_head, &sht_found); rc != 0)
      return rc;
  }
  if ((record.fixed.type & kUi) == 0)
    if (uint16_t rc = read_head(ctx, Rblk::qe_prm, kLstgRecParms, name, parm_head, &parm_found); rc != 0) return rc;
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_thw, kRecHw, sizeof(DB_TARGET_HW), name);
  if (rc == kRcNoMemory) return rc;
  if (rc != 0 && rc != kLstgNotFound) return handle_rbapi_rc(ctx, rc, nullptr);
  std::unique_ptr<DB_TARGET_HW> hw;
  if (rc == 0) take_record(clim_block(ctx, Rblk::qe_thw), (hw = std::make_unique<DB_TARGET_HW>()).get(), sizeof *hw);
  return show_target(ctx, &record, parm_found ? parm_head : nullptr, hw.get(), clim_block(ctx, Rblk::qe_prm), 1,
                     sht_found ? sht_head : nullptr, clim_block(ctx, Rblk::qe_sht), cache);
}

// ---- the handler -----------------------------------------------------------------------

bool is_pattern(const std::string& name) { return name == "*" || name.find_first_of("*?") != std::string::npos; }

std::vector<char*> values_of(CommandFrame& cmd, const char* tag) {
  std::vector<char*> values;
  while (char* v = cmd.option(tag)) values.push_back(v);
  return values;
}

// Warns once per command of a value given twice.
struct RepeatWarning {
  uint16_t msg;
  bool done = false;
  void note(CO_CTX ctx) {
    if (!done) co_log2(ctx, msg, nullptr, CO_MSG_STDERR, nullptr, nullptr);
    done = true;
  }
};

uint16_t build_filter(CO_CTX ctx, CommandFrame& cmd, bool pattern, TargetFilter& f) {
  const std::vector<char*> servers = values_of(cmd, "J"), classes = values_of(cmd, "B"), modes = values_of(cmd, "M"),
                           systems = values_of(cmd, "Y");
  if (!pattern && !(servers.empty() && classes.empty() && modes.empty() && systems.empty()))
    return CLIM_ERROR(ctx, kRcFilterOne);
  RepeatWarning class_twice{KVXCLC43W}, mode_twice{KVXCLC44W};
  for (char* word : classes) {
    uint8_t value = 0;
    if (uint16_t rc = conv2int_tgttype(ctx, word, &value); rc != 0) return rc;
    if (value & DB_MOBILE) value = DB_MOBILE;
    if ((f.class_mask & value) == value) class_twice.note(ctx);
    f.class_mask |= value;
  }
  if (!servers.empty()) {
    bytes::field_put(f.server, sizeof f.server, servers.front());
    if (!classes.empty() && (f.class_mask & kClientClasses) == 0) return CLIM_ERROR(ctx, kRcServerClass);
  }
  for (char* word : modes) {
    uint8_t value = 0;
    if (uint16_t rc = conv2int_ttype(ctx, word, &value); rc != 0) return rc;
    if (value & DB_TARGET_RTFOCAL) value = static_cast<uint8_t>(value & ~DB_TARGET_FOCAL);
    if ((f.mode_mask & value) == value) mode_twice.note(ctx);
    f.mode_mask |= value;
  }
  for (char* word : systems) {
    f.os_filter = 1;
    uint8_t os = 0;
    if (uint16_t rc = conv2int_opsys(ctx, word, &os); rc != 0) return rc;
    if (os < 16)
      f.os_mask1 = static_cast<uint16_t>(f.os_mask1 | 1u << os);
    else if (os < 32)
      f.os_mask2 = static_cast<uint16_t>(f.os_mask2 | 1u << (os - 16));
  }
  return 0;
}

// The names one by one: a name that is neither target nor group is
// reported and the listing goes on; the command then ends with that name's
// code, so that a name that was not found is not taken for a success.
uint16_t list_names(CO_CTX ctx, CommandFrame& cmd, WalkBlock& walk, const char* first) {
  uint16_t unknown = 0;
  for (int i = 0; i < UC_MAX_PARMS && (i == 0 || cmd.parm(i) != nullptr); ++i) {
    char workstation[kNameLen] = "", name[kNameLen] = "";
    if (i == 0) {
      bytes::field_put(name, sizeof name, first);
    } else if (uint16_t rc = resolve_wsid(ctx, cmd.parm(i), workstation, 0, name); rc != 0) {
      return rc;
    }
    walk.name = name;
    const uint16_t rc = unwrap_group(ctx, unwrap_lstg, &walk.rc, name);
    if (rc != 0 && rc != kRcNotGroup) return rc;
    if (rc == kRcNotGroup && unknown == 0) unknown = rc;
  }
  return unknown;
}

uint16_t list_targets(CO_CTX ctx, CommandFrame& cmd, const char* command_word) {
  if (uint16_t rc = clim_check_rights(ctx, RB_AUTH_LIST_TARGETS, command_word); rc != 0) return rc;
  char workstation[kNameLen] = "", name[kNameLen] = "";
  if (uint16_t rc = resolve_wsid(ctx, cmd.parm(0), workstation, 1, name); rc != 0) return rc;
  const bool pattern = is_pattern(field(name, sizeof name));
  TargetFilter filter{};
  bytes::field_put(filter.pattern, sizeof filter.pattern, bytes::field_get(workstation, sizeof workstation));
  if (uint16_t rc = build_filter(ctx, cmd, pattern, filter); rc != 0) return rc;
  ListingCache cache;
  ListControl control{};
  control.long_form = cmd.option("L") != nullptr ? 1 : 0;
  control.cache = &cache;
  const auto record = std::make_unique<DB_TARGET_CONFIG>();
  control.record = record.get();
  WalkBlock walk{0, &control, name};
  const uint16_t rc =
      pattern ? unwrap_lstg_harn(ctx, &walk, &filter) : list_names(ctx, cmd, walk, field(name, sizeof name).c_str());
  if ((rc == 0 || rc == kRcNotGroup) && control.listed == 0) clim_show(ctx, KVXCL653I, {});
  return rc;
}

// Checks the -J server: rc 309 when it is no target, 310 when no server.
uint16_t lstg_check_server(CO_CTX ctx, const char* server) {
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kLstgShortLen, server);
  if (rc == kRcNoMemory) return rc;
  if (rc == kLstgNotFound) return CLIM_ERROR(ctx, kRcNoServer);
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  if ((clim_block(ctx, Rblk::qe_tc)[RB_QE_DATA + kRecType] & DB_SERVER) == 0) return CLIM_ERROR(ctx, kLstgRcNotServer);
  return 0;
}

uint16_t show_target(CO_CTX ctx, const DB_TARGET_CONFIG* record, const uint8_t* parm_head, const DB_TARGET_HW* hw,
                     uint8_t* parm_block, uint16_t long_form, const uint8_t* sht_head, uint8_t* sht_block,
                     ListingCache& cache) {
  const TRG_CNTL& t = record->fixed;
  if (long_form == 0) {
    show_short(ctx, t, cache);
    return 0;
  }
  clim_show(ctx, KVXCL651I, {bytes::field_get(t.target_name, sizeof t.target_name)});
  clim_show(ctx, KVXCL640I, {bytes::field_get(t.description, sizeof t.description)});
  if (!disconnected_mobile(ctx)) show_configuration(ctx, *record, cache);
  if (parm_head != nullptr)
    if (uint16_t rc = show_parms(ctx, parm_head, parm_block, KVXCL643I, cache); rc != 0) return rc;
  if (parm_head == nullptr) clim_show(ctx, KVXCL643I, {none_word(ctx, cache)});
  if (!disconnected_mobile(ctx) && (t.type & DB_TARGET_REMOTE) == 0 && (t.mode & kNoModeBit) == 0)
    if (uint16_t rc = show_parms(ctx, sht_head, sht_block, KVXCLF41I, cache); rc != 0) return rc;
  show_hw(ctx, record->hw, record->num_hw, KVXCL642I, cache);
  if (t.mode & (DB_TARGET_PULL | DB_TARGET_PUSH))
    show_hw(ctx, hw ? hw->hw : nullptr, hw ? hw->num_hw : 0, KVXCL711I, cache);
  return 0;
}

}  // namespace

uint16_t clr_tgt(CO_CTX ctx, const DB_TARGET_CONFIG* record, const uint8_t* parm_head, const DB_TARGET_HW* hw,
                 uint8_t* parm_block, uint16_t long_form, const uint8_t* sht_head, uint8_t* sht_block) {
  ListingCache cache;
  return show_target(ctx, record, parm_head, hw, parm_block, long_form, sht_head, sht_block, cache);
}

uint16_t unwrap_lstg(CO_CTX ctx, void* walk_block, const char* target) {
  // A target's lines reach the output together.
  CoShownBatch batch;
  WalkBlock* walk = walk_of(walk_block);
  walk->control->listed = 1;
  std::unique_ptr<DB_TARGET_CONFIG> own_record;
  DB_TARGET_CONFIG* record = walk->control->record;
  if (record == nullptr) record = (own_record = std::make_unique<DB_TARGET_CONFIG>()).get();
  const bool long_form = walk->control->long_form != 0;
  if (uint16_t rc = read_target(ctx, target, long_form ? sizeof(DB_TARGET_CONFIG) : kLstgShortLen, record); rc != 0)
    return clim_step_end(ctx, &walk->rc, rc);
  ListingCache own;
  ListingCache& cache = walk->control->cache != nullptr ? *walk->control->cache : own;
  if (!long_form)
    return clim_step_end(ctx, &walk->rc,
                         show_target(ctx, record, nullptr, nullptr, nullptr, 0, nullptr, nullptr, cache));
  return clim_step_end(ctx, &walk->rc, list_long(ctx, target, *record, cache));
}

uint16_t unwrap_lstg_harn(CO_CTX ctx, WalkBlock* walk, const TargetFilter* filter) {
  walk->rc = 0;
  if (filter->server[0] != '\0')
    if (uint16_t rc = lstg_check_server(ctx, filter->server); rc != 0) return rc;
  uint8_t* le = clim_block(ctx, Rblk::le_tc);
  if (le == nullptr) return kRcNoMemory;
  clim_fill_header(ctx, le, RB_LIST_ENTRIES, clim_block_len(Rblk::le_tc));
  bytes::field_put(reinterpret_cast<char*>(le) + kLsPattern, kNameLen, bytes::field_get(filter->pattern));
  le[kLsClass] = filter->class_mask;
  le[kLsMode] = filter->mode_mask;
  le[kLsOsFlag] = filter->os_filter;
  bytes::store16le(le + kLsOs1, filter->os_mask1);
  bytes::store16le(le + kLsOs2, filter->os_mask2);
  bytes::field_put(reinterpret_cast<char*>(le) + kLsServer, kNameLen, bytes::field_get(filter->server));
  const uint16_t rc = clim_list_walk(ctx, le, kRecTarget, kChunk, kLstgShortLen, [&](const uint8_t* entry) {
    const std::string name = field(entry, 0, kNameLen);
    return unwrap_lstg(ctx, walk, name.c_str());
  });
  return rc != 0 ? rc : walk->rc;
}

uint16_t cfp_lstg(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_lstg");
  if (uint16_t rc = cmd.start(argc, argv, kLstgParms, kLstgOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(list_targets(ctx, cmd, argv[1]));
}
