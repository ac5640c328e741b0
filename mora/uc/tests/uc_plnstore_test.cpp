// Plans on the server of a test installation: stored, committed and
// fetched back; a repository name already taken; a failed transfer or
// update; a commit that finds the entry committed; and the writer's checks
// of each entry against the real server, counted by the scripted block
// peer in the task's hook.
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/fs/kvxfs.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_plntest.h"
#include "mora/uc/tests/uc_servertest.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_plnfile.h"

namespace {

namespace bytes = co::bytes;
namespace fs = std::filesystem;
using pln_test::Plan;

constexpr const char* kName = "PLANS.NIGHTLY";
constexpr uint16_t kDiskFull = 0x2110;

std::vector<uint16_t> g_progress;
void record_progress(void*, uint32_t, uint16_t at) { g_progress.push_back(at); }

struct Asked {
  int answer;
  int calls = 0;
  static int cb(CO_CTX, void* self) {
    auto* a = static_cast<Asked*>(self);
    ++a->calls;
    return a->answer;
  }
};

class PlanStoreTest : public uc_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    g_progress.clear();
    fs::create_directories(dir() / "profiles");
    before_ = files_in_file_path();
  }
  std::set<std::string> files_in_file_path() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(static_cast<const BN_CFG*>(co_croca(ctx(), 1))->file_path)) names.insert(e.path().filename().string());
    return names;
  }
  void read_profile(const std::string& text, Plan& plan) {
    const fs::path p = dir() / "profiles" / "in.pln";
    write(p, text);
    ASSERT_EQ(uc_read_pln_prof(ctx(), p.c_str(), plan.get(), nullptr, nullptr, 0, 0, 1), 0);
  }
  uint16_t store(Plan& plan, uint16_t update = 0, Asked* asked = nullptr) {
    return uc_write_pln(ctx(), UC_ADD_ENTRY, session(), plan.get(), update, record_progress, 0, 100,
                        asked ? &Asked::cb : nullptr, asked);
  }
  uint16_t fetch(Plan& plan) {
    const dc_glob g = glob(kName);
    return uc_read_pln(ctx(), &g, session(), plan.get(), nullptr, record_progress, 0, 100);
  }
  cat_entry stored(const std::string& name) const {
    cat_entry e{};
    const dc_glob g = glob(name);
    const void* key = &g;
    EXPECT_EQ(db_get(ctx(), DB_CAT, 1, &key, &e, sizeof e), 0) << name;
    return e;
  }
  // The writer's warnings and 'QC' queries for the plan of `entries`.
  struct Checked {
    size_t queries, warnings, unknown_targets;
  };
  Checked check(const std::string& entries) {
    Plan plan(ctx());
    read_profile("GLOBAL NAME: PLANS.CHECKED\n" + entries, plan);
    const size_t queries = peer().count(RB_MATCH_CAT), from = log_size();
    const fs::path file = dir() / "profiles" / "checked.pln";
    EXPECT_EQ(uc_write_pln_local(ctx(), session(), file.c_str(), plan.get(), nullptr, 0, 0), 0);
    EXPECT_TRUE(fs::exists(file));
    const std::string log = this->log().substr(from);
    auto count = [&](const std::string& what) {
      size_t n = 0;
      for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
      return n;
    };
    return {peer().count(RB_MATCH_CAT) - queries, count("KVXUC315W"), count("KVXUC282W")};
  }

  std::set<std::string> before_;
};

const std::string kPlan = std::string("GLOBAL NAME: ") + kName +
                          "\nENTRY:\nID: I1\nFUNCTION: INST APP.ED.REF.1 -DM S -C E\nDESTINATION: T1\n"
                          "ENTRY:\nID: S1\nFUNCTION: SEND DATA.FILE.ONE -O\nCONDITION: ET(I1) <= WARNING\n";

TEST_F(PlanStoreTest, AStoredPlanIsCommittedAndFetchesBackEqual) {
  Plan plan(ctx());
  // Entries enough for a transfer in three chunks, which reports twice.
  std::string text = kPlan;
  for (int i = 0; i < 10; ++i) text += "ENTRY:\nFUNCTION: INV\n";
  read_profile(text, plan);
  ASSERT_EQ(store(plan), 0) << log();
  EXPECT_EQ(stored(kName).not_committed, 0);
  ASSERT_FALSE(g_progress.empty());
  for (uint16_t at : g_progress) EXPECT_TRUE(at >= 50 && at <= 100) << at;
  EXPECT_EQ(files_in_file_path(), before_);  // the temporary file is gone

  g_progress.clear();
  Plan back(ctx());
  ASSERT_EQ(fetch(back), 0) << log();
  EXPECT_EQ(g_progress, std::vector<uint16_t>{100});
  pln_test::expect_same(plan, back);
  EXPECT_EQ(files_in_file_path(), before_);

  Plan none(ctx());
  const dc_glob other = glob("PLANS.NOT.THERE");
  EXPECT_NE(uc_read_pln(ctx(), &other, session(), none.get(), nullptr, nullptr, 0, 100), 0);
  EXPECT_EQ(files_in_file_path(), before_);
}

TEST_F(PlanStoreTest, ATakenRepositoryNameIsUsedOnlyWhenTheCallbackSaysSo) {
  Plan plan(ctx());
  read_profile(kPlan, plan);
  const fs::path taken = repos() / "nightly.pln";
  write(taken, "someone's file");
  bytes::field_put(plan->cat.local_names[0], taken.string());
  Asked no{0};
  EXPECT_EQ(store(plan, 0, &no), UC_RC_FILE_EXISTS);
  EXPECT_EQ(no.calls, 1);
  EXPECT_FALSE(catalogued(kName));
  EXPECT_EQ(read(taken), "someone's file");
  EXPECT_EQ(peer().count(RB_PUT_TO_SRV), 0u);

  Asked yes{1};
  EXPECT_EQ(store(plan, 0, &yes), 0) << log();
  EXPECT_EQ(yes.calls, 1);
  EXPECT_TRUE(catalogued(kName));
  Plan back(ctx());
  ASSERT_EQ(fetch(back), 0);
  EXPECT_EQ(back.size(), 2u);
}

TEST_F(PlanStoreTest, AFailedTransferTakesOutANewEntryButKeepsAnUpdatedOne) {
  Plan plan(ctx());
  read_profile(kPlan, plan);
  peer().answer(RB_PUT_TO_SRV, [](std::span<uint8_t>) { return kDiskFull; });
  EXPECT_EQ(store(plan), UC_PLN_SEND_SPACE);
  EXPECT_FALSE(catalogued(kName));
  EXPECT_EQ(peer().count(RB_UNCAT), 1u);
  EXPECT_EQ(files_in_file_path(), before_);

  peer().pass(RB_PUT_TO_SRV);
  ASSERT_EQ(store(plan), 0) << log();
  peer().answer(RB_PUT_TO_SRV, [](std::span<uint8_t>) { return kDiskFull; });
  EXPECT_EQ(store(plan, 1), UC_PLN_SEND_SPACE);
  EXPECT_TRUE(catalogued(kName));
  EXPECT_EQ(peer().count(RB_UNCAT), 1u);
  EXPECT_EQ(files_in_file_path(), before_);
}

TEST_F(PlanStoreTest, UpdatingAPlanThatIsNotCataloguedSendsNoCatalogBlock) {
  Plan plan(ctx());
  read_profile(kPlan, plan);
  const size_t from = log_size();
  EXPECT_EQ(store(plan, 1), FS_RC_NO_MATCH);
  EXPECT_TRUE(logged("KVXUC316E", from));
  EXPECT_EQ(peer().count(RB_CAT), 0u);
  EXPECT_EQ(peer().count(RB_PUT_TO_SRV), 0u);
}

TEST_F(PlanStoreTest, ACommitThatFindsTheEntryCommittedIsASuccess) {
  Plan plan(ctx());
  read_profile(kPlan, plan);
  peer().answer(RB_COMMIT_CAT, [](std::span<uint8_t>) { return FS_RC_EXISTS; });
  EXPECT_EQ(store(plan), 0);
  EXPECT_TRUE(catalogued(kName));
}

TEST_F(PlanStoreTest, AnUninstallNeedsARefreshAnUpdateOrAFixInTheCatalog) {
  struct Case {
    const char* what;
    std::vector<std::string> catalogued;
    size_t queries, warnings;
  };
  const Case cases[] = {
      {"a refresh", {"APP.ONE.REF.1"}, 1, 0},
      {"only a fix", {"APP.TWO.FIX.1"}, 3, 0},
      {"two updates", {"APP.THREE.UPD.1", "APP.THREE.UPD.2"}, 2, 0},
      {"none", {}, 3, 1},
  };
  const char* names[] = {"APP.ONE", "APP.TWO", "APP.THREE", "APP.FOUR"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    for (const std::string& name : cases[i].catalogued) catalog(name);
    const Checked c = check(std::string("ENTRY:\nFUNCTION: UNINST ") + names[i] + "\n");
    EXPECT_EQ(c.queries, cases[i].queries);
    EXPECT_EQ(c.warnings, cases[i].warnings);
  }
}

TEST_F(PlanStoreTest, EveryNameAnEntryUsesIsAskedForOnceAndOnlyWarnedOf) {
  catalog("APP.ED.REF.1");
  catalog("C2.X.REF.1");
  // The change file and six corequisites: seven queries, five unknown.
  Checked c = check("ENTRY:\nFUNCTION: INST APP.ED.REF.1 C1.X.REF.1 C2.X.REF.1 C3.X.REF.1 C4.X.REF.1 "
                    "C5.X.REF.1 C6.X.REF.1\n");
  EXPECT_EQ(c.queries, 7u);
  EXPECT_EQ(c.warnings, 5u);
  // Destinations: a built-in word is never looked up; a target is found; an
  // unknown name warns; the file is written all the same.
  const size_t asked = peer().count(RB_QUERY_ENTRY);
  c = check("ENTRY:\nFUNCTION: INV\nDESTINATION: $(TARGETLIST)\nENTRY:\nFUNCTION: ACT\nDESTINATION: T1 NOBODY\n");
  EXPECT_EQ(c.queries, 0u);
  EXPECT_EQ(c.unknown_targets, 1u);
  EXPECT_EQ(peer().count(RB_QUERY_ENTRY) - asked, 1u + 3u);
}

}  // namespace
