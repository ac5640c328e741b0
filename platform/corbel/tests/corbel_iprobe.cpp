// The face's probe: one frame of the class-library face (iclass.h), a
// logon-like window, which the face's tests drive through the UI test
// port. Its resources are the resource library "KVXIPROBE" (the file
// kvxiprobe.res beside it, loaded by name) and the help libraries
// "IPROBE1.HLP IPROBE2.HLP". Each line it writes to the log named by its
// one argument says what the program saw:
//
//   select <text>          the list's selection was copied into entry 106
//   command <id>           a command no handler of the face took
//   pointer <wait|arrow>   button 3 turned the wait pointer on or off
//   result <n>             the frame's modal show ended with n
//   exception <text>       the face threw while the window was built
#include <fstream>
#include <string>

#include "platform/corbel/app.h"
#include "platform/corbel/iclass.h"

using namespace corbel;

namespace {

std::ofstream logfile;

class Probe : public IFrameWindow, public ICommandHandler, public ISelectHandler {
 public:
  Probe(const IResourceLibrary& lib)
      : IFrameWindow(100),
        canvas_(101, this),
        heading_(102, &canvas_, lib.loadString(1)),
        user_(104, &canvas_, 15),
        password_(105, &canvas_, 15, IEntryField::unreadable),
        server_(106, &canvas_, 63),
        list_(107, &canvas_),
        buttons_(108, &canvas_),
        ok_(1, &buttons_, lib.loadString(2), IPushButton::defaultButton),
        wait_(3, &buttons_, lib.loadString(3)),
        help_(4, &buttons_, lib.loadString(4), IPushButton::helpButton) {
    setTitleText(lib.loadString(5));
    canvas_.addToCell(&heading_, 2, 2, 3)
        .addToCell(&user_, 2, 4)
        .addToCell(&password_, 4, 4)
        .addToCell(&server_, 2, 6, 3)
        .addToCell(&list_, 2, 8, 3)
        .addToCell(&buttons_, 2, 10, 3);
    for (int column = 1; column <= 5; ++column)
      canvas_.setColumnWidth(column, IMultiCellCanvas::screenWidthPercent(1), column == 2 || column == 4);
    canvas_.setRowHeight(8, IMultiCellCanvas::screenHeightPercent(1.5), true);
    list_.addAsLast("SRV1", 32);
    list_.addAsLast("A-server-name-longer-than-thirty-two", 32);
    setClient(&canvas_);
    sizeToClientMinimum(1.2, 1.0);
    ICommandHandler::handleEventsFor(this);
    ISelectHandler::handleEventsFor(&list_);
  }

 protected:
  bool command(Event& e) override {
    if (e.id() == 1) {
      dismiss(static_cast<int>(password_.text().size()));
    } else if (e.id() == 3) {
      waiting_ = !waiting_;
      showWaitPointer(waiting_);
      logfile << "pointer " << (waiting_ ? "wait" : "arrow") << std::endl;
    } else {
      logfile << "command " << e.id() << std::endl;
    }
    return true;
  }
  bool selected(Event&) override {
    server_.setText(list_.itemText(list_.selection()));
    logfile << "select " << server_.text() << std::endl;
    return true;
  }

 private:
  IMultiCellCanvas canvas_;
  IStaticText heading_;
  IEntryField user_;
  IEntryField password_;
  IEntryField server_;
  IListBox list_;
  ISetCanvas buttons_;
  IPushButton ok_;
  IPushButton wait_;
  IPushButton help_;
  bool waiting_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  logfile.open(argv[1], std::ios::app);
  Application app(argc, argv, "kvxcorbeliprobe");
  try {
    IResourceLibrary lib("KVXIPROBE");
    lib.addToApplication();
    Probe probe(lib);
    IHelpWindow help(30000, probe);
    help.addLibraries("IPROBE1.HLP IPROBE2.HLP");
    const int result = probe.showModally();
    logfile << "result " << result << std::endl;
  } catch (const IException& e) {
    logfile << "exception " << e.text() << std::endl;
  }
  try {
    IResourceLibrary missing("KVXNOSUCH");
  } catch (const IException& e) {
    logfile << "exception " << e.text() << std::endl;
  }
  return 0;
}
