// The GUI driver (ui_driver.h): the port's client over its local socket.
#include "tests/support/ui_driver.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "mora/co/tests/test_locales.h"
#include "platform/install.h"

namespace kvxtest {

// Drives a GUI program through line requests over a Unix socket whose name carries the program's
// pid, and searches the dumps it answers with. gui_environment comes before GuiProcess::start,
// because the child inherits the variables it sets and connect shows the secret from KVX_UI_PORT.
// A GuiProcess holds one connection; request sends a line and next_answer takes the next line
// back, so answers belong to requests by order alone. GuiWant and the lookup functions work on a
// parsed dump and send nothing themselves.
std::string ui_port_secret() {
  const char* have = std::getenv("KVX_UI_PORT");
  if (have != nullptr && std::strlen(have) >= 32) return have;
  std::random_device random;
  std::string secret;
  static constexpr char kHex[] = "0123456789abcdef";
  // 32 digits just reach the length the check above asks for, so the next call returns this secret
  // instead of making another.
  for (int i = 0; i < 32; ++i) secret += kHex[random() % 16];
  setenv("KVX_UI_PORT", secret.c_str(), 1);
  return secret;
}

void gui_environment() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui_port_secret();
  setenv("TZ", "UTC", 1);
  setenv("LANG", "C.UTF-8", 1);
  // LC_ALL and LC_MESSAGES outrank LANG, so an inherited value would undo the line above.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  // A test before this one in the process may have run in another locale
  // (gui_locale).
  std::setlocale(LC_ALL, "C.UTF-8");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // The toolkit's warning about a missing runtime directory is noise here.
  setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 1);
  const std::string ours = "suppressions=" KVX_GUI_LSAN_SUPP;
  const char* old = std::getenv("LSAN_OPTIONS");
  const std::string before = old != nullptr ? old : "";
  // A second call finds its own entry and adds nothing; a caller's options stay in front, parted
  // by the colon that sanitizer options use.
  if (before.find(ours) == std::string::npos)
    setenv("LSAN_OPTIONS", (before.empty() ? ours : before + ":" + ours).c_str(), 1);
}

bool gui_locale(const std::string& name) { return co_testloc::use_locale(name); }

// Starts from an empty directory: what an earlier run left under the same name is deleted.
// KVX_BIN=/b/bin and test "menu" give /b/gui-artifacts/menu. A file system error throws.
std::string gui_artifacts(const std::string& test) {
  const char* bin = std::getenv("KVX_BIN");
  std::filesystem::path root = bin != nullptr ? std::filesystem::path(bin).parent_path() : std::filesystem::current_path();
  std::filesystem::path dir = root / "gui-artifacts" / test;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// The result points into `dump`, which must outlive it. Of several fitting frames the first in the
// dump wins.
const Json* shown_frame(const Json& dump, int id, const std::string& title) {
  for (const Json& w : dump["windows"].items())
    if (w["id"].asInt() == id && w["visible"].asBool() && w["title"].asString().find(title) != std::string::npos)
      return &w;
  return nullptr;
}

// Depth first: an item is tested before its own submenu, and that submenu before the next item.
const Json* menu_item(const Json& items, int id) {
  for (const Json& i : items.items()) {
    if (i["id"].asInt() == id) return &i;
    if (!i["items"].isNull())
      if (const Json* found = menu_item(i["items"], id)) return found;
  }
  return nullptr;
}

std::string shown_summary(const Json& dump) {
  std::string out;
  for (const Json& w : dump["windows"].items())
    out += " " + std::to_string(w["id"].asInt()) + ":" + (w["visible"].asBool() ? "shown" : "hidden") + "(" +
           w["title"].asString() + ")";
  for (const Json& b : dump["boxes"].items()) out += " box " + b["title"].asString() + ": " + b["text"].asString();
  return out;
}

namespace {

bool holds(const std::string& have, const std::string& want) { return have.find(want) != std::string::npos; }

// Whether one of the control's texts (its own, a line, an item, a cell)
// holds `text`.
bool control_holds(const Json& c, const std::string& text) {
  if (holds(c["text"].asString(), text)) return true;
  for (const char* list : {"lines", "items"})
    for (const Json& line : c[list].items())
      if (holds(line.asString(), text)) return true;
  for (const Json& row : c["rows"].items())
    for (const Json& cell : row["cells"].items())
      if (holds(cell.asString(), text)) return true;
  return false;
}

bool frame_holds(const Json& w, const std::string& text) {
  if (holds(w["title"].asString(), text)) return true;
  for (const Json& c : w["controls"].items())
    if (c["visible"].asBool() && control_holds(c, text)) return true;
  return false;
}

// Takes a word that is wholly a decimal number from 0 to 65535 and leaves `id` alone otherwise:
// "65536", "12x" and "-1" fail, and strtol's clamped result for a longer number is out of range
// too. The empty word needs its own test, since strtol reads it as 0 with nothing left over.
bool to_id(const std::string& word, int& id) {
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0' || v < 0 || v > 0xFFFF) return false;
  id = static_cast<int>(v);
  return true;
}

}  // namespace

bool GuiWant::parse(const std::string& words, GuiWant& want, std::string& error) {
  std::istringstream in(words);
  std::string kind, frame, control;
  in >> kind;
  std::string rest;
  // With no words left, getline leaves `rest` empty. Call this once per branch: a second call
  // would not read the same words anew, which is why the text branch takes `rest`.
  const auto tail = [&] {
    std::getline(in >> std::ws, rest);
    return rest;
  };
  // On failure `want` may still hold ids already read: "control 1000 4001 x" fails on the extra
  // word with both set.
  want = GuiWant{};
  if (kind == "window" && in >> frame && to_id(frame, want.frame)) {
    want.kind = Kind::window;
    want.text = tail();
    return true;
  }
  if (kind == "control" && in >> frame >> control && to_id(frame, want.frame) && to_id(control, want.control) &&
      tail().empty()) {
    want.kind = Kind::control;
    return true;
  }
  if (kind == "text" && !tail().empty()) {
    want.kind = Kind::text;
    want.text = rest;
    return true;
  }
  error = "'" + words + "' is none of: window <frame> [<title>], control <frame> <control>, text <text>";
  return false;
}

std::string GuiWant::name() const {
  switch (kind) {
    case Kind::window: return "window " + std::to_string(frame) + (text.empty() ? "" : " titled '" + text + "'");
    case Kind::control: return "control " + std::to_string(control) + " of window " + std::to_string(frame);
    case Kind::text: break;
  }
  return "text '" + text + "'";
}

bool GuiWant::met(const Json& dump) const {
  switch (kind) {
    case Kind::window: return shown_frame(dump, frame, text) != nullptr;
    case Kind::control: {
      const Json* w = shown_frame(dump, frame);
      // withId gives a null value for a control the frame lacks, so the chain needs no test in
      // between.
      return w != nullptr && (*w)["controls"].withId(control)["visible"].asBool();
    }
    case Kind::text: break;
  }
  for (const Json& w : dump["windows"].items())
    if (w["visible"].asBool() && frame_holds(w, text)) return true;
  for (const Json& b : dump["boxes"].items())
    if (holds(b["title"].asString(), text) || holds(b["text"].asString(), text)) return true;
  return false;
}

GuiProcess::~GuiProcess() { end(); }

void GuiProcess::end() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  // An attached process belongs to someone else and is left running. An own one is first asked
  // without waiting; only if it still runs is it terminated and given up to 10 s.
  if (attached_ <= 0 && process_.pid() > 0) {
    int code = 0;
    if (process_.wait(0, code) == ETIMEDOUT) {
      process_.terminate();
      process_.wait(10000, code);
    }
  }
}

bool GuiProcess::start(const std::string& program, const std::vector<std::string>& args, std::string& error,
                       const std::string& output) {
  // A bare name is a program of the build (KVX_BIN) before one on the path.
  std::string path = program;
  if (const char* bin = std::getenv("KVX_BIN"); bin != nullptr && program.find('/') == std::string::npos &&
                                                std::filesystem::exists(std::string(bin) + "/" + program))
    path = std::string(bin) + "/" + program;
  plat::SpawnOptions options;
  options.stdout_path = output;
  options.stderr_to_stdout = !output.empty();
  options.die_with_parent = true;  // a test that crashes leaves no GUI running
  if (int rc = process_.spawn(path, args, options); rc != 0) {
    error = program + ": " + std::strerror(rc);
    return false;
  }
  // On false the process may still run; end or the destructor stops it.
  return wait_port(program, error);
}

bool GuiProcess::attach(pid_t pid, std::string& error) {
  // Set before the wait, because connect builds the socket's name from pid().
  attached_ = pid;
  return wait_port("process " + std::to_string(pid), error);
}

bool GuiProcess::wait_port(const std::string& what, std::string& error) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    if (connect()) return true;
    int code = 0;
    // An attached process need not be a child, so signal 0 only probes whether its pid exists; an
    // own one is asked through wait.
    if (attached_ > 0 ? kill(attached_, 0) != 0 : process_.wait(0, code) == 0) {
      error = what + " ended before its port was up";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error = what + ": no UI port within 30 s";
  return false;
}

// One try, which wait_port repeats every 20 ms: a missing socket and a refused secret both just
// return false.
bool GuiProcess::connect() {
  const std::string path = plat::run_dir() + "/uiport." + std::to_string(pid());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The closing NUL must fit too: with 108 bytes of sun_path a path of 107 is the longest.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  // The port serves only a client that shows its starter's secret.
  fd_ = fd;
  const char* secret = std::getenv("KVX_UI_PORT");
  // request works on fd_, so the socket is in place before the handshake and withdrawn when it
  // fails.
  if (request(std::string("auth ") + (secret != nullptr ? secret : "")) == "ok") return true;
  close(fd);
  fd_ = -1;
  // Left-over bytes would pass for the first answer of the next connection.
  buffered_.clear();
  return false;
}

std::string GuiProcess::request(const std::string& line) {
  if (fd_ < 0) return {};
  const std::string out = line + "\n";
  // MSG_NOSIGNAL turns a closed port into an empty answer instead of a fatal SIGPIPE.
  if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return {};
  return next_answer();
}

std::string GuiProcess::next_answer() {
  if (fd_ < 0) return {};
  // An answer comes within 30 s or the process is taken as hung.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    // One read may bring several answers: from "ok\nok\n" the first call takes "ok" and the rest
    // waits here for the next.
    if (size_t nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string answer = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return answer;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return {};
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

bool GuiProcess::act(const std::string& line, std::string* answer) {
  std::string a = request(line);
  if (a == "ok") a = request("sync");
  if (answer != nullptr) *answer = a;
  return a == "ok";
}

Json GuiProcess::dump() {
  std::string error;
  return Json::parse(request("dump"), &error);
}

bool GuiProcess::await(const GuiWant& want, int seconds, std::string& error) {
  Json last;
  bool gone = false;
  if (gui_wait(
          [&] {
            // An empty answer ends the wait at once instead of using up `seconds`; `gone` then
            // keeps it from counting as success.
            const std::string text = request("dump");
            gone = text.empty();
            last = Json::parse(text);
            return gone || want.met(last);
          },
          seconds) &&
      !gone)
    return true;
  error = gone ? "the program ended before " + want.name() + " came"
               : "no " + want.name() + " within " + std::to_string(seconds) + " s; shown:" + shown_summary(last);
  return false;
}

Json GuiProcess::step(const std::string& artifacts, const std::string& name) {
  char prefix[16];
  // The first step, named "open", gives 01-open.json and, for a visible frame 1062,
  // 01-open-1062.png.
  std::snprintf(prefix, sizeof prefix, "%02d-", ++steps_);
  const std::string base = artifacts + "/" + prefix + name;
  const std::string text = request("dump");
  // Written before parsing, so a dump that does not parse is kept as well.
  std::ofstream(base + ".json") << text << "\n";
  std::string error;
  Json d = Json::parse(text, &error);
  // Every frame on the screen, and every box, gets its picture.
  for (const Json& w : d["windows"].items())
    if (w["visible"].asBool()) request("grab " + std::to_string(w["id"].asInt()) + " " + base + "-" +
                                      std::to_string(w["id"].asInt()) + ".png");
  for (const Json& b : d["boxes"].items())
    request("grab box:" + std::to_string(b["id"].asInt()) + " " + base + "-box" + std::to_string(b["id"].asInt()) + ".png");
  return d;
}

int GuiProcess::wait(int timeout_ms, int& code) { return process_.wait(timeout_ms, code); }

}  // namespace kvxtest
