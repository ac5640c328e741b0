// The probe: one frame with a menu bar, every basic control on a
// multi-cell canvas, a plain canvas 400 high holding a button 10 above its
// bottom edge, and a button row. Every handler it attaches writes one line
// per event it sees to the log named by its one argument:
//
//   <handler> msg=<n> wp=<hex> lp=<hex> shift=<0|1> ctrl=<0|1> result=<r> <taken|passed>
//
// so that a test driving it through the UI test port sees which handlers
// saw an event, in which order, with which result. Menu items: 101 posts
// message 0x401 to the frame, 102 asks a system-modal Retry/Cancel box and
// logs its reply, 104 shows a modal dialog frame (id 2) whose OK button ends
// it with 4001, logged as its result, 111 starts timer 7 for an hour (one
// tick; the test build's time scale brings it within a test's wait), 103
// ends the program.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/corbel/app.h"
#include "platform/corbel/control.h"
#include "platform/corbel/msgbox.h"

using namespace corbel;

namespace {

std::ofstream logfile;

void log_event(const char* who, const Event& e, bool taken) {
  char line[256];
  std::snprintf(line, sizeof line, "%s msg=%u wp=%x lp=%x shift=%d ctrl=%d result=%d %s", who, e.msg(), e.wparam(),
                e.lparam(), e.shiftDown() ? 1 : 0, e.controlDown() ? 1 : 0, e.result(), taken ? "taken" : "passed");
  logfile << line << std::endl;
}

// Passes every command on, with result 0.
class PassCommands : public CommandHandler {
 protected:
  bool command(Event& e) override {
    e.setResult(0);
    log_event("pass-command", e, false);
    return false;
  }
  bool systemCommand(Event& e) override {
    e.setResult(0);
    log_event("pass-syscommand", e, false);
    return false;
  }
};

class Probe;

// Takes commands: menu items do what the header says; buttons are logged.
class TakeCommands : public CommandHandler {
 public:
  explicit TakeCommands(Probe* probe) : probe_(probe) {}

 protected:
  bool command(Event& e) override;

 private:
  Probe* probe_;
};

// Keys: logs every key and takes Ctrl+K only.
class Keys : public KeyboardHandler {
 protected:
  bool characterKey(Event& e) override { return log_key("key-char", e); }
  bool virtualKey(Event& e) override { return log_key("key-virtual", e); }
  bool keyReleased(Event& e) override {
    log_event("key-up", e, false);
    return false;
  }

 private:
  bool log_key(const char* who, Event& e) {
    const bool take = e.msg() == kMsgKeyDown && e.wparam() == 'K' && e.controlDown();
    if (take) e.setResult(7);
    log_event(who, e, take);
    return take;
  }
};

class Selects : public SelectHandler {
 protected:
  bool selected(Event& e) override {
    log_event("select", e, true);
    return true;
  }
  bool enter(Event& e) override {
    log_event("enter", e, true);
    return true;
  }
};

class Edits : public EditHandler {
 protected:
  bool edit(Event& e) override {
    log_event("edit", e, true);
    return true;
  }
};

class Scrolls : public ScrollHandler {
 protected:
  bool lineDown(Event& e) override { return log("scroll-linedown", e); }
  bool lineUp(Event& e) override { return log("scroll-lineup", e); }
  bool pageDown(Event& e) override { return log("scroll-pagedown", e); }
  bool pageUp(Event& e) override { return log("scroll-pageup", e); }

 private:
  bool log(const char* who, Event& e) {
    log_event(who, e, true);
    return true;
  }
};

class Helps : public HelpHandler {
 protected:
  bool help(Event& e) override {
    log_event("help", e, true);
    return true;
  }
};

// Raw messages: move and resize pass unlogged; the close message, the
// timer and posted messages are logged. The first close is kept (the frame
// stays); a later one passes on, and the frame closes and the program ends.
class Raw : public Handler {
 public:
  explicit Raw(Timer* timer) : timer_(timer) {}
  bool dispatchHandlerEvent(Event& e) override {
    switch (e.msg()) {
      case kMsgClose: {
        const bool keep = closes_++ == 0;
        log_event("raw-close", e, keep);
        if (!keep) Application::current().quit(0);
        return keep;
      }
      case kMsgTimer:
        timer_->stop();
        log_event("raw-timer", e, true);
        return true;
      default:
        if (e.msg() >= kMsgUser) {
          log_event("raw-user", e, true);
          return true;
        }
        return false;
    }
  }

 private:
  Timer* timer_;
  int closes_ = 0;
};

// A modal frame with one OK button that ends it.
class Dialog : public CommandHandler {
 public:
  Dialog()
      : frame_(2, Application::current().string(12), Rect{200, 300, 300, 120}),
        root_(1, &frame_),
        row_(3, &root_),
        ok_(4001, &row_, Application::current().string(4001)) {
    row_.moveSizeTo(Rect{10, 10, 280, 40});
    handleEventsFor(&frame_);
  }
  int run() { return frame_.showModally(); }

 protected:
  bool command(Event& e) override {
    if (e.id() == 4001) frame_.dismiss(4001);
    return true;
  }

 private:
  Frame frame_;
  Canvas root_;
  SetCanvas row_;
  PushButton ok_;
};

class Probe {
 public:
  Probe()
      : frame(1, Application::current().string(1), Rect{20, 100, 900, 560}),
        menu(&frame, 6001),
        root(100, &frame),
        grid(200, &root),
        text(201, &grid, "Name:"),
        entry(202, &grid),
        mle(203, &grid, true),
        list(204, &grid),
        simple(205, &grid, ComboStyle::simple),
        dropDown(206, &grid, ComboStyle::dropDown),
        dropDownList(207, &grid, ComboStyle::dropDownList),
        check(208, &grid, "&Check"),
        radioA(209, &grid, "Radio &A"),
        radioB(210, &grid, "Radio &B"),
        spin(211, &grid),
        textSpin(212, &grid),
        bar(213, &grid),
        push(214, &grid, "&Push"),
        plain(300, &root),
        low(301, &plain, "Low"),
        row(400, &root),
        ok(4001, &row, Application::current().string(4001)),
        cancel(2, &row, Application::current().string(2)),
        timer(&frame, 7),
        take(this),
        raw(&timer) {
    grid.moveSizeTo(Rect{10, 60, 600, 440});
    plain.moveSizeTo(Rect{620, 60, 250, 400});
    row.moveSizeTo(Rect{10, 10, 400, 40});
    low.moveSizeTo(Rect{20, 10, 100, 30});
    grid.addToCell(&text, 1, 1).addToCell(&entry, 2, 1).addToCell(&mle, 1, 2, 2, 1).addToCell(&list, 1, 3);
    grid.addToCell(&simple, 2, 3).addToCell(&dropDown, 1, 4).addToCell(&dropDownList, 2, 4);
    grid.addToCell(&check, 1, 5).addToCell(&radioA, 1, 6).addToCell(&radioB, 2, 6);
    grid.addToCell(&spin, 1, 7).addToCell(&textSpin, 2, 7).addToCell(&bar, 3, 1, 1, 7).addToCell(&push, 2, 5);
    for (const char* s : {"alpha", "beta", "gamma"}) {
      list.addItem(s);
      simple.addItem(s);
      dropDown.addItem(s);
      dropDownList.addItem(s);
      textSpin.addItem(s);
    }
    spin.setRange(0, 20).setValue(5);
    bar.setRange(0, 50).setPageSize(10).setPosition(0);
    radioA.select();
    ok.setDefault();
    // Commands: the passing handler first, so every command shows that an
    // answer of "not handled" hands it on.
    pass.handleEventsFor(&frame);
    take.handleEventsFor(&frame);
    keys.handleEventsFor(&frame);
    raw.handleEventsFor(&frame);
    helps.handleEventsFor(&frame);
    // Control notifications climb to the canvas that holds the control.
    selects.handleEventsFor(&grid);
    edits.handleEventsFor(&grid);
    scrolls.handleEventsFor(&grid);
    frame.setClient(&root);
    frame.showModeless();
    entry.setFocus();
  }

  void ask() {
    MessageBox box(&frame, Application::current().string(11));
    box.setButtons(BoxButtons::retryCancel).setIcon(BoxIcon::question).setModality(Modality::system);
    const BoxReply reply = box.show(Application::current().string(10));
    logfile << "box reply " << reply_name(reply) << std::endl;
  }

  Frame frame;
  MenuBar menu;
  Canvas root;
  MultiCellCanvas grid;
  StaticText text;
  EntryField entry;
  EntryField mle;
  ListBox list;
  ComboBox simple, dropDown, dropDownList;
  CheckBox check;
  RadioButton radioA, radioB;
  NumericSpin spin;
  TextSpin textSpin;
  VertScrollBar bar;
  PushButton push;
  Canvas plain;
  PushButton low;
  SetCanvas row;
  PushButton ok, cancel;
  Timer timer;
  PassCommands pass;
  TakeCommands take;
  Keys keys;
  Raw raw;
  Helps helps;
  Selects selects;
  Edits edits;
  Scrolls scrolls;
};

bool TakeCommands::command(Event& e) {
  log_event("take-command", e, true);
  switch (e.commandSource() == CommandSource::menu ? e.id() : 0) {
    case 101: Application::current().post(&probe_->frame, 0x401, 17, 42); break;
    case 102: probe_->ask(); break;
    case 104: {
      Dialog dialog;
      logfile << "dialog result " << dialog.run() << std::endl;
      break;
    }
    case 111: probe_->timer.start(3600 * 1000); break;
    case 103: Application::current().quit(3); break;
    default: break;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvxcorbelprobe <log file>\n");
    return 2;
  }
  logfile.open(argv[1], std::ios::app);
  if (!logfile) {
    std::perror(argv[1]);
    return 2;
  }
  Application app(argc, argv, "kvxcorbelprobe");
  int code;
  {
    Probe probe;
    code = app.exec();
  }
  logfile << "end " << code << std::endl;
  return code;
}
