// The GUI shared area and the hand-off of request blocks through it, with
// a stand-in executor in a process of its own that answers every block in
// place (its return code 0x0042, each payload byte plus one).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/memory.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/rb/rb_api.h"
#include "ui/framework/gi_area.h"

using namespace msg_test;

namespace {

constexpr uint16_t kAnswerRc = 0x0042;

// A block of `length` bytes: function code "XY", its length, payload `fill`.
std::vector<uint8_t> block(uint16_t length, uint8_t fill) {
  std::vector<uint8_t> b(std::max<size_t>(length, RB_COMMON_LEN), fill);
  co::bytes::store16le(b.data() + RB_OFF_CODE, rb_code('X', 'Y'));
  co::bytes::store16le(b.data() + RB_OFF_LENGTH, length);
  co::bytes::store16le(b.data() + RB_OFF_RC, 0);
  return b;
}

// The stand-in executor: answers blocks until killed, after `ready`.
pid_t start_executor(const std::string& area_name, const fs::path& ready) {
  return start_child([=] {
    Task t("giexec");
    auto* area = static_cast<gi_shared_area*>(co_shmfind(t.ctx(), area_name.c_str()));
    rbapi_access access{};
    if (area == nullptr || gi_rb_cf_init(t.ctx(), &access, area_name.c_str()) != 0) return 1;
    gi_store(area->executor_pid, static_cast<uint32_t>(getpid()));
    hand_over_file(ready, "x");
    for (;;) {
      if (co_req_sema4(t.ctx(), access.start_sem, 250) != 0) continue;
      uint8_t* b = area->rb_buffer;
      const uint16_t length = co::bytes::load16le(b + RB_OFF_LENGTH);
      for (uint16_t i = RB_COMMON_LEN; i < length; ++i) ++b[i];
      co::bytes::store16le(b + RB_OFF_RC, kAnswerRc);
      co_clear_sema4(t.ctx(), access.ended_sem);
    }
  });
}

class GiArea : public ::testing::Test {
 protected:
  void SetUp() override {
    gi_area_name(static_cast<uint32_t>(getpid()), name_);
    area_ = static_cast<gi_shared_area*>(co_malloc(task_.ctx(), GI_AREA_SIZE, CO_SHRMEM, name_));
    ASSERT_NE(area_, nullptr);
    area_->area_size = GI_AREA_SIZE;
  }
  void TearDown() override {
    for (pid_t p : children_) {
      kill(p, SIGKILL);
      wait_child(p);
    }
  }
  void executor() {
    const fs::path ready = inst_.dir() / ("ready" + std::to_string(children_.size()));
    children_.push_back(start_executor(name_, ready));
    ASSERT_TRUE(wait_file(ready));
  }

  Install inst_;
  Task task_{"gitest"};
  char name_[11] = {};
  gi_shared_area* area_ = nullptr;
  std::vector<pid_t> children_;
};

TEST_F(GiArea, TheNamesFollowTheFirstProcess) {
  char a[11], b[11];
  gi_area_name(0x1234, a);
  gi_area_name(0xABCDEF01, b);
  EXPECT_STREQ(a, "GI00001234");
  EXPECT_STREQ(b, "GIabcdef01");
  rbapi_access access{};
  ASSERT_EQ(gi_rb_cf_init(task_.ctx(), &access, "GI00001234"), 0);
  EXPECT_STREQ(access.free_name, "GI_RBAPI_FREE_GI00001234");
  EXPECT_STREQ(access.start_name, "GI_RBAPI_START_GI00001234");
  EXPECT_STREQ(access.ended_name, "GI_RBAPI_ENDED_GI00001234");
  // Another run's events are others: taking this run's free slot leaves
  // the other's as created, signalled.
  rbapi_access other{};
  ASSERT_EQ(gi_rb_cf_init(task_.ctx(), &other, "GIabcdef01"), 0);
  EXPECT_EQ(co_req_sema4(task_.ctx(), access.free_sem, 0), 0);
  EXPECT_EQ(co_req_sema4(task_.ctx(), access.free_sem, 0), CO_RC_TIMEOUT);
  EXPECT_EQ(co_req_sema4(task_.ctx(), other.free_sem, 0), 0);
}

TEST_F(GiArea, AnEventOfTheOtherTimingKindIsMessage37915) {
  // Another process holds the start event open as an untimed one.
  const fs::path ready = inst_.dir() / "untimed";
  const std::string start = std::string("GI_RBAPI_START_") + name_;
  children_.push_back(start_child([=] {
    Task t("giother");
    CO_SEM_REC* untimed = nullptr;
    if (co_open_sema4(t.ctx(), start.c_str(), &untimed, 0, CO_SEM_EVENT) != 0) return 1;
    hand_over_file(ready, "x");
    pause();
    return 0;
  }));
  ASSERT_TRUE(wait_file(ready));
  rbapi_access access{};
  EXPECT_EQ(gi_rb_cf_init(task_.ctx(), &access, name_), CO_RC_SEM_ERROR);
  const std::string log = inst_.log();
  EXPECT_NE(log.find("KVXGI027E"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("GI_RBAPI_START_") + name_), std::string::npos) << log;
  EXPECT_NE(log.find("0x117"), std::string::npos) << log;
}

TEST_F(GiArea, AHandedOffBlockComesBackAnsweredInPlace) {
  executor();
  rbapi_access access{};
  ASSERT_EQ(gi_rb_cf_init(task_.ctx(), &access, name_), 0);
  access.session_selector = 3;
  for (uint16_t length : {uint16_t(28), uint16_t(64), uint16_t(29696), uint16_t(GI_RB_BUFFER_LEN)}) {
    auto b = block(length, 7);
    // Bytes behind the length field are not the block's: never sent, never overwritten.
    b.resize(length + 4, 0xEE);
    uint16_t rc = 0;
    ASSERT_EQ(gi_handoff(task_.ctx(), &access, area_, b.data(), "CAT", &rc), GiHandoff::answered) << length;
    EXPECT_EQ(rc, kAnswerRc);
    EXPECT_EQ(co::bytes::load16le(b.data() + RB_OFF_RC), kAnswerRc);
    for (size_t i = RB_COMMON_LEN; i < length; ++i) ASSERT_EQ(b[i], 8) << length << " at " << i;
    for (size_t i = length; i < b.size(); ++i) ASSERT_EQ(b[i], 0xEE) << length << " at " << i;
  }
  EXPECT_STREQ(area_->sender_window, "CAT");
  EXPECT_EQ(area_->session_selector, 3);
  // The slot is free again.
  EXPECT_EQ(co_req_sema4(task_.ctx(), access.free_sem, 0), 0);
}

TEST_F(GiArea, ALengthOutsideTheBufferIsRefusedWithNothingCopied) {
  rbapi_access access{};
  ASSERT_EQ(gi_rb_cf_init(task_.ctx(), &access, name_), 0);
  std::memset(area_->rb_buffer, 0x5A, 64);
  for (uint16_t length : {uint16_t(0), uint16_t(27), uint16_t(GI_RB_BUFFER_LEN + 1), uint16_t(0xFFFF)}) {
    auto b = block(length, 1);
    co::bytes::store16le(b.data() + RB_OFF_LENGTH, length);
    uint16_t rc = 0;
    EXPECT_EQ(gi_handoff(task_.ctx(), &access, area_, b.data(), "TAR", &rc), GiHandoff::refused) << length;
    EXPECT_EQ(rc, GI_RC_BAD_LENGTH);
  }
  for (int i = 0; i < 64; ++i) ASSERT_EQ(area_->rb_buffer[i], 0x5A);
  EXPECT_EQ(area_->sender_window[0], '\0');
  // No slot was taken.
  EXPECT_EQ(co_req_sema4(task_.ctx(), access.free_sem, 0), 0);
}

TEST_F(GiArea, AnExecutorThatEndsBeforeItAnswersEndsTheWaitWithATransportCode) {
  // An "executor" that attaches and dies without answering.
  const pid_t dead = start_child([] { return 0; });
  wait_child(dead);
  gi_store(area_->executor_pid, static_cast<uint32_t>(dead));
  rbapi_access access{};
  ASSERT_EQ(gi_rb_cf_init(task_.ctx(), &access, name_), 0);
  auto b = block(64, 9);
  uint16_t rc = 0;
  EXPECT_EQ(gi_handoff(task_.ctx(), &access, area_, b.data(), "REQ", &rc), GiHandoff::executor_gone);
  EXPECT_EQ(rc, GI_RC_EXECUTOR_GONE);
  EXPECT_EQ(b[40], 9);  // the block keeps what it had
  // The slot and the answer event are back as a finished hand-off leaves them,
  // so a live executor serves the next block.
  executor();
  EXPECT_EQ(gi_handoff(task_.ctx(), &access, area_, b.data(), "REQ", &rc), GiHandoff::answered);
  EXPECT_EQ(rc, kAnswerRc);
}

TEST_F(GiArea, NothingIsHandedOffOnceTheExecutorIsEnding) {
  rbapi_access access{};
  ASSERT_EQ(gi_rb_cf_init(task_.ctx(), &access, name_), 0);
  gi_store(area_->quit_all, uint16_t{1});
  auto b = block(64, 9);
  uint16_t rc = 0;
  EXPECT_EQ(gi_handoff(task_.ctx(), &access, area_, b.data(), "LOG", &rc), GiHandoff::quitting);
  EXPECT_EQ(area_->sender_window[0], '\0');
  EXPECT_EQ(co_req_sema4(task_.ctx(), access.free_sem, 0), 0);
}

TEST_F(GiArea, TwoProcessesHandingOffAtOnceNeverMixBlocks) {
  executor();
  // Each process sends blocks of its own length and fill; every answer must
  // be its own block answered, never the other's.
  auto sender = [this](uint8_t fill, uint16_t length) {
    return start_child([=, this] {
      Task t("gisender");
      auto* area = static_cast<gi_shared_area*>(co_shmfind(t.ctx(), name_));
      rbapi_access access{};
      if (area == nullptr || gi_rb_cf_init(t.ctx(), &access, name_) != 0) return 1;
      for (int round = 0; round < 200; ++round) {
        auto b = block(length, fill);
        uint16_t rc = 0;
        if (gi_handoff(t.ctx(), &access, area, b.data(), "MIX", &rc) != GiHandoff::answered || rc != kAnswerRc) return 2;
        for (size_t i = RB_COMMON_LEN; i < length; ++i)
          if (b[i] != static_cast<uint8_t>(fill + 1)) return 3;
      }
      return 0;
    });
  };
  const pid_t a = sender(10, 100);
  const pid_t b = sender(20, 3000);
  EXPECT_EQ(wait_child(a), 0);
  EXPECT_EQ(wait_child(b), 0);
}

TEST_F(GiArea, TheSettingsMutexHasTheAreasName) {
  CO_SEM_REC* mutex = nullptr;
  ASSERT_EQ(gi_cfg_sema4_open(task_.ctx(), name_, &mutex), 0);
  EXPECT_EQ(co_req_sema4(task_.ctx(), mutex, 0), 0);
  EXPECT_TRUE(co_sema4_held(task_.ctx(), name_));
  EXPECT_EQ(co_clear_sema4(task_.ctx(), mutex), 0);
  EXPECT_FALSE(co_sema4_held(task_.ctx(), name_));
}

}  // namespace
