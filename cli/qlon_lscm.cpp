// The change-management status records of the server (database 10): LSCM
// lists those of the change files a pattern matches, DELCM deletes the one
// record of a change file on a target.
//
//   LSCM pattern [-W destination] [-I A|C|D] [-L]
//   DELCM name [-W destination]
//
// LSCM shows, per change file (its header line once, also when its records
// continue in the next chunk), each target and its state, and with -L the
// last request, its status, who submitted it and when. The list is walked
// chunk by chunk until the server says there is no more; a chunk that
// brings nothing ends the walk as well, so a server that never says so
// cannot keep the command going.
//
// RB_LIST_ENTRY ('LE', the task's 29696-byte rblk_le_cms), block offsets:
//     20 list mode (1 first chunk, 2 next)   28 pattern (dc_glob, 76)
//    104 destination (64; empty: all targets)   168 include filter
//   4280 0   4282 entries wanted, in the answer the entries returned
//   4284 database 10   4286 entry length (144 short, 176 whole record)
//   4288 match count (answer)   4290 the entries
// CM_STATUS record: 0 target name (64), 64 global name (76), 140 state,
// 152 record type, 154 last request type, 155 last request status,
// 156 time of the last change (u32), 160 user (8), 168 user location.
// RB_DELETE_ENTRY ('DE', 264 bytes): 32 database 10, 34 key number 2,
// 36 target name (64), 112 global name (76).
//
// The answer is read through the bounded reader: a count of entries that
// runs past the block is a damaged answer, never a read past the end.
//
// DELCM deletes only when exactly one record matches, whatever the
// destination (a target, a group or "*"), and names the record's own
// target in the delete: a pattern that matches several records is refused
// (58) rather than deleting whichever came first.
#include <algorithm>
#include <array>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "cli/qlon_cmreq.h"
#include "cli/qlon_conv.h"
#include "cli/qlon_disp.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kListEntry = rb_code('L', 'E');
constexpr size_t kLeMode = 20, kLePattern = 28, kLeDest = 104, kLeInclude = 168, kLeZero = 4280;
constexpr size_t kLeCount = 4282, kLeDatabase = 4284, kLeEntryLen = 4286, kLeMatches = 4288, kLeEntries = 4290;
constexpr size_t kDeDatabase = 32, kDeKey = 34, kDeTarget = 36, kDeName = 112;
constexpr uint16_t kDbCmStatus = 10, kKeyTargetName = 2;
constexpr uint16_t kShortEntry = 144, kShortCount = 176, kLongEntry = 176, kLongCount = 144;
constexpr uint16_t kIncludeCurrent = 0x80, kIncludeDeleted = 0x40;
constexpr uint16_t kModeFirst = 1, kModeNext = 2;
constexpr uint8_t kNoRecordType = 3;
constexpr uint16_t kRcBadInclude = 211, kRcLongDeleted = 289;
constexpr uint16_t kHeaderMsg = 34651, kTargetMsg = 34652, kStateMsg = 34653, kNoneMsg = 34654;  // KVXCL577I-580I
constexpr uint16_t kLastMsg = 43710, kUserMsg = 43711, kTimeMsg = 43712;                          // KVXCL877I-879I
constexpr uint16_t kUnknownUserMsg = 41060;                                                     // KVXUC226I
constexpr uint16_t kLscmNotFound = 0x2002;
constexpr uint16_t kLscmRcNoMemory = 87, kRcSeveral = 58, kRcNoRecord = 468, kRcGone = 263;

const parm_table kLscmNameParms[] = {{UC_PARM_MANDATORY, 64, 105, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kLscmOptions[] = {{"L", 0, 0, 0, 0},
                                     {"W", 63, 54, 0, static_cast<int16_t>(UC_ARG_BARRED)},
                                     {"I", 1, 211, 0, 0},
                                     {"U", 8, 53, 0, 0},
                                     {"P", 8, 378, 0, 0},
                                     {"", 0, 0, 0, 0}};
const option_table kDelcmOptions[] = {
    {"W", 63, 54, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};

// One CM status record as a listing shows it.
struct CmStatus {
  std::string target;
  dc_glob name{};
  uint8_t state = 0;
  // The whole record only (the long listing).
  uint8_t rec_type = 0, last_type = 0, last_status = 0;
  uint32_t time = 0;
  std::array<char, 8> user{}, user_loc{};
};

// An answered chunk: how many records matched, and those returned.
struct Chunk {
  uint16_t matches = 0;
  std::vector<CmStatus> records;
};

// Fills the list block for `pattern` on `destination` (empty: all).
uint8_t* fill_list(CO_CTX ctx, const dc_glob& pattern, const char* destination, uint16_t include,
                   uint16_t entry_len, uint16_t count) {
  uint8_t* le = clim_block(ctx, Rblk::le_cms);
  if (le == nullptr) return nullptr;
  clim_fill_header(ctx, le, kListEntry, clim_block_len(Rblk::le_cms));
  bytes::store16le(le + kLeMode, kModeFirst);
  std::memcpy(le + kLePattern, &pattern, sizeof pattern);
  bytes::field_put(reinterpret_cast<char*>(le) + kLeDest, kNameLen, bytes::field_get(destination, kNameLen));
  bytes::store16le(le + kLeInclude, include);
  bytes::store16le(le + kLeZero, 0);
  bytes::store16le(le + kLeCount, count);
  bytes::store16le(le + kLeDatabase, kDbCmStatus);
  bytes::store16le(le + kLeEntryLen, entry_len);
  return le;
}

// Reads the answer of a chunk: false when its count runs past the block.
bool read_chunk(const uint8_t* le, uint16_t entry_len, Chunk& chunk) {
  co::ByteReader r(std::span<const std::byte>(reinterpret_cast<const std::byte*>(le), clim_block_len(Rblk::le_cms)));
  uint16_t returned = 0;
  r.seek(kLeCount);
  r.u16(returned);
  r.seek(kLeMatches);
  r.u16(chunk.matches);
  if (!r.ok() || !r.fits(returned, entry_len)) return false;
  for (uint16_t i = 0; i < returned; ++i) {
    co::ByteReader e = r.sub(entry_len);
    CmStatus s;
    std::string_view target;
    e.text(kNameLen, target);
    s.target = target;
    e.bytes(&s.name, sizeof s.name);
    e.seek(140);
    e.u8(s.state);
    if (entry_len >= kLongEntry) {
      e.seek(152);
      e.u8(s.rec_type);
      e.seek(154);
      e.u8(s.last_type);
      e.u8(s.last_status);
      e.u32(s.time);
      e.bytes(s.user.data(), s.user.size());
      e.bytes(s.user_loc.data(), s.user_loc.size());
    }
    if (!e.ok()) return false;
    chunk.records.push_back(std::move(s));
  }
  return true;
}

// Sends the list block once: 0 (also at the list's end), or the reported rc.
uint16_t list_chunk(CO_CTX ctx, uint8_t* le, uint16_t entry_len, Chunk& chunk, uint16_t* server_rc) {
  issue_rbapi(ctx, le);
  *server_rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (*server_rc != 0 && *server_rc != RB_NO_MORE) return handle_rbapi_rc(ctx, *server_rc, nullptr);
  if (!read_chunk(le, entry_len, chunk)) {
    CL_TRC(ctx, 1, "list_chunk", "The answer's entry count runs past the block");
    return handle_rbapi_rc(ctx, RB_RC_SHORT_BLOCK, nullptr);
  }
  return 0;
}

uint16_t delete_record(CO_CTX ctx, const CmStatus& record, const char* shown) {
  uint8_t* de = clim_block(ctx, Rblk::de);
  if (de == nullptr) return kLscmRcNoMemory;
  clim_fill_header(ctx, de, RB_DELETE_ENTRY, clim_block_len(Rblk::de));
  bytes::store16le(de + kDeDatabase, kDbCmStatus);
  bytes::store16le(de + kDeKey, kKeyTargetName);
  bytes::field_put(reinterpret_cast<char*>(de) + kDeTarget, kNameLen, record.target);
  std::memcpy(de + kDeName, &record.name, sizeof record.name);
  issue_rbapi(ctx, de);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (rc == kLscmNotFound) {
    // Someone else deleted it first: what was asked for is done.
    CLIM_ERROR(ctx, kRcGone, "%s", shown);
    return 0;
  }
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

uint16_t delete_cm_status(CO_CTX ctx, CommandFrame& cmd) {
  char* workstation = nullptr;
  char* no_file = nullptr;
  if (uint16_t rc = chk_base_sys(ctx, &cmd.args(), &workstation, &no_file, 1); rc != 0) return rc;
  if (uint16_t rc = conn_to_svr(ctx, &cmd.args(), 0, 0, 1); rc != 0) return rc;
  char destination[kNameLen] = {}, shown[kNameLen] = {};
  if (uint16_t rc = resolve_wsid(ctx, workstation, destination, 1, shown); rc != 0) return rc;
  dc_glob pattern;
  if (uint16_t rc = conv2int_gname(ctx, cmd.parm(0), &pattern); rc != 0) return rc;
  uint8_t* le = fill_list(ctx, pattern, destination, kIncludeCurrent, kShortEntry, kShortCount);
  if (le == nullptr) return kLscmRcNoMemory;
  if (std::strcmp(shown, "*") != 0) {
    uint16_t is_target = 0, is_server = 0, type = 0, mode = 0;
    if (uint16_t rc = validate_tgt(ctx, destination, &is_target, &is_server, &type, &mode); rc != 0) return rc;
  }
  Chunk chunk;
  uint16_t server_rc = 0;
  if (uint16_t rc = list_chunk(ctx, le, kShortEntry, chunk, &server_rc); rc != 0) return rc;
  if (std::max<size_t>(chunk.matches, chunk.records.size()) > 1) return CLIM_ERROR(ctx, kRcSeveral, "%s", cmd.parm(0));
  if (chunk.records.empty()) return CLIM_ERROR(ctx, kRcNoRecord);
  return delete_record(ctx, chunk.records.front(), shown);
}

void lscm_show(CO_CTX ctx, uint16_t msg, const std::string& text) {
  co_log2_notest(ctx, msg, nullptr, CO_MSG_STDOUT, nullptr, "%s", text.c_str());
}

// A converter's text, taken before the next conversion overwrites it.
template <typename Convert>
std::string lscm_text_of(Convert convert) {
  char* text = nullptr;
  convert(&text);
  return text != nullptr ? text : "";
}

void show_long(CO_CTX ctx, const CmStatus& s) {
  if (s.rec_type == kNoRecordType) return;
  lscm_show(ctx, kLastMsg,
            lscm_text_of([&](char** t) { conv2ext_lastreq(ctx, s.last_type, t, 0); }) + " " +
                lscm_text_of([&](char** t) { conv2ext_laststat(ctx, s.last_status, t, 0); }));
  std::string user;
  if (s.last_type != 0) {
    user = std::string(bytes::field_get(s.user.data(), s.user.size()));
    if (user.empty()) user = lscm_text_of([&](char** t) { conv2ext_logno(ctx, kUnknownUserMsg, t, 0); });
    user += " " + lscm_text_of([&](char** t) { conv2ext_usertype(ctx, s.user_loc.data(), t, 0); });
  }
  lscm_show(ctx, kUserMsg, user);
  lscm_show(ctx, kTimeMsg, lscm_text_of([&](char** t) { conv2ext_cmtime(ctx, static_cast<int32_t>(s.time), t, 0); }));
}

// Shows one record; `previous` is the change file shown last (none before
// the first).
void show_record(CO_CTX ctx, const CmStatus& s, std::optional<dc_glob>& previous, bool long_form) {
  if (!previous || std::memcmp(&*previous, &s.name, sizeof s.name) != 0)
    lscm_show(ctx, kHeaderMsg, lscm_text_of([&](char** t) { conv2ext_gname(ctx, &s.name, t, 0); }));
  previous = s.name;
  lscm_show(ctx, kTargetMsg, s.target);
  lscm_show(ctx, kStateMsg, lscm_text_of([&](char** t) { conv2ext_status(ctx, s.state, t, 0); }));
  if (long_form) show_long(ctx, s);
}

uint16_t list_cm_status(CO_CTX ctx, CommandFrame& cmd) {
  char* workstation = nullptr;
  char* no_file = nullptr;
  if (uint16_t rc = chk_base_sys(ctx, &cmd.args(), &workstation, &no_file, 1); rc != 0) return rc;
  const bool long_form = cmd.option("L") != nullptr;
  uint16_t include = kIncludeCurrent;
  if (char* letter = cmd.option("I"); letter != nullptr && conv2int_incl(ctx, letter, &include) != 0)
    return CLIM_ERROR(ctx, kRcBadInclude);
  if (long_form && include == kIncludeDeleted) return CLIM_ERROR(ctx, kRcLongDeleted);
  if (uint16_t rc = conn_to_svr(ctx, &cmd.args(), 0, 0, 1); rc != 0) return rc;
  char destination[kNameLen] = {}, shown[kNameLen] = {};
  if (uint16_t rc = resolve_wsid(ctx, workstation, destination, 1, shown); rc != 0) return rc;
  dc_glob pattern;
  if (uint16_t rc = conv2int_gname(ctx, cmd.parm(0), &pattern); rc != 0) return rc;
  const uint16_t entry_len = long_form ? kLongEntry : kShortEntry;
  const uint16_t count = long_form ? kLongCount : kShortCount;
  uint8_t* le = fill_list(ctx, pattern, destination, include, entry_len, count);
  if (le == nullptr) return kLscmRcNoMemory;
  std::optional<dc_glob> previous;
  size_t n_shown = 0;
  for (;;) {
    Chunk chunk;
    uint16_t server_rc = 0;
    if (uint16_t rc = list_chunk(ctx, le, entry_len, chunk, &server_rc); rc != 0) return rc;
    for (const CmStatus& s : chunk.records) show_record(ctx, s, previous, long_form);
    n_shown += chunk.records.size();
    if (server_rc == RB_NO_MORE || chunk.records.empty()) break;
    bytes::store16le(le + kLeCount, count);
    bytes::store16le(le + kLeMode, kModeNext);
  }
  if (n_shown == 0) co_log2_notest(ctx, kNoneMsg, nullptr, CO_MSG_STDOUT, nullptr, nullptr);
  return 0;
}

}  // namespace

uint16_t cfp_lscm(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_lscm");
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kLscmNameParms, kLscmOptions); rc != 0)
    return cmd.finish(rc);
  return cmd.finish(list_cm_status(ctx, cmd));
}

uint16_t cfp_delcm(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_delcm");
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kLscmNameParms, kDelcmOptions); rc != 0)
    return cmd.finish(rc);
  return cmd.finish(delete_cm_status(ctx, cmd));
}
