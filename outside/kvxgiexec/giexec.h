// The executor's handling of one handed-off block (kvxgiexec.cpp serves
// the areas with it): the block at 864 goes through `rb` and its answer goes
// back in place, at the same length; an answered 'ON' is stored at 300 with
// its password fields blanked, with a new session selector at 33631 and 0
// at 296; the passwords an 'ON' and the first accepted 'PW' proved stay in
// the session's own memory, never in the area. A length field outside 28
// to 32767 is answered RB_RC_SHORT_BLOCK in place, nothing else read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mora/co/task.h"
#include "ui/gi_area.h"

// One area's session as the executor keeps it.
struct GiexecSession {
  std::vector<uint8_t> start_block;     // the 'ON' as the GUI sent it
  std::vector<uint8_t> password_block;  // the first 'PW' that the server accepted
  uint8_t selector = 0;
};

using GiexecRb = uint16_t (*)(CO_CTX ctx, void* block);

void giexec_serve_block(CO_CTX ctx, gi_shared_area* area, GiexecSession& session, GiexecRb rb);

// The area name of a shared-memory label "QLonm:GIxxxxxxxx", or empty.
std::string giexec_area_of_label(const char* label);
