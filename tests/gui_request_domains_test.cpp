// The request window's drill-down on a person's path at the first of two
// servers (cross_servers::EndToEnd: both with their real routers,
// gateways, request handler, scheduler and agent; A a remote-administration
// server, B's focal point): an install to A's own target and to B's is one
// request of two domains. qlongui REQ at A opens its domains, B's domain's
// targets and that target's details, each row and field as LSRQ lists it
// in its domain and target layouts, a PNG and a dump per step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/install.h"
#include "tests/road.h"
#include "tests/support/cross_servers.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/program_dir.h"
#include "tests/support/rb_blocks.h"

using kvxtest::Json;
using road::has;

namespace {

constexpr const char* kCf = "APP.TWO.REF.1";
// The administrator of A, who holds the authorize right: its requests
// carry the superuser mark, which is the authorization a target behind an
// SNA/DS connection can have (no authorize request crosses SNA/DS, and
// 'UA' reaches only a server's own targets).
constexpr const char* kAdmin = "BAUT";
constexpr const char* kAdminPassword = "bautpw1";
constexpr const char* kTitle = "Requests";
constexpr int kList = 4000, kOpen = 6886, kOk = 4001;
constexpr int kDomainsDialog = 1369, kTargetsDialog = 1370, kDetailsDialog = 1372;
constexpr int kDialogList = 5579, kMore = 4003;  // Targets... in the domains, Details... in the targets
constexpr int kDomain = 4125, kTarget = 4062, kCompleted = 4248, kMessages = 5404;
constexpr const char* kStatusLabel = "Status . . . . . . . . . . . . . : ";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The value after `label` in the block of LSRQ's listing `out` that names
// `server` (and `target`, when given), or what is missing.
std::string block_value(const std::string& out, const std::string& server, const std::string& target,
                        const std::string& label) {
  const std::string head = "Server . . . . . . . . . . . . . : " + server + "\n" +
                           (target.empty() ? "" : "Target . . . . . . . . . . . . . : " + target + "\n");
  const size_t at = out.find(head);
  if (at == std::string::npos) return "no block of " + server + " " + target;
  const size_t end = out.find("\n\n", at);
  const size_t l = out.find(label, at);
  if (l == std::string::npos || (end != std::string::npos && l > end)) return "";
  return out.substr(l + label.size(), out.find('\n', l) - l - label.size());
}

// A time as the details show it ("Fri Jan 15 08:10:00 2027") in the
// command line's form ("01/15/27 08:10:00"), or the text unchanged.
std::string as_listed(const std::string& shown) {
  std::tm tm{};
  const char* end = strptime(shown.c_str(), "%a %b %d %H:%M:%S %Y", &tm);
  if (end == nullptr || *end != '\0') return shown;
  char text[32] = "";
  std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &tm);
  return text;
}

class GuiRequestDomains : public cross_servers::EndToEnd {
 protected:
  GuiRequestDomains() { a_configuration_ = "REMOTE_ADMIN_SERVER"; }
  // B takes change-management requests from A only as from its focal
  // point; A's administrator.
  void configure_more() override {
    EndToEnd::configure_more();
    ASSERT_TRUE(b_.check([](CO_CTX c) {
      cross_servers::require_ok(cross_servers::put_server(c, "SRVA", "SRVA", "SRVA", DB_TARGET_PUSH | DB_TARGET_FOCAL),
                                "A as B's focal point");
      return true;
    })) << b_.log();
    ASSERT_TRUE(a_.check([](CO_CTX c) {
      cross_servers::require_ok(rb_blocks::put_profile(c, "BAUTH", rb_blocks::kEveryRight), "profile");
      cross_servers::require_ok(rb_blocks::put_user(c, kAdmin, kAdminPassword, "BAUTH", 3, true, {}), "user");
      return true;
    })) << a_.log();
  }
  void SetUp() override {
    EndToEnd::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    start_programs_at_a();
    start_request_handler();
    start_scheduler();
    ASSERT_EQ(b_.spawn(agent_, b_programs_ ? b_programs_->program("kvxcmps") : road::bin() + "/kvxcmps"), 0);
    build_at_a_and_b();
    if (HasFatalFailure()) return;
    ::setenv("kvxcfg", a_.dir().c_str(), 1);
    // The install and the GUI's session are the administrator's.
    ::setenv("KVXUSER", kAdmin, 1);
    ::setenv("KVXPASSWORD", kAdminPassword, 1);
    plat::install_reset();
    kvxtest::install_gui_help(a_.dir());
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec"), 0);
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    EndToEnd::TearDown();
  }
  // The change file of one object, built at A and (unless a test keeps it
  // out of B's catalog) at B alike; the object goes under the test's
  // directory (A's agent works on the host's files, B's in its sandbox).
  void build_at_a_and_b() {
    const std::filesystem::path src = a_.dir() / "src" / "app.txt";
    std::filesystem::create_directories(src.parent_path());
    msg_test::write_file(src, "the app, version 1\n");
    for (const tcp_servers::Server* s : {&a_, &b_}) {
      if (s == &b_ && !build_at_b_) continue;
      const std::filesystem::path prof = s->dir() / "app.prof";
      msg_test::write_file(prof, road::one_file_profile(kCf, "A change file", (s->dir() / "repos" / "app").string(),
                                                        src.string(), (a_.dir() / "installed" / "app.txt").string()));
      const road::Ran bld = qlon_at(*s, {"BLD", prof.string()});
      ASSERT_EQ(bld.rc, 0) << bld.out << s->log();
    }
  }
  // Every target block of LSRQ -W at A in `status`, `n` of them.
  bool all_targets(size_t n, const std::string& status, road::Ran* listed) const {
    *listed = qlon_at(a_, {"LSRQ", "-W", "*"});
    size_t seen = 0;
    for (size_t at = listed->out.find(kStatusLabel); at != std::string::npos;
         at = listed->out.find(kStatusLabel, at + 1), ++seen)
      if (listed->out.compare(at + std::string(kStatusLabel).size(), status.size() + 1, status + "\n") != 0)
        return false;
    return seen == n;
  }
  // Both clocks moved on until `done` holds for A's target listing (the
  // reports of B's agent come back over the connection).
  void until_listed(const std::function<bool(road::Ran*)>& done) {
    road::Ran listed;
    uint32_t now = tcp_servers::kStart + 200;
    ASSERT_TRUE(router_fixture::until([&] {
      now += 100;
      a_.set_clock(now);
      b_.set_clock(now);
      return done(&listed);
    }, std::chrono::minutes(3))) << listed.out << a_.log() << b_.log();
  }
  // Every target of A's requests Successful.
  void until_done(size_t n_targets) {
    until_listed([&](road::Ran* listed) { return all_targets(n_targets, "SUCCESSFUL", listed); });
  }
  // A command of B's command line by B's user of every right (A's
  // administrator, the session's user here, is not one of B's).
  road::Ran qlon_as_b_user(const std::vector<std::string>& words) const {
    ::setenv("KVXUSER", cross_servers::kUser, 1);
    ::setenv("KVXPASSWORD", cross_servers::kPassword, 1);
    const road::Ran ran = qlon_at(b_, words);
    ::setenv("KVXUSER", kAdmin, 1);
    ::setenv("KVXPASSWORD", kAdminPassword, 1);
    return ran;
  }
  const Json& control(const Json& dump, int frame, int id) {
    static const Json none;
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? (*f)["controls"].withId(id) : none;
  }
  std::vector<std::vector<std::string>> rows(int frame) {
    const Json dump = gui_.dump();
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? kvxtest::list_cells(*f, frame == kvxtest::kTopFrame ? kList : kDialogList)
                        : std::vector<std::vector<std::string>>{};
  }
  // The row of `frame`'s list whose cell `column` is `name`, or -1.
  int row_of(int frame, const std::string& name, size_t column = 0) {
    const auto listed = rows(frame);
    for (size_t i = 0; i < listed.size(); ++i)
      if (listed[i].size() > column && listed[i][column] == name) return static_cast<int>(i);
    return -1;
  }
  // Row `row` of `frame`'s list chosen and `button` pressed: `next` shown.
  void open_from(int frame, int list, int row, const std::string& action, int next) {
    ASSERT_GE(row, 0);
    ASSERT_TRUE(gui_.act("click " + std::to_string(frame) + " " + std::to_string(list) + " " + std::to_string(row)));
    ASSERT_TRUE(gui_.act(action));
    ASSERT_FALSE(kvxtest::wait_frame(gui_, next).isNull()) << kvxtest::shown_frames(gui_);
  }

  std::string artifacts_;
  // B's agent's programs when a test gives them (else the build's).
  std::unique_ptr<test_support::ProgramDir> b_programs_;
  bool build_at_b_ = true;
  road::Program exec_;
  kvxtest::GuiProcess gui_;
};

// The administrator installs the change file on A's own target and B's. In qlongui's request
// window the install's row opens on its two domains, each with its status
// as LSRQ -DS lists it; B's domain opens on its target with its domain and
// state, and that target's details give its domain, target, completion
// time and the outcome's message as LSRQ -W lists them.
TEST_F(GuiRequestDomains, AnInstallToATargetOfEachServerOpensOnItsTwoDomainsAndBsTargetAsLsrqListsThem) {
  const road::Ran inst = qlon_at(a_, {"INST", kCf, "-W", "SRVA", "-W", "SRVB"});
  ASSERT_EQ(inst.rc, 0) << inst.out << a_.log();
  go();
  until_done(2);
  if (HasFatalFailure()) return;

  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"REQ"}, "", "", kTitle, error)) << error << a_.log();
  constexpr int F = kvxtest::kTopFrame;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows(F).size() == 1; }, 30)) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "request");
  ASSERT_NO_FATAL_FAILURE(open_from(F, kList, 0, "menu 1000 " + std::to_string(kOpen), kDomainsDialog));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows(kDomainsDialog).size() == 2; }, 30)) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "domains");
  const std::string domains = qlon_at(a_, {"LSRQ", "-DS", "*"}).out;
  std::vector<std::string> names;
  for (const auto& r : rows(kDomainsDialog)) {
    names.push_back(r[0]);
    EXPECT_EQ(r[1], "Install");
    EXPECT_EQ(upper(r[2]), block_value(domains, r[0], "", kStatusLabel)) << r[0] << "\n" << domains;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SRVA", "SRVB"}));

  ASSERT_NO_FATAL_FAILURE(open_from(kDomainsDialog, kDialogList, row_of(kDomainsDialog, "SRVB"),
                                    "click " + std::to_string(kDomainsDialog) + " " + std::to_string(kMore),
                                    kTargetsDialog));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows(kTargetsDialog).size() == 1; }, 30)) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "targets-of-b");
  const std::string targets = qlon_at(a_, {"LSRQ", "-W", "*"}).out;
  const auto t = rows(kTargetsDialog)[0];
  EXPECT_EQ(t[0], "SRVB");
  EXPECT_EQ(t[1], "SRVB");
  EXPECT_EQ(t[2], "Install");
  EXPECT_EQ(upper(t[3]), block_value(targets, "SRVB", "SRVB", kStatusLabel)) << targets;

  ASSERT_NO_FATAL_FAILURE(open_from(kTargetsDialog, kDialogList, 0,
                                    "click " + std::to_string(kTargetsDialog) + " " + std::to_string(kMore),
                                    kDetailsDialog));
  const Json dump = gui_.step(artifacts_, "target-details");
  EXPECT_EQ(control(dump, kDetailsDialog, kDomain)["text"].asString(), "SRVB");
  EXPECT_EQ(control(dump, kDetailsDialog, kTarget)["text"].asString(), "SRVB");
  // To the second (the clocks move from a whole minute in steps of 100 s:
  // a completion's seconds are 00, 20 or 40).
  const std::string completed = block_value(targets, "SRVB", "SRVB", "Completed  . . . . . . . . . . . : ");
  EXPECT_EQ(as_listed(control(dump, kDetailsDialog, kCompleted)["text"].asString()), completed) << targets;
  EXPECT_EQ(completed.size(), 17u) << "a completion time: " << completed;
  const std::string message = block_value(targets, "SRVB", "SRVB", "Report message . . . . . . . . . : ");
  const Json& lines = control(dump, kDetailsDialog, kMessages)["lines"];
  ASSERT_EQ(lines.size(), message.empty() ? 0u : 1u) << targets;
  if (!message.empty()) {
    EXPECT_EQ(lines[0].asString(), message);
  }
  for (int frame : {kDetailsDialog, kTargetsDialog, kDomainsDialog}) {
    ASSERT_TRUE(gui_.act("click " + std::to_string(frame) + " " + std::to_string(kOk)));
    EXPECT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), frame) == nullptr; }, 10)) << frame;
  }
}

// How the install fails at B: B's agent runs the scripted driver, which
// fails it with a sense code that B's request handler makes an error (8);
// or the change file is not in B's catalog, and B's request handler fails
// the function itself. The sense code A then lists for B's target.
struct FailureAtB {
  const char* name;
  bool catalogued_at_b;
  const char* sense;
};
void PrintTo(const FailureAtB& f, std::ostream* os) { *os << f.name; }

class GuiRequestDomainsFailedAtB : public GuiRequestDomains, public ::testing::WithParamInterface<FailureAtB> {
 protected:
  void configure_more() override {
    GuiRequestDomains::configure_more();
    build_at_b_ = GetParam().catalogued_at_b;
    if (!build_at_b_) return;
    b_programs_ = std::make_unique<test_support::ProgramDir>();
    b_programs_->replace("kvxcmi", "kvxtdrv");
    std::filesystem::create_directories(b_.dir() / "work");
    msg_test::write_file(b_.dir() / "work" / "kvxtdrv.script", "result 2 0838 0099\nslot 999 4\n");
    const std::filesystem::path table = b_.dir() / "db" / "errtolvl";
    msg_test::write_file(table, msg_test::read_file(table) + "0838:0099 ERROR\n");
  }
};

// An install that fails at B's target: B's failure report reaches A (B's
// sender sends it without a Server Object to open), where B's target, B's
// domain and the request end Failed, B's target with the sense code and
// the message that B lists for it; A's own target is Successful. B names
// the request by A's administrator whole.
TEST_P(GuiRequestDomainsFailedAtB, BsFailureReportReachesAAndEndsItsDomainAndTheRequestFailedWithBsMessage) {
  const road::Ran inst = qlon_at(a_, {"INST", kCf, "-W", "SRVA", "-W", "SRVB"});
  ASSERT_EQ(inst.rc, 0) << inst.out << a_.log();
  go();
  until_listed([&](road::Ran* listed) {
    *listed = qlon_at(a_, {"LSRQ", "-W", "*"});
    return block_value(listed->out, "SRVA", "SRVA", kStatusLabel) == "SUCCESSFUL" &&
           block_value(listed->out, "SRVB", "SRVB", kStatusLabel) == "FAILED";
  });
  if (HasFatalFailure()) return;
  const std::string domains = qlon_at(a_, {"LSRQ", "-DS", "*"}).out;
  EXPECT_EQ(block_value(domains, "SRVB", "", kStatusLabel), "FAILED") << domains;
  EXPECT_EQ(block_value(domains, "SRVA", "", kStatusLabel), "SUCCESSFUL") << domains;
  road::Ran request;
  EXPECT_TRUE(request_at_a("FAILED", &request)) << request.out;
  constexpr const char* kMessageLabel = "Report message . . . . . . . . . : ";
  constexpr const char* kSenseLabel = "SNA sense  . . . . . . . . . . . : ";
  const std::string at_b = qlon_as_b_user({"LSRQ", "-OS", "SRVA", "-OU", "*", "-W", "*"}).out;
  const std::string at_a = qlon_at(a_, {"LSRQ", "-W", "*"}).out;
  EXPECT_EQ(block_value(at_a, "SRVB", "SRVB", kSenseLabel), GetParam().sense) << at_a;
  EXPECT_EQ(block_value(at_b, "SRVB", "SRVB", kSenseLabel), GetParam().sense) << at_b;
  EXPECT_TRUE(has(at_b, "Request identifier . . . . . . . : SRVA BAUT ")) << at_b;
  const std::string message = block_value(at_b, "SRVB", "SRVB", kMessageLabel);
  EXPECT_TRUE(message.starts_with("KVX") && message.find('?') == std::string::npos) << at_b;
  EXPECT_EQ(block_value(at_a, "SRVB", "SRVB", kMessageLabel), message) << at_a << at_b;
  EXPECT_EQ(b_.logged("KVXTC057E"), 0u) << b_.log();
  EXPECT_EQ(a_.logged("KVXRQ066W"), 0u) << a_.log();
}

INSTANTIATE_TEST_SUITE_P(Ways, GuiRequestDomainsFailedAtB,
                         ::testing::Values(FailureAtB{"ByItsDriver", true, "0838:0099"},
                                           FailureAtB{"NotInItsCatalog", false, "089a:0001"}),
                         [](const ::testing::TestParamInfo<FailureAtB>& info) { return info.param.name; });

}  // namespace
