// The plan profile reader (uc_plnprof.h). Every line is the user's text:
// values are measured against their fields before they are copied, numbers
// are checked for range, and an entry reaches the plan only when it is
// complete (ENTRY, ID and FUNCTION read).
//
// State of one read: the part (common or entry), the seen keywords, the
// open entry (which owns its vector buffer until it is appended), the
// number of default ids given and the error count.
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/cond.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/co/textread.h"
#include "mora/db/db_rc.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_akey.h"
#include "mora/uc/uc_gfn.h"
#include "mora/uc/uc_plnopts.h"
#include "mora/uc/uc_plnprof.h"
#include "mora/uc/uc_plntab.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kLineBuf = 350;
constexpr size_t kMaxId = 15, kMaxDescription = 243, kMaxDak = 8, kMaxCondition = 255, kMaxDestName = 63;
constexpr const char kTermProc[] = "TERMPROC";

std::string_view skip_blanks(std::string_view s) {
  s.remove_prefix(std::min(s.find_first_not_of(" \t"), s.size()));
  return s;
}

// The arguments of a FUNCTION value, quotes removed: false when a quote is
// misplaced (an empty quoted text, no closing quote, a closing quote that
// is not followed by a blank except in the last argument).
bool split_arguments(std::string_view text, std::vector<std::string>& out) {
  text = skip_blanks(text);
  std::string arg;
  bool in_arg = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ') {
      if (in_arg) out.push_back(arg);
      arg.clear();
      in_arg = false;
      i = text.find_first_not_of(" \t", i);
      if (i == std::string_view::npos) break;
      continue;
    }
    if (c != '"') {
      arg += c;
      in_arg = true;
      ++i;
      continue;
    }
    const size_t close = text.find('"', i + 1);
    if (close == std::string_view::npos || close == i + 1) return false;
    arg.append(text.substr(i + 1, close - i - 1));
    in_arg = true;
    i = close + 1;
    if (i < text.size() && text[i] != ' ') {
      // Text right behind the closing quote is an argument of its own in
      // the last argument only.
      if (text.find(' ', i) != std::string_view::npos) return false;
      out.push_back(arg);
      arg.clear();
    }
  }
  if (in_arg || !arg.empty()) out.push_back(arg);
  return true;
}

bool valid_id(std::string_view id) {
  if (!id.empty() && id.front() == '$') id.remove_prefix(1);
  if (id.empty()) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c)) return false;
  return true;
}

class PlanReader {
 public:
  PlanReader(CO_CTX ctx, const char* file, pln_summary* plan, const uint8_t* session, bool immediate)
      : ctx_(ctx), file_(file), plan_(plan), session_(session), immediate_(immediate) {}
  ~PlanReader() {
    co_close_text(ctx_, &info_);
    release_open_vector();
  }
  PlanReader(const PlanReader&) = delete;
  PlanReader& operator=(const PlanReader&) = delete;

  uint16_t run();

 private:
  enum class Step { next, stop, end };

  uint16_t line() const { return info_.line_count; }
  void vreport(uint16_t msg, const char* format, va_list ap);
  void report(uint16_t msg, const char* format, ...);
  void error(uint16_t msg, const char* format, ...);
  void error_at(uint16_t msg) { error(msg, "%s|%hu", file_, line()); }
  void error_value(uint16_t msg, std::string_view text) {
    error(msg, "%.*s|%s|%hu", static_cast<int>(text.size()), text.data(), file_, line());
  }
  void error_too_long(std::string_view value, size_t max) {
    error(KVXUC012E, "%.*s|%hu|%s|%hu|%hu", static_cast<int>(value.size()), value.data(),
          static_cast<uint16_t>(value.size()), file_, static_cast<uint16_t>(max), line());
  }
  Step common_line(const std::string& keyword, std::string_view value, uint16_t* rc);
  Step entry_line(const std::string& keyword, std::string_view value, bool reported, uint16_t* rc);
  void store_common(size_t row, std::string_view value);
  Step store_entry(size_t row, std::string_view value, uint16_t* rc);
  Step store_id(std::string_view value, uint16_t* rc);
  void store_function(std::string_view value);
  Step store_condition(std::string_view value);
  void give_default_id();
  uint16_t append_open();
  void release_open_vector();
  bool entry_complete() const {
    return entry_seen_[UC_PKW_ENTRY] && entry_seen_[UC_PKW_ID] && entry_seen_[UC_PKW_FUNCTION];
  }
  void default_destination() {
    if (!entry_seen_[UC_PKW_DESTINATION] && open_.block.destination[0][0] == '\0')
      bytes::field_put(open_.block.destination[0], 64, uc_dest_words[0].name);
  }
  uint16_t finish();

  CO_CTX ctx_;
  const char* file_;
  pln_summary* plan_;
  const uint8_t* session_;
  bool immediate_;
  S_READ_INFO info_{};
  char buf_[kLineBuf];
  bool common_part_ = true;
  bool common_seen_[UC_PKW_COMMON_ROWS] = {};
  bool entry_seen_[UC_PKW_ENTRY_ROWS] = {};
  pln_entry_info open_{};
  int32_t defaults_ = 0;
  unsigned errors_ = 0;
};

void PlanReader::vreport(uint16_t msg, const char* format, va_list ap) {
  char inserts[1024];
  std::vsnprintf(inserts, sizeof inserts, format, ap);
  if (immediate_)
    co_log2(ctx_, msg, nullptr, CO_MSG_LOG, nullptr, "%s", inserts);
  else
    co_log2_save(ctx_, msg, "%s", inserts);
}

void PlanReader::report(uint16_t msg, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vreport(msg, format, ap);
  va_end(ap);
}

void PlanReader::error(uint16_t msg, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vreport(msg, format, ap);
  va_end(ap);
  ++errors_;
}

void PlanReader::release_open_vector() {
  if (open_.vector != nullptr) co_free_int(ctx_, open_.vector, "uc_read_pln_prof");
  open_.vector = nullptr;
}

uint16_t PlanReader::append_open() {
  default_destination();
  if (co_add_element(ctx_, &plan_->list_block, plan_->list_block.last, &open_, sizeof open_, CO_LIST_AFTER) != 0)
    return UC_ERR_NO_MEMORY;
  ++plan_->entry_count;
  open_ = pln_entry_info{};  // the list owns the vector now
  std::memset(entry_seen_, 0, sizeof entry_seen_);
  return 0;
}

void PlanReader::give_default_id() {
  std::memset(open_.block.id, 0, sizeof open_.block.id);
  set_default_id(ctx_, ++defaults_, open_.block.id);
}

void PlanReader::store_common(size_t row, std::string_view value) {
  cat_entry& cat = plan_->cat;
  const std::string text(value);
  switch (row) {
    case UC_PKW_GLOBAL_NAME:
      if (co_dot_to_glob(ctx_, &cat.glob, text.c_str()) != 0) error_value(KVXUC026E, value);
      return;
    case UC_PKW_DESCRIPTION:
      if (value.size() > kMaxDescription) return error_too_long(value, kMaxDescription);
      bytes::field_put(cat.description, value);
      return;
    case UC_PKW_SEVERITY: {
      uint64_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.front() == '-' || ec != std::errc() || end != value.data() + value.size() || n > UINT16_MAX)
        return error_value(KVXUC003E, value);
      plan_->term_errlevel = static_cast<uint16_t>(n);
      return;
    }
    case UC_PKW_RECURSION: {
      uint16_t v = 0;
      if (const_to_int(ctx_, file_, uc_recursion_words, text.c_str(), line(), &v) != 0) {
        ++errors_;
        return;
      }
      plan_->recursion_type = v;
      return;
    }
    case UC_PKW_DAK: {
      if (value.size() > kMaxDak) return error_too_long(value, kMaxDak);
      if (session_ == nullptr) {
        bytes::field_put(plan_->dak_name, value);
        cat.dak_mask = 1;
        return;
      }
      ak_table table;
      char name[kMaxDak + 1] = {};
      value.copy(name, value.size());
      if (uc_get_ak_table(ctx_, &table, AK_TABLE_DAK, session_) != 0 ||
          uc_conv_sh(ctx_, name, &table, &cat.dak_mask) != 0) {
        co_log2_save(ctx_, KVXUC311E, "%.*s|%s|%hu", static_cast<int>(value.size()), value.data(), file_, line());
        ++errors_;
      }
      return;
    }
    default:
      return;
  }
}

PlanReader::Step PlanReader::common_line(const std::string& keyword, std::string_view value, uint16_t* rc) {
  const int row = uc_pln_keyword(pln_common_kw, keyword.c_str());
  if (row >= 0) {
    if (common_seen_[row]) {
      error_value(KVXUC032E, keyword);
      return Step::next;
    }
    common_seen_[row] = true;
    if (value.empty())
      error_value(KVXUC006E, keyword);
    else
      store_common(static_cast<size_t>(row), value);
    return Step::next;
  }
  common_part_ = false;
  const bool known = uc_pln_keyword(pln_entry_kw, keyword.c_str()) >= 0;
  if (!known) error_value(KVXUC005E, keyword);
  if (!common_seen_[UC_PKW_GLOBAL_NAME]) {
    const pln_keyword& gn = pln_common_kw[UC_PKW_GLOBAL_NAME];
    report(KVXUC258E, "%s|%s|%hd", uc_kw_spelling(ctx_, gn.nls_name, gn.name), file_, static_cast<short>(line()));
    *rc = UC_PLN_ERROR;
    return Step::end;
  }
  return entry_line(keyword, value, !known, rc);
}

PlanReader::Step PlanReader::entry_line(const std::string& keyword, std::string_view value, bool reported,
                                        uint16_t* rc) {
  const int found = uc_pln_keyword(pln_entry_kw, keyword.c_str());
  if (found < 0) {
    if (!reported) error_value(KVXUC005E, keyword);
    return Step::next;
  }
  const size_t row = static_cast<size_t>(found);
  if (row == UC_PKW_ENTRY && entry_complete())
    if ((*rc = append_open()) != 0) return Step::end;
  if (entry_seen_[row]) {
    const bool started = entry_seen_[UC_PKW_ID] || entry_seen_[UC_PKW_FUNCTION] || entry_seen_[UC_PKW_DESTINATION];
    if (row != UC_PKW_ENTRY || !started) {
      error_at(KVXUC260E);
      return Step::next;
    }
    // A new entry behind an incomplete one: the read fails, and the next
    // entry is read on.
    error_at(KVXUC259E);
    release_open_vector();
    open_ = pln_entry_info{};
    std::memset(entry_seen_, 0, sizeof entry_seen_);
  }
  entry_seen_[row] = true;
  if (value.empty() && row != UC_PKW_ENTRY && row != UC_PKW_ID) {
    error_value(KVXUC006E, keyword);
    return Step::next;
  }
  return store_entry(row, value, rc);
}

PlanReader::Step PlanReader::store_id(std::string_view value, uint16_t* rc) {
  if (value.size() > kMaxId) {
    error_too_long(value, kMaxId);
    return Step::stop;
  }
  if (value.empty()) {
    give_default_id();
    return Step::next;
  }
  if (value == kTermProc) {
    error_at(KVXUC314E);
    return Step::next;
  }
  if (!valid_id(value)) {
    error_value(KVXUC322E, value);
    return Step::next;
  }
  char id[16] = {};
  value.copy(id, value.size());
  if (co_chkone_list(ctx_, plan_->list_block.first, plan_->list_block.last,
                     static_cast<int16_t>(offsetof(pln_entry_info, block) + offsetof(pln_block, id)), sizeof id,
                     id) != 0) {
    report(KVXUC271E, "%s|%s|%hu", id, file_, line());
    *rc = UC_PLN_LIST;
    return Step::end;
  }
  std::memcpy(open_.block.id, id, sizeof id);
  return Step::next;
}

uint16_t func_parse(CO_CTX ctx, const uint8_t* session, const char* file, std::string_view value,
                    pln_entry_info* entry, pln_summary* plan) {
  const size_t blank = value.find(' ');
  std::string word(value.substr(0, blank));
  co_upper_string(ctx, word.data());
  const pln_function_table* row = uc_find_function(word.c_str());
  if (row == nullptr) {
    co_log2(ctx, KVXUC270E, nullptr, CO_MSG_LOG, nullptr, "%s", word.c_str());
    co_log2(ctx, KVXUC323I, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return UC_PLN_ERROR;
  }
  std::vector<std::string> words{word};
  if (blank != std::string_view::npos && !split_arguments(value.substr(blank + 1), words)) {
    co_log2(ctx, KVXUC343E, nullptr, CO_MSG_LOG, nullptr, "%s", file);
    return UC_PLN_ERROR;
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  parsed_args args{};
  args.next_arg = 1;
  if (uint16_t rc = parse_arguments(ctx, &args, static_cast<int>(argv.size()), argv.data(), row->parms,
                                    row->options)) {
    uint16_t flag = 0;
    const uint16_t msg = uc_handle_parrc(ctx, rc, &args, &flag);
    // Every refusal of the parser refuses the entry, also one without a message.
    if (flag == 0) co_log2_save(ctx, KVXUC300E, "%0#6X", static_cast<unsigned>(rc));
    return flag != 0 ? msg : UC_PLN_ERROR;
  }
  return row->reader(ctx, session, entry, plan, &args, nullptr, nullptr, 0);
}

void PlanReader::store_function(std::string_view value) {
  if (!entry_seen_[UC_PKW_ID]) {
    give_default_id();
    entry_seen_[UC_PKW_ID] = true;
  }
  if (func_parse(ctx_, session_, file_, value, &open_, plan_) != 0) {
    error_at(KVXUC262E);
    release_open_vector();
    open_.block.vector_length = 0;
  }
}

uint16_t dest_parse(CO_CTX ctx, std::string_view value, pln_block* block) {
  std::memset(block->destination, 0, sizeof block->destination);
  int used = 0;
  for (std::string_view rest = skip_blanks(value); !rest.empty();) {
    const size_t end = rest.find_first_of(" \t");
    std::string name(rest.substr(0, end));
    rest = skip_blanks(end == std::string_view::npos ? std::string_view() : rest.substr(end));
    if (name.front() == '$') {
      const prof_const* word = uc_find_const(uc_dest_words, name);
      if (word == nullptr) {
        co_log2(ctx, KVXUC283E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
        return UC_PLN_ERROR;
      }
      name = word->name;
    }
    if (name.size() > kMaxDestName) {
      co_log2(ctx, KVXUC306E, nullptr, CO_MSG_LOG, nullptr, "%s|%hd", name.c_str(),
              static_cast<short>(kMaxDestName));
      return UC_PLN_ERROR;
    }
    for (int i = 0; i < used; ++i)
      if (name == block->destination[i]) {
        co_log2(ctx, KVXUC284E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
        return UC_PLN_ERROR;
      }
    if (used == UC_MAX_DEST) {
      co_log2_save(ctx, KVXUC285E, "%d", UC_MAX_DEST);
      return UC_PLN_ERROR;
    }
    bytes::field_put(block->destination[used++], 64, name);
  }
  return 0;
}

PlanReader::Step PlanReader::store_condition(std::string_view value) {
  if (plan_->list_block.first == nullptr) {
    error_value(KVXUC272E, pln_entry_kw[UC_PKW_CONDITION].name);
    return Step::next;
  }
  if (value.size() > kMaxCondition) {
    error_too_long(value, kMaxCondition);
    return Step::stop;
  }
  const std::string text(value);
  pln_block& b = open_.block;
  if (uc_xlate_cond(ctx_, text.c_str(), b.condition, 0) != 0) bytes::field_put(b.condition, text);
  cond_parms parms{};
  parms.block = b;
  parms.list_block = plan_->list_block;
  uint32_t position = 0;
  const uint16_t rc = co_chk_cond(ctx_, b.condition, &position, add_cond_id, &parms);
  if (rc == UC_PLN_ERRORS) {
    error_at(KVXUC309E);
  } else if (rc != 0) {
    uint16_t flag = 0;
    uc_handle_cond_rc(ctx_, rc, b.condition, file_, line(), &flag);
    ++errors_;
  }
  default_destination();
  return Step::next;
}

PlanReader::Step PlanReader::store_entry(size_t row, std::string_view value, uint16_t* rc) {
  const bool before_entry = !entry_seen_[UC_PKW_ENTRY];
  const bool complete = entry_complete();
  switch (row) {
    case UC_PKW_ID:
      if (before_entry) return error_at(KVXUC264E), Step::next;
      return store_id(value, rc);
    case UC_PKW_FUNCTION:
      if (before_entry) return error_at(KVXUC265E), Step::next;
      store_function(value);
      return Step::next;
    case UC_PKW_DESTINATION:
      if (!complete) return error_at(KVXUC266E), Step::next;
      if (dest_parse(ctx_, value, &open_.block) != 0) error_at(KVXUC261E);
      return Step::next;
    case UC_PKW_CONDITION:
      if (!complete) return error_at(KVXUC267E), Step::next;
      return store_condition(value);
    default:
      return Step::next;
  }
}

uint16_t PlanReader::finish() {
  if (errors_ == 1) return UC_PLN_ERROR;
  if (errors_ > 1) return UC_PLN_ERRORS;
  if (entry_complete())
    if (uint16_t rc = append_open()) return rc;
  if (plan_->list_block.first == nullptr) return UC_PLN_NO_ENTRIES;
  char dotted[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx_, dotted, &plan_->cat.glob);
  static_assert(sizeof(cat_entry_key) <= offsetof(cat_entry, description));
  const uint16_t flags = session_ != nullptr ? UC_GFN_DATA | UC_GFN_CHECK : UC_GFN_DATA;
  return uc_build_gfn(ctx_, dotted, UC_PLN_CLASS, reinterpret_cast<cat_entry_key*>(&plan_->cat), flags, session_);
}

uint16_t PlanReader::run() {
  const uint16_t open_rc = co_open_text(ctx_, file_, &info_, buf_, sizeof buf_, "#", CO_TEXT_TRIM | CO_TEXT_QUIET);
  if (open_rc != 0) return open_rc == CO_RC_FILE_NOT_FOUND ? UC_PLN_NO_PROFILE : open_rc;
  uc_init_pln(ctx_, plan_);
  plan_->term_errlevel = 12;
  for (bool first = true;; first = false) {
    char* text = nullptr;
    if (uint16_t rc = co_get_text(ctx_, first ? CO_TEXT_FIRST : CO_TEXT_NEXT, &info_, &text)) {
      if (rc != DBE_SMALL_BUF) return rc;
      report(KVXUC035E, "%s|%hd", file_, static_cast<short>(line() + 1));
      return UC_PLN_ERROR;
    }
    if (text == nullptr) break;
    char* colon = std::strchr(text, ':');
    if (colon == nullptr) {
      error_value(KVXUC004E, text);
      continue;
    }
    *colon = '\0';
    compress_kw_blanks(ctx_, text);
    const std::string keyword(text);
    const std::string_view value = skip_blanks(colon + 1);
    uint16_t rc = 0;
    const Step step = common_part_ ? common_line(keyword, value, &rc) : entry_line(keyword, value, false, &rc);
    if (step == Step::end) return rc;
    if (step == Step::stop) break;
  }
  return finish();
}

}  // namespace

uint16_t uc_handle_parrc(CO_CTX ctx, uint16_t rc, const parsed_args* args, uint16_t* flag) {
  if (flag != nullptr) *flag = 1;
  auto save = [ctx](uint16_t msg) { return co_log2_save(ctx, msg, nullptr), msg; };
  switch (rc) {
    case UC_ARG_TOO_MANY: return save(KVXUC293E);
    case UC_ARG_UNKNOWN: {
      const char* text = args->offending_text != nullptr ? args->offending_text : args->offending;
      co_log2_save(ctx, KVXUC301E, "%s", text);
      return KVXUC301E;
    }
    case UC_ARG_MISSING: return save(KVXUC298E);
    case UC_ARG_NO_TAG: return save(KVXUC297E);
    case UC_ARG_NO_DATA: return save(KVXUC296E);
    case UC_ARG_REPEATED: {
      const bool in_slots = args->failing_index >= 0 && args->failing_index < UC_MAX_OPTIONS;
      const char* tag = in_slots ? args->options[args->failing_index].tag : "";
      co_log2_save(ctx, KVXUC294E, "%s|%d", tag, static_cast<int>(args->allowed_count));
      return KVXUC294E;
    }
    case UC_ARG_FLAG_DATA:
      co_log2_save(ctx, KVXUC295E, "%s", args->offending);
      return KVXUC295E;
    case UC_PLN_NOT_PARSER: return save(KVXUC305E);
    case UC_ARG_PARM_LONG:
      co_log2_save(ctx, static_cast<uint16_t>(args->error_code), "%s|%hd", args->parms[args->failing_index],
                   args->max_length);
      return UC_PLN_LIST;
    case UC_ARG_DATA_LONG:
      co_log2_save(ctx, static_cast<uint16_t>(args->error_code), "%s|%hd",
                   args->options[args->failing_index].value, args->max_length);
      return UC_PLN_LIST;
    default:
      break;
  }
  if (flag != nullptr) {
    *flag = 0;
    return 0;
  }
  co_log2(ctx, KVXUC300E, nullptr, CO_MSG_LOG, nullptr, "%0#6X", static_cast<unsigned>(rc));
  return UC_PLN_ERROR;
}

uint16_t uc_handle_cond_rc(CO_CTX ctx, uint16_t rc, const char* condition, const char* file, uint16_t line,
                           uint16_t* flag) {
  uint16_t msg = 0;
  if (rc >= 369 && rc <= 377) msg = static_cast<uint16_t>(KVXUC324E + (rc - 369));
  if (rc >= 384 && rc <= 392) msg = static_cast<uint16_t>(KVXUC333E + (rc - 384));
  if (flag != nullptr) *flag = msg != 0 ? 1 : 0;
  if (msg != 0) {
    co_log2_save(ctx, msg, "%s|%s|%hu", condition, file, line);
    return msg;
  }
  if (flag != nullptr) return 0;
  co_log2(ctx, KVXUC300E, nullptr, CO_MSG_LOG, nullptr, "%0#6X", static_cast<unsigned>(rc));
  return UC_PLN_ERROR;
}

uint16_t uc_read_pln_prof(CO_CTX ctx, const char* file, pln_summary* plan, const uint8_t* session,
                          uc_progress_fn progress, uint16_t, uint16_t end, uint16_t immediate_log) {
  uc_ver_reg(ctx);
  read_keywords(ctx);
  uint16_t rc;
  {
    PlanReader reader(ctx, file, plan, session, immediate_log != 0);
    rc = reader.run();
  }  // the profile is closed here
  uc_set_spelling_flags(ctx, uc_spelling_flags(ctx) & ~UC_SPELL_READ_BUILTIN);
  if (rc != 0) uc_clear_pln(ctx, plan);
  if (progress != nullptr) progress(nullptr, 0, end);
  return rc;
}
