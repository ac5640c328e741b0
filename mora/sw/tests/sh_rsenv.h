// Fixture of the scheduler's steps that read and write the server
// database: report services' test installation (targets "ag1" of this
// server, "rem1" of server "srv2", the change-file family catalogued),
// this process as the scheduler with its queues and target table ("ws1",
// "ag1", "rem1"), and helpers that hand the head of the input queue to a
// step as the main loop does and read what the request handler got.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/rs/tests/rs_testenv.h"
#include "mora/sw/tests/sh_testenv.h"

namespace sh_test {

class ShRsTest : public rs_test::RsTest {
 protected:
  const char* task_name() const override { return "kvxschd"; }
  uint32_t task_tws_size() const override { return SH_TWS_SIZE; }
  std::string cfg_lines() const override { return sw_test::kConfig; }

  void SetUp() override {
    RsTest::SetUp();
    if (IsSkipped()) return;
    family();
    sh_test::open_scheduler(ctx(), sf_test::kServer, {"ag1"});
    tws()->rs = handle_;
    std::strcpy(tws()->vector_file, vec_file_.c_str());
    sh_test::add_tct_target(ctx(), "rem1", SH_REMOTE | SH_CLIENT);
    // The server's WORKSTATION NAME is its own target.
    std::strcpy(static_cast<BN_CFG*>(co_croca(ctx(), 1))->name, sf_test::kServer);
  }
  void TearDown() override {
    if (!IsSkipped()) sh_test::close_scheduler(ctx());
    RsTest::TearDown();
  }

  SH_TWS* tws() const { return sh_tws(ctx()); }
  TGT_CONFIG* tct(const char* name) const { return sh_find_target(ctx(), name); }
  std::vector<std::vector<uint8_t>> records(CO_QUEUE_REC* q) const { return sh_test::records(ctx(), q); }

  // A report of `type` to `target` with status part `status` and sense.
  std::unique_ptr<rs_test::Entry> rpt(uint16_t type, const std::string& target, uint16_t status = 0, uint32_t sense = 0,
                             const std::string& cf = rs_test::kUpd) {
    auto e = report(type, target, cf);
    const size_t part = type == Q_SINSTALL_RPT || type == Q_SINITIATE_RPT ? 1936 : 1920;
    e->set<uint16_t>(part, status);
    e->set<uint16_t>(part + 4, static_cast<uint16_t>(sense >> 16));
    e->set<uint16_t>(part + 6, static_cast<uint16_t>(sense));
    e->q()->dc_names.data_ufid.file_id = QE_NO_UFID;
    return e;
  }

  using Step = void (*)(CO_CTX, QUEUE_ENTRY*, const togen*, uint16_t, uint16_t);
  // Puts the entry on the input queue and hands the head to the step (the
  // report processing unless told) as the main loop does.
  void process(rs_test::Entry& e, Step step = sh_dcc_rep) {
    uint16_t recid = 0;
    ASSERT_EQ(co_put_secq(ctx(), tws()->input_q, e.buf.data(), e.len, &recid, nullptr), 0);
    uint16_t len = SH_MAX_ENTRY;
    togen tg{};
    ASSERT_EQ(co_geth_secq(ctx(), tws()->input_q, tws()->q_entry, &len, &recid, &tg, 0), 0);
    std::memset(tws()->q_entry + len, 0, SH_MAX_ENTRY - len);
    sh_reg_entry(ctx(), sh_entry(ctx()));
    step(ctx(), sh_entry(ctx()), &tg, recid, len);
  }
  // The reports the request handler got since the last look.
  std::vector<std::vector<uint8_t>> take_rh() {
    auto all = records(tws()->rh_input_q);
    std::vector<std::vector<uint8_t>> got(all.begin() + static_cast<long>(std::min(rh_seen_, all.size())), all.end());
    rh_seen_ = all.size();
    return got;
  }
  size_t rh_seen_ = 0;
  static uint32_t sense_of(const QUEUE_ENTRY& e, size_t part = 1920) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&e) + part;
    return uint32_t{co::bytes::load16le(p + 4)} << 16 | co::bytes::load16le(p + 6);
  }
};

}  // namespace sh_test
