// The command fixture of the processing task's tests: trees the real
// explosion made (t1..t5 of this server SRV1, r1 of srv2), commands handed
// to the task as the main hands them over, and reads of the tree.
#pragma once
#include <functional>

#include "mora/rhpt/rhpt_tree.h"

#include "mora/rhpt/rhpt_report.h"
#include "mora/rhpt/tests/rhpt_testenv.h"

namespace rhpt_test {

inline constexpr uint16_t kNoCmd = 0xFFFF;

class RhptCommand : public RhptElement {
 protected:
  void SetUp() override {
    RhptElement::SetUp();
    if (IsSkipped()) return;
    for (const char* t : {"t3", "t4", "t5"}) ASSERT_EQ(add_target(t, DB_TARGET_LOCAL, "NET1", "SRV1"), 0);
    msg_test::write_file(dir() / "db" / "errtolvl", "0801:0001 ERROR\n0802:0001 WARNING\n0803:0001 SEVERE\n0804:0001 UNRECOV\n081F:0000 NORMAL\n081F:0002 NORMAL\n");
    ASSERT_EQ(rq_init_sense_tbl(ctx()), 0);
  }

  // A request for `targets`, exploded: the record id of its element.
  uint16_t explode(uint32_t seq, const std::vector<std::string>& targets, bool held = false,
                   const char* originator = nullptr) {
    Entry e = request(seq, targets);
    if (held) e.q().req_flags = RQ_FLAG_HELD;
    if (originator) set_text(e.q().originator, originator);
    const uint16_t recid = hand_over(e);
    expect_exploded(recid, seq, held ? RQ_HELD : RQ_WAIT_FOR_SCHED);
    return recid;
  }
  // A command of `type` on request `seq`; `arg` is the function name or a
  // reset's error level.
  Entry command(uint16_t type, uint32_t seq, uint16_t level = 0) {
    Entry c(QE_COMMAND, type);
    c.q().req_id = rhmn_test::make_id("USER1", "SRV1", 900 + seq);
    const ::req_id named = rhmn_test::make_id("USER1", "SRV1", seq);
    std::memcpy(c.q().type_data, &named, sizeof named);
    store16le(c.q().type_data + sizeof named, level);
    return c;
  }
  // Handed over as the main does: record in 17, element in 65. The
  // command's record id; its element must end in 66. `meanwhile` runs
  // between the command's arrival and its hand-over.
  uint16_t run(Entry& c, const std::function<void()>& meanwhile = {}) {
    const uint16_t recid = enqueue(c);
    if (meanwhile) meanwhile();
    EXPECT_EQ(rq_lock(ctx()), 0);
    uint16_t prev = 0, index = 0;
    EXPECT_EQ(rq_search_recid(ctx(), recid, &prev, &index), 1);
    rq_tws(ctx())->ord_ctl->elem[index].status = RQ_SCHEDULING;
    EXPECT_EQ(rq_unlock(ctx()), 0);
    again(recid);
    const ORD_ELEM* el = element(recid);
    EXPECT_TRUE(el && el->status == RQ_SCHEDULED) << log();
    EXPECT_EQ(record_status(recid), RQ_SCHEDULED);
    EXPECT_EQ(work_entries(), 0u) << "the checkpoint is gone";
    return recid;
  }
  size_t work_entries() { return entries_of(rhpt(ctx())->work_q); }
  // The records of one of the task's queues (bounded walk).
  size_t entries_of(CO_QUEUE_REC* q) {
    size_t n = 0;
    Bytes buf(QE_MAX_LEN);
    uint16_t recid = SECQ_START, len = 0;
    while (n < 1000 && (len = static_cast<uint16_t>(buf.size()),
                        co_getnxt_secq(ctx(), q, buf.data(), &len, &recid, nullptr) == 0))
      ++n;
    return n;
  }
  void report_on(uint32_t seq, const char* target, uint32_t sense) {
    Entry h = handed_over(seq, target);
    ASSERT_EQ(apply_update(h), 0) << log();
    Entry r = install_report(seq, sense, target);
    ASSERT_EQ(apply_update(r), 0) << log();
  }
  uint16_t st(uint32_t seq, int32_t db, const char* server = nullptr, const char* target = nullptr) {
    Bytes r = rec(db, seq, "", server, target);
    if (r.empty()) return 0;
    const size_t at = db == DB_RQR ? rhdb_root::status : db == DB_RQF ? rhdb_funct::status
                      : db == DB_RQD ? rhdb_domain::status : rhdb_target::status;
    return load16le(&r[at]);
  }
  // A count block as text: count completed succ w e s c held deleted waiting.
  std::string counts(uint32_t seq, int32_t db, size_t block, const char* server = nullptr) {
    Bytes r = rec(db, seq, "", server);
    std::string out;
    for (size_t i = RHDB_COUNT; i <= RHDB_WAITING; ++i) out += (i ? " " : "") + std::to_string(count(r, block, i));
    return out;
  }
  uint32_t flags_of(uint16_t recid) { return element(recid) ? element(recid)->flags : 0xFFFFFFFF; }
};

}  // namespace rhpt_test
