// Evaluation of conditions for targets of a fixture database: what every
// key prefix reads, numbers against texts, the combination of results, the
// errors, and the release of every record read.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "mora/sf/tests/sf_testenv.h"

namespace {

using sf_test::kServer;

class CondEvalTest : public sf_test::SfTest {
 protected:
  void SetUp() override {
    SfTest::SetUp();
    if (IsSkipped()) return;
    add_target(kServer, 11);
    put_tokens(DB_SHT, kServer, {{"LANG", "DE"}, {"CITY", "Paris"}});
    // T1: Windows NT, configured and discovered hardware, parameters, a CM status.
    add_target("T1", 11, {{"DISK/C", "500"}, {"DISK/D", "200"}, {"MEMORY", "8MB"}, {"CPU", "486"}});
    put_tokens(DB_PRM, "T1", {{"LANG", "EN"}, {"SIZE", "7"}});
    put_hw("T1", {{"DISK/C", "300"}, {"DISK/D", "500"}, {"MEM", "8"}});
    add_cf("APPL.EDITOR");
    put_cms("T1", "APPL.EDITOR", 0x80 | 0x10 | 0x03);
    // T2: Windows, no parameters, no discovered hardware, no CM status.
    add_target("T2", 5, {{"MEM", "8"}});
    // T3: system code 0, "Vantix" in the table.
    add_target("T3", 0, {});
  }
  int16_t eval(const char* text, const char* target) { return sf_evaluate_tree(ctx(), tree(text), target, 0); }
};

TEST_F(CondEvalTest, ValuesOfEveryKeyPrefix) {
  struct Case {
    const char* text;
    const char* target;
    int16_t result;
  } cases[] = {
      // THW: configured hardware whose name begins with the key cut behind its "/".
      {"THW.DISK/C = 500", "T1", 1},
      {"THW.DISK/C = 500.0", "T1", 1},
      {"THW.DISK/X = 200", "T1", 1},
      {"THW.DISK/C = 700", "T1", 0},
      {"THW.CP = 486", "T1", 1},
      {"THW.CPU = 386", "T1", 0},
      {"THW.MEMORY >= 16", "T1", 1},  // "8MB" is no number: "8" sorts after "1"
      {"THW.MEM >= 16", "T2", 0},     // 8 < 16 as numbers
      {"THW.MEM < 16", "T2", 1},
      // DHW: discovered hardware whose name, cut behind its "/", equals the key.
      {"DHW.DISK/ = 500", "T1", 1},
      {"DHW.DISK/C = 300", "T1", 0},
      {"DHW.MEM = 8", "T1", 1},
      {"DHW.MEM = 8", "T2", 0},
      // TPM: the shared tokens of the server, overridden by the target's.
      {"TPM.LANG = EN", "T1", 1},
      {"TPM.LANG = DE", "T1", 0},
      {"TPM.LANG != DE", "T1", 1},
      {"TPM.CITY = Paris", "T1", 1},
      {"TPM.CITY = paris", "T1", 0},
      {"TPM.SIZE > 6.5", "T1", 1},
      {"TPM.CITY = Paris", "T2", 0},  // a target without parameters
      // OPS: by the system code of the target.
      {"OPS.NAME = WINDOWS_NT", "T1", 1},
      {"OPS.NAME = WINDOWS", "T2", 1},
      {"OPS.NAME = WINDOWS", "T1", 0},
      {"OPS.NAME != WINDOWS_NT", "T1", 0},
      // A system is the same in any case; other texts keep theirs.
      {"OPS.NAME = VANTIX", "T3", 1},
      {"OPS.NAME = Vantix", "T3", 1},
      {"OPS.NAME != VANTIX", "T3", 0},
      {"OPS.NAME != WINDOWS", "T3", 1},
      {"OPS.NAME = windows_nt", "T1", 1},
      {"OPS.NAME = WINDOWS_N", "T1", 0},
      // CMS: the status without its flags 0x80 and 0x10; "15" without one.
      {"CMS.APPL.EDITOR = 3", "T1", 1},
      {"CMS.APPL.EDITOR = 15", "T2", 1},
      {"CMS.NOT.CATALOGUED = 15", "T1", 1},
      {"CMS.A234567890.B234567890.C234567890.D234567890.E234567890.F234567890.G = 15", "T1", 0},
      // TAK and unknown prefixes hold for nobody.
      {"TAK.KEY1 = 1", "T1", 0},
      {"TAK.KEY1 != 1", "T1", 0},
      {"XYZ.A = 1", "T1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text, c.target), c.result) << c.text << " on " << c.target;
}

TEST_F(CondEvalTest, CombinedResults) {
  struct Case {
    const char* text;
    int16_t result;
  } cases[] = {
      {"THW.CPU = 486 & TPM.LANG = EN", 1},
      {"THW.CPU = 486 & TPM.LANG = DE", 0},
      {"THW.CPU = 386 | TPM.LANG = EN", 1},
      {"THW.CPU = 386 | TPM.LANG = DE & THW.CPU = 486", 0},
      {"!(THW.CPU = 386)", 1},
      {"! THW.CPU = 486", 0},
      {"2 & (THW.CPU = 486)", 0},  // bitwise: 2 and 1
      {"1 & (THW.CPU = 486)", 1},
      {"(THW.CPU = 486) | 0", 1},
      {"THW.CPU = 486 &", 1},  // stored conditions keep their meaning
      {"THW.CPU = 386 |", 1},
      {"A", -1},
      {"!", -1},
      {"x & (THW.CPU = 486)", -1},
      {"THW.CPU = (THW.CPU = 486)", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text, "T1"), c.result) << c.text;
}

TEST_F(CondEvalTest, UnknownTargetAndNoTree) {
  EXPECT_EQ(eval("THW.CPU = 486", "NOBODY"), -1);
  EXPECT_EQ(eval("THW.CPU = 486", nullptr), -1);
  size_t from = log_size();
  EXPECT_EQ(sf_evaluate_tree(ctx(), nullptr, "T1", 0), -2);
  EXPECT_TRUE(logged("KVXSF033E", from));
}

TEST_F(CondEvalTest, EveryRecordReadIsReleasedAlsoAfterAnError) {
  std::vector<sf_tree_node*> trees;
  for (const char* text : {"TPM.LANG = EN & DHW.MEM = 8 & CMS.APPL.EDITOR = 3", "TPM.LANG = EN & x",
                           "DHW.MEM = 8 | (A)", "OPS.NAME = WINDOWS_NT & CMS.X = 1", "!"})
    trees.push_back(tree(text));
  // The first round sets up what stays for the task (log, catalog, open
  // database files); the second must leave nothing behind.
  for (int round = 0; round < 2; ++round) {
    for (sf_tree_node* t : trees) {
      for (const char* target : {"T1", "T2", "NOBODY"}) {
        const size_t before = sf_test::task_blocks(ctx());
        sf_evaluate_tree(ctx(), t, target, 0);
        if (round == 1) {
          EXPECT_EQ(sf_test::task_blocks(ctx()), before) << t->buffer << " on " << target;
        }
      }
    }
  }
}

// A task started as a thread of its program has a stack of 256000 bytes: a
// condition as long as a profile allows (4095 bytes) must parse, verify,
// evaluate and free there, however long its chains or deep its brackets.
TEST_F(CondEvalTest, LongAndDeeplyBracketedConditionsFitATaskThreadStack) {
  static const char* const prefixes[] = {"THW", "TPM", "DHW", "OPS"};
  static const SF_VOCAB table{prefixes, 4};
  struct Job {
    CO_CTX ctx;
    std::string text;
    uint16_t parsed = 0xAAAA;
    int16_t verified = 99, evaluated = 99;
  };
  std::string and_chain, or_chain, nested(1500, '(');
  for (int i = 0; i < 250; ++i) and_chain += "THW.CPU = 486 & ";
  for (int i = 0; i < 250; ++i) or_chain += "THW.CPU = 386 | ";
  and_chain += "THW.CPU = 486";
  or_chain += "THW.CPU = 486";
  nested += "THW.CPU = 486" + std::string(1500, ')');
  for (const std::string& text : {and_chain, or_chain, nested}) {
    Job job{ctx(), text};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256000);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
      auto* j = static_cast<Job*>(arg);
      sf_tree_node* cursor = nullptr;
      j->parsed = sf_parser(j->ctx, &cursor, j->text.c_str());
      sf_tree_node* root = sf_find_root(j->ctx, cursor);
      j->verified = sf_verify_tree(j->ctx, root, &table, SF_VERIFY_PREFIX);
      j->evaluated = sf_evaluate_tree(j->ctx, root, "T1", 0);
      if (root) sf_delete_tree(j->ctx, root);
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.parsed, 0) << text.size();
    EXPECT_EQ(job.verified, 0) << text.size();
    EXPECT_EQ(job.evaluated, 1) << text.size();
  }
}

}  // namespace
