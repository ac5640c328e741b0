// Test fixture of the internal-to-network gateway: a server installation
// (NETA.SRV1, target "ws1") whose database knows the partner server SRV2
// (NET2.SRV2), the gateway's work area as the test's task, and queue
// entries as the scheduler puts them on KVXNGAIN: the fixed part, the
// vectors, the address list of the targets behind SRV2.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/croca.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgcfg.h"
#include "mora/fs/tests/fs_testenv.h"
#include "ng/kvxni/ni.h"

namespace ni_test {

using Bytes = std::vector<uint8_t>;
namespace bytes = co::bytes;

// 8-byte NUL-padded name field.
inline void name8(uint8_t* p, const std::string& s) {
  std::memset(p, 0, 8);
  std::memcpy(p, s.data(), std::min<size_t>(s.size(), 8));
}

// A queue entry under construction: fixed part, then vectors.
struct Entry {
  Bytes fixed = Bytes(QE_FIXED_LEN, 0);
  std::vector<std::pair<uint16_t, Bytes>> vectors;
  Entry(uint16_t type, uint16_t category) {
    for (uint16_t off : {uint16_t(20), uint16_t(32), uint16_t(44), uint16_t(EN_QI_DATA)})
      bytes::store32le(&fixed[off], 0xFFFFFFFF);
    for (uint16_t code : {uint16_t(EN_QI_FETCH_CODE), uint16_t(EN_QI_STORE_CODE), uint16_t(EN_QI_DELETE_CODE)})
      bytes::store16le(&fixed[code], DC_NAME_NONE);
    for (int i = 0; i < 6; ++i) fixed[EN_QI_B + 8 + i * 76] = 0xFF;  // report co-requisite slots empty
    u16(EN_QI_TYPE, type), u16(EN_QI_CATEGORY, category);
    u32(EN_QI_SEQ, 4711);
    u16(EN_QI_SUBMIT, 2026), fixed[162] = 12, fixed[163] = 29, fixed[164] = 10, fixed[165] = 20, fixed[166] = 30;
    u16(EN_QI_EVENT, 2026), fixed[398] = 12, fixed[399] = 29, fixed[400] = 11, fixed[401] = 5, fixed[402] = 9;
    std::memcpy(&fixed[EN_QI_REQ_ID], "ADMIN JOBX", 10);
    std::memcpy(&fixed[EN_QI_TARGET], "PC2", 3);
  }
  void u16(uint16_t off, uint16_t v) { bytes::store16le(&fixed[off], v); }
  void u32(uint16_t off, uint32_t v) { bytes::store32le(&fixed[off], v); }
  void glob(uint16_t off, const dc_glob& g) { std::memcpy(&fixed[off], &g, sizeof g); }
  void name(uint16_t off, uint16_t code_off, const dc_glob& g) { glob(off, g), u16(code_off, DC_NAME_DONE); }
  void vector(uint16_t id, const Bytes& data) { vectors.push_back({id, data}); }
  // The address list: report-to NETA.SRV1 (this server, also the origin),
  // report destination NET2.SRV2, one block of SRV2 with `targets`.
  void address_list(const std::vector<std::string>& targets, const std::string& origin_ren = "SRV1") {
    Bytes a(EN_IN_ADDR_HDR + 20 + 8 * targets.size(), 0);
    name8(&a[0], "NETA"), name8(&a[8], "SRV1"), name8(&a[24], "SRV1");
    name8(&a[48], "NET2"), name8(&a[56], "SRV2"), name8(&a[64], "NETA"), name8(&a[72], origin_ren);
    bytes::store16le(&a[80], 1);
    name8(&a[84], "NET2"), name8(&a[92], "SRV2");
    bytes::store16le(&a[100], uint16_t(targets.size()));
    for (size_t i = 0; i < targets.size(); ++i) name8(&a[104 + 8 * i], targets[i]);
    vector(V_ADDRESS_LIST, a);
  }
  Bytes data() const {
    Bytes b = fixed;
    for (const auto& [id, v] : vectors) {
      const size_t at = b.size();
      b.resize(at + 4 + v.size());
      bytes::store16le(&b[at], id), bytes::store16le(&b[at + 2], uint16_t(v.size()));
      if (!v.empty()) std::memcpy(&b[at + 4], v.data(), v.size());
    }
    b.insert(b.end(), {0xFF, 0xFF, 0, 0});
    return b;
  }
};

class NiTest : public fs_test::FsTest {
 protected:
  const char* task_name() const override { return "kvxni"; }
  uint32_t task_tws_size() const override { return EN_IN_TWS_SIZE; }
  void SetUp() override {
    FsTest::SetUp();
    if (IsSkipped()) return;
    std::filesystem::create_directories(croca->bn_cfg.work_area);
    target("ws1", "NETA", "SRV1", DB_SERVER, "", 2);
    target("SRV2", "NET2", "SRV2", DB_SERVER, "");
    target("PC2", "NET2", "PC2", DB_TARGET_REMOTE, "SRV2");
  }

 public:
  EN_IN_TWS* w() const { return en_in_tws(ctx()); }
  // Own names and code page as the start gives them.
  void names() const {
    std::strcpy(w()->own_rgn, "NETA"), std::strcpy(w()->own_ren, "SRV1");
    w()->ccsid = co_get_ccsid(ctx());
  }
  // The entry in the work area translated for its current target, as the
  // main loop calls it: 0 translated.
  uint16_t translate(const Entry& e) {
    names();
    const Bytes d = e.data();
    std::memcpy(w()->qe, d.data(), d.size());
    w()->qe_len = uint16_t(d.size());
    std::memset(&w()->stamp, 0x5A, sizeof w()->stamp);
    return en_rt_in(ctx());
  }
  Bytes ao() const { return Bytes(w()->ao, w()->ao + w()->ao_len); }
  Bytes snacr() const { return Bytes(w()->snacr, w()->snacr + w()->snacr_len); }
  Bytes sl(uint16_t off, uint16_t n) const { return Bytes(w()->sl + off, w()->sl + off + n); }
  // Text in the network character set.
  Bytes net(const std::string& text) const {
    Bytes out(text.size());
    uint16_t out_len = uint16_t(out.size()), in_len = uint16_t(text.size());
    co_xlate(ctx(), out.data(), EN_NET_CCSID, &out_len, text.data(), 0, &in_len, 1);
    out.resize(out_len);
    return out;
  }
  // [len][id] and the bytes.
  static Bytes lt(uint8_t id, const Bytes& data) {
    Bytes b{uint8_t(data.size() + 2), id};
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

inline Bytes cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// True when `needle` occurs in `hay`.
inline bool holds(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace ni_test
