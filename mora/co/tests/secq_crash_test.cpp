// Secure queues across processes and crashes: records written by a process
// that is gone read back whole; a process killed (SIGKILL) before each
// write of a put, an add (flushed, or left for later), a transfer and a
// delete, and of a put and a transfer of a batch of records - with what it
// wrote kept, or with
// the power cut, losing a random half of what it had not flushed - leaves
// every record there once or (for what was being put or deleted) not at
// all, never twice, and no token held twice - both when the other processes
// live on (the next holder of the access mutex repairs the queues) and when
// the whole system starts again; damaged and truncated queue files give a
// message and no crash.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "mora/co/croca.h"
#include "mora/co/secq.h"
#include "msg_testenv.h"
#include "platform/fault.h"
#include "platform/test_scale.h"
#include "secq_testenv.h"

using namespace msg_test;
using namespace secq_test;

namespace {

enum class Op { put, add, add_later, transfer, remove, put_batch, transfer_batch };
const char* op_name(Op op) {
  switch (op) {
    case Op::put: return "put";
    case Op::add: return "add";
    case Op::add_later: return "add left for later";
    case Op::transfer: return "transfer";
    case Op::remove: return "delete";
    case Op::put_batch: return "batch put";
    case Op::transfer_batch: return "batch transfer";
  }
  return "?";
}
constexpr uint16_t kBatch = 3;
// Records the operation works on.
size_t records_of(Op op) { return op == Op::put_batch || op == Op::transfer_batch ? kBatch : 1; }
bool puts(Op op) { return op == Op::put || op == Op::add || op == Op::add_later || op == Op::put_batch; }
bool transfers(Op op) { return op == Op::transfer || op == Op::transfer_batch; }

const std::vector<uint8_t> kOld = pattern(200, 1);  // 4 blocks of 64 bytes
const std::vector<uint8_t> kNew = pattern(130, 2);  // what the transfer writes

struct Queues {
  CO_QUEUE_REC* src = nullptr;
  CO_QUEUE_REC* dst = nullptr;
};

Queues open_queues(CO_CTX ctx, const char* type) {
  Queues q;
  const std::string mode = std::string(type) + "X";
  co_open_secq(ctx, "SRC", &q.src, 8, 64, mode.c_str());
  co_open_secq(ctx, "DST", &q.dst, 8, 64, mode.c_str());
  return q;
}

void close_queues(CO_CTX ctx, Queues& q) {
  if (q.src) co_close_secq(ctx, q.src);
  if (q.dst) co_close_secq(ctx, q.dst);
  q = {};
}

// The child: a record to work on, then the operation with a kill (or power
// cut) before write step `kill_at` of the queues (0: none). Exits 0 when the
// operation finished.
int run_op(Op op, plat::FaultMode mode, unsigned kill_at, const char* type) {
  Task t("secqcrash");
  CO_CTX ctx = t.ctx();
  Queues q = open_queues(ctx, type);
  uint16_t id = 0;
  SECQ_BATCH_REC batch[kBatch] = {};
  for (SECQ_BATCH_REC& r : batch) {
    r = {kNew.data(), uint16_t(kNew.size()), 0, {}};
    if (op == Op::transfer_batch && put(ctx, q.src, kOld, &r.recid) != CO_OK) return 10;
    if (op == Op::put_batch) r.data = kOld.data(), r.length = uint16_t(kOld.size());
  }
  if ((op == Op::transfer || op == Op::remove) && put(ctx, q.src, kOld, &id) != CO_OK) return 10;
  if ((op == Op::add || op == Op::add_later) && co_open_token_q(ctx, "SECQTQ") != CO_OK) return 10;
  if (kill_at) plat::fault_arm({.mode = mode, .at = kill_at, .layers = plat::kFaultQueues, .seed = kill_at});
  uint16_t rc = 0;
  switch (op) {
    case Op::put: rc = put(ctx, q.dst, kOld, &id); break;
    case Op::add: rc = co_add_secq(ctx, q.dst, kOld.data(), uint16_t(kOld.size()), &id, nullptr); break;
    case Op::add_later: rc = co_add_secq_later(ctx, q.dst, kOld.data(), uint16_t(kOld.size()), &id, nullptr); break;
    case Op::transfer: rc = co_xfer_secq(ctx, q.src, q.dst, kNew.data(), uint16_t(kNew.size()), &id, nullptr); break;
    case Op::remove: rc = co_delelt_secq(ctx, q.src, id); break;
    case Op::put_batch: rc = co_put_secq_batch(ctx, q.dst, batch, kBatch); break;
    case Op::transfer_batch: rc = co_xfer_secq_batch(ctx, q.src, q.dst, batch, kBatch); break;
  }
  plat::fault_disarm();
  return rc == CO_OK ? 0 : 11;
}

// Checks the queues after the child ended (killed or not) and empties
// them. "" when all is well, else what is wrong.
// The source is read before the destination is even opened: a restart
// must know that a copy left behind by a transfer is the older one.
std::string verify_and_empty(CO_CTX ctx, Op op, bool finished, const char* type) {
  const std::string mode = std::string(type) + "X";
  Queues q;
  co_open_secq(ctx, "SRC", &q.src, 8, 64, mode.c_str());
  if (!q.src) return "source does not open";
  auto src = records(ctx, q.src);
  co_open_secq(ctx, "DST", &q.dst, 8, 64, mode.c_str());
  if (!q.dst) return "destination does not open";
  auto dst = records(ctx, q.dst);
  auto sys = records(ctx, static_cast<CO_QUEUE_REC*>(co_tcb(ctx)->systokq));
  std::string bad;
  for (const Rec& r : src)
    if (r.data != kOld) bad += "a source record is not whole; ";
  for (const Rec& r : dst)
    if (r.data != (transfers(op) ? kNew : kOld)) bad += "a destination record is not whole; ";
  const size_t copies = src.size() + dst.size(), n = records_of(op);
  if (puts(op) && (!src.empty() || dst.size() > n || (finished && dst.size() != n)))
    bad += "put left a wrong count; ";
  if (transfers(op) && (copies != n || (finished && dst.size() != n))) bad += "transfer lost or doubled a record; ";
  if (op == Op::remove && (!dst.empty() || src.size() > 1 || (finished && !src.empty())))
    bad += "delete left a wrong count; ";
  // No token is held twice: by a record and by the free token queue.
  std::map<uint16_t, int> held;
  for (const auto* list : {&src, &dst, &sys})
    for (const Rec& r : *list)
      if (++held[r.tg.token] > 1) bad += "token " + std::to_string(r.tg.token) + " held twice; ";
  if (co_purge_secq(ctx, q.src) != CO_OK || co_purge_secq(ctx, q.dst) != CO_OK) bad += "purge failed; ";
  close_queues(ctx, q);
  return bad;
}

// Kills the operation (or cuts the power) before each of its writes in
// turn, and lets it run to its end once; `check` looks at the queues after
// each run.
template <class Check>
void crash_at_every_write(Op op, plat::FaultMode mode, const char* type, Check check) {
  const char* how = mode == plat::FaultMode::kill ? "killed" : "power cut";
  for (unsigned k = 1;; ++k) {
    ASSERT_LT(k, 40u) << "the operation never finished";
    int code = in_child([&] { return run_op(op, mode, k, type); });
    const bool finished = code == 0;
    ASSERT_TRUE(finished || code == 128 + SIGKILL) << op_name(op) << " step " << k << " exit " << code;
    std::string bad = check(op, finished);
    EXPECT_EQ(bad, "") << op_name(op) << " " << how << " before write " << k;
    if (finished) break;
  }
}

constexpr plat::FaultMode kCrashModes[] = {plat::FaultMode::kill, plat::FaultMode::powercut};

}  // namespace

TEST(SecqCrash, KilledBetweenWritesWhileTheSystemRunsOn) {
  Install inst;
  Task task;  // holds the shared area: the dead child's state stays in it
  for (plat::FaultMode mode : kCrashModes)
    for (Op op : {Op::put, Op::add, Op::add_later, Op::transfer, Op::remove, Op::put_batch, Op::transfer_batch}) {
      crash_at_every_write(op, mode, "D",
                           [&](Op o, bool finished) { return verify_and_empty(task.ctx(), o, finished, "D"); });
    }
}

TEST(SecqCrash, KilledBetweenWritesThenTheSystemStartsAgain) {
  Install inst;  // no task here: the shared area goes with the last process
  for (plat::FaultMode mode : kCrashModes)
    for (Op op : {Op::put, Op::add, Op::add_later, Op::transfer, Op::remove, Op::put_batch, Op::transfer_batch}) {
      crash_at_every_write(op, mode, "F", [&](Op o, bool finished) {
        std::string bad;
        int code = in_child([&] {
          Task t("secqcheck");
          bad = verify_and_empty(t.ctx(), o, finished, "F");
          if (!bad.empty()) write_file(inst.dir() / "bad", bad);
          return bad.empty() ? 0 : 1;
        });
        if (code != 0) bad = read_file(inst.dir() / "bad") + " (exit " + std::to_string(code) + ")";
        return bad;
      });
    }
}

namespace {

// What follows an update left for later in the same queue by the same handle.
enum class After { put, remove_other, remove_updated, close };
const char* after_name(After a) {
  switch (a) {
    case After::put: return "a put";
    case After::remove_other: return "a delete of another record";
    case After::remove_updated: return "a delete of the updated record";
    case After::close: return "the close";
  }
  return "?";
}

const std::vector<uint8_t> kFirst = pattern(40, 5), kUpdated = pattern(40, 6), kOther = pattern(40, 7),
                           kThird = pattern(40, 8);

// The child: records A and B, A updated for later, then `after`, with the
// power cut before write step `cut_at` (0: none) counted from the update.
// Exits 0 when it finished.
int update_then(After after, unsigned cut_at, uint32_t seed) {
  Task t("secqupdate");
  CO_CTX ctx = t.ctx();
  CO_QUEUE_REC* q = nullptr;
  uint16_t a = 0, b = 0;
  if (co_open_secq(ctx, "UPD", &q, 8, 64, "DX") != CO_OK || put(ctx, q, kFirst, &a) != CO_OK ||
      put(ctx, q, kOther, &b) != CO_OK)
    return 10;
  // Armed before the update, so that a cut may lose it as the disk would.
  if (cut_at) plat::fault_arm({.mode = plat::FaultMode::powercut, .at = cut_at, .layers = plat::kFaultQueues, .seed = seed});
  if (co_update_secq_later(ctx, q, kUpdated.data(), uint16_t(kUpdated.size()), a) != CO_OK) return 11;
  uint16_t rc = CO_OK;
  switch (after) {
    case After::put: rc = put(ctx, q, kThird); break;
    case After::remove_other: rc = co_delelt_secq(ctx, q, b); break;
    case After::remove_updated: rc = co_delelt_secq(ctx, q, a); break;
    case After::close: rc = co_close_secq(ctx, q); break;
  }
  plat::fault_disarm();
  return rc == CO_OK ? 0 : 12;
}

// After the restart: "" when A holds the update wherever what followed it
// reached the disk (and, for its own delete, is gone or whole), else what
// is wrong.
std::string check_update(CO_CTX ctx, After after, bool finished) {
  CO_QUEUE_REC* q = nullptr;
  if (co_open_secq(ctx, "UPD", &q, 8, 64, "DX") != CO_OK) return "the queue does not open";
  const std::vector<Rec> recs = records(ctx, q);
  bool updated = false, first = false, other = false, third = false;
  for (const Rec& r : recs) {
    updated |= r.data == kUpdated;
    first |= r.data == kFirst;
    other |= r.data == kOther;
    third |= r.data == kThird;
  }
  std::string bad;
  if (updated && first) bad += "the record twice; ";
  if (after == After::remove_updated) {
    if (finished && (updated || first)) bad += "the deleted record is still there; ";
  } else if (!updated && (finished || third || !other)) {
    bad += "what followed the update reached the disk without it; ";
  }
  co_purge_secq(ctx, q);
  co_close_secq(ctx, q);
  return bad;
}

}  // namespace

// An update left for later, then a power cut before each write of what
// follows it, with several choices of the writes that survive: a later
// record or release of another record never reaches the disk without the
// update, the close puts it on disk, and a delete of the updated record
// itself leaves one or the other.
TEST(SecqCrash, AnUpdateLeftForLaterReachesTheDiskBeforeWhatFollowsIt) {
  Install inst;  // no task here: every check is a restart
  for (After after : {After::put, After::remove_other, After::remove_updated, After::close})
    for (uint32_t seed = 1; seed <= 4; ++seed)
      for (unsigned k = 1;; ++k) {
        ASSERT_LT(k, 20u) << after_name(after) << " never finished";
        const int code = in_child([&] { return update_then(after, k, seed); });
        const bool finished = code == 0;
        ASSERT_TRUE(finished || code == 128 + SIGKILL) << after_name(after) << " step " << k << " exit " << code;
        std::string bad;
        const int check = in_child([&] {
          Task t("secqupdcheck");
          bad = check_update(t.ctx(), after, finished);
          if (!bad.empty()) write_file(inst.dir() / "bad", bad);
          return bad.empty() ? 0 : 1;
        });
        if (check != 0) bad = read_file(inst.dir() / "bad");
        EXPECT_EQ(bad, "") << after_name(after) << ", power cut before write " << k << ", seed " << seed;
        if (finished) break;
      }
}

// A put killed after its record reached the disk but before its token left
// the free token queue: after a restart the token is not handed out again,
// even to a put into another queue before the first one is opened.
TEST(SecqCrash, AFreeTokenThatARecordHoldsIsNotHandedOutAgain) {
  Install inst;
  const std::vector<uint8_t> data = pattern(20, 3);  // one block of 64 bytes
  ASSERT_EQ(in_child([&] {
              Task t("secqputter");
              CO_QUEUE_REC* h = nullptr;
              if (co_open_secq(t.ctx(), "FIRST", &h, 8, 64, "FX") != CO_OK) return 1;
              // Points: the record's block, its flush, then the token's release.
              plat::fault_arm({.mode = plat::FaultMode::kill, .at = 3, .layers = plat::kFaultQueues});
              put(t.ctx(), h, data);
              return 2;
            }),
            128 + SIGKILL);
  std::string bad;
  int code = in_child([&] {
    Task t("secqrestart");
    CO_QUEUE_REC* other = nullptr;
    CO_QUEUE_REC* first = nullptr;
    if (co_open_secq(t.ctx(), "OTHER", &other, 8, 64, "FX") != CO_OK || put(t.ctx(), other, data) != CO_OK) return 1;
    if (co_open_secq(t.ctx(), "FIRST", &first, 8, 64, "FX") != CO_OK) return 2;
    auto a = records(t.ctx(), first), b = records(t.ctx(), other);
    if (a.size() != 1 || b.size() != 1) bad = "records lost";
    else if (a[0].tg.token == b[0].tg.token) bad = "token " + std::to_string(a[0].tg.token) + " held twice";
    if (!bad.empty()) write_file(inst.dir() / "bad", bad);
    return bad.empty() ? 0 : 3;
  });
  EXPECT_EQ(code, 0) << read_file(inst.dir() / "bad");
}

namespace {

// A full disk: the new record's first block is written, the flush behind it
// fails (`flush`: which flush, counted from 1). The operation reports the
// failure; then the disk has room again, a put into another queue takes the
// token that a failed put left free, and the writer is killed. After the
// system starts again: "" when no record appears that was not put (nor a
// copy that a transfer's journal would make the current one) and no token
// is held twice, else what is wrong.
std::string full_disk_then_restart(Op op, long flush) {
  Install inst;
  const std::vector<uint8_t> data = pattern(40, 4);  // one block of 64 bytes
  const int code = in_child([&] {
    Task t("secqfull");
    Queues q = open_queues(t.ctx(), "F");
    CO_QUEUE_REC* other = nullptr;
    if (!q.src || !q.dst || co_open_secq(t.ctx(), "OTHER", &other, 8, 64, "F") != CO_OK) return 1;
    uint16_t id = 0;
    if (put(t.ctx(), q.dst, data) != CO_OK) return 2;
    if (op == Op::transfer && put(t.ctx(), q.src, kOld, &id) != CO_OK) return 3;
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = flush, .layers = plat::kFaultQueues,
                     .ops = plat::kFaultFlush, .err = ENOSPC});
    const uint16_t rc = op == Op::put ? put(t.ctx(), q.dst, kOld)
                                      : co_xfer_secq(t.ctx(), q.src, q.dst, kNew.data(), uint16_t(kNew.size()), &id,
                                                     nullptr);
    plat::fault_disarm();
    if (rc != DBE_DISK_FULL) return 4;
    if (put(t.ctx(), other, data) != CO_OK) return 5;
    ::raise(SIGKILL);
    return 6;
  });
  if (code != 128 + SIGKILL) return "the writer ended with " + std::to_string(code);
  const int check = in_child([&] {
    Task t("secqrestart");
    Queues q = open_queues(t.ctx(), "F");
    CO_QUEUE_REC* other = nullptr;
    if (!q.src || !q.dst || co_open_secq(t.ctx(), "OTHER", &other, 8, 64, "F") != CO_OK) return 1;
    auto src = records(t.ctx(), q.src), dst = records(t.ctx(), q.dst), oth = records(t.ctx(), other);
    auto sys = records(t.ctx(), static_cast<CO_QUEUE_REC*>(co_tcb(t.ctx())->systokq));
    std::string bad;
    if (dst.size() != 1 || dst[0].data != data) bad += "the destination holds " + std::to_string(dst.size()) + " records; ";
    if (src.size() != (op == Op::transfer ? 1u : 0u) || (!src.empty() && src[0].data != kOld))
      bad += "the source holds " + std::to_string(src.size()) + " records; ";
    if (oth.size() != 1) bad += "the other queue holds " + std::to_string(oth.size()) + " records; ";
    std::map<uint16_t, int> held;
    for (const auto* list : {&src, &dst, &oth, &sys})
      for (const Rec& r : *list)
        if (++held[r.tg.token] > 1) bad += "token " + std::to_string(r.tg.token) + " held twice; ";
    if (!bad.empty()) write_file(inst.dir() / "bad", bad);
    return bad.empty() ? 0 : 7;
  });
  return check == 0 ? "" : read_file(inst.dir() / "bad") + " (exit " + std::to_string(check) + ")";
}

}  // namespace

TEST(SecqCrash, APutWhoseFlushFailedOnAFullDiskLeavesNoRecordAfterARestart) {
  // Four blocks: the continuation blocks' flush, then the first block's.
  EXPECT_EQ(full_disk_then_restart(Op::put, 2), "");
}

TEST(SecqCrash, ATransferWhoseFlushFailedOnAFullDiskLeavesItsSourceCurrentAfterARestart) {
  // The journal's flush, the copy's continuation blocks', its first block's.
  EXPECT_EQ(full_disk_then_restart(Op::transfer, 3), "");
}

// Records put by processes that are gone, read back by another after the
// whole system stopped: every record, whole, in order, with its togen.
TEST(SecqCrash, RecordsOutliveTheirWriters) {
  Install inst;
  const std::vector<uint32_t> lens = {0, 1, 52, 53, 200, 1000, 4000, 13260};
  for (int writer = 0; writer < 2; ++writer)
    ASSERT_EQ(in_child([&] {
                Task t("secqwriter");
                CO_QUEUE_REC* h = nullptr;
                if (co_open_secq(t.ctx(), "KEEP", &h, 4, 64, "F") != CO_OK) return 1;
                for (size_t i = 0; i < lens.size(); ++i)
                  if (put(t.ctx(), h, pattern(lens[i], uint32_t(i + 10 * writer))) != CO_OK) return 2;
                ::raise(SIGKILL);  // gone without closing anything
                return 3;
              }),
              128 + SIGKILL);
  EXPECT_EQ(in_child([&] {
              Task t("secqreader");
              CO_QUEUE_REC* h = nullptr;
              if (co_open_secq(t.ctx(), "KEEP", &h, 4, 64, "FX") != CO_OK) return 1;
              auto recs = records(t.ctx(), h);
              if (recs.size() != 2 * lens.size()) return 2;
              for (size_t i = 0; i < recs.size(); ++i) {
                int writer = int(i / lens.size());
                size_t n = i % lens.size();
                if (recs[i].data != pattern(lens[n], uint32_t(n + 10 * writer))) return 3;
                if (recs[i].tg.gen != 1) return 4;
              }
              // Taken off the head one by one, each with a delete.
              for (size_t i = 0; i < recs.size(); ++i) {
                uint16_t id, len = 0;
                if (co_geth_secq(t.ctx(), h, nullptr, &len, &id, nullptr, 0) > CO_RC_SECQ_TRUNCATED) return 5;
                if (co_delelt_secq(t.ctx(), h, id) != CO_OK) return 6;
              }
              uint16_t id, len = 0;
              return co_geth_secq(t.ctx(), h, nullptr, &len, &id, nullptr, 0) == CO_RC_SECQ_EMPTY ? 0 : 7;
            }),
            0);
}

// A file whose layout is [free, record of 2 blocks, record of 1 block,
// released, free, continuation blocks of a record whose first block was
// never written] is scanned to head 1, free 4.
TEST(SecqCrash, RecoveryScanFindsHeadAndFree) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_QUEUE_REC* q = nullptr;
  ASSERT_EQ(co_open_secq(ctx, "SCAN", &q, 8, 64, "FX"), CO_OK);
  uint16_t id;
  ASSERT_EQ(put(ctx, q, pattern(1, 0)), CO_OK);    // block 0
  ASSERT_EQ(put(ctx, q, pattern(100, 1)), CO_OK);  // blocks 1-2
  ASSERT_EQ(put(ctx, q, pattern(10, 2)), CO_OK);   // block 3
  ASSERT_EQ(put(ctx, q, pattern(10, 3), &id), CO_OK);  // block 4
  co_close_secq(ctx, q);
  const fs::path file = queue_file(inst.dir(), "SCAN");
  poke(file, 0, 64, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  poke(file, 4, 64, {3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  poke(file, 6, 64, {3, 1, 9, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(co_open_secq(ctx, "SCAN", &q, 8, 64, "FX"), CO_OK);
  auto recs = records(ctx, q);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].id, 1);
  EXPECT_EQ(recs[0].data, pattern(100, 1));
  EXPECT_EQ(recs[1].id, 3);
}

// Damage that no crash of ours leaves: a message naming the queue and the
// block, the damaged record passed over, the others still there.
TEST(SecqCrash, DamagedOrTruncatedFilesAreReportedAndPassedOver) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    size_t left;  // records still readable (of three)
  };
  const Case cases[] = {
      {"state out of range", [](const fs::path& f) { poke(f, 0, 64, {7}); }, 2},
      {"block count 0", [](const fs::path& f) { poke(f, 0, 64, {2, 0}); }, 2},
      {"count against length", [](const fs::path& f) { poke(f, 0, 64, {2, 1}); }, 2},
      {"token out of range", [](const fs::path& f) { poke(f, 0, 64, {2, 3, 0xFF, 0xFF}); }, 2},
      {"foreign continuation block", [](const fs::path& f) { poke(f, 1, 64, {3, 1, 0x55, 0}); }, 2},
      {"file cut inside the last record", [](const fs::path& f) { fs::resize_file(f, 64 * 8 + 10); }, 2},
      {"file cut to nothing", [](const fs::path& f) { fs::resize_file(f, 0); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(inst.dir() / "kvxlog", "");
    CO_QUEUE_REC* q = nullptr;
    ASSERT_EQ(co_open_secq(ctx, "DMG", &q, 4, 64, "FX"), CO_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(put(ctx, q, pattern(150, i)), CO_OK);  // 3 blocks each
    co_close_secq(ctx, q);
    c.damage(queue_file(inst.dir(), "DMG"));
    ASSERT_EQ(co_open_secq(ctx, "DMG", &q, 4, 64, "FX"), CO_OK);
    auto recs = records(ctx, q);
    EXPECT_EQ(recs.size(), c.left);
    for (const Rec& r : recs) EXPECT_EQ(r.data.size(), 150u);
    if (c.left != 3 && c.left != 0) {
      EXPECT_NE(inst.log().find("KVXCO410E"), std::string::npos);
    }
    // The queue stays usable: what is left can be taken off and added to.
    EXPECT_EQ(co_purge_secq(ctx, q), CO_OK);
    ASSERT_EQ(put(ctx, q, pattern(5, 9)), CO_OK);
    EXPECT_EQ(records(ctx, q).size(), 1u);
    EXPECT_EQ(co_purge_secq(ctx, q), CO_OK);
    co_close_secq(ctx, q);
    fs::remove(queue_file(inst.dir(), "DMG"));
  }
}

namespace {

// Every token 1..N (N: the blocks of the free token queue) is held exactly
// once, by the free token queue or by a record of `q`. "" or what is wrong.
std::string token_faults(CO_CTX ctx, CO_QUEUE_REC* q, const fs::path& install) {
  const uint32_t n = static_cast<uint32_t>(fs::file_size(queue_file(install, "systokq")) / 32);
  std::vector<int> held(n + 1, 0);
  std::string bad;
  for (CO_QUEUE_REC* h : {q, static_cast<CO_QUEUE_REC*>(co_tcb(ctx)->systokq)})
    for (const Rec& r : records(ctx, h)) {
      if (r.tg.token == 0 || r.tg.token > n) bad += "token " + std::to_string(r.tg.token) + " out of range; ";
      else ++held[r.tg.token];
    }
  for (uint32_t t = 1; t <= n; ++t)
    if (held[t] != 1) bad += "token " + std::to_string(t) + " held " + std::to_string(held[t]) + " times; ";
  return bad;
}

// A producer that puts records and takes every other one away again, until
// it is killed.
int produce() {
  Task t("producer");
  CO_CTX ctx = t.ctx();
  CO_QUEUE_REC* q = nullptr;
  if (co_open_secq(ctx, "PQ", &q, 8, 64, "FX") != CO_OK) return 1;
  for (uint32_t i = 0;; ++i) {
    if (put(ctx, q, pattern(20 + i % 150, i)) != CO_OK) return 2;
    uint16_t id = 0, len = 0;
    if (i % 2 == 1 && co_geth_secq(ctx, q, nullptr, &len, &id, nullptr, 0) <= CO_RC_SECQ_TRUNCATED &&
        co_delelt_secq(ctx, q, id) != CO_OK)
      return 3;
  }
}

std::string check_tokens(CO_CTX ctx, const fs::path& install) {
  CO_QUEUE_REC* q = nullptr;
  if (co_open_secq(ctx, "PQ", &q, 8, 64, "FX") != CO_OK) return "the queue does not open";
  std::string bad = token_faults(ctx, q, install);
  co_close_secq(ctx, q);
  return bad;
}

}  // namespace

// Producers killed at random moments of their puts and deletes, many times,
// with the installation running on (the next taker of the access mutex
// recovers) and then after a restart: the free token queue and the records
// together hold every token once, none lost and none twice.
TEST(SecqCrash, TokensOfProducersKilledAtRandomComeBack) {
  Install inst;
  auto task = std::make_unique<Task>();
  std::mt19937 rng(1712);
  const auto budget_end = std::chrono::steady_clock::now() + plat::test_budget(std::chrono::seconds(40));
  int kills = 0;
  for (int round = 0; round < plat::test_rounds(150) && std::chrono::steady_clock::now() < budget_end; ++round) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(produce());
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the producer stopped by itself, exit " << WEXITSTATUS(status);
    ++kills;
  }
  EXPECT_GE(kills, 20);
  EXPECT_EQ(check_tokens(task->ctx(), inst.dir()), "") << "while the installation runs on";
  task.reset();  // the last task: the next start builds a new shared area
  std::string bad;
  int code = in_child([&] {
    Task t("restart");
    bad = check_tokens(t.ctx(), inst.dir());
    if (!bad.empty()) write_file(inst.dir() / "bad", bad);
    return bad.empty() ? 0 : 1;
  });
  EXPECT_EQ(code, 0) << "after a restart: " << read_file(inst.dir() / "bad");
}
