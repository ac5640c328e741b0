// The verification and the resynchronisation against the real server of the
// test's installation: the CM status list, the catalog and the product
// lists come from the server's own list functions, and the target's records
// from its query.
#include "agent/cmps_verify.h"
#include "agent/tests/cmps_server_env.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trgcfg.h"

namespace cmps_test {
namespace {

class CmpsVerifyServerTest : public WithRealServer<CmpsFileTest> {
 protected:
  void SetUp() override {
    WithRealServer<CmpsFileTest>::SetUp();
    if (IsSkipped()) return;
    relay_cm_status();
  }
  // A change file of the server's catalog with one product of one fileset,
  // and its CM status on ws1.
  void installed_on_server(const std::string& name, uint32_t type, uint8_t state) {
    cat_entry e{};
    ASSERT_EQ(co_dot_to_glob(ctx(), &e.glob, name.c_str()), 0);
    e.obj_type = type;
    const void* key = &e.glob;
    ASSERT_EQ(db_put(ctx(), DB_CAT, 1, &key, &e, sizeof e), 0);
    prd_record p{};
    p.glob = e.glob;
    p.product_id = 1;
    bytes::field_put(p.tag, "editor");
    p.fileset_count = 1;
    const void* pkey = &p;
    ASSERT_EQ(db_put(ctx(), DB_PRD, 1, &pkey, &p, sizeof p), 0);
    fst_record f{};
    f.glob = e.glob;
    f.product_id = 1;
    f.fileset_id = 1;
    bytes::field_put(f.tag, "core");
    const void* fkey = &f;
    ASSERT_EQ(db_put(ctx(), DB_FST, 1, &fkey, &f, sizeof f), 0);
    CM_STATUS s{};
    std::memcpy(s.target, "ws1", 3);
    s.glob = e.glob;
    s.status = state;
    const CMS_KEY ckey{"ws1", &e.glob};
    ASSERT_EQ(db_put(ctx(), DB_CMS, 2, const_cast<CMS_KEY*>(&ckey), &s, sizeof s), 0);
  }
};

TEST_F(CmpsVerifyServerTest, TheServersListsFeedTheVerificationFile) {
  installed_on_server("VER.EDIT.REF.1", 0x1030E301, 0x03);
  msg_test::write_file(dir() / "kvxvercm.tbl", "core 03 0 ff\n");
  Req r(CHKCM_REQ, 1);
  dc_glob g;
  ASSERT_EQ(co_dot_to_glob(ctx(), &g, "VER.*"), 0);
  std::memcpy(r.rec.data() + 1522, &g, sizeof g);
  requests_ = {r};
  ASSERT_EQ(init(), 0);
  mobc_session(cm(), 0);
  std::string result;
  for (const auto& b : reports())
    if (rpt16(b, CMPS_RQ_TYPE) == 35) result = cm_of(b);
  EXPECT_EQ(result, "0 0000/0000") << log();
  const std::string file = msg_test::read_file(dir() / "kvxswcms");
  EXPECT_NE(file.find("VER.EDIT.REF.1\n"), std::string::npos) << file;
  EXPECT_NE(file.find("UNIXGEN\n"), std::string::npos);
  EXPECT_NE(file.find("editor\n"), std::string::npos);
  EXPECT_NE(file.find("core\n"), std::string::npos);
}

TEST_F(CmpsVerifyServerTest, TheServerAnswersTheResynchronisationsQueriesAndList) {
  installed_on_server("VER.EDIT.REF.1", 0x1030E301, 0x03);
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(mobc_resynch_dbs(cm()), 0) << log();
  EXPECT_GE(peer().count(RB_QUERY_ENTRY), 1u);
  EXPECT_EQ(peer().count(rb_code('L', 'E')), 1u);
}

}  // namespace
}  // namespace cmps_test
