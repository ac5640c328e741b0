// A list windows' controller that opens nothing: every request is taken and
// does nothing, a dialog's end code is 0, a window may close. A test's own
// controller derives from it and overrides only what the test looks at, so
// that a request added to the controller needs no stand-in of its own in
// every test.
#pragma once
#include "ui/listwindows/moralst.h"

namespace kvxtest {

class NullController : public ListWndController {
 public:
  void set_front_window(LISTWND_TYPE) override {}
  int query_close(Window*) override { return 1; }
  void close_window(LISTWND_TYPE) override {}
  void quit() override {}
  void show_own_target(Window*, char*, unsigned, DialogMode) override {}
  void show_status_history(Window*, const char*, bool, unsigned) override {}
  void show_own_target_status(ListWnd*) override {}
  void show_connect_window(Window*, char*, bool) override {}
  void show_auth_profiles(Window*) override {}
  void show_request_dialog(ListWnd*, CatalogChoice*, unsigned) override {}
  bool show_history_request_dialog(Window*, HistoryChoice*, StatusType, dc_glob*, const char*, unsigned) override {
    return false;
  }
  int select_targets(Window*, TargetSequence*, unsigned short*, unsigned short, ContentsList*, unsigned, DialogMode,
                     unsigned, char, int, int) override {
    return 0;
  }
  rb_filter_tg* catalog_target_filter() override { return nullptr; }
  int edit_target_filter(Window*, rb_filter_tg*, unsigned, char, int, unsigned) override { return 0; }
  int edit_queue_filter(Window*, int, rb_filter_tcq*) override { return 0; }
  void show_network_status(Window*) override {}
  void show_distribution(Window*, DistributionTexts*, DISTN_ENTRY*, size_t, unsigned short, int) override {}
  void show_access_keys(Window*, unsigned) override {}
  void show_users(Window*, rb_filter_udef*) override {}
  int edit_catalog_filter(Window*, GI_CATALOG_INFO*, unsigned long) override { return 0; }
  int edit_plan_entry_options(Window*, bool, two_words_req*, uint16_t*) override { return 0; }
  int edit_plan_install_options(Window*, install_req*, uint16_t[2], uint16_t*, uint16_t*, uint32_t, DialogMode) override {
    return 0;
  }
  int edit_file_options(Window*, fetch_store_req*) override { return 0; }
  int edit_execute_parms(Window*, short, exe_parms*) override { return 0; }
  int edit_file_names(Window*, char*, DialogMode) override { return 0; }
  int edit_rules(Window*, unsigned, char*, unsigned short*, DialogMode, int) override { return 0; }
  void open_changefile(ChangeFileCaller*, short_cat_entry*, int, int) override {}
  void open_plan(ChangeFileCaller*, short_cat_entry*, int) override {}
  int edit_generated_plan(Window*, pln_summary*) override { return 0; }
  void show_sw_prereqs(Window*, cf_summary*) override {}
  void open_datafile(ChangeFileCaller*, const dc_glob*, unsigned, DialogMode) override {}
  void show_dyn_group(Window*, TargetListOwner*, const char*, short, short, unsigned, DialogMode, ContentsList*) override {}
};

}  // namespace kvxtest
