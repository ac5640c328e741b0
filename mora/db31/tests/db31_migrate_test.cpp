// db_mig_das on a previous-layout database made by the tests' generator
// (db31_records.h, written through kvxdb31 with native-order keys): every
// record reads back through the current library (the program db31read, a
// process linked with kvxdb) as it read through kvxdb31 before; stand-alone
// and beside a running system; a second run and a failing middle step
// change no table.
//
// The test process itself ends its task at once: the generator, the
// migration and the reader each run in a process of their own, so that
// the migration's task is the only one attached unless a test keeps
// another one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mora/db/tests/db_testenv.h"
#include "mora/db31/kvxdb31.h"
#include "mora/db31/tests/db31_records.h"

namespace {

namespace fs = std::filesystem;
using db_test::read_file;
using db_test::Task;
using db_test::write_file;

const char* const kTables[] = {"catalog", "trgcfg", "cmstatus", "trggrp", "dyntggrp",
                               "auth",    "users",  "userreq",  "snacorr"};

class Migrate31 : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    end_task();
    ASSERT_EQ(in_child([&](CO_CTX ctx) {
                std::string failed;
                uint16_t rc = db31_records::write_all(ctx, &failed);
                if (rc != 0) std::fprintf(stderr, "writing %s: %04x\n", failed.c_str(), rc);
                write_file(dir() / "old.dump", db31_records::dump_all(ctx));
                return rc == 0 ? 0 : 1;
              }),
              0);
    old_dump_ = read_file(dir() / "old.dump");
  }

  // Runs db_mig_das in a child process: its result.
  uint16_t migrate() {
    fs::remove(dir() / "rc");
    int exit = in_child([&](CO_CTX ctx) {
      write_file(dir() / "rc", std::to_string(db_mig_das(ctx)));
      return 0;
    });
    EXPECT_EQ(exit, 0);
    return static_cast<uint16_t>(std::stoul(read_file(dir() / "rc")));
  }

  // The dump of the records read through the current library.
  std::string read_current() {
    fs::path out = dir() / "new.dump";
    fs::remove(out);
    pid_t pid = ::fork();
    if (pid == 0) {
      std::string prog = std::string(std::getenv("KVX_BIN")) + "/db31read";
      ::execl(prog.c_str(), "db31read", out.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    EXPECT_EQ(wait_child(pid), 0);
    return read_file(out);
  }

  // The bytes of every file of the database directory, by name, without
  // the change counter at the start of a table: an open for update counts
  // its own brackets (the reset of the write mark) there.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(db_dir())) {
      if (e.path().extension() == ".jnl") continue;
      std::string bytes = read_file(e.path());
      out[e.path().filename().string()] = bytes.size() > 4 ? bytes.substr(4) : bytes;
    }
    return out;
  }

  // The dump without its last line (the product list in key order), and
  // that line.
  static std::pair<std::string, std::string> split(const std::string& dump) {
    size_t last = dump.rfind('\n', dump.size() - 2);
    return {dump.substr(0, last + 1), dump.substr(last + 1)};
  }

  std::string old_dump_;
};

TEST_F(Migrate31, GeneratorWroteEveryRecordInTheMachinesOrder) {
  auto [records, order] = split(old_dump_);
  std::istringstream lines(records);
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n) EXPECT_NE(line.find(" rc=0000 "), std::string::npos) << line;
  EXPECT_EQ(n, 3 + 3 + 2 + 6 + 3 + 3);
  // 256 is 00 01 in the machine's order: it sorts before 1 and 2.
  EXPECT_EQ(order.substr(0, order.find(" rc=")), "prd list: 256 1 2");
}

TEST_F(Migrate31, StandAloneRunConvertsEveryTableAndASecondRunChangesNothing) {
  ASSERT_EQ(migrate(), 0);
  for (const char* t : kTables) {
    EXPECT_TRUE(fs::exists(db_dir() / (std::string(t) + ".old"))) << t;
    EXPECT_FALSE(fs::exists(db_dir() / (std::string(t) + ".new"))) << t;
    // The correlator table is not carried over: the current library makes
    // an empty one when it first opens it.
    EXPECT_EQ(fs::exists(db_dir() / t), std::string(t) != "snacorr") << t;
  }
  EXPECT_TRUE(fs::exists(db_dir() / "catalog.mig"));

  auto [old_records, old_order] = split(old_dump_);
  auto [records, order] = split(read_current());
  EXPECT_EQ(records, old_records);
  EXPECT_EQ(order.substr(0, order.find(" rc=")), "prd list: 1 2 256");

  // Over tables already converted, the first rename finds "catalog.old".
  auto before = files();
  size_t from = log_size();
  EXPECT_EQ(migrate(), DBE_IO_ERROR);
  EXPECT_TRUE(logged("KVXDB036E", from));
  EXPECT_TRUE(logged((db_dir() / "catalog").string(), from));
  auto after = files();
  for (const auto& [name, bytes] : before) {
    if (name == "snacorr") continue;  // the current library's reader made it
    EXPECT_TRUE(after.count(name) && after[name] == bytes) << name << " changed";
  }
  EXPECT_EQ(split(read_current()).first, old_records);
}

TEST_F(Migrate31, BesideARunningSystemTheNewFilesWaitBesideTheUntouchedTables) {
  Task running("running");  // a second task attached to the shared control area
  auto before = files();
  ASSERT_EQ(migrate(), 0);
  auto after = files();
  for (const char* t : kTables) {
    EXPECT_FALSE(fs::exists(db_dir() / (std::string(t) + ".old"))) << t;
    EXPECT_TRUE(fs::exists(db_dir() / (std::string(t) + ".new"))) << t;
    // Started by hand (no request status file): the old correlators go.
    if (std::string(t) != "snacorr") {
      EXPECT_TRUE(after[t] == before[t]) << t << " changed";
    }
  }
  EXPECT_FALSE(fs::exists(db_dir() / "snacorr"));
  EXPECT_TRUE(fs::exists(db_dir() / "catalog.mig"));

  // Moving the new files into place is the caller's part.
  for (const char* t : kTables) fs::rename(db_dir() / (std::string(t) + ".new"), db_dir() / t);
  running.end();
  EXPECT_EQ(split(read_current()).first, split(old_dump_).first);
}

TEST_F(Migrate31, FailingMiddleStepKeepsTheEarlierResultsAndLeavesLaterTablesAsTheyWere) {
  write_file(db_dir() / "trggrp.old", "left by someone");
  auto before = files();
  size_t from = log_size();
  EXPECT_EQ(migrate(), DBE_IO_ERROR);
  EXPECT_TRUE(logged("KVXDB036E", from));
  EXPECT_TRUE(logged((db_dir() / "trggrp").string(), from));
  EXPECT_FALSE(fs::exists(db_dir() / "catalog.mig"));
  auto after = files();
  // Steps 1 to 3 are done: each old table kept under ".old" as it was.
  for (const char* t : {"catalog", "trgcfg", "cmstatus"}) {
    EXPECT_TRUE(after[std::string(t) + ".old"] == before[t]) << t;
    EXPECT_FALSE(after.count(std::string(t) + ".new")) << t;
  }
  // The failing table and every later one is still the old table.
  for (const char* t : {"trggrp", "dyntggrp", "auth", "users", "userreq", "snacorr"})
    EXPECT_TRUE(after[t] == before[t]) << t << " changed";
  for (const char* t : {"dyntggrp", "auth", "users", "userreq", "snacorr"})
    EXPECT_FALSE(after.count(std::string(t) + ".old")) << t;
  EXPECT_EQ(read_file(db_dir() / "trggrp.old"), "left by someone");
}

}  // namespace
