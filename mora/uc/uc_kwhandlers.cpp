// The keyword handlers of the common profile part (uc_kwhandlers.h). Every
// value is a line of the user's profile: lengths are checked against the
// record's fields before anything is copied, and the lists never grow past
// the capacity that the reader's first pass counted.
#include "mora/uc/uc_kwhandlers.h"

#include <cstring>
#include <string>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/co/sysquery.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_cond.h"
#include "mora/uc/uc_profwrite.h"

namespace {

namespace bytes = co::bytes;

uint16_t line_of(const S_READ_INFO* text) { return text->line_count; }

uint16_t too_long(CO_CTX ctx, std::string_view value, const char* file, uint16_t max, const S_READ_INFO* text) {
  co_log2_save(ctx, KVXUC012E, "%.*s|%zu|%s|%hu|%hu", static_cast<int>(value.size()), value.data(), value.size(),
               file, max, line_of(text));
  return UC_ERR_PROFILE;
}

uint16_t value_error(CO_CTX ctx, uint16_t msg, std::string_view value, const char* file, const S_READ_INFO* text) {
  co_log2_save(ctx, msg, "%.*s|%s|%hu", static_cast<int>(value.size()), value.data(), file, line_of(text));
  return UC_ERR_PROFILE;
}

uint16_t too_many(CO_CTX ctx, const char* what, const char* file, uint16_t limit, const S_READ_INFO* text) {
  co_log2_save(ctx, KVXUC011E, "%s|%s|%hu|%hu", what, file, limit, line_of(text));
  return UC_ERR_PROFILE;
}

// The next record of a list (`used` of `capacity` in use), zeroed; the
// list's array (capacity as the first pass counted) is allocated on its
// first use in the profile. 0, UC_ERR_NO_MEMORY or UC_ERR_PROFILE (full).
template <class T>
uint16_t next_record(CO_CTX ctx, T*& array, uint16_t capacity, uint16_t used, const char* label, const char* what,
                     const char* file, const S_READ_INFO* text, T** out) {
  if (array == nullptr) {
    const uint32_t size = uint32_t{capacity} * sizeof(T);
    array = static_cast<T*>(co_malloc(ctx, size == 0 ? sizeof(T) : size, CO_TSKMEM, label));
    if (array == nullptr) {
      co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(size));
      return UC_ERR_NO_MEMORY;
    }
  }
  if (used >= capacity) return too_many(ctx, what, file, capacity, text);
  *out = &array[used];
  std::memset(*out, 0, sizeof(T));
  return 0;
}

// Stores `value` into a terminated field of `size` bytes, or reports it too
// long (message with size - 1 as the maximum).
uint16_t put_text(CO_CTX ctx, char* field, size_t size, std::string_view value, const char* file,
                  const S_READ_INFO* text) {
  if (value.size() >= size) return too_long(ctx, value, file, static_cast<uint16_t>(size - 1), text);
  bytes::field_put(field, size, value);
  return 0;
}

// One line per record of a list behind the record's indentation (an empty
// value writes none), each record one progress step; `value_of(i, v)` builds
// record i's value or answers a code that stops the list.
template <class F>
uint16_t write_list(CO_CTX ctx, int32_t fh, const prof_entry& row, const cf_summary* cf, uint16_t n,
                    uint16_t buf_size, char* buf, uc_progress_fn progress, uint32_t* step, uint32_t scale,
                    F value_of) {
  for (uint16_t i = 0; i < n; ++i) {
    std::string v;
    if (uint16_t rc = value_of(i, v)) return rc;
    if (!v.empty())
      if (uint16_t rc = uc_prof_line(ctx, fh, cf->indent, row, v.c_str(), buf_size, buf)) return rc;
    uc_progress_step(progress, step, scale);
  }
  return 0;
}

// --- REMOTE DIRECTORY block -------------------------------------------------

struct RdirBlock {
  RDIR* record;
  bool seen[5] = {};
  unsigned errors = 0;
};

// One line of the block. Returns false when the block ends with it.
bool rdir_line(CO_CTX ctx, const char* file, const S_READ_INFO* text, char* line, RdirBlock& block,
               bool* put_back) {
  char* colon = std::strchr(line, ':');
  if (colon == nullptr) {
    value_error(ctx, KVXUC004E, line, file, text);
    ++block.errors;
    return true;
  }
  *colon = '\0';
  compress_kw_blanks(ctx, line);
  size_t row = 0;
  while (rdir_tbl[row].name[0] != '\0' && !uc_kw_is(rdir_tbl[row], line)) ++row;
  if (rdir_tbl[row].name[0] == '\0') {
    *put_back = true;
    return false;
  }
  const std::string_view value = uc_skip_blanks(colon + 1);
  if (block.seen[row]) {
    value_error(ctx, KVXUC257E, line, file, text);
    ++block.errors;
    return true;
  }
  block.seen[row] = true;
  if (value.empty()) {
    value_error(ctx, KVXUC006E, line, file, text);
    ++block.errors;
    return true;
  }
  if (block.errors != 0) return false;
  const prof_entry& r = rdir_tbl[row];
  if (put_text(ctx, reinterpret_cast<char*>(block.record) + r.offset, r.size, value, file, text) != 0)
    ++block.errors;
  return true;
}

}  // namespace

// --- CHANGE FILE TYPE --------------------------------------------------------

uint16_t cft_parse(UC_PARSE_ARGS) {
  for (uint16_t t = 0; t < UC_CF_TYPES; ++t) {
    const cf_type_entry& e = cf_type_table[t];
    if (e.profile_type == 0) continue;
    if (std::strcmp(e.name, value) == 0 || (e.nls_name[0] != '\0' && std::strcmp(e.nls_name, value) == 0)) {
      cf->envelope.cftype = t;
      return 0;
    }
  }
  value_error(ctx, KVXUC009E, value, file, text);
  return UC_ERR_NO_TYPE;
}

uint16_t cft_unparse(UC_UNPARSE_ARGS) {
  if (cf->envelope.cftype >= UC_CF_TYPES) {
    co_log2_save(ctx, KVXUC010E, "%hu|%s", cf->envelope.cftype, file);
    return UC_ERR_NO_CONST;
  }
  const cf_type_entry& e = cf_type_table[cf->envelope.cftype];
  return uc_prof_line(ctx, fh, 0, *row, uc_kw_spelling(ctx, e.nls_name, e.name), buf_size, buf);
}

// --- COMPRESSION TYPE --------------------------------------------------------

uint16_t cpr_parse(UC_PARSE_ARGS) {
  dc_compress& c = cf->envelope.compression;
  if (const prof_const* k = uc_find_const(uc_compress_const, value)) {
    std::memset(&c, 0, sizeof c);
    c.kind = static_cast<uint8_t>(k->value);
    if (c.kind == DC_COMP_SCB) c.name[0] = ' ';
    return 0;
  }
  // A user algorithm: its name, a blank, its parameters; each must fit its
  // field of the compression description.
  const std::string_view v(value);
  const size_t blank = v.find(' ');
  const std::string_view name = v.substr(0, blank);
  const std::string_view parms = blank == std::string_view::npos ? std::string_view() : v.substr(blank + 1);
  if (name.size() >= sizeof c.name) return too_long(ctx, name, file, sizeof c.name - 1, text);
  constexpr size_t kParmsLen = sizeof c.parms + sizeof c.parms_end;
  if (parms.size() >= kParmsLen) return too_long(ctx, parms, file, kParmsLen - 1, text);
  std::memset(&c, 0, sizeof c);
  c.kind = DC_COMP_NAMED;
  bytes::field_put(c.name, name);
  if (!parms.empty()) std::memcpy(c.parms, parms.data(), parms.size());
  c.ccsid = co_get_ccsid(ctx);
  return 0;
}

uint16_t cpr_unparse(UC_UNPARSE_ARGS) {
  const dc_compress& c = cf->envelope.compression;
  const std::string_view name = bytes::field_get(c.name);
  uint16_t kind = c.kind;
  if (c.kind == DC_COMP_NAMED && name == DC_QLONLZW) kind = DC_COMP_NONE;
  char spelling[UC_CONST_LEN];
  std::string v;
  if (kind != DC_COMP_NAMED && int_to_const(ctx, file, uc_compress_const, kind, spelling) == 0) {
    v = spelling;
  } else {
    v = name;
    const std::string_view parms = bytes::field_get(c.parms, sizeof c.parms + sizeof c.parms_end);
    if (!parms.empty()) v.append(" ").append(parms);
  }
  return uc_prof_line(ctx, fh, 0, *row, v.c_str(), buf_size, buf);
}

// --- HARDWARE PREREQUISITE ---------------------------------------------------

uint16_t hwp_parse(UC_PARSE_ARGS) {
  CF_ENVELOPE& env = cf->envelope;
  HW_PREREQ* r = nullptr;
  if (uint16_t rc = next_record(ctx, cf->hwp, cf->hwp_count, env.numhwprereqs, "UC_HWP_PARSE", "HWP", file, text, &r))
    return rc;
  if (env.numhwprereqs >= UC_MAX_HWP) return too_many(ctx, "HWP", file, UC_MAX_HWP, text);
  const std::string_view v(value);
  size_t at = std::string_view::npos;
  for (const char* op : {" =", " !=", " >=", " <=", " <", " >"})
    if ((at = v.find(op)) != std::string_view::npos) break;
  if (at == std::string_view::npos) return value_error(ctx, KVXUC038E, v, file, text);
  const size_t op_len = v[at + 2] == '=' ? 2 : 1;
  const size_t after = at + 1 + op_len;
  if (after >= v.size()) return value_error(ctx, KVXUC006E, v, file, text);
  if (v[after] != ' ') return value_error(ctx, KVXUC039E, v, file, text);
  const std::string_view name = v.substr(0, at);
  constexpr uint16_t kMaxText = 80;
  if (name.size() > kMaxText) return too_long(ctx, name, file, kMaxText, text);
  const std::string op_text(v.substr(at + 1, op_len));
  uint16_t op = 0;
  if (uint16_t rc = const_to_int(ctx, file, uc_hwop_const, op_text.c_str(), line_of(text), &op)) return rc;
  const std::string_view hw_value = uc_skip_blanks(v.substr(after));
  if (hw_value.empty()) return value_error(ctx, KVXUC006E, v, file, text);
  if (hw_value.size() > kMaxText) return too_long(ctx, hw_value, file, kMaxText, text);
  bytes::field_put(r->name, name);
  r->op = op;
  bytes::field_put(r->value, hw_value);
  ++env.numhwprereqs;
  return 0;
}

uint16_t hwp_unparse(UC_UNPARSE_ARGS) {
  return write_list(ctx, fh, *row, cf, cf->envelope.numhwprereqs, buf_size, buf, progress, step, scale,
                    [&](uint16_t i, std::string& v) {
                      const HW_PREREQ& r = cf->hwp[i];
                      char op[UC_CONST_LEN];
                      if (uint16_t rc = int_to_const(ctx, file, uc_hwop_const, r.op, op)) return rc;
                      v.append(bytes::field_get(r.name)).append(" ").append(op).append(" ");
                      v.append(bytes::field_get(r.value));
                      return uint16_t{0};
                    });
}

// --- SOFTWARE PREREQUISITE ---------------------------------------------------

uint16_t swp_parse(UC_PARSE_ARGS) {
  CF_ENVELOPE& env = cf->envelope;
  SW_PREREQ* r = nullptr;
  if (uint16_t rc = next_record(ctx, cf->swp, cf->swp_count, env.numswprereqs, "UC_SWP_PARSE", "SWP", file, text, &r))
    return rc;
  if (value[0] == '\0') return value_error(ctx, KVXUC006E, value, file, text);
  if (uint16_t rc = co_dot_to_glob(ctx, &r->global_name, value)) {
    co_log2_save(ctx, KVXUC022I, "%s|%s|%hd", value, file, static_cast<short>(line_of(text)));
    return rc;
  }
  // The tokens lie one after the other in the text field, each terminated.
  const std::string_view stored(r->global_name.text, sizeof r->global_name.text);
  if (stored.find_first_of("?*") != std::string_view::npos) {
    co_log2_save(ctx, KVXUC125E, "%s|%s", file, value);
    return UC_ERR_PROFILE;
  }
  ++env.numswprereqs;
  return 0;
}

uint16_t swp_unparse(UC_UNPARSE_ARGS) {
  return write_list(ctx, fh, *row, cf, cf->envelope.numswprereqs, buf_size, buf, progress, step, scale,
                    [&](uint16_t i, std::string& v) {
                      char dotted[DC_GLOB_TEXT_LEN] = {};
                      v = co_glob_to_dot(ctx, dotted, &cf->swp[i].global_name);
                      return uint16_t{0};
                    });
}

// --- DEFAULT TOKEN -----------------------------------------------------------

uint16_t tok_parse(UC_PARSE_ARGS) {
  CF_ENVELOPE& env = cf->envelope;
  DC_TOKEN* t = nullptr;
  if (uint16_t rc = next_record(ctx, cf->tok, cf->tok_count, env.numdeftokens, "UC_TOK_PARSE", "TOK", file, text, &t))
    return rc;
  const std::string_view v(value);
  auto bad = [&] { return value_error(ctx, KVXUC232E, v, file, text); };
  const size_t name_end = v.find_first_of(" =(");
  if (name_end == std::string_view::npos || name_end == 0) return bad();
  const std::string_view name = v.substr(0, name_end);
  constexpr size_t kNameField = sizeof(DC_TOKEN::name);
  if (name.size() >= kNameField) return too_long(ctx, name, file, kNameField - 1, text);
  uint16_t os = CC_TOKEN_ALL_OS;
  std::string_view rest = uc_skip_blanks(v.substr(name_end));
  if (!rest.empty() && rest.front() == '(') {
    const size_t close = rest.find(')');
    constexpr size_t kMaxOs = 12;
    if (close == std::string_view::npos || close - 1 > kMaxOs) return bad();
    const std::string os_text(rest.substr(1, close - 1));
    if (const_to_int(ctx, file, uc_os_const, os_text.c_str(), line_of(text), &os) != 0) return bad();
    rest = uc_skip_blanks(rest.substr(close + 1));
  }
  if (rest.empty() || rest.front() != '=') return bad();
  const std::string_view tok_value = uc_skip_blanks(rest.substr(1));
  if (tok_value.empty()) return bad();
  constexpr size_t kValueField = sizeof(DC_TOKEN::value);
  if (tok_value.size() >= kValueField) return too_long(ctx, tok_value, file, kValueField - 1, text);
  bytes::field_put(t->name, name);
  bytes::field_put(t->value, tok_value);
  t->os = os;
  ++env.numdeftokens;
  return 0;
}

uint16_t tok_unparse(UC_UNPARSE_ARGS) {
  return write_list(ctx, fh, *row, cf, cf->envelope.numdeftokens, buf_size, buf, progress, step, scale,
                    [&](uint16_t i, std::string& v) {
                      const DC_TOKEN& t = cf->tok[i];
                      v = bytes::field_get(t.name);
                      if (cf->envelope.majorvers > 1) {
                        char os[UC_CONST_LEN];
                        if (uint16_t rc = int_to_const(ctx, file, uc_os_const, t.os, os)) return rc;
                        v.append("(").append(os).append(")");
                      }
                      v.append(" = ").append(bytes::field_get(t.value));
                      return uint16_t{0};
                    });
}

// --- REMOTE DIRECTORY --------------------------------------------------------

uint16_t rdir_parse(UC_PARSE_ARGS) {
  CF_ENVELOPE& env = cf->envelope;
  RDIR* record = nullptr;
  if (uint16_t rc =
          next_record(ctx, cf->rdir, cf->rdir_count, env.numremotedirs, "UC_RDIR_PARSE", "RDIR", file, text, &record))
    return rc;
  RdirBlock block{record};
  const size_t rows = uc_table_rows(rdir_tbl);
  uc::SavedPosition saved(ctx);
  bool put_back = false;
  for (size_t n = 0; n < rows; ++n) {
    if (uint16_t rc = saved.save(text)) return rc;
    char* line = nullptr;
    if (uint16_t rc = co_get_text(ctx, CO_TEXT_NEXT, text, &line)) return rc;
    if (line == nullptr || !rdir_line(ctx, file, text, line, block, &put_back)) break;
  }
  // The line that ended the block belongs to the main reader.
  if (put_back)
    if (uint16_t rc = saved.restore(text)) return rc;
  for (size_t row : {size_t{1}, size_t{3}}) {
    if (block.seen[row]) continue;
    co_log2_save(ctx, KVXUC013E, "%s|%s|%hu", uc_kw_for_message(ctx, rdir_tbl[row]), file, line_of(text));
    ++block.errors;
    break;
  }
  if (block.errors > 1) return UC_ERR_PROFILES;
  if (block.errors == 1) return UC_ERR_PROFILE;
  if (env.numremotedirs >= UC_MAX_RDIR) return too_many(ctx, "RDIR", file, UC_MAX_RDIR, text);
  ++env.numremotedirs;
  return 0;
}

uint16_t rdir_unparse(UC_UNPARSE_ARGS) {
  for (uint16_t i = 0; i < cf->envelope.numremotedirs; ++i) {
    if (uint16_t rc = uc_prof_line(ctx, fh, cf->indent, *row, "", buf_size, buf)) return rc;
    const char* record = reinterpret_cast<const char*>(&cf->rdir[i]);
    for (const prof_entry* r = rdir_tbl; r->name[0] != '\0'; ++r) {
      const std::string v(bytes::field_get(record + r->offset, r->size));
      if (v.empty()) continue;
      if (uint16_t rc = uc_prof_line(ctx, fh, cf->indent + 2, *r, v.c_str(), buf_size, buf)) return rc;
    }
    uc_progress_step(progress, step, scale);
  }
  return 0;
}
