// The distributions window as a user reads it: kvxuitest's distributions
// scene (no server) over entries of every kind its cells name, driven
// through the UI test port with a PNG and a dump: the three cells of each
// row, the message logged for a type without a name, the remote variant's
// fields and the buttons a selection enables.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/tests/help_port.h"

namespace {

using kvxtest::HelpPort;
using kvxtest::Json;

constexpr int kDistributionsDialog = 901, kRemoteDialog = 902, kDistributionsList = 4071;
constexpr int kDetails = 4460, kPriority = 5145, kDeleteButton = 4047;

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
  start({"distributions", "local=1", "qtype=8"});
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

}  // namespace
