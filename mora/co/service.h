// Start-up registration, service control and stop: the switch of the
// machine's automatic start between normal operation and a pending
// activation (co_dam_bootup), and the stop of the system as a service or
// program by program.
//
// The service "Quillon" runs the service program kvxsagnt, which starts the
// server's and agent's programs; "Quillon (Act)" runs kvxsagn1 for an
// activation at the next boot. The last character of a service's command
// line tells the service program its mode: 'X' normal, 'D' disabled, 'A'
// activation. A machine without a service control manager (Windows 95 or
// 3.1, as platform.ini declares it) starts kvxinit1 at boot from the
// registry value "Quillon" under RunServices (95) or the RUN line of WIN.INI
// (3.1); the file "kvxact" in the directory $QLONBASE marks the activation.
#pragma once
#include <cstdint>
#include <vector>

#include <string>

#include "mora/co/task.h"

// Start types of co_update_svc (the service control manager's numbers).
inline constexpr uint32_t CO_SVC_AUTO_START = 2;
inline constexpr uint32_t CO_SVC_DISABLED = 4;

// co_start_system: the system did not start.
inline constexpr uint16_t CO_RC_NOT_STARTED = 344;

// Program groups of co_check_stopped.
inline constexpr uint16_t CO_GRP_SCHED = 0x0001;  // kvxschd
inline constexpr uint16_t CO_GRP_CM = 0x0002;     // change management
inline constexpr uint16_t CO_GRP_COMM = 0x0004;   // transmission programs
inline constexpr uint16_t CO_GRP_STS = 0x0010;    // kvxsts

// Action 1 prepares the activation at the next boot, any other value returns
// to normal operation. Returns 0, 120, 260, 328 or 343.
uint16_t co_dam_bootup(CO_CTX ctx, uint16_t action, void* reserved);

// Changes one service's command line (its program name and last character)
// and start type. `program` is the program's name with a leading backslash
// ("\kvxsagnt.exe"). Returns 0; 120 without a service control manager; 328
// when the configuration cannot be read or changed; 343 when the service
// does not exist or its database stays locked.
uint16_t co_update_svc(CO_CTX ctx, const char* service, const char* program, char parameter, uint32_t start_type);

// Starts the system as the service "Quillon", with the start configuration
// `configuration` as the service's start argument (nullptr or empty: the
// normal start), and waits, at most `wait_ms`, until each program that the
// service program starts for it holds its slot in the task array (the list
// of `[kvxsagnt] <configuration>` in platform.ini, else of `normal`), and
// the scheduler among them past its start-up (its listeners made). 0 when
// they do; CO_RC_NOT_STARTED when the service does not start, runs already,
// or ends or misses the bound first: then the service is stopped again if
// this call started it, and nothing else is touched. `why`, when given,
// gets the reason of a failed start in words: the service is not
// registered, runs already or is disabled, the programs that did not
// take their slots, or the scheduler that ended at its start with the
// last error it logged ("kvxschd ended at its start: KVXRX107E: ...").
uint16_t co_start_system(CO_CTX ctx, const char* configuration, int wait_ms, std::string* why = nullptr);

// Stops the service "Quillon" when it runs and accepts the stop; otherwise
// ends the system's programs that the task array shows.
void co_stop_all(CO_CTX ctx);
// Only the service part of co_stop_all.
void co_stop_service(CO_CTX ctx);
// End the request-block connection server (kvxsrbx, kvxrbas), the TCP/IP
// listener (kvxtcpl), the GUI and CLI programs (qlongi, qlongui).
void co_stop_rbx(CO_CTX ctx);
void co_stop_tc(CO_CTX ctx);
void co_stop_gui_cli(CO_CTX ctx);
// Ends, as the stops above do, the processes of this installation's other
// tasks named `program` (lower case, as the task array names it): what a
// program's earlier start left running. Returns the ids of the processes it
// ended.
std::vector<int32_t> co_end_tasks_named(CO_CTX ctx, const char* program);

// The groups of programs still running since the last stop was signalled:
// 0 when none, 340 when *groups has a bit set.
uint16_t co_check_stopped(CO_CTX ctx, uint16_t* groups);
