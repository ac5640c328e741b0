// Logon of the command line: the user id and password from the options -U
// and -P, the environment (KVXUSER, KVXPASSWORD) or the console, and the
// per-user configuration record that remembers the last server and its kind.
//
// Configuration record (FILE PATH "uicfg/" user id ".cli"), 65 bytes:
//     0  64  server name, zero-padded
//    64   1  server type (the TWS server_type values)
// A file of another length is not used: the server is asked again and the
// record written anew. The record is replaced whole (temporary file in the
// same directory, flush, rename, directory flush): a crash leaves the old
// record or the new one.
//
// The user id names that file, so it is checked before any file is named:
// 1 to 8 letters and digits, whatever its source. Passwords keep the limit
// of -P (8 characters) from every source and are never traced or shown.
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/qlon_int.h"
#include "cli/qlon_users.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "platform/file_replace.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kMaxId = 8, kMaxPwd = 8;
constexpr uint16_t kRcIdLong = 53, kRcPwdLong = 378, kRcIdChars = 339;
constexpr uint16_t kPromptMsg = 43920;  // KVXCLC01E, the password prompt
constexpr uint16_t kFileMissing = 0x2101;

// Puts a user id into the TCB after the checks that keep it a plain name:
// the rule of every user name the command line is given (check_usrname).
uint16_t set_user_id(CO_CTX ctx, std::string_view id) {
  if (id.size() > kMaxId) return CLIM_ERROR(ctx, kRcIdLong, "%zu", kMaxId);
  const std::string text(id);
  if (id.empty()) return CLIM_ERROR(ctx, kRcIdChars, "%s", "");
  if (uint16_t rc = check_usrname(ctx, text.c_str()); rc != 0) return rc;
  bytes::field_put(tcb_user_id(ctx), kIdLen, id);
  return 0;
}

uint16_t set_password(CO_CTX ctx, std::string_view pwd) {
  if (pwd.size() > kMaxPwd) return CLIM_ERROR(ctx, kRcPwdLong, "%zu", kMaxPwd);
  bytes::field_put(tcb_user_pwd(ctx), kIdLen, pwd);
  return 0;
}

uint16_t prompt_user_id(CO_CTX ctx) {
  char entered[kIdLen + 1] = {};
  if (uint16_t rc = get_usr_pwd(ctx, entered, nullptr); rc != 0) return rc;
  CL_TRC(ctx, 3, "fetch_userid", "Userid entered and copied into tcb is: %s", entered);
  return set_user_id(ctx, entered);
}

}  // namespace

const option_table clim_usr_pwd_options[] = {
    {"U", static_cast<int16_t>(kMaxId), static_cast<int16_t>(kRcIdLong), 0, 0},
    {"P", static_cast<int16_t>(kMaxPwd), static_cast<int16_t>(kRcPwdLong), 0, 0},
    {"", 0, 0, 0, 0},
};

void clim_wipe(void* secret, size_t n) {
  // volatile: the wipe of a buffer that is not read again must not be dropped.
  volatile auto* v = static_cast<uint8_t*>(secret);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

void clim_clear_passwords(CO_CTX ctx) {
  clim_wipe(tcb_user_pwd(ctx), kIdLen);
  clim_wipe(tcb_target_pwd(ctx), sizeof co_tcb(ctx)->target_pwd);
}

uint16_t parse_usr_pwd(CO_CTX ctx, parsed_args* args, int argc, char** argv, const option_table* options) {
  std::memset(args->parms, 0, sizeof args->parms);
  std::memset(args->options, 0, sizeof args->options);
  args->option_count = 0;
  args->next_arg = 1;
  int16_t repeats[3] = {1, 1, 1};
  for (;;) {
    current_arg current{};
    uint16_t rc = get_next_arg(ctx, args, argc, argv, &current);
    if (rc == UC_ARG_END) return 0;
    if (rc != 0) return rc;
    if (current.tag[0] == '\0') {
      CL_TRC(ctx, 4, "parse_usr_pwd", "Parameter found");
      continue;
    }
    rc = match_options(ctx, args, argc, argv, options, &current, repeats);
    if (rc == UC_ARG_UNKNOWN) {
      CL_TRC(ctx, 4, "parse_usr_pwd", "Option %.1s not found: continue", current.tag);
      continue;
    }
    if (rc == UC_ARG_REPEATED) continue;  // the command's own parse reports it
    if (rc != 0) return rc;
  }
}

namespace {

// The questions of the library form read standard input through the wide
// stream that the interactive session reads its commands from: input the
// stream has buffered stays in reach of the next question and the next
// command alike. A password is read without echo on a terminal.
void stdio_show(const char* text, size_t length) {
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

// Echo is set for the whole question by the reader below, before its
// prompt shows, so that nothing typed ahead of the read is echoed.
bool stdio_read_line(char* buffer, size_t size, bool /*echo*/) {
  wchar_t wide[256] = {};
  const bool got = std::fgetws(wide, std::size(wide), stdin) != nullptr;
  buffer[0] = '\0';
  if (got) {
    std::mbstate_t state{};
    const wchar_t* from = wide;
    const size_t n = std::wcsrtombs(buffer, &from, size - 1, &state);
    buffer[n == static_cast<size_t>(-1) ? 0 : n] = '\0';
    buffer[std::strcspn(buffer, "\r\n")] = '\0';
  }
  clim_wipe(wide, sizeof wide);
  return got;
}

const CO_PROMPT_CONSOLE kStdioPrompts = {stdio_show, stdio_read_line};

// The questions of one prompt go through the session's reader unless a
// console of the program reads them; a secret's questions without echo on
// a terminal for the reader's life.
class StdioPrompts {
 public:
  explicit StdioPrompts(bool echo) : active_(clim_console() == nullptr) {
    if (!active_) return;
    co_set_prompt_console(&kStdioPrompts);
    quiet_ = !echo && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0;
    if (!quiet_) return;
    termios silent = saved_;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
  }
  ~StdioPrompts() {
    if (quiet_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    if (active_) co_set_prompt_console(nullptr);
  }
  StdioPrompts(const StdioPrompts&) = delete;
  StdioPrompts& operator=(const StdioPrompts&) = delete;

 private:
  bool active_;
  bool quiet_ = false;
  termios saved_{};
};

}  // namespace

void clim_prompt_password(CO_CTX ctx, uint16_t prompt_msg, char* password_out) {
  char prompt[CO_LOG_TEXT_MAX] = {};
  co_log2_notest(ctx, prompt_msg, prompt, CO_MSG_LOG, nullptr, nullptr);
  StdioPrompts reader(false);
  co_get_usr_pwd(ctx, password_out, prompt);
}

uint16_t get_usr_pwd(CO_CTX ctx, char* user, char* password) {
  if (user != nullptr) {
    StdioPrompts reader(true);
    co_get_usr_uid(ctx, user);
  }
  if (password != nullptr) clim_prompt_password(ctx, kPromptMsg, password);
  return 0;
}

uint16_t fetch_userid(CO_CTX ctx, parsed_args* args) {
  const char* fn = "fetch_userid";
  uint16_t rc = 0;
  if (tcb_user_id(ctx)[0] == '\0') {
    char* value = nullptr;
    const char* env = std::getenv("KVXUSER");
    if (get_option(ctx, args, "U", &value) == 0 && value != nullptr) {
      CL_TRC(ctx, 3, fn, "Setting tcb user field with userid option %s", value);
      rc = set_user_id(ctx, value);
    } else if (env != nullptr && std::strcmp(env, "*") == 0) {
      rc = prompt_user_id(ctx);
    } else if (env != nullptr) {
      CL_TRC(ctx, 3, fn, "Setting tcb user field with environmental variable %s", env);
      rc = set_user_id(ctx, env);
    }
    if (rc != 0) return rc;
    if (tcb_user_id(ctx)[0] == '\0' && (rc = prompt_user_id(ctx)) != 0) return rc;
  }
  if (tcb_user_pwd(ctx)[0] == '\0') {
    char* value = nullptr;
    if (get_option(ctx, args, "P", &value) == 0 && value != nullptr) {
      CL_TRC(ctx, 3, fn, "Setting tcb user field with password option");
      rc = set_password(ctx, value);
    } else if (const char* env = std::getenv("KVXPASSWORD"); env != nullptr) {
      CL_TRC(ctx, 3, fn, "Setting tcb password field with environmental variable");
      rc = set_password(ctx, env);
    }
  }
  return rc;
}

uint16_t fetch_pwd(CO_CTX ctx) {
  if (tcb_user_pwd(ctx)[0] != '\0') return 0;
  return get_usr_pwd(ctx, nullptr, tcb_user_pwd(ctx));
}

// ---- the configuration record ---------------------------------------------------------

namespace {

void name_config(CO_CTX ctx) {
  TWS* tws = tws_of(ctx);
  if (tws->cfg_named) return;
  co_get_uicfg(ctx, tws->cfg_path, 0);
  tws->cfg_named = 1;
  CL_TRC(ctx, 3, "open_config", "1st time opening %s", tws->cfg_path);
}

}  // namespace

uint16_t open_config(CO_CTX ctx, uint16_t for_reading) {
  TWS* tws = tws_of(ctx);
  name_config(ctx);
  int32_t handle = -1;
  const uint32_t flags = for_reading ? CO_O_RDONLY | CO_O_QUIET : CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC;
  const uint16_t rc = co_open(ctx, tws->cfg_path, flags, &handle);
  if (rc == kFileMissing) {
    CL_TRC(ctx, 3, "open_config", "Doesnt exist");
    return kCfgMissing;
  }
  if (rc != 0) return CLIM_ERROR(ctx, kCfgError, "%s", tws->cfg_path);
  tws->cfg_handle = static_cast<uint32_t>(handle);
  tws->cfg_open = 1;
  return 0;
}

uint16_t close_config(CO_CTX ctx) {
  TWS* tws = tws_of(ctx);
  if (!tws->cfg_open) return 0;
  tws->cfg_open = 0;
  if (co_close(ctx, static_cast<int32_t>(tws->cfg_handle)) != 0) return CLIM_ERROR(ctx, kCfgError, "%s", tws->cfg_path);
  return 0;
}

uint16_t read_config(CO_CTX ctx, char* name, uint8_t* type) {
  const char* fn = "read_config";
  uint16_t rc = open_config(ctx, 1);
  if (rc != 0) return rc;
  TWS* tws = tws_of(ctx);
  uint8_t record[kCfgRecordLen + 1] = {};
  uint16_t length = sizeof record;
  if (uint16_t read_rc = co_read(ctx, static_cast<int32_t>(tws->cfg_handle), record, &length); read_rc != 0) {
    CL_TRC(ctx, 3, fn, "read rc is %hd", read_rc);
    rc = CLIM_ERROR(ctx, kCfgError, "%s", tws->cfg_path);
  } else if (length < kCfgRecordLen) {
    CL_TRC(ctx, 3, fn, "length is %hd, expected %hd", length, static_cast<uint16_t>(kCfgRecordLen));
    rc = kCfgShort;
  } else {
    bytes::field_put(name, 65, bytes::field_get(reinterpret_cast<const char*>(record), 64));
    *type = record[64];
  }
  if (uint16_t close_rc = close_config(ctx); close_rc != 0 && rc == 0) {
    CL_TRC(ctx, 3, fn, "Rtn close error");
    rc = close_rc;
  }
  return rc;
}

uint16_t write_config(CO_CTX ctx, const char* name, uint8_t type) {
  TWS* tws = tws_of(ctx);
  name_config(ctx);
  char record[kCfgRecordLen] = {};
  bytes::field_put(record, 64, bytes::field_get(name, 64));
  record[64] = static_cast<char>(type);
  plat::FileReplace replace(tws->cfg_path);
  int err = replace.create();
  if (err == 0) err = replace.write(std::string_view(record, sizeof record));
  if (err != 0 || co_commit_replace(ctx, replace) != 0) {
    CL_TRC(ctx, 1, "write_config", "write rc is %d", err);
    return CLIM_ERROR(ctx, kCfgError, "%s", tws->cfg_path);
  }
  return 0;
}
