// Records in pieces: the 'QE' reads and 'AE' writes of records longer than
// one request block (layouts in qlon_pieces.h), and the report of a record
// that the server answered corrupt.
//
// Every piece length of an answer is read through the bounded reader and
// must be the piece asked for: a longer one would run past the caller's
// record, a shorter one would leave part of it unread and taken as zeros.
#include <algorithm>
#include <cstring>

#include "cli/qlon_pieces.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

// KVXCLS00E: the server answered a corrupt record.
constexpr uint16_t kCorruptMsg = 46300;
constexpr uint16_t kQeAround = RB_QE_DATA + 3, kAeAround = kAeData + 1;

ClimPieceHook g_piece_hook = nullptr;

uint16_t last_rc(CO_CTX ctx) { return static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC); }

}  // namespace

void clim_set_piece_hook(ClimPieceHook hook) { g_piece_hook = hook; }

uint16_t clim_corrupt_record(CO_CTX ctx, const char* record_kind, const char* name, const char* what) {
  TWS* tws = tws_of(ctx);
  tws->show_help = 0;
  tws->fatal_error = 1;
  CL_TRC(ctx, 1, "clim_corrupt_record", "%s %s: %s", record_kind, name, what);
  co_log2_notest(ctx, kCorruptMsg, nullptr, CO_MSG_STDERR, nullptr, "%s|%s|%s", record_kind, name, what);
  return kRcCorrupt;
}

void clim_qe_start(CO_CTX ctx, uint8_t* block, uint16_t block_len, uint16_t type, uint16_t record_len,
                   uint16_t wanted, uint16_t flags, const char* name) {
  clim_fill_header(ctx, block, RB_QUERY_ENTRY, block_len);
  bytes::store16le(block + RB_OFF_LIST_FLAGS, flags);
  bytes::store16le(block + RB_QE_REC_TYPE, type);
  bytes::store16le(block + RB_QE_REC_SIZE, record_len);
  bytes::store16le(block + RB_QE_WANTED, wanted);
  bytes::store16le(block + RB_QE_KEY_KIND, 1);
  bytes::field_put(reinterpret_cast<char*>(block) + RB_QE_DATA, 64, name);
}

uint16_t clim_qe_next(CO_CTX ctx, uint8_t* block, uint16_t block_len, uint16_t flags, uint16_t wanted) {
  bytes::store16le(block + RB_OFF_LENGTH, block_len);
  bytes::store16le(block + RB_OFF_LIST_FLAGS, flags);
  bytes::store16le(block + RB_QE_WANTED, wanted);
  issue_rbapi(ctx, block);
  return last_rc(ctx);
}

bool clim_qe_piece(const uint8_t* block, uint16_t block_len, uint16_t wanted, std::span<const uint8_t>& piece) {
  co::ByteReader r(block, block_len);
  uint16_t given = 0;
  std::span<const std::byte> data;
  if (!r.seek(RB_QE_WANTED) || !r.u16(given) || given != wanted || !r.seek(RB_QE_DATA) || !r.view(given, data))
    return false;
  piece = {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
  return true;
}

uint16_t clim_qe_read(CO_CTX ctx, uint8_t* block, bool started, std::span<uint8_t> out, uint16_t piece_max,
                      uint16_t block_len, const char* record_kind, const char* name) {
  size_t done = 0;
  uint16_t flags = started ? kListNext : kListFirst;
  while (done < out.size()) {
    auto wanted = static_cast<uint16_t>(std::min<size_t>(piece_max, out.size() - done));
    if (done + wanted == out.size()) flags |= kListLast;
    const auto length = static_cast<uint16_t>(block_len != 0 ? block_len : wanted + kQeAround);
    const uint16_t rc = clim_qe_next(ctx, block, length, flags, wanted);
    if (rc != 0 && rc != RB_NO_MORE) return handle_rbapi_rc(ctx, rc, nullptr);
    std::span<const uint8_t> piece;
    if (!clim_qe_piece(block, length, wanted, piece))
      return clim_corrupt_record(ctx, record_kind, name, "a piece other than the one asked for");
    std::copy(piece.begin(), piece.end(), out.begin() + static_cast<ptrdiff_t>(done));
    done += wanted;
    // The server's copy is gone once it answered no more.
    if (rc == RB_NO_MORE && done < out.size())
      return clim_corrupt_record(ctx, record_kind, name, "the record ends before its count");
    flags = kListNext;
  }
  return 0;
}

uint16_t clim_ae_write(CO_CTX ctx, uint8_t* block, const ClimAeRecord& rec, std::span<const uint8_t> record,
                       uint16_t first_max, uint16_t piece_max, uint16_t block_len) {
  size_t done = 0;
  uint16_t flags = kListFirst;
  do {
    const auto piece =
        static_cast<uint16_t>(std::min<size_t>(flags == kListFirst ? first_max : piece_max, record.size() - done));
    if (done + piece == record.size()) flags |= kListLast;
    const auto length = static_cast<uint16_t>(block_len != 0 ? block_len : piece + kAeAround);
    if (flags & kListFirst) {
      clim_fill_header(ctx, block, RB_ADD_ENTRY, length);
      bytes::store16le(block + kAeAction, rec.action);
      bytes::store16le(block + kAeTotal, static_cast<uint16_t>(record.size()));
      bytes::store16le(block + kAeType, rec.type);
      bytes::store16le(block + kAeKeyKind, 1);
    } else {
      bytes::store16le(block + RB_OFF_LENGTH, length);
    }
    bytes::store16le(block + RB_OFF_LIST_FLAGS, flags);
    bytes::store16le(block + kAePiece, piece);
    std::memcpy(block + kAeData, record.data() + done, piece);
    if (g_piece_hook != nullptr) g_piece_hook(flags);
    issue_rbapi(ctx, block);
    if (const uint16_t rc = last_rc(ctx); rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
    done += piece;
    flags = kListNext;
  } while (done < record.size());
  return 0;
}
