// The QLONLZW file operation as a program of its own, so that its benchmark
// times it as it times compress and gzip: one process that reads a file and
// writes another.
//
//   qlonlzw_file -c|-d source destination
// Exit status 0 when the operation succeeded (a file stored unchanged too),
// else 1 with its result on
// standard error (2 for a wrong command line). The installation is the one
// kvxcfg names, as for every program of the system.
#include <cstdio>
#include <cstring>

#include "mora/co/co_rc.h"
#include "mora/co/compress.h"
#include "mora/co/qlonlzw.h"
#include "mora/co/task.h"

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "-c") != 0 && std::strcmp(argv[1], "-d") != 0)) {
    std::fprintf(stderr, "usage: qlonlzw_file -c|-d source destination\n");
    return 2;
  }
  CO_CTX ctx = co_init_task("lzwfile", 0, 1);
  const uint16_t action = argv[1][1] == 'c' ? CO_COMPRESS : CO_DECOMPRESS;
  const uint16_t rc = co_lzw_compress(ctx, action, argv[2], argv[3]);
  coi_term_task(ctx, kTermNormal);
  if (rc == 0 || rc == CO_RC_NOT_COMPRESSED) return 0;
  std::fprintf(stderr, "qlonlzw_file: result %u\n", static_cast<unsigned>(rc));
  return 1;
}
