// Fuzz harness of the condition parser: every file of corpus/cond is
// replayed, then seeded random mutations of them (byte flips, inserted
// operator and bracket characters, deletions, splices) for a bounded count.
// Each text goes through parse, verification in the three modes and
// evaluation for a fixture target and an unknown one, and must give a sane
// code, a well-linked tree, and all its memory back (ASan watches reads).
// A failing text is printed with the seed; add it to the corpus once fixed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mora/sf/tests/sf_testenv.h"
#include "tests/support/fuzz_corpus.h"

namespace {

constexpr uint32_t kSeed = 20261217;
constexpr int kMutations = 2500;
constexpr auto kTimeBudget = std::chrono::seconds(60);

const char* const kPrefixes[] = {"THW", "TPM", "DHW", "OPS"};
const SF_OPER_ROW kOperators[] = {{"<", 'N'}, {"<=", 'N'}, {">", 'N'}, {">=", 'N'}, {"=", 'A'}, {"!=", 'A'}};
const SF_VOCAB kPrefixTable{kPrefixes, 4};
const SF_VOCAB kOperatorTable{kOperators, 6};

// The tree's links and texts are consistent; counts its nodes.
bool well_formed(const sf_tree_node* n, const sf_tree_node* parent, size_t* nodes) {
  if (!n) return true;
  ++*nodes;
  if (n->parent != parent || n->length < 0 || std::strlen(n->buffer) != static_cast<size_t>(n->length)) return false;
  return well_formed(n->left, n, nodes) && well_formed(n->right, n, nodes);
}

size_t wide_length(const std::string& text) {
  std::mbstate_t st{};
  size_t n = 0;
  for (size_t at = 0; at < text.size(); ++n) {
    size_t r = std::mbrtowc(nullptr, text.data() + at, text.size() - at, &st);
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
      st = {};
      r = 1;
    }
    at += r;
  }
  return n;
}

std::string mutate(std::mt19937& rng, const std::vector<std::string>& seeds) {
  static const std::string alphabet = "()\"&|!<>= =A1.-/\\\t\xc3\x84\xff";
  std::string t = seeds[rng() % seeds.size()];
  const int steps = 1 + rng() % 4;
  for (int i = 0; i < steps; ++i) {
    const size_t at = t.empty() ? 0 : rng() % (t.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (!t.empty() && at < t.size()) t[at] = static_cast<char>(t[at] ^ (1u << (rng() % 8)));
        break;
      case 1:
        t.insert(at, 1, alphabet[rng() % alphabet.size()]);
        break;
      case 2:
        if (at < t.size()) t.erase(at, 1 + rng() % 4);
        break;
      case 3: {
        const std::string& other = seeds[rng() % seeds.size()];
        const size_t from = rng() % (other.size() + 1);
        t.insert(at, other.substr(from, rng() % 16));
        break;
      }
      default:
        if (at < t.size()) t.insert(at, t.substr(at, rng() % 8));  // repeat a slice
        break;
    }
  }
  if (t.find('\0') != std::string::npos) t.erase(t.find('\0'));  // the parser takes C strings
  return t;
}

class CondFuzzTest : public sf_test::SfTest {
 protected:
  void SetUp() override {
    SfTest::SetUp();
    if (IsSkipped()) return;
    add_target(sf_test::kServer);
    put_tokens(DB_SHT, sf_test::kServer, {{"LANG", "DE"}});
    add_target("T1", 11, {{"MEMORY", "8MB"}, {"CPU", "486"}, {"X", "1"}});
    put_tokens(DB_PRM, "T1", {{"LANG", "EN"}, {"SIZE", "7"}});
    put_hw("T1", {{"DISK/C", "500"}});
  }

  // Runs one text through the library; an empty string when all is well,
  // else what went wrong.
  std::string check(const std::string& text) {
    sf_tree_node* cursor = nullptr;
    const uint16_t rc = sf_parser(ctx(), &cursor, text.c_str());
    sf_tree_node* root = sf_find_root(ctx(), cursor);
    size_t nodes = 0;
    std::string fault;
    if (!well_formed(root, nullptr, &nodes)) fault = "a badly linked tree";
    if (rc == 0) {
      const bool blank = text.find_first_not_of(' ') == std::string::npos;
      if (blank != (root == nullptr)) fault = "a tree for a blank text, or none for another";
      for (uint16_t mode : {SF_VERIFY_PREFIX, SF_VERIFY_OPERATOR, SF_VERIFY_OPSYS, uint16_t{7}}) {
        const SF_VOCAB* table = mode == SF_VERIFY_PREFIX ? &kPrefixTable : &kOperatorTable;
        const int16_t v = sf_verify_tree(ctx(), root, table, mode);
        if (v != 0 && v != -1 && v != -2 && v != -4 && v != -5 && v != -6 && v != -7 && v != -9)
          fault = "verification code " + std::to_string(v);
      }
      for (const char* target : {"T1", "NOBODY"}) {
        const int16_t e = sf_evaluate_tree(ctx(), root, target, 0);
        if (e < -2 || e > 1) fault = "evaluation result " + std::to_string(e);
      }
    } else if (rc != 1 && rc != 0xFFFF && rc != SF_RC_BRACKET_AT_START && rc > wide_length(text)) {
      fault = "parser code " + std::to_string(rc);
    }
    if (root) sf_delete_tree(ctx(), root);
    return fault;
  }
};

TEST_F(CondFuzzTest, CorpusAndMutationsGiveSaneCodesAndLeaveNothingBehind) {
  std::setlocale(LC_ALL, "C.UTF-8");
  const std::vector<std::string> seeds = kvx_fuzz::read_corpus<std::string>(SF_COND_CORPUS);
  ASSERT_FALSE(seeds.empty()) << SF_COND_CORPUS;
  for (const std::string& text : seeds) check(text);  // what stays for the task is set up here
  const size_t baseline = sf_test::task_blocks(ctx());

  for (const std::string& text : seeds) {
    EXPECT_EQ(check(text), "") << "corpus text: " << text;
    ASSERT_EQ(sf_test::task_blocks(ctx()), baseline) << "memory left by corpus text: " << text;
  }
  std::mt19937 rng(kSeed);
  const auto end = std::chrono::steady_clock::now() + kTimeBudget;
  int done = 0;
  for (; done < kMutations && std::chrono::steady_clock::now() < end; ++done) {
    const std::string text = mutate(rng, seeds);
    ASSERT_EQ(check(text), "") << "seed " << kSeed << ", mutation " << done << ": " << text;
    ASSERT_EQ(sf_test::task_blocks(ctx()), baseline) << "seed " << kSeed << ", mutation " << done << ": " << text;
  }
  EXPECT_GT(done, 100) << "too few mutations ran in the time budget";
}

}  // namespace
