// Token lists of the target records (parameters, hardware) as pairs of
// token and value, for tests that fill records and compare what they hold.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/bytes.h"

namespace token_lists {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Fills the first entries of a list (entries with `name` and `value`) and
// sets its count.
template <typename Entry>
void fill(Entry* list, uint16_t& count, const Pairs& v) {
  count = static_cast<uint16_t>(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    co::bytes::field_put(list[i].name, v[i].first);
    co::bytes::field_put(list[i].value, v[i].second);
  }
}

template <typename Entry>
Pairs pairs(const Entry* list, uint16_t count) {
  Pairs out;
  for (uint16_t i = 0; i < count; ++i)
    out.emplace_back(co::bytes::field_get(list[i].name), co::bytes::field_get(list[i].value));
  return out;
}

// Tokens prefix<from> .. prefix<to - 1>, each valued "v".
inline Pairs numbered(const std::string& prefix, int from, int to) {
  Pairs out;
  for (int i = from; i < to; ++i) out.emplace_back(prefix + std::to_string(i), "v");
  return out;
}

}  // namespace token_lists
