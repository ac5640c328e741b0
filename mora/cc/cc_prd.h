// The products section of a change file and the product records.
//
// The section (prd_offset, productslen bytes; no count in front) is a run
// of product entries without gaps, each:
//   product image   672 bytes  (texts; cost 32-bit BE at 600,
//                               fileset_count 16-bit BE at 604,
//                               descr_len 16-bit BE at 606)
//   description     descr_len bytes, taken as they are
//   fileset images  531 bytes each, fileset_count of them (texts only)
// An entry must lie inside the section: one that runs past productslen is
// refused (CC_ERR_PRODUCTS) rather than read from the sections behind it.
//
// A product list is an element list of dc_product copies; the list owns
// them with their descriptions and fileset lists (cc_products_free).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/cc/cc_handle.h"
#include "mora/co/elist.h"

inline constexpr uint32_t DC_PRODUCT_IMAGE_LEN = 672;
inline constexpr uint32_t DC_FILESET_LEN = 531;

struct dc_fileset {
  char tag[145];
  char revision[65];
  char title[257];
  uint8_t reserved[64];
};
static_assert(sizeof(dc_fileset) == DC_FILESET_LEN);
static_assert(offsetof(dc_fileset, title) == 210);

// The product image in host order, then what the record owns. (The two
// owning fields are pointers of this platform's width.)
struct dc_product {
  char tag[145];
  char revision[65];
  char architecture[65];
  char vendor_tag[65];
  char title[257];
  uint8_t zero[3];
  uint32_t cost;
  uint16_t fileset_count;
  uint16_t descr_len;
  uint8_t reserved[64];
  char* descr;         // descr_len bytes of task memory; null when descr_len is 0
  DC_LIST filesets;    // dc_fileset copies, fileset_count of them
};
static_assert(offsetof(dc_product, title) == 340);
static_assert(offsetof(dc_product, cost) == 600);
static_assert(offsetof(dc_product, fileset_count) == 604);
static_assert(offsetof(dc_product, descr_len) == 606);
static_assert(offsetof(dc_product, descr) == DC_PRODUCT_IMAGE_LEN);

uint16_t cc_new_product(CO_CTX ctx, dc_product* product);
uint16_t cc_new_fileset(CO_CTX ctx, dc_fileset* fileset);
uint16_t cc_products_free(CO_CTX ctx, DC_LIST* list);
// Appends the products of the open file's section to the list. 0 or
// CC_ERR_PRODUCTS; the products appended before an error stay in the list.
uint16_t cc_read_products(CO_CTX ctx, cfhandle* h, DC_LIST* list);
// Opens the named change file (either format), appends its products and
// closes it. 0, CC_ERR_SHORT_READ when it opens in neither format, or the
// code of cc_read_products.
uint16_t cc_read_prd(CO_CTX ctx, const char* file_name, DC_LIST* list);
