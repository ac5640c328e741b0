// The control MUs the receiver sends its partner (module mrxtrbld). Each
// builder writes one unit into the caller's buffer and gives its length; it
// sends nothing. All numbers are big-endian; LL counts the whole structure.
//
//   CRMU  LL 157A | 03 01 flags [| 06 03 MU_ID | 04 06 instance
//                 [| 04 04 last structure [| 0A 05 0(4) last byte(4)]]]
//         7 bytes without an MU_ID, 17, 21 (SUSPENDED, structure kept
//         whole) or 31 (SUSPENDED, a last byte)
//         flags by MU_ID state: 1 -> 00, 2 -> 01, 3 -> 02, 9 -> 03,
//         10 -> 05, 4 -> 80; without an MU_ID 00; + 10 while terminating
//   RAMU  LL=12+n 1586 | 06 03 MU_ID | n+2 09 the RRMU's n date-time bytes
//   REMU  p 1577 | 03 01 retry action [| 06 03 MU_ID | 04 06 instance]
//                | r+e+6 16 (r+2 01 RGN) (e+2 02 REN)   then s bytes of
//         condition report; the prefix's LL counts the p prefix bytes only
//
// Invariants: no unit is longer than 100 bytes, a REMU prefix is at most 39
// bytes (MU_ID, instance and two names of 8 characters) and its condition
// report is never empty. Breaking one is an internal error (KVXCO005E and
// the end of the task): the callers build these units from their own state.
#include <cstring>
#include <span>

#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/common/tu_mu.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kModule = "ng/mrxtrbld";
constexpr uint8_t kTerminating = 0x10;
constexpr uint16_t kRemuPrefixMax = 39;

struct StateFlags {
  uint16_t state;
  uint8_t flags;
};
constexpr StateFlags kStateFlags[] = {
    {MU_NOT_ASSIGNED, 0x00}, {MU_IN_TRANSIT, 0x01}, {MU_SUSPENDED, 0x02},
    {MU_COMPLETED, 0x03},    {MU_TERMINATED, 0x05}, {MU_PURGED, 0x80},
};

uint8_t indicator_flags(CO_CTX ctx, int32_t mu_id, uint16_t state) {
  if (mu_id == 0) return 0;
  for (const StateFlags& s : kStateFlags)
    if (s.state == state) return s.flags;
  tu_internal_error(ctx, "tr_build_crmu", kModule, 1);
}

co::ByteWriter cmu_writer(uint8_t* buffer) { return co::ByteWriter(buffer, TU_CMU_MAX, co::bytes::kNetOrder); }

}  // namespace

uint16_t tr_build_crmu(CO_CTX ctx, uint16_t* length, uint8_t* buffer, int32_t mu_id, int16_t instance,
                       uint16_t terminating, uint16_t state, uint16_t last_struct, uint32_t last_byte) {
  uint8_t flags = indicator_flags(ctx, mu_id, state);
  if (terminating != 0) flags |= kTerminating;
  *length = tu_mu_crmu(std::span<uint8_t>(buffer, TU_CMU_MAX), mu_id, instance, flags,
                       state == MU_SUSPENDED ? last_struct : 0, last_byte);
  if (*length == 0) tu_internal_error(ctx, "tr_build_crmu", kModule, 2);
  co_trc2(ctx, 3, TRC_TC, "tr_build_crmu",
          "CRMU generated : MU_ID %ld inst %hd term %hx state %hu struc %hx byte %lu conn %hu",
          static_cast<long>(mu_id), instance, terminating, state, last_struct, static_cast<unsigned long>(last_byte),
          tu_task(ctx)->conn);
  return 0;
}

uint16_t tr_build_ramu(CO_CTX ctx, uint16_t* length, uint8_t* buffer, int32_t mu_id, const TU_DATE_TIME* datetime,
                       const uint8_t* raw_time, uint16_t raw_length) {
  co::ByteWriter w = cmu_writer(buffer);
  w.u16(static_cast<uint16_t>(raw_length + 12)), w.u16(MU_LLID_RAMU);
  w.u8(6), w.u8(3), w.u32(static_cast<uint32_t>(mu_id));
  w.u8(static_cast<uint8_t>(raw_length + 2)), w.u8(9), w.bytes(raw_time, raw_length);
  if (!w.ok()) tu_internal_error(ctx, "tr_build_ramu", kModule, 3);
  *length = static_cast<uint16_t>(w.offset());
  const TU_DATE_TIME& d = *datetime;
  co_trc2(ctx, 3, TRC_TC, "tr_build_ramu",
          "RAMU generated : next MU_ID %ld resynch time %2.2hu/%2.2hu/%4.4hu %2.2hu:%2.2hu:%2.2hu.%2.2hu conn %hu",
          static_cast<long>(mu_id), d.day, d.month, d.year, d.hour, d.minute, d.second, d.hundredths,
          tu_task(ctx)->conn);
  return 0;
}

uint16_t tr_build_remu(CO_CTX ctx, uint16_t* length, uint8_t* buffer, int32_t mu_id, int16_t instance,
                       uint16_t retry_action, const char dsu[16], const uint8_t* snacr, uint16_t snacr_length,
                       uint32_t sense) {
  co::ByteWriter w = cmu_writer(buffer);
  w.u16(0), w.u16(MU_LLID_REMU);
  w.u8(3), w.u8(1), w.u8(static_cast<uint8_t>(retry_action));
  if (mu_id != 0) {
    w.u8(6), w.u8(3), w.u32(static_cast<uint32_t>(mu_id));
    w.u8(4), w.u8(6), w.u16(static_cast<uint16_t>(instance));
  }
  const auto* name = reinterpret_cast<const uint8_t*>(dsu);
  if (!tu_put_name_pair(ctx, "tr_build_remu", w, 0x16, name, name + 8, "XL023: Calling co_xlate for RGN",
                        "XL024: Calling co_xlate for REN"))
    tu_internal_error(ctx, "tr_build_remu", kModule, 4);
  const size_t prefix = w.offset();
  if (!w.ok() || prefix > kRemuPrefixMax) tu_internal_error(ctx, "tr_build_remu", kModule, 5);
  if (snacr_length == 0) tu_internal_error(ctx, "tr_build_remu", kModule, 6);
  w.bytes(snacr, snacr_length);
  if (!w.ok()) tu_internal_error(ctx, "tr_build_remu", kModule, 7);
  *length = static_cast<uint16_t>(w.offset());
  w.seek(0), w.u16(static_cast<uint16_t>(prefix));
  co_trc2(ctx, 3, TRC_TC, "tr_build_remu", "REMU generated : code %lx MU_ID %ld inst %hd retry action %hu conn %hu",
          static_cast<unsigned long>(sense), static_cast<long>(mu_id), instance, retry_action, tu_task(ctx)->conn);
  return 0;
}
