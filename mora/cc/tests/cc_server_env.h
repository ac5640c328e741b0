// Fixture of the tests of kvxcc's server functions: the catalog test
// installation of the request-block API server (its repository, catalog
// fixtures and users) with a command-line session of the super user CSU,
// opened through rb_api's local road, so that the library's blocks reach
// the real server.
#pragma once
#include <cstdlib>

#include "mora/rh/tests/rh_catalog_env.h"
#include "mora/uc/tests/uc_session.h"

class CcServerTest : public rh_test::CatTest {
 protected:
  void SetUp() override {
    CatTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(cli_.open(ctx(), "CSU"), 0);
  }
  void TearDown() override {
    ::unsetenv("KVX_DISK_FREE_BYTES");
    cli_.close(ctx());
    CatTest::TearDown();
  }

  uc_test::CliSession cli_;
};
