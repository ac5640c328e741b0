// The administration GUI program qlongui: the life of each of its
// processes (gi_start.h), its idle processing and its entry.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "platform/corbel/hidden_loop.h"
#include "ui/common/gi_cfg.h"
#include "ui/program/gi_logon.h"
#include "ui/program/gi_master.h"
#include "ui/framework/gi_os.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/program/gi_start.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/moradlg.h"
#include "ui/common/moralogo.h"
#include "ui/common/moravirt.h"
#include "ui/framework/mrxcvapp.h"

using mrxcv::ResString;

namespace {

constexpr const char* kTitle = "Zundar Dispersa GUI";
constexpr const char* kClosingTitle = "Closing: Zundar Dispersa GUI";
constexpr uint16_t kNoArea = 0x701A, kNoServer = 0x700E;

corbel::HiddenLoopWindow* g_hidden = nullptr;
CO_CTX g_hidden_ctx = nullptr;
bool g_close_greyed = false;
// Non-zero once a start-up step failed: the process's exit code is then 1.
uint16_t g_start_code = 0;

void trace(uint16_t level, const char* format, const char* text) {
  co_trc2(tws, level, 0, "App::Start", format, text);
}

// Several processes change this counter in the one shared area, so the add has to be atomic. A
// delta of -1 becomes 65535 and the 16-bit sum wraps: a count of 3 plus 65535 gives 2.
void count_process(gi_shared_area* area, int delta) {
  std::atomic_ref<uint16_t>(area->n_processes).fetch_add(static_cast<uint16_t>(delta));
}

// Step 5: the first process creates its run's area, a window process finds
// the one it was started with. `first` becomes the area's logon request
// for a window process.
gi_shared_area* attach_area(int argc, const char** argv, int* first) {
  // argc includes the program's name, so an area name in argv[2] needs at least 3. A process given
  // a window code alone still counts as a first one and makes its own area.
  if (argc < 3) {
    gi_area_name(static_cast<uint32_t>(co_tcb(tws)->proc_id), tws->area_name);
    auto* area = static_cast<gi_shared_area*>(co_malloc(tws, GI_AREA_SIZE, CO_SHRMEM, tws->area_name));
    if (area == nullptr) return nullptr;
    std::memset(area, 0, GI_AREA_SIZE);
    area->area_size = GI_AREA_SIZE;
    // After the memset this field would name kind 0, the local queues, as the window to raise, so
    // "no window" has to be written explicitly.
    area->front_window = GI_KIND_NONE;
    count_process(area, 1);
    return area;
  }
  std::snprintf(tws->area_name, sizeof tws->area_name, "%s", argv[2]);
  auto* area = static_cast<gi_shared_area*>(co_shmfind(tws, tws->area_name));
  if (area == nullptr) {
    trace(5, "Could not access shared memory : %s", tws->area_name);
    return nullptr;
  }
  *first = gi_load(area->logon_request);
  count_process(area, 1);
  // The request is read into first before it is cleared. It serves one process: the next one to
  // attach finds 0 here unless the request has been set again.
  gi_store(area->logon_request, uint16_t{0});
  return area;
}

// Step 12: the target-type texts and the date patterns.
void load_texts() {
  const auto put = [](char* field, unsigned id, size_t width) {
    std::snprintf(field, width, "%s", ResString(ResID(id), static_cast<unsigned>(width - 1)).Addr());
  };
  put(tws->group_types[0], 3109, TWS_TYPE_LEN);
  put(tws->group_types[1], 7725, TWS_TYPE_LEN);
  // The position in this list is the index into target_types, so the order matters. A surplus id
  // does not compile, but a missing one would silently become 0.
  constexpr unsigned kTypes[TWS_N_TARGET_TYPES] = {3303, 3302, 7289, 7290, 7278, 7277, 7279, 7280, 7282, 7281, 7268,
                                                   7284, 7283, 7285, 7286, 7802, 7801, 3300, 3299, 7585, 7586};
  for (size_t i = 0; i < TWS_N_TARGET_TYPES; ++i) put(tws->target_types[i], kTypes[i], TWS_TYPE_LEN);
  for (unsigned i = 0; i < 4; ++i) put(tws->star_texts[i], 3337 + i, TWS_STAR_LEN);
  OS_GET_DATETIME_FORMAT(tws->datetime_format);
  OS_GET_DATE_FORMAT(tws->date_format);
}

// Step 15: the configured servers in ascending byte order, the empty
// names dropped.
std::vector<server_names> server_list() {
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(tws, 1));
  std::vector<server_names> list;
  for (const CFG_SERVER& server : cfg->server) {
    if (server.name[0] == '\0') continue;
    // The entry starts as zeros and the copy stops one byte short of the field, so the last byte
    // of the name stays null.
    server_names entry{};
    std::memcpy(entry.name, server.name, sizeof entry.name - 1);
    entry.value = co::bytes::load16le(tws->start_api_data + RB_ON_TARGET_TYPE);
    list.push_back(entry);
  }
  std::sort(list.begin(), list.end(), [](const server_names& a, const server_names& b) {
    return std::memcmp(a.name, b.name, sizeof a.name) < 0;
  });
  return list;
}

// Step 17 of a window process: the session the first process started.
void take_session() {
  gi_shared_area* area = tws->shared_area;
  gi_take_session();
  co_trc2(tws, 3, 0, "App::Start", "Copy over start API data, handle %lx,%lx",
          static_cast<unsigned long>(co::bytes::load32le(tws->session_handle)),
          static_cast<unsigned long>(co::bytes::load32le(tws->session_handle + 4)));
  // The area's field may be filled to its last byte, so the copy is one byte longer; that byte
  // stays zero and ends the string for strcmp.
  char server[sizeof area->server + 1] = {};
  std::memcpy(server, area->server, sizeof area->server);
  for (char& c : server) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool mine = std::strcmp(server, "MYSELF") == 0;
  tws->connection_state = mine ? 7 : 0;
  trace(3, "%s", mine ? "Disconnected" : "Connected");
}

// About fifteen minutes of idle runs without a request (each request
// restarts the count): one small read keeps the session alive.
constexpr uint16_t kKeepAliveRuns = 3600;

// The keep-alive's window and title: the process's own window under the
// title of its kind, the logon window under "Servers" otherwise.
void keep_alive() {
  // The index is the window kind, 0 to 6. Kind 7 and GI_KIND_NONE (8) lie past the end, so a first
  // process still at its logon takes the other branch, with the logon window.
  constexpr unsigned kTitles[] = {7500, 7501, 3113, 3114, 3115, 7151, 7258};
  const LISTWND_TYPE kind = tws->window_kind;
  const bool listed = kind < std::size(kTitles);
  Window* window = listed ? tws->own_window : MasterControl::pLogonWnd;
  uint8_t byte = 0;
  rbapi_get_entry(0, 1, 0, 0, 0, &byte, window, listed ? kTitles[kind] : 3366);
}

void logo_turn() {
  if (tws->logo != nullptr) tws->logo->ProcessLoop();
}

// Step 20.
void tidy_up() {
  // This also runs after a start-up that stopped half way: deleting a null pointer does nothing,
  // and the two co_ resources are tested before they are released. The process's list window is
  // not touched here; gui_exit_proc deletes it together with its table entry when the task ends.
  trace(3, "%s", "tidying up app ready for ending");
  delete MasterControl::pLogonWnd;
  MasterControl::pLogonWnd = nullptr;
  delete tws->master_control;
  tws->master_control = nullptr;
  delete tws->virtual_controller;
  tws->virtual_controller = nullptr;
  delete tws->dialog_monitor;
  tws->dialog_monitor = nullptr;
  delete tws->logo;
  tws->logo = nullptr;
  delete tws->normal_pointer;
  delete tws->busy_pointer;
  tws->normal_pointer = tws->busy_pointer = nullptr;
  for (NameSuggest*& names : tws->name_suggest) {
    delete names;
    names = nullptr;
  }
  if (tws->settings_index != nullptr) co_free_int(tws, tws->settings_index, "App::Start");
  tws->settings_index = nullptr;
  co_trc2(tws, 3, 0, "App::Start", "App::Start finished with code %d", g_start_code);
  if (tws->config_sema4 != nullptr) co_close_sema4(tws, tws->config_sema4);
  tws->config_sema4 = nullptr;
}

}  // namespace

void gi_ver_reg(CO_CTX ctx) { co_reg_version(ctx, 0, __DATE__, __TIME__); }

void gi_wnd_proc(plat::HiddenWindow& window, uint32_t msg, uintptr_t wparam, void* lparam) {
  switch (msg) {
    case plat::kWmCreate:
      g_hidden_ctx = co_ctx(static_cast<TCB*>(lparam));
      return;
    case plat::kWmClose:
    case plat::kWmEndSession:
      if (g_close_greyed) return;
      g_close_greyed = true;
      window.set_title(kClosingTitle);
      // The order matters: ending the task runs gui_exit_proc while the process still stands, and
      // the destroy then comes back to this procedure as kWmDestroy, where the process exits.
      coi_term_task(g_hidden_ctx, 0);
      g_hidden->destroy();
      return;
    case plat::kWmDestroy:
      // The task has ended: nothing of it may run any more.
      co_exit_immediate(g_start_code != 0 ? 1 : 0);
    default:
      (void)wparam;
      return;
  }
}

void gui_exit_proc(CO_CTX ctx, int reason) {
  co_trc2(ctx, 3, 0, "gui_exit_proc", "GUI exiting, reason : %d", reason);
  gi_shared_area* area = tws->shared_area;
  if (area == nullptr) return;
  const LISTWND_TYPE kind = tws->window_kind;
  // The kind is tested before it indexes the table, as GI_KIND_NONE is 8. The entry must also hold
  // this process's id; otherwise the kind belongs to another process, and neither its entry nor
  // its starting flag may be cleared.
  if (tws->own_window != nullptr && kind < 8 && gi_load(area->window_table[kind]) == static_cast<uint32_t>(::getpid())) {
    co_trc2(ctx, 3, 0, "gui_exit_proc", "Quitting window of kind %d", kind);
    // The window goes first and the entry after it. With the entry cleared first, another process
    // could take the kind as free while this window still stood.
    delete tws->own_window;
    tws->own_window = nullptr;
    gi_store(area->window_table[kind], 0u);
    gi_store(area->starting[kind], uint16_t{0});
    gi_store(area->starting_pid[kind], 0u);
  }
  co_trc2(ctx, 3, 0, "gui_exit_proc", "Decrementing App Count");
  count_process(area, -1);
}

void w32_exit(CO_CTX ctx) {
  co_trc2(ctx, 3, 0, "w32_exit", "ending the process");
  if (g_hidden != nullptr) {
    // The procedure is called directly, so no running message loop is needed. If a close was
    // already handled, the call returns and the lines below end the process.
    gi_wnd_proc(g_hidden->window(), plat::kWmClose, 0, nullptr);
  }
  // Without a hidden window the task ends here.
  coi_term_task(ctx, 0);
  co_exit_immediate(g_start_code != 0 ? 1 : 0);
}

// Two values steer the start: first tells a logon process from a window process, and g_start_code
// holds the code of a failed step. A failure does not return early but skips the later blocks, so
// the area's count is still lowered and w32_exit is still reached.
void App::Start(const int argc, const char** argv) {
  tws = static_cast<TWS*>(co_init_task("Qlongi", TWS_SIZE, 1));
  TCB* tcb = co_tcb(tws);
  g_hidden = new corbel::HiddenLoopWindow;
  if (g_hidden->create("QLONGUI", kTitle, gi_wnd_proc, tcb) != 0) {
    delete g_hidden;
    g_hidden = nullptr;
  }
  tcb->ab_exit = 1;
  gi_ver_reg(tws);
  co_trc2(tws, 3, 0, "App::Start", "arguments '%s' '%s'", argc > 1 ? argv[1] : "", argc > 2 ? argv[2] : "");

  // attach_area overwrites this for a window process with the area's logon request. A window
  // process started while that request is set therefore takes the first process's path and shows
  // the logon window.
  int first = 1;
  bool registered = false;
  tws->shared_area = attach_area(argc, argv, &first);
  gi_shared_area* area = tws->shared_area;
  const bool usable = area != nullptr && gi_rb_cf_init(tws, &tws->rbapi_access, tws->area_name) == 0;
  if (!usable) {
    co_log2_save(tws, 37910, "%s", "");
    g_start_code = kNoArea;
  } else if (area->area_size < GI_AREA_SIZE) {
    co_log2_save(tws, 37911, "%d|%d", area->area_size, static_cast<int>(GI_AREA_SIZE));
    g_start_code = kNoArea;
  } else {
    bool ok = true;
    gi_cfg_sema4_open(tws, tws->area_name, &tws->config_sema4);
    tws->app = this;
    OS_APP_INIT(Handle(0));
    const auto* cfg = static_cast<const BN_CFG*>(co_croca(tws, 1));
    co_trc2(tws, 3, 0, "App::Start", "base configuration %s, file path %s", cfg->name, cfg->file_path);
    // From here on the exit routine lowers the area's count, so registered must change together
    // with this call; otherwise the block near the end would lower it a second time.
    co_reg_exit(tws, gui_exit_proc);
    registered = true;
    tcb->rbapi_callback = reinterpret_cast<void*>(&gi_rbapi_callback);
    if (first != 0 && gi_load(area->nm_command) == 0) tws->logo = new Logo(Handle(0), nullptr, 0);
    load_texts();
    logo_turn();
    OS_SET_TCB_USER(tws, first);
    co_get_user(tws, reinterpret_cast<char*>(tws->start_api_data + RB_ON_USER));
    // Declared outside the branch because the logon window is given a pointer into this list,
    // which now lives until tidy_up has deleted that window.
    std::vector<server_names> servers;
    if (first == 0) {
      // The user must be in the TCB before the next step, since gi_open_user_settings opens the
      // file of the task's user.
      std::memcpy(tcb->user, area->logon_user, sizeof area->logon_user);
      if (const uint16_t rc = gi_open_user_settings(); rc != 0) g_start_code = rc;
    } else {
      servers = server_list();
      if (servers.empty()) {
        co_log2_save(tws, 37900, "%s", "");
        g_start_code = kNoServer;
      }
    }
    ok = g_start_code == 0;
    if (ok) {
      logo_turn();
      tws->dialog_monitor = new DialogMonitor;
      // The lists read piece by piece get their steps from idle processing.
      tws->virtual_controller = new VirtualController(10);
      tws->master_control = new MasterControl(argc > 1 ? argv[1] : nullptr);
      if (first == 0) {
        take_session();
        tws->master_control->start();
        // A process that may not or need not show a window ends here.
        ok = tws->own_window != nullptr;
      } else {
        // With no kind yet, the exit routine leaves the window table alone and keep_alive turns to
        // the logon window.
        tws->window_kind = GI_KIND_NONE;
        gi_open_user_settings();
        MasterControl::pLogonWnd = new LogonServerWnd(servers.data(), static_cast<int16_t>(servers.size()));
        MasterControl::pLogonWnd->Show(0);
      }
      tws->normal_pointer = new Pointer(6);
      tws->busy_pointer = new Pointer(5);
    }
    if (ok) {
      trace(3, "%s", "set off idle processing and call App::Exec");
      OS_INIT_IDLE_PROC(250);
      Exec(0);
    }
    tidy_up();
  }
  // This is the case of an area that was attached but failed the access or size check, before the
  // exit routine was registered.
  if (area != nullptr && !registered) {
    trace(3, "%s", "Decrementing App Count");
    count_process(area, -1);
  }
  trace(3, "exiting window : %s", argc > 1 ? argv[1] : "First");
  tcb->ab_exit = 0;
  w32_exit(tws);
}

void App::Idle(int) {
  if (!os_idle_enabled()) return;
  if (!os_idle_due()) {
    co_trc2(tws, 0, 0, "App::Idle", "Waiting...");
    os_idle_wait();
    return;
  }
  // While the hand-off asks about a lost session nothing else runs.
  if (tws->question_up == 0) {
    if (tws->idle_count++ > kKeepAliveRuns) {
      tws->idle_count = 0;
      keep_alive();
    }
    // check_windows may close this process's window on a quit request, so own_window is tested
    // after it and not before.
    if (tws->master_control != nullptr) tws->master_control->check_windows();
    if (tws->own_window != nullptr) static_cast<ListWnd*>(tws->own_window)->BackgroundTimer();
    if (tws->virtual_controller != nullptr) tws->virtual_controller->ProcessNow();
  }
  os_idle_ran();
}

int main(int argc, char** argv) { return ui_main(argc, argv, "qlongui"); }
