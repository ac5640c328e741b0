// kvxcc's change-file functions under the profile library's names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mora/cc/cc_prd.h"
#include "mora/co/elist.h"
#include "mora/co/tests/task_env.h"
#include "mora/uc/uc_pending.h"

namespace {

class ForwardTest : public TaskTest {};

// The products of a change file through the library's own names: the
// same list as kvxcc's, freed whole.
TEST_F(ForwardTest, ProductsAreReadAndFreedThroughTheLibrarysNames) {
  auto names = [](const DC_LIST& list) {
    std::vector<std::string> out;
    for (const DC_LIST_ELEMENT* e = list.first; e != nullptr; e = e->next)
      out.emplace_back(static_cast<const dc_product*>(e->data)->title);
    return out;
  };
  DC_LIST ours{}, theirs{};
  ASSERT_EQ(uc_read_prd(ctx(), CC_CORPUS_DIR "/products/two.cf", &ours), 0);
  ASSERT_EQ(cc_read_prd(ctx(), CC_CORPUS_DIR "/products/two.cf", &theirs), 0);
  EXPECT_EQ(names(ours).size(), 2u);
  EXPECT_EQ(names(ours), names(theirs));
  EXPECT_EQ(uc_products_free(ctx(), &ours), 0);
  EXPECT_EQ(ours.first, nullptr);
  EXPECT_EQ(cc_products_free(ctx(), &theirs), 0);
  EXPECT_EQ(uc_read_prd(ctx(), "/nonexistent/none.cf", &ours), cc_read_prd(ctx(), "/nonexistent/none.cf", &theirs));
}

}  // namespace
