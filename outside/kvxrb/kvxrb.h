// kvxrb: the client request-block library. rb_api carries one request block
// to the server of the session that the block names and returns when the
// answer stands in the same block; its result is the exchange's return code,
// which is also in the block at offset 24.
//
// The local server is the request-block API server kvxrh, loaded by name.
//
// Roads (the session handle keeps the road its 'ON' chose):
//   local   an 'ON' naming this installation's own server (its workstation
//           name), "MYSELF", or no server when the first SERVER entry of the
//           base configuration is this installation: the block is served by
//           the request-block API server's dispatcher in the caller's task.
//   remote  another server whose SERVER entry names its host (no server:
//           the first entry): a TCP connection to that host at TCP/IP PORT
//           carries the session's blocks in wire form (remote_road.cpp); a
//           lost link answers RB_XPORT_FAIL (0x3005).
//   none    a server without such an entry: RB_XPORT_FAIL.
// A block of another function whose session was not opened here through a
// road gets RB_XPORT_FAIL as well: there is no server to carry it to.
//
// Kept session (the command line's interactive session): while a task has
// registered a start block with rb_keep_session, its first successful 'ON'
// is copied into that block, and every later 'ON' of the task for the same
// server and user is answered from the copy without reaching the server;
// an 'OF' for the kept session is answered 0 and the session stays open. A
// block answered RB_XPORT_FAIL forgets the kept session (the caller clears
// its copy). Registering null ends the keeping: the next 'OF' for the
// session closes it.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

uint16_t rb_api(CO_CTX ctx, void* block);
// `saved_start`: the task's start block (564 bytes), or null.
void rb_keep_session(CO_CTX ctx, void* saved_start);

// Registers the request blocks' layouts for the record translation between
// platforms (mora/co/recxlat.h; rb_layouts.cpp), once per process: the
// remote road before its first block, the request-block API server when it
// is loaded, so that both sides turn the blocks by the same tables.
void rb_register_layouts();
