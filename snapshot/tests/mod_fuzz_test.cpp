// Fuzz harness of the modification file and the registry difference: the
// files of corpus/mod and corpus/deltareg are replayed, then seeded
// mutations of them, each run by the update pass on a sandbox machine.
// Every run must end with one of the pass's own numbers, touch nothing
// outside the machine's drive, and leave no memory error (ASan watches).
// A failing input is printed with its seed; add it to the corpus once fixed.
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>

#include "snapshot/upd_main.h"
#include "snapshot/tests/snap_testenv.h"
#include "tests/support/fuzz_corpus.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeed = 20261220;
constexpr int kMutations = 600;
constexpr auto kTimeBudget = std::chrono::seconds(60);

const std::set<int> kResults = {0,  18, 23, 24, 26, 28, 29, 31, 35, 39, 40, 41, 42, 43, 44, 47, 49, 50, 51,
                                52, 53, 54, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 75, 80, 318, 319, 321};

// One of the pass's numbers, or a system error plus 1000 (a directory the
// chain of a shell statement could not make).
bool own_result(int result) { return kResults.count(result) || (result > 1000 && result < 1000 + 4096); }

class ModFuzz : public snap_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    ASSERT_EQ(::getcwd(cwd_, sizeof cwd_), cwd_);
    ASSERT_EQ(::chdir(work().c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(::chdir(cwd_), 0);
    Machine::TearDown();
  }
  // One run over the machine's fresh files; the result.
  int run_once(const std::string& mod, const std::string& delta) {
    put("CONFIG.SYS", "FILES=30\nDEVICE=C:\\DOS\\HIMEM.SYS\n");
    put("AUTOEXEC.BAT", "@ECHO OFF\nPATH C:\\DOS;C:\\WINDOWS\nMODE LPT1 CP SELECT\n");
    put("WINDOWS/NOTES.TXT", "first\nold line\n");
    put("PKG/SNAPUPD.MOD", mod);
    put("PKG/DELTAREG", delta);
    return upd_main({"/MOD:C:\\PKG\\SNAPUPD.MOD"});
  }
  // Nothing beside the machine's drive, its settings and the TLS identity
  // that every test installation has.
  bool contained() const {
    for (const auto& e : fs::directory_iterator(install_->dir())) {
      const fs::path name = e.path().filename();
      if (name != "c" && name != ".platform" && name != "tls") return false;
    }
    return true;
  }
  char cwd_[4096];
};

TEST_F(ModFuzz, MutatedFilesEndWithTheirOwnNumbersInsideTheMachine) {
  const auto mods = kvx_fuzz::read_corpus<std::string>(SNAP_MOD_CORPUS);
  const auto deltas = kvx_fuzz::read_corpus<std::string>(SNAP_DELTA_CORPUS);
  ASSERT_FALSE(mods.empty());
  ASSERT_FALSE(deltas.empty());
  for (const std::string& mod : mods) EXPECT_TRUE(own_result(run_once(mod, deltas[0]))) << mod;
  std::mt19937 rng(kSeed);
  const auto end = std::chrono::steady_clock::now() + kTimeBudget;
  for (int i = 0; i < kMutations && std::chrono::steady_clock::now() < end; ++i) {
    const std::string mod = kvx_fuzz::mutate(mods[rng() % mods.size()], rng);
    const std::string delta = kvx_fuzz::mutate(deltas[rng() % deltas.size()], rng);
    const int result = run_once(mod, delta);
    ASSERT_TRUE(kResults.count(result)) << "seed " << kSeed << " mutation " << i << " result " << result << "\n" << mod;
    ASSERT_TRUE(contained()) << "seed " << kSeed << " mutation " << i << "\n" << mod;
  }
}

}  // namespace
