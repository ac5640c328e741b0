// Product lists for the tests (product_lists.h).
#include "mora/cc/tests/product_lists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "mora/cc/cc_prd.h"

namespace cc_test {

ProductList::ProductList(CO_CTX ctx, const std::vector<uint16_t>& filesets) : ctx_(ctx) {
  for (size_t i = 0; i < filesets.size(); ++i) {
    dc_product p{};
    std::snprintf(p.tag, sizeof p.tag, "P%zu", i + 1);
    std::snprintf(p.title, sizeof p.title, "Product %zu", i + 1);
    std::strcpy(p.vendor_tag, "ACME");
    p.cost = 66051;
    for (uint16_t j = 0; j < filesets[i]; ++j) {
      dc_fileset f{};
      std::snprintf(f.tag, sizeof f.tag, "F%zu.%u", i + 1, j + 1);
      std::strcpy(f.revision, "1.0");
      EXPECT_EQ(co_add_element(ctx, &p.filesets, p.filesets.last, &f, sizeof f, CO_LIST_AFTER), 0);
      ++p.fileset_count;
    }
    EXPECT_EQ(co_add_element(ctx, &list_, list_.last, &p, sizeof p, CO_LIST_AFTER), 0);
  }
}

ProductList::~ProductList() { cc_products_free(ctx_, &list_); }

}  // namespace cc_test
