// Cancel commands through the real scheduler, and the address lists of the
// partial cancel.
#include <signal.h>

#include <algorithm>
#include <cstring>

#include "mora/sw/tests/sh_sched_env.h"
#include "platform/fault.h"

namespace {

using namespace sh_sched;

class ShCancel : public Sched {
 protected:
  // The scheduler's passes on a loaded machine.
  static constexpr int kLoadedSeconds = 120;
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
  ASSERT_TRUE(wait_until([&] { return count_in_log("KVXSH094W") == 1; }, kLoadedSeconds)) << log();
  EXPECT_EQ(count_in_log("KVXSH034W"), 1u) << log();
  EXPECT_EQ(count_in_log("KVXSH272W"), 1u);
  ASSERT_TRUE(wait_until([&] { return !has_record("KVXSHIPT", 905) && !has_record("KVXSHIPT", 907); }, kLoadedSeconds));
  EXPECT_FALSE(has_record("KVXSHSCH", 5));
  EXPECT_TRUE(has_record("KVXSHSCH", 6));
  bool reported = false;
  ASSERT_TRUE(wait_until([&] {
    for (const auto& r : read_queue("KVXRHIPT"))
      if (as_entry(r).req_id.seq_no == 5 && sense_of(as_entry(r)) == 0x081F0000) reported = true;
    return reported;
  }, kLoadedSeconds)) << log();
}

// Over a server-to-server connection (its task kept from starting: the
// file transfer is quiesced): a command naming 2 of the 5 addresses leaves
// the request its 3 others, regrouped by server, reports the 2 to the
// request handler and goes on over the connection; one naming all 5
// cancels the request whole; one naming none of them changes nothing.
class ShCancelSts : public ShCancel {
 protected:
  using Addr = std::pair<std::string, std::string>;  // server REN, target REN
  static std::vector<uint8_t> with_addresses(const QUEUE_ENTRY& e, const std::vector<Addr>& addrs) {
    std::vector<uint8_t> v(sizeof(V_ADDRESS_HEAD), 0);
    uint16_t blocks = 0;
    for (size_t i = 0; i < addrs.size(); ++i) {
      if (i == 0 || addrs[i].first != addrs[i - 1].first) {
        ++blocks;
        std::vector<uint8_t> b(20, 0);
        std::memcpy(b.data(), "NET2", 4);
        std::memcpy(b.data() + 8, addrs[i].first.data(), addrs[i].first.size());
        v.insert(v.end(), b.begin(), b.end());
      }
      std::vector<uint8_t> t(8, 0);
      std::memcpy(t.data(), addrs[i].second.data(), addrs[i].second.size());
      v.insert(v.end(), t.begin(), t.end());
    }
    // The target counts, block by block.
    for (size_t at = sizeof(V_ADDRESS_HEAD), i = 0; i < addrs.size();) {
      uint16_t n = 0;
      const std::string server = addrs[i].first;
      while (i < addrs.size() && addrs[i].first == server) ++n, ++i;
      co::bytes::store16le(&v[at + 16], n);
      at += 20 + 8 * size_t{n};
    }
    co::bytes::store16le(&v[80], blocks);
    std::vector<uint8_t> rec(QE_FIXED_LEN, 0);
    std::memcpy(rec.data(), &e, sizeof e);
    rec.resize(QE_FIXED_LEN + 4 + v.size() + 4, 0);
    co::bytes::store16le(&rec[QE_FIXED_LEN], V_ADDRESS_LIST);
    co::bytes::store16le(&rec[QE_FIXED_LEN + 2], static_cast<uint16_t>(v.size()));
    std::memcpy(&rec[QE_FIXED_LEN + 4], v.data(), v.size());
    co::bytes::store16le(&rec[QE_FIXED_LEN + 4 + v.size()], CO_V_END);
    return rec;
  }
  void put_scheduled_rec(const std::vector<uint8_t>& rec) {
    CO_QUEUE_REC* q = nullptr;
    ASSERT_EQ(co_open_secq(ctx_, "KVXSHSCH", &q, 128, 512, "DX"), 0);
    EXPECT_EQ(co_put_secq(ctx_, q, rec.data(), static_cast<uint16_t>(rec.size()), nullptr, nullptr), 0);
    co_close_secq(ctx_, q);
  }
  // The addresses of a record as "REN:T REN:T ..." and its block count.
  static std::string addresses(std::vector<uint8_t> rec) {
    auto* e = reinterpret_cast<QUEUE_ENTRY*>(rec.data());
    std::vector<SH_ADDR> list(16);
    uint16_t n = 0;
    msg_test::Task t("shreader");
    sh_get_addrs(t.ctx(), e, static_cast<uint16_t>(rec.size()), nullptr, list.data(), &n);
    const auto* v = static_cast<const uint8_t*>(co_v_struc_ptr(t.ctx(), e, static_cast<uint32_t>(rec.size()), V_ADDRESS_LIST));
    std::string out = std::to_string(v ? co::bytes::load16le(v + 80) : 0) + ":";
    for (uint16_t i = 0; i < n; ++i)
      out += " " + std::string(co::bytes::field_get(list[i].ren, 8)) + "." +
             std::string(co::bytes::field_get(list[i].target, 8));
    return out;
  }
  std::vector<uint8_t> record_of(const char* queue, uint32_t seq) {
    for (auto& r : read_queue(queue))
      if (as_entry(r).req_id.seq_no == seq && as_entry(r).type != Q_CANCEL_CMD) return r;
    return {};
  }
};

TEST_F(ShCancelSts, APartialCancelLeavesTheOtherAddressesAndReportsTheCancelledOnes) {
  make_installation("CONFIGURATION: SERVER_WITH_COMMS\n");
  fs::create_directories(dir() / "db" / "snadscon");
  msg_test::write_file(dir() / "db" / "snadscon" / "CONN1", "TYPE: STS\n");
  msg_test::write_file(dir() / "kvxstsqu", std::string("\x02\x00", 2));
  // The stand-in never serves CONN1: its work stays on the queue for the
  // cancels, however late they come.
  platform_ini("[kvxsts]\nfail = CONN1\n");
  start_task();
  const std::vector<Addr> five = {{"SRVB", "T4"}, {"SRVA", "T2"}, {"SRVB", "T3"}, {"SRVA", "T1"}, {"SRVA", "T5"}};
  for (uint32_t seq : {5u, 6u, 7u}) {
    QUEUE_ENTRY e = scheduled("", 1, seq);
    co::bytes::field_put(e.connection, "CONN1");
    put_scheduled_rec(with_addresses(e, five));
  }
  start_sched();
  auto cancel_over = [&](uint32_t seq, const std::vector<Addr>& addrs) {
    QUEUE_ENTRY c = cancel("", seq);
    co::bytes::field_put(c.connection, "CONN1");
    std::vector<uint8_t> rec = with_addresses(c, addrs);
    put_input(rec);
  };
  cancel_over(5, {{"SRVA", "T5"}, {"SRVB", "T4"}});
  ASSERT_TRUE(wait_until([&] { return count_in_log("KVXSH274W") == 1; }, kLoadedSeconds)) << log();
  ASSERT_TRUE(wait_until([&] { return !record_of("KVXRHIPT", 5).empty(); }, kLoadedSeconds)) << log();
  EXPECT_EQ(addresses(record_of("KVXSHSCH", 5)), "2: SRVA.T1 SRVA.T2 SRVB.T3");
  EXPECT_EQ(addresses(record_of("KVXRHIPT", 5)), "2: SRVA.T5 SRVB.T4");
  EXPECT_EQ(sense_of(as_entry(record_of("KVXRHIPT", 5))), 0x081F0000u);

  cancel_over(6, five);
  ASSERT_TRUE(wait_until([&] { return count_in_log("KVXSH034W") == 1; }, kLoadedSeconds)) << log();
  ASSERT_TRUE(wait_until([&] { return record_of("KVXSHSCH", 6).empty(); }, kLoadedSeconds)) << log();

  cancel_over(7, {{"SRVC", "T9"}});
  ASSERT_TRUE(wait_until([&] { return count_in_log("KVXSH278W") == 1; }, kLoadedSeconds)) << log();
  EXPECT_EQ(addresses(record_of("KVXSHSCH", 7)), "4: SRVB.T4 SRVA.T2 SRVB.T3 SRVA.T1 SRVA.T5") << "unchanged";
  EXPECT_TRUE(wait_until([&] {
    for (const auto& r : read_queue("KVXSHIPT"))
      if (as_entry(r).type == Q_CANCEL_CMD) return false;
    return true;
  }, kLoadedSeconds)) << "every command left the input queue";
}

// Killed at each queue write of the partial cancel (the work queues
// emptied and filled, the command in status 100, the request replaced, the
// report moved) and started again: the reduced request and the report of
// the cancelled part each exist once, the work queues are empty and the
// command has left the input queue.
TEST_F(ShCancelSts, APartialCancelKilledAtEachWriteEndsWithOneRequestAndOneReport) {
  make_installation("CONFIGURATION: SERVER_WITH_COMMS\n");
  fs::create_directories(dir() / "db" / "snadscon");
  msg_test::write_file(dir() / "db" / "snadscon" / "CONN1", "TYPE: STS\n");
  start_task();
  const std::vector<Addr> five = {{"SRVB", "T4"}, {"SRVA", "T2"}, {"SRVB", "T3"}, {"SRVA", "T1"}, {"SRVA", "T5"}};
  bool completed = false;
  uint32_t kills = 0;
  for (uint32_t at = 1; at <= 40 && !completed; ++at) {
    SCOPED_TRACE("killed at queue write " + std::to_string(at));
    const uint32_t seq = 100 + at;
    QUEUE_ENTRY e = scheduled("", 1, seq);
    co::bytes::field_put(e.connection, "CONN1");
    put_scheduled_rec(with_addresses(e, five));
    QUEUE_ENTRY c = cancel("", seq);
    co::bytes::field_put(c.connection, "CONN1");
    const std::vector<uint8_t> command = with_addresses(c, {{"SRVA", "T5"}, {"SRVB", "T4"}});
    const int first = as_scheduler([&](CO_CTX ctx) {
      if (co_put_secq(ctx, sh_tws(ctx)->input_q, command.data(), static_cast<uint16_t>(command.size()), nullptr,
                      nullptr) != 0)
        return 91;
      plat::fault_arm({.mode = plat::FaultMode::kill, .at = at, .layers = plat::kFaultQueues,
                       .ops = plat::kFaultWrite});
      input_step(ctx);
      plat::fault_disarm();
      return 0;
    });
    ASSERT_TRUE(first == 0 || first == 128 + SIGKILL) << first << log();
    completed = first == 0;
    kills += first != 0;
    ASSERT_EQ(as_scheduler([&](CO_CTX ctx) {
                for (int i = 0; i < 4 && input_step(ctx);) ++i;
                return 0;
              }),
              0)
        << log();
    size_t requests = 0, reports = 0;
    for (const auto& r : read_queue("KVXSHSCH"))
      if (as_entry(r).req_id.seq_no == seq && as_entry(r).type != Q_CANCEL_CMD) ++requests;
    for (const auto& r : read_queue("KVXRHIPT")) reports += as_entry(r).req_id.seq_no == seq;
    EXPECT_EQ(requests, 1u);
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(addresses(record_of("KVXSHSCH", seq)), "2: SRVA.T1 SRVA.T2 SRVB.T3");
    EXPECT_EQ(addresses(record_of("KVXRHIPT", seq)), "2: SRVA.T5 SRVB.T4");
    EXPECT_TRUE(read_queue("KVXSHCRQ").empty());
    EXPECT_TRUE(read_queue("KVXSHCRP").empty());
    EXPECT_TRUE(read_queue("KVXSHIPT").empty());
  }
  EXPECT_TRUE(completed) << "the last round ran without a kill";
  EXPECT_GE(kills, 5u) << "the work queues, the command, the request and the report were each written";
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
