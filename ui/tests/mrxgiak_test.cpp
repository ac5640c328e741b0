// The access key table's rules without windows: the number a key shows,
// when Update may be pressed, and what Update does with a typed name and
// description.
#include "ui/users_rights/mrxgiak.h"

#include <gtest/gtest.h>

#include <string>

#include "mora/co/bytes.h"

namespace bytes = co::bytes;

namespace {

// Entry i named "K<i+1>", bit i, described "key <i+1>".
ak_table named_table() {
  // Each field starts as zero, then entry 0 gets K1 with mask 0x1 and entry 31 gets K32 with
  // 0x80000000. No two entries share a name or a bit, so a test can tell which entry a lookup
  // found.
  ak_table t{};
  for (int i = 0; i < DB_AK_KEYS; ++i) {
    bytes::field_put(t.entry[i].short_name, "K" + std::to_string(i + 1));
    bytes::field_put(t.entry[i].descr, "key " + std::to_string(i + 1));
    t.entry[i].acc_key = 1u << i;
  }
  return t;
}

TEST(AccessKeyTable, AKeyShowsOnePlusItsLowestBitAndAMaskWithoutBitsShows33) {
  // 0x6 has bits 1 and 2 set: the lower one gives 2 and the higher one is ignored. 33 is one more
  // than bit 31 can give, so it never collides with a real key.
  const std::pair<uint32_t, unsigned> cases[] = {{0x1, 1}, {0x2, 2}, {0x6, 2}, {0x80000000u, 32}, {0, 33}};
  for (const auto& [mask, number] : cases) EXPECT_EQ(ak_key_number(mask), number) << mask;
}

TEST(AccessKeyTable, UpdateNeedsANameAndADescriptionThatIsNotOnlyBlanks) {
  struct Case {
    const char *name, *descr;
    bool on;
  };
  const Case cases[] = {{"FIN", "Finance", true}, {"FIN", "", false},  {"FIN", "   ", false},
                        {"FIN", "  x", true},      {"", "Finance", false}, {"FIN", "x  ", true}};
  for (const Case& c : cases) EXPECT_EQ(ak_update_enabled(c.name, c.descr), c.on) << c.name << "/" << c.descr << "/";
}

TEST(AccessKeyTable, UpdateRenamesTheSelectedKeyOrDescribesTheKeyOfThatName) {
  struct Case {
    const char* what;
    int selected;
    const char *name, *descr;
    AkUpdate want;
  };
  // The wanted pair is the message and the changed entry: 0 with an index on success, a message
  // with -1 on refusal. Selected 1 with "K2" finds only itself and passes, while "K3" belongs to
  // entry 2 and is refused. With selected -1 the name is looked up instead, so "K5" leads to entry
  // 4.
  const Case cases[] = {
      {"selected key, a new name", 0, "FIN", "Finance", {0, 0}},
      {"selected key, its own name", 1, "K2", "Second", {0, 1}},
      {"selected key, another key's name", 1, "K3", "x", {7072, -1}},
      {"no selection, an existing name", -1, "K5", "Fifth", {0, 4}},
      {"no selection, no such name", -1, "NOPE", "x", {7093, -1}},
      {"a ninth character is cut", 31, "ABCDEFGHI", "y", {0, 31}},
  };
  for (const Case& c : cases) {
    ak_table t = named_table();
    const ak_table before = t;
    // Garbage after a stored name's terminator is cleared with the update.
    if (c.want.entry >= 0) std::memset(t.entry[c.want.entry].descr, 'z', sizeof t.entry[0].descr - 1);
    const AkUpdate got = ak_update(t, c.selected, c.name, c.descr);
    EXPECT_EQ(got.message, c.want.message) << c.what;
    EXPECT_EQ(got.entry, c.want.entry) << c.what;
    // After a refusal the wanted entry is -1, so nothing is skipped here and the whole table must
    // be unchanged.
    for (int i = 0; i < DB_AK_KEYS; ++i) {
      if (i == c.want.entry) continue;
      EXPECT_EQ(std::memcmp(&t.entry[i], &before.entry[i], sizeof t.entry[i]), 0) << c.what << " entry " << i;
    }
    if (c.want.entry < 0) continue;
    const ak_entry& e = t.entry[c.want.entry];
    // All 12 bytes are compared, not just the text: "ABCDEFGHI" must leave "ABCDEFGH" and four
    // zeros, "FIN" nine zeros.
    EXPECT_EQ(std::string(e.short_name, sizeof e.short_name),
              std::string(c.name, std::min<size_t>(std::strlen(c.name), 8)).append(12 - std::min<size_t>(std::strlen(c.name), 8), '\0'))
        << c.what;
    EXPECT_EQ(std::string(e.descr), c.descr) << c.what;
    EXPECT_EQ(std::string(e.descr + std::strlen(c.descr), sizeof e.descr - std::strlen(c.descr)),
              std::string(sizeof e.descr - std::strlen(c.descr), '\0'))
        << c.what << ": the rest of the field cleared";
    EXPECT_EQ(e.acc_key, before.entry[c.want.entry].acc_key) << "the key bit is the server's";
  }
}

}  // namespace
