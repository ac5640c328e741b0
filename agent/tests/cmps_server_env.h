// The real server of the test's own installation behind the scripted peer:
// a catalog user's session (CSU, catalog and send rights) lent to the
// catalog questions ('QC', 'GL') and the file transfers ('GF', 'PF'), so
// the server's own catalog, path checks and chunked file functions answer
// the agent; change files catalogued on the server as a client catalogues
// them, their stored copies in the repository. An inventory test relays its
// own blocks as well (relay_inventory), and so do the tests of the CM status
// (relay_cm_status).
#pragma once
#include "agent/tests/cmps_cf_testenv.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "mora/uc/tests/uc_session.h"
#include "tests/support/rb_blocks.h"

namespace cmps_test {

template <class Base>
class WithRealServer : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped()) return;
    ASSERT_EQ(rb_blocks::put_profile(this->ctx(), "CATSU", {1, 2, 5, 1, 0, 0, 0, 0, 0}), 0);
    ASSERT_EQ(rb_blocks::put_user(this->ctx(), "CSU", "", "CATSU", 3, true, {}), 0);
    fs::create_directories(repos());
    ASSERT_EQ(server_.open(this->cm(), "CSU"), 0);
    this->real_server_ = true;
    for (uint16_t code : {rb_code('Q', 'C'), rb_code('G', 'L'), rb_code('G', 'F'), rb_code('P', 'F')})
      this->peer().relay(code, server_.bytes);
  }
  void TearDown() override {
    if (server_.handle != 0) server_.close(this->cm());
    Base::TearDown();
  }

  // The inventory's blocks to the server too: catalogue and uncatalogue
  // ('AC', 'DC'), the product records and the commit ('AM', 'UC'), and the
  // target's records ('QE', 'AE'), under the lent session, whose user may
  // then write the target's configuration too.
  void relay_inventory() {
    const uint16_t rc = rb_blocks::put_profile(this->ctx(), "CATSU", {3, 3, 3, 3, 3, 3, 3, 3, 3});
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
    for (uint16_t code : {rb_code('A', 'C'), rb_code('D', 'C'), rb_code('A', 'M'), rb_code('U', 'C'),
                          RB_QUERY_ENTRY, RB_ADD_ENTRY})
      this->peer().relay(code, server_.bytes);
  }

  // The verification's and the resynchronisation's blocks to the server
  // too: the CM status list ('LE'), a catalog entry ('LC'), the product
  // lists ('LS') and the target's records ('QE').
  void relay_cm_status() {
    for (uint16_t code : {rb_code('L', 'E'), rb_code('L', 'C'), rb_code('L', 'S'), RB_QUERY_ENTRY})
      this->peer().relay(code, server_.bytes);
  }

  fs::path repos() const { return this->dir() / "repos"; }
  // Where the agent places a file whose local name is the repository's
  // (no drive letter: drive C:).
  fs::path placed(const std::string& dotted) const {
    return this->dir() / "c" / (repos() / dotted).relative_path();
  }

  void catalogue_on_server(const std::string& dotted, const std::string& content) {
    cat_entry e{};
    ASSERT_EQ(co_dot_to_glob(this->ctx(), &e.glob, dotted.c_str()), 0);
    e.subtree = co_find_subtree(this->ctx(), &e.glob);
    if (e.subtree < DC_GLOB_TOKENS) e.token_kind[e.subtree] = 4;  // as a client marks a change file's subtree
    bytes::field_put(e.local_names[0], (repos() / dotted).string());
    const void* key = &e.glob;
    const uint16_t rc = db_put(this->ctx(), DB_CAT, 1, &key, &e, sizeof e);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
    msg_test::write_file(repos() / dotted, content);
  }

  uc_test::CliSession server_;
};

}  // namespace cmps_test
