// The console of the command-line program qlon at a terminal, without the
// terminal itself (qlon_term.h): the wrapping of what it shows, and the line
// editor that takes what is typed at its prompts. Both work on the normal
// screen of the terminal, as any terminal program does: what the session
// shows stays there after it ends.
//
// Wrapping (WordWrap): text goes out as it comes, but a line that reaches
// the terminal's width breaks at the blank before the word that would pass
// it, and the blank goes; only a word longer than the whole width is cut.
// Columns count characters (UTF-8 sequences), not bytes. A word still open
// at the end of a write waits for the next one or for flush().
//
// The line editor (LineEditor) holds the typed text and its cursor (a byte
// offset at a character's start):
//   characters   go in at the cursor
//   Left, Right  move the cursor a character; Home, End to the ends
//   Backspace    takes the character before the cursor; Delete the one at it
//   Up, Down     the session's earlier commands (History), newest first;
//                Down past the newest gives back what was being typed
//   Ctrl-U       empties the line
//   Enter        ends the line
//   Ctrl-D       ends the input on an empty line (the session ends as with
//                "quit"), else is Delete
//   Ctrl-C       drops the line: an empty line is taken
// A hidden line (a password) draws nothing and keeps no history.
//
// Drawing (LineEditor::render): the line starts at a column of the screen
// row its prompt ends on; the bytes that render returns move the terminal's
// cursor from where the last drawing left it to the line's start, draw the
// text, clear what the longer old text left, and put the cursor at its
// place, across as many rows as the width makes of it. A text that ends
// exactly at the right margin gets a new row at once, so that the cursor's
// place never depends on a terminal's pending wrap.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qlon_console {

inline constexpr const char* kPrompt = "qlon> ";
inline constexpr const char* kTitle = "Zundar Dispersa Command Line";
inline constexpr const char* kClosingTitle = "Closing: Zundar Dispersa Command Line";

// The columns that text takes: its characters.
size_t columns_of(std::string_view text);

class WordWrap {
 public:
  // What to write for `text` on a screen `width` columns wide.
  std::string feed(std::string_view text, int width);
  // The word held back, written now.
  std::string flush(int width);
  // The column after what was written (and flushed).
  int column() const { return column_; }

 private:
  // Puts the held word: on this row when it fits, else on the next.
  void put_word(std::string& out, int width);

  std::string word_;
  int column_ = 0;
};

// The commands of the session, oldest first.
class History {
 public:
  void add(const std::string& line);
  size_t size() const { return lines_.size(); }
  const std::string& at(size_t i) const { return lines_[i]; }

 private:
  std::vector<std::string> lines_;
};

enum class Key {
  Char, Enter, Backspace, Delete, Left, Right, Home, End, Up, Down, EndOfInput, Cancel, KillLine, None
};
struct KeyEvent {
  Key key = Key::None;
  char ch = 0;  // the byte of Key::Char (a character's bytes come one by one)
};

class LineEditor {
 public:
  enum class State { Editing, Done, Ended };
  // `history` null: a hidden line, which neither draws nor recalls.
  explicit LineEditor(const History* history) : history_(history), recall_(history ? history->size() : 0) {}

  State key(const KeyEvent& k);
  const std::string& text() const { return text_; }
  size_t cursor() const { return cursor_; }

  // The bytes that bring the screen up to date (see the header comment);
  // the line starts at `start_col` of a screen `width` wide.
  std::string render(int start_col, int width);
  // The bytes that leave the line: the cursor after its text, on a new row.
  std::string finish(int start_col, int width);

 private:
  size_t prev_char(size_t at) const;
  size_t next_char(size_t at) const;
  void recall(size_t index);

  const History* history_;
  size_t recall_;          // the history line shown, or history size: the typed one
  std::string typed_;      // the line being typed while a recalled one shows
  std::string text_;
  size_t cursor_ = 0;
  size_t drawn_cursor_cols_ = 0;  // where the last drawing left the cursor, in columns from the start
};

}  // namespace qlon_console
