// The session's single questions and server-wide settings, each one request
// block through the GUI's hand-off (gi_rbapi.h): check a password, read the
// server's date and time, switch a target's request-API trace, activate a
// changed configuration. Every call returns the block's code (0 success) and
// takes as its last two arguments the window and title id of the hand-off's
// boxes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/rb/rb_api.h"
#include "ui/common/morasdsp.h"

class Window;

// The password check's record, laid out as its block: the caller fills the
// user password and the target password ("nopw_flg" for one not checked).
struct rb_check_pwd {
  uint8_t header[RB_PW_USER_PWD];
  char user_password[RB_PW_FIELD_LEN];
  char target_password[RB_PW_FIELD_LEN];
  uint8_t rest[RB_CHECK_PWD_LEN - RB_PW_TARGET_PWD - RB_PW_FIELD_LEN];
};
static_assert(offsetof(rb_check_pwd, user_password) == RB_PW_USER_PWD);
static_assert(offsetof(rb_check_pwd, target_password) == RB_PW_TARGET_PWD);
static_assert(sizeof(rb_check_pwd) == RB_CHECK_PWD_LEN);

// 'PW': 0 when the password is right; the server counts failed checks.
int16_t rbapi_check_pwd(const rb_check_pwd* check, Window* window, unsigned int title);
// 'DT': the server's date and time go into `when` whatever the code (zeros
// when nothing was answered).
int16_t rbapi_date_time(sched_time* when, Window* window, unsigned int title);
// 'TR': the request-API trace of the target or group `name` on (1) or off (0).
int16_t rbapi_set_tracing(const char* name, unsigned short on, Window* window, unsigned int title);
// 'CF': the server reloads its configuration.
int16_t rbapi_act_conf(Window* window, unsigned int title);
// The server's base configuration record read whole and written back with
// `value` in its LAN-authorization field (the catalog window's LAN
// setting): the failing step's code, else the write's.
short rbapi_base_save(unsigned short value, Window* window, unsigned int title);
