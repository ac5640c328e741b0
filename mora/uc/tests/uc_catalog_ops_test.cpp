// Change files between a building workstation and the server of the test
// installation: built, sent, catalogued with their products and committed;
// what a failing send or a declined replacement leaves; sent as they are or
// copied locally; fetched back into a record, whole into two work files,
// or only their envelope; plain files both ways.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mora/cc/cc_prdcat.h"
#include "mora/cc/kvxcc.h"
#include "mora/co/file.h"
#include "mora/fs/kvxfs.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_servertest.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_pending.h"
#include "mora/uc/uc_proftab.h"

namespace {

namespace bytes = co::bytes;
namespace fs = std::filesystem;
using uc_test::kMinimal;
using uc_test::Record;

constexpr const char* kName = "SW.EDITOR.REF.1";
constexpr uint16_t kStored = 0x2110;  // the server's disk is too small

const std::string kProducts =
    "PRODUCT:\n    TAG: editor\n    REVISION: 2.1\n    TITLE: The editor\n"
    "    FILESET:\n        TAG: core\n        REVISION: 1\n    FILESET:\n        TAG: help\n";

class CatalogOpsTest : public uc_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(croca->bn_cfg.work_area);
  }
  std::string local() const { return (repos() / "editor.cf").string(); }
  std::string profile() const {
    return kMinimal + "PRE-INSTALL: setup\nDESCRIPTION: The editor\nLOCAL NAME: " + local() + "\n" + kProducts;
  }
  uint16_t read_prof(const std::string& text, Record& cf) {
    const fs::path p = dir() / "p.prof";
    write(p, text);
    return uc_read_prof(ctx(), p.c_str(), cf.get(), nullptr, nullptr, 0, 0);
  }
  std::string profile_of(Record& cf) {
    const fs::path p = dir() / "out.prof";
    EXPECT_EQ(uc_write_prof(ctx(), p.c_str(), cf.get(), nullptr, 0, 0, 0, nullptr), 0);
    return read(p);
  }
  uint16_t write_cf(Record& cf, uint16_t mode = UC_ADD_ENTRY, uc_exists_fn cb = nullptr, void* data = nullptr) {
    return uc_write_cf(ctx(), mode, session(), cf.get(), nullptr, 0, 100, cb, data);
  }
  // A change file built and catalogued on the server.
  void build_on_server(Record& cf) {
    ASSERT_EQ(read_prof(profile(), cf), 0);
    ASSERT_EQ(write_cf(cf), 0);
  }
  cat_entry stored(const std::string& name) const {
    cat_entry e{};
    const dc_glob g = glob(name);
    const void* key = &g;
    EXPECT_EQ(db_get(ctx(), DB_CAT, 1, &key, &e, sizeof e), 0) << name;
    return e;
  }
  size_t listed(uint16_t type) {
    DC_LIST list{};
    const dc_glob g = glob(kName);
    EXPECT_EQ(uc_list_products(ctx(), session(), &g, &list, type), 0);
    size_t n = 0;
    for (const DC_LIST_ELEMENT* e = list.first; e != nullptr; e = e->next) ++n;
    co_free_list(ctx(), &list);
    return n;
  }
  std::vector<uint16_t> codes() {
    std::vector<uint16_t> out;
    for (const rb_peer::Exchange& e : peer().exchanges()) out.push_back(e.code);
    return out;
  }
};

TEST_F(CatalogOpsTest, AWrittenChangeFileIsOnTheServerCommittedWithItsProducts) {
  Record cf(ctx());
  build_on_server(cf);
  const cat_entry e = stored(kName);
  EXPECT_EQ(e.not_committed, 0);
  EXPECT_EQ(bytes::field_get(e.local_names[0]), local());
  EXPECT_TRUE(fs::exists(local()));
  EXPECT_EQ(listed(CC_PRD_TYPE), 1u);
  EXPECT_EQ(listed(CC_FST_TYPE), 2u);
  EXPECT_EQ(peer().count(RB_UNCAT), 0u);
  // No work file is left behind.
  EXPECT_TRUE(fs::is_empty(croca->bn_cfg.work_area));

  Record back(ctx());
  const dc_glob g = glob(kName);
  ASSERT_EQ(uc_read_cf(ctx(), &g, session(), back.get(), 0, nullptr, nullptr, 0, 100), 0);
  EXPECT_EQ(profile_of(back), profile_of(cf));
  EXPECT_TRUE(fs::is_empty(croca->bn_cfg.work_area));
}

// A failure after the entry was added removes the entry; an entry that
// was there before the call stays.
TEST_F(CatalogOpsTest, AFailingSendRemovesOnlyTheEntryTheCallAdded) {
  peer().answer(RB_PUT_TO_SRV, [](std::span<uint8_t>) { return kStored; });
  Record cf(ctx());
  ASSERT_EQ(read_prof(profile(), cf), 0);
  EXPECT_EQ(write_cf(cf), UC_ERR_SEND_DISK_FULL);
  EXPECT_FALSE(catalogued(kName));
  EXPECT_EQ(peer().count(RB_UNCAT), 1u);

  catalog(kName, 0, 0, local());
  EXPECT_EQ(write_cf(cf, 2), UC_ERR_SEND_DISK_FULL);
  EXPECT_TRUE(catalogued(kName));
  // Mode 1 over an existing entry: the server refuses to add it.
  const size_t from = log_size();
  EXPECT_EQ(write_cf(cf), FS_RC_EXISTS);
  EXPECT_TRUE(logged("KVXUC017E", from));
  EXPECT_TRUE(catalogued(kName));
  EXPECT_EQ(peer().count(RB_UNCAT), 1u);
}

struct Asked {
  int answer;
  int calls = 0;
  static int cb(CO_CTX, void* self) {
    auto* a = static_cast<Asked*>(self);
    ++a->calls;
    return a->answer;
  }
};

TEST_F(CatalogOpsTest, AFileAtTheLocalNameIsReplacedOnlyWhenTheCallbackSaysSo) {
  write(local(), "someone's file");
  Record cf(ctx());
  ASSERT_EQ(read_prof(profile(), cf), 0);
  Asked no{0};
  EXPECT_EQ(write_cf(cf, UC_ADD_ENTRY, &Asked::cb, &no), UC_RC_FILE_EXISTS);
  EXPECT_EQ(no.calls, 1);
  EXPECT_EQ(read(local()), "someone's file");
  EXPECT_FALSE(catalogued(kName));
  EXPECT_EQ(codes(), std::vector<uint16_t>{RB_CAT});
  EXPECT_EQ(write_cf(cf), UC_RC_FILE_EXISTS);  // no callback: give up as well

  Asked yes{1};
  EXPECT_EQ(write_cf(cf, UC_ADD_ENTRY, &Asked::cb, &yes), 0);
  EXPECT_EQ(yes.calls, 1);
  EXPECT_NE(read(local()), "someone's file");
  EXPECT_EQ(stored(kName).not_committed, 0);
}

// A global name catalogued already (0x5050) asks the same question: no
// keeps the old entry and file; yes puts the new entry and the new file in
// their place, committed, with the products.
TEST_F(CatalogOpsTest, ACataloguedChangeFileIsReplacedOnlyWhenTheCallbackSaysSo) {
  Record cf(ctx());
  build_on_server(cf);
  const std::string old_file = read(local());
  bytes::field_put(cf.env().description, "The new editor");
  Asked no{0};
  EXPECT_EQ(write_cf(cf, UC_ADD_ENTRY, &Asked::cb, &no), UC_RC_FILE_EXISTS);
  EXPECT_EQ(no.calls, 1);
  EXPECT_EQ(read(local()), old_file);
  EXPECT_EQ(bytes::field_get(stored(kName).description), "The editor");

  Asked yes{1};
  const size_t from = log_size();
  ASSERT_EQ(write_cf(cf, UC_ADD_ENTRY, &Asked::cb, &yes), 0);
  EXPECT_EQ(yes.calls, 1);
  const cat_entry e = stored(kName);
  EXPECT_EQ(e.not_committed, 0);
  EXPECT_EQ(bytes::field_get(e.description), "The new editor");
  EXPECT_EQ(bytes::field_get(e.local_names[0]), local());
  CF_ENVELOPE env{};
  ASSERT_EQ(uc_read_env(ctx(), local().c_str(), &env), 0);
  EXPECT_EQ(bytes::field_get(env.description), "The new editor");
  EXPECT_FALSE(fs::exists(local() + ".part"));
  EXPECT_EQ(listed(CC_PRD_TYPE), 1u);
  EXPECT_TRUE(logged("KVXUC016I", from));
  EXPECT_FALSE(logged("KVXUC017E", from));
  EXPECT_TRUE(fs::is_empty(croca->bn_cfg.work_area));
}

// A replacement that cannot be completed leaves the old change file as it
// was: its entry (committed, its description, its stored file's name) and
// the stored file itself, also when the server had taken part of the new
// file before the store broke off.
TEST_F(CatalogOpsTest, AReplacementThatFailsLeavesTheOldEntryAndStoredFile) {
  Record cf(ctx());
  build_on_server(cf);
  const std::string old_file = read(local());
  bytes::field_put(cf.env().description, "The new editor");
  struct Case {
    const char* what;
    std::function<void()> scene;
    uint16_t rc;
  };
  const Case cases[] = {
      {"a target has it installed: the old entry may not go",
       [&] { set_cms("T3", kName, 0x80 | 2); }, RB_RC_UNCAT_NO},
      {"the products are refused",
       [&] { peer().answer(RB_ADD_MENTRY, [](std::span<uint8_t>) { return kStored; }); }, kStored},
      {"the store is refused", [&] { peer().answer(RB_PUT_TO_SRV, [](std::span<uint8_t>) { return kStored; }); },
       UC_ERR_SEND_DISK_FULL},
      // The server writes the first part of the new file, then the store
      // breaks off: the stored file must still be the old one.
      {"the store breaks off after the server took a part",
       [&] {
         peer().answer(RB_PUT_TO_SRV, [this](std::span<uint8_t> b) {
           bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, MODE_FIRST);
           EXPECT_EQ(rb_api(ctx(), b.data()), 0);
           return kStored;
         });
       },
       UC_ERR_SEND_DISK_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.scene();
    const size_t from = log_size();
    Asked yes{1};
    EXPECT_EQ(write_cf(cf, UC_ADD_ENTRY, &Asked::cb, &yes), c.rc);
    const cat_entry e = stored(kName);
    EXPECT_EQ(e.not_committed, 0);
    EXPECT_EQ(bytes::field_get(e.description), "The editor");
    EXPECT_EQ(bytes::field_get(e.local_names[0]), local());
    EXPECT_EQ(read(local()), old_file);
    EXPECT_FALSE(logged("KVXUC016I", from));
    EXPECT_FALSE(logged("KVXUC015E", from)) << "the old entry went back";
    peer().pass(RB_ADD_MENTRY);
    peer().pass(RB_PUT_TO_SRV);
    set_cms("T3", kName, 6);
  }
}

// Written again over its committed entry (mode 2), a change file replaces
// its stored file; the entry was committed already.
TEST_F(CatalogOpsTest, ARewriteOverACommittedEntrySucceeds) {
  Record cf(ctx());
  build_on_server(cf);
  bytes::field_put(cf.env().description, "The new editor");
  EXPECT_EQ(write_cf(cf, 2), 0);
  EXPECT_EQ(peer().count(RB_UNCAT), 0u);
  CF_ENVELOPE env{};
  ASSERT_EQ(uc_read_env(ctx(), local().c_str(), &env), 0);
  EXPECT_EQ(bytes::field_get(env.description), "The new editor");
}

// The catalog fields go out as the file holds them: the record keeps the
// classification and the code pages in host order, the file in its own
// (the compression's code page big-endian only for a named algorithm).
// Sent with its own envelope's fields an import is stored as it was built;
// a field the fields change is the only difference.
TEST_F(CatalogOpsTest, AnExistingChangeFileIsSentWithTheRecordsCatalogFieldsInTheFilesOrder) {
  struct Case {
    const char* what;
    std::string extra;  // profile lines
    bool named;         // compression by a named algorithm
  };
  const Case cases[] = {{"no compression", "", false}, {"a named algorithm", "COMPRESSION TYPE: QLONLZW\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record cf(ctx());
    ASSERT_EQ(read_prof(profile() + c.extra, cf), 0);
    char name[UC_NAME_MAX] = {};
    bytes::field_put(name, sizeof name, (dir() / "built.cf").string());
    ASSERT_EQ(uc_write_local(ctx(), session(), name, cf.get(), nullptr, 0, 0), 0);
    CF_ENVELOPE fields{};
    ASSERT_EQ(uc_read_env(ctx(), name, &fields), 0);
    // Values whose bytes read the same both ways would hide a turned field.
    ASSERT_NE(fields.classification, __builtin_bswap32(fields.classification));
    ASSERT_NE(fields.ccsid, __builtin_bswap16(fields.ccsid));
    ASSERT_EQ(fields.compression.kind == DC_COMP_NAMED, c.named);
    if (c.named) {
      ASSERT_NE(fields.compression.ccsid, __builtin_bswap16(fields.compression.ccsid));
    }
    const std::string built = read(name);
    for (const bool edited : {false, true}) {
      SCOPED_TRACE(edited ? "description edited" : "unedited");
      std::string expected = built;
      if (edited) {
        bytes::field_put(fields.description, "from the catalog fields");
        expected.replace(offsetof(CF_ENVELOPE, description), sizeof fields.description,
                         std::string_view(fields.description, sizeof fields.description));
      }
      const uint16_t mode = edited ? 2 : UC_ADD_ENTRY;  // the entry is there the second time
      ASSERT_EQ(uc_put_cf(ctx(), mode, 0, session(), name, &fields.global_name, nullptr, 0, 100, nullptr, nullptr), 0);
      EXPECT_EQ(peer().count(RB_COMMIT_CAT), 0u);  // the entry is not committed here
      EXPECT_TRUE(read(local()) == expected) << "the stored file differs from the one built";
    }
    const dc_glob g = glob(kName);
    ASSERT_EQ(do_uncat(ctx(), session(), &g), 0);
    fs::remove(local());
  }
}

// A disconnected mobile client keeps its change files: only the catalog
// entry goes to the server, the file is copied to the entry's local name
// for this file system with the workstation's tokens.
TEST_F(CatalogOpsTest, ALocalCopyLandsAtTheEntrysLocalName) {
  Record cf(ctx());
  ASSERT_EQ(read_prof(profile(), cf), 0);
  const std::string built = (dir() / "built.cf").string();
  char name[UC_NAME_MAX] = {};
  bytes::field_put(name, sizeof name, built);
  ASSERT_EQ(uc_write_local(ctx(), session(), name, cf.get(), nullptr, 0, 0), 0);
  CF_ENVELOPE fields = cf.env();
  const size_t before = peer().exchanges().size();
  ASSERT_EQ(uc_put_cf(ctx(), UC_ADD_ENTRY, 1, session(), built.c_str(), &fields.global_name, nullptr, 0, 100, nullptr,
                      nullptr),
            0)
     ;
  EXPECT_EQ(peer().exchanges().size() - before, 1u);
  EXPECT_EQ(peer().exchanges().back().code, RB_CAT);
  EXPECT_EQ(read(local()), read(built));
}

TEST_F(CatalogOpsTest, ReadingReportsProgressInItsThreeSteps) {
  Record cf(ctx());
  build_on_server(cf);
  static std::vector<std::pair<bool, uint16_t>> seen;  // (from a transfer, percent)
  seen.clear();
  const uc_progress_fn note = [](void* c, uint32_t, uint16_t percent) { seen.emplace_back(c != nullptr, percent); };
  Record back(ctx());
  const dc_glob g = glob(kName);
  ASSERT_EQ(uc_read_cf(ctx(), &g, session(), back.get(), 0, nullptr, note, 20, 60), 0);
  // The fetch starts at 20, the read ends inside 38 to 58, the end is 60;
  // how finely kvxcc reports inside its part is its own.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().second, 20);
  EXPECT_EQ(seen.back(), std::make_pair(false, uint16_t{60}));
  const uint16_t read_end = seen[seen.size() - 2].second;
  EXPECT_TRUE(read_end >= 38 && read_end <= 58) << read_end;
}

// The build's reports end at the middle of the range, where the send's
// begin: a window shows the middle as the upload starts (a type whose
// build has no steps of its own here).
TEST_F(CatalogOpsTest, WritingReportsTheMiddleAsTheSendBegins) {
  Record cf(ctx());
  ASSERT_EQ(read_prof(profile(), cf), 0);
  static std::vector<std::pair<bool, uint16_t>> seen;  // (from a transfer, percent)
  seen.clear();
  const uc_progress_fn note = [](void* c, uint32_t, uint16_t percent) { seen.emplace_back(c != nullptr, percent); };
  ASSERT_EQ(uc_write_cf(ctx(), UC_ADD_ENTRY, session(), cf.get(), note, 20, 100, nullptr, nullptr), 0);
  // kvxcc reports none for the one chunk of a small file.
  const auto send = std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.first; });
  ASSERT_NE(send, seen.begin()) << ::testing::PrintToString(seen);
  EXPECT_EQ(*(send - 1), std::make_pair(false, uint16_t{60})) << ::testing::PrintToString(seen);
}

TEST_F(CatalogOpsTest, AnUnsplitChangeFileFetchedWholeIntoTwoWorkFiles) {
  Record cf(ctx());
  build_on_server(cf);
  char first[UC_WORK_NAME_LEN] = {}, second[UC_WORK_NAME_LEN] = {};
  uint16_t status = 0;
  const dc_glob g = glob(kName);
  ASSERT_EQ(uc_get_all_cf(ctx(), &g, session(), first, second, 255, &status), 0);
  EXPECT_EQ(fs::path(first).parent_path(), fs::path(croca->bn_cfg.work_area));
  EXPECT_EQ(fs::path(second).parent_path(), fs::path(croca->bn_cfg.work_area));
  EXPECT_EQ(read(first), read(local()));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(fs::file_size(second), 0u);

  const dc_glob none = glob("SW.NONE.REF.1");
  EXPECT_NE(uc_get_all_cf(ctx(), &none, session(), first, second, 255, &status), 0);
  EXPECT_TRUE(fs::exists(first));  // the files stay whatever the result
}

TEST_F(CatalogOpsTest, TheEnvelopeOfACatalogedChangeFileComesAlone) {
  Record cf(ctx());
  build_on_server(cf);
  const size_t before = peer().count(RB_GET_FROM_SRV);
  CF_ENVELOPE env{}, expected{};
  const dc_glob g = glob(kName);
  ASSERT_EQ(uc_read_env_cf(ctx(), &g, session(), &env), 0);
  ASSERT_EQ(uc_read_env(ctx(), local().c_str(), &expected), 0);
  EXPECT_EQ(std::memcmp(&env, &expected, sizeof env), 0);
  EXPECT_EQ(peer().count(RB_GET_FROM_SRV) - before, 1u);
  EXPECT_TRUE(fs::is_empty(croca->bn_cfg.work_area));
}

TEST_F(CatalogOpsTest, APlainFileGoesToTheServerAndComesBack) {
  catalog("SW.EDITOR.DATA", 0, 0, (repos() / "data.txt").string());
  const std::string mine = (dir() / "mine.txt").string(), back = (dir() / "back.txt").string();
  write(mine, std::string(40000, 'd') + "end");
  const dc_glob g = glob("SW.EDITOR.DATA");
  ASSERT_EQ(uc_put_file(ctx(), session(), mine.c_str(), &g, "", nullptr, 0, 100), 0);
  EXPECT_EQ(read(repos() / "data.txt"), read(mine));
  char server_file[256] = {};
  ASSERT_EQ(uc_get_file(ctx(), session(), &g, server_file, back.c_str()), 0);
  EXPECT_EQ(read(back), read(mine));
  EXPECT_EQ(std::string(server_file), (repos() / "data.txt").string());
}

}  // namespace
