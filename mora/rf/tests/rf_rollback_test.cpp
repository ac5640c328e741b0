// Transactions over records: commit keeps every change of several records
// and keys, rollback undoes them all, and a transaction left open by a
// process that died is rolled back by the next opener.
#include <gtest/gtest.h>

#include <algorithm>

#include "mora/rf/tests/rf_records_util.h"
#include "mora/rf/tests/rf_test_util.h"

namespace {

using rftest::Model;
using rftest::Records;

constexpr int kPopulation = 30;

Model populate(Records& r) {
  Model m;
  for (int i = 0; i < kPopulation; ++i) {
    auto [k, v] = rftest::population(i);
    EXPECT_EQ(r.add(k, v), 0) << k;
    m[k] = v;
  }
  return m;
}

// Several records and both keys: adds, updates that move records between
// groups (key 2), deletes.
int change_many(Records& r) {
  for (int i = 0; i < 6; ++i) {
    auto [k, v] = rftest::population(100 + i, 1);
    if (int rc = r.add(k, v)) return rc;
  }
  for (int i : {1, 4, 9, 16})
    if (int rc = r.update(rftest::population(i).first, rftest::population(i, 3).second)) return rc;
  for (int i : {0, 5, 25})
    if (int rc = r.remove(rftest::population(i).first)) return rc;
  return 0;
}

void apply_many(Model& m) {
  for (int i = 0; i < 6; ++i) m.insert(rftest::population(100 + i, 1));
  for (int i : {1, 4, 9, 16}) m[rftest::population(i).first] = rftest::population(i, 3).second;
  for (int i : {0, 5, 25}) m.erase(rftest::population(i).first);
}

void expect_holds(Records& r, const Model& want) {
  std::string why;
  EXPECT_EQ(r.check(&why), 0) << why;
  Model got;
  std::vector<std::pair<int32_t, std::string>> by_group;
  ASSERT_EQ(r.read_all(got, &by_group), 0);
  EXPECT_EQ(got, want);
  std::sort(by_group.begin(), by_group.end());
  EXPECT_EQ(by_group, rftest::group_order(want));
}

TEST(RecordTransaction, CommitKeepsEveryChange) {
  rftest::TempDir dir(rftest::fast_base());
  Records r;
  ASSERT_EQ(r.create(dir.file("f")), 0);
  Model m = populate(r);
  ASSERT_EQ(transbeg(r.ctx(), 3, nullptr), 0);
  ASSERT_EQ(change_many(r), 0);
  ASSERT_EQ(transend(r.ctx(), 1), 0);
  apply_many(m);
  expect_holds(r, m);
  ASSERT_EQ(r.close(), 0);
  ASSERT_EQ(r.open(dir.file("f")), 0);
  EXPECT_EQ(transstat(r.ctx()), 0);
  expect_holds(r, m);
  EXPECT_EQ(r.close(), 0);
}

TEST(RecordTransaction, RollbackUndoesEveryChange) {
  rftest::TempDir dir(rftest::fast_base());
  Records r;
  ASSERT_EQ(r.create(dir.file("f")), 0);
  const Model m = populate(r);
  ASSERT_EQ(transbeg(r.ctx(), 3, nullptr), 0);
  ASSERT_EQ(change_many(r), 0);
  ASSERT_EQ(transroll(r.ctx(), nullptr, 0, nullptr), 0);
  EXPECT_EQ(transstat(r.ctx()), 0);
  expect_holds(r, m);
  EXPECT_EQ(r.close(), 0);
}

TEST(RecordTransaction, InterruptedTransactionIsRolledBackAtTheNextOpen) {
  rftest::TempDir dir(rftest::fast_base());
  const std::string path = dir.file("f");
  Model m;
  {
    Records r;
    ASSERT_EQ(r.create(path), 0);
    m = populate(r);
    ASSERT_EQ(r.close(), 0);
  }
  int status = rftest::in_child([&] {
    Records r;
    if (r.open(path) != 0 || transbeg(r.ctx(), 3, nullptr) != 0 || change_many(r) != 0) return 10;
    ::kill(::getpid(), SIGKILL);
    return 11;
  });
  ASSERT_TRUE(rftest::killed(status));
  Records r;
  ASSERT_EQ(r.open(path), 0);
  EXPECT_EQ(transstat(r.ctx()), TL_TRANSINTR);
  EXPECT_EQ(r.recover(), 0);
  EXPECT_EQ(transstat(r.ctx()), 0);
  expect_holds(r, m);
  EXPECT_EQ(r.close(), 0);
}

}  // namespace
