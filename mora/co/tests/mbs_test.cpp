// Multibyte strings in the UTF-8 locale of this system: a character of two
// bytes ("é") plays the double-byte character.
#include "mora/co/mbs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "mora/co/tests/fs_testenv.h"

namespace {

const char kE[] = "\xc3\xa9";  // é, two bytes

class Mbs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr); }
  TaskEnv task;
  CO_CTX ctx = task.ctx();
};

std::string rep(const char* s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST_F(Mbs, StepAndLength) {
  std::string s = std::string("a") + kE + "b\xe2\x82\xac";  // a é b €
  const char* p = s.c_str();
  EXPECT_EQ(co_next_char(ctx, p), p + 1);
  EXPECT_EQ(co_next_char(ctx, p + 1), p + 3);  // over the two-byte character
  EXPECT_EQ(co_next_char(ctx, p + 4), p + 7);  // over the three-byte €
  EXPECT_EQ(co_next_char(ctx, nullptr), nullptr);
  EXPECT_EQ(co_prev_char(ctx, p, p + 3), p + 1);  // from behind é to its lead byte
  EXPECT_EQ(co_prev_char(ctx, p, p + 7), p + 4);
  EXPECT_EQ(co_prev_char(ctx, p, p), p);
  EXPECT_EQ(co_prev_char(ctx, p + 2, p), p + 2);  // at or before the start
  EXPECT_EQ(co_mblen(ctx, p), 1);
  EXPECT_EQ(co_mblen(ctx, p + 1), 2);
  EXPECT_EQ(co_mblen(ctx, p + 4), 3);
  EXPECT_EQ(co_mblen(ctx, ""), 0);
  EXPECT_EQ(co_mblen(ctx, nullptr), 0);
  EXPECT_EQ(co_mblen(ctx, "\xc3"), 0xFFFF);  // a lead byte without its trail
  EXPECT_EQ(co_mbswidth(ctx, p, 7), 4);
  EXPECT_EQ(co_mbswidth(ctx, p, 3), 2);
  EXPECT_EQ(co_mbswidth(ctx, p, 100), 4);  // stops at the terminator
  EXPECT_EQ(co_wcwidth(ctx, L'a'), 1);
  EXPECT_EQ(co_wcwidth(ctx, L'\u00e9'), 2);
}

TEST_F(Mbs, StripBlanks) {
  char a[] = "abc  \t";
  co_strip_trailing_blanks(ctx, a);
  EXPECT_STREQ(a, "abc");
  EXPECT_EQ(a[3], 0);
  EXPECT_EQ(a[4], 0);
  EXPECT_EQ(a[5], 0);
  char b[] = "   ";
  co_strip_trailing_blanks(ctx, b);
  EXPECT_EQ(std::memcmp(b, "\0\0\0", 4), 0);
  co_strip_trailing_blanks(ctx, nullptr);
  std::string e = std::string(kE) + " ";
  char c[8];
  std::strcpy(c, e.c_str());
  co_strip_trailing_blanks(ctx, c);
  EXPECT_STREQ(c, kE);
  char d[] = " \t\\abc";
  co_strip_leading_blanks(ctx, d);
  EXPECT_STREQ(d, "abc");
  char f[] = "abc ";
  co_strip_leading_blanks(ctx, f);
  EXPECT_STREQ(f, "abc ");
}

TEST_F(Mbs, TruncateToDisplayWidthTable) {
  struct Row {
    std::string in;
    uint16_t width;
    std::string out;
  } rows[] = {
      {std::string(80, 'x'), 65, std::string(64, 'x')},
      {std::string(65, 'x'), 65, std::string(65, 'x')},  // not more than width bytes
      {rep(kE, 4), 5, rep(kE, 4)},                       // 8 bytes but 4 characters
      {rep(kE, 6), 5, rep(kE, 2)},                       // display width 4
      {"ab" + rep(kE, 3), 4, "ab"},                      // é would reach the width
      {"abcdef", 3, "ab"},
      {"", 3, ""},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.in);
    char buf[128];
    std::strcpy(buf, r.in.c_str());
    co_trunc_disp_width(ctx, buf, r.width);
    EXPECT_EQ(std::string(buf), r.out);
  }
}

TEST_F(Mbs, Conversions) {
  std::string s = std::string("x") + kE + "y";
  co_wchar w[8];
  co_mbstowcs(ctx, w, s.c_str(), 8);
  EXPECT_EQ(co_wcslen(ctx, w), 3);
  EXPECT_EQ(w[1], L'\u00e9');
  co_wchar w2[2] = {9, 9};
  co_mbstowcs(ctx, w2, s.c_str(), 2);  // count reached: no terminator
  EXPECT_EQ(w2[0], L'x');
  EXPECT_EQ(w2[1], L'\u00e9');

  char out[8];
  std::memset(out, '#', sizeof out);
  co_wcstombs(ctx, out, w, 8);
  EXPECT_STREQ(out, s.c_str());
  std::memset(out, '#', sizeof out);
  co_wcstombs(ctx, out, w, 2);  // é does not fit after x
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(out[1], 0);

  co_wchar one = 0;
  co_mbtowc(ctx, &one, kE);
  EXPECT_EQ(one, L'\u00e9');
  char mb[4] = {'#', '#', '#', '#'};
  co_wctomb(ctx, mb, L'\u00e9');
  EXPECT_EQ(std::memcmp(mb, kE, 2), 0);
  EXPECT_EQ(mb[2], '#');  // not terminated

  co_wchar bad[4] = {7, 7, 7, 7};
  co_mbstowcs(ctx, bad, "a\xff", 4);  // stops at the invalid byte
  EXPECT_EQ(bad[0], L'a');
  EXPECT_EQ(bad[1], 0);
}

TEST_F(Mbs, WideStringOperations) {
  const co_wchar* a = L"abcab";
  EXPECT_EQ(co_wcslen(ctx, a), 5);
  EXPECT_EQ(co_wcscmp(ctx, L"abc", L"abd"), -1);
  EXPECT_EQ(co_wcscmp(ctx, L"abc", L"abc"), 0);
  EXPECT_EQ(co_wcscmp(ctx, L"b", L"abc"), 1);
  EXPECT_EQ(co_wcschr(ctx, a, L'b'), a + 1);
  EXPECT_EQ(co_wcsrchr(ctx, a, L'b'), a + 4);
  EXPECT_EQ(co_wcschr(ctx, a, L'z'), nullptr);
  EXPECT_EQ(co_wcswcs(ctx, a, L"ca"), a + 2);
  EXPECT_EQ(co_wcswcs(ctx, a, L"cb"), nullptr);
  EXPECT_NE(co_iswdigit(ctx, L'7'), 0);
  EXPECT_EQ(co_iswdigit(ctx, L'x'), 0);
}

TEST_F(Mbs, StreamsAndLines) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(co_fputwc(ctx, L'\u00e9', f), 0xE9u);
  EXPECT_GE(co_fputws(ctx, L"bcdefghijklmnopqrst\nnext\n", f), 0);
  rewind(f);
  EXPECT_EQ(co_getwc(ctx, f), 0xE9u);
  rewind(f);
  char buf[10];
  co_fgetmbs(ctx, buf, 10, f);  // 9 characters read; whole ones up to 9 bytes kept
  EXPECT_EQ(std::string(buf), std::string(kE) + "bcdefgh");
  co_fgetmbs(ctx, buf, 10, f);
  EXPECT_STREQ(buf, "jklmnopqr");
  co_fgetmbs(ctx, buf, 10, f);
  EXPECT_STREQ(buf, "st\n");
  co_fgetmbs(ctx, buf, 10, f);
  EXPECT_STREQ(buf, "next\n");
  co_fgetmbs(ctx, buf, 10, f);
  EXPECT_STREQ(buf, "");  // end of the stream
  EXPECT_EQ(co_getwc(ctx, f), CO_WEOF);
  fclose(f);

  char path[] = "/tmp/mbstestXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abcdefghijklmnopqrst\n", 21), 21);
  close(fd);
  FILE* g = fopen(path, "r");  // a new stream takes its wide orientation from co_fgetmbs
  ASSERT_NE(g, nullptr);
  co_fgetmbs(ctx, buf, 10, g);
  EXPECT_STREQ(buf, "abcdefghi");
  co_fgetmbs(ctx, buf, 10, g);
  EXPECT_STREQ(buf, "jklmnopqr");
  fclose(g);
  unlink(path);
}

}  // namespace
