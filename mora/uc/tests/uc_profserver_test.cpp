// The profile reader against this installation's own server: with a session
// opened through rb_api's local road, a DATA ACCESS KEY becomes the mask of
// the server's data access key table (written here in the database's record
// layout), and the global name and every software prerequisite must pass
// the server's name check.
#include <cstring>
#include <string>

#include "mora/fs/kvxfs.h"
#include "mora/rh/tests/rh_catalog_env.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/uc_local.h"
#include "mora/co/sysquery.h"
#include "mora/db/db_trgcfg.h"
#include "outside/kvxrb/kvxrb.h"
#include "mora/uc/tests/uc_session.h"

namespace {

using uc_test::kMinimal;
using uc_test::Record;

class ProfServerTest : public rh_test::CatTest {
 protected:
  void SetUp() override {
    CatTest::SetUp();
    if (IsSkipped()) return;
    ak_table table{};
    std::strcpy(table.entry[4].short_name, "PAYROLL");
    table.entry[4].acc_key = 1u << 4;
    ASSERT_EQ(db_put(ctx(), DB_DAK, 0, nullptr, &table, sizeof table), 0);
    ASSERT_EQ(cli_.open(ctx(), "CADM"), 0);
  }
  void TearDown() override {
    cli_.close(ctx());
    CatTest::TearDown();
  }

  uint16_t read(const std::string &text, Record &cf) {
    const std::filesystem::path path = dir() / "change.prof";
    write(path, text);
    return uc_read_prof(ctx(), path.c_str(), cf.get(), cli_.bytes, nullptr, 0, 0);
  }

  uc_test::CliSession cli_;
};

TEST_F(ProfServerTest, ADataAccessKeyBecomesTheMaskOfTheServersTable) {
  Record cf(ctx());
  ASSERT_EQ(read(kMinimal + "DATA ACCESS KEY: payroll\n", cf), 0);
  EXPECT_EQ(cf.env().dak, 1u << 4);

  Record other(ctx());
  const size_t from = log_size();
  EXPECT_EQ(read(kMinimal + "DATA ACCESS KEY: OTHER\n", other), UC_ERR_PROFILE);
  EXPECT_TRUE(logged("KVXUC311E", from));
}

// 'CC' holds a name to the server's naming rules, which the client does not
// know (dates that must be real dates, tokens of at most 16 characters): the
// global name and each prerequisite on its own are refused with the server's
// code, and a well-formed name passes.
TEST_F(ProfServerTest, NamesTheServerRefusesFailTheReadWithItsCode) {
  const std::string prereq = "SOFTWARE PREREQUISITE: ";
  {
    Record cf(ctx());
    EXPECT_EQ(read(kMinimal + prereq + "SW.BASE.REF.1\n", cf), 0);
  }
  struct Case {
    const char *name;
    uint16_t rc;
  };
  for (const Case &c :
       {Case{"SW.Y2024M13D40.REF.1", FS_RC_BAD_DATE}, Case{"SW.ABCDEFGHIJKLMNOPQ.REF.1", FS_RC_LONG_TOKEN}}) {
    SCOPED_TRACE(c.name);
    Record as_name(ctx());
    EXPECT_EQ(read("CHANGE FILE TYPE: GEN\nGLOBAL NAME: " + std::string(c.name) + "\n", as_name), c.rc);
    Record as_prereq(ctx());
    EXPECT_EQ(read(kMinimal + prereq + c.name + "\n", as_prereq), c.rc);
  }
}

// The change-file name is resolved with this workstation's target
// parameters as the server keeps them, fetched by 'QE'.
TEST_F(ProfServerTest, AChangeFileNameTakesTheWorkstationsParametersFromTheServer) {
  auto parms = std::make_unique<DB_TARGET_PARMS>();
  std::memset(parms.get(), 0, sizeof *parms);
  co_get_target(ctx(), parms->target_name, nullptr);
  parms->num_parms = 2;
  std::strcpy(parms->parm[0].name, "APP");
  std::strcpy(parms->parm[0].value, "editor");
  std::strcpy(parms->parm[1].name, "LEVEL");
  std::strcpy(parms->parm[1].value, "beta");
  const char* key = parms->target_name;
  ASSERT_EQ(db_put(ctx(), DB_PRM, 1, &key, parms.get(), sizeof *parms), 0);
  Record cf(ctx());
  ASSERT_EQ(read(kMinimal + "PRE-INSTALL: setup\n", cf), 0);
  std::string name = (dir() / "$(APP)-$(LEVEL).cf").string();
  name.resize(UC_NAME_MAX, '\0');
  ASSERT_EQ(uc_write_local(ctx(), cli_.bytes, name.data(), cf.get(), nullptr, 0, 0), 0);
  EXPECT_STREQ(name.c_str(), (dir() / "editor-beta.cf").c_str());
  EXPECT_TRUE(std::filesystem::exists(dir() / "editor-beta.cf"));
}

}  // namespace
