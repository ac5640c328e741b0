// The distributions window as a user reads it: kvxuitest's distributions
// scene (no server) over entries of every kind its cells name, driven
// through the UI test port with a PNG and a dump: the three cells of each
// row, the message logged for a type without a name, the remote variant's
// fields and the buttons a selection enables.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/tests/help_port.h"

namespace {

using kvxtest::HelpPort;
using kvxtest::Json;

constexpr int kDistributionsDialog = 901, kRemoteDialog = 902, kDistributionsList = 4071;
constexpr int kDetails = 4460, kPriority = 5145, kDeleteButton = 4047, kConfirm = 1201, kConfirmList = 4000;

class DistributionsPort : public HelpPort {
 protected:
  const Json& dialog(const Json& dump, int id) {
    for (const Json& w : dump["windows"].items())
      if (w["id"].asInt() == id && w["visible"].asBool()) return w;
    static const Json none;
    return none;
  }
  bool shows(int id) { return !dialog(gui_.dump(), id).isNull(); }
  std::vector<std::vector<std::string>> rows(const Json& w) {
    std::vector<std::vector<std::string>> out;
    for (const Json& r : w["controls"].withId(kDistributionsList)["rows"].items()) {
      std::vector<std::string> cells;
      for (const Json& c : r["cells"].items()) cells.push_back(c.asString());
      out.push_back(cells);
    }
    return out;
  }
  std::string logged() {
    std::string all;
    for (const auto& f : std::filesystem::recursive_directory_iterator(install_.dir()))
      if (f.path().filename() == "kvxlog") {
        std::ifstream in(f.path());
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
      }
    return all;
  }
  bool enabled(int control) {
    const Json dump = gui_.dump();
    return dialog(dump, kDistributionsDialog)["controls"].withId(control)["enabled"].asBool();
  }
};

TEST_F(DistributionsPort, EachRowNamesItsCommandFileAndSourceAndATypeWithoutANameIsLogged) {
  start({"distributions", "local=1", "qtype=8", "rights=c000"});
  ASSERT_TRUE(kvxtest::gui_wait([&] { return shows(kDistributionsDialog); }, 30));
  const Json dump = step("rows");
  const std::vector<std::vector<std::string>> expected{
      {"Retrieve", "QWS.EDITOR.REF.1", "SRCSRV"},   // a send or retrieve by its flags, from its source
      {"Send File", "editor.ini", "SRCSRV"},        // a file's name after its last backslash
      {"Del File", "plain.txt", "DSTSRV"},          // no backslash: the whole name; the destination
      {"Install", "QWS.EDITOR.REF.1", "DSTSRV"},
      {"Execute rpt", "QWS.EDITOR.REF.1", "DSTSRV"},
      {"Exec Plan", "QWS.EDITOR.REF.1", "DSTSRV"},
      {"Unknown rpt", "QWS.EDITOR.REF.1", "DSTSRV"},
      {"Unknown", "QWS.EDITOR.REF.1", "DSTSRV"},
      {"Rtrv File", std::string(64, 'n'), "SRCSRV"},  // a name of 255 cut by co_trunc_disp_width(65)
  };
  EXPECT_EQ(rows(dialog(dump, kDistributionsDialog)), expected);
  EXPECT_NE(logged().find("KVXGI001E: The queued distribution of type 6 has no name"), std::string::npos)
      << logged();
  for (int id : {kDetails, kPriority, kDeleteButton}) EXPECT_FALSE(enabled(id)) << id;
  ASSERT_TRUE(gui_.act("click 901 4071 0"));
  EXPECT_TRUE(enabled(kDetails) && enabled(kPriority) && enabled(kDeleteButton));
  ASSERT_TRUE(gui_.act("click 901 4071 1 ctrl"));
  EXPECT_FALSE(enabled(kDetails) || enabled(kPriority));
  EXPECT_TRUE(enabled(kDeleteButton)) << "two rows: only Delete";
  ASSERT_TRUE(gui_.act("click 901 4001"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return journaled("distributions result=4001"); }, 30));
}

TEST_F(DistributionsPort, ARemoteFileTransferQueueShowsItsConnectionAndReportsDisabled) {
  start({"distributions", "local=0", "qtype=4"});
  ASSERT_TRUE(kvxtest::gui_wait([&] { return shows(kRemoteDialog); }, 30));
  const Json dump = step("remote-xfer");
  const Json& w = dialog(dump, kRemoteDialog);
  EXPECT_EQ(w["title"].asString().rfind("Open Remote Queue", 0), 0u) << w["title"].asString();
  EXPECT_EQ(w["controls"].withId(4159)["text"].asString(), "QCONN");
  EXPECT_EQ(w["controls"].withId(5161)["text"].asString(), "STS file transfer");
  EXPECT_FALSE(w["controls"].withId(4159)["enabled"].asBool());
  EXPECT_FALSE(w["controls"].withId(4448)["enabled"].asBool());
  EXPECT_TRUE(w["controls"].withId(5165).isNull()) << "no target status on a remote queue";
  ASSERT_TRUE(gui_.act("click 902 4001"));
}

// The confirmation of a deletion: the rows chosen, all selected; every
// row cleared disables OK; a distribution in progress on a local queue
// is asked about first, and No deletes nothing and says nothing more.
TEST_F(DistributionsPort, TheConfirmationListsTheChosenRowsAndAsksFirstForOneInProgress) {
  start({"distributions", "local=1", "qtype=8", "rights=c000"});
  ASSERT_TRUE(kvxtest::gui_wait([&] { return shows(kDistributionsDialog); }, 30));
  ASSERT_TRUE(gui_.act("click 901 4071 1"));
  ASSERT_TRUE(gui_.act("click 901 4071 3 ctrl"));
  ASSERT_TRUE(gui_.act("click 901 4047"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return shows(kConfirm); }, 30));
  Json dump = step("confirm");
  const Json& confirm = dialog(dump, kConfirm);
  const auto chosen = confirm["controls"].withId(kConfirmList)["rows"].items();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0]["cells"][0].asString(), "Send File");
  EXPECT_EQ(chosen[1]["cells"][0].asString(), "Install");
  for (const Json& r : chosen) EXPECT_TRUE(r["selected"].asBool());
  EXPECT_TRUE(confirm["controls"].withId(4001)["enabled"].asBool());
  ASSERT_TRUE(gui_.act("click 1201 4000 0 ctrl"));
  ASSERT_TRUE(gui_.act("click 1201 4000 1 ctrl"));
  dump = step("none-chosen");
  EXPECT_FALSE(dialog(dump, kConfirm)["controls"].withId(4001)["enabled"].asBool()) << "no row: no OK";
  ASSERT_TRUE(gui_.act("click 1201 4000 1 ctrl"));
  ASSERT_TRUE(gui_.act("click 1201 4001"));
  Json box;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return (box = gui_.dump())["boxes"].size() == 1; }, 30));
  EXPECT_EQ(box["boxes"][0]["title"].asString(), "Local Queues");
  EXPECT_EQ(box["boxes"][0]["text"].asString().rfind("Since this request is in progress", 0), 0u);
  ASSERT_TRUE(gui_.act("press " + std::to_string(box["boxes"][0]["id"].asInt()) + " no"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !shows(kConfirm); }, 30));
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u) << "No: neither a deletion nor its box";
  ASSERT_TRUE(gui_.act("click 901 4001"));
}

// Details of a distribution of a remote queue asks for its server list,
// which an entry without one cannot have: 7528, and no request.
TEST_F(DistributionsPort, DetailsOfAnEntryWithoutAServerListSaysItCannotBeViewed) {
  start({"distributions", "local=0", "qtype=2", "rights=c000"});
  ASSERT_TRUE(kvxtest::gui_wait([&] { return shows(kRemoteDialog); }, 30));
  ASSERT_TRUE(gui_.act("click 902 4071 0"));
  ASSERT_TRUE(gui_.act("click 902 4460"));
  Json box;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return (box = gui_.dump())["boxes"].size() == 1; }, 30));
  step("no-details");
  EXPECT_EQ(box["boxes"][0]["text"].asString(),
            "Cannot view the request details. \n\r\nThe request may already be deleted  \n\r\nor currently executing.");
  EXPECT_EQ(box["boxes"][0]["title"].asString(), "Open Remote Queue");
  ASSERT_TRUE(gui_.act("press " + std::to_string(box["boxes"][0]["id"].asInt()) + " ok"));
  ASSERT_TRUE(gui_.act("click 902 4001"));
}

// The buttons a user may not press are hidden and the rest close up into
// their places; every shown button is labelled from the strings, and Enter
// in a field that only shows presses Close.
TEST_F(DistributionsPort, HiddenButtonsLeaveNoGapAndCloseIsTheDefault) {
  constexpr int kClose = 4001, kHelp = 4008;
  const auto buttons = [&](const std::vector<std::string>& args, int frame) {
    start(args);
    EXPECT_TRUE(kvxtest::gui_wait([&] { return shows(frame); }, 30)) << args[1];
    const Json w = dialog(gui_.dump(), frame);
    std::map<int, std::pair<int64_t, bool>> out;  // id: left edge, shown
    for (int id : {kDeleteButton, kDetails, kPriority, kClose, kHelp}) {
      const Json& c = w["controls"].withId(id);
      EXPECT_FALSE(c.isNull()) << id;
      out[id] = {c["geometry"][0].asInt(), c["visible"].asBool()};
    }
    EXPECT_TRUE(w["controls"].withId(kClose)["default"].asBool()) << "Close is the Enter default";
    EXPECT_EQ(w["controls"].withId(kPriority)["text"].asString(), "Priority");
    EXPECT_EQ(w["controls"].withId(kDeleteButton)["text"].asString(), "Delete");
    EXPECT_EQ(w["controls"].withId(kDetails)["text"].asString(), "&Details...");
    EXPECT_TRUE(gui_.act("click " + std::to_string(frame) + " 4001"));
    EXPECT_TRUE(kvxtest::gui_wait([&] { return journaled("distributions result=4001"); }, 30));
    gui_.end();
    return out;
  };
  auto all = buttons({"distributions", "local=1", "qtype=8", "rights=c000"}, kDistributionsDialog);
  for (const auto& [id, b] : all) EXPECT_TRUE(b.second) << id;
  ASSERT_LT(all[kDeleteButton].first, all[kDetails].first);
  ASSERT_LT(all[kDetails].first, all[kPriority].first);
  ASSERT_LT(all[kPriority].first, all[kClose].first);

  // Without the right to manage the queues: Details, Close and Help where
  // Delete, Details and Priority were.
  auto reader = buttons({"distributions", "local=1", "qtype=8", "rights=4000"}, kDistributionsDialog);
  EXPECT_FALSE(reader[kDeleteButton].second);
  EXPECT_FALSE(reader[kPriority].second);
  EXPECT_EQ(reader[kDetails].first, all[kDeleteButton].first);
  EXPECT_EQ(reader[kClose].first, all[kDetails].first);
  EXPECT_EQ(reader[kHelp].first, all[kPriority].first);

  // A remote SNA/DS queue, which the server cannot prioritise: Close where
  // Priority was, Help where Close was.
  auto snads = buttons({"distributions", "local=0", "qtype=1", "rights=c000"}, kRemoteDialog);
  EXPECT_FALSE(snads[kPriority].second);
  EXPECT_TRUE(snads[kDeleteButton].second);
  EXPECT_EQ(snads[kClose].first, all[kPriority].first);
  EXPECT_EQ(snads[kHelp].first, all[kClose].first);
}

}  // namespace
