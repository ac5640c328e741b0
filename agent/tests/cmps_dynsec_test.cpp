// The dynamic sections that apply on this agent: selected by their
// conditions against the agent's own target record, copied whole in file
// order, and the procedure names they give to a change file that names
// none of that kind.
#include "agent/cm_dynsec.h"
#include "agent/tests/cmps_testenv.h"
#include "mora/cc/tests/cf_fixture.h"
#include "mora/co/file.h"
#include "mora/db/db_trgcfg.h"

namespace cmps_test {
namespace {

// The counts stand for generated entries: n_swp = 2 makes open() write the names ACME.BASE0 and
// ACME.BASE1, and n_mohs = 3 writes the value 7 three times.
struct Section {
  std::string name;
  std::string condition;
  std::string pre_install = "";
  size_t n_swp = 0, n_rdir = 0, n_mohs = 0;
};

class CmpsDynSecTest : public CmpsTest {
 protected:
  void SetUp() override {
    CmpsTest::SetUp();
    // A skip raised in the base SetUp() ends only that function, so it has to be asked for again
    // here before the database is touched.
    if (IsSkipped()) return;
    const char* key = "ws1";
    // The delete must succeed, so a record for ws1 has to be there already. The one added next
    // holds MEMORY = 64, the value the tests' conditions are measured against.
    ASSERT_EQ(db_del(ctx(), DB_TRG, 1, &key), 0);
    add_target("ws1", 11, {{"MEMORY", "64"}});
    ASSERT_EQ(init(), 0);  // the process's own target name, as at its start
  }
  void TearDown() override {
    cc_free_dys_list(cm(), &list_);
    cc_close(cm(), &cf_);
    CmpsTest::TearDown();
  }

  // Writes a change file with these sections and opens it.
  void open(const std::vector<Section>& sections) {
    // The images are joined in the order given, and the envelope needs their total length and
    // number, so it can be filled only after this loop.
    cf::Bytes body;
    for (const Section& s : sections) {
      cf::DynSection d;
      d.name = s.name;
      d.pre_install = s.pre_install;
      d.cond_lines = {s.condition};
      for (size_t i = 0; i < s.n_swp; ++i) d.swp.push_back("ACME.BASE" + std::to_string(i));
      d.n_rdir = s.n_rdir;
      d.mohs.assign(s.n_mohs, 7);
      body = cf::cat({body, d.image()});
    }
    cf::Envelope e;
    e.dys_length = static_cast<uint32_t>(body.size());
    e.numdynsects = static_cast<uint16_t>(sections.size());
    const fs::path file = dir() / "dyn.cf";
    cf::write(file, cf::cat({e.image(), body, cf::UnpackHeader().image()}));
    CF_ENVELOPE env;
    ASSERT_EQ(cc_open(cm(), file.c_str(), CO_O_RDONLY, CC_OPEN_READ, nullptr, &cf_, &env), 0);
  }
  // cf_ must be open. The name in glob is the one the log is searched for when a condition fails
  // to parse.
  uint16_t build() {
    dc_glob glob;
    co_dot_to_glob(cm(), &glob, "ACME.TOOL.REF");
    return cm_build_dys_list(cm(), &cf_, &result_, &list_, &glob, nullptr);
  }
  std::vector<std::string> selected() const {
    std::vector<std::string> out;
    for (const DC_LIST_ELEMENT* e = list_.first; e; e = e->next) out.emplace_back(static_cast<dys_summary*>(e->data)->name);
    return out;
  }
  // The list must hold an element; tests assert build() and check selected() before they call
  // this.
  const dys_summary& first() const { return *static_cast<dys_summary*>(list_.first->data); }
  std::string senses() const {
    // Just large enough for a status of five digits: 5 + 1 + 4 + 1 + 4 characters and the
    // terminator make 16.
    char text[16];
    std::snprintf(text, sizeof text, "%u %04X/%04X", result_.status, result_.sense1, result_.sense2);
    return text;
  }

  // TearDown() hands cf_ to cc_close even when open() never ran, so it starts at -1; the 0 of a
  // plain h{} is a valid descriptor number.
  cfhandle cf_ = closed_handle();
  static cfhandle closed_handle() {
    cfhandle h{};
    h.handle = -1;
    return h;
  }
  DC_LIST list_{};
  CM_RESULT result_{};
};

TEST_F(CmpsDynSecTest, NoSectionsGiveAnEmptyList) {
  open({});
  EXPECT_EQ(build(), 0);
  EXPECT_EQ(list_.first, nullptr);
  EXPECT_EQ(senses(), "0 0000/0000");
}

TEST_F(CmpsDynSecTest, SectionsWhoseConditionHoldsInFileOrderWithTheirParts) {
  // With MEMORY at 64, ONE holds, TWO fails, and THREE holds because 64 >= 16 and 64 is not 8.
  open({{"ONE", "THW.MEMORY = 64", "", 2, 1, 3},
        {"TWO", "THW.MEMORY = 32"},
        {"THREE", "THW.MEMORY >= 16 & !(THW.MEMORY = 8)"}});
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(selected(), (std::vector<std::string>{"ONE", "THREE"}));
  const dys_summary& one = first();
  EXPECT_STREQ(one.cond, "THW.MEMORY = 64");
  // The counts are asserted, not just expected, because the lines after them index the arrays.
  ASSERT_EQ(one.numswprereqs, 2);
  char dotted[80];
  EXPECT_STREQ(co_glob_to_dot(cm(), dotted, &one.swp[1].global_name), "ACME.BASE1");
  ASSERT_EQ(one.numremotedirs, 1);
  EXPECT_STREQ(one.rdir[0].mounted_fs, "/mnt");
  ASSERT_EQ(one.nummohs, 3);
  EXPECT_EQ(one.mohs[2], 7u);
  // THREE was written with no parts, and an absent part is a null pointer.
  const auto& three = *static_cast<dys_summary*>(list_.last->data);
  EXPECT_EQ(three.swp, nullptr);
  EXPECT_EQ(three.rdir, nullptr);
  EXPECT_EQ(three.mohs, nullptr);
}

TEST_F(CmpsDynSecTest, SectionsAreSelectedOnTheRecordsAResynchronisationWrote) {
  // The server's record of the target says 128 where the local one says 64.
  auto server = std::make_shared<DB_TARGET_CONFIG>();
  const char* key = "ws1";
  // Starting from a copy of the local record leaves the hardware value as the only difference.
  ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, server.get(), sizeof *server), 0);
  // Clearing the whole field first also supplies the terminator, since the copy below moves only
  // the three digits.
  std::memset(server->hw[0].value, 0, sizeof server->hw[0].value);
  std::memcpy(server->hw[0].value, "128", 3);
  // The lambda shares ownership of the record, so it lives as long as the peer may answer. Queries
  // for other record types get 0x2002, and a target query gets as many bytes as it asked for.
  peer().answer(RB_QUERY_ENTRY, [server](std::span<uint8_t> b) {
    if (bytes::load16le(b.data() + RB_QE_REC_TYPE) != DB_TRG) return uint16_t(0x2002);
    std::memcpy(b.data() + RB_QE_DATA, server.get(), bytes::load16le(b.data() + RB_QE_WANTED));
    return uint16_t(0);
  });
  peer().answer(rb_code('L', 'E'), [](std::span<uint8_t>) { return uint16_t(0x5005); });
  ASSERT_EQ(mobc_resynch_dbs(cm()), 0);
  open({{"NOW", "THW.MEMORY = 128"}, {"BEFORE", "THW.MEMORY = 64"}});
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(selected(), (std::vector<std::string>{"NOW"}));
}

// A process that set no target name for its task (the install driver runs
// in one of its own) evaluates for the configured workstation, not for the
// host's name, which no target record bears.
TEST_F(CmpsDynSecTest, ATaskWithoutATargetNameEvaluatesForTheConfiguredWorkstation) {
  open({{"ONE", "THW.MEMORY = 64"}, {"TWO", "THW.MEMORY = 32"}});
  // The name is emptied after open() and before build(), which is expected to fill it in again as
  // ws1.
  std::memset(co_tcb(cm())->target, 0, sizeof co_tcb(cm())->target);
  ASSERT_EQ(build(), 0) << senses() << log();
  EXPECT_EQ(selected(), (std::vector<std::string>{"ONE"}));
  EXPECT_STREQ(co_tcb(cm())->target, "ws1");
}

TEST_F(CmpsDynSecTest, AConditionThatDoesNotParseStopsWithTheSectionsSoFar) {
  // LATER would hold, but the walk ends at BAD, so only GOOD, added before it, is in the list.
  open({{"GOOD", "THW.MEMORY = 64"}, {"BAD", "(THW.MEMORY = "}, {"LATER", "THW.MEMORY = 64"}});
  EXPECT_NE(build(), 0);
  EXPECT_EQ(selected(), (std::vector<std::string>{"GOOD"}));
  EXPECT_EQ(senses(), "2 0838/0024");
  EXPECT_TRUE(logged("KVXCM627E"));
  EXPECT_NE(log().find("ACME.TOOL.REF"), std::string::npos);
}

TEST_F(CmpsDynSecTest, AConditionThatCannotBeEvaluatedStops) {
  open({{"GOOD", "THW.MEMORY = 64"}, {"ODD", "THW.MEMORY = 64"}});
  // Both conditions parse, so the failure comes from evaluating them for a target without a
  // record, and the second sense is 0064 instead of 0024. The name is not empty, so the configured
  // workstation does not replace it.
  std::strcpy(co_tcb(cm())->target, "nosuch");
  EXPECT_NE(build(), 0);
  EXPECT_EQ(senses(), "2 0838/0064");
  EXPECT_TRUE(logged("KVXCM628E"));
}

TEST_F(CmpsDynSecTest, TheFirstSectionNamingAProcedureGivesItUnlessTheChangeFileNamesOne) {
  open({{"A", "THW.MEMORY = 64", "first.sh"}, {"B", "THW.MEMORY = 64", "second.sh"}});
  ASSERT_EQ(build(), 0);
  // Section has no fields for these procedures, so they are set in the built summaries.
  auto& a = *static_cast<dys_summary*>(list_.first->data);
  std::strcpy(a.prereq_cmd, "sect-pre");
  std::strcpy(a.pre_activate, "act.sh");
  std::strcpy(static_cast<dys_summary*>(list_.last->data)->postreq_cmd, "sect-post");

  CM_OP_PROCS_SET ops{};
  CM_REQ_PROCS req{};
  // The merge goes field by field: A gives the prereq_cmd, but the postreq_cmd comes from B
  // because A has none. Entry 1, named by neither section, stays empty.
  cm_find_procs(cm(), &ops, &req, &list_);
  EXPECT_STREQ(ops.proc[0], "first.sh");
  EXPECT_STREQ(ops.proc[8], "act.sh");
  EXPECT_STREQ(ops.proc[1], "");
  EXPECT_STREQ(req.prereq_cmd, "sect-pre");
  EXPECT_STREQ(req.postreq_cmd, "sect-post");

  // Names already filled in must survive the merge, so own.sh is kept over A's first.sh.
  CM_OP_PROCS_SET own{};
  std::strcpy(own.proc[0], "own.sh");
  CM_REQ_PROCS own_req{};
  std::strcpy(own_req.prereq_cmd, "own-pre");
  cm_find_procs(cm(), &own, &own_req, &list_);
  EXPECT_STREQ(own.proc[0], "own.sh");
  EXPECT_STREQ(own_req.prereq_cmd, "own-pre");
  cm_find_procs(cm(), nullptr, &own_req, &list_);  // the process merges only the request procedures
  EXPECT_STREQ(own_req.postreq_cmd, "sect-post");
}

}  // namespace
}  // namespace cmps_test
