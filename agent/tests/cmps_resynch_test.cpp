// The local records brought up to date from the scripted server: the
// target's three configuration records with their second queries, the CM
// status list in chunks with the catalog entries fetched for change files
// the local catalog lacks, the records kept that exist locally, and the
// refusals of records larger than the block or the local record.
#include <csignal>
#include <map>

#include "agent/tests/cmps_testenv.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_lists.h"
#include "platform/fault.h"

namespace cmps_test {
namespace {

constexpr uint16_t kLC = rb_code('L', 'C');

// 'QE' of the target's records: the record of the database asked, cut to
// the length asked; 0x2002 for a database not given.
rb_peer::Script serve_script(std::map<uint16_t, std::vector<uint8_t>> records) {
  auto held = std::make_shared<std::map<uint16_t, std::vector<uint8_t>>>(std::move(records));
  return [held](std::span<uint8_t> b) {
    auto it = held->find(bytes::load16le(b.data() + 32));
    if (it == held->end()) return uint16_t(0x2002);
    const size_t n = std::min<size_t>(bytes::load16le(b.data() + 36), b.size() - 44);
    std::memcpy(b.data() + 44, it->second.data(), std::min(n, it->second.size()));
    return uint16_t(0);
  };
}

// 'LE' answers the chunks in turn: each holds its entries, the last with
// 0x3006.
rb_peer::Script list_script(std::vector<std::vector<std::vector<uint8_t>>> chunks) {
  auto held = std::make_shared<std::vector<std::vector<std::vector<uint8_t>>>>(std::move(chunks));
  auto next = std::make_shared<size_t>(0);
  return [held, next](std::span<uint8_t> b) {
    if (*next >= held->size()) return uint16_t(0x5005);
    const auto& chunk = (*held)[(*next)++];
    bytes::store16le(b.data() + RB_LE_COUNT, static_cast<uint16_t>(chunk.size()));
    for (size_t i = 0; i < chunk.size(); ++i) std::memcpy(b.data() + RB_LE_RECORDS + i * 144, chunk[i].data(), 144);
    return *next == held->size() ? uint16_t(0x3006) : uint16_t(0);
  };
}

// 'LC': the catalog entry of the name asked, with a description of the
// server's.
uint16_t answer_catalog(std::span<uint8_t> b) {
  cat_entry e{};
  std::memcpy(&e.glob, b.data() + 28, sizeof e.glob);
  e.obj_type = CLASS_SOFTWARE;
  bytes::field_put(e.description, "from the server");
  std::memcpy(b.data() + 196, &e, sizeof e);
  return uint16_t(0);
}

// The records of the target and its CM status as the server has them, and
// what the local database holds of them.
class ResynchRecords : public CmpsTest {
 protected:
  std::string dotted(const dc_glob& g) {
    char out[DC_GLOB_DOT_MAX + 8] = {};
    return co_glob_to_dot(ctx(), out, &g);
  }
  dc_glob glob(const std::string& name) {
    dc_glob g;
    EXPECT_EQ(co_dot_to_glob(ctx(), &g, name.c_str()), 0);
    return g;
  }

  // The server's copy of the target's configuration: the local one with
  // another customer and `n` hardware elements.
  std::vector<uint8_t> config(size_t n) {
    std::vector<uint8_t> rec(sizeof(DB_TARGET_CONFIG) + 200 * 162, 0);
    const char* key = "ws1";
    EXPECT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.data(), sizeof(DB_TARGET_CONFIG)), 0);
    std::memset(rec.data() + offsetof(DB_TARGET_CONFIG, customer), 0, 60);
    std::memcpy(rec.data() + offsetof(DB_TARGET_CONFIG, customer), "ACME", 4);
    elements(rec, offsetof(DB_TARGET_CONFIG, num_hw), offsetof(DB_TARGET_CONFIG, hw), 162, 81, n);
    return rec;
  }
  // A parameter or hardware record of `n` elements named N1, N2, ...
  static std::vector<uint8_t> params(size_t element, size_t value_at, size_t n) {
    std::vector<uint8_t> rec(68 + 1000 * element, 0);
    std::memcpy(rec.data(), "ws1", 3);
    elements(rec, 64, 68, element, value_at, n);
    return rec;
  }
  static void elements(std::vector<uint8_t>& rec, size_t count_at, size_t base, size_t element, size_t value_at,
                       size_t n) {
    bytes::store16le(rec.data() + count_at, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) {
      const std::string name = "N" + std::to_string(i + 1), value = "V" + std::to_string(i + 1);
      std::memcpy(rec.data() + base + i * element, name.data(), name.size());
      std::memcpy(rec.data() + base + i * element + value_at, value.data(), value.size());
    }
  }

  void serve(std::map<uint16_t, std::vector<uint8_t>> records) { peer().answer(RB_QUERY_ENTRY, serve_script(std::move(records))); }
  // The (database, length asked) of every 'QE'.
  std::vector<std::pair<uint16_t, uint16_t>> queries() {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const auto& e : peer().exchanges())
      if (e.code == RB_QUERY_ENTRY) out.emplace_back(bytes::load16le(e.sent.data() + 32), bytes::load16le(e.sent.data() + 34));
    return out;
  }

  // A CM status entry (144 bytes) of this target.
  std::vector<uint8_t> entry(const std::string& name, uint8_t state) {
    std::vector<uint8_t> e(144, 0);
    std::memcpy(e.data(), "ws1", 3);
    const dc_glob g = glob(name);
    std::memcpy(e.data() + 64, &g, sizeof g);
    e[140] = state;
    return e;
  }
  void list(std::vector<std::vector<std::vector<uint8_t>>> chunks) {
    peer().answer(RB_LIST_ENTRY, list_script(std::move(chunks)));
  }

  void catalogue_locally(const std::string& name) {
    cat_entry e{};
    e.glob = glob(name);
    e.obj_type = CLASS_SOFTWARE;
    const void* key = &e.glob;
    ASSERT_EQ(db_put(ctx(), DB_CAT, 1, &key, &e, sizeof e), 0);
  }
  // The local CM status record: its status byte and level kind, or -1.
  std::pair<int, int> local_status(const std::string& name) {
    const dc_glob g = glob(name);
    const CMS_KEY key{"ws1", &g};
    CM_STATUS rec{};
    if (db_get(ctx(), DB_CMS, 2, const_cast<CMS_KEY*>(&key), &rec, sizeof rec) != 0) return {-1, -1};
    return {rec.status, rec.data[CMS_KIND_OFF - offsetof(CM_STATUS, data)]};
  }
  void put_local_status(const std::string& name, uint8_t status) {
    const dc_glob g = glob(name);
    const CMS_KEY key{"ws1", &g};
    CM_STATUS rec{};
    std::memcpy(rec.target, "ws1", 3);
    rec.glob = g;
    rec.status = status;
    ASSERT_EQ(db_put(ctx(), DB_CMS, 2, const_cast<CMS_KEY*>(&key), &rec, sizeof rec), 0);
  }

};

class CmpsResynchTest : public ResynchRecords {
 protected:
  void SetUp() override {
    ResynchRecords::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(init(), 0);
    peer().answer(RB_LIST_ENTRY, [](std::span<uint8_t>) { return uint16_t(0x5005); });
    peer().answer(kLC, [this](std::span<uint8_t> b) {
      dc_glob g;
      std::memcpy(&g, b.data() + 28, sizeof g);
      fetched_.push_back(dotted(g));
      return answer_catalog(b);
    });
  }
  std::vector<std::string> fetched_;
};

// ---- The target's records ----------------------------------------------------------

TEST_F(CmpsResynchTest, TheTargetsRecordsAreReadWithASecondQueryForMoreThanTenElements) {
  serve({{DB_TRG, config(3)}, {DB_PRM, params(62, 12, 12)}, {DB_THW, params(162, 81, 11)}});
  EXPECT_EQ(mobc_resynch_dbs(cm()), 0);
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {
      {4, 988 + 10 * 162}, {5, 68 + 10 * 62}, {5, 68 + 12 * 62}, {11, 68 + 10 * 162}, {11, 68 + 11 * 162}};
  EXPECT_EQ(queries(), expected);
  const char* key = "ws1";
  DB_TARGET_CONFIG cfg{};
  ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, &cfg, sizeof cfg), 0);
  EXPECT_STREQ(cfg.customer, "ACME");
  EXPECT_EQ(cfg.num_hw, 3);
  EXPECT_STREQ(cfg.hw[2].value, "V3");
  auto prm = std::make_unique<DB_TARGET_PARMS>();
  ASSERT_EQ(db_get(ctx(), DB_PRM, 1, &key, prm.get(), sizeof *prm), 0);
  EXPECT_EQ(prm->num_parms, 12);
  EXPECT_STREQ(prm->parm[11].name, "N12");
  EXPECT_EQ(prm->parm[12].name[0], '\0') << "nothing past the count";
  auto hw = std::make_unique<DB_TARGET_HW>();
  ASSERT_EQ(db_get(ctx(), DB_THW, 1, &key, hw.get(), sizeof *hw), 0);
  EXPECT_EQ(hw->num_hw, 11);
  EXPECT_STREQ(hw->hw[10].name, "N11");
  EXPECT_STREQ(hw->hw[10].value, "V11");
  // A disconnected request takes its tokens from the refreshed parameters.
  ASSERT_EQ(mobc_build_tokens(cm()), 0);
  CO_TOKEN_DEF* token = cmps_find_token(w()->tokens, "N12");
  ASSERT_NE(token, nullptr);
  EXPECT_STREQ(token->value, "V12");
}

TEST_F(CmpsResynchTest, WithoutParameterRecordsTheConfigurationIsTakenAndTheListRead) {
  serve({{DB_TRG, config(0)}});
  EXPECT_EQ(mobc_resynch_dbs(cm()), 0);
  EXPECT_EQ(queries().size(), 3u);
  EXPECT_EQ(peer().count(RB_LIST_ENTRY), 1u);
}

TEST_F(CmpsResynchTest, WithoutAConfigurationNothingMoreIsReadAndTheWindowGetsNoReport) {
  EXPECT_EQ(mobc_resynch_dbs(cm()), 0x2002);
  EXPECT_EQ(queries().size(), 1u);
  EXPECT_EQ(peer().count(RB_LIST_ENTRY), 0u);
  // Through the session: the open window is not answered.
  requests_ = {Req(OPEN_CONN_WIN_REQ, 1)};
  EXPECT_EQ(mobc_session(cm(), 0), 0x2002);
  for (const auto& r : reports()) EXPECT_NE(rpt16(r, CMPS_RQ_TYPE), 39);
}

TEST_F(CmpsResynchTest, ARecordLargerThanTheBlockOrTheLocalRecordIsRefusedAndNothingWritten) {
  const struct {
    uint16_t db;
    std::vector<uint8_t> record;
  } cases[] = {
      {DB_TRG, config(129)},               // 176 fit the block, 128 the local record
      {DB_TRG, config(177)},               // past the block
      {DB_PRM, params(62, 12, 478)},       // past the block (477 fit)
      {DB_THW, params(162, 81, 129)},      // 182 fit the block, 128 the local record
      {DB_THW, params(162, 81, 183)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    std::map<uint16_t, std::vector<uint8_t>> records = {{DB_TRG, config(1)}};
    records[c.db] = c.record;
    serve(records);
    EXPECT_EQ(mobc_read_config(cm()), CM_RC_INVALID);
    EXPECT_TRUE(logged("KVXCM676E"));
    EXPECT_EQ(queries().back().first, c.db) << "no second query of a record that cannot be taken";
    EXPECT_LE(queries().back().second, DACA_BLOCK_LEN - 44);
    if (c.db == DB_TRG) {
      const char* key = "ws1";
      DB_TARGET_CONFIG cfg{};
      ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, &cfg, sizeof cfg), 0);
      EXPECT_STRNE(cfg.customer, "ACME") << "nothing was written";
    }
  }
}

// ---- CM status and the catalog ---------------------------------------------------------

TEST_F(CmpsResynchTest, NewRecordsAreWrittenExistingOnesKeptAndMissingCatalogEntriesFetched) {
  serve({{DB_TRG, config(0)}});
  catalogue_locally("APP.KEPT.REF.1");
  catalogue_locally("APP.NEW.UPD.1");
  put_local_status("APP.KEPT.REF.1", 0x05);
  list({{entry("APP.KEPT.REF.1", 0x03), entry("APP.NEW.UPD.1", 0x02), entry("APP.FETCHED.FIX.1", 0x03),
         entry("APP.PLAIN.X.1", 0x00)}});
  EXPECT_EQ(mobc_resynch_dbs(cm()), 0);
  EXPECT_EQ(local_status("APP.KEPT.REF.1").first, 0x05) << "the local record is not overwritten";
  EXPECT_EQ(local_status("APP.NEW.UPD.1"), std::make_pair(0x92, 1));
  EXPECT_EQ(local_status("APP.FETCHED.FIX.1"), std::make_pair(0x93, 0));
  EXPECT_EQ(local_status("APP.PLAIN.X.1"), std::make_pair(0x90, 3));
  const std::vector<std::string> fetched = {"APP.FETCHED.FIX.1", "APP.PLAIN.X.1"};
  EXPECT_EQ(fetched_, fetched);
  const dc_glob g = glob("APP.FETCHED.FIX.1");
  const void* key = &g;
  cat_entry e{};
  ASSERT_EQ(db_get(ctx(), DB_CAT, 1, &key, &e, sizeof e), 0);
  EXPECT_STREQ(e.description, "from the server");
}

TEST_F(CmpsResynchTest, TheListComesInChunksOf176UntilTheLastAndAStopEndsItAfterAChunk) {
  serve({{DB_TRG, config(0)}});
  std::vector<std::vector<uint8_t>> first, second;
  for (int i = 0; i < 176; ++i) first.push_back(entry("APP.C" + std::to_string(i) + ".REF.1", 2));
  second.push_back(entry("APP.LAST.REF.1", 2));
  list({first, second});
  EXPECT_EQ(mobc_resynch_dbs(cm()), 0);
  std::vector<std::pair<uint16_t, uint16_t>> asked;
  for (const auto& e : peer().exchanges())
    if (e.code == RB_LIST_ENTRY) {
      asked.emplace_back(bytes::load16le(e.sent.data() + RB_OFF_LIST_FLAGS), bytes::load16le(e.sent.data() + RB_LE_COUNT));
      EXPECT_EQ(bytes::load16le(e.sent.data() + RB_LE_TYPE), DB_CMS);
      EXPECT_EQ(bytes::load16le(e.sent.data() + RB_LE_RECLEN), 144);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.sent.data() + RB_LE_CMS_TARGET)), "ws1");
    }
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {{1, 176}, {2, 176}};
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(local_status("APP.C175.REF.1").first, 0x92);
  EXPECT_EQ(local_status("APP.LAST.REF.1").first, 0x92);

  // The stop signalled while the first chunk is taken: 4010 after it.
  list({{entry("APP.STOP.REF.1", 2)}, {entry("APP.NEVER.REF.1", 2)}});
  CO_CTX c = cm();
  peer().answer(kLC, [c](std::span<uint8_t> b) {
    co_set_signal(c, 2, 4);
    cat_entry e{};
    std::memcpy(&e.glob, b.data() + 28, sizeof e.glob);
    std::memcpy(b.data() + 196, &e, sizeof e);
    return uint16_t(0);
  });
  const size_t lists = peer().count(RB_LIST_ENTRY);
  EXPECT_EQ(mobc_read_cmstat_cat(cm()), CM_RC_SHUTDOWN);
  co_set_signal(c, 2, 0);
  EXPECT_EQ(peer().count(RB_LIST_ENTRY), lists + 1);
  EXPECT_EQ(local_status("APP.STOP.REF.1").first, 0x92) << "the chunk in hand is finished";
  EXPECT_EQ(local_status("APP.NEVER.REF.1").first, -1);
}

TEST_F(CmpsResynchTest, ServerErrorsEndTheStepAndKeepWhatWasWritten) {
  serve({{DB_TRG, config(0)}});
  list({{entry("APP.ONE.REF.1", 2), entry("APP.TWO.REF.1", 2)}});
  auto calls = std::make_shared<int>(0);
  peer().answer(kLC, [calls](std::span<uint8_t> b) {
    if (++*calls == 2) return uint16_t(0x3020);
    cat_entry e{};
    std::memcpy(&e.glob, b.data() + 28, sizeof e.glob);
    std::memcpy(b.data() + 196, &e, sizeof e);
    return uint16_t(0);
  });
  EXPECT_EQ(mobc_resynch_dbs(cm()), 0x3020);
  EXPECT_EQ(local_status("APP.ONE.REF.1").first, 0x92);
  EXPECT_EQ(local_status("APP.TWO.REF.1").first, -1);
  // A refused list and a lost link end it with their codes.
  for (uint16_t rc : {uint16_t(0x3020), kXport}) {
    peer().answer(RB_LIST_ENTRY, [rc](std::span<uint8_t>) { return rc; });
    EXPECT_EQ(mobc_read_cmstat_cat(cm()), rc);
  }
}


// ---- Kills -------------------------------------------------------------------------

// The process killed (SIGKILL) at every write, flush and rename of the
// database engine during a resynchronisation; the next one, run whole,
// leaves every record complete.
class CmpsResynchKillTest : public ResynchRecords {
 protected:
  // One process of the agent that resynchronises under `plan` (off: to its
  // end). Its exit code, or 128 + the signal.
  int run_process(long kill_at) {
    plat::FaultPlan plan;
    plan.mode = plat::FaultMode::kill;
    plan.at = kill_at;
    plan.layers = plat::kFaultEngine;
    plan.ops = plat::kFaultWrite | plat::kFaultFlush | plat::kFaultRename;
    if (kill_at == 0) plan.mode = plat::FaultMode::off;
    return run_process(plan);
  }
  int run_process(const plat::FaultPlan& plan) {
    return msg_test::in_child([&] {
      CO_CTX c = co_init_task("kvxcmps", DACA_TWS_SIZE, 1);
      {
        rb_peer::ScriptedPeer server(c);
        server.answer(RB_QUERY_ENTRY, serve_script(records_));
        server.answer(RB_LIST_ENTRY, list_script(chunks_));
        server.answer(kLC, answer_catalog);
        server.answer(RB_START_API, [](std::span<uint8_t> b) {
          std::memset(b.data() + RB_ON_SERVER, 0, 64);
          std::memcpy(b.data() + RB_ON_SERVER, "srv1", 4);
          bytes::store32le(b.data() + RB_OFF_CONN_HANDLE, 7);
          return uint16_t(0);
        });
        server.answer(RB_STOP_API, [](std::span<uint8_t>) { return uint16_t(0); });
        uint16_t first = 1;
        if (initialize_daca(c, 0, 0, &first) != 0) return 2;
        if (plan.mode != plat::FaultMode::off) plat::fault_arm(plan);
        const uint16_t rc = mobc_resynch_dbs(c);
        plat::fault_disarm();
        shutdown_daca(c, 0);
        cp_exit(c, 0);
        if (rc != 0) return 3;
      }
      coi_term_task(c, 0);
      return 0;
    });
  }

  // Every record as the server has it, and the local one kept.
  void expect_complete() {
    const char* key = "ws1";
    DB_TARGET_CONFIG cfg{};
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, &cfg, sizeof cfg), 0);
    EXPECT_STREQ(cfg.customer, "ACME");
    EXPECT_EQ(cfg.num_hw, 2);
    auto hw = std::make_unique<DB_TARGET_HW>();
    ASSERT_EQ(db_get(ctx(), DB_THW, 1, &key, hw.get(), sizeof *hw), 0);
    ASSERT_EQ(hw->num_hw, 11);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(std::string(hw->hw[i].value), "V" + std::to_string(i + 1));
    EXPECT_EQ(local_status("APP.KEPT.REF.1").first, 0x05);
    for (const char* name : {"APP.A.UPD.1", "APP.B.REF.1", "APP.C.FIX.1"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(local_status(name).first, 0x92);
      const dc_glob g = glob(name);
      const void* cat_key = &g;
      cat_entry e{};
      ASSERT_EQ(db_get(ctx(), DB_CAT, 1, &cat_key, &e, sizeof e), 0);
      EXPECT_STREQ(e.description, "from the server");
    }
  }

  std::map<uint16_t, std::vector<uint8_t>> records_;
  std::vector<std::vector<std::vector<uint8_t>>> chunks_;
};

TEST_F(CmpsResynchKillTest, AKillAtAnyLocalWriteIsCompletedByTheNextResynchronisation) {
  catalogue_locally("APP.KEPT.REF.1");
  put_local_status("APP.KEPT.REF.1", 0x05);
  records_ = {{DB_TRG, config(2)}, {DB_THW, params(162, 81, 11)}};
  chunks_ = {{entry("APP.KEPT.REF.1", 0x02), entry("APP.A.UPD.1", 0x02)},
             {entry("APP.B.REF.1", 0x02), entry("APP.C.FIX.1", 0x02)}};
  bool finished = false;
  for (long point = 1; !finished && point < 200; ++point) {
    SCOPED_TRACE("killed at point " + std::to_string(point));
    const int code = run_process(point);
    finished = code == 0;
    if (!finished) { ASSERT_EQ(code, 128 + SIGKILL); }
    ASSERT_EQ(run_process(0), 0);
    expect_complete();
    if (HasFailure()) break;
  }
  EXPECT_TRUE(finished) << "a run without a kill was reached";
}

// Without memory for the catalog block that fetches a missing entry the
// process ends at once, as a failure, and says why; the next run fetches it.
TEST_F(CmpsResynchKillTest, WithoutMemoryForTheCatalogBlockTheProcessEndsAndTheNextRunFetches) {
  records_ = {{DB_TRG, config(2)}, {DB_THW, params(162, 81, 11)}};
  chunks_ = {{entry("APP.A.UPD.1", 0x02), entry("APP.B.REF.1", 0x02), entry("APP.C.FIX.1", 0x02)}};
  catalogue_locally("APP.KEPT.REF.1");
  put_local_status("APP.KEPT.REF.1", 0x05);
  plat::FaultPlan no_memory;
  no_memory.mode = plat::FaultMode::fail;
  no_memory.point = "cmps_cat_block";
  EXPECT_EQ(run_process(no_memory), CO_EXIT_FATAL);
  EXPECT_NE(log().find("KVXCM661E: No memory for the catalog block (2660 bytes)"), std::string::npos) << log();
  ASSERT_EQ(run_process(0), 0);
  expect_complete();
}

}  // namespace
}  // namespace cmps_test
