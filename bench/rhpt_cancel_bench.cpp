// A cancel through the request tree of a request to 2,000 targets of this
// server (the most MAX LOCAL TARGETS allows), all handed to the scheduler
// before (not timed): the cancel command is handed to the processing task
// as the main would, which marks every target's delete pending in one
// transaction and then builds one cancel entry per target for the
// scheduler (the target's record rewritten, the entry added to KVXRQWRK and
// moved to KVXSHIPT). The floor, in the same run, is the same queue writes
// as plain appends with one fdatasync each: per target two records of the
// entry's length (the add and the move). The scheduler's part of the cancel
// is not in this figure.
//
//   bench/rhpt_cancel_bench [directory on the disk to measure]
#include <cstdio>
#include <filesystem>

#include "bench/bench_util.h"
#include "bench/rhpt_bench.h"
#include "mora/rq/rq_pt.h"

namespace {

// The cancel of request `seq` (every function, every target) handed to the
// task as the main hands a command over.
void cancel(CO_CTX ctx, uint32_t seq) {
  std::vector<uint8_t> buf(QE_MAX_LEN, 0);
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  co::bytes::field_put(q->req_id.user, "alice");
  co::bytes::field_put(q->req_id.server, "ws1");
  q->req_id.seq_no = seq + 1;
  ::req_id named{};
  co::bytes::field_put(named.user, "alice");
  co::bytes::field_put(named.server, "ws1");
  named.seq_no = seq;
  std::memcpy(q->type_data, &named, sizeof named);
  q->category = QE_COMMAND;
  q->type = Q_CANCEL_CMD;
  q->status = RQ_NOT_STARTED;
  co::bytes::store16le(&buf[QE_FIXED_LEN], CO_V_END);
  RQ_TWS* tws = rq_tws(ctx);
  uint16_t recid = 0, index = 0;
  bench::check(co_put_secq(ctx, tws->ord_q, buf.data(), QE_EMPTY_LEN, &recid, nullptr) == 0, "co_put_secq");
  bench::check(rq_lock(ctx) == 0, "rq_lock");
  bench::check(mr_add_list(ctx, q, &index) == 0, "mr_add_list");
  tws->ord_ctl->elem[index].recptr = recid;
  tws->ord_ctl->elem[index].status = RQ_SCHEDULING;
  tws->ord_ctl->recptr = recid;
  bench::check(rq_unlock(ctx) == 0, "rq_unlock");
  rhpt_handle_element(ctx);
  bench::check(tws->ord_ctl->elem[index].status == RQ_SCHEDULED, "cancel carried out");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bench;
  namespace fs = std::filesystem;
  const Args args = parse_args(argc, argv);
  kGroups = 2;
  kTargets = kGroups * kPerGroup;
  const fs::path base = args.path(0, fs::current_path());
  const fs::path dir = make_installation(base, "rhpt_cancel_bench", true);
  CO_CTX ctx = start_rhpt_bench(dir);
  const uint16_t index = hand_over_request(ctx, 100, false);
  hand_over_again(ctx, index);
  check(rq_tws(ctx)->ord_ctl->elem[index].status == RQ_SCHEDULED, "handed over");
  const auto start = Clock::now();
  cancel(ctx, 100);
  const double ours = seconds_since(start);
  print_against_queue_floor(dir, "cancel through the tree of", ours);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
