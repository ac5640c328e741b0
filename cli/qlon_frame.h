// The frame around a command handler: trace of entry and exit, its words
// parsed with the command's tables, the server session opened, and the
// session closed whatever way the command ends.
#pragma once
#include <cstdint>

#include "cli/qlon_int.h"
#include "mora/co/trace.h"

class CommandFrame {
 public:
  CommandFrame(CO_CTX ctx, const char* name) : ctx_(ctx), name_(name) { CL_TRC(ctx_, 3, name_, "Entry"); }
  ~CommandFrame() { CL_TRC(ctx_, 3, name_, "Exit"); }
  CommandFrame(const CommandFrame&) = delete;
  CommandFrame& operator=(const CommandFrame&) = delete;

  // 0 with the words parsed and the session open, or the command's rc.
  uint16_t start(int argc, char** argv, const parm_table* parms, const option_table* options) {
    if (uint16_t rc = parse(argc, argv, parms, options); rc != 0) return rc;
    return connect();
  }
  // The two halves of start, for a command that checks its words before it
  // opens the session.
  uint16_t parse(int argc, char** argv, const parm_table* parms, const option_table* options) {
    args_.next_arg = 2;
    if (uint16_t rc = parse_arguments(ctx_, &args_, argc, argv, parms, options); rc != 0)
      return handle_parser_rc(ctx_, rc, &args_, nullptr);
    return 0;
  }
  uint16_t connect() { return conn_to_svr(ctx_, &args_, 0, 0, 1); }
  char* parm(int i) const { return args_.parms[i]; }
  // The next value of an option (a flag's is ""), or null.
  char* option(const char* tag) {
    char* value = nullptr;
    return get_option(ctx_, &args_, tag, &value) == 0 ? value : nullptr;
  }
  parsed_args& args() { return args_; }
  // Closes the session; the command's own failure wins over the close's.
  uint16_t finish(uint16_t rc) {
    const uint16_t disc = mrx_disc_svr(ctx_);
    if (rc != 0) CL_TRC(ctx_, 3, name_, "<><><><><> QUITTING");
    CL_TRC(ctx_, 3, name_, "Return value %u", rc != 0 ? rc : disc);
    return rc != 0 ? rc : disc;
  }

 private:
  CO_CTX ctx_;
  const char* name_;
  parsed_args args_{};
};
