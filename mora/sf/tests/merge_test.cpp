// Merging and unmerging the shared tokens of the server with a target's
// parameters.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mora/db/tests/db_testenv.h"
#include "mora/rb/rbh_conn.h"
#include "mora/sf/kvxsf.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

DB_TRG_PARM entry(const std::string& name, const std::string& value) {
  DB_TRG_PARM e{};
  std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
  std::snprintf(e.value, sizeof e.value, "%s", value.c_str());
  return e;
}

Entries entries(const DB_TRG_PARM* list, uint16_t count) {
  Entries out;
  for (uint16_t i = 0; i < count; ++i) out.emplace_back(list[i].name, list[i].value);
  return out;
}

// The two lists in one buffer, shared tokens first, as the callers keep them.
struct Lists {
  std::vector<DB_TRG_PARM> buf;
  uint16_t n_sht, n_ipp;
  Lists(const Entries& sht, const Entries& ipp) : n_sht(sht.size()), n_ipp(ipp.size()) {
    for (auto& [n, v] : sht) buf.push_back(entry(n, v));
    for (auto& [n, v] : ipp) buf.push_back(entry(n, v));
  }
  DB_TRG_PARM* sht() { return buf.data(); }
  DB_TRG_PARM* ipp() { return buf.data() + n_sht; }
};

class MergeTest : public db_test::DbTest {
 protected:
  uint16_t merge(Lists& l) {
    uint16_t count = 0xFFFF;
    sf_un_merge_ipp_sht(ctx(), l.n_sht, l.n_ipp, l.sht(), l.ipp(), &count, "T1", SF_MERGE);
    return count;
  }
  Entries unmerge(Lists& l) {
    uint16_t count = 0xFFFF;
    sf_un_merge_ipp_sht(ctx(), l.n_sht, l.n_ipp, l.sht(), l.ipp(), &count, "T1", SF_UNMERGE);
    return entries(l.ipp(), count);
  }
  void cli_session() {
    conn_.client_kind = RB_CLIENT_CLI;
    co_tcb(ctx())->rbh_conn = &conn_;
    session_ = true;
  }
  void TearDown() override {
    if (session_) co_tcb(ctx())->rbh_conn = nullptr;
    DbTest::TearDown();
  }
  RBH_CONN conn_{};
  bool session_ = false;
};

TEST_F(MergeTest, MergeKeepsTheTargetsValueAndTheNamesOfBoth) {
  Lists l({{"A", "1"}, {"B", "2"}}, {{"B", "3"}, {"C", "4"}});
  uint16_t count = merge(l);
  EXPECT_EQ(entries(l.sht(), count), (Entries{{"A", "1"}, {"B", "3"}, {"C", "4"}}));
}

TEST_F(MergeTest, MergeSortsUnorderedListsBeforeJoiningThem) {
  Lists l({{"Z", "z"}, {"M", "m"}, {"A", "a"}}, {{"Z", "9"}, {"N", "n"}, {"B", "b"}, {"M", "8"}});
  uint16_t count = merge(l);
  // The shared names (with the target's values), then the target's own.
  EXPECT_EQ(entries(l.sht(), count), (Entries{{"A", "a"}, {"M", "8"}, {"Z", "9"}, {"B", "b"}, {"N", "n"}}));
}

TEST_F(MergeTest, MergeOfEmptyListsAndTheCapOfAThousand) {
  Lists none({}, {});
  EXPECT_EQ(merge(none), 0);

  Entries sht, ipp;
  for (int i = 0; i < 700; ++i) sht.emplace_back("S" + std::to_string(i), "v");
  for (int i = 0; i < 500; ++i) ipp.emplace_back("T" + std::to_string(i), "v");
  Lists big(sht, ipp);
  EXPECT_EQ(merge(big), SF_MAX_MERGED);
}

TEST_F(MergeTest, UnmergeDropsOnlyTheRepeatedSharedValues) {
  Lists l({{"A", "1"}, {"B", "2"}}, {{"B", "3"}, {"C", "4"}});
  EXPECT_EQ(unmerge(l), (Entries{{"B", "3"}, {"C", "4"}}));
  Lists same({{"A", "1"}}, {{"A", "1"}});
  EXPECT_EQ(unmerge(same), Entries{});
  Lists mixed({{"A", "1"}, {"B", "2"}, {"C", "3"}}, {{"C", "3"}, {"A", "1"}, {"B", "x"}, {"D", "4"}});
  EXPECT_EQ(unmerge(mixed), (Entries{{"B", "x"}, {"D", "4"}}));
}

TEST_F(MergeTest, UnmergeTellsACommandLineClientWhatItDid) {
  Lists quiet({{"A", "1"}, {"B", "2"}}, {{"A", "1"}, {"B", "3"}});
  unmerge(quiet);
  EXPECT_FALSE(logged("KVXSF042E"));
  EXPECT_FALSE(logged("KVXSF043W"));

  cli_session();
  Lists l({{"A", "1"}, {"B", "2"}}, {{"A", "1"}, {"B", "3"}});
  unmerge(l);
  EXPECT_TRUE(logged("KVXSF042E: Parameter A=1 of target T1"));
  EXPECT_TRUE(logged("KVXSF043W: Parameter B overrides the shared token value 2"));
}

TEST_F(MergeTest, UnterminatedStoredFieldsAreReadWithinTheirWidth) {
  Lists l({{"A", "1"}}, {{"A", "1"}});
  std::memset(l.sht()->name, 'N', sizeof l.sht()->name);
  std::memset(l.ipp()->name, 'N', sizeof l.ipp()->name);
  std::memset(l.sht()->value, 'v', sizeof l.sht()->value);
  std::memset(l.ipp()->value, 'v', sizeof l.ipp()->value);
  uint16_t count = 0;
  sf_un_merge_ipp_sht(ctx(), 1, 1, l.sht(), l.ipp(), &count, "T1", SF_UNMERGE);
  EXPECT_EQ(count, 0);
}

}  // namespace
