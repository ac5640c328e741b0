// The CM status check through vl_validate: the level rule between files of
// one component (within the request and against what the target has), the
// state rules of install, remove/accept and uninstall, and the filters that
// find a component's files on the target.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/db/db_cattab.h"
#include "mora/db/kvxdb.h"
#include "mora/vl/tests/vl_testenv.h"

namespace {

// Sets status records and catalog entries for target ag1, sends a request through vl_validate with
// a single check flag, and compares the result, the sense code and the logged message. Two tests
// go below that level and call vl_maint_chk and the filter functions directly. Rows of a table
// share one database, so a record put by one row is still there for the next unless the row
// deletes or overwrites it. The log is shared as well: its size is taken before each validation
// whose message is checked, so that a message from an earlier row cannot satisfy a later one.
class CmRules : public vl_test::VlTest {
 protected:
  // A skip in the base SetUp leaves that function only, so it is tested here before the target is
  // created.
  void SetUp() override {
    VlTest::SetUp();
    if (IsSkipped()) return;
    target("ag1");
  }
  // A CM status record on ag1 with the kind its name gives.
  void state(const std::string& cf, uint8_t status) { put_cms(record(cf, status)); }
  // Builds a status record without storing it, which lets the level and filter tests use records
  // that the target does not have. A name that does not convert is reported with EXPECT, because
  // ASSERT cannot be used in a function that returns a value.
  CM_STATUS record(const std::string& cf, uint8_t status = 0) {
    CM_STATUS rec{};
    sf_test::put_text(rec.target, "ag1");
    EXPECT_EQ(co_dot_to_glob(ctx(), &rec.glob, cf.c_str()), 0) << cf;
    rec.status = status;
    // The kind is derived from the name's subtree token, so a record's kind always agrees with its
    // name.
    rec.data[8] = static_cast<uint8_t>(db_get_type(ctx(), &rec.glob, co_find_subtree(ctx(), &rec.glob)));
    return rec;
  }
  // Catalogs every file first and validates with the CM status flag alone. The corequisites follow
  // the main file in the order given, and that order matters to the level rule.
  Outcome install(const std::string& main, const std::vector<std::string>& coreqs = {}) {
    catalog(main);
    for (const auto& c : coreqs) catalog(c);
    auto q = request(Q_INSTALL_REQ, "ag1", main);
    set_coreqs(*q, coreqs);
    return validate(*q, VL_CHK_CM_STATUS);
  }
};

// A longer level is higher whatever its bytes: "10" beats "9" on length, although '1' sorts below
// '9'. With equal length the bytes decide. The rule is 0 when the file may follow, 1 when the base
// level or the component does not match, 2 when the level is not right for the one present, and 4
// when the versions differ. REF.9.V2 after REF.10.V1 gives 2, not 4.
TEST_F(CmRules, LevelsCompareByLengthThenBytes) {
  struct Case {
    const char* present;
    const char* added;
    uint16_t rule;
  } cases[] = {
      {"ACME.TOOL.REF.9.V1", "ACME.TOOL.UPD.9.10.V1", 0},   // 10 above 9, built on 9
      {"ACME.TOOL.REF.9.V1", "ACME.TOOL.UPD.9.A1.V1", 0},   // A1 above 9
      {"ACME.TOOL.REF.10.V1", "ACME.TOOL.UPD.10.9.V1", 2},  // 9 below 10
      {"ACME.TOOL.REF.9.V1", "ACME.TOOL.UPD.9.9.V1", 2},    // the same level again
      {"ACME.TOOL.REF.9.V1", "ACME.TOOL.UPD.10.11.V1", 1},  // built on a level not there
      {"ACME.TOOL.REF.9.V1", "ACME.TOOL.UPD.9.10.V2", 4},   // another version
      {"ACME.TOOL.REF.9", "ACME.TOOL.UPD.9.10", 0},         // neither has a version
      {"ACME.TOOL.REF.9", "ACME.TOOL.UPD.9.10.V1", 4},
      {"ACME.TOOL.REF.10.V1", "ACME.TOOL.REF.9.V2", 2},     // a lower refresh
      {"ACME.TOOL.REF.9.V1", "ACME.TOOL.REF.10.V2", 0},     // refresh over refresh: no version rule
      {"ACME.TOOL.REF.9.V1", "ACME.TOOL.FIX.9.X.V1", 0},
      {"ACME.TOOL.REF.9.V1", "ACME.TOOL.FIX.8.X.V1", 2},
      {"ACME.OTHER.REF.9.V1", "ACME.TOOL.UPD.9.10.V1", 1},  // another component
  };
  for (const Case& c : cases) {
    // The file already there goes first and the added one second; the subtree position passed is
    // that of the added name.
    const CM_STATUS p = record(c.present), n = record(c.added);
    EXPECT_EQ(vl_maint_chk(ctx(), &p, &n, co_find_subtree(ctx(), &n.glob)), c.rule) << c.present << " " << c.added;
  }
}

// The target has no status record here, so the base level 9 can come only from the request itself.
// With the refresh first the update finds it; in the reverse order the update is checked before
// its base and is refused.
TEST_F(CmRules, AnUpdateMayBuildOnARefreshEarlierInTheRequest) {
  EXPECT_EQ(install("ACME.TOOL.REF.9.V1", {"ACME.TOOL.UPD.9.10.V1"}).result, 0u);
  const size_t from = log_size();
  const Outcome o = install("ACME.TOOL.UPD.9.10.V1", {"ACME.TOOL.REF.9.V1"});
  EXPECT_EQ(o.result, VL_CHK_CM_STATUS);
  EXPECT_EQ(o.sense, 0x08380032u);
  EXPECT_EQ(o.failing, "ACME.TOOL.UPD.9.10.V1");
  EXPECT_TRUE(logged("KVXVL019E", from)) << log();
}

// Each row gives the target one file and installs another of the same component, except the last.
// "Same level" and "no base anywhere" share the sense 0x08380032, so only the message tells the
// two refusals apart.
TEST_F(CmRules, AnInstallIsHeldAgainstTheComponentsFilesOnTheTarget) {
  struct Case {
    const char* what;
    const char* have;
    uint8_t status;
    const char* install;
    uint32_t result, sense;
    const char* message;
  } cases[] = {
      {"next level", "ACME.TOOL.REF.9.V1", CM_I_NR_ACTIVE, "ACME.TOOL.UPD.9.10.V1", 0, 0, nullptr},
      {"same level", "ACME.TOOL.REF.9.V1", CM_I_NR_ACTIVE, "ACME.TOOL.UPD.9.9.V1", VL_CHK_CM_STATUS, 0x08380032,
       "KVXVL015E"},
      {"other version", "ACME.TOOL.REF.9.V1", CM_I_NR_ACTIVE, "ACME.TOOL.UPD.9.10.V2", VL_CHK_CM_STATUS, 0x08380033,
       "KVXVL040E"},
      {"back level passes", "ACME.TOOL.REF.9.V1", CM_I_NR_ACTIVE | 0x40, "ACME.TOOL.REF.10.V1", 0, 0, nullptr},
      {"removable older level", "ACME.TOOL.REF.9.V1", CM_I_R_ACTIVE, "ACME.TOOL.UPD.9.10.V1", VL_CHK_CM_STATUS,
       0x08380015, "KVXVL003E"},
      {"inactive older level", "ACME.TOOL.REF.9.V1", CM_UI_INACTIVE, "ACME.TOOL.UPD.9.10.V1", VL_CHK_CM_STATUS,
       0x08380025, "KVXVL020E"},
      {"no base anywhere", "ACME.OTHER.REF.9.V1", CM_I_NR_ACTIVE, "ACME.TOOL.UPD.9.10.V1", VL_CHK_CM_STATUS,
       0x08380032, "KVXVL019E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    catalog(c.have);
    state(c.have, c.status);
    const size_t from = log_size();
    const Outcome o = install(c.install);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.sense, c.sense);
    if (c.message) {
      EXPECT_TRUE(logged(c.message, from)) << log();
    }
    // The record is removed before the next row. Otherwise the last row would still find
    // ACME.TOOL.REF.9.V1 on the target, which is the base its update must not have.
    CMS_KEY key{"ag1", nullptr};
    dc_glob g;
    co_dot_to_glob(ctx(), &g, c.have);
    key.glob = &g;
    db_del(ctx(), DB_CMS, 2, &key);
  }
}

// The installed file is the one that has the status, so no other level is involved. The bits above
// the state change the answer: CM_I_NR_ACTIVE alone is refused but passes with 0x20, while CM_NONE
// alone passes but is refused with 0x40.
TEST_F(CmRules, TheFilesOwnStateDecidesLast) {
  struct Case {
    uint8_t status;
    uint32_t sense;
    const char* message;
  } cases[] = {
      {CM_NONE, 0, nullptr},
      {CM_DISTRIBUTED, 0, nullptr},
      {CM_I_NR_ACTIVE | 0x20, 0, nullptr},  // error state
      {CM_INSTALL_IP, 0x08380024, "KVXVL023E"},
      {CM_R_INACTIVE, 0x08380004, "KVXVL024E"},
      {CM_I_NR_ACTIVE, 0x08380005, "KVXVL024E"},
      {CM_UI_INACTIVE, 0x08380007, "KVXVL029E"},
      {CM_NONE | 0x40, 0x08380002, "KVXVL013E"},
  };
  catalog("ACME.TOOL.REF.9.V1");
  for (const Case& c : cases) {
    state("ACME.TOOL.REF.9.V1", c.status);
    const size_t from = log_size();
    const Outcome o = install("ACME.TOOL.REF.9.V1");
    // A row without a message is a passing row, so the message decides which result is expected.
    EXPECT_EQ(o.result, c.message ? VL_CHK_CM_STATUS : 0u) << int(c.status);
    EXPECT_EQ(o.sense, c.sense) << int(c.status);
    if (c.message) {
      EXPECT_TRUE(logged(c.message, from)) << int(c.status) << log();
    }
  }
}

// The bit 0x40 is tested before 0x20: with 0x60 both are set, and the request is refused as back
// level instead of passing as an error state. A state the rules do not know, 13, ends as a system
// error with sense 0, not as a status refusal.
TEST_F(CmRules, RemoveAndAcceptNeedARemovableInstall) {
  constexpr const char* kCf = "ACME.TOOL.REF.9.V1";
  catalog(kCf);
  struct Case {
    uint8_t status;
    uint32_t result, sense;
    const char* message;
  } cases[] = {
      {CM_I_R_ACTIVE, 0, 0, nullptr},
      {CM_I_R_REBOOT, 0, 0, nullptr},
      {CM_I_NR_ACTIVE | 0x20, 0, 0, nullptr},  // error state, whatever the nibble
      {CM_I_R_ACTIVE | 0x60, VL_CHK_CM_STATUS, 0x08380002, "KVXVL013E"},  // back level first
      {CM_I_NR_ACTIVE, VL_CHK_CM_STATUS, 0x08380006, "KVXVL022E"},
      {CM_R_INACTIVE, VL_CHK_CM_STATUS, 0x08380007, "KVXVL027E"},
      {CM_UI_INACTIVE, VL_CHK_CM_STATUS, 0x08380007, "KVXVL029E"},
      {CM_DISTRIBUTED, VL_CHK_CM_STATUS, 0x08380007, "KVXVL028E"},
      {13, VL_SYSTEM_ERROR, 0, "KVXVL004E"},
  };
  // Remove and accept share one table, since the same states must give the same answers for both.
  for (uint16_t type : {Q_REMOVE_REQ, Q_ACCEPT_REQ}) {
    for (const Case& c : cases) {
      state(kCf, c.status);
      auto q = request(type, "ag1", kCf);
      const size_t from = log_size();
      const Outcome o = validate(*q, VL_CHK_CM_STATUS);
      EXPECT_EQ(o.result, c.result) << type << " " << int(c.status);
      EXPECT_EQ(o.sense, c.sense) << type << " " << int(c.status);
      if (c.message) {
        EXPECT_TRUE(logged(c.message, from)) << log();
      }
    }
  }
}

// An uninstall may name less than a whole file. ACME.TOOL and ACME.TOOL.REF.9 both find the
// installed ACME.TOOL.REF.9.V1, but ACME.TOOL.REF.8 does not. The three components have one state
// each, so a row's answer comes from its own component and the order of the rows does not matter.
TEST_F(CmRules, AnUninstallNeedsAnInstalledFileOfTheComponent) {
  catalog("ACME.TOOL.REF.9.V1");
  catalog("ACME.SCAN.REF.1.V1");
  catalog("ACME.GONE.REF.1.V1");
  state("ACME.TOOL.REF.9.V1", CM_I_NR_ACTIVE);
  state("ACME.SCAN.REF.1.V1", CM_DISCOVERED);
  state("ACME.GONE.REF.1.V1", CM_UI_INACTIVE);
  struct Case {
    const char* name;
    uint32_t result, sense;
    const char* message;
  } cases[] = {
      {"ACME.TOOL", 0, 0, nullptr},
      {"ACME.TOOL.REF.9", 0, 0, nullptr},
      {"ACME.TOOL.REF.8", VL_CHK_CM_STATUS, 0x08380007, "KVXVL021E"},
      {"ACME.SCAN", VL_CHK_CM_STATUS, 0x08380024, "KVXVL031E"},
      {"ACME.GONE", VL_CHK_CM_STATUS, 0x08380007, "KVXVL033E"},
      {"ACME.NONE", VL_CHK_CM_STATUS, VL_SENSE_NOT_FOUND, "KVXVL042E"},
  };
  for (const Case& c : cases) {
    auto q = request(Q_UNINSTALL_REQ, "ag1", c.name);
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_CM_STATUS);
    EXPECT_EQ(o.result, c.result) << c.name;
    EXPECT_EQ(o.sense, c.sense) << c.name;
    if (c.message) {
      EXPECT_TRUE(logged(c.message, from)) << c.name << log();
    }
  }
}

// One file with a status is enough: ACME.TOOL.* matches levels 9 and 10, and only 10 has a record.
// A match without any status gives KVXVL128E and no match at all KVXVL127E. The same unmatched
// name passes for rem1.
TEST_F(CmRules, VerifyNeedsOneMatchingFileWithAStatusOnALocalTarget) {
  catalog("ACME.TOOL.REF.9.V1");
  catalog("ACME.TOOL.REF.10.V1");
  catalog("ACME.BARE.REF.1.V1");
  state("ACME.TOOL.REF.10.V1", CM_I_NR_ACTIVE);
  target("srv2", DB_SERVER | DB_TARGET_REMOTE);
  remote("rem1", "NET", "");
  struct Case {
    const char* dest;
    const char* name;
    uint32_t result, sense;
    const char* message;
  } cases[] = {
      {"ag1", "ACME.TOOL.*", 0, 0, nullptr},
      {"ag1", "ACME.BARE.*", VL_CHK_VERIFY_CM, VL_SENSE_CF_INVALID, "KVXVL128E"},
      {"ag1", "ACME.NONE.*", VL_CHK_VERIFY_CM, VL_SENSE_CF_INVALID, "KVXVL127E"},
      {"rem1", "ACME.NONE.*", 0, 0, nullptr},  // another server's target: nothing read
  };
  for (const Case& c : cases) {
    auto q = request(Q_CHKCM_REQ, c.dest, c.name);
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_VERIFY_CM);
    EXPECT_EQ(o.result, c.result) << c.dest << " " << c.name;
    EXPECT_EQ(o.sense, c.sense) << c.name;
    if (c.message) {
      EXPECT_TRUE(logged(c.message, from)) << log();
    }
  }
  // Other request types pass.
  auto install = request(Q_INSTALL_REQ, "ag1", "ACME.NONE.REF.1");
  // No file of this name is catalogued, so the pass comes from the request type and not from a
  // match.
  EXPECT_EQ(validate(*install, VL_CHK_VERIFY_CM).result, 0u);
}

// An entry takes over the kind and the list index of the highest file seen for its component,
// whatever the order of arrival.
TEST_F(CmRules, FiltersKeepOneEntryPerComponentWithItsHighestKind) {
  // Names that differ only behind the subtree token are one component.
  const CM_STATUS upd = record("ACME.TOOL.UPD.9.10"), ref = record("ACME.TOOL.REF.9"),
                  lib = record("ACME.LIB.FIX.1.2.3");
  // With the update first, the entry starts at index 0 and the refresh at index 1 then replaces
  // both kind and index. With the refresh first, the update leaves the entry at index 0.
  for (bool refresh_first : {true, false}) {
    const CM_STATUS* list[] = {refresh_first ? &ref : &upd, refresh_first ? &upd : &ref, &lib, nullptr};
    VL_FILTER t{};
    vl_filter_reset(ctx(), &t);
    for (uint16_t i = 0; i < 3; ++i) vl_filter_add(ctx(), &t, i, list, 2);
    // Three files make two entries, because the refresh and the update fall together and ACME.LIB
    // stands alone.
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.entries[0].kind, DB_CF_REFRESH);
    EXPECT_EQ(t.entries[0].index, refresh_first ? 0 : 1);
    // The entry's name keeps the two tokens before the subtree token and has wildcards for the
    // other eight.
    EXPECT_EQ(dotted(ctx(), t.entries[0].name), "ACME.TOOL.*.*.*.*.*.*.*.*");
  }
  // Never more than seven entries.
  std::vector<CM_STATUS> many;
  // C0.X to C8.X are nine different components, so none of them can share an entry.
  for (int i = 0; i < 9; ++i) many.push_back(record("C" + std::to_string(i) + ".X.REF.1"));
  std::vector<const CM_STATUS*> list;
  // The pointers are taken after the vector is complete, since growing it would move the records.
  for (auto& r : many) list.push_back(&r);
  list.push_back(nullptr);
  VL_FILTER t{};
  vl_filter_reset(ctx(), &t);
  // The additions beyond the limit must leave the count where it is.
  for (uint16_t i = 0; i < 9; ++i) vl_filter_add(ctx(), &t, i, list.data(), 2);
  EXPECT_EQ(t.count, VL_FILTER_MAX);
}

}  // namespace
