// The inventory and the initiate requests against the real server of the
// test's installation: the scripted peer relays the catalog, product,
// commit and target-record blocks (and the file transfers) under a session
// of a user who may write them, and the test reads back from the server's
// database what the inventory left there.
#include "agent/cmps_inventory.h"
#include "agent/tests/cmps_server_env.h"
#include "mora/db/db_catalog.h"

namespace cmps_test {
namespace {

class CmpsInventoryServerTest : public WithRealServer<CmpsFileTest> {
 protected:
  std::string run_inventory() {
    requests_.push_back(Req(RET_INV_REQ, 1));
    EXPECT_EQ(init(), 0);
    mobc_session(cm(), 0);
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
    for (const auto& r : reports())
      if (rpt16(r, CMPS_RQ_TYPE) == 30) return cm_of(r);
    return "";
  }
  cat_entry entry(const std::string& dotted) {
    cat_entry e{};
    dc_glob g;
    co_dot_to_glob(ctx(), &g, dotted.c_str());
    const void* key = &g;
    last_rc_ = db_get(ctx(), DB_CAT, 1, &key, &e, sizeof e);
    return e;
  }
  uint16_t last_rc_ = 0;
};

TEST_F(CmpsInventoryServerTest, TheInventoryLeavesItsEntriesProductsAndRecordsOnTheServer) {
  relay_inventory();
  msg_test::write_file(dir() / "kvxswinv",
                       "GLOBAL NAME: INV.EDIT.REF.1\nDESCRIPTION: the editor\nCHANGE FILE TYPE: UNIXGEN\n"
                       "PRODUCT:\nTAG: editor\nREVISION: 2\nFILESET:\nTAG: core\n"
                       "GLOBAL NAME: INV.PLAIN.REF.1\n");
  msg_test::write_file(dir() / "kvxhwinv", "CPU: x86\nMEMORY: 4 GB\n");
  msg_test::write_file(dir() / "kvxtkinv", "SITE=lab\n");
  EXPECT_EQ(run_inventory(), "0 0000/0000") << log();
  const cat_entry edit = entry("INV.EDIT.REF.1");
  ASSERT_EQ(last_rc_, 0);
  EXPECT_EQ(edit.obj_type, 0x1030E301u);
  EXPECT_EQ(std::string(edit.description), "the editor");
  EXPECT_EQ(edit.not_committed, 0) << "committed with its products";
  entry("INV.PLAIN.REF.1");
  EXPECT_EQ(last_rc_, 0);
  uint8_t hw[20804] = {};
  const char* key = "ws1";
  ASSERT_EQ(db_get(ctx(), 11, 1, &key, hw, sizeof hw), 0);
  EXPECT_EQ(bytes::load16le(hw + 64), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(hw + 68 + 162)), "MEMORY");
  std::vector<uint8_t> tokens(62812);
  ASSERT_EQ(db_get(ctx(), 5, 1, &key, tokens.data(), static_cast<uint32_t>(tokens.size())), 0);
  EXPECT_EQ(bytes::load16le(tokens.data() + 64), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tokens.data() + 68)), "SITE");

  // Sent again, the entries are there already: reported, products dropped.
  const size_t am = peer().count(rb_code('A', 'M'));
  EXPECT_EQ(run_inventory(), "0 0000/0000");
  EXPECT_EQ(peer().count(rb_code('A', 'M')), am);
}

TEST_F(CmpsInventoryServerTest, AProductTheServerRefusesTakesItsEntryOffTheCatalog) {
  relay_inventory();
  // A fileset the server cannot store: the product write fails after the
  // entry was catalogued.
  peer().answer(rb_code('A', 'M'), [](std::span<uint8_t>) { return uint16_t(0x2003); });
  msg_test::write_file(dir() / "kvxswinv", "GLOBAL NAME: INV.BAD.REF.1\nPRODUCT:\nTAG: p\nFILESET:\nTAG: f\n");
  EXPECT_EQ(run_inventory(), "2 0838/0024");
  entry("INV.BAD.REF.1");
  EXPECT_NE(last_rc_, 0) << "uncatalogued again";
  EXPECT_EQ(peer().count(rb_code('D', 'C')), 1u);
}

TEST_F(CmpsInventoryServerTest, AnInitiateRunsTheScriptTheServerHolds) {
  catalogue_on_server("APP.RUN.REF.1", "#!/bin/sh\necho \"$@\" > '" + (dir() / "ran").string() + "'\nexit $1\n");
  FileReq r(INITIATE_REQ, 1);
  dc_glob g;
  ASSERT_EQ(co_dot_to_glob(ctx(), &g, "APP.RUN.REF.1"), 0);
  std::memcpy(r.rec.data() + 1522, &g, sizeof g);
  r.text(CMPS_RQ_DATA - DC_NAMES_AT, "51 from the server");
  const Outcome o = run(r);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(bytes::load32le(o.report() + 16), 51u);
  EXPECT_EQ(msg_test::read_file(dir() / "ran"), "51 from the server\n");
  EXPECT_GE(peer().count(rb_code('G', 'F')), 1u);
}

}  // namespace
}  // namespace cmps_test
