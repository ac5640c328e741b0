// Cancel commands through the real scheduler, and the address lists of the
// partial cancel.
#include <algorithm>
#include <cstring>

#include "mora/sw/tests/sh_sched_env.h"

namespace {

using namespace sh_sched;

class ShCancel : public Sched {
 protected:
  // A cancel command for request `seq` of USER1 at SRV1 (its function
  // empty), for `dest`.
  QUEUE_ENTRY cancel(const char* dest, uint32_t seq) {
    QUEUE_ENTRY e{};
    co::bytes::field_put(e.req_id.user, "USER1");
    co::bytes::field_put(e.req_id.server, "SRV1");
    e.req_id.seq_no = 900 + seq;
    req_id named{};
    co::bytes::field_put(named.user, "USER1");
    co::bytes::field_put(named.server, "SRV1");
    named.seq_no = seq;
    std::memcpy(e.type_data, &named, sizeof named);
    co::bytes::field_put(e.destination, dest);
    e.status = 1;
    e.category = QE_COMMAND;
    e.type = Q_CANCEL_CMD;
    return e;
  }
  bool has_record(const char* queue, uint32_t seq) {
    for (const auto& r : read_queue(queue))
      if (as_entry(r).req_id.seq_no == seq) return true;
    return false;
  }
};

// In the schedule list: failed with X'081F0000' (KVXSH034W), its record
// gone; started: KVXSH272W, the record stays; not found: KVXSH094W. Every
// command leaves the input queue.
TEST_F(ShCancel, ADestinationsRequestIsCancelledUnlessStartedOrMissing) {
  make_installation();
  start_task();
  for (const char* t : {"T1", "T2"}) {
    TargetRecord r{t, DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, false, ""};
    r.held = SH_QUEUE_HELD;  // nothing is handed out during the test
    put_target(r);
  }
  put_scheduled("T1", 1, 5);
  put_scheduled("T2", 9, 6);
  start_sched();
  put_input(cancel("T1", 5));
  put_input(cancel("T2", 6));
  put_input(cancel("T1", 7));
  ASSERT_TRUE(wait_until([&] { return count_in_log("KVXSH094W") == 1; })) << log();
  EXPECT_EQ(count_in_log("KVXSH034W"), 1u) << log();
  EXPECT_EQ(count_in_log("KVXSH272W"), 1u);
  ASSERT_TRUE(wait_until([&] { return !has_record("KVXSHIPT", 905) && !has_record("KVXSHIPT", 907); }));
  EXPECT_FALSE(has_record("KVXSHSCH", 5));
  EXPECT_TRUE(has_record("KVXSHSCH", 6));
  bool reported = false;
  ASSERT_TRUE(wait_until([&] {
    for (const auto& r : read_queue("KVXRHIPT"))
      if (as_entry(r).req_id.seq_no == 5 && sense_of(as_entry(r)) == 0x081F0000) reported = true;
    return reported;
  })) << log();
}

class ShAddrs : public ::testing::Test {
 protected:
  CO_CTX ctx() const { return task_.ctx(); }
  static SH_ADDR addr(const char* server, const char* target) {
    SH_ADDR a{};
    std::memcpy(a.rgn, "NET2", 4);
    std::memcpy(a.ren, server, std::strlen(server));
    std::memcpy(a.target, target, std::strlen(target));
    return a;
  }
  static std::string text(const SH_ADDR* list, uint16_t n) {
    std::string out;
    for (uint16_t i = 0; i < n; ++i)
      out += (i ? " " : "") + std::string(co::bytes::field_get(list[i].ren, 8)) + ":" +
             std::string(co::bytes::field_get(list[i].target, 8));
    return out;
  }
  msg_test::Install inst_{sw_test::kConfig};
  msg_test::Task task_{"kvxschd"};
};

TEST_F(ShAddrs, TheCancelledAddressesLeaveTheRequestAndThoseLeftAreRegroupedByServer) {
  const struct {
    std::vector<SH_ADDR> req, can;
    std::string kept, cancelled;
  } cases[] = {
      {{addr("S2", "E"), addr("S1", "B"), addr("S2", "D"), addr("S1", "A"), addr("S1", "C")},
       {addr("S2", "D"), addr("S1", "B"), addr("S3", "X")},
       "S1:A S1:C S2:E",
       "S1:B S2:D"},
      {{addr("S1", "A"), addr("S1", "B")}, {addr("S1", "B"), addr("S1", "A")}, "", "S1:A S1:B"},
      {{addr("S1", "A")}, {addr("S1", "Z")}, "S1:A", ""},
      {{addr("S1", "A")}, {}, "S1:A", ""},
  };
  for (const auto& c : cases) {
    std::vector<SH_ADDR> req = c.req, can = c.can;
    auto n_req = static_cast<uint16_t>(req.size()), n_can = static_cast<uint16_t>(can.size());
    sh_cancel_addrs(ctx(), req.data(), &n_req, can.data(), &n_can);
    EXPECT_EQ(text(req.data(), n_req), c.kept);
    EXPECT_EQ(text(can.data(), n_can), c.cancelled);
  }

  // Written back: one block per server in list order, read back the same.
  std::vector<uint8_t> buf(SH_MAX_ENTRY, 0);
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  co::bytes::store16le(buf.data() + QE_FIXED_LEN, V_LAST_VECTOR);
  uint16_t len = static_cast<uint16_t>(QE_FIXED_LEN + 4);
  uint8_t head[80] = {};
  std::memcpy(head, "ORIGINAT", 8);
  const std::vector<SH_ADDR> kept = {addr("S1", "A"), addr("S1", "C"), addr("S2", "E")};
  for (int round = 0; round < 2; ++round) sh_put_addrs(ctx(), e, &len, head, kept.data(), 3);
  const auto* v = static_cast<const uint8_t*>(co_v_struc_ptr(ctx(), e, len, V_ADDRESS_LIST));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(co::bytes::load16le(v + 80), 2) << "two blocks";
  EXPECT_EQ(co::bytes::load16le(v - 2), 84 + (20 + 16) + (20 + 8));
  EXPECT_EQ(len, QE_FIXED_LEN + 4 + 4 + 84 + 36 + 28) << "the second write replaced the first";
  std::vector<SH_ADDR> back(8);
  uint16_t n = 0;
  uint8_t head_back[80] = {};
  sh_get_addrs(ctx(), e, len, head_back, back.data(), &n);
  EXPECT_EQ(text(back.data(), n), "S1:A S1:C S2:E");
  EXPECT_EQ(std::memcmp(head_back, head, 80), 0);
}

// 4097 addresses end the scheduler (point 1044).
TEST_F(ShAddrs, MoreAddressesThanAListHoldsEndTheScheduler) {
  std::vector<uint8_t> buf(SH_MAX_ENTRY, 0);
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  co::bytes::store16le(buf.data() + QE_FIXED_LEN, V_LAST_VECTOR);
  uint16_t len = static_cast<uint16_t>(QE_FIXED_LEN + 4);
  std::vector<SH_ADDR> many(4097);
  for (size_t i = 0; i < many.size(); ++i) many[i] = addr(i < 4000 ? "S1" : "S2", std::to_string(i).c_str());
  const uint8_t head[80] = {};
  sh_put_addrs(ctx(), e, &len, head, many.data(), 4097);
  const int code = msg_test::in_child([&] {
    std::vector<SH_ADDR> out(4097);
    uint16_t n = 0;
    sh_get_addrs(ctx(), e, len, nullptr, out.data(), &n);
    return 0;
  });
  EXPECT_NE(code, 0);
  EXPECT_NE(inst_.log().find("at point 1044,"), std::string::npos) << inst_.log();
}

}  // namespace
