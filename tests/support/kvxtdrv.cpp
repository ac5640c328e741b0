// A scripted change-management driver for the tests. It runs under any
// driver's name (kvxcmi, kvxcma, kvxcmt1, ...): it takes the directory of
// its first argument (the request status file) as the work area, sends its
// messages to the driver message log, loads the record, acts out the lines
// of "kvxtdrv.script" in the work area in order and saves the record.
//
// Script lines ("#" starts a comment):
//   slot <dsst> <dsact>          its own slot (the one of cfi)
//   cfi <n> | minst <n>          rewrite a field it must not change
//   result <status> <s1> <s2>    the CM result of the report (senses in hex)
//   report <offset> <text>       text into the report at the offset
//   path <text>                  the change-file path (cfname)
//   log <number> [<inserts>]     a message through the library's logging
//   pause <ms>                   sleep
//   signal <n> <value>           set signal n (a shutdown arriving while it runs: 2 4)
//   pid                          write its process id to "kvxtdrv.pid" (whole, renamed into place)
//   args                         write its arguments to "kvxtdrv.args"
//   nosave                       end without saving the record
//   exit <n>                     its exit code (default 0)
//   stderr <text>                the text as a line on its standard error
//   order                        append its cfi to "kvxtdrv.order"
//   state                        append its slot's state as it found it to "kvxtdrv.state"
//   extend                       append "<extend_jfs> <extended_jfs>" as it found them to "kvxtdrv.extend"
//   cfname                       append the change-file path to "kvxtdrv.cfname"
//   exists <path>                append "<path> 1" (or 0: not there) to "kvxtdrv.exists"
// A line may begin with "@<cfi>" (only for that change file) or
// "@<cfi>#<k>" (only on the k-th call for it, counted from 1 in
// "kvxtdrv.calls<cfi>"), so that one script steers every change file of a
// request and each of its calls.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "agent/cmdp.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/start/start.h"
#include "tests/support/handshake.h"

namespace {

struct Run {
  bool save = true;
  int exit_code = 0;
};

void act(CO_CTX ctx, const std::string& work, const std::string& line, RRS& rrs, Run& run, int argc,
         char** argv) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  DRIVER_SLOT& own = rrs.slot[rrs.cfi];
  if (cmd == "slot") {
    in >> own.dsst >> own.dsact;
  } else if (cmd == "cfi") {
    in >> rrs.cfi;
  } else if (cmd == "minst") {
    in >> rrs.minst;
  } else if (cmd == "result") {
    CM_RESULT* r = cm_result_of(&rrs);
    in >> r->status >> std::hex >> r->sense1 >> r->sense2;
  } else if (cmd == "report" || cmd == "path") {
    size_t offset = 0;
    if (cmd == "report") in >> offset;
    std::string text;
    std::getline(in >> std::ws, text);
    char* to = cmd == "report" ? reinterpret_cast<char*>(rrs.report) + offset : rrs.cfname;
    std::snprintf(to, cmd == "report" ? sizeof rrs.report - offset : sizeof rrs.cfname, "%s", text.c_str());
  } else if (cmd == "log") {
    unsigned number = 0;
    std::string inserts;
    in >> number;
    std::getline(in >> std::ws, inserts);
    co_log2(ctx, uint16_t(number), nullptr, CO_MSG_LOG, nullptr, "%s", inserts.c_str());
  } else if (cmd == "pause") {
    int ms = 0;
    in >> ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  } else if (cmd == "signal") {
    uint16_t signal = 0, value = 0;
    in >> signal >> value;
    co_set_signal(ctx, signal, value);
  } else if (cmd == "pid") {
    kvx_test::hand_over_file(work + "/kvxtdrv.pid", std::to_string(getpid()) + "\n");
  } else if (cmd == "args") {
    std::ofstream out(work + "/kvxtdrv.args");
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
  } else if (cmd == "nosave") {
    run.save = false;
  } else if (cmd == "exit") {
    in >> run.exit_code;
  } else if (cmd == "stderr") {
    std::string text;
    std::getline(in >> std::ws, text);
    std::fprintf(stderr, "%s\n", text.c_str());
  } else if (cmd == "cfname") {
    std::ofstream(work + "/kvxtdrv.cfname", std::ios::app) << rrs.cfname << "\n";
  } else if (cmd == "exists") {
    std::string path;
    in >> path;
    std::ofstream(work + "/kvxtdrv.exists", std::ios::app) << path << " " << (access(path.c_str(), F_OK) == 0) << "\n";
  } else if (cmd == "order") {
    std::ofstream(work + "/kvxtdrv.order", std::ios::app) << rrs.cfi << "\n";
  } else if (cmd == "state") {
    std::ofstream(work + "/kvxtdrv.state", std::ios::app) << own.dsst << "\n";
  } else if (cmd == "extend") {
    std::ofstream(work + "/kvxtdrv.extend", std::ios::app) << rrs.extend_jfs << " " << rrs.extended_jfs << "\n";
  }
}

// This call's number for the change file of `cfi`, counted in the work area.
int call_number(const std::string& work, int cfi) {
  const std::string file = work + "/kvxtdrv.calls" + std::to_string(cfi);
  int n = 0;
  std::ifstream(file) >> n;
  std::ofstream(file, std::ios::trunc) << ++n << "\n";
  return n;
}

// The line without its "@<cfi>[#<k>]" prefix, or empty when it is not for
// this call.
std::string for_this_call(const std::string& line, int cfi, int call) {
  if (line[0] != '@') return line;
  int want_cfi = -1, want_call = 0;
  size_t used = 0;
  std::sscanf(line.c_str(), "@%d%zn", &want_cfi, &used);
  if (used < line.size() && line[used] == '#') {
    size_t more = 0;
    std::sscanf(line.c_str() + used, "#%d%zn", &want_call, &more);
    used += more;
  }
  if (want_cfi != cfi || (want_call != 0 && want_call != call)) return {};
  return line.substr(used);
}

uint16_t drive(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  if (argc < 2) return 1;
  std::string status = argv[1];
  std::string work = status.substr(0, status.rfind('/'));
  cm_init_drv_log(ctx, work.c_str());
  RRS rrs;
  cm_load_status(ctx, status.c_str(), &rrs, 0);
  Run run;
  std::ifstream script(work + "/kvxtdrv.script");
  const int call = call_number(work, rrs.cfi);
  for (std::string line; std::getline(script, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::string mine = for_this_call(line, rrs.cfi, call);
    if (!mine.empty()) act(ctx, work, mine, rrs, run, argc, argv);
  }
  if (run.save) cm_save_status(ctx, status.c_str(), &rrs);
  return uint16_t(run.exit_code);
}

}  // namespace

extern const CO_TASK_ENTRY co_task_table[] = {
    {"kvxtdrv", drive, 65536, nullptr}, {"kvxcmi", drive, 65536, nullptr},  {"kvxcmr", drive, 65536, nullptr},
    {"kvxcma", drive, 65536, nullptr},  {"kvxcmu", drive, 65536, nullptr},  {"kvxcmt1", drive, 65536, nullptr},
    {"kvxcidi", drive, 65536, nullptr}, {"kvxcidr", drive, 65536, nullptr}, {"kvxcida", drive, 65536, nullptr},
    {"kvxcidu", drive, 65536, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
