// The request monitor's drill-down dialogs in the test's process: the SNA
// correlator text by locale, the button rules of the open-target and
// open-domain dialogs, the restart level, the function record's key, the
// target details' error code and message line, and the statistics values.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/msg/gui.h"
#include "mora/co/tests/test_locales.h"
#include "ui/framework/gi_tws.h"
#include "ui/request_monitor/mrxgirod.h"
#include "ui/request_monitor/mrxgiros.h"
#include "ui/request_monitor/mrxgirot.h"
#include "ui/request_monitor/mrxgirst.h"
#include "ui/request_monitor/mrxgirtd.h"
#include "ui/tests/gui_texts.h"

namespace {

namespace bytes = co::bytes;

// The GUI texts are set up before each test and C.UTF-8 is put back after it. The correlator test
// switches the locale midway, and gtest runs TearDown even after a failed ASSERT, so the date
// order it chose does not carry over into the tests that follow in this process.
class RequestDrillDown : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::use_gui_texts(); }
  void TearDown() override { co_testloc::use_locale("C.UTF-8"); }
};

// 5 March 1997 tells the two orders apart: month first gives 03/05/97, day first 05/03/97. The
// time of day in the date, 10:11:12, has no place in the text.
TEST_F(RequestDrillDown, TheCorrelatorShowsTheDateInTheLocalesOrder) {
  struct Case {
    const char* locale;
    const char* text;
  };
  for (const Case& c : {Case{"en_US.UTF-8", "RGN.REN 03/05/97 42"}, Case{"de_DE.UTF-8", "RGN.REN 05/03/97 42"}}) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(co_testloc::use_locale(c.locale));
    char origin[] = "RGN.REN";
    sched_time date{1997, 3, 5, 10, 11, 12, 0};
    char text[SNACORR_TEXT_LEN];
    build_snacorr(origin, &date, 42, text);
    EXPECT_STREQ(text, c.text);
  }
  // An originator field without its terminator gives its 63 characters.
  ASSERT_TRUE(co_testloc::use_locale("en_US.UTF-8"));
  // All 64 bytes are letters, so the origin can only be read by its length; the 64th letter is
  // dropped from the text.
  char origin[64];
  std::memset(origin, 'O', sizeof origin);
  sched_time date{1997, 3, 5, 0, 0, 0, 0};
  char text[SNACORR_TEXT_LEN];
  // The largest 32-bit number gives the longest text here: 63 letters, a space, 8 characters of
  // date, a space and 10 digits make 83, so SNACORR_TEXT_LEN has to be at least 84.
  build_snacorr(origin, &date, 4294967295UL, text);
  EXPECT_EQ(std::string(text), std::string(63, 'O') + " 03/05/97 4294967295");
}

// The fields not given stay zero, so status and severity alone tell the entries apart. The
// selections below hold pointers to these entries, which is why the tests keep them in named
// variables.
target_entry target(uint16_t status, uint16_t severity) {
  target_entry t{};
  t.status = status;
  t.severity = severity;
  return t;
}

// The held entry of severity 8 is the base case: without the rights it loses Delete alone, at
// recursion 1 Restart alone. With two rows Details and Restart go. Two waiting rows keep Hold, but
// held beside waiting leaves just Delete and Refresh.
TEST_F(RequestDrillDown, TheOpenTargetButtonsFollowTheSelection) {
  const target_entry held8 = target(129, 8), waiting = target(33, 0), held = target(129, 0), done16 = target(513, 16);
  struct Case {
    const char* what;
    std::vector<const target_entry*> rows;
    uint16_t recursion;
    bool rights;
    ActionStates want;
  };
  //                                             details hold  release delete restart refresh stats
  const Case cases[] = {
      {"none", {}, 0, true, {false, false, false, false, false, true, false}},
      {"held, severity 8", {&held8}, 0, true, {true, false, true, true, true, true, false}},
      {"held, severity 8, no rights", {&held8}, 0, false, {true, false, true, false, true, true, false}},
      {"held, severity 8, recursion 1", {&held8}, 1, true, {true, false, true, true, false, true, false}},
      {"held and waiting", {&held, &waiting}, 0, true, {false, false, false, true, false, true, false}},
      {"two waiting", {&waiting, &waiting}, 0, true, {false, true, false, true, false, true, false}},
      {"successful, severity 16", {&done16}, 0, true, {true, false, false, false, true, true, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(target_action_states(c.rows, c.recursion, c.rights), c.want) << c.what;
}

// The lowest severity, 4, stands between 12 and 16, so taking the first or the last entry would
// fail. Two entries of 16 give 16, so the level comes from the selection and not from a fixed
// floor.
TEST_F(RequestDrillDown, ARestartGoesFromTheLowestSeverityOfTheSelection) {
  const target_entry s12 = target(1025, 12), s4 = target(1025, 4), s16 = target(1025, 16);
  EXPECT_EQ(target_restart_level({&s12, &s4, &s16}), 4);
  EXPECT_EQ(target_restart_level({&s16, &s16}), 16);
  struct Row {
    int row;
    uint16_t code;
  };
  // The codes rise by four with the row, from 4 at row 0 to 16 at row 3, on the same scale as the
  // level above.
  for (const Row& r : {Row{0, 4}, Row{1, 8}, Row{2, 12}, Row{3, 16}}) EXPECT_EQ(restart_code(r.row), r.code);
}

// Writes the key as raw bytes: names at 0 and 16, a 32-bit number at 80 and the recursion at 84,
// both little-endian. The names are copied without terminators and rely on the zeroed bytes after
// them. The sub-request must fit its field with its terminator, since strcpy does not check.
req_entry request_row(uint16_t type, uint16_t recursion, const char* subreq) {
  req_entry r{};
  std::memcpy(r.key, "USER", 4);
  std::memcpy(r.key + 16, "SRV", 3);
  bytes::store32le(r.key + 80, 7);
  bytes::store16le(r.key + 84, recursion);
  std::strcpy(r.subreq, subreq);
  r.type = type;
  return r;
}

// The key starts with the request's own 88 bytes, followed by a 16-byte entry name that is filled
// in for type 64 at recursion 0. All three rows carry ENTRY1, so an empty name means it was left
// out, not that there was none to copy.
TEST_F(RequestDrillDown, APlansFunctionRecordIsReadByItsEntryOnlyAtRecursionZero) {
  struct Case {
    const char* what;
    uint16_t type, recursion;
    std::string entry;
  };
  const Case cases[] = {{"a plan at recursion 0", 64, 0, "ENTRY1"},
                        {"a plan at recursion 1", 64, 1, ""},
                        {"an install", 1, 0, ""}};
  for (const Case& c : cases) {
    const req_entry r = request_row(c.type, c.recursion, "ENTRY1");
    const std::vector<uint8_t> key = open_target_function_key(r);
    // A fatal check, because the comparisons below read as far as byte 104 of the key.
    ASSERT_EQ(key.size(), 10204u) << c.what;
    EXPECT_EQ(std::memcmp(key.data(), r.key, 88), 0) << c.what;
    // The length is capped at 16, as a name that fills its field has no terminator inside it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.data() + 88), strnlen(reinterpret_cast<const char*>(key.data() + 88), 16)), c.entry) << c.what;
  }
}

// An empty name and * both count as no entry, so nothing is hidden for them. A real entry name
// hides the domains' Restart whatever local says, but the targets' Restart only when local is 1.
TEST_F(RequestDrillDown, RestartIsHiddenForAnEntryOfThisServersRequestAndForAPlanEntrysDomains) {
  struct Case {
    const char* what;
    const char* subreq;
    uint16_t local;
    bool targets_hidden, domains_hidden;
  };
  const Case cases[] = {
      {"no sub-request", "", 1, false, false},
      {"sub-request *", "*", 1, false, false},
      {"an entry of a request submitted here", "ENTRY1", 1, true, true},
      {"an entry of a request from another server", "ENTRY1", 0, false, true},
  };
  for (const Case& c : cases) {
    req_entry r = request_row(64, 0, c.subreq);
    r.local = c.local;
    // The flag picks the dialog: false asks for the targets, true for the domains.
    EXPECT_EQ(open_restart_hidden(r, false), c.targets_hidden) << c.what;
    EXPECT_EQ(open_restart_hidden(r, true), c.domains_hidden) << c.what;
  }
}

// Slots 2 and 8 are the waiting and held counts, the same places they have in the array given to
// statistics_fields below.
req_domain domain(uint16_t severity, uint16_t waiting, uint16_t held, uint16_t status) {
  req_domain d{};
  d.status = status;
  d.severity = severity;
  d.stats[2] = waiting;
  d.stats[8] = held;
  return d;
}

// Hold follows the waiting count and Release the held one. The last two cases differ only in their
// second row: two waiting domains keep Hold and Delete, while an idle one of status 513 beside a
// waiting one takes both away. Unlike a single target, a single domain has its statistics button.
TEST_F(RequestDrillDown, TheOpenDomainButtonsFollowTheCountsOfTheSelection) {
  const req_domain waits = domain(0, 1, 0, 33), holds = domain(8, 0, 2, 129), idle = domain(0, 0, 0, 513);
  struct Case {
    const char* what;
    std::vector<const req_domain*> rows;
    ActionStates want;
  };
  const Case cases[] = {
      {"none", {}, {false, false, false, false, false, true, false}},
      {"one waiting", {&waits}, {true, true, false, true, false, true, true}},
      {"one held with severity 8", {&holds}, {true, false, true, true, true, true, true}},
      {"one without waiting targets beside one with", {&waits, &idle}, {false, false, false, false, false, true, false}},
      {"two waiting", {&waits, &waits}, {false, true, false, true, false, true, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(domain_action_states(c.rows, true), c.want) << c.what;
}

// The high half comes first, and both halves are padded to four lower-case digits: 0xabcd gives
// 0000:abcd.
TEST_F(RequestDrillDown, TheErrorCodeIsTwoGroupsOfFourHexadecimalDigits) {
  EXPECT_EQ(target_error_code_text(0x08010000), "0801:0000");
  EXPECT_EQ(target_error_code_text(0), "0000:0000");
  EXPECT_EQ(target_error_code_text(0x0000abcd), "0000:abcd");
  EXPECT_EQ(target_error_code_text(0xFFFFFFFF), "ffff:ffff");
}

// Sets the present flag at 0, the message number at 12 and the inserts at 36. Inserts beyond 1024
// bytes are cut, and exactly 1024 leave the field without a terminator.
std::vector<uint8_t> report(uint16_t present, uint16_t number, const std::string& inserts) {
  std::vector<uint8_t> r(TARGET_REPORT_LEN, 0);
  bytes::store16le(r.data(), present);
  bytes::store16le(r.data() + 12, number);
  std::memcpy(r.data() + 36, inserts.data(), std::min<size_t>(inserts.size(), 1024));
  return r;
}

// A flag of 0 gives an empty line even though the number and inserts are set. Inserts are split at
// the bar, so a|b gives a and b. The fallback line is the message number in decimal, 37897 for
// KVXGI009I, a space and the inserts at full length.
TEST_F(RequestDrillDown, TheMessageLineIsTheCatalogTextOrItsNumberAndInsertsWhenItCannotBeFormatted) {
  const std::string text = "The GUI met a value it does not know: a (b).";
  const std::string long_inserts(600, 'x');
  const std::string whole(1024, 'y');  // the field full, no terminator
  struct Case {
    const char* what;
    std::vector<uint8_t> report;
    std::string line;
  };
  const Case cases[] = {
      {"no message", report(0, KVXGI009I, "a|b"), ""},
      {"a message with two inserts", report(1, KVXGI009I, "a|b"), "KVXGI009I: " + text},
      {"inserts of 600 characters", report(1, KVXGI009I, long_inserts), "37897 " + long_inserts},
      {"inserts filling the field", report(1, KVXGI009I, whole), "37897 " + whole},
  };
  for (const Case& c : cases) EXPECT_EQ(target_message_text(c.report.data()), c.line) << c.what;
  // What the failed format left behind never shows: a good message after
  // the refused one is its own text.
  EXPECT_EQ(target_message_text(report(1, KVXGI009I, "c|d").data()),
            "KVXGI009I: The GUI met a value it does not know: c (d).");
}

// Two fields with the same id would fold into one here, the later one winning, so the tests check
// the number of fields as well.
std::map<unsigned, std::string> by_id(const std::vector<StatisticsField>& fields) {
  std::map<unsigned, std::string> out;
  for (const StatisticsField& f : fields) out[f.id] = f.text;
  return out;
}

TEST_F(RequestDrillDown, TheDomainStatisticsShowEachCountAndTheirFailedSum) {
  const uint16_t zero[10] = {};
  for (const auto& [id, text] : by_id(statistics_fields(zero))) EXPECT_EQ(text, "0") << id;
  // Counted on the vector and not on the map, where a repeated id would go unnoticed.
  EXPECT_EQ(statistics_fields(zero).size(), 11u);
  // total, in progress, waiting, warning, successful, failed, severe, hard, held, deleted
  const uint16_t counts[10] = {20, 5, 6, 1, 7, 2, 3, 4, 8, 9};
  // 5405 adds warning, failed, severe and hard: 1 + 2 + 3 + 4 = 10. The ten counts all differ and
  // none is 10, so a field that read the wrong slot would show the wrong number.
  const std::map<unsigned, std::string> want{{5403, "20"}, {5405, "10"}, {5402, "6"}, {4314, "1"},
                                             {5414, "5"},  {5416, "2"},  {5415, "7"}, {5417, "3"},
                                             {5121, "8"},  {5401, "4"},  {4047, "9"}};
  EXPECT_EQ(by_id(statistics_fields(counts)), want);
  // 65535 warnings and 1 failed make 65536, which is 0 in 16 bits.
  const uint16_t wrap[10] = {0, 0, 0, 65535, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(by_id(statistics_fields(wrap))[5405], "0") << "the sum wraps in 16 bits";
}

// The block starts with two groups of eleven 16-bit counts, domains at 0 and targets at 22. Its
// slots are not those of statistics_fields: successful is 2 here but 4 there, waiting 9 here but 2
// there.
TEST_F(RequestDrillDown, ThePlanStatisticsShowSuccessfulLessDeletedSigned) {
  uint8_t block[92] = {};
  const auto put = [&](size_t at, unsigned k, uint16_t v) { bytes::store16le(block + at + 2 * k, v); };
  put(0, 0, 3);    // domains: total
  put(0, 2, 5);    // successful
  put(0, 8, 1);    // deleted
  put(22, 2, 2);   // targets: successful
  put(22, 8, 5);   // deleted
  put(22, 9, 11);  // waiting
  put(22, 1, 99);  // completed: not shown
  // Two of these bytes read as a count give 61166, or -4370 if signed, so a checked field taken
  // from past the two groups would stand out.
  std::memset(block + 44, 0xEE, 48);
  const std::map<unsigned, std::string> shown = by_id(plan_statistics_fields(block));
  EXPECT_EQ(shown.size(), 18u);
  EXPECT_EQ(shown.at(5415), "4");
  // 2 successful less 5 deleted is -3; as an unsigned 16-bit value it would read 65533.
  EXPECT_EQ(shown.at(5409), "-3");
  EXPECT_EQ(shown.at(5403), "3");
  EXPECT_EQ(shown.at(5408), "11");
  EXPECT_EQ(shown.at(6410), "5");
  EXPECT_EQ(shown.at(5407), "0");
}

}  // namespace
