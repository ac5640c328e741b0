// The store killed (SIGKILL) in the middle of its work, in a child process
// that holds the change-management process's task: the next run resumes
// the transfer at its checkpoint without cutting what was received, and a
// store killed after its decompression goes on with the translation.
#include <csignal>

#include "agent/tests/cmps_cf_testenv.h"
#include "mora/co/compress.h"

namespace cmps_test {
namespace {

class CmpsCfKillTest : public CmpsFileTest {
 protected:
  // The saved state and checkpoint of the request in progress.
  std::pair<uint16_t, uint32_t> saved() const {
    const std::string r = msg_test::read_file(work("rrstatus"));
    EXPECT_EQ(r.size(), RRS_SIZE);
    if (r.size() != RRS_SIZE) return {0, 0};
    const auto* p = reinterpret_cast<const uint8_t*>(r.data());
    return {bytes::load16le(p + offsetof(RRS, minst)), bytes::load32le(p + offsetof(RRS, reqdata) + FS_CHECKPOINT)};
  }
  static std::string content(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
    return s;
  }
};

TEST_F(CmpsCfKillTest, AStoreKilledInItsTransferResumesAtTheCheckpoint) {
  const std::string data = content(70 * 32387);
  msg_test::write_file(server_file("big.dat"), data);
  catalogue("APP.BIG", "C:\\apps\\big.dat");
  FileReq req(STORE_REQ, 1);
  req.store(ctx(), "APP.BIG").word(FS_REPLACE_ACTION, 3).text(DN_DATA_FILE, "big.dat");
  // A slow server: 100 ms a chunk; the process dies in its 60th chunk.
  const int code = msg_test::in_child([&] {
    serve_files([](int chunk) -> uint16_t {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (chunk == 60) ::raise(SIGKILL);
      return 0;
    });
    run(req, false);
    return 0;
  });
  ASSERT_EQ(code, 128 + SIGKILL);
  const auto [state, checkpoint] = saved();
  EXPECT_EQ(state, MS_TRANSFER);
  ASSERT_GT(checkpoint, 0u) << "a checkpoint was taken in the first 5 seconds";
  ASSERT_GE(fs::file_size(c("apps/big.dat")), checkpoint);
  serve_files();
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(o.store_status, 2);
  EXPECT_EQ(peer().transfer_starts(), std::vector<uint32_t>{checkpoint}) << "the server sees the checkpoint";
  EXPECT_TRUE(msg_test::read_file(c("apps/big.dat")) == data) << "nothing before the checkpoint was cut";
}

TEST_F(CmpsCfKillTest, AStoreKilledAfterItsDecompressionResumesWithTheTranslation) {
  // A text the server sends compressed in code page 437, stored compressed
  // in 850: the process dies once the decompression is saved as done.
  dc_compress lzw{};
  lzw.kind = DC_COMP_NAMED;
  std::memcpy(lzw.name, DC_QLONLZW, sizeof DC_QLONLZW - 1);
  std::string text;
  for (int i = 0; text.size() < 6000000; ++i) {
    const std::string line = "line " + std::to_string(i % 1000) + " of the text";
    text += static_cast<char>((line.size() + 4) >> 8);
    text += static_cast<char>((line.size() + 4) & 0xFF);
    text += std::string(2, '\0') + line;
  }
  msg_test::write_file(dir() / "plain.ldat", text);
  ASSERT_EQ(co_de_compress(ctx(), CO_COMPRESS, &lzw, (dir() / "plain.ldat").c_str(), server_file("t.lzw").c_str()), 0);
  Entry e(ctx(), "APP.TXT", "C:\\apps\\t.txt", 1, 850);
  e.lzw();
  catalog_["APP.TXT"] = e;
  FileReq req(STORE_REQ, 1);
  req.store(ctx(), "APP.TXT").word(FS_REPLACE_ACTION, 3).word(FS_COMPRESS_OPT, 1).word(FS_CCSID, 437);
  std::memcpy(req.data() + FS_COMPRESSION, &lzw, sizeof lzw);
  req.text(DN_DATA_FILE, "t.lzw");
  const std::string status = work("rrstatus");
  const int code = msg_test::in_child([&] {
    serve_files();
    // A watcher kills the process as soon as the saved state says 7.
    std::thread([status] {
      for (;;) {
        const std::string r = msg_test::read_file(status);
        if (r.size() == RRS_SIZE && bytes::load16le(reinterpret_cast<const uint8_t*>(r.data()) + offsetof(RRS, minst)) ==
                                        MS_TRANSLATE)
          ::raise(SIGKILL);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }).detach();
    run(req, false);
    return 0;
  });
  ASSERT_EQ(code, 128 + SIGKILL);
  ASSERT_EQ(saved().first, MS_TRANSLATE);
  EXPECT_FALSE(fs::exists(work("decmptmp"))) << "the decompression's input went with its step";
  EXPECT_TRUE(fs::exists(work("transtmp")));
  trace_states();
  serve_files();
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(states_traced(), (std::vector<int>{MS_COMPRESS, MS_ATTRIBUTES, MS_PRODUCTS, 100}));
  EXPECT_EQ(peer().count(rb_code('G', 'F')), 0u) << "nothing is received again";
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace cmps_test
