// qlon's console without a terminal: the wrapping of what it shows at the
// terminal's width (never inside a word), the line editor's keys and its
// recall of the session's commands, the bytes that draw a line over the
// rows a narrow terminal makes of it, and the typed bytes as keys.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cli/qlon_console.h"
#include "cli/qlon_term.h"

namespace {

using namespace qlon_console;

// What a terminal `width` columns wide shows for the bytes of WordWrap:
// its rows, the wrap the terminal itself does included.
std::vector<std::string> rows_of(const std::string& written, int width) {
  std::vector<std::string> rows(1);
  for (char c : written) {
    if (c == '\n') {
      rows.emplace_back();
      continue;
    }
    if (static_cast<int>(columns_of(rows.back())) == width) rows.emplace_back();
    rows.back() += c;
  }
  return rows;
}

TEST(QlonConsoleWrap, LinesBreakBeforeTheWordThatWouldPassTheWidth) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // one write after the other
    int width;
    std::vector<std::string> rows;
  } cases[] = {
      {"a short line stays whole", {"KVXCL157E: LS is not a command.\n"}, 40,
       {"KVXCL157E: LS is not a command.", ""}},
      {"a break at the blank before the word", {"one two three four\n"}, 9, {"one two ", "three ", "four", ""}},
      {"a word that ends at the margin, then a blank", {"abcd efgh ij\n"}, 9, {"abcd efgh", "ij", ""}},
      {"a word cut between two writes", {"alpha be", "ta gamma\n"}, 11, {"alpha beta ", "gamma", ""}},
      {"a word longer than the width alone is cut", {"x " + std::string(12, 'w') + " y\n"}, 5,
       {"x ", "wwwww", "wwwww", "ww y", ""}},
      {"characters, not bytes", {"\xc3\xa4\xc3\xa4\xc3\xa4 \xc3\xb6\xc3\xb6\n"}, 5,
       {"\xc3\xa4\xc3\xa4\xc3\xa4 ", "\xc3\xb6\xc3\xb6", ""}},
      {"CR LF is one line end", {"a\r\nb\n"}, 10, {"a", "b", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WordWrap wrap;
    std::string written;
    for (const std::string& w : c.writes) written += wrap.feed(w, c.width);
    written += wrap.flush(c.width);
    EXPECT_EQ(rows_of(written, c.width), c.rows);
  }
  // A word open at the end of a write is held, not yet shown.
  WordWrap wrap;
  EXPECT_EQ(wrap.feed("qlon> ", 80), "qlon> ");
  EXPECT_EQ(wrap.feed("pending", 80), "");
  EXPECT_EQ(wrap.flush(80), "pending");
  EXPECT_EQ(wrap.column(), 13);
}

// Feeds keys; the editor's state after the last.
LineEditor::State type(LineEditor& e, const std::vector<KeyEvent>& keys) {
  LineEditor::State s = LineEditor::State::Editing;
  for (const KeyEvent& k : keys) s = e.key(k);
  return s;
}

std::vector<KeyEvent> text(const std::string& s) {
  std::vector<KeyEvent> keys;
  for (char c : s) keys.push_back({Key::Char, c});
  return keys;
}

KeyEvent k(Key key) { return {key, 0}; }

TEST(QlonConsoleEditor, CursorKeysEditWithinTheLine) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> keys;
    std::string line;
    size_t cursor;
  };
  auto join = [](std::vector<std::vector<KeyEvent>> parts) {
    std::vector<KeyEvent> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Case cases[] = {
      {"typed text", text("lstg"), "lstg", 4},
      {"left twice and a character in between", join({text("lsg"), {k(Key::Left)}, text("t")}), "lstg", 3},
      {"home, then a word before", join({text("T1"), {k(Key::Home)}, text("lstg ")}), "lstg T1", 5},
      {"backspace and delete at the cursor",
       join({text("lxstgy"), {k(Key::Left), k(Key::Delete), k(Key::Home), k(Key::Right), k(Key::Right),
                             k(Key::Backspace)}}),
       "lstg", 1},
      {"a character of two bytes moves and goes whole",
       join({text("a\xc3\xa4" "b"), {k(Key::Left), k(Key::Left), k(Key::Delete)}}), "ab", 1},
      {"end after home, backspace at the start does nothing",
       join({text("ab"), {k(Key::Home), k(Key::Backspace), k(Key::End)}, text("c")}), "abc", 3},
      {"Ctrl-U empties the line", join({text("secret"), {k(Key::KillLine)}, text("ls")}), "ls", 2},
      {"Ctrl-D on a text deletes at the cursor", join({text("abc"), {k(Key::Home), k(Key::EndOfInput)}}), "bc",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    History h;
    LineEditor e(&h);
    EXPECT_EQ(type(e, c.keys), LineEditor::State::Editing);
    EXPECT_EQ(e.text(), c.line);
    EXPECT_EQ(e.cursor(), c.cursor);
  }
}

TEST(QlonConsoleEditor, EnterCtrlDAndCtrlCEndTheLine) {
  History h;
  LineEditor done(&h);
  EXPECT_EQ(type(done, text("quit")), LineEditor::State::Editing);
  EXPECT_EQ(done.key(k(Key::Enter)), LineEditor::State::Done);
  LineEditor ended(&h);
  EXPECT_EQ(ended.key(k(Key::EndOfInput)), LineEditor::State::Ended) << "Ctrl-D on an empty line ends the input";
  LineEditor cancelled(&h);
  EXPECT_EQ(type(cancelled, text("half a comm")), LineEditor::State::Editing);
  EXPECT_EQ(cancelled.key(k(Key::Cancel)), LineEditor::State::Done);
  EXPECT_EQ(cancelled.text(), "") << "Ctrl-C drops the line";
}

TEST(QlonConsoleEditor, UpAndDownRecallTheSessionsCommands) {
  History h;
  for (const char* line : {"lstg", "lscm T1", "lscm T1", "", "help"}) h.add(line);
  ASSERT_EQ(h.size(), 3u) << "an empty line and a repeat are not kept";
  LineEditor e(&h);
  type(e, text("ls"));
  const std::vector<std::pair<Key, std::string>> steps = {
      {Key::Up, "help"}, {Key::Up, "lscm T1"}, {Key::Up, "lstg"}, {Key::Up, "lstg"},
      {Key::Down, "lscm T1"}, {Key::Down, "help"}, {Key::Down, "ls"}, {Key::Down, "ls"},
  };
  for (const auto& [key, line] : steps) {
    e.key(k(key));
    EXPECT_EQ(e.text(), line);
    EXPECT_EQ(e.cursor(), line.size());
  }
  // A recalled line is edited like a typed one.
  e.key(k(Key::Up));
  type(e, text(" -X"));
  EXPECT_EQ(e.key(k(Key::Enter)), LineEditor::State::Done);
  EXPECT_EQ(e.text(), "help -X");
  // A hidden line recalls nothing and draws nothing.
  LineEditor hidden(nullptr);
  hidden.key(k(Key::Up));
  EXPECT_EQ(hidden.text(), "");
  type(hidden, text("pw"));
  EXPECT_EQ(hidden.render(6, 80), "");
  EXPECT_EQ(hidden.finish(6, 80), "");
}

// A screen that plays the bytes of render: cursor moves, text, clear to its end.
struct Screen {
  int width;
  std::vector<std::string> rows = std::vector<std::string>(8, std::string());
  int row = 0, col = 0;
  void put(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\033') {
        size_t j = i + 2;
        int n = 0;
        while (std::isdigit(static_cast<unsigned char>(bytes[j]))) n = n * 10 + (bytes[j++] - '0');
        switch (bytes[j]) {
          case 'A': row -= n; break;
          case 'B': row += n; break;
          case 'C': col += n; break;
          case 'J':
            rows[row].resize(std::min<size_t>(rows[row].size(), col));
            for (size_t r = row + 1; r < rows.size(); ++r) rows[r].clear();
            break;
        }
        i = j;
      } else if (c == '\r') {
        col = 0;
      } else if (c == '\n') {
        ++row;
      } else {
        if (col == width) {  // the terminal's own wrap
          ++row;
          col = 0;
        }
        std::string& r = rows[row];
        if (r.size() < static_cast<size_t>(col) + 1) r.resize(col + 1, ' ');
        r[col++] = c;
      }
    }
  }
};

TEST(QlonConsoleEditor, ALineDrawsOverTheRowsOfANarrowTerminal) {
  Screen s{10};
  s.put("qlon> ");
  History h;
  LineEditor e(&h);
  for (KeyEvent key : text("lscm TARGET1")) {
    e.key(key);
    s.put(e.render(6, 10));
  }
  EXPECT_EQ(s.rows[0], "qlon> lscm");
  EXPECT_EQ(s.rows[1], " TARGET1");
  EXPECT_EQ(s.row, 1);
  EXPECT_EQ(s.col, 8);
  // Home brings the cursor back to the first row; a word typed there
  // pushes the rest on.
  e.key(k(Key::Home));
  s.put(e.render(6, 10));
  EXPECT_EQ(s.row, 0);
  EXPECT_EQ(s.col, 6);
  for (KeyEvent key : text("x")) e.key(key);
  s.put(e.render(6, 10));
  EXPECT_EQ(s.rows[0], "qlon> xlsc");
  EXPECT_EQ(s.rows[1], "m TARGET1");
  // A shorter recalled line leaves nothing of the longer one.
  e.key(k(Key::KillLine));
  for (KeyEvent key : text("ls")) e.key(key);
  s.put(e.render(6, 10));
  EXPECT_EQ(s.rows[0], "qlon> ls");
  EXPECT_EQ(s.rows[1], "");
  // A line that ends at the margin: the cursor stands on the next row.
  for (KeyEvent key : text("tg")) e.key(key);
  s.put(e.render(6, 10));
  EXPECT_EQ(s.rows[0], "qlon> lstg");
  EXPECT_EQ(s.row, 1);
  EXPECT_EQ(s.col, 0);
  s.put(e.finish(6, 10));
  EXPECT_EQ(s.row, 1) << "no blank row after a line that filled its row";
  EXPECT_EQ(s.col, 0);
}

TEST(QlonConsoleKeys, TypedBytesAndKeySequencesBecomeKeys) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // what each read of the terminal gave
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"text, Enter (CR LF once) and both Backspaces", {"ab\r\n\x7f\b\n"},
       {Key::Char, Key::Char, Key::Enter, Key::Backspace, Key::Backspace, Key::Enter}},
      {"control keys", {"\x04\x03\x15\x01\x05\x02\x06\x10\x0e"},
       {Key::EndOfInput, Key::Cancel, Key::KillLine, Key::Home, Key::End, Key::Left, Key::Right, Key::Up, Key::Down}},
      {"other control bytes are dropped", {"a\tb\x07"}, {Key::Char, Key::Char}},
      {"arrows in both forms", {"\033[A\033[B\033OC\033OD"}, {Key::Up, Key::Down, Key::Right, Key::Left}},
      {"home, end and delete", {"\033[H\033[4~\033OF\033[1~\033[3~"},
       {Key::Home, Key::End, Key::End, Key::Home, Key::Delete}},
      {"a sequence cut between reads", {"x\033", "[", "3~y"}, {Key::Char, Key::Delete, Key::Char}},
      {"unknown sequences and a lone escape give nothing", {"\033[5~\033[1;5C\033xq"}, {Key::Char, Key::Char}},
      {"a sequence that never ends is dropped", {"\033[" + std::string(30, '1'), "z"}, {Key::Char}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    std::deque<KeyEvent> out;
    for (const std::string& r : c.reads) decoder.feed(r.data(), r.size(), out);
    ASSERT_EQ(out.size(), c.keys.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].key, c.keys[i]) << i;
  }
}

}  // namespace
