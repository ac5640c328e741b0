// The GUI test kit's window logon: a qlongui run driven as a user drives
// it. Start the first process (with or without a window code), OK on the
// logo, the logon window filled by its control ids, Logon, then wait for
// the first list window; the window processes it starts are followed by
// their process ids (the shared area's window table) and their ports.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "mora/co/memory.h"
#include "tests/support/ui_driver.h"
#include "ui/framework/gi_area.h"

namespace kvxtest {

// Every top-level window is frame 1000; its title tells which it is.
inline constexpr int kTopFrame = 1000;
inline constexpr int kLogoDialog = 1062, kLogoOk = 2;
inline constexpr int kLogonUser = 5501, kLogonPassword = 5502, kLogonButton = 4001;
inline constexpr const char* kLogonTitle = "Logon";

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

// Waits up to `seconds` for a box whose text holds `text` (any box when
// empty); its dump entry, null when none came.
inline Json wait_box(GuiProcess& gui, const std::string& text = {}, int seconds = 30) {
  Json found;
  gui_wait(
      [&] {
        const Json dump = gui.dump();
        for (const Json& b : dump["boxes"].items())
          if (found.isNull() && b["text"].asString().find(text) != std::string::npos) found = b;
        return !found.isNull();
      },
      seconds);
  return found;
}

// The text of the next box, once it is up, after OK on it and its going
// away; "(no box)" when none came, and the text marked when OK was refused
// or the box stayed, so that the caller's comparison fails on either. No
// test macro here: the benchmarks use the kit without a test framework.
inline std::string answer_box(GuiProcess& gui) {
  const Json box = wait_box(gui);
  if (box.isNull()) return "(no box)";
  const std::string text = box["text"].asString();
  if (gui.request("press " + std::to_string(box["id"].asInt()) + " ok") != "ok") return "(OK refused) " + text;
  if (!gui_wait([&] { return gui.dump()["boxes"].size() == 0; }, 30)) return "(box stayed) " + text;
  return text;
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

// What the process shows, for a failure's message.
inline std::string shown_frames(GuiProcess& gui) { return shown_summary(gui.dump()); }

// Past the logon as `user` to the first list window (the top frame whose
// title holds `list_title`). False with `error` set.
inline bool gui_logged_on(GuiProcess& gui, const std::string& user, const std::string& password,
                          const std::string& list_title, std::string& error) {
  if (std::string answer; !gui_logon(gui, user, password, &answer))
    return error = "no logon (" + answer + "); frames" + shown_frames(gui), false;
  if (wait_frame(gui, kTopFrame, list_title).isNull()) return error = "no list window " + list_title + "; frames" + shown_frames(gui), false;
  return true;
}

// The first process of a run: qlongui with `args`, the logo, the logon,
// and its first list window shown. False with `error` set.
inline bool gui_start_logged_on(GuiProcess& gui, const std::vector<std::string>& args, const std::string& user,
                                const std::string& password, const std::string& list_title, std::string& error) {
  if (!gui.start("qlongui", args, error)) return false;
  if (!gui_logo_ok(gui)) return error = "no logo", false;
  return gui_logged_on(gui, user, password, list_title, error);
}

// A network-management call's first process: `qlongui <code> <area>` on
// the area that the tests' executor `executor` made for the call
// (kvxtgiexec --nm), once it is there. The command is in the area before
// the process starts, so it shows no logo: the logon comes first.
inline bool gui_start_call(GuiProcess& gui, CO_CTX ctx, pid_t executor, const std::string& code, std::string& error) {
  char name[11];
  gi_area_name(static_cast<uint32_t>(executor), name);
  const bool made = gui_wait(
      [&] {
        void* area = co_shmfind(ctx, name);
        if (area != nullptr) co_free_int(ctx, area, "gui_start_call");
        return area != nullptr;
      },
      30);
  if (!made) return error = std::string("the executor made no area ") + name, false;
  return gui.start("qlongui", {code, name}, error);
}

// The shared area of the run whose first process is `pid`, once that
// process has made it (null after 30 s); the caller frees it (co_free_int).
inline gi_shared_area* gui_area_of(CO_CTX ctx, pid_t pid) {
  char name[11];
  gi_area_name(static_cast<uint32_t>(pid), name);
  gi_shared_area* area = nullptr;
  gui_wait([&] { return (area = static_cast<gi_shared_area*>(co_shmfind(ctx, name))) != nullptr; }, 30);
  return area;
}

// The process that shows `kind`'s window in the run of `area`, once there
// is one (0 after `seconds`).
inline pid_t gui_window_process(const gi_shared_area* area, int kind, int seconds = 30) {
  pid_t pid = 0;
  gui_wait([&] { return (pid = static_cast<pid_t>(gi_load(area->window_table[kind]))) != 0; }, seconds);
  return pid;
}

// ---- The secondary GUI programs (the GUI utility library's windows): the
// product information window, then the logon window filled by its ids.
inline constexpr int kProductWindow = 20900, kProductOk = 1;
inline constexpr int kSwLogonWindow = 21000, kSwLogonUser = 21604, kSwLogonPassword = 21608,
                     kSwLogonServer = 21612, kSwLogonOk = 1;

// `program` with `args` (its standard output to `output` when given), OK
// on the product window, the logon window up. False with `error` set.
inline bool gui_secondary_to_logon(GuiProcess& gui, const std::string& program, const std::vector<std::string>& args,
                                   std::string& error, const std::string& output = {}) {
  if (!gui.start(program, args, error, output)) return false;
  if (wait_frame(gui, kProductWindow).isNull()) return error = "no product window; frames" + shown_frames(gui), false;
  if (!gui.act("click " + std::to_string(kProductWindow) + " " + std::to_string(kProductOk)))
    return error = "the product window took no OK", false;
  if (wait_frame(gui, kSwLogonWindow).isNull()) return error = "no logon window; frames" + shown_frames(gui), false;
  return true;
}

// The logon window filled (the server field only when `server` is given)
// and OK, then the logon window gone. False with `error` set.
inline bool gui_secondary_logon(GuiProcess& gui, const std::string& user, const std::string& password,
                                const std::string& server, std::string& error) {
  const std::string logon = std::to_string(kSwLogonWindow) + " ";
  const auto fill = [&](int control, const std::string& text) {
    const std::string at = logon + std::to_string(control);
    return gui.act("key " + at + " ctrl+a") && gui.act("key " + at + " Delete") &&
           (text.empty() || gui.act("text " + at + " " + text));
  };
  if (!fill(kSwLogonUser, user) || !fill(kSwLogonPassword, password) || (!server.empty() && !fill(kSwLogonServer, server)))
    return error = "the logon window took no typing", false;
  if (!gui.act("click " + logon + std::to_string(kSwLogonOk))) return error = "the logon window took no OK", false;
  const bool gone = gui_wait([&] { return shown_frame(gui.dump(), kSwLogonWindow, {}) == nullptr; }, 30);
  return gone || (error = "the logon window stays; frames" + shown_frames(gui), false);
}

// Both: the program started and logged on.
inline bool gui_start_secondary(GuiProcess& gui, const std::string& program, const std::vector<std::string>& args,
                                const std::string& user, const std::string& password, const std::string& server,
                                std::string& error, const std::string& output = {}) {
  return gui_secondary_to_logon(gui, program, args, error, output) &&
         gui_secondary_logon(gui, user, password, server, error);
}

}  // namespace kvxtest
