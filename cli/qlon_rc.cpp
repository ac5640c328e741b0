// Return codes of the command line: the error step CLIM_ERROR and the maps
// that turn a request-block, change-file library or argument-parser code
// into a command-line return code with its message. Every failure of a
// command is reported once, through here.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/qlon_int.h"
#include "mora/co/log.h"
#include "mora/co/log_collect.h"
#include "mora/co/msg/cl.h"
#include "mora/co/trace.h"

namespace {

// KVXCL747E: a code that the tables do not know (message log only).
constexpr uint16_t kUnknownCodeMsg = 43525;
constexpr uint16_t kRcUnknown = 122;
constexpr size_t kInsertsLen = 1020;

struct ParserRcMapEntry {
  uint16_t parser_rc;
  int16_t cl_rc;  // -1: the failing table row gives it
};
constexpr ParserRcMapEntry kParserMap[] = {
    {UC_ARG_END, 66},      {UC_ARG_TOO_MANY, 60},  {UC_ARG_UNKNOWN, 59},   {UC_ARG_MISSING, 63},
    {UC_ARG_NO_TAG, 86},   {UC_ARG_NO_DATA, 88},   {UC_ARG_REPEATED, 106}, {UC_ARG_FLAG_DATA, 71},
    {UC_ARG_BARRED, 558},  {UC_ARG_PARM_LONG, -1}, {UC_ARG_DATA_LONG, -1},
};

// The codes of the change-file library that pass without a message.
constexpr uint16_t kUcQuiet[] = {24857, 24864, 24898, 24899};

void set_matched(int16_t* matched, int16_t value) {
  if (matched != nullptr) *matched = value;
}

// Codes that the map counts as unexpected although the server says what
// they mean: that meaning follows the code, for a user on the remote road
// gets no message of the server's with it.
struct ServerMeaning {
  uint16_t rb_rc;
  uint16_t msg;
};
constexpr ServerMeaning kServerMeanings[] = {
    {0x3004, KVXCLM93E},
    {0x4002, KVXCLM94E},
    {0x4501, KVXCLM95E},
};

uint16_t unknown_code(CO_CTX ctx, uint16_t code) {
  co_log2(ctx, kUnknownCodeMsg, nullptr, CO_MSG_LOG, nullptr, "%0#6X", code);
  const uint16_t rc = CLIM_ERROR(ctx, kRcUnknown, "%hx", code);
  for (const ServerMeaning& m : kServerMeanings)
    if (m.rb_rc == code) co_log2_notest(ctx, m.msg, nullptr, CO_MSG_STDERR, nullptr, "%s", "");
  return rc;
}

// The value that is too long, for the message; a password option's value
// is never shown.
const char* too_long_value(const parsed_args& args, uint16_t parser_rc) {
  const int i = args.failing_index;
  if (parser_rc == UC_ARG_PARM_LONG) return i >= 0 && i < UC_MAX_PARMS && args.parms[i] ? args.parms[i] : "";
  if (i < 0 || i >= UC_MAX_OPTIONS || args.options[i].value == nullptr) return "";
  return clim_is_password_tag(args.options[i].tag) ? "********" : args.options[i].value;
}

// The reasons that the server (on this machine) or a library logged for
// what just failed: the return code alone tells the user too little. They
// follow the command line's own message, where it goes.
void show_reasons(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  FILE* to = tcb->output_handle != nullptr ? static_cast<FILE*>(tcb->output_handle) : stderr;
  for (const std::string& reason : co_log_collect_take(ctx)) std::fprintf(to, "%s\n", reason.c_str());
  std::fflush(to);
}

// The repeated option: the parser leaves it in the failing slot; a caller
// that names it as the offending text is believed first.
const char* repeated_tag(const parsed_args* args, const char* offending) {
  if (args == nullptr || (offending != nullptr && *offending != '\0')) return offending ? offending : "";
  const int i = args->failing_index;
  return i >= 0 && i < UC_MAX_OPTIONS ? args->options[i].tag : "";
}

}  // namespace

uint16_t CLIM_ERROR(CO_CTX ctx, uint16_t rc, const char* format, ...) {
  if (rc == 0 || rc > kClimRows) return rc;
  const ClimErrorEntry& row = clim_error_table[rc - 1];
  TWS* tws = tws_of(ctx);
  tws->show_help = static_cast<int16_t>(row.show_help);
  tws->fatal_error = static_cast<int16_t>(row.fatal);
  CL_TRC(ctx, 4, "CLIM_ERROR", "CLIM_ERROR was called with rc: %u and message %u", rc, row.msg);
  char inserts[kInsertsLen] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(inserts, sizeof inserts, format, args);
    va_end(args);
  }
  co_log2_notest(ctx, row.msg, nullptr, CO_MSG_STDERR, nullptr, "%s", inserts);
  show_reasons(ctx);
  CL_TRC(ctx, 4, "CLIM_ERROR", "<><><><><> QUITTING");
  return rc;
}

uint16_t clim_log_only(CO_CTX ctx, uint16_t rc, const char* format, ...) {
  if (rc == 0 || rc > kClimRows) return rc;
  char inserts[kInsertsLen] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(inserts, sizeof inserts, format, args);
    va_end(args);
  }
  co_log2(ctx, clim_error_table[rc - 1].msg, nullptr, CO_MSG_LOG, nullptr, "%s", inserts);
  return rc;
}

uint16_t handle_rbapi_rc(CO_CTX ctx, uint16_t rb_rc, int16_t* matched, const char* insert) {
  const char* fn = "handle_rbapi_rc";
  for (const RbRcMapEntry& row : rb_rc_map) {
    if (row.rb_rc != rb_rc) continue;
    CL_TRC(ctx, 3, fn, "Matched error");
    set_matched(matched, 1);
    if (row.cl_rc == kRcUnknown) return unknown_code(ctx, rb_rc);
    return insert != nullptr ? CLIM_ERROR(ctx, row.cl_rc, "%s", insert) : CLIM_ERROR(ctx, row.cl_rc);
  }
  CL_TRC(ctx, 3, fn, "Not matched");
  if (matched != nullptr) {
    *matched = 0;
    return 0;
  }
  CL_TRC(ctx, 3, fn, "Out of date with RBRC.H?");
  return unknown_code(ctx, rb_rc);
}

uint16_t handle_uc_rc(CO_CTX ctx, uint16_t uc_rc, uint16_t fallback_rc, const char* insert) {
  for (uint16_t quiet : kUcQuiet)
    if (uc_rc == quiet) return uc_rc;
  int16_t matched = 0;
  const uint16_t rc = handle_rbapi_rc(ctx, uc_rc, &matched, insert);
  if (matched) return rc;
  return CLIM_ERROR(ctx, fallback_rc, "%s", insert ? insert : "");
}

uint16_t handle_parser_rc(CO_CTX ctx, uint16_t parser_rc, const parsed_args* args, int16_t* matched) {
  const ParserRcMapEntry* found = nullptr;
  for (const ParserRcMapEntry& row : kParserMap)
    if (row.parser_rc == parser_rc) found = &row;
  if (found == nullptr) {
    if (matched != nullptr) {
      *matched = 0;
      return 0;
    }
    CL_TRC(ctx, 3, "handle_parser_rc", "Out of date with UCRC.H?");
    return unknown_code(ctx, parser_rc);
  }
  set_matched(matched, 1);
  const char* offending = args && args->offending_text ? args->offending_text : args ? args->offending : "";
  switch (parser_rc) {
    case UC_ARG_UNKNOWN:
      return CLIM_ERROR(ctx, 59, "%s", offending);
    case UC_ARG_FLAG_DATA:
      return CLIM_ERROR(ctx, 71, "%s", offending);
    case UC_ARG_PARM_LONG:
    case UC_ARG_DATA_LONG:
      if (args == nullptr) return unknown_code(ctx, parser_rc);
      return CLIM_ERROR(ctx, static_cast<uint16_t>(args->error_code), "%s|%hd", too_long_value(*args, parser_rc),
                        args->max_length);
    case UC_ARG_BARRED:
      return CLIM_ERROR(ctx, 558, "%s", offending);
    case UC_ARG_REPEATED:
      return CLIM_ERROR(ctx, 106, "%s|%d", repeated_tag(args, offending), args ? args->allowed_count : 0);
    default:
      return CLIM_ERROR(ctx, static_cast<uint16_t>(found->cl_rc));
  }
}
