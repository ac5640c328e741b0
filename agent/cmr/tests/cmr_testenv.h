// Fixture of the remove driver's tests: the install driver's fixture
// (drives C and D in the test's directory, the control-file heads as the
// process writes them), the real kvxcmi and kvxcmr in the program
// directory, an install made for real and then removed through the driver
// call as the process calls the remove driver.
#pragma once
#include "agent/cmi/tests/cmi_testenv.h"
#include "agent/cmr/cmr.h"
#include "mora/co/msg/agent.h"

namespace cmr_test {

using namespace cmi_test;

using cm_test::full_tree;

class CmrTest : public CmiTest {
 protected:
  void SetUp() override {
    CmiTest::SetUp();
    if (IsSkipped()) return;
    use_real_driver("kvxcmr");
  }

  // The record of a removal of the change file installed last (or of the
  // one named, with its backup subdirectory), as remove_chng_file leaves it
  // before the driver call.
  void prepare_remove(const char* action, uint16_t reqtype = REMOVE_REQ, const char* cf_name = "ACME.TOOL.REF",
                      const fs::path& backup = {}) {
    auto r = cm_test::make_record(reqtype, 0);
    std::memset(r->report, 0, sizeof r->report);
    r->slot[0].dsst = DST_STARTED;
    r->slot[0].dsact = DRA_CALL_AGAIN;
    std::snprintf(r->work_area, sizeof r->work_area, "%s", work().c_str());
    std::snprintf(r->backup_subdir, sizeof r->backup_subdir, "%s", (backup.empty() ? backup_dir() : backup).c_str());
    std::snprintf(r->service_subdir, sizeof r->service_subdir, "%s",
                  std::string(action) == "RESTORE_ACTIVE" ? "NUL" : service_dir().c_str());
    std::snprintf(r->uninstcf, sizeof r->uninstcf, "%s", uninst_dir().c_str());
    std::snprintf(r->cfname, sizeof r->cfname, "%s", cf_name);
    std::snprintf(r->drv_action, sizeof r->drv_action, "%s", action);
    cm_save_status(ctx(), at("rrstatus").c_str(), r.get());
  }
  Outcome run_remove(const std::string& command = "") {
    Outcome o;
    co_test::Result r = call({work().string(), std::to_string(CM_OP_REMOVE), std::to_string(KVXCM065E),
                              command.empty() ? "kvxcmr " + at("rrstatus") : command});
    o.exit = r.code;
    o.line = r.out + r.err;
    load(at("rrs.after"), &o.rrs);
    return o;
  }
  Outcome remove(const char* action, uint16_t reqtype = REMOVE_REQ) {
    prepare_remove(action, reqtype);
    return run_remove();
  }
  uint32_t remove_exit(const Outcome& o) const {
    uint32_t v;
    std::memcpy(&v, o.rrs.report + CMR_EXIT_AT, 4);
    return v;
  }
};

}  // namespace cmr_test
