// The window controller of a GUI process (MasterControl): which list window
// the process opens, the start of another kind's process or the raising of
// its window, the close of this process's window on request, the question
// before the last main window closes, and the end of the whole GUI.
//
// The processes meet only in the shared area (ui/framework/gi_area.h): its window
// table, starting flags, quit requests, front-window request and closing
// field. Each process polls them from idle processing (check_windows).
//
// A kind's life: no process -> started (set_front_window set the starting
// flag with the new process's id) -> open (the table entry holds the
// owner's id; the starting flag cleared) -> quit requested -> closed (the
// owner clears entry, request and flag) -> the owner's loop ends.
//
// Invariants:
//   1. A table entry or starting flag counts only while the process whose
//      id it holds runs (gi_area.h invariant 5).
//   2. Only the owner of a kind's window clears the kind's entry.
//   3. A process without a window ignores front-window and quit requests.
//   4. A process serves no quit request while its quit question is up.
#pragma once
#include <cstdint>

#include "ui/listwindows/moralst.h"
#include "ui/program/gi_start.h"

class LogonServerWnd;

// The kinds of the window codes.
inline constexpr LISTWND_TYPE GI_KIND_LOCAL_QUEUES = 0, GI_KIND_REMOTE_QUEUES = 1, GI_KIND_TARGETS = 2,
                              GI_KIND_MESSAGE_LOG = 3, GI_KIND_CATALOG = 4, GI_KIND_REQUESTS = 5,
                              GI_KIND_FILE_TRANSFER = 6, GI_KIND_HELP = 7, GI_KIND_NONE = 8;

class MasterControl : public ListWndController {
 public:
  explicit MasterControl(const char* window_code);
  ~MasterControl() override;
  MasterControl(const MasterControl&) = delete;
  MasterControl& operator=(const MasterControl&) = delete;

  // Chooses and opens the process's window; a process that may not or
  // cannot open one ends its loop.
  void start();
  void set_front_window(LISTWND_TYPE kind) override;
  // The per-process poll of idle processing.
  void check_windows();
  int query_close(Window* window) override;
  void close_window(LISTWND_TYPE kind) override;
  [[noreturn]] void quit() override;
  void show_own_target(Window* owner, char* name, unsigned message_title, DialogMode mode) override;
  void show_status_history(Window* owner, const char* name, bool group, unsigned title_id) override;
  void show_own_target_status(ListWnd* owner) override;
  void show_connect_window(Window* owner, char* name, bool open) override;
  void show_auth_profiles(Window* owner) override;
  void show_request_dialog(ListWnd* owner, CatalogChoice* catalog, unsigned command) override;
  bool show_history_request_dialog(Window* owner, HistoryChoice* history, StatusType type, dc_glob* glob,
                                   const char* name, unsigned button) override;
  int select_targets(Window* owner, TargetSequence* out, unsigned short* count, unsigned short max_targets,
                     ContentsList* rows, unsigned title, DialogMode mode, unsigned caller, char fixed_mode,
                     int server_only, int push_only) override;
  rb_filter_tg* catalog_target_filter() override;
  int edit_target_filter(Window* owner, rb_filter_tg* filter, unsigned caller, char fixed_mode, int server_only,
                         unsigned variant) override;
  int edit_queue_filter(Window* owner, int local, rb_filter_tcq* filter) override;
  void show_network_status(Window* owner) override;
  void show_distribution(Window* owner, DistributionTexts* texts, DISTN_ENTRY* entry, size_t entry_len,
                         unsigned short queue_type, int local) override;
  void show_access_keys(Window* owner, unsigned title) override;
  void show_users(Window* owner, rb_filter_udef* filter) override;
  int edit_catalog_filter(Window* owner, GI_CATALOG_INFO* filter, unsigned long purpose) override;
  int edit_plan_entry_options(Window* owner, bool accept, two_words_req* remove, uint16_t* optionWord) override;
  int edit_plan_install_options(Window* owner, install_req* install, uint16_t driver[2], uint16_t* ignoreStatus,
                                uint16_t* optionFlags, uint32_t planFunct, DialogMode mode) override;
  int edit_file_options(Window* owner, fetch_store_req* options) override;
  int edit_execute_parms(Window* owner, short count, exe_parms* records) override;
  int edit_file_names(Window* owner, char* names, DialogMode mode) override;
  int edit_rules(Window* owner, unsigned title, char* rule_text, unsigned short* rule_count, DialogMode mode,
                 int key_set) override;
  void open_changefile(ChangeFileCaller* caller, short_cat_entry* entry, int requested_kind, int open_mode) override;
  void open_plan(ChangeFileCaller* caller, short_cat_entry* entry, int open_mode) override;
  int edit_generated_plan(Window* owner, pln_summary* plan) override;
  void show_sw_prereqs(Window* owner, cf_summary* summary) override;
  void open_datafile(ChangeFileCaller* caller, const dc_glob* name, unsigned title, DialogMode mode) override;
  void show_dyn_group(Window* owner, TargetListOwner* targets, const char* name, short type, short mode_flags,
                      unsigned title, DialogMode mode, ContentsList* selection) override;

  static LogonServerWnd* pLogonWnd;

 private:
  // The logged-on first process takes the user and opens its window.
  void finish_logon();
  // This process's window: saved, hidden and out of the table.
  void retire_window(LISTWND_TYPE kind);
  // Serves this process's quit request: true when its window closed.
  bool serve_quit_request();

  const char* window_code_;
  int32_t unused_ = 0;
  // The quit question of query_close is up.
  bool asking_ = false;
};

// Opens the settings file of the task's user, in place of one already
// open; a failure logs 37898 with the file's name. 0 or the open's code.
uint16_t gi_open_user_settings();
