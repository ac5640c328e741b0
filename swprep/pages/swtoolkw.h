// The toolkit keyword table: the vocabulary the condition editor offers.
// Five prefix entries in a fixed order (none, "THW.", "TPM.", "DHW.",
// "OPS."), each with the keywords known under it and each keyword with its
// known values. "OPS." starts with OPERATING_SYSTEM and the 14 system names
// the condition evaluator knows; the rest comes from "qlongitk.ini" in the
// FILE PATH directory, an INI file whose sections are the four prefixes
// (dot included) and whose keys are keywords, each valued by its values
// joined with commas. The empty prefix is never read nor written.
#pragma once
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/task.h"

inline constexpr char COGUI_TOOLKIT_FILE[] = "qlongitk.ini";

// A set: each value at most once, offered in ascending order.
using CoguiValueSet = std::set<std::string>;

struct KeywordEntry {
  std::string keyword;
  CoguiValueSet values;
};

struct PrefixEntry {
  uint32_t textId;
  std::string prefix;
  // Unique keywords (exact comparison), offered in the order added.
  std::vector<KeywordEntry> keywords;

  KeywordEntry* find(std::string_view keyword);
  // The entry of `entry.keyword`: the one present (left unchanged), or
  // `entry` added at the end (a reference valid until the next add).
  KeywordEntry& add(KeywordEntry entry);
};

struct ToolkitKeywordTable {
  std::array<PrefixEntry, 5> entries;
};

// The settings file's path: FILE PATH joined with COGUI_TOOLKIT_FILE. The
// load, the read and the save all address this one name.
std::string cogui_toolkit_keywords_path(CO_CTX ctx);

ToolkitKeywordTable cogui_default_toolkit_keywords();
// The built-in table, plus the file's keywords when the file exists (or its
// existence cannot be told).
ToolkitKeywordTable cogui_load_toolkit_keywords(CO_CTX ctx);
// The built-in table plus the file's keywords of entries 1 to 4; a key the
// entry already holds is skipped. A file that cannot be read, or holds no
// section, gives the built-in table and stays as it is.
ToolkitKeywordTable cogui_read_toolkit_keywords(CO_CTX ctx);
// Sets each keyword of entries 1 to 4 in its prefix's section to its joined
// values; other keys and sections of the file stay. Each key is written on
// its own (a durable replace of the file). 0; EINVAL when a keyword cannot
// be a key (it is left out, the others written); or the errno of a write
// that failed, which ends the save (the file keeps the keys set before).
int cogui_save_toolkit_keywords(CO_CTX ctx, const ToolkitKeywordTable& table);

// The comma-separated pieces of `text`, each without the blanks around it;
// "" gives no value.
CoguiValueSet cogui_split_values(std::string_view text);
// The values in set order, joined by commas, trailing commas stripped.
std::string cogui_join_values(const CoguiValueSet& values);
