// The server logon window of the first GUI process (LogonServerWnd): pick
// a server, type a user id and a password, Logon. The session's start
// ('ON') carries no password; when its answer's markers ask for one the
// password check ('PW') follows. The window never closes itself: on
// success it sets its result to 0 and the start-up code (check_windows)
// destroys it and opens the first list window. Cancel ends the program.
//
// Window 7050, design size 300 x 400, controls at their design places:
//   5505, 5506, 5507, 5503, 5504   labels
//   5501 user id (from KVXUSER)    5502 password, unreadable
//   5500 server name               4000 server list
//   4001 Logon   2 Cancel   4008 Help
// Settings record 7050, 104 bytes: common_cfg, last server (68), last
// user id (16), 4 reserved.
//
// The password lives in a 17-byte buffer for one attempt and is cleared
// when the attempt ends; it is never traced, logged or kept.
//
// A successful logon records, in the shared area and the settings record,
// the server the session was opened with: a name typed into the field
// names that server, whatever entry the list still has selected, so that
// every window process shows the server it talks to.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ui/listwindows/morastw.h"

// One entry of the server list: the name, a value the window carries on.
struct server_names {
  char name[64];
  uint16_t value;
  uint8_t unused[2];
};
static_assert(sizeof(server_names) == 68);

struct logon_settings {
  common_cfg common;
  char last_server[68];
  char last_user[16];
  uint8_t reserved[4];
};
static_assert(sizeof(logon_settings) == 104);

class LogonServerWnd : public StretchTopAppWnd {
 public:
  static constexpr unsigned int kWindowId = LOGON_SERVER_WND_ID;
  static constexpr unsigned int kServerList = 4000, kServerName = 5500, kUserId = 5501, kPassword = 5502,
                                kLogon = 4001, kCancel = 2, kHelp = 4008;

  LogonServerWnd(server_names* servers, int16_t count);
  ~LogonServerWnd() override;

  void Show(ShowState state) override;
  void save_data(int flag) override;
  uint16_t result() const { return result_; }

 protected:
  void ButtonClick(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;
  // Enter in the user id, password or server name field presses Logon.
  void ListBoxClk(ControlEvt event) override;

 private:
  void logon();
  // Whether the answer's markers ask for a password and it was proved.
  bool check_password(const char* user_marker, const char* target_marker);
  // The server the session was opened with: the list entry of the name
  // that was sent (the selected entry when it is one of them), else that
  // name with word 0.
  server_names session_server(int selected, const std::string& sent) const;
  void logged_on(const server_names& server);
  void clear_password();

  FixedText instruction_, userLabel_, passwordLabel_, serverLabel_, serversLabel_;
  SingleLineEdit userId_;
  ModeSingleLineEdit password_;
  SingleLineEdit serverName_;
  ListBox servers_;
  PushButton logonButton_, cancelButton_, helpButton_;
  uint16_t result_ = 1;
  server_names* serverNames_;
  int16_t count_;
  logon_settings settings_{};
  char passwordBuffer_[17] = {};
};

// The error box of a refused logon, with `title` over `parent`.
void check_rc(int16_t rc, Window* parent, unsigned int title);
