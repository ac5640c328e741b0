// SNA SCB compression: the groups to the byte, round trips through the
// 65,535-byte buffers, and invalid or unfinished streams.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/compress.h"
#include "mora/co/scb.h"
#include "mora/co/tests/bare_task.h"
#include "platform/test_install.h"

namespace {

using Bytes = std::vector<uint8_t>;
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Runs the buffer loop over memory.
uint16_t scb_memory(bool compress, uint8_t prime, const Bytes& in, Bytes& out, size_t read_piece = SIZE_MAX) {
  Bytes ib(kScbBufferSize), ob(kScbBufferSize);
  size_t pos = 0;
  out.clear();
  ScbRead read = [&](std::span<uint8_t> into) -> long {
    size_t n = std::min({into.size(), in.size() - pos, read_piece});
    std::copy_n(in.begin() + pos, n, into.begin());
    pos += n;
    return long(n);
  };
  ScbWrite write = [&](std::span<const uint8_t> d) {
    out.insert(out.end(), d.begin(), d.end());
    return true;
  };
  return scb_run(compress, prime, ib, ob, read, write);
}

TEST(Scb, GroupsToTheByte) {
  struct Case {
    Bytes in;
    uint8_t prime;
    Bytes out;
  } cases[] = {
      {bytes("AAB"), 0x00, {0xC2, 'A', 0x01, 'B'}},
      {bytes("ABC"), 0x00, {0x02, 'A', 'B', 0x01, 'C'}},
      {bytes("AAA"), 0x00, {0xC3, 'A'}},
      {Bytes(100, 0x00), 0x00, {0xBF, 0xA5}},
      {Bytes(100, 0x00), 0x40, {0xFF, 0x00, 0xE5, 0x00}},
      {bytes("A"), 0x00, {0x01, 'A'}},
      {{}, 0x00, {}},
  };
  for (const auto& c : cases) {
    Bytes out;
    EXPECT_EQ(scb_memory(true, c.prime, c.in, out), CO_OK);
    EXPECT_EQ(out, c.out);
    Bytes back;
    EXPECT_EQ(scb_memory(false, c.prime, out, back), CO_OK);
    EXPECT_EQ(back, c.in);
  }
}

TEST(Scb, LiteralStringsHoldAtMost63Bytes) {
  Bytes in;
  for (int i = 0; i < 100; ++i) in.push_back(uint8_t(i));
  Bytes out;
  ASSERT_EQ(scb_memory(true, 0, in, out), CO_OK);
  ASSERT_GE(out.size(), 64u);
  EXPECT_EQ(out[0], 63);
  EXPECT_EQ(out[64], 36);  // the rest but the last byte, which stands alone
  Bytes back;
  ASSERT_EQ(scb_memory(false, 0, out, back), CO_OK);
  EXPECT_EQ(back, in);
}

TEST(Scb, RoundTripsAcrossBuffersAndShortReads) {
  std::mt19937 rng(5);
  Bytes in;
  while (in.size() < 400000) {
    uint8_t b = uint8_t(rng() % 4 == 0 ? 0 : rng());
    size_t run = rng() % 3 == 0 ? 1 + rng() % 200 : 1;
    in.insert(in.end(), run, b);
  }
  for (size_t piece : {SIZE_MAX, size_t(1000), size_t(65535)}) {
    Bytes out, back;
    ASSERT_EQ(scb_memory(true, 0, in, out, piece), CO_OK);
    ASSERT_EQ(scb_memory(false, 0, out, back, piece), CO_OK);
    EXPECT_EQ(back, in) << piece;
  }
  Bytes big(300000, 'Q'), out, back;  // expands to more than one output buffer per input buffer
  ASSERT_EQ(scb_memory(true, 'Q', big, out), CO_OK);
  ASSERT_EQ(scb_memory(false, 'Q', out, back), CO_OK);
  EXPECT_EQ(back, big);
}

TEST(Scb, InvalidOrUnfinishedStreamsFail) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes written;
  } cases[] = {
      {"bits 01", {0x01, 'a', 0x45}, bytes("a")},
      {"zero count", {0x00}, {}},
      {"zero repeat", {0xC0, 'x'}, {}},
      {"literal lacks data", {0x01, 'a', 0x05, 'b', 'c'}, bytes("a")},
      {"repeat lacks its byte", {0xC5}, {}},
  };
  for (const auto& c : cases) {
    Bytes out;
    EXPECT_EQ(scb_memory(false, 0, c.in, out), CO_RC_SCB_INVALID) << c.name;
    EXPECT_EQ(out, c.written) << c.name;
  }
}

TEST(Scb, FileOperationReportsInvalidData) {
  plat::TestInstall install;
  BareTask task;
  std::string src = install.dir() + "/src", dst = install.dir() + "/dst";
  std::ofstream(src, std::ios::binary) << "\x02" "ab" "\x45";
  dc_compress d{};
  d.kind = DC_COMP_SCB;
  testing::internal::CaptureStderr();
  EXPECT_EQ(co_scb_compress(task.ctx(), 2, &d, src.c_str(), dst.c_str()), CO_RC_SCB_INVALID);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("KVXCO068E"), std::string::npos);
  std::ifstream f(dst, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "ab");
  testing::internal::CaptureStderr();
  EXPECT_EQ(co_scb_compress(task.ctx(), 1, &d, (install.dir() + "/none").c_str(), dst.c_str()), CO_RC_SCB_FILE);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("KVXCO115E"), std::string::npos);
}

}  // namespace
