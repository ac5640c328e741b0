// The general driver part: the unpack header, the two cursors over the
// disk-space checks and the object headers, dynamic-section names, R1.0
// object headers, and damaged records refused.
#include "mora/cc/cc_agdrv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mora/cc/tests/cc_testenv.h"
#include "mora/cc/tests/cf_samples.h"

namespace {

using cf::Bytes;

// Opens driver parts built in memory by cf, reads them back through the cc_ag readers and compares
// fields, file offsets and return codes with values worked out by hand. cc_ag_read_hdr fills the
// driver record behind h_.drv, which holds where the object headers and disk checks start and
// where the next header lies, so the record readers refuse to run before it. Names go into names_,
// a list apart from the headers. TearDown releases that list and the record before the base class
// part, even after a failed ASSERT.
class DriverPart : public CcTest {
 protected:
  void TearDown() override {
    cc_ag_free_dys_list(ctx(), &names_);
    cc_ag_close_drv(ctx(), &h_);
    CcTest::TearDown();
  }
  // h_.drv must be set, by cc_ag_open_drv or cc_ag_read_hdr. cc_ag_close_drv makes it null again,
  // so take no reference across a close.
  const AGCFHND& rec() const { return *static_cast<const AGCFHND*>(h_.drv); }
  // Each successful cc_ag_read_dys appends one element, counted here from 0. The walk has no end
  // check, so the element must exist.
  std::vector<std::string> names_of(size_t element) const {
    DC_LIST_ELEMENT* e = names_.first;
    for (size_t i = 0; i < element; ++i) e = e->next;
    std::vector<std::string> v;
    // A name field is 16 bytes and may be full: SIXTEEN_CHARS_XX leaves no room for a terminator,
    // so the length has to be given.
    for (DC_LIST_ELEMENT* n = static_cast<MOH_DYS_NAME*>(e->data)->names.first; n; n = n->next)
      v.emplace_back(co::bytes::field_get(static_cast<const char*>(n->data), 16));
    return v;
  }
  DC_LIST names_{};
};

TEST_F(DriverPart, EveryRecordReadsBackAndTheCursorsSkipTheNames) {
  ASSERT_EQ(open_bytes(cf::general_file()), 0);
  ASSERT_EQ(cc_ag_open_drv(ctx(), &h_), 0);
  AG_UNPK_HEADER hdr;
  ASSERT_EQ(cc_ag_read_hdr(ctx(), &h_, &hdr), 0);
  EXPECT_EQ(hdr.comp.kind, 2);
  EXPECT_STREQ(hdr.comp.name, "QLONLZW");
  EXPECT_STREQ(hdr.comp.parms, "-fast");
  EXPECT_EQ(hdr.comp.ccsid, 850);
  EXPECT_STREQ(hdr.scripts.preinstall, "preinst.cmd");
  EXPECT_STREQ(hdr.preactivate, "preact.cmd");
  EXPECT_EQ(hdr.numdiskchecks, 2);
  EXPECT_EQ(hdr.numobjects, 2);
  // Three headers follow, the number in totobjects and not the 2 in numobjects; the reads below
  // step through all three.
  EXPECT_EQ(hdr.totobjects, 3);
  EXPECT_EQ(hdr.secure_package, 1);
  // 3 names for the first object, none for the second and 1 for the third.
  EXPECT_EQ(hdr.totnumdys, 4u);
  // The envelope takes 2752 bytes and the unpack header 2866, so the first disk check starts at
  // 5618.
  EXPECT_EQ(rec().dsr_offset, 2752u + 2866);
  // Two checks of 280 bytes lie between: 5618 + 560 = 6178.
  EXPECT_EQ(rec().moh_offset, 6178u);

  // The two cursors interleave.
  AG_DR_CHECK dsr;
  ASSERT_EQ(cc_ag_read_dsr(ctx(), &h_, CC_READ_FIRST, &dsr), 0);
  EXPECT_STREQ(dsr.directory, "/opt");
  EXPECT_EQ(dsr.reqdspace, 100u);

  // Each header into a fresh buffer: the names of the previous one are
  // skipped all the same.
  std::vector<ag_moh_info> moh(3);
  ASSERT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_FIRST, &moh[0]), 0);
  // 6178 + 1172 is the end of the header, where its names start. The cursor has not passed the
  // names yet; the next read does that.
  EXPECT_EQ(rec().next_moh, 7350u);
  // The second check lies at 5618 + 280 = 5898, far before the header just read, so a reader
  // cannot rely on where the previous call left the file.
  ASSERT_EQ(cc_ag_read_dsr(ctx(), &h_, CC_READ_NEXT, &dsr), 0);
  EXPECT_STREQ(dsr.directory, "$(CMWORK)");
  EXPECT_EQ(dsr.reqdspace, 2000u);
  ASSERT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_NEXT, &moh[1]), 0);
  EXPECT_EQ(rec().next_moh, 7398u + 1172);  // three names: 48 bytes further
  ASSERT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_NEXT, &moh[2]), 0);
  EXPECT_STREQ(moh[0].source_name, "/src/a");
  EXPECT_STREQ(moh[1].source_name, "/src/dir");
  EXPECT_STREQ(moh[2].source_name, "/src/c");

  const ag_moh_info& a = moh[0];
  EXPECT_EQ(a.fhdr[0], 1024u);
  EXPECT_EQ(a.fhdr[1], 108u);
  EXPECT_STREQ(a.target_name, "/opt/a.txt");
  EXPECT_EQ(a.objclass, 1);
  EXPECT_EQ(a.objtype, 1);
  EXPECT_EQ(a.objaction, 1);
  // The data starts behind the last header and its one name: 8570 + 1172 + 16 = 9758.
  EXPECT_EQ(a.obj_offset, 9758u);
  EXPECT_EQ(a.obj_length, 5u);
  EXPECT_EQ(a.numdys, 3);
  EXPECT_EQ(a.names_offset, 7350u);
  EXPECT_EQ(a.file_info.size, 5u);
  EXPECT_EQ(a.file_info.vantix_file_attr, 0100644u);
  EXPECT_STREQ(a.file_info.owner_name, "root");
  EXPECT_STREQ(a.file_info.group_name, "staff");
  EXPECT_EQ(moh[1].objtype, 4);
  EXPECT_EQ(moh[2].crc, 0xDEADBEEFu);

  ASSERT_EQ(cc_ag_read_dys(ctx(), &h_, &names_, &moh[0], 0), 0);
  // The names are found through the header passed in, not through the cursor, which is past all
  // three headers by now. The last argument is the object number kept in the element.
  ASSERT_EQ(cc_ag_read_dys(ctx(), &h_, &names_, &moh[2], 2), 0);
  EXPECT_EQ(names_of(0), (std::vector<std::string>{"SECT1", "SECT2", "SIXTEEN_CHARS_XX"}));
  EXPECT_EQ(names_of(1), (std::vector<std::string>{"SECT2"}));
  const auto& second = *static_cast<const MOH_DYS_NAME*>(names_.last->data);
  EXPECT_EQ(second.moh_number, 2);
  EXPECT_EQ(second.numdys, 1);

  // A first read rewinds one cursor only.
  ASSERT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_FIRST, &moh[1]), 0);
  EXPECT_STREQ(moh[1].source_name, "/src/a");
  ASSERT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_NEXT, &moh[1]), 0);
  EXPECT_STREQ(moh[1].source_name, "/src/dir");
}

TEST_F(DriverPart, ANextBeforeAnyFirstReadsTheFirst) {
  ASSERT_EQ(open_bytes(cf::general_file()), 0);
  AG_UNPK_HEADER hdr;
  ASSERT_EQ(cc_ag_read_hdr(ctx(), &h_, &hdr), 0);  // allocates the record itself
  ag_moh_info moh;
  AG_DR_CHECK dsr;
  // The record is freshly made here, so this also shows that its cursors start out at the first
  // record.
  ASSERT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_NEXT, &moh), 0);
  EXPECT_STREQ(moh.source_name, "/src/a");
  ASSERT_EQ(cc_ag_read_dsr(ctx(), &h_, CC_READ_NEXT, &dsr), 0);
  EXPECT_STREQ(dsr.directory, "/opt");
}

TEST_F(DriverPart, WithoutDiskChecksTheFirstObjectFollowsTheHeader) {
  cf::UnpackHeader u;
  u.totobjects = 1;
  cf::ObjectHeader a;
  ASSERT_EQ(open_bytes(cf::cat({cf::Envelope().image(), u.image(), a.image()})), 0);
  AG_UNPK_HEADER hdr;
  ASSERT_EQ(cc_ag_read_hdr(ctx(), &h_, &hdr), 0);
  // With no checks to skip, the headers start at 5618 instead of the 6178 of the general file.
  EXPECT_EQ(rec().moh_offset, 2752u + 2866);
  ag_moh_info moh;
  ASSERT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_FIRST, &moh), 0);
  EXPECT_STREQ(moh.target_name, "/opt/a.txt");
}

TEST_F(DriverPart, TheCodePageReadsTheSameForEveryCompression) {
  for (uint8_t comp_type : {0, 1, 2}) {
    cf::UnpackHeader u;
    u.comp_type = comp_type, u.codepage = 1252;
    ASSERT_EQ(open_bytes(cf::cat({cf::Envelope().image(), u.image()})), 0);
    AG_UNPK_HEADER hdr;
    ASSERT_EQ(cc_ag_read_hdr(ctx(), &h_, &hdr), 0);
    EXPECT_EQ(hdr.comp.kind, comp_type);
    EXPECT_EQ(hdr.comp.ccsid, 1252) << int(comp_type);
    // h_ is used again for the next file, so the record hanging from it is released first and the
    // file closed after.
    cc_ag_close_drv(ctx(), &h_);
    cc_close(ctx(), &h_);
  }
}

TEST_F(DriverPart, RecordsBeforeTheUnpackHeaderAreRefused) {
  ASSERT_EQ(open_bytes(cf::general_file()), 0);
  ag_moh_info moh;
  AG_DR_CHECK dsr;
  EXPECT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_FIRST, &moh), CC_ERR_NO_DRV);  // no record
  ASSERT_EQ(cc_ag_open_drv(ctx(), &h_), 0);
  // An allocated record is not enough: its offsets are known only once the unpack header is read.
  EXPECT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_FIRST, &moh), CC_ERR_NO_DRV);  // header not read
  EXPECT_EQ(cc_ag_read_dsr(ctx(), &h_, CC_READ_FIRST, &dsr), CC_ERR_NO_DRV);
  EXPECT_EQ(cc_ag_close_drv(ctx(), &h_), 0);
  EXPECT_EQ(h_.drv, nullptr);
  // Closing without a record must succeed, because TearDown closes again after tests that have
  // already done so.
  EXPECT_EQ(cc_ag_close_drv(ctx(), &h_), 0);
  cc_ag_free_dys_list(ctx(), &names_);  // empty: nothing to free
}

TEST_F(DriverPart, R10ObjectHeadersAre640BytesPlacedAtOffset24) {
  cf::Envelope e;
  e.majorvers = 1;
  cf::UnpackHeader u;
  u.totobjects = 2;
  cf::ObjectHeader a, b;
  a.source = "/r10/a", a.numdys = 2;
  b.source = "/r10/b";
  // Each header is followed directly by its own names, so the second header is found only if the
  // two names of the first are skipped.
  ASSERT_EQ(open_bytes(cf::cat({e.image(), u.image(), a.r10_image(), cf::names({"S1", "S2"}), b.r10_image()})), 0);
  AG_UNPK_HEADER hdr;
  ASSERT_EQ(cc_ag_read_hdr(ctx(), &h_, &hdr), 0);
  ag_moh_info moh;
  // The filler makes sure that the zeros checked below were written by the reader and were not
  // there before.
  std::memset(&moh, 0x77, sizeof moh);
  ASSERT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_FIRST, &moh), 0);
  EXPECT_STREQ(moh.source_name, "/r10/a");
  EXPECT_EQ(moh.numdys, 2);
  // These six words fill the 24 bytes before the stored part, so they are set by the reader and
  // not taken from the 640 bytes.
  EXPECT_EQ((std::vector<uint32_t>(moh.fhdr, moh.fhdr + 6)), (std::vector<uint32_t>{1024, 108, 0, 0, 0, 0}));
  const auto* bytes = reinterpret_cast<const uint8_t*>(&moh);
  // 24 + 640 = 664: everything behind the stored part has to be cleared.
  EXPECT_EQ(std::count(bytes + 664, bytes + sizeof moh, 0), static_cast<long>(sizeof moh - 664));
  // This is 6258; the two names take 32 bytes more, so the second header is read at 6290.
  EXPECT_EQ(rec().next_moh, 2752u + 2866 + 640);
  ASSERT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_NEXT, &moh), 0);
  EXPECT_STREQ(moh.source_name, "/r10/b");
}

// In the table a dys_rc counts only when moh_rc is 0, since without a header there are no names to
// ask for.
TEST_F(DriverPart, DamagedRecordsGiveACodeAndAMessage) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    uint16_t moh_rc, dys_rc;
    const char* message;
  };
  const Case cases[] = {
      {"a target name without its terminator",
       [](Bytes& b) { std::memset(b.data() + 6178 + 280, 't', 256); }, CC_ERR_SHORT_READ, 0, "KVXCC127E"},
      {"names beyond the file", [](Bytes& b) { co::bytes::store32be(b.data() + 6178 + 828, 0x7FFFFFF0); }, 0,
       CC_ERR_SHORT_READ, "KVXCC004E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = cf::general_file();
    c.damage(b);
    ASSERT_EQ(open_bytes(b), 0);
    AG_UNPK_HEADER hdr;
    ASSERT_EQ(cc_ag_read_hdr(ctx(), &h_, &hdr), 0);
    ag_moh_info moh{};
    EXPECT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_FIRST, &moh), c.moh_rc);
    if (c.moh_rc == 0) {
      EXPECT_EQ(cc_ag_read_dys(ctx(), &h_, &names_, &moh, 0), c.dys_rc);
    }
    // Neither failure may leave a half-filled element in the list.
    EXPECT_EQ(names_.first, nullptr);
    EXPECT_LOGGED(c.message);
    cc_ag_close_drv(ctx(), &h_);
    cc_close(ctx(), &h_);
  }
  // A name count that runs past the file: the next header is a short read,
  // and the cursor stays where that header would begin.
  Bytes b = cf::general_file();
  // The largest count a 16-bit field can hold: 65535 names of 16 bytes are 1048560 bytes, a
  // product that needs more than 16 bits.
  co::bytes::store16be(b.data() + 6178 + 566, 65535);
  ASSERT_EQ(open_bytes(b), 0);
  AG_UNPK_HEADER hdr;
  ASSERT_EQ(cc_ag_read_hdr(ctx(), &h_, &hdr), 0);
  ag_moh_info moh;
  ASSERT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_FIRST, &moh), 0);
  EXPECT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_NEXT, &moh), CC_ERR_SHORT_READ);
  EXPECT_EQ(rec().next_moh, 7350u + 16 * 65535);
  // A retry must fail in the same way without adding the 1048560 bytes a second time.
  EXPECT_EQ(cc_ag_read_moh(ctx(), &h_, CC_READ_NEXT, &moh), CC_ERR_SHORT_READ);
  EXPECT_EQ(rec().next_moh, 7350u + 16 * 65535);
}

}  // namespace
