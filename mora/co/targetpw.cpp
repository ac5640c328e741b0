// The installation's target password (where it lives and who may read it:
// targetpw.h).
//
// The file is opened without following a symbolic link and judged by what
// was opened (fstat), so that it cannot be swapped between the check and
// the read. Its bytes are read into a small buffer that is wiped after use;
// the password itself is never traced or logged.
#include "mora/co/targetpw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/log.h"
#include "mora/co/msg/config.h"
#include "mora/co/trace.h"
#include "platform/settings_file.h"

namespace {

// A line end does not belong to the password; a second line is not allowed.
std::string_view one_line(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// Why an opened file may not hold the password, or nullptr when it may.
const char* not_private(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  if (st.st_uid != ::geteuid()) return "it is not owned by the installation's user";
  if ((st.st_mode & 077) != 0) return "others than its owner may read or change it";
  return nullptr;
}

struct Wiped {
  char bytes[64] = {};
  ~Wiped() { explicit_bzero(bytes, sizeof bytes); }
};

// The password of the file: nullopt (with the reason) when it is not used,
// empty when there is no file.
std::optional<std::string_view> read_password(int fd, Wiped& buf, const char*& why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = "it cannot be examined";
    return std::nullopt;
  }
  if ((why = not_private(st)) != nullptr) return std::nullopt;
  size_t got = 0;
  while (got < sizeof buf.bytes) {
    ssize_t n = ::read(fd, buf.bytes + got, sizeof buf.bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "it cannot be read";
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  std::string_view pwd = one_line({buf.bytes, got});
  if (got == sizeof buf.bytes || pwd.size() > CO_TARGET_PWD_MAX || pwd.find_first_of("\r\n") != pwd.npos) {
    why = "its password is longer than 15 characters or more than one line";
    return std::nullopt;
  }
  return pwd;
}

}  // namespace

std::string co_target_pwd_path() { return co_cfg_dir() + "targetpw"; }

void co_fill_target_pwd(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->target_pwd[0] != '\0') return;
  const std::string path = co_target_pwd_path();
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return;
    co_log2(ctx, KVXCO420E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", path.c_str(), std::strerror(errno));
    return;
  }
  Wiped buf;
  const char* why = nullptr;
  std::optional<std::string_view> pwd = read_password(fd, buf, why);
  ::close(fd);
  if (!pwd) {
    co_log2(ctx, KVXCO420E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", path.c_str(), why);
    return;
  }
  co::bytes::field_put(tcb->target_pwd, *pwd);
  co_trc2(ctx, 2, TRC_CO, __func__, "Target password of the installation taken");
}

int co_set_target_pwd(std::string_view password) {
  if (password.size() > CO_TARGET_PWD_MAX || password.find_first_of("\r\n") != password.npos) return EINVAL;
  const std::string path = co_target_pwd_path();
  if (password.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  return plat::replace_settings(path, std::string(password) + "\n");
}
