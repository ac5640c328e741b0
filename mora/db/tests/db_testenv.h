// Test fixture of the server database: every test gets an installation of
// its own (its `kvxcfg` directory with a qlon.cfg whose FILE PATH is that
// directory, and the database directory "db" under it), a task of the test
// process, and the message log read back since the test began. Children
// forked by a test start a task of their own in the same installation.
//
//   class MyTest : public db_test::DbTest {};
//   TEST_F(MyTest, ...) { db_get(ctx(), ...); EXPECT_TRUE(logged("KVXDB014E")); }
//
// One test per process (the base library keeps its shared areas mapped for
// the life of the process): ctest runs each test in its own process; a
// second test of a hand-run binary is skipped with that reason.
//
// The installation is a server without communications: the server
// database belongs to a server, and such a server has no own target record
// that the first attach must read. A test that needs other base
// configuration lines (another CONFIGURATION, MAX TARGETS, SERVER, ...)
// overrides cfg_lines(), whose lines replace the defaults; one that wants no database directory
// overrides make_db_dir().
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "mora/co/tests/msg_testenv.h"
#include "mora/co/croca.h"
#include "mora/co/glob.h"
#include "mora/db/kvxdb.h"

namespace db_test {

namespace fs = std::filesystem;

// The database control area of the installation (part 3 of croca).
inline DBR_CNTL* cntl() { return reinterpret_cast<DBR_CNTL*>(croca->dbr_cntl); }

// A task of the calling process for the length of a scope; for children.
using Task = msg_test::Task;
using msg_test::hand_over_file;
using msg_test::read_file;
using msg_test::write_file;

// A request record key of file userreq (record type 17, sequence n).
struct ReqKey {
  uint8_t b[76] = {};
  explicit ReqKey(uint32_t seq) {
    uint32_t id = DB_RQR;
    std::memcpy(b, &id, 4);
    std::memcpy(b + 24, &seq, 4);
  }
};

class DbTest : public ::testing::Test {
 protected:
  static constexpr const char* kServerLines = "CONFIGURATION: SERVER_NO_COMMS\n";

  void SetUp() override {
    // The base library maps one installation per process for the life of
    // the process: a second test in the same process would find the first
    // one's shared areas. ctest runs every test in a process of its own.
    static bool used = false;
    if (used) GTEST_SKIP() << "one database test per process: run through ctest, or pick one with --gtest_filter";
    used = true;
    inst_ = std::make_unique<plat::TestInstall>();
    msg_test::write_file(dir() / "qlon.cfg",
                         msg_test::config("FILE PATH: " + dir().string() + "/\n" + kServerLines + cfg_lines()));
    if (make_db_dir()) fs::create_directories(db_dir());
    task_ = std::make_unique<Task>(task_name(), 1, task_tws_size());
  }
  void TearDown() override {
    if (!task_) return;
    task_.reset();
    inst_.reset();
  }

  // The test's task: its name (which program the process plays) and the
  // size of its task work space.
  virtual const char* task_name() const { return "dbtest"; }
  virtual uint32_t task_tws_size() const { return 0; }
  // Base configuration lines besides the defaults and FILE PATH.
  virtual std::string cfg_lines() const { return ""; }
  virtual bool make_db_dir() const { return true; }

  CO_CTX ctx() const { return task_->ctx(); }
  fs::path dir() const { return inst_->dir(); }
  fs::path db_dir() const { return dir() / "db"; }

  // Ends the test's task now (its exit routines run, its files close).
  void end_task() { task_.reset(); }

  // Writes garbage over every block of a record file (its header stays):
  // what the engine must find damaged, never read as empty.
  static void scribble_blocks(const fs::path& file) {
    const auto size = fs::file_size(file);
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(1024, '\x5a');
    for (std::streamoff at = 1024; at < static_cast<std::streamoff>(size); at += 1024) {
      f.seekp(at);
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
  }

  // A global name from its dotted form (co_dot_to_glob: upper case, "*"
  // filled), and back.
  dc_glob glob(const std::string& dotted) const {
    dc_glob g{};
    EXPECT_EQ(co_dot_to_glob(ctx(), &g, dotted.c_str()), 0) << dotted;
    return g;
  }
  std::string dotted(const dc_glob& g) const {
    char text[DC_GLOB_DOT_MAX + 1];
    return co_glob_to_dot(ctx(), text, &g);
  }

  // The message log since the installation began.
  std::string log() const { return msg_test::read_file(dir() / "kvxlog"); }
  // True when a message holding `text` was logged since `from` (a log size).
  bool logged(const std::string& text, size_t from = 0) const {
    std::string l = log();
    return l.size() > from && l.find(text, from) != std::string::npos;
  }
  size_t log_size() const { return log().size(); }

  // Runs `body` in a forked child with its own task; the child's exit code
  // is the body's result (128 + signal when it was killed).
  static int in_child(const std::function<int(CO_CTX)>& body) { return msg_test::in_task_child("dbchild", 0, body); }

  // Starts `body` in a forked child with its own task and returns its pid
  // at once; the child exits with the body's result.
  static pid_t start_child(const std::function<int(CO_CTX)>& body) {
    return msg_test::start_task_child("dbchild", 0, body);
  }
  static int wait_child(pid_t pid) { return msg_test::wait_child(pid); }
  // Waits (at most `seconds`) until `path` exists: a child's "I am there",
  // written with msg_test::hand_over_file.
  static bool wait_file(const fs::path& path, int seconds = 20) { return msg_test::wait_file(path, seconds); }

 private:
  std::unique_ptr<plat::TestInstall> inst_;
  std::unique_ptr<Task> task_;
};

}  // namespace db_test
