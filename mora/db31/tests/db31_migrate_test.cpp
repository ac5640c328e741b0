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

#include <cstring>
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
                write_file(dir() / "old.dump",
                           db31_records::dump_all(ctx) + db31_records::dump_corr(ctx, "FUNC1"));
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

  // The dump of the records read through the current library, and the
  // correlators of the functions named.
  std::string read_current(std::vector<std::string> functions = {"FUNC1"}) {
    fs::path out = dir() / "new.dump";
    fs::remove(out);
    std::string prog = std::string(std::getenv("KVX_BIN")) + "/db31read";
    std::vector<std::string> args = {"db31read", out.string()};
    args.insert(args.end(), functions.begin(), functions.end());
    pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(prog.c_str(), argv.data());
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

  // The record lines of a dump (what the migration carries over).
  static std::string records(const std::string& dump) {
    std::istringstream in(dump);
    std::string out;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("prd list:", 0) != 0 && line.rfind("coo ", 0) != 0) out += line + "\n";
    return out;
  }
  // The line of a dump that begins with `prefix`, up to its " rc=".
  static std::string line(const std::string& dump, const std::string& prefix) {
    size_t at = dump.find("\n" + prefix);
    if (at == std::string::npos) return "";
    std::string l = dump.substr(at + 1, dump.find('\n', at + 1) - at - 1);
    return l.substr(0, l.find(" rc="));
  }
  // The result code on the line that begins with `prefix`.
  static std::string rc(const std::string& dump, const std::string& prefix) {
    size_t at = dump.find("\n" + prefix);
    if (at == std::string::npos) return "";
    size_t r = dump.find(" rc=", at);
    return dump.substr(r + 4, 4);
  }

  std::string old_dump_;
};

TEST_F(Migrate31, GeneratorWroteEveryRecordInTheMachinesOrder) {
  std::istringstream lines(records(old_dump_));
  int n = 0;
  for (std::string l; std::getline(lines, l); ++n) EXPECT_NE(l.find(" rc=0000"), std::string::npos) << l;
  // requests 4, users and keys 4, targets 7, catalog 8, CM status 3, groups 3
  EXPECT_EQ(n, 4 + 4 + 7 + 8 + 3 + 3);
  EXPECT_EQ(rc(old_dump_, "coo FUNC1"), "0000");
  // 256 is 00 01 in the machine's order: it sorts before 1 and 2.
  EXPECT_EQ(line(old_dump_, "prd list:"), "prd list: 256 1 2");
  EXPECT_EQ(rc(old_dump_, "prd list:"), "2007");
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

  std::string current = read_current();
  EXPECT_EQ(records(current), records(old_dump_));
  EXPECT_EQ(line(current, "prd list:"), "prd list: 1 2 256");
  EXPECT_EQ(rc(current, "coo FUNC1"), "2002") << "correlators are not carried over";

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
  EXPECT_EQ(records(read_current()), records(old_dump_));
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
  std::string current = read_current();
  EXPECT_EQ(records(current), records(old_dump_));
  EXPECT_EQ(rc(current, "coo FUNC1"), "2002");
}

TEST_F(Migrate31, BesideARunningSystemTheRunningRequestsCorrelatorIsRegistered) {
  // The request status file of the request that runs the migration.
  std::string rrs(10156, '\0');
  req_id id = db31_records::request();
  std::memcpy(rrs.data() + 3884, &id, sizeof id);
  std::memcpy(rrs.data() + 3972, "FUNC2", 5);
  std::memcpy(rrs.data() + 44, "ORIGIN.NODE", 11);
  fs::create_directories(dir() / "work");
  write_file(dir() / "work" / "rrstatus", rrs);

  Task running("running");
  auto before = files();
  ASSERT_EQ(migrate(), 0);
  EXPECT_TRUE(files()["snacorr"] == before["snacorr"]) << "the running system's correlators stay";
  for (const char* t : kTables) fs::rename(db_dir() / (std::string(t) + ".new"), db_dir() / t);
  running.end();
  std::string current = read_current({"FUNC1", "FUNC2"});
  EXPECT_EQ(records(current), records(old_dump_));
  EXPECT_EQ(rc(current, "coo FUNC1"), "2002");
  EXPECT_EQ(rc(current, "coo FUNC2"), "0000");
  EXPECT_NE(current.find("coo FUNC2 rc=0000 ORIGIN.NODE"), std::string::npos) << current;
}

TEST_F(Migrate31, RequestStatusFileOfAnotherLengthFailsTheCorrelatorStep) {
  fs::create_directories(dir() / "work");
  write_file(dir() / "work" / "rrstatus", std::string(10157, 'x'));
  Task running("running");
  EXPECT_EQ(migrate(), DBE_IO_ERROR);
  EXPECT_FALSE(fs::exists(db_dir() / "catalog.mig"));
  EXPECT_TRUE(fs::exists(db_dir() / "snacorr"));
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
