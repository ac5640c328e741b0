// A change-management status history window of the test's own process,
// its rows chosen by the test as a user chooses them, and the requests a
// dialog over its choice sent: each 'SR' block as its change file and the
// targets it names.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/rb/rb_request.h"
#include "tests/support/gui_session.h"
#include "ui/catalog/mrxgicst.h"
#include "ui/framework/gi_tws.h"

namespace kvxtest {

class History : public ChangefileStatusWnd {
 public:
  using ChangefileStatusWnd::ChangefileStatusWnd;
  std::string cell(int row, int column) {
    char text[1024] = {};
    TextOut out(text);
    QueryItemText(out, ItemAt(row), column);
    return text;
  }
  // Rows whose column `column` is one of `cells`, selected; the others
  // not; the buttons then follow the choice, as after a user's clicks.
  void choose(int column, const std::set<std::string>& cells) {
    for (int r = 0; r < GetCount(); ++r) SelectItem(r, cells.count(cell(r, column)) != 0 ? 1 : 0);
    grey_check();
  }
  // A group's history: the rows whose (change file, target) is one of
  // `pairs`, selected; the others not.
  void choose_pairs(const std::set<std::pair<std::string, std::string>>& pairs) {
    for (int r = 0; r < GetCount(); ++r) SelectItem(r, pairs.count({cell(r, 1), cell(r, 0)}) != 0 ? 1 : 0);
    grey_check();
  }
};

// A block's change file and its targets, sorted.
struct Request {
  std::string file;
  std::vector<std::string> targets;
  bool operator==(const Request&) const = default;
  friend void PrintTo(const Request& r, std::ostream* out) {
    *out << r.file << " for " << testing::PrintToString(r.targets);
  }
};
// A block's change file (its global name in the change file's slot) and
// its targets.
inline Request request_of(const gui_session::Sent& sr) {
  dc_glob glob{};
  std::memcpy(&glob, sr.block.data() + RB_SR_SLOTS[1], sizeof glob);
  char dotted[80] = {};
  co_glob_to_dot(tws, dotted, &glob);
  Request r{dotted, {}};
  const uint16_t n = co::bytes::load16le(sr.block.data() + 5252);
  for (uint16_t i = 0; i < n; ++i) {
    const auto* p = reinterpret_cast<const char*>(sr.block.data() + 5256 + 64 * i);
    r.targets.emplace_back(p, strnlen(p, 64));
  }
  std::sort(r.targets.begin(), r.targets.end());
  return r;
}

}  // namespace kvxtest
