// The double-byte string routines under a double-byte code page (CP932's
// lead bytes) and under this machine's own, which has none; the growable
// array.
#include <cstring>
#include <string>

#include "snapshot/dbcs.h"
#include "snapshot/tests/snap_testenv.h"

namespace {

// A double-byte character whose trail byte is '\' (0x5C) and one whose
// trail byte is 'a'.
const std::string kSo = "\x83\x5C";
const std::string kKa = "\x82\x61";

// The lead-byte table is state shared by the whole process: SetUp installs CP932's ranges, and the
// call without an argument in TearDown puts the machine's own back, so that a later test does not
// run under double-byte rules.
class DoubleByte : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dbcs_init_lead_bytes(snap_test::cp932_lead), 1); }
  void TearDown() override { EXPECT_EQ(dbcs_init_lead_bytes(), 0) << "this machine's code page has no lead byte"; }
};

TEST_F(DoubleByte, SearchesNeverFindASingleByteInsideADoubleByteCharacter) {
  // By offset: 'A' is 0, kSo 1 and 2, the real backslash 3, 'B' 4, kKa 5 and 6, the real 'a' 7. A
  // plain byte search would stop at 2 for the backslash and at 6 for 'a'.
  const std::string s = "A" + kSo + "\\B" + kKa + "a";
  EXPECT_EQ(dbcs_strchr(s.c_str(), '\\'), s.c_str() + 3) << "the trail byte 0x5C is not a backslash";
  EXPECT_EQ(dbcs_strrchr(s.c_str(), '\\'), s.c_str() + 3);
  EXPECT_EQ(dbcs_strchr(s.c_str(), 'a'), s.c_str() + 7) << "the trail byte 'a' is not found";
  EXPECT_EQ(dbcs_strchr(s.c_str(), 0x835C), s.c_str() + 1) << "a double-byte character by its pair";
  EXPECT_EQ(dbcs_strchr(s.c_str(), 0), s.c_str() + s.size());
  EXPECT_EQ(dbcs_strchr(kSo.c_str(), '\\'), nullptr);
  EXPECT_EQ(dbcs_strstr(s.c_str(), "\\B"), s.c_str() + 3) << "substrings start at characters only";
  EXPECT_EQ(dbcs_strstr(kKa.c_str(), "a"), nullptr);
  // An empty text gives null even for an empty pattern, unlike strstr; in a text that is not
  // empty, the empty pattern matches at the start.
  EXPECT_EQ(dbcs_strstr("", ""), nullptr);
  EXPECT_EQ(dbcs_strstr("", "x"), nullptr);
  const char* abc = "abc";
  EXPECT_EQ(dbcs_strstr(abc, ""), abc);
}

TEST_F(DoubleByte, CaseRulesLeaveTrailBytesAlone) {
  // The trail byte 'A' (0x41) of 0x8341 is neither lowered nor raised.
  const std::string upper_trail = "x\x83" "A";
  // The literal is split because a hex escape takes in the hex digits that follow it, and 'a' is
  // one. x and X are equal without case, so the trail bytes alone make the two strings differ.
  const std::string lower_trail = "X\x83" "a";
  EXPECT_NE(dbcs_stricmp(upper_trail.c_str(), lower_trail.c_str()), 0);
  EXPECT_EQ(dbcs_stricmp(("ab" + kSo).c_str(), ("AB" + kSo).c_str()), 0);
  EXPECT_EQ(dbcs_stricmp("a", "b"), -1);
  EXPECT_EQ(dbcs_stricmp("b", "A"), 1);
  EXPECT_EQ(dbcs_strnicmp("abcX", "ABCY", 3), 0);
  EXPECT_EQ(dbcs_strnicmp("x", "y", 0), 0);
  EXPECT_EQ(dbcs_memicmp("a\0b", "A\0c", 3), -1) << "NULs included";
  std::string s = "ab" + std::string("\x82") + "a" + "c";
  dbcs_strupr(s.data());
  EXPECT_EQ(s, "AB\x82" "aC");
}

TEST_F(DoubleByte, CopiesNeverLeaveHalfACharacter) {
  const std::string src = "ab" + kSo + "cd";
  char dst[16];
  std::memset(dst, 'z', sizeof dst);
  dbcs_strncpy(dst, src.c_str(), 3);
  EXPECT_EQ(std::string(dst, 3), "ab ") << "the lead byte as the last copied byte becomes a blank";
  std::memset(dst, 0, sizeof dst);
  std::strcpy(dst, ("a" + kSo + "xyz").c_str());
  // The two bytes written cover 'a' and 0x83. The 0x5C at offset 2 would then read as a backslash
  // of its own, so the copy also changes the byte just past its limit.
  dbcs_strncpy(dst, "QR", 2);
  EXPECT_EQ(std::string(dst), "QR xyz") << "the old trail byte that lost its lead byte";
  std::memset(dst, 'z', sizeof dst);
  dbcs_strncpy(dst, "ab", 5);
  EXPECT_EQ(std::string(dst, 5), std::string("ab\0\0\0", 5));
  std::strcpy(dst, "x");
  dbcs_strncat(dst, src.c_str(), 3);
  EXPECT_STREQ(dst, "xab") << "the double-byte character that does not fit whole stays out";
  dbcs_memcpy(dst, src.c_str(), 3);
  EXPECT_EQ(std::string(dst, 3), "ab ");
  std::strcpy(dst, "0123456");
  // The ranges overlap: bytes 0 to 3 move to 1 to 4. A forward copy, byte by byte, would spread
  // the first '0' over them.
  dbcs_memmove(dst + 1, dst, 4);
  EXPECT_STREQ(dst, "0012356");
  dbcs_memset(dst, 0x835C, 5);
  EXPECT_EQ(std::string(dst, 5), kSo + kSo + " ");
  dbcs_memset(dst, 'q', 3);
  EXPECT_EQ(std::string(dst, 3), "qqq");
}

TEST_F(DoubleByte, TheTokeniserSplitsAtWholeDelimiters) {
  std::string s = ";;A;" + kSo + "B" + kSo + kKa + ";";
  const std::string delims = ";" + kSo;
  std::vector<std::string> tokens;
  // Null goes on in the text of the last call, so the tokeniser keeps its place between calls and
  // s must live until the loop ends. Runs of delimiters give no empty tokens.
  for (char* t = dbcs_strtok(s.data(), delims.c_str()); t; t = dbcs_strtok(nullptr, delims.c_str())) tokens.push_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"A", "B", kKa}));
  EXPECT_EQ(dbcs_strtok(nullptr, ";"), nullptr) << "after the end, none";
  std::string whole = "a b;c";
  EXPECT_STREQ(dbcs_strtok(whole.data(), ""), "a b;c") << "no delimiters: the rest is one token";
  std::string only = ";;;";
  EXPECT_EQ(dbcs_strtok(only.data(), ";"), nullptr);
  std::string trail = "x" + kSo;
  EXPECT_STREQ(dbcs_strtok(trail.data(), "\\"), trail.c_str()) << "a trail byte is no delimiter";
}

TEST(SingleByte, EveryRoutineBehavesLikeItsPlainCounterpart) {
  EXPECT_EQ(dbcs_init_lead_bytes(), 0);
  const std::string s = "A\x83\\B";
  EXPECT_EQ(dbcs_strchr(s.c_str(), '\\'), s.c_str() + 2);
  EXPECT_STREQ(dbcs_strrchr("a\\b\\c", '\\'), "\\c");
  char dst[8] = "zzzzzzz";
  dbcs_strncpy(dst, "ab\x83x", 3);
  EXPECT_EQ(std::string(dst, 3), "ab\x83");
  std::string t = "a,b";
  EXPECT_STREQ(dbcs_strtok(t.data(), ","), "a");
  EXPECT_STREQ(dbcs_strtok(nullptr, ","), "b");
}

TEST(DynArray, GrowsByDoublingWhenFull) {
  dyn_array* a = dyn_array_create(4, sizeof(uint32_t));
  ASSERT_NE(a, nullptr);
  // The address of the same i is passed each time, so the array has to copy the element and not
  // keep the pointer.
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(dyn_array_append(a, &i), 0);
  EXPECT_EQ(a->capacity, 4u);
  const uint32_t fifth = 5;
  ASSERT_EQ(dyn_array_append(a, &fifth), 0);
  EXPECT_EQ(a->capacity, 8u);
  EXPECT_EQ(a->count, 5u);
  uint32_t got[5];
  std::memcpy(got, a->data, sizeof got);
  EXPECT_EQ(got[0], 0u);
  EXPECT_EQ(got[3], 3u);
  EXPECT_EQ(got[4], 5u);
  EXPECT_EQ(dyn_array_resize(a, 2), 0);
  EXPECT_EQ(a->count, 2u);
  dyn_array_free(a);
}

}  // namespace
