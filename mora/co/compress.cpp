// Compression dispatch (description layout in compress.h).
//
// A compression description comes from a change file or a catalog entry,
// that is from outside: its user program runs only when the installation
// lists it in "compress.allow" of its configuration directory (one plain
// program name per line, "#" starts a comment), and then from an argument
// vector. A name with a path, or one that is not listed, is refused with 296
// like a program that cannot be run.
#include "mora/co/compress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/exec.h"
#include "mora/co/log.h"
#include "mora/co/msg/compress.h"
#include "mora/co/qlonlzw.h"
#include "mora/co/scb.h"
#include "mora/co/trace.h"

namespace {

constexpr size_t kActionWordSkip = 19;  // 8 flags, "KVXCO113I: "

std::string fixed_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

void co_action_word(CO_CTX ctx, uint16_t action, char* out, size_t size) {
  char text[CO_LOG_TEXT_MAX] = "";
  uint16_t msg = action == CO_COMPRESS ? KVXCO113I : KVXCO114I;
  co_log2_notest(ctx, msg, text, CO_MSG_LOG, nullptr, nullptr);
  const char* word = std::strlen(text) > kActionWordSkip ? text + kActionWordSkip
                     : action == CO_COMPRESS             ? "compression"
                                                         : "decompression";
  std::snprintf(out, size, "%s", word);
}

bool co_compress_program_allowed(CO_CTX ctx, const char* name) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return false;
  const char* dir = std::getenv("kvxcfg");
  if (dir == nullptr || *dir == '\0') return false;
  std::ifstream list(std::string(dir) + "/compress.allow");
  std::string line;
  while (std::getline(list, line)) {
    line = line.substr(0, line.find('#'));
    size_t b = line.find_first_not_of(" \t\r");
    size_t e = line.find_last_not_of(" \t\r");
    if (b != std::string::npos && line.substr(b, e - b + 1) == name) return true;
  }
  co_trc2(ctx, 2, TRC_CO, __func__, "Compression program %s is not allowed", name);
  return false;
}

namespace {

uint16_t run_user_program(CO_CTX ctx, uint16_t action, const dc_compress& d, const char* source,
                          const char* destination) {
  co_trc2(ctx, 1, TRC_CO, "co_de_compress", "User Compression Specified");
  std::string name = fixed_text(d.name, sizeof d.name);
  std::string parms = fixed_text(d.parms, sizeof d.parms);
  std::string shown = name + " " + (action == CO_COMPRESS ? "COMP" : "DECOMP") + " " + source + " " +
                      destination + " " + parms;
  co_log2(ctx, KVXCO065I, nullptr, CO_MSG_LOG, nullptr, "%s", shown.c_str());
  if (!co_compress_program_allowed(ctx, name.c_str())) {
    co_log2(ctx, KVXCO063E, nullptr, CO_MSG_LOG, nullptr, "%hu", CO_RC_COMPRESS_UNSUPPORTED);
    return CO_RC_COMPRESS_UNSUPPORTED;
  }
  std::vector<std::string> argv{name, action == CO_COMPRESS ? "COMP" : "DECOMP", source, destination};
  size_t pos = 0;
  while ((pos = parms.find_first_not_of(' ', pos)) != std::string::npos) {
    size_t end = parms.find(' ', pos);
    argv.push_back(parms.substr(pos, end - pos));
    pos = end;
  }
  uint32_t exit_code = 0;
  if (uint16_t rc = co_exec_argv(ctx, argv, &exit_code, nullptr, shown); rc != CO_OK) {
    co_log2(ctx, KVXCO063E, nullptr, CO_MSG_LOG, nullptr, "%hu", rc);
    return CO_RC_COMPRESS_UNSUPPORTED;
  }
  if (exit_code != 0) {
    co_trc2(ctx, 1, TRC_CO, "co_de_compress", "Script completion code %hd", int16_t(exit_code));
    co_log2(ctx, KVXCO063E, nullptr, CO_MSG_LOG, nullptr, "%hu", CO_RC_COMPRESS_CHECK);
    return CO_RC_COMPRESS_CHECK;
  }
  co_trc2(ctx, 1, TRC_CO, "co_de_compress", "Script for (de)compression ran ok");
  return CO_OK;
}

}  // namespace

bool co_is_qlonlzw(const dc_compress* description) {
  return description->kind == DC_COMP_NAMED && fixed_text(description->name, sizeof description->name) == DC_QLONLZW;
}

uint16_t co_de_compress(CO_CTX ctx, uint16_t action, const dc_compress* description, const char* source,
                        const char* destination, uint16_t flag) {
  CO_TRACE_FUNCTION(ctx);
  char word[64];
  co_action_word(ctx, action, word, sizeof word);
  if (description == nullptr || source == nullptr || destination == nullptr) {
    co_trc2(ctx, 1, TRC_CO, __func__, "Null parameters specified");
    co_log2(ctx, KVXCO126E, nullptr, CO_MSG_LOG, nullptr, "%s", word);
    return co_trc_fn_.ret(CO_RC_NO_COMPRESSION);
  }
  uint16_t rc;
  switch (description->kind) {
    case DC_COMP_NONE:
      co_trc2(ctx, 1, TRC_CO, __func__, "No compression specified!");
      co_log2(ctx, KVXCO127E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", word, source, destination);
      return co_trc_fn_.ret(CO_RC_NO_COMPRESSION);
    case DC_COMP_SCB:
      co_trc2(ctx, 1, TRC_CO, __func__, "SNA SCB Compression specified");
      rc = co_scb_compress(ctx, action, description, source, destination, (flag & CO_DC_CALLER_FLUSHES) != 0);
      break;
    case DC_COMP_NAMED:
      if (co_is_qlonlzw(description)) {
        co_trc2(ctx, 1, TRC_CO, __func__, "QLONLZW Compression specified");
        rc = co_lzw_compress(ctx, action, source, destination, (flag & CO_DC_CALLER_FLUSHES) != 0);
      } else {
        rc = run_user_program(ctx, action, *description, source, destination);
      }
      break;
    case DC_COMP_ADAPTIVE:
      co_trc2(ctx, 1, TRC_CO, __func__, "Adaptive compression not supported");
      co_log2(ctx, KVXCO128E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", word, source, destination);
      return co_trc_fn_.ret(CO_RC_COMPRESS_UNSUPPORTED);
    default:
      co_trc2(ctx, 1, TRC_CO, __func__, "Bad comp algorithm specified ");
      co_log2(ctx, KVXCO064E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%u", word, source, destination,
              unsigned(description->kind));
      return co_trc_fn_.ret(CO_RC_COMPRESS_UNSUPPORTED);
  }
  co_trc2(ctx, 2, TRC_CO, __func__, "Completed (de)compression - exiting now");
  return co_trc_fn_.ret(rc);
}
