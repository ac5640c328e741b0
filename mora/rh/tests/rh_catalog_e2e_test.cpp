// A change file's way through the catalog between two sessions in two
// processes: one catalogues it and puts it on the server in pieces, the
// other lists it and gets it back, then it is deleted and uncatalogued.
#include "mora/rh/tests/rh_catalog_env.h"

namespace {

using namespace rh_test;

constexpr uint16_t kPiece = 32383;
constexpr const char* kName = "E2E.APP.FIX.1";

std::string content() {
  std::string s(5 * kPiece + 777, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
  return s;
}

class CatalogEndToEnd : public CatTest {};

TEST_F(CatalogEndToEnd, CatalogPutListGetDeleteUncatalog) {
  const std::string data = content();
  // The builder: catalogues the change file and puts it in pieces.
  const pid_t builder = start_child([&](CO_CTX c) {
    own_target_pwd(c);
    Bytes on = on_block({"T1", "CADM", RB_CLIENT_CLI});
    if (rb_api_h(c, on.data()) != 0) return 1;
    const uint32_t h = u32(on, RB_OFF_HANDLE);
    Bytes ac_block = ac(h, entry(kName));
    if (rb_api_h(c, ac_block.data()) != 0) return 2;
    Put p{"", kName, MODE_FIRST, kCreate, 0, static_cast<int16_t>((data.size() >> 16) + 1), ""};
    const uint8_t when[8] = {0xE9, 0x07, 7, 4, 6, 30, 0, 0};  // 2025-07-04 06:30:00
    std::memcpy(p.date_time, when, sizeof when);
    uint32_t anchor = 0;
    for (size_t at = 0; at < data.size(); at += kPiece) {
      p.data = data.substr(at, kPiece);
      if (at + kPiece >= data.size()) p.flags |= MODE_END_LIST;
      Bytes b = pf(h, p);
      if (rb_api_h(c, b.data()) != 0) return 3;
      anchor = u32(b, RB_OFF_ANCHOR);
      p.flags = MODE_NEXT;
      p.name.clear();
      p.anchor = anchor;
      p.position = static_cast<int32_t>(u32(b, 376));
    }
    return anchor == 0 ? 0 : 4;
  });
  ASSERT_EQ(wait_child(builder), 0);
  EXPECT_EQ(cms("T1", kName), 0x90);  // authorised on the target by 'AC', on the server by 'PF'

  // The reader: another process lists it and gets it back.
  const pid_t reader = start_child([&](CO_CTX c) {
    own_target_pwd(c);
    Bytes on = on_block({"T3", "CADM", RB_CLIENT_CLI});
    if (rb_api_h(c, on.data()) != 0) return 1;
    const uint32_t h = u32(on, RB_OFF_HANDLE);
    ListArgs a;
    a.filter = "E2E.*";
    a.view = VIEW_CHANGE_FILES;
    a.flags = MODE_FIRST | MODE_END_LIST;
    Bytes list = lc(h, a);
    if (rb_api_h(c, list.data()) != 0) return 2;
    if (names(list) != std::vector<std::string>{kName}) return 3;
    std::string got;
    Get g{"", kName, MODE_FIRST, 0, 32387};
    for (int n = 0; n < 100; ++n) {
      Bytes b = gf(h, g);
      if (rb_api_h(c, b.data()) != 0) return 4;
      got += data_of(b);
      g = Get{"", kName, MODE_NEXT, static_cast<int32_t>(u32(b, 372)), 32387, u32(b, RB_OFF_ANCHOR)};
      if (u16(b, RB_OFF_LIST_FLAGS) & MODE_END_LIST) {
        if (got != data) return 5;
        if (u16(b, 360) != 2025 || b[362] != 7 || b[363] != 4 || b[364] != 6 || b[365] != 30) return 6;
        return g.anchor == 0 ? 0 : 7;
      }
    }
    return 8;
  });
  ASSERT_EQ(wait_child(reader), 0);
  EXPECT_EQ(cms("T3", kName) & 0x10, 0x10);  // authorised on the reader's target by 'GF'
  EXPECT_EQ(read(repos() / kName), data);

  // Deleted, then uncatalogued with its (now missing) stored file.
  const uint32_t h = session("CSU");
  Bytes d = del(h, kName);
  EXPECT_EQ(call(d), 0);
  EXPECT_FALSE(fs::exists(repos() / kName));
  Bytes dc = uncat(RB_UNCAT, h, kName, 1);
  EXPECT_EQ(call(dc), RB_RC_NO_STORED);
  EXPECT_FALSE(catalogued(kName));
  EXPECT_EQ(cms("T1", kName), -1);
}

}  // namespace
