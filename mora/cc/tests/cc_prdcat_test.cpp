// The product catalog on the server: products and filesets stored in 'AM'
// blocks, listed back with 'LS', one product read with 'QE', and the
// commit of a catalog entry, against the real server of a test
// installation, with the scripted block peer recording every block and
// playing the answers the server would not give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/cc/cc_prdcat.h"
#include "mora/cc/tests/cc_server_env.h"
#include "mora/cc/tests/product_lists.h"
#include "mora/co/bytes.h"
#include "tests/support/rb_peer.h"

namespace {

using namespace rh_test;
namespace bytes = co::bytes;

// The change file that the fixture catalogues for each test; name() turns it into the key the
// calls take.
constexpr const char* kName = "ACME.TOOL.REF.1";

using Products = cc_test::ProductList;

// Copies the records out, so the results outlive the list. The elements hold untyped pointers, and
// R must be the type that was listed: prd_record for CC_PRD_TYPE, fst_record for CC_FST_TYPE.
template <class R>
std::vector<R> records_of(const DC_LIST& list) {
  std::vector<R> out;
  for (const DC_LIST_ELEMENT* e = list.first; e; e = e->next) out.push_back(*static_cast<const R*>(e->data));
  return out;
}

// The records of every 'AM' block the peer saw, block by block.
template <class R>
std::vector<std::vector<R>> add_blocks(const rb_peer::ScriptedPeer& peer, uint16_t type) {
  std::vector<std::vector<R>> out;
  for (const rb_peer::Exchange& e : peer.exchanges()) {
    // Offset 30 holds the record type, which separates product blocks from fileset blocks in the
    // same recording. The record size is at 32, the number of records at 34, and the records
    // themselves start at 36.
    if (e.code != rb_code('A', 'M') || bytes::load16le(e.sent.data() + 30) != type) continue;
    EXPECT_EQ(bytes::load16le(e.sent.data() + 2), 29696);
    EXPECT_EQ(bytes::load16le(e.sent.data() + 28), 1);
    EXPECT_EQ(bytes::load16le(e.sent.data() + 32), sizeof(R));
    std::vector<R> block(bytes::load16le(e.sent.data() + 34));
    if (!block.empty()) std::memcpy(block.data(), e.sent.data() + 36, block.size() * sizeof(R));
    out.push_back(block);
  }
  return out;
}

// The client session and the server come from the base fixture. Tests talk to the real server
// unless they give the peer an answer for a block code; in either case the peer records the blocks
// that pass.
class ProductCatalogTest : public CcServerTest {
 protected:
  // Products belong to a catalogued change file.
  void SetUp() override {
    CcServerTest::SetUp();
    // A skipped base set-up has left no server to catalogue on, so nothing more is attempted.
    if (!IsSkipped()) catalog(kName);
  }
  dc_glob name() const { return glob(kName); }
  DC_LIST listed_ = {};
  void TearDown() override {
    co_free_list(ctx(), &listed_);
    CcServerTest::TearDown();
  }
};

// The block size decides both numbers. Sending leaves 29696 - 36 bytes for records of 684, which
// makes 43, so 100 products go as 43 + 43 + 14. Listing has a longer header, and (29696 - 4288) /
// 684 gives 37, so at least three requests are needed to bring 100 back.
TEST_F(ProductCatalogTest, AHundredProductsGoInBlocksOf43AndComeBackInOrder) {
  Products products(ctx(), std::vector<uint16_t>(100, 0));
  const dc_glob g = name();
  rb_peer::ScriptedPeer peer(ctx());
  ASSERT_EQ(cc_db_addm(ctx(), cli_.bytes, &g, products.list(), CC_PRD_TYPE, CC_PRD_SIZE), 0);
  const auto blocks = add_blocks<prd_record>(peer, CC_PRD_TYPE);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].size(), 43u);
  EXPECT_EQ(blocks[1].size(), 43u);
  EXPECT_EQ(blocks[2].size(), 14u);
  // The ids are given out by position in the list, from 1, and run on across block borders; they
  // do not start again with each block.
  uint16_t id = 0;
  for (const auto& block : blocks)
    for (const prd_record& r : block) {
      ++id;
      EXPECT_EQ(r.product_id, id);
      EXPECT_EQ(std::string(r.tag), "P" + std::to_string(id));
      EXPECT_EQ(std::memcmp(&r.glob, &g, sizeof g), 0);
    }

  // Listed back from the server in requests of 37.
  ASSERT_EQ(cc_list_products(ctx(), cli_.bytes, &g, &listed_, CC_PRD_TYPE), 0);
  const auto back = records_of<prd_record>(listed_);
  ASSERT_EQ(back.size(), 100u);
  for (uint16_t i = 0; i < 100; ++i) {
    EXPECT_EQ(back[i].product_id, i + 1);
    EXPECT_EQ(std::string(back[i].title), "Product " + std::to_string(i + 1));
    EXPECT_EQ(std::string(back[i].vendor_tag), "ACME");
  }
  std::vector<uint16_t> modes;
  for (const rb_peer::Exchange& e : peer.exchanges())
    if (e.code == rb_code('L', 'S')) {
      modes.push_back(bytes::load16le(e.sent.data() + RB_OFF_LIST_FLAGS));
      EXPECT_EQ(bytes::load16le(e.sent.data() + 4280), 37);
    }
  EXPECT_GE(modes.size(), 3u);
  // The first request is marked 1 and the last one 2. The number in between is left open, with
  // three as the minimum: 37 + 37 + 26.
  EXPECT_EQ(modes.front(), 1);
  EXPECT_EQ(modes.back(), 2);

  // One product read whole from its key, as an agent's change-management
  // process reads it (the right to read products is an agent's): here the
  // agent of the server machine itself.
  add_target({"ws1", DB_SERVER | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, 1, kPwdServer, "", ""});
  // The agent is a task of its own with its own sign-on, and the handle used for reading comes
  // from that sign-on block, not from cli_. The order at the end matters: the session is stopped
  // with the same handle while the task still exists, and then the task is ended.
  CO_CTX agent = new_task("agent");
  Bytes on = on_block(On{"ws1", "", RB_CLIENT_AGENT});
  ASSERT_EQ(rb_api(agent, on.data()), 0);
  prd_record one{};
  // The name and the product id form the key; the other fields start as zeros and are filled from
  // the answer.
  one.glob = g;
  one.product_id = 42;
  EXPECT_EQ(cc_get_product(agent, on.data() + RB_OFF_HANDLE, &one), 0);
  EXPECT_EQ(std::string(one.tag), "P42");
  EXPECT_EQ(std::string(one.title), "Product 42");
  EXPECT_EQ(one.fileset_count, 0);
  Bytes off = block(RB_STOP_API, 28, u32(on, RB_OFF_HANDLE), 0);
  EXPECT_EQ(rb_api(agent, off.data()), 0);
  coi_term_task(agent, kTermNormal);
}

// Filesets are packed without regard to the product they belong to, so a product may begin in one
// block and end in the next. With 20, 20 and 15 the 55th record, fileset 15 of product 3, travels
// alone in the second block.
TEST_F(ProductCatalogTest, FilesetsFillBlocksOf54AcrossProducts) {
  struct Case {
    const char* what;
    std::vector<uint16_t> filesets;
    std::vector<size_t> blocks;
  };
  const Case cases[] = {
      {"54 over three products", {20, 20, 14}, {54}},
      {"55: the one that did not fit starts the second block", {20, 20, 15}, {54, 1}},
      {"products without filesets are passed over", {0, 30, 0, 25}, {54, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Products products(ctx(), c.filesets);
    // The position in the table gives the names FIX.1 to FIX.3, so no case adds to the filesets of
    // another. FIX.3 is the one listed back after the loop.
    const std::string file = "ACME.TOOL.FIX." + std::to_string(&c - cases + 1);
    catalog(file);
    const dc_glob g = glob(file);
    rb_peer::ScriptedPeer peer(ctx());
    ASSERT_EQ(cc_db_addm(ctx(), cli_.bytes, &g, products.list(), CC_FST_TYPE, CC_FST_SIZE), 0);
    const auto blocks = add_blocks<fst_record>(peer, CC_FST_TYPE);
    std::vector<size_t> sizes;
    std::vector<std::string> expected, sent;
    for (size_t p = 0; p < c.filesets.size(); ++p)
      for (uint16_t f = 1; f <= c.filesets[p]; ++f)
        expected.push_back(std::to_string(p + 1) + "/" + std::to_string(f) + " F" + std::to_string(p + 1) + "." +
                           std::to_string(f));
    for (const auto& block : blocks) {
      sizes.push_back(block.size());
      for (const fst_record& r : block)
        sent.push_back(std::to_string(r.product_id) + "/" + std::to_string(r.fileset_id) + " " + r.tag);
    }
    EXPECT_EQ(sizes, c.blocks);
    EXPECT_EQ(sent, expected);
  }
  // The server holds the last case's filesets: 55 of them, ids as sent.
  const dc_glob g = glob("ACME.TOOL.FIX.3");
  ASSERT_EQ(cc_list_products(ctx(), cli_.bytes, &g, &listed_, CC_FST_TYPE), 0);
  const auto back = records_of<fst_record>(listed_);
  ASSERT_EQ(back.size(), 55u);
  // Products 1 and 3 have no filesets but keep their numbers, so the last record belongs to
  // product 4 and not to the second product that has any.
  EXPECT_EQ(back.back().product_id, 4);
  EXPECT_EQ(back.back().fileset_id, 25);
}

// An empty block still goes out for each kind, with a record count of 0. An implementation that
// sends a block only when it is full or has something in it would skip both.
TEST_F(ProductCatalogTest, AnEmptyListSendsOneEmptyBlockOfEachKind) {
  Products none(ctx(), {});
  const dc_glob g = name();
  rb_peer::ScriptedPeer peer(ctx());
  EXPECT_EQ(cc_cat_products(ctx(), cli_.bytes, &g, none.list()), 0);
  const auto products = add_blocks<prd_record>(peer, CC_PRD_TYPE);
  const auto filesets = add_blocks<fst_record>(peer, CC_FST_TYPE);
  ASSERT_EQ(products.size(), 1u);
  ASSERT_EQ(filesets.size(), 1u);
  EXPECT_TRUE(products[0].empty());
  EXPECT_TRUE(filesets[0].empty());
  // A record type the blocks cannot carry is refused before anything goes.
  EXPECT_EQ(cc_db_addm(ctx(), cli_.bytes, &g, none.list(), CC_PRD_TYPE, CC_FST_SIZE), DBE_BAD_RECORD);
  EXPECT_EQ(peer.exchanges().size(), 2u);
}

// Products go first, and a failure there keeps the filesets from being sent. The code is returned
// unchanged in each case, while the message depends on it: 0x2004 is reported as a warning, 0x3002
// and 0x2107 as an error, and 0x5050 is passed on without either message.
TEST_F(ProductCatalogTest, CataloguingReportsByCode) {
  struct Case {
    uint16_t products_rc, filesets_rc, rc;
    const char* message;  // null: none
    size_t filesets_sent;
  };
  const Case cases[] = {
      {0, 0, 0, nullptr, 1},
      {0, 0x2004, 0x2004, "KVXCC124W", 1},
      {0x5050, 0, 0x5050, nullptr, 0},
      {0x3002, 0, 0x3002, "KVXCC121E", 0},
      {0, 0x2107, 0x2107, "KVXCC121E", 1},
  };
  Products products(ctx(), {2, 1});
  const dc_glob g = name();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    rb_peer::ScriptedPeer peer(ctx());
    peer.answer(rb_code('A', 'M'), [&c](std::span<uint8_t> b) {
      // Both kinds use the same block code, so the scripted answer looks at the record type to
      // choose its return code.
      return bytes::load16le(b.data() + 30) == CC_PRD_TYPE ? c.products_rc : c.filesets_rc;
    });
    // Remembers where the log ends now, so that a message from an earlier case is not counted for
    // this one.
    const size_t from = log_size();
    EXPECT_EQ(cc_cat_products(ctx(), cli_.bytes, &g, products.list()), c.rc);
    EXPECT_EQ(add_blocks<fst_record>(peer, CC_FST_TYPE).size(), c.filesets_sent);
    for (const char* m : {"KVXCC124W", "KVXCC121E"})
      EXPECT_EQ(logged(m, from), c.message != nullptr && std::strcmp(m, c.message) == 0) << m;
  }
}

// RB_NO_MORE is the normal end of a listing and is turned into 0, and the records delivered with
// it count. Any other failure is returned and logged, but the records from earlier answers stay in
// the list for the caller to free.
TEST_F(ProductCatalogTest, ListingsEndOnNoMoreAndKeepWhatCameBeforeAFailure) {
  // Scripted answers: 5 records, nothing, or 2 records and then a failure.
  auto answer = [](std::vector<uint16_t> counts, std::vector<uint16_t> codes) {
    // The peer copies its script for every block: the answer count is shared.
    return [counts, codes, n = std::make_shared<size_t>(0)](std::span<uint8_t> b) -> uint16_t {
      const size_t i = (*n)++;
      bytes::store16le(b.data() + 4280, counts[i]);
      // The script writes no more records than the block can hold, while the count it reports may
      // be higher. With a count of 60 it stores 37, and the listing has to stop at 37 too, or it
      // would read past the end of the block.
      const size_t fit = (b.size() - 4288) / sizeof(prd_record);
      for (uint16_t r = 0; r < std::min<size_t>(counts[i], fit); ++r) {
        prd_record rec{};
        rec.product_id = static_cast<uint16_t>(r + 1);
        std::memcpy(b.data() + 4288 + size_t{r} * sizeof rec, &rec, sizeof rec);
      }
      return codes[i];
    };
  };
  struct Case {
    const char* what;
    std::vector<uint16_t> counts, codes;
    uint16_t rc;
    size_t listed;
  };
  const Case cases[] = {
      {"five records and no more", {5}, {RB_NO_MORE}, 0, 5},
      {"nothing stored", {0}, {RB_NO_MORE}, 0, 0},
      {"more, then the rest", {3, 2}, {0, RB_NO_MORE}, 0, 5},
      {"a failure after the first answer", {2, 0}, {0, 0x3002}, 0x3002, 2},
      {"a count past the block's end is held to it", {60}, {RB_NO_MORE}, 0, (29696 - 4288) / 684},
  };
  const dc_glob g = name();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rb_peer::ScriptedPeer peer(ctx());
    peer.answer(rb_code('L', 'S'), answer(c.counts, c.codes));
    const size_t from = log_size();
    EXPECT_EQ(cc_list_products(ctx(), cli_.bytes, &g, &listed_, CC_PRD_TYPE), c.rc);
    EXPECT_EQ(records_of<prd_record>(listed_).size(), c.listed);
    EXPECT_EQ(logged("KVXCC120E", from), c.rc != 0);
    // Listing appends, so the next case would otherwise start with these records in its count.
    co_free_list(ctx(), &listed_);
  }
}

// The caller's record is copied into the block, and the answer is copied back only on success. The
// last comparison depends on this: it matches the block as sent with the record after the call,
// which works because the failed read changed nothing, the tag "mine" included.
TEST_F(ProductCatalogTest, AFailedProductReadLeavesTheRecordAsItWas) {
  prd_record one{};
  one.glob = name();
  one.product_id = 3;
  std::strcpy(one.tag, "mine");
  rb_peer::ScriptedPeer peer(ctx());
  EXPECT_NE(cc_get_product(ctx(), cli_.bytes, &one), 0);  // nothing stored
  EXPECT_EQ(std::string(one.tag), "mine");
  const auto ex = peer.exchanges();
  ASSERT_EQ(ex.size(), 1u);
  const uint8_t* b = ex[0].sent.data();
  EXPECT_EQ(bytes::load16le(b + 2), 732);
  EXPECT_EQ(bytes::load16le(b + 20), 1);
  EXPECT_EQ(bytes::load16le(b + 32), 26);
  EXPECT_EQ(bytes::load16le(b + 34), 684);
  EXPECT_EQ(bytes::load16le(b + 36), 684);
  EXPECT_EQ(bytes::load16le(b + 38), 1);
  EXPECT_EQ(bytes::load16le(b + 40), 0);
  EXPECT_EQ(std::memcmp(b + 44, &one, sizeof one), 0);
}

// The entry is first stored as not committed, so the zero read back can only come from the commit.
// It is read from the server's own table and not through the client call, and the block is checked
// as well: 28 bytes of header and the 76-byte name make 104.
TEST_F(ProductCatalogTest, CommitCommitsTheCatalogEntry) {
  cat_entry e = entry(kName);
  e.not_committed = 1;
  put_entry(e);
  const dc_glob g = name();
  rb_peer::ScriptedPeer peer(ctx());
  EXPECT_EQ(cc_cat_commit(ctx(), cli_.bytes, &g), 0);
  cat_entry stored{};
  const void* key = &g;
  ASSERT_EQ(db_get(ctx(), DB_CAT, 1, &key, &stored, sizeof stored), 0);
  EXPECT_EQ(stored.not_committed, 0);
  const auto ex = peer.exchanges();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(bytes::load16le(ex[0].sent.data() + 2), 104);
  EXPECT_EQ(std::memcmp(ex[0].sent.data() + 28, &g, sizeof g), 0);
}

}  // namespace
