// kvxtlskit <dir>: makes the test kit's TLS identity in <dir> (kept when it
// is there), which every test installation gets a copy of.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mora/co/tls.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvxtlskit <directory>/\n");
    return 2;
  }
  const int rc = co::tls::make_identity(argv[1], "test kit");
  if (rc == 0 || rc == EEXIST) return 0;
  std::fprintf(stderr, "kvxtlskit: %s\n", std::strerror(rc));
  return 1;
}
