// The console ring and its window procedure (see qlon_console.h).
#include "cli/qlon_console.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace qlon_console {
namespace {

int16_t wrap(int value) { return static_cast<int16_t>(((value % kRingBytes) + kRingBytes) % kRingBytes); }

}  // namespace

Console::Console(Screen& screen, Host& host) : screen_(screen), host_(host) {
  std::memset(ring_, ' ', sizeof ring_);
  proc({WM_CREATE});
}

// ---- the ring -------------------------------------------------------------------------

int16_t Console::ring_offset(Pos p) const { return wrap(top_ + kCols * p.row + p.col); }

Pos Console::ring_position(int16_t offset) const {
  const int16_t from_top = wrap(offset - top_);
  return {static_cast<int16_t>(from_top / kCols), static_cast<int16_t>(from_top % kCols)};
}

void Console::ring_new_line() {
  end_ = wrap(end_ + kCols);
  if (end_ != top_) return;
  std::memset(ring_ + top_, ' ', kCols);
  top_ = wrap(top_ + kCols);
  --cursor_.row;
  --input_.row;
  if (first_row_ > 0) --first_row_;
}

Pos Console::ring_put(Pos p, const char* text, int16_t length) {
  length = std::min(length, kCols);
  const int16_t at = ring_offset(p);
  while (wrap(end_ - at) <= length) ring_new_line();
  for (int16_t i = 0; i < length; ++i) ring_[wrap(at + i)] = text[i];
  return ring_position(wrap(at + length));
}

int16_t Console::ring_get(Pos p, int16_t length, char* destination) const {
  const int16_t at = ring_offset(p);
  const int16_t count = std::min(length, wrap(end_ - at));
  for (int16_t i = 0; i < count; ++i) destination[i] = ring_[wrap(at + i)];
  return count;
}

bool Console::in_input_area(Pos p) const {
  const int16_t from_top = wrap(ring_offset(p) - top_);
  const int16_t input = wrap(ring_offset(input_) - top_);
  const int16_t end_line = wrap(end_ - top_);
  return from_top >= input && from_top <= end_line;
}

// ---- drawing ----------------------------------------------------------------------------

void Console::paint_cells(Pos p, int16_t count) {
  if (!painting_) return;
  const Pos w = to_screen(p);
  screen_.put_caret(0, 0, false);
  // Only what lies in the visible area: a line written off screen shows
  // when it is scrolled to.
  int16_t col = w.col, skip = 0;
  if (col < 0) {
    skip = static_cast<int16_t>(-col);
    col = 0;
  }
  const int16_t shown = std::min<int16_t>(static_cast<int16_t>(count - skip), static_cast<int16_t>(vis_cols_ - col));
  if (w.row >= 0 && w.row < vis_rows_ && shown > 0) {
    char cells[kCols];
    const int16_t at = ring_offset({p.row, static_cast<int16_t>(p.col + skip)});
    for (int16_t i = 0; i < shown; ++i) cells[i] = ring_[wrap(at + i)];
    screen_.paint_cells(w.row, col, cells, shown);
  }
  set_cursor(cursor_, false);
}

void Console::paint_all() {
  if (!painting_) return;
  screen_.clear();
  const int16_t last = std::min<int16_t>(static_cast<int16_t>(first_row_ + vis_rows_), kRows);
  const int16_t count = std::min<int16_t>(vis_cols_, static_cast<int16_t>(kCols - first_col_));
  for (int16_t row = first_row_; row < last; ++row) paint_cells({row, first_col_}, count);
  set_cursor(cursor_, false);
}

void Console::set_cursor(Pos p, bool scroll) {
  cursor_ = p;
  if (scroll) scroll_to(p);
  const Pos w = to_screen(p);
  screen_.put_caret(w.row, w.col, w.row >= 0 && w.row < vis_rows_ && w.col >= 0 && w.col < vis_cols_);
}

void Console::show_prompt() {
  const Pos at = end_position();
  const int16_t length = static_cast<int16_t>(std::strlen(kPrompt));
  const Pos after = ring_put(at, kPrompt, length);
  // The prompt's row is that of the position after it (the ring may have
  // dropped its oldest line and moved the rows).
  paint_cells({after.row, 0}, length);
  input_ = after;
  set_cursor(after, true);
}

void Console::scroll_to(Pos p) {
  if (p.row < first_row_ || p.row >= first_row_ + vis_rows_)
    on_scroll(true, SB_THUMBPOSITION,
              static_cast<uint16_t>(p.row < vis_rows_ ? 0 : p.row - vis_rows_ + 1));
  if (p.col < first_col_ || p.col >= first_col_ + vis_cols_) on_scroll(false, SB_THUMBPOSITION, static_cast<uint16_t>(p.col));
}

// ---- text in and out ---------------------------------------------------------------

void Console::write_text(const char* text, size_t length) {
  length = std::min(length, kOutputMax - 1);
  size_t i = 0;
  while (i < length) {
    size_t line_end = i;
    while (line_end < length && text[line_end] != '\r' && text[line_end] != '\n') ++line_end;
    for (size_t at = i; at < line_end;) {
      const int16_t piece = static_cast<int16_t>(std::min<size_t>(kCols, line_end - at));
      const Pos after = ring_put(cursor_, text + at, piece);
      // ring_put may have dropped the oldest line: the piece ends at `after`.
      const int16_t start = ring_offset(after) - piece;
      const Pos begin = ring_position(wrap(start));
      paint_cells(begin, std::min<int16_t>(piece, static_cast<int16_t>(kCols - begin.col)));
      if (begin.col + piece > kCols) paint_cells({after.row, 0}, after.col);
      cursor_ = after;
      at += static_cast<size_t>(piece);
      pump();
      if (destroyed_) return;
    }
    if (line_end == length) break;
    // One line end: CR, LF or CR LF.
    i = line_end + (text[line_end] == '\r' && line_end + 1 < length && text[line_end + 1] == '\n' ? 2 : 1);
    to_next_row();
  }
  set_cursor(cursor_, true);
}

void Console::to_next_row() {
  if (cursor_.row + 1 > end_position().row) ring_new_line();
  cursor_ = {static_cast<int16_t>(cursor_.row + 1), 0};
}

bool Console::read_line(char* buffer, size_t size, bool echo) {
  size_t stored = 0;
  Msg m;
  while (!destroyed_ && host_.get_message(m)) {
    // Only the close of the window is taken while a line is read: a
    // program asked to end must not wait for an answer.
    if (m.msg == WM_CLOSE || m.msg == WM_ENDSESSION) {
      proc(m);
      continue;
    }
    if (m.msg != WM_CHAR) continue;
    const char c = static_cast<char>(m.wparam);
    if (c == kEnter) {
      if (echo) {
        to_next_row();
        set_cursor(cursor_, true);
      }
      buffer[stored] = '\0';
      return true;
    }
    if (c == kBackspace) {
      if (stored == 0) continue;
      --stored;
      if (echo) on_backspace();
      continue;
    }
    if (stored + 1 >= size) continue;
    buffer[stored++] = c;
    if (echo) {
      const Pos after = ring_put(cursor_, &c, 1);
      paint_cells(cursor_, 1);
      set_cursor(after, true);
    }
  }
  buffer[0] = '\0';
  return false;
}

// ---- the window procedure -------------------------------------------------------

uintptr_t Console::proc(const Msg& m) {
  switch (m.msg) {
    case WM_CREATE:
      top_ = end_ = 0;
      cursor_ = input_ = {};
      first_row_ = first_col_ = 0;
      painting_ = true;
      screen_.set_title(kTitle);
      return 0;
    case WM_SIZE:
      on_size(static_cast<uint16_t>(m.lparam & 0xFFFF), static_cast<uint16_t>((m.lparam >> 16) & 0xFFFF));
      return 0;
    case WM_PAINT:
      paint_all();
      return 0;
    case WM_SETFOCUS:
      set_cursor(cursor_, false);
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      on_scroll(m.msg == WM_VSCROLL, static_cast<uint32_t>(m.wparam & 0xFFFF),
                static_cast<uint16_t>((m.wparam >> 16) & 0xFFFF));
      return 0;
    case WM_KEYDOWN:
      on_key(static_cast<uint32_t>(m.wparam));
      return 0;
    case WM_CHAR:
      on_char(static_cast<char>(m.wparam));
      return 0;
    case WM_TIMER:
      if (m.wparam == 1) signal_word_ = 2;
      return 0;
    case WM_CLOSE:
    case WM_ENDSESSION:  // a terminal's hang-up cannot be refused: the window closes
      close();
      return 0;
    default:
      if (m.msg >= WM_USER + 1 && m.msg <= WM_USER + 5) private_message(m);
      return 0;
  }
}

void Console::run() {
  Msg m;
  while (!destroyed_ && host_.get_message(m)) proc(m);
}

void Console::pump() {
  Msg m;
  while (!destroyed_ && host_.peek_message(m)) proc(m);
}

void Console::private_message(const Msg& m) {
  const auto* text = reinterpret_cast<const char*>(m.lparam);
  switch (m.msg - WM_USER) {
    case 1: signal_word_ = 1; break;
    case 2: write_text(text, std::strlen(text)); break;
    case 3: write_text(text, m.wparam); break;
    case 4:
    case 5: read_line(reinterpret_cast<char*>(m.lparam), m.wparam, m.msg == WM_USER + 4); break;
  }
}

void Console::on_size(uint16_t cols, uint16_t rows) {
  vis_cols_ = std::clamp<int16_t>(static_cast<int16_t>(std::min<uint16_t>(cols, kCols)), 1, kCols);
  vis_rows_ = std::clamp<int16_t>(static_cast<int16_t>(std::min<uint16_t>(rows, kRows)), 1, kRows);
  // The cursor stays in view: its row the last visible one when it fell
  // below (and its column likewise).
  if (cursor_.row - first_row_ >= vis_rows_) first_row_ = static_cast<int16_t>(cursor_.row - vis_rows_ + 1);
  if (cursor_.col - first_col_ >= vis_cols_) first_col_ = static_cast<int16_t>(cursor_.col - vis_cols_ + 1);
  first_row_ = std::clamp<int16_t>(first_row_, 0, row_range());
  first_col_ = std::clamp<int16_t>(first_col_, 0, col_range());
  paint_all();
}

void Console::on_scroll(bool vertical, uint32_t code, uint16_t thumb) {
  int16_t& first = vertical ? first_row_ : first_col_;
  const int16_t visible = vertical ? vis_rows_ : vis_cols_;
  const int16_t range = vertical ? row_range() : col_range();
  int16_t next = first;
  switch (code) {
    case SB_LINEUP: if (first > 0) --next; break;
    case SB_LINEDOWN: if (first < range) ++next; break;
    case SB_PAGEUP: next = static_cast<int16_t>(std::max(0, first - visible)); break;
    case SB_PAGEDOWN: next = static_cast<int16_t>(std::min<int>(range, first + visible)); break;
    case SB_THUMBPOSITION: next = static_cast<int16_t>(std::min<int>(range, thumb)); break;
    case SB_TOP: next = 0; break;
    case SB_BOTTOM: next = range; break;
    default: return;  // thumb tracking and unknown codes
  }
  if (next == first) return;
  first = next;
  paint_all();
}

void Console::on_key(uint32_t key) {
  switch (key) {
    case VK_PRIOR: on_scroll(true, SB_PAGEUP, 0); break;
    case VK_NEXT: on_scroll(true, SB_PAGEDOWN, 0); break;
    case VK_END: on_scroll(false, SB_BOTTOM, 0); break;
    case VK_HOME: on_scroll(false, SB_TOP, 0); break;
    case VK_LEFT: if (first_col_ > 0) on_scroll(false, SB_LINEUP, 0); break;
    case VK_UP: if (first_row_ > 0) on_scroll(true, SB_LINEUP, 0); break;
    case VK_RIGHT: if (first_col_ < col_range()) on_scroll(false, SB_LINEDOWN, 0); break;
    case VK_DOWN: if (first_row_ < row_range()) on_scroll(true, SB_LINEDOWN, 0); break;
  }
}

void Console::on_backspace() {
  if (cursor_ == input_) return;
  const Pos back = cursor_.col == 0 ? Pos{static_cast<int16_t>(cursor_.row - 1), static_cast<int16_t>(kCols - 1)}
                                    : Pos{cursor_.row, static_cast<int16_t>(cursor_.col - 1)};
  ring_[ring_offset(back)] = ' ';
  cursor_ = back;
  paint_cells(back, 1);
  set_cursor(back, true);
}

void Console::on_char(char c) {
  if (lock_ || !in_input_area(cursor_)) return;
  if (c == kBackspace) return on_backspace();
  if (c == kEnter) return on_enter();
  const Pos after = ring_put(cursor_, &c, 1);
  // The cell just written is the one before `after` (the ring may have
  // dropped a line under it).
  paint_cells(ring_position(wrap(ring_offset(after) - 1)), 1);
  set_cursor(after, true);
}

void Console::on_enter() {
  screen_.put_caret(0, 0, false);
  // The command buffer: "qlon " and the typed text (at most the ring's
  // input area, under 6400 bytes); at most 63 words and the null end.
  const int16_t typed = wrap(ring_offset(cursor_) - ring_offset(input_));
  std::string command = "qlon ";
  command.resize(command.size() + static_cast<size_t>(typed));
  ring_get(input_, typed, command.data() + 5);
  std::vector<char*> argv;
  for (char* word = std::strtok(command.data(), " "); word != nullptr && argv.size() < kArgMax - 1;
       word = std::strtok(nullptr, " "))
    argv.push_back(word);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);
  if (argc >= 2) {
    // The output starts on the row after the typed text (the row after the
    // input start when the text fits on its line; a longer one is not
    // written over).
    ring_new_line();
    cursor_ = {static_cast<int16_t>(cursor_.col == 0 ? cursor_.row : cursor_.row + 1), 0};
    std::string word = argv[1];
    for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (word == "quit") {
      close();
      if (destroyed_) return;
    } else {
      lock_ = true;
      host_.run_command(argc, argv.data());
      lock_ = false;
      if (destroyed_) return;
    }
  }
  show_prompt();
  paint_all();
}

void Console::close() {
  if (close_greyed_) return;
  close_greyed_ = true;
  screen_.set_title(kClosingTitle);
  destroy();
}

void Console::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  painting_ = false;
  host_.destroyed();
}

}  // namespace qlon_console
