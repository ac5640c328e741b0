// 'GP': prerequisite lists over change files in the repository whose
// software-prerequisite records name each other.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "mora/cc/tests/cf_fixture.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/tests/rh_lists_env.h"

namespace {

using namespace rh_test;

using Graph = std::map<std::string, std::vector<std::string>>;

// Writes graphs of change files that need each other, asks 'GP' for one of them and checks the
// code and the order of the names returned. write_graph makes the catalog entries and the files
// with their prerequisite records, and gp sends the request and reads the elements of the answer
// back into names. An answer lists each change file once, after all it needs, with the asked one
// last. The tests look at broken graphs, at the limits of work list and block, and at rights.
class Prereq : public ListsTest {
 protected:
  // Catalogues each change file of the graph and writes its file with its
  // prerequisite records; a name mapped to {"-"} is catalogued without file.
  void write_graph(const Graph& g) {
    // Goes by name and not by need, so a file may be written before the change files it names are
    // in the catalog.
    for (const auto& [name, needs] : g) {
      catalog(name);
      if (needs.size() == 1 && needs[0] == "-") continue;
      cf::write(repos() / name, cf::with_prereqs(name, needs));
    }
  }
  // 'GP' for `asked` in a block of `length` bytes: the code, and the names answered.
  uint16_t gp(uint32_t h, const std::string& asked, std::vector<std::string>* out, uint16_t length = 29696) {
    Bytes b = block(RB_GET_PREREQ, length, h);
    bytes::store16le(b.data() + RB_GP_MAX, 370);
    // A count that cannot be right: a refused request must set it to 0, or the loop below would
    // read 77 elements.
    bytes::store16le(b.data() + RB_GP_COUNT, 77);
    // The asked name goes into the first element, the place where the answer's first name is read
    // afterwards.
    put_glob(b, RB_GP_ELEMENTS, glob(asked));
    const uint16_t rc = call(b);
    out->clear();
    for (uint16_t i = 0; i < u16(b, RB_GP_COUNT); ++i) {
      const size_t at = RB_GP_ELEMENTS + size_t{i} * RB_GP_ELEMENT_LEN;
      EXPECT_EQ(u16(b, at + 76), 0u);
      out->push_back(dotted(glob_of(b, at)));
    }
    return rc;
  }
};

TEST_F(Prereq, AnswersInInstallOrderOrRefusesABrokenGraph) {
  struct Case {
    const char* what;
    Graph graph;
    std::string asked;
    uint16_t rc;
    std::vector<std::string> answer;
    std::string logged;
  };
  // In the second case C is needed by both A and B, yet it is answered once and ahead of both.
  const std::vector<Case> cases = {
      {"no prerequisites", {{"A.REF.1", {}}}, "A.REF.1", 0, {"A.REF.1"}, ""},
      {"A needs B and C, B needs C",
       {{"A.REF.1", {"B.REF.1", "C.REF.1"}}, {"B.REF.1", {"C.REF.1"}}, {"C.REF.1", {}}},
       "A.REF.1", 0, {"C.REF.1", "B.REF.1", "A.REF.1"}, ""},
      {"a cycle", {{"A.REF.1", {"B.REF.1"}}, {"B.REF.1", {"A.REF.1"}}}, "A.REF.1", RB_RC_PREREQ, {},
       "KVXRB155E: Change file A.REF.1 needs itself"},
      {"an uncatalogued prerequisite", {{"A.REF.1", {"X.REF.1"}}}, "A.REF.1", RB_RC_PREREQ, {},
       "KVXRB154E: Change file X.REF.1"},
      {"a prerequisite without its file", {{"A.REF.1", {"B.REF.1"}}, {"B.REF.1", {"-"}}}, "A.REF.1", RB_RC_PREREQ,
       {}, "KVXRB154E: Change file B.REF.1"},
      {"an asked name that is not catalogued", {{"A.REF.1", {}}}, "Z.REF.1", FS_RC_NO_MATCH, {}, ""},
  };
  const uint32_t h = user_session("LADM");
  for (const Case& c : cases) {
    for (const auto& [name, needs] : c.graph) {
      (void)needs;
      // The cases share names. A B.REF.1 left on disk by an earlier graph would spoil the case
      // where that file has to be missing.
      fs::remove(repos() / name);
    }
    write_graph(c.graph);
    const size_t from = log().size();
    std::vector<std::string> answer;
    EXPECT_EQ(gp(h, c.asked, &answer), c.rc) << c.what;
    EXPECT_EQ(answer, c.answer) << c.what;
    if (!c.logged.empty()) {
      EXPECT_TRUE(logged(c.logged, from)) << c.what;
    }
    for (const auto& [name, needs] : c.graph) {
      (void)needs;
      // Takes the graph's entries out of the catalog again, so that the next case finds only its
      // own.
      dc_glob g = glob(name);
      fs_uncatalog(ctx(), &g);
    }
  }
}

TEST_F(Prereq, MoreThanTheWorkListHoldsIsRefused) {
  // 1 + 20 + 20 x 20 occurrences.
  Graph g;
  // These 421 occurrences come from only 41 different change files, so the limit is met by
  // counting each mention and not each name.
  std::vector<std::string> bs, cs;
  for (int i = 0; i < 20; ++i) {
    bs.push_back("B.REF." + std::to_string(i));
    cs.push_back("C.REF." + std::to_string(i));
  }
  g["A.REF.1"] = bs;
  for (const auto& b : bs) g[b] = cs;
  for (const auto& c : cs) g[c] = {};
  write_graph(g);
  std::vector<std::string> answer;
  EXPECT_EQ(gp(user_session("LADM"), "A.REF.1", &answer), RB_RC_LIST_FULL);
  EXPECT_TRUE(answer.empty());
}

TEST_F(Prereq, AChainOfDiamondsIsAnsweredAtOnceEachChangeFileOnce) {
  // Level i holds X.i and Y.i, each needing both of level i + 1.
  constexpr int kLevels = 20;
  Graph g;
  auto x = [](int i) { return "X.REF." + std::to_string(i); };
  auto y = [](int i) { return "Y.REF." + std::to_string(i); };
  g["A.REF.1"] = {x(1), y(1)};
  // Stops one level short, because the last level has no needs and is set apart below.
  for (int i = 1; i < kLevels; ++i) g[x(i)] = g[y(i)] = {x(i + 1), y(i + 1)};
  g[x(kLevels)] = g[y(kLevels)] = {};
  write_graph(g);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> answer;
  ASSERT_EQ(gp(user_session("LADM"), "A.REF.1", &answer), 0);
  // A million paths, 2 to the power of 20, lead down to the last level, but there are only 78
  // needs to follow. The limit is wide, so that a slow machine passes and a walk along every path
  // does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  ASSERT_EQ(answer.size(), 2u * kLevels + 1);
  EXPECT_EQ(answer.front(), x(kLevels));
  EXPECT_EQ(answer.back(), "A.REF.1");
  // Every change file stands after all it needs.
  std::map<std::string, size_t> at;
  // Notes the position of each name, so that the loop below can compare every need with the change
  // file that has it.
  for (size_t i = 0; i < answer.size(); ++i) at[answer[i]] = i;
  for (const auto& [name, needs] : g)
    for (const auto& n : needs) EXPECT_LT(at.at(n), at.at(name)) << n << " before " << name;
}

TEST_F(Prereq, TheAnswerStaysInsideTheBlockAndNeedsTheBuildRights) {
  write_graph({{"A.REF.1", {"B.REF.1", "C.REF.1"}}, {"B.REF.1", {}}, {"C.REF.1", {}}});
  std::vector<std::string> answer;
  const uint32_t h = user_session("LADM");
  // There is room for two of the three names. The block is filled in install order, so the asked
  // A.REF.1 is the one left out, and the code tells that the list is cut short.
  EXPECT_EQ(gp(h, "A.REF.1", &answer, RB_GP_ELEMENTS + 2 * RB_GP_ELEMENT_LEN), RB_RC_LIST_FULL);
  EXPECT_EQ(answer, (std::vector<std::string>{"B.REF.1", "C.REF.1"}));

  CO_CTX other = new_task("rhgpnone");
  const uint32_t none = user_session("LNONE", other);
  // Built by hand because gp calls without a context, and this session belongs to the other task.
  Bytes b = block(RB_GET_PREREQ, 29696, none);
  put_glob(b, RB_GP_ELEMENTS, glob("A.REF.1"));
  EXPECT_EQ(call(b, other), RB_RC_NOT_AUTH);
  coi_term_task(other, 0);
}

}  // namespace
