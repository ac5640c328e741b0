// User-interface count, machine identity and timers.
//
// The user-interface count is per process (starting at 0) and is read and
// changed only under the installation's named mutex "QLons:UI serialization
// semaphore", which serialises the threads of the process and every other
// process that counts. The routing table is read through the file wrappers;
// only its first 70 bytes count.
#include "mora/co/ident.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "mora/co/cfg.h"
#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/inout.h"
#include "mora/co/msg/text.h"
#include "platform/sync.h"

using co_internal::Inout;
using co_internal::kCompCO;

namespace {

constexpr const char* kUiMutexName = "QLons:UI serialization semaphore";
// The attribute buffer of a file, which the routing table is read into.
constexpr uint32_t kAttrBufferBytes = 72;
constexpr uint16_t kRouteBytes = 70;

uint32_t g_ui_count = 0;

// The process's handle of the UI mutex, opened at first use, and forgotten
// with the installation it belongs to (co_leave_croca).
struct UiMutex {
  std::mutex setup;
  bool opened = false;
  int err = 0;
  plat::NamedMutex m;
};
UiMutex& ui_state() {
  static UiMutex s;
  return s;
}

plat::NamedMutex* ui_mutex() {
  UiMutex& s = ui_state();
  std::lock_guard guard(s.setup);
  if (!s.opened) {
    bool created = false;
    s.err = s.m.open(kUiMutexName, created);
    s.opened = true;
  }
  return s.err == 0 ? &s.m : nullptr;
}

void forget_ui_mutex() {
  UiMutex& s = ui_state();
  std::lock_guard guard(s.setup);
  s.m.close();
  s.opened = false;
  s.err = 0;
}
[[maybe_unused]] const bool g_leave_registered = (co_on_leave_croca(forget_ui_mutex), true);

// Holds the UI mutex for a scope (owned also after an owner died).
class UiLock {
 public:
  UiLock() : m_(ui_mutex()) {
    plat::Wait w = m_ ? m_->lock() : plat::Wait::failed;
    owned_ = w == plat::Wait::ok || w == plat::Wait::abandoned;
  }
  ~UiLock() {
    if (owned_) m_->unlock();
  }
  UiLock(const UiLock&) = delete;
  UiLock& operator=(const UiLock&) = delete;

 private:
  plat::NamedMutex* m_;
  bool owned_ = false;
};

const BN_CFG& cfg(CO_CTX ctx) { return *static_cast<const BN_CFG*>(co_croca(ctx, 1)); }

}  // namespace

uint16_t co_add_ui(CO_CTX ctx) {
  Inout io(ctx, "co_add_ui");
  UiLock lock;
  if (g_ui_count >= cfg(ctx).max_ui) return io.ret(CO_RC_UI_LIMIT);
  ++g_ui_count;
  return io.ret<uint16_t>(0);
}

void co_del_ui(CO_CTX ctx) {
  Inout io(ctx, "co_del_ui");
  UiLock lock;
  if (g_ui_count > 0) --g_ui_count;
}

void co_get_uicfg(CO_CTX ctx, char* path, uint16_t gui) {
  Inout io(ctx, "co_get_uicfg");
  std::string p = std::string(cfg(ctx).file_path) + "uicfg/" + co_tcb(ctx)->user + (gui ? ".gui" : ".cli");
  std::snprintf(path, 256, "%s", p.c_str());
}

void co_get_qlon_path(CO_CTX ctx, char* path, char* second) {
  Inout io(ctx, "co_get_qlon_path");
  if (path) std::snprintf(path, 256, "%s", cfg(ctx).file_path);
  if (second) second[0] = 0;
}

CO_AREA_DIRS co_area_dirs(CO_CTX ctx) {
  Inout io(ctx, "co_area_dirs");
  const BN_CFG& c = cfg(ctx);
  auto dir = [&](const char (&configured)[256], const char* fallback) {
    const size_t len = strnlen(configured, sizeof configured);
    if (len != 0) return std::string(configured, len);
    char path[256] = {};
    co_get_qlon_path(ctx, path, nullptr);
    co_build_objname(ctx, path, fallback, nullptr, sizeof path);
    return std::string(path);
  };
  return {dir(c.repository, "repos"), dir(c.work_area, "work"), dir(c.service_area, "service"),
          dir(c.backup_area, "backup")};
}

uint16_t co_get_os_user(CO_CTX ctx, char* name) {
  Inout io(ctx, "co_get_os_user");
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[1024];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found || std::strlen(pw.pw_name) >= 16)
    return io.ret(CO_RC_OS_USER);
  std::strcpy(name, pw.pw_name);
  return io.ret<uint16_t>(0);
}

bool co_is_os_admin(const char* os_user) {
  if (std::strcmp(os_user, "Administrator") == 0) return true;
  passwd pw{};
  passwd* found = nullptr;
  char buf[1024];
  const char* admin = getpwuid_r(0, &pw, buf, sizeof buf, &found) == 0 && found != nullptr ? pw.pw_name : "root";
  return std::strcmp(os_user, admin) == 0;
}

uint16_t co_gethostname(char* buffer, uint16_t size) {
  if (size == 0) return 0;
  char host[256];
  if (::gethostname(host, sizeof host) != 0) {
    buffer[0] = 0;
    return 0;
  }
  host[sizeof host - 1] = 0;
  if (char* dot = std::strchr(host, '.')) *dot = 0;
  // The Windows Sockets call fails when the name does not fit the buffer.
  if (std::strlen(host) >= size) {
    buffer[0] = 0;
    return 0;
  }
  std::strcpy(buffer, host);
  return 0;
}

uint16_t co_get_ipaddr(CO_CTX ctx) {
  Inout io(ctx, "co_get_ipaddr");
  return io.ret<uint16_t>(0);
}

uint16_t co_get_nwtype(CO_CTX ctx, uint16_t* type) {
  Inout io(ctx, "co_get_nwtype");
  const char* fn = "co_get_nwtype";
  *type = CO_NW_NONE;
  char path[256];
  std::snprintf(path, sizeof path, "%s", cfg(ctx).file_path);
  co_build_objname(ctx, path, "db", nullptr, sizeof path);
  co_build_objname(ctx, path, "routetab", nullptr, sizeof path);

  auto* data = static_cast<char*>(co_malloc(ctx, kAttrBufferBytes, CO_TSKMEM, "CO_WO_ATTRS"));
  if (!data) {
    co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%u", kAttrBufferBytes);
    return io.ret(CO_RC_NO_MEMORY);
  }
  int32_t h = -1;
  uint16_t rc = co_open(ctx, path, CO_O_RDONLY | CO_O_QUIET, &h);
  if (rc != 0) {
    co_free_int(ctx, data, fn);
    return io.ret(rc == CO_RC_FILE_NOT_FOUND ? DBE_NOT_FOUND : DBE_IO_ERROR);
  }
  uint16_t len = kRouteBytes;
  rc = co_read(ctx, h, data, &len);
  if (rc == 0) {
    data[len] = '\n';
    data[len + 1] = 0;
    std::string_view text(data, len + 1u);
    size_t key = text.find("NETWORK PROTOCOL");
    if (key != std::string_view::npos) {
      size_t colon = text.find(':', key);
      size_t eol = text.find('\n', key);
      if (colon == std::string_view::npos || colon > eol) {
        rc = DBE_NOT_FOUND;
      } else {
        size_t v = colon + 1;
        while (v < eol && std::isspace(static_cast<unsigned char>(text[v])) && text[v] != '\n') ++v;
        size_t e = v;
        while (e < eol && !std::isspace(static_cast<unsigned char>(text[e]))) ++e;
        std::string_view value = text.substr(v, e - v);
        if (value == "APPC")
          *type = CO_NW_APPC;
        else if (value == "TCP/IP")
          *type = CO_NW_TCPIP;
        else if (value == "BOTH")
          *type = CO_NW_BOTH;
        else
          rc = DBE_NOT_FOUND;
        co_trc2(ctx, 1, kCompCO, fn, "Network protocol %.*s, type %hu", int(value.size()), value.data(), *type);
      }
    }
  }
  uint16_t crc = co_close(ctx, h);
  if (rc == 0) rc = crc;
  co_free_int(ctx, data, fn);
  return io.ret(rc);
}

uint32_t co_start_timer(CO_CTX ctx, uint16_t seconds) {
  Inout io(ctx, "co_start_timer");
  return static_cast<uint32_t>(co_time_now(ctx)) + seconds;
}

uint16_t co_test_timer(CO_CTX ctx, uint32_t expiry) {
  Inout io(ctx, "co_test_timer");
  return io.ret<uint16_t>(static_cast<uint32_t>(co_time_now(ctx)) > expiry ? 1 : 0);
}

uint16_t co_extend_jfs(CO_CTX ctx) {
  Inout io(ctx, "co_extend_jfs");
  co_trc2(ctx, 5, kCompCO, "co_extend_jfs", "File system not extended");
  return io.ret(CO_RC_NOT_EXTENDED);
}

uint16_t co_chk_empty_drv(CO_CTX ctx) {
  Inout io(ctx, "co_chk_empty_drv");
  return io.ret<uint16_t>(0);
}
