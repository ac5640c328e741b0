// Fuzz harness of the message-unit parser: an entry in the form a
// coverage-guided fuzzer calls, run here over the corpus under
// tests/corpus/mu (MUs as the sender's builders write them: a DTMU with and
// without objects, DCMUs, DRMUs with and without a report, a control MU)
// and then seeded mutations of it. An input is the bytes of one MU as they
// come: segments one after another, each framed by its LL.
//
// Whatever the bytes, the parser must give only its own events, never end
// the process with an internal error, never read or write outside its
// buffers (the sanitizers of the test build watch), and leave a condition
// report whose LL and sense agree with the task's whenever it answers 56.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <sstream>

#include "mora/co/bytes.h"
#include "mora/co/tests/msg_testenv.h"
#include "ng/common/tests/tu_hex.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/kvxtcpr/tests/tr_streams.h"
#include "tests/support/fuzz_corpus.h"

namespace {

using namespace tr_streams;

// The segments of an input as the conversation layer hands them over: it
// delivers no segment whose LL runs past what came.
Stream segments_of(const Bytes& in) {
  Stream s;
  for (size_t at = 0; at + 2 <= in.size();) {
    const size_t ll = co::bytes::load16be(&in[at]) & 0x7FFF;
    if (ll < 2 || ll > in.size() - at) break;
    s.push_back(Segment(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + ll)));
    at += ll;
  }
  return s;
}

bool known_event(uint16_t ev) {
  return ev == TR_EV_PROTOCOL_ERROR || (ev >= TR_EV_DMU && ev <= TR_EV_REJECTED) ||
         (ev >= TR_EV_TAKEN && ev <= TR_EV_SUFFIX);
}

// One input: what is wrong with the parser's answer, or nothing.
std::string fuzz_one(CO_CTX ctx, const Bytes& in) {
  const Stream s = segments_of(in);
  if (s.empty()) return "";
  const std::vector<uint16_t> events = run(ctx, s);
  const TU_TASK* t = &tr_tws(ctx)->tu;
  for (const uint16_t ev : events)
    if (!known_event(ev)) return "event " + std::to_string(ev);
  if (tr_tws(ctx)->prs.mu_used > TR_MU_BUFFER) return "MU buffer passed";
  if (events.back() == TR_EV_PROTOCOL_ERROR || events.back() == TR_EV_UNRECOGNISED) {
    if (t->rpt_info_len < 10 || co::bytes::load16be(t->rpt_info) != t->rpt_info_len) return "report length";
    if (co::bytes::load32be(t->rpt_info + 6) != t->sense) return "report sense";
  }
  return "";
}

TEST(TrParserFuzz, MutatedUnitsEndInAnEventOfTheParser) {
  tu_test::ServerInstall inst;
  msg_test::Task task("kvxtcpr", 1, TR_TWS_SIZE);
  Buffers buffers;
  attach(task.ctx(), buffers);
  const auto corpus = kvx_fuzz::read_corpus<Bytes>(TR_MU_CORPUS);
  ASSERT_GE(corpus.size(), 8u);
  // The corpus itself runs to the end of each MU.
  for (const Bytes& in : corpus) {
    const std::vector<uint16_t> events = run(task.ctx(), segments_of(in));
    EXPECT_TRUE(events.back() == TR_EV_SUFFIX || events.front() == TR_EV_CQMU ||
                (events.back() == TR_EV_PROTOCOL_ERROR && tr_tws(task.ctx())->tu.sense == TR_SENSE_ABSENT))
        << tu_test::hex(in.data(), in.size()) << " ended in " << events.back();
  }
  constexpr uint32_t kSeed = 20261228;
  std::mt19937 rng(kSeed);
  // LLs and IDs of the first structures, and the sub-field lengths behind them.
  const kvx_fuzz::Hot hot[] = {{0, 6}, {18, 6}, {24, 16}};
  std::ostringstream bad;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < 6000 && std::chrono::steady_clock::now() < end; ++i) {
    const Bytes in = kvx_fuzz::mutate(corpus[rng() % corpus.size()], rng, hot);
    const std::string what = fuzz_one(task.ctx(), in);
    if (!what.empty()) bad << "seed " << kSeed << " mutation " << i << ": " << what << " "
                           << tu_test::hex(in.data(), in.size()) << "\n";
  }
  EXPECT_EQ(bad.str(), "");
}

}  // namespace
