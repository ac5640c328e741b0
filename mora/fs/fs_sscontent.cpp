// Contents of the description (0x153B), transform (0x153E) and allocation
// (0x153F) variables of an outgoing server object, written at the caller's
// position in the work space's header buffer, and the comparison of two
// compression records. Every put goes through a bounded writer: nothing is
// written past the header buffer.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "mora/co/log.h"
#include "mora/co/msg/fs.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_ssint.h"

namespace {

constexpr size_t kDescMax = 242;        // 255 less the sub-field's 13 other bytes
constexpr size_t kAlgNameLen = 12;
// The sizes held here have 32 bits but the field has eight bytes, so a zero upper half goes first.
// ss_153f_0b reads the same layout back by taking the word at byte 4.
void u64(co::ByteWriter& w, uint32_t v) { w.u32(0), w.u32(v); }

// A fixed field may be full to its last byte with no terminator, so the length is bounded by the
// field. The view points into the field and copies nothing.
std::string_view fixed_text(const char* p, size_t n) { return {p, strnlen(p, n)}; }

}  // namespace

// Returns 1 when the records differ. For kinds other than SCB and named, equal kinds are enough,
// and the code page of a record is not compared.
uint16_t ss_comp_comp(CO_CTX ctx, SSI_TWS*, const dc_compress* a, const dc_compress* b) {
  const char* fn = "ss_comp_comp";
  if (a->kind != b->kind) {
    co_trc2(ctx, 2, TRC_FS, fn, "Comp types different - no argument");
    return 1;
  }
  if (a->kind == DC_COMP_SCB && a->name[0] != b->name[0]) {
    co_trc2(ctx, 2, TRC_FS, fn, "SNA techniques different");
    return 1;
  }
  // Comparing up to the terminator keeps leftover bytes behind a short name or parameter string
  // from counting as a difference.
  if (a->kind == DC_COMP_NAMED && (fixed_text(a->name, sizeof a->name) != fixed_text(b->name, sizeof b->name) ||
                                   fixed_text(a->parms, sizeof a->parms) != fixed_text(b->parms, sizeof b->parms))) {
    co_trc2(ctx, 2, TRC_FS, fn, "User Comp techniques different");
    return 1;
  }
  return 0;
}

uint16_t ss_enc_desc(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos) {
  const cat_entry& e = tws->entry;
  co::ByteWriter w = ss_writer_at(tws, *pos);
  // A catalog description may hold 244 characters; the sub-field's length
  // byte carries 242 of them, so a longer one is cut.
  const std::string_view desc = fixed_text(e.description, sizeof e.description).substr(0, kDescMax);
  if (!desc.empty()) {
    co_trc2(ctx, 2, TRC_FS, "ss_enc_desc", "Object Text Description is present");
    // The length byte counts itself: 2 bytes of head, 4 for the code page, 5 for the language and
    // 2 + n for the text. Ten characters give 23, and the limit of 242 gives exactly 255.
    w.u8(uint8_t(desc.size() + 13)), w.u8(0x01);
    w.u8(4), w.u8(0x01), w.u16(ss_entry_get<uint16_t>(e, SS_DESC_CCSID_OFF));
    w.u8(5), w.u8(0x02), w.bytes(reinterpret_cast<const uint8_t*>(&e) + SS_LANG_OFF, 3);
    w.u8(uint8_t(desc.size() + 2)), w.u8(0x03), w.bytes(desc.data(), desc.size());
  }
  uint16_t ccsid = ss_entry_get<uint16_t>(e, SS_TEXT_CCSID_OFF);
  if (ccsid != 0) {
    co_trc2(ctx, 2, TRC_FS, "ss_enc_desc", "UTC is present");
    // 0xFFFF stands for the local code page and is resolved before it is sent. The result is also
    // put back in the entry, so later readers of the work space find the real value.
    if (ccsid == 0xFFFF) {
      ccsid = tws->local_ccsid;
      ss_entry_set(tws->entry, SS_TEXT_CCSID_OFF, ccsid);
    }
    w.u8(6), w.u8(0x02), w.u8(4), w.u8(0x01), w.u16(ccsid);
  }
  return ss_advance(w, pos);
}

uint16_t ss_enc_tran(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos, const dc_compress* record, uint16_t with_state) {
  const char* fn = "ss_enc_tran";
  const std::string_view name = fixed_text(record->name, sizeof record->name);
  const std::string_view parms = fixed_text(record->parms, sizeof record->parms);
  const bool user = record->kind != DC_COMP_SCB && record->kind != DC_COMP_ADAPTIVE;
  // Checked before the first put, so a refused record leaves the buffer and the position as they
  // were.
  if (user && name.empty()) {
    co_log2(ctx, KVXFS007E, nullptr, CO_MSG_LOG, nullptr, "%d|%d", 16, 401);
    return 16;
  }
  const size_t parms_len = parms.empty() ? 3 : parms.size() + 2;
  // The length precedes the content, so it is worked out here and must change along with the puts
  // below. A named technique without parameters takes 2 + 14 + 3 + 4 = 23; with the state's 3 that
  // is 26, and 28 goes into the outer length byte.
  const size_t body = (with_state ? 3 : 0) + (record->kind == DC_COMP_SCB        ? 8
                                              : record->kind == DC_COMP_ADAPTIVE ? 5
                                                                                 : 2 + 14 + parms_len + 4);
  co::ByteWriter w = ss_writer_at(tws, *pos);
  w.u8(uint8_t(body + 2)), w.u8(0x01);
  if (with_state) w.u8(3), w.u8(0x01), w.u8(tws->compressed ? 1 : 2);
  if (record->kind == DC_COMP_SCB) {
    co_trc2(ctx, 2, TRC_FS, fn, "Compression Type is SNA SCB");
    w.u8(8), w.u8(0x02), w.u8(3), w.u8(0x01), w.u8(1), w.u8(3), w.u8(0x02), w.u8(uint8_t(record->name[0]));
  } else if (record->kind == DC_COMP_ADAPTIVE) {
    co_trc2(ctx, 2, TRC_FS, fn, "Compression Type is ADAPTIVE ");
    w.u8(5), w.u8(0x02), w.u8(3), w.u8(0x01), w.u8(2);
  } else {
    co_trc2(ctx, 2, TRC_FS, fn, "Compression Type is USER");
    w.u8(uint8_t(2 + 14 + parms_len + 4)), w.u8(0x03);
    w.u8(14), w.u8(0x01), w.text_padded(kAlgNameLen, name, ' ');
    w.u8(uint8_t(parms_len)), w.u8(0x02);
    parms.empty() ? w.u8(0) : w.bytes(parms.data(), parms.size());
    w.u8(4), w.u8(0x03), w.u16(tws->local_ccsid);
  }
  return ss_advance(w, pos);
}

uint16_t ss_enc_alloc(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos, uint32_t alloc_size, uint16_t text_record_len) {
  const cat_entry& e = tws->entry;
  co::ByteWriter w = ss_writer_at(tws, *pos);
  w.u8(10), w.u8(0x08), u64(w, tws->obj.data_size);
  const uint16_t ccsid = ss_entry_get<uint16_t>(e, SS_TEXT_CCSID_OFF);
  const uint32_t max_rec = ss_entry_get<uint32_t>(e, SS_MAX_REC_OFF);
  if (max_rec != 0 || ccsid != 0) {
    const char format = char(ss_entry_get<uint8_t>(e, SS_REC_FORMAT_OFF));
    // Text is announced with the caller's record length, other data with the catalog's. A text
    // object whose catalog maximum is 0 therefore still sends this sub-field.
    const uint32_t record = ccsid != 0 ? text_record_len : max_rec;
    co_trc2(ctx, 2, TRC_FS, "ss_enc_alloc", "encode rec format - %c", format);
    co_trc2(ctx, 2, TRC_FS, "ss_enc_alloc", "Max rec size %ld", long(record));
    w.u8(15), w.u8(0x09), w.u8(3), w.u8(0x0A), w.u8(uint8_t(format)), w.u8(10), w.u8(0x0B), u64(w, record);
  }
  w.u8(10), w.u8(0x0A), u64(w, alloc_size != 0 ? alloc_size : tws->obj.data_size);
  return ss_advance(w, pos);
}
