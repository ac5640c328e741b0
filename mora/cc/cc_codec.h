// Field codecs of the change-file records: one description per record of
// which fields it has, in file order, with their byte order, walked by a
// decoder (file bytes -> host record, through co::ByteReader) or by an
// encoder (host record -> file bytes, through co::ByteWriter). The decoder
// and encoder only ever see the record's own bytes: a record image is read
// first, then decoded field by field; nothing is cast over file bytes.
//
// Text fields must hold their terminator inside the field; the decoder
// copies every field regardless and remembers the offset of the first text
// that lacks one, so the caller can refuse the record with that offset in
// its message (a reader that trusts such a field would run past it).
//
// Internal to kvxcc.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "mora/co/reader.h"

namespace cc::codec {

inline constexpr size_t kNoBadText = SIZE_MAX;

class Decoder {
 public:
  Decoder(const void* bytes, size_t len, co::bytes::Order order) : r_(bytes, len, order) {}
  void u16(uint16_t& v) { r_.u16(v); }
  void u32(uint32_t& v) { r_.u32(v); }
  // A 16-bit value stored in the writer's own order (little-endian).
  void u16_host(uint16_t& v) { v = load(2) ? co::bytes::load16le(at_) : v; }
  // A 32-bit field whose low 16 bits are stored first, the upper bytes 0.
  void u16_in32(uint32_t& v) {
    uint16_t low = 0;
    r_.u16(low);
    r_.skip(2);
    v = low;
  }
  void raw(void* p, size_t n) { r_.bytes(p, n); }
  void text(char* p, size_t n) {
    size_t at = r_.offset();
    if (r_.bytes(p, n) && !std::memchr(p, 0, n) && bad_text_ == kNoBadText) bad_text_ = at;
  }
  bool ok() const { return r_.ok(); }
  // Offset within the record of the first text field without a terminator.
  size_t bad_text() const { return bad_text_; }

 private:
  bool load(size_t n) {
    std::span<const std::byte> v;
    if (!r_.view(n, v)) return false;
    at_ = v.data();
    return true;
  }
  co::ByteReader r_;
  const std::byte* at_ = nullptr;
  size_t bad_text_ = kNoBadText;
};

class Encoder {
 public:
  Encoder(void* out, size_t len, co::bytes::Order order) : w_(out, len, order) {}
  void u16(const uint16_t& v) { w_.u16(v); }
  void u32(const uint32_t& v) { w_.u32(v); }
  void u16_host(const uint16_t& v) {
    uint8_t b[2];
    co::bytes::store16le(b, v);
    w_.bytes(b, 2);
  }
  void u16_in32(const uint32_t& v) {
    w_.u16(static_cast<uint16_t>(v));
    w_.zeros(2);
  }
  void raw(const void* p, size_t n) { w_.bytes(p, n); }
  void text(const char* p, size_t n) { w_.bytes(p, n); }
  bool ok() const { return w_.ok(); }

 private:
  co::ByteWriter w_;
};

// The fields of a CF_SCRIPTS, for either walker.
template <class V, class S>
void scripts_fields(V& v, S& s) {
  for (auto* f : {&s.preinstall, &s.postinstall, &s.preremove, &s.postremove, &s.preaccept, &s.postaccept,
                  &s.preuninstall, &s.postuninstall})
    v.text(*f, sizeof *f);
}

}  // namespace cc::codec
