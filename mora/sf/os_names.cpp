// The operating-system names of conditions: the system codes of the target
// record's operating-system byte with their built-in names and their names
// in the user's language (catalog texts of level x, never logged).
//
// The translated names are read from the message catalog once per process,
// the first time verification or evaluation needs them; std::call_once makes
// a second task wait for the first one's filling instead of reading a half
// filled table.
#include <algorithm>
#include <cctype>
#include <mutex>

#include "mora/co/catalog.h"
#include "mora/co/msg/sf.h"
#include "mora/sf/sf_int.h"

namespace sf {

namespace {

constexpr size_t kTranslatedMax = 29;  // characters

OsName table[] = {
    {{}, "Vantix", KVXSF016I, 0},      {{}, "Orlane", KVXSF017I, 2},  {{}, "HP_UX", KVXSF018I, 3},
    {{}, "DOS", KVXSF019I, 4},         {{}, "WINDOWS", KVXSF020I, 5}, {{}, "SUNOS", KVXSF021I, 6},
    {{}, "SOLARIS", KVXSF022I, 7},     {{}, "MAC", KVXSF023I, 8},     {{}, "NCR", KVXSF024I, 9},
    {{}, "WINDOWS_NT", KVXSF025I, 11}, {{}, "SCO", KVXSF026I, 12},    {{}, "SINIX", KVXSF027I, 13},
    {{}, "NETWARE", KVXSF028I, 10},    {{}, "WIN95", KVXUC567I, 18},  {{}, "ALL", KVXSF029I, 99},
    {{}, "", 0, 0},
};

std::once_flag filled;

// The name behind the first colon and blank of the message's text.
std::string translated_name(CO_CTX ctx, const OsName& row) {
  std::string_view text = co_catgets(ctx, row.message, "");
  size_t colon = text.find(": ");
  if (colon == std::string_view::npos) return row.name;
  std::wstring name = to_wide(text.substr(colon + 2));
  if (name.size() > kTranslatedMax) name.resize(kTranslatedMax);
  return to_multibyte(name);
}

void int_read_keywords(CO_CTX ctx) {
  for (OsName* row = table; *row->name; ++row) row->translated = translated_name(ctx, *row);
}

}  // namespace

bool same_os_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

const OsName* os_names(CO_CTX ctx) {
  std::call_once(filled, int_read_keywords, ctx);
  return table;
}

}  // namespace sf
