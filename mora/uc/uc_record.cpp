// The change-file type table and the small operations over the change-file
// record (uc_record.h). The table is process-wide and, once its translated
// names are loaded, only read.
#include "mora/uc/uc_record.h"

#include <cstring>

#include "mora/cc/cc_prd.h"
#include "mora/co/bytes.h"
#include "mora/uc/kvxuc.h"

namespace {

// The TCB reserved word that holds the task's keyword-spelling flags (word 0
// is the request-queue library's).
constexpr size_t kSpellingWord = 1;

constexpr cf_type_entry row(uint32_t profile_type, const char* name, uint16_t msg_no, uint32_t classification) {
  cf_type_entry e{};
  e.profile_type = profile_type;
  for (size_t i = 0; name[i] != '\0' && i + 1 < sizeof e.name; ++i) e.name[i] = name[i];
  e.msg_no = msg_no;
  e.classification = classification;
  return e;
}

}  // namespace

// The driver operations of the general and CID types come with their own
// modules; until then every row acts as a row without a driver part.
cf_type_entry cf_type_table[UC_CF_TYPES] = {
    row(0, "UNIXGEN", 41309, 0x1030E301),   row(0, "VantixINSTP", 41310, 0x1030E302),
    row(0, "OrlaneGEN", 41311, 0x1030E401), row(1, "OrlaneCID", 41312, 0x1030E402),
    row(0, "DOSGEN", 41313, 0x1030E501),    row(0, "WINGEN", 41314, 0x1030E502),
    row(0, "UXGEN", 41315, 0x1030E601),     row(0, "NWGEN", 41316, 0x1030E701),
    row(0, "POSIX", 41317, 0x10301000),     row(0, "OrlaneTarnel2", 41318, 0x2020E401),
    row(1, "DOSCID", 41319, 0x1030E503),    row(1, "GEN", 41320, 0x1030E801),
    row(1, "WINCID", 41321, 0x1030E504),    row(0, "WNTGEN", 41322, 0x1030E505),
    row(0, "MACGEN", 41325, 0x1030E506),    row(1, "APPLSHARE", 41320, 0x30100000),
};

uint16_t uc_spelling_flags(CO_CTX ctx) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(co_tcb(ctx)->taskrsvd[kSpellingWord]));
}

void uc_set_spelling_flags(CO_CTX ctx, uint16_t flags) {
  co_tcb(ctx)->taskrsvd[kSpellingWord] = reinterpret_cast<void*>(static_cast<uintptr_t>(flags));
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
