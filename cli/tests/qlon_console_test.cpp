// The console ring and its window procedure without a terminal: offsets
// across the wrap of the 6400-byte ring, the oldest line dropped with the
// rows that follow it, the input-area rule, and the keys over a scripted
// input (editing, Enter, the commands run, "quit", scrolling, the read of
// a line with and without echo).
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cli/qlon_console.h"
#include "cli/qlon_term.h"

namespace {

using namespace qlon_console;

// Records what reaches the screen: the cells as a grid of the visible area.
class GridScreen : public Screen {
 public:
  std::vector<std::string> rows = std::vector<std::string>(kRows, std::string(kCols, ' '));
  std::string title;
  Pos caret;
  bool caret_shown = false;
  void paint_cells(int16_t r, int16_t c, const char* cells, int16_t n) override {
    rows.at(r).replace(c, n, cells, n);
  }
  void put_caret(int16_t r, int16_t c, bool shown) override {
    caret = {r, c};
    caret_shown = shown;
  }
  void set_title(const char* t) override { title = t; }
  void clear() override { rows.assign(kRows, std::string(kCols, ' ')); }
};

class ScriptHost : public Host {
 public:
  std::deque<Msg> script;
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> outputs;  // written by the next command, one per command
  Console* console = nullptr;
  bool was_destroyed = false;
  bool get_message(Msg& m) override {
    if (script.empty()) return false;
    m = script.front();
    script.pop_front();
    return true;
  }
  // The script is what the user types next, after a command: nothing is
  // pending while one runs.
  bool peek_message(Msg&) override { return false; }
  void run_command(int argc, char** argv) override {
    EXPECT_TRUE(console->locked()) << "typed input is locked while a command runs";
    EXPECT_EQ(argv[argc], nullptr);
    commands.emplace_back(argv, argv + argc);
    if (!outputs.empty()) {
      console->write_text(outputs.front().data(), outputs.front().size());
      outputs.erase(outputs.begin());
    }
  }
  void destroyed() override { was_destroyed = true; }
  void type(const std::string& text) {
    for (char c : text) script.push_back({WM_CHAR, static_cast<uint8_t>(c), 0});
  }
  void key(uint32_t vk) { script.push_back({WM_KEYDOWN, vk, 0}); }
};

struct Fixture {
  GridScreen screen;
  ScriptHost host;
  Console console{screen, host};
  // With `prompt` the console starts as the program's does, else on an
  // empty ring.
  explicit Fixture(uint16_t cols = 80, uint16_t rows = 24, bool prompt = true) {
    host.console = &console;
    console.proc({WM_SIZE, 0, size_lparam(cols, rows)});
    console.set_lock(false);
    if (prompt) console.show_prompt();
  }
  void run() { console.run(); }
  // The text of ring row `row`, trailing blanks cut.
  std::string line(int16_t row) const {
    std::string s(kCols, ' ');
    for (int16_t c = 0; c < kCols; ++c) s[c] = console.ring()[console.ring_offset({row, c})];
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  std::string shown(int16_t window_row) const {
    const std::string& s = screen.rows.at(window_row);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
};

TEST(QlonConsole, OffsetsAndPositionsWrapAroundTheRing) {
  Fixture f(80, 24, false);
  // Push top forward until it sits one line before the ring's end.
  for (int i = 0; i < 79 + 79; ++i) f.console.ring_new_line();
  ASSERT_EQ(f.console.top(), 6320) << "the ring dropped 79 lines";
  struct Case {
    Pos pos;
    int16_t offset;
  } cases[] = {
      {{0, 0}, 6320}, {{0, 79}, 6399}, {{1, 0}, 0}, {{1, 5}, 5}, {{79, 79}, 6319}, {{2, 40}, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos.row << "," << c.pos.col);
    EXPECT_EQ(f.console.ring_offset(c.pos), c.offset);
    EXPECT_EQ(f.console.ring_position(c.offset), c.pos);
  }
  // Text put across the ring's end continues at its start.
  const Pos after = f.console.ring_put({0, 75}, "abcdefghij", 10);
  EXPECT_EQ(after, (Pos{1, 5}));
  char back[16] = {};
  EXPECT_EQ(f.console.ring_get({0, 75}, 10, back), 10);
  EXPECT_EQ(std::string(back), "abcdefghij");
  EXPECT_EQ(f.console.ring()[6399], 'e');
  EXPECT_EQ(f.console.ring()[0], 'f');
  // A copy stops at end.
  const Pos end = f.console.end_position();
  EXPECT_EQ(f.console.ring_get({static_cast<int16_t>(end.row - 1), 78}, 10, back), 2);
}

TEST(QlonConsole, AFullRingDropsTheOldestLineAndItsRowsMoveUp) {
  Fixture f(80, 24, false);
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
  f.console.write_text(text.data(), text.size());
  EXPECT_EQ(f.line(0), "line 21") << "79 lines kept and the end line";
  EXPECT_EQ(f.line(78), "line 99");
  EXPECT_EQ(f.console.end_position(), (Pos{79, 0}));
  EXPECT_EQ(f.console.cursor(), (Pos{79, 0}));
  f.console.show_prompt();
  EXPECT_EQ(f.line(0), "line 22") << "the prompt's line dropped one more";
  EXPECT_EQ(f.line(77), "line 99");
  EXPECT_EQ(f.line(78), "qlon>");
  EXPECT_EQ(f.console.cursor(), (Pos{78, 6}));
  EXPECT_EQ(f.console.input_start(), (Pos{78, 6}));
  EXPECT_EQ(f.console.first_row(), 78 - 24 + 1) << "the prompt stays in view";
  EXPECT_EQ(f.shown(23), "qlon>");
  EXPECT_EQ(f.shown(22), "line 99");
  EXPECT_TRUE(f.screen.caret_shown);
  EXPECT_EQ(f.screen.caret, (Pos{23, 6}));
}

TEST(QlonConsole, TheInputAreaRunsFromTheInputStartToTheEndLine) {
  Fixture f;
  f.host.type(std::string(80, 'x'));  // from column 6 over the line's end
  f.run();
  const Pos end = f.console.end_position();
  ASSERT_EQ(end, (Pos{2, 0}));
  struct Case {
    Pos pos;
    bool editable;
  } cases[] = {
      {{0, 5}, false}, {{0, 6}, true}, {{1, 79}, true}, {{2, 0}, true}, {{2, 1}, false}, {{3, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos.row << "," << c.pos.col);
    EXPECT_EQ(f.console.in_input_area(c.pos), c.editable);
  }
}

TEST(QlonConsole, KeysEditTypedTextAndEnterRunsTheWholeOfIt) {
  Fixture f;
  f.host.outputs = {"first\nsecond\n"};
  f.host.type("lstg -Q T9\b1\r");  // a backspace: "lstg -Q T1"
  f.host.type("\r");                 // Enter on an empty line: a new prompt, nothing run
  const std::string long_word(90, 'a');
  f.host.type("help " + long_word + "\r");  // past column 79
  f.run();
  ASSERT_EQ(f.host.commands.size(), 2u);
  EXPECT_EQ(f.host.commands[0], (std::vector<std::string>{"qlon", "lstg", "-Q", "T1"}));
  EXPECT_EQ(f.host.commands[1], (std::vector<std::string>{"qlon", "help", long_word}));
  EXPECT_EQ(f.line(0), "qlon> lstg -Q T1");
  EXPECT_EQ(f.line(1), "first");
  EXPECT_EQ(f.line(2), "second");
  EXPECT_EQ(f.line(3), "qlon>") << "Enter on the empty line: the next prompt right below";
  EXPECT_EQ(f.line(4), "qlon> help " + long_word.substr(0, 69));
  EXPECT_EQ(f.line(5), long_word.substr(69)) << "the command's text is not written over";
  EXPECT_EQ(f.line(7), "qlon>");
  EXPECT_FALSE(f.console.locked());
  EXPECT_FALSE(f.host.was_destroyed);
}

TEST(QlonConsole, TheArgumentVectorOfACommandIsBounded) {
  Fixture f;
  std::string words;
  for (int i = 0; i < 70; ++i) words += "w" + std::to_string(i) + " ";
  f.host.type("lstg " + words + "\r");
  f.run();
  ASSERT_EQ(f.host.commands.size(), 1u);
  EXPECT_EQ(f.host.commands[0].size(), kArgMax - 1) << "63 entries, the program name among them";
  EXPECT_EQ(f.host.commands[0].back(), "w60");
}

TEST(QlonConsole, TypedInputIsIgnoredWhileLockedAndBackspaceStopsAtTheInputStart) {
  Fixture f;
  f.console.set_lock(true);
  f.host.type("abc");
  f.run();
  EXPECT_EQ(f.line(0), "qlon>");
  f.console.set_lock(false);
  f.host.type("ab\b\b\b\bc");
  f.run();
  EXPECT_EQ(f.line(0), "qlon> c");
  EXPECT_EQ(f.console.cursor(), (Pos{0, 7}));
}

TEST(QlonConsole, QuitInAnyCaseClosesOnce) {
  for (const char* word : {"quit", "QUIT", "Quit"}) {
    SCOPED_TRACE(word);
    Fixture f;
    f.host.type(std::string(word) + "\r");
    f.host.script.push_back({WM_CLOSE});
    f.run();
    EXPECT_TRUE(f.host.was_destroyed);
    EXPECT_TRUE(f.host.commands.empty());
    EXPECT_EQ(f.screen.title, kClosingTitle);
  }
  Fixture f;
  f.host.type("exit\r");
  f.run();
  EXPECT_FALSE(f.host.was_destroyed) << "only quit closes the console";
  EXPECT_EQ(f.host.commands.size(), 1u);
}

TEST(QlonConsole, ScrollKeysMoveTheViewWithinItsRange) {
  Fixture f(40, 10, false);
  EXPECT_EQ(f.console.col_range(), 40) << "a pane 40 columns wide";
  EXPECT_EQ(f.console.row_range(), 70);
  std::string text;
  for (int i = 0; i < 30; ++i) text += "out " + std::to_string(i) + std::string(40, '.') + "|" + "\n";
  f.console.write_text(text.data(), text.size());
  f.console.show_prompt();
  ASSERT_EQ(f.console.first_row(), 30 - 10 + 1);
  struct Step {
    uint32_t key;
    int16_t first_row, first_col;
  } steps[] = {
      {VK_PRIOR, 11, 0}, {VK_PRIOR, 1, 0}, {VK_PRIOR, 0, 0}, {VK_UP, 0, 0},    {VK_DOWN, 1, 0},
      {VK_NEXT, 11, 0},  {VK_END, 11, 40}, {VK_RIGHT, 11, 40}, {VK_LEFT, 11, 39}, {VK_HOME, 11, 0},
      {VK_LEFT, 11, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "key " << s.key);
    f.host.key(s.key);
    f.run();
    EXPECT_EQ(f.console.first_row(), s.first_row);
    EXPECT_EQ(f.console.first_col(), s.first_col);
  }
  f.host.key(VK_PRIOR);
  f.run();
  EXPECT_EQ(f.shown(0), "out 1" + std::string(35, '.')) << "Page Up shows older lines";
  f.host.key(VK_END);
  f.run();
  EXPECT_EQ(f.shown(0), std::string(5, '.') + "|");
  // Scroll codes straight: thumb positions are kept within the range.
  f.console.proc({WM_VSCROLL, scroll_wparam(SB_THUMBPOSITION, 500), 0});
  EXPECT_EQ(f.console.first_row(), 70);
  f.console.proc({WM_VSCROLL, scroll_wparam(SB_THUMBTRACK, 3), 0});
  EXPECT_EQ(f.console.first_row(), 70) << "thumb tracking changes nothing";
  f.console.proc({WM_VSCROLL, scroll_wparam(SB_TOP), 0});
  EXPECT_EQ(f.console.first_row(), 0);
  // Typing scrolls the cursor back into view.
  f.host.type("x");
  f.run();
  EXPECT_EQ(f.console.first_row(), 30 - 10 + 1);
  EXPECT_EQ(f.console.first_col(), 7);
  EXPECT_TRUE(f.screen.caret_shown);
}

TEST(QlonConsole, ASmallerWindowKeepsTheCursorInViewAndSizesAreCapped) {
  Fixture f(80, 40, false);
  std::string text;
  for (int i = 0; i < 30; ++i) text += "l" + std::to_string(i) + "\n";
  f.console.write_text(text.data(), text.size());
  f.console.show_prompt();
  EXPECT_EQ(f.console.first_row(), 0);
  f.console.proc({WM_SIZE, 0, size_lparam(30, 10)});
  EXPECT_EQ(f.console.first_row(), 30 - 10 + 1);
  EXPECT_EQ(f.console.first_col(), 0);
  EXPECT_EQ(f.shown(9), "qlon>");
  f.console.proc({WM_SIZE, 0, size_lparam(200, 120)});
  EXPECT_EQ(f.console.visible_cols(), 80);
  EXPECT_EQ(f.console.visible_rows(), 80);
  EXPECT_EQ(f.console.first_row(), 0);
  f.console.proc({WM_SIZE, 0, size_lparam(0, 0)});
  EXPECT_EQ(f.console.visible_cols(), 1);
  EXPECT_EQ(f.console.visible_rows(), 1);
}

TEST(QlonConsole, ALineIsReadWithOrWithoutEcho) {
  Fixture f(80, 24, false);
  const char* prompt = "Password: ";
  f.console.write_text(prompt, std::strlen(prompt));
  f.host.type("sx\becret9\r");
  char hidden[16];
  ASSERT_TRUE(f.console.read_line(hidden, sizeof hidden, false));
  EXPECT_STREQ(hidden, "secret9");
  EXPECT_EQ(f.line(0), "Password:") << "nothing typed is shown";
  f.host.type("yes please\r");
  char shown[5];
  ASSERT_TRUE(f.console.read_line(shown, sizeof shown, true));
  EXPECT_STREQ(shown, "yes ") << "the buffer's size bounds what is kept";
  EXPECT_EQ(f.line(0), "Password: yes");
  EXPECT_EQ(f.console.cursor(), (Pos{1, 0}));
  // Keys and typed text of the console are not taken while a line is read;
  // a close is.
  f.host.key(VK_PRIOR);
  f.host.script.push_back({WM_CLOSE});
  f.host.type("late\r");
  EXPECT_FALSE(f.console.read_line(shown, sizeof shown, true));
  EXPECT_STREQ(shown, "");
  EXPECT_TRUE(f.host.was_destroyed);
}

TEST(QlonConsole, PrivateMessagesAndTheTimerReachTheConsole) {
  Fixture f(80, 24, false);
  const char* text = "from elsewhere\nsecond";
  f.console.proc({WM_USER + 2, 0, reinterpret_cast<intptr_t>(text)});
  f.console.proc({WM_USER + 3, 3, reinterpret_cast<intptr_t>("abcdef")});
  EXPECT_EQ(f.line(0), "from elsewhere");
  EXPECT_EQ(f.line(1), "secondabc");
  f.console.proc({WM_USER + 1});
  EXPECT_EQ(f.console.signal_word(), 1u);
  f.console.proc({WM_TIMER, 1});
  EXPECT_EQ(f.console.signal_word(), 2u);
  char line[8];
  f.host.type("ok\r");
  f.console.proc({WM_USER + 5, sizeof line, reinterpret_cast<intptr_t>(line)});
  EXPECT_STREQ(line, "ok");
}

}  // namespace

namespace {

using namespace qlon_console;

TEST(QlonConsoleKeys, TypedBytesAndKeySequencesBecomeTheConsolesMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // what each read of the terminal gave
    std::vector<Msg> messages;
  };
  auto ch = [](char c) { return Msg{WM_CHAR, static_cast<uint8_t>(c), 0}; };
  auto key = [](uint32_t k) { return Msg{WM_KEYDOWN, k, 0}; };
  const Case cases[] = {
      {"text, Enter and both Backspaces", {"ab\r\x7f\b\n"}, {ch('a'), ch('b'), ch(kEnter), ch(kBackspace), ch(kBackspace), ch(kEnter)}},
      {"other control bytes are dropped", {"a\tb\x03"}, {ch('a'), ch('b')}},
      {"arrows in both forms", {"\033[A\033[B\033OC\033OD"}, {key(VK_UP), key(VK_DOWN), key(VK_RIGHT), key(VK_LEFT)}},
      {"pages, home and end", {"\033[5~\033[6~\033[H\033[4~\033OF\033[1~"},
       {key(VK_PRIOR), key(VK_NEXT), key(VK_HOME), key(VK_END), key(VK_END), key(VK_HOME)}},
      {"a sequence cut between reads", {"x\033", "[", "5~y"}, {ch('x'), key(VK_PRIOR), ch('y')}},
      {"unknown sequences and a lone escape give nothing", {"\033[2~\033[1;5C\033xq"}, {ch('x'), ch('q')}},
      {"a sequence that never ends is dropped", {"\033[" + std::string(30, '1'), "z"}, {ch('z')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    std::deque<Msg> out;
    for (const std::string& r : c.reads) decoder.feed(r.data(), r.size(), out);
    ASSERT_EQ(out.size(), c.messages.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].msg, c.messages[i].msg) << i;
      EXPECT_EQ(out[i].wparam, c.messages[i].wparam) << i;
    }
  }
}

}  // namespace
