// The bounded text writer of the list machinery: every write stays inside
// the buffer it was given and cuts before a UTF-8 character that does not
// fit whole.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ui/framework/mrxcvtxt.h"

namespace {

// A buffer of `size` bytes on the heap, one guard byte after it that the
// writer must leave alone (and the sanitizer sees a write further on).
struct Guarded {
  explicit Guarded(size_t size) : size(size), bytes(std::make_unique<char[]>(size + 1)) {
    std::memset(bytes.get(), 'x', size + 1);
  }
  bool guard_kept() const { return bytes[size] == 'x'; }
  size_t size;
  std::unique_ptr<char[]> bytes;
};

// "ü" is two bytes in UTF-8, "€" three, "😀" four.
TEST(TextOut, ATextIsCutAtTheBufferBeforeACharacterThatDoesNotFitWhole) {
  struct Case {
    std::string_view text;
    size_t size;
    std::string_view want;
  };
  const Case cases[] = {
      {"abc", 4, "abc"},
      {"abcd", 4, "abc"},
      {"abcdefgh", 1, ""},
      {"ab\xC3\xBC", 5, "ab\xC3\xBC"},
      {"ab\xC3\xBC", 4, "ab"},
      {"a\xE2\x82\xAC", 4, "a"},
      {"a\xE2\x82\xAC", 5, "a\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80z", 4, ""},
      {"\xF0\x9F\x98\x80z", 6, "\xF0\x9F\x98\x80z"},
      // A stray continuation byte or a lead byte without its continuation
      // counts as one character of its own.
      {"a\x80" "bc", 3, "a\x80"},
      {"ab\xE2\x82", 4, "ab\xE2"},
      {std::string_view("ab\0cd", 5), 8, "ab"},
  };
  for (const Case& c : cases) {
    Guarded g(c.size);
    // The text in a heap block of exactly its length, no terminator: a
    // read past it is seen too.
    const auto text = std::make_unique<char[]>(c.text.size());
    std::memcpy(text.get(), c.text.data(), c.text.size());
    TextOut out(g.bytes.get(), g.size);
    out.put(std::string_view(text.get(), c.text.size()));
    EXPECT_EQ(std::string_view(g.bytes.get()), c.want) << "size " << c.size;
    EXPECT_EQ(out.view(), c.want);
    EXPECT_TRUE(g.guard_kept()) << "size " << c.size;
  }
}

TEST(TextOut, AppendAndFormatCutTheSameWayAndABufferOfNoBytesIsNeverTouched) {
  Guarded g(6);
  TextOut out(g.bytes.get(), g.size);
  out.put("ab");
  out.append("c\xC3\xBC" "d");
  EXPECT_STREQ(g.bytes.get(), "abc\xC3\xBC");
  out.append("e");
  EXPECT_STREQ(g.bytes.get(), "abc\xC3\xBC") << "full: nothing more goes in";
  out.format("%s-%d", "row", 12345);
  EXPECT_STREQ(g.bytes.get(), "row-1");
  out.format("%d\xE2\x82\xAC", 1234);
  EXPECT_STREQ(g.bytes.get(), "1234") << "the euro sign does not fit whole";
  out.clear();
  EXPECT_STREQ(g.bytes.get(), "");
  EXPECT_TRUE(g.guard_kept());

  Guarded none(0);
  TextOut empty(none.bytes.get(), 0);
  empty.put("abc");
  empty.append("d");
  empty.format("%d", 7);
  EXPECT_TRUE(none.guard_kept());
  EXPECT_STREQ(empty.c_str(), "");
  TextOut null(nullptr, 40);
  null.put("abc");
  EXPECT_EQ(null.size(), 0u);
}

}  // namespace
