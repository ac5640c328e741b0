// The grammar of server objects as parse table data (see fs_sobj.h for the
// forms, outside/kvxng/kvxng.h for how the parser reads a table), and the
// basic condition report.
//
// Invariants of the tables below:
//   1. Each list's entries carry their index as position; the last one NG_LAST.
//   2. A unit's first member is its prefix (same id), its last its suffix.
//   3. A request's names list leaves out the keys that only a report may
//      carry (0x08, 0x0A, 0x0B), so the grammar itself refuses them there.
//   4. The tables are written once; those of <true> carry the decoder's
//      callbacks (fs_ssdecode.cpp, fs_ssrecv.cpp), those of <false> none.
#include "mora/co/reader.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ssint.h"

namespace {

constexpr uint32_t G = NG_GDS, S = NG_SUBFIELD, O = NG_OPTIONAL, L = NG_LAST, U = NG_UNIT;
constexpr uint32_t kAny = NG_NO_LIMIT;

constexpr NG_PRS_ENTRY el(uint16_t pos, uint16_t id, uint32_t flags, uint32_t min_len, uint32_t max_len,
                          const NG_PRS_ENTRY* members = nullptr, const uint16_t* excl = nullptr,
                          const uint16_t* reqs = nullptr, NG_CALLBACK cb = nullptr) {
  return {pos, id, members, flags, min_len, max_len, 1, 1, excl, reqs, cb};
}
// An element without members whose only extra is its callback.
constexpr NG_PRS_ENTRY leaf(uint16_t pos, uint16_t id, uint32_t flags, uint32_t min_len, uint32_t max_len,
                            NG_CALLBACK cb) {
  return el(pos, id, flags, min_len, max_len, nullptr, nullptr, nullptr, cb);
}
// An "other" entry: any id not listed, skipped, up to 32767 times.
constexpr NG_PRS_ENTRY other(uint16_t pos, uint32_t flags, uint32_t min_len, uint32_t max_len) {
  return {pos, 0, nullptr, flags | O | NG_ANY, min_len, max_len, 0, 32767, nullptr, nullptr, nullptr};
}

// Positions in the names lists: 0 attrs, 1 fetch, 2 fetch kinds, 3 store,
// 4 delete, 5 delete kinds, 6 0x07, 7 stored (request) or fetch back
// (report; 8 stored, 9 delete back, 10 report name).
constexpr uint16_t kReqFetch[] = {1, NG_END_POSITIONS}, kReqDelete[] = {4, NG_END_POSITIONS};
constexpr uint16_t kExclStoreQ[] = {3, NG_END_POSITIONS};
constexpr uint16_t kExclFetchR[] = {1, NG_END_POSITIONS}, kExclStoreR[] = {3, NG_END_POSITIONS},
                   kExclDeleteR[] = {4, NG_END_POSITIONS};
constexpr uint16_t kExclTechnique[] = {1, NG_END_POSITIONS};

// The callback when the tables are the decoder's.
template <bool D>
constexpr NG_CALLBACK cb(NG_CALLBACK f) { return D ? f : nullptr; }

// Tokens of a name: token 1 required, 2 to 10 optional.
template <bool D>
constexpr NG_PRS_ENTRY token(uint16_t pos, uint32_t flags) {
  return leaf(pos, uint16_t(pos + 1), S | flags, SO_TOKEN_MIN, SO_TOKEN_MAX, cb<D>(ss_tokens));
}
template <bool D>
constexpr NG_PRS_ENTRY kTokens[] = {token<D>(0, 0), token<D>(1, O), token<D>(2, O), token<D>(3, O), token<D>(4, O),
                                           token<D>(5, O), token<D>(6, O), token<D>(7, O), token<D>(8, O), token<D>(9, O | L)};

template <bool D>
constexpr NG_PRS_ENTRY name(uint16_t pos, uint8_t key, NG_CALLBACK f, uint32_t flags = 0,
                                   const uint16_t* excl = nullptr) {
  return el(pos, key, S | O | flags, SO_NAME_MIN, SO_NAME_MAX, kTokens<D>, excl, nullptr, cb<D>(f));
}
template <bool D>
constexpr NG_PRS_ENTRY bytes_per_token(uint16_t pos, uint8_t key, NG_CALLBACK f,
                                              const uint16_t* reqs = nullptr) {
  return el(pos, key, S | O, 3, 12, nullptr, nullptr, reqs, cb<D>(f));
}

template <bool D>
constexpr NG_PRS_ENTRY kRequestNames[] = {
    bytes_per_token<D>(0, SO_NAME_ATTRS, ss_1538_01),
    name<D>(1, SO_NAME_FETCH, ss_1538_02),
    bytes_per_token<D>(2, SO_NAME_FETCH_KINDS, ss_1538_flags, kReqFetch),
    name<D>(3, SO_NAME_STORE, ss_1538_04),
    name<D>(4, SO_NAME_DELETE, ss_1538_05),
    bytes_per_token<D>(5, SO_NAME_DELETE_KINDS, ss_1538_flags, kReqDelete),
    bytes_per_token<D>(6, SO_NAME_07, nullptr),
    name<D>(7, SO_NAME_STORED, ss_1538_09, L, kExclStoreQ),
};
template <bool D>
constexpr NG_PRS_ENTRY kReportNames[] = {
    bytes_per_token<D>(0, SO_NAME_ATTRS, ss_1538_01),
    name<D>(1, SO_NAME_FETCH, ss_1538_02),
    bytes_per_token<D>(2, SO_NAME_FETCH_KINDS, ss_1538_flags, kReqFetch),
    name<D>(3, SO_NAME_STORE, ss_1538_04),
    name<D>(4, SO_NAME_DELETE, ss_1538_05),
    bytes_per_token<D>(5, SO_NAME_DELETE_KINDS, ss_1538_flags, kReqDelete),
    bytes_per_token<D>(6, SO_NAME_07, nullptr),
    name<D>(7, SO_NAME_FETCH_BACK, ss_1538_08, 0, kExclFetchR),
    name<D>(8, SO_NAME_STORED, ss_1538_09, 0, kExclStoreR),
    name<D>(9, SO_NAME_DELETE_BACK, ss_1538_0a, 0, kExclDeleteR),
    name<D>(10, SO_NAME_REPORT, ss_1538_0b, L),
};

template <bool D>
constexpr NG_PRS_ENTRY kInstructions[] = {leaf(0, SO_KEY_DECODER, S | O, 4, 5, cb<D>(ss_1531_01)),
                                                 leaf(1, SO_KEY_SOURCE, S | O, 4, 5, cb<D>(ss_1531_02)),
                                                 leaf(2, SO_KEY_TARGET, S | O | L, 4, 5, cb<D>(ss_1531_03))};
template <bool D>
constexpr NG_PRS_ENTRY kReportInstruction[] = {leaf(0, SO_KEY_DECODER, S | L, 4, 5, cb<D>(ss_1531_01))};
template <bool D>
constexpr NG_PRS_ENTRY kClass[] = {leaf(0, SO_KEY_CLASS, S | NG_LEADING | L, 6, 6, cb<D>(ss_1537_81))};
template <bool D>
constexpr NG_PRS_ENTRY kSense[] = {el(0, SO_KEY_SENSE, S | NG_LEADING | L, 6, 6)};

template <bool D>
constexpr NG_PRS_ENTRY kTextDescription[] = {el(0, 0x01, S | O, 4, 4), el(1, 0x02, S | O, 5, 5),
                                                    el(2, 0x03, S | O | L, 3, 244)};
template <bool D>
constexpr NG_PRS_ENTRY kTextCodePage[] = {el(0, 0x01, S, 4, 4), el(1, 0x02, S | O | L, 5, 5)};
template <bool D>
constexpr NG_PRS_ENTRY kDescription[] = {
    el(0, 0x01, S | O, 6, 255, kTextDescription<D>, nullptr, nullptr, cb<D>(ss_153b_01)),
    el(1, 0x02, S | O, 6, 6, kTextCodePage<D>, nullptr, nullptr, cb<D>(ss_153b_02)), other(2, S | L, 2, 247)};

template <bool D>
constexpr NG_PRS_ENTRY kTechnique[] = {el(0, 0x01, S, 3, 3), el(1, 0x02, S | O | L, 3, 3)};
template <bool D>
constexpr NG_PRS_ENTRY kUserAlgorithm[] = {leaf(0, 0x01, S, 3, 14, cb<D>(ss_153e_03_01)),
                                                  leaf(1, 0x02, S | O, 3, 29, cb<D>(ss_153e_03_02)),
                                                  leaf(2, 0x03, S | L, 4, 4, cb<D>(ss_153e_03_03))};
template <bool D>
constexpr NG_PRS_ENTRY kCompression[] = {
    leaf(0, 0x01, S | O, 3, 3, cb<D>(ss_153e_01)),
    el(1, 0x02, S | O, 5, 8, kTechnique<D>, nullptr, nullptr, cb<D>(ss_153e_02)),
    el(2, 0x03, S | O, 12, 49, kUserAlgorithm<D>, kExclTechnique), other(3, S | L, 2, 74)};
template <bool D>
constexpr NG_PRS_ENTRY kTransform[] = {
    el(0, 0x01, S | O, 5, 128, kCompression<D>, nullptr, nullptr, cb<D>(ss_153e)), other(1, S | L, 2, 892)};

template <bool D>
constexpr NG_PRS_ENTRY kRecords[] = {leaf(0, 0x0A, S, 3, 3, cb<D>(ss_153f_0a)),
                                            leaf(1, 0x0B, S, 10, 10, cb<D>(ss_153f_0b)), other(2, S | L, 2, 49)};
template <bool D>
constexpr NG_PRS_ENTRY kAllocation[] = {el(0, 0x08, S, 10, 10), el(1, 0x09, S | O, 15, 64, kRecords<D>),
                                               other(2, S | L, 2, 995)};

template <bool D>
constexpr NG_PRS_ENTRY kRequest1536[] = {
    el(0, SO_ID_UNIT_1536, G, 4, 4),
    el(1, SO_ID_CLASS, G, 10, 1024, kClass<D>),
    el(2, SO_ID_NAMES, G, 9, SO_NAMES_REQUEST_MAX, kRequestNames<D>, nullptr, nullptr, cb<D>(ss_1538)),
    leaf(3, SO_ID_USER_DATA, G | O, SO_USER_DATA_MIN, SO_USER_DATA_MAX, cb<D>(ss_1539)),
    el(4, SO_ID_DESCRIPTION, G | O, 10, 512, kDescription<D>),
    el(5, SO_ID_TRANSFORM, G | O, 9, 1024, kTransform<D>),
    el(6, SO_ID_ALLOCATION, G | O, 14, 1024, kAllocation<D>),
    other(7, G, 4, 32767),
    el(8, SO_ID_SUFFIX_1536, G | L, 4, 4),
};
template <bool D>
constexpr NG_PRS_ENTRY kRequest1533[] = {
    el(0, SO_ID_UNIT_1533, G, 4, 4),        el(1, SO_ID_1534, G | O, 4, 1024),
    el(2, SO_ID_1535, G | O, 8, 32767),     el(3, SO_ID_UNIT_1536, G | U, 18, kAny, kRequest1536<D>),
    el(4, SO_ID_SUFFIX_1533, G | L, 4, 4),
};
template <bool D>
constexpr NG_PRS_ENTRY kRequest[] = {
    el(0, SO_ID_REQUEST, G, SO_REQUEST_PREFIX_MIN, SO_REQUEST_PREFIX_MAX, kInstructions<D>),
    el(1, SO_ID_UNIT_1533, G | U, 16, kAny, kRequest1533<D>),
    other(2, G, 4, kAny),
    el(3, SO_ID_SUFFIX, G | L, 4, 4),
};

// A report's unit may come without names: the report encoder of earlier
// releases wrote one for user data alone, and a report's names are not
// tested anyway.
template <bool D>
constexpr NG_PRS_ENTRY kReport1536[] = {
    el(0, SO_ID_UNIT_1536, G, 4, 4),
    el(1, SO_ID_NAMES, G | O, 9, SO_NAMES_REPORT_MAX, kReportNames<D>, nullptr, nullptr, cb<D>(ss_1538)),
    el(2, SO_ID_USER_DATA, G | O, SO_USER_DATA_MIN, SO_USER_DATA_MAX),
    other(3, G, 4, 32767),
    el(4, SO_ID_SUFFIX_1536, G | L, 4, 4),
};
template <bool D>
constexpr NG_PRS_ENTRY kReport1533[] = {
    el(0, SO_ID_UNIT_1533, G, 4, 4),
    el(1, SO_ID_1535, G | O, 8, 32767),
    el(2, SO_ID_UNIT_1536, G | U, 8, kAny, kReport1536<D>),
    el(3, SO_ID_SUFFIX_1533, G | L, 4, 4),
};
template <bool D>
constexpr NG_PRS_ENTRY kReport[] = {
    el(0, SO_ID_REPORT, G, SO_REPORT_PREFIX_MIN, SO_REPORT_PREFIX_MAX, kReportInstruction<D>),
    el(1, SO_ID_SNACR, G | O, SO_SNACR_MIN, SO_SNACR_MAX, kSense<D>, nullptr, nullptr, cb<D>(ss_1532)),
    el(2, SO_ID_UNIT_1533, G | O | U, 16, kAny, kReport1533<D>),
    el(3, SO_ID_SUFFIX, G | L, 4, 4),
};

// A report's condition report is optional: the report encoder sends one
// without it, nor names, nor user data, as its prefix and suffix alone (12
// bytes), which a unit minimum of 22 would refuse from a partner.
constexpr uint32_t kShortestReport = SO_REPORT_PREFIX_MIN + SO_SUFFIX_LEN;
template <bool D>
constexpr NG_PRS_ENTRY kForms[] = {
    el(0, SO_ID_REQUEST, G | U | NG_CHOICE_FIRST, 28, kAny, kRequest<D>),
    el(1, SO_ID_REPORT, G | U | NG_CHOICE_LAST | L, kShortestReport, kAny, kReport<D>),
};
template <bool D>
constexpr NG_PRS_ENTRY kRoot = el(0, 0, 0, 2, kAny, kForms<D>);

}  // namespace

const NG_PRS_ENTRY so_grammar = kRoot<false>;
const NG_PRS_ENTRY so_decode_grammar = kRoot<true>;
const NG_PRS_ENTRY* const so_entry_fetch_name = &kRequestNames<true>[1];
const NG_PRS_ENTRY* const so_entry_store_name = &kRequestNames<true>[3];
const NG_PRS_ENTRY* const so_entry_delete_name = &kRequestNames<true>[4];
const NG_PRS_ENTRY* const so_entry_stored_name = &kRequestNames<true>[7];
const NG_PRS_ENTRY* const so_entry_state = &kCompression<true>[0];
const NG_PRS_ENTRY* const so_entry_technique = &kCompression<true>[1];

bool so_snacr_basic(uint32_t sense, std::span<std::byte> out) {
  if (out.size() < SO_SNACR_BASIC_LEN) return false;
  co::ByteWriter w(out.first(SO_SNACR_BASIC_LEN), co::bytes::kNetOrder);
  w.u16(SO_SNACR_BASIC_LEN), w.u16(SO_ID_SNACR), w.u8(6), w.u8(SO_KEY_SENSE), w.u32(sense);
  return w.ok();
}
