// Text images, status lists and the pairing passes that compare an old
// and a new copy of a system text file line by line (or a list value token
// by token).
//
// Text image: the whole file, carriage returns before line feeds dropped,
// at most 32768 bytes, every line ended by '\n' (one is added to a last
// line without it); a missing file is an empty image. Its last index is
// the number of lines minus one (0 also for an empty image).
//
// Status list: one {mark, aux} per line or token, then an element marked E;
// E also ends a range inside a list. Marks: B not yet paired, E end, I equal
// partner, R old line whose item survives, M new line of an item that
// changed (aux: its old partner's index), U statement paired in the
// look-ahead, D deleted, A added. aux starts at 5; on tokens it holds the
// position 1 TOP, 2 BOTTOM, 3 RIGHT, 4 LEFT, 5 undetermined.
//
// Results are 0 or the tools' numbers: 18, 23, 24, 28, 31, and 318 (a NUL
// byte in the text), 319 (a line index beyond the text).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint16_t kSnpNone = 0xFFFF;
inline constexpr size_t kSnpTextMax = 32768;
inline constexpr uint16_t kSnpPosTop = 1, kSnpPosBottom = 2, kSnpPosRight = 3, kSnpPosLeft = 4, kSnpPosNone = 5;

struct SnpStatus {
  char mark = 'B';
  uint16_t aux = kSnpPosNone;
};
using SnpStatusList = std::vector<SnpStatus>;

// Loads the file named in drive form (a name no drive holds: message 44,
// 44). `last` and `longest` describe the image.
int snp_load_text(std::string_view name, uint16_t& last, uint16_t& longest, std::string& image);
// Line n without its '\n'; 319 after logging message 23 when there is none.
int snp_get_line(std::string& line, uint16_t n, std::string_view image);
bool snp_text_empty(std::string_view image);
// The size of a file named in drive form: 0 or errno.
int snp_file_size(std::string_view name, uint64_t& size);

// From the element at `cursor`, moves the cursor to the first element with
// `mark` and returns its index; an E met first stops the cursor there and
// gives kSnpNone.
uint16_t snp_scan_mark(const SnpStatusList& list, size_t& cursor, char mark);
// n elements of `mark` (aux 5), then E.
void snp_mark_list(SnpStatusList& list, size_t n, char mark);

size_t snp_count_tokens(std::string_view value, const char* separators);
// Token n (from 0) of the value, or an empty optional when it has fewer.
std::optional<std::string> snp_nth_token(std::string_view value, const char* separators, size_t n);

// The token pairing of a list value: what was deleted, and what was added
// with its position, in the order the statements are to be written.
struct SnpTokenChanges {
  std::vector<std::string> deleted;
  std::vector<std::pair<std::string, uint16_t>> added;
};
int snp_match_tokens(std::string_view old_value, std::string_view new_value, const char* separators,
                     SnpTokenChanges& changes);

// A pair of texts: the saved copy (old) and the live file (new).
struct SnpTextPair {
  std::string old_path, new_path, mod_path;
  std::string old_image, new_image;
  std::string old_line, new_line;
  SnpStatusList old_status, new_status;
  uint16_t old_last = 0, new_last = 0, old_longest = 0, new_longest = 0;
};

// Loads both files and builds their status lists (every line B, then E);
// afterwards a non-empty image's last index is its last line's.
int snp_setup_text_pair(SnpTextPair& pair);

enum class SnpPairing { key, statement };
// Same item (new line, old line).
using SnpSameItem = std::function<bool(const std::string& new_line, const std::string& old_line)>;
// The greedy pairing of the old range starting at `old_from` with the new
// range starting at `new_from` (each up to its E).
int snp_pair_ranges(SnpTextPair& pair, size_t old_from, size_t new_from, const SnpSameItem& same, SnpPairing variant);
