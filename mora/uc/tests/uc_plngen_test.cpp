// Plan generation from prerequisites: the server's chain ('GP', answered by
// the scripted block peer) written as a plan profile byte for byte and read
// back, the options a generator appends, and the plan record built from a
// template with its condition links and its own vector areas.
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/tests/co_testenv.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/tests/uc_plntest.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_plngen.h"

namespace {

namespace bytes = co::bytes;
using pln_test::Plan;

// Deepest prerequisite first, the change file that was asked for last. The expected texts and
// condition links below rest on this order.
const std::vector<std::string> kChain = {"APP.A.REF.1", "APP.B.REF.1", "APP.C.REF.1"};

// The colon stands directly after the keyword and the blanks follow it, so a value starts 16
// characters after the prefix: "ID" gives 2 + 1 + 13, "GLOBAL NAME" 11 + 1 + 4. The size test
// keeps the unsigned subtraction from wrapping for a keyword of more than 15 characters.
std::string pad(const std::string& prefix, const std::string& keyword) {
  return prefix + keyword + ":" + std::string(keyword.size() < 15 ? 15 - keyword.size() : 0, ' ');
}

// One entry as the generator writes it: each keyword padded to 15 columns,
// a condition closed by "<= WARNING".
std::string entry(const std::string& id, const std::string& function, const std::string& dest,
                  const std::string& condition = "") {
  // Each line brings its own line break in front, so an entry ends without one and the expected
  // texts add the single "\n" that closes the file.
  const std::string in = "\n        ";
  std::string out = pad("\n\n", "ENTRY") + pad(in, "ID") + id + pad(in, "FUNCTION") + function + pad(in, "DESTINATION") + dest;
  if (!condition.empty()) out += pad(in, "CONDITION") + condition + " <= WARNING";
  return out;
}

// The fixture asks for the chain once and keeps the answered block in block_. The tests then feed
// that block to the generator, some after changing its count.
class PlanGenTest : public UcTest {
 protected:
  // The built-in spellings are set so that the expected texts can hold fixed keywords whatever the
  // message catalog says.
  void SetUp() override {
    UcTest::SetUp();
    uc_set_spelling_flags(ctx(), UC_SPELL_BUILTIN);
    // The answer reads chain_ at each request, not at registration. A test may therefore replace
    // chain_, but must call uc_get_preq again before block_ shows the change.
    peer().answer(RB_GET_PREREQ, [this](std::span<uint8_t> b) {
      bytes::store16le(b.data() + RB_GP_COUNT, static_cast<uint16_t>(chain_.size()));
      for (size_t i = 0; i < chain_.size(); ++i) {
        dc_glob g{};
        EXPECT_EQ(co_dot_to_glob(ctx(), &g, chain_[i].c_str()), 0);
        std::memcpy(b.data() + RB_GP_ELEMENTS + i * RB_GP_ELEMENT_LEN, &g, sizeof g);
      }
      return uint16_t{0};
    });
    // The block gets its full length before the request, because the peer writes the count and the
    // elements straight into it.
    block_.resize(UC_GP_LEN);
    EXPECT_EQ(uc_get_preq(ctx(), kSession, "APP.C.REF.1", block_.data()), 0);
  }
  // The flags go back to 0 before the base fixture takes its own setup down.
  void TearDown() override {
    uc_set_spelling_flags(ctx(), 0);
    UcTest::TearDown();
  }
  std::string path(const std::string& name) const { return dir() + "/" + name; }
  // A null send_options gives a plan without sends, one entry per chain element; a string gives
  // sends for the whole chain first. The code comes back unchecked, so that refusals can be tested
  // too.
  uint16_t generate(const char* function, const char* send_options, const char* options) {
    return uc_preq_gen_plan(ctx(), block_.data(), function, send_options, options, "APP.C.REF.1", "PLANS.GEN",
                            path("gen.pln").c_str());
  }
  // There is no line break at the end: the "\n\n" in front of the first ENTRY closes the
  // description and leaves one empty line.
  std::string head(const std::string& function) const {
    return pad("", "GLOBAL NAME") + "PLANS.GEN\n" + pad("", "DESCRIPTION") + "Plan generated to run " + function +
           " on the prerequisites of APP.C.REF.1";
  }

  std::vector<std::string> chain_ = kChain;
  std::vector<uint8_t> block_;
};

// The exchange examined here is the one SetUp made; it holds the block as it was sent. The 370 is
// the room told to the server, the same number the full block reaches in its last id further down.
TEST_F(PlanGenTest, TheAskedBlockNamesTheChangeFileAndItsRoom) {
  const std::vector<rb_peer::Exchange> sent = peer().exchanges();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(bytes::load16le(sent[0].sent.data() + RB_GP_MAX), 370);
  dc_glob g{};
  co_dot_to_glob(ctx(), &g, "APP.C.REF.1");
  EXPECT_EQ(std::memcmp(sent[0].sent.data() + RB_GP_ELEMENTS, &g, sizeof g), 0);
  // A buffer of its own keeps block_ out of the failing call. The name is refused while it is
  // converted, so the peer still counts one exchange.
  std::vector<uint8_t> again(UC_GP_LEN);
  EXPECT_NE(uc_get_preq(ctx(), kSession, std::string(200, 'A').c_str(), again.data()), 0);
  EXPECT_EQ(peer().exchanges().size(), 1u) << "no block for a name that does not convert";
}

// Three elements give six entries: sends $00001 to $00003, installs $00004 to $00006. Within a
// phase a condition uses ET; the first install, which waits for the last send, uses ED($00003).
// The generator adds -O to each send and -I to each install, after the caller's options.
TEST_F(PlanGenTest, TheChainBecomesSendsThenInstallsEachConditionedOnTheOneBefore) {
  ASSERT_EQ(generate("INST", "-S P", "-F"), 0) << logged();
  const std::string expected = head("INST") +
                               entry("$00001", "SEND APP.A.REF.1 -S P -O", "$(SERVERLIST)") +
                               entry("$00002", "SEND APP.B.REF.1 -S P -O", "$(SERVERLIST)", "ET($00001)") +
                               entry("$00003", "SEND APP.C.REF.1 -S P -O", "$(SERVERLIST)", "ET($00002)") +
                               entry("$00004", "INST APP.A.REF.1 -F -I", "$(TARGETLIST)", "ED($00003)") +
                               entry("$00005", "INST APP.B.REF.1 -F -I", "$(TARGETLIST)", "ET($00004)") +
                               entry("$00006", "INST APP.C.REF.1 -F -I", "$(TARGETLIST)", "ET($00005)") + "\n";
  EXPECT_EQ(co_test::read_file(path("gen.pln")), expected);

  // The plan profile reader takes it back.
  Plan plan(ctx());
  ASSERT_EQ(uc_read_pln_prof(ctx(), path("gen.pln").c_str(), plan.get(), nullptr, nullptr, 0, 0, 1), 0) << logged();
  ASSERT_EQ(plan.size(), 6u);
  EXPECT_EQ(pln_test::id_of(plan.entry(3).block), "$00004");
  EXPECT_EQ(plan.entry(3).block.request_type, Q_INSTALL_REQ);
  EXPECT_EQ(plan.entry(0).block.opt.fetch.replace, 3);
  // The link is kept on the entry that is waited for: $00003 lists $00004, whose condition names
  // it. Six characters are compared, the length of a generated id.
  EXPECT_EQ(plan.entry(2).block.cond_req.number, 1);
  EXPECT_EQ(std::string(plan.entry(2).block.cond_req.id_names[0], 6), "$00004");
}

// The chain is walked backwards, so a change file goes before the prerequisites it needs. No
// option is added to REM, and the blank between name and options stays even when the options are
// empty.
TEST_F(PlanGenTest, RemoveRunsFromTheChangeFileBackToItsDeepestPrerequisite) {
  ASSERT_EQ(generate("REM", nullptr, ""), 0);
  EXPECT_EQ(co_test::read_file(path("gen.pln")),
            head("REM") + entry("$00001", "REM APP.C.REF.1 ", "$(TARGETLIST)") +
                entry("$00002", "REM APP.B.REF.1 ", "$(TARGETLIST)", "ET($00001)") +
                entry("$00003", "REM APP.A.REF.1 ", "$(TARGETLIST)", "ET($00002)") + "\n");
}

// The comparison ignores case: -o counts as -O and -i as -I. The line break in the searched text
// proves that nothing follows the given option.
TEST_F(PlanGenTest, AnOptionGivenAlreadyIsNotAppendedAndTooLongOptionsTouchNoFile) {
  chain_ = {"APP.A.REF.1"};
  ASSERT_EQ(uc_get_preq(ctx(), kSession, "APP.A.REF.1", block_.data()), 0);
  ASSERT_EQ(generate("INST", "-o", "-i"), 0);
  const std::string text = co_test::read_file(path("gen.pln"));
  EXPECT_NE(text.find("SEND APP.A.REF.1 -o\n"), std::string::npos) << text;
  EXPECT_NE(text.find("INST APP.A.REF.1 -i\n"), std::string::npos) << text;

  // The added option costs three characters with its blank: 253 + 3 = 256 is over the limit of
  // 255, while 252 + 3 = 255 just fits. The send options of 255 characters would fit alone and
  // fail only through the addition.
  const std::string long_options(253, 'x');
  EXPECT_EQ(generate("INST", nullptr, long_options.c_str()), UC_PLN_ERROR);
  EXPECT_LOGGED("KVXUC291E");
  EXPECT_EQ(generate("INST", (long_options + "ab").c_str(), "-I"), UC_PLN_ERROR);
  EXPECT_EQ(co_test::read_file(path("gen.pln")), text);
  // Within 255 once appended: written.
  EXPECT_EQ(generate("INST", nullptr, std::string(252, 'x').c_str()), 0);
}

// An answer whose count claims more elements than its block holds is
// refused as corrupt, the profile left as it was; a block full to its last
// element is a chain like any other.
TEST_F(PlanGenTest, AnAnswerCountingMoreElementsThanItsBlockHoldsIsRefusedAndTouchesNoFile) {
  ASSERT_EQ(generate("INST", nullptr, ""), 0);
  const std::string text = co_test::read_file(path("gen.pln"));
  // Whole elements only; the division drops a remainder at the end of the block.
  constexpr uint16_t kRoom = (UC_GP_LEN - RB_GP_ELEMENTS) / RB_GP_ELEMENT_LEN;
  // The smallest count that is too large and the largest that 16 bits can hold.
  for (const uint16_t lie : {uint16_t{kRoom + 1}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(lie);
    bytes::store16le(block_.data() + RB_GP_COUNT, lie);
    EXPECT_EQ(generate("INST", "-S P", "-F"), RB_RC_SHORT_BLOCK);
    EXPECT_EQ(co_test::read_file(path("gen.pln")), text);
  }
  // Without sends each element gives one entry, so the last id equals the count: $00370. Only the
  // count is raised here; the elements after the third are whatever the block holds.
  bytes::store16le(block_.data() + RB_GP_COUNT, kRoom);
  EXPECT_EQ(generate("INST", nullptr, ""), 0);
  EXPECT_NE(co_test::read_file(path("gen.pln")).find(pad("", "ID") + "$00370"), std::string::npos);
}

// The old text is a REM plan and the new one an INST plan, so the two differ and a half-written or
// mixed file matches neither. A run that finished must show the new text; a killed one may show
// either.
TEST_F(PlanGenTest, AGeneratorKilledAtAnyWriteLeavesTheOldProfileOrTheNewOne) {
  ASSERT_EQ(generate("REM", nullptr, ""), 0);
  const std::string old_text = co_test::read_file(path("gen.pln"));
  ASSERT_EQ(generate("INST", "-S P", "-F"), 0);
  const std::string new_text = co_test::read_file(path("gen.pln"));
  uc_test::kill_at_each_point(
      {[&] { co_test::write_file(path("gen.pln"), old_text); },
       [&] { return static_cast<int>(generate("INST", "-S P", "-F")); },
       [&](bool finished) {
         const std::string now = co_test::read_file(path("gen.pln"));
         if (finished) EXPECT_EQ(now, new_text);
         else EXPECT_TRUE(now == old_text || now == new_text) << now.size() << " bytes";
       }},
      2);
}

// A template read from a profile: optionally a send, then an install with
// its driver vector.
class PlanSumTest : public PlanGenTest {
 protected:
  void read_template(const std::string& entries, Plan& tmpl) {
    ASSERT_EQ(pln_test::Profiles(ctx(), dir()).read("GLOBAL NAME: PLANS.T\n" + entries, tmpl), 0) << logged();
  }
};

// With a single template entry there are no sends, and each chain element gets one install in
// which its own name replaces APP.X.REF.1. The -DM option is there to give the template a vector
// to copy.
TEST_F(PlanSumTest, AOneEntryTemplateLinksEachEntryToTheNextAndOwnsItsVectors) {
  Plan tmpl(ctx());
  read_template("ENTRY:\nID: T\nFUNCTION: INST APP.X.REF.1 -DM S -C E\n", tmpl);
  Plan plan(ctx());
  ASSERT_EQ(uc_gen_plan_sum(ctx(), block_.data(), tmpl.get(), plan.get()), 0);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan->entry_count, 3);
  // The template has no ERROR SEVERITY line, and 12 is what such a profile reads as.
  EXPECT_EQ(plan->term_errlevel, 12);
  std::vector<const void*> vectors;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const pln_block& b = plan.entry(i).block;
    char name[DC_GLOB_TEXT_LEN] = {};
    co_glob_to_dot(ctx(), name, &b.cf_glob);
    EXPECT_EQ(name, kChain[i]);
    EXPECT_EQ(pln_test::id_of(b), "$0000" + std::to_string(i + 1));
    EXPECT_EQ(b.ignore, 1);
    EXPECT_EQ(bytes::field_get(b.destination[0]), "$(TARGETLIST)");
    EXPECT_EQ(bytes::field_get(b.condition), i == 0 ? "" : (i == 1 ? "ET($00001) <= WARNING" : "ET($00002) <= WARNING"));
    // Entries 0 and 1 each list their successor; the last has nothing waiting for it.
    EXPECT_EQ(b.cond_req.number, i < 2 ? 1 : 0);
    if (i < 2) { EXPECT_EQ(std::string(b.cond_req.id_names[0], 6), "$0000" + std::to_string(i + 2)); }
    ASSERT_NE(plan.entry(i).vector, nullptr);
    // Another address with the same first 12 bytes means a copy. With a shared area, the template
    // and the plan would both free it.
    EXPECT_NE(plan.entry(i).vector, tmpl.entry(0).vector);
    EXPECT_EQ(std::memcmp(plan.entry(i).vector, tmpl.entry(0).vector, 12), 0);
    vectors.push_back(plan.entry(i).vector);
  }
  EXPECT_NE(vectors[0], vectors[1]);
  EXPECT_NE(vectors[1], vectors[2]);
  // The plan frees each vector once when it goes (the sanitizers watch).
}

// The count is one above the room, as in the profile test, and the code is the same; here the sign
// of a clean refusal is a plan without entries.
TEST_F(PlanSumTest, AnAnswerCountingMoreElementsThanItsBlockHoldsGivesNoPlan) {
  Plan tmpl(ctx());
  read_template("ENTRY:\nID: T\nFUNCTION: INST APP.X.REF.1\n", tmpl);
  bytes::store16le(block_.data() + RB_GP_COUNT, (UC_GP_LEN - RB_GP_ELEMENTS) / RB_GP_ELEMENT_LEN + 1);
  Plan plan(ctx());
  EXPECT_EQ(uc_gen_plan_sum(ctx(), block_.data(), tmpl.get(), plan.get()), RB_RC_SHORT_BLOCK);
  EXPECT_EQ(plan.size(), 0u);
}

// The first template entry serves the sends, the second the function, so three elements give 2 x 3
// entries. The sends follow the chain, while ACC runs from APP.C back to APP.A.
TEST_F(PlanSumTest, ATwoEntryTemplateSendsFirstAndAcceptRunsBackwards) {
  Plan tmpl(ctx());
  read_template("ENTRY:\nID: S\nFUNCTION: SEND APP.X.REF.1\nENTRY:\nID: F\nFUNCTION: ACC APP.X.REF.1\n", tmpl);
  Plan plan(ctx());
  ASSERT_EQ(uc_gen_plan_sum(ctx(), block_.data(), tmpl.get(), plan.get()), 0);
  ASSERT_EQ(plan.size(), 6u);
  const std::vector<std::string> names = {"APP.A.REF.1", "APP.B.REF.1", "APP.C.REF.1",
                                          "APP.C.REF.1", "APP.B.REF.1", "APP.A.REF.1"};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const pln_block& b = plan.entry(i).block;
    char name[DC_GLOB_TEXT_LEN] = {};
    // A send carries its name in file_glob, the other functions here in cf_glob.
    co_glob_to_dot(ctx(), name, i < 3 ? &b.file_glob : &b.cf_glob);
    EXPECT_EQ(name, names[i]);
    EXPECT_EQ(bytes::field_get(b.destination[0]), i < 3 ? "$(SERVERLIST)" : "$(TARGETLIST)");
    if (i < 3) { EXPECT_EQ(b.opt.fetch.replace, 3); }
  }
  // Entry 3 is the first ACC and waits for the last send with ED; from entry 4 on, each waits for
  // the ACC before it with ET.
  EXPECT_EQ(bytes::field_get(plan.entry(3).block.condition), "ED($00003) <= WARNING");
  EXPECT_EQ(bytes::field_get(plan.entry(4).block.condition), "ET($00004) <= WARNING");
  EXPECT_EQ(std::string(plan.entry(2).block.cond_req.id_names[0], 6), "$00004");
}

}  // namespace
