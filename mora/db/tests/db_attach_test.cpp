// Attach and the shared areas across processes: the segment built once per
// generation, a new generation after the configuration signal, two writers
// at once, a writer killed inside a call, the first attach under the keyed
// group's mutex, a text-file call that finds no segment (it builds it, or
// waits for the process that does), and database directories that are
// missing, unwritable or damaged.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/sema4.h"
#include "mora/db/db_api.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_trans.h"
#include "mora/rf/rf_check.h"
#include "mora/rf/rf_layout.h"
#include "mora/db/tests/db_testenv.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using db_test::ReqKey;

// A request record of `pieces` pieces (at least 1), its bytes drawn from seq.
std::vector<uint8_t> request(uint32_t seq, int pieces) {
  ReqKey k(seq);
  std::vector<uint8_t> rec(k.b, k.b + 76);
  rec.resize(76 + (pieces - 1) * (kDbMaxRecLen - 76) + 10, static_cast<uint8_t>(seq));
  return rec;
}

uint16_t put_request(CO_CTX ctx, uint32_t seq, int pieces = 1) {
  uint16_t rc = dbr_in(ctx, 1, DB_RQR);
  if (rc == 0) {
    auto rec = request(seq, pieces);
    ReqKey k(seq);
    rc = db_write(ctx, db_tcb(ctx)->userreq, k.b, rec.data(), static_cast<uint32_t>(rec.size()));
  }
  uint16_t out = dbr_out(ctx, 1, DB_RQR, rc);
  return out ? out : rc;
}

// 0 when the record of seq is there whole, DBE_NOT_FOUND, or another code.
uint16_t check_request(CO_CTX ctx, uint32_t seq, int pieces = 1) {
  uint16_t rc = dbr_in(ctx, 0, DB_RQR);
  std::vector<uint8_t> buf(70000);
  if (rc == 0) {
    ReqKey k(seq);
    rc = db_locate(ctx, db_tcb(ctx)->userreq, k.b, KEY_EQ);
    uint32_t len = static_cast<uint32_t>(buf.size());
    if (rc == 0) rc = db_read(ctx, db_tcb(ctx)->userreq, buf.data(), &len);
    if (rc == 0 && std::vector<uint8_t>(buf.begin(), buf.begin() + len) != request(seq, pieces)) rc = DBE_BAD_RECORD;
  }
  dbr_out(ctx, 0, DB_RQR, rc);
  return rc;
}

// A group-1 attach and detach, nothing else.
uint16_t touch(CO_CTX ctx) {
  uint16_t rc = dbr_in(ctx, 0, DB_RQR);
  dbr_out(ctx, 0, DB_RQR, rc);
  return rc;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class DbAttach : public db_test::DbTest {};

TEST_F(DbAttach, TheSegmentIsBuiltOncePerGenerationForAllProcesses) {
  ASSERT_EQ(touch(ctx()), 0);
  DBR_TCB* tcb = db_tcb(ctx());
  ASSERT_NE(tcb, nullptr);
  EXPECT_NE(tcb->seg_base, nullptr);
  EXPECT_EQ(db_test::cntl()->finitialized, 1);
  EXPECT_EQ(tcb->cat_entry_len, 168);
  EXPECT_EQ(count(log(), "KVXDB007I"), 1u);
  EXPECT_EQ(in_child([](CO_CTX c) { return touch(c); }), 0);
  EXPECT_EQ(count(log(), "KVXDB007I"), 1u) << "a second process maps the loaded segment";
  // A configuration change: the next attach of every task maps and loads the
  // segment of the new generation.
  ++db_test::cntl()->mem_gen;
  co_set_signal(ctx(), CO_EV_DAS, 2);
  ASSERT_EQ(touch(ctx()), 0);
  EXPECT_EQ(count(log(), "KVXDB007I"), 2u);
  EXPECT_NE(co_shmfind(ctx(), "MEM_0001"), nullptr);
  EXPECT_EQ(tcb->seg_base, co_shmfind(ctx(), "MEM_0001"));
  EXPECT_EQ(in_child([](CO_CTX c) { return touch(c); }), 0);
  EXPECT_EQ(count(log(), "KVXDB007I"), 2u);
}

TEST_F(DbAttach, TwoProcessesReadAndWriteAtOnce) {
  constexpr uint32_t kEach = 25;
  auto worker = [](uint32_t base) {
    return [base](CO_CTX c) {
      for (uint32_t i = 0; i < kEach; ++i) {
        int pieces = 1 + static_cast<int>(i % 3);
        if (put_request(c, base + i, pieces) != 0) return 1;
        if (check_request(c, base + i, pieces) != 0) return 2;
      }
      return 0;
    };
  };
  pid_t a = start_child(worker(1000));
  pid_t b = start_child(worker(2000));
  EXPECT_EQ(wait_child(a), 0);
  EXPECT_EQ(wait_child(b), 0);
  for (uint32_t base : {1000u, 2000u})
    for (uint32_t i = 0; i < kEach; ++i) EXPECT_EQ(check_request(ctx(), base + i, 1 + static_cast<int>(i % 3)), 0);
  ASSERT_EQ(dbr_in(ctx(), 0, DB_RQR), 0);
  std::string why;
  EXPECT_EQ(bcheck(db_tcb(ctx())->userreq->cfile, &why), 0) << why;
  dbr_out(ctx(), 0, DB_RQR, 0);
}

TEST_F(DbAttach, AWriterKilledInsideACallIsUndoneAtTheNextAttach) {
  ASSERT_EQ(put_request(ctx(), 1), 0);
  // A reader whose files were open before the writer died.
  fs::path reader_ready = dir() / "reader", go = dir() / "go";
  pid_t reader = start_child([&](CO_CTX c) {
    if (touch(c) != 0) return 1;
    db_test::hand_over_file(reader_ready, "x");
    if (!wait_file(go)) return 2;
    return check_request(c, 2, 3) == DBE_NOT_FOUND && check_request(c, 1) == 0 ? 0 : 3;
  });
  ASSERT_TRUE(wait_file(reader_ready));
  fs::path inside = dir() / "inside";
  pid_t writer = start_child([&](CO_CTX c) {
    if (dbr_in(c, 1, DB_RQR) != 0 || start_trans(c, DB_RQR) != 0) return 1;
    auto rec = request(2, 3);
    ReqKey k(2);
    if (db_write(c, db_tcb(c)->userreq, k.b, rec.data(), static_cast<uint32_t>(rec.size())) != 0) return 2;
    db_test::hand_over_file(inside, "x");
    ::pause();
    return 3;
  });
  ASSERT_TRUE(wait_file(inside));
  ::kill(writer, SIGKILL);
  EXPECT_EQ(wait_child(writer), 128 + SIGKILL);
  uint32_t gen = db_test::cntl()->mem_gen;
  db_test::hand_over_file(go, "x");
  EXPECT_EQ(wait_child(reader), 0);
  EXPECT_TRUE(logged("KVXDB004I"));
  EXPECT_EQ(db_test::cntl()->mem_gen, gen + 1);
  EXPECT_EQ(db_test::cntl()->fwrite_in_prog, 0);
  EXPECT_EQ(check_request(ctx(), 2, 3), DBE_NOT_FOUND);
  EXPECT_EQ(check_request(ctx(), 1), 0);
}

TEST_F(DbAttach, AFirstAttachOfTheTextGroupOpensFilesUnderTheKeyedMutex) {
  ASSERT_EQ(touch(ctx()), 0);  // the segment exists
  ASSERT_EQ(db_start_trans(ctx(), DB_RQR), 0);  // DBR_MEM held between calls
  fs::path done = dir() / "done";
  pid_t child = start_child([&](CO_CTX c) {
    uint8_t buf[16];
    uint16_t rc = db_get(c, DB_CFG, 0, buf, buf, sizeof buf);
    db_test::hand_over_file(done, "x");
    return rc == DBE_BAD_DB_ID || db_ops[DB_CFG].get ? 0 : 1;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(done)) << "the text-group call opened the keyed files while DBR_MEM was held";
  ASSERT_EQ(db_commit(ctx(), DB_RQR), 0);
  EXPECT_EQ(wait_child(child), 0);
}

// A group-0 (text-file) call: reads the base configuration.
uint16_t read_cfg(CO_CTX ctx) {
  uint8_t buf[16];
  return db_get(ctx, DB_CFG, 0, buf, buf, sizeof buf);
}

TEST_F(DbAttach, AFirstTextGroupCallOnAFreshMachineBuildsTheSegment) {
  auto start = Clock::now();
  ASSERT_EQ(read_cfg(ctx()), 0) << log();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(count(log(), "KVXDB007I"), 1u);
  EXPECT_EQ(db_test::cntl()->finitialized, 1);
  EXPECT_EQ(db_tcb(ctx())->seg_base, co_shmfind(ctx(), "MEM_0000"));
  EXPECT_FALSE(co_sema4_held(ctx(), "DBR_MEM"));
  // Built once: another process's calls of either group map it.
  EXPECT_EQ(in_child([](CO_CTX c) { return read_cfg(c) == 0 && touch(c) == 0 ? 0 : 1; }), 0);
  EXPECT_EQ(count(log(), "KVXDB007I"), 1u);
}

TEST_F(DbAttach, ATextGroupCallWaitsForTheSegmentThatAnotherProcessBuilds) {
  ASSERT_EQ(touch(ctx()), 0);  // this task's files are open; segment MEM_0000
  // Another process takes DBR_MEM, moves the generation as a configuration
  // change does, and builds the new segment a while later.
  fs::path holding = dir() / "holding", built = dir() / "built", mapped = dir() / "mapped";
  pid_t builder = start_child([&](CO_CTX c) {
    CO_SEM_REC* mem = nullptr;
    co_open_sema4(c, "DBR_MEM", &mem, 0, CO_SEM_MUTEX);
    co_req_sema4(c, mem, CO_SEM_WAIT_FOREVER);
    ++db_test::cntl()->mem_gen;
    co_set_signal(c, CO_EV_DAS, 2);
    db_test::hand_over_file(holding, "x");
    std::this_thread::sleep_for(300ms);
    uint16_t rc = touch(c);
    db_test::hand_over_file(built, "x");
    co_clear_sema4(c, mem);
    // A segment lives while a task maps it: stay until the other has.
    return rc == 0 && wait_file(mapped) ? 0 : 1;
  });
  ASSERT_TRUE(wait_file(holding));
  EXPECT_EQ(read_cfg(ctx()), 0) << log();
  EXPECT_TRUE(fs::exists(built)) << "the call did not wait for the builder";
  db_test::hand_over_file(mapped, "x");
  EXPECT_EQ(wait_child(builder), 0);
  EXPECT_EQ(count(log(), "KVXDB007I"), 2u) << "built once per generation, by the builder";
  EXPECT_EQ(db_tcb(ctx())->seg_base, co_shmfind(ctx(), "MEM_0001"));
}

// A database directory that the first attach cannot use.
class DbNoDir : public db_test::DbTest {
  bool make_db_dir() const override { return false; }
};

TEST_F(DbNoDir, AMissingDirectoryFailsTheAttachWithTheFileNamed) {
  EXPECT_EQ(touch(ctx()), DBE_IO_ERROR);
  EXPECT_TRUE(logged("KVXDB116E: The database file " + (db_dir() / "userreq").string()));
  EXPECT_EQ(db_tcb(ctx()), nullptr) << "a failed first attach leaves the task unattached";
  EXPECT_EQ(db_test::cntl()->iocb[DBF_USERREQ].use_count, 0);
}

TEST_F(DbNoDir, ADamagedFileFailsTheAttachAndClosesWhatItOpened) {
  fs::create_directories(db_dir());
  db_test::write_file(db_dir() / "users", std::string(4096, '\x5a'));
  EXPECT_EQ(touch(ctx()), DBE_IO_ERROR);
  EXPECT_TRUE(logged("KVXDB116E: The database file " + (db_dir() / "users").string()));
  EXPECT_EQ(db_tcb(ctx()), nullptr);
  EXPECT_EQ(db_test::cntl()->iocb[DBF_USERREQ].use_count, 0) << "userreq, opened before users, closed again";
  // Once the file is whole again the attach succeeds.
  fs::remove(db_dir() / "users");
  EXPECT_EQ(touch(ctx()), 0);
}

TEST_F(DbNoDir, AnUnwritableDirectoryFailsTheAttach) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory; the refusal cannot be shown";
  fs::create_directories(db_dir());
  fs::permissions(db_dir(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(touch(ctx()), DBE_IO_ERROR);
  EXPECT_TRUE(logged("KVXDB116E: The database file " + (db_dir() / "userreq").string()));
  fs::permissions(db_dir(), fs::perms::owner_all);
}

// A process runs a task per session (the connection server): more tasks
// than a file has opener slots use the database at once, each writing and
// reading, and tasks that end leave the others' opens good. The tasks of a
// process share its one open of each file.
class DbManyTasks : public db_test::DbTest {
  std::string cfg_lines() const override { return "MAX LOCAL TARGETS: 300\nMAX CONNECTIONS: 300\n"; }
};

TEST_F(DbManyTasks, MoreTasksThanAFileHasOpenerSlotsUseTheDatabaseAtOnce) {
  constexpr int kTasks = kSlots + 40;
  std::latch first(1), attached(kTasks), halved((kTasks + 1) / 2);  // the even ones
  std::vector<int> outcome(kTasks, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kTasks; ++i) {
    threads.emplace_back([&, i] {
      auto task = std::make_unique<db_test::Task>("dbmany", 0);
      const uint32_t seq = 5000 + static_cast<uint32_t>(i);
      int rc = put_request(task->ctx(), seq, 1 + i % 2);
      if (rc == 0) rc = check_request(task->ctx(), seq, 1 + i % 2);
      if (i == 0) first.count_down();
      attached.arrive_and_wait();
      // Every task is attached now; half of them end, the others read every
      // record once those have gone.
      if (i % 2 == 0) {
        task.reset();
        halved.count_down();
      } else {
        halved.wait();
        for (int j = 0; j < kTasks && rc == 0; ++j)
          rc = check_request(task->ctx(), 5000 + static_cast<uint32_t>(j), 1 + j % 2);
      }
      outcome[i] = rc;
    });
    // Task 0 opens the files first, and it is among those that end.
    if (i == 0) first.wait();
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(outcome[i], 0) << "task " << i;
  EXPECT_FALSE(logged("KVXDB116E")) << log();
  // Once every task has ended, a new attach opens the files again.
  ASSERT_EQ(put_request(ctx(), 9999), 0);
  EXPECT_EQ(check_request(ctx(), 5001, 2), 0);
  ASSERT_EQ(dbr_in(ctx(), 0, DB_RQR), 0);
  std::string why;
  EXPECT_EQ(bcheck(db_tcb(ctx())->userreq->cfile, &why), 0) << why;
  dbr_out(ctx(), 0, DB_RQR, 0);
}

// A machine whose first SERVER entry names a server of which its own
// database holds no target record: an agent machine attaches without a
// local routing name, a server machine cannot.
struct NoServerRecord {
  const char* configuration;
  uint16_t rc;
  bool logs_035;
};
class DbWithoutServerRecord : public db_test::DbTest, public ::testing::WithParamInterface<NoServerRecord> {
  std::string cfg_lines() const override {
    return std::string("CONFIGURATION: ") + GetParam().configuration +
           "\nWORKSTATION NAME: AGT1\nSERVER: SRVA TCP 127.0.0.1\nTARGET ADDRESS: NETAGT\n";
  }
};

TEST_P(DbWithoutServerRecord, OnlyAnAgentMachineAttachesAndItHasNoLocalRoutingName) {
  std::memset(db_test::cntl()->local_ren, 'X', sizeof db_test::cntl()->local_ren);
  EXPECT_EQ(touch(ctx()), GetParam().rc);
  EXPECT_EQ(logged("KVXDB035E"), GetParam().logs_035) << log();
  if (GetParam().rc == 0) { EXPECT_EQ(db_test::cntl()->local_ren[0], 0); }
}

INSTANTIATE_TEST_SUITE_P(Configurations, DbWithoutServerRecord,
                         ::testing::Values(NoServerRecord{"CLIENT", 0, false}, NoServerRecord{"BASE", 0, false},
                                           NoServerRecord{"SERVER_WITH_COMMS", DBE_NO_MEMORY, true}),
                         [](const auto& info) { return std::string(info.param.configuration); });

}  // namespace
