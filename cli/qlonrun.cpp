// kvxqlonrun OUTPUT [word...]: runs one command of the command line (or the
// interactive session on standard input when no word is given) through
// qlon_api and exits with its return code (its low 8 bits). OUTPUT is the
// output file that qlon_api writes; "-" shows the output on standard
// output instead (through a temporary file that is removed afterwards).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/qlon.h"

namespace {

int usage() {
  std::fputs("usage: kvxqlonrun OUTPUT|- [command word...]\n", stderr);
  return 2;
}

void copy_to_stdout(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) std::fwrite(buffer, 1, n, stdout);
  std::fclose(f);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string output = argv[1];
  const bool show = output == "-";
  if (show) {
    char name[] = "/tmp/kvxqlonrun.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return usage();
    ::close(fd);
    output = name;
  }
  std::vector<char*> words;
  static char program[] = "qlon_api";
  words.push_back(program);
  for (int i = 2; i < argc; ++i) words.push_back(argv[i]);
  words.push_back(nullptr);
  const int rc = qlon_api(static_cast<int>(words.size() - 1), words.data(), output.c_str());
  if (show) {
    copy_to_stdout(output);
    ::unlink(output.c_str());
  }
  return rc;
}
