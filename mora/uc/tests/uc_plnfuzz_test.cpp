// Fuzz harness of the binary plan file reader, in the form of kvxcc's
// harness (mora/cc/tests/cc_fuzz_test.cpp): the corpus in
// tests/corpus/plan/ replayed, then seeded mutations of each file with the
// counts and lengths hot; every input must end in a code of the reader's
// list with nothing read past a buffer (the sanitizers of the test build)
// and the plan left without entries on a refusal.
//   UC_FUZZ_RUNS (mutations per corpus file, default 300) and UC_FUZZ_SEED
//   (default 1) make another run by hand; UC_CORPUS_OUT=<dir> with
//   --gtest_also_run_disabled_tests writes the corpus anew.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "mora/co/tests/co_testenv.h"
#include "mora/uc/tests/uc_plntest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_plnfile.h"
#include "tests/support/fuzz_corpus.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kEnv = 2756, kRec = 6348;

// Where the reader takes counts, lengths, versions and the function of an
// entry: the envelope and the first two records.
const std::vector<kvx_fuzz::Hot> kHot = {
    {0, 24}, {2488, 14}, {kEnv + 1204, 8}, {kEnv + 5572, 4}, {kEnv + 6090, 8}, {kEnv + kRec, 12},
    {kEnv + kRec + 12 + 1204, 8}, {kEnv + kRec + 12 + 6092, 4},
};
const std::set<uint16_t> kCodes = {0, UC_PLN_ERROR, UC_PLN_NOT_PLAN, UC_PLN_NEWER};

unsigned env_number(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

class PlanFuzz : public UcTest {};

TEST_F(PlanFuzz, EveryInputGetsACodeOfTheReadersList) {
  const std::vector<fs::path> inputs = kvx_fuzz::corpus_files(UC_CORPUS_DIR);
  ASSERT_FALSE(inputs.empty()) << "no corpus in " << UC_CORPUS_DIR;
  const unsigned runs = env_number("UC_FUZZ_RUNS", 300), seed = env_number("UC_FUZZ_SEED", 1);
  const std::string path = dir() + "/input.pln";
  std::printf("inputs under test go to %s\n", path.c_str());
  ::alarm(240);
  auto check = [&](const std::string& input, const std::string& what) {
    co_test::write_file(path, input);
    pln_test::Plan plan(ctx());
    const uint16_t rc = uc_read_pln_local(ctx(), path.c_str(), plan.get(), nullptr, nullptr, 0, 0);
    EXPECT_TRUE(kCodes.count(rc)) << "code " << rc << " for " << what;
    if (rc != 0) { EXPECT_EQ(plan.size(), 0u) << what; }
    return kCodes.count(rc) != 0;
  };
  for (const fs::path& input : inputs) {
    const std::string original = kvx_fuzz::read_input<std::string>(input);
    ASSERT_TRUE(check(original, input.string()));
    std::mt19937 rng(seed * 7919u + static_cast<unsigned>(std::hash<std::string>()(input.filename().string())));
    for (unsigned i = 0; i < runs; ++i)
      if (!check(kvx_fuzz::mutate(original, rng, kHot),
                 input.filename().string() + " mutation " + std::to_string(i) + " of seed " + std::to_string(seed)))
        break;
  }
  ::alarm(0);
}

// The corpus: plans written by the writer.
TEST_F(PlanFuzz, DISABLED_WriteCorpus) {
  const char* out = std::getenv("UC_CORPUS_OUT");
  ASSERT_NE(out, nullptr) << "set UC_CORPUS_OUT to the corpus folder";
  fs::create_directories(out);
  auto put = [&](const char* name, const std::string& profile) {
    pln_test::Plan plan(ctx());
    ASSERT_EQ(pln_test::Profiles(ctx(), dir()).read(profile, plan), 0);
    const std::string file = (fs::path(out) / name).string();
    ASSERT_EQ(uc_write_pln_local(ctx(), nullptr, file.c_str(), plan.get(), nullptr, 0, 0), 0);
  };
  put("install.pln", pln_test::kHead + "ENTRY:\nID: I1\nFUNCTION: INST APP.ED.REF.1 C1.X.REF.1 -DM S -C E\n"
                                       "ENTRY:\nID: D1\nFUNCTION: DEL DATA.FILE.TWO\nCONDITION: ET(I1) <= WARNING\n");
  put("every.pln", pln_test::kEveryFunction);
}

}  // namespace
