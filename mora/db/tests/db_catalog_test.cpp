// Catalog, product and fileset records through the record API: CF numbers
// taken and given back, the shared table in step with the file (also after a
// rebuild from the file), short and full reads, pattern lists that notice
// changed and deleted entries, and the product and fileset lists.
#include "mora/db/db_catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/croca.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_cattab.h"
#include "mora/db/tests/db_testenv.h"
#include "mora/db/kvxdb.h"

namespace {

class Catalog : public db_test::DbTest {
 protected:
  dc_glob name(const std::string& text) {
    dc_glob g;
    EXPECT_EQ(co_dot_to_glob(ctx(), &g, text.c_str()), 0) << text;
    return g;
  }
  uint16_t put(const std::string& text, const std::string& description = "") {
    cat_entry rec{};
    rec.glob = name(text);
    std::strncpy(rec.description, description.c_str(), sizeof rec.description - 1);
    rec.obj_type = 0x10300000;
    const dc_glob* key = &rec.glob;
    return db_put(ctx(), DB_CAT, 0, &key, &rec, sizeof rec);
  }
  uint16_t del(const std::string& text) {
    dc_glob g = name(text);
    const dc_glob* key = &g;
    return db_del(ctx(), DB_CAT, 0, &key);
  }
  uint16_t get(const std::string& text, void* buf, uint32_t len) {
    dc_glob g = name(text);
    const dc_glob* key = &g;
    return db_get(ctx(), DB_CAT, 0, &key, buf, len);
  }
  // CF number of a name, read from the table.
  int cf(const std::string& text) {
    cat_entry rec{};
    if (get(text, &rec, 164) != 0) return -1;
    for (uint32_t n = 0; n < db_test::cntl()->num_cats_inited; ++n)
      if (std::memcmp(&db_tcb(ctx())->dist_cat[n].short_cat_entry, &rec, 76) == 0) return static_cast<int>(n);
    return -1;
  }
  std::vector<std::string> list(const std::string& pattern, uint32_t area_elems = 64, uint16_t* rc_out = nullptr) {
    dc_glob p = name(pattern);
    std::vector<CAT_CNTL> area(area_elems);
    uint16_t count = 0, index = 0;
    uint16_t rc = db_start_list(ctx(), DB_CAT, &p, area.data(), area_elems * 4, &count, &index);
    if (rc_out) *rc_out = rc;
    std::vector<std::string> out;
    cat_entry rec;
    while (db_get_next(ctx(), DB_CAT, area.data(), count, &index, &rec, 164) != DBE_END_OF_LIST) {
      char dot[65];
      out.push_back(co_glob_to_dot(ctx(), dot, &rec.glob));
    }
    return out;
  }
  // Forces the next attach to size and load a new segment from the files.
  void rebuild() {
    db_test::cntl()->finitialized = 0;
    db_test::cntl()->mem_gen++;
    co_set_signal(ctx(), 3, 2);
  }
};

TEST_F(Catalog, EmptyCatalogFindsNothing) {
  cat_entry rec;
  EXPECT_EQ(get("A.REF.1", &rec, sizeof rec), DBE_NOT_FOUND);
  EXPECT_EQ(db_test::cntl()->num_cats_inited, 0u);
  EXPECT_EQ(db_test::cntl()->num_cats_allowed, 500u);
  EXPECT_EQ(db_test::cntl()->num_cats_actual, 0u);
  EXPECT_EQ(del("A.REF.1"), DBE_NOT_FOUND);
  EXPECT_TRUE(logged("KVXDB006I"));
}

TEST_F(Catalog, NumbersAreTakenLowestFreeFirstAndRewritesKeepThem) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(put("PKG" + std::to_string(i) + ".REF.1"), 0);
  EXPECT_EQ(cf("PKG3.REF.1"), 3);
  uint8_t v = db_tcb(ctx())->dist_cat[3].version;
  EXPECT_EQ(put("PKG3.REF.1", "rewritten"), DBE_REPLACED);
  EXPECT_EQ(db_tcb(ctx())->dist_cat[3].version, static_cast<uint8_t>(v + 1));
  EXPECT_EQ(db_test::cntl()->num_cats_actual, 10u);

  ASSERT_EQ(del("PKG6.REF.1"), 0);
  ASSERT_EQ(del("PKG3.REF.1"), 0);
  EXPECT_EQ(db_test::cntl()->num_cats_actual, 8u);
  cat_entry rec;
  EXPECT_EQ(get("PKG3.REF.1", &rec, sizeof rec), DBE_NOT_FOUND);
  // The number-to-name step still gives the name the deleted entry had.
  dc_glob last;
  ASSERT_EQ(dbr_in(ctx(), 0, DB_CAT), 0);
  EXPECT_EQ(get_cat_name(ctx(), &last, 3), 0);
  EXPECT_EQ(std::string(last.text), "PKG3");
  EXPECT_EQ(get_cat_name(ctx(), &last, 10), DBE_NOT_FOUND);
  dbr_out(ctx(), 0, DB_CAT, 0);

  ASSERT_EQ(put("NEW1.REF.1"), 0);
  ASSERT_EQ(put("NEW2.REF.1"), 0);
  ASSERT_EQ(put("NEW3.REF.1"), 0);
  EXPECT_EQ(cf("NEW1.REF.1"), 3);
  EXPECT_EQ(cf("NEW2.REF.1"), 6);
  EXPECT_EQ(cf("NEW3.REF.1"), 10);
  EXPECT_EQ(db_test::cntl()->num_cats_inited, 11u);
}

TEST_F(Catalog, ShortReadsComeFromTheTableLongerOnesFromTheFile) {
  std::string desc(200, 'd');
  ASSERT_EQ(put("PKG.REF.1", desc), 0);
  cat_entry rec{};
  std::memset(&rec, 0x5A, sizeof rec);
  ASSERT_EQ(get("PKG.REF.1", &rec, 164), 0);
  EXPECT_EQ(std::string(rec.description, 62), desc.substr(0, 62));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&rec)[164], 0x5A);  // nothing behind the short entry
  std::memset(&rec, 0x5A, sizeof rec);
  ASSERT_EQ(get("PKG.REF.1", &rec, 165), 0);  // from the file: the cut field ends in a NUL
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&rec)[163], 'd');
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&rec)[164], 0);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&rec)[165], 0x5A);
  ASSERT_EQ(get("PKG.REF.1", &rec, sizeof rec), 0);
  EXPECT_EQ(std::string(rec.description), desc);
}

TEST_F(Catalog, ListsSeeChangedAndDeletedEntries) {
  for (const char* n : {"P.A", "P.B", "P.C", "Q.A"}) ASSERT_EQ(put(n), 0);
  EXPECT_EQ(list("P.*"), (std::vector<std::string>{"P.A", "P.B", "P.C"}));
  uint16_t rc;
  EXPECT_EQ(list("P.*", 2, &rc), (std::vector<std::string>{"P.A", "P.B"}));
  EXPECT_EQ(rc, DBE_SMALL_LIST);

  dc_glob p = name("*");
  std::vector<CAT_CNTL> area(8);
  uint16_t count = 0, index = 0;
  ASSERT_EQ(db_start_list(ctx(), DB_CAT, &p, area.data(), 32, &count, &index), 0);
  ASSERT_EQ(count, 4);
  ASSERT_EQ(put("P.B", "new"), DBE_REPLACED);
  ASSERT_EQ(del("P.C"), 0);
  cat_entry rec;
  std::vector<uint16_t> rcs;
  for (uint16_t r; (r = db_get_next(ctx(), DB_CAT, area.data(), count, &index, &rec, 164)) != DBE_END_OF_LIST;) {
    rcs.push_back(r);
    if (r == DBE_CAT_CHANGED) {
      EXPECT_EQ(std::string(rec.description), "new");
    }
  }
  EXPECT_EQ(rcs, (std::vector<uint16_t>{0, DBE_CAT_CHANGED, DBE_NOT_FOUND, 0}));

  // The lower bound of a name in a list, names read from the table.
  for (auto [n, pos] : {std::pair{"P.AA", 1}, {"P.A", 0}, {"Z", 4}}) {
    dc_glob g = name(n);
    uint16_t at = 99;
    EXPECT_EQ(db_find_cat_idx(ctx(), &g, area.data(), count, &at), 0);
    EXPECT_EQ(at, pos) << n;
  }
}

TEST_F(Catalog, ProductsAndFilesetsListAndGoWithTheirEntry) {
  ASSERT_EQ(put("PKG.REF.1"), 0);
  auto put_prd = [&](const char* cf, uint16_t id) {
    prd_record p{};
    p.glob = name(cf);
    p.product_id = id;
    std::snprintf(p.tag, sizeof p.tag, "prod%u", id);
    void* key = &p;
    return db_put(ctx(), DB_PRD, 0, &key, &p, sizeof p);
  };
  auto put_fst = [&](const char* cf, uint16_t prod, uint16_t id) {
    fst_record f{};
    f.glob = name(cf);
    f.product_id = prod;
    f.fileset_id = id;
    std::snprintf(f.tag, sizeof f.tag, "fs%u.%u", prod, id);
    void* key = &f;
    return db_put(ctx(), DB_FST, 0, &key, &f, sizeof f);
  };
  EXPECT_EQ(put_prd("NONE.REF.1", 1), DBE_NOT_FOUND);
  for (uint16_t id : {2, 1}) ASSERT_EQ(put_prd("PKG.REF.1", id), 0);
  EXPECT_EQ(put_prd("PKG.REF.1", 1), DBE_REPLACED);
  for (auto [prod, id] : {std::pair<uint16_t, uint16_t>{1, 1}, {2, 1}, {2, 2}}) ASSERT_EQ(put_fst("PKG.REF.1", prod, id), 0);

  std::vector<uint8_t> block(CAT_LIST_CB_LEN);
  CAT_FST_KEY sel{name("PKG.REF.1"), 0, 0};
  EXPECT_EQ(db_init_list(ctx(), DB_PRD, &sel, block.data(), CAT_LIST_CB_LEN - 1), DBE_SMALL_LIST);
  CAT_FST_KEY wild{name("PK*.REF.1"), 0, 0};
  EXPECT_EQ(db_init_list(ctx(), DB_PRD, &wild, block.data(), CAT_LIST_CB_LEN), DBE_BAD_SELECTION);
  prd_record prd;
  EXPECT_EQ(db_get_more(ctx(), DB_PRD, block.data(), &prd, sizeof prd), DBE_END_OF_LIST);

  ASSERT_EQ(db_init_list(ctx(), DB_PRD, &sel, block.data(), CAT_LIST_CB_LEN), 0);
  std::vector<std::string> tags;
  while (db_get_more(ctx(), DB_PRD, block.data(), &prd, sizeof prd) == 0) tags.push_back(prd.tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"prod1", "prod2"}));
  EXPECT_EQ(std::string(prd.glob.text), "PKG");  // the name comes back from the CF number

  auto filesets = [&](const char* cf, uint16_t prod) {
    CAT_FST_KEY s{name(cf), prod, 0};
    EXPECT_EQ(db_init_list(ctx(), DB_FST, &s, block.data(), CAT_LIST_CB_LEN), 0);
    std::vector<std::string> v;
    fst_record f;
    while (db_get_more(ctx(), DB_FST, block.data(), &f, sizeof f) == 0) v.push_back(f.tag);
    return v;
  };
  EXPECT_EQ(filesets("PKG.REF.1", 0), (std::vector<std::string>{"fs1.1", "fs2.1", "fs2.2"}));
  EXPECT_EQ(filesets("PKG.REF.1", 2), (std::vector<std::string>{"fs2.1", "fs2.2"}));

  // Deleting the entry takes its products and filesets; a new entry that
  // takes the number has none.
  ASSERT_EQ(del("PKG.REF.1"), 0);
  ASSERT_EQ(put("OTHER.REF.1"), 0);
  CAT_FST_KEY other{name("OTHER.REF.1"), 0, 0};
  ASSERT_EQ(db_init_list(ctx(), DB_PRD, &other, block.data(), CAT_LIST_CB_LEN), 0);
  EXPECT_EQ(db_get_more(ctx(), DB_PRD, block.data(), &prd, sizeof prd), DBE_END_OF_LIST);
  EXPECT_EQ(filesets("OTHER.REF.1", 0).size(), 0u);
}

TEST_F(Catalog, RebuildFromTheFileGivesTheSameTable) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(put("PKG" + std::to_string(9 - i) + ".REF.1"), 0);
  ASSERT_EQ(del("PKG2.REF.1"), 0);
  fst_record f{};
  f.glob = name("PKG1.REF.1");  // CF number 8: a fileset is the file's last record
  f.product_id = 1;
  f.fileset_id = 1;
  void* key = &f;
  ASSERT_EQ(db_put(ctx(), DB_FST, 0, &key, &f, sizeof f), 0);
  auto before = list("*");
  uint32_t gen = db_test::cntl()->mem_gen;

  rebuild();
  EXPECT_EQ(list("*"), before);
  EXPECT_EQ(db_test::cntl()->mem_gen, gen + 1);
  EXPECT_EQ(db_test::cntl()->num_cats_inited, 10u);
  EXPECT_EQ(db_test::cntl()->num_cats_actual, 9u);
  EXPECT_EQ(db_test::cntl()->num_cats_allowed, 510u);
  EXPECT_EQ(db_tcb(ctx())->dist_cat[7].free_flag, 1);  // PKG2 had number 7
  ASSERT_EQ(put("NEW.REF.1"), 0);
  EXPECT_EQ(cf("NEW.REF.1"), 7);
}

// A catalog file whose blocks are damaged fails the load of the table with
// the engine's code: no list is answered from the part before the damage as
// if the rest were not there.
TEST_F(Catalog, ADamagedCatalogFileFailsTheListInsteadOfAnsweringEmpty) {
  for (int i = 0; i < 50; ++i) ASSERT_EQ(put("RT.PKG" + std::to_string(i) + ".REF.1"), 0);
  ASSERT_EQ(list("RT.*").size(), 50u);
  end_task();
  const fs::path file = db_dir() / "catalog";
  scribble_blocks(file);
  const int rc = in_child([&](CO_CTX c) {
    dc_glob p;
    if (co_dot_to_glob(c, &p, "RT.*") != 0) return 1;
    std::vector<CAT_CNTL> area(64);
    uint16_t count = 0, index = 0;
    const uint16_t listed = db_start_list(c, DB_CAT, &p, area.data(), 64 * 4, &count, &index);
    return listed == DBE_IO_ERROR && count == 0 ? 0 : 10 + listed % 200;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(logged("KVXDB151E: The database file " + file.string() + " is damaged at block "));
}

TEST_F(Catalog, TakingTheLastSlotStartsALargerGeneration) {
  ASSERT_EQ(put("C0"), 0);
  // Pretend this generation was sized with 3 slots (the mapped areas are
  // larger, so the table stays within them either way).
  db_test::cntl()->num_cats_allowed = 3;
  uint32_t gen = db_test::cntl()->mem_gen;
  ASSERT_EQ(put("C1"), 0);
  EXPECT_EQ(db_test::cntl()->mem_gen, gen);
  ASSERT_EQ(put("C2"), 0);
  EXPECT_EQ(db_test::cntl()->mem_gen, gen + 1);  // the last slot is taken
  ASSERT_EQ(put("C3"), 0);
  EXPECT_EQ(db_test::cntl()->num_cats_allowed, 503u);
  EXPECT_EQ(cf("C3"), 3);
  EXPECT_EQ(list("C*"), (std::vector<std::string>{"C0", "C1", "C2", "C3"}));
}

}  // namespace
