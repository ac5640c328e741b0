// The GUI work area: the task work area of 3284 bytes that the base library
// allocates behind the task control block of every GUI process. Its address
// is the task context; the one process-wide pointer `tws` holds it, and every
// class of the GUI reaches the process's state through it.
//
//   offset  width  field
//        0     16  window_code: "CAT", "TAR", ... of this process
//       16      8  session_handle: put into every request block
//       24    564  start_api_data: the answered start of the session ('ON')
//      592      8  shared_area: the attached GUI shared area
//      600     20  area_name: "GI" and eight hexadecimal digits
//      624      8  config_sema4: the settings file's named mutex
//      632      8  own_window: this process's list window
//      640      1  window_kind: LISTWND_TYPE, 8 = none (logon)
//      648      8  settings_index: the settings file's index in memory
//      656     48  logo, master_control, virtual_controller,
//                  normal_pointer, busy_pointer, app
//      704   1065  the target-type texts, the two formats, the four "*"
//     1776     16  name_suggest[2]
//     1792      4  question_up
//     1796      1  lan_authorization
//     1798      2  max_targets
//     1800      2  idle_count
//     1808      8  log_callback_dialog
//     1816      8  dialog_monitor
//     1824    248  rbapi_access: the hand-off events and the selector
//     2072      1  connection_state: 0 connected, 7 without a server
//     2073    256  cfg_file: the window-settings file, once started
//     2329     16  logon_password: the password the process was started
//                  with, for the logon (never in the environment again)
//     2345    939  reserved for the fields that later windows add
//
// Invariants:
//   1. The area is zero when the task is made, so every pointer starts null.
//   2. Every pointer lies on an 8-byte boundary (the area is packed to four
//      only so that its size can be the task's 3284 bytes).
//   3. The signed-on user's rights word is the authorisation flags of the
//      answered session start: the two never disagree.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "ui/framework/gi_area.h"

class App;
class DialogMonitor;
class Logo;
class MasterControl;
class NameSuggest;
class Pointer;
class VirtualController;
class Window;
struct gi_cfg_index;

inline constexpr uint32_t TWS_SIZE = 3284;
inline constexpr size_t TWS_TYPE_LEN = 35;
inline constexpr size_t TWS_FORMAT_LEN = 50;
inline constexpr size_t TWS_STAR_LEN = 40;
inline constexpr size_t TWS_N_TARGET_TYPES = 21;

#pragma pack(push, 4)
struct TWS {
  char window_code[16];
  uint8_t session_handle[8];
  uint8_t start_api_data[RB_START_API_LEN];
  uint8_t unused_588[4];
  gi_shared_area* shared_area;
  char area_name[20];
  uint8_t unused_620[4];
  CO_SEM_REC* config_sema4;
  Window* own_window;
  uint8_t window_kind;  // LISTWND_TYPE (mrxcvwnd.h)
  uint8_t unused_641[7];
  gi_cfg_index* settings_index;
  Logo* logo;
  MasterControl* master_control;
  VirtualController* virtual_controller;
  Pointer* normal_pointer;  // kind 6
  Pointer* busy_pointer;    // kind 5
  App* app;
  char group_types[2][TWS_TYPE_LEN];  // 3109 static, 7725 dynamic
  char datetime_format[TWS_FORMAT_LEN];
  char date_format[TWS_FORMAT_LEN];
  char target_types[TWS_N_TARGET_TYPES][TWS_TYPE_LEN];  // 3303 ... 7586
  char star_texts[4][TWS_STAR_LEN];                     // 3337 ... 3340
  uint8_t unused_1769[7];
  NameSuggest* name_suggest[2];
  uint32_t question_up;
  uint8_t lan_authorization;
  uint8_t unused_1797;
  uint16_t max_targets;
  uint16_t idle_count;
  uint8_t unused_1802[6];
  void* log_callback_dialog;
  DialogMonitor* dialog_monitor;
  struct rbapi_access rbapi_access;
  uint8_t connection_state;
  char cfg_file[256];
  char logon_password[16];
  uint8_t reserved[939];
};
#pragma pack(pop)

static_assert(offsetof(TWS, session_handle) == 16);
static_assert(offsetof(TWS, start_api_data) == 24);
static_assert(offsetof(TWS, shared_area) == 592);
static_assert(offsetof(TWS, area_name) == 600);
static_assert(offsetof(TWS, config_sema4) == 624);
static_assert(offsetof(TWS, own_window) == 632);
static_assert(offsetof(TWS, window_kind) == 640);
static_assert(offsetof(TWS, settings_index) == 648);
static_assert(offsetof(TWS, app) == 696);
static_assert(offsetof(TWS, group_types) == 704);
static_assert(offsetof(TWS, star_texts) == 1609);
static_assert(offsetof(TWS, name_suggest) == 1776);
static_assert(offsetof(TWS, question_up) == 1792);
static_assert(offsetof(TWS, max_targets) == 1798);
static_assert(offsetof(TWS, log_callback_dialog) == 1808);
static_assert(offsetof(TWS, dialog_monitor) == 1816);
static_assert(offsetof(TWS, rbapi_access) == 1824);
static_assert(offsetof(TWS, connection_state) == 2072);
static_assert(offsetof(TWS, cfg_file) == 2073);
static_assert(offsetof(TWS, logon_password) == 2329);
static_assert(sizeof(TWS) == TWS_SIZE);

// The process's work area: null until the process has become a GUI task.
extern TWS* tws;

// The signed-on user's rights word (invariant 3); 0 before a session.
inline uint32_t gi_rights() {
  return tws == nullptr ? 0 : co::bytes::load32le(tws->start_api_data + RB_ON_AUTH);
}
inline void gi_set_rights(uint32_t rights) { co::bytes::store32le(tws->start_api_data + RB_ON_AUTH, rights); }
