// RSTRQ and ERASERQ on a live installation whose request handler is not
// running: a restart that passes its checks is queued by the server (333);
// a purge removes the request's tree from the request-handler database at
// once, so each case reads the database after the command.
#include <gtest/gtest.h>

#include <map>

#include "cli/tests/qlon_lsrq_env.h"

namespace {

using namespace qlon_test;

// Error levels, recurrence and the other root fields the trees of these
// tests need, written by the tree's edit.
struct Fields {
  uint16_t level = 0, rec_type = 0, delete_asked = 0, in_use = 0, entries = 0, entries_done = 0;
  std::map<std::string, uint16_t> sub_levels;  // "entry/target" or "entry/" for its domain
};
std::function<void(int32_t, rq_tree::Bytes&)> with(Fields f) {
  return [f](int32_t db_id, rq_tree::Bytes& r) {
    namespace bytes = co::bytes;
    const std::string entry(bytes::field_get(reinterpret_cast<const char*>(&r[88]), 16));
    if (db_id == DB_RQR) {
      bytes::store16le(&r[rhdb_root::error_level], f.level);
      bytes::store16le(&r[rhdb_root::rec_type], f.rec_type);
      bytes::store16le(&r[rhdb_root::full_cancel], f.delete_asked);
      bytes::store16le(&r[rhdb_root::pending_cmd], f.in_use);
      bytes::store16le(&r[rhdb_root::counts], f.entries);
      bytes::store16le(&r[rhdb_root::counts + 2], f.entries_done);
    } else if (db_id == DB_RQT) {
      const std::string target(bytes::field_get(reinterpret_cast<const char*>(&r[rhdb_target::target]), 64));
      auto it = f.sub_levels.find(entry + "/" + target);
      if (it != f.sub_levels.end()) bytes::store16le(&r[rhdb_target::error_level], it->second);
    } else if (db_id == DB_RQD) {
      auto it = f.sub_levels.find(entry + "/");
      if (it != f.sub_levels.end()) bytes::store16le(&r[rhdb_domain::error_level], it->second);
    }
  };
}

class QlonRstrqTest : public QlonReqTest {
 protected:
  bool exists(const std::string& user, uint32_t seq) {
    req_id id{};
    co::bytes::field_put(id.user, 16, user);
    co::bytes::field_put(id.server, 64, "ws1");
    id.seq_no = seq;
    uint16_t rc = 0;
    return !rq_tree::record(ctx(), DB_RQR, id, nullptr, nullptr, nullptr, &rc).empty();
  }
};

TEST_F(QlonRstrqTest, TheRootIsCheckedBeforeEachDestination) {
  // 10: failed at level 12; on T1 successful, on T3 failed at level 8.
  put({"ADM", "ws1", 10, 1, 1025, 1, {{"", 1025, {{"ws1", "T1", 513}, {"ws1", "T3", 1025}}, {}}},
       with({12, 0, 0, 0, 0, 0, {{"/T3", 8}, {"/", 12}}})});
  put({"ADM", "ws1", 11, 1, 513, 1, {{"", 513, {{"ws1", "T1", 513}}, {}}}, {}});
  put({"ADM", "ws1", 12, 1, 257, 1, {{"", 257, {{"ws1", "T1", 257}, {"ws1", "T3", 1025}}, {}}},
       with({0, 0, 0, 0, 0, 0, {{"/T3", 4}}})});
  put({"ADM", "ws1", 13, 1, 1025, 1, {{"", 1025, {{"ws1", "T1", 1025}}, {}}}, with({12, 2, 0, 0, 0, 0, {}})});
  put({"ADM", "ws1", 14, 1, 1025, 1, {{"", 1025, {{"ws1", "T1", 1025}}, {}}}, with({8, 0, 0, 0, 0, 0, {}})});
  // 15: a plan; on T1 one entry successful and one failed, on T3 only a success.
  put({"ADM", "ws1", 15, 64, 1025, 1,
       {{"E1", 513, {{"ws1", "T1", 513}}, {}}, {"E2", 1025, {{"ws1", "T1", 1025}}, {}},
        {"E3", 513, {{"ws1", "T3", 513}}, {}}},
       with({8, 0, 0, 0, 0, 0, {{"E2/T1", 8}}})});
  check(cfp_rstrq, {
                       {{"RSTRQ", "*"}, 347, "KVXCLA95E"},
                       {{"RSTRQ", "10", "-ES", "0"}, 361, "KVXCLB17E"},
                       {{"RSTRQ", "001"}, 362, "The request 001 has not completed"},
                       // the root's refusal comes before the destination's
                       {{"RSTRQ", "001", "-W", "T2"}, 362, "KVXCLB18E"},
                       {{"RSTRQ", "13"}, 585, "KVXCLE92E"},
                       {{"RSTRQ", "13", "-ES", "4"}, 585, "KVXCLE92E"},
                       {{"RSTRQ", "11"}, 363, "KVXCLB19E"},
                       {{"RSTRQ", "14", "-ES", "12"}, 364, "KVXCLB20E"},
                       {{"RSTRQ", "10", "-W", "T1"}, 365, "without errors for T1"},
                       {{"RSTRQ", "10", "-ES", "12", "-W", "T3"}, 366, "level for T3"},
                       {{"RSTRQ", "15", "-W", "T3"}, 365, "without errors for T3"},
                       {{"RSTRQ", "10", "-DS", "T1"}, 349, "KVXCLA97E"},
                       {{"RSTRQ", "10", "-W", "T3", "-W", "T3"}, 299, "KVXCL908E"},
                       {{"RSTRQ", "10", "-W", "T2"}, 360, "does not address T2"},
                       {{"RSTRQ", "10", "-W", "T1", "-DS", "ws1"}, 348, "KVXCLA96E"},
                       // deleted at level 0: restartable whatever the severity
                       {{"RSTRQ", "12"}, kQueued, "KVXCLB05W"},
                       {{"RSTRQ", "12", "-ES", "16", "-W", "T1"}, kQueued, "KVXCLB05W"},
                       {{"RSTRQ", "12", "-W", "T3"}, 366, "level for T3"},
                       {{"RSTRQ", "10"}, kQueued, "KVXCLB05W"},
                       {{"RSTRQ", "10", "-W", "T3"}, kQueued, "KVXCLB05W"},
                       {{"RSTRQ", "10", "-DS", "ws1"}, kQueued, "KVXCLB05W"},
                       {{"RSTRQ", "15", "-W", "T1"}, kQueued, "KVXCLB05W"},  // one of its entries qualifies
                   });
}

// ---- purge ---------------------------------------------------------------------------

TEST_F(QlonRstrqTest, APurgeOfOneRequestChecksItsStateAndAsks) {
  put({"ADM", "ws1", 20, 1, 65, 1, {{"", 65, {{"ws1", "T1", 65}}, {}}}, {}});
  put({"ADM", "ws1", 21, 1, 66, 1, {{"", 66, {{"ws1", "T1", 66}}, {}}}, with({0, 0, 1, 0, 0, 0, {}})});
  put({"ADM", "ws1", 22, 1, 513, 1, {{"", 513, {{"ws1", "T1", 513}}, {}}}, with({0, 2, 0, 2, 0, 0, {}})});
  put({"ADM", "ws1", 23, 64, 1025, 1, {{"E1", 1025, {}, {}}}, with({8, 0, 0, 0, 3, 1, {}})});
  put({"ADM", "ws1", 24, 1, 513, 1, {{"", 513, {{"ws1", "T1", 513}}, {}}}, {}});
  put({"ADM", "ws1", 25, 1, 513, 1, {{"", 513, {{"ws1", "T1", 513}}, {}}}, {}});
  struct Case {
    std::vector<std::string> words;
    std::string input;
    uint16_t rc;
    std::string shown;
    uint32_t seq;
    bool purged;
  };
  const Case cases[] = {
      {{"ERASERQ", "01"}, "y\n", 346, "The request 01 waits or is held", 1, false},
      {{"ERASERQ", "3", "-F"}, "", 346, "KVXCLA87E", 3, false},
      {{"ERASERQ", "99"}, "y\n", 345, "KVXCLA86E", 99, false},
      {{"ERASERQ", "20", "-F"}, "", 0, "The request 20 is running: delete it", 20, false},
      // a running request whose deletion was asked: asked even with -F
      {{"ERASERQ", "21", "-F"}, "n\n", 0, "The request 21 is running and its deletion was asked for", 21, false},
      {{"ERASERQ", "21", "-F"}, "y\n", 0, "Purge it? (Yes/No)", 21, true},
      {{"ERASERQ", "22", "-F"}, "", 413, "The recurring request 22 is in use", 22, false},
      {{"ERASERQ", "23"}, "n\n", 0, "The plan request 23 has plan entries that have not completed.\nPurge the request 23?",
       23, false},
      {{"ERASERQ", "23"}, "y\n", 0, "Purge the request 23? (Yes/No)", 23, true},
      {{"ERASERQ", "24", "-DA", "1/1/99"}, "y\n", 0, "KVXCLB90W", 24, true},
      {{"ERASERQ", "25", "-F"}, "", 0, "", 25, true},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    SCOPED_TRACE(line + "answer " + c.input);
    uint16_t rc = 0;
    const std::string out = run(cfp_eraserq, c.words, &rc, c.input);
    EXPECT_EQ(rc, c.rc) << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    EXPECT_EQ(exists("ADM", c.seq), !c.purged && c.seq != 99);
    if (c.words.back() == "-F" && c.seq != 21) {
      EXPECT_EQ(out.find("(Yes/No)"), std::string::npos) << "nothing asked: " << out;
    }
  }
}

TEST_F(QlonRstrqTest, APurgeOfAllWalksEveryAnswerAndALastRefusalSetsTheRc) {
  // Eight requests of EVE, more than one answer's six: the last one waits.
  for (uint32_t seq = 1; seq <= 8; ++seq)
    put({"EVE", "ws1", seq, 1, uint16_t(seq == 8 ? 33 : 513), 1,
         {{"", uint16_t(seq == 8 ? 33 : 513), {{"ws1", "T1", 513}}, {}}}, {}});
  uint16_t rc = 0;
  std::string out = run(cfp_eraserq, {"ERASERQ", "-OU", "EVE", "-F"}, &rc);
  EXPECT_EQ(rc, 415) << out;
  EXPECT_NE(out.find("The request 8 waits or is held: it was not purged."), std::string::npos) << out;
  for (uint32_t seq = 1; seq <= 7; ++seq) EXPECT_FALSE(exists("EVE", seq)) << seq;
  EXPECT_TRUE(exists("EVE", 8));

  // ADM's own: the waiting and held ones are reported and left, the
  // successful one is purged; the last one met was refused.
  out = run(cfp_eraserq, {"ERASERQ", "*"}, &rc, "y\ny\ny\ny\n");
  EXPECT_NE(out.find("The request 1 waits or is held: it was not purged."), std::string::npos) << out;
  EXPECT_NE(out.find("The request 3 waits or is held: it was not purged."), std::string::npos) << out;
  EXPECT_NE(out.find("Purge the request 4? (Yes/No)"), std::string::npos) << out;
  EXPECT_TRUE(exists("ADM", 1) && exists("ADM", 2) && exists("ADM", 3));
  EXPECT_FALSE(exists("ADM", 4));
  EXPECT_EQ(rc, 0) << "the purge of 4 came last: " << out;

  out = run(cfp_eraserq, {"ERASERQ", "-OU", "NOBODY"}, &rc);
  EXPECT_EQ(rc, 345) << out;
}

}  // namespace
