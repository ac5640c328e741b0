// The request-API wrappers of targets, groups, users and profiles: read,
// list, rename, hold, release and delete them, and read or change the
// authorization configuration. The converters turn the server's records
// into the GUI's list rows (TRG_GRP_INFO, USERS_LIST, AUTH_PROF_LIST) and
// the user record into USERS_INFO. Every wrapper ends with the parent
// window and the title of the boxes the hand-off may show, and returns the
// 16-bit code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/db/db_cfgwrite.h"
#include "mora/db/db_user.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/common/moraseq.h"

class ContentsList;

struct USERS_LIST {
  char user[16];
  char profile[16];
  char description[60];
};
static_assert(sizeof(USERS_LIST) == 92);

struct AUTH_PROF_LIST {
  char name[16];
};

struct USERS_INFO {
  char user[16];
  char password[16];  // the server's field as it holds it
  char description[60];
  char profile[16];
  uint32_t tak;
  uint32_t dak;
  uint16_t all_trg;
  uint16_t excl_trg;
  uint16_t num_names;
  char names[DB_USR_MAX_TRGS][64];
  uint8_t reserved[2];
};
static_assert(sizeof(USERS_INFO) == 1148 && offsetof(USERS_INFO, names) == 122);

using user_auth_config = USER_AUTH_CLASS;

// The target selection of an 'LS' list (copied into its filter area whole).
struct rb_filter_tg {
  char name[64];
  uint8_t type_mask;
  uint8_t show;
  uint8_t mode;
  uint8_t os;
  uint16_t os_mask[2];
  char server[64];
  uint16_t name_operator;
  uint8_t tak_flags;
  uint8_t reserved1;
  uint32_t tak_mask;
  uint8_t reserved2[8];
  uint32_t tree;
  char rule[4096];
};
static_assert(sizeof(rb_filter_tg) == RB_LS_SELECT_LEN && offsetof(rb_filter_tg, server) == 72 &&
              offsetof(rb_filter_tg, tak_mask) == 140 && offsetof(rb_filter_tg, rule) == 156);

struct rb_filter_udef {
  char user[16];
  char profile[16];
  char target[64];
};
static_assert(sizeof(rb_filter_udef) == 96);

// A class, not an alias: the list-window base declares it ahead.
class TargetSequence : public TypedSequence<TRG_GRP_INFO> {
 public:
  using TypedSequence::TypedSequence;
};
using UserSequence = TypedSequence<USERS_LIST>;
using AuthSequence = TypedSequence<AUTH_PROF_LIST>;

short rbapi_del_target(char* name, Window* window, unsigned int title);
short rbapi_del_group(char* name, Window* window, unsigned int title);
short rbapi_del_dyngroup(char* name, Window* window, unsigned int title);
short rbapi_del_user(char* name, Window* window, unsigned int title);
short rbapi_del_auth(char* name, Window* window, unsigned int title);
short rbapi_hld_rel(char* name, int hold, Window* window, unsigned int title);
short rbapi_rename_target(char* old_name, char* new_name, Window* window, unsigned int title);
// Database 4 targets, 6 groups. A list that reached the GUI's limit shows
// message 7190 and answers 0 with its 15001 rows.
short rbapi_get_targets(TargetSequence* list, unsigned short* count, rb_filter_tg* filter, unsigned short database,
                        Window* window, unsigned int title);
short rbapi_get_users(UserSequence* list, unsigned short* count, rb_filter_udef* filter, Window* window,
                      unsigned int title);
short rbapi_get_profiles(AuthSequence* list, unsigned short* count, Window* window, unsigned int title);
short rbapi_get_single_user(USER_DEFINITION* buffer, char* name, Window* window, unsigned int title);
short rbapi_get_single_profile(AUTH_PROFILE* buffer, char* name, Window* window, unsigned int title);
// Rebuilt whole from the server's record on success, unchanged otherwise.
short rbapi_get_single_target(TRG_GRP_INFO* info, Window* window, unsigned int title);
short rbapi_get_auth(short index, user_auth_config* out, Window* window, unsigned int title);
short rbapi_save_auth(short index, user_auth_config* entry, Window* window, unsigned int title);

void get_targets_convert(unsigned short type, void* info, void* record);
void get_users_list_convert(unsigned short type, void* row, void* record);
void get_auth_list_convert(unsigned short type, void* row, void* record);
void get_users_info_convert(USERS_INFO* info, void* record);

// Reads the targets (database 4) or groups (6) into the sequence and
// refills the list with them, selecting again the rows whose names were
// selected; while a network-management call is pending, only the targets
// it names are shown, each selected. A list the server cut short says so
// in a box and counts as read. The listing's code.
short update_target_list(TargetSequence* targets, unsigned short* count, rb_filter_tg* filter,
                         unsigned short database, ContentsList* list, Window* parent, unsigned title);
