// A new record file matches the on-disk layout byte for byte, in both byte
// orders; a file written in the other byte order reads the same.
#include <gtest/gtest.h>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_file.h"
#include "mora/rf/tests/rf_test_util.h"

namespace {

// The image of a new, closed file, built from the layout tables alone.
std::vector<uint8_t> golden(bool big, uint8_t key1type) {
  std::vector<uint8_t> f(4096, 0);
  auto put32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[off + (big ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [&](size_t off, uint16_t v) {
    for (int i = 0; i < 2; ++i) f[off + (big ? 1 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 1);  // change counter: compared apart
  const std::pair<size_t, char> sigs[] = {{4, 'V'}, {16, 'A'}, {20, 'L'}, {24, 'I'},
                                          {32, 'D'}, {40, 'A'}, {48, 'T'}, {56, '1'}};
  for (auto [off, ch] : sigs) put32(off, static_cast<uint8_t>(ch));
  put32(8, 1);           // byte-order word
  put32(12, 0);          // root of tree 0
  put32(28, 1);          // height of tree 0
  put32(36, 1);          // next unused block
  put32(44, 1);          // next record number
  put32(52, 3);          // blocks present
  put32(60, 0xFFFFFFFF); // free list empty
  f[192 + 1] = key1type;
  f[192 + 20] = 2;       // key 20: record locks, counted bytes
  put32(344, 0xFFFFFFFF);
  put32(348, 0xFFFFFFFF);
  // Block 0: an empty leaf.
  put32(1024 + 0, 0);
  put32(1024 + 4, 0xFFFFFFFF);
  put32(1024 + 8, 0xFFFFFFFF);
  put16(1024 + 12, 0);
  put16(1024 + 14, 0);
  put16(1024 + 16, 1006);
  return f;
}

uint32_t counter(const std::vector<uint8_t>& f, bool big) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{f[big ? 3 - i : i]} << (8 * i);
  return v;
}

struct Format {
  int format;
  bool big;
};

class NewFile : public ::testing::TestWithParam<Format> {};

TEST_P(NewFile, MatchesTheLayoutByteForByte) {
  rftest::TempDir dir;
  const std::string path = dir.file("f");
  const KEYDESC keys[] = {{1, 2, nullptr}, {0, 0, nullptr}};
  CFILE_PSP c{};
  ASSERT_EQ(bcreate(&c, path.c_str(), 'E', GetParam().format, keys), 0);
  ASSERT_EQ(cclose(&c), 0);
  auto got = rftest::slurp(path);
  auto want = golden(GetParam().big, 2);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_NE(counter(got, GetParam().big), 0u);
  for (size_t i = 4; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Orders, NewFile, ::testing::Values(Format{kFmtLittle, false}, Format{kFmtBig, true}),
                         [](const auto& info) { return info.param.big ? "BigEndian" : "LittleEndian"; });

// A file made by hand in each byte order opens and reads the same.
TEST(ByteOrder, HandMadeFilesOfBothOrdersReadTheSame) {
  rftest::TempDir dir;
  CFILE_PSP le{}, be{};
  for (bool big : {false, true}) {
    auto img = golden(big, 2);
    // Give the two files the same distinctive values to read back.
    auto put32 = [&](size_t off, uint32_t v) {
      for (int i = 0; i < 4; ++i) img[off + (big ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, 0x01020304);
    put32(44, 77);      // next record number
    put32(68, 12345);   // record count
    put32(1024 + 4, 0x0A0B0C0D);  // right sibling of block 0, to see the conversion
    rftest::spit(dir.file(big ? "be" : "le"), img);
  }
  const KEYDESC keys[] = {{1, 2, nullptr}, {0, 0, nullptr}};
  ASSERT_EQ(bopen(&le, dir.file("le").c_str(), 'S', 1, keys), 0);
  ASSERT_EQ(bopen(&be, dir.file("be").c_str(), 'S', 1, keys), 0);
  EXPECT_NE(le.byteorder, be.byteorder);
  for (CFILE_PSP* c : {&le, &be}) {
    EXPECT_EQ(c->chgcount, 0x01020304u);
    EXPECT_EQ(c->nextrec, 77);
    EXPECT_EQ(c->nrecs, 12345);
    EXPECT_EQ(c->nblocks, 3);
    EXPECT_EQ(c->freeblk, -1);
    EXPECT_EQ(c->tnhead, -1);
    EXPECT_EQ(c->keytype[20], 2);
    ASSERT_EQ(rdbeg(c), 0);
    ASSERT_EQ(bgetblk(c, &nb_work, 0), 0);
    NODEHDR h = nodehdr(nb_work);
    EXPECT_EQ(h.right, 0x0A0B0C0D);
    EXPECT_EQ(h.left, -1);
    EXPECT_EQ(h.free, 1006);
    EXPECT_EQ(rdend(c), 0);
    EXPECT_EQ(cclose(c), 0);
  }
}

TEST(ByteOrder, ConversionsReverseOnlyForeignOrder) {
  const uint32_t native = 1, foreign = 0x01000000;
  EXPECT_EQ(bord32(native, 0x11223344), 0x11223344);
  EXPECT_EQ(bord32(foreign, 0x11223344), 0x44332211);
  EXPECT_EQ(bord16(foreign, 0x1122), 0x2211);
  EXPECT_EQ(borddbl(foreign, borddbl(foreign, 2.5)), 2.5);
  EXPECT_NE(borddbl(foreign, 2.5), 2.5);
  EXPECT_EQ(bordflt(native, 1.5f), 1.5f);
}

}  // namespace
