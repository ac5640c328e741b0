// The prerequisite check of install requests, through vl_validate with its
// flag: change files on disk that name software and hardware prerequisites,
// CM status records and hardware parameters of the fixture's target "ag1".
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mora/cc/tests/cf_samples.h"
#include "mora/vl/tests/vl_testenv.h"

namespace {

using vl_test::put_text;
using vl_test::VlTest;

// run() requests kMain in each test. kCoreq joins it only through run(true), and kBase has no
// catalogue entry until the first test writes its change file.
constexpr const char* kMain = "ACME.TOOL.REF.V1";
constexpr const char* kCoreq = "ACME.LIB.REF.V1";
constexpr const char* kBase = "ACME.BASE.REF.V1";

// One hardware prerequisite as a change file states it. The target's own value stands on the left
// of the comparison: HW_OP_GE with "9" passes on a target that has "10", because 10 >= 9.
struct Hw {
  std::string name;
  uint16_t op;
  std::string value;
};

class Prereqs : public VlTest {
 protected:
  // A skip in the base SetUp only returns from that function, so IsSkipped() has to be asked here
  // before the database is used. Both files start without prerequisites, and a test rewrites just
  // the one it is about.
  void SetUp() override {
    VlTest::SetUp();
    if (IsSkipped()) return;
    target("ag1");
    change_file(kMain, {}, {});
    change_file(kCoreq, {}, {});
  }

  // Writes the envelope, then the software sections, then the hardware sections, and catalogues
  // the file under its name. The counts come from the vector sizes, so they match the sections
  // that follow. Calling it again with the same name rewrites the file at the same path, which is
  // how tests change prerequisites between runs.
  void change_file(const std::string& name, const std::vector<std::string>& sw, const std::vector<Hw>& hw) {
    cf::Envelope e;
    e.global_name = name;
    e.numswprereqs = static_cast<uint16_t>(sw.size());
    e.numhwprereqs = static_cast<uint16_t>(hw.size());
    cf::Bytes bytes = e.image();
    for (const std::string& s : sw) bytes = cf::cat({bytes, cf::sw_prereq(s)});
    for (const Hw& h : hw) bytes = cf::cat({bytes, cf::hw_prereq(h.name, h.op, h.value)});
    const std::string path = (dir() / (name + ".cf")).string();
    cf::write(path, bytes);
    catalog(name, 0, CLASS_SOFTWARE, path);
  }
  // The deletion must return 0, so a record for `name` has to exist before the call.
  void drop_cms(const std::string& name) {
    dc_glob g;
    ASSERT_EQ(co_dot_to_glob(ctx(), &g, name.c_str()), 0);
    CMS_KEY key{"ag1", &g};
    ASSERT_EQ(db_del(ctx(), DB_CMS, 2, &key), 0);
  }
  // Hardware parameters of "ag1": in its configuration record, and in its
  // hardware record when `record` holds any.
  void hardware(const std::vector<std::pair<std::string, std::string>>& config,
                const std::vector<std::pair<std::string, std::string>>& record) {
    // The record is read, changed and written back, so the other configuration fields that
    // target() stored survive. Slots past num_hw keep what an earlier call left in them.
    auto cfg = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = "ag1";
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, cfg.get(), sizeof *cfg), 0);
    cfg->num_hw = static_cast<uint16_t>(config.size());
    for (size_t i = 0; i < config.size(); ++i) {
      put_text(cfg->hw[i].name, config[i].first);
      put_text(cfg->hw[i].value, config[i].second);
    }
    // DBE_REPLACED rather than 0 is expected because the record was read under the same key just
    // above.
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, cfg.get(), sizeof *cfg), DBE_REPLACED);
    // An empty `record` leaves the hardware table untouched: it does not delete a hardware record
    // that an earlier call stored.
    if (record.empty()) return;
    auto hw = std::make_unique<DB_TARGET_HW>();
    std::memset(hw.get(), 0, sizeof *hw);
    put_text(hw->target_name, "ag1");
    hw->num_hw = static_cast<uint16_t>(record.size());
    for (size_t i = 0; i < record.size(); ++i) {
      put_text(hw->hw[i].name, record[i].first);
      put_text(hw->hw[i].value, record[i].second);
    }
    // The first call in a test creates the record and a later one replaces it, so both return
    // codes are good.
    const uint16_t rc = db_put(ctx(), DB_THW, 1, &key, hw.get(), sizeof *hw);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  Outcome run(bool coreq = false) {
    auto q = request(Q_INSTALL_REQ, "ag1", kMain);
    if (coreq) set_coreqs(*q, {kCoreq});
    return validate(*q, VL_CHK_PREREQS);
  }
};

// The cases share one database and run in table order. "no record" must come after a case that
// stored a status record, since drop_cms() insists on deleting one.
TEST_F(Prereqs, SoftwarePrerequisitesNeedASatisfyingStateOrAnEarlierFile) {
  struct Case {
    const char* what;
    int state;  // -1: no record
    const char* msg;  // null: passes
  };
  const Case cases[] = {
      {"installed removably, active", CM_I_R_ACTIVE, nullptr},
      {"installed removably, inactive", CM_I_R_INACTIVE, nullptr},
      {"discovered", CM_DISCOVERED, nullptr},
      {"removed", CM_R_INACTIVE, "KVXVL010E"},
      {"distributed only", CM_DISTRIBUTED, "KVXVL010E"},
      {"back level", CM_I_NR_ACTIVE | 0x40, "KVXVL001E"},
      {"no record", -1, "KVXVL010E"},
  };
  change_file(kBase, {}, {});  // a CM status record needs its file catalogued
  // Replaces the version without prerequisites that SetUp() wrote.
  change_file(kMain, {kBase}, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.state >= 0) put_cms("ag1", kBase, static_cast<uint8_t>(c.state));
    else drop_cms(kBase);
    // Several cases expect the same KVXVL010E text, so the search starts at the log's present end.
    // Otherwise a message from an earlier case would satisfy a later one.
    const size_t from = log_size();
    const Outcome o = run();
    EXPECT_EQ(o.result, c.msg ? VL_CHK_PREREQS : 0u);
    if (!c.msg) continue;
    EXPECT_EQ(o.sense, VL_SENSE_PREREQ);
    EXPECT_EQ(o.failing, kMain);
    EXPECT_TRUE(logged(std::string(c.msg) + ": " + kCor + " The prerequisite " + kBase + " of " + kMain, from))
        << log();
  }
}

// A corequisite may build on the main file of its request; the main file
// may not build on a corequisite that comes after it.
TEST_F(Prereqs, OnlyAnEarlierFileOfTheRequestStandsInForTheTarget) {
  // The request carries kMain first and kCoreq after it, so at the time kCoreq is checked its
  // prerequisite is an earlier file of the same request.
  change_file(kCoreq, {kMain}, {});
  EXPECT_EQ(run(true).result, 0u);
  // The first dependency is cleared before the opposite one is written. Otherwise the two files
  // would require each other and the second run would no longer test order alone.
  change_file(kCoreq, {}, {});
  change_file(kMain, {kCoreq}, {});
  const Outcome o = run(true);
  EXPECT_EQ(o.result, VL_CHK_PREREQS);
  EXPECT_EQ(o.failing, kMain);
}

TEST_F(Prereqs, HardwarePrerequisitesCompareNumbersAsNumbersAndOtherValuesAsText) {
  // Text values collate in the process's locale: pinned here.
  const std::string saved = std::setlocale(LC_COLLATE, nullptr);
  // The old locale name was copied into a string first, because this call may overwrite the
  // storage that the query returned.
  std::setlocale(LC_COLLATE, "C");
  struct Case {
    Hw pre;
    std::string have;
    const char* msg;  // null: passes
  };
  // Some rows pass only if compared as numbers: as text "10" sorts below "9", and "064" differs
  // from "64". A failed numeric comparison is reported as KVXVL016E and a failed text comparison
  // as KVXVL017E.
  const Case cases[] = {
      {{"MEMORY", HW_OP_GE, "9"}, "10", nullptr},              // numeric: 10 is above 9
      {{"MEMORY", HW_OP_GT, "9"}, "9", "KVXVL016E"},
      {{"MEMORY", HW_OP_LE, "9.5"}, "9.25", nullptr},
      {{"MEMORY", HW_OP_EQ, "64"}, "064", nullptr},
      {{"MEMORY", HW_OP_NE, "64"}, "63", nullptr},
      {{"MEMORY", HW_OP_NE, "64"}, "64", "KVXVL016E"},
      {{"LEVEL", HW_OP_GE, "1.2.3"}, "1.10.0", "KVXVL017E"},  // two points: text, "1.1" < "1.2"
      {{"OS", HW_OP_EQ, "LINUX"}, "LINUX", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pre.name + " " + c.have);
    // With one parameter per call, slot 0 is overwritten each time and num_hw stays 1, so no value
    // from an earlier case remains in view.
    hardware({{c.pre.name, c.have}}, {});
    change_file(kMain, {}, {c.pre});
    const size_t from = log_size();
    const Outcome o = run();
    EXPECT_EQ(o.result, c.msg ? VL_CHK_PREREQS : 0u);
    if (!c.msg) continue;
    EXPECT_TRUE(logged(std::string(c.msg) + ": " + kCor + " The hardware parameter " + c.pre.name, from)) << log();
    EXPECT_TRUE(logged("KVXVL037E", from));
  }
  // Reached even after a failed check: EXPECT does not leave the test, and an ASSERT inside a
  // helper leaves only that helper.
  std::setlocale(LC_COLLATE, saved.c_str());
}

// The three steps build on one another's database state, so their order matters.
TEST_F(Prereqs, AParameterIsLookedUpInTheConfigurationThenInTheHardwareRecord) {
  change_file(kMain, {}, {{"DISK", HW_OP_GE, "100"}});
  hardware({{"CPU", "4"}}, {});  // no hardware record: the configuration alone
  const size_t from = log_size();
  EXPECT_EQ(run().result, VL_CHK_PREREQS);
  EXPECT_TRUE(logged("KVXVL002E: " + std::string(kCor) + " The hardware parameter DISK", from)) << log();
  // The configuration now counts no parameters, so DISK can come only from the hardware record,
  // where 200 >= 100 passes.
  hardware({}, {{"DISK", "200"}});
  EXPECT_EQ(run().result, 0u);
  // The two sources disagree on purpose: 50 fails against 100 while 200 would pass, so the refusal
  // shows which value was used.
  hardware({{"DISK", "50"}}, {{"DISK", "200"}});  // the configuration's value counts
  EXPECT_EQ(run().result, VL_CHK_PREREQS);
}

}  // namespace
