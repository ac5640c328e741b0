// Test fixture of the network gateway: a server installation (NETA.SRV1,
// target "ws1") whose database knows the partner server SRV2 (NET2.SRV2)
// and a target PC2 behind it (NET2.PC2), a local target PCL, the gateway's work area as the
// test's task, and secure-list entries of distributions from SRV2 to this
// server as the router hands them over.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/db/db_trgcfg.h"
#include "mora/fs/tests/fs_testenv.h"
#include "ng/kvxno/no.h"
#include "tests/support/ao_writer.h"

namespace no_test {

using ao_writer::Bytes;
namespace bytes = co::bytes;

class NoTest : public fs_test::FsTest {
 protected:
  const char* task_name() const override { return "kvxno"; }
  uint32_t task_tws_size() const override { return EN_OUT_TWS_SIZE; }
  void SetUp() override {
    FsTest::SetUp();
    if (IsSkipped()) return;
    target("ws1", "NETA", "SRV1", DB_SERVER, "", 2);  // this server, logging everything
    target("PCL", "", "PCL", DB_TARGET_LOCAL, "");
    target("SRV2", "NET2", "SRV2", DB_SERVER, "");
    target("PC2", "NET2", "PC2", DB_TARGET_REMOTE, "SRV2");
  }

 public:
  EN_OUT_TWS* w() const { return en_tws(ctx()); }

  // 16 bytes of a DSU name, NUL-padded.
  static std::string dsu(const std::string& rgn, const std::string& ren) {
    std::string d(16, '\0');
    d.replace(0, rgn.size(), rgn);
    d.replace(8, ren.size(), ren);
    return d;
  }
  // The correlator of a request from NET2.SRV2, written on 2026-03-01 10:20 GMT.
  Bytes correlator(uint32_t seq = 77) const {
    return ao_writer::correlator(ctx(), "NET2", "SRV2", ao_writer::seq_time(seq, 2026, 3, 1, 10, 20), "ADMIN", "JO");
  }
  // The correlator parsed as it lies in an entry of this server's partner.
  uint16_t parse_correlator(const Bytes& corr) const {
    const std::vector<uint8_t> sl = entry(corr);
    return en_out_ex_seq(ctx(), sl.data() + EN_SL_CORR, sl.data());
  }
  // A distribution from NET2.SRV2 (agent "AG2") to NETA.SRV1 with `corr`.
  std::vector<uint8_t> entry(const Bytes& corr) const {
    std::vector<uint8_t> e(EN_REPORT_ENTRY_LEN, 0);
    bytes::store16le(&e[SL_FORMAT], 1);
    bytes::store16le(&e[2], 3);
    for (uint16_t off : {uint16_t(8), uint16_t(SL_AGENT_OBJ), uint16_t(SL_SERVER_OBJ), uint16_t(SL_DATA_OBJ)})
      bytes::store32le(&e[off], 0xFFFFFFFF);
    bytes::store16le(&e[SL_KIND], SL_KIND_DIST);
    bytes::store16le(&e[SL_HOPS], 2);
    e[SL_PRIORITY] = 240, e[SL_PRIORITY + 1] = 16, e[SL_PRIORITY + 3] = 1;
    std::memcpy(&e[SL_ORIGIN_DSU], dsu("NET2", "SRV2").data(), 16);
    bytes::store16le(&e[SL_ORIGIN_AGENT], 3);
    std::memcpy(&e[SL_ORIGIN_AGENT + 4], "AG2", 3);
    bytes::store16le(&e[EN_SL_CORR_LEN], uint16_t(corr.size()));
    std::memcpy(&e[EN_SL_CORR], corr.data(), corr.size());
    e[SL_DIST_FLAGS] = 0x80;
    e[SL_RPT_SERVICE] = 240, e[SL_RPT_SERVICE + 1] = 16, e[SL_RPT_SERVICE + 2] = 1;
    bytes::store16le(&e[SL_NDESTS], 1);
    std::memcpy(&e[EN_SL_DESTS], dsu("NETA", "SRV1").data(), 16);
    return e;
  }
  // PCA, a target this server counts as its own (type 1), and the
  // correlator of a distribution it sent, with this gateway's agent.
  void own_target() const { target("PCA", "NETA", "PCA", DB_TARGET_UI, ""); }
  Bytes own_correlator() const {
    using namespace ao_writer;
    return llid(0x1549, cat({pair(ctx(), 0x01, "NETA", "PCA"), lt(0x04, {0x23, 0xF0, 0xF0, 0xF0}),
                             seq_time(41, 2026, 3, 1, 10, 20)}));
  }
  // A distribution report for the distribution of `corr` (PCA's when
  // empty) that NET2.SRV2 gave up: the condition report `report` in place
  // of the destinations.
  std::vector<uint8_t> distribution_report(const Bytes& report, const Bytes& corr = {}) const {
    std::vector<uint8_t> e = entry(corr.empty() ? own_correlator() : corr);
    bytes::store16le(&e[SL_KIND], SL_KIND_REPORT);
    std::memcpy(&e[884], dsu("NET2", "SRV2").data(), 16);
    e.resize(SL_HDR_LEN);
    e.insert(e.end(), report.begin(), report.end());
    return e;
  }
  // The Server Object as decoded: its class code (the instruction carried
  // out) and, with a file list, names of kind `kind`.
  void decoded(std::initializer_list<uint8_t> class_code, bool files = true, std::initializer_list<uint8_t> src = {},
               std::initializer_list<uint8_t> tgt = {}) {
    EN_OUT_TWS* t = w();
    std::memset(t->import, 0, 4);
    std::copy(class_code.begin(), class_code.end(), t->import);
    t->has_import = true;
    std::copy(src.begin(), src.end(), t->src);
    std::copy(tgt.begin(), tgt.end(), t->tgt);
    t->decoded = files;
    DC_NAMES n{};
    n.data_ufid = {QE_NO_UFID, 0, 0};
    n.int_source_ufid = {QE_NO_UFID, 0, 0};
    co_init_glob(ctx(), &n.fetch_name);
    co_init_glob(ctx(), &n.stored_name.glob);
    co_init_glob(ctx(), &n.delete_name);
    co_init_glob(ctx(), &n.fourth_name.glob);
    n.fetch_kind = n.stored_kind = n.delete_kind = DC_NAME_NONE;
    std::memcpy(t->files, &n, sizeof n);
  }
  void name(uint16_t at, uint16_t kind_at, const std::string& dotted) {
    DC_NAMES* n = reinterpret_cast<DC_NAMES*>(w()->files);
    const dc_glob g = glob(dotted);
    std::memcpy(reinterpret_cast<uint8_t*>(n) + at - EN_QE_FILES, &g, sizeof g);
    bytes::store16le(reinterpret_cast<uint8_t*>(n) + kind_at - EN_QE_FILES, DC_NAME_DONE);
  }
  // The translation of `ao` (none: a distribution without Agent Object) as
  // the main loop runs it, after whatever decoded() set.
  int16_t translate(const Bytes& ao, const std::vector<uint8_t>& sl) {
    EN_OUT_TWS* t = w();
    std::memcpy(t->sl, sl.data(), sl.size());
    en_out_report_to(t);
    if (en_out_rpt_dest(ctx(), t->sl) != 0) return 99;
    if (!ao.empty()) std::memcpy(t->ao, ao.data(), ao.size());
    return en_rt_out(ctx(), ao.empty() ? nullptr : t->ao, t->sl);
  }
  uint16_t qe16(uint16_t off) const { return bytes::load16le(w()->qe + off); }
  uint32_t qe32(uint16_t off) const { return bytes::load32le(w()->qe + off); }
  uint32_t sense() const { return bytes::load32be(w()->snacr + 6); }
  // The queue-entry vectors: id -> data.
  std::vector<std::pair<uint16_t, Bytes>> vectors() const {
    std::vector<std::pair<uint16_t, Bytes>> out;
    for (uint32_t at = QE_FIXED_LEN; at + 4 <= w()->qe_len;) {
      const uint16_t id = qe16(uint16_t(at)), len = qe16(uint16_t(at + 2));
      out.push_back({id, Bytes(w()->qe + at + 4, w()->qe + at + 4 + len)});
      if (id == 0xFFFF) break;
      at += 4u + len;
    }
    return out;
  }
};

}  // namespace no_test
