// kvxdb31 on its own: the new-layout switch decides the byte order in which
// keys are stored and never changes the caller's key, except for the
// alternate-key reader, which never converts; db_open_31's one process-wide
// handle; the previous release's configuration writer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/db/db_api.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_cfgwrite.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_files.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_testenv.h"
#include "mora/db31/kvxdb31.h"

namespace {

using Key = std::array<uint32_t, 3>;  // cmstatus: kind, number, piece

class Layout31 : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_EQ(dbr_in(ctx(), 1, DB_TRG), 0);
    attached_ = true;
  }
  void TearDown() override {
    db31_set_new_layout(false);
    if (attached_) dbr_out(ctx(), 1, DB_TRG, 0);
    DbTest::TearDown();
  }
  idxfp* cms() { return db_tcb(ctx())->cmstatus; }

  // Writes {kind, number} with the switch as given; the key buffer must come
  // back as it went in.
  void write(idxfp* h, bool new_layout, uint32_t kind, uint32_t number) {
    Key key{kind, number, 0};
    struct {
      Key key;
      char data[8];
    } rec{key, "data"};
    db31_set_new_layout(new_layout);
    EXPECT_EQ(db_write(ctx(), h, key.data(), &rec, sizeof rec), 0);
    db31_set_new_layout(false);
    EXPECT_EQ(key, (Key{kind, number, 0}));
  }
  uint16_t locate(idxfp* h, bool new_layout, Key& key, uint16_t option) {
    db31_set_new_layout(new_layout);
    uint16_t rc = db_locate(ctx(), h, key.data(), option);
    db31_set_new_layout(false);
    return rc;
  }

  bool attached_ = false;
};

TEST_F(Layout31, SwitchDecidesTheStoredKeyOrderAndKeepsTheCallersKey) {
  write(cms(), false, 1, 0x0102);
  write(cms(), true, 2, 0x0304);

  // Read raw (switch off), the file holds one key in each order; the one in
  // network order sorts first since its leading bytes are zero.
  Key key{};
  ASSERT_EQ(locate(cms(), false, key, KEY_FIRST), 0);
  EXPECT_EQ(key, (Key{0x02000000, 0x04030000, 0}));
  ASSERT_EQ(locate(cms(), false, key, KEY_GT), 0);
  EXPECT_EQ(key, (Key{1, 0x0102, 0}));

  // Each is found again with the key and the switch it was written with.
  struct Case {
    bool new_layout;
    Key key;
    uint16_t rc;
  };
  for (const Case& c : {Case{false, {1, 0x0102, 0}, 0}, Case{true, {2, 0x0304, 0}, 0},
                        Case{true, {1, 0x0102, 0}, DBE_NOT_FOUND}, Case{false, {2, 0x0304, 0}, DBE_NOT_FOUND}}) {
    Key k = c.key;
    EXPECT_EQ(locate(cms(), c.new_layout, k, KEY_EQ), c.rc) << c.key[0] << " switch " << c.new_layout;
    EXPECT_EQ(k, c.key);
  }
  // A read with the switch on gives the key back in the machine's order.
  Key k{2, 0x0304, 0};
  ASSERT_EQ(locate(cms(), true, k, KEY_EQ), 0);
  struct {
    Key key;
    char data[8];
  } rec{};
  uint32_t len = sizeof rec;
  db31_set_new_layout(true);
  ASSERT_EQ(db_read(ctx(), cms(), &rec, &len), 0);
  db31_set_new_layout(false);
  EXPECT_EQ(rec.key, (Key{2, 0x0304, 0}));
  EXPECT_STREQ(rec.data, "data");
}

TEST_F(Layout31, SecondOpenReplacesTheProcessHandleAndClosesTheFirstFile) {
  DBR_CNTL* cntl = db_test::cntl();
  const uint16_t opens = cntl->iocb[DBF_CMSTATUS].use_count;
  idxfp* first = nullptr;
  ASSERT_EQ(db_open_31(ctx(), DB_CMS, &first, "one.new"), 0);
  EXPECT_EQ(cntl->iocb[DBF_CMSTATUS].use_count, opens + 1);
  write(first, true, 1, 7);

  idxfp* second = nullptr;
  ASSERT_EQ(db_open_31(ctx(), DB_CMS, &second, "two.new"), 0);
  EXPECT_EQ(second, first);
  EXPECT_EQ(cntl->iocb[DBF_CMSTATUS].use_count, opens + 1);
  Key key{};
  EXPECT_EQ(locate(second, true, key, KEY_FIRST), DBE_NOT_FOUND) << "the handle is the second file's";
  ASSERT_EQ(db_close(ctx(), second), 0);
  EXPECT_EQ(cntl->iocb[DBF_CMSTATUS].use_count, opens);

  ASSERT_EQ(db_open_31(ctx(), DB_CMS, &first, "one.new"), 0);
  EXPECT_EQ(locate(first, true, key, KEY_FIRST), 0);
  EXPECT_EQ(key, (Key{1, 7, 0}));
  EXPECT_EQ(db_close(ctx(), first), 0);
  EXPECT_TRUE(std::filesystem::exists(db_dir() / "two.new"));
  // The old table itself was never touched by either.
  EXPECT_EQ(locate(cms(), false, key, KEY_FIRST), DBE_NOT_FOUND);

  idxfp* none = nullptr;
  EXPECT_EQ(db_open_31(ctx(), 7, &none, "ua.new"), DBE_BAD_DB_ID);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(logged("KVXDB110E"));
}

TEST_F(Layout31, CorrelatorIsFoundByItsRequestKeyWhateverTheSwitch) {
  dbr_out(ctx(), 1, DB_TRG, 0);
  attached_ = false;
  DB_TARGET_CONFIG hub{};
  std::strcpy(hub.fixed.target_name, "HUB");
  std::memcpy(hub.fixed.rr.rgn, "NET1", 4);
  std::memcpy(hub.fixed.rr.ren, "HUB", 3);
  hub.fixed.type = DB_SERVER | DB_BASE_SYS;
  void* key = &hub;
  ASSERT_EQ(db_put(ctx(), DB_TRG, 0, &key, &hub, sizeof hub), 0);
  DB_SNA_CORR corr{};
  std::strcpy(corr.id.user, "ALICE");
  std::strcpy(corr.id.server, "HUB");
  corr.id.seq_no = 300;
  std::strcpy(corr.subreq_id, "FUNC1");
  std::strcpy(corr.sna_origin, "REMOTE.NODE");
  corr.sna_seq = 70000;
  key = &corr;
  ASSERT_EQ(db_put(ctx(), DB_COO, 0, &key, &corr, sizeof corr), 0);

  for (bool new_layout : {false, true}) {
    DB_SNA_CORR found{};
    found.id = corr.id;
    std::strcpy(found.subreq_id, "FUNC1");
    key = &found;
    db31_set_new_layout(new_layout);
    EXPECT_EQ(db_get(ctx(), DB_COO, 0, &key, &found, sizeof found), 0) << "switch " << new_layout;
    db31_set_new_layout(false);
    EXPECT_STREQ(found.sna_origin, "REMOTE.NODE");
    EXPECT_EQ(found.sna_seq, 70000u);
  }
}

TEST_F(Layout31, ConfigurationWriterLeavesOutTheLinesThePreviousReleaseLacked) {
  BN_CFG cfg = croca->bn_cfg;
  cfg.autom_targ_inv = 1;
  cfg.alerting_welkin = 1;
  cfg.conn_window_duration = 45;
  std::string text;
  ASSERT_GT(unparse_cfg(ctx(), text, &cfg, sizeof cfg), 0u);
  for (const char* line : {"AUTOMATIC TARGET INVENTORY", "WELKIN ALERT", "CONNECTION WINDOW DURATION"})
    EXPECT_EQ(text.find(line), std::string::npos) << line;
  for (const char* line : {"AUTOMATIC TARGET REGISTRATION:", "TARGET MODE:", "AUTOMATIC TARGET DELETION:"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
