// Inside the specific server: the bounded writer over the work space's
// header buffer that every encoding step writes through.
#pragma once
#include <cstdint>
#include <cstring>

#include "mora/co/reader.h"
#include "mora/fs/fs_ss.h"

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

// The text code page of a catalog entry (0: binary, 0xFFFF: the local one),
// kept at byte 352 of its text attributes.
inline constexpr size_t SS_TEXT_CCSID_OFF = 352;
inline uint16_t ss_text_ccsid(const cat_entry& e) {
  uint16_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&e) + SS_TEXT_CCSID_OFF, sizeof v);
  return v;
}
inline void ss_set_text_ccsid(cat_entry& e, uint16_t v) {
  std::memcpy(reinterpret_cast<uint8_t*>(&e) + SS_TEXT_CCSID_OFF, &v, sizeof v);
}
