// The CONDITION keyword and the profile line reader of the blocks
// (uc_cond.h). The lines are the user's text: the joined condition is
// bounded by its area before anything is appended, and it reaches the
// record only whole.
#include "mora/uc/uc_cond.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/co/textread.h"
#include "mora/sf/kvxsf.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_dynsec.h"
#include "mora/uc/uc_profwrite.h"

namespace {

constexpr uint16_t kValueMissing = 6;

// The condition vocabulary of a profile: TAK and CMS are the server's and
// the request's, and a VantixINSTP package has no OPS of its own.
const char* const kPrefixes[] = {"THW", "TPM", "DHW", "OPS"};
constexpr int16_t kPrefixesVantix = 3;
constexpr SF_OPER_ROW kOperators[] = {{"<", 'N'}, {"<=", 'N'}, {">", 'N'}, {">=", 'N'}, {"=", 'A'}, {"!=", 'A'}};
constexpr uint16_t kVantixInstp = 1;

bool in_table(const prof_entry* table, std::string_view keyword) {
  for (const prof_entry* row = table; row != nullptr && row->name[0] != '\0'; ++row)
    if (keyword == row->name || (row->nls_name[0] != '\0' && keyword == row->nls_name)) return true;
  return false;
}

uint16_t parse_error(CO_CTX ctx, const char* file, const S_READ_INFO* text) {
  co_log2_save(ctx, KVXUC568E, "%s|%hd", file, static_cast<short>(text->line_count));
  return UC_ERR_PROFILE;
}

// Parses and verifies the stored condition; the tree is freed on every way out.
uint16_t check_condition(CO_CTX ctx, const char* file, const S_READ_INFO* text, const cf_summary* cf) {
  sf_tree_node* cursor = nullptr;
  const uint16_t rc = sf_parser(ctx, &cursor, cf->cond);
  sf_tree_node* root = sf_find_root(ctx, cursor);
  struct TreeGuard {
    CO_CTX ctx;
    sf_tree_node* root;
    ~TreeGuard() {
      if (root != nullptr) sf_delete_tree(ctx, root);
    }
  } guard{ctx, root};
  if (rc != 0 || root == nullptr) return parse_error(ctx, file, text);
  const int16_t n_prefixes = cf->envelope.cftype == kVantixInstp ? kPrefixesVantix : 4;
  const SF_VOCAB prefixes{kPrefixes, n_prefixes};
  const SF_VOCAB operators{kOperators, static_cast<int16_t>(std::size(kOperators))};
  if (sf_verify_tree(ctx, root, &prefixes, SF_VERIFY_PREFIX) != 0) return parse_error(ctx, file, text);
  if (sf_verify_tree(ctx, root, &operators, SF_VERIFY_OPERATOR) != 0) return parse_error(ctx, file, text);
  const SF_VOCAB none{nullptr, 0};
  if (sf_verify_tree(ctx, root, &none, SF_VERIFY_OPSYS) != 0) return UC_ERR_PROFILE;
  return 0;
}

// Where a stored line may be cut for writing: the profile reader drops
// blanks at both ends of a line, so a chunk neither ends nor starts with
// one when that can be helped.
size_t chunk_length(std::string_view rest, size_t max) {
  if (rest.size() <= max) return rest.size();
  for (size_t k = max; k > 0; --k)
    if (rest[k - 1] != ' ' && rest[k] != ' ') return k;
  return max;
}

}  // namespace

uc::SavedPosition::~SavedPosition() {
  if (saved_ == nullptr) return;
  co_free_int(ctx_, saved_, "SavedPosition");
}

uint16_t next_line(CO_CTX ctx, const char* file, S_READ_INFO* text, CO_SAVED_READ** saved, char** line) {
  *line = nullptr;
  if (uint16_t rc = co_save_position(ctx, text, saved)) return rc;
  if (uint16_t rc = co_get_text(ctx, CO_TEXT_NEXT, text, line)) {
    *line = nullptr;
    if (rc != DBE_SMALL_BUF) return rc;
    co_log2_save(ctx, KVXUC035E, "%s|%hd", file, static_cast<short>(text->line_count + 1));
    return UC_ERR_PROFILE;
  }
  if (*line != nullptr) compress_kw_blanks(ctx, *line);
  return 0;
}

uint16_t keyword_present(CO_CTX ctx, const cf_summary* cf, S_READ_INFO* text, const char* line,
                         CO_SAVED_READ** saved, uint16_t* found) {
  *found = 0;
  const char* colon = std::strchr(line, ':');
  if (colon == nullptr) return 0;
  const std::string_view keyword(line, static_cast<size_t>(colon - line));
  if (!in_table(prof_tbl, keyword) && !in_table(dys_tbl, keyword) &&
      !in_table(uc_drv_table(cf->envelope.cftype), keyword))
    return 0;
  *found = 1;
  return co_restore_position(ctx, text, saved);
}

uint16_t add_to_buff(CO_CTX ctx, const char* file, const S_READ_INFO* text, char* area, uint16_t* cur_len,
                     uint16_t area_size, const char* line, uint16_t len) {
  const uint32_t total = uint32_t{*cur_len} + len;
  if (total < area_size) {
    std::memcpy(area + *cur_len, line, len);
    *cur_len = static_cast<uint16_t>(total);
    area[total] = '\0';
    return 0;
  }
  // The message shows the beginning of the text: the whole of it would not
  // fit the message's inserts.
  constexpr int kShown = 64;
  co_log2_save(ctx, KVXUC012E, "%.*s|%u|%s|%hu|%hu", std::min<int>(*cur_len, kShown), area,
               static_cast<unsigned>(total), file, area_size, text->line_count);
  return UC_ERR_PROFILE;
}

uint16_t cond_parse(UC_PARSE_ARGS) {
  auto* lens = uc_alloc<uint16_t>(ctx, UC_COND_AREA * sizeof(uint16_t), "UC_COND_LN");
  if (lens == nullptr) return UC_ERR_NO_MEMORY;
  char* area = uc_alloc<char>(ctx, UC_COND_AREA, "UC_COND");
  if (area == nullptr) {
    co_free_int(ctx, lens, "cond_parse");
    return UC_ERR_NO_MEMORY;
  }
  uint16_t length = 0, n_lines = 0;
  auto append = [&](const char* line) {
    const auto len = static_cast<uint16_t>(std::strlen(line));
    if (uint16_t rc = add_to_buff(ctx, file, text, area, &length, UC_COND_AREA, line, len)) return rc;
    lens[n_lines++] = len;
    return uint16_t{0};
  };
  uint16_t rc = value[0] != '\0' ? append(value) : 0;
  uc::SavedPosition saved(ctx);
  while (rc == 0) {
    char* line = nullptr;
    if ((rc = next_line(ctx, file, text, saved.slot(), &line)) != 0 || line == nullptr) break;
    uint16_t found = 0;
    if ((rc = keyword_present(ctx, cf, text, line, saved.slot(), &found)) != 0 || found) break;
    rc = append(line);
  }
  if (rc == 0 && length == 0) rc = kValueMissing;
  if (rc != 0) {
    co_free_int(ctx, lens, "cond_parse");
    co_free_int(ctx, area, "cond_parse");
    return rc;
  }
  // The record owns the condition from here on, valid or not: the reader
  // empties a record that failed.
  if (cf->cond_lens != nullptr) co_free_int(ctx, cf->cond_lens, "cond_parse");
  if (cf->cond != nullptr) co_free_int(ctx, cf->cond, "cond_parse");
  cf->cond_lens = lens;
  cf->cond = area;
  cf->envelope.cond_length = length;
  cf->envelope.cond_lines_num = n_lines;
  return check_condition(ctx, file, text, cf);
}

uint16_t cond_unparse(UC_UNPARSE_ARGS) {
  const CF_ENVELOPE& env = cf->envelope;
  if (env.cond_length == 0 || cf->cond == nullptr) return 0;
  if (uint16_t rc = uc_prof_line(ctx, fh, cf->indent, *row, "", buf_size, buf)) return rc;
  // A line of a record read from a change file may be longer than a
  // profile line: it is written in chunks, which read back as the same text.
  constexpr size_t kProfileLine = UC_COND_LINE_MAX - 1;
  size_t at = 0;
  for (uint16_t i = 0; i < env.cond_lines_num && at < env.cond_length; ++i) {
    std::string_view rest(cf->cond + at, std::min<size_t>(cf->cond_lens[i], env.cond_length - at));
    at += rest.size();
    while (!rest.empty()) {
      const size_t n = chunk_length(rest, kProfileLine);
      const std::string chunk(rest.substr(0, n));
      if (uint16_t rc = prof_write(ctx, fh, UC_PROF_LINE, nullptr, chunk.c_str(), buf_size, buf)) return rc;
      rest.remove_prefix(n);
    }
  }
  return 0;
}
