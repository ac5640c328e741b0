// The registry of shared stored files: entry layout and names, use ids and
// use bits through their edge cases, files deleted with their last use or a
// tidied request, many processes at once, a holder of the registry's mutex
// that dies, and processes killed at every queue write of a change, checked
// after the whole system starts again.
#include <signal.h>

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/fs/fs_ufid.h"
#include "platform/fault.h"

namespace {

namespace fs = std::filesystem;
using msg_test::in_child;
using msg_test::Install;
using msg_test::Task;

req_id request(uint32_t seq) {
  req_id r{};
  std::strcpy(r.user, "ADMIN");
  std::strcpy(r.server, "SRV1");
  r.seq_no = seq;
  return r;
}

bool exists(const std::string& name) { return fs::exists(name); }
void touch(const std::string& name) { msg_test::write_file(name, "data"); }

// A new entry with its file made, and the name.
FS_UFID make_entry(CO_CTX ctx, std::string* name_out = nullptr, const req_id* rid = nullptr,
                   const char* sub = nullptr) {
  FS_UFID h{};
  char name[256] = "";
  EXPECT_EQ(db_ufid_get(ctx, &h, rid, sub, "D", nullptr, nullptr, name), FM_RC_OK);
  touch(name);
  if (name_out) *name_out = name;
  return h;
}

FS_UFID with_use(CO_CTX ctx, FS_UFID h) {
  h.use_id = FM_NONE;
  EXPECT_EQ(db_ufid_reg_use(ctx, &h, nullptr, nullptr), FM_RC_OK);
  return h;
}

// Every record of KVXFMQ as its bytes.
std::vector<std::vector<uint8_t>> entries(CO_CTX ctx) {
  std::vector<std::vector<uint8_t>> out;
  auto* q = static_cast<CO_QUEUE_REC*>(co_tcb(ctx)->fm_qhandle);
  uint16_t id = SECQ_START;
  for (;;) {
    std::vector<uint8_t> buf(8000);
    uint16_t len = static_cast<uint16_t>(buf.size());
    if (co_getnxt_secq(ctx, q, buf.data(), &len, &id, nullptr) != CO_OK) break;
    buf.resize(len);
    out.push_back(std::move(buf));
  }
  return out;
}

uint16_t u16at(const std::vector<uint8_t>& e, size_t off) { return uint16_t(e[off] | e[off + 1] << 8); }

// "" when every valid entry's count equals its parts' counts and its bits,
// and its file is there while a bit is set; else what is wrong.
std::string check_entries(CO_CTX ctx) {
  std::string bad;
  int invalid = 0;
  for (const auto& e : entries(ctx)) {
    const std::string name(reinterpret_cast<const char*>(e.data()));
    if (u16at(e, 362)) {
      ++invalid;
      continue;
    }
    uint32_t parts = 0, bits = 0;
    for (size_t p = 500; p + 500 <= e.size(); p += 500) {
      parts += u16at(e, p);
      uint32_t in_part = 0;
      for (size_t i = 2; i < 500; ++i) in_part += std::bitset<8>(e[p + i]).count();
      if (in_part != u16at(e, p)) bad += name + ": part count differs from its bits; ";
      bits += in_part;
    }
    if (u16at(e, 366) != parts) bad += name + ": use count differs from the parts; ";
    if (bits > 0 && !exists(name)) bad += name + ": deleted while a use bit is set; ";
  }
  if (invalid > 1) bad += "more than one invalid entry; ";
  return bad;
}

class Ufid : public testing::Test {
 protected:
  Install inst_;
  Task task_{"ufidtest"};
  CO_CTX ctx() const { return task_.ctx(); }
  std::string dir() const { return inst_.dir().string(); }
};

TEST(UfidLayout, EntryLengthFollowsMaxTargets) {
  const struct {
    uint32_t max_targets;
    size_t length;
  } cases[] = {{600, 2000}, {3983, 2000}, {5000, 2500}, {16000, 4000}, {40000, 4000}};
  for (const auto& c : cases) {
    Install inst("MAX TARGETS: " + std::to_string(c.max_targets));
    EXPECT_EQ(in_child([&] {
                Task t("ufidlen");
                FS_UFID h{};
                if (db_ufid_get(t.ctx(), &h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) return 1;
                auto all = entries(t.ctx());
                return all.size() == 1 && all[0].size() == c.length ? 0 : 2;
              }),
              0)
        << c.max_targets;
  }
}

TEST_F(Ufid, NamesOfNewEntries) {
  FS_UFID h{};
  char name[256];
  ASSERT_EQ(db_ufid_get(ctx(), &h, nullptr, nullptr, "A", nullptr, nullptr, name), FM_RC_OK);
  char want[300];
  std::snprintf(want, sizeof want, "%s/fu%06u.A", dir().c_str(), h.element_id);
  EXPECT_STREQ(name, want);
  EXPECT_EQ(h.use_id, 0u);
  ASSERT_EQ(db_ufid_get(ctx(), &h, nullptr, nullptr, nullptr, "/tmp/x", nullptr, name), FM_RC_OK);
  std::snprintf(want, sizeof want, "/tmp/x/fu%06u", h.element_id);
  EXPECT_STREQ(name, want);
  ASSERT_EQ(db_ufid_get(ctx(), &h, nullptr, nullptr, nullptr, nullptr, "/srv/given.name", name), FM_RC_OK);
  EXPECT_STREQ(name, "/srv/given.name");
  char got[256];
  ASSERT_EQ(db_ufid_getname(ctx(), &h, nullptr, nullptr, got), FM_RC_OK);
  EXPECT_STREQ(got, "/srv/given.name");

  const std::string long_dir(246, 'd');
  EXPECT_EQ(db_ufid_get(ctx(), &h, nullptr, nullptr, nullptr, long_dir.c_str(), nullptr, name), FM_RC_OK);
  EXPECT_EQ(db_ufid_get(ctx(), &h, nullptr, nullptr, "X", long_dir.c_str(), nullptr, name),
            FM_RC_NAME_TOO_LONG);
  EXPECT_EQ(h.element_id, FM_NONE);
  EXPECT_EQ(db_ufid_get(ctx(), &h, nullptr, nullptr, nullptr, nullptr, std::string(256, 'f').c_str(), name),
            FM_RC_NAME_TOO_LONG);
}

TEST_F(Ufid, UseIdsBitsAndCounts) {
  std::string name;
  FS_UFID h = make_entry(ctx(), &name);
  FS_UFID other = make_entry(ctx());  // keeps `h` from being the newest entry
  (void)other;
  std::vector<FS_UFID> uses;
  for (uint32_t want = 1; want <= 3; ++want) {
    uses.push_back(with_use(ctx(), h));
    EXPECT_EQ(uses.back().use_id, want);
  }
  FS_UFID unknown = h;
  unknown.use_id = 9;
  FS_UFID no_use = h;
  no_use.use_id = FM_NONE;
  FS_UFID reused = h;
  reused.instance += 100;
  reused.use_id = 1;
  FS_UFID none{FM_NONE, 0, 0};
  struct Case {
    const char* what;
    std::function<uint16_t()> call;
    uint16_t rc;
  } cases[] = {
      {"registered use id checked", [&] { FS_UFID x = uses[0]; return db_ufid_reg_use(ctx(), &x, nullptr, nullptr); }, 0},
      {"unregistered use id refused", [&] { FS_UFID x = unknown; return db_ufid_reg_use(ctx(), &x, nullptr, nullptr); }, 516},
      {"no file id", [&] { FS_UFID x = none; return db_ufid_reg_use(ctx(), &x, nullptr, nullptr); }, 516},
      {"other instance", [&] { FS_UFID x = reused; return db_ufid_reg_use(ctx(), &x, nullptr, nullptr); }, 516},
      {"other instance, add", [&] { return db_ufid_add_use(ctx(), &reused, nullptr, nullptr); }, 516},
      {"other instance, name", [&] { char n[256]; return db_ufid_getname(ctx(), &reused, nullptr, nullptr, n); }, 516},
      {"add", [&] { return db_ufid_add_use(ctx(), &uses[0], nullptr, nullptr); }, 0},
      {"add again", [&] { return db_ufid_add_use(ctx(), &uses[0], nullptr, nullptr); }, 65018},
      {"add without use id", [&] { return db_ufid_add_use(ctx(), &no_use, nullptr, nullptr); }, 516},
      {"add unregistered", [&] { return db_ufid_add_use(ctx(), &unknown, nullptr, nullptr); }, 516},
      {"test set", [&] { return db_ufid_test_use(ctx(), &uses[0]); }, 65018},
      {"test clear", [&] { return db_ufid_test_use(ctx(), &uses[1]); }, 65017},
      {"test without use id", [&] { return db_ufid_test_use(ctx(), &no_use); }, 65017},
      {"test unregistered", [&] { return db_ufid_test_use(ctx(), &unknown); }, 65017},
      {"add second", [&] { return db_ufid_add_use(ctx(), &uses[1], nullptr, nullptr); }, 0},
      {"release first", [&] { return db_ufid_dec_use(ctx(), &uses[0], nullptr, nullptr); }, 0},
      {"release first again, another set", [&] { return db_ufid_dec_use(ctx(), &uses[0], nullptr, nullptr); }, 65017},
      {"file kept", [&] { return uint16_t(exists(name) ? 0 : 1); }, 0},
      {"release the last", [&] { return db_ufid_dec_use(ctx(), &uses[1], nullptr, nullptr); }, 0},
      {"file gone", [&] { return uint16_t(exists(name) ? 1 : 0); }, 0},
      {"release after the last", [&] { return db_ufid_dec_use(ctx(), &uses[1], nullptr, nullptr); }, 516},
      {"name after the last", [&] { char n[256]; return db_ufid_getname(ctx(), &h, nullptr, nullptr, n); }, 516},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.rc) << c.what;
  EXPECT_EQ(check_entries(ctx()), "");
}

TEST_F(Ufid, NeverSetUseOfAnUnusedEntryDeletesTheFile) {
  std::string name;
  FS_UFID h = with_use(ctx(), make_entry(ctx(), &name));
  make_entry(ctx());
  EXPECT_EQ(db_ufid_dec_use(ctx(), &h, nullptr, nullptr), FM_RC_OK);
  EXPECT_FALSE(exists(name));
}

TEST_F(Ufid, NewestEntryOutlivesItsFileUntilANewerOne) {
  std::string name;
  FS_UFID h = with_use(ctx(), make_entry(ctx(), &name));
  ASSERT_EQ(db_ufid_add_use(ctx(), &h, nullptr, nullptr), FM_RC_OK);
  ASSERT_EQ(db_ufid_dec_use(ctx(), &h, nullptr, nullptr), FM_RC_OK);
  EXPECT_FALSE(exists(name));
  char n[256];
  EXPECT_EQ(db_ufid_getname(ctx(), &h, nullptr, nullptr, n), FM_RC_BAD_HANDLE);
  ASSERT_EQ(entries(ctx()).size(), 1u);  // kept, invalid
  FS_UFID newer = make_entry(ctx());
  auto all = entries(ctx());
  ASSERT_EQ(all.size(), 1u);  // the newer entry took its place
  EXPECT_GT(newer.instance, h.instance);
}

TEST_F(Ufid, StateValueKept) {
  FS_UFID h = make_entry(ctx());
  ASSERT_EQ(db_ufid_set_ss(ctx(), &h, nullptr, nullptr, 0x1234), FM_RC_OK);
  uint16_t v = 0;
  ASSERT_EQ(db_ufid_get_ss(ctx(), &h, nullptr, nullptr, &v), FM_RC_OK);
  EXPECT_EQ(v, 0x1234);
}

TEST_F(Ufid, TidyDeletesEveryFileOfTheRequestWhateverItsUses) {
  const req_id mine = request(7), theirs = request(8);
  std::string a, b, c;
  FS_UFID ha = with_use(ctx(), make_entry(ctx(), &a, &mine, "SUB1"));
  FS_UFID hb = with_use(ctx(), make_entry(ctx(), &b, &mine, "SUB2"));
  FS_UFID hc = with_use(ctx(), make_entry(ctx(), &c, &theirs, "SUB1"));
  for (const FS_UFID* h : {&ha, &hb, &hc}) ASSERT_EQ(db_ufid_add_use(ctx(), h, nullptr, nullptr), FM_RC_OK);
  EXPECT_EQ(db_ufid_tidy_req(ctx(), &mine, "SUB2"), FM_RC_OK);
  EXPECT_TRUE(exists(a));
  EXPECT_FALSE(exists(b));
  EXPECT_EQ(db_ufid_tidy_req(ctx(), &mine, "*"), FM_RC_OK);
  EXPECT_FALSE(exists(a));
  EXPECT_TRUE(exists(c));
  EXPECT_NE(inst_.log().find("KVXNG075I"), std::string::npos);
  EXPECT_EQ(db_ufid_test_use(ctx(), &ha), FM_RC_BAD_HANDLE);
  EXPECT_EQ(db_ufid_test_use(ctx(), &hc), FM_RC_BIT_SET);
}

// Several processes register, set and release uses of shared entries at
// once: each keeps its own bits, so the counts and files at the end are
// known.
TEST_F(Ufid, ManyProcessesAtOnce) {
  constexpr int kProcs = 4, kEntries = 3, kRounds = 30;
  std::vector<FS_UFID> shared;
  std::vector<std::string> names;
  for (int i = 0; i < kEntries; ++i) {
    std::string n;
    shared.push_back(make_entry(ctx(), &n));
    names.push_back(n);
  }
  make_entry(ctx());  // the newest entry is not one of the shared ones
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      Task t("ufidwork");
      int bad = 0;
      for (int round = 0; round < kRounds; ++round)
        for (const FS_UFID& e : shared) {
          FS_UFID h = e;
          h.use_id = FM_NONE;
          bad += db_ufid_reg_use(t.ctx(), &h, nullptr, nullptr) != 0;
          bad += db_ufid_add_use(t.ctx(), &h, nullptr, nullptr) != 0;
          // Every other use is released again; the rest stay.
          if (round % 2) bad += db_ufid_dec_use(t.ctx(), &h, nullptr, nullptr) != 0;
        }
      t.end();
      ::_exit(bad ? 1 : 0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  for (const auto& e : entries(ctx())) {
    if (u16at(e, 362)) continue;
    const std::string name(reinterpret_cast<const char*>(e.data()));
    if (name == names[0] || name == names[1] || name == names[2]) {
      EXPECT_EQ(u16at(e, 366), kProcs * kRounds / 2) << name;
      EXPECT_EQ(u16at(e, 364), 1 + kProcs * kRounds) << name;
    }
  }
  for (const auto& n : names) EXPECT_TRUE(exists(n)) << n;
  EXPECT_EQ(check_entries(ctx()), "");
}

void kill_at_queue_write(long at) {
  plat::fault_arm({.mode = plat::FaultMode::kill, .at = at, .layers = plat::kFaultQueues});
}

// A process killed holding MRXFMSEM, after the use-bit part and before the
// header of a use: the others go on, and the count comes out right.
TEST_F(Ufid, HolderKilledInsideAChangeDoesNotStopTheOthers) {
  std::string name;
  FS_UFID h = make_entry(ctx(), &name);
  make_entry(ctx());
  FS_UFID first = with_use(ctx(), h), second = with_use(ctx(), h);
  ASSERT_EQ(db_ufid_add_use(ctx(), &first, nullptr, nullptr), FM_RC_OK);
  EXPECT_EQ(in_child([&] {
              Task t("ufiddies");
              db_ufid_init(t.ctx());
              kill_at_queue_write(3);  // the part is written and flushed; the header is not
              db_ufid_add_use(t.ctx(), &second, nullptr, nullptr);
              return 0;
            }),
            128 + SIGKILL);
  EXPECT_EQ(in_child([&] {
              Task t("ufidnext");
              if (db_ufid_dec_use(t.ctx(), &first, nullptr, nullptr) != FM_RC_OK) return 1;
              return exists(name) ? 0 : 2;  // the second use holds the file
            }),
            0);
  EXPECT_EQ(db_ufid_test_use(ctx(), &second), FM_RC_BIT_SET);
  EXPECT_EQ(check_entries(ctx()), "");
}

// A get killed at each queue write while an unused newest entry waits to
// be replaced: within the same life of the system the next get and its use
// work (the replaced entry's record may be gone, or its id given anew).
TEST_F(Ufid, AGetKilledAtAnyWriteLeavesTheNextGetWorkingInTheSameLife) {
  long at = 1;
  for (; at < 40; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    FS_UFID owner = with_use(ctx(), make_entry(ctx()));
    ASSERT_EQ(db_ufid_add_use(ctx(), &owner, nullptr, nullptr), FM_RC_OK);
    ASSERT_EQ(db_ufid_dec_use(ctx(), &owner, nullptr, nullptr), FM_RC_OK);  // kept as newest, unused
    const int killed = in_child([&] {
      Task t("ufiddies");
      db_ufid_init(t.ctx());
      kill_at_queue_write(at);
      make_entry(t.ctx());
      return 0;
    });
    ASSERT_TRUE(killed == 0 || killed == 128 + SIGKILL) << killed;
    EXPECT_EQ(in_child([&] {
                Task t("ufidnext");
                FS_UFID h{};
                if (db_ufid_get(t.ctx(), &h, nullptr, nullptr, "x", nullptr, nullptr, nullptr) != FM_RC_OK) return 1;
                if (db_ufid_add_use(t.ctx(), &h, nullptr, nullptr) != FM_RC_OK) return 2;
                return db_ufid_dec_use(t.ctx(), &h, nullptr, nullptr) == FM_RC_OK ? 0 : 3;
              }),
              0);
    if (killed == 0) break;
  }
  EXPECT_GT(at, 2) << "the get has its writes";
  EXPECT_LT(at, 40) << "the get ran to its end unkilled";
}

// Crash safety: the changes killed before each of their queue writes, then
// checked by the first process of a new life of the system.
enum class Op { get, add_use, dec_use, tidy };
const char* op_name(Op op) {
  switch (op) {
    case Op::get: return "get";
    case Op::add_use: return "add_use";
    case Op::dec_use: return "dec_use";
    case Op::tidy: return "tidy";
  }
  return "";
}

struct Fixture {
  FS_UFID busy_use2;   // the second of two uses set; released by dec_use
  FS_UFID single_use;  // the only use set of its entry; released by dec_use
  FS_UFID spare;       // a registered use of an entry in use, set by add_use
};

FS_UFID used(CO_CTX ctx, const FS_UFID& entry) {
  FS_UFID u = with_use(ctx, entry);
  db_ufid_add_use(ctx, &u, nullptr, nullptr);
  return u;
}

Fixture setup(CO_CTX ctx) {
  Fixture f{};
  const req_id rid = request(5);
  const FS_UFID busy = make_entry(ctx, nullptr, &rid, "S1");
  used(ctx, busy);
  f.busy_use2 = used(ctx, busy);
  used(ctx, make_entry(ctx, nullptr, &rid, "S2"));  // tidied
  f.single_use = used(ctx, make_entry(ctx, nullptr, &rid, "S3"));
  // A use set keeps the entry through the recovery of the next life.
  const FS_UFID spare_entry = make_entry(ctx);
  used(ctx, spare_entry);
  f.spare = with_use(ctx, spare_entry);
  return f;
}

// Killed before queue write `at`; with a seed, a power cut there that keeps
// or loses each write not yet flushed as the seed chooses.
void crash_at_queue_write(long at, uint32_t seed) {
  if (seed == 0) return kill_at_queue_write(at);
  plat::fault_arm({.mode = plat::FaultMode::powercut, .at = at, .layers = plat::kFaultQueues, .seed = seed});
}

int run_op(Op op, const Fixture& f, long kill_at, uint32_t seed) {
  Task t("ufidop");
  CO_CTX ctx = t.ctx();
  if (db_ufid_init(ctx)) return 10;
  crash_at_queue_write(kill_at, seed);
  uint16_t rc = 0;
  const req_id rid = request(5);
  switch (op) {
    case Op::get: {
      FS_UFID h{};
      rc = db_ufid_get(ctx, &h, nullptr, nullptr, "N", nullptr, nullptr, nullptr);
      break;
    }
    case Op::add_use: rc = db_ufid_add_use(ctx, &f.spare, nullptr, nullptr); break;
    case Op::dec_use:
      rc = db_ufid_dec_use(ctx, &f.busy_use2, nullptr, nullptr);
      if (rc == 0) rc = db_ufid_dec_use(ctx, &f.single_use, nullptr, nullptr);
      break;
    case Op::tidy: rc = db_ufid_tidy_req(ctx, &rid, "S2"); break;
  }
  plat::fault_disarm();
  return rc == 0 ? 0 : 11;
}

// Each change crashed before each of its queue writes (seed 0: killed,
// else a power cut with that seed), then a new life of the system checks
// the registry and makes, uses and releases a new entry.
void crash_each_change_at_every_queue_write(uint32_t seed) {
  for (Op op : {Op::get, Op::add_use, Op::dec_use, Op::tidy}) {
    for (unsigned k = 1;; ++k) {
      ASSERT_LT(k, 40u) << op_name(op) << " never finished";
      Install inst;  // no task in this process: each child is a new life of the system
      Fixture f{};
      const fs::path out = inst.dir() / "fixture";
      ASSERT_EQ(in_child([&] {
                  Task t("ufidsetup");
                  Fixture made = setup(t.ctx());
                  msg_test::write_file(out, std::string(reinterpret_cast<char*>(&made), sizeof made));
                  return 0;
                }),
                0);
      std::string raw = msg_test::read_file(out);
      ASSERT_EQ(raw.size(), sizeof f);
      std::memcpy(&f, raw.data(), sizeof f);
      const int code = in_child([&] { return run_op(op, f, long(k), seed); });
      ASSERT_TRUE(code == 0 || code == 128 + SIGKILL) << op_name(op) << " step " << k << " exit " << code;
      const fs::path bad_file = inst.dir() / "bad";
      const int check = in_child([&] {
        Task t("ufidcheck");
        if (db_ufid_init(t.ctx())) return 1;
        std::string bad = check_entries(t.ctx());
        // A completed add is there; a completed release left the busy entry one use.
        if (code == 0 && op == Op::add_use && db_ufid_test_use(t.ctx(), &f.spare) != FM_RC_BIT_SET)
          bad += "the finished add is lost; ";
        if (code == 0 && op == Op::dec_use &&
            (db_ufid_test_use(t.ctx(), &f.busy_use2) != FM_RC_BIT_CLEAR ||
             db_ufid_test_use(t.ctx(), &f.single_use) != FM_RC_BAD_HANDLE))
          bad += "the finished release is lost; ";
        FS_UFID next{};
        if (db_ufid_get(t.ctx(), &next, nullptr, nullptr, "x", nullptr, nullptr, nullptr) != FM_RC_OK ||
            db_ufid_add_use(t.ctx(), &next, nullptr, nullptr) != FM_RC_OK ||
            db_ufid_dec_use(t.ctx(), &next, nullptr, nullptr) != FM_RC_OK)
          bad += "the next entry fails; ";
        msg_test::write_file(bad_file, bad);
        return bad.empty() ? 0 : 2;
      });
      EXPECT_EQ(check, 0) << op_name(op) << " killed before write " << k << ": " << msg_test::read_file(bad_file);
      if (code == 0) {
        EXPECT_GT(k, 2u) << op_name(op) << " was never killed";
        break;
      }
    }
  }
}

TEST(UfidCrash, KilledAtEveryQueueWriteThenTheSystemStartsAgain) { crash_each_change_at_every_queue_write(0); }

// A power cut may lose the writes not yet flushed: a new entry's record is
// flushed only with its header rewrite.
TEST(UfidCrash, PowerCutAtEveryQueueWriteThenTheSystemStartsAgain) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    crash_each_change_at_every_queue_write(seed);
  }
}

}  // namespace

namespace {

// A release killed between its record and its file: the last use released,
// or the request tidied while its uses are set. The next start deletes what
// was going, the file and its record, and leaves no file without a record.
TEST(UfidCrash, AReleaseKilledBetweenItsRecordAndItsFileLeavesWhatTheNextStartCleans) {
  for (Op op : {Op::dec_use, Op::tidy}) {
    SCOPED_TRACE(op_name(op));
    Install inst;
    const fs::path out = inst.dir() / "going";
    ASSERT_EQ(in_child([&] {
                Task t("ufidsetup");
                const req_id rid = request(5);
                std::string name;
                const FS_UFID going = used(t.ctx(), make_entry(t.ctx(), &name, &rid, "S2"));
                make_entry(t.ctx());  // newer: the record of the one going is not kept
                msg_test::write_file(out, std::string(reinterpret_cast<const char*>(&going), sizeof going) + name);
                return 0;
              }),
              0);
    const std::string raw = msg_test::read_file(out);
    ASSERT_GT(raw.size(), sizeof(FS_UFID));
    FS_UFID going{};
    std::memcpy(&going, raw.data(), sizeof going);
    const std::string name = raw.substr(sizeof going);
    const int code = in_child([&] {
      Task t("ufidop");
      if (db_ufid_init(t.ctx())) return 10;
      plat::fault_arm({.mode = plat::FaultMode::kill, .point = "ufid_retire"});
      const req_id rid = request(5);
      if (op == Op::dec_use) return int(db_ufid_dec_use(t.ctx(), &going, nullptr, nullptr));
      return int(db_ufid_tidy_req(t.ctx(), &rid, "S2"));
    });
    ASSERT_EQ(code, 128 + SIGKILL) << "killed at the point";
    const fs::path bad_file = inst.dir() / "bad";
    const int check = in_child([&] {
      Task t("ufidcheck");
      if (db_ufid_init(t.ctx())) return 1;
      std::string bad = check_entries(t.ctx());
      if (exists(name)) bad += "the file that was going is left; ";
      if (db_ufid_test_use(t.ctx(), &going) != FM_RC_BAD_HANDLE) bad += "its record answers; ";
      if (entries(t.ctx()).size() != 1) bad += "records left: " + std::to_string(entries(t.ctx()).size()) + "; ";
      msg_test::write_file(bad_file, bad);
      return bad.empty() ? 0 : 2;
    });
    EXPECT_EQ(check, 0) << msg_test::read_file(bad_file);
  }
}

}  // namespace
