// Record translation between platforms (directions, table format and the
// bounds invariant in recxlat.h).
//
// Every record is handled as a bounded byte range (Rec): reads of steering
// values and swaps of fields outside it do nothing, so a count or length
// that a record carries can never move a walk outside the caller's buffer.
//
// File names (the local name of a catalog entry, the file of a 'GF', the
// name of a store or fetch request) cross as they stand: the network
// separates their levels with '/', as this platform does, so that a name
// reaches the other side as its sender meant it.
#include "mora/co/recxlat.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "mora/co/cfg.h"
#include "mora/co/distn.h"
#include "mora/co/qentry.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"

namespace {

// ---- bounded record access --------------------------------------------------------------

// The reads go through the bounded reader; the record stays writable for
// the swaps, which check the same bounds.
struct Rec {
  uint8_t* p;
  size_t len;

  // A reader at `off`, failed when `off` lies past the end.
  co::ByteReader at(size_t off, co::bytes::Order order = co::bytes::kHostOrder) const {
    co::ByteReader r(p, len, order);
    r.seek(off);
    return r;
  }
  bool holds(size_t off, size_t n) const { return at(off).skip(n); }
  Rec sub(size_t off, size_t n) const {
    if (off > len) return {p + len, 0};
    return {p + off, std::min(n, len - off)};
  }
  // A 16- or 32-bit value in host order: as it lies in direction 1, byte
  // swapped in direction 2 (the field itself is not swapped yet). 0 when the
  // field lies outside the record.
  uint32_t host(size_t off, size_t width, uint8_t direction) const {
    co::ByteReader r = at(off, direction == XLAT_FROM_NETWORK ? co::bytes::kNetOrder : co::bytes::kHostOrder);
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    if (width == 2) return r.u16(v16) ? v16 : 0;
    return r.u32(v32) ? v32 : 0;
  }
  void swap(size_t off, size_t width) const {
    if (holds(off, width)) std::reverse(p + off, p + off + width);
  }
};

// ---- layout tables that this library knows ----------------------------------------------

constexpr XLAT_LAYOUT kSessionHandle[] = {{XL_LONG, 0, nullptr}, {XL_END, 0, nullptr}};
constexpr XLAT_LAYOUT kListPart[] = {{XL_SHORT, 4, nullptr}, {XL_SHORT, 6, nullptr}, {XL_END, 0, nullptr}};
constexpr XLAT_LAYOUT kRbCommon[] = {
    {XL_SHORT, 0, nullptr},         {XL_SHORT, 2, nullptr},      {XL_SHORT, 4, nullptr},
    {XL_SHORT, 6, nullptr},         {XL_STRUCT, 8, nullptr},     {XL_STRUCT_SIZE, 8, nullptr},
    {XL_STRUCT_TABLE, 0, kSessionHandle}, {XL_STRUCT, 16, nullptr}, {XL_STRUCT_SIZE, 8, nullptr},
    {XL_STRUCT_TABLE, 0, kListPart}, {XL_SHORT, 24, nullptr},     {XL_END, 0, nullptr},
};
constexpr size_t kRbCommonLen = 28;
constexpr XLAT_LAYOUT kDcStatus[] = {{XL_REPEAT, 4, nullptr}, {XL_SHORT, 0, nullptr}, {XL_END, 0, nullptr}};
// Walked from byte 4 of the description: the CCSID at byte 46.
constexpr XLAT_LAYOUT kDcUserCompress[] = {{XL_SHORT, 42, nullptr}, {XL_END, 0, nullptr}};
constexpr XLAT_LAYOUT kV12Header[] = {{XL_SHORT, 80, nullptr}, {XL_END, 0, nullptr}};
constexpr XLAT_LAYOUT kV12Block[] = {{XL_SHORT, 16, nullptr}, {XL_END, 0, nullptr}};
constexpr XLAT_LAYOUT kTwoWords[] = {{XL_REPEAT, 2, nullptr}, {XL_LONG, 0, nullptr}, {XL_END, 0, nullptr}};

std::mutex g_registry_mutex;
std::map<std::string, const XLAT_LAYOUT*>& registry() {
  static std::map<std::string, const XLAT_LAYOUT*> r;
  return r;
}
XLAT_CLIENT_LEVEL g_client_level = nullptr;

// The layout family of the task's client's blocks: the current one, that of
// release 3.1 (version 2 or more below level 2) or that of release 1
// (version 1, whatever its level). No connection: the current one.
enum class Family { current, release31, release1 };

Family client_family(CO_CTX ctx) {
  uint32_t version = 0, level = 0;
  if (!g_client_level || g_client_level(ctx, &version, &level) == 0) return Family::current;
  if (version < 2) return Family::release1;
  return level < 2 ? Family::release31 : Family::current;
}

// A client of release 1.0 (version 1, level 0 or 101): its 'PR' and 'RR'
// entries lack the 16-byte user field of release 1.1.
bool release10(CO_CTX ctx) {
  uint32_t version = 0, level = 0;
  if (!g_client_level || g_client_level(ctx, &version, &level) == 0) return false;
  return version == 1 && (level == 0 || level == 101);
}

const XLAT_LAYOUT* registered(const std::string& name) {
  std::lock_guard lock(g_registry_mutex);
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : it->second;
}

uint32_t walk(uint32_t start, uint32_t end, const XLAT_LAYOUT* t, uint8_t* record) {
  uint32_t flags = 0, repeat = 1;
  for (; t->kind != XL_END; ++t) {
    switch (t->kind) {
      case XL_REPEAT:
        repeat = t->value;
        continue;
      case XL_SHORT:
      case XL_LONG:
        for (uint32_t i = 0; i < repeat; ++i) {
          uint64_t off = t->value + uint64_t{i} * t->kind;
          if (off >= start && off + t->kind <= end) std::reverse(record + off, record + off + t->kind);
        }
        break;
      case XL_STRUCT: {
        if (t[1].kind != XL_STRUCT_SIZE || t[2].kind != XL_STRUCT_TABLE || !t[2].table || t[1].value == 0) {
          flags |= XLAT_FLAG_UNKNOWN;
          break;
        }
        uint32_t size = t[1].value;
        const XLAT_LAYOUT* own = t[2].table;
        for (uint32_t i = 0; i < repeat; ++i) {
          uint64_t a = t->value + uint64_t{i} * size, b = a + size;
          if (a >= end) break;
          if (start < b) flags |= walk(static_cast<uint32_t>(std::max<uint64_t>(start, a) - a),
                                       static_cast<uint32_t>(std::min<uint64_t>(b, end) - a), own, record + a);
        }
        t += 2;
        break;
      }
      case XL_CHAR:
        flags |= XLAT_FLAG_CHAR;
        break;
      default:
        flags |= XLAT_FLAG_UNKNOWN;
        break;
    }
    repeat = 1;
  }
  return flags;
}

// Walks a table over [0, n) of the record and traces what the walk met.
void walk_named(CO_CTX ctx, Rec r, const XLAT_LAYOUT* table, const std::string& name) {
  if (!table) {
    co_trc2(ctx, 4, TRC_CO, "co_xlat_swap_fields", "No layout of %s is registered: left as it is", name.c_str());
    return;
  }
  uint16_t flags = co_xlat_swap_fields(0, static_cast<uint16_t>(std::min<size_t>(r.len, UINT16_MAX)), table, r.p);
  if (flags & XLAT_FLAG_CHAR)
    co_trc2(ctx, 4, TRC_CO, "co_xlat_swap_fields", "One of the integers in %s is now a char - update MRXRXLAT",
            name.c_str());
  if (flags & XLAT_FLAG_UNKNOWN) {
    co_trc2(ctx, 4, TRC_CO, "co_xlat_swap_fields", "One of the integers in %s is now an unknown structure",
            name.c_str());
    co_trc2(ctx, 4, TRC_CO, "co_xlat_swap_fields", "Update MRXRXLAT accordingly");
  }
}

void walk_registered(CO_CTX ctx, Rec r, const std::string& name) { walk_named(ctx, r, registered(name), name); }

// The two NetBIOS numbers of a protocol entry share their bytes with the
// address text of the other protocols: they are integers only in an entry
// whose code is NBI.
void xlat_nbi_numbers(Rec entry, uint8_t direction) {
  if (entry.host(offsetof(CFG_PROTOCOL, protocol), 2, direction) != CO_PROT_NBI) return;
  entry.swap(offsetof(CFG_PROTOCOL, nbi.num1), 2);
  entry.swap(offsetof(CFG_PROTOCOL, nbi.num2), 2);
}
// Where a target configuration record (database type 4) holds its protocol entry.
constexpr size_t kTargetProtocolOff = 702;

// ---- vectors and queue entries ---------------------------------------------------------

constexpr size_t kQeVectors = 5216, kQeVectors11 = 1588;
constexpr size_t kQeTypeOff = 414, kQeTypeData = 1920;
// Release 1.1's entry: its type, its type-specific data, its vector chain
// (behind the user field; release 1.0's 'PR' and 'RR' entries have none)
// and the vector that carries the current fields it has no room for.
constexpr size_t kQe11TypeOff = 52, kQe11TypeData = 1000, kQe11TypeDataLen = 588, kQe11Vectors = 1604;
constexpr uint16_t kSavedFieldsVector = 16;
// A send-and-install or send-and-initiate request of release 1.1 has no
// room for its install or initiate data in its type-specific data: the data
// lies where the current entry has it, QE_STORE_DATA_LEN bytes behind the
// start of the type-specific data, that is 1,928 bytes into the vector
// area (so also in release 1.0's entries, whose vector area starts 16 bytes
// earlier and which hold the data as much earlier).
constexpr size_t kQe11SendData = kQe11TypeData + QE_STORE_DATA_LEN - kQe11Vectors;
static_assert(kQe11SendData == 1928);

// Where the request handler's database records (types 18, 19 and 30) hold
// the parts whose layout depends on a value they carry: the subrequest of a
// function (its type at 1192, its request data at 1196), once in its
// current form and once as exploded; a fan-out's address list and its
// length; the saved vector chain and its length.
constexpr size_t kFunctSubreq = 104, kFunctFirstSubreq = 5400;
constexpr size_t kSubreqType = 1192, kSubreqTypeData = 1196, kSubreqTypeDataLen = 3016;
constexpr size_t kFanoutListLen = 124, kFanoutList = 638;
constexpr size_t kQvectorLen = 616, kQvectorChain = 620;

void swap_vector_chain(CO_CTX ctx, Rec r, size_t off, uint8_t direction) {
  while (r.holds(off, 4) && r.host(off, 2, XLAT_TO_NETWORK) != CO_V_END) {
    if (direction == XLAT_FROM_NETWORK) r.swap(off + 2, 2);
    uint32_t len = r.host(off + 2, 2, XLAT_TO_NETWORK);
    if (len == 0) {
      co_trc2(ctx, 5, TRC_CO, "co_v_xlat_ptr", "vector of zero length found");
      return;
    }
    r.swap(off, 2);
    if (direction == XLAT_TO_NETWORK) r.swap(off + 2, 2);
    off += 4 + len;
  }
}

// The data of the first vector with that id in the chain at `chain`, while
// the chain is in host order.
Rec find_vector(CO_CTX ctx, Rec r, size_t chain, uint16_t id) {
  if (r.len <= chain) return {r.p, 0};
  uint16_t len = 0;
  void* data = nullptr;
  co_search_vector(ctx, r.p + chain, static_cast<uint32_t>(r.len - chain), id, &len, &data);
  if (!data) return {r.p, 0};
  return r.sub(static_cast<uint8_t*>(data) - r.p, len);
}

void xlat_address_list(CO_CTX ctx, Rec v, uint8_t direction) {
  const char* fn = "xlat_queue_entry";
  uint32_t blocks = v.host(80, 2, direction);
  co_trc2(ctx, 2, TRC_CO, fn, "number of domains in list is %u", blocks);
  walk_named(ctx, v.sub(0, 84), kV12Header, "V_ADDRESS_LIST");
  size_t off = 84;
  for (uint32_t i = 0; i < blocks && off < v.len; ++i) {
    uint32_t targets = v.host(off + 16, 2, direction);
    co_trc2(ctx, 1, TRC_CO, fn, "number of targets in v_addr_blk %u is %u", i, targets);
    walk_named(ctx, v.sub(off, 28), kV12Block, "V_ADDRESS_LIST");
    off += 20 + 8 * size_t{targets};
  }
}

void xlat_autoreg(CO_CTX ctx, Rec v, uint8_t direction) {
  static constexpr struct {
    uint16_t db_id;
    uint16_t size;
  } kArgs[] = {{4, 21724}, {5, 6268}, {11, 20804}};
  uint32_t lead = v.host(0, 4, direction), count = v.host(4, 4, direction);
  co_trc2(ctx, 2, TRC_CO, "xlat_queue_entry", "number of arguments in argument_def is %u", count);
  walk_named(ctx, v.sub(0, 8), kTwoWords, "V_AUTOREG_VECTOR");
  size_t off = 8;
  for (uint32_t i = 0; i < count && v.holds(off, 8); ++i) {
    uint32_t kind = v.host(off, 4, direction), len = v.host(off + 4, 4, direction);
    walk_named(ctx, v.sub(off, 8), kTwoWords, "V_AUTOREG_VECTOR");
    bool skip = i == 0 && kind == 1 && lead == 4;
    if (kind >= 1 && kind <= 3 && !skip && len > 8)
      xlat_das(ctx, v.p + off + 8, kArgs[kind - 1].db_id,
               static_cast<uint16_t>(std::min<size_t>({kArgs[kind - 1].size, len - 8, v.len - off - 8})),
               direction, 0);
    if (len == 0) break;
    off += len;
  }
}

// The type-specific data of a request: its compression description, its
// status block and its own layout; in release 1.1's entry the layout
// registered for that release where its data differs from the start of the
// current one.
void xlat_request_data(CO_CTX ctx, uint16_t type, Rec data, uint8_t direction, bool release11 = false) {
  uint16_t status = 0;
  void* compression = nullptr;
  const XLAT_LAYOUT* table = nullptr;
  manage_subtable(ctx, type, data.p, &status, nullptr, &compression, &table);
  if (release11)
    if (const XLAT_LAYOUT* own = registered("RR_11:" + std::to_string(type))) table = own;
  if (compression && data.holds(8, 48)) xlat_compression(ctx, compression, direction);
  if (status) walk_named(ctx, data, kDcStatus, "DC_STATUS");
  if (table) walk_named(ctx, data, table, "RR type specific data (type " + std::to_string(type) + ")");
}

// A chain of queue-entry vectors at `chain` (a queue entry's, or the saved
// vectors of a function): the ids and lengths, and the integers of the
// vectors that hold any. The chain is read in host order: before its own
// words are turned when it is sent, after when it arrives. Release 1.1's
// chain holds integers only in its saved-fields vector.
void xlat_vectors(CO_CTX ctx, Rec r, size_t chain, uint8_t direction, bool release11 = false) {
  if (direction == XLAT_FROM_NETWORK) swap_vector_chain(ctx, r, chain, direction);
  if (release11) {
    if (Rec v = find_vector(ctx, r, chain, kSavedFieldsVector); v.len) walk_registered(ctx, v, "V16");
  } else {
    if (Rec v = find_vector(ctx, r, chain, 10); v.len) walk_registered(ctx, v.sub(0, 68), "V10");
    if (Rec v = find_vector(ctx, r, chain, V_DET_DATA); v.len) {
      walk_registered(ctx, v.sub(0, 1060), "V14");
      v.swap(12, 2);
    }
    if (Rec v = find_vector(ctx, r, chain, V_ADDRESS_LIST); v.len) xlat_address_list(ctx, v, direction);
    if (Rec v = find_vector(ctx, r, chain, V_AUTOREG_VECTOR); v.len) xlat_autoreg(ctx, v, direction);
  }
  if (direction == XLAT_TO_NETWORK) swap_vector_chain(ctx, r, chain, direction);
}

void xlat_entry(CO_CTX ctx, Rec r, uint8_t direction) {
  bool typed = r.len > kQeTypeOff + 1;
  uint16_t type = typed ? static_cast<uint16_t>(r.host(kQeTypeOff, 2, direction)) : 0;
  walk_registered(ctx, r, "QUEUE_ENTRY");
  xlat_vectors(ctx, r, kQeVectors, direction);
  if (typed && r.len > kQeTypeData) xlat_request_data(ctx, type, r.sub(kQeTypeData, r.len), direction);
}

// The install or initiate data of a release 1.1 send-and-install or
// send-and-initiate request (see kQe11SendData), by the part of the current
// type's layout that covers it.
void xlat_send_data11(CO_CTX ctx, Rec r, uint16_t type, size_t chain) {
  const size_t len = type == Q_SINSTALL_REQ ? QE_INSTALL_DATA_LEN : QE_INITIATE_DATA_LEN;
  const Rec data = r.sub(chain + kQe11SendData - QE_STORE_DATA_LEN, QE_STORE_DATA_LEN + len);
  const std::string name = "RR:" + std::to_string(type);
  const XLAT_LAYOUT* table = registered(name);
  if (!table) return walk_named(ctx, data, nullptr, name);
  co_xlat_swap_fields(QE_STORE_DATA_LEN, static_cast<uint16_t>(data.len), table, data.p);
}

// A queue entry of release 1.1's layout, its vector chain at `chain`: the
// fixed part, the type-specific data by its type, the vectors and the send
// data of a send-and-install or send-and-initiate request.
void xlat_entry11(CO_CTX ctx, Rec r, uint8_t direction, size_t chain) {
  const uint16_t type = static_cast<uint16_t>(r.host(kQe11TypeOff, 2, direction));
  walk_registered(ctx, r.sub(0, chain), "QUEUE_ENTRY_11");
  xlat_vectors(ctx, r, chain, direction, true);
  if (r.len > kQe11TypeData) xlat_request_data(ctx, type, r.sub(kQe11TypeData, kQe11TypeDataLen), direction, true);
  if (type == Q_SINSTALL_REQ || type == Q_SINITIATE_REQ) xlat_send_data11(ctx, r, type, chain);
}

// ---- request blocks ----------------------------------------------------------------------

constexpr uint16_t code(char a, char b) { return static_cast<uint16_t>(uint8_t(a) << 8 | uint8_t(b)); }

std::string code_text(uint16_t c) { return {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)}; }

struct RbWalk {
  CO_CTX ctx;
  Rec rb;
  uint8_t direction;
  uint16_t function;
  bool answer;     // the block carries answer data
  uint16_t field20;
  Family family;
  bool release10;  // a release 1 client of level 1.0

  uint32_t host16(size_t off) const { return rb.host(off, 2, direction); }
  // One database record whose type and length the block gives.
  void das(size_t type_off, size_t len_off, size_t rec_off) const {
    if (field20 & 0x0002) return;
    uint16_t type = static_cast<uint16_t>(host16(type_off));
    Rec r = rb.sub(rec_off, host16(len_off));
    xlat_das(ctx, r.p, type, static_cast<uint16_t>(r.len), direction, function);
  }
  // One catalog entry at `off`: of 2464 bytes, or of release 1's 660.
  void catalog_entry(size_t off, bool release1) const {
    if (release1) return catalog_entry1(rb.sub(off, 660));
    Rec r = rb.sub(off, 2464);
    xlat_das(ctx, r.p, 9, static_cast<uint16_t>(r.len), direction, function);
  }
  // A catalog entry of release 1: a change file's envelope from its global
  // name on (660 bytes, or the first 604 or 652 of them in a 'LC' answer),
  // with its compression description 604 bytes in when it holds all of it.
  void catalog_entry1(Rec r) const {
    constexpr size_t kCompression = 604, kCompressionLen = 48;
    walk_registered(ctx, r, "RB_CAT_ENTRY_1");
    if (r.holds(kCompression, kCompressionLen)) xlat_compression(ctx, r.p + kCompression, direction);
  }
  // The catalog entries of a 'LC' answer, from `from` (188 in release 1's
  // block, 196 in the current one).
  void catalog_list(size_t from, bool release1) const {
    elements(172, host16(174), from, [&](Rec e) {
      if (release1)
        catalog_entry1(e);
      else
        xlat_das(ctx, e.p, 9, static_cast<uint16_t>(e.len), direction, function);
    });
  }
  // The queue entry at `off`, to the block's end: its vector chain runs on
  // past the fixed part (an entry handed to an agent carries its address
  // list there); release 1's chain where the client's level has it.
  void queue_entry(size_t off) const {
    if (family != Family::release1) return xlat_entry(ctx, rb.sub(off, rb.len), direction);
    const bool no_user_field = release10 && (function == code('P', 'R') || function == code('R', 'R'));
    xlat_entry11(ctx, rb.sub(off, rb.len), direction, no_user_field ? kQeVectors11 : kQe11Vectors);
  }
  // `count` elements of `size` bytes from `from`, each handed to fn.
  template <class Fn>
  void elements(size_t count_off, size_t size, size_t from, Fn fn) const {
    uint32_t count = host16(count_off);
    for (uint32_t i = 0; i < count && size && rb.holds(from + i * size, 1); ++i) fn(rb.sub(from + i * size, size));
  }
  void listed(size_t count_off, size_t size_off, size_t from, const char* name, size_t window) const {
    const XLAT_LAYOUT* table = registered(name);
    elements(count_off, host16(size_off), from, [&](Rec e) { walk_named(ctx, e.sub(0, window), table, name); });
  }
  // The list words lie 3720 bytes earlier in release 3.1 (behind its
  // 532-byte selection part) and, for its 'LE', 4110 bytes earlier in
  // release 1 (behind 142 bytes); release 1 has no 'LS' or 'LD'. The filter
  // fields are where the current layout has them.
  void list_entries(bool entry, Family family) const {
    const bool r31 = family == Family::release31, r1 = family == Family::release1 && entry;
    const size_t shift = r31 ? 3720 : r1 ? 4110 : 0;
    size_t count_off = (entry ? 4282 : 4280) - shift;
    uint16_t type = static_cast<uint16_t>(host16(count_off + 2));
    uint32_t len = host16(count_off + 4);
    const char* filter = nullptr;
    if (type == 4 || type == 6 || type == 0xF000)
      filter = r31 ? "RB_FILTER_TG_31" : "RB_FILTER_TG";
    else if (type == 10)
      filter = "RB_FILTER_CMS";
    else if ((type >= 17 && type <= 21) || type == 30)
      filter = "RB_FILTER_REQ";
    if (filter) walk_registered(ctx, rb.sub(28, r31 ? 532 : r1 ? 142 : 4252), filter);
    if (answer)
      elements(count_off, len, count_off + 8, [&](Rec e) {
        xlat_das(ctx, e.p, type, static_cast<uint16_t>(e.len), direction, function);
      });
  }
};

// The suffix of the name of a block's own layout in the client's family:
// release 3.1 lays its lists out otherwise, release 1 its 'LE', 'PF' and
// catalog blocks.
const char* own_suffix(uint16_t function, Family family) {
  const bool list = function == code('L', 'D') || function == code('L', 'S') || function == code('L', 'E');
  if (family == Family::release31 && list) return "_31";
  switch (family == Family::release1 ? function : 0) {
    case code('L', 'E'): case code('P', 'F'): case code('A', 'C'): case code('Q', 'C'): case code('L', 'C'):
      return "_1";
    default:
      return "";
  }
}

// Walks what a block embeds, by its function code; the name of the block's
// own layout, or empty when it has none.
std::string embedded(const RbWalk& w, Family family) {
  const bool release1 = family == Family::release1;
  switch (w.function) {
    case code('A', 'C'): w.catalog_entry(32, release1); break;
    case code('A', 'E'): w.das(32, 34, 42); break;
    case code('A', 'M'): w.das(30, 32, 36); break;
    case code('D', 'Q'):
      if (w.answer) w.listed(RB_DQ_COUNT, RB_DQ_ENTRY_LEN, RB_DQ_ENTRIES, "DISTN_ENTRY", DISTN_ENTRY_LEN);
      break;
    case code('G', 'P'):
      // The elements the answer counts (30), not the most the request
      // asked for (28): those past the count were never answered.
      if (w.answer)
        w.elements(30, 80, 32, [&](Rec e) { walk_registered(w.ctx, e, "DC_CF_PREREQ"); });
      break;
    case code('L', 'C'): if (w.answer) w.catalog_list(release1 ? 188 : 196, release1); break;
    case code('L', 'D'):
    case code('L', 'S'): w.list_entries(false, family); break;
    case code('L', 'E'): w.list_entries(true, family); break;
    case code('L', 'H'):
      if (w.answer) w.elements(272, w.host16(274), 278, [&](Rec e) { xlat_entry(w.ctx, e, w.direction); });
      break;
    case code('L', 'Q'):
      if (w.answer) w.elements(32, 88, 108, [&](Rec e) { walk_registered(w.ctx, e, "TCQ_ENTRY"); });
      break;
    case code('L', 'R'):
      // Release 1's request list: entries of release 1.1's fixed part.
      if (w.answer)
        w.elements(92, w.host16(94), 100, [&](Rec e) {
          if (release1)
            xlat_entry11(w.ctx, e, w.direction, kQe11Vectors);
          else
            xlat_entry(w.ctx, e, w.direction);
        });
      break;
    case code('P', 'R'): w.queue_entry(28); return "";
    case code('Q', 'C'):
    case code('G', 'L'): if (w.answer) w.catalog_entry(104, release1); break;
    case code('Q', 'E'): {
      if (w.field20 & 0x0002) break;
      uint16_t type = static_cast<uint16_t>(w.host16(32));
      if (type == 24 || type == 25) {
        for (size_t i = 0; i < 32; ++i) {
          Rec r = w.rb.sub(44 + i * 76, 76);
          xlat_das(w.ctx, r.p, type, static_cast<uint16_t>(r.len), w.direction, w.function);
        }
      } else if (type == 32) {
        if (w.answer) w.rb.swap(108, 2);
      } else {
        w.das(32, 36, 44);
      }
      break;
    }
    case code('R', 'R'): if (w.answer) w.queue_entry(44); break;
    case code('S', 'R'): w.queue_entry(32); break;
    case code('V', 'C'):
      if (w.answer) w.elements(30, 80, 96, [&](Rec e) { walk_registered(w.ctx, e, "RB_VC_GLOB"); });
      break;
    case code('D', 'C'): case code('Q', 'U'): case code('D', 'E'): case code('D', 'F'): case code('D', 'R'):
    case code('D', 'T'): case code('G', 'F'): case code('H', 'L'): case code('L', 'M'): case code('M', 'C'):
    case code('M', 'Q'):
    case code('O', 'N'): case code('P', 'F'): case code('P', 'S'): case code('P', 'W'): case code('Q', 'M'):
    case code('T', 'R'): case code('U', 'A'):
      break;
    case code('C', 'C'): case code('C', 'F'): case code('G', 'G'): case code('I', 'A'): case code('O', 'F'):
    case code('R', 'T'): case code('U', 'C'):
      co_trc2(w.ctx, 1, TRC_CO, "co_xlate_rb", "RB type %hx not translated", w.function);
      return "";
    default:
      co_trc2(w.ctx, 5, TRC_CO, "co_xlate_rb", "RB type %hx unknown to XLAT code!!", w.function);
      return "";
  }
  return "RB:" + code_text(w.function) + own_suffix(w.function, family);
}

// Request types whose type-specific data a DC_STATUS block leads, and
// those whose data holds a compression description 8 bytes in.
bool has_status(uint16_t t) { return t >= 17 && t <= 39; }
bool has_compression(uint16_t t) { return t >= 9 && t <= 12; }
bool has_layout(uint16_t t) {
  switch (t) {
    case 1: case 2: case 3: case 4: case 5: case 8: case 9: case 10: case 11: case 12: case 13: case 15:
    case 17: case 18: case 19: case 20: case 21: case 22: case 24: case 25: case 26: case 27: case 28:
    case 29: case 36: case 38: case 39: case 64: case 67: case 68: case 69: case 70: case 73: case 74:
      return true;
    default:
      return false;
  }
}

}  // namespace

void co_xlat_register(const char* name, const XLAT_LAYOUT* table) {
  std::lock_guard lock(g_registry_mutex);
  registry()[name] = table;
}

void co_xlat_register_client_level(XLAT_CLIENT_LEVEL reader) { g_client_level = reader; }

uint16_t co_xlat_swap_fields(uint16_t start, uint16_t end, const XLAT_LAYOUT* table, void* record) {
  return static_cast<uint16_t>(walk(start, end, table, static_cast<uint8_t*>(record)));
}

uint16_t check_version_level(CO_CTX ctx) {
  co_trc_scope scope(ctx, __func__);
  return scope.ret(client_family(ctx) == Family::current ? 0 : 1);
}

void manage_subtable(CO_CTX ctx, uint16_t request_type, void* type_data, uint16_t* status, void*,
                     void** compression, const XLAT_LAYOUT** table) {
  co_trc_scope scope(ctx, __func__);
  *status = has_status(request_type) ? 1 : 0;
  *compression = has_compression(request_type) ? static_cast<uint8_t*>(type_data) + 8 : nullptr;
  *table = has_layout(request_type) ? registered("RR:" + std::to_string(request_type)) : nullptr;
  if (request_type == 14 || request_type == 255)
    co_trc2(ctx, 2, TRC_CO, __func__, "type_data translation not required");
  else if (!has_layout(request_type) && !*status)
    co_trc2(ctx, 2, TRC_CO, __func__, "Unrecognised or uninitialised type detected");
}

void xlat_compression(CO_CTX ctx, void* compression, uint8_t) {
  co_trc_scope scope(ctx, __func__);
  auto* d = static_cast<uint8_t*>(compression);
  if (d[0] == 2) walk_named(ctx, Rec{d + 4, 44}, kDcUserCompress, "DC_USER_COMPRESS");
}

void co_v_xlat_ptr(CO_CTX ctx, void* entry, uint16_t length, uint8_t direction) {
  co_trc_scope scope(ctx, __func__);
  swap_vector_chain(ctx, Rec{static_cast<uint8_t*>(entry), length}, kQeVectors, direction);
}

void co_v_xlat_ptr_11(CO_CTX ctx, void* record, uint16_t length, uint8_t direction) {
  co_trc_scope scope(ctx, __func__);
  swap_vector_chain(ctx, Rec{static_cast<uint8_t*>(record), length}, kQeVectors11, direction);
}

void xlat_queue_entry(CO_CTX ctx, void* entry, uint16_t length, uint8_t direction) {
  co_trc_scope scope(ctx, __func__);
  xlat_entry(ctx, Rec{static_cast<uint8_t*>(entry), length}, direction);
}

void xlat_das(CO_CTX ctx, void* record, uint16_t db_id, uint16_t length, uint8_t direction, uint16_t) {
  co_trc_scope scope(ctx, __func__);
  Rec r{static_cast<uint8_t*>(record), length};
  switch (db_id) {
    case 0:
      for (int i = 0; i < kCfgProtocols; ++i)
        xlat_nbi_numbers(r.sub(offsetof(BN_CFG, protocol) + i * sizeof(CFG_PROTOCOL), sizeof(CFG_PROTOCOL)),
                         direction);
      break;
    case 4:
      xlat_nbi_numbers(r.sub(kTargetProtocolOff, sizeof(CFG_PROTOCOL)), direction);
      break;
    case 8: case 16: case 0xF000:
      co_trc2(ctx, 5, TRC_CO, __func__, "no translation required");
      return;
    case 9:
      if (length >= 2460) xlat_compression(ctx, r.p + 2412, direction);
      break;
    case 17:
      if (length > 348)
        xlat_request_data(ctx, static_cast<uint16_t>(r.host(88, 2, direction)), r.sub(348, length), direction);
      break;
    case 18:
      // The subrequest in its current form and as it was exploded: each
      // carries its own request type before its request data.
      for (size_t subreq : {kFunctSubreq, kFunctFirstSubreq})
        if (length > subreq + kSubreqTypeData)
          xlat_request_data(ctx, static_cast<uint16_t>(r.host(subreq + kSubreqType, 2, direction)),
                            r.sub(subreq + kSubreqTypeData, kSubreqTypeDataLen), direction);
      break;
    case 19:
      // The one address list that the fan-out forwards, as long as its
      // length says.
      xlat_address_list(ctx, r.sub(kFanoutList, r.host(kFanoutListLen, 2, direction)), direction);
      break;
    case 21:
      r.swap(532, 2);
      break;
    case 30:
      xlat_vectors(ctx, r.sub(0, kQvectorChain + r.host(kQvectorLen, 4, direction)), kQvectorChain, direction);
      break;
    default:
      break;
  }
  const XLAT_LAYOUT* table = registered("DAS:" + std::to_string(db_id));
  if (!table) {
    co_trc2(ctx, 5, TRC_CO, __func__, "unexpected entry type %hu", db_id);
    return;
  }
  walk_named(ctx, r, table, "DAS record (DB id " + std::to_string(db_id) + ")");
}

void co_xlate_rb(CO_CTX ctx, void* request_block, uint8_t direction) {
  co_trc_scope scope(ctx, __func__);
  auto* p = static_cast<uint8_t*>(request_block);
  Rec header{p, kRbCommonLen};
  uint16_t length = static_cast<uint16_t>(header.host(2, 2, direction));
  Rec rb{p, std::max<size_t>(length, kRbCommonLen)};
  // A back-level client: which of the older families.
  const Family family = check_version_level(ctx) != 0 ? client_family(ctx) : Family::current;
  RbWalk w{ctx,
           rb,
           direction,
           static_cast<uint16_t>(rb.host(0, 2, direction)),
           p[kRbCommonLen - 1] != 1,
           static_cast<uint16_t>(rb.host(20, 2, direction)),
           family,
           family == Family::release1 && release10(ctx)};
  walk_named(ctx, header, kRbCommon, "RB_COMMON");
  std::string own = embedded(w, family);
  if (!own.empty()) walk_named(ctx, rb, registered(own), "an RB (type " + std::to_string(w.function) + ")");
}
