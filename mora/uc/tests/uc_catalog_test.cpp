// The catalog requests against the server of the test installation: an
// entry added ('AC') with the local name the server chose, read back
// ('LC') and removed ('DC'); a file already at the entry's local name; a
// name that matches no entry or several.
#include <cstring>
#include <string>

#include "mora/cc/kvxcc.h"
#include "mora/fs/kvxfs.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_servertest.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_proftab.h"

namespace {

namespace bytes = co::bytes;

class CatalogTest : public uc_test::ServerTest {
 protected:
  std::string local_name(const cat_entry& e) const { return std::string(bytes::field_get(e.local_names[0])); }
};

TEST_F(CatalogTest, AnEntryIsAddedReadBackAndRemoved) {
  cat_entry e = entry("SW.EDITOR.REF.1");
  bytes::field_put(e.description, "the editor");
  ASSERT_EQ(write_cat(ctx(), session(), &e, 1), 0);
  // The server gave the entry a place in its repository.
  EXPECT_FALSE(local_name(e).empty());

  cat_entry back{};
  ASSERT_EQ(read_cat(ctx(), &e.glob, session(), &back), 0);
  EXPECT_EQ(std::memcmp(&back.glob, &e.glob, sizeof e.glob), 0);
  EXPECT_EQ(bytes::field_get(back.description), "the editor");
  EXPECT_EQ(local_name(back), local_name(e));

  ASSERT_EQ(do_uncat(ctx(), session(), &e.glob), 0);
  EXPECT_EQ(read_cat(ctx(), &e.glob, session(), &back), FS_RC_NO_MATCH);
  EXPECT_FALSE(catalogued("SW.EDITOR.REF.1"));

  // The blocks as the server gets them.
  const auto ac = sent(RB_CAT).front().sent;
  ASSERT_EQ(ac.size(), RB_CAT_LEN);
  EXPECT_EQ(rh_test::u16(ac, 28), 1);
  EXPECT_EQ(rh_test::u16(ac, 2496), 1);
  EXPECT_EQ(std::memcmp(ac.data() + RB_OFF_HANDLE, session(), 8), 0);
  const auto lc = sent(RB_LIST_CAT).front().sent;
  ASSERT_EQ(lc.size(), 2660u);
  EXPECT_EQ(rh_test::u16(lc, RB_OFF_LIST_FLAGS), 5);
  EXPECT_EQ(rh_test::u16(lc, 170), 192);
  EXPECT_EQ(rh_test::u16(lc, 172), 1);
  EXPECT_EQ(rh_test::u16(lc, 174), 2464);
  const auto dc = sent(RB_UNCAT).front().sent;
  ASSERT_EQ(dc.size(), RB_UNCAT_LEN);
  EXPECT_EQ(rh_test::u16(dc, 104), 0);
}

// A file at the entry's local name is refused with check 1 and replaced
// with check 0.
TEST_F(CatalogTest, AFileAtTheLocalNameIsRefusedOnlyWhenChecked) {
  const std::string file = (repos() / "editor.cf").string();
  write(file, "old bytes");
  cat_entry e = entry("SW.EDITOR.REF.1", 0, 0, file);
  EXPECT_EQ(write_cat(ctx(), session(), &e, 1), UC_RC_FILE_EXISTS);
  EXPECT_FALSE(catalogued("SW.EDITOR.REF.1"));
  EXPECT_EQ(write_cat(ctx(), session(), &e, 0), 0);
  EXPECT_TRUE(catalogued("SW.EDITOR.REF.1"));
  EXPECT_EQ(local_name(e), file);
}

TEST_F(CatalogTest, ANameMustMatchExactlyOneEntry) {
  for (const char* name : {"SW.EDITOR.REF.1", "SW.EDITOR.REF.2", "SW.EDITOR.REF.3"}) catalog(name);
  cat_entry out{};
  const dc_glob all = glob("SW.EDITOR.REF.*");
  EXPECT_EQ(read_cat(ctx(), &all, session(), &out), UC_ERR_MANY_CAT);
  const dc_glob one = glob("SW.EDITOR.REF.2");
  EXPECT_EQ(read_cat(ctx(), &one, session(), &out), 0);
  EXPECT_EQ(std::memcmp(&out.glob, &one, sizeof one), 0);
  // This server refuses a name without entries; one that answers with a
  // total of 0 gets UC_ERR_NO_CAT.
  const dc_glob none = glob("SW.OTHER.REF.1");
  EXPECT_EQ(read_cat(ctx(), &none, session(), &out), FS_RC_NO_MATCH);
  peer().answer(RB_LIST_CAT, [](std::span<uint8_t> b) {
    bytes::store16le(b.data() + 184, 0);
    return uint16_t{0};
  });
  EXPECT_EQ(read_cat(ctx(), &none, session(), &out), UC_ERR_NO_CAT);
  peer().answer(RB_LIST_CAT, [](std::span<uint8_t>) { return uint16_t{RB_RC_NOT_AUTH}; });
  EXPECT_EQ(read_cat(ctx(), &one, session(), &out), RB_RC_NOT_AUTH);
}

TEST_F(CatalogTest, TheEnvelopeOfALocalChangeFile) {
  CF_ENVELOPE env{};
  ASSERT_EQ(uc_read_env(ctx(), CC_CORPUS_DIR "/open/full.cf", &env), 0);
  EXPECT_NE(env.global_name.text[0], '\0');
  const std::string other = (dir() / "not.cf").string();
  write(other, std::string(3000, 'x'));
  EXPECT_EQ(uc_read_env(ctx(), other.c_str(), &env), CC_ERR_SIGNATURE);
  EXPECT_EQ(uc_read_env(ctx(), (dir() / "none.cf").c_str(), &env), UC_ERR_NOT_FOUND);
  EXPECT_EQ(peer().exchanges().size(), 0u);
}

}  // namespace
