// A release-1.1 agent against the real scheduler: its work arrives in the
// release 1.1 layout (the routing vectors left out, the fields release 1.1
// lacks in vector 16), and its report comes back with those fields and the
// routing vectors of its current work, read through the scheduler's work
// queue from the schedule queue.
#include <arpa/inet.h>

#include "mora/rh/rh_backlevel.h"
#include "mora/rh/tests/sched_install_env.h"

namespace {

namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;

void add_vector(Bytes& chain, uint16_t id, size_t len, uint8_t fill) {
  const size_t at = chain.size();
  chain.resize(at + 4 + len, fill);
  bytes::store16le(chain.data() + at, id);
  bytes::store16le(chain.data() + at + 2, static_cast<uint16_t>(len));
}

std::vector<uint16_t> ids(const uint8_t* chain, size_t room) {
  std::vector<uint16_t> out;
  for (size_t at = 0; at + 4 <= room && bytes::load16le(chain + at) != V_LAST_VECTOR;
       at += 4 + bytes::load16le(chain + at + 2))
    out.push_back(bytes::load16le(chain + at));
  return out;
}

class BackLevelSchedTest : public sched_env::SchedInstallTest {
 protected:
  void SetUp() override {
    SchedInstallTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(sched_env::put_agent_target(ctx_, "AGENT1"), 0);
    // Release 1 has no 'PW': its agent proves its target by its address.
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = "AGENT1";
    ASSERT_EQ(db_get(ctx_, DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
    rec->network_config.protocol = CO_PROT_TCP;
    bytes::field_put(rec->network_config.address, 256, "127.0.0.1");
    ASSERT_EQ(db_put(ctx_, DB_TRG, 1, &key, rec.get(), sizeof *rec), DBE_REPLACED);
    Bytes chain;
    add_vector(chain, V_CORRELATOR, 6, 0xC0);
    add_vector(chain, 12, 8, 0xC1);
    add_vector(chain, 13, 4, 0xC2);
    add_vector(chain, 14, 12, 0xC3);
    put_scheduled("AGENT1", 9, Q_INSTALL_REQ, nullptr, chain);
  }
  Bytes buffer(uint16_t code, uint16_t length, uint32_t handle) {
    Bytes b(RB_STUB_BUFFER, 0);
    bytes::store16le(b.data(), code);
    bytes::store16le(b.data() + RB_OFF_LENGTH, length);
    bytes::store32le(b.data() + RB_OFF_HANDLE, handle);
    bytes::store32le(b.data() + RB_OFF_CONN_HANDLE, 7);
    return b;
  }
  // Every queue entry of the report's way: the scheduler's input, then the
  // request handler's.
  std::vector<Bytes> reports() {
    CO_CTX c = co_init_task2("qreader", 0, 0);
    std::vector<Bytes> out;
    for (const char* name : {"KVXSHIPT", "KVXRHIPT"}) {
      CO_QUEUE_REC* q = nullptr;
      if (co_open_secq(c, name, &q, 10, 512, "F ") != 0) continue;
      uint16_t recid = SECQ_START;
      for (;;) {
        Bytes rec(65535);
        uint16_t len = static_cast<uint16_t>(rec.size());
        if (co_getnxt_secq(c, q, rec.data(), &len, &recid, nullptr) != 0) break;
        rec.resize(len);
        if (bytes::load16le(rec.data() + offsetof(QUEUE_ENTRY, type)) == Q_INSTALL_RPT) out.push_back(rec);
      }
      co_close_secq(c, q);
    }
    coi_term_task(c, 0);
    return out;
  }
};

TEST_F(BackLevelSchedTest, AReportGetsTheRoutingOfItsWork) {
  start_sched();
  rbh_set_peer_addr(ctx_, htonl(0x7F000001));
  Bytes on = buffer(RB_START_API, 240, 0);
  bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_TARGET), 64, "AGENT1");
  bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_SERVER), 64, "SRV1");
  bytes::store16le(on.data() + RB_ON_CLIENT_KIND, RB_CLIENT_AGENT);
  bytes::store32le(on.data() + RB_ON_VERSION, 1);
  bytes::store32le(on.data() + RB_ON_LEVEL, 1);
  ASSERT_EQ(rb_api_stub(ctx_, on.data()), 0) << log();
  const uint32_t h = bytes::load32le(on.data() + RB_OFF_HANDLE);
  SW_HANDLE sw{};
  SW_TRG_ID id{};
  ASSERT_EQ(sw_open(probe_, &sw), 0);
  ASSERT_EQ(sw_activate_daca(probe_, &sw, "AGENT1", &id, 0, 0), 0);
  sw_close(probe_, &sw);

  // The work: request number 9, the correlator, no routing, vector 16.
  Bytes rr = buffer(RB_RCV_REQUEST, 44, h);
  bytes::store32le(rr.data() + RB_RR_TIMEOUT, 5);
  rb_api_stub(ctx_, rr.data());
  ASSERT_EQ(bytes::load16le(rr.data() + RB_OFF_RC), 0) << log();
  const uint16_t length = bytes::load16le(rr.data() + RB_RR_ENTRY_LEN);
  const uint8_t* work = rr.data() + RB_RR_ENTRY;
  EXPECT_EQ(bytes::load32le(work + 16), 9u);
  EXPECT_EQ(bytes::field_get(reinterpret_cast<const char*>(work + 124), 64), "AGENT1");
  EXPECT_EQ(ids(work + RBH_QE11_VECTORS, length - RBH_QE11_VECTORS), (std::vector<uint16_t>{0, 16}));

  // Its report, in the layout it came in.
  Bytes pr = buffer(RB_PUT_CM_REPORT, static_cast<uint16_t>(RB_PR_ENTRY + length), h);
  std::copy(work, work + length, pr.begin() + RB_PR_ENTRY);
  bytes::store16le(pr.data() + RB_PR_ENTRY + 52, Q_INSTALL_RPT);
  rb_api_stub(ctx_, pr.data());
  ASSERT_EQ(bytes::load16le(pr.data() + RB_OFF_RC), 0) << log();
  std::vector<Bytes> queued;
  ASSERT_TRUE(sched_env::wait_until([&] { return !(queued = reports()).empty(); }, 10));
  const Bytes& r = queued.front();
  QUEUE_ENTRY e;
  std::memcpy(&e, r.data(), sizeof e);
  EXPECT_EQ(e.req_id.seq_no, 9u);               // restored from vector 16
  EXPECT_EQ(std::string(e.req_id.user), "USER1");
  EXPECT_EQ(e.category, QE_REPORT);
  EXPECT_EQ(ids(r.data() + QE_FIXED_LEN, r.size() - QE_FIXED_LEN), (std::vector<uint16_t>{0, 12, 13, 14}));
}

}  // namespace
