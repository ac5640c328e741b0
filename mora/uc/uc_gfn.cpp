// Global file names and their check in the server catalog (uc_gfn.h).
#include "mora/uc/uc_gfn.h"

#include <cstring>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/kvxmsg.h"
#include "mora/co/log.h"
#include "mora/rh/rb_api.h"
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
