// The terminal of qlon's console: what it shows goes to the normal screen,
// wrapped at the terminal's width (qlon_console.h), and the lines typed at
// its prompts are edited there; nothing is drawn in an alternate screen, so
// that what the session showed stays on the terminal after it ends.
//
// Modes: from open() to restore() the terminal echoes nothing and hands
// every key over at once (no canonical input, no signals from Ctrl-C or
// Ctrl-Z, no flow control); its output processing stays, so a line end is
// a line end. restore() gives back the modes the terminal had, on every
// end: the program's own, the process's exit routines and the fatal signals
// (SIGSEGV, SIGABRT, SIGILL, SIGFPE, SIGBUS), whose handlers restore and
// then pass the signal on to the handling they replaced. Restoring is
// async-signal-safe and happens once.
//
// Stops: SIGTERM, SIGHUP, SIGINT and the end of the terminal's input end
// the session as "quit" does; they are taken while a line is read and at
// every write of a running command.
//
// Keys (KeyDecoder): printable bytes (and UTF-8 sequences, byte by byte),
// Enter (CR or LF), Backspace (DEL or BS), Ctrl-A / Ctrl-E (Home, End),
// Ctrl-B / Ctrl-F (Left, Right), Ctrl-P / Ctrl-N (Up, Down), Ctrl-D, Ctrl-C,
// Ctrl-U, and the ANSI sequences of the arrows, Home, End and Delete; other
// control bytes and sequences are dropped.
#pragma once
#include <deque>
#include <string>
#include <string_view>

#include "cli/qlon_console.h"
#include "platform/signal_queue.h"

namespace qlon_console {

class KeyDecoder {
 public:
  // A sequence cut between two reads is completed by the next.
  void feed(const char* bytes, size_t count, std::deque<KeyEvent>& out);

 private:
  std::string pending_;
};

class Terminal {
 public:
  // Takes the terminal: 0, or ENOTTY when standard input or output is
  // none, or the errno of a failed mode change or signal routing.
  int open();
  // Gives the terminal back as it was (once; later calls do nothing).
  static void restore();
  // The terminal's width in columns.
  int width() const;

  // Shows text; false when a stop came meanwhile.
  bool write(std::string_view text);
  // Reads a line where the output stands, echoed with `history` to recall
  // (and the line added to it), or hidden without: false when the input
  // ended or a stop came.
  bool read_line(std::string& line, History* history);
  // Ends what is shown with a line end when a row is begun.
  void end_row();
  bool stopped() const { return stopped_; }

 private:
  // Waits up to `timeout_ms` (-1: no limit) for keys and stops: false when
  // a stop came or the input ended.
  bool collect(int timeout_ms);
  void put(const std::string& bytes);

  plat::SignalQueue signals_;
  KeyDecoder keys_;
  std::deque<KeyEvent> pending_;
  WordWrap wrap_;
  bool stopped_ = false;
};

}  // namespace qlon_console
