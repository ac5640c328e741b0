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
//             scroll bar (1), 208 push button raising a system command
//             (3); Ctrl+K is an accelerator for command 301.
//   plain     a Window overriding nothing, on a frame of the same controls
//             and menu 6001.
//   noframe   a Window without a frame that starts its events.
//   dialog    a DialogWindow (frame 7000) with every control and the three
//             composites, values given before placement, the row of
//             buttons 5000 (inserted first; it deletes the dialog in its
//             own ButtonClick), 4001 (the default), 2 and 4008, and a static
//             text in display-only mode:
//               601 static text from the table     602 upper-case entry
//               603 entry limited to 5             604 masked entry
//               605 multi-line entry, limited to 10 606 check box, checked
//               607 check box, disabled, table text "--EMPTY--"
//               608 check box, program text "--EMPTY--"
//               609 radio button hidden then shown 610 list box
//               611 multiple-selection list box    612 drop-down-list combo,
//               three items and index 2 given before placement
//               613 numeric spin 1..12 at 5        614 month spin at 12
//               615 scroll bar 1..12 (no composite's)
//               616 static text in display-only mode
//               620/621 hour, 622/623 minute, 624/625 AM and PM: a time
//               set to 13:30; 630..635 day, month, year: a date set to
//               24.12.2050; 640/641 a range of 100 down to 0
//             fatal=handle0|focus|gettext|combo3|noevent runs that fatal stop
//             first.
//   mora      a MoraDlg (frame 7100, title 7631, buttons=<hex> standard
//             buttons, 0xF by default) with a label and the button 5001 in
//             front, shown modally; user=<id> is the logged-on user,
//             height=<n> makes its frame n high, fail=1 fails its
//             construction (ErrConstruction with title 7631 and message
//             7898), nm=1 puts a network-management call into the shared
//             area, so that the dialog's Help has a help window of its
//             own; progress=1 makes 5001 start a progress indicator of 0
//             to 200 over the dialog instead, fed 20 on each tick of a
//             timer until it comes up ("progress shown percent=<n>").
//             Otherwise 5001 opens a second one (frame 7101) whose own button
//             5002 starts a timer and shows a box; the timer's tick has the
//             process's DialogMonitor shut everything down. Each writes
//             "<frame> Show returned result=<n>" once its Show returns; the
//             loop runs on after the first has.
//   list      a DialogWindow (frame 7200) with the three-column list 650
//             (a MultiColumnListBox; single=1 a SingleSelMultiColumnListBox)
//             600 x 300 pixels over a ContentsList of 2,000 rows (rows=<n>): "<Word>
//             <n>" (ten words from Alpha to Juliet in turn), the row number,
//             "text <n>"; widths=<a>,<b>,<c> (10,0,8 by default) with the
//             variable column var=<c> (1), set through a ColumnTitleBar
//             with the titles 6651..6653, or with titles=0 by the list box
//             from its rows source (the headings stay hidden). Journal: "select
//             row=<r> on=<0|1>" and "open row=<r>" from the rows source,
//             "char <c>" for each character typed in the list.
//   virtual   the list dialog (frame 7200, list 650, the same columns and
//             texts) over a rows source read piece by piece in the
//             background: rows=<n> (100,000 by default) in buffers of 200
//             rows, five buffers, 1,000 rows known at most; unfinished=<n>
//             answers each reading unfinished n times first. Journal:
//             "read <kind> <row> <continuation>" for each reading ('B'
//             around a row, the first and last as F and L, 'N' next, 'P'
//             previous) and "char <c>" for each character typed in it.
//   small     a dialog (frame 7200) of the GUI's small controls, shown
//             modeless: 701 a MoraCombo with free text, its limit of 20
//             set before it had a control; 702 one in display mode over
//             the list "ONE"; 703 one with free text; 704 one whose limit
//             of 8 is set once it stands on the dialog; 705 a Scale 200
//             pixels wide; 706 a SuggestCombo over the settings file's list
//             3327 (three names of up to 15 characters) of the user ADMIN.
//             Once built, 702 and 703 are set to "X" and timer 7 (50 ms) of
//             the dialog starts; its first tick writes "TimerTick id=7
//             owns7=<0|1> owns8=<0|1>" (timer 8, never started, is the
//             dialog's too). Button 5001 sets the scale to the next of 0,
//             150, 37 ("Scale value=<n>"); 5002 deletes the dialog, which
//             adds 706's text to the list, writes "names=<a,b,...>" and
//             quits (the list is stored as the program ends).
//   distributions  a queue's distributions window (local=1|0, qtype=<n>)
//             over a table of entries of each kind of cell (the fourth,
//             an install, in progress)
//   listwnd   a main list window (window=CAT|TAR|LOG|REQ|LQU|RQU, TAR by
//             default; band=1 the catalog's for a network-management
//             call; nm=<code> that call's command; plan=1 the plan right,
//             own=<name> and own_type=<hex> the session's own target,
//             async=1 a session over the asynchronous line,
//             disconnected=1 a session without a server), in the
//             logged-on user's (user=) title with server=,
//             over rows=<n> rows of the list scene's source when given;
//             progress=1 puts it under a progress indicator and starts
//             its timer 7 (50 ms), whose first tick writes "TimerTick
//             id=7"; logo=1 shows the start-up logo first, which its
//             first Show ends. The window's controller writes
//             "set_front_window kind=<k>", "query_close", "close_window
//             kind=<k>" and "quit" (which ends the loop); once shown:
//             "shown list=<x>,<y>,<w>,<h> client=<w>x<h> logo=<0|1>".
//             closing=1: another process's close question is up;
//             pending=1: an information box (title 7502, message 7531)
//             waits for the first Show.
//             area=<name>: the scene joins the running qlongui whose area
//             that is, as a window process started with it does
//             (`qlongui <code> <name> x`), and its requests go through
//             that run's session; the queues windows' dialogs (filter,
//             network status, a distribution's details) then open as the
//             master control opens them.
//   logo      the start-up logo; once it has ended "logo ended result=<r>
//             finished=<f> ms=<elapsed>", then "again result=<r>
//             finished=<f>" after a second EndDlg and "EndStartUp
//             returned" after EndStartUp; the loop runs on. shutdown=1:
//             the dialog monitor ends every dialog 200 ms after the start
//             ("monitor shut down").
//   entry     a dialog (frame 7982) of entry fields, 801 + t of field type
//             t for t = 0 to 20 (type 11 over the set "ABC-", type 12 over
//             "TRWPNDC-") and 822 of type 2 in display mode, holding "AB.CD". Button 5003
//             checks each text as a dialog's OK does: "valid <id>=<0|1>
//             text=<the caller's copy>", then "passwd=<a> verify=<b>" (the
//             two password buffers) and "beeps=<n>" (refused keys so far).
//   schedule  one schedule dialog (title 7631) over the record
//             record=<year>,<month>,<day>,<hour>,<minute>,<second>,<reserved>
//             (all 0 by default): variant=immediate (with a priority
//             result, priority=<n> its value), indefinite, before, after,
//             or special (the full layout: priority and hold results);
//             mode=<n>. Once it ends: "schedule result=<n> record=<the
//             seven fields> checked=<n> priority=<n> hold=<n>"; the loop runs on.
//   date      one date dialog (frame 7400) over record=<year>,<month>,<day>
//             (0,0,0 by default): variant=wnd, before or after. Once it
//             ends: "date result=<n> record=<y>,<m>,<d>"; the loop runs on.
//   protocol  the protocol dialog (frame 1400) over a target record:
//             name=<target name>, domain=<domain address>,
//             address=<target address>, prot=<protocol type>, host=,
//             netid=, luname=, lumode=, profile=, phone= its stored
//             address, type=<hex target type> (0x08 by default),
//             mode=<dialog mode>. Once it ends: "protocol result=<n>
//             prot=<n> host=<h> netid=<n> luname=<l> lumode=<m>
//             profile=<p> netbios=<b> ipx=<i> phone=<t>"; the loop runs on.
//   tokens    the token editor (frame 304, display mode 1046) over an array
//             of count=<n> parameters P<i>=v<i>, or with editor=hardware
//             the hardware editor (frame 1017, mode 0 1068, display 1048)
//             over count=<n> parameters H<i>=w<i> and discovered=<n>
//             discovered ones D<i>=x<i>; mode=<dialog mode>. Once it
//             ends: "tokens result=<n> count=<n> changed=<c> rows=<name>=
//             <value>;..." (at most the first and last three rows).
//   profile   a change-file profile=<file> read into a record (no server),
//             the dialog=<name> over it in mode=<n> (1) as user=<id>:
//             objects the object list (frame 1008, display 1050);
//             diskspace the disk-space checks (frame 1070, display 1071)
//             over the profile's objects; attr the file options (frame
//             206) of object=<n> (0), journalled once it ends as "profile
//             object target=<t> install=<i> type=<n> subdirs=<n>
//             override=<n> owner=<o> group=<g> unix=<u> general=<g>
//             netware=<n> size=<n>"; format the list format (frame 1200)
//             over settings record 3051, stored whatever ends it and
//             journalled as "profile format <seven flags>" (the record
//             alone: the profile is not written). After OK in an editable mode the
//             record is written back to the profile. With changefile=<f>
//             the built change file f is read instead of a profile and
//             never written. hardware the hardware prerequisites (frame
//             210, display 212), journalled as "profile hardware hwp=
//             <name>|<op>|<value>;... numhwprereqs=<n> hwp_count=<n>
//             array=<null|kept|new>" (the array the summary holds then,
//             against the one it opened with); scripts the command pair
//             (frame 1034) of use=request|install|accept|remove|
//             uninstall|activate, journalled as "profile scripts first=
//             [<text>] second=[<text>|-]"; options the change-management
//             options (frame 207), journalled as "profile options flags=
//             <hex> reboot=<n> hwp=... preinstall=[<text>]"; tokens the
//             install tokens (frame 1010, display 1051), journalled as
//             "profile tokens tok=<name>|<os>|<value>;... numdeftokens=
//             <n> tok_count=<n> array=<null|kept|new>" (token_os=<code>,...
//             sets the tokens' system codes first); over a CID profile
//             programs the programs (frame 1101, display 1104),
//             journalled as "profile programs install=<name>|<params>|
//             <dir>|<response> backup=... remove=... accept=...
//             uninstall=... maint=<n>:<name>|...;...", and cidoptions the
//             options without activation (frame 207), journalled as
//             "profile cidoptions flags=<hex> preinstall=[<text>]"; products
//             the product list (frame 1341, over cftype=<n> and import=<n>
//             when given), journalled as "profile products products=...
//             productslen=<n> counted=<n> import=<n> digest=<n>", and mount
//             the remote directories (frame 1350, display 1351), as
//             "profile mount rdir=... rdir_count=<n> numremotedirs=<n>
//             array=<null|kept|new> digest=<n>", each after "profile opened
//             digest=<n>" (the digest of the products and remote
//             directories byte for byte as read). Once it ends:
//             "profile result=<n> written=<rc|-> checks=<dir>:<kb>;...
//             dsr_count=<n> objects=<n> moh_count=<n> array=<set|null>
//             pack=<n> secure=<n> sources=<source>:<type>/<action>;...";
//             the loop runs on.
//   periods   the periods of activity dialog (frame 307) over a target
//             record: type=<hex target type> (0x08 by default), cm= and
//             dist=<hh>:<mm>:<ss>-<hh>:<mm>:<ss> its two windows (all day
//             by default; a dist end of "unset" is FF FF FF FF), mob=<n>
//             its mobile status byte, editable=<0|1> (1), mode=<n>. Once
//             it ends: "periods result=<n> cm=<window> dist=<window>
//             mob=<n>"; the loop runs on.
//   loglevel  the log level dialog (frame 1015) over level=<n> (1) and
//             mode=<n>. Once it ends: "loglevel result=<n> level=<n>".
//   files     the file dialog (frame 1100) over the folder dir=<path>, the
//             working directory: kind=find picks one file into a
//             LocalFilename ("files result=<n> status=<n> name=<name>"),
//             kind=add adds files ("add <name>" for each, then "files
//             result=<n>"); the loop runs on.
//   rules     the dynamic group's rule editor (frame 310) over the
//             condition expression text=<text> (empty by default),
//             mode=<n>, keyset=<n>. Once it ends: "rules result=<n>
//             count=<n> text=[<the caller's buffer>]"; the loop runs on.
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
//   defaults                        the framework's positional controls,
//                                   made with the styles the program entry
//                                   set: 401 push button, 402 list box, 403
//                                   drop-down combo, 404 entry, 405 static
//                                   text
//   position <x> <y>                ChangePosition
//   box <type>|plain                a MessBox (plain: without SetType)
//   morabox <kind> <title> <msg>    a MoraErrorBox, MoraInfoBox or
//                                   MoraQuestionBox (kind error, info,
//                                   question), the error box's text form
//                                   with the text of <msg> (text), or a
//                                   MoraMessBox of that style (a number)
//   rawclose                        the frame is sent the raw close (16)
//   dialog <hex>                    the mora scene's dialog over the window,
//                                   with those standard buttons
//   modeless                        a ModeLessDialog (frame 7200, a label
//                                   and OK, which ends it), shown at the
//                                   cascade; "modeless at <x>,<y> size ..."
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
#include <chrono>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "tests/support/null_controller.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/framework/mrxcvdlg.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/common/mrxcvrows.h"
#include "ui/common/moravirt.h"
#include "ui/framework/mrxcvwnd.h"
#include "ui/common/moradlg.h"
#include "ui/common/morabox.h"
#include "ui/common/moraprog.h"
#include "ui/common/moractl.h"
#include "ui/common/moraent.h"
#include "ui/common/morasch.h"
#include "ui/common/morafdlg.h"
#include "ui/common/gi_cfg.h"
#include "ui/common/moralogo.h"
#include "ui/request_monitor/mrxgireq.h"
#include "ui/queues_log/mrxgimlg.h"
#include "ui/catalog/mrxgicat.h"
#include "ui/targets/mrxgitar.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/targets/mrxgitlt.h"
#include "ui/targets/mrxgittk.h"
#include "ui/targets/mrxgimls.h"
#include "ui/targets/mrxgittm.h"
#include "ui/queues_log/mrxgisdi.h"
#include "ui/queues_log/mrxgisys.h"
#include "ui/target_dialogs/mrxgisfi.h"
#include "ui/target_dialogs/mrxgisns.h"
#include "ui/target_dialogs/mrxgisvw.h"
#include "ui/target_dialogs/mrxgidte.h"
#include "ui/framework/gi_os.h"
#include "mora/co/glob.h"
#include "ui/changefile_prep/mrxgipat.h"
#include "ui/changefile_prep/mrxgipcd.h"
#include "ui/changefile_prep/mrxgipci.h"
#include "ui/changefile_prep/mrxgipfd.h"
#include "ui/changefile_prep/mrxgipfi.h"
#include "ui/changefile_prep/mrxgiphw.h"
#include "ui/changefile_prep/mrxgipid.h"
#include "ui/changefile_prep/mrxgipin.h"
#include "ui/changefile_prep/mrxgimnt.h"
#include "ui/changefile_prep/mrxgipro.h"
#include "ui/changefile_prep/mrxgiptk.h"
#include "ui/changefile_prep/mrxgipsp.h"
#include "mora/co/attrstr.h"
#include "mora/uc/uc_cid.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "mora/co/ident.h"

using mrxcv::MoraErrorBox;
using mrxcv::Range;
using mrxcv::ResString;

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
        bar(207, parent),
        system(208, parent, "System", corbel::default_style(corbel::WindowKind::pushButton) | corbel::style::systemCommand) {
    push.moveSizeTo(corbel::Rect{10, 250, 90, 26});
    check.moveSizeTo(corbel::Rect{110, 250, 90, 26});
    scale.moveSizeTo(corbel::Rect{210, 250, 90, 26});
    stray.moveSizeTo(corbel::Rect{310, 250, 90, 26});
    list.moveSizeTo(corbel::Rect{10, 120, 200, 110});
    for (const char* line : {"alpha", "beta", "gamma"}) list.addItem(line);
    entry.moveSizeTo(corbel::Rect{10, 80, 300, 26});
    bar.moveSizeTo(corbel::Rect{420, 20, 18, 250});
    system.moveSizeTo(corbel::Rect{230, 120, 90, 26});
    bar.setRange(0, 100).setPageSize(10);
    const std::pair<corbel::Window*, int16_t> types[] = {{&push, 3}, {&check, 4}, {&scale, 12}, {&list, 10},
                                                         {&entry, 7}, {&bar, 1},   {&system, 3}};
    for (const auto& [w, type] : types) _thisApp->_register(w, w, type);
  }
  ~Controls() {
    for (corbel::Window* w : std::initializer_list<corbel::Window*>{&push, &check, &scale, &list, &entry, &bar, &system})
      _thisApp->_deregister(w);
  }
  corbel::PushButton push;
  corbel::CheckBox check;
  corbel::CheckBox scale;
  corbel::CheckBox stray;
  corbel::ListBox list;
  corbel::EntryField entry;
  corbel::VertScrollBar bar;
  corbel::PushButton system;
};

// The dialog base as every dialog of the GUI uses it: built in its
// constructor, shown modally by its creator, then deleted.
class TestMora : public MoraDlg {
 public:
  TestMora(Window* parent, unsigned short id, unsigned short buttons)
      : MoraDlg(parent, id, 7631, 5001, 0, nullptr, buttons, 0), label_(this, 6601) {
    if (option("fail") == "1") {
      ErrConstruction(0x7001, 7631, 7898);
      return;
    }
    ChangeTitle(7631);
    _build();
  }
  void _build() override {
    _addPushButton(id() == kFirst ? 5001 : 5002, 0, 0);
    label_._setPositionAndStyle(_clientCanvas, 1, 1, 1, 1, 6601, PlatformStyle{});
    corbel::Canvas* canvas = _sizeClient();
    label_._migrate(canvas, _getOffset());
    _tidyUp();
    const std::string height = option("height");
    if (!height.empty()) {
      const corbel::Rect r = _frame()->rect();
      _frame()->moveSizeTo(corbel::Rect{r.x, r.y, r.width, std::stoi(height)});
    }
  }
  // Shows it, writes its result and deletes it.
  static void run(Window* parent, unsigned short id, unsigned short buttons) {
    auto* dialog = new TestMora(parent, id, buttons);
    dialog->Show(0);
    note(std::to_string(id) + " Show returned result=" + std::to_string(dialog->GetResult()));
    delete dialog;
  }
  static constexpr unsigned short kFirst = 7100, kSecond = 7101;

 protected:
  void ButtonClick(ControlEvt e) override {
    const unsigned id = e.GetControlID();
    note(std::to_string(this->id()) + " ButtonClick id=" + std::to_string(id));
    if (id == 5001 && option("progress") == "1") {
      // An operation of 0 to 200 over the dialog: a step of 20 on each
      // tick of timer 10 until the indicator comes up, by the clock that
      // the test moves.
      progress_ = std::make_unique<ProgressIndicator>(this, 7631, 0, 200, 1063);
      progress_->Start();
      note("progress started");
      timer_ = std::make_unique<corbel::Timer>(_frame(), 10);
      timer_->start(50);
    } else if (id == 5001) {
      run(this, kSecond, 0x3);
    } else if (id == 5002) {
      timer_ = std::make_unique<corbel::Timer>(_frame(), 9);
      timer_->start(50);
      // Listed in the monitor while it is up.
      MoraInfoBox box(this, 7631, 7981);
      note("box answer=" + std::to_string(box.Reply()));
    } else {
      MoraDlg::ButtonClick(e);
    }
  }
  void TimerTick(TimerEvent e) override {
    if (e.TimerID() == 10) {
      progress_->SetValue(20);
      if (progress_->_shown() == 0) return;
      timer_->stop();
      note("progress shown percent=" + std::to_string(progress_->_percent()));
      return;
    }
    timer_->stop();
    note("TimerTick " + std::to_string(e.TimerID()));
    tws->dialog_monitor->ShutDown();
    note("ShutDown done");
  }

 private:
  unsigned short id() const { return static_cast<unsigned short>(_frame()->id()); }
  FixedText label_;
  std::unique_ptr<corbel::Timer> timer_;
  std::unique_ptr<ProgressIndicator> progress_;
};

// A modeless dialog: a label and OK, which hides it.
class TestModeless : public ModeLessDialog {
 public:
  TestModeless() : ModeLessDialog(nullptr, ResID(7200)), label_(this, 6601) {
    _addPushButton(4001, -1, 1);
    label_._setPositionAndStyle(_clientCanvas, 1, 1, 1, 1, 6601, PlatformStyle{});
    corbel::Canvas* canvas = _sizeClient();
    label_._migrate(canvas, _getOffset());
    _tidyUp();
    SetCaption("Modeless");
  }

 protected:
  void ButtonClick(ControlEvt e) override {
    note("7200 ButtonClick id=" + std::to_string(static_cast<unsigned>(e.GetControlID())));
    EndDlg(static_cast<int>(static_cast<unsigned>(e.GetControlID())));
  }

 private:
  FixedText label_;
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
    note("Move x=" + std::to_string(e.NewOrigin().X()) + " y=" + std::to_string(e.NewOrigin().Y()));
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
  std::vector<std::unique_ptr<TestModeless>> modeless_;
  std::vector<std::unique_ptr<Control>> positional_;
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
    gi_set_rights(static_cast<uint32_t>(std::stoul(rights, nullptr, 16)));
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
    Pointer* p = op == "busy" ? tws->busy_pointer : op == "normal" ? tws->normal_pointer : nullptr;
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
  } else if (op == "defaults") {
    static char label[] = "Label";
    positional_.push_back(std::make_unique<PushButton>(this, ResID(401), Point(10, 20), Dimension(70, 24)));
    positional_.push_back(std::make_unique<ListBox>(this, ResID(402), Point(90, 10), Dimension(70, 50)));
    positional_.push_back(std::make_unique<ComboBox>(this, ResID(403), Point(170, 20), Dimension(80, 24), DropDownCombo));
    positional_.push_back(std::make_unique<SingleLineEdit>(this, ResID(404), Point(260, 20), Dimension(70, 24), 0));
    positional_.push_back(std::make_unique<FixedText>(this, ResID(405), Point(340, 20), Dimension(70, 24), label));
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
  } else if (op == "morabox") {
    // morabox error|info|question|text|<style> <title id> <message id>
    std::string kind;
    unsigned title = 0, message = 0;
    in >> kind >> title >> message;
    uint8_t reply = 0;
    if (kind == "error") {
      reply = MoraErrorBox(this, title, message).Reply();
    } else if (kind == "info") {
      reply = MoraInfoBox(this, title, message).Reply();
    } else if (kind == "question") {
      reply = MoraQuestionBox(this, title, message).Reply();
    } else if (kind == "text") {
      reply = MoraErrorBox(this, title, ResString(message, 0), message).Reply();
    } else {
      reply = MoraMessBox(this, title, message, std::stoi(kind)).Reply();
    }
    note("MoraMessBox " + kind + " " + std::to_string(message) + " reply=" + std::to_string(reply));
  } else if (op == "rawclose") {
    corbel::Event raw(corbel::EventKind::raw, corbel::kMsgClose, 0, 0, _frame());
    raw.setWindow(_frame());
    note(std::string("raw close taken=") + (_frame()->dispatch(raw) ? "1" : "0"));
  } else if (op == "dialog") {
    std::string bits;
    in >> bits;
    TestMora::run(this, TestMora::kFirst, static_cast<unsigned short>(std::stoul(bits, nullptr, 16)));
  } else if (op == "modeless") {
    modeless_.push_back(std::make_unique<TestModeless>());
    modeless_.back()->Show(0);
    const corbel::Rect r = modeless_.back()->_frame()->rect();
    note("modeless at " + std::to_string(r.x) + "," + std::to_string(r.y) + " size " + std::to_string(r.width) +
         "x" + std::to_string(r.height));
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

class TestDialog;
TestDialog* test_dialog = nullptr;

// Every control and composite in one dialog, as the GUI builds one.
class TestDialog : public DialogWindow {
 public:
  TestDialog()
      : DialogWindow(nullptr, ResID(7000), 0),
        label(this, 601), upper(this, 602), limited(this, 603), secret(this, 604), notes(this, 605),
        checked(this, 606), disabled(this, 607), literal(this, 608), shown(this, 609), list(this, 610),
        multi(this, 611), combo(this, 612), spin(this, 613), month(this, 614), bar(this, 615), display(this, 616),
        hourField(this, 620), hourBar(this, 621), minuteField(this, 622), minuteBar(this, 623), am(this, 624),
        pm(this, 625), dayField(this, 630), dayBar(this, 631), monthField(this, 632), monthBar(this, 633),
        yearField(this, 634), yearBar(this, 635), rangeField(this, 640), rangeBar(this, 641),
        time(&hourField, &hourBar, &minuteField, &minuteBar, &am, &pm),
        date(&dayField, &dayBar, &monthField, &monthBar, &yearField, &yearBar),
        range(&rangeField, &rangeBar, 100, 0) {
    declare();
    place();
    _addPushButton(4001, -1, 1);
    _addPushButton(2, -1, 0);
    _addPushButton(4008, -1, 0);
    _addPushButton(5000, 0, 0);
    corbel::Canvas* canvas = _sizeClient();
    migrate(canvas, _getOffset());
    _tidyUp();
    // A multi-line entry takes its limit once it has its control.
    notes.SetTextLimit(10);
    // Lists take their items once they are on the dialog canvas.
    for (const char* item : {"beta", "--EMPTY--", "alpha"}) list.AddString(item, -1);
    for (const char* item : {"red", "green", "blue"}) multi.AddString(item, -1);
    char text[32];
    display.GetText(text, sizeof text);
    note(std::string("display-only text=") + text);
    ChangePosition(Point(60, 80));
    Show(0);
  }

 protected:
  void ButtonClick(ControlEvt e) override {
    const unsigned id = e.GetControlID();
    note("ButtonClick id=" + std::to_string(id) + " time=" + std::to_string(time.ButtonClick(e)));
    if (id == 4001) values();
    if (id == 5000) {
      test_dialog = nullptr;
      delete this;
      note("deleted in ButtonClick");
    }
  }
  void ListBoxSel(ControlEvt e) override {
    const unsigned id = e.GetControlID();
    std::string line = "ListBoxSel id=" + std::to_string(id);
    if (id == 610) line += " current=" + std::to_string(list.GetCurrentIndex());
    if (id == 612) line += " current=" + std::to_string(combo.GetCurrentIndex());
    note(line);
  }
  void EditChange(ControlEvt e) override {
    const unsigned id = e.GetControlID();
    std::string line = "EditChange id=" + std::to_string(id);
    // A masked field holds a password: only its length is written.
    if (id == 604) {
      line += " length=" + std::to_string(secret.GetTextLen());
    } else if (id == 602 || id == 603) {
      char text[64];
      (id == 602 ? upper : limited).GetText(text, sizeof text);
      line += std::string(" text=") + text;
    }
    note(line);
  }
  void VertScroll(ScrollEvt e) override {
    note("VertScroll type=" + std::to_string(e.GetScrollType()) + " time=" + std::to_string(time.VertScroll(e)) +
         " date=" + std::to_string(date.VertScroll(e)) + " range=" + std::to_string(range.VertScroll(e)));
  }

 private:
  void declare() {
    limited.SetTextLimit(5);
    upper.SetStdStyle(Edit::EditUpperCase);
    secret.SetStdStyle(Edit::EditUnreadable);
    checked.SetText("Checked");
    checked.SetChecked(1);
    disabled.Disable();
    literal.SetText("--EMPTY--");
    shown.Hide();
    shown.Show();
    combo.AddString("one", -1);
    combo.AddString("two", -1);
    combo.AddString("three", -1);
    combo.ChangeCurrentIndex(2);
    spin.SetRange(Range(1, 12));
    spin.SetValue(5);
    month.SetIntValue(12);
    bar.SetRange(Range(1, 12));
    display._setDialogMode(3);
    display.SetText("display only");
    time.SetTime(13, 30);
    date.SetDate(24, 12, 2050);
  }
  void place() {
    corbel::MultiCellCanvas* g = _clientCanvas;
    const PlatformStyle none{};
    // Text id 6607 is the table's "--EMPTY--": what holds no label gets none.
    label._setPositionAndStyle(g, 1, 1, 1, 1, 6601, none);
    upper._setPositionAndStyle(g, 2, 1, 2, 1, 6607, none);
    limited._setPositionAndStyle(g, 2, 2, 2, 1, 6607, none);
    secret._setPositionAndStyle(g, 2, 3, 2, 1, 6607, none);
    notes._setPositionAndStyle(g, 4, 1, 2, 3, 6607, none);
    checked._setPositionAndStyle(g, 1, 4, 1, 1, 6601, none);
    disabled._setPositionAndStyle(g, 2, 4, 1, 1, 6607, none);
    literal._setPositionAndStyle(g, 3, 4, 1, 1, 6607, none);
    shown._setPositionAndStyle(g, 4, 4, 1, 1, 6609, none);
    list._setPositionAndStyle(g, 1, 5, 2, 1, 6607, none);
    multi._setPositionAndStyle(g, 3, 5, 1, 1, 6607, none);
    combo._setPositionAndStyle(g, 4, 5, 2, 1, 6607, corbel::style::dropDownListCombo);
    spin._setPositionAndStyle(g, 1, 6, 1, 1, 6607, none);
    month._setPositionAndStyle(g, 2, 6, 1, 1, 6607, none);
    bar._setPositionAndStyle(g, 3, 6, 1, 1);
    display._setPositionAndStyle(g, 4, 6, 2, 1, 6607, none);
    time.hourSpin->_setPositionAndStyle(g, 1, 7, 1, 1, 6607, none);
    hourBar._setPositionAndStyle(g, 2, 7, 1, 1);
    time.minuteSpin->_setPositionAndStyle(g, 3, 7, 1, 1, 6607, none);
    minuteBar._setPositionAndStyle(g, 4, 7, 1, 1);
    am._setPositionAndStyle(g, 5, 7, 1, 1, 6607, none);
    pm._setPositionAndStyle(g, 5, 8, 1, 1, 6607, none);
    date.daySpin->_setPositionAndStyle(g, 1, 9, 1, 1, 6607, none);
    dayBar._setPositionAndStyle(g, 2, 9, 1, 1);
    date.monthSpin->_setPositionAndStyle(g, 3, 9, 1, 1, 6607, none);
    monthBar._setPositionAndStyle(g, 4, 9, 1, 1);
    date.yearSpin->_setPositionAndStyle(g, 5, 9, 1, 1, 6607, none);
    yearBar._setPositionAndStyle(g, 6, 9, 1, 1);
    range.spin->_setPositionAndStyle(g, 1, 10, 1, 1, 6607, none);
    rangeBar._setPositionAndStyle(g, 2, 10, 1, 1);
  }
  void migrate(corbel::Canvas* c, Point at) {
    for (FixedText* t : {&label, &display}) t->_migrate(c, at);
    for (SingleLineEdit* f : {&upper, &limited, &secret}) f->_migrate(c, at);
    notes._migrate(c, at);
    for (CheckBox* b : {&checked, &disabled, &literal}) b->_migrate(c, at, 1);
    for (RadioButton* b : std::initializer_list<RadioButton*>{&shown, &am, &pm}) b->_migrate(c, at, 1);
    list._migrate(c, at);
    multi._migrate(c, at);
    combo._migrate(c, at);
    for (NumericSpin* n : {&spin, time.hourSpin, time.minuteSpin, date.daySpin, date.yearSpin, range.spin})
      n->_migrate(c, at);
    month._migrate(c, at);
    date.monthSpin->_migrate(c, at);
    for (VertScrollBar* v : {&bar, &hourBar, &minuteBar, &dayBar, &monthBar, &yearBar, &rangeBar}) v->_migrate(c, at);
  }
  void values() {
    int day = 0, mon = 0, year = 0;
    date.GetDate(&day, &mon, &year);
    note("values time=" + std::to_string(time.GetHour()) + ":" + std::to_string(time.GetMins()) +
         " date=" + std::to_string(day) + "." + std::to_string(mon) + "." + std::to_string(year) +
         " range=" + std::to_string(range.GetRange()) + " spin=" + std::to_string(spin.GetValue()) +
         " month=" + std::to_string(month.GetIntValue()) + " checked=" + std::to_string(checked.isChecked()));
  }

  FixedText label;
  SingleLineEdit upper, limited, secret;
  MultiLineEdit notes;
  CheckBox checked, disabled, literal;
  RadioButton shown;
  ListBox list;
  MultiSelListBox multi;
  ComboBox combo;
  NumericSpin spin;
  MonthSpin month;
  VertScrollBar bar;
  FixedText display;
  SingleLineEdit hourField;
  VertScrollBar hourBar;
  SingleLineEdit minuteField;
  VertScrollBar minuteBar;
  AM_button am;
  PM_button pm;
  SingleLineEdit dayField;
  VertScrollBar dayBar;
  SingleLineEdit monthField;
  VertScrollBar monthBar;
  SingleLineEdit yearField;
  VertScrollBar yearBar;
  SingleLineEdit rangeField;
  VertScrollBar rangeBar;
  TimeControl time;
  DateControl date;
  RangeControl range;
};

// A row's text in a column: "<Word> <n>", the row number, "text <n>".
void row_text(TextOut& out, int row, int column) {
  static const char* const words[] = {"Alpha", "Bravo",   "Charlie", "Delta", "Echo",
                                      "Foxtrot", "Golf", "Hotel",   "India", "Juliet"};
  if (column == 0) out.format("%s %d", words[row % 10], row);
  if (column == 1) out.format("%d", row);
  if (column == 2) out.format("text %d", row);
}

// The list scene's rows: each item is its row number.
class ThousandRows : public ContentsList {
 public:
  ThousandRows(int rows, const std::vector<int>& widths, int variable)
      : ContentsList(rows, 0, 3, variable, widths.at(0), widths.at(1), widths.at(2)),
        rows_(static_cast<size_t>(rows)) {
    for (size_t r = 0; r < rows_.size(); ++r) rows_[r] = static_cast<int>(r);
    DisableUpdates();
    for (int& r : rows_) AddItem(&r);
  }
  void QueryItemText(TextOut& out, void* item, int column) override {
    row_text(out, *static_cast<int*>(item), column);
  }
  void ColListBoxSel(void* item, int select) override {
    note("select row=" + std::to_string(*static_cast<int*>(item)) + " on=" + std::to_string(select));
  }
  void ColListBoxClk(void* item) override { note("open row=" + std::to_string(*static_cast<int*>(item))); }

 private:
  std::vector<int> rows_;
};

std::vector<int> widths_option() {
  std::vector<int> widths;
  std::istringstream in(option("widths", "10,0,8"));
  for (std::string w; std::getline(in, w, ',');) widths.push_back(std::atoi(w.c_str()));
  widths.resize(3);
  return widths;
}

// The dialog (frame 7200) of the list scenes, built as the GUI's dialogs
// build theirs: the list 650 of 600 x 300 pixels and OK placed, sized and
// migrated; then, once its rows source is set, shown at (40, 60).
class ListSceneDialog : public DialogWindow {
 protected:
  ListSceneDialog() : DialogWindow(nullptr, ResID(7200), 0) {}
  void place(BaseColumnListBox& list) {
    list._setPositionAndStyle(_clientCanvas, 1, 1, 1, 1, ResID(650), PlatformStyle{});
    list.GetContainer()->_layer()->setMinimumSize(corbel::Size{600, 300});
    _addPushButton(4001, -1, 1);
    corbel::Canvas* canvas = _sizeClient();
    list._migrate(canvas, _getOffset());
    _tidyUp();
  }
  void open(BaseColumnListBox& list) {
    ChangePosition(Point(40, 60));
    Show(0);
    list.Show(0);
  }
  // A typed character goes to the rows source, as the GUI's lists hand
  // theirs; the list's other keys go on to the control: Home and End move
  // its cursor too.
  void KeyDown(KeyEvt e) override {
    if (e.Character() == 0 || e.Character() > 0x7F) {
      e._setResult(0);
      return;
    }
    note(std::string("char ") + static_cast<char>(e.Character()));
    contents().CharacterPress(static_cast<char>(e.Character()));
  }
  virtual BaseContentsList& contents() = 0;
};

class ListDialog;
ListDialog* list_dialog = nullptr;

// A table in a dialog, as the GUI's dialogs build theirs: placed, migrated,
// then its titles and its rows source.
class ListDialog : public ListSceneDialog {
 public:
  ListDialog()
      : rows_(std::atoi(option("rows", "2000").c_str()), widths_option(), std::atoi(option("var", "1").c_str())) {
    if (option("single") == "1")
      list_ = std::make_unique<SingleSelMultiColumnListBox>(this, ResID(650));
    else
      list_ = std::make_unique<MultiColumnListBox>(this, ResID(650));
    place(*list_);
    // A titled list sets its columns through its title bar; an untitled
    // one takes them from its rows source at the first update.
    if (option("titles") != "0") {
      ColumnTitleBar titles(this, nullptr, list_->GetContainer(), 3);
      titles.SetVariableCol(rows_.VariableColumn());
      for (int c = 0; c < 3; ++c) {
        titles.SetColumnTitle(c, static_cast<unsigned int>(6651 + c));
        titles.SetColumnWidth(c, static_cast<unsigned int>(rows_.ColWidth(c)));
      }
    }
    list_->SetContents(&rows_);
    rows_.EnableUpdates();
    open(*list_);
  }
  ~ListDialog() override { list_.reset(); }

 private:
  BaseContentsList& contents() override { return rows_; }
  ThousandRows rows_;
  std::unique_ptr<BaseColumnListBox> list_;
};

// The virtual scene's rows: a server list of `rows` rows read 200 at a
// time; each buffer holds the row numbers of its piece.
class VirtualRows : public VirtualContentsList {
 public:
  static constexpr int kPer = 200;
  VirtualRows(int rows, const std::vector<int>& widths, int variable)
      : VirtualContentsList(0, 1000, 50, kPer * static_cast<int>(sizeof(int)), 5, 3, variable, widths.at(0),
                            widths.at(1), widths.at(2)),
        rows_(rows),
        unfinished_(std::atoi(option("unfinished", "0").c_str())) {}

  void GetBuffer(int index, void* data, Range* range, Range* total, int continuation) override {
    const char* kind = index == kFirstRow ? "F" : index == kLastRow ? "L" : "B";
    note(std::string("read ") + kind + " " + std::to_string(index == kFirstRow || index == kLastRow ? -1 : index) +
         " " + std::to_string(continuation));
    const int first = index == kFirstRow ? 0 : index == kLastRow ? rows_ - kPer : index / kPer * kPer;
    answer(std::max(first, 0), data, range, total, continuation);
  }
  void GetNextBuffer(void*, Range adjacent, void* data, Range* range, Range* total, int continuation) override {
    note("read N " + std::to_string(adjacent.Max()) + " " + std::to_string(continuation));
    answer(adjacent.Max() + 1, data, range, total, continuation);
  }
  void GetPrevBuffer(void*, Range adjacent, void* data, Range* range, Range* total, int continuation) override {
    note("read P " + std::to_string(adjacent.Min()) + " " + std::to_string(continuation));
    answer(std::max(adjacent.Min() - kPer, 0), data, range, total, continuation);
  }
  void* GetItem(void* data, int offset) override { return static_cast<int*>(data) + offset; }
  void QueryItemText(TextOut& out, void* item, int column) override {
    row_text(out, *static_cast<int*>(item), column);
  }

 private:
  void answer(int first, void* data, Range* range, Range* total, int continuation) {
    *total = rows_ == 0 ? Range(1000, 999) : Range(0, rows_ - 1);
    if (continuation == 0) left_ = unfinished_;
    if (left_ > 0) {
      --left_;
      *range = Range(first, kRowsUnfinished);
      return;
    }
    const int last = std::min(first + kPer, rows_) - 1;
    for (int r = first; r <= last; ++r) static_cast<int*>(data)[r - first] = r;
    *range = Range(first, last);
  }
  int rows_;
  int unfinished_, left_ = 0;
};

VirtualController* virtual_controller = nullptr;

// The list dialog over the virtual rows, registered with the process's
// controller, which idle processing drives.
class VirtualDialog : public ListSceneDialog {
 public:
  VirtualDialog()
      : rows_(std::atoi(option("rows", "100000").c_str()), widths_option(), std::atoi(option("var", "1").c_str())) {
    list_ = std::make_unique<MultiColumnListBox>(this, ResID(650));
    place(*list_);
    list_->SetContents(&rows_);
    virtual_controller->AddVirtual(&rows_);
    open(*list_);
  }
  ~VirtualDialog() override {
    virtual_controller->RemoveVirtual(&rows_);
    list_.reset();
  }

 private:
  BaseContentsList& contents() override { return rows_; }
  VirtualRows rows_;
  std::unique_ptr<BaseColumnListBox> list_;
};
VirtualDialog* virtual_dialog = nullptr;

// The fatal stops a declared control makes when asked for what only its
// layer control has.
void fatal_stop(const std::string& which, DialogWindow& dialog) {
  CheckBox box(&dialog, 700);
  note("fatal " + which);
  if (which == "handle0") box.Handle(0);
  if (which == "focus") box.SetFocus();
  if (which == "gettext") {
    char text[8];
    box.GetText(text, sizeof text);
  }
  if (which == "combo3") ComboBox positional(&dialog, 701, Point(0, 0), Dimension(50, 20), static_cast<ComboStyle>(3));
  // An event that should carry its class-library event and does not.
  if (which == "noevent") ControlEvt(nullptr).GetControlID();
  note("no fatal stop");
}

// The GUI's small controls in one dialog.
class TestSmall : public DialogWindow {
 public:
  explicit TestSmall(NameSuggest* names)
      : DialogWindow(nullptr, ResID(7200), 0),
        free_(this, 701, DropDownCombo, 0), display_(this, 702, DropDownCombo, kDisplayMode),
        plain_(this, 703, DropDownCombo, 0), late_(this, 704, DropDownCombo, 0), scale_(this, 705),
        suggest_(this, 706, names, 0), tick_(50, this, 7), other_(50, this, 8), names_(names) {
    free_.SetTextLimit(20);
    display_.AddString("ONE", -1);
    corbel::MultiCellCanvas* g = _clientCanvas;
    const PlatformStyle combo = ComboBox::_platformStyle(DropDownCombo);
    int row = 1;
    for (MoraCombo* c : {&free_, &display_, &plain_, &late_}) c->_setPositionAndStyle(g, 1, row++, 1, 1, 6607, combo);
    scale_._setPositionAndStyle(g, 1, row++, 1, 1, 6607, PlatformStyle{});
    suggest_._setPositionAndStyle(g, 1, row, 1, 1, 6607, combo);
    _addPushButton(5001, -1, 0);
    _addPushButton(5002, -1, 0);
    corbel::Canvas* canvas = _sizeClient();
    scale_.ChangeSize(Dimension(200, 16));
    const Point at = _getOffset();
    for (MoraCombo* c : {&free_, &display_, &plain_, &late_, static_cast<MoraCombo*>(&suggest_)}) c->_migrate(canvas, at);
    scale_._migrate(canvas, at);
    _tidyUp();
    late_.SetTextLimit(8);
    display_.SetText("X");
    plain_.SetText("X");
    Show(0);
    tick_.Start();
  }

 protected:
  void TimerTick(TimerEvent e) override {
    if (ticked_) return;
    ticked_ = true;
    note("TimerTick id=" + std::to_string(e.TimerID()) + " owns7=" + std::to_string(tick_.ownsEvent(e)) +
         " owns8=" + std::to_string(other_.ownsEvent(e)));
  }
  void ButtonClick(ControlEvt e) override {
    const unsigned id = e.GetControlID();
    if (id == 5001) {
      static const int values[] = {0, 150, 37};
      const int value = values[next_++ % 3];
      scale_.SetValue(value);
      note("Scale value=" + std::to_string(value));
    } else if (id == 5002) {
      NameSuggest* names = names_;
      delete this;
      std::string line = "names=";
      for (int i = 0; i < names->Count(); ++i) line += std::string(i > 0 ? "," : "") + names->Name(i);
      note(line);
      _thisApp->Quit();
    }
  }

 private:
  MoraCombo free_, display_, plain_, late_;
  Scale scale_;
  SuggestCombo suggest_;
  Timer tick_, other_;
  NameSuggest* names_;
  bool ticked_ = false;
  int next_ = 0;
};

// The list windows' controller of the listwnd scene: a journal line per
// request.
class SceneController : public kvxtest::NullController {
 public:
  void set_front_window(LISTWND_TYPE kind) override { note("set_front_window kind=" + std::to_string(kind)); }
  int query_close(Window*) override {
    note("query_close");
    return 1;
  }
  void close_window(LISTWND_TYPE kind) override {
    note("close_window kind=" + std::to_string(kind));
    _thisApp->Quit();
  }
  void quit() override {
    note("quit");
    _thisApp->Quit();
  }
  void show_own_target(Window*, char* name, unsigned, DialogMode mode) override {
    note(std::string("show_own_target ") + name + " mode=" + std::to_string(mode));
  }
  void show_status_history(Window*, const char* name, bool group, unsigned) override {
    note(std::string("show_status_history ") + name + (group ? " group" : " target"));
  }
  void show_own_target_status(ListWnd*) override { note("show_own_target_status"); }
  void show_connect_window(Window*, char* name, bool open) override {
    note(std::string("show_connect_window ") + name + (open ? " open" : " close"));
  }
  void show_request_dialog(ListWnd*, CatalogChoice*, unsigned command) override {
    note("show_request_dialog " + std::to_string(command));
  }
  // The queue dialogs, as the master control opens them.
  int edit_queue_filter(Window* owner, int local, rb_filter_tcq* filter) override {
    return queues_filter_dialog(owner, local, filter);
  }
  void show_network_status(Window* owner) override { network_status_dialog(owner); }
  void show_distribution(Window* owner, DistributionTexts* texts, DISTN_ENTRY* entry, size_t entry_len,
                         unsigned short queue_type, int local) override {
    distribution_details_dialog(owner, texts, entry, entry_len, queue_type, local);
  }
};

// The scene's window: its timer's first tick is journaled.
template <class Base>
class SceneList : public Base {
 public:
  using Base::Base;

 protected:
  void TimerTick(TimerEvent e) override {
    if (ticked_) return;
    ticked_ = true;
    note("TimerTick id=" + std::to_string(e.TimerID()));
  }

 private:
  bool ticked_ = false;
};

ListWnd* make_list_window(const std::string& code) {
  if (code == "CAT") return new SceneList<CatalogWnd>(option("band") == "1" ? 1 : 0);
  if (code == "LOG") return new SceneList<MessageLogWnd>();
  if (code == "REQ") return new SceneList<RequestWnd>();
  if (code == "LQU") return new SceneList<QueuesWnd>(1);
  if (code == "RQU") return new SceneList<QueuesWnd>(0);
  return new SceneList<TargetWnd>();
}

std::string rect_text(Control* c) {
  const Point at = c->GetPosition();
  const Dimension size = c->GetSize();
  return std::to_string(at.X()) + "," + std::to_string(at.Y()) + "," + std::to_string(size.Width()) + "," +
         std::to_string(size.Height());
}

struct ListScene {
  SceneController controller;
  std::unique_ptr<ThousandRows> rows;
  std::unique_ptr<ListWnd> window;
  std::unique_ptr<Timer> timer;
};

void start_list_scene(ListScene& scene) {
  list_window_controller_set(&scene.controller);
  // No executor carries a scene's requests unless it joins a running
  // qlongui (area=): each fails at once, as when the GUI is ending, and the
  // targets window stays empty.
  if (const std::string area = option("area"); !area.empty()) {
    if (!gi_join_run(area.c_str())) {
      note("no area " + area);
      std::exit(1);
    }
    // The dates of the run's rows, as its window processes show them.
    OS_GET_DATETIME_FORMAT(tws->datetime_format);
    OS_GET_DATE_FORMAT(tws->date_format);
  } else {
    app_abort_api = 1;
  }
  if (option("logo") == "1") tws->logo = new Logo(nullptr, nullptr, 0);
  scene.window.reset(make_list_window(option("window", "TAR")));
  ListWnd& w = *scene.window;
  if (!option("rows").empty()) {
    scene.rows = std::make_unique<ThousandRows>(std::atoi(option("rows").c_str()), std::vector<int>{10, 10, 10}, 0);
    w._list()->SetContents(scene.rows.get());
    scene.rows->EnableUpdates();
  }
  if (option("pending") == "1") w.SetPendingInfo(7502, 7531);
  w.Show(0);
  if (option("progress") == "1") {
    w.ProgressOn();
    scene.timer = std::make_unique<Timer>(50, &w, 7);
    scene.timer->Start();
  }
  const Oblong client = w.CanvasRect();
  note("shown list=" + rect_text(w._list()->GetContainer()) + " client=" + std::to_string(client.Right()) + "x" +
       std::to_string(client.Top()) + " logo=" + std::to_string(tws->logo != nullptr ? 1 : 0));
}

// A hidden window whose timer has the dialog monitor end every dialog.
class ShutDownLater : public TopAppWindow {
 public:
  ShutDownLater() : timer_(200, this, 9) { timer_.Start(); }

 protected:
  void TimerTick(TimerEvent) override {
    timer_.Stop();
    note("monitor shut down");
    tws->dialog_monitor->ShutDown();
  }

 private:
  Timer timer_;
};

void logo_scene() {
  std::unique_ptr<ShutDownLater> shutdown;
  if (option("shutdown") == "1") shutdown = std::make_unique<ShutDownLater>();
  const auto started = std::chrono::steady_clock::now();
  Logo logo(nullptr, nullptr, 0);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  note("logo ended result=" + std::to_string(logo.GetResult()) + " finished=" + std::to_string(logo._finished()) +
       " ms=" + std::to_string(ms));
  logo.EndDlg(2);
  note("again result=" + std::to_string(logo.GetResult()) + " finished=" + std::to_string(logo._finished()));
  logo.EndStartUp();
  note("EndStartUp returned");
  _thisApp->Exec(0);
}

// The entry-field scene: a field of each type, and one more.
class TestEntries : public DialogWindow {
 public:
  static constexpr unsigned kFirst = 801;
  static constexpr unsigned kDisplayField = 822;
  TestEntries() : DialogWindow(nullptr, ResID(7982), 0) {
    for (unsigned type = 0; type <= 20; ++type) {
      char* set = type == kFieldCharSet ? charSet_ : type == kFieldCharSetUpper ? upperSet_ : nullptr;
      fields_.push_back(std::make_unique<MoraEntryField>(this, kFirst + type, static_cast<FieldType>(type), set, 0));
    }
    fields_.push_back(std::make_unique<MoraEntryField>(this, kDisplayField, kFieldGlobalName, nullptr, kDisplayMode));
    static_cast<SingleLineEdit*>(fields_.back()->GetControl())->SetText("AB.CD");
    corbel::MultiCellCanvas* g = _clientCanvas;
    int row = 0;
    for (auto& f : fields_) f->_setPositionAndStyle(g, 1 + row / 11, 1 + row % 11, 1, 1, 6607, PlatformStyle{}), ++row;
    _addPushButton(5003, -1, 0);
    corbel::Canvas* canvas = _sizeClient();
    const Point at = _getOffset();
    for (auto& f : fields_) f->_migrate(canvas, at);
    _tidyUp();
    Show(0);
  }

 protected:
  // Check: each field's text through StringValid, as a dialog's OK does.
  void ButtonClick(ControlEvt e) override {
    if (e.GetControlID() != 5003) return;
    for (auto& f : fields_) {
      auto* edit = static_cast<SingleLineEdit*>(f->GetControl());
      char text[256] = {};
      edit->GetText(text, sizeof text);
      const bool valid = f->StringValid(text);
      note("valid " + std::to_string(static_cast<unsigned>(f->GetID())) + "=" + std::to_string(valid) + " text=" + text);
    }
    note(std::string("passwd=") + real_passwd + " verify=" + real_verify_passwd);
    note("beeps=" + std::to_string(corbel::Application::current().beeps()));
  }

 private:
  char charSet_[8] = "ABC-";
  char upperSet_[10] = "TRWPNDC-";
  std::vector<std::unique_ptr<MoraEntryField>> fields_;
};

// The schedule scene: one schedule dialog over the record of the options,
// shown modally; what it leaves is journalled, then the program quits.
void run_schedule() {
  sched_time record{};
  std::istringstream in(option("record", "0,0,0,0,0,0,0"));
  uint8_t* bytes[] = {&record.month, &record.day, &record.hour, &record.minute, &record.second, &record.reserved};
  std::string word;
  std::getline(in, word, ',');
  record.year = static_cast<uint16_t>(std::stoul(word));
  for (uint8_t* b : bytes)
    if (std::getline(in, word, ',')) *b = static_cast<uint8_t>(std::stoul(word));
  const auto mode = static_cast<unsigned short>(std::stoul(option("mode", "0")));
  int priority = std::stoi(option("priority", "0")), hold = 0;
  const std::string variant = option("variant", "immediate");
  std::unique_ptr<ScheduleWithSpecial> dialog;
  if (variant == "immediate")
    dialog = std::make_unique<ScheduleWithImmediate>(nullptr, 7631, 7631, &record, &priority, mode);
  else if (variant == "indefinite")
    dialog = std::make_unique<ScheduleWithIndefinite>(nullptr, 7631, 7631, &record, mode);
  else if (variant == "before")
    dialog = std::make_unique<ScheduleWithBefore>(nullptr, 7631, 7631, &record);
  else if (variant == "after")
    dialog = std::make_unique<ScheduleWithAfter>(nullptr, 7631, 7631, &record);
  else
    dialog = std::make_unique<ScheduleWithSpecial>(nullptr, 7631, 7631, 0, 0, &record, 0, nullptr, &priority, &hold, mode);
  dialog->Show(0);
  std::ostringstream line;
  line << "schedule result=" << dialog->GetResult() << " record=" << record.year;
  for (const uint8_t* b : bytes) line << "," << static_cast<int>(*b);
  line << " checked=" << dialog->GetDateTimeChecked() << " priority=" << priority << " hold=" << hold;
  note(line.str());
}

// The protocol scene: the protocol dialog over a record of the options,
// shown modally; the address it leaves is journalled.
void run_protocol() {
  target_config record{};
  auto put = [](char* field, size_t size, const std::string& value) { value.copy(field, size - 1); };
  put(record.fixed.target_name, sizeof record.fixed.target_name, option("name", "AG9"));
  option("domain").copy(record.fixed.rr.rgn, sizeof record.fixed.rr.rgn);
  option("address").copy(record.fixed.rr.ren, sizeof record.fixed.rr.ren);
  network_config& net = net_of(record);
  net.prot_type = static_cast<uint16_t>(std::stoul(option("prot", "0")));
  auto& a = net.address;
  if (net.prot_type == DB_PROT_SNA) {
    put(a.sna.profile, sizeof a.sna.profile, option("profile"));
    put(a.sna.netid, sizeof a.sna.netid, option("netid"));
    put(a.sna.luname, sizeof a.sna.luname, option("luname"));
    put(a.sna.lumode, sizeof a.sna.lumode, option("lumode"));
  } else if (net.prot_type == DB_PROT_ASYNC) {
    put(a.async.phone, sizeof a.async.phone, option("phone"));
  } else {
    put(a.tcpip.name, sizeof a.tcpip.name, option("host"));
  }
  record.fixed.type = static_cast<uint8_t>(std::stoul(option("type", "8"), nullptr, 16));
  const auto mode = static_cast<DialogMode>(std::stoul(option("mode", "0")));
  auto dialog = std::make_unique<ProtocolTypeWnd>(nullptr, &record, mode);
  dialog->Show(0);
  const bool sna = net.prot_type == DB_PROT_SNA;
  auto text = [](const char* field, size_t size) { return std::string(field, strnlen(field, size)); };
  std::ostringstream line;
  line << "protocol result=" << dialog->GetResult() << " prot=" << net.prot_type
       << " host=" << (net.prot_type == DB_PROT_TCPIP ? text(a.tcpip.name, sizeof a.tcpip.name) : "")
       << " netid=" << (sna ? text(a.sna.netid, 9) : "") << " luname=" << (sna ? text(a.sna.luname, 9) : "")
       << " lumode=" << (sna ? text(a.sna.lumode, 9) : "") << " profile=" << (sna ? text(a.sna.profile, 9) : "")
       << " netbios=" << (net.prot_type == DB_PROT_NETBIOS ? text(a.netbios.name, 17) : "")
       << " ipx=" << (net.prot_type == DB_PROT_IPX ? text(a.ipx.object_name, 49) : "")
       << " phone=" << (net.prot_type == DB_PROT_ASYNC ? text(a.async.phone, 40) : "");
  note(line.str());
}

// The rules scene: the rule editor over the expression of the options in
// a caller's buffer, shown modally; what the buffer holds then is
// journalled.
void run_rules() {
  char text[kRuleTextBytes] = {};
  option("text").copy(text, kRuleTextBytes - 2);
  unsigned short count = 999;
  const auto mode = static_cast<DialogMode>(std::stoul(option("mode", "0")));
  auto dialog = std::make_unique<DynTargetsRuleWnd>(nullptr, 3784, text, &count, mode, std::stoi(option("keyset", "0")));
  dialog->Show(0);
  note("rules result=" + std::to_string(dialog->GetResult()) + " count=" + std::to_string(count) + " text=[" + text +
       "]");
}

// The tokens scene: an editor over an array of the options, shown modally;
// what it leaves in the array is journalled.
template <typename Record>
std::string rows_text(const Record* rows, unsigned short count) {
  std::string out;
  for (unsigned short i = 0; i < count; ++i)
    if (i < 3 || i + 3 >= count) out += std::string(rows[i].name) + "=" + rows[i].value + ";";
  return out;
}

void run_tokens() {
  const auto count = static_cast<unsigned short>(std::stoul(option("count", "0")));
  const auto mode = static_cast<DialogMode>(std::stoul(option("mode", "1")));
  std::ostringstream line;
  if (option("editor") == "hardware") {
    target_config record{};
    auto found = std::make_unique<target_hw>();
    record.num_hw = count;
    for (unsigned short i = 0; i < count; ++i) {
      std::snprintf(record.hw[i].name, sizeof record.hw[i].name, "H%u", i);
      std::snprintf(record.hw[i].value, sizeof record.hw[i].value, "w%u", i);
    }
    found->num_hw = static_cast<uint16_t>(std::stoul(option("discovered", "0")));
    for (unsigned short i = 0; i < found->num_hw; ++i) {
      std::snprintf(found->hw[i].name, sizeof found->hw[i].name, "D%u", i);
      std::snprintf(found->hw[i].value, sizeof found->hw[i].value, "x%u", i);
    }
    TargetsHWParmsWnd dialog(nullptr, record.hw, &record.num_hw, found.get(), mode);
    dialog.Show(0);
    line << "tokens result=" << dialog.GetResult() << " count=" << record.num_hw << " changed=-"
         << " rows=" << rows_text(record.hw, record.num_hw);
  } else {
    auto record = std::make_unique<target_parms>();
    record->num_parms = count;
    for (unsigned short i = 0; i < count; ++i) {
      std::snprintf(record->parm[i].name, sizeof record->parm[i].name, "P%u", i);
      std::snprintf(record->parm[i].value, sizeof record->parm[i].value, "v%u", i);
    }
    short changed = 0;
    TargetsTokensWnd dialog(nullptr, record->parm, &record->num_parms, mode, 3097, &changed);
    dialog.Show(0);
    line << "tokens result=" << dialog.GetResult() << " count=" << record->num_parms << " changed=" << changed
         << " rows=" << rows_text(record->parm, record->num_parms);
  }
  note(line.str());
}

// The periods scene: the periods of activity dialog over a record of the
// options, shown modally; the windows it leaves are journalled.
void parse_window(const std::string& text, DB_TIME_WINDOW& w) {
  unsigned v[6] = {};
  if (text == "unset") {
    w.start = {0, 0, 0, 0};
    w.end = {0xFF, 0xFF, 0xFF, 0xFF};
    return;
  }
  std::sscanf(text.c_str(), "%u:%u:%u-%u:%u:%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  w.start = {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]), 0};
  w.end = {static_cast<uint8_t>(v[3]), static_cast<uint8_t>(v[4]), static_cast<uint8_t>(v[5]), 0};
}

std::string window_text(const DB_TIME_WINDOW& w) {
  char text[64];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%u-%02u:%02u:%02u.%u", w.start.hour, w.start.minute,
                w.start.second, w.start.spare, w.end.hour, w.end.minute, w.end.second, w.end.spare);
  return text;
}

void run_periods() {
  auto record = std::make_unique<target_config>();
  TRG_CNTL& f = record->fixed;
  f.type = static_cast<uint8_t>(std::stoul(option("type", "8"), nullptr, 16));
  f.mob_status = static_cast<uint8_t>(std::stoul(option("mob", "0")));
  parse_window(option("cm", "00:00:00-23:59:59"), f.windows[0]);
  parse_window(option("dist", "00:00:00-23:59:59"), f.windows[1]);
  const auto mode = static_cast<DialogMode>(std::stoul(option("mode", "1")));
  TargetsPoAWnd dialog(nullptr, record.get(), std::stoi(option("editable", "1")), mode);
  dialog.Show(0);
  note("periods result=" + std::to_string(dialog.GetResult()) + " cm=" + window_text(f.windows[0]) +
       " dist=" + window_text(f.windows[1]) + " mob=" + std::to_string(f.mob_status));
}

// The distributions scene: a queue's distributions window (local=1 or 0,
// qtype=<n>) over a table of entries of every kind its cells name, its
// own read failing as every scene's does. Journal: "distributions
// result=<id>".
distn_entry scene_entry(uint16_t type, uint32_t flags, const char* gfn, const char* file, const char* src,
                        const char* dst, uint16_t status = 0) {
  distn_entry e{};
  e.type = type;
  e.dist_status = status;
  e.flags = flags;
  if (gfn != nullptr) {
    e.gfn_used = 1;
    dc_glob glob{};
    co_dot_to_glob(tws, &glob, gfn);
    std::memcpy(e.object, &glob, sizeof glob);
  } else {
    std::snprintf(reinterpret_cast<char*>(e.object), sizeof e.object, "%s", file);
  }
  std::snprintf(e.src_alias, sizeof e.src_alias, "%s", src);
  std::snprintf(e.dst_alias, sizeof e.dst_alias, "%s", dst);
  return e;
}

void run_distributions() {
  app_abort_api = 1;
  QueuesWnd queues(option("local", "1") == "1" ? 1 : 0);
  tcq_entry queue{};
  std::snprintf(queue.alias, sizeof queue.alias, "QTARGET");
  std::snprintf(queue.queue_id.connection_name, sizeof queue.queue_id.connection_name, "QCONN");
  queue.queue_type = static_cast<uint16_t>(std::stoi(option("qtype", "8")));
  static distn_entry rows[] = {
      scene_entry(9, 2, "QWS.EDITOR.REF.1", nullptr, "SRCSRV", "DSTSRV"),
      scene_entry(9, 0, nullptr, "C:\\APPS\\EDIT\\editor.ini", "SRCSRV", "DSTSRV"),
      scene_entry(8, 0, nullptr, "plain.txt", "SRCSRV", "DSTSRV"),
      scene_entry(1, 0, "QWS.EDITOR.REF.1", nullptr, "SRCSRV", "DSTSRV", 1),
      scene_entry(21, 0, "QWS.EDITOR.REF.1", nullptr, "SRCSRV", "DSTSRV"),
      scene_entry(64, 0, "QWS.EDITOR.REF.1", nullptr, "SRCSRV", "DSTSRV"),
      scene_entry(255, 0, "QWS.EDITOR.REF.1", nullptr, "SRCSRV", "DSTSRV"),
      scene_entry(6, 0, "QWS.EDITOR.REF.1", nullptr, "SRCSRV", "DSTSRV"),
      scene_entry(10, 0, nullptr, std::string(255, 'n').c_str(), "SRCSRV", "DSTSRV"),
  };
  ConDisplayWnd dialog(&queues, &queue);
  for (distn_entry& e : rows) dialog.AddItem(&e);
  dialog.Show(0);
  note("distributions result=" + std::to_string(dialog.GetResult()));
}

// The log level scene: the log level dialog over one byte.
void run_log_level() {
  char level = static_cast<char>(std::stoi(option("level", "1")));
  const auto mode = static_cast<DialogMode>(std::stoul(option("mode", "1")));
  LogSettingWnd dialog(nullptr, &level, mode);
  dialog.Show(0);
  note("loglevel result=" + std::to_string(dialog.GetResult()) + " level=" + std::to_string(level));
}

// The file scene's receiver: each file added is journalled.
class JournalAdder : public FindAdder {
 public:
  void add_item(void* item) override { note(std::string("add ") + static_cast<const char*>(item)); }
};

// The file scene: a file dialog over the folder dir=<path>; what it leaves
// is journalled once it has ended.
void run_files() {
  if (::chdir(option("dir", ".").c_str()) != 0) note("no folder " + option("dir"));
  LocalFilename file;
  if (option("kind") == "add") {
    JournalAdder adder;
    FindFileWithAdd dialog(nullptr, 7631, nullptr, &file, &adder, 100);
    dialog.Show(0);
    note("files result=" + std::to_string(dialog.Result()));
    return;
  }
  FindFileWnd dialog(nullptr, 0, 7631, 7631, nullptr, &file);
  dialog.Show(0);
  char name[FILENAME_CHARS] = {};
  const uint32_t status = file.GetFileName(name);
  note("files result=" + std::to_string(dialog.Result()) + " status=" + std::to_string(status) + " name=" + name);
}

// The date scene: one date dialog (frame 7400) over the record of the
// options, shown modally; what it leaves is journalled.
void run_date() {
  mrx_date record{};
  std::istringstream in(option("record", "0,0,0"));
  std::string year, month, day;
  std::getline(in, year, ',');
  std::getline(in, month, ',');
  std::getline(in, day, ',');
  record = mrx_date{static_cast<uint16_t>(std::stoul(year)), static_cast<uint8_t>(std::stoul(month)),
                    static_cast<uint8_t>(std::stoul(day))};
  const std::string variant = option("variant", "wnd");
  std::unique_ptr<DateWnd> dialog;
  if (variant == "before")
    dialog = std::make_unique<DateWithBefore>(nullptr, 7631, 7631, 7400, &record, 0, nullptr);
  else if (variant == "after")
    dialog = std::make_unique<DateWithAfter>(nullptr, 7631, 7631, 7400, &record, 0, nullptr);
  else
    dialog = std::make_unique<DateWnd>(nullptr, 7631, 7631, 7400, &record, 0, nullptr);
  dialog->Show(0);
  note("date result=" + std::to_string(dialog->GetResult()) + " record=" + std::to_string(record.year) + "," +
       std::to_string(record.month) + "," + std::to_string(record.day));
}

// The user's settings file, started as a GUI process starts it.
void start_settings() {
  std::strcpy(co_tcb(tws)->user, "ADMIN");
  char name[256];
  co_get_uicfg(tws, name, 1);
  std::filesystem::create_directories(std::filesystem::path(name).parent_path());
  if (gi_cfg_start(name) != 0) note("settings file not started");
}

// The profile scene: a change-file profile read into a record without a
// server, one of its dialogs over the record, and the record written back
// to the profile after OK; the summary it leaves is journalled.
std::string checks_text(const ag_summary& s) {
  std::string out;
  for (uint16_t i = 0; i < s.header.numdiskchecks; ++i)
    out += std::string(s.dsr_array[i].directory) + ":" + std::to_string(s.dsr_array[i].reqdspace) + ";";
  return out;
}

// One object header as the profile scene journals it.
std::string object_text(const ag_moh_info& m) {
  const AG_FILE_INFO& f = m.file_info;
  char unix_text[12] = {}, general[8] = {}, netware[9] = {};
  co_uxatr_to_str(tws, f.vantix_file_attr, unix_text);
  co_genatr_to_str(tws, f.general_file_attr, general);
  co_nwatr_to_str(tws, f.nwext_file_attr, netware);
  std::ostringstream line;
  line << "target=" << m.target_name << " install=" << m.remote_source << " type=" << m.objtype
       << " subdirs=" << m.incsubdirs << " override=" << unsigned{f.override_attrs}
       << " owner=" << std::string(f.owner_name, strnlen(f.owner_name, 9))
       << " group=" << std::string(f.group_name, strnlen(f.group_name, 9)) << " unix=" << unix_text
       << " general=" << general << " netware=" << netware << " size=" << f.size;
  return line.str();
}

std::string sources_text(const ag_summary& s) {
  std::string out;
  for (uint16_t i = 0; i < s.header.numobjects; ++i)
    out += std::string(s.moh_array[i].source_name) + ":" + std::to_string(s.moh_array[i].objtype) + "/" +
           std::to_string(s.moh_array[i].objaction) + ";";
  return out;
}

// The summary's hardware prerequisites as the profile scene journals them:
// "hwp=<name>|<op>|<value>;... numhwprereqs=<n> hwp_count=<n>".
std::string hardware_text(const cf_summary& cf) {
  std::string out = "hwp=";
  for (uint16_t i = 0; i < cf.envelope.numhwprereqs && cf.hwp != nullptr; ++i)
    out += std::string(cf.hwp[i].name) + "|" + std::to_string(cf.hwp[i].op) + "|" + cf.hwp[i].value + ";";
  return out + " numhwprereqs=" + std::to_string(cf.envelope.numhwprereqs) + " hwp_count=" + std::to_string(cf.hwp_count);
}

// The summary's install tokens as the profile scene journals them.
std::string tokens_text(const cf_summary& cf) {
  std::string out = "tok=";
  for (uint16_t i = 0; i < cf.envelope.numdeftokens && cf.tok != nullptr; ++i)
    out += std::string(cf.tok[i].name) + "|" + std::to_string(cf.tok[i].os) + "|" + cf.tok[i].value + ";";
  return out + " numdeftokens=" + std::to_string(cf.envelope.numdeftokens) + " tok_count=" + std::to_string(cf.tok_count);
}

// A CID record's programs as the profile scene journals them: "install=
// <name>|<parameters>|<directory>|<response> backup=... remove=...
// accept=... uninstall=... maint=<n>:<name>|...;...".
std::string programs_text(const CID_PROFILE& p) {
  auto prog = [](const CID_PROG& g) { return std::string(g.program) + "|" + g.parameters + "|" + g.workdir; };
  auto with_rsp = [](const CID_PROG_RSP& g) {
    return std::string(g.program) + "|" + g.parameters + "|" + g.workdir + "|" + g.rspfile;
  };
  std::string out = "install=" + with_rsp(p.install) + " backup=" + prog(p.backup) + " remove=" + prog(p.remove) +
                    " accept=" + prog(p.accept) + " uninstall=" + prog(p.uninstall) +
                    " maint=" + std::to_string(p.maint_count) + ":";
  for (uint16_t i = 0; i < CID_MAINT_MAX; ++i)
    if (i < p.maint_count || p.maint[i].program[0] != '\0') out += with_rsp(p.maint[i]) + ";";
  return out;
}

// The summary's products and remote directories byte for byte, as one
// number: every product image, its descr_len description bytes and its
// fileset images, productslen and the import flag; the first rdir_count
// records, both counts.
std::string contents_digest(const cf_summary& cf) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](const void* data, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
  };
  for (const DC_LIST_ELEMENT* e = cf.products.first; e != nullptr; e = e->next) {
    const auto& p = *static_cast<const dc_product*>(e->data);
    mix(&p, DC_PRODUCT_IMAGE_LEN);
    if (p.descr != nullptr) mix(p.descr, p.descr_len);
    for (const DC_LIST_ELEMENT* f = p.filesets.first; f != nullptr; f = f->next) mix(f->data, DC_FILESET_LEN);
  }
  const uint16_t import = gi_cf_import_flag(cf);
  mix(&cf.envelope.productslen, sizeof cf.envelope.productslen);
  mix(&import, sizeof import);
  if (cf.rdir != nullptr) mix(cf.rdir, RDIR_LEN * size_t{cf.rdir_count});
  mix(&cf.rdir_count, sizeof cf.rdir_count);
  mix(&cf.envelope.numremotedirs, sizeof cf.envelope.numremotedirs);
  return std::to_string(h);
}

// The summary's products as the profile scene journals them: "products=
// <tag>|<revision>|<architecture>|<vendor>|<title>|<cost>|<descr_len>|
// [<description>]|<fileset tag>/<revision>/<title>,...;... productslen=<n>
// counted=<n> import=<n>", counted being the library's own count.
std::string products_text(const cf_summary& cf) {
  std::string out = "products=";
  uint32_t counted = 0;
  for (const DC_LIST_ELEMENT* e = cf.products.first; e != nullptr; e = e->next) {
    const auto& p = *static_cast<const dc_product*>(e->data);
    counted += DC_PRODUCT_IMAGE_LEN + p.descr_len + DC_FILESET_LEN * uint32_t{p.fileset_count};
    out += std::string(p.tag) + "|" + p.revision + "|" + p.architecture + "|" + p.vendor_tag + "|" + p.title + "|" +
           std::to_string(p.cost) + "|" + std::to_string(p.descr_len) + "|[" +
           (p.descr != nullptr ? std::string(p.descr, strnlen(p.descr, p.descr_len)) : "") + "]|";
    for (const DC_LIST_ELEMENT* f = p.filesets.first; f != nullptr; f = f->next) {
      const auto& s = *static_cast<const dc_fileset*>(f->data);
      out += std::string(s.tag) + "/" + s.revision + "/" + s.title + ",";
    }
    out += ";";
  }
  return out + " productslen=" + std::to_string(cf.envelope.productslen) + " counted=" + std::to_string(counted) +
         " import=" + std::to_string(gi_cf_import_flag(cf));
}

// The summary's remote directories: "rdir=<exported>|<fs>|<server>|
// <export options>|<mount options>;... rdir_count=<n> numremotedirs=<n>".
std::string mounts_text(const cf_summary& cf) {
  std::string out = "rdir=";
  for (uint16_t i = 0; i < cf.envelope.numremotedirs && cf.rdir != nullptr; ++i) {
    const RDIR& r = cf.rdir[i];
    out += std::string(r.exported_dir) + "|" + r.mounted_fs + "|" + r.server + "|" + r.export_options + "|" +
           r.mount_options + ";";
  }
  return out + " rdir_count=" + std::to_string(cf.rdir_count) + " numremotedirs=" +
         std::to_string(cf.envelope.numremotedirs);
}

void run_profile() {
  const std::string file = option("profile");
  const auto mode = static_cast<DialogMode>(std::stoul(option("mode", "1")));
  start_settings();
  if (!option("user").empty()) {
    std::memset(co_tcb(tws)->user, 0, sizeof co_tcb(tws)->user);
    option("user").copy(co_tcb(tws)->user, sizeof co_tcb(tws)->user - 1);
  }
  auto cf = std::make_unique<cf_summary>();
  // A built change file stands for the summary of a catalogued one, with
  // the objects its wildcards generated (verbose); it is never written back.
  const std::string built = option("changefile");
  const uint16_t read_rc = built.empty() ? uc_read_prof(tws, file.c_str(), cf.get(), nullptr, nullptr, 0, 0)
                                         : uc_read_local(tws, built.c_str(), cf.get(), 1, nullptr, nullptr, 0, 0);
  if (read_rc != 0) {
    note("profile read rc=" + std::to_string(read_rc));
    return;
  }
  ag_summary* s = gi_cf_general_part(cf.get());
  int result = -1;
  const std::string which = option("dialog");
  const unsigned index = static_cast<unsigned>(std::stoul(option("object", "0")));
  if (which == "diskspace" && s != nullptr) {
    DiskSpaceWnd dialog(nullptr, s, s->moh_array, s->header.numobjects, mode);
    dialog.Show(0);
    result = dialog.GetResult();
  } else if (which == "objects" && s != nullptr) {
    MicroObjectWnd dialog(nullptr, s, cf->envelope.cftype, mode);
    dialog.Show(0);
    result = dialog.GetResult();
  } else if (which == "attr" && s != nullptr && index < s->header.numobjects) {
    MicroObjectAttrWnd dialog(nullptr, &s->moh_array[index], cf->envelope.cftype, mode);
    dialog.Show(0);
    result = dialog.GetResult();
    note("profile object " + object_text(s->moh_array[index]));
  } else if (which == "format") {
    moh_fmt_flags flags = gi_read_moh_format();
    MicroObjectFormat dialog(nullptr, &flags, cf->envelope.cftype, mode);
    dialog.Show(0);
    result = dialog.GetResult();
    gi_write_moh_format(flags);
    note("profile format " + std::to_string(flags.show_size) + std::to_string(flags.show_owner) +
         std::to_string(flags.show_group) + std::to_string(flags.show_general) + std::to_string(flags.show_unix) +
         std::to_string(flags.show_netware) + std::to_string(flags.show_expansion));
    return;
  } else if (which == "hardware") {
    // Change-file contents 2: the hardware prerequisites over the summary.
    const HW_PREREQ* before = cf->hwp;
    PrepHWPrereqWnd dialog(nullptr, cf.get(), mode);
    dialog.Show(0);
    result = dialog.GetResult();
    note("profile hardware " + hardware_text(*cf) + " array=" +
         (cf->hwp == nullptr ? "null" : cf->hwp == before ? "kept" : "new"));
  } else if (which == "options") {
    PrepInstallWnd dialog(nullptr, cf.get(), s != nullptr ? &s->header : nullptr, mode);
    dialog.Show(0);
    result = dialog.GetResult();
    char flags[16];
    std::snprintf(flags, sizeof flags, "%#x", cf->envelope.flags);
    note(std::string("profile options flags=") + flags + " reboot=" + std::to_string(cf->envelope.reboot_required) +
         " " + hardware_text(*cf) + " preinstall=[" + (s != nullptr ? s->header.scripts.preinstall : "") + "]");
    note("profile options-mounts " + mounts_text(*cf));
  } else if (which == "programs" && gi_cf_is_cid(cf->envelope.cftype)) {
    // A CID change file's programs.
    CID_PROFILE* programs = static_cast<CID_SUMMARY*>(cf->drv_summary)->profile;
    CIDMicroObjectWnd dialog(nullptr, mode, programs);
    dialog.Show(0);
    result = dialog.GetResult();
    note("profile programs " + programs_text(*programs));
  } else if (which == "cidoptions" && gi_cf_is_cid(cf->envelope.cftype)) {
    CIDPrepInstallWnd dialog(nullptr, cf.get(), mode);
    dialog.Show(0);
    result = dialog.GetResult();
    char flags[16];
    std::snprintf(flags, sizeof flags, "%#x", cf->envelope.flags);
    note(std::string("profile cidoptions flags=") + flags + " preinstall=[" +
         static_cast<CID_SUMMARY*>(cf->drv_summary)->header.scripts.preinstall + "]");
  } else if (which == "tokens") {
    // token_os=<code>,...: the tokens' codes as given, whatever a profile
    // can say.
    std::istringstream codes(option("token_os"));
    std::string code;
    for (uint16_t i = 0; std::getline(codes, code, ',') && i < cf->envelope.numdeftokens; ++i)
      cf->tok[i].os = static_cast<uint16_t>(std::stoul(code));
    const DC_TOKEN* before = cf->tok;
    InstallTokensWnd dialog(nullptr, cf.get(), mode);
    dialog.Show(0);
    result = dialog.GetResult();
    note("profile tokens " + tokens_text(*cf) + " array=" +
         (cf->tok == nullptr ? "null" : cf->tok == before ? "kept" : "new"));
  } else if (which == "products") {
    // cftype=<n> and import=<n> stand for a type and an import flag that a
    // profile cannot give.
    const uint16_t cftype = cf->envelope.cftype;
    if (!option("cftype").empty()) cf->envelope.cftype = static_cast<uint16_t>(std::stoul(option("cftype")));
    if (!option("import").empty()) gi_set_cf_import_flag(*cf, static_cast<uint16_t>(std::stoul(option("import"))));
    note("profile opened digest=" + contents_digest(*cf));
    ProductsListWnd dialog(nullptr, cf.get(), mode);
    dialog.Show(0);
    result = dialog.GetResult();
    cf->envelope.cftype = cftype;
    note("profile products " + products_text(*cf) + " digest=" + contents_digest(*cf));
  } else if (which == "mount") {
    note("profile opened digest=" + contents_digest(*cf));
    const RDIR* before = cf->rdir;
    MountWnd dialog(nullptr, cf.get(), mode);
    dialog.Show(0);
    result = dialog.GetResult();
    note("profile mount " + mounts_text(*cf) + " array=" +
         (cf->rdir == nullptr ? "null" : cf->rdir == before ? "kept" : "new") + " digest=" + contents_digest(*cf));
  } else if (which == "scripts") {
    // Change-file contents 2: one use of the command-text pair.
    struct Use {
      const char* name;
      unsigned title, kind;
      char *first, *second;
    };
    CF_SCRIPTS* sc = s != nullptr ? &s->header.scripts : nullptr;
    const Use uses[] = {
        {"request", 3667, DriverWnd::kRequestCommands, cf->envelope.prereq_cmd, cf->envelope.postreq_cmd},
        {"install", 3056, DriverWnd::kScripts, sc ? sc->preinstall : nullptr, sc ? sc->postinstall : nullptr},
        {"accept", 3057, DriverWnd::kScripts, sc ? sc->preaccept : nullptr, sc ? sc->postaccept : nullptr},
        {"remove", 3058, DriverWnd::kScripts, sc ? sc->preremove : nullptr, sc ? sc->postremove : nullptr},
        {"uninstall", 3059, DriverWnd::kScripts, sc ? sc->preuninstall : nullptr, sc ? sc->postuninstall : nullptr},
        {"activate", 3060, DriverWnd::kScripts, s ? s->header.preactivate : nullptr, nullptr},
    };
    const Use* use = nullptr;
    for (const Use& u : uses)
      if (option("use") == u.name) use = &u;
    if (use == nullptr) return note("profile: no use " + option("use"));
    DriverWnd dialog(nullptr, use->first, use->second, use->title, mode, use->kind);
    dialog.Show(0);
    result = dialog.GetResult();
    auto text = [](const char* t) { return t == nullptr ? std::string("-") : "[" + std::string(t) + "]"; };
    note("profile scripts first=" + text(use->first) + " second=" + text(use->second));
  } else {
    note("profile: no dialog " + option("dialog"));
    return;
  }
  std::string written = "-";
  // Without the listing's header lines, which the profile reader (and so
  // BLD) does not take back.
  if (result == 4001 && mode != kDisplayMode && built.empty())
    written = std::to_string(uc_write_prof(tws, file.c_str(), cf.get(), nullptr, 0, 0, 0, nullptr));
  if (s == nullptr) return note("profile result=" + std::to_string(result) + " written=" + written);
  note("profile result=" + std::to_string(result) + " written=" + written + " checks=" + checks_text(*s) +
       " dsr_count=" + std::to_string(s->dsr_count) + " objects=" + std::to_string(s->header.numobjects) +
       " moh_count=" + std::to_string(s->moh_count) + " array=" + (s->moh_array != nullptr ? "set" : "null") +
       " pack=" + std::to_string(s->header.comp.kind) + " secure=" + std::to_string(s->header.secure_package) +
       " sources=" + sources_text(*s));
  uc_clear_cf(tws, cf.get());
}

}  // namespace

void App::Start(const int argc, const char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kvxuitest <journal> top|plain|noframe|dialog|mora|list|small|listwnd|logo [name=value ...]\n");
    std::fprintf(stderr, "usage: kvxuitest <journal> top|plain|noframe|dialog|mora|list|small|entry|schedule|date|files [name=value ...]\n");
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
  tws = static_cast<TWS*>(co_init_task("kvxuitest", TWS_SIZE, 1));
  static Pointer normal(6), busy(5);
  tws->normal_pointer = &normal;
  tws->busy_pointer = &busy;
  gi_set_rights(static_cast<uint32_t>(std::stoul(option("rights", "0"), nullptr, 16)));
  // The logged-on user (user=<id>) and the dialog monitor of every scene.
  static gi_shared_area area{};
  option("user").copy(area.logon_user, sizeof area.logon_user);
  area.nm_command = static_cast<uint32_t>(std::stoul(option("nm", "0")));
  area.async_line = option("async") == "1" ? 1 : 0;
  if (option("disconnected") == "1") tws->connection_state = 7;
  co::bytes::store32le(tws->start_api_data + RB_ON_PLAN_AUTH, option("plan") == "1" ? 1 : 0);
  // The session's own target (own=<name>) and its type word (own_type=<hex>).
  option("own").copy(reinterpret_cast<char*>(tws->start_api_data + RB_ON_TARGET), 63);
  co::bytes::store16le(tws->start_api_data + RB_ON_TARGET_TYPE,
                       static_cast<uint16_t>(std::stoul(option("own_type", "0"), nullptr, 16)));
  tws->shared_area = &area;
  tws->dialog_monitor = new DialogMonitor;
  const std::string scene = argv[2];
  std::unique_ptr<PlainWindow> plain;
  std::unique_ptr<ListScene> list_scene;
  if (scene == "top") {
    top_window = new TestTop;
  } else if (scene == "plain") {
    plain = std::make_unique<PlainWindow>();
  } else if (scene == "noframe") {
    FramelessWindow frameless;
  } else if (scene == "dialog") {
    if (!option("fatal").empty()) {
      DialogWindow bare(nullptr, ResID(7001), 0);
      fatal_stop(option("fatal"), bare);
    }
    test_dialog = new TestDialog;
  } else if (scene == "mora") {
    TestMora::run(nullptr, TestMora::kFirst, static_cast<unsigned short>(std::stoul(option("buttons", "f"), nullptr, 16)));
  } else if (scene == "list") {
    list_dialog = new ListDialog;
  } else if (scene == "virtual") {
    virtual_controller = new VirtualController(10);
    virtual_dialog = new VirtualDialog;
  } else if (scene == "listwnd") {
    option("server").copy(area.server, sizeof area.server - 1);
    area.closing = option("closing") == "1" ? 1 : 0;
    list_scene = std::make_unique<ListScene>();
    start_list_scene(*list_scene);
  } else if (scene == "logo") {
    logo_scene();
    return;
  } else if (scene == "date") {
    run_date();
  } else if (scene == "files") {
    run_files();
  } else if (scene == "protocol") {
    run_protocol();
  } else if (scene == "rules") {
    run_rules();
  } else if (scene == "tokens") {
    run_tokens();
  } else if (scene == "profile") {
    run_profile();
  } else if (scene == "periods") {
    run_periods();
  } else if (scene == "distributions") {
    run_distributions();
  } else if (scene == "loglevel") {
    run_log_level();
  } else if (scene == "schedule") {
    run_schedule();
  } else if (scene == "entry") {
    new TestEntries;
  } else if (scene == "small") {
    start_settings();
    tws->name_suggest[0] = new NameSuggest(3, 16, 3327);
    new TestSmall(tws->name_suggest[0]);
  } else {
    std::fprintf(stderr, "kvxuitest: no scene %s\n", scene.c_str());
    std::exit(2);
  }
  Exec(0);
  note("Exec returned dead=" + std::to_string(_thisApp->DeadWindows() != nullptr));
  note("idle calls=" + std::to_string(idle_calls));
  delete top_window;
  top_window = nullptr;
  delete test_dialog;
  test_dialog = nullptr;
  delete list_dialog;
  list_dialog = nullptr;
  delete virtual_dialog;
  virtual_dialog = nullptr;
  delete virtual_controller;
  virtual_controller = nullptr;
  list_scene.reset();
  list_window_controller_set(nullptr);
  delete tws->dialog_monitor;
  tws->dialog_monitor = nullptr;
  delete tws->name_suggest[0];
  tws->name_suggest[0] = nullptr;
}

void App::Idle(int) {
  ++idle_calls;
  if (virtual_controller != nullptr) virtual_controller->ProcessNow();
  if (delete_at_idle && top_window != nullptr) {
    delete_at_idle = false;
    delete top_window;
    top_window = nullptr;
    note("deleted outside a handler");
  }
}

int main(int argc, char** argv) { return ui_main(argc, argv, "kvxuitest"); }
