// The profile keyword and constant tables, their translated spellings and
// the conversions between constants and their spellings (uc_proftab.h).
#include "mora/uc/uc_proftab.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/catalog.h"
#include "mora/co/log.h"
#include "mora/co/msg/uc.h"
#include "mora/uc/uc_cond.h"
#include "mora/uc/uc_dynsec.h"
#include "mora/uc/uc_kwhandlers.h"
#include "mora/uc/uc_products.h"

namespace {

namespace bytes = co::bytes;

constexpr prof_const cst(const char* name, uint16_t msg_no, uint16_t value) {
  return uc_const_row(name, msg_no, value);
}

// A comparison operator reads the same in every language.
constexpr prof_const op(const char* name, uint16_t value) {
  prof_const c = cst(name, 0, value);
  // Set here because the row has no message number. These rows must stay out of kConstTables,
  // since load_spelling would clear the copy.
  uc_copy_name(c.nls_name, name);
  return c;
}

// Rows located in the record count from the start of cf_summary, so the envelope's own offset is
// added. The sum must fit in 16 bits.
constexpr uint16_t cf_off(size_t envelope_offset) {
  return static_cast<uint16_t>(offsetof(cf_summary, envelope) + envelope_offset);
}
#define ENV(field) cf_off(offsetof(CF_ENVELOPE, field))
// The offset of a list's counter in the record. It is signed because -1 marks a keyword without a
// counter, so a counter must lie within the first 32767 bytes.
#define CAP(field) static_cast<int16_t>(offsetof(cf_summary, field))

// In this and the next four tables one answer is 0 and the other a bit of the envelope's flags.
// The reader ORs the answers, so the 0 answer cannot clear a bit that another keyword has set. The
// empty row ends the table.
prof_const removable_const[] = {cst("YES", 41171, 0), cst("NO", 41172, CF_FLAG_NOT_REMOVABLE), {}};
prof_const activable_const[] = {cst("YES", 41173, 0), cst("NO", 41174, CF_FLAG_NOT_ACTIVABLE), {}};
prof_const interactive_const[] = {cst("NO", 41175, 0), cst("YES", 41176, CF_FLAG_INTERACTIVE), {}};
prof_const history_const[] = {cst("NO", 41177, 0), cst("YES", 41178, CF_FLAG_SW_HISTORY_RESET), {}};
prof_const authorize_const[] = {cst("NONE", 41179, 0), cst("ALL", 41180, CF_FLAG_AUTHORIZE_ALL), {}};

// The constant tables whose spellings the catalog gives.
prof_const* const kConstTables[] = {uc_yes_no_const,    removable_const, activable_const,  interactive_const,
                                    history_const,   authorize_const, uc_os_const,      uc_compress_const,
                                    uc_writer_words};

std::mutex g_registry_mutex;
// The vector is made on first use, so a table can be registered from another module's static
// initializer, whatever the order of initialization.
std::vector<uc_spelling_table>& registry() {
  static std::vector<uc_spelling_table> tables;
  return tables;
}

// The translated spelling of message `msg_no`: the catalog text after its
// first colon and the blank behind it, cut to the field. A text without a
// colon gives no spelling.
void load_spelling(CO_CTX ctx, char* field, size_t len, uint16_t msg_no) {
  // Cleared first, so each early return leaves an empty spelling, and the lookups then fall back
  // on the built-in name.
  std::memset(field, 0, len);
  if (msg_no == 0) return;
  const std::string_view text = co_catgets(ctx, msg_no, "");
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view spelling = text.substr(colon + 1);
  // One blank is dropped and further ones stay: "x: COST" gives "COST", while two blanks after the
  // colon leave " COST", which matches no compressed keyword without that blank.
  if (!spelling.empty() && spelling.front() == ' ') spelling.remove_prefix(1);
  bytes::field_put(field, len, spelling.substr(0, len - 1));
}

// Works on raw rows, which must all begin alike: translated spelling, built-in spelling, then a
// 16-bit message number. With a spelling_len of 20 these lie at 0, 20 and 40. The first row with
// an empty built-in spelling ends the table.
void load_table(CO_CTX ctx, const uc_spelling_table& t) {
  for (auto* row = static_cast<char*>(t.rows); row[t.spelling_len] != '\0'; row += t.row_len)
    load_spelling(ctx, row, t.spelling_len, bytes::load16le(row + 2 * t.spelling_len));
}

void load_all(CO_CTX ctx) {
  co_log_test(ctx, KVXUC001E, 0);  // the task's catalog texts are loaded with its logging
  for (prof_entry* table : {rdir_tbl, prof_tbl, dys_tbl, uc_prod_tbl, uc_fileset_tbl})
    uc_load_keyword_table(ctx, table);
  for (prof_const* t : kConstTables) uc_load_const_table(ctx, t);
  {
    // Keeps a registration on another thread from moving the vector during the walk. The lock is
    // released before the drivers' functions run below.
    std::lock_guard lock(g_registry_mutex);
    for (const uc_spelling_table& t : registry()) load_table(ctx, t);
  }
  for (cf_type_entry& type : cf_type_table) {
    // The names of the types are translated here, and a driver with keywords of its own loads them
    // through read_kw_drv.
    load_spelling(ctx, type.nls_name, sizeof type.nls_name, type.msg_no);
    if (type.read_kw_drv) type.read_kw_drv(ctx);
  }
}

}  // namespace

prof_const uc_yes_no_const[] = {cst("YES", 41169, 1), cst("NO", 41170, 0), {}};
// The lookups walk the rows one by one, so neither the order nor the gaps in the values matter.
prof_const uc_os_const[] = {
    cst("Vantix", 41189, 0),      cst("Orlane", 41190, 2),  cst("HP_UX", 41191, 3),  cst("DOS", 41192, 4),
    cst("WINDOWS", 41193, 5),     cst("SUNOS", 41194, 6),   cst("SOLARIS", 41195, 7), cst("MAC", 41196, 8),
    cst("NCR", 41197, 9),         cst("WINDOWS_NT", 41198, 11), cst("SCO", 41199, 12), cst("SINIX", 41200, 13),
    cst("NETWARE", 41201, 10),    cst("IRIX", 41370, 16),   cst("KROM", 41382, 17),  cst("WIN95", 41383, 18),
    cst("NORVEX", 41369, 14),     cst("ALL", 41202, CC_TOKEN_ALL_OS), {}};
prof_const uc_compress_const[] = {cst("SNA", 41270, 1), cst("LZW", 41271, 0), {}};
// The whole text is compared, so "<" does not catch "<=" and the order of the rows is free.
prof_const uc_hwop_const[] = {op("=", HW_OP_EQ), op("!=", HW_OP_NE), op("<", HW_OP_LT), op(">", HW_OP_GT),
                              op("<=", HW_OP_LE), op(">=", HW_OP_GE), {}};
// Words rather than constants: the values are all 0, and the table form serves to have the
// spellings loaded with the others. Looking one up by value would give the first row.
prof_const uc_writer_words[] = {cst("CREATION DATE", 41331, 0), cst("$(TARGETLIST)", 41332, 0),
                                cst("$(SERVERLIST)", 41333, 0), cst("$(ORIGINATOR)", 41334, 0),
                                cst("Not available", 41340, 0), cst("LAYOUT", 41371, 0),
                                cst("SECURE KEY", 41389, 0),    {}};

// Rows whose parse and unparse functions come with the condition, product
// and dynamic-section modules hold nulls until then.
prof_entry prof_tbl[] = {
    uc_kw_row("GLOBAL NAME", 41203, UC_DT_GLOB, UC_LOC_CF, 76, ENV(global_name)),
    uc_kw_row("DESCRIPTION", 41204, UC_DT_UCHAR, UC_LOC_CF, 244, ENV(description)),
    uc_kw_row("LOCAL NAME", 41205, UC_DT_UCHAR, UC_LOC_CF, 256, ENV(local_name)),
    uc_kw_row("CHANGE FILE TYPE", 41206, UC_DT_PARSE, UC_LOC_CF, 2, ENV(cftype), -1, nullptr, cft_unparse, cft_parse),
    uc_kw_row("COMPRESSION TYPE", 41207, UC_DT_PARSE, UC_LOC_CF, 48, ENV(compression), -1, nullptr, cpr_unparse,
        cpr_parse),
    uc_kw_row("SOFTWARE PREREQUISITE", 41208, UC_DT_PARSE, UC_LOC_CF, 96, offsetof(cf_summary, swp), CAP(swp_count),
        nullptr, swp_unparse, swp_parse),
    uc_kw_row("HARDWARE PREREQUISITE", 41209, UC_DT_PARSE, UC_LOC_CF, 188, offsetof(cf_summary, hwp), CAP(hwp_count),
        nullptr, hwp_unparse, hwp_parse),
    uc_kw_row("CONDITION", 41376, UC_DT_SECTION, UC_LOC_CF, 4096, offsetof(cf_summary, cond), -1, nullptr,
              cond_unparse, cond_parse),
    uc_kw_row("DEFAULT TOKEN", 41210, UC_DT_PARSE, UC_LOC_CF, 66, offsetof(cf_summary, tok), CAP(tok_count), nullptr,
        tok_unparse, tok_parse),
    uc_kw_row("PREREQ COMMAND", 41211, UC_DT_UCHAR, UC_LOC_CF, 256, ENV(prereq_cmd)),
    uc_kw_row("POSTREQ COMMAND", 41212, UC_DT_UCHAR, UC_LOC_CF, 256, ENV(postreq_cmd)),
    uc_kw_row("REBOOT REQUIRED", 41213, UC_DT_UCONST, UC_LOC_CF, 2, ENV(reboot_required), -1, uc_yes_no_const),
    uc_kw_row("REMOVABLE", 41214, UC_DT_UCONST, UC_LOC_CF, 4, ENV(flags), -1, removable_const),
    uc_kw_row("ACTIVABLE", 41215, UC_DT_UCONST, UC_LOC_CF, 4, ENV(flags), -1, activable_const),
    uc_kw_row("INTERACTIVE", 41216, UC_DT_UCONST, UC_LOC_CF, 4, ENV(flags), -1, interactive_const),
    uc_kw_row("AUTHORIZE", 41217, UC_DT_UCONST, UC_LOC_CF, 4, ENV(flags), -1, authorize_const),
    uc_kw_row("SW HISTORY RESET", 41218, UC_DT_UCONST, UC_LOC_CF, 4, ENV(flags), -1, history_const),
    uc_kw_row("DATA ACCESS KEY", 41219, UC_DT_UCDAK, UC_LOC_CF, 9, ENV(dak)),
    uc_kw_row("REMOTE DIRECTORY", 41220, UC_DT_SECTION, UC_LOC_CF, 720, offsetof(cf_summary, rdir), CAP(rdir_count),
        nullptr, rdir_unparse, rdir_parse),
    uc_kw_row("INSTALLATION DURATION", 41221, UC_DT_UCTIME, UC_LOC_CF, 8, ENV(inst_duration)),
    uc_kw_row("COST", 41222, UC_DT_ULONG, UC_LOC_CF, 4, ENV(cost)),
    uc_kw_row("PRODUCT", 41223, UC_DT_SECTION, UC_LOC_CF, 0, offsetof(cf_summary, products), -1, nullptr,
              prod_unparse, prod_parse),
    uc_kw_row("DYNAMIC SECTION", 41375, UC_DT_SECTION, UC_LOC_CF, 0, offsetof(cf_summary, dys), CAP(dys_count),
              nullptr, dys_unparse, dys_parse),
    {},
};

// The offsets count from the start of one RDIR, not from the record. Neither pass of the main
// reader searches this table.
prof_entry rdir_tbl[] = {
    uc_kw_row("SERVER NAME", 41341, UC_DT_UCHAR, UC_LOC_SECTION, 64, offsetof(RDIR, server)),
    uc_kw_row("EXPORTED DIRECTORY", 41185, UC_DT_UCHAR, UC_LOC_SECTION, 256, offsetof(RDIR, exported_dir)),
    uc_kw_row("EXPORT OPTIONS", 41186, UC_DT_UCHAR, UC_LOC_SECTION, 64, offsetof(RDIR, export_options)),
    uc_kw_row("MOUNTED FILE SYSTEM", 41187, UC_DT_UCHAR, UC_LOC_SECTION, 256, offsetof(RDIR, mounted_fs)),
    uc_kw_row("MOUNT OPTIONS", 41188, UC_DT_UCHAR, UC_LOC_SECTION, 64, offsetof(RDIR, mount_options)),
    {},
};

#undef ENV
#undef CAP

// The empty row at the end is not counted, and a null table has 0 rows.
size_t uc_table_rows(const prof_entry* table) {
  size_t n = 0;
  while (table != nullptr && table[n].name[0] != '\0') ++n;
  return n;
}

// The result points at one of the two arguments and lives as long as they do.
const char* uc_kw_spelling(CO_CTX ctx, const char* nls_name, const char* name) {
  return (uc_spelling_flags(ctx) & UC_SPELL_BUILTIN) || nls_name[0] == '\0' ? name : nls_name;
}

bool uc_kw_is(const prof_entry& row, const char* keyword) {
  // Both spellings are accepted whatever the flags say. Without the test for an empty translation,
  // a line such as ": text" would match the first untranslated row.
  return std::strcmp(row.name, keyword) == 0 || (row.nls_name[0] != '\0' && std::strcmp(row.nls_name, keyword) == 0);
}

// Follows the spelling that the profile used for its type keyword, not the UC_SPELL_BUILTIN flag
// that uc_kw_spelling obeys.
const char* uc_kw_for_message(CO_CTX ctx, const prof_entry& row) {
  return (uc_spelling_flags(ctx) & UC_SPELL_READ_BUILTIN) || row.nls_name[0] == '\0' ? row.name : row.nls_name;
}

// Null for a type number out of range as well as for a type without a table; uc_table_rows and
// uc_find_row accept that. The const is cast away because loading writes the translations into the
// rows.
prof_entry* uc_drv_table(uint16_t cftype) {
  if (cftype >= UC_CF_TYPES) return nullptr;
  return static_cast<prof_entry*>(const_cast<void*>(cf_type_table[cftype].drv_prof_tbl));
}

void uc_load_keyword_table(CO_CTX ctx, prof_entry* table) {
  load_table(ctx, {table, sizeof(prof_entry), UC_KW_LEN});
}

void uc_load_const_table(CO_CTX ctx, prof_const* table) {
  load_table(ctx, {table, sizeof(prof_const), UC_CONST_LEN});
}

// The descriptor is copied but the rows are not, so they must stay in place. Register before the
// first read_keywords: the registry is walked once, and a later table would get no translations.
void uc_add_spelling_table(const uc_spelling_table& table) {
  std::lock_guard lock(g_registry_mutex);
  registry().push_back(table);
}

uint16_t read_keywords(CO_CTX ctx) {
  static std::once_flag once;
  // The first caller's context supplies the catalog texts for the whole process, and later
  // contexts share them. Callers that arrive meanwhile wait until the tables are complete.
  std::call_once(once, load_all, ctx);
  return 0;
}

std::string_view uc_skip_blanks(std::string_view text) {
  const size_t at = text.find_first_not_of(" \t");
  // Text of blanks only gives an empty view. Passing npos to substr would throw instead.
  return text.substr(at == std::string_view::npos ? text.size() : at);
}

const prof_entry* uc_find_row(const prof_entry* table, const char* keyword) {
  for (const prof_entry* row = table; row != nullptr && row->name[0] != '\0'; ++row)
    if (uc_kw_is(*row, keyword)) return row;
  return nullptr;
}

// Null when no row fits. Unlike uc_find_row, it needs a table that is not null.
const prof_const* uc_find_const(const prof_const* table, std::string_view text) {
  for (const prof_const* c = table; c->name[0] != '\0'; ++c)
    if (bytes::field_get(c->name) == text || (c->nls_name[0] != '\0' && bytes::field_get(c->nls_name) == text))
      return c;
  return nullptr;
}

// Blanks before the text are skipped, but behind it they count as part of the word. *value is left
// alone on failure, and the message is logged here, so callers need not log again.
uint16_t const_to_int(CO_CTX ctx, const char* file, const prof_const* table, const char* text, uint16_t line,
                      uint16_t* value) {
  const char* t = text + std::strspn(text, " \t");
  if (const prof_const* c = uc_find_const(table, t)) {
    *value = c->value;
    return 0;
  }
  co_log2_save(ctx, KVXUC009E, "%s|%s|%hu", t, file, line);
  return UC_ERR_BAD_CONST;
}

// The first row with exactly this value wins, and `out` needs UC_CONST_LEN bytes. For a flag table
// the caller must mask the value down to that keyword's bit, because two bits set together equal
// no row.
uint16_t int_to_const(CO_CTX ctx, const char* file, const prof_const* table, uint16_t value, char* out) {
  for (const prof_const* c = table; c->name[0] != '\0'; ++c) {
    if (c->value == value) {
      bytes::field_put(out, UC_CONST_LEN, uc_kw_spelling(ctx, c->nls_name, c->name));
      return 0;
    }
  }
  co_log2_save(ctx, KVXUC010E, "%hu|%s", value, file);
  return UC_ERR_NO_CONST;
}

void compress_kw_blanks(CO_CTX, char* text) {
  char* out = text;
  // Works in place, as the output never overtakes the input. A run at the start also shrinks to
  // one blank, and the test against `text` keeps out[-1] from reading before the buffer. Tabs are
  // kept.
  for (const char* in = text; *in != '\0'; ++in)
    if (*in != ' ' || out == text || out[-1] != ' ') *out++ = *in;
  *out = '\0';
}
