// kvxvuutdemo: the test program of the GUI utility library. It makes the
// server connection, shows the product information window, then the logon
// window, and after a logon a result window (frame 100: its list box 101
// holds one line per result, Close 2 ends the program). Each result is
// also a line on standard output: "logon <result>".
//
//   kvxvuutdemo [--record <file>]
//
// --record: the scripted block peer is the connection's request-block hook
// and hands every block on to rb_api; each exchange, byte for byte (the
// password fields blanked), is in <file>, rewritten after every answer.
// Exit code 0, 2 for a bad option.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "guiutil/swplogon.h"
#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_rbsend.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "tests/support/rb_peer.h"

using namespace corbel;

namespace {

std::unique_ptr<rb_peer::ScriptedPeer> peer;
RB_HOOK peer_hook = nullptr;
std::string record_file;

void write_record() {
  const std::string part = record_file + ".part";
  std::ofstream(part, std::ios::binary | std::ios::trunc) << rb_peer::record_text(peer->exchanges());
  std::filesystem::rename(part, record_file);
}

// The peer answers (through rb_api); the record follows every exchange.
uint16_t recording_hook(CO_CTX ctx, void* block) {
  const uint16_t rc = peer_hook(ctx, block);
  write_record();
  return rc;
}

void result(ListBox& list, const std::string& line) {
  list.addItem(line);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class ResultWindow : public IFrameWindow, public ICommandHandler {
 public:
  ResultWindow() : IFrameWindow(100), canvas_(101 + 100, this), list_(101, &canvas_), buttons_(102, &canvas_),
                   close_(2, &buttons_, "Close", IPushButton::defaultButton) {
    setTitleText("kvxvuutdemo");
    canvas_.addToCell(&list_, 2, 2).addToCell(&buttons_, 2, 4);
    canvas_.setColumnWidth(2, 300, true).setRowHeight(2, 120, true);
    setClient(&canvas_);
    sizeToClientMinimum(1.0, 1.0);
    handleEventsFor(this);
  }
  ListBox& list() { return list_; }

 protected:
  bool command(Event& e) override {
    if (e.id() != 2) return false;
    dismiss(0);
    return true;
  }

 private:
  IMultiCellCanvas canvas_;
  IListBox list_;
  ISetCanvas buttons_;
  IPushButton close_;
};

}  // namespace

int main(int argc, char** argv) {
  for (int at = 1; at < argc; ++at) {
    if (std::strcmp(argv[at], "--record") == 0 && at + 1 < argc) {
      record_file = argv[++at];
    } else {
      std::fprintf(stderr, "usage: kvxvuutdemo [--record <file>]\n");
      return 2;
    }
  }
  Application app(argc, argv, "kvxvuutdemo");
  try {
    IResourceLibrary("KVXVUNLS").addToApplication();
  } catch (const IException& e) {
    std::fprintf(stderr, "kvxvuutdemo: %s\n", e.text().c_str());
  }
  SwServerConnection connection;
  if (!record_file.empty()) {
    peer = std::make_unique<rb_peer::ScriptedPeer>(connection.taskWS());
    peer_hook = cc_set_rb_hook(connection.taskWS(), &recording_hook);
    write_record();
  }
  SwpProdInfoWnd(nullptr, nullptr).showModally();
  int logged_on = 0;
  {
    SwpLogonWnd logon(nullptr, nullptr, connection, "QLONGIPR.HLP KVXMSG.HLP");
    logged_on = logon.showModally();
  }
  ResultWindow results;
  result(results.list(), "logon " + std::to_string(logged_on));
  if (logged_on == SwpLogonWnd::kLoggedOn) results.showModally();
  if (connection.isConnected()) connection.disconnect();
  if (peer != nullptr) {
    cc_set_rb_hook(connection.taskWS(), peer_hook);
    write_record();
    peer.reset();
  }
  return 0;
}
