// The plan entries with few options (uc_plnopts.h): REM, ACC, UNINST, ACT,
// AUTH and UNAUTH, EXEC and EXECF, DEL and DELF, INV and VERCM.
//
// Function options used here (two_words_req): REM setting 32 and install
// area; UNINST install area and setting 16; ACT force (32 forced, 16 not)
// and setting 255; DEL setting 1. EXEC parameters (initiate_req) with
// setting 1. EXECF and DELF name an uncataloged file, kept as written.
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/uc.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_plnopts.h"

namespace {

namespace bytes = co::bytes;

void set_local_name(pln_block* block, const char* name) {
  bytes::field_put(block->local_name, name);
  block->local_name_len = static_cast<uint16_t>(std::strlen(block->local_name));
}

void append_cf_name(CO_CTX ctx, const pln_block& b, char* text) {
  char dotted[DC_GLOB_TEXT_LEN];
  uc_append(text, uc_dotted(ctx, b.cf_glob, dotted));
}

void append_area(char* text, uint16_t area) { uc_append_opt(text, "V", area == 32 ? "A" : "S"); }

void append_ignore(const pln_block& b, char* text) {
  if (b.ignore == 1) uc_append_opt(text, "I");
}

// REM and UNINST: the change file, the window, the install area, I, DC and HD.
void cm_area_unparse(CO_CTX ctx, const pln_block& b, uint16_t area, char* text) {
  append_cf_name(ctx, b, text);
  apply_unparse(ctx, &b, text);
  append_area(text, area);
  append_ignore(b, text);
  uc_unparse_disc(ctx, &b, text);
}

// A name an uninstall may not take: wild cards and the level choices.
bool uninstall_wild(const char* name) {
  if (std::strpbrk(name, "*?") != nullptr) return true;
  for (const char* level : {"(H)", "(L)", "(h)", "(l)"})
    if (std::strstr(name, level) != nullptr) return true;
  return false;
}

uint16_t auth_or_not(CO_CTX ctx, pln_block* block, pln_summary* plan, parsed_args* args, uint16_t type) {
  uc_common_fields(block, type, 0);
  return uc_apply_cm(ctx, block, plan, args, args->parms[0]);
}

uint16_t exec_or_execf(CO_CTX ctx, pln_block* block, pln_summary* plan, parsed_args* args, uint32_t flags) {
  uc_common_fields(block, Q_INITIATE_REQ, flags);
  if (const char* a = uc_opt(ctx, args, "A")) bytes::field_put(block->opt.exec.parms, a);
  block->opt.exec.setting = 1;
  if (flags != 0) set_local_name(block, args->parms[0]);
  return uc_apply_cm(ctx, block, plan, args, flags == 0 ? args->parms[0] : nullptr);
}

uint16_t del_or_delf(CO_CTX ctx, pln_block* block, pln_summary* plan, parsed_args* args, uint32_t flags) {
  uc_common_fields(block, Q_DELETE_REQ, flags);
  block->opt.words.first = 1;
  if (flags != 0) set_local_name(block, args->parms[0]);
  return uc_apply_cm(ctx, block, plan, args, flags == 0 ? args->parms[0] : nullptr);
}

}  // namespace

uint16_t cfp_rem_pln(UC_PLN_READER_ARGS) {
  pln_block* block = &entry->block;
  uc_common_fields(block, Q_REMOVE_REQ, 0);
  if (uint16_t rc = uc_disconnected_options(ctx, block, args)) return rc;
  if (uc_opt(ctx, args, "I")) block->ignore = 1;
  block->opt.words.first = 32;
  if (uint16_t rc = uc_conv2int_dskarea(ctx, uc_opt(ctx, args, "V"), &block->opt.words.second)) return rc;
  return uc_apply_cm(ctx, block, plan, args, args->parms[0]);
}

uint16_t cfp_acc_pln(UC_PLN_READER_ARGS) {
  pln_block* block = &entry->block;
  uc_common_fields(block, Q_ACCEPT_REQ, 0);
  if (uint16_t rc = uc_disconnected_options(ctx, block, args)) return rc;
  if (uc_opt(ctx, args, "I")) block->ignore = 1;
  return uc_apply_cm(ctx, block, plan, args, args->parms[0]);
}

uint16_t cfp_uninst_pln(UC_PLN_READER_ARGS) {
  pln_block* block = &entry->block;
  uc_common_fields(block, Q_UNINSTALL_REQ, 0);
  if (uint16_t rc = uc_disconnected_options(ctx, block, args)) return rc;
  block->cf_kind = UC_GLOB_KIND_SET;
  const char* name = args->parms[0];
  if (uninstall_wild(name)) {
    co_log2_save(ctx, KVXUC302E, nullptr);
    return UC_PLN_ERROR;
  }
  if (uint16_t rc = uc_conv_cf_name(ctx, name, &block->cf_glob, false)) return rc;
  if (co_find_subtree(ctx, &block->cf_glob) != DC_GLOB_NONE) {
    co_log2_save(ctx, KVXUC303E, nullptr);
    return UC_PLN_ERROR;
  }
  if (uint16_t rc = uc_conv2int_dskarea(ctx, uc_opt(ctx, args, "V"), &block->opt.words.first)) return rc;
  if (uc_opt(ctx, args, "I")) block->ignore = 1;
  block->opt.words.second = 16;
  return uc_apply_cm(ctx, block, plan, args, nullptr);
}

uint16_t cfp_act_pln(UC_PLN_READER_ARGS) {
  pln_block* block = &entry->block;
  uc_common_fields(block, Q_ACTIVATE_REQ, 0);
  if (uint16_t rc = uc_disconnected_options(ctx, block, args)) return rc;
  block->opt.words.first = uc_opt(ctx, args, "F") ? 32 : 16;
  block->opt.words.second = 255;
  return uc_apply_cm(ctx, block, plan, args, nullptr);
}

uint16_t cfp_auth_pln(UC_PLN_READER_ARGS) { return auth_or_not(ctx, &entry->block, plan, args, Q_AUTHORIZE_REQ); }
uint16_t cfp_unauth_pln(UC_PLN_READER_ARGS) {
  return auth_or_not(ctx, &entry->block, plan, args, Q_UNAUTHORIZE_REQ);
}
uint16_t cfp_exec_pln(UC_PLN_READER_ARGS) { return exec_or_execf(ctx, &entry->block, plan, args, 0); }
uint16_t cfp_execf_pln(UC_PLN_READER_ARGS) { return exec_or_execf(ctx, &entry->block, plan, args, UC_RF_EXECF); }
uint16_t cfp_del_pln(UC_PLN_READER_ARGS) { return del_or_delf(ctx, &entry->block, plan, args, 0); }
uint16_t cfp_delf_pln(UC_PLN_READER_ARGS) { return del_or_delf(ctx, &entry->block, plan, args, UC_RF_DELF); }

uint16_t cfp_inv_pln(UC_PLN_READER_ARGS) {
  uc_common_fields(&entry->block, Q_RET_INV_REQ, 0);
  return uc_apply_cm(ctx, &entry->block, plan, args, nullptr);
}

uint16_t cfp_vercm_pln(UC_PLN_READER_ARGS) {
  pln_block* block = &entry->block;
  uc_common_fields(block, Q_CHKCM_REQ, 0);
  block->cf_kind = UC_GLOB_KIND_SET;
  if (uint16_t rc = uc_conv_cf_name(ctx, args->parms[0], &block->cf_glob, false)) return rc;
  if (uc_opt(ctx, args, "I")) block->ignore = 1;
  return uc_apply_cm(ctx, block, plan, args, nullptr);
}

uint16_t rem_unparse(UC_PLN_WRITER_ARGS) {
  cm_area_unparse(ctx, entry->block, entry->block.opt.words.second, text);
  return 0;
}

uint16_t acc_unparse(UC_PLN_WRITER_ARGS) {
  const pln_block& b = entry->block;
  append_cf_name(ctx, b, text);
  apply_unparse(ctx, &b, text);
  append_ignore(b, text);
  uc_unparse_disc(ctx, &b, text);
  return 0;
}

uint16_t uninst_unparse(UC_PLN_WRITER_ARGS) {
  cm_area_unparse(ctx, entry->block, entry->block.opt.words.first, text);
  return 0;
}

uint16_t act_unparse(UC_PLN_WRITER_ARGS) {
  const pln_block& b = entry->block;
  apply_unparse(ctx, &b, text);
  if (b.opt.words.first == 32) uc_append_opt(text, "F");
  uc_unparse_disc(ctx, &b, text);
  return 0;
}

uint16_t auth_unparse(UC_PLN_WRITER_ARGS) {
  append_cf_name(ctx, entry->block, text);
  apply_unparse(ctx, &entry->block, text);
  return 0;
}

// The parameters go back in double quotes, which the reader removes.
uint16_t exec_unparse(UC_PLN_WRITER_ARGS) {
  const pln_block& b = entry->block;
  if (b.request_flags & UC_RF_EXECF)
    uc_append(text, bytes::field_get(b.local_name));
  else
    append_cf_name(ctx, b, text);
  apply_unparse(ctx, &b, text);
  const std::string_view parms = bytes::field_get(b.opt.exec.parms);
  if (!parms.empty()) {
    uc_append_opt(text, "A");
    const size_t used = std::strlen(text);
    const std::string quoted = "\"" + std::string(parms) + "\"";
    if (used + quoted.size() < UC_FUNC_TEXT_LEN) std::memcpy(text + used, quoted.c_str(), quoted.size() + 1);
  }
  return 0;
}

uint16_t del_unparse(UC_PLN_WRITER_ARGS) {
  const pln_block& b = entry->block;
  char dotted[DC_GLOB_TEXT_LEN];
  if (b.request_flags & UC_RF_DELF)
    uc_append(text, bytes::field_get(b.local_name));
  else
    uc_append(text, uc_dotted(ctx, b.delete_glob, dotted));
  apply_unparse(ctx, &b, text);
  return 0;
}

uint16_t inv_unparse(UC_PLN_WRITER_ARGS) {
  apply_unparse(ctx, &entry->block, text);
  return 0;
}

uint16_t vercm_unparse(UC_PLN_WRITER_ARGS) {
  append_cf_name(ctx, entry->block, text);
  apply_unparse(ctx, &entry->block, text);
  append_ignore(entry->block, text);
  return 0;
}
