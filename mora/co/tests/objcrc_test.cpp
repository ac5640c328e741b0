// Object checksum and install conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/objcrc.h"
#include "mora/co/tests/bare_task.h"
#include "platform/test_install.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The definition, word by word.
uint32_t reference(const Bytes& b) {
  // Bytes fill each word from its low end and a short last word counts as zero-padded, so an empty
  // input gives 0.
  uint32_t sum = 0;
  for (size_t i = 0; i < b.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < b.size(); ++k) w |= uint32_t(b[i + k]) << (8 * k);
    sum ^= w;
  }
  return sum;
}

Bytes random_bytes(size_t n) {
  // The fixed seed gives the same bytes on every run, and a shorter request is a prefix of a
  // longer one.
  std::mt19937 rng(11);
  Bytes v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

TEST(ObjectChecksum, Examples) {
  EXPECT_EQ(co_crc_fold(0, Bytes{'a', 'b', 'c'}), 0x00636261u);
  // Two words: 0x64636261 for abcd and 0x00000065 for the lone e; 0x61 ^ 0x65 leaves 0x04 in the
  // low byte.
  EXPECT_EQ(co_crc_fold(0, Bytes{'a', 'b', 'c', 'd', 'e'}), 0x64636204u);
  EXPECT_EQ(co_crc_fold(0, Bytes{}), 0u);
  for (size_t n : {1u, 7u, 8u, 9u, 15u, 1000u}) {
    Bytes b = random_bytes(n);
    EXPECT_EQ(co_crc_fold(0, b), reference(b)) << n;
  }
}

class ChecksumFile : public ::testing::Test {
 protected:
  // Files are named f0, f1 and so on in call order; gtest builds a new fixture for each test, so
  // the count restarts at 0.
  int32_t open_with(const Bytes& data) {
    std::string p = install_.dir() + "/f" + std::to_string(n_++);
    // The temporary stream closes at the end of this statement, so the data is in the file before
    // co_open.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    int32_t h = -1;
    EXPECT_EQ(co_open(task_.ctx(), p.c_str(), CO_O_RDWR, &h), CO_OK);
    return h;
  }
  // Declared before task_, so the installation exists before the task starts and outlasts it.
  plat::TestInstall install_;
  BareTask task_;
  int n_ = 0;
};

TEST_F(ChecksumFile, RangesOfAFile) {
  Bytes data = random_bytes(200000);
  int32_t h = open_with(data);
  struct Case {
    int32_t offset;
    uint32_t length;
    Bytes expected;
  } cases[] = {
      {0, 0, {}},
      {0, 65533, Bytes(data.begin(), data.begin() + 65533)},
      {10, 100, Bytes(data.begin() + 10, data.begin() + 110)},
      {3, 131071, Bytes(data.begin() + 3, data.begin() + 3 + 131071)},
      {150000, 1000000, Bytes(data.begin() + 150000, data.end())},
  };
  for (const auto& c : cases) {
    // A nonzero start value shows that the result is stored, not folded in: the empty range must
    // turn it into 0.
    uint32_t crc = 0xDEADBEEF;
    EXPECT_EQ(co_get_crc(task_.ctx(), h, c.offset, c.length, &crc), CO_OK);
    EXPECT_EQ(crc, reference(c.expected)) << c.offset << "+" << c.length;
  }
  co_close(task_.ctx(), h);
}

TEST_F(ChecksumFile, CrcCopyComputesAndCopiesByteForByte) {
  // 131067 bytes, so the last word holds only three.
  Bytes data = random_bytes(65532 * 2 + 3);
  int32_t src = open_with(data);
  int32_t dst = open_with({});
  uint32_t crc = 0;
  EXPECT_EQ(co_crc_copy(task_.ctx(), src, dst, &crc), CO_OK);
  EXPECT_EQ(crc, reference(data));
  co_close(task_.ctx(), dst);
  // The destination was the second file opened, hence f1.
  std::ifstream f(install_.dir() + "/f1", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(f), {}), data);
  int32_t pos = 0;
  // The copy has read the source to its end; without going back, the next call would have nothing
  // left to sum.
  co_lseek(task_.ctx(), src, 0, 0, &pos);
  uint32_t only = 0;
  EXPECT_EQ(co_crc_copy(task_.ctx(), src, 0, &only), CO_OK);
  EXPECT_EQ(only, crc);
  co_close(task_.ctx(), src);
}

Bytes header(uint32_t mtime, uint32_t size, const char* owner, const char* group, uint32_t crc) {
  Bytes h(AG_MOH_MIN_SIZE, 0);
  FILE_INFO fi{};
  fi.file_mtime = fi.file_mtime2 = mtime;
  fi.file_size = size;
  // A name is cut to its field, and the zeroed fi pads a shorter one.
  std::memcpy(fi.owner_name, owner, std::min(std::strlen(owner), sizeof fi.owner_name));
  std::memcpy(fi.group_name, group, std::min(std::strlen(group), sizeof fi.group_name));
  co_moh_set_file_info(h.data(), fi);
  std::memcpy(h.data() + AG_MOH_CRC, &crc, 4);
  return h;
}

TEST(InstallConditions, Table) {
  BareTask task;
  const Bytes base = header(1000, 50, "root", "staff", 7);
  struct Case {
    const char* name;
    Bytes target;
    uint16_t condition;
    uint16_t install;
    uint16_t rc;
  } cases[] = {
      {"16: target older", header(999, 50, "root", "staff", 7), 16, 0, CO_OK},
      {"16: target same age", base, 16, 1, CO_OK},
      {"16: target newer", header(1001, 50, "root", "staff", 7), 16, 1, CO_OK},
      {"32: target newer", header(1001, 50, "root", "staff", 7), 32, 0, CO_OK},
      {"32: target older", header(999, 50, "root", "staff", 7), 32, 1, CO_OK},
      {"32: time above 2^31", header(0x90000000u, 50, "root", "staff", 7), 32, 0, CO_OK},
      {"64: all equal", base, 64, 0, CO_OK},
      {"64: only checksums differ", header(1000, 50, "root", "staff", 8), 64, 0, CO_OK},
      {"64: size differs", header(1000, 51, "root", "staff", 7), 64, 1, CO_OK},
      {"64: owner differs in case", header(1000, 50, "Root", "staff", 7), 64, 1, CO_OK},
      {"64: group differs", header(1000, 50, "root", "wheel", 7), 64, 1, CO_OK},
      {"80: all equal", base, 80, 0, CO_OK},
      {"80: only checksums differ", header(1000, 50, "root", "staff", 8), 80, 1, CO_OK},
      {"48: not a condition", base, 48, 1, CO_RC_BAD_CONDITION},
  };
  for (const auto& c : cases) {
    // Neither 0 nor 1, so a call that leaves it unset fails its row, the refused condition 48
    // included.
    uint16_t install = 9;
    EXPECT_EQ(co_chk_attributes(task.ctx(), c.target.data(), base.data(), c.condition, &install), c.rc) << c.name;
    EXPECT_EQ(install, c.install) << c.name;
  }
}

}  // namespace
