// The console of the command-line program qlon: a ring of 80 lines of 80
// columns that holds what the console shows, the prompt and the line being
// typed, and the window procedure that edits, scrolls and runs commands
// over it. Drawing and the source of messages are the host's (the terminal
// of qlon_term.h, or a test's script): this file knows no terminal.
//
// Ring (6400 bytes, blanks at start):
//   top    byte offset of the oldest line; end  offset where the next new
//   line starts; both are multiples of 80. The written text lies from top
//   to end. Rows count from the oldest line:
//     offset(row, col) = (top + 80 * row + col) mod 6400
//     position(offset) = ((offset - top) mod 6400) / 80, its remainder.
// Invariants:
//  1. top and end are line starts; the line at end and every line after it
//     up to top are blank.
//  2. ring_put leaves the position after its text strictly before end, so
//     the row after a written row exists (the end line).
//  3. When the ring is full a new line drops the oldest: the rows of the
//     cursor, the input start and the first visible row go down by one (the
//     first visible row not below 0).
//  4. The input area runs from the input start up to column 0 of the line
//     that holds end; typed characters are taken only while the cursor is
//     in it and the input lock is clear.
//  5. The scroll positions stay within 0 .. 80 - visible rows / columns.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qlon_console {

inline constexpr int16_t kCols = 80, kRows = 80;
inline constexpr int16_t kRingBytes = kCols * kRows;
inline constexpr size_t kOutputMax = 4096;  // the output buffer of clim_printf and console_write
inline constexpr size_t kArgMax = 64;       // entries of the Enter key's argument vector
inline constexpr const char* kPrompt = "qlon> ";
inline constexpr const char* kTitle = "Zundar Dispersa Command Line";
inline constexpr const char* kClosingTitle = "Closing: Zundar Dispersa Command Line";

// The window messages the console takes (their Win32 numbers).
enum : uint32_t {
  WM_CREATE = 0x0001, WM_SIZE = 0x0005, WM_SETFOCUS = 0x0007, WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_ENDSESSION = 0x0016, WM_KEYDOWN = 0x0100, WM_CHAR = 0x0102,
  WM_TIMER = 0x0113, WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115, WM_USER = 0x0400,
};
// Keys of WM_KEYDOWN.
enum : uint32_t { VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
                  VK_RIGHT = 0x27, VK_DOWN = 0x28 };
// Scroll codes of WM_HSCROLL / WM_VSCROLL (low word of wparam; the thumb
// position in the high word).
enum : uint32_t { SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
                  SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7 };
inline constexpr char kEnter = '\r', kBackspace = '\b';

struct Msg {
  uint32_t msg = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};
// WM_SIZE: lparam = width in the low word, height in the high word (cells
// here: the terminal's character width and line height are 1).
inline intptr_t size_lparam(uint16_t cols, uint16_t rows) { return static_cast<intptr_t>(uint32_t{rows} << 16 | cols); }
inline uintptr_t scroll_wparam(uint32_t code, uint16_t pos = 0) { return uint32_t{pos} << 16 | code; }

struct Pos {
  int16_t row = 0;
  int16_t col = 0;
  bool operator==(const Pos&) const = default;
};

// What the console draws on. Window rows and columns count from the first
// visible row and column.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual void paint_cells(int16_t window_row, int16_t window_col, const char* cells, int16_t count) = 0;
  // The caret on a window cell, or hidden.
  virtual void put_caret(int16_t window_row, int16_t window_col, bool shown) = 0;
  virtual void set_title(const char* title) = 0;
  // The visible area has moved or changed size: what follows repaints it whole.
  virtual void clear() = 0;
};

// What the console asks of the program around it.
class Host {
 public:
  virtual ~Host() = default;
  // The next message, waiting for one: false when there will be none.
  virtual bool get_message(Msg& m) = 0;
  // Takes a message without waiting: false when none is pending.
  virtual bool peek_message(Msg& m) = 0;
  // Runs a command (argv[0] "qlon", null-ended) while the input is locked.
  virtual void run_command(int argc, char** argv) = 0;
  // The window is gone: the program ends its session, its task and itself.
  virtual void destroyed() = 0;
};

class Console {
 public:
  Console(Screen& screen, Host& host);

  // ---- the ring ----
  int16_t ring_offset(Pos p) const;
  Pos ring_position(int16_t offset) const;
  Pos to_screen(Pos p) const { return {static_cast<int16_t>(p.row - first_row_), static_cast<int16_t>(p.col - first_col_)}; }
  // Writes at most one line's worth (80 bytes) at `p`, appending lines as
  // needed: the position after the text.
  Pos ring_put(Pos p, const char* text, int16_t length);
  void ring_new_line();
  // Copies from `p` up to end at most: the count copied.
  int16_t ring_get(Pos p, int16_t length, char* destination) const;
  bool in_input_area(Pos p) const;
  Pos end_position() const { return ring_position(end_); }

  // ---- drawing ----
  void paint_cells(Pos p, int16_t count);
  void paint_all();
  void show_prompt();
  void scroll_to(Pos p);
  void set_cursor(Pos p, bool scroll);

  // ---- text in and out ----
  // clim_printf's and console_write's body: lines at the cursor.
  void write_text(const char* text, size_t length);
  // A typed line into `buffer` (size bytes, zero-ended), shown as typed or
  // hidden: false when the window went while it was read.
  bool read_line(char* buffer, size_t size, bool echo);

  // The window procedure.
  uintptr_t proc(const Msg& m);
  // Runs messages until the window is destroyed or the host has no more.
  void run();

  // ---- state, for the program and the tests ----
  Pos cursor() const { return cursor_; }
  Pos input_start() const { return input_; }
  int16_t first_row() const { return first_row_; }
  int16_t first_col() const { return first_col_; }
  int16_t visible_rows() const { return vis_rows_; }
  int16_t visible_cols() const { return vis_cols_; }
  int16_t row_range() const { return kRows - vis_rows_; }
  int16_t col_range() const { return kCols - vis_cols_; }
  int16_t top() const { return top_; }
  const char* ring() const { return ring_; }
  uint32_t signal_word() const { return signal_word_; }
  bool destroyed() const { return destroyed_; }
  void set_lock(bool on) { lock_ = on; }
  bool locked() const { return lock_; }

 private:
  // Column 0 of the row after the cursor's, made when it is past the end line.
  void to_next_row();
  void on_size(uint16_t cols, uint16_t rows);
  void on_scroll(bool vertical, uint32_t code, uint16_t thumb);
  void on_key(uint32_t key);
  void on_char(char c);
  void on_enter();
  void on_backspace();
  void close();
  void destroy();
  void private_message(const Msg& m);
  void pump();

  Screen& screen_;
  Host& host_;
  char ring_[kRingBytes];
  int16_t top_ = 0, end_ = 0;
  Pos cursor_, input_;
  int16_t first_row_ = 0, first_col_ = 0;
  int16_t vis_rows_ = 1, vis_cols_ = 1;
  bool painting_ = false;
  bool lock_ = true;  // set until the front end lets commands in
  bool close_greyed_ = false;
  bool destroyed_ = false;
  uint32_t signal_word_ = 0;
};

}  // namespace qlon_console
