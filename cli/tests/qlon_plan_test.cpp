// The plan commands against this installation's own server (local road):
// a profile stored with ADDPLN, listed with LSPLN and stored again to the
// same plan; the replace question and the right it needs; -V, which stores
// nothing; the refusals of each command; and PREQPLN's generated profile,
// which ADDPLN -V accepts.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "cli/qlon_cfile.h"
#include "cli/qlon_cmreq.h"
#include "cli/tests/qlon_testenv.h"
#include "mora/cc/tests/cf_fixture.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "mora/uc/uc_catalog.h"

namespace {

using namespace qlon_test;

constexpr const char* kPlan = "PLANS.NIGHTLY";
const std::string kProfile =
    "GLOBAL NAME: PLANS.NIGHTLY\n"
    "DESCRIPTION: Every night\n"
    "ENTRY:\n"
    "ID: E1\n"
    "FUNCTION: INV\n"
    "DESTINATION: T1\n"
    "ENTRY:\n"
    "ID: E2\n"
    "FUNCTION: INV\n"
    "CONDITION: ET(E1) <= WARNING\n";

class QlonPlanTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    config().plan_feature = 1;
    // R2 = 2 gives the right to build (0x08), R3 = 4 the right to replace (0x40).
    add_profile("PLANNER", {1, 2, 4, 0, 1, 0, 0, 0, 0});
    add_profile("PLANNR", {1, 2, 0, 0, 1, 0, 0, 0, 0});
    add_user("PLNR", "", "PLANNER", 3, true, {});
    add_user("NOREPL", "", "PLANNR", 3, true, {});
    add_profile("EVERY", {3, 3, 15, 15, 3, 3, 0, 1, 1});
    add_user("EVERY", "", "EVERY", 3, true, {});
    fs::create_directories(config().work_area);
    fs::create_directories(repos());
  }
  fs::path repos() const { return dir() / "repos"; }
  std::string write_profile(const std::string& text, const std::string& file = "nightly.pln") {
    const fs::path p = dir() / file;
    msg_test::write_file(p, text);
    return p.string();
  }
  // Runs a plan command as `user`: its rc; out_ what it showed, listed_
  // what it wrote to standard output.
  uint16_t plan(CLIM_HANDLER handler, std::vector<std::string> words, const std::string& user = "PLNR",
                const std::string& input = "") {
    const size_t from = shown().size();
    const fs::path capture = dir() / "stdout";
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
    const uint16_t rc = run_handler(handler, user, std::move(words), input);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    listed_ = msg_test::read_file(capture);
    out_ = shown().substr(from);
    EXPECT_EQ(co_tcb(cl_task())->ext_log_buffer, nullptr) << "the hook is cleared";
    return rc;
  }
  // A change file catalogued in the repository with the prerequisites it names.
  void change_file(const std::string& name, const std::vector<std::string>& needs) {
    cat_entry e;
    std::memset(&e, 0, sizeof e);
    ASSERT_EQ(co_dot_to_glob(ctx(), &e.glob, name.c_str()), 0);
    e.subtree = co_find_subtree(ctx(), &e.glob);
    e.obj_type = 0x1030E801;
    co::bytes::field_put(e.local_names[0], (repos() / name).string());
    const void* key = &e.glob;
    ASSERT_EQ(db_put(ctx(), DB_CAT, 1, &key, &e, sizeof e), 0);
    cf::write(repos() / name, cf::with_prereqs(name, needs));
  }
  bool stored(const std::string& name) {
    cat_entry e{};
    dc_glob g;
    co_init_glob(ctx(), &g);
    EXPECT_EQ(co_dot_to_glob(ctx(), &g, name.c_str()), 0);
    const void* key = &g;
    return db_get(ctx(), DB_CAT, 1, &key, &e, sizeof e) == 0;
  }
  // Removes the catalog entry and keeps the stored file, as the server's
  // uncatalogue does.
  void uncatalogue(const std::string& name) {
    ASSERT_EQ(open_session("PLNR"), 0);
    dc_glob g;
    co_init_glob(ctx(), &g);
    ASSERT_EQ(co_dot_to_glob(ctx(), &g, name.c_str()), 0);
    EXPECT_EQ(do_uncat(cl_task(), clim_session(cl_task()), &g), 0);
    EXPECT_EQ(mrx_disc_svr(cl_task()), 0);
    ASSERT_FALSE(stored(name));
  }
  bool said(const std::string& text) const { return out_.find(text) != std::string::npos; }

  std::string out_, listed_;
};

TEST_F(QlonPlanTest, AListedPlanIsAProfileThatStoresTheSamePlanAgain) {
  ASSERT_EQ(plan(cfp_addpln, {"ADDPLN", write_profile(kProfile)}), 0) << out_;
  EXPECT_TRUE(said("The plan PLANS.NIGHTLY was stored on the server.")) << out_;
  ASSERT_TRUE(stored(kPlan));
  ASSERT_EQ(plan(cfp_lspln, {"LSPLN", kPlan}), 0) << out_;
  const std::string first = listed_;
  for (const char* line : {"PLANS.NIGHTLY", "Every night", "E1", "E2", "INV", "T1", "ET(E1) <= WARNING"})
    EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;
  EXPECT_EQ(out_, "") << "nothing beyond the profile";

  ASSERT_EQ(plan(cfp_updpln, {"UPDPLN", write_profile(first, "listed.pln")}), 0) << out_;
  EXPECT_TRUE(said("was stored on the server")) << out_;
  ASSERT_EQ(plan(cfp_lspln, {"LSPLN", kPlan}), 0) << out_;
  EXPECT_EQ(listed_, first) << "the listed profile reads back to the same plan";
}

TEST_F(QlonPlanTest, AStoredPlanIsReplacedOnlyWhenTheUserSaysSoAndMayDoIt) {
  ASSERT_EQ(plan(cfp_addpln, {"ADDPLN", write_profile(kProfile)}), 0) << out_;
  ASSERT_EQ(plan(cfp_lspln, {"LSPLN", kPlan}), 0) << out_;
  const std::string before = listed_;
  std::string changed = kProfile;
  changed.replace(changed.find("T1"), 2, "T2");
  const std::string profile = write_profile(changed, "changed.pln");

  // -V only checks, even over a stored plan.
  EXPECT_EQ(plan(cfp_addpln, {"ADDPLN", profile, "-V"}), 0) << out_;
  EXPECT_TRUE(said("The plan profile " + profile + " is valid.")) << out_;
  EXPECT_FALSE(said("Replace it?")) << out_;
  ASSERT_EQ(plan(cfp_lspln, {"LSPLN", kPlan}), 0);
  EXPECT_EQ(listed_, before);

  struct Case {
    std::string user, input;
    uint16_t rc;
    bool asked, replaced;
    std::string text;
  } const cases[] = {
      {"NOREPL", "", 246, false, false, "not authorized to replace"},
      {"PLNR", "n\n", 0, true, false, ""},
      {"PLNR", "", 0, true, false, ""},
      {"PLNR", "y\n", 0, true, true, "was stored on the server"},
  };
  // The same question for a catalogued plan, whose entry stays on every
  // answer but yes, which replaces what it lists; then for a plan file
  // the server still keeps without its entry.
  for (const bool catalogued : {true, false}) {
    if (!catalogued) uncatalogue(kPlan);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(catalogued ? "catalogued: " : "file only: ") + c.user + " " + c.input);
      EXPECT_EQ(plan(cfp_addpln, {"ADDPLN", profile}, c.user, c.input), c.rc) << out_;
      EXPECT_EQ(said("The plan is already stored on the server. Replace it?"), c.asked) << out_;
      EXPECT_EQ(said("was stored on the server"), c.replaced) << out_;
      if (!c.text.empty()) {
        EXPECT_TRUE(said(c.text)) << out_;
      }
      EXPECT_EQ(stored(kPlan), catalogued || c.replaced);
      if (catalogued) {
        ASSERT_EQ(plan(cfp_lspln, {"LSPLN", kPlan}), 0);
        EXPECT_EQ(listed_.find("T2") != std::string::npos, c.replaced) << listed_;
      }
    }
  }
  ASSERT_EQ(plan(cfp_lspln, {"LSPLN", kPlan}), 0);
  EXPECT_NE(listed_.find("T2"), std::string::npos) << listed_;
}

TEST_F(QlonPlanTest, RefusalsOfThePlanCommands) {
  catalog("SW.EDITOR.REF.1", 0x1030E801);
  catalog("PLANS.PACKED", 0x00801050, 1);
  struct Case {
    std::vector<std::string> words;
    CLIM_HANDLER handler;
    uint16_t rc;
    std::string text;
    bool usage = false;
  };
  const std::string bad = write_profile("GLOBAL NAME: PLANS.BAD\nENTRY:\nID: E1\nFUNCTION: NOSUCH\n", "bad.pln");
  const std::vector<Case> cases = {
      {{"ADDPLN", bad}, cfp_addpln, 294, "KVXUC"},
      {{"ADDPLN", (dir() / "none.pln").string()}, cfp_addpln, 304, "profile does not exist"},
      {{"LSPLN", "SW.EDITOR.REF.1"}, cfp_lspln, 500, "SW.EDITOR.REF.1 is not a plan"},
      {{"LSPLN", "PLANS.PACKED"}, cfp_lspln, 502, "PLANS.PACKED is stored compressed"},
      {{"LSPLN", "PLANS.NONE"}, cfp_lspln, 114, "No catalogued file matches PLANS.NONE"},
      {{"EXECPLN", "PLANS.PACKED"}, cfp_execpln, 502, "stored compressed"},
      {{"UPDPLN", write_profile(kProfile)}, cfp_updpln, 293, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " -> " + std::to_string(c.rc));
    tws_of(cl_task())->show_help = 0;
    EXPECT_EQ(plan(c.handler, c.words), c.rc) << out_;
    EXPECT_TRUE(said(c.text)) << out_;
    EXPECT_EQ(tws_of(cl_task())->show_help != 0, c.usage);
  }
  // A profile the library refuses is reported once, in the library's words.
  plan(cfp_addpln, {"ADDPLN", bad});
  EXPECT_EQ(out_.find("cannot be read or is not valid"), std::string::npos) << "no second message: " << out_;
  // Without the server's plan feature nothing of a plan goes.
  config().plan_feature = 2;
  const std::vector<std::pair<std::string, CLIM_HANDLER>> words = {
      {"ADDPLN", cfp_addpln}, {"LSPLN", cfp_lspln}, {"EXECPLN", cfp_execpln}};
  for (const auto& [word, handler] : words) {
    SCOPED_TRACE(word);
    EXPECT_EQ(plan(handler, {word, word == "ADDPLN" ? write_profile(kProfile) : kPlan}), 455);
    EXPECT_TRUE(said("The server does not support plans.")) << out_;
  }
  EXPECT_FALSE(stored(kPlan));
}

TEST_F(QlonPlanTest, APrerequisitePlanIsGeneratedThatAddplnAccepts) {
  change_file("APP.A.REF.1", {"APP.B.REF.1", "APP.C.REF.1"});
  change_file("APP.B.REF.1", {"APP.C.REF.1"});
  change_file("APP.C.REF.1", {});
  const std::string relative = "generated.pln";
  const fs::path cwd = fs::current_path();
  fs::current_path(dir());
  const uint16_t rc = plan(cfp_preqpln, {"PREQPLN", "APP.A.REF.1", relative, "-RT", "INST", "-S"}, "EVERY");
  fs::current_path(cwd);
  ASSERT_EQ(rc, 0) << out_;
  const std::string profile = msg_test::read_file(dir() / relative);
  const size_t c = profile.find("INST APP.C.REF.1"), b = profile.find("INST APP.B.REF.1");
  const size_t a = profile.find("INST APP.A.REF.1");
  ASSERT_NE(a, std::string::npos) << profile;
  EXPECT_LT(c, b) << "the deepest prerequisite first";
  EXPECT_LT(b, a);
  EXPECT_LT(profile.find("SEND APP.A.REF.1"), c) << "the sends before the installs";
  EXPECT_EQ(plan(cfp_addpln, {"ADDPLN", (dir() / relative).string(), "-V"}), 0) << out_;
  EXPECT_TRUE(said("is valid")) << out_;

  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
    std::string text;
    bool usage;
  } const cases[] = {
      {{"PREQPLN", "APP.A.REF.1", "p1.pln", "-RT", "NOSUCH", "-SO", "x"}, 497, "-SO can be given only", true},
      {{"PREQPLN", "APP.A.REF.1", "p2.pln"}, 496, "-RT (request type", true},
      {{"PREQPLN", "APP.A.REF.1", "p3.pln", "-RT", "REM", "-S"}, 498, "INST and AUTH", false},
      {{"PREQPLN", "APP.C.REF.1", "p4.pln", "-RT", "INST"}, 494, "APP.C.REF.1 has no prerequisites", false},
      {{"PREQPLN", "APP.A.REF.1", "p5.pln", "-RT", "NOSUCH"}, 581, "NOSUCH is not valid", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rc);
    tws_of(cl_task())->show_help = 0;
    EXPECT_EQ(plan(cfp_preqpln, k.words, "EVERY"), k.rc) << out_;
    EXPECT_TRUE(said(k.text)) << out_;
    EXPECT_EQ(tws_of(cl_task())->show_help != 0, k.usage);
    EXPECT_FALSE(fs::exists(k.words[2])) << "no profile written";
    EXPECT_FALSE(fs::exists(dir() / k.words[2]));
  }
}

}  // namespace
