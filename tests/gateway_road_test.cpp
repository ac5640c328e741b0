// The network gateway kvxno as a process of a server installation whose
// router (the test's own task) made the chain's segments: distributions
// placed on KVXNGSEQ and KVXNGOUQ as the router hands them over, with their
// Agent Objects as another server writes them and Server Objects written by
// the server-object encoder, become request-handler entries on KVXRHIPT or
// report distributions given back on KVXNGRTQ; the gateway starts and ends
// as the router asks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/glob.h"
#include "mora/co/secq.h"
#include "mora/co/vector.h"
#include "mora/db/db_catalog.h"
#include "mora/fs/fs_ss.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/kvxfs.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/kvxno/no.h"
#include "ng/kvxtc/tc_router.h"
#include "tests/support/ao_writer.h"

namespace {

namespace fs = std::filesystem;
namespace bytes = co::bytes;
using namespace ao_writer;

std::string dsu(const std::string& rgn, const std::string& ren) {
  std::string d(16, '\0');
  d.replace(0, rgn.size(), rgn);
  d.replace(8, ren.size(), ren);
  return d;
}

class GatewayRoad : public tu_test::TuTest {
 protected:
  void SetUp() override {
    TuTest::SetUp();
    ASSERT_EQ(router_fixture::put_target(ctx(), "SRV2", "NET2", "SRV2", true), 0);
    fs::create_directories(croca->bn_cfg.work_area);
    ASSERT_EQ(ss_initiate_svr(ctx(), &ss_, "kvxtestss"), 0);
    // The router's own handles of the chain's queues.
    seq_ = t()->sl_q;
    rtq_ = t()->rtq_q;
    ouq_ = tc_tws(ctx())->nga_out_secq;
    ASSERT_EQ(co_open_secq(ctx(), "KVXRHIPT", &rh_, 0, 512, "F "), 0);
  }
  void TearDown() override {
    if (pid_ > 0) stop_gateway();
  }
  void start_gateway() { pid_ = tu_test::start_program(inst_.dir(), "kvxno", {"UN78"}); }
  int stop_gateway() {
    t()->ctl->ng_exit_type = 1;
    const int code = tu_test::wait_program(pid_, std::chrono::seconds(30));
    pid_ = -1;
    t()->ctl->ng_exit_type = 0;
    return code;
  }
  dc_glob glob(const std::string& dotted) {
    dc_glob g{};
    EXPECT_EQ(co_dot_to_glob(ctx(), &g, dotted.c_str()), 0);
    return g;
  }
  // A change file in the catalog with its stored file.
  void catalogue(const std::string& dotted) {
    cat_entry e{};
    e.glob = glob(dotted);
    e.subtree = DC_GLOB_NONE;
    e.obj_type = 0x10300000;
    void* key = &e.glob;
    const uint16_t rc = db_put(ctx(), DB_CAT, 1, &key, &e, sizeof e);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  FS_UFID new_file(const char* ext, const std::string& content, char* name) {
    FS_UFID u{};
    EXPECT_EQ(db_ufid_get(ctx(), &u, nullptr, nullptr, ext, croca->bn_cfg.work_area, nullptr, name), 0);
    msg_test::write_file(name, content);
    return u;
  }
  // The Server Object of a store of `fetch` under the name `store`, and its
  // data object, each with the use the receiver registers.
  void server_object(const std::string& fetch, const std::string& store, FS_UFID* so, FS_UFID* data,
                     uint8_t function = 0x31) {
    FS_OBJ_PARM parm{};
    parm.fetch_kind = parm.store_kind = FS_NAME_RESOLVE;
    parm.delete_kind = FS_NAME_NONE;
    parm.fetch_name = glob(fetch);
    parm.store_name = glob(store);
    co_init_glob(ctx(), &parm.report_name);
    char dpath[256], opath[256];
    parm.data_ufid = *data = new_file("sdf", "the file's contents\n", dpath);
    std::strcpy(parm.data_file, dpath);
    parm.data_file_len = uint16_t(std::strlen(dpath));
    *so = new_file("svo", "", opath);
    uint8_t src[3] = {0x00, 0x10, 0x00}, tgt[3] = {function, 0x20, 0x00};
    SS_DIST_REC dist{};
    uint8_t snacr[NG_SNACR_LEN];
    dist.snacr = snacr;
    const std::string user = "server data";
    ASSERT_EQ(ss_encode_object(ctx(), ss_, src, tgt, &parm, &dist, so, nullptr, uint16_t(user.size()), user.data(),
                               "ws1", "ws1", 0),
              0)
        << inst_.log();
    ASSERT_EQ(db_ufid_add_use(ctx(), so, nullptr, nullptr), 0);
    ASSERT_EQ(db_ufid_add_use(ctx(), data, nullptr, nullptr), 0);
  }
  // A distribution from NET2.SRV2 to this server handed to the gateway.
  void hand_over(const Bytes& ao, const FS_UFID* so, const FS_UFID* data) {
    std::vector<uint8_t> e(EN_REPORT_ENTRY_LEN, 0);
    bytes::store16le(&e[0], 1);
    bytes::store16le(&e[2], 3);
    for (uint16_t off : {uint16_t(8), uint16_t(SL_AGENT_OBJ), uint16_t(SL_SERVER_OBJ), uint16_t(SL_DATA_OBJ)})
      bytes::store32le(&e[off], 0xFFFFFFFF);
    char name[256];
    const FS_UFID a = new_file("ago", std::string(ao.begin(), ao.end()), name);
    ASSERT_EQ(db_ufid_add_use(ctx(), &a, nullptr, nullptr), 0);
    std::memcpy(&e[SL_AGENT_OBJ], &a, 12);
    if (so) std::memcpy(&e[SL_SERVER_OBJ], so, 12), std::memcpy(&e[SL_DATA_OBJ], data, 12);
    bytes::store16le(&e[SL_KIND], SL_KIND_DIST);
    bytes::store16le(&e[SL_PRESENCE], so ? 2 : 0);
    e[SL_PRIORITY] = 240, e[SL_PRIORITY + 1] = 16, e[SL_PRIORITY + 3] = 1;
    std::memcpy(&e[SL_ORIGIN_DSU], dsu("NET2", "SRV2").data(), 16);
    const Bytes corr = correlator(ctx(), "NET2", "SRV2", seq_time(12, 2026, 3, 1, 10, 20), "ADMIN", "JO");
    bytes::store16le(&e[EN_SL_CORR_LEN], uint16_t(corr.size()));
    std::memcpy(&e[EN_SL_CORR], corr.data(), corr.size());
    e[SL_DIST_FLAGS] = 0x80;
    bytes::store16le(&e[SL_NDESTS], 1);
    std::memcpy(&e[EN_SL_DESTS], dsu("NETA", "SRV1").data(), 16);
    uint16_t id = 0, rid = 0;
    togen stamp{}, rstamp{};
    ASSERT_EQ(co_put_secq(ctx(), seq_, e.data(), uint16_t(e.size()), &id, &stamp), 0);
    uint8_t ref[12] = {};
    bytes::store16le(ref, id);
    std::memcpy(ref + 4, &stamp, 8);
    ASSERT_EQ(co_put_secq(ctx(), ouq_, ref, sizeof ref, &rid, &rstamp), 0);
  }
  // The head record of a queue once there is one (at most 30 s).
  std::vector<uint8_t> head(CO_QUEUE_REC* q) {
    std::vector<uint8_t> buf(EN_BUF_MAX);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      uint16_t len = EN_BUF_MAX, id = 0;
      if (co_geth_secq(ctx(), q, buf.data(), &len, &id, nullptr, 200) == 0) return {buf.begin(), buf.begin() + len};
    }
    return {};
  }
  std::vector<uint16_t> vector_ids(const std::vector<uint8_t>& qe) {
    std::vector<uint16_t> ids;
    for (size_t at = QE_FIXED_LEN; at + 4 <= qe.size();) {
      ids.push_back(bytes::load16le(&qe[at]));
      if (ids.back() == V_LAST_VECTOR) break;
      at += 4u + bytes::load16le(&qe[at + 2]);
    }
    return ids;
  }

  SSI_TWS* ss_ = nullptr;
  CO_QUEUE_REC *seq_ = nullptr, *ouq_ = nullptr, *rh_ = nullptr, *rtq_ = nullptr;
  pid_t pid_ = -1;
};

TEST_F(GatewayRoad, AStoreRequestFromAnotherServerBecomesARequestOfTheRequestHandler) {
  catalogue("ACME.EDITOR.PKG");
  FS_UFID so{}, data{};
  server_object("ACME.EDITOR.PKG", "ACME.EDITOR.COPY", &so, &data);
  hand_over(send_request(), &so, &data);
  start_gateway();
  const std::vector<uint8_t> qe = head(rh_);
  ASSERT_FALSE(qe.empty()) << inst_.log();
  EXPECT_EQ(bytes::load16le(&qe[2]), 4) << "owned by the request handler";
  EXPECT_EQ(bytes::load16le(&qe[EN_QE_CATEGORY]), QE_REQUEST);
  EXPECT_EQ(bytes::load16le(&qe[EN_QE_TYPE]), QE_TYPE_STORE);
  EXPECT_EQ(bytes::load32le(&qe[EN_QE_FLAGS]) & RR_SEND, RR_SEND);
  EXPECT_EQ(bytes::load16le(&qe[1922]), 3) << "store, create or replace";
  EXPECT_EQ(vector_ids(qe), std::vector<uint16_t>({3, 0, 12, 9, V_LAST_VECTOR}));
  EXPECT_EQ(bytes::load32le(&qe[EN_QE_FILES]), data.element_id) << "the data object travels on";
  // ... with the distribution's use of it, which the request now holds.
  EXPECT_EQ(bytes::load32le(&qe[EN_QE_FILES + 8]), data.use_id);
  EXPECT_EQ(db_ufid_test_use(ctx(), &data), FM_RC_BIT_SET);
  EXPECT_NE(inst_.log().find("KVXEN010I"), std::string::npos);
  // The decode catalogued the new name.
  cat_entry e{};
  const dc_glob copy = glob("ACME.EDITOR.COPY");
  EXPECT_EQ(fs_match_name(ctx(), &copy, &e), 0);
  EXPECT_EQ(stop_gateway(), 0) << inst_.log();
  uint8_t ref[12];
  uint16_t len = sizeof ref, id = 0;
  EXPECT_EQ(co_geth_secq(ctx(), ouq_, ref, &len, &id, nullptr, 0), CO_RC_SECQ_EMPTY) << "the reference is gone";
}

TEST_F(GatewayRoad, AStoreOverANameTheCatalogLacksIsAnsweredByAReportToItsOrigin) {
  // A store that replaces (X'5'): its name must be catalogued here.
  catalogue("ACME.EDITOR.PKG");
  FS_UFID so{}, data{};
  server_object("ACME.EDITOR.PKG", "ACME.NEWER.PKG", &so, &data, 0x51);
  hand_over(send_request(), &so, &data);
  start_gateway();
  const std::vector<uint8_t> ref = head(rtq_);
  ASSERT_EQ(ref.size(), 12u) << inst_.log();
  std::vector<uint8_t> report(EN_BUF_MAX);
  uint16_t len = EN_BUF_MAX;
  togen tg{};
  ASSERT_EQ(co_getelt_secq(ctx(), seq_, report.data(), &len, bytes::load16le(ref.data()), &tg), 0);
  EXPECT_EQ(len, EN_REPORT_ENTRY_LEN);
  EXPECT_EQ(bytes::load16le(&report[4]), NGA_Q_TO_ROUTER);
  EXPECT_EQ(bytes::load16le(&report[2]), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&report[EN_SL_DESTS]), 16), dsu("NET2", "SRV2"));
  EXPECT_EQ(std::vector<uint8_t>(&report[SL_ORIGIN_AGENT + 4], &report[SL_ORIGIN_AGENT + 8]),
            std::vector<uint8_t>({0x23, 0xF0, 0xF0, 0xF0}));
  EXPECT_NE(bytes::load32le(&report[SL_SERVER_OBJ]), 0xFFFFFFFFu) << "a server report for a change file";
  EXPECT_EQ(report[SL_PRIORITY + 2], 20);
  // Its Agent Object: a file-services report of the failure and its reason
  // (the condition travels in the server report object).
  FS_UFID ao;
  std::memcpy(&ao, &report[SL_AGENT_OBJ], 12);
  char name[256] = "";
  ASSERT_EQ(db_ufid_getname(ctx(), &ao, nullptr, nullptr, name), 0);
  const std::string a = msg_test::read_file(name);
  const std::string expected = {0x00, 0x0E, 0x15, 0x4A, 0x00, 0x05, 0x15, 0x46, 0x11,
                                0x00, 0x05, 0x15, 0x48, static_cast<char>(0xC4)};
  EXPECT_EQ(a, expected);
  EXPECT_NE(inst_.log().find("KVXEN030W"), std::string::npos) << inst_.log();
  EXPECT_EQ(stop_gateway(), 0);
}

TEST_F(GatewayRoad, TheGatewayTellsTheRouterItRunsAndEndsWhenAsked) {
  CO_SEM_REC* started = nullptr;
  ASSERT_EQ(co_open_sema4(ctx(), "MRXNGOUS", &started, 1, CO_SEM_EVENT), 0);
  // Taken before the start, as the router does: the gateway sets it again.
  ASSERT_EQ(co_req_sema4(ctx(), started, 0), 0);
  start_gateway();
  EXPECT_EQ(co_req_sema4(ctx(), started, 30000), 0) << inst_.log();
  EXPECT_EQ(stop_gateway(), 0) << "the NG exit flag ends it";
  EXPECT_EQ(inst_.log().find("KVXEN050E"), std::string::npos);
}

TEST_F(GatewayRoad, AGatewayThatCannotStartStopsTheWholeChain) {
  // Without this server's own target record it cannot learn its names.
  const char* own = "ws1";
  ASSERT_EQ(db_del(ctx(), DB_TRG, 1, &own), 0);
  start_gateway();
  EXPECT_EQ(tu_test::wait_program(pid_, std::chrono::seconds(30)), 0);
  pid_ = -1;
  EXPECT_NE(inst_.log().find("KVXEN048E"), std::string::npos) << inst_.log();
  EXPECT_EQ(t()->ctl->shutdown, 1) << "the chain stops with it";
  t()->ctl->shutdown = 0;
}

TEST(GatewayStart, WithoutTheRoutersControlSegmentTheGatewayStopsAtOnce) {
  tu_test::ServerInstall inst;
  std::filesystem::create_directories(inst.dir() / "db");
  EXPECT_EQ(tu_test::run_program(inst.dir(), "kvxno", {"UN78"}), 0);
  EXPECT_NE(inst.log().find("KVXEN049E"), std::string::npos) << inst.log();
  EXPECT_FALSE(std::filesystem::exists(inst.dir() / "queue" / "KVXNGOUQ")) << "no queue opened";
}

}  // namespace
