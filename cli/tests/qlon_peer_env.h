// A server played by the scripted block peer, reached by the command line
// through the remote road of the client library (SERVER entry "srv1" on
// 127.0.0.1): the peer records every block byte for byte and answers from
// what the test put in: target records, catalog answers, CM status
// records, and the code of the submission. Commands run in the test's
// command-line task (run_handler); the record of the user names "srv1".
#pragma once
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cli/qlon_cmreq.h"
#include "cli/tests/qlon_testenv.h"
#include "mora/co/glob.h"
#include "mora/co/recxlat.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_api.h"
#include "mora/rh/rh_request.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/rb_peer.h"

namespace qlon_test {

using rb_blocks::Bytes;
namespace bytes = co::bytes;

inline constexpr uint16_t kLE = rb_code('L', 'E');
inline constexpr uint16_t kSR = rb_code('S', 'R');
inline constexpr uint16_t kQC = rb_code('Q', 'C');

// A target record as the peer answers it (the first 704 bytes matter).
struct PeerTarget {
  std::string name;
  std::string ren;
  uint8_t type = 0x02;  // client
  uint8_t mode = 0;
  uint32_t server_no = 1;
  std::string server;   // the serving server's name
  uint8_t mob_status = 0;
  std::string phone{};  // the telephone number (the protocol address)
};

// A CM status record.
struct PeerCmStatus {
  std::string target{};
  std::string name{};  // dotted
  uint8_t state = 2, rec_type = 2, last_type = 1, last_status = 0;
  uint32_t time = 0;
  std::string user{};
  uint8_t user_loc = 0;
};

class QlonPeerTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    peer_ = std::make_unique<rb_peer::ScriptedPeer>(ctx());
    script();
    const uint16_t port = peer_->listen();
    ASSERT_NE(port, 0);
    config().port = port;
    rh_test::bytes::field_put(config().server[1].name, "srv1");
    rh_test::bytes::field_put(config().server[1].address, "127.0.0.1");
    write_record("BOB", "srv1", 3);
    target({"srv1", "SRV1", 0x08, 0, 1, ""});
    target({"T1", "T1", 0x02, 0, 1, "srv1"});
  }
  void TearDown() override {
    peer_.reset();
    QlonTest::TearDown();
  }

  void target(const PeerTarget& t) {
    std::lock_guard lock(mutex_);
    targets_[t.name] = t;
  }
  // A static group the server knows (its record answers type 6), with its
  // type byte (0x40 a group of this server, 0x80 of another).
  void group(const std::string& name, uint8_t type = 0x40) {
    std::lock_guard lock(mutex_);
    groups_[name] = type;
  }
  PeerTarget target_of(const std::string& name) {
    std::lock_guard lock(mutex_);
    return targets_.at(name);
  }
  // The catalog's answer to a pattern (dotted): a matched name, its
  // classification and compress state; patterns not given match nothing.
  void catalog_answer(const std::string& pattern, const std::string& matched, uint32_t classification,
                      uint8_t compressed = 0, uint16_t rc = 0) {
    CatAnswer a{glob_key(matched), classification, compressed, rc};
    const std::string key = glob_key(pattern);
    std::lock_guard lock(mutex_);
    cat_[key] = a;
  }
  void sr_answer(uint16_t rc) { sr_rc_ = rc; }
  void cm_status(const PeerCmStatus& s) {
    const std::string key = glob_key(s.name);
    std::lock_guard lock(mutex_);
    cms_.push_back({s, key});
  }

  // The 'SR' blocks the peer was handed, as they came.
  std::vector<Bytes> submitted() const {
    std::vector<Bytes> out;
    for (const auto& e : peer_->exchanges())
      if (e.code == kSR) out.push_back(e.sent);
    return out;
  }
  std::vector<rb_peer::Exchange> of_code(uint16_t code) const {
    std::vector<rb_peer::Exchange> out;
    for (const auto& e : peer_->exchanges())
      if (e.code == code) out.push_back(e);
    return out;
  }
  // The dotted form of a 76-byte name in a block.
  std::string dotted(const Bytes& b, size_t at) {
    dc_glob g;
    std::memcpy(&g, b.data() + at, sizeof g);
    char out[80] = {};
    co_glob_to_dot(ctx(), out, &g);
    return out;
  }
  uint16_t run_bob(std::vector<std::string> words, const std::string& input = "") {
    const CLIM_HANDLER handler = handler_of(words.at(0));
    EXPECT_NE(handler, nullptr) << words[0];
    return run_handler(handler, "BOB", std::move(words), input);
  }
  static CLIM_HANDLER handler_of(const std::string& word) {
    for (const CommandTableEntry* row = clim_command_table; row->word != nullptr; ++row)
      if (word == row->word) return row->handler;
    return nullptr;
  }

  // Sessions started from now on carry the authority word `auth` and the
  // plan word `plans`.
  void answer_session(uint32_t auth, uint32_t plans = 0) {
    peer_->answer(RB_START_API, [auth, plans](std::span<uint8_t> b) {
      bytes::store32le(b.data() + RB_OFF_HANDLE, 41);
      bytes::store32le(b.data() + RB_OFF_CONN_HANDLE, 7);
      bytes::field_put(reinterpret_cast<char*>(b.data()) + RB_ON_TARGET, 64, "ws1");
      bytes::field_put(reinterpret_cast<char*>(b.data()) + RB_ON_SERVER, 64, "srv1");
      bytes::field_put(reinterpret_cast<char*>(b.data()) + RB_ON_USER_PWD, 16, RB_NOPW_FLG);
      bytes::field_put(reinterpret_cast<char*>(b.data()) + RB_ON_TARGET_PWD, 16, RB_NOPW_FLG);
      bytes::store32le(b.data() + RB_ON_AUTH, auth);
      bytes::store32le(b.data() + RB_ON_PLAN_AUTH, plans);
      return uint16_t(0);
    });
  }
  // The server's clock from now on: the moment `utc` (seconds since 1970)
  // and the server `offset` seconds east of UTC, as its 'DT' answers them.
  void server_clock(int64_t utc, int32_t offset) {
    const time_t local_as_utc = static_cast<time_t>(utc + offset);
    std::tm at{};
    gmtime_r(&local_as_utc, &at);
    peer_->answer(RB_DATE_TIME, [=](std::span<uint8_t> b) {
      bytes::store16le(b.data() + 28, static_cast<uint16_t>(at.tm_year + 1900));
      b[30] = static_cast<uint8_t>(at.tm_mon + 1), b[31] = static_cast<uint8_t>(at.tm_mday);
      b[32] = static_cast<uint8_t>(at.tm_hour), b[33] = static_cast<uint8_t>(at.tm_min);
      b[34] = static_cast<uint8_t>(at.tm_sec), b[35] = 0;
      bytes::store32le(b.data() + 36, static_cast<uint32_t>(utc));
      return uint16_t(0);
    });
  }
  // The one 'SR' block of the last command.
  Bytes last_sr() {
    auto all = submitted();
    EXPECT_FALSE(all.empty());
    return all.empty() ? Bytes(29696, 0) : all.back();
  }
  // The names of the destination vector of a block.
  std::vector<std::string> destinations(const Bytes& b) {
    std::vector<std::string> names;
    EXPECT_EQ(rb_blocks::u16(b, 5248), V_TARGET_LIST);
    for (uint16_t i = 0; i < rb_blocks::u16(b, 5252); ++i) names.push_back(rb_blocks::text(b, 5256 + 64 * i, 64));
    return names;
  }

  std::unique_ptr<rb_peer::ScriptedPeer> peer_;
  uint32_t next_seq_ = 41;


 private:
  struct CatAnswer {
    std::string matched;
    uint32_t classification;
    uint8_t compressed;
    uint16_t rc;
  };
  struct StoredCm {
    PeerCmStatus s;
    std::string key;  // the name as the block carries it
  };
  std::string glob_key(const std::string& dotted_name) {
    dc_glob g;
    co_init_glob(ctx(), &g);
    EXPECT_EQ(co_dot_to_glob(ctx(), &g, dotted_name.c_str()), 0) << dotted_name;
    return std::string(reinterpret_cast<const char*>(&g), sizeof g);
  }

  void script() {
    answer_session(0x40000);
    peer_->answer(RB_STOP_API, [](std::span<uint8_t>) { return uint16_t(0); });
    peer_->answer(RB_DATE_TIME, [](std::span<uint8_t> b) {
      bytes::store16le(b.data() + 28, 2026);
      b[30] = 12, b[31] = 17, b[32] = 12, b[33] = 0, b[34] = 0, b[35] = 0;
      return uint16_t(0);
    });
    peer_->answer(RB_QUERY_ENTRY, [this](std::span<uint8_t> b) { return answer_query(b); });
    peer_->answer(kQC, [this](std::span<uint8_t> b) {
      std::lock_guard lock(mutex_);
      auto it = cat_.find(std::string(reinterpret_cast<const char*>(b.data() + 28), sizeof(dc_glob)));
      if (it == cat_.end()) return uint16_t(0x5005);
      std::memcpy(b.data() + 104, it->second.matched.data(), sizeof(dc_glob));
      bytes::store32le(b.data() + 180, it->second.classification);
      b[195] = it->second.compressed;
      return it->second.rc;
    });
    peer_->answer(kSR, [this](std::span<uint8_t> b) {
      bytes::field_put(reinterpret_cast<char*>(b.data()) + 88, 16, "BOB");
      bytes::field_put(reinterpret_cast<char*>(b.data()) + 104, 16, "srv1");
      bytes::store32le(b.data() + 168, next_seq_++);
      bytes::store32le(b.data() + 172, 0);
      return sr_rc_.load();
    });
    peer_->answer(kLE, [this](std::span<uint8_t> b) { return answer_list(b); });
    peer_->answer(RB_DELETE_ENTRY, [this](std::span<uint8_t> b) {
      std::lock_guard lock(mutex_);
      const std::string t(bytes::field_get(reinterpret_cast<const char*>(b.data() + 36), 64));
      const std::string name(reinterpret_cast<const char*>(b.data() + 112), 76);
      for (auto it = cms_.begin(); it != cms_.end(); ++it) {
        if (it->s.target != t || it->key != name) continue;
        cms_.erase(it);
        return uint16_t(0);
      }
      return uint16_t(0x2002);
    });
  }

  uint16_t answer_query(std::span<uint8_t> b) {
    std::lock_guard lock(mutex_);
    const uint16_t type = bytes::load16le(b.data() + RB_QE_REC_TYPE);
    const std::string key(bytes::field_get(reinterpret_cast<const char*>(b.data() + RB_QE_DATA), 64));
    if (type == 6 && groups_.count(key) != 0) {
      std::vector<uint8_t> rec(148, 0);
      bytes::field_put(reinterpret_cast<char*>(rec.data()), 64, key);
      rec[144] = groups_.at(key);
      std::memcpy(b.data() + RB_QE_DATA, rec.data(), std::min(b.size() - RB_QE_DATA, rec.size()));
      return 0;
    }
    auto it = targets_.find(key);
    if (type != 4 || it == targets_.end()) return 0x2002;
    const PeerTarget& t = it->second;
    const size_t room = b.size() - RB_QE_DATA;
    std::vector<uint8_t> rec(704 + 257, 0);
    bytes::field_put(reinterpret_cast<char*>(rec.data()), 64, t.name);
    std::memcpy(rec.data() + 124, "NET     ", 8);
    std::memcpy(rec.data() + 132, (t.ren + "        ").data(), 8);
    rec[144] = t.type;
    rec[146] = t.mode;
    bytes::store32le(rec.data() + 188, t.server_no);
    bytes::field_put(reinterpret_cast<char*>(rec.data() + 192), 64, t.server);
    rec[147] = t.mob_status;
    bytes::field_put(reinterpret_cast<char*>(rec.data() + 704), 257, t.phone);
    std::memcpy(b.data() + RB_QE_DATA, rec.data(), std::min(room, rec.size()));
    return 0;
  }

  uint16_t answer_list(std::span<uint8_t> b) {
    std::lock_guard lock(mutex_);
    const uint16_t mode = bytes::load16le(b.data() + 20);
    const uint16_t wanted = bytes::load16le(b.data() + 4282);
    const uint16_t entry_len = bytes::load16le(b.data() + 4286);
    const std::string dest(bytes::field_get(reinterpret_cast<const char*>(b.data() + 104), 64));
    const std::string pattern(reinterpret_cast<const char*>(b.data() + 28), 76);
    if (mode == 1) {
      listed_.clear();
      for (const auto& c : cms_)
        if ((dest.empty() || c.s.target == dest) && (c.key == pattern || list_all_)) listed_.push_back(c);
      list_at_ = 0;
    }
    const size_t n = std::min<size_t>(wanted, listed_.size() - list_at_);
    for (size_t i = 0; i < n; ++i) {
      const PeerCmStatus& s = listed_[list_at_ + i].s;
      uint8_t* e = b.data() + 4290 + i * entry_len;
      bytes::field_put(reinterpret_cast<char*>(e), 64, s.target);
      std::memcpy(e + 64, listed_[list_at_ + i].key.data(), 76);
      e[140] = s.state;
      e[152] = s.rec_type;
      e[154] = s.last_type;
      e[155] = s.last_status;
      bytes::store32le(e + 156, s.time);
      std::memcpy(e + 160, (s.user + std::string(8, '\0')).data(), 8);
      e[168] = s.user_loc;
    }
    bytes::store16le(b.data() + 4282, static_cast<uint16_t>(n));
    bytes::store16le(b.data() + 4288, static_cast<uint16_t>(listed_.size()));
    list_at_ += n;
    return list_at_ >= listed_.size() ? RB_NO_MORE : 0;
  }

 protected:
  bool list_all_ = false;  // the list answers every record whatever the pattern

 private:
  std::mutex mutex_;
  std::map<std::string, PeerTarget> targets_;
  std::map<std::string, uint8_t> groups_;
  std::map<std::string, CatAnswer> cat_;
  std::vector<StoredCm> cms_, listed_;
  size_t list_at_ = 0;
  std::atomic<uint16_t> sr_rc_{0};
};

}  // namespace qlon_test
