// The queue dialogs of the transmission queues windows, shown in the
// test's own process as their window opens them and driven through the UI
// test port, a PNG and a dump per step: the include filter over a record
// the test keeps, checked against what OK or Cancel left in it; the
// transmission services status by the status word, against the server as
// `qlon STAT` shows it, and for a user of no right.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/memory.h"
#include "mora/co/reqid.h"
#include "mora/rb/rb_queues.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_session.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/rb_peer.h"
#include "tests/support/gui_driven.h"
#include "tests/support/ui_driver.h"
#include "ui/requests/gi_rbque.h"
#include "ui/queues_log/mrxgisdi.h"
#include "ui/target_dialogs/mrxgisfi.h"
#include "ui/target_dialogs/mrxgisns.h"
#include "ui/target_dialogs/mrxgisvw.h"
#include "ui/framework/gi_os.h"

using kvxtest::GuiProcess;
using kvxtest::Json;

namespace {

// The click commands of the status tests spell this id out as the text "1210", so changing it here
// means changing those strings too.
constexpr int kNetworkStatus = 1210, kRefresh = 4230;
// The status dialog's rows: status field, Start, Stop.
constexpr int kRows[3][3] = {{5185, 5186, 5187}, {5189, 5190, 5191}, {5193, 5194, 5195}};
// The two filter frames share the control ids below; a case's `local` picks the frame, and with it
// which controls are expected to exist.
constexpr int kLocalFilter = 1211, kRemoteFilter = 1212;
// kOk and kCancel serve twice: as the control to click and as the result GetResult() must return
// once that click has ended the dialog.
constexpr int kOk = 4001, kCancel = 2, kByTarget = 5171, kByConnection = 5172, kMask = 5174, kSnads = 5176,
              kCommand = 5177, kTransfer = 5178, kAll = 5180, kBusy = 5181, kHeld = 5182;

// Builds both the record a case starts from and the one it expects. Value initialisation leaves
// `reserved` and the tail of the name zero, so the two differ only where the arguments do.
rb_filter_tcq filter_of(const char* name, uint16_t by, uint16_t types, uint16_t states) {
  rb_filter_tcq f{};
  std::snprintf(f.qname, sizeof f.qname, "%s", name);
  f.qname_mask = by;
  // The types are a bit set: 1 is kSnads, 2 kCommand and 4 kTransfer, so 7 is all three and 3 is
  // all but file transfer. The local cases carry 8, which has no check box.
  f.qtypes = types;
  // The state is one choice, not a bit set: 0 checks kAll, 1 kBusy and 2 kHeld. Another value,
  // such as 255, checks none of the three when the dialog opens.
  f.qstates = states;
  return f;
}

// Turns a record into text so that one EXPECT_EQ compares all its fields and a failure prints both
// sides readably. `reserved` is included to show up a dialog that writes where it should not.
std::string describe(const rb_filter_tcq& f) {
  // strnlen stops at the end of the field, so a name that fills qname without a terminator is
  // still read within bounds.
  return "qname '" + std::string(f.qname, strnlen(f.qname, sizeof f.qname)) + "' by " +
         std::to_string(f.qname_mask) + " types " + std::to_string(f.qtypes) + " states " +
         std::to_string(f.qstates) + " reserved " + std::to_string(f.reserved);
}

// Runs a server, an agent and an executor with a GUI application inside the test's process. The
// dialogs are modal to the test body, so each test hands its steps over as a callable that drives
// the UI port while the dialog is up.
class GuiQueueDialogs : public gui_session::GuiSession {
 protected:
  GuiQueueDialogs()
      : GuiSession({"GQDSRV", "GQDNET", "GQDALL", "GQDADM", "gqd-pw-1", "GQDNONE", "GQDLOW", "gqd-low-1"}) {}

  // The order matters: the environment is set before the GUI application starts, the server runs
  // before the executor, and the low user's rights are stored before the logon that is to work
  // under them.
  void SetUp() override {
    GuiSession::SetUp();
    // A failed ASSERT inside a called function returns from that function only, so the failure has
    // to be asked for here before going on with a half-built session.
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    gui_app_.start();
    artifacts_ = kvxtest::current_gui_artifacts();
    start_server_and_agent();
    if (HasFatalFailure()) return;
    start_executor({});
    if (!low_rights_.empty()) {
      // DBE_REPLACED is accepted beside 0 because the profile may already exist, in which case the
      // put overwrites its rights.
      const uint16_t put = rb_blocks::put_profile(ctx_, "GQDNONE", low_rights_);
      ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
    }
    // Both are null unless a derived fixture set them in its constructor, which gtest runs before
    // SetUp.
    logon(user_, password_);
  }
  // The session is taken down first, while the GUI application still runs, and the application is
  // stopped last.
  void TearDown() override {
    GuiSession::TearDown();
    gui_app_.stop();
  }

  // Returns a reference into `dump`, so the dump must outlive it and must not be assigned again
  // while it is in use. When the frame is not shown, the reference is to a shared null value, and
  // a lookup fails its expectation instead of crashing.
  static const Json& control(const Json& dump, int frame, int id) {
    static const Json none;
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? (*f)["controls"].withId(id) : none;
  }
  // The text of the box shown after `act`, which the box's OK then ends.
  static std::string box_after(GuiProcess& gui, const std::string& act) {
    // The action is sent first and the box awaited afterwards, so no box may be open at the call:
    // one left from an earlier step would be taken for the answer.
    EXPECT_TRUE(gui.act(act)) << act;
    Json dump;
    // The predicate stores the dump it looked at, so the text and id read below come from the very
    // state that ended the wait. On a timeout "no box" is returned, which then shows in the
    // caller's comparison.
    if (!kvxtest::gui_wait([&] { return !(dump = gui.dump())["boxes"].items().empty(); }, 30)) return "no box";
    const std::string text = dump["boxes"][0]["text"].asString();
    EXPECT_TRUE(gui.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    // Waits for the box to go, so that the caller's next dump or click meets the dialog and not
    // the closing box.
    kvxtest::gui_wait([&] { return gui.dump()["boxes"].items().empty(); }, 30);
    return text;
  }

  // The field's text replaced by `text`.
  static void type_over(GuiProcess& gui, int frame, int id, const std::string& text) {
    EXPECT_TRUE(kvxtest::type_over(gui, frame, id, text));
  }
  // Presses `button`, which must end the dialog.
  static void leave(GuiProcess& gui, int frame, int button) {
    // The caller passes the result it expects as `button`, for the control ids and the dialog
    // results are the same numbers.
    EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " " + std::to_string(button)));
    kvxtest::end_dialog(gui, frame);
  }

  // Started in SetUp before the server and stopped in TearDown after the session; the dialogs of
  // the tests run on its app().
  kvxtest::OwnGuiApp gui_app_;
  std::string artifacts_;
  const char* user_ = nullptr;
  const char* password_ = nullptr;
  // The low user's profile rights, when the test gives it some.
  std::vector<uint8_t> low_rights_;
};

// A user logged on who may view the queues but not manage them.
class GuiQueueDialogsLowUser : public GuiQueueDialogs {
 protected:
  // Set in the constructor and not in a SetUp of its own, because the base SetUp reads all three:
  // a filled low_rights_ makes it store the profile, and the user and password go to the logon.
  GuiQueueDialogsLowUser() {
    user_ = "GQDLOW";
    password_ = "gqd-low-1";
    low_rights_ = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  }
};

// Each case opens the dialog on a copy of `before`, plays its acts, leaves by OK or Cancel and
// compares the whole record with `after`. For a cancelled case `after` equals `before`, which
// proves that nothing was written.
TEST_F(GuiQueueDialogs, TheFilterStoresWhatAnOkThatPassedItsChecksChoseAndNothingElse) {
  struct Case {
    std::string name;
    int local;
    rb_filter_tcq before;
    std::vector<std::string> acts;  // "<control>" clicks it, "=<text>" types the mask
    bool ok_enabled;                // at the end, before OK or Cancel
    std::string refused;            // a part of the box OK shows; the dialog then leaves by Cancel
    // Both the button pressed at the end and the result expected from the dialog.
    int result;
    rb_filter_tcq after;
  };
  // Only a part of the box's text, as it is searched for with find().
  const std::string wildcard = "Wildcards can be used only in the last position.";
  // Types 7 switched to connections are stored as 3, since 7 without the transfer bit 4 is 3.
  // Types 4 alone would leave nothing, so OK is disabled and only Cancel remains. Clicking SNA/DS
  // and transfer off from 7 leaves 2. In "back to targets" the transfer bit 4 comes in while
  // connections are chosen and is still there after the switch.
  const std::vector<Case> cases{
      {"empty mask becomes *", 0, filter_of("", 0, 7, 0), {}, true, "", kOk, filter_of("*", 0, 7, 0)},
      {"AB* kept", 0, filter_of("*", 0, 7, 0), {"=AB*", std::to_string(kBusy)}, true, "", kOk,
       filter_of("AB*", 0, 7, 1)},
      {"A*B refused", 0, filter_of("OLD", 0, 7, 0), {"=A*B"}, true, wildcard, kCancel, filter_of("OLD", 0, 7, 0)},
      {"A** refused", 1, filter_of("OLD", 0, 8, 2), {"=A**"}, true, wildcard, kCancel, filter_of("OLD", 0, 8, 2)},
      {"? kept", 0, filter_of("*", 0, 7, 0), {"=A?C"}, true, "", kOk, filter_of("A?C", 0, 7, 0)},
      {"connections drop file transfer", 0, filter_of("*", 0, 7, 0), {std::to_string(kByConnection)}, true, "",
       kOk, filter_of("*", 1, 3, 0)},
      {"connections with file transfer alone", 0, filter_of("*", 0, 4, 0), {std::to_string(kByConnection)}, false,
       "", kCancel, filter_of("*", 0, 4, 0)},
      {"back to targets", 0, filter_of("C*", 1, 4, 0), {std::to_string(kByTarget)}, true, "", kOk,
       filter_of("C*", 0, 4, 0)},
      {"types chosen", 0, filter_of("*", 0, 7, 0), {std::to_string(kSnads), std::to_string(kTransfer)}, true, "",
       kOk, filter_of("*", 0, 2, 0)},
      {"states 255 become held", 0, filter_of("*", 0, 7, 255), {}, true, "", kOk, filter_of("*", 0, 7, 2)},
      {"local keeps its types", 1, filter_of("T*", 0, 8, 2), {"=X", std::to_string(kAll)}, true, "", kOk,
       filter_of("X", 0, 8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int frame = c.local != 0 ? kLocalFilter : kRemoteFilter;
    // The dialog gets the address of this copy and writes its choice there, so the record is
    // declared before the dialog and outlives it.
    rb_filter_tcq record = c.before;
    QueuesFiltersWnd dialog(nullptr, c.local, &record);
    kvxtest::show_driven(gui_app_.app(), dialog, frame, [&](GuiProcess& gui) {
      Json dump = gui.step(artifacts_, c.name + " opened");
      const rb_filter_tcq& b = c.before;
      EXPECT_EQ(control(dump, frame, kMask)["text"].asString(), std::string(b.qname));
      // The three buttons are each checked against the starting state. With 255 all three must be
      // off, and yet OK without a click stores 2, held.
      EXPECT_TRUE(control(dump, frame, kAll)["checked"].asBool() == (b.qstates == 0));
      EXPECT_TRUE(control(dump, frame, kBusy)["checked"].asBool() == (b.qstates == 1));
      EXPECT_TRUE(control(dump, frame, kHeld)["checked"].asBool() == (b.qstates == 2));
      // The local form has no target or connection choice and no types, so the mask is its first
      // field and takes the focus; what the record holds in qtypes must pass through unchanged, as
      // 8 does in the local cases.
      if (c.local != 0) {
        EXPECT_TRUE(control(dump, frame, kMask)["focus"].asBool());
        EXPECT_TRUE(control(dump, frame, kSnads).isNull()) << "a local filter offers no types";
      } else {
        // The remote form opens with the focus on whichever of the two choices the record names.
        EXPECT_TRUE(control(dump, frame, b.qname_mask == 0 ? kByTarget : kByConnection)["focus"].asBool());
        // File transfer can be chosen only by target. The check mark tested next is independent of
        // this: a record with bit 4 opened by connection shows the box checked but disabled.
        EXPECT_EQ(control(dump, frame, kTransfer)["enabled"].asBool(), b.qname_mask == 0);
        for (const auto& [id, bit] : {std::pair{kSnads, 1}, {kCommand, 2}, {kTransfer, 4}})
          EXPECT_EQ(control(dump, frame, id)["checked"].asBool(), (b.qtypes & bit) != 0) << id;
      }
      // An act starting with "=" types the rest as the mask, so "=A*B" enters A*B; another act is
      // a control id to click, played in the order given.
      for (const std::string& a : c.acts) {
        if (a[0] == '=')
          type_over(gui, frame, kMask, a.substr(1));
        else
          EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " " + a));
      }
      dump = gui.step(artifacts_, c.name + " set");
      // Tested after the acts, because a click can take away the last type that may be chosen and
      // disable OK.
      EXPECT_EQ(control(dump, frame, kOk)["enabled"].asBool(), c.ok_enabled);
      if (c.local == 0 && control(dump, frame, kByConnection)["checked"].asBool()) {
        EXPECT_FALSE(control(dump, frame, kTransfer)["enabled"].asBool()) << "file transfer with connections";
      }
      // A refused mask must leave the dialog open with the focus back on the mask, so the user can
      // correct it. The dialog is then left by Cancel below.
      if (!c.refused.empty()) {
        EXPECT_NE(box_after(gui, "click " + std::to_string(frame) + " " + std::to_string(kOk)).find(c.refused),
                  std::string::npos);
        dump = gui.step(artifacts_, c.name + " refused");
        ASSERT_NE(kvxtest::shown_frame(dump, frame), nullptr) << "the dialog stays open";
        EXPECT_TRUE(control(dump, frame, kMask)["focus"].asBool()) << "the focus on the mask";
      }
      leave(gui, frame, c.result);
    });
    // Checked after the dialog has ended, when the record holds its final values.
    EXPECT_EQ(dialog.GetResult(), c.result);
    EXPECT_EQ(describe(record), describe(c.after));
  }
}

// Feeds chosen status words to the dialog and reads the rows back. In 0x0331 the low nibble 1
// makes SNA/DS "Active" with only Stop enabled, while the 3 in bits 8-11 and the 3 in bits 4-7
// make command and transfer "Not started" with only Start enabled.
TEST_F(GuiQueueDialogs, EachServicesRowShowsItsNibbleOfTheStatusWordWithTheButtonsItAllows) {
  struct Row {
    std::string text;
    bool start, stop;
  };
  struct Case {
    uint16_t word;
    Row snads, command, transfer;  // nibbles 0-3, 8-11, 4-7
  };
  // These are the answers to nibbles 1, 2, 3, 0 or 5, and 4 in that order; the last two offer
  // neither button.
  const Row active{"Active", false, true}, stopped{"Stopped", true, false}, not_started{"Not started", true, false},
      unknown{"???", false, false}, none{"Not available", false, false};
  // 0x0222 gives every row the same state, while 0x0405 tells the nibbles apart: 5 and 0 are
  // unknown to the SNA/DS and transfer rows, and 4 makes command "Not available".
  const std::vector<Case> cases{
      {0x0222, stopped, stopped, stopped},
      {0x0331, active, not_started, not_started},
      {0x0405, unknown, none, unknown},
      {0x0000, unknown, unknown, unknown},
  };
  for (const Case& c : cases) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%04x", c.word);
    SCOPED_TRACE(name);
    NetworkStatusWnd dialog(nullptr);
    // The word is given straight to the dialog, so the rows depend on the case and not on what the
    // server is doing.
    dialog.show_status(c.word);
    kvxtest::show_driven(gui_app_.app(), dialog, kNetworkStatus, [&](GuiProcess& gui) {
      const Json dump = gui.step(artifacts_, name);
      // The order must match kRows: SNA/DS, command, transfer. It is not the order of the nibbles
      // in the word, where transfer lies before command.
      const Row* rows[3] = {&c.snads, &c.command, &c.transfer};
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(control(dump, kNetworkStatus, kRows[i][0])["text"].asString(), rows[i]->text);
        EXPECT_EQ(control(dump, kNetworkStatus, kRows[i][1])["enabled"].asBool(), rows[i]->start);
        EXPECT_EQ(control(dump, kNetworkStatus, kRows[i][2])["enabled"].asBool(), rows[i]->stop);
      }
      EXPECT_EQ(control(dump, kNetworkStatus, kOk)["text"].asString(), "Close");
      EXPECT_TRUE(control(dump, kNetworkStatus, kRefresh)["visible"].asBool());
      leave(gui, kNetworkStatus, kOk);
    });
  }
}

// A first status read that fails is told once, and the dialog opens on
// "Not available" in every row: the two transfer rows' buttons disabled,
// the controller's Start and Stop still offered.
TEST_F(GuiQueueDialogs, AFailedFirstReadShowsNotAvailableAndLeavesOnlyTheControllersButtons) {
  // The refusal is an argument of the executor's start, so the one from SetUp is ended and a new
  // one started, and the user is logged on again through it.
  end_executor();
  start_executor({"--refuse", "LQ#1:7777"});
  logon(user_, password_);
  // The dialog is built and shown inside the first callable, because the box of the failed read
  // comes up before the dialog does and has to be answered by the driving callable meanwhile.
  kvxtest::run_driven(gui_app_.app(), [&] {
    NetworkStatusWnd dialog(nullptr);
    dialog.Show(0);
  }, [&](GuiProcess& gui) {
    Json dump;
    ASSERT_TRUE(kvxtest::gui_wait([&] { return !(dump = gui.dump())["boxes"].items().empty(); }, 30));
    EXPECT_EQ(dump["boxes"][0]["text"].asString(), "Failed to read the list of queues and the current network status.");
    ASSERT_TRUE(gui.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    // Waits for both at once: the box gone and the dialog there. A dump taken between the two
    // would hold neither.
    ASSERT_TRUE(kvxtest::gui_wait([&] {
      dump = gui.dump();
      return dump["boxes"].items().empty() && kvxtest::shown_frame(dump, kNetworkStatus) != nullptr;
    }, 30));
    dump = gui.step(artifacts_, "first read failed");
    for (size_t i = 0; i < std::size(kRows); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(control(dump, kNetworkStatus, kRows[i][0])["text"].asString(), "Not available");
      EXPECT_EQ(control(dump, kNetworkStatus, kRows[i][1])["enabled"].asBool(), i == 0) << "Start";
      EXPECT_EQ(control(dump, kNetworkStatus, kRows[i][2])["enabled"].asBool(), i == 0) << "Stop";
    }
    leave(gui, kNetworkStatus, kOk);
  });
}

// What the server says, and a Stop and a Start of the command transfer
// through it, each as `qlon STAT` then shows it; a Start of the controller
// the server cannot start answers with its box and keeps the display.
TEST_F(GuiQueueDialogs, TheStatusIsTheServersAndStopAndStartReachIt) {
  NetworkStatusWnd dialog(nullptr);
  kvxtest::show_driven(gui_app_.app(), dialog, kNetworkStatus, [&](GuiProcess& gui) {
    // Takes a new dump at each call, which lets gui_wait poll it; `dump` below is a fixed picture
    // of one step. The text is returned as a copy, so the temporary dump may go.
    auto text = [&](int id) { return control(gui.dump(), kNetworkStatus, id)["text"].asString(); };
    // Asks the server by way of the command line, a second source beside the dialog, so a display
    // that changed without the server changing would be noticed.
    auto stat = [&] {
      const road::Ran r = qlon({"STAT"});
      EXPECT_EQ(r.rc, 0) << r.out;
      return r.out;
    };
    Json dump = gui.step(artifacts_, "opened");
    EXPECT_EQ(control(dump, kNetworkStatus, kRows[0][0])["text"].asString(), "Not started");
    EXPECT_NE(stat().find("Transmission control: NOT STARTED"), std::string::npos);
    EXPECT_EQ(text(kRows[1][0]), "Active");
    // Row 1 is the command transfer: column 2 is its Stop (5191) and column 1 its Start (5190).
    EXPECT_TRUE(gui.act("click 1210 " + std::to_string(kRows[1][2])));
    // The new state comes only after the request has gone to the server and back, so it is polled
    // for instead of read once.
    EXPECT_TRUE(kvxtest::gui_wait([&] { return text(kRows[1][0]) == "Stopped"; }, 30)) << text(kRows[1][0]);
    dump = gui.step(artifacts_, "command transfer stopped");
    EXPECT_TRUE(control(dump, kNetworkStatus, kRows[1][1])["enabled"].asBool());
    EXPECT_FALSE(control(dump, kNetworkStatus, kRows[1][2])["enabled"].asBool());
    // The match includes the run of blanks, so a change in the column layout of the STAT listing
    // breaks this check too.
    EXPECT_NE(stat().find("STS:                  HELD"), std::string::npos);
    EXPECT_TRUE(gui.act("click 1210 " + std::to_string(kRows[1][1])));
    EXPECT_TRUE(kvxtest::gui_wait([&] { return text(kRows[1][0]) == "Active"; }, 30)) << text(kRows[1][0]);
    gui.step(artifacts_, "command transfer started");
    EXPECT_NE(stat().find("STS:                  RELEASED"), std::string::npos);
    EXPECT_NE(box_after(gui, "click 1210 " + std::to_string(kRows[0][1])).find("The Transmission Controller is not started."),
              std::string::npos);
    dump = gui.step(artifacts_, "controller start refused");
    EXPECT_EQ(control(dump, kNetworkStatus, kRows[0][0])["text"].asString(), "Not started");
    leave(gui, kNetworkStatus, kOk);
  });
}

TEST_F(GuiQueueDialogsLowUser, AUserWithoutTheManageRightSeesTheStatesAndRefreshButNoStartOrStop) {
  kvxtest::run_driven(gui_app_.app(), [&] {
    NetworkStatusWnd dialog(nullptr);
    dialog.Show(0);
  }, [&](GuiProcess& gui) {
    // The status read is this user's right: the states come, and no box.
    Json dump;
    // Waiting for either the dialog or a box ends the wait at once in the bad case, and the next
    // check can then print what the box said.
    ASSERT_TRUE(kvxtest::gui_wait([&] {
      dump = gui.dump();
      return kvxtest::shown_frame(dump, kNetworkStatus) != nullptr || !dump["boxes"].items().empty();
    }, 30));
    // The streamed text is evaluated only when the check fails, so the first box is not looked up
    // in an empty list.
    EXPECT_TRUE(dump["boxes"].items().empty()) << dump["boxes"][0]["text"].asString();
    dump = gui.step(artifacts_, "low user");
    for (const auto& row : kRows) {
      // "Not available" is what a failed read shows, so any other text proves that the states
      // arrived; which state each service is in does not matter here.
      EXPECT_NE(control(dump, kNetworkStatus, row[0])["text"].asString(), "Not available") << row[0];
      EXPECT_FALSE(control(dump, kNetworkStatus, row[1])["visible"].asBool());
      EXPECT_FALSE(control(dump, kNetworkStatus, row[2])["visible"].asBool());
    }
    EXPECT_TRUE(control(dump, kNetworkStatus, kRefresh)["visible"].asBool());
    leave(gui, kNetworkStatus, kOk);
  });
}

// The texts a distributions window gives its details dialog.
struct FixedTexts : DistributionTexts {
  // The members are public and may be changed before the dialog is built; the details test sets
  // `source` for each case, and an empty one stands for no source.
  std::string command = "Send File", object = "QWS.EDITOR.REF.1", target = "SRVB", source = "SRCSRV";
  void GetCommand(TextOut& out, void*) override { out.put(command); }
  void GetGFN(TextOut& out, void*) override { out.put(object); }
  void GetTarget(TextOut& out) override { out.put(target); }
  void GetFileSource(TextOut& out, void*) override { out.put(source); }
};

// An entry as a 'DQ' answer carries it, with `servers` rows of its server
// list (names and target counts) and the count `count` written before them.
std::vector<uint8_t> entry_bytes(uint16_t state, uint16_t gfn_used, const std::string& subreq,
                                 const std::string& originator, uint16_t count,
                                 const std::vector<std::pair<std::string, uint16_t>>& servers) {
  // The size follows the rows given and not `count`, so a case can claim more servers than the
  // block holds. Bytes not written below stay zero.
  std::vector<uint8_t> b(DISTN_SERVERS + servers.size() * sizeof(DISTN_SERVER));
  req_id id{};
  std::memcpy(id.user, "ADMIN", 5);
  std::memcpy(id.server, "SRVA", 4);
  id.seq_no = 42;
  id.recursion_no = 1;
  // Fields are copied in by offset because the block is plain bytes, as received, with no promise
  // of alignment.
  std::memcpy(b.data() + offsetof(DISTN_ENTRY, req_id), &id, sizeof id);
  // The texts fill their fields whole, with no terminator.
  std::memcpy(b.data() + offsetof(DISTN_ENTRY, subreq_id), subreq.data(), subreq.size());
  // The copy takes the text's own length, so a caller must pass texts no longer than their fields.
  std::memcpy(b.data() + offsetof(DISTN_ENTRY, origin_alias), originator.data(), originator.size());
  co::bytes::store16le(b.data() + offsetof(DISTN_ENTRY, dist_status), state);
  co::bytes::store16le(b.data() + offsetof(DISTN_ENTRY, gfn_used), gfn_used);
  const mrx_date date{2026, 12, 28};
  std::memcpy(b.data() + offsetof(DISTN_ENTRY, date), &date, sizeof date);
  // Marks the entry as one that carries a server list; the count comes next and the rows follow
  // from DISTN_SERVERS on.
  co::bytes::store16le(b.data() + offsetof(DISTN_ENTRY, vector), DISTN_SERVER_LIST);
  co::bytes::store16le(b.data() + DISTN_SERVER_COUNT, count);
  for (size_t i = 0; i < servers.size(); ++i) {
    uint8_t* row = b.data() + DISTN_SERVERS + i * sizeof(DISTN_SERVER);
    // A row begins with its target count, and the name follows at its own offset.
    co::bytes::store16le(row, servers[i].second);
    std::memcpy(row + offsetof(DISTN_SERVER, server_name), servers[i].first.data(), servers[i].first.size());
  }
  return b;
}

TEST_F(GuiQueueDialogs, TheDetailsShowTheEntryAndOnlyTheServerRowsItsReceivedBytesHold) {
  // The dialog formats the entry's date by this setting, so it has to be loaded before the first
  // dialog is built.
  OS_GET_DATE_FORMAT(tws->date_format);
  constexpr int kObjectLabel = 5110, kSourceLabel = 5166, kSource = 5167, kOriginator = 5106, kDate = 5107,
                kRequestId = 5197, kState = 5109, kServers = 5169, kCommand = 5103, kTarget = 5104;
  // The parts as entry_bytes sets them, in the order shown: server, user, sequence number,
  // recursion number. A sub-request id, when there is one, follows after a blank.
  const std::string request = "SRVA ADMIN 42 1";
  const std::string long_origin(80, 'o');
  struct Case {
    std::string name;
    int local;
    uint16_t qtype;
    std::vector<uint8_t> entry;
    size_t received;  // 0: the whole entry
    std::string source;
    // Chosen by queue and type: 903 for a local queue, 905 for remote type 1, and 904 for remote
    // types 2 and 4, the form that has the server list.
    int frame;
    std::string object_label, request_id, originator, state;  // state "": no state field
    std::vector<std::vector<std::string>> rows;               // null list: no list
    bool list;
  };
  const auto srv = [](uint16_t count, std::vector<std::pair<std::string, uint16_t>> rows) {
    return entry_bytes(6, 1, "", "ADMIN.JO", count, rows);
  };
  // The count past the bytes received claims 5 servers, three rows are built and `received` ends
  // after the second, so only SRVB and SRVC may appear. Target counts are right-aligned to five
  // places: 7 becomes four blanks and the digit, 12 three blanks and two digits.
  const std::vector<Case> cases{
      {"local queue", 1, 8, entry_bytes(1, 1, "", "ADMIN.JO", 0, {}), 0, "SRCSRV", 903, "Global File Name", request,
       "ADMIN.JO", "", {}, false},
      {"local file name, empty source", 1, 8, entry_bytes(0, 0, "", "ADMIN.JO", 0, {}), 0, "", 903,
       "Local File Name", request, "ADMIN.JO", "", {}, false},
      {"remote SNA/DS", 0, 1, entry_bytes(3, 1, "SUB1", "ADMIN.JO", 0, {}), 0, "SRCSRV", 905, "Global File Name",
       request + " SUB1", "ADMIN.JO", "Waiting retry", {}, false},
      {"whole texts unterminated", 0, 1, entry_bytes(4, 1, "SUBREQUEST-16-CH", long_origin, 0, {}), 0, "SRCSRV",
       905, "Global File Name", request + " SUBREQUEST-16-CH", long_origin, "Pending acceptance", {}, false},
      {"servers in record order", 0, 2, srv(2, {{"SRVB", 7}, {"SRVAB", 12}}), 0, "SRCSRV", 904, "Global File Name",
       request, "ADMIN.JO", "Ready", {{"SRVB", "    7"}, {"SRVAB", "   12"}}, true},
      {"no servers", 0, 4, srv(0, {}), 0, "SRCSRV", 904, "Global File Name", request, "ADMIN.JO", "Ready", {}, true},
      {"a count past the bytes received", 0, 2, srv(5, {{"SRVB", 7}, {"SRVC", 1}, {"SRVD", 2}}),
       DISTN_SERVERS + 2 * sizeof(DISTN_SERVER), "SRCSRV", 904, "Global File Name", request, "ADMIN.JO", "Ready",
       {{"SRVB", "    7"}, {"SRVC", "    1"}}, true},
      {"state outside the table", 0, 1, entry_bytes(9, 1, "", "ADMIN.JO", 0, {}), 0, "SRCSRV", 905,
       "Global File Name", request, "ADMIN.JO", "Unknown", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedTexts texts;
    texts.source = c.source;
    // The dialog takes a pointer to modifiable bytes and does not get a length from the vector, so
    // it works on this copy, which outlives it, with `received` as the limit.
    std::vector<uint8_t> entry = c.entry;
    const size_t received = c.received != 0 ? c.received : entry.size();
    ConFViewWnd dialog(nullptr, &texts, reinterpret_cast<distn_entry*>(entry.data()), received, c.qtype, c.local);
    kvxtest::show_driven(gui_app_.app(), dialog, c.frame, [&](GuiProcess& gui) {
      const Json dump = gui.step(artifacts_, c.name);
      const auto text = [&](int id) { return control(dump, c.frame, id)["text"].asString(); };
      ASSERT_NE(kvxtest::shown_frame(dump, c.frame), nullptr);
      const std::string title = c.local != 0 ? "Local Request Details" : "Remote Request Details";
      // Only the beginning of the title is compared, so the window may add to it.
      EXPECT_EQ((*kvxtest::shown_frame(dump, c.frame))["title"].asString().rfind(title, 0), 0u);
      EXPECT_EQ(text(kCommand), "Send File");
      EXPECT_EQ(text(kObjectLabel), c.object_label);
      EXPECT_EQ(text(kTarget), "SRVB");
      EXPECT_EQ(text(kSource), c.source);
      EXPECT_EQ(control(dump, c.frame, kSourceLabel)["enabled"].asBool(), !c.source.empty());
      EXPECT_EQ(text(kOriginator), c.originator);
      // The day is looked for alone, since the order and separators of the date depend on the
      // format loaded above.
      EXPECT_NE(text(kDate).find("28"), std::string::npos) << text(kDate);
      EXPECT_EQ(text(kRequestId), c.request_id);
      if (c.state.empty()) {
        EXPECT_TRUE(control(dump, c.frame, kState).isNull()) << "no state field";
      } else {
        EXPECT_EQ(text(kState), c.state);
      }
      const Json& list = control(dump, c.frame, kServers);
      // An entry with no servers still has its list, only empty; the forms without a list must not
      // have the control at all.
      EXPECT_EQ(!list.isNull(), c.list);
      if (c.list) {
        EXPECT_TRUE(list["visible"].asBool());
        std::vector<std::vector<std::string>> rows;
        for (const Json& r : list["rows"].items()) {
          rows.emplace_back();
          for (const Json& cell : r["cells"].items()) rows.back().push_back(cell.asString());
        }
        EXPECT_EQ(rows, c.rows);
      }
      leave(gui, c.frame, kOk);
    });
  }
  EXPECT_TRUE(road::has(log(), "KVXGI009I: The GUI met a value it does not know: 9 (")) << "the unknown state logged";
}

// A distribution read again by its position in the queue, as the details
// of an STS queue's row are, answered by the executor as the server
// answers: the entry asked for is handed back with the bytes that came; a
// position past the end (the distribution left: no entry, "no more"), the
// distribution that moved up into its place, an entry shorter than one and
// a count of more entries than the block holds say 7528 instead of handing
// back the request block's own bytes.
TEST_F(GuiQueueDialogs, ADistributionReadAgainIsTheOneAskedForOrTheDetailsCannotBeViewed) {
  // Room for one server row and 4 bytes more: the variable part that the listed entry announces
  // and that the read has to ask for.
  constexpr uint16_t kServerList = sizeof(DISTN_SERVER) + 4;
  constexpr uint32_t kAsked = 77;
  const std::string no_details =
      "Cannot view the request details. \n\r\nThe request may already be deleted  \n\r\nor currently executing.";
  // `count`, `entry_len`, `rc` and `dist_id` are written into the answer; `read` says whether an
  // entry must come back, and `received` how many bytes of it.
  struct Case {
    std::string name;
    uint16_t count, entry_len, rc;
    uint32_t dist_id;
    bool read;
    size_t received;
  };
  // An entry length of 4000 is cut to DISTN_ENTRY_LEN + kServerList, the room that was asked for.
  // In the case of the one that moved up, the answer holds a whole entry with id 78, and only the
  // comparison with 77 shows that it is the wrong one.
  const std::vector<Case> cases{
      {"the entry asked for", 1, DISTN_ENTRY_LEN + kServerList, 0, kAsked, true, DISTN_ENTRY_LEN + kServerList},
      {"a longer entry is cut to the room asked for", 1, 4000, 0, kAsked, true, DISTN_ENTRY_LEN + kServerList},
      {"gone: no entry past the end", 0, DISTN_ENTRY_LEN + kServerList, RB_NO_MORE, 0, false, 0},
      {"gone: another moved up into its place", 1, DISTN_ENTRY_LEN + kServerList, RB_NO_MORE, kAsked + 1, false, 0},
      {"shorter than an entry", 1, DISTN_ENTRY_LEN - 20, 0, kAsked, false, 0},
      {"a count of more entries than the block holds", 100, DISTN_ENTRY_LEN + kServerList, 0, kAsked, false, 0},
  };
  distn_entry listed{};
  listed.dist_id = kAsked;
  listed.vector = DISTN_SERVER_LIST;
  listed.vector_len = kServerList;
  tc_queue_id queue{};
  std::snprintf(queue.connection_name, sizeof queue.connection_name, "GQDCONN");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block has the same size in all cases, which is what makes a count of 100 more than it
    // can hold.
    rb_peer::Exchange answer{RB_DISPLAY_TCQ, {}, std::vector<uint8_t>(DQ_BLOCK_LEN + kServerList), c.rc};
    uint8_t* b = answer.answer.data();
    co::bytes::store16le(b + RB_OFF_RC, c.rc);
    co::bytes::store16le(b + RB_DQ_COUNT, c.count);
    co::bytes::store16le(b + RB_DQ_ENTRY_LEN, c.entry_len);
    co::bytes::store32le(b + RB_DQ_ENTRIES, c.dist_id);
    // One server is announced in the entry, which the row count at the end has to give back.
    co::bytes::store16le(b + RB_DQ_ENTRIES + DISTN_SERVER_COUNT, 1);
    const std::filesystem::path file = dir() / "dq.rec";
    msg_test::write_file(file, rb_peer::record_text({answer}));
    end_executor();
    start_executor({"--answer", "DQ#1:" + file.string()});
    logon(user_, password_);
    // Starts at a value no case expects, so a failed read must set it to 0 itself to pass.
    size_t received = 99;
    distn_entry* read = nullptr;
    std::string box;
    kvxtest::run_driven(gui_app_.app(), [&] {
      read = get_server_list(nullptr, 7509, queue, TCQ_CMD, 0, &listed, &received);
    }, [&](GuiProcess& gui) {
      Json dump;
      // A good read should bring no box, so the wait for one is short and running out is the
      // normal end, leaving `box` empty. A failed read gets the full 30 seconds.
      if (!kvxtest::gui_wait([&] { return !(dump = gui.dump())["boxes"].items().empty(); }, c.read ? 2 : 30)) return;
      box = dump["boxes"][0]["text"].asString();
      EXPECT_TRUE(gui.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    });
    EXPECT_EQ(read != nullptr, c.read);
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(box, c.read ? "" : no_details);
    // The entry handed back belongs to the caller, so it is freed here; a failed read returns null
    // and leaves nothing to free.
    if (read != nullptr) {
      EXPECT_EQ(read->dist_id, kAsked);
      EXPECT_EQ(distn_server_rows(reinterpret_cast<const uint8_t*>(read), received), 1u);
      co_free_int(tws, read, "distn_info");
    }
  }
}

// A Start the server refuses shows the text its code has in the return-code
// table, or the dialog's own for a code outside it, and the display stays
// as the last read showed it.
TEST_F(GuiQueueDialogs, AStartThatFailsSaysWhyAndKeepsTheDisplay) {
  struct Case {
    std::string code, text;
  };
  // 1008 has a text in the return-code table, 7777 has none and falls back to the dialog's own.
  const std::vector<Case> cases{
      {"1008", "Failed to change SNA/DS communications state - currently in use."},
      {"7777", "Failed to start the network communications."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The code to refuse with is fixed at the executor's start, so each case needs a new executor
    // and a new logon.
    end_executor();
    start_executor({"--refuse", "MC#1:" + c.code});
    logon(user_, password_);
    NetworkStatusWnd dialog(nullptr);
    kvxtest::show_driven(gui_app_.app(), dialog, kNetworkStatus, [&](GuiProcess& gui) {
      Json dump = gui.step(artifacts_, "before " + c.code);
      std::vector<std::string> before;
      // The states are kept as they are found and compared after the refusal, so the test does not
      // depend on which states the server reports.
      for (const auto& row : kRows) before.push_back(control(dump, kNetworkStatus, row[0])["text"].asString());
      // The controller is not started here: its Start may be pressed.
      EXPECT_EQ(box_after(gui, "click 1210 " + std::to_string(kRows[0][1])), c.text);
      dump = gui.step(artifacts_, "refused " + c.code);
      for (size_t i = 0; i < std::size(kRows); ++i)
        EXPECT_EQ(control(dump, kNetworkStatus, kRows[i][0])["text"].asString(), before[i]) << i;
      leave(gui, kNetworkStatus, kOk);
    });
  }
}

// The server itself refuses the 'MC' of a user without the queue-manage
// right, sent through the kit as that user's GUI would send it: the
// transmission services stay as they were.
TEST_F(GuiQueueDialogsLowUser, TheServerRefusesTheStopOfAUserWithoutTheManageRight) {
  // The whole STAT output is compared before and after, so a change in any of the services would
  // be seen, not only in the one addressed.
  const std::string before = qlon({"STAT"}).out;
  // The request skips the dialog, which hides the buttons from this user, and goes out under the
  // low user's logon from SetUp. The cast reduces the result to 16 bits for the comparison.
  EXPECT_EQ(static_cast<uint16_t>(rbapi_manage_comms(16, nullptr, 7501)), 0x3002);
  EXPECT_EQ(qlon({"STAT"}).out, before);
}

}  // namespace
