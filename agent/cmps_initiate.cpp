// The initiate processor initiate_rp: the server names a script (a
// catalogued change file, or an uncatalogued file of the server), the agent
// fetches it into the work area as "KVXWORK.BAT", runs it with the
// request's parameters and reports its completion code. A send-and-initiate
// request first stores its change file as a store request does.
//
// Request data: INITIATE_REQ holds the parameters (a zero-terminated text)
// at its start; SND_INITIATE_REQ holds the store part (2532 bytes), then
// the parameters. Report (INITIATE_RPT; behind the 16-byte store report for
// SND_INITIATE_REQ):
//   0 CM result  8 state u16 (3 initially, 7 once the run starts)
//   16 completion code u32  20 global name of the change file that failed
//
// States: majst 9 (store part to do) -> 5 (initiate part); minst 0 ->
// 100. A fetch the link loses leaves minst 0 and its checkpoint cf_offset
// (saved at most every 5 seconds), so the next attempt resumes the
// transfer there. The change to majst 5 reaches the disk with the first
// save after the store part: a checkpoint of the fetch or the completion.
//
// The run: the argument vector is the script's whole path followed by the
// parameters (tokens substituted, split into words as a command line is).
// No word of the parameters can stand for the program or for the file
// removed after the run, whatever blanks the work path holds.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/cmps.h"
#include "agent/cmps_cf.h"
#include "agent/cmps_install.h"
#include "mora/cc/cc_transfer.h"
#include "mora/co/bytes.h"
#include "mora/co/exec.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/glob.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/qentry.h"
#include "mora/co/token.h"
#include "mora/co/uexit.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kMajstInitiate = 5;
constexpr size_t kStorePart = 2532;
constexpr size_t kStoreReport = 16;
constexpr size_t kRptState = 8;
constexpr size_t kRptCode = 16;
constexpr size_t kRptGlob = 20;
constexpr uint16_t kStateRunning = 7;
constexpr size_t kCommandLen = 1792;
constexpr size_t kUncatName = 1178;  // in the request record
constexpr size_t kNameInRequest = 1522;
constexpr size_t kNameLen = 256;
constexpr uint32_t kOpenTransfer = CO_O_RDWR | CO_O_DENYRW;
constexpr uint32_t kOpenFresh = CO_O_CREAT | CO_O_TRUNC;
constexpr uint32_t kSensesFailed = cm_senses(0x080C, 0x0000);
constexpr uint32_t kCheckpointSeconds = 5;

bool uncatalogued(const RRS& r) { return (r.reqflags & QE_FLAGS_UNCATALOGED) != 0; }

struct Initiate {
  CO_CTX ctx;
  DACA_TWS* w;
  RRS& r;
  uint8_t* part;
  uint8_t* report;
  CM_RESULT* result;
  dc_glob glob{};
  std::string script;

  explicit Initiate(CO_CTX c)
      : ctx(c),
        w(daca(c)),
        r(w->rrs),
        part(r.reqtype == INITIATE_REQ ? r.reqdata : r.reqdata + kStorePart),
        report(r.reqtype == INITIATE_REQ ? r.report : r.report + kStoreReport),
        result(reinterpret_cast<CM_RESULT*>(report)) {
    std::memcpy(&glob, cmps_request(ctx) + kNameInRequest, sizeof glob);
    script = std::string(w->work_path) + "/KVXWORK.BAT";
  }

  // The parameters as the request holds them, never read past its data.
  std::string parameters() const {
    const size_t room = sizeof r.reqdata - static_cast<size_t>(part - r.reqdata);
    return std::string(bytes::field_get(reinterpret_cast<const char*>(part), room));
  }

  // Names the failing change file in the report (none for an uncatalogued one).
  void name_failing() {
    if (!uncatalogued(r)) std::memcpy(report + kRptGlob, &glob, sizeof glob);
  }
  void clear_failing() {
    dc_glob none;
    co_init_glob(ctx, &none);
    std::memcpy(report + kRptGlob, &none, sizeof none);
  }

  // 0, 0x3005 for a lost link, or 4006 with the file error in the report.
  uint16_t fetch() {
    char server_file[kNameLen] = {};
    const dc_glob* name = nullptr;
    if (uncatalogued(r)) {
      std::memcpy(server_file, cmps_request(ctx) + kUncatName, kNameLen - 1);
    } else {
      co_glob_to_dot(ctx, server_file, &glob);
      name = &glob;
    }
    // The script is removed after its run, before the save that completes
    // the request: a resumed fetch into a file that lacks the bytes before
    // the checkpoint would run a script of zeros and a tail. It starts
    // again from the first byte instead.
    struct stat st{};
    const uint32_t at = ::stat(script.c_str(), &st) == 0 && st.st_size >= off_t{r.cf_offset} ? r.cf_offset : 0;
    uint16_t xstatus = CC_XSTATUS_NONE;
    w->chkp_deadline = co_start_timer(ctx, kCheckpointSeconds);
    const uint16_t rc = cc_get_file(ctx, w->startapi + RB_OFF_HANDLE, name, server_file, script.c_str(),
                                    kOpenTransfer | (at == 0 ? kOpenFresh : 0), at, 0, CC_NO_EXTEND, &xstatus,
                                    cm_chkp_get, 0, 100);
    if (rc == CMPS_XPORT_FAIL || rc == CF_LOST_LINK) {
      const std::string server(bytes::field_get(reinterpret_cast<const char*>(w->startapi + RB_ON_SERVER), 64));
      co_log2(ctx, KVXCM006W, nullptr, CO_MSG_LOG, nullptr, "%s", server.c_str());
      return CMPS_XPORT_FAIL;
    }
    if (rc == 0) return 0;
    cm_log_file_err(ctx, rc, server_file, script.c_str(), result, CM_SENSE_SET_TRANSFER);
    name_failing();
    return CMPS_FAILED;
  }

  // The argument vector: the script's path, then the parameters with their
  // tokens substituted within the command buffer, split as a command line.
  std::vector<std::string> argv() const {
    std::string params = parameters();
    const size_t room = kCommandLen > script.size() + 2 ? kCommandLen - script.size() - 2 : 0;
    if (params.size() > room) params.resize(room);
    std::vector<char> buffer(room + 1, '\0');
    std::memcpy(buffer.data(), params.data(), params.size());
    uint16_t length = static_cast<uint16_t>(params.size()), done = 0;
    // A value that does not fit stays a token, as the substitution leaves it.
    co_subst_tokens(ctx, buffer.data(), &length, static_cast<uint16_t>(room), &done, w->tokens);
    // co_command_argv takes its first word as the program: give it one that
    // the real path then replaces, so that only the parameters are split.
    std::string line = "script " + std::string(buffer.data(), length);
    std::vector<std::string> words = co_command_argv(line.data());
    words[0] = script;
    return words;
  }

  uint16_t run() {
    co_exec_mod(ctx, script.c_str());
    const std::vector<std::string> words = argv();
    std::string shown = script;
    for (size_t i = 1; i < words.size(); ++i) shown += " " + words[i];
    co_remove(ctx, (std::string(w->work_path) + "/KVXWORK.EXE").c_str(), 0);
    uint32_t code = bytes::load32le(report + kRptCode);
    const uint16_t started = cm_run_argv(ctx, words, w->process.request_out, &code, shown);
    bytes::store32le(report + kRptCode, code);
    co_remove(ctx, script.c_str(), 0);
    if (started != 0) {
      co_log2(ctx, KVXCM097E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", script.c_str(), static_cast<uint16_t>(code));
      name_failing();
      cm_set_failed(result, kSensesFailed);
      return CMPS_FAILED;
    }
    co_log2(ctx, KVXCM092I, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", script.c_str(), static_cast<unsigned long>(code));
    clear_failing();
    if (code >= 2 && code <= 50) {
      name_failing();
      cm_set_failed(result, kSensesFailed);
      return CMPS_FAILED;
    }
    *result = CM_RESULT{};
    return 0;
  }

  // The checkpoint is reset in the same save that completes the request: a
  // save of its own before it would put a request whose script has run on
  // disk as not started, and a crash there would run the script again.
  uint16_t complete(uint16_t rc) {
    r.cf_offset = 0;
    r.minst = CM_MINST_COMPLETE;
    std::memset(r.slot, 0, sizeof r.slot);
    cm_save_status(ctx, w->process.rrs_path, &r);
    return rc;
  }
};

}  // namespace

uint16_t initiate_rp(CO_CTX ctx) {
  RRS& r = daca(ctx)->rrs;
  if (r.majst != kMajstInitiate) {
    r.extend_jfs = CC_NO_EXTEND;
    r.extended_jfs = CC_NO_EXTEND;
    if (uint16_t rc = cf_store_rp(ctx); rc != 0) return rc;
    r.majst = kMajstInitiate;
    r.minst = 0;
    std::memset(r.slot, 0, sizeof r.slot);
  }
  Initiate run(ctx);
  bytes::store16le(run.report + kRptState, kStateRunning);
  if (r.minst != 0) return run.result->status != 0 ? CMPS_FAILED : 0;
  uint16_t rc = run.fetch();
  if (rc == CMPS_XPORT_FAIL) return rc;
  if (rc == 0) rc = run.run();
  return run.complete(rc);
}
