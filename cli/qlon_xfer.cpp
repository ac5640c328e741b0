// The transfer commands: SEND and RTRV move a catalogued file to
// destinations or from a target to this server, SENDF and RTRVF a file
// that no catalog entry names. Each submits one transfer request (type 10)
// in the task's 'SR' block through send_or_rtrv, in this order:
//   1. -C without -TX (79), -W on a base system (8), destinations typed
//      together with -DL (548): refused before any session;
//   2. the session; the block cleared and its fixed fields set, then the
//      scheduling options;
//   3. SEND, SENDF: -O needs a server of type 4 or 5 (291) and the right
//      of destructive sends (292); -DL read into the block;
//   4. the destinations: typed (a retrieve names one single target), the
//      destination file, or else the one focal point of the server (586
//      none, 575 several);
//   5. -W resolved: it must name this server's workstation or the server
//      itself (42);
//   6. the file: its global name matched (SEND) or built (RTRV), or its
//      local names (SENDF, RTRVF); a retrieve's source must be a target
//      (486, no message of its own), and the workstation takes its place
//      among the destinations;
//   7. the catalog entry of SEND (from its match), and of RTRV from an
//      ordinary source, read into the block's image; -RK, compression and
//      code page;
//   8. sent: the request id shown, then the warning of a request taken while
//      the request handler or the scheduler does not run (clim_submitted).
//
// Fields of the 'SR' block (qlon_cmreq.h) set here beyond the common ones:
//   the flags: transfer flags (1 SEND, 0x40 SENDF, 2 RTRV, 0x80 RTRVF; +4
//   from -DB/-TB); the local file name (SENDF full path, RTRVF as typed);
//   the first global-name slot (SEND, RTRV) with kind 1; the source: the
//   workstation (SEND, SENDF) or the source target (RTRV, RTRVF); and in
//   the request type's area, from its start: +0 1   +2 2, 3 destructive
//   +4 -S action   +6 -R action   +8 compression description (48)
//   +60 catalog entry image (2464)
// Focal-point query: 'LE' (rblk_le_tcfp, 4481 bytes): 20 list mode 1,
//   94 mode filter 8 (focal point), 4282 two wanted, 4284 type 4,
//   4286 record length 64, names from 4290.
#include <cstring>
#include <string>
#include <vector>

#include "cli/qlon_catalog.h"
#include "cli/qlon_cmreq.h"
#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_resolve.h"
#include "cli/qlon_schedule.h"
#include "mora/co/bytes.h"
#include "mora/co/compress.h"
#include "mora/co/dir.h"
#include "mora/co/reader.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_gfn.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kTypeTransfer = 10;
constexpr uint32_t kSend = 1, kRetrieve = 2, kSendFile = 0x40, kRetrieveFile = 0x80;
// The workstation or source target is the entry's source; the transfer's
// own words open the request type's area.
constexpr size_t kWorkstation = RB_SR_SOURCE, kXferOne = sr::kOptions, kXferAction = kXferOne + 2;
constexpr size_t kSendAction = kXferOne + 4, kRecvAction = kXferOne + 6, kCompress = kXferOne + 8;
constexpr size_t kImage = kXferOne + 60;
constexpr size_t kXferLeMode = 20, kLeFocalFilter = RB_LE_MODES, kXferQcEntry = 104;
constexpr uint8_t kFocalPoint = 8, kSpecialType = 0x80, kSpecialModes = 0x0F;
constexpr uint16_t kKindGlobal = 1;
constexpr uint16_t kActionSend = 2, kActionDestructive = 3, kActionUnpack = 2;
constexpr uint16_t kXferRcNoMemory = 87, kXferRcCpWithoutText = 79, kRcDestAndList = 548, kRcNotThisServer = 42;
constexpr uint16_t kRcNoFocal = 586, kRcManyFocal = 575, kRcWrongServer = 291, kRcNoDestructive = 292;
constexpr uint16_t kXferRcNotQualified = 241, kRcNoSource = 486, kRcFocalAsked = 129;
constexpr uint8_t kServerDestructiveA = 4, kServerDestructiveB = 5;
// A file that RTRV names is a change file or a data file.
constexpr uint32_t kRtrvTemplate = 0x10300000;

constexpr int16_t kXferAny = UC_ANY_LENGTH;
constexpr parm_table kXferEnd{UC_PARM_END, 0, 0, 0};
constexpr parm_table kDest{UC_PARM_OPTIONAL, 63, 51, 0};
constexpr parm_table kXferGname{UC_PARM_MANDATORY, 64, 105, 0};
constexpr parm_table kLocal{UC_PARM_MANDATORY, 255, 90, 0};
const parm_table kSendParms[] = {kXferGname, kDest, kDest, kDest, kDest, kDest, kDest, kDest, kDest,
                                 kDest,      kDest, kDest, kDest, kDest, kDest, kDest, kDest, kXferEnd};
const parm_table kSendfParms[] = {kLocal, kDest, kDest, kDest, kDest, kDest, kDest, kDest, kDest,
                                  kDest,  kDest, kDest, kDest, kDest, kDest, kDest, kDest, kXferEnd};
const parm_table kRtrvParms[] = {kXferGname, kDest, kXferEnd};
const parm_table kRtrvfParms[] = {kLocal, kDest, kXferEnd};

// The options every transfer command takes, then each command's own.
#define CLIM_XFER_COMMON                                                                                           \
  {"D", kXferAny, 0, 0, 0}, {"T", kXferAny, 0, 0, 0}, {"H", 0, 0, 0, 0}, {"S", 1, 103, 0, 0}, {"R", 1, 103, 0, 0}, \
      {"L", 16, 382, 0, 0}, {"DA", kXferAny, 0, 0, 0}, {"TA", kXferAny, 0, 0, 0}, {"DB", kXferAny, 0, 0, 0},       \
      {"TB", kXferAny, 0, 0, 0}, {"Q", 0, 0, 0, 0}, {"RO", 0, 0, 0, 0}, {"RD", kXferAny, 0, 0, 0},                 \
      {"RT", kXferAny, 0, 0, 0}, {"RM", kXferAny, 0, 0, 0}, {"RW", kXferAny, 0, 0, 0}, {"RS", kXferAny, 0, 0, 0},  \
      {"ED", kXferAny, 0, 0, 0}, {"ET", kXferAny, 0, 0, 0}, {"Z", 1, 295, 0, 0}, {"M", kXferAny, 0, 0, 0},         \
      {"U", 8, 53, 0, 0}, {                                                                                        \
    "P", 8, 378, 0, 0                                                                                              \
  }
#define CLIM_XFER_NAMES                                                                                      \
  {"Y0", 255, 90, 0, 0}, {"Y1", 255, 90, 0, 0}, {"Y2", 255, 90, 0, 0}, {"Y3", 255, 90, 0, 0},                \
      {"Y4", 255, 90, 0, 0}, {"Y5", 255, 90, 0, 0}, {"Y6", 255, 90, 0, 0}, {"Y7", 255, 90, 0, 0}
// The parser takes the last row whose tag begins the typed one: a longer
// tag stands after the shorter ones it begins with (-DL after -D).
const option_table kSendOptions[] = {CLIM_XFER_COMMON,     {"W", 63, 54, 0, 0},  {"O", 0, 0, 0, 0},
                                     {"RK", 8, 338, 0, 0}, {"DL", 255, 90, 0, 0}, {"", 0, 0, 0, 0}};
const option_table kSendfOptions[] = {CLIM_XFER_COMMON,      {"O", 0, 0, 0, 0},   {"A", kXferAny, 0, 0, 0},
                                      {"TX", 0, 0, 0, 0},    {"C", 15, 74, 0, 0}, CLIM_XFER_NAMES,
                                      {"DL", 255, 90, 0, 0}, {"", 0, 0, 0, 0}};
const option_table kRtrvOptions[] = {CLIM_XFER_COMMON, {"W", 63, 54, 0, 0}, {"RK", 8, 338, 0, 0}, {"", 0, 0, 0, 0}};
const option_table kRtrvfOptions[] = {CLIM_XFER_COMMON,    {"A", kXferAny, 0, 0, 0}, {"TX", 0, 0, 0, 0},
                                      {"C", 15, 74, 0, 0}, {"Y", 255, 90, 0, 0},     {"", 0, 0, 0, 0}};
#undef CLIM_XFER_COMMON
#undef CLIM_XFER_NAMES

// One transfer command on its way: its words, its block and what it read.
struct Transfer {
  CO_CTX ctx;
  parsed_args* args;
  uint32_t flags;
  uint8_t* sr = nullptr;
  char* workstation = nullptr;  // -W
  char* dest_file = nullptr;    // -DL
  char ws[kNameLen] = {};       // -W resolved
  // The command's own options, each read once (a read takes the option).
  char* code_page = nullptr;    // -C
  char* text = nullptr;         // -TX
  char* algorithm = nullptr;    // -A
  char* send_letter = nullptr;  // -S
  char* recv_letter = nullptr;  // -R
  char* destroy = nullptr;      // -O
  char* key = nullptr;          // -RK
  char* names[catent::kFileSystems] = {};  // -Y0 to -Y7 (RTRVF: -Y in 0)

  void read_options() {
    code_page = option("C");
    text = option("TX");
    algorithm = option("A");
    send_letter = option("S");
    recv_letter = option("R");
    destroy = option("O");
    key = option("RK");
    if (flags == kRetrieveFile) names[0] = option("Y");
    if (flags == kSendFile)
      for (size_t n = 0; n < catent::kFileSystems; ++n) names[n] = option(("Y" + std::to_string(n)).c_str());
  }

  bool sending() const { return flags == kSend || flags == kSendFile; }
  bool catalogued() const { return flags == kSend || flags == kRetrieve; }
  uint8_t* image() { return sr + kImage; }
  char* text_at(size_t at) { return reinterpret_cast<char*>(sr + at); }
  char* option(const char* tag) {
    char* value = nullptr;
    return get_option(ctx, args, tag, &value) == 0 ? value : nullptr;
  }
  const char* parm(int i) const { return args->parms[i]; }
  bool has_positional_dest() const { return parm(1) != nullptr; }
};

// The one focal point of the server into `name` (64 bytes): 0 or the
// reported rc.
uint16_t focal_point(CO_CTX ctx, char* name) {
  uint8_t* le = clim_block(ctx, Rblk::le_tcfp);
  if (le == nullptr) return kXferRcNoMemory;
  const uint16_t length = clim_block_len(Rblk::le_tcfp);
  clim_fill_header(ctx, le, RB_LIST_ENTRY, length);
  bytes::store16le(le + kXferLeMode, 1);
  le[kLeFocalFilter] = kFocalPoint;
  bytes::store16le(le + RB_LE_COUNT, 2);
  bytes::store16le(le + RB_LE_TYPE, kRecTarget);
  bytes::store16le(le + RB_LE_RECLEN, kNameLen);
  issue_rbapi(ctx, le);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (rc != 0 && rc != RB_NO_MORE) return handle_rbapi_rc(ctx, rc, nullptr);
  co::ByteReader r(le, length);
  uint16_t count = 0;
  r.seek(RB_LE_COUNT);
  r.u16(count);
  if (count == 0) return CLIM_ERROR(ctx, kRcNoFocal);
  if (count > 1) return CLIM_ERROR(ctx, kRcManyFocal);
  std::string_view first;
  r.seek(RB_LE_RECORDS);
  r.text(kNameLen, first);
  if (!r.ok()) return handle_rbapi_rc(ctx, RB_RC_SHORT_BLOCK, nullptr);
  bytes::field_put(name, kNameLen, first);
  return 0;
}

uint16_t destinations(Transfer& t) {
  CO_CTX ctx = t.ctx;
  if (t.has_positional_dest()) return read_destlst(ctx, t.args, nullptr, t.sr, 1, t.flags);
  if (t.dest_file != nullptr) return 0;
  char focal[kNameLen] = {};
  if (uint16_t rc = focal_point(ctx, focal); rc != 0) return rc;
  return clim_sr_put_names(ctx, t.sr, {std::string(bytes::field_get(focal, kNameLen))});
}

uint16_t resolve_workstation(Transfer& t) {
  CO_CTX ctx = t.ctx;
  char shown[kNameLen] = {};
  if (uint16_t rc = resolve_wsid(ctx, t.workstation, t.ws, 0, shown); rc != 0) return rc;
  const std::string_view ws = bytes::field_get(t.ws, kNameLen);
  const TWS* tws = tws_of(ctx);
  if (ws != bytes::field_get(tws->session_target, kNameLen) && ws != bytes::field_get(tws->session_server, kNameLen))
    return CLIM_ERROR(ctx, kRcNotThisServer, "%s", t.workstation);
  return 0;
}

uint16_t qualified(CO_CTX ctx, char* field) {
  if (uint16_t rc = co_qualify_fnam(ctx, field); rc != 0) return handle_uc_rc(ctx, rc, kXferRcNotQualified, "");
  return 0;
}

void xfer_put_file_name(Transfer& t, const char* name) {
  bytes::field_put(t.text_at(sr::kFileName), sr::kFileNameMax + 1, name);
  bytes::store16le(t.sr + sr::kFileNameLen,
                   static_cast<uint16_t>(bytes::field_get(t.text_at(sr::kFileName), sr::kFileNameMax + 1).size()));
}

char* local_name(Transfer& t, size_t n) { return reinterpret_cast<char*>(t.image() + catent::local_name(n)); }

uint16_t name_the_file(Transfer& t, dc_glob* glob) {
  CO_CTX ctx = t.ctx;
  const char* typed = t.parm(0);
  switch (t.flags) {
    case kSend: {
      // The match that keeps the entry's date answers the whole entry.
      dc_glob pattern;
      if (uint16_t rc = conv2int_gname(ctx, typed, &pattern); rc != 0) return rc;
      if (uint16_t rc = resolve_filename(ctx, typed, &pattern, glob, nullptr, nullptr, nullptr, 1); rc != 0)
        return rc;
      std::memcpy(t.image(), clim_block(ctx, Rblk::qc) + kXferQcEntry, catent::kLen);
      return 0;
    }
    case kRetrieve: {
      uint8_t key[catent::kLen] = {};
      if (uint16_t rc = clim_build_gfn(ctx, typed, kRtrvTemplate, key); rc != 0) return rc;
      std::memcpy(glob, key, sizeof *glob);
      return 0;
    }
    case kSendFile: {
      char path[sr::kFileNameMax + 1] = {};
      bytes::field_put(path, sizeof path, typed);
      if (uint16_t rc = qualified(ctx, path); rc != 0) return rc;
      xfer_put_file_name(t, path);
      bytes::field_put(local_name(t, 0), catent::kLocalNameLen, typed);
      for (size_t n = 0; n < catent::kFileSystems; ++n)
        if (t.names[n] != nullptr) bytes::field_put(local_name(t, n), catent::kLocalNameLen, t.names[n]);
      return 0;
    }
    default: {
      xfer_put_file_name(t, typed);
      bytes::field_put(local_name(t, 0), catent::kLocalNameLen, typed);
      if (t.names[0] != nullptr) {
        bytes::field_put(local_name(t, 0), catent::kLocalNameLen, t.names[0]);
        return qualified(ctx, local_name(t, 0));
      }
      return 0;
    }
  }
}

// A retrieve's source: the first destination, which must be a target;
// the workstation takes its place. `special`: a source whose catalog this
// server does not keep.
uint16_t take_source(Transfer& t, bool* special) {
  CO_CTX ctx = t.ctx;
  char* first = t.text_at(RB_SR_LIST + 8);
  const std::string source(bytes::field_get(first, kNameLen));
  bytes::field_put(t.text_at(kWorkstation), kNameLen, source);
  if (clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kRecMode + 1, source.c_str()) != 0) return kRcNoSource;
  const uint8_t* record = tws_of(ctx)->rblks->kind[static_cast<int>(Rblk::qe_tc)] + RB_QE_DATA;
  *special = (record[kRecType] & kSpecialType) != 0 && (record[kRecMode] & kSpecialModes) != 0;
  bytes::field_put(first, kNameLen, bytes::field_get(t.ws, kNameLen));
  return 0;
}

// The catalog entry of the retrieved file into the block's image.
uint16_t xfer_read_entry(Transfer& t, const dc_glob& glob) {
  dc_glob matched;
  char dotted[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(t.ctx, dotted, &glob);
  if (uint16_t rc = resolve_filename(t.ctx, dotted, &glob, &matched, nullptr, nullptr, nullptr, 1); rc != 0)
    return rc;
  std::memcpy(t.image(), clim_block(t.ctx, Rblk::qc) + kXferQcEntry, catent::kLen);
  return 0;
}

uint16_t compression_and_code_page(Transfer& t) {
  CO_CTX ctx = t.ctx;
  uint16_t send_action = 0, recv_action = 0;
  if (uint16_t rc = conv2int_compres(ctx, t.send_letter, &send_action); rc != 0) return rc;
  if (uint16_t rc = conv2int_compres(ctx, t.recv_letter, &recv_action); rc != 0) return rc;
  bytes::store16le(t.sr + kSendAction, send_action);
  bytes::store16le(t.sr + kRecvAction, recv_action);
  if (t.catalogued()) {
    std::memcpy(t.sr + kCompress, t.image() + catent::kCompress, sizeof(dc_compress));
    return 0;
  }
  dc_compress compress{};
  if (t.algorithm != nullptr) {
    if (uint16_t rc = conv2int_algrthm(ctx, t.algorithm, &compress); rc != 0) return rc;
  } else {
    compress.kind = DC_COMP_NAMED;
    std::strcpy(compress.name, DC_QLONLZW);
  }
  std::memcpy(t.sr + kCompress, &compress, sizeof compress);
  std::memcpy(t.image() + catent::kCompress, &compress, sizeof compress);
  t.image()[catent::kCompressState] = send_action == kActionUnpack ? 1 : 0;
  return clim_code_page_ccsid(ctx, t.text, t.code_page, t.image());
}

uint16_t destructive(Transfer& t) {
  if (t.destroy == nullptr) return 0;
  const uint8_t type = tws_of(t.ctx)->server_type;
  if (type != kServerDestructiveA && type != kServerDestructiveB) return CLIM_ERROR(t.ctx, kRcWrongServer);
  if ((tws_of(t.ctx)->server_flags & RB_AUTH_CONFIG_MODIFY) == 0) return CLIM_ERROR(t.ctx, kRcNoDestructive);
  bytes::store16le(t.sr + kXferAction, kActionDestructive);
  return 0;
}

uint16_t fill_and_send(Transfer& t) {
  CO_CTX ctx = t.ctx;
  if ((t.sr = clim_block(ctx, Rblk::sr)) == nullptr) return kXferRcNoMemory;
  clim_sr_fill_common(ctx, t.sr, kTypeTransfer, t.flags);
  bytes::store16le(t.sr + kXferOne, 1);
  bytes::store16le(t.sr + kXferAction, kActionSend);
  if (uint16_t rc = apply_date_rec(ctx, t.args, t.sr); rc != 0) return rc;
  if (t.sending()) {
    if (uint16_t rc = destructive(t); rc != 0) return rc;
    if (t.dest_file != nullptr)
      if (uint16_t rc = read_filelst(ctx, t.dest_file, t.sr); rc != 0) return rc;
  }
  if (uint16_t rc = destinations(t); rc != 0) return rc;
  if (uint16_t rc = resolve_workstation(t); rc != 0) return rc;
  dc_glob glob;
  co_init_glob(ctx, &glob);
  if (uint16_t rc = name_the_file(t, &glob); rc != 0) return rc;
  bool special = false;
  if (t.sending()) {
    bytes::field_put(t.text_at(kWorkstation), kNameLen, bytes::field_get(t.ws, kNameLen));
  } else if (uint16_t rc = take_source(t, &special); rc != 0) {
    return rc;
  }
  if (t.catalogued()) {
    std::memcpy(t.sr + RB_SR_SLOTS[0], &glob, sizeof glob);
    bytes::store16le(t.sr + RB_SR_SLOT_KINDS[0], kKindGlobal);
    if (t.flags == kRetrieve && !special)
      if (uint16_t rc = xfer_read_entry(t, glob); rc != 0) return rc;
    if (t.key != nullptr) {
      uint32_t mask = 0;
      if (uint16_t rc = clim_access_key_mask(ctx, t.key, &mask); rc != 0) return rc;
      bytes::store32le(t.image() + catent::kDakMask, mask);
    }
  }
  if (uint16_t rc = compression_and_code_page(t); rc != 0) return rc;
  issue_rbapi(ctx, t.sr);
  return clim_submitted(ctx, t.sr, static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC));
}

uint16_t run_transfer(CO_CTX ctx, int argc, char** argv, const char* name, const parm_table* parms,
                      const option_table* options, uint32_t flags) {
  CommandFrame frame(ctx, name);
  if (uint16_t rc = clim_parse(ctx, frame.args(), argc, argv, parms, options); rc != 0) return frame.finish(rc);
  return frame.finish(send_or_rtrv(ctx, &frame.args(), flags));
}

}  // namespace

uint16_t send_or_rtrv(CO_CTX ctx, parsed_args* args, uint32_t flags) {
  Transfer t{ctx, args, flags};
  t.read_options();
  if (t.code_page != nullptr && t.text == nullptr) return CLIM_ERROR(ctx, kXferRcCpWithoutText);
  // Only -W is a base system's concern here: a destination file is read as
  // any destination is.
  if (uint16_t rc = chk_base_sys(ctx, args, &t.workstation, &t.dest_file, 1); rc != 0) return rc;
  if (t.has_positional_dest() && t.dest_file != nullptr) return CLIM_ERROR(ctx, kRcDestAndList);
  if (uint16_t rc = conn_to_svr(ctx, args, 0, 0, 1); rc != 0) return rc;
  return fill_and_send(t);
}

uint16_t cfp_send(CO_CTX ctx, int argc, char** argv) {
  return run_transfer(ctx, argc, argv, "cfp_send", kSendParms, kSendOptions, kSend);
}
uint16_t cfp_sendf(CO_CTX ctx, int argc, char** argv) {
  return run_transfer(ctx, argc, argv, "cfp_sendf", kSendfParms, kSendfOptions, kSendFile);
}
uint16_t cfp_rtrv(CO_CTX ctx, int argc, char** argv) {
  return run_transfer(ctx, argc, argv, "cfp_rtrv", kRtrvParms, kRtrvOptions, kRetrieve);
}
uint16_t cfp_rtrvf(CO_CTX ctx, int argc, char** argv) {
  return run_transfer(ctx, argc, argv, "cfp_rtrvf", kRtrvfParms, kRtrvfOptions, kRetrieveFile);
}
