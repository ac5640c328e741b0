// Catalog matching over fixture entries: patterns, the highest and lowest
// version over numeric and character attributes, dates and times met by
// &DATE and &TIME, the exact mode, lists, and what is logged when nothing
// or several entries match.
#include <string>
#include <vector>

#include "mora/fs/tests/fs_testenv.h"

namespace {

using fs_test::FsTest;

constexpr uint8_t kNum = FS_ATTR_AUTO | FS_ATTR_NUMERIC;
constexpr uint8_t kChar = FS_ATTR_AUTO | FS_ATTR_CHAR;
constexpr uint8_t kDate = FS_ATTR_AUTO | FS_ATTR_DATE;
constexpr uint8_t kTime = FS_ATTR_AUTO | FS_ATTR_TIME;

class FsMatch : public FsTest {
 protected:
  // The outcome of one lookup. The name is filled in only when rc is 0, so several matches and no
  // match both leave it empty and only rc tells them apart.
  struct Found {
    uint16_t rc;
    std::string name;
  };
  Found match(const std::string& name) {
    cat_entry e{};
    dc_glob g = glob(name);
    uint16_t rc = fs_match_name(ctx(), &g, &e);
    return {rc, rc == 0 ? dotted(e.glob) : ""};
  }
  // Differs from match() only in the function under test, so the two can be run on the same name
  // and their results compared.
  Found match_ndt(const std::string& name) {
    cat_entry e{};
    dc_glob g = glob(name);
    uint16_t rc = fs_match_ndt(ctx(), &g, &e);
    return {rc, rc == 0 ? dotted(e.glob) : ""};
  }
  struct Lookup {
    uint16_t rc, date_index, time_index;
  };
  // Works in two steps: the name is first expanded, which also fills in a kind for each token, and
  // the lookup then takes both. A failed expansion shows up as a failed expectation, not in rc.
  Lookup find(const std::string& name, uint16_t mode) {
    dc_glob in = glob(name), expanded;
    uint8_t kinds[DC_GLOB_TOKENS] = {};
    uint16_t flags;
    EXPECT_EQ(fs_expand_name(ctx(), &in, &expanded, kinds, &flags, 0, 0), 0) << name;
    cat_entry e;
    Lookup r{};
    r.rc = fs_find_matches(ctx(), &expanded, kinds, mode, &e, &r.date_index, &r.time_index);
    return r;
  }
  // The names that fs_list_catalog gives, in order.
  std::vector<std::string> list(const std::string& pattern, uint16_t* rc, size_t room = 1000) {
    // Room is counted in items here but handed over in bytes, so a small value lets a test run the
    // buffer out.
    std::vector<CAT_CNTL> items(room);
    uint16_t count = 0, cursor = 0;
    dc_glob g = glob(pattern);
    *rc = fs_list_catalog(ctx(), &g, items.data(), static_cast<uint32_t>(room * sizeof(CAT_CNTL)), &count, &cursor);
    std::vector<std::string> names;
    // Items are read only after a plain or a date match; with other return codes the result stays
    // empty, whatever count holds.
    for (uint16_t i = 0; i < count && (*rc == 0 || *rc == FS_RC_DATE_MATCH); ++i) {
      cat_entry e;
      // The position goes in by address, so a copy is passed and the loop counter stays out of the
      // call's reach.
      uint16_t at = i;
      EXPECT_EQ(db_get_next(ctx(), DB_CAT, items.data(), count, &at, &e, DB_SHORT_CAT_LEN), 0);
      names.push_back(dotted(e.glob));
    }
    return names;
  }
};

TEST_F(FsMatch, EmptyCatalogMatchesNothing) {
  EXPECT_EQ(match("A.B").rc, FS_RC_NO_MATCH);
  EXPECT_TRUE(logged_with("KVXFS067I", {"A.B", "5005"}));
}

TEST_F(FsMatch, ShorterNameMatchesOnlyThroughAWildcard) {
  put("A.B.C");
  // Marks the end of the log so far, so that the check below cannot be met by a message from an
  // earlier call.
  size_t from = log_size();
  EXPECT_EQ(match("A.B").rc, FS_RC_NO_MATCH);
  EXPECT_TRUE(logged_with("KVXFS067I", {"A.B", "5005"}, from));
  EXPECT_EQ(match("A.B*").name, "A.B.C");
  EXPECT_EQ(match("A.B.C").name, "A.B.C");
}

TEST_F(FsMatch, SeveralMatchesAreNotLoggedAsMisses) {
  put("A.B.C");
  put("A.B.D");
  size_t from = log_size();
  EXPECT_EQ(match("A.B*").rc, FS_RC_SEVERAL);
  // An empty list of inserts asks for the message id alone, so no KVXFS067I with any content may
  // appear after the mark.
  EXPECT_FALSE(logged_with("KVXFS067I", {}, from));
  // The same pattern through fs_match_ndt does log the message, which is why this call has to come
  // after the negative check.
  EXPECT_EQ(match_ndt("A.B*").rc, FS_RC_SEVERAL);
  EXPECT_TRUE(logged_with("KVXFS067I", {"5040"}, from));
}

TEST_F(FsMatch, HighestAndLowestFollowTheAttribute) {
  // An attribute byte decides how the third tokens are ordered. As numbers 2 < 9 < 10, so (H)
  // finds 10 and (L) finds 2; as characters "10" < "2" < "9", so (H) finds 9 and (L) finds 10.
  struct Case {
    uint8_t attr;
    const char* name;
    const char* found;
  } cases[] = {
      {kNum, "A.B.(H)", "A.B.10"},
      {kChar, "A.B.(H)", "A.B.9"},
      {kChar, "A.B.(L)", "A.B.10"},  // the first listed: the lexically lowest
      {kNum, "A.B.(L)", "A.B.2"},
      {0, "A.B.(H)", ""},            // not ordered: dropped
  };
  for (const auto& c : cases) {
    // The same three names are put again for each case, so that they carry the attribute of that
    // case on their third token.
    for (const char* n : {"A.B.9", "A.B.10", "A.B.2"}) put(n, {0, 0, c.attr});
    Found f = match(c.name);
    // An empty expected name in the table stands for no match.
    EXPECT_EQ(f.rc, *c.found ? 0 : FS_RC_NO_MATCH) << c.name << " attr " << int(c.attr);
    EXPECT_EQ(f.name, c.found) << c.name << " attr " << int(c.attr);
  }
}

TEST_F(FsMatch, HighestKeepsOneEntryPerVariant) {
  // The highest version is picked separately for A.X and A.Y: 2 out of 1 and 2, and 12 out of 1, 3
  // and 12. B.X.7 fails on the first token. Two names remain, so a single match on the pattern
  // reports several until the second token is fixed to Y.
  for (const char* n : {"A.X.1", "A.X.2", "A.Y.1", "A.Y.3", "A.Y.12"}) put(n, {0, 0, kNum});
  put("B.X.7", {0, 0, kNum});
  uint16_t rc;
  EXPECT_EQ(list("A.*.(H)", &rc), (std::vector<std::string>{"A.X.2", "A.Y.12"}));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(match("A.*.(H)").rc, FS_RC_SEVERAL);
  EXPECT_EQ(match("A.Y.(H)").name, "A.Y.12");
  // A longer name that is the same so far is a variant of its own.
  put("A.Y.12.Z", {0, 0, kNum, kChar});
  EXPECT_EQ(list("A.Y.(H).*", &rc), (std::vector<std::string>{"A.Y.12", "A.Y.12.Z"}));
}

TEST_F(FsMatch, DatesAndTimesMeetTheirTokens) {
  // The attributes are given by token position: 0 for the first token, the date attribute for the
  // second.
  put("A.&DATE", {0, kDate});
  put("B.Y1997M05D01", {0, kDate});
  put("C.&TIME", {0, kTime});
  put("D.H10M20S30", {0, kTime});
  struct Case {
    // Token positions count from zero, so the date in A.Y1997M05D01 has index 1. FS_NO_INDEX means
    // that no token was met through &DATE or &TIME, as with an exact key.
    const char* name;
    uint16_t rc, date_index, time_index;
  } cases[] = {
      {"A.Y1997M05D01", FS_RC_DATE_MATCH, 1, FS_NO_INDEX},   // value against &DATE
      {"B.&DATE", FS_RC_DATE_MATCH, 1, FS_NO_INDEX},         // &DATE against a value
      {"B.Y1997M05D01", 0, FS_NO_INDEX, FS_NO_INDEX},        // the exact key
      {"B.Y1997M05D02", FS_RC_NO_MATCH, FS_NO_INDEX, FS_NO_INDEX},
      {"C.H01M02S03", FS_RC_DATE_MATCH, FS_NO_INDEX, 1},
      {"D.&TIME", FS_RC_DATE_MATCH, FS_NO_INDEX, 1},
      {"D.H10M20S31", FS_RC_NO_MATCH, FS_NO_INDEX, FS_NO_INDEX},
      {"C.Y1997M05D01", FS_RC_NO_MATCH, FS_NO_INDEX, FS_NO_INDEX},  // a date against a time attribute
  };
  for (const auto& c : cases) {
    Lookup r = find(c.name, 1);
    EXPECT_EQ(r.rc, c.rc) << c.name;
    EXPECT_EQ(r.date_index, c.date_index) << c.name;
    EXPECT_EQ(r.time_index, c.time_index) << c.name;
  }
  // fs_match_name takes a date match for success; fs_match_ndt also puts the
  // caller's value back into the name.
  EXPECT_EQ(match("A.Y1997M05D01").rc, 0);
  EXPECT_EQ(match("A.Y1997M05D01").name, "A.&DATE");
  EXPECT_EQ(match_ndt("A.Y1997M05D01").name, "A.Y1997M05D01");
  EXPECT_EQ(match_ndt("C.H01M02S03").name, "C.H01M02S03");
  EXPECT_EQ(match_ndt("B.&DATE").name, "B.Y1997M05D01");
}

TEST_F(FsMatch, ExactModeComparesTheTokensWithoutAutomaticAttributes) {
  put("D.E.&DATE", {0, 0, FS_ATTR_DATE});  // catalogued without automatic attributes
  // The same request gives different results by mode: 0 refuses the entry because its date token
  // lacks FS_ATTR_AUTO, while 1 accepts it.
  EXPECT_EQ(find("D.E.Y1997M05D01", 0).rc, FS_RC_NO_EXACT);
  EXPECT_EQ(find("D.E.Y1997M05D01", 1).rc, FS_RC_DATE_MATCH);
  // Put again under the same name, now with FS_ATTR_AUTO, after which mode 0 gives a date match as
  // well.
  put("D.E.&DATE", {0, 0, kDate});
  EXPECT_EQ(find("D.E.Y1997M05D01", 0).rc, FS_RC_DATE_MATCH);
}

TEST_F(FsMatch, PlainPatternListsTheDatabaseListAsItStands) {
  for (const char* n : {"A.B", "A.C.D", "B.A"}) put(n);
  uint16_t rc;
  EXPECT_EQ(list("A.*", &rc), (std::vector<std::string>{"A.B", "A.C.D"}));
  EXPECT_EQ(rc, 0);
  // Three names are catalogued but the buffer holds two items, so the call fails with a logged
  // error instead of giving a shortened list.
  list("*.*", &rc, 2);
  EXPECT_EQ(rc, FS_RC_BAD_MASK);
  EXPECT_TRUE(logged_with("KVXFS025E", {"101"}));
  EXPECT_TRUE(list("C.*", &rc).empty());
  EXPECT_EQ(rc, FS_RC_NO_MATCH);
}

}  // namespace
