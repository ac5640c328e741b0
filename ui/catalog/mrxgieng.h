// What the catalog window does to the system itself rather than to catalog
// entries: the local system started and stopped, LAN validation switched in the
// server's base-system record, and the request-API tracing of the GUI's own
// target switched on the server. Each reports through message boxes
// titled "Catalog" over the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/framework/mrxcvwnd.h"

class CatalogWnd;

// The start configuration of a machine whose base configuration names
// `server_type` (0 client; 1 and 5 base server; 2 server without
// communications; any other value server with communications) on network
// type `network` (1 SNA, 3 SNA and TCP/IP, any other value TCP/IP). A
// client starts "CLIENT" only when `server_listed` (the session's server is
// one of its SERVER entries); else the result is empty and nothing starts.
std::string start_configuration(uint8_t server_type, uint8_t network, bool server_listed);
// Whether the server's network type decides the start configuration.
bool start_reads_network_type(uint8_t server_type);
// Whether a start configuration speaks SNA, which needs the machine's APPC
// node (`[cpic] lu` in platform.ini).
bool start_needs_cpic(std::string_view configuration);

// Starts the local system, for the machine's administrator (and, on the
// server itself, with the right to modify the system) while no program of
// the system is still shutting down: the configuration that the base
// configuration and the server's network type pick is started through the
// service, as the command line's START does, waited for at most
// kStartWaitMs. An SNA configuration on a machine without the APPC node
// says 7677; any other failure 7678; an unreadable network type shows its
// message. Nothing that this start did not start is ever stopped.
inline constexpr int kStartWaitMs = 20000;
void StartEngine(Window* window);

// Stops the local system as the command line's STOP does, for the
// machine's administrator with the right to modify the system only: the
// transmission programs are ended and every program is asked to quiesce;
// "stopped" is said only once no program of the system runs any more
// (waited for at most kStopWaitSeconds), else what still runs is named.
inline constexpr int kStopWaitSeconds = 60;
void StopEngine(Window* window);

// 1 switches LAN validation on, 0 off; a failure shows its message.
void UpdateLan(Window* window, unsigned short on);
// `off` 0 switches tracing on, 1 off; success shows `message` and, with a
// menu, enables the item that switches it back.
void UpdateTrace(Window* window, Menu* menu, unsigned short off, unsigned int message);

// The catalog window's Start the system (6907).
void catalog_start_engine(CatalogWnd& window, unsigned int id);
// The catalog window's Stop the system (6908).
void catalog_stop_engine(CatalogWnd& window, unsigned int id);
// The catalog window's Validate LAN On (6809) and Off (6810).
void catalog_validate_lan(CatalogWnd& window, unsigned int id);
