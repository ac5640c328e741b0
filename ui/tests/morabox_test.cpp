// The return-code tables: the lookups in their order of tables, and a text
// in the GUI's resources for every row.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/corbel/resources.h"
#include "ui/common/morabox.h"

namespace {

// No row id expected below equals 4242, so getting it back shows that the caller's default was
// returned.
constexpr uint16_t kDefault = 4242;

// The uc and target lookups try their own rows before the general ones; with no match, uc gives 0
// and target gives the caller's default. The last two arguments of bad_rc_target_db replace 3402
// and 3522 respectively, and 0 keeps the row's id: 0x3020 gives 7000 with (7000, 0) but stays 3402
// with (0, 9).
TEST(MoraBoxTables, LookupsFallBackThroughTheirTablesInOrder) {
  struct Case {
    const char* what;
    // Filled while the array is initialised, so all the lookups have run before the first
    // comparison.
    uint16_t got;
    uint16_t want;
  } cases[] = {
      {"general 0x2103", bad_rc_get_IDS(0x2103, kDefault), 3525},
      {"general 0x7018", bad_rc_get_IDS(0x7018, kDefault), 3415},
      {"general, no row", bad_rc_get_IDS(0x1234, kDefault), kDefault},
      {"general, no row, no default", bad_rc_get_IDS(0x1234, 0), 0},
      {"uc, own row", bad_rc_uc_readwrite(0x2103), 3525},
      {"uc, own row 0x2107", bad_rc_uc_readwrite(0x2107), 3586},
      {"uc, through general", bad_rc_uc_readwrite(0x7001), 3168},
      {"uc, no row", bad_rc_uc_readwrite(0x1234), 0},
      {"target 3402", bad_rc_target_db(0x3020, kDefault, 0, 0), 3402},
      {"target 3402 replaced", bad_rc_target_db(0x3020, kDefault, 7000, 0), 7000},
      {"target 3402, only 3522's replacement", bad_rc_target_db(0x3020, kDefault, 0, 9), 3402},
      {"target 3522 replaced", bad_rc_target_db(0x2002, kDefault, 0, 9), 9},
      {"target 3522, only 3402's replacement", bad_rc_target_db(0x2002, kDefault, 7000, 0), 3522},
      {"target, through general", bad_rc_target_db(0x4005, kDefault, 1, 1), 3539},
      {"target, own row", bad_rc_target_db(0x3023, kDefault, 1, 1), 3573},
      {"target, no row", bad_rc_target_db(0x1234, kDefault, 1, 1), kDefault},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(MoraBoxTables, TheFirstMatchingRowWinsAndCodesAreSigned) {
  // The two rows for -2 carry different ids, so the result tells which one matched: 10 for the
  // first, 12 for the third.
  const gi_rc_table table[] = {{-2, 10}, {0x2103, 11}, {-2, 12}, {0x7FFF, 13}};
  EXPECT_EQ(bad_rc(table, 4, -2), 10);
  EXPECT_EQ(bad_rc(table, 4, 0x7FFF), 13);
  EXPECT_EQ(bad_rc(table, 3, 0x7FFF), 0);  // only `count` rows are searched
  // A count of 0 searches nothing, so even the code in the first row gives 0.
  EXPECT_EQ(bad_rc(table, 0, -2), 0);
}

TEST(MoraBoxTables, EveryRowOfEveryTableHasATextInTheGuisResources) {
  corbel::Resources res;
  std::string error;
  const char* bin = std::getenv("KVX_BIN");
  // The resources are read from the place KVX_BIN names; if it is unset the test fails here and is
  // not skipped.
  ASSERT_NE(bin, nullptr);
  ASSERT_TRUE(res.load(bin, "qlongui", "", error)) << error;
  struct Table {
    const char* name;
    // The row count travels with the pointer, which no longer knows its array's size; std::size
    // keeps it right when rows are added.
    const gi_rc_table* rows;
    size_t n;
  } tables[] = {{"general", general_rc_table, std::size(general_rc_table)},
                {"uc", uc_rc_table, std::size(uc_rc_table)},
                {"target", target_rc_table, std::size(target_rc_table)}};
  // An empty string counts as a missing text, and the row number in the message starts at 1.
  for (const Table& t : tables)
    for (size_t i = 0; i < t.n; ++i)
      EXPECT_FALSE(res.string(t.rows[i].ids).empty()) << t.name << " row " << i + 1 << " id " << t.rows[i].ids;
  // The two transport errors that turn a box into Retry/Cancel.
  EXPECT_EQ(res.string(IDS_LOST_CONTACT),
            "Lost contact with server.\n\r\nDo you want to quit the application or retry the command?");
  EXPECT_EQ(res.string(IDS_SERVER_BUSY),
            "Server is now busy. \n\r\nDo you want to quit the application? \n\r\nPress Retry to retry the command.");
  // The server's refusals of a target record say why.
  EXPECT_EQ(res.string(bad_rc_target_db(0x3035, kDefault, 1, 1)),
            "The server refused the target name.\n\r\nA target name cannot contain *, ?, \\ or /.");
  // Checks the lookup and the resource together: 0x3036 must lead to the id that holds this text.
  EXPECT_EQ(res.string(bad_rc_target_db(0x3036, kDefault, 1, 1)),
            "The server refused the TCP/IP address.\n\r\nIt is neither an IP address nor a host name.");
  // Fetched by id, without a lookup. The comparison is exact, so rewording the resource means
  // changing this string too.
  EXPECT_EQ(res.string(3418),
            "An invalid partial name was specified in the Global File Name.\n\r\nA sobstitution token is in an invalid "
            "position or there is a null token.");
}

}  // namespace
