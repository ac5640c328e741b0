// The send and retrieve requests of qlongui and their dialogs, driven
// through the UI test port (a PNG and a dump per step): in the test's own
// process over a real server's session, the compression dialog over a
// record of the test's, the send and retrieve options, and the send and
// retrieve dialogs with their blocks read from the executor's recording
// against a table written by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/compress.h"
#include "mora/co/glob.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "platform/install.h"
#include "tests/road.h"
#include "tests/support/cross_servers.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_app_session.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_logon.h"
#include "tests/support/rb_blocks.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/cmdialogs/mrxgipcm.h"
#include "ui/cmdialogs/mrxgipse.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/request_dialogs/mrxgipsr.h"

// The test is a GUI process without a program's own start and idle work.
void App::Start(const int, const char**) {}
void App::Idle(int) {}

using kvxtest::GuiProcess;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;

namespace {

constexpr const char* kServer = "GSRSRV";
constexpr const char* kCf = "PKG.A.REF.1";
constexpr const char* kWorkstation = "GSRWS";
constexpr const char* kOnB = "PKG.B.REF.1";  // a change file of B's own
constexpr int kResults = 1065;
// How LSRQ lists a request that ended well.
constexpr const char* kSuccessful = "Status . . . . . . . . . . . . . : SUCCESSFUL";

const Json& control(const Json& dump, int frame, int id) {
  static const Json none;
  const Json* f = kvxtest::shown_frame(dump, frame);
  return f != nullptr ? (*f)["controls"].withId(id) : none;
}
bool on(const Json& dump, int frame, int id, const char* what) { return control(dump, frame, id)[what].asBool(); }
// The row of list `list` that shows `name`, chosen (`add`: beside the
// rows chosen before).
std::string pick(GuiProcess& gui, int frame, const std::string& name, bool add = false) {
  int i = 0;
  const Json dump = gui.dump();
  for (const Json& r : control(dump, frame, 4381)["rows"].items()) {
    if (r["cells"][0].asString() == name)
      return "click " + std::to_string(frame) + " 4381 " + std::to_string(i) + (add ? " ctrl" : "");
    ++i;
  }
  ADD_FAILURE() << name << " is not listed";
  return "sync";
}

// Which dialog a case opens.
enum class Kind { send, retrieve, typed };

// A dialog of the test's own process over a real server's session, with
// one catalogued change file and two targets.
class GuiSendDialogs : public gui_session::GuiAppSession {
 protected:
  GuiSendDialogs()
      : GuiAppSession({kServer, "GSRNET", "GSRALL", "GSRADM", "gsr-pw-1", "GSRNONE", "GSRLOW", "gsr-low-1"}) {}
  void SetUp() override {
    kvxtest::gui_environment();
    GuiAppSession::SetUp();
    if (HasFatalFailure()) return;
    _thisApp = new App;
    OS_GET_DATETIME_FORMAT(tws->datetime_format);
    co_tcb(ctx_)->rbapi_callback = reinterpret_cast<void*>(&gi_rbapi_callback);
    artifacts_ = kvxtest::current_gui_artifacts();
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    build(kCf, "pkga");
    if (HasFatalFailure()) return;
    for (const char* t : {"GSRT1", "GSRT2", kWorkstation}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
    start_server_and_agent();
  }
  void TearDown() override {
    delete _thisApp;
    _thisApp = nullptr;
    GuiAppSession::TearDown();
  }
  // The GUI's own target another than the server, as on an
  // administrator's workstation: the files-from choice is offered.
  void own_target(const char* name) {
    std::memset(tws->start_api_data + RB_ON_TARGET, 0, 64);
    std::memcpy(tws->start_api_data + RB_ON_TARGET, name, std::strlen(name));
  }
  // The dialog of `kind` as the catalog window fills it (the catalog's
  // change file, none for the typed name's; the targets), the GUI's own
  // target `own` and the session's rights `rights`.
  std::unique_ptr<SendRetrieveDlg> open_dialog(Kind kind, const char* own, uint32_t rights, int* frame) {
    own_target(own);
    gi_set_rights(rights);
    std::unique_ptr<SendRetrieveDlg> dialog;
    if (kind == Kind::send) {
      *frame = SelectedSendWnd::kDialogId;
      dialog = std::make_unique<SelectedSendWnd>(nullptr);
    } else if (kind == Kind::retrieve) {
      *frame = SelectedRetrieveWnd::kDialogId;
      dialog = std::make_unique<SelectedRetrieveWnd>(nullptr);
    } else {
      *frame = CatalogRetrieveWnd::kDialogId;
      dialog = std::make_unique<CatalogRetrieveWnd>(nullptr);
    }
    if (kind != Kind::typed) {
      short count = 1;
      dialog->SetFiles(selection({kCf}), &count);
    }
    dialog->SetCatTargets();
    return dialog;
  }
  // The change files as the catalog window hands them over.
  GI_CATALOG_ENTRY* selection(const std::vector<std::string>& names, const std::vector<uint8_t>& states = {}) {
    auto* files = static_cast<GI_CATALOG_ENTRY*>(
        co_malloc(tws, sizeof(GI_CATALOG_ENTRY) * names.size(), CO_TSKMEM, "catalog_sel"));
    for (size_t i = 0; i < names.size(); ++i) {
      files[i] = GI_CATALOG_ENTRY{};
      std::snprintf(files[i].name, sizeof files[i].name, "%s", names[i].c_str());
      EXPECT_EQ(co_dot_to_glob(ctx_, &files[i].entry.glob, names[i].c_str()), 0);
      if (i < states.size()) files[i].entry.reserved = states[i];
    }
    return files;
  }
  // The dialog over the catalog's change file (none for the typed name's)
  // and the targets; `steps`, then the action button and the results list
  // closed, then the dialog: the summary of the results.
  std::string submit(SendRetrieveDlg& dialog, int frame, const std::string& step,
                     const std::function<void(GuiProcess&)>& steps) {
    std::string summary;
    kvxtest::show_driven(app(), dialog, frame, [&](GuiProcess& gui) {
      steps(gui);
      gui.step(artifacts_, step);
      EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " 4380"));
      Json dump;
      EXPECT_TRUE(gui_wait([&] {
        dump = gui.dump();
        return kvxtest::shown_frame(dump, kResults) != nullptr || !dump["boxes"].items().empty();
      }, 60)) << kvxtest::shown_summary(dump);
      for (const Json& box : dump["boxes"].items()) {
        ADD_FAILURE() << "a box: " << box["text"].asString();
        gui.act("press " + std::to_string(box["id"].asInt()) + " ok");
      }
      if (!kvxtest::wait_frame(gui, kResults).isNull()) {
        summary = gui.dump()["windows"].withId(kResults)["controls"].withId(4434)["text"].asString();
        EXPECT_TRUE(gui.act("click 1065 4001"));
      }
      kvxtest::end_left_open(gui, {});
      EXPECT_EQ(gui.request("click " + std::to_string(frame) + " 4382"), "ok");
    });
    return summary;
  }
  // The 'SR' blocks recorded so far.
  std::vector<gui_session::Sent> blocks() { return gui_session::of_code(gui_session::exchanges(record()), "SR"); }

  std::string artifacts_;
};

dc_compress named(const char* name, const char* parms, uint16_t ccsid) {
  dc_compress c{};
  c.kind = DC_COMP_NAMED;
  std::strncpy(c.name, name, sizeof c.name - 1);
  std::strncpy(c.parms, parms, sizeof c.parms - 1);
  c.ccsid = ccsid;
  return c;
}

// Each case opens the dialog over its record and flag, checks the radio
// button it opens on and whether the user's fields are enabled, runs its
// clicks and typing, and compares what the record and flag hold after.
TEST_F(GuiSendDialogs, TheCompressionDialogStoresWhatItsChoiceSaysAndOnlyOnOk) {
  using C = CompressionWnd;
  constexpr int F = C::kDialogId;
  const auto click = [](unsigned id) { return "click 1012 " + std::to_string(id); };
  const uint16_t own_ccsid = co_get_ccsid(tws);
  const dc_compress none{}, lzw = named(DC_QLONLZW, "", 0xFFFF), mine = named("MYCOMP", "FAST LEVEL", 850);
  dc_compress sna{};
  sna.kind = DC_COMP_SCB;
  struct Case {
    const char* name;
    dc_compress start;
    uint8_t flag;
    DialogMode mode;
    unsigned opens_on;
    bool user_fields;
    std::vector<std::string> steps;
    int result;
    dc_compress stored;
    uint8_t stored_flag;
  };
  const std::vector<Case> cases{
      {"kind 0 opens as LZW and is stored as QLONLZW without a CCSID", none, 0, 0, C::kLzw, false,
       {click(4001)}, 4001, lzw, 0},
      {"QLONLZW opens as LZW, its fields greyed", lzw, 1, 0, C::kLzw, false, {click(4001)}, 4001, lzw, 1},
      {"a user algorithm typed as QLONLZW takes this workstation's CCSID", none, 0, 0, C::kLzw, false,
       {click(C::kUser), "text 1012 4287 QLONLZW", click(4001)}, 4001, named(DC_QLONLZW, "", own_ccsid), 0},
      {"a user algorithm named QLONLZW reopens as LZW", named(DC_QLONLZW, "", own_ccsid), 0, 0, C::kLzw, false,
       {click(2)}, 2, named(DC_QLONLZW, "", own_ccsid), 0},
      {"SNA after User defined stores kind 1 and zeros, not the typed name", mine, 0, 0, C::kUser, true,
       {click(C::kSna), click(4001)}, 4001, sna, 0},
      {"User defined with an empty parameter, already compressed", none, 0, 0, C::kLzw, false,
       {click(C::kUser), "text 1012 4287 MYCOMP", click(C::kCompressed), click(4001)}, 4001,
       named("MYCOMP", "", own_ccsid), 1},
      {"SNA opens as SNA", sna, 1, 0, C::kSna, false, {click(C::kCompressed), click(4001)}, 4001, sna, 0},
      {"Cancel after other choices leaves record and flag", mine, 1, 0, C::kUser, true,
       {click(C::kLzw), click(C::kCompressed), click(2)}, 2, mine, 1},
      {"display mode: choices greyed, no Cancel, OK writes nothing", none, 1, kDisplayMode, C::kLzw, false,
       {click(C::kSna), click(4001)}, 4001, none, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dc_compress record = c.start;
    uint8_t flag = c.flag;
    C dialog(nullptr, &flag, &record, c.mode);
    kvxtest::show_driven(app(), dialog, F, [&](GuiProcess& gui) {
      const Json dump = gui.step(artifacts_, c.name);
      EXPECT_TRUE(has((*kvxtest::shown_frame(dump, F))["title"].asString(), "Compression Algorithm"));
      for (unsigned id : {C::kLzw, C::kSna, C::kUser}) {
        EXPECT_EQ(on(dump, F, id, "checked"), id == c.opens_on) << id;
        EXPECT_EQ(on(dump, F, id, "enabled"), c.mode != kDisplayMode) << id;
      }
      EXPECT_EQ(on(dump, F, C::kCompressed, "checked"), c.flag == 1);
      EXPECT_EQ(on(dump, F, C::kCompressed, "enabled"), c.mode != kDisplayMode);
      for (unsigned id : {C::kName, C::kParms, C::kParmsLabel})
        EXPECT_EQ(on(dump, F, id, "enabled"), c.user_fields) << id;
      if (c.user_fields) {
        EXPECT_EQ(control(dump, F, C::kName)["text"].asString(), "MYCOMP");
      }
      EXPECT_EQ(control(dump, F, 2).isNull() || !on(dump, F, 2, "visible"), c.mode == kDisplayMode);
      for (const std::string& step : c.steps) {
        EXPECT_TRUE(gui.act(step)) << step;
        if (step == click(C::kUser)) {
          const Json now = gui.dump();
          for (unsigned id : {C::kName, C::kParms, C::kParmsLabel}) EXPECT_TRUE(on(now, F, id, "enabled")) << id;
        }
      }
      kvxtest::end_dialog(gui, F);
    });
    EXPECT_EQ(dialog.GetResult(), c.result);
    EXPECT_EQ(std::memcmp(&record, &c.stored, sizeof record), 0)
        << "kind " << int(record.kind) << " name '" << std::string(record.name, strnlen(record.name, 13))
        << "' ccsid " << record.ccsid;
    EXPECT_EQ(flag, c.stored_flag);
  }
}

// User defined without a name: the box says so, the focus goes back to
// the name, the dialog stays and nothing is written.
TEST_F(GuiSendDialogs, AUserAlgorithmWithoutANameIsRefusedAndTheDialogStays) {
  dc_compress record{};
  uint8_t flag = 0;
  CompressionWnd dialog(nullptr, &flag, &record, 0);
  constexpr int F = CompressionWnd::kDialogId;
  kvxtest::show_driven(app(), dialog, F, [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act("click 1012 4256"));
    EXPECT_TRUE(gui.act("click 1012 4001"));
    Json dump;
    ASSERT_TRUE(gui_wait([&] { return !(dump = gui.dump())["boxes"].items().empty(); }, 30));
    gui.step(artifacts_, "no name");
    EXPECT_TRUE(has(dump["boxes"][0]["text"].asString(), "The user compression algorithm name is not specified."));
    EXPECT_EQ(dump["boxes"][0]["title"].asString(), "Catalog");
    EXPECT_TRUE(gui.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    ASSERT_TRUE(gui_wait([&] { return on(dump = gui.dump(), F, CompressionWnd::kName, "focus"); }, 30))
        << kvxtest::shown_summary(dump);
    EXPECT_TRUE(gui.act("click 1012 2"));
    kvxtest::end_dialog(gui, F);
  });
  EXPECT_EQ(dialog.GetResult(), 2);
  EXPECT_EQ(record.kind, 0);
}

std::string text_at(const std::vector<uint8_t>& b, size_t at, size_t n = 64) {
  const auto* p = reinterpret_cast<const char*>(b.data() + at);
  return std::string(p, strnlen(p, n));
}
bool zero(const std::vector<uint8_t>& b, size_t at, size_t n) {
  for (size_t i = at; i < at + n; ++i)
    if (b[i] != 0) return false;
  return true;
}
std::string dotted(const std::vector<uint8_t>& b, size_t at) {
  dc_glob g{};
  std::memcpy(&g, b.data() + at, sizeof g);
  char text[80] = {};
  co_glob_to_dot(tws, text, &g);
  return text;
}


// The fields a send or retrieve block holds beyond the bases', written by
// hand from the request type's layout: 446 type 10, 448 the kind, 516
// cleared, the change file's name moved from 1554 (cleared, kind 4 at 1630)
// to 1466 (kind 1 at 1542), 1822 where the files come from, the options at
// 1952 (first word 1, replace at 1954), the catalog record at 2012 when it
// was read and the key's mask at 2092, the first target name at 5256.
TEST_F(GuiSendDialogs, EachBlockCarriesTheFieldsOfItsRequestAsTheTableSays) {
  ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
  const uint32_t rights = gi_rights();
  struct Case {
    const char* name;
    Kind kind;
    const char* own;  // the GUI's own target
    uint32_t more_rights;
    std::vector<std::string> steps;  // after the target is chosen
    const char* target;
    uint32_t flags;
    std::string source, first;
    uint16_t replace;
    bool record;
    uint32_t dak;
  };
  const std::vector<Case> cases{
      {"send from the local target, replacing, with the second key", Kind::send, kWorkstation, RB_AUTH_REMOTE_ADMIN,
       {"click 215 5148", "click 215 5583", "select 215 5522 2"}, "GSRT1", 1, kWorkstation, "GSRT1", 3, true, 0x2},
      {"send from the server, the file kept", Kind::send, kWorkstation, 0, {"click 215 4125"}, "GSRT2", 1, kServer,
       "GSRT2", 2, true, 0},
      {"retrieve to the local target with the first key", Kind::retrieve, kWorkstation, 0,
       {"click 216 5583", "select 216 5522 1"}, "GSRT1", 2, "GSRT1", kWorkstation, 2, true, 0x1},
      {"retrieve to the server reads no catalog record", Kind::retrieve, kWorkstation, 0, {"click 216 4125"}, "GSRT1",
       2, "GSRT1", kServer, 2, false, 0},
      {"retrieve of a typed name to the local target", Kind::typed, kWorkstation, 0,
       {"text 1043 4074 " + std::string(kCf)}, "GSRT2", 2, "GSRT2", kWorkstation, 2, true, 0},
      {"retrieve where the own target is the server: no choice, no record", Kind::retrieve, kServer, 0, {}, "GSRT2",
       2, "GSRT2", kServer, 2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int frame = 0;
    std::unique_ptr<SendRetrieveDlg> dialog = open_dialog(c.kind, c.own, rights | c.more_rights, &frame);
    const size_t before = blocks().size();
    const std::string summary = submit(*dialog, frame, c.name, [&](GuiProcess& gui) {
      EXPECT_TRUE(gui.act(pick(gui, frame, c.target)));
      for (const std::string& step : c.steps) EXPECT_TRUE(gui.act(step)) << step;
    });
    EXPECT_EQ(summary, "Request scheduled successfully");
    const std::vector<gui_session::Sent> now = blocks();
    ASSERT_EQ(now.size(), before + 1);
    const std::vector<uint8_t>& b = now.back().block;
    EXPECT_EQ(co::bytes::load16le(&b[446]), QE_TYPE_FETCH);
    EXPECT_EQ(co::bytes::load32le(&b[448]), c.flags);
    EXPECT_TRUE(zero(b, 516, 64));
    EXPECT_EQ(dotted(b, 1466), kCf);
    EXPECT_EQ(co::bytes::load16le(&b[1542]), 1);
    EXPECT_TRUE(zero(b, 1554, 76));
    EXPECT_EQ(co::bytes::load16le(&b[1630]), 4);
    EXPECT_EQ(text_at(b, 1822), c.source);
    EXPECT_EQ(co::bytes::load16le(&b[1952]), 1);
    EXPECT_EQ(co::bytes::load16le(&b[1954]), c.replace);
    EXPECT_EQ(co::bytes::load16le(&b[1956]), 0);
    EXPECT_EQ(co::bytes::load16le(&b[1958]), 0);
    if (c.record)
      EXPECT_EQ(dotted(b, 2012), kCf);
    else
      EXPECT_TRUE(zero(b, 2012, 2464));
    EXPECT_EQ(co::bytes::load32le(&b[2092]), c.dak);
    EXPECT_EQ(co::bytes::load16le(&b[5252]), 1);
    EXPECT_EQ(text_at(b, 5256), c.first);
  }
}

// The server's data access key table with names in its first two entries
// only: the other 30 are empty.
void sparse_key_table(CO_CTX ctx) {
  ak_table table{};
  for (int i = 0; i < DB_AK_KEYS; ++i) table.entry[i].acc_key = 1u << i;
  std::strcpy(table.entry[0].short_name, "PAYROLL");
  std::strcpy(table.entry[1].short_name, "SALES");
  const char* key = "";
  const uint16_t rc = db_put(ctx, DB_DAK, 1, &key, &table, sizeof table);
  ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
}

// The choices each dialog opens with, by the logon answer, the rights and
// the server's key table, and how they answer the user's clicks.
TEST_F(GuiSendDialogs, TheChoicesOpenAsTheLogonTheRightsAndTheKeyTableSay) {
  const uint32_t rights = gi_rights();
  using Check = std::function<void(GuiProcess&, SendRetrieveDlg&, int frame)>;
  const auto visible = [](GuiProcess& gui, int frame, int id) { return on(gui.dump(), frame, id, "visible"); };
  const auto enabled = [](GuiProcess& gui, int frame, int id) { return on(gui.dump(), frame, id, "enabled"); };
  struct Case {
    const char* name;
    Kind kind;
    const char* own;
    uint32_t more_rights;
    std::function<void()> before;
    Check check;
  };
  const std::vector<Case> cases{
      {"the server's key table unreadable: the combo empty and greyed, no key", Kind::send, kWorkstation, 0, [] {},
       [&](GuiProcess& gui, SendRetrieveDlg& d, int f) {
         EXPECT_TRUE(control(gui.dump(), f, 5522)["items"].items().empty());
         EXPECT_FALSE(enabled(gui, f, 5522));
         EXPECT_TRUE(gui.act("click 215 5583"));
         EXPECT_EQ(d.chosen_dak(), 0u);
       }},
      {"33 keys, empty names too, greyed until the box is checked", Kind::send, kWorkstation, 0,
       [&] { sparse_key_table(ctx_); },
       [&](GuiProcess& gui, SendRetrieveDlg& d, int f) {
         const Json items = control(gui.dump(), f, 5522)["items"];
         ASSERT_EQ(items.items().size(), 33u);
         EXPECT_EQ(items[0].asString(), "NONE");
         EXPECT_EQ(items[2].asString(), "SALES");
         EXPECT_EQ(items[32].asString(), "");
         EXPECT_FALSE(enabled(gui, f, 5522));
         EXPECT_TRUE(gui.act("click 215 5583"));
         EXPECT_TRUE(enabled(gui, f, 5522));
         EXPECT_TRUE(gui.act("select 215 5522 2"));
         EXPECT_EQ(d.chosen_dak(), 0x2u);
         EXPECT_TRUE(gui.act("select 215 5522 0"));
         EXPECT_EQ(d.chosen_dak(), 0u) << "NONE";
         EXPECT_TRUE(gui.act("click 215 5583"));
         EXPECT_FALSE(enabled(gui, f, 5522));
         EXPECT_EQ(d.chosen_dak(), 0u);
       }},
      {"the own target is the server: no files-from choice", Kind::send, kServer, 0, [] {},
       [&](GuiProcess& gui, SendRetrieveDlg& d, int f) {
         for (int id : {4408, 4124, 4125}) EXPECT_FALSE(visible(gui, f, id)) << id;
         EXPECT_EQ(d.FilesFrom(), 2);
       }},
      {"another own target starts on Local target; the buttons switch it", Kind::retrieve, kWorkstation, 0, [] {},
       [&](GuiProcess& gui, SendRetrieveDlg& d, int f) {
         EXPECT_TRUE(on(gui.dump(), f, 4124, "checked"));
         EXPECT_FALSE(on(gui.dump(), f, 4125, "checked"));
         EXPECT_EQ(d.FilesFrom(), 1);
         EXPECT_TRUE(gui.act("click 216 4125"));
         EXPECT_EQ(d.FilesFrom(), 0);
         EXPECT_TRUE(on(gui.dump(), f, 4125, "checked"));
         EXPECT_FALSE(on(gui.dump(), f, 4124, "checked"));
         EXPECT_TRUE(gui.act("click 216 4124"));
         EXPECT_EQ(d.FilesFrom(), 1);
       }},
      {"a UI-only own target: no choice", Kind::retrieve, kWorkstation, 0,
       [] { tws->start_api_data[RB_ON_TARGET_TYPE] |= 0x01; },
       [&](GuiProcess& gui, SendRetrieveDlg& d, int f) {
         EXPECT_FALSE(visible(gui, f, 4124));
         EXPECT_EQ(d.FilesFrom(), 2);
         tws->start_api_data[RB_ON_TARGET_TYPE] &= static_cast<uint8_t>(~0x01);
       }},
      {"without remote administration the replace box is hidden", Kind::send, kWorkstation, 0, [] {},
       [&](GuiProcess& gui, SendRetrieveDlg&, int f) { EXPECT_FALSE(visible(gui, f, 5148)); }},
      {"with remote administration and the retrieve right it shows, unchecked", Kind::send, kWorkstation,
       RB_AUTH_REMOTE_ADMIN, [] {},
       [&](GuiProcess& gui, SendRetrieveDlg&, int f) {
         EXPECT_TRUE(visible(gui, f, 5148));
         EXPECT_FALSE(on(gui.dump(), f, 5148, "checked"));
       }},
      {"a server without communications: compression greyed, remote kinds left out", Kind::send, kWorkstation,
       RB_AUTH_NO_COMMS, [] {},
       [&](GuiProcess& gui, SendRetrieveDlg& d, int f) {
         EXPECT_FALSE(enabled(gui, f, 4133));
         EXPECT_EQ(d.TargetFilter().show & 0x04, 0x04);
         EXPECT_EQ(d.TargetFilter().type_mask & 0x80, 0);
       }},
      {"a retrieve takes one target: a second row replaces the first", Kind::retrieve, kWorkstation, 0, [] {},
       [&](GuiProcess& gui, SendRetrieveDlg& d, int f) {
         EXPECT_TRUE(gui.act(pick(gui, f, "GSRT1")));
         EXPECT_TRUE(gui.act(pick(gui, f, "GSRT2", true)));
         EXPECT_EQ(d.Rows().GetNoSelected(), 1);
         EXPECT_STREQ(static_cast<TRG_GRP_INFO*>(d.Rows().GetFirstSelected())->name, "GSRT2");
       }},
      {"the typed name's button waits for a name", Kind::typed, kWorkstation, 0, [] {},
       [&](GuiProcess& gui, SendRetrieveDlg&, int f) {
         EXPECT_FALSE(enabled(gui, f, 4380));
         for (int id : {4249, 5583, 5522, 5364}) EXPECT_FALSE(visible(gui, f, id)) << id;
         EXPECT_TRUE(gui.act("text 1043 4074 PKG.A.REF.1"));
         EXPECT_TRUE(enabled(gui, f, 4380));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    int frame = 0;
    std::unique_ptr<SendRetrieveDlg> dialog = open_dialog(c.kind, c.own, rights | c.more_rights, &frame);
    kvxtest::show_driven(app(), *dialog, frame, [&](GuiProcess& gui) {
      gui.step(artifacts_, c.name);
      c.check(gui, *dialog, frame);
      kvxtest::end_left_open(gui, {});
      EXPECT_EQ(gui.request("click " + std::to_string(frame) + " 4382"), "ok");
    });
  }
  gi_set_rights(rights);
}

// The catalog window's process, as far as a request dialog asks: its
// target filter.
class CatalogStandIn : public Window, public CatalogChoice {
 public:
  unsigned short get_selections(GI_CATALOG_ENTRY**, short* count) override {
    *count = 0;
    return 0;
  }
  rb_filter_tg* target_filter() override { return &filter_; }

 private:
  rb_filter_tg filter_{};
};

// In the catalog window's process a typed name that is no change file's
// (its level no number) is refused: the box says so, the focus goes back
// to the name and nothing is sent.
TEST_F(GuiSendDialogs, ABadTypedNameIsRefusedWithTheFocusBackInTheField) {
  own_target(kWorkstation);
  CatalogStandIn catalog;
  tws->own_window = &catalog;
  CatalogRetrieveWnd dialog(nullptr);
  dialog.SetCatTargets();
  constexpr int F = CatalogRetrieveWnd::kDialogId;
  const size_t before = blocks().size();
  kvxtest::show_driven(app(), dialog, F, [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act(pick(gui, F, "GSRT1")));
    EXPECT_TRUE(gui.act("text 1043 4074 PKG.A.REF.X"));
    EXPECT_TRUE(gui.act("click 1043 4380"));
    Json dump;
    ASSERT_TRUE(gui_wait([&] { return !(dump = gui.dump())["boxes"].items().empty(); }, 30));
    gui.step(artifacts_, "refused");
    EXPECT_EQ(dump["boxes"][0]["title"].asString(), "Catalog");
    EXPECT_TRUE(gui.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    EXPECT_TRUE(gui_wait([&] { return on(dump = gui.dump(), F, 4074, "focus"); }, 30)) << kvxtest::shown_summary(dump);
    EXPECT_EQ(kvxtest::shown_frame(dump, kResults), nullptr);
    EXPECT_EQ(gui.request("click 1043 4382"), "ok");
  });
  tws->own_window = nullptr;
  EXPECT_EQ(blocks().size(), before);
}

// The user who has no right sends the block the send dialog built for the
// administrator: the server refuses it.
TEST_F(GuiSendDialogs, TheSendBlockOfAUserWithoutTheRightIsRefused) {
  own_target(kServer);
  SelectedSendWnd dialog(nullptr);
  short count = 1;
  dialog.SetFiles(selection({kCf}), &count);
  dialog.SetCatTargets();
  EXPECT_EQ(submit(dialog, SelectedSendWnd::kDialogId, "administrator",
                   [&](GuiProcess& gui) { EXPECT_TRUE(gui.act(pick(gui, SelectedSendWnd::kDialogId, "GSRT1"))); }),
            "Request scheduled successfully");
  const std::vector<gui_session::Sent> sent = blocks();
  ASSERT_FALSE(sent.empty());
  std::vector<uint8_t> block = sent.back().block;
  const std::string before = qlon({"LSRQ"}).out;
  rbapi_stop_api();
  logon(names_.low_user, names_.low_password);
  if (HasFatalFailure()) return;
  std::memcpy(block.data() + 8, tws->session_handle, sizeof tws->session_handle);
  const uint16_t rc = gui_rbapi(block.data(), nullptr, 0);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(co::bytes::load16le(block.data() + RB_OFF_RC), rc);
  EXPECT_EQ(qlon({"LSRQ"}).out, before) << "no request was made";
}

// The compression options over a record of the test's: the compression
// button follows "Compressed" in either group, and the record changes only
// on OK, the compression dialog's choice included.
TEST_F(GuiSendDialogs, TheCompressionOptionsWriteTheirCallersRecordOnlyOnOk) {
  using S = SendRetOptionsWnd;
  const auto click = [](int frame, unsigned id) { return "click " + std::to_string(frame) + " " + std::to_string(id); };
  struct Case {
    const char* name;
    int show;
    DialogMode mode;
    std::vector<std::pair<unsigned, bool>> clicks;  // a click, then whether 4088 is enabled
    bool sna;     // the compression dialog opened, SNA chosen and OK
    int ends_with;
    uint16_t transmit, store;
    uint8_t kind, state;
  };
  const std::vector<Case> cases{
      {"Compressed in either group enables the button, neither greys it", 1, 0,
       {{S::kStoreCompressed, true}, {S::kTransmitCompressed, true}, {S::kTransmitAsIs, true},
        {S::kStoreAsIs, false}, {S::kTransmitDecompressed, false}, {S::kStoreDecompressed, false}},
       false, 4001, 2, 2, DC_COMP_NAMED, 1},
      {"Cancel after the compression dialog leaves the record", 1, 0, {{S::kTransmitCompressed, true}}, true, 2, 0, 0,
       DC_COMP_NONE, 0},
      {"OK after the compression dialog writes its choice and the actions", 1, 0, {{S::kTransmitCompressed, true}},
       true, 4001, 1, 0, DC_COMP_SCB, 0},
      {"the request dialogs' options: no compression button, no LZW default", 0, 0, {{S::kStoreCompressed, false}},
       false, 4001, 0, 1, DC_COMP_NONE, 0},
      {"display mode: the actions greyed, OK writes nothing", 1, kDisplayMode, {}, false, 4001, 0, 0, DC_COMP_NONE,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fetch_store_req record{};
    unsigned short files_from = 0;
    set_fetch_options(&record, &files_from);
    // A longer name left in both descriptions by an earlier choice.
    for (dc_compress* d : {&record.compress, &record.compress2})
      std::snprintf(d->name, sizeof d->name, "%s", "USERDEFINED1");
    const fetch_store_req fresh = record;
    S dialog(nullptr, 3050, &record, nullptr, nullptr, c.show, c.mode);
    const int F = c.mode == kDisplayMode ? S::kDisplayWithoutEntries : S::kWithoutEntries;
    EXPECT_EQ(dialog._helpEntries(), c.mode == kDisplayMode ? 9 : 8);
    kvxtest::show_driven(app(), dialog, F, [&](GuiProcess& gui) {
      Json dump = gui.step(artifacts_, c.name);
      EXPECT_TRUE(has((*kvxtest::shown_frame(dump, F))["title"].asString(), "Retrieve Compression"));
      for (unsigned id : {S::kFilesAre, S::kState}) EXPECT_FALSE(on(dump, F, id, "visible")) << id;
      EXPECT_EQ(on(dump, F, S::kCompression, "visible"), c.show == 1);
      if (c.show == 1) {
        EXPECT_FALSE(on(dump, F, S::kCompression, "enabled")) << "as is, as is";
      }
      for (unsigned id : {S::kTransmitAsIs, S::kStoreDecompressed})
        EXPECT_EQ(on(dump, F, id, "enabled"), c.mode != kDisplayMode) << id;
      EXPECT_EQ(control(dump, F, 2).isNull() || !on(dump, F, 2, "visible"), c.mode == kDisplayMode);
      for (const auto& [id, button] : c.clicks) {
        EXPECT_TRUE(gui.act(click(F, id)));
        if (c.show == 1) {
          EXPECT_EQ(on(gui.dump(), F, S::kCompression, "enabled"), button) << id;
        }
      }
      if (c.sna) {
        EXPECT_TRUE(gui.act(click(F, S::kCompression)));
        EXPECT_FALSE(kvxtest::wait_frame(gui, CompressionWnd::kDialogId).isNull());
        EXPECT_TRUE(gui.act("click 1012 4254"));
        EXPECT_TRUE(gui.act("click 1012 4001"));
        EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui.dump(), CompressionWnd::kDialogId) == nullptr; }, 30));
      }
      EXPECT_TRUE(gui.act(click(F, c.ends_with)));
      kvxtest::end_dialog(gui, F);
    });
    EXPECT_EQ(dialog.GetResult(), c.ends_with);
    if (c.ends_with == 2 || c.mode == kDisplayMode) {
      EXPECT_EQ(std::memcmp(&record, &fresh, sizeof record), 0);
      continue;
    }
    EXPECT_EQ(record.src_compress, c.transmit);
    EXPECT_EQ(record.tgt_compress, c.store);
    EXPECT_EQ(record.compress.kind, c.kind);
    EXPECT_EQ(std::memcmp(&record.compress, &record.compress2, sizeof record.compress), 0);
    EXPECT_EQ(record.src_compressed, c.state);
    if (c.kind == DC_COMP_NAMED) {
      EXPECT_STREQ(record.compress.name, DC_QLONLZW);
    }
  }
}

// The send dialog's options name the selected files' compression state
// (the catalog entries' compress_state bytes as the catalog window hands
// them over): "Mixed Compression State" for one compressed and one not.
TEST_F(GuiSendDialogs, TheSendOptionsShowTheSelectedFilesCompressionState) {
  struct Case {
    const char* name;
    std::vector<uint8_t> states;
    const char* text;
  };
  const std::vector<Case> cases{{"one compressed, one not", {1, 0}, "Mixed Compression State"},
                                {"both compressed", {1, 1}, "Compressed"},
                                {"neither", {0, 0}, "Decompressed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectedSendWnd dialog(nullptr);
    short count = 2;
    dialog.SetFiles(selection({kCf, "PKG.B.REF.1"}, c.states), &count);
    dialog.SetCatTargets();
    constexpr int F = SelectedSendWnd::kDialogId, O = SendRetOptionsWnd::kWithEntries;
    kvxtest::show_driven(app(), dialog, F, [&](GuiProcess& gui) {
      EXPECT_TRUE(gui.act("click 215 4133"));
      const Json shown = kvxtest::wait_frame(gui, O);
      ASSERT_FALSE(shown.isNull());
      const Json dump = gui.step(artifacts_, c.name);
      EXPECT_TRUE(has((*kvxtest::shown_frame(dump, O))["title"].asString(), "Send Compression"));
      EXPECT_TRUE(on(dump, O, SendRetOptionsWnd::kFilesAre, "visible"));
      EXPECT_EQ(control(dump, O, SendRetOptionsWnd::kState)["text"].asString(), c.text);
      EXPECT_FALSE(on(dump, O, SendRetOptionsWnd::kCompression, "visible"));
      EXPECT_TRUE(gui.act("click 1059 2"));
      kvxtest::end_dialog(gui, O);
      EXPECT_EQ(gui.request("click 215 4382"), "ok");
    });
  }
}

// ---- the person's path in qlongui at A of two servers --------------------------

// qlongui at A of two servers (both with their real routers, gateways,
// request handler, scheduler and agent; A a remote-administration server
// whose agent fetches what it sends from the host's files), the executor
// recording A's blocks.
class GuiSendPath : public cross_servers::EndToEnd {
 protected:
  GuiSendPath() { a_configuration_ = "REMOTE_ADMIN_SERVER"; }
  void configure_more() override {
    EndToEnd::configure_more();
    ASSERT_TRUE(a_.check([](CO_CTX c) {
      cross_servers::require_ok(rb_blocks::put_key_tables(c), "key tables");
      return true;
    })) << a_.log();
  }
  void SetUp() override {
    EndToEnd::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    start_programs_at_both();
    gui_home_ = make_gui_home();
    if (HasFatalFailure()) return;
    // The test talks to the GUI's processes through the run directory of
    // the GUI's installation, where their ports are.
    ::setenv("kvxcfg", gui_home_.c_str(), 1);
    plat::install_reset();
    kvxtest::install_gui_help(gui_home_);
    std::filesystem::create_directories(records());
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--record", records().string()}), 0);
    msg_test::write_file(a_.dir() / "pkga.dat", "the A package, version 1\n");
    const road::Ran cat = qlon_at(a_, {"CAT", kCf, (a_.dir() / "pkga.dat").string()});
    ASSERT_EQ(cat.rc, 0) << cat.out << a_.log();
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    EndToEnd::TearDown();
  }
  // The installation the GUI runs in: A's own here.
  virtual std::filesystem::path make_gui_home() { return a_.dir(); }
  std::filesystem::path records() const { return gui_home_ / "records"; }
  std::vector<gui_session::Sent> blocks() {
    char area[11];
    gi_area_name(static_cast<uint32_t>(gui_.pid()), area);
    return gui_session::of_code(
        gui_session::exchanges(msg_test::read_file(records() / (std::string(area) + ".rec"))), "SR");
  }
  // The catalog's one change file chosen and `command` of its menu; the
  // dialog `frame` shown.
  void open(unsigned command, int frame) {
    ASSERT_TRUE(gui_.act("click 1000 4000 0"));
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(command)));
    ASSERT_FALSE(kvxtest::wait_frame(gui_, frame).isNull()) << kvxtest::shown_frames(gui_);
  }
  // The action button, the results list's summary, the results and the
  // dialog closed.
  std::string send(int frame, const std::string& step) {
    gui_.step(artifacts_, step);
    EXPECT_TRUE(gui_.act("click " + std::to_string(frame) + " 4380"));
    if (kvxtest::wait_frame(gui_, kResults).isNull()) return "no results: " + kvxtest::shown_frames(gui_);
    const std::string summary =
        gui_.dump()["windows"].withId(kResults)["controls"].withId(4434)["text"].asString();
    EXPECT_TRUE(gui_.act("click 1065 4001"));
    EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kResults) == nullptr; }, 30));
    EXPECT_TRUE(gui_.act("click " + std::to_string(frame) + " 4382"));
    return summary;
  }
  // The server's return code of a block, for a failure's message.
  static std::string answered(const gui_session::Sent& s) {
    char rc[24];
    std::snprintf(rc, sizeof rc, "answered 0x%04x ", co::bytes::load16le(&s.answer[RB_OFF_RC]));
    return rc;
  }
  // The rows that list 4381 of dialog `frame` offers.
  std::vector<std::string> offered(int frame) {
    const Json dump = gui_.dump();
    std::vector<std::string> listed;
    for (const Json& r : control(dump, frame, 4381)["rows"].items()) listed.push_back(r["cells"][0].asString());
    return listed;
  }
  // A's router routes what is queued when its clock moves, and the request
  // reaches the router's queue some time after it was scheduled: a send
  // queued after the move waits for the router's next check, which the
  // fixed clock brings only when it moves again. It moves a check on (31 s)
  // from `from` each time B has not logged `taken` once more within a few
  // seconds.
  bool taken_by_b(const std::string& taken, size_t times, uint32_t from) {
    for (uint32_t step = 0; step < 6; ++step) {
      if (router_fixture::until([&] { return b_.logged(taken) >= times; }, std::chrono::seconds(10))) return true;
      a_.set_clock(from + 31 * (step + 1));
    }
    return false;
  }
  // B's report travels back the same way: queued at B's router after a
  // clock move, it waits for the next check, so both clocks move a check
  // on from `from` each time `done` (over LSRQ at A) does not hold within
  // a few seconds.
  bool reported_to_a(const std::function<bool(const std::string&)>& done, uint32_t from, road::Ran* lsrq) {
    for (uint32_t step = 0; step < 6; ++step) {
      a_.set_clock(from + 31 * step);
      b_.set_clock(from + 31 * step);
      if (router_fixture::until([&] {
            *lsrq = qlon_at(a_, {"LSRQ"});
            return done(lsrq->out);
          }, std::chrono::seconds(20)))
        return true;
    }
    return false;
  }
  std::filesystem::path gui_home_;
  std::string artifacts_;
  road::Program exec_;
  kvxtest::GuiProcess gui_;
};

// Catalog, PKG.A.REF.1, Selected > Send...: the list offers B's own
// target and not the GUI's own (the filter kind 0x400 leaves it out; here
// it is A's own agent), the existing file replaced and a key chosen: one
// request whose block carries replace 3 and the key's mask; B catalogues
// the file and its agent stores it, and the request completes at A.
TEST_F(GuiSendPath, ASendToTheOtherServersTargetIsStoredThereAndCompletesHere) {
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", "Catalog", error)) << error << a_.log();
  ASSERT_TRUE(gui_wait([&] { return !kvxtest::wait_frame(gui_, kvxtest::kTopFrame, "Catalog")["controls"]
                                          .withId(4000)["rows"].items().empty(); }, 30));
  open(6216, SelectedSendWnd::kDialogId);
  if (HasFatalFailure()) return;
  EXPECT_EQ(offered(215), std::vector<std::string>{"SRVB"});
  for (const std::string& act : {pick(gui_, 215, "SRVB"), std::string("click 215 5148"), std::string("click 215 5583"),
                                 std::string("select 215 5522 1")})
    EXPECT_TRUE(gui_.act(act)) << act;
  EXPECT_EQ(send(215, "send"), "Request scheduled successfully") << a_.log();
  const std::vector<gui_session::Sent> sent = blocks();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(co::bytes::load16le(&sent[0].block[1954]), 3);
  EXPECT_EQ(co::bytes::load32le(&sent[0].block[2092]), 0x1u);
  EXPECT_EQ(text_at(sent[0].block, 5256), "SRVB");
  go();
  ASSERT_TRUE(taken_by_b("KVXEN010I", 1, tcp_servers::kStart + 200)) << "B's kvxno" << b_.log() << a_.log();
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXEN023I") == 1; }, std::chrono::minutes(2)))
      << "B's agent stored it and reports" << b_.log();
  road::Ran lsrq;
  EXPECT_TRUE(reported_to_a([](const std::string& out) { return has(out, kSuccessful); }, tcp_servers::kStart + 400,
                            &lsrq))
      << lsrq.out << a_.log();
  const road::Ran ls = qlon_at_b({"LS", "PKG.*"});
  EXPECT_TRUE(has(ls.out, kCf)) << ls.out << b_.log();
  EXPECT_EQ(msg_test::read_file(b_.dir() / "sandbox" / (b_.dir() / "repos" / kCf).relative_path()),
            "the A package, version 1\n");
}

// The GUI of an administrator's workstation at A: a client installation
// whose own target, GSRWS, is a UI target registered at A, so that the
// send dialog's list leaves out GSRWS and offers A's own agent as an
// ordinary target. The GUI logs on to A over TCP/IP.
class GuiSendFromWorkstation : public GuiSendPath {
 protected:
  std::filesystem::path make_gui_home() override {
    const road::Ran add = qlon_at(a_, {"ADDTG", kWorkstation, "-S", kWorkstation, "-B", "UI"});
    EXPECT_EQ(add.rc, 0) << add.out << a_.log();
    workstation_.make(kWorkstation, "SRVA", "127.0.0.2");
    return workstation_.dir();
  }
  cross_servers::GuiWorkstation workstation_;
};

// Catalog, PKG.A.REF.1, Selected > Send... at the workstation: A's own
// agent and B's target both chosen, the existing file replaced: both
// distributions arrive (A's agent and B's each store the file; LSRQ at A
// shows the request successful; LSCM keeps no status of a send). Then
// Catalog > Retrieve... of a file B holds, from B's target: the retrieve
// crosses to B and back, LSRQ at A shows it successful too, and A
// catalogues and stores the file.
TEST_F(GuiSendFromWorkstation, ASendReachesTheOwnAgentAndTheOtherServerAndARetrieveComesBackFromIt) {
  // A workstation sends only what is authorized for it (it is not the
  // files' source): its CM status of the change file says so.
  ASSERT_TRUE(a_.check([](CO_CTX c) {
    CM_STATUS rec{};
    co::bytes::field_put(rec.target, kWorkstation);
    rec.glob = cross_servers::glob(c, kCf);
    rec.status = CMS_AUTHORISED;
    CMS_KEY key{rec.target, &rec.glob};
    const uint16_t rc = db_put(c, DB_CMS, 0, &key, &rec, sizeof rec);
    return rc == 0 || rc == DBE_REPLACED;
  })) << a_.log();
  // B catalogues the file by its name on the host; B's agent reads that
  // name on its drive C:, B's sandbox.
  const std::filesystem::path on_b = b_.dir() / "pkgb.dat";
  for (const std::filesystem::path& p : {on_b, b_.dir() / "sandbox" / on_b.relative_path()}) {
    std::filesystem::create_directories(p.parent_path());
    msg_test::write_file(p, "the B package, version 1\n");
  }
  const road::Ran cat = qlon_at_b({"CAT", kOnB, on_b.string()});
  ASSERT_EQ(cat.rc, 0) << cat.out << b_.log();
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", "Catalog", error))
      << error << a_.log() << workstation_.log();
  ASSERT_TRUE(gui_wait([&] { return !kvxtest::wait_frame(gui_, kvxtest::kTopFrame, "Catalog")["controls"]
                                          .withId(4000)["rows"].items().empty(); }, 30));
  open(6216, SelectedSendWnd::kDialogId);
  if (HasFatalFailure()) return;
  EXPECT_EQ(offered(215), (std::vector<std::string>{"SRVA", "SRVB"}));
  for (const std::string& act : {pick(gui_, 215, "SRVA"), pick(gui_, 215, "SRVB", true), std::string("click 215 5148")})
    EXPECT_TRUE(gui_.act(act)) << act;
  const std::string summary = send(215, "send-to-both");
  std::vector<gui_session::Sent> sent = blocks();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(summary, "Request scheduled successfully") << answered(sent[0]) << a_.log();
  EXPECT_EQ(co::bytes::load16le(&sent[0].block[1954]), 3);
  EXPECT_EQ(text_at(sent[0].block, 1822), "SRVA") << "the files come from the server";
  go();
  ASSERT_TRUE(taken_by_b("KVXEN010I", 1, tcp_servers::kStart + 200)) << "B's kvxno" << b_.log() << a_.log();
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXEN023I") == 1; }, std::chrono::minutes(2)))
      << "B's agent stored it and reports" << b_.log();
  road::Ran lsrq;
  EXPECT_TRUE(reported_to_a([](const std::string& out) { return has(out, kSuccessful); }, tcp_servers::kStart + 400,
                            &lsrq))
      << lsrq.out << a_.log();
  // A's own agent stored it (A's scheduler says so), and B's agent in its
  // sandbox.
  EXPECT_TRUE(has(a_.log(), "PKG.A.REF.1 was stored on target SRVA by the send request.")) << a_.log();
  EXPECT_EQ(msg_test::read_file(b_.dir() / "sandbox" / (b_.dir() / "repos" / kCf).relative_path()),
            "the A package, version 1\n");

  // Catalog > Retrieve... of a change file that B's target holds: the
  // retrieve crosses to B, B's agent fetches it, and A stores and
  // catalogues it.
  open(6167, CatalogRetrieveWnd::kDialogId);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(gui_.act("text 1043 4074 " + std::string(kOnB)));
  EXPECT_TRUE(gui_.act(pick(gui_, 1043, "SRVB")));
  const std::string retrieved = send(1043, "retrieve-from-b");
  sent = blocks();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(retrieved, "Request scheduled successfully") << answered(sent[1]) << a_.log();
  EXPECT_EQ(text_at(sent[1].block, 1822), "SRVB") << "the file comes from B's target";
  EXPECT_EQ(text_at(sent[1].block, 5256), "SRVA") << "and goes to the server";
  EXPECT_TRUE(taken_by_b("KVXEN011I", 1, tcp_servers::kStart + 600)) << "B's kvxno" << b_.log() << a_.log();
  EXPECT_TRUE(reported_to_a([](const std::string& out) { return road::count(out, kSuccessful) == 2; },
                            tcp_servers::kStart + 800, &lsrq))
      << lsrq.out << a_.log() << b_.log();
  // LSRQ lists the retrieve of B's file; A catalogued what came back under
  // the retrieved name in its repository, and its own agent stored it.
  EXPECT_TRUE(has(lsrq.out, "Object name  . . . . . . . . . . : " + std::string(kOnB))) << lsrq.out;
  EXPECT_TRUE(has(a_.log(), "PKG.B.REF.1 was catalogued with the local file name $(REPOSITORY)/PKG.B.REF.1."))
      << a_.log();
  EXPECT_TRUE(has(a_.log(), "PKG.B.REF.1 was stored on target SRVA by the send request.")) << a_.log();
  EXPECT_TRUE(a_.check([](CO_CTX c) {
    cat_entry entry{};
    entry.glob = cross_servers::glob(c, kOnB);
    void* key = &entry.glob;
    return db_get(c, DB_CAT, 1, &key, &entry, sizeof entry) == 0;
  })) << "A's catalog holds the retrieved file";
}

// ---- the network-management calls: Catalog > Retrieve... and Send -------------

class GuiSendRetrieveCalls : public road_server::RoadServer {
 protected:
  GuiSendRetrieveCalls() : RoadServer({kServer, "GSRNET", "GSRALL", "GSRADM", "gsr-pw-1", "GSRNONE", "GSRLOW", "gsr-low-1"}) {}
  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    kvxtest::install_gui_help(data());
    artifacts_ = kvxtest::current_gui_artifacts();
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    build(kCf, "pkga");
    if (HasFatalFailure()) return;
    ASSERT_EQ(qlon({"ADDTG", "GSRT1", "-S", "GSRT1"}).rc, 0) << log();
    start_server_and_agent();
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    RoadServer::TearDown();
  }

  std::string artifacts_;
  road::Program exec_;
  kvxtest::GuiProcess gui_;
};

// kvxtgiexec --nm 6167 for GSRT1: after the logon the process shows only
// "Retrieve File", without a catalog window, the call's target chosen; the
// typed name is retrieved from it, Help shows the dialog's panel, and
// after Close the process ends.
TEST_F(GuiSendRetrieveCalls, TheCallShowsOnlyRetrieveFileAndEndsAfterClose) {
  std::filesystem::create_directories(dir() / "records");
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--nm", "6167:GSRT1", "--record", (dir() / "records").string()}),
            0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "CAT", error)) << error;
  ASSERT_TRUE(kvxtest::gui_logon(gui_, "", "")) << kvxtest::shown_frames(gui_);
  constexpr int F = CatalogRetrieveWnd::kDialogId;
  const auto only_the_dialog = [&] {
    const Json now = gui_.dump();
    for (const Json& w : now["windows"].items())
      if (w["visible"].asBool() && w["id"].asInt() != F) return false;
    return true;
  };
  const Json shown = kvxtest::wait_frame(gui_, F);
  ASSERT_FALSE(shown.isNull()) << kvxtest::shown_frames(gui_) << log();
  const Json dump = gui_.step(artifacts_, "retrieve-only");
  EXPECT_TRUE(has(shown["title"].asString(), "Retrieve File"));
  EXPECT_TRUE(only_the_dialog()) << kvxtest::shown_summary(dump);
  EXPECT_FALSE(on(dump, F, 5599, "visible")) << "a call's dialog offers no Select...";
  const Json rows = control(dump, F, 4381)["rows"];
  ASSERT_EQ(rows.items().size(), 1u) << "the call's own target";
  EXPECT_EQ(rows[0]["cells"][0].asString(), "GSRT1");
  EXPECT_TRUE(rows[0]["selected"].asBool());
  EXPECT_TRUE(gui_.act("text 1043 4074 " + std::string(kCf)));
  EXPECT_TRUE(gui_.act("click 1043 4380"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kResults).isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_EQ(gui_.dump()["windows"].withId(kResults)["controls"].withId(4434)["text"].asString(),
            "Request scheduled successfully");
  EXPECT_TRUE(gui_.act("click 1065 4001"));
  EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kResults) == nullptr; }, 30));
  EXPECT_TRUE(gui_.act("click 1043 4008"));
  EXPECT_TRUE(gui_wait([&] { return gui_.dump()["help"].asInt() == 3298; }, 30)) << "the dialog's own help panel";
  // The help viewer, a frame of its own over the dialog, closed.
  const Json helped = gui_.dump();
  for (const Json& w : helped["windows"].items())
    if (w["visible"].asBool() && w["id"].asInt() != F) {
      EXPECT_TRUE(gui_.act("close " + std::to_string(w["id"].asInt())));
    }
  EXPECT_TRUE(gui_wait(only_the_dialog, 30)) << kvxtest::shown_frames(gui_);
  // Close ends the process at once: the click is answered, nothing after.
  EXPECT_EQ(gui_.request("click 1043 4382"), "ok");
  int code = -1;
  EXPECT_EQ(gui_.wait(30000, code), 0) << "the process did not end";
  EXPECT_EQ(code, 0);
  const road::Ran lsrq = qlon({"LSRQ"});
  EXPECT_TRUE(has(lsrq.out, kCf)) << lsrq.out;
}

// A send call (kvxtgiexec --nm 6216 for GSRT1): the catalog window's
// action button "Send" opens Send Files over the chosen change file with
// the call's target chosen.
TEST_F(GuiSendRetrieveCalls, ASendCallsActionButtonOpensSendFilesForTheCallsTarget) {
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--nm", "6216:GSRT1"}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "CAT", error)) << error;
  ASSERT_TRUE(kvxtest::gui_logged_on(gui_, "", "", "Catalog", error)) << error << log();
  const Json window = kvxtest::wait_frame(gui_, kvxtest::kTopFrame, "Catalog");
  EXPECT_EQ(window["controls"].withId(4001)["text"].asString(), "Send");
  ASSERT_TRUE(gui_wait([&] {
    return !kvxtest::wait_frame(gui_, kvxtest::kTopFrame, "Catalog")["controls"].withId(4000)["rows"].items().empty();
  }, 30));
  EXPECT_TRUE(gui_.act("click 1000 4000 0"));
  EXPECT_TRUE(gui_.act("click 1000 4001"));
  constexpr int F = SelectedSendWnd::kDialogId;
  ASSERT_FALSE(kvxtest::wait_frame(gui_, F, "Send Files").isNull()) << kvxtest::shown_frames(gui_);
  const Json dump = gui_.step(artifacts_, "send-call");
  const Json rows = control(dump, F, 4381)["rows"];
  ASSERT_EQ(rows.items().size(), 1u);
  EXPECT_EQ(rows[0]["cells"][0].asString(), "GSRT1");
  EXPECT_TRUE(rows[0]["selected"].asBool());
  EXPECT_TRUE(on(dump, F, 4380, "enabled"));
  EXPECT_TRUE(gui_.act("click 215 4382"));
  EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), F) == nullptr; }, 30));
}

}  // namespace
