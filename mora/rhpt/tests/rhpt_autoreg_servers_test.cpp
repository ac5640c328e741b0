// Automatic target registration between two installations on one host:
// server B (SRVB, network NETB) reports its local targets, server A (SRVA,
// NETA) is B's focal point and registers them. Each installation lives in
// processes of its own: this test's process is B, whose 'AE' requests
// queue the registration reports on B's KVXRHIPT; the test carries each
// report to A, where the helper arserver applies it with rq_autoreg_trg in
// A's installation (the road between the servers comes later).
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/autoreg.h"
#include "mora/rh/rbh_server.h"
#include "platform/test_install.h"

namespace {

namespace fs = std::filesystem;
namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;

std::string bin() { return std::getenv("KVX_BIN"); }

// New queue records one step of the test may leave at the most.
constexpr size_t kMaxNewRecords = 64;

std::string server_cfg(const fs::path& dir, const std::string& name, const std::string& net) {
  return msg_test::config("WORKSTATION NAME: " + name + "\nFILE PATH: " + dir.string() +
                          "/\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: " + name +
                          " TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: " + net +
                          "\nTARGET MODE: PUSH\nAUTOMATIC TARGET REGISTRATION: YES\n"
                          "AUTOMATIC TARGET INFO UPDATE: YES\nAUTOMATIC TARGET DELETION: YES\n");
}

class TwoServers : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool used = false;
    if (used) GTEST_SKIP() << "one installation pair per process: run through ctest";
    used = true;
    a_ = std::make_unique<plat::TestInstall>();
    b_ = std::make_unique<plat::TestInstall>();  // the installation of this process
    for (auto [dir, name, net] : {std::tuple{a(), "SRVA", "NETA"}, std::tuple{b(), "SRVB", "NETB"}}) {
      msg_test::write_file(dir / "qlon.cfg", server_cfg(dir, name, net));
      fs::create_directories(dir / "db");
      const std::string cmd = "kvxcfg=" + dir.string() + " " + bin() + "/kvxdbini > /dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
    }
    // A keeps only the processor data of its targets' hardware.
    msg_test::write_file(a() / "db" / "hwfilter", "CPU\n");
    ctx_ = co_init_task("srvbtest", 0, 1);
    ASSERT_NE(ctx_, nullptr);
    put_target("SRVA", "NETA", "NETA", DB_SERVER | DB_TARGET_REMOTE, DB_TARGET_RTFOCAL, "SRVA");
    put_user();
    ASSERT_EQ(on_a({"target", "SRVB", "NETB", "NETB", "88", "SRVB", "target", "t1", "NETA", "T1", "22", "SRVA",
                    "target", "T1_NETB", "NETA", "T1X", "22", "SRVA"}),
              "target SRVB 0\ntarget t1 0\ntarget T1_NETB 0\n");
    // The queue is read by a task of its own: the session's task opens it itself.
    reader_ = co_init_task("qreader", 0, 1);
    ASSERT_EQ(co_open_secq(reader_, "KVXRHIPT", &ipt_, 128, 512, "F "), 0);
    handle_ = open_session();
    ASSERT_NE(handle_, 0u);
  }
  void TearDown() override {
    if (ipt_) co_close_secq(reader_, ipt_);
    if (reader_) coi_term_task(reader_, 0);
    if (ctx_) coi_term_task(ctx_, 0);
    b_.reset();
    a_.reset();
  }
  fs::path a() const { return a_->dir(); }
  fs::path b() const { return b_->dir(); }

  void put_target(const std::string& name, const std::string& rgn, const std::string& ren, uint8_t type,
                  uint8_t mode, const std::string& server) {
    auto r = target(name, rgn, ren, type, mode, server);
    const char* key = r->fixed.target_name;
    const uint16_t rc = db_put(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }
  static std::unique_ptr<DB_TARGET_CONFIG> target(const std::string& name, const std::string& rgn,
                                                  const std::string& ren, uint8_t type, uint8_t mode,
                                                  const std::string& server) {
    auto r = std::make_unique<DB_TARGET_CONFIG>();
    std::memset(r.get(), 0, sizeof *r);
    bytes::field_put(r->fixed.target_name, name);
    bytes::field_put_padded(r->fixed.rr.rgn, rgn, '\0');
    bytes::field_put_padded(r->fixed.rr.ren, ren, '\0');
    r->fixed.type = type;
    r->fixed.mode = mode;
    r->fixed.os_code = 2;
    r->fixed.log[1] = 1;
    bytes::field_put(r->server_name, server);
    return r;
  }
  // An administrator of B who may change targets.
  void put_user() {
    AUTH_PROFILE p{};
    bytes::field_put(p.name, "CFGADM");
    const uint8_t rights[] = {3, 0, 0, 0, 0, 2, 0, 0, 0};
    std::memcpy(p.flags, rights, sizeof rights);
    const char* key = p.name;
    ASSERT_EQ(db_put(ctx_, DB_APR, 1, &key, &p, sizeof p), 0);
    USER_DEFINITION u{};
    bytes::field_put(u.name, "OLGA");
    bytes::field_put(u.profile, "CFGADM");
    u.attempts_left = 3;
    u.all_trg = 1;
    key = u.name;
    ASSERT_EQ(db_put(ctx_, DB_USR, 1, &key, &u, sizeof u), 0);
  }
  uint32_t open_session() {
    Bytes on(RB_START_API_LEN, 0);
    bytes::store16le(on.data(), RB_START_API);
    bytes::store16le(on.data() + RB_OFF_LENGTH, RB_START_API_LEN);
    bytes::field_put(reinterpret_cast<char*>(&on[RB_ON_TARGET]), 64, "SRVB");
    bytes::field_put(reinterpret_cast<char*>(&on[RB_ON_SERVER]), 64, "SRVB");
    bytes::field_put(reinterpret_cast<char*>(&on[RB_ON_USER]), 16, "OLGA");
    bytes::store16le(&on[RB_ON_CLIENT_KIND], RB_CLIENT_CLI);
    bytes::store32le(&on[RB_ON_VERSION], 2);
    bytes::store32le(&on[RB_ON_LEVEL], 2);
    const uint16_t rc = rb_api_h(ctx_, on.data());
    EXPECT_EQ(rc, 0) << "session start";
    return rc == 0 ? bytes::load32le(&on[RB_OFF_HANDLE]) : 0;
  }

  // 'AE' of a record in pieces that fit a client's block.
  uint16_t ae(uint16_t action, uint16_t type, const void* record, size_t size) {
    constexpr size_t kPiece = 29654;
    const auto* rec = static_cast<const uint8_t*>(record);
    uint32_t anchor = 0;
    for (size_t from = 0; from < size; from += kPiece) {
      const size_t n = std::min(kPiece, size - from);
      const uint16_t flags = size <= kPiece ? 0 : from == 0 ? 1 : from + n == size ? 4 : 2;
      Bytes blk(42 + n, 0);
      bytes::store16le(blk.data(), RB_ADD_ENTRY);
      bytes::store16le(blk.data() + RB_OFF_LENGTH, static_cast<uint16_t>(blk.size()));
      bytes::store32le(blk.data() + RB_OFF_HANDLE, handle_);
      bytes::store32le(blk.data() + RB_OFF_ANCHOR, anchor);
      bytes::store16le(blk.data() + RB_OFF_LIST_FLAGS, flags);
      bytes::store16le(blk.data() + 28, action);
      bytes::store16le(blk.data() + 30, static_cast<uint16_t>(size));
      bytes::store16le(blk.data() + 32, type);
      bytes::store16le(blk.data() + 34, static_cast<uint16_t>(n));
      bytes::store16le(blk.data() + 36, 1);
      std::memcpy(blk.data() + 42, rec + from, n);
      if (uint16_t rc = rb_api_h(ctx_, blk.data()); rc != 0) return rc;
      anchor = bytes::load32le(blk.data() + RB_OFF_ANCHOR);
    }
    return 0;
  }

  // The registration reports B queued since the last call, each written to
  // a file of its own for A.
  std::vector<fs::path> reports() {
    std::vector<fs::path> out;
    Bytes buf(QE_MAX_LEN + 8);
    uint16_t recid = SECQ_START;
    // Bounded: a walk that does not end, or comes back to a record, fails
    // the test instead of writing on.
    std::set<uint16_t> seen;
    for (size_t read = 0;; ++read) {
      if (read >= n_read_ + kMaxNewRecords) {
        ADD_FAILURE() << "more than " << kMaxNewRecords << " new records on KVXRHIPT";
        break;
      }
      uint16_t len = 0xFFFF;
      if (co_getnxt_secq(reader_, ipt_, buf.data(), &len, &recid, nullptr) != 0) break;
      if (!seen.insert(recid).second) {
        ADD_FAILURE() << "the queue walk came back to record " << recid;
        break;
      }
      if (read < n_read_) continue;  // read by an earlier call
      ++n_read_;
      const auto* e = reinterpret_cast<const QUEUE_ENTRY*>(buf.data());
      if (e->type != Q_AUTOREG_RPT) continue;
      const fs::path file = b() / ("report" + std::to_string(++n_reports_));
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(buf.data()), len - 4);
      out.push_back(file);
      last_report_.assign(buf.begin(), buf.begin() + len - 4);
    }
    return out;
  }
  // The data of the registration vector of the last report.
  std::pair<uint32_t, Bytes> last_vector() {
    auto* e = reinterpret_cast<QUEUE_ENTRY*>(last_report_.data());
    auto* v = static_cast<uint8_t*>(
        co_v_struc_ptr(ctx_, e, static_cast<uint32_t>(last_report_.size()), V_AUTOREG_VECTOR));
    if (!v) return {0, {}};
    const uint32_t len = bytes::load32le(v + 12);
    return {bytes::load32le(v), Bytes(v + 16, v + 16 + len)};
  }

  // Runs arserver in A's installation: its output.
  std::string on_a(const std::vector<std::string>& args) {
    std::string cmd = "kvxcfg=" + a().string() + " " + bin() + "/../tests/arserver";
    for (const std::string& s : args) cmd += " '" + s + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, p)) out += line;
      ::pclose(p);
    }
    return out;
  }
  std::string apply_all(const std::vector<fs::path>& files) {
    std::vector<std::string> args;
    for (const fs::path& f : files) args.insert(args.end(), {"apply", f.string()});
    return on_a(args);
  }

  std::unique_ptr<plat::TestInstall> a_, b_;
  CO_CTX ctx_ = nullptr;
  CO_CTX reader_ = nullptr;
  CO_QUEUE_REC* ipt_ = nullptr;
  uint32_t handle_ = 0;
  int n_reports_ = 0;
  size_t n_read_ = 0;  // queue records read so far
  Bytes last_report_;
};

TEST_F(TwoServers, TheFocalPointRegistersTheTargetsItsPeerReports) {
  // Two local targets of B; one named like a target of A.
  reports();
  auto bt1 = target("bt1", "NETB", "BT1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, "SRVB");
  bytes::field_put(bt1->fixed.description, "first");
  ASSERT_EQ(ae(1, DB_TRG, bt1.get(), sizeof *bt1), 0) << msg_test::read_file(b() / "kvxlog");
  auto t1 = target("t1", "NETB", "T1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, "SRVB");
  ASSERT_EQ(ae(1, DB_TRG, t1.get(), sizeof *t1), 0);
  auto added = reports();
  ASSERT_EQ(added.size(), 2u) << msg_test::read_file(b() / "kvxlog");
  EXPECT_EQ(apply_all(added), "apply 0\napply 0\n");
  EXPECT_EQ(on_a({"show", "bt1", "show", "T1_NETB_1", "show", "t1"}),
            "show bt1 0 type=82 server=SRVB descr=first log=1 parms=0 hw=\n"
            "show T1_NETB_1 0 type=82 server=SRVB descr= log=1 parms=0 hw=\n"
            "show t1 0 type=22 server=SRVA descr= log=0 parms=0 hw=\n");

  // 200 installation parameters travel in two reports of 100.
  auto parms = std::make_unique<DB_TARGET_PARMS>();
  bytes::field_put(parms->target_name, "bt1");
  parms->num_parms = 200;
  for (int i = 0; i < 200; ++i) {
    bytes::field_put(parms->parm[i].name, "P" + std::to_string(i));
    bytes::field_put(parms->parm[i].value, "v");
  }
  ASSERT_EQ(ae(1, DB_PRM, parms.get(), sizeof *parms), 0);
  auto chunks = reports();
  ASSERT_EQ(chunks.size(), 2u) << msg_test::read_file(b() / "kvxlog");
  EXPECT_EQ(apply_all(chunks), "apply 0\napply 0\n");

  // Hardware passes A's filter.
  auto hw = std::make_unique<DB_TARGET_HW>();
  bytes::field_put(hw->target_name, "bt1");
  hw->num_hw = 2;
  bytes::field_put(hw->hw[0].name, "CPU_TYPE");
  bytes::field_put(hw->hw[0].value, "486");
  bytes::field_put(hw->hw[1].name, "DISK");
  bytes::field_put(hw->hw[1].value, "1G");
  ASSERT_EQ(ae(1, DB_THW, hw.get(), sizeof *hw), 0);
  EXPECT_EQ(apply_all(reports()), "apply 0\n");
  EXPECT_EQ(on_a({"show", "bt1"}), "show bt1 0 type=82 server=SRVB descr=first log=1 parms=200 hw=CPU_TYPE=486,\n");

  // An update of the configuration queues its change record.
  bytes::field_put(bt1->fixed.description, "second");
  bt1->fixed.log[1] = 3;
  ASSERT_EQ(ae(2, DB_TRG, bt1.get(), sizeof *bt1), 0);
  auto updated = reports();
  ASSERT_EQ(updated.size(), 1u);
  auto [operation, data] = last_vector();
  ASSERT_EQ(data.size(), sizeof(DB_TARGET_CONFIG));
  const auto* change = reinterpret_cast<const DB_TARGET_CONFIG*>(data.data());
  EXPECT_EQ(operation, RB_AUTOREG_UPDATE);
  EXPECT_EQ(bytes::field_get(change->fixed.description), "second");
  EXPECT_EQ(change->fixed.os_code, 0xFF) << "unchanged";
  EXPECT_EQ(change->fixed.mode, 0) << "unchanged";
  EXPECT_EQ(apply_all(updated), "apply 0\n");
  EXPECT_EQ(on_a({"show", "bt1"}), "show bt1 0 type=82 server=SRVB descr=second log=3 parms=200 hw=CPU_TYPE=486,\n");

  // The target goes at B: A deletes it once its requests are done.
  char gone[64] = {};
  bytes::field_put(gone, "BT1_NETB");
  ASSERT_EQ(rb_sched_autoreg(ctx_, gone, S_TARGET_CONFIG, RB_AUTOREG_DELETE), 0);
  auto deleted = reports();
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(on_a({"tree", "bt1", "1", "65", "apply", deleted[0].string(), "show", "bt1"}),
            "tree bt1 0\napply 48\nshow bt1 0 type=82 server=SRVB descr=second log=3 parms=200 hw=CPU_TYPE=486,\n");
  EXPECT_EQ(on_a({"tree", "bt1", "1", "257", "apply", deleted[0].string(), "show", "bt1", "signal"}),
            "tree bt1 0\napply 0\nshow bt1 2002\nsignal 1\n");
}

}  // namespace
