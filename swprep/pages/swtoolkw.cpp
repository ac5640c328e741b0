// The toolkit keyword table (see swtoolkw.h).
//
// The file is read whole and walked line by line as the platform's INI
// files are ("[section]" headers, "key=value" lines, names and values
// trimmed, sections compared ignoring case); keys are set one by one with
// the platform's profile write, which keeps every other line of the file.
#include "swprep/pages/swtoolkw.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "guiutil/swtext.h"
#include "platform/same_name.h"
#include "platform/settings_file.h"
#include "platform/winini.h"
#include "swprep/common/swpcogui.h"

namespace {

constexpr size_t kOpsEntry = 4;

// The words offered for the operating-system keyword, in upper case as
// the packager's other keywords are; the value set compares exactly, so
// a packager's "Vantix" is a value of its own beside "VANTIX".
const char* const kBuiltInSystems[] = {"VANTIX", "HP_UX",      "ORLANE", "WINDOWS", "DOS",    "SOLARIS", "SUNOS",
                                       "NCR",    "MAC",        "WINDOWS_NT", "SCO", "SINIX", "NETWARE", "WIN95"};

// A profile line's blanks.
constexpr std::string_view kLineBlanks = " \t\r";

// Calls `onKey(section, key, value)` for each key line of `text`, in file
// order; `sections` counts the section headers met.
template <class OnKey>
size_t walk_profile(std::string_view text, OnKey onKey) {
  size_t sections = 0;
  std::string_view section;
  bool inSection = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = sw_trim(text.substr(0, nl), kLineBlanks);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = sw_trim(line.substr(1, line.size() - 2), kLineBlanks);
      inSection = true;
      ++sections;
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || line.empty() || line.front() == ';' || eq == std::string_view::npos) continue;
    onKey(section, sw_trim(line.substr(0, eq), kLineBlanks), sw_trim(line.substr(eq + 1), kLineBlanks));
  }
  return sections;
}

}  // namespace

KeywordEntry* PrefixEntry::find(std::string_view keyword) {
  for (KeywordEntry& entry : keywords)
    if (entry.keyword == keyword) return &entry;
  return nullptr;
}

KeywordEntry& PrefixEntry::add(KeywordEntry entry) {
  if (KeywordEntry* present = find(entry.keyword)) return *present;
  return keywords.emplace_back(std::move(entry));
}

std::string cogui_toolkit_keywords_path(CO_CTX ctx) { return cogui_file_path(ctx, COGUI_TOOLKIT_FILE); }

ToolkitKeywordTable cogui_default_toolkit_keywords() {
  ToolkitKeywordTable table{{{
      {6205, "", {}},
      {6201, "THW.", {}},
      {6202, "TPM.", {}},
      {6203, "DHW.", {}},
      {6204, "OPS.", {}},
  }}};
  table.entries[kOpsEntry].add({"OPERATING_SYSTEM", CoguiValueSet(std::begin(kBuiltInSystems), std::end(kBuiltInSystems))});
  return table;
}

ToolkitKeywordTable cogui_load_toolkit_keywords(CO_CTX ctx) {
  struct stat st;
  if (stat(cogui_toolkit_keywords_path(ctx).c_str(), &st) != 0 && errno == ENOENT)
    return cogui_default_toolkit_keywords();
  return cogui_read_toolkit_keywords(ctx);
}

ToolkitKeywordTable cogui_read_toolkit_keywords(CO_CTX ctx) {
  ToolkitKeywordTable table = cogui_default_toolkit_keywords();
  std::string text;
  if (plat::read_settings(cogui_toolkit_keywords_path(ctx), text) != 0) return table;
  // Entries 1 to 4 in order, each taking its section's keys in file order.
  for (size_t i = 1; i < table.entries.size(); ++i) {
    PrefixEntry& entry = table.entries[i];
    walk_profile(text, [&entry](std::string_view section, std::string_view key, std::string_view value) {
      if (plat::same_name(section, entry.prefix) && !entry.find(key))
        entry.add({std::string(key), cogui_split_values(value)});
    });
  }
  return table;
}

int cogui_save_toolkit_keywords(CO_CTX ctx, const ToolkitKeywordTable& table) {
  const std::string path = cogui_toolkit_keywords_path(ctx);
  int first = 0;
  for (size_t i = 1; i < table.entries.size(); ++i)
    for (const KeywordEntry& entry : table.entries[i].keywords) {
      const int err = plat::profile_set(path, table.entries[i].prefix, entry.keyword, cogui_join_values(entry.values));
      // A keyword that cannot be a key loses only itself; a file that
      // cannot be written ends the save.
      if (err != 0 && err != EINVAL) return err;
      if (first == 0) first = err;
    }
  return first;
}

CoguiValueSet cogui_split_values(std::string_view text) {
  CoguiValueSet values;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    values.emplace(sw_trim(text.substr(0, comma), kLineBlanks));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return values;
}

std::string cogui_join_values(const CoguiValueSet& values) {
  std::string text;
  for (const std::string& value : values) text += value + ",";
  while (!text.empty() && text.back() == ',') text.pop_back();
  return text;
}
