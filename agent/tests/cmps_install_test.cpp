// The install request end to end in the change-management process: change
// files from the scripted server, the scripted install driver steering the
// order with its recall actions, and the report words the outcome leaves.
#include <sstream>

#include "agent/tests/cmps_install_testenv.h"

namespace cmps_test {
namespace {

TEST_F(CmpsInstallTest, CorequisitesAreCalledInTheOrderTheirRecallActionsAsk) {
  for (const char* name : {"APP.MAIN", "APP.CO1", "APP.CO2"}) offer(TestCf(name));
  script_cfs();
  // The main change file asks to come again after its corequisites, which
  // have not run yet (their cleared slots say "call again").
  driver_script("order\n@0#1 slot 2 3\n@0#2 slot 998 4\n@1 slot 998 4\n@2 slot 998 4\n");
  const Outcome o = run(install(1, "APP.MAIN", {"APP.CO1", "APP.CO2"}));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(driver_order(), (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(report_word(o, kEffective), 16);
  EXPECT_EQ(report_word(o, kAllInstalled), 32);
  EXPECT_EQ(report_word(o, kRStatus), 32);
  EXPECT_EQ(work_files(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(work("chngfile")));
}

}  // namespace
}  // namespace cmps_test
