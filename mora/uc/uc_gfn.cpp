// Global file names and their check in the server catalog (uc_gfn.h).
#include "mora/uc/uc_gfn.h"

#include <cstring>

#include "mora/cc/cc_format.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/cc/cc_services.h"
#include "mora/co/codepage.h"
#include "mora/co/log.h"
#include "mora/co/msg/uc.h"
#include "mora/db/db_catalog.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/kvxuc.h"

namespace {

uint16_t check_in_catalog(CO_CTX ctx, const dc_glob& glob, const uint8_t* session) {
  uint8_t block[RB_CHECK_CAT_LEN];
  cc_rb_init(block, RB_CHECK_CAT, RB_CHECK_CAT_LEN, session);
  std::memcpy(block + RB_CC_GLOB, &glob, sizeof glob);
  return cc_send_rb(ctx, block);
}

}  // namespace

uint16_t uc_build_gfn(CO_CTX ctx, const char* name, uint32_t obj_class, cat_entry_key* key, uint16_t flags,
                      const uint8_t* session) {
  uc_ver_reg(ctx);
  if (uint16_t rc = co_build_catent(ctx, name, obj_class, key); rc != 0) return rc;
  const bool names_change_file = key->subtree != DC_GLOB_NONE;
  if (names_change_file && !(flags & UC_GFN_CF)) {
    co_log2_save(ctx, KVXUC019E, "%s", name);
    return UC_ERR_CF_NAME;
  }
  if (!names_change_file && !(flags & UC_GFN_DATA)) {
    co_log2_save(ctx, KVXUC020E, "%s", name);
    return UC_ERR_DATA_NAME;
  }
  return flags & UC_GFN_CHECK ? check_in_catalog(ctx, key->glob, session) : 0;
}

namespace {

constexpr size_t kEnvBase = offsetof(CF_ENVELOPE, global_name);

CF_ENVELOPE& envelope_of(void* catalog_fields) {
  return *reinterpret_cast<CF_ENVELOPE*>(static_cast<char*>(catalog_fields) - kEnvBase);
}

}  // namespace

uint16_t uc_check_cf_name(CO_CTX ctx, void* catalog_fields, const uint8_t* session) {
  CF_ENVELOPE& env = envelope_of(catalog_fields);
  cat_entry entry{};
  cc_map_cf_cat(ctx, &entry, catalog_fields, CC_MAP_TO_CAT);
  char dotted[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, dotted, &env.global_name);
  const uint16_t flags = session != nullptr ? UC_GFN_CF | UC_GFN_CHECK : UC_GFN_CF;
  // The key overlays the head of the entry: name, class, level token, level bytes.
  static_assert(sizeof(cat_entry_key) <= offsetof(cat_entry, description));
  const uint16_t rc =
      uc_build_gfn(ctx, dotted, CLASS_SOFTWARE, reinterpret_cast<cat_entry_key*>(&entry), flags, session);
  if (rc != 0) return rc;
  // The check asks with the software class; the change file's own
  // classification (its type's) is what the catalog must get.
  const uint32_t classification = env.classification;
  cc_map_cf_cat(ctx, &entry, catalog_fields, CC_MAP_FROM_CAT);
  if (classification != 0) env.classification = classification;
  return 0;
}

uint16_t uc_init_cat(CO_CTX ctx, void* catalog_fields, const uint8_t* session) {
  uc_ver_reg(ctx);
  CF_ENVELOPE& env = envelope_of(catalog_fields);
  if (env.global_name.text[0] != '\0')
    if (uint16_t rc = uc_check_cf_name(ctx, catalog_fields, session)) return rc;
  env.ccsid = co_get_ccsid(ctx);
  char lang[4] = {};
  co_get_lang_id(ctx, lang);
  std::memcpy(env.lang_id, lang, sizeof env.lang_id);
  env.utc_ccsid = 0;
  env.cat_word = 0;
  env.cat_byte1 = 2;
  env.cat_byte2 = 0;
  env.cat_byte3 = 0;
  return 0;
}
