// The destinations of a request: the names typed with -W (or as positional
// parameters), or the targets of a destination file grouped by the server
// that serves them, written as the first vector of the 'SR' block.
//
// Destination file: text lines of up to 350 characters, "#" starts a
// comment line; each name (1 to 62 characters) ends with ';', blanks and
// ';' between names are skipped. Every target is looked up in the target
// database ('QE', the 192-byte short record: name 0, RGN 124, REN 132,
// type 144, mode 146, serving server's number 188; the full record holds
// the serving server's name at 192), and its REN joins the block of its
// serving server; a server met for the first time goes to the head.
//
// Vectors (block offset 5248), each {u16 number, u16 length, data}:
//   V_TARGET_LIST 10: u16 n, u16 0, n names of 64 bytes; length 4 + 64n
//   V_DEST_BLOCKS 18: u32 blocks, per block RGN 8, REN 8, u32 k, k RENs
//                     of 8 bytes; length 4 + sum(20 + 8k)
//   then the end marker {X'FFFF', 0}.
// The block length becomes 5248 + 4 + length + 4. Room for V_INST_DRV
// (8 bytes) is kept behind an address list, so a list that would pass the
// block's end is refused with 536 before anything is sent.
#include <cwchar>
#include <cwctype>
#include <cstring>
#include <string>
#include <vector>

#include "cli/qlon_cmreq.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/reader.h"
#include "mora/co/textread.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kDestRcNoMemory = 87, kRcRetrieveOne = 127, kRcTwice = 299, kRcListLong = 536;
constexpr uint16_t kRcNoFile = 537, kRcEmptyFile = 538, kRcReadFailed = 540, kRcLineLong = 541;
constexpr uint16_t kDestRcNameLong = 542, kDestRcBadName = 543, kRcTwiceUnderServer = 546, kDestRcNoTarget = 547;
constexpr uint16_t kRcFullyDisc = 578;
constexpr uint16_t kDestNotFound = 0x2002;
constexpr uint8_t kServerBit = 0x08, kFullyDiscBit = 0x20;
constexpr uint16_t kShortLen = 192, kFullLen = 21724;
constexpr size_t kRecRgn = 124, kRecRen = 132, kRecServerNo = 188, kRecServerName = 192;
// The longest line a destination file may hold, and the reader's buffer
// for it (the line, its line end and the terminator).
constexpr uint16_t kLineMax = 350, kLineBuf = kLineMax + 2;
constexpr size_t kMaxNameLen = 63;
constexpr uint16_t kInstDrvLen = 8;
constexpr size_t kDestNameLen = 64;

bool fully_disc_allowed(CO_CTX ctx) { return cl_words(ctx)->dispatch_word != 0; }

// The short record of a target, read from the answer of a 'QE'.
struct ShortTarget {
  std::string name;
  std::array<char, 8> rgn{}, ren{};
  uint8_t type = 0, mode = 0;
  uint32_t server_no = 0;
};

std::span<const std::byte> answer_span(CO_CTX ctx, size_t length) {
  const uint8_t* qe = tws_of(ctx)->rblks->kind[static_cast<int>(Rblk::qe_tc)];
  return {reinterpret_cast<const std::byte*>(qe + RB_QE_DATA), length};
}

bool read_short(CO_CTX ctx, ShortTarget& t) {
  co::ByteReader r(answer_span(ctx, kShortLen));
  std::string_view name;
  r.text(kDestNameLen, name);
  t.name = name;
  r.seek(kRecRgn);
  r.bytes(t.rgn.data(), 8);
  r.bytes(t.ren.data(), 8);
  r.seek(kRecType);
  r.u8(t.type);
  r.seek(kRecMode);
  r.u8(t.mode);
  r.seek(kRecServerNo);
  r.u32(t.server_no);
  return r.ok();
}

// Looks `name` up (`length` bytes of its record): 0, or the reported rc.
uint16_t query_target(CO_CTX ctx, const char* name, uint16_t length, const char* shown) {
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, length, name);
  if (rc == 0 || rc == kDestRcNoMemory) return rc;
  if (rc == kDestNotFound) return CLIM_ERROR(ctx, kDestRcNoTarget, "%s", shown);
  return handle_rbapi_rc(ctx, rc, nullptr, shown);
}

uint16_t add_ren_to_list(CO_CTX ctx, const ShortTarget& t, ServerBlock& block) {
  for (const auto& ren : block.rens) {
    if (ren == t.ren) {
      CL_TRC(ctx, 3, "add_ren_to_list", "Target given twice");
      CLIM_ERROR(ctx, kRcTwiceUnderServer, "%s", t.name.c_str());
      return 0;
    }
  }
  block.rens.push_back(t.ren);
  return 0;
}

uint16_t add_serv_to_list(CO_CTX ctx, const ShortTarget& t, TargetChain& chain) {
  ServerBlock block;
  block.server_no = t.server_no;
  if (t.type & kServerBit) {
    block.rgn = t.rgn;
    block.ren = t.ren;
  } else {
    if (uint16_t rc = query_target(ctx, t.name.c_str(), kFullLen, t.name.c_str()); rc != 0) return rc;
    co::ByteReader r(answer_span(ctx, kFullLen));
    std::string_view server_view;
    r.seek(kRecServerName);
    r.text(kDestNameLen, server_view);
    const std::string server(server_view);
    if (uint16_t rc = query_target(ctx, server.c_str(), kShortLen, t.name.c_str()); rc != 0) return rc;
    ShortTarget s;
    if (!read_short(ctx, s)) return handle_rbapi_rc(ctx, RB_RC_SHORT_BLOCK, nullptr);
    block.rgn = s.rgn;
    block.ren = s.ren;
  }
  block.rens.push_back(t.ren);
  chain.insert(chain.begin(), std::move(block));
  return 0;
}

bool is_blank(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

// The next character at `p` (a whole multibyte character) and its length;
// a byte that starts no character counts as itself.
wchar_t next_char(const char* p, size_t* len) {
  std::mbstate_t state{};
  wchar_t c = 0;
  const size_t n = std::mbrtowc(&c, p, MB_CUR_MAX, &state);
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
    *len = 1;
    return static_cast<wchar_t>(static_cast<unsigned char>(*p));
  }
  *len = n;
  return c;
}

// Writes the first vector and the end marker at the vector area: 0, or 536
// when the block has no room.
template <typename Body>
uint16_t write_vector(CO_CTX ctx, uint8_t* sr_block, uint16_t number, size_t length, Body body) {
  if (sr::kBaseLen + 4 + length + kInstDrvLen > sr::kBlockLen) {
    CL_TRC(ctx, 3, "set_loc_addr_list", "Address list of %zu bytes is too long", length);
    return CLIM_ERROR(ctx, kRcListLong);
  }
  co::ByteWriter w(sr_block + RB_SR_LIST, sr::kBlockLen - RB_SR_LIST);
  w.u16(number);
  w.u16(static_cast<uint16_t>(length));
  body(w);
  w.u16(CO_V_END);
  w.u16(0);
  if (!w.ok()) return CLIM_ERROR(ctx, kRcListLong);
  bytes::store16le(sr_block + RB_OFF_LENGTH, static_cast<uint16_t>(RB_SR_LIST + w.offset()));
  return 0;
}

uint16_t write_names(CO_CTX ctx, uint8_t* sr_block, const std::vector<std::string>& names) {
  return write_vector(ctx, sr_block, V_TARGET_LIST, 4 + kDestNameLen * names.size(), [&](co::ByteWriter& w) {
    w.u16(static_cast<uint16_t>(names.size()));
    w.u16(0);
    for (const auto& n : names) w.text(kDestNameLen, n);
  });
}

// One typed destination, resolved and checked, joins `names`.
uint16_t add_destination(CO_CTX ctx, const char* typed, std::vector<std::string>& names, uint16_t positional,
                         uint16_t request_type) {
  char ws[kDestNameLen] = {}, shown[kDestNameLen] = {};
  if (uint16_t rc = resolve_wsid(ctx, typed, ws, 0, shown); rc != 0) return rc;
  uint16_t is_target = 0, is_server = 0, type = 0, mode = 0;
  if (uint16_t rc = validate_tgt(ctx, ws, &is_target, &is_server, &type, &mode); rc != 0) return rc;
  if (!fully_disc_allowed(ctx) && (mode & kFullyDiscBit)) return CLIM_ERROR(ctx, kRcFullyDisc, "%s", ws);
  // A retrieve comes from one target only.
  if (positional && request_type != 1 && request_type != 64 && (!is_target || !names.empty()))
    return CLIM_ERROR(ctx, kRcRetrieveOne);
  const std::string name(bytes::field_get(ws, kDestNameLen));
  for (const auto& n : names)
    if (n == name) return CLIM_ERROR(ctx, kRcTwice);
  names.push_back(name);
  return 0;
}

}  // namespace

uint16_t clim_sr_put_names(CO_CTX ctx, uint8_t* sr_block, const std::vector<std::string>& names) {
  return write_names(ctx, sr_block, names);
}

void clim_set_fully_disc(CO_CTX ctx, uint32_t on) { cl_words(ctx)->dispatch_word = on; }

uint16_t read_destlst(CO_CTX ctx, parsed_args* args, const char* first, uint8_t* sr_block, uint16_t positional,
                      uint16_t request_type) {
  std::vector<const char*> typed;
  if (positional) {
    for (int i = 1; i < UC_MAX_PARMS && args->parms[i] != nullptr; ++i) typed.push_back(args->parms[i]);
  } else if (first != nullptr) {
    typed.push_back(first);
    for (char* more = nullptr; get_option(ctx, args, "W", &more) == 0 && more != nullptr;) typed.push_back(more);
  }
  std::vector<std::string> names;
  if (typed.empty()) {
    // The submitting workstation itself, as the server knows it.
    char ws[kDestNameLen] = {}, shown[kDestNameLen] = {};
    resolve_wsid(ctx, nullptr, ws, 0, shown);
    names.emplace_back(bytes::field_get(ws, kDestNameLen));
  }
  for (const char* t : typed)
    if (uint16_t rc = add_destination(ctx, t, names, positional, request_type); rc != 0) return rc;
  return write_names(ctx, sr_block, names);
}

const char* skip_wte_space(CO_CTX, const char* text) {
  while (*text != '\0') {
    size_t len = 0;
    const wchar_t c = next_char(text, &len);
    if (!is_blank(c) && c != L';') break;
    text += len;
  }
  return text;
}

uint16_t get_target(CO_CTX ctx, const char** cursor, char* name, size_t size, uint16_t line, const char* file) {
  std::memset(name, 0, size);
  const char* start = *cursor;
  const char* p = start;
  while (*p != '\0') {
    size_t len = 0;
    const wchar_t c = next_char(p, &len);
    if (is_blank(c) || c == L';') break;
    p += len;
  }
  if (*p != ';' || p == start) return CLIM_ERROR(ctx, kDestRcBadName, "%u|%s", line, file);
  const size_t n = static_cast<size_t>(p - start);
  if (n >= kMaxNameLen || n >= size) return CLIM_ERROR(ctx, kDestRcNameLong, "%u|%s|%zu", line, file, kMaxNameLen);
  std::memcpy(name, start, n);
  *cursor = p + 1;
  return 0;
}

uint16_t add_trg_to_list(CO_CTX ctx, const char* name, TargetChain& chain) {
  if (uint16_t rc = query_target(ctx, name, kShortLen, name); rc != 0) return rc;
  ShortTarget t;
  if (!read_short(ctx, t)) return handle_rbapi_rc(ctx, RB_RC_SHORT_BLOCK, nullptr);
  if (!fully_disc_allowed(ctx) && (t.mode & kFullyDiscBit)) return CLIM_ERROR(ctx, kRcFullyDisc, "%s", t.name.c_str());
  for (ServerBlock& block : chain)
    if (block.server_no == t.server_no) return add_ren_to_list(ctx, t, block);
  return add_serv_to_list(ctx, t, chain);
}

uint16_t set_loc_addr_list(CO_CTX ctx, const TargetChain& chain, uint8_t* sr_block) {
  size_t length = 4;
  for (const ServerBlock& b : chain) length += 20 + 8 * b.rens.size();
  return write_vector(ctx, sr_block, V_DEST_BLOCKS, length, [&](co::ByteWriter& w) {
    w.u32(static_cast<uint32_t>(chain.size()));
    for (const ServerBlock& b : chain) {
      w.bytes(b.rgn.data(), 8);
      w.bytes(b.ren.data(), 8);
      w.u32(static_cast<uint32_t>(b.rens.size()));
      for (const auto& ren : b.rens) w.bytes(ren.data(), 8);
    }
  });
}

uint16_t read_filelst(CO_CTX ctx, const char* file, uint8_t* sr_block) {
  const char* fn = "read_filelst";
  char buffer[kLineBuf];
  S_READ_INFO info{};
  if (co_open_text(ctx, file, &info, buffer, sizeof buffer, "#", CO_TEXT_QUIET) != 0)
    return CLIM_ERROR(ctx, kRcNoFile, "%s", file);
  TargetChain chain;
  uint16_t rc = 0;
  for (uint16_t mode = CO_TEXT_FIRST; rc == 0; mode = CO_TEXT_NEXT) {
    char* line = nullptr;
    const uint16_t read_rc = co_get_text(ctx, mode, &info, &line);
    if (read_rc == DBE_SMALL_BUF) {
      rc = CLIM_ERROR(ctx, kRcLineLong, "%u|%s|%u", info.line_count + 1u, file, kLineMax);
    } else if (read_rc != 0) {
      rc = CLIM_ERROR(ctx, kRcReadFailed, "%04X|%s", read_rc, file);
    } else if (line == nullptr) {
      break;
    }
    for (const char* cursor = line; rc == 0;) {
      cursor = skip_wte_space(ctx, cursor);
      if (*cursor == '\0') break;
      char name[kDestNameLen];
      rc = get_target(ctx, &cursor, name, sizeof name, info.line_count, file);
      if (rc == 0) rc = add_trg_to_list(ctx, name, chain);
    }
  }
  co_close_text(ctx, &info);
  if (rc != 0) return rc;
  CL_TRC(ctx, 3, fn, "%zu server blocks", chain.size());
  if (chain.empty()) return CLIM_ERROR(ctx, kRcEmptyFile, "%s", file);
  return set_loc_addr_list(ctx, chain, sr_block);
}

uint16_t add_inst_drv(CO_CTX ctx, uint8_t* sr_block, uint16_t mode, uint16_t check) {
  const size_t end = bytes::load16le(sr_block + RB_OFF_LENGTH) - 4u;
  co::ByteWriter w(sr_block, sr::kBlockLen);
  w.seek(end);
  w.u16(V_INST_DRV);
  w.u16(4);
  w.u16(mode);
  w.u16(check);
  w.u16(CO_V_END);
  w.u16(0);
  if (!w.ok()) return CLIM_ERROR(ctx, kRcListLong);
  bytes::store16le(sr_block + RB_OFF_LENGTH, static_cast<uint16_t>(w.offset()));
  return 0;
}
