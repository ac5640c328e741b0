// The base configuration reader: defaults, limits, checks and the exact
// message of each fault, as a table of configuration files.
#include "mora/co/cfg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "mora/co/tests/co_testenv.h"

namespace {

using co_test::kBaseCfg;
using testing::HasSubstr;

// Outcome of one read: the return code, the filled record and what the reader wrote to standard
// error. The record is held by pointer, so a Read can be moved out of a helper without copying it.
struct Read {
  uint16_t rc;
  std::unique_ptr<CFG_RECORD> rec;
  std::string err;
};

class CfgTest : public testing::Test {
 protected:
  // Replaces the whole qlon.cfg, including the one the Install constructor wrote with MESSAGE LOG
  // LEVEL: N. Loops can therefore call it again and again without settings leaking from one case
  // to the next.
  Read read(const std::string& text) {
    co_test::write_file(inst_.dir() / "qlon.cfg", text);
    return read_file_only();
  }
  // Reads whatever is on disk, for tests that delete or empty the file themselves. Googletest
  // allows one stderr capture at a time, so the capture must be fetched before the next read
  // starts.
  Read read_file_only() {
    Read r{0, std::make_unique<CFG_RECORD>(), ""};
    testing::internal::CaptureStderr();
    r.rc = co_get_cfg(r.rec.get(), sizeof(CFG_RECORD));
    r.err = testing::internal::GetCapturedStderr();
    return r;
  }
  // Ends in a slash because the expected file path does too; callers append bare names such as
  // "work" or "qlon.cfg".
  std::string dir() const { return inst_.dir().string() + "/"; }
  // Googletest builds a new fixture object per test, so files left by one test are not seen by the
  // next.
  co_test::Install inst_;
};

// The base text sets just five keywords: the workstation name, three file sizes and the TCP/IP
// port. The name, log_size and port checks show those values arriving; the rest mostly shows what
// a field holds when its keyword is absent.
TEST_F(CfgTest, DefaultsOfEveryKeyword) {
  Read r = read(kBaseCfg);
  ASSERT_EQ(r.rc, CO_OK) << r.err;
  const BN_CFG& c = r.rec->cfg;
  EXPECT_STREQ(c.name, "ws1");
  EXPECT_EQ(c.log_level, 0);
  EXPECT_EQ(c.lan_auth, 0);
  EXPECT_EQ(c.log_size, 100000u);
  EXPECT_EQ(c.max_targets, 600u);
  EXPECT_EQ(c.max_conn, 50u);
  EXPECT_EQ(c.max_ui, 20u);
  // One side is a std::string, so this compares characters and not the address of the array.
  EXPECT_EQ(c.file_path, dir());
  // With no WORK AREA line the work area is "work" below the file path. A FILE PATH of "/srv/my
  // files/" likewise gives "/srv/my files/work".
  EXPECT_EQ(c.work_area, dir() + "work");
  EXPECT_STREQ(c.repository, "");
  EXPECT_EQ(c.max_requests, 8192u);
  EXPECT_EQ(c.max_local_targets, 512u);
  EXPECT_EQ(c.max_server_conns, 10u);
  EXPECT_EQ(c.max_sts, 10u);
  EXPECT_EQ(c.daca_idle_time, 300u);
  EXPECT_EQ(c.daca_retry_time, 600u);
  EXPECT_EQ(c.sts_idle_time, 60u);
  EXPECT_EQ(c.sts_retry_time, 300u);
  EXPECT_EQ(c.file_system, 5);
  EXPECT_EQ(c.max_server_tgts, 10u);
  EXPECT_EQ(c.max_snads_routes, 800u);
  EXPECT_EQ(c.max_sts_routes, 30u);
  EXPECT_EQ(c.max_attempts, 3);
  EXPECT_EQ(c.plan_feature, 2);
  EXPECT_EQ(c.target_mode, 2);
  EXPECT_STREQ(c.os_user, "Administrator");
  EXPECT_EQ(c.max_dial_retries, 65535);
  EXPECT_EQ(c.dial_retry_period, 600u);
  EXPECT_EQ(c.conn_window_duration, 60u);
  EXPECT_EQ(c.configuration, 0);
  // The text has no PROTOCOL line, yet entry 0 is filled in as TCP with the port of TCP/IP PORT.
  EXPECT_EQ(c.protocol[0].protocol, CO_PROT_TCP);
  EXPECT_EQ(c.protocol[0].tcp_port, 9000);
  EXPECT_EQ(c.protocol[0].tcp_num2, 600);
  EXPECT_EQ(c.port, 9000);
  // Having no ports at all is valid. The demand for both a sending and a listening port, KVXCO394E
  // in the fault table, arises once a PORT is given.
  EXPECT_EQ(c.num_dial_ports, 0);
  EXPECT_EQ(c.mobile_mode, 0) << "no mobile client";
  EXPECT_EQ(r.err, "");
}

// Files whose read succeeds, with the fields they must leave.
struct Good {
  const char* name;
  // Appended after the base text. Where a keyword such as FILE PATH occurs twice, the later line
  // wins.
  std::string extra;
  // Takes the whole record and not just its cfg part, because the ports array lies outside cfg.
  std::function<void(const CFG_RECORD&)> check;
};

TEST_F(CfgTest, ValuesLimitsAndConversions) {
  const Good cases[] = {
      {"caps",
       "MAX REQUESTS: 100000\nMAX LOCAL TARGETS: 5000\nMAX SERVER CONNS: 999\nMAX STS: 300\nDACA IDLE TIME: 99999\n"
       "MAX SERVER TARGETS: 5000\nMAX TARGETS: 50000\nCONNECTION WINDOW DURATION: 40000\n",
       [](const CFG_RECORD& r) {
         // Values over these limits are lowered and the read still succeeds: 100000 requests
         // become 65536. TCP/IP PORT behaves differently, since 40000 there fails with KVXCO376E.
         EXPECT_EQ(r.cfg.max_requests, 65536u);
         EXPECT_EQ(r.cfg.max_local_targets, 2000u);
         EXPECT_EQ(r.cfg.max_server_conns, 256u);
         EXPECT_EQ(r.cfg.max_sts, 256u);
         EXPECT_EQ(r.cfg.daca_idle_time, 32767u);
         EXPECT_EQ(r.cfg.max_server_tgts, 2048u);
         EXPECT_EQ(r.cfg.max_targets, 40000u);
         EXPECT_EQ(r.cfg.conn_window_duration, 32767u);
       }},
      {"routes and connections follow their partners",
       "MAX STS ROUTES: 900\nMAX SNADS ROUTES: 800\nMAX CONNECTIONS: 100\nMAX LOCAL TARGETS: 40\nDACA RETRY TIME: 77\n",
       [](const CFG_RECORD& r) {
         // A route count may not exceed its partner: 900 STS routes are cut to the 800 SNADS
         // routes.
         EXPECT_EQ(r.cfg.max_sts_routes, 800u);
         // MAX CONNECTIONS: 100 comes before MAX LOCAL TARGETS: 40 in the text and is below the
         // default of 512 targets. Getting 40 shows that the limit uses the final target count,
         // not the one known when the connections line is met.
         EXPECT_EQ(r.cfg.max_conn, 40u);
         // Takes its value from DACA RETRY TIME, here 77, as the text gives the dial period no
         // line of its own.
         EXPECT_EQ(r.cfg.dial_retry_period, 77u);
       }},
      {"conversions",
       "MESSAGE LOG LEVEL: d\nMACHINE TYPE: windows_nt\nCONFIGURATION: server_with_comms\nAUTHORIZE: ALL\n"
       "TARGET MODE: pull\nPLAN FEATURE: y\nAUTOMATIC CLIENT UPGRADE: yes\nWELKIN ALERT: Y\nLAN AUTHORIZATION: 0\n"
       "FILE SYSTEM: 7\nTARGET ADDRESS: ab$1\nOS USER: *\nMAX ATTEMPTS: 9\n",
       [](const CFG_RECORD& r) {
         // Words are accepted in either case: "d", "windows_nt" and "pull" all convert to their
         // codes.
         EXPECT_EQ(r.cfg.log_level, 2);
         EXPECT_EQ(r.cfg.machine_type, 11);
         EXPECT_EQ(r.cfg.configuration, 3);
         EXPECT_EQ(r.cfg.authorize, 1);
         EXPECT_EQ(r.cfg.target_mode, 1);
         EXPECT_EQ(r.cfg.plan_feature, 1);
         EXPECT_EQ(r.cfg.aut_cli_upgrade, 1);
         EXPECT_EQ(r.cfg.alerting_welkin, 1);
         EXPECT_EQ(r.cfg.lan_auth, 0);
         // 7 is the highest value accepted; 8 fails with KVXCO397E.
         EXPECT_EQ(r.cfg.file_system, 7);
         // The address is stored in upper case. A dollar sign is allowed, whereas a hyphen draws
         // KVXCO371E.
         EXPECT_STREQ(r.cfg.target_address, "AB$1");
         // The asterisk is taken as it stands, while a name that is no known account fails with
         // KVXCO375E.
         EXPECT_STREQ(r.cfg.os_user, "*");
         EXPECT_EQ(r.cfg.max_attempts, 9);
       }},
      {"a fully disconnected mobile client", "FULLY DISCONNECTED: Yes\n",
       [](const CFG_RECORD& r) { EXPECT_EQ(r.cfg.mobile_mode, CO_MOBILE_FULLY_DISC); }},
      {"a disconnected mobile client", "FULLY DISCONNECTED: n\n",
       [](const CFG_RECORD& r) { EXPECT_EQ(r.cfg.mobile_mode, CO_MOBILE_DISC); }},
      {"directories and the inventory command",
       "FILE PATH: /srv/long/path\nFILE PATH: /srv/q\nREPOSITORY: /r/\nWORK AREA: /w/\n"
       "INVENTORY PROGRAM: \t /bin/inv -a  -b\n",
       [](const CFG_RECORD& r) {
         // The second FILE PATH is shorter than the first, so this also shows that nothing of
         // "/srv/long/path" remains behind it. A file path gains a closing slash; the repository
         // and work area lose theirs.
         EXPECT_STREQ(r.cfg.file_path, "/srv/q/");
         EXPECT_STREQ(r.cfg.repository, "/r");
         EXPECT_STREQ(r.cfg.work_area, "/w");
         // Blanks and tabs before the value are dropped, but the double blank inside the command
         // stays.
         EXPECT_STREQ(r.cfg.inventory_program, "/bin/inv -a  -b");
       }},
      {"directories with blanks keep their whole value",
       "FILE PATH: \t/srv/my  files\r\nWORK AREA: /srv/my files/work area/ \n",
       [](const CFG_RECORD& r) {
         // The carriage return of a CRLF line end is not part of the value.
         EXPECT_STREQ(r.cfg.file_path, "/srv/my  files/");
         // The value ends in a slash and then a blank. The blank has to go first, or the slash
         // would not be last and would stay.
         EXPECT_STREQ(r.cfg.work_area, "/srv/my files/work area");
       }},
      {"the work area follows a file path with blanks",
       "FILE PATH: /srv/my files/\n",
       [](const CFG_RECORD& r) { EXPECT_STREQ(r.cfg.work_area, "/srv/my files/work"); }},
      {"servers",
       "SERVER: alone\nSERVER: n1 NBI nbname\nSERVER: a1 asy COM1\n",
       [](const CFG_RECORD& r) {
         // A server given by name alone gets TCP and an empty address. A protocol other than TCP
         // needs its address: "s1 ASY" fails with KVXCO362E.
         EXPECT_STREQ(r.cfg.server[0].name, "alone");
         EXPECT_EQ(r.cfg.server[0].protocol, CO_PROT_TCP);
         EXPECT_STREQ(r.cfg.server[0].address, "");
         EXPECT_EQ(r.cfg.server[1].protocol, CO_PROT_NBI);
         EXPECT_STREQ(r.cfg.server[1].address, "nbname");
         EXPECT_EQ(r.cfg.server[2].protocol, CO_PROT_ASY);
         EXPECT_STREQ(r.cfg.server[2].address, "COM1");
       }},
      {"protocols",
       "PROTOCOL: TCP host1 1234\nPROTOCOL: nbi mynb 5\nPROTOCOL: TCP host2\n",
       [](const CFG_RECORD& r) {
         EXPECT_EQ(r.cfg.protocol[0].tcp_port, 1234);
         EXPECT_STREQ(r.cfg.protocol[0].address, "host1");
         EXPECT_EQ(r.cfg.port, 1234);  // the first TCP entry overrides TCP/IP PORT
         EXPECT_EQ(r.cfg.protocol[1].protocol, CO_PROT_NBI);
         EXPECT_STREQ(r.cfg.protocol[1].nbi.name, "mynb");
         EXPECT_EQ(r.cfg.protocol[1].nbi.num1, 5);
         // The line gives only the first number, 5, so the second takes its default of 20.
         EXPECT_EQ(r.cfg.protocol[1].nbi.num2, 20);
         // An entry without a port gets 9000, not the 1234 that the first entry put into cfg.port.
         EXPECT_EQ(r.cfg.protocol[2].tcp_port, 9000);
         EXPECT_EQ(r.cfg.protocol[2].tcp_num2, 600);
       }},
      {"ports",
       "PORT: COM1\nINIT: ATZ\nPORT: COM2\nDIAL: 5551234\nINIT: ATZ2\n",
       [](const CFG_RECORD& r) {
         // Counts only ports with a DIAL line. INIT and DIAL belong to the PORT line before them,
         // in either order: COM1 has no DIAL and listens with type 2, COM2 has one and dials with
         // type 1.
         EXPECT_EQ(r.cfg.num_dial_ports, 1);
         EXPECT_STREQ(r.ports[0].name, "COM1");
         EXPECT_EQ(r.ports[0].type, 2);
         EXPECT_EQ(r.ports[0].listen, 1);
         EXPECT_STREQ(r.ports[1].dial, "5551234");
         EXPECT_STREQ(r.ports[1].init, "ATZ2");
         EXPECT_EQ(r.ports[1].type, 1);
         EXPECT_EQ(r.ports[1].listen, 0);
       }},
      {"comments, lines without colon or value are skipped",
       "# MAX TARGETS: 0\nno colon here\nREPOSITORY: \t \nMAX TARGETS: 10 and more\n",
       [](const CFG_RECORD& r) { EXPECT_EQ(r.cfg.max_targets, 10u); }},
  };
  for (const Good& g : cases) {
    SCOPED_TRACE(g.name);
    Read r = read(std::string(kBaseCfg) + g.extra);
    // Ends the test at the first failed read, because the check below would otherwise compare
    // fields of a record that was not properly filled.
    ASSERT_EQ(r.rc, CO_OK) << r.err;
    g.check(*r.rec);
  }
}

// Files whose read fails, with the exact message.
struct Bad {
  // The complete file, not an addition to the base text, so that a case can leave out a required
  // keyword.
  std::string text;
  // Searched for as a substring of the output, so an entry may give just the beginning of a long
  // message.
  std::string message;
};

TEST_F(CfgTest, EveryFaultReportsItsMessage) {
  // A std::string, because kBaseCfg is a plain pointer and two C strings cannot be joined with a
  // plus sign.
  const std::string base = kBaseCfg;
  // Some numbers sit at the edge of a type. Port 70000 would become 4464 if cut to 16 bits before
  // the check, and must be refused instead. MAX TARGETS: 3000000000 exceeds 2147483647 and is
  // reported as not positive, not lowered to 40000. The file path is 256 characters long with its
  // slash, and the workstation name 64; both are too long.
  const Bad cases[] = {
      {base + "FOO: bar\n", "KVXCO041E: Line FOO: bar is not a valid entry in the base configuration file."},
      {base + " MAX TARGETS: 5\n", "KVXCO041E: Line  MAX TARGETS: 5 is not a valid entry"},
      {base + "MAX TARGETS: many\n", "KVXCO041E: Line MAX TARGETS: many is not"},
      {base + "LOG FILE SIZE: 0\n", "KVXCO373E: LOG FILE SIZE in the base configuration file is not set to a positive value."},
      {base + "MAX TARGETS: 3000000000\n", "KVXCO373E: MAX TARGETS in the base"},
      {base + "TCP/IP PORT: 40000\n",
       "KVXCO376E: TCP/IP PORT in the base configuration file is above 32767, the largest value it takes."},
      {base + "TCP/IP PORT: 70000\n", "KVXCO376E: TCP/IP PORT in the base"},
      {base + "TCP/IP PORT: -5\n", "KVXCO373E: TCP/IP PORT in the base"},
      {base + "FILE SYSTEM: 8\n",
       "KVXCO397E: The FILE SYSTEM in the base configuration file is set to a value greather than maximum allowed."},
      {base + "MESSAGE LOG LEVEL: X\n",
       "KVXCO040E: Message Log LEVEL in base configuration file not set to D, M, or N."},
      {base + "MESSAGE LOG LEVEL: DD\n", "KVXCO038E: String DD too long in base configuration file."},
      {base + "MACHINE TYPE: amiga\n", "KVXCO049E: MACHINE TYPE in base configuration file not supported."},
      {base + "CONFIGURATION: INSTALL\n", "KVXCO095E: Only the base system has been installed."},
      {base + "CONFIGURATION: REMOTE_ADMIN\n", "KVXCO050E: CONFIGURATION in base configuration file not set"},
      {base + "PLAN FEATURE: X\n", "KVXCO041E: Line PLAN FEATURE: X is not a valid entry"},
      {base + "PLAN FEATURE: YES\n", "KVXCO038E: String YES too long"},
      {base + "FILE PATH: /" + std::string(255, 'f') + "\n", "KVXCO038E: String /fff"},
      {base + "AUTHORIZE: some\n", "KVXCO354E: AUTHORIZE in base configuration file not set to NONE or ALL."},
      {base + "AUTOMATIC CLIENT UPGRADE: ok\n", "KVXCO355E: AUTOMATIC CLIENT UPGRADE"},
      {base + "TARGET PASSWORD AUTHENTICATION: x\n", "KVXCO356E: TARGET PASSWORD AUTHENTICATION"},
      {base + "AUTOMATIC TARGET REGISTRATION: x\n", "KVXCO370E: The AUTOMATIC TARGET REGISTRATION"},
      {base + "AUTOMATIC TARGET INVENTORY: x\n", "KVXCO041E: Line AUTOMATIC TARGET INVENTORY: x is not"},
      {base + "EXTEND FILE SYSTEM ON STORE: x\n", "KVXCO374E: The EXTEND FILE SYSTEM ON STORE"},
      {base + "AUTOMATIC TARGET INFO UPDATE: x\n", "KVXCO383E: The AUTOMATIC TARGET INFO UPDATE"},
      {base + "AUTOMATIC TARGET DELETION: x\n", "KVXCO384E: The AUTOMATIC TARGET DELETION"},
      {base + "WELKIN ALERT: x\n", "KVXCO399E: The WELKIN ALERT keyword in the base configuration is not set to YES or NO."},
      {base + "FULLY DISCONNECTED: x\n",
       "KVXCO398E: FULLY DISCONNECTED keyword in base configuration file not set to Y or N."},
      {base + "TARGET MODE: side\n", "KVXCO372E: The TARGET MODE keyword"},
      {base + "OS USER: nosuchacctkvx\n",
       "KVXCO375E: The OS USER keyword in the base configuration file is not a valid value."},
      {base + "WORKSTATION NAME: " + std::string(64, 'w') + "\n", "KVXCO038E: String " + std::string(64, 'w')},
      {base + "SERVER: a\nSERVER: b\nSERVER: c\nSERVER: d\nSERVER: e\nSERVER: f\n",
       "KVXCO039E: Too many occurrences of SERVER in base configuration file."},
      {base + "SERVER: s1 SNA addr\n", "KVXCO361E: In the SERVER keyword"},
      {base + "SERVER: s1 FOO addr\n",
       "KVXCO362E: In SERVER keyword is specified incorrectly in the base configuration file."},
      {base + "SERVER: s1 ASY\n", "KVXCO362E: In SERVER keyword"},
      {base + "PROTOCOL: Tcp host\n", "KVXCO367E: The PROTOCOL keyword in the base configuration file"},
      {base + "PROTOCOL: NBI a\n",
       "KVXCO389E: String a too short for Netbios Name in the PROTOCOL key in base configuration file."},
      {base + "PROTOCOL: TCPX host\n", "KVXCO038E: String TCPX too long"},
      {"WORKSTATION NAME: w\nLOG FILE SIZE: 1\nAPI TRACE FILE SIZE: 1\nTRACE FILE SIZE: 1\n",
       "KVXCO047E: TCP/IP PORT in base configuration file is not set."},
      {"LOG FILE SIZE: 1\nAPI TRACE FILE SIZE: 1\nTRACE FILE SIZE: 1\nTCP/IP PORT: 1\n",
       "KVXCO043E: WORKSTATION NAME in base configuration file is not set."},
      {"WORKSTATION NAME:  \t\nLOG FILE SIZE: 1\nAPI TRACE FILE SIZE: 1\nTRACE FILE SIZE: 1\nTCP/IP PORT: 1\n",
       "KVXCO043E"},
      {"WORKSTATION NAME: w\nAPI TRACE FILE SIZE: 1\nTRACE FILE SIZE: 1\n",
       "KVXCO044E: LOG FILE SIZE in base configuration file is not set."},
      {"WORKSTATION NAME: w\nLOG FILE SIZE: 1\nTRACE FILE SIZE: 1\n",
       "KVXCO045E: API TRACE FILE SIZE in base configuration file is not set."},
      {"WORKSTATION NAME: w\nLOG FILE SIZE: 1\nAPI TRACE FILE SIZE: 1\n",
       "KVXCO046E: TRACE FILE SIZE in base configuration file is not set."},
      {base + "PORT: COM1\nINIT: ATZ\n", "KVXCO394E: There is either no send or no listen com port configured."},
      {base + "PORT: COM1\nPORT: COM2\n", "KVXCO390E: A PORT entry in the base configuration file has no INIT entry."},
      {base + "INIT: ATZ\n", "KVXCO391E: An INIT entry in the base configuration file does not correspond"},
      {base + "PORT: COM1\nINIT: A\nDIAL: 1\nDIAL: 2\n", "KVXCO392E: A DIAL entry in the base configuration file"},
      {base + "PORT: " + std::string(20, 'p') + "\n", "KVXCO038E: String PORT: " + std::string(20, 'p')},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.text);
    Read r = read(b.text);
    // The faults share one return code, so only the message tells them apart. Both checks are
    // non-fatal, and the remaining cases still run after a mismatch.
    EXPECT_EQ(r.rc, CO_RC_CFG_ERROR);
    EXPECT_THAT(r.err, HasSubstr(b.message));
  }
}

// The address has one bad character, the hyphen, so exactly one message is expected. The converted
// value is in the record even though the read fails.
TEST_F(CfgTest, TargetAddressReportsEachBadCharacterAndKeepsTheValue) {
  Read r = read(std::string(kBaseCfg) + "TARGET ADDRESS: a-b1\n");
  EXPECT_EQ(r.rc, CO_RC_CFG_ERROR);
  EXPECT_STREQ(r.rec->cfg.target_address, "A-B1");
  size_t first = r.err.find("KVXCO371E");
  // Must be fatal: npos + 1 wraps to 0, so with no message at all the next search would find
  // nothing and pass.
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(r.err.find("KVXCO371E", first + 1), std::string::npos);
}

// The fault table looks for one message per case and cannot check the order of two, which is done
// here by comparing their positions.
TEST_F(CfgTest, SnaServerReportsBothMessagesInOrder) {
  Read r = read(std::string(kBaseCfg) + "SERVER: s1 SNA addr\n");
  size_t a = r.err.find("KVXCO361E"), b = r.err.find("KVXCO362E");
  ASSERT_NE(a, std::string::npos);
  // Needed before the comparison: npos is the largest size_t, so a missing second message would
  // count as coming later.
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
}

// The stages build on each other and must keep their order: no file and no copy, an empty file
// without a copy, a copy alone, then an empty file beside a copy.
TEST_F(CfgTest, MissingAndEmptyFilesFallBackToTheTemporaryCopy) {
  std::string path = dir() + "qlon.cfg";
  char tmp[1024];
  // The copy's name is derived from the full path of qlon.cfg, whose slashes become question
  // marks; CfgTmpName below shows the form.
  co_db_get_tmpnam(path.c_str(), tmp, sizeof tmp, 0, 1);
  // write_file creates no directories and reports no failure, so without this the copy would
  // silently not be written.
  std::filesystem::create_directories(dir() + "tmp");

  std::filesystem::remove(path);
  Read r = read_file_only();
  EXPECT_EQ(r.rc, CO_RC_CFG_ERROR);
  EXPECT_THAT(r.err, HasSubstr("KVXCO036E: Failed to open base configuration file: " + path +
                               ". The environment variable kvxcfg names the installation directory"));

  co_test::write_file(path, "");
  r = read_file_only();
  EXPECT_THAT(r.err, HasSubstr("KVXCO037E"));
  EXPECT_THAT(r.err, HasSubstr(path));
  EXPECT_FALSE(std::filesystem::exists(path)) << "an empty file is deleted";

  // qlon.cfg is already gone, deleted by the read above. The second WORKSTATION NAME overrides
  // ws1, so the name tells which file was read.
  co_test::write_file(tmp, std::string(kBaseCfg) + "WORKSTATION NAME: fromcopy\n");
  r = read_file_only();
  ASSERT_EQ(r.rc, CO_OK) << r.err;
  EXPECT_STREQ(r.rec->cfg.name, "fromcopy");

  co_test::write_file(path, "");
  r = read_file_only();
  ASSERT_EQ(r.rc, CO_OK) << r.err;
  EXPECT_STREQ(r.rec->cfg.name, "fromcopy");
  EXPECT_TRUE(std::filesystem::exists(tmp)) << "the copy is left in place";
}

// Covers the accepted words in mixed case. CLIENT gives 0, the same code as leaving the keyword
// out; INSTALL and REMOTE_ADMIN are refused in the fault table.
TEST_F(CfgTest, EveryConfigurationValueHasItsCode) {
  const struct {
    const char* word;
    uint8_t code;
  } cases[] = {{"CLIENT", 0},           {"base", 1},
               {"SERVER_NO_COMMS", 2},  {"Server_With_Comms", 3},
               {"REMOTE_ADMIN_SERVER", 4}, {"remote_admin_base", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Read r = read(std::string(kBaseCfg) + "CONFIGURATION: " + c.word + "\n");
    ASSERT_EQ(r.rc, CO_OK) << r.err;
    EXPECT_EQ(r.rec->cfg.configuration, c.code);
  }
}

TEST_F(CfgTest, ALongFileIsReadToItsEnd) {
  // A 64 KB file whose settings lie far behind its first 4096 bytes, the
  // line that crosses that mark among them.
  std::string text = kBaseCfg;
  // Pads the text to 4075 bytes, 21 short of 4096; the 3 stands for the "# " and the line end. The
  // next line has 18 characters before its value, so the mark falls inside the name, between "abc"
  // and "defghijklmnop".
  text += "# " + std::string(4096 - text.size() - 3 - 21, 'x') + "\n";
  text += "WORKSTATION NAME: abcdefghijklmnop\n";
  while (text.size() < 60000) text += "# " + std::string(70, 'c') + "\n";
  // Starts beyond byte 60000, so these values arrive only if reading goes on well past the first
  // 4096 bytes.
  text += "MAX TARGETS: 1234\nSERVER: last TCP host\n";
  while (text.size() < 65536) text += "#\n";
  ASSERT_GE(text.size(), 65536u);
  Read r = read(text);
  ASSERT_EQ(r.rc, CO_OK) << r.err;
  EXPECT_STREQ(r.rec->cfg.name, "abcdefghijklmnop");
  EXPECT_EQ(r.rec->cfg.max_targets, 1234u);
  EXPECT_STREQ(r.rec->cfg.server[0].address, "host");

  // The faulty line starts at byte 65536 or later, and its message must still quote it whole.
  r = read(text + "BAD LINE: at the very end\n");
  EXPECT_EQ(r.rc, CO_RC_CFG_ERROR);
  EXPECT_THAT(r.err, HasSubstr("KVXCO041E: Line BAD LINE: at the very end"));
}

// The caller's size limits what is written, and a record cut short still returns CO_OK. The name
// can be read from the buffer's first bytes because it lies at the start of the record.
TEST_F(CfgTest, ASmallBufferGetsOnlyWhatFits) {
  co_test::write_file(inst_.dir() / "qlon.cfg", kBaseCfg);
  std::vector<uint8_t> buf(100, 0xEE);
  EXPECT_EQ(co_get_cfg(buf.data(), 64), CO_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(buf.data()), "ws1");
  // The first byte past the 64 allowed keeps its fill value, so nothing was written there.
  EXPECT_EQ(buf[64], 0xEE);
}

// Uses no fixture: it sets kvxcfg itself and works on names alone. The last value set, "/inst", is
// the one the temporary names below are built from.
TEST(CfgTmpName, EncodesAndDecodesThePath) {
  setenv("kvxcfg", "/inst/", 1);
  EXPECT_EQ(co_cfg_dir(), "/inst/");
  unsetenv("kvxcfg");
  // Without the variable the current directory is used. A value with or without a closing slash
  // gives the same result, so callers can append a name directly.
  EXPECT_EQ(co_cfg_dir(), "./");
  setenv("kvxcfg", "/inst", 1);
  EXPECT_EQ(co_cfg_dir(), "/inst/");
  char name[256];
  co_db_get_tmpnam("/inst/db/users", name, sizeof name, 1, 1);
  // Turning slashes into question marks makes the whole path a single file name within the tmp
  // directory.
  EXPECT_STREQ(name, "/inst/tmp/1exists?inst?db?users");
  co_db_get_tmpnam("/a/b", name, sizeof name, 0, 0);
  EXPECT_STREQ(name, "/inst/tmp/0?a?b");

  char path[256] = "untouched";
  // Starts at -1, so a later 0 or 1 must have been stored by the call.
  int exists = -1;
  // The name begins with 1 but the fourth argument is 0. The mismatch returns 2 and leaves the
  // path buffer alone; with 1, the next call decodes the same name and returns 1.
  EXPECT_EQ(co_db_get_name(path, sizeof path, "1exists?inst?db?users", 0, &exists), 2);
  EXPECT_STREQ(path, "untouched");
  EXPECT_EQ(co_db_get_name(path, sizeof path, "1exists?inst?db?users", 1, &exists), 1);
  EXPECT_STREQ(path, "/inst/db/users");
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(co_db_get_name(path, sizeof path, "0?a?b", 0, &exists), 1);
  // The flag goes from 1 back to 0 because this name lacks the word "exists" after its digit.
  EXPECT_EQ(exists, 0);
  EXPECT_STREQ(path, "/a/b");
}

}  // namespace
