// The path variables (see snp_vars.h).
#include "snapshot/snp_vars.h"

#include <cstdlib>

#include "platform/drive_path.h"
#include "platform/sysinfo.h"
#include "platform/winini.h"
#include "snapshot/dbcs.h"

namespace {

std::vector<SnpVar> g_vars;

std::optional<std::string> env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return plat::host_to_drive(value);
}

void add(std::vector<SnpVar>& vars, const char* name, const std::optional<std::string>& value) {
  if (value && !value->empty()) vars.push_back({name, *value});
}

}  // namespace

std::optional<std::string> snp_windows_dir() {
  if (std::optional<std::string> name = plat::windows_dir_name()) return name;
  const std::string host = plat::windows_dir();
  return host.empty() ? std::nullopt : plat::host_to_drive(host);
}

char snp_boot_letter() {
  const std::optional<std::string> dir = snp_windows_dir();
  return dir ? dir->front() : 'C';
}

void snp_build_vars(const SnpVarSources& sources) {
  std::vector<SnpVar> vars;
  add(vars, "$(COMSTARTMNU)", plat::special_folder("COMSTARTMNU"));
  add(vars, "$(COMDESKTOP)", plat::special_folder("COMDESKTOP"));
  add(vars, "$(STARTMNU)", plat::special_folder("STARTMNU"));
  add(vars, "$(DESKTOP)", plat::special_folder("DESKTOP"));
  add(vars, "$(USERPROFILE)", env_folder("USERPROFILE"));
  const std::optional<std::string> windows = snp_windows_dir();
  std::optional<std::string> system = plat::system_dir_name();
  if (!system && windows) system = *windows + "\\SYSTEM";
  add(vars, "$(WINSYSDIR)", system);
  add(vars, "$(WINDIR)", windows);
  if (sources.product_dir) add(vars, "$(PROD)", sources.product_dir->substr(0, sources.product_dir->rfind('\\')));
  std::optional<std::string> temp = env_folder("TEMP");
  add(vars, "$(TMPDIR)", temp ? temp : env_folder("TMP"));
  if (sources.package_token) add(vars, ("$(" + *sources.package_token + ")").c_str(), sources.target_drive);
  add(vars, "$(BOOT)", std::string{snp_boot_letter(), ':'});
  add(vars, "$(C)", std::string(","));
  add(vars, "$(COMMA)", std::string(","));
  g_vars = std::move(vars);
}

const std::vector<SnpVar>& snp_vars() { return g_vars; }
void snp_set_vars(std::vector<SnpVar> vars) { g_vars = std::move(vars); }

std::string snp_expand_vars(std::string_view text) {
  const std::string s(text);
  std::string out;
  size_t pending = 0, search = 0;
  while (const char* ref = dbcs_strstr(s.c_str() + search, "$(")) {
    const size_t at = size_t(ref - s.c_str());
    const SnpVar* found = nullptr;
    for (const SnpVar& v : g_vars)
      if (s.size() - at >= v.name.size() && dbcs_strnicmp(ref, v.name.c_str(), v.name.size()) == 0) {
        found = &v;
        break;
      }
    if (!found) {
      search = at + 2;
      continue;
    }
    out += s.substr(pending, at - pending) + found->value;
    pending = search = at + found->name.size();
  }
  return out + s.substr(pending);
}

std::string snp_unexpand_vars(std::string_view text, bool comma_word) {
  std::string out;
  size_t pending = 0, at = 0;
  while (at < text.size()) {
    const SnpVar* found = nullptr;
    for (const SnpVar& v : g_vars) {
      if (v.value.empty() || (comma_word && v.name == "$(C)")) continue;
      if (text.size() - at >= v.value.size() &&
          dbcs_memicmp(text.data() + at, v.value.data(), v.value.size()) == 0) {
        found = &v;
        break;
      }
    }
    if (!found) {
      ++at;
      continue;
    }
    out.append(text.substr(pending, at - pending)).append(found->name);
    at = pending = at + found->value.size();
  }
  return out.append(text.substr(pending));
}
