// A store request of another server on the whole road of this server: the
// real router (a process, with the real network-to-internal gateway as its
// NGA_OUT task) takes the distribution as the receiver hands it over, gives
// it to kvxno, which turns it into a request on KVXRHIPT, and the request
// handler kvxrhmn takes that request in.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/db/db_catalog.h"
#include "mora/fs/fs_ss.h"
#include "mora/fs/fs_ufid.h"
#include "ng/kvxno/no.h"
#include "tests/support/ao_writer.h"
#include "tests/support/road_server.h"
#include "tests/support/router_fixture.h"

namespace {

namespace bytes = co::bytes;
using namespace ao_writer;

constexpr road_server::Names kNames{"SRV1", "NET1", "GADM", "GADM", "gadmpw1", "GLOW", "GLOW", "glowpw1"};

class GatewayRh : public road_server::RoadServer {
 protected:
  GatewayRh() : RoadServer(kNames) {}
  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(router_fixture::put_conn(ctx_, router_fixture::connection("SNA1")), 0);
    ASSERT_EQ(router_fixture::put_routes(ctx_, RTE_TCPIP, {router_fixture::route("NET2", "*", "SNA1")}), 0);
    ASSERT_EQ(router_fixture::put_snads(ctx_, {4, 0, 120, 300}), 0);
    ASSERT_EQ(router_fixture::put_target(ctx_, "SRV2", "NET2", "SRV2", true), 0);
    router_ = std::make_unique<router_fixture::Process>(dir(), true);
    ASSERT_TRUE(router_->start(ctx_, "kvxtcp")) << log();
  }
  void TearDown() override {
    router_.reset();
    RoadServer::TearDown();
  }
  dc_glob glob(const std::string& dotted) {
    dc_glob g{};
    EXPECT_EQ(co_dot_to_glob(ctx_, &g, dotted.c_str()), 0);
    return g;
  }
  FS_UFID new_file(const char* ext, const std::string& content, char* name, bool use = true) {
    FS_UFID u{};
    EXPECT_EQ(db_ufid_get(ctx_, &u, nullptr, nullptr, ext, croca->bn_cfg.work_area, nullptr, name), 0);
    msg_test::write_file(name, content);
    if (use) {
      EXPECT_EQ(db_ufid_add_use(ctx_, &u, nullptr, nullptr), 0);
    }
    return u;
  }
  std::unique_ptr<router_fixture::Process> router_;
};

TEST_F(GatewayRh, AStoreRequestOfAnotherServerReachesTheRequestHandler) {
  cat_entry e{};
  e.glob = glob("ACME.EDITOR.PKG");
  e.subtree = DC_GLOB_NONE;
  e.obj_type = 0x10300000;
  void* key = &e.glob;
  ASSERT_EQ(db_put(ctx_, DB_CAT, 1, &key, &e, sizeof e), 0);
  // The Server Object as the receiver stored it, with its data object.
  SSI_TWS* ss = nullptr;
  ASSERT_EQ(ss_initiate_svr(ctx_, &ss, "kvxtestss"), 0);
  FS_OBJ_PARM parm{};
  parm.fetch_kind = parm.store_kind = FS_NAME_RESOLVE;
  parm.delete_kind = FS_NAME_NONE;
  parm.fetch_name = glob("ACME.EDITOR.PKG");
  parm.store_name = glob("ACME.EDITOR.COPY");
  co_init_glob(ctx_, &parm.report_name);
  char dpath[256], opath[256], apath[256];
  parm.data_ufid = new_file("sdf", "the file's contents\n", dpath, false);
  std::strcpy(parm.data_file, dpath);
  parm.data_file_len = uint16_t(std::strlen(dpath));
  FS_UFID so = new_file("svo", "", opath, false);
  uint8_t src[3] = {0x00, 0x10, 0x00}, tgt[3] = {0x31, 0x20, 0x00};
  SS_DIST_REC dist{};
  uint8_t snacr[NG_SNACR_LEN];
  dist.snacr = snacr;
  ASSERT_EQ(ss_encode_object(ctx_, ss, src, tgt, &parm, &dist, &so, nullptr, 0, nullptr, "SRV1", "SRV1", 0), 0) << log();
  ASSERT_EQ(db_ufid_add_use(ctx_, &so, nullptr, nullptr), 0);
  ASSERT_EQ(db_ufid_add_use(ctx_, &parm.data_ufid, nullptr, nullptr), 0);
  const Bytes ao = send_request();
  const FS_UFID a = new_file("ago", std::string(ao.begin(), ao.end()), apath);

  // The distribution from NET2.SRV2 to this server, as the receiver hands it over.
  std::vector<uint8_t> entry(EN_REPORT_ENTRY_LEN, 0);
  uint8_t* p = entry.data();
  bytes::store16le(p, 1);
  bytes::store32le(p + 8, 0xFFFFFFFF);
  std::memcpy(p + SL_AGENT_OBJ, &a, 12);
  std::memcpy(p + SL_SERVER_OBJ, &so, 12);
  std::memcpy(p + SL_DATA_OBJ, &parm.data_ufid, 12);
  bytes::store16le(p + SL_PARENT_ID, TU_NONE16);
  bytes::store16le(p + SL_MUI_ID, TU_NONE16);
  bytes::store16le(p + SL_KIND, SL_KIND_DIST);
  bytes::store16le(p + SL_PRESENCE, 2 | 4);
  // The destination agent: this server's own.
  const uint8_t agent[8] = {4, 0, 0, 0, 0x23, 0xF0, 0xF0, 0xF0};
  std::memcpy(p + SL_DEST_AGENT, agent, sizeof agent);
  bytes::store16le(p + SL_HOPS, 1);
  p[SL_PRIORITY] = 240, p[SL_PRIORITY + 1] = 16, p[SL_PRIORITY + 3] = 1;
  std::memcpy(p + SL_ORIGIN_DSU, "NET2\0\0\0\0SRV2\0\0\0\0", 16);
  const Bytes corr = correlator(ctx_, "NET2", "SRV2", seq_time(12, 2026, 3, 1, 10, 20), "ADMIN", "JO");
  bytes::store16le(p + EN_SL_CORR_LEN, uint16_t(corr.size()));
  std::memcpy(p + EN_SL_CORR, corr.data(), corr.size());
  p[SL_DIST_FLAGS] = 0x80;
  bytes::store16le(p + SL_NDESTS, 1);
  const std::string own = router_fixture::own_dsu(ctx_);
  std::memcpy(p + EN_SL_DESTS, own.data(), 16);
  ASSERT_EQ(router_fixture::hand_over(ctx_, {entry}), 0);
  ASSERT_TRUE(router_fixture::all_routed(ctx_)) << log();
  ASSERT_TRUE(road::wait_until([&] { return road::has(log(), "KVXEN010I"); }, 60)) << log();

  start_request_handler();
  ASSERT_TRUE(road::wait_until([&] { return road::has(log(), "KVXRQ031I"); }, 60)) << log();
}

}  // namespace
