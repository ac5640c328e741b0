// Fuzz harness of a conversation's opening on the accepting side: the
// bytes a partner's connection brings before it ends its sending, read by
// a task the listener started (tu_accept_conv in a forked task over a real
// loopback connection), over the corpus under tests/corpus/opening (ALLOCs
// of the configured partners, of one on another host, with the wrong TP
// names, with a proof, half an ALLOC, an ALLOC with a record behind it)
// and then seeded mutations of it.
//
// Whatever the bytes, the task must end with its own result and close the
// connection, never with an internal error or past its buffers (the
// sanitizers of the test build watch), and its answer must be what the
// bytes call for: nothing for fewer than 112 bytes or another first word
// or type, REJECT with reason 2 for a DSU that is no connection's next DSU
// (the whole 16-byte field compared), 3 for one whose partner is another
// host, 4 for the wrong TP names, else ACCEPT.
#include <random>
#include <sstream>

#include "mora/co/bytes.h"
#include "ng/common/tests/tu_tcp_testenv.h"
#include "tests/support/fuzz_corpus.h"

namespace {

using namespace tu_tcp_test;

constexpr int kMutationsPerFile = 40;

struct Outcome {
  int result;
  int answer;  // the type of the init message sent back, -1 none
  uint32_t reason;
  bool operator==(const Outcome&) const = default;
};
std::string text(const Outcome& o) {
  std::ostringstream s;
  s << "{result " << o.result << ", answer " << o.answer << ", reason " << o.reason << "}";
  return s.str();
}

// What the bytes call for with the fixture's connections, in table order.
Outcome called_for(const Bytes& in) {
  const Outcome none{TU_EV_NOT_ACCEPTED, -1, 0};
  if (in.size() < kInitLen) return none;
  if (co::bytes::load16be(in.data()) != kControlWord || co::bytes::load16be(in.data() + INIT_TYPE) != MSG_ALLOC)
    return none;
  const struct {
    std::string next_dsu;
    bool on_this_host;
  } table[] = {{dsu("NET2", "SRV2"), true}, {dsu("NET3", "SRV3"), false}, {dsu("NET5", "SRV5"), true},
               {dsu("NET5", "SRV5"), false}, {dsu("NET4", "SRV4"), true}};
  const std::string from(in.begin() + INIT_FROM, in.begin() + INIT_FROM + 16);
  for (const auto& c : table) {
    if (c.next_dsu != from) continue;
    if (!c.on_this_host) return {TU_EV_NOT_ACCEPTED, MSG_REJECT, 3};
    const bool tps = co::bytes::load32be(in.data() + INIT_TP_FROM) == kTpSend &&
                     co::bytes::load32be(in.data() + INIT_TP_TO) == kTpReceive;
    return tps ? Outcome{TU_EV_OK, MSG_ACCEPT, 0} : Outcome{TU_EV_NOT_ACCEPTED, MSG_REJECT, 4};
  }
  return {TU_EV_NOT_ACCEPTED, MSG_REJECT, 2};
}

// Half of the edits in the first words, the names and the TP names.
const kvx_fuzz::Hot kHot[] = {{0, 4}, {8, 32}, {40, 8}};

class TcpOpeningFuzz : public TcpConvTest {
 protected:
  // One input: what is wrong with the task's answer to it, or nothing.
  std::string fuzz_one(const Bytes& in) {
    const Answered a = accepting_sent(in);
    const bool init = a.answer.size() == kInitLen;
    const Outcome got{a.result, init ? co::bytes::load16be(a.answer.data() + INIT_TYPE) : -1,
                      init ? co::bytes::load32be(a.answer.data() + INIT_REASON) : 0};
    const Outcome want = called_for(in);
    if (!(a.answer.empty() || init)) return "a part of an init message came back";
    if (!a.closed) return "the connection stayed open";
    if (!(got == want)) return "got " + text(got) + ", the bytes call for " + text(want);
    return {};
  }
};

TEST_F(TcpOpeningFuzz, EveryOpeningGetsTheAnswerItsBytesCallForAndTheConnectionCloses) {
  const std::vector<Bytes> files = kvx_fuzz::read_corpus<Bytes>(TU_OPENING_CORPUS);
  ASSERT_GE(files.size(), 6u);
  std::mt19937 rng(150);
  for (const Bytes& f : files) {
    ASSERT_EQ(fuzz_one(f), "") << inst_.log();
    for (int i = 0; i < kMutationsPerFile; ++i) {
      const Bytes m = kvx_fuzz::mutate(f, rng, kHot);
      ASSERT_EQ(fuzz_one(m), "") << "mutation " << i << " of a corpus input";
    }
  }
}

}  // namespace
