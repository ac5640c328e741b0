// The SNA condition reports of the receiver (module mrxtrscr): the one
// builder and the wrappers through which the message-unit parser and its
// handlers refuse what a partner sent.
//
// Report (the task's 1024-byte buffer rpt_info; all integers big-endian):
//   offset 0  LL(2)        counts the whole report, LL included
//   offset 2  X'1532'
//   offset 4  06 7D        the sense sub-field
//   offset 6  sense(4)
//   offset 10 up to three data pieces, in call order: (n + 2) X'03' data(n)
// Invariants: rpt_info_len equals LL, and sense the code at offset 6, once
// a report is built; a piece has at most 253 bytes (its length byte holds
// n + 2), and the pieces are checked against the buffer before a byte is
// written.
#include <array>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/receiver_parse.h"
#include "mora/co/reader.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kModule = "mrxtrscr";
constexpr uint8_t kPieceKey = 0x03;
constexpr size_t kHeaderLen = TU_RPT_INFO_LEN, kPieceMax = 253;

struct Piece {
  const void* data;
  uint16_t len;
};

// The inserts every wrapper ends its message with.
struct MuInserts {
  explicit MuInserts(CO_CTX ctx)
      : kind(tr_mu_kind_name(tr_tws(ctx)->mu_kind)), mu_id(tr_tws(ctx)->tu.mu_id) {
    tu_conn_name(ctx, tr_tws(ctx)->tu.conn, conn);
  }
  char conn[17] = {};
  const char* kind;
  long mu_id;
};

// A report about one structure.
uint16_t report_one(CO_CTX ctx, uint16_t message, uint32_t sense, uint16_t id) {
  const MuInserts m(ctx);
  co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%s|%ld", id, m.conn, m.kind, m.mu_id);
  return tr_build_snacr(ctx, sense, nullptr, 0, nullptr, 0, nullptr, 0);
}

// A report about two structures: the one that should have come (or came
// before) and the one that came.
uint16_t report_pair(CO_CTX ctx, uint16_t message, uint32_t sense, uint16_t other_id, uint16_t id) {
  const MuInserts m(ctx);
  co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%hx|%hx|%s|%s|%ld", other_id, id, m.conn, m.kind, m.mu_id);
  return tr_build_snacr(ctx, sense, nullptr, 0, nullptr, 0, nullptr, 0);
}

}  // namespace

const char* tr_mu_kind_name(uint16_t kind) {
  static constexpr std::array<const char*, 8> kNames = {"unknown MU", "DTMU", "DCMU", "DRMU",
                                                        "CQMU",       "PRMU", "SEMU", "RRMU"};
  return kind < kNames.size() ? kNames[kind] : kNames[0];
}

uint16_t tr_build_snacr(CO_CTX ctx, uint32_t sense, const void* piece1, uint16_t len1, const void* piece2,
                        uint16_t len2, const void* piece3, uint16_t len3) {
  TU_TASK* t = &tr_tws(ctx)->tu;
  const std::array<Piece, 3> pieces = {Piece{piece1, len1}, Piece{piece2, len2}, Piece{piece3, len3}};
  size_t total = kHeaderLen;
  for (const Piece& p : pieces) {
    if (p.len && (!p.data || p.len > kPieceMax)) tu_internal_error(ctx, "tr_build_snacr", kModule, 1);
    total += p.len ? p.len + 2u : 0u;
  }
  if (total > TR_SNACR_BUFFER) tu_internal_error(ctx, "tr_build_snacr", kModule, 2);
  tu_rpt_info(sense, t->rpt_info);
  co::bytes::store16be(t->rpt_info, static_cast<uint16_t>(total));
  co::ByteWriter w(t->rpt_info + kHeaderLen, TR_SNACR_BUFFER - kHeaderLen, co::bytes::kNetOrder);
  for (const Piece& p : pieces)
    if (p.len) w.u8(static_cast<uint8_t>(p.len + 2)), w.u8(kPieceKey), w.bytes(p.data, p.len);
  t->rpt_info_len = static_cast<int16_t>(total);
  t->sense = sense;
  return 0;
}

uint16_t tr_snacr_le(CO_CTX ctx, uint16_t length, uint16_t id) {
  const MuInserts m(ctx);
  co_log2(ctx, KVXTC005E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hu|%s|%s|%ld", id, length, m.conn, m.kind, m.mu_id);
  return tr_build_snacr(ctx, TR_SENSE_LENGTH, nullptr, 0, nullptr, 0, nullptr, 0);
}

uint16_t tr_snacr_lr(CO_CTX ctx, uint16_t length, uint16_t id, uint16_t maximum) {
  const MuInserts m(ctx);
  co_log2(ctx, KVXTC006E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hu|%hu|%s|%s|%ld", id, length, maximum, m.conn, m.kind,
          m.mu_id);
  const uint8_t max_be[2] = {static_cast<uint8_t>(maximum >> 8), static_cast<uint8_t>(maximum)};
  return tr_build_snacr(ctx, TR_SENSE_RANGE, max_be, maximum ? 2 : 0, nullptr, 0, nullptr, 0);
}

uint16_t tr_snacr_mr(CO_CTX ctx, uint16_t id) { return report_one(ctx, KVXTC002E, TR_SENSE_REPEATED, id); }

uint16_t tr_snacr_sa(CO_CTX ctx, uint16_t expected_id, uint16_t id) {
  return report_pair(ctx, KVXTC003E, TR_SENSE_ABSENT, expected_id, id);
}

uint16_t tr_snacr_sg(CO_CTX ctx, uint16_t id) { return report_one(ctx, KVXTC004E, TR_SENSE_SEGMENTED, id); }

uint16_t tr_snacr_bc(CO_CTX ctx, uint16_t previous_id, uint16_t id) {
  return report_pair(ctx, KVXTC007E, TR_SENSE_BAD_ORDER, previous_id, id);
}

uint16_t tr_snacr_svcpm(CO_CTX ctx, uint32_t sense, const uint8_t triplet[3]) {
  const MuInserts m(ctx);
  co_log2(ctx, KVXTC015E, nullptr, CO_MSG_LOG, nullptr, "%04hx|%04hx|%hx|%hx|%hx|%s|%s|%ld",
          static_cast<uint16_t>(sense >> 16), static_cast<uint16_t>(sense), uint16_t{triplet[0]},
          uint16_t{triplet[1]}, uint16_t{triplet[2]}, m.conn, m.kind, m.mu_id);
  return tr_build_snacr(ctx, sense, triplet, 3, nullptr, 0, nullptr, 0);
}
