// Text images, status lists and the pairing passes (see snp_text.h).
#include "snapshot/snp_text.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "snapshot/dbcs.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"

namespace {

// The lines of an image: their count and the longest.
void measure(const std::string& image, uint16_t& last, uint16_t& longest) {
  size_t lines = 0, longest_line = 0, start = 0;
  for (size_t nl = image.find('\n'); nl != std::string::npos; nl = image.find('\n', start)) {
    longest_line = std::max(longest_line, nl - start);
    ++lines;
    start = nl + 1;
  }
  last = uint16_t(lines ? lines - 1 : 0);
  longest = uint16_t(longest_line);
}

std::string text_mode(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) out += raw[i];
  return out;
}

}  // namespace

int snp_file_size(std::string_view name, uint64_t& size) {
  const std::optional<std::string> host = snp_host_path(name);
  struct stat st;
  if (!host) return ENOENT;
  if (stat(host->c_str(), &st) != 0) return errno;
  size = uint64_t(st.st_size);
  return 0;
}

int snp_load_text(std::string_view name, uint16_t& last, uint16_t& longest, std::string& image) {
  last = longest = 0;
  image.clear();
  const std::optional<std::string> host = snp_host_path(name);
  if (!host) {
    SNP_LOG(44, 44, name);
    return 44;
  }
  struct stat st;
  if (stat(host->c_str(), &st) != 0 && errno == ENOENT) return 0;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(host->c_str(), "r"), std::fclose);
  if (!f || fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    SNP_LOG(errno + 1000, 24, name);
    return 24;
  }
  if (uint64_t(st.st_size) > kSnpTextMax) {
    SNP_LOG(31, 31, name);
    return 31;
  }
  std::string raw;
  char block[512];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f.get())) > 0 && raw.size() <= kSnpTextMax;)
    raw.append(block, n);
  if (!std::feof(f.get()) || raw.size() > kSnpTextMax) {
    SNP_LOG(28, 28, name);
    return 28;
  }
  image = text_mode(raw);
  if (image.find('\0') != std::string::npos) {
    image.clear();
    SNP_LOG(318, 23);
    return 318;
  }
  if (!image.empty() && image.back() != '\n') image += '\n';
  measure(image, last, longest);
  return 0;
}

int snp_get_line(std::string& line, uint16_t n, std::string_view image) {
  size_t start = 0;
  for (uint16_t i = 0; i < n; ++i) {
    const size_t nl = image.find('\n', start);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  const size_t nl = image.find('\n', start);
  if (nl == std::string_view::npos) {
    SNP_LOG(319, 23);
    return 319;
  }
  line.assign(image.substr(start, nl - start));
  return 0;
}

bool snp_text_empty(std::string_view image) { return image.empty() || image[0] == '\0'; }

uint16_t snp_scan_mark(const SnpStatusList& list, size_t& cursor, char mark) {
  for (; cursor < list.size(); ++cursor) {
    if (list[cursor].mark == mark) return uint16_t(cursor);
    if (list[cursor].mark == 'E') return kSnpNone;
  }
  return kSnpNone;
}

void snp_mark_list(SnpStatusList& list, size_t n, char mark) {
  list.assign(n, SnpStatus{mark, kSnpPosNone});
  list.push_back(SnpStatus{'E', kSnpPosNone});
}

size_t snp_count_tokens(std::string_view value, const char* separators) {
  std::string copy(value);
  size_t n = 0;
  for (char* t = dbcs_strtok(copy.data(), separators); t; t = dbcs_strtok(nullptr, separators)) ++n;
  return n;
}

std::optional<std::string> snp_nth_token(std::string_view value, const char* separators, size_t n) {
  std::string copy(value);
  size_t i = 0;
  for (char* t = dbcs_strtok(copy.data(), separators); t; t = dbcs_strtok(nullptr, separators), ++i)
    if (i == n) return std::string(t);
  return std::nullopt;
}

int snp_match_tokens(std::string_view old_value, std::string_view new_value, const char* separators,
                     SnpTokenChanges& changes) {
  changes = {};
  const size_t n_old = snp_count_tokens(old_value, separators), n_new = snp_count_tokens(new_value, separators);
  std::vector<std::string> olds, news;
  for (size_t i = 0; i < n_old; ++i) olds.push_back(*snp_nth_token(old_value, separators, i));
  for (size_t i = 0; i < n_new; ++i) news.push_back(*snp_nth_token(new_value, separators, i));
  SnpStatusList old_marks(n_old, SnpStatus{'D', kSnpPosNone}), new_marks(n_new, SnpStatus{'A', kSnpPosNone});
  for (size_t i = 0; i < n_old; ++i)
    for (size_t j = 0; j < n_new; ++j)
      if (new_marks[j].mark == 'A' && dbcs_stricmp(olds[i].c_str(), news[j].c_str()) == 0) {
        old_marks[i].mark = new_marks[j].mark = 'R';
        break;
      }
  for (size_t i = 0; i < n_old; ++i)
    if (old_marks[i].mark == 'D') changes.deleted.push_back(olds[i]);
  size_t left_run = 0;
  while (left_run < n_new && new_marks[left_run].mark == 'A') new_marks[left_run++].aux = kSnpPosLeft;
  for (size_t j = n_new; j > left_run && new_marks[j - 1].mark == 'A'; --j) new_marks[j - 1].aux = kSnpPosRight;
  for (size_t j = left_run; j > 0; --j) changes.added.emplace_back(news[j - 1], kSnpPosLeft);
  for (size_t j = left_run; j < n_new; ++j)
    if (new_marks[j].mark == 'A') changes.added.emplace_back(news[j], new_marks[j].aux);
  return 0;
}

int snp_setup_text_pair(SnpTextPair& p) {
  if (int rc = snp_load_text(p.new_path, p.new_last, p.new_longest, p.new_image)) return rc;
  if (int rc = snp_load_text(p.old_path, p.old_last, p.old_longest, p.old_image)) return rc;
  const size_t n_old = snp_text_empty(p.old_image) ? 0 : size_t(p.old_last) + 1;
  const size_t n_new = snp_text_empty(p.new_image) ? 0 : size_t(p.new_last) + 1;
  if (n_old == 0) p.old_longest = 0;
  if (n_new == 0) p.new_longest = 0;
  snp_mark_list(p.old_status, n_old, 'B');
  snp_mark_list(p.new_status, n_new, 'B');
  p.old_line.assign(size_t(p.old_longest) + 1, '\0');
  p.new_line.assign(size_t(p.new_longest) + 1, '\0');
  return 0;
}

namespace {

// Index of the next B from `from` in a list (kSnpNone at the range's end).
uint16_t next_b(const SnpStatusList& list, size_t from) {
  size_t cursor = from;
  return snp_scan_mark(list, cursor, 'B');
}

}  // namespace

int snp_pair_ranges(SnpTextPair& p, size_t old_from, size_t new_from, const SnpSameItem& same, SnpPairing variant) {
  const bool key = variant == SnpPairing::key;
  uint16_t i = next_b(p.old_status, old_from), j = next_b(p.new_status, new_from);
  while (i != kSnpNone && j != kSnpNone) {
    std::string old_line, new_line;
    if (int rc = snp_get_line(old_line, i, p.old_image)) return rc;
    if (int rc = snp_get_line(new_line, j, p.new_image)) return rc;
    SnpStatus &oi = p.old_status[i], &nj = p.new_status[j];
    if (old_line == new_line) {
      oi.mark = nj.mark = 'I';
      i = next_b(p.old_status, i + 1u);
      j = next_b(p.new_status, j + 1u);
      continue;
    }
    if (same(new_line, old_line)) {
      oi.mark = 'R';
      nj.mark = 'M';
      nj.aux = i;
      i = next_b(p.old_status, i + 1u);
      j = next_b(p.new_status, j + 1u);
      continue;
    }
    bool found = false;
    for (uint16_t k = next_b(p.new_status, j + 1u); k != kSnpNone && !found; k = next_b(p.new_status, k + 1u)) {
      std::string line;
      if (int rc = snp_get_line(line, k, p.new_image)) return rc;
      SnpStatus& nk = p.new_status[k];
      if (key && line == old_line) {
        oi.mark = nk.mark = 'I';
        found = true;
      } else if (same(line, old_line)) {
        oi.mark = key ? 'R' : 'U';
        nk.mark = key ? 'M' : 'U';
        found = true;
      }
    }
    if (!found) oi.mark = 'D';
    i = next_b(p.old_status, i + 1u);
    if (!found) continue;
    bool partner = false;
    for (uint16_t k = i; k != kSnpNone && !partner; k = next_b(p.old_status, k + 1u)) {
      std::string line;
      if (int rc = snp_get_line(line, k, p.old_image)) return rc;
      SnpStatus& ok = p.old_status[k];
      if (key && line == new_line) {
        ok.mark = nj.mark = 'I';
        partner = true;
      } else if (same(new_line, line)) {
        ok.mark = key ? 'R' : 'U';
        nj.mark = key ? 'M' : 'U';
        partner = true;
      }
    }
    if (!partner) nj.mark = 'A';
    if (i != kSnpNone) i = next_b(p.old_status, i);
    j = next_b(p.new_status, j + 1u);
  }
  for (size_t c = old_from; c < p.old_status.size() && p.old_status[c].mark != 'E'; ++c)
    if (p.old_status[c].mark == 'B') p.old_status[c].mark = 'D';
  for (size_t c = new_from; c < p.new_status.size() && p.new_status[c].mark != 'E'; ++c)
    if (p.new_status[c].mark == 'B') p.new_status[c].mark = 'A';
  return 0;
}
