// What the commands of users, authorization profiles and access keys share:
// the user record's and the profile's blocks in the cache, the user-name
// rule, the access-key and login-target option rules, and the wipe of every
// password the kept user blocks held.
//
// Records: USER_DEFINITION (1236 bytes) and AUTH_PROFILE (28 bytes) of
// mora/db/db_user.h; the access-key table is its ak_table (mora/uc/uc_akey.h
// uses the same one).
//   rblk_qe_udef  'QE' of a user: the record comes back at RB_QE_DATA (44).
//   rblk_ae_udef  'AE' of a user: the record goes at 42, copied there from
//                 the command's aligned working copy (ClimUser).
//   rblk_qe_aprf  'QE' of a profile (75 bytes).
//
// Invariants:
//  1. Every command that touched the user blocks wipes their password
//     fields before it returns (UserBlocksWipe), whatever way it ends.
//  2. A login-target count that comes from the server is checked against 16
//     before a slot is read: a higher one is a corrupt record, nothing sent.
#pragma once
#include <cstdint>
#include <vector>

#include "cli/qlon_frame.h"
#include "cli/qlon_int.h"
#include "mora/db/db_user.h"

inline constexpr uint16_t kRecUser = 22, kRecProfile = 23, kRecTak = 24, kRecDak = 25;
inline constexpr size_t kUserNameLen = 16;
inline constexpr uint16_t kUserLen = sizeof(USER_DEFINITION), kProfileLen = sizeof(AUTH_PROFILE);

// A command's working copy of a user record, its password wiped when it goes.
struct ClimUser {
  USER_DEFINITION u{};
  ClimUser() = default;
  ClimUser(const ClimUser&) = delete;
  ClimUser& operator=(const ClimUser&) = delete;
  ~ClimUser();
};
// Readies the add block `kind` for `action` (1 add, 2 update) of one
// record of kind `rec_type`, `len` bytes long, sent whole: the block, or
// null after the reported rc 87.
uint8_t* clim_prepare_add(CO_CTX ctx, Rblk kind, uint16_t action, uint16_t rec_type, uint16_t len);
// Prepares rblk_ae_udef for `action` (1 add, 2 update): 0 or the reported
// rc 87.
uint16_t clim_user_prepare(CO_CTX ctx, uint16_t action);
// Sends `record` in rblk_ae_udef: the server's code (not reported).
uint16_t clim_user_send(CO_CTX ctx, const USER_DEFINITION& record);
// 'QE' of the user `name` into rblk_qe_udef: the server's code, 87
// reported; on 0 the answer's record is copied into *record.
uint16_t clim_user_query(CO_CTX ctx, const char* name, USER_DEFINITION* record);
// 'QE' of the profile `name` into rblk_qe_aprf: the server's code, 87
// reported; on 0 *profile points at the answer's record.
uint16_t clim_profile_query(CO_CTX ctx, const char* name, const AUTH_PROFILE** profile);
// Asks `question` about `name` unless -F answers it, then sends the 'DE'
// of the record of kind `rec_type` named `name`: false when the answer
// was no, else true with the server's code in *rc (not reported).
bool clim_confirmed_delete(CO_CTX ctx, CommandFrame& cmd, uint16_t question, uint16_t rec_type, const char* name,
                           uint16_t* rc);

// Clears the password fields of the kept user blocks when it goes.
class UserBlocksWipe {
 public:
  explicit UserBlocksWipe(CO_CTX ctx) : ctx_(ctx) {}
  ~UserBlocksWipe();
  UserBlocksWipe(const UserBlocksWipe&) = delete;
  UserBlocksWipe& operator=(const UserBlocksWipe&) = delete;

 private:
  CO_CTX ctx_;
};

// Whether every character of a name is a letter or a digit of the locale
// (an empty name is one).
bool clim_name_chars_ok(CO_CTX ctx, const char* name);
// 0, or rc 339 (KVXCLA60E, the name) reported.
uint16_t check_usrname(CO_CTX ctx, const char* name);

// The values of one option of the command, in command-line order.
std::vector<char*> clim_option_values(CommandFrame& cmd, const char* tag);

// The access-key option rule: `values` (upper-cased in place) into `mask`
// through the table of `which` (AK_TABLE_TAK or AK_TABLE_DAK), fetched
// here. ALL and NONE stand alone (rc 390); a name not in the table gives
// the converter's rc. 0 or the reported rc.
uint16_t clim_read_keys(CO_CTX ctx, std::vector<char*>& values, uint16_t which, uint32_t* mask);

// The login-target checks of one value against the names `before` it in
// its list: 487 twice, 486 not defined, 488 not a local target or no mode,
// 578 a disconnected client. 0 or the reported rc.
uint16_t clim_check_login_target(CO_CTX ctx, const char* name, const std::vector<char*>& before);

// The 16 slots of a login-target list.
inline constexpr int kLoginSlots = DB_USR_MAX_TRGS;
inline constexpr size_t kLoginSlotLen = sizeof(USER_DEFINITION::trgs[0]);

// UPDUSR's change of a login-target list: the `remove` names (a list of
// 16 slots, ended by the first empty one) leave the first *count slots of
// `list` (a name not there: warning 371, reported); then the `add` names
// not yet there join at the end. 0, or rc 372 (reported) when the list
// would pass 16 names.
uint16_t update_targets(CO_CTX ctx, uint16_t* count, char (*list)[kLoginSlotLen],
                        const char (*remove)[kLoginSlotLen], const char (*add)[kLoginSlotLen]);
