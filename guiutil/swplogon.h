// The logon window of the secondary GUI programs: user, password (shown
// as masks) and server, the servers of the base configuration in a list,
// OK (a whole logon through the connection), Cancel and Help. Shown
// modally, it ends with 1 once logged on and with 2 on Cancel or Close
// (nothing sent); a failed logon shows its message and the window stays
// with what was typed.
//
// Resources of the library "KVXVUNLS": frame 21000 (icon 21000), title
// 21628 (platform 3), 21629 (2), 21630 (other); texts 21631 to 21639; help
// table 30000.
//
//   id     control                     cell (column, row; spans)
//   21600  heading (21631)             2, 2; 3 columns
//   21602  user label (21632)          2, 4      21604 user entry (15)      4, 4
//   21606  password label (21633)      2, 6      21608 password entry (15,
//                                                       unreadable)         4, 6
//   21610  server label (21634)        2, 8      21612 server entry (63)    4, 8
//   21614  list label (21636)          2, 10
//   21616  server list                 2, 12; 3 columns (row 12 stretches)
//   21618  button canvas               2, 14; 3 columns:
//          OK 1 (21637, default), Cancel 2 (21638), Help 21620 (21639)
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/corbel/iclass.h"

class SwServerConnection;

class SwpLogonWnd : public corbel::IFrameWindow, public corbel::ICommandHandler, public corbel::ISelectHandler {
 public:
  static constexpr uint16_t kWindowId = 21000;
  static constexpr int kLoggedOn = 1, kCancelled = 2;
  // `parent` is unused (the window stands over the desktop); `owner`
  // keeps it in front of the owner's frame.
  SwpLogonWnd(corbel::Window* parent, corbel::Window* owner, SwServerConnection& connection,
              std::string_view helpLibraries);
  ~SwpLogonWnd() override;

  // What was typed, kept after a successful logon.
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& server() const { return server_; }

 protected:
  bool command(corbel::Event& e) override;
  bool systemCommand(corbel::Event& e) override;
  bool selected(corbel::Event& e) override;

 private:
  struct Widgets;
  void logOn();
  SwServerConnection& connection_;
  std::unique_ptr<Widgets> widgets_;
  std::unique_ptr<corbel::IHelpWindow> help_;
  std::string user_, password_, server_;
};
