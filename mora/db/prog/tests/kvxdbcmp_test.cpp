// kvxdbcmp as a program: a churned table is compacted in place (the old
// file kept as ".bak", no ".new" or ".err" left), its records intact; wrong
// calls show their texts and end with 0x2107.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "mora/co/tests/co_testenv.h"
#include "mora/db/db_files.h"
#include "mora/db/kvxdb.h"
#include "mora/db/prog/dbprog.h"
#include "mora/db/prog/tests/rfraw.h"
#include "mora/rf/tests/rf_records_util.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class Kvxdbcmp : public ::testing::Test {
 protected:
  Kvxdbcmp() {
    co_test::write_file(inst_.dir() / "qlon.cfg", std::string(co_test::kBaseCfg) + "MESSAGE LOG LEVEL: N\n" +
                                                      "FILE PATH: " + (inst_.dir() / "data").string() + "\n");
    fs::create_directories(db_);
  }
  co_test::Result run(const std::vector<std::string>& args) {
    ::setenv("kvxcfg", inst_.dir().c_str(), 1);
    co_test::Proc p;
    p.start(fs::path(std::getenv("KVX_BIN")) / "kvxdbcmp", args, inst_.dir(), seq_++);
    return p.wait(120);
  }
  // A table after heavy churn, and what it holds.
  rftest::Model churned(const fs::path& path) {
    rftest::Records r;
    EXPECT_EQ(r.create(path), 0);
    rftest::Model model;
    for (int i = 0; i < 200; ++i) {
      auto [k, v] = rftest::population(i);
      EXPECT_EQ(r.add(k, v), 0);
      model[k] = v;
    }
    for (int i = 0; i < 200; i += 2) {
      auto [k, v] = rftest::population(i);
      EXPECT_EQ(r.remove(k), 0);
      model.erase(k);
    }
    EXPECT_EQ(r.close(), 0);
    return model;
  }

  co_test::Install inst_{""};
  fs::path db_ = inst_.dir() / "data" / "db";
  int seq_ = 0;
};

TEST_F(Kvxdbcmp, ChurnedTableIsCompactedInPlaceWithItsRecords) {
  const fs::path trgcfg = db_ / "trgcfg";
  rftest::Model model = churned(trgcfg);
  const auto size_before = fs::file_size(trgcfg);

  co_test::Result r = run({"trgcfg"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("File " + trgcfg.string() + " compressed successfully."));
  EXPECT_LT(fs::file_size(trgcfg), size_before);
  EXPECT_EQ(fs::file_size(db_ / "trgcfg.bak"), size_before);
  EXPECT_FALSE(fs::exists(db_ / "trgcfg.new"));
  EXPECT_FALSE(fs::exists(db_ / "trgcfg.err"));

  rftest::Records after;
  ASSERT_EQ(after.open(trgcfg.string()), 0);
  rftest::Model back;
  EXPECT_EQ(after.read_all(back), 0);
  EXPECT_EQ(back, model);
  EXPECT_EQ(after.close(), 0);
}

// A table the engine can tell is damaged (keys out of order inside a leaf,
// a block that no tree or list holds) is named with the place and left as
// it is: the compaction would have carried on only what it could read.
TEST_F(Kvxdbcmp, ADamagedTableIsNamedAndLeftAsItIs) {
  const fs::path trgcfg = db_ / "trgcfg";
  churned(trgcfg);
  const std::vector<uint8_t> good = rftest::slurp(trgcfg.string());
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"two entries of a leaf swapped",
       [](std::vector<uint8_t>& f) {
         for (const std::vector<size_t>& leaf : rfraw::leaves(f))
           for (size_t i = 0; i + 1 < leaf.size(); ++i)
             if (f[leaf[i]] == f[leaf[i + 1]]) {
               std::swap_ranges(f.begin() + static_cast<std::ptrdiff_t>(leaf[i]),
                                f.begin() + static_cast<std::ptrdiff_t>(leaf[i] + f[leaf[i]] + 1u),
                                f.begin() + static_cast<std::ptrdiff_t>(leaf[i + 1]));
               return;
             }
         FAIL() << "no two neighbours of one length";
       }},
      {"a block in no tree or list",
       [](std::vector<uint8_t>& f) {
         f.resize(f.size() + 1024, 0);
         st32(f.data() + kHdrNextBlk, ld32(f.data() + kHdrNextBlk) + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    rftest::spit(trgcfg.string(), bad);
    co_test::Result r = run({"trgcfg"});
    EXPECT_EQ(r.code, 0x2107 & 0xff) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("File " + trgcfg.string() + " is damaged: "));
    EXPECT_THAT(r.out, HasSubstr("block"));
    // Its blocks as they were (the open before the check counts a change in
    // the header).
    const std::vector<uint8_t> after = rftest::slurp(trgcfg.string());
    ASSERT_EQ(after.size(), bad.size());
    EXPECT_TRUE(std::equal(after.begin() + 1024, after.end(), bad.begin() + 1024));
    EXPECT_FALSE(fs::exists(db_ / "trgcfg.new"));
    EXPECT_FALSE(fs::exists(db_ / "trgcfg.bak"));
  }
}

TEST_F(Kvxdbcmp, TableOpenInAnotherProcessIsLeftAlone) {
  const fs::path trgcfg = db_ / "trgcfg";
  churned(trgcfg);
  const fs::path ready = inst_.dir() / "ready", go = inst_.dir() / "go";
  ::setenv("kvxcfg", inst_.dir().c_str(), 1);
  pid_t holder = ::fork();
  if (holder == 0) {  // a server process with the table open
    CO_CTX ctx = co_init_task("holder", 64, 1);
    idxfp* h = nullptr;
    if (db_prog_attach_block(ctx) != 0 || db_prog_file_block(ctx, DB_TRG) != 0 || db_open(ctx, DB_TRG, &h) != 0)
      ::_exit(1);
    co_test::hand_over_file(ready, "");
    co_test::wait_file(go, 30);
    db_close(ctx, h);
    coi_term_task(ctx, kTermNormal);
    ::_exit(0);
  }
  ASSERT_TRUE(co_test::wait_file(ready, 30));
  co_test::Result r = run({"trgcfg"});
  co_test::hand_over_file(go, "");
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(r.code, 0x2107 & 0xff);
  EXPECT_THAT(r.out, HasSubstr("File trgcfg is being used by another task.  Compress not performed."));
  EXPECT_FALSE(fs::exists(db_ / "trgcfg.bak"));
  EXPECT_FALSE(fs::exists(db_ / "trgcfg.new"));
}

TEST_F(Kvxdbcmp, WrongCallsShowTheirTextsAndFailAndMissingTablesAreNoFailure) {
  const int k2107 = 0x2107 & 0xff;  // what the host keeps of the exit code
  co_test::Result r = run({});
  EXPECT_EQ(r.code, k2107);
  EXPECT_THAT(r.out, HasSubstr("Compress utility called with wrong syntax."));

  churned(db_ / "catalog");
  r = run({"catalog", "all", "Users"});
  EXPECT_EQ(r.code, k2107) << "the last name decides";
  EXPECT_THAT(r.out, HasSubstr("compressed successfully."));
  EXPECT_THAT(r.out, HasSubstr("File all is not one of those to which compress can be issued."));
  EXPECT_THAT(r.out, HasSubstr("File Users is not one of those"));

  // A table without a file yet (snacorr here, most of them in a new
  // installation) has nothing to compress: ALL succeeds.
  r = run({"ALL"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("File " + (db_ / "catalog").string() + " compressed successfully."));
  EXPECT_THAT(r.out, HasSubstr("File " + (db_ / "snacorr").string() +
                               " does not exist yet: there is nothing to compress."));
  EXPECT_THAT(r.out, testing::Not(HasSubstr("returned -1")));
  EXPECT_FALSE(fs::exists(db_ / "snacorr")) << "nothing is made for it";
}

}  // namespace
