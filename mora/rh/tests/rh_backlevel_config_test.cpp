// Release-1 configuration, authorization and request-list blocks and the
// release-3.1 lists: the record types a release-1 user interface is
// refused, each translator's block both ways against hand-built fixtures,
// the release-1.0 fix-ups of groups and configurations, and the 'LR' call
// whose widened rights end with it.
#include "mora/co/msg/rb_backlevel.h"
#include "mora/co/qentry.h"
#include "mora/db/db_request.h"
#include "mora/rb/rb_lists.h"
#include "mora/rh/tests/rh_backlevel_env.h"

namespace {

using namespace rh_test;

// Runs the translators that convert release-1 and release-3.1 blocks to the current layout and
// back, and checks single bytes and words at fixed offsets on both sides. Most tests use a Pair,
// which holds a client block and a current block: in() converts a request, the test then writes an
// answer into the current block, and out() converts it back. The release-1.0 fix-ups work on the
// client block alone, through the views of the Pair. Where session, rights or log matter,
// open_r11() first opens a session, and some tests send the whole block through rb_api_stub.
// Translators read the session from the connection of the context, so a changed client kind or
// right affects the calls after it.
class BackLevelConfigTest : public RhTest {
 protected:
  // A release-1.1 session of the user (without password) on T1, through
  // the stub: its handle.
  uint32_t open_r11(const std::string& user = "BOB") {
    // The buffer grows to the stub's full size while the length field says 240, the size of the
    // block the client sends. Level 1 beside version 1 makes it release 1.1. A failed open gives
    // 0, which callers must check before they go on.
    Bytes on = on_block(On("T1", user, RB_CLIENT_UI, 1));
    on.resize(RB_STUB_BUFFER, 0);
    bytes::store16le(on.data() + RB_OFF_LENGTH, 240);
    bytes::store32le(on.data() + RB_ON_LEVEL, 1);
    return rb_api_stub(ctx(), on.data()) == 0 ? u32(on, RB_OFF_HANDLE) : 0;
  }
  // Writes the kind straight into the open connection, so one session can play a user interface
  // and then an agent without a second 'ON'.
  void set_kind(uint16_t kind) { rbh_conn(ctx())->client_kind = kind; }
};

TEST_F(BackLevelConfigTest, UserInterfacesAreRefusedSomeTypes) {
  ASSERT_NE(open_r11(), 0u);
  // type_at is where the record type sits in the client's block: 174 for a list, 32 for the
  // others. The lists hold for user interfaces; an agent gets through with the refused types too.
  struct Case {
    RBH_TRANSLATOR t;
    uint16_t code;
    size_t type_at;
    std::vector<uint16_t> refused, served;
  } cases[] = {
      {rbh_trans_query_entry, RB_QUERY_ENTRY, 32, {0, 6, 8, 16, 31, 0xF100}, {4, 5, 22}},
      {rbh_trans_list_entry, RB_LIST_ENTRY, 174, {4, 6, 31, 0xF100}, {10, 0xF000}},
      {rbh_trans_add_entry, RB_ADD_ENTRY, 32, {4, 5}, {0, 6, 22}},
      {rbh_trans_update_auth, rb_code('U', 'A'), 32, {0, 4}, {}},
  };
  for (const Case& c : cases)
    for (uint16_t kind : {RB_CLIENT_UI, RB_CLIENT_AGENT}) {
      set_kind(kind);
      for (const auto* types : {&c.refused, &c.served})
        for (uint16_t type : *types) {
          SCOPED_TRACE(testing::Message() << c.code << " kind " << kind << " type " << type);
          Pair p(c.code, 4096, 29696);
          bytes::store16le(p.client.data() + c.type_at, type);
          // The pointer comparison tells which of the two lists the type came from. Type 4 in a
          // query is served to both kinds, while type 6 is refused to the user interface and
          // served to the agent.
          const bool refused = kind != RB_CLIENT_AGENT && types == &c.refused;
          EXPECT_EQ(p.in(c.t, ctx()), refused ? RB_RC_NOT_BUILT : 0);
          EXPECT_EQ(u16(p.current, 0) != 0, !refused);  // nothing copied when refused
        }
    }

  // The whole road: the refusal reaches the client with its message.
  set_kind(RB_CLIENT_UI);
  // The handle comes from the connection, because the one open_r11() returned was only checked.
  // The stub's return value is not looked at: the refusal has to arrive in the block's own return
  // code field, where the client reads it.
  Bytes qe = block(RB_QUERY_ENTRY, 4096, rbh_conn(ctx())->handle);
  qe.resize(RB_STUB_BUFFER, 0);
  const size_t from = log_size();
  rb_api_stub(ctx(), qe.data());
  EXPECT_EQ(u16(qe, RB_OFF_RC), RB_RC_NOT_BUILT);
  EXPECT_TRUE(logged("KVXRB169E", from));
}

TEST_F(BackLevelConfigTest, QueryEntryKeepsItsLayoutInABiggerBlock) {
  Pair p(RB_QUERY_ENTRY, 4096, 29696);
  // Each word holds its own offset, so a word that lands in the wrong place shows where it came
  // from.
  for (size_t i = 32; i < 44; i += 2) bytes::store16le(p.client.data() + i, static_cast<uint16_t>(i));
  put_text(p.client, 44, 64, "T1");
  p.client[4095] = 0x33;
  ASSERT_EQ(p.in(rbh_trans_query_entry, ctx()), 0);
  EXPECT_EQ(u16(p.current, RB_OFF_LENGTH), 29696);
  EXPECT_EQ(u16(p.current, 42), 42);
  EXPECT_EQ(text(p.current, 44, 64), "T1");
  EXPECT_EQ(p.current[4095], 0x33);

  // The word at 36 is the length of the data that starts at 44. With 100, bytes 44 to 143 go back
  // to the client, and the 0x55 at 144 must not.
  bytes::store16le(p.current.data() + 36, 100);  // the piece
  std::fill(p.current.begin() + 44, p.current.begin() + 144, 0x44);
  p.current[144] = 0x55;                            // beyond it
  ASSERT_EQ(p.out(rbh_trans_query_entry, ctx()), 0);
  EXPECT_EQ(u16(p.client, RB_OFF_LENGTH), 4096);
  EXPECT_EQ(u16(p.client, 36), 100);
  EXPECT_EQ(p.client[143], 0x44);
  EXPECT_EQ(p.client[144], 0);
  // This byte held 0x33 on the way in; the answer must not carry the request's old contents behind
  // the piece.
  EXPECT_EQ(p.client[4095], 0);
}

TEST_F(BackLevelConfigTest, ListEntryMovesItsWordsAndEntries) {
  Pair p(RB_LIST_ENTRY, 4096, 29696);
  put_text(p.client, 104, 64, "GRP1");
  // The five words move as one run from 170 in the client's block to 4280 in the current one, so
  // the type goes from 174 to 4284.
  const uint16_t words[] = {1, 3, 10, 50, 0};  // index, count, type, entry length, total
  for (size_t i = 0; i < 5; ++i) bytes::store16le(p.client.data() + 170 + 2 * i, words[i]);
  ASSERT_EQ(p.in(rbh_trans_list_entry, ctx()), 0);
  EXPECT_EQ(text(p.current, 104, 64), "GRP1");
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(u16(p.current, 4280 + 2 * i), words[i]) << i;

  // The entry length of 50 is still in the current block from the way in. Two entries therefore
  // make 100 bytes, which fill 180 to 279 of the client's block, and 280 stays zero.
  bytes::store16le(p.current.data() + RB_LE_COUNT, 2);
  bytes::store16le(p.current.data() + RB_LE_TOTAL, 7);
  std::fill(p.current.begin() + RB_LE_RECORDS, p.current.begin() + RB_LE_RECORDS + 100, 0x61);
  ASSERT_EQ(p.out(rbh_trans_list_entry, ctx()), 0);
  EXPECT_EQ(u16(p.client, RB_OFF_LENGTH), 4096);
  EXPECT_EQ(u16(p.client, 172), 2);
  EXPECT_EQ(u16(p.client, 178), 7);
  EXPECT_EQ(p.client[180], 0x61);
  EXPECT_EQ(p.client[279], 0x61);
  EXPECT_EQ(p.client[280], 0);
}

TEST_F(BackLevelConfigTest, AddEntryOfHardwareCarriesItsParameters) {
  Pair p(RB_ADD_ENTRY, 4096, 29696);
  bytes::store16le(p.client.data() + 32, 11);
  put_text(p.client, 42, 64, "T1");
  // The count at 106 limits the copy. Two parameters of 162 bytes from 110 end at 433, so the 0x71
  // at 434 belongs to no counted parameter and must not reach the current block.
  bytes::store16le(p.client.data() + 106, 2);
  std::fill(p.client.begin() + 110, p.client.begin() + 110 + 2 * 162, 0x70);
  p.client[110 + 2 * 162] = 0x71;  // a third parameter not counted
  ASSERT_EQ(p.in(rbh_trans_add_entry, ctx()), 0);
  EXPECT_EQ(u16(p.current, 32), 11);
  EXPECT_EQ(text(p.current, 42, 64), "T1");
  EXPECT_EQ(u16(p.current, 106), 2);
  EXPECT_EQ(p.current[110 + 2 * 162 - 1], 0x70);
  EXPECT_EQ(p.current[110 + 2 * 162], 0);
}

TEST_F(BackLevelConfigTest, Release10SeesTheConfigurationsItKnows) {
  // Configurations 4 and 5 are shown as 3 and 1, while 3 and 0 pass unchanged.
  struct Case {
    uint8_t stored, shown;
  } cases[] = {{4, 3}, {5, 1}, {3, 3}, {0, 0}};
  for (const Case& c : cases) {
    Pair p(RB_QUERY_ENTRY, 4096, 29696);
    bytes::store16le(p.client.data() + 32, 0);
    // A piece of 86 bytes is just long enough to hold the configuration, which is byte 85 of the
    // record. The record starts at 44 in a query block, but at 42 in an add block and at 180 in a
    // list block.
    bytes::store16le(p.client.data() + 36, 86);
    p.client[44 + 85] = c.stored;
    RBH_CLIENT_BLOCK cb = p.views();
    EXPECT_EQ(rbh_trans_qe_out(ctx(), cb, RBH_OUT), 0);
    EXPECT_EQ(p.client[44 + 85], c.shown) << int{c.stored};
  }
}

// A release-1.0 administrator who saves the base configuration of a
// remote-administration server leaves its configuration as it is; listing
// it back shows the one release 1 knows.
TEST_F(BackLevelConfigTest, Release10KeepsARemoteAdministrationConfiguration) {
  // The stored value survives when the client sends back what it was shown for it: 5 is shown as
  // 1, so a sent 1 saves 5. With 2 stored, a sent 1 is a real change and is saved as 1.
  struct Case {
    uint8_t stored, sent, saved;
  } cases[] = {{5, 1, 5}, {4, 3, 4}, {2, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.stored});
    config().configuration = c.stored;
    Pair p(RB_ADD_ENTRY, 4096, 29696);
    bytes::store16le(p.client.data() + 32, 0);
    bytes::store16le(p.client.data() + 34, 100);
    p.client[42 + 85] = c.sent;
    RBH_CLIENT_BLOCK cb = p.views();
    ASSERT_EQ(rbh_trans_ae_in(ctx(), cb, RBH_IN), 0);
    EXPECT_EQ(p.client[42 + 85], c.saved);
  }
  Pair le(RB_LIST_ENTRY, 4096, 29696);
  bytes::store16le(le.client.data() + 174, 0);
  bytes::store16le(le.client.data() + 176, 4640);
  le.client[180 + 85] = 5;
  RBH_CLIENT_BLOCK cb = le.views();
  ASSERT_EQ(rbh_trans_le_out(ctx(), cb, RBH_OUT), 0);
  EXPECT_EQ(le.client[180 + 85], 1);  // BASE
}

TEST_F(BackLevelConfigTest, AnAgentsAuthorizationUpdateIsCopiedAsItCame) {
  ASSERT_NE(open_r11(), 0u);
  set_kind(RB_CLIENT_AGENT);
  // The same call is refused to a user interface. For an agent, 172 bytes are copied and the
  // length field keeps the client's 200 instead of taking the size of the current block.
  Pair p(rb_code('U', 'A'), 200, 29696);
  std::fill(p.client.begin() + 28, p.client.begin() + 200, 0x41);
  ASSERT_EQ(p.in(rbh_trans_update_auth, ctx()), 0);
  EXPECT_EQ(p.current[171], 0x41);
  EXPECT_EQ(p.current[172], 0);  // release 1 has 172 bytes
  EXPECT_EQ(u16(p.current, RB_OFF_LENGTH), 200);
}

TEST_F(BackLevelConfigTest, Release10CannotHoldBigRemoteOrDynamicGroups) {
  // The limit is 118 members: 119 is refused on the first piece of the query. A group type of
  // 0x80, or record type 31, is refused even with 5 members.
  struct Case {
    uint16_t type, members;
    uint8_t group_type;
    uint16_t list_flags, rc;
    const char* message;
  } cases[] = {
      {6, 118, 0, 1, 0, nullptr},      {6, 119, 0, 1, 0x2003, "KVXRB104E"},
      {6, 119, 0, 2, 0, nullptr},      // a later piece of the query
      {6, 5, 0x80, 1, 0x2003, "KVXRB108E"},
      {31, 5, 0, 1, 0x2003, "KVXRB108E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.members << " " << int{c.group_type});
    Pair p(RB_QUERY_ENTRY, 4096, 29696);
    bytes::store16le(p.client.data() + RB_OFF_LIST_FLAGS, c.list_flags);
    bytes::store16le(p.client.data() + 32, c.type);
    bytes::store16le(p.client.data() + 34, 300);
    put_text(p.client, 44, 64, "GRP1");
    // Offsets 144 and 148 count from the start of the group record, which begins at 44. They are
    // looked at only in the piece that holds the start of the record, hence the case with list
    // flags 2.
    p.client[44 + 144] = c.group_type;
    bytes::store16le(p.client.data() + 44 + 148, c.members);
    const size_t from = log_size();
    RBH_CLIENT_BLOCK cb = p.views();
    EXPECT_EQ(rbh_trans_qe_out(ctx(), cb, RBH_OUT), c.rc);
    // The refusal is both returned and written into the client's block.
    EXPECT_EQ(u16(p.client, RB_OFF_RC), c.rc);
    // The two messages are worded differently, so either text is accepted after the expected
    // message number.
    if (c.message) {
      EXPECT_TRUE(logged(std::string(c.message) + ": Group GRP1", from) ||
                  logged(std::string(c.message) + ": A client of release 1.0 cannot open group GRP1", from));
    }
  }
}

// UA_CM_ACT, which release 1.0 does not know, follows UA_CM_INSTALL where
// the client switched that, and keeps its stored value elsewhere.
TEST_F(BackLevelConfigTest, Release10UserConfigurationKeepsItsActivateBits) {
  // Three levels of 8 bytes each, with the bits in byte 2 of a level: 0x1 is install and 0x8 is
  // activate.
  uint8_t stored[24] = {};
  stored[2] = 0x8;        // level 0: activate on, install off
  stored[8 + 2] = 0x0;    // level 1: both off
  stored[16 + 2] = 0x9;   // level 2: both on
  // The record is read without a key. An existing one is replaced, which db_put reports with its
  // own code, so that code counts as success here.
  const uint16_t put = db_put(ctx(), DB_UCF, 0, nullptr, stored, sizeof stored);
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
  Pair p(RB_ADD_ENTRY, 4096, 29696);
  bytes::store16le(p.client.data() + 32, 8);
  bytes::store16le(p.client.data() + 34, 24);
  p.client[42 + 2] = 0x0;       // install unchanged: activate as stored (on)
  p.client[42 + 8 + 2] = 0x1;   // install switched on: activate on
  // The activate bit the client sends is not believed: 0x8 arrives, but install went from on to
  // off against the stored 0x9, so the result is 0x0.
  p.client[42 + 16 + 2] = 0x8;  // install switched off: activate off
  RBH_CLIENT_BLOCK cb = p.views();
  ASSERT_EQ(rbh_trans_ae_in(ctx(), cb, RBH_IN), 0);
  EXPECT_EQ(p.client[42 + 2], 0x8);
  EXPECT_EQ(p.client[42 + 8 + 2], 0x9);
  EXPECT_EQ(p.client[42 + 16 + 2], 0x0);
}

// A release-1 request list is the session target's requests of every
// user, as a current 'LS' called with the right to see them: CAROL, who may
// list her own requests only, sees ALICE's, and her session keeps its own
// rights after the call.
TEST_F(BackLevelConfigTest, RequestListWidensTheRightsForItsCallOnly) {
  add_profile("RQOWN", {1, 0, 1, 0, 1, 0, 0, 0, 0});
  add_user("CAROL", "", "RQOWN", 3, false, {"T1"});
  const uint32_t handle = open_r11("CAROL");
  ASSERT_NE(handle, 0u);
  // The first half checks the 'LS' request built from an empty 'LR' block; the second half sends
  // an 'LR' through the stub and reads the answer.
  Pair p(rb_code('L', 'R'), 4096, 29696);
  RBH_CLIENT_BLOCK cb = p.views();
  rh::Block cur(p.current.data(), p.current.size());
  ASSERT_EQ(rbh_trans_list_req(ctx(), cb, cur, RBH_IN), 0);
  EXPECT_EQ(u16(p.current, 0), rb_code('L', 'S'));
  EXPECT_EQ(u16(p.current, RB_OFF_LENGTH), 29696);
  EXPECT_EQ(text(p.current, 28, 16), "*");
  EXPECT_EQ(text(p.current, 196, 64), "T1");
  EXPECT_EQ(u32(p.current, 264), 0xFFFFFFFFu);
  EXPECT_EQ(u16(p.current, 280), 96);
  EXPECT_EQ(u16(p.current, RB_LS_COUNT), 1);
  EXPECT_EQ(u16(p.current, RB_LS_TYPE), 21);
  EXPECT_EQ(u16(p.current, RB_LS_ENTRY_LEN), 2092);

  // ALICE's request for T1.
  for (int32_t db_id : {DB_RQT, DB_RQF}) {
    // Both records begin with the same 104 bytes: user, server, sequence number and function name.
    // The target record then adds server and target.
    std::vector<uint8_t> rec(db_id == DB_RQT ? sizeof(DB_TARGET_SUBREQ) : sizeof(DB_SUBREQ), 0);
    put_text(rec, 0, 16, "ALICE");
    put_text(rec, 16, 64, "ws1");
    bytes::store32le(rec.data() + 80, 77);
    put_text(rec, 88, 16, "F1");
    if (db_id == DB_RQT) {
      put_text(rec, 104, 64, "ws1");
      put_text(rec, 168, 64, "T1");
    }
    // The key fields lead the record, so the record itself serves as the key.
    void* key = rec.data();
    ASSERT_EQ(db_put(ctx(), db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size())), 0) << db_id;
  }
  // The right 0x400000 must be off before the call. Otherwise ALICE's request could be listed
  // through CAROL's own rights, and the comparison at the end would prove nothing.
  const uint32_t rights = rbh_conn(ctx())->auth;
  ASSERT_EQ(rights & 0x400000, 0u);
  Bytes lr = block(rb_code('L', 'R'), 4096, handle);
  lr.resize(RB_STUB_BUFFER, 0);
  rb_api_stub(ctx(), lr.data());
  EXPECT_EQ(u16(lr, 0), rb_code('L', 'R'));
  EXPECT_EQ(u16(lr, RB_OFF_LENGTH), 4096);
  EXPECT_EQ(text(lr, 28, 64), "T1");
  // The single entry starts at 100, and its sequence number 12 bytes in tells that it is ALICE's.
  ASSERT_EQ(u16(lr, 92), 1) << u16(lr, RB_OFF_RC);
  EXPECT_EQ(u16(lr, 94), 1604);
  EXPECT_EQ(u32(lr, 100 + 12), 77u);  // ALICE's request
  EXPECT_EQ(rbh_conn(ctx())->auth, rights);
}

// Each request target record of the answer becomes a back-level entry,
// completed from its function record.
TEST_F(BackLevelConfigTest, RequestListAnswersFromTheFunctionRecord) {
  ASSERT_NE(open_r11(), 0u);
  std::vector<uint8_t> funct(10204, 0);
  put_text(funct, 0, 16, "ALICE");                // request id: user, server, sequence
  put_text(funct, 16, 64, "ws1");
  bytes::store32le(funct.data() + 80, 77);
  put_text(funct, 88, 16, "F1");                  // function name
  bytes::store16le(funct.data() + 5384, 2027);    // submitted
  put_text(funct, 5320, 64, "ORIGSRV");
  // These offsets count from 104, behind the request id and function name. The three names keep
  // their distances in the answer, each 290 lower: 806 becomes 516, 894 becomes 604 and 972
  // becomes 682.
  put_text(funct, 104 + 806 + 11, 65, "APP.FETCH");
  put_text(funct, 104 + 894 + 11, 65, "APP.STORE");
  put_text(funct, 104 + 972 + 11, 65, "APP.DEL");
  std::fill(funct.begin() + 104 + 1196, funct.begin() + 104 + 1196 + 456, 0x3C);
  void* key = funct.data();
  const uint16_t put = db_put(ctx(), DB_RQF, 0, &key, funct.data(), static_cast<uint32_t>(funct.size()));
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;

  Pair p(rb_code('L', 'R'), 4096, 29696);
  bytes::store16le(p.current.data() + RB_LS_COUNT, 1);
  bytes::store16le(p.current.data() + RB_LS_ENTRY_LEN, 2092);
  uint8_t* t = p.current.data() + RB_LS_ENTRIES;
  // The first 104 bytes are the key of the function record, by which the translator finds it. The
  // type, the word at 500 and the completion date come from the target record itself.
  std::copy(funct.begin(), funct.begin() + 104, t);
  bytes::store16le(t + 232, Q_INSTALL_REQ);
  bytes::store32le(t + 500, 0x41);
  bytes::store16le(t + 512, 2028);               // completion
  ASSERT_EQ(p.out(rbh_trans_list_req, ctx()), 0);
  EXPECT_EQ(u16(p.client, 0), rb_code('L', 'R'));
  EXPECT_EQ(u16(p.client, 92), 1);
  const size_t e = 100;
  EXPECT_EQ(u32(p.client, e + 12), 77u);
  EXPECT_EQ(u16(p.client, e + 20), 2027);
  EXPECT_EQ(u16(p.client, e + 28), 2028);
  EXPECT_EQ(u16(p.client, e + 52), Q_INSTALL_REQ);
  EXPECT_EQ(u32(p.client, e + 56), 0x41u);
  EXPECT_EQ(text(p.client, e + 60, 64), "ORIGSRV");
  EXPECT_EQ(text(p.client, e + 516 + 11, 65), "APP.FETCH");
  EXPECT_EQ(text(p.client, e + 604 + 11, 65), "APP.STORE");
  EXPECT_EQ(text(p.client, e + 682 + 11, 65), "APP.DEL");
  EXPECT_EQ(p.client[e + 1000], 0x3C);
  EXPECT_EQ(p.client[e + 1455], 0x3C);
  // No target name was written into the target record, so T1 in these three places is the
  // session's target.
  for (size_t at : {size_t{124}, size_t{188}, size_t{870}}) EXPECT_EQ(text(p.client, e + at, 64), "T1") << at;
}

TEST_F(BackLevelConfigTest, Release31ListsMoveTheirWords) {
  struct Case {
    // words31 and entries31 are offsets in the release-3.1 block, the others offsets in the
    // current one. A list of entries has five words, index first; a request list has three, count
    // first.
    RBH_TRANSLATOR t;
    uint16_t code;
    size_t words31, words, nwords, entries31, entries, count, length;
  } cases[] = {
      {rbh_31_list_entry, RB_LIST_ENTRY, 560, 4280, 5, 570, RB_LE_RECORDS, RB_LE_COUNT, RB_LE_RECLEN},
      {rbh_31_list_entries, rb_code('L', 'S'), 560, RB_LS_COUNT, 3, 568, RB_LS_ENTRIES, RB_LS_COUNT, RB_LS_ENTRY_LEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Pair p(c.code, 29696, 35840);
    put_text(p.client, 28, 64, "T*");
    p.client[559] = 0x5C;
    for (size_t i = 0; i < c.nwords; ++i) bytes::store16le(p.client.data() + c.words31 + 2 * i, uint16_t(i + 1));
    // This filler lies where the current layout keeps its added selections. The bytes before 560
    // are copied straight, so a copy that ran on would leave 0x99 in those selections and narrow
    // or spoil the list.
    std::fill(p.client.begin() + 600, p.client.begin() + 4280, 0x99);  // release-3.1 entries area
    ASSERT_EQ(p.in(c.t, ctx()), 0);
    EXPECT_EQ(u16(p.current, RB_OFF_LENGTH), 35840);
    EXPECT_EQ(p.current[559], 0x5C);
    EXPECT_EQ(p.current[560], 0);   // selections release 3.1 does not know
    EXPECT_EQ(p.current[4279], 0);
    for (size_t i = 0; i < c.nwords; ++i) EXPECT_EQ(u16(p.current, c.words + 2 * i), i + 1) << i;

    // The answer: 10 entries of 100 bytes.
    bytes::store16le(p.current.data() + c.count, 10);
    bytes::store16le(p.current.data() + c.length, 100);
    // The send length is handed over as it stands, not worked out again from the entries.
    bytes::store16le(p.current.data() + RB_OFF_SEND_LENGTH, 1234);
    std::fill(p.current.begin() + c.entries, p.current.begin() + c.entries + 1000, 0x65);
    ASSERT_EQ(p.out(c.t, ctx()), 0);
    EXPECT_EQ(u16(p.client, RB_OFF_LENGTH), 29696);
    EXPECT_EQ(u16(p.client, RB_OFF_SEND_LENGTH), 1234);
    // The count is the second word of 'LE', behind the index, and the first word of 'LS'.
    EXPECT_EQ(u16(p.client, c.code == RB_LIST_ENTRY ? 562 : 560), 10);
    EXPECT_EQ(p.client[c.entries31], 0x65);
    EXPECT_EQ(p.client[c.entries31 + 999], 0x65);
    // Ten entries of 100 bytes end at offset 999 of the entries area, and nothing may follow them.
    EXPECT_EQ(p.client[c.entries31 + 1000], 0);
  }
}

}  // namespace
