// Dynamic sections: records read by their own lengths into a list, the
// driver part found behind sections of 64 KB and more, damaged lengths
// refused, and the record functions.
#include "mora/cc/cc_dys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mora/cc/cc_agdrv.h"
#include "mora/cc/tests/cc_testenv.h"

namespace {

using cf::Bytes;

class DynSections : public CcTest {
 protected:
  void TearDown() override {
    cc_free_dys_list(ctx(), &list_);
    CcTest::TearDown();
  }
  // A file whose dynamic sections are `sections`, followed by `tail`.
  Bytes with_sections(const std::vector<cf::DynSection>& sections, const Bytes& tail = cf::str("DRIVERPART")) {
    Bytes dys;
    for (const auto& s : sections) dys = cf::cat({dys, s.image()});
    cf::Envelope e;
    e.dys_length = static_cast<uint32_t>(dys.size());
    e.numdynsects = static_cast<uint16_t>(sections.size());
    return cf::cat({e.image(), dys, tail});
  }
  std::vector<const dys_summary*> records() const {
    std::vector<const dys_summary*> v;
    for (DC_LIST_ELEMENT* e = list_.first; e; e = e->next) v.push_back(static_cast<const dys_summary*>(e->data));
    return v;
  }
  DC_LIST list_{};
};

// A section whose condition is one line of `cond_len` characters.
cf::DynSection section(const std::string& name, size_t cond_len) {
  cf::DynSection s;
  s.name = name;
  s.cond_lines = {std::string(cond_len, 'c')};
  return s;
}

TEST_F(DynSections, EachRecordIsReadByItsOwnLengthWithItsParts) {
  // 3000, 5000 and 2900 bytes: 2848 + 2 + a condition of 150, 2150 and 50.
  cf::DynSection big = section("BIG", 2150);
  big.swp = {"ACME.BASE"};
  big.n_rdir = 1;
  big.mohs = {0x01020304, 7};
  big.cond_lines = {std::string(2150 - 96 - 720 - 8 - 2 - 5, 'c'), "|OS=W"};
  // With no driver part behind the sections, a reader that read every
  // record at the largest size so far would run off the end.
  ASSERT_EQ(open_bytes(with_sections({section("FIRST", 150), big, section("LAST", 50)}, {})), 0);
  ASSERT_EQ(h_.dys_length, 10900u);
  ASSERT_EQ(cc_read_dyn_sec(ctx(), &h_, &list_), 0);
  auto r = records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_STREQ(r[0]->name, "FIRST");
  EXPECT_EQ(r[0]->total_length, 3000u);
  EXPECT_EQ(r[1]->total_length, 5000u);
  EXPECT_EQ(r[2]->total_length, 2900u);
  EXPECT_STREQ(r[0]->pre_install, "pre.sh");
  EXPECT_EQ(r[0]->cond_lines_num, 1);
  EXPECT_EQ(r[0]->cond_lens[0], 150);
  EXPECT_EQ(std::string(r[0]->cond), std::string(150, 'c'));  // NUL-terminated in memory
  EXPECT_EQ(r[0]->swp, nullptr);
  EXPECT_EQ(r[0]->rdir, nullptr);
  EXPECT_EQ(r[0]->mohs, nullptr);

  const dys_summary& b = *r[1];
  EXPECT_EQ(b.cond_lines_num, 2);
  EXPECT_EQ(b.cond_lens[1], 5);
  EXPECT_EQ(std::string(b.cond).substr(b.cond_lens[0]), "|OS=W");
  ASSERT_EQ(b.numswprereqs, 1);
  Bytes base = cf::glob("ACME.BASE");
  EXPECT_EQ(std::memcmp(&b.swp[0].global_name, base.data(), 76), 0);
  ASSERT_EQ(b.numremotedirs, 1);
  EXPECT_STREQ(b.rdir[0].mounted_fs, "/mnt");
  ASSERT_EQ(b.nummohs, 2);
  EXPECT_EQ(b.mohs[0], 0x01020304u);  // little-endian in the file, the same value here
  EXPECT_EQ(b.mohs[1], 7u);
}

TEST_F(DynSections, NoSectionsGiveAnEmptyList) {
  ASSERT_EQ(open_bytes(cf::Envelope().image()), 0);
  EXPECT_EQ(cc_read_dyn_sec(ctx(), &h_, &list_), 0);
  EXPECT_EQ(list_.first, nullptr);
}

TEST_F(DynSections, TheDriverPartLiesBehindSectionsOf64KBAndMore) {
  std::vector<cf::DynSection> sections(23, section("S", 0));
  sections.push_back(section("TAIL", 2000));  // 23 x 2850 + 4850 = 70400 bytes
  cf::UnpackHeader hdr;
  hdr.numobjects = 4;
  ASSERT_EQ(open_bytes(with_sections(sections, hdr.image())), 0);
  EXPECT_EQ(h_.dys_length, 70400u);
  EXPECT_EQ(h_.drv_offset, 2752u + 70400);
  ASSERT_EQ(cc_read_dyn_sec(ctx(), &h_, &list_), 0);
  EXPECT_EQ(records().size(), 24u);
  AG_UNPK_HEADER got;
  ASSERT_EQ(cc_ag_read_hdr(ctx(), &h_, &got), 0);
  EXPECT_EQ(got.numobjects, 4);
  cc_ag_close_drv(ctx(), &h_);
}

TEST_F(DynSections, ADamagedLengthIsRefusedWithoutLooping) {
  struct Case {
    const char* what;
    int64_t total_length;
    size_t appended;  // sections appended before the damage
  };
  const Case cases[] = {
      {"zero", 0, 1},
      {"below the header", 2000, 1},
      {"past the end of the section", 100000, 1},
      {"not the sum of its parts", 2849, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cf::DynSection bad = section("BAD", 0);
    bad.total_length = c.total_length;
    Bytes file = with_sections({section("GOOD", 4), bad});
    // The envelope's dys_length counts the good record and a header.
    co::bytes::store32be(file.data() + 2548, 2854 + 2850);
    ASSERT_EQ(open_bytes(file), 0);
    EXPECT_EQ(cc_read_dyn_sec(ctx(), &h_, &list_), CC_ERR_SHORT_READ);
    EXPECT_EQ(records().size(), c.appended);
    EXPECT_LOGGED("KVXCC127E");
    cc_free_dys_list(ctx(), &list_);
    cc_close(ctx(), &h_);
  }
  // A section shorter than a header, and one whose name has no terminator.
  Bytes short_section = with_sections({section("GOOD", 4)});
  co::bytes::store32be(short_section.data() + 2548, 2854 + 100);
  ASSERT_EQ(open_bytes(short_section), 0);
  EXPECT_EQ(cc_read_dyn_sec(ctx(), &h_, &list_), CC_ERR_SHORT_READ);
  cc_free_dys_list(ctx(), &list_);
  cc_close(ctx(), &h_);
  Bytes unnamed = with_sections({section("GOOD", 4)});
  std::memset(unnamed.data() + 2752, 'n', 16);
  ASSERT_EQ(open_bytes(unnamed), 0);
  EXPECT_EQ(cc_read_dyn_sec(ctx(), &h_, &list_), CC_ERR_SHORT_READ);
  EXPECT_LOGGED("at offset 2752: text field without its terminator");
}

TEST_F(DynSections, RecordFunctionsAllocateClearAndConvert) {
  dys_summary s{};
  s.cond_length = 5, s.numswprereqs = 2, s.total_length = 3000;
  ASSERT_EQ(cc_allocate_dys_summ(ctx(), &s), 0);
  EXPECT_NE(s.cond, nullptr);
  EXPECT_EQ(s.cond_lens, nullptr);  // no lines
  EXPECT_NE(s.swp, nullptr);
  EXPECT_EQ(s.rdir, nullptr);
  EXPECT_EQ(s.mohs, nullptr);
  cc_clear_dys(ctx(), &s);
  EXPECT_EQ(s.cond, nullptr);
  EXPECT_EQ(s.swp, nullptr);
  EXPECT_EQ(s.cond_length, 0);
  EXPECT_EQ(s.numswprereqs, 0);
  EXPECT_EQ(s.total_length, 3000u);  // kept
  cc_clear_dys(ctx(), &s);
  cc_clear_dys(ctx(), nullptr);

  dyn_section h{};
  co::bytes::field_put(h.name, "N");
  h.total_length = 0x01020304, h.cond_length = 0x0506, h.nummohs = 0x0708;
  cc_dys_hton(ctx(), &h);
  const auto* b = reinterpret_cast<const uint8_t*>(&h);
  EXPECT_EQ(b[2832], 0x01);
  EXPECT_EQ(b[2835], 0x04);
  EXPECT_EQ(b[2836], 0x05);
  EXPECT_EQ(b[2844], 0x07);
  EXPECT_STREQ(h.name, "N");
  cc_dys_ntoh(ctx(), &h);
  EXPECT_EQ(h.total_length, 0x01020304u);
  EXPECT_EQ(h.nummohs, 0x0708);
}

}  // namespace
