// The conversions of a store, each one minor state: a store resumed after
// its transfer decompresses, translates and compresses through the work
// directory's temporary files, in that order, and leaves none of them; a
// store resumed after its decompression goes on with the translation.
#include <csignal>

#include "agent/tests/cmps_cf_testenv.h"
#include "mora/cc/cc_transfer.h"
#include "mora/cc/tests/cf_fixture.h"
#include "mora/co/compress.h"
#include "platform/test_install.h"

namespace cmps_test {
namespace {

class CmpsTransferTest : public CmpsFileTest {
 protected:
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

TEST_F(CmpsTransferTest, AWriteThatFailsMidwayInALargeDecompressionFailsTheStoreWithItsSenses) {
  // A file of 6 MB that the server sends compressed and the store keeps
  // plain, resumed at its decompression: the decompression's writes are
  // nearly all the run's, so the middle one is among them.
  std::string text;
  for (int i = 0; text.size() < 6000000; ++i) text += "line " + std::to_string(i % 1000) + " of the text\n";
  Entry e(ctx(), "APP.BIG", "C:\\apps\\big.txt");
  catalog_["APP.BIG"] = e;
  FileReq req(STORE_REQ, 1);
  req.store(ctx(), "APP.BIG").entry(e).word(FS_REPLACE_ACTION, 3).word(FS_COMPRESS_OPT, 1).text(DN_DATA_FILE, "big");
  const dc_compress d = lzw();
  std::memcpy(req.data() + FS_COMPRESSION, &d, sizeof d);
  fs::create_directories(c("apps"));
  auto resumed_with_writes_failing_at = [&](long at, int err) {
    compress_file(text, work("decmptmp"));
    leave_in_state(req, MS_DECOMPRESS);
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = at, .layers = plat::kFaultFiles,
                     .ops = plat::kFaultWrite, .err = err});
    const Outcome o = run(req);
    const long writes = plat::fault_points();
    plat::fault_disarm();
    return std::make_pair(o, writes);
  };
  const auto [whole, writes] = resumed_with_writes_failing_at(1L << 40, EIO);
  ASSERT_EQ(whole.cm, "0 0000/0000");
  ASSERT_TRUE(msg_test::read_file(c("apps/big.txt")) == text);
  ASSERT_GT(writes, 80);
  struct Case {
    int err;
    const char* cm;
  };
  for (const Case& k : {Case{ENOSPC, "2 084C/0006"}, Case{EIO, "2 085C/0000"}}) {
    SCOPED_TRACE(k.err);
    fs::remove(c("apps/big.txt"));
    const Outcome o = resumed_with_writes_failing_at(writes / 2, k.err).first;
    EXPECT_EQ(o.cm, k.cm);
    EXPECT_EQ(o.store_status, 3);
    EXPECT_EQ(o.failed_part, 3);
    EXPECT_FALSE(fs::exists(c("apps/big.txt")));
    EXPECT_EQ(work_files(), std::vector<std::string>{});
  }
}

TEST_F(CmpsTransferTest, AStoreThatDecompressesTranslatesAndCompressesPassesEveryState) {
  trace_states();
  serve_files();
  compress_file(ldat(lines("hello")), server_file("t.txt"));
  const Outcome o = run(text_store(1));
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(o.store_status, 2);
  EXPECT_EQ(states_traced(), (std::vector<int>{MS_PREPARE, MS_TRANSFER, MS_DECOMPRESS, MS_TRANSLATE, MS_COMPRESS,
                                               MS_ATTRIBUTES, MS_PRODUCTS, 100}));
  EXPECT_EQ(work_files(), std::vector<std::string>{});
  EXPECT_EQ(decompress_file(c("apps/t.txt")), local_lines("hello"));
  EXPECT_EQ(peer().transfer_starts(), std::vector<uint32_t>{0});
}

TEST_F(CmpsTransferTest, AFileCompressedAlikeAtBothEndsIsReceivedIntoItsName) {
  trace_states();
  serve_files();
  compress_file(std::string(100000, 'z'), server_file("z.bin"));
  Entry e(ctx(), "APP.Z", "C:\\apps\\z.bin", 1);
  e.lzw();
  catalog_["APP.Z"] = e;
  FileReq req(STORE_REQ, 1);
  req.store(ctx(), "APP.Z").word(FS_REPLACE_ACTION, 3).word(FS_COMPRESS_OPT, 1).text(DN_DATA_FILE, "z.bin");
  const dc_compress d = lzw();
  std::memcpy(req.data() + FS_COMPRESSION, &d, sizeof d);
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(states_traced(), (std::vector<int>{MS_PREPARE, MS_TRANSFER, MS_ATTRIBUTES, MS_PRODUCTS, 100}));
  EXPECT_TRUE(msg_test::read_file(c("apps/z.bin")) == msg_test::read_file(server_file("z.bin")));
}

TEST_F(CmpsTransferTest, AFetchWhoseCompressionDoesNotCompressSendsThePlainFile) {
  serve_files();
  const std::string noise = "too short to compress";
  put(c("apps/noise.bin"), noise);
  FileReq req(FETCH_REQ, 1);
  req.fetch(ctx(), "APP.N").entry(Entry(ctx(), "APP.N", "C:\\apps\\noise.bin")).word(FS_COMPRESS_OPT, 1);
  const dc_compress d = lzw();
  std::memcpy(req.data() + FS_COMPRESSION, &d, sizeof d);
  req.text(DN_DATA_FILE, "noise.bin");
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(o.fetch_status, 2);
  EXPECT_EQ(bytes::load16le(o.report() + RPT_FETCH_REQ + FS_COMPRESS_OPT), 0) << "the server gets it plain";
  EXPECT_TRUE(msg_test::read_file(server_file("noise.bin")) == noise) << fs::file_size(server_file("noise.bin"));
  EXPECT_EQ(work_files(), std::vector<std::string>{});
  EXPECT_EQ(peer().count(rb_code('Q', 'C')), 0u) << "a catalogued fetch asks nothing before its transfer";
  // A file that compresses goes compressed.
  put(c("apps/text.txt"), local_lines("fetch"));
  FileReq text(FETCH_REQ, 2);
  text.fetch(ctx(), "APP.T").entry(Entry(ctx(), "APP.T", "C:\\apps\\text.txt")).word(FS_COMPRESS_OPT, 1);
  std::memcpy(text.data() + FS_COMPRESSION, &d, sizeof d);
  text.text(DN_DATA_FILE, "text.lzw");
  const Outcome t = run(text);
  EXPECT_EQ(t.cm, "0 0000/0000");
  EXPECT_EQ(bytes::load16le(t.report() + RPT_FETCH_REQ + FS_COMPRESS_OPT), 1);
  EXPECT_EQ(decompress_file(server_file("text.lzw")), local_lines("fetch"));
}

// A fetch of a text kept compressed in code page 850 and sent compressed
// in 437 (decompressed, translated and compressed again in the work
// directory) killed at each flush and rename of its run: the restart sends
// the text, also after a stop as the state after a conversion was being
// saved, when that conversion's input had to be there still.
TEST_F(CmpsTransferTest, AFetchKilledAtEachFlushAndRenameOfItsConversionsSendsTheText) {
  constexpr unsigned kPoints = plat::kFaultFlush | plat::kFaultRename | plat::kFaultDirFlush;
  const std::string sent = ldat(lines("fetch"));
  fs::create_directories(c("apps"));
  const auto request = [this](uint16_t token) {
    compress_file(local_lines("fetch"), c("apps/t.txt"));
    Entry e(ctx(), "APP.TXT", "C:\\apps\\t.txt", 1, 850);
    e.lzw();
    FileReq req(FETCH_REQ, token);
    req.fetch(ctx(), "APP.TXT").entry(e).word(FS_COMPRESS_OPT, 1).word(FS_CCSID, 437);
    const dc_compress d = lzw();
    std::memcpy(req.data() + FS_COMPRESSION, &d, sizeof d);
    req.text(DN_DATA_FILE, "t.lzw");
    return req;
  };
  const auto run_killed = [this](const FileReq& req, long at) {
    return run_killed_at(req, at, [this] { serve_files(); }, kPoints);
  };
  // The first request of an installation makes its files; the second
  // passes the points as every later one does, and is counted.
  uint16_t token = 1;
  for (; token <= 2; ++token) {
    fs::remove(server_file("t.lzw"));
    ASSERT_EQ(run_killed(request(token), 0), 0);
    ASSERT_EQ(decompress_file(server_file("t.lzw")), sent);
  }
  const long points = killed_run_writes();
  ASSERT_GT(points, 3);
  ASSERT_LT(points, 60) << "the loop stays bounded";
  for (long at = 1; at <= points; ++at) {
    SCOPED_TRACE("killed at point " + std::to_string(at) + " of " + std::to_string(points));
    fs::remove(server_file("t.lzw"));
    const FileReq req = request(token++);
    // A run may pass fewer points than the one counted, and then passed
    // them all.
    const int first = run_killed(req, at);
    if (first != 0) {
      ASSERT_EQ(first, 128 + SIGKILL);
      ASSERT_EQ(run_killed(req, 0), 0);
    }
    EXPECT_EQ(decompress_file(server_file("t.lzw")), sent);
    EXPECT_EQ(work_files(), std::vector<std::string>{});
  }
}

TEST_F(CmpsTransferTest, ALostLinkResumesTheFetchAtItsCheckpoint) {
  // A server takes the first two durable spans at once, then slowly loses
  // the link 6 seconds later: a checkpoint was taken past the second span,
  // when the first was flushed, and the next session sends from its end.
  constexpr int kFastChunks = 2 * CC_DURABLE_SPAN / 32383 + 1;  // a 'PF' piece carries at most 32,383 bytes
  auto lose = std::make_shared<bool>(true);
  serve_files([lose](int chunk) -> uint16_t {
    if (!*lose || chunk < kFastChunks) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return chunk == kFastChunks + 60 ? kXport : 0;
  });
  const std::string big = local_lines("resume") + std::string(2 * CC_DURABLE_SPAN + 3000000, 'r');
  put(c("apps/big.dat"), big);
  FileReq req(FETCH_REQ, 1);
  req.fetch(ctx(), "APP.BIG").entry(Entry(ctx(), "APP.BIG", "C:\\apps\\big.dat")).text(DN_DATA_FILE, "big.dat");
  const auto started = std::chrono::steady_clock::now();
  run(req, false);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  const uint32_t checkpoint = bytes::load32le(w()->rrs.reqdata + FS_CHECKPOINT);
  EXPECT_EQ(w()->rrs.minst, MS_TRANSFER);
  EXPECT_EQ(checkpoint, CC_DURABLE_SPAN);
  EXPECT_GE(w()->n_checkpoints, 1u);
  EXPECT_LE(w()->n_checkpoints, seconds.count() / 5) << "at most one save per 5 seconds";
  *lose = false;
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(peer().transfer_starts(), (std::vector<uint32_t>{0, checkpoint}));
  EXPECT_TRUE(msg_test::read_file(server_file("big.dat")) == big) << fs::file_size(server_file("big.dat"));
}

TEST_F(CmpsTransferTest, ADiskTooSmallFailsTheStoreWithTheTransferSenses) {
  KVX_NEEDS_TEST_BUILD("disk-free cap (KVX_DISK_FREE_BYTES)");
  serve_files();
  msg_test::write_file(server_file("big.bin"), std::string(200000, 'b'));
  catalogue("APP.BIG", "C:\\apps\\big.bin");
  FileReq req(STORE_REQ, 1);
  req.store(ctx(), "APP.BIG").word(FS_REPLACE_ACTION, 3).text(DN_DATA_FILE, "big.bin");
  ::setenv("KVX_DISK_FREE_BYTES", "1000", 1);
  const Outcome o = run(req);
  ::unsetenv("KVX_DISK_FREE_BYTES");
  EXPECT_EQ(o.cm, "2 084C/0006");
  EXPECT_EQ(o.store_status, 3);
  EXPECT_EQ(o.failed_part, 3);
  EXPECT_FALSE(fs::exists(c("apps/big.bin")));
}

TEST_F(CmpsTransferTest, ASoftwareChangeFileTheServerLacksGetsItsProductsCatalogued) {
  // A change file with two products, one with two filesets; the server has
  // no product record of it ('QE' finds none), so the store sends them.
  cf::Envelope env;
  const cf::Bytes products = cf::cat({cf::product("EDITOR", 1, "", {{"CORE", "1.0", "Core"}, {"DOC", "", ""}}),
                                      cf::product("VIEWER", 0, "", {})});
  env.productslen = static_cast<uint32_t>(products.size());
  cf::write(server_file("tool.cf"), cf::cat({env.image(), products}));
  serve_files();
  std::vector<std::pair<uint16_t, uint16_t>> added;  // record type, records
  peer().answer(rb_code('A', 'M'), [&added](std::span<uint8_t> b) {
    added.emplace_back(bytes::load16le(b.data() + 30), bytes::load16le(b.data() + 34));
    return uint16_t(0);
  });
  Entry e(ctx(), "ACME.TOOL.REF", "C:\\apps\\tool.cf");
  e.type(CE_SOFTWARE_CF);
  catalog_["ACME.TOOL.REF"] = e;
  FileReq req(STORE_REQ, 1);
  req.store(ctx(), "ACME.TOOL.REF").entry(e).word(FS_REPLACE_ACTION, 3).text(DN_DATA_FILE, "tool.cf");
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(o.store_status, 2);
  EXPECT_EQ(added, (std::vector<std::pair<uint16_t, uint16_t>>{{26, 2}, {27, 2}}));
  size_t product_queries = 0;
  for (const auto& x : peer().exchanges())
    if (x.code == RB_QUERY_ENTRY && bytes::load16le(x.sent.data() + RB_QE_REC_TYPE) == 26) ++product_queries;
  EXPECT_EQ(product_queries, 1u);
  // Resumed in the product state, it catalogues without asking first.
  added.clear();
  FileReq again(STORE_REQ, 2);
  again.store(ctx(), "ACME.TOOL.REF").entry(e).word(FS_REPLACE_ACTION, 3).text(DN_DATA_FILE, "tool.cf");
  leave_in_state(again, MS_PRODUCTS);
  EXPECT_EQ(run(again).cm, "0 0000/0000");
  EXPECT_EQ(added.size(), 2u);
  size_t queries_after = 0;
  for (const auto& x : peer().exchanges())
    if (x.code == RB_QUERY_ENTRY && bytes::load16le(x.sent.data() + RB_QE_REC_TYPE) == 26) ++queries_after;
  EXPECT_EQ(queries_after, product_queries) << "no product query after a restart in that state";
  // A file that is no software change file ends after its attributes.
  added.clear();
  catalogue("APP.PLAIN", "C:\\apps\\plain.cf");
  FileReq plain(STORE_REQ, 3);
  plain.store(ctx(), "APP.PLAIN").word(FS_REPLACE_ACTION, 3).text(DN_DATA_FILE, "tool.cf");
  EXPECT_EQ(run(plain).cm, "0 0000/0000");
  EXPECT_TRUE(added.empty());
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
