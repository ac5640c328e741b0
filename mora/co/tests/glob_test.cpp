// Global names both ways with every error code, the subtree token, the
// catalog key, generated names and the object-name area.
#include "mora/co/glob.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/ident.h"
#include "mora/co/task.h"
#include "mora/co/tests/task_env.h"

namespace {

// Checks the conversion of dotted global names into dc_glob records and back, and the functions
// that build on those records. A record holds its tokens one after another in text, each ended by
// a zero byte, and offset gives the start of each until DC_GLOB_NONE. The helpers turn a record
// into vectors or a dotted string so that tests can compare it whole. From there the tests go on
// to finding the subtree token, building catalog keys, generating names from user, date, time and
// counter, and choosing a name from an object-name area. Failing conversions are checked by return
// code and by logged message.
class GlobalNames : public TaskTest {
 protected:
  // The result is copied into a string before the local buffer goes away.
  std::string to_dot(const dc_glob& g) {
    char buf[DC_GLOB_TEXT_LEN];
    return co_glob_to_dot(ctx(), buf, &g);
  }
  // Stops at the first DC_GLOB_NONE. A DC_GLOB_SKIP mark is not filtered out and would be returned
  // like an offset.
  static std::vector<int> offsets(const dc_glob& g) {
    std::vector<int> v;
    for (uint8_t o : g.offset) {
      if (o == DC_GLOB_NONE) break;
      v.push_back(o);
    }
    return v;
  }
  // Trusts the offsets and the zero bytes in the record, so it suits only records that a
  // conversion has filled; the damaged record further down is read through to_dot instead.
  static std::vector<std::string> tokens(const dc_glob& g) {
    std::vector<std::string> v;
    for (int o : offsets(g)) v.emplace_back(g.text + o);
    return v;
  }
};

TEST_F(GlobalNames, DotToGlobAndBack) {
  struct Case {
    std::string name;
    std::vector<std::string> tokens;
    // Differs from the name where letters were folded to upper case, or where a closing "*" was
    // repeated to fill up to ten tokens. Empty tokens survive in both directions.
    std::string back;
  } cases[] = {
      {"a.b.c", {"A", "B", "C"}, "A.B.C"},
      {"A..B", {"A", "", "B"}, "A..B"},
      {"A.", {"A", ""}, "A."},
      {".A", {"", "A"}, ".A"},
      {"PROD.ref.1", {"PROD", "REF", "1"}, "PROD.REF.1"},
      {"1.2.3.4.5.6.7.8.9.10", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       "1.2.3.4.5.6.7.8.9.10"},
      {"SW.*", {"SW", "*", "*", "*", "*", "*", "*", "*", "*", "*"}, "SW.*.*.*.*.*.*.*.*.*"},
      {"ABC*", {"ABC*", "*", "*", "*", "*", "*", "*", "*", "*", "*"}, "ABC*.*.*.*.*.*.*.*.*.*"},
      {std::string(64, 'x'), {std::string(64, 'X')}, std::string(64, 'X')},
      {std::string(62, 'x') + "*", {std::string(62, 'X') + "*"}, std::string(62, 'X') + "*"},
  };
  for (const auto& c : cases) {
    dc_glob g;
    ASSERT_EQ(co_dot_to_glob(ctx(), &g, c.name.c_str()), 0) << c.name;
    EXPECT_EQ(tokens(g), c.tokens) << c.name;
    EXPECT_EQ(to_dot(g), c.back) << c.name;
    // Unused offsets and text stay cleared.
    for (size_t i = c.tokens.size(); i <= DC_GLOB_TOKENS; ++i) EXPECT_EQ(g.offset[i], DC_GLOB_NONE);
  }
}

TEST_F(GlobalNames, OffsetsOfASimpleName) {
  dc_glob g;
  ASSERT_EQ(co_dot_to_glob(ctx(), &g, "a.b.c"), 0);
  // Each one-letter token takes two bytes with its zero byte, hence the steps of two.
  EXPECT_EQ(offsets(g), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(std::memcmp(g.text, "A\0B\0C\0", 6), 0);
  for (size_t i = 6; i < DC_GLOB_TEXT_LEN; ++i) EXPECT_EQ(g.text[i], 0);
}

TEST_F(GlobalNames, WildcardFillNeedsRoom) {
  dc_glob g;
  // 62 characters: one "*" token still fits behind.
  ASSERT_EQ(co_dot_to_glob(ctx(), &g, (std::string(61, 'x') + "*").c_str()), 0);
  // The first token takes bytes 0 to 61 and its zero byte 62. The added "*" sits at 63 with its
  // zero byte at 64, the last place that a name of 64 characters also needs.
  EXPECT_EQ(offsets(g), (std::vector<int>{0, 63}));
  // Fill stops where the text ends: fewer than ten tokens behind a long one.
  ASSERT_EQ(co_dot_to_glob(ctx(), &g, (std::string(58, 'x') + "*").c_str()), 0);
  // 59 characters and a zero byte end at 59, so "*" tokens go to 60 and 62. A third would start at
  // 64 and leave no room for its terminator.
  EXPECT_EQ(offsets(g), (std::vector<int>{0, 60, 62}));
  EXPECT_EQ(to_dot(g), std::string(58, 'X') + "*.*.*");
}

TEST_F(GlobalNames, ConversionErrors) {
  struct Case {
    // The limits are tried one step beyond: 65 characters, eleven tokens, and ten dots, which
    // separate eleven empty tokens.
    std::string name;
    uint16_t rc;
    const char* message;
  } cases[] = {
      {"", CO_RC_GLOB_EMPTY, "KVXCO060E"},
      {std::string(65, 'x'), CO_RC_GLOB_TOO_LONG, "KVXCO061E"},
      {"1.2.3.4.5.6.7.8.9.10.11", CO_RC_GLOB_TOKENS, "KVXCO062E"},
      {"..........", CO_RC_GLOB_TOKENS, "KVXCO062E"},
  };
  for (const auto& c : cases) {
    dc_glob g;
    // Filled with a pattern that is not an empty record, so that the check below can tell a
    // cleared record from an untouched one.
    std::memset(&g, 0x55, sizeof g);
    EXPECT_EQ(co_dot_to_glob(ctx(), &g, c.name.c_str()), c.rc) << c.name;
    EXPECT_LOGGED(c.message);
    // After too many tokens the content of the record is left unchecked.
    if (c.rc != CO_RC_GLOB_TOKENS) {
      EXPECT_TRUE(offsets(g).empty()) << "record cleared after a failure";
    }
  }
}

TEST_F(GlobalNames, FindSubtree) {
  struct Case {
    const char* name;
    // Position of the one subtree token, counted from 0. DC_GLOB_NONE means that there is none,
    // and DC_GLOB_SKIP that there is more than one. The whole token must match, so REFX does not
    // count.
    uint8_t index;
  } cases[] = {
      {"PROD.REF.1.UPD.2", DC_GLOB_SKIP}, {"PROD.ref.1", 1}, {"A.B.C", DC_GLOB_NONE},
      {"A.FIX", 1},                       {"UPD", 0},        {"A.REFX.1", DC_GLOB_NONE},
  };
  for (const auto& c : cases) {
    dc_glob g;
    ASSERT_EQ(co_dot_to_glob(ctx(), &g, c.name), 0);
    EXPECT_EQ(co_find_subtree(ctx(), &g), c.index) << c.name;
  }
  // A token marked X'FE' is passed over.
  dc_glob g;
  ASSERT_EQ(co_dot_to_glob(ctx(), &g, "PROD.REF.1.UPD.2"), 0);
  // Hiding REF leaves UPD as the only subtree token, so the answer changes from DC_GLOB_SKIP to
  // its index, 3.
  g.offset[1] = DC_GLOB_SKIP;
  EXPECT_EQ(co_find_subtree(ctx(), &g), 3);
}

TEST_F(GlobalNames, DamagedRecordStaysInsideItself) {
  dc_glob g;
  std::memset(g.offset, 0xF0, sizeof g.offset);  // offsets far beyond the text
  std::memset(g.text, 'A', sizeof g.text);       // and no terminator
  // The output stops at the longest dotted name although neither the offsets nor the text give an
  // end.
  EXPECT_EQ(to_dot(g).size(), DC_GLOB_DOT_MAX);
  EXPECT_EQ(co_find_subtree(ctx(), &g), DC_GLOB_NONE);
}

TEST_F(GlobalNames, CatalogKey) {
  struct Case {
    const char* name;
    // The subtree token may be neither the first token nor too far back: after seven tokens, at
    // index 7, it passes, and after eight it is refused. REF needs one level behind it, UPD and
    // FIX two.
    uint16_t rc;
    const char* message;  // saved for later logging; null for none
  } cases[] = {
      {"PROD.REF.12", 0, nullptr},
      {"PROD.REF.", 0, nullptr},  // an empty level passes as a number
      {"REF.12", CO_RC_GLOB_SUBTREE_FIRST, "KVXCO112E"},
      {"A.B.C.D.E.F.G.H.REF.1", CO_RC_GLOB_SUBTREE_LATE, "KVXCO112E"},
      {"A.B.C.D.E.F.G.REF.1", 0, nullptr},
      {"PROD.REF", CO_RC_GLOB_NO_LEVEL, "KVXCO097E"},
      {"PROD.REF.1A", CO_RC_GLOB_BASE_NUM, "KVXCO157E"},
      {"PROD.UPD.5.5", CO_RC_GLOB_UPD_LEVEL, "KVXCO098E"},
      {"PROD.UPD.5.6", 0, nullptr},
      {"PROD.UPD.5.6.X", 0, nullptr},
      {"PROD.UPD.6.5", CO_RC_GLOB_UPD_LEVEL, "KVXCO098E"},
      {"PROD.UPD.99999999.100000000", 0, nullptr},
      {"PROD.UPD.123456789.23456788", CO_RC_GLOB_UPD_LEVEL, "KVXCO098E"},
      {"PROD.UPD.0009.10", 0, nullptr},
      {"PROD.UPD.99999999999999999999.100000000000000000000", 0, nullptr},
      {"PROD.UPD.100000000000000000000.99999999999999999999", CO_RC_GLOB_UPD_LEVEL, "KVXCO098E"},
      {"PROD.UPD.5", CO_RC_GLOB_NO_LEVEL, "KVXCO097E"},
      {"PROD.UPD.5.X", CO_RC_GLOB_UPD_NUM, "KVXCO158E"},
      {"PROD.FIX.3", CO_RC_GLOB_NO_LEVEL, "KVXCO097E"},
      {"PROD.FIX.3.X", 0, nullptr},
      {"PROD.REF.1.UPD.2", CO_RC_GLOB_SUBTREES, nullptr},
      {"", CO_RC_GLOB_EMPTY, "KVXCO060E"},
  };
  for (const auto& c : cases) {
    cat_entry_key e;
    // The pattern shows which bytes the call leaves alone.
    std::memset(&e, 0x77, sizeof e);
    // For UPD the second level must be greater than the first, by value and not as text: 99999999
    // before 100000000 passes, although "9" sorts after "1". Numbers of 20 and 21 digits, beyond
    // 64 bits, are ordered in the same way.
    EXPECT_EQ(co_build_catent(ctx(), c.name, CLASS_SOFTWARE | 0x12, &e), c.rc) << c.name;
    if (c.message) {
      EXPECT_LOGGED(c.message);
    }
    if (c.rc == 0) {
      EXPECT_EQ(e.obj_type, CLASS_SOFTWARE | 0x12);
      EXPECT_EQ(e.caller80[0], 0x77) << "bytes 80 to 89 stay the caller's";
      EXPECT_EQ(e.caller91, 0x77);
    }
  }
}

TEST_F(GlobalNames, CatalogKeyKinds) {
  cat_entry_key e{};
  ASSERT_EQ(co_build_catent(ctx(), "PROD.REF.12", CLASS_SOFTWARE, &e), 0);
  EXPECT_EQ(e.subtree, 1);
  // One kind per token position: PROD is 0, REF the subtree, 12 a number. Elements not listed are
  // 0, which covers the unused positions.
  const uint8_t ref[10] = {0, CO_TOKKIND_SUBTREE, CO_TOKKIND_NUMBER};
  EXPECT_EQ(std::memcmp(e.token_kind, ref, 10), 0);

  ASSERT_EQ(co_build_catent(ctx(), "A.PROD.UPD.5.6", CLASS_SHARE, &e), 0);
  EXPECT_EQ(e.subtree, 2);
  const uint8_t upd[10] = {0, 0, CO_TOKKIND_SUBTREE, CO_TOKKIND_NUMBER, CO_TOKKIND_NUMBER};
  EXPECT_EQ(std::memcmp(e.token_kind, upd, 10), 0);

  // Other classes do not look for a subtree token.
  ASSERT_EQ(co_build_catent(ctx(), "REF.X", 0x20000000, &e), 0);
  // With the software class a name that begins with REF is refused; here it passes as an ordinary
  // name. The key still held the kinds of the call before, so the comparison with zeros also shows
  // that they are reset.
  EXPECT_EQ(e.subtree, DC_GLOB_NONE);
  const uint8_t none[10] = {};
  EXPECT_EQ(std::memcmp(e.token_kind, none, 10), 0);
}

TEST_F(GlobalNames, GeneratedNamesAreUnique) {
  dc_glob a, b;
  co_gen_glob(ctx(), &a);
  co_gen_glob(ctx(), &b);
  auto ta = tokens(a), tb = tokens(b);
  ASSERT_GE(ta.size(), 4u);
  ASSERT_EQ(ta.size(), tb.size());
  EXPECT_NE(ta.back(), tb.back());
  // The counter has 16 bits: 65535 is followed by 0, and the modulus keeps the check true at that
  // point.
  EXPECT_EQ(std::stoul(tb.back()), (std::stoul(ta.back()) + 1) % 65536);
  // ... YYYYMmmDdd . HhhMmmSss . counter
  const std::string& date = ta[ta.size() - 3];
  // Date and time are picked from the end because a network identifier may come first. Their
  // lengths are fixed: 9:30 on 1 July 2024 gives 2024M07D01 and H09M30S00.
  const std::string& time = ta[ta.size() - 2];
  EXPECT_EQ(date.size(), 10u) << date;
  EXPECT_EQ(date[4], 'M');
  EXPECT_EQ(date[7], 'D');
  EXPECT_EQ(time.size(), 9u) << time;
  EXPECT_EQ(time[0], 'H');
}

// The user token is the task's user, or for a task without one the
// operating-system user: a generated name never begins with an empty
// token and the date.
TEST_F(GlobalNames, AGeneratedNameNamesItsUserAlsoForATaskWithoutOne) {
  char os_user[16] = {};
  ASSERT_EQ(co_get_os_user(ctx(), os_user), 0);
  auto upper = [](std::string s) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  TCB* tcb = co_tcb(ctx());
  // A user name may fill the field without a terminator, so its length is bounded.
  const std::string saved(tcb->user, strnlen(tcb->user, sizeof tcb->user));
  for (const std::string& user : {std::string("alice"), std::string()}) {
    SCOPED_TRACE("task user '" + user + "'");
    // Cleared first, so that no bytes of a longer name remain behind the new one. The second round
    // leaves the field empty to force the fallback to the operating-system user.
    std::memset(tcb->user, 0, sizeof tcb->user);
    std::memcpy(tcb->user, user.data(), user.size());
    dc_glob g;
    co_gen_glob(ctx(), &g);
    const auto t = tokens(g);
    ASSERT_GE(t.size(), 4u) << "[network identifier,] user, date, time, counter";
    EXPECT_EQ(t[t.size() - 4], upper(user.empty() ? os_user : user));
    // In the empty round this shows that the fallback name is not written back into the task.
    EXPECT_EQ(tcb->user, user) << "the task's own user is left as it was";
  }
  std::memset(tcb->user, 0, sizeof tcb->user);
  std::memcpy(tcb->user, saved.data(), saved.size());
}

TEST_F(GlobalNames, ObjectNameArea) {
  std::vector<unsigned char> area(CO_OBJNAME_AREA_LEN);
  // Lays out one entry: the record, then two bytes of kind directly behind it. memcpy is used
  // because the offsets into the byte area need not be aligned.
  auto set = [&](size_t off, const char* name, uint16_t kind) {
    dc_glob g;
    co_dot_to_glob(ctx(), &g, name);
    std::memcpy(&area[off], &g, sizeof g);
    std::memcpy(&area[off + sizeof g], &kind, 2);
  };
  set(CO_OBJNAME_FETCH, "F.N", CO_OBJNAME_UNUSED);
  set(CO_OBJNAME_STORE, "S.N", CO_OBJNAME_UNUSED);
  set(CO_OBJNAME_DELETE, "D.N", CO_OBJNAME_UNUSED);
  char buf[DC_GLOB_TEXT_LEN];
  // All three entries hold a name but are marked unused, so the result is an empty string.
  co_get_glob_name(ctx(), buf, area.data());
  EXPECT_STREQ(buf, "");
  set(CO_OBJNAME_DELETE, "D.N", 0);
  // Kind 0 counts as in use. The entries are enabled one by one without disabling the earlier
  // ones, which brings out the precedence: fetch before store before delete.
  co_get_glob_name(ctx(), buf, area.data());
  EXPECT_STREQ(buf, "D.N");
  set(CO_OBJNAME_STORE, "S.N", 1);
  co_get_glob_name(ctx(), buf, area.data());
  EXPECT_STREQ(buf, "S.N");
  set(CO_OBJNAME_FETCH, "F.N", 2);
  co_get_glob_name(ctx(), buf, area.data());
  EXPECT_STREQ(buf, "F.N");
}

}  // namespace
