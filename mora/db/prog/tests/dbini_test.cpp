// kvxdbini on a fresh installation writes the local default target byte
// for byte as the external record table says, ends with the end-of-task
// message, and a second run replaces the record (0x2004); it adds the
// built-in administrator once and keeps it after; the type flags
// follow CONFIGURATION; bld_ext_rec refuses what it cannot write.
#include "mora/db/prog/dbini.h"
#include "mora/db/prog/dbprog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/tests/co_testenv.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_files.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "platform/services.h"
#include "platform/sysinfo.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// One installation and task for the whole program, with a base
// configuration that sets every field the record takes.
struct Env {
  Env() {
    co_test::write_file(inst.dir() / "qlon.cfg", cfg());
    ::setenv("kvxcfg", inst.dir().c_str(), 1);
    ctx = co_init_task("dbinitest", 64, 1);
  }
  static std::string cfg() {
    return std::string(co_test::kBaseCfg) +
           "MESSAGE LOG LEVEL: N\n"
           "MACHINE TYPE: WINDOWS_NT\n"
           "CONFIGURATION: SERVER_WITH_COMMS\n"
           "SERVER: SRV1 TCP 10.1.2.3\n"
           "PROTOCOL: TCP 127.0.0.1\n"
           "TARGET ADDRESS: NET1\n"
           "TARGET MODE: PUSH\n";
  }
  co_test::Install inst{""};
  CO_CTX ctx = nullptr;
};
Env& env() {
  static Env e;
  return e;
}

fs::path program() { return fs::path(std::getenv("KVX_BIN")) / "kvxdbini"; }

co_test::Result run_kvxdbini() {
  co_test::Proc p;
  static int seq = 0;
  p.start(program(), {}, env().inst.dir(), seq++);
  return p.wait(60);
}

// The golden record, from the table of the external record.
std::vector<uint8_t> golden(const BN_CFG& cfg) {
  std::vector<uint8_t> g;
  auto put = [&](const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    g.insert(g.end(), b, b + n);
  };
  auto zeros = [&](size_t n) { g.insert(g.end(), n, 0); };
  const uint32_t key[3] = {4, 1, 0};
  put(key, 12);
  char name[64] = "ws1";
  put(name, 64);
  put("AUTO REGISTERED", 16);
  zeros(4);
  const uint8_t flags_type_mode[3] = {0x28, 11, 2};
  put(flags_type_mode, 3);
  put("NET1\0\0\0\0NET1\0\0\0\0", 16);
  const uint8_t window[8] = {0, 0, 0, 0, 23, 59, 59, 0};
  put(window, 8);
  put(window, 8);
  const uint8_t log[3] = {0, 1, 0};
  put(log, 3);
  zeros(1);  // password
  const uint32_t server_number = 1;
  put(&server_number, 4);
  zeros(6);  // six empty texts
  put(&cfg.protocol[0], 286);
  zeros(2);  // no parameters
  return g;
}

// The records of trgcfg, each as db_read gives it (key, then data).
std::vector<std::vector<uint8_t>> stored_records() {
  CO_CTX ctx = env().ctx;
  EXPECT_EQ(db_prog_attach_block(ctx), 0);
  idxfp* h = nullptr;
  EXPECT_EQ(db_open(ctx, DB_TRG, &h), 0);
  std::vector<std::vector<uint8_t>> out;
  uint32_t key[3] = {};
  for (uint16_t opt = KEY_FIRST; db_locate(ctx, h, key, opt) == 0; opt = KEY_GT) {
    std::vector<uint8_t> buf(65535);
    uint32_t len = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(db_read(ctx, h, buf.data(), &len), 0);
    buf.resize(len);
    out.push_back(buf);
  }
  db_close(ctx, h);
  return out;
}

TEST(Kvxdbini, FreshInstallationGetsTheGoldenRecordAndASecondRunReplacesIt) {
  const BN_CFG& cfg = *static_cast<const BN_CFG*>(co_croca(env().ctx, 1));
  const fs::path trgcfg = fs::path(cfg.file_path) / "db" / "trgcfg";
  fs::remove_all(trgcfg.parent_path());

  co_test::Result r = run_kvxdbini();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Task kvxdbini ended, return code 0."));
  ASSERT_TRUE(fs::exists(trgcfg));
  auto records = stored_records();
  ASSERT_EQ(records.size(), 1u);
  const auto expect = golden(cfg);
  ASSERT_EQ(records[0].size(), expect.size());
  EXPECT_EQ(std::vector<uint8_t>(records[0].begin() + 12, records[0].end()),
            std::vector<uint8_t>(expect.begin() + 12, expect.end()));

  r = run_kvxdbini();
  EXPECT_EQ(r.code, 0) << "the window form always exits with 0";
  EXPECT_THAT(r.err, HasSubstr("Task kvxdbini ended, return code 2004."));
  EXPECT_EQ(stored_records(), records) << "one record, the same bytes";
}

// The server programs refuse to start without the sense-code table, the
// routing table and the SNA/DS configuration, and the agent and the
// catalogue without their directories: kvxdbini makes what is missing and
// keeps what an administrator wrote.
TEST(Kvxdbini, MakesTheTablesAndAreasTheServerNeedsAndKeepsAnAdministratorsTable) {
  const BN_CFG& cfg = *static_cast<const BN_CFG*>(co_croca(env().ctx, 1));
  const fs::path data = cfg.file_path, db = data / "db";
  fs::remove_all(db);
  for (const char* dir : {"repos", "work", "service", "backup", "uicfg"}) fs::remove_all(data / dir);
  fs::create_directories(db);
  const std::string own_routes = "NETWORK PROTOCOL: APPC\nNET1.SRV2  CONN1  3\n";
  co_test::write_file(db / "routetab", own_routes);

  co_test::Result r = run_kvxdbini();
  EXPECT_THAT(r.err, HasSubstr("Task kvxdbini ended, return code 0.")) << r.err;
  for (const char* dir : {"repos", "work", "service", "backup", "uicfg"})
    EXPECT_TRUE(fs::is_directory(data / dir)) << dir;
  EXPECT_EQ(co_test::read_file(db / "routetab"), own_routes);
  EXPECT_THAT(co_test::read_file(db / "errtolvl"), HasSubstr("\n0000:0000 NORMAL\n"));
  EXPECT_THAT(co_test::read_file(db / "snadscfg"), HasSubstr("ORIGIN HOP COUNT:"));

  fs::remove(db / "routetab");
  r = run_kvxdbini();
  EXPECT_THAT(r.err, HasSubstr("Task kvxdbini ended, return code 2004.")) << r.err;
  EXPECT_THAT(co_test::read_file(db / "routetab"), testing::StartsWith("NETWORK PROTOCOL:         TCP/IP\n"));
}

// The installation's set-up registers the service that START starts and
// the machine's launcher boots: "Quillon", run by the service program in
// normal operation, and lists the server programs it starts. A
// service or a list that an administrator changed stays as it is.
TEST(Kvxdbini, RegistersTheServiceThatStartsTheServerProgramsAndKeepsAnAdministratorsOne) {
  const fs::path ini = env().inst.dir() / ".platform" / "platform.ini";
  plat::ServiceConfig service;
  if (plat::service_query_config("Quillon", service) == 0) GTEST_SKIP() << "a test before made the service";
  co_test::Result r = run_kvxdbini();
  EXPECT_THAT(r.err + r.out, HasSubstr("The service Quillon is registered")) << r.err;
  ASSERT_EQ(plat::service_query_config("Quillon", service), 0);
  // No build's directory: the programs are found beside whoever starts them.
  EXPECT_EQ(service.command_line, "kvxsagnt X");
  EXPECT_EQ(service.start_type, plat::StartType::automatic);
  EXPECT_EQ(plat::platform_setting("kvxsagnt", "normal"), "kvxrhmn; kvxschd; kvxcmps");

  ASSERT_EQ(plat::service_change_config("Quillon", plat::StartType::demand, "/srv/own/kvxsagnt X"), 0);
  co_test::write_file(ini, "[kvxsagnt]\nnormal = /srv/own/kvxrhmn\n");
  r = run_kvxdbini();
  EXPECT_THAT(r.out, testing::Not(HasSubstr("The service Quillon is registered")));
  ASSERT_EQ(plat::service_query_config("Quillon", service), 0);
  EXPECT_EQ(service.command_line, "/srv/own/kvxsagnt X");
  EXPECT_EQ(plat::platform_setting("kvxsagnt", "normal"), "/srv/own/kvxrhmn");
}

// The record of `db_id` named `name` (empty: an access key table) as the
// keyed file of `file_id` holds it, after `replace` was written over it
// when given: the read's code.
uint16_t stored_record(int32_t file_id, int32_t db_id, const char* name, void* out, uint32_t length,
                       const void* replace = nullptr) {
  CO_CTX ctx = env().ctx;
  EXPECT_EQ(db_prog_attach_block(ctx), 0);
  EXPECT_EQ(db_prog_file_block(ctx, file_id), 0);
  idxfp* h = nullptr;
  if (uint16_t rc = db_open(ctx, file_id, &h)) return rc;
  uint8_t key[24] = {};
  key[0] = static_cast<uint8_t>(db_id);
  std::strncpy(reinterpret_cast<char*>(key + 4), name, 16);
  if (replace) { EXPECT_EQ(put_keyed(ctx, db_id, h, key, replace, length), DBE_REPLACED); }
  const uint16_t rc = get_keyed(ctx, db_id, h, key, out, length);
  db_close(ctx, h);
  return rc;
}

uint16_t stored_user(const char* name, USER_DEFINITION* user, const USER_DEFINITION* replace = nullptr) {
  return stored_record(DB_USR, DB_USR, name, user, sizeof *user, replace);
}

// The server numbers the reports of its agents' sessions as the user
// "Administrator": a new database has it, with no password anyone could
// give, and kvxdbini never writes over the administrator's own record.
TEST(Kvxdbini, ANewDatabaseHasTheAdministratorWhomNoPasswordOpensAndARunKeepsIt) {
  const BN_CFG& cfg = *static_cast<const BN_CFG*>(co_croca(env().ctx, 1));
  fs::remove_all(fs::path(cfg.file_path) / "db");
  co_test::Result r = run_kvxdbini();
  EXPECT_THAT(r.err, HasSubstr("Task kvxdbini ended, return code 0.")) << r.err;

  USER_DEFINITION admin{};
  ASSERT_EQ(stored_user("Administrator", &admin), 0);
  EXPECT_STREQ(admin.profile, "KVXADMN");
  EXPECT_EQ(admin.all_trg, 1);
  EXPECT_EQ(admin.tak, 0xFFFFFFFFu);
  EXPECT_EQ(admin.dak, 0xFFFFFFFFu);
  EXPECT_EQ(admin.deleted, 0u);
  EXPECT_EQ(admin.last_seqno, 0u);
  EXPECT_EQ(admin.attempts_left, cfg.max_attempts);
  ASSERT_NE(admin.password[0], '\0') << "an empty password would open the logon to anyone";
  for (const char* word : {"", "*", "Administrator", "admin", "KVXADMN"})
    EXPECT_NE(co_check_pwd(env().ctx, word, admin.password), 0) << word;

  // The administrator set a password and the server numbered requests.
  admin.last_seqno = 41;
  char pwd[16] = "its-own-pw";
  co_crypt_pwd(env().ctx, pwd);
  std::memcpy(admin.password, pwd, sizeof admin.password);
  USER_DEFINITION changed{};
  ASSERT_EQ(stored_user("Administrator", &changed, &admin), 0);
  r = run_kvxdbini();
  EXPECT_THAT(r.err, HasSubstr("Task kvxdbini ended, return code 2004.")) << r.err;
  USER_DEFINITION after{};
  ASSERT_EQ(stored_user("Administrator", &after), 0);
  EXPECT_EQ(after.last_seqno, 41u);
  EXPECT_EQ(co_check_pwd(env().ctx, "its-own-pw", after.password), 0);
}

// kvxdbini with its words, standard input read from a file holding `input`.
co_test::Result run_kvxdbini(const std::string& words, const std::string& input) {
  const fs::path in = env().inst.dir() / "dbini.in";
  co_test::write_file(in, input);
  co_test::Proc p;
  static int seq = 100;
  p.start("/bin/sh", {"-c", "exec " + program().string() + " " + words + " < " + in.string()}, env().inst.dir(),
          seq++);
  return p.wait(60);
}

// The first administrator of a fresh installation logs on with the piped
// password and holds every right; a second first administrator is refused
// with the name of the first, and nothing of it is written.
TEST(KvxdbiniFirstAdmin, MakesTheUserWithEveryRightOnceFromAPipedPassword) {
  const BN_CFG& cfg = *static_cast<const BN_CFG*>(co_croca(env().ctx, 1));
  fs::remove_all(fs::path(cfg.file_path) / "db");
  co_test::Result r = run_kvxdbini("--first-admin ADMIN1", "adm-pw1\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("The user ADMIN1 is the installation's first administrator: profile KVXADMN"));
  EXPECT_THAT(r.err, HasSubstr("KVXDB181I")) << "and in the message log";
  EXPECT_THAT(r.out + r.err, testing::Not(HasSubstr("adm-pw1")));

  USER_DEFINITION admin{};
  ASSERT_EQ(stored_user("ADMIN1", &admin), 0);
  EXPECT_STREQ(admin.profile, "KVXADMN");
  EXPECT_EQ(admin.all_trg, 1);
  EXPECT_EQ(admin.num_trgs, 0);
  EXPECT_EQ(admin.tak, 0xFFFFFFFFu);
  EXPECT_EQ(admin.dak, 0xFFFFFFFFu);
  EXPECT_EQ(admin.attempts_left, cfg.max_attempts);
  EXPECT_EQ(co_check_pwd(env().ctx, "adm-pw1", admin.password), 0);
  EXPECT_NE(co_check_pwd(env().ctx, "adm-pw2", admin.password), 0);
  ASSERT_EQ(stored_user("Administrator", &admin), 0) << "the built-in administrator is there as before";

  AUTH_PROFILE profile{};
  ASSERT_EQ(stored_record(DB_APR, DB_APR, "KVXADMN", &profile, sizeof profile), 0);
  // The session's rights word of the profile holds every right the
  // server checks: configuration, preparation, system and queues at
  // their top level, every change-management and queue right, F and L,
  // and not the restriction to its own target (0x80000).
  const uint8_t* f = profile.flags;
  const uint32_t word = f[0] + f[1] * 4u + f[2] * 16u + f[3] * 256u + f[5] * 4096u + f[4] * 16384u +
                        f[6] * 0x80000u + f[7] * 0x200000u + f[8] * 0x400000u;
  EXPECT_EQ(word, 0x2 | 0x8 | 0xF0 | 0x300 | 0x2000 | 0x8000 | 0x200000 | 0x400000u);
  ak_table keys{};
  for (int32_t db_id : {DB_TAK, DB_DAK}) {
    ASSERT_EQ(stored_record(DB_APR, db_id, "", &keys, sizeof keys), 0) << db_id;
    EXPECT_EQ(keys.entry[31].acc_key, 0x80000000u);
    EXPECT_STREQ(keys.entry[0].short_name, db_id == DB_TAK ? "TAK1" : "DAK1");
  }

  // The administrator changed the server's own target: a later
  // --first-admin leaves it as it is.
  auto own = std::make_unique<DB_TARGET_CONFIG>();
  fill_default_target(cfg, own.get());
  std::strcpy(own->fixed.description, "CHANGED BY THE ADMINISTRATOR");
  uint32_t key[3] = {DB_TRG, 1, 0};
  ASSERT_EQ(add_keyed_rec(env().ctx, DB_TRG, key, own.get(), sizeof *own), DBE_REPLACED);
  const auto changed = stored_records();

  r = run_kvxdbini("--first-admin ADMIN2", "adm-pw2\n");
  EXPECT_EQ(stored_records(), changed);
  EXPECT_NE(r.code, 0);
  EXPECT_THAT(r.err, HasSubstr("KVXDB182E")) << r.err;
  EXPECT_THAT(r.err, HasSubstr("the user ADMIN1")) << r.err;
  EXPECT_EQ(stored_user("ADMIN2", &admin), DBE_NOT_FOUND);
  ASSERT_EQ(stored_user("ADMIN1", &admin), 0);
  EXPECT_EQ(co_check_pwd(env().ctx, "adm-pw1", admin.password), 0) << "the first one is kept";
}

// What cannot make a first administrator is refused with its reason and
// writes no user.
TEST(KvxdbiniFirstAdmin, RefusesABadUserIdPasswordOrWordWithItsReason) {
  const BN_CFG& cfg = *static_cast<const BN_CFG*>(co_croca(env().ctx, 1));
  struct Case {
    const char* words;
    const char* input;
    const char* user;
    const char* message;
  } cases[] = {
      {"--first-admin AB", "adm-pw1\n", "AB", "KVXDB183E: AB cannot be"},
      {"--first-admin ADMINISTR", "adm-pw1\n", "ADMINISTR", "KVXDB183E"},
      {"--first-admin AD-MIN", "adm-pw1\n", "AD-MIN", "KVXDB183E"},
      {"--first-admin ADMIN3", "", "ADMIN3", "KVXDB184E"},
      {"--first-admin ADMIN3", "short\n", "ADMIN3", "KVXDB184E"},
      {"--first-admin ADMIN3", "much-too-long\n", "ADMIN3", "KVXDB184E"},
      {"--first-admin", "adm-pw1\n", "ADMIN3", "KVXDB188E: kvxdbini takes no words but --first-admin and a user ID: "
                                              "--first-admin is not"},
      {"--first ADMIN3", "adm-pw1\n", "ADMIN3", "KVXDB188E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words + std::string(" < ") + c.input);
    fs::remove_all(fs::path(cfg.file_path) / "db");
    const co_test::Result r = run_kvxdbini(c.words, c.input);
    EXPECT_NE(r.code, 0);
    EXPECT_THAT(r.err, HasSubstr(c.message)) << r.err;
    USER_DEFINITION user{};
    EXPECT_NE(stored_user(c.user, &user), 0) << "no user was written";
  }
}

TEST(Kvxdbini, TypeFlagsFollowTheConfigurationAndAnEmptyAddressStaysEmpty) {
  BN_CFG cfg{};
  std::strcpy(cfg.name, "T1");
  const std::pair<uint8_t, uint8_t> cases[] = {{0, 0x22}, {1, 0x24}, {2, 0x28}, {3, 0x28},
                                               {4, 0x28}, {5, 0x24}, {9, 0x22}};
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  for (auto [configuration, flags] : cases) {
    cfg.configuration = configuration;
    fill_default_target(cfg, rec.get());
    EXPECT_EQ(rec->fixed.type, flags) << int(configuration);
  }
  EXPECT_EQ(std::string(rec->fixed.rr.rgn, 8), std::string(8, '\0'));
  EXPECT_EQ(std::string(rec->fixed.rr.ren, 8), std::string(8, '\0'));
}

TEST(Kvxdbini, ExternalRecordBuilderRefusesWhatItCannotWrite) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  fill_default_target(*static_cast<const BN_CFG*>(co_croca(env().ctx, 1)), rec.get());
  const uint32_t key[3] = {4, 1, 0};
  std::vector<uint8_t> ext(65535);
  uint32_t len = static_cast<uint32_t>(ext.size());
  EXPECT_EQ(bld_ext_rec(env().ctx, DB_TRG, key, ext.data(), rec.get(), &len, sizeof *rec), 0);
  EXPECT_EQ(len, 433u);
  struct Case {
    int32_t db_id;
    uint32_t internal_len;
    uint16_t num_hw;
    uint32_t room;
  };
  for (const Case& c : {Case{DB_PRM, sizeof *rec, 0, 65535}, Case{DB_TRG, sizeof *rec - 1, 0, 65535},
                        Case{DB_TRG, sizeof *rec, 1, 65535}, Case{DB_TRG, sizeof *rec, 0, 432}}) {
    rec->num_hw = c.num_hw;
    len = c.room;
    EXPECT_EQ(bld_ext_rec(env().ctx, c.db_id, key, ext.data(), rec.get(), &len, c.internal_len), 0x2107);
  }
}

}  // namespace
