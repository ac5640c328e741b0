// The server logon window (gi_logon.h).
#include "ui/program/gi_logon.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/common/morahelp.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/mrxcvapp.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned kLogonTitle = 7050, kIcon = 54, kBoxTitle = 3151;
constexpr uint16_t kRemUser = 0x3169;
constexpr unsigned kRemUserText = 7658, kPasswordNeeded = 7357, kNoExecutor = 7609;
constexpr unsigned kIdChars = 8, kLabelChars = 40;
constexpr unsigned long kHelpPanel = 3006;

HELP_TABLE_ENTRY kHelpTable[] = {{4000, 5000}, {4001, 5001}, {2, 76},     {4008, 78},
                                 {5500, 5002}, {5501, 5003}, {5502, 5004}};

// The whole default record: 300 x 400 at (40, 40), every other byte zero.
logon_settings kDefaults{{300, 400, 40, 40}, {}, {}, {}};

// The text goes through "%s" as an argument, so a percent sign in it is not read as a format.
void logon_trace(uint16_t level, const char* text) { co_trc2(tws, level, 0, "LogonServerWnd", "%s", text); }

// The pointer is good only until the next call on the same thread, which overwrites the one string
// behind it. Use it at once and never hold two together.
char* label(unsigned id) {
  static thread_local std::string text;
  text = ResString(ResID(id), kLabelChars).Addr();
  return text.data();
}

// The text of a field, at most `limit` characters.
std::string field_text(SingleLineEdit& field, unsigned limit) {
  // Zeroed first, so a field that yields nothing reads as an empty string.
  char buffer[256] = {};
  field.GetText(buffer, sizeof buffer);
  // Text longer than the limit is cut, not refused: with a limit of 16, a 20-character entry gives
  // its first 16. The limit must not exceed the buffer's 256 bytes.
  return std::string(buffer, strnlen(buffer, limit));
}

// Compares up to the first NUL and at most 16 characters, so a full 16-byte field needs no
// terminator.
bool marker(const char* field, const char* value) { return std::strncmp(field, value, 16) == 0; }

}  // namespace

// Turns a failed call's code into an error box. Any code without a case, 0 included, shows the
// general text 7608, so callers come here only with a nonzero code.
void check_rc(int16_t rc, Window* parent, unsigned int title) {
  unsigned text = 7608;
  // Compared as unsigned because a code with its top bit set is negative in an int16_t: 0x8001
  // would arrive as -32767 and match no label.
  switch (static_cast<uint16_t>(rc)) {
    case GI_RC_EXECUTOR_GONE: text = kNoExecutor; break;
    case 0x3009: text = 7354; break;
    case 0x3146: text = 7096; break;
    case 0x2018: text = 7273; break;
    case 0x3010: text = 7274; break;
    default: break;
  }
  MoraErrorBox(parent, title, text);
}

// The base receives the address of the common part together with the size of the whole record, so
// common has to stay the first member of logon_settings. The array of servers is read again by
// later selections and by the logon, so it must outlive the window.
LogonServerWnd::LogonServerWnd(server_names* servers, int16_t count)
    : StretchTopAppWnd(kWindowId, kIcon, std::size(kHelpTable), kHelpTable, sizeof(logon_settings), &kDefaults.common),
      instruction_(this, ResID(5505), Point(6, 377), Dimension(300, 14), label(7053)),
      userLabel_(this, ResID(5506), Point(6, 348), Dimension(75, 14), label(7054)),
      passwordLabel_(this, ResID(5507), Point(6, 311), Dimension(75, 14), label(7055)),
      serverLabel_(this, ResID(5503), Point(6, 275), Dimension(90, 14), label(7051)),
      serversLabel_(this, ResID(5504), Point(6, 239), Dimension(187, 14), label(7052)),
      userId_(this, ResID(kUserId), Point(141, 340), Dimension(150, 29), 0),
      password_(this, kPassword, Point(141, 304), Dimension(150, 29), 6),
      serverName_(this, ResID(kServerName), Point(141, 268), Dimension(150, 29), 0),
      servers_(this, ResID(kServerList), Point(6, 57), Dimension(285, 167)),
      logonButton_(this, ResID(kLogon), Point(6, 6), Dimension(90, 25)),
      cancelButton_(this, ResID(kCancel), Point(104, 6), Dimension(90, 25)),
      helpButton_(this, ResID(kHelp), Point(201, 6), Dimension(90, 25)),
      serverNames_(servers),
      count_(count) {
  // The window works on its own copy of the saved record; save_data carries the two names back.
  if (_settings() != nullptr) std::memcpy(&settings_, _settings(), sizeof settings_);
  EnableSysMenu(1);
  EnableBorder(1);
  EnableMinBox(1);
  EnableMaxBox(1);
  SetCaption(ResString(ResID(kLogonTitle), 70).Addr());
  OS_ADD_SWITCH_ENTRY(this);
  logonButton_.SetText(label(7612));
  cancelButton_.SetText(label(3153));
  helpButton_.SetText(label(3154));
  // The user of the environment, the password the process was started with
  // (the environment no longer holds it).
  const char* user = std::getenv("KVXUSER");
  userId_.SetText(user != nullptr ? user : "");
  password_.SetText(tws->logon_password);
  // Wiped only after the field has been filled from it; the other way round the field would start
  // empty.
  std::memset(tws->logon_password, 0, sizeof tws->logon_password);
  for (Control* c : std::initializer_list<Control*>{&instruction_, &userLabel_, &userId_, &passwordLabel_, &password_,
                                                    &serverLabel_, &serverName_, &serversLabel_, &servers_,
                                                    &logonButton_, &cancelButton_, &helpButton_})
    RegisterControl(*c);
  // The control positions above are laid out for 300 x 400, so that size is registered before the
  // window is resized to the saved one.
  RegisterSize(Dimension(kDefaults.common.width, kDefaults.common.height));
  userId_.SetTextLimit(kIdChars);
  password_.SetTextLimit(kIdChars);
  ChangeSize(Dimension(settings_.common.width, settings_.common.height));
  // Row 0 stays selected when the last server is no longer listed. If several rows carry its name,
  // the last of them wins.
  int selected = 0;
  for (int16_t i = 0; i < count; ++i) {
    servers_.AddString(servers[i].name, -1);
    if (std::strncmp(servers[i].name, settings_.last_server, sizeof servers[i].name) == 0) selected = i;
  }
  servers_.ChangeCurrentIndex(selected);
  char name[64] = {};
  // Needs at least one server in the array, because the selected entry is read whatever the count.
  // The last byte of the buffer stays zero as the terminator.
  std::memcpy(name, servers[selected].name, sizeof name - 1);
  serverName_.SetText(name);
}

// Saves with flag 1, which updates the two names in the record but does not go on to the base's
// save_data.
LogonServerWnd::~LogonServerWnd() {
  clear_password();
  save_data(1);
  Hide();
}

void LogonServerWnd::Show(ShowState state) {
  StretchTopAppWnd::Show(state);
  // The remembered user decides only where the cursor starts; the text of the user field came from
  // the environment.
  if (settings_.last_user[0] != '\0')
    password_.SetFocus();
  else
    userId_.SetFocus();
}

// Writes just the last server and last user into the base's record and leaves its common part
// alone. Only flag 0 passes the call on to the base.
void LogonServerWnd::save_data(int flag) {
  if (uint8_t* record = _settings(); record != nullptr) {
    auto* saved = reinterpret_cast<logon_settings*>(record);
    std::memcpy(saved->last_server, settings_.last_server, sizeof saved->last_server);
    std::memcpy(saved->last_user, settings_.last_user, sizeof saved->last_user);
  }
  if (flag == 0) StretchTopAppWnd::save_data(0);
}

void LogonServerWnd::ButtonClick(ControlEvt event) {
  switch (static_cast<unsigned>(event.GetControlID())) {
    case kLogon: logon(); break;
    // Quits without touching result_, which only logged_on sets to 0.
    case kCancel: tws->app->Quit(); break;
    case kHelp:
      if (_help() != nullptr) _help()->Show(this, kHelpPanel, 0);
      break;
    default: break;
  }
}

void LogonServerWnd::ListBoxSel(ControlEvt) {
  const int index = servers_.GetCurrentIndex();
  if (index < 0) {
    logon_trace(3, "There are no items selected");
    return;
  }
  // One byte more than a 64-byte name, so a name that fills its field still ends in a NUL.
  char name[65] = {};
  std::memcpy(name, serverNames_[index].name, sizeof serverNames_[index].name);
  serverName_.SetText(name);
}

// Events from the three entry fields arrive here as well and start the logon just as the button
// does; those of other controls go to the base.
void LogonServerWnd::ListBoxClk(ControlEvt event) {
  switch (static_cast<unsigned>(event.GetControlID())) {
    case kUserId:
    case kPassword:
    case kServerName: logon(); break;
    default: StretchTopAppWnd::ListBoxClk(event); break;
  }
}

// explicit_bzero, unlike memset, is not dropped by the compiler when the buffer is not read
// afterwards.
void LogonServerWnd::clear_password() { explicit_bzero(passwordBuffer_, sizeof passwordBuffer_); }

// Starts the session first and checks passwords second. The typed password is not put into info;
// the password fields of info are read after the call as markers saying which passwords are still
// asked for. Only when both steps succeed does logged_on publish the session.
void LogonServerWnd::logon() {
  const int entry = servers_.GetCurrentIndex();
  password_.GetText(passwordBuffer_, sizeof passwordBuffer_);
  logon_info info{};
  // One byte short of the field, so the zeroed info keeps a terminator after the longest name.
  const std::string server = field_text(serverName_, sizeof info.server - 1);
  const std::string user = field_text(userId_, 16);
  server.copy(info.server, server.size());
  user.copy(info.user, user.size());
  // Cleared first because copy writes no terminator: USER1 over an earlier OPERATOR would
  // otherwise read USER1TOR.
  std::memset(tws->start_api_data + RB_ON_USER, 0, 16);
  user.copy(reinterpret_cast<char*>(tws->start_api_data + RB_ON_USER), user.size());
  const auto rc = static_cast<int16_t>(rbapi_start_api(&info));
  // This code gets an information box and leaves the typed password in its field, while the other
  // failures empty it.
  if (static_cast<uint16_t>(rc) == kRemUser) {
    logon_trace(3, "User logon is REM_USER");
    MoraInfoBox(this, kBoxTitle, kRemUserText);
  } else if (rc != 0) {
    check_rc(rc, this, kBoxTitle);
    password_.SetText("");
  } else {
    logon_trace(3, "User logon DC_OK ");
    // A false answer has already been reported to the user, so the window just stays open for
    // another try.
    if (check_password(info.password, info.target_password)) logged_on(session_server(entry, server));
  }
  // No branch above returns early, so success and failure alike reach these two wipes.
  explicit_bzero(&info, sizeof info);
  clear_password();
}

// Checks only the passwords the session start asked for: the user's from the field, the target's
// from co_get_target. With neither asked for it succeeds without a call. On false a message has
// been shown.
bool LogonServerWnd::check_password(const char* user_marker, const char* target_marker) {
  const bool user_asked = marker(user_marker, RB_PWD_ASK);
  const bool target_asked = marker(target_marker, RB_PWD_ASK);
  if (!user_asked && !target_asked) return true;
  rb_check_pwd check{};
  char target_password[16] = {};
  char target_name[64] = {};
  if (target_asked) {
    logon_trace(3, "target password required");
    co_get_target(tws, target_name, target_password);
  }
  if (user_asked) {
    logon_trace(3, "user password required ");
    // Without a typed password the check is not sent; the user is prompted, with the cursor in the
    // password field, or in the user field if that is empty too.
    if (passwordBuffer_[0] == '\0') {
      logon_trace(3, "user password to be provided ");
      MoraInfoBox(this, kBoxTitle, kPasswordNeeded);
      if (userId_.GetTextLen() != 0)
        password_.SetFocus();
      else
        userId_.SetFocus();
      return false;
    }
    logon_trace(3, "user password provided ");
    std::memcpy(check.user_password, passwordBuffer_, sizeof check.user_password);
  } else {
    // A password that was not asked for is sent as this flag, not left blank.
    std::strcpy(check.user_password, RB_NOPW_FLG);
  }
  if (target_asked)
    std::memcpy(check.target_password, target_password, sizeof check.target_password);
  else
    std::strcpy(check.target_password, RB_NOPW_FLG);
  const int16_t rc = rbapi_check_pwd(&check, this, kBoxTitle);
  // Both local copies are wiped before the result is examined, so neither outcome leaves them on
  // the stack.
  explicit_bzero(&check, sizeof check);
  explicit_bzero(target_password, sizeof target_password);
  if (rc == 0) return true;
  check_rc(rc, this, kBoxTitle);
  password_.SetText("");
  return false;
}

// Finds the entry for the name actually sent, since the user may type one that differs from the
// selected row. With row 2 selected but the name of row 0 typed, entry 0 is returned. The selected
// row is tried first, so it wins among duplicates. The comparison is case-sensitive, and a name
// found nowhere gives an entry with only its name filled in.
server_names LogonServerWnd::session_server(int selected, const std::string& sent) const {
  const auto named = [&](int i) { return std::strncmp(serverNames_[i].name, sent.c_str(), sizeof serverNames_[i].name) == 0; };
  if (selected >= 0 && selected < count_ && named(selected)) return serverNames_[selected];
  for (int i = 0; i < count_; ++i)
    if (named(i)) return serverNames_[i];
  server_names typed{};
  sent.copy(typed.name, sizeof typed.name - 1);
  return typed;
}

// Publishes the session to the shared area and remembers server and user for the next save_data.
void LogonServerWnd::logged_on(const server_names& chosen) {
  std::memcpy(settings_.last_server, chosen.name, sizeof chosen.name);
  gi_shared_area* area = tws->shared_area;
  std::memcpy(area->server, chosen.name, sizeof area->server);
  const std::string user = field_text(userId_, 16);
  // Zeroed before the copy, which adds no terminator and would leave the tail of a longer earlier
  // name.
  std::memset(area->logon_user, 0, sizeof area->logon_user);
  user.copy(area->logon_user, user.size());
  std::memcpy(settings_.last_user, area->logon_user, sizeof settings_.last_user);
  std::string upper(chosen.name, strnlen(chosen.name, sizeof chosen.name));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Compared in upper case, so "Myself" also selects state 7. That state is traced as
  // disconnected, yet the logon still ends with result 0.
  const bool mine = upper == "MYSELF";
  tws->connection_state = mine ? 7 : 0;
  co_trc2(tws, 2, 0, "LogonServerWnd", "%s", mine ? "Disconnected" : "Connected");
  result_ = 0;
}
