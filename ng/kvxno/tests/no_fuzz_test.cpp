// Fuzz harness of the gateway's grammars: an entry in the form a
// coverage-guided fuzzer calls, run here over the corpus under
// tests/corpus (Agent Objects as other servers write them: every request
// kind, a file-services request naming its report-to address, a request
// with a condition report beside it; correlators in the three zone forms;
// condition reports of distribution reports) and then seeded mutations of it.
//
// Whatever the bytes, the translation must answer 0, -1 or 1, never end the
// process, never read or write outside its buffers (the sanitizers of the
// test build watch), leave a condition report whose LL is its length when
// it answers -1, and a queue entry whose vector chain ends at its length
// when it answers 0; a correlator that parses has a valid date and time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <sstream>

#include "ng/kvxno/tests/no_testenv.h"
#include "tests/support/fuzz_corpus.h"

namespace {

using namespace no_test;

class GrammarFuzz : public NoTest {};

// One Agent Object through classification and translation: what is wrong
// with the answer, or nothing.
std::string translate_one(CO_CTX ctx, NoTest& t, const Bytes& in) {
  EN_OUT_TWS* w = en_tws(ctx);
  if (in.size() < 4 || in.size() > EN_AO_MAX || bytes::load16be(in.data()) != in.size()) return "";
  uint8_t dsu[16], user[16], agent[12];
  const uint16_t klass = en_out_class(ctx, in.data(), uint16_t(in.size()), dsu, user, agent);
  if (klass > EN_CLASS_REPORT) return "class " + std::to_string(klass);
  if (klass != EN_CLASS_REQUEST && klass != EN_CLASS_COMMAND) return "";
  en_out_reset(ctx);
  t.decoded({0x21, 0x20}, true, {0x11, 0x20, 0x40}, {0x31, 0x20, 0x30});
  const int16_t rc = t.translate(in, t.entry(t.correlator()));
  if (rc == EN_REPORT) {
    if (w->snacr_len < 10 || bytes::load16be(w->snacr) != w->snacr_len) return "report length";
    if (bytes::load16be(w->snacr + 2) != 0x1532) return "report id";
    return "";
  }
  if (rc == EN_ABANDON) return "";
  if (rc != 0) return "result " + std::to_string(rc);
  if (w->qe_len > EN_BUF_MAX) return "entry length";
  uint32_t at = QE_FIXED_LEN;
  while (at + 4 <= w->qe_len && bytes::load16le(w->qe + at) != 0xFFFF) at += 4u + bytes::load16le(w->qe + at + 2);
  if (at + 4 != w->qe_len) return "vector chain";
  return "";
}

std::string correlator_one(CO_CTX ctx, NoTest& t, const Bytes& in) {
  if (in.size() < 4 || in.size() > 128) return "";
  const std::vector<uint8_t> sl = t.entry(in);
  const uint16_t rc = en_out_ex_seq(ctx, sl.data() + EN_SL_CORR, sl.data());
  if (rc > 1) return "result " + std::to_string(rc);
  if (rc == 1) return "";
  const date_time& d = en_tws(ctx)->corr.when;
  if (d.date.month < 1 || d.date.month > 12 || d.date.day < 1 || d.date.day > 31 || d.time.hour > 23 ||
      d.time.minute > 59)
    return "date";
  return "";
}

// One condition report of a distribution report for a distribution of PCA
// (own_target): what is wrong with the answer.
std::string distrib_one(CO_CTX ctx, NoTest& t, const Bytes& report) {
  EN_OUT_TWS* w = en_tws(ctx);
  const std::vector<uint8_t> sl = t.distribution_report(report);
  if (sl.size() > EN_BUF_MAX) return "";
  std::memcpy(w->sl, sl.data(), sl.size());
  const int16_t rc = en_rt_distrib(ctx, w->sl);
  if (rc == EN_ABANDON) return "";
  if (rc != 0) return "result " + std::to_string(rc);
  uint32_t at = QE_FIXED_LEN;
  while (at + 4 <= w->qe_len && bytes::load16le(w->qe + at) != 0xFFFF) at += 4u + bytes::load16le(w->qe + at + 2);
  return at + 4 == w->qe_len ? "" : "vector chain";
}

TEST_F(GrammarFuzz, MutatedConditionReportsOfDistributionReportsGetAnAnswerOfTheGateway) {
  using namespace ao_writer;
  own_target();
  const auto on = [&](const std::string& rgn, const std::string& ren) {
    return lt(0x09, cat({lt(0x01, net(ctx(), rgn)), lt(0x02, net(ctx(), ren))}));
  };
  const Bytes sense = lt(0x7D, {0x08, 0x0F, 0x00, 0x01});
  const std::vector<Bytes> seeds = {llid(0x1532, sense), llid(0x1532, cat({sense, lt(0x08), on("NET2", "PC2"), lt(0x0B)})),
                                    llid(0x1532, cat({sense, on("NET2", "PC2"), on("NET9", "PC9"), lt(0x03, {1, 2})}))};
  for (const Bytes& in : seeds) EXPECT_EQ(distrib_one(ctx(), *this, in), "");
  constexpr uint32_t kSeed = 20261229;
  std::mt19937 rng(kSeed);
  const kvx_fuzz::Hot hot[] = {{0, 12}, {12, 12}};
  std::ostringstream bad;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < end; ++i) {
    Bytes in = kvx_fuzz::mutate(seeds[rng() % seeds.size()], rng, hot);
    if (in.size() >= 4 && rng() % 4 != 0) bytes::store16be(in.data(), uint16_t(in.size()));
    if (const std::string what = distrib_one(ctx(), *this, in); !what.empty())
      bad << "seed " << kSeed << " report " << i << ": " << what << "\n";
  }
  EXPECT_EQ(bad.str(), "");
}

TEST_F(GrammarFuzz, MutatedAgentObjectsAndCorrelatorsGetAnAnswerOfTheGateway) {
  put("ACME.PKG");
  const auto objects = kvx_fuzz::read_corpus<Bytes>(NO_CORPUS "/ao");
  const auto correlators = kvx_fuzz::read_corpus<Bytes>(NO_CORPUS "/corr");
  ASSERT_GE(objects.size(), 10u);
  ASSERT_GE(correlators.size(), 3u);
  for (const Bytes& in : objects) EXPECT_EQ(translate_one(ctx(), *this, in), "");
  for (const Bytes& in : correlators) EXPECT_EQ(parse_correlator(in), 0);
  constexpr uint32_t kSeed = 20261229;
  std::mt19937 rng(kSeed);
  // The LLs and ids of the first vectors and the LT lengths behind them.
  const kvx_fuzz::Hot hot[] = {{0, 12}, {12, 12}};
  std::ostringstream bad;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < 4000 && std::chrono::steady_clock::now() < end; ++i) {
    Bytes in = kvx_fuzz::mutate(objects[rng() % objects.size()], rng, hot);
    // Most mutations keep the first LL true, so that they reach the grammar.
    if (in.size() >= 4 && in.size() <= EN_AO_MAX && rng() % 4 != 0) bytes::store16be(in.data(), uint16_t(in.size()));
    if (const std::string what = translate_one(ctx(), *this, in); !what.empty())
      bad << "seed " << kSeed << " object " << i << ": " << what << "\n";
    Bytes c = kvx_fuzz::mutate(correlators[rng() % correlators.size()], rng, hot);
    if (c.size() >= 4 && c.size() <= 128 && rng() % 4 != 0) bytes::store16be(c.data(), uint16_t(c.size()));
    if (const std::string what = correlator_one(ctx(), *this, c); !what.empty())
      bad << "seed " << kSeed << " correlator " << i << ": " << what << "\n";
  }
  EXPECT_EQ(bad.str(), "");
}

}  // namespace
