// The change-file profile reader (uc_profread.h). Every line is the user's
// text: values are measured against their fields before they are copied,
// numbers are checked for range, and a record field is written only while
// the profile has shown no error.
#include "mora/uc/uc_profread.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/elist.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/uc.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_akey.h"
#include "mora/uc/uc_cid.h"
#include "mora/uc/uc_gfn.h"
#include "mora/uc/uc_kwhandlers.h"
#include "mora/uc/uc_profwrite.h"

namespace {

namespace bytes = co::bytes;

// Header and code agree on 348 characters of text per line. A longer line comes back from the read
// as DBE_SMALL_BUF, which read_error turns into a message.
constexpr uint16_t kLineBuf = 350;
constexpr uint16_t kParseStop = 6;  // a parse function's "value missing": the pass stops

// The profile's text reader, closed on every way out.
class ProfileText {
 public:
  explicit ProfileText(CO_CTX ctx) : ctx_(ctx) {}
  // Runs after a failed open too, so info_ starts zeroed. Copying is forbidden because two copies
  // would close the same reader twice.
  ~ProfileText() { co_close_text(ctx_, &info_); }
  ProfileText(const ProfileText&) = delete;
  ProfileText& operator=(const ProfileText&) = delete;

  // 0, UC_ERR_NO_PROFILE, or the open's code. Nothing is logged.
  uint16_t open(const char* file) {
    const uint16_t rc = co_open_text(ctx_, file, &info_, buf_, sizeof buf_, "#", CO_TEXT_TRIM | CO_TEXT_QUIET);
    return rc == CO_RC_FILE_NOT_FOUND ? UC_ERR_NO_PROFILE : rc;
  }
  // The first (restart) or next line, null at the end: 0 or the read's code.
  uint16_t next(bool restart, char** line) {
    return co_get_text(ctx_, restart ? CO_TEXT_FIRST : CO_TEXT_NEXT, &info_, line);
  }
  // Parse functions get this to read the further lines of their own block. They move the same
  // position on, so the main loop goes on behind the block.
  S_READ_INFO* info() { return &info_; }
  uint16_t line() const { return info_.line_count; }

 private:
  CO_CTX ctx_;
  S_READ_INFO info_{};
  char buf_[kLineBuf];
};

std::string_view skip_blanks(const char* s) { return s + std::strspn(s, " \t"); }

// One object serves one read. The first pass leaves the driver table and the list counters that
// the second pass depends on, and errors_ links everything after that: it stops the stores and
// decides the return code.
class Reader {
 public:
  Reader(CO_CTX ctx, const char* file, cf_summary* cf, const uint8_t* session, uc_progress_fn progress)
      : ctx_(ctx), file_(file), cf_(cf), session_(session), progress_(progress), text_(ctx) {}

  uint16_t run(uint16_t start, uint16_t end);
  bool parsed_any() const { return parsed_any_; }

 private:
  uint16_t read_error(uint16_t rc);
  uint16_t next_line(bool restart, char** line, char** value);
  uint16_t first_pass(uint32_t* steps);
  uint16_t second_pass();
  uint16_t final_checks();
  void judge_conditioning();
  const prof_entry* find_first_pass(const char* keyword) const;
  char* field_of(const prof_entry& row) const;
  void count(const prof_entry& row);
  uint16_t take_type(const char* keyword, const char* value);
  // Converts the value of a row without a parse function; false after an error.
  bool convert(const prof_entry& row, const char* value);
  bool convert_number(const prof_entry& row, std::string_view value, char* field);
  bool convert_dak(std::string_view value, char* field);
  void store(char* field, const void* data, size_t len) const;
  void error(uint16_t msg, std::string_view text);

  CO_CTX ctx_;
  const char* file_;
  cf_summary* cf_;
  const uint8_t* session_;
  uc_progress_fn progress_;
  ProfileText text_;
  prof_entry* drv_ = nullptr;  // the type's driver table once the type is known
  bool type_known_ = false;
  bool parsed_any_ = false;
  // Set by convert_number for a COST line; while it is false, final_checks lets uc_assign_cost
  // supply the cost.
  bool cost_given_ = false;
  uint32_t flags_ = 0;  // the flag keywords' bits, gathered over the read
  // Beyond counting, this is the gate for store: once it is not 0 the values are still converted,
  // so that their messages appear, but no longer written.
  unsigned errors_ = 0;
  // Progress position and scale. Both stay 0 when the caller gives no rising start and end range.
  uint32_t step_ = 0;
  uint32_t scale_ = 0;
};

uint16_t Reader::read_error(uint16_t rc) {
  if (rc != DBE_SMALL_BUF) return rc;
  // The count still stands at the last line that was read, so the line that did not fit is one
  // further.
  co_log2_save(ctx_, KVXUC035E, "%s|%hd", file_, static_cast<short>(text_.line() + 1));
  return UC_ERR_PROFILE;
}

// The next line, its blanks compressed; when it has a colon the keyword
// ends there and `value` points behind it, else `value` is null. 0 with a
// null line at the end, or the read's code.
uint16_t Reader::next_line(bool restart, char** line, char** value) {
  *value = nullptr;
  if (uint16_t rc = text_.next(restart, line)) return read_error(rc);
  if (*line == nullptr) return 0;
  // Compressing comes before the split, so "GLOBAL   NAME" matches the table row. The value is
  // compressed by the same call.
  compress_kw_blanks(ctx_, *line);
  // Only the first colon splits: "LOCAL NAME: a:b" gives the value " a:b". A blank before the
  // colon stays in the keyword, which then matches no row.
  if (char* colon = std::strchr(*line, ':')) {
    *colon = '\0';
    *value = colon + 1;
  }
  return 0;
}

void Reader::error(uint16_t msg, std::string_view text) {
  // The text may be a view without a terminator of its own, hence the explicit length.
  co_log2_save(ctx_, msg, "%.*s|%s|%hu", static_cast<int>(text.size()), text.data(), file_, text_.line());
  ++errors_;
}

const prof_entry* Reader::find_first_pass(const char* keyword) const {
  // drv_ is null until take_type has run. A driver keyword that stands before CHANGE FILE TYPE is
  // therefore not found here and not counted.
  for (const prof_entry* table : {static_cast<const prof_entry*>(prof_tbl), static_cast<const prof_entry*>(drv_)})
    for (const prof_entry* row = table; row != nullptr && row->name[0] != '\0'; ++row)
      if (uc_kw_is(*row, keyword)) return row;
  return nullptr;
}

// The row's location chooses the base: the record itself or its driver part. The result is null
// when there is no driver part, and store then writes nothing.
char* Reader::field_of(const prof_entry& row) const {
  char* base = row.location == UC_LOC_CF ? reinterpret_cast<char*>(cf_) : static_cast<char*>(cf_->drv_summary);
  return base == nullptr ? nullptr : base + row.offset;
}

// Call it only for rows whose count_index is not negative. That index is a byte offset from the
// same base as the field, so three REMOTE DIRECTORY lines leave 3 in rdir_count.
void Reader::count(const prof_entry& row) {
  char* base = row.location == UC_LOC_CF ? reinterpret_cast<char*>(cf_) : static_cast<char*>(cf_->drv_summary);
  if (base == nullptr) return;
  char* counter = base + row.count_index;
  bytes::store16le(counter, static_cast<uint16_t>(bytes::load16le(counter) + 1));
}

uint16_t Reader::take_type(const char* keyword, const char* value) {
  // A type keyword in its built-in spelling makes later messages name keywords the built-in way
  // too. uc_read_prof takes the flag back after the read.
  if (std::strcmp(prof_tbl[UC_ROW_CFTYPE].name, keyword) == 0)
    uc_set_spelling_flags(ctx_, uc_spelling_flags(ctx_) | UC_SPELL_READ_BUILTIN);
  std::string v(skip_blanks(value));
  // The type must be in the envelope before the lines below, which index the type table with it.
  // The null progress arguments keep this pass from reporting steps.
  if (uint16_t rc = cft_parse(ctx_, file_, text_.info(), v.data(), cf_, nullptr, nullptr, 0)) return rc;
  const cf_type_entry& type = cf_type_table[cf_->envelope.cftype];
  // The driver part has to exist before the first pass meets driver list keywords, since count
  // writes their counters into it.
  if (type.new_drv) type.new_drv(ctx_, cf_);
  cf_->envelope.classification = type.classification;
  drv_ = uc_drv_table(cf_->envelope.cftype);
  type_known_ = true;
  return 0;
}

// Counts the list keywords and reads the type. Keywords found nowhere and
// lines without a colon wait for the second pass.
uint16_t Reader::first_pass(uint32_t* steps) {
  // Section parse functions do not run in this pass, so the lines inside a block are looked up
  // here like all others.
  for (bool restart = true;; restart = false) {
    char *line = nullptr, *value = nullptr;
    if (uint16_t rc = next_line(restart, &line, &value)) return rc;
    if (line == nullptr) break;
    if (value == nullptr) continue;
    const prof_entry* row = find_first_pass(line);
    if (row == nullptr) continue;
    if (row->count_index >= 0) {
      count(*row);
      // One step per list line. run scales the progress by this total, and the second pass reports
      // a step for such lines.
      ++*steps;
    }
    // Only the first type line is taken. A second one is left to the second pass, which reports it
    // as a repeated keyword.
    if (row == &prof_tbl[UC_ROW_CFTYPE] && !type_known_)
      if (uint16_t rc = take_type(line, value)) return rc;
  }
  if (type_known_) return 0;
  co_log2_save(ctx_, KVXUC013E, "%s|%s|%hd", uc_kw_for_message(ctx_, prof_tbl[UC_ROW_CFTYPE]), file_,
               static_cast<short>(text_.line()));
  return UC_ERR_NO_TYPE;
}

void Reader::store(char* field, const void* data, size_t len) const {
  if (field != nullptr && errors_ == 0) std::memcpy(field, data, len);
}

bool Reader::convert_number(const prof_entry& row, std::string_view value, char* field) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The whole value must be digits: "12x" and "-5" are refused. 4294967295 is still accepted and
  // 4294967296 is not.
  if (ec != std::errc() || end != value.data() + value.size() || n > UINT32_MAX) {
    error(KVXUC003E, value);
    return false;
  }
  if (row.datatype == UC_DT_USHORT) {
    const uint16_t v = static_cast<uint16_t>(n);
    store(field, &v, sizeof v);
  } else {
    const uint32_t v = static_cast<uint32_t>(n);
    store(field, &v, sizeof v);
  }
  // The row's address identifies COST, so a driver keyword with a number does not count. "COST: 0"
  // is a given cost and is not replaced by final_checks.
  if (&row == &prof_tbl[UC_ROW_COST]) cost_given_ = true;
  return true;
}

// With a session the name is looked up in the server's key table and becomes a mask. Without one
// the mask is 1 and the name itself is kept in dak_name.
bool Reader::convert_dak(std::string_view value, char* field) {
  constexpr size_t kMaxDak = 9;
  if (value.size() > kMaxDak) {
    co_log2_save(ctx_, KVXUC012E, "%.*s|%zu|%s|%zu|%hu", static_cast<int>(value.size()), value.data(), value.size(),
                 file_, kMaxDak, text_.line());
    ++errors_;
    return false;
  }
  uint32_t mask = 1;
  if (session_ != nullptr) {
    ak_table table;
    // One byte more than the longest name and zeroed, because string_view's copy adds no
    // terminator.
    char name[kMaxDak + 1] = {};
    value.copy(name, value.size());
    if (uc_get_ak_table(ctx_, &table, AK_TABLE_DAK, session_) != 0 || uc_conv_sh(ctx_, name, &table, &mask) != 0) {
      error(KVXUC311E, value);
      return false;
    }
  } else if (errors_ == 0) {
    bytes::field_put(cf_->envelope.dak_name, value);
  }
  store(field, &mask, sizeof mask);
  return true;
}

bool Reader::convert(const prof_entry& row, const char* value) {
  const std::string_view v(value);
  char* field = field_of(row);
  switch (row.datatype) {
    case UC_DT_UCHAR:
      // The field needs a byte for its terminator: LOCAL NAME has size 256, takes 255 characters
      // and refuses 256. The message names the limit without the terminator.
      if (v.size() >= row.size) {
        co_log2_save(ctx_, KVXUC012E, "%s|%zu|%s|%hu|%hu", value, v.size(), file_,
                     static_cast<uint16_t>(row.size - 1), text_.line());
        ++errors_;
        return false;
      }
      if (field != nullptr && errors_ == 0) bytes::field_put(field, row.size, v);
      return true;
    case UC_DT_USHORT:
    case UC_DT_ULONG:
      return convert_number(row, v, field);
    case UC_DT_UCONST:
    case UC_DT_UCHARCONST: {
      uint16_t c = 0;
      // const_to_int has already logged the problem, so it is only counted here.
      if (const_to_int(ctx_, file_, row.const_tbl, value, text_.line(), &c) != 0) {
        ++errors_;
        return false;
      }
      // REMOVABLE, ACTIVABLE, INTERACTIVE, AUTHORIZE and SW HISTORY RESET share this one field.
      // Their bits are gathered in flags_ and the whole sum is stored each time. Storing c alone
      // would lose the earlier answers: "REMOVABLE: NO" followed by "INTERACTIVE: NO" would end as
      // 0.
      if (field == reinterpret_cast<char*>(&cf_->envelope.flags)) {
        flags_ |= c;
        store(field, &flags_, sizeof flags_);
      } else if (row.datatype == UC_DT_UCHARCONST) {
        const uint8_t b = static_cast<uint8_t>(c);
        store(field, &b, 1);
      } else {
        store(field, &c, sizeof c);
      }
      return true;
    }
    case UC_DT_GLOB: {
      dc_glob g{};
      if (co_dot_to_glob(ctx_, &g, value) != 0) {
        error(KVXUC026E, v);
        return false;
      }
      store(field, &g, sizeof g);
      return true;
    }
    case UC_DT_UCTIME: {
      mrx_time t{};
      if (co_parse_time(ctx_, value, &t) != 0) {
        error(KVXUC256E, v);
        return false;
      }
      const uint8_t hms[4] = {t.hour, t.minute, t.second, 0};
      store(field, hms, sizeof hms);
      return true;
    }
    case UC_DT_UCDAK:
      return convert_dak(v, field);
    // Also reached by a row that needs a parse function but has none, since second_pass sends rows
    // without one here.
    default:
      co_log2_save(ctx_, KVXUC007E, "%hu|%s", row.datatype, file_);
      ++errors_;
      return false;
  }
}

// Converts or parses every line. The search for a keyword starts at the row
// of the previous match and wraps at the tables' ends, so a profile in
// table order finds each keyword at once.
uint16_t Reader::second_pass() {
  const size_t n_base = uc_table_rows(prof_tbl);
  // Both tables are searched as one row of indexes, the base rows first and the driver rows from
  // n_base on. A type without a driver table adds 0 rows.
  const size_t n_rows = n_base + uc_table_rows(drv_);
  auto row_at = [&](size_t i) -> const prof_entry& { return i < n_base ? prof_tbl[i] : drv_[i - n_base]; };
  std::unique_ptr<uint16_t[]> seen(new (std::nothrow) uint16_t[n_rows]());
  if (!seen) {
    co_log2_save(ctx_, KVXUC001E, "%ld", static_cast<long>(n_rows * sizeof(uint16_t)));
    return UC_ERR_NO_MEMORY;
  }
  bool global_name_met = false;
  size_t prev = 0;
  for (bool restart = true;; restart = false) {
    char *line = nullptr, *rest = nullptr;
    if (uint16_t rc = next_line(restart, &line, &rest)) return rc;
    if (line == nullptr) break;
    if (rest == nullptr) {
      error(KVXUC004E, line);
      continue;
    }
    // With 30 rows and prev at 28 the order is 28, 29, 0, 1 and so on. Starting at prev itself
    // finds a repeated list keyword at once. If both tables hold a spelling, the row reached first
    // wins.
    size_t i = 0;
    while (i < n_rows && !uc_kw_is(row_at((prev + i) % n_rows), line)) ++i;
    if (i == n_rows) {
      error(KVXUC005E, line);
      continue;
    }
    prev = (prev + i) % n_rows;
    const prof_entry& row = row_at(prev);
    // Noted before the checks below, so a GLOBAL NAME line with an empty value gets its own error
    // and is not reported as missing as well.
    if (prev == UC_ROW_GLOBAL_NAME) global_name_met = true;
    // A keyword without a counter may come once. PRODUCT is the exception: it has no counter but
    // may repeat.
    if (row.count_index < 0 && prev != UC_ROW_PRODUCT && seen[prev]) {
      error(KVXUC032E, line);
      continue;
    }
    seen[prev] = 1;
    std::string value(skip_blanks(rest));
    // A section keyword may stand alone, as in "PRODUCT:", because its content is on the lines
    // that follow.
    if (value.empty() && row.datatype != UC_DT_SECTION) {
      error(KVXUC006E, line);
      continue;
    }
    if (row.parse != nullptr) {
      // Set before the call, so that a parse function that fails halfway still makes uc_read_prof
      // empty the record.
      parsed_any_ = true;
      const uint16_t rc = row.parse(ctx_, file_, text_.info(), value.data(), cf_, progress_, &step_, scale_);
      if (rc != 0) {
        // UC_ERR_PROFILES already stands for several errors. Counting it as 2 makes the pass
        // return that code even if nothing else goes wrong.
        errors_ += rc == UC_ERR_PROFILES ? 2 : 1;
        if (rc == UC_PARSE_STOP_ONE) break;
        if (rc == kParseStop) {
          co_log2_save(ctx_, KVXUC006E, "%s|%s|%hu", line, file_, text_.line());
          break;
        }
        // These three codes mean a fault in the profile text, and reading goes on to find more.
        // Any other code ends the read at once.
        if (rc != UC_ERR_BAD_CONST && rc != UC_ERR_PROFILE && rc != UC_ERR_PROFILES) return rc;
      }
    } else {
      convert(row, value.c_str());
    }
    if (row.count_index >= 0) uc_progress_step(progress_, &step_, scale_);
  }
  // Tested before the error count, so a missing GLOBAL NAME gives UC_ERR_PROFILE however many
  // errors there were.
  if (!global_name_met) {
    co_log2_save(ctx_, KVXUC013E, "%s|%s|%hd", uc_kw_for_message(ctx_, prof_tbl[UC_ROW_GLOBAL_NAME]), file_,
                 static_cast<short>(text_.line()));
    return UC_ERR_PROFILE;
  }
  if (errors_ > 1) return UC_ERR_PROFILES;
  return errors_ == 1 ? UC_ERR_PROFILE : 0;
}

// The change file's own name, then every software prerequisite's, as
// change-file names (in the server's catalog with a session).
uint16_t Reader::final_checks() {
  if (!cost_given_) uc_assign_cost(ctx_, cf_);
  if (uint16_t rc = uc_check_cf_name(ctx_, &cf_->envelope.global_name, session_)) return rc;
  const uint16_t flags = session_ != nullptr ? UC_GFN_CF | UC_GFN_CHECK : UC_GFN_CF;
  for (uint16_t i = 0; i < cf_->envelope.numswprereqs; ++i) {
    char dotted[DC_GLOB_TEXT_LEN] = {};
    co_glob_to_dot(ctx_, dotted, &cf_->swp[i].global_name);
    // The built key is not needed afterwards; only the return code of the check counts.
    cat_entry_key key{};
    if (uint16_t rc = uc_build_gfn(ctx_, dotted, CLASS_SOFTWARE, &key, flags, session_)) return rc;
  }
  return 0;
}

// Whether the change file is wholly (2) or partly (1) conditioned, or not
// at all (0). The driver part's commands (a CID part's scripts, the general
// part's nine commands) count as commands of the change file; an object
// outside every dynamic section has an empty section name.
void Reader::judge_conditioning() {
  CF_ENVELOPE& env = cf_->envelope;
  if (env.numdynsects == 0 && env.cond_length == 0) {
    env.to_be_cut = 0;
    return;
  }
  // Commands of the change file itself lie outside every section, so a single one rules out 2. So
  // does a condition without any dynamic section, which gives 1.
  bool all = env.prereq_cmd[0] == '\0' && env.postreq_cmd[0] == '\0' && env.numdynsects != 0;
  // A CID change file's own scripts run whatever its sections say.
  if (uc_drv_table(env.cftype) == cid_prof_tbl) all = all && uc_cid_scripts_empty(cf_);
  if (uc_drv_table(env.cftype) == ag_prof_tbl) all = all && uc_ag_commands_empty(cf_);
  if (const DC_LIST* objects = uc_dyn_obj_list(ctx_))
    for (const DC_LIST_ELEMENT* e = objects->first; all && e != nullptr; e = e->next)
      all = static_cast<const char*>(e->data)[0] != '\0';
  env.to_be_cut = all ? 2 : 1;
}

uint16_t Reader::run(uint16_t start, uint16_t end) {
  // Opened before the record is touched, so a missing profile leaves the record as it was.
  if (uint16_t rc = text_.open(file_)) return rc;
  uc_new_cf(ctx_, cf_, 0, 0);
  uint32_t steps = 0;
  if (uint16_t rc = first_pass(&steps)) return rc;
  // Fits the steps into the caller's range. With start 20, end 60 and 10 steps, step_ is 5 and
  // scale_ is 25: step_ * 100 / scale_ begins at 20 and is 60 after ten steps.
  if (start != end && end > start) {
    step_ = start * steps / (end - start);
    scale_ = steps * 100 / (end - start);
  }
  if (uint16_t rc = second_pass()) return rc;
  if (uint16_t rc = final_checks()) return rc;
  judge_conditioning();
  return 0;
}

}  // namespace

uint16_t uc_read_prof(CO_CTX ctx, const char* file, cf_summary* cf, const uint8_t* session, uc_progress_fn progress,
                      uint16_t start, uint16_t end) {
  uc_ver_reg(ctx);
  // The translated spellings must be loaded before the first keyword is compared.
  read_keywords(ctx);
  uint16_t rc;
  bool parsed_any;
  {
    Reader reader(ctx, file, cf, session, progress);
    rc = reader.run(start, end);
    parsed_any = reader.parsed_any();
  }  // the profile is closed here
  uc_set_spelling_flags(ctx, uc_spelling_flags(ctx) & ~UC_SPELL_READ_BUILTIN);
  if (rc != 0 && parsed_any) uc_clear_cf(ctx, cf);
  // judge_conditioning walks this list, so it can be freed only after run has returned.
  if (DC_LIST* objects = uc_dyn_obj_list(ctx)) co_free_list(ctx, objects);
  if (progress != nullptr) progress(nullptr, 0, end);
  return rc;
}

uint16_t uc_read_cft_prof(CO_CTX ctx, const char* file, uint16_t* cftype) {
  uc_ver_reg(ctx);
  read_keywords(ctx);
  ProfileText text(ctx);
  if (uint16_t rc = text.open(file)) return rc;
  const prof_entry& row = prof_tbl[UC_ROW_CFTYPE];
  for (bool restart = true;; restart = false) {
    char* line = nullptr;
    if (uint16_t rc = text.next(restart, &line)) {
      if (rc != DBE_SMALL_BUF) return rc;
      co_log2_save(ctx, KVXUC035E, "%s|%hd", file, static_cast<short>(text.line() + 1));
      return UC_ERR_PROFILE;
    }
    if (line == nullptr) break;
    char* colon = std::strchr(line, ':');
    if (colon == nullptr) continue;
    *colon = '\0';
    if (!uc_kw_is(row, line)) continue;
    // cft_parse writes into a record, so it gets a temporary one, of which only the type is kept.
    // The first type line ends the search.
    auto cf = std::make_unique<cf_summary>();
    std::string value(skip_blanks(colon + 1));
    if (uint16_t rc = cft_parse(ctx, file, text.info(), value.data(), cf.get(), nullptr, nullptr, 0)) return rc;
    *cftype = cf->envelope.cftype;
    return 0;
  }
  co_log2_save(ctx, KVXUC013E, "%s|%s|%hd", uc_kw_for_message(ctx, row), file, static_cast<short>(text.line()));
  return UC_ERR_NO_TYPE;
}
