// What the plan functions' readers and writers share (uc_plnopts.h).
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_plnopts.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/log.h"
#include "mora/co/msg/uc.h"

namespace {

namespace bytes = co::bytes;

constexpr uint8_t kNoTime = 0xFF;
constexpr size_t kDateText = 16;

void clear_time(mrx_time& t) { t = mrx_time{kNoTime, kNoTime, kNoTime, 0}; }

uint16_t window_refused(CO_CTX ctx) {
  co_log2(ctx, KVXUC280E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return UC_PLN_ERROR;
}

// The reader turns two digits into 1979 to 2078; other years need all four.
bool two_digits_read_back(uint16_t year) { return year >= 1979 && year <= 2078; }

}  // namespace

char* uc_opt(CO_CTX ctx, parsed_args* args, const char* tag) {
  char* value = nullptr;
  get_option(ctx, args, tag, &value);
  return value;
}

// An item with blanks goes in double quotes, so that it reads back as one
// argument.
void uc_append(char* text, std::string_view item) {
  std::string quoted(item);
  if (quoted.find_first_of(" \t") != std::string::npos) quoted = '"' + quoted + '"';
  quoted += ' ';
  const size_t used = std::strlen(text);
  if (used + quoted.size() >= UC_FUNC_TEXT_LEN) return;
  std::memcpy(text + used, quoted.c_str(), quoted.size() + 1);
}

void uc_append_opt(char* text, const char* tag, std::string_view value) {
  uc_append(text, std::string("-") + tag);
  if (!value.empty()) uc_append(text, value);
}

std::string_view uc_dotted(CO_CTX ctx, const dc_glob& glob, char (&buffer)[DC_GLOB_TEXT_LEN]) {
  std::memset(buffer, 0, sizeof buffer);
  co_glob_to_dot(ctx, buffer, &glob);
  return bytes::field_get(buffer);
}

void uc_common_fields(pln_block* block, uint16_t request_type, uint32_t flags) {
  block->file_kind = block->cf_kind = block->delete_kind = UC_GLOB_KIND_NONE;
  block->req_words[0] = block->req_words[3] = -1;
  block->request_type = request_type;
  block->request_flags = flags;
}

uint16_t uc_conv_cf_name(CO_CTX ctx, const char* name, dc_glob* glob, bool check_star) {
  if (co_dot_to_glob(ctx, glob, name) != 0 || (check_star && std::strchr(name, '*') != nullptr)) {
    co_log2(ctx, KVXUC278E, nullptr, CO_MSG_LOG, nullptr, "%s", name);
    return UC_PLN_ERROR;
  }
  return 0;
}

uint16_t uc_read_window(CO_CTX ctx, pln_block* block, const pln_summary* plan, parsed_args* args,
                        bool mark_window) {
  exec_window& w = block->exec_time_wnd;
  std::memset(&w, 0, sizeof w);
  clear_time(w.notbef.time);
  clear_time(w.notaft.time);
  const char* db = uc_opt(ctx, args, "DB");
  const char* tb = uc_opt(ctx, args, "TB");
  const char* da = uc_opt(ctx, args, "DA");
  const char* ta = uc_opt(ctx, args, "TA");
  if (plan->recursion_type == 1 && (db || da)) {
    co_log2(ctx, KVXUC319E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return UC_PLN_ERROR;
  }
  if (plan->recursion_type == 2 && (db || tb || da || ta)) {
    co_log2(ctx, KVXUC320E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return UC_PLN_ERROR;
  }
  if (!db && !tb && !da && !ta) return 0;
  if (mark_window && (db || tb)) block->request_flags |= UC_RF_WINDOW;
  if (db)
    if (uint16_t rc = uc_conv2int_date(ctx, db, &w.notbef.date)) return rc;
  if (da)
    if (uint16_t rc = uc_conv2int_date(ctx, da, &w.notaft.date)) return rc;
  bool one_day = false;
  if (db && da) {
    const int16_t d = co_date_diff(ctx, &w.notbef.date, &w.notaft.date);
    if (d > 0) return window_refused(ctx);
    one_day = d == 0;
  }
  if (tb)
    if (uint16_t rc = uc_conv2int_time(ctx, tb, &w.notbef.time)) return rc;
  if (ta)
    if (uint16_t rc = uc_conv2int_time(ctx, ta, &w.notaft.time)) return rc;
  if (tb && ta && db && da) {
    if (one_day && co_time_diff(ctx, &w.notbef.time, &w.notaft.time) >= 0) return window_refused(ctx);
    one_day = false;
  }
  return one_day ? window_refused(ctx) : 0;
}

uint16_t uc_apply_cm(CO_CTX ctx, pln_block* block, pln_summary* plan, parsed_args* args, const char* name) {
  if (name != nullptr) {
    if (uint16_t rc = uc_conv_cf_name(ctx, name, &block->cf_glob, true)) return rc;
    block->cf_kind = UC_GLOB_KIND_SET;
    if (block->request_type == Q_DELETE_REQ) {
      block->delete_mark = 1;
      block->delete_kind = UC_GLOB_KIND_SET;
      block->delete_glob = block->cf_glob;
      block->cf_kind = UC_GLOB_KIND_NONE;
      std::memset(&block->cf_glob, 0, sizeof block->cf_glob);
    }
  }
  if (uint16_t rc = uc_read_window(ctx, block, plan, args, true)) return rc;
  return uc_conv2int_loctime(ctx, uc_opt(ctx, args, "Z"), &block->time_zone);
}

uint16_t uc_disconnected_options(CO_CTX ctx, pln_block* block, parsed_args* args) {
  const bool dc = uc_opt(ctx, args, "DC") != nullptr;
  const bool hd = uc_opt(ctx, args, "HD") != nullptr;
  if (hd && !dc) return UC_PLN_ERROR;
  block->disc_mode = dc ? (hd ? 3 : 1) : 0;
  return 0;
}

// DA and TA are written whenever they are set: a window end given alone
// must read back as it was. DB and TB follow the window mark (a file
// transfer always has its window written).
void apply_unparse(CO_CTX ctx, const pln_block* block, char* text) {
  const exec_window& w = block->exec_time_wnd;
  const bool start = (block->request_flags & UC_RF_WINDOW) || block->request_type == FETCH_REQ;
  char value[kDateText];
  if (w.notaft.date.year != 0) uc_conv2ext_date(ctx, &w.notaft.date, value), uc_append_opt(text, "DA", value);
  if (w.notaft.time.hour != kNoTime) uc_conv2ext_time(ctx, &w.notaft.time, value), uc_append_opt(text, "TA", value);
  if (start && w.notbef.date.year != 0)
    uc_conv2ext_date(ctx, &w.notbef.date, value), uc_append_opt(text, "DB", value);
  if (start && w.notbef.time.hour != kNoTime)
    uc_conv2ext_time(ctx, &w.notbef.time, value), uc_append_opt(text, "TB", value);
  uc_append_opt(text, "Z", block->time_zone == 1 ? "O" : "D");
}

void uc_unparse_disc(CO_CTX, const pln_block* block, char* text) {
  if (block->disc_mode & 0x1) uc_append_opt(text, "DC");
  if (block->disc_mode & 0x2) uc_append_opt(text, "HD");
}

uint16_t uc_conv2int_date(CO_CTX ctx, const char* text, mrx_date* date) {
  mrx_date d{};
  if (co_parse_date(ctx, text, &d) != 0) {
    co_log2(ctx, KVXUC279E, nullptr, CO_MSG_LOG, nullptr, "%s", text);
    return UC_PLN_ERROR;
  }
  if (d.year <= 92)
    d.year = static_cast<uint16_t>(d.year + 2000);
  else if (d.year <= 200)
    d.year = static_cast<uint16_t>(d.year + 1900);
  if (d.year > 2100) {
    co_log2(ctx, KVXUC279E, nullptr, CO_MSG_LOG, nullptr, "%s", text);
    return UC_PLN_ERROR;
  }
  *date = d;
  return 0;
}

uint16_t uc_conv2int_time(CO_CTX ctx, const char* text, mrx_time* time) {
  mrx_time t{};
  if (co_parse_time(ctx, text, &t) != 0) {
    co_log2(ctx, KVXCL288E, nullptr, CO_MSG_LOG, nullptr, "%s", text);
    return UC_PLN_ERROR;
  }
  t.zone = 0;
  *time = t;
  return 0;
}

uint16_t uc_conv2int_loctime(CO_CTX ctx, char* text, uint16_t* value) {
  if (text == nullptr) return *value = 1, 0;
  co_upper_string(ctx, text);
  if (std::strcmp(text, "O") == 0) return *value = 1, 0;
  if (std::strcmp(text, "D") == 0) return *value = 0, 0;
  co_log2_save(ctx, KVXUC281E, nullptr);
  return UC_PLN_ERROR;
}

// The locale's order and separator, as the date reader takes them.
void uc_conv2ext_date(CO_CTX ctx, const mrx_date* date, char* text) {
  country_info loc{};
  get_cinfo(ctx, &loc);
  const char sep = loc.date_separator[0] != '\0' ? loc.date_separator[0] : '/';
  char year[8];
  if (two_digits_read_back(date->year))
    std::snprintf(year, sizeof year, "%02u", static_cast<unsigned>(date->year % 100));
  else
    std::snprintf(year, sizeof year, "%04u", static_cast<unsigned>(date->year));
  const unsigned m = date->month, d = date->day;
  switch (loc.date_format) {
    case 1: std::snprintf(text, kDateText, "%02u%c%02u%c%s", d, sep, m, sep, year); break;
    case 2: std::snprintf(text, kDateText, "%s%c%02u%c%02u", year, sep, m, sep, d); break;
    default: std::snprintf(text, kDateText, "%02u%c%02u%c%s", m, sep, d, sep, year); break;
  }
}

void uc_conv2ext_time(CO_CTX ctx, const mrx_time* time, char* text) {
  std::tm tm{};
  tm.tm_hour = time->hour;
  tm.tm_min = time->minute;
  tm.tm_sec = time->second;
  tm.tm_year = 100;
  tm.tm_mday = 1;
  co_strftime(ctx, text, kDateText, "%X", &tm);
}

uint16_t uc_conv2int_dskarea(CO_CTX ctx, char* text, uint16_t* value) {
  if (text == nullptr) return *value = 32, 0;
  co_upper_string(ctx, text);
  if (std::strcmp(text, "A") == 0) return *value = 32, 0;
  if (std::strcmp(text, "S") == 0) return *value = 48, 0;
  co_log2_save(ctx, KVXUC277E, nullptr);
  return UC_PLN_ERROR;
}
