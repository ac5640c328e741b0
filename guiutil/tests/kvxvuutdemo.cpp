// kvxvuutdemo: the test program of the GUI utility library. It makes the
// server connection, shows the product information window, then the logon
// window, and after a logon a result window (frame 100: its list box 101
// holds one line per result, List catalog 11 lists the server's catalog
// with 'LC', Ask 12 shows the question KVXSG037W, Close 2 ends the
// program). Each result is also a line on standard output: "logon
// <result>"; "entry <name>" per catalog entry, then "LC 0x<rc> <count>";
// "answer <DisplayMessage's result>".
//
//   kvxvuutdemo [--record <file>] [--drop <n>] [--busy <n>]
//               [--refuse <n>:<rc>] [--answer <n>:<file>] [--delay <n>:<ms>]
//               [--base plain|nosettings|nohelp] [--nocontrol]
//
// --nocontrol: instead of the windows, a container without control asked
// for its handle, position, size, a move and a sizing (an error box
// each), then the result window with "nocontrol <handle> <x> <y> <w> <h>".
//
// --base: after the logon the library's base window (frame 200, the
// default settings profile and help file) instead of the result window;
// after its setup "base loaded <0|1> info <0|1> state <state> restore <x>
// <y> <w> <h>" on standard output. Its system close ends it.
//
// --record: the scripted block peer is the connection's request-block hook
// and hands every block on to rb_api; each exchange, byte for byte (the
// password fields blanked), is in <file>, rewritten after every answer.
// The other forms are the kit's controls over chosen blocks of the
// connection (tests/support/block_controls.h); they need --record. Exit
// code 0, 2 for a bad option.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "guiutil/swbaswnd.h"
#include "guiutil/swcnr.h"
#include "guiutil/swplogon.h"
#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sg.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/block_controls.h"
#include "tests/support/rb_peer.h"

using namespace corbel;

namespace {

std::unique_ptr<rb_peer::ScriptedPeer> peer;
RB_HOOK peer_hook = nullptr;
std::string record_file;
block_controls::Controls controls;
std::unique_ptr<block_controls::Counter> counter;

void write_record() {
  const std::string part = record_file + ".part";
  std::ofstream(part, std::ios::binary | std::ios::trunc) << rb_peer::record_text(peer->exchanges());
  std::filesystem::rename(part, record_file);
}

// The block as the controls say: refused, dropped (its session ended on
// the server) or handed to the peer, which answers through rb_api; the
// record follows every exchange.
uint16_t recording_hook(CO_CTX ctx, void* block) {
  auto* b = static_cast<uint8_t*>(block);
  const block_controls::Verdict verdict = counter->next(co::bytes::load16le(b + RB_OFF_CODE));
  uint16_t rc = verdict.rc;
  if (verdict.kind == block_controls::Verdict::drop) {
    uint8_t off[RB_COMMON_LEN];
    cc_rb_init(off, RB_STOP_API, RB_COMMON_LEN, b + RB_OFF_HANDLE);
    rb_api(ctx, off);
  }
  if (verdict.kind == block_controls::Verdict::pass) {
    rc = peer_hook(ctx, block);
  } else {
    block_controls::answer_block(verdict, b);
  }
  write_record();
  if (verdict.n == controls.delay_at) std::this_thread::sleep_for(std::chrono::milliseconds(controls.delay_ms));
  return rc;
}

void result(ListBox& list, const std::string& line) {
  list.addItem(line);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class ResultWindow : public IFrameWindow, public ICommandHandler {
 public:
  explicit ResultWindow(SwServerConnection& connection)
      : IFrameWindow(100), connection_(connection), canvas_(201, this), list_(101, &canvas_), buttons_(102, &canvas_),
        listCatalog_(11, &buttons_, "List catalog"), ask_(12, &buttons_, "Ask"),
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
    if (e.id() == 11) {
      listCatalog();
      return true;
    }
    if (e.id() == 12) {
      result(list_, "answer " + std::to_string(connection_.DisplayMessage(KVXSG037W, nullptr)));
      return true;
    }
    if (e.id() != 2) return false;
    dismiss(0);
    return true;
  }

 private:
  // Every entry, for the session's own target (the start answer's target
  // name, work area offset 52).
  void listCatalog() {
    short_cat_entry* entries = nullptr;
    uint16_t count = 0;
    const auto* target = static_cast<const char*>(connection_.taskWS()) + 52;
    const uint16_t rc = connection_.rbapi_list_cat(nullptr, target, VIEW_ALL, &entries, &count, this, 0, 0);
    for (uint16_t i = 0; i < count; ++i) {
      char dotted[80] = {};
      co_glob_to_dot(connection_.taskWS(), dotted, &entries[i].glob);
      result(list_, std::string("entry ") + dotted);
    }
    if (entries != nullptr) co_free_int(connection_.taskWS(), entries, "rb_list_cat");
    char line[32];
    std::snprintf(line, sizeof line, "LC 0x%04x %u", rc, count);
    result(list_, line);
    if (rc != 0) connection_.handle_uc_rc(0, rc);
  }

  SwServerConnection& connection_;
  IMultiCellCanvas canvas_;
  IListBox list_;
  ISetCanvas buttons_;
  IPushButton listCatalog_;
  IPushButton ask_;
  IPushButton close_;
};

// The base window as a program's main window would derive it; the system
// close ends its modal show.
class BaseWindow : public SwBaseWindow, public Handler {
 public:
  BaseWindow(bool noSettings, bool noHelp)
      : SwBaseWindow(200, nullptr, defaultFramingSpec(), "kvxvuutdemo base window", noSettings, noHelp) {
    doSetup();
    handleEventsFor(this);
    const char* states[] = {"normal", "minimized", "maximized"};
    const Rect r = frame_restore_rect(*this);
    std::printf("base loaded %d info %d state %s restore %d %d %d %d\n", settingsLoaded() ? 1 : 0,
                isInfoAreaOn() ? 1 : 0, states[static_cast<int>(frame_state(*this))], r.x, r.y, r.width, r.height);
    std::fflush(stdout);
  }
  bool dispatchHandlerEvent(Event& e) override {
    if (e.kind() != EventKind::raw || e.msg() != kMsgClose) return false;
    dismiss(0);
    return true;
  }
};

// What a container without control answers, each after its error box.
std::string ask_container_without_control() {
  vuut::Container bare(static_cast<vuut::DialogWindow*>(nullptr), vuut::ResID(300));
  const void* handle = bare.Handle(0);
  vuut::Point at = bare.GetPosition();
  vuut::Dimension size = bare.GetSize();
  bare.ChangePosition(vuut::Point(5, 5));
  bare.ChangeSize(vuut::Dimension(50, 50));
  return std::string("nocontrol ") + (handle == nullptr ? "null" : "set") + " " + std::to_string(at.X()) + " " +
         std::to_string(at.Y()) + " " + std::to_string(size.Width()) + " " + std::to_string(size.Height());
}

}  // namespace

int main(int argc, char** argv) {
  bool controlled = false;
  bool nocontrol = false;
  std::string base;
  for (int at = 1; at < argc; ++at) {
    const int taken = block_controls::take(argc, argv, at, controls);
    controlled = controlled || taken > 0;
    if (taken == 0 && std::strcmp(argv[at], "--record") == 0 && at + 1 < argc) {
      record_file = argv[++at];
    } else if (taken == 0 && std::strcmp(argv[at], "--base") == 0 && at + 1 < argc) {
      base = argv[++at];
    } else if (taken == 0 && std::strcmp(argv[at], "--nocontrol") == 0) {
      nocontrol = true;
    } else if (taken <= 0) {
      std::fprintf(stderr,
                   "usage: kvxvuutdemo [--record <file>] [--drop <n>] [--busy <n>] [--refuse <n>:<rc>] "
                   "[--answer <n>:<file>] [--delay <n>:<ms>] [--base plain|nosettings|nohelp] [--nocontrol]\n");
      return 2;
    }
  }
  if (controlled && record_file.empty()) {
    std::fprintf(stderr, "kvxvuutdemo: the block controls need --record\n");
    return 2;
  }
  counter = std::make_unique<block_controls::Counter>(controls);
  Application app(argc, argv, "kvxvuutdemo");
  try {
    IResourceLibrary("KVXVUNLS").addToApplication();
  } catch (const IException& e) {
    std::fprintf(stderr, "kvxvuutdemo: %s\n", e.text().c_str());
  }
  SwServerConnection connection;
  if (nocontrol) {
    ResultWindow results(connection);
    result(results.list(), ask_container_without_control());
    results.showModally();
    return 0;
  }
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
  if (!base.empty() && logged_on == SwpLogonWnd::kLoggedOn) {
    BaseWindow window(base == "nosettings", base == "nohelp");
    connection.setOwner(&window);
    window.showModally();
    connection.setOwner(nullptr);
  } else {
    ResultWindow results(connection);
    connection.setOwner(&results);
    result(results.list(), "logon " + std::to_string(logged_on));
    if (logged_on == SwpLogonWnd::kLoggedOn) results.showModally();
  }
  if (connection.isConnected()) connection.disconnect();
  if (peer != nullptr) {
    cc_set_rb_hook(connection.taskWS(), peer_hook);
    write_record();
    peer.reset();
  }
  return 0;
}
