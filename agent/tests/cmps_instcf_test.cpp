// One change file of an install: its token definitions merged into the
// agent's (system-specific over generic, the agent's own values kept, the
// table's limit), the catalog's tokens, dynamic sections giving the
// pre-request command, names whose tokens stay unresolved, and the driver
// calls that never run a driver (no name, the older format), which take the
// control files made for them along.
#include "agent/tests/cmps_install_testenv.h"
#include "mora/cc/tests/cf_samples.h"
#include "mora/co/cfg.h"

namespace cmps_test {
namespace {

class CmpsInstCfTest : public CmpsInstallTest {
 protected:
  uint16_t own_system() { return static_cast<const BN_CFG*>(co_croca(ctx(), 1))->machine_type; }
  // The token definitions the agent sent back after the install ('AE').
  std::map<std::string, std::string> tokens_sent() {
    std::string image;
    for (const auto& e : peer().exchanges())
      if (e.code == RB_ADD_ENTRY) image.append(reinterpret_cast<const char*>(e.sent.data()) + 42, e.sent.size() - 42);
    std::map<std::string, std::string> out;
    for (size_t at = 68; at + 62 <= image.size(); at += 62)
      out[image.substr(at, 12).c_str()] = image.substr(at + 12, 50).c_str();
    return out;
  }
  size_t control_files_left() {
    size_t n = 0;
    for (const char* area : {"backup", "service", "backup/uninst"})
      if (fs::exists(dir() / area))
        for (const auto& e : fs::directory_iterator(dir() / area)) {
          const std::string name = e.path().filename();
          n += name.rfind("UC", 0) == 0 || name.rfind("BS", 0) == 0 || name.rfind("SS", 0) == 0;
        }
    return n;
  }
};

TEST_F(CmpsInstCfTest, TokensForTheAgentsSystemWinAndTheAgentsOwnValuesStay) {
  const uint16_t own = own_system();
  TestCf cf("APP.TOKENS");
  cf.tokens = {{"GENFIRST", "/any", 99},  {"GENFIRST", "/own", own}, {"OWNFIRST", "/own", own},
               {"OWNFIRST", "/any", 99},  {"OTHERSYS", "x", static_cast<uint16_t>(own + 1)},
               {"TWICE", "first", 99},    {"TWICE", "second", 99}, {"SERVER", "elsewhere", 99}};
  offer(cf);
  script_cfs();
  driver_script("slot 998 4\n");
  const Outcome o = run(install(1, "APP.TOKENS"));
  ASSERT_EQ(o.cm, "0 0000/0000") << log();
  const auto sent = tokens_sent();
  EXPECT_EQ(sent.at("GENFIRST"), "/own");
  EXPECT_EQ(sent.at("OWNFIRST"), "/own");
  EXPECT_EQ(sent.count("OTHERSYS"), 0u);
  EXPECT_EQ(sent.at("TWICE"), "first");
  EXPECT_TRUE(logged("KVXCM188W")) << "SERVER keeps the agent's value";
  EXPECT_NE(log().find("elsewhere"), std::string::npos);
}

TEST_F(CmpsInstCfTest, TheTableTakesAtMost1006Definitions) {
  ASSERT_EQ(init(), 0);
  CO_TOKEN_LIST* table = w()->tokens;
  std::memset(table, 0, sizeof *table);
  auto def = [](const std::string& name) {
    CO_TOKEN_DEF d{};
    bytes::field_put(d.name, sizeof d.name, name);
    bytes::field_put(d.value, sizeof d.value, "v");
    return d;
  };
  std::vector<CO_TOKEN_DEF> first;
  for (int i = 0; i < 1000; ++i) first.push_back(def("T" + std::to_string(i)));
  CM_RESULT result{};
  ASSERT_EQ(add_new_tokens(cm(), 1000, first.data(), &result), 0);
  std::vector<CO_TOKEN_DEF> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(def("U" + std::to_string(i)));
  EXPECT_EQ(add_new_tokens(cm(), 7, seven.data(), &result), 4013);
  EXPECT_EQ(table->count, 1000) << "nothing of the refused call stays";
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.sense1, 0x0838);
  EXPECT_EQ(result.sense2, 0x003B);
  EXPECT_NE(log().find("KVXCM046E: The token table is full: more than 1000"), std::string::npos);
  result = {};
  EXPECT_EQ(add_new_tokens(cm(), 6, seven.data(), &result), 0);
  EXPECT_EQ(table->count, 1006);
  EXPECT_TRUE(std::is_sorted(co_token_defs(table), co_token_defs(table) + table->count,
                             [](const CO_TOKEN_DEF& a, const CO_TOKEN_DEF& b) {
                               return std::strncmp(a.name, b.name, 12) < 0;
                             }));
}

TEST_F(CmpsInstCfTest, CatalogDescriptionsAreCutTo49Characters) {
  ASSERT_EQ(init(), 0);
  for (size_t length : {49u, 50u}) {
    SCOPED_TRACE(length);
    CO_TOKEN_LIST* table = w()->tokens;
    std::memset(table, 0, sizeof *table);
    Entry e(ctx(), "APP.DESCR", "C:\\x");
    const std::string text(length, 'd');
    bytes::field_put(reinterpret_cast<char*>(e.bytes.data() + 102), 244, text);
    const size_t warnings = count_in_log("KVXCM657W");
    add_def_def_cat_toks(cm(), e.bytes.data());
    ASSERT_EQ(table->count, 2);
    const CO_TOKEN_DEF* descr = cmps_find_token(table, "CATDESCR");
    ASSERT_NE(descr, nullptr);
    EXPECT_EQ(std::string(descr->value), text.substr(0, 49));
    EXPECT_STREQ(cmps_find_token(table, "GLOBALNAME")->value, "APP.DESCR");
    EXPECT_EQ(count_in_log("KVXCM657W") - warnings, length > 49 ? 1u : 0u);
  }
}

TEST_F(CmpsInstCfTest, ATokenLeftInADriverNameFailsTheChangeFile) {
  TestCf cf("APP.TOKLEFT");
  cf.cftype = 13;  // a type whose drivers the change file names itself
  cf.install_drv = "$(NOSUCHTOKEN)";
  offer(cf);
  script_cfs();
  const Outcome o = run(install(1, "APP.TOKLEFT"));
  EXPECT_EQ(o.cm, "2 0838/0040");
  EXPECT_TRUE(logged("KVXCM024E"));
  EXPECT_EQ(failing_cf(o), "APP.TOKLEFT");
}

TEST_F(CmpsInstCfTest, ASectionsPreRequestCommandServesAChangeFileThatNamesNone) {
  add_target_hw();
  TestCf cf("APP.DYN");
  cf::DynSection holds;
  holds.name = "HOLDS";
  holds.cond_lines = {"THW.MEMORY = 64"};
  cf::Bytes image = holds.image();
  std::memcpy(image.data() + 16, "sectpre", 7);  // its pre-request command
  cf::DynSection other;
  other.name = "NOT";
  other.cond_lines = {"THW.MEMORY = 8"};
  cf.sections = {other};
  cf.extra_sections = image;
  offer(cf);
  script_cfs();
  driver_script("slot 998 4\n");
  FileReq req = install(1, "APP.DYN");
  req.word(kRemovability, 16);
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "1 0838/003E") << "the section's command ran (and is no program); backed out";
  EXPECT_NE(log().find("KVXCM017E: The pre-request command sectpre"), std::string::npos);
  EXPECT_EQ(control_files_left(), 0u) << "the driver never ran: its control files went";
}

TEST_F(CmpsInstCfTest, DriverCallsThatRunNoDriverRemoveTheControlFilesMadeForThem) {
  struct Case {
    const char* what;
    std::string install_drv;
    bool older_format;
    std::string cm;
  };
  const Case cases[] = {
      // Backed out: with the control files gone there is nothing to restore (status 1).
      {"no install driver named", "", false, "1 080C/0007"},
      {"a change file of the older format", "kvxcmi", true, "1 0838/002B"},
  };
  uint16_t token = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestCf cf("APP.NODRV");
    cf.cftype = 13;
    cf.install_drv = c.install_drv;
    offer(cf);
    if (c.older_format) {
      const cf::Bytes old = cf::qlon2_file(5000, 100);
      server_cfs_["APP.NODRV"] = std::string(reinterpret_cast<const char*>(old.data()), old.size());
    }
    script_cfs();
    driver_script("args\nslot 998 4\n");
    FileReq req = install(++token, "APP.NODRV");
    req.word(kRemovability, 16).word(kAlterActive, 48);
    const Outcome o = run(req);
    EXPECT_EQ(o.cm, c.cm);
    EXPECT_FALSE(fs::exists(work("kvxtdrv.args"))) << "no driver ran";
    EXPECT_EQ(control_files_left(), 0u);
    EXPECT_EQ(msg_test::read_file(dir() / "service" / "service.ctl"), "");
    if (c.older_format) {
      EXPECT_NE(log().find("kvxpcfi2"), std::string::npos);
    }
  }
}

TEST_F(CmpsInstCfTest, AChangeFileThatFailsItsIntegrityCheckRunsNothing) {
  TestCf cf("APP.KEYED");
  cf.secure_key = "not a key of this installation!";
  offer(cf);
  script_cfs();
  driver_script("args\nslot 998 4\n");
  FileReq req = install(1, "APP.KEYED");
  req.word(kRemovability, 16);
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "1 089A/0000") << "backed out: nothing to restore";
  EXPECT_FALSE(fs::exists(work("kvxtdrv.args"))) << "no driver ran";
  EXPECT_EQ(control_files_left(), 0u);
  EXPECT_EQ(failing_cf(o), "APP.KEYED");
}

}  // namespace
}  // namespace cmps_test
