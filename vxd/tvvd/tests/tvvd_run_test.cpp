// kvxvmmrun, a real process, with the error monitor loaded by its name and
// the demonstration's script: an adapter error read back through the API.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/test_install.h"

namespace vxd {
namespace {

class TvvdRun : public ::testing::Test {
 protected:
  plat::TestInstall install;

  int run(const std::vector<std::string>& args, std::string& out) {
    const std::string out_path = install.dir() + "/out.txt";
    std::remove(out_path.c_str());  // the child's output is appended
    plat::Process process;
    plat::SpawnOptions options;
    options.stdout_path = out_path;
    options.stderr_to_stdout = true;
    if (process.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxvmmrun", args, options) != 0) return -1;
    int code = -1;
    if (process.wait(60000, code) != 0) return -1;
    std::ifstream in(out_path);
    std::ostringstream all;
    all << in.rdbuf();
    out = all.str();
    return code;
  }
};

TEST_F(TvvdRun, TheDemonstrationsAdapterErrorComesBackThroughFunction12hTheSameEveryTime) {
  std::string first;
  std::string second;
  ASSERT_EQ(run({TVVD_DEMO_SCRIPT, "tvvd"}, first), 0) << first;
  ASSERT_EQ(run({TVVD_DEMO_SCRIPT, "TVVD"}, second), 0) << second;
  EXPECT_EQ(first, second);
  for (const char* line : {
           "add TVVD id 322Bh init order 70000000h \"Torvane Virtual Device  (Version 0.01)\"\n",
           "entry query 322Bh: 003B:0003\n",
           // record 1, used, drive 0, the status block's first 18 bytes
           "memory 00020000h: 01 00 00 FF 00 00 00 00 00 00 00 00 00 00 70 00 06 00 00 00 00 0A 00 00 00 00 29 "
           "00 00 00 00 00\n",
           // 8 sectors read, one read in the class 5 to 8
           "memory 00020040h: 00 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00",
       })
    EXPECT_NE(first.find(line), std::string::npos) << line << first;
}

TEST_F(TvvdRun, HardwareAfterAClientStepIsRefusedBeforeTheMachineRuns) {
  const std::string path = install.dir() + "/calls.txt";
  std::ofstream(path) << "create\nadapter 10\n";
  std::string out;
  EXPECT_EQ(run({path, "tvvd"}, out), 1);
  EXPECT_EQ(out, "kvxvmmrun: " + path + ": line 2: adapter comes before the other steps\n");
}

}  // namespace
}  // namespace vxd
