// kvxreset: the program that resets a server's database and files, as a
// recording stand-in. What a real reset does is outside this system; the
// callers fix only its command line and read its exit code:
//
//   kvxreset <file directory> <work directory>
//
// It runs only for root (the machine's administrator): anyone else gets
// exit code 2 and nothing is recorded. Otherwise it appends one record to
// "<installation>/<name>.record", <name> being the base name it runs
// under (so that copies under other names keep records of their own):
//
//   user <operating-system user>
//   args <count>
//   <each argument on a line of its own>
//
// and ends with the exit code of the "exit" key of the section [<name>] in
// the installation's platform.ini (0 when there is none).
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/install.h"
#include "platform/sysinfo.h"

namespace {

constexpr int kNotRoot = 2, kNoRecord = 3;

std::string base_name(const char* path) {
  std::string name = path != nullptr ? path : "kvxreset";
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string user_name() {
  passwd pw{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return std::to_string(geteuid());
  return pw.pw_name;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = base_name(argc > 0 ? argv[0] : nullptr);
  if (geteuid() != 0) {
    std::fprintf(stderr, "%s: only the administrator (root) may run this program\n", name.c_str());
    return kNotRoot;
  }
  const std::string& install = plat::install_dir();
  if (install.empty()) {
    std::fprintf(stderr, "%s: no installation (kvxcfg)\n", name.c_str());
    return kNoRecord;
  }
  std::ofstream record(install + "/" + name + ".record", std::ios::app);
  record << "user " << user_name() << "\nargs " << argc - 1 << "\n";
  for (int i = 1; i < argc; ++i) record << argv[i] << "\n";
  record.close();
  if (!record) return kNoRecord;
  const std::optional<std::string> code = plat::platform_setting(name, "exit");
  return code ? std::atoi(code->c_str()) : 0;
}
