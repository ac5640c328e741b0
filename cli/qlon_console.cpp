// The wrapping and the line editor of qlon's console (see qlon_console.h).
#include "cli/qlon_console.h"

#include <algorithm>

namespace qlon_console {
namespace {

bool continues_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Moves the cursor from `from` to `to` columns after the line's start.
std::string move(size_t from, size_t to, int start_col, int width) {
  const size_t w = static_cast<size_t>(std::max(width, 1));
  const size_t start = static_cast<size_t>(std::max(start_col, 0));
  const size_t from_row = (start + from) / w, to_row = (start + to) / w, to_col = (start + to) % w;
  std::string out;
  if (to_row < from_row) out += "\033[" + std::to_string(from_row - to_row) + "A";
  if (to_row > from_row) out += "\033[" + std::to_string(to_row - from_row) + "B";
  out += '\r';
  if (to_col > 0) out += "\033[" + std::to_string(to_col) + "C";
  return out;
}

}  // namespace

size_t columns_of(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !continues_char(c); }));
}

// ---- wrapping ---------------------------------------------------------------------------

void WordWrap::put_word(std::string& out, int width) {
  const int n = static_cast<int>(columns_of(word_));
  if (n == 0) return;
  if (column_ > 0 && column_ + n > width) {
    out += '\n';
    column_ = 0;
  }
  out += word_;
  word_.clear();
  // A word longer than the row goes on over the rows the terminal gives it.
  column_ += n;
  if (width > 0 && column_ > width) column_ = column_ % width == 0 ? width : column_ % width;
}

std::string WordWrap::feed(std::string_view text, int width) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      put_word(out, width);
      out += '\n';
      column_ = 0;
    } else if (c == ' ' || c == '\t') {
      put_word(out, width);
      // A blank at the right margin is where the row breaks.
      if (column_ >= width) {
        out += '\n';
        column_ = 0;
      } else {
        out += ' ';
        ++column_;
      }
    } else {
      word_ += c;
    }
  }
  return out;
}

std::string WordWrap::flush(int width) {
  std::string out;
  put_word(out, width);
  return out;
}

// ---- the history ------------------------------------------------------------------------

void History::add(const std::string& line) {
  if (line.empty() || (!lines_.empty() && lines_.back() == line)) return;
  lines_.push_back(line);
}

// ---- the line editor ------------------------------------------------------------------

size_t LineEditor::prev_char(size_t at) const {
  while (at > 0 && continues_char(text_[--at])) {
  }
  return at;
}

size_t LineEditor::next_char(size_t at) const {
  if (at < text_.size()) ++at;
  while (at < text_.size() && continues_char(text_[at])) ++at;
  return at;
}

void LineEditor::recall(size_t index) {
  recall_ = index;
  text_ = index < history_->size() ? history_->at(index) : typed_;
  cursor_ = text_.size();
}

LineEditor::State LineEditor::key(const KeyEvent& k) {
  switch (k.key) {
    case Key::Char:
      text_.insert(cursor_++, 1, k.ch);
      break;
    case Key::Enter:
      return State::Done;
    case Key::Backspace:
      if (cursor_ > 0) {
        const size_t from = prev_char(cursor_);
        text_.erase(from, cursor_ - from);
        cursor_ = from;
      }
      break;
    case Key::EndOfInput:
      if (text_.empty()) return State::Ended;
      [[fallthrough]];
    case Key::Delete:
      text_.erase(cursor_, next_char(cursor_) - cursor_);
      break;
    case Key::Left: cursor_ = prev_char(cursor_); break;
    case Key::Right: cursor_ = next_char(cursor_); break;
    case Key::Home: cursor_ = 0; break;
    case Key::End: cursor_ = text_.size(); break;
    case Key::Up:
      if (history_ != nullptr && recall_ > 0) {
        if (recall_ == history_->size()) typed_ = text_;
        recall(recall_ - 1);
      }
      break;
    case Key::Down:
      if (history_ != nullptr && recall_ < history_->size()) recall(recall_ + 1);
      break;
    case Key::Cancel:
      text_.clear();
      cursor_ = 0;
      return State::Done;
    case Key::KillLine:
      text_.clear();
      cursor_ = 0;
      break;
    case Key::None: break;
  }
  return State::Editing;
}

std::string LineEditor::render(int start_col, int width) {
  if (history_ == nullptr) return {};
  const size_t length = columns_of(text_);
  const size_t at = columns_of(std::string_view(text_).substr(0, cursor_));
  std::string out = move(drawn_cursor_cols_, 0, start_col, width) + text_;
  if (length > 0 && (static_cast<size_t>(start_col) + length) % static_cast<size_t>(std::max(width, 1)) == 0)
    out += "\r\n";
  out += "\033[J";
  out += move(length, at, start_col, width);
  drawn_cursor_cols_ = at;
  return out;
}

std::string LineEditor::finish(int start_col, int width) {
  if (history_ == nullptr) return {};
  const size_t length = columns_of(text_);
  std::string out = move(drawn_cursor_cols_, length, start_col, width);
  drawn_cursor_cols_ = length;
  // A text that ends at the margin stands on a new row already.
  if (length == 0 || (static_cast<size_t>(start_col) + length) % static_cast<size_t>(std::max(width, 1)) != 0)
    out += "\r\n";
  return out;
}

}  // namespace qlon_console
