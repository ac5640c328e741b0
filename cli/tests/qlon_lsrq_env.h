// Fixture of the request commands' tests: the command line's test
// installation with request trees written into its request-handler
// database through the server database library (tests/support/rq_tree.h),
// listed and acted on through the installation's own server.
//
// Requests of ADM from ws1:
//   1  INST of CF.ONE: T1 waiting, T3 held (server ws1)
//   2  plan (type 64, submitted here): entries E1 (waiting, on T1; E2
//      depends on it), E2 (held; E3 depends on it), E3 (waiting)
//   3  INST whose root is held, its target T1 waiting
//   4  successful INST on T1
#pragma once
#include <string>
#include <vector>

#include "cli/tests/qlon_list_testenv.h"
#include "mora/co/bytes.h"
#include "mora/rq/rq_rhdb.h"
#include "tests/support/rq_tree.h"

namespace qlon_test {

class QlonReqTest : public QlonListTest {
 protected:
  void SetUp() override {
    QlonListTest::SetUp();
    if (IsSkipped()) return;
    put({"ADM", "ws1", 1, 1, 33, 1, {{"", 33, {{"ws1", "T1", 33}, {"ws1", "T3", 129}}, {}}}, name_of("CF.ONE")});
    put({"ADM", "ws1", 2, 64, 33, 1,
         {{"E1", 33, {{"ws1", "T1", 33}}, {"E2"}}, {"E2", 129, {{"ws1", "T3", 129}}, {"E3"}}, {"E3", 33, {}, {}}},
         {}});
    put({"ADM", "ws1", 3, 1, 129, 1, {{"", 129, {{"ws1", "T1", 33}}, {}}}, {}});
    put({"ADM", "ws1", 4, 1, 513, 1, {{"", 513, {{"ws1", "T1", 513}}, {}}}, {}});
  }
  void put(const rq_tree::Tree& t) { ASSERT_EQ(rq_tree::put_tree(ctx(), t), 0); }
  // An edit that names the object of a request's root.
  static std::function<void(int32_t, rq_tree::Bytes&)> name_of(const std::string& object) {
    return [object](int32_t db_id, rq_tree::Bytes& r) {
      if (db_id == DB_RQR) co::bytes::field_put(reinterpret_cast<char*>(&r[rhdb_root::object_name]), 256, object);
    };
  }
  std::string run(CLIM_HANDLER handler, std::vector<std::string> words, uint16_t* rc, const std::string& input = "") {
    return lines_of(handler, "ADM", std::move(words), rc, input);
  }
  // A command's words, its rc and a text its output holds (empty: any).
  struct Case {
    std::vector<std::string> words;
    uint16_t rc;
    std::string text;
  };
  void check(CLIM_HANDLER handler, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::string line;
      for (const auto& w : c.words) line += w + " ";
      SCOPED_TRACE(line);
      uint16_t rc = 0;
      const std::string out = run(handler, c.words, &rc);
      EXPECT_EQ(rc, c.rc) << out;
      EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
  }
};

// A command the server queued while its request handler is not running.
inline constexpr uint16_t kQueued = 333;

}  // namespace qlon_test
