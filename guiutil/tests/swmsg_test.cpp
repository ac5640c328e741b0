// The message table, the inserts of catalog texts and the message of each
// return code, as the secondary GUI programs show them.
#include <gtest/gtest.h>

#include "cli/qlon_int.h"
#include "guiutil/swmsg.h"
#include "mora/co/catalog.h"
#include "mora/co/msg/cl.h"
#include "mora/co/msg/sg.h"
#include "mora/co/tests/msg_testenv.h"

namespace {

class SwMessages : public ::testing::Test {
 protected:
  msg_test::Install install_;
  msg_test::Task task_{"swmsg"};
};

TEST_F(SwMessages, InsertsFillTheirNumberedConversionsAndNothingElse) {
  struct Case {
    const char* text;
    std::vector<std::string> inserts;
    const char* want;
  };
  const Case cases[] = {
      {"%1$s, %2$s and %3$s", sw_format_inserts("%s then %d and %d", {"A", "5", "7"}), "A, 5 and 7"},
      {"%1$s or %1$s", {"X"}, "X or X"},
      {"100%% of %1$s", {"it"}, "100% of it"},
      {"[%1$-4s][%2$.2s]", {"ab", "xyz"}, "[ab  ][xy]"},
      {"%1$s%2$s|%9$s", {"only"}, "only|"},
      {"a % b %d %1$ and 5%", {}, "a % b %d %1$ and 5%"},
      // Longer than 11 characters from '%' to 's': not a conversion.
      {"%1$-000000008s", {"z"}, "%1$-000000008s"},
      // The catalog's text is never a format: other conversions stay text
      // and read or write no argument.
      {"%1$ld bytes of %1$s", {"x"}, "%1$ld bytes of x"},
      {"%1$n%2$.3s", {"a", "abcdef"}, "%1$nabc"},
      {"%1$5s|%1$-3s|", {"ab"}, "   ab|ab |"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_message(c.text, c.inserts), c.want) << c.text;
  // At most nine inserts; other characters of the format are skipped.
  EXPECT_EQ(sw_format_inserts("%s%s%s%s%s%s%s%s%s%s", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}).size(), 9u);
  EXPECT_EQ(sw_format_inserts("x%y%s", {"a"}), (std::vector<std::string>{"a"}));
}

TEST_F(SwMessages, TheDefaultTableKnowsItsBoxesAndACallersTableCountsFourBytesAnEntry) {
  const MessageTable table;
  EXPECT_EQ(table.count(), 29);
  ASSERT_NE(table.FindMessage(KVXSG037W), nullptr);
  EXPECT_EQ(table.FindMessage(KVXSG037W)->kind, SW_BOX_QUESTION2);
  ASSERT_NE(table.FindMessage(KVXSG004E), nullptr);
  EXPECT_EQ(table.FindMessage(KVXSG004E)->kind, SW_BOX_ERROR);
  ASSERT_NE(table.FindMessage(KVXCL185E), nullptr);
  EXPECT_EQ(table.FindMessage(KVXSG028I)->kind, SW_BOX_INFO);
  EXPECT_EQ(table.FindMessage(KVXCL019E), nullptr);
  EXPECT_EQ(table.FindMessage(0), nullptr);

  const MessageTableEntry mine[3] = {{KVXCL019E, 1, 0}, {KVXCL022E, 3, 0}, {KVXCL019E, 0, 0}};
  const MessageTable over(mine, 12);
  EXPECT_EQ(over.count(), 3);
  EXPECT_EQ(over.FindMessage(KVXCL019E)->kind, 1);  // the first of two
}

// Every message the default table and the return-code boxes name is in the
// catalog under that name; where the command line's map gives a code the
// same message, it is the command line's own message, not a second copy.
// KVXSG001E, KVXSG005E to KVXSG008E, KVXSG012I, KVXSG033E, KVXSG036W and
// KVXSG038I stand in the default table without a meaning anywhere: they have
// no text and match no number.
TEST_F(SwMessages, EveryMessageTheLibraryNamesIsInTheCatalogUnderThatName) {
  struct Case {
    const char* name;
    uint8_t kind;                 // its box in the default table
    std::vector<uint16_t> shown;  // the codes handle_uc_rc shows it for
    uint16_t mapped;              // a code the command line's map gives it for, or 0
  };
  const Case cases[] = {
      {"KVXSG004E", SW_BOX_ERROR, {0x3001, 0x3005, 0x3014}, 0},
      {"KVXSG037W", SW_BOX_QUESTION2, {0x5050}, 0},
      {"KVXSG028I", SW_BOX_INFO, {}, 0},
      {"KVXSG029E", SW_BOX_ERROR, {0x6119, 0x6120}, 0},
      {"KVXSG030E", SW_BOX_ERROR, {0x0139}, 0},
      {"KVXCL058E", SW_BOX_ERROR, {}, 0x5050},
      {"KVXCL071E", SW_BOX_ERROR, {}, 0x5012},
      {"KVXCL075E", SW_BOX_ERROR, {}, 0x5013},
      {"KVXCL193E", SW_BOX_ERROR, {}, 0x5015},
      {"KVXCL195E", SW_BOX_ERROR, {}, 0x5016},
      {"KVXCL185E", SW_BOX_ERROR, {0x6121, 0x6122}, 0x2110},
      {"KVXCL205E", SW_BOX_ERROR, {0x6102}, 0x6102},
      {"KVXCL213E", SW_BOX_ERROR, {0x6114}, 0x6114},
      {"KVXCL215E", SW_BOX_ERROR, {0x6116}, 0x6116},
      {"KVXCL220E", SW_BOX_ERROR, {0x6123}, 0x6123},
      {"KVXCL788E", SW_BOX_ERROR, {0x6126}, 0x6126},
      {"KVXCL235E", SW_BOX_ERROR, {0x5024}, 0},
      {"KVXCL787I", SW_BOX_INFO, {}, 0},
      {"KVXCO062E", SW_BOX_ERROR, {0x0138}, 0},
  };
  const MessageTable table;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t number = co_msg_name_num(nullptr, c.name);
    EXPECT_NE(number, 0);
    if (number == 0) continue;
    EXPECT_EQ(sw_catalog_text(task_.ctx(), number).rfind(std::string(c.name) + ": ", 0), 0u)
        << sw_catalog_text(task_.ctx(), number);
    const MessageTableEntry* entry = table.FindMessage(number);
    EXPECT_TRUE(entry != nullptr && entry->kind == c.kind);
    for (uint16_t rc : c.shown) EXPECT_EQ(sw_rc_message(task_.ctx(), rc, "SRV1").entry.number, number) << std::hex << rc;
    if (c.mapped != 0) {
      EXPECT_EQ(handle_all_rc(task_.ctx(), c.mapped), number) << std::hex << c.mapped;
    }
  }
}

TEST_F(SwMessages, EveryReturnCodeOfTheTableHasAMessageOfTheCatalogAndOthersTheUnexpectedOne) {
  for (int row = 0; row < rbapi_errors_rows; ++row) {
    const uint16_t rc = rbapi_errors[row].rb_rc;
    int matched = -1;
    const uint16_t number = handle_all_rc(task_.ctx(), rc, &matched);
    EXPECT_NE(number, 0) << std::hex << rc;
    EXPECT_NE(sw_catalog_text(task_.ctx(), number).rfind("KVX?", 0), 0u) << std::hex << rc;
    EXPECT_EQ(matched, number == KVXCL019E ? row + 1 : 1) << std::hex << rc;
  }
  struct Case {
    uint16_t rc;
    uint16_t message;
  };
  for (const Case& c : {Case{0x3071, KVXCL022E}, Case{0x2110, KVXCL185E}, Case{0x6123, KVXCL220E},
                        Case{0x3003, KVXCL019E}})
    EXPECT_EQ(handle_all_rc(task_.ctx(), c.rc), c.message) << std::hex << c.rc;
  int matched = -1;
  EXPECT_EQ(handle_all_rc(task_.ctx(), 0x7777, &matched), 0);
  EXPECT_EQ(matched, 0);
  EXPECT_EQ(handle_all_rc(task_.ctx(), 0x7777), KVXCL019E);
}

TEST_F(SwMessages, EachReturnCodeIsShownInItsBoxWithItsInserts) {
  struct Case {
    uint16_t rc;
    bool shown;
    uint16_t message;
    uint8_t kind;
    std::vector<std::string> inserts;
  };
  const Case cases[] = {
      {0, false, 0, 0, {}},
      {0x3014, true, KVXSG004E, SW_BOX_ERROR, {"SRV1"}},
      {0x3001, true, KVXSG004E, SW_BOX_ERROR, {"SRV1"}},
      {0x3005, true, KVXSG004E, SW_BOX_ERROR, {"SRV1"}},
      {0x3003, true, KVXCL019E, SW_BOX_ERROR, {"12291"}},
      {0x3071, true, KVXCL022E, SW_BOX_ERROR, {}},
      {0x6121, true, KVXCL185E, SW_BOX_ERROR, {}},
      {0x6122, true, KVXCL185E, SW_BOX_ERROR, {}},
      {0x6123, true, KVXCL220E, SW_BOX_ERROR, {}},
      {0x5050, true, KVXSG037W, SW_BOX_QUESTION, {}},
      {0x5024, true, KVXCL235E, SW_BOX_ERROR, {}},
      {0x7777, true, KVXCL019E, SW_BOX_ERROR, {"30583"}},
  };
  for (const Case& c : cases) {
    const SwRcMessage m = sw_rc_message(task_.ctx(), c.rc, "SRV1");
    EXPECT_EQ(m.shown, c.shown) << std::hex << c.rc;
    if (!c.shown) continue;
    EXPECT_EQ(m.entry.number, c.message) << std::hex << c.rc;
    EXPECT_EQ(m.entry.kind, c.kind) << std::hex << c.rc;
    EXPECT_EQ(m.inserts, c.inserts) << std::hex << c.rc;
  }
}

TEST_F(SwMessages, ACatalogTextLosesItsFlagsAndAMissingOneIsTheDefault) {
  EXPECT_EQ(fill_message(sw_catalog_text(task_.ctx(), KVXSG004E), {"SRV1"}),
            "KVXSG004E: The connection to the server SRV1 was lost and could not be opened again.");
  EXPECT_EQ(fill_message(sw_catalog_text(task_.ctx(), 0x7FF0), {"a"}), "KVX?nnnnE: a        ");
}

}  // namespace
