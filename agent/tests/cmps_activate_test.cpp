// The activate request in the process: the quiesce check, the boot set-up
// and a reboot that does not happen, the outcome the activation manager
// left, and the reboot-completed report.
#include <fstream>

#include "agent/tests/cmps_testenv.h"
#include "mora/co/msg/activate.h"
#include "mora/rs/rs_int.h"
#include "platform/services.h"

namespace cmps_test {
namespace {

class CmpsActivateTest : public CmpsTest {
 protected:
  void SetUp() override {
    CmpsTest::SetUp();
    if (IsSkipped()) return;
    ::setenv("KVX_REBOOT_DELAY_MS", "0", 1);
  }
  void TearDown() override {
    ::unsetenv("KVX_REBOOT_DELAY_MS");
    ::unsetenv("KVXBOOT");
    CmpsTest::TearDown();
  }
  // The installation's platform.ini as made, with `lines` added.
  void platform_ini(const std::string& lines) {
    const fs::path ini = dir() / ".platform" / "platform.ini";
    if (ini_.empty()) ini_ = fs::exists(ini) ? msg_test::read_file(ini) + "\n" : "\n";
    msg_test::write_file(ini, ini_ + lines);
  }
  std::string ini_;
  void register_services() {
    ASSERT_EQ(plat::service_create({"Quillon", (dir() / "bin" / "kvxsagnt X").string(), plat::StartType::automatic}),
              0);
    ASSERT_EQ(plat::service_create(
                  {"Quillon (Act)", (dir() / "bin" / "kvxsagn1 D").string(), plat::StartType::disabled}),
              0);
  }
  std::string service_line(const char* name) {
    plat::ServiceConfig c;
    if (plat::service_query_config(name, c) != 0) return "none";
    return c.command_line.substr(c.command_line.size() - 1) + " " + std::to_string(static_cast<int>(c.start_type));
  }
  Req activate(uint16_t force, uint16_t token) {
    Req r(ACTIVATE_REQ, token);
    r.set16(CMPS_RQ_DATA, force);
    return r;
  }
  uint16_t session() {
    EXPECT_EQ(init(), 0);
    return mobc_session(cm(), 0);
  }
};

TEST_F(CmpsActivateTest, AnActivationThatCannotRebootFailsItsReportAndUndoesTheBootSetUp) {
  struct Case {
    const char* what;
    uint16_t force;
    bool services;
    const char* cm;
    const char* message;
    uint32_t quiesce_code;
    bool quiesce_ran;
  };
  const Case cases[] = {
      {"no boot set-up possible: no services", 1, false, "2 0838/0024", "KVXCM114E", 0, false},
      {"force no: not quiesced", 16, true, "2 0838/001A", "KVXCM107E", 2, false},
      {"the restart is refused", 1, true, "2 0838/0024", "KVXCM108E", 0, true},
  };
  // The restart goes through the command file "kvxboot", which this
  // installation lacks: co_reboot comes back.
  ::setenv("KVXBOOT", "1", 1);
  uint16_t token = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.services && service_line("Quillon") == "none") register_services();
    const size_t log_from = log().size();
    const int ons = on_calls_;
    requests_.push_back(activate(c.force, token++));
    // A restart that cannot begin signals nothing: the session goes on to
    // its end, and no task of the installation is told to stop.
    EXPECT_EQ(session(), kXport);
    uint16_t shutdown = 1;
    EXPECT_EQ(co_get_signal(cm(), EV_SHUT, &shutdown), 0);
    EXPECT_EQ(shutdown, 0);
    ASSERT_FALSE(reports().empty());
    const std::vector<uint8_t> pr = reports().back();
    EXPECT_EQ(cm_of(pr), c.cm) << log().substr(log_from);
    EXPECT_EQ(bytes::load32le(pr.data() + CMPS_RPT_REQ + CMPS_RQ_DATA + 8), c.quiesce_code);
    EXPECT_TRUE(logged(c.message, log_from)) << log().substr(log_from);
    EXPECT_TRUE(logged("KVXCM104E", log_from));
    EXPECT_EQ(w()->rrs.minst, CM_MINST_COMPLETE);
    EXPECT_FALSE(fs::exists(dir() / ".platform" / "restart.log"));
    if (c.services) {
      EXPECT_EQ(service_line("Quillon"), "X 2") << "normal operation at the next boot";
      EXPECT_EQ(service_line("Quillon (Act)"), "D 4");
    }
    EXPECT_EQ(fs::exists(dir() / "KVXQUIES.BAT.record"), c.quiesce_ran);
    if (c.quiesce_ran) {
      EXPECT_TRUE(logged("KVXCM103I", log_from));
      EXPECT_EQ(on_calls_, ons + 2) << "a new session after the failed restart";
      EXPECT_TRUE(logged("KVXCM108E: The target cannot be restarted (return code 121)", log_from));
    }
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
  }
}

TEST_F(CmpsActivateTest, TheQuiesceScriptsCodeDecidesWhetherTheTargetIsQuiesced) {
  struct Case {
    const char* exit;
    uint16_t quiesced;
  };
  init();
  uint8_t report[3072] = {};
  for (const Case& c : {Case{"0", 1}, Case{"3", 0}}) {
    SCOPED_TRACE(c.exit);
    platform_ini(std::string("[KVXQUIES.BAT]\nexit = ") + c.exit + "\n");
    uint32_t code = 99;
    EXPECT_EQ(check_quiesced(cm(), false, report, &code), c.quiesced);
    EXPECT_EQ(code, static_cast<uint32_t>(std::atoi(c.exit)));
    EXPECT_EQ(bytes::load16le(report), 0) << "only the check-only call fails the report";
  }
  EXPECT_NE(msg_test::read_file(dir() / "KVXQUIES.BAT.record").find("user root"), std::string::npos);
}

// The base library traces the reboot's action: the test reads it there.
class CmpsActivateTracedTest : public CmpsActivateTest {
 protected:
  void SetUp() override {
    ::setenv("kvxitrc_co", "2", 1);
    CmpsActivateTest::SetUp();
  }
  void TearDown() override {
    CmpsActivateTest::TearDown();
    ::unsetenv("kvxitrc_co");
  }
  size_t traced(const std::string& text) const {
    const std::string all = msg_test::read_file(dir() / "kvxtrc1") + msg_test::read_file(dir() / "kvxtrc2");
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(CmpsActivateTracedTest, AQuiescedTargetRebootsAtOnceAndAnyOtherLater) {
  struct Case {
    const char* exit;
    bool at_once;  // action 1, else action 2
  };
  register_services();
  // The restart is refused (no command file "kvxboot"): the process goes on.
  ::setenv("KVXBOOT", "1", 1);
  uint16_t token = 1;
  for (const Case& c : {Case{"0", true}, Case{"3", false}, Case{"0", true}}) {
    SCOPED_TRACE(c.exit);
    platform_ini(std::string("[KVXQUIES.BAT]\nexit = ") + c.exit + "\n");
    const std::string immediate = "Rebooting computer, action: 1", delayed = "Rebooting computer, action: 2";
    const size_t immediate_before = traced(immediate), delayed_before = traced(delayed);
    requests_.push_back(activate(1, token++));
    EXPECT_EQ(session(), kXport);
    EXPECT_EQ(traced(immediate), immediate_before + (c.at_once ? 1 : 0));
    EXPECT_EQ(traced(delayed), delayed_before + (c.at_once ? 0 : 1));
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
  }
}

TEST_F(CmpsActivateTest, TheActivationManagersMessagesAreCopiedOnceBetweenTheirMarks) {
  ASSERT_EQ(init(), 0);
  RRS& r = w()->rrs;
  r.reqtype = ACTIVATE_REQ;
  r.minst = CM_MINST_COMPLETE;
  msg_test::write_file(work("drvmlog"), std::to_string(KVXCM101I) + " ACME.TOOL.FIX\n");
  EXPECT_EQ(activate_rp(cm()), 0);
  const std::string l = log();
  const size_t begin = l.find("KVXCM116I"), line = l.find("ACME.TOOL.FIX"), end = l.find("KVXCM117I");
  ASSERT_NE(begin, std::string::npos) << l;
  EXPECT_LT(begin, line);
  EXPECT_LT(line, end);
  EXPECT_FALSE(fs::exists(work("drvmlog")));
  cm_set_failed(cm_result_of(&r), cm_senses(0x0838, 0x0024));
  EXPECT_EQ(activate_rp(cm()), CMPS_FAILED) << "the stored outcome";
  EXPECT_EQ(count_in_log("KVXCM116I"), 1u);
}

TEST_F(CmpsActivateTest, TheRebootReportCarriesTheLastActivateRequestAndIsQueued) {
  ASSERT_EQ(init(), 0);
  RRS& r = w()->rrs;
  r.reqtype = ACTIVATE_REQ;
  std::snprintf(r.originator, sizeof r.originator, "%s", "admin");
  std::memcpy(&r.rid, "alice\0\0\0\0\0\0\0\0\0\0\0srv1", 20);
  r.rpt_word = 0x1234;
  const size_t before = queue_count(cmps_keep(cm()).crq);
  EXPECT_EQ(send_reboot_comp_rpt(cm()), 0);
  ASSERT_EQ(queue_count(cmps_keep(cm()).crq), before + 1);
  std::vector<uint8_t> block(DACA_BLOCK_LEN);
  uint16_t recid = SECQ_START, length = static_cast<uint16_t>(block.size());
  for (size_t i = 0; i <= before; ++i) {
    length = static_cast<uint16_t>(block.size());
    ASSERT_EQ(co_getnxt_secq(cm(), cmps_keep(cm()).crq, block.data(), &length, &recid, nullptr) & ~259u, 0);
  }
  ASSERT_EQ(length, 5248);
  const uint8_t* rec = block.data() + CMPS_RPT_REQ;
  EXPECT_EQ(bytes::load16le(block.data()), rb_code('P', 'R'));
  EXPECT_EQ(bytes::load16le(rec + CMPS_RQ_TYPE), 31);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + CMPS_RQ_REQID), "alice");
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + CMPS_RQ_ORIGINATOR), "admin");
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + 484), "ws1");
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + CMPS_RQ_DEST), "ws1");
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + 4936), "alice");
  EXPECT_EQ(bytes::load16le(rec + CMPS_RQ_DATA), 0);
  EXPECT_EQ(bytes::load16le(rec + CMPS_RQ_RPT_WORD), 0x1234);
}

class CmpsActivateDisconnectedTest : public CmpsActivateTest {
  std::string extra_cfg() const override { return "FULLY DISCONNECTED: YES\n"; }
};

TEST_F(CmpsActivateDisconnectedTest, TheRebootReportOfAFullyDisconnectedAgentIsAppliedLocallyAndNotQueued) {
  // A level of the agent's own CM status that waits for the reboot.
  cat_entry e{};
  ASSERT_EQ(co_dot_to_glob(ctx(), &e.glob, "ACME.TOOL.FIX"), 0);
  e.subtree = co_find_subtree(ctx(), &e.glob);
  e.obj_type = CLASS_SOFTWARE;
  const dc_glob* key = &e.glob;
  const uint16_t put = db_put(ctx(), DB_CAT, 0, &key, &e, sizeof e);
  ASSERT_TRUE(put == 0 || put == 0x2004) << put;
  RsCms rec;
  rs_cms_new(ctx(), "ws1", &e.glob, CM_I_R_REBOOT, &rec);
  ASSERT_TRUE(rs_written(rs_cms_write(ctx(), &rec)));
  ASSERT_EQ(init(), 0);
  ASSERT_TRUE(cmps_fully_disconnected(cm()));
  const size_t before = queue_count(cmps_keep(cm()).crq);
  EXPECT_EQ(send_reboot_comp_rpt(cm()), 0);
  EXPECT_EQ(queue_count(cmps_keep(cm()).crq), before);
  RsCms after;
  ASSERT_EQ(rs_cms_read(ctx(), "ws1", &e.glob, &after), 0);
  EXPECT_EQ(after.state(), CM_I_R_ACTIVE) << log();
}

}  // namespace
}  // namespace cmps_test
