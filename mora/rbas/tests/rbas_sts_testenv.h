// What the server-to-server agent's tests share: the records of its
// installations, B's checkpoint file and the source that B sends.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/rbas/tests/rbas_sts_records.h"
#include "mora/rbas/tests/rbas_testenv.h"

namespace sts_test {

namespace fs = std::filesystem;
namespace bytes = co::bytes;
using rbas_test::Server;

using sts_records::kFileStatus;
using sts_records::request;
// Status area of a report entry.
inline constexpr size_t kReportStatus = QE_TYPE_DATA_OFF;

// B's checkpoint of the calling server SRVA (network name "SRVA").
inline fs::path checkpoint(const Server& b) { return b.dir() / "work" / "SRVA.sts"; }
inline std::string checkpoint_record(const std::string& id8, uint32_t offset) {
  std::string r = id8.substr(0, 8);
  r.resize(12, '\0');
  bytes::store32le(r.data() + 8, offset);
  return r;
}
// The offset of B's checkpoint record, 0 while it has none.
inline uint32_t checkpoint_offset(const Server& b) {
  const std::string r = msg_test::read_file(checkpoint(b));
  return r.size() >= 12 ? bytes::load32le(r.data() + 8) : 0;
}

// `n` bytes that differ from one 32 KB piece to the next.
inline void write_source(const fs::path& path, size_t n) {
  std::string data(n, '\0');
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 131 + i / 32768) & 0xFF);
  msg_test::write_file(path, data);
}

}  // namespace sts_test
