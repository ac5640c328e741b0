// The SNA condition report (module mrxtrscr): the receiver's reason for
// refusing an MU or a distribution, built in the task's report buffer
// ("MRXTCSNA", TR_SNACR_BUFFER bytes), one report at a time.
//
//   offset  size  contents
//   0       2     LL, big-endian, counting the whole report
//   2       2     X'1532'
//   4       1     6, the sense sub-field's length
//   5       1     X'7D', its key
//   6       4     the sense code, big-endian
//   10      ...   up to three data pieces in call order: length + 2 (1),
//                 X'03' (1), the piece
//
// The task keeps the sense code and the report length (equal to LL). A
// piece's length without its bytes, or pieces that would pass the buffer,
// are the caller's fault: an internal error, found before anything is
// written.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/receiver.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kModule = "ng/mrxtrscr";
constexpr uint8_t kDataKey = 0x03;

struct Piece {
  const void* data;
  uint16_t length;
};

}  // namespace

uint16_t tr_build_snacr(CO_CTX ctx, uint32_t sense, const void* piece1, uint16_t length1, const void* piece2,
                        uint16_t length2, const void* piece3, uint16_t length3) {
  TU_TASK* t = tu_task(ctx);
  const Piece pieces[] = {{piece1, length1}, {piece2, length2}, {piece3, length3}};
  size_t total = TU_RPT_INFO_LEN;
  for (const Piece& p : pieces) {
    if (p.length == 0) continue;
    if (p.data == nullptr || p.length > 253) tu_internal_error(ctx, "tr_build_snacr", kModule, 1);
    total += p.length + 2u;
  }
  if (total > TR_SNACR_BUFFER) tu_internal_error(ctx, "tr_build_snacr", kModule, 2);
  uint8_t* out = t->rpt_info;
  tu_rpt_info(sense, out);
  co::bytes::store16be(out, static_cast<uint16_t>(total));
  size_t at = TU_RPT_INFO_LEN;
  for (const Piece& p : pieces) {
    if (p.length == 0) continue;
    out[at] = static_cast<uint8_t>(p.length + 2);
    out[at + 1] = kDataKey;
    std::memcpy(out + at + 2, p.data, p.length);
    at += p.length + 2u;
  }
  t->rpt_info_len = static_cast<int16_t>(total);
  t->sense = sense;
  return 0;
}

uint16_t tr_snacr_svcpm(CO_CTX ctx, uint32_t sense, const uint8_t triplet[3]) {
  TU_TASK* t = tu_task(ctx);
  char conn[17];
  co_log2(ctx, KVXTC015E, nullptr, CO_MSG_LOG, nullptr, "%.4hx|%.4hx|%hx|%hx|%hx|%s|%s|%ld",
          static_cast<uint16_t>(sense >> 16), static_cast<uint16_t>(sense), uint16_t(triplet[0]), uint16_t(triplet[1]),
          uint16_t(triplet[2]), tu_conn_name(ctx, t->conn, conn), tr_mu_kind_name(tr_tws(ctx)->mu_kind),
          static_cast<long>(t->mu_id));
  return tr_build_snacr(ctx, sense, triplet, 3, nullptr, 0, nullptr, 0);
}
