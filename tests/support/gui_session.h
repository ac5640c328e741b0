// A GUI process's session against a real server, for the tests of what the
// GUI sends: the test is the process (its work area and the run's shared
// area), the tests' executor kvxtgiexec carries its blocks, drops a session
// or ends on command, and records what reached the server.
#pragma once
#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/memory.h"
#include "mora/rb/rbh_conn.h"
#include "tests/road.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/rb_peer.h"
#include "tests/support/road_server.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/framework/gi_tws.h"

namespace gui_session {

// The test process as one more window process of the qlongui run whose
// first process is `first`, on that run's session: its work area (`ctx`,
// whose work area is TWS_SIZE long), the run's area and events, and the
// session the first process started, as a window process takes them. The
// GUI's request functions then send through the run's executor under the
// logged-on user. False when the run has no area or its events do not open.
inline bool join_run(CO_CTX ctx, pid_t first, const char* window_code = "CAT") {
  tws = static_cast<TWS*>(ctx);
  app_abort_api = 0;
  std::snprintf(tws->window_code, sizeof tws->window_code, "%s", window_code);
  char area[sizeof tws->area_name];
  gi_area_name(static_cast<uint32_t>(first), area);
  return gi_join_run(area);
}

// One exchange of the executor's recording: the code, the block sent and
// its answer.
struct Sent {
  std::string code;
  std::vector<uint8_t> block;
  std::vector<uint8_t> answer;
};

inline std::vector<Sent> exchanges(const std::string& rec) {
  std::vector<Sent> out;
  for (rb_peer::Exchange& e : rb_peer::record_exchanges_so_far(rec))
    out.push_back({std::string{static_cast<char>(e.code >> 8), static_cast<char>(e.code & 0xFF)}, std::move(e.sent),
                   std::move(e.answer)});
  return out;
}

inline std::vector<Sent> of_code(const std::vector<Sent>& all, const char* code) {
  std::vector<Sent> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const Sent& s) { return s.code == code; });
  return out;
}

// What the run of first process `pid` sent, as an executor started with
// "--record <records>" recorded it.
inline std::vector<Sent> sent_by(const std::filesystem::path& records, pid_t pid) {
  char name[11];
  gi_area_name(static_cast<uint32_t>(pid), name);
  return exchanges(msg_test::read_file(records / (std::string(name) + ".rec")));
}

class GuiSession : public road_server::RoadServer {
 protected:
  explicit GuiSession(const road_server::Names& names) : RoadServer(names, TWS_SIZE) {}

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    tws = static_cast<TWS*>(ctx_);
    app_abort_api = 0;
    std::strcpy(tws->window_code, "CAT");
    gi_area_name(0x0000E001, tws->area_name);
    tws->shared_area = static_cast<gi_shared_area*>(co_malloc(ctx_, GI_AREA_SIZE, CO_SHRMEM, tws->area_name));
    ASSERT_NE(tws->shared_area, nullptr);
    tws->shared_area->area_size = GI_AREA_SIZE;
    tws->shared_area->n_processes = 1;
    ASSERT_EQ(gi_rb_cf_init(ctx_, &tws->rbapi_access, tws->area_name), 0);
    std::filesystem::create_directories(records());
  }
  void TearDown() override {
    if (exec_.running()) {
      EXPECT_EQ(exec_.stop(), 0) << "kvxtgiexec at the test's end";
    }
    tws = nullptr;
    RoadServer::TearDown();
  }

  // `record` false: an executor that records nothing, for lists so long
  // that writing out their recording would outweigh them.
  void start_executor(const std::vector<std::string>& controls, bool record = true) {
    std::vector<std::string> args = controls;
    if (record) args.insert(args.end(), {"--record", records().string()});
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", args), 0);
    ASSERT_TRUE(road::wait_until(
        [&] { return gi_load(tws->shared_area->executor_pid) == static_cast<uint32_t>(exec_.pid()); }, 30));
  }
  // Ends the executor and leaves the area as a new run finds it, for the
  // next round of a test.
  void end_executor() {
    exec_.stop();
    gi_store(tws->shared_area->quit_all, uint16_t{0});
    gi_store(tws->shared_area->session_lost, uint16_t{0});
    gi_store(tws->shared_area->executor_pid, uint32_t{0});
    std::filesystem::remove_all(records());
    std::filesystem::create_directories(records());
  }
  // The session of the fixture's user (or of `user` with `password`):
  // 'ON' (block 1) and its 'PW' (block 2).
  void logon(const char* user = nullptr, const char* password = nullptr) {
    logon_info logon{};
    std::strcpy(logon.server, names_.server);
    std::strcpy(logon.user, user != nullptr ? user : names_.user);
    ASSERT_EQ(rbapi_start_api(&logon), 0) << log();
    rb_blocks::Bytes pw = rb_blocks::block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, session(), 0);
    rb_blocks::put_text(pw, RB_PW_USER_PWD, 16, password != nullptr ? password : names_.password);
    rb_blocks::put_text(pw, RB_PW_TARGET_PWD, 16, RB_NOPW_FLG);
    ASSERT_EQ(gui_rbapi(pw.data(), nullptr, 0), 0) << log();
  }
  uint32_t session() const { return co::bytes::load32le(tws->session_handle); }
  std::string record() const { return msg_test::read_file(records() / (std::string(tws->area_name) + ".rec")); }
  std::filesystem::path records() const { return dir() / "records"; }

  road::Program exec_;
};

}  // namespace gui_session
