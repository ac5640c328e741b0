// The GUI test kit's window logon: a qlongui run driven as a user drives
// it. Start the first process (with or without a window code), OK on the
// logo, the logon window filled by its control ids, Logon, then wait for
// the first list window; the window processes it starts are followed by
// their process ids (the shared area's window table) and their ports.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ui_driver.h"
#include "ui/framework/gi_area.h"

namespace kvxtest {

// Every top-level window is frame 1000; its title tells which it is.
inline constexpr int kTopFrame = 1000;
inline constexpr int kLogoDialog = 1062, kLogoOk = 2;
inline constexpr int kLogonUser = 5501, kLogonPassword = 5502, kLogonButton = 4001;
inline constexpr const char* kLogonTitle = "Logon";

// Whether `pred` holds within `seconds`, asked every 50 ms.
template <typename Pred>
bool gui_wait(Pred pred, int seconds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < limit) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// The visible frame `id` of the process whose title holds `title` (any
// title when empty), null when it shows none.
inline const Json* shown_frame(const Json& dump, int id, const std::string& title = {}) {
  const Json& windows = dump["windows"];
  for (size_t i = 0; i < windows.size(); ++i)
    if (windows[i]["id"].asInt() == id && windows[i]["visible"].asBool() &&
        windows[i]["title"].asString().find(title) != std::string::npos)
      return &windows[i];
  return nullptr;
}

// Waits up to `seconds` for such a frame to be shown; its dump entry.
inline Json wait_frame(GuiProcess& gui, int id, const std::string& title = {}, int seconds = 30) {
  Json found;
  gui_wait(
      [&] {
        const Json dump = gui.dump();
        if (const Json* f = shown_frame(dump, id, title)) found = *f;
        return !found.isNull();
      },
      seconds);
  return found;
}

// OK on the logo, once it is up.
inline bool gui_logo_ok(GuiProcess& gui) {
  return !wait_frame(gui, kLogoDialog).isNull() &&
         gui.act("click " + std::to_string(kLogoDialog) + " " + std::to_string(kLogoOk));
}

// The logon window filled (user id and password typed into the fields,
// an empty text typing nothing) and Logon pressed; the process may end
// with that press (a user who may open no window). `answer` gets what a
// refused step answered.
inline bool gui_logon(GuiProcess& gui, const std::string& user, const std::string& password,
                      std::string* answer = nullptr) {
  const std::string w = std::to_string(kTopFrame) + " ";
  const auto type = [&](int control, const std::string& text) {
    return text.empty() || gui.act("text " + w + std::to_string(control) + " " + text, answer);
  };
  if (wait_frame(gui, kTopFrame, kLogonTitle).isNull() || !type(kLogonUser, user) || !type(kLogonPassword, password))
    return false;
  const std::string pressed = gui.request("click " + w + std::to_string(kLogonButton));
  if (answer != nullptr) *answer = pressed;
  return pressed == "ok";
}

// The frames of the process as "id:visible" words, for a failure's message.
inline std::string shown_frames(GuiProcess& gui) {
  const Json dump = gui.dump();
  std::string out;
  const Json& windows = dump["windows"];
  for (size_t i = 0; i < windows.size(); ++i)
    out += " " + std::to_string(windows[i]["id"].asInt()) + ":" + (windows[i]["visible"].asBool() ? "shown" : "hidden") +
           "(" + windows[i]["title"].asString() + ")";
  const Json& boxes = dump["boxes"];
  for (size_t i = 0; i < boxes.size(); ++i) out += " box " + boxes[i]["title"].asString() + ": " + boxes[i]["text"].asString();
  return out;
}

// The first process of a run: qlongui with `args`, the logo, the logon,
// and its first list window (the top frame whose title holds `list_title`)
// shown. False with `error` set.
inline bool gui_start_logged_on(GuiProcess& gui, const std::vector<std::string>& args, const std::string& user,
                                const std::string& password, const std::string& list_title, std::string& error) {
  if (!gui.start("qlongui", args, error)) return false;
  if (!gui_logo_ok(gui)) return error = "no logo", false;
  if (std::string answer; !gui_logon(gui, user, password, &answer))
    return error = "no logon (" + answer + "); frames" + shown_frames(gui), false;
  if (wait_frame(gui, kTopFrame, list_title).isNull()) return error = "no list window " + list_title + "; frames" + shown_frames(gui), false;
  return true;
}

// The process that shows `kind`'s window in the run of `area`, once there
// is one (0 after `seconds`).
inline pid_t gui_window_process(const gi_shared_area* area, int kind, int seconds = 30) {
  pid_t pid = 0;
  gui_wait([&] { return (pid = static_cast<pid_t>(gi_load(area->window_table[kind]))) != 0; }, seconds);
  return pid;
}

}  // namespace kvxtest
