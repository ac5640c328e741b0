// The driver of GUI processes under test: starts a GUI program with the UI
// test port on, talks to its port, and keeps a PNG and a dump of each step.
//
// Every GUI process runs offscreen (no display server), with TZ and LANG
// pinned, so that two runs draw and dump the same; leak reports of the font
// and platform libraries are suppressed by library name (gui_lsan.supp).
// A GuiProcess ends its process by its id when it goes out of scope.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/support/ui_json.h"

namespace kvxtest {

// Puts the GUI environment into this process's environment, which the
// programs it starts inherit: among it the UI port's secret (KVX_UI_PORT),
// made here once per process, that the driver shows the GUI processes.
void gui_environment();

// The UI port's secret of this process: a fresh random one, set into
// KVX_UI_PORT, unless the variable holds one already (a script's).
std::string ui_port_secret();

// A locale of the 12-hour clock (month first), for gui_locale.
inline constexpr const char* kTwelveHourLocale = "en_US.UTF-8";

// The GUI processes that the test starts from now on (and this process)
// run in the test locale `name` (built into the build tree when needed),
// instead of gui_environment's C.UTF-8, until the next gui_environment;
// false when it cannot be had.
bool gui_locale(const std::string& name);

// `<build tree>/gui-artifacts/<test>`, created; kept after the run.
std::string gui_artifacts(const std::string& test);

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

// Whether `pred` holds all through the next `ms` milliseconds, asked every
// 50 ms: for what must not happen (a reread, a box), false at the first
// time it does.
template <typename Pred>
bool gui_holds(Pred pred, int ms) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < limit) {
    if (!pred()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// The visible frame `id` of a dump whose title holds `title` (any title
// when empty), null when it shows none.
const Json* shown_frame(const Json& dump, int id, const std::string& title = {});

// The item `id` of a frame's menu (its "menu" of a dump), in any submenu;
// null when the menu has none.
const Json* menu_item(const Json& items, int id);

// What a dump shows, for a failure's message: each frame as
// "id:shown(title)" or "id:hidden(title)", each box with its title and text.
std::string shown_summary(const Json& dump);

// What a wait asks for (GuiProcess::await):
//   window <frame> [<title>]    the frame shown (its title holding <title>)
//   control <frame> <control>   the control visible in the shown frame
//   text <text>                 a shown frame's title, a visible control's
//                               text, line, item or cell, or a box's title
//                               or text holding <text>
struct GuiWant {
  enum class Kind { window, control, text };
  Kind kind = Kind::window;
  int frame = 0;
  int control = 0;
  std::string text;  // the title or the text

  // From the words above; false with `error` set when they are none of them.
  static bool parse(const std::string& words, GuiWant& want, std::string& error);
  // "window 1062", "control 1000 4001", "text GCA.ALPHA", for messages.
  std::string name() const;
  bool met(const Json& dump) const;
};

class GuiProcess {
 public:
  GuiProcess() = default;
  ~GuiProcess();
  GuiProcess(const GuiProcess&) = delete;
  GuiProcess& operator=(const GuiProcess&) = delete;

  // Starts `program` (found as the platform's spawn finds it) and waits up
  // to 30 s for its port. False with `error` set when it did not come up.
  // With `output` the program's standard output and error go to that file.
  bool start(const std::string& program, const std::vector<std::string>& args, std::string& error,
             const std::string& output = {});
  // Talks to the GUI process `pid` that someone else started (waits up to
  // 30 s for its port); it is not ended by this object.
  bool attach(pid_t pid, std::string& error);
  pid_t pid() const { return attached_ > 0 ? attached_ : process_.pid(); }

  // One request, its answer line (empty when the port is gone).
  std::string request(const std::string& line);
  // The next answer line without a request (empty when none comes in 30 s):
  // for a request line that held several requests.
  std::string next_answer();
  // An input request followed by "sync": true when both answered "ok";
  // otherwise `answer` holds what came back.
  bool act(const std::string& line, std::string* answer = nullptr);
  Json dump();
  // Waits up to `seconds` for what `want` names. False with `error` naming
  // what did not come and what the process showed instead (or that it
  // ended).
  bool await(const GuiWant& want, int seconds, std::string& error);
  // Writes <artifacts>/<NN>-<name>.png and .json (NN counts the steps) and
  // returns the dump.
  Json step(const std::string& artifacts, const std::string& name);

  // Waits for the process's end: 0 with `code`, or ETIMEDOUT.
  int wait(int timeout_ms, int& code);
  // Ends the process now (by its id).
  void end();

 private:
  bool connect();
  bool wait_port(const std::string& what, std::string& error);
  plat::Process process_;
  pid_t attached_ = -1;
  int fd_ = -1;
  std::string buffered_;
  int steps_ = 0;
};

// The cells of each row of list `list` of a frame of a dump, row by row.
inline std::vector<std::vector<std::string>> list_cells(const Json& frame, int list) {
  std::vector<std::vector<std::string>> out;
  for (const Json& r : frame["controls"].withId(list)["rows"].items()) {
    std::vector<std::string>& cells = out.emplace_back();
    for (const Json& c : r["cells"].items()) cells.push_back(c.asString());
  }
  return out;
}

// The text of entry field `control` of frame `frame` replaced by `text` as
// a user does it (Home, shift+End, Delete, then the keys): false when the
// port refused a step.
inline bool type_over(GuiProcess& gui, int frame, int control, const std::string& text) {
  const std::string at = std::to_string(frame) + " " + std::to_string(control);
  for (const char* key : {" Home", " shift+End", " Delete"})
    if (!gui.act("key " + at + key)) return false;
  return text.empty() || gui.act("text " + at + " " + text);
}

}  // namespace kvxtest
