// The parser's rules, each shown over a small synthetic grammar:
//
//   root (length 2..64)
//     [0] unit 0x1000 (choice, first), its length 12..40
//           [0] prefix 0x1000 (4..16), sub-fields: [0] key 1 (3..4, required)
//                                          [1] key 2 (optional, excludes [2])
//                                          [2] key 3 (optional)
//                                          [3] key 4 (optional, requires [1])
//           [1] 0x1001 (optional, 4..6)
//           [2] unit 0x1100 (optional): prefix 0x1100, suffix 0x11FF
//           [3] other (optional, up to 2)
//           [4] suffix 0x10FF
//     [1] 0x2000 (choice, last): sub-field 0x7D leading (length 6)
//
// and the condition report each refusal builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "outside/kvxng/kvxng.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one GDS variable with the LL counting its own four header bytes: gds(0x1001, {1, 2})
// gives 00 06 10 01 01 02. The tests that need a wrong LL write their header bytes by hand,
// because this helper can only make a matching one.
Bytes gds(uint16_t id, const Bytes& data = {}) {
  const size_t ll = data.size() + 4;
  Bytes b = {uint8_t(ll >> 8), uint8_t(ll), uint8_t(id >> 8), uint8_t(id)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// The length byte counts itself and the key, so sf(1, {7, 7}) gives 04 01 07 07. It is a single
// byte, so data must stay within 253 bytes or the length wraps.
Bytes sf(uint8_t key, const Bytes& data = {}) {
  Bytes b = {uint8_t(data.size() + 2), key};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// Joins parts without adding any framing. A braced list of numbers stands for raw bytes, which is
// how malformed headers and trailing bytes are mixed with well-formed elements.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Callbacks record the ids in the order they run; one id can be made to fail.
std::string g_calls;
// Zero means that no callback fails, which works because no entry that uses record has id 0. The
// value outlives a test, so a test that sets it must put it back to zero for the ones that follow.
uint16_t g_fail_id = 0;
int16_t g_fail_rc = 0;
// Logs the element as "id:offset+length " with the id in decimal, so one string shows both the
// order of the callbacks and the range each was given. The range check allows equality, since an
// empty suffix at the end of the buffer has its data offset just past the last byte.
int16_t record(NG_CTX, void*, NG_PRS_ENV* env, const NG_PRS_ENTRY* e, uint32_t at, const NG_FOUND*, uint32_t len) {
  g_calls += std::to_string(e->id) + ":" + std::to_string(at) + "+" + std::to_string(len) + " ";
  EXPECT_LE(at + len, env->buffer_len);
  if (e->id == g_fail_id) {
    // NG_CONDITION promises the caller a finished report, and a callback that returns it has to
    // build that report itself. Other results are passed on without one.
    if (g_fail_rc == NG_CONDITION) ng_snacr_ud(nullptr, env, e, at, len);
    return g_fail_rc;
  }
  return 0;
}

constexpr uint32_t G = NG_GDS, S = NG_SUBFIELD, O = NG_OPTIONAL, L = NG_LAST;
// These lists hold positions in kPrefixFields, not keys: position 2 is key 3, and position 1 in
// the list below is key 2.
const uint16_t kExcl3[] = {2, NG_END_POSITIONS};
const uint16_t kReq2[] = {1, NG_END_POSITIONS};

// Limits include the two header bytes, so 3..4 lets key 1 carry one or two data bytes, and the
// other keys exactly one. The position in the first column must equal the index in the array, as
// the exclusion and requirement lists refer to it.
const NG_PRS_ENTRY kPrefixFields[] = {
    {0, 1, nullptr, S, 3, 4, 1, 1, nullptr, nullptr, record},
    {1, 2, nullptr, S | O, 3, 3, 1, 1, kExcl3, nullptr, nullptr},
    {2, 3, nullptr, S | O, 3, 3, 1, 1, nullptr, nullptr, nullptr},
    {3, 4, nullptr, S | O | L, 3, 3, 1, 1, nullptr, kReq2, nullptr},
};
const NG_PRS_ENTRY kInner[] = {
    {0, 0x1100, nullptr, G, 4, 4, 1, 1, nullptr, nullptr, nullptr},
    {1, 0x11FF, nullptr, G | L, 4, 4, 1, 1, nullptr, nullptr, nullptr},
};
// The prefix has the same id as the unit it opens, so 0x1000 appears here and again in kForms.
// Both entries have a callback, and a matching unit therefore logs 4096 twice, first for the
// prefix and last for the whole unit.
const NG_PRS_ENTRY kUnitA[] = {
    {0, 0x1000, kPrefixFields, G, 4, 16, 1, 1, nullptr, nullptr, record},
    {1, 0x1001, nullptr, G | O, 4, 6, 1, 1, nullptr, nullptr, record},
    {2, 0x1100, kInner, G | O | NG_UNIT, 8, 8, 1, 1, nullptr, nullptr, record},
    {3, 0, nullptr, G | O | NG_ANY, 4, 8, 0, 2, nullptr, nullptr, nullptr},
    {4, 0x10FF, nullptr, G | L, 4, 4, 1, 1, nullptr, nullptr, record},
};
const NG_PRS_ENTRY kSense[] = {
    {0, 0x7D, nullptr, S | NG_LEADING | L, 6, 6, 1, 1, nullptr, nullptr, record},
};
// The minimum of 12 for the unit is above what its members alone would force: a prefix with one
// data byte in key 1 is 7 bytes and the suffix 4, which makes 11 and is refused for the unit's own
// length.
const NG_PRS_ENTRY kForms[] = {
    {0, 0x1000, kUnitA, G | NG_UNIT | NG_CHOICE_FIRST, 12, 40, 1, 1, nullptr, nullptr, record},
    {1, 0x2000, kSense, G | NG_CHOICE_LAST | L, 10, 64, 1, 1, nullptr, nullptr, record},
};
// The root has no header, so its limits apply to the byte count given to the parser. Two bytes
// pass this check but are too few for a variable's header, which separates the two shortest
// refusal cases.
const NG_PRS_ENTRY kRoot = {0, 0, kForms, 0, 2, 64, 1, 1, nullptr, nullptr, nullptr};

struct Result {
  int16_t rc;
  Bytes snacr;
};

// Runs one parse from offset 0 and returns the report cut to its length, or an empty one when none
// was built. The length word starts at 0xBEEF so that the check for 0 shows the parser cleared it,
// not that it was left alone.
Result parse(const Bytes& in, const NG_PRS_ENTRY* root = &kRoot) {
  Result r{0, Bytes(NG_SNACR_LEN + 4, 0xEE)};
  uint16_t len = 0xBEEF;
  r.rc = ng_gen_prs_env(nullptr, nullptr, r.snacr.data(), &len, in.data(), root, 0, static_cast<uint32_t>(in.size()));
  r.snacr.resize(r.rc == NG_CONDITION ? len : 0);
  if (r.rc != NG_CONDITION) {
    EXPECT_EQ(len, 0);
  }
  return r;
}

// Reads the big-endian sense code from offset 6, behind the LL, the id and the sub-field's own two
// header bytes. The report must hold at least 10 bytes, so callers check its size first.
uint32_t sense_of(const Bytes& snacr) {
  return uint32_t(snacr[6]) << 24 | uint32_t(snacr[7]) << 16 | uint32_t(snacr[8]) << 8 | snacr[9];
}
// The field is two bytes wide for variables and sub-fields alike; a one-byte key has a zero in
// front, so key 9 reads as 0x0009.
uint16_t id_of(const Bytes& snacr) { return uint16_t(snacr[12] << 8 | snacr[13]); }

// With two data bytes in key 1 the prefix is 8 bytes, and with the 4-byte suffix kMinimal is
// exactly the 12 bytes the unit needs. The order of the three definitions matters, because
// kMinimal copies the two above it during initialization.
const Bytes kPrefix = gds(0x1000, sf(1, {7, 7}));
const Bytes kSuffix = gds(0x10FF);
const Bytes kMinimal = cat({kPrefix, kSuffix});

// Two shapes deserve care. Key 4 comes before the key 2 it requires, so requirements can only be
// judged once the whole level is known. The bytes FF FF 00 01 behind the leading sub-field would
// be a length of 255 if they were parsed, so acceptance shows they are skipped.
TEST(Parser, TakesEveryShapeTheGrammarAllows) {
  const Bytes inner = cat({gds(0x1100), gds(0x11FF)});
  const std::vector<std::pair<const char*, Bytes>> good = {
      {"minimal unit", kMinimal},
      {"members in another order", cat({kPrefix, gds(0x1001), inner, kSuffix})},
      {"optional members in reverse", cat({kPrefix, inner, gds(0x1001, {1, 2}), kSuffix})},
      {"two unknown ids taken by other", cat({kPrefix, gds(0x5555), gds(0x5556, {1}), kSuffix})},
      {"sub-fields 1, 2 and 4", cat({gds(0x1000, cat({sf(4, {1}), sf(1, {1}), sf(2, {1})})), kSuffix})},
      {"second form", gds(0x2000, sf(0x7D, {8, 0x79, 0, 2}))},
      {"leading member with details behind it", gds(0x2000, cat({sf(0x7D, {1, 2, 3, 4}), {0xFF, 0xFF, 0, 1}}))},
  };
  for (const auto& [what, bytes] : good) EXPECT_EQ(parse(bytes).rc, 0) << what;
}

// Each case breaks one rule and names the sense code and the id the report must carry. The id is
// the one found in the buffer where there is one: the third unknown variable is reported as 3, not
// as the 0 of the entry that takes it. For a missing or required element it is the absent
// element's id.
TEST(Parser, RefusesWhatBreaksARuleWithTheRightReport) {
  struct Case {
    const char* what;
    Bytes bytes;
    uint32_t sense;
    uint16_t id;
  };
  const Bytes inner = cat({gds(0x1100), gds(0x11FF)});
  // The overlong unit adds up to 8 + 8 + 8 + 6 + 8 + 4 = 42 bytes against a limit of 40, while
  // each member keeps its own limits, so only the unit's length can be at fault. In the exclusion
  // case key 3 comes first, yet key 2 is reported, because its entry holds the exclusion.
  const Case cases[] = {
      {"buffer shorter than the root allows", {0}, NG_SENSE_LR, 0},
      {"LL below its header", cat({{0, 3, 0x10, 0}, kSuffix}), NG_SENSE_LR, 0x1000},
      {"LL with bit 15", cat({{0x80, 4, 0x10, 0}, kSuffix}), NG_SENSE_LR, 0x1000},
      {"LL past the buffer", {0, 9, 0x10, 0, 3, 1, 7}, NG_SENSE_LR, 0x1000},
      {"sub-field past its variable", cat({gds(0x1000, {9, 1, 7}), kSuffix}), NG_SENSE_LR, 1},
      {"sub-field length below its header", cat({gds(0x1000, {1, 1, 7}), kSuffix}), NG_SENSE_LR, 1},
      {"sub-field too long for its entry", cat({gds(0x1000, sf(1, {1, 2, 3})), kSuffix}), NG_SENSE_LR, 1},
      {"variable too long for its entry", cat({kPrefix, gds(0x1001, {1, 2, 3}), kSuffix}), NG_SENSE_LR, 0x1001},
      {"unit longer than its entry",
       cat({kPrefix, gds(0x7777, {0, 0, 0, 0}), gds(0x7778, {0, 0, 0, 0}), gds(0x1001, {1, 2}), inner, kSuffix}),
       NG_SENSE_LR, 0x1000},
      {"unit shorter than its entry", cat({gds(0x1000, sf(1, {7})), kSuffix}), NG_SENSE_LR, 0x1000},
      {"required sub-field absent", cat({gds(0x1000, sf(2, {1})), kSuffix}), NG_SENSE_SA, 1},
      {"unit without suffix", cat({kPrefix, gds(0x1001)}), NG_SENSE_SA, 0x10FF},
      {"variable that no form takes", cat({gds(0x1001), kPrefix, kSuffix}), NG_SENSE_SP, 0x1001},
      {"element twice", cat({kPrefix, gds(0x1001), gds(0x1001), kSuffix}), NG_SENSE_SP, 0x1001},
      {"other three times", cat({kPrefix, gds(1), gds(2), gds(3), kSuffix}), NG_SENSE_SP, 3},
      {"unknown key where no other entry", cat({gds(0x1000, cat({sf(1, {1}), sf(9, {1})})), kSuffix}), NG_SENSE_SP, 9},
      {"both alternatives", cat({kMinimal, gds(0x2000, sf(0x7D, {0, 0, 0, 0}))}), NG_SENSE_SP, 0x2000},
      {"no alternative", Bytes{0, 0}, NG_SENSE_LR, 0},
      {"exclusion", cat({gds(0x1000, cat({sf(1, {1}), sf(3, {1}), sf(2, {1})})), kSuffix}), NG_SENSE_SP, 2},
      {"requirement", cat({gds(0x1000, cat({sf(1, {1}), sf(4, {1})})), kSuffix}), NG_SENSE_CVA, 2},
      {"leading member not first", gds(0x2000, cat({{0, 0}, sf(0x7D, {1, 2, 3, 4})})), NG_SENSE_LR, 0},
      {"nested unit without suffix", cat({kPrefix, gds(0x1100)}), NG_SENSE_SA, 0x11FF},
      {"outer suffix inside the nested unit", cat({kPrefix, gds(0x1100), kSuffix}), NG_SENSE_SP, 0x10FF},
      {"bytes after the object", cat({kMinimal, {0}}), NG_SENSE_LR, 0},
  };
  // The result and the size are asserted, not merely expected, because the checks below index into
  // the report and would read past an empty one.
  for (const Case& c : cases) {
    g_calls.clear();
    const Result r = parse(c.bytes);
    ASSERT_EQ(r.rc, NG_CONDITION) << c.what;
    ASSERT_EQ(r.snacr.size(), NG_SNACR_BASIC_LEN) << c.what;
    EXPECT_EQ(r.snacr[0] << 8 | r.snacr[1], NG_SNACR_BASIC_LEN) << c.what;
    EXPECT_EQ(r.snacr[2] << 8 | r.snacr[3], 0x1532) << c.what;
    EXPECT_EQ(r.snacr[4], 6) << c.what;
    EXPECT_EQ(r.snacr[5], 0x7D) << c.what;
    EXPECT_EQ(sense_of(r.snacr), c.sense) << c.what;
    EXPECT_EQ(id_of(r.snacr), c.id) << c.what;
  }
}

// A choice is reported through its first alternative, so the missing id is 0x1000 although 0x2000
// would have satisfied it as well. This root allows length 0; with kRoot the length check would
// answer first.
TEST(Parser, NoAlternativeIsAMissingElement) {
  // With nothing in the buffer, the choice of forms has no alternative.
  const NG_PRS_ENTRY only_forms = {0, 0, kForms, 0, 0, 64, 1, 1, nullptr, nullptr, nullptr};
  const Result r = parse({}, &only_forms);
  ASSERT_EQ(r.rc, NG_CONDITION);
  EXPECT_EQ(sense_of(r.snacr), NG_SENSE_SA);
  EXPECT_EQ(id_of(r.snacr), 0x1000);
}

// In the expected string 4096 is 0x1000, 4352 is 0x1100 and 4351 is 0x10FF. A variable's offset
// points behind its header, while a unit's points at its prefix's header: the inner unit is 8+8,
// and the empty suffix at 16 has its data at 20.
TEST(Parser, CallsMembersBeforeTheirElementInBufferOrder) {
  g_calls.clear();
  g_fail_id = 0;
  const Bytes in = cat({kPrefix, gds(0x1100), gds(0x11FF), kSuffix});
  ASSERT_EQ(parse(in).rc, 0);
  // key 1 (data at 6, 2 bytes), prefix (data at 4), inner unit (whole, at 8),
  // suffix, then the outer unit (whole, at 0).
  EXPECT_EQ(g_calls, "1:6+2 4096:4+4 4352:8+8 4351:20+0 4096:0+20 ");
}

// Key 1 is the innermost element and its callback runs first, so making it fail leaves the prefix,
// suffix and unit callbacks still to come. Their absence from g_calls shows that the parse
// stopped. Only NG_CONDITION brings a report; -2 and 7 come back unchanged with an empty one.
TEST(Parser, ACallbacksResultEndsTheParse) {
  struct Case {
    int16_t rc;
    size_t report_len;
  };
  for (const Case c : {Case{NG_CONDITION, NG_SNACR_BASIC_LEN}, Case{-2, 0}, Case{7, 0}}) {
    g_calls.clear();
    g_fail_id = 1, g_fail_rc = c.rc;
    const Result r = parse(kMinimal);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.snacr.size(), c.report_len);
    EXPECT_EQ(g_calls, "1:6+2 ") << "nothing runs after the failing callback";
  }
  g_fail_id = 0;
  Result r = parse(kMinimal);
  EXPECT_EQ(r.rc, 0);
  // The value builder reports the value's offset.
  g_fail_id = 1, g_fail_rc = NG_CONDITION;
  r = parse(kMinimal);
  // Bytes 14 to 17 hold the offset. It is 6 because the value lies behind the prefix's four header
  // bytes and the sub-field's two.
  EXPECT_EQ(r.snacr[14] << 24 | r.snacr[15] << 16 | r.snacr[16] << 8 | r.snacr[17], 6);
  // Later tests parse with the same callback and expect success, so the failing id must not stay
  // set.
  g_fail_id = 0;
}

// The object is 25 bytes long, and lengths 0 to 24 are tried. Some cuts fall inside a header, some
// inside data, and some between whole variables; the last kind is refused because the suffix that
// ends the unit is still to come.
TEST(Parser, EveryPrefixOfAnObjectIsRefusedWithoutReadingPastIt) {
  const Bytes full = cat({kPrefix, gds(0x1001, {1}), gds(0x1100), gds(0x11FF), kSuffix});
  ASSERT_EQ(parse(full).rc, 0);
  for (size_t n = 0; n < full.size(); ++n) {
    // A copy of exactly n bytes, so that AddressSanitizer sees any read past it.
    const Bytes prefix(full.begin(), full.begin() + static_cast<long>(n));
    EXPECT_EQ(parse(prefix).rc, NG_CONDITION) << n << " bytes";
  }
}

// Each level adds two bytes, so the 21 levels of the deep object make 42 bytes and the one-byte
// length does not wrap. The lengths are valid and the grammar sets no upper limit, which leaves
// the depth bound as the only reason to refuse. The report says "not permitted", not "length out
// of range".
TEST(Parser, NestingIsBounded) {
  // A grammar whose sub-field holds itself, and data nested deeper than the
  // bound allows.
  static NG_PRS_ENTRY self[1] = {{0, 1, self, S | O | L, 2, NG_NO_LIMIT, 0, 1, nullptr, nullptr, nullptr}};
  const NG_PRS_ENTRY root = {0, 0, self, 0, 0, NG_NO_LIMIT, 1, 1, nullptr, nullptr, nullptr};
  Bytes shallow, deep;
  for (int i = 0; i < 4; ++i) shallow = sf(1, shallow);
  for (int i = 0; i < NG_MAX_DEPTH + 5; ++i) deep = sf(1, deep);
  EXPECT_EQ(parse(shallow, &root).rc, 0);
  const Result r = parse(deep, &root);
  ASSERT_EQ(r.rc, NG_CONDITION);
  EXPECT_EQ(sense_of(r.snacr), NG_SENSE_SP);
}

// Each call leaves out one argument and keeps the others valid, so each check is shown alone. The
// last one covers missing data with a length of 2, which gets NG_BAD_CALL as well.
TEST(Parser, RefusesACallWithoutRootOrReportBuffer) {
  uint8_t report[NG_SNACR_LEN];
  uint16_t len = 0;
  const uint8_t b[2] = {};
  EXPECT_EQ(ng_gen_prs_env(nullptr, nullptr, report, &len, b, nullptr, 0, 2), NG_BAD_CALL);
  EXPECT_EQ(ng_gen_prs_env(nullptr, nullptr, nullptr, &len, b, &kRoot, 0, 2), NG_BAD_CALL);
  EXPECT_EQ(ng_gen_prs_env(nullptr, nullptr, report, nullptr, b, &kRoot, 0, 2), NG_BAD_CALL);
  EXPECT_EQ(ng_gen_prs_env(nullptr, nullptr, report, &len, nullptr, &kRoot, 0, 2), NG_BAD_CALL);
}

}  // namespace

namespace {

// A destination list: groups without header of a name (key 1, once) and
// user names (key 2, up to 3), at most 2 groups; and a wildcard at the top.
std::string g_found;
// Writes "id@offset+length[index:header ...] ". Found members carry an address, and subtracting
// env->buffer turns it into an offset that can be compared with the expected text.
int16_t found_list(NG_CTX, void*, NG_PRS_ENV* env, const NG_PRS_ENTRY* e, uint32_t at, const NG_FOUND* f,
                   uint32_t len) {
  g_found += std::to_string(e->id) + "@" + std::to_string(at) + "+" + std::to_string(len) + "[";
  for (; f; f = f->next) g_found += std::to_string(f->index) + ":" + std::to_string(f->header - env->buffer) + " ";
  g_found += "] ";
  return 0;
}
// The first member decides where a group starts again, so the name must stay first: each further
// key 1 opens a new group, while key 2 continues the current one.
const NG_PRS_ENTRY kGroupMembers[] = {
    {0, 1, nullptr, S, 3, 10, 1, 1, nullptr, nullptr, nullptr},
    {1, 2, nullptr, S | O | L, 3, 10, 0, 3, nullptr, nullptr, nullptr},
};
// The entry carries its first member's id because a group has none in the buffer. Its limits apply
// to a whole run of members, and its maximum of 2 counts runs, not sub-fields.
const NG_PRS_ENTRY kDestList[] = {
    {0, 1, kGroupMembers, S | NG_GROUP | L, 3, 20, 1, 2, nullptr, nullptr, found_list},
};
const NG_PRS_ENTRY kTop[] = {
    {0, 0x1572, kDestList, G, 4, 64, 1, 1, nullptr, nullptr, found_list},
    {1, 0, nullptr, G | O | NG_ANY | L, 4, 64, 0, 0xFFFF, nullptr, nullptr, nullptr},
};
const NG_PRS_ENTRY kTopRoot = {0, 0, kTop, L, 4, 128, 1, 1, nullptr, nullptr, nullptr};

// The list starts at 0, so its data is at 4. The first group covers 4 to 12 (three sub-fields of 3
// bytes) and the second starts at 13. Both are found under index 0 of kDestList, with the header
// of their first member standing in for a header of their own. The wildcard variable has no
// callback and leaves no trace.
TEST(Parser, GroupsWithoutHeaderRepeatAndHandTheirMembersToTheirHandler) {
  g_found.clear();
  // Two groups: name + 2 users, then name alone; a wildcard variable after.
  const Bytes in = cat({gds(0x1572, cat({sf(1, {'A'}), sf(2, {'u'}), sf(2, {'v'}), sf(1, {'B'})})), gds(0x7777, {9})});
  ASSERT_EQ(parse(in, &kTopRoot).rc, 0);
  EXPECT_EQ(g_found, "1@4+9[0:4 1:7 1:10 ] 1@13+3[0:13 ] 5490@4+12[0:4 0:13 ] ");

  struct Case {
    const char* what;
    Bytes bytes;
    uint32_t sense;
    uint16_t id;
  };
  // A group may begin at any member's key, so a lone key 2 opens a group that then lacks its name,
  // and the answer is "absent", not "not permitted". In the length case the sub-fields are 10, 10
  // and 3 bytes, each within its limit, but the run of 23 exceeds 20.
  const Case cases[] = {
      {"group without its name", gds(0x1572, sf(2, {'u'})), NG_SENSE_SA, 1},
      {"three groups", gds(0x1572, cat({sf(1, {'A'}), sf(1, {'B'}), sf(1, {'C'})})), NG_SENSE_SP, 1},
      {"four users in a group", gds(0x1572, cat({sf(1, {'A'}), sf(2, {1}), sf(2, {2}), sf(2, {3}), sf(2, {4})})),
       NG_SENSE_SP, 2},
      {"group longer than its entry", gds(0x1572, cat({sf(1, Bytes(8, 'A')), sf(2, Bytes(8, 'u')), sf(2, {1})})),
       NG_SENSE_LR, 1},
      {"key no group member takes", gds(0x1572, cat({sf(1, {'A'}), sf(3, {'x'})})), NG_SENSE_SP, 3},
  };
  for (const Case& c : cases) {
    g_found.clear();
    const Result r = parse(c.bytes, &kTopRoot);
    ASSERT_EQ(r.rc, NG_CONDITION) << c.what;
    EXPECT_EQ(sense_of(r.snacr), c.sense) << c.what;
    EXPECT_EQ(id_of(r.snacr), c.id) << c.what;
    EXPECT_EQ(g_found, "") << c.what << ": a level is checked before its handlers run";
  }
}

// The parsed part is 7 bytes from offset 4, so its sub-field header is at 8 and is reported as 8,
// not as 4. Callbacks can thus index env->buffer directly, whatever the skip was.
TEST(Parser, ParsesFromTheSkipOnAndCountsOffsetsFromTheData) {
  g_found.clear();
  const Bytes inner = gds(0x1572, sf(1, {'A'}));
  const Bytes in = cat({{0xEE, 0xEE, 0xEE, 0xEE}, inner, {0xEE}});
  uint8_t report[NG_SNACR_LEN];
  uint16_t len = 0;
  ASSERT_EQ(ng_gen_prs_env(nullptr, nullptr, report, &len, in.data(), &kTopRoot, 4, uint32_t(inner.size())), 0);
  EXPECT_EQ(g_found, "1@8+3[0:8 ] 5490@8+3[0:8 ] ");
  // One byte more takes in the trailing 0xEE, which no variable holds.
  EXPECT_EQ(ng_gen_prs_env(nullptr, nullptr, report, &len, in.data(), &kTopRoot, 4, uint32_t(inner.size() + 1)),
            NG_CONDITION);
}

// Calls the builders directly and compares the bytes behind the sense sub-field as hex text. The
// environment has no parsed buffer, so the builders must work from the entries, offsets and values
// they are handed.
TEST(Parser, EveryBuilderMakesAReportThatFitsItsBuffer) {
  Bytes buf(NG_SNACR_LEN + 8, 0xEE);
  uint16_t len = 0;
  NG_PRS_ENV env{0, nullptr, buf.data(), &len};
  const NG_PRS_ENTRY a = {0, 0x1571, nullptr, G, 0, 0, 0, 0, nullptr, nullptr, nullptr};
  const NG_PRS_ENTRY b = {1, 0x0B, nullptr, S, 0, 0, 0, 0, nullptr, nullptr, nullptr};
  // The value 0x1000 as eight big-endian bytes. A two-byte value is taken from its low end, hence
  // limit + 6, which yields 10 00.
  const uint8_t limit[8] = {0, 0, 0, 0, 0, 0, 0x10, 0};
  struct Case {
    const char* what;
    std::function<void()> build;
    uint32_t sense;
    const char* tail;  // the bytes behind the sense sub-field
  };
  // ng_snacr_cva takes the reported element first and ng_snacr_cvp takes it second, so with
  // swapped arguments both name 0x0B at offset 7. The length given to ng_snacr_ud does not show in
  // the report. ng_snacr_iv writes two location sub-fields, so its report is 18 + 8 = 26 bytes.
  const Case cases[] = {
      {"ud", [&] { ng_snacr_ud(nullptr, &env, &a, 12, 3); }, NG_SENSE_UD, "087E15710000000C"},
      {"bd", [&] { ng_snacr_bd(nullptr, &env, &b, 20, limit + 6, 2, 2); }, NG_SENSE_BD, "087E000B00000014047F1000"},
      {"bd 8", [&] { ng_snacr_bd(nullptr, &env, &b, 20, limit, 8, 8); }, NG_SENSE_BD,
       "087E000B000000140A7F0000000000001000"},
      {"er", [&] { ng_snacr_er(nullptr, &env, &a); }, NG_SENSE_ER, "087E1571FFFFFFFF"},
      {"sa", [&] { ng_snacr_sa(nullptr, &env, &a); }, NG_SENSE_SA, "087E1571FFFFFFFF"},
      {"sp", [&] { ng_snacr_sp(nullptr, &env, &a, 4); }, NG_SENSE_SP, "087E157100000004"},
      {"le", [&] { ng_snacr_le(nullptr, &env, &b); }, NG_SENSE_LE, "087E000BFFFFFFFF"},
      {"lr", [&] { ng_snacr_lr(nullptr, &env, &b, 9); }, NG_SENSE_LR, "087E000B00000009"},
      {"cva", [&] { ng_snacr_cva(nullptr, &env, &b, &a, 7, 1); }, NG_SENSE_CVA, "087E000B00000007"},
      {"cvp", [&] { ng_snacr_cvp(nullptr, &env, &a, &b, 7, 1); }, NG_SENSE_CVP, "087E000B00000007"},
      {"iv", [&] { ng_snacr_iv(nullptr, &env, &a, &b, 5, 30, 1, 1); }, NG_SENSE_IV,
       "087E157100000005087E000B0000001E"},
  };
  for (const Case& c : cases) {
    // Refilling before each build removes what a longer earlier report left, so the check of the
    // byte behind the report sees only this builder's writes. The buffer is 8 bytes longer than
    // NG_SNACR_LEN, which keeps that byte in range even for a report of full length.
    std::fill(buf.begin(), buf.end(), 0xEE);
    c.build();
    ASSERT_LE(len, NG_SNACR_LEN) << c.what;
    const Bytes r(buf.begin(), buf.begin() + len);
    EXPECT_EQ(r[0] << 8 | r[1], len) << c.what;
    EXPECT_EQ(r[2] << 8 | r[3], 0x1532) << c.what;
    EXPECT_EQ(sense_of(r), c.sense) << c.what;
    std::string tail;
    char hex[3];
    // Starts at 10 because the LL, the id and the sense code are checked separately above.
    for (size_t i = 10; i < r.size(); ++i) std::snprintf(hex, sizeof hex, "%02X", r[i]), tail += hex;
    EXPECT_EQ(tail, c.tail) << c.what;
    EXPECT_EQ(buf[len], 0xEE) << c.what << ": nothing written behind the report";
  }
}

}  // namespace

// The gateway's forms: a report or a request as one choice with an error
// report as its last alternative, the same id again as a report's companion
// condition report, a leading sense field that ends its list without
// NG_LAST, and a parameter vector that may be left out.
std::string g_taken;
// Logs the position and not the id, because entries 2 and 3 of kUnits share 0x3532 and only the
// position tells which of them took the variable.
int16_t taken(NG_CTX, void*, NG_PRS_ENV*, const NG_PRS_ENTRY* e, uint32_t, const NG_FOUND*, uint32_t) {
  g_taken += std::to_string(e->position) + " ";
  return 0;
}
// Positions in kUnits: the companion report may stand beside neither the request (1) nor the error
// report that is an alternative of the choice (2), which leaves only the report at position 0.
const uint16_t kNotWithRequest[] = {1, 2, NG_END_POSITIONS};
const NG_PRS_ENTRY kLeadingSense[] = {{0, 0x7D, nullptr, S | NG_LEADING, 6, 6, 1, 1, nullptr, nullptr, nullptr}};
const NG_PRS_ENTRY kParams[] = {{0, 4, nullptr, S | L, 3, 3, 1, 1, nullptr, nullptr, nullptr}};
// The two 0x3532 entries depend on the choice: alone, the variable is the choice's last
// alternative; beside 0x3050 it falls to entry 3. Entry 4 is not flagged optional and counts one
// occurrence, yet NG_MAY_BE_ABSENT lets it be left out.
const NG_PRS_ENTRY kUnits[] = {
    {0, 0x3050, kLeadingSense, G | NG_CHOICE_FIRST | NG_REPORT, 4, 64, 1, 1, nullptr, nullptr, taken},
    {1, 0x3080, nullptr, G | NG_CHOICE_MID, 4, 64, 1, 1, nullptr, nullptr, taken},
    {2, 0x3532, nullptr, G | NG_CHOICE_LAST | NG_REPORT, 4, 64, 1, 1, nullptr, nullptr, taken},
    {3, 0x3532, nullptr, G | O | NG_REPORT, 4, 64, 1, 1, kNotWithRequest, nullptr, taken},
    {4, 0x3800, kParams, G | NG_MAY_BE_ABSENT | L, 4, 64, 1, 1, nullptr, nullptr, taken},
};
const NG_PRS_ENTRY kUnitsRoot = {0, 0, kUnits, 0, 4, 128, 1, 1, nullptr, nullptr, nullptr};

// The report's three trailing 9s would be a sub-field running past its variable if they were
// parsed; they pass because they lie behind a leading field. With the companion sent first the log
// reads "3 0 ", so which entry takes it is settled over the whole level, while the callbacks still
// follow buffer order.
TEST(Parser, RepeatedIdsLeadingListsAndParametersThatMayBeAbsent) {
  const Bytes report = gds(0x3050, cat({sf(0x7D, {1, 2, 3, 4}), {9, 9, 9}}));
  const Bytes cr = gds(0x3532, {1});
  struct Case {
    const char* what;
    Bytes in;
    int16_t rc;
    const char* taken;  // positions of the entries whose callbacks ran
    uint32_t sense;
    uint16_t id;
  } cases[] = {
      {"an error report alone is the choice's last alternative", cr, 0, "2 ", 0, 0},
      {"beside a report it is the report's companion", cat({report, cr}), 0, "0 3 ", 0, 0},
      {"whatever the order", cat({cr, report}), 0, "3 0 ", 0, 0},
      {"beside a request it is refused", cat({gds(0x3080), cr}), NG_CONDITION, "", NG_SENSE_SP, 0x3532},
      {"a second one has no entry left", cat({report, cr, cr}), NG_CONDITION, "", NG_SENSE_SP, 0x3532},
      {"the parameters may be absent", gds(0x3080), 0, "1 ", 0, 0},
      {"present, they are checked", cat({gds(0x3080), gds(0x3800)}), NG_CONDITION, "", NG_SENSE_SA, 4},
      {"present and whole", cat({gds(0x3080), gds(0x3800, sf(4, {1}))}), 0, "1 4 ", 0, 0},
      {"a leading field that ends its list must open it", gds(0x3050, cat({sf(0x7E, {1}), sf(0x7D, {1, 2, 3, 4})})),
       NG_CONDITION, "", NG_SENSE_SP, 0x7E},
  };
  for (const Case& c : cases) {
    g_taken.clear();
    const Result r = parse(c.in, &kUnitsRoot);
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_EQ(g_taken, c.taken) << c.what;
    // The result is only expected above, so the loop goes on after a mismatch. The size check
    // keeps id_of, which reads up to byte 13, away from a report that is empty or too short.
    if (c.rc == NG_CONDITION && r.snacr.size() >= 14) {
      EXPECT_EQ(sense_of(r.snacr), c.sense) << c.what;
      EXPECT_EQ(id_of(r.snacr), c.id) << c.what;
    }
  }
}
