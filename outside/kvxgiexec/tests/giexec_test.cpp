// The request executor: its handling of one block with a scripted server
// (what it stores of a session and what it never stores), and the program
// serving two GUI runs' areas side by side until it is told to end.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "guiutil/swsrvcon.h"
#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/start/start.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxgiexec/giexec.h"
#include "platform/process.h"
#include "ui/framework/gi_area.h"

using namespace msg_test;
using co::bytes::load16le;
using co::bytes::store16le;

namespace {

// The scripted server: 'ON' and 'PW' answered 0 unless the user is "BAD";
// every answer marks byte 30 so that the test sees it went back.
uint16_t scripted_rb(CO_CTX, void* block) {
  auto* b = static_cast<uint8_t*>(block);
  const bool bad = load16le(b) == RB_START_API && std::memcmp(b + RB_ON_USER, "BAD", 4) == 0;
  const uint16_t rc = bad ? RB_RC_BAD_PWD : 0;
  store16le(b + RB_OFF_RC, rc);
  b[30] = 0xA5;
  return rc;
}

std::vector<uint8_t> start_block(const char* user, const char* password) {
  std::vector<uint8_t> b(RB_START_API_LEN, 0);
  store16le(b.data() + RB_OFF_CODE, RB_START_API);
  store16le(b.data() + RB_OFF_LENGTH, RB_START_API_LEN);
  std::strcpy(reinterpret_cast<char*>(b.data() + RB_ON_USER), user);
  std::strcpy(reinterpret_cast<char*>(b.data() + RB_ON_USER_PWD), password);
  std::strcpy(reinterpret_cast<char*>(b.data() + RB_ON_TARGET_PWD), "TARGETPW");
  return b;
}

bool has(const uint8_t* bytes, size_t n, const char* text) {
  const size_t len = std::strlen(text);
  for (size_t i = 0; i + len <= n; ++i)
    if (std::memcmp(bytes + i, text, len) == 0) return true;
  return false;
}

TEST(Giexec, AnAnsweredStartIsStoredWithoutItsPasswords) {
  auto area = std::make_unique<gi_shared_area>();
  std::memset(area.get(), 0, sizeof *area);
  gi_store(area->session_lost, uint16_t{1});
  GiexecSession session;
  const auto on = start_block("ADMIN", "SECRET1");
  std::memcpy(area->rb_buffer, on.data(), on.size());
  giexec_serve_block(nullptr, area.get(), session, scripted_rb);

  EXPECT_EQ(area->rb_buffer[30], 0xA5);  // the answer, in place
  EXPECT_EQ(load16le(area->start_data + RB_OFF_CODE), RB_START_API);
  EXPECT_STREQ(reinterpret_cast<const char*>(area->start_data + RB_ON_USER), "ADMIN");
  EXPECT_EQ(area->session_lost, 0);
  EXPECT_EQ(area->session_selector, 1);
  // No password anywhere in what the area keeps between hand-offs.
  EXPECT_FALSE(has(area->start_data, GI_START_DATA_LEN, "SECRET1"));
  EXPECT_FALSE(has(area->start_data, GI_START_DATA_LEN, "TARGETPW"));
  EXPECT_EQ(area->password[0], '\0');
  // The executor keeps the start it proved in its own memory.
  EXPECT_EQ(session.start_block, on);

  // A refused start changes nothing that was stored.
  const auto bad = start_block("BAD", "WRONG");
  std::memcpy(area->rb_buffer, bad.data(), bad.size());
  giexec_serve_block(nullptr, area.get(), session, scripted_rb);
  EXPECT_STREQ(reinterpret_cast<const char*>(area->start_data + RB_ON_USER), "ADMIN");
  EXPECT_EQ(area->session_selector, 1);
  EXPECT_EQ(session.start_block, on);
}

TEST(Giexec, TheFirstAcceptedPasswordCheckIsKept) {
  auto area = std::make_unique<gi_shared_area>();
  std::memset(area.get(), 0, sizeof *area);
  GiexecSession session;
  for (const char* pw : {"FIRST", "SECOND"}) {
    std::vector<uint8_t> b(RB_CHECK_PWD_LEN, 0);
    store16le(b.data() + RB_OFF_CODE, RB_CHECK_PWD);
    store16le(b.data() + RB_OFF_LENGTH, RB_CHECK_PWD_LEN);
    std::strcpy(reinterpret_cast<char*>(b.data() + RB_PW_USER_PWD), pw);
    std::memcpy(area->rb_buffer, b.data(), b.size());
    giexec_serve_block(nullptr, area.get(), session, scripted_rb);
  }
  ASSERT_EQ(session.password_block.size(), RB_CHECK_PWD_LEN);
  EXPECT_STREQ(reinterpret_cast<const char*>(session.password_block.data() + RB_PW_USER_PWD), "FIRST");
}

TEST(Giexec, ABlockWithALengthOutsideTheBufferIsAnsweredWithoutAServer) {
  auto area = std::make_unique<gi_shared_area>();
  GiexecSession session;
  for (uint16_t length : {uint16_t(0), uint16_t(27), uint16_t(32768), uint16_t(0xFFFF)}) {
    std::memset(area.get(), 0, sizeof *area);
    store16le(area->rb_buffer + RB_OFF_LENGTH, length);
    giexec_serve_block(nullptr, area.get(), session, [](CO_CTX, void*) -> uint16_t {
      ADD_FAILURE() << "handed to the server";
      return 0;
    });
    EXPECT_EQ(load16le(area->rb_buffer + RB_OFF_RC), RB_RC_SHORT_BLOCK) << length;
  }
}

// A scripted server that keeps sessions: each 'ON' gets the next handle;
// a 'PW' is accepted when its password is "FIRST" and its handle is the
// last one given; any other block answers `next_rc` (0 unless a test sets
// it). Every block it was handed is kept as it came.
struct SessionServer {
  static inline std::vector<std::vector<uint8_t>> seen;
  static inline uint32_t last_handle = 0;
  static inline uint16_t next_rc = 0;
  static void reset() { seen.clear(), last_handle = 0, next_rc = 0; }
  static uint16_t rb(CO_CTX, void* block) {
    auto* b = static_cast<uint8_t*>(block);
    seen.emplace_back(b, b + load16le(b + RB_OFF_LENGTH));
    uint16_t rc = next_rc;
    if (load16le(b) == RB_START_API) {
      rc = 0;
      co::bytes::store32le(b + RB_OFF_HANDLE, ++last_handle);
    } else if (load16le(b) == RB_CHECK_PWD) {
      const bool right = std::strcmp(reinterpret_cast<char*>(b + RB_PW_USER_PWD), "FIRST") == 0 &&
                         co::bytes::load32le(b + RB_OFF_HANDLE) == last_handle;
      rc = right ? 0 : RB_RC_BAD_PWD;
    }
    store16le(b + RB_OFF_RC, rc);
    return rc;
  }
};

std::vector<uint8_t> check_block(const char* password, uint32_t handle) {
  std::vector<uint8_t> b(RB_CHECK_PWD_LEN, 0);
  store16le(b.data() + RB_OFF_CODE, RB_CHECK_PWD);
  store16le(b.data() + RB_OFF_LENGTH, RB_CHECK_PWD_LEN);
  co::bytes::store32le(b.data() + RB_OFF_HANDLE, handle);
  std::strcpy(reinterpret_cast<char*>(b.data() + RB_PW_USER_PWD), password);
  return b;
}

// Hands `b` to the executor through the area's buffer; the answer.
std::vector<uint8_t> serve(gi_shared_area* area, GiexecSession& session, std::vector<uint8_t> b) {
  std::memcpy(area->rb_buffer, b.data(), b.size());
  giexec_serve_block(nullptr, area, session, SessionServer::rb);
  return {area->rb_buffer, area->rb_buffer + b.size()};
}

// The 'ON' the GUI builds to start its session again: the user of the
// start data at 300, whose passwords are blank.
std::vector<uint8_t> restart_block(const gi_shared_area* area) {
  std::vector<uint8_t> b = start_block("", "");
  std::memcpy(b.data() + RB_ON_USER, area->start_data + RB_ON_USER, 16);
  std::memset(b.data() + RB_ON_TARGET_PWD, 0, RB_ON_TARGET_PWD_LEN);
  return b;
}

struct LoggedOn {
  LoggedOn() {
    SessionServer::reset();
    std::memset(area.get(), 0, sizeof *area);
    serve(area.get(), session, start_block("ADMIN", "SECRET1"));
    serve(area.get(), session, check_block("FIRST", 1));
  }
  std::unique_ptr<gi_shared_area> area = std::make_unique<gi_shared_area>();
  GiexecSession session;
};

TEST(Giexec, ATransportCodeMarksTheSessionLost) {
  const struct {
    uint16_t rc;
    uint16_t lost;
  } cases[] = {{0x3001, 1}, {0x3005, 1}, {0x3091, 1}, {0x701B, 1}, {0, 0}, {RB_RC_BAD_PWD, 0}, {RB_RC_USER_PWD, 0}};
  for (const auto& c : cases) {
    LoggedOn on;
    SessionServer::next_rc = c.rc;
    std::vector<uint8_t> dt(40, 0);
    store16le(dt.data() + RB_OFF_CODE, RB_DATE_TIME);
    store16le(dt.data() + RB_OFF_LENGTH, 40);
    const auto answer = serve(on.area.get(), on.session, dt);
    EXPECT_EQ(load16le(answer.data() + RB_OFF_RC), c.rc);
    EXPECT_EQ(gi_load(on.area->session_lost), c.lost) << std::hex << c.rc;
  }
}

TEST(Giexec, ALostSessionStartedAgainIsProvedWithTheKeptPasswords) {
  LoggedOn on;
  gi_shared_area* area = on.area.get();
  giexec_lose_session(area, RB_XPORT_FAIL);
  const size_t before = SessionServer::seen.size();

  // The first process builds its 'ON' from its own copy of the answer,
  // where the server left its marker in the password field.
  std::vector<uint8_t> first_process = restart_block(area);
  std::strcpy(reinterpret_cast<char*>(first_process.data() + RB_ON_USER_PWD), RB_PWD_ASK);
  const auto answer = serve(area, on.session, first_process);
  EXPECT_EQ(load16le(answer.data() + RB_OFF_RC), 0);
  // The server got the first start's passwords, then the kept 'PW' under
  // the new session.
  ASSERT_EQ(SessionServer::seen.size(), before + 2);
  const auto& on_sent = SessionServer::seen[before];
  EXPECT_STREQ(reinterpret_cast<const char*>(on_sent.data() + RB_ON_USER_PWD), "SECRET1");
  EXPECT_STREQ(reinterpret_cast<const char*>(on_sent.data() + RB_ON_TARGET_PWD), "TARGETPW");
  const auto& pw_sent = SessionServer::seen[before + 1];
  EXPECT_EQ(load16le(pw_sent.data()), RB_CHECK_PWD);
  EXPECT_EQ(co::bytes::load32le(pw_sent.data() + RB_OFF_HANDLE), 2u);
  // The GUI has the new session, and no password came back to it or
  // stayed in the area.
  EXPECT_EQ(co::bytes::load32le(answer.data() + RB_OFF_HANDLE), 2u);
  EXPECT_FALSE(has(answer.data(), answer.size(), "SECRET1"));
  EXPECT_FALSE(has(answer.data(), answer.size(), "TARGETPW"));
  EXPECT_EQ(gi_load(area->session_lost), 0);
  EXPECT_EQ(area->session_selector, 2);
  EXPECT_EQ(co::bytes::load32le(area->start_data + RB_OFF_HANDLE), 2u);
  EXPECT_FALSE(has(area->start_data, GI_START_DATA_LEN, "SECRET1"));

  // Lost again: the kept passwords still prove the next one.
  giexec_lose_session(area, RB_XPORT_FAIL);
  EXPECT_EQ(load16le(serve(area, on.session, restart_block(area)).data() + RB_OFF_RC), 0);
  EXPECT_EQ(co::bytes::load32le(SessionServer::seen.back().data() + RB_OFF_HANDLE), 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(SessionServer::seen.back().data() + RB_PW_USER_PWD), "FIRST");
}

TEST(Giexec, OnlyTheSessionsOwnUserWithBlankPasswordsIsStartedAgain) {
  {
    // A refused proof fails the start, and the session stays lost.
    LoggedOn on;
    on.session.password_block = check_block("WRONG", 0);
    giexec_lose_session(on.area.get(), RB_XPORT_FAIL);
    const auto answer = serve(on.area.get(), on.session, restart_block(on.area.get()));
    EXPECT_EQ(load16le(answer.data() + RB_OFF_RC), RB_RC_BAD_PWD);
    EXPECT_EQ(gi_load(on.area->session_lost), 1);
    EXPECT_EQ(on.area->session_selector, 1);
  }
  // Another user, or a password given: the 'ON' goes as it came.
  for (const auto& [user, password] : {std::pair{"OTHER", ""}, std::pair{"ADMIN", "TYPED"}}) {
    LoggedOn on;
    giexec_lose_session(on.area.get(), RB_XPORT_FAIL);
    const size_t before = SessionServer::seen.size();
    serve(on.area.get(), on.session, start_block(user, password));
    ASSERT_EQ(SessionServer::seen.size(), before + 1) << user << " no 'PW' of the executor's";
    EXPECT_STREQ(reinterpret_cast<const char*>(SessionServer::seen.back().data() + RB_ON_USER_PWD), password);
  }
  // While the session is not lost, a blank 'ON' of the same user is a new
  // logon like any other.
  LoggedOn on;
  const size_t before = SessionServer::seen.size();
  serve(on.area.get(), on.session, restart_block(on.area.get()));
  EXPECT_EQ(SessionServer::seen.size(), before + 1);
  EXPECT_TRUE(on.session.password_block.empty()) << "a new logon is proved by its own 'PW'";
}

TEST(Giexec, OnlyTheAreasOfGuiRunsAreServed) {
  EXPECT_EQ(giexec_area_of_label("QLonm:GI0000abcd"), "GI0000abcd");
  EXPECT_EQ(giexec_area_of_label("QLonm:GI0000abc"), "");
  EXPECT_EQ(giexec_area_of_label("QLonm:GIxyz0abcd"), "");
  EXPECT_EQ(giexec_area_of_label("QLonm:SCHEDULER01"), "");
}

// Two GUI runs' areas, as their first processes make them.
struct GuiRun {
  GuiRun(CO_CTX ctx, uint32_t pid) {
    gi_area_name(pid, name);
    area = static_cast<gi_shared_area*>(co_malloc(ctx, GI_AREA_SIZE, CO_SHRMEM, name));
    area->area_size = GI_AREA_SIZE;
    area->n_processes = 1;
    gi_rb_cf_init(ctx, &access, name);
  }
  char name[11];
  gi_shared_area* area;
  rbapi_access access{};
};

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(GiexecProgram, ServesTwoRunsSideBySideAndTellsBothWhenItEnds) {
  Install inst;
  Task task("gitest");
  GuiRun one(task.ctx(), 0x11111111), two(task.ctx(), 0x22222222), idle(task.ctx(), 0x33333333);
  // A secondary GUI program's area: the administration GUI's layout cut at
  // its window table, its own size at 256. No executor serves it.
  char secondary_name[11];
  gi_area_name(0x44444444, secondary_name);
  auto* secondary = static_cast<uint8_t*>(co_malloc(task.ctx(), SW_AREA_SIZE, CO_SHRMEM, secondary_name));
  ASSERT_NE(secondary, nullptr);
  store16le(secondary + offsetof(gi_shared_area, area_size), static_cast<uint16_t>(SW_AREA_SIZE));
  store16le(secondary + offsetof(gi_shared_area, n_processes), 1);
  const std::vector<uint8_t> secondary_before(secondary, secondary + SW_AREA_SIZE);
  // The idle run hands nothing off: its buffer stays as it is, whatever
  // its events held when they were made.
  store16le(idle.area->rb_buffer + RB_OFF_RC, 0xBEEF);
  plat::Process exec;
  ASSERT_EQ(exec.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxgiexec", {}), 0);
  ASSERT_TRUE(eventually([&] {
    return gi_load(one.area->executor_pid) == static_cast<uint32_t>(exec.pid()) &&
           gi_load(two.area->executor_pid) == static_cast<uint32_t>(exec.pid());
  }));
  // A date-and-time block without a session: each run's block comes back
  // answered at its own length, the server road's transport code in it.
  for (GuiRun* run : {&one, &two}) {
    std::vector<uint8_t> b(64, 0x33);
    store16le(b.data() + RB_OFF_CODE, RB_DATE_TIME);
    store16le(b.data() + RB_OFF_LENGTH, 40);
    store16le(b.data() + RB_OFF_RC, 0);
    uint16_t rc = 0;
    ASSERT_EQ(gi_handoff(task.ctx(), &run->access, run->area, b.data(), "CAT", &rc), GiHandoff::answered) << run->name;
    EXPECT_EQ(rc, RB_XPORT_FAIL) << run->name;
    EXPECT_EQ(load16le(b.data() + RB_OFF_RC), RB_XPORT_FAIL);
    for (size_t i = 40; i < b.size(); ++i) ASSERT_EQ(b[i], 0x33) << run->name << " at " << i;
  }
  // Ended: both areas say so, and no block is handed off any more.
  kill(exec.pid(), SIGTERM);
  int code = -1;
  ASSERT_EQ(exec.wait(30000, code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(load16le(idle.area->rb_buffer + RB_OFF_RC), 0xBEEF) << "the events' first signal is no block";
  // The executor scanned it with the others and left every byte of it.
  EXPECT_EQ(std::vector<uint8_t>(secondary, secondary + SW_AREA_SIZE), secondary_before);
  for (GuiRun* run : {&one, &two}) {
    EXPECT_EQ(gi_load(run->area->quit_all), 1) << run->name;
    std::vector<uint8_t> b(40, 0);
    store16le(b.data() + RB_OFF_LENGTH, 40);
    uint16_t rc = 0;
    EXPECT_EQ(gi_handoff(task.ctx(), &run->access, run->area, b.data(), "CAT", &rc), GiHandoff::quitting);
  }
}

// The executor can scan a run's segment before its first process wrote the
// area's size: it waits for the size instead of passing the run over for
// good, which left that GUI without a server.
TEST(GiexecProgram, ARunWhoseSizeIsWrittenAfterTheScanIsServed) {
  Install inst;
  Task task("gitest");
  char name[11];
  gi_area_name(0x55555555, name);
  auto* area = static_cast<gi_shared_area*>(co_malloc(task.ctx(), GI_AREA_SIZE, CO_SHRMEM, name));
  ASSERT_NE(area, nullptr);
  area->n_processes = 1;
  plat::Process exec;
  ASSERT_EQ(exec.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxgiexec", {}), 0);
  const auto attachments = [&] {
    co_req_croca_sema4();
    int n = 0;
    for (const CO_SMCB& e : croca->smcb)
      if (std::string("QLonm:") + name == e.name) n = e.count;
    co_clear_croca_sema4();
    return n;
  };
  ASSERT_TRUE(eventually([&] { return attachments() == 2; })) << "the executor found the segment";
  EXPECT_EQ(gi_load(area->executor_pid), 0u);
  area->area_size = GI_AREA_SIZE;
  rbapi_access access{};
  ASSERT_EQ(gi_rb_cf_init(task.ctx(), &access, name), 0);
  EXPECT_TRUE(eventually([&] { return gi_load(area->executor_pid) == static_cast<uint32_t>(exec.pid()); }));
  kill(exec.pid(), SIGTERM);
  int code = -1;
  ASSERT_EQ(exec.wait(30000, code), 0);
  EXPECT_EQ(code, 0);
}

// A session's list task ends after the session has let it go: the
// executor's end waits for it, as the program's exit would free what the
// task's own end still uses.
std::atomic<bool> slow_task_ended{false};
uint16_t slow_task(CO_CTX, const CO_TASK_ENTRY*, int, char**) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  slow_task_ended.store(true);
  return 0;
}

TEST(GiexecProgram, ItsEndWaitsForTheTasksOfItsSessions) {
  Install inst;
  Task task("gitest");
  const CO_TASK_ENTRY tasks[] = {{"gislow", slow_task, 0, nullptr}, {"", nullptr, 0, nullptr}};
  char name[] = "gislow";
  char* argv[] = {name, nullptr};
  ASSERT_EQ(co_create_task_in(task.ctx(), tasks, "gislow", 1, argv), 0);
  // The executor's thread starts with the request blocked (it inherits this
  // thread's mask), so that it stays pending for the executor alone.
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &before);
  uint16_t rc = 1;
  std::thread executor([&] {
    GiexecControls none;
    rc = giexec_run(task.ctx(), none);
  });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_kill(executor.native_handle(), SIGTERM);
  executor.join();
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(slow_task_ended.load()) << "the executor ended before the task it had started";
}

}  // namespace
