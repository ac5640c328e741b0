// Fixture of the request-block API server's tests: the database test
// installation (db_test::DbTest, server "ws1" without communications) with
// targets, users and profiles of its own, and a small scripted client that
// builds blocks byte by byte (as a client on the wire would) and hands them
// to rb_api_h.
//
// Targets:  ws1  the server's own target (local sessions name it)
//           T1   push agent, TCP/IP host 127.0.0.1, LAN 02-00-5E-10-00-01,
//                API trace on for client kinds 1 and 2 (byte 3), log level 2
//           T2   neither push nor pull, TCP/IP host 127.0.0.3 (arp knows no
//                LAN address for it)              R1  another server's target
//           T3   pull, TCP/IP host 127.0.0.2, whose LAN address differs
//                from the one arp gives
// Users:    ALICE (password, profile ADMIN, every target, 3 attempts left)
//           BOB (no password, profile USERP, target T1 only)
//           CAROL (password, no attempts left)   DAVE (profile MISSING)
// Passwords of the fixture are kPwd* below; the stored forms are one-way.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/start/start.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_testenv.h"
#include "mora/rh/rbh_server.h"
#include "tests/support/rb_blocks.h"

namespace rh_test {

namespace bytes = co::bytes;

inline constexpr const char* kPwdAlice = "alicepw1";
inline constexpr const char* kPwdT1 = "tgtpass1";
inline constexpr const char* kPwdServer = "srvpass1";
inline constexpr const char* kMacT1 = "02-00-5E-10-00-01";

// The blocks, users and profiles shared with the test driver kvxtsr.
using rb_blocks::Bytes;
using rb_blocks::On;
using rb_blocks::block;
using rb_blocks::kRemote;
using rb_blocks::on_block;
using rb_blocks::put_text;
using rb_blocks::pw_block;
using rb_blocks::text;
using rb_blocks::u16;
using rb_blocks::u32;

// The bytes of a text as the API trace file's dump prints them ("61 6c 69").
inline std::string hex_of(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char ch : s) {
    std::snprintf(b, sizeof b, "%s%02x", out.empty() ? "" : " ", ch);
    out += b;
  }
  return out;
}

// The blocks of task memory named `name` that the task holds (the base
// library records a name as "QLonm:" and its first 11 characters).
inline size_t task_blocks(CO_CTX c, const std::string& name) {
  const std::string label = "QLonm:" + name.substr(0, 11);
  size_t n = 0;
  for (const CO_MEM_REC* r = co_tcb(c)->task_mem; r; r = r->next)
    if (label.compare(0, std::string::npos, r->name, strnlen(r->name, sizeof r->name)) == 0) ++n;
  return n;
}

struct TargetDef {
  std::string name;
  uint8_t type = DB_CLIENT | DB_TARGET_LOCAL;
  uint8_t mode = DB_TARGET_PUSH;
  uint8_t trace = 0;
  uint8_t log_level = 1;
  std::string password{};
  std::string host{};
  std::string lan{};
};

class RhTest : public db_test::DbTest {
 protected:
  static constexpr uint32_t kTaskEndWaitMs = 10000;
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    add_target({"ws1", DB_SERVER | DB_TARGET_LOCAL, 0, 0, 1, kPwdServer, "", ""});
    add_target({"T1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 3, 2, kPwdT1, "127.0.0.1", kMacT1});
    add_target({"T2", DB_CLIENT | DB_TARGET_LOCAL, 0, 0, 1, "", "127.0.0.3", kMacT1});
    add_target({"R1", DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH, 0, 1, "", "", ""});
    add_target({"T3", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PULL, 0, 1, "", "127.0.0.2", kMacT1});
    add_profile("ADMIN", {1, 1, 1, 1, 1, 1, 0, 1, 1});
    add_profile("USERP", {1, 0, 0, 0, 1, 0, 0, 0, 0});
    add_user("ALICE", kPwdAlice, "ADMIN", 3, true, {});
    add_user("BOB", "", "USERP", 3, false, {"T1"});
    add_user("CAROL", "carolpw1", "ADMIN", 0, true, {});
    add_user("DAVE", "", "MISSING", 3, true, {});
    add_user("remuser", "", "ADMIN", 3, true, {});
    own_target_pwd(ctx());
    // The installation's arp knows the LAN addresses of 127.0.0.1 and .2.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (std::string(std::getenv("KVX_BIN")) + ":" + saved_path_).c_str(), 1);
    std::filesystem::create_directories(dir() / ".platform");
    msg_test::write_file(dir() / ".platform" / "platform.ini",
                         "[arp]\n127.0.0.1 = 02-00-5e-10-00-01\n127.0.0.2 = 02-00-00-00-00-09\n");
  }
  void TearDown() override {
    // A list task still ending would use the installation torn down below.
    EXPECT_TRUE(co_wait_task_threads(kTaskEndWaitMs)) << "a task thread outlived its test";
    ::setenv("PATH", saved_path_.c_str(), 1);
    if (reader_) coi_term_task(reader_, 0);
    reader_ = nullptr;
    DbTest::TearDown();
  }

  // The task's own target password, as the task start fills it in.
  static void own_target_pwd(CO_CTX c) {
    bytes::field_put(co_tcb(c)->target_pwd, sizeof co_tcb(c)->target_pwd, kPwdServer);
  }
  // A further task of the test process, with its own session.
  static CO_CTX new_task(const char* name = "rhtask") {
    CO_CTX c = co_init_task2(name, 0, 0);
    own_target_pwd(c);
    return c;
  }

  void add_target(const TargetDef& d) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    std::memset(rec.get(), 0, sizeof *rec);
    bytes::field_put(rec->fixed.target_name, d.name);
    std::memcpy(rec->fixed.rr.rgn, "NET", 3);
    std::memcpy(rec->fixed.rr.ren, d.name.data(), std::min<size_t>(d.name.size(), 8));
    rec->fixed.type = d.type;
    rec->fixed.mode = d.mode;
    rec->fixed.log[0] = d.trace;
    rec->fixed.log[1] = d.log_level;
    if (!d.password.empty()) stored_pwd(rec->fixed.password, d.password);
    bytes::field_put(rec->lan_address, d.lan);
    rec->network_config.protocol = d.host.empty() ? 0 : CO_PROT_TCP;
    bytes::field_put(rec->network_config.address, 256, d.host);
    const char* key = rec->fixed.target_name;
    uint16_t rc = db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << d.name;
  }
  void add_profile(const std::string& name, std::vector<uint8_t> rights) {
    uint16_t rc = rb_blocks::put_profile(ctx(), name, rights);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }
  void add_user(const std::string& name, const std::string& pwd, const std::string& profile, uint16_t attempts,
                bool all_trg, const std::vector<std::string>& targets) {
    uint16_t rc = rb_blocks::put_user(ctx(), name, pwd, profile, attempts, all_trg, targets);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }
  void stored_pwd(char (&field)[16], const std::string& clear) { rb_blocks::stored_pwd(ctx(), field, clear); }

  BN_CFG& config() { return croca->bn_cfg; }
  std::string saved_path_;

  // A task of the test process that reads queues back.
  CO_CTX reader() {
    if (!reader_) reader_ = new_task("qreader");
    return reader_;
  }
  CO_CTX reader_ = nullptr;

  uint16_t call(Bytes& b, CO_CTX c = nullptr) { return rb_api_h(c ? c : ctx(), b.data()); }
  // Opens a session and answers its handle (0 when the start failed).
  uint32_t open(const On& a, CO_CTX c = nullptr) {
    Bytes b = on_block(a);
    return call(b, c) == 0 ? u32(b, RB_OFF_HANDLE) : 0;
  }
  // Proves the passwords of an open session as a client does after 'ON'.
  uint16_t prove(uint32_t handle, const std::string& user_pwd, const std::string& target_pwd, CO_CTX c = nullptr) {
    CO_CTX use = c ? c : ctx();
    Bytes b = pw_block(use, handle, user_pwd, target_pwd, co_tcb(use)->rbh_scramble_key);
    return call(b, use);
  }
};

}  // namespace rh_test
