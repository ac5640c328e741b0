// PRODUCT blocks as a user writes them: a product with its filesets and
// description, where a block ends, each refusal with its message, and
// products written back that read the same.
#include <string>
#include <vector>

#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_products.h"

namespace {

using uc_test::kMinimal;
using uc_test::Record;

const std::string kEditor =
    "PRODUCT:\n"
    "    TAG: editor\n    REVISION: 2.1\n    ARCHITECTURE: x86\n    VENDOR TAG: acme\n"
    "    TITLE: The   editor\n    COST: 4294967295\n"
    "    DESCRIPTION: \"An editor\n"
    "  with a \\\"quoted\\\" word\n"
    "# and a line that looks like a comment\"\n"
    "    FILESET:\n        TAG: core\n        REVISION: 1\n        TITLE: Core files\n"
    "    FILESET:\n        TAG: help\n";

std::vector<const dc_product*> products_of(const Record& cf) {
  std::vector<const dc_product*> v;
  for (const DC_LIST_ELEMENT* e = cf->products.first; e != nullptr; e = e->next)
    v.push_back(static_cast<const dc_product*>(e->data));
  return v;
}

std::vector<std::string> fileset_tags(const dc_product& p) {
  std::vector<std::string> v;
  for (const DC_LIST_ELEMENT* e = p.filesets.first; e != nullptr; e = e->next)
    v.push_back(static_cast<const dc_fileset*>(e->data)->tag);
  return v;
}

class ProductsTest : public UcTest {
 protected:
  std::string path(const char* name) const { return dir() + "/" + name; }
  uint16_t read(const std::string& text, Record& cf) {
    co_test::write_file(path("p.prof"), text);
    return uc_read_prof(ctx(), path("p.prof").c_str(), cf.get(), nullptr, nullptr, 0, 0);
  }
};

TEST_F(ProductsTest, ABlockBecomesAProductWithItsFilesetsAndDescription) {
  Record cf(ctx());
  ASSERT_EQ(read(kMinimal + kEditor + "LOCAL NAME: /opt/editor\n", cf), 0) << logged();
  const auto p = products_of(cf);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_STREQ(p[0]->tag, "editor");
  EXPECT_STREQ(p[0]->title, "The editor");
  EXPECT_EQ(p[0]->cost, 4294967295u);
  const std::string text = "An editor\nwith a \"quoted\" word\n# and a line that looks like a comment";
  ASSERT_NE(p[0]->descr, nullptr);
  EXPECT_EQ(std::string(p[0]->descr), text);
  EXPECT_EQ(p[0]->descr_len, text.size() + 1 + 2);
  EXPECT_EQ(fileset_tags(*p[0]), (std::vector<std::string>{"core", "help"}));
  EXPECT_EQ(p[0]->fileset_count, 2);
  EXPECT_EQ(cf.env().productslen, 672u + p[0]->descr_len + 2 * 531);
  // The line that ended the block is the change file's own.
  EXPECT_STREQ(cf.env().local_name, "/opt/editor");
  // COST not given for the change file: the products' costs.
  EXPECT_EQ(cf.env().cost, 4294967295u);
}

TEST_F(ProductsTest, AProductKeywordAfterAFilesetBelongsToTheProduct) {
  co_test::write_file(path("descr.txt"), std::string(9000, 'd'));
  Record cf(ctx());
  ASSERT_EQ(read(kMinimal + "PRODUCT:\n TAG: a\n FILESET:\n TAG: f\n REVISION: 1\n COST: 7\n FILESET:\n TAG: f\n"
                            "DESCRIPTION: < " + path("descr.txt") + "\n"
                            "PRODUCT:\n TAG: b\n FILESET:\n TAG: f\n REVISION: 1\n",
                 cf),
            0)
      << logged();
  const auto p = products_of(cf);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0]->cost, 7u);
  EXPECT_EQ(fileset_tags(*p[0]), (std::vector<std::string>{"f", "f"}));
  // A description file is cut to 8192 bytes, with a warning.
  EXPECT_EQ(p[0]->descr_len, 8193);
  EXPECT_LOGGED("KVXUC310W");
  EXPECT_EQ(cf.env().cost, 7u);
}

// GCC 12 reports a std::string copy that an operator+ or a resize inlines
// here as out of bounds (-Warray-bounds, -Wstringop-overflow and
// -Wstringop-overread), a false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
TEST_F(ProductsTest, ARefusedBlockIsSaidWithItsMessage) {
  const std::string fs = "    FILESET:\n        TAG: core\n";
  struct Case {
    const char* what;
    std::string block;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"TAG twice", "PRODUCT:\n    TAG: a\n    TAG: b\n" + fs, {"KVXUC032E", "TAG"}},
      {"no TAG", "PRODUCT:\n    REVISION: 1\n" + fs, {"KVXUC013E", "TAG"}},
      {"a fileset without TAG", "PRODUCT:\n    TAG: a\n    FILESET:\n    TITLE: t\n", {"KVXUC013E", "TAG"}},
      {"filesets not unique", "PRODUCT:\n    TAG: a\n" + fs + fs, {"KVXUC250E", "core"}},
      {"no filesets", "PRODUCT:\n    TAG: a\n", {"KVXUC255E"}},
      {"the same product twice", "PRODUCT:\n    TAG: a\n" + fs + "PRODUCT:\n    TAG: a\n" + fs, {"KVXUC251E"}},
      {"a negative cost", "PRODUCT:\n    TAG: a\n    COST: -1\n" + fs, {"KVXUC003E", "-1"}},
      {"letters behind the cost", "PRODUCT:\n    TAG: a\n    COST: 12ab\n" + fs, {"KVXUC003E", "12ab"}},
      {"a cost of 2^32", "PRODUCT:\n    TAG: a\n    COST: 4294967296\n" + fs, {"KVXUC003E", "4294967296"}},
      {"a tag of 145", "PRODUCT:\n    TAG: " + std::string(145, 't') + "\n" + fs, {"KVXUC012E", "longer than 144"}},
      {"a value missing", "PRODUCT:\n    TAG:\n" + fs, {"KVXUC006E", "TAG"}},
      {"an unterminated description", "PRODUCT:\n    TAG: a\n    DESCRIPTION: \"runs\n" + fs, {"KVXUC576E"}},
      {"text behind the closing quote", "PRODUCT:\n    TAG: a\n    DESCRIPTION: \"x\" y\n" + fs, {"KVXUC576E"}},
      {"a description of neither kind", "PRODUCT:\n    TAG: a\n    DESCRIPTION: plain\n" + fs, {"KVXUC254E"}},
      {"a description file that is not there", "PRODUCT:\n    TAG: a\n    DESCRIPTION: < /no/such/file\n" + fs,
       {"KVXUC253E", "/no/such/file"}},
      {"a description over 8192 bytes",
       "PRODUCT:\n    TAG: a\n    DESCRIPTION: \"" + [] {
         std::string s;
         for (int i = 0; i < 30; ++i) s += std::string(300, 'x') + "\n";
         return s;
       }() + "\"\n" + fs,
       {"KVXUC252E", "8192"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = logged().size();
    Record cf(ctx());
    EXPECT_EQ(read(kMinimal + c.block, cf), UC_ERR_PROFILE);
    const std::string log = logged().substr(before);
    for (const std::string& m : c.logged) EXPECT_NE(log.find(m), std::string::npos) << m << " in " << log;
    EXPECT_EQ(cf->products.first, nullptr);
  }
}
#pragma GCC diagnostic pop

TEST_F(ProductsTest, WrittenProductsReadBackTheSame) {
  Record cf(ctx());
  ASSERT_EQ(read(kMinimal + kEditor + "PRODUCT:\n    TAG: viewer\n    FILESET:\n        TAG: all\n", cf), 0)
      << logged();
  ASSERT_EQ(uc_write_prof(ctx(), path("out.prof").c_str(), cf.get(), nullptr, 0, 0, 0, nullptr), 0) << logged();
  const std::string text = co_test::read_file(path("out.prof"));
  EXPECT_NE(text.find("\n\"An editor\nwith a \\\"quoted\\\" word\n# and a line that looks like a comment\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n        TAG:" + std::string(30 - 11, ' ') + "core\n"), std::string::npos) << text;
  Record back(ctx());
  ASSERT_EQ(uc_read_prof(ctx(), path("out.prof").c_str(), back.get(), nullptr, nullptr, 0, 0), 0) << logged();
  const auto a = products_of(cf), b = products_of(back);
  ASSERT_EQ(b.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(std::memcmp(a[i], b[i], DC_PRODUCT_IMAGE_LEN), 0);
    EXPECT_EQ(fileset_tags(*a[i]), fileset_tags(*b[i]));
  }
  EXPECT_EQ(std::string(b[0]->descr), std::string(a[0]->descr));
  EXPECT_EQ(back.env().productslen, cf.env().productslen);
}

TEST_F(ProductsTest, BackSlashesAreAddedAndRemovedBeforeQuotesOnly) {
  char text[32] = "a \"b\" \\c";
  EXPECT_EQ(add_back_slash(ctx(), text, sizeof text), 0);
  EXPECT_STREQ(text, "a \\\"b\\\" \\c");
  auto len = static_cast<uint16_t>(std::strlen(text));
  EXPECT_EQ(delete_back_slash(ctx(), text, &len), 0);
  EXPECT_EQ(std::string(text, len), "a \"b\" \\c");
  char small[6] = "\"\"\"";
  EXPECT_EQ(add_back_slash(ctx(), small, sizeof small), 0xFFFF);  // would not fit
  EXPECT_EQ(add_back_slash(ctx(), nullptr, 4), 0xFFFF);
}

}  // namespace
