// The plan profile writer (uc_plnprof.h): the common keywords in table
// order, then per entry ENTRY and the indented ID, FUNCTION, DESTINATION and
// CONDITION, through the profile line writer (values in column 32).
//
// Durability: a named profile is written to a temporary file beside it and
// put in place by the durable replace only after every line reached it; a
// failure or a kill at any moment leaves the old profile whole.
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_akey.h"
#include "mora/uc/uc_plnopts.h"
#include "mora/uc/uc_plnprof.h"
#include "mora/uc/uc_plntab.h"
#include "mora/uc/uc_profwrite.h"

namespace {

namespace bytes = co::bytes;

constexpr const char kIndent[] = "    ";

class PlanWriter {
 public:
  PlanWriter(CO_CTX ctx, const char* file, int32_t fh, char* buf, const uint8_t* session)
      : ctx_(ctx), file_(file), fh_(fh), buf_(buf), session_(session) {}

  uint16_t plan_unparse(const pln_summary& plan);
  uint16_t requests_unparse(const pln_summary& plan);

 private:
  uint16_t line(const pln_keyword& row, bool indent, const std::string& value) {
    std::string keyword = indent ? kIndent : "";
    keyword += uc_kw_spelling(ctx_, row.nls_name, row.name);
    return prof_write(ctx_, fh_, UC_PROF_LINE, keyword.c_str(), value.c_str(), UC_PROF_BUF_LEN, buf_);
  }
  uint16_t dak_name(const pln_summary& plan, std::string& out);
  uint16_t entry_unparse(const pln_entry_info& entry);

  CO_CTX ctx_;
  const char* file_;
  int32_t fh_;
  char* buf_;
  const uint8_t* session_;
};

// Without a session the key goes back as it was read; with one, as the
// name of the first key of the server's table that shares a bit with the
// mask. A mask that no key of the table shares is refused rather than left
// out, so that a plan is never written without its key.
uint16_t PlanWriter::dak_name(const pln_summary& plan, std::string& out) {
  if (session_ == nullptr) {
    out = bytes::field_get(plan.dak_name);
    return 0;
  }
  ak_table table;
  uint16_t list[AK_ENTRIES];
  if (uint16_t rc = uc_get_ak_table(ctx_, &table, AK_TABLE_DAK, session_)) return rc;
  uc_conv_ak(ctx_, plan.cat.dak_mask, &table, list);
  if (list[0] == AK_LIST_END) {
    co_log2_save(ctx_, KVXUC289E, "%#x", static_cast<unsigned>(plan.cat.dak_mask));
    return UC_ERR_NO_KEY;
  }
  out = bytes::field_get(table.entry[list[0]].short_name);
  return 0;
}

uint16_t PlanWriter::plan_unparse(const pln_summary& plan) {
  for (size_t row = 0; row < UC_PKW_COMMON_ROWS; ++row) {
    std::string value;
    switch (row) {
      case UC_PKW_GLOBAL_NAME: {
        char dotted[DC_GLOB_TEXT_LEN];
        value = uc_dotted(ctx_, plan.cat.glob, dotted);
        break;
      }
      case UC_PKW_DESCRIPTION:
        value = bytes::field_get(plan.cat.description);
        break;
      case UC_PKW_DAK:
        if (plan.cat.dak_mask == 0) continue;
        if (uint16_t rc = dak_name(plan, value)) return rc;
        break;
      case UC_PKW_SEVERITY:
        value = std::to_string(plan.term_errlevel);
        break;
      case UC_PKW_RECURSION: {
        char word[UC_CONST_LEN] = {};
        if (uint16_t rc = int_to_const(ctx_, file_, uc_recursion_words, plan.recursion_type, word)) return rc;
        value = word;
        break;
      }
      default:
        break;
    }
    if (value.empty()) continue;
    if (uint16_t rc = line(pln_common_kw[row], false, value)) return rc;
  }
  return 0;
}

uint16_t func_unparse(CO_CTX ctx, const pln_entry_info& entry, char* text) {
  const pln_function_table* row = uc_function_of(entry.block);
  if (row == nullptr) {
    co_log2_save(ctx, KVXUC344E, nullptr);
    return UC_PLN_ERROR;
  }
  if (row->writer == nullptr) return 0;
  uc_append(text, uc_kw_spelling(ctx, row->nls_name, row->name));
  return row->writer(ctx, &entry, text, nullptr, nullptr, 0);
}

uint16_t PlanWriter::entry_unparse(const pln_entry_info& entry) {
  const pln_block& b = entry.block;
  if (uint16_t rc = line(pln_entry_kw[UC_PKW_ENTRY], false, "")) return rc;
  if (uint16_t rc = line(pln_entry_kw[UC_PKW_ID], true, std::string(bytes::field_get(b.id, sizeof b.id)))) return rc;
  std::string function(UC_FUNC_TEXT_LEN, '\0');
  if (uint16_t rc = func_unparse(ctx_, entry, function.data())) return rc;
  if (uint16_t rc = line(pln_entry_kw[UC_PKW_FUNCTION], true, function.c_str())) return rc;
  std::string dest;
  for (int i = 0; i < UC_MAX_DEST && b.destination[i][0] != '\0'; ++i) {
    const std::string_view name = bytes::field_get(b.destination[i], 64);
    const prof_const* word = name.front() == '$' ? uc_find_const(uc_dest_words, name) : nullptr;
    dest.append(word != nullptr ? uc_kw_spelling(ctx_, word->nls_name, word->name) : std::string(name)).append(" ");
  }
  // No destination at all reads back as the default list: no line.
  if (!dest.empty())
    if (uint16_t rc = line(pln_entry_kw[UC_PKW_DESTINATION], true, dest)) return rc;
  if (b.condition[0] == '\0') return 0;
  char condition[256] = {};
  const bool builtin = uc_spelling_flags(ctx_) & UC_SPELL_BUILTIN;
  if (builtin || uc_xlate_cond(ctx_, b.condition, condition, 1) != 0)
    bytes::field_put(condition, bytes::field_get(b.condition));
  return line(pln_entry_kw[UC_PKW_CONDITION], true, condition);
}

uint16_t PlanWriter::requests_unparse(const pln_summary& plan) {
  const DC_LIST_ELEMENT* e = plan.list_block.first;
  for (uint16_t n = 0; n < plan.entry_count; ++n, e = e->next) {
    if (e == nullptr) {
      co_log2_save(ctx_, KVXUC268E, nullptr);
      return UC_PLN_ERROR;
    }
    if (uint16_t rc = entry_unparse(*static_cast<const pln_entry_info*>(e->data))) return rc;
  }
  return 0;
}

// The reader takes lines of at most 349 characters with the line end, and
// a profile has no continuation lines: an entry whose FUNCTION line is
// longer could be written but never read back.
constexpr size_t kLineMax = 349;

// Every entry's FUNCTION line measured before anything is written: 0, or
// UC_PLN_LINE_LONG (KVXUC579E saved) for the first that a profile cannot
// hold, or the function writer's code.
uint16_t check_line_lengths(CO_CTX ctx, const pln_summary& plan) {
  const std::string keyword =
      std::string(kIndent) + uc_kw_spelling(ctx, pln_entry_kw[UC_PKW_FUNCTION].nls_name, pln_entry_kw[UC_PKW_FUNCTION].name);
  const DC_LIST_ELEMENT* e = plan.list_block.first;
  for (uint16_t n = 0; n < plan.entry_count && e != nullptr; ++n, e = e->next) {
    const auto& entry = *static_cast<const pln_entry_info*>(e->data);
    std::string function(UC_FUNC_TEXT_LEN, '\0');
    if (uint16_t rc = func_unparse(ctx, entry, function.data())) return rc;
    const std::string line = profile_line(ctx, keyword.c_str(), function.c_str());
    if (line.size() > kLineMax) {
      co_log2_save(ctx, KVXUC579E, "%s|%s", std::string(bytes::field_get(entry.block.id, sizeof entry.block.id)).c_str(),
                   "its FUNCTION line would be longer than the 349 characters of a profile line");
      return UC_PLN_LINE_LONG;
    }
  }
  return 0;
}

}  // namespace

uint16_t uc_write_pln_prof(CO_CTX ctx, const char* file, const pln_summary* plan, uc_progress_fn progress,
                           uint16_t, uint16_t end, const uint8_t* session) {
  uc_ver_reg(ctx);
  read_keywords(ctx);
  if (uint16_t rc = check_line_lengths(ctx, *plan)) return rc;
  UcProfileOut out(ctx, "UC_PLNBUF");
  if (uint16_t rc = out.open(file)) return uc_prof_write_code(rc);
  PlanWriter writer(ctx, file != nullptr ? file : "(stdout)", out.fh(), out.buf(), session);
  uint16_t rc = writer.plan_unparse(*plan);
  if (rc == 0) rc = writer.requests_unparse(*plan);
  return out.finish(rc, progress, end, KVXUC321I, plan->cat.glob);
}
