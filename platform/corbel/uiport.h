// The UI test port: with KVX_UI_PORT set to a secret of at least 16
// characters that the starting process made, each GUI process listens on
// the local socket "uiport.<pid>" (mode 0600) of its installation's run
// directory and serves it on the GUI thread between events (also while a
// modal frame or box runs its own loop). A connection first shows the secret,
//
//   auth <secret>                     "ok"; anything else is answered
//                                     "error not authorised" and closed
//
// then sends one request line for one answer line:
//
//   dump                              the windows as JSON (README.md)
//   click|dblclick <frame> <control> [<row>]
//                                     a left click or double click where a
//                                     user would click (a list: on the row,
//                                     the first by default; a container's row
//                                     may be followed by "shift", "ctrl")
//   key <frame> <control> <key>       a key press and release; <key> is a
//                                     character or a name (Return, F1,
//                                     Down, ...) after "shift+", "ctrl+",
//                                     "alt+" prefixes
//   hold <frame> <control> <key> [<n>]
//                                     a key held down: its press, n-1
//                                     auto-repeated presses (2 in all by
//                                     default), then its release
//   text <frame> <control> <text>     the text typed, character by character
//   select <frame> <control> <row>    the row clicked (list) or picked (combo,
//                                     text spin) as a user would
//   scroll <frame> <control> <how>    lineup, linedown, pageup, pagedown, or
//                                     "thumb <n>": the thumb dragged to n and
//                                     let go (a container: its own bar)
//   menu <frame> <item>               the item chosen through its menus
//   hover <frame> <control>           the mouse moved onto the control
//   context <frame> <control> [<row>] a container's pop-up asked over the
//                                     row, or over its background
//   popup <item>|close                the open pop-up's item chosen (in it or
//                                     a cascade), or the pop-up closed
//   close <frame>                     the system close
//   place <frame> <x> <y> <w> <h>     the frame moved and sized as a user
//                                     drags it (its dump's geometry)
//   press <box> <button>              a message box's button (ok, cancel,
//                                     abort, retry, ignore, yes, no), or
//                                     "escape" or "close" for a box closed
//                                     without one
//   grab <frame|box:N> <file>         a PNG of the window
//   sync                              answered once the queue is drained and
//                                     one idle pass has run
//
// <control> 0 is the frame itself. Input is delivered as the toolkit's own
// events (as the window system would deliver them), after the answer "ok";
// "error <what>" answers a request that names nothing on the screen, a
// window that a modal frame or box keeps from input, or any input while the
// process handles its queue without input (Application::processEventsWithoutInput).
#pragma once
#include <string>

namespace corbel {

// Starts the port; false (with a line on standard error) when there is no
// run directory or the socket cannot be made.
bool uiport_start();
void uiport_stop();

// The dump of every frame and box (README.md).
std::string uiport_dump();

}  // namespace corbel
