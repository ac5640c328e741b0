// The request executor's handling of one block and its serving of the
// installation's GUI shared areas (giexec.h).
//
// Per area it puts its process id at 34740 once it serves the area, so that
// a waiting GUI process can tell when it has gone, and never writes the
// password field at 276. On SIGTERM it sets quit_all (298) in every area it
// serves, answers the block it holds and ends; an area no GUI process holds
// any more is let go.
#include "outside/kvxgiexec/giexec.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <string_view>
#include <thread>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"

namespace {

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;

constexpr int32_t kSliceMs = 250;
// How long the end waits for the tasks that the areas' sessions started.
constexpr uint32_t kTaskEndWaitMs = 10000;

void blank(uint8_t* block, size_t offset, size_t length) { std::memset(block + offset, 0, length); }

// A copy of a block that may hold passwords, cleared before its memory goes
// back (a plain memset before the free may be left out by the compiler).
void wipe(std::vector<uint8_t>& copy) {
  if (!copy.empty()) explicit_bzero(copy.data(), copy.size());
}

void blank_start_passwords(uint8_t* block) {
  blank(block, RB_ON_USER_PWD, RB_ON_USER_PWD_LEN);
  blank(block, RB_ON_TARGET_PWD, RB_ON_TARGET_PWD_LEN);
}

std::string_view field(const uint8_t* block, size_t offset, size_t width) {
  const char* p = reinterpret_cast<const char*>(block + offset);
  return {p, strnlen(p, width)};
}

// The GUI's start of a lost session again: an 'ON' of the session's user
// whose password field holds what a start's answer left there: blank in the
// start data at 300, the server's marker in the first process's own copy.
bool is_restart(const gi_shared_area* area, const GiexecSession& session, const std::vector<uint8_t>& block) {
  if (gi_load(area->session_lost) != 1 || session.start_block.size() != RB_START_API_LEN ||
      block.size() < RB_START_API_LEN)
    return false;
  const std::string_view password = field(block.data(), RB_ON_USER_PWD, RB_ON_USER_PWD_LEN);
  return (password.empty() || password == RB_PWD_ASK || password == RB_NOPW_FLG) &&
         field(block.data(), RB_ON_USER, 16) == field(session.start_block.data(), RB_ON_USER, 16);
}

// The session's rights come with the proof of its password: a successful
// 'PW' answer's word joins the start answer's (which held the server's bits).
void take_rights(uint8_t* start_answer, const uint8_t* pw_answer) {
  store32le(start_answer + RB_ON_AUTH, load32le(start_answer + RB_ON_AUTH) | load32le(pw_answer + RB_PW_AUTH));
}

// The kept 'PW' under the new session (the start's answer takes its
// rights): its answer's code.
uint16_t prove_again(CO_CTX ctx, const GiexecSession& session, uint8_t* answer, GiexecRb rb) {
  std::vector<uint8_t> pw = session.password_block;
  std::memcpy(pw.data() + RB_OFF_HANDLE, answer + RB_OFF_HANDLE, session.handle.size());
  store16le(pw.data() + RB_OFF_RC, 0);
  rb(ctx, pw.data());
  const uint16_t rc = load16le(pw.data() + RB_OFF_RC);
  if (rc == 0) take_rights(answer, pw.data());
  wipe(pw);
  return rc;
}

void after_answer(gi_shared_area* area, const std::vector<uint8_t>& sent, const uint8_t* answer, uint16_t length,
                  GiexecSession& session) {
  const uint16_t code = load16le(answer + RB_OFF_CODE);
  const uint16_t rc = load16le(answer + RB_OFF_RC);
  if (gi_transport_code(rc)) {
    gi_store(area->session_lost, uint16_t{1});
    return;
  }
  if (rc != 0) return;
  if (code == RB_START_API && length >= RB_START_API_LEN) {
    session.start_block = sent;
    session.password_block.clear();
    std::memcpy(session.handle.data(), answer + RB_OFF_HANDLE, session.handle.size());
    std::memcpy(area->start_data, answer, GI_START_DATA_LEN);
    blank_start_passwords(area->start_data);
    session.selector = static_cast<uint8_t>(session.selector == 0xFF ? 1 : session.selector + 1);
    area->session_selector = session.selector;
    gi_store(area->session_lost, uint16_t{0});
  } else if (code == RB_CHECK_PWD && length >= RB_CHECK_PWD_LEN) {
    if (session.password_block.empty()) session.password_block = sent;
    take_rights(area->start_data, answer);
  }
}

// Serves a restart: the kept passwords into the 'ON', the kept 'PW' after
// it; the session's start stays the first one.
void serve_restart(CO_CTX ctx, gi_shared_area* area, GiexecSession& session, std::vector<uint8_t>& block,
                   GiexecRb rb) {
  std::vector<uint8_t> first = session.start_block;
  std::memcpy(block.data() + RB_ON_USER_PWD, first.data() + RB_ON_USER_PWD, RB_ON_USER_PWD_LEN);
  std::memcpy(block.data() + RB_ON_TARGET_PWD, first.data() + RB_ON_TARGET_PWD, RB_ON_TARGET_PWD_LEN);
  rb(ctx, block.data());
  if (load16le(block.data() + RB_OFF_RC) == 0 && !session.password_block.empty()) {
    const uint16_t proved = prove_again(ctx, session, block.data(), rb);
    if (proved != 0) store16le(block.data() + RB_OFF_RC, proved);
  }
  std::vector<uint8_t> password = session.password_block;
  after_answer(area, first, block.data(), static_cast<uint16_t>(block.size()), session);
  session.password_block = password;
  blank_start_passwords(block.data());
  wipe(password);
  wipe(first);
}

std::atomic<bool> ending{false};

// The areas in the shared-memory table now.
std::vector<std::string> current_areas() {
  std::vector<std::string> out;
  co_req_croca_sema4();
  for (const CO_SMCB& e : croca->smcb)
    if (e.name[0] != '\0' && e.count > 0)
      if (std::string a = giexec_area_of_label(e.name); !a.empty()) out.push_back(a);
  co_clear_croca_sema4();
  return out;
}

// How many tasks hold the area's segment.
int holders(const std::string& name) {
  const std::string label = "QLonm:" + name;
  int n = 0;
  co_req_croca_sema4();
  for (const CO_SMCB& e : croca->smcb)
    if (label == e.name) n = e.count;
  co_clear_croca_sema4();
  return n;
}

// The events are created signalled, so start_sem holds a signal that is no
// block until the first hand-off: taken here while no hand-off holds the
// slot, before the executor says it serves the area. Otherwise its first
// wake would answer whatever the buffer holds, and its signal of ended_sem
// would hand a process whose hand-off had just begun its own block back as
// the answer. A process that holds the slot already hands off a block: its
// signal stays.
void take_created_start(CO_CTX ctx, const rbapi_access& access) {
  if (co_req_sema4(ctx, access.free_sem, 0) != 0) return;
  co_req_sema4(ctx, access.start_sem, 0);
  co_clear_sema4(ctx, access.free_sem);
}

// True once the area is a GUI run's. The run's first process writes the
// size just after it made the segment, and a scan can find the segment in
// between: an area is never scanned twice, so its size is waited for while
// its run lasts. A secondary program's area has a size of its own.
bool gui_run_area(const gi_shared_area* area, const std::string& name) {
  while (gi_load(area->area_size) == 0) {
    if (ending.load() || holders(name) <= 1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs / 25));
  }
  return gi_load(area->area_size) == GI_AREA_SIZE;
}

// Serves one area until the executor ends or the area's run is over.
void serve_area(std::string name, GiexecControls* controls) {
  CO_CTX ctx = co_init_task("kvxgiexec", 0, 1);
  if (ctx == nullptr) return;
  auto* area = static_cast<gi_shared_area*>(co_shmfind(ctx, name.c_str()));
  rbapi_access access{};
  if (area == nullptr || !gui_run_area(area, name) || gi_rb_cf_init(ctx, &access, name.c_str()) != 0) {
    if (area != nullptr) co_free_int(ctx, area, "serve_area");
    coi_term_task(ctx, 0);
    return;
  }
  take_created_start(ctx, access);
  gi_store(area->executor_pid, static_cast<uint32_t>(getpid()));
  controls->attached(ctx, area, name);
  GiexecSession session;
  for (int n_block = 1; !ending.load();) {
    if (co_req_sema4(ctx, access.start_sem, kSliceMs) != 0) {
      // The run is over once no GUI process holds the area but this one.
      if (gi_load(area->n_processes) == 0 && holders(name) <= 1) break;
      continue;
    }
    if (controls->before_block(ctx, area, session, n_block)) giexec_serve_block(ctx, area, session, cc_send_rb);
    controls->answered(ctx, area, session, n_block);
    ++n_block;
    if (ending.load()) gi_store(area->quit_all, uint16_t{1});
    co_clear_sema4(ctx, access.ended_sem);
  }
  gi_store(area->quit_all, uint16_t{1});
  controls->detaching(ctx, area);
  co_free_int(ctx, area, "serve_area");
  coi_term_task(ctx, 0);
}

}  // namespace

void giexec_lose_session(gi_shared_area* area, uint16_t rc) {
  gi_store(area->session_lost, uint16_t{1});
  store16le(area->rb_buffer + RB_OFF_RC, rc);
}

std::string giexec_area_of_label(const char* label) {
  const std::string_view l(label);
  if (l.size() != 16 || l.substr(0, 8) != "QLonm:GI") return {};
  for (char c : l.substr(8))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  return std::string(l.substr(6));
}

void giexec_serve_block(CO_CTX ctx, gi_shared_area* area, GiexecSession& session, GiexecRb rb) {
  uint8_t* buffer = area->rb_buffer;
  const uint16_t length = load16le(buffer + RB_OFF_LENGTH);
  if (length < RB_COMMON_LEN || length > GI_RB_BUFFER_LEN) {
    std::memset(buffer + RB_COMMON_LEN, 0, GI_RB_BUFFER_LEN - RB_COMMON_LEN);
    store16le(buffer + RB_OFF_RC, RB_RC_SHORT_BLOCK);
    return;
  }
  std::vector<uint8_t> block(buffer, buffer + length);
  if (load16le(buffer + RB_OFF_CODE) == RB_START_API && is_restart(area, session, block)) {
    serve_restart(ctx, area, session, block, rb);
  } else {
    std::vector<uint8_t> sent = block;
    rb(ctx, block.data());
    after_answer(area, sent, block.data(), length, session);
    wipe(sent);
  }
  // An answer that did not reach the server goes back as its head alone:
  // the block's passwords do not stay in the area (the GUI sends again from
  // its own copy).
  const size_t back = gi_transport_code(load16le(block.data() + RB_OFF_RC)) ? RB_COMMON_LEN : length;
  std::memcpy(buffer, block.data(), back);
  std::memset(buffer + back, 0, length - back);
  wipe(block);
}

uint16_t giexec_run(CO_CTX ctx, GiexecControls& controls) {
  // SIGTERM is taken by this thread alone, between its scans (the area
  // threads inherit the mask): every area learns of the end before the
  // program goes.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  const int term_fd = signalfd(-1, &term, SFD_CLOEXEC);
  if (term_fd < 0) return 1;
  std::map<std::string, std::thread> served;
  for (;;) {
    for (const std::string& name : current_areas())
      if (served.count(name) == 0) served.emplace(name, std::thread(serve_area, name, &controls));
    pollfd p{term_fd, POLLIN, 0};
    if (poll(&p, 1, kSliceMs) > 0) break;
  }
  close(term_fd);
  co_trc2(ctx, 2, 0, "kvxgiexec", "ending: %zu areas served", served.size());
  ending.store(true);
  for (auto& [name, thread] : served) thread.join();
  // A session's end asks its list tasks to end and waits only until each has
  // let its area go; the rest of a task's end (its files, its memory) runs
  // on in its thread, and the program's exit would free what it still uses.
  if (!co_wait_task_threads(kTaskEndWaitMs)) co_trc2(ctx, 1, 0, "kvxgiexec", "ending: tasks still running");
  return 0;
}
