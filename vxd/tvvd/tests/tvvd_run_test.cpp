// kvxvmmrun, a real process, with the error monitor loaded by its name and
// the demonstration's script: an adapter error read back through the API.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/test_install.h"
#include "platform/vmm/tests/vmm_run.h"

namespace vxd {
namespace {

class TvvdRun : public ::testing::Test {
 protected:
  plat::TestInstall install;

  int run(const std::vector<std::string>& args, std::string& out) {
    return plat::vmm::testing::run_vmmrun(install.dir(), args, out);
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
