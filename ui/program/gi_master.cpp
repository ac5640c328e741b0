// The window controller of a GUI process (gi_master.h).
#include "ui/program/gi_master.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_rights.h"
#include "platform/liveness.h"
#include "platform/process.h"
#include "ui/common/gi_cfg.h"
#include "ui/program/gi_logon.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/common/moradlg.h"
#include "ui/request_monitor/mrxgireq.h"
#include "ui/queues_log/mrxgimlg.h"
#include "ui/catalog/mrxgicat.h"
#include "ui/catalog/mrxgicst.h"
#include "ui/catalog/mrxgicic.h"
#include "ui/targets/mrxgitac.h"
#include "ui/targets/mrxgitar.h"
#include "ui/targets/mrxgitdl.h"
#include "ui/targets/mrxgitlt.h"
#include "ui/targets/mrxgitst.h"
#include "ui/target_dialogs/mrxgitcd.h"
#include "ui/users_rights/mrxgiak.h"
#include "ui/users_rights/mrxgiaut.h"
#include "ui/users_rights/mrxgisec.h"
#include "ui/queues_log/mrxgisys.h"
#include "ui/request_dialogs/mrxgicau.h"
#include "ui/request_dialogs/mrxgicin.h"
#include "ui/request_dialogs/mrxgicre.h"
#include "ui/request_dialogs/mrxgipsr.h"
#include "ui/request_dialogs/mrxgiceo.h"
#include "ui/changefile_ops/mrxgicde.h"
#include "ui/changefile_ops/mrxgifns.h"
#include "ui/changefile_ops/mrxgifsr.h"
#include "ui/request_dialogs/mrxgicio.h"
#include "ui/target_dialogs/mrxgitwf.h"
#include "ui/targets/mrxgitfi.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/target_dialogs/mrxgisfi.h"
#include "ui/target_dialogs/mrxgisns.h"
#include "ui/target_dialogs/mrxgisvw.h"
#include "ui/target_dialogs/mrxgidte.h"
#include "ui/target_dialogs/mrxgidtg.h"
#include "ui/changefile_prep/mrxgipcf.h"
#include "ui/changefile_prep/mrxgipdf.h"
#include "ui/changefile_prep/mrxgipsw.h"
#include "ui/plan_editor/mrxgiepl.h"
#include "ui/plan_editor/mrxgipeo.h"
#include "ui/plan_editor/mrxgipop.h"

// Runs one GUI process, which shows at most one list window, and coordinates it with the other
// window processes through the shared area. start() turns the window code or a pending command
// into a window or a lone dialog, and check_windows() is the poll that finishes a logon, raises
// the window or serves a quit request. Processes find each other by process id in window_table and
// by the starting marks, and they signal through front_window, quit_requests and closing. The
// methods from show_own_target() on mostly open one dialog for a caller and hand back its result.
LogonServerWnd* MasterControl::pLogonWnd = nullptr;

namespace {

constexpr unsigned kQuitTitle = 3144, kQuitQuestion = 3145;
constexpr unsigned kOwnTargetTitle = 3080;
constexpr uint8_t kYes = 6;
constexpr unsigned kKinds = 8;

struct KindInfo {
  const char* code;
  // One matching bit is enough: with RB_AUTH_EXECUTE | RB_AUTH_SEND | RB_AUTH_RETRIEVE a user who
  // holds just the send right passes.
  uint32_t rights;       // any of these bits of the rights word; 0: none needed
  // Tested before the needed rights, so a user with both RB_AUTH_QUEUES and RB_AUTH_NO_COMMS gets
  // the local queues window but not the remote one.
  uint32_t refusing;     // a bit that refuses the kind whatever the others say
  const char* name;      // the window's name in the traces
  // Null just where both masks are 0: such a kind cannot be refused, so start() does not print a
  // null text. A kind that gains a mask needs a text too.
  const char* refusal;   // the master_trace of a missing right
};

// By kind (LISTWND_TYPE). The rights word holds the authorization bytes 0,
// 1 and 2 of the session start as its low, second and third bytes.
constexpr KindInfo kKindInfo[kKinds] = {
    {"LQU", RB_AUTH_QUEUES, 0, "Local Queues window", "Not authorized for the local queues window"},
    {"RQU", RB_AUTH_QUEUES, RB_AUTH_NO_COMMS, "Remote Queues window", "Not authorized for the remote queues window"},
    {"TAR", RB_AUTH_LIST_TARGETS, 0, "Targets window", "Not authorized for the targets window"},
    {"LOG", 0, 0, "Message Log window", nullptr},
    {"CAT", 0, 0, "Catalog window", nullptr},
    {"REQ", RB_AUTH_REQUESTS, 0, "Request window", "Not authorized for the request window"},
    {"FTR", RB_AUTH_EXECUTE | RB_AUTH_SEND | RB_AUTH_RETRIEVE, 0, "File transfer window",
     "Not authorized for the file transfer window"},
    {"HLP", 0, 0, "Help window", nullptr},
};

// The network-management commands and the kinds of their dialogs.
struct NmCommand {
  uint32_t code;
  LISTWND_TYPE kind;
};
constexpr LISTWND_TYPE kNmNewTargetKind = 16, kNmDeleteTargetKind = 18;
constexpr LISTWND_TYPE kKindNmHistory = 10, kKindNmInventory = 11, kKindNmRetrieve = 9;
constexpr uint32_t kNmRetrieve = 6167;
constexpr unsigned kExecutePlan = 6892;
// The kinds 12 to 15 run in step with kFileCommands, because start() finds the command again as
// kFileCommands[kind - 12]; kind 14 gives index 2, command 6897. A change to one list must be made
// in the other and in kNmCommands.
constexpr LISTWND_TYPE kKindNmFirstFile = 12, kKindNmLastFile = 15;
constexpr uint32_t kFileCommands[] = {6895, 6896, 6897, 6898};
constexpr uint32_t kCmDelete = 6221;
constexpr int kCloseButton = 4382;
constexpr NmCommand kNmCommands[] = {{6602, kNmNewTargetKind}, {6208, kNmDeleteTargetKind}, {6233, kKindNmHistory},
                                     {kNmRetrieve, kKindNmRetrieve}, {6899, kKindNmInventory},
                                     {kFileCommands[0], 12}, {kFileCommands[1], 13}, {kFileCommands[2], 14},
                                     {kFileCommands[3], kKindNmLastFile}};

// The kinds that count as main windows for the last-window question, and
// the order in which quit requests are served.
constexpr LISTWND_TYPE kMainKinds[] = {GI_KIND_CATALOG, GI_KIND_LOCAL_QUEUES, GI_KIND_REMOTE_QUEUES,
                                       GI_KIND_TARGETS, GI_KIND_MESSAGE_LOG, GI_KIND_REQUESTS};
// A process has a single window_kind, so at most one entry can match in it. A kind left out of
// this list, such as the file transfer kind, has no quit request served by the poll.
constexpr LISTWND_TYPE kQuitOrder[] = {GI_KIND_CATALOG,     GI_KIND_TARGETS, GI_KIND_LOCAL_QUEUES, GI_KIND_REMOTE_QUEUES,
                                       GI_KIND_MESSAGE_LOG, GI_KIND_HELP,    GI_KIND_REQUESTS};

// Everything reached through this reference is seen by the other GUI processes as well.
// tws->shared_area must be set before a call, as it is not tested here.
gi_shared_area& area() { return *tws->shared_area; }

void master_trace(uint16_t level, const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
void master_trace(uint16_t level, const char* function, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 characters is cut off, not written past the buffer.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line goes through "%s", so a percent sign in a traced name is not taken for a
  // format a second time.
  co_trc2(tws, level, 0, function, "%s", line);
}

bool runs(uint32_t pid) { return pid != 0 && plat::process_alive(static_cast<pid_t>(pid)); }

// A started process counts from its start on: before it has become a task
// it has not announced itself, yet it runs this program.
bool starting_runs(uint32_t pid) {
  // Id 0 marks an empty slot and must not reach the /proc lookup.
  if (pid == 0) return false;
  if (runs(pid)) return true;
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  // The program name guards against an id that now belongs to a different program. When the link
  // cannot be read, the process counts as not running.
  return !error && exe.filename() == "qlongui";
}
uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }

// Wipes all four marks of a kind, so that it reads as neither open nor starting and its quit
// request is not served twice. The kind indexes the arrays unchecked, so callers pass the kind of
// a window they hold.
void clear_kind(LISTWND_TYPE kind) {
  gi_store(area().window_table[kind], 0u);
  gi_store(area().quit_requests[kind], uint16_t{0});
  gi_store(area().starting[kind], uint16_t{0});
  gi_store(area().starting_pid[kind], 0u);
}

bool owns(LISTWND_TYPE kind) {
  // The window test comes first, so a process without a window does not index the table with
  // whatever window_kind holds. Once retire_window() has cleared the slot this is false even
  // though own_window is still set, which keeps a later close_window() or quit() from retiring the
  // window again.
  return tws->own_window != nullptr && tws->window_kind == kind && gi_load(area().window_table[kind]) == own_pid();
}

// The cast is unchecked and relies on start() storing a ListWnd in own_window. The result is null
// before that and after the window is deleted.
ListWnd* own_list() { return static_cast<ListWnd*>(tws->own_window); }

// The list window of `kind`, made and shown.
ListWnd* make_window(LISTWND_TYPE kind) {
  switch (kind) {
    // start() has already swapped the kind for commands listed in kNmCommands, so a non-zero
    // command that gets here is one the table does not hold.
    case GI_KIND_CATALOG: return new CatalogWnd(gi_load(area().nm_command) != 0 ? 1 : 0);
    case GI_KIND_TARGETS: return new TargetWnd;
    case GI_KIND_LOCAL_QUEUES: return new QueuesWnd(1);
    case GI_KIND_REMOTE_QUEUES: return new QueuesWnd(0);
    case GI_KIND_REQUESTS: return new RequestWnd;
    case GI_KIND_MESSAGE_LOG: return new MessageLogWnd;
    default: return nullptr;
  }
}

// The kind of the area's network-management command, or `kind` when it
// holds none (the help kind stays).
LISTWND_TYPE command_kind(LISTWND_TYPE kind) {
  // Help keeps its kind even while a command is pending.
  if (kind == GI_KIND_HELP) return kind;
  const uint32_t code = gi_load(area().nm_command);
  // A listed command overrides the kind from the window code: 6208 gives 18 whether the process
  // was started with "CAT" or "TAR". Command 0 matches no entry and leaves the kind alone.
  for (const NmCommand& c : kNmCommands)
    if (c.code == code) return c.kind;
  return kind;
}

// The kind of a window code ("CAT", "TAR", ...), GI_KIND_NONE for another.
LISTWND_TYPE gi_window_kind(const char* code) {
  // The comparison is exact and case-sensitive. "cat" or a null code yields GI_KIND_NONE, which
  // start() turns into the catalog unless a command says otherwise.
  for (LISTWND_TYPE k = 0; k < kKinds; ++k)
    if (code != nullptr && std::strcmp(code, kKindInfo[k].code) == 0) return k;
  return GI_KIND_NONE;
}

// Whether the rights word allows the kind.
bool gi_window_allowed(LISTWND_TYPE kind, uint32_t rights) {
  // Kinds beyond the table, among them the network-management ones, have no entry to test and
  // pass. This also keeps the index below in range.
  if (kind >= kKinds) return true;
  const KindInfo& info = kKindInfo[kind];
  if ((rights & info.refusing) != 0) return false;
  return info.rights == 0 || (rights & info.rights) != 0;
}

// The window table on process ids (invariant 1).
bool gi_kind_open(LISTWND_TYPE kind) { return runs(gi_load(area().window_table[kind])); }

bool gi_kind_starting(LISTWND_TYPE kind) {
  // Both marks are needed. The flag alone could be left behind by a process that died before its
  // window came up, and would then block the kind for good.
  return gi_load(area().starting[kind]) != 0 && starting_runs(gi_load(area().starting_pid[kind]));
}

// The hand-off's end of the GUI: the executor gone or the user's choice.
[[noreturn]] void end_gui() { tws->master_control->MasterControl::quit(); }

}  // namespace

uint16_t gi_open_user_settings() {
  // An index from an earlier call is released first, so the settings can be opened again for
  // another user id.
  if (tws->settings_index != nullptr) {
    co_free_int(tws, tws->settings_index, "gi_open_user_settings");
    tws->settings_index = nullptr;
  }
  char name[256] = {};
  co_get_uicfg(tws, name, 1);
  std::memset(tws->cfg_file, 0, sizeof tws->cfg_file);
  const auto rc = static_cast<uint16_t>(gi_cfg_start(name));
  // A failure is logged with the settings name and returned; finish_logon() ignores the code and
  // goes on to the window.
  if (rc != 0) co_log2_save(tws, 37898, "%s", name);
  return rc;
}

// The window code is kept as a pointer, not copied. Its text must stay valid until start() has
// run, which after a logon is much later than this constructor.
MasterControl::MasterControl(const char* window_code) : window_code_(window_code) {
  list_window_controller_set(this);
  gi_set_end_gui(end_gui);
}

MasterControl::~MasterControl() {
  // Unregisters only itself, so a controller registered in the meantime stays in place.
  if (list_window_controller() == this) list_window_controller_set(nullptr);
  gi_set_end_gui(nullptr);
}

void MasterControl::start() {
  LISTWND_TYPE kind = GI_KIND_NONE;
  if (window_code_ != nullptr) {
    master_trace(3, "MasterControl::start", "First window is '%s'", window_code_);
    std::snprintf(tws->window_code, sizeof tws->window_code, "%s", window_code_);
    kind = gi_window_kind(window_code_);
    // A refused start ends the process before anything is entered in the window table. Indexing
    // kKindInfo for the refusal is in range, since kinds from 8 up are not refused.
    if (!gi_window_allowed(kind, gi_rights())) {
      master_trace(3, "MasterControl::start", "%s", kKindInfo[kind].refusal);
      tws->app->Quit();
      return;
    }
  }
  if (gi_load(area().async_line) != 0) {
    master_trace(3, "MasterControl::start", "Connected over async; change default config");
    list_filters_start_empty();
  }
  kind = command_kind(kind);
  if (kind == GI_KIND_NONE) {
    master_trace(3, "MasterControl::start", "No window specified - trying in order");
    kind = GI_KIND_CATALOG;
    // Keeps the stored code in step with the kind chosen here.
    std::strcpy(tws->window_code, "CAT");
  }
  tws->window_kind = kind;
  if (kind == kKindNmHistory) {
    char name[65] = {};
    // The area's name field is copied as 64 bytes that need not end in a null. The zeroed 65th
    // byte ends the string.
    std::memcpy(name, area().nm_data, 64);
    nm_target_history(name);
    tws->app->Quit();
    return;
  }
  if (kind == kKindNmInventory) {
    // The call's one target: the inventory dialog alone, then the end.
    char name[65] = {};
    std::memcpy(name, area().nm_data, 64);
    InvTargetsDlg dialog(nullptr, nullptr, name);
    dialog.Show(0);
    tws->app->Quit();
    return;
  }
  if (kind == kKindNmRetrieve) {
    // Catalog > Retrieve... of a network-management call: that dialog
    // alone, without a parent, then the end.
    show_send_retrieve_dialog(nullptr, nullptr, kNmRetrieve);
    tws->app->Quit();
    return;
  }
  // The range test is what makes the index into kFileCommands valid: 12 gives entry 0 and 15 gives
  // entry 3.
  if (kind >= kKindNmFirstFile && kind <= kKindNmLastFile) {
    // A file request of a network-management call: its dialog alone,
    // without a parent, then the end.
    show_file_request_dialog(nullptr, kFileCommands[kind - kKindNmFirstFile]);
    tws->app->Quit();
    return;
  }
  // Kinds 9 to 15 have returned above and GI_KIND_NONE became the catalog, so past this test only
  // kinds that make_window() can build remain. A new kind must be added there too, or the window
  // pointer below is null.
  if (kind > GI_KIND_NONE || kind == GI_KIND_FILE_TRANSFER || kind == GI_KIND_HELP) {
    // A process that opens no window would never see a quit request: it
    // ends at once. The network-management dialogs come with their windows.
    master_trace(3, "MasterControl::start", "Unknown list window type : %d", kind);
    if (kind == kNmNewTargetKind) gi_new_target_call();
    if (kind == kNmDeleteTargetKind) gi_delete_target_call();
    tws->app->Quit();
    return;
  }
  master_trace(3, "MasterControl::start", "%s", kKindInfo[kind].name);
  ListWnd* window = make_window(kind);
  // The process id is entered before the window is shown, so other processes already find the kind
  // open while Show() runs.
  gi_store(area().window_table[kind], own_pid());
  window->Show(0);
  // Set only after Show(): until then check_windows() returns early, so a poll during the showing
  // neither raises nor retires a half-shown window.
  tws->own_window = window;
  // The starting marks go after the table entry is in. The other way round there would be a moment
  // when the kind looks neither open nor starting, and set_front_window() elsewhere would launch a
  // second process for it.
  gi_store(area().starting[kind], uint16_t{0});
  gi_store(area().starting_pid[kind], 0u);
  // The window has just been shown, so a request to raise it that came in during the start is
  // already met.
  if (area().front_window == kind) area().front_window = GI_KIND_NONE;
}

void MasterControl::set_front_window(LISTWND_TYPE kind) {
  // Also keeps the kKindInfo and starting indexes below in range.
  if (kind >= kKinds || kind == GI_KIND_FILE_TRANSFER) {
    master_trace(3, "MasterControl::set_front_window", "Unknown list window type : %d", kind);
    return;
  }
  if (gi_kind_open(kind) || gi_kind_starting(kind)) {
    // Only a note in the shared area: the process that owns the kind sees it at its next
    // check_windows() and raises its own window.
    area().front_window = kind;
    return;
  }
  // The area's text is one word of the command, whatever it holds: the
  // process starts without a shell, and KVXPASSWORD left the environment
  // when the first process read it.
  const std::string fourth(area().fourth_word, strnlen(area().fourth_word, sizeof area().fourth_word));
  master_trace(3, "MasterControl::set_front_window", "about to issue command 'qlongui %s %s %s'", kKindInfo[kind].code,
               tws->area_name, fourth.c_str());
  plat::SpawnOptions options;
  options.detached = true;
  plat::Process child;
  gi_store(area().starting[kind], uint16_t{1});
  if (child.spawn("qlongui", {kKindInfo[kind].code, tws->area_name, fourth}, options) != 0) {
    // Without this reset the flag would stay set with no process behind it.
    gi_store(area().starting[kind], uint16_t{0});
    return;
  }
  // The child may have cleared both marks before this store. The flag is then 0, so the late id
  // does not make the kind count as starting.
  gi_store(area().starting_pid[kind], static_cast<uint32_t>(child.pid()));
}

void MasterControl::finish_logon() {
  std::memcpy(co_tcb(tws)->user, tws->start_api_data + RB_ON_USER, 16);
  // The copied id fills up to 16 bytes, so byte 16 is set to end it.
  co_tcb(tws)->user[16] = '\0';
  gi_open_user_settings();
  delete pLogonWnd;
  // Cleared so that the next poll does not find the finished logon window again and start a second
  // time.
  pLogonWnd = nullptr;
  start();
}

bool MasterControl::serve_quit_request() {
  for (LISTWND_TYPE kind : kQuitOrder) {
    // A request for another kind is left untouched for the process that owns it.
    if (gi_load(area().quit_requests[kind]) == 0 || tws->window_kind != kind) continue;
    master_trace(3, "MasterControl::check_windows", "Quitting the %s", kKindInfo[kind].name);
    retire_window(kind);
    return true;
  }
  return false;
}

void MasterControl::check_windows() {
  // Result 0 is the logon window's sign of success. The window is destroyed from this poll, not
  // from inside its own handlers.
  if (pLogonWnd != nullptr && pLogonWnd->result() == 0) {
    finish_logon();
    return;
  }
  if (tws->own_window == nullptr) return;
  if (area().front_window == tws->window_kind) {
    master_trace(3, "MasterControl::check_windows", "moving to top of screen");
    own_list()->Select();
    // Reset after raising, otherwise each poll would pull the window to the top again.
    area().front_window = GI_KIND_NONE;
  }
  // While this process asks whether to quit, its quit requests wait for the
  // answer, which decides them (No clears them all): the question's own
  // loop runs this poll too.
  if (asking_) return;
  // The window is saved, hidden and out of the table before the application is told to quit.
  if (!serve_quit_request()) return;
  if (tws->dialog_monitor != nullptr) tws->dialog_monitor->ShutDown();
  tws->app->Quit();
}

// Expects own_window to be set; callers make sure through owns() or the null test in
// check_windows(). The data is saved while the kind still counts as open, and the slot is cleared
// last, because from then on another process may start a new window of this kind. The window
// object itself is not deleted here.
void MasterControl::retire_window(LISTWND_TYPE kind) {
  ListWnd* window = own_list();
  window->save_data(0);
  window->Hide();
  clear_kind(kind);
}

// Returns 1 when the window may close and 0 when it must stay. The question is asked only if
// exactly one main window is left, counting those of other processes and those still starting: a
// catalog with a targets window on its way makes 2 and closes without asking.
int MasterControl::query_close(Window* window) {
  // closing is shared, so while one process has its question up a close in another is turned down,
  // not asked about twice.
  if (gi_load(area().closing) == 1) return 0;
  gi_store(area().closing, 1u);
  int open = 0;
  for (LISTWND_TYPE kind : kMainKinds)
    if (gi_kind_open(kind) || gi_kind_starting(kind)) ++open;
  master_trace(3, "MasterControl::query_close", "Still have %d open windows", open);
  int result = 1;
  if (open == 1) {
    // A minimised window is brought back first, so that the question appears over a visible owner.
    if (window->isIconic() != 0) {
      master_trace(3, "MasterControl::query_close", "Last window is minimised");
      window->Show(0);
    }
    asking_ = true;
    const uint8_t reply = MoraQuestionBox(window, kQuitTitle, kQuitQuestion).Reply();
    asking_ = false;
    if (reply == kYes) {
      // Help is not in kMainKinds and would otherwise be left running after the last main window.
      gi_store(area().quit_requests[GI_KIND_HELP], uint16_t{1});
    } else {
      master_trace(3, "MasterControl::query_close", "cancelling close request, with reply = %d", reply);
      // Staying cancels the pending quit requests of the whole GUI, not just this window's.
      for (uint16_t& request : area().quit_requests) gi_store(request, uint16_t{0});
      result = 0;
    }
  }
  // Must be reached on each path that set the flag, or later close attempts in all processes would
  // get 0.
  gi_store(area().closing, 0u);
  return result;
}

void MasterControl::close_window(LISTWND_TYPE kind) {
  if (kind < kKinds && kind != GI_KIND_FILE_TRANSFER) {
    master_trace(3, "MasterControl::close_window", "%s", kKindInfo[kind].name);
    // False when the window was already retired or belongs to another process; the application is
    // still told to quit below.
    if (owns(kind)) {
      retire_window(kind);
      // retire_window() comes first because it saves from and hides the object deleted here.
      delete own_list();
      tws->own_window = nullptr;
    }
  } else {
    master_trace(3, "MasterControl::close_window", "Unknown list window type : %d", kind);
  }
  if (tws->dialog_monitor != nullptr) tws->dialog_monitor->ShutDown();
  tws->app->Quit();
}

void MasterControl::show_own_target(Window* owner, char* name, unsigned message_title, DialogMode mode) {
  LocalTargetWnd dialog(owner, name, kOwnTargetTitle, message_title, mode, nullptr);
  dialog.Show(0);
}

void MasterControl::show_status_history(Window* owner, const char* name, bool group, unsigned title_id) {
  ChangefileStatusWnd history(owner, nullptr, name, group ? STATUS_OF_GROUP : STATUS_OF_TARGET, title_id, 0);
  history.Show(0);
}

// The leading :: picks the free function. Without it the method would call itself without end.
void MasterControl::show_own_target_status(ListWnd* owner) { ::show_own_target_status(owner); }

void MasterControl::show_connect_window(Window* owner, char* name, bool open) {
  if (open) {
    ConnectDlg dialog(owner, name);
    dialog.Show(0);
  } else {
    DisconnectDlg dialog(owner, name);
    dialog.Show(0);
  }
}

void MasterControl::show_auth_profiles(Window* owner) {
  AuthSelectWnd profiles(owner);
  profiles.Show(0);
}

void MasterControl::show_request_dialog(ListWnd* owner, CatalogChoice* catalog, unsigned command) {
  // The order decides who serves a command: the file commands, the delete, whatever
  // show_cm_request_dialog() accepts by returning true, the plan, then send and retrieve. What is
  // left goes to the authorize dialog, so a new command that no earlier test claims ends up there.
  if (std::find(std::begin(kFileCommands), std::end(kFileCommands), command) != std::end(kFileCommands)) {
    show_file_request_dialog(owner, command);
    return;
  }
  if (command == kCmDelete) {
    // The catalog shows what the deletes left once the dialog is closed.
    if (show_cm_delete_dialog(owner, catalog) == kCloseButton)
      if (auto* window = dynamic_cast<CatalogWnd*>(owner)) window->RefreshCatalog(CatalogWnd::REFRESH_NEW_LIST);
    return;
  }
  if (show_cm_request_dialog(owner, catalog, command)) return;
  if (command == kExecutePlan) {
    show_execute_plan_dialog(owner, catalog);
    return;
  }
  if (command == 6216 || command == 6217 || command == kNmRetrieve)
    show_send_retrieve_dialog(owner, catalog, command);
  else
    show_authorize_dialog(owner, catalog, command);
}

bool MasterControl::show_history_request_dialog(Window* owner, HistoryChoice* history, StatusType type,
                                                dc_glob* glob, const char* name, unsigned button) {
  return ::show_history_request_dialog(owner, history, type, glob, name, button);
}

int MasterControl::select_targets(Window* owner, TargetSequence* out, unsigned short* count,
                                  unsigned short max_targets, ContentsList* rows, unsigned title, DialogMode mode,
                                  unsigned caller, char fixed_mode, int server_only, int push_only) {
  SelTgtFilterDlg dialog(owner, out, count, max_targets, rows, title, mode, caller, fixed_mode, server_only,
                         push_only);
  dialog.Show(0);
  // The dialog lives on the stack and is gone after the return, so its result is read here, once
  // Show() is over.
  return dialog.GetResult();
}

rb_filter_tg* MasterControl::catalog_target_filter() {
  // Null when the process has no window or its window is not a CatalogChoice, since dynamic_cast
  // passes a null pointer through. Callers must be ready for a null filter.
  auto* catalog = dynamic_cast<CatalogChoice*>(tws->own_window);
  return catalog != nullptr ? catalog->target_filter() : nullptr;
}

int MasterControl::edit_target_filter(Window* owner, rb_filter_tg* filter, unsigned caller, char fixed_mode,
                                      int server_only, unsigned variant) {
  TargetsFiltersWnd dialog(owner, filter, caller, fixed_mode, server_only, variant);
  dialog.Show(0);
  return dialog.GetResult();
}

int MasterControl::edit_queue_filter(Window* owner, int local, rb_filter_tcq* filter) {
  return queues_filter_dialog(owner, local, filter);
}

void MasterControl::show_network_status(Window* owner) { network_status_dialog(owner); }

void MasterControl::show_distribution(Window* owner, DistributionTexts* texts, DISTN_ENTRY* entry, size_t entry_len,
                                      unsigned short queue_type, int local) {
  distribution_details_dialog(owner, texts, entry, entry_len, queue_type, local);
}

void MasterControl::show_access_keys(Window* owner, unsigned title) {
  AccessKeyWnd dialog(owner, title);
  dialog.Show(0);
}

void MasterControl::show_users(Window* owner, rb_filter_udef* filter) {
  UserSelectWnd users(owner, filter);
  users.Show(0);
}

int MasterControl::edit_catalog_filter(Window* owner, GI_CATALOG_INFO* filter, unsigned long purpose) {
  IncludeCat dialog(owner, filter, 0, 0, purpose);
  dialog.Show(0);
  return dialog.GetResult();
}

int MasterControl::edit_file_options(Window* owner, fetch_store_req* options) {
  FileTranOptionsWnd dialog(owner, options);
  dialog.Show(0);
  return dialog.GetResult();
}

int MasterControl::edit_execute_parms(Window* owner, short count, exe_parms* records) {
  ExecuteOptionsWnd dialog(owner, count, records);
  dialog.Show(0);
  return dialog.GetResult();
}

int MasterControl::edit_file_names(Window* owner, char* names, DialogMode mode) {
  FileNameWnd dialog(owner, names, mode);
  dialog.Show(0);
  return dialog.GetResult();
}

int MasterControl::edit_plan_install_options(Window* owner, install_req* install, uint16_t driver[2],
                                             uint16_t* ignoreStatus, uint16_t* optionFlags, uint32_t planFunct,
                                             DialogMode mode) {
  return plan_entry_install_options(owner, install, driver, ignoreStatus, optionFlags, planFunct, mode);
}

int MasterControl::edit_plan_entry_options(Window* owner, bool accept, two_words_req* remove, uint16_t* optionWord) {
  return plan_entry_options(owner, accept, remove, optionWord);
}

int MasterControl::edit_rules(Window* owner, unsigned title, char* rule_text, unsigned short* rule_count,
                              DialogMode mode, int key_set) {
  return rule_editor_dialog(owner, title, rule_text, rule_count, mode, key_set);
}

void MasterControl::open_changefile(ChangeFileCaller* caller, short_cat_entry* entry, int requested_kind,
                                    int open_mode) {
  gi_changefile(caller, entry, requested_kind, open_mode);
}

void MasterControl::open_plan(ChangeFileCaller* caller, short_cat_entry* entry, int open_mode) {
  gi_plan(caller, entry, open_mode);
}

int MasterControl::edit_generated_plan(Window* owner, pln_summary* plan) { return gi_plan_generated(owner, plan); }

void MasterControl::show_sw_prereqs(Window* owner, cf_summary* summary) {
  PrepSWPrereqWnd dialog(owner, summary, kDisplayMode);
  dialog.Show(0);
}

void MasterControl::open_datafile(ChangeFileCaller* caller, const dc_glob* name, unsigned title, DialogMode mode) {
  PrepDatafileWnd dialog(caller, name, title, mode);
  dialog.Show(0);
}

void MasterControl::show_dyn_group(Window* owner, TargetListOwner* targets, const char* name, short type,
                                   short mode_flags, unsigned title, DialogMode mode, ContentsList* selection) {
  dyn_group_dialog(owner, targets, name, type, mode_flags, title, mode, selection);
}

void MasterControl::quit() {
  // A quit can come while a close question holds the flag. Left at 1, it would make query_close()
  // refuse in the remaining processes.
  gi_store(area().closing, 0u);
  if (tws->dialog_monitor != nullptr) tws->dialog_monitor->ShutDown();
  // The loop variable is a reference to the array slot, so setting it to null clears the slot
  // itself and not a copy.
  for (NameSuggest*& names : tws->name_suggest) {
    delete names;
    names = nullptr;
  }
  // Skipped when the poll has already retired the window or none was opened, as when the user
  // cancels at the logon.
  if (owns(tws->window_kind)) {
    master_trace(3, "MasterControl::quit", "Quitting %s", kKindInfo[tws->window_kind].name);
    retire_window(tws->window_kind);
    delete own_list();
    tws->own_window = nullptr;
  }
  delete pLogonWnd;
  pLogonWnd = nullptr;
  master_trace(3, "MasterControl::quit", "Tell all the other windows to quit");
  // Comes after retire_window(), which zeroes the request of this process's own kind. Each other
  // process finds its request at its next poll and ends itself.
  for (uint16_t& request : area().quit_requests) gi_store(request, uint16_t{1});
  master_trace(3, "MasterControl::quit", "Close the config_sema4");
  if (tws->config_sema4 != nullptr) co_close_sema4(tws, tws->config_sema4);
  tws->config_sema4 = nullptr;
  co_tcb(tws)->ab_exit = 0;
  master_trace(3, "MasterControl::quit", "quitting app");
  // end_gui() is marked noreturn and depends on this call not coming back.
  w32_exit(tws);
}
