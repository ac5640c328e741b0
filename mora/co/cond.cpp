// Condition-expression checker (grammar and codes in cond.h).
//
// The check runs over a private, terminated copy of the text. A group is
// checked by cutting the copy at its balancing ")" and checking the inside as
// a condition; everything behind it is then checked as the rest of the
// condition. Each step works on whole characters of the locale's multibyte
// encoding, so a multibyte letter is never split.
//
// Where the check stops it records the offset of the failing item in the
// copy; co_chk_cond reports it 1-based.
#include "mora/co/cond.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string_view>

#include "mora/co/mbs.h"
#include "mora/co/date.h"
#include "mora/co/trace.h"

namespace {

// Bytes of the character at p (at least 1 for anything but the terminator,
// so that an invalid byte is stepped over as one character).
size_t char_len(CO_CTX ctx, const char* p) {
  uint16_t n = co_mblen(ctx, p);
  if (n == 0) return 0;
  return n == 0xFFFF ? 1 : n;
}

bool is_blank(CO_CTX ctx, const char* p) {
  return char_len(ctx, p) == 1 && std::isspace(static_cast<unsigned char>(*p));
}

template <typename C>
C* skip_blanks(CO_CTX ctx, C* p) {
  while (*p && is_blank(ctx, p)) ++p;
  return p;
}

// A letter or digit of the locale, multibyte characters included.
bool is_alnum_char(const char* p, size_t len) {
  std::mbstate_t st{};
  wchar_t wc = 0;
  size_t n = std::mbrtowc(&wc, p, len, &st);
  if (n == 0 || n > len) return false;
  return std::iswalnum(static_cast<wint_t>(wc));
}

// The run of characters at text for which accept(p, len) holds; its length
// in bytes.
template <typename Accept>
uint32_t scan_run(CO_CTX ctx, const char* text, Accept accept) {
  const char* p = text;
  for (size_t n; (n = char_len(ctx, p)) != 0 && accept(p, n); p += n) {
  }
  return static_cast<uint32_t>(p - text);
}

void copy_token(const char* text, uint32_t len, char* out) {
  std::memcpy(out, text, len);
  out[len] = '\0';
}

struct Level {
  std::string_view word;
  uint16_t value;
};
constexpr std::array<Level, 6> kLevels = {{{"NORMAL", 0},
                                           {"WARNING", 4},
                                           {"ERROR", 8},
                                           {"SEVERE", 12},
                                           {"UNRECOV", 16},
                                           {"UNRECOVERABLE", 16}}};

struct Comparison {
  std::string_view text;
  uint8_t code;
};
constexpr std::array<Comparison, 6> kComparisons = {
    {{"=", 1}, {"<>", 2}, {"<=", 3}, {"<", 4}, {">=", 5}, {">", 6}}};

// Exactly four hexadecimal digits at p (the caller made sure that four
// bytes are there); their value.
bool read_hex4(const char* p, uint32_t* value) {
  auto [end, ec] = std::from_chars(p, p + 4, *value, 16);
  return ec == std::errc() && end == p + 4;
}

// Term keywords, tried in this order against the start of the text.
struct Keyword {
  std::string_view text;
  uint16_t kind;
  bool percentage;  // ( id [ , percentage ] )
  bool comparison;  // a comparison and level or code follow the ")"
  bool sense_code;  // ... a sense code rather than a level
};
constexpr std::array<Keyword, 7> kKeywords = {{
    {"EE", CO_COND_RHS, true, true, false},
    {"CE", CO_COND_RCOMP, false, false, false},
    {"ED", CO_COND_DHS, true, true, false},
    {"CD", CO_COND_DCOMP, false, false, false},
    {"ET", CO_COND_TS, false, true, false},
    {"ST", CO_COND_TEC, false, true, true},
    {"CT", CO_COND_TCOMP, false, false, false},
}};

constexpr uint32_t kMaxKeywordIdent = 15;
constexpr uint32_t kMaxParmIdent = 80;

class Checker {
 public:
  Checker(CO_CTX ctx, CO_COND_CALLBACK callback, void* arg)
      : ctx_(ctx), callback_(callback), arg_(arg) {}

  uint16_t check(const char* text, uint32_t* position_out) {
    size_t len = std::strlen(text);
    if (len > CO_COND_MAX_LEN) {
      trace(2, "condition is longer than %u characters", CO_COND_MAX_LEN);
      *position_out = CO_COND_MAX_LEN + 1;
      return CO_ERR_BAD_EXPRESSION;
    }
    std::memcpy(buf_, text, len + 1);
    uint16_t rc = condition(buf_);
    *position_out = rc ? static_cast<uint32_t>(err_at_ - buf_) + 1 : 1;
    return rc;
  }

 private:
  template <typename... Args>
  void trace(uint16_t level, const char* fmt, Args... args) {
    co_trc2(ctx_, level, TRC_CO, "co_chk_cond", fmt, args...);
  }

  uint16_t fail(uint16_t rc, const char* at) {
    err_at_ = at;
    return rc;
  }

  uint16_t condition(char* p) {
    p = skip_blanks(ctx_, p);
    if (!*p) {
      trace(2, "zero length for token or all blanks");
      return fail(CO_RC_EMPTY_COND, p);
    }
    if (*p == '(') return group(p);
    char* end = nullptr;
    uint16_t rc;
    if (*p == '$') {
      rc = parameter_term(p, &end);
    } else {
      const Keyword* kw = nullptr;
      for (const auto& k : kKeywords)
        if (std::string_view(p).starts_with(k.text)) {
          kw = &k;
          break;
        }
      if (!kw) {
        trace(2, "returning CO_ERR_BAD_EXPRESSION");
        return fail(CO_ERR_BAD_EXPRESSION, p);
      }
      rc = keyword_term(*kw, p, &end);
    }
    if (rc) return rc;
    return rest(end);
  }

  // Behind a complete term at `end`: the end of the text, or a logical
  // operator whose leading space is the last blank before it, and another
  // condition.
  uint16_t rest(char* end) {
    char* q = skip_blanks(ctx_, end);
    if (!*q) return 0;
    if (*q == ')') {
      // A ")" that closes nothing: a group's own ")" has been cut off
      // already, so this one has no "(" at all.
      trace(2, "unbalanced parenthesis found");
      return fail(CO_RC_UNBALANCED_PAREN, q);
    }
    return operator_and_condition(q - 1);
  }

  uint16_t operator_and_condition(char* at) {
    uint32_t len = 0;
    if (co_chk_operator(ctx_, at, &len, nullptr) != 0) return fail(CO_RC_NO_OPERATOR, at + 1);
    return condition(at + len);
  }

  uint16_t group(char* p) {
    uint32_t close = 0;
    if (co_get_right_par(ctx_, p, &close) != 0) return fail(CO_RC_UNBALANCED_PAREN, p);
    char* behind = p + close + 1;
    p[close] = '\0';
    if (uint16_t rc = condition(p + 1)) return rc;
    char* q = skip_blanks(ctx_, behind);
    if (!*q) return 0;
    // The byte before q is the group's ")" when no blank follows it; that
    // byte is cut to the terminator, so no operator matches there.
    return operator_and_condition(q - 1);
  }

  uint16_t expect(char*& p, char c, uint16_t rc, const char* trace_text) {
    p = skip_blanks(ctx_, p);
    if (*p != c) {
      trace(2, "%s", trace_text);
      return fail(rc, p);
    }
    ++p;
    return 0;
  }

  uint16_t identifier(char*& p, char* out, uint32_t max_len) {
    p = skip_blanks(ctx_, p);
    uint32_t len = 0;
    if (co_chk_identifier(ctx_, p, &len, out) != 0) return fail(CO_RC_IDENTIFIER, p);
    if (len > max_len) {
      trace(2, "identifier %s is longer than %u characters", out, max_len);
      return fail(CO_RC_IDENT_TOO_LONG, p);
    }
    p += len;
    return 0;
  }

  uint16_t comparison(char*& p, uint8_t* code) {
    p = skip_blanks(ctx_, p);
    uint32_t len = 0;
    if (co_chk_operand(ctx_, p, &len, code) != 0) {
      trace(2, "comparison operator expected");
      return fail(CO_RC_NO_COMPARISON, p);
    }
    p += len;
    return 0;
  }

  uint16_t call_back(uint16_t kind, const void* data, const char* term) {
    if (!callback_) return 0;
    uint16_t rc = callback_(ctx_, arg_, kind, data);
    if (rc) {
      trace(2, "callback_fn returned %hx", rc);
      return fail(rc, term);
    }
    return 0;
  }

  uint16_t parameter_term(char* term, char** end) {
    char* p = term + 1;
    CO_COND_PARM_DATA parm{};
    if (uint16_t rc = expect(p, '(', CO_RC_LEFT_PAREN, "left parenthesis expected after dollar sign"))
      return rc;
    if (uint16_t rc = identifier(p, parm.name, kMaxParmIdent)) return rc;
    if (uint16_t rc = expect(p, ')', CO_RC_RIGHT_PAREN, "right parenthesis expected")) return rc;
    if (uint16_t rc = comparison(p, &parm.comparison)) return rc;
    if (uint16_t rc = identifier(p, parm.value, kMaxParmIdent)) return rc;
    *end = p;
    return call_back(CO_COND_PARM, &parm, term);
  }

  uint16_t keyword_term(const Keyword& kw, char* term, char** end) {
    char* p = term + kw.text.size();
    char id[CO_COND_MAX_LEN + 1];
    if (uint16_t rc = expect(p, '(', CO_RC_LEFT_PAREN, "left parenthesis expected after RHS or DHS"))
      return rc;
    if (uint16_t rc = identifier(p, id, kMaxKeywordIdent)) return rc;
    if (kw.percentage) {
      p = skip_blanks(ctx_, p);
      if (*p == ',') {
        p = skip_blanks(ctx_, p + 1);
        uint32_t len = 0;
        uint16_t value = 0;
        if (uint16_t rc = co_chk_percentage(ctx_, p, &len, &value)) return fail(rc, p);
        p += len;
      }
    }
    if (uint16_t rc = expect(p, ')', CO_RC_RIGHT_PAREN, "right parenthesis expected")) return rc;
    if (kw.comparison) {
      uint8_t code = 0;
      if (uint16_t rc = comparison(p, &code)) return rc;
      p = skip_blanks(ctx_, p);
      char token[CO_COND_MAX_LEN + 1];
      uint32_t len = 0;
      if (co_chk_error(ctx_, p, &len, token) != 0) return fail(CO_RC_IDENTIFIER, p);
      uint16_t rc;
      if (kw.sense_code) {
        uint32_t sense = 0;
        rc = co_chk_code(ctx_, token, &sense);
      } else {
        uint16_t level = 0;
        rc = co_chk_level(ctx_, token, &level);
      }
      if (rc) return fail(rc, p);
      p += len;
    }
    *end = p;
    return call_back(kw.kind, id, term);
  }

  CO_CTX ctx_;
  CO_COND_CALLBACK callback_;
  void* arg_;
  char buf_[CO_COND_MAX_LEN + 1];
  const char* err_at_ = nullptr;
};

}  // namespace

uint16_t co_chk_cond(CO_CTX ctx, const char* text, uint32_t* position_out,
                     CO_COND_CALLBACK callback, void* callback_arg) {
  CO_TRACE_FUNCTION(ctx);
  Checker checker(ctx, callback, callback_arg);
  return co_trc_fn_.ret(checker.check(text, position_out));
}

uint16_t co_get_right_par(CO_CTX ctx, const char* text, uint32_t* position_out) {
  CO_TRACE_FUNCTION(ctx);
  int depth = 0;
  for (const char* p = text; *p; p += char_len(ctx, p)) {
    if (*p == '(') ++depth;
    if (*p == ')' && --depth == 0) {
      *position_out = static_cast<uint32_t>(p - text);
      return co_trc_fn_.ret(0);
    }
  }
  co_trc2(ctx, 2, TRC_CO, "co_get_right_par", "unbalanced parenthesis found");
  return co_trc_fn_.ret(CO_RC_UNBALANCED_PAREN);
}

uint16_t co_chk_identifier(CO_CTX ctx, const char* text, uint32_t* length_out, char* buffer_out) {
  CO_TRACE_FUNCTION(ctx);
  uint32_t dollar = *text == '$' ? 1 : 0;
  uint32_t len = dollar + scan_run(ctx, text + dollar, is_alnum_char);
  copy_token(text, len, buffer_out);
  *length_out = len;
  if (len == dollar) {
    co_trc2(ctx, 3, TRC_CO, "co_chk_identifier", "dollar sign %sspecified length is %d",
            dollar ? "" : "not ", static_cast<int>(len));
    return co_trc_fn_.ret(CO_RC_IDENTIFIER);
  }
  return co_trc_fn_.ret(0);
}

uint16_t co_chk_operand(CO_CTX ctx, const char* text, uint32_t* length_out, uint8_t* code_out) {
  CO_TRACE_FUNCTION(ctx);
  for (const auto& c : kComparisons)
    if (std::string_view(text).starts_with(c.text)) {
      *length_out = static_cast<uint32_t>(c.text.size());
      *code_out = c.code;
      return co_trc_fn_.ret(0);
    }
  *length_out = 0;
  return co_trc_fn_.ret(CO_RC_NO_COMPARISON);
}

uint16_t co_chk_operator(CO_CTX ctx, const char* text, uint32_t* length_out, uint8_t* code_out) {
  CO_TRACE_FUNCTION(ctx);
  static constexpr std::array<std::pair<std::string_view, uint8_t>, 2> kOps = {
      {{" AND ", 1}, {" OR ", 2}}};
  for (const auto& [op, code] : kOps) {
    size_t i = 0;
    for (; i < op.size() && text[i]; ++i)
      if (std::toupper(static_cast<unsigned char>(text[i])) != op[i]) break;
    if (i == op.size()) {
      *length_out = static_cast<uint32_t>(op.size());
      if (code_out) *code_out = code;
      return co_trc_fn_.ret(0);
    }
  }
  *length_out = 0;
  co_trc2(ctx, 2, TRC_CO, "co_chk_operator", "logical operator expected");
  return co_trc_fn_.ret(CO_RC_NO_OPERATOR);
}

uint16_t co_chk_integer(CO_CTX ctx, const char* text, uint32_t* length_out, uint32_t* value_out) {
  CO_TRACE_FUNCTION(ctx);
  uint32_t len = 0;
  while (text[len] >= '0' && text[len] <= '9') ++len;
  *length_out = len;
  if (len == 0) {
    co_trc2(ctx, 2, TRC_CO, "co_chk_integer", "first char is not a digit");
    return co_trc_fn_.ret(CO_RC_NOT_DIGIT);
  }
  // Decimal, whatever the leading digits; a number too large for 32 bits
  // reads as the largest value, which no range check lets through.
  auto [end, ec] = std::from_chars(text, text + len, *value_out, 10);
  (void)end;
  if (ec == std::errc::result_out_of_range) *value_out = UINT32_MAX;
  return co_trc_fn_.ret(0);
}

uint16_t co_chk_percentage(CO_CTX ctx, const char* text, uint32_t* length_out, uint16_t* value_out) {
  CO_TRACE_FUNCTION(ctx);
  uint32_t value = 0;
  if (uint16_t rc = co_chk_integer(ctx, text, length_out, &value)) return co_trc_fn_.ret(rc);
  *value_out = value > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(value);
  if (value > 100) {
    co_trc2(ctx, 2, TRC_CO, "co_chk_percentage", "invalid percentage, %d",
            static_cast<int>(*value_out));
    *length_out = 0;
    return co_trc_fn_.ret(CO_RC_PERCENTAGE);
  }
  return co_trc_fn_.ret(0);
}

uint16_t co_chk_level(CO_CTX ctx, char* word, uint16_t* value_out) {
  CO_TRACE_FUNCTION(ctx);
  co_upper_string(ctx, word);
  for (const auto& l : kLevels)
    if (l.word == word) {
      *value_out = l.value;
      return co_trc_fn_.ret(0);
    }
  co_trc2(ctx, 2, TRC_CO, "co_chk_level", "invalid level %s", word);
  return co_trc_fn_.ret(CO_RC_LEVEL);
}

uint16_t co_chk_code(CO_CTX ctx, const char* text, uint32_t* code_out) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_chk_code";
  uint32_t first = 0, second = 0;
  size_t len = std::strlen(text);
  if (len < 4 || !read_hex4(text, &first)) {
    co_trc2(ctx, 2, TRC_CO, fn, "first code is not a valid hex sense code");
    return co_trc_fn_.ret(CO_RC_SENSE_CODE);
  }
  co_trc2(ctx, 1, TRC_CO, fn, "sense_code1 is %hx", static_cast<unsigned short>(first));
  if (text[4] != ':') {
    co_trc2(ctx, 2, TRC_CO, fn, "colon expected but %c found ", text[4] ? text[4] : ' ');
    return co_trc_fn_.ret(CO_RC_SENSE_CODE);
  }
  // The second number must end the text: "0806:0012:" is no sense code.
  if (len != 9 || !read_hex4(text + 5, &second)) {
    co_trc2(ctx, 2, TRC_CO, fn, "second code is not a valid hex sense code");
    return co_trc_fn_.ret(CO_RC_SENSE_CODE);
  }
  co_trc2(ctx, 1, TRC_CO, fn, "sense_code2 is %hx", static_cast<unsigned short>(second));
  *code_out = first << 16 | second;
  co_trc2(ctx, 1, TRC_CO, fn, "returning sense_code %lx", static_cast<unsigned long>(*code_out));
  return co_trc_fn_.ret(0);
}

uint16_t co_chk_error(CO_CTX ctx, const char* text, uint32_t* length_out, char* buffer_out) {
  CO_TRACE_FUNCTION(ctx);
  uint32_t len = scan_run(ctx, text, [](const char* p, size_t n) {
    return (n == 1 && *p == ':') || is_alnum_char(p, n);
  });
  copy_token(text, len, buffer_out);
  *length_out = len;
  if (len == 0) {
    co_trc2(ctx, 3, TRC_CO, "co_chk_error", "invalid token %s", text);
    return co_trc_fn_.ret(CO_RC_IDENTIFIER);
  }
  return co_trc_fn_.ret(0);
}
