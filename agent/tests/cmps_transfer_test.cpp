// The conversions of a store, each one minor state: a store resumed after
// its transfer decompresses, translates and compresses through the work
// directory's temporary files, in that order, and leaves none of them; a
// store resumed after its decompression goes on with the translation.
#include "agent/tests/cmps_cf_testenv.h"
#include "mora/co/compress.h"

namespace cmps_test {
namespace {

class CmpsTransferTest : public CmpsFileTest {
 protected:
  static dc_compress lzw() {
    dc_compress d{};
    d.kind = DC_COMP_NAMED;
    std::memcpy(d.name, DC_QLONLZW, sizeof DC_QLONLZW - 1);
    return d;
  }
  // Length-prefixed records, as the server sends text.
  static std::string ldat(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
      const size_t n = l.size() + 4;
      out += static_cast<char>(n >> 8);
      out += static_cast<char>(n & 0xFF);
      out += std::string(2, '\0');
      out += l;
    }
    return out;
  }
  // Enough alike lines to compress.
  static std::vector<std::string> lines(const std::string& word) {
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i) out.push_back(word + " line " + std::to_string(i % 10));
    return out;
  }
  static std::string local_lines(const std::string& word) {
    std::string out;
    for (const std::string& l : lines(word)) out += l + "\r\n";
    return out;
  }
  void compress_file(const std::string& text, const fs::path& to) {
    const fs::path plain = dir() / "plain.tmp";
    msg_test::write_file(plain, text);
    const dc_compress d = lzw();
    ASSERT_EQ(co_de_compress(ctx(), CO_COMPRESS, &d, plain.c_str(), to.c_str()), 0);
    fs::remove(plain);
  }
  std::string decompress_file(const fs::path& from) {
    const fs::path plain = dir() / "plain.out";
    const dc_compress d = lzw();
    EXPECT_EQ(co_de_compress(ctx(), CO_DECOMPRESS, &d, from.c_str(), plain.c_str()), 0);
    std::string text = msg_test::read_file(plain);
    fs::remove(plain);
    return text;
  }

  // A store of a text file that the server sends compressed and in code
  // page 437, kept compressed in code page 850 on this machine.
  FileReq text_store(uint16_t token) {
    Entry e(ctx(), "APP.TXT", "C:\\apps\\t.txt", 1, 850);
    e.lzw();
    catalog_["APP.TXT"] = e;
    FileReq req(STORE_REQ, token);
    req.store(ctx(), "APP.TXT").word(FS_REPLACE_ACTION, 3).word(FS_COMPRESS_OPT, 1).word(FS_CCSID, 437);
    const dc_compress d = lzw();
    std::memcpy(req.data() + FS_COMPRESSION, &d, sizeof d);
    req.text(DN_DATA_FILE, "t.txt");
    fs::create_directories(c("apps"));  // as the step before the transfer made it
    return req;
  }
};

TEST_F(CmpsTransferTest, ResumedAfterTheTransferItDecompressesTranslatesAndCompresses) {
  trace_states();
  const FileReq req = text_store(1);
  compress_file(ldat(lines("hello")), work("decmptmp"));
  leave_in_state(req, MS_DECOMPRESS);
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(o.store_status, 2);
  EXPECT_EQ(states_traced(), (std::vector<int>{MS_TRANSLATE, MS_COMPRESS, MS_ATTRIBUTES, MS_PRODUCTS, 100}));
  EXPECT_EQ(work_files(), std::vector<std::string>{}) << "no temporary file is left";
  EXPECT_EQ(decompress_file(c("apps/t.txt")), local_lines("hello"));
  EXPECT_EQ(peer().count(rb_code('G', 'F')), 0u) << "the transfer is not repeated";
}

TEST_F(CmpsTransferTest, ResumedAfterTheDecompressionItTranslatesWithoutDecompressingAgain) {
  trace_states();
  const FileReq req = text_store(1);
  msg_test::write_file(work("transtmp"), ldat(lines("after eight")));
  leave_in_state(req, MS_TRANSLATE);
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(states_traced(), (std::vector<int>{MS_COMPRESS, MS_ATTRIBUTES, MS_PRODUCTS, 100}));
  EXPECT_EQ(decompress_file(c("apps/t.txt")), local_lines("after eight"));
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

TEST_F(CmpsTransferTest, AFailedConversionMarksTheStoreFailedAndLeavesNoFile) {
  // The decompression's input is not compressed data: the step fails, its
  // input goes, and nothing stands under the stored name.
  const FileReq req = text_store(1);
  msg_test::write_file(work("decmptmp"), "not compressed at all");
  leave_in_state(req, MS_DECOMPRESS);
  const Outcome o = run(req);
  EXPECT_EQ(o.cm.substr(0, 1), "2");
  EXPECT_EQ(o.store_status, 3);
  EXPECT_EQ(o.failed_part, 3);
  EXPECT_EQ(work_files(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(c("apps/t.txt")));
}

TEST_F(CmpsTransferTest, CompressionDecisionAsATable) {
  dc_compress a = lzw(), b = lzw(), user{}, scb1{}, scb2{};
  user.kind = DC_COMP_NAMED;
  std::memcpy(user.name, "MYZIP", 5);
  scb1.kind = scb2.kind = DC_COMP_SCB;
  scb1.name[0] = 'a';
  scb2.name[0] = 'b';
  struct Case {
    uint16_t source, target, xlate;
    const dc_compress *sd, *td;
    uint16_t compress, decompress;
  } cases[] = {
      {1, 1, 0, &a, &b, 0, 0},       {1, 1, 1, &a, &b, 1, 1},     {1, 1, 0, &a, &user, 1, 1},
      {1, 1, 0, &scb1, &scb2, 1, 1}, {1, 1, 0, &scb1, &scb1, 0, 0}, {0, 1, 0, &a, &a, 1, 0},
      {1, 0, 0, &a, &a, 0, 1},       {1, 2, 0, &a, &a, 0, 0},     {0, 0, 1, &a, &a, 0, 0},
      {2, 0, 0, &a, &a, 0, 1},       {2, 1, 0, &a, &a, 1, 0},     {2, 2, 0, &a, &a, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.source) + "->" + std::to_string(k.target) + " xlate " + std::to_string(k.xlate));
    uint16_t compress = 9, decompress = 9;
    chk_compression(cm(), k.source, k.target, k.xlate, k.sd, k.td, &compress, &decompress);
    EXPECT_EQ(compress, k.compress);
    EXPECT_EQ(decompress, k.decompress);
  }
}

}  // namespace
}  // namespace cmps_test
