// The disconnected road killed (SIGKILL) at every write, flush and rename
// of its files and queues: after restarts each request runs once and its
// report reaches the server.
//
// Each round gives one disconnected activate that asks for a quiesced
// target: it runs and fails at once as not quiesced (KVXCM107E, one line
// each run of the processor). The change-management process
// runs in a forked child with the scripted server: the child is killed at
// write point N, then two clean children start again as restarted
// processes; the second one's server asks for the queued reports. What the
// server received survives the children in a file: "A <seq>" for an
// acknowledgement, "R <seq>" for a report.
#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>

#include "agent/tests/cmps_testenv.h"
#include "platform/fault.h"

namespace cmps_test {
namespace {

class CmpsKillTest : public CmpsTest {
 protected:
  std::string delivered_path() const { return (dir() / "delivered").string(); }

  std::vector<std::string> delivered() const {
    std::vector<std::string> lines;
    std::istringstream in(msg_test::read_file(delivered_path()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  size_t count(const std::string& line) const {
    const auto l = delivered();
    return static_cast<size_t>(std::count(l.begin(), l.end(), line));
  }
  size_t runs() const { return count_in_log("KVXCM107E"); }
  // Whether the request status file holds the completion (minst 100) of the
  // request with this sequence number.
  bool completed(uint32_t seq) const {
    const std::string r = msg_test::read_file(work("rrstatus"));
    if (r.size() < offsetof(RRS, seqno) + 4) return false;
    const auto* at = reinterpret_cast<const uint8_t*>(r.data());
    return bytes::load32le(at + offsetof(RRS, seqno)) == seq &&
           bytes::load16le(at + offsetof(RRS, minst)) == CM_MINST_COMPLETE;
  }

  // One process of the agent; `kill_at` 0 runs it to its end.
  int run_process(uint16_t token, long kill_at, bool ask_for_reports) {
    const std::string path = delivered_path();
    Req request(ACTIVATE_REQ, token);
    request.set16(CMPS_RQ_DATA, 16);  // force: only on a quiesced target
    return msg_test::in_child([&] {
      CO_CTX c = co_init_task("kvxcmps", DACA_TWS_SIZE, 1);
      const uint32_t seq = 100u + token;
      int step = 0;
      {
        rb_peer::ScriptedPeer server(c);
        server.answer(RB_START_API, [](std::span<uint8_t> b) {
          std::memset(b.data() + RB_ON_SERVER, 0, 64);
          std::memcpy(b.data() + RB_ON_SERVER, "srv1", 4);
          bytes::store32le(b.data() + RB_OFF_CONN_HANDLE, 7);
          return uint16_t(0);
        });
        server.answer(RB_STOP_API, [](std::span<uint8_t>) { return uint16_t(0); });
        server.answer(RB_RCV_REQUEST, [&](std::span<uint8_t> b) {
          Req r = request;
          r.disconnected();
          r.at_offset(c, CMPS_RQ_DUE, -60);
          const bool acked = count("A " + std::to_string(seq)) != 0;
          if (acked && (!ask_for_reports || step++ > 0)) return kXport;
          if (acked) {
            r = Req(OPEN_CONN_WIN_REQ, static_cast<uint16_t>(token + 5000));
            r.rec[CMPS_RQ_DATA] = 1;
          }
          bytes::store16le(b.data() + CMPS_BLK_TOGEN, r.token);
          bytes::store32le(b.data() + CMPS_BLK_TOGEN + 4, r.gen);
          bytes::store16le(b.data() + CMPS_BLK_REQLEN, static_cast<uint16_t>(r.rec.size()));
          std::memcpy(b.data() + CMPS_BLK_REQ, r.rec.data(), r.rec.size());
          return uint16_t(0);
        });
        server.answer(rb_code('P', 'R'), [&](std::span<uint8_t> b) {
          const uint8_t* rec = b.data() + CMPS_RPT_REQ;
          if (bytes::load16le(rec + CMPS_RQ_TYPE) == 39) return uint16_t(0);
          // A report carries the failure as not quiesced; an
          // acknowledgement a good result.
          const bool report = bytes::load16le(rec + CMPS_RQ_DATA) == 2 &&
                              bytes::load16le(rec + CMPS_RQ_DATA + 4) == 0x0838 &&
                              bytes::load16le(rec + CMPS_RQ_DATA + 6) == 0x001A;
          std::ofstream(path, std::ios::app) << (report ? "R " : "A ") << bytes::load32le(rec + CMPS_RQ_SEQNO)
                                              << "\n";
          return uint16_t(0);
        });
        if (kill_at > 0) {
          plat::FaultPlan plan;
          plan.mode = plat::FaultMode::kill;
          plan.at = kill_at;
          plan.layers = plat::kFaultFiles | plat::kFaultQueues;
          plan.ops = plat::kFaultWrite | plat::kFaultFlush | plat::kFaultRename;
          plat::fault_arm(plan);
        }
        uint16_t first = 1;
        if (initialize_daca(c, 0, 0, &first) == 0) mobc_session(c, 0);
        plat::fault_disarm();
        shutdown_daca(c, 0);
        cp_exit(c, 0);
      }
      coi_term_task(c, 0);
      return 0;
    });
  }
};

TEST_F(CmpsKillTest, EveryRequestRunsOnceAndReportsAfterAKillAtAnyWrite) {
  bool finished = false;
  long point = 1;
  for (; !finished && point < 400; ++point) {
    SCOPED_TRACE("killed at point " + std::to_string(point));
    const uint16_t token = static_cast<uint16_t>(point);
    const size_t runs_before = runs();
    const int code = run_process(token, point, false);
    finished = code == 0;
    if (!finished) {
      ASSERT_EQ(code, 128 + SIGKILL);
    }
    const size_t runs_killed = runs() - runs_before;
    const bool done_when_killed = completed(100u + token);
    ASSERT_EQ(run_process(token, 0, false), 0);
    ASSERT_EQ(run_process(token, 0, true), 0);
    const std::string seq = std::to_string(100 + token);
    EXPECT_TRUE(completed(100u + token));
    // Run again only when the killed process had not completed it; a run
    // cut short before its completion reached the disk may leave its line.
    EXPECT_EQ(runs() - runs_before - runs_killed, done_when_killed ? 0u : 1u) << "the request completes once";
    EXPECT_LE(runs_killed, 1u);
    EXPECT_GE(count("A " + seq), 1u) << "acknowledged";
    EXPECT_GE(count("R " + seq), 1u) << "its report reached the server";
    EXPECT_LE(count("R " + seq), 2u) << "at most sent again after a kill before its deletion";
    if (HasFailure()) break;
  }
  EXPECT_TRUE(finished) << "the road ended within the points tried";
  EXPECT_GT(point, 10) << "the road has its writes";
}

}  // namespace
}  // namespace cmps_test
