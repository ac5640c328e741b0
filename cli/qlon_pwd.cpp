// UPDPWD: a user's new password, or none.
//
//   UPDPWD [user] [-N password[/password]] [-R]
//
// The user (by default the session's own) is read, its password field
// replaced and the record written back whole with 'AE' action 2; the server
// takes a change of the password alone as such and gives the user fresh
// logon attempts. Without -N the password is asked twice without echo;
// with -N and no slash its confirmation is asked once. -R removes the
// password. Every buffer that held a password, the -N value in the
// argument vector too, is wiped before the command returns; no message
// shows one.
#include <cstring>
#include <string>

#include "cli/qlon_pieces.h"
#include "cli/qlon_users.h"
#include "mora/co/bytes.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kPwdRcNoUser = 334, kRcDiffer = 381, kRcLength = 453, kPwdRcRefused = 431;
constexpr uint16_t kRbUserRefused = 0x3156;
constexpr uint16_t kPwdActionUpdate = 2;
constexpr uint16_t kAskNew = 43873, kAskAgain = 43874;
constexpr size_t kMinPwd = 6, kPwdMaxPwd = 8, kPwdBuf = 20;

const parm_table kPwdParms[] = {{UC_PARM_OPTIONAL, 8, 337, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kPwdOptions[] = {
    {"N", 17, 378, 0, 0}, {"R", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0},
};

// The two passwords of one run, wiped when it ends.
struct Secrets {
  char password[kPwdBuf] = {};
  char again[kPwdBuf] = {};
  Secrets() = default;
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;
  ~Secrets() {
    clim_wipe(password, sizeof password);
    clim_wipe(again, sizeof again);
  }
};

// Copies at most the buffer's room less one; a longer text is refused by
// its length afterwards.
void take(char (&out)[kPwdBuf], const char* text, size_t n) {
  const size_t kept = std::min(n, sizeof out - 1);
  std::memcpy(out, text, kept);
  out[kept] = '\0';
}

// The new password and its confirmation from -N and the prompts: 0 or the
// reported rc.
uint16_t new_password(CO_CTX ctx, char* given, Secrets& s) {
  if (given != nullptr) {
    const size_t n = std::strlen(given);
    const char* slash = std::strchr(given, '/');
    take(s.password, given, slash != nullptr ? static_cast<size_t>(slash - given) : n);
    if (slash != nullptr) take(s.again, slash + 1, std::strlen(slash + 1));
    const bool confirmed = slash != nullptr;
    clim_wipe(given, n);
    if (!confirmed) clim_prompt_password(ctx, kAskAgain, s.again);
  } else {
    clim_prompt_password(ctx, kAskNew, s.password);
    clim_prompt_password(ctx, kAskAgain, s.again);
  }
  if (std::strcmp(s.password, s.again) != 0) return CLIM_ERROR(ctx, kRcDiffer);
  const size_t n = std::strlen(s.password);
  if (n < kMinPwd || n > kPwdMaxPwd) return CLIM_ERROR(ctx, kRcLength, "%s", "");
  return 0;
}

uint16_t update_password(CO_CTX ctx, CommandFrame& cmd) {
  if (uint16_t rc = clim_user_prepare(ctx, kPwdActionUpdate); rc != 0) return rc;
  const char* given_user = cmd.parm(0);
  std::string name;
  if (given_user != nullptr && given_user[0] != '\0') {
    if (uint16_t rc = check_usrname(ctx, given_user); rc != 0) return rc;
    name = given_user;
  } else {
    name = bytes::field_get(tcb_user_id(ctx), kIdLen);
  }
  ClimUser record;
  USER_DEFINITION* u = &record.u;
  uint16_t rc = clim_user_query(ctx, name.c_str(), u);
  if (rc == kRcNoMemory) return rc;
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kPwdRcNoUser, "%s", name.c_str());
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  Secrets secrets;
  char* given = cmd.option("N");
  if (cmd.option("R") != nullptr) {
    if (given != nullptr) clim_wipe(given, std::strlen(given));
  } else if ((rc = new_password(ctx, given, secrets)) != 0) {
    return rc;
  }
  clim_wipe(u->password, sizeof u->password);
  bytes::field_put(u->password, secrets.password);
  rc = clim_user_send(ctx, *u);
  if (rc == kRbUserRefused) return CLIM_ERROR(ctx, kPwdRcRefused, "%s", name.c_str());
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

}  // namespace

uint16_t cfp_updpwd(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_updpwd");
  UserBlocksWipe wipe(ctx);
  if (uint16_t rc = cmd.start(argc, argv, kPwdParms, kPwdOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(update_password(ctx, cmd));
}
