// The change-file type table and the small operations over the change-file
// record (uc_record.h). The table is process-wide and, once its translated
// names are loaded, only read.
#include "mora/uc/uc_record.h"

#include <cstring>

#include "mora/cc/cc_dys.h"
#include "mora/cc/cc_prd.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_cid.h"
#include "mora/uc/uc_gfn.h"
#include "mora/uc/uc_unbuild.h"

namespace {

// The TCB reserved words of this library (word 0 is the request-queue
// library's): the keyword-spelling flags and the holder of dyn_obj_list.
constexpr size_t kSpellingWord = 1;
constexpr size_t kDynObjWord = 2;

template <class T>
void free_task(CO_CTX ctx, T*& p) {
  if (p != nullptr) co_free_int(ctx, p, "clear_arrays");
  p = nullptr;
}

constexpr cf_type_entry row(uint32_t profile_type, const char* name, uint16_t msg_no, uint32_t classification) {
  cf_type_entry e{};
  e.profile_type = profile_type;
  for (size_t i = 0; name[i] != '\0' && i + 1 < sizeof e.name; ++i) e.name[i] = name[i];
  e.msg_no = msg_no;
  e.classification = classification;
  return e;
}

void ag_clear(CO_CTX ctx, cf_summary* cf) { ag_clear_drv(ctx, cf); }
void ag_new(CO_CTX ctx, cf_summary* cf) { ag_new_drv(ctx, cf); }
void ag_open(CO_CTX ctx, cfhandle* h) { cc_ag_open_drv(ctx, h); }
void ag_close(CO_CTX ctx, cfhandle* h) { cc_ag_close_drv(ctx, h); }

// The driver sets: operations and keyword table. Only the general types
// can be unbuilt.
const cf_type_entry kCidDriver = {.profile_type = 0, .nls_name = {}, .name = {}, .msg_no = 0, .classification = 0,
                                  .clear_drv = cid_clear_drv, .close_drv = cid_close_drv, .new_drv = cid_new_drv,
                                  .open_drv = cid_open_drv, .prog_drv = cid_prog_drv, .read_drv = cid_read_drv,
                                  .write_drv = cid_write_drv, .unbld_drv = nullptr, .read_kw_drv = cid_read_keywords,
                                  .drv_prof_tbl = cid_prof_tbl};
const cf_type_entry kGeneralDriver = {.profile_type = 0, .nls_name = {}, .name = {}, .msg_no = 0,
                                      .classification = 0, .clear_drv = ag_clear, .close_drv = ag_close, .new_drv = ag_new,
                                      .open_drv = ag_open, .prog_drv = ag_prog_drv, .read_drv = ag_read_drv,
                                      .write_drv = ag_write_drv, .unbld_drv = ag_unbld_drv,
                                      .read_kw_drv = ag_read_keywords,
                                      .drv_prof_tbl = ag_prof_tbl};

// A type row with the operations of a driver set.
cf_type_entry driver_row(uint32_t profile_type, const char* name, uint16_t msg_no, uint32_t classification,
                         const cf_type_entry& set) {
  cf_type_entry e = set;
  const cf_type_entry names = row(profile_type, name, msg_no, classification);
  e.profile_type = names.profile_type;
  std::memcpy(e.name, names.name, sizeof e.name);
  e.msg_no = names.msg_no;
  e.classification = names.classification;
  return e;
}
cf_type_entry cid_row(const char* name, uint16_t msg_no, uint32_t classification) {
  return driver_row(1, name, msg_no, classification, kCidDriver);
}
cf_type_entry ag_row(uint32_t profile_type, const char* name, uint16_t msg_no, uint32_t classification) {
  return driver_row(profile_type, name, msg_no, classification, kGeneralDriver);
}

}  // namespace

// APPLSHARE has no message of its own: GEN's text would name it GEN in a
// written profile, which then builds a GEN change file. Without a message
// it keeps its built-in name in every spelling.
cf_type_entry cf_type_table[UC_CF_TYPES] = {
    ag_row(0, "UNIXGEN", 41309, CF_CLASS_UNIXGEN),     row(0, "VantixINSTP", 41310, CF_CLASS_VANTIXINSTP),
    ag_row(0, "OrlaneGEN", 41311, CF_CLASS_ORLANEGEN), cid_row("OrlaneCID", 41312, CF_CLASS_ORLANECID),
    ag_row(0, "DOSGEN", 41313, CF_CLASS_DOSGEN),       ag_row(0, "WINGEN", 41314, CF_CLASS_WINGEN),
    row(0, "UXGEN", 41315, CF_CLASS_UXGEN),            row(0, "NWGEN", 41316, CF_CLASS_NWGEN),
    row(0, "POSIX", 41317, CF_CLASS_POSIX),            row(0, "OrlaneTarnel2", 41318, CF_CLASS_ORLANETARNEL2),
    cid_row("DOSCID", 41319, CF_CLASS_DOSCID),         ag_row(1, "GEN", 41320, CF_CLASS_GEN),
    cid_row("WINCID", 41321, CF_CLASS_WINCID),         ag_row(0, "WNTGEN", 41322, CF_CLASS_WNTGEN),
    row(0, "MACGEN", 41325, CF_CLASS_MACGEN),          ag_row(1, "APPLSHARE", 0, CF_CLASS_APPLSHARE),
};

uint16_t uc_spelling_flags(CO_CTX ctx) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(co_tcb(ctx)->taskrsvd[kSpellingWord]));
}

void uc_set_spelling_flags(CO_CTX ctx, uint16_t flags) {
  co_tcb(ctx)->taskrsvd[kSpellingWord] = reinterpret_cast<void*>(static_cast<uintptr_t>(flags));
}

DC_LIST* uc_dyn_obj_list(CO_CTX ctx) {
  void*& word = co_tcb(ctx)->taskrsvd[kDynObjWord];
  if (word == nullptr) word = uc_alloc(ctx, sizeof(DC_LIST), "UC_DYN_OBJ_LIST");
  return static_cast<DC_LIST*>(word);
}

uint16_t uc_new_cf(CO_CTX ctx, cf_summary* cf, uint16_t init_driver, uint16_t cftype) {
  uc_ver_reg(ctx);
  CF_ENVELOPE& env = cf->envelope;
  co::bytes::field_put(env.signature, CC_SIGNATURE);
  env.majorvers = CC_MAX_VERSION;
  env.minorvers = 0;
  env.cftype = cftype;
  cf->verbose = 0;
  env.numswprereqs = env.numhwprereqs = env.numdeftokens = env.numremotedirs = env.numdynsects = 0;
  env.reboot_required = 0;
  env.flags = 0;
  env.creation_date.year = env.date2.year = 0;
  env.cost = env.productslen = env.dak = 0;
  env.cond_length = env.cond_lines_num = env.to_be_cut = 0;
  env.dys_length = 0;
  cf->products = DC_LIST{};
  cf->cond = nullptr;
  cf->dys = DC_LIST{};
  cf->indent = 0;
  uc_init_cat(ctx, &env.global_name, nullptr);
  if (init_driver != 0 && cftype < UC_CF_TYPES) {
    const cf_type_entry& type = cf_type_table[cftype];
    if (type.new_drv) type.new_drv(ctx, cf);
    env.classification = type.classification;
  }
  return 0;
}

void* uc_alloc(CO_CTX ctx, uint32_t size, const char* label) {
  void* p = co_malloc(ctx, size, CO_TSKMEM, label);
  if (p == nullptr) co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(size));
  else std::memset(p, 0, size);
  return p;
}

void clear_arrays(CO_CTX ctx, cf_summary* cf) {
  free_task(ctx, cf->hwp);
  free_task(ctx, cf->swp);
  free_task(ctx, cf->tok);
  free_task(ctx, cf->rdir);
  free_task(ctx, cf->cond_lens);
  free_task(ctx, cf->cond);
  if (cf->dys.first != nullptr) cc_free_dys_list(ctx, &cf->dys);
  const uint16_t t = cf->envelope.cftype;
  if (cf->drv_summary != nullptr && t < UC_CF_TYPES && cf_type_table[t].clear_drv) cf_type_table[t].clear_drv(ctx, cf);
}

uint16_t uc_clear_cf(CO_CTX ctx, cf_summary* cf) {
  uc_ver_reg(ctx);
  clear_arrays(ctx, cf);
  cf->hwp_count = cf->swp_count = cf->tok_count = cf->rdir_count = cf->dys_count = 0;
  CF_ENVELOPE& env = cf->envelope;
  env.numswprereqs = env.numhwprereqs = env.numdeftokens = env.numremotedirs = env.numdynsects = 0;
  if (cf->products.first != nullptr) cc_products_free(ctx, &cf->products);
  // The section lengths go with the lists they measure: an emptied record
  // that kept them would be written with sections it no longer has.
  env.productslen = env.dys_length = 0;
  env.cond_length = env.cond_lines_num = 0;
  cf->indent = 0;
  // The count goes with its list: a reused record starts a new key.
  if (cf->crcs.first != nullptr) co_free_list(ctx, &cf->crcs);
  cf->crc_count = 0;
  return 0;
}

uint16_t uc_get_class_cft(CO_CTX ctx, uint32_t classification, uint16_t* cftype, char* name) {
  uc_ver_reg(ctx);
  for (uint16_t t = 0; t < UC_CF_TYPES; ++t) {
    const cf_type_entry& e = cf_type_table[t];
    if (e.classification != classification) continue;
    *cftype = t;
    if (name != nullptr) {
      // Built-in spellings asked for, or the translated ones not loaded.
      const bool builtin = (uc_spelling_flags(ctx) & UC_SPELL_BUILTIN) || e.nls_name[0] == '\0';
      const char* source = builtin ? e.name : e.nls_name;
      co::bytes::field_put(name, sizeof e.name, co::bytes::field_get(source, sizeof e.name));
    }
    return 0;
  }
  return UC_ERR_NO_TYPE;
}

uint16_t uc_set_class_cft(CO_CTX ctx, uint16_t cftype, uint32_t* classification) {
  uc_ver_reg(ctx);
  if (cftype < UC_CF_TYPES) *classification = cf_type_table[cftype].classification;
  return 0;
}

uint16_t uc_assign_cost(CO_CTX ctx, cf_summary* cf) {
  uc_ver_reg(ctx);
  uint32_t& cost = cf->envelope.cost;
  cost = 0;
  for (DC_LIST_ELEMENT* e = cf->products.first; e != nullptr; e = e->next) {
    const uint32_t add = static_cast<const dc_product*>(e->data)->cost;
    const uint32_t before = cost;
    cost += add;
    if (add != 0 && cost <= before) return 0xFFFF;
  }
  return 0;
}
