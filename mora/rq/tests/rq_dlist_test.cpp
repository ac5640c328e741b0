// Destination lists of requests and plan entries, built against a server
// database of three servers (SRV1 this one with t1 and t2, srv2 with r1,
// srv3 with q1) and a static group: the tags of a plan entry taken in their
// fixed order wherever they stand, the servers of the request as their own
// targets, the long destination list by addresses, and names that are all
// undefined.
#include "mora/co/vector.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/tests/db_req_testenv.h"
#include "mora/db/tests/db_trg_testutil.h"
#include "mora/rq/rq_pt.h"
#include "mora/rq/tests/rhmn_testenv.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Layout = std::vector<std::string>;  // "server:t1,t2" per domain, in order

class RqDlist : public rhmn_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    start_task();
    ASSERT_EQ(db_req_test::add_target(ctx(), "srv2", "NET2", "SRV2", true), 0);
    ASSERT_EQ(db_req_test::add_target(ctx(), "srv3", "NET3", "SRV3", true), 0);
    for (const char* t : {"t1", "t2"}) target(t, DB_TARGET_LOCAL, "NET1", "SRV1");
    target("r1", DB_CLIENT | DB_TARGET_REMOTE, "NET2", "srv2");
    target("q1", DB_CLIENT | DB_TARGET_REMOTE, "NET3", "srv3");
    group("GRP", {"t2", "r1"});
  }
  void TearDown() override {
    rq_free_area(ctx(), &request_);
    rq_free_area(ctx(), &out_);
    ServerTest::TearDown();
  }

  void target(const char* name, uint8_t type, const char* rgn, const char* server) {
    std::string ren(name);
    for (char& c : ren) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(trg_test::put(ctx(), *trg_test::target(name, ren, type, DB_TARGET_PUSH, rgn, server)), 0);
  }
  void group(const char* name, const std::vector<std::string>& members) {
    auto g = std::make_unique<DB_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    co::bytes::field_put(g->name, name);
    auto* raw = reinterpret_cast<uint8_t*>(g.get());
    raw[144] = DB_CLIENT | DB_TARGET_LOCAL | DB_TARGET_REMOTE;
    co::bytes::store16le(raw + TG_COUNT_OFF, static_cast<uint16_t>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) co::bytes::field_put(g->members[i], members[i]);
    const char* key = g->name;
    ASSERT_EQ(db_put(ctx(), DB_TG, 1, &key, g.get(), sizeof *g), 0);
  }

  static Layout layout(const RQ_DEST_LIST* list) {
    Layout out;
    if (!list) return out;
    for (const RQ_DEST_DOMAIN& d : list->domains) {
      std::string text = std::string(co::bytes::field_get(d.server)) + ":";
      for (size_t i = 0; i < d.targets.size(); ++i) text += (i ? "," : "") + d.targets[i];
      EXPECT_EQ(d.n_targets, d.targets.size()) << text;
      out.push_back(text);
    }
    return out;
  }
  void request_list(const std::vector<const char*>& targets) {
    for (const char* t : targets) ASSERT_EQ(rq_build_list(ctx(), t, &request_), 0);
  }
  // A plan entry record (6348 bytes) with these destination names.
  uint16_t plan_entry(const std::vector<std::string>& names, const char* originator = "q1") {
    Bytes record(6348, 0);
    for (size_t i = 0; i < names.size(); ++i)
      co::bytes::field_put(reinterpret_cast<char*>(&record[4292 + 64 * i]), 64, names[i]);
    rq_test::Entry e(QE_REQUEST, Q_EXECPLAN_REQ);
    co::bytes::field_put(e.q().originator, originator);
    return rq_read_subreq_dest(ctx(), &e.q(), record.data(), request_, &out_);
  }
  // Vector 18 data: blocks {RGN, REN, count, RENs}, blank-padded.
  static Bytes long_list(const std::vector<std::pair<std::string, std::vector<std::string>>>& blocks) {
    Bytes v(4, 0);
    co::bytes::store32le(&v[0], static_cast<uint32_t>(blocks.size()));
    for (const auto& [server, targets] : blocks) {
      Bytes b(20 + 8 * targets.size(), 0);
      const size_t dot = server.find('.');
      co::bytes::field_put_padded(reinterpret_cast<char*>(&b[0]), 8, server.substr(0, dot), ' ');
      co::bytes::field_put_padded(reinterpret_cast<char*>(&b[8]), 8, server.substr(dot + 1), ' ');
      co::bytes::store32le(&b[16], static_cast<uint32_t>(targets.size()));
      for (size_t i = 0; i < targets.size(); ++i)
        co::bytes::field_put_padded(reinterpret_cast<char*>(&b[20 + 8 * i]), 8, targets[i], ' ');
      v.insert(v.end(), b.begin(), b.end());
    }
    return v;
  }
  uint16_t build_long(const Bytes& v) {
    rq_test::Entry e(QE_REQUEST, Q_INSTALL_REQ);
    return rq_bld_dlist(ctx(), &e.q(), &out_, v.data(), static_cast<uint16_t>(v.size()));
  }

  RQ_DEST_LIST* request_ = nullptr;
  RQ_DEST_LIST* out_ = nullptr;
};

// The request's list first, then targets and groups in order, then the
// originator, then the request's servers as their own targets: a target
// already listed is not listed again.
TEST_F(RqDlist, PlanEntryTagsAreTakenInTheirOrderWhereverTheyStand) {
  request_list({"t1", "r1"});
  ASSERT_EQ(plan_entry({"$(SERVERLIST)", "t2", "$(ORIGINATOR)", "GRP", "nosuch", "$(TARGETLIST)"}), 0) << log();
  EXPECT_EQ(layout(out_), (Layout{"SRV1:t1,t2,SRV1", "srv2:r1,srv2", "srv3:q1"}));
  EXPECT_TRUE(logged("KVXRQ100W")) << log();  // "nosuch"
}

TEST_F(RqDlist, ServerListPutsEachServerOfTheRequestUnderItself) {
  request_list({"t1", "r1", "q1", "t2"});
  ASSERT_EQ(plan_entry({"$(SERVERLIST)"}), 0) << log();
  EXPECT_EQ(layout(out_), (Layout{"SRV1:SRV1", "srv2:srv2", "srv3:srv3"}));
  // Without a request list the request's tags add nothing.
  rq_free_area(ctx(), &out_);
  rq_free_area(ctx(), &request_);
  ASSERT_EQ(plan_entry({"$(TARGETLIST)", "$(SERVERLIST)", "t1"}), 0) << log();
  EXPECT_EQ(layout(out_), (Layout{"SRV1:t1"}));
}

TEST_F(RqDlist, AnEntryWhoseNamesAreAllUndefinedHasNoListAndIsLoggedOnce) {
  request_list({"t1"});
  ASSERT_EQ(plan_entry({"nosuch", "NOGROUP", "", "t1"}, "nobody"), 0) << log();
  EXPECT_EQ(out_, nullptr);
  EXPECT_EQ(count_in_log("KVXRQ047W"), 1u) << log();
  EXPECT_EQ(count_in_log("KVXRQ100W"), 2u) << log();  // the names up to the first empty one
}

// Blocks by address: a server not defined here is skipped with its
// targets, a target not defined is skipped, the others stand; 36 tells it.
TEST_F(RqDlist, ALongListWhoseFirstServerIsUnknownStartsWithTheNextOne) {
  const Bytes v = long_list({{"NET9.SRV9", {"X1"}}, {"NET2.SRV2", {"R1", "ZZ"}}, {"NET1.NET1", {"T2", "T1"}}});
  EXPECT_EQ(build_long(v), RQ_RC_UNDEFINED) << log();
  EXPECT_EQ(layout(out_), (Layout{"srv2:r1", "SRV1:t2,t1"}));
  EXPECT_EQ(count_in_log("KVXRQ103W"), 2u) << log();
  EXPECT_TRUE(logged("target NET9.SRV9 is") && logged("target NET2.ZZ is")) << log();
  rq_free_area(ctx(), &out_);
  EXPECT_EQ(build_long(long_list({{"NET3.SRV3", {"Q1"}}})), 0) << log();
  EXPECT_EQ(layout(out_), (Layout{"srv3:q1"}));
}

TEST_F(RqDlist, ALongListWhoseBlocksRunPastItsEndIsNotBuilt) {
  Bytes v = long_list({{"NET2.SRV2", {"R1"}}, {"NET1.NET1", {"T1", "T2"}}});
  v.resize(v.size() - 4);
  EXPECT_NE(build_long(v), 0);
  EXPECT_EQ(out_, nullptr);
  Bytes count_only(2, 0);
  EXPECT_NE(build_long(count_only), 0);
  EXPECT_EQ(out_, nullptr);
}

}  // namespace
