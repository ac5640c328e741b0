// Product lists (elements of the change-file reader's dc_product) for the
// tests that also see the server's database records, whose record types
// of the same names differ: the list is built in a unit of its own.
#pragma once
#include <cstdint>
#include <vector>

#include "mora/co/elist.h"
#include "mora/co/task.h"

namespace cc_test {

// filesets.size() products, product i (from 1) with filesets[i - 1]
// filesets: tag "P<i>", title "Product <i>", vendor "ACME"; fileset j of
// product i tagged "F<i>.<j>", revision "1.0". Freed with the object.
class ProductList {
 public:
  ProductList(CO_CTX ctx, const std::vector<uint16_t>& filesets);
  ~ProductList();
  ProductList(const ProductList&) = delete;
  ProductList& operator=(const ProductList&) = delete;
  const DC_LIST* list() const { return &list_; }

 private:
  CO_CTX ctx_;
  DC_LIST list_{};
};

}  // namespace cc_test
