// What the four CID drivers share: running one CID program and turning its
// return code into a driver state, a recall action and a CM result
// (cid_run_pgrm, cid_system, KeepCidCode, cid_set_status), setting a token
// definition (cid_add_def_token) and the script-command hook.
//
// A program runs from an argument vector (its name, then its parameters
// split into words), never through a command interpreter: the names and
// parameters come from the change file with tokens substituted, and no
// value of a token may turn into a second command. A name or working
// directory that begins with a drive letter is placed through the
// platform's drive table; the process keeps the working directory after
// the program, as the next program of the same change file expects.
//
// "cidres.dat" (written by cidgetrc, in the installation directory):
//   offset  size  field
//        0     2  retrieval status, little-endian (0: the code was obtained)
//        2     2  CID return code, little-endian
// The driver removes it before and after each use.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cid/cid.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/exec.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cid.h"
#include "mora/co/msg/exec.h"
#include "mora/co/trace.h"

namespace kvxcid {

namespace {

constexpr const char kFn[] = "cid_run_pgrm";
constexpr const char kResultFile[] = "cidres.dat";
constexpr const char kCodeFile[] = "cidrc";

struct SenseOf {
  uint16_t code;
  uint16_t sense1, sense2;
};
// Return codes that mean an error, with the senses they give.
constexpr SenseOf kErrorCodes[] = {
    {0x0800, 0x0840, 0x0007}, {0x0804, 0x084B, 0x0002}, {0x0808, 0x080F, 0x0983}, {0x0812, 0x084F, 0x0000},
    {0x0816, 0x0838, 0x0000}, {0x1200, 0x0879, 0x0001}, {0x1204, 0x084C, 0x0008}, {0x1208, 0x0812, 0x0011},
    {0x1600, 0x0838, 0x0000}, {0x1604, 0x0838, 0x0024},
};
constexpr uint16_t kSuccessCodes[] = {0x0000, 0x0004, 0x0008, 0x0012};

uint16_t high(uint16_t code) { return code >> 8; }

uint16_t fail(CO_CTX ctx, CM_RESULT* result, DRIVER_SLOT* slot, uint32_t senses, uint16_t rc) {
  cm_set_failed(result, senses);
  slot->dsst = DST_COMPLETE_ERR;
  slot->dsact = DRA_NONE;
  co_trc2(ctx, 2, TRC_CM, kFn, "CID program step failed, rc=%hu", rc);
  return rc;
}

// A name with a drive letter placed on its drive's directory; else as it is.
// False when the drive is not mapped or the name not fully qualified.
bool place(CO_CTX ctx, const char* name, std::string* placed) {
  if (std::strlen(name) < 2 || name[1] != ':') {
    *placed = name;
    return true;
  }
  return cm_place_name(ctx, name, placed) == CO_OK;
}

bool change_directory(CO_CTX ctx, const char* dir) {
  std::string placed;
  if (!place(ctx, dir, &placed)) return false;
  co_trc2(ctx, 2, TRC_CM, kFn, "Changing to the working directory %s", placed.c_str());
  return chdir(placed.c_str()) == 0;
}

std::string code_file(const RRS* rrs) { return std::string(rrs->work_area) + "/" + kCodeFile; }

// The program's environment: its state and the fresh file for its code.
// 0, or the failing assignment in *failed.
int set_environment(CO_CTX ctx, const RRS* rrs, uint16_t previous, std::string* failed) {
  char state[3];
  std::snprintf(state, sizeof state, "%2.2X", unsigned(previous & 0xFF));
  const std::string rc_file = code_file(rrs);
  co_remove(ctx, rc_file.c_str(), 0);
  if (setenv("REMOTE_INSTALL_STATE", state, 1) != 0) {
    *failed = std::string("REMOTE_INSTALL_STATE=") + state;
    return errno ? errno : 1;
  }
  if (setenv("KVX_CID_RC", rc_file.c_str(), 1) != 0) {
    *failed = "KVX_CID_RC=" + rc_file;
    return errno ? errno : 1;
  }
  return 0;
}

std::vector<std::string> argv_of(const std::string& program, const char* parameters) {
  // The runner's splitter takes the first word as the name: give it a
  // stand-in and put the real name in its place.
  std::string line = std::string("-") + " " + parameters;
  std::vector<std::string> argv = co_command_argv(line.data());
  argv[0] = program;
  return argv;
}

}  // namespace

CID_PROG cid_prog_of(const CID_PROG_RSP& p) {
  CID_PROG out;
  std::memcpy(out.program, p.program, sizeof out.program);
  std::memcpy(out.parameters, p.parameters, sizeof out.parameters);
  std::memcpy(out.workdir, p.workdir, sizeof out.workdir);
  return out;
}

void cid_set_state(CO_CTX ctx, uint16_t state, uint16_t action) {
  cm_drv_set_state(ctx, "cid_driver", &cid(ctx)->rrs, state, action);
}

void cid_save(CO_CTX ctx) { cm_save_status(ctx, cid(ctx)->status_path, &cid(ctx)->rrs); }

uint16_t cid_run_pgrm(CO_CTX ctx, RRS* rrs, CM_RESULT* result, DRIVER_SLOT* slot, const CID_PROG& prog,
                      uint16_t previous, uint16_t step) {
  CO_TRACE_FUNCTION(ctx);
  if (!prog.program[0]) {
    co_log2(ctx, KVXCM348E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return co_trc_fn_.ret(fail(ctx, result, slot, cm_senses(0x0838, 0x0024), CM_RC_NOT_FOUND));
  }
  if (prog.workdir[0] && !change_directory(ctx, prog.workdir)) {
    co_log2(ctx, KVXCM346E, nullptr, CO_MSG_LOG, nullptr, "%s", prog.workdir);
    return co_trc_fn_.ret(fail(ctx, result, slot, cm_senses(0x084F, 0x0000), CID_RC_DIRECTORY));
  }
  std::string assignment;
  if (int err = set_environment(ctx, rrs, previous, &assignment)) {
    co_log2(ctx, KVXCM345E, nullptr, CO_MSG_LOG, nullptr, "%s", assignment.c_str());
    return co_trc_fn_.ret(fail(ctx, result, slot, cm_senses(0x0879, 0x0001), uint16_t(err)));
  }
  const std::string line = std::string(prog.program) + " " + prog.parameters;
  if (line.size() > CID_CMD_MAX) {
    co_log2(ctx, KVXCM347E, nullptr, CO_MSG_LOG, nullptr, "%s", line.c_str());
    return co_trc_fn_.ret(fail(ctx, result, slot, cm_senses(0x084C, 0x0001), CM_RC_INVALID));
  }
  std::string program;
  if (!place(ctx, prog.program, &program)) program = prog.program;
  uint16_t exec_result = 0;
  const uint16_t code = cid_system(ctx, argv_of(program, prog.parameters), line, &exec_result);
  if (exec_result != 0) {
    co_trc2(ctx, 1, TRC_CM, kFn, "Spawn failed");
    co_log2(ctx, KVXCO004E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", line.c_str(), long(exec_result));
    uint32_t senses = cm_senses(0x0838, 0x0024);
    if (exec_result == 2 || exec_result == 3) {
      senses = cm_senses(0x084F, 0x0000);
      co_log2(ctx, KVXCM182E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", line.c_str(), exec_result);
    }
    return co_trc_fn_.ret(fail(ctx, result, slot, senses, CM_RC_PREPOST_FAILED));
  }
  const uint16_t asked = high(code);
  uint16_t msg = 0;
  if (asked == 0xFF && (code & 0xFF) == (previous & 0xFF)) {
    co_log2(ctx, KVXCM359E, nullptr, CO_MSG_LOG, nullptr, "%s|%.4x", line.c_str(), code);
    return co_trc_fn_.ret(fail(ctx, result, slot, cm_senses(0x0838, 0x0000), code));
  }
  uint16_t rc = code;
  if (asked == 0xFF) {
    msg = KVXCM350I;
  } else if (asked == 0xFE) {
    msg = KVXCM349I;
  } else if (cid_set_status(ctx, result, code) == 0) {
    msg = KVXCM351I;
    rc = 0;
  } else {
    co_log2(ctx, KVXCM352E, nullptr, CO_MSG_LOG, nullptr, "%s|%.4x", line.c_str(), code);
    slot->dsst = DST_COMPLETE_ERR;
    slot->dsact = DRA_NONE;
    return co_trc_fn_.ret(code);
  }
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%.4x", line.c_str(), code);
  slot->dsst = step;
  slot->dsact = DRA_CALL_AGAIN;
  return co_trc_fn_.ret(rc);
}

uint16_t cid_system(CO_CTX ctx, const std::vector<std::string>& argv, const std::string& shown,
                    uint16_t* exec_result) {
  CO_TRACE_FUNCTION(ctx);
  uint32_t exit_code = 0;
  // CID return codes are no exit statuses: the runner's verdict on the exit
  // status is traced only, the code comes from the program's file.
  const uint16_t rc = cm_run_argv(ctx, argv, nullptr, &exit_code, shown);
  co_trc2(ctx, 2, TRC_CM, __func__, "cid_system ended rc=%d ccode=%ld", int(rc), long(exit_code));
  uint16_t code = 0;
  *exec_result = KeepCidCode(ctx, &code);
  co_remove(ctx, code_file(&cid(ctx)->rrs).c_str(), 0);
  return co_trc_fn_.ret(code);
}

uint16_t KeepCidCode(CO_CTX ctx, uint16_t* code) {
  CO_TRACE_FUNCTION(ctx);
  *code = 0;
  const char* cfg = std::getenv("kvxcfg");
  std::string dir = cfg ? cfg : "./";
  char path[272];
  co_build_objname(ctx, dir.data(), kResultFile, path, sizeof path);
  co_remove(ctx, path, 0);
  uint32_t exit_code = 0;
  if (cm_run_argv(ctx, {"cidgetrc.exe", path}, nullptr, &exit_code, std::string("cidgetrc.exe ") + path) != CO_OK)
    return co_trc_fn_.ret(CID_NO_CODE);
  int32_t h = -1;
  if (co_open(ctx, path, CO_O_RDONLY, &h) != CO_OK) {
    co_remove(ctx, path, 0);
    return co_trc_fn_.ret(CID_NO_CODE);
  }
  uint16_t status = 0;
  uint8_t field[2];
  for (uint16_t* value : {&status, code}) {
    uint16_t length = sizeof field;
    if (co_read(ctx, h, field, &length) != CO_OK || length != sizeof field) {
      co_trc2(ctx, 1, TRC_CM, __func__, "The result file %s is cut short", path);
      break;
    }
    *value = co::bytes::load16le(field);
  }
  co_close(ctx, h);
  co_remove(ctx, path, 0);
  co_trc2(ctx, 2, TRC_CM, __func__, "Retrieval status %hu, CID return code %.4x", status, *code);
  return co_trc_fn_.ret(status);
}

uint16_t cid_set_status(CO_CTX ctx, CM_RESULT* result, uint16_t code) {
  for (uint16_t ok : kSuccessCodes)
    if (code == ok) {
      co_trc2(ctx, 2, TRC_CM, __func__, "Program completed OK");
      return 0;
    }
  for (const SenseOf& e : kErrorCodes)
    if (code == e.code) {
      co_trc2(ctx, 2, TRC_CM, __func__, "Program completed with errors");
      cm_set_failed(result, cm_senses(e.sense1, e.sense2));
      return 1;
    }
  co_trc2(ctx, 2, TRC_CM, __func__, "CID Return code not in table");
  cm_set_failed(result, cm_senses(0x0838, 0x0000));
  return 1;
}

void cid_add_def_token(CO_CTX ctx, CO_TOKEN_LIST* tokens, const char* name, const char* value, uint16_t* added) {
  CO_TOKEN_DEF* defs = co_token_defs(tokens);
  const auto before = [&](const CO_TOKEN_DEF& d) { return std::strncmp(d.name, name, sizeof d.name) < 0; };
  uint16_t lo = 0, hi = tokens->count;
  while (lo < hi) {
    const uint16_t mid = uint16_t((lo + hi) / 2);
    if (before(defs[mid])) lo = uint16_t(mid + 1);
    else hi = mid;
  }
  CO_TOKEN_DEF* def = &defs[lo];
  if (lo == tokens->count || std::strncmp(def->name, name, sizeof def->name) != 0) {
    if (tokens->count >= CM_TOKENS_MAX) {
      co_trc2(ctx, 1, TRC_CM, __func__, "No room for the definition of %s", name);
      return;
    }
    // In its sorted place: the substitution finds names by binary search.
    co_trc2(ctx, 3, TRC_CM, __func__, "Adding new definition %hu to end of list", *added);
    std::memmove(def + 1, def, (tokens->count - lo) * sizeof *def);
    std::memset(def, 0, sizeof *def);
    co::bytes::field_put(def->name, sizeof def->name, name);
    ++tokens->count;
    ++*added;
  }
  std::memset(def->value, 0, sizeof def->value);
  std::memcpy(def->value, value, std::min(std::strlen(value), sizeof def->value));
  co_trc2(ctx, 3, TRC_CM, __func__, "Setting new definition for %s to %s", name, value);
}

void build_script_cmd(CO_CTX ctx, const char* command) {
  co_trc2(ctx, 2, TRC_CM, __func__, "Built script command \"%s\"", command);
}

}  // namespace kvxcid
