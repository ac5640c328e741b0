// Code pages: country information from the user locale, the country table
// (country code -> two code pages with their CCSIDs), the CCSID table (CCSID
// -> code page text, ordered by code page) and the language table (LANG ->
// language identifier). The tables are the system's; their order matters:
// lookups take the first match and the enumeration walks the CCSID table.
#include "mora/co/codepage.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/log.h"
#include "mora/co/msg/codepage.h"
#include "mora/co/trace.h"

namespace {

// ---- Country table -----------------------------------------------------------

constexpr country_cp_pair kUs{437, 25013, 850, 25426};
// In each pair the first code page and CCSID are the country's preferred ones: get_cinfo falls
// back to the first CCSID when the locale's code page is neither of the two.
constexpr country_cp_pair kCanada{863, 25439, 850, 25426};
constexpr country_cp_pair kEast{852, 25428, 850, 25426};
constexpr country_cp_pair kNordic{865, 25441, 850, 25426};
// Several countries share code page 437 but not its CCSID. The CCSIDs are 437 plus a multiple of
// 4096, here 437 + 10 * 4096 = 41397, so a code page can be turned into a CCSID only when the
// country is known.
constexpr country_cp_pair kFrance{437, 41397, 850, 25426};
constexpr country_cp_pair kGermany{437, 37301, 850, 25426};
// The only pair with 850 in first place. A locale in code page 819, which matches neither entry,
// therefore gets 25426 here but 25013 with kUs.
constexpr country_cp_pair kIceland{850, 25426, 861, 25437};
constexpr country_cp_pair kItaly{437, 45493, 850, 25426};
constexpr country_cp_pair kPortugal{860, 25436, 850, 25426};
constexpr country_cp_pair kSwitzerland{437, 33205, 850, 25426};
constexpr country_cp_pair kUk{437, 49589, 850, 25426};

struct CountryRow {
  uint16_t country;
  const country_cp_pair* pair;
};
// The country values must agree with those of kTerritories. A country without a row, such as 81,
// keeps the default CCSID 25013 in get_cinfo and gets 0 from co_cpage_to_ccs. The array size must
// equal the number of rows: a larger one would add rows with a null pair.
constexpr std::array<CountryRow, 23> kCountryTable{{
    {32, &kUs}, {55, &kUs}, {2, &kCanada}, {42, &kEast}, {45, &kNordic}, {358, &kUs},
    {33, &kFrance}, {49, &kGermany}, {36, &kEast}, {354, &kIceland}, {61, &kUs}, {39, &kItaly},
    {3, &kUs}, {31, &kUs}, {47, &kNordic}, {48, &kEast}, {351, &kPortugal}, {34, &kUs},
    {46, &kUs}, {41, &kSwitzerland}, {44, &kUk}, {1, &kUs}, {38, &kEast},
}};

// ---- CCSID table ---------------------------------------------------------------

struct CodePageGroup {
  const char* text;
  // The list does not own its numbers. Their storage lasts as long as the namespace-level table,
  // so a group copied out of a local object would dangle.
  std::initializer_list<uint16_t> ccsids;
};
// All CCSIDs of a code page belong in one group. co_list_cpage skips only neighbouring rows with
// the same text, so a code page split over two separate places would be listed twice.
const CodePageGroup kCodePageGroups[] = {
    {"037", {37, 4133, 8229, 12325, 16421, 20517, 24613, 28709, 32805}},
    {"256", {256, 4352, 8448, 12544}},
    {"273", {273, 4369}},
    {"274", {4370}},
    {"275", {4371}},
    {"277", {277, 4373}},
    {"278", {278, 4374}},
    {"280", {280, 4376}},
    {"282", {4378}},
    {"284", {284, 4380, 8476}},
    {"285", {285, 4381}},
    {"286", {286}},
    {"290", {290, 4386, 33058}},
    {"297", {297, 4393, 8489}},
    {"300", {300, 4396}},
    {"301", {301, 24877}},
    {"367", {367, 61700}},
    {"420", {420, 4516, 8612}},
    {"421", {421}},
    {"423", {423, 4519}},
    {"424", {424, 4520}},
    {"437", {437, 4533, 8629, 12725, 16821, 20917, 25013, 29109, 33205, 37301, 41397, 45493, 49589}},
    {"500", {500, 4596, 8692, 12788, 16884, 20980, 25076, 29172, 33268, 37364, 41460, 45556, 49652, 53748,
             61696, 61712}},
    {"803", {803}},
    {"813", {813, 61699}},
    {"819", {819}},
    {"833", {833, 4929}},
    {"834", {834}},
    {"835", {835}},
    {"836", {836, 4932}},
    {"837", {837}},
    {"838", {838, 4934}},
    {"839", {839}},
    {"850", {850, 4946, 25426, 29522, 33618, 61697, 61698}},
    {"851", {851, 4947, 25427, 29523, 33619}},
    {"852", {852, 4948, 25428, 29524, 33620}},
    {"853", {853, 4949, 25429, 29525, 33621}},
    {"855", {855, 4951, 9047, 25431, 29527, 33623, 37719}},
    {"856", {856, 4952, 25432, 29528, 33624}},
    {"857", {857, 4953, 25433, 29529}},
    {"860", {860, 25436, 29532}},
    {"861", {861, 25437, 29533}},
    {"862", {862, 25438, 29534}},
    {"863", {863, 25439, 29535}},
    {"864", {864, 4960, 9056, 13152, 25440, 29536, 33632, 37728, 41824, 45920}},
    {"865", {865, 25441, 29537}},
    {"868", {868, 4964, 9060, 25444, 29540, 33636, 37732, 41828}},
    {"869", {869, 4965, 25445, 29541, 33637}},
    {"870", {870, 4966}},
    {"871", {871, 4967}},
    {"874", {874, 4970, 25450, 29546}},
    {"875", {875}},
    {"880", {880, 4976}},
    {"891", {891, 25467}},
    {"897", {897, 4993, 9089, 25473, 33665, 37761}},
    {"903", {903, 25479}},
    {"904", {904, 25480}},
    {"905", {905}},
    {"912", {912}},
    {"915", {915}},
    {"916", {916}},
    {"918", {918, 5014}},
    {"920", {920}},
    {"926", {926, 25502}},
    {"927", {927, 25503}},
    {"928", {928, 25504}},
    {"929", {929, 25505}},
    {"1008", {1008}},
    {"1010", {1010}},
    {"1011", {1011}},
    {"1012", {1012}},
    {"1013", {1013}},
    {"1014", {1014}},
    {"1015", {1015}},
    {"1016", {1016}},
    {"1017", {1017}},
    {"1018", {1018}},
    {"1019", {1019}},
    {"1025", {1025}},
    {"1026", {1026}},
    {"1027", {1027}},
    {"1040", {1040, 25616, 29712}},
    {"1041", {1041, 25617, 29713}},
    {"1042", {1042, 25618, 29714}},
    {"1043", {1043, 25619, 29715}},
};

struct CcsidRow {
  uint16_t ccsid;
  const char* text;
};

// Flattens the groups into one row per CCSID, once, at the first call. The row positions are the
// index values that co_list_cpage hands to its callers, so the order must not change between
// calls.
const std::vector<CcsidRow>& ccsid_table() {
  static const std::vector<CcsidRow> rows = [] {
    std::vector<CcsidRow> r;
    for (const auto& g : kCodePageGroups)
      for (uint16_t c : g.ccsids) r.push_back({c, g.text});
    return r;
  }();
  return rows;
}

// The code page of each CCSID as the table's first row with it names it,
// ordered by CCSID: a translation asks for two at every call.
const std::vector<CcsidRow>& ccsid_index() {
  static const std::vector<CcsidRow> rows = [] {
    std::vector<CcsidRow> r = ccsid_table();
    // The sort must be stable: rows with equal CCSIDs stay in table order, so the erase below
    // keeps the first one. Sorting is also what brings duplicates together, since std::unique
    // drops only neighbours.
    std::stable_sort(r.begin(), r.end(), [](const CcsidRow& a, const CcsidRow& b) { return a.ccsid < b.ccsid; });
    r.erase(std::unique(r.begin(), r.end(), [](const CcsidRow& a, const CcsidRow& b) { return a.ccsid == b.ccsid; }),
            r.end());
    return r;
  }();
  return rows;
}

// ---- Language table --------------------------------------------------------------

struct LangRow {
  const char* lang;
  const char* id;
};
// The names must be in upper case, because co_get_lang_id converts LANG to upper case before it
// compares.
constexpr LangRow kLangTable[] = {
    {"DA_DK", "DAN"}, {"NL_BE", "NLB"}, {"NL_NL", "NLD"}, {"EN_GB", "ENG"}, {"EN_US", "ENU"},
    {"FI_FI", "FIN"}, {"FR_BE", "FRB"}, {"FR_CA", "FRC"}, {"FR_CH", "FRS"}, {"FR_FR", "FRA"},
    {"DE_CH", "DES"}, {"DE_DE", "DEU"}, {"EL_GR", "ELL"}, {"IS_IS", "ISL"}, {"IT_IT", "ITA"},
    {"EN_JP", "JPN"}, {"NO_NO", "NON"}, {"PT_PT", "PTG"}, {"ES_ES", "ESP"}, {"SV_SE", "SVE"},
    {"TR_TR", "TRK"}, {"C", "ENU"},     {"JA_JP", "JPN"}, {"ZH_TW", "CHT"}, {"KO_KR", "KOR"},
    {"ZH_CN", "CHT"},
    // The C locale under its other names (the usual default of a Linux
    // system and of containers) is the default language too.
    {"C.UTF-8", "ENU"}, {"C.UTF8", "ENU"}, {"POSIX", "ENU"},
};

// ---- The user locale ---------------------------------------------------------------

// Telephone country codes of the locale territories (ISO 3166 codes).
struct Territory {
  const char* iso;
  uint16_t phone;
};
// Not every number is a real dialling code. Canada has 2 so that it reaches its own row in the
// country table instead of sharing 1 with the United States, and the Latin American entries other
// than Brazil share 3.
constexpr Territory kTerritories[] = {
    {"US", 1},   {"CA", 2},    {"MX", 3},   {"AR", 3},   {"CL", 3},   {"CO", 3},   {"PE", 3},
    {"VE", 3},   {"RU", 7},    {"GR", 30},  {"NL", 31},  {"BE", 32},  {"FR", 33},  {"ES", 34},
    {"HU", 36},  {"HR", 38},   {"SI", 38},  {"RS", 38},  {"IT", 39},  {"CH", 41},  {"CZ", 42},
    {"SK", 42},  {"AT", 43},   {"GB", 44},  {"DK", 45},  {"SE", 46},  {"NO", 47},  {"PL", 48},
    {"DE", 49},  {"BR", 55},   {"AU", 61},  {"JP", 81},  {"KR", 82},  {"CN", 86},  {"TR", 90},
    {"PT", 351}, {"IE", 353},  {"IS", 354}, {"FI", 358}, {"TW", 886},
};

// The locale name as the C library would pick it for LC_CTYPE.
std::string locale_name() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    // A variable that is set but empty counts as unset, and the next one decides.
    if (v && *v) return v;
  }
  return "C";
}

// Code page number of a code set name.
uint32_t code_page_of(std::string codeset) {
  // The cast matters: std::toupper is undefined for negative values, which a plain char can hold.
  for (char& c : codeset) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::string plain;
  // Dropping hyphens and underscores lets one comparison cover the spellings in use: "ISO-8859-1",
  // "iso8859_1" and "ISO88591" all become "ISO88591".
  for (char c : codeset)
    if (c != '-' && c != '_') plain += c;
  if (plain == "UTF8") return CO_CCSID_UTF8;
  if (plain == "ISO88591") return 819;
  if (plain == "ISO88592") return 912;
  if (plain == "ISO88595") return 915;
  if (plain == "ISO88597") return 813;
  if (plain == "ISO88599") return 920;
  // The first name is what remains of "ANSI_X3.4-1968", the code set glibc reports for the C
  // locale.
  if (plain == "ANSIX3.41968" || plain == "ASCII" || plain == "USASCII") return 367;
  for (std::string_view prefix : {"CP", "IBM"})
    if (plain.starts_with(prefix)) return uint32_t(std::strtoul(plain.c_str() + prefix.size(), nullptr, 10));
  // 0 means unknown, and locale_info then takes 850. A "CP" or "IBM" prefix without digits also
  // ends as 0 through strtoul.
  return 0;
}

// Finds the country code of a locale name, or 0 if it has no known territory. For "de_DE.UTF-8"
// the underscore is at 2, the two letters behind it are "DE", and the result is 49.
uint16_t country_of(const std::string& name) {
  // language[_TERRITORY][.codeset][@modifier]
  size_t us = name.find('_');
  if (us == std::string::npos || name.size() < us + 3) return 0;
  std::string iso = name.substr(us + 1, 2);
  for (char& c : iso) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& t : kTerritories)
    if (iso == t.iso) return t.phone;
  return 0;
}

// Date order and separator of a date format such as "%d.%m.%Y".
void date_from_format(std::string_view f, country_info& info) {
  // These hold the position of the first day, month and year letter; npos means not seen yet. For
  // "%d.%m.%Y" they become 1, 4 and 7.
  size_t d = f.npos, m = f.npos, y = f.npos;
  char sep = 0;
  for (size_t i = 0; i + 1 < f.size(); ++i) {
    if (f[i] != '%') {
      // Only the first literal character after a recognised field becomes the separator; text in
      // front of the first field is ignored.
      if (!sep && (d != f.npos || m != f.npos || y != f.npos)) sep = f[i];
      continue;
    }
    char c = f[++i];
    if ((c == 'd' || c == 'e') && d == f.npos) d = i;
    if ((c == 'm' || c == 'b') && m == f.npos) m = i;
    if ((c == 'y' || c == 'Y') && y == f.npos) y = i;
  }
  // A format that lacks one of the three fields, for instance one written with "%D", changes
  // nothing, so the caller's defaults stay.
  if (d == f.npos || m == f.npos || y == f.npos) return;
  // 2 is year first, 1 day before month, 0 month before day. "%Y-%m-%d" gives 2, "%d.%m.%Y" gives
  // 1 and "%m/%d/%Y" gives 0.
  info.date_format = (y < m && y < d) ? 2 : (d < m ? 1 : 0);
  if (sep) info.date_separator[0] = sep;
}

// Sets time_format to 0 for a 12-hour form and otherwise leaves the caller's value. The separator
// is the character behind the first conversion that is not directly followed by another one: ":"
// in "%H:%M:%S". "%T" and "%r" are too short for the loop, so the default separator stays.
void time_from_format(std::string_view t, country_info& info) {
  if (t.find("%I") != t.npos || t.find("%l") != t.npos || t.find("%r") != t.npos) info.time_format = 0;
  for (size_t i = 0; i + 2 < t.size(); ++i)
    if (t[i] == '%' && t[i + 2] != '%') {
      info.time_separator[0] = t[i + 2];
      return;
    }
}

// The variables that decide the user locale's country, code set and date
// and time forms.
std::string locale_key() {
  std::string key;
  for (const char* var : {"LC_ALL", "LC_TIME", "LC_CTYPE", "LANG", "LOCPATH"}) {
    const char* v = std::getenv(var);
    key += v ? v : "";
    // The newline keeps the values apart; without it, a value moving from one variable to the next
    // could leave the key unchanged. Unset and empty give the same key.
    key += '\n';
  }
  return key;
}

// The country, code page and date and time forms of the user locale.
country_info locale_info() {
  country_info info{};
  std::string name = locale_name();
  info.country_code = country_of(name);
  // A name without a known territory, such as "C", is treated as country 1.
  if (info.country_code == 0) info.country_code = 1;

  // The date and time conventions need the locale itself; a locale that is
  // not installed keeps the defaults.
  info.date_separator[0] = '/';
  // The defaults must be in place before the formats are read, because the two format functions
  // overwrite only what they recognise.
  info.time_separator[0] = ':';
  info.time_format = 1;
  std::string codeset;
  if (locale_t loc = newlocale(LC_ALL_MASK, "", nullptr)) {
    date_from_format(nl_langinfo_l(D_FMT, loc), info);
    time_from_format(nl_langinfo_l(T_FMT, loc), info);
    // Copied into the string before freelocale, since the text belongs to the locale object.
    codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
  } else if (size_t dot = name.find('.'); dot != std::string::npos) {
    // Without an "@" the length wraps to a huge value and substr stops at the end of the name, so
    // the rest after the dot is taken.
    codeset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
  }
  info.code_page = code_page_of(codeset);
  if (info.code_page == 0) info.code_page = 850;
  return info;
}

}  // namespace

// Fills all of `info` in two steps: the locale part comes from the thread's cached copy, while the
// CCSID and table row are worked out again at each call.
void get_cinfo(CO_CTX ctx, country_info* info) {
  // Loading the locale costs more than a display line: every date and time
  // shown asks, so the thread keeps the answer while the variables that
  // name the locale stay as they are.
  static thread_local std::string t_key;
  static thread_local country_info t_info{};
  static thread_local bool t_known = false;
  std::string key = locale_key();
  if (!t_known || t_key != key) {
    t_info = locale_info();
    t_key = std::move(key);
    t_known = true;
  }
  *info = t_info;

  // Stands when the country has no row in the table.
  info->ccsid = 25013;
  for (const auto& row : kCountryTable) {
    if (row.country != info->country_code) continue;
    co_trc2(ctx, 1, TRC_CO, "get_cinfo", "Found country code %hu", row.country);
    info->row = row.pair;
    // For Germany, code page 437 gives 37301 and 850 gives 25426; any other, such as 819, falls
    // back to 37301.
    if (info->code_page == row.pair->cp1) info->ccsid = row.pair->ccsid1;
    else if (info->code_page == row.pair->cp2) info->ccsid = row.pair->ccsid2;
    else info->ccsid = row.pair->ccsid1;
    break;
  }
  // A UTF-8 locale has a CCSID of its own, whatever its country.
  if (info->code_page == CO_CCSID_UTF8) info->ccsid = CO_CCSID_UTF8;
}

// The first answer is kept in the task's TCB, where 0 means not yet determined. Unlike get_cinfo,
// a task therefore does not follow later changes of the locale variables.
uint16_t co_get_ccsid(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->ccsid == 0) {
    country_info info;
    get_cinfo(ctx, &info);
    tcb->ccsid = info.ccsid;
  }
  return tcb->ccsid;
}

// Many CCSIDs lead to one code page: 25013 and 37301 both give "437". `out` needs at least 5 bytes
// for the longest texts, such as "1043".
char* co_ccs_to_cpage(CO_CTX ctx, uint16_t ccsid, char* out) {
  CO_TRACE_FUNCTION(ctx);
  const std::vector<CcsidRow>& rows = ccsid_index();
  const auto row = std::lower_bound(rows.begin(), rows.end(), ccsid,
                                    [](const CcsidRow& r, uint16_t c) { return r.ccsid < c; });
  // lower_bound returns the first row not below `ccsid`, which may be a different one, hence the
  // equality test. An unknown CCSID gives "850".
  std::strcpy(out, row != rows.end() && row->ccsid == ccsid ? row->text : "850");
  return out;
}

// Knows only the two code pages of the locale's country. In the United States "437" gives 25013,
// "850" gives 25426 and "852" gives 0, meaning no conversion. Text that is not a number becomes 0
// and also matches nothing.
uint16_t co_cpage_to_ccs(CO_CTX ctx, const char* code_page, uint16_t* ccsid_out) {
  CO_TRACE_FUNCTION(ctx);
  unsigned cp = unsigned(std::strtoul(code_page, nullptr, 10));
  country_info info;
  get_cinfo(ctx, &info);
  co_trc2(ctx, 1, TRC_CO, __func__, "Country code is %hu", info.country_code);
  uint16_t ccsid = 0;
  for (const auto& row : kCountryTable) {
    if (row.country != info.country_code) continue;
    if (cp == row.pair->cp1) ccsid = row.pair->ccsid1;
    else if (cp == row.pair->cp2) ccsid = row.pair->ccsid2;
    break;
  }
  co_trc2(ctx, 3, TRC_CO, __func__, "Codepage %u converted to %u", cp, unsigned(ccsid));
  // The result is returned as well, so the caller may pass a null pointer here.
  if (ccsid_out) *ccsid_out = ccsid;
  return ccsid;
}

// Returns one code page per call. The caller starts with *index at 0 and calls until the result is
// null. Each call moves *index past the rows with the same text: the first returns "037" and
// leaves 9, the second returns "256" and leaves 13.
char* co_list_cpage(CO_CTX ctx, char* out, uint16_t* index) {
  CO_TRACE_FUNCTION(ctx);
  const auto& rows = ccsid_table();
  if (*index >= rows.size()) return nullptr;
  const char* text = rows[*index].text;
  std::strcpy(out, text);
  co_trc2(ctx, 2, TRC_CO, __func__, "returning codepage, index %hd = %s", int16_t(*index), out);
  while (*index < rows.size() && std::strcmp(rows[*index].text, text) == 0) ++*index;
  if (*index < rows.size())
    co_trc2(ctx, 2, TRC_CO, __func__, "new codepage %s found index %hu", rows[*index].text, *index);
  return out;
}

uint16_t co_get_lang_id(CO_CTX ctx, char* out) {
  CO_TRACE_FUNCTION(ctx);
  TCB* tcb = co_tcb(ctx);
  if (tcb->lang_id[0] != '\0') {
    // Copies the whole field, not just the text, so `out` must be at least as large as lang_id in
    // the TCB.
    std::memcpy(out, tcb->lang_id, sizeof tcb->lang_id);
    return co_trc_fn_.ret(CO_OK);
  }
  // Only LANG counts here; LC_ALL and LC_CTYPE, which locale_name asks first, have no influence.
  const char* lang = std::getenv("LANG");
  if (lang == nullptr) {
    co_trc2(ctx, 1, TRC_CO, __func__, "LANG environment variable not set");
    return co_trc_fn_.ret(CO_RC_NO_LANG);
  }
  std::string upper = lang;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& row : kLangTable) {
    if (upper != row.lang) continue;
    std::snprintf(tcb->lang_id, sizeof tcb->lang_id, "%s", row.id);
    std::memcpy(out, tcb->lang_id, sizeof tcb->lang_id);
    co_trc2(ctx, 1, TRC_CO, __func__, "Found - translation is %s", row.id);
    return co_trc_fn_.ret(CO_OK);
  }
  // A failure is not remembered in the TCB, so each further call searches again and logs the
  // message again.
  co_log2(ctx, KVXCO070E, nullptr, CO_MSG_LOG, nullptr, "%s", upper.c_str());
  return co_trc_fn_.ret(CO_RC_NO_LANG);
}
