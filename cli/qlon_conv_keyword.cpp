// The keyword converters: a word looked up in a fixed table of the
// program's vocabulary and its code stored at the output's own width, and
// the two table getters that the display converters share.
//
// Every converter runs the same steps: no text gives the converter's
// default (or is refused like an unknown word when it has none); the word is
// looked up with search_table, which upper-cases it in place and compares it
// whole, blanks included; a word not in the table is refused with the
// converter's rc and leaves the output as it was.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/qlon_conv.h"
#include "mora/co/trace.h"

namespace {

using Table = const ConvKeywordEntry*;

constexpr ConvKeywordEntry kOsTypes[] = {
    {"VANTIX", 0},   {"ORLANE", 2}, {"HP_UX", 3},       {"DOS", 4},     {"WINDOWS", 5},  {"SUNOS", 6},
    {"SOLARIS", 7},  {"SCO", 12},   {"MAC", 8},         {"SINIX", 13},  {"WINDOWS_NT", 11}, {"NCR", 9},
    {"IRIX", 16},    {"KROM", 17},  {"NETWARE", 10},    {"NORVEX", 14}, {"WIN95", 18},   {nullptr, 0},
};
constexpr ConvKeywordEntry kRqTypes[] = {
    {"INST", 1},      {"REM", 2},       {"ACC", 3},     {"ACT", 4},      {"EXEC", 5},     {"EXECF", 0x85},
    {"DEL", 8},       {"DELF", 0x84},   {"SEND", 0x80}, {"SENDF", 0x82}, {"RTRV", 0x81},  {"RTRVF", 0x83},
    {"UNINST", 13},   {"INV", 14},      {"EXECPLN", 0x40}, {"AUTH", 0x41}, {"UNAUTH", 0x42}, {"VERCM", 0x47},
    {"UPDCM", 0x49},  {nullptr, 0},
};
constexpr ConvKeywordEntry kRqTypesPlan[] = {
    {"INST", 1}, {"REM", 2}, {"ACC", 3}, {"DEL", 8}, {"SEND", 0x80}, {"AUTH", 0x41}, {"UNAUTH", 0x42}, {nullptr, 0},
};
constexpr ConvKeywordEntry kAuth[] = {{"N", 0}, {"V", 1}, {"M", 2}, {nullptr, 0}};
constexpr ConvKeywordEntry kCmstNoType[] = {{"ACTIVATED", 1}, {"REBOOTED", 2}, {nullptr, 0}};
constexpr ConvKeywordEntry kCmstSoftware[] = {
    {"AVAILABLE", 0}, {"INERROR", 0x20}, {"DISTRIBUTED", 0x0B}, {"IRA", 2}, {"INRA", 3}, {"IRI", 4},
    {"INRI", 5},      {"IRR", 8},        {"INRR", 9},           {"RI", 6},  {"DISCOVERED", 0x0A}, {"UI", 7},
    {nullptr, 0},
};
constexpr ConvKeywordEntry kCmstData[] = {{"AVAILABLE", 0}, {"DISTRIBUTED", 0x0B}, {nullptr, 0}};
constexpr ConvKeywordEntry kDrmd[] = {{"S", 0x20}, {"W", 0x30}, {nullptr, 0}};
constexpr ConvKeywordEntry kDrcd[] = {{"U", 0x10}, {"B", 0x20}, {"E", 0x30}, {nullptr, 0}};
constexpr ConvKeywordEntry kCompres[] = {{"P", 1}, {"U", 2}, {nullptr, 0}};
constexpr ConvKeywordEntry kCstate[] = {{"U", 0}, {"C", 1}, {nullptr, 0}};
constexpr ConvKeywordEntry kDskarea[] = {{"A", 0x20}, {"S", 0x30}, {nullptr, 0}};
constexpr ConvKeywordEntry kFilter[] = {{"N", 1}, {"M", 0}, {"D", 2}, {nullptr, 0}};
constexpr ConvKeywordEntry kFtype[] = {
    {"FLATDATA", 0x20100000},  {"FLATD", 0x20100000},  {"SOFTWARE", 0x10300000}, {"SOFTW", 0x10300000},
    {"MICROCODE", 0x10100000}, {"MICR", 0x10100000},   {"PROCEDURE", 0x10500000}, {"PROC", 0x10500000},
    {"RELDATA", 0x20200000},   {"RELD", 0x20200000},   {"DUMP", 0x40100000},      {"CONFIGFILE", 0x40200000},
    {"CONFIG", 0x40200000},    {"PLAN", 0x00801050},   {"TRACE", 0x40300000},     {"ERRLOG", 0x40400000},
    {"SHARE", 0x30100000},     {nullptr, 0},
};
constexpr ConvKeywordEntry kIncl[] = {{"A", 0xC0}, {"C", 0x80}, {"D", 0x40}, {nullptr, 0}};
constexpr ConvKeywordEntry kLoglvl[] = {{"I", 1}, {"W", 2}, {"E", 3}, {nullptr, 0}};
// Shared by the request error level and the recurrence severity.
constexpr ConvKeywordEntry kSeverity[] = {{"0", 0}, {"4", 4}, {"8", 8}, {"12", 12}, {"16", 16}, {nullptr, 0}};
constexpr ConvKeywordEntry kTtype[] = {
    {"DISCONNECTED", 0x20}, {"PULL", 1}, {"PUSH", 2}, {"MANAGER", 4}, {"FOCAL", 0x0C}, {nullptr, 0},
};
constexpr ConvKeywordEntry kTgttype[] = {
    {"CLIENT", 2}, {"SERVER", 8}, {"SINGLE", 4}, {"UI", 1}, {"MOBILE", 0x12}, {nullptr, 0},
};
constexpr ConvKeywordEntry kUtype[] = {{"BUILDER", 1}, {"USER", 0}, {nullptr, 0}};
constexpr ConvKeywordEntry kVerify[] = {{"V", 1}, {"N", 0}, {nullptr, 0}};
constexpr ConvKeywordEntry kYesNo[] = {{"Y", 0}, {"N", 1}, {nullptr, 0}};
constexpr ConvKeywordEntry kLoctime[] = {{"O", 1}, {"D", 0}, {nullptr, 0}};
constexpr ConvKeywordEntry kGtype[] = {{"A", 1}, {"S", 2}, {"D", 3}, {nullptr, 0}};
constexpr ConvKeywordEntry kTypeimp[] = {{"C", 0x10300000}, {"P", 0x00801050}, {nullptr, 0}};
constexpr ConvKeywordEntry kQtype[] = {
    {"SNADS", 1}, {"CMD", 2}, {"XFER", 4}, {"LOCAL", 8}, {"REMOTE", 7}, {nullptr, 0},
};
constexpr ConvKeywordEntry kCommHold[] = {{"SNADS", 0x01}, {"CMD", 0x10}, {"XFER", 0x04}, {nullptr, 0}};
constexpr ConvKeywordEntry kCommRelease[] = {{"SNADS", 0x02}, {"CMD", 0x20}, {"XFER", 0x08}, {nullptr, 0}};

// How a converter refuses a word.
enum class Report { error_step, log_only };

struct Keyword {
  const char* fn;           // for the trace
  Table table;
  std::optional<uint32_t> no_text;  // stored for a null text; none: refused
  uint16_t rc;
  const char* refusal;      // trace of a refused word
  Report report = Report::error_step;
  bool text_insert = false;  // the message names the word
};

constexpr const char* kNull = "(null)";

uint16_t refuse(CO_CTX ctx, const Keyword& k, const char* text) {
  const char* shown = text != nullptr ? text : kNull;
  CL_TRC(ctx, 4, k.fn, k.refusal, shown);
  if (k.report == Report::log_only) return clim_log_only(ctx, k.rc);
  if (k.text_insert) return CLIM_ERROR(ctx, k.rc, "%s", text != nullptr ? text : "");
  return CLIM_ERROR(ctx, k.rc);
}

// 0 and the row's value, or the refusal's rc (reported).
uint16_t look_up(CO_CTX ctx, const Keyword& k, char* text, uint32_t* value) {
  CL_TRC(ctx, 3, k.fn, "Entry");
  if (text == nullptr && k.no_text) {
    *value = *k.no_text;
    CL_TRC(ctx, 2, k.fn, "No text: default %#x", *value);
    return 0;
  }
  int16_t index = -1;
  if (k.table == nullptr || search_table(ctx, text, k.table, sizeof(ConvKeywordEntry), &index) != 0)
    return refuse(ctx, k, text);
  *value = k.table[index].value;
  CL_TRC(ctx, 2, k.fn, "%s is %#x", text, *value);
  return 0;
}

// Stores the value at the output's width, only on success.
template <typename Out>
uint16_t convert(CO_CTX ctx, const Keyword& k, char* text, Out* out) {
  uint32_t value = 0;
  const uint16_t rc = look_up(ctx, k, text, &value);
  if (rc == 0) *out = static_cast<Out>(value);
  return rc;
}

constexpr size_t kCmstCopyMax = 79;

Table cmst_table(const uint32_t* file_type) {
  if (file_type == nullptr) return kCmstNoType;
  return (*file_type & CLASS_MASK) == CLASS_SOFTWARE ? kCmstSoftware : kCmstData;
}

// "0x" and eight hexadecimal digits, read as "%10lX" does.
bool hex_file_type(const char* text, uint32_t* value) {
  if (text == nullptr || std::strlen(text) != 10 || std::strncmp(text, "0X", 2) != 0) return false;
  unsigned long v = 0;
  if (std::sscanf(text, "%10lX", &v) != 1) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

uint16_t conv_get_ostypes(CO_CTX, const ConvKeywordEntry** table) {
  *table = kOsTypes;
  return 0;
}

uint16_t conv_get_rqtypes(CO_CTX, uint32_t selector, const ConvKeywordEntry** table) {
  *table = selector == 2 ? kRqTypesPlan : kRqTypes;
  return 0;
}

uint16_t conv2int_auth(CO_CTX ctx, char* text, uint8_t* level) {
  return convert(ctx, {"conv2int_auth", kAuth, {}, 113, "Invalid authorization %s", Report::log_only}, text, level);
}

uint16_t conv2int_cmst(CO_CTX ctx, const char* text, const uint32_t* file_type, uint8_t* status) {
  const Keyword k{"conv2int_cmst", cmst_table(file_type), {}, 533, "Invalid cm status %s"};
  // The caller keeps its word as typed; a word longer than the copy is in
  // no table.
  if (text == nullptr || std::strlen(text) > kCmstCopyMax) return refuse(ctx, k, text);
  std::string copy(text);
  return convert(ctx, k, copy.data(), status);
}

uint16_t conv2int_drmd(CO_CTX ctx, char* text, uint16_t* mode) {
  return convert(ctx, {"conv2int_drmd", kDrmd, 0x10, 552, "Invalid driver mode character %s"}, text, mode);
}

uint16_t conv2int_drcd(CO_CTX ctx, char* text, uint16_t* condition) {
  return convert(ctx, {"conv2int_drcd", kDrcd, {}, 553, "Invalid check on driver character %s"}, text, condition);
}

uint16_t conv2int_compres(CO_CTX ctx, char* text, uint16_t* action) {
  return convert(ctx, {"conv2int_compres", kCompres, 0, 103, "Invalid compression - %s"}, text, action);
}

uint16_t conv2int_cstate(CO_CTX ctx, char* text, uint8_t* state) {
  return convert(ctx, {"conv2int_cstate", kCstate, 0, 35, "Invalid compress state - %s"}, text, state);
}

uint16_t conv2int_dskarea(CO_CTX ctx, char* text, uint16_t* area) {
  return convert(ctx, {"conv2int_dskarea", kDskarea, 0x20, 15, "Invalid disk area - %s"}, text, area);
}

uint16_t conv2int_filter(CO_CTX ctx, char* text, uint8_t* filter) {
  return convert(ctx, {"conv2int_filter", kFilter, 1, 19, "Invalid filter - %s"}, text, filter);
}

uint16_t conv2int_ftype(CO_CTX ctx, char* text, uint32_t* file_type) {
  const char* fn = "conv2int_ftype";
  if (text == nullptr) {
    *file_type = 0x20100000;
    return 0;
  }
  int16_t index = -1;
  if (search_table(ctx, text, kFtype, sizeof(ConvKeywordEntry), &index) == 0) {
    *file_type = kFtype[index].value;
    return 0;
  }
  uint32_t value = 0;
  if (!hex_file_type(text, &value)) {
    CL_TRC(ctx, 4, fn, "type does not fit template");
    return CLIM_ERROR(ctx, 20);
  }
  *file_type = value;
  return 0;
}

uint16_t conv2int_incl(CO_CTX ctx, char* text, uint16_t* include) {
  return convert(ctx, {"conv2int_incl", kIncl, {}, 211, "Invalid include option %s", Report::log_only}, text,
                 include);
}

uint16_t conv2int_loglvl(CO_CTX ctx, char* text, uint16_t* level) {
  return convert(ctx, {"conv2int_loglvl", kLoglvl, 2, 23, "Invalid logging level - %s"}, text, level);
}

uint16_t conv2int_opsys(CO_CTX ctx, char* text, uint8_t* os) {
  Table table = nullptr;
  conv_get_ostypes(ctx, &table);
  return convert(ctx, {"conv2int_opsys", table, 11, 55, "Invalid operating system - %s"}, text, os);
}

uint16_t conv2int_reqerrlev(CO_CTX ctx, char* text, uint16_t* level) {
  const Keyword k{"conv2int_reqerrlev", kSeverity, 0, 326, "Invalid request error level - %s"};
  // "*" is any level; "0" is a word of the shared table but no level.
  if (text != nullptr && std::strcmp(text, "*") == 0) {
    *level = 0;
    return 0;
  }
  uint16_t value = 0;
  if (uint16_t rc = convert(ctx, k, text, &value); rc != 0) return rc;
  if (text != nullptr && value == 0) return refuse(ctx, k, text);
  *level = value;
  return 0;
}

uint16_t conv2int_reqtype(CO_CTX ctx, char* text, const ConvKeywordEntry* table, uint16_t* type) {
  return convert(ctx, {"conv2int_reqtype", table, 0, 581, "Invalid request type - %s", Report::error_step, true},
                 text, type);
}

uint16_t conv2int_ttype(CO_CTX ctx, char* text, uint8_t* mode) {
  return convert(ctx, {"conv2int_ttype", kTtype, 2, 25, "Invalid Target mode - %s"}, text, mode);
}

uint16_t conv2int_tgttype(CO_CTX ctx, char* text, uint8_t* type) {
  return convert(ctx, {"conv2int_tgttype", kTgttype, {}, 306, "Invalid Target type - %s"}, text, type);
}

uint16_t conv2int_utype(CO_CTX ctx, char* text, uint16_t* type) {
  return convert(ctx, {"conv2int_utype", kUtype, {}, 32, "Invalid User type - %s"}, text, type);
}

uint16_t conv2int_verify(CO_CTX ctx, char* text, uint16_t* verify) {
  return convert(ctx, {"conv2int_verify", kVerify, {}, 10, "Invalid verify - %s"}, text, verify);
}

uint16_t conv2int_yesno(CO_CTX ctx, char* text, uint16_t* answer) {
  return convert(ctx, {"conv2int_yesno", kYesNo, {}, 5, "Invalid Yes/No - %s", Report::log_only}, text, answer);
}

uint16_t conv2int_recoverl(CO_CTX ctx, char* text, uint16_t* answer) {
  return convert(ctx, {"conv2int_recoverl", kYesNo, {}, 514, "Invalid Yes/No - %s"}, text, answer);
}

uint16_t conv2int_loctime(CO_CTX ctx, char* text, uint16_t* origin) {
  return convert(ctx,
                 {"conv2int_loctime", kLoctime, {}, 295, "Invalid local time at origin or at destination - %s"}, text,
                 origin);
}

uint16_t conv2int_recsev(CO_CTX ctx, char* text, uint16_t* severity) {
  return convert(ctx, {"conv2int_recsev", kSeverity, {}, 298, "Invalid max severity string - %s"}, text, severity);
}

uint16_t conv2int_gtype(CO_CTX ctx, char* text, uint16_t* kind) {
  return convert(ctx, {"conv2int_gtype", kGtype, 1, 532, "Invalid group type - %s"}, text, kind);
}

uint16_t conv2int_typeimp(CO_CTX ctx, char* text, uint32_t* file_type) {
  return convert(ctx,
                 {"conv2int_typeimp", kTypeimp, 0x10300000, 397, "Invalid import/export file type - %s",
                  Report::error_step, true},
                 text, file_type);
}

uint16_t conv2int_qtype(CO_CTX ctx, char* text, uint16_t* type) {
  return convert(ctx, {"conv2int_qtype", kQtype, 7, 437, "Invalid queue type - %s", Report::error_step, true}, text,
                 type);
}

uint16_t conv2int_commtype(CO_CTX ctx, char* text, uint16_t* flags, uint16_t selector) {
  const bool hold = selector == 1;
  return convert(ctx,
                 {"conv2int_commtype", hold ? kCommHold : kCommRelease, hold ? 0x15u : 0x2Au, 438,
                  "Invalid connection type - %s", Report::error_step, true},
                 text, flags);
}
