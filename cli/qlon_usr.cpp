// ADDUSR and UPDUSR: users of the server.
//
//   ADDUSR user profile [-KT key ...] [-KD key ...] [-T target ... | -A [-X target ...]]
//          [-D description] [-I password]
//   UPDUSR user [profile] [-KT key ...] [-KD key ...] [-T target ...] [-A]
//          [-X target ...] [-D description] [-R]
//
// The USER_DEFINITION record (mora/db/db_user.h) is built in the data area
// of rblk_ae_udef and written with one 'AE': ADDUSR from a zeroed record,
// UPDUSR from the record as read, so that a field no option names goes back
// as it was. The login targets of a user are in one of three states, the
// pair (all_trg, excl_trg): (0, 0) only the listed targets, (1, 0) every
// target, (1, 1) every target but the listed ones. UPDUSR moves between
// them by the table kTargetTable below.
//
// Nothing is sent before every check has passed; the password fields of
// the kept user blocks are wiped before either command returns.
#include <cstring>
#include <string>
#include <vector>

#include "cli/qlon_pieces.h"
#include "cli/qlon_users.h"
#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/uc_akey.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kUsrRcExists = 335, kUsrRcNoUser = 334, kUsrRcNoProfile = 340, kRcTargetOption = 60, kRcBadMix = 63,
                   kRcNotListed = 371, kRcListFull = 372, kRcPwdLength = 453, kUsrRcRefused = 431;
constexpr uint16_t kUsrActionAdd = 1, kUsrActionUpdate = 2;
constexpr uint16_t kUsrRbUserRefused = 0x3156;
constexpr size_t kUsrMinPwd = 6, kUsrMaxPwd = 8;

const parm_table kAddParms[] = {
    {UC_PARM_MANDATORY, 8, 337, 0}, {UC_PARM_MANDATORY, 8, 336, 0}, {UC_PARM_END, 0, 0, 0}};
const parm_table kUpdParms[] = {
    {UC_PARM_MANDATORY, 8, 337, 0}, {UC_PARM_OPTIONAL, 8, 336, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kUsrAddOptions[] = {
    {"KT", 8, 338, 31, 0}, {"KD", 8, 338, 31, 0}, {"T", 63, 51, 15, 0},          {"A", 0, 0, 0, 0},
    {"X", 63, 51, 15, 0},  {"D", 59, 45, 0, 0},   {"I", UC_ANY_LENGTH, 0, 0, 0}, {"U", 8, 53, 0, 0},
    {"P", 8, 378, 0, 0},   {"", 0, 0, 0, 0},
};
const option_table kUsrUpdOptions[] = {
    {"KT", 8, 338, 31, 0}, {"KD", 8, 338, 31, 0}, {"T", 63, 51, 15, 0}, {"A", 0, 0, 0, 0},   {"X", 63, 51, 15, 0},
    {"D", 59, 45, 0, 0},   {"R", 0, 0, 0, 0},     {"U", 8, 53, 0, 0},   {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0},
};

// 16 slots of 64 bytes, the form of the record's login-target list.
using TargetList = char[kLoginSlots][kLoginSlotLen];

// Checks each value of a login-target option and puts it into `list`.
uint16_t collect_targets(CO_CTX ctx, const std::vector<char*>& values, TargetList& list) {
  std::vector<char*> before;
  for (char* name : values) {
    bytes::field_put(list[before.size()], kLoginSlotLen, name);
    if (uint16_t rc = clim_check_login_target(ctx, name, before); rc != 0) return rc;
    before.push_back(name);
  }
  return 0;
}

uint16_t query_profile(CO_CTX ctx, const char* name) {
  const AUTH_PROFILE* profile = nullptr;
  const uint16_t rc = clim_profile_query(ctx, name, &profile);
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kUsrRcNoProfile, "%s", name);
  if (rc == kRcNoMemory || rc == 0) return rc;
  return handle_rbapi_rc(ctx, rc, nullptr);
}

// The -KT and -KD options into the record's masks; `replace`: a given
// option starts from no key (UPDUSR), else from the record's mask.
uint16_t read_key_options(CO_CTX ctx, CommandFrame& cmd, USER_DEFINITION* u, bool replace) {
  std::vector<char*> tak = clim_option_values(cmd, "KT");
  if (replace && !tak.empty()) u->tak = 0;
  if (uint16_t rc = clim_read_keys(ctx, tak, AK_TABLE_TAK, &u->tak); rc != 0) return rc;
  std::vector<char*> dak = clim_option_values(cmd, "KD");
  if (replace && !dak.empty()) u->dak = 0;
  return clim_read_keys(ctx, dak, AK_TABLE_DAK, &u->dak);
}

uint16_t send_user(CO_CTX ctx, const USER_DEFINITION& u, const char* name) {
  const uint16_t rc = clim_user_send(ctx, u);
  if (rc == kUsrRbUserRefused) return CLIM_ERROR(ctx, kUsrRcRefused, "%s", name);
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

// ---- ADDUSR ---------------------------------------------------------------------------------------

uint16_t add_targets(CO_CTX ctx, CommandFrame& cmd, USER_DEFINITION* u) {
  const bool all = cmd.option("A") != nullptr;
  const std::vector<char*> allowed = clim_option_values(cmd, "T");
  const std::vector<char*> excluded = clim_option_values(cmd, "X");
  if ((all && !allowed.empty()) || (!all && !excluded.empty())) return CLIM_ERROR(ctx, kRcTargetOption);
  const std::vector<char*>& listed = all ? excluded : allowed;
  u->all_trg = all ? 1 : 0;
  u->excl_trg = all && !excluded.empty() ? 1 : 0;
  if (uint16_t rc = collect_targets(ctx, listed, u->trgs); rc != 0) return rc;
  u->num_trgs = static_cast<uint16_t>(listed.size());
  return 0;
}

uint16_t add_user(CO_CTX ctx, CommandFrame& cmd) {
  const char* name = cmd.parm(0);
  const char* profile = cmd.parm(1);
  if (uint16_t rc = check_usrname(ctx, name); rc != 0) return rc;
  if (uint16_t rc = clim_user_prepare(ctx, kUsrActionAdd); rc != 0) return rc;
  ClimUser record;
  USER_DEFINITION* u = &record.u;
  uint16_t rc = clim_user_query(ctx, name, u);
  if (rc == kRcNoMemory) return rc;
  if (rc != kRbNotFound) {
    if (rc != 0 && (rc = handle_rbapi_rc(ctx, rc, nullptr)) != 0) return rc;
    return CLIM_ERROR(ctx, kUsrRcExists, "%s", name);
  }
  bytes::field_put(u->name, name);
  if ((rc = query_profile(ctx, profile)) != 0) return rc;
  bytes::field_put(u->profile, profile);
  if ((rc = read_key_options(ctx, cmd, u, false)) != 0) return rc;
  if ((rc = add_targets(ctx, cmd, u)) != 0) return rc;
  if (const char* description = cmd.option("D"); description != nullptr) bytes::field_put(u->descr, description);
  if (char* password = cmd.option("I"); password != nullptr) {
    const size_t n = std::strlen(password);
    if (n >= kUsrMinPwd && n <= kUsrMaxPwd) bytes::field_put(u->password, password);
    // The typed password leaves the argument vector once it is taken.
    clim_wipe(password, n);
    if (n < kUsrMinPwd || n > kUsrMaxPwd) return CLIM_ERROR(ctx, kRcPwdLength, "%s", "");
  }
  return send_user(ctx, *u, name);
}

// ---- UPDUSR ---------------------------------------------------------------------------------------

// The operations of a cell, applied in this order.
enum Op : uint8_t { kClear = 1, kXoutTin = 2, kToutXin = 4 };
struct Cell {
  uint16_t all_trg, excl_trg;
  uint8_t ops;
};
// Row: the state as read (all_trg + excl_trg); column: -A, -T, -X, -A -X, -T -X.
constexpr Cell kTargetTable[3][5] = {
    {{1, 0, kClear}, {0, 0, kXoutTin}, {0, 0, kXoutTin}, {1, 1, kClear | kToutXin}, {0, 0, kXoutTin}},
    {{1, 0, 0}, {0, 0, kXoutTin}, {1, 1, kToutXin}, {1, 1, kToutXin}, {0, 0, kXoutTin}},
    {{1, 0, kClear}, {1, 1, kToutXin}, {1, 1, kToutXin}, {1, 1, kToutXin}, {1, 1, kToutXin}},
};

bool same_slot(const char* a, const char* b) { return std::strncmp(a, b, kLoginSlotLen) == 0; }

}  // namespace

// Takes the `remove` names out of the first *count slots of `list` (a name
// not there is a warning) and appends the `add` names not yet there: 0, or
// 372 when the list would pass 16 names.
uint16_t update_targets(CO_CTX ctx, uint16_t* count, char (*list)[kLoginSlotLen],
                        const char (*remove)[kLoginSlotLen], const char (*add)[kLoginSlotLen]) {
  uint16_t n = *count;
  for (int r = 0; r < kLoginSlots && remove[r][0] != '\0'; ++r) {
    int at = 0;
    while (at < n && !same_slot(list[at], remove[r])) ++at;
    if (at == n) {
      const std::string name(bytes::field_get(remove[r], kLoginSlotLen));
      CLIM_ERROR(ctx, kRcNotListed, "%s", name.c_str());
      continue;
    }
    std::memmove(list[at], list[at + 1], (kLoginSlots - 1 - at) * kLoginSlotLen);
    std::memset(list[kLoginSlots - 1], 0, kLoginSlotLen);
    --n;
  }
  for (int a = 0; a < kLoginSlots && add[a][0] != '\0'; ++a) {
    bool there = false;
    for (int i = 0; i < n && !there; ++i) there = same_slot(list[i], add[a]);
    if (there) continue;
    if (n == kLoginSlots) {
      *count = n;
      return CLIM_ERROR(ctx, kRcListFull);
    }
    std::memcpy(list[n++], add[a], kLoginSlotLen);
  }
  *count = n;
  return 0;
}

namespace {

uint16_t update_login_targets(CO_CTX ctx, CommandFrame& cmd, USER_DEFINITION* u) {
  const bool all = cmd.option("A") != nullptr;
  const std::vector<char*> t_values = clim_option_values(cmd, "T");
  const std::vector<char*> x_values = clim_option_values(cmd, "X");
  TargetList t_list{}, x_list{};
  if (uint16_t rc = collect_targets(ctx, t_values, t_list); rc != 0) return rc;
  if (uint16_t rc = collect_targets(ctx, x_values, x_list); rc != 0) return rc;
  if (all && !t_values.empty()) return CLIM_ERROR(ctx, kRcBadMix);
  const int column = (all ? 1 : 0) + (t_values.empty() ? 0 : 2) + (x_values.empty() ? 0 : 3) - 1;
  if (column < 0) return 0;
  const int row = u->all_trg + u->excl_trg;
  const std::string name(bytes::field_get(u->name));
  if (row > 2) return clim_corrupt_record(ctx, "user", name.c_str(), "login-target state not known");
  const Cell& cell = kTargetTable[row][column];
  u->all_trg = cell.all_trg;
  u->excl_trg = cell.excl_trg;
  if (cell.ops & kClear) {
    std::memset(u->trgs, 0, sizeof u->trgs);
    u->num_trgs = 0;
  }
  for (Op op : {kXoutTin, kToutXin}) {
    if ((cell.ops & op) == 0) continue;
    const bool x_out = op == kXoutTin;
    if (uint16_t rc = update_targets(ctx, &u->num_trgs, u->trgs, x_out ? x_list : t_list, x_out ? t_list : x_list);
        rc != 0)
      return rc;
    if (u->all_trg == 1 && u->trgs[0][0] == '\0') u->excl_trg = 0;
  }
  return 0;
}

uint16_t update_user(CO_CTX ctx, CommandFrame& cmd) {
  const char* name = cmd.parm(0);
  const char* profile = cmd.parm(1);
  if (uint16_t rc = check_usrname(ctx, name); rc != 0) return rc;
  if (uint16_t rc = clim_user_prepare(ctx, kUsrActionUpdate); rc != 0) return rc;
  ClimUser record;
  USER_DEFINITION* u = &record.u;
  uint16_t rc = clim_user_query(ctx, name, u);
  if (rc == kRcNoMemory) return rc;
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kUsrRcNoUser, "%s", name);
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  if (u->num_trgs > kLoginSlots) return clim_corrupt_record(ctx, "user", name, "more than 16 login targets");
  if (profile != nullptr && profile[0] != '\0') {
    if ((rc = query_profile(ctx, profile)) != 0) return rc;
    bytes::field_put(u->profile, profile);
  }
  if (cmd.option("R") != nullptr) u->attempts_left = 0;
  if ((rc = read_key_options(ctx, cmd, u, true)) != 0) return rc;
  if ((rc = update_login_targets(ctx, cmd, u)) != 0) return rc;
  if (const char* description = cmd.option("D"); description != nullptr) bytes::field_put(u->descr, description);
  return send_user(ctx, *u, name);
}

}  // namespace

uint16_t cfp_addusr(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_addusr");
  UserBlocksWipe wipe(ctx);
  if (uint16_t rc = cmd.start(argc, argv, kAddParms, kUsrAddOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(add_user(ctx, cmd));
}

uint16_t cfp_updusr(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_updusr");
  UserBlocksWipe wipe(ctx);
  if (uint16_t rc = cmd.start(argc, argv, kUpdParms, kUsrUpdOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(update_user(ctx, cmd));
}
