// Transactions over records: commit keeps every change of several records
// and keys, rollback undoes them all, and a transaction left open by a
// process that died is rolled back by the next opener. What a transaction
// costs in flushes, a transaction held in one bracket ended without
// writing anything, and a bracket that changed nothing known as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>

#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_fault.h"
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

// Updates that keep a record's length and keys rewrite its chunks where
// they lie, in one leaf or across several: a commit keeps the new bytes and
// a rollback puts the old ones back.
TEST(RecordTransaction, RewritesInPlaceCommitAndRollBack) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    rftest::TempDir dir(rftest::fast_base());
    Records r;
    ASSERT_EQ(r.create(dir.file("f")), 0);
    Model m = populate(r);
    for (int i : {200, 201, 202}) {  // records of several leaves
      const rftest::Value v{i % 5, std::string(3500 + i, static_cast<char>('a' + i % 26))};
      ASSERT_EQ(r.add("k" + std::to_string(i), v), 0);
      m["k" + std::to_string(i)] = v;
    }
    ASSERT_EQ(transbeg(r.ctx(), 3, nullptr), 0);
    Model changed = m;
    for (const std::string k : {"k0001", "k0004", "k0009", "k0029", "k200", "k201", "k202"}) {
      rftest::Value v = m[k];
      v.data.assign(v.data.size(), 'Q');
      ASSERT_EQ(r.update(k, v), 0) << k;
      changed[k] = v;
    }
    expect_holds(r, changed);
    ASSERT_EQ(commit ? transend(r.ctx(), 1) : transroll(r.ctx(), nullptr, 0, nullptr), 0);
    expect_holds(r, commit ? changed : m);
    EXPECT_EQ(r.close(), 0);
  }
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

// Counts the engine's flushes (fdatasync through the fault layer) of what
// `body` does; body's result in *rc.
long flushes_of(const std::function<int()>& body, int* rc) {
  plat::fault_arm({.mode = FaultMode::fail, .at = LONG_MAX, .layers = plat::kFaultEngine, .ops = plat::kFaultFlush});
  *rc = body();
  const long n = rf_fault_points();
  rf_fault_disarm();
  return n;
}

// A populated file of its own, the block cache of `cache_blocks` blocks.
Model populated_file(rftest::TempDir& dir, Records& r, int cache_blocks) {
  EXPECT_EQ(bsetcache(cache_blocks), 0);
  EXPECT_EQ(r.create(dir.file("f")), 0);
  return populate(r);
}

TEST(RecordTransaction, EachBracketOfATransactionCostsOneFlush) {
  rftest::TempDir dir(rftest::fast_base());
  Records r;
  ASSERT_EQ(r.create(dir.file("f")), 0);
  Model m = populate(r);
  ASSERT_EQ(transbeg(r.ctx(), 3, nullptr), 0);
  int rc = -1;
  auto [k, v] = rftest::population(200, 1);
  EXPECT_EQ(flushes_of([&] { return r.add(k, v); }, &rc), 1) << "the bracket-end entry goes out with the bracket";
  EXPECT_EQ(rc, 0);
  m[k] = v;
  EXPECT_EQ(flushes_of([&] { return transend(r.ctx(), 1); }, &rc), 1);
  EXPECT_EQ(rc, 0);
  expect_holds(r, m);
  EXPECT_EQ(r.close(), 0);
}

// A transaction held in one update bracket, as the database layer runs a
// caller's: ended, its many changes cost the bracket's one flush; aborted,
// the file is as before, also when a small cache wrote blocks of it early.
TEST(RecordTransaction, OneBracketCommitsInOneFlushOrAbortsToNothing) {
  struct Case {
    const char* name;
    bool commit;
    int cache_blocks;
  };
  for (const Case& k : {Case{"commit", true, 2000}, Case{"commit, evictions", true, 4},
                        Case{"abort", false, 2000}, Case{"abort, evictions", false, 4}}) {
    SCOPED_TRACE(k.name);
    rftest::TempDir dir(rftest::fast_base());
    Records r;
    Model m = populated_file(dir, r, k.cache_blocks);
    int rc = -1;
    const long n = flushes_of(
        [&] {
          int rc = updbeg(r.ctx());
          if (rc == 0) rc = transbeg(r.ctx(), 3, nullptr);
          if (rc == 0) rc = change_many(r);
          if (!k.commit) return rc ? rc : updabort(r.ctx());
          if (rc == 0) rc = transend(r.ctx(), 1);
          int end = updend(r.ctx());
          return rc ? rc : end;
        },
        &rc);
    EXPECT_EQ(rc, 0);
    if (k.commit) apply_many(m);
    if (k.cache_blocks > 100) {
      EXPECT_EQ(n, k.commit ? 1 : 0);
    }
    expect_holds(r, m);
    EXPECT_EQ(transstat(r.ctx()), 0);
    EXPECT_EQ(r.close(), 0);
    // What another opener finds on disk.
    Records again;
    ASSERT_EQ(again.open(dir.file("f")), 0);
    expect_holds(again, m);
    EXPECT_EQ(again.close(), 0);
  }
  ASSERT_EQ(bsetcache(10), 0);
}

// A bracket tells whether it changed the file: one that only read (or did
// nothing) has nothing to make durable, and the database layer ends it
// without a flush; one that wrote, also through a small cache that wrote
// blocks early, has.
TEST(RecordTransaction, ABracketKnowsWhetherItChangedTheFile) {
  struct Case {
    const char* name;
    int cache_blocks;
    bool changes;
  };
  for (const Case& k : {Case{"nothing", 2000, false}, Case{"reads", 2000, false}, Case{"an add", 2000, true},
                        Case{"many changes, evictions", 4, true}}) {
    SCOPED_TRACE(k.name);
    rftest::TempDir dir(rftest::fast_base());
    Records r;
    Model m = populated_file(dir, r, k.cache_blocks);
    ASSERT_EQ(updbeg(r.ctx()), 0);
    const std::string name = k.name;
    if (name == "reads") {
      Model seen;
      ASSERT_EQ(r.read_all(seen), 0);
    } else if (name == "an add") {
      auto [key, v] = rftest::population(300, 1);
      ASSERT_EQ(r.add(key, v), 0);
    } else if (k.changes) {
      ASSERT_EQ(change_many(r), 0);
    }
    EXPECT_EQ(updchanged(r.ctx()), k.changes);
    int rc = -1;
    EXPECT_EQ(flushes_of([&] { return k.changes ? updend(r.ctx()) : updabort(r.ctx()); }, &rc) == 0, !k.changes);
    EXPECT_EQ(rc, 0);
    if (name == "an add") m[rftest::population(300, 1).first] = rftest::population(300, 1).second;
    if (name == "many changes, evictions") apply_many(m);
    Records again;
    ASSERT_EQ(again.open(dir.file("f")), 0);
    expect_holds(again, m);
    EXPECT_EQ(again.close(), 0);
    EXPECT_EQ(r.close(), 0);
  }
  ASSERT_EQ(bsetcache(10), 0);
}

TEST(RecordTransaction, AbortOutsideTheOutermostBracketIsRefused) {
  rftest::TempDir dir(rftest::fast_base());
  Records r;
  ASSERT_EQ(r.create(dir.file("f")), 0);
  EXPECT_EQ(updabort(r.ctx()), TL_BADARG) << "no bracket";
  ASSERT_EQ(updbeg(r.ctx()), 0);
  ASSERT_EQ(updbeg(r.ctx()), 0);
  EXPECT_EQ(updabort(r.ctx()), TL_BADARG) << "nested";
  EXPECT_EQ(updend(r.ctx()), 0);
  EXPECT_EQ(updend(r.ctx()), 0);
  EXPECT_EQ(r.close(), 0);
}

}  // namespace
