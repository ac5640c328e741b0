// The CID driver part: its three pieces read back field by field (numbers
// little-endian), the response files written out numbered in entry order
// with their tokens substituted, and pieces cut short.
#include "mora/cc/cc_cid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/cc/tests/cc_testenv.h"
#include "mora/cc/tests/cf_samples.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"

namespace {

namespace fs = std::filesystem;
using cf::Bytes;

// Reads the three pieces of a CID driver part from images built by cf and has the response files
// written out into the work area of the configuration. The respfiles helper opens an image, reads
// the response header and passes it on with the token list and a temporary directory. The work
// area and temp_ are kept apart, so a test can check the finished RSPFILE files in one and that
// nothing is left in the other. h_ stays open after the helper, so a test closes it before opening
// the next image.
class Cid : public CcTest {
 protected:
  void SetUp() override {
    CcTest::SetUp();
    work_ = static_cast<const BN_CFG*>(co_croca(ctx(), 1))->work_area;
    fs::create_directories(work_);
    // The tests check which of these files exist, so leftovers of an earlier test would mislead
    // them.
    for (int i = 1; i <= 9; ++i) fs::remove(rspfile(i));
    temp_ = dir() + "/tmp";
    fs::create_directories(temp_);
  }
  std::string rspfile(int n) const { return (fs::path(work_) / ("RSPFILE" + std::to_string(n))).string(); }
  // Opens the file and writes its response files out.
  uint16_t respfiles(const Bytes& file, const std::string& temp_dir) {
    // The helper returns a value, and the ASSERT macros work only in functions returning void; a
    // failure here is recorded and the run goes on.
    EXPECT_EQ(open_bytes(file), 0);
    CID_RSP_HEADER rsp;
    EXPECT_EQ(cc_read_cid_rsphdr(ctx(), &h_, &rsp), 0);
    return cc_read_cid_respfiles(ctx(), &rsp, &h_, temp_dir.c_str(), tokens());
  }
  // DIR=/opt and USER=ops, sorted as the substitution needs.
  const CO_TOKEN_LIST* tokens() {
    // The list lives in tokens_, so the pointer returned holds only until the next call.
    tokens_.assign(co_token_list_size(2), 0);
    auto* list = reinterpret_cast<CO_TOKEN_LIST*>(tokens_.data());
    list->count = 2;
    co::bytes::field_put(co_token_defs(list)[0].name, "DIR");
    co::bytes::field_put(co_token_defs(list)[0].value, "/opt");
    co::bytes::field_put(co_token_defs(list)[1].name, "USER");
    co::bytes::field_put(co_token_defs(list)[1].value, "ops");
    return list;
  }
  std::string work_, temp_;
  std::vector<unsigned char> tokens_;
};

TEST_F(Cid, ThePiecesReadBackFieldByField) {
  ASSERT_EQ(open_bytes(cf::cid_file({"abc", "", "de"}, 2)), 0);
  ASSERT_EQ(cc_cid_open_drv(ctx(), &h_), 0);
  CID_UNPK_HEADER hdr;
  ASSERT_EQ(cc_read_cid_unpk_hdr(ctx(), &h_, &hdr), 0);
  EXPECT_STREQ(hdr.scripts.preinstall, "script0");
  EXPECT_STREQ(hdr.scripts.postuninstall, "script7");
  // Unlike the general driver part, this one keeps no record behind the handle, even after
  // cc_cid_open_drv.
  EXPECT_EQ(h_.drv, nullptr);
  CID_PROFILE prof;
  ASSERT_EQ(cc_read_cid_info(ctx(), &h_, &prof), 0);
  EXPECT_STREQ(prof.install.program, "setup.exe");
  EXPECT_STREQ(prof.install.parameters, "/s /r");
  EXPECT_STREQ(prof.install.workdir, "/inst");
  EXPECT_STREQ(prof.install.rspfile, "setup.rsp");
  EXPECT_STREQ(prof.backup.program, "backup.exe");
  EXPECT_STREQ(prof.remove.program, "");
  EXPECT_STREQ(prof.uninstall.program, "uninst.exe");
  EXPECT_STREQ(prof.maint[1].program, "fix2.exe");
  EXPECT_STREQ(prof.maint[2].program, "");
  // Read in the wrong byte order this would be 512.
  EXPECT_EQ(prof.maint_count, 2);  // stored as 02 00
  CID_RSP_HEADER rsp;
  ASSERT_EQ(cc_read_cid_rsphdr(ctx(), &h_, &rsp), 0);
  EXPECT_EQ(rsp.offset[0], cf::kCidData);
  EXPECT_EQ(rsp.length[0], 3u);
  // The contents lie end to end and the empty entry 1 takes no room, so entry 2 starts right
  // behind the 3 bytes of "abc".
  EXPECT_EQ(rsp.offset[2], cf::kCidData + 3);
  EXPECT_EQ(rsp.length[2], 2u);
  // An entry without data still has an offset, here the end of all data: 3 + 2 = 5.
  EXPECT_EQ(rsp.offset[8], cf::kCidData + 5);
  EXPECT_EQ(cc_cid_close_drv(ctx(), &h_), 0);
}

TEST_F(Cid, ResponseFilesAreNumberedByTheEntriesThatHaveOne) {
  struct Case {
    const char* what;
    std::vector<std::string> contents;
    std::vector<std::string> written;  // RSPFILE1, RSPFILE2, ...
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"only maintenance program 3", {"", "", "", "PATH=$(DIR)\nWHO=$(USER) $(NONE)\n"},
       {"PATH=/opt\nWHO=ops $(NONE)\n"}},
      {"install, then maintenance 1 and 3", {"inst $(DIR)", "one", "", "three"}, {"inst /opt", "one", "three"}},
  };
  // The order of the cases matters: only RSPFILE1 is reset in each round, so a case that writes
  // more files must come after those that write fewer, or the check for the next number would find
  // an old file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cf::write(rspfile(1), cf::str("stale"));
    ASSERT_EQ(respfiles(cf::cid_file(c.contents), temp_), 0);
    for (size_t i = 0; i < c.written.size(); ++i) {
      auto got = cf::read(rspfile(static_cast<int>(i + 1)));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), got.size()), c.written[i]);
    }
    // With nothing to write, RSPFILE1 is left untouched; otherwise the number after the last one
    // written must not exist.
    EXPECT_EQ(fs::exists(rspfile(static_cast<int>(c.written.size()) + 1)), c.written.empty());  // the stale one
    EXPECT_TRUE(fs::is_empty(temp_)) << "temporary files left";
    cc_close(ctx(), &h_);
  }
}

TEST_F(Cid, ATemporaryDirectoryEndingInASeparatorGetsNoSecond) {
  ASSERT_EQ(respfiles(cf::cid_file({"x"}), temp_ + "/"), 0);
  EXPECT_TRUE(fs::exists(rspfile(1)));
  EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(Cid, PiecesCutShortAreShortReads) {
  Bytes cut = cf::cid_file({});
  // The cut at 10618 leaves the unpack header whole and ends inside the profile, so only the
  // second read fails.
  cut.resize(2752 + 2866 + 5000);
  ASSERT_EQ(open_bytes(cut), 0);
  CID_UNPK_HEADER hdr;
  EXPECT_EQ(cc_read_cid_unpk_hdr(ctx(), &h_, &hdr), 0);
  CID_PROFILE prof;
  EXPECT_EQ(cc_read_cid_info(ctx(), &h_, &prof), CC_ERR_SHORT_READ);
  EXPECT_LOGGED("KVXCC004E");
  cc_close(ctx(), &h_);

  // A response file that the change file does not hold whole is refused,
  // not written shorter.
  Bytes short_rsp = cf::cid_file({"0123456789"});
  // The response header still says 10 bytes while only 6 are left.
  short_rsp.resize(short_rsp.size() - 4);
  EXPECT_EQ(respfiles(short_rsp, temp_), CC_ERR_SHORT_READ);
  EXPECT_LOGGED("response file outside the change file");
  EXPECT_FALSE(fs::exists(rspfile(1)));

  // A script without its terminator.
  cc_close(ctx(), &h_);
  Bytes unterminated = cf::cid_file({});
  // The first script field is 48 bytes into the unpack header, and filling all its 256 bytes
  // removes the terminator. The message gives the place in the file: 2752 + 48 = 2800.
  std::memset(unterminated.data() + 2752 + 48, 's', 256);
  ASSERT_EQ(open_bytes(unterminated), 0);
  EXPECT_EQ(cc_read_cid_unpk_hdr(ctx(), &h_, &hdr), CC_ERR_SHORT_READ);
  EXPECT_LOGGED("at offset 2800");
}

}  // namespace
