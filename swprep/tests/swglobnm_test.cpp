// The notebook's global name in-process: the record's names split into the
// parts by their form, a new profile's default parts, the names the forms
// compose, and the check and the save step on what the build refuses
// without a server (too long, levels out of order): the envelope's name
// stays as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "mora/co/glob.h"
#include "mora/co/tests/msg_testenv.h"
#include "swprep/notebook/swglobnm.h"
#include "ui/common/mrxcvgfn.h"

namespace {

class SwGlobalName : public ::testing::Test {
 protected:
  dc_glob glob(const std::string& dotted) {
    dc_glob g{};
    EXPECT_EQ(co_dot_to_glob(task_.ctx(), &g, dotted.c_str()), 0) << dotted;
    return g;
  }
  msg_test::Install install_;
  msg_test::Task task_{"swglobnm"};
};

TEST_F(SwGlobalName, ARecordsNameSplitsByItsForm) {
  struct Case {
    const char* name;
    uint8_t typeToken;
    bool form;  // the split found a type token
    uint8_t type;
    const char *component, *level, *oldLevel, *fixId, *version;
  };
  // Before each split the state holds type refresh, level "7", version
  // "keep", fix id "F": what a missing token leaves is seen.
  const Case cases[] = {
      {"COMP.UPD.100.101", 1, true, SWP_NAME_UPDATE, "COMP", "101", "100", "0", "keep"},
      {"COMP.FIX.100", 1, true, SWP_NAME_FIX, "COMP", "100", "", "0", "keep"},
      {"A.B.REF", 2, true, SWP_NAME_REFRESH, "A.B", "7", "", "0", "keep"},
      {"PKG.REF.5.1.2", 1, true, SWP_NAME_REFRESH, "PKG", "5", "", "0", "1.2"},
      {"A.B.C.FIX.1.F2.V1.V2.V3.V4", 3, true, SWP_NAME_FIX, "A.B.C", "1", "", "F2", "V1.V2.V3.V4"},
      {"A.B.C.D.E.F.G.UPD.1.2", 7, true, SWP_NAME_UPDATE, "A.B.C.D.E.F.G", "2", "1", "0", "keep"},
      // No type token: the whole name is the component, the rest stays.
      {"DATA.FILE.X", DC_GLOB_NONE, false, SWP_NAME_REFRESH, "DATA.FILE.X", "7", "", "F", "keep"},
      {"DATA.FILE", 5, false, SWP_NAME_REFRESH, "DATA.FILE", "7", "", "F", "keep"},
      // A word that is no form at the position: the type stays refresh.
      {"PKG.XYZ.5", 1, true, SWP_NAME_REFRESH, "PKG", "5", "", "0", "keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwpGlobalName n;
    n.level = "7";
    n.version = "keep";
    n.fixId = "F";
    n.oldLevel = "stale";
    EXPECT_EQ(swp_split_global_name(glob(c.name), c.typeToken, n), c.form);
    EXPECT_EQ(n.type, c.type);
    EXPECT_EQ(n.component, c.component);
    EXPECT_EQ(n.level, c.level);
    EXPECT_EQ(n.oldLevel, c.oldLevel);
    EXPECT_EQ(n.fixId, c.fixId);
    EXPECT_EQ(n.version, c.version);
  }
}

TEST_F(SwGlobalName, TheDefaultPartsComposeTheNameOfEachForm) {
  std::tm made{};
  made.tm_year = 97;
  made.tm_mon = 11;
  made.tm_mday = 15;
  made.tm_hour = 14;
  made.tm_min = 30;
  SwpGlobalName n = swp_default_global_name(made);
  EXPECT_EQ(n.component, "ORVAK.SWPREP.121597.1430");
  EXPECT_EQ(swp_compose_global_name(SWP_SELECT_REFRESH, n), "ORVAK.SWPREP.121597.1430.REF.100.1");
  EXPECT_EQ(swp_compose_global_name(SWP_SELECT_FIX, n), "ORVAK.SWPREP.121597.1430.FIX.100.0.1");
  // The update panel shows the new level in the level's place.
  n.level = n.newLevel;
  EXPECT_EQ(swp_compose_global_name(SWP_SELECT_UPDATE, n), "ORVAK.SWPREP.121597.1430.UPD.100.101.1");
  // The two numberings: the selector's 0, 1, 2 are the types 2, 1, 0.
  EXPECT_EQ(swp_selector_of_type(SWP_NAME_REFRESH), SWP_SELECT_REFRESH);
  EXPECT_EQ(swp_selector_of_type(SWP_NAME_UPDATE), SWP_SELECT_UPDATE);
  EXPECT_EQ(swp_selector_of_type(SWP_NAME_FIX), SWP_SELECT_FIX);
  EXPECT_EQ(swp_selector_of_type(7), -1);

  SwpGlobalName abc;
  abc.component = "ABC";
  abc.level = "2";
  EXPECT_EQ(swp_compose_global_name(SWP_SELECT_REFRESH, abc), "ABC.REF.2");
  abc.component = std::string(60, 'C');
  abc.level = "1";
  EXPECT_EQ(swp_compose_global_name(SWP_SELECT_REFRESH, abc), "");  // 66 characters
}

TEST_F(SwGlobalName, ARefusedNameIsToldByTheCheckAndLeavesTheEnvelopesNameAsItWas) {
  CF_ENVELOPE envelope{};
  envelope.global_name = glob("OLD.PKG.REF.1");
  envelope.subtree_token = 2;
  const dc_glob before = envelope.global_name;
  struct Case {
    int selector;
    const char *component, *level, *oldLevel;
    uint16_t rc;
  };
  const Case cases[] = {
      {SWP_SELECT_REFRESH, nullptr, "1", "", GI_RC_GFN_TOO_LONG},  // a 60-character component
      {SWP_SELECT_UPDATE, "PKG", "9", "10", 329},                   // the new level not above the old
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    SwpGlobalName n;
    n.component = c.component != nullptr ? c.component : std::string(60, 'C');
    n.level = c.level;
    n.oldLevel = c.oldLevel;
    EXPECT_EQ(swp_check_global_name(task_.ctx(), nullptr, envelope, c.selector, n), c.rc);
    EXPECT_EQ(envelope.classification, 0u);  // the check writes nothing
    EXPECT_EQ(swp_store_global_name(task_.ctx(), nullptr, envelope, c.selector, n), c.rc);
    EXPECT_EQ(envelope.classification, CLASS_SOFTWARE);
    EXPECT_EQ(std::memcmp(&envelope.global_name, &before, sizeof before), 0);
    envelope.classification = 0;
  }
}

}  // namespace
