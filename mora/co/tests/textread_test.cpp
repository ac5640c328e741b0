// The text file reader: comments, blanks, line ends, the last line without
// a line end, lines too long for the buffer, and restarting.
#include "mora/co/textread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/tests/task_env.h"

namespace {

// Fixture that puts text into a fresh file and runs the reader over it. read_all() covers a whole
// open, read and close cycle for the table cases; tests that check single calls or the state
// between them drive the reader themselves and use only write().
class TextReader : public TaskTest {
 protected:
  std::string write(const std::string& content) {
    // The counter keeps names distinct when one test writes many files, as the table in Lines
    // does: text0, text1 and so on.
    std::string path = dir() + "/text" + std::to_string(n_++);
    // Binary mode keeps CR, LF and Ctrl-Z as given. The unnamed stream closes at the end of this
    // statement, so the content is in the file before the path is handed out.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Every line of the file as the reader returns it; "!rc" for a failure.
  std::vector<std::string> read_all(const std::string& content, uint16_t size = 256,
                                    const char* comment = "#") {
    std::vector<char> buf(size);
    S_READ_INFO ri;
    EXPECT_EQ(co_open_text(ctx(), write(content).c_str(), &ri, buf.data(), size, comment, 0), 0);
    std::vector<std::string> lines;
    char* line = nullptr;
    // Only the first call passes CO_TEXT_FIRST; repeating it would start over at line one each
    // time.
    for (uint16_t mode = CO_TEXT_FIRST;; mode = CO_TEXT_NEXT) {
      uint16_t rc = co_get_text(ctx(), mode, &ri, &line);
      if (rc) {
        lines.push_back("!" + std::to_string(rc));
        break;
      }
      // A null line with return code 0 is the end of the file, unlike an empty line, which is a
      // non-null "".
      if (!line) break;
      lines.emplace_back(line);
      // Stops a reader that never reports the end: the test then fails on the comparison instead
      // of hanging.
      if (lines.size() > 100) break;
    }
    last_count_ = ri.line_count;
    EXPECT_EQ(co_close_text(ctx(), &ri), 0);
    EXPECT_EQ(ri.handle, 0);
    return lines;
  }
  using Lines = std::vector<std::string>;
  uint16_t last_count_ = 0;
  int n_ = 0;
};

TEST_F(TextReader, Lines) {
  const std::string small_buf = "!" + std::to_string(DBE_SMALL_BUF);
  struct Case {
    const char* what;
    std::string content;
    uint16_t size;
    const char* comment;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty file", "", 256, "#", {}},
      {"comment, empty line, blanks around", "# note\n\n \t key: value  \n", 256, "#", {"key: value"}},
      {"no comments: empty lines returned", "a\n\nb\n", 256, nullptr, {"a", "", "b"}},
      {"last line without line end", "a\nlast", 256, "#", {"a", "last"}},
      {"CR LF line ends", "a\r\nb\r\n", 256, "#", {"a", "b"}},
      {"CR inside a line reads as a blank", "a\rb\n", 256, "#", {"a b"}},
      {"Ctrl-Z reads as a blank", "a\x1A" "b\n\x1A", 256, "#", {"a b"}},
      {"comment after leading blanks", "  # x\nv\n", 256, "#", {"v"}},
      {"other comment character", "; c\n# not\n", 256, ";#", {"# not"}},
      {"8 characters and line end fit 10 bytes", "12345678\nab\n", 10, "#", {"12345678", "ab"}},
      {"9 characters and line end do not", "123456789\n", 10, "#", {small_buf}},
      {"long line after short ones", "ab\ncd\n123456789\n", 10, "#", {"ab", "cd", small_buf}},
      {"last line without end must be shorter", "123456789", 10, "#", {small_buf}},
      {"last line without end, 8 characters", "12345678", 10, "#", {"12345678"}},
      {"lines across many chunks", "l1\nl2\nl3\nl4\nl5\nl6\nl7\n", 8, "#",
       {"l1", "l2", "l3", "l4", "l5", "l6", "l7"}},
  };
  // A line may have at most size - 2 characters, with or without a line end: at size 10,
  // "12345678" passes and "123456789" gives DBE_SMALL_BUF. The chunk case sends 21 bytes through
  // an 8-byte buffer, so it has to be refilled between lines.
  for (const auto& c : cases)
    EXPECT_EQ(read_all(c.content, c.size, c.comment), c.lines) << c.what;
}

TEST_F(TextReader, LineCountIncludesSkippedLines) {
  EXPECT_EQ(read_all("# note\n\n  key: value  \n"), Lines{"key: value"});
  // The comment and the empty line count although they are not returned: 1 + 1 + 1 = 3. The final
  // call that finds the end adds nothing.
  EXPECT_EQ(last_count_, 3);
}

TEST_F(TextReader, RestartAtTheFirstLine) {
  std::vector<char> buf(64);
  S_READ_INFO ri;
  ASSERT_EQ(co_open_text(ctx(), write("one\ntwo\nthree\n").c_str(), &ri, buf.data(), 64, nullptr, 0), 0);
  char* line = nullptr;
  ASSERT_EQ(co_get_text(ctx(), CO_TEXT_FIRST, &ri, &line), 0);
  ASSERT_EQ(co_get_text(ctx(), CO_TEXT_NEXT, &ri, &line), 0);
  EXPECT_STREQ(line, "two");
  EXPECT_EQ(ri.line_count, 2);
  // Going back needs no new open; the count restarts too, from 2 to 1.
  ASSERT_EQ(co_get_text(ctx(), CO_TEXT_FIRST, &ri, &line), 0);
  EXPECT_STREQ(line, "one");
  EXPECT_EQ(ri.line_count, 1);
  EXPECT_EQ(co_close_text(ctx(), &ri), 0);
  EXPECT_EQ(co_close_text(ctx(), &ri), 0);  // closing twice does nothing
}

TEST_F(TextReader, TooLongLineKeepsFailing) {
  std::vector<char> buf(10);
  S_READ_INFO ri;
  ASSERT_EQ(co_open_text(ctx(), write("123456789012\nx\n").c_str(), &ri, buf.data(), 10, nullptr, 0), 0);
  char* line = nullptr;
  EXPECT_EQ(co_get_text(ctx(), CO_TEXT_FIRST, &ri, &line), DBE_SMALL_BUF);
  EXPECT_EQ(line, nullptr);
  // The reader must not skip the rest of the long line and go on to "x".
  EXPECT_EQ(co_get_text(ctx(), CO_TEXT_NEXT, &ri, &line), DBE_SMALL_BUF);
  co_close_text(ctx(), &ri);
}

TEST_F(TextReader, MissingFile) {
  std::vector<char> buf(64);
  S_READ_INFO ri;
  EXPECT_EQ(co_open_text(ctx(), (dir() + "/missing").c_str(), &ri, buf.data(), 64, nullptr,
                         CO_TEXT_QUIET),
            CO_RC_FILE_NOT_FOUND);
  // A failed open leaves handle 0, the same state as after a close, so closing it is accepted.
  EXPECT_EQ(ri.handle, 0);
  EXPECT_EQ(co_close_text(ctx(), &ri), 0);
}

}  // namespace
