// 'AE': the piece protocol and the common write path, and the rules of
// every record family (targets, groups, users, profiles, access-key tables,
// parameters, hardware), each as a table of cases over real sessions.
#include <cstdlib>

#include "mora/co/sysquery.h"
#include "mora/rh/tests/config_testenv.h"

namespace {

using namespace rh_test;

class AddEntryTest : public ConfigTest {};

Bytes hw_record(const std::string& target, std::initializer_list<const char*> keywords) {
  DB_TARGET_HW hw{};
  bytes::field_put(hw.target_name, target);
  for (const char* k : keywords) {
    bytes::field_put(hw.hw[hw.num_hw].name, k);
    bytes::field_put(hw.hw[hw.num_hw++].value, "v");
  }
  return bytes_of(hw);
}

Bytes parm_record(const std::string& target, std::initializer_list<std::pair<const char*, const char*>> parms) {
  auto rec = std::make_unique<DB_TARGET_PARMS>();
  std::memset(rec.get(), 0, sizeof *rec);
  bytes::field_put(rec->target_name, target);
  for (auto [name, value] : parms) {
    bytes::field_put(rec->parm[rec->num_parms].name, name);
    bytes::field_put(rec->parm[rec->num_parms++].value, value);
  }
  return bytes_of(*rec);
}

TEST_F(AddEntryTest, SingleBlocksThroughTheCommonWritePath) {
  CO_CTX olga, vera;
  const uint32_t h = session(&olga, "OLGA");
  const uint32_t hv = session(&vera, "VERA");
  ASSERT_NE(h, 0u);
  ASSERT_NE(hv, 0u);

  // List flags 0 are one block that is first and last piece.
  const Bytes hw = hw_record("T1", {"CPU"});
  Bytes b = ae(h, {1, DB_THW, hw});
  ASSERT_EQ(call(b, olga), 0);
  EXPECT_EQ(u16(b, RB_OFF_LIST_FLAGS), 5);
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);

  const Bytes other_hw = hw_record("T3", {"CPU"});
  const Bytes unknown(100, 'x');
  struct Case {
    const char* what;
    CO_CTX task;
    uint32_t handle;
    uint16_t action, type;
    const Bytes& record;
    uint16_t rc;
  } cases[] = {
      {"add of a stored record", olga, h, 1, DB_THW, hw, RB_RC_EXISTS},
      {"update of a missing record", olga, h, 2, DB_THW, other_hw, RB_RC_NOT_FOUND},
      {"add or replace, stored", olga, h, 3, DB_THW, hw, 0},
      {"add or replace, missing", olga, h, 3, DB_THW, other_hw, 0},
      {"CM status, whatever the rights", olga, h, 3, DB_CMS, unknown, RB_RC_NOT_AUTH},
      {"a type the database does not know", olga, h, 3, 33, unknown, DBE_BAD_DB_ID},
      {"the same without right 2", vera, hv, 3, 33, unknown, RB_RC_NOT_AUTH},
      {"hardware without rights", vera, hv, 3, DB_THW, hw, RB_RC_NOT_AUTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes blk = ae(c.handle, {c.action, c.type, c.record});
    EXPECT_EQ(call(blk, c.task), c.rc);
    EXPECT_EQ(u32(blk, RB_OFF_ANCHOR), 0u);
  }
  DB_TARGET_HW back{};
  const char* key = "T3";
  EXPECT_EQ(db_get(ctx(), DB_THW, 1, &key, &back, sizeof back), 0);
  coi_term_task(olga, 0);
  coi_term_task(vera, 0);
}

TEST_F(AddEntryTest, AThreePieceParameterRecordIsWrittenOnlyAtItsLastPiece) {
  CO_CTX olga, other;
  const uint32_t h = session(&olga, "OLGA");
  const uint32_t ho = session(&other, "OLGA", "T3");
  const Bytes parms = parm_record("T1", {{"PATHX", "c:\\x"}, {"MODE", "2"}});
  ASSERT_EQ(parms.size(), 62812u);
  constexpr size_t kPiece = 29654;
  auto stored_count = [&] {
    DB_TARGET_PARMS back{};
    const char* key = "T1";
    return db_get(ctx(), DB_PRM, 2, &key, &back, sizeof back) == 0 ? back.num_parms : -1;
  };

  Bytes p1 = ae(h, {1, DB_PRM, parms, 1, 0, kPiece});
  ASSERT_EQ(call(p1, olga), 0);
  const uint32_t anchor = u32(p1, RB_OFF_ANCHOR);
  ASSERT_NE(anchor, 0u);
  // Another session cannot continue this add, nor end it.
  Bytes foreign = ae(ho, {1, DB_PRM, parms, 2, kPiece, kPiece, anchor});
  EXPECT_EQ(call(foreign, other), RB_RC_BAD_ANCHOR);
  Bytes p2 = ae(h, {1, DB_PRM, parms, 2, kPiece, kPiece, anchor});
  ASSERT_EQ(call(p2, olga), 0);
  EXPECT_EQ(stored_count(), -1);  // nothing written before the last piece
  Bytes p3 = ae(h, {1, DB_PRM, parms, 4, 2 * kPiece, 0, anchor});
  ASSERT_EQ(call(p3, olga), 0);
  EXPECT_EQ(u32(p3, RB_OFF_ANCHOR), 0u);
  EXPECT_EQ(stored_count(), 2);

  // A failing second piece frees the buffer: the third is refused. The
  // record is shorter than two pieces, so a full second piece runs past it.
  Bytes short_parms(40000, 0);
  put_text(short_parms, 0, 64, "T3");
  const char* key = "T3";
  DB_TARGET_PARMS back{};
  struct Case {
    const char* what;
    uint16_t flags, type;
    size_t n;           // record bytes the piece carries
    uint16_t said;      // its piece-length field, when not n
    uint16_t rc;
  } refused[] = {
      {"a piece that runs past the record", 2, DB_PRM, kPiece, 0, RB_RC_SHORT_BLOCK},
      {"a piece longer than its block", 2, DB_PRM, 100, 200, RB_RC_SHORT_BLOCK},
      {"a last piece before the record is whole", 4, DB_PRM, 100, 0, RB_RC_SHORT_BLOCK},
      {"a piece of another record type", 4, DB_THW, 100, 0, RB_RC_BAD_ANCHOR},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    Bytes start = ae(ho, {1, DB_PRM, short_parms, 1, 0, kPiece});
    ASSERT_EQ(call(start, other), 0);
    const uint32_t a = u32(start, RB_OFF_ANCHOR);
    Bytes piece = ae(ho, {1, c.type, short_parms, c.flags, kPiece, c.n, a});
    if (c.said) bytes::store16le(piece.data() + 34, c.said);
    EXPECT_EQ(call(piece, other), c.rc);
    EXPECT_EQ(db_get(ctx(), DB_PRM, 2, &key, &back, sizeof back), DBE_NOT_FOUND);
    if (c.rc == RB_RC_BAD_ANCHOR) continue;  // not this add's piece: the add goes on
    EXPECT_EQ(u32(piece, RB_OFF_ANCHOR), 0u);
    Bytes next = ae(ho, {1, DB_PRM, short_parms, 4, kPiece, short_parms.size() - kPiece, a});
    EXPECT_EQ(call(next, other), RB_RC_BAD_ANCHOR);
  }
  coi_term_task(olga, 0);
  coi_term_task(other, 0);
}

TEST_F(AddEntryTest, TargetRules) {
  put_group(DB_TG, "GRPS", {"T1"}, 0x1, "GRPS");
  put_group(DB_DTG, "GRPD", {}, 0, "GRPD");
  struct Case {
    const char* what;
    uint8_t configuration;
    uint16_t lan_auth;
    uint16_t action;
    Bytes record;
    uint16_t rc;
    const char* message;
  };
  auto with = [](Bytes r, auto change) {
    change(*reinterpret_cast<DB_TARGET_CONFIG*>(r.data()));
    return r;
  };
  const Case cases[] = {
      {"base node: a local target", 1, 0, 1, new_target("N1"), RB_RC_BASE_NODE, "KVXRB029E"},
      {"base node: a remote target", 1, 0, 1, new_target("N2", DB_CLIENT | DB_TARGET_REMOTE), 0, "KVXRB052I"},
      {"no communications: a remote target", 2, 0, 1, new_target("N3", DB_CLIENT | DB_TARGET_REMOTE),
       RB_RC_REMOTE_REFUSED, "KVXRB030E"},
      {"LAN authorization: a local target without address", 2, 1, 1,
       with(new_target("N4"), [](DB_TARGET_CONFIG& t) { t.lan_address[0] = 0; }), RB_RC_NO_LAN, "KVXRB032E"},
      {"a key of two bits", 2, 0, 1, with(new_target("N5"), [](DB_TARGET_CONFIG& t) { t.fixed.trg_acc_keys = 3; }),
       RB_RC_TAK_BITS, ""},
      {"a key not owned", 2, 0, 1, with(new_target("N6"), [](DB_TARGET_CONFIG& t) { t.fixed.trg_acc_keys = 8; }),
       RB_RC_TAK, ""},
      {"a key owned", 2, 0, 1, with(new_target("N7"), [](DB_TARGET_CONFIG& t) { t.fixed.trg_acc_keys = 4; }), 0,
       "KVXRB052I"},
      {"the DSU name of a target", 2, 0, 1,
       with(new_target("N8"), [](DB_TARGET_CONFIG& t) { std::memcpy(t.fixed.rr.ren, "R1\0\0\0\0\0", 8); }),
       RB_RC_DSU_IN_USE, ""},
      {"the DSU name of a static group", 2, 0, 1,
       with(new_target("N9"), [](DB_TARGET_CONFIG& t) { std::memcpy(&t.fixed.rr, "NET\0\0\0\0\0GRPS\0\0\0\0", 16); }),
       RB_RC_DSU_IN_USE, ""},
      {"the DSU name of a dynamic group", 2, 0, 1,
       with(new_target("N10"), [](DB_TARGET_CONFIG& t) { std::memcpy(&t.fixed.rr, "NET\0\0\0\0\0GRPD\0\0\0\0", 16); }),
       RB_RC_DSU_IN_USE, ""},
      {"update of a target not stored", 2, 0, 2, new_target("N11"), RB_RC_TRG_MISSING, "KVXRB128W"},
      {"update of a stored target", 2, 0, 2,
       with(stored_target("T3"), [](DB_TARGET_CONFIG& t) { bytes::field_put(t.customer, "ACME"); }), 0,
       "KVXRB053I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config().configuration = c.configuration;
    const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
    ASSERT_NE(h, 0u);
    config().lan_auth = c.lan_auth;
    clear_signal(EV_CFG);
    const size_t from = log_size();
    const std::string name = text(c.record, 0, 64);
    const bool existed = has_target(name);
    EXPECT_EQ(add(ctx(), h, c.action, DB_TRG, c.record), c.rc);
    config().lan_auth = 0;
    if (*c.message) EXPECT_TRUE(logged(c.message, from)) << c.message << log().substr(from);
    EXPECT_EQ(has_target(name), existed || c.rc == 0);
    EXPECT_EQ(signal(EV_CFG), c.rc == 0 ? 1 : 0);
  }
  EXPECT_EQ(rh_test::text(stored_target("T3"), offsetof(DB_TARGET_CONFIG, customer), 60), "ACME");
}

// Who may change what of a target: its own sessions change description,
// password and contact data without rights; a user who may log on from it
// changes description and contact data, but its password only with rights.
TEST_F(AddEntryTest, WhoMayChangeATargetsOwnFields) {
  using Change = void (*)(DB_TARGET_CONFIG&);
  const Change description = [](DB_TARGET_CONFIG& t) { bytes::field_put(t.fixed.description, "new"); };
  const Change password = [](DB_TARGET_CONFIG& t) { bytes::field_put(t.fixed.password, "newtgtpw"); };
  const Change mode = [](DB_TARGET_CONFIG& t) { t.fixed.mode ^= DB_TARGET_PULL; };
  struct Case {
    const char* what;
    std::string user, from;
    Change change;
    uint16_t rc;
  } cases[] = {
      {"own target: description", "BOB", "T1", description, 0},
      {"own target: password", "BOB", "T1", password, 0},
      {"own target: mode", "BOB", "T1", mode, RB_RC_NOT_AUTH},
      {"may log on from it: description", "VERA", "T3", description, 0},
      {"may log on from it: password", "VERA", "T3", password, RB_RC_NOT_AUTH},
      {"with rights: password", "OLGA", "T3", password, 0},
      {"with rights: mode", "OLGA", "T3", mode, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t h = open({c.from, c.user, RB_CLIENT_CLI});
    ASSERT_NE(h, 0u);
    const auto before = target("T1");
    Bytes record = bytes_of(*before);
    c.change(*reinterpret_cast<DB_TARGET_CONFIG*>(record.data()));
    EXPECT_EQ(add(ctx(), h, 2, DB_TRG, record), c.rc);
    const auto after = target("T1");
    if (c.rc != 0) {
      EXPECT_EQ(std::memcmp(before.get(), after.get(), sizeof *after), 0);
      continue;
    }
    if (c.change == password) {
      // Stored in its one-way form, which proves the new password.
      const std::string stored(after->fixed.password, strnlen(after->fixed.password, 16));
      EXPECT_NE(stored, "newtgtpw");
      EXPECT_EQ(co_check_pwd(ctx(), "newtgtpw", stored.c_str()), 0);
    }
  }
  // A mode that becomes pull alone releases a held target.
  auto held = target("T3");
  held->fixed.log[2] = 1;
  put_target(*held);
  const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
  Bytes pull = stored_target("T3");
  reinterpret_cast<DB_TARGET_CONFIG*>(pull.data())->fixed.mode = DB_TARGET_PULL;
  reinterpret_cast<DB_TARGET_CONFIG*>(pull.data())->fixed.log[2] = 1;
  ASSERT_EQ(add(ctx(), h, 2, DB_TRG, pull), 0);
  EXPECT_EQ(target("T3")->fixed.log[2], 0);
}

TEST_F(AddEntryTest, TheServersOwnShortNameIsTheNetworkIdentifier) {
  const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
  Bytes own = stored_target("ws1");
  std::memcpy(reinterpret_cast<DB_TARGET_CONFIG*>(own.data())->fixed.rr.ren, "WSNEW\0\0\0", 8);
  const size_t from = log_size();
  ASSERT_EQ(add(ctx(), h, 2, DB_TRG, own), 0);
  EXPECT_EQ(std::string(db_test::cntl()->local_ren, strnlen(db_test::cntl()->local_ren, 8)), "WSNEW");
  EXPECT_TRUE(logged("KVXRB103W", from));
}

TEST_F(AddEntryTest, GroupRules) {
  put_group(DB_DTG, "DYN1", {}, 0);
  set_tak("T2", 0x8);  // a key OLGA does not own
  struct Case {
    const char* what;
    uint8_t configuration;
    Bytes record;
    uint16_t rc;
    uint32_t tak;  // the stored group's key when written
  } cases[] = {
      {"static group: key union of its members", 2, group(DB_TG, "GA", {"T1", "T3"}, 0x2), 0, 0x7},
      {"dynamic group", 2, group(DB_DTG, "GB", {"T3"}), 0, 0x4},
      {"static name of a dynamic group", 2, group(DB_TG, "DYN1", {"T1"}), RB_RC_EXISTS, 0},
      {"dynamic name of a static group", 2, group(DB_DTG, "GA", {"T1"}), RB_RC_EXISTS, 0},
      {"a member whose key is not owned", 2, group(DB_TG, "GC", {"T1", "T2"}), RB_RC_TAK, 0},
      {"a member that is no target", 2, group(DB_TG, "GD", {"T1", "NOSUCH"}), DBE_NOT_FOUND, 0},
      {"base node", 1, group(DB_TG, "GE", {"T1"}), RB_RC_NOT_AUTH, 0},
      {"remote-administration base node", 5, group(DB_TG, "GF", {"T1"}), 0, 0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config().configuration = c.configuration;
    const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
    ASSERT_NE(h, 0u);
    const uint16_t type = c.record.size() == sizeof(DB_DYN_TARGET_GROUP) ? DB_DTG : DB_TG;
    const std::string name = text(c.record, 0, 64);
    const bool existed = (stored_group(type, name), last_rc_ == 0);
    const size_t from = log_size();
    EXPECT_EQ(add(ctx(), h, 1, type, c.record), c.rc);
    if (c.configuration == 1) EXPECT_TRUE(logged("KVXRB031E", from));
    const Bytes g = stored_group(type, name);
    EXPECT_EQ(last_rc_ == 0, c.rc == 0 || existed);
    if (c.rc != 0 || existed) continue;
    EXPECT_EQ(u32(g, TG_ACC_KEYS_OFF), c.tak);
    EXPECT_TRUE(g[144] & 0x40);
    if (type == DB_DTG) EXPECT_EQ(g[TG_MODE_OFF], 0x40);
  }
}

}  // namespace
