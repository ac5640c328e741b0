// The GUI's message boxes as a user meets them: kvxuitest's top window opens
// each box on command, the port reads its buttons, icon and texts and
// presses a button, and the journal shows the reply the caller got. A PNG
// and a dump of each step in gui-artifacts/<suite>.<test>/.
#include <gtest/gtest.h>

#include "ui/tests/uitest_session.h"

namespace {

using kvxtest::Framework;
using kvxtest::Json;

class MoraBoxPort : public Framework {
 protected:
  // Opens a box by its command and answers its dump.
  Json open(const std::string& command, const std::string& name) {
    EXPECT_EQ(gui_.request("text 1000 206 morabox " + command), "ok");
    EXPECT_TRUE(gui_.act("key 1000 206 Return"));
    return step(name);
  }
  std::vector<std::string> buttons(const Json& box) {
    std::vector<std::string> b = box["buttons"].strings();
    std::sort(b.begin(), b.end());
    return b;
  }
  bool answer(const Json& box, const std::string& button) {
    return gui_.act("press " + std::to_string(box["id"].asInt()) + " " + button);
  }
};

TEST_F(MoraBoxPort, EachBoxHasItsButtonsAndIconAndGivesItsReply) {
  start({"top"});
  struct Case {
    std::string command;
    std::vector<std::string> buttons;  // sorted
    std::string icon;
    std::string press;
    int reply;
  } cases[] = {
      {"error 7631 2", {"ok"}, "error", "ok", 4},
      {"info 7631 2", {"ok"}, "information", "ok", 4},
      {"question 7631 2", {"no", "yes"}, "question", "yes", 6},
      {"question 7631 2", {"no", "yes"}, "question", "no", 3},
      // The transport errors ask Retry or Cancel whatever the box's style.
      {"error 7631 3434", {"cancel", "retry"}, "question", "retry", 5},
      {"error 7631 3434", {"cancel", "retry"}, "question", "cancel", 1},
      {"info 7631 3703", {"cancel", "retry"}, "question", "retry", 5},
      {"question 7631 3434", {"cancel", "retry"}, "question", "cancel", 1},
      {"25 7631 3703", {"cancel", "retry"}, "question", "cancel", 1},
      // The text form never does.
      {"text 7631 3434", {"ok"}, "error", "ok", 4},
      {"27 7631 2", {"cancel", "no", "yes"}, "warning", "no", 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.press);
    const Json dump = open(c.command, "box-" + std::to_string(++n));
    ASSERT_EQ(dump["boxes"].size(), 1u);
    const Json& box = dump["boxes"][0];
    EXPECT_EQ(buttons(box), c.buttons);
    EXPECT_EQ(box["icon"].asString(), c.icon);
    EXPECT_EQ(box["title"].asString(), "Generate Plan");
    ASSERT_TRUE(answer(box, c.press));
    const std::string message = c.command.substr(c.command.rfind(' ') + 1);
    const std::string kind = c.command.substr(0, c.command.find(' '));
    EXPECT_TRUE(journaled("MoraMessBox " + kind + " " + message + " reply=" + std::to_string(c.reply)));
  }
  const Json lost = open("error 7631 3434", "lost-contact-text");
  EXPECT_EQ(lost["boxes"][0]["text"].asString(),
            "Lost contact with server.\n\r\nDo you want to quit the application or retry the command?");
  ASSERT_TRUE(answer(lost["boxes"][0], "cancel"));
}

TEST_F(MoraBoxPort, OverLongTitlesAndMessagesAreCutNotRefused) {
  start({"top"});
  const Json dump = open("error 7900 7901", "cut");
  ASSERT_EQ(dump["boxes"].size(), 1u);
  const Json& box = dump["boxes"][0];
  EXPECT_EQ(box["title"].asString(), "Long title " + std::string(69, 'x'));
  EXPECT_EQ(box["text"].asString(), "Long text " + std::string(390, 'y'));
  ASSERT_TRUE(answer(box, "ok"));
  EXPECT_TRUE(journaled("MoraMessBox error 7901 reply=4"));
}

}  // namespace
