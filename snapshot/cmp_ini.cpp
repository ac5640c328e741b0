// The comparison of two copies of an INI file (see cmp_ini.h).
//
// Every section line's status element is turned into E, so that the
// pairing pass and the writing passes over one section stop at the next
// section line. A line is written once: its element becomes R.
//
// A changed token-list key is compared with its old value (DelTokenPrf for
// the tokens it lost, AddTokenPrf for those it gained): replaying only the
// new value's tokens would leave a removed program in WIN.INI's load line.
#include "snapshot/cmp_ini.h"

#include <vector>

#include "snapshot/dbcs.h"
#include "snapshot/mod_file.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_text.h"
#include "snapshot/upd_group.h"

namespace {

constexpr const char* kIniSeparators = ", ";

// An entry applies when file, section and key all match. The first such entry wins, so a "*" key
// would have to stand after the named keys of its section.
struct Rule {
  const char* file;
  const char* section;
  const char* key;
  int rule;
};
constexpr Rule kRules[] = {
    {"PROGMAN.INI", "Settings", "order", kSnpRuleIgnore},
    {"PROGMAN.INI", "Settings", "window", kSnpRuleIgnore},
    {"PROGMAN.INI", "Groups", "*", kSnpRuleGroup},
    {"DOSAPP.INI", "DOS Applications", "*", kSnpRuleIgnore},
    {"SYSTEM.INI", "386Enh", "device", kSnpRuleMultiple},
    {"WIN.INI", "Windows", "load", kSnpRuleTokens},
    {"WIN.INI", "Windows", "run", kSnpRuleTokens},
    {"WIN.INI", "Windows", "device", kSnpRuleMultiple},
};

// "*" is special only as the whole pattern; it is no wildcard inside a longer name. Other patterns
// match the full name without regard to case.
bool rule_matches(const char* pattern, std::string_view name) {
  return std::string_view(pattern) == "*" || dbcs_stricmp(pattern, std::string(name).c_str()) == 0;
}

// The tokens of a line: 9 the end, 10 ';', 4 '=', 3 '[', 5 ']', 6 a word
// (up to the end, ';', '=', ']' or '[').
enum IniToken : int { kTokOpen = 3, kTokEquals = 4, kTokClose = 5, kTokWord = 6, kTokEnd = 9, kTokSemicolon = 10 };

// Takes one token off the front of `rest`. `word` is set only for a word token and otherwise keeps
// what it held.
int snp_ini_token(std::string_view& rest, std::string& word) {
  if (rest.empty()) return kTokEnd;
  switch (rest.front()) {
    case ';': rest.remove_prefix(1); return kTokSemicolon;
    case '=': rest.remove_prefix(1); return kTokEquals;
    case '[': rest.remove_prefix(1); return kTokOpen;
    case ']': rest.remove_prefix(1); return kTokClose;
    default: break;
  }
  size_t n = 0;
  while (n < rest.size() && rest[n] != ';' && rest[n] != '=' && rest[n] != ']' && rest[n] != '[')
    n += dbcs_is_lead(uint8_t(rest[n])) && n + 1 < rest.size() ? 2 : 1;
  word.assign(rest.substr(0, n));
  rest.remove_prefix(n);
  return kTokWord;
}

// The text after the last backslash, or after the last colon when there is no backslash:
// "C:MAIN.GRP" gives "MAIN.GRP". A path with neither comes back whole.
std::string base_name(std::string_view path) {
  const std::string p(path);
  const char* slash = dbcs_strrchr(p.c_str(), '\\');
  const char* colon = dbcs_strrchr(p.c_str(), ':');
  const char* start = slash ? slash + 1 : colon ? colon + 1 : p.c_str();
  return start;
}

// The drive and directory of a path, with its last backslash.
std::string dir_part(std::string_view path) {
  // The base name is the tail of the path, so its length is cut off: "C:\WIN\A.INI" has 12
  // characters, less 5 leaves "C:\WIN\". A bare file name gives an empty directory.
  return std::string(path.substr(0, path.size() - base_name(path).size()));
}

struct SectionNode {
  std::string name;
  // B until the section has been taken up, then R; the last loop of snp_compare_ini picks out the
  // new sections still at B.
  char mark = 'B';
  size_t first = 0;  // the line after the section line
};

// The sections of one side; their section lines become E. A side without
// any is the warning 30.
std::vector<SectionNode> section_list(std::string_view image, SnpStatusList& status, std::string_view path) {
  std::vector<SectionNode> nodes;
  // The last element belongs to no line and is left out; snp_compare_ini uses its index as the
  // start of an empty range.
  for (size_t n = 0; n + 1 < status.size(); ++n) {
    std::string line;
    snp_get_line(line, uint16_t(n), image);
    // Only a bracket in the first column opens a section. An indented one stays inside the section
    // before it, where it is no key line and gives no statement.
    if (line.empty() || line[0] != '[') continue;
    const char* close = dbcs_strchr(line.c_str() + 1, ']');
    // For "[Ports]" the bracket is found at index 6 and 5 characters are taken from index 1.
    // Without a closing bracket the rest of the line is the name.
    nodes.push_back({close ? line.substr(1, size_t(close - line.c_str()) - 1) : line.substr(1), 'B', n + 1});
    status[n].mark = 'E';
  }
  if (nodes.empty()) SNP_LOG(0, 30, path);
  return nodes;
}

// One file's comparison: the pair, its sections and the modification
// file's section line, written before the first statement.
class IniCompare {
 public:
  IniCompare(std::string_view mod, std::string_view file) : mod_(mod), file_(file) {}
  SnpTextPair pair;

  int compare_section(const std::string& old_name, size_t old_from, const std::string& new_name, size_t new_from);

 private:
  int header();
  int removed_key(const std::string& section, const SnpIniLine& key);
  int added_key(const std::string& section, const SnpIniLine& key, std::string_view old_value);
  int tokens(const std::string& section, const std::string& key, std::string_view old_value,
             std::string_view new_value);
  std::string old_value_of(size_t old_from, const std::string& key);
  int write_marked(bool old_side, size_t from, char mark, const std::string& section, size_t old_from);

  std::string mod_, file_;
  bool header_written_ = false;
};

// The flag is set only after a successful write. Callers call this right before a statement, so a
// comparison without differences leaves no section line behind.
int IniCompare::header() {
  if (header_written_) return 0;
  // A copy is passed on, so that file_, which the rule lookups still need, stays as it was given.
  std::string name = file_;
  if (int rc = mod_write_section(name, mod_)) return rc;
  header_written_ = true;
  return 0;
}

// The section line is requested inside the loops: when no token was lost or gained, nothing at all
// is written. The position of an added token is not used, as the statement carries only the token
// itself.
int IniCompare::tokens(const std::string& section, const std::string& key, std::string_view old_value,
                       std::string_view new_value) {
  SnpTokenChanges changes;
  if (int rc = snp_match_tokens(old_value, new_value, kIniSeparators, changes)) return rc;
  for (const std::string& token : changes.deleted) {
    if (int rc = header()) return rc;
    if (int rc = mod_write_del_token_prf(mod_, section, key, token)) return rc;
  }
  for (const auto& [token, position] : changes.added) {
    if (int rc = header()) return rc;
    if (int rc = mod_write_add_token_prf(mod_, section, key, token)) return rc;
  }
  return 0;
}

int IniCompare::removed_key(const std::string& section, const SnpIniLine& key) {
  const int rule = snp_key_rule(file_, section, key.name);
  // Against an empty new value the tokens of the removed key count as lost, so they are deleted
  // one by one and not with the whole key. This stands before header() because tokens() may have
  // nothing to write.
  if (rule == kSnpRuleTokens) return tokens(section, key.name, key.value, "");
  if (int rc = header()) return rc;
  switch (rule) {
    // The key's value names the live place of the group file, but the old contents lie beside the
    // old INI file. With old_path "D:\SAVE\PROGMAN.INI", the value "C:\WINDOWS\MAIN.GRP" leads to
    // "D:\SAVE\MAIN.GRP".
    case kSnpRuleGroup: return snp_group_removed(mod_, dir_part(pair.old_path) + base_name(key.value));
    case kSnpRuleMultiple: return mod_write_del_multiple_key(mod_, section, key.name, key.value);
    default: return mod_write_del_unique_key(mod_, section, key.name);
  }
}

// Serves both added and changed keys; only the token rule looks at `old_value`, which is empty for
// an added key.
int IniCompare::added_key(const std::string& section, const SnpIniLine& key, std::string_view old_value) {
  const int rule = snp_key_rule(file_, section, key.name);
  if (rule == kSnpRuleTokens) return tokens(section, key.name, old_value, key.value);
  if (int rc = header()) return rc;
  switch (rule) {
    case kSnpRuleGroup: {
      // A value with a drive or directory is used as it stands; a bare file name is looked for
      // beside the new INI file.
      const bool located = key.value.find_first_of(":\\") != std::string::npos;
      return snp_group_added(mod_, located ? key.value : dir_part(pair.new_path) + base_name(key.value));
    }
    case kSnpRuleMultiple: return mod_write_add_multiple_key(mod_, section, key.name, key.value);
    // A changed unique key also ends here: its new value is written without a deletion before it.
    default: return mod_write_add_unique_key(mod_, section, key.name, key.value);
  }
}

// The value of the old key line of the section that a changed key was
// paired with (its element R).
std::string IniCompare::old_value_of(size_t old_from, const std::string& key) {
  for (size_t c = old_from; pair.old_status[c].mark != 'E'; ++c) {
    std::string line;
    SnpIniLine parsed;
    if (pair.old_status[c].mark != 'R' || snp_get_line(line, uint16_t(c), pair.old_image) != 0) continue;
    if (snp_parse_ini_line(line, parsed) == 1 && parsed.name == key) return parsed.value;
  }
  // With no old value found, tokens() has nothing to delete and the new value's tokens count as
  // gained.
  return {};
}

int IniCompare::write_marked(bool old_side, size_t from, char mark, const std::string& section, size_t old_from) {
  SnpStatusList& status = old_side ? pair.old_status : pair.new_status;
  const std::string& image = old_side ? pair.old_image : pair.new_image;
  // The section's E element is the only bound of this loop, so `from` must have an E at or after
  // it.
  for (size_t c = from; status[c].mark != 'E'; ++c) {
    if (status[c].mark != mark) continue;
    std::string line;
    if (int rc = snp_get_line(line, uint16_t(c), image)) return rc;
    // Marked before the line is parsed, so comments and ignored keys are also done with.
    status[c].mark = 'R';
    SnpIniLine key;
    // Ignored keys are dropped here, which is why removed_key and added_key have no case for that
    // rule.
    if (snp_parse_ini_line(line, key) != 1 || snp_key_ignored(file_, section, key.name)) continue;
    const int rc = old_side ? removed_key(section, key)
                            : added_key(section, key, mark == 'M' ? old_value_of(old_from, key.name) : "");
    if (rc) return rc;
  }
  return 0;
}

int IniCompare::compare_section(const std::string& old_name, size_t old_from, const std::string& new_name,
                                size_t new_from) {
  // Decides whether two differing lines are one item that changed. Keys that may repeat are
  // refused: when device=a.386 gives way to device=b.386, the old line is deleted and the new one
  // added, as the key alone cannot tell which line was meant.
  const SnpSameItem same_key = [this, &old_name](const std::string& new_line, const std::string& old_line) {
    SnpIniLine a, b;
    const int kind_new = snp_parse_ini_line(new_line, a), kind_old = snp_parse_ini_line(old_line, b);
    // Lines that are neither key nor section pair with each other whatever their text; they are
    // never written, so the pairing has no further effect.
    if (kind_new == 2 || kind_old == 2) return kind_new == kind_old;
    return kind_new == 1 && kind_old == 1 && a.name == b.name &&
           snp_key_rule(file_, old_name, a.name) != kSnpRuleMultiple;
  };
  // The pairing sets the D, A and M marks that the three passes below look for, so it has to come
  // first.
  if (int rc = snp_pair_ranges(pair, old_from, new_from, same_key, SnpPairing::key)) return rc;
  if (int rc = write_marked(true, old_from, 'D', old_name, old_from)) return rc;
  if (int rc = write_marked(false, new_from, 'A', new_name, old_from)) return rc;
  return write_marked(false, new_from, 'M', new_name, old_from);
}

}  // namespace

int snp_key_rule(std::string_view file, std::string_view section, std::string_view key) {
  for (const Rule& r : kRules)
    if (rule_matches(r.file, file) && rule_matches(r.section, section) && rule_matches(r.key, key)) return r.rule;
  return kSnpRuleUnique;
}

bool snp_key_ignored(std::string_view file, std::string_view section, std::string_view key) {
  return snp_key_rule(file, section, key) == kSnpRuleIgnore;
}

char snp_key_rule_letter(int rule) {
  // Rules count from 1 and letters from 0: rule 4 takes index 3, 'T'. A number outside the range
  // gives 'U'.
  static constexpr char kLetters[] = "DGMTU";
  return rule >= kSnpRuleIgnore && rule <= kSnpRuleUnique ? kLetters[rule - 1] : 'U';
}

int snp_parse_ini_line(std::string_view line, SnpIniLine& parsed) {
  parsed = {};
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  // `rest` is used up by the tokens while `line` stays whole for the split at '=' below.
  std::string_view rest = line;
  std::string word;
  const int first = snp_ini_token(rest, word);
  if (first == kTokOpen) {
    std::string name;
    // "[]" has no word between the brackets and so counts as an other line. Text after the closing
    // bracket is not looked at.
    if (snp_ini_token(rest, name) == kTokWord && snp_ini_token(rest, word) == kTokClose) {
      parsed.name = name;
      return 0;
    }
    return 2;
  }
  // The word must run straight into '=': "=x" and "a;b=c" are other lines.
  if (first != kTokWord || snp_ini_token(rest, word) != kTokEquals) return 2;
  // Only the first '=' splits, and blanks stay: "load = a=b" gives the name "load " and the value
  // " a=b".
  const size_t eq = line.find('=');
  parsed.name.assign(line.substr(0, eq));
  parsed.value.assign(line.substr(eq + 1));
  return 1;
}

int snp_compare_ini(std::string_view mod_path, std::string_view old_path, std::string_view new_path,
                    std::string_view file_name) {
  // This test is exact in case, while the rule table is not: a file given as "progman.ini" goes on
  // and its Groups keys follow the group file rule.
  if (file_name == "PROGMAN.INI") return 0;
  IniCompare run(mod_path, file_name);
  SnpTextPair& pair = run.pair;
  pair.old_path = old_path;
  pair.new_path = new_path;
  pair.mod_path = mod_path;
  if (int rc = snp_setup_text_pair(pair)) return rc;
  if (pair.old_longest > kSnpIniLineMax || pair.new_longest > kSnpIniLineMax) {
    SNP_LOG(29, 29);
    return 29;
  }
  // Both lists must be built before any section is compared, since building them sets the E marks
  // at which the passes stop.
  std::vector<SectionNode> olds = section_list(pair.old_image, pair.old_status, old_path);
  std::vector<SectionNode> news = section_list(pair.new_image, pair.new_status, new_path);
  const size_t old_none = pair.old_status.size() - 1, new_none = pair.new_status.size() - 1;
  for (SectionNode& o : olds) {
    SectionNode* partner = nullptr;
    for (SectionNode& n : news)
      if (dbcs_stricmp(o.name.c_str(), n.name.c_str()) == 0) {
        partner = &n;
        break;
      }
    o.mark = 'R';
    if (partner) partner->mark = 'R';
    // An old section without a partner is compared with the empty range at the end of the new
    // file, so its keys are removed one by one; there is no statement for the section itself.
    if (int rc = run.compare_section(o.name, o.first, partner ? partner->name : o.name,
                                     partner ? partner->first : new_none))
      return rc;
  }
  for (SectionNode& n : news) {
    if (n.mark != 'B') continue;
    n.mark = 'R';
    // The mirror case: against the empty old range, the keys of a section found only in the new
    // file count as added.
    if (int rc = run.compare_section(n.name, old_none, n.name, n.first)) return rc;
  }
  return 0;
}
