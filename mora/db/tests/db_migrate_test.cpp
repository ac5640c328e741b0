// The migration of a previous-layout database (made by db_mig_oldlayout.h):
// every record read back through the record API, the old names removed or
// set aside, a second run that changes nothing, runs killed inside a step
// and resumed, and the states and inputs that stop it.
#include "mora/db/db_migrate.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "mora/db/db_attach.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_user.h"
#include "mora/db/tests/db_mig_oldlayout.h"
#include "mora/db/tests/db_trg_testutil.h"

namespace {

namespace fs = std::filesystem;
using db_test::cntl;

// The tests write old files into db() and run db_mig_das over them. The expect_ methods then read
// the new records, and the values they want are the literals of db_mig_oldlayout.h, so a change to
// the standard database there has to be carried into them as well.
class MigrateTest : public db_test::DbTest {
 protected:
  fs::path db() const { return db_dir(); }

  // A user, profile or access key table through the record API.
  uint16_t read_named(int32_t db_id, const char* name, void* rec, uint32_t len) {
    // The key is passed as an array of one name pointer. The access key tables are read with an
    // empty name.
    return db_get(ctx(), db_id, 1, &name, rec, len);
  }

  void expect_catalog() {
    // The number is the entry's place in the old file, which the migration has to keep, since the
    // CM status entries refer to it. Place 2 is the free entry, so the wanted numbers go from 1 to
    // 3.
    for (auto [n, name, descr] : {std::tuple{0, "A.B.REF", "first"}, std::tuple{1, "A.C", "second"},
                                 std::tuple{3, "D.E.F", "fourth"}, std::tuple{4, "X", "fifth"}}) {
      SCOPED_TRACE(name);
      dc_glob glob;
      co_dot_to_glob(ctx(), &glob, name);
      const dc_glob* key = &glob;
      auto e = std::make_unique<cat_entry>();
      ASSERT_EQ(db_get(ctx(), DB_CAT, 1, &key, e.get(), CAT_ENTRY_LEN), 0);
      EXPECT_STREQ(e->description, descr);
      // The old entry held its own index in the low bits of this field, so D.E.F from place 3 must
      // read CLASS_SOFTWARE | 3.
      EXPECT_EQ(e->obj_type, CLASS_SOFTWARE | static_cast<uint32_t>(n));
      EXPECT_STREQ(e->code_page, "850");
      EXPECT_EQ(e->caller91, 0x11);
      EXPECT_EQ(e->not_committed, 0);
      EXPECT_EQ(e->compress[0], 0x42);
      EXPECT_EQ(e->flag2462, 3);
      // In the old entry the two 16-bit values and the 32-bit one followed each other at 340, 342
      // and 344. In the record the last one starts at offset 6 of caller350, not 4, so a block
      // copy of the eight old bytes would fail here.
      uint16_t c350, c352;
      uint32_t c356;
      std::memcpy(&c350, e->caller350, 2);
      std::memcpy(&c352, e->caller350 + 2, 2);
      std::memcpy(&c356, e->caller350 + 6, 4);
      EXPECT_EQ(c350, 7);
      EXPECT_EQ(c352, 9);
      EXPECT_EQ(c356, 0x01020304u);
      EXPECT_STREQ(e->local_names[0], n == 0 ? "/opt/a" : "");
      // Starting from 0xFFFF keeps a lookup that sets nothing from passing for number 0.
      uint16_t cf = 0xFFFF;
      // get_cat_num runs between dbr_in and dbr_out. Its own check is an EXPECT, so that dbr_out
      // is still reached when the lookup fails.
      ASSERT_EQ(dbr_in(ctx(), 0, DB_CAT), 0);
      EXPECT_EQ(get_cat_num(ctx(), &cf, &glob), 0);
      dbr_out(ctx(), 0, DB_CAT, 0);
      EXPECT_EQ(cf, n);
    }
    // The free entry counts as initialised but not as actual: five places in the old file, four of
    // them named.
    EXPECT_EQ(cntl()->num_cats_inited, 5u);
    EXPECT_EQ(cntl()->num_cats_actual, 4u);
  }

  // What differs from target to target; the values that target_text writes alike for them are
  // checked as literals in the loop.
  struct TrgWant {
    const char* name;
    uint32_t number;
    uint8_t type, mode;
    const char* server;
  };

  void expect_targets() {
    // The numbers follow the alphabetical order of the names, not the order in which
    // standard_targets writes them: ws1 is written first and gets 5. remcli finds its server in
    // remsrv, the other target of NET2. orphan is alone in NET3, so its server name stays empty
    // and its type carries both the local and the remote bit.
    const TrgWant want[] = {
        {"alpha", 1, DB_TARGET_LOCAL | DB_CLIENT, DB_TARGET_PULL, "ws1"},
        {"orphan", 2, DB_TARGET_LOCAL | DB_TARGET_REMOTE | DB_BASE_SYS, DB_TARGET_PUSH, ""},
        {"remcli", 3, DB_TARGET_REMOTE | DB_CLIENT, DB_TARGET_PUSH, "remsrv"},
        {"remsrv", 4, DB_TARGET_REMOTE | DB_SERVER, DB_TARGET_PUSH, "remsrv"},
        {"ws1", 5, DB_TARGET_LOCAL | DB_SERVER, DB_TARGET_PUSH, "ws1"},
    };
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    for (const TrgWant& w : want) {
      SCOPED_TRACE(w.name);
      EXPECT_EQ(trg_test::number(ctx(), w.name), w.number);
      ASSERT_EQ(trg_test::get(ctx(), w.name, rec.get(), sizeof *rec), 0);
      EXPECT_EQ(rec->fixed.type, w.type);
      EXPECT_EQ(rec->fixed.mode, w.mode);
      EXPECT_STREQ(rec->server_name, w.server);
      EXPECT_EQ(std::string(rec->fixed.description), std::string("target ") + w.name);
      EXPECT_EQ(rec->fixed.os_code, 5);
      EXPECT_EQ(rec->fixed.windows[0].start.hour, 8);
      EXPECT_EQ(rec->fixed.windows[0].start.minute, 30);
      EXPECT_EQ(rec->fixed.windows[0].end.hour, 17);
      EXPECT_EQ(rec->fixed.log[1], 2);
      EXPECT_STREQ(rec->lan_address, "10.0.0.1");
      EXPECT_EQ(std::string(rec->customer), std::string("Customer of ") + w.name);
      // The old file has two MANAGER ADDRESS lines, which become one text joined by a line feed.
      EXPECT_STREQ(rec->manager_address, "Street 1\nTown");
      EXPECT_EQ(rec->network_config.protocol, 1);
      // This is the HARDWARE PARMS line inside the target's own file. The parameters from the
      // separate target_hw file go to the DB_THW record checked below, so alpha has CPU here and
      // RAM and DISK there.
      ASSERT_EQ(rec->num_hw, 1);
      EXPECT_STREQ(rec->hw[0].name, "CPU");
      EXPECT_STREQ(rec->hw[0].value, "486");
    }
    auto hw = std::make_unique<DB_TARGET_HW>();
    const char* alpha = "alpha";
    ASSERT_EQ(db_get(ctx(), DB_THW, 1, &alpha, hw.get(), sizeof *hw), 0);
    ASSERT_EQ(hw->num_hw, 2);
    EXPECT_STREQ(hw->hw[1].name, "DISK");
    EXPECT_STREQ(hw->hw[1].value, "540");
    const char* remsrv = "remsrv";
    // write_target writes no hardware file for an empty list, and the migration must not make up
    // an empty record for it.
    EXPECT_EQ(db_get(ctx(), DB_THW, 1, &remsrv, hw.get(), sizeof *hw), DBE_NOT_FOUND);
    auto prm = std::make_unique<DB_TARGET_PARMS>();
    ASSERT_EQ(db_get(ctx(), DB_PRM, 1, &alpha, prm.get(), sizeof *prm), 0);
    ASSERT_EQ(prm->num_parms, 2);
    EXPECT_STREQ(prm->parm[1].name, "TZ");
    EXPECT_STREQ(prm->parm[1].value, "CET");
  }

  void expect_cm_status() {
    uint32_t list[8] = {};
    uint32_t count = 0;
    ASSERT_EQ(db_cm_by_trg(ctx(), "alpha", list, sizeof list, &count), 0);
    EXPECT_EQ(count, 3u);
    // A list word is the catalog number times 256 plus the status, so the last old entry {3, 0x20}
    // gives 768 + 32 = 800.
    EXPECT_EQ(list[0], 0u * 256 + 0x80);
    EXPECT_EQ(list[2], 3u * 256 + 0x20);  // entry 1 is free
    ASSERT_EQ(db_cm_by_trg(ctx(), "ws1", list, sizeof list, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(list[0], 1u * 256 + 0x80);
    // A target without an old file has a record without entries.
    EXPECT_EQ(db_cm_by_trg(ctx(), "remcli", list, sizeof list, &count), 0);
    // count still held 1 from ws1, so a zero here shows that the call sets it for an empty record
    // too.
    EXPECT_EQ(count, 0u);
    // The change file's side: target 1 (alpha) holds 0x20 on D.E.F.
    dc_glob glob;
    co_dot_to_glob(ctx(), &glob, "D.E.F");
    // The result is indexed by target number, so it needs room beyond 5, the highest number that
    // expect_targets wants.
    uint8_t by_cat[16] = {};
    ASSERT_EQ(db_cm_by_cat(ctx(), &glob, by_cat, sizeof by_cat), 0);
    EXPECT_EQ(by_cat[1], 0x20);
  }

  void expect_groups() {
    auto g = std::make_unique<DB_TARGET_GROUP>();
    const char* g1 = "G1";
    ASSERT_EQ(db_get(ctx(), DB_TG, 1, &g1, g.get(), sizeof *g), 0);
    // raw looks into the same buffer as g, so after the second db_get it shows G2 without being
    // set again.
    auto* raw = reinterpret_cast<const uint8_t*>(g.get());
    EXPECT_STREQ(g->description, "group G1");
    EXPECT_EQ(raw[144], 0x40);
    EXPECT_EQ(raw[145], 4);
    EXPECT_EQ(raw[TG_MODE_OFF], DB_TARGET_PUSH);
    uint16_t n, tsps;
    std::memcpy(&n, raw + TG_COUNT_OFF, 2);
    std::memcpy(&tsps, raw + TG_COUNT_OFF + 2, 2);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(tsps, 2);
    EXPECT_STREQ(g->members[0], "alpha");
    EXPECT_STREQ(g->members[1], "remcli");
    const char* g2 = "G2";
    ASSERT_EQ(db_get(ctx(), DB_TG, 1, &g2, g.get(), sizeof *g), 0);
    EXPECT_EQ(raw[TG_MODE_OFF], DB_TARGET_FOCAL);
  }

  // The old layout has no user records: the names come from the USER lines of the target files.
  // fred stands in alpha and remcli and gets these two as his list, while "bad name" holds a
  // blank, gets no record and leaves a warning in the log.
  void expect_users_and_auth() {
    auto u = std::make_unique<USER_DEFINITION>();
    ASSERT_EQ(read_named(DB_USR, "fred", u.get(), sizeof *u), 0);
    EXPECT_STREQ(u->descr, "User record built by migration process");
    EXPECT_STREQ(u->profile, "KVXUSER");
    EXPECT_EQ(u->all_trg, 0);
    ASSERT_EQ(u->num_trgs, 2);
    EXPECT_STREQ(u->trgs[0], "alpha");
    EXPECT_STREQ(u->trgs[1], "remcli");
    EXPECT_EQ(u->attempts_left, croca->bn_cfg.max_attempts);
    // Administrator is named by ws1 alone and still gets access to all targets, with an empty
    // list.
    ASSERT_EQ(read_named(DB_USR, "Administrator", u.get(), sizeof *u), 0);
    EXPECT_EQ(u->all_trg, 1);
    EXPECT_EQ(u->num_trgs, 0);
    ASSERT_EQ(read_named(DB_USR, "root", u.get(), sizeof *u), 0);
    EXPECT_STREQ(u->profile, "KVXADMN");
    EXPECT_EQ(u->tak, UINT32_MAX);
    // No old file names this user; the migration has to add the record by itself.
    EXPECT_EQ(read_named(DB_USR, "remuser", u.get(), sizeof *u), 0);
    EXPECT_EQ(read_named(DB_USR, "bad name", u.get(), sizeof *u), DBE_NOT_FOUND);
    EXPECT_TRUE(logged("KVXDB146W"));

    AUTH_PROFILE p = {};
    ASSERT_EQ(read_named(DB_APR, "KVXADMN", &p, sizeof p), 0);
    // An index stands for the same area in the profiles checked here: CONFIG_ADMN lands in
    // flags[0] of KVXADMN and CONFIG_USER in flags[0] of KVXUSER. MODIFY becomes 2, VIEW 1, ALL
    // 15, and INSTALL 1.
    EXPECT_EQ(p.flags[0], 2);   // CONFIG_ADMN: MODIFY
    EXPECT_EQ(p.flags[2], 15);  // CM_ADMN: ALL
    EXPECT_EQ(p.flags[6], 1);   // TARGET_ADMN: OWN_TARGET
    EXPECT_EQ(p.flags[7], 1);
    EXPECT_EQ(p.flags[8], 1);
    ASSERT_EQ(read_named(DB_APR, "KVXUSER", &p, sizeof p), 0);
    EXPECT_EQ(p.flags[0], 1);
    EXPECT_EQ(p.flags[2], 1);
    EXPECT_EQ(p.flags[7], 0);
    ASSERT_EQ(read_named(DB_APR, "KVXBLD", &p, sizeof p), 0);
    EXPECT_EQ(p.flags[1], 2);
    // Entry i has the single bit i as its key, from 1 at entry 0 to 0x80000000 at entry 31. The 32
    // bits together give UINT32_MAX, the value wanted above in the tak field of root.
    for (int32_t id : {DB_TAK, DB_DAK}) {
      auto t = std::make_unique<ak_table>();
      ASSERT_EQ(read_named(id, "", t.get(), sizeof *t), 0);
      const char* prefix = id == DB_TAK ? "TAK" : "DAK";
      EXPECT_EQ(std::string(t->entry[0].short_name), std::string(prefix) + "1");
      EXPECT_EQ(t->entry[0].acc_key, 1u);
      EXPECT_EQ(std::string(t->entry[31].short_name), std::string(prefix) + "32");
      EXPECT_EQ(t->entry[31].acc_key, 0x80000000u);
      EXPECT_EQ(std::string(t->entry[31].descr), std::string("This is ") + prefix + "32");
    }
  }

  // The list holds the old directories as well as the intermediate names a run gives them, so a
  // step that stopped between its rename and its cleanup shows up here.
  void expect_old_names() {
    EXPECT_TRUE(fs::exists(db() / "catalog.old.done"));
    EXPECT_TRUE(fs::exists(db() / "user_config"));
    for (const char* gone : {"catalog.old", "target_config", "target_tmp", "target_del", "target_hw", "parms",
                             "cm_status", "cm_status.old", "target_group", "target_group.old"})
      EXPECT_FALSE(fs::exists(db() / gone)) << gone;
  }

  // An ASSERT that fails in one of these methods leaves only that method, so the checks after it
  // still run and report.
  void expect_migrated() {
    expect_old_names();
    expect_catalog();
    expect_targets();
    expect_cm_status();
    expect_groups();
    expect_users_and_auth();
  }

  void write_standard() {
    mig_test::write_standard(ctx(), db());
    // One more user: the administrator of this platform.
    mig_test::OldTarget ws1 = mig_test::standard_targets()[0];
    // Relies on ws1 being the first of standard_targets. write_target then writes its file anew
    // with both users, Administrator and root.
    ws1.users.push_back("root");
    mig_test::write_target(db(), ws1);
  }

  // Every file of the installation but the engine's journals, by path.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir())) {
      if (!e.is_regular_file() || e.path().extension() == ".jnl" || e.path().filename() == "kvxlog") continue;
      if (e.path().string().find("/tmp/") != std::string::npos) continue;
      files[e.path().string()] = db_test::read_file(e.path());
    }
    return files;
  }
};

TEST_F(MigrateTest, EveryRecordOfThePreviousLayoutReadsBackThroughTheRecordApi) {
  write_standard();
  ASSERT_EQ(db_mig_das(ctx()), 0);
  // This is the message a run gives when there is nothing left to migrate, so it must be absent
  // after the first one.
  EXPECT_FALSE(logged("KVXDB038I"));
  expect_migrated();
  // Five local targets leave MAX LOCAL TARGETS as it was.
  EXPECT_EQ(db_test::read_file(dir() / "qlon.cfg").find("MAX LOCAL TARGETS"), std::string::npos);
}

TEST_F(MigrateTest, SecondRunChangesNothingAndSaysSo) {
  write_standard();
  ASSERT_EQ(db_mig_das(ctx()), 0);
  auto before = snapshot();
  // Taken after the first run, so that the search below sees only what the second run logs.
  size_t from = log_size();
  ASSERT_EQ(db_mig_das(ctx()), 0);
  EXPECT_TRUE(logged("KVXDB038I", from));
  EXPECT_EQ(snapshot(), before);
  expect_migrated();
}

// A child runs the migration until it blocks reading an old file that is a
// FIFO, and is killed there, holding both database mutexes. The parent puts
// the real file in its place (in the directory's intermediate name) and runs
// the migration again: it completes from where the child stopped.
class MigrateKillTest : public MigrateTest {
 protected:
  // fifo is the path under the old name, real_place the path of the same file once the step has
  // renamed its directory, and expect_dir a directory that must exist if the child died inside the
  // intended step.
  void kill_inside(const fs::path& fifo, const fs::path& real_place, const std::string& real_text,
                   const char* expect_dir) {
    write_standard();
    // mkfifo fails on an existing name, so a regular file there has to go first. Where there is
    // none, remove does nothing.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = start_child([](CO_CTX c) { return db_mig_das(c); });
    int writer = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The non-blocking open for writing succeeds once the child has the
    // FIFO open for reading: it is inside the step now.
    fs::path open_at = fifo;
    while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
      // The child may rename the directory between two tries, and the FIFO moves along with it.
      // From then on the old path would never open.
      if (!fs::exists(open_at)) open_at = real_place;
      writer = ::open(open_at.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(writer, 0) << "the child never opened the FIFO";
    ::kill(pid, SIGKILL);
    // A death by signal is reported as 128 plus its number, here 128 + 9 = 137. The write end is
    // closed only after this: with no writer left, the child's read would return end of file and
    // it could go on with an empty file.
    EXPECT_EQ(wait_child(pid), 128 + SIGKILL);
    ::close(writer);
    EXPECT_TRUE(fs::exists(db() / expect_dir));
    // The FIFO must be removed before the real file is written, because opening a FIFO for writing
    // blocks while nobody reads it.
    fs::remove(real_place);
    db_test::write_file(real_place, real_text);
    ASSERT_EQ(db_mig_das(ctx()), 0) << log();
    expect_migrated();
  }
};

TEST_F(MigrateKillTest, KilledInsideTheTargetStepResumesToTheSameDatabase) {
  // remcli has no hardware file in the standard database, so this adds one. expect_targets still
  // holds, as it asks for the hardware records of alpha and remsrv only.
  std::string hw = mig_test::parms_text({{"CPU", "486"}}, "=");
  kill_inside(db() / "target_hw" / "remcli", db() / "target_hw" / "remcli", hw, "target_tmp");
}

TEST_F(MigrateKillTest, KilledInsideTheCmStatusStepResumesToTheSameDatabase) {
  // The replacement holds the same entry that write_standard gave ws1, so the resumed run must
  // reach the ordinary result.
  kill_inside(db() / "cm_status" / "ws1", db() / "cm_status.old" / "ws1", mig_test::cms_bytes({{1, 0x80}}),
              "cm_status.old");
}

TEST_F(MigrateTest, BothGroupDirectoriesStopTheRunWithItsState) {
  write_standard();
  // With the old and the intermediate name both present the run cannot tell which one holds the
  // data, so it must leave both alone.
  fs::create_directories(db() / "target_group.old");
  EXPECT_EQ(db_mig_das(ctx()), DBE_MIGRATION);
  EXPECT_TRUE(fs::exists(db() / "target_group"));
  EXPECT_TRUE(fs::exists(db() / "target_group.old"));
}

TEST_F(MigrateTest, TargetDirectoriesInAnUnknownStateStopTheRun) {
  write_standard();
  // write_target creates all three directories even when it has no file for them, so target_config
  // without parms is no state of an old database.
  fs::remove_all(db() / "parms");
  EXPECT_EQ(db_mig_das(ctx()), DBE_MIGRATION);
  EXPECT_TRUE(fs::exists(db() / "target_config"));
}

TEST_F(MigrateTest, CmStatusOfAMissingCatalogEntryStopsAndResumesOnceRepaired) {
  write_standard();
  // Index 5 lies one behind the five migrated catalog entries.
  mig_test::write_cms(db(), "remsrv", {{5, 0x80}});
  EXPECT_EQ(db_mig_das(ctx()), DBE_IO_ERROR);
  EXPECT_TRUE(logged("KVXDB039E"));
  ASSERT_TRUE(fs::exists(db() / "cm_status.old" / "remsrv"));
  // An empty file is a valid one with no entries. The repair is made under cm_status.old, since
  // the failed run had already renamed the directory.
  db_test::write_file(db() / "cm_status.old" / "remsrv", "");
  ASSERT_EQ(db_mig_das(ctx()), 0);
  expect_migrated();
}

TEST_F(MigrateTest, UserOfSeventeenTargetsMayLogInEverywhere) {
  mig_test::write_catalog(ctx(), db(), {{"A", "", ""}});
  // wide is named by t100 to t116. Instead of seventeen list entries the record gets all_trg and
  // an empty list, whereas narrow, named once, keeps its list.
  for (int i = 0; i < 17; ++i)
    mig_test::write_target(db(), {"t" + std::to_string(100 + i), "push", "", "T" + std::to_string(i), {"wide"}, {}, {}});
  mig_test::write_target(db(), {"ws1", "push", "", "WS1", {"narrow"}, {}, {}});
  ASSERT_EQ(db_mig_das(ctx()), 0);
  auto u = std::make_unique<USER_DEFINITION>();
  ASSERT_EQ(read_named(DB_USR, "wide", u.get(), sizeof *u), 0);
  EXPECT_EQ(u->all_trg, 1);
  EXPECT_EQ(u->num_trgs, 0);
  EXPECT_EQ(u->trgs[0][0], '\0');
  ASSERT_EQ(read_named(DB_USR, "narrow", u.get(), sizeof *u), 0);
  EXPECT_EQ(u->all_trg, 0);
  EXPECT_EQ(u->num_trgs, 1);
}

// MAX LOCAL TARGETS below the number of local targets is raised to ten
// above it (a value up to 512 needs no line of its own in qlon.cfg).
class MigrateLocalLimitTest : public MigrateTest {
 protected:
  std::string cfg_lines() const override { return "MAX LOCAL TARGETS: 10\n"; }
};

TEST_F(MigrateLocalLimitTest, ManyLocalTargetsRaiseMaxLocalTargets) {
  mig_test::write_catalog(ctx(), db(), {{"A", "", ""}});
  for (int i = 0; i < 11; ++i)
    mig_test::write_target(db(), {"t" + std::to_string(100 + i), "push", "", "T", {}, {}, {}});
  mig_test::write_target(db(), {"ws1", "push", "", "WS1", {}, {}, {}});
  // Shows that the line from cfg_lines was in force before the run. The eleven targets and ws1
  // make twelve local ones, over the limit of 10, and the new limit is 12 + 10 = 22.
  ASSERT_EQ(croca->bn_cfg.max_local_targets, 10u);
  ASSERT_EQ(db_mig_das(ctx()), 0);
  EXPECT_EQ(croca->bn_cfg.max_local_targets, 22u);
  EXPECT_EQ(db_test::read_file(dir() / "qlon.cfg").find("MAX LOCAL TARGETS: 10"), std::string::npos);
}

// Names and files of the old database that cannot become keys or records
// stop the run with a message, leaving the old data where it was.
TEST_F(MigrateTest, TargetNameThatCannotBeAKeyIsRefused) {
  write_standard();
  // Seventy characters make a valid file name but no valid key. The file is looked for in
  // target_tmp below because the directory is renamed before its names are checked.
  mig_test::write_target(db(), {std::string(70, 'n'), "push", "", "N", {}, {}, {}});
  EXPECT_EQ(db_mig_das(ctx()), DBE_IO_ERROR);
  EXPECT_TRUE(logged("KVXDB037E"));
  EXPECT_TRUE(fs::exists(db() / "target_tmp" / std::string(70, 'n')));
}

// The first four entries are written before the damage shows; once the
// old file is whole again the next run resumes over them.
TEST_F(MigrateTest, CatalogOfATruncatedEntryIsRefusedAndResumedOnceRepaired) {
  write_standard();
  std::string whole = db_test::read_file(db() / "catalog");
  // Leaves 5110 bytes: four whole entries of 1024 and a fifth of 1014.
  fs::resize_file(db() / "catalog", 5 * 1024 - 10);
  EXPECT_EQ(db_mig_das(ctx()), DBE_IO_ERROR);
  EXPECT_TRUE(logged("KVXDB037E"));
  EXPECT_TRUE(fs::exists(db() / "catalog.old"));
  // The target step must not have begun, as the catalog step before it failed.
  EXPECT_TRUE(fs::exists(db() / "target_config"));
  // The repaired file goes to the name the first run gave it; that is where the next run takes up
  // the work.
  db_test::write_file(db() / "catalog.old", whole);
  ASSERT_EQ(db_mig_das(ctx()), 0);
  expect_migrated();
}

}  // namespace
