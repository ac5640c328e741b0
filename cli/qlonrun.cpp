// kvxqlonrun OUTPUT [word...]: runs one command of the command line (or the
// interactive session on standard input when no word is given) through
// qlon_api and exits with its return code: its low 8 bits, or 255 when those
// are 0 for a failed command (256, 512), so that a failure never exits with
// 0. OUTPUT is the output file that qlon_api writes; "-" names none, and the
// command line then shows its output on standard output and its errors on
// standard error as it goes, each command's before the next prompt.
#include <cstdio>

#include "cli/qlon.h"

namespace {

int usage() {
  std::fputs("usage: kvxqlonrun OUTPUT|- [command word...]\n", stderr);
  return 2;
}

// The exit code of a command-line return code.
int exit_code_of(int rc) {
  if (rc == 0) return 0;
  const int low = rc & 0xFF;
  return low != 0 ? low : 0xFF;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const char* output = argv[1];
  if (output[0] == '-' && output[1] == '\0') output = nullptr;
  static char program[] = "qlon_api";
  argv[1] = program;
  return exit_code_of(qlon_api(argc - 1, argv + 1, output));
}
