// The change-file profile writer and the profile line writer (uc_profwrite.h).
//
// Durability: a named profile is written to a temporary file beside it,
// which the durable replace (co_commit_replace: flush, rename, directory
// flush) puts in its place only after every line reached it. Any failure
// before that, or a kill at any moment, leaves the user's old profile whole;
// the temporary file goes with the replace object.
#include "mora/uc/uc_profwrite.h"

#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/date.h"
#include "mora/co/fileattr.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_akey.h"
#include "platform/file_replace.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kMinFree = 350;     // a full buffer is written when less than this remains
constexpr uint16_t kKeywordCols = 30;

uint16_t flush_buffer(CO_CTX ctx, int32_t fh, char* buf) {
  const size_t used = std::strlen(buf);
  if (used == 0) return 0;
  const uint16_t rc = co_write(ctx, fh, buf, static_cast<uint16_t>(used));
  buf[0] = '\0';
  return rc;
}



struct Progress {
  uc_progress_fn fn;
  uint32_t step = 0;
  uint32_t scale = 0;
};

// Steps: one per record of the lists, the driver part's own, one per row
// of the base table, and one for the end.
Progress start_progress(CO_CTX ctx, const cf_summary* cf, uc_progress_fn fn, uint16_t start, uint16_t end) {
  Progress p{fn};
  if (start == end) return p;
  const CF_ENVELOPE& env = cf->envelope;
  uint32_t steps = uint32_t{env.numremotedirs} + env.numswprereqs + env.numhwprereqs + env.numdeftokens +
                   env.numdynsects + uc_table_rows(prof_tbl) + 1;
  if (env.cftype < UC_CF_TYPES && cf_type_table[env.cftype].prog_drv)
    steps += cf_type_table[env.cftype].prog_drv(ctx, const_cast<cf_summary*>(cf));
  uc_progress_begin(start, end, steps & 0xFFFF, &p.step, &p.scale);
  return p;
}

std::string creation_date(CO_CTX ctx, const CF_DATETIME& d) {
  const prof_const& na = uc_writer_words[UC_WORD_NOT_AVAILABLE];
  if (d.year == 0) return uc_kw_spelling(ctx, na.nls_name, na.name);
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64] = {};
  co_strftime(ctx, text, sizeof text, "%x %X", &local);
  return text;
}

uint16_t write_header(CO_CTX ctx, const char* file, int32_t fh, char* buf, const cf_summary* cf) {
  auto word = [ctx](size_t i) { return uc_kw_spelling(ctx, uc_writer_words[i].nls_name, uc_writer_words[i].name); };
  const std::string date = creation_date(ctx, cf->envelope.creation_date);
  const std::string layout = std::to_string(static_cast<unsigned long>(cf->envelope.majorvers));
  char secure[UC_CONST_LEN];
  const uint16_t has_key = (cf->envelope.flags & CF_FLAG_SECURE_KEY) ? 1 : 0;
  if (uint16_t rc = int_to_const(ctx, file, uc_yes_no_const, has_key, secure)) return rc;
  for (auto [keyword, value] : {std::pair{word(UC_WORD_CREATION_DATE), date.c_str()},
                                std::pair{word(UC_WORD_LAYOUT), layout.c_str()},
                                std::pair{word(UC_WORD_SECURE_KEY), static_cast<const char*>(secure)}})
    if (uint16_t rc = prof_write(ctx, fh, UC_PROF_LINE, keyword, value, UC_PROF_BUF_LEN, buf)) return rc;
  return 0;
}

// The mask of a flags keyword: every bit its constants can set.
uint32_t flags_mask(const prof_const* table) {
  uint32_t mask = 0;
  for (const prof_const* c = table; c->name[0] != '\0'; ++c) mask |= c->value;
  return mask;
}

bool is_flags_row(const prof_entry& row) {
  return row.location == UC_LOC_CF &&
         row.offset == offsetof(cf_summary, envelope) + offsetof(CF_ENVELOPE, flags);
}

// A section's field in the record begins with the pointer to its data.
bool section_empty(const char* field) {
  const void* data = nullptr;
  std::memcpy(&data, field, sizeof data);
  return data == nullptr;
}

// The value of a row without an unparse function; nullopt writes no line.
uint16_t row_value(CO_CTX ctx, const char* file, const prof_entry& row, const char* field, const cf_summary* cf,
                   const uint8_t* session, std::optional<std::string>& out) {
  char text[UC_CONST_LEN] = {};
  switch (row.datatype) {
    case UC_DT_UCHAR: {
      const std::string_view s = bytes::field_get(field, row.size);
      if (!s.empty()) out = std::string(s);
      return 0;
    }
    case UC_DT_USHORT:
      out = std::to_string(bytes::load16le(field));
      return 0;
    case UC_DT_ULONG:
      out = std::to_string(static_cast<unsigned long>(bytes::load32le(field)));
      return 0;
    case UC_DT_UCONST:
    case UC_DT_UCHARCONST: {
      uint16_t v = row.datatype == UC_DT_UCHARCONST ? static_cast<uint8_t>(field[0]) : bytes::load16le(field);
      if (is_flags_row(row)) v = static_cast<uint16_t>(cf->envelope.flags & flags_mask(row.const_tbl));
      if (uint16_t rc = int_to_const(ctx, file, row.const_tbl, v, text)) return rc;
      out = text;
      return 0;
    }
    case UC_DT_GLOB: {
      char dotted[DC_GLOB_TEXT_LEN] = {};
      co_glob_to_dot(ctx, dotted, reinterpret_cast<const dc_glob*>(field));
      if (dotted[0] != '\0') out = dotted;
      return 0;
    }
    case UC_DT_UCTIME: {
      const auto* t = reinterpret_cast<const uint8_t*>(field);
      char hms[16];
      std::snprintf(hms, sizeof hms, "%2.2u:%2.2u:%2.2u", unsigned{t[0]}, unsigned{t[1]}, unsigned{t[2]});
      out = hms;
      return 0;
    }
    case UC_DT_UCDAK: {
      const uint32_t mask = bytes::load32le(field);
      if (mask == 0) return 0;
      if (session == nullptr) {
        out = std::string(bytes::field_get(cf->envelope.dak_name));
        return 0;
      }
      ak_table table;
      uint16_t list[AK_ENTRIES];
      if (uint16_t rc = uc_get_ak_table(ctx, &table, AK_TABLE_DAK, session)) return rc;
      uc_conv_ak(ctx, mask, &table, list);
      if (list[0] != AK_LIST_END) out = std::string(bytes::field_get(table.entry[list[0]].short_name));
      return 0;
    }
    default:
      co_log2_save(ctx, KVXUC008E, "%hu|%s", row.datatype, file);
      return UC_ERR_NO_CONST;
  }
}

}  // namespace

uint16_t uc_prof_write_code(uint16_t rc) {
  if (rc == CO_RC_FILE_NOT_FOUND) return UC_ERR_NOT_FOUND;
  if (rc == DBE_DISK_FULL) return UC_ERR_WRITE_FULL;
  return rc;
}

uint16_t UcProfileOut::open(const char* file) {
  if (buf() == nullptr) {
    co_log2_save(ctx_, KVXUC001E, "%ld", static_cast<long>(UC_PROF_BUF_LEN));
    return UC_ERR_NO_MEMORY;
  }
  file_ = file;
  if (file == nullptr) return co_open(ctx_, nullptr, CO_O_WRONLY, out_.out());
  replace_.emplace(file);
  if (uint16_t rc = co_open(ctx_, replace_->temp().c_str(), CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC | CO_O_TEXT,
                            out_.out()))
    return rc;
  char user[16] = {};
  if (uint16_t rc = co_get_os_user(ctx_, user)) return rc;
  return co_set_owner(ctx_, replace_->temp().c_str(), user);
}

// Standard output stays open; a named profile is closed and put in place.
uint16_t UcProfileOut::finish(uint16_t rc, uc_progress_fn progress, uint16_t end, uint16_t written,
                              const dc_glob& name) {
  if (rc == 0) rc = prof_write(ctx_, fh(), UC_PROF_FLUSH, nullptr, nullptr, UC_PROF_BUF_LEN, buf());
  if (rc == 0 && progress != nullptr) progress(nullptr, 0, end);
  if (file_ == nullptr) return uc_prof_write_code(rc);
  if (rc == 0) rc = out_.close();
  if (rc == 0) rc = co_commit_replace(ctx_, *replace_);
  if (rc == 0) {
    char dotted[DC_GLOB_TEXT_LEN] = {};
    co_glob_to_dot(ctx_, dotted, &name);
    co_log2(ctx_, written, nullptr, CO_MSG_LOG, nullptr, "%s|%s", file_, dotted);
  }
  return uc_prof_write_code(rc);
}

void uc_progress_begin(uint16_t start, uint16_t end, uint32_t steps, uint32_t* step, uint32_t* scale) {
  *step = 0;
  *scale = 0;
  if (start == end) return;
  const uint32_t span = end > start ? end - start : start - end;
  *step = start * steps / span;
  *scale = steps * 100 / span;
}

void uc_progress_step(uc_progress_fn progress, uint32_t* step, uint32_t scale) {
  if (step == nullptr) return;
  ++*step;
  if (progress != nullptr && scale != 0) progress(nullptr, 0, static_cast<uint16_t>(*step * 100 / scale));
}

std::string profile_line(CO_CTX ctx, const char* keyword, const char* value) {
  std::string line;
  if (keyword != nullptr) {
    line = keyword;
    line += ':';
    const uint16_t width = co_mbswidth(ctx, keyword, static_cast<uint16_t>(std::strlen(keyword)));
    if (width < kKeywordCols) line.append(kKeywordCols - width, ' ');
  }
  return line.append(value).append("\n");
}

uint16_t prof_write(CO_CTX ctx, int32_t fh, uint16_t mode, const char* keyword, const char* value,
                    uint16_t buf_size, char* buf) {
  if (mode == UC_PROF_FLUSH) return flush_buffer(ctx, fh, buf);
  if (value == nullptr) return 0;
  const std::string line = profile_line(ctx, keyword, value);
  // Whole lines only: a line that does not fit behind what the buffer holds
  // goes after it, and one longer than the buffer goes on its own.
  if (std::strlen(buf) + line.size() >= buf_size)
    if (uint16_t rc = flush_buffer(ctx, fh, buf)) return rc;
  if (line.size() >= buf_size) return co_write(ctx, fh, line.data(), static_cast<uint16_t>(line.size()));
  std::strcat(buf, line.c_str());
  if (buf_size - std::strlen(buf) < kMinFree) return flush_buffer(ctx, fh, buf);
  return 0;
}

uint16_t uc_prof_line(CO_CTX ctx, int32_t fh, uint16_t indent, const prof_entry& row, const char* value,
                      uint16_t buf_size, char* buf) {
  const std::string keyword = std::string(indent, ' ') + uc_kw_spelling(ctx, row.nls_name, row.name);
  return prof_write(ctx, fh, UC_PROF_LINE, keyword.c_str(), value, buf_size, buf);
}

namespace {

// The rows of `table` that `wanted` takes, in table order.
uint16_t unparse_rows(CO_CTX ctx, const char* file, int32_t fh, char* buf, cf_summary* cf, const prof_entry* table,
                      bool (*wanted)(const prof_entry&), uc_progress_fn progress, uint32_t* step, uint32_t scale,
                      const uint8_t* session) {
  for (const prof_entry* row = table; row != nullptr && row->name[0] != '\0'; ++row) {
    if (!wanted(*row)) continue;
    if (row->unparse != nullptr) {
      if (uint16_t rc = row->unparse(ctx, file, fh, row, UC_PROF_BUF_LEN, buf, cf, progress, step, scale))
        return rc;
    } else {
      const char* base = row->location == UC_LOC_CF ? reinterpret_cast<const char*>(cf)
                                                    : static_cast<const char*>(cf->drv_summary);
      if (base == nullptr) continue;
      // A section whose writer is not there: nothing to write while the
      // record holds none of it, else an error rather than a profile that
      // silently lacks it.
      if (row->datatype == UC_DT_SECTION && section_empty(base + row->offset)) continue;
      std::optional<std::string> value;
      if (uint16_t rc = row_value(ctx, file, *row, base + row->offset, cf, session, value)) return rc;
      if (value && row->count_index < 0)
        if (uint16_t rc = uc_prof_line(ctx, fh, 0, *row, value->c_str(), UC_PROF_BUF_LEN, buf)) return rc;
    }
    uc_progress_step(progress, step, scale);
  }
  return 0;
}

bool any_row(const prof_entry&) { return true; }
bool plain_row(const prof_entry& row) { return row.unparse == nullptr; }
bool block_row(const prof_entry& row) { return row.unparse != nullptr; }
bool before_sections(const prof_entry& row) { return &row != &prof_tbl[UC_ROW_DYNAMIC_SECTION]; }
bool sections(const prof_entry& row) { return &row == &prof_tbl[UC_ROW_DYNAMIC_SECTION]; }

// The record in the order the reader takes it back: a DYNAMIC SECTION
// block ends only at a keyword of no section, and the driver part's plain
// keywords (the CID scripts) are also keywords of a section, so they go
// before the sections; the driver's own blocks, which run to the end of
// the profile, go last.
uint16_t unparse_record(CO_CTX ctx, const char* file, int32_t fh, char* buf, cf_summary* cf, uc_progress_fn progress,
                        uint32_t* step, uint32_t scale, const uint8_t* session) {
  const prof_entry* drv = uc_drv_table(cf->envelope.cftype);
  const std::pair<const prof_entry*, bool (*)(const prof_entry&)> order[] = {
      {prof_tbl, before_sections}, {drv, plain_row}, {prof_tbl, sections}, {drv, block_row}};
  for (const auto& [table, wanted] : order)
    if (uint16_t rc = unparse_rows(ctx, file, fh, buf, cf, table, wanted, progress, step, scale, session)) return rc;
  return 0;
}

}  // namespace

uint16_t profile_unparse(CO_CTX ctx, const char* file, int32_t fh, char* buf, cf_summary* cf,
                         const prof_entry* table, uc_progress_fn progress, uint32_t* step, uint32_t scale,
                         const uint8_t* session) {
  return unparse_rows(ctx, file, fh, buf, cf, table, any_row, progress, step, scale, session);
}

uint16_t uc_write_prof(CO_CTX ctx, const char* file, cf_summary* cf, uc_progress_fn progress, uint16_t start,
                       uint16_t end, uint16_t header, const uint8_t* session) {
  uc_ver_reg(ctx);
  read_keywords(ctx);
  const char* name = file != nullptr ? file : "(stdout)";
  UcProfileOut out(ctx, "UC_PROFBUF");
  if (uint16_t rc = out.open(file)) return uc_prof_write_code(rc);
  char* const buf = out.buf();
  Progress p = start_progress(ctx, cf, progress, start, end);
  uint16_t rc = header ? write_header(ctx, name, out.fh(), buf, cf) : 0;
  if (rc == 0) rc = unparse_record(ctx, name, out.fh(), buf, cf, progress, &p.step, p.scale, session);
  return out.finish(rc, progress, end, KVXUC021I, cf->envelope.global_name);
}
