// Requests written straight into the scheduler's schedule queue
// (KVXSHSCH) before the scheduler starts, which rebuilds its list and the
// targets' queues from it: the cheapest way to a queue of hundreds of
// real requests, where each INST needs a change file of its own.
//
// The records are written by a process of its own, as the scheduler
// writes them: a task of the test that later reads a record then meets a
// token of another task, as it would against the running scheduler.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/co/vector.h"

namespace schedule_queue {

// What a record says; the defaults are a request left for an agent
// (status 2), due at any time.
struct Request {
  std::string user = "USER1";
  std::string server = "SRV1";  // the request id's server and the originator
  std::string destination;
  uint32_t seq = 0;  // the request id's sequence number and the request number
  uint16_t type = 0;
  const char* stored_name = nullptr;  // the change file's global name, if any
  std::vector<uint8_t> vectors;       // a chain of vectors without its end marker
  uint16_t status = 2;                // 1: waiting in the schedule list instead
  std::string connection;             // the server-to-server connection it waits on
};

inline std::vector<uint8_t> record(CO_CTX ctx, const Request& r) {
  std::vector<uint8_t> rec(QE_EMPTY_LEN + r.vectors.size(), 0);
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(rec.data());
  co::bytes::field_put(e->req_id.user, r.user);
  co::bytes::field_put(e->req_id.server, r.server);
  e->req_id.seq_no = r.seq;
  co::bytes::field_put(e->destination, r.destination);
  co::bytes::field_put(e->connection, r.connection);
  co::bytes::field_put(e->originator, r.server);
  e->status = r.status;
  e->request_no = r.seq;
  e->exec_time_wnd.notbef = {{0, 0, 0}, {0xFF, 0, 0, 0}};
  e->exec_time_wnd.notaft = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
  e->category = QE_REQUEST;
  e->type = r.type;
  e->dc_names.data_ufid.file_id = QE_NO_UFID;
  if (r.stored_name != nullptr) {
    co_dot_to_glob(ctx, &e->dc_names.stored_name.glob, r.stored_name);
    std::memset(e->type_data, 0xFF, 6 * sizeof(dc_glob));
  }
  std::copy(r.vectors.begin(), r.vectors.end(), rec.begin() + QE_FIXED_LEN);
  co::bytes::store16le(rec.data() + QE_FIXED_LEN + r.vectors.size(), V_LAST_VECTOR);
  return rec;
}

// The records put on the schedule queue in order, by one child process:
// 0, or 1 when the queue does not open, 2 when a put fails.
inline int put(const std::vector<std::vector<uint8_t>>& records) {
  return msg_test::in_child([&] {
    msg_test::Task writer("schedwr");
    CO_QUEUE_REC* q = nullptr;
    if (co_open_secq(writer.ctx(), "KVXSHSCH", &q, 128, 512, "DX") != 0) return 1;
    int rc = 0;
    for (const std::vector<uint8_t>& rec : records)
      if (rc == 0 && co_put_secq(writer.ctx(), q, rec.data(), static_cast<uint16_t>(rec.size()), nullptr, nullptr) != 0)
        rc = 2;
    co_close_secq(writer.ctx(), q);
    return rc;
  });
}

}  // namespace schedule_queue
