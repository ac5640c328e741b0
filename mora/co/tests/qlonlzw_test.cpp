// QLONLZW: the step protocol with any buffer sizes, and the file operation
// with its stored-unchanged and damaged-file cases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/lzw_codec.h"
#include "mora/co/qlonlzw.h"
#include "mora/co/tests/bare_task.h"
#include "mora/co/tests/lzw_inputs.h"
#include "platform/fault.h"
#include "platform/test_install.h"

namespace {

using namespace lzw_inputs;

// Runs the step protocol with the given buffer sizes.
Bytes pump(co_lzw_state* s, uint16_t (*step)(co_lzw_state*), const Bytes& input) {
  Bytes out;
  size_t pos = 0;
  // Starting as a request for input makes the first pass fill the buffer before the first step
  // runs.
  uint16_t rc = CO_RC_LZW_NEED_INPUT;
  while (rc != CO_RC_LZW_DONE) {
    if (rc == CO_RC_LZW_NEED_INPUT) {
      // The length field is read as the room to fill and written back as the bytes supplied. Once
      // the input is used up n is 0, and the loop then relies on the step to return DONE.
      size_t n = std::min<size_t>(s->input_buffer_length, input.size() - pos);
      std::memcpy(s->input_buffer, input.data() + pos, n);
      s->input_buffer_length = uint32_t(n);
      pos += n;
    }
    rc = step(s);
    EXPECT_TRUE(rc == CO_RC_LZW_DONE || rc == CO_RC_LZW_NEED_INPUT || rc == CO_RC_LZW_OUTPUT_FULL) << rc;
    // Output is collected after every return code, not only after OUTPUT_FULL, so a partly filled
    // buffer handed over with DONE or NEED_INPUT is kept.
    out.insert(out.end(), s->output_buffer, s->output_buffer + s->output_length);
  }
  return out;
}

// The reference is the one-call encoder. Each pair of sizes must give exactly its bytes, and the
// decoder with the same sizes must give the data back.
TEST(LzwSteps, BufferSizesDoNotChangeTheStream) {
  BareTask task;
  Bytes data = varied_text(300000);
  Bytes expected = kvx::lzw::encode(data);
  // The pairs run from roomy buffers down to one byte on each side, and include a large input
  // buffer with a tiny output one, so that steps have to stop and resume at many different places.
  for (auto [in, out] : {std::pair{64000u, 64000u}, {1u, 1u}, {7u, 6u}, {30000u, 13u}}) {
    co_lzw_state* s = nullptr;
    ASSERT_EQ(co_open_compress(task.ctx(), &s, uint32_t(data.size()), in, out), CO_OK);
    Bytes stream = pump(s, co_compress, data);
    COMPRESSIONINFO h{};
    // Closing fills in the header, so it has to come before the checks on h and before the
    // decompressor is opened with it.
    co_close_compress(task.ctx(), s, &h);
    EXPECT_EQ(stream, expected) << in << "/" << out;
    EXPECT_EQ(h.uncompressed_length, data.size());
    EXPECT_EQ(h.compressed_length, stream.size());
    // One CRC covers the plain data and the other the compressed stream, so the two are computed
    // over different bytes.
    EXPECT_EQ(h.crc_data, kvx::lzw::crc32(data));
    EXPECT_EQ(h.crc_stream, kvx::lzw::crc32(stream));

    ASSERT_EQ(co_open_decompress(task.ctx(), &s, in, out, &h), CO_OK);
    EXPECT_EQ(pump(s, co_decompress, stream), data) << in << "/" << out;
    EXPECT_EQ(co_close_decompress(task.ctx(), s), CO_OK);
  }
}

// The steps run to DONE in each case here, and the disagreement with the header comes out only as
// the return code of the close.
TEST(LzwSteps, CloseReportsAShortOrWrongResult) {
  BareTask task;
  Bytes data = repeated_sentence(100);
  Bytes stream = kvx::lzw::encode(data);
  COMPRESSIONINFO good{uint32_t(data.size()), uint32_t(stream.size()), kvx::lzw::crc32(data),
                       kvx::lzw::crc32(stream)};
  // Each case departs from the good header or stream in one respect. In the cut case the
  // compressed length is halved together with the stream, so those two still agree and it is the
  // decoded data that falls short of the header. The last case declares five more data bytes than
  // the stream yields.
  struct Case {
    const char* name;
    COMPRESSIONINFO header;
    Bytes stream;
  } cases[] = {
      {"wrong data CRC", {good.uncompressed_length, good.compressed_length, good.crc_data ^ 1, 0}, stream},
      {"stream cut short", {good.uncompressed_length, good.compressed_length / 2, good.crc_data, 0},
       Bytes(stream.begin(), stream.begin() + stream.size() / 2)},
      {"length too long", {good.uncompressed_length + 5, good.compressed_length, good.crc_data, 0}, stream},
  };
  for (const auto& c : cases) {
    co_lzw_state* s = nullptr;
    ASSERT_EQ(co_open_decompress(task.ctx(), &s, 100, 100, &c.header), CO_OK);
    // The decoded bytes are dropped, but pump still expects each step to return one of the three
    // ordinary codes.
    pump(s, co_decompress, c.stream);
    EXPECT_EQ(co_close_decompress(task.ctx(), s), CO_RC_COMPRESS_CHECK) << c.name;
  }
}

// ---- The file operation ------------------------------------------------------

class LzwFile : public BareTaskTest {
 protected:
  // The stream is a temporary, so the file is flushed and closed when the statement ends and the
  // operation under test sees all of it. An existing file is truncated first.
  void write(const char* name, const Bytes& data) const {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  }
  Bytes read(const char* name) const { return BareTaskTest::read<Bytes>(name); }
  bool exists(const char* name) const {
    struct stat st;
    return stat(path(name).c_str(), &st) == 0;
  }
  // Action 1 compresses and action 2 decompresses. By default the operation flushes the
  // destination itself.
  uint16_t run(uint16_t action, const char* from, const char* to, bool caller_flushes = false) {
    return co_lzw_compress(task_.ctx(), action, path(from).c_str(), path(to).c_str(), caller_flushes);
  }
  // The length of the data as a successful decompression leaves it in the task's control block,
  // for stored files too.
  uint32_t decompr_len() { return co_tcb(task_.ctx())->decompr_len; }
  // The names directly in the installation directory, without descending into subdirectories.
  // Comparing two such sets around a call shows whether it left a file behind.
  std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(install_.dir())) all.insert(e.path().filename());
    return all;
  }
};

TEST_F(LzwFile, CompressedFileHasTheHeaderAndRoundTrips) {
  Bytes data = repeated_sentence(500);
  write("in", data);
  ASSERT_EQ(run(1, "in", "z"), CO_OK);
  Bytes z = read("z");
  // The slice from byte 16 and the header reads up to byte 15 depend on this, so the test stops
  // here if the file is too short.
  ASSERT_GT(z.size(), 16u);
  Bytes stream(z.begin() + 16, z.end());
  // Reads four bytes with the highest first: 0, 0, 1, 44 give 256 + 44 = 300. The casts come
  // before the shifts so that a top byte of 128 or more is not shifted into the sign of an int.
  auto be = [&](size_t o) { return uint32_t(z[o]) << 24 | uint32_t(z[o + 1]) << 16 | uint32_t(z[o + 2]) << 8 | z[o + 3]; };
  EXPECT_EQ(be(0), data.size());
  // The second field counts the stream alone, without the 16 bytes of the header.
  EXPECT_EQ(be(4), z.size() - 16);
  EXPECT_EQ(be(8), kvx::lzw::crc32(data));
  EXPECT_EQ(be(12), kvx::lzw::crc32(stream));
  EXPECT_EQ(stream, kvx::lzw::encode(data));
  ASSERT_EQ(run(2, "z", "out"), CO_OK);
  EXPECT_EQ(read("out"), data);
  EXPECT_EQ(decompr_len(), data.size());
}

TEST_F(LzwFile, SmallAndIncompressibleFilesAreStoredUnchanged) {
  // 120 bytes is the largest size stored for being small, and 121 the first that is compressed.
  // The return codes differ by reason: a file that is too small gives CO_RC_NOT_COMPRESSED, while
  // a large one that does not shrink is stored with CO_OK.
  struct Case {
    const char* name;
    Bytes data;
    uint16_t rc;
    bool stored;
  } cases[] = {
      {"empty", {}, CO_RC_NOT_COMPRESSED, true},
      {"120 bytes", Bytes(120, 'x'), CO_RC_NOT_COMPRESSED, true},
      {"121 repeated bytes", Bytes(121, 'x'), CO_OK, false},
      {"200000 random bytes", random_bytes(200000, 3), CO_OK, true},
  };
  for (const auto& c : cases) {
    write("in", c.data);
    EXPECT_EQ(run(1, "in", "z"), c.rc) << c.name;
    // Whether the file was stored is judged by its bytes: a stored file equals the input and
    // carries no header.
    EXPECT_EQ(read("z") == c.data, c.stored) << c.name;
    ASSERT_EQ(run(2, "z", "out"), CO_OK) << c.name;
    EXPECT_EQ(read("out"), c.data) << c.name;
    EXPECT_EQ(decompr_len(), c.data.size()) << c.name;
  }
}

TEST_F(LzwFile, FifteenBytesAreNeverTakenAsCompressed) {
  // One byte short of a full 16-byte header. The first four bytes would read as a data length of
  // 200, yet the file has to be copied as it is.
  Bytes data = {0, 0, 0, 200, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};  // header-like
  write("z", data);
  EXPECT_EQ(run(2, "z", "out"), CO_OK);
  EXPECT_EQ(read("out"), data);
}

TEST_F(LzwFile, DamagedCompressedFilesAreRejectedAndLeaveNoDestination) {
  Bytes data = repeated_sentence(2000);
  write("in", data);
  ASSERT_EQ(run(1, "in", "z"), CO_OK);
  const Bytes z = read("z");
  // A flipped bit damages the stream, while a cut or an appended tail makes the compressed length
  // in the header disagree with the file size. With 100 bytes appended the stream itself is
  // intact, so its decoding alone would not show the damage.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"one bit flipped", [&] { Bytes v = z; v[v.size() / 2] ^= 0x04; return v; }()},
      {"cut short", Bytes(z.begin(), z.begin() + z.size() * 2 / 3)},
      {"bytes appended", [&] { Bytes v = z; v.insert(v.end(), 100, 0xAA); return v; }()},
  };
  for (const auto& c : cases) {
    write("bad", c.file);
    // Only one capture of stderr can be active at a time, so each turn has to fetch its log before
    // the next one starts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(2, "bad", "out"), CO_RC_LZW_FILE) << c.name;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("KVXCO125E"), std::string::npos) << c.name << log;
    // No case succeeds and nothing else writes this name, so its presence would mean that a
    // partial result was left.
    EXPECT_FALSE(exists("out")) << c.name;
  }
}

// A decompression that follows its source while a writer appends to it in
// pieces is taken only where the source, once complete, decompresses the
// normal way to the data; else nothing is put in place, and its temporary
// file goes either way.
TEST_F(LzwFile, AFollowedDecompressionIsTakenOnlyWhereTheCompleteSourceDecompressesTheNormalWay) {
  const Bytes data = varied_text(5u << 20);
  write("in", data);
  ASSERT_EQ(run(1, "in", "z"), CO_OK);
  const Bytes z = read("z");
  // The source name is used again for a smaller text; data still holds the large one. The
  // resulting file is valid, so its case shows a refusal because of size and not because of
  // damage.
  write("in", varied_text(200000));
  ASSERT_EQ(run(1, "in", "small"), CO_OK);
  struct Case {
    const char* name;
    Bytes source;
    bool taken;
  } cases[] = {
      {"whole", z, true},
      {"one bit flipped", [&] { Bytes v = z; v[v.size() / 2] ^= 0x04; return v; }(), false},
      {"cut short", Bytes(z.begin(), z.begin() + z.size() * 2 / 3), false},
      {"bytes appended", [&] { Bytes v = z; v.insert(v.end(), 100, 0xAA); return v; }(), false},
      {"too little data to follow", read("small"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves a destination in place, which would otherwise make the later checks
    // for its absence fail.
    std::filesystem::remove(path("out"));
    // The source has to exist, empty, before the follower is started on it.
    write("growing", {});
    co_lzw_follower* f = co_lzw_follow(task_.ctx(), path("growing").c_str(), path("out").c_str(),
                                       path("decoded").c_str());
    ASSERT_NE(f, nullptr);
    const int fd = ::open(path("growing").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    // The source grows by at most 32000 bytes at a time, and the follower is told after each
    // piece, so it meets the stream cut at places that have nothing to do with its codes.
    for (size_t at = 0; at < c.source.size(); at += 32000) {
      const size_t n = std::min<size_t>(32000, c.source.size() - at);
      ASSERT_EQ(::write(fd, c.source.data() + at, n), ssize_t(n));
      co_lzw_follow_grown(f);
    }
    ::close(fd);
    // Asked only after the last piece is written, since the decision concerns the complete source.
    EXPECT_EQ(co_lzw_follow_take(task_.ctx(), f), c.taken);
    // The follower is ended whether its result was taken or not. The check that its temporary file
    // is gone comes after this call.
    co_lzw_follow_end(f);
    EXPECT_EQ(exists("out"), c.taken);
    if (c.taken) {
      EXPECT_EQ(read("out"), data);
      EXPECT_EQ(decompr_len(), data.size());
    }
    EXPECT_FALSE(exists("decoded"));
  }
}

// A compressed (or stored) file inside a larger one, between other bytes:
// decompressed from where it stands, the bytes around it never taken, the
// position left just after it; a damaged one leaves no destination.
TEST_F(LzwFile, AFileInsideAnotherDecompressesFromWhereItStands) {
  const Bytes data = repeated_sentence(700);
  write("in", data);
  ASSERT_EQ(run(1, "in", "z"), CO_OK);
  const Bytes z = read("z");
  // The last case drops the final 40 bytes of the stream while its header still declares them. The
  // filler that follows in the outer file would make up the length, so success would mean that
  // bytes outside the given range were read.
  struct Case {
    const char* name;
    Bytes inner;
    uint16_t rc;
    Bytes expect;
  } cases[] = {
      {"compressed", z, CO_OK, data},
      {"stored unchanged", bytes("a short file stored as it is"), CO_OK, bytes("a short file stored as it is")},
      {"one bit flipped", [&] { Bytes v = z; v[v.size() / 2] ^= 0x04; return v; }(), CO_RC_LZW_FILE, {}},
      {"header of a longer stream", Bytes(z.begin(), z.end() - 40), CO_RC_LZW_FILE, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The inner file starts at offset 333 and is followed by 500 other bytes, so neither the start
    // nor the end of the outer file can stand in for its bounds.
    Bytes outer(333, 0x5A);
    outer.insert(outer.end(), c.inner.begin(), c.inner.end());
    outer.insert(outer.end(), 500, 0xA5);
    write("outer", outer);
    std::remove(path("out").c_str());
    int32_t h = -1, pos = 0;
    ASSERT_EQ(co_open(task_.ctx(), path("outer").c_str(), CO_O_RDONLY, &h), CO_OK);
    // Origin 0 counts from the start of the file. The later call with origin 1 and distance 0
    // moves nothing and only reports the position.
    ASSERT_EQ(co_lseek(task_.ctx(), h, 333, 0, &pos), CO_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(co_lzw_decompress_range(task_.ctx(), h, uint32_t(c.inner.size()), "outer", path("out").c_str(), true),
              c.rc);
    testing::internal::GetCapturedStderr();
    if (c.rc == CO_OK) {
      EXPECT_EQ(read("out"), c.expect);
      EXPECT_EQ(co_lseek(task_.ctx(), h, 0, 1, &pos), CO_OK);
      // The position is the start plus the inner length, so a caller can go on reading with
      // whatever follows.
      EXPECT_EQ(pos, int32_t(333 + c.inner.size()));
    } else {
      EXPECT_FALSE(exists("out"));
    }
    co_close(task_.ctx(), h);
  }
}

// Compression from inside one open file into another, each from its
// position: the destination gets, behind what it held, the bytes the file
// operation writes to a file of its own, and no other file is made; data
// stored unchanged after its longer compressed form leaves no tail of that
// form, but never shortens what the destination held before.
TEST_F(LzwFile, CompressionIntoAnOpenFileWritesThereWhatTheFileOperationWrites) {
  // With held_after at 0 the destination ends where writing begins. With 300000 it reaches beyond
  // the 200000 bytes written, so cutting it at the end of the new data would lose old bytes.
  struct Case {
    const char* name;
    Bytes data;
    uint16_t rc;
    size_t held_after;  // destination bytes behind where it writes
  } cases[] = {
      {"compressed", repeated_sentence(700), CO_OK, 0},
      {"120 bytes", Bytes(120, 'x'), CO_RC_NOT_COMPRESSED, 0},
      {"incompressible", random_bytes(200000, 3), CO_OK, 0},
      {"incompressible, written over a longer file", random_bytes(200000, 4), CO_OK, 300000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("in", c.data);
    // The file operation's own result serves as the reference, for the return code as well as for
    // the bytes.
    ASSERT_EQ(run(1, "in", "alone"), c.rc);
    const Bytes alone = read("alone");
    std::filesystem::remove(path("alone"));
    Bytes outer(333, 0x5A);
    outer.insert(outer.end(), c.data.begin(), c.data.end());
    outer.insert(outer.end(), 500, 0xA5);
    write("outer", outer);
    Bytes held(100, 0x33);
    held.insert(held.end(), c.held_after, 0x44);
    write("dest", held);
    int32_t src = -1, dst = -1, pos = 0;
    ASSERT_EQ(co_open(task_.ctx(), path("outer").c_str(), CO_O_RDONLY, &src), CO_OK);
    ASSERT_EQ(co_open(task_.ctx(), path("dest").c_str(), CO_O_RDWR, &dst), CO_OK);
    ASSERT_EQ(co_lseek(task_.ctx(), src, 333, 0, &pos), CO_OK);
    ASSERT_EQ(co_lseek(task_.ctx(), dst, 100, 0, &pos), CO_OK);
    // Taken after all the input files are made, so a difference after the call can only come from
    // the call.
    const std::set<std::string> names_before = names();
    uint32_t written = 0;
    EXPECT_EQ(co_lzw_compress_into(task_.ctx(), src, uint32_t(c.data.size()), "outer", dst, "dest", &written), c.rc);
    EXPECT_EQ(written, alone.size());
    EXPECT_EQ(co_lseek(task_.ctx(), src, 0, 1, &pos), CO_OK);
    EXPECT_EQ(pos, int32_t(333 + c.data.size()));
    EXPECT_EQ(co_lseek(task_.ctx(), dst, 0, 1, &pos), CO_OK);
    // For the 120-byte case, stored as it is, this is 100 + 120 = 220.
    EXPECT_EQ(pos, int32_t(100 + alone.size()));
    co_close(task_.ctx(), src);
    co_close(task_.ctx(), dst);
    const Bytes dest = read("dest");
    // The larger of the old size and the end of the new data. Written over the longer file, 300100
    // held bytes outweigh 100 + 200000, so the size stays 300100; in the 120-byte case the file
    // grows from 100 to 220.
    ASSERT_EQ(dest.size(), std::max(held.size(), 100 + alone.size()));
    EXPECT_TRUE(std::equal(held.begin(), held.begin() + 100, dest.begin()));
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), dest.begin() + 100));
    EXPECT_EQ(names(), names_before);
  }
}

TEST_F(LzwFile, AFailedDecompressionKeepsAnExistingDestination) {
  write("out", bytes("the old content"));
  Bytes data = repeated_sentence(300);
  write("in", data);
  ASSERT_EQ(run(1, "in", "z"), CO_OK);
  Bytes z = read("z");
  // Byte 20 lies behind the 16-byte header, so the header stays intact and the fifth byte of the
  // stream is inverted.
  z[20] ^= 0xFF;
  write("bad", z);
  EXPECT_EQ(run(2, "bad", "out"), CO_RC_LZW_FILE);
  EXPECT_EQ(read("out"), bytes("the old content"));
}

// The destination is replaced durably: a failed flush or rename keeps the
// old destination, and a failed directory flush fails the operation although
// the new destination is in place; no temporary file is left either way.
TEST_F(LzwFile, AFailedFlushRenameOrDirectoryFlushFailsTheOperation) {
  const Bytes data = repeated_sentence(300);
  write("in", data);
  ASSERT_EQ(run(1, "in", "expected"), CO_OK);
  const Bytes compressed = read("expected");
  // The field replaced tells which content the destination holds after the failure. It is true
  // only for the directory flush, which comes after the rename has already put the new file in
  // place.
  struct Case {
    const char* what;
    unsigned op;
    bool replaced;
  };
  for (const Case& c : {Case{"flush", plat::kFaultFlush, false}, Case{"rename", plat::kFaultRename, false},
                        Case{"directory flush", plat::kFaultDirFlush, true}}) {
    SCOPED_TRACE(c.what);
    write("out", bytes("the old content"));
    testing::internal::CaptureStderr();
    // Makes the first operation of the chosen kind fail. It is disarmed right after the run, so
    // that the checks below work on files without faults.
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1, .layers = plat::kFaultFiles, .ops = c.op});
    EXPECT_EQ(run(1, "in", "out"), CO_RC_LZW_FILE);
    plat::fault_disarm();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("KVXCO122E"), std::string::npos) << log;
    EXPECT_EQ(read("out"), c.replaced ? compressed : bytes("the old content"));
    // Temporary files carry the destination's name followed by a dot and more, so the plain name
    // out does not match.
    for (const auto& e : std::filesystem::directory_iterator(install_.dir()))
      EXPECT_EQ(e.path().filename().string().find("out."), std::string::npos) << "left behind: " << e.path();
  }
}

// A caller that flushes what it wrote at its own checkpoint (the
// extraction's) gets the same destination without the operation's flush and
// directory flush; every other caller gets both, in each direction.
TEST_F(LzwFile, TheDestinationIsFlushedUnlessTheCallerFlushesIt) {
  const Bytes data = repeated_sentence(300);
  write("in", data);
  ASSERT_EQ(run(1, "in", "z"), CO_OK);
  const Bytes compressed = read("z");
  // Two flushes are one of the file and one of its directory; a caller that flushes for itself
  // brings the count to 0. The reference in expect points at buffers that outlive the loop.
  struct Case {
    const char* what;
    uint16_t action;
    const char* from;
    bool caller_flushes;
    long flushes;
    const Bytes& expect;
  };
  for (const Case& c : {Case{"compression", 1, "in", false, 2, compressed},
                        Case{"compression, caller flushes", 1, "in", true, 0, compressed},
                        Case{"decompression", 2, "z", false, 2, data},
                        Case{"decompression, caller flushes", 2, "z", true, 0, data}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path("out"));
    // The fault is set at a point far beyond what the run reaches, so nothing fails and the arming
    // serves only to count the flushes.
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1'000'000, .layers = plat::kFaultFiles,
                     .ops = plat::kFaultFlush | plat::kFaultDirFlush});
    EXPECT_EQ(run(c.action, c.from, "out", c.caller_flushes), CO_OK);
    EXPECT_EQ(plat::fault_points(), c.flushes);
    plat::fault_disarm();
    EXPECT_EQ(read("out"), c.expect);
  }
}

// A large result is written on a second thread while the decoding goes
// on, a small one on the caller's: either way the file is the data, and a
// write that fails midway fails the operation with the code and log lines
// of the failed write, keeps the old destination and leaves no temporary.
TEST_F(LzwFile, AWriteThatFailsMidwayFailsTheDecompressionWhicheverThreadWrites) {
  Bytes large = varied_text(3u << 20);
  for (const Bytes& part : {random_bytes(2u << 20, 9), repeated_sentence(20000)})
    large.insert(large.end(), part.begin(), part.end());
  // A full disk has a return code and a log line of its own, while another write error gives the
  // operation's general code and two log lines.
  struct Failure {
    int err;
    uint16_t rc;
    std::vector<const char*> logged;
  };
  const Failure failures[] = {{ENOSPC, DBE_DISK_FULL, {"KVXDB057E"}},
                              {EIO, CO_RC_LZW_FILE, {"KVXDB015E", "KVXCO122E"}}};
  for (const Bytes& data : {large, mixed_data()}) {
    SCOPED_TRACE(data.size());
    write("in", data);
    ASSERT_EQ(run(1, "in", "z"), CO_OK);
    // A first run with a fault it cannot reach counts the writes for this data, so that the
    // failure can then be placed in their middle.
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1L << 40, .layers = plat::kFaultFiles,
                     .ops = plat::kFaultWrite});
    ASSERT_EQ(run(2, "z", "out"), CO_OK);
    const long writes = plat::fault_points();
    plat::fault_disarm();
    ASSERT_EQ(read("out"), data);
    for (const Failure& f : failures) {
      SCOPED_TRACE(f.err);
      write("out", bytes("the old content"));
      // Listed after the old destination is written, so a temporary file left by the failed run
      // would show as an extra name.
      const std::set<std::string> names_before = names();
      testing::internal::CaptureStderr();
      // Half the count rounded up: of 7 writes the 4th fails, and with a single write it is the
      // 1st, never a point 0.
      plat::fault_arm({.mode = plat::FaultMode::fail, .at = (writes + 1) / 2, .layers = plat::kFaultFiles,
                       .ops = plat::kFaultWrite, .err = f.err});
      EXPECT_EQ(run(2, "z", "out"), f.rc);
      plat::fault_disarm();
      const std::string log = testing::internal::GetCapturedStderr();
      for (const char* id : f.logged) EXPECT_NE(log.find(id), std::string::npos) << id << " in " << log;
      // The dot after the destination's name shows that the message names the temporary file and
      // not the destination.
      EXPECT_NE(log.find(path("out") + "."), std::string::npos) << "names the file written: " << log;
      EXPECT_EQ(read("out"), bytes("the old content"));
      EXPECT_EQ(names(), names_before);
    }
  }
}

// The return code is the same as for damaged input, so it is the message number that tells a
// source that cannot be opened from one that cannot be decoded.
TEST_F(LzwFile, MissingSourceIsAnError) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(2, "nothing", "out"), CO_RC_LZW_FILE);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("KVXCO121E"), std::string::npos);
  EXPECT_FALSE(exists("out"));
}

}  // namespace
