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

struct Wiped {
  char bytes[CO_CONN_SECRET_MAX + 2] = {};
  ~Wiped() { explicit_bzero(bytes, sizeof bytes); }
};

// The password of the file: nullopt (with the reason) when it is not used,
// empty when there is no file.
std::optional<std::string_view> read_password(int fd, Wiped& buf, size_t max, const char*& why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = "it cannot be examined";
    return std::nullopt;
  }
  if ((why = co_not_private(st)) != nullptr) return std::nullopt;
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
  if (got == sizeof buf.bytes || pwd.size() > max || pwd.find_first_of("\r\n") != pwd.npos) {
    why = max == CO_TARGET_PWD_MAX ? "its password is longer than 15 characters or more than one line"
                                   : "its secret is longer than 63 characters or more than one line";
    return std::nullopt;
  }
  return pwd;
}

// The private line of the file at `path` into `out` (cap bytes, NUL
// ended): true, empty when there is no file; false when a file is there
// but not used (logged).
bool read_private(CO_CTX ctx, const std::string& path, size_t max, char* out, size_t cap) {
  out[0] = '\0';
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    co_log2(ctx, KVXCO420E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", path.c_str(), std::strerror(errno));
    return false;
  }
  Wiped buf;
  const char* why = nullptr;
  std::optional<std::string_view> pwd = read_password(fd, buf, max, why);
  ::close(fd);
  if (!pwd) {
    co_log2(ctx, KVXCO420E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", path.c_str(), why);
    return false;
  }
  co::bytes::field_put(out, cap, *pwd);
  return true;
}

int set_private(const std::string& path, std::string_view value, size_t max) {
  if (path.empty() || value.size() > max || value.find_first_of("\r\n") != value.npos) return EINVAL;
  if (value.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  return plat::replace_settings(path, std::string(value) + "\n");
}

// A connection name that can be a file name of the secrets' directory.
bool file_name_ok(std::string_view name) {
  return !name.empty() && name.size() <= 16 && name != "." && name != ".." &&
         name.find_first_of("/\\") == name.npos && name.find('\0') == name.npos;
}

}  // namespace

const char* co_not_private(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  if (st.st_uid != ::geteuid()) return "it is not owned by the installation's user";
  if ((st.st_mode & 077) != 0) return "others than its owner may read or change it";
  return nullptr;
}

std::string co_target_pwd_path() { return co_cfg_dir() + "targetpw"; }

void co_fill_target_pwd(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->target_pwd[0] != '\0') return;
  if (read_private(ctx, co_target_pwd_path(), CO_TARGET_PWD_MAX, tcb->target_pwd, sizeof tcb->target_pwd) &&
      tcb->target_pwd[0] != '\0')
    co_trc2(ctx, 2, TRC_CO, __func__, "Target password of the installation taken");
}

int co_set_target_pwd(std::string_view password) {
  return set_private(co_target_pwd_path(), password, CO_TARGET_PWD_MAX);
}

std::string co_conn_secret_path(std::string_view conn) {
  if (!file_name_ok(conn)) return {};
  return co_cfg_dir() + "connsecret/" + std::string(conn);
}

bool co_conn_secret(CO_CTX ctx, std::string_view conn, char out[CO_CONN_SECRET_MAX + 1]) {
  out[0] = '\0';
  const std::string path = co_conn_secret_path(conn);
  return !path.empty() && read_private(ctx, path, CO_CONN_SECRET_MAX, out, CO_CONN_SECRET_MAX + 1);
}

int co_set_conn_secret(std::string_view conn, std::string_view secret) {
  const std::string path = co_conn_secret_path(conn);
  if (path.empty()) return EINVAL;
  if (!secret.empty()) {
    const std::string dir = co_cfg_dir() + "connsecret";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return set_private(path, secret, CO_CONN_SECRET_MAX);
}
