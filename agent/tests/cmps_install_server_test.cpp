// The install request against the real server of the test's installation:
// the change file and its corequisite are catalogued and stored on the
// server, and the peer hands the catalog location question ('GL') and the
// copies ('GF') to the server's own functions.
#include "agent/tests/cmps_install_testenv.h"
#include "agent/tests/cmps_server_env.h"

namespace cmps_test {
namespace {

constexpr uint16_t kLocate = rb_code('G', 'L'), kGet = rb_code('G', 'F');

class CmpsInstallServerTest : public WithRealServer<CmpsInstallTest> {};

TEST_F(CmpsInstallServerTest, ChangeFilesComeFromTheServersCatalogAndRepository) {
  for (const char* name : {"APP.SRVI.FIX.1", "APP.SRVC.FIX.1"}) {
    TestCf cf(name);
    cf.payload = 70000;  // several pieces
    const cf::Bytes image = cf.image();
    catalogue_on_server(name, std::string(reinterpret_cast<const char*>(image.data()), image.size()));
  }
  // The main change file comes again after its corequisite.
  driver_script("order\n@0#1 slot 2 3\n@0#2 slot 998 4\n@1 slot 998 4\n");
  const Outcome o = run(install(1, "APP.SRVI.FIX.1", {"APP.SRVC.FIX.1"}));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(driver_order(), (std::vector<int>{0, 1, 0}));
  // Each copy: the envelope, then the rest, in pieces; the main change
  // file, called again after its corequisite, is located and copied again.
  EXPECT_EQ(peer().count(kLocate), 3u);
  EXPECT_GE(peer().count(kGet), 9u);
  EXPECT_EQ(peer().transfer_starts(), (std::vector<uint32_t>{0, 2752, 0, 2752, 0, 2752}));
  EXPECT_FALSE(fs::exists(work("chngfile")));
}

TEST_F(CmpsInstallServerTest, AChangeFileTheServerDoesNotHoldFailsTheInstall) {
  driver_script("order\n");
  const Outcome o = run(install(1, "APP.NONE.FIX.1"));
  EXPECT_EQ(o.cm.substr(0, 2), "2 ") << o.cm;
  EXPECT_EQ(peer().count(kGet), 0u);
  EXPECT_EQ(driver_order(), std::vector<int>{});
}

}  // namespace
}  // namespace cmps_test
