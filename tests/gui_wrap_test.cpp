// The GUI's request-API wrappers against a real server through the request
// hand-off and the tests' executor, whose recording shows each block as it
// went: records read and written in pieces, lists of targets, groups,
// users and profiles against what the server holds, a list started again
// after the session was lost in its middle, and the single blocks
// (delete, hold, rename).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <memory>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/db_user.h"
#include "mora/rb/rb_lists.h"
#include "ui/common/moraseq.h"
#include "mora/db/kvxdb.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_session.h"
#include "tests/support/ui_driver.h"
#include "platform/corbel/app.h"
#include "mora/db/db_catalog.h"
#include "ui/catalog/mrxgicat.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/requests/gi_rbcat.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/common/moralist.h"
#include "ui/common/mrxcvrows.h"

namespace bytes = co::bytes;

namespace {

constexpr const char* kServer = "WRPSRV";
constexpr const char* kAdmin = "WRPADM";
constexpr const char* kAdminPwd = "wrp-pw";
constexpr const char* kLow = "WRPLOW";  // a profile of no right
constexpr const char* kLowPwd = "low-pw";

using gui_session::exchanges;
using gui_session::of_code;
using gui_session::Sent;

uint16_t u16(const Sent& s, size_t at) { return bytes::load16le(s.block.data() + at); }

std::string member_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "WRPM%05d", i);
  return name;
}

// The catalog entries written straight into the server's catalog.
std::string entry_name(int i) { return "WRP.F" + std::to_string(100000 + i) + ".REF"; }

class GuiWrap : public gui_session::GuiSession {
 protected:
  GuiWrap() : GuiSession({kServer, "WRPNET", "WRPALL", kAdmin, kAdminPwd, "WRPNONE", kLow, kLowPwd}) {}

  void SetUp() override {
    GuiSession::SetUp();
    if (HasFatalFailure()) return;
    start_executor({});
    logon();
  }
  // Room for the lists that pass the GUI's limit of 15,001 entries.
  std::string config() const override { return GuiSession::config() + "MAX TARGETS: 16000\n"; }
  // `n` targets straight into the server's database, named by member_name.
  void put_targets(int n) {
    for (int i = 0; i < n; ++i) {
      auto t = std::make_unique<DB_TARGET_CONFIG>();
      std::snprintf(t->fixed.target_name, sizeof t->fixed.target_name, "%s", member_name(i).c_str());
      t->fixed.type = DB_CLIENT | DB_TARGET_REMOTE;
      t->fixed.mode = DB_TARGET_PUSH;
      t->fixed.os_code = i % 2 == 0 ? 11 : 1;
      const char* key = t->fixed.target_name;
      ASSERT_EQ(db_put(ctx_, DB_TRG, 1, &key, t.get(), sizeof *t), 0) << i;
    }
  }
  void add_target(const std::string& name) { ASSERT_EQ(qlon({"ADDTG", name, "-S", name}).rc, 0) << log(); }
  static rb_filter_tg every_target() {
    rb_filter_tg f{};
    std::strcpy(f.name, "*");
    f.type_mask = 0xA4;
    return f;
  }
  std::set<std::string> listed(TargetSequence& rows) {
    std::set<std::string> names;
    for (unsigned i = 0; i < rows.count_item(); ++i) names.insert(rows.at(i)->name);
    return names;
  }
  // The GUI's own process: its resources and a port, through which
  // boxes_while answers the boxes that the wrappers show.
  static std::unique_ptr<corbel::Application> gui_process() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The secret stays set: the user's thread shows it to the port.
    kvxtest::ui_port_secret();
    static int argc = 1;
    static char name[8] = "qlongui";
    static char* argv[2] = {name, nullptr};
    return std::make_unique<corbel::Application>(argc, argv, "qlongui", road::bin());
  }
  // Runs `work` while a second thread, as the user, presses OK on every box
  // shown; the boxes' texts in their order.
  static std::vector<std::string> boxes_while(const std::function<void()>& work) {
    std::atomic<bool> done{false}, left{false};
    std::vector<std::string> boxes;
    std::thread user([&] {
      kvxtest::GuiProcess self;
      std::string error;
      if (self.attach(::getpid(), error))
        while (!done) {
        const kvxtest::Json dump = self.dump();
        const kvxtest::Json& up = dump["boxes"];
          for (size_t i = 0; i < up.size(); ++i) {
            boxes.push_back(up[i]["text"].asString());
            self.request("press " + std::to_string(up[i]["id"].asInt()) + " ok");
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      left = true;
    });
    work();
    done = true;
    // The port answers from this thread's events: a work that showed no box
    // leaves the user attaching still.
    while (!left) {
      corbel::Application::current().processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    user.join();
    return boxes;
  }
  // `n` catalog entries named by entry_name.
  void catalog(int n) { ASSERT_EQ(catalog_fill::put_entries(ctx_, n, entry_name, "entry"), 0); }
  // The dotted names of the whole list in its order; `count` the wrapper's.
  std::vector<std::string> list_cat(unsigned short& count) {
    short_cat_entry* entries = nullptr;
    count = 0;
    const short rc = rbapi_list_cat(nullptr, const_cast<char*>(kServer), VIEW_ALL, &entries, &count, nullptr, 0);
    EXPECT_EQ(rc, 0) << log();
    std::vector<std::string> names;
    char dotted[DC_GLOB_DOT_MAX + 1] = {};
    for (unsigned short i = 0; i < count && entries != nullptr; ++i)
      names.emplace_back(co_glob_to_dot(ctx_, dotted, &entries[i].glob));
    if (entries != nullptr) co_free_int(ctx_, entries, "test");
    return names;
  }
  std::vector<std::string> entry_names(int n, int without = -1) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
      if (i != without) out.push_back(entry_name(i));
    return out;
  }
};

TEST_F(GuiWrap, ARecordGoesAndComesInPiecesAndIsHandedOutWhole) {
  // A target's 1000 parameters: 62812 bytes, written 29654 + 29654 + 3504,
  // read 29652 + 29652 + 3508.
  add_target("WRPT");
  auto parms = std::make_unique<DB_TARGET_PARMS>();
  std::strcpy(parms->target_name, "WRPT");
  parms->num_parms = DB_MAX_TRG_PARMS;
  for (int i = 0; i < DB_MAX_TRG_PARMS; ++i) {
    std::snprintf(parms->parm[i].name, sizeof parms->parm[i].name, "P%d", i);
    std::snprintf(parms->parm[i].value, sizeof parms->parm[i].value, "value %d", i);
  }
  ASSERT_EQ(rbapi_save_entry(3, DB_PRM, sizeof *parms, 1, 0, 0, parms.get(), nullptr, 0), 0) << log();
  auto back = std::make_unique<DB_TARGET_PARMS>();
  std::strcpy(back->target_name, "WRPT");
  ASSERT_EQ(rbapi_get_entry(DB_PRM, sizeof *back, 1, 0, 0, back.get(), nullptr, 0), 0) << log();
  EXPECT_EQ(back->num_parms, DB_MAX_TRG_PARMS);
  // Byte for byte what the server holds.
  auto held = std::make_unique<DB_TARGET_PARMS>();
  const char* key = "WRPT";
  ASSERT_EQ(db_get(ctx_, DB_PRM, 1, &key, held.get(), sizeof *held), 0);
  EXPECT_EQ(std::memcmp(held.get(), back.get(), sizeof *held), 0);

  const std::vector<Sent> all = exchanges(record());
  const std::vector<Sent> ae = of_code(all, "AE"), qe = of_code(all, "QE");
  ASSERT_EQ(ae.size(), 3u);
  ASSERT_EQ(qe.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(u16(ae[i], RB_OFF_LIST_FLAGS), (std::vector<uint16_t>{1, 2, 6})[i]);
    EXPECT_EQ(u16(ae[i], 34), (std::vector<uint16_t>{29654, 29654, 3504})[i]);
    EXPECT_EQ(u16(qe[i], RB_OFF_LIST_FLAGS), (std::vector<uint16_t>{1, 2, 6})[i]);
    EXPECT_EQ(u16(qe[i], RB_QE_WANTED), (std::vector<uint16_t>{29652, 29652, 3508})[i]);
  }

  // A record that fits one piece goes in one block, first and last; a read
  // that fails leaves the caller's buffer as it was.
  USER_DEFINITION user{};
  ASSERT_EQ(rbapi_get_single_user(&user, const_cast<char*>(kAdmin), nullptr, 0), 0) << log();
  std::strcpy(user.descr, "changed");
  ASSERT_EQ(rbapi_save_entry(2, 22, sizeof user, 1, 0, 0, &user, nullptr, 0), 0) << log();
  EXPECT_EQ(u16(of_code(exchanges(record()), "AE").back(), RB_OFF_LIST_FLAGS), 5);
  USER_DEFINITION none{};
  std::memset(&none, 'x', sizeof none);
  EXPECT_NE(rbapi_get_single_user(&none, const_cast<char*>("WRPNOSUCH"), nullptr, 0), 0);
  EXPECT_EQ(none.descr[0], 'x');
}

TEST_F(GuiWrap, TargetAndGroupListsHoldWhatTheServerHolds) {
  for (const char* t : {"WRPA", "WRPB", "WRPC"}) add_target(t);
  ASSERT_EQ(qlon({"ADDGP", "WRPG", "-S", "WRPG", "WRPA"}).rc, 0) << log();
  TargetSequence targets(10, 10);
  unsigned short count = 0;
  rb_filter_tg filter = every_target();
  ASSERT_EQ(rbapi_get_targets(&targets, &count, &filter, 4, nullptr, 0), 0) << log();
  EXPECT_EQ(count, targets.count_item());
  const std::set<std::string> names = listed(targets);
  for (const char* t : {"WRPA", "WRPB", "WRPC", kServer}) EXPECT_EQ(names.count(t), 1u) << t;
  const std::string lstg = qlon({"LSTG", "*"}).out;
  for (const std::string& n : names) EXPECT_NE(lstg.find(n), std::string::npos) << n << "\n" << lstg;
  TargetSequence groups(10, 10);
  ASSERT_EQ(rbapi_get_targets(&groups, &count, &filter, 6, nullptr, 0), 0) << log();
  ASSERT_EQ(groups.count_item(), 1u);
  EXPECT_STREQ(groups.at(0)->name, "WRPG");
  EXPECT_NE(groups.at(0)->type & 0x40, 0);
  const auto* raw = reinterpret_cast<const uint8_t*>(groups.at(0));
  EXPECT_TRUE(std::all_of(raw + 128, raw + 136, [](uint8_t b) { return b == 0; }));
  const Sent ls = of_code(exchanges(record()), "LS").back();
  EXPECT_EQ(u16(ls, RB_LS_ENTRY_LEN), 148);
}

TEST_F(GuiWrap, AFullGroupIsReadInThreePiecesAndADynamicGroupsMembersAreListed) {
  // 1,000 targets straight into the server's database, and a group of all
  // of them: 64,152 bytes.
  auto group = std::make_unique<DB_TARGET_GROUP>();
  std::strcpy(group->name, "WRPFULL");
  put_targets(TG_MAX_MEMBERS);
  if (HasFatalFailure()) return;
  for (int i = 0; i < TG_MAX_MEMBERS; ++i) std::strcpy(group->members[i], member_name(i).c_str());
  bytes::store16le(reinterpret_cast<uint8_t*>(group.get()) + TG_COUNT_OFF, TG_MAX_MEMBERS);
  const char* key = group->name;
  ASSERT_EQ(db_put(ctx_, DB_TG, 1, &key, group.get(), sizeof *group), 0);

  auto back = std::make_unique<DB_TARGET_GROUP>();
  std::strcpy(back->name, "WRPFULL");
  ASSERT_EQ(rbapi_get_entry(DB_TG, sizeof *back, 1, 0, 0, back.get(), nullptr, 0), 0) << log();
  EXPECT_EQ(bytes::load16le(reinterpret_cast<const uint8_t*>(back.get()) + TG_COUNT_OFF), TG_MAX_MEMBERS);
  EXPECT_EQ(back->members[0], member_name(0));
  EXPECT_EQ(back->members[TG_MAX_MEMBERS - 1], member_name(TG_MAX_MEMBERS - 1));
  const std::vector<Sent> qe = of_code(exchanges(record()), "QE");
  ASSERT_EQ(qe.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(u16(qe[i], RB_OFF_LIST_FLAGS), (std::vector<uint16_t>{1, 2, 6})[i]);
    EXPECT_EQ(u16(qe[i], RB_QE_WANTED), (std::vector<uint16_t>{29652, 29652, 4848})[i]);
  }

  // The members of a rule (the targets of OS code 11), listed from the
  // definition the window holds.
  dynamic_target_group rule{};
  std::strcpy(reinterpret_cast<char*>(rule.definition), "WRPRULE");
  std::strcpy(reinterpret_cast<char*>(rule.definition) + DTG_RULE_OFF, "OPS.NAME = WINDOWS_NT");
  Sequence members(100, 100);
  unsigned short count = 0;
  EXPECT_EQ(rbapi_list_dgtgts(&members, &rule, &count, RB_LD_ENTRY_LEN, RB_LD_ENTRY_LEN, nullptr, "ld_member",
                              nullptr, 0),
            0)
      << log();
  // And the server itself, a Windows NT machine.
  std::set<std::string> expected{kServer};
  for (int i = 0; i < TG_MAX_MEMBERS; i += 2) expected.insert(member_name(i));
  std::set<std::string> got;
  for (unsigned i = 0; i < members.count_item(); ++i) got.insert(static_cast<const char*>(members.at(i)));
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(members.count_item(), expected.size());
  EXPECT_EQ(got, expected);
  const std::vector<Sent> ld = of_code(exchanges(record()), "LD");
  ASSERT_FALSE(ld.empty());
  EXPECT_EQ(u16(ld[0], RB_OFF_LIST_FLAGS), 1);
  EXPECT_EQ(u16(ld[0], RB_LS_COUNT), 394);
  EXPECT_EQ(u16(ld[0], RB_LS_ENTRY_LEN), RB_LD_ENTRY_LEN);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ld[0].block.data()) + RB_LS_ENTRIES + DTG_RULE_OFF),
            "OPS.NAME = WINDOWS_NT");
  for (size_t i = 1; i < ld.size(); ++i) {
    EXPECT_EQ(u16(ld[i], RB_OFF_LIST_FLAGS), 2);
    EXPECT_EQ(u16(ld[i], RB_LS_COUNT), 25408 / RB_LD_ENTRY_LEN);
  }
}

TEST_F(GuiWrap, AListPastTheGuisLimitKeeps15001RowsAndSaysSoInOneBox) {
  const std::unique_ptr<corbel::Application> app = gui_process();
  put_targets(15001);  // and the server itself
  if (HasFatalFailure()) return;
  // An executor that records nothing: the test reads none of its some 240
  // list blocks.
  end_executor();
  start_executor({}, false);
  if (HasFatalFailure()) return;
  logon();
  TargetSequence rows(100, 1000);
  unsigned short count = 0;
  rb_filter_tg filter = every_target();
  short rc = -1;
  const std::vector<std::string> boxes = boxes_while([&] { rc = rbapi_get_targets(&rows, &count, &filter, 4, nullptr, 0); });
  EXPECT_EQ(rc, 0) << log();
  EXPECT_EQ(count, GI_LIST_LIMIT);
  EXPECT_EQ(rows.count_item(), GI_LIST_LIMIT);
  EXPECT_EQ(boxes, std::vector<std::string>{"Too much entries retrieved. Filter again"});
}

TEST_F(GuiWrap, ALostSessionInTheMiddleOfAListListsItAgainFromTheStart) {
  // 70 users more than the two of the fixture: 20 to an answer.
  for (int i = 0; i < 70; ++i)
    ASSERT_EQ(rb_blocks::put_user(ctx_, "WRPU" + std::to_string(i), "", "WRPALL", 3, true, {}), 0);
  UserSequence first(10, 10);
  unsigned short count = 0;
  rb_filter_udef filter{};
  for (char* field : {filter.user, filter.profile, filter.target}) std::strcpy(field, "*");
  ASSERT_EQ(rbapi_get_users(&first, &count, &filter, nullptr, 0), 0) << log();
  ASSERT_GE(count, 72);
  const size_t blocks_before = of_code(exchanges(record()), "LS").size();

  // The third continuation of the next list finds the session lost.
  end_executor();
  start_executor({"--drop", "6"});
  logon();
  UserSequence again(10, 10);
  unsigned short count_again = 0;
  ASSERT_EQ(rbapi_get_users(&again, &count_again, &filter, nullptr, 0), 0) << log();
  EXPECT_EQ(count_again, count);
  ASSERT_EQ(again.count_item(), first.count_item());
  for (unsigned i = 0; i < again.count_item(); ++i) EXPECT_STREQ(again.at(i)->user, first.at(i)->user);
  // Started twice: the first request and two continuations reached the
  // server (the third was lost on the way), then the whole list again.
  const std::vector<Sent> ls = of_code(exchanges(record()), "LS");
  EXPECT_EQ(std::count_if(ls.begin(), ls.end(), [](const Sent& s) { return u16(s, RB_OFF_LIST_FLAGS) == 1; }), 2);
  EXPECT_EQ(ls.size(), 3 + blocks_before);

  AuthSequence profiles(10, 10);
  ASSERT_EQ(rbapi_get_profiles(&profiles, &count, nullptr, 0), 0) << log();
  std::set<std::string> names;
  for (unsigned i = 0; i < profiles.count_item(); ++i) names.insert(profiles.at(i)->name);
  EXPECT_EQ(names.count("WRPALL"), 1u);
  EXPECT_EQ(names.count("WRPNONE"), 1u);
}

TEST_F(GuiWrap, HoldRenameAndDeleteReachTheServer) {
  add_target("WRPH");
  // Without a scheduler the server answers a hold with its warning; what
  // the wrapper sent is the point here: any non-zero hold is 1.
  for (const int hold : {5, 0}) {
    const short rc = rbapi_hld_rel(const_cast<char*>("WRPH"), hold, nullptr, 0);
    EXPECT_TRUE(rc == 0 || rc == 0x4005) << rc;
    EXPECT_EQ(u16(of_code(exchanges(record()), "HL").back(), 92), hold != 0 ? 1 : 0);
  }
  TRG_GRP_INFO info{};
  std::strcpy(info.name, "WRPH");
  ASSERT_EQ(rbapi_get_single_target(&info, nullptr, 0), 0) << log();
  EXPECT_STREQ(info.name, "WRPH");
  ASSERT_EQ(rbapi_rename_target(const_cast<char*>("WRPH"), const_cast<char*>("WRPR"), nullptr, 0), 0) << log();
  EXPECT_NE(qlon({"LSTG", "*"}).out.find("WRPR"), std::string::npos);
  TRG_GRP_INFO gone{};
  std::strcpy(gone.name, "WRPH");
  std::strcpy(gone.description, "kept");
  EXPECT_NE(rbapi_get_single_target(&gone, nullptr, 0), 0);
  EXPECT_STREQ(gone.description, "kept");  // unchanged after a failed read
  ASSERT_EQ(rbapi_del_target(const_cast<char*>("WRPR"), nullptr, 0), 0) << log();
  EXPECT_EQ(qlon({"LSTG", "*"}).out.find("WRPR"), std::string::npos);
}

std::set<std::string> selected(ContentsList& list) {
  std::set<std::string> names;
  for (void* p = list.GetFirstSelected(); p != nullptr; p = list.GetNextSelected(p))
    names.insert(static_cast<TRG_GRP_INFO*>(p)->name);
  return names;
}

TEST_F(GuiWrap, ARefilledTargetListKeepsTheSelectionsThatStillExist) {
  for (const char* t : {"WRPA", "WRPB", "WRPC"}) add_target(t);
  TargetSequence targets(10, 10);
  ContentsList list(100, 0, 1, 0, 10);
  unsigned short count = 0;
  rb_filter_tg filter = every_target();
  ASSERT_EQ(update_target_list(&targets, &count, &filter, 4, &list, nullptr, 0), 0) << log();
  ASSERT_EQ(list.GetCount(), count);
  for (unsigned i = 0; i < targets.count_item(); ++i) {
    const std::string name = targets.at(i)->name;
    if (name == "WRPA" || name == "WRPB") list.SelectItem(static_cast<int>(i), 1);
  }
  ASSERT_EQ(rbapi_del_target(const_cast<char*>("WRPB"), nullptr, 0), 0) << log();
  ASSERT_EQ(update_target_list(&targets, &count, &filter, 4, &list, nullptr, 0), 0) << log();
  EXPECT_EQ(list.GetCount(), count);
  EXPECT_EQ(selected(list), (std::set<std::string>{"WRPA"}));

  // A network-management call naming two targets: only they are shown,
  // both selected.
  gi_store(tws->shared_area->nm_command, uint32_t{1});
  std::memset(tws->shared_area->nm_data, 0, sizeof tws->shared_area->nm_data);
  std::strcpy(tws->shared_area->nm_data, "WRPC");
  std::strcpy(tws->shared_area->nm_data + 64 * 5, kServer);
  ASSERT_EQ(update_target_list(&targets, &count, &filter, 4, &list, nullptr, 0), 0) << log();
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(selected(list), (std::set<std::string>{"WRPC", kServer}));
  gi_store(tws->shared_area->nm_command, uint32_t{0});
}

TEST_F(GuiWrap, TheCatalogIsListedInReadsOf179AndItsEntriesReadAndMatched) {
  catalog(400);
  if (HasFatalFailure()) return;
  unsigned short count = 0;
  EXPECT_EQ(list_cat(count), entry_names(400));
  EXPECT_EQ(count, 400);
  const std::vector<Sent> lc = of_code(exchanges(record()), "LC");
  ASSERT_EQ(lc.size(), 3u);
  EXPECT_EQ(u16(lc[0], RB_OFF_LIST_FLAGS), 1);
  EXPECT_EQ(u16(lc[2], RB_OFF_LIST_FLAGS), 2);
  EXPECT_EQ(u16(lc[2], 172), 179);

  dc_glob name{};
  ASSERT_EQ(co_dot_to_glob(ctx_, &name, entry_name(7).c_str()), 0);
  auto full = std::make_unique<cat_entry>();
  ASSERT_EQ(rbapi_read_cat(&name, full.get(), nullptr, 0), 0) << log();
  EXPECT_STREQ(full->description, "entry");
  short_cat_entry brief{};
  ASSERT_EQ(rbapi_read_short_cat(&name, &brief, nullptr, 0), 0) << log();
  EXPECT_EQ(std::memcmp(&brief, full.get(), sizeof brief), 0);
  EXPECT_EQ(rbapi_match_cat(name, nullptr, nullptr, 0), 0);
  dc_glob unknown{};
  ASSERT_EQ(co_dot_to_glob(ctx_, &unknown, "WRP.NONE.REF"), 0);
  EXPECT_NE(rbapi_match_cat(unknown, nullptr, nullptr, 0), 0);
  std::memset(full.get(), 'x', sizeof *full);
  EXPECT_NE(rbapi_read_cat(&unknown, full.get(), nullptr, 0), 0);
  EXPECT_EQ(full->description[0], 'x');  // untouched after a failed read
  // Uncatalogued, it is gone from the list.
  ASSERT_EQ(rbapi_uncat(&name, 0, nullptr, 0), 0) << log();
  EXPECT_EQ(list_cat(count), entry_names(400, 7));
}

TEST_F(GuiWrap, ACatalogWhoseEveryReadIsLostIsReadOnceMoreAndThenEndsWithTheTransportCode) {
  catalog(400);
  if (HasFatalFailure()) return;
  end_executor();
  // Each list's first read reaches the server, its continuation finds the
  // session lost: the list is read once more from its start, then given up.
  start_executor({"--drop", "LC#2", "--drop", "LC#4", "--drop", "LC#6", "--drop", "LC#8"});
  logon();
  short_cat_entry* entries = nullptr;
  unsigned short count = 9;
  EXPECT_EQ(rbapi_list_cat(nullptr, const_cast<char*>(kServer), VIEW_ALL, &entries, &count, nullptr, 0),
            static_cast<short>(RB_XPORT_FAIL))
      << log();
  EXPECT_EQ(count, 0);
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(of_code(exchanges(record()), "LC").size(), 2u) << "the two first reads; the lost ones never arrived";
}

TEST_F(GuiWrap, ACatalogOfMoreThan32767EntriesIsListedWholeAndInOrder) {
  constexpr int kMany = 33000;
  catalog(kMany);
  if (HasFatalFailure()) return;
  // An executor that records nothing: the test reads none of its 185 list
  // blocks.
  end_executor();
  start_executor({}, false);
  if (HasFatalFailure()) return;
  logon();
  unsigned short count = 0;
  const std::vector<std::string> names = list_cat(count);
  EXPECT_EQ(count, kMany);
  EXPECT_TRUE(names == entry_names(kMany)) << names.size() << " entries";
}

TEST_F(GuiWrap, AnEntryUncataloguedWhileTheCatalogIsListedIsLeftOutNotLeftAsAGap) {
  catalog(400);
  if (HasFatalFailure()) return;
  // The answer to the list's first block (after 'ON' and 'PW') is held back
  // while an entry of its second page is uncatalogued.
  end_executor();
  start_executor({"--delay", "3:4000"});
  logon();
  int uncatalogued = -1;
  std::thread other([&] {
    if (road::wait_until([&] { return !of_code(exchanges(record()), "LC").empty(); }, 30))
      uncatalogued = qlon({"UNCAT", entry_name(190), "-F"}).rc;
  });
  unsigned short count = 0;
  const std::vector<std::string> names = list_cat(count);
  other.join();
  ASSERT_EQ(uncatalogued, 0) << log();
  EXPECT_EQ(count, 399);
  EXPECT_EQ(names, entry_names(400, 190));
}

TEST_F(GuiWrap, NamesAreCheckedOnlyWithAListHandleAndInBlocksOf370) {
  std::vector<rb_vc_glob> names(371);
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(co_dot_to_glob(ctx_, &names[i].glob, ("WRP.V" + std::to_string(i) + ".REF").c_str()), 0);
    names[i].result = 9;
  }
  const size_t before = exchanges(record()).size();
  ASSERT_EQ(rbapi_view_cat(nullptr, VIEW_ALL, 371, names.data(), nullptr, 0), 0);
  EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](const rb_vc_glob& n) { return n.result == 2; }));
  EXPECT_EQ(exchanges(record()).size(), before) << "nothing sent";
  // A handle the server does not know: the first block (370 names) is
  // refused and every name keeps its result.
  uint32_t handle = 0x5A5A;
  EXPECT_NE(rbapi_view_cat(&handle, VIEW_ALL, 371, names.data(), nullptr, 0), 0);
  const std::vector<Sent> vc = of_code(exchanges(record()), "VC");
  ASSERT_EQ(vc.size(), 1u);
  EXPECT_EQ(vc[0].block.size(), 29696u);
  EXPECT_EQ(u16(vc[0], 30), 370);
  EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](const rb_vc_glob& n) { return n.result == 2; }));
}

TEST_F(GuiWrap, ASelectionOfMoreThan370NamesIsCheckedInTwoBlocksAgainstTheOpenListAndTheAnswersJoined) {
  catalog(400);
  if (HasFatalFailure()) return;
  // The catalog list the window keeps open while its selection is checked.
  uint8_t lc[2660];
  gi_rb::begin(lc, RB_LIST_CAT, sizeof lc, MODE_FIRST);
  dc_glob every{};
  ASSERT_EQ(co_dot_to_glob(ctx_, &every, "*"), 0);
  std::memcpy(lc + RB_LC_GLOB, &every, sizeof every);
  bytes::store16le(lc + RB_LC_VIEW, VIEW_ALL);
  bytes::store16le(lc + RB_LC_NUM, 1);
  bytes::store16le(lc + RB_LC_ENTRY_LEN, sizeof(short_cat_entry));
  ASSERT_EQ(gui_rbapi(lc, nullptr, 0), 0) << log();
  uint32_t handle = bytes::load32le(lc + RB_OFF_ANCHOR);
  ASSERT_NE(handle, 0u);

  // The selected names as the selection dialogs hold them: every other one
  // is catalogued, the last (alone in the second block) among them.
  GNSequence selected(371, 1);
  for (int i = 0; i < 371; ++i) {
    auto* e = static_cast<globnm_entry*>(co_malloc(ctx_, sizeof(globnm_entry), CO_TSKMEM, "sel_files"));
    ASSERT_NE(e, nullptr);
    const std::string name = i % 2 == 0 ? entry_name(i) : "WRP.GONE" + std::to_string(i) + ".REF";
    std::snprintf(e->name, sizeof e->name, "%s", name.c_str());
    e->in_group = 1;
    ASSERT_EQ(selected.insert(e), static_cast<unsigned>(i));
  }
  std::vector<rb_vc_glob> names(selected.count_item());
  for (unsigned i = 0; i < selected.count_item(); ++i) {
    ASSERT_EQ(co_dot_to_glob(ctx_, &names[i].glob, selected.at(i)->name), 0);
    names[i].result = 9;
  }
  const size_t before = exchanges(record()).size();
  ASSERT_EQ(rbapi_view_cat(&handle, VIEW_ALL, 371, names.data(), nullptr, 0), 0) << log();
  const std::vector<Sent> all = exchanges(record());
  const std::vector<Sent> vc = of_code(std::vector<Sent>(all.begin() + static_cast<long>(before), all.end()), "VC");
  ASSERT_EQ(vc.size(), 2u);
  EXPECT_EQ(vc[0].block.size(), 29696u);
  EXPECT_EQ(vc[1].block.size(), 176u);
  EXPECT_EQ(u16(vc[0], 30), 370);
  EXPECT_EQ(u16(vc[1], 30), 1);
  for (const Sent& s : vc) EXPECT_EQ(bytes::load32le(s.block.data() + RB_OFF_ANCHOR), handle);
  for (unsigned i = 0; i < names.size(); ++i) EXPECT_EQ(names[i].result, i % 2 == 0 ? 1 : 2) << selected.at(i)->name;

  gi_rb::begin(lc, RB_LIST_CAT, sizeof lc, MODE_END_LIST);
  bytes::store32le(lc + RB_OFF_ANCHOR, handle);
  EXPECT_EQ(gui_rbapi(lc, nullptr, 0), 0);
}

TEST_F(GuiWrap, TheCatalogWindowsBlocksFromAUserOfNoRightAreRefusedByTheServer) {
  const std::unique_ptr<corbel::Application> app = gui_process();
  catalog(3);
  if (HasFatalFailure()) return;
  end_executor();
  start_executor({});
  logon(kLow, kLowPwd);
  if (HasFatalFailure()) return;

  short_cat_entry* entries = nullptr;
  unsigned short count = 7;
  EXPECT_EQ(static_cast<uint16_t>(rbapi_list_cat(nullptr, const_cast<char*>(kServer), VIEW_ALL, &entries, &count,
                                                 nullptr, 0)),
            RB_RC_NOT_AUTH);
  EXPECT_EQ(entries, nullptr);

  dc_glob name{};
  ASSERT_EQ(co_dot_to_glob(ctx_, &name, entry_name(0).c_str()), 0);
  EXPECT_EQ(static_cast<uint16_t>(rbapi_match_cat(name, nullptr, nullptr, 0)), RB_RC_NOT_AUTH);

  // The rights are checked before the list behind the handle is looked
  // for; the names keep the results they had.
  rb_vc_glob check{name, 9, {}};
  uint32_t handle = 1;
  EXPECT_EQ(static_cast<uint16_t>(rbapi_view_cat(&handle, VIEW_ALL, 1, &check, nullptr, 0)), RB_RC_NOT_AUTH);
  EXPECT_EQ(check.result, 9);

  // Activate: the request for the session's own target, its refusal in
  // the result row the user is shown.
  auto block = std::make_unique<rb_sched_request>();
  ActivateChoice choice;
  sched_time now{};
  now.year = 2027;
  now.month = now.day = 1;
  ASSERT_EQ(catalog_activate_block(block->block, choice, now), 0);
  char own[64] = {};
  std::memcpy(own, tws->start_api_data + RB_ON_TARGET, sizeof own - 1);
  results_entry result{};
  int warned = 0;
  uint16_t rc = 0;
  const std::vector<std::string> boxes = boxes_while([&] {
    rc = static_cast<uint16_t>(rbapi_activate_target(own, 32, block.get(), 0, 1, &choice.schedule, 0x10, 0, &result,
                                                     &warned, 0, nullptr, 0));
  });
  EXPECT_EQ(rc, RB_RC_NOT_AUTH);
  EXPECT_EQ(result.rc, RB_RC_NOT_AUTH);
  EXPECT_STREQ(result.text, "Error");
  EXPECT_TRUE(boxes.empty()) << boxes.front();

  const std::vector<Sent> sent = exchanges(record());
  for (const char* code : {"LC", "QC", "VC", "SR"}) {
    const std::vector<Sent> blocks = of_code(sent, code);
    ASSERT_EQ(blocks.size(), 1u) << code;
    EXPECT_EQ(bytes::load16le(blocks[0].answer.data() + RB_OFF_RC), RB_RC_NOT_AUTH) << code << " answered by the server";
  }
  // The server's log says whom it refused and why.
  const std::string logged = log();
  size_t refusals = 0;
  for (size_t at = logged.find("KVXSF008E: User WRPLOW is not authorized for function"); at != std::string::npos;
       at = logged.find("KVXSF008E: User WRPLOW is not authorized for function", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 4u) << logged;
  EXPECT_NE(logged.find("KVXSF010E: User WRPLOW is not authorized for the activate request."), std::string::npos);
}

TEST_F(GuiWrap, TheProfileWindowsAddAndDeleteFromAUserWhoMayOnlyViewProfilesAreRefusedByTheServer) {
  // A user whose profile shows the system administration but changes
  // nothing there: the blocks the profile windows would send, sent from
  // that user's session, are the server's to refuse.
  ASSERT_EQ(qlon({"ADDPRF", "WRPOPS", "-E", "Y", "-S", "Y", "-D", "v"}).rc, 0) << log();
  ASSERT_EQ(rb_blocks::put_user(ctx_, "WRPOPSU", "opsu-pw1", "WRPOPS", 3, true, {}), 0);
  const std::unique_ptr<corbel::Application> app = gui_process();
  end_executor();
  start_executor({});
  logon("WRPOPSU", "opsu-pw1");
  if (HasFatalFailure()) return;
  AUTH_PROFILE profile{};
  std::strcpy(profile.name, "WRPNEW");
  profile.flags[2] = 0x2;
  short added = 0, deleted = 0;
  char victim[] = "WRPOPS";
  const std::vector<std::string> boxes = boxes_while([&] {
    added = rbapi_save_entry(1, 23, sizeof profile, 1, 0, 0, &profile, nullptr, 0);
    deleted = rbapi_del_auth(victim, nullptr, 0);
  });
  EXPECT_NE(added, 0);
  EXPECT_NE(deleted, 0);
  EXPECT_NE(deleted, 0x2002);
  for (const char* code : {"AE", "DE"}) {
    const std::vector<Sent> blocks = of_code(exchanges(record()), code);
    ASSERT_EQ(blocks.size(), 1u) << code;
    EXPECT_NE(bytes::load16le(blocks[0].answer.data() + RB_OFF_RC), 0) << code << " answered by the server";
  }
  const road::Ran kept = qlon({"LSPRF", "WRPOPS"});
  EXPECT_EQ(kept.rc, 0);
  EXPECT_NE(kept.out.find("WRPOPS"), std::string::npos) << kept.out;
  const road::Ran added_profile = qlon({"LSPRF", "WRPNEW"});
  EXPECT_NE(added_profile.out.find("No authorization profile matches WRPNEW"), std::string::npos) << added_profile.out;
}

}  // namespace
