// A caller of the driver call for the tests, standing in for the
// change-management process: it loads "rrstatus" of the work area given,
// runs call_cm_driver with the process's paths (drvmlog, request.out) and
// its record, prints one line
//   rc=<result> status=<n> senses=<ssss>/<ssss> exit=<pre-request exit code>
// (the CM result is that of the record's report) and saves the record it
// holds afterwards as "rrs.after" in the work area.
//
//   kvxtcall <work area> <operation> <start message> <command line> [<pre> [<post>]]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "agent/cmdp.h"
#include "mora/co/start/start.h"

namespace {

uint16_t call(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  if (argc < 5) return 1;
  std::string work = argv[1];
  auto rrs = std::make_unique<RRS>();
  CM_PROCESS process{};
  process.rrs = rrs.get();
  std::snprintf(process.rrs_path, sizeof process.rrs_path, "%s/rrstatus", work.c_str());
  std::snprintf(process.drvlog_path, sizeof process.drvlog_path, "%s/drvmlog", work.c_str());
  std::snprintf(process.request_out, sizeof process.request_out, "%s/request.out", work.c_str());
  cm_reg_process(ctx, &process);
  cm_load_status(ctx, process.rrs_path, rrs.get(), 0);
  CM_RESULT* result = cm_result_of(rrs.get());
  uint32_t exit_code = 0;
  uint16_t rc = call_cm_driver(ctx, argv[4], argc > 5 ? argv[5] : "", argc > 6 ? argv[6] : "",
                               uint16_t(std::atoi(argv[2])), result, &exit_code, uint16_t(std::atoi(argv[3])));
  std::printf("rc=%u status=%u senses=%04X/%04X exit=%u\n", rc, result->status, result->sense1, result->sense2,
              exit_code);
  std::fflush(stdout);
  cm_save_status(ctx, (work + "/rrs.after").c_str(), rrs.get());
  return 0;
}

}  // namespace

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxtcall", call, 65536, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
