// The session's single questions and settings (gi_rbsess.h).
#include "ui/requests/gi_rbsess.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/trace.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/framework/gi_tws.h"

namespace {

constexpr size_t kDateTimeLen = 40, kDtWhen = 28;
constexpr size_t kTraceLen = 100, kTrName = 28, kTrNameLen = 64, kTrMask = 92, kTrSwitch = 94;
constexpr uint16_t kTrAllMasks = 3;
// The server's base record (database 0, no key): the base configuration
// record followed by the server's own fields.
constexpr uint16_t kBaseDatabase = 0, kBaseLen = 4988, kReplace = 3;
static_assert(kBaseLen >= sizeof(BN_CFG));

// A zeroed block of `length` bytes with its header: the code, the length
// and the session's handle.
template <size_t N>
void put_header(uint8_t (&block)[N], uint16_t code) {
  std::memset(block, 0, N);
  co::bytes::store16le(block + RB_OFF_CODE, code);
  co::bytes::store16le(block + RB_OFF_LENGTH, N);
  std::memcpy(block + RB_OFF_HANDLE, tws->session_handle, sizeof tws->session_handle);
}

}  // namespace

int16_t rbapi_check_pwd(const rb_check_pwd* check, Window* window, unsigned int title) {
  uint8_t block[RB_CHECK_PWD_LEN];
  put_header(block, RB_CHECK_PWD);
  std::memcpy(block + RB_PW_USER_PWD, check->user_password, RB_PW_FIELD_LEN);
  std::memcpy(block + RB_PW_TARGET_PWD, check->target_password, RB_PW_FIELD_LEN);
  const auto rc = static_cast<int16_t>(gui_rbapi(block, window, title));
  // The passwords leave no copy behind on the stack.
  explicit_bzero(block, sizeof block);
  return rc;
}

int16_t rbapi_date_time(sched_time* when, Window* window, unsigned int title) {
  uint8_t block[kDateTimeLen];
  put_header(block, RB_DATE_TIME);
  const auto rc = static_cast<int16_t>(gui_rbapi(block, window, title));
  co_trc2(tws, 3, 0, "rbapi_date_time", "RC = %d", rc);
  when->year = co::bytes::load16le(block + kDtWhen);
  std::memcpy(&when->month, block + kDtWhen + 2, sizeof *when - 2);
  return rc;
}

int16_t rbapi_set_tracing(const char* name, unsigned short on, Window* window, unsigned int title) {
  uint8_t block[kTraceLen];
  put_header(block, RB_API_TRACE_CTL);
  std::strncpy(reinterpret_cast<char*>(block + kTrName), name, kTrNameLen - 1);
  co::bytes::store16le(block + kTrMask, kTrAllMasks);
  co::bytes::store16le(block + kTrSwitch, on);
  return static_cast<int16_t>(gui_rbapi(block, window, title));
}

int16_t rbapi_act_conf(Window* window, unsigned int title) {
  uint8_t block[RB_COMMON_LEN];
  put_header(block, RB_ACT_CONFIG);
  return static_cast<int16_t>(gui_rbapi(block, window, title));
}

short rbapi_base_save(unsigned short value, Window* window, unsigned int title) {
  std::vector<uint8_t> record(kBaseLen);
  if (const short rc = rbapi_get_entry(kBaseDatabase, kBaseLen, 0, 0, 0, record.data(), window, title); rc != 0)
    return rc;
  co::bytes::store16le(record.data() + offsetof(BN_CFG, lan_auth), value);
  return rbapi_save_entry(kReplace, kBaseDatabase, kBaseLen, 0, 0, 0, record.data(), window, title);
}
