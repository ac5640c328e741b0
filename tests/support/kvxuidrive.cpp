// kvxuidrive: the GUI driver's face for scripts. It talks to the UI test
// port of a running GUI process of the installation that kvxcfg names:
//
//   kvxuidrive <pid> <request>...
//
// Each request goes to the port in turn (uiport.h); an input request is
// followed by "sync", so that the next one sees its effect. "step <dir>
// <name>" writes the dump and a PNG of every window into <dir> (as the GUI
// tests do). "wait [<seconds>] <what>" waits (30 s unless given) until the
// GUI shows what it names (ui_driver.h, GuiWant):
//
//   kvxuidrive 4242 "wait window 1062" "click 1062 2" "wait 60 text GCA.ALPHA"
//
// and fails naming what did not come and what was shown instead. Each
// answer is printed after its request, a typed text shown only by its
// length (a password typed into a field stays out of the script's logs);
// the first that is not "ok" (or a dump) ends the program with 1.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/ui_driver.h"

namespace {

// "text <window> <control> <text>" as it may stand in a log.
std::string shown(const std::string& request) {
  std::istringstream words(request);
  std::string verb, window, control;
  words >> verb >> window >> control;
  if (verb != "text" || words.peek() != ' ') return request;
  std::string typed;
  std::getline(words.ignore(1), typed);
  return verb + ' ' + window + ' ' + control + " (" + std::to_string(typed.size()) + " characters)";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kvxuidrive <pid> <request>...\n");
    return 2;
  }
  kvxtest::GuiProcess gui;
  std::string error;
  if (!gui.attach(static_cast<pid_t>(std::atol(argv[1])), error)) {
    std::fprintf(stderr, "kvxuidrive: %s\n", error.c_str());
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string request = argv[i];
    std::istringstream words(request);
    std::string verb, dir, name;
    words >> verb;
    if (verb == "wait") {
      std::string what;
      std::getline(words >> std::ws, what);
      int seconds = 30;
      if (const size_t space = what.find(' '); space != std::string::npos && what[0] >= '0' && what[0] <= '9') {
        seconds = std::atoi(what.substr(0, space).c_str());
        what.erase(0, space + 1);
      }
      kvxtest::GuiWant want;
      if (!kvxtest::GuiWant::parse(what, want, error) || !gui.await(want, seconds, error)) {
        std::printf("%s: %s\n", request.c_str(), error.c_str());
        return 1;
      }
      std::printf("%s: there\n", request.c_str());
      continue;
    }
    if (verb == "step") {
      words >> dir >> name;
      gui.step(dir, name);
      std::printf("%s: written to %s\n", request.c_str(), dir.c_str());
      continue;
    }
    std::string answer;
    const bool query = verb == "dump" || verb == "grab" || verb == "sync";
    const bool ok = query ? !(answer = gui.request(request)).empty() && answer.rfind("error", 0) != 0
                          : gui.act(request, &answer);
    std::printf("%s: %s\n", shown(request).c_str(), answer.empty() ? "(no answer: the program has ended)" : answer.c_str());
    // An input that ends the program leaves no one to answer its sync.
    if (!ok && !(answer.empty() && i == argc - 1)) return 1;
  }
  return 0;
}
