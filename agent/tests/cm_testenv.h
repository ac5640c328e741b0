// Test fixture of the driver protocol library: an installation of the
// test's own (qlon.cfg with FILE PATH there, so its message log is
// dir/kvxlog), the request work area dir/work, a task of the test process,
// forked children with a task of their own, and - for tests that run the
// driver call in real processes - a program directory of the test's own.
//
// Program directory: dir/bin holds hard links (copies where the file system
// refuses a link) of every file of the build's bin/ (programs, libraries
// and the message catalog; the programs find their libraries through their
// $ORIGIN run path and the catalog beside themselves), and the scripted
// driver kvxtdrv under each driver name. Links, not symbolic links: those
// resolve back to bin/, and the program directory would be bin/ again.
//
// One test per process (the base library keeps its shared areas mapped for
// the life of the process): ctest runs each test in its own process.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/cmdp.h"
#include "mora/co/tests/co_testenv.h"
#include "mora/co/tests/msg_testenv.h"
#include "platform/test_install.h"

namespace cm_test {

namespace fs = std::filesystem;
using co_test::read_file;
using co_test::write_file;

inline const char* const kDriverNames[] = {"kvxcmi", "kvxcmr", "kvxcma", "kvxcmu", "kvxcmt1",
                                           "kvxcidi", "kvxcidr", "kvxcida", "kvxcidu"};

// A record as the request manager leaves it: all zero, a few fields set.
inline std::unique_ptr<RRS> make_record(uint16_t reqtype = INSTALL_REQ, int16_t cfi = 0) {
  auto r = std::make_unique<RRS>();
  std::memset(r.get(), 0, sizeof(RRS));
  r->reqtype = reqtype;
  r->minst = 3;
  r->cfi = cfi;
  r->seqno = 4711;
  std::strcpy(r->originator, "admin");
  std::strcpy(r->work_area, "/agent/work");
  for (size_t i = 0; i < 40; ++i) r->reqdata[i] = uint8_t(i + 1);
  return r;
}

// Every file, directory and link under a root with what a restore must give
// back: contents (or link target), mode and modification time to the
// nanosecond.
inline std::map<std::string, std::string> full_tree(const fs::path& root) {
  std::map<std::string, std::string> t;
  if (!fs::exists(root)) return t;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    std::string what = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string()
                       : e.is_directory() ? "<dir>"
                                          : read_file(e.path());
    if (!e.is_directory() || e.is_symlink())
      what += " mtime " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    t[e.path().lexically_relative(root).string()] = what + " mode " + std::to_string(st.st_mode & 07777);
  }
  return t;
}

inline void link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

class CmTest : public ::testing::Test {
 public:
  // Runs `body` in a forked child with a task of its own: its exit code,
  // or 128 + signal.
  static int in_child(const std::function<int(CO_CTX)>& body) {
    return msg_test::in_child([&] {
      CO_CTX c = co_init_task("cmchild", 65536, 1);
      int rc = body(c);
      coi_term_task(c, 0);
      return rc;
    });
  }

 protected:
  void SetUp() override {
    static bool used = false;
    if (used) GTEST_SKIP() << "one test of the driver protocol library per process: run through ctest";
    used = true;
    inst_ = std::make_unique<plat::TestInstall>();
    write_file(dir() / "qlon.cfg", msg_test::config("FILE PATH: " + dir().string() + "/"));
    fs::create_directories(work());
    ctx_ = co_init_task("cmtest", 65536, 1);
  }
  void TearDown() override {
    if (ctx_) coi_term_task(ctx_, 0);
    ctx_ = nullptr;
    inst_.reset();
  }

  CO_CTX ctx() const { return ctx_; }
  fs::path dir() const { return inst_->dir(); }
  fs::path work() const { return dir() / "work"; }
  std::string at(const std::string& name) const { return (work() / name).string(); }
  std::string log() const { return read_file(dir() / "kvxlog"); }
  size_t count_in_log(const std::string& text) const {
    std::string l = log();
    size_t n = 0;
    for (size_t pos = l.find(text); pos != std::string::npos; pos = l.find(text, pos + 1)) ++n;
    return n;
  }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

  // Registers the test's task as the change-management process with the
  // work area's paths and `rrs`.
  void register_process(RRS* rrs) {
    process_ = CM_PROCESS{};
    process_.rrs = rrs;
    std::snprintf(process_.rrs_path, sizeof process_.rrs_path, "%s", at("rrstatus").c_str());
    std::snprintf(process_.drvlog_path, sizeof process_.drvlog_path, "%s", at("drvmlog").c_str());
    std::snprintf(process_.request_out, sizeof process_.request_out, "%s", at("request.out").c_str());
    cm_reg_process(ctx(), &process_);
  }

  // The program directory of this test (see the file comment).
  fs::path program_dir() {
    fs::path bin = dir() / "bin";
    if (fs::exists(bin / "kvxtdrv")) return bin;
    fs::create_directories(bin);
    for (const auto& e : fs::directory_iterator(std::getenv("KVX_BIN")))
      if (e.is_regular_file()) link_or_copy(e.path(), bin / e.path().filename());
    // The link of the build's own driver goes first: copying over it would
    // write through the link into the build's program.
    for (const char* name : kDriverNames) {
      fs::remove(bin / name);
      link_or_copy(bin / "kvxtdrv", bin / name);
    }
    return bin;
  }

  // Runs kvxtcall from the program directory to its end.
  co_test::Result call(const std::vector<std::string>& args, int seconds = 60) {
    co_test::Proc p = start_call(args);
    return p.wait(seconds);
  }
  co_test::Proc start_call(const std::vector<std::string>& args) {
    co_test::Proc p;
    p.start(program_dir() / "kvxtcall", args, dir(), seq_++);
    return p;
  }

 private:
  std::unique_ptr<plat::TestInstall> inst_;
  CO_CTX ctx_ = nullptr;
  int seq_ = 0;
  CM_PROCESS process_{};
};

}  // namespace cm_test
