// UPDTG on a live installation through kvxqlonrun: the relation table, the
// refusals that leave the stored target as it was, and the records that
// the changes leave, read back through 'QE'. Targets are defined with
// ADDTG first, as a user would.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/qlon_pieces.h"
#include "cli/qlon_updtg.h"
#include "cli/tests/qlon_group_env.h"
#include "mora/rb/rb_api.h"
#include "mora/rq/rq.h"
#include "tests/support/rq_tree.h"

namespace {

using namespace qlon_test;
namespace bytes = rh_test::bytes;

constexpr uint8_t kServer = 3, kNoComms = 2;

TEST(QlonRelTableTest, TheFirstRowWhoseBitsAreAllSetCounts) {
  struct Case {
    const char* name;
    uint8_t mode, target_class;
    int row;  // 1-based, 0: none
  };
  const Case cases[] = {
      {"UI", 0x10, 0x01, 1},
      {"disconnected client", 0x20, 0x02, 2},
      {"push client", 0x02, 0x22, 3},
      {"push mobile (a mobile client)", 0x02, 0x12, 3},
      {"pull server", 0x01, 0x88, 9},
      {"FOCAL server", 0x0C, 0x08, 11},
      {"FOCAL single", 0x0C, 0x04, 12},
      {"manager single", 0x04, 0x84, 12},
      {"only the five low class bits count", 0x08, 0xE8, 13},
      {"disconnected server", 0x20, 0x08, 0},
      {"push UI", 0x02, 0x01, 0},
      {"no mode", 0x00, 0x02, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(rel_tbl_find(k.mode, k.target_class) + 1, k.row);
  }
  EXPECT_EQ(rel_tbl[kRelRows].server_rule, 0) << "the table ends with rule 0";
}

class QlonUpdtgTest : public QlonGroupTest {
 protected:
  void SetUp() override {
    QlonGroupTest::SetUp();
    if (IsSkipped()) return;
    config().configuration = kServer;
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"ADDTG", "PC1", "-S", "PC1"},
             {"ADDTG", "PCP", "-S", "PCP"},
             {"ADDTG", "SRV2", "-S", "SRV2", "-B", "SERVER"},
             {"ADDTG", "SRV3", "-S", "SRV3", "-B", "SERVER"},
             {"ADDTG", "RC3", "-S", "RC3", "-J", "SRV3"},
             {"ADDTG", "UI1", "-S", "UI1", "-B", "UI"},
             {"ADDTG", "DIS1", "-S", "DIS1", "-M", "DISCONNECTED", "-B", "MOBILE"},
             {"ADDTG", "MOB1", "-S", "MOB1", "-B", "MOBILE"},
         })
      ASSERT_EQ(cmd(words).exit_code, 0) << words[1];
    // What a server that handed a group out as a target would give.
    add_target({"GT", 0x40 | DB_CLIENT | DB_TARGET_LOCAL});
  }
  RunResult cmd(std::vector<std::string> words, const std::string& user = "ADM") {
    return run({words, {{"KVXUSER", user}, {"KVXPASSWORD", ""}}, "", ""});
  }
  // The stored record through one 'QE'.
  DB_TARGET_CONFIG target(const std::string& name) {
    DB_TARGET_CONFIG rec{};
    const std::vector<uint8_t> bytes = query(kRecTarget, name, sizeof rec);
    if (!bytes.empty()) std::memcpy(&rec, bytes.data(), sizeof rec);
    return rec;
  }
  static std::string window_hex(const DB_TIME_WINDOW& w) {
    std::string hex;
    char b[3];
    for (size_t i = 0; i < sizeof w; ++i) {
      std::snprintf(b, sizeof b, "%02X", reinterpret_cast<const uint8_t*>(&w)[i]);
      hex += b;
    }
    return hex;
  }
  static bool same(const DB_TARGET_CONFIG& a, const DB_TARGET_CONFIG& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

TEST_F(QlonUpdtgTest, RefusalsLeaveTheTargetAsItWas) {
  ASSERT_EQ(rq_tree::put_tree(ctx(), "ALICE", "ws1", 1, "F1", RQ_SCHEDULED, {"PCP"}), 0);
  struct Case {
    const char* name;
    uint8_t configuration;
    std::vector<std::string> words;
    uint16_t rc;
    const char* shown;
    const char* target;  // the record that must stay
  };
  const Case cases[] = {
      {"a group", kServer, {"GT", "-D", "x"}, 169, "KVXCL163E: GT is a group", "GT"},
      {"the server made a manager", kServer, {"ws1", "-M", "MANAGER"}, 464, "KVXCLC54E", "ws1"},
      {"the server's class", kServer, {"ws1", "-B", "SERVER"}, 520, "KVXCLD49E", "ws1"},
      {"a server that serves others", kServer, {"SRV3", "-B", "CLIENT"}, 466, "KVXCLC56E: The server SRV3", "SRV3"},
      {"a disconnected server", kServer, {"SRV2", "-M", "DISCONNECTED"}, 393, "KVXCLB66E", "SRV2"},
      {"a pull server under another server", kServer, {"SRV2", "-M", "PULL", "-J", "SRV3"}, 313, "KVXCL931E",
       "SRV2"},
      {"mode and class together", kServer, {"PC1", "-M", "DISCONNECTED", "-B", "SERVER"}, 392, "KVXCLB65E", "PC1"},
      {"a class without a row", kServer, {"DIS1", "-B", "SERVER"}, 394, "KVXCLB67E", "DIS1"},
      {"a mode for a UI target", kServer, {"UI1", "-M", "PUSH"}, 393, "KVXCLB66E", "UI1"},
      {"UI with a mode", kServer, {"PC1", "-B", "UI", "-M", "PUSH"}, 308, "KVXCL926E", "PC1"},
      {"a stored pair without a row", kServer, {"T2", "-D", "x"}, 392, "KVXCLB65E", "T2"},
      {"a manager in a Q2 configuration", kNoComms, {"PC1", "-M", "MANAGER"}, 315, "KVXCL933E", "PC1"},
      {"pending requests", kServer, {"PCP", "-S", "NEWS"}, 557, "KVXCLE25E: Requests are pending for the target PCP",
       "PCP"},
      {"an unknown server", kServer, {"PC1", "-J", "NOPE"}, 309, "KVXCL927E", "PC1"},
      {"a local target with -N", kServer, {"PC1", "-N", "NETX"}, 28, "KVXCL049E", "PC1"},
      {"a remote client with -C", kServer, {"RC3", "-C", "10:00"}, 76, "KVXCL145E", "RC3"},
      {"a mobile target with -F", kServer, {"MOB1", "-F", "10:00"}, 560, "UPDTG", "MOB1"},
      {"a password of 17", kServer, {"PC1", "-X", "abcdefghijklmnopq"}, 384, "KVXCLB53E", "PC1"},
      {"two -H of one name", kServer, {"PC1", "-H", "A=1", "-H", "A=2"}, 280, "KVXCL253W", "PC1"},
      {"an address that does not parse", kServer, {"PC1", "-TP", "TCP:999.1.2.3"}, 484, "KVXCLC84E", "PC1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const DB_TARGET_CONFIG before = target(k.target);
    config().configuration = k.configuration;
    std::vector<std::string> words = k.words;
    words.insert(words.begin(), "UPDTG");
    const RunResult r = cmd(words);
    config().configuration = kServer;
    EXPECT_EQ(r.exit_code, k.rc & 0xFF) << r.output << r.err;
    EXPECT_NE(r.output.find(k.shown), std::string::npos) << r.output;
    EXPECT_TRUE(same(target(k.target), before));
  }
  const RunResult alone = cmd({"UPDTG", "PC1"});
  EXPECT_EQ(alone.exit_code, 183);
  EXPECT_NE(alone.output.find("KVXCL172W: Nothing to change was given for the target PC1"), std::string::npos)
      << alone.output;
  EXPECT_NE(alone.output.find("The syntax of the command follows."), std::string::npos);
}

TEST_F(QlonUpdtgTest, ChangesAreWrittenFromTheStoredRecord) {
  // A single -C keeps the stored end; the rest stays.
  const DB_TARGET_CONFIG pc1 = target("PC1");
  ASSERT_EQ(cmd({"UPDTG", "PC1", "-C", "10:00", "-D", "Desk", "-KT", "NONE"}).exit_code, 0);
  DB_TARGET_CONFIG rec = target("PC1");
  EXPECT_EQ(window_hex(rec.fixed.windows[0]), "0A000000173B3B00");
  EXPECT_STREQ(rec.fixed.description, "Desk");
  EXPECT_EQ(rec.fixed.type, pc1.fixed.type);
  EXPECT_STREQ(rec.server_name, "ws1");

  // A mobile client's distribution period is open-ended; back to a client
  // without -F it is the whole day again.
  ASSERT_EQ(cmd({"UPDTG", "PC1", "-B", "MOBILE"}).exit_code, 0);
  rec = target("PC1");
  EXPECT_EQ(rec.fixed.type, DB_MOBILE | DB_CLIENT | DB_TARGET_LOCAL);
  EXPECT_EQ(window_hex(rec.fixed.windows[1]), "00000000FFFFFFFF");
  ASSERT_EQ(cmd({"UPDTG", "PC1", "-B", "CLIENT"}).exit_code, 0);
  rec = target("PC1");
  EXPECT_EQ(rec.fixed.type, DB_CLIENT | DB_TARGET_LOCAL);
  EXPECT_EQ(window_hex(rec.fixed.windows[1]), "00000000173B3B00");

  // A former UI target made a client without -M is pushed to.
  ASSERT_EQ(cmd({"UPDTG", "UI1", "-B", "CLIENT"}).exit_code, 0);
  EXPECT_EQ(target("UI1").fixed.mode, DB_TARGET_PUSH);

  // PULL on a server matches its row; a server that serves only itself
  // becomes this server's client.
  ASSERT_EQ(cmd({"UPDTG", "SRV2", "-M", "PULL"}).exit_code, 0);
  EXPECT_EQ(target("SRV2").fixed.mode, DB_TARGET_PULL);
  const RunResult to_client = cmd({"UPDTG", "SRV2", "-B", "CLIENT"});
  ASSERT_EQ(to_client.exit_code, 0) << to_client.output;
  rec = target("SRV2");
  EXPECT_EQ(rec.fixed.type, DB_CLIENT | DB_TARGET_LOCAL);
  EXPECT_STREQ(rec.server_name, "ws1");

  // A remote client given only -H: its parameters go through the ADDPM
  // step, nothing else of it changes.
  const DB_TARGET_CONFIG rc3 = target("RC3");
  ASSERT_EQ(cmd({"UPDTG", "RC3", "-H", "RAM=16", "-I", "P=1"}).exit_code, 0);
  rec = target("RC3");
  ASSERT_EQ(rec.num_hw, 1);
  EXPECT_STREQ(rec.hw[0].name, "RAM");
  EXPECT_EQ(std::memcmp(&rec, &rc3, offsetof(DB_TARGET_CONFIG, num_hw)), 0);
  auto parms = std::make_unique<DB_TARGET_PARMS>();
  const char* key = "RC3";
  ASSERT_EQ(db_get(ctx(), DB_PRM, 1, &key, parms.get(), sizeof *parms), 0);
  EXPECT_EQ(parms->num_parms, 1);

  // A failing parameter step leaves the record written.
  const RunResult ui = cmd({"UPDTG", "PC1", "-B", "UI", "-I", "P=1"});
  EXPECT_EQ(ui.exit_code, 3) << ui.output;
  EXPECT_EQ(target("PC1").fixed.type, DB_TARGET_UI | DB_TARGET_LOCAL);
}

TEST_F(QlonUpdtgTest, TheServersOwnShortIdIsAnnounced) {
  // The server's own record, with a mode its class goes with.
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  const char* key = "ws1";
  ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
  rec->fixed.mode = DB_TARGET_PUSH;
  key = rec->fixed.target_name;
  ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), DBE_REPLACED);
  // An ordinary output line (KVXCL871W): shown without its name.
  const RunResult r = cmd({"UPDTG", "ws1", "-S", "NEWWS"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("The short id of this server is now NEWWS"), std::string::npos) << r.output;
  EXPECT_EQ(bytes::field_get(target("ws1").fixed.rr.ren, 8), "NEWWS");
}

}  // namespace
