// The GUI's hooks on the operating system (gi_os.h).
#include "ui/gi_os.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/corbel/app.h"
#include "ui/gi_tws.h"

namespace {

constexpr size_t kIdChars = 15;

// At most 15 characters of `name`'s value without trailing blanks, into a
// 16-byte field that is cleared first.
void take_env(const char* name, char* field) {
  std::memset(field, 0, kIdChars + 1);
  const char* value = std::getenv(name);
  if (value == nullptr) return;
  std::string_view text(value, strnlen(value, kIdChars));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  text.copy(field, text.size());
}

}  // namespace

void OS_SET_TCB_USER(CO_CTX ctx, int first) {
  TCB* tcb = co_tcb(ctx);
  TWS* work = static_cast<TWS*>(ctx);
  std::memset(tcb->user, 0, sizeof tcb->user);
  if (first != 0) {
    take_env("KVXUSER", tcb->user);
    take_env("KVXPASSWORD", work->logon_password);
    ::unsetenv("KVXPASSWORD");
    return;
  }
  std::memset(work->logon_password, 0, sizeof work->logon_password);
  const gi_shared_area* area = work->shared_area;
  if (area != nullptr) std::memcpy(tcb->user, area->user_id, sizeof area->user_id);
}

void OS_PROCESS_LOOP() { corbel::Application::current().processEvents(); }

void OS_DISABLEDESKTOPUPDATES() { corbel::Application::current().setDrawing(false); }

void OS_ENABLEDESKTOPUPDATES() { corbel::Application::current().setDrawing(true); }
