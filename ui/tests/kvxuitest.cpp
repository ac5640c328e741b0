// kvxuitest: the window framework's test program, driven through the UI
// test port. It is a GUI process like the GUI's own: main does the
// framework's program entry, App::Start starts a task in the installation
// that kvxcfg names, loads the GUI's resources and sets the pointers, the
// rights word and the scene from its command line, then runs the loop;
// App::Idle counts its calls.
//
//   kvxuitest <journal> <scene> [name=value ...]
//
// Scenes:
//   top       a TopAppWindow captioned "kvxuitest" with icon 50, a MoraMenu
//             (menu=<id>, kind=<kind>, rights=<hex>) and layer controls on
//             its client canvas, registered under chosen type codes:
//             201 push button (3), 202 check box (4), 203 check box under
//             code 12, 204 check box not registered, 205 list box (10),
//             206 the entry where the test types its operations (7), 207
//             scroll bar (1); Ctrl+K is an accelerator for command 301.
//   plain     a Window overriding nothing, on a frame of the same controls
//             and menu 6001.
//   noframe   a Window without a frame that starts its events.
//
// Options: click=pass (ButtonClick calls _setResult(0) on its copy),
// click=delete (the window deletes itself in its ButtonClick),
// click=deletebox (deletes itself, then shows a box from the same
// handler), click=deletequit (deletes itself, then quits), query=<n> (what QueryClose returns; 1 by default).
//
// Operations, typed into entry 206 and ended with Return (top scene):
//   menu <id> <kind> <hex rights>   ChangeMenu with a new MoraMenu
//   size <w> <h>                    ChangeSize, then CanvasRect and GetSize
//   minimize | maximize             the frame minimised or maximised (as the
//                                   user would), then isIconic and isZoomed
//   show                            Show, then isIconic and isZoomed
//   busy | normal | nopointer       ChangePointer(busy, normal, null)
//   caption <text>                  SetCaption
//   handles                         the window's and the App's handles
//   maxbox                          EnableMaxBox(0)
//   position <x> <y>                ChangePosition
//   box <type>|plain                a MessBox (plain: without SetType)
//   rawclose                        the frame is sent the raw close (16)
//   deletelater                     the window is deleted at the next idle
//                                   tick, outside any handler
//   quit                            Quit
//
// Every override writes one journal line per call: the operation, the
// event's fields and the result the event carries when it returns. Keys
// other than Return in entry 206 are passed on (result 0), so that typing
// reaches the entry. A
// recording handler attached to the frame behind the window's own writes
// "passed <msg> <wparam>" for every event the window passed on.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/task.h"
#include "platform/corbel/app.h"
#include "platform/corbel/control.h"
#include "platform/corbel/frame_ops.h"
#include "ui/mrxcvapp.h"
#include "ui/mrxcvwnd.h"

namespace {

std::ofstream journal;
std::map<std::string, std::string> options;
int idle_calls = 0;

void note(const std::string& line) { journal << line << std::endl; }

std::string option(const std::string& name, const std::string& fallback = "") {
  auto it = options.find(name);
  return it != options.end() ? it->second : fallback;
}

std::string result_of(const Event& e) { return " result=" + std::to_string(e.Result()); }

// Writes what reached the frame after the window's own handlers.
class Recorder : public corbel::Handler {
 public:
  bool dispatchHandlerEvent(corbel::Event& e) override {
    char line[96];
    std::snprintf(line, sizeof line, "passed msg=%u wp=%x", e.msg(), e.wparam());
    note(line);
    return false;
  }
};

Recorder recorder;

// The layer controls of the scenes, registered under their type codes.
struct Controls {
  explicit Controls(corbel::Window* parent)
      : push(201, parent, "Push"),
        check(202, parent, "Check"),
        scale(203, parent, "Scale"),
        stray(204, parent, "Stray"),
        list(205, parent),
        entry(206, parent),
        bar(207, parent) {
    push.moveSizeTo(corbel::Rect{10, 250, 90, 26});
    check.moveSizeTo(corbel::Rect{110, 250, 90, 26});
    scale.moveSizeTo(corbel::Rect{210, 250, 90, 26});
    stray.moveSizeTo(corbel::Rect{310, 250, 90, 26});
    list.moveSizeTo(corbel::Rect{10, 120, 200, 110});
    for (const char* line : {"alpha", "beta", "gamma"}) list.addItem(line);
    entry.moveSizeTo(corbel::Rect{10, 80, 300, 26});
    bar.moveSizeTo(corbel::Rect{420, 20, 18, 250});
    bar.setRange(0, 100).setPageSize(10);
    const std::pair<corbel::Window*, int16_t> types[] = {{&push, 3}, {&check, 4},   {&scale, 12},
                                                         {&list, 10}, {&entry, 7}, {&bar, 1}};
    for (const auto& [w, type] : types) _thisApp->_register(w, w, type);
  }
  ~Controls() {
    for (corbel::Window* w : std::initializer_list<corbel::Window*>{&push, &check, &scale, &list, &entry, &bar})
      _thisApp->_deregister(w);
  }
  corbel::PushButton push;
  corbel::CheckBox check;
  corbel::CheckBox scale;
  corbel::CheckBox stray;
  corbel::ListBox list;
  corbel::EntryField entry;
  corbel::VertScrollBar bar;
};

class TestTop;
TestTop* top_window = nullptr;
bool delete_at_idle = false;

std::string dim(const Dimension& d) { return std::to_string(d.Width()) + "x" + std::to_string(d.Height()); }

class TestTop : public TopAppWindow {
 public:
  TestTop() : controls_(ClientCanvas()) {
    SetCaption("kvxuitest");
    Icon icon(50);
    SetIcon(&icon);
    menu_ = std::make_unique<MoraMenu>(std::stoul(option("menu", "6001")), std::stoi(option("kind", "8")));
    ChangeMenu(menu_.get());
    ChangeSize(Dimension(460, 300));
    corbel::frame_add_accelerator(*_frame(), "Ctrl+K", 301);
    recorder.handleEventsFor(_frame());
    Show(0);
  }
  ~TestTop() override { recorder.stopHandlingEventsFor(_frame()); }

 protected:
  void KeyDown(KeyEvt e) override {
    if (e.VirtualKey() == corbel::kVkReturn && e.ClassLibEvent()->source() == &controls_.entry) {
      note("KeyDown vk=13 repeat=" + std::to_string(e.IsRepeat()) + result_of(e));
      const std::string line = controls_.entry.text();
      controls_.entry.setText("");
      run(line);
      return;
    }
    // Every other key goes on to the control that has the focus.
    e._setResult(0);
    note("KeyDown char=" + std::to_string(e.Character()) + " vk=" + std::to_string(e.VirtualKey()) +
         " repeat=" + std::to_string(e.IsRepeat()) + result_of(e));
  }
  void KeyUp(KeyEvt e) override {
    e._setResult(0);
    note("KeyUp vk=" + std::to_string(e.VirtualKey()) + result_of(e));
  }
  void MenuCommand(MenuCommandEvt e) override {
    note("MenuCommand item=" + std::to_string(e.GetItemID()) + result_of(e));
  }
  void ButtonClick(ControlEvt e) override {
    const std::string click = option("click");
    if (click == "pass") e._setResult(0);
    note("ButtonClick id=" + std::to_string(static_cast<unsigned>(e.GetControlID())) +
         " command=" + std::to_string(e.IsCommand()) + " running=" + std::to_string(_runningHandlers()) + result_of(e));
    if (click == "delete" || click == "deletebox" || click == "deletequit") {
      top_window = nullptr;
      delete this;
      note("deleted in ButtonClick");
      if (click == "deletequit") _thisApp->Quit();
      if (click == "deletebox") {
        MessBox box("kvxuitest", "Deleted", nullptr, 0);
        note("box after delete answer=" + std::to_string(box.Show()));
      }
    }
  }
  void ListBoxSel(ControlEvt e) override {
    note("ListBoxSel id=" + std::to_string(static_cast<unsigned>(e.GetControlID())) + result_of(e));
  }
  void EditChange(ControlEvt e) override { (void)e; }
  void VertScroll(ScrollEvt e) override {
    note("VertScroll type=" + std::to_string(e.GetScrollType()) + result_of(e));
  }
  void Move(MoveEvt e) override {
    note("Move x=" + std::to_string(e.Position().X()) + " y=" + std::to_string(e.Position().Y()));
  }
  int QueryClose(Event e) override {
    const int answer = std::stoi(option("query", "1"));
    note("QueryClose answer=" + std::to_string(answer) + result_of(e));
    return answer;
  }
  void Close(Event e) override { note("Close" + result_of(e)); }

 private:
  void run(const std::string& line);
  void report_state() {
    note("state iconic=" + std::to_string(isIconic()) + " zoomed=" + std::to_string(isZoomed()));
  }
  Controls controls_;
  std::unique_ptr<MoraMenu> menu_;
  std::vector<std::unique_ptr<MoraMenu>> menus_;
};

void TestTop::run(const std::string& line) {
  std::istringstream in(line);
  std::string op;
  in >> op;
  note("op " + line);
  if (op == "menu") {
    unsigned id = 0;
    int kind = 8;
    std::string rights;
    in >> id >> kind >> rights;
    gui_state().rights = static_cast<uint32_t>(std::stoul(rights, nullptr, 16));
    const Dimension client_before = GetSize();
    menus_.push_back(std::make_unique<MoraMenu>(id, static_cast<LISTWND_TYPE>(kind)));
    Menu* previous = ChangeMenu(menus_.back().get());
    note("ChangeMenu previous=" + std::to_string(previous != nullptr ? previous->MenuId() : 0) +
         " client before=" + dim(client_before) + " after=" + dim(GetSize()) +
         " frame=" + std::to_string(_frame()->size().width) + "x" + std::to_string(_frame()->size().height) +
         " current=" + std::to_string(GetMenu()->MenuId()));
  } else if (op == "size") {
    long w = 0, h = 0;
    in >> w >> h;
    const Dimension before = ChangeSize(Dimension(w, h));
    const Oblong r = CanvasRect();
    note("ChangeSize before=" + dim(before) + " canvas=" + std::to_string(r.Left()) + "," + std::to_string(r.Bottom()) +
         "," + std::to_string(r.Right()) + "," + std::to_string(r.Top()) + " size=" + dim(GetSize()) +
         " windowsize=" + dim(Window::GetSize()));
  } else if (op == "minimize" || op == "maximize") {
    corbel::frame_set_state(*_frame(), op == "minimize" ? corbel::FrameState::minimized : corbel::FrameState::maximized);
    report_state();
  } else if (op == "show") {
    Show(0);
    report_state();
  } else if (op == "busy" || op == "normal" || op == "nopointer") {
    Pointer* p = op == "busy" ? gui_state().busyPointer : op == "normal" ? gui_state().normalPointer : nullptr;
    note(std::string("ChangePointer returned ") + (ChangePointer(p) == nullptr ? "null" : "non-null"));
  } else if (op == "caption") {
    std::string text;
    std::getline(in >> std::ws, text);
    SetCaption(text.c_str());
  } else if (op == "handles") {
    auto null = [](void* h) { return std::string(h == nullptr ? "null" : "set"); };
    note("handles top0=" + null(Handle(0)) + " top1=" + null(Handle(1)) + " top2=" + null(Handle(2)) +
         " window0=" + null(Window::Handle(0)) + " window1=" + null(Window::Handle(1)) +
         " app0=" + null(_thisApp->Handle(0)) + " app5=" + null(_thisApp->Handle(5)));
  } else if (op == "maxbox") {
    EnableMaxBox(0);
  } else if (op == "position") {
    long x = 0, y = 0;
    in >> x >> y;
    const Point before = ChangePosition(Point(x, y));
    const Point now = GetPosition();
    note("ChangePosition before=" + std::to_string(before.X()) + "," + std::to_string(before.Y()) +
         " now=" + std::to_string(now.X()) + "," + std::to_string(now.Y()));
  } else if (op == "box") {
    std::string type;
    in >> type;
    MessBox box("kvxuitest box", ("Box of type " + type).c_str(), this, 0);
    if (type != "plain") box.SetType(std::stoi(type));
    note("MessBox type=" + type + " answer=" + std::to_string(box.Show()));
  } else if (op == "rawclose") {
    corbel::Event raw(corbel::EventKind::raw, corbel::kMsgClose, 0, 0, _frame());
    raw.setWindow(_frame());
    note(std::string("raw close taken=") + (_frame()->dispatch(raw) ? "1" : "0"));
  } else if (op == "deletelater") {
    delete_at_idle = true;
  } else if (op == "quit") {
    _thisApp->Quit();
    note("Quit returned");
  } else {
    note("unknown operation");
  }
}

// Overrides nothing: the bridge's defaults answer.
class PlainWindow : public Window {
 public:
  PlainWindow() {
    frame_ = new corbel::Frame(1000, "plain", corbel::Rect{100, 200, 460, 330});
    canvas_ = std::make_unique<corbel::Canvas>(32776, frame_);
    controls_ = std::make_unique<Controls>(canvas_.get());
    _startEvents();
    menu_ = std::make_unique<Menu>(6001);
    ChangeMenu(menu_.get());
    recorder.handleEventsFor(frame_);
    Show(0);
  }
  ~PlainWindow() override {
    recorder.stopHandlingEventsFor(frame_);
    _stopEvents();
    controls_.reset();
    canvas_.reset();
    menu_.reset();
    delete frame_;
  }

 private:
  std::unique_ptr<corbel::Canvas> canvas_;
  std::unique_ptr<Controls> controls_;
  std::unique_ptr<Menu> menu_;
};

class FramelessWindow : public Window {
 public:
  FramelessWindow() { _startEvents(); }
};

}  // namespace

void App::Start(const int argc, const char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kvxuitest <journal> top|plain|noframe [name=value ...]\n");
    std::exit(2);
  }
  journal.open(argv[1], std::ios::app);
  for (int i = 3; i < argc; ++i) {
    const std::string word = argv[i];
    const size_t eq = word.find('=');
    if (eq != std::string::npos) options[word.substr(0, eq)] = word.substr(eq + 1);
  }
  note("Start argc=" + std::to_string(argc));
  for (int i = 0; i < argc; ++i) note("argv " + std::to_string(i) + " " + argv[i]);
  gui_state().ctx = co_init_task("kvxuitest", 64, 1);
  static Pointer normal(6), busy(5);
  gui_state().normalPointer = &normal;
  gui_state().busyPointer = &busy;
  gui_state().rights = static_cast<uint32_t>(std::stoul(option("rights", "0"), nullptr, 16));
  const std::string scene = argv[2];
  std::unique_ptr<PlainWindow> plain;
  if (scene == "top") {
    top_window = new TestTop;
  } else if (scene == "plain") {
    plain = std::make_unique<PlainWindow>();
  } else if (scene == "noframe") {
    FramelessWindow frameless;
  } else {
    std::fprintf(stderr, "kvxuitest: no scene %s\n", scene.c_str());
    std::exit(2);
  }
  Exec(0);
  note("Exec returned dead=" + std::to_string(_thisApp->DeadWindows() != nullptr));
  note("idle calls=" + std::to_string(idle_calls));
  delete top_window;
  top_window = nullptr;
}

void App::Idle(int) {
  ++idle_calls;
  if (delete_at_idle && top_window != nullptr) {
    delete_at_idle = false;
    delete top_window;
    top_window = nullptr;
    note("deleted outside a handler");
  }
}

int main(int argc, char** argv) { return ui_main(argc, argv, "qlongui"); }
