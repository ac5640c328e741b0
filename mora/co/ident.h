// User-interface count, machine identity and timers: small services that
// other subsystems use at set-up - the count of user-interface tasks of a
// process against MAX USER INTERFACES, the user's interface settings file,
// FILE PATH and the file areas, the operating-system user and host name, the network protocol
// type of the routing table, and a seconds timer for retry loops.
#pragma once
#include <cstdint>
#include <string>

#include "mora/co/task.h"

// Network protocol types (co_get_nwtype).
inline constexpr uint16_t CO_NW_NONE = 0;
inline constexpr uint16_t CO_NW_APPC = 1;
inline constexpr uint16_t CO_NW_TCPIP = 2;
inline constexpr uint16_t CO_NW_BOTH = 3;

// Counts a user-interface task of this process in: 0, or CO_RC_UI_LIMIT
// when MAX USER INTERFACES are counted already (the count is not changed).
uint16_t co_add_ui(CO_CTX ctx);
// Counts one out.
void co_del_ui(CO_CTX ctx);
// FILE PATH "uicfg/" user ".gui" (gui non-zero) or ".cli", into `path`
// (256 characters).
void co_get_uicfg(CO_CTX ctx, char* path, uint16_t gui);
// FILE PATH (ending in '/'); `second`, when given, receives the empty text.
void co_get_qlon_path(CO_CTX ctx, char* path, char* second);
// The directories of the file areas: REPOSITORY, WORK AREA, SERVICE AREA and
// BACKUP AREA as configured, one that is not configured under FILE PATH
// ("repos", "work", "service", "backup").
struct CO_AREA_DIRS {
  std::string repository, work, service, backup;
};
CO_AREA_DIRS co_area_dirs(CO_CTX ctx);
// The operating-system user of the process (16 characters); 0 or
// CO_RC_OS_USER (also when the name does not fit).
uint16_t co_get_os_user(CO_CTX ctx, char* name);
// Whether an operating-system user name (as co_get_os_user gives it) is the
// administrator: "Administrator", as another platform names that account,
// or the name of uid 0. Case counts. The one rule for every check that asks
// whether the process runs as the machine's administrator.
bool co_is_os_admin(const char* os_user);
// The host name up to its first '.', or the empty text; always 0. No task.
uint16_t co_gethostname(char* buffer, uint16_t size);
uint16_t co_get_ipaddr(CO_CTX ctx);
// The protocol type named by the routing table FILE PATH "db/routetab".
uint16_t co_get_nwtype(CO_CTX ctx, uint16_t* type);
// The calendar time in seconds `seconds` from now. Both timer calls read the
// clock through co_time_now, so the test flavour's fixed clock moves them.
uint32_t co_start_timer(CO_CTX ctx, uint16_t seconds);
// 1 once the calendar time in seconds is later than `expiry`, else 0.
uint16_t co_test_timer(CO_CTX ctx, uint32_t expiry);
// File systems are not extended here: X'2115'.
uint16_t co_extend_jfs(CO_CTX ctx);
// No drive is ever empty here: 0.
uint16_t co_chk_empty_drv(CO_CTX ctx);
