// The road of every request block of a GUI process: handed off through the
// GUI shared area to the request executor, which runs it against the
// server and copies the answer back over the caller's block.
//
//   rb_to_skinny       one hand-off; ends the GUI when the executor is gone
//   gui_rbapi          the GUI's own blocks: a lost session is started again
//                      silently once, then only after the user chose Retry
//   gi_rbapi_callback  the libraries' blocks (the task's rbapi_callback): at
//                      most one restart per block, never a question
//
// The session lives in the work area (ui/framework/gi_tws.h): a restart replaces its
// handle, so the next block must be built with the new one. A transport
// code while a list is continued is 0x3005 to the caller, which starts
// the list again: the new session does not know the old list.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

class Window;

// The caller's logon data.
struct logon_info {
  char server[64];
  char user[17];
  char password[17];
  char target_password[17];
};

// Set once the GUI is ending: from then on no block is handed off.
extern int app_abort_api;

// How the GUI ends when the executor cannot be reached or the user quits;
// it does not return. The window processes' controller puts its own in;
// until then the process ends with a failure code.
using gi_end_gui_fn = void (*)();
void gi_set_end_gui(gi_end_gui_fn end_gui);

// A window process takes the session its run's first process started:
// the start data, the handle and the executor's selector, from the run's
// area already attached (tws->shared_area).
void gi_take_session();
// A process of this installation joins the qlongui run whose area is
// `area_name` as a window process of that run does: the area found, its
// executor's events opened, the session taken. False when the area or its
// events are not there.
bool gi_join_run(const char* area_name);

uint16_t rb_to_skinny(void* block, Window* window, unsigned int title);
uint16_t gui_rbapi(void* block, Window* window, unsigned int title);
uint16_t gi_rbapi_callback(CO_CTX ctx, void* block);

// While it stands, the blocks that the task's libraries send (the
// change-file library's among them) go through the GUI's request hand-off.
class GiHandOffRoad {
 public:
  explicit GiHandOffRoad(CO_CTX ctx);
  ~GiHandOffRoad();
  GiHandOffRoad(const GiHandOffRoad&) = delete;
  GiHandOffRoad& operator=(const GiHandOffRoad&) = delete;

 private:
  CO_CTX ctx_;
  uint16_t (*replaced_)(CO_CTX, void*);
};

// The session: opened (and opened again after a transport failure) and
// closed. On success the caller's password fields hold what the server
// returned (its markers ask for a password).
uint16_t rbapi_start_api(logon_info* logon);
void rbapi_stop_api();
