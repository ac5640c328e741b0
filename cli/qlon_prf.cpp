// ADDPRF, UPDPRF, DELPRF and LSPRF: authorization profiles.
//
//   ADDPRF name [-T y|n] [-M y|n] [-V y|n] [-E y|n] [-A y|n] [-S y|n] [-R y|n]
//               [-C n|v|m] [-D n|v|m] [-B n|v|m] [-Q n|v|m] [-F y|n] [-L y|n]
//   UPDPRF name (the same options)
//   DELPRF name [-F]
//   LSPRF [name or pattern] [-L]
//
// AUTH_PROFILE (28 bytes, record type 23), as the options set it:
//   0 name[16]  16 -C level  17 -B level  18 -M 0x01 -E 0x02 -A 0x04 -V 0x08
//   19 -S 0x01 -R 0x02  20 -Q level  21 -D level  22 -T inverted (0 = yes)
//   23 -F 0x01  24 -L 0x01  25 reserved[3]
// A profile must grant a right of bytes 16 to 21 or 23: -T and -L alone
// grant none. The record is written with one 'AE' (action 1 add, 2
// update); UPDPRF starts from the stored record, so a byte no option names
// goes back as read, and it writes nothing when no option is given.
#include <cstring>
#include <string>

#include "cli/qlon_conv.h"
#include "cli/qlon_disp.h"
#include "cli/qlon_list.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_users.h"
#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/rb/rb_lists.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kPrfRcBadName = 340, kRcExists = 375, kPrfRcNoRight = 456, kPrfRcNoProfile = 387, kPrfRcNoUser = 339;
constexpr uint16_t kPrfActionAdd = 1, kPrfActionUpdate = 2;
constexpr uint16_t kPrfConfirmDelete = 43864;
constexpr uint16_t kPrfListChunk = 907;
constexpr uint16_t kProfileLine = 43833;
constexpr size_t kT = 22;

const parm_table kNameParm[] = {{UC_PARM_MANDATORY, 8, 336, 0}, {UC_PARM_END, 0, 0, 0}};
const parm_table kListParm[] = {{UC_PARM_OPTIONAL, 8, 336, 0}, {UC_PARM_END, 0, 0, 0}};

// One option: its tag, its byte and bit (0: a level N/V/M), its rc.
struct Right {
  const char* tag;
  size_t byte;
  uint8_t bit;
  uint16_t rc;
};
// In the order the options are applied.
constexpr Right kRights[] = {
    {"T", kT, 0, 95},    {"M", 18, 0x01, 96}, {"V", 18, 0x08, 282}, {"E", 18, 0x02, 97}, {"A", 18, 0x04, 98},
    {"S", 19, 0x01, 104}, {"R", 19, 0x02, 108}, {"C", 16, 0, 109},   {"D", 21, 0, 110},   {"B", 17, 0, 111},
    {"Q", 20, 0, 112},    {"F", 23, 0x01, 373}, {"L", 24, 0x01, 374},
};

const option_table kDefineOptions[] = {
    {"A", 1, 98, 0, 0},  {"B", 1, 111, 0, 0}, {"E", 1, 97, 0, 0},  {"M", 1, 96, 0, 0},  {"C", 1, 109, 0, 0},
    {"D", 1, 110, 0, 0}, {"Q", 1, 112, 0, 0}, {"R", 1, 108, 0, 0}, {"S", 1, 104, 0, 0}, {"T", 1, 95, 0, 0},
    {"V", 1, 282, 0, 0}, {"F", 1, 373, 0, 0}, {"L", 1, 374, 0, 0}, {"U", 8, 53, 0, 0},  {"P", 8, 378, 0, 0},
    {"", 0, 0, 0, 0},
};
const option_table kDeleteOptions[] = {{"F", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};
const option_table kPrfListOptions[] = {{"L", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};

// Y sets the option's bit, N clears it; -T is stored inverted. A value the
// converter refuses changes nothing.
uint16_t update_auth_flag(CO_CTX ctx, const Right& right, char* value, uint8_t* record) {
  uint16_t answer = 0;
  if (conv2int_yesno(ctx, value, &answer) != 0) return CLIM_ERROR(ctx, right.rc);
  const bool yes = answer == 0;
  if (right.byte == kT)
    record[kT] = yes ? 0 : 1;
  else if (yes)
    record[right.byte] |= right.bit;
  else
    record[right.byte] &= static_cast<uint8_t>(~right.bit);
  return 0;
}

uint16_t update_level(CO_CTX ctx, const Right& right, char* value, uint8_t* record) {
  uint8_t level = 0;
  if (conv2int_auth(ctx, value, &level) != 0) return CLIM_ERROR(ctx, right.rc);
  record[right.byte] = level;
  return 0;
}

// Applies the given options in their fixed order; *given counts them.
uint16_t apply_rights(CO_CTX ctx, CommandFrame& cmd, uint8_t* record, int* given) {
  for (const Right& right : kRights) {
    char* value = cmd.option(right.tag);
    if (value == nullptr) continue;
    ++*given;
    const uint16_t rc = right.bit == 0 && right.byte != kT ? update_level(ctx, right, value, record)
                                                           : update_auth_flag(ctx, right, value, record);
    if (rc != 0) return rc;
  }
  return 0;
}

bool grants_a_right(const uint8_t* record) {
  for (size_t at : {16, 17, 18, 19, 20, 21, 23})
    if (record[at] != 0) return true;
  return false;
}

bool plain_name(const char* name) { return std::strpbrk(name, "*?\\") == nullptr; }

// The add block with `action`, its record zeroed; null after rc 87.
uint8_t* prepare_profile(CO_CTX ctx, uint16_t action) {
  return clim_prepare_add(ctx, Rblk::ae_aprf, action, kRecProfile, kProfileLen);
}

uint16_t define_profile(CO_CTX ctx, CommandFrame& cmd, uint16_t action) {
  const char* name = cmd.parm(0);
  if (!plain_name(name)) return CLIM_ERROR(ctx, kPrfRcBadName, "%s", name);
  uint8_t* ae = prepare_profile(ctx, action);
  if (ae == nullptr) return kRcNoMemory;
  uint8_t* record = ae + kAeData;
  const AUTH_PROFILE* stored = nullptr;
  const uint16_t rc = clim_profile_query(ctx, name, &stored);
  if (rc == kRcNoMemory) return rc;
  if (action == kPrfActionAdd) {
    if (rc == 0) return CLIM_ERROR(ctx, kRcExists, "%s", name);
    if (rc != kRbNotFound) return handle_rbapi_rc(ctx, rc, nullptr);
    bytes::field_put(reinterpret_cast<char*>(record), kUserNameLen, name);
    record[kT] = 1;
  } else {
    if (rc == kRbNotFound) return CLIM_ERROR(ctx, kPrfRcBadName, "%s", name);
    if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
    std::memcpy(record, stored, kProfileLen);
  }
  int given = 0;
  if (uint16_t applied = apply_rights(ctx, cmd, record, &given); applied != 0) return applied;
  if (action == kPrfActionUpdate && given == 0) return 0;
  if (!grants_a_right(record)) return CLIM_ERROR(ctx, kPrfRcNoRight, "%s", name);
  return clim_send(ctx, ae);
}

uint16_t delete_profile(CO_CTX ctx, CommandFrame& cmd) {
  const char* name = cmd.parm(0);
  const AUTH_PROFILE* stored = nullptr;
  uint16_t rc = clim_profile_query(ctx, name, &stored);
  if (rc == kRcNoMemory) return rc;
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kPrfRcNoProfile, "%s", name);
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  if (!clim_confirmed_delete(ctx, cmd, kPrfConfirmDelete, kRecProfile, name, &rc)) return 0;
  if (rc == kRcNoMemory) return rc;
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kPrfRcBadName, "%s", name);
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

// ---- LSPRF ---------------------------------------------------------------------------------

std::string prf_word(char* text) { return text == nullptr ? std::string() : std::string(text); }

std::string yes_no(CO_CTX ctx, bool yes) {
  char* text = nullptr;
  conv2ext_yesno(ctx, yes ? 0 : 1, &text, 0);
  return prf_word(text);
}

std::string level(CO_CTX ctx, uint8_t value, uint16_t area) {
  char* text = nullptr;
  conv2ext_auth(ctx, value, &text, 0, area);
  return prf_word(text);
}

void show_profile(CO_CTX ctx, const uint8_t* p, bool long_form) {
  clim_show(ctx, kProfileLine, {bytes::field_get(reinterpret_cast<const char*>(p), kUserNameLen)});
  if (!long_form) return;
  constexpr uint16_t kQueues = 2, kOther = 1;
  clim_show(ctx, 34726, {yes_no(ctx, p[kT] == 0)});
  clim_show(ctx, 34727, {yes_no(ctx, p[18] & 0x01)});
  clim_show(ctx, 43594, {yes_no(ctx, p[18] & 0x08)});
  clim_show(ctx, 34728, {yes_no(ctx, p[18] & 0x02)});
  clim_show(ctx, 34729, {yes_no(ctx, p[18] & 0x04)});
  clim_show(ctx, 34730, {level(ctx, p[17], kOther)});
  clim_show(ctx, 34731, {yes_no(ctx, p[19] & 0x01)});
  clim_show(ctx, 34732, {yes_no(ctx, p[19] & 0x02)});
  clim_show(ctx, 34733, {level(ctx, p[20], kQueues)});
  clim_show(ctx, 34734, {level(ctx, p[21], kOther)});
  clim_show(ctx, 34574, {level(ctx, p[16], kOther)});
  clim_show(ctx, 43859, {yes_no(ctx, p[23] & 0x01)});
  clim_show(ctx, 43860, {yes_no(ctx, p[24] & 0x01)});
}

// The filter of the list: the name given, else the profile of the
// session's user, read from its record (whose password field is wiped).
uint16_t list_filter(CO_CTX ctx, const char* given, std::string* filter) {
  if (given != nullptr && given[0] != '\0') {
    *filter = given;
    return 0;
  }
  UserBlocksWipe wipe(ctx);
  const std::string user(bytes::field_get(tcb_user_id(ctx), kIdLen));
  ClimUser record;
  const uint16_t rc = clim_user_query(ctx, user.c_str(), &record.u);
  if (rc == kRcNoMemory) return rc;
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kPrfRcNoUser, "%s", user.c_str());
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  *filter = bytes::field_get(record.u.profile);
  return 0;
}

uint16_t list_profiles(CO_CTX ctx, CommandFrame& cmd) {
  std::string filter;
  if (uint16_t rc = list_filter(ctx, cmd.parm(0), &filter); rc != 0) return rc;
  constexpr uint16_t kBlockLen = 29696;
  co::TaskMemory memory(ctx, kBlockLen, "lsprf");
  auto* block = memory.get<uint8_t>();
  if (block == nullptr) return CLIM_ERROR(ctx, kRcNoMemory);
  clim_fill_header(ctx, block, RB_LIST_ENTRIES, kBlockLen);
  bytes::field_put(reinterpret_cast<char*>(block) + RB_LS_SELECT, kUserNameLen, filter);
  const bool long_form = cmd.option("L") != nullptr;
  bool listed = false;
  const uint16_t rc = clim_list_walk(ctx, block, kRecProfile, kPrfListChunk, kProfileLen, [&](const uint8_t* entry) {
    show_profile(ctx, entry, long_form);
    listed = true;
    return uint16_t{0};
  });
  if (rc != 0) return rc;
  return listed ? 0 : CLIM_ERROR(ctx, kPrfRcNoProfile, "%s", filter.c_str());
}

}  // namespace

uint16_t cfp_addprf(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_addprf");
  if (uint16_t rc = cmd.start(argc, argv, kNameParm, kDefineOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(define_profile(ctx, cmd, kPrfActionAdd));
}

uint16_t cfp_updprf(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_updprf");
  if (uint16_t rc = cmd.start(argc, argv, kNameParm, kDefineOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(define_profile(ctx, cmd, kPrfActionUpdate));
}

uint16_t cfp_delprf(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_delprf");
  if (uint16_t rc = cmd.start(argc, argv, kNameParm, kDeleteOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(delete_profile(ctx, cmd));
}

uint16_t cfp_lsprf(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_lsprf");
  if (uint16_t rc = cmd.start(argc, argv, kListParm, kPrfListOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(list_profiles(ctx, cmd));
}
