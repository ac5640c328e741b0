// A dialog of one of kvxuitest's scenes as the port tests drive it: the
// scene started afresh for each dialog, the input requests aimed at the
// dialog's frame, the line the scene journals when the dialog ends, and the
// text of the box that refuses OK.
#pragma once
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "ui/tests/uitest_session.h"

namespace kvxtest {

class ScenePort : public Framework {
 protected:
  // `what` names the dialog in the failure when it never comes.
  ScenePort(std::string scene, int frame, std::string what = "dialog")
      : scene_(std::move(scene)), what_(std::move(what)), frame_(frame) {}

  // Starts the scene (ending the one before) and waits (bounded) until frame `frame` is shown.
  Json open(int frame, std::vector<std::string> args) {
    if (opened_) gui_.end();
    opened_ = true;
    frame_ = frame;
    args.insert(args.begin(), scene_);
    start(args);
    Json dump;
    if (!gui_wait([&] { return (dump = gui_.dump())["windows"].withId(frame)["visible"].asBool(); }, 10))
      ADD_FAILURE() << "the " << what_ << " never came; shown:" << shown_summary(dump);
    return dump;
  }
  Json open(std::vector<std::string> args) { return open(frame_, std::move(args)); }

  // Control `id` of the open dialog's frame; a check of a control the
  // dialog does not have fails here, not by reading a null value as "hidden".
  const Json& control(const Json& dump, int id, std::source_location at = std::source_location::current()) const {
    const Json& found = dump["windows"].withId(frame_)["controls"].withId(id);
    if (found.isNull()) ADD_FAILURE_AT(at.file_name(), at.line()) << "frame " << frame_ << " has no control " << id;
    return found;
  }
  // Whether the open dialog's frame has control `id` at all (the frame
  // itself must be there).
  bool has_control(const Json& dump, int id, std::source_location at = std::source_location::current()) const {
    const Json& frame = dump["windows"].withId(frame_);
    if (frame.isNull()) ADD_FAILURE_AT(at.file_name(), at.line()) << "no frame " << frame_ << " is shown";
    return !frame["controls"].withId(id).isNull();
  }
  // Whether control `id` is there for the user: created and visible.
  bool in_view(const Json& dump, int id, std::source_location at = std::source_location::current()) const {
    return has_control(dump, id, at) && dump["windows"].withId(frame_)["controls"].withId(id)["visible"].asBool();
  }
  std::string at(int id) const { return std::to_string(frame_) + " " + std::to_string(id); }
  void click(int id) { ASSERT_TRUE(gui_.act("click " + at(id))); }
  // The field's text replaced, as a user selects it all and types.
  void type(int id, const std::string& text) {
    ASSERT_TRUE(gui_.act("key " + at(id) + " ctrl+a"));
    ASSERT_TRUE(gui_.act("key " + at(id) + " Backspace"));
    if (!text.empty()) {
      ASSERT_TRUE(gui_.act("text " + at(id) + " " + text));
    }
  }
  // `button` clicked: the line the scene journals as the dialog ends.
  std::string end_line(int button) {
    click(button);
    return ended();
  }
  // Enter in control `id`: the line the scene journals as the dialog ends.
  std::string end_by_key(int id) {
    if (!gui_.act("key " + at(id) + " Return")) return "no key";
    return ended();
  }
  // The line the scene journals as the dialog ends (waited for, bounded).
  std::string ended() {
    const std::string prefix = scene_ + " ";
    std::string line = "never ended";
    gui_wait(
        [&] {
          for (const std::string& l : fresh())
            if (l.rfind(prefix, 0) == 0) return line = l, true;
          return false;
        },
        10);
    return line;
  }
  // Once the dialog ended: the scene's line that starts with `summary` and
  // its line that starts with `last`, up to its first `cut` (waited for,
  // bounded, until the `last` line came).
  std::pair<std::string, std::string> ended_pair(const std::string& summary, const std::string& last,
                                                 const std::string& cut) {
    std::pair<std::string, std::string> out{"no " + summary + "line", "never ended"};
    gui_wait(
        [&] {
          for (const std::string& l : fresh()) {
            if (l.rfind(summary, 0) == 0) out.first = l;
            if (l.rfind(last, 0) == 0) out.second = l.substr(0, l.find(cut));
          }
          return out.second != "never ended";
        },
        10);
    return out;
  }

  // OK refused: the error box's text; the box is closed again.
  std::string refusal() {
    click(kOkButton);
    Json dump;
    gui_wait([&] { return (dump = gui_.dump())["boxes"].size() > 0; }, 10);
    if (dump["boxes"].size() != 1) return "no box";
    step("refused");
    const std::string text = dump["boxes"][0]["text"].asString();
    EXPECT_EQ(gui_.request("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"), "ok");
    return text;
  }

  // The text of the box that came within `seconds`, "" when none did; the
  // box is closed again.
  std::string box_shown(double seconds = 2) {
    Json dump;
    if (!gui_wait([&] { return (dump = gui_.dump())["boxes"].size() > 0; }, seconds)) return "";
    step("box");
    const std::string text = dump["boxes"][0]["text"].asString();
    EXPECT_EQ(gui_.request("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"), "ok");
    gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 3);
    return text;
  }

 private:
  static constexpr int kOkButton = 4001;
  std::string scene_, what_;
  bool opened_ = false;
  int frame_;
};

}  // namespace kvxtest
