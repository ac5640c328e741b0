// A message log as the installation's programs write it, through the base
// library's log writer: for the message log window's tests and benchmark.
// Line i carries the text "LINE<i>"; one in five is a correlated warning
// (by `user` of `server`, request number i + 1, recursion i % 4, entry
// "SUB2" or "SUB1" in turn, so that the window's default filters take
// them), else one in thirteen an error, one in seven a warning, the rest
// information; the lines come in turn as the server and the two targets.
#pragma once
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/sf.h"
#include "mora/co/task.h"

namespace log_lines {

struct Names {
  const char* server;
  const char* user;
  const char* target_a;
  const char* target_b;
};

inline void write(CO_CTX ctx, const Names& names, int n) {
  const char* sources[] = {names.server, names.target_a, names.target_b};
  for (int i = 0; i < n; ++i) {
    std::strncpy(co_tcb(ctx)->client_target, sources[i % 3], 63);
    const std::string mark = "LINE" + std::to_string(i);
    if (i % 5 == 0) {
      req_id rid{};
      co::bytes::field_put_padded(rid.user, names.user, '\0');
      std::strncpy(rid.server, names.server, sizeof rid.server - 1);
      rid.seq_no = static_cast<uint32_t>(i + 1);  // the window takes request numbers from 1
      rid.recursion_no = static_cast<uint16_t>(i % 4);
      co_reg_correl(ctx, &rid, i % 10 == 0 ? "SUB2" : "SUB1", names.target_a, 2, nullptr);
      co_log2(ctx, KVXSF014W, nullptr, CO_MSG_EXTRA, co_tcb(ctx)->cor, "%s", mark.c_str());
      co_tcb(ctx)->cor[0] = '\0';
    } else if (i % 13 == 0) {
      co_log2(ctx, KVXSF013E, nullptr, CO_MSG_LOG, nullptr, "%s", mark.c_str());
    } else if (i % 7 == 0) {
      co_log2(ctx, KVXSF015W, nullptr, CO_MSG_LOG, nullptr, "%s", mark.c_str());
    } else {
      co_log2(ctx, KVXSF003I, nullptr, CO_MSG_LOG, nullptr, "%s", mark.c_str());
    }
  }
  std::strncpy(co_tcb(ctx)->client_target, names.server, 63);
}

}  // namespace log_lines
