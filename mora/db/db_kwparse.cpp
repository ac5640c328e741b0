// Keyword text parser and the special functions that keyword tables name
// (format and invariants in db_kwparse.h).
//
// A line that fails is reported twice: first the message of its fault
// (keyword, value, name, record type), then KVXDB032E with its line number
// and text, so that the operator finds it in the file. The record then holds
// what was converted before the fault and must not be used.
//
// Locks: none; the occurrence counters live on the stack of one parse call.
#include "mora/db/db_kwparse.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/msg/db_text.h"
#include "mora/co/trace.h"
#include "mora/db/kvxdb.h"

namespace {

constexpr char kFn[] = "parse";

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
  return s;
}

// The longest prefix of s of at most n bytes that ends on a whole character.
std::string_view whole_chars(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t at = 0;
  std::mbstate_t st{};
  while (at < n) {
    size_t len = std::mbrlen(s.data() + at, s.size() - at, &st);
    if (len == 0 || len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2)) len = 1;
    if (at + len > n) break;
    at += len;
  }
  return s.substr(0, at);
}

std::string text_of(std::string_view s) { return std::string(s); }

bool is_end(const KW_ROW& row) { return std::strcmp(row.keyword, "NULL") == 0; }
bool is_wildcard(const KW_ROW& row) { return std::strcmp(row.keyword, "*") == 0; }

// Range of a numeric type.
struct Range {
  int64_t low;
  int64_t high;
  size_t bytes;
};
Range range_of(uint16_t type) {
  switch (type) {
    case KW_INT16: return {INT16_MIN, INT16_MAX, 2};
    case KW_UINT16: return {0, UINT16_MAX, 2};
    case KW_INT32: return {INT32_MIN, INT32_MAX, 4};
    default: return {0, UINT32_MAX, 4};
  }
}

// An optionally signed number in decimal, hexadecimal after 0x or octal after
// a leading 0, and nothing behind it; none when the text is no such number
// or its magnitude exceeds 64 bits.
std::optional<int64_t> to_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    if (v > (static_cast<uint64_t>(INT64_MAX) - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

void store_le(uint8_t* dest, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) dest[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool allows_signs(const KW_ROW& row) {
  return std::strcmp(row.keyword, "NETWORK ID") == 0 || std::strcmp(row.keyword, "LOCAL LU ALIAS NAME") == 0 ||
         std::strcmp(row.keyword, "MODE NAME") == 0;
}

bool name_char(char c, bool signs) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (signs && (c == '$' || c == '#' || c == '@'));
}

// One parse call: the table, the record and what the messages need.
class Parser {
 public:
  Parser(CO_CTX ctx, int32_t db_id, const char* name, const KW_ROW* table, uint8_t* record, uint32_t length)
      : ctx_(ctx), db_id_(db_id), name_(name ? name : ""), table_(table), record_(record), length_(length) {
    db_get_type_str(ctx, db_id, type_);
    while (!is_end(table_[rows_])) ++rows_;
  }

  uint16_t run(char* text) {
    unsigned line_no = 0;
    char* pos = text;
    while (*pos != '\0') {
      char* line = pos;
      char* nl = std::strchr(pos, '\n');
      size_t len = nl ? static_cast<size_t>(nl - pos) : std::strlen(pos);
      pos = nl ? nl + 1 : pos + len;
      line[len] = '\0';
      ++line_no;
      std::string_view view(line, len);
      if (trim_right(view).empty() || view.front() == '#') continue;
      if (view.front() == 26) break;
      std::string original(view);
      uint16_t rc = parse_line(line, len);
      if (rc != 0) {
        co_log2(ctx_, KVXDB032E, nullptr, CO_MSG_LOG, nullptr, "%u|%s|%s|%s", line_no, name_, type_,
                original.c_str());
        return rc;
      }
    }
    return 0;
  }

 private:
  // The row of a keyword, searched circularly from the row of the previous
  // line; the wildcard row when no row matches; none when there is neither.
  const KW_ROW* find(std::string_view keyword) {
    const KW_ROW* wildcard = nullptr;
    for (size_t n = 0; n < rows_; ++n) {
      size_t i = (start_ + n) % rows_;
      const KW_ROW& row = table_[i];
      if (is_wildcard(row)) {
        wildcard = &row;
      } else if (keyword == row.keyword) {
        start_ = i;
        return &row;
      }
    }
    return wildcard;
  }

  uint16_t parse_line(char* line, size_t len) {
    std::string_view view(line, len);
    size_t colon = view.find(':');
    std::string keyword(view.substr(0, colon));
    const KW_ROW* row = find(keyword);
    if (row == nullptr) {
      co_log2(ctx_, KVXDB024E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", keyword.c_str(), name_, type_);
      return DBE_BAD_RECORD;
    }
    size_t at = row->offset;
    if (row->max_occ > 0) {
      if (row->counter >= kKwCounters) return bad_type(*row);
      uint16_t& count = counters_[row->counter];
      if (count >= row->max_occ) {
        co_log2(ctx_, KVXDB026E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", keyword.c_str(), name_, type_);
        return DBE_BAD_RECORD;
      }
      at += static_cast<size_t>(count) * row->length;
      ++count;
    }
    // The value: behind the colon; for the wildcard row the whole line with
    // its first colon cut to a NUL.
    std::string_view value;
    if (is_wildcard(*row)) {
      if (colon != std::string_view::npos) line[colon] = '\0';
      value = view;
    } else if (colon != std::string_view::npos) {
      value = view.substr(colon + 1);
    }
    value = trim_right(value);
    if (co_trc_test(ctx_, 2, TRC_DB))
      co_trc2(ctx_, 2, TRC_DB, kFn, "Line now '%s: %.*s'", keyword.c_str(), static_cast<int>(value.size()),
              value.data());
    if (at + row->length > length_) return 0;
    uint8_t* dest = record_ + at;
    if (row->special) {
      uint16_t rc = row->special(ctx_, db_id_, name_, *row, value, dest, record_, type_);
      if (rc != 0 && co_trc_test(ctx_, 2, TRC_DB))
        co_trc2(ctx_, 2, TRC_DB, kFn, "special function returned DBE_BAD_RECORD");
      return rc;
    }
    return convert(*row, kw_skip_blanks(value), dest);
  }

  uint16_t convert(const KW_ROW& row, std::string_view value, uint8_t* dest) {
    switch (row.type) {
      case KW_STRING:
        if (value.size() > static_cast<size_t>(row.length) - 1) {
          return kw_log_too_long(ctx_, row.keyword, value, row.length, row.length - 1u, name_, type_);
        }
        kw_put_text(dest, row.length, value);
        return 0;
      case KW_INT16:
      case KW_UINT16:
      case KW_INT32:
      case KW_UINT32:
        return number(row, value, dest);
      case KW_WORD_LIST:
        return word(row, value, dest);
      case KW_NAME:
        return name(row, value, dest);
      default:
        return bad_type(row);
    }
  }

  // A row that the parser cannot apply (a fault of the table).
  uint16_t bad_type(const KW_ROW& row) {
    co_log2(ctx_, KVXDB028E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%s|%s", row.keyword, row.type, name_, type_);
    return DBE_BAD_RECORD;
  }

  uint16_t number(const KW_ROW& row, std::string_view value, uint8_t* dest) {
    Range r = range_of(row.type);
    std::optional<int64_t> v = to_number(value);
    if (!v || *v < r.low || *v > r.high) {
      co_log2(ctx_, KVXDB023E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%lld|%lld|%s|%s", text_of(value).c_str(),
              row.keyword, static_cast<long long>(r.low), static_cast<long long>(r.high), name_, type_);
      return DBE_BAD_RECORD;
    }
    store_le(dest, static_cast<uint64_t>(*v), r.bytes);
    return 0;
  }

  uint16_t word(const KW_ROW& row, std::string_view value, uint8_t* dest) {
    std::string_view first = value.substr(0, std::min(value.size(), value.find_first_of(" \t")));
    for (const KW_WORD* w = row.words; w && std::strcmp(w->word, "NULL") != 0; ++w) {
      if (first == w->word) {
        store_le(dest, w->value, std::min<size_t>(row.length, 4));
        return 0;
      }
    }
    co_log2(ctx_, KVXDB025E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%s", text_of(first).c_str(), row.keyword,
            name_, type_);
    return DBE_BAD_RECORD;
  }

  uint16_t name(const KW_ROW& row, std::string_view value, uint8_t* dest) {
    if (value.size() > row.length) {
      return kw_log_too_long(ctx_, row.keyword, value, row.length + 1u, row.length, name_, type_);
    }
    bool signs = allows_signs(row);
    for (char c : value) {
      if (!name_char(c, signs)) {
        co_log2(ctx_, KVXDB053E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%s", row.keyword, text_of(value).c_str(),
                name_, type_);
        return DBE_BAD_RECORD;
      }
    }
    kw_put_text(dest, row.length, value);
    return 0;
  }

  CO_CTX ctx_;
  int32_t db_id_;
  const char* name_;
  const KW_ROW* table_;
  uint8_t* record_;
  uint32_t length_;
  size_t rows_ = 0;
  size_t start_ = 0;
  std::array<uint16_t, kKwCounters> counters_{};
  char type_[128] = {};
};

// Splits a value at the first `sep`: the part before and, when the separator
// is there, the part behind it.
std::pair<std::string_view, std::optional<std::string_view>> split(std::string_view value, char sep) {
  size_t at = value.find(sep);
  if (at == std::string_view::npos) return {value, std::nullopt};
  return {value.substr(0, at), value.substr(at + 1)};
}

}  // namespace

void kw_put_text(void* dest, size_t width, std::string_view value) {
  std::memset(dest, 0, width);
  std::copy_n(value.data(), std::min(width, value.size()), static_cast<char*>(dest));
}

std::string_view kw_skip_blanks(std::string_view value) {
  while (!value.empty() && is_white(value.front())) value.remove_prefix(1);
  return value;
}

uint16_t kw_log_too_long(CO_CTX ctx, const char* label, std::string_view part, size_t shown, unsigned limit,
                     const char* name, const char* type_text) {
  co_log2(ctx, KVXDB027E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%u|%s|%s", label,
          text_of(whole_chars(part, shown)).c_str(), limit, name, type_text);
  return DBE_BAD_RECORD;
}

uint16_t parse(CO_CTX ctx, int32_t db_id, const char* name, const KW_ROW* table, char* text, void* record,
               uint32_t record_length) {
  CO_TRACE_FUNCTION(ctx);
  Parser parser(ctx, db_id, name, table, static_cast<uint8_t*>(record), record_length);
  return co_trc_fn_.ret(parser.run(text));
}

uint16_t rgn_ren_prs(CO_CTX ctx, int32_t, const char* name, const KW_ROW& row, std::string_view value,
                     uint8_t* dest, uint8_t*, const char* type_text) {
  value = kw_skip_blanks(value);
  if (value.empty()) {
    co_trc2(ctx, 2, TRC_DB, "rgn_ren_prs", "No RGN/REN found.");
    return 0;
  }
  auto [rgn, ren] = split(value, '.');
  if (!ren) {
    // A network name alone names no target.
    co_log2(ctx, KVXDB053E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%s", row.keyword, text_of(value).c_str(), name,
            type_text);
    return DBE_BAD_RECORD;
  }
  for (std::string_view part : {rgn, *ren}) {
    if (part.size() > 8) {
      return kw_log_too_long(ctx, row.keyword, part, part.size(), 8, name, type_text);
    }
  }
  kw_put_text(dest, 8, rgn);
  kw_put_text(dest + 8, 8, *ren);
  return 0;
}

uint16_t fqplu_name_parse(CO_CTX ctx, int32_t, const char* name, const KW_ROW& row, std::string_view value,
                          uint8_t* dest, uint8_t*, const char* type_text) {
  constexpr char kFnName[] = "fqplu_name_parse";
  value = kw_skip_blanks(value);
  size_t dot = value.find('.');
  if (dot == std::string_view::npos) {
    co_trc2(ctx, 2, TRC_DB, kFnName, "The delimiter '.' does not exist in the fqplu name.");
    return DBE_BAD_RECORD;
  }
  if (value.find('.', dot + 1) != std::string_view::npos) {
    co_trc2(ctx, 2, TRC_DB, kFnName, "The delimiter '.' exists more than once in the fqplu name.");
    return DBE_BAD_RECORD;
  }
  for (std::string_view part : {value.substr(0, dot), value.substr(dot + 1)}) {
    if (part.size() > 8) {
      return kw_log_too_long(ctx, row.keyword, part, part.size(), 8, name, type_text);
    }
    for (char c : part) {
      if (!name_char(c, true)) {
        co_log2(ctx, KVXDB053E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%s", row.keyword, text_of(value).c_str(),
                name, type_text);
        return DBE_BAD_RECORD;
      }
    }
  }
  kw_put_text(dest, row.length, value.substr(0, row.length > 0 ? row.length - 1u : 0u));
  return 0;
}

uint16_t addr_prs(CO_CTX ctx, int32_t, const char*, const KW_ROW& row, std::string_view value, uint8_t* dest,
                  uint8_t*, const char*) {
  constexpr size_t kField = 200;
  const size_t capacity = std::min<size_t>(row.length, kField) - 1;  // a terminator always stays
  char* field = reinterpret_cast<char*>(dest);
  size_t used = strnlen(field, capacity);
  size_t room = capacity - used;
  value = kw_skip_blanks(value);
  if (used > 0) {
    if (room < 2) {
      room = 0;
    } else {
      field[used++] = '\n';
      --room;
    }
  }
  std::string_view taken = whole_chars(value, room);
  std::copy_n(taken.data(), taken.size(), field + used);
  if (taken.size() < value.size())
    co_log2(ctx, KVXDB029W, nullptr, CO_MSG_LOG, nullptr, "%s|%zu", row.keyword, kField);
  return 0;
}

uint16_t hw_parm(CO_CTX ctx, int32_t, const char* name, const KW_ROW& row, std::string_view value, uint8_t* dest,
                 uint8_t*, const char* type_text) {
  constexpr size_t kPart = 81;
  auto [item, setting] = split(kw_skip_blanks(value), '=');
  std::string_view val = setting ? kw_skip_blanks(*setting) : std::string_view{};
  for (std::string_view part : {item, val}) {
    if (part.size() > kPart - 1) {
      return kw_log_too_long(ctx, row.keyword, part, part.size(), kPart, name, type_text);
    }
  }
  kw_put_text(dest, kPart, item);
  kw_put_text(dest + kPart, kPart, val);
  return 0;
}

uint16_t prm_prs(CO_CTX ctx, int32_t, const char* name, const KW_ROW&, std::string_view value, uint8_t* dest,
                 uint8_t*, const char* type_text) {
  constexpr size_t kName = 12;
  constexpr size_t kValue = 50;
  // The parser cut the line at its first colon with a NUL.
  auto [parm, setting] = split(value, '\0');
  std::string_view val = setting ? kw_skip_blanks(*setting) : std::string_view{};
  if (parm.size() > kName - 1) {
    return kw_log_too_long(ctx, "Target Parameter", parm, parm.size(), kName - 1, name, type_text);
  }
  if (val.size() > kValue - 1) {
    return kw_log_too_long(ctx, "Target Parameter Value", val, val.size(), kValue - 1, name, type_text);
  }
  kw_put_text(dest, kName, parm);
  kw_put_text(dest + kName, kValue, val);
  return 0;
}

uint16_t mrx_time_parse(CO_CTX ctx, int32_t, const char* name, const KW_ROW& row, std::string_view value,
                        uint8_t* dest, uint8_t*, const char* type_text) {
  // Hours and minutes are decimal: "08:30" is half past eight.
  auto [hours, minutes] = split(kw_skip_blanks(value), ':');
  uint8_t parts[2] = {0, 0};
  std::string_view texts[2] = {hours, minutes.value_or("0")};
  for (int i = 0; i < 2; ++i) {
    std::string_view t = kw_skip_blanks(texts[i]);
    uint32_t v = 0;
    bool ok = !t.empty() && t.size() <= 3;
    for (char c : t) ok = ok && c >= '0' && c <= '9';
    if (ok)
      for (char c : t) v = v * 10 + static_cast<uint32_t>(c - '0');
    if (!ok || v > 255) {
      co_log2(ctx, KVXDB023E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|0|255|%s|%s", text_of(value).c_str(),
              row.keyword, name, type_text);
      return DBE_BAD_RECORD;
    }
    parts[i] = static_cast<uint8_t>(v);
  }
  dest[0] = parts[0];
  dest[1] = parts[1];
  return 0;
}
