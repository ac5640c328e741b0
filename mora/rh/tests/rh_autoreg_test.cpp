// Registration reports of target changes: what lands on the request
// handler's input queue (read back by the queue and by qedump), the chunks
// of a long parameter set, and the answers while the request handler is
// stopped, running or full.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/vector.h"
#include "mora/db/db_trggrp.h"
#include "mora/rh/autoreg.h"
#include "mora/rh/rh_sched.h"
#include "mora/rh/tests/rh_testenv.h"
#include "mora/rq/rq.h"

namespace {

using namespace rh_test;

// One report as it was queued.
struct Report {
  Bytes record;
  uint16_t u16at(size_t off) const { return u16(record, off); }
  uint32_t u32at(size_t off) const { return u32(record, off); }
  std::string textat(size_t off, size_t width) const { return text(record, off, width); }
  // Vector 17's fields.
  uint32_t action() const { return u32at(5220); }
  uint32_t type() const { return u32at(5228); }
  uint32_t length() const { return u32at(5232); }
  std::string name() const { return textat(5236, 64); }
};

class AutoregTest : public RhTest {
 protected:
  void SetUp() override {
    RhTest::SetUp();
    if (IsSkipped()) return;
    add_user("Administrator", "", "ADMIN", 3, true, {});
    // The server's network name, which local targets take; their short
    // names are their names.
    std::memcpy(db_test::cntl()->local_ren, "NETWS\0\0\0", 8);
  }
  void read_record(const std::string& name, DB_TARGET_CONFIG& rec) {
    const char* key = name.c_str();
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, &rec, sizeof rec), 0);
  }
  ORD_CTL* ordered() { return static_cast<ORD_CTL*>(co_croca(ctx(), 15)); }

  // Every report on KVXRHIPT, read after the session closed its queues.
  std::vector<Report> queued() {
    Bytes off = block(RB_STOP_API, RB_COMMON_LEN, handle_);
    call(off);
    handle_ = 0;
    CO_QUEUE_REC* q = nullptr;
    std::vector<Report> out;
    if (co_open_secq(ctx(), "KVXRHIPT", &q, 128, 512, "F ") != 0) return out;
    uint16_t recid = SECQ_START;
    for (;;) {
      Bytes buf(65535);
      uint16_t len = static_cast<uint16_t>(buf.size());
      if (co_getnxt_secq(ctx(), q, buf.data(), &len, &recid, nullptr) != 0) break;
      buf.resize(len);
      out.push_back({buf});
    }
    co_close_secq(ctx(), q);
    return out;
  }
  void session(const On& on = On("T1", "ALICE")) {
    handle_ = open(on);
    ASSERT_NE(handle_, 0u);
  }
  uint32_t handle_ = 0;
};

TEST_F(AutoregTest, ConfigurationChangeIsQueuedAsReportWithFixedFields) {
  session();
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  read_record("T1", *rec);
  std::memcpy(rec->fixed.rr.rgn, "OTHER\0\0\0", 8);
  const size_t from = log_size();
  // The request handler is not running: the report waits in its queue.
  EXPECT_EQ(rb_sched_autoreg(ctx(), rec.get(), S_TARGET_CONFIG, RB_AUTOREG_UPDATE), 0);
  EXPECT_TRUE(logged("KVXRB157E", from));
  EXPECT_EQ(std::string(rec->fixed.rr.rgn, 5), "OTHER") << "the caller's record is not changed";

  const std::vector<Report> reports = queued();
  ASSERT_EQ(reports.size(), 1u);
  const Report& r = reports[0];
  ASSERT_EQ(r.record.size(), 5220u + 20 + 21724 + 4);
  for (size_t off : {8, 20, 32, 44, 628, 640}) EXPECT_EQ(r.u32at(off), 0xFFFFFFFFu) << off;
  EXPECT_EQ(r.textat(56, 16), "ALICE");
  EXPECT_EQ(r.textat(72, 64), "ws1");
  EXPECT_EQ(r.u32at(136), 1u) << "ALICE's first request number";
  EXPECT_EQ(r.u32at(180), 0xFFFFFFFFu);
  EXPECT_EQ(r.u16at(184), 0xFFFF);
  EXPECT_EQ(r.u32at(188), 0xFFFFFFFFu);
  EXPECT_EQ(r.u16at(192), 1);
  EXPECT_EQ(r.u16at(404), 17);
  EXPECT_EQ(r.u16at(408), 1);
  EXPECT_EQ(r.u16at(410), 1);
  EXPECT_EQ(r.u16at(412), QE_REPORT);
  EXPECT_EQ(r.u16at(414), Q_AUTOREG_RPT);
  for (size_t off : {420, 484, 548}) EXPECT_EQ(r.textat(off, 64), "ws1") << off;
  for (size_t off : {1510, 1598, 1676}) EXPECT_EQ(r.u16at(off), 4) << off;
  EXPECT_EQ(r.textat(1790, 64), "T1");
  EXPECT_EQ(r.textat(4936, 16), "ALICE");
  // Vector 17 with the record, its address in this server's network, and
  // the end marker behind it.
  EXPECT_EQ(r.u16at(5216), V_AUTOREG_VECTOR);
  EXPECT_EQ(r.u16at(5218), 20 + 21724);
  EXPECT_EQ(r.action(), 2u);
  EXPECT_EQ(r.u32at(5224), 1u);
  EXPECT_EQ(r.type(), S_TARGET_CONFIG);
  EXPECT_EQ(r.length(), 21724u);
  EXPECT_EQ(r.name(), "T1");
  EXPECT_EQ(r.textat(5236 + 124, 8), "NETWS");
  EXPECT_EQ(r.u32at(5236 + 21724), 0u);
  EXPECT_EQ(r.u16at(5240 + 21724), 0xFFFF);

  // qedump reads the same report from the queue.
  const std::string out_file = (dir() / "qedump.out").string();
  const std::string cmd = std::string(std::getenv("KVX_BIN")) + "/qedump KVXRHIPT F > " + out_file + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string out = msg_test::read_file(out_file);
  for (const char* line : {"type = 36", "category = 3", "req_id.server = \"ws1\"", "source = \"T1\"",
                           "vector 17 length 21744: 02000000010000000100000"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out.substr(0, 2000);
}

TEST_F(AutoregTest, ActionsStructuresAndNamesOfReports) {
  session(On("T1", "", RB_CLIENT_AGENT));
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  read_record("T3", *rec);
  auto hw = std::make_unique<DB_TARGET_HW>();
  std::memset(hw.get(), 0, sizeof *hw);
  bytes::field_put(hw->target_name, "T3");
  hw->num_hw = 1;
  bytes::field_put(hw->hw[0].name, "CPU");
  char name[64] = {};
  bytes::field_put(name, "T3");
  struct Case {
    void* structure;
    uint32_t type, action, want_action, want_length;
    const char* want_name;
  };
  const Case cases[] = {
      {rec.get(), S_TARGET_CONFIG, RB_AUTOREG_ADD, 1, 21724, "T3"},
      {rec.get(), S_TARGET_CONFIG, RB_AUTOREG_REPLACE, 1, 21724, "T3"},
      {name, S_TARGET_CONFIG, RB_AUTOREG_DELETE, 4, 64, "T3"},
      {hw.get(), S_TARGET_HW, 7, 2, 20804, "T3_NETWS"},
  };
  for (const Case& c : cases) EXPECT_EQ(rb_sched_autoreg(ctx(), c.structure, c.type, c.action), 0);
  EXPECT_EQ(std::string(hw->target_name), "T3") << "the caller's name is restored";

  const std::vector<Report> reports = queued();
  ASSERT_EQ(reports.size(), std::size(cases));
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].action(), cases[i].want_action);
    EXPECT_EQ(reports[i].type(), cases[i].type);
    EXPECT_EQ(reports[i].length(), cases[i].want_length);
    EXPECT_EQ(reports[i].name(), cases[i].want_name);
    // An agent's reports are the administrator's requests, numbered in turn.
    EXPECT_EQ(reports[i].textat(56, 16), "Administrator");
    EXPECT_EQ(reports[i].u32at(136), i + 1);
  }
  EXPECT_EQ(reports[3].textat(5236 + 68, 81), "CPU");
}

TEST_F(AutoregTest, LongParameterSetGoesOutInChunksOfHundred) {
  session();
  auto parms = std::make_unique<DB_TARGET_PARMS>();
  std::memset(parms.get(), 0, sizeof *parms);
  bytes::field_put(parms->target_name, "T1");
  parms->num_parms = 250;
  for (int i = 0; i < 250; ++i) {
    bytes::field_put(parms->parm[i].name, "P" + std::to_string(i));
    bytes::field_put(parms->parm[i].value, "v" + std::to_string(i));
  }
  EXPECT_EQ(rb_sched_autoreg(ctx(), parms.get(), S_TARGET_PARMS, RB_AUTOREG_UPDATE), 0);
  EXPECT_EQ(std::string(parms->target_name), "T1");

  const std::vector<Report> reports = queued();
  ASSERT_EQ(reports.size(), 3u);
  const uint16_t want_count[] = {100, 100, 50};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Report& r = reports[i];
    EXPECT_EQ(r.length(), 6268u);
    EXPECT_EQ(r.name(), "T1_NETWS");
    EXPECT_EQ(r.u16at(5236 + 64), want_count[i]);
    EXPECT_EQ(r.textat(5236 + 68, 12), "P" + std::to_string(i * 100));
    const size_t last = 5236 + 68 + (want_count[i] - 1) * 62;
    EXPECT_EQ(r.textat(last + 12, 50), "v" + std::to_string(i * 100 + want_count[i] - 1));
    // Nothing of the next chunk follows the last parameter.
    if (want_count[i] < 100) {
      EXPECT_EQ(r.textat(last + 62, 12), "");
    }
  }
}

TEST_F(AutoregTest, RequestHandlerStateDecidesTheAnswer) {
  session();
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  read_record("T1", *rec);
  // Running with room: queued, nothing logged.
  ordered()->running = 1;
  size_t from = log_size();
  EXPECT_EQ(rb_sched_autoreg(ctx(), rec.get(), S_TARGET_CONFIG, RB_AUTOREG_UPDATE), 0);
  EXPECT_FALSE(logged("KVXRB157E", from));
  // Its list full: refused, logged, nothing queued.
  ordered()->count = RQ_ORD_MAX;
  from = log_size();
  EXPECT_EQ(rb_sched_autoreg(ctx(), rec.get(), S_TARGET_CONFIG, RB_AUTOREG_UPDATE), RB_RC_RH_FULL);
  EXPECT_TRUE(logged("KVXRB158E", from));
  // A target that is not defined: the read's code, nothing queued.
  auto hw = std::make_unique<DB_TARGET_HW>();
  std::memset(hw.get(), 0, sizeof *hw);
  bytes::field_put(hw->target_name, "NOSUCH");
  ordered()->count = 0;
  EXPECT_EQ(rb_sched_autoreg(ctx(), hw.get(), S_TARGET_HW, RB_AUTOREG_UPDATE), RB_RC_NO_TARGET);
  ordered()->running = 0;
  EXPECT_EQ(queued().size(), 1u);
}

// ---- registration of an unknown target at session start ------------------------------

struct Unknown {
  std::string short_name = "NEWAG";
  std::string server = "ws1";
  uint16_t type = DB_CLIENT;
  uint16_t kind = RB_CLIENT_AGENT;
};

Bytes unknown_on(const Unknown& u) {
  Bytes b = on_block(On("NEWAG", "", u.kind));
  put_text(b, RB_ON_SERVER, 64, u.server);
  bytes::store16le(b.data() + RB_ON_TARGET_TYPE, u.type);
  bytes::store16le(b.data() + RB_ON_TARGET_OS, 3);
  b[544] = DB_TARGET_PUSH;
  put_text(b, 554, 8, u.short_name);
  bytes::store16le(b.data() + 268, CO_PROT_TCP);
  put_text(b, 270, 256, "newag.example");
  put_text(b, 526, 18, "10.1.2.3");
  return b;
}

class RegisterTest : public AutoregTest {
 protected:
  void SetUp() override {
    AutoregTest::SetUp();
    if (IsSkipped()) return;
    config().autom_targ_reg = 1;
  }
  bool defined(const std::string& name) {
    TRG_CNTL head{};
    const char* key = name.c_str();
    return db_get(ctx(), DB_TRG, 1, &key, &head, sizeof head) == 0;
  }
};

TEST_F(RegisterTest, UnknownAgentIsRegisteredAnnouncedAndInventoried) {
  // Another process of the installation, started before, opens a session
  // while the registration waits (RBH_SEMA4 is free by then) and sees the
  // configuration signal.
  const auto ready = dir() / "child.ready", go = dir() / "child.go";
  const pid_t child = start_child([&](CO_CTX c) {
    own_target_pwd(c);
    msg_test::hand_over_file(ready, "");
    for (int i = 0; i < 2000 && !logged("KVXRB052I"); ++i) ::usleep(5000);
    const auto start = std::chrono::steady_clock::now();
    Bytes other = on_block(On("T1", "ALICE"));
    if (rb_api_h(c, other.data()) != 0) return 3;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) return 4;
    if (!wait_file(go)) return 2;
    uint16_t value = 0;
    co_get_signal(c, EV_CFG, &value);
    return value == 1 ? 0 : 1;
  });
  ASSERT_TRUE(wait_file(ready));
  Bytes on = unknown_on({});
  const size_t from = log_size();
  ASSERT_EQ(call(on), 0);
  msg_test::hand_over_file(go, "");
  EXPECT_EQ(wait_child(child), 0);
  handle_ = u32(on, RB_OFF_HANDLE);
  EXPECT_NE(handle_, 0u);
  EXPECT_TRUE(logged("KVXRB052I", from));

  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  read_record("NEWAG", *rec);
  EXPECT_EQ(std::string(rec->fixed.description), "AUTO REGISTERED");
  EXPECT_EQ(rec->fixed.type, DB_CLIENT | DB_TARGET_LOCAL);
  EXPECT_EQ(rec->fixed.mode, DB_TARGET_PUSH);
  EXPECT_EQ(rec->fixed.os_code, 3);
  EXPECT_EQ(std::string(rec->fixed.rr.ren, 5), "NEWAG");
  EXPECT_EQ(rec->fixed.log[1], 1);
  EXPECT_EQ(rec->fixed.windows[1].end.hour, 23);
  EXPECT_EQ(std::string(rec->server_name), "ws1");
  EXPECT_EQ(rec->network_config.protocol, CO_PROT_TCP);
  EXPECT_EQ(std::string(rec->network_config.address), "newag.example");
  EXPECT_EQ(std::string(rec->network_config.address + 256), "10.1.2.3");
  // The session is the agent's, not the registration's.
  EXPECT_EQ(rbh_conn(ctx())->auth & 0xFFFF, 0u);

  // The registration report is queued. The first inventory is submitted
  // in the agent's own session, which holds no target access keys: the
  // target check refuses it, and the refusal is only logged.
  const std::vector<Report> reports = queued();
  ASSERT_EQ(reports.size(), 1u) << log().substr(from);
  EXPECT_EQ(reports[0].u16at(414), Q_AUTOREG_RPT);
  EXPECT_EQ(reports[0].action(), RB_AUTOREG_ADD);
  EXPECT_EQ(reports[0].name(), "NEWAG");
  EXPECT_EQ(reports[0].textat(56, 16), "Administrator");
  EXPECT_TRUE(logged("KVXRB057E", from));
}

TEST_F(RegisterTest, RefusedRegistrationWritesNothing) {
  // A static group whose short name in this server's network is GRPS: a
  // new target may not take it either.
  {
    auto g = std::make_unique<DB_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    bytes::field_put(g->name, "GROUPS");
    std::memcpy(g->settings, "NETWS\0\0\0GRPS\0\0\0\0", 16);
    const char* key = g->name;
    ASSERT_EQ(db_put(ctx(), DB_TG, 1, &key, g.get(), sizeof *g), 0);
  }
  struct Case {
    const char* what;
    Unknown u;
    uint16_t rc;
  };
  const Case cases[] = {
      {"no short name", {.short_name = ""}, RB_RC_NO_SHORT_NAME},
      {"short name of T1", {.short_name = "T1"}, RB_RC_SHORT_NAME_USED},
      {"short name of a static group", {.short_name = "GRPS"}, RB_RC_SHORT_NAME_USED},
      {"another server", {.server = "ws9"}, RB_RC_OTHER_SERVER},
      {"not a client", {.type = DB_SERVER}, RB_RC_NO_TARGET},
      {"server-to-server session", {.kind = RB_CLIENT_STS}, RB_RC_NO_TARGET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes on = unknown_on(c.u);
    EXPECT_EQ(call(on), c.rc);
    EXPECT_FALSE(defined("NEWAG"));
  }
  EXPECT_TRUE(queued().empty());
  // Registration off: the unknown target is refused as before.
  config().autom_targ_reg = 0;
  Bytes on = unknown_on({});
  EXPECT_EQ(call(on), RB_RC_NO_TARGET);
  EXPECT_FALSE(defined("NEWAG"));
}

}  // namespace
