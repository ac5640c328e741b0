// What the catalog window does to the system itself rather than to catalog
// entries: the local system stopped, LAN validation switched in the
// server's base-system record, and the request-API tracing of the GUI's own
// target switched on the server. Each reports through message boxes
// titled "Catalog" over the window.
#pragma once

#include "ui/mrxcvwnd.h"

class CatalogWnd;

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

// The catalog window's Stop the system (6908).
void catalog_stop_engine(CatalogWnd& window, unsigned int id);
// The catalog window's Validate LAN On (6809) and Off (6810).
void catalog_validate_lan(CatalogWnd& window, unsigned int id);
