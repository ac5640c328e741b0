// Records of the server-to-server fetch that its tests and its benchmark
// write into their installations: a target record that the calling server
// and the called server keep of each other, and the fetch request that the
// calling server's scheduler hands to the called server. No test framework
// here: the benchmark uses them too.
#pragma once
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/qentry.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "tests/support/rb_blocks.h"

namespace sts_records {

namespace bytes = co::bytes;

inline constexpr const char* kTargetPassword = "tgt-pw1";

// Target `name` of the installation of `ctx`: of `type` (a local client
// unless given), whose target password is `password`, at `address` and
// `port` of `protocol` (0: none). Network name: the name's first 8
// characters. 0 or the code.
inline uint16_t put_target(CO_CTX ctx, const std::string& name, uint16_t protocol, const std::string& address,
                           uint16_t port, const std::string& password = kTargetPassword,
                           uint8_t type = DB_CLIENT | DB_TARGET_LOCAL) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(rec.get(), 0, sizeof *rec);
  bytes::field_put(rec->fixed.target_name, name);
  std::memcpy(rec->fixed.rr.rgn, "NET", 3);
  std::memcpy(rec->fixed.rr.ren, name.data(), std::min<size_t>(name.size(), 8));
  rec->fixed.type = type;
  rec->fixed.mode = 2;
  // Change-management and distribution windows that are always open: the
  // scheduler hands the target's work to its agent at any time of day.
  for (auto& window : rec->fixed.windows) std::memset(&window.end, 0xFF, sizeof window.end);
  rb_blocks::stored_pwd(ctx, rec->fixed.password, password);
  rec->network_config.protocol = protocol;
  bytes::field_put(rec->network_config.address, address);
  rec->network_config.tcp_port = port;
  const char* key = rec->fixed.target_name;
  const uint16_t rc = db_put(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec);
  return rc == DBE_REPLACED ? 0 : rc;
}

inline constexpr size_t kLocalName = offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, int_source_file) + 4;
inline constexpr size_t kRemoteName = offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, data_file) + 4;
inline constexpr size_t kFileStatus = offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, fetch_kind);

// A request of `type` from server SRVA for server SRVB: the local name on
// SRVB, the name on SRVA; the fixed part and the end of the vector chain.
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

}  // namespace sts_records
