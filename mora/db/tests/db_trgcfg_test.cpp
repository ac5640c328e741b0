// Target configuration records: reads from the table and from the file, the
// focal-point list, the target lists and their filters, the parameter,
// hardware and token records, what a deleted target leaves behind, and the
// user authority view.
#include <signal.h>

#include <array>
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/compress.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_keyed.h"
#include "mora/db/tests/db_trg_testutil.h"

namespace {

using namespace trg_test;

class TrgCfg : public db_test::DbTest {
 protected:
  std::string cfg_lines() const override {
    return "MAX TARGETS: 20\nMAX SERVER TARGETS: 10\n";
  }
};

TEST_F(TrgCfg, ShortReadsComeFromTheTableLongReadsFromTheFileWithTheTablesStatus) {
  ASSERT_EQ(put(ctx(), *target("HOST", "HOST", DB_MOBILE | DB_TARGET_REMOTE)), 0);
  TRG_STAT st;
  ASSERT_EQ(db_get_trg_stat(ctx(), "HOST", &st), 0);
  st = {120, 1, 4};
  ASSERT_EQ(db_put_trg_stat(ctx(), "HOST", &st), 0);

  TRG_CNTL e;
  ASSERT_EQ(get(ctx(), "HOST", &e, sizeof e), 0);
  EXPECT_EQ(e.in_use, 1);
  EXPECT_EQ(e.status.timer, 120);
  EXPECT_EQ(e.srv_num, 1u);

  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  ASSERT_EQ(get(ctx(), "HOST", rec.get(), sizeof *rec), 0);
  auto want = target("HOST", "HOST", DB_MOBILE | DB_TARGET_REMOTE);
  EXPECT_EQ(rec->fixed.status.timer, 120);
  EXPECT_EQ(rec->fixed.status.active, 1);
  EXPECT_STREQ(rec->customer, "customer");
  EXPECT_EQ(rec->num_hw, 1);
  EXPECT_STREQ(rec->hw[0].value, "486");
  EXPECT_EQ(std::memcmp(&rec->fixed, &want->fixed, offsetof(TRG_CNTL, in_use)), 0);
  EXPECT_EQ(get(ctx(), "NOSUCH", &e, sizeof e), DBE_NOT_FOUND);
}

// The task's client target is the workstation name of the installation.
TEST_F(TrgCfg, ATargetsLogLevelTakesEffectInTheRunningTask) {
  auto diag = [&](const char* what) {
    co_log2(ctx(), KVXCO066I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", what, "a", "b");
  };
  auto normal = [&](const char* what) { co_log2(ctx(), KVXCO065I, nullptr, CO_MSG_LOG, nullptr, "%s", what); };
  diag("before-attach");  // the configured level N: a diagnostic message is filtered
  auto own = target("ws1", "WS1");
  own->fixed.log[1] = 2;  // diagnostic
  ASSERT_EQ(put(ctx(), *own), 0);
  diag("diagnostic-target");
  own->fixed.log[1] = 0;  // minimal
  ASSERT_EQ(put(ctx(), *own), DBE_REPLACED);
  normal("minimal-target");
  ASSERT_EQ(del(ctx(), "ws1"), 0);
  normal("no-target");  // no record: the level last read stays
  own->fixed.log[1] = 1;
  ASSERT_EQ(put(ctx(), *own), 0);
  normal("normal-target");
  EXPECT_FALSE(logged("before-attach"));
  EXPECT_TRUE(logged("diagnostic-target"));
  EXPECT_FALSE(logged("minimal-target"));
  EXPECT_FALSE(logged("no-target"));
  EXPECT_TRUE(logged("normal-target"));
}

// The running task keeps the level it read until a target is written, by
// whichever process: a change made elsewhere takes effect at its next message.
TEST_F(TrgCfg, ALogLevelChangedByAnotherProcessTakesEffectInTheRunningTask) {
  auto diag = [&](const char* what) {
    co_log2(ctx(), KVXCO066I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", what, "a", "b");
  };
  auto own = target("ws1", "WS1");
  own->fixed.log[1] = 0;  // minimal
  ASSERT_EQ(put(ctx(), *own), 0);
  diag("minimal-first");
  diag("minimal-again");  // answered from what the task read
  auto set_level = [&](uint8_t level) {
    return in_child([&](CO_CTX child) {
      own->fixed.log[1] = level;
      return put(child, *own) == DBE_REPLACED ? 0 : 1;
    });
  };
  ASSERT_EQ(set_level(2), 0);  // diagnostic, written by another process
  diag("diagnostic-elsewhere");
  ASSERT_EQ(set_level(0), 0);
  diag("minimal-elsewhere");
  EXPECT_FALSE(logged("minimal-first"));
  EXPECT_FALSE(logged("minimal-again"));
  EXPECT_TRUE(logged("diagnostic-elsewhere"));
  EXPECT_FALSE(logged("minimal-elsewhere"));
}

// The database view dropped while its own free logs: a process died holding
// the shared control area's mutex, so the free's take of that mutex repairs
// the task array and the give-back logs the repair. The message filter of
// that log reads the target's level while the segment goes away; it must
// find the task without a view, not read the target table through the
// unmapped segment, and the task's next call maps the segment anew.
TEST_F(TrgCfg, TheMessageFilterDoesNotReadAViewThatIsBeingFreed) {
  auto diag = [&](const char* what) {
    co_log2(ctx(), KVXCO066I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", what, "a", "b");
  };
  auto own = target("ws1", "WS1");
  own->fixed.log[1] = 2;  // diagnostic; the write leaves no level read since
  ASSERT_EQ(put(ctx(), *own), 0);
  DBR_TCB* tcb = db_tcb(ctx());
  ASSERT_NE(tcb, nullptr);
  ASSERT_NE(tcb->seg_base, nullptr);
  ASSERT_NE(tcb->trg_cntl, nullptr);
  ASSERT_EQ(in_child([](CO_CTX) {
              co_req_croca_sema4();
              ::raise(SIGKILL);
              return 0;
            }),
            128 + SIGKILL);
  ASSERT_FALSE(logged("KVXCO411W")) << "the repair waits for the free's own take of the mutex";
  co_db_free_mem(ctx());
  EXPECT_EQ(tcb->seg_base, nullptr);
  EXPECT_EQ(tcb->trg_cntl, nullptr);
  EXPECT_TRUE(logged("KVXCO411W")) << "the free logged the repair";
  own->fixed.log[1] = 0;  // minimal
  ASSERT_EQ(put(ctx(), *own), DBE_REPLACED);
  EXPECT_NE(tcb->seg_base, nullptr);
  diag("minimal-after-free");
  own->fixed.log[1] = 2;
  ASSERT_EQ(put(ctx(), *own), DBE_REPLACED);
  diag("diagnostic-after-free");
  EXPECT_FALSE(logged("minimal-after-free"));
  EXPECT_TRUE(logged("diagnostic-after-free"));
}

TEST_F(TrgCfg, TheServerOfATargetIsFoundAndANamelessServerIsTheTargetItself) {
  ASSERT_EQ(put(ctx(), *target("SRV", "SRV", DB_SERVER | DB_TARGET_REMOTE)), 0);
  ASSERT_EQ(put(ctx(), *target("AGENT", "AGENT", DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH, "NET1", "SRV")), 0);
  char srv[DB_TRG_NAME_LEN];
  ASSERT_EQ(db_get_srv(ctx(), "AGENT", srv), 0);
  EXPECT_STREQ(srv, "SRV");
  ASSERT_EQ(db_get_srv(ctx(), "SRV", srv), 0);
  EXPECT_STREQ(srv, "SRV");
  EXPECT_EQ(db_get_srv(ctx(), "NOSUCH", srv), DBE_NOT_FOUND);
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  ASSERT_EQ(get(ctx(), "AGENT", rec.get(), sizeof *rec), 0);
  EXPECT_STREQ(rec->server_name, "SRV");
  EXPECT_EQ(rec->fixed.srv_num, 1u);
  // A server that the table does not hold cannot be named.
  EXPECT_EQ(put(ctx(), *target("ORPHAN", "ORPHAN", DB_CLIENT, DB_TARGET_PUSH, "NET1", "NOSUCH")), DBE_BAD_TARGET);
  EXPECT_EQ(number(ctx(), "ORPHAN"), 0u);
  EXPECT_EQ(snapshot(ctx()).used, 2u);
}

TEST_F(TrgCfg, FocalPointsFollowStoreRenameAndDelete) {
  auto fp = target("FOCAL", "FP1", DB_SERVER | DB_TARGET_REMOTE, DB_TARGET_RTFOCAL | DB_TARGET_FOCAL);
  ASSERT_EQ(put(ctx(), *fp), 0);
  std::string rr("NET1\0\0\0\0FP1\0\0\0\0\0", 16);
  EXPECT_EQ(snapshot(ctx()).focal, (std::vector<std::string>{"FOCAL@" + rr}));
  ASSERT_EQ(db_rename_trg(ctx(), "FOCAL", "FOCAL2"), 0);
  EXPECT_EQ(snapshot(ctx()).focal.size(), 1u);
  EXPECT_EQ(snapshot(ctx()).focal[0].substr(0, 7), "FOCAL2@");
  std::strcpy(fp->fixed.target_name, "FOCAL2");
  fp->fixed.mode = DB_TARGET_FOCAL;
  ASSERT_EQ(put(ctx(), *fp), DBE_REPLACED);
  EXPECT_TRUE(snapshot(ctx()).focal.empty());
  fp->fixed.mode = DB_TARGET_RTFOCAL;
  ASSERT_EQ(put(ctx(), *fp), DBE_REPLACED);
  ASSERT_EQ(del(ctx(), "FOCAL2"), 0);
  EXPECT_TRUE(snapshot(ctx()).focal.empty());
}

TEST_F(TrgCfg, ANinthFocalPointIsRefused) {
  for (int i = 0; i < 8; ++i) {
    std::string n = "FP" + std::to_string(i);
    ASSERT_EQ(put(ctx(), *target(n, n, DB_SERVER | DB_TARGET_REMOTE, DB_TARGET_RTFOCAL)), 0) << n;
  }
  size_t from = log_size();
  EXPECT_EQ(put(ctx(), *target("FP8", "FP8", DB_SERVER | DB_TARGET_REMOTE, DB_TARGET_RTFOCAL)), DBE_MAX_EXCEEDED);
  EXPECT_TRUE(logged("KVXDB061W", from));
  EXPECT_EQ(number(ctx(), "FP8"), 0u);
  EXPECT_EQ(snapshot(ctx()).focal.size(), 8u);
}

TEST_F(TrgCfg, ListsFilterByNameModeTypeSystemAndServer) {
  ASSERT_EQ(put(ctx(), *target("ABC1", "A1")), 0);
  ASSERT_EQ(put(ctx(), *target("ABC2", "A2", DB_MOBILE | DB_TARGET_REMOTE)), 0);
  ASSERT_EQ(put(ctx(), *target("AB", "AB", DB_SERVER | DB_TARGET_REMOTE, DB_TARGET_FOCAL)), 0);
  ASSERT_EQ(put(ctx(), *target("ZED", "ZED", DB_CLIENT, DB_TARGET_PULL, "NET1", "AB")), 0);
  auto os7 = target("OS7", "OS7");
  os7->fixed.os_code = 7;
  ASSERT_EQ(put(ctx(), *os7), 0);

  auto sel = [](const char* name, uint16_t excl = 0) {
    DB_TRG_SELECT s = {};
    std::strcpy(s.name_filter, name);
    s.excl_mode = excl;
    return s;
  };
  using V = std::vector<std::string>;
  DB_TRG_SELECT s = sel("ABC*");
  EXPECT_EQ(list_names(ctx(), &s), (V{"ABC1", "ABC2"}));
  s = sel("ABC*", 1);
  EXPECT_EQ(list_names(ctx(), &s), (V{"AB", "OS7", "ZED"}));
  s = sel("");
  s.mode_mask = DB_TARGET_FOCAL;  // exactly "manager"
  EXPECT_EQ(list_names(ctx(), &s), (V{"AB"}));
  s = sel("");
  s.type_mask = 0x20;  // a mobile client lists as 0x30
  EXPECT_EQ(list_names(ctx(), &s), (V{"ABC2"}));
  s = sel("");
  s.os_filter = 1;
  s.os_mask1 = 1u << 7;
  EXPECT_EQ(list_names(ctx(), &s), (V{"OS7"}));
  s = sel("");
  std::strcpy(s.server_name, "AB");
  EXPECT_EQ(list_names(ctx(), &s), (V{"AB", "ZED"}));

  alignas(8) uint8_t block[DB_TRG_LIST_SIZE];
  s = sel("");
  std::strcpy(s.server_name, "ABC1");  // a client, not a server
  EXPECT_EQ(db_init_list(ctx(), DB_TRG, &s, block, sizeof block), DBE_BAD_SELECTION);
  s = sel("ZZZ*");
  EXPECT_EQ(db_init_list(ctx(), DB_TRG, &s, block, sizeof block), DBE_BAD_SELECTION);
  s = sel("");
  EXPECT_EQ(db_init_list(ctx(), DB_TRG, &s, block, DB_TRG_LIST_SIZE - 1), DBE_SMALL_LIST);

  char area[100];
  uint16_t count = 0, index = 0;
  EXPECT_EQ(db_start_list(ctx(), DB_TRG, nullptr, area, sizeof area, &count, &index), DBE_SMALL_LIST);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(area, "AB");
  TRG_CNTL e;
  ASSERT_EQ(db_get_next(ctx(), DB_TRG, area, count, &index, &e, sizeof e), 0);
  EXPECT_STREQ(e.target_name, "AB");
}

TEST_F(TrgCfg, ParametersHardwareAndTokensLiveAndDieWithTheTarget) {
  ASSERT_EQ(put(ctx(), *target("WS1", "WS1")), 0);
  auto prm = std::make_unique<DB_TARGET_PARMS>();
  std::strcpy(prm->target_name, "WS1");
  prm->num_parms = 2;
  std::strcpy(prm->parm[0].name, "DRIVE");
  std::strcpy(prm->parm[0].value, "C");
  std::strcpy(prm->parm[1].name, "LANG");
  std::strcpy(prm->parm[1].value, "EN");
  auto hw = std::make_unique<DB_TARGET_HW>();
  std::strcpy(hw->target_name, "WS1");
  hw->num_hw = 1;
  std::strcpy(hw->hw[0].name, "RAM");
  std::strcpy(hw->hw[0].value, "16MB");
  const char* key = "WS1";
  ASSERT_EQ(db_put(ctx(), DB_PRM, 1, &key, prm.get(), sizeof *prm), 0);
  ASSERT_EQ(db_put(ctx(), DB_THW, 1, &key, hw.get(), sizeof *hw), 0);
  ASSERT_EQ(db_put(ctx(), DB_SHT, 1, &key, prm.get(), sizeof *prm), 0);
  const char* nokey = "NOSUCH";
  EXPECT_EQ(db_put(ctx(), DB_PRM, 1, &nokey, prm.get(), sizeof *prm), DBE_BAD_TARGET);

  auto back = std::make_unique<DB_TARGET_PARMS>();
  ASSERT_EQ(db_get(ctx(), DB_PRM, 1, &key, back.get(), sizeof *back), 0);
  EXPECT_EQ(back->num_parms, 2);
  EXPECT_STREQ(back->parm[1].value, "EN");
  auto hw_back = std::make_unique<DB_TARGET_HW>();
  ASSERT_EQ(db_get(ctx(), DB_THW, 1, &key, hw_back.get(), sizeof *hw_back), 0);
  EXPECT_STREQ(hw_back->hw[0].value, "16MB");

  alignas(8) uint8_t block[DB_TRG_LIST_SIZE];
  ASSERT_EQ(db_init_list(ctx(), DB_PRM, nullptr, block, sizeof block), 0);
  ASSERT_EQ(db_get_more(ctx(), DB_PRM, block, back.get(), sizeof *back), 0);
  EXPECT_STREQ(back->target_name, "WS1");
  EXPECT_EQ(db_get_more(ctx(), DB_PRM, block, back.get(), sizeof *back), DBE_END_OF_LIST);

  // The target's number goes to a new target without its parameters and
  // hardware data.
  ASSERT_EQ(del(ctx(), "WS1"), 0);
  ASSERT_EQ(put(ctx(), *target("WS2", "WS2")), 0);
  ASSERT_EQ(number(ctx(), "WS2"), 1u);
  key = "WS2";
  EXPECT_EQ(db_get(ctx(), DB_PRM, 1, &key, back.get(), sizeof *back), DBE_NOT_FOUND);
  EXPECT_EQ(db_get(ctx(), DB_THW, 1, &key, hw_back.get(), sizeof *hw_back), DBE_NOT_FOUND);
}

// Records of other families that name targets, written straight through
// keyed access: a target group, a dynamic group and a user.
struct NamedRecord {
  int32_t db_id;
  uint32_t key_len, rec_len, count_at, names_at;
};
constexpr NamedRecord kGroup = {DB_TG, 72, 64152, 148, 152};
constexpr NamedRecord kDynGroup = {DB_DTG, 72, 55596, 148, 4396};
constexpr NamedRecord kUser = {DB_USR, 24, 1236, 210, 212};

idxfp* file_of(CO_CTX ctx, int32_t db_id) {
  DBR_TCB* t = db_tcb(ctx);
  return db_id == DB_TG ? t->trggrp : db_id == DB_DTG ? t->dyntggrp : t->users;
}

std::vector<uint8_t> key_of(const NamedRecord& r, const char* name) {
  std::vector<uint8_t> key(r.key_len, 0);
  auto id = static_cast<uint32_t>(r.db_id);
  std::memcpy(key.data(), &id, 4);
  std::strcpy(reinterpret_cast<char*>(key.data() + 4), name);
  return key;
}

void put_named(CO_CTX ctx, const NamedRecord& r, const char* name, std::vector<std::string> members) {
  std::vector<uint8_t> rec(r.rec_len, 0);
  std::strcpy(reinterpret_cast<char*>(rec.data()), name);
  auto n = static_cast<uint16_t>(members.size());
  std::memcpy(rec.data() + r.count_at, &n, 2);
  for (size_t i = 0; i < members.size(); ++i)
    std::strcpy(reinterpret_cast<char*>(rec.data() + r.names_at + 64 * i), members[i].c_str());
  attached(ctx, [&](const TrgTable&) {
    std::vector<uint8_t> key = key_of(r, name);
    ASSERT_EQ(put_keyed(ctx, r.db_id, file_of(ctx, r.db_id), key.data(), rec.data(), r.rec_len), 0);
  });
}

std::vector<std::string> members_of(CO_CTX ctx, const NamedRecord& r, const char* name) {
  std::vector<std::string> members;
  attached(ctx, [&](const TrgTable&) {
    std::vector<uint8_t> rec(r.rec_len, 0);
    std::vector<uint8_t> key = key_of(r, name);
    ASSERT_EQ(get_keyed(ctx, r.db_id, file_of(ctx, r.db_id), key.data(), rec.data(), r.rec_len), 0);
    uint16_t n;
    std::memcpy(&n, rec.data() + r.count_at, 2);
    for (uint16_t i = 0; i < n; ++i) members.emplace_back(reinterpret_cast<char*>(rec.data() + r.names_at + 64 * i));
  });
  return members;
}

TEST_F(TrgCfg, ANumberHandedOutAgainBringsNoGroupsOrLoginsOfTheDeletedTarget) {
  for (const char* n : {"KEEP", "LEAVER", "OTHER"}) ASSERT_EQ(put(ctx(), *target(n, n)), 0);
  for (const NamedRecord* r : {&kGroup, &kDynGroup, &kUser})
    put_named(ctx(), *r, "HOLDER", {"KEEP", "LEAVER", "OTHER"});
  ASSERT_EQ(del(ctx(), "LEAVER"), 0);
  ASSERT_EQ(put(ctx(), *target("NEWCOMER", "NEWCOMER")), 0);
  ASSERT_EQ(number(ctx(), "NEWCOMER"), 2u);
  for (const NamedRecord* r : {&kGroup, &kDynGroup, &kUser})
    EXPECT_EQ(members_of(ctx(), *r, "HOLDER"), (std::vector<std::string>{"KEEP", "OTHER"})) << r->db_id;
}


// A server whose own record gives the local routing name, and a base system.
// The database starts on a server without communications, where no own
// record is needed; once the record is stored (as the initialisation program
// does), the configuration becomes `config_` and the table is built again.
class TrgOwn : public db_test::DbTest {
 protected:
  std::string cfg_lines() const override {
    return "WORKSTATION NAME: SRV1\nSERVER: SRV1\nMAX TARGETS: 10\n";
  }
  void put_own() {
    auto own = target("SRV1", "SRVREN", DB_SERVER | DB_TARGET_LOCAL, DB_TARGET_PUSH, "");
    ASSERT_EQ(put(ctx(), *own), 0);
    croca->bn_cfg.configuration = config_;
    new_generation(ctx());
  }
  uint8_t config_ = 3;  // SERVER_WITH_COMMS
};

TEST_F(TrgOwn, LocalTargetsHaveTheServersRenAsNetworkName) {
  put_own();
  ASSERT_EQ(put(ctx(), *target("CLIENT1", "CLIENT1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, "IGNORED")), 0);
  TRG_CNTL e;
  ASSERT_EQ(get(ctx(), "CLIENT1", &e, sizeof e), 0);
  EXPECT_EQ(std::string(e.rr.rgn, 8), std::string("SRVREN\0\0", 8));
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  char rr[16] = {};
  std::memcpy(rr + 8, "CLIENT1", 7);  // a network name of zeros: this server's
  ASSERT_EQ(db_trg_from_rr(ctx(), rr, rec.get(), sizeof *rec), 0);
  EXPECT_STREQ(rec->fixed.target_name, "CLIENT1");
  // Without a record buffer a lookup only tests that the target exists.
  EXPECT_EQ(db_trg_from_rr(ctx(), rr, nullptr, 0), 0);
  const char* key = "CLIENT1";
  EXPECT_EQ(db_get(ctx(), DB_TRG, 1, &key, nullptr, 0), 0);
  key = "NOSUCH";
  EXPECT_EQ(db_get(ctx(), DB_TRG, 1, &key, nullptr, 0), DBE_NOT_FOUND);
  std::memcpy(rr, "SRVREN\0\0", 8);
  ASSERT_EQ(db_trg_from_rr(ctx(), rr, rec.get(), sizeof *rec), 0);
  std::memcpy(rr, "OTHERNET", 8);
  EXPECT_EQ(db_trg_from_rr(ctx(), rr, rec.get(), sizeof *rec), DBE_NOT_FOUND);
  attached(ctx(), [&](const TrgTable& t) {
    char text[DB_DSU_TEXT_LEN + 1];
    trg_dsu_text(trg_effective_rr(t, e), text);
    EXPECT_STREQ(text, "  SRVREN. CLIENT1");
  });
}

// An address finds whatever target carries it: this server, its own
// targets (by an empty network name, which stands for this server's, or by
// that name), other servers and their targets; an address nobody carries is
// not found. Each before this server has a network name, after it has one,
// and after the table is built again from the file.
TEST_F(TrgOwn, AnAddressFindsServersLocalTargetsAndTargetsOfOtherServers) {
  const uint8_t kLocal = DB_CLIENT | DB_TARGET_LOCAL, kRemote = DB_CLIENT | DB_TARGET_REMOTE;
  for (auto& t : {target("CLIENT1", "CLIENT1", kLocal, DB_TARGET_PUSH, ""),
                  target("UI1", "UI1", DB_TARGET_UI | DB_TARGET_LOCAL, DB_TARGET_PUSH, ""),
                  target("SRV2", "NET2", DB_SERVER | DB_TARGET_REMOTE, DB_TARGET_PUSH, "NET2"),
                  target("AG2", "AG2", kRemote, DB_TARGET_PUSH, "NET2", "SRV2"),
                  target("TWIN", "CLIENT1", kRemote, DB_TARGET_PUSH, "NET2", "SRV2"),
                  target("LONG", "ABCDEFGH", kRemote, DB_TARGET_PUSH, "NETWORK8", "SRV2")})
    ASSERT_EQ(put(ctx(), *t), 0) << t->fixed.target_name;
  struct Case {
    const char* rgn;
    const char* ren;
    const char* found;  // null: not found
  };
  const Case everywhere[] = {
      {"NET2", "NET2", "SRV2"},     {"NET2", "AG2", "AG2"},    {"NET2", "CLIENT1", "TWIN"},
      {"NETWORK8", "ABCDEFGH", "LONG"}, {"", "CLIENT1", "CLIENT1"}, {"", "UI1", "UI1"},
      {"NET2", "NOPE", nullptr},    {"", "NOPE", nullptr},     {"NET3", "AG2", nullptr},
      {"NETWORK", "ABCDEFGH", nullptr}, {"", "", nullptr},
  };
  const Case named[] = {  // once this server's network name is SRVREN
      {"SRVREN", "CLIENT1", "CLIENT1"}, {"SRVREN", "SRVREN", "SRV1"}, {"", "SRVREN", "SRV1"},
      {"SRVREN", "AG2", nullptr},
  };
  auto lookup = [&](const Case& c, const std::string& when) {
    SCOPED_TRACE(std::string(c.rgn) + "." + c.ren + " " + when);
    char rr[16] = {};
    std::memcpy(rr, c.rgn, strnlen(c.rgn, 8));
    std::memcpy(rr + 8, c.ren, strnlen(c.ren, 8));
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    TRG_CNTL fixed{};
    const uint16_t want = c.found ? 0 : DBE_NOT_FOUND;
    EXPECT_EQ(db_trg_from_rr(ctx(), rr, nullptr, 0), want);
    ASSERT_EQ(db_trg_from_rr(ctx(), rr, &fixed, sizeof fixed), want);
    ASSERT_EQ(db_trg_from_rr(ctx(), rr, rec.get(), sizeof *rec), want);
    if (!c.found) return;
    EXPECT_STREQ(fixed.target_name, c.found);
    EXPECT_STREQ(rec->fixed.target_name, c.found);
    EXPECT_STREQ(rec->customer, "customer") << "the whole record";
  };
  // All of them under one attach: each address answers as it does alone,
  // in the order given.
  auto batch = [&](const std::string& when) {
    SCOPED_TRACE("in one attach " + when);
    std::vector<std::array<char, 32>> rrs;  // 32 bytes apart, as a router's destinations lie
    for (const Case& c : everywhere) {
      std::array<char, 32> rr{};
      std::memcpy(rr.data(), c.rgn, strnlen(c.rgn, 8));
      std::memcpy(rr.data() + 8, c.ren, strnlen(c.ren, 8));
      rrs.push_back(rr);
    }
    struct Seen {
      uint16_t i, rc;
      std::string name;
    };
    std::vector<Seen> seen;
    auto visit = [](void* arg, uint16_t i, uint16_t rc, const TRG_CNTL* rec) {
      static_cast<std::vector<Seen>*>(arg)->push_back({i, rc, rec ? rec->target_name : "-"});
    };
    ASSERT_EQ(db_trgs_from_rrs(ctx(), rrs[0].data(), 32, static_cast<uint16_t>(rrs.size()), visit, &seen), 0);
    ASSERT_EQ(seen.size(), rrs.size());
    for (uint16_t i = 0; i < seen.size(); ++i) {
      TRG_CNTL alone{};
      const uint16_t rc = db_trg_from_rr(ctx(), rrs[i].data(), &alone, sizeof alone);
      EXPECT_EQ(seen[i].i, i);
      EXPECT_EQ(seen[i].rc, rc) << everywhere[i].rgn << "." << everywhere[i].ren;
      EXPECT_EQ(seen[i].name, rc == 0 ? alone.target_name : "-");
    }
  };
  for (const Case& c : everywhere) lookup(c, "without a network name");
  batch("without a network name");
  put_own();
  for (const std::string when : {"with a network name", "after a reload"}) {
    for (const Case& c : everywhere) lookup(c, when);
    for (const Case& c : named) lookup(c, when);
    batch(when);
    new_generation(ctx());
  }
  // A changed address is found under its new form only.
  auto moved = target("AG2", "AG2NEW", kRemote, DB_TARGET_PUSH, "NET2", "SRV2");
  ASSERT_EQ(put(ctx(), *moved), DBE_REPLACED);
  lookup({"NET2", "AG2NEW", "AG2"}, "after a move");
  lookup({"NET2", "AG2", nullptr}, "after a move");
}

// A target of this server that names no server belongs to this server (its
// requests go under this server's domain); a target of another server, and
// a server, that names none is its own server.
TEST_F(TrgOwn, ATargetOfThisServerWrittenWithoutAServerBelongsToThisServer) {
  const uint8_t kLocal = DB_CLIENT | DB_TARGET_LOCAL;
  // Written while the table had no own target: stored naming no server.
  ASSERT_EQ(put(ctx(), *target("EARLY", "EARLY", kLocal, DB_TARGET_PUSH, "")), 0);
  put_own();
  ASSERT_EQ(put(ctx(), *target("CLIENT1", "CLIENT1", kLocal, DB_TARGET_PUSH, "")), 0);
  ASSERT_EQ(put(ctx(), *target("UI1", "UI1", DB_TARGET_UI | DB_TARGET_LOCAL, DB_TARGET_PUSH, "")), 0);
  ASSERT_EQ(put(ctx(), *target("LSRV", "LSRV", DB_SERVER | DB_TARGET_LOCAL, DB_TARGET_PUSH, "")), 0);
  ASSERT_EQ(put(ctx(), *target("FAR", "FAR", DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH, "NET9")), 0);
  struct Case {
    const char* name;
    const char* server;
  } cases[] = {{"EARLY", "SRV1"}, {"CLIENT1", "SRV1"}, {"UI1", "SRV1"}, {"LSRV", "LSRV"},
               {"FAR", "FAR"},    {"SRV1", "SRV1"}};
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (round ? " after a reload" : ""));
      char srv[DB_TRG_NAME_LEN] = {};
      ASSERT_EQ(db_get_srv(ctx(), c.name, srv), 0);
      EXPECT_STREQ(srv, c.server);
    }
    new_generation(ctx());
  }
  // What was written since names its server; a change of the target keeps it.
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  ASSERT_EQ(get(ctx(), "CLIENT1", rec.get(), sizeof *rec), 0);
  EXPECT_STREQ(rec->server_name, "SRV1");
  rec->server_name[0] = '\0';
  ASSERT_EQ(put(ctx(), *rec), DBE_REPLACED);
  ASSERT_EQ(get(ctx(), "CLIENT1", rec.get(), sizeof *rec), 0);
  EXPECT_STREQ(rec->server_name, "SRV1");
  ASSERT_EQ(get(ctx(), "FAR", rec.get(), sizeof *rec), 0);
  EXPECT_STREQ(rec->server_name, "");
  DB_TRG_SELECT sel{};
  std::strcpy(sel.server_name, "SRV1");
  EXPECT_EQ(list_names(ctx(), &sel), (std::vector<std::string>{"CLIENT1", "EARLY", "SRV1", "UI1"}));
}

class TrgBase : public TrgOwn {
 protected:
  TrgBase() { config_ = 1; }  // BASE
};

TEST_F(TrgBase, ABaseSystemReadsItsOwnRecordAsABaseSystem) {
  put_own();
  struct Case {
    uint32_t len;
    uint8_t type;  // the byte at 144 afterwards
  } cases[] = {{sizeof(TRG_CNTL), DB_BASE_SYS | DB_TARGET_LOCAL},
               {sizeof(DB_TARGET_CONFIG), DB_BASE_SYS | DB_TARGET_LOCAL},
               {offsetof(TRG_CNTL, type), 0xEE}};
  for (const Case& c : cases) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    rec->fixed.type = 0xEE;
    ASSERT_EQ(get(ctx(), "SRV1", rec.get(), c.len), 0) << c.len;
    EXPECT_EQ(rec->fixed.type, c.type) << c.len;
  }
}

// The user authority view: as much of the record as the length holds whole
// parts of; a user without authority answers 0x2002.
TEST_F(TrgCfg, UserAuthorityFillsWholePartsWithinTheLength) {
  constexpr uint8_t kUntouched = 0xEE;
  struct Case {
    const char* user;
    uint32_t len;
    uint16_t rc;
    int names;      // names written: 0, 1 (the user's) or 2
    char third;     // byte 32 afterwards
    uint8_t level;  // byte 33 afterwards
  } cases[] = {
      {"root", 34, 0, 2, 'X', CO_AUTH_ADMIN},
      {"root", 33, 0, 2, 'X', kUntouched},
      {"root", 32, 0, 2, static_cast<char>(kUntouched), kUntouched},
      {"root", 31, 0, 1, static_cast<char>(kUntouched), kUntouched},
      {"root", 15, 0, 0, static_cast<char>(kUntouched), kUntouched},
      {"nobody", 34, DBE_NOT_FOUND, 2, 'X', CO_AUTH_NONE},
      {"no-such-user-kvx", 34, DBE_NOT_FOUND, 2, 'X', CO_AUTH_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.len));
    const char* strings[3] = {c.user, "a-second-name-longer-than-16", "Xyz"};
    DB_USER_AUTH r;
    std::memset(&r, kUntouched, sizeof r);
    EXPECT_EQ(db_get(ctx(), DB_UA, 1, strings, &r, c.len), c.rc);
    const std::string untouched(16, static_cast<char>(kUntouched));
    EXPECT_EQ(std::string(r.user_name, 16), c.names >= 1 ? std::string(c.user).append(16 - strlen(c.user), '\0')
                                                          : untouched);
    EXPECT_EQ(std::string(r.second_name, 16), c.names == 2 ? "a-second-name-lo" : untouched);
    EXPECT_EQ(r.third, c.third);
    EXPECT_EQ(r.level, c.level);
  }
  // A missing second name or third string counts as empty; no user name at all
  // is no user.
  const char* root_only[3] = {"root", nullptr, nullptr};
  DB_USER_AUTH r;
  std::memset(&r, kUntouched, sizeof r);
  ASSERT_EQ(db_get(ctx(), DB_UA, 1, root_only, &r, sizeof r), 0);
  EXPECT_EQ(std::string(r.second_name, 16), std::string(16, '\0'));
  EXPECT_EQ(r.third, '\0');
  const char* none[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(db_get(ctx(), DB_UA, 1, none, &r, sizeof r), DBE_NOT_FOUND);
  EXPECT_EQ(db_put(ctx(), DB_UA, 1, none, &r, sizeof r), DBE_BAD_DB_ID) << "the view is read only";
}

}  // namespace
