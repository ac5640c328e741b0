// The object walk inside the driver's task: membership of each header in
// the satisfied dynamic sections, headers chained by the next-in-list mark
// following the first of their group, and headers with wildcards.
#include <cstring>
#include <vector>

#include "agent/cmi/tests/cmi_testenv.h"
#include "mora/co/elist.h"
#include "mora/co/file.h"

namespace {

using cm_cf::ChangeFile;
using namespace cmi_test;

cm_cf::Object in(const std::string& target, std::vector<std::string> sections, bool next_in_list = false) {
  cm_cf::Object o = cm_cf::file(target, "x");
  o.sections = std::move(sections);
  o.next_in_list = next_in_list;
  return o;
}

class WalkTest : public CmiTest {
 protected:
  void TearDown() override {
    CMI_TWS* w = cmi(ctx());
    if (w->dys.first) co_free_list(ctx(), &w->dys);
    cc_ag_close_drv(ctx(), &w->cf);
    cc_close(ctx(), &w->cf);
    CmiTest::TearDown();
  }
  // Opens the change file in the task's work area with `satisfied` as the
  // sections that hold; the indexes of the headers the walk visits.
  std::vector<uint16_t> walk(const ChangeFile& c, const std::vector<std::string>& satisfied, bool wildcard_deletes) {
    c.write(cf_path());
    CMI_TWS* w = cmi(ctx());
    std::memset(w, 0, sizeof *w);
    w->cf.handle = -1;
    w->cfname = cf_path().c_str();
    w->current_result = &result_;
    CF_ENVELOPE env{};
    EXPECT_EQ(cc_open(ctx(), cf_path().c_str(), CO_O_RDONLY, CC_OPEN_READ, nullptr, &w->cf, &env), 0);
    cc_ag_open_drv(ctx(), &w->cf);
    EXPECT_EQ(cc_ag_read_hdr(ctx(), &w->cf, &w->unpk), 0);
    for (const std::string& s : satisfied) {
      char name[AG_DYS_NAME_LEN] = {};
      s.copy(name, sizeof name);
      EXPECT_EQ(co_add_element(ctx(), &w->dys, w->dys.last, name, sizeof name, CO_LIST_AFTER), 0);
    }
    std::vector<uint16_t> seen;
    EXPECT_EQ(cmi_walk_objects(ctx(), wildcard_deletes, [&](uint16_t i) -> uint16_t {
                seen.push_back(i);
                return 0;
              }),
              0);
    return seen;
  }
  CM_RESULT result_{};
};

TEST_F(WalkTest, HeadersBelongBySectionAndChainedHeadersFollowTheirGroup) {
  ChangeFile c;
  c.objects = {in("/o/0", {}),                           // no section: always
               in("/o/1", {"WIN", "LINUX"}),             // either one
               in("/o/2", {"WIN"}, true),                // not held, and its group follows it
               in("/o/3", {"LINUX"}),                    // chained: follows 2 whatever its own names
               in("/o/4", {"LINUX"}, true),              // held, group follows
               in("/o/5", {"WIN"}, true),                // chained to 4
               in("/o/6", {}),                           // chained to 5 (so to 4)
               in("/o/7", {"SIXTEEN_CHARS_XX"})};        // a name of the whole 16 bytes
  struct Row {
    std::vector<std::string> satisfied;
    std::vector<uint16_t> visited;
  } rows[] = {
      {{"LINUX"}, {0, 1, 4, 5, 6}},
      {{"WIN"}, {0, 1, 2, 3}},
      {{"SIXTEEN_CHARS_XX"}, {0, 7}},
      {{}, {0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.satisfied));
    EXPECT_EQ(walk(c, r.satisfied, false), r.visited);
    co_free_list(ctx(), &cmi(ctx())->dys);
    cc_ag_close_drv(ctx(), &cmi(ctx())->cf);
    cc_close(ctx(), &cmi(ctx())->cf);
  }
}

TEST_F(WalkTest, HeadersWithWildcardsAreVisitedOnlyWhenTheyDelete) {
  ChangeFile c;
  c.objects = {cm_cf::file("/o/a", "a"), cm_cf::removal("/o/*.log", cm_cf::kFile, 2), cm_cf::file("/o/*.x", "")};
  c.objects[2].objclass = 2;
  EXPECT_EQ(walk(c, {}, true), (std::vector<uint16_t>{0, 1}));
  cc_ag_close_drv(ctx(), &cmi(ctx())->cf);
  cc_close(ctx(), &cmi(ctx())->cf);
  EXPECT_EQ(walk(c, {}, false), (std::vector<uint16_t>{0}));
}

// The driver selects the sections itself at its start: a condition it
// cannot use ends the run before anything is written.
TEST_F(WalkTest, ADynamicChangeFileWhoseSectionsCannotBeSelectedInstallsNothing) {
  ChangeFile c;
  cf::DynSection bad;
  bad.name = "BAD";
  bad.cond_lines = {"(THW.MEMORY = "};
  c.dynamic_sections = {bad};
  c.objects = {in("/opt/a.txt", {"BAD"}), cm_cf::file("/opt/b.txt", "b")};
  const Outcome o = install(c);
  EXPECT_EQ(o.rrs.slot[0].dsst, DST_COMPLETE_ERR);
  EXPECT_EQ(o.result().status, CM_STATUS_FAILED);
  EXPECT_EQ(o.senses(), "0838/0024");
  EXPECT_TRUE(logged("KVXCM627E")) << log();
  EXPECT_FALSE(fs::exists(on_c("/opt/b.txt")));
  EXPECT_EQ(read_file(ucf()), kUcfHead);
}

}  // namespace
