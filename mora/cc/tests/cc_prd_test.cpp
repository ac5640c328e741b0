// Products: entries read back field by field with their descriptions and
// filesets, cc_read_prd over both formats, and damaged sections refused
// with the products read before them kept.
#include "mora/cc/cc_prd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mora/cc/tests/cc_testenv.h"

namespace {

using cf::Bytes;

// Reading adds to list_ and never clears it, so what is in the list before a call is still there
// after it. The helpers return pointers into the list's elements; they are good until
// cc_products_free runs.
class Products : public CcTest {
 protected:
  void TearDown() override {
    // Freed before the base fixture is taken down, since the call needs ctx().
    cc_products_free(ctx(), &list_);
    CcTest::TearDown();
  }
  // A file whose products section is `section`, followed by a condition
  // line so that reads past the section find bytes.
  std::string with_products(const Bytes& section, uint32_t productslen) {
    cf::Envelope e;
    e.productslen = productslen;
    e.cond_lines_num = 1, e.cond_length = 4;
    return file("prd.cf", cf::cat({e.image(), section, cf::condition({"OS=1"})}));
  }
  std::vector<const dc_product*> products() const {
    std::vector<const dc_product*> v;
    for (DC_LIST_ELEMENT* e = list_.first; e; e = e->next) v.push_back(static_cast<const dc_product*>(e->data));
    return v;
  }
  static std::vector<const dc_fileset*> filesets(const dc_product& p) {
    std::vector<const dc_fileset*> v;
    for (DC_LIST_ELEMENT* e = p.filesets.first; e; e = e->next) v.push_back(static_cast<const dc_fileset*>(e->data));
    return v;
  }
  DC_LIST list_{};
};

// An entry has a fixed part of 672 bytes, then the description, then 531 bytes for each fileset.
// The first one takes 672 + 12 + 1062 = 1746 bytes, and the second is found only if all three
// parts were counted correctly.
TEST_F(Products, EntriesReadBackWithDescriptionsAndFilesets) {
  // The first entry is 672 + 12 + 2 x 531 bytes; the second starts there.
  // The description counts its terminator.
  const Bytes first_fixed =
      cf::product("EDITOR", 66051, std::string("line1\nline2\0", 12), {{"CORE", "1.0", "Core"}, {"DOC", "", ""}});
  Bytes second = cf::product("VIEWER", 0, "", {});
  ASSERT_EQ(first_fixed.size(), 672u + 12 + 2 * 531);
  // The cost is stored big-endian: 66051 is 00 01 02 03 at offset 600.
  const auto* cost = reinterpret_cast<const uint8_t*>(first_fixed.data()) + 600;
  EXPECT_EQ((std::vector<uint8_t>{cost[0], cost[1], cost[2], cost[3]}), (std::vector<uint8_t>{0, 1, 2, 3}));

  const Bytes section = cf::cat({first_fixed, second});
  ASSERT_EQ(cc_read_prd(ctx(), with_products(section, static_cast<uint32_t>(section.size())).c_str(), &list_), 0);
  auto p = products();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_STREQ(p[0]->tag, "EDITOR");
  EXPECT_STREQ(p[0]->revision, "1.2");
  EXPECT_STREQ(p[0]->architecture, "x86");
  EXPECT_STREQ(p[0]->vendor_tag, "acme");
  EXPECT_STREQ(p[0]->title, "The tool");
  EXPECT_EQ(p[0]->cost, 66051u);
  ASSERT_EQ(p[0]->descr_len, 12);
  EXPECT_EQ(std::string(p[0]->descr, 12), std::string("line1\nline2\0", 12));
  auto f = filesets(*p[0]);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(p[0]->fileset_count, 2);
  EXPECT_STREQ(f[0]->tag, "CORE");
  EXPECT_STREQ(f[0]->revision, "1.0");
  EXPECT_STREQ(f[0]->title, "Core");
  EXPECT_STREQ(f[1]->tag, "DOC");

  EXPECT_STREQ(p[1]->tag, "VIEWER");
  // An empty description gives a null pointer, not an empty string, so callers have to test descr
  // before they use it.
  EXPECT_EQ(p[1]->descr, nullptr);
  EXPECT_EQ(p[1]->filesets.first, nullptr);
}

// Having no products is a success, and failing to open is an error, but neither may disturb the
// element already in the list.
TEST_F(Products, FilesWithoutProductsLeaveTheListAsItWas) {
  dc_product kept;
  cc_new_product(ctx(), &kept);
  co::bytes::field_put(kept.tag, "KEPT");
  ASSERT_EQ(co_add_element(ctx(), &list_, nullptr, &kept, sizeof kept, CO_LIST_AFTER), 0);

  EXPECT_EQ(cc_read_prd(ctx(), file("none.cf", cf::Envelope().image()).c_str(), &list_), 0);
  // A file of the older format: its synthetic envelope has no products.
  cf::Image old(64, cf::Order::little);
  // The last four bytes, at 60, say that the trailer starts at 16, and the magic number stands 8
  // bytes into the trailer, at 24.
  old.u32(16 + 8, 0xAB020562).u32(60, 16);
  EXPECT_EQ(cc_read_prd(ctx(), file("old.cf", old).c_str(), &list_), 0);
  ASSERT_EQ(products().size(), 1u);
  EXPECT_STREQ(products()[0]->tag, "KEPT");

  EXPECT_EQ(cc_read_prd(ctx(), (dir() + "/missing.cf").c_str(), &list_), CC_ERR_SHORT_READ);
  // The file is longer than an envelope, yet the code is not the one for a bad signature. Taken as
  // the older format, its last four bytes 0x6A6A6A6A place the trailer far beyond 3000 bytes, and
  // that is a short read.
  EXPECT_EQ(cc_read_prd(ctx(), file("junk.cf", cf::str(std::string(3000, 'j'))).c_str(), &list_), CC_ERR_SHORT_READ);
  EXPECT_EQ(products().size(), 1u);
}

TEST_F(Products, ADamagedSectionKeepsTheProductsBeforeIt) {
  const Bytes good = cf::product("GOOD", 1, "d", {{"FS", "1", "t"}});
  Bytes unterminated = cf::product("BAD", 1, "", {{"FS", "1", "t"}});
  // This entry has no description, so its fileset starts right at 672. The revision is 65 bytes
  // long from 145 within the fileset, and filling all of it leaves no terminator.
  std::memset(unterminated.data() + 672 + 145, 'r', 65);  // the fileset's revision
  struct Case {
    const char* what;
    Bytes section;
    uint32_t productslen;
    bool truncate;  // the file ends inside the section
  };
  // Two limits apply, the end of the file and productslen, and an entry must fit within both. In
  // the second case the file has the bytes, but productslen covers just 100 of the fileset's 531;
  // in the third it covers 300 of the 672 bytes of the fixed part.
  const Case cases[] = {
      {"the file ends inside an entry", cf::cat({good, cf::product("CUT", 1, "", {{"A", "", ""}})}),
       static_cast<uint32_t>(good.size() + 672 + 531), true},
      {"an entry runs past productslen", cf::cat({good, cf::product("LONG", 1, "", {{"A", "", ""}})}),
       static_cast<uint32_t>(good.size() + 672 + 100), false},
      {"a header cut by productslen", cf::cat({good, cf::product("HEAD", 1, "", {})}),
       static_cast<uint32_t>(good.size() + 300), false},
      {"a text without its terminator", cf::cat({good, unterminated}),
       static_cast<uint32_t>(good.size() + unterminated.size()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = with_products(c.section, c.productslen);
    // Leaves 700 bytes of the second entry: its fixed part of 672 and 28 bytes of the fileset. The
    // envelope is intact, so cc_open still succeeds and the fault is met while reading products.
    if (c.truncate) std::filesystem::resize_file(path, 2752 + good.size() + 700);
    cfhandle h{};
    CF_ENVELOPE env;
    ASSERT_EQ(cc_open(ctx(), path.c_str(), 0, CC_OPEN_READ, nullptr, &h, &env), 0);
    EXPECT_EQ(cc_read_products(ctx(), &h, &list_), CC_ERR_PRODUCTS);
    cc_close(ctx(), &h);
    auto p = products();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_STREQ(p[0]->tag, "GOOD");
    EXPECT_EQ(filesets(*p[0]).size(), 1u);
    // Emptied so that the count of one in the next round is not made up of leftovers from this
    // one.
    cc_products_free(ctx(), &list_);
  }
}

}  // namespace
