// Private bridges to the country information and the message catalog.
#include "mora/co/dateloc.h"


#include <langinfo.h>

#include <cstring>
#include <string>

namespace co_internal {

namespace {

// Order and separator of a date format such as "%m/%d/%y" or "%Y-%m-%d".
void date_from_format(const std::string& f, DateLocale& loc) {
  size_t d = std::string::npos, m = std::string::npos, y = std::string::npos;
  char sep = 0;
  for (size_t i = 0; i + 1 < f.size(); ++i) {
    if (f[i] != '%') {
      if (!sep && (d != std::string::npos || m != std::string::npos || y != std::string::npos))
        sep = f[i];
      continue;
    }
    char c = f[i + 1];
    if ((c == 'd' || c == 'e') && d == std::string::npos) d = i;
    if ((c == 'm' || c == 'b') && m == std::string::npos) m = i;
    if ((c == 'y' || c == 'Y') && y == std::string::npos) y = i;
    ++i;
  }
  if (f == "%D" || f.empty()) return;
  if (y < m && y < d)
    loc.date_order = 2;
  else if (d < m)
    loc.date_order = 1;
  else
    loc.date_order = 0;
  if (sep) loc.date_sep = sep;
}

}  // namespace

DateLocale date_locale(void*) {
  DateLocale loc{0, '/', 1, ':'};
  date_from_format(nl_langinfo(D_FMT), loc);
  std::string t = nl_langinfo(T_FMT);
  if (t.find("%r") != std::string::npos) t = nl_langinfo(T_FMT_AMPM);
  if (t.find("%I") != std::string::npos || t.find("%l") != std::string::npos) loc.time_format = 0;
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i] == '%' && t[i + 2] != '%') {
      loc.time_sep = t[i + 2];
      break;
    }
  }
  return loc;
}

// Until the catalog cache lands, the built-in texts answer.
std::string catalog_text(void*, uint16_t, const char* fallback) { return fallback; }

}  // namespace co_internal
