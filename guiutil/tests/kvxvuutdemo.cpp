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
//               [--catalog multi|single] [--virtual multi|single]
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
// --catalog multi|single: after the logon the base window (frame 200)
// with a list box (102, extended or single selection) over a ContentsList
// of every entry 'LC' gives: three columns (name, type, description), the
// icon 21000 on each row; "catalog <count>" on standard output once the
// list is set. --virtual multi|single: the same window over a scripted
// VirtualContentsList of 100,000 rows ("row <i>", <i>, "virtual"), read
// 50 rows a buffer from a timer. A double click prints "open <index>
// <first column>".
//
// --record: the scripted block peer is the connection's request-block hook
// and hands every block on to rb_api; each exchange, byte for byte (the
// password fields blanked), is in <file>, rewritten after every answer.
// The other forms are the kit's controls over chosen blocks of the
// connection (tests/support/block_controls.h); they need --record. Exit
// code 0, 2 for a bad option.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "guiutil/swbaswnd.h"
#include "guiutil/swcnr.h"
#include "guiutil/swmcl.h"
#include "guiutil/swplogon.h"
#include "guiutil/swsrvcon.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sg.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/block_controls.h"
#include "ui/common/moravirt.h"

using namespace corbel;

namespace {

std::string record_file;
block_controls::Controls controls;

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

// One row of a list: its index, its three texts.
struct Row {
  int index;
  std::array<std::string, 3> texts;
};

void print_open(const Row& row) {
  std::printf("open %d %s\n", row.index, row.texts[0].c_str());
  std::fflush(stdout);
}

void row_text(TextOut& out, const Row& row, int column) {
  out.put(row.texts[static_cast<size_t>(column)]);
}

constexpr int kRowIcon = 21000;

// The catalog's entries, held whole.
class CatalogRows : public ContentsList {
 public:
  explicit CatalogRows(std::vector<Row> rows)
      : ContentsList(std::max<int>(static_cast<int>(rows.size()), 1), 0, 3, 2, 40, 12, 30), rows_(std::move(rows)) {
    DisableUpdates();
    for (Row& row : rows_) AddItem(&row);
    EnableUpdates();
  }
  void QueryItemText(TextOut& out, void* item, int column) override {
    row_text(out, *static_cast<Row*>(item), column);
  }
  int QueryIconID(void*) override { return kRowIcon; }
  void ColListBoxClk(void* item) override { print_open(*static_cast<Row*>(item)); }

 private:
  std::vector<Row> rows_;
};

// A server list of `rows` rows made up as they are read, 50 a buffer;
// each buffer holds the rows' indexes.
class ScriptedRows : public VirtualContentsList {
 public:
  static constexpr int kPer = 50;
  explicit ScriptedRows(int rows)
      : VirtualContentsList(0, 4 * kPer, 64, kPer * static_cast<int>(sizeof(int)), 4, 3, 2, 12, 8, 20), rows_(rows) {}

  void GetBuffer(int index, void* data, mrxcv::Range* range, mrxcv::Range* total, int) override {
    const int first = index == kFirstRow ? 0 : index == kLastRow ? rows_ - kPer : index / kPer * kPer;
    answer(std::max(first, 0), data, range, total);
  }
  void GetNextBuffer(void*, mrxcv::Range adjacent, void* data, mrxcv::Range* range, mrxcv::Range* total,
                     int) override {
    answer(adjacent.Max() + 1, data, range, total);
  }
  void GetPrevBuffer(void*, mrxcv::Range adjacent, void* data, mrxcv::Range* range, mrxcv::Range* total,
                     int) override {
    answer(std::max(adjacent.Min() - kPer, 0), data, range, total);
  }
  void* GetItem(void* data, int offset) override { return static_cast<int*>(data) + offset; }
  void* CopyItem(void* item) override {
    auto* copy = static_cast<int*>(co_malloc(rows_task(), sizeof(int), CO_TSKMEM, "kvxvuutdemo row"));
    if (copy != nullptr) *copy = *static_cast<int*>(item);
    return copy;
  }
  int CompareItems(void* first, void* second) override {
    const int a = *static_cast<int*>(first), b = *static_cast<int*>(second);
    return a < b ? 1 : a > b ? 2 : 3;
  }
  void QueryItemText(TextOut& out, void* item, int column) override {
    const int i = *static_cast<int*>(item);
    row_text(out, Row{i, {"row " + std::to_string(i), std::to_string(i), "virtual"}}, column);
  }
  int QueryIconID(void*) override { return kRowIcon; }
  void ColListBoxClk(void* item) override {
    const int i = *static_cast<int*>(item);
    print_open(Row{i, {"row " + std::to_string(i), "", ""}});
  }

 private:
  void answer(int first, void* data, mrxcv::Range* range, mrxcv::Range* total) {
    const int last = std::min(first + kPer, rows_) - 1;
    for (int i = first; i <= last; ++i) static_cast<int*>(data)[i - first] = i;
    *range = mrxcv::Range(first, last);
    *total = mrxcv::Range(0, rows_ - 1);
  }
  int rows_;
};

// The base window with a list box over `rows` in its client canvas; a
// timer gives a virtual list its reading steps.
class ListWindow : public BaseWindow {
 public:
  ListWindow(BaseContentsList& rows, bool multi, VirtualContentsList* background)
      : BaseWindow(false, true), timer_(this, 7), placed_(this, 8) {
    IMultiCellCanvas* canvas = clientCanvas();
    canvas->setColumnWidth(1, 560, true).setRowHeight(1, 300, true);
    if (multi)
      box_ = std::make_unique<vuut::MultiColumnListBox>(canvas, 102, vuut::Point(1, 1), vuut::Dimension(1, 1));
    else
      box_ = std::make_unique<vuut::SingleSelMultiColumnListBox>(canvas, 102, vuut::Point(1, 1),
                                                                 vuut::Dimension(1, 1));
    box_->SetContents(&rows);
    box_->Show(0);
    if (background != nullptr) {
      controller_.AddVirtual(background);
      timer_.start(10);
    }
  }
  bool dispatchHandlerEvent(Event& e) override {
    if (e.kind() == EventKind::raw && e.msg() == kMsgTimer && e.id() == timer_.id()) {
      controller_.ProcessNow();
      return true;
    }
    // The rows that fit follow the frame's size, once the client canvas
    // has placed the list in it (after the frame's own resize).
    if (e.kind() == EventKind::resize) placed_.start(0);
    if (e.kind() == EventKind::raw && e.msg() == kMsgTimer && e.id() == placed_.id()) {
      placed_.stop();
      box_->RePosition(vuut::Point(0, 0), vuut::Dimension(0, 0));
      return true;
    }
    return BaseWindow::dispatchHandlerEvent(e);
  }

 private:
  std::unique_ptr<vuut::BaseColumnListBox> box_;
  VirtualController controller_{1};
  Timer timer_;
  Timer placed_;
};

// Every catalog entry 'LC' gives for the session's own target (the start
// answer's target name, work area offset 52); the count on standard output.
std::vector<Row> catalog_rows(SwServerConnection& connection) {
  short_cat_entry* entries = nullptr;
  uint16_t count = 0;
  const auto* target = static_cast<const char*>(connection.taskWS()) + 52;
  const uint16_t rc = connection.rbapi_list_cat(nullptr, target, VIEW_ALL, &entries, &count, nullptr, 0, 0);
  std::vector<Row> rows;
  for (uint16_t i = 0; i < count; ++i) {
    char dotted[80] = {};
    co_glob_to_dot(connection.taskWS(), dotted, &entries[i].glob);
    char type[16];
    std::snprintf(type, sizeof type, "%u", entries[i].obj_type);
    rows.push_back({i, {dotted, type, std::string(entries[i].description, strnlen(entries[i].description, 62))}});
  }
  if (entries != nullptr) co_free_int(connection.taskWS(), entries, "rb_list_cat");
  std::printf("catalog %u rc 0x%04x\n", count, rc);
  std::fflush(stdout);
  return rows;
}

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
  std::string list;
  std::string listMode;
  for (int at = 1; at < argc; ++at) {
    const int taken = block_controls::take(argc, argv, at, controls);
    controlled = controlled || taken > 0;
    if (taken == 0 && std::strcmp(argv[at], "--record") == 0 && at + 1 < argc) {
      record_file = argv[++at];
    } else if (taken == 0 && std::strcmp(argv[at], "--base") == 0 && at + 1 < argc) {
      base = argv[++at];
    } else if (taken == 0 && (std::strcmp(argv[at], "--catalog") == 0 || std::strcmp(argv[at], "--virtual") == 0) &&
               at + 1 < argc) {
      list = argv[at] + 2;
      listMode = argv[++at];
    } else if (taken == 0 && std::strcmp(argv[at], "--nocontrol") == 0) {
      nocontrol = true;
    } else if (taken <= 0) {
      std::fprintf(stderr,
                   "usage: kvxvuutdemo [--record <file>] [--drop <n>] [--busy <n>] [--refuse <n>:<rc>] "
                   "[--answer <n>:<file>] [--delay <n>:<ms>] [--base plain|nosettings|nohelp] [--nocontrol] "
                   "[--catalog multi|single] [--virtual multi|single]\n");
      return 2;
    }
  }
  if (controlled && record_file.empty()) {
    std::fprintf(stderr, "kvxvuutdemo: the block controls need --record\n");
    return 2;
  }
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
  // Every block as the controls say, each exchange recorded.
  std::unique_ptr<block_controls::Recorder> recorder;
  if (!record_file.empty())
    recorder = std::make_unique<block_controls::Recorder>(connection.taskWS(), controls, record_file);
  SwpProdInfoWnd(nullptr, nullptr).showModally();
  int logged_on = 0;
  {
    SwpLogonWnd logon(nullptr, nullptr, connection, "QLONGIPR.HLP KVXMSG.HLP");
    logged_on = logon.showModally();
  }
  if (!list.empty() && logged_on == SwpLogonWnd::kLoggedOn) {
    // A rows source is deleted through its own class.
    std::unique_ptr<CatalogRows> catalog;
    std::unique_ptr<ScriptedRows> scripted;
    if (list == "catalog")
      catalog = std::make_unique<CatalogRows>(catalog_rows(connection));
    else
      scripted = std::make_unique<ScriptedRows>(100000);
    BaseContentsList& rows = catalog != nullptr ? static_cast<BaseContentsList&>(*catalog) : *scripted;
    ListWindow window(rows, listMode != "single", scripted.get());
    connection.setOwner(&window);
    window.showModally();
    connection.setOwner(nullptr);
  } else if (!base.empty() && logged_on == SwpLogonWnd::kLoggedOn) {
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
  recorder.reset();
  return 0;
}
