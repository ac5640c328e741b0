// The change-management commands: INV, AUTH, UNAUTH, INST, UPDCM, REM, ACC,
// UNINST, ACT, EXEC, EXECF, DEL, DELF and VERCM. Each submits one request
// in the task's 'SR' block (layout in qlon_cmreq.h) and shows the id the
// server gave it. They share one flow, run_member():
//   1. the fully-disconnected switch of the word; parse the words;
//   2. -W / -DL against the server type (8, 544, 545), checks that need
//      no session (UPDCM: -N);
//   3. the session; checks that follow it (INST: -N with -A);
//   4. the block cleared whole and its common fields set (so nothing of an
//      earlier command of the task survives), then the destinations;
//   5. the word's own fields (kMembers' fill step);
//   6. apply_cm: the change file matched in the catalog, the schedule,
//      the submission and the request id; the session closed on every way
//      out.
// The words differ only in their row of kMembers: request type, flags,
// switch, positional and option tables and the fill step.
//
// Options area (sr::kOptions) of the words that use it:
//   INST   0..455 six corequisites (76 each); 456 32; 458 32; 460 16;
//          462 removable; 464 accept; 466 32; 468 disk area;
//          472 classification (32-bit); 476 force; 478 extend
//   UPDCM  0 classification; 4 force; 6 status without file; 11 status
//   REM    0 32; 2 disk area; 4 classification   ACC 0 classification
//   UNINST 0 disk area; 2 16   ACT 0 force; 2 255
//   EXEC/EXECF 0 arguments (text); 254 1; 260 classification (EXEC)
//   DEL/DELF 0 1
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/qlon_cmreq.h"
#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_resolve.h"
#include "cli/qlon_schedule.h"
#include "mora/co/bytes.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "mora/rh/rh_request.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kCmreqRcNoMemory = 87, kRcNoAndAccept = 1, kRcNoStatus = 63, kCmreqRcCompressed = 258;
constexpr uint16_t kRcWildProduct = 254, kRcTokenProduct = 256, kRcNoProduct = 257;
constexpr uint16_t kRcDmWithoutC = 554, kRcHdWithoutDc = 559;
constexpr uint16_t kNoMatch = 0x5005;
constexpr uint16_t kTypeInstall = 1, kTypeDelete = 8;
constexpr uint8_t kNoSubtree = 255;

// ---- option and parameter tables -------------------------------------------------
// One row per option token; the member's list says which rows its table
// has, in which order, and which of them (marked '*') a disconnected
// mobile client may not use.
struct OptionRow {
  std::string_view token;
  option_table row;
};
constexpr int16_t kAny = UC_ANY_LENGTH;
const OptionRow kOptionRows[] = {
    {"W", {"W", 63, 54, 15, 0}},    {"DL", {"DL", 255, 90, 0, 0}},  {"D", {"D", kAny, 0, 0, 0}},
    {"T", {"T", kAny, 0, 0, 0}},    {"H", {"H", 0, 0, 0, 0}},       {"DA", {"DA", kAny, 0, 0, 0}},
    {"TA", {"TA", kAny, 0, 0, 0}},  {"DB", {"DB", kAny, 0, 0, 0}},  {"TB", {"TB", kAny, 0, 0, 0}},
    {"Q", {"Q", 0, 0, 0, 0}},       {"RO", {"RO", 0, 0, 0, 0}},     {"RD", {"RD", kAny, 0, 0, 0}},
    {"RT", {"RT", kAny, 0, 0, 0}},  {"RM", {"RM", kAny, 0, 0, 0}},  {"RW", {"RW", kAny, 0, 0, 0}},
    {"RS", {"RS", kAny, 0, 0, 0}},  {"ED", {"ED", kAny, 0, 0, 0}},  {"ET", {"ET", kAny, 0, 0, 0}},
    {"Z", {"Z", 1, 295, 0, 0}},     {"L", {"L", 16, 382, 0, 0}},    {"M", {"M", kAny, 0, 0, 0}},
    {"U", {"U", 8, 53, 0, 0}},      {"P", {"P", 8, 378, 0, 0}},     {"I", {"I", 0, 0, 0, 0}},
    {"F", {"F", 0, 0, 0, 0}},       {"E", {"E", 0, 0, 0, 0}},       {"V", {"V", 1, 15, 0, 0}},
    {"DM", {"DM", 1, 552, 0, 0}},   {"C", {"C", 1, 553, 0, 0}},     {"DC", {"DC", 0, 0, 0, 0}},
    {"HD", {"HD", 0, 0, 0, 0}},     {"N", {"N", 0, 0, 0, 0}},       {"A", {"A", 0, 0, 0, 0}},
    // UPDCM's -N takes the new status, EXEC's -A the procedure's arguments.
    {"N=", {"N", kAny, 0, 0, 0}},   {"A=", {"A", 253, 93, 0, 0}},
};

std::vector<option_table> make_options(std::string_view list) {
  std::vector<option_table> table;
  while (!list.empty()) {
    const size_t blank = list.find(' ');
    std::string_view token = list.substr(0, blank);
    list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
    const bool barred = token.back() == '*';
    if (barred) token.remove_suffix(1);
    for (const OptionRow& r : kOptionRows) {
      if (r.token != token) continue;
      table.push_back(r.row);
      if (barred) table.back().barred_code = static_cast<int16_t>(UC_ARG_BARRED);
    }
  }
  table.push_back({"", 0, 0, 0, 0});
  return table;
}

constexpr std::string_view kInvOptions =
    "W D T H DA TA DB TB Q RO RD RT RM RW RS ED ET Z L M U P DL";
constexpr std::string_view kInstOptions =
    "W* V N A D T H* I F E DA TA DB TB Q* RO* RD* RT* RM* RW* RS* ED ET Z* L M* DM C U P DC HD* DL";
constexpr std::string_view kUpdcmOptions =
    "N= W D T H DA TA DB TB Q RO* RD* RT* RM* RW* RS* ED ET I F Z L M U P DL";
constexpr std::string_view kRemOptions =
    "W* V D T H* I DA TA DB TB Q* RO* RD* RT* RM* RW* RS* ED ET Z* L M* U P DC HD* DL";
constexpr std::string_view kAccOptions =
    "W* D T H* I DA TA DB TB Q* RO* RD* RT* RM* RW* RS* ED ET Z* L M* U P DC HD* DL";
constexpr std::string_view kUninstOptions =
    "W* V I D T H* DA TA DB TB Q* RO* RD* RT* RM* RW* RS* ED ET Z* L M* U P DC HD* DL";
constexpr std::string_view kActOptions =
    "W* D T H* F DA TA DB TB Q* RO* RD* RT* RM* RW* RS* ED ET Z* L M* U P DC HD* DL";
constexpr std::string_view kExecOptions =
    "W D T H A= DA TA DB TB Q RO RD RT RM RW RS ED ET Z L M U P DL";
constexpr std::string_view kVercmOptions =
    "W D T H DA TA DB TB Q RO RD RT RM RW RS ED ET Z L M I U P DL";

constexpr parm_table kEnd{UC_PARM_END, 0, 0, 0};
constexpr parm_table kGname{UC_PARM_MANDATORY, 64, 105, 0};
constexpr parm_table kCoreq{UC_PARM_OPTIONAL, 64, 105, 0};
const parm_table kCmreqNoParms[] = {kEnd};
const parm_table kGnameParms[] = {kGname, kEnd};
const parm_table kOptGnameParms[] = {kCoreq, kEnd};
const parm_table kInstParms[] = {kGname, kCoreq, kCoreq, kCoreq, kCoreq, kCoreq, kCoreq, kEnd};
const parm_table kProductParms[] = {{UC_PARM_MANDATORY, 58, 255, 0}, kEnd};
const parm_table kFileParms[] = {{UC_PARM_MANDATORY, 255, 90, 0}, kEnd};

// ---- one command ------------------------------------------------------------------
struct Member;

struct CmCommand {
  CO_CTX ctx;
  const Member& member;
  CommandFrame& frame;
  uint8_t* sr = nullptr;
  char* updcm_status = nullptr;  // UPDCM's -N, read before the session
  bool not_removable = false;    // INST's -N and -A, read once the session is open
  bool accept = false;

  char* option(const char* tag) { return frame.option(tag); }
  parsed_args* args() { return &frame.args(); }
  uint8_t* opt(size_t at) { return sr + sr::kOptions + at; }
  void put16(size_t at, uint16_t v) { bytes::store16le(opt(at), v); }
  void set_action_if(const char* tag) {
    if (option(tag) != nullptr) bytes::store16le(sr + RB_SR_ACTION, RB_SR_REDUCED);
  }
};

using FillStep = uint16_t (*)(CmCommand& cmd);

struct Member {
  const char* handler;
  uint16_t type;
  uint32_t flags;
  uint32_t fully_disc;  // may act on fully disconnected mobile clients
  const parm_table* parms;
  std::string_view options;
  FillStep fill;
};

dc_glob* slot(uint8_t* sr, int n) { return reinterpret_cast<dc_glob*>(sr + RB_SR_SLOTS[n]); }
void set_kind(uint8_t* sr, int n, uint16_t kind) { bytes::store16le(sr + RB_SR_SLOT_KINDS[n], kind); }

void fill_common(CO_CTX ctx, uint8_t* sr, const Member& m) { clim_sr_fill_common(ctx, sr, m.type, m.flags); }

// The file of EXECF and DELF: named, not catalogued.
void put_file_name(CmCommand& cmd) {
  const std::string_view name = cmd.frame.parm(0);
  bytes::store16le(cmd.sr + sr::kFileNameLen, static_cast<uint16_t>(name.size()));
  bytes::field_put(reinterpret_cast<char*>(cmd.sr) + sr::kFileName, sr::kFileNameMax + 1, name);
}

// A global name typed by the user into slot 2 as the change file itself.
uint16_t name_into_slot2(CmCommand& cmd, const char* text) {
  if (uint16_t rc = conv2int_gname(cmd.ctx, text, slot(cmd.sr, 1)); rc != 0) return rc;
  set_kind(cmd.sr, 1, sr::kKindFile);
  return 0;
}

uint16_t dskarea(CmCommand& cmd, size_t at) {
  uint16_t area = 0;
  if (uint16_t rc = conv2int_dskarea(cmd.ctx, cmd.option("V"), &area); rc != 0) return rc;
  cmd.put16(at, area);
  return 0;
}

uint16_t fill_classified(CmCommand& cmd, size_t classification_at) {
  return apply_cm(cmd.ctx, cmd.args(), cmd.sr, cmd.opt(classification_at));
}

uint16_t fill_discarded(CmCommand& cmd) {
  uint8_t discarded[4];
  return apply_cm(cmd.ctx, cmd.args(), cmd.sr, discarded);
}

uint16_t fill_inst(CmCommand& cmd) {
  CO_CTX ctx = cmd.ctx;
  if (uint16_t rc = get_disconnected_options(ctx, cmd.sr, cmd.args()); rc != 0) return rc;
  cmd.set_action_if("I");
  const bool force = cmd.option("F") != nullptr;
  // The corequisites, each matched in the catalog; the slots after the
  // last given stay empty.
  for (int i = 0; i < 6; ++i) {
    auto* coreq = reinterpret_cast<dc_glob*>(cmd.opt(76 * i));
    co_init_glob(ctx, coreq);
    const char* text = cmd.frame.parm(i + 1);
    if (text == nullptr) continue;
    dc_glob typed;
    if (uint16_t rc = conv2int_gname(ctx, text, &typed); rc != 0) return rc;
    uint8_t compressed = 0;
    if (uint16_t rc = resolve_filename(ctx, text, &typed, coreq, nullptr, nullptr, &compressed, 1); rc != 0)
      return rc;
    if (compressed == 1) {
      char dotted[80];
      return CLIM_ERROR(ctx, kCmreqRcCompressed, "%s", co_glob_to_dot(ctx, dotted, coreq));
    }
  }
  const bool not_removable = cmd.not_removable, accept = cmd.accept;
  cmd.put16(456, 32);
  cmd.put16(458, 32);
  cmd.put16(460, 16);
  cmd.put16(462, not_removable ? 48 : 16);
  cmd.put16(464, not_removable ? 255 : accept ? 16 : 48);
  cmd.put16(466, 32);
  if (uint16_t rc = dskarea(cmd, 468); rc != 0) return rc;
  cmd.put16(476, force ? 16 : 48);
  cmd.put16(478, cmd.option("E") != nullptr ? 16 : 255);
  char* mode_text = cmd.option("DM");
  char* check_text = cmd.option("C");
  uint16_t mode = 0, check = 0;
  if (uint16_t rc = conv2int_drmd(ctx, mode_text, &mode); rc != 0) return rc;
  if (check_text != nullptr) {
    if (uint16_t rc = conv2int_drcd(ctx, check_text, &check); rc != 0) return rc;
    if (uint16_t rc = add_inst_drv(ctx, cmd.sr, mode, check); rc != 0) return rc;
  } else if (mode_text != nullptr) {
    return CLIM_ERROR(ctx, kRcDmWithoutC);
  }
  return fill_classified(cmd, 472);
}

uint16_t fill_updcm(CmCommand& cmd) {
  CO_CTX ctx = cmd.ctx;
  const char* name = cmd.frame.parm(0);
  uint8_t status = 0;
  if (name != nullptr) {
    dc_glob typed;
    if (uint16_t rc = conv2int_gname(ctx, name, &typed); rc != 0) return rc;
    uint32_t classification = 0;
    if (uint16_t rc = resolve_filename(ctx, name, &typed, slot(cmd.sr, 1), &classification, nullptr, nullptr, 1);
        rc != 0)
      return rc;
    bytes::store32le(cmd.opt(0), classification);
    if (uint16_t rc = conv2int_cmst(ctx, cmd.updcm_status, &classification, &status); rc != 0) return rc;
    *cmd.opt(11) = status;
    set_kind(cmd.sr, 1, sr::kKindFile);
  } else {
    if (uint16_t rc = conv2int_cmst(ctx, cmd.updcm_status, nullptr, &status); rc != 0) return rc;
    *cmd.opt(6) = status;
  }
  cmd.set_action_if("I");
  cmd.put16(4, cmd.option("F") != nullptr ? 16 : 48);
  return apply_cm(ctx, cmd.args(), cmd.sr, nullptr);
}

uint16_t fill_rem(CmCommand& cmd) {
  if (uint16_t rc = get_disconnected_options(cmd.ctx, cmd.sr, cmd.args()); rc != 0) return rc;
  cmd.put16(0, 32);
  if (uint16_t rc = dskarea(cmd, 2); rc != 0) return rc;
  cmd.set_action_if("I");
  return fill_classified(cmd, 4);
}

uint16_t fill_acc(CmCommand& cmd) {
  if (uint16_t rc = get_disconnected_options(cmd.ctx, cmd.sr, cmd.args()); rc != 0) return rc;
  cmd.set_action_if("I");
  return fill_classified(cmd, 0);
}

// Whether the catalog holds anything that `pattern` matches: 0 no, 1 yes,
// or a reported rc (above 1).
uint16_t catalog_has(CO_CTX ctx, const std::string& pattern) {
  dc_glob glob;
  if (uint16_t rc = conv2int_gname(ctx, pattern.c_str(), &glob); rc != 0) return rc;
  uint8_t* qc = clim_block(ctx, Rblk::qc);
  if (qc == nullptr) return kCmreqRcNoMemory;
  clim_fill_header(ctx, qc, RB_MATCH_CAT, clim_block_len(Rblk::qc));
  std::memcpy(qc + 28, &glob, sizeof glob);
  issue_rbapi(ctx, qc);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (rc == kNoMatch) return 0;
  if (rc == 0 || rc == 0x5040) return 1;
  return handle_rbapi_rc(ctx, rc, nullptr);
}

uint16_t fill_uninst(CmCommand& cmd) {
  CO_CTX ctx = cmd.ctx;
  if (uint16_t rc = get_disconnected_options(ctx, cmd.sr, cmd.args()); rc != 0) return rc;
  set_kind(cmd.sr, 1, sr::kKindFile);
  const std::string product = cmd.frame.parm(0);
  for (const char* marker : {"*", "?", "(H)", "(L)", "(h)", "(l)"})
    if (product.find(marker) != std::string::npos) return CLIM_ERROR(ctx, kRcWildProduct);
  dc_glob glob;
  if (uint16_t rc = conv2int_gname(ctx, product.c_str(), &glob); rc != 0) return rc;
  if (co_find_subtree(ctx, &glob) != kNoSubtree) return CLIM_ERROR(ctx, kRcTokenProduct);
  bool found = false;
  for (const char* level : {".REF.*", ".UPD.*", ".FIX.*"}) {
    const uint16_t has = catalog_has(ctx, product + level);
    if (has > 1) return has;
    if ((found = has == 1)) break;
  }
  if (!found) return CLIM_ERROR(ctx, kRcNoProduct, "%s", product.c_str());
  if (uint16_t rc = conv2int_gname(ctx, product.c_str(), slot(cmd.sr, 1)); rc != 0) return rc;
  if (uint16_t rc = dskarea(cmd, 0); rc != 0) return rc;
  cmd.set_action_if("I");
  cmd.put16(2, 16);
  return apply_cm(ctx, cmd.args(), cmd.sr, nullptr);
}

uint16_t fill_act(CmCommand& cmd) {
  cmd.put16(0, cmd.option("F") != nullptr ? 32 : 16);
  cmd.put16(2, 255);
  if (uint16_t rc = get_disconnected_options(cmd.ctx, cmd.sr, cmd.args()); rc != 0) return rc;
  return apply_cm(cmd.ctx, cmd.args(), cmd.sr, nullptr);
}

void put_arguments(CmCommand& cmd) {
  if (const char* a = cmd.option("A"); a != nullptr) bytes::field_put(reinterpret_cast<char*>(cmd.opt(0)), 254, a);
  cmd.put16(254, 1);
}

uint16_t fill_exec(CmCommand& cmd) {
  put_arguments(cmd);
  return fill_classified(cmd, 260);
}

uint16_t fill_execf(CmCommand& cmd) {
  put_arguments(cmd);
  put_file_name(cmd);
  return apply_cm(cmd.ctx, cmd.args(), cmd.sr, nullptr);
}

uint16_t fill_del(CmCommand& cmd) {
  cmd.put16(0, 1);
  return fill_discarded(cmd);
}

uint16_t fill_delf(CmCommand& cmd) {
  cmd.put16(0, 1);
  put_file_name(cmd);
  return apply_cm(cmd.ctx, cmd.args(), cmd.sr, nullptr);
}

uint16_t fill_vercm(CmCommand& cmd) {
  if (uint16_t rc = name_into_slot2(cmd, cmd.frame.parm(0)); rc != 0) return rc;
  cmd.set_action_if("I");
  return apply_cm(cmd.ctx, cmd.args(), cmd.sr, nullptr);
}

uint16_t fill_plain(CmCommand& cmd) { return apply_cm(cmd.ctx, cmd.args(), cmd.sr, nullptr); }

enum MemberIndex {
  kInv,
  kCmreqAuth,
  kUnauth,
  kInst,
  kUpdcm,
  kRem,
  kAcc,
  kUninst,
  kAct,
  kExec,
  kExecf,
  kDel,
  kDelf,
  kVercm
};

const Member kMembers[] = {
    {"cfp_inv", 14, 0, 1, kCmreqNoParms, kInvOptions, fill_plain},
    {"cfp_auth", 65, 0, 0, kGnameParms, kInvOptions, fill_discarded},
    {"cfp_unauth", 66, 0, 0, kGnameParms, kInvOptions, fill_discarded},
    {"cfp_inst", 1, 0, 1, kInstParms, kInstOptions, fill_inst},
    {"cfp_updcm", 73, 0, 1, kOptGnameParms, kUpdcmOptions, fill_updcm},
    {"cfp_rem", 2, 0, 1, kGnameParms, kRemOptions, fill_rem},
    {"cfp_acc", 3, 0, 1, kGnameParms, kAccOptions, fill_acc},
    {"cfp_uninst", 13, 0, 1, kProductParms, kUninstOptions, fill_uninst},
    {"cfp_act", 4, 0, 1, kCmreqNoParms, kActOptions, fill_act},
    {"cfp_exec", 5, 0, 1, kGnameParms, kExecOptions, fill_exec},
    {"cfp_execf", 5, 512, 1, kFileParms, kExecOptions, fill_execf},
    {"cfp_del", 8, 0, 0, kGnameParms, kInvOptions, fill_del},
    {"cfp_delf", 8, 256, 0, kFileParms, kInvOptions, fill_delf},
    {"cfp_vercm", 71, 0, 1, kGnameParms, kVercmOptions, fill_vercm},
};

// The steps between the parse and the closing of the session.
uint16_t submit_member(CmCommand& cmd) {
  CO_CTX ctx = cmd.ctx;
  const Member& m = cmd.member;
  char* workstation = nullptr;
  char* dest_file = nullptr;
  if (uint16_t rc = chk_base_sys(ctx, cmd.args(), &workstation, &dest_file, 0); rc != 0) return rc;
  if (m.fill == fill_updcm && (cmd.updcm_status = cmd.option("N")) == nullptr) return CLIM_ERROR(ctx, kRcNoStatus);
  if (uint16_t rc = conn_to_svr(ctx, cmd.args(), 0, 0, 1); rc != 0) return rc;
  if (m.fill == fill_inst) {
    cmd.not_removable = cmd.option("N") != nullptr;
    cmd.accept = cmd.option("A") != nullptr;
    if (cmd.not_removable && cmd.accept) return CLIM_ERROR(ctx, kRcNoAndAccept);
  }
  if ((cmd.sr = clim_block(ctx, Rblk::sr)) == nullptr) return kCmreqRcNoMemory;
  fill_common(ctx, cmd.sr, m);
  const uint16_t rc = workstation != nullptr || dest_file == nullptr
                          ? read_destlst(ctx, cmd.args(), workstation, cmd.sr, 0, m.type)
                          : read_filelst(ctx, dest_file, cmd.sr);
  if (rc != 0) return rc;
  return m.fill(cmd);
}

uint16_t run_member(CO_CTX ctx, int argc, char** argv, MemberIndex index) {
  const Member& m = kMembers[index];
  CommandFrame frame(ctx, m.handler);
  clim_set_fully_disc(ctx, m.fully_disc);
  static const std::vector<std::vector<option_table>> tables = [] {
    std::vector<std::vector<option_table>> t;
    for (const Member& member : kMembers) t.push_back(make_options(member.options));
    return t;
  }();
  if (uint16_t rc = clim_parse(ctx, frame.args(), argc, argv, m.parms, tables[index].data()); rc != 0)
    return frame.finish(rc);
  CmCommand cmd{ctx, m, frame};
  return frame.finish(submit_member(cmd));
}

}  // namespace

void clim_sr_fill_common(CO_CTX ctx, uint8_t* sr, uint16_t type, uint32_t flags) {
  clim_fill_header(ctx, sr, RB_SCHED_REQUEST, sr::kBlockLen);
  bytes::store16le(sr + sr::kLocal, 1);
  bytes::store16le(sr + RB_SR_TYPE, type);
  bytes::store32le(sr + RB_SR_FLAGS, flags);
  bytes::field_put(reinterpret_cast<char*>(sr) + sr::kOriginator, kNameLen,
                   bytes::field_get(tws_of(ctx)->session_target, kNameLen));
  bytes::store32le(sr + sr::kDataUfid, QE_NO_UFID);
  bytes::store32le(sr + sr::kSourceUfid, QE_NO_UFID);
  for (int n = 0; n < 4; ++n) co_init_glob(ctx, slot(sr, n));
  for (int n = 0; n < 3; ++n) set_kind(sr, n, sr::kKindNone);
}

uint16_t clim_parse(CO_CTX ctx, parsed_args& args, int argc, char** argv, const parm_table* parms,
                    const option_table* options) {
  args.next_arg = 2;
  const uint16_t rc = parse_arguments(ctx, &args, argc, argv, parms, options);
  return rc == 0 ? 0 : handle_parser_rc(ctx, rc, &args, nullptr);
}

uint16_t get_disconnected_options(CO_CTX ctx, uint8_t* sr_block, parsed_args* args) {
  char* dc = nullptr;
  char* hd = nullptr;
  get_option(ctx, args, "DC", &dc);
  get_option(ctx, args, "HD", &hd);
  if (hd != nullptr && dc == nullptr) return CLIM_ERROR(ctx, kRcHdWithoutDc);
  bytes::store16le(sr_block + sr::kDiscFlags, dc == nullptr ? 0 : hd == nullptr ? 1 : 3);
  return 0;
}

uint16_t apply_cm(CO_CTX ctx, parsed_args* args, uint8_t* sr_block, uint8_t* classification) {
  const uint16_t type = bytes::load16le(sr_block + RB_SR_TYPE);
  if (classification != nullptr) {
    const char* text = args->parms[0];
    dc_glob typed;
    if (uint16_t rc = conv2int_gname(ctx, text, &typed); rc != 0) return rc;
    uint32_t cls = 0;
    uint8_t compressed = 0;
    if (uint16_t rc = resolve_filename(ctx, text, &typed, slot(sr_block, 1), &cls, nullptr, &compressed, 1); rc != 0)
      return rc;
    bytes::store32le(classification, cls);
    if (type == kTypeInstall && compressed == 1) {
      char dotted[80];
      return CLIM_ERROR(ctx, kCmreqRcCompressed, "%s", co_glob_to_dot(ctx, dotted, slot(sr_block, 1)));
    }
    set_kind(sr_block, 1, sr::kKindFile);
    if (type == kTypeDelete) {
      // Delete by name: the file goes to the third slot.
      std::memcpy(slot(sr_block, 2), slot(sr_block, 1), sizeof(dc_glob));
      set_kind(sr_block, 2, sr::kKindDelete);
      sr_block[sr::kDeleteByName] = 1;
      set_kind(sr_block, 1, sr::kKindNone);
      co_init_glob(ctx, slot(sr_block, 1));
    }
  }
  if (uint16_t rc = apply_date_rec(ctx, args, sr_block); rc != 0) return rc;
  issue_rbapi(ctx, sr_block);
  return clim_submitted(ctx, sr_block, static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC));
}

uint16_t cfp_inv(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kInv); }
uint16_t cfp_auth(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kCmreqAuth); }
uint16_t cfp_unauth(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kUnauth); }
uint16_t cfp_inst(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kInst); }
uint16_t cfp_updcm(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kUpdcm); }
uint16_t cfp_rem(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kRem); }
uint16_t cfp_acc(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kAcc); }
uint16_t cfp_uninst(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kUninst); }
uint16_t cfp_act(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kAct); }
uint16_t cfp_exec(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kExec); }
uint16_t cfp_execf(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kExecf); }
uint16_t cfp_del(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kDel); }
uint16_t cfp_delf(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kDelf); }
uint16_t cfp_vercm(CO_CTX ctx, int argc, char** argv) { return run_member(ctx, argc, argv, kVercm); }
