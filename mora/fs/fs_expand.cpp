// Global-name expansion: a name as requests, plans and commands give it,
// turned token by token into a catalog search name.
//
// Rules, in order, per token i (the first that fits):
//   1. offset X'FE' or the caller's kind 1: "*", kind 1
//   2. a date value YyyyyMmmDdd or time value HhhMmmSss, checked: copied, or
//      "*" in search mode; kind 16 or 32; one date and one time at most
//   3. &NETID / &LUNAME: this server's network or LU name (its own target
//      record); kind X'40' / X'80'
//   4. &DATE / &TIME: kept, or "*" in search mode; kind 4 / 8
//   5. (H) / (L): "*", kind 2 / 3
//   6. &SERVER / &TARGET: kept; kind X'C0' / X'E0'
//   7. any other token: upper-case letters, digits and * ? # $ @ _ X'A3'
//      X'A7'; "*" only at its end; at most 16 characters; an empty token
//      only last, behind a token holding "*", where it ends the name.
// Invariants: the running total counts what the resolved dotted name will
// take (a reservation per token, checked before the token is written) and
// never passes 65; the write position never passes it either, so the
// output's 65-byte text cannot overflow. The output offsets follow the
// written texts.
//
// The names of other callers are never trusted: input tokens are read only
// within the input's text (co_glob_token).
#include <algorithm>
#include <cstring>
#include <string>

#include "mora/co/log.h"
#include "mora/co/msg/fs.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_int.h"

namespace {

constexpr size_t kMaxTokenLen = 16;
constexpr size_t kTotalMax = DC_GLOB_TEXT_LEN;  // a resolved dotted name of 64 characters and its end
constexpr size_t kRgnRenLen = 8;
constexpr int kPointTarget = 104;
constexpr int kPointTargetRecord = 105;

bool digits(std::string_view s, std::initializer_list<size_t> at) {
  return std::all_of(at.begin(), at.end(), [&](size_t i) { return s[i] >= '0' && s[i] <= '9'; });
}

uint16_t number(std::string_view s, size_t from, size_t len) {
  uint16_t v = 0;
  for (size_t i = from; i < from + len; ++i) v = static_cast<uint16_t>(v * 10 + (s[i] - '0'));
  return v;
}

// The expansion in progress.
class Expansion {
 public:
  Expansion(CO_CTX ctx, const dc_glob& in, uint8_t* kinds, uint16_t* flags, bool search, bool single_ok)
      : ctx_(ctx), in_(in), kinds_(kinds), flags_(flags), search_(search), single_ok_(single_ok) {
    *flags_ = FS_XF_DONE;
    fs_dotted(ctx, &in_, dotted_);
    co_init_glob(ctx, &out_);
  }

  uint16_t run() {
    for (size_t i = 0; i < DC_GLOB_TOKENS; ++i) {
      if (in_.offset[i] == DC_GLOB_NONE) {
        if (i <= 1 && !single_ok_) return fail(FS_RC_ONE_TOKEN, KVXFS042E, "%s", dotted_);
        return 0;
      }
      out_.offset[i] = static_cast<uint8_t>(pos_);
      bool ended = false;
      if (uint16_t rc = token(i, &ended)) return rc;
      if (ended) return 0;
    }
    return 0;
  }

  const dc_glob& out() const { return out_; }

 private:
  uint16_t token(size_t i, bool* ended) {
    if (in_.offset[i] == DC_GLOB_SKIP || kinds_[i] == FS_TK_WILD) return star(i, FS_TK_WILD, 2, FS_XF_WILD);
    std::string_view t = co_glob_token(in_, i);
    FS_DT_VALUE v = fs_ymd_hms(t);
    if (v.kind != 0) return dt_value(i, t, v);
    if (t == "&NETID") return own_name(i, true);
    if (t == "&LUNAME") return own_name(i, false);
    if (t == "&DATE") return dt_token(i, t, FS_TK_DATE, 12);
    if (t == "&TIME") return dt_token(i, t, FS_TK_TIME, 10);
    if (t == "(H)") return star(i, FS_TK_HIGH, 2, FS_XF_ORDER);
    if (t == "(L)") return star(i, FS_TK_LOW, 2, FS_XF_ORDER);
    if (t == "&SERVER" || t == "&TARGET") {
      if (uint16_t rc = reserve(t.size() + 1)) return rc;
      kinds_[i] = t == "&SERVER" ? FS_TK_SERVER : FS_TK_TARGET;
      *flags_ |= FS_XF_SRV_TGT;
      write(t);
      return 0;
    }
    return plain(i, t, ended);
  }

  uint16_t star(size_t i, uint8_t kind, size_t reservation, uint16_t flag) {
    if (uint16_t rc = reserve(reservation)) return rc;
    kinds_[i] = kind;
    *flags_ |= flag;
    write("*");
    return 0;
  }

  // An earlier token of the same family (date 4/16, time 8/32).
  bool earlier(size_t i, uint8_t token_kind, uint8_t value_kind) const {
    return std::any_of(kinds_, kinds_ + i, [&](uint8_t k) { return k == token_kind || k == value_kind; });
  }

  uint16_t dt_value(size_t i, std::string_view t, const FS_DT_VALUE& v) {
    bool date = v.kind == FS_TK_DATE_VAL;
    if (!v.valid)
      return date ? fail(FS_RC_BAD_DATE, KVXFS063E, "%s", dotted_) : fail(FS_RC_BAD_TIME, KVXFS064E, "%s", dotted_);
    if (date ? earlier(i, FS_TK_DATE, FS_TK_DATE_VAL) : earlier(i, FS_TK_TIME, FS_TK_TIME_VAL))
      return fail(FS_RC_TWO_DATES, KVXFS049E, "%s", dotted_);
    if (uint16_t rc = reserve(t.size() + 1)) return rc;
    kinds_[i] = v.kind;
    if (search_) {
      *flags_ |= FS_XF_DT_STAR;
      write("*");
    } else {
      write(t);
    }
    return 0;
  }

  uint16_t dt_token(size_t i, std::string_view t, uint8_t kind, size_t reservation) {
    uint8_t value_kind = kind == FS_TK_DATE ? FS_TK_DATE_VAL : FS_TK_TIME_VAL;
    if (earlier(i, kind, value_kind)) return fail(FS_RC_TWO_DATES, KVXFS049E, "%s", dotted_);
    if (uint16_t rc = reserve(reservation)) return rc;
    kinds_[i] = kind;
    if (search_) {
      *flags_ |= FS_XF_DT_STAR;
      write("*");
    } else {
      write(t);
    }
    return 0;
  }

  uint16_t own_name(size_t i, bool netid) {
    if (total_ + kRgnRenLen + 1 > kTotalMax) return fail(FS_RC_TOO_LONG, KVXFS032E, "%s", dotted_);
    char rgn[kRgnRenLen + 1] = {}, ren[kRgnRenLen + 1] = {};
    if (uint16_t rc = get_rgn_ren(rgn, ren)) return rc;
    std::string_view value = netid ? rgn : ren;
    if (value.empty())
      return netid ? fail(FS_RC_NO_RGN_REN, KVXFS044E, "%s", dotted_)
                   : fail(FS_RC_NO_RGN_REN, KVXFS043E, "%s", dotted_);
    total_ += value.size() + 1;
    kinds_[i] = netid ? FS_TK_NETID : FS_TK_LUNAME;
    write(value);
    return 0;
  }

  // This server's network and LU name: the RGN and REN of its own target.
  uint16_t get_rgn_ren(char* rgn, char* ren) {
    char target[sizeof(TRG_CNTL::target_name) + 1] = {};
    if (uint16_t rc = co_get_target(ctx_, target, nullptr)) return fs_db_failure(ctx_, rc, kPointTarget);
    TRG_CNTL head;
    const char* key = target;
    if (uint16_t rc = db_get(ctx_, DB_TRG, 1, &key, &head, sizeof head))
      return fs_db_failure(ctx_, rc, kPointTargetRecord);
    std::memcpy(rgn, head.rr.rgn, kRgnRenLen);
    std::memcpy(ren, head.rr.ren, kRgnRenLen);
    rgn[strnlen(rgn, kRgnRenLen)] = '\0';
    ren[strnlen(ren, kRgnRenLen)] = '\0';
    return 0;
  }

  uint16_t plain(size_t i, std::string_view t, bool* ended) {
    const size_t start = in_.offset[i] < DC_GLOB_TEXT_LEN ? in_.offset[i] + 1u : 0u;  // 1-based, in the dotted name
    for (size_t j = 0; j < t.size(); ++j) {
      if (!fs_allowed_char(static_cast<unsigned char>(t[j])))
        return fail(FS_RC_BAD_CHAR, KVXFS030E, "%s|%zu", dotted_, start + j);
      if (t[j] == '*' && j + 1 < t.size()) return fail(FS_RC_BAD_STAR, KVXFS031E, "%s|%zu", dotted_, start + j + 1);
      if (t[j] == '?') *flags_ |= FS_XF_WILD;
    }
    if (t.empty()) {
      bool last = i + 1 == DC_GLOB_TOKENS || in_.offset[i + 1] == DC_GLOB_NONE;
      if (last && i > 0 && co_glob_token(in_, i - 1).find('*') != std::string_view::npos) {
        out_.offset[i] = DC_GLOB_NONE;
        *ended = true;
        return 0;
      }
      return fail(FS_RC_BAD_STAR, KVXFS031E, "%s|%zu", dotted_, start);
    }
    if (t.size() > kMaxTokenLen) return fail(FS_RC_LONG_TOKEN, KVXFS033E, "%zu|%s", start, dotted_);
    if (uint16_t rc = reserve(t.size() + 1)) return rc;
    kinds_[i] = FS_TK_PLAIN;
    if (t.back() == '*') {
      kinds_[i] = FS_TK_WILD;
      *flags_ |= FS_XF_WILD;
    }
    write(t);
    return 0;
  }

  uint16_t reserve(size_t n) {
    if (total_ + n > kTotalMax) return fail(FS_RC_TOO_LONG, KVXFS032E, "%s", dotted_);
    total_ += n;
    return 0;
  }

  // Writes a token and its end; the reservations keep it inside the text.
  void write(std::string_view t) {
    if (pos_ >= DC_GLOB_TEXT_LEN) return;
    size_t n = std::min(t.size(), DC_GLOB_TEXT_LEN - 1 - pos_);
    std::memcpy(out_.text + pos_, t.data(), n);
    out_.text[pos_ + n] = '\0';
    pos_ += n + 1;
  }

  template <typename... Args>
  uint16_t fail(uint16_t rc, uint16_t msg, const char* format, Args... args) {
    co_log2(ctx_, msg, nullptr, CO_MSG_LOG, nullptr, format, args...);
    return rc;
  }

  CO_CTX ctx_;
  const dc_glob in_;  // a copy: the caller may expand a name into itself
  uint8_t* kinds_;
  uint16_t* flags_;
  bool search_;
  bool single_ok_;
  char dotted_[FS_DOTTED_LEN];
  dc_glob out_;
  size_t pos_ = 0;
  size_t total_ = 0;
};

}  // namespace

bool fs_check_d(uint16_t year, uint16_t month, uint16_t day) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  uint16_t last = kDays[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
  return day <= last;
}

bool fs_check_t(uint16_t hours, uint16_t minutes, uint16_t seconds) {
  return hours < 24 && minutes < 60 && seconds < 60;
}

FS_DT_VALUE fs_ymd_hms(std::string_view t) {
  FS_DT_VALUE v;
  if (t.size() == 11 && t[0] == 'Y' && t[5] == 'M' && t[8] == 'D' && digits(t, {1, 2, 3, 4, 6, 7, 9, 10})) {
    v = {FS_TK_DATE_VAL, false, number(t, 1, 4), number(t, 6, 2), number(t, 9, 2)};
    v.valid = fs_check_d(v.a, v.b, v.c);
  } else if (t.size() == 9 && t[0] == 'H' && t[3] == 'M' && t[6] == 'S' && digits(t, {1, 2, 4, 5, 7, 8})) {
    v = {FS_TK_TIME_VAL, false, number(t, 1, 2), number(t, 4, 2), number(t, 7, 2)};
    v.valid = fs_check_t(v.a, v.b, v.c);
  }
  return v;
}

uint16_t fs_expand_name(CO_CTX ctx, const dc_glob* in, dc_glob* out, uint8_t kinds[DC_GLOB_TOKENS],
                        uint16_t* flags, uint16_t search_mode, uint16_t single_ok) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  Expansion e(ctx, *in, kinds, flags, search_mode != 0, single_ok != 0);
  uint16_t rc = e.run();
  *out = e.out();
  return co_trc_fn_.ret(rc);
}

bool fs_allowed_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("*?#$@_", c) != nullptr || c == 0xA3 ||
         c == 0xA7;
}

void fs_dotted(CO_CTX ctx, const dc_glob* name, char out[FS_DOTTED_LEN]) {
  co_glob_to_dot(ctx, out, name);
  std::replace(out, out + strnlen(out, FS_DOTTED_LEN), '|', ' ');
}

bool fs_make_glob(std::span<const std::string_view> tokens, dc_glob* out) {
  dc_glob g;
  std::memset(g.offset, DC_GLOB_NONE, sizeof g.offset);
  std::memset(g.text, 0, sizeof g.text);
  size_t pos = 0;
  for (size_t i = 0; i < tokens.size() && i < DC_GLOB_TOKENS; ++i) {
    if (pos + tokens[i].size() + 1 > DC_GLOB_TEXT_LEN) return false;
    g.offset[i] = static_cast<uint8_t>(pos);
    std::memcpy(g.text + pos, tokens[i].data(), tokens[i].size());
    pos += tokens[i].size() + 1;
  }
  *out = g;
  return true;
}

bool fs_replace_token(dc_glob* name, size_t index, std::string_view text) {
  const dc_glob old = *name;
  std::string_view tokens[DC_GLOB_TOKENS];
  size_t n = co_glob_count(old);
  for (size_t i = 0; i < n; ++i) tokens[i] = i == index ? text : co_glob_token(old, i);
  return fs_make_glob({tokens, n}, name);
}
