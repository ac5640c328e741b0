// Fixture of the catalog function tests: the API server's test installation
// (RhTest) with users whose rights the catalog functions tell apart, catalog
// entries and CM status records written as fixtures, stored files in the
// repository, and builders of the catalog, list and file blocks.
//
// Users (no password, every target, data access keys 0x3):
//   CADM  catalog and send rights (0x119)      CSU   super user (0x159)
//   CPL   catalog rights, no send right (0x19) COWN  own target only (0x80019)
//   CQ    queries only (0x10)
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_trgtab.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/tests/rh_testenv.h"

namespace rh_test {

namespace fs = std::filesystem;

inline constexpr uint8_t kDataFile = 255;
inline constexpr uint8_t kSubtreeAttr = 4;
inline constexpr uint32_t kCreate = CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC;

class CatTest : public RhTest {
 protected:
  void SetUp() override {
    RhTest::SetUp();
    if (IsSkipped()) return;
    add_profile("CATADM", {1, 2, 1, 1, 0, 0, 0, 0, 0});
    add_profile("CATSU", {1, 2, 5, 1, 0, 0, 0, 0, 0});
    add_profile("CATPL", {1, 2, 1, 0, 0, 0, 0, 0, 0});
    add_profile("CATOWN", {1, 2, 1, 0, 0, 0, 1, 0, 0});
    add_profile("CATQ", {0, 0, 1, 0, 0, 0, 0, 0, 0});
    add_user("CADM", "", "CATADM", 3, true, {});
    add_user("CSU", "", "CATSU", 3, true, {});
    add_user("CPL", "", "CATPL", 3, true, {});
    add_user("COWN", "", "CATOWN", 3, true, {});
    add_user("CQ", "", "CATQ", 3, true, {});
    fs::create_directories(repos());
  }

  fs::path repos() const { return dir() / "repos"; }

  // A session of `user` on target T1 from the command line.
  uint32_t session(const std::string& user = "CADM", CO_CTX c = nullptr) {
    const uint32_t h = open({"T1", user, RB_CLIENT_CLI}, c);
    EXPECT_NE(h, 0u) << user;
    return h;
  }


  // A catalog entry as a client sends it (the catalog service completes it).
  cat_entry entry(const std::string& name, uint32_t dak = 0, uint32_t classification = 0,
                  const std::string& local = "") const {
    cat_entry e;
    std::memset(&e, 0, sizeof e);
    e.glob = glob(name);
    e.subtree = co_find_subtree(ctx(), &e.glob);
    // The client marks the subtree token of a change file.
    if (e.subtree < DC_GLOB_TOKENS) e.token_kind[e.subtree] = kSubtreeAttr;
    e.dak_mask = dak;
    e.obj_type = classification;
    bytes::field_put(e.local_names[0], local);
    return e;
  }
  // Writes an entry straight into the catalog.
  void put_entry(const cat_entry& e) const {
    const void* key = &e.glob;
    const uint16_t rc = db_put(ctx(), DB_CAT, 1, &key, const_cast<cat_entry*>(&e), sizeof e);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  void catalog(const std::string& name, uint32_t dak = 0, uint32_t classification = 0,
               const std::string& local = "") const {
    cat_entry e = entry(name, dak, classification, local);
    if (local.empty()) bytes::field_put(e.local_names[0], (repos() / name).string());
    put_entry(e);
  }
  bool catalogued(const std::string& name) const {
    cat_entry e;
    const dc_glob g = glob(name);
    const void* key = &g;
    return db_get(ctx(), DB_CAT, 1, &key, &e, sizeof e) == 0;
  }

  void set_cms(const std::string& target, const std::string& name, uint8_t status) const {
    CM_STATUS rec{};
    bytes::field_put(rec.target, target);
    rec.glob = glob(name);
    rec.status = status;
    CMS_KEY key{rec.target, &rec.glob};
    const uint16_t rc = db_put(ctx(), DB_CMS, 0, &key, &rec, sizeof rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  // Gives the target's stored CM status record (every file's status on it)
  // a length that is no whole number of entries: a status read of that
  // target then fails as on a damaged file.
  void damage_cms(const std::string& target) const {
    uint32_t number = 0;
    ASSERT_EQ(db_get_trg_index(ctx(), target.c_str(), &number), 0);
    std::vector<uint8_t> rec(1 << 20);
    ASSERT_EQ(dbr_in(ctx(), 1, DB_CMS), 0);
    CMS_FILE_KEY key{CMS_KIND_BY_TRG, number, 0};
    uint16_t rc = db_locate(ctx(), db_tcb(ctx())->cmstatus, &key, KEY_EQ);
    uint32_t len = static_cast<uint32_t>(rec.size());
    std::memcpy(rec.data(), &key, sizeof key);
    if (rc == 0) rc = db_read(ctx(), db_tcb(ctx())->cmstatus, rec.data(), &len);
    if (rc == 0) rc = db_update(ctx(), db_tcb(ctx())->cmstatus, &key, rec.data(), len + 1);
    dbr_out(ctx(), 1, DB_CMS, rc);
    ASSERT_EQ(rc, 0);
  }
  // The state byte, or -1 when the target has no record.
  int cms(const std::string& target, const std::string& name) const {
    CM_STATUS rec{};
    const dc_glob g = glob(name);
    CMS_KEY key{target.c_str(), &g};
    return db_get(ctx(), DB_CMS, 0, &key, &rec, sizeof rec) == 0 ? rec.status : -1;
  }

  static void write(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // ---- blocks ----------------------------------------------------------------------------
  static void put_glob(Bytes& b, size_t off, const dc_glob& g) { std::memcpy(b.data() + off, &g, sizeof g); }
  static dc_glob glob_of(const Bytes& b, size_t off) {
    dc_glob g;
    std::memcpy(&g, b.data() + off, sizeof g);
    return g;
  }
  Bytes glob_block(uint16_t code, uint16_t length, uint32_t h, const std::string& name) const {
    Bytes b = block(code, length, h);
    put_glob(b, 28, glob(name));
    return b;
  }
  Bytes ac(uint32_t h, const cat_entry& e, uint16_t mode = 0) const {
    Bytes b = block(RB_CAT, RB_CAT_LEN, h);
    bytes::store16le(b.data() + 30, mode);
    std::memcpy(b.data() + 32, &e, sizeof e);
    return b;
  }
  Bytes uncat(uint16_t code, uint32_t h, const std::string& name, uint16_t mode = 0) const {
    Bytes b = glob_block(code, RB_UNCAT_LEN, h, name);
    bytes::store16le(b.data() + 104, mode);
    return b;
  }
  Bytes del(uint32_t h, const std::string& name, uint16_t override_flag = 0) const {
    Bytes b = glob_block(RB_DEL_FROM_SRV, RB_DEL_LEN, h, name);
    bytes::store16le(b.data() + 104, override_flag);
    return b;
  }
  // 'PF' and 'GF' blocks; the block has room for the data or the piece.
  struct Put {
    std::string local;
    std::string name;  // global name
    uint16_t flags = MODE_FIRST | MODE_END_LIST;
    uint32_t open_flags = kCreate;
    int32_t position = 0;
    int16_t units = 0;
    std::string data;
    uint32_t anchor = 0;
    uint8_t date_time[8] = {0xE8, 0x07, 3, 14, 15, 9, 26, 0};  // 2024-03-14 15:09:26
  };
  Bytes pf(uint32_t h, const Put& p) const {
    Bytes b = block(RB_PUT_TO_SRV, static_cast<uint16_t>(RB_PUT_HEAD + std::max<size_t>(p.data.size(), 1)), h);
    bytes::store32le(b.data() + RB_OFF_ANCHOR, p.anchor);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, p.flags);
    bytes::store16le(b.data() + RB_OFF_RC, static_cast<uint16_t>(p.units));
    put_text(b, 28, 256, p.local);
    if (!p.name.empty()) put_glob(b, 284, glob(p.name));
    std::memcpy(b.data() + 360, p.date_time, sizeof p.date_time);
    bytes::store32le(b.data() + 368, p.open_flags);
    bytes::store32le(b.data() + 376, static_cast<uint32_t>(p.position));
    bytes::store16le(b.data() + 380, static_cast<uint16_t>(p.data.size()));
    std::memcpy(b.data() + RB_PUT_HEAD, p.data.data(), p.data.size());
    return b;
  }
  struct Get {
    std::string local;
    std::string name;
    uint16_t flags = MODE_FIRST;
    int32_t position = 0;
    uint16_t piece = 1000;
    uint32_t anchor = 0;
  };
  Bytes gf(uint32_t h, const Get& g) const {
    Bytes b = block(RB_GET_FROM_SRV, static_cast<uint16_t>(RB_GET_HEAD + g.piece), h);
    bytes::store32le(b.data() + RB_OFF_ANCHOR, g.anchor);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, g.flags);
    put_text(b, 28, 256, g.local);
    if (!g.name.empty()) put_glob(b, 284, glob(g.name));
    bytes::store32le(b.data() + 372, static_cast<uint32_t>(g.position));
    bytes::store16le(b.data() + 376, g.piece);
    return b;
  }
  static std::string data_of(const Bytes& b) {
    return std::string(reinterpret_cast<const char*>(b.data()) + RB_GET_HEAD, u16(b, RB_OFF_SEND_LENGTH) - RB_GET_HEAD);
  }
  // A list call: filter, view, page size and entry length; the block has
  // room for exactly the entries asked for.
  struct ListArgs {
    std::string filter = "*";
    uint16_t flags = MODE_FIRST;
    uint16_t view = VIEW_ALL;
    uint16_t num = 10;
    uint16_t len = 164;
    int16_t index = 0;
    std::string group;
    uint32_t class_code = 0;
    uint16_t exclusive = 0;
    uint32_t wait_ms = 0;
    uint32_t anchor = 0;
    uint32_t length = 0;  // 0: 196 + num x len
  };
  Bytes lc(uint32_t h, const ListArgs& a) const {
    const uint32_t length = a.length ? a.length : RB_LIST_CAT_HEAD + uint32_t{a.num} * a.len;
    Bytes b = block(RB_LIST_CAT, static_cast<uint16_t>(length), h);
    bytes::store32le(b.data() + RB_OFF_ANCHOR, a.anchor);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, a.flags);
    if (!a.filter.empty()) put_glob(b, 28, glob(a.filter));
    bytes::store16le(b.data() + 104, static_cast<uint16_t>(a.index));
    put_text(b, 106, 64, a.group);
    bytes::store16le(b.data() + 170, a.view);
    bytes::store16le(b.data() + 172, a.num);
    bytes::store16le(b.data() + 174, a.len);
    bytes::store32le(b.data() + 176, a.wait_ms);
    bytes::store32le(b.data() + 188, a.class_code);
    bytes::store16le(b.data() + 192, a.exclusive);
    return b;
  }
  // The dotted names of a list answer's entries.
  std::vector<std::string> names(const Bytes& b) const {
    std::vector<std::string> out;
    const uint16_t n = u16(b, 172), len = u16(b, 174);
    for (uint16_t i = 0; i < n; ++i) out.push_back(dotted(glob_of(b, RB_LIST_CAT_HEAD + size_t{i} * len)));
    return out;
  }
};

}  // namespace rh_test
