// kvxcc's change-file functions under the profile library's names
// (uc_pending.h), so that the user interfaces need only this library.
#include "mora/cc/cc_prd.h"
#include "mora/cc/cc_prdcat.h"
#include "mora/cc/cc_services.h"
#include "mora/co/trace.h"
#include "mora/uc/uc_pending.h"

uint16_t uc_map_cf_cat(CO_CTX ctx, cat_entry* entry, void* envelope_catalog_part, uint16_t direction) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(cc_map_cf_cat(ctx, entry, envelope_catalog_part, direction));
}

uint16_t uc_new_product(CO_CTX ctx, dc_product* product) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(cc_new_product(ctx, product));
}

uint16_t uc_new_fileset(CO_CTX ctx, dc_fileset* fileset) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(cc_new_fileset(ctx, fileset));
}

uint16_t uc_products_free(CO_CTX ctx, DC_LIST* list) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(cc_products_free(ctx, list));
}

uint16_t uc_read_prd(CO_CTX ctx, const char* file_name, DC_LIST* list) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(cc_read_prd(ctx, file_name, list));
}

uint16_t uc_list_products(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, DC_LIST* list, uint16_t type) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(cc_list_products(ctx, session, glob, list, type));
}

uint16_t uc_cat_products(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, const DC_LIST* products) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(cc_cat_products(ctx, session, glob, products));
}

uint16_t uc_cat_commit(CO_CTX ctx, const uint8_t* session, const dc_glob* glob) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(cc_cat_commit(ctx, session, glob));
}
