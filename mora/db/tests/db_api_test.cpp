// The record API: record-type texts, and the codes of record types and
// operations without a family (the dispatch through the operations table).
#include <cstring>
#include <string>
#include <vector>

#include "mora/db/db_api.h"
#include "mora/db/tests/db_testenv.h"

namespace {

class DbApi : public db_test::DbTest {};

TEST_F(DbApi, TypeTextsComeFromTheCatalogWithoutPrefix) {
  struct Case {
    // Types 28 and 29 share one text. 13 and 33, as well as -1 and 34, must give an empty text.
    int32_t db_id;
    const char* text;
  } cases[] = {{0, "Base Configuration"}, {22, "User"},  {23, "Authorization Profile"},
               {28, "SNA Correlator"},    {29, "SNA Correlator"}, {13, ""}, {33, ""}, {-1, ""}, {34, ""}};
  for (const Case& c : cases) {
    char text[128];
    // The fill leaves no terminator in the buffer, so an empty text passes only if the call itself
    // writes the ending zero.
    std::memset(text, 'x', sizeof text);
    db_get_type_str(ctx(), c.db_id, text);
    EXPECT_STREQ(text, c.text) << "db_id " << c.db_id;
  }
}

// One export called on a db_id; the message it logs when the family has no
// function for it.
struct Export {
  const char* name;
  // Tells from a type's row in the operations table whether call would find a function. It must
  // test the same operation that call invokes, or the loop below would skip the wrong types.
  bool (*offered)(const DB_OPS&);
  const char* missing_msg;
  uint16_t (*call)(CO_CTX, int32_t);
};

// Shared by all the calls as key, record and list state. Static storage starts as zeros, and the
// content is of no account to a call that is refused for its type.
uint8_t g_buf[256];
uint16_t g_count, g_index;

const Export kExports[] = {
    {"db_get", [](const DB_OPS& o) { return o.get != nullptr; }, "KVXDB009E",
     [](CO_CTX c, int32_t id) { return db_get(c, id, 0, g_buf, g_buf, sizeof g_buf); }},
    {"db_put", [](const DB_OPS& o) { return o.put != nullptr; }, "KVXDB010E",
     [](CO_CTX c, int32_t id) { return db_put(c, id, 0, g_buf, g_buf, sizeof g_buf); }},
    {"db_del", [](const DB_OPS& o) { return o.del != nullptr; }, "KVXDB011E",
     [](CO_CTX c, int32_t id) { return db_del(c, id, 0, g_buf); }},
    {"db_start_list", [](const DB_OPS& o) { return o.start_list != nullptr; }, "KVXDB012E",
     [](CO_CTX c, int32_t id) { return db_start_list(c, id, g_buf, g_buf, sizeof g_buf, &g_count, &g_index); }},
    {"db_get_next", [](const DB_OPS& o) { return o.get_next != nullptr; }, "KVXDB013E",
     [](CO_CTX c, int32_t id) { return db_get_next(c, id, g_buf, 0, &g_index, g_buf, sizeof g_buf); }},
    {"db_init_list", [](const DB_OPS& o) { return o.init_list != nullptr; }, "KVXDB132E",
     [](CO_CTX c, int32_t id) { return db_init_list(c, id, g_buf, g_buf, sizeof g_buf); }},
    {"db_get_more", [](const DB_OPS& o) { return o.get_more != nullptr; }, "KVXDB133E",
     [](CO_CTX c, int32_t id) { return db_get_more(c, id, g_buf, g_buf, sizeof g_buf); }},
};

TEST_F(DbApi, EveryTypeWithoutAFamilyFunctionAnswersItsCode) {
  // The keyed group's types first: their attach builds the shared tables
  // that the text-file group only looks for.
  std::vector<int32_t> ids;
  // The outer loop fixes the order: all ids of the first group precede those of the second. A type
  // whose sem_group is neither value is not called.
  for (uint16_t g : {DB_GROUP_MEM, DB_GROUP_FILE})
    for (int32_t id = 0; id < DB_IDS; ++id)
      if (db_ops[id].sem_group == g) ids.push_back(id);
  for (const Export& e : kExports) {
    for (int32_t id : ids) {
      // A type that has the function would run the real operation on the zeroed buffers, so it is
      // passed over.
      if (e.offered(db_ops[id])) continue;
      // Taken anew for each call, since the same message number is logged for one type after
      // another and an earlier one would satisfy the checks.
      size_t from = log_size();
      EXPECT_EQ(e.call(ctx(), id), DBE_BAD_DB_ID) << e.name << " db_id " << id;
      EXPECT_TRUE(logged(e.missing_msg, from)) << e.name << " db_id " << id;
      char text[128];
      db_get_type_str(ctx(), id, text);
      EXPECT_TRUE(logged(std::string(e.missing_msg) + ": There is no", from));
      // An empty text would be found in any log line, so searching for it proves nothing.
      if (text[0]) {
        EXPECT_TRUE(logged(text, from)) << e.name << " db_id " << id;
      }
      // A refused call must still leave the database layer, as the next round calls again on the
      // same task.
      EXPECT_EQ(co_tcb(ctx())->in_das, 0);
    }
  }
}

TEST_F(DbApi, TypesOutOfRangeAreRefusedBeforeAnyAttach) {
  for (int32_t id : {34, 35, -1, 1000}) {
    size_t from = log_size();
    EXPECT_EQ(db_get(ctx(), id, 0, g_buf, g_buf, sizeof g_buf), DBE_BAD_DB_ID);
    // The message shows the type as a signed 16-bit number, so -1 is expected as "-1", not 65535.
    EXPECT_TRUE(logged("KVXDB014E: The database record type " + std::to_string(static_cast<int16_t>(id)), from));
  }
  EXPECT_EQ(db_tcb(ctx()), nullptr) << "no attach block for a refused type";
}

}  // namespace
