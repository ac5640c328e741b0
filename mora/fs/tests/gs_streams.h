// Server objects in the stream form that the get/store service stores and
// reads back, built by hand: a request (header, the data object in content
// segments of at most 16,383 bytes, the tail) whose parts a test can look
// at, and fill patterns that differ by seed; and the whole stream stored
// as one new object.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/tests/so_samples.h"

namespace gs_test {

using Bytes = std::vector<uint8_t>;
using so_test::gds;

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes pattern(size_t n, uint32_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 131 + i * 7 + (i >> 8));
  return v;
}
inline Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

// A request: header (with an allocation variable when it carries data, and
// `filler` bytes of an uninterpreted variable), the data object in
// segments, the 12-byte tail.
struct Object {
  Bytes stream;
  Bytes header;
  Bytes data;
};
inline Object request(size_t data_len, bool with_data = true, size_t filler = 0) {
  Object o;
  o.header = gds(0x1531, {0x04, 0x01, 0x21, 0x10});
  o.header += gds(0x1533);
  if (filler) o.header += gds(0x1535, pattern(filler, 3));
  o.header += gds(0x1536);
  o.header += gds(0x1537, {0x06, 0x81, 0, 0, 0, 0});
  o.header += gds(0x1538, {0x07, 0x04, 0x05, 0x01, 'A', 'B', 'C'});
  o.stream = o.header;
  if (with_data) {
    Bytes alloc = {0x0A, 0x08, 0, 0, 0, 0};
    alloc.resize(10);
    co::bytes::store32be(alloc.data() + 6, static_cast<uint32_t>(data_len));
    o.header += gds(0x153F, alloc);
    o.stream = o.header;
    o.data = pattern(data_len, 9);
    size_t at = 0;
    do {
      const size_t n = std::min<size_t>(data_len - at, 0x3FFF);
      const bool more = data_len - at > 0x3FFF;
      const size_t prefix = at == 0 ? 4 : 2;
      o.stream += be16(static_cast<uint16_t>((prefix + n) | (more ? 0x8000 : 0)));
      if (at == 0) o.stream += be16(0x1541);
      o.stream.insert(o.stream.end(), o.data.begin() + long(at), o.data.begin() + long(at + n));
      at += n;
    } while (at < data_len);
  }
  o.stream += gds(0x1542);
  o.stream += gds(0x1543);
  o.stream += gds(0x154C);
  return o;
}

// Stores `stream` as a new object in buffers of the largest size: the last
// code of the service.
inline uint16_t store_whole(CO_CTX ctx, GSI_TWS* tws, const FS_UFID& srv, const FS_UFID& data, const Bytes& stream) {
  const uint8_t ref[8] = {};
  if (const uint16_t rc = gs_init_write(ctx, tws, 1, &srv, &data, ref)) return rc;
  for (size_t at = 0; at < stream.size(); at += 65535) {
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(65535, stream.size() - at));
    if (const uint16_t rc = gs_write(ctx, tws, stream.data() + at, n, &srv, &data)) {
      gs_term_write(ctx, tws, 0, &srv, &data);
      return rc;
    }
  }
  return gs_term_write(ctx, tws, 1, &srv, &data);
}

}  // namespace gs_test
