// The shared target table: target numbers and their reuse, the configured
// maxima, names that are refused, two processes sharing the table, the
// rebuild from the file, renames, and the status part with its timer.
#include <cstring>

#include "mora/db/tests/db_trg_testutil.h"

namespace {

using namespace trg_test;

// The DSU text that the DSU index sorts and is searched by: each name of
// at most 8 bytes, up to its first NUL, right-aligned in 8 with spaces.
TEST(TrgDsuText, EachNameIsRightAlignedInEightBytes) {
  // The two names are plain 8-byte arrays with no room for a NUL when full. That is why the
  // 8-letter names below are spelled out by character: a string literal would need a ninth byte.
  struct Case {
    const char rgn[8], ren[8];
    const char* text;
  };
  const Case cases[] = {
      {"NET2", "T1", "    NET2.      T1"},
      {"", "", "        .        "},
      {{'N', 'E', 'T', 'W', 'O', 'R', 'K', '8'}, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, "NETWORK8.ABCDEFGH"},
      {{'A', '\0', 'Z'}, "B", "       A.       B"},
  };
  for (const Case& c : cases) {
    DB_RR rr;
    // Copies all 8 bytes, including those behind a NUL. A string copy would stop early and drop
    // the Z of the last case, which is there to show that bytes after the first NUL are ignored.
    std::memcpy(rr.rgn, c.rgn, 8);
    std::memcpy(rr.ren, c.ren, 8);
    char text[DB_DSU_TEXT_LEN + 1];
    // The x fill makes a position that was not written, or a missing final NUL, show up in the
    // comparison.
    std::memset(text, 'x', sizeof text);
    trg_dsu_text(rr, text);
    EXPECT_STREQ(text, c.text);
  }
}

// The maxima are small so that a few stores reach them: 6 targets in all, of which at most 2 local
// and 1 server. A test that adds targets has to stay within all three.
class TrgTab : public db_test::DbTest {
 protected:
  std::string cfg_lines() const override {
    return "MAX TARGETS: 6\nMAX LOCAL TARGETS: 2\nMAX SERVER TARGETS: 1\n";
  }
};

TEST_F(TrgTab, NewTargetsTakeTheLowestFreeNumberAndAFreedNumberKnowsNothing) {
  for (const char* n : {"ALPHA", "BRAVO", "CHARLIE", "DELTA"}) ASSERT_EQ(put(ctx(), *target(n, n)), 0) << n;
  EXPECT_EQ(number(ctx(), "ALPHA"), 1u);
  EXPECT_EQ(number(ctx(), "DELTA"), 4u);
  // Frees number 3 before number 2, so a reuse in the order of the deletes would give ECHO 3
  // instead of 2.
  ASSERT_EQ(del(ctx(), "CHARLIE"), 0);
  ASSERT_EQ(del(ctx(), "BRAVO"), 0);
  attached(ctx(), [&](const TrgTable& t) {
    char name[DB_TRG_NAME_LEN];
    // 2 and 3 were freed and 5 was never used; all three must give the same refusal. The next two
    // checks take the numbers just outside the range, 0 and allowed() + 1.
    for (uint32_t free_slot : {2u, 3u, 5u}) EXPECT_EQ(get_trg_name(ctx(), name, free_slot), DBE_BAD_TARGET);
    EXPECT_EQ(get_trg_name(ctx(), name, 0), DBE_BAD_TARGET);
    EXPECT_EQ(get_trg_name(ctx(), name, t.allowed() + 1), DBE_BAD_TARGET);
    ASSERT_EQ(get_trg_name(ctx(), name, 4), 0);
    EXPECT_STREQ(name, "DELTA");
  });
  EXPECT_EQ(number(ctx(), "CHARLIE"), 0u);
  TRG_CNTL e;
  EXPECT_EQ(get(ctx(), "CHARLIE", &e, sizeof e), DBE_NOT_FOUND);
  // The lowest free number goes first, whatever the order of the deletes.
  ASSERT_EQ(put(ctx(), *target("ECHO", "ECHO")), 0);
  EXPECT_EQ(number(ctx(), "ECHO"), 2u);
  ASSERT_EQ(put(ctx(), *target("FOXTROT", "FOXTROT")), 0);
  EXPECT_EQ(number(ctx(), "FOXTROT"), 3u);
  // The list is ordered by name and not by number: DELTA with 4 comes before ECHO with 2.
  EXPECT_EQ(list_names(ctx()), (std::vector<std::string>{"ALPHA", "DELTA", "ECHO", "FOXTROT"}));
}

TEST_F(TrgTab, StoringAgainReplacesAndKeepsTheCounts) {
  auto a = target("LOCAL1", "LOC1", DB_CLIENT | DB_TARGET_LOCAL);
  ASSERT_EQ(put(ctx(), *a), 0);
  // The second store of the same record must not be counted again, so used and local both stay at
  // 1.
  ASSERT_EQ(put(ctx(), *a), DBE_REPLACED);
  Snapshot s = snapshot(ctx());
  EXPECT_EQ(s.used, 1u);
  EXPECT_EQ(s.local, 1u);
  // A type change moves the counts with it, and a delete takes them back.
  a->fixed.type = DB_CLIENT | DB_TARGET_REMOTE;
  ASSERT_EQ(put(ctx(), *a), DBE_REPLACED);
  EXPECT_EQ(snapshot(ctx()).local, 0u);
  ASSERT_EQ(del(ctx(), "LOCAL1"), 0);
  s = snapshot(ctx());
  EXPECT_EQ(s.used, 0u);
  EXPECT_EQ(s.local, 0u);
}

TEST_F(TrgTab, ConfiguredMaximaAreRefusedWithNothingChanged) {
  // Each row's type runs into one maximum only. Local clients stop at 2 and servers at 1, well
  // below the total of 6; remote clients count towards the total alone, so six fit and the seventh
  // is refused.
  struct Case {
    const char* what;
    uint8_t type;
    int fit;  // stores that succeed before the refusal
    const char* message;
  } cases[] = {
      {"local", DB_CLIENT | DB_TARGET_LOCAL, 2, "KVXDB140W"},
      {"server", DB_SERVER | DB_TARGET_REMOTE, 1, "KVXDB141W"},
      {"any", DB_CLIENT | DB_TARGET_REMOTE, 6, "KVXDB031W"},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < c.fit; ++i) {
      std::string name = std::string(c.what) + std::to_string(i);
      ASSERT_EQ(put(ctx(), *target(name, name.substr(0, 8), c.type)), 0) << name;
    }
    Snapshot before = snapshot(ctx());
    size_t from = log_size();
    // Name and address are both new, so only the maximum can be the reason for the refusal.
    std::string over = std::string(c.what) + "X";
    EXPECT_EQ(put(ctx(), *target(over, "OVER", c.type)), DBE_MAX_EXCEEDED) << c.what;
    EXPECT_TRUE(logged(c.message, from)) << c.what;
    EXPECT_EQ(snapshot(ctx()), before) << c.what;
    // Empties the table for the next row. Leftovers would use up the total: 2 local and 1 server
    // target would leave room for only 3 of the 6 remote clients.
    for (int i = 0; i < c.fit; ++i) ASSERT_EQ(del(ctx(), std::string(c.what) + std::to_string(i)), 0);
  }
}

TEST_F(TrgTab, MalformedNamesAreRefusedWithAReason) {
  // One byte more than the longest name allowed. It fills all 64 bytes copied into target_name, so
  // no NUL is found within them.
  std::string long_name(64, 'L');
  struct Case {
    std::string name;
    const char* reason;
  } cases[] = {{"", "empty"}, {long_name, "longer than 63"}, {"ALL*", "wildcard"}, {"TAB\tNAME", "control"}};
  ASSERT_EQ(put(ctx(), *target("GOOD", "GOOD")), 0);
  Snapshot before = snapshot(ctx());
  for (const Case& c : cases) {
    // The record is made with an empty name and the bytes are then copied in directly, so the
    // malformed name reaches db_put exactly as written in the table.
    auto r = target("", "BAD");
    std::memcpy(r->fixed.target_name, c.name.data(), std::min<size_t>(c.name.size(), 64));
    size_t from = log_size();
    EXPECT_EQ(put(ctx(), *r), DBE_BAD_RECORD) << c.reason;
    EXPECT_TRUE(logged("KVXDB059E", from) && logged(c.reason, from)) << c.reason;
    if (c.name.size() < 64) {
      EXPECT_EQ(db_rename_trg(ctx(), "GOOD", c.name.c_str()), DBE_BAD_RECORD) << c.reason;
    }
  }
  // A single comparison after the loop covers every refused store and rename, since none of them
  // may change the table.
  EXPECT_EQ(snapshot(ctx()), before);
  ASSERT_EQ(put(ctx(), *target("OTHER", "OTHER")), 0);
  // A rename onto a name in use is refused, whereas storing under an existing name replaces the
  // record.
  EXPECT_EQ(db_rename_trg(ctx(), "GOOD", "OTHER"), DBE_BAD_RECORD);
  EXPECT_EQ(db_rename_trg(ctx(), "NOSUCH", "NEW"), DBE_NOT_FOUND);
}

TEST_F(TrgTab, TwoProcessesSeeEachOthersChanges) {
  ASSERT_EQ(put(ctx(), *target("PARENT1", "PAR1")), 0);
  // The child sees the parent's target and adds its own.
  EXPECT_EQ(in_child([](CO_CTX c) {
              if (list_names(c) != std::vector<std::string>{"PARENT1"}) return 1;
              return put(c, *target("CHILD1", "CHI1")) == 0 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(list_names(ctx()), (std::vector<std::string>{"CHILD1", "PARENT1"}));
  EXPECT_EQ(number(ctx(), "CHILD1"), 2u);
  // The parent renames the child's target; the child finds it by the new
  // name and address, and deletes the parent's.
  ASSERT_EQ(db_rename_trg(ctx(), "CHILD1", "ZULU"), 0);
  EXPECT_EQ(in_child([](CO_CTX c) {
              // number() gives 0 for a name that is not in the table, so this checks both that the
              // new name kept number 2 and that the old one is gone.
              if (number(c, "ZULU") != 2 || number(c, "CHILD1") != 0) return 1;
              // The bytes not listed are zero, which pads both names to 8. The address is the one
              // CHILD1 was stored with; the rename must not have changed it.
              DB_RR rr = {{'N', 'E', 'T', '1'}, {'C', 'H', 'I', '1'}};
              auto rec = std::make_unique<DB_TARGET_CONFIG>();
              if (db_trg_from_rr(c, reinterpret_cast<const char*>(&rr), rec.get(), sizeof *rec) != 0) return 2;
              if (std::strcmp(rec->fixed.target_name, "ZULU") != 0) return 3;
              return del(c, "PARENT1") == 0 ? 0 : 4;
            }),
            0);
  EXPECT_EQ(list_names(ctx()), (std::vector<std::string>{"ZULU"}));
  EXPECT_EQ(number(ctx(), "PARENT1"), 0u);
}

TEST_F(TrgTab, ARebuildFromTheFileGivesTheSameTable) {
  // Names, addresses and types are mixed so that the orders by name, address and number all
  // differ. The six stores fill the table to its maximum.
  ASSERT_EQ(put(ctx(), *target("MIKE", "MIKE", DB_CLIENT | DB_TARGET_LOCAL)), 0);
  ASSERT_EQ(put(ctx(), *target("ALPHA", "ZZZ")), 0);
  ASSERT_EQ(put(ctx(), *target("SRV", "SRV", DB_SERVER | DB_TARGET_REMOTE, DB_TARGET_RTFOCAL | DB_TARGET_FOCAL)),
            0);
  ASSERT_EQ(put(ctx(), *target("KILO", "AAA", DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH, "NET1", "SRV")), 0);
  ASSERT_EQ(put(ctx(), *target("GONE1", "GONE1")), 0);
  ASSERT_EQ(put(ctx(), *target("GONE2", "GONE2")), 0);
  // The deletes leave holes at numbers 5 and 2, below GONE2 with 6, so a rebuild that simply
  // numbered the records from 1 would not restore the same table.
  ASSERT_EQ(del(ctx(), "GONE1"), 0);
  ASSERT_EQ(del(ctx(), "ALPHA"), 0);
  ASSERT_EQ(db_rename_trg(ctx(), "MIKE", "BETA"), 0);
  Snapshot before = snapshot(ctx());
  // Six stores less two deletes: BETA, SRV, KILO and GONE2 remain.
  EXPECT_EQ(before.used, 4u);
  EXPECT_EQ(before.srv, 1u);
  new_generation(ctx());
  // Taken after new_generation, so the message looked for below must come from the snapshot, the
  // first access that finds the table out of date.
  size_t from = log_size();
  Snapshot after = snapshot(ctx());
  EXPECT_TRUE(logged("KVXDB005I", from));
  EXPECT_EQ(after, before);
}

TEST_F(TrgTab, StatusIsReadAndWrittenAsAPairAndAgedByTheTimer) {
  for (const char* n : {"T1", "T2", "T3", "T4"}) ASSERT_EQ(put(ctx(), *target(n, n)), 0);
  ASSERT_EQ(del(ctx(), "T2"), 0);  // a gap in the slot numbers
  size_t from = log_size();
  // These values are never stored; st only serves the writes that are to be refused.
  TRG_STAT st = {20, 1, 7};
  EXPECT_EQ(db_put_trg_stat(ctx(), "T1", &st), DBE_NO_STAT_READ);
  EXPECT_TRUE(logged("KVXDB033E", from));
  struct Set {
    const char* name;
    uint16_t timer;
  } sets[] = {{"T1", 20}, {"T3", 13}, {"T4", 5}};
  for (const Set& s : sets) {
    TRG_STAT got = {};
    // The read has to come first even though its result is not used, because a write is accepted
    // only as the second half of a pair.
    ASSERT_EQ(db_get_trg_stat(ctx(), s.name, &got), 0);
    TRG_STAT want = {s.timer, 1, 9};
    ASSERT_EQ(db_put_trg_stat(ctx(), s.name, &want), 0);
  }
  // The pair ends the read: a second write without a read is refused.
  EXPECT_EQ(db_put_trg_stat(ctx(), "T1", &st), DBE_NO_STAT_READ);
  TRG_STAT got = {};
  ASSERT_EQ(db_get_trg_stat(ctx(), "T1", &got), 0);
  from = log_size();
  // Here the read was for T1 but the write names an unknown target. The failed write must end the
  // pair too, or the child below could not attach.
  EXPECT_EQ(db_put_trg_stat(ctx(), "NOSUCH", &st), DBE_NOT_FOUND);
  EXPECT_TRUE(logged("KVXDB034E", from));
  // The semaphore is free again: another process can attach.
  EXPECT_EQ(in_child([](CO_CTX c) { return number(c, "T1") == 1 ? 0 : 1; }), 0);

  // 13 is taken off every timer. T1 has 20 - 13 = 7 left and stays active, T3 reaches exactly 0
  // and becomes inactive, and T4 with 5 stops at 0 instead of wrapping round to 65528. The status
  // value 9 stays in all three.
  ASSERT_EQ(db_time_trg_stat(ctx(), 13), 0);
  struct Want {
    const char* name;
    TRG_STAT stat;
  } wants[] = {{"T1", {7, 1, 9}}, {"T3", {0, 0, 9}}, {"T4", {0, 0, 9}}};
  for (const Want& w : wants) {
    TRG_CNTL e;
    ASSERT_EQ(get(ctx(), w.name, &e, sizeof e), 0);
    EXPECT_EQ(e.status.timer, w.stat.timer) << w.name;
    EXPECT_EQ(e.status.active, w.stat.active) << w.name;
    EXPECT_EQ(e.status.status, w.stat.status) << w.name;
  }
}

TEST_F(TrgTab, RenameKeepsNumberAddressAndStatusAndMovesInTheList) {
  for (const char* n : {"AAA", "BBB", "CCC"}) ASSERT_EQ(put(ctx(), *target(n, n)), 0);
  TRG_STAT st = {};
  // Needed only to open the pair for the write that follows.
  ASSERT_EQ(db_get_trg_stat(ctx(), "AAA", &st), 0);
  st = {600, 1, 3};
  ASSERT_EQ(db_put_trg_stat(ctx(), "AAA", &st), 0);
  ASSERT_EQ(db_rename_trg(ctx(), "AAA", "ZZZ"), 0);
  // ZZZ keeps number 1 while it moves from first to last place in the list.
  EXPECT_EQ(number(ctx(), "ZZZ"), 1u);
  EXPECT_EQ(list_names(ctx()), (std::vector<std::string>{"BBB", "CCC", "ZZZ"}));
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  ASSERT_EQ(get(ctx(), "ZZZ", rec.get(), sizeof *rec), 0);
  EXPECT_STREQ(rec->fixed.target_name, "ZZZ");
  // Compares a fixed length, since a full 8-byte ren has no NUL to stop at.
  EXPECT_EQ(std::string(rec->fixed.rr.ren, 3), "AAA");
  EXPECT_EQ(rec->fixed.status.timer, 600);
  EXPECT_STREQ(rec->customer, "customer");
}

}  // namespace
