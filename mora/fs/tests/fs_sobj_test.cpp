// Server objects against their grammar: the basic condition report's bytes,
// and the edge cases of the forms (shortest prefixes, token and name
// lengths, keys that require or exclude each other).
#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "mora/fs/fs_sobj.h"
#include "mora/fs/tests/so_samples.h"

namespace {

using namespace so_test;

// Sixteen characters is the longest token the parser takes: the 16-character case below passes,
// while `k16 + "Q"`, one longer, is refused with NG_SENSE_LR.
const std::string k16(16, 'T');

// A names sub-field of the longest length (77): four 16-character tokens and one of 1.
Bytes longest_name(uint8_t key) { return name(key, {k16, k16, k16, k16, "X"}); }
// Ten one-byte values under a two-byte sub-field header, 12 bytes in all.
Bytes longest_kinds(uint8_t key) { return sf(key, Bytes(10, 1)); }

// Every key a request may carry, each at its longest: 283 bytes with the header.
Bytes longest_request_names() {
  // Adds up as 4 kinds sub-fields of 12 (48) plus 3 names of 77 (231), which is 279, and the
  // unit's 4-byte header makes 283. The report's extra name of 77 brings it to 360. Changing a
  // length here moves both totals, and the size assertions in the bounds test then fail.
  return cat({longest_kinds(SO_NAME_ATTRS), longest_name(SO_NAME_FETCH), longest_kinds(SO_NAME_FETCH_KINDS),
              longest_name(SO_NAME_STORE), longest_name(SO_NAME_DELETE), longest_kinds(SO_NAME_DELETE_KINDS),
              longest_kinds(SO_NAME_07)});
}
// The same for a report, with the report name: 360 bytes.
Bytes longest_report_names() { return cat({longest_request_names(), longest_name(SO_NAME_REPORT)}); }

// Encodes as 04 01 21 10, so the report prefix around it is 4 + 4 = 8 bytes long, the shortest the
// parser accepts.
const Bytes kReportInstr = sf(SO_KEY_DECODER, {0x21, 0x10});

// Checks both the exact bytes and the room check of so_snacr_basic: the report needs ten bytes,
// and a smaller buffer has to be refused before anything is stored in it.
TEST(ServerObject, BasicConditionReportIsTenBytesBigEndian) {
  // Two bytes larger than the report and zero-filled, so a write past the tenth byte would show in
  // out[10].
  std::array<std::byte, 12> out{};
  ASSERT_TRUE(so_snacr_basic(SO_SENSE_FILE, out));
  // Length 0x000A, id 0x1532, then a sub-field of length 6 with key 0x7D that holds the sense code
  // 08 79 00 02, high byte first.
  const uint8_t want[] = {0x00, 0x0A, 0x15, 0x32, 0x06, 0x7D, 0x08, 0x79, 0x00, 0x02};
  for (size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(uint8_t(out[i]), want[i]) << i;
  EXPECT_EQ(out[10], std::byte{0}) << "nothing past the report";
  // One byte too small. The call has to return false and leave the zeros as they were, so a partly
  // written report also fails the test.
  std::array<std::byte, 9> small{};
  EXPECT_FALSE(so_snacr_basic(SO_SENSE_FILE, small));
  EXPECT_EQ(small, (std::array<std::byte, 9>{}));
}

// Compares a whole report byte for byte, which ties down the test builders as well as
// so_snacr_basic: an 8-byte prefix, the 10-byte condition report and a 4-byte suffix (00 04 15 4C)
// make 22 bytes. Parsing it must then succeed.
TEST(ServerObject, ReportOfOnlyAConditionReportEndsWithTheSuffixAlone) {
  std::array<std::byte, SO_SNACR_BASIC_LEN> cr{};
  ASSERT_TRUE(so_snacr_basic(SO_SENSE_GENERAL, cr));
  Bytes cr_bytes;
  for (std::byte b : cr) cr_bytes.push_back(uint8_t(b));
  const Bytes r = report(kReportInstr, cr_bytes);
  const Bytes want = {0x00, 0x08, 0x15, 0x4B, 0x04, 0x01, 0x21, 0x10, 0x00, 0x0A, 0x15,
                      0x32, 0x06, 0x7D, 0x08, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x15, 0x4C};
  EXPECT_EQ(r, want);
  EXPECT_EQ(parse(r).rc, 0);
}

TEST(ServerObject, GrammarTakesTheFormsAtTheirBounds) {
  // Ties the builders to the parser's own limits. Without these checks the two "longest" cases
  // below could drift under the limit and still pass without testing the bound.
  ASSERT_EQ(gds(SO_ID_NAMES, longest_request_names()).size(), SO_NAMES_REQUEST_MAX);
  ASSERT_EQ(gds(SO_ID_NAMES, longest_report_names()).size(), SO_NAMES_REPORT_MAX);
  const Bytes names = name(SO_NAME_STORE, {"ACME", "EDITOR"});
  // Inputs that must parse with return code 0, most of them at a limit. The longest request
  // prefix, for example, is 4 + 5 + 5 + 5 = 19 bytes; the refusal test adds a single zero byte to
  // the same content to reach 20.
  const std::vector<std::pair<const char*, Bytes>> good = {
      {"store request with content variables", store_request()},
      {"shortest request prefix, key 0x01 only (LL 8)", request(sf(SO_KEY_DECODER, {0x21, 0x20}), names)},
      {"longest request prefix (LL 19)",
       request(cat({sf(1, {0x21, 0x20, 0}), sf(2, {0x11, 0x20, 0x40}), sf(3, {0x31, 0x20, 0x30})}), names)},
      {"shortest report prefix (LL 8) with a condition report", report(kReportInstr, snacr(SO_SENSE_FILE))},
      {"report of its prefix and suffix alone (12 bytes)", report(kReportInstr, {})},
      {"16-character token", request(store_instructions(), name(SO_NAME_STORE, {k16}))},
      {"request names of 283 bytes", request(store_instructions(), longest_request_names())},
      {"report names of 360 bytes", report(kReportInstr, report_names(longest_report_names()))},
      {"unlisted id in the 0x1536 unit is skipped", request(store_instructions(), names, gds(SO_ID_CONTENT, {1, 2}))},
      {"longer condition report from a peer",
       report(kReportInstr, gds(SO_ID_SNACR, cat({sf(SO_KEY_SENSE, {8, 0x79, 0, 2}), sf(0x7E, {1, 2, 3})})))},
      {"key 0x03 with key 0x02", request(store_instructions(),
                                         cat({name(SO_NAME_FETCH, {"A"}), sf(SO_NAME_FETCH_KINDS, {1})}))},
  };
  for (const auto& [what, bytes] : good) {
    const Parsed p = parse(bytes);
    EXPECT_EQ(p.rc, 0) << what << ": sense " << std::hex << p.sense;
  }
}

// Each input breaks one rule, so the expected sense code names the rule that was hit. A new case
// should stay correct in its other parts, or an earlier check may answer with a different code.
TEST(ServerObject, GrammarRefusesWhatPeersMustNotSend) {
  struct Case {
    const char* what;
    Bytes bytes;
    uint32_t sense;
  };
  const Bytes names = name(SO_NAME_STORE, {"ACME"});
  const Case cases[] = {
      {"0x154B with LL 10", report(sf(SO_KEY_DECODER, {0x21, 0x10, 0, 0}), snacr(SO_SENSE_FILE)), NG_SENSE_LR},
      {"0x1531 with LL 20",
       request(cat({sf(1, {0x21, 0x20, 0}), sf(2, {0x11, 0x20, 0x40}), sf(3, {0x31, 0x20, 0x30}), {0}}), names),
       NG_SENSE_LR},
      {"17-character token", request(store_instructions(), name(SO_NAME_STORE, {k16 + "Q"})), NG_SENSE_LR},
      {"report-sized names in a request", request(store_instructions(), longest_report_names()), NG_SENSE_LR},
      {"key 0x03 without key 0x02", request(store_instructions(), cat({names, sf(SO_NAME_FETCH_KINDS, {1})})),
       NG_SENSE_CVA},
      {"key 0x09 with key 0x04", request(store_instructions(), cat({names, name(SO_NAME_STORED, {"B"})})),
       NG_SENSE_SP},
      {"report-only key 0x0B in a request", request(store_instructions(), cat({names, name(SO_NAME_REPORT, {"R"})})),
       NG_SENSE_SP},
      {"second 0x1537", request(store_instructions(), names, gds(SO_ID_CLASS, sf(SO_KEY_CLASS, {0, 0, 0, 0}))),
       NG_SENSE_SP},
      {"name without token 1", request(store_instructions(), sf(SO_NAME_STORE, sf(2, text("X")))), NG_SENSE_SA},
      {"report prefix without key 0x01", report({}, snacr(SO_SENSE_FILE)), NG_SENSE_LR},
      {"report without its suffix", cat({gds(SO_ID_REPORT, kReportInstr), snacr(SO_SENSE_FILE)}), NG_SENSE_SA},
      {"request without 0x1537", cat({gds(SO_ID_REQUEST, store_instructions()), gds(SO_ID_UNIT_1533),
                                      gds(SO_ID_UNIT_1536), gds(SO_ID_NAMES, names), tail()}),
       NG_SENSE_SA},
      {"request and report in one buffer", cat({store_request(), report(kReportInstr, snacr(SO_SENSE_FILE))}),
       NG_SENSE_SP},
      {"LL with bit 15 in the header", request(store_instructions(), names, {0x80, 0x06, 0x15, 0x41, 1, 2}),
       NG_SENSE_LR},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.bytes);
    // Refusal has two parts that are checked separately: the return code says that the input was
    // rejected, and the sense says why.
    EXPECT_EQ(p.rc, NG_CONDITION) << c.what;
    EXPECT_EQ(p.sense, c.sense) << c.what << ": sense " << std::hex << p.sense;
  }
}

// The bounds belong to the upper class: 1023999 is small and 1024000 medium, 4097999 is medium and
// 4098000 large. The last total needs 64 bits; cut to 32 it would become 11 and come out as small.
TEST(ServerObject, CapacityClassChangesAtTheTwoBounds) {
  const std::pair<uint64_t, uint8_t> cases[] = {
      {0, SO_CAPACITY_SMALL},          {1023999, SO_CAPACITY_SMALL}, {1024000, SO_CAPACITY_MEDIUM},
      {4097999, SO_CAPACITY_MEDIUM},   {4098000, SO_CAPACITY_LARGE}, {0xFFFFFFFFull + 12, SO_CAPACITY_LARGE},
  };
  for (const auto& [total, cls] : cases) EXPECT_EQ(so_capacity_class(total), cls) << total;
}

}  // namespace
