// Request ids (see reqid.h). The user and server fields are read only up to
// their field width, whether or not they are terminated.
#include "mora/co/reqid.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "mora/co/trace.h"

namespace {

template <size_t N>
std::string_view field(const char (&f)[N]) {
  return std::string_view(f, strnlen(f, N));
}

bool absent(const char* sub) { return !sub || !*sub; }

}  // namespace

void co_bld_reqid(CO_CTX ctx, const req_id* id, char* buffer) {
  CO_TRACE_FUNCTION(ctx);
  auto server = field(id->server);
  auto user = field(id->user);
  std::snprintf(buffer, CO_REQID_TEXT_LEN, "%.*s %.*s %lu %hu", static_cast<int>(server.size()),
                server.data(), static_cast<int>(user.size()), user.data(),
                static_cast<unsigned long>(id->seq_no), id->recursion_no);
}

uint16_t co_compare_reqid(CO_CTX ctx, const req_id* a, const char* sub_a, const req_id* b,
                          const char* sub_b) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_compare_reqid";
  auto differs = [&](const char* what) {
    co_trc2(ctx, 1, TRC_CO, fn, "%s don't match", what);
    return co_trc_fn_.ret(0);
  };
  auto sa = field(a->server), sb = field(b->server);
  co_trc2(ctx, 0, TRC_CO, fn, "comparing server names: %.*s and %.*s",
          static_cast<int>(sa.size()), sa.data(), static_cast<int>(sb.size()), sb.data());
  if (sa != sb) return differs("server names");
  if (field(a->user) != field(b->user)) return differs("user names");
  if (a->seq_no != b->seq_no) return differs("sequence numbers");
  if (a->recursion_no != b->recursion_no) return differs("recursion numbers");
  if (absent(sub_a) && absent(sub_b)) {
    co_trc2(ctx, 1, TRC_CO, fn, "subrequests both not specified");
    return co_trc_fn_.ret(1);
  }
  if (absent(sub_a) || absent(sub_b) || std::strcmp(sub_a, sub_b) != 0)
    return differs("subrequest identifiers");
  co_trc2(ctx, 1, TRC_CO, fn, "subrequest identifiers match");
  return co_trc_fn_.ret(1);
}
