// 'AE': the piece protocol and the common write path, and the rules of
// every record family (targets, groups, users, profiles, access-key tables,
// parameters, hardware), each as a table of cases over real sessions.
#include <cstdlib>

#include "mora/co/sysquery.h"
#include "mora/rh/rh_sched.h"
#include "mora/rh/tests/config_testenv.h"

namespace {

using namespace rh_test;

class AddEntryTest : public ConfigTest {};

// The count doubles as write index: the name goes to the entry at `num_hw`, and the value line
// raises the count only after using it, so both land in the same entry. Nothing checks the count
// against the array, so callers must pass no more keywords than it holds.
Bytes hw_record(const std::string& target, std::initializer_list<const char*> keywords) {
  DB_TARGET_HW hw{};
  bytes::field_put(hw.target_name, target);
  for (const char* k : keywords) {
    bytes::field_put(hw.hw[hw.num_hw].name, k);
    bytes::field_put(hw.hw[hw.num_hw++].value, "v");
  }
  return bytes_of(hw);
}

// Works like `hw_record`, with the name written at the current count and the value line advancing
// it. The record is built on the heap because it takes 62812 bytes, whatever number of parameters
// it carries. The caller must keep the list within the array.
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
  // The request went out with flags 0, but the answer carries 5, which is 1 (first piece) plus 4
  // (last piece): the write path fills in the missing flags.
  EXPECT_EQ(u16(b, RB_OFF_LIST_FLAGS), 5);
  // A non-zero anchor names a buffer waiting for more pieces. A complete block leaves none behind.
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);

  const Bytes other_hw = hw_record("T3", {"CPU"});
  const Bytes unknown(100, 'x');
  // The record member is a reference, so `hw`, `other_hw` and `unknown` must outlive the table; a
  // temporary in a row would dangle. The rows also share one database and must keep their order:
  // T3 has to be missing for the refused update and is created by the later add-or-replace.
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
  // Reading T3 back shows that the add-or-replace of a missing record really stored it, and did
  // not merely return 0.
  DB_TARGET_HW back{};
  const char* key = "T3";
  EXPECT_EQ(db_get(ctx(), DB_THW, 1, &key, &back, sizeof back), 0);
  coi_term_task(olga, 0);
  coi_term_task(vera, 0);
}

// The pieces cover bytes 0 to 29653, 29654 to 59307, and the remaining 62812 - 59308 = 3504 bytes.
// Flag values 1, 2 and 4 mark the first, middle and last piece, and the anchor returned for the
// first piece must accompany the others.
TEST_F(AddEntryTest, AThreePieceParameterRecordIsWrittenOnlyAtItsLastPiece) {
  CO_CTX olga, other;
  const uint32_t h = session(&olga, "OLGA");
  // The second session has the same user but comes from T3. A refusal of its block therefore comes
  // from the session that owns the add, not from missing rights.
  const uint32_t ho = session(&other, "OLGA", "T3");
  const Bytes parms = parm_record("T1", {{"PATHX", "c:\\x"}, {"MODE", "2"}});
  ASSERT_EQ(parms.size(), 62812u);
  constexpr size_t kPiece = 29654;
  // Returns -1 when the record cannot be read, which keeps "not stored" apart from a stored record
  // with zero parameters.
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
  // This repeats the offset and anchor of the refused foreign block. Its success shows that the
  // refusal neither used up the piece nor released the buffer.
  Bytes p2 = ae(h, {1, DB_PRM, parms, 2, kPiece, kPiece, anchor});
  ASSERT_EQ(call(p2, olga), 0);
  EXPECT_EQ(stored_count(), -1);  // nothing written before the last piece
  // The length 0 stands for everything from the offset to the end of the record, here 3504 bytes.
  Bytes p3 = ae(h, {1, DB_PRM, parms, 4, 2 * kPiece, 0, anchor});
  ASSERT_EQ(call(p3, olga), 0);
  EXPECT_EQ(u32(p3, RB_OFF_ANCHOR), 0u);
  EXPECT_EQ(stored_count(), 2);

  // A failing second piece frees the buffer: the third is refused. The
  // record is shorter than two pieces, so a full second piece runs past it.
  Bytes short_parms(40000, 0);
  // Only the target name is filled in. T3 has no parameter record at this point, so a lookup under
  // that name tells whether a refused piece caused a write.
  put_text(short_parms, 0, 64, "T3");
  const char* key = "T3";
  DB_TARGET_PARMS back{};
  // The first piece leaves 40000 - 29654 = 10346 bytes open. A full second piece of 29654 would
  // end at 59308, past the record, while a last piece of 100 bytes would leave it incomplete.
  // `said` is 0 where the length field should stay as `ae` built it.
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
    // Each case opens an add of its own, because a refused piece may have ended the previous one
    // and its anchor cannot be used again.
    Bytes start = ae(ho, {1, DB_PRM, short_parms, 1, 0, kPiece});
    ASSERT_EQ(call(start, other), 0);
    const uint32_t a = u32(start, RB_OFF_ANCHOR);
    Bytes piece = ae(ho, {1, c.type, short_parms, c.flags, kPiece, c.n, a});
    // Overwrites the piece-length field at offset 34 after the block is built, so the block
    // announces 200 bytes while carrying 100.
    if (c.said) bytes::store16le(piece.data() + 34, c.said);
    EXPECT_EQ(call(piece, other), c.rc);
    EXPECT_EQ(db_get(ctx(), DB_PRM, 2, &key, &back, sizeof back), DBE_NOT_FOUND);
    if (c.rc == RB_RC_BAD_ANCHOR) continue;  // not this add's piece: the add goes on
    EXPECT_EQ(u32(piece, RB_OFF_ANCHOR), 0u);
    // Taken by itself this piece is correct: it carries exactly the 10346 open bytes and the
    // last-piece flag. It can only fail because its anchor no longer names a buffer.
    Bytes next = ae(ho, {1, DB_PRM, short_parms, 4, kPiece, short_parms.size() - kPiece, a});
    EXPECT_EQ(call(next, other), RB_RC_BAD_ANCHOR);
  }
  coi_term_task(olga, 0);
  coi_term_task(other, 0);
}

TEST_F(AddEntryTest, TargetRules) {
  // These two groups hold the DSU names that the rows for N9 and N10 collide with. Without them
  // those adds would find the names free.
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
  // Takes the record by value, so each row gets its own changed copy. The bytes are viewed as a
  // `DB_TARGET_CONFIG`, so the record passed in must be at least that large.
  auto with = [](Bytes r, auto change) {
    change(*reinterpret_cast<DB_TARGET_CONFIG*>(r.data()));
    return r;
  };
  // The inner lambda keeps just the pointer, so the address text must live until `with` has
  // applied the change; string literals do.
  auto tcp = [](const char* address) {
    return [address](DB_TARGET_CONFIG& t) {
      t.network_config.protocol = CO_PROT_TCP;
      bytes::field_put(t.network_config.address, address);
    };
  };
  // The records are made when the table is built, not when a row runs. Both updates of T3
  // therefore start from T3 as it was before the loop. For the access keys, 3 is refused for
  // having two bits, 8 is a single bit the session does not own, and 4 is a single bit it owns.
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
      // What the command line refuses, whatever client sent it.
      {"a name with a slash", 2, 0, 1, new_target("TGT.WITH/SLASH"), RB_RC_BAD_TG_NAME,
       "KVXRB179E: Target name TGT.WITH/SLASH is refused"},
      {"a name with a wildcard", 2, 0, 3, new_target("TGT*"), RB_RC_BAD_TG_NAME, "KVXRB179E"},
      {"a TCP/IP address that is no IP address", 2, 0, 1, with(new_target("N12"), tcp("999.1.2.3")),
       RB_RC_BAD_ADDRESS, "KVXRB180E: The protocol address 999.1.2.3 of target N12 is refused"},
      {"a TCP/IP address with a slash", 2, 0, 1, with(new_target("N13"), tcp("host/x")), RB_RC_BAD_ADDRESS,
       "KVXRB180E"},
      {"an update to such an address", 2, 0, 2, with(stored_target("T3"), tcp("10.1.2")), RB_RC_BAD_ADDRESS,
       "KVXRB180E"},
      {"a host name", 2, 0, 1, with(new_target("N14"), tcp("agent-1.example")), 0, "KVXRB052I"},
      {"an IPv6 address", 2, 0, 1, with(new_target("N15"), tcp("::1")), 0, "KVXRB052I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The configuration is set before the session is opened, and `lan_auth` only afterwards. It is
    // cleared again before the next case, so each logon runs without LAN authorization and only
    // the add is subject to it.
    config().configuration = c.configuration;
    const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
    ASSERT_NE(h, 0u);
    config().lan_auth = c.lan_auth;
    clear_signal(EV_CFG);
    // Several rows expect the same message number. Searching from this position keeps a message of
    // an earlier row from satisfying a later one.
    const size_t from = log_size();
    const std::string name = text(c.record, 0, 64);
    const bool existed = has_target(name);
    EXPECT_EQ(add(ctx(), h, c.action, DB_TRG, c.record), c.rc);
    config().lan_auth = 0;
    if (*c.message) { EXPECT_TRUE(logged(c.message, from)) << c.message << log().substr(from); }
    // A refused add must not create the target, and a refused update must not remove it. The
    // second update of T3 fails with 0 changes wanted, yet T3 still has to be there.
    EXPECT_EQ(has_target(name), existed || c.rc == 0);
    // The event was cleared just before the add, so it tells about this row alone: a successful
    // write raises it and a refusal does not.
    EXPECT_EQ(signal(EV_CFG), c.rc == 0 ? 1 : 0);
  }
  // The later refused update of T3 carried a record without this customer text and with the
  // address 10.1.2. Finding ACME and not that address shows that no part of the refused record was
  // stored.
  EXPECT_EQ(rh_test::text(stored_target("T3"), offsetof(DB_TARGET_CONFIG, customer), 60), "ACME");
  EXPECT_NE(rh_test::text(stored_target("T3"), offsetof(DB_TARGET_CONFIG, network_config.address), 272), "10.1.2");
}

// Who may change what of a target: its own sessions change description,
// password and contact data without rights; a user who may log on from it
// changes description and contact data, but its password only with rights.
TEST_F(AddEntryTest, WhoMayChangeATargetsOwnFields) {
  using Change = void (*)(DB_TARGET_CONFIG&);
  // These lambdas capture nothing and so convert to plain function pointers. That allows the
  // comparison `c.change == password` in the loop; a capturing lambda would not fit the `Change`
  // type.
  const Change description = [](DB_TARGET_CONFIG& t) { bytes::field_put(t.fixed.description, "new"); };
  const Change password = [](DB_TARGET_CONFIG& t) { bytes::field_put(t.fixed.password, "newtgtpw"); };
  // Flipping the bit changes the mode whatever value is stored, so the row cannot turn into an
  // update without a difference.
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
  // The record changed is T1 in every row; `from` only says where the session logs on. It is read
  // anew each time, since accepted rows leave their changes in place for the following ones.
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
      // The whole record is compared, so a refused change may not leave even a single field
      // behind.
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
  // The record sent still has the hold set. A zero afterwards must therefore come from the add
  // itself and not from the data it was given.
  reinterpret_cast<DB_TARGET_CONFIG*>(pull.data())->fixed.log[2] = 1;
  ASSERT_EQ(add(ctx(), h, 2, DB_TRG, pull), 0);
  EXPECT_EQ(target("T3")->fixed.log[2], 0);
}

TEST_F(AddEntryTest, TheServersOwnShortNameIsTheNetworkIdentifier) {
  const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
  Bytes own = stored_target("ws1");
  // The name is a fixed field of eight bytes padded with zeros, so all eight are copied; this also
  // clears what is left of a longer old name.
  std::memcpy(reinterpret_cast<DB_TARGET_CONFIG*>(own.data())->fixed.rr.ren, "WSNEW\0\0\0", 8);
  const size_t from = log_size();
  ASSERT_EQ(add(ctx(), h, 2, DB_TRG, own), 0);
  // The add changes more than the target record: it carries the new short name over to `local_ren`
  // in the control data.
  EXPECT_EQ(std::string(db_test::cntl()->local_ren, strnlen(db_test::cntl()->local_ren, 8)), "WSNEW");
  EXPECT_TRUE(logged("KVXRB103W", from));
}

TEST_F(AddEntryTest, GroupRules) {
  put_group(DB_DTG, "DYN1", {}, 0);
  set_tak("T2", 0x8);  // a key OLGA does not own
  // The row order matters, since the first row stores the static group GA with which the later
  // dynamic GA collides. Its key is the 0x2 it brings, joined with 0x1 of T1 and 0x4 of T3, giving
  // 0x7.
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
    // The type is told from the record size, which works only while the static and dynamic group
    // structures differ in size.
    const uint16_t type = c.record.size() == sizeof(DB_DYN_TARGET_GROUP) ? DB_DTG : DB_TG;
    const std::string name = text(c.record, 0, 64);
    // The comma expression does the lookup first and then tests `last_rc_`, which `stored_group`
    // sets. Any other lookup placed between the two would make the answer wrong.
    const bool existed = (stored_group(type, name), last_rc_ == 0);
    const size_t from = log_size();
    EXPECT_EQ(add(ctx(), h, 1, type, c.record), c.rc);
    if (c.configuration == 1) { EXPECT_TRUE(logged("KVXRB031E", from)); }
    const Bytes g = stored_group(type, name);
    EXPECT_EQ(last_rc_ == 0, c.rc == 0 || existed);
    if (c.rc != 0 || existed) continue;
    EXPECT_EQ(u32(g, TG_ACC_KEYS_OFF), c.tak);
    EXPECT_TRUE(g[144] & 0x40);
    if (type == DB_DTG) { EXPECT_EQ(g[TG_MODE_OFF], 0x40); }
  }
}

// The guards of users: the built-in users, the own password, and the keys
// an administrator hands out; an add-or-replace of a stored user obeys them.
TEST_F(AddEntryTest, UserRules) {
  // A successful password change sets the remaining attempts to one more than this value, so 4
  // here gives the 5 expected below.
  config().max_attempts = 4;
  using Change = void (*)(USER_DEFINITION&);
  const Change new_password = [](USER_DEFINITION& u) { bytes::field_put(u.password, "newpass1"); };
  const Change description = [](USER_DEFINITION& u) { bytes::field_put(u.descr, "changed"); };
  const Change tak8 = [](USER_DEFINITION& u) { u.tak |= 0x8; };
  const Change dak4 = [](USER_DEFINITION& u) { u.dak |= 0x4; };
  const Change none = [](USER_DEFINITION&) {};
  // Action 3 stands beside action 2 in several rows because add-or-replace of a stored user could
  // otherwise bypass the update rules. The two Administrator sessions must keep their order: the
  // last one changes the password, after which `kPwdAdmin` would no longer prove it.
  struct Case {
    const char* what;
    std::string session_user, user;
    uint16_t action;
    Change change;
    uint16_t rc;
    const char* message;
  } cases[] = {
      {"own password without rights", "BOB", "BOB", 2, new_password, 0, ""},
      {"another's password without rights", "VERA", "ALICE", 2, new_password, RB_RC_NOT_AUTH, ""},
      {"another's password with rights", "UMA", "CAROL", 2, new_password, 0, ""},
      {"another's description with rights", "UMA", "ALICE", 2, description, 0, ""},
      {"Administrator's password by another", "UMA", "Administrator", 2, new_password, RB_RC_USER_REFUSED,
       "KVXRB124E"},
      {"Administrator's other fields", "UMA", "Administrator", 2, description, RB_RC_USER_REFUSED, "KVXRB123E"},
      {"Administrator replaced by another", "UMA", "Administrator", 3, new_password, RB_RC_USER_REFUSED,
       "KVXRB124E"},
      {"Administrator's own other fields", "Administrator", "Administrator", 3, description, RB_RC_USER_REFUSED,
       "KVXRB123E"},
      {"Administrator's own password", "Administrator", "Administrator", 2, new_password, 0, ""},
      {"remuser", "UMA", "remuser", 2, description, RB_RC_USER_REFUSED, "KVXRB159E"},
      {"sk6k_usr", "UMA", "sk6k_usr", 2, description, RB_RC_USER_REFUSED, ""},
      {"a user not stored", "UMA", "NOSUCH", 2, description, RB_RC_NO_USER, "KVXRB129W"},
      {"a target key not owned", "UMA", "ALICE", 2, tak8, RB_RC_TAK, ""},
      {"a data key not owned", "UMA", "ALICE", 3, dak4, RB_RC_DAK, ""},
      {"a new user", "UMA", "NEWBIE", 1, new_password, 0, ""},
      {"a new user without rights", "VERA", "NEWBIE2", 3, none, RB_RC_NOT_AUTH, ""},
  };
  add_user("sk6k_usr", "", "VIEWER", 3, true, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t h = open({"T1", c.session_user, RB_CLIENT_CLI});
    ASSERT_NE(h, 0u);
    if (c.session_user == "Administrator") { ASSERT_EQ(prove(h, kPwdAdmin, RB_NOPW_FLG), 0); }
    const USER_DEFINITION before = user(c.user);
    USER_DEFINITION record = before;
    // `user` leaves its result in `last_rc_`. When the user is not stored, the record has no name
    // yet and must get the one the row asks for.
    if (last_rc_ != 0) bytes::field_put(record.name, c.user);
    c.change(record);
    const size_t from = log_size();
    EXPECT_EQ(add(ctx(), h, c.action, DB_USR, bytes_of(record)), c.rc);
    if (*c.message) { EXPECT_TRUE(logged(c.message, from)); }
    const USER_DEFINITION after = user(c.user);
    if (c.rc != 0) {
      // This holds for stored and missing users alike: a refused update leaves the record as it
      // was, and a refused new user still reads back as missing.
      EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
      continue;
    }
    if (c.change == new_password) {
      EXPECT_EQ(co_check_pwd(ctx(), "newpass1", std::string(after.password, strnlen(after.password, 16)).c_str()), 0);
      EXPECT_EQ(after.attempts_left, 5);  // a new password ends a revocation
    }
  }
  // A key the administrator does not own may stay with the user.
  USER_DEFINITION keeps = user("ALICE");
  // The key is put into the database directly, without the checks of the add. The update below
  // then sends the same bit and changes only the description. Adding this bit to ALICE was refused
  // above, so what counts is the keys an update adds, not those the user already has.
  keeps.tak |= 0x8;
  put_user(keeps);
  bytes::field_put(keeps.descr, "keeps its key");
  const uint32_t h = open({"T1", "UMA", RB_CLIENT_CLI});
  EXPECT_EQ(add(ctx(), h, 2, DB_USR, bytes_of(keeps)), 0);
}

TEST_F(AddEntryTest, ProfilesAndAccessKeyTables) {
  const uint32_t h = open({"T1", "UMA", RB_CLIENT_CLI});
  ASSERT_NE(h, 0u);
  // Makes KVXADMN a stored default profile, which the two refused rows need. KVXBLD is also a
  // default name, but its first add is accepted.
  add_profile("KVXADMN", {3, 3, 3, 3, 3, 3, 3, 3, 3});
  auto profile = [](const char* name) {
    AUTH_PROFILE p{};
    bytes::field_put(p.name, name);
    return bytes_of(p);
  };
  // The stored target-key table: entry 0 key 0x1, entry 3 key 0x8.
  ak_table stored{};
  bytes::field_put(stored.entry[0].short_name, "K1");
  stored.entry[0].acc_key = 0x1;
  bytes::field_put(stored.entry[3].short_name, "K8");
  stored.entry[3].acc_key = 0x8;
  int32_t none = 0;
  ASSERT_EQ(db_put(ctx(), DB_TAK, 1, &none, &stored, sizeof stored), 0);
  // A negative entry number returns the table exactly as first stored, with no description
  // changed.
  auto table = [&](int entry, const char* description) {
    ak_table t = stored;
    if (entry >= 0) bytes::field_put(t.entry[entry].descr, description);
    return bytes_of(t);
  };
  // The same table with only one entry's key value changed.
  auto keyed = [&](int entry, uint32_t key) {
    ak_table t = stored;
    t.entry[entry].acc_key = key;
    return bytes_of(t);
  };
  // An entry is checked on both sides of a change. Giving entry 0 the key 0x8 fails on the new
  // key, and giving entry 3 the owned key 0x4 fails on the stored 0x8. Moving entry 0 from 0x1 to
  // 0x4 passes, as both keys are owned.
  struct Case {
    const char* what;
    uint16_t action, type;
    Bytes record;
    uint16_t rc;
  } cases[] = {
      {"update of a default profile", 2, DB_APR, profile("KVXADMN"), RB_RC_PROF_REFUSED},
      {"replace of a stored default profile", 3, DB_APR, profile("KVXADMN"), RB_RC_PROF_REFUSED},
      {"add of a default profile's name", 1, DB_APR, profile("KVXBLD"), 0},
      {"another profile", 3, DB_APR, profile("OWNPROF"), 0},
      {"target keys: an entry whose key is not owned", 3, DB_TAK, table(3, "renamed"), RB_RC_TAK},
      {"target keys: an owned entry given a key not owned", 3, DB_TAK, keyed(0, 0x8), RB_RC_TAK},
      {"target keys: an entry not owned given an owned key", 3, DB_TAK, keyed(3, 0x4), RB_RC_TAK},
      {"target keys: an owned entry given another owned key", 3, DB_TAK, keyed(0, 0x4), 0},
      {"target keys: unchanged", 3, DB_TAK, table(-1, ""), 0},
      {"target keys: an entry whose key is owned", 3, DB_TAK, table(0, "renamed"), 0},
      {"data keys: an empty table's entry given a key not owned", 3, DB_DAK, table(3, "x"), RB_RC_DAK},
      {"data keys: an empty table's entries given owned keys", 3, DB_DAK, keyed(3, 0x2), 0},
      {"data keys: a stored entry not owned", 3, DB_DAK, table(2, "y"), RB_RC_DAK},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = log_size();
    EXPECT_EQ(add(ctx(), h, c.action, c.type, c.record), c.rc);
    if (c.rc == RB_RC_PROF_REFUSED) { EXPECT_TRUE(logged("KVXRB125E", from)); }
    if (c.type == DB_DAK && c.rc == 0) {
      // Key 0x8, which the session does not own, goes into entry 2 of the stored data-key table.
      ak_table dak{};
      ASSERT_EQ(db_get(ctx(), DB_DAK, 1, &none, &dak, sizeof dak), 0);
      dak.entry[2].acc_key = 0x8;
      // `db_put` answers 0 for a record that is new and `DBE_REPLACED` for one it overwrites, so
      // this also confirms that the accepted row had stored a data-key table.
      ASSERT_EQ(db_put(ctx(), DB_DAK, 1, &none, &dak, sizeof dak), DBE_REPLACED);
    }
  }
  ak_table back{};
  ASSERT_EQ(db_get(ctx(), DB_TAK, 1, &none, &back, sizeof back), 0);
  // The offset within one entry serves as an offset in the whole table, which reaches entry 0
  // because the entries begin the table.
  EXPECT_EQ(rh_test::text(bytes_of(back), offsetof(ak_entry, descr), 60), "renamed");
  EXPECT_EQ(back.entry[3].descr[0], 0);
  // A user without right 0x2000 changes no table.
  const uint32_t hv = open({"T1", "VERA", RB_CLIENT_CLI});
  EXPECT_EQ(add(ctx(), hv, 3, DB_TAK, table(-1, "")), RB_RC_NOT_AUTH);
}

TEST_F(AddEntryTest, ParametersAndHardware) {
  const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
  ASSERT_NE(h, 0u);
  // The shared parameters must be stored before the target's own, since the add compares the
  // target's tokens with them.
  Bytes shared = parm_record("ws1", {{"SHARED1", "one"}, {"SHARED2", "two"}});
  ASSERT_EQ(add(ctx(), h, 3, DB_SHT, shared), 0);

  const size_t from = log_size();
  EXPECT_EQ(add(ctx(), h, 3, DB_PRM, parm_record("T1", {{"OWN", "x"}, {"FILEPATH", "c:"}})), RB_RC_TOKEN);
  EXPECT_TRUE(logged("KVXRB034E: Target T1: parameter FILEPATH", from));

  // A parameter that repeats a shared token with its value is not stored.
  ASSERT_EQ(add(ctx(), h, 3, DB_PRM,
                parm_record("T1", {{"SHARED1", "one"}, {"SHARED2", "mine"}, {"OWN", "x"}})), 0);
  EXPECT_TRUE(logged("KVXRB053I: Target T1", from));
  auto parms = std::make_unique<DB_TARGET_PARMS>();
  const char* key = "T1";
  ASSERT_EQ(db_get(ctx(), DB_PRM, 2, &key, parms.get(), sizeof *parms), 0);
  // Three parameters were sent and two remain. SHARED1 repeats the shared value "one" and is
  // dropped, while SHARED2 says "mine" instead of "two" and stays. OWN comes first although it was
  // sent last, so the entries are also sorted.
  ASSERT_EQ(parms->num_parms, 2);
  EXPECT_EQ(rh_test::text(bytes_of(parms->parm[0]), 0, 12), "OWN");
  EXPECT_EQ(rh_test::text(bytes_of(parms->parm[1]), 0, 12), "SHARED2");

  // With a keyword filter only the entries it names are stored.
  auto* filter = static_cast<CO_HW_FILTER*>(co_croca(ctx(), 22));
  bytes::field_put(filter->keyword[0], "CPU");
  filter->count = 1;
  // The keyword CPU lets CPU_TYPE and CPU_SPEED through although neither equals it, and DISK is
  // dropped. The count must shrink with the entries, from 3 to 2.
  ASSERT_EQ(add(ctx(), h, 3, DB_THW, hw_record("T1", {"CPU_TYPE", "DISK", "CPU_SPEED"})), 0);
  DB_TARGET_HW hw{};
  ASSERT_EQ(db_get(ctx(), DB_THW, 1, &key, &hw, sizeof hw), 0);
  ASSERT_EQ(hw.num_hw, 2);
  EXPECT_STREQ(hw.hw[0].name, "CPU_SPEED");  // sorted before the write
  EXPECT_STREQ(hw.hw[1].name, "CPU_TYPE");
}

TEST_F(AddEntryTest, LanValidationIsSwitchedOnOnlyFromATargetWithALanAddress) {
  add_target({"T4", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, 1, "", "127.0.0.4", ""});
  Bytes on = bytes_of(config());
  // Sets the LAN authorization field in a copy of the configuration record. The live configuration
  // stays at 0 until an add is accepted.
  bytes::store16le(on.data() + 66, 1);
  const uint32_t h4 = open({"T4", "OLGA", RB_CLIENT_CLI});
  ASSERT_NE(h4, 0u);
  const size_t from = log_size();
  EXPECT_EQ(add(ctx(), h4, 3, DB_CFG, on), RB_RC_OWN_NO_LAN);
  EXPECT_TRUE(logged("KVXRB033E: LAN authorization cannot be switched on from target T4", from));
  EXPECT_EQ(config().lan_auth, 0);
  const uint32_t hv = open({"T1", "VERA", RB_CLIENT_CLI});
  EXPECT_EQ(add(ctx(), hv, 3, DB_CFG, on), RB_RC_NOT_AUTH);
  // Same user and same record as in the first attempt, now from T1, so the target's LAN address
  // makes the difference. This case comes last because it changes the live configuration.
  const uint32_t h1 = open({"T1", "OLGA", RB_CLIENT_CLI});
  EXPECT_EQ(add(ctx(), h1, 3, DB_CFG, on), 0);
  EXPECT_EQ(config().lan_auth, 1);
}

TEST_F(AddEntryTest, AFocalPointNeedsRoomInTheFocalPointList) {
  auto* focal = static_cast<DB_FOCAL_LIST*>(co_croca(ctx(), 24));
  focal->max = 1;
  // The list is full with another target's entry, so FOCAL1 cannot reuse a place already its own.
  focal->count = 1;
  bytes::field_put(focal->entry[0].target_name, "ELSEWHERE");
  const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
  EXPECT_EQ(add(ctx(), h, 1, DB_TRG, new_target("FOCAL1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_RTFOCAL)),
            RB_RC_FOCAL_FULL);
  EXPECT_FALSE(has_target("FOCAL1"));
  // The list is the live one, so the higher limit takes effect at once, and the same record that
  // was refused now passes.
  focal->max = 2;
  EXPECT_EQ(add(ctx(), h, 1, DB_TRG, new_target("FOCAL1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_RTFOCAL)), 0);
}

class AddEntryTraceTest : public ConfigTest {
 protected:
  // The variable is set before the base class starts the environment and removed after it has
  // ended, so the trace level holds for the whole life of the session code.
  void SetUp() override {
    ::setenv("kvxitrc", "2", 1);  // the API trace lines at level 2
    ConfigTest::SetUp();
  }
  void TearDown() override {
    ConfigTest::TearDown();
    ::unsetenv("kvxitrc");
  }
};

TEST_F(AddEntryTraceTest, NoPasswordOfAUserOrTargetRecordReachesTheApiTrace) {
  const uint32_t h = open({"T1", "OLGA", RB_CLIENT_UI});  // T1 traces user interfaces
  ASSERT_NE(h, 0u);
  USER_DEFINITION u = user("ALICE");
  bytes::field_put(u.name, "NEWU");
  bytes::field_put(u.password, "usrsecr1");
  ASSERT_EQ(add(ctx(), h, 1, DB_USR, bytes_of(u)), 0);

  // Records in pieces that end inside the password field.
  auto pieces = [&](uint16_t type, const Bytes& record, size_t cut) {
    Bytes first = ae(h, {2, type, record, 1, 0, cut});
    ASSERT_EQ(call(first), 0);
    Bytes last = ae(h, {2, type, record, 4, cut, 0, u32(first, RB_OFF_ANCHOR)});
    ASSERT_EQ(call(last), 0);
  };
  bytes::field_put(u.password, "usrsecr2");
  // The cut splits the password into "usrse" and "cr2"; the target password below becomes "trg"
  // and "secr1". Every part has at least three bytes, long enough for the hex search at the end.
  pieces(DB_USR, bytes_of(u), offsetof(USER_DEFINITION, password) + 5);
  auto t = target("T3");
  bytes::field_put(t->fixed.password, "trgsecr1");
  pieces(DB_TRG, bytes_of(*t), offsetof(TRG_CNTL, password) + 3);

  const std::string api = msg_test::read_file(dir() / "kvxapi");
  // Proves that the calls were traced at all. With an empty trace, the searches below would pass
  // without showing anything.
  ASSERT_NE(api.find("RB_ADD_ENTRY Response"), std::string::npos);
  const std::string all = api + log() + msg_test::read_file(dir() / "kvxtrc1") + msg_test::read_file(dir() / "kvxtrc2");
  for (const std::string pwd : {"usrsecr1", "usrsecr2", "trgsecr1"}) {
    EXPECT_EQ(all.find(pwd), std::string::npos) << pwd;
    // Looks for the hex form of each run of three bytes, six runs for a password of eight. A
    // search for the whole password would miss a part left in the dump of one piece.
    for (size_t at = 0; at + 3 <= pwd.size(); ++at)
      EXPECT_EQ(api.find(hex_of(pwd.substr(at, 3))), std::string::npos) << pwd << " at " << at;
  }
}

}  // namespace
