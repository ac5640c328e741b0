// Configuration writers: the text of each record kind (golden), read back by
// its reader - the base configuration reader for qlon.cfg, the keyword
// parser for snadscfg and user_config - and the rewrite of qlon.cfg that
// keeps every line it does not change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/db/db_cfgwrite.h"
#include "mora/db/db_textfile.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_testenv.h"

namespace {

namespace fs = std::filesystem;
using msg_test::read_file;
using msg_test::write_file;

template <size_t N>
void set(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

BN_CFG sample_cfg() {
  BN_CFG c{};
  set(c.name, "SRV1");
  c.log_level = 1;
  c.lan_auth = 0;
  c.log_size = 100000;
  c.api_log_size = 200000;
  c.trc_size = 300000;
  c.port = 9000;
  c.file_system = 5;
  c.machine_type = 11;
  c.configuration = 3;
  c.max_attempts = 3;
  set(c.file_path, "/srv/kvx data/");  // a directory name with a blank reads back whole
  set(c.repository, "/srv/kvx/repo");
  set(c.service_area, "/srv/kvx/svc");
  set(c.backup_area, "/srv/kvx/bak");
  set(c.work_area, "/srv/kvx data/work");
  set(c.server[0].name, "SRV1");
  c.server[0].protocol = CO_PROT_TCP;
  set(c.server[1].name, "SRV2");
  c.server[1].protocol = CO_PROT_NBI;
  set(c.server[1].address, "NBNAME");
  set(c.server[3].name, "SRV4");  // behind an empty entry: not written
  c.max_conn = 50;
  c.max_targets = 600;
  c.max_ui = 20;
  c.authorize = 1;
  c.target_pwd_authentication = 1;
  c.max_requests = 8192;
  c.max_local_targets = 512;
  c.max_server_conns = 10;
  c.max_sts = 10;
  c.daca_idle_time = 300;
  c.daca_retry_time = 600;
  c.sts_idle_time = 60;
  c.sts_retry_time = 300;
  set(c.inventory_program, "/bin/inv -a");
  c.max_server_tgts = 10;
  c.max_snads_routes = 800;
  c.max_sts_routes = 30;
  c.plan_feature = 1;
  c.autom_targ_reg = 1;
  c.target_mode = 2;
  set(c.target_address, "ADDR1");
  set(c.os_user, "root");
  c.autom_trg_update = 1;
  c.conn_window_duration = 60;
  return c;
}

const char* kSampleText =
    "WORKSTATION NAME:     SRV1\n"
    "MESSAGE LOG LEVEL:    N\n"
    "LAN AUTHORIZATION:    0\n"
    "LOG FILE SIZE:        100000\n"
    "TRACE FILE SIZE:      300000\n"
    "API TRACE FILE SIZE:  200000\n"
    "TCP/IP PORT:          9000\n"
    "MAX TARGETS:          600\n"
    "MAX CONNECTIONS:      50\n"
    "MAX USER INTERFACES:  20\n"
    "CONFIGURATION:        SERVER_WITH_COMMS\n"
    "MACHINE TYPE:         WINDOWS_NT\n"
    "PLAN FEATURE:         Y\n"
    "FILE PATH:            /srv/kvx data/\n"
    "REPOSITORY:           /srv/kvx/repo\n"
    "SERVICE AREA:         /srv/kvx/svc\n"
    "BACKUP AREA:          /srv/kvx/bak\n"
    "WORK AREA:            /srv/kvx data/work\n"
    "AUTHORIZE:   ALL\n"
    "MAX REQUESTS:        8192\n"
    "MAX LOCAL TARGETS:   512\n"
    "MAX SERVER CONNS:    10\n"
    "MAX STS:             10\n"
    "DACA IDLE TIME:      300\n"
    "DACA RETRY TIME:     600\n"
    "STS IDLE TIME:       60\n"
    "STS RETRY TIME:      300\n"
    "INVENTORY PROGRAM:   /bin/inv -a\n"
    "AUTOMATIC CLIENT UPGRADE:  NO\n"
    "TARGET PASSWORD AUTHENTICATION:   YES\n"
    "FILE SYSTEM:    5\n"
    "MAX SERVER TARGETS:  10\n"
    "MAX SNADS ROUTES:    800\n"
    "MAX STS ROUTES:      30\n"
    "MAX ATTEMPTS:   3\n"
    "AUTOMATIC TARGET REGISTRATION:  YES\n"
    "AUTOMATIC TARGET INVENTORY:  NO\n"
    "TARGET MODE:  PUSH\n"
    "TARGET ADDRESS:  ADDR1\n"
    "EXTEND FILE SYSTEM ON STORE:  NO\n"
    "AUTOMATIC TARGET INFO UPDATE:  YES\n"
    "AUTOMATIC TARGET DELETION:  NO\n"
    "WELKIN ALERT:  NO\n"
    "CONNECTION WINDOW DURATION:      60\n"
    "SERVER:               SRV1\n"
    "SERVER:               SRV2 NBI NBNAME\n"
    "OS USER:  root\n";

class CfgWrite : public db_test::DbTest {
 protected:
  // Reads the installation's qlon.cfg with the base library's reader.
  CFG_RECORD read_back() {
    auto rec = std::make_unique<CFG_RECORD>();
    EXPECT_EQ(co_get_cfg(rec.get(), sizeof(CFG_RECORD)), 0) << log();
    return *rec;
  }
  BN_CFG shared() const { return croca->bn_cfg; }
};

TEST_F(CfgWrite, TheBaseConfigurationTextReadsBackAsTheRecord) {
  BN_CFG c = sample_cfg();
  std::string text;
  uint32_t n = unparse_cfg(ctx(), text, &c, sizeof c);
  EXPECT_EQ(n, text.size());
  EXPECT_EQ(text, kSampleText);

  write_file(dir() / "qlon.cfg", text);
  CFG_RECORD back = read_back();
  // What the reader keeps in its own form or fills in itself.
  BN_CFG want = c;
  want.server[3] = CFG_SERVER{};
  std::memcpy(want.protocol, back.cfg.protocol, sizeof want.protocol);
  want.max_dial_retries = back.cfg.max_dial_retries;
  want.dial_retry_period = back.cfg.dial_retry_period;
  const auto* w = reinterpret_cast<const uint8_t*>(&want);
  const auto* b = reinterpret_cast<const uint8_t*>(&back.cfg);
  size_t diff = 0;
  while (diff < sizeof want && w[diff] == b[diff]) ++diff;
  EXPECT_EQ(diff, sizeof want) << "first difference at offset " << diff;
}

// The API server grants the plan feature when the stored value is 1.
bool plan_feature_on(const BN_CFG& c) { return c.plan_feature == 1; }

TEST_F(CfgWrite, PlanFeatureKeepsItsMeaningThroughReadAndWrite) {
  const struct {
    const char* line;  // the PLAN FEATURE line of the file, or none
    bool on;
  } cases[] = {{"PLAN FEATURE:         Y\n", true},
               {"PLAN FEATURE: y\n", true},
               {"PLAN FEATURE:         N\n", false},
               {"PLAN FEATURE: n\n", false},
               {"", false}};
  const std::string sample = kSampleText;
  const std::string sample_line = "PLAN FEATURE:         Y\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = sample;
    text.replace(text.find(sample_line), sample_line.size(), c.line);
    write_file(dir() / "qlon.cfg", text);
    CFG_RECORD first = read_back();
    EXPECT_EQ(plan_feature_on(first.cfg), c.on);

    std::string written;
    unparse_cfg(ctx(), written, &first.cfg, sizeof first.cfg);
    EXPECT_NE(written.find(c.on ? "PLAN FEATURE:         Y\n" : "PLAN FEATURE:         N\n"), std::string::npos);
    write_file(dir() / "qlon.cfg", written);
    EXPECT_EQ(plan_feature_on(read_back().cfg), c.on);
  }
}

TEST_F(CfgWrite, CodesOutsideTheListsAreWrittenAsTheirFallbackWords) {
  BN_CFG c{};
  c.machine_type = 15;
  c.configuration = 9;
  c.log_level = 7;
  c.authorize = 3;
  c.aut_cli_upgrade = 4;
  std::string text;
  unparse_cfg(ctx(), text, &c, sizeof c);
  for (const char* line : {"MACHINE TYPE:         Unknown\n", "CONFIGURATION:        REMOTE_ADMIN_SERVER\n",
                           "MESSAGE LOG LEVEL:    M\n", "AUTHORIZE:   Unknown\n",
                           "AUTOMATIC CLIENT UPGRADE:  Unknown\n", "TARGET MODE:  Unknown\n",
                           "PLAN FEATURE:         N\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  for (const char* absent : {"SERVER:", "OS USER:", "TARGET ADDRESS:"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST_F(CfgWrite, TheSharedRecordIsReadAndReplacedWhole) {
  BN_CFG head{};
  ASSERT_EQ(get_cfg(ctx(), 0, nullptr, &head, 100), 0);
  EXPECT_EQ(std::memcmp(&head, &croca->bn_cfg, 100), 0);
  EXPECT_STREQ(head.work_area, "");  // beyond the 100 bytes asked for

  BN_CFG c = shared();
  c.max_attempts = 9;
  EXPECT_EQ(put_cfg(ctx(), 0, nullptr, &c, 100), DBE_SMALL_BUFFER);
  EXPECT_NE(shared().max_attempts, 9);
  EXPECT_EQ(put_cfg(ctx(), 0, nullptr, &c, sizeof c), DBE_REPLACED);
  EXPECT_EQ(shared().max_attempts, 9);
}

TEST_F(CfgWrite, RewritingQlonCfgKeepsEveryLineItDoesNotChange) {
  std::string before = read_file(dir() / "qlon.cfg") +
                       "# kept as it is\n"
                       "AUTHORIZE: ALL\n"
                       "PROTOCOL: TCP 127.0.0.1 9000\n"
                       "MAX LOCAL TARGETS: 300\n"
                       "OS USER: root\n"
                       "SERVER: OLD1\n"
                       "SERVER: OLD2\n";
  write_file(dir() / "qlon.cfg", before);
  BN_CFG c = read_back().cfg;
  set(c.name, "WS2");
  c.max_local_targets = 610;
  set(c.server[0].name, "NEW1");
  std::memset(&c.server[1], 0, sizeof c.server[1]);
  ASSERT_EQ(put_new_cfg(ctx(), 0, nullptr, &c, sizeof c), DBE_REPLACED);

  std::string after = read_file(dir() / "qlon.cfg");
  for (const char* kept : {"# kept as it is\n", "AUTHORIZE: ALL\n", "PROTOCOL: TCP 127.0.0.1 9000\n",
                           "OS USER: root\n", "MESSAGE LOG LEVEL:    N\n", "WORKSTATION NAME:     WS2\n",
                           "MAX LOCAL TARGETS:    610\n", "SERVER:               NEW1\n"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;
  for (const char* gone : {"MAX LOCAL TARGETS: 300", "OLD1", "OLD2", "WORKSTATION NAME: ws1"})
    EXPECT_EQ(after.find(gone), std::string::npos) << gone << "\n" << after;
  CFG_RECORD back = read_back();
  EXPECT_EQ(back.cfg.authorize, 1);
  EXPECT_EQ(back.cfg.max_local_targets, 610u);
  EXPECT_STREQ(back.cfg.os_user, "root");
  EXPECT_STREQ(back.cfg.name, "WS2");
  EXPECT_EQ(std::memcmp(&back.cfg.protocol, &c.protocol, sizeof c.protocol), 0);
  EXPECT_STREQ(shared().name, "WS2");

  // Back at the reader's default the line goes, so the default is read.
  c.max_local_targets = 512;
  ASSERT_EQ(put_new_cfg(ctx(), 0, nullptr, &c, sizeof c), DBE_REPLACED);
  EXPECT_EQ(read_file(dir() / "qlon.cfg").find("MAX LOCAL TARGETS"), std::string::npos);
  EXPECT_EQ(read_back().cfg.max_local_targets, 512u);
}

TEST_F(CfgWrite, AFailedRewriteOfQlonCfgChangesNeitherFileNorSharedRecord) {
  std::string before = read_file(dir() / "qlon.cfg");
  BN_CFG c = shared();
  set(c.name, "WS9");
  fs::remove_all(dir() / "tmp");
  write_file(dir() / "tmp", "");
  uint16_t rc = put_new_cfg(ctx(), 0, nullptr, &c, sizeof c);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, DBE_REPLACED);
  EXPECT_EQ(read_file(dir() / "qlon.cfg"), before);
  EXPECT_STRNE(shared().name, "WS9");
  fs::remove(dir() / "tmp");
}

TEST_F(CfgWrite, SnadsConfigurationRoundTrips) {
  DB_SNADS_CFG s{7, 3, 70000, 4000000000u};
  ASSERT_EQ(put_scf(ctx(), 0, nullptr, &s, sizeof s), 0);
  EXPECT_EQ(read_file(db_dir() / "snadscfg"),
            "ORIGIN HOP COUNT:                 7\n"
            "MAX CRMU:                         3\n"
            "TRANSMISSION HOLD TIME:           70000\n"
            "ALLOCATION FAILURE RETRY TIME:    4000000000\n");
  DB_SNADS_CFG back{};
  ASSERT_EQ(get_scf(ctx(), 0, nullptr, &back, sizeof back), 0);
  EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
  EXPECT_EQ(put_scf(ctx(), 0, nullptr, &s, 8), DBE_SMALL_BUFFER);
}

TEST_F(CfgWrite, UserConfigurationRoundTripsInBothKeywordForms) {
  USER_AUTH_CONFIG u{};
  u.user = {1, 0, UA_CM_INSTALL, 1, 1, 0, 1, 0};
  u.prep = {2, 2, UA_CM_INSTALL | UA_CM_ACT, 3, 2, 1, 0, 0};
  u.admn = {2, 2, 15, 3, 2, 2, 0, 0};
  ASSERT_EQ(put_ucf(ctx(), 0, nullptr, &u, sizeof u), 0);
  std::string text = read_file(db_dir() / "user_config");
  EXPECT_EQ(text.substr(0, text.find("CONFIG_PREP")),
            "CONFIG_USER:      VIEW\n"
            "PREP_USER:      NONE\n"
            "CM_USER:          INSTALL\n"
            "DIST_USER:      SEND\n"
            "TCQ_USER:      VIEW\n"
            "SYSTEM_USER:      NONE\n"
            "TARGET_USER:      OWN_TARGET\n");
  EXPECT_NE(text.find("CM_PREP:          INST&ACT\n"), std::string::npos);
  EXPECT_NE(text.find("CM_ADMN:          ALL\n"), std::string::npos);
  USER_AUTH_CONFIG back{};
  ASSERT_EQ(get_ucf(ctx(), 0, nullptr, &back, sizeof back), 0);
  EXPECT_EQ(std::memcmp(&back, &u, sizeof u), 0);

  // Lower-case words and the numbered keywords read into the same bytes.
  write_file(db_dir() / "user_config", "CM_PREP: inst&act\nCONFIG2: modify\nTARGET3: own_target\n");
  back = USER_AUTH_CONFIG{};
  ASSERT_EQ(get_ucf(ctx(), 0, nullptr, &back, sizeof back), 0);
  EXPECT_EQ(back.prep.cm, 9);
  EXPECT_EQ(back.prep.config, 2);
  EXPECT_EQ(back.admn.target, 1);
}

}  // namespace
