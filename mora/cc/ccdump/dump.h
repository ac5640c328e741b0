// The change-file dump of ccdump: everything the library's readers give
// of one change file, as text, one "name value" line per field.
#pragma once
#include <cstdint>
#include <cstdio>

#include "mora/co/task.h"

// Dumps the change file at `path` to `out`; a file of the older format
// shows its synthetic envelope. Returns 0 or the first reader's code (what
// was read before it is shown, then "error <code>").
uint16_t cc_dump(CO_CTX ctx, const char* path, FILE* out);
