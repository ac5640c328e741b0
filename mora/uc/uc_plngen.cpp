// Plan generation from prerequisites (uc_plngen.h). The chain is read from
// the answer through the list-answer reader: a count past the block
// refuses the answer. The profile is put together in memory and replaces
// its file whole.
//
// Profile written (keywords padded to 16 columns behind their start):
//   GLOBAL NAME:    <plan>\n
//   DESCRIPTION:    <KVXUC513I> <function><KVXUC514I> <change file>
//   then per entry "\n\n" ENTRY:, and behind "\n" and eight blanks each of
//   ID, FUNCTION (word, name, options), DESTINATION and, but for the
//   first entry, CONDITION "<type>(<previous id>) <= WARNING"; a last "\n".
#include "mora/uc/uc_plngen.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_answer.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_plnfile.h"
#include "mora/uc/uc_plntab.h"
#include "mora/uc/uc_proftab.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kMaxOptions = 255;
constexpr uint16_t kPadColumns = 15;
constexpr const char kIndent[] = "\n        ";
constexpr uint16_t kLostConnection = 0x3005, kConnectionEnded = 0x3014;

// The chain of the answer in installation order; false, with nothing
// taken, for an answer whose count claims more elements than its block
// holds: a chain cut to the block would plan some other chain.
bool bld_preq_list(CO_CTX ctx, const uint8_t* block, std::vector<dc_glob>& list) {
  list.clear();
  RbEntries elements;
  const char* why = nullptr;
  if (!rb_entries({block, UC_GP_LEN}, RB_GP_COUNT, RB_GP_ELEMENTS, RB_GP_ELEMENT_LEN, elements, &why)) {
    co_trc2(ctx, 5, TRC_UC, "bld_preq_list", "the 'GP' answer is corrupt: %s", why);
    return false;
  }
  list.resize(elements.count);
  for (size_t i = 0; i < elements.count; ++i) std::memcpy(&list[i], elements.at(i), sizeof(dc_glob));
  return true;
}

std::string dotted(CO_CTX ctx, const dc_glob& g) {
  char text[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, text, &g);
  return text;
}

std::string id_of(CO_CTX ctx, int32_t number) {
  char id[17] = {};
  set_default_id(ctx, number, id);
  return id;
}

// The prefix, the keyword, a colon and blanks up to 16 columns behind the
// keyword's start (none for a keyword of 15 columns or more).
void write_padded(CO_CTX ctx, std::string& out, const char* prefix, const char* keyword) {
  const uint16_t w = co_mbswidth(ctx, keyword, static_cast<uint16_t>(std::strlen(keyword)));
  out += prefix;
  out += keyword;
  out += ':';
  if (w < kPadColumns) out.append(kPadColumns - w, ' ');
}

const char* entry_kw(CO_CTX ctx, size_t row) {
  return uc_kw_spelling(ctx, pln_entry_kw[row].nls_name, pln_entry_kw[row].name);
}
const char* spelled(CO_CTX ctx, const prof_const& row) { return uc_kw_spelling(ctx, row.nls_name, row.name); }

// The text of a catalog message behind its first colon (and, with
// `skip_blank`, the blank behind that).
std::string message_text(CO_CTX ctx, uint16_t number, bool skip_blank) {
  char text[CO_LOG_TEXT_MAX] = {};
  co_log2_notest(ctx, number, text, CO_MSG_LOG, nullptr, nullptr);
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return text;
  ++colon;
  if (skip_blank && *colon == ' ') ++colon;
  std::string out = colon;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool has_option(const char* options, const char* lower, const char* upper) {
  return std::strstr(options, lower) != nullptr || std::strstr(options, upper) != nullptr;
}

// `options` with `option` appended unless it names it already; false when
// that would pass 255 characters (KVXUC291E saved).
bool options_text(CO_CTX ctx, const char* options, const char* lower, const char* upper, bool append,
                  std::string& out) {
  out = options;
  if (append && !has_option(options, lower, upper)) out += std::string(" ") + upper;
  if (out.size() <= kMaxOptions) return true;
  co_log2_save(ctx, KVXUC291E, "%s|%zu", out.c_str(), kMaxOptions);
  return false;
}

// The profile being written and the entry ids it has used.
struct Profile {
  CO_CTX ctx;
  std::string text;
  int32_t next_id = 1;

  // One entry; answers its id.
  std::string entry(const std::string& function, const std::string& name, const std::string& options,
                    const char* dest, const char* cond_type, const std::string& previous) {
    const std::string id = id_of(ctx, next_id++);
    write_padded(ctx, text, "\n\n", entry_kw(ctx, UC_PKW_ENTRY));
    write_padded(ctx, text, kIndent, entry_kw(ctx, UC_PKW_ID));
    text += id;
    write_padded(ctx, text, kIndent, entry_kw(ctx, UC_PKW_FUNCTION));
    text += function + " " + name + " " + options;
    write_padded(ctx, text, kIndent, entry_kw(ctx, UC_PKW_DESTINATION));
    text += dest;
    if (!previous.empty()) {
      write_padded(ctx, text, kIndent, entry_kw(ctx, UC_PKW_CONDITION));
      text += std::string(cond_type) + "(" + previous + ") <= " + spelled(ctx, uc_severity_words[1]);
    }
    return id;
  }
};

// The chain in the order a function runs over it: ACC and REM from the
// change file back to its deepest prerequisite.
std::vector<dc_glob> function_order(std::vector<dc_glob> list, bool backwards) {
  if (backwards) std::reverse(list.begin(), list.end());
  return list;
}

// ---- the plan record ----

// The template entry made into the entry of change file `name`.
uint16_t put_req_sum(CO_CTX ctx, pln_summary* plan, const pln_entry_info& tmpl, const dc_glob& name, int32_t number,
                     const char* dest, const char* cond_type, const std::string& previous) {
  pln_entry_info entry{tmpl.block, nullptr};
  pln_block& b = entry.block;
  switch (b.request_type) {
    case Q_INSTALL_REQ: case Q_REMOVE_REQ: case Q_ACCEPT_REQ: case Q_AUTHORIZE_REQ: case Q_UNAUTHORIZE_REQ:
      b.cf_glob = name;
      break;
    case Q_DELETE_REQ: b.delete_glob = name; break;
    case FETCH_REQ: b.file_glob = name; break;
    default: break;
  }
  std::memset(b.id, 0, sizeof b.id);
  set_default_id(ctx, number, b.id);
  if (b.request_type == Q_INSTALL_REQ) b.ignore = 1;
  if (b.request_type == FETCH_REQ) b.opt.fetch.replace = 3;
  bytes::field_put(b.destination[0], dest);
  if (!previous.empty()) {
    bytes::field_put(b.condition, std::string(cond_type) + "(" + previous + ") <= " + uc_severity_words[1].name);
    DC_LIST_ELEMENT* e = uc_find_entry(ctx, plan->list_block, previous.c_str());
    if (e == nullptr) return UC_PLN_LIST;
    pln_cond_req& req = uc_entry_of(e).block.cond_req;
    if (req.number >= UC_MAX_COND_REQ) return UC_PLN_ERROR;
    bytes::field_put_padded(req.id_names[req.number++], sizeof req.id_names[0], bytes::field_get(b.id), '\0');
  }
  if (tmpl.vector != nullptr && b.vector_length != 0) {
    entry.vector = co_malloc(ctx, b.vector_length, CO_TSKMEM, "UC_PLN_VECTOR");
    if (entry.vector == nullptr) {
      co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(b.vector_length));
      return UC_ERR_NO_MEMORY;
    }
    std::memcpy(entry.vector, tmpl.vector, b.vector_length);
  }
  if (uint16_t rc = co_add_element(ctx, &plan->list_block, plan->list_block.last, &entry, sizeof entry, CO_LIST_AFTER)) {
    if (entry.vector != nullptr) co_free_int(ctx, entry.vector, "put_req_sum");
    return rc;
  }
  ++plan->entry_count;
  return 0;
}

uint16_t fill_plan(CO_CTX ctx, const std::vector<dc_glob>& list, const pln_summary* tmpl, pln_summary* plan) {
  const DC_LIST_ELEMENT* first = tmpl->list_block.first;
  if (first == nullptr) return UC_PLN_NO_ENTRIES;
  const bool sends = first->next != nullptr;
  int32_t number = 1;
  std::string previous;
  const char* serverlist = uc_dest_words[1].name;
  const char* targetlist = uc_dest_words[0].name;
  if (sends) {
    for (const dc_glob& name : list) {
      if (uint16_t rc = put_req_sum(ctx, plan, uc_entry_of(const_cast<DC_LIST_ELEMENT*>(first)), name, number,
                                    serverlist, "ET", previous))
        return rc;
      previous = id_of(ctx, number++);
    }
  }
  const pln_entry_info& function = uc_entry_of(const_cast<DC_LIST_ELEMENT*>(sends ? first->next : first));
  const uint16_t type = function.block.request_type;
  const char* cond_type = "ED";
  for (const dc_glob& name : function_order(list, type == Q_ACCEPT_REQ || type == Q_REMOVE_REQ)) {
    if (uint16_t rc = put_req_sum(ctx, plan, function, name, number, targetlist, cond_type, previous)) return rc;
    previous = id_of(ctx, number++);
    cond_type = "ET";
  }
  return 0;
}

}  // namespace

uint16_t uc_get_preq(CO_CTX ctx, const uint8_t* session, const char* dotted_name, uint8_t* block) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  std::memset(block, 0, UC_GP_LEN);
  cc_rb_init(block, RB_GET_PREREQ, UC_GP_LEN, session);
  bytes::store16le(block + RB_GP_MAX, RB_GP_WORK_MAX);
  dc_glob glob{};
  if (uint16_t rc = co_dot_to_glob(ctx, &glob, dotted_name)) return co_trc_fn_.quit(rc);
  std::memcpy(block + RB_GP_ELEMENTS, &glob, sizeof glob);
  const uint16_t rc = cc_send_rb(ctx, block);
  if (rc == kLostConnection || rc == kConnectionEnded)
    co_trc2(ctx, 3, TRC_UC, "uc_get_preq", "the connection to the server ended; rc = %hx", rc);
  return co_trc_fn_.ret(rc);
}

uint16_t uc_preq_gen_plan(CO_CTX ctx, const uint8_t* block, const char* function, const char* send_options,
                          const char* options, const char* cf_name, const char* plan_name, const char* file) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  read_keywords(ctx);
  const pln_function_table* row = uc_find_function(function);
  const std::string word = row != nullptr ? uc_kw_spelling(ctx, row->nls_name, row->name) : function;
  const std::string builtin = row != nullptr ? row->name : function;
  std::string send_text, function_text;
  if (send_options != nullptr && !options_text(ctx, send_options, "-o", "-O", true, send_text))
    return co_trc_fn_.quit(UC_PLN_ERROR);
  if (!options_text(ctx, options, "-i", "-I", builtin == "INST", function_text)) return co_trc_fn_.quit(UC_PLN_ERROR);
  std::vector<dc_glob> list;
  if (!bld_preq_list(ctx, block, list)) return co_trc_fn_.quit(RB_RC_SHORT_BLOCK);

  Profile p{ctx, {}, 1};
  write_padded(ctx, p.text, "", uc_kw_spelling(ctx, pln_common_kw[UC_PKW_GLOBAL_NAME].nls_name,
                                              pln_common_kw[UC_PKW_GLOBAL_NAME].name));
  p.text += std::string(plan_name) + "\n";
  write_padded(ctx, p.text, "", uc_kw_spelling(ctx, pln_common_kw[UC_PKW_DESCRIPTION].nls_name,
                                              pln_common_kw[UC_PKW_DESCRIPTION].name));
  p.text += message_text(ctx, KVXUC513I, true) + " " + word + message_text(ctx, KVXUC514I, false) + " " + cf_name;
  std::string previous;
  if (send_options != nullptr)
    for (const dc_glob& name : list)
      previous = p.entry("SEND", dotted(ctx, name), send_text, spelled(ctx, uc_dest_words[1]), "ET", previous);
  const char* cond_type = "ED";
  for (const dc_glob& name : function_order(list, builtin == "ACC" || builtin == "REM")) {
    previous = p.entry(word, dotted(ctx, name), function_text, spelled(ctx, uc_dest_words[0]), cond_type, previous);
    cond_type = "ET";
  }
  p.text += "\n";
  const auto* data = reinterpret_cast<const std::byte*>(p.text.data());
  return co_trc_fn_.ret(uc_replace_file(ctx, file, {data, p.text.size()}));
}

uint16_t uc_gen_plan_sum(CO_CTX ctx, const uint8_t* block, const pln_summary* tmpl, pln_summary* plan) {
  CO_TRACE_FUNCTION(ctx);
  uc_init_pln(ctx, plan);
  plan->term_errlevel = 12;
  std::vector<dc_glob> list;
  if (!bld_preq_list(ctx, block, list)) {
    uc_clear_pln(ctx, plan);
    return co_trc_fn_.quit(RB_RC_SHORT_BLOCK);
  }
  if (uint16_t rc = fill_plan(ctx, list, tmpl, plan)) {
    uc_clear_pln(ctx, plan);
    return co_trc_fn_.quit(rc);
  }
  return co_trc_fn_.ret(0);
}
