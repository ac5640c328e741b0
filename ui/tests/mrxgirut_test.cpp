// The request monitor's texts and small services against the GUI's own
// string table: the function and state names, the return-code texts of a
// result row, the interval text, the match-all list filter, the filter
// dialog's function choices and the object of a function record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "ui/framework/gi_tws.h"
#include "ui/requests/gi_rbreq.h"
#include "ui/request_monitor/mrxgirpt.h"
#include "ui/request_monitor/mrxgirut.h"
#include "ui/tests/gui_texts.h"

namespace {

// Codes are matched whole and not by their bits: 258 and 260 have names, yet 261 reads Unknown.
// Functions 6, 7 and 72 are holes between known codes. The GUI texts are put in place first, then
// both name tables are loaded, and only then are names looked up.
TEST(RequestTexts, EveryFunctionAndStateCodeHasItsNameAndAnyOtherReadsUnknown) {
  ui_test::use_gui_texts();
  load_request_func();
  load_request_stat();
  struct Case {
    uint16_t code;
    const char* name;
  };
  const Case functions[] = {{1, "Install"},  {9, "Send"},          {6, "Unknown"},      {7, "Unknown"},
                            {72, "Unknown"}, {1000, "Unknown"},    {64, "ExecPlan"},    {24, "ExecF"},
                            {27, "DeleteF"}, {73, "Update CM"},    {75, "Close Window"}, {66, "Unauthorize"},
                            {68, "Held"},    {0, "Unknown"},       {15, "Cancel"}};
  for (const Case& c : functions) EXPECT_STREQ(get_request_func(c.code), c.name) << c.code;
  const Case states[] = {{66, "Scheduled"}, {65, "Scheduled"}, {216, "Scheduled (Delete requested)"},
                         {0, "Unknown"},    {17, "Not started"}, {1025, "Failed"}, {513, "Successful"},
                         {129, "Held"},     {33, "Waiting"},   {258, "Del by system"}, {260, "Del by condition"},
                         {261, "Unknown"}};
  for (const Case& c : states) EXPECT_STREQ(get_request_stat(c.code), c.name) << c.code;
}

// Zero gets no success text here: it reads Error, like the other codes without a text of their
// own.
TEST(RequestTexts, EightReturnCodesHaveTextsOfTheirOwnAndTheRestReadError) {
  ui_test::use_gui_texts();
  struct Case {
    uint16_t rc;
    const char* text;
  };
  const Case cases[] = {
      {0x3143, "Validation Error: See the log for more details"},
      {0x3102, "Error: The Request Handler is full"},
      {0x4501, "The Request Handler detected an internal error: See the log for more details"},
      {0x3004, "An internal processing error occurred: See the log for more details"},
      {0, "Error"},
      {0x3002, "Error"},
      {0x4005, "Error"},
  };
  for (const Case& c : cases) {
    char text[100];
    // Filled beforehand, so a text left without its terminator would run on into the x's and fail
    // the comparison.
    std::memset(text, 'x', sizeof text);
    get_error_code(c.rc, text, sizeof text);
    EXPECT_STREQ(text, c.text) << std::hex << c.rc;
  }
  // A shorter field gets the text cut to it, terminated.
  char short_text[11];
  // Ten letters and the terminator fill the 11 bytes, so the cut falls right after the first word.
  get_error_code(0x3143, short_text, sizeof short_text);
  EXPECT_STREQ(short_text, "Validation");
}

// With the date flag set, the first three fields are shown in reverse, so 1, 2, 3 gives 3 + 2 + 1.
// Without it the fourth and fifth are shown, and the 59 of 1, 30, 59 is dropped.
TEST(RequestTexts, AnIntervalReadsAsADateOrATimeWithTheSeparator) {
  ui_test::use_gui_texts();
  struct Case {
    time_interval t;
    int date;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0, 7, 0, 0, 0}, 1, "7 + 0 + 0"},
      {{1, 2, 3, 4, 5, 6}, 1, "3 + 2 + 1"},
      {{0, 0, 0, 1, 30, 59}, 0, "1 + 30"},
      {{255, 255, 255, 255, 255, 255}, 1, "255 + 255 + 255"},
  };
  for (const Case& c : cases) {
    // No size is passed to format_interval, so the caller must bring enough room. The longest
    // case, 255 + 255 + 255, is 15 characters and fills this field with its terminator.
    char text[16] = {};
    format_interval(&c.t, text, c.date);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(RequestTexts, TheMatchAllFilterSetsTheSelectionAndLeavesTheSpareMask) {
  rb_filter f;
  // The pattern makes the bytes that init_rb_filter sets distinguishable from those it leaves
  // alone; a zeroed filter would hide a missing write of zeros.
  std::memset(f.area, 0x5A, sizeof f.area);
  init_rb_filter(&f);
  const auto text = [&](size_t at) { return std::string(reinterpret_cast<const char*>(f.area + at)); };
  for (size_t at : {0, 16, 88, 104, 168}) EXPECT_EQ(text(at), "*") << at;
  EXPECT_EQ(co::bytes::load32le(f.area + 80), 0u);
  EXPECT_EQ(co::bytes::load16le(f.area + 84), 0xFFFF);
  // Both 8-byte fields take four zero bytes and then four of 0xFF, so merely zeroing a filter does
  // not give the match-all state.
  const std::vector<uint8_t> unset{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(f.area + 232, f.area + 240), unset);
  EXPECT_EQ(std::vector<uint8_t>(f.area + 240, f.area + 248), unset);
  EXPECT_EQ(std::vector<uint8_t>(f.area + 248, f.area + 258), std::vector<uint8_t>(10, 0)) << "reserved, states";
  EXPECT_EQ(std::vector<uint8_t>(f.area + 258, f.area + 514), std::vector<uint8_t>(256, 0)) << "no object mask";
  EXPECT_EQ(std::vector<uint8_t>(f.area + 514, f.area + sizeof f.area),
            std::vector<uint8_t>(sizeof f.area - 514, 0x5A))
      << "the spare mask and the rest are the caller's";
}

TEST(RequestTexts, TheFunctionChoicesAreTheFiltersSelections) {
  ui_test::use_gui_texts();
  const choice_item* table = nullptr;
  unsigned short n = 0;
  get_request_function_table(&table, &n);
  // Fatal, since table[20] below is the last of the 21 items.
  ASSERT_EQ(n, 21);
  EXPECT_EQ(table[0].ids, 7181u);
  EXPECT_EQ(table[0].value, 0u);
  // The filter has its own code for this function: a send is 9 in get_request_func but 128 here,
  // so the one cannot be used for the other.
  EXPECT_EQ(table[8].value, 128u) << "a send is 128 in the filter";
  EXPECT_EQ(table[20].value, 75u);
  // The items hold string ids and not texts, so each is looked up to show that the string table
  // has it.
  for (unsigned short i = 0; i < n; ++i) EXPECT_NE(mrxcv::ResString(ResID(table[i].ids), 13).Len(), 0u) << i;
}

// A function record holding a different name in each place get_obj may
// take one from.
std::vector<uint8_t> function_record() {
  std::vector<uint8_t> r(GI_FUNCT_RECORD_LEN, 0);
  // The space and the capitals show that a file name comes back exactly as stored.
  std::strcpy(reinterpret_cast<char*>(r.data() + GI_FUNCT_FILE_NAME), "/var/tmp/Mixed Case.txt");
  struct Glob {
    size_t at;
    const char* name;
  };
  for (const Glob& g : {Glob{GI_FUNCT_FETCH_GLOB, "FETCH.ME.REF.1"}, Glob{GI_FUNCT_GLOB, "APP.REF.1"},
                        Glob{GI_FUNCT_DEL_GLOB, "GONE.REF.2"}}) {
    dc_glob glob{};
    // EXPECT and not ASSERT, because gtest's ASSERT returns without a value, which a function
    // returning a vector cannot do.
    EXPECT_EQ(co_dot_to_glob(tws, &glob, g.name), 0);
    // Copied as bytes, since a place inside the byte vector need not be aligned for a dc_glob.
    std::memcpy(r.data() + g.at, &glob, sizeof glob);
  }
  return r;
}

// What a flag means depends on the function: 0x1 goes with the fetch name for function 10, while
// an install with 0x1 takes APP.REF.1. The file name is chosen by 0x40 for function 10, 0x100 for
// 8 and 0x200 for 5; without their flag, 8 and 5 give a change file's name.
TEST(RequestTexts, TheObjectOfAFunctionRecordFollowsItsFunctionAndFlags) {
  ui_test::gui();
  const std::vector<uint8_t> record = function_record();
  struct Case {
    const char* what;
    uint16_t type;
    uint32_t flags;
    const char* object;
  };
  const Case cases[] = {
      {"a send of a catalogued change file", 10, 0x1, "FETCH.ME.REF.1"},
      {"a retrieve of another", 10, 0x2, "FETCH.ME.REF.1"},
      {"a send of a file", 10, 0x40, "/var/tmp/Mixed Case.txt"},
      {"a delete of a file", 8, 0x100, "/var/tmp/Mixed Case.txt"},
      {"a delete of a change file", 8, 0, "GONE.REF.2"},
      {"an execute of a file", 5, 0x200, "/var/tmp/Mixed Case.txt"},
      {"a plain execute", 5, 0, "APP.REF.1"},
      {"an install", 1, 0x1, "APP.REF.1"},
  };
  for (const Case& c : cases) {
    char text[256];
    std::memset(text, 'x', sizeof text);
    get_obj(tws, text, c.type, c.flags, record.data());
    EXPECT_STREQ(text, c.object) << c.what;
  }
}

// The sweep runs past 255, so a type cut to 8 bits would be caught: 256, 257 and 267 would pass as
// 0, 1 and 11.
TEST(RequestTexts, OnlyTheThreeChangeFileTypesOfTheWindowsAreTakenAndTheFileSystemIsTheFirst) {
  for (uint16_t t = 0; t < 300; ++t) EXPECT_EQ(gi_check_cftype(t), t == 0 || t == 1 || t == 11 ? 1 : 0) << t;
  EXPECT_EQ(gi_get_filesys(tws), 0);
}

}  // namespace
