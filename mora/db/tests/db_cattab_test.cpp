// The shared catalog table without files: name order and differences, the
// pattern primitives as a table of cases, change-file kinds, and the sorted
// table under random inserts and removes, checked against a model and
// against a brute-force pattern list; the table never writes beyond its
// capacity.
#include "mora/db/db_cattab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mora/co/tests/task_env.h"
#include "mora/db/kvxdb.h"

namespace {

// A name from its tokens, as given (no "*" filling).
dc_glob toks(std::initializer_list<const char*> tokens) {
  dc_glob g;
  std::memset(g.offset, DC_GLOB_NONE, sizeof g.offset);
  std::memset(g.text, 0, sizeof g.text);
  size_t at = 0, i = 0;
  for (const char* t : tokens) {
    g.offset[i++] = static_cast<uint8_t>(at);
    std::memcpy(g.text + at, t, std::strlen(t));
    at += std::strlen(t) + 1;
  }
  return g;
}

// A name from dotted text split at its dots, as given (no "*" filling).
dc_glob raw(const std::string& dotted) {
  dc_glob g;
  std::memset(g.offset, DC_GLOB_NONE, sizeof g.offset);
  std::memset(g.text, 0, sizeof g.text);
  std::memcpy(g.text, dotted.data(), dotted.size());
  g.offset[0] = 0;
  size_t n = 1;
  for (size_t i = 0; i < dotted.size(); ++i) {
    if (g.text[i] != '.') continue;
    g.text[i] = '\0';
    g.offset[n++] = static_cast<uint8_t>(i + 1);
  }
  return g;
}

class CatTab : public TaskTest {
 protected:
  // The converter of the base library: "*" filling up to ten tokens.
  dc_glob dot(const std::string& text) {
    dc_glob g;
    EXPECT_EQ(co_dot_to_glob(ctx(), &g, text.c_str()), 0) << text;
    return g;
  }
  bool matches(const dc_glob& pattern, const dc_glob& name) {
    uint16_t t2, c2;
    cat_last_star(&pattern, &t2, &c2);
    return match_filter(ctx(), &pattern, &name, t2, c2) == 0;
  }
};

// A table of capacity C over vectors, with guard bytes behind both areas
// that must never change.
struct Table {
  explicit Table(uint32_t capacity) : cap(capacity) {
    index.assign(cap + kGuard, CAT_CNTL{0xABAB, 0xAB, 0xAB});
    slots.resize(cap + kGuard);
    std::memset(slots.data(), 0xAB, slots.size() * sizeof(DIST_CAT));
    for (uint32_t s = 0; s < cap; ++s) slots[s] = DIST_CAT{};
    tab = cat_tab{index.data(), slots.data(), cap, &actual, &inited};
  }
  bool guards_intact() const {
    for (uint32_t i = cap; i < cap + kGuard; ++i) {
      if (index[i].cf_num != 0xABAB || index[i].name_diff != 0xAB) return false;
      const auto* b = reinterpret_cast<const uint8_t*>(&slots[i]);
      if (std::any_of(b, b + sizeof(DIST_CAT), [](uint8_t v) { return v != 0xAB; })) return false;
    }
    return true;
  }
  // Puts a new name as put_cat does: slot, then element at the lower bound.
  uint16_t add(CO_CTX ctx, const dc_glob& name, uint16_t* cf = nullptr) {
    uint16_t n;
    bool is_new;
    if (uint16_t rc = cat_pick_slot(ctx, tab, &n, &is_new)) return rc;
    size_t pos = cat_lower_bound(cat_elems(tab), tab.slots, tab.capacity, &name);
    DIST_CAT saved = slots[n];
    slots[n].free_flag = 0;
    slots[n].cf_num = n;
    std::memcpy(slots[n].short_cat_entry, &name, sizeof name);
    if (uint16_t rc = cat_insert(ctx, tab, pos, n)) {
      slots[n] = saved;
      return rc;
    }
    if (cf) *cf = n;
    return 0;
  }
  std::vector<std::string> names(const std::vector<CAT_CNTL>& elems) const {
    std::vector<std::string> v;
    for (auto e : elems) v.push_back(text(*dist_cat_name(&slots[e.cf_num])));
    return v;
  }
  static std::string text(const dc_glob& g) {
    std::string s(g.text, DC_GLOB_TEXT_LEN);
    for (int i = 1; i < 10 && g.offset[i] != DC_GLOB_NONE; ++i) s[g.offset[i] - 1] = '.';
    return s.substr(0, s.find('\0'));
  }
  static constexpr uint32_t kGuard = 4;
  uint32_t cap, actual = 0, inited = 0;
  std::vector<CAT_CNTL> index;
  std::vector<DIST_CAT> slots;
  cat_tab tab;
};

TEST_F(CatTab, PatternCases) {
  struct Case {
    dc_glob pattern;
    const char* name;
    bool match;
  } cases[] = {
      {raw("A.*"), "A", true},
      {raw("A.*"), "A.B", true},
      {raw("A.*"), "A.B.C", false},
      {raw("A.B*"), "A.B", true},
      {raw("A.B*"), "A.BX", true},
      {raw("A.B*"), "A.BX.Y", true},
      {raw("A.B*"), "A.C", false},
      {raw("A*.B"), "AX.B", true},
      {raw("A*.B"), "A.B", true},
      {raw("A*.B"), "AX.B.C", false},
      {raw("A*.B"), "AX.C", false},
      {raw("A?"), "A", false},
      {raw("A?"), "AB", true},
      {raw("A?"), "ABC", false},
      {raw("A.B?C.*"), "A.BXC.D", true},
      {raw("A.B?C.*"), "A.BC.D", false},
      {raw("A.B"), "A.B", true},
      {raw("A.B"), "A.BC", false},
      {raw("A.B"), "A", false},
      {raw("*.REF.*"), "PKG.REF.1", true},
      {raw("*.REF.*"), "PKG.UPD.1", false},
      {raw("*X"), "ABX.Y", true},  // everything behind the first "*" of the last-star token
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches(c.pattern, raw(c.name)), c.match) << Table::text(c.pattern) << " ~ " << c.name;

  // Dotted patterns ending in "*" are filled with "*" tokens up to ten: any
  // number of further levels matches.
  EXPECT_TRUE(matches(dot("A.*"), raw("A.B.C")));
  EXPECT_TRUE(matches(dot("A.B*"), raw("A.BX.Y.Z")));
  EXPECT_FALSE(matches(dot("A.*"), raw("B.C")));
}

TEST_F(CatTab, WildcardPoints) {
  struct Case {
    dc_glob pattern;
    uint16_t t1, c1, t2, c2;
  } cases[] = {
      {raw("A.B?C.*"), 1, 1, 2, 0},
      {raw("A.B*"), 1, 1, 1, 1},
      {raw("A.*"), 1, 0, 1, 0},
      {raw("A*.B"), 0, 1, 10, 0},
      {raw("A.B"), 10, 0, 10, 0},
      {raw("A.*.*"), 1, 0, 1, 0},
      {raw("A.*B.*"), 1, 0, 1, 0},
      {raw("A.X*Y.*"), 1, 1, 1, 1},
      {raw("A?*"), 0, 1, 0, 2},
  };
  for (const auto& c : cases) {
    uint16_t t1, c1, t2, c2;
    cat_first_wild(&c.pattern, &t1, &c1);
    cat_last_star(&c.pattern, &t2, &c2);
    EXPECT_EQ(std::vector<uint16_t>({t1, c1, t2, c2}), std::vector<uint16_t>({c.t1, c.c1, c.t2, c.c2}))
        << Table::text(c.pattern);
  }
  // The filled form of a dotted "A.B?C.*" ends at the same point.
  uint16_t t2, c2;
  dc_glob filled = dot("A.B?C.*");
  cat_last_star(&filled, &t2, &c2);
  EXPECT_EQ(t2, 2);
  EXPECT_EQ(c2, 0);
}

TEST_F(CatTab, NameDifferencesAndPrefixOrder) {
  struct Case {
    const char *a, *b;
    uint16_t t, c;
  } cases[] = {
      {"ABC.X", "ABD.Y", 0, 2}, {"A.BC", "A.BD", 1, 1}, {"A.B", "A.B.C", 2, 0},
      {"A", "B", 0, 0},         {"X.Y", "X.Y", 2, 0},   {"AAAAAAAAAAAAAAAAAAAAB", "AAAAAAAAAAAAAAAAAAAAC", 0, 20},
  };
  for (const auto& c : cases) {
    dc_glob a = raw(c.a), b = raw(c.b);
    uint16_t t, ch;
    get_name_diff(ctx(), &a, &b, &t, &ch);
    EXPECT_EQ(t, c.t) << c.a << " / " << c.b;
    EXPECT_EQ(ch, c.c) << c.a << " / " << c.b;
  }

  // A, A.B and AB sort in that order; the prefix comparison agrees.
  Table tb(8);
  for (const char* n : {"AB", "A.B", "A"}) ASSERT_EQ(tb.add(ctx(), raw(n)), 0);
  std::vector<CAT_CNTL> elems(cat_elems(tb.tab).begin(), cat_elems(tb.tab).end());
  EXPECT_EQ(tb.names(elems), (std::vector<std::string>{"A", "A.B", "AB"}));
  EXPECT_EQ(elems[0].name_diff, 16);  // A / A.B: (1, 0)
  EXPECT_EQ(elems[1].name_diff, 1);   // A.B / AB: (0, 1)
  EXPECT_EQ(elems[2].name_diff, 0);
  dc_glob p = raw("A.*"), a = raw("A"), ab = raw("AB"), b = raw("B");
  EXPECT_EQ(cmp_match_first(ctx(), &p, &a, 1, 0), 0);
  EXPECT_LT(cmp_match_first(ctx(), &p, &ab, 1, 0), 0);
  dc_glob q = raw("A.B*");
  EXPECT_GT(cmp_match_first(ctx(), &q, &a, 1, 1), 0);  // the name has no token 1
  EXPECT_LT(cmp_match_first(ctx(), &q, &b, 1, 1), 0);
}

TEST_F(CatTab, ChangeFileKinds) {
  struct Case {
    dc_glob name;
    uint16_t index;
    int16_t kind;
  } cases[] = {
      {raw("PKG.REF.V1"), 1, DB_CF_REFRESH}, {raw("PKG.REF.V1"), 255, DB_CF_OTHER},
      {raw("PKG.ref.V1"), 1, DB_CF_OTHER},   {raw("PKG.UPD.1.2"), 1, DB_CF_UPDATE},
      {raw("PKG.FIX.1.2"), 1, DB_CF_FIX},    {raw("PKG.FIX.1.2"), 254, DB_CF_OTHER},
      {raw("PKG.FIX"), 2, DB_CF_OTHER},      {raw("PKG.FIXED"), 1, DB_CF_OTHER},
      {raw("PKG.FIX"), 200, DB_CF_OTHER},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db_get_type(ctx(), &c.name, c.index), c.kind) << Table::text(c.name) << " @" << c.index;
}

TEST_F(CatTab, LowerBoundOverAnyNameOrderedArray) {
  Table tb(8);
  for (const char* n : {"E", "A", "C"}) ASSERT_EQ(tb.add(ctx(), raw(n)), 0);
  auto elems = cat_elems(tb.tab);
  struct Case {
    const char* name;
    size_t pos;
  } cases[] = {{"B", 1}, {"C", 1}, {"F", 3}, {"A", 0}, {"0", 0}, {"D.X", 2}};
  for (const auto& c : cases) {
    dc_glob n = raw(c.name);
    EXPECT_EQ(cat_lower_bound(elems, tb.tab.slots, tb.tab.capacity, &n), c.pos) << c.name;
  }
  // An element that names a slot beyond the table is read as lowest, never
  // followed.
  std::vector<CAT_CNTL> damaged(elems.begin(), elems.end());
  damaged[0].cf_num = 60000;
  dc_glob c = raw("C");
  EXPECT_EQ(cat_lower_bound(damaged, tb.tab.slots, tb.tab.capacity, &c), 1u);
}

// The run shortcut of the list must not take a name whose difference byte
// only looks large (a common part of 16 or more characters in an earlier
// token), nor run past a pattern token that is "*" alone.
TEST_F(CatTab, ListRunsTakeOnlyMatchingNames) {
  Table tb(16);
  const char* names[] = {"XAXXXXXXXXXXXXXXXXXXXXXX.Q", "XAXXXXXXXXXXXXXXXXXXXXXY.Q", "A", "A.B", "A.B.C"};
  for (const char* n : names) ASSERT_EQ(tb.add(ctx(), raw(n)), 0);
  struct Case {
    dc_glob pattern;
    std::vector<std::string> listed;
  } cases[] = {
      {toks({"X?XXXXXXXXXXXXXXXXXXXXXX", "*"}), {"XAXXXXXXXXXXXXXXXXXXXXXX.Q"}},
      {raw("A.*"), {"A", "A.B"}},
      {dot("A.*"), {"A", "A.B", "A.B.C"}},
  };
  for (const auto& c : cases) {
    std::vector<CAT_CNTL> list(16);
    uint16_t count = 0;
    ASSERT_EQ(cat_list(ctx(), tb.tab, &c.pattern, list, &count), 0);
    list.resize(count);
    EXPECT_EQ(tb.names(list), c.listed) << Table::text(c.pattern);
  }
}

TEST_F(CatTab, ListIntoSmallAreaKeepsWhatFitted) {
  Table tb(8);
  for (const char* n : {"P.A", "P.B", "P.C", "Q"}) ASSERT_EQ(tb.add(ctx(), raw(n)), 0);
  std::vector<CAT_CNTL> list(2);
  uint16_t count = 0;
  dc_glob p = raw("P.*");
  EXPECT_EQ(cat_list(ctx(), tb.tab, &p, list, &count), DBE_SMALL_LIST);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(tb.names(list), (std::vector<std::string>{"P.A", "P.B"}));
}

// Random inserts and removes against a model: the table stays sorted, its
// differences right, its slots consistent, every pattern list equals a
// brute-force filter, and a full table refuses without writing beyond it.
TEST_F(CatTab, RandomChurnMatchesModel) {
  constexpr uint32_t kCap = 64;
  Table tb(kCap);
  std::map<std::string, uint16_t> model;  // name -> CF number
  std::mt19937 rng(7);
  const char* parts[] = {"A", "AB", "ABC", "B", "REF", "1", "2", "X", "XY", "AAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAB"};
  auto random_name = [&] {
    std::string s;
    do {
      s.clear();
      int n = 1 + rng() % 4;
      for (int i = 0; i < n; ++i) s += std::string(i ? "." : "") + parts[rng() % std::size(parts)];
    } while (s.size() > DC_GLOB_DOT_MAX);
    return s;
  };
  const char* patterns[] = {"A.*",  "A*",  "A?.*", "*.REF.*", "A.B*", "AB*.1", "?.*", "A", "XY.*.X", "A*.*.2",
                            "A?AAAAAAAAAAAAAAAAAA.*"};
  for (int step = 0; step < 3000; ++step) {
    std::string name = random_name();
    dc_glob g = raw(name);
    int32_t at = cat_find(tb.tab, &g);
    ASSERT_EQ(at >= 0, model.count(name) == 1) << name;
    if (at >= 0 && rng() % 2) {
      cat_remove(ctx(), tb.tab, static_cast<size_t>(at));
      model.erase(name);
    } else if (at < 0) {
      uint16_t cf;
      const uint32_t inited_before = tb.inited;
      const bool had_free = model.size() < inited_before;
      uint16_t rc = tb.add(ctx(), g, &cf);
      if (model.size() == kCap) {
        ASSERT_EQ(rc, DBE_NO_MEMORY);
      } else {
        ASSERT_EQ(rc, 0);
        // A freed number is taken again before a new one.
        ASSERT_EQ(cf < inited_before, had_free) << name;
        model[name] = cf;
      }
    }
    ASSERT_TRUE(tb.guards_intact());
    ASSERT_EQ(tb.actual, model.size());
    ASSERT_LE(tb.inited, kCap);
    ASSERT_EQ(cat_tab_check(ctx(), tb.tab), 0);

    if (step % 50) continue;
    auto elems = cat_elems(tb.tab);
    std::vector<std::string> in_order;
    for (size_t i = 0; i < elems.size(); ++i) {
      const DIST_CAT& s = tb.slots[elems[i].cf_num];
      ASSERT_EQ(s.free_flag, 0);
      ASSERT_EQ(s.cf_num, elems[i].cf_num);
      in_order.push_back(Table::text(*dist_cat_name(&s)));
      if (i + 1 < elems.size()) {
        uint16_t t, c;
        get_name_diff(ctx(), dist_cat_name(&s), dist_cat_name(&tb.slots[elems[i + 1].cf_num]), &t, &c);
        ASSERT_EQ(elems[i].name_diff, static_cast<uint8_t>(16 * t + c));
      }
    }
    std::vector<std::string> expect;
    for (auto& [n, cf] : model) expect.push_back(n);
    std::sort(expect.begin(), expect.end(), [](const std::string& a, const std::string& b) {
      dc_glob ga = raw(a), gb = raw(b);
      return std::memcmp(ga.text, gb.text, DC_GLOB_TEXT_LEN) < 0;
    });
    ASSERT_EQ(in_order, expect);
    for (const char* pt : patterns) {
      for (dc_glob p : {raw(pt), dot(pt)}) {
        std::vector<CAT_CNTL> list(kCap);
        uint16_t count;
        ASSERT_EQ(cat_list(ctx(), tb.tab, &p, list, &count), 0);
        list.resize(count);
        std::vector<std::string> brute;
        for (auto& n : in_order)
          if (matches(p, raw(n))) brute.push_back(n);
        ASSERT_EQ(tb.names(list), brute) << pt;
      }
    }
  }
}

TEST_F(CatTab, DamagedCountsAreRefused) {
  Table tb(4);
  tb.actual = 3;
  tb.inited = 2;
  EXPECT_EQ(cat_tab_check(ctx(), tb.tab), DBE_NO_MEMORY);
  tb.actual = 0;
  tb.inited = 5;
  EXPECT_EQ(cat_tab_check(ctx(), tb.tab), DBE_NO_MEMORY);
  EXPECT_NE(logged().find("KVXDB078E"), std::string::npos);
  // Inserting beyond the capacity is refused whatever the caller asks.
  tb.inited = 4;
  tb.actual = 4;
  EXPECT_EQ(cat_insert(ctx(), tb.tab, 0, 1), DBE_NO_MEMORY);
  EXPECT_TRUE(tb.guards_intact());
}

}  // namespace
