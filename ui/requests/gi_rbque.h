// The request-API wrappers of the server's transmission side: hold,
// release, prioritise and purge transmission queues ('MQ'; a purge is
// followed every 500 ms under a progress window), quiesce or activate
// communications ('MC'), open or close a mobile target's connection window
// ('SR' of type 74 or 75), the server's network type (a 4-byte record of
// database 1) and the network-management database's update ('NV').
//
// A purge goes on at the server whatever the GUI does; the GUI stops
// following it when the purge completes, a poll fails, or the user closes
// the progress window.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/rb/rb_queues.h"
#include "ui/requests/gi_rbreq.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraprog.h"

// A distribution's token and generation.
struct dc_togen {
  uint8_t data[8];
};

// The caller's 'QE'-shaped record; the network type lands at 44..47.
struct rb_query_entry {
  uint8_t block[48];
};

inline constexpr int16_t GI_RC_NO_TOGEN = 0x7010;
inline constexpr uint16_t GI_TC_OLD_PURGE = 0x1009;  // the server finished an older purge
inline constexpr uint32_t GI_PURGE_POLL_MS = 500;

// What a purge shows while the GUI follows it.
class PurgeWatch {
 public:
  virtual ~PurgeWatch() = default;
  virtual void progress(int percent) = 0;
  // True once the user closed the window: the GUI stops following.
  virtual bool closed() = 0;
};
using gi_send_fn = uint16_t (*)(uint8_t* block, Window* window, unsigned title);

// Follows the purge whose first answer (`rc`) lies in `block` until it is
// complete, a poll fails or the watch is closed; the code: 0 when complete
// or the server finished an older purge, else the failing answer's.
int16_t gi_purge_follow(uint8_t* block, uint16_t rc, const char* target, uint16_t queue_type, PurgeWatch& watch,
                        gi_send_fn send, Window* window, unsigned title);

// Action 0 hold, 1 release, 2 purge, 3 delete one distribution (needs the
// token), 4 prioritise one (its identification in `value`).
// A purge's progress window stands over `window`, which is the list
// window `list` when that is given.
short rbapi_manage_tcq(unsigned short action, unsigned long value, tc_queue_id queue, char* target,
                       unsigned short queue_type, dc_togen* token, ProgressOwner* list, Window* window,
                       unsigned int title);
short rbapi_manage_comms(unsigned short action, Window* window, unsigned int title);
// An open (1) or a close of a mobile target's connection window; a close
// with `repeat` recurs daily at `second`, with `repeat` and `fourth` it is
// a single close from `second` on that stops the recurrence.
short rbapi_open_close_connect(sched_time* first, sched_time* second, sched_time* third, char* target, int open,
                               int repeat, int outstanding, int fourth, Window* window, unsigned int title);
// The type is written also on failure (then 0).
short rbapi_get_network_type(rb_query_entry* out, Window* window, unsigned int title);
// Change kind 1: the target was deleted; 0: added or changed.
short rbapi_update_sk6000(char* caller, char* target, unsigned short change_kind, Window* window,
                          unsigned int title);
short rbapi_get_distn(distn_entry* entry, tc_queue_id* queue, unsigned long value);
