// The server's API trace read back: each block a traced session sent, and
// each answer, as the server received or answered it. The trace file is
// "kvxapi" in the server's data directory; a record is the KVXRB001I line
// (the function's name, "Request" or "Response", ...) followed by the
// block in hex lines of 16 bytes ("<8 hex digits> <bytes> ...").
//
// A fixture that reads whole blocks gives the server kConfig and sets
// kvxapi_len to kWholeBlocks before the server starts, then sends
// trace_block(...) in a session and logs on again: the sessions started
// after it are traced from their start on.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "tests/support/rb_blocks.h"

namespace api_trace {

// The trace file keeps every record, and each record the whole block.
inline constexpr const char* kConfig = "API TRACE FILE SIZE: 50000000\n";
inline constexpr const char* kWholeBlocks = "32767";

// One block of the trace: the function's name, request or response, and
// its bytes.
struct Dumped {
  std::string function;
  bool request;
  rb_blocks::Bytes block;
};

inline std::vector<Dumped> dumped(const std::string& api) {
  std::vector<Dumped> out;
  std::istringstream in(api);
  for (std::string line; std::getline(in, line);) {
    if (const size_t at = line.find("KVXRB001I: "); at != std::string::npos) {
      std::istringstream words(line.substr(at + 11));
      std::string function, direction;
      words >> function >> direction;
      out.push_back({function, direction == "Request", {}});
      continue;
    }
    if (out.empty() || line.size() < 10 || line.find_first_not_of("0123456789abcdef") != 8) continue;
    std::istringstream hex(line.substr(9, 48));
    for (std::string b; hex >> b;) out.back().block.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
  }
  return out;
}

// The blocks of `function` (requests or answers) among `all` from `from` on.
inline std::vector<rb_blocks::Bytes> of(const std::vector<Dumped>& all, size_t from, const std::string& function,
                                        bool request) {
  std::vector<rb_blocks::Bytes> out;
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].function == function && all[i].request == request) out.push_back(all[i].block);
  return out;
}

// The trace control of session `session` that traces every session of
// server `server` whose client kind shares a bit with `kind` (a user
// interface 1, the command line 3).
inline rb_blocks::Bytes trace_block(uint32_t session, const char* server, uint16_t kind) {
  rb_blocks::Bytes tr = rb_blocks::block(RB_API_TRACE_CTL, 100, session, 0);
  rb_blocks::put_text(tr, 28, 64, server);
  co::bytes::store16le(tr.data() + 92, kind);
  return tr;
}

}  // namespace api_trace
