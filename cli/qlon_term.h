// The terminal that qlon's console draws on and takes its messages from.
//
// Drawing: raw mode on the terminal of standard input and output, the
// alternate screen, white on black, each cell put at its place with ANSI
// cursor moves; the caret is the terminal's cursor.
// Restore: the terminal's modes, colours, cursor and screen come back on
// every end: restore() (the program's own end), the process's exit
// routines, and the fatal signals (SIGSEGV, SIGABRT, SIGILL, SIGFPE,
// SIGBUS), whose handlers restore and then pass the signal on to the
// handling they replaced. Restoring is async-signal-safe and happens once.
//
// Messages (TerminalHost):
//   typed bytes       WM_CHAR (Enter is CR, Backspace BS; other control
//                     bytes are dropped), the keys' ANSI sequences WM_KEYDOWN
//                     (Page Up and Down, Home, End, the arrows)
//   SIGTERM           WM_CLOSE          SIGHUP  WM_ENDSESSION
//   SIGWINCH          WM_SIZE with the terminal's size
//   SIGUSR1           WM_USER + 1       the queue's timer  WM_TIMER, id 1
//   end of the terminal's input (hang-up)  WM_ENDSESSION
#pragma once
#include <deque>
#include <functional>
#include <string>

#include "cli/qlon_console.h"
#include "platform/signal_queue.h"

namespace qlon_console {

class Terminal : public Screen {
 public:
  // Takes the terminal: 0, or ENOTTY when standard input or output is
  // none, or the errno of a failed mode change.
  int open();
  // Gives the terminal back as it was (once; later calls do nothing).
  static void restore();
  // The terminal's size in cells.
  void size(uint16_t& cols, uint16_t& rows) const;

  void paint_cells(int16_t window_row, int16_t window_col, const char* cells, int16_t count) override;
  void put_caret(int16_t window_row, int16_t window_col, bool shown) override;
  void set_title(const char* title) override;
  void clear() override;
};

// Turns typed bytes into the console's messages; a sequence cut between
// two reads is completed by the next.
class KeyDecoder {
 public:
  void feed(const char* bytes, size_t count, std::deque<Msg>& out);

 private:
  std::string pending_;
};

class TerminalHost : public Host {
 public:
  TerminalHost(Terminal& terminal, std::function<void(int, char**)> run, std::function<void()> destroyed)
      : terminal_(terminal), run_(std::move(run)), destroyed_(std::move(destroyed)) {}
  // Routes the signals: 0 or an errno value.
  int open();

  bool get_message(Msg& m) override;
  bool peek_message(Msg& m) override;
  void run_command(int argc, char** argv) override { run_(argc, argv); }
  void destroyed() override { destroyed_(); }

 private:
  // Waits up to `timeout_ms` (-1: no limit) for input and queues it.
  void collect(int timeout_ms);
  void take_signals();

  Terminal& terminal_;
  std::function<void(int, char**)> run_;
  std::function<void()> destroyed_;
  plat::SignalQueue queue_;
  KeyDecoder keys_;
  std::deque<Msg> pending_;
  bool input_ended_ = false;
};

}  // namespace qlon_console
