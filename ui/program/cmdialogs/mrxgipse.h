// The options of a send or retrieve: their defaults, which the request
// dialogs and plan generation give a new record alike.
#pragma once

#include "mora/uc/uc_plan.h"

// Clears the options and gives them their defaults: the first word 1, a
// file that exists at the destination kept (2), no compression chosen.
// `files_from` says whether the user may choose where the files come from:
// 2 (the server, no choice) when the GUI's own target is the server it is
// connected to or a UI-only one, else 1 (the local target, the choice
// offered).
void set_fetch_options(fetch_store_req* options, unsigned short* files_from);
