// Task memory and named shared segments: the smcb table, sharing by name
// between processes, detaching, and the release at task end.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "msg_testenv.h"

using namespace msg_test;

namespace {

CO_SMCB* smcb_named(const char* label) {
  for (int i = 1; i < kSmcbs; ++i)
    if (std::strncmp(croca->smcb[i].name, label, sizeof croca->smcb[i].name) == 0) return &croca->smcb[i];
  return nullptr;
}

}  // namespace

TEST(Memory, TaskMemoryAndItsFailures) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  auto* p = static_cast<unsigned char*>(co_malloc(ctx, 100, CO_TSKMEM, "buffer"));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(co_free_int(ctx, p, "test"), 0);

  EXPECT_EQ(co_malloc(ctx, 0, CO_TSKMEM, "empty"), nullptr);
  auto recs = inst.log_records();
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(body(recs.back()), "KVXCO034E: Malloc of QLonm:empty requesting 0 bytes failed.\n");

  int never;
  EXPECT_EQ(co_free_int(ctx, &never, "the_caller"), 0);
  recs = inst.log_records();
  EXPECT_EQ(body(recs.back()).rfind("KVXCO144E:", 0), 0u);
  EXPECT_NE(recs.back().find("The caller was the_caller."), std::string::npos);
}

TEST(Memory, SegmentsAreSharedByNameAcrossProcesses) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  auto* a = static_cast<char*>(co_malloc(ctx, 4096, CO_SHRMEM, "work_area_one"));
  ASSERT_NE(a, nullptr);
  // The same 11 leading characters name the same segment, once per task.
  EXPECT_EQ(co_malloc(ctx, 4096, CO_SHRMEM, "work_area_other"), a);
  // Asking for more than the segment holds would work past its end: refused,
  // here and in another process.
  EXPECT_EQ(co_malloc(ctx, 4097, CO_SHRMEM, "work_area_one"), nullptr);
  EXPECT_EQ(body(inst.log_records().back()),
            "KVXCO430E: The shared memory segment QLonm:work_area_o exists with 4096 bytes, fewer than the 4097 "
            "bytes asked for; it is not used.\n");
  CO_SMCB* e = smcb_named("QLonm:work_area_o");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->count, 1);
  EXPECT_EQ(e->size, 4096u);
  std::strcpy(a, "written by the creator");

  EXPECT_EQ(in_child([] {
              Task other("memother");
              if (co_malloc(other.ctx(), 4097, CO_SHRMEM, "work_area_one") != nullptr) return 4;
              if (smcb_named("QLonm:work_area_o")->count != 1) return 5;
              auto* b = static_cast<char*>(co_shmfind(other.ctx(), "work_area_one"));
              if (!b || std::strcmp(b, "written by the creator") != 0) return 1;
              // co_malloc of an existing segment maps it without clearing it.
              if (co_malloc(other.ctx(), 10, CO_SHRMEM, "work_area_one") != b) return 2;
              if (smcb_named("QLonm:work_area_o")->count != 2) return 3;
              std::strcpy(b, "answered");
              other.end();  // detaches
              return 0;
            }),
            0);
  EXPECT_STREQ(a, "answered");
  EXPECT_EQ(e->count, 1);
  EXPECT_EQ(co_free_int(ctx, a, "test"), 0);
  EXPECT_EQ(smcb_named("QLonm:work_area_o"), nullptr);
  EXPECT_EQ(co_shmfind(ctx, "work_area_one"), nullptr);
}

TEST(Memory, TaskEndReleasesMemoryAndSegments) {
  Install inst;
  Task keeper;  // keeps croca alive between the tasks
  EXPECT_EQ(in_child([] {
              Task t("memender");
              if (!co_malloc(t.ctx(), 64, CO_TSKMEM, "private")) return 1;
              if (!co_malloc(t.ctx(), 8192, CO_SHRMEM, "left_behind")) return 2;
              if (!smcb_named("QLonm:left_behind")) return 3;
              t.end();
              return 0;
            }),
            0);
  EXPECT_EQ(smcb_named("QLonm:left_behind"), nullptr);
  EXPECT_EQ(co_shmfind(keeper.ctx(), "left_behind"), nullptr);
  // A new segment of that name starts afresh, cleared.
  auto* p = static_cast<unsigned char*>(co_malloc(keeper.ctx(), 8192, CO_SHRMEM, "left_behind"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(smcb_named("QLonm:left_behind")->count, 1);
  for (int i = 0; i < 8192; ++i) ASSERT_EQ(p[i], 0);
}

// A task killed outright detaches nothing: its segments' entries stay
// counted. A segment that no live process holds any longer is gone all the
// same: looking for it answers "not found" without an error and frees its
// entry, and a new one of that name starts afresh.
TEST(Memory, SegmentsOfAKilledTaskAreGoneOnceNoLiveTaskHoldsThem) {
  Install inst;
  Task keeper;
  CO_CTX ctx = keeper.ctx();
  auto* kept = static_cast<char*>(co_malloc(ctx, 4096, CO_SHRMEM, "kept_by_two"));
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(in_child([] {
              Task t("memkilled");
              if (!co_malloc(t.ctx(), 4096, CO_SHRMEM, "killed_only")) return 1;
              if (!co_shmfind(t.ctx(), "kept_by_two")) return 2;
              ::raise(SIGKILL);
              return 3;
            }),
            0);
  ASSERT_NE(smcb_named("QLonm:killed_only"), nullptr) << "the killed task lowered nothing";
  EXPECT_EQ(smcb_named("QLonm:kept_by_two")->count, 2);
  // Held by nobody alive: not found, quietly, and its entry freed.
  EXPECT_EQ(co_shmfind(ctx, "killed_only"), nullptr);
  EXPECT_EQ(smcb_named("QLonm:killed_only"), nullptr);
  // Still held by the keeper: found; once the keeper lets it go it is gone too.
  EXPECT_EQ(co_shmfind(ctx, "kept_by_two"), kept);
  EXPECT_EQ(co_free_int(ctx, kept, "test"), 0);
  EXPECT_EQ(co_shmfind(ctx, "kept_by_two"), nullptr);
  EXPECT_EQ(smcb_named("QLonm:kept_by_two"), nullptr);
  for (const std::string& r : inst.log_records()) EXPECT_EQ(body(r).rfind("KVXCO096E", 0), std::string::npos) << r;
  auto* p = static_cast<unsigned char*>(co_malloc(ctx, 4096, CO_SHRMEM, "killed_only"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(smcb_named("QLonm:killed_only")->count, 1);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0);
}
