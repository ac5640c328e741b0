// Fixture of the listing commands' tests: the command line's test
// installation with ADM (who may change the configuration) and NOR (a user
// of a profile without any right), and a handler run that answers the lines
// it showed after those of the session's start.
#pragma once
#include <string>
#include <vector>

#include "cli/tests/qlon_testenv.h"

namespace qlon_test {

class QlonListTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    add_config_admin();
    add_profile("NORIGHT", {0, 0, 0, 0, 0, 0, 0, 0, 0});
    add_user("NOR", "", "NORIGHT", 3, true, {});
  }
  // Runs the handler as `user` (`words` from the command word on); *rc gets
  // its rc.
  std::string lines_of(CLIM_HANDLER handler, const std::string& user, std::vector<std::string> words, uint16_t* rc,
                       const std::string& input = "") {
    const size_t from = shown().size();
    *rc = run_handler(handler, user, std::move(words), input);
    const std::string all = shown().substr(from);
    const std::string connected = "Connected to the server ws1.\n";
    const size_t at = all.find(connected);
    return at == std::string::npos ? all : all.substr(at + connected.size());
  }
  std::string log_text() { return msg_test::read_file(dir() / "kvxlog"); }
};

}  // namespace qlon_test
