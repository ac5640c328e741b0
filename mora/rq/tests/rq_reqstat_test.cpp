// Request status: each rule that gives a domain, function or root record its
// status from its counts, the counting of one change, error levels from the
// sense-code table, the earliest execution-window start, and the end of a
// request's waiting and held targets rolled up through a fixture tree in the
// request-handler database, every count worked out by hand.
#include <array>
#include <map>

#include "mora/co/bytes.h"
#include "mora/db/db_request.h"
#include "mora/db/kvxdb.h"
#include "mora/db/db_rc.h"
#include "mora/db/tests/db_req_testenv.h"
#include "mora/fs/fs_ufid.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/tests/rhmn_testenv.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using rq_test::make_id;

// A count block as the records keep it.
struct Counts {
  uint16_t total = 0, ended = 0, l0 = 0, l4 = 0, l8 = 0, l12 = 0, other = 0, held = 0, deleted = 0, waiting = 0;
  bool operator==(const Counts&) const = default;
};
void put_counts(uint8_t* rec, size_t at, const Counts& c) {
  const uint16_t v[10] = {c.total, c.ended, c.l0, c.l4, c.l8, c.l12, c.other, c.held, c.deleted, c.waiting};
  for (size_t i = 0; i < 10; ++i) store16le(rec + at + 2 * i, v[i]);
}
Counts get_counts(const uint8_t* rec, size_t at) {
  uint16_t v[10];
  for (size_t i = 0; i < 10; ++i) v[i] = load16le(rec + at + 2 * i);
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]};
}
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "{total " << c.total << " ended " << c.ended << " levels " << c.l0 << "/" << c.l4 << "/" << c.l8
            << "/" << c.l12 << "/" << c.other << " held " << c.held << " deleted " << c.deleted << " waiting "
            << c.waiting << "}";
}

class RqStatus : public rq_test::RqTest {};

TEST_F(RqStatus, EachRecordTakesTheStatusOfTheFirstRuleThatHolds) {
  struct Case {
    const char* what;
    Counts counts;
    uint16_t sched = 0, target_waiting = 0, target_held = 0;
    uint16_t domain, function, root;
  };
  // domain: its targets' counts; function: its domains' counts (and its
  // targets' waiting and held); root: its functions' counts.
  const Case cases[] = {
      {"all deleted", {3, 3, 3, 0, 0, 0, 0, 0, 3, 0}, 0, 0, 0, RQ_DELETED, RQ_DELETED, RQ_DELETED},
      {"all held", {3, 0, 0, 0, 0, 0, 0, 3, 0, 0}, 0, 0, 0, RQ_HELD, RQ_HELD, RQ_HELD},
      {"all ended at level 0", {3, 3, 3, 0, 0, 0, 0, 0, 1, 0}, 0, 0, 0, RQ_COMPLETED_OK, RQ_COMPLETED_OK,
       RQ_COMPLETED_OK},
      {"one ended at level 4", {3, 3, 2, 1, 0, 0, 0, 0, 0, 0}, 0, 0, 0, RQ_COMPLETED_NOK, RQ_COMPLETED_NOK,
       RQ_COMPLETED_NOK},
      {"one ended at level 16", {2, 2, 1, 0, 0, 0, 1, 0, 0, 0}, 0, 0, 0, RQ_COMPLETED_NOK, RQ_COMPLETED_NOK,
       RQ_COMPLETED_NOK},
      {"scheduling under way", {3, 3, 3, 0, 0, 0, 0, 0, 3, 0}, 1, 0, 0, RQ_DELETED, RQ_SCHEDULING, RQ_SCHEDULING},
      {"not all ended, nothing pending", {3, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, RQ_COMPLETED_NOK, RQ_SCHEDULED,
       RQ_SCHEDULING},
      {"not all ended, a target waiting", {3, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 0, 1, 0, RQ_COMPLETED_NOK,
       RQ_SCHEDULING, RQ_SCHEDULING},
      {"not all ended, a target held", {3, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 1, RQ_COMPLETED_NOK, RQ_SCHEDULING,
       RQ_SCHEDULING},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> domain(sizeof(DB_SERVER_SUBREQ)), function(sizeof(DB_SUBREQ)), root(sizeof(DB_REQ));
    put_counts(domain.data(), rhdb_domain::target_counts, c.counts);
    put_counts(function.data(), rhdb_funct::domain_counts, c.counts);
    put_counts(function.data(), rhdb_funct::target_counts,
               {9, 0, 0, 0, 0, 0, 0, c.target_held, 0, c.target_waiting});
    store16le(&function[rhdb_funct::fanout_count], c.sched);
    put_counts(root.data(), rhdb_root::counts, c.counts);
    store16le(&root[rhdb_root::subreq_fanout_count], c.sched);
    EXPECT_EQ(rq_comp_srv_stat(ctx(), domain.data()), c.domain) << c.what;
    EXPECT_EQ(rq_comp_req_stat(ctx(), function.data()), c.function) << c.what;
    EXPECT_EQ(rq_comp_root_stat(ctx(), root.data()), c.root) << c.what;
  }
}

TEST_F(RqStatus, OnlyAWaitingOrHeldChildCountsAndItsNewStatusPicksTheCount) {
  struct Case {
    uint16_t old_status, level, new_status;
    bool counted;
    RQ_TALLY tally;  // ended, level 0/4/8/12/other, held, deleted, waiting
  };
  const Case cases[] = {
      {RQ_WAIT_FOR_SCHED, 8, DELETED_BY_SYSTEM, true, {1, {1, 0, 0, 0, 0}, 0, 1, 1}},
      {RQ_HELD, 0, 260, true, {1, {1, 0, 0, 0, 0}, 1, 1, 0}},
      {RQ_WAIT_FOR_SCHED, 4, RQ_COMPLETED_OK, true, {1, {1, 0, 0, 0, 0}, 0, 0, 1}},
      {RQ_HELD, 8, RQ_COMPLETED_NOK, true, {1, {0, 0, 1, 0, 0}, 1, 0, 0}},
      {RQ_HELD, 12, RQ_COMPLETED_NOK, true, {1, {0, 0, 0, 1, 0}, 1, 0, 0}},
      {RQ_WAIT_FOR_SCHED, 16, RQ_COMPLETED_NOK, true, {1, {0, 0, 0, 0, 1}, 0, 0, 1}},
      {RQ_WAIT_FOR_SCHED, 5, RQ_COMPLETED_NOK, true, {1, {0, 0, 0, 0, 1}, 0, 0, 1}},
      {RQ_WAIT_FOR_SCHED, 0, RQ_COMPLETED_NOK, true, {1, {1, 0, 0, 0, 0}, 0, 0, 1}},
      {RQ_HELD, 0, RQ_SCHEDULED, true, {1, {0, 0, 0, 0, 0}, 1, 0, 0}},  // unknown new status: ended only
      {RQ_SCHEDULED, 0, DELETED_BY_SYSTEM, false, {}},
      {RQ_COMPLETED_OK, 0, RQ_COMPLETED_NOK, false, {}},
      {RQ_SCHEDULING, 0, RQ_HELD, false, {}},
  };
  for (const Case& c : cases) {
    RQ_TALLY t{};
    EXPECT_EQ(set_info(ctx(), &t, c.old_status, c.level, c.new_status), c.counted) << c.old_status << "->" << c.new_status;
    EXPECT_EQ(std::memcmp(&t, &c.tally, sizeof t), 0) << c.old_status << "->" << c.new_status << " level " << c.level;
  }
}

TEST_F(RqStatus, ErrorLevelsComeFromTheFirstMatchingLineOfTheTable) {
  uint16_t level = 99;
  // No table loaded: code 0 is still level 0.
  EXPECT_EQ(rq_get_level(ctx(), 0, &level), 0);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(rq_get_level(ctx(), 0x08010001, &level), 6);
  EXPECT_EQ(level, LEVEL_UNRECOV);

  msg_test::write_file(dir() / "db" / "errtolvl", "0801:0001 ERROR\n0801:0001 WARNING\n0802:0000 severe\n");
  ASSERT_EQ(rq_init_sense_tbl(ctx()), 0);
  const std::pair<uint32_t, std::pair<uint16_t, uint16_t>> cases[] = {
      {0, {0, 0}}, {0x08010001, {0, 8}}, {0x08020000, {0, 12}}, {0x08010002, {6, LEVEL_UNRECOV}}};
  for (const auto& [code, want] : cases) {
    level = 99;
    EXPECT_EQ(rq_get_level(ctx(), code, &level), want.first) << std::hex << code;
    EXPECT_EQ(level, want.second) << std::hex << code;
  }
}

TEST_F(RqStatus, TheEarliestWindowStartIsKept) {
  using rq_test::when;
  const date_time window = when(2026, 5, 10, 12, 30);
  date_time unset_time = when(2026, 5, 10, CO_NO_HOUR);
  unset_time.date.day = 10;
  struct Case {
    const char* what;
    date_time min, want;
  };
  const Case cases[] = {
      {"unset minimum", {{0, 0, 0}, {0, 0, 0, 0}}, window},
      {"later date", when(2026, 5, 11, 8), window},
      {"earlier date", when(2026, 5, 9, 23), when(2026, 5, 9, 23)},
      {"same date, later time", when(2026, 5, 10, 13), window},
      {"same date, earlier time", when(2026, 5, 10, 12, 29), when(2026, 5, 10, 12, 29)},
      {"same date, unset time", unset_time, window},
  };
  for (const Case& c : cases) {
    date_time min = c.min;
    rq_upd_min_date(ctx(), &window, &min);
    EXPECT_EQ(std::memcmp(&min, &c.want, sizeof min), 0) << c.what;
  }
}

// ---- the walk over a request in the database ------------------------------------------------

constexpr uint16_t kTargetStatus[3] = {RQ_WAIT_FOR_SCHED, RQ_HELD, RQ_SCHEDULED};
const char* const kTargets[3] = {"t1", "t2", "t3"};
const char* const kServers[2] = {"srv2", "srv3"};
const char* const kFunctions[2] = {"F1", "F2"};
// Domain statuses by function and server; function statuses.
constexpr uint16_t kDomainStatus[2][2] = {{RQ_WAIT_FOR_SCHED, RQ_HELD}, {RQ_SCHEDULED, RQ_WAIT_FOR_SCHED}};
constexpr uint16_t kFunctionStatus[2] = {RQ_WAIT_FOR_SCHED, RQ_HELD};

class RqPlanStatus : public rhmn_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    start_task();
    ASSERT_EQ(db_req_test::add_target(ctx(), "srcsrv", "NET3", "SRC", true), 0);
    for (const char* s : kServers) ASSERT_EQ(db_req_test::add_target(ctx(), s, "NET2", s, true), 0);
    for (const char* t : kTargets) ASSERT_EQ(db_req_test::add_target(ctx(), t, "NET2", t), 0);
    ASSERT_EQ(rq_init_sense_tbl(ctx()), 0);  // 0801:0001 is level 8
    put_tree();
  }

  std::vector<uint8_t> record(int32_t db_id, const char* function = nullptr, const char* server = nullptr,
                              const char* target = nullptr) {
    static const std::map<int32_t, size_t> sizes = {{DB_RQR, sizeof(DB_REQ)}, {DB_RQF, sizeof(DB_SUBREQ)},
                                                   {DB_RQD, sizeof(DB_SERVER_SUBREQ)},
                                                   {DB_RQT, sizeof(DB_TARGET_SUBREQ)}};
    RHDB_KEY key;
    rq_set_rhdb_key(ctx(), static_cast<uint16_t>(db_id), &id_, function, server, target, nullptr, &key);
    std::vector<uint8_t> rec(sizes.at(db_id));
    std::memcpy(rec.data(), &key, std::min(rec.size(), sizeof key));
    return rec;
  }
  void put(int32_t db_id, std::vector<uint8_t>& rec) {
    void* key = rec.data();
    ASSERT_EQ(db_put(ctx(), db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size())), 0);
  }
  std::vector<uint8_t> get(int32_t db_id, const char* function = nullptr, const char* server = nullptr,
                           const char* target = nullptr) {
    std::vector<uint8_t> rec = record(db_id, function, server, target);
    void* key = rec.data();
    EXPECT_EQ(db_get(ctx(), db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size())), 0);
    return rec;
  }

  // Two functions, two domains each, three targets each in 33, 129 and 66.
  void put_tree() {
    auto root = record(DB_RQR);
    put_counts(root.data(), rhdb_root::counts, {2, 0, 0, 0, 0, 0, 0, 1, 0, 1});
    store16le(&root[rhdb_root::status], RQ_SCHEDULING);
    put(DB_RQR, root);
    for (size_t f = 0; f < 2; ++f) {
      auto func = record(DB_RQF, kFunctions[f]);
      put_counts(func.data(), rhdb_funct::domain_counts, f == 0 ? Counts{2, 0, 0, 0, 0, 0, 0, 1, 0, 1}
                                                                : Counts{2, 0, 0, 0, 0, 0, 0, 0, 0, 1});
      store16le(&func[rhdb_funct::target_lead], 2);
      put_counts(func.data(), rhdb_funct::target_counts, {6, 0, 0, 0, 0, 0, 0, 2, 0, 2});
      store16le(&func[rhdb_funct::status], kFunctionStatus[f]);
      put(DB_RQF, func);
      for (size_t s = 0; s < 2; ++s) {
        auto domain = record(DB_RQD, kFunctions[f], kServers[s]);
        store16le(&domain[rhdb_domain::target_lead], 1);
        put_counts(domain.data(), rhdb_domain::target_counts, {3, 0, 0, 0, 0, 0, 0, 1, 0, 1});
        store16le(&domain[rhdb_domain::status], kDomainStatus[f][s]);
        put(DB_RQD, domain);
        for (size_t t = 0; t < 3; ++t) {
          auto target = record(DB_RQT, kFunctions[f], kServers[s], kTargets[t]);
          store16le(&target[rhdb_target::status], kTargetStatus[t]);
          put(DB_RQT, target);
        }
      }
    }
  }

  struct Want {
    uint16_t new_status, level;
    Counts domain, function_domains, function_f2_domains, function_targets, root;
    uint16_t f1_status, f2_status, root_status;
  };
  void check(const Want& w) {
    for (size_t f = 0; f < 2; ++f) {
      for (size_t s = 0; s < 2; ++s) {
        for (size_t t = 0; t < 3; ++t) {
          auto x = get(DB_RQT, kFunctions[f], kServers[s], kTargets[t]);
          bool ends = t < 2;
          EXPECT_EQ(load16le(&x[rhdb_target::status]), ends ? w.new_status : kTargetStatus[t]) << f << s << t;
          EXPECT_EQ(load16le(&x[rhdb_target::error_level]), ends ? w.level : 0) << f << s << t;
        }
        auto d = get(DB_RQD, kFunctions[f], kServers[s]);
        EXPECT_EQ(get_counts(d.data(), rhdb_domain::target_counts), w.domain) << f << s;
        EXPECT_EQ(load16le(&d[rhdb_domain::target_lead]), 0) << f << s;
        // Not all targets ended: the domain keeps its status.
        EXPECT_EQ(load16le(&d[rhdb_domain::status]), kDomainStatus[f][s]) << f << s;
        EXPECT_EQ(load16le(&d[rhdb_domain::error_level]), w.level) << f << s;
      }
      auto fr = get(DB_RQF, kFunctions[f]);
      EXPECT_EQ(get_counts(fr.data(), rhdb_funct::domain_counts), f == 0 ? w.function_domains : w.function_f2_domains)
          << f;
      EXPECT_EQ(get_counts(fr.data(), rhdb_funct::target_counts), w.function_targets) << f;
      EXPECT_EQ(load16le(&fr[rhdb_funct::target_lead]), 0) << f;
      EXPECT_EQ(load16le(&fr[rhdb_funct::status]), f == 0 ? w.f1_status : w.f2_status) << f;
      EXPECT_EQ(load16le(&fr[rhdb_funct::error_level]), w.level) << f;
    }
    auto root = get(DB_RQR);
    EXPECT_EQ(get_counts(root.data(), rhdb_root::counts), w.root);
    EXPECT_EQ(load16le(&root[rhdb_root::status]), w.root_status);
    EXPECT_EQ(load16le(&root[rhdb_root::error_level]), w.level);
  }

  ::req_id id_ = make_id("alice", "srcsrv", 7);
};

TEST_F(RqPlanStatus, DeletedBySystemEndsWaitingAndHeldTargetsAndRollsTheCountsUp) {
  std::vector<uint8_t> copy(sizeof(DB_REQ));
  ASSERT_EQ(rq_chg_plan_stat(ctx(), &id_, DELETED_BY_SYSTEM, 0, 0, copy.data()), 0) << log();
  // Per domain: targets 33 and 129 end deleted at level 0; 66 stays.
  // F1's domains (33, 129) both count; F2's only the one in 33. F1 has all
  // its domains ended, all deleted: 257. F2 does not: it keeps 129. The
  // root counts F1 (33) and F2 (129): all deleted, 257.
  check({DELETED_BY_SYSTEM, 0, {3, 2, 2, 0, 0, 0, 0, 0, 2, 0}, {2, 2, 2, 0, 0, 0, 0, 0, 2, 0},
         {2, 1, 1, 0, 0, 0, 0, 0, 1, 0}, {6, 4, 4, 0, 0, 0, 0, 0, 4, 0}, {2, 2, 2, 0, 0, 0, 0, 0, 2, 0},
         RQ_DELETED, RQ_HELD, RQ_DELETED});
  auto root = get(DB_RQR);
  EXPECT_EQ(copy, root);
}

// A count block that says fewer children wait or are held than really do
// (left so by an earlier failure) loses its counts down to 0, never wraps
// to 65535 waiting children that would keep the parent from ending.
TEST_F(RqPlanStatus, CountsThatDisagreeWithTheirChildrenStopAtZero) {
  auto domain = get(DB_RQD, kFunctions[0], kServers[0]);
  put_counts(domain.data(), rhdb_domain::target_counts, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  store16le(&domain[rhdb_domain::target_lead], 0);
  void* key = domain.data();
  ASSERT_EQ(db_put(ctx(), DB_RQD, 0, &key, domain.data(), static_cast<uint32_t>(domain.size())), DBE_REPLACED);
  ASSERT_EQ(rq_chg_plan_stat(ctx(), &id_, DELETED_BY_SYSTEM, 0, 0, nullptr), 0) << log();
  auto d = get(DB_RQD, kFunctions[0], kServers[0]);
  EXPECT_EQ(get_counts(d.data(), rhdb_domain::target_counts), (Counts{3, 2, 2, 0, 0, 0, 0, 0, 2, 0}));
  EXPECT_EQ(load16le(&d[rhdb_domain::target_lead]), 0);
}

TEST_F(RqPlanStatus, CompletedNotOkCarriesTheErrorLevelToEveryParent) {
  ASSERT_EQ(rq_chg_plan_stat(ctx(), &id_, RQ_COMPLETED_NOK, 0x08010001, 0, nullptr), 0) << log();
  // The same children count, now at level 8: a domain or function counts
  // with the level it takes from its children, so F1 and the root are not
  // completed OK although their own levels were 0 before.
  check({RQ_COMPLETED_NOK, 8, {3, 2, 0, 0, 2, 0, 0, 0, 0, 0}, {2, 2, 0, 0, 2, 0, 0, 0, 0, 0},
         {2, 1, 0, 0, 1, 0, 0, 0, 0, 0}, {6, 4, 0, 0, 4, 0, 0, 0, 0, 0}, {2, 2, 0, 0, 2, 0, 0, 0, 0, 0},
         RQ_COMPLETED_NOK, RQ_HELD, RQ_COMPLETED_NOK});
}

TEST_F(RqPlanStatus, AFunctionThatEndsGivesUpItsFileAtCommitAndLogsItsCompletion) {
  // F1 holds a stored file (a second use keeps the file alive).
  char name[256] = "";
  FS_UFID file{};
  ASSERT_EQ(db_ufid_get(ctx(), &file, nullptr, nullptr, "D", nullptr, nullptr, name), 0);
  FS_UFID uses[2] = {file, file};
  for (FS_UFID& u : uses) {
    u.use_id = FM_NONE;
    ASSERT_EQ(db_ufid_reg_use(ctx(), &u, nullptr, nullptr), 0);
    ASSERT_EQ(db_ufid_add_use(ctx(), &u, nullptr, nullptr), 0);
  }
  auto f1 = get(DB_RQF, kFunctions[0]);
  std::memcpy(&f1[rhdb_funct::data_ufid], &uses[0], sizeof uses[0]);
  store16le(&f1[rhdb_funct::pending_cmd], RQ_FETCH_PROCESSED);
  store16le(&f1[rhdb_funct::type], Q_INSTALL_REQ);
  void* key = f1.data();
  ASSERT_EQ(db_put(ctx(), DB_RQF, 0, &key, f1.data(), static_cast<uint32_t>(f1.size())), DBE_REPLACED);

  rq_ufid_start_trans(ctx());
  ASSERT_EQ(rq_chg_plan_stat(ctx(), &id_, DELETED_BY_SYSTEM, 0, 0, nullptr), 0) << log();
  // F1 ended (257) and gave its file id up; the use goes with the commit.
  f1 = get(DB_RQF, kFunctions[0]);
  EXPECT_EQ(co::bytes::load32le(&f1[rhdb_funct::data_ufid]), FM_NONE);
  EXPECT_EQ(load16le(&f1[rhdb_funct::pending_cmd]), RQ_NO_PENDING_CMD);
  EXPECT_EQ(db_ufid_test_use(ctx(), &uses[0]), FM_RC_BIT_SET);
  rq_ufid_commit(ctx());
  EXPECT_EQ(db_ufid_test_use(ctx(), &uses[0]), FM_RC_BIT_CLEAR);
  EXPECT_EQ(db_ufid_test_use(ctx(), &uses[1]), FM_RC_BIT_SET);
  // Only F1 ended: one completion line, that of a deleted request.
  EXPECT_EQ(count_in_log("KVXRQ149I"), 1u) << log();
  EXPECT_EQ(count_in_log("KVXRQ147I") + count_in_log("KVXRQ148I"), 0u) << log();
}

TEST_F(RqPlanStatus, TheCallersRootRecordIsFilledInPlaceAndAMissingRootIsReported) {
  auto root = record(DB_RQR);
  ASSERT_EQ(rq_chg_plan_stat(ctx(), root.data(), DELETED_BY_SYSTEM, 0, 1, nullptr), 0) << log();
  EXPECT_EQ(get_counts(root.data(), rhdb_root::counts), (Counts{2, 2, 2, 0, 0, 0, 0, 0, 2, 0}));
  // With the caller's record the status is the caller's to set.
  EXPECT_EQ(load16le(&root[rhdb_root::status]), RQ_SCHEDULING);
  EXPECT_EQ(get(DB_RQR), root);

  ::req_id other = make_id("bob", "srcsrv", 8);
  EXPECT_EQ(rq_chg_plan_stat(ctx(), &other, DELETED_BY_SYSTEM, 0, 0, nullptr), 5);
  EXPECT_TRUE(logged("KVXRQ018E")) << log();
}

}  // namespace
