// The message help library "KVXMSG.HLP" as the build makes it: a help file
// the viewer takes whole, with the panel written by hand kept and a panel
// named by its identifier for every other message of the catalog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "mora/co/kvxmsgsrc.h"
#include "platform/corbel/help.h"

namespace {

// The message names of the catalog's sources.
std::set<std::string> message_names() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(KVX_MESSAGE_DIR)) {
    if (entry.path().extension() != ".msg") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      const size_t text = line.find(' ', line.find(' ') + 1);
      const size_t colon = line.find(':', text);
      if (text != std::string::npos && colon != std::string::npos) names.insert(line.substr(text + 1, colon - text - 1));
    }
  }
  return names;
}

TEST(MessageHelpLibrary, EveryMessageOfTheCatalogHasItsPanelByIdentifierAndTheFileLoadsWhole) {
  const char* bin = std::getenv("KVX_BIN");
  ASSERT_NE(bin, nullptr);
  corbel::HelpFile help;
  std::string error;
  ASSERT_TRUE(help.load(std::string(bin) + "/kvxmsg.hlp", error)) << error;
  const std::set<std::string> names = message_names();
  ASSERT_GT(names.size(), 1000u);
  for (const std::string& name : names) EXPECT_NE(help.panel(name), nullptr) << name;
  const corbel::HelpPanel* written = help.panel("KVXSG004E");
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->number, 41988) << "the panel written by hand keeps its place";
  EXPECT_NE(written->text.find("could not be opened"), std::string::npos);
  const corbel::HelpPanel* made = help.panel("KVXSF013E");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->title, "KVXSF013E");
  EXPECT_NE(made->text.find("is not a defined target or group"), std::string::npos) << made->text;
}

}  // namespace
