// A change file's way through the catalog between two sessions in two
// processes: one catalogues it and puts it on the server in pieces, the
// other lists it and gets it back, then it is deleted and uncatalogued.
#include "mora/co/file.h"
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
    uint32_t anchor = 0;
    int32_t position = 0;
    for (size_t at = 0; at < data.size(); at += kPiece) {
      const std::string piece = data.substr(at, kPiece);
      Bytes b = block(RB_PUT_TO_SRV, static_cast<uint16_t>(RB_PUT_HEAD + kPiece), h);
      uint16_t flags = at == 0 ? MODE_FIRST : MODE_NEXT;
      if (at + kPiece >= data.size()) flags |= MODE_END_LIST;
      bytes::store32le(b.data() + RB_OFF_ANCHOR, anchor);
      bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, flags);
      if (at == 0) {
        bytes::store16le(b.data() + RB_OFF_RC, static_cast<uint16_t>((data.size() >> 16) + 1));
        put_glob(b, 284, glob(kName));
        bytes::store32le(b.data() + 368, CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC);
      }
      bytes::store16le(b.data() + 360, 2025);
      b[362] = 7;
      b[363] = 4;
      b[364] = 6;
      b[365] = 30;
      b[366] = 0;
      bytes::store32le(b.data() + 376, static_cast<uint32_t>(position));
      bytes::store16le(b.data() + 380, static_cast<uint16_t>(piece.size()));
      std::memcpy(b.data() + RB_PUT_HEAD, piece.data(), piece.size());
      if (rb_api_h(c, b.data()) != 0) return 3;
      anchor = u32(b, RB_OFF_ANCHOR);
      position = static_cast<int32_t>(u32(b, 376));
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
    uint32_t anchor = 0;
    int32_t position = 0;
    for (int n = 0; n < 100; ++n) {
      Bytes b = block(RB_GET_FROM_SRV, static_cast<uint16_t>(RB_GET_HEAD + 32387), h);
      bytes::store32le(b.data() + RB_OFF_ANCHOR, anchor);
      bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, n == 0 ? MODE_FIRST : MODE_NEXT);
      put_glob(b, 284, glob(kName));
      bytes::store32le(b.data() + 372, static_cast<uint32_t>(position));
      bytes::store16le(b.data() + 376, 32387);
      if (rb_api_h(c, b.data()) != 0) return 4;
      got.append(reinterpret_cast<const char*>(b.data()) + RB_GET_HEAD, u16(b, RB_OFF_SEND_LENGTH) - RB_GET_HEAD);
      anchor = u32(b, RB_OFF_ANCHOR);
      position = static_cast<int32_t>(u32(b, 372));
      if (u16(b, RB_OFF_LIST_FLAGS) & MODE_END_LIST) {
        if (got != data) return 5;
        if (u16(b, 360) != 2025 || b[362] != 7 || b[363] != 4 || b[364] != 6 || b[365] != 30) return 6;
        return anchor == 0 ? 0 : 7;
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
