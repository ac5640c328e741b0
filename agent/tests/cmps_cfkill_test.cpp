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
  // `data` on the server, compressed ("big.lzw"), and a store of it that
  // this machine keeps plain (C:\apps\big.dat): long enough for the
  // decoding to follow its transfer.
  void serve_packed(const std::string& data) {
    msg_test::write_file(dir() / "plain.tmp", data);
    const dc_compress d = lzw();
    ASSERT_EQ(co_de_compress(ctx(), CO_COMPRESS, &d, (dir() / "plain.tmp").c_str(), server_file("big.lzw").c_str()),
              0);
    fs::remove(dir() / "plain.tmp");
    catalogue("APP.BIG", "C:\\apps\\big.dat");
    fs::create_directories(c("apps"));
  }
  FileReq packed_store(uint16_t token) {
    FileReq req(STORE_REQ, token);
    req.store(ctx(), "APP.BIG").word(FS_REPLACE_ACTION, 3).word(FS_COMPRESS_OPT, 1).text(DN_DATA_FILE, "big.lzw");
    const dc_compress d = lzw();
    std::memcpy(req.data() + FS_COMPRESSION, &d, sizeof d);
    return req;
  }
  // The takes of a decoding that followed its transfer, once traced
  // (trace_only(TRC_CO)).
  size_t takes_traced() const {
    const std::string t = msg_test::read_file(dir() / "kvxtrc1");
    size_t n = 0;
    for (size_t at = t.find("decoded as it was written"); at != std::string::npos; at = t.find("decoded as", at + 1)) ++n;
    return n;
  }
  void expect_stored(const std::string& data) {
    EXPECT_TRUE(msg_test::read_file(c("apps/big.dat")) == data);
    EXPECT_EQ(work_files(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(work("decodtmp"))) << "the decoded data went with the request";
  }
};

TEST_F(CmpsCfKillTest, AStoreKilledInItsTransferResumesAtTheCheckpoint) {
  const std::string data = content(150 * 32387);
  msg_test::write_file(server_file("big.dat"), data);
  catalogue("APP.BIG", "C:\\apps\\big.dat");
  FileReq req(STORE_REQ, 1);
  req.store(ctx(), "APP.BIG").word(FS_REPLACE_ACTION, 3).text(DN_DATA_FILE, "big.dat");
  // A slow server: 100 ms a chunk. The process dies in the chunk after its
  // first checkpoint past the start is on disk, at the latest in chunk 140,
  // ten before the end.
  const fs::path status = work("rrstatus");
  const int code = msg_test::in_child([&] {
    serve_files([&status](int chunk) -> uint16_t {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string r = msg_test::read_file(status);
      const bool checkpointed =
          r.size() == RRS_SIZE &&
          bytes::load32le(reinterpret_cast<const uint8_t*>(r.data()) + offsetof(RRS, reqdata) + FS_CHECKPOINT) > 0;
      if (checkpointed || chunk == 140) ::raise(SIGKILL);
      return 0;
    });
    run(req, false);
    return 0;
  });
  ASSERT_EQ(code, 128 + SIGKILL);
  const auto [state, checkpoint] = saved();
  EXPECT_EQ(state, MS_TRANSFER);
  ASSERT_GT(checkpoint, 0u) << "a checkpoint past the start was taken before chunk 140";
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
  EXPECT_TRUE(fs::exists(work("transtmp")));
  trace_states();
  serve_files();
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(states_traced(), (std::vector<int>{MS_COMPRESS, MS_ATTRIBUTES, MS_PRODUCTS, 100}));
  EXPECT_EQ(peer().count(rb_code('G', 'F')), 0u) << "nothing is received again";
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

TEST_F(CmpsCfKillTest, AStoreKilledWhileItsDecodingFollowsTheTransferStoresTheDataAfterTheRestart) {
  const std::string data = content(6u << 20);
  serve_packed(data);
  const FileReq req = packed_store(1);
  // The process dies in its transfer once the decoding beside it has
  // written some of its data (at the latest in the chunk before the last).
  const fs::path decoded = work("decodtmp");
  const int chunks = int(fs::file_size(server_file("big.lzw")) / 32000);
  ASSERT_GT(chunks, 8);
  const int code = msg_test::in_child([&] {
    serve_files([&decoded, chunks](int chunk) -> uint16_t {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::error_code ec;
      const auto size = fs::file_size(decoded, ec);
      if ((!ec && size > 0) || chunk == chunks - 1) ::raise(SIGKILL);
      return 0;
    });
    run(req, false);
    return 0;
  });
  ASSERT_EQ(code, 128 + SIGKILL);
  EXPECT_EQ(saved().first, MS_TRANSFER);
  ASSERT_GT(fs::file_size(decoded), 0u) << "the decoding followed the transfer";
  trace_states();
  serve_files();
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(states_traced(), (std::vector<int>{MS_DECOMPRESS, MS_ATTRIBUTES, MS_PRODUCTS, 100}));
  expect_stored(data);
}

// Killed or cut off at each flush and rename of the store while its
// decoding follows the transfer (the transfer's end, the state records',
// the take's flush, rename and directory flush, then the saves of the
// states after it): the restart never takes what the stopped process
// decoded, and ends with the data, also when it stopped as the state after
// the decompression was being saved.
TEST_F(CmpsCfKillTest, AStoreStoppedAtEachFlushAndRenameWhileItsDecodingFollowsTheTransferEndsWithTheData) {
  constexpr unsigned kPoints = plat::kFaultFlush | plat::kFaultRename | plat::kFaultDirFlush;
  const std::string data = content(5u << 20);
  serve_packed(data);
  trace_only(TRC_CO);
  const auto run_stopped_at = [this](const FileReq& req, long at, plat::FaultMode mode) {
    return run_killed_at(req, at, [this] { serve_files(); }, kPoints, mode);
  };
  // The first request of an installation makes its files; the second
  // passes the points as every later one does, and is counted.
  uint16_t token = 1;
  for (; token <= 2; ++token) {
    fs::remove(c("apps/big.dat"));
    ASSERT_EQ(run_stopped_at(packed_store(token), 0, plat::FaultMode::kill), 0);
    expect_stored(data);
  }
  ASSERT_EQ(takes_traced(), 2u) << "each decompression took the data decoded beside its transfer";
  const long points = killed_run_writes();
  ASSERT_GT(points, 4);
  ASSERT_LT(points, 60) << "the loop stays bounded";
  for (const plat::FaultMode mode : {plat::FaultMode::kill, plat::FaultMode::powercut}) {
    bool in_place = false;
    for (long at = 1; at <= points; ++at) {
      SCOPED_TRACE((mode == plat::FaultMode::kill ? "killed at point " : "cut off at point ") + std::to_string(at) +
                   " of " + std::to_string(points));
      fs::remove(c("apps/big.dat"));
      const FileReq req = packed_store(token++);
      // A run may pass fewer points than the one counted, and then passed
      // them all.
      const int first = run_stopped_at(req, at, mode);
      if (first == 0) {
        expect_stored(data);
        break;
      }
      ASSERT_EQ(first, 128 + SIGKILL);
      in_place = in_place || fs::exists(c("apps/big.dat"));
      ASSERT_EQ(run_stopped_at(req, 0, plat::FaultMode::kill), 0);
      expect_stored(data);
    }
    EXPECT_TRUE(in_place) << "the loop reached the take";
  }
}

// The delete killed (SIGKILL, the whole process) at each of its writes, and
// once when its report is being sent: a delete resumes from the server's
// copy of the request, which holds neither the delete's status nor the
// file's date and time, yet its report has them as a run without the kill.
class CmpsDeleteKillTest : public CmpsCfKillTest {
 protected:
  static constexpr long kAtReport = -1;
  // Runs `req` in a child killed at write `kill_at` (0: not killed;
  // kAtReport: in the server's answer to its report).
  int run_child(const FileReq& req, long kill_at) {
    if (kill_at != kAtReport) return run_killed_at(req, kill_at);
    return run_killed_at(req, 0, [this] {
      peer().answer(rb_code('P', 'R'), [](std::span<uint8_t>) -> uint16_t {
        ::raise(SIGKILL);
        return 0;
      });
    });
  }
  // What the last report says of the delete: result, status, date and time.
  std::string reported() const {
    const std::vector<uint8_t> block = killed_run_block();
    if (block.empty()) return "no report";
    const Outcome o = outcome_of(block);
    const uint8_t* n = o.names();
    char text[80];
    std::snprintf(text, sizeof text, "%s status %u on %u-%u-%u at %u:%u:%u", o.cm.c_str(), o.delete_status,
                  bytes::load16le(n + DN_DEL_DATE), n[DN_DEL_DATE + 2], n[DN_DEL_DATE + 3], n[DN_DEL_TIME],
                  n[DN_DEL_TIME + 1], n[DN_DEL_TIME + 2]);
    return text;
  }
  FileReq request(uint16_t token) {
    put(c("apps/old.dat"));
    stamp(c("apps/old.dat"));
    FileReq req(DELETE_REQ, token);
    req.remove(ctx(), "APP.OLD").opt(DN_DELETE_OPTS, FS_RETURN_DATE | FS_RETURN_TIME);
    return req;
  }
};

TEST_F(CmpsDeleteKillTest, AResumedDeleteReportsItsStatusAndTheFilesDateAndTime) {
  catalogue("APP.OLD", "C:\\apps\\old.dat");
  // The first request of an installation creates its files; the second
  // writes as every later one does, and is the reference.
  uint16_t token = 1;
  for (; token <= 2; ++token) ASSERT_EQ(run_child(request(token), 0), 0);
  const std::string reference = reported();
  ASSERT_EQ(reference, "0 0000/0000 status 2 on 2020-5-17 at 10:20:30");
  const long writes = killed_run_writes();
  ASSERT_GT(writes, 2);
  ASSERT_LT(writes, 200) << "every write is tried: the loop stays bounded";
  std::vector<long> kills;
  for (long at = 1; at <= writes; ++at) kills.push_back(at);
  kills.push_back(kAtReport);
  for (const long at : kills) {
    SCOPED_TRACE(at == kAtReport ? std::string("killed as its report is sent")
                                 : "killed at write " + std::to_string(at) + " of " + std::to_string(writes));
    const FileReq req = request(token++);
    // The last points may lie past what this run reaches.
    const int first = run_child(req, at);
    EXPECT_TRUE(first == 128 + SIGKILL || (first == 0 && at > writes - 4)) << first;
    if (first == 128 + SIGKILL) {
      ASSERT_EQ(run_child(req, 0), 0);
    }
    EXPECT_EQ(reported(), reference) << "the report after the restart is that of a run without the kill";
    EXPECT_FALSE(fs::exists(c("apps/old.dat")));
  }
}

}  // namespace
}  // namespace cmps_test
