// Inside the specific server: the bounded writer over the work space's
// header buffer that every encoding step writes through.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mora/co/reader.h"
#include "mora/fs/fs_ss.h"
#include "outside/kvxng/kvxng.h"

// A writer from `pos` to the end of the header buffer (no room when `pos`
// lies outside it).
inline co::ByteWriter ss_writer_at(SSI_TWS* tws, uint8_t* pos) {
  uint8_t* end = tws->header + sizeof tws->header;
  return co::ByteWriter(pos, pos >= tws->header && pos <= end ? size_t(end - pos) : 0, co::bytes::kNetOrder);
}

// Moves *pos past what the writer wrote: 0, or SS_RC_NO_ROOM when it ran
// out of buffer (*pos unchanged).
inline uint16_t ss_advance(const co::ByteWriter& w, uint8_t** pos) {
  if (!w.ok()) return SS_RC_NO_ROOM;
  *pos += w.offset();
  return 0;
}

// Logs KVXFS010E (code, point, file) and records the file-failure condition
// report: -1.
uint16_t ss_fail_file(CO_CTX ctx, SSI_TWS* tws, uint16_t rc, uint16_t point, const char* name);
// The data file's modification data into the work space: 0, or -1 as
// ss_fail_file with `point`.
uint16_t ss_read_mod(CO_CTX ctx, SSI_TWS* tws, uint16_t point);

// Fields of a catalog entry's text attributes that the server objects
// carry, at their byte offsets in the entry.
inline constexpr size_t SS_LANG_OFF = offsetof(cat_entry, code_page);  // language, 3 characters
inline constexpr size_t SS_DESC_CCSID_OFF = 350;   // u16 code page of the description
inline constexpr size_t SS_TEXT_CCSID_OFF = 352;   // u16 0: binary, 0xFFFF: the local one
inline constexpr size_t SS_MAX_REC_OFF = 356;      // u32 maximum record length
inline constexpr size_t SS_REC_FORMAT_OFF = 2460;  // u8 record format
template <class T>
T ss_entry_get(const cat_entry& e, size_t off) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&e) + off, sizeof v);
  return v;
}
template <class T>
void ss_entry_set(cat_entry& e, size_t off, T v) {
  std::memcpy(reinterpret_cast<uint8_t*>(&e) + off, &v, sizeof v);
}
inline uint16_t ss_text_ccsid(const cat_entry& e) { return ss_entry_get<uint16_t>(e, SS_TEXT_CCSID_OFF); }

// The decoder's callbacks in the grammar (parser protocol in
// outside/kvxng/kvxng.h; `user` is the work space): 0 go on; -1 after a
// condition report built by the parser library; -2 after ss_snacr_basic.
#define SS_CALLBACK(name)                                                                                       \
  int16_t name([[maybe_unused]] NG_CTX ctx, void* user, [[maybe_unused]] NG_PRS_ENV* env,                         \
               [[maybe_unused]] const NG_PRS_ENTRY* entry, [[maybe_unused]] uint32_t offset, const NG_FOUND*,            \
               [[maybe_unused]] uint32_t data_len)
SS_CALLBACK(ss_1531_01);
SS_CALLBACK(ss_1531_02);
SS_CALLBACK(ss_1531_03);
SS_CALLBACK(ss_1537_81);
SS_CALLBACK(ss_1539);
SS_CALLBACK(ss_1532);
SS_CALLBACK(ss_153b_01);
SS_CALLBACK(ss_153b_02);
SS_CALLBACK(ss_153e_01);
SS_CALLBACK(ss_153e_02);
SS_CALLBACK(ss_153e_03_01);
SS_CALLBACK(ss_153e_03_02);
SS_CALLBACK(ss_153e_03_03);
SS_CALLBACK(ss_153e);
SS_CALLBACK(ss_153f_0a);
SS_CALLBACK(ss_153f_0b);
SS_CALLBACK(ss_tokens);
SS_CALLBACK(ss_1538_01);
SS_CALLBACK(ss_1538_02);
SS_CALLBACK(ss_1538_flags);
SS_CALLBACK(ss_1538_04);
SS_CALLBACK(ss_1538_05);
SS_CALLBACK(ss_1538_08);
SS_CALLBACK(ss_1538_09);
SS_CALLBACK(ss_1538_0a);
SS_CALLBACK(ss_1538_0b);
SS_CALLBACK(ss_1538);
