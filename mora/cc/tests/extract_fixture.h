// The fixture of the extraction tests: object data written byte by byte in
// the layouts the extraction reads (little-endian old-layout records, raw or
// compressed object data), a change-file handle over it, object and unpack
// headers in memory, and a token list.
#pragma once
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/cc/cc_extract.h"
#include "mora/cc/tests/cc_testenv.h"
#include "mora/co/bytes.h"
#include "mora/co/lzw_codec.h"
#include "mora/co/token.h"

namespace xt {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Attribute bits of the base library (fileattr.h, whose FILE_INFO is not the
// object header's).
inline constexpr uint32_t kFaReadOnly = 0x01;
inline constexpr uint32_t kFaHidden = 0x02;

inline void put32(Bytes& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}
inline void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline uint16_t dos_date(int y, int m, int d) { return uint16_t((y - 1980) << 9 | m << 5 | d); }
inline uint16_t dos_time(int h, int mi, int s) { return uint16_t(h << 11 | mi << 5 | s / 2); }

// The data header and file-status record of an old-layout object whose
// content block (content header + content) is `block` bytes long.
inline Bytes old_records(uint32_t stored_length, uint32_t attributes, uint16_t date, uint16_t time) {
  Bytes b;
  put32(b, 0x11111111);
  put32(b, 0x22222222);
  put32(b, stored_length);
  for (int k = 0; k < 3; ++k) put32(b, 0x33333333);
  put32(b, attributes);
  for (int k = 0; k < 3; ++k) {
    put16(b, date);
    put16(b, time);
  }
  for (int k = 0; k < 8; ++k) b.push_back(0);
  return b;
}

// An old-layout object: records, the four words of its content header, the
// block behind them.
inline Bytes old_object(const Bytes& block, std::array<uint32_t, 4> words, uint32_t attributes, uint16_t date,
                        uint16_t time) {
  Bytes b = old_records(uint32_t(16 + block.size()), attributes, date, time);
  for (uint32_t w : words) put32(b, w);
  b.insert(b.end(), block.begin(), block.end());
  return b;
}

// Stored: the length twice, the CRC-32 twice, the content.
inline Bytes old_stored(const std::string& content, uint32_t attributes, uint16_t date, uint16_t time) {
  const uint32_t n = uint32_t(content.size()), crc = kvx::lzw::crc32(bytes_of(content));
  return old_object(bytes_of(content), {n, n, crc, crc}, attributes, date, time);
}

// Compressed: the base library's decompression header (lengths, check of
// the data, check of the stream), the stream.
inline Bytes old_compressed(const std::string& content, uint32_t attributes, uint16_t date, uint16_t time) {
  const Bytes stream = kvx::lzw::encode(bytes_of(content));
  return old_object(stream,
                    {uint32_t(content.size()), uint32_t(stream.size()), kvx::lzw::crc32(bytes_of(content)),
                     kvx::lzw::crc32(stream)},
                    attributes, date, time);
}

inline ag_moh_info file_moh(const std::string& target, uint32_t offset, uint32_t length, uint16_t objtype = 1) {
  ag_moh_info m{};
  co::bytes::field_put(m.target_name, target);
  co::bytes::field_put(m.source_name, target);
  m.objclass = 1;
  m.objtype = objtype;
  m.objaction = 1;
  m.obj_offset = offset;
  m.obj_length = length;
  m.src_length = length;
  m.file_info.vantix_file_attr = 0100640;
  m.file_info.mtime = 1700000000;
  m.file_info.atime = 1700000000;
  return m;
}

inline AG_UNPK_HEADER unpk(uint8_t comp_type = 0, bool secure = false) {
  AG_UNPK_HEADER h{};
  h.comp.kind = comp_type;
  if (comp_type) co::bytes::field_put(h.comp.name, DC_QLONLZW);
  h.secure_package = secure ? 1 : 0;
  return h;
}

// A sorted token list.
inline Bytes tokens(const std::vector<std::pair<std::string, std::string>>& defs) {
  Bytes b(co_token_list_size(defs.size()));
  auto* list = reinterpret_cast<CO_TOKEN_LIST*>(b.data());
  list->count = uint16_t(defs.size());
  for (size_t k = 0; k < defs.size(); ++k) {
    co::bytes::field_put(co_token_defs(list)[k].name, defs[k].first);
    co::bytes::field_put(co_token_defs(list)[k].value, defs[k].second);
  }
  return b;
}

inline std::string slurp(const std::string& path) { return co_test::read_file(path); }

// Files left in a directory.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// A test with a data file open as a change file and a work directory.
class ExtractTest : public CcTest {
 protected:
  void SetUp() override {
    CcTest::SetUp();
    work_ = dir() + "/work";
    fs::create_directory(work_);
  }
  void TearDown() override {
    close_data();
    CcTest::TearDown();
  }
  // Writes the bytes and opens them as the change file; their offset 0 is
  // at `pad` bytes into the file (so that object offsets are not 0).
  void open_data(const Bytes& data, uint32_t pad = 0, uint32_t majorvers = 4) {
    close_data();
    Bytes all(pad, 0xEE);
    all.insert(all.end(), data.begin(), data.end());
    const std::string p = dir() + "/data.cf";
    co_test::write_file(p, std::string(all.begin(), all.end()));
    h_ = closed_handle();
    ASSERT_EQ(co_open(ctx(), p.c_str(), CO_O_RDONLY, &h_.handle), 0);
    h_.majorvers = majorvers;
  }
  void close_data() {
    if (h_.handle >= 0) co_close(ctx(), h_.handle);
    h_.handle = -1;
  }
  // The change file's position.
  int32_t position() {
    int32_t p = -1;
    co_lseek(ctx(), h_.handle, 0, 1, &p);
    return p;
  }
  std::string work_;
};

}  // namespace xt
