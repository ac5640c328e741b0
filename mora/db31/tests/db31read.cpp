// db31read: the migration tests' reader through the current library.
// `db31read <file> [function...]` writes the dump of the tests' records
// (db31_records.h), read through kvxdb, into the file, then a line on the
// correlator of each function of the tests' request named; the exit code is
// 0 once it is written.
#include <cstdio>
#include <string>

#include "mora/co/start/start.h"
#include "mora/db31/tests/db31_records.h"

namespace {

uint16_t read_all(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  if (argc < 2) return 1;
  std::string dump = db31_records::dump_all(ctx);
  for (int i = 2; i < argc; ++i) dump += db31_records::dump_corr(ctx, argv[i]);
  FILE* f = std::fopen(argv[1], "w");
  if (!f) return 2;
  bool ok = std::fwrite(dump.data(), 1, dump.size(), f) == dump.size();
  return std::fclose(f) == 0 && ok ? 0 : 2;
}

}  // namespace

const CO_TASK_ENTRY co_task_table[] = {
    {"db31read", read_all, 256, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
