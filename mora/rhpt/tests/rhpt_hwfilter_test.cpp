// The real kvxrhpt, started by the real main, applies another server's
// registration reports with this installation's hardware keyword filter,
// which its program start reads: a hardware entry the filter does not name
// is dropped.
#include "mora/co/croca.h"
#include "mora/db/tests/db_trg_testutil.h"
#include "mora/rb/rb_autoreg.h"
#include "mora/rhpt/tests/rhpt_testenv.h"

namespace rhpt_test {
namespace {

class RhptHwFilter : public Rhpt {
 protected:
  // srvb's registration report (operation add) of one structure.
  Entry registration(uint32_t seq, uint32_t type, const void* data, size_t len) {
    Entry r(QE_REPORT, Q_AUTOREG_RPT);
    r.q().req_id = rhmn_test::make_id("USER1", "srvb", seq);
    r.q().original_reqid = 1;
    r.q().status = RQ_NOT_STARTED;
    r.q().dc_names.data_ufid.file_id = QE_NO_UFID;
    r.q().dc_names.int_source_ufid.file_id = QE_NO_UFID;
    set_text(r.q().originator, "srvb");
    Bytes v(16 + len);
    store32le(&v[0], 1);
    store32le(&v[4], 1);
    store32le(&v[8], type);
    store32le(&v[12], static_cast<uint32_t>(len));
    std::memcpy(&v[16], data, len);
    add_vector(r, V_AUTOREG_VECTOR, v);
    rhmn_test::Addresses a;
    a.origin = rhmn_test::rr("NETB", "NETB");
    a.originator = a.origin;
    a.report_to = rhmn_test::rr("NET1", "NET1");
    a.blocks = {rhmn_test::rr("NETB", "NETB")};
    a.add_to(ctx(), r);
    return r;
  }
};

TEST_F(RhptHwFilter, AHardwareEntryTheFilterDoesNotNameIsDropped) {
  BN_CFG& cfg = *static_cast<BN_CFG*>(co_croca(ctx(), 1));
  cfg.autom_targ_reg = 1;
  cfg.autom_trg_update = 1;
  msg_test::write_file(dir() / "db" / "hwfilter", "CPU\n");
  ASSERT_EQ(trg_test::put(ctx(), *trg_test::target("srvb", "NETB", DB_SERVER | DB_TARGET_REMOTE, DB_TARGET_PUSH,
                                                    "NETB")),
            0);
  // nb1, registered from srvb before.
  auto config = trg_test::target("nb1", "NB1", DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH, "NETB", "srvb");
  co::bytes::field_put(config->server_name, "srvb");
  ASSERT_EQ(trg_test::put(ctx(), *config), 0);
  auto hw = std::make_unique<DB_TARGET_HW>();
  co::bytes::field_put(hw->target_name, "NB1_NETB");  // as srvb names its targets: REN_RGN
  hw->num_hw = 2;
  co::bytes::field_put(hw->hw[0].name, "CPU_TYPE");
  co::bytes::field_put(hw->hw[0].value, "486");
  co::bytes::field_put(hw->hw[1].name, "DISK");
  co::bytes::field_put(hw->hw[1].value, "1G");
  Entry with_hw = registration(2, S_TARGET_HW, hw.get(), sizeof *hw);
  put(with_hw);
  start_rhmn();
  auto stored = std::make_unique<DB_TARGET_HW>();
  ASSERT_TRUE(rhmn_test::wait_until([&] {
    const char* key = "nb1";
    return db_get(ctx(), DB_THW, 1, &key, stored.get(), sizeof *stored) == 0;
  }, 60)) << log();
  ASSERT_EQ(stored->num_hw, 1) << log();
  EXPECT_EQ(co::bytes::field_get(stored->hw[0].name), "CPU_TYPE");
}

}  // namespace
}  // namespace rhpt_test
