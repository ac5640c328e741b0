// The LAN adapter address of a host, through the installation's `arp`:
// found for an address the arp stand-in knows, 293 with its messages when
// the name does not resolve, when arp knows no address, when what it prints
// is no address, and when arp cannot be run; two tasks asking at once each
// get their own host's answer.
#include "mora/co/lanaddr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/tests/task_env.h"

namespace {

namespace fs = std::filesystem;

class LanAddressTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The installation's programs first, as for the system's own programs.
    ::setenv("PATH", (std::string(std::getenv("KVX_BIN")) + ":" + saved_path_).c_str(), 1);
    fs::path dir = task_env::process().install.dir() / ".platform";
    fs::create_directories(dir);
    co_test::write_file(dir / "platform.ini",
                        "[arp]\n"
                        "127.0.0.1 = 02:00:5E:10:00:01\n"
                        "127.0.0.3 = 02-00-5e\n"
                        "127.0.0.4 = 00-01-02-03-04-05-06-07-08-09-0a-0b-0c-0d-0e-0f-10\n"
                        "127.0.0.5 = 02-00-00-00-00-05\n");
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    TaskTest::TearDown();
  }
  fs::path arpfile() const { return fs::path(croca->bn_cfg.file_path) / "arpfile"; }
  // The output files that calls left behind in FILE PATH.
  static std::vector<std::string> output_files() {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(croca->bn_cfg.file_path))
      if (e.path().filename().string().starts_with("arpfile")) left.push_back(e.path().filename());
    return left;
  }

  std::string saved_path_;
  char address_[CO_BILA_SIZE];
};

TEST_F(LanAddressTest, TheAddressThatArpPrintsForTheHost) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"localhost", "02-00-5E-10-00-01"},
      {"127.0.0.1", "02-00-5E-10-00-01"},
      {"127.0.0.4", "00-01-02-03-04-05-06-07-08-09-0a-0b-0c-0d-0e-0f"},  // sixteen groups at most
  };
  for (const Case& c : cases) {
    std::memset(address_, 'x', sizeof address_);
    EXPECT_EQ(co_get_bila(ctx(), c.host, address_), 0) << c.host;
    EXPECT_STREQ(address_, c.want) << c.host;
  }
  EXPECT_EQ(output_files(), std::vector<std::string>{}) << "each call removes its output";
}

TEST_F(LanAddressTest, TwoTasksAskingAtOnceEachGetTheirOwnHostsAddress) {
  struct Asker {
    const char* task;
    const char* host;
    const char* want;
    int wrong = 0;
  } askers[] = {{"bila1", "127.0.0.1", "02-00-5E-10-00-01"}, {"bila2", "127.0.0.5", "02-00-00-00-00-05"}};
  std::vector<std::thread> threads;
  for (Asker& a : askers) {
    threads.emplace_back([&a] {
      CO_CTX task = co_init_task(a.task, 0, 0);
      for (int i = 0; i < 25; ++i) {
        char address[CO_BILA_SIZE] = {};
        if (co_get_bila(task, a.host, address) != 0 || std::strcmp(address, a.want) != 0) ++a.wrong;
      }
      coi_term_task(task, kTermNormal);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Asker& a : askers) EXPECT_EQ(a.wrong, 0) << a.host;
  EXPECT_EQ(output_files(), std::vector<std::string>{});
}

TEST_F(LanAddressTest, NoAddressGives293AndTheMessage) {
  // An earlier run's output is not taken for this run's.
  co_test::write_file(arpfile(), "  127.0.0.2   aa-bb-cc-dd-ee-ff   static\n");
  struct Case {
    const char* host;
    const char* message;
  } cases[] = {
      {"127.0.0.2", "KVXCO010E"},           // arp knows no address: no "-" at all
      {"127.0.0.3", "KVXCO010E"},           // fewer than six groups
      {"nosuchhost.invalid", "KVXCO301E"},  // the name does not resolve
  };
  for (const Case& c : cases) {
    std::memset(address_, 'x', sizeof address_);
    EXPECT_EQ(co_get_bila(ctx(), c.host, address_), CO_RC_NO_BILA) << c.host;
    EXPECT_EQ(std::string(address_, 4), std::string(4, '\0')) << c.host;
    EXPECT_LOGGED(c.message);
  }
  EXPECT_LOGGED("gethostbyname");
  EXPECT_LOGGED("nosuchhost.invalid");
  fs::remove(arpfile());
}

TEST_F(LanAddressTest, WithoutAnArpProgramTheCommandIsReported) {
  const fs::path empty = dir() + "/empty-bin";
  fs::create_directories(empty);
  ::setenv("PATH", empty.c_str(), 1);
  EXPECT_EQ(co_get_bila(ctx(), "localhost", address_), CO_RC_NO_BILA);
  EXPECT_LOGGED("KVXCO004E");
  EXPECT_LOGGED("arp -a 127.0.0.1");
}

}  // namespace
