// User exits: the request information record as the exits see it, built
// from a queue entry; the exits called with it when the exit library is
// there and skipped cleanly when it is not; an unknown exit kind is fatal.
#include "mora/co/uexit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/qentry.h"
#include "mora/co/tests/task_env.h"
#include "mora/co/vector.h"

namespace {

// A queue entry whose fixed part holds its own offset in every byte (mod
// 251), with strings where the record takes strings, and room for vectors.
class Entry {
 public:
  Entry() : bytes_(16384) {
    for (size_t i = 0; i < QE_FIXED_LEN; ++i) bytes_[i] = static_cast<uint8_t>(i % 251 + 1);
    put_string(420, "ORIGIN.TRG");
    put_string(484, "");
    put_string(1790, "SOURCE.TRG");
    put_string(4936, "last-field");
    set_flags(0);
    const uint16_t end[2] = {0xFFFF, 0};
    std::memcpy(&bytes_[QE_FIXED_LEN], end, sizeof end);
  }
  void put_string(size_t at, const std::string& s) {
    std::memcpy(&bytes_[at], s.c_str(), s.size() + 1);
  }
  void set_flags(uint32_t flags) { std::memcpy(&bytes_[416], &flags, 4); }
  // Appends a V_ADDRESS_LIST vector of `n` data bytes.
  void add_address_list(uint16_t n) {
    auto* data = static_cast<uint8_t*>(co_qadd_vect(nullptr, data_ptr(), size(), V_ADDRESS_LIST, n));
    ASSERT_NE(data, nullptr);
    for (uint16_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(0xA0 + i % 16);
  }
  void grow(size_t n) { bytes_.resize(n); }
  uint8_t* data_ptr() { return bytes_.data(); }
  const uint8_t* at(size_t offset) const { return &bytes_[offset]; }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

// Bytes of the vector list up to its end mark, and whether the mark is there.
size_t vector_list_len(const RR_INFO& info) {
  size_t at = 0;
  while (at + 4 <= sizeof info.vectors) {
    uint16_t id, len;
    std::memcpy(&id, info.vectors + at, 2);
    std::memcpy(&len, info.vectors + at + 2, 2);
    if (id == 0xFFFF) return len == 0 ? at : SIZE_MAX;
    at += 4 + len;
  }
  return SIZE_MAX;
}

class RrInfoTest : public TaskTest {
 protected:
  RR_INFO info_{};
  void fill(const Entry& e) { co_internal::uexit_fill_info(ctx(), e.at(0), &info_); }
  const uint8_t* rr(size_t offset) const { return reinterpret_cast<const uint8_t*>(&info_) + offset; }
};

TEST_F(RrInfoTest, FieldsComeFromTheirPlacesInTheQueueEntry) {
  Entry e;
  fill(e);
  struct Copy {
    size_t rr_off, qe_off, len;
  } copies[] = {
      {0, 56, 88},    {88, 144, 16},   {104, 160, 228}, {332, 388, 4},      {336, 160, 8},   {344, 168, 8},
      {352, 396, 8},  {360, 408, 2},   {362, 410, 2},   {364, 414, 2},      {368, 416, 4},   {500, 612, 16},
      {516, 1434, 76}, {912, 1788, 2}, {952, 1920, 3016},
  };
  for (const Copy& c : copies)
    EXPECT_EQ(std::memcmp(rr(c.rr_off), e.at(c.qe_off), c.len), 0) << "record offset " << c.rr_off;
  EXPECT_STREQ(info_.originator, "ORIGIN.TRG");
  EXPECT_STREQ(info_.source_target, "SOURCE.TRG");
  EXPECT_STREQ(info_.qe_4936, "last-field");
  // Nothing beyond a string, in the gaps, or in the other name field.
  for (size_t off : {offsetof(RR_INFO, originator) + 11, offsetof(RR_INFO, reserved366), offsetof(RR_INFO, reserved914),
                     offsetof(RR_INFO, uncat_name), offsetof(RR_INFO, uncat_name) + 255})
    EXPECT_EQ(*rr(off), 0) << "record offset " << off;
}

TEST_F(RrInfoTest, TheNameFieldFollowsTheFlagsAndTheMainNameMark) {
  struct Case {
    uint32_t flags;
    uint8_t byte_1434;
    size_t global_from;  // 0: the global name stays empty
    bool uncataloged;
  } cases[] = {
      {0x0000, 0x41, 1434, false}, {0x0000, 0xFF, 1522, false}, {0x0001, 0x41, 1434, false},
      {0x0040, 0x41, 0, true},     {0x0080, 0xFF, 0, true},     {0x0200, 0x41, 0, true},
  };
  for (const Case& c : cases) {
    Entry e;
    e.set_flags(c.flags);
    *e.data_ptr() = 0;
    e.data_ptr()[1434] = c.byte_1434;
    fill(e);
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    if (c.global_from != 0)
      EXPECT_EQ(std::memcmp(info_.global_name, e.at(c.global_from), sizeof info_.global_name), 0);
    else
      EXPECT_EQ(info_.global_name[0], 0);
    if (c.uncataloged)
      EXPECT_EQ(std::memcmp(info_.uncat_name, e.at(1178), sizeof info_.uncat_name), 0);
    else
      EXPECT_EQ(info_.uncat_name[0], 0);
  }
}

TEST_F(RrInfoTest, TheAddressListTravelsOnlyWithoutADestinationAndWhenItFits) {
  struct Case {
    const char* destination;
    int vector_len;  // -1: no vector in the entry
    size_t want;
  } cases[] = {
      {"", 100, 104},
      {"", 0, 0},
      {"", -1, 0},
      {"TRG1", 100, 0},
      {"", RR_INFO_VECTORS_LEN - 8, RR_INFO_VECTORS_LEN - 4},  // just fits with the end mark
      {"", RR_INFO_VECTORS_LEN - 7, 0},                          // would overflow: left out
  };
  for (const Case& c : cases) {
    Entry e;
    e.grow(QE_FIXED_LEN + RR_INFO_VECTORS_LEN + 64);
    e.put_string(484, c.destination);
    if (c.vector_len > 0) e.add_address_list(static_cast<uint16_t>(c.vector_len));
    fill(e);
    SCOPED_TRACE(std::string("destination '") + c.destination + "' vector " + std::to_string(c.vector_len));
    ASSERT_EQ(vector_list_len(info_), c.want);
    if (c.want > 0) {
      uint16_t id;
      std::memcpy(&id, info_.vectors, 2);
      EXPECT_EQ(id, V_ADDRESS_LIST);
      EXPECT_EQ(std::memcmp(info_.vectors, e.at(QE_FIXED_LEN), c.want), 0);
    }
  }
}

class UserExitTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    record_ = dir() + "/exits.txt";
    ::setenv("KVXCX_RECORD", record_.c_str(), 1);
    entry_.put_string(56, "alice");
    const uint16_t type = 9;
    std::memcpy(entry_.data_ptr() + 414, &type, 2);
    entry_.add_address_list(20);
  }
  void TearDown() override {
    ::unsetenv("KVXCX_RECORD");
    co_internal::uexit_load("kvxcx");
    TaskTest::TearDown();
  }
  void call_all_kinds() {
    for (uint16_t kind = 1; kind <= 4; ++kind) EXPECT_EQ(co_call_uexit(ctx(), kind, entry_.at(0)), 0) << kind;
  }
  std::string record_;
  Entry entry_;
};

TEST_F(UserExitTest, EachKindCallsItsExitWithTheRecord) {
  ASSERT_EQ(co_internal::uexit_load("kvxcxrec"), 0);
  call_all_kinds();
  EXPECT_EQ(co_test::read_file(record_),
            "sx_server_request type=9 user=alice dest= vectors=24 result=given\n"
            "sx_server_report type=9 user=alice dest= vectors=24 result=none\n"
            "cx_daca_request type=9 user=alice dest= vectors=24 result=given\n"
            "cx_daca_report type=9 user=alice dest= vectors=24 result=none\n");
}

TEST_F(UserExitTest, WithoutTheLibraryTheExitsAreSkipped) {
  EXPECT_EQ(co_internal::uexit_load("kvxcxnosuchlibrary"), ENOENT);
  call_all_kinds();
  EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(UserExitTest, TheInstallationsLibraryIsFoundAndItsExitsReturn) {
  ASSERT_EQ(co_internal::uexit_load("kvxcx"), 0);
  call_all_kinds();
}

TEST_F(UserExitTest, AnUnknownKindEndsTheProcess) {
  const pid_t child = fork();
  if (child == 0) {
    co_call_uexit(ctx(), 5, entry_.at(0));
    std::_Exit(99);  // not reached: the call ends the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), CO_EXIT_FATAL);
  EXPECT_LOGGED("KVXCO005E");
  EXPECT_LOGGED("co_call_uexit");
}

}  // namespace
