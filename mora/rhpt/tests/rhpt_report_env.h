// Test fixture of reports reaching the processing task (in the test's own
// task): the test plays the scheduler and the agents. Targets t1 to t3 of
// this server, srv2 and srv3 as focal points once set; routes CONN2 and
// CONN3; the sense codes 0801:0001 ERROR, 0801:0002 WARNING, 085A:0000 ERROR.
#pragma once
#include <fstream>

#include "mora/rhpt/rhpt_int.h"
#include "mora/rhpt/rhpt_report.h"
#include "mora/rhpt/tests/rhpt_testenv.h"

namespace rhpt_test {

using rhmn_test::Addresses;
using rhmn_test::rr;

class RhptReportEnv : public RhptElement {
 protected:
  void SetUp() override {
    RhptTest::SetUp();
    if (IsSkipped()) return;
    write_routes("NET2.* CONN2 2\nNET3.* CONN3 2\n");
    msg_test::write_file(dir() / "db" / "errtolvl", "0801:0001 ERROR\n0801:0002 WARNING\n085A:0000 ERROR\n");
    ASSERT_EQ(add_target("t3", DB_TARGET_LOCAL, "NET1", "SRV1"), 0);
    ASSERT_EQ(rhpt_start(ctx()), 0) << log();
    ASSERT_EQ(rq_lock(ctx()), 0);
    mr_order_list(ctx());
    ASSERT_EQ(rq_unlock(ctx()), 0);
  }

  void set_focals(const std::vector<RGN_REN>& focals) {
    auto* list = static_cast<uint8_t*>(tws()->focal_list);
    store32le(list + 4, static_cast<uint32_t>(focals.size()));
    for (size_t i = 0; i < focals.size(); ++i) std::memcpy(list + 8 + 80 * i + 64, &focals[i], sizeof(RGN_REN));
  }


  // The entries of KVXSHIPT from the `from`th on.
  std::vector<Bytes> shipped(size_t from = 0) {
    std::vector<Bytes> out;
    Bytes buf(QE_MAX_LEN);
    uint16_t recid = SECQ_START;
    for (size_t n = 0; n < 1000; ++n) {
      uint16_t len = static_cast<uint16_t>(buf.size());
      if (co_getnxt_secq(ctx(), tws()->sched_q, buf.data(), &len, &recid, nullptr) != 0) break;
      if (n >= from) out.emplace_back(buf.begin(), buf.begin() + len);
    }
    return out;
  }
  static QUEUE_ENTRY& q(Bytes& b) { return *reinterpret_cast<QUEUE_ENTRY*>(b.data()); }
  static std::string report_to(Bytes& b) {
    auto* v = static_cast<uint8_t*>(co_v_struc_ptr(nullptr, b.data(), static_cast<uint32_t>(b.size()), V_ADDRESS_LIST));
    if (!v) return "none";
    RGN_REN to;
    std::memcpy(&to, v + offsetof(V_ADDRESS_HEAD, report_to), sizeof to);
    return rhmn_test::text(to);
  }

  // The agent's answer to a scheduled entry: its report with the sense code.
  Entry agent_report(const Bytes& scheduled, uint32_t sense) {
    Entry e;
    std::memcpy(e.buf.data(), scheduled.data(), scheduled.size());
    EXPECT_EQ(rq_report(ctx(), &e.q()), 1);
    store16le(&e.q().type_data[0], sense ? 2 : 0);
    store16le(&e.q().type_data[4], static_cast<uint16_t>(sense >> 16));
    store16le(&e.q().type_data[6], static_cast<uint16_t>(sense & 0xFFFF));
    return e;
  }
  uint16_t target_status(uint32_t seq, const char* server, const char* target) {
    Bytes r = rec(DB_RQT, seq, "", server, target);
    return r.empty() ? 0 : load16le(&r[rhdb_target::status]);
  }
  uint16_t execute(Entry& e, uint32_t seq) {
    const uint16_t recid = hand_over(e);
    expect_exploded(recid, seq);
    again(recid);
    return recid;
  }
  std::vector<std::string> exits(const fs::path& record) {
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find(" user=")));
    return lines;
  }

  const RGN_REN f1_ = rr("NET2", "SRV2"), f2_ = rr("NET3", "SRV3");
};

}  // namespace rhpt_test
