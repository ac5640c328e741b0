// kvxswptest: the test program of the software-preparation library. It
// opens one of the library's windows as the program's shell would, prints
// what came of it on standard output ("result <n>" when a modal run ends)
// and ends.
//
//   kvxswptest progress [button]
//       the progress window (title 3000, with the button 100 when asked),
//       0 % with text 6012, shown modally.
//   kvxswptest worker <gate> <step>...
//       the progress window without a button, run modally while a worker
//       thread sets 0 % with text 6012, then makes each step
//       <percent>[:<text>] (the percent as a signed number, -1 to
//       advance) once the file <gate>/<k> of step k exists, and ends the
//       run when <gate>/end exists. The worker holds the window while it
//       runs (setProgress from its own thread).
//   kvxswptest late <gate>
//       a progress window with a button (shown modally until it is
//       pressed, then deleted), then a second one: once <gate>/post exists
//       a worker reports 50 % to the first, which has gone, and then the
//       text "after the stale post" with one tick on to the second, which
//       runs until its button is pressed.
//   kvxswptest delete <description> <name>...
//       the deletion window over the names, shown modally; each item its
//       subclass deletes is a line "delete <name>".
//   kvxswptest profiles
//       a frame (15000) of the profile list (15001: icon, name and file
//       columns) filled from the machine's profile index; "filled <n>"
//       once filled, "result <n>" when the frame's modal run ends.
//   kvxswptest filters
//       a frame (15100) of one entry field per filter kind k, 0 to 14
//       (window id 100 + k, each with its EntryKeyFilter), the clipboard
//       holding "a=b c$"; button 1 writes "beeps <n>", the refusal beeps
//       counted so far, into the static text 99. Closed, "result 0".
//   kvxswptest error|info <title id> <message id>
//       the utility library's error or information box; "result 0" once it
//       is closed.
//   kvxswptest insert <message id> [<insert>...]
//       the insert box of the message; "result <its answer>".
//   kvxswptest notebook <profile> full|reduced|new [noinfo] [failqe] [owner] [<window id>]
//       the logon window (21000), then the configuration notebook over
//       the profile file read with uc_read_prof ("read <rc>"; new: a fresh
//       record and a new profile's default name; else the name and the objects
//       shown), full or reduced, its
//       information area removed with noinfo, made with the window id
//       given (15200 unless given; a second notebook is made and gone first
//       with 15200 when another id is given); with failqe the kit's block
//       peer answers every 'QE' with a transport failure ("qe <n> on <m>"
//       at the end: the reads and logons it saw); with owner the notebook's
//       owner is a frame (15000) with the program's help window. What the
//       notebook tells its observers: "notified <id>". "beeps <n>"
//       after the result: the refusals' beeps so far. "notebook <window id>"
//       once shown, "result <n>" when it ends; after 15380 the name step
//       ("name <rc>") and uc_write_prof into the same file ("written
//       <rc>"). The session ends with 'OF'.
//   kvxswptest edit <profile> open|read|existing|catalog|new [reduced] [noinfo] [failcc <n>]
//       the logon, then the profile editor over the profile (the info's
//       name the file's stem, the full notebook unless reduced): open
//       openExisting, read readProfile, existing editExisting over the
//       record the scene read first ("read <rc>"), catalog editFromCatalog
//       likewise, new editNew; "code <rc>" the editor's read, "saved <n>"
//       when it is done, and after a saved run writeProfile (new: into a
//       new temporary file, "file <path>"; else the same file, "written
//       <rc>"). failcc: the first <n> 'CC' blocks answered with a
//       transport failure by the kit's block peer ("cc <n> on <m>" at the
//       end: the checks and logons it saw).
//   kvxswptest attributes [noedit] [actual] [nosize] [remote] [info]
//       the object attributes dialog over a fixed object (general R-----,
//       UNIX -rw-r--r--, no NetWare text, two section names, the second
//       chosen; the file's own letters RA----); "result <n>" and after OK
//       "values <install>|<target>|<type>|<owner>|<group>|<general>|<unix>|
//       <netware>|<20400>|<20450>|<20350>".
//   kvxswptest diskspace <profile> [noinfo]
//       the disk-space window (15500) over the general part of the profile
//       read with uc_read_prof ("read <rc>"), without a session, its
//       information area removed with noinfo; "result <n>", and after OK
//       "check <directory>|<kilobytes>" for each check of the record and
//       uc_write_prof into the same file ("written <rc>").
//   kvxswptest snapprofile [info]
//       the snapshot profile selection window over a launcher of the
//       current directory, with its information area when asked;
//       "result <n>", then the launcher's profile and its lists:
//       "profile <name>", "exclude <entry>"..., "monitor <entry>"....
//   kvxswptest snapshot [info]
//       the snapshot window over a launcher of the current directory and
//       a profile list window (15000, not shown, no logon), the clipboard
//       holding "MY PKG"; "result <n>",
//       "work <1|0>" (the working file there or gone), then "listed
//       <name>|<file>|<package kind text>|<description>" per profile of
//       the list.
//
// Exit code 0, 2 for a bad command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/corbel/app.h"
#include "platform/corbel/clipboard.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/iclass.h"
#include "platform/corbel/iprofile.h"
#include "guiutil/swplogon.h"
#include "guiutil/swsrvcon.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "mora/uc/uc_record.h"
#include "mora/co/tests/test_locales.h"  // its suppression of the C library's LOCPATH leak
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"
#include "swprep/notebook/swcfgnbk.h"
#include "tests/support/rb_peer.h"
#include "swprep/common/swdelete.h"
#include "swprep/pages/swdiskspc.h"
#include "swprep/pages/swfattr.h"
#include "swprep/common/swkeyflt.h"
#include "swprep/common/swpprogr.h"
#include "swprep/notebook/swpedit.h"
#include "swprep/profiles/swpnewpi.h"
#include "swprep/profiles/swprflst.h"
#include "swprep/profiles/swobjprf.h"
#include "swprep/snapshot/swsnplnc.h"
#include "swprep/snapshot/swsnpprf.h"
#include "swprep/snapshot/swsnpwnd.h"

using corbel::Application;

namespace {

constexpr uint16_t kProgressTitle = 3000;
constexpr uint16_t kBuildingText = 6012;
constexpr uint16_t kButtonText = 100;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Waits for `file` (at most a minute: a test that never writes it has
// failed already).
bool gate(const std::filesystem::path& file) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct Step {
  uint32_t percent;
  std::string text;
  bool hasText;
};

int progress(bool button) {
  SwpProgressWindow window(kProgressTitle, nullptr, button ? kButtonText : 0);
  window.setFocus();
  window.setProgress(0, Application::current().string(kBuildingText).c_str());
  say("result " + std::to_string(window.showModally()));
  return 0;
}

int worker(const std::filesystem::path& gates, const std::vector<Step>& steps) {
  SwpProgressWindow window(kProgressTitle, nullptr, 0);
  const uint64_t handle = Application::current().handleOf(&window);
  const std::string building = Application::current().string(kBuildingText);
  std::thread work([&] {
    // As the shell's cataloguing thread starts: 0 % with its text.
    window.setProgress(0, building.c_str());
    for (size_t k = 0; k < steps.size(); ++k) {
      if (!gate(gates / std::to_string(k + 1))) break;
      window.setProgress(steps[k].percent, steps[k].hasText ? steps[k].text.c_str() : nullptr);
    }
    gate(gates / "end");
    // The step has ended: the shell ends the modal run.
    Application::postToWindow(handle, [](corbel::Window& w) { static_cast<SwpProgressWindow&>(w).dismiss(0); });
  });
  say("result " + std::to_string(window.showModally()));
  work.join();
  return 0;
}

int late(const std::filesystem::path& gates) {
  auto first = std::make_unique<SwpProgressWindow>(kProgressTitle, nullptr, kButtonText);
  const SwpProgressReport gone = first->report();
  first->setProgress(10, "first window");
  say("result " + std::to_string(first->showModally()));
  first.reset();
  SwpProgressWindow second(kProgressTitle, nullptr, kButtonText);
  second.setProgress(0, "second window");
  const SwpProgressReport live = second.report();
  std::thread work([&] {
    if (!gate(gates / "post")) return;
    gone.setProgress(50, "stale post");
    live.setProgress(SwpProgressWindow::kAdvance, "after the stale post");
  });
  say("result " + std::to_string(second.showModally()));
  work.join();
  return 0;
}

// Records each deletion it is asked for.
class RecordingDeleteDialog : public SwDeleteDialog {
 public:
  using SwDeleteDialog::SwDeleteDialog;

 protected:
  void deleteItem(const std::string& name) override { say("delete " + name); }
};

int delete_items(int argc, char** argv) {
  std::string items;
  for (int at = 3; at < argc; ++at) items += std::string(argv[at]) + SwDeleteDialog::kItemEnd;
  RecordingDeleteDialog dialog(argv[2], items, nullptr, nullptr);
  say("result " + std::to_string(dialog.showModally()));
  return 0;
}

// The logon window; false (told) when it was not logged on.
bool log_on(SwServerConnection& connection) {
  SwpLogonWnd logon(nullptr, nullptr, connection, "QLONGIPR.HLP KVXMSG.HLP");
  if (logon.showModally() == SwpLogonWnd::kLoggedOn) return true;
  say("result logon");
  return false;
}

// What the notebook tells its observers, printed ("notified <id>").
class NotebookObserver : public corbel::IObserver {
 public:
  void dispatchNotificationEvent(corbel::INotifier&, std::string_view id) override {
    say("notified " + std::string(id));
  }
};

// One notebook over one profile, as the profile editor runs it.
int notebook(int argc, char** argv) {
  const std::string file = argv[2];
  const std::string mode = argv[3];
  bool noinfo = false;
  bool failQe = false;
  bool withOwner = false;
  uint16_t windowId = 15200;
  for (int at = 4; at < argc; ++at) {
    if (std::strcmp(argv[at], "noinfo") == 0) noinfo = true;
    else if (std::strcmp(argv[at], "failqe") == 0) failQe = true;
    else if (std::strcmp(argv[at], "owner") == 0) withOwner = true;
    else windowId = static_cast<uint16_t>(std::atoi(argv[at]));
  }
  SwServerConnection connection;
  if (!log_on(connection)) return 0;
  // Every key-table read a transport failure, the rest to the server.
  std::unique_ptr<rb_peer::ScriptedPeer> peer;
  if (failQe) {
    peer = std::make_unique<rb_peer::ScriptedPeer>(connection.taskWS());
    peer->answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) -> uint16_t { return RB_XPORT_FAIL; });
  }
  CO_CTX ctx = connection.taskWS();
  const SwServerConnection::Handle session = connection.connectionHandle();
  auto record = std::make_unique<cf_summary>();
  std::memset(record.get(), 0, sizeof(cf_summary));
  if (mode == "new") {
    uc_new_cf(ctx, record.get(), 1, 11);
  } else {
    say("read " + std::to_string(uc_read_prof(ctx, file.c_str(), record.get(), session.bytes, nullptr, 0, 0)));
  }
  SwpNewProfileInfo info;
  info.setName(std::filesystem::path(file).stem().string());
  info.setFileName(file);
  info.setPackageKind(mode == "reduced" ? 0 : 1);
  info.setStartMode(mode == "new" ? SwpNewProfileInfo::newProfile : SwpNewProfileInfo::readFile);
  info.setChangeFileRecord(record.get());
  const auto variant = mode == "reduced" ? SWPConfigurationNotebook::Variant::reduced
                                         : SWPConfigurationNotebook::Variant::full;
  // The program's window with its help, as the profile list stands.
  std::unique_ptr<corbel::IFrameWindow> owner;
  std::unique_ptr<corbel::IHelpWindow> help;
  if (withOwner) {
    owner = std::make_unique<corbel::IFrameWindow>(15000);
    owner->setTitleText("Profiles");
    owner->moveSizeTo(corbel::Rect{10, 10, 300, 200});
    help = std::make_unique<corbel::IHelpWindow>(30000, *owner);
    help->addLibraries("QLONGIPR.HLP KVXMSG.HLP");
    owner->showModeless();
  }
  // A first notebook of the process fixes the control-id base.
  if (windowId != 15200) SWPConfigurationNotebook(info, 15200, owner.get(), connection, variant);
  SWPConfigurationNotebook book(info, windowId, owner.get(), connection, variant);
  NotebookObserver observer;
  book.addObserver(observer);
  book.initializePart(noinfo ? 0 : 1);
  if (mode == "new") {
    book.initNewProfile(record.get());
  } else {
    book.fillGlobalNamePanel();
    book.fillObjectsPage();
  }
  say("notebook " + std::to_string(book.id()));
  const int result = book.showModally();
  book.removeObserver(observer);
  say("result " + std::to_string(result));
  say("beeps " + std::to_string(corbel::Application::current().beeps()));
  if (result == SWPConfigurationNotebook::kSaved) {
    say("name " + std::to_string(book.saveGlobalName()));
    say("written " + std::to_string(uc_write_prof(ctx, file.c_str(), record.get(), nullptr, 0, 0, 0, session.bytes)));
  }
  if (peer != nullptr) {
    int reads = 0, logons = 0;
    for (const rb_peer::Exchange& e : peer->exchanges()) {
      reads += e.code == RB_QUERY_ENTRY ? 1 : 0;
      logons += e.code == RB_START_API ? 1 : 0;
    }
    say("qe " + std::to_string(reads) + " on " + std::to_string(logons));
    peer.reset();
  }
  uc_clear_cf(ctx, record.get());
  connection.disconnect();
  return 0;
}

// Through the editor, as the profile list and the new-profile dialog call it.
int edit(int argc, char** argv) {
  const std::string file = argv[2];
  const std::string mode = argv[3];
  bool reduced = false, noinfo = false;
  int failCc = 0;
  for (int at = 4; at < argc; ++at) {
    if (std::strcmp(argv[at], "reduced") == 0) reduced = true;
    else if (std::strcmp(argv[at], "noinfo") == 0) noinfo = true;
    else if (std::strcmp(argv[at], "failcc") == 0 && at + 1 < argc) failCc = std::atoi(argv[++at]);
    else return 2;
  }
  SwServerConnection connection;
  if (!log_on(connection)) return 0;
  std::unique_ptr<rb_peer::ScriptedPeer> peer;
  if (failCc > 0) {
    peer = std::make_unique<rb_peer::ScriptedPeer>(connection.taskWS());
    auto failed = std::make_shared<int>(0);
    CO_CTX ctx = connection.taskWS();
    peer->answer(RB_CHECK_CAT, [failed, failCc, ctx](std::span<uint8_t> block) -> uint16_t {
      if (++*failed <= failCc) return RB_XPORT_FAIL;
      return rb_api(ctx, block.data());
    });
  }
  CO_CTX ctx = connection.taskWS();
  auto record = std::make_unique<cf_summary>();
  std::memset(record.get(), 0, sizeof(cf_summary));
  if (mode == "new") uc_new_cf(ctx, record.get(), 1, 11);
  if (mode == "existing" || mode == "catalog") {
    const SwServerConnection::Handle session = connection.connectionHandle();
    say("read " + std::to_string(uc_read_prof(ctx, file.c_str(), record.get(), session.bytes, nullptr, 0, 0)));
  }
  SwpNewProfileInfo info;
  info.setName(std::filesystem::path(file).stem().string());
  info.setFileName(file);
  info.setPackageKind(reduced ? 0 : 1);
  info.setChangeFileRecord(record.get());
  connection.setTitleId(6010);
  SwpProfileEditor editor(info, noinfo ? 0 : 1, SwpProfileEditor::kWindowId, nullptr, nullptr, connection);
  if (mode == "open") editor.openExisting();
  else if (mode == "read") editor.readProfile();
  else if (mode == "existing") editor.editExisting();
  else if (mode == "catalog") editor.editFromCatalog();
  else editor.editNew();
  say("code " + std::to_string(editor.lastCode()));
  say("saved " + std::to_string(editor.wasSaved()));
  if (editor.wasSaved() != 0) {
    const uint16_t rc = editor.writeProfile(mode == "new");
    if (mode == "new") say("file " + info.fileName());
    say("written " + std::to_string(rc));
  }
  if (peer != nullptr) {
    say("cc " + std::to_string(peer->count(RB_CHECK_CAT)) + " on " + std::to_string(peer->count(RB_START_API)));
    peer.reset();
  }
  uc_clear_cf(ctx, record.get());
  connection.disconnect();
  return 0;
}

int attributes(int argc, char** argv) {
  FileAttributeValues in;
  in.actionText = "Copy a file";
  in.sourceName = in.targetName = "/src/pkg.txt";
  in.sizeText = "1234";
  in.fileGeneralAttributes = "RA----";
  in.typeNames = {"FIRST", "SECOND"};
  in.selectedType = 2;
  in.owner = "root";
  in.group = "sys";
  in.generalAttributes = "R-----";
  in.unixAttributes = "-rw-r--r--";
  for (int at = 2; at < argc; ++at) {
    const std::string option = argv[at];
    if (option == "noedit") in.editable = false;
    else if (option == "actual") in.useFileAttributes = true;
    else if (option == "nosize") in.sizeText.clear();
    else if (option == "remote") in.remote = true;
    else if (option == "info") in.infoArea = true;
    else return 2;
  }
  FileAttributesDialog dialog(in, nullptr);
  const int result = dialog.showModally();
  say("result " + std::to_string(result));
  if (result == FileAttributesDialog::kOk) {
    const FileAttributeValues& v = dialog.result();
    say("values " + v.sourceAtInstall + "|" + v.targetName + "|" + dialog.typeName() + "|" + v.owner + "|" + v.group +
        "|" + v.generalAttributes + "|" + v.unixAttributes + "|" + v.netwareAttributes + "|" +
        std::to_string(v.flag20400) + "|" + std::to_string(v.flag20450) + "|" + std::to_string(v.useFileAttributes));
  }
  return 0;
}

int disk_space(int argc, char** argv) {
  const std::string file = argv[2];
  const bool noinfo = argc == 4 && std::strcmp(argv[3], "noinfo") == 0;
  if (argc == 4 && !noinfo) return 2;
  SwServerConnection connection;
  CO_CTX ctx = connection.taskWS();
  auto record = std::make_unique<cf_summary>();
  std::memset(record.get(), 0, sizeof(cf_summary));
  say("read " + std::to_string(uc_read_prof(ctx, file.c_str(), record.get(), nullptr, nullptr, 0, 0)));
  auto* general = static_cast<ag_summary*>(record->drv_summary);
  if (general == nullptr) return 0;
  int result = 0;
  {
    DiskSpace window(general, general->header.numobjects, DiskSpace::kWindowId, nullptr);
    window.initializePart(noinfo ? 0 : 1);
    result = window.showModally();
  }
  say("result " + std::to_string(result));
  if (result == DiskSpace::kOk) {
    for (uint16_t i = 0; i < general->header.numdiskchecks; ++i)
      say("check " + std::string(general->dsr_array[i].directory) + "|" + std::to_string(general->dsr_array[i].reqdspace));
    say("written " + std::to_string(uc_write_prof(ctx, file.c_str(), record.get(), nullptr, 0, 0, 0, nullptr)));
  }
  uc_clear_cf(ctx, record.get());
  connection.disconnect();
  return 0;
}

int profiles() {
  corbel::IFrameWindow frame(15000);
  frame.setTitleText("Profiles");
  corbel::IMultiCellCanvas canvas(32776, &frame);
  SwProfileContainer list(15001, &canvas, &canvas);
  list.addIconColumn();
  list.addColumn(0);
  list.addColumn(1);
  canvas.addToCell(&list, 1, 1);
  frame.setClient(&canvas);
  frame.moveSizeTo(corbel::Rect{100, 100, 600, 400});
  say("filled " + std::to_string(list.fillFromIndex()));
  say("result " + std::to_string(frame.showModally()));
  return 0;
}

// One filtered field per kind and a button that shows the beeps so far.
class FilterWindow : public corbel::IFrameWindow, public corbel::ICommandHandler {
 public:
  static constexpr uint16_t kFrameId = 15100;
  static constexpr int kKinds = 15;
  FilterWindow() : corbel::IFrameWindow(kFrameId), canvas_(32776, this), count_(1, &canvas_, "Count"),
                   beeps_(99, &canvas_, "beeps 0") {
    setTitleText("Entry filters");
    for (int kind = 0; kind < kKinds; ++kind) {
      auto& field = fields_.emplace_back(std::make_unique<corbel::IEntryField>(100 + kind, &canvas_, 40));
      auto& filter = filters_.emplace_back(std::make_unique<EntryKeyFilter>(static_cast<uint8_t>(kind)));
      filter->handleEventsFor(field.get());
      canvas_.addToCell(field.get(), 1, kind + 1);
    }
    canvas_.addToCell(&count_, 1, kKinds + 1).addToCell(&beeps_, 1, kKinds + 2);
    setClient(&canvas_);
    corbel::ICommandHandler::handleEventsFor(this);
    sizeToClientMinimum(1.0, 1.0);
  }
  ~FilterWindow() override {
    corbel::ICommandHandler::stopHandlingEventsFor(this);
    for (int kind = 0; kind < kKinds; ++kind) filters_[kind]->stopHandlingEventsFor(fields_[kind].get());
  }

 protected:
  bool command(corbel::Event& e) override {
    if ((e.wparam() & 0xFFFF) != 1) return false;
    beeps_.setText("beeps " + std::to_string(Application::current().beeps()));
    return true;
  }

 private:
  corbel::IMultiCellCanvas canvas_;
  corbel::IPushButton count_;
  corbel::IStaticText beeps_;
  std::vector<std::unique_ptr<corbel::IEntryField>> fields_;
  std::vector<std::unique_ptr<EntryKeyFilter>> filters_;
};

int filters() {
  corbel::clipboard_set_text("a=b c$");
  FilterWindow window;
  say("result " + std::to_string(window.showModally()));
  return 0;
}

uint16_t number(const char* text) { return static_cast<uint16_t>(std::strtoul(text, nullptr, 10)); }

int boxes(const std::string& kind, int argc, char** argv) {
  if (kind == "error") vuut::MoraErrorBox(nullptr, number(argv[2]), number(argv[3]), 0);
  if (kind == "info") vuut::MoraInfoBox(nullptr, number(argv[2]), number(argv[3]), 0);
  if (kind != "insert") {
    say("result 0");
    return 0;
  }
  std::string_view inserts[7];
  for (int at = 3; at < argc && at < 10; ++at) inserts[at - 3] = argv[at];
  say("result " + std::to_string(SwInsertMessageBox(nullptr, number(argv[2]), 0)
                                     .showMsg(inserts[0], inserts[1], inserts[2], inserts[3], inserts[4],
                                              inserts[5], inserts[6])));
  return 0;
}

void say_entries(const SwSnapshotLauncher& launcher, const char* word, int list) {
  const int from = SwSnapshotLauncher::profile;
  for (std::string e = launcher.firstEntry(from, list); !e.empty(); e = launcher.nextEntry(from, list, e))
    say(std::string(word) + " " + e);
}

int snapshot_profile(bool info) {
  SwSnapshotLauncher launcher(nullptr);
  SwSnapshotProfileWindow window(nullptr, nullptr, launcher, info);
  say("result " + std::to_string(window.showModally()));
  say("profile " + launcher.profileName());
  say_entries(launcher, "exclude", SwSnapshotLauncher::exclude);
  say_entries(launcher, "monitor", SwSnapshotLauncher::monitor);
  return 0;
}

int snapshot(bool info) {
  SwServerConnection connection;
  // The quick-start panel stays away; the setting is put back at the end.
  corbel::IProfile settings(kSwSettingsProfile, "SWOBJPRF");
  const bool hadQuickStart = settings.containsKeyName("QUICKSTART");
  const int32_t quickStart = hadQuickStart ? settings.integerWithKey("QUICKSTART") : 0;
  settings.addOrReplaceElementWithKey("QUICKSTART", 0);
  SwObjProfile profiles(15000, connection);
  SwSnapshotLauncher launcher(connection.taskWS());
  corbel::clipboard_set_text("MY PKG");
  {
    SwSnapshotWindow window(nullptr, nullptr, profiles, launcher, info);
    say("result " + std::to_string(window.showModally()));
  }
  say("work " + std::to_string(SwSnapshotLauncher::workFileExists()));
  SwProfileContainer& list = profiles.profileList();
  for (int at = 0; at < list.recordCount(); ++at) {
    const auto* r = static_cast<const SwProfileRecord*>(list.record(at));
    say("listed " + r->name() + "|" + r->info().fileName() + "|" + r->packageKindText() + "|" + r->descriptionText());
  }
  if (hadQuickStart) settings.addOrReplaceElementWithKey("QUICKSTART", quickStart);
  else settings.deleteElementWithKey("QUICKSTART");
  return 0;
}

bool parse_steps(int argc, char** argv, int from, std::vector<Step>& steps) {
  for (int at = from; at < argc; ++at) {
    char* end = nullptr;
    const long percent = std::strtol(argv[at], &end, 10);
    if (end == argv[at] || (*end != '\0' && *end != ':')) return false;
    steps.push_back(Step{static_cast<uint32_t>(percent), *end == ':' ? std::string(end + 1) : std::string(), *end == ':'});
  }
  return !steps.empty();
}

int usage() {
  std::fprintf(stderr,
               "usage: kvxswptest progress [button] | worker <gate> <percent>[:<text>]... | late <gate> | "
               "delete <description> <name>... | profiles | filters | error|info <title> <message> | insert <message> [<insert>...] | "
               "notebook <profile> full|reduced|new [noinfo] [failqe] [owner] [<window id>] | "
               "edit <profile> open|read|existing|catalog|new [reduced] [noinfo] [failcc <n>] | "
               "attributes [noedit] [actual] [nosize] [remote] [info] | diskspace <profile> [noinfo] | snapprofile [info] | snapshot [info]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  std::vector<Step> steps;
  if (command == "worker" && (argc < 4 || !parse_steps(argc, argv, 3, steps))) return usage();
  if (command == "late" && argc != 3) return usage();
  if (command == "progress" && argc > 3) return usage();
  if (command == "delete" && argc < 4) return usage();
  if ((command == "profiles" || command == "filters") && argc != 2) return usage();
  if ((command == "error" || command == "info") && argc != 4) return usage();
  if (command == "insert" && (argc < 3 || argc > 10)) return usage();
  if (command == "notebook" && (argc < 4 || argc > 8)) return usage();
  if (command == "edit" && (argc < 4 || argc > 8)) return usage();
  if (command == "diskspace" && (argc < 3 || argc > 4)) return usage();
  Application app(argc, argv, "kvxswptest");
  try {
    corbel::IResourceLibrary("KVXVUNLS").addToApplication();
  } catch (const corbel::IException& e) {
    std::fprintf(stderr, "kvxswptest: %s\n", e.text().c_str());
  }
  if (command == "progress") return progress(argc == 3 && std::strcmp(argv[2], "button") == 0);
  if (command == "worker") return worker(argv[2], steps);
  if (command == "late") return late(argv[2]);
  if (command == "delete") return delete_items(argc, argv);
  if (command == "profiles") return profiles();
  if (command == "notebook") return notebook(argc, argv);
  if (command == "edit") return edit(argc, argv) == 2 ? usage() : 0;
  if (command == "attributes") return attributes(argc, argv) == 2 ? usage() : 0;
  if (command == "filters") return filters();
  if (command == "diskspace") return disk_space(argc, argv) == 2 ? usage() : 0;
  if (command == "error" || command == "info" || command == "insert") return boxes(command, argc, argv);
  const bool info = argc == 3 && std::strcmp(argv[2], "info") == 0;
  if ((command == "snapprofile" || command == "snapshot") && argc != 2 && !info) return usage();
  if (command == "snapprofile") return snapshot_profile(info);
  if (command == "snapshot") return snapshot(info);
  return usage();
}
