// The target definition's save against a real server: the 'AE' records it
// sends and what the server and `qlon LSTG -L` then hold, the refusals
// that keep the server unchanged, an update that keeps the password, a
// rename, a client of another server, the server's refusal of an access
// key outside the user's, and the pending-request check of the deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"
#include "mora/uc/uc_akey.h"
#include "mora/co/glob.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_cmstat.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/ui_driver.h"
#include "ui/targets/mrxgitdl.h"
#include "ui/targets/mrxgitgr.h"
#include "ui/targets/mrxgitlt.h"

namespace bytes = co::bytes;

namespace {

constexpr const char* kServer = "TGDSRV";
constexpr const char* kAdmin = "TGDADM";
constexpr const char* kAdminPwd = "tgd-pw";

using gui_session::exchanges;
using gui_session::of_code;
using gui_session::Sent;

// What the save showed, asked and focused, in order.
struct Recorder : TargetSaveHooks {
  bool answer = true;
  std::vector<std::string> events;
  bool ask(unsigned title, unsigned message) override {
    events.push_back("ask " + std::to_string(title) + " " + std::to_string(message));
    return answer;
  }
  void info(unsigned title, unsigned message) override {
    events.push_back("info " + std::to_string(title) + " " + std::to_string(message));
  }
  void error(unsigned title, unsigned message) override {
    events.push_back("error " + std::to_string(title) + " " + std::to_string(message));
  }
  void focus(unsigned id) override { events.push_back("focus " + std::to_string(id)); }
  void clear_passwords() override { events.push_back("clear passwords"); }
};

// The server's target access keys: KEY<n> is bit n.
void put_key_table(CO_CTX ctx) {
  ak_table table{};
  for (int i = 0; i < DB_AK_KEYS; ++i) {
    bytes::field_put(table.entry[i].short_name, "KEY" + std::to_string(i));
    table.entry[i].acc_key = 1u << i;
  }
  const char* key = "";
  const uint16_t put = db_put(ctx, DB_TAK, 1, &key, &table, sizeof table);
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
}

std::string text(const char* field, size_t size) { return std::string(bytes::field_get(field, size)); }

class GuiTargetDefinition : public gui_session::GuiSession {
 protected:
  GuiTargetDefinition()
      : GuiSession({kServer, "TGDNET", "TGDALL", kAdmin, kAdminPwd, "TGDNONE", "TGDLOW", "low-pw"}) {}

  void SetUp() override {
    GuiSession::SetUp();
    if (HasFatalFailure()) return;
    put_key_table(ctx_);
    start_executor({});
    logon();
    if (HasFatalFailure()) return;
    ASSERT_EQ(gi_get_tak_table(&keys), 0) << log();
  }
  // The stored record of `name`, as the server's database holds it.
  std::unique_ptr<target_config> stored(const std::string& name) {
    auto r = std::make_unique<target_config>();
    const char* key = name.c_str();
    if (db_get(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r) != 0) return nullptr;
    return r;
  }
  size_t sent(const char* code) { return of_code(exchanges(record()), code).size(); }
  // A client of this server, as the dialog's controls would give it.
  static TargetForm client(const std::string& name) {
    TargetForm f;
    f.name = name;
    f.description = "client " + name;
    f.target_address = "ag9net";
    f.server_name = kServer;
    f.type = DB_CLIENT;
    f.os = 5;
    f.push = true;
    f.password = f.verify = "secret1";
    return f;
  }
  // Saves `form` as a new target: the definition that did it.
  std::unique_ptr<TargetDefinition> add(const TargetForm& form, Recorder& hooks, uint32_t user_keys = 0x5) {
    auto d = std::make_unique<TargetDefinition>(0, 3113);
    d->start_new(form.name.c_str());
    d->set_keys(keys, user_keys);
    EXPECT_TRUE(d->save(form, hooks, nullptr)) << log();
    return d;
  }
  ak_table keys{};
};

TEST_F(GuiTargetDefinition, ANewClientIsStoredWithItsParametersAsQlonShowsIt) {
  TargetForm form = client("AG9");
  form.lan_address = "10.1.2.3";
  form.tak_position = 2;  // the user's keys 0 and 2: the second is key 2
  auto d = std::make_unique<TargetDefinition>(0, 3113);
  d->start_new("AG9");
  d->set_keys(keys, 0x5);
  target_parms& p = d->parms();
  p.num_parms = 2;
  std::strcpy(p.parm[0].name, "LANG");
  std::strcpy(p.parm[0].value, "EN");
  std::strcpy(p.parm[1].name, "SITE");
  std::strcpy(p.parm[1].value, "north wing");
  Recorder hooks;
  ASSERT_TRUE(d->save(form, hooks, nullptr)) << log();
  EXPECT_TRUE(hooks.events.empty());

  auto r = stored("AG9");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(text(r->fixed.description, 60), "client AG9");
  EXPECT_EQ(text(r->fixed.rr.ren, 8), "AG9NET");  // upper-cased
  EXPECT_EQ(r->fixed.type, DB_CLIENT | DB_TARGET_LOCAL);
  EXPECT_EQ(r->fixed.mode, DB_TARGET_PUSH);
  EXPECT_EQ(r->fixed.os_code, 5);
  EXPECT_EQ(r->fixed.trg_acc_keys, keys.entry[2].acc_key);
  EXPECT_EQ(r->fixed.log[1], 1);
  EXPECT_NE(r->fixed.password[0], 0);
  EXPECT_NE(text(r->fixed.password, 16), "secret1");  // the server keeps its own form
  EXPECT_EQ(text(r->lan_address, 32), "10.1.2.3");
  EXPECT_EQ(text(r->server_name, 64), kServer);
  EXPECT_EQ(net_of(*r).prot_type, DB_PROT_TCPIP);  // never through the protocol dialog
  EXPECT_EQ(text(net_of(*r).address.tcpip.name, 256), "AG9");

  // The records as they went: the target whole, the parameters as their
  // head and two entries.
  const std::vector<Sent> ae = of_code(exchanges(record()), "AE");
  ASSERT_EQ(ae.size(), 2u);
  EXPECT_EQ(bytes::load16le(ae[1].block.data() + 34), 68 + 62 * 2);

  const std::string lstg = qlon({"LSTG", "AG9", "-L"}).out;
  for (const char* shown : {"AG9", "client AG9", "AG9NET", "10.1.2.3", kServer, "KEY2", "LANG", "SITE", "north wing"})
    EXPECT_NE(lstg.find(shown), std::string::npos) << shown << "\n" << lstg;
  // No password reaches the log.
  EXPECT_EQ(log().find("secret1"), std::string::npos);
}

TEST_F(GuiTargetDefinition, RefusedPasswordsAndAMissingServerSendNothing) {
  const struct {
    const char *password, *verify, *server;
    std::vector<std::string> events;
  } cases[] = {
      {"secret1", "secret2", kServer, {"clear passwords", "info 3113 7275", "focus 5507"}},
      {"secret1", "", kServer, {"clear passwords", "info 3113 7275", "focus 5507"}},
      {"abc", "abc", kServer, {"clear passwords", "info 3113 7320", "focus 5507"}},
      {"secret1", "secret1", "NOSUCHSRV", {"info 3113 7600"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.password) + "/" + c.verify + "/" + c.server);
    TargetForm form = client("AG8");
    form.password = c.password;
    form.verify = c.verify;
    form.server_name = c.server;
    TargetDefinition d(0, 3113);
    d.start_new("AG8");
    Recorder hooks;
    EXPECT_FALSE(d.save(form, hooks, nullptr));
    EXPECT_EQ(hooks.events, c.events);
    EXPECT_EQ(sent("AE"), 0u);
    EXPECT_EQ(stored("AG8"), nullptr);
  }
  // Two empty fields of a new target give no password.
  TargetForm form = client("AG8");
  form.password = form.verify = "";
  Recorder hooks;
  add(form, hooks);
  ASSERT_NE(stored("AG8"), nullptr);
  EXPECT_EQ(stored("AG8")->fixed.password[0], 0);
}

TEST_F(GuiTargetDefinition, AnExistingNameIsRefusedWithTheFocusOnName) {
  Recorder first;
  add(client("AG7"), first);
  TargetDefinition again(0, 3113);
  again.start_new("AG7");
  Recorder hooks;
  EXPECT_FALSE(again.save(client("AG7"), hooks, nullptr));
  ASSERT_EQ(hooks.events.size(), 2u);
  EXPECT_EQ(hooks.events[0].rfind("error 3113 ", 0), 0u);
  EXPECT_EQ(hooks.events[1], "focus 4246");
}

TEST_F(GuiTargetDefinition, AnUpdateWithEmptyPasswordFieldsKeepsThePassword) {
  Recorder first;
  add(client("AG6"), first);
  const std::string before = text(stored("AG6")->fixed.password, 16);
  ASSERT_FALSE(before.empty());

  TargetDefinition d(1, 3113);
  ASSERT_EQ(d.read("AG6", nullptr), 0) << log();
  TargetForm form = client("AG6");
  form.description = "changed";
  form.password = form.verify = "";
  Recorder hooks;
  ASSERT_TRUE(d.save(form, hooks, nullptr)) << log();
  auto r = stored("AG6");
  EXPECT_EQ(text(r->fixed.description, 60), "changed");
  EXPECT_EQ(text(r->fixed.password, 16), before);

  // A new password typed twice replaces it.
  TargetDefinition d2(1, 3113);
  ASSERT_EQ(d2.read("AG6", nullptr), 0);
  form.password = form.verify = "another1";
  ASSERT_TRUE(d2.save(form, hooks, nullptr)) << log();
  EXPECT_NE(text(stored("AG6")->fixed.password, 16), before);
  EXPECT_EQ(log().find("another1"), std::string::npos);
}

TEST_F(GuiTargetDefinition, ARenameIsAskedStoredUnderTheOldNameThenRenamed) {
  Recorder first;
  add(client("AG5"), first);
  TargetForm form = client("AG5NEW");
  form.password = form.verify = "";
  {
    TargetDefinition d(1, 3113);
    ASSERT_EQ(d.read("AG5", nullptr), 0);
    Recorder no;
    no.answer = false;
    const size_t before = sent("AE");
    EXPECT_FALSE(d.save(form, no, nullptr));
    EXPECT_EQ(no.events, (std::vector<std::string>{"ask 3113 3429", "focus 4246"}));
    EXPECT_EQ(sent("AE"), before);
  }
  TargetDefinition d(1, 3113);
  ASSERT_EQ(d.read("AG5", nullptr), 0);
  // The protocol dialog's SNA address goes with the update: as its OK
  // leaves the record.
  net_of(d.target()).prot_type = DB_PROT_SNA;
  net_of(d.target()).address.sna.profile[0] = 0;
  ASSERT_TRUE(store_netid_lu(d.target(), "NET1.LU1.MODE1"));
  Recorder yes;
  ASSERT_TRUE(d.save(form, yes, nullptr)) << log();
  EXPECT_EQ(stored("AG5"), nullptr);
  ASSERT_NE(stored("AG5NEW"), nullptr);
  EXPECT_EQ(sent("RT"), 1u);
  const std::string lstg = qlon({"LSTG", "AG5NEW", "-L"}).out;
  for (const char* shown : {"AG5NEW", "NET1", "LU1", "MODE1"})
    EXPECT_NE(lstg.find(shown), std::string::npos) << shown << "\n" << lstg;
}

TEST_F(GuiTargetDefinition, AClientOfAnotherServerTakesThatServersDomainAndNoLocalParts) {
  ASSERT_EQ(qlon({"ADDTG", "OTHSRV", "-S", "OTHID", "-B", "SERVER", "-N", "OTHDOM"}).rc, 0) << log();
  TargetForm form = client("AG4");
  form.server_name = "OTHSRV";
  form.lan_address = "10.9.9.9";
  Recorder hooks;
  add(form, hooks);
  EXPECT_TRUE(hooks.events.empty());
  auto r = stored("AG4");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->fixed.type, DB_CLIENT | DB_TARGET_REMOTE);
  EXPECT_EQ(r->lan_address[0], 0);
  EXPECT_EQ(r->fixed.log[1], 0);
  EXPECT_EQ(r->num_hw, 0);
  EXPECT_EQ(text(r->fixed.rr.rgn, 8), text(stored("OTHSRV")->fixed.rr.rgn, 8));
  EXPECT_EQ(r->fixed.password[0], 0);  // a client of another server takes none here
}

TEST_F(GuiTargetDefinition, TheServersOwnRecordStoresItsSharedParametersToo) {
  TargetDefinition d(1, 3113);
  ASSERT_EQ(d.read(kServer, nullptr), 0) << log();
  EXPECT_EQ(d.shared_existed, 1);  // none yet: added
  target_parms& shared = d.shared();
  shared.num_parms = 1;
  std::strcpy(shared.parm[0].name, "ZONE");
  std::strcpy(shared.parm[0].value, "EU");
  TargetForm form;
  form.name = kServer;
  form.description = "the server";
  form.target_address = text(d.target().fixed.rr.ren, 8);
  form.type = DB_SERVER;
  form.push = true;
  Recorder hooks;
  ASSERT_TRUE(d.save(form, hooks, nullptr)) << log();
  EXPECT_EQ(d.own_server, 1);
  target_parms held{};
  const char* key = kServer;
  ASSERT_EQ(db_get(ctx_, DB_SHT, 1, &key, &held, sizeof held), 0);
  EXPECT_EQ(held.num_parms, 1);
  EXPECT_STREQ(held.parm[0].name, "ZONE");
  // The server stays its own and local, with the password it had.
  auto r = stored(kServer);
  EXPECT_EQ(r->fixed.type, DB_SERVER | DB_TARGET_LOCAL);
  EXPECT_EQ(text(r->fixed.description, 60), "the server");
}

TEST_F(GuiTargetDefinition, AMobileTargetGetsAnUnsetDistributionStop) {
  TargetForm form = client("AG3");
  form.type = DB_MOBILE | DB_CLIENT;
  Recorder hooks;
  add(form, hooks);
  const DB_TIME_OF_DAY stop = stored("AG3")->fixed.windows[1].end;
  EXPECT_EQ((std::vector<int>{stop.hour, stop.minute, stop.second, stop.spare}),
            (std::vector<int>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(GuiTargetDefinition, TheServerRefusesAKeyOutsideTheUsersOwn) {
  // The user holds keys 0x5; a record that gives key 0x2 comes back refused.
  ASSERT_EQ(keys.entry[1].acc_key, 0x2u);
  TargetForm form = client("AG2");
  TargetDefinition d(0, 3113);
  d.start_new("AG2");
  d.set_keys(keys, 0x7);  // a list that offered the key all the same
  form.tak_position = 2;
  Recorder hooks;
  EXPECT_FALSE(d.save(form, hooks, nullptr));
  ASSERT_FALSE(hooks.events.empty());
  EXPECT_EQ(hooks.events[0].rfind("error 3113 ", 0), 0u);
  EXPECT_EQ(stored("AG2"), nullptr);
  const std::vector<Sent> ae = of_code(exchanges(record()), "AE");
  ASSERT_EQ(ae.size(), 1u);
}

TEST_F(GuiTargetDefinition, ANetworkManagementCallersTargetIsToldOfTheNewTargetAfterItsSave) {
  Recorder hooks;
  TargetForm quiet = client("AGQUIET");
  quiet.target_address = "agquiet";
  add(quiet, hooks);
  EXPECT_EQ(sent("NV"), 0u) << "outside a call nobody is told";
  gi_store(tws->shared_area->nm_command, uint32_t{6602});
  std::memset(tws->shared_area->nm_data, 0, sizeof tws->shared_area->nm_data);
  std::strcpy(tws->shared_area->nm_data, "NMCALLER");
  add(client("AGTOLD"), hooks);
  gi_store(tws->shared_area->nm_command, uint32_t{0});
  const std::vector<Sent> told = of_code(exchanges(record()), "NV");
  ASSERT_EQ(told.size(), 1u);
  const uint8_t* b = told[0].block.data();
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 28), "AGTOLD");
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 92), "NMCALLER");
  EXPECT_EQ(bytes::load16le(b + 156), 0) << "a target added";
  // The server has no handler for it: the save still ends well.
  ASSERT_NE(stored("AGTOLD"), nullptr);
  EXPECT_EQ(hooks.events, std::vector<std::string>{});
}

TEST_F(GuiTargetDefinition, TheDeletionsCheckAsksTheServerOnlyForTargets) {
  Recorder hooks;
  add(client("AG1"), hooks);
  const size_t before = exchanges(record()).size();
  EXPECT_EQ(deltg(tws, nullptr, 3113, 0x40, const_cast<char*>("AGROUP")), 0);
  EXPECT_EQ(exchanges(record()).size(), before);
  EXPECT_EQ(deltg(tws, nullptr, 3113, DB_CLIENT, const_cast<char*>("AG1")), 0);
  EXPECT_GT(exchanges(record()).size(), before);
}

// A deletion run's boxes and progress.
struct DeleteRecorder : DeleteHooks {
  std::vector<std::string> events;
  void pending(const std::string& name) override { events.push_back("pending " + name); }
  void advanced() override { events.push_back("advanced"); }
};

TRG_GRP_INFO row(const char* name, uint16_t type, uint16_t mode = 0) {
  TRG_GRP_INFO r{};
  std::strcpy(r.name, name);
  r.type = type;
  r.mode = mode;
  return r;
}

TEST_F(GuiTargetDefinition, ADeletionKeepsATargetWithPendingRequestsAndDeletesTheRest) {
  // A change file installed on AGP for a day far ahead: once the request
  // handler has made its target subrequest, AGP has a pending request.
  constexpr const char* kCf = "TGD.EDITOR.REF.1";
  ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
  const std::filesystem::path src = dir() / "src";
  std::filesystem::create_directories(src);
  msg_test::write_file(src / "ed.txt", "editor\n");
  msg_test::write_file(dir() / "ed.prof", road::one_file_profile(kCf, "An editor", (repos() / "ed.cf").string(),
                                                                (src / "ed.txt").string(), "/opt/ed.txt"));
  ASSERT_EQ(qlon({"BLD", (dir() / "ed.prof").string()}).rc, 0) << log();
  for (const char* t : {"AGP", "AGD"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
  ASSERT_EQ(qlon({"ADDGP", "AGG", "-S", "AGG", "AGD"}).rc, 0) << log();
  CM_STATUS cms{};
  bytes::field_put(cms.target, "AGP");
  ASSERT_EQ(co_dot_to_glob(ctx_, &cms.glob, kCf), 0);
  cms.status = CMS_AUTHORISED;
  cms.data[CMS_KIND_OFF - offsetof(CM_STATUS, data)] = DB_CF_REFRESH;
  CMS_KEY key{cms.target, &cms.glob};
  const uint16_t put = db_put(ctx_, DB_CMS, 0, &key, &cms, sizeof cms);
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
  const road::Ran inst = qlon({"INST", kCf, "-W", "AGP", "-D", "12/31/30", "-T", "09:30"});
  ASSERT_TRUE(inst.rc == 0 || inst.rc == 77) << inst.out << log();
  start_request_handler();
  ASSERT_TRUE(road::wait_until([&] { return deltg(tws, nullptr, 3113, DB_CLIENT, const_cast<char*>("AGP")) == 1; }, 30))
      << qlon({"LSRQ"}).out << log();

  const TRG_GRP_INFO pending = row("AGP", DB_CLIENT), done = row("AGD", DB_CLIENT), group = row("AGG", 0x40);
  // A group is deleted without asking for its requests.
  DeleteRecorder hooks;
  const size_t lists_before = of_code(exchanges(record()), "LS").size();
  EXPECT_TRUE(delete_rows({&group}, hooks, nullptr).empty());
  EXPECT_EQ(of_code(exchanges(record()), "LS").size(), lists_before);
  const std::vector<std::string> failed = delete_rows({&pending, &done}, hooks, nullptr);
  EXPECT_EQ(failed, std::vector<std::string>{"AGP"});
  EXPECT_EQ(hooks.events, (std::vector<std::string>{"advanced", "pending AGP", "advanced"}));
  const std::string lstg = qlon({"LSTG", "*"}).out;
  EXPECT_NE(lstg.find("AGP"), std::string::npos) << lstg;
  EXPECT_EQ(lstg.find("AGD"), std::string::npos) << lstg;
  EXPECT_EQ(lstg.find("AGG"), std::string::npos) << lstg;
}

// Targets put straight into the server's database: clients of another
// server named <prefix><n>.
void put_targets(CO_CTX ctx, const std::string& prefix, int count) {
  auto r = std::make_unique<target_config>();
  for (int i = 0; i < count; ++i) {
    std::memset(r.get(), 0, sizeof *r);
    const std::string name = prefix + std::to_string(i);
    bytes::field_put(r->fixed.target_name, name);
    std::memcpy(r->fixed.rr.rgn, "NET1", 4);
    std::memcpy(r->fixed.rr.ren, name.data(), std::min<size_t>(name.size(), 8));
    r->fixed.type = DB_CLIENT | DB_TARGET_REMOTE;
    r->fixed.mode = DB_TARGET_PUSH;
    const char* key = r->fixed.target_name;
    ASSERT_EQ(db_put(ctx, DB_TRG, 1, &key, r.get(), sizeof *r), 0) << name;
  }
}

TEST_F(GuiTargetDefinition, ANewGroupListsEachMemberOnceInTheServersOrderAsQlonShows) {
  for (const char* t : {"GT1", "GT2", "GT3", "GT4"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
  ASSERT_EQ(qlon({"ADDGP", "GOLD", "-S", "GOLD", "GT3", "GT1"}).rc, 0) << log();
  // The selection: two targets and a group that holds one of them again.
  GroupDefinition g(DB_CLIENT, DB_TARGET_PUSH);
  ASSERT_EQ(g.load(nullptr, nullptr), 0) << log();
  g.add_target("GT1", "");
  g.add_target("GT4", "");
  ASSERT_EQ(g.add_group("GOLD", nullptr), 0) << log();
  g.add_target("GTNONE", "");  // no longer on the server: dropped
  EXPECT_EQ(g.names(true), (std::vector<std::string>{"GT1", "GT3", "GT4"}));
  EXPECT_NE(log().find("KVXGI007W: Target GTNONE is not in the list of targets"), std::string::npos) << log();
  // Moving the first and third entries of the members out, then the last
  // other target back, keeps the server's order in both lists.
  g.move(true, {0, 2});
  EXPECT_EQ(g.names(true), (std::vector<std::string>{"GT3"}));
  const std::vector<std::string> others = g.names(false);
  EXPECT_EQ(others, (std::vector<std::string>{"GT1", "GT2", "GT4", kServer}));
  g.move(false, {2});
  EXPECT_EQ(g.names(true), (std::vector<std::string>{"GT3", "GT4"}));
  ASSERT_EQ(g.save("NEWG", "newg", "two of four", false, nullptr), 0) << log();
  // LSTG of a group lists its members.
  const std::string lstg = qlon({"LSTG", "NEWG", "-L"}).out;
  for (const char* shown : {"GT3", "GT4"}) EXPECT_NE(lstg.find(shown), std::string::npos) << shown << "\n" << lstg;
  EXPECT_EQ(lstg.find("GT1"), std::string::npos) << lstg;
  // The record the server keeps: a group type, its members in order.
  DB_TARGET_GROUP held{};
  const char* key = "NEWG";
  ASSERT_EQ(db_get(ctx_, DB_TG, 1, &key, &held, sizeof held), 0);
  EXPECT_EQ(bytes::load16le(reinterpret_cast<uint8_t*>(&held) + TG_COUNT_OFF), 2);
  EXPECT_EQ(std::string(bytes::field_get(held.description)), "two of four");
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&held)[144] & 0x40, 0x40);
  // The same name again, or another group's short name, is refused by the
  // server with the code the dialog puts the focus by.
  EXPECT_EQ(g.save("NEWG", "OTHER", "again", false, nullptr), 0x3020);
  EXPECT_EQ(g.save("NEWG2", "GOLD", "again", false, nullptr), 0x3025);
}

// A server of room for more targets than a group holds.
class GuiBigGroup : public GuiTargetDefinition {
 protected:
  GuiBigGroup() { more_config_ = "MAX TARGETS: 1100\n"; }
};

TEST_F(GuiBigGroup, AThousandMembersAreSavedAndOneMoreIsRefusedBeforeSending) {
  put_targets(ctx_, "M", 1001);
  GroupDefinition g(DB_CLIENT, DB_TARGET_PUSH);
  ASSERT_EQ(g.load(nullptr, nullptr), 0) << log();
  ASSERT_GE(g.names(false).size(), 1001u);
  for (int i = 0; i < 1001; ++i) g.add_target("M" + std::to_string(i), "");
  const size_t sent_before = sent("AE");
  EXPECT_EQ(g.save("BIG", "BIG", "", false, nullptr), kGroupTooMany);
  EXPECT_EQ(sent("AE"), sent_before);
  g.move(true, {0});
  ASSERT_EQ(g.save("BIG", "BIG", "", false, nullptr), 0) << log();
  DB_TARGET_GROUP held{};
  const char* key = "BIG";
  ASSERT_EQ(db_get(ctx_, DB_TG, 1, &key, &held, sizeof held), 0);
  EXPECT_EQ(bytes::load16le(reinterpret_cast<uint8_t*>(&held) + TG_COUNT_OFF), 1000);
}

// The new-target dialog of a network-management call as a user fills it in
// a qlongui run against a real server, through the UI test port.
class GuiTargetDialog : public road_server::RoadServer {
 protected:
  GuiTargetDialog() : RoadServer({kServer, "TGDNET", "TGDALL", kAdmin, kAdminPwd, "TGDNONE", "TGDLOW", "low-pw"}) {}
  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    if (with_key_table_) put_key_table(ctx_);
    kvxtest::gui_environment();
    // The GUI's help file where an installation keeps it.
    std::filesystem::create_directories(data() / "bin");
    std::filesystem::copy_file(std::filesystem::path(road::bin()) / "qlongui.hlp", data() / "bin" / "qlongui.hlp");
    artifacts_ = kvxtest::current_gui_artifacts();
  }
  void TearDown() override {
    exec_.stop();
    RoadServer::TearDown();
  }
  // The dialog `frame` of the run, once shown.
  bool shown(int frame) { return !kvxtest::wait_frame(gui_, frame).isNull(); }
  bool act(const std::string& request) { return gui_.act(request); }
  road::Program exec_;
  kvxtest::GuiProcess gui_;
  std::string artifacts_;
  bool with_key_table_ = true;
};

// A fresh server: its database holds no access key tables.
class GuiTargetDialogWithoutKeys : public GuiTargetDialog {
 protected:
  GuiTargetDialogWithoutKeys() { with_key_table_ = false; }
};

// The targets window's rows by name: their list positions.
int row_of(const kvxtest::Json& dump, const std::string& name) {
  const kvxtest::Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame, "Targets");
  if (w == nullptr) return -1;
  int i = 0;
  for (const kvxtest::Json& r : (*w)["controls"].withId(4000)["rows"].items()) {
    if (!r["cells"].items().empty() && r["cells"][0].asString() == name) return i;
    ++i;
  }
  return -1;
}

TEST_F(GuiTargetDialog, TheTargetsWindowOpensTheGroupUpdateAndDeleteDialogsOnItsSelection) {
  for (const char* t : {"GW1", "GW2", "GW3"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"TAR"}, "", "", "Targets", error)) << error << log();
  const auto select = [&](const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      const int at = row_of(gui_.dump(), n);
      ASSERT_GE(at, 0) << n;
      ASSERT_TRUE(act("click 1000 4000 " + std::to_string(at) + " ctrl")) << n;
    }
  };
  // Group: two targets (the window lists targets; a group among the
  // selection is the in-process test's).
  select({"GW1", "GW2"});
  ASSERT_TRUE(act("menu 1000 6220"));
  ASSERT_TRUE(shown(306)) << kvxtest::shown_frames(gui_);
  kvxtest::Json dump = gui_.step(artifacts_, "new group");
  EXPECT_EQ(dump["windows"].withId(306)["controls"].withId(4003)["lines"].strings(),
            (std::vector<std::string>{"GW1", "GW2"}));
  // Enter in the members list is Remove, in the other targets' list Add.
  const auto lines = [&](int list) {
    return gui_.dump()["windows"].withId(306)["controls"].withId(list)["lines"].strings();
  };
  ASSERT_TRUE(act("click 306 4003 1"));
  ASSERT_TRUE(act("key 306 4003 Return"));
  EXPECT_EQ(lines(4003), std::vector<std::string>{"GW1"});
  const std::vector<std::string> others = lines(4449);
  const auto gw2 = std::find(others.begin(), others.end(), "GW2");
  ASSERT_NE(gw2, others.end());
  ASSERT_TRUE(act("click 306 4449 " + std::to_string(gw2 - others.begin())));
  ASSERT_TRUE(act("key 306 4449 Return"));
  EXPECT_EQ(lines(4003), (std::vector<std::string>{"GW1", "GW2"}));
  ASSERT_TRUE(act("text 306 4145 GWNEW"));
  ASSERT_TRUE(act("text 306 4277 gwnew"));
  ASSERT_EQ(gui_.request("click 306 4001"), "ok") << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 306) == nullptr; }, 30));
  const std::string group = qlon({"LSTG", "GWNEW", "-L"}).out;
  for (const char* member : {"GW1", "GW2"}) EXPECT_NE(group.find(member), std::string::npos) << group;
  EXPECT_EQ(group.find("GW3"), std::string::npos) << group;
  // The same name again: the server's refusal in a box, the dialog stays.
  ASSERT_TRUE(act("click 1000 4000 " + std::to_string(row_of(gui_.dump(), "GW3")) + " ctrl"));
  ASSERT_TRUE(act("menu 1000 6220"));
  ASSERT_TRUE(shown(306)) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(act("text 306 4145 GWNEW"));
  ASSERT_TRUE(act("text 306 4277 gwnew2"));
  // Enter in the short name is OK.
  ASSERT_EQ(gui_.request("key 306 4277 Return"), "ok");
  kvxtest::Json box;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return (box = gui_.dump()["boxes"]).size() == 1; }, 30));
  EXPECT_EQ(box[0]["text"].asString(), "The group name already exists.");
  gui_.step(artifacts_, "group refused");
  ASSERT_EQ(gui_.request("press " + std::to_string(box[0]["id"].asInt()) + " ok"), "ok");
  ASSERT_TRUE(shown(306));
  ASSERT_TRUE(act("click 306 2"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 306) == nullptr; }, 30));

  // Update: a new description for GW3.
  ASSERT_TRUE(act("menu 1000 6302"));
  select({"GW3"});
  ASSERT_TRUE(act("menu 1000 6861"));
  ASSERT_TRUE(shown(1014)) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "update");
  ASSERT_TRUE(act("text 1014 4075  renewed"));
  ASSERT_EQ(gui_.request("click 1014 4001"), "ok") << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return qlon({"LSTG", "GW3", "-L"}).out.find("renewed") != std::string::npos; }, 30));

  // Delete: two targets.
  ASSERT_TRUE(act("menu 1000 6302"));
  select({"GW1", "GW2"});
  ASSERT_TRUE(act("menu 1000 6208"));
  ASSERT_TRUE(shown(1042)) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "delete");
  ASSERT_EQ(gui_.request("click 1042 4001"), "ok") << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return row_of(gui_.dump(), "GW1") < 0; }, 30));
  const std::string lstg = qlon({"LSTG", "*"}).out;
  EXPECT_EQ(lstg.find("GW1"), std::string::npos) << lstg;
  EXPECT_EQ(lstg.find("GW2"), std::string::npos) << lstg;
  EXPECT_NE(lstg.find("GW3"), std::string::npos) << lstg;
}

TEST_F(GuiTargetDialog, ADeleteCallListsItsOneNameSelectedAndDeletesIt) {
  ASSERT_EQ(qlon({"ADDTG", "AGDEL", "-S", "AGDEL"}).rc, 0) << log();
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--nm", "6208:AGDEL"}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "", error)) << error;
  ASSERT_TRUE(kvxtest::gui_logon(gui_, "", "")) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(shown(1042)) << kvxtest::shown_frames(gui_) << log();
  const kvxtest::Json dump = gui_.step(artifacts_, "delete");
  const kvxtest::Json& list = dump["windows"].withId(1042)["controls"].withId(4000);
  EXPECT_EQ(list["lines"].strings(), std::vector<std::string>{"AGDEL"});
  EXPECT_EQ(list["selection"].size(), 1u);
  EXPECT_EQ(dump["windows"].withId(1042)["controls"].withId(4001)["text"].asString(), "Delete");
  // Enter in the list is Delete.
  ASSERT_EQ(gui_.request("key 1042 4000 Return"), "ok") << kvxtest::shown_frames(gui_);
  int code = -1;
  EXPECT_EQ(gui_.wait(30000, code), 0) << "the call's process ends with its dialog";
  EXPECT_EQ(qlon({"LSTG", "*"}).out.find("AGDEL"), std::string::npos);
}

TEST_F(GuiTargetDialog, ANewTargetOfANetworkManagementCallIsFilledInAndSaved) {
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--nm", "6602:AG9"}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "", error)) << error;
  ASSERT_TRUE(kvxtest::gui_logon(gui_, "", "")) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(shown(1014)) << kvxtest::shown_frames(gui_) << log();
  kvxtest::Json dump = gui_.step(artifacts_, "new target");
  const kvxtest::Json& controls = dump["windows"].withId(1014)["controls"];
  EXPECT_EQ(controls.withId(4246)["text"].asString(), "AG9");  // the call's name
  EXPECT_FALSE(controls.withId(4001)["enabled"].asBool()) << "no target address yet";
  // Client (the second type), WINDOWS_NT, the user's key 2 (the second after
  // "NONE"), an address, the password twice, a description.
  ASSERT_TRUE(act("select 1014 5360 1"));
  ASSERT_TRUE(act("select 1014 4335 15"));
  ASSERT_TRUE(act("select 1014 5509 2"));
  ASSERT_TRUE(act("text 1014 4075 the ninth agent"));
  ASSERT_TRUE(act("text 1014 4277 ag9net"));
  ASSERT_TRUE(act("text 1014 5507 secret99"));
  ASSERT_TRUE(act("text 1014 5515 secret99"));
  ASSERT_TRUE(act("text 1014 4183 10.1.2.9"));
  // The contact details.
  ASSERT_TRUE(act("click 1014 4133"));
  ASSERT_TRUE(shown(303)) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(act("text 303 4138 Acme Rail"));
  ASSERT_TRUE(act("text 303 4140 Ann Lee"));
  ASSERT_TRUE(act("text 303 4141 " + std::string(40, '5')));  // 31 digits are kept
  ASSERT_TRUE(act("text 303 4142 Bo Chen"));
  ASSERT_TRUE(act("text 303 4143 1 Depot Road"));
  gui_.step(artifacts_, "details");
  ASSERT_TRUE(act("click 303 4001"));
  // Two installation parameters.
  ASSERT_TRUE(act("click 1014 4134"));
  ASSERT_TRUE(shown(304)) << kvxtest::shown_frames(gui_);
  for (const auto& [name, value] : {std::pair{"LANG", "EN"}, std::pair{"SITE", "north wing"}}) {
    ASSERT_TRUE(act(std::string("text 304 4251 ") + name));
    ASSERT_TRUE(act(std::string("text 304 4252 ") + value));
    ASSERT_TRUE(act("click 304 4104"));
  }
  gui_.step(artifacts_, "parameters");
  ASSERT_TRUE(act("click 304 4001"));
  // The protocol dialog: a TCP host.
  ASSERT_TRUE(act("click 1014 6031"));
  ASSERT_TRUE(shown(1400)) << kvxtest::shown_frames(gui_);
  dump = gui_.step(artifacts_, "protocol");
  EXPECT_EQ(dump["windows"].withId(1400)["controls"].withId(6010)["text"].asString(), "AG9");
  ASSERT_TRUE(act("key 1400 6010 ctrl+a"));
  ASSERT_TRUE(act("text 1400 6010 ag9.example.org"));
  ASSERT_TRUE(act("click 1400 4001"));
  dump = gui_.step(artifacts_, "filled");
  // The password is masked on the screen and absent from the dump.
  EXPECT_EQ(gui_.request("dump").find("secret99"), std::string::npos);
  ASSERT_EQ(gui_.request("click 1014 4001"), "ok") << kvxtest::shown_frames(gui_);
  int code = -1;
  EXPECT_EQ(gui_.wait(30000, code), 0) << "the call's process ends with its dialog";

  const std::string lstg = qlon({"LSTG", "AG9", "-L"}).out;
  const std::string phone(31, '5');
  for (const char* shown : {"AG9", "the ninth agent", "AG9NET", "10.1.2.9", "ag9.example.org", "KEY2", kServer,
                            "Acme Rail", "Ann Lee", phone.c_str(), "Bo Chen", "1 Depot Road", "LANG", "SITE",
                            "north wing"})
    EXPECT_NE(lstg.find(shown), std::string::npos) << shown << "\n" << lstg;
  EXPECT_EQ(log().find("secret99"), std::string::npos);
  EXPECT_EQ(lstg.find(phone + "5"), std::string::npos);
}

// The Log and Periods of activity buttons edit the working record that OK
// stores; the periods dialog shows a mobile's connection window by the
// type chosen, before the record has it.
TEST_F(GuiTargetDialog, TheLogLevelAndPeriodsChosenInTheirDialogsAreStored) {
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--nm", "6602:AGLOG"}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "", error)) << error;
  ASSERT_TRUE(kvxtest::gui_logon(gui_, "", "")) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(shown(1014)) << kvxtest::shown_frames(gui_) << log();
  // A client of this server (the second type): its Log and Periods are on.
  ASSERT_TRUE(act("select 1014 5360 1"));
  ASSERT_TRUE(act("text 1014 4277 aglog"));
  ASSERT_TRUE(act("click 1014 4411"));
  ASSERT_TRUE(shown(1015)) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "log level");
  ASSERT_TRUE(act("click 1015 4156"));
  ASSERT_TRUE(act("click 1015 4001"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 1015) == nullptr; }, 30));
  // Mobile (the third type): the connection window, then Cancel.
  ASSERT_TRUE(act("select 1014 5360 2"));
  ASSERT_TRUE(act("click 1014 4339"));
  ASSERT_TRUE(shown(307)) << kvxtest::shown_frames(gui_);
  kvxtest::Json dump = gui_.step(artifacts_, "connection window");
  EXPECT_EQ(dump["windows"].withId(307)["controls"].withId(4023)["text"].asString(), "Connection Window");
  ASSERT_TRUE(act("click 307 2"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 307) == nullptr; }, 30));
  // Client again: both periods made unavailable.
  ASSERT_TRUE(act("select 1014 5360 1"));
  ASSERT_TRUE(act("click 1014 4339"));
  ASSERT_TRUE(shown(307)) << kvxtest::shown_frames(gui_);
  dump = gui_.step(artifacts_, "periods");
  EXPECT_EQ(dump["windows"].withId(307)["controls"].withId(4023)["text"].asString(), "Distribution period");
  EXPECT_TRUE(dump["windows"].withId(307)["controls"].withId(4352)["checked"].asBool()) << "all day, as it was";
  ASSERT_TRUE(act("click 307 4268"));
  ASSERT_TRUE(act("click 307 4354"));
  ASSERT_TRUE(act("click 307 4001"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 307) == nullptr; }, 30));
  // Enter in Description is OK.
  ASSERT_EQ(gui_.request("key 1014 4075 Return"), "ok") << kvxtest::shown_frames(gui_);
  int code = -1;
  EXPECT_EQ(gui_.wait(30000, code), 0) << kvxtest::shown_frames(gui_);
  auto stored = std::make_unique<target_config>();
  const char* key = "AGLOG";
  ASSERT_EQ(db_get(ctx_, DB_TRG, 1, &key, stored.get(), sizeof *stored), 0) << log();
  const TRG_CNTL& f = stored->fixed;
  EXPECT_EQ(f.log[1], 2);
  EXPECT_EQ(f.type & DB_MOBILE, 0);
  EXPECT_EQ(std::vector<int>({f.windows[0].start.hour, f.windows[0].end.hour, f.windows[0].end.minute}),
            std::vector<int>({0, 0, 0}));
  // The stop the dialog's OK wrote is kept, not the one before it.
  EXPECT_EQ(std::vector<int>({f.windows[1].start.hour, f.windows[1].end.hour, f.windows[1].end.minute,
                              f.windows[1].end.second}),
            std::vector<int>({0, 0, 0, 0}));
}

// A mobile target whose connection window has a start and no stop: the
// periods dialog opened from its update and cancelled, or opened from its
// details, changes nothing of the record the definition then saves.
TEST_F(GuiTargetDialog, ThePeriodsDialogsCancelAndDisplayModeLeaveAMobilesRecordAsItWas) {
  ASSERT_EQ(qlon({"ADDTG", "AG3", "-S", "AG3", "-B", "MOBILE", "-TP", "ASYNC:5551234"}).rc, 0) << log();
  {
    auto r = std::make_unique<target_config>();
    const char* key = "AG3";
    ASSERT_EQ(db_get(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), 0);
    r->fixed.windows[1].start = {7, 30, 0, 0};
    r->fixed.windows[1].end = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(db_put(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), DBE_REPLACED);
  }
  const std::string before = qlon({"LSTG", "AG3", "-L"}).out;
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"TAR"}, "", "", "Targets", error)) << error << log();
  for (const auto& [item, end_periods] : {std::pair{6861, 2}, {6228, 4001}}) {
    SCOPED_TRACE(item == 6861 ? "update, Cancel" : "details, display mode");
    const int at = row_of(gui_.dump(), "AG3");
    ASSERT_GE(at, 0);
    ASSERT_TRUE(act("click 1000 4000 " + std::to_string(at)));
    ASSERT_TRUE(act("menu 1000 " + std::to_string(item)));
    ASSERT_TRUE(shown(1014)) << kvxtest::shown_frames(gui_);
    ASSERT_TRUE(act("click 1014 4339"));
    ASSERT_TRUE(shown(307)) << kvxtest::shown_frames(gui_);
    const kvxtest::Json dump = gui_.step(artifacts_, item == 6861 ? "periods to cancel" : "periods to look at");
    EXPECT_EQ(dump["windows"].withId(307)["controls"].withId(4359)["position"].asInt(), 0) << "shown as 00:00";
    ASSERT_TRUE(act("click 307 " + std::to_string(end_periods)));
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 307) == nullptr; }, 30));
    ASSERT_EQ(gui_.request("click 1014 4001"), "ok") << kvxtest::shown_frames(gui_);
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 1014) == nullptr; }, 30))
        << kvxtest::shown_frames(gui_);
    EXPECT_EQ(qlon({"LSTG", "AG3", "-L"}).out, before);
    auto r = std::make_unique<target_config>();
    const char* key = "AG3";
    ASSERT_EQ(db_get(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), 0);
    EXPECT_EQ(std::vector<int>({r->fixed.windows[1].start.hour, r->fixed.windows[1].start.minute,
                                r->fixed.windows[1].end.hour, r->fixed.windows[1].end.minute}),
              std::vector<int>({7, 30, 0xFF, 0xFF}));
  }
}

// The catalog window's item for the server's own record: offered to a user
// without any of the first eight rights, who may only look at the record.
TEST_F(GuiTargetDialog, TheCatalogWindowShowsTheServersOwnRecordToLookAt) {
  // R4 = 1: right 0x100 alone.
  ASSERT_EQ(rb_blocks::put_profile(ctx_, "TGDPREP", {0, 0, 0, 1, 0, 0, 0, 0, 0}), 0);
  ASSERT_EQ(rb_blocks::put_user(ctx_, "TGDPREPU", "prep-pw1", "TGDPREP", 3, true, {}), 0);
  ::setenv("KVXUSER", "TGDPREPU", 1);
  ::setenv("KVXPASSWORD", "prep-pw1", 1);
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", "Catalog", error)) << error << log();
  ASSERT_TRUE(act("menu 1000 6178")) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(shown(1014)) << kvxtest::shown_frames(gui_) << log();
  const kvxtest::Json dump = gui_.step(artifacts_, "own record");
  const kvxtest::Json& w = dump["windows"].withId(1014);
  EXPECT_EQ(w["title"].asString(), "Target Details");
  EXPECT_EQ(w["controls"].withId(4246)["text"].asString(), kServer);
  EXPECT_EQ(w["controls"].withId(4277)["text"].asString(), "TGDNET");
  EXPECT_TRUE(w["controls"].withId(2).isNull()) << "display only: no Cancel";
  EXPECT_FALSE(w["controls"].withId(5360)["enabled"].asBool());
  ASSERT_TRUE(act("click 1014 4001"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 1014) == nullptr; }, 30));
}

// Without the server's key table the dialog says so once and goes on: the
// key list is empty, the protocol dialog opens and the target is saved
// without a key.
TEST_F(GuiTargetDialogWithoutKeys, TheMissingKeyTableIsReportedAndTheDialogStillSaves) {
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--nm", "6602:AGNOKEY"}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "", error)) << error;
  ASSERT_TRUE(kvxtest::gui_logon(gui_, "", "")) << kvxtest::shown_frames(gui_);
  kvxtest::Json box;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return (box = gui_.dump()["boxes"]).size() == 1; }, 30))
      << kvxtest::shown_frames(gui_) << log();
  EXPECT_EQ(box[0]["text"].asString(), "Failed to load the Access Key Table.");
  EXPECT_EQ(box[0]["title"].asString(), "Define Access Key");
  gui_.step(artifacts_, "no key table");
  ASSERT_EQ(gui_.request("press " + std::to_string(box[0]["id"].asInt()) + " ok"), "ok");
  ASSERT_TRUE(shown(1014)) << kvxtest::shown_frames(gui_);
  const kvxtest::Json dump = gui_.step(artifacts_, "new target");
  EXPECT_EQ(dump["windows"].withId(1014)["controls"].withId(5509)["lines"].strings(), std::vector<std::string>{});
  ASSERT_TRUE(act("text 1014 4277 agnokey"));
  ASSERT_TRUE(act("click 1014 6031"));
  ASSERT_TRUE(shown(1400)) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "protocol");
  ASSERT_TRUE(act("click 1400 4001"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 1400) == nullptr; }, 30));
  ASSERT_EQ(gui_.request("click 1014 4001"), "ok") << kvxtest::shown_frames(gui_);
  int code = -1;
  EXPECT_EQ(gui_.wait(30000, code), 0);
  const std::string lstg = qlon({"LSTG", "AGNOKEY", "-L"}).out;
  EXPECT_NE(lstg.find("AGNOKEY"), std::string::npos) << lstg;
  auto stored = std::make_unique<target_config>();
  const char* key = "AGNOKEY";
  ASSERT_EQ(db_get(ctx_, DB_TRG, 1, &key, stored.get(), sizeof *stored), 0);
  EXPECT_EQ(stored->fixed.trg_acc_keys, 0u);
}

}  // namespace
