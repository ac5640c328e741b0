// The grammar of server objects as parse table data (see fs_sobj.h for the
// forms, outside/kvxng/kvxng.h for how the parser reads a table), and the
// basic condition report.
//
// Invariants of the tables below:
//   1. Each list's entries carry their index as position; the last one NG_LAST.
//   2. A unit's first member is its prefix (same id), its last its suffix.
//   3. A request's names list leaves out the keys that only a report may
//      carry (0x08, 0x0A, 0x0B), so the grammar itself refuses them there.
#include "mora/fs/fs_sobj.h"

#include "mora/co/reader.h"

namespace {

constexpr uint32_t G = NG_GDS, S = NG_SUBFIELD, O = NG_OPTIONAL, L = NG_LAST, U = NG_UNIT;
constexpr uint32_t kAny = NG_NO_LIMIT;

constexpr NG_PRS_ENTRY el(uint16_t pos, uint16_t id, uint32_t flags, uint32_t min_len, uint32_t max_len,
                          const NG_PRS_ENTRY* members = nullptr, const uint16_t* excl = nullptr,
                          const uint16_t* reqs = nullptr) {
  return {pos, id, members, flags, min_len, max_len, 1, 1, excl, reqs, nullptr};
}
// An "other" entry: any id not listed, skipped, up to 32767 times.
constexpr NG_PRS_ENTRY other(uint16_t pos, uint32_t flags, uint32_t min_len, uint32_t max_len) {
  return {pos, 0, nullptr, flags | O | NG_ANY, min_len, max_len, 0, 32767, nullptr, nullptr, nullptr};
}

// Tokens of a name: token 1 required, 2 to 10 optional.
constexpr NG_PRS_ENTRY kTokens[] = {
    el(0, 1, S, SO_TOKEN_MIN, SO_TOKEN_MAX),      el(1, 2, S | O, SO_TOKEN_MIN, SO_TOKEN_MAX),
    el(2, 3, S | O, SO_TOKEN_MIN, SO_TOKEN_MAX),  el(3, 4, S | O, SO_TOKEN_MIN, SO_TOKEN_MAX),
    el(4, 5, S | O, SO_TOKEN_MIN, SO_TOKEN_MAX),  el(5, 6, S | O, SO_TOKEN_MIN, SO_TOKEN_MAX),
    el(6, 7, S | O, SO_TOKEN_MIN, SO_TOKEN_MAX),  el(7, 8, S | O, SO_TOKEN_MIN, SO_TOKEN_MAX),
    el(8, 9, S | O, SO_TOKEN_MIN, SO_TOKEN_MAX),  el(9, 10, S | O | L, SO_TOKEN_MIN, SO_TOKEN_MAX),
};

constexpr NG_PRS_ENTRY name(uint16_t pos, uint8_t key, uint32_t flags = 0, const uint16_t* excl = nullptr) {
  return el(pos, key, S | O | flags, SO_NAME_MIN, SO_NAME_MAX, kTokens, excl);
}
constexpr NG_PRS_ENTRY bytes_per_token(uint16_t pos, uint8_t key, const uint16_t* reqs = nullptr) {
  return el(pos, key, S | O, 3, 12, nullptr, nullptr, reqs);
}

// Names of a request (positions: 0 attrs, 1 fetch, 2 fetch kinds, 3 store,
// 4 delete, 5 delete kinds, 6 0x07, 7 stored).
constexpr uint16_t kReqFetch[] = {1, NG_END_POSITIONS}, kReqDelete[] = {4, NG_END_POSITIONS};
constexpr uint16_t kExclStoreQ[] = {3, NG_END_POSITIONS};
constexpr NG_PRS_ENTRY kRequestNames[] = {
    bytes_per_token(0, SO_NAME_ATTRS), name(1, SO_NAME_FETCH), bytes_per_token(2, SO_NAME_FETCH_KINDS, kReqFetch),
    name(3, SO_NAME_STORE), name(4, SO_NAME_DELETE), bytes_per_token(5, SO_NAME_DELETE_KINDS, kReqDelete),
    bytes_per_token(6, SO_NAME_07), name(7, SO_NAME_STORED, L, kExclStoreQ),
};

// Names of a report: every key in order, 0x01 at position 0.
constexpr uint16_t kExclFetchR[] = {1, NG_END_POSITIONS}, kExclStoreR[] = {3, NG_END_POSITIONS},
                   kExclDeleteR[] = {4, NG_END_POSITIONS};
constexpr NG_PRS_ENTRY kReportNames[] = {
    bytes_per_token(0, SO_NAME_ATTRS), name(1, SO_NAME_FETCH), bytes_per_token(2, SO_NAME_FETCH_KINDS, kReqFetch),
    name(3, SO_NAME_STORE), name(4, SO_NAME_DELETE), bytes_per_token(5, SO_NAME_DELETE_KINDS, kReqDelete),
    bytes_per_token(6, SO_NAME_07), name(7, SO_NAME_FETCH_BACK, 0, kExclFetchR),
    name(8, SO_NAME_STORED, 0, kExclStoreR), name(9, SO_NAME_DELETE_BACK, 0, kExclDeleteR),
    name(10, SO_NAME_REPORT, L),
};

constexpr NG_PRS_ENTRY kInstructions[] = {
    el(0, SO_KEY_DECODER, S | O, 4, 5), el(1, SO_KEY_SOURCE, S | O, 4, 5), el(2, SO_KEY_TARGET, S | O | L, 4, 5)};
constexpr NG_PRS_ENTRY kReportInstruction[] = {el(0, SO_KEY_DECODER, S | L, 4, 5)};
constexpr NG_PRS_ENTRY kClass[] = {el(0, SO_KEY_CLASS, S | NG_LEADING | L, 6, 6)};
constexpr NG_PRS_ENTRY kSense[] = {el(0, SO_KEY_SENSE, S | NG_LEADING | L, 6, 6)};

constexpr NG_PRS_ENTRY kTextDescription[] = {el(0, 0x01, S | O, 4, 4), el(1, 0x02, S | O, 5, 5),
                                             el(2, 0x03, S | O | L, 3, 244)};
constexpr NG_PRS_ENTRY kTextCodePage[] = {el(0, 0x01, S, 4, 4), el(1, 0x02, S | O | L, 5, 5)};
constexpr NG_PRS_ENTRY kDescription[] = {el(0, 0x01, S | O, 6, 255, kTextDescription),
                                         el(1, 0x02, S | O, 6, 6, kTextCodePage), other(2, S | L, 2, 247)};

constexpr NG_PRS_ENTRY kTechnique[] = {el(0, 0x01, S, 3, 3), el(1, 0x02, S | O | L, 3, 3)};
constexpr NG_PRS_ENTRY kUserAlgorithm[] = {el(0, 0x01, S, 3, 14), el(1, 0x02, S | O, 3, 29), el(2, 0x03, S | L, 4, 4)};
constexpr uint16_t kExclTechnique[] = {1, NG_END_POSITIONS};
constexpr NG_PRS_ENTRY kCompression[] = {el(0, 0x01, S | O, 3, 3), el(1, 0x02, S | O, 5, 8, kTechnique),
                                         el(2, 0x03, S | O, 12, 49, kUserAlgorithm, kExclTechnique),
                                         other(3, S | L, 2, 74)};
constexpr NG_PRS_ENTRY kTransform[] = {el(0, 0x01, S | O, 5, 128, kCompression), other(1, S | L, 2, 892)};

constexpr NG_PRS_ENTRY kRecords[] = {el(0, 0x0A, S, 3, 3), el(1, 0x0B, S, 10, 10), other(2, S | L, 2, 49)};
constexpr NG_PRS_ENTRY kAllocation[] = {el(0, 0x08, S, 10, 10), el(1, 0x09, S | O, 15, 64, kRecords),
                                        other(2, S | L, 2, 995)};

constexpr NG_PRS_ENTRY kRequest1536[] = {
    el(0, SO_ID_UNIT_1536, G, 4, 4),
    el(1, SO_ID_CLASS, G, 10, 1024, kClass),
    el(2, SO_ID_NAMES, G, 9, SO_NAMES_REQUEST_MAX, kRequestNames),
    el(3, SO_ID_USER_DATA, G | O, SO_USER_DATA_MIN, SO_USER_DATA_MAX),
    el(4, SO_ID_DESCRIPTION, G | O, 10, 512, kDescription),
    el(5, SO_ID_TRANSFORM, G | O, 9, 1024, kTransform),
    el(6, SO_ID_ALLOCATION, G | O, 14, 1024, kAllocation),
    other(7, G, 4, 32767),
    el(8, SO_ID_SUFFIX_1536, G | L, 4, 4),
};
constexpr NG_PRS_ENTRY kRequest1533[] = {
    el(0, SO_ID_UNIT_1533, G, 4, 4),        el(1, SO_ID_1534, G | O, 4, 1024),
    el(2, SO_ID_1535, G | O, 8, 32767),     el(3, SO_ID_UNIT_1536, G | U, 18, kAny, kRequest1536),
    el(4, SO_ID_SUFFIX_1533, G | L, 4, 4),
};
constexpr NG_PRS_ENTRY kRequest[] = {
    el(0, SO_ID_REQUEST, G, SO_REQUEST_PREFIX_MIN, SO_REQUEST_PREFIX_MAX, kInstructions),
    el(1, SO_ID_UNIT_1533, G | U, 16, kAny, kRequest1533),
    other(2, G, 4, kAny),
    el(3, SO_ID_SUFFIX, G | L, 4, 4),
};

constexpr NG_PRS_ENTRY kReport1536[] = {
    el(0, SO_ID_UNIT_1536, G, 4, 4),
    el(1, SO_ID_NAMES, G, 9, SO_NAMES_REPORT_MAX, kReportNames),
    el(2, SO_ID_USER_DATA, G | O, SO_USER_DATA_MIN, SO_USER_DATA_MAX),
    other(3, G, 4, 32767),
    el(4, SO_ID_SUFFIX_1536, G | L, 4, 4),
};
constexpr NG_PRS_ENTRY kReport1533[] = {
    el(0, SO_ID_UNIT_1533, G, 4, 4),
    el(1, SO_ID_1535, G | O, 8, 32767),
    el(2, SO_ID_UNIT_1536, G | U, 8, kAny, kReport1536),
    el(3, SO_ID_SUFFIX_1533, G | L, 4, 4),
};
constexpr NG_PRS_ENTRY kReport[] = {
    el(0, SO_ID_REPORT, G, SO_REPORT_PREFIX_MIN, SO_REPORT_PREFIX_MAX, kReportInstruction),
    el(1, SO_ID_SNACR, G | O, SO_SNACR_MIN, SO_SNACR_MAX, kSense),
    el(2, SO_ID_UNIT_1533, G | O | U, 16, kAny, kReport1533),
    el(3, SO_ID_SUFFIX, G | L, 4, 4),
};

constexpr NG_PRS_ENTRY kForms[] = {
    el(0, SO_ID_REQUEST, G | U | NG_CHOICE_FIRST, 28, kAny, kRequest),
    el(1, SO_ID_REPORT, G | U | NG_CHOICE_LAST | L, 22, kAny, kReport),
};

}  // namespace

const NG_PRS_ENTRY so_grammar = el(0, 0, 0, 2, kAny, kForms);

bool so_snacr_basic(uint32_t sense, std::span<std::byte> out) {
  if (out.size() < SO_SNACR_BASIC_LEN) return false;
  co::ByteWriter w(out.first(SO_SNACR_BASIC_LEN), co::bytes::kNetOrder);
  w.u16(SO_SNACR_BASIC_LEN), w.u16(SO_ID_SNACR), w.u8(6), w.u8(SO_KEY_SENSE), w.u32(sense);
  return w.ok();
}
