// Fixture of the command line's tests: the request-block API server's test
// installation (rh_test::RhTest: server "ws1" without communications, its
// targets and users, ALICE with a password, BOB without), the directory of
// the per-user records, and two ways to run the command line:
//   run(...)   the program kvxqlonrun in a process of its own, with the
//              environment, standard input and words of the case; its
//              output file, standard output and exit code come back;
//   a task of this process with the command line's work area (cl_task()),
//   for the routines themselves; its shown messages go to out_file().
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/qlon_int.h"
#include "mora/co/targetpw.h"
#include "mora/db/db_catalog.h"
#include "mora/rh/tests/rh_testenv.h"

namespace qlon_test {

namespace fs = std::filesystem;

struct RunResult {
  int exit_code = -1;  // the low 8 bits of the command-line rc
  std::string output;  // the output file
  std::string out;     // standard output (prompts)
  std::string err;     // standard error
};

struct RunArgs {
  std::vector<std::string> words;
  std::map<std::string, std::string> env;  // set; an empty value unsets
  std::string input;                       // standard input
  std::string output_file;                 // empty: a fresh file in the installation
};

class QlonTest : public rh_test::RhTest {
 protected:
  void SetUp() override {
    RhTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(dir() / "uicfg");
    // The default server of the command line: this installation's own.
    rh_test::bytes::field_put(config().server[0].name, "ws1");
    // The installation's own target password, which a run presents.
    ASSERT_EQ(co_set_target_pwd(rh_test::kPwdServer), 0);
  }
  void TearDown() override {
    if (cl_ctx_) coi_term_task(cl_ctx_, 0);
    if (out_) std::fclose(out_);
    RhTest::TearDown();
  }

  static std::string bin(const std::string& name) { return std::string(std::getenv("KVX_BIN")) + "/" + name; }

  RunResult run(const RunArgs& a) {
    const int seq = ++runs_;
    const fs::path base = dir() / ("run" + std::to_string(seq));
    const std::string output = a.output_file.empty() ? (base.string() + ".output") : a.output_file;
    msg_test::write_file(base.string() + ".in", a.input);
    pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& [k, v] : a.env) v.empty() ? ::unsetenv(k.c_str()) : ::setenv(k.c_str(), v.c_str(), 1);
      const int in = ::open((base.string() + ".in").c_str(), O_RDONLY);
      const int out = ::open((base.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open((base.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<std::string> args = {bin("kvxqlonrun"), output};
      args.insert(args.end(), a.words.begin(), a.words.end());
      std::vector<char*> argv;
      for (auto& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.output = msg_test::read_file(output);
    r.out = msg_test::read_file(base.string() + ".out");
    r.err = msg_test::read_file(base.string() + ".err");
    return r;
  }

  // The environment of a user who logs on with a password.
  static std::map<std::string, std::string> alice() {
    return {{"KVXUSER", "ALICE"}, {"KVXPASSWORD", rh_test::kPwdAlice}};
  }

  // Whether the server's database holds the target.
  bool is_target(const std::string& name) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name.c_str();
    return db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec) == 0;
  }

  fs::path record_path(const std::string& user) const { return dir() / "uicfg" / (user + ".cli"); }
  void write_record(const std::string& user, const std::string& server, uint8_t type, size_t length = 65) {
    std::string rec(65, '\0');
    rec.replace(0, server.size(), server);
    rec[64] = static_cast<char>(type);
    rec.resize(length, '\0');
    msg_test::write_file(record_path(user), rec);
  }

  // A task of this process with the command line's work area; what it
  // shows goes to out_file().
  CO_CTX cl_task() {
    if (cl_ctx_) return cl_ctx_;
    cl_ctx_ = co_init_task2("qlon_api", 4096, 0);
    out_path_ = dir() / "cl_task.out";
    out_ = std::fopen(out_path_.c_str(), "w+");
    co_tcb(cl_ctx_)->output_handle = out_;
    return cl_ctx_;
  }
  // Opens the command line's server session in cl_task() as `user` (a user
  // without password): 0 or the session's rc.
  uint16_t open_session(const std::string& user) {
    CO_CTX c = cl_task();
    rh_test::bytes::field_put(co_tcb(c)->user, user);
    if (uint16_t rc = clim_alloc_rblks(c); rc != 0) return rc;
    return conn_to_svr(c, nullptr, 0, 0, 0);
  }
  // ADM, a user without password who may change the configuration (the
  // rights word has 0x0002).
  void add_config_admin() {
    add_profile("TGADM", {2, 1, 1, 1, 1, 1, 0, 1, 1});
    add_user("ADM", "", "TGADM", 3, true, {});
  }
  // Runs a command handler in the command line's task as `user` (its words
  // from the command word on), with `input` on standard input; the handler
  // closes its session.
  uint16_t run_handler(CLIM_HANDLER handler, const std::string& user, std::vector<std::string> words,
                       const std::string& input = "") {
    CO_CTX c = cl_task();
    rh_test::bytes::field_put(co_tcb(c)->user, user);
    const fs::path in = dir() / "stdin";
    msg_test::write_file(in, input);
    EXPECT_NE(std::freopen(in.c_str(), "r", stdin), nullptr);
    std::vector<char*> argv;
    static char prog[] = "qlon";
    argv.push_back(prog);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    EXPECT_EQ(clim_alloc_rblks(c), 0);
    const uint16_t rc = handler(c, static_cast<int>(argv.size() - 1), argv.data());
    EXPECT_EQ(tws_of(c)->rbapi_handle.rbh, 0u) << "the session is closed";
    return rc;
  }
  // A catalog entry written straight into the server's catalog.
  void catalog(const std::string& name, uint32_t classification, uint8_t compress_state = 0) {
    cat_entry e;
    std::memset(&e, 0, sizeof e);
    ASSERT_EQ(co_dot_to_glob(ctx(), &e.glob, name.c_str()), 0);
    e.subtree = co_find_subtree(ctx(), &e.glob);
    e.obj_type = classification;
    e.caller91 = compress_state;
    const void* key = &e.glob;
    ASSERT_EQ(db_put(ctx(), DB_CAT, 1, &key, &e, sizeof e), 0);
  }
  std::string shown() {
    std::fflush(out_);
    return msg_test::read_file(out_path_);
  }

 private:
  int runs_ = 0;
  CO_CTX cl_ctx_ = nullptr;
  FILE* out_ = nullptr;
  fs::path out_path_;
};

}  // namespace qlon_test
