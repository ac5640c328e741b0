// Test fixture of the distribution sender: a task with the sender's work
// area and its four buffers, secure-list entries with every field the
// builders read, and the sender's body run in a forked child beside a
// router of the test's own process (the parser looks MU_IDs up in the
// router's registry).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/kvxfs.h"
#include "ng/common/tests/tu_hex.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/kvxts/ts.h"
#include "tests/support/sl_entry.h"

namespace ts_test {

using tu_test::bytes_of;
using tu_test::hex;
using tu_test::unhex;

// The sender's work area with its buffers, in a task of this process.
class Sender {
 public:
  Sender() : task_("kvxts", 1, TS_TWS_SIZE), xmit_(MU_SEGMENT_MAX), entry_(SL_MAX_LEN), snacr_(1024), rcvd_(1024) {
    attach_buffers();
    tu()->loaded_elid = 3;
    tu()->muid_row = TU_NONE;
    tu()->tx_index = TU_NONE;
  }
  // The test's buffers in the work area (again after tu_open_chain, which
  // gives the task buffers of its own).
  void attach_buffers() {
    TU_TASK* t = tu();
    t->conv_buf = xmit_.data();
    t->entry_buf = entry_.data();
    t->rpt_info = snacr_.data();
    w()->rcvd_snacr = rcvd_.data();
  }
  CO_CTX ctx() const { return task_.ctx(); }
  TS_TWS* w() const { return ts_tws(ctx()); }
  TU_TASK* tu() const { return tu_task(ctx()); }
  void load(const std::vector<uint8_t>& e) {
    std::copy(e.begin(), e.end(), entry_.begin());
    tu()->loaded_len = static_cast<uint16_t>(e.size());
  }
  std::string sent() const { return hex(xmit_.data(), tu()->conv_len); }
  // A received record in the transmission buffer.
  void receive(const std::vector<uint8_t>& record) {
    std::copy(record.begin(), record.end(), xmit_.begin());
    tu()->conv_len = static_cast<uint16_t>(record.size());
  }

 private:
  msg_test::Task task_;
  std::vector<uint8_t> xmit_, entry_, snacr_, rcvd_;
};

inline void put_name(std::vector<uint8_t>& e, uint16_t at, const std::string& a, const std::string& b) {
  std::memset(&e[at], 0, 16);
  std::memcpy(&e[at], a.data(), std::min<size_t>(a.size(), 8));
  std::memcpy(&e[at + 8], b.data(), std::min<size_t>(b.size(), 8));
}
inline void put_time(std::vector<uint8_t>& e, uint16_t at, const TU_DATE_TIME& dt) {
  const uint16_t words[] = {dt.year,       dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.hundredths,
                            uint16_t(dt.offset[0]), uint16_t(dt.offset[1])};
  for (size_t i = 0; i < 9; ++i) co::bytes::store16le(&e[at + 2 * i], words[i]);
}

inline std::string tc_dest() {
  std::string d(32, '\0');
  d.replace(0, 4, "NET2");
  d.replace(8, 4, "SRV2");
  return d;
}

// A distribution forwarded from NET1.SRV1 to NET2.SRV2: MU_ID 7, hop count
// 5, sequence 0x102 of 29 February 1996 at noon UTC, service bytes 80 10 20
// 01, report service D0 30 20, no objects, no server (its name X'21F0F0F6').
inline std::vector<uint8_t> distribution() {
  std::vector<uint8_t> e = sl_test::distribution(0x80, true, "NET1\0\0\0\0SRV1\0\0\0\0", {tc_dest()});
  co::bytes::store16le(&e[SL_ORIGIN], 0);
  co::bytes::store16le(&e[SL_HOPS], 5);
  co::bytes::store32le(&e[SL_MUID], 7);
  e[SL_PRIORITY + 1] = 0x10, e[SL_PRIORITY + 2] = 0x20, e[SL_PRIORITY + 3] = 0x01;
  co::bytes::store32le(&e[SL_SEQ_NO], 0x102);
  put_time(e, SL_ORIGIN_TIME, {1996, 2, 29, 12, 0, 0, 0, {0, 0}});
  const uint8_t no_server[12] = {4, 0, 0, 0, 0x21, 0xF0, 0xF0, 0xF6};
  std::memcpy(&e[SL_SERVER_NAME], no_server, 12);
  return e;
}
// A stored file for an object field of an entry: its identifier.
inline FS_UFID stored_file(CO_CTX ctx, const std::string& bytes) {
  FS_UFID h{};
  char name[512] = {};
  EXPECT_EQ(db_ufid_get(ctx, &h, nullptr, nullptr, "AO", nullptr, nullptr, name), 0);
  std::ofstream(name, std::ios::binary) << bytes;
  return h;
}
inline void put_ufid(std::vector<uint8_t>& e, uint16_t at, const FS_UFID& h) { std::memcpy(&e[at], &h, sizeof h); }

// A router in this process; the sender's bodies run in forked children
// attached to its segments, each writing what it found into a file.
class WithRouter : public tu_test::TuTest {
 protected:
  // Runs `body` as a sender of connection 0 and gives back its text.
  std::string as_sender(const std::function<std::string(Sender&)>& body) {
    const std::filesystem::path out = inst_.dir() / "sender.out";
    std::filesystem::remove(out);
    const int rc = msg_test::in_child([&] {
      Sender s;
      if (tu_open_chain(s.ctx(), TU_SEND) != 0) return 90;
      s.attach_buffers();
      s.tu()->conn = 0;
      std::ofstream(out) << body(s);
      return 0;
    });
    EXPECT_EQ(rc, 0) << inst_.log();
    return msg_test::read_file(out);
  }
  // The entry a router reference on KVXNGRTQ names, taking the reference.
  std::vector<uint8_t> routed() {
    uint8_t ref[12];
    uint16_t id = SECQ_START, len = sizeof ref;
    if (co_getnxt_secq(ctx(), t()->rtq_q, ref, &len, &id, nullptr) != 0) return {};
    co_delelt_secq(ctx(), t()->rtq_q, id);
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t blen = SL_MAX_LEN;
    if (co_getelt_secq(ctx(), t()->sl_q, buf.data(), &blen, co::bytes::load16le(ref), nullptr) != 0) return {};
    buf.resize(blen);
    return buf;
  }
};

// Connection 0 with its send registry reset, as a sender finds it, and its
// distributions: entries on KVXNGSEQ with transmission-list entries.
class OnConnection : public WithRouter {
 protected:
  static constexpr uint16_t kConn = 0;
  struct Queued {
    uint16_t elid = 0;
    togen tg{};
    int32_t tx = -1, mu_id = 0, row = -1;
  };
  void SetUp() override {
    WithRouter::SetUp();
    tu_muid_reset(ctx(), kConn, TU_SEND, snd(), 0, nullptr);
    tu_muid_reg_flag(ctx(), kConn, TU_SEND, snd(), 0, MU_REG_RESET_PENDING | MU_REG_RESYNCH_PENDING, nullptr);
  }
  // The entry on KVXNGSEQ and on its chain, ready (state 1).
  Queued queue(const std::vector<uint8_t>& entry) {
    Queued q;
    tu_sl_add(ctx(), t()->sl_q, entry.data(), static_cast<uint16_t>(entry.size()), &q.elid, &q.tg);
    EXPECT_EQ(tu_tx_add(ctx(), kConn, snd(), entry[SL_PRIORITY], q.elid), 0);
    q.tx = chain_of(entry[SL_PRIORITY]).last;
    return q;
  }
  // The entry given an MU_ID row (the router's lock on it released).
  void assign(Queued& q) {
    tu_muid_assign(ctx(), kConn, TU_SEND, snd(), q.tx, q.elid, &q.tg, &q.mu_id, &q.row);
    tu_muid_unlock(ctx(), kConn, TU_SEND, snd(), q.mu_id);
  }
  TU_TX_CHAIN& chain_of(uint8_t priority) { return t()->tx->conn[kConn].chain[tu_prty_idx(ctx(), priority)]; }
  TU_TX_ENTRY& tx_of(const Queued& q) { return tu_tx_pool(t()->tx)[q.tx]; }
  bool stored(uint16_t elid) {
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t len = SL_MAX_LEN;
    return co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, elid, nullptr) == 0;
  }
  std::vector<uint8_t> entry_of(uint16_t elid) {
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t len = SL_MAX_LEN;
    if (co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, elid, nullptr) != 0) return {};
    buf.resize(len);
    return buf;
  }
  int32_t row_of(int32_t mu_id) {
    int32_t row = -1;
    tu_muid_find(ctx(), kConn, TU_SEND, snd(), mu_id, &row);
    return row;
  }
  TU_MUID_ROW row_image(int32_t mu_id) {
    TU_MUID_ROW r{};
    tu_muid_inspect(ctx(), kConn, TU_SEND, snd(), mu_id, row_of(mu_id), &r);
    return r;
  }
  // The control MUs waiting on the connection's queue, oldest first, in hex.
  std::vector<std::string> cmus() const {
    std::vector<std::string> out;
    const TU_CMUQ_ENTRY* all = tu_cmuq_pool(t()->cqs);
    for (int32_t i = t()->cqs->head[kConn][TU_SEND].first; i >= 0; i = all[i].next)
      out.push_back(hex(all[i].data, all[i].length));
    return out;
  }
};

}  // namespace ts_test
