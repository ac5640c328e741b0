// What the server-to-server agent's tests share: the called server B (its
// installation knows the calling server A at loopback), the fetch request
// that A hands it, and B's checkpoint file.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/qentry.h"
#include "mora/co/vector.h"
#include "mora/rbas/tests/rbas_testenv.h"

namespace sts_test {

namespace fs = std::filesystem;
namespace bytes = co::bytes;
using rbas_test::Server;

inline constexpr size_t kLocalName = offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, int_source_file) + 4;
inline constexpr size_t kRemoteName = offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, data_file) + 4;
inline constexpr size_t kFileStatus = offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, fetch_kind);
// Status area of a report entry.
inline constexpr size_t kReportStatus = QE_TYPE_DATA_OFF;

// A request of `type` from server A for server B: local name on B, name
// on A; the fixed part and the end of the vector chain.
inline std::vector<uint8_t> request(uint16_t type, uint32_t seq, const std::string& local, const std::string& remote) {
  std::vector<uint8_t> rec(QE_EMPTY_LEN, 0);
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(rec.data());
  bytes::field_put(e->req_id.user, "USER1");
  bytes::field_put(e->req_id.server, "SRVA");
  e->req_id.seq_no = seq;
  bytes::field_put(e->destination, "SRVB");
  bytes::field_put(e->final_destination, "SRVB");
  bytes::field_put(e->originator, "SRVA");
  e->status = 2;
  e->request_no = seq;
  e->exec_time_wnd.notbef = {{0, 0, 0}, {0xFF, 0, 0, 0}};
  e->exec_time_wnd.notaft = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
  e->category = QE_REQUEST;
  e->type = type;
  e->dc_names.data_ufid.file_id = QE_NO_UFID;
  bytes::field_put(reinterpret_cast<char*>(rec.data() + kLocalName), 256, local);
  bytes::field_put(reinterpret_cast<char*>(rec.data() + kRemoteName), 256, remote);
  bytes::store16le(rec.data() + QE_FIXED_LEN, V_LAST_VECTOR);
  return rec;
}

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
