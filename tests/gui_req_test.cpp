// The GUI's request and queue wrappers against a real server through the
// request hand-off and the tests' executor: requests made with the command
// line's INST, listed through the wrappers and compared with what LSRQ
// shows; hold, release, reschedule, restart and delete through the
// wrappers, each followed by LSRQ; and the 'SR' blocks of the actions as
// the executor recorded them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_queues.h"
#include "mora/rb/rb_request.h"
#include "ui/requests/gi_rbblock.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_app_session.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbque.h"
#include "ui/requests/gi_rbreq.h"
#include "ui/common/mrxcvrows.h"

namespace bytes = co::bytes;
using gui_session::exchanges;
using gui_session::of_code;
using gui_session::Sent;
using road::has;
using road::Ran;

namespace {

constexpr const char* kServer = "GRQSRV";
constexpr const char* kAdmin = "GRQADM";
constexpr const char* kCf = "GRQ.EDITOR.REF.1";
constexpr unsigned kTitle = 7151;

uint16_t u16(const Sent& s, size_t at) { return bytes::load16le(s.block.data() + at); }
std::string text(const Sent& s, size_t at, size_t len) {
  const auto* p = reinterpret_cast<const char*>(s.block.data() + at);
  return std::string(p, strnlen(p, len));
}

class GuiReq : public gui_session::GuiAppSession {
 protected:
  GuiReq() : GuiAppSession({kServer, "GRQNET", "GRQALL", kAdmin, "grq-pw", "GRQNONE", "GRQLOW", "low-pw"}) {}

  // A catalogued change file and two targets for it, and an install of it
  // to both that waits for a day far ahead.
  void install_later() {
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    const std::filesystem::path src = dir() / "src";
    std::filesystem::create_directories(src);
    msg_test::write_file(src / "ed.txt", "editor\n");
    msg_test::write_file(dir() / "ed.prof", road::one_file_profile(kCf, "An editor", (repos() / "ed.cf").string(),
                                                                  (src / "ed.txt").string(), "/opt/ed.txt"));
    const Ran bld = qlon({"BLD", (dir() / "ed.prof").string()});
    ASSERT_EQ(bld.rc, 0) << bld.out << log();
    for (const char* t : {"GRQT1", "GRQT2"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
    // Authorised on both, as AUTHORIZE would leave it.
    for (const char* t : {"GRQT1", "GRQT2"}) {
      CM_STATUS cms{};
      bytes::field_put(cms.target, t);
      ASSERT_EQ(co_dot_to_glob(ctx_, &cms.glob, kCf), 0);
      cms.status = CMS_AUTHORISED;
      cms.data[CMS_KIND_OFF - offsetof(CM_STATUS, data)] = DB_CF_REFRESH;
      CMS_KEY key{cms.target, &cms.glob};
      const uint16_t put = db_put(ctx_, DB_CMS, 0, &key, &cms, sizeof cms);
      ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
    }
    const Ran inst = qlon({"INST", kCf, "-W", "GRQT1", "-W", "GRQT2", "-D", "12/31/30", "-T", "09:30"});
    // Queued while the request handler is stopped (77) or taken at once.
    ASSERT_TRUE(inst.rc == 0 || inst.rc == 77) << inst.out << log();
  }

  Ran lsrq(const std::vector<std::string>& more = {}) {
    std::vector<std::string> words{"LSRQ"};
    words.insert(words.end(), more.begin(), more.end());
    return qlon(words);
  }
  static rb_filter_req every_request() {
    rb_filter_req f{};
    std::strcpy(f.user, "*");
    std::strcpy(f.server_id, "*");
    // Any time: the window's two open ends.
    bytes::store32le(f.window + 4, 0xFFFFFFFF);
    bytes::store32le(f.window + 12, 0xFFFFFFFF);
    return f;
  }
  // The request rows of the server, waited for until `ready` holds.
  std::vector<req_entry> requests(unsigned short database = 17) {
    RequestSequence rows(100, 50);
    unsigned short n = 0;
    rb_filter_req f = every_request();
    EXPECT_EQ(rbapi_get_requests(&rows, &n, &f, database, nullptr, kTitle), 0) << log();
    std::vector<req_entry> out;
    for (unsigned i = 0; i < rows.count_item(); ++i) out.push_back(*rows.at(i));
    EXPECT_EQ(n, out.size());
    return out;
  }
};

// Rows a test hands to the actions.
req_entry row_named(const char* subreq) {
  req_entry r{};
  std::strcpy(reinterpret_cast<char*>(r.key), "GRQADM");
  std::strcpy(reinterpret_cast<char*>(r.key) + 16, kServer);
  bytes::store32le(r.key + 80, 7);
  std::strcpy(r.subreq, subreq);
  return r;
}

// The request identifiers LSRQ shows, as "server user number recursion".
std::set<std::string> shown_ids(const std::string& out) {
  std::set<std::string> ids;
  const std::string mark = "Request identifier . . . . . . . : ";
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1))
    ids.insert(out.substr(at + mark.size(), out.find('\n', at) - at - mark.size()));
  return ids;
}
std::string id_of(const req_entry& r) {
  req_id id;
  std::memcpy(&id, r.key, sizeof id);
  return std::string(id.server, strnlen(id.server, 64)) + " " + std::string(id.user, strnlen(id.user, 16)) + " " +
         std::to_string(id.seq_no) + " " + std::to_string(id.recursion_no);
}
// The names LSRQ -A lists under a heading, up to the next empty line.
std::set<std::string> names_under(const std::string& out, const std::string& heading) {
  std::set<std::string> names;
  size_t at = out.find(heading);
  if (at == std::string::npos) return names;
  at = out.find("Name         Status\n", at);
  if (at == std::string::npos) return names;
  std::istringstream in(out.substr(at + 20));
  for (std::string line; std::getline(in, line) && !line.empty();) names.insert(line.substr(0, line.find(' ')));
  return names;
}

TEST_F(GuiReq, RequestAndQueueListsHoldWhatLsrqShows) {
  install_later();
  if (HasFatalFailure()) return;
  // The request handler is stopped: the requests wait in its input queue.
  RequestSequence queued(100, 50);
  unsigned short n = 0;
  rb_filter_req f = every_request();
  std::strcpy(f.user, "*GRQ");  // begins with "*": any user
  ASSERT_EQ(rbapi_get_requests_from_queue(&queued, &n, &f, nullptr, kTitle), 0) << log();
  const Ran lsq = lsrq({"-Q"});
  std::set<std::string> ids;
  for (unsigned i = 0; i < queued.count_item(); ++i) ids.insert(id_of(*queued.at(i)));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(ids, shown_ids(lsq.out)) << lsq.out;
  const req_entry& install = *queued.at(2);
  EXPECT_EQ(std::string(install.text), kCf);
  EXPECT_EQ(install.type, Q_INSTALL_REQ);
  EXPECT_EQ(install.status, 17);  // "NOT STARTED"
  EXPECT_EQ(queued.at(0)->text[0], '\0');  // a registration report names no object
  {
    // The queue's selection: a user beginning with "*" is "*" alone.
    const Sent lh = of_code(exchanges(record()), "LH").at(0);
    const size_t sel = RB_LH_FILTER;
    EXPECT_TRUE(std::all_of(lh.block.begin() + sel + 1, lh.block.begin() + sel + 16, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(text(lh, sel, 16), "*");
    EXPECT_EQ(u16(lh, sel + 84), 0xFFFF);
    EXPECT_EQ(text(lh, sel + 88, 64), "*");
    EXPECT_EQ(u16(lh, sel + 152), 17);
    EXPECT_EQ(text(lh, sel + 221, 19), "*");
  }

  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(road::wait_until([&] { return has(lsrq({"3"}).out, "WAITING"); }, 20)) << lsrq().out << log();
  const Ran all = lsrq(), detail = lsrq({"3", "-A"});
  std::vector<req_entry> roots = requests();
  ids.clear();
  for (const req_entry& r : roots) ids.insert(id_of(r));
  EXPECT_EQ(ids, shown_ids(all.out)) << all.out;
  const auto root = std::find_if(roots.begin(), roots.end(), [](const req_entry& r) { return r.seq_no == 3; });
  ASSERT_NE(root, roots.end());
  // The list's selection: the caller's, widened where it names nothing.
  {
    const std::vector<Sent> ls = of_code(exchanges(record()), "LS");
    ASSERT_FALSE(ls.empty());
    const size_t sel = 28;
    EXPECT_EQ(text(ls[0], sel, 16), "*");
    EXPECT_EQ(u16(ls[0], sel + 84), 0xFFFF);
    EXPECT_EQ(text(ls[0], sel + 104, 64), "*");
    EXPECT_EQ(text(ls[0], sel + 168, 64), "*");
    EXPECT_EQ(text(ls[0], sel + 514, 18), "*");
    EXPECT_EQ(u16(ls[0], 4282), 17);
    EXPECT_EQ(u16(ls[0], 4284), 4224);
  }
  // Not a plan: the text and statistics come from its function record.
  EXPECT_EQ(std::string(root->text), kCf);
  EXPECT_EQ(root->type, Q_INSTALL_REQ);
  EXPECT_EQ(root->stats[1], 2) << "two target sub-requests";
  EXPECT_EQ(std::string(root->originator).substr(0, 6), kServer);

  // Its servers, and the targets of its server, as LSRQ -A lists them.
  RequestSequence domains(10, 10), targets(10, 10);
  req_entry server_row = *root;
  std::strcpy(server_row.name1, "*");
  ASSERT_EQ(rbapi_get_domains(&domains, &n, &server_row, &f, 20, nullptr, kTitle), 0) << log();
  std::set<std::string> servers;
  for (unsigned i = 0; i < domains.count_item(); ++i)
    servers.insert(reinterpret_cast<req_domain*>(domains.at(i))->server);
  EXPECT_EQ(servers, names_under(detail.out, "Subrequests by server")) << detail.out;
  ASSERT_EQ(rbapi_get_target_list(&targets, &n, &server_row, &f, 21, nullptr, kTitle), 0) << log();
  std::set<std::string> names;
  for (unsigned i = 0; i < targets.count_item(); ++i)
    names.insert(reinterpret_cast<target_entry*>(targets.at(i))->target);
  EXPECT_EQ(names, (std::set<std::string>{"GRQT1", "GRQT2"}));
  EXPECT_EQ(names, names_under(detail.out, "Subrequests by target")) << detail.out;

  // The target rows of the request list carry the target and its server.
  std::set<std::string> pairs;
  for (const req_entry& r : requests(21))
    if (r.seq_no == 3) pairs.insert(std::string(r.name1) + "@" + r.name2);
  EXPECT_EQ(pairs, (std::set<std::string>{"GRQT1@GRQSRV", "GRQT2@GRQSRV"}));

  // Its schedule: the time INST gave.
  req_sub_info sub{};
  ASSERT_EQ(rbapi_get_subinfo(&*root, &sub, nullptr, kTitle), 0) << log();
  EXPECT_EQ(sub.first.year, 2030);
  EXPECT_EQ(sub.first.month * 100 + sub.first.day, 1231);
  EXPECT_EQ(sub.first.hour * 100 + sub.first.minute, 930);
  EXPECT_EQ(sub.once, 1u);
  unsigned short status = 0;
  ASSERT_EQ(rbapi_check_status(&*root, &status, nullptr, kTitle), 0) << log();
  EXPECT_EQ(status, root->status);
}

TEST_F(GuiReq, AFailingFirstQueueListIsTheCodeTheCallerHears) {
  // A delete naming one target 429 times waits in the input queue (the
  // request handler is stopped) behind the target's registration report:
  // an entry longer than a queue row, which the server will not list
  // (0x3105). The ordered queue still answers, with nothing: the caller
  // hears the first failure, not the last list's 0.
  ASSERT_EQ(qlon({"ADDTG", "GRQT1", "-S", "GRQT1"}).rc, 0) << log();
  target_entry one{};
  std::strcpy(one.target, "GRQT1");
  std::vector<void*> list(RB_SR_MAX_NAMES, &one);
  req_entry row = row_named("");
  results_entry res{};
  int warning = 0;
  rbapi_del_req(&row, list.data(), GI_LIST_TARGETS, static_cast<unsigned short>(list.size()), &res, &warning,
                nullptr, kTitle);
  // Queued for the stopped request handler (0x4500).
  ASSERT_EQ(res.rc, 0x4500) << res.text << log();
  RequestSequence queued(100, 50);
  std::memset(&row, 0, sizeof row);
  unsigned short n = 99;
  rb_filter_req f = every_request();
  EXPECT_EQ(rbapi_get_requests_from_queue(&queued, &n, &f, nullptr, kTitle), static_cast<short>(RB_RC_SHORT_BLOCK))
      << log();
  EXPECT_EQ(n, 0);
  EXPECT_EQ(queued.count_item(), 0u);
  const std::vector<Sent> lh = of_code(exchanges(record()), "LH");
  // The input queue's registration report came first, then the long entry
  // failed its list (which keeps nothing); the ordered queue was asked after.
  ASSERT_GE(lh.size(), 2u);
  for (size_t i = 0; i + 1 < lh.size(); ++i) EXPECT_EQ(u16(lh[i], RB_LH_QUEUE), 1);
  EXPECT_EQ(u16(lh.back(), RB_LH_QUEUE), 2);
}

TEST_F(GuiReq, ActionsThroughTheWrappersShowInLsrq) {
  install_later();
  if (HasFatalFailure()) return;
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(road::wait_until([&] { return has(lsrq({"3"}).out, "WAITING"); }, 20)) << log();
  std::vector<req_entry> roots = requests();
  const auto it = std::find_if(roots.begin(), roots.end(), [](const req_entry& r) { return r.seq_no == 3; });
  ASSERT_NE(it, roots.end());
  req_entry row = *it;
  auto status_is = [&](const char* status) {
    return road::wait_until(
        [&] { return has(lsrq({"3", "-A"}).out, std::string("Status . . . . . . . . . . . . . : ") + status); }, 20);
  };
  results_entry res{};
  int warning = 0;
  ASSERT_EQ(rbapi_hold_req(&row, nullptr, GI_LIST_NONE, 0, &res, &warning, nullptr, kTitle), 0) << log();
  EXPECT_EQ(res.rc, 0);
  EXPECT_EQ(std::string(res.text).rfind("GRQSRV GRQADM ", 0), 0u) << res.text;
  EXPECT_TRUE(status_is("HELD")) << lsrq({"3", "-A"}).out << log();

  ASSERT_EQ(rbapi_release_req(&row, nullptr, GI_LIST_NONE, 0, &res, &warning, nullptr, kTitle), 0) << log();
  EXPECT_TRUE(status_is("WAITING")) << lsrq({"3", "-A"}).out << log();

  // A new schedule, one year later.
  req_sub_info sub{};
  ASSERT_EQ(rbapi_get_subinfo(&row, &sub, nullptr, kTitle), 0) << log();
  sub.first.year = 2031;
  ASSERT_EQ(rbapi_reschedule_req(&row, &sub, &res, &warning, nullptr, kTitle), 0) << res.text << log();
  ASSERT_TRUE(road::wait_until(
      [&] {
        req_sub_info now{};
        return rbapi_get_subinfo(&row, &now, nullptr, kTitle) == 0 && now.first.year == 2031;
      },
      20))
      << lsrq({"3", "-L"}).out << log();
  EXPECT_TRUE(status_is("WAITING")) << lsrq({"3", "-A"}).out;

  // A request that has not failed cannot be restarted: the row says why.
  const short restart = rbapi_restart_req(&row, nullptr, GI_LIST_NONE, 1, 0, &res, &warning, nullptr, kTitle);
  if (restart != 0) {
    EXPECT_EQ(res.rc, static_cast<uint16_t>(restart));
    EXPECT_NE(res.text[0], '\0');
  }
  EXPECT_TRUE(status_is("WAITING")) << lsrq({"3", "-A"}).out;

  ASSERT_EQ(rbapi_del_req(&row, nullptr, GI_LIST_NONE, 0, &res, &warning, nullptr, kTitle), 0) << log();
  // The delete's identification: "originator.server.number.recursion".
  EXPECT_EQ(std::string(res.text).rfind("GRQADM.GRQSRV.", 0), 0u) << res.text;
  EXPECT_TRUE(road::wait_until(
      [&] {
        const std::string out = lsrq({"3", "-A"}).out;
        return has(out, "DELETED") || has(out, "No request");
      },
      20))
      << lsrq({"3", "-A"}).out << log();
  // Its records then leave the request handler's database.
  row.type = Q_INSTALL_REQ;
  EXPECT_TRUE(road::wait_until(
      [&] { return rbapi_purge_req(&row, nullptr, kTitle) == 0 && has(lsrq({"3"}).out, "No request"); }, 20))
      << lsrq({"3", "-A"}).out << log();
}

TEST_F(GuiReq, ScheduleRequestBlocksCarryWhatEachActionNames) {
  results_entry res{};
  int warning = 0;
  req_entry row = row_named("*");
  // A delete of three servers of a request.
  req_domain d[3]{};
  void* domains[3] = {&d[0], &d[1], &d[2]};
  for (int i = 0; i < 3; ++i) std::snprintf(d[i].server, sizeof d[i].server, "GRQS%d", i);
  rbapi_del_req(&row, domains, GI_LIST_DOMAINS, 3, &res, &warning, nullptr, kTitle);
  // A hold of a row named "E1", and one of the first row of a list named "*".
  req_entry e1 = row_named("E1");
  rbapi_hold_req(&e1, nullptr, GI_LIST_NONE, 0, &res, &warning, nullptr, kTitle);
  void* first[1] = {&row};
  rbapi_hold_req(nullptr, first, GI_LIST_FIRST_ROW, 1, &res, &warning, nullptr, kTitle);
  // A weekly reschedule on Monday and Friday.
  req_sub_info weekly{};
  weekly.weekly = 1;
  weekly.days[0] = 0x80;
  weekly.days[4] = 0x08;
  rbapi_reschedule_req(&row, &weekly, &res, &warning, nullptr, kTitle);
  // Three activate calls, the last one sending.
  rb_sched_request act{};
  gi_rb::begin(act.block, RB_SCHED_REQUEST, 5260 + 3 * 64, 0);
  bytes::store16le(act.block + 5248, 10);
  bytes::store16le(act.block + 5250, 3 * 64 + 4);
  bytes::store16le(act.block + 5252, 3);
  for (unsigned i = 0; i < 3; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "GRQA%u", i);
    EXPECT_EQ(rbapi_activate_target(name, 0, &act, i, i == 2, nullptr, 1, 9, &res, &warning, 0, nullptr, kTitle) == 0,
              i < 2);
  }
  // A delete for 430 targets: more than one block holds.
  std::vector<target_entry> many(430);
  std::vector<void*> many_list;
  for (size_t i = 0; i < many.size(); ++i) {
    std::snprintf(many[i].target, sizeof many[i].target, "GRQT%03zu", i);
    many_list.push_back(&many[i]);
  }
  // One result row per request, each with its own code and text.
  ASSERT_EQ(rb_sr_blocks(430), 2u);
  results_entry rows[3]{};
  rows[2].rc = 0x7777;
  rbapi_del_req(&row, many_list.data(), GI_LIST_TARGETS, 430, rows, &warning, nullptr, kTitle);
  EXPECT_NE(rows[0].text[0], '\0');
  EXPECT_NE(rows[1].text[0], '\0');
  EXPECT_EQ(rows[2].rc, 0x7777) << "no row past the requests";
  // The request window's rows at its domain and target levels: a hold at
  // a row's domain, a restart from Error at a row's target.
  req_entry domain_row = row_named("");
  std::strcpy(domain_row.name1, "GRQS1");
  req_entry target_row = row_named("");
  std::strcpy(target_row.name1, "GRQT1");
  std::strcpy(target_row.name2, "GRQS1");
  void* domain_list[1] = {&domain_row};
  void* target_list[1] = {&target_row};
  rbapi_hold_req(&domain_row, domain_list, GI_LIST_ROW_SERVERS, 1, &res, &warning, nullptr, kTitle);
  rbapi_restart_req(&target_row, target_list, GI_LIST_ROW_TARGETS, 8, 1, &res, &warning, nullptr, kTitle);

  const std::vector<Sent> sr = of_code(exchanges(record()), "SR");
  ASSERT_EQ(sr.size(), 9u);
  {
    SCOPED_TRACE("delete of three servers");
    const Sent& b = sr[0];
    EXPECT_EQ(b.block.size(), 5452u);
    EXPECT_EQ(u16(b, 2), 5452);
    EXPECT_EQ(u16(b, 446), GI_SR_DELETE);
    EXPECT_EQ(u16(b, 5248), 11);
    EXPECT_EQ(u16(b, 5250), 196);
    EXPECT_EQ(u16(b, 5252), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(text(b, 5256 + 64 * i, 64), "GRQS" + std::to_string(i));
    EXPECT_EQ(u16(b, 5448), 0xFFFF);
    EXPECT_EQ(u16(b, 5450), 0);
    EXPECT_EQ(text(b, 1952, 16), "GRQADM");
    EXPECT_EQ(bytes::load32le(b.block.data() + 1952 + 80), 7u);
    EXPECT_EQ(text(b, 2040, 16), "") << "a \"*\" sub-request is sent as none";
    EXPECT_EQ(bytes::load32le(b.block.data() + 660), 0xFFFFFFFFu);
    EXPECT_EQ(bytes::load32le(b.block.data() + 672), 0xFFFFFFFFu);
  }
  {
    SCOPED_TRACE("holds");
    EXPECT_EQ(u16(sr[1], 446), GI_SR_HOLD);
    EXPECT_EQ(text(sr[1], 2040, 16), "E1");
    EXPECT_EQ(u16(sr[1], 5248), 0xFFFF);
    EXPECT_EQ(u16(sr[1], 5250), 0);
    EXPECT_EQ(sr[1].block.size(), 5260u);
    EXPECT_EQ(text(sr[2], 2040, 16), "*") << "the first row's name goes as it is";
  }
  {
    SCOPED_TRACE("weekly reschedule");
    const Sent& b = sr[3];
    EXPECT_EQ(b.block.size(), 5322u);
    EXPECT_EQ(u16(b, 446), GI_SR_RESCHEDULE);
    EXPECT_EQ(u16(b, 2110), 3);
    EXPECT_EQ(b.block[2108], 0x88);
    EXPECT_EQ(u16(b, 5248), 0xFFFF);
    EXPECT_EQ(u16(b, 2282), 1);
  }
  {
    SCOPED_TRACE("three activate calls, one block");
    const Sent& b = sr[4];
    EXPECT_EQ(u16(b, 446), GI_SR_ACTIVATE);
    EXPECT_EQ(u16(b, 1952), 1);
    EXPECT_EQ(u16(b, 1954), 255);
    EXPECT_EQ(u16(b, 4990), 9);
    EXPECT_EQ(u16(b, 5252), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(text(b, 5256 + 64 * i, 64), "GRQA" + std::to_string(i));
  }
  {
    SCOPED_TRACE("430 targets in two blocks");
    EXPECT_EQ(sr[5].block.size(), 5260u + 64 * 429);
    EXPECT_LE(sr[5].block.size(), 32767u);
    EXPECT_EQ(u16(sr[5], 5252), 429);
    EXPECT_EQ(u16(sr[5], 5250), 64 * 429 + 4);
    EXPECT_EQ(text(sr[5], 5256 + 64 * 428, 64), "GRQT428");
    EXPECT_EQ(u16(sr[5], 5256 + 64 * 429), 0xFFFF);
    EXPECT_EQ(sr[6].block.size(), 5324u);
    EXPECT_EQ(u16(sr[6], 5252), 1);
    EXPECT_EQ(text(sr[6], 5256, 64), "GRQT429");
    EXPECT_EQ(u16(sr[6], 446), GI_SR_DELETE);
  }
  {
    SCOPED_TRACE("a domain row's hold names its domain, a target row's restart its target");
    EXPECT_EQ(u16(sr[7], 446), GI_SR_HOLD);
    EXPECT_EQ(u16(sr[7], 5248), 11);
    EXPECT_EQ(u16(sr[7], 5252), 1);
    EXPECT_EQ(text(sr[7], 5256, 64), "GRQS1");
    EXPECT_EQ(u16(sr[8], 446), GI_SR_RESTART);
    EXPECT_EQ(u16(sr[8], 5248), 10);
    EXPECT_EQ(u16(sr[8], 5252), 1);
    EXPECT_EQ(text(sr[8], 5256, 64), "GRQT1");
  }
}

TEST_F(GuiReq, AnInventoryOfTheSelectedTargetsIsQueuedForTheRequestHandler) {
  for (const char* t : {"GRQT1", "GRQT2", "GRQT3"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
  char rows[3][64] = {"GRQT1", "GRQT2", "GRQT3"};
  ContentsList list(10, 0, 1, 0, 20);
  for (auto& r : rows) list.AddItem(r);
  list.SelectItem(0, 1);
  list.SelectItem(2, 1);
  freq_req once{};
  once.kind = 1;
  sched_time none{}, later{2030, 6, 1, 8, 0, 0, 0};
  sched_time nb{}, na{};
  unsigned short set = 0, whole = 0, defaults = 0;
  int value = 0, second = 0, warning = 0, handler_warning = 0;
  results_entry res{};
  char object[] = "";
  // Without a time: the server's now, and the flag of a given time clear.
  ASSERT_EQ(rbapi_inventory(&list, 2, &once, &none, &nb, &na, &set, &whole, &defaults, &value, &second, object,
                            object, &res, &warning, &handler_warning, nullptr, kTitle),
            0)
      << res.text << log();
  EXPECT_EQ(handler_warning, 1) << "the request handler is not running: queued";
  EXPECT_EQ(std::string(res.text).rfind("GRQSRV GRQADM ", 0), 0u) << res.text;
  // With one: the time as given.
  ASSERT_EQ(rbapi_inventory(&list, 2, &once, &later, &nb, &na, &set, &whole, &defaults, &value, &second, object,
                            object, &res, &warning, &handler_warning, nullptr, kTitle),
            0)
      << res.text << log();

  const std::vector<Sent> sr = of_code(exchanges(record()), "SR");
  ASSERT_EQ(sr.size(), 2u);
  for (const Sent& b : sr) {
    EXPECT_EQ(b.block.size(), 5260u + 2 * 64);
    EXPECT_EQ(u16(b, 446), GI_SR_INVENTORY);
    EXPECT_EQ(u16(b, 5248), 10);
    EXPECT_EQ(u16(b, 5252), 2);
    EXPECT_EQ(text(b, 5256, 64), "GRQT1");
    EXPECT_EQ(text(b, 5320, 64), "GRQT3");
    EXPECT_EQ(u16(b, 5384), 0xFFFF);
    EXPECT_EQ(u16(b, 260), 0xFFFF) << "never expires";
    // No window given: not before from the start of time, not after to its end.
    EXPECT_EQ(b.block[208 + 4], 0xFF);
    EXPECT_EQ(u16(b, 216), 0xFFFF);
  }
  EXPECT_EQ(bytes::load32le(sr[0].block.data() + 448) & 4, 0u);
  EXPECT_GE(u16(sr[0], 200), 2026) << "the server's date";
  EXPECT_EQ(bytes::load32le(sr[1].block.data() + 448) & 4, 4u);
  EXPECT_EQ(text(sr[0], 228, 16), "GUI");
  EXPECT_EQ(u16(sr[1], 200), 2030);
  EXPECT_EQ(sr[1].block[200 + 2], 6);

  // Both wait in the request handler's input queue as inventories.
  RequestSequence queued(100, 50);
  unsigned short n = 0;
  rb_filter_req f = every_request();
  ASSERT_EQ(rbapi_get_requests_from_queue(&queued, &n, &f, nullptr, kTitle), 0) << log();
  unsigned inventories = 0;
  for (unsigned i = 0; i < queued.count_item(); ++i) inventories += queued.at(i)->type == Q_RET_INV_REQ;
  EXPECT_EQ(inventories, 2u);
  EXPECT_EQ(shown_ids(lsrq({"-Q"}).out).count(id_of(*queued.at(n - 1))), 1u);
}

// From 430 targets one block would pass the hand-off's 32,767 bytes: the
// inventory goes as one request per 429 targets, a result row each.
TEST_F(GuiReq, AnInventoryOfMoreTargetsThanABlockHoldsGoesAsOneRequestPerBlock) {
  std::vector<std::array<char, 64>> rows(430);
  ContentsList list(static_cast<int>(rows.size()), 0, 1, 0, 20);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::snprintf(rows[i].data(), rows[i].size(), "GRQI%03zu", i);
    list.SelectItem(list.AddItem(rows[i].data()), 1);
  }
  freq_req once{};
  once.kind = 1;
  sched_time none{}, nb{}, na{};
  unsigned short set = 0, whole = 0, defaults = 0;
  int value = 0, second = 0, warning = 0, handler_warning = 0;
  std::vector<results_entry> res(gi_sr_blocks(rows.size()));
  char object[] = "";
  rbapi_inventory(&list, static_cast<unsigned short>(rows.size()), &once, &none, &nb, &na, &set, &whole, &defaults,
                  &value, &second, object, object, res.data(), &warning, &handler_warning, nullptr, kTitle);
  const std::vector<Sent> sr = of_code(exchanges(record()), "SR");
  ASSERT_EQ(sr.size(), 2u) << log();
  EXPECT_EQ(sr[0].block.size(), 5260u + 64 * 429);
  EXPECT_EQ(u16(sr[0], 5252), 429);
  EXPECT_EQ(text(sr[0], 5256 + 64 * 428, 64), "GRQI428");
  EXPECT_EQ(sr[1].block.size(), 5260u + 64);
  EXPECT_EQ(u16(sr[1], 5252), 1);
  EXPECT_EQ(text(sr[1], 5256, 64), "GRQI429");
  for (const Sent& b : sr) EXPECT_EQ(u16(b, 446), GI_SR_INVENTORY);
  for (const results_entry& r : res) EXPECT_NE(r.text[0], '\0') << "every request has its row";
}

TEST_F(GuiReq, QueueAndConnectionBlocks) {
  tc_queue_id queue{};
  std::strcpy(queue.connection_name, "GRQCONN");
  char target[] = "GRQT1";
  // A delete of one distribution needs its token: nothing goes.
  EXPECT_EQ(rbapi_manage_tcq(MQ_DELETE, 5, queue, target, 1, nullptr, nullptr, nullptr, kTitle), GI_RC_NO_TOGEN);
  // A hold of the queue: one block, no progress window.
  rbapi_manage_tcq(MQ_HOLD, 0, queue, target, 1, nullptr, nullptr, nullptr, kTitle);
  sched_time first{2027, 1, 2, 3, 4, 5, 0}, second{2027, 2, 3, 4, 5, 6, 0}, third{2027, 3, 4, 5, 6, 7, 0};
  rbapi_open_close_connect(&first, &second, &third, target, 0, 1, 0, 0, nullptr, kTitle);
  rbapi_open_close_connect(&first, &second, &third, target, 1, 0, 1, 0, nullptr, kTitle);
  // The network type: one 4-byte record of database 1, written also on failure.
  rb_query_entry type;
  std::memset(&type, 0xAA, sizeof type);
  const short type_rc = rbapi_get_network_type(&type, nullptr, kTitle);
  if (type_rc != 0) {
    EXPECT_EQ(bytes::load32le(type.block + 44), 0u);
  }
  EXPECT_EQ(type.block[0], 0xAA) << "only bytes 44..47 are the wrapper's";
  rbapi_manage_comms(1, nullptr, kTitle);
  char caller[] = "GRQNM";
  EXPECT_EQ(rbapi_update_sk6000(caller, target, 1, nullptr, kTitle), static_cast<short>(RB_RC_UNKNOWN));

  const std::vector<Sent> all = exchanges(record());
  const std::vector<Sent> mq = of_code(all, "MQ");
  ASSERT_EQ(mq.size(), 1u) << "the delete without its token sends nothing";
  EXPECT_EQ(text(mq[0], RB_MQ_CONN, 16), "GRQCONN");
  EXPECT_EQ(u16(mq[0], RB_MQ_ACTION), MQ_HOLD);
  EXPECT_EQ(text(mq[0], RB_MQ_ALIAS, 64), "GRQT1");
  EXPECT_EQ(u16(mq[0], RB_MQ_TYPE), 1);
  EXPECT_EQ(u16(mq[0], RB_OFF_LIST_FLAGS), gi_rb::kFirst);
  const std::vector<Sent> sr = of_code(all, "SR");
  ASSERT_EQ(sr.size(), 2u);
  {
    SCOPED_TRACE("a close every 24 hours, never ending");
    const Sent& b = sr[0];
    EXPECT_EQ(b.block.size(), 5322u);
    EXPECT_EQ(u16(b, 446), 75);
    EXPECT_EQ(u16(b, 246), 2);
    EXPECT_EQ(b.block[251], 24);
    EXPECT_EQ(b.block[252], 0);
    EXPECT_EQ(u16(b, 260), 0xFFFF);
    EXPECT_EQ(u16(b, 1952), 2);
    EXPECT_EQ(text(b, 516, 64), "GRQT1");
    EXPECT_EQ(u16(b, 5248), 10);
    EXPECT_EQ(u16(b, 5250), 68);
    EXPECT_EQ(u16(b, 5252), 1);
    EXPECT_EQ(text(b, 5256, 64), "GRQT1");
    EXPECT_EQ(u16(b, 5320), 0xFFFF);
    // The repeating close: submitted the first time, then the second and third.
    EXPECT_EQ(u16(b, 192), 2027);
    EXPECT_EQ(b.block[200 + 2], 2);
    EXPECT_EQ(b.block[208 + 2], 3);
    EXPECT_EQ(b.block[216 + 2], 3);
    for (size_t g : {1542, 1630, 1708}) EXPECT_EQ(u16(b, g), 4);
  }
  {
    SCOPED_TRACE("an open of outstanding work");
    const Sent& b = sr[1];
    EXPECT_EQ(u16(b, 446), 74);
    EXPECT_EQ(u16(b, 1952), 5);
    EXPECT_EQ(u16(b, 246), 0);
    EXPECT_EQ(b.block[200 + 2], 1);
    EXPECT_EQ(b.block[208 + 2], 2);
  }
  const std::vector<Sent> qe = of_code(all, "QE");
  ASSERT_EQ(qe.size(), 1u);
  EXPECT_EQ(u16(qe[0], RB_QE_REC_TYPE), 1);
  EXPECT_EQ(u16(qe[0], RB_QE_REC_SIZE), 4);
  EXPECT_EQ(u16(qe[0], RB_QE_KEY_KIND), 0);
  const std::vector<Sent> mc = of_code(all, "MC");
  ASSERT_EQ(mc.size(), 1u);
  EXPECT_EQ(u16(mc[0], RB_MC_ACTION), 1);
  const std::vector<Sent> nv = of_code(all, "NV");
  ASSERT_EQ(nv.size(), 1u);
  EXPECT_EQ(text(nv[0], 28, 64), "GRQT1");
  EXPECT_EQ(text(nv[0], 92, 64), "GRQNM");
  EXPECT_EQ(u16(nv[0], 156), 1);
}

// A purge's answers as a test scripts them.
struct PurgeStep {
  uint16_t rc, total, left, complete;
};
std::vector<PurgeStep> g_script;
size_t g_polls = 0;
uint16_t scripted(uint8_t* b, Window*, unsigned) {
  const PurgeStep s = g_script.at(g_polls++);
  bytes::store16le(b + RB_MQ_TOTAL, s.total);
  bytes::store16le(b + RB_MQ_NUM, s.left);
  bytes::store16le(b + RB_MQ_COMPLETE, s.complete);
  return s.rc;
}
struct Watch : PurgeWatch {
  std::vector<int> shown;
  size_t close_after = 0;  // progress values before the user closes; 0 never
  void progress(int percent) override { shown.push_back(percent); }
  bool closed() override { return close_after != 0 && shown.size() >= close_after; }
};

TEST_F(GuiReq, APurgeIsFollowedUntilItEndsFailsOrTheUserCloses) {
  struct Case {
    const char* name;
    PurgeStep first;
    std::vector<PurgeStep> polls;
    size_t close_after;
    int16_t rc;
    std::vector<int> shown;
  };
  const std::vector<Case> cases = {
      {"complete at once", {0, 10, 0, 1}, {}, 0, 0, {100}},
      {"a quarter left, then done", {0, 0, 0, 0}, {{0, 200, 50, 0}, {0, 200, 0, 1}}, 0, 0, {75, 100, 100}},
      {"an older purge finished", {0, 0, 0, 0}, {{GI_TC_OLD_PURGE, 0, 0, 0}}, 0, 0, {100}},
      {"a failing first answer", {RB_RC_NO_QUEUES, 0, 0, 0}, {}, 0, static_cast<int16_t>(RB_RC_NO_QUEUES), {100}},
      {"a failing poll", {0, 0, 0, 0}, {{0, 200, 150, 0}, {RB_RC_INTERNAL, 0, 0, 0}}, 0,
       static_cast<int16_t>(RB_RC_INTERNAL), {25, 100}},
      {"closed by the user", {0, 0, 0, 0}, {{0, 200, 150, 0}, {0, 200, 100, 0}}, 1, 0, {25, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_script = c.polls;
    g_polls = 0;
    Watch watch;
    watch.close_after = c.close_after;
    std::vector<uint8_t> block(gi_rb::kLargeBlock);
    gi_rb::begin(block.data(), RB_MANAGE_TCQ, gi_rb::kLargeBlock, gi_rb::kFirst);
    bytes::store32le(block.data() + RB_OFF_ANCHOR, 0x51);
    bytes::store16le(block.data() + RB_MQ_COMPLETE, c.first.complete);
    EXPECT_EQ(gi_purge_follow(block.data(), c.first.rc, "GRQT1", 1, watch, scripted, nullptr, kTitle), c.rc);
    EXPECT_EQ(watch.shown, c.shown);
    // Every poll the script allows was made, and no more.
    EXPECT_EQ(g_polls, c.close_after != 0 ? 1u : c.polls.size());
    if (g_polls != 0) {
      EXPECT_EQ(bytes::load32le(block.data() + RB_OFF_ANCHOR), 0x51u);
      EXPECT_EQ(bytes::load16le(block.data() + RB_OFF_LIST_FLAGS), gi_rb::kNext);
    }
  }
}

TEST_F(GuiReq, RowsFollowTheRecordsTheyComeFrom) {
  // The mapped function types: the flag word is compared whole.
  struct Type {
    uint16_t t;
    uint32_t f;
    uint16_t mapped;
  };
  for (const Type& c : std::vector<Type>{
           {10, 1, 9}, {10, 0x40, 25}, {10, 0x80, 26}, {5, 0x200, 24}, {8, 0x100, 27}, {10, 0x41, 10}, {5, 1, 5}})
    EXPECT_EQ(gi_map_type(c.t, c.f), c.mapped) << c.t << "/" << c.f;

  // The special times.
  struct When {
    sched_time t;
    bool special;
  };
  for (const When& c : std::vector<When>{{{0, 0, 0, 0, 0, 0, 0}, true},
                                         {{0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}, true},
                                         {{0, 0, 0, 0xFF, 0xFF, 0xFF, 0}, true},
                                         {{2027, 1, 1, 0, 0, 0, 0}, false},
                                         {{0, 0, 0, 0xFF, 0xFF, 0, 0}, false}})
    EXPECT_EQ(gi_date_set(&c.t), c.special) << c.t.year << " " << int(c.t.hour);

  // A domain's counters: function form in a request row, plan form in a
  // domain row (s2 and s5 differ by c8).
  std::vector<uint8_t> domain(980, 0);
  std::strcpy(reinterpret_cast<char*>(domain.data()), "GRQADM");
  std::strcpy(reinterpret_cast<char*>(domain.data() + 104), "GRQSRV");
  const uint16_t c[10] = {100, 10, 20, 5, 1, 2, 3, 4, 6, 7};
  for (int i = 0; i < 10; ++i) bytes::store16le(domain.data() + 430 + 2 * i, c[i]);
  bytes::store16le(domain.data() + 168, 10);
  bytes::store32le(domain.data() + 456, 0x40);
  req_entry row;
  std::memset(&row, 0xAA, sizeof row);
  get_request_convert(20, &row, domain.data());
  const std::vector<uint16_t> function_form = {0, 100, 73, 7, 5, 20, 1, 2, 3, 4, 6};
  EXPECT_EQ(std::vector<uint16_t>(row.stats, row.stats + 11), function_form);
  EXPECT_EQ(row.type, 25);
  EXPECT_EQ(std::string(row.name1), "GRQSRV");
  // Every byte the row does not name is zero, so that rows compare by their bytes.
  EXPECT_EQ(row.reserved1, 0);
  EXPECT_EQ(row.local, 0);
  EXPECT_EQ(row.reserved4[0] | row.reserved4[1], 0);
  req_domain drow;
  get_domain_convert(20, &drow, domain.data());
  const std::vector<uint16_t> plan_form = {100, 79, 7, 5, 14, 1, 2, 3, 4, 6};
  EXPECT_EQ(std::vector<uint16_t>(drow.stats, drow.stats + 10), plan_form);
  // In 16 bits: more taken away than counted wraps.
  bytes::store16le(domain.data() + 430, 1);
  get_request_convert(20, &row, domain.data());
  EXPECT_EQ(row.stats[2], static_cast<uint16_t>(1 - 10 - 7 - 4 - 6));
  // A converter for another record leaves its row zero.
  std::memset(&drow, 0xAA, sizeof drow);
  get_domain_convert(21, &drow, domain.data());
  EXPECT_EQ(drow.status | drow.severity | drow.type, 0);

  // A plan's root: plan-form statistics from its own counters, no read; any
  // other root reads its function record, and keeps its own text and zero
  // statistics when that read fails.
  std::vector<uint8_t> root(4224, 0);
  std::strcpy(reinterpret_cast<char*>(root.data()), "GRQADM");
  std::strcpy(reinterpret_cast<char*>(root.data() + 16), kServer);
  std::strcpy(reinterpret_cast<char*>(root.data() + 90), "the root's text");
  for (int i = 0; i < 10; ++i) bytes::store16le(root.data() + 3656 + 2 * i, c[i]);
  bytes::store16le(root.data() + 88, GI_TYPE_PLAN);
  get_request_convert(17, &row, root.data());
  EXPECT_EQ(std::vector<uint16_t>(row.stats + 1, row.stats + 11), plan_form);
  EXPECT_TRUE(of_code(exchanges(record()), "QE").empty());
  bytes::store16le(root.data() + 88, Q_INSTALL_REQ);
  get_request_convert(17, &row, root.data());
  EXPECT_EQ(of_code(exchanges(record()), "QE").size(), 1u);
  EXPECT_EQ(std::string(row.text), "the root's text");
  EXPECT_TRUE(std::all_of(row.stats, row.stats + 11, [](uint16_t v) { return v == 0; }));

  // A queue entry whose object name is empty shows its text at +1178.
  std::vector<uint8_t> entry(29416, 0);
  co_init_glob(ctx_, reinterpret_cast<dc_glob*>(entry.data() + 628));
  std::strcpy(reinterpret_cast<char*>(entry.data() + 1178), "a text of its own");
  bytes::store16le(entry.data() + 404, 17);
  get_queue_convert(2, &row, entry.data());
  EXPECT_EQ(std::string(row.text), "a text of its own");
  EXPECT_EQ(row.status, 17);
}

}  // namespace

namespace {

// The line kvxuitest's schedule scene journals once its dialog ended.
std::string schedule_line(const std::filesystem::path& journal) {
  std::string found;
  kvxtest::gui_wait(
      [&] {
        std::istringstream in(msg_test::read_file(journal));
        for (std::string l; std::getline(in, l);)
          if (l.rfind("schedule ", 0) == 0) found = l;
        return !found.empty();
      },
      30);
  return found;
}

TEST_F(GuiReq, ATimeChosenInTheScheduleDialogIsTheTimeOfTheInventoryTheServerQueues) {
  ASSERT_EQ(qlon({"ADDTG", "GRQT1", "-S", "GRQT1"}).rc, 0) << log();
  // The dialog opens on 14:30 of a day ahead; the user takes the hour up
  // once and presses OK.
  std::time_t ahead = std::time(nullptr) + 3 * 86400L;
  std::tm day{};
  localtime_r(&ahead, &day);
  const std::string date = std::to_string(day.tm_year + 1900) + "," + std::to_string(day.tm_mon + 1) + "," +
                           std::to_string(day.tm_mday);
  kvxtest::gui_environment();
  const std::filesystem::path journal = dir() / "journal";
  kvxtest::GuiProcess dialog;
  std::string error;
  ASSERT_TRUE(dialog.start("kvxuitest", {journal.string(), "schedule", "variant=immediate", "record=" + date + ",14,30,0,0"},
                           error))
      << error;
  ASSERT_FALSE(kvxtest::wait_frame(dialog, 1203).isNull());
  ASSERT_TRUE(dialog.act("key 1203 4015 Up"));
  ASSERT_TRUE(dialog.act("click 1203 4001"));
  const std::string line = schedule_line(journal);
  ASSERT_EQ(line.rfind("schedule result=4001 record=" + date + ",15,30,", 0), 0u) << line;
  dialog.end();

  // What the dialog left is what the inventory is sent with.
  sched_time chosen{};
  std::istringstream fields(line.substr(line.find("record=") + 7));
  unsigned f[7] = {};
  char comma = 0;
  fields >> f[0];
  for (int i = 1; i < 7; ++i) fields >> comma >> f[i];
  chosen.year = static_cast<uint16_t>(f[0]);
  uint8_t* rest[] = {&chosen.month, &chosen.day, &chosen.hour, &chosen.minute, &chosen.second, &chosen.reserved};
  for (int i = 0; i < 6; ++i) *rest[i] = static_cast<uint8_t>(f[i + 1]);
  char row[64] = "GRQT1";
  ContentsList list(10, 0, 1, 0, 20);
  list.AddItem(row);
  list.SelectItem(0, 1);
  freq_req once{};
  once.kind = 1;
  sched_time nb{}, na{};
  unsigned short set = 0, whole = 0, defaults = 0;
  int value = 0, second = 0, warning = 0, handler_warning = 0;
  results_entry res{};
  char object[] = "";
  ASSERT_EQ(rbapi_inventory(&list, 1, &once, &chosen, &nb, &na, &set, &whole, &defaults, &value, &second, object,
                            object, &res, &warning, &handler_warning, nullptr, kTitle),
            0)
      << res.text << log();
  // The request handler takes it and keeps it for that time.
  start_request_handler();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(road::wait_until([&] { return has(lsrq({"2"}).out, "WAITING"); }, 20)) << lsrq().out << log();
  const std::string shown = lsrq({"2", "-L"}).out;
  EXPECT_TRUE(has(shown, "RETRIEVE INVENTORY")) << shown;
  char when[24];
  std::strftime(when, sizeof when, "%m/%d/%y 15:30:00", &day);
  EXPECT_TRUE(has(shown, std::string("Scheduled date and time  . . . . : ") + when)) << shown;
}

}  // namespace
