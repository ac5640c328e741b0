// The control MUs that the router and the sender both build (layouts in
// tu_mu.h), written through the bounded writer.
#include "ng/common/tu_mu.h"

#include "mora/co/reader.h"

namespace {

// Builds four short control units in a caller's buffer. Each builder writes a header whose length
// is still 0, then its sub-fields, and ends in close, which goes back to fill in the length.
// Writes are not tested one by one: the writer remembers a failure and close turns it into an
// answer of 0.
constexpr uint8_t kKeyMuId = 3, kKeyInstance = 6, kKeyFlags = 1, kKeyLastStruct = 4, kKeyLastByte = 5,
                  kKeySense = 0x7D;

co::ByteWriter writer(std::span<uint8_t> out) { return co::ByteWriter(out.data(), out.size(), co::bytes::kNetOrder); }

// The structure's LL over what was written; 0 when it did not fit.
uint16_t close(co::ByteWriter& w) {
  // The upper bound keeps the length below X'8000', the bit that would announce another segment.
  if (!w.ok() || w.offset() > MU_SEGMENT_MAX) return 0;
  const auto len = static_cast<uint16_t>(w.offset());
  w.seek(0);
  w.u16(len);
  return len;
}

void head(co::ByteWriter& w, uint16_t id) { w.u16(0), w.u16(id); }
void muid(co::ByteWriter& w, int32_t mu_id) { w.u8(6), w.u8(kKeyMuId), w.u32(static_cast<uint32_t>(mu_id)); }
void instance(co::ByteWriter& w, int16_t inst) { w.u8(4), w.u8(kKeyInstance), w.u16(static_cast<uint16_t>(inst)); }

}  // namespace

uint16_t tu_mu_cqmu(std::span<uint8_t> out, int32_t mu_id, int16_t inst) {
  co::ByteWriter w = writer(out);
  head(w, MU_LLID_CQMU);
  muid(w, mu_id);
  instance(w, inst);
  return close(w);
}

uint16_t tu_mu_crmu(std::span<uint8_t> out, int32_t mu_id, int16_t inst, uint8_t flags, uint16_t last_struct,
                    uint32_t last_byte) {
  co::ByteWriter w = writer(out);
  head(w, MU_LLID_CRMU);
  w.u8(3), w.u8(kKeyFlags), w.u8(flags);
  if (mu_id != 0) muid(w, mu_id), instance(w, inst);
  // The lengths add up as 4 + 3 = 7 with flags alone, 17 with MU_ID and instance, 21 with the last
  // structure and 31 with the last byte. A last structure without an MU_ID is dropped.
  if (mu_id != 0 && last_struct != 0) {
    w.u8(4), w.u8(kKeyLastStruct), w.u16(last_struct);
    if (last_byte != MU_NO_LAST_BYTE) w.u8(10), w.u8(kKeyLastByte), w.u32(0), w.u32(last_byte);
  }
  return close(w);
}

uint16_t tu_mu_prmu(std::span<uint8_t> out, int32_t mu_id) {
  co::ByteWriter w = writer(out);
  head(w, MU_LLID_PRMU);
  muid(w, mu_id);
  return close(w);
}

uint16_t tu_mu_semu(std::span<uint8_t> out, int32_t mu_id, int16_t inst, uint32_t sense) {
  co::ByteWriter w = writer(out);
  head(w, MU_LLID_SEMU);
  w.u8(6), w.u8(kKeySense), w.u32(sense);
  if (mu_id != 0) muid(w, mu_id), instance(w, inst);
  return close(w);
}
