// The comparison of CONFIG.SYS and AUTOEXEC.BAT (see cmp_config.h).
//
// A line of either file longer than 2248 characters ends the comparison
// with 29 before anything is written, as an INI line does: the names and
// token values are held in buffers of that size.
#include "snapshot/cmp_config.h"

#include <cerrno>
#include <vector>

#include "snapshot/cmp_ini.h"
#include "snapshot/dbcs.h"
#include "snapshot/mod_file.h"
#include "snapshot/sca.h"
#include "snapshot/snp_log.h"
#include "snapshot/snp_text.h"
#include "snapshot/snp_vars.h"

namespace {

// Compares the saved copy of a startup file with the one on the boot drive and writes the
// differences as edits to a mod file. snp_compare_system_file loads both texts into one
// SnpTextPair, and the two steps of SystemCompare then share its status lists. Pairing must run
// first, because it settles the one-letter marks (D and R on old lines, A and M on new ones) from
// which the writing step works. Errors travel as nonzero return codes, and the first one ends the
// run.
constexpr int kDuplicate = 37;

const char* system_file_name(int file_kind) { return file_kind == kSnpConfigSys ? "CONFIG.SYS" : "AUTOEXEC.BAT"; }

// The kind decides how a line is treated later: a negative kind means it is compared and written
// as plain text. In that case the keyword and parameters already filled in by the lookup are
// dropped again.
SnpStatement statement_of(std::string_view line, int file_kind) {
  SnpStatement st;
  const int code = sca_lookup_command(sca_skip_prefix(line), file_kind, &st.keyword, &st.parameters);
  st.kind = snp_statement_kind(code, file_kind);
  if (st.kind < 0) st = SnpStatement{};
  return st;
}

// These statements hold a list, so a change is written token by token instead of replacing the
// whole command. SET is also a named statement: its variable name picks the partner and its value
// is the list.
bool token_statement(const SnpStatement& st, int file_kind) {
  return file_kind == kSnpAutoexecBat && (st.kind == sca::kAppend || st.kind == sca::kPath || st.kind == sca::kSet);
}

// The file name of a CONFIG.SYS driver or program statement.
int snp_config_name(const SnpStatement& st, std::string& name) {
  if (st.kind == sca::kDevice || st.kind == sca::kDeviceHigh || st.kind == sca::kInstall)
    return sca_parse_file_name(st.parameters, false, 35, name);
  return 0;
}

// LOADHIGH's program, MODE's device, SET's variable. LH has no name, so
// all LH lines are one statement.
int snp_autoexec_name(const SnpStatement& st, std::string& name) {
  switch (st.kind) {
    case sca::kLoadHigh: return sca_parse_file_name(st.parameters, false, 35, name);
    case sca::kMode: return sca_parse_mode(st.parameters, false, nullptr, name);
    case sca::kSet: return sca_parse_set_name(st.parameters, false, name);
    default: return 0;
  }
}

// Must list the same kinds as snp_config_name and snp_autoexec_name. A kind missing here would
// make any two statements of that kind count as the same one, whatever their names.
bool has_name(const SnpStatement& st, int file_kind) {
  return file_kind == kSnpConfigSys
             ? st.kind == sca::kDevice || st.kind == sca::kDeviceHigh || st.kind == sca::kInstall
             : st.kind == sca::kLoadHigh || st.kind == sca::kMode || st.kind == sca::kSet;
}

// The name is cleared first because a kind without a name returns 0 and leaves it untouched; such
// a statement then goes on with an empty name.
int statement_name(const SnpStatement& st, int file_kind, std::string& name) {
  name.clear();
  return file_kind == kSnpConfigSys ? snp_config_name(st, name) : snp_autoexec_name(st, name);
}

// The list of an APPEND, PATH or SET statement.
std::string token_value(const SnpStatement& st) {
  // Only the first '=' splits, so parameters "X= a=b" give "a=b". Without '=', APPEND and PATH
  // take the whole parameters as their list, while a SET has no value and gives an empty one.
  const size_t eq = st.parameters.find('=');
  if (eq == std::string::npos) return st.kind == sca::kSet ? std::string() : st.parameters;
  const size_t start = st.parameters.find_first_not_of(' ', eq + 1);
  return start == std::string::npos ? std::string() : st.parameters.substr(start);
}

// One run over one file. The caller fills `pair` first, then calls pair_statements and, if that
// returns 0, write_changes.
class SystemCompare {
 public:
  SystemCompare(int file_kind, std::string_view mod) : kind_(file_kind), mod_(mod) {}
  SnpTextPair pair;

  int pair_statements();
  int write_changes();

 private:
  bool snp_same_statement(const std::string& new_line, const std::string& old_line);
  void resolve_look_ahead();
  int header();
  int find_unique(const SnpStatement& st, const std::string& name, bool old_side);
  int tokens(const SnpStatement& st, const std::string& name, std::string_view old_value,
             std::string_view new_value);
  int write_deleted(uint16_t i);
  int write_added(uint16_t j, uint16_t position, const std::string* old_line);
  std::string line_of(bool old_side, size_t n);

  int kind_;
  std::string mod_;
  int error_ = 0;  // the first extraction error of a same-statement test
  int written_ = 0;
};

std::string SystemCompare::line_of(bool old_side, size_t n) {
  std::string line;
  snp_get_line(line, uint16_t(n), old_side ? pair.old_image : pair.new_image);
  return line;
}

// Decides whether two lines are the same statement, not whether they are equal: "PATH=C:\DOS" and
// "PATH=C:\DOS;C:\WIN" match by kind alone, and their lists are compared when writing. Once error_
// is set each further test fails, so the first error is kept until pair_statements returns it.
bool SystemCompare::snp_same_statement(const std::string& new_line, const std::string& old_line) {
  if (error_) return false;
  const SnpStatement a = statement_of(new_line, kind_), b = statement_of(old_line, kind_);
  // One unrecognised line is enough to fall back to comparing the full text, ignoring case.
  if (a.kind < 0 || b.kind < 0) return dbcs_stricmp(new_line.c_str(), old_line.c_str()) == 0;
  if (a.kind != b.kind) return false;
  if (!has_name(a, kind_)) return true;
  std::string name_a, name_b;
  if ((error_ = statement_name(a, kind_, name_a)) || (error_ = statement_name(b, kind_, name_b))) return false;
  return dbcs_stricmp(name_a.c_str(), name_b.c_str()) == 0;
}

// A statement the look-ahead paired keeps its partner when as many
// surviving lines stand before it on both sides (snp_same_place); else it
// moved, and is deleted at its old place and added at its new one.
void SystemCompare::resolve_look_ahead() {
  SnpStatusList &olds = pair.old_status, &news = pair.new_status;
  for (size_t i = 0; i + 1 < olds.size() && !error_; ++i) {
    if (olds[i].mark != 'U') continue;
    const std::string old_line = line_of(true, i);
    for (size_t j = 0; j + 1 < news.size(); ++j) {
      if (news[j].mark != 'U') continue;
      const std::string new_line = line_of(false, j);
      if (!snp_same_statement(new_line, old_line)) continue;
      // Example: old lines X, Y and new lines Y, X, with Y already paired and X marked U. X has 0
      // survivors before it in the old file and 1 in the new, so it moved. Pairs settled earlier
      // in this loop count as survivors for later ones.
      size_t before_old = 0, before_new = 0;
      for (size_t k = 0; k < i; ++k) before_old += olds[k].mark != 'U' && olds[k].mark != 'D';
      for (size_t k = 0; k < j; ++k) before_new += news[k].mark != 'U' && news[k].mark != 'A';
      if (before_old != before_new) {
        olds[i].mark = 'D';
        news[j].mark = 'A';
      } else if (old_line == new_line) {
        olds[i].mark = news[j].mark = 'I';
      } else {
        olds[i].mark = 'R';
        news[j].mark = 'M';
        // The old line's index, from which write_changes fetches the partner again.
        news[j].aux = uint16_t(i);
      }
      // One partner each: the new line no longer bears U, so a second copy of the old line can't
      // take it as well.
      break;
    }
  }
  // A statement left without partner (the file holds it twice) is kept
  // as a deletion or an addition, so that the writing finds the duplicate.
  for (SnpStatus& s : olds)
    if (s.mark == 'U') s.mark = 'D';
  for (SnpStatus& s : news)
    if (s.mark == 'U') s.mark = 'A';
}

int SystemCompare::pair_statements() {
  const SnpSameItem same = [this](const std::string& new_line, const std::string& old_line) {
    return snp_same_statement(new_line, old_line);
  };
  if (int rc = snp_pair_ranges(pair, 0, 0, same, SnpPairing::statement)) return rc;
  // The callback can only answer true or false, so an extraction error inside it has to be picked
  // up here.
  if (error_) return error_;
  resolve_look_ahead();
  return error_;
}

// Called just before each write, so the section is started only once there is something to put in
// it. A reordered list that yields no token changes leaves no empty section.
int SystemCompare::header() { return written_ ? 0 : mod_write_system_section(mod_, kind_, &written_); }

// Edits name a statement by keyword and name, not by line number, so it must occur once in its
// file. Only the return code matters here; the index found is not used.
int SystemCompare::find_unique(const SnpStatement& st, const std::string& name, bool old_side) {
  int index = -1;
  const int rc = sca_find_unique_line(st.keyword, name, old_side ? pair.old_image : pair.new_image, kind_,
                                      old_side ? pair.old_last : pair.new_last, kDuplicate, index);
  if (rc == kDuplicate) SNP_LOG(kDuplicate, kDuplicate);
  return rc;
}

// A deleted statement comes with an empty new list and an added one with an empty old list, so
// both are written as token edits. Deletions go before insertions.
int SystemCompare::tokens(const SnpStatement& st, const std::string& name, std::string_view old_value,
                          std::string_view new_value) {
  SnpTokenChanges changes;
  if (int rc = snp_match_tokens(old_value, new_value, ";", changes)) return rc;
  for (std::string token : changes.deleted) {
    if (int rc = header()) return rc;
    if (int rc = mod_write_delete_token(mod_, st.keyword, name, token)) return rc;
  }
  for (auto [token, position] : changes.added) {
    // A token without a position is logged but still written.
    if (position == kSnpPosNone) SNP_LOG(38, 38);
    if (int rc = header()) return rc;
    if (int rc = mod_write_insert_token(mod_, st.keyword, name, position, token)) return rc;
  }
  return 0;
}

int SystemCompare::write_deleted(uint16_t i) {
  std::string line;
  SnpStatement st;
  if (int rc = snp_fetch_statement(line, i, pair.old_image, st, kind_)) return rc;
  if (st.kind < 0) {
    if (int rc = header()) return rc;
    return mod_write_delete_line(mod_, line);
  }
  std::string name;
  if (int rc = statement_name(st, kind_, name)) return rc;
  if (int rc = find_unique(st, name, true)) return rc;
  // No delete command is written for a list statement, only the removal of its tokens.
  if (token_statement(st, kind_)) return tokens(st, name, token_value(st), "");
  if (int rc = header()) return rc;
  return mod_write_delete_command(mod_, st.keyword, name);
}

// An added line (`old_line` none) or a changed one, whose position is
// undetermined and whose list is compared with its old partner's.
int SystemCompare::write_added(uint16_t j, uint16_t position, const std::string* old_line) {
  std::string line;
  SnpStatement st;
  if (int rc = snp_fetch_statement(line, j, pair.new_image, st, kind_)) return rc;
  const bool tokens_of = token_statement(st, kind_);
  // Logged for an added line between surviving ones, whose place can't be expressed as top or
  // bottom. It is still written. List statements are exempt because their tokens carry positions
  // of their own.
  if (!old_line && position == kSnpPosNone && !tokens_of) SNP_LOG(36, 36);
  if (st.kind < 0) {
    if (int rc = header()) return rc;
    return mod_write_add_line(mod_, line, position);
  }
  std::string name;
  if (int rc = statement_name(st, kind_, name)) return rc;
  if (int rc = find_unique(st, name, false)) return rc;
  if (tokens_of) return tokens(st, name, old_line ? token_value(statement_of(*old_line, kind_)) : "", token_value(st));
  if (int rc = header()) return rc;
  return mod_write_insert_command(mod_, st.keyword, name, position, line);
}

int SystemCompare::write_changes() {
  const SnpStatusList &olds = pair.old_status, &news = pair.new_status;
  // The last entry of each status list is not a line, so the lists must not be empty here or the
  // subtraction would wrap.
  const size_t n_old = olds.size() - 1, n_new = news.size() - 1;
  bool any = false;
  // R needs no test of its own: the change is written from the M on the new side.
  for (const SnpStatus& s : olds) any = any || s.mark == 'D';
  for (const SnpStatus& s : news) any = any || s.mark == 'A' || s.mark == 'M';
  if (!any) return 0;
  for (size_t i = 0; i < n_old; ++i)
    if (olds[i].mark == 'D')
      if (int rc = write_deleted(uint16_t(i))) return rc;
  // Marks A A I A M A A give top = 2 and the positions top, top, none, none, none, bottom, bottom.
  // The new lines are then written in the order 1, 0, 3, 5, 6 and last 4, the changed one. If all
  // lines are added, they all count as top and the bottom loop does nothing.
  std::vector<uint16_t> position(n_new, kSnpPosNone);
  size_t top = 0;
  while (top < n_new && news[top].mark == 'A') position[top++] = kSnpPosTop;
  for (size_t j = n_new; j > top && news[j - 1].mark == 'A'; --j) position[j - 1] = kSnpPosBottom;
  // Backwards, because each line goes to the top: writing B and then A leaves A above B, as in the
  // new file.
  for (size_t j = top; j > 0; --j)
    if (int rc = write_added(uint16_t(j - 1), kSnpPosTop, nullptr)) return rc;
  for (size_t j = top; j < n_new; ++j)
    if (news[j].mark == 'A')
      if (int rc = write_added(uint16_t(j), position[j], nullptr)) return rc;
  for (size_t j = 0; j < n_new; ++j) {
    if (news[j].mark != 'M') continue;
    const std::string old_line = line_of(true, news[j].aux);
    if (int rc = write_added(uint16_t(j), kSnpPosNone, &old_line)) return rc;
  }
  return 0;
}

}  // namespace

// Turns a command code into a statement kind, or -1 for a line to be treated as plain text. For
// CONFIG.SYS all codes but one pass; for AUTOEXEC.BAT only the listed ones do, so 7 stays 7 while
// 8 becomes -1.
int snp_statement_kind(int code, int file_kind) {
  if (code < 0) return -1;
  if (file_kind == kSnpConfigSys) return code == 11 ? -1 : code;  // REM
  static constexpr int kBatchStatements[] = {0, 7, 14, 16, 22, 26, 33, 38, 43, 45, 46, 51, 53, 54, 67, 68};
  for (int k : kBatchStatements)
    if (k == code) return code;
  return -1;
}

// The statement is reset before the fetch, so a failed read doesn't leave the previous one in
// `st`.
int snp_fetch_statement(std::string& line, uint16_t n, std::string_view image, SnpStatement& st, int file_kind) {
  st = {};
  if (int rc = snp_get_line(line, n, image)) return rc;
  st = statement_of(line, file_kind);
  return 0;
}

int snp_compare_system_file(int file_kind, std::string_view mod_path, std::string_view saved_dir) {
  const std::string name = system_file_name(file_kind);
  std::string old_path(saved_dir);
  // Adds the separator only when needed: "C:\SAVE" and "C:\SAVE\" lead to the same path.
  if (old_path.empty() || old_path.back() != '\\') old_path += '\\';
  old_path += name;
  uint64_t size = 0;
  // Without a saved copy there is nothing to compare, which counts as success. Other errors are
  // not handled here; the run goes on to the setup call.
  if (snp_file_size(old_path, size) == ENOENT) return 0;
  SystemCompare run(file_kind, mod_path);
  SnpTextPair& pair = run.pair;
  pair.old_path = old_path;
  pair.new_path = std::string{snp_boot_letter(), ':', '\\'} + name;
  pair.mod_path = mod_path;
  if (int rc = snp_setup_text_pair(pair)) return rc;
  if (pair.old_longest > kSnpIniLineMax || pair.new_longest > kSnpIniLineMax) {
    SNP_LOG(29, 29);
    return 29;
  }
  if (int rc = run.pair_statements()) return rc;
  return run.write_changes();
}
