// The CID install driver run for real: maintenance, backup and install
// programs across recalls, the scripts around them, response files and
// tokens, the control files' CID lines, and the failures of one program.
#include "agent/cid/tests/cid_testenv.h"

namespace {

using namespace cid_test;

TEST_F(CidTest, ThreeMaintenanceProgramsTheSecondAskingForARebootRunAgainAloneWithItsState) {
  CidFile cf;
  cf.maint = {Prog(program("m1", {{"*", "0000"}})),
              Prog(program("m2", {{"00", "FF01"}, {"*", "0000"}})),
              Prog(program("m3", {{"*", "FE00"}}))};
  cf.install = Prog(program("setup", {{"*", "0000"}}));
  const Outcome first = install(cf);
  EXPECT_EQ(state(first), "1001/5") << log();
  EXPECT_EQ(first.rrs.slot[0].cid_words[CID_WORD_MAINT + 1], 0xFF01);
  EXPECT_EQ(first.rrs.slot[0].cid_words[CID_WORD_MAINT + 2], 0) << "a reboot done is not asked again";
  EXPECT_EQ(first.rrs.slot[0].cid_words[CID_WORD_STARTED], 3);
  const Outcome second = recall("kvxcidi", CM_OP_INSTALL);
  EXPECT_EQ(state(second), "998/4") << log();
  EXPECT_EQ(second.result().status, 0);
  const std::string d = " args= dir=" + fs::current_path().string();
  EXPECT_EQ(calls(), "m1 state=00" + d + "\nm2 state=00" + d + "\nm3 state=00" + d + "\nm2 state=01" + d +
                         "\nsetup state=00" + d + "\n");
}

}  // namespace
