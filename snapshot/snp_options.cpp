// The snapshot tools' option reader (see snp_options.h).
#include "snapshot/snp_options.h"

#include <cstring>

#include "snapshot/dbcs.h"
#include "snapshot/snp_log.h"

std::vector<std::string> snp_split_command_line(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (words.size() < 7) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    const size_t end = std::min(text.find(' ', at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

int snp_parse_options(std::string_view word, std::vector<SnpOption>& table) {
  std::string text(word);
  const char* colon = dbcs_strchr(text.c_str(), ':');
  const std::string name = colon ? text.substr(0, size_t(colon - text.c_str())) : text;
  std::string value = colon ? std::string(colon + 1) : std::string();
  SnpOption* entry = nullptr;
  for (SnpOption& o : table)
    if (dbcs_stricmp(o.name.c_str(), name.c_str()) == 0) entry = &o;
  if (!entry) {
    SNP_LOG(0, 69, name);
    return 69;
  }
  entry->specified = true;
  if (entry->state == kSnpOptionGiven) {
    SNP_LOG(70, 70, entry->name);
    return 70;
  }
  if (value.empty()) {
    SNP_LOG(71, 71, entry->name);
    return 71;
  }
  entry->state = kSnpOptionGiven;
  entry->value = dbcs_strupr(value.data());
  return 0;
}

SnpOption& snp_option(std::vector<SnpOption>& table, std::string_view name) {
  for (SnpOption& o : table)
    if (o.name == name) return o;
  return table.front();
}

namespace {

std::vector<SnpOption> table_of(std::initializer_list<const char*> names) {
  std::vector<SnpOption> table;
  for (const char* n : names) table.push_back(SnpOption{n, false, {}, kSnpOptionNotGiven});
  return table;
}

}  // namespace

std::vector<SnpOption> snp_pre_options() { return table_of({"/INI", "/SHARE", "/HWND", "/DRIVE"}); }

std::vector<SnpOption> snp_post_options() {
  return table_of({"/INI", "/SHARE", "/DRIVE", "/NAME", "/HWND", "/PROFILE", "/LEVEL", "/VERSION"});
}

int snp_start_options(const std::vector<std::string>& words, std::vector<SnpOption>& table, char windows_letter) {
  int rc = 0;
  for (const std::string& word : words)
    if ((rc = snp_parse_options(word, table)) != 0) break;
  if (rc == 0) {
    const std::pair<const char*, std::string> defaults[] = {
        {"/INI", "SHTBX.INI"}, {"/PROFILE", "SHTBX.PRO"}, {"/SHARE", "NO"}, {"/DRIVE", std::string{windows_letter, ':', '\\'}},
        {"/NAME", "SHTBX"},    {"/LEVEL", "100"},         {"/VERSION", "1"}};
    for (const auto& [name, value] : defaults)
      for (SnpOption& o : table)
        if (o.name == name && o.state == kSnpOptionNotGiven) {
          o.value = value;
          o.state = kSnpOptionDefault;
        }
  }
  if (rc) SNP_LOG(0, 16, std::to_string(rc));
  return rc;
}

std::string snp_package_token(std::string_view name) {
  std::string up(name);
  dbcs_strupr(up.data());
  std::string token = up;
  if (const size_t last = up.rfind('.'); last != std::string::npos) {
    const size_t before = last == 0 ? std::string::npos : up.rfind('.', last - 1);
    const std::string middle = before == std::string::npos ? up.substr(0, last) : up.substr(before + 1, last - before - 1);
    token = middle + up.substr(last + 1);
  }
  return token.substr(0, 11);
}
