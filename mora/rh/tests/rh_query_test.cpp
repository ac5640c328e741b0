// 'QE': records in pieces under the session's anchor, the rights by record
// type, the composed records (an agent's merged parameters, the DSU key) and
// the API trace of records that hold passwords.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mora/db/db_trgcfg.h"
#include "mora/rh/tests/rh_testenv.h"

namespace {

using namespace rh_test;

constexpr uint16_t kBlockLen = 29696;

struct Query {
  uint16_t type;
  uint16_t length;
  std::string key0;
  std::string key1 = "";
  uint16_t key_no = 1;
};

class QueryTest : public RhTest {
 protected:
  void SetUp() override {
    ::setenv("kvxitrc", "2", 1);
    RhTest::SetUp();
    if (IsSkipped()) return;
    add_profile("NONE", {0, 0, 0, 0, 0, 0, 0, 0, 0});
    add_user("NORA", "", "NONE", 3, true, {});
    std::memcpy(db_test::cntl()->local_ren, "NETWS\0\0\0", 8);
  }
  void TearDown() override {
    RhTest::TearDown();
    ::unsetenv("kvxitrc");
  }
  // A session on T1 (or as the agent of T1) with its passwords proved.
  uint32_t session(const std::string& user, uint16_t kind = RB_CLIENT_UI) {
    const uint32_t h = open(On(kind == RB_CLIENT_AGENT ? "T1" : "T3", user, kind));
    EXPECT_NE(h, 0u);
    if (user == "ALICE") {
      EXPECT_EQ(prove(h, kPwdAlice, RB_NOPW_FLG), 0);
    }
    if (kind == RB_CLIENT_AGENT) {
      EXPECT_EQ(prove(h, RB_NOPW_FLG, kPwdT1), 0);
    }
    return h;
  }
  Bytes first(uint32_t h, const Query& q, uint16_t piece, uint16_t flags = 1) {
    // Room for the keys and the piece, as a client sizes its block.
    const auto len = static_cast<uint16_t>(std::min<uint32_t>(kBlockLen, RB_QE_DATA + std::max<uint16_t>(piece, 128)));
    Bytes b = block(RB_QUERY_ENTRY, len, h);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, flags);
    bytes::store16le(b.data() + RB_QE_REC_TYPE, q.type);
    bytes::store16le(b.data() + RB_QE_REC_SIZE, q.length);
    bytes::store16le(b.data() + RB_QE_WANTED, piece);
    bytes::store16le(b.data() + RB_QE_KEY_KIND, q.key_no);
    bytes::store16le(b.data() + RB_QE_KEY_OFF2, 64);
    put_text(b, RB_QE_DATA, 64, q.key0);
    put_text(b, RB_QE_DATA + 64, 64, q.key1);
    return b;
  }
  // The next call on the answer of the previous one, as a client sends it.
  static void next(Bytes& b, uint16_t piece) {
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2);
    bytes::store16le(b.data() + RB_QE_WANTED, piece);
  }
  // The whole record through calls of `piece` bytes: its bytes and the
  // answers' list flags.
  uint16_t read(uint32_t h, const Query& q, uint16_t piece, Bytes& record, std::vector<uint16_t>* flags = nullptr) {
    Bytes b = first(h, q, piece);
    for (;;) {
      const uint16_t rc = call(b);
      if (rc != 0) return rc;
      const uint16_t got = u16(b, RB_QE_WANTED);
      EXPECT_EQ(u16(b, RB_OFF_SEND_LENGTH), RB_QE_DATA + got);
      record.insert(record.end(), b.begin() + RB_QE_DATA, b.begin() + RB_QE_DATA + got);
      const uint16_t f = u16(b, RB_OFF_LIST_FLAGS);
      if (flags) flags->push_back(f);
      if (f & 4) {
        EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
        return 0;
      }
      EXPECT_NE(u32(b, RB_OFF_ANCHOR), 0u);
      next(b, piece);
    }
  }
  Bytes stored_target(const std::string& name) {
    Bytes rec(sizeof(DB_TARGET_CONFIG));
    const char* key = name.c_str();
    EXPECT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.data(), static_cast<uint32_t>(rec.size())), 0);
    return rec;
  }
  void put_parms(int32_t db_id, const std::string& name, const std::vector<std::pair<std::string, std::string>>& v) {
    auto p = std::make_unique<DB_TARGET_PARMS>();
    std::memset(p.get(), 0, sizeof *p);
    bytes::field_put(p->target_name, name);
    p->num_parms = static_cast<uint16_t>(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      bytes::field_put(p->parm[i].name, v[i].first);
      bytes::field_put(p->parm[i].value, v[i].second);
    }
    const char* key = p->target_name;
    const uint16_t rc = db_put(ctx(), db_id, 1, &key, p.get(), sizeof *p);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
};

TEST_F(QueryTest, TargetRecordComesInPiecesOfTheSizeAsked) {
  const uint32_t h = session("ALICE");
  Bytes want = stored_target("T1");
  // less its stored password, which a user's session never gets
  std::fill(want.begin() + 168, want.begin() + 184, 0);
  struct Case {
    uint16_t piece;
    std::vector<uint16_t> flags;
  };
  for (const Case& c : {Case{29652, {5}}, Case{10000, {1, 2, 6}}}) {
    SCOPED_TRACE(c.piece);
    Bytes got;
    std::vector<uint16_t> flags;
    ASSERT_EQ(read(h, {DB_TRG, 21724, "T1"}, c.piece, got, &flags), 0);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(got, want);
  }
  // List flags 0 are a single call.
  Bytes single = first(h, {DB_TRG, 21724, "T1"}, 29652, 0);
  EXPECT_EQ(call(single), 0);
  EXPECT_EQ(u16(single, RB_OFF_LIST_FLAGS), 5);
  // The DSU name (network name and short name) finds the same record.
  Bytes by_dsu;
  ASSERT_EQ(read(h, {DB_TRG, 21724, "NETWS", "T1", 2}, 29652, by_dsu), 0);
  EXPECT_EQ(by_dsu, want);
}

TEST_F(QueryTest, ContinuationNeedsTheSessionsLiveRecordCopy) {
  const uint32_t h = session("ALICE");
  Bytes b = first(h, {DB_TRG, 21724, "T1"}, 10000);
  ASSERT_EQ(call(b), 0);
  const uint32_t anchor = u32(b, RB_OFF_ANCHOR);
  // A made-up anchor, or one of another session, is refused; the copy stays.
  Bytes forged = b;
  next(forged, 10000);
  bytes::store32le(forged.data() + RB_OFF_ANCHOR, anchor + 32);
  EXPECT_EQ(call(forged), RB_RC_BAD_ANCHOR);
  CO_CTX other = new_task("rhother");
  const uint32_t h2 = open(On("T1", "BOB"), other);
  ASSERT_NE(h2, 0u);
  Bytes foreign = b;
  next(foreign, 10000);
  bytes::store32le(foreign.data() + RB_OFF_HANDLE, h2);
  EXPECT_EQ(call(foreign, other), RB_RC_BAD_ANCHOR);
  coi_term_task(other, 0);
  // Released early by a last call, then refused.
  next(b, 10000);
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2 | 4);
  EXPECT_EQ(call(b), 0);
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
  next(b, 10000);
  bytes::store32le(b.data() + RB_OFF_ANCHOR, anchor);
  EXPECT_EQ(call(b), RB_RC_BAD_ANCHOR);
}

TEST_F(QueryTest, RightsByRecordType) {
  const uint32_t nora = session("NORA");
  struct Case {
    const char* what;
    Query q;
    uint16_t rc;
  };
  const Case cases[] = {
      {"own user", {DB_USR, 1236, "NORA"}, 0},
      {"another user", {DB_USR, 1236, "BOB"}, RB_RC_NOT_AUTH},
      {"own profile", {DB_APR, 28, "NONE"}, 0},
      {"another profile", {DB_APR, 28, "ADMIN"}, RB_RC_NOT_AUTH},
      {"access keys", {DB_TAK, 2432, ""}, 0},
      {"a target", {DB_TRG, 192, "T1"}, RB_RC_NOT_AUTH},
      {"products: agents only", {DB_PRD, 64, "X"}, RB_RC_NOT_AUTH},
      {"no such type", {99, 64, "X"}, RB_RC_NOT_AUTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = first(nora, c.q, 29652);
    const uint16_t rc = call(b);
    if (c.rc == 0) {
      EXPECT_TRUE(rc == 0 || rc == DBE_NOT_FOUND) << std::hex << rc;
    } else {
      EXPECT_EQ(rc, c.rc);
    }
    if (c.rc != 0) {
      EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
    }
  }
  Bytes own;
  ASSERT_EQ(read(nora, {DB_USR, 1236, "NORA"}, 29652, own), 0);
  EXPECT_EQ(text(own, 0, 16), "NORA");
}

TEST_F(QueryTest, TargetAccessKeyIsTestedOnEveryPiece) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  const char* key = "T1";
  ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
  rec->fixed.trg_acc_keys = 0x8;  // ALICE owns 0x5
  key = rec->fixed.target_name;
  ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), DBE_REPLACED);
  const uint32_t h = session("ALICE");
  Bytes b = first(h, {DB_TRG, 21724, "T1"}, 10000);
  EXPECT_EQ(call(b), RB_RC_TAK);
  EXPECT_EQ(u16(b, RB_QE_WANTED), 0);
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
  EXPECT_EQ(text(b, RB_QE_DATA, 64), "T1") << "nothing of the record is copied";
}

TEST_F(QueryTest, AgentGetsItsParametersMergedWithSharedTokens) {
  put_parms(DB_SHT, "ws1", {{"A", "shared-a"}, {"B", "shared-b"}});
  put_parms(DB_PRM, "T1", {{"B", "own-b"}, {"C", "own-c"}});
  const uint32_t h = session("", RB_CLIENT_AGENT);
  Bytes rec;
  ASSERT_EQ(read(h, {DB_PRM, 6268, "T1"}, 29652, rec), 0);
  ASSERT_EQ(rec.size(), 6268u);
  EXPECT_EQ(text(rec, 0, 64), "T1");
  ASSERT_EQ(u16(rec, 64), 3);
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) got.push_back(text(rec, 68 + i * 62, 12) + "=" + text(rec, 68 + i * 62 + 12, 50));
  EXPECT_EQ(got, (std::vector<std::string>{"A=shared-a", "B=own-b", "C=own-c"}));
  // A user reads the stored parameters as they are.
  const uint32_t alice = session("ALICE");
  Bytes plain;
  ASSERT_EQ(read(alice, {DB_PRM, 6268, "T1"}, 29652, plain), 0);
  EXPECT_EQ(u16(plain, 64), 2);
  // Type 26 opens to the agent's session.
  Bytes products = first(alice, {DB_PRD, 64, "X"}, 29652);
  EXPECT_EQ(call(products), RB_RC_NOT_AUTH);
}

// The bytes of every block that the API trace file dumps, record by record.
std::vector<Bytes> dumped_blocks(const std::string& api) {
  std::vector<Bytes> out;
  std::istringstream in(api);
  for (std::string line; std::getline(in, line);) {
    if (line.find("KVXRB001I") != std::string::npos) {
      out.emplace_back();
      continue;
    }
    if (out.empty() || line.size() < 10 || line.compare(0, 8, std::string(8, ' ')) == 0) continue;
    if (line.find_first_not_of("0123456789abcdef") != 8) continue;
    std::istringstream hex(line.substr(9, 48));
    for (std::string byte; hex >> byte;) out.back().push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  }
  return out;
}

TEST_F(QueryTest, TracedQueriesLeaveNoStoredPasswordInTheApiFile) {
  // T1 traces client kinds 1 and 2; ALICE works from T1 here. The API
  // trace file keeps every record.
  config().api_log_size = 0;
  const uint32_t h = open(On("T1", "ALICE"));
  ASSERT_NE(h, 0u);
  ASSERT_EQ(prove(h, kPwdAlice, RB_NOPW_FLG), 0);
  USER_DEFINITION alice{};
  const char* key = "ALICE";
  ASSERT_EQ(db_get(ctx(), DB_USR, 1, &key, &alice, sizeof alice), 0);
  const Bytes user_hash(alice.password, alice.password + 16);
  const Bytes target = stored_target("T1");
  const Bytes target_hash(target.begin() + 168, target.begin() + 184);
  // Pieces that cut through the password fields and pieces that hold them whole.
  for (uint16_t piece : {27, 29652}) {
    Bytes rec;
    ASSERT_EQ(read(h, {DB_USR, 1236, "ALICE"}, piece, rec), 0);
    EXPECT_EQ(Bytes(rec.begin() + 20, rec.begin() + 36), user_hash) << "the client gets the record whole";
  }
  for (uint16_t piece : {100, 170, 29652}) {
    Bytes rec;
    ASSERT_EQ(read(h, {DB_TRG, 21724, "T1"}, piece, rec), 0);
  }
  // A first call whose keys are the client's own record.
  Bytes b = first(h, {DB_USR, 1236, "ALICE"}, 29652);
  std::memcpy(b.data() + RB_QE_DATA + 20, alice.password, 16);
  ASSERT_EQ(call(b), 0);

  const std::vector<Bytes> blocks = dumped_blocks(msg_test::read_file(dir() / "kvxapi"));
  ASSERT_GT(blocks.size(), 20u);
  for (const Bytes& hash : {user_hash, target_hash}) {
    // Any 6 bytes of a hash are enough to say that it leaked.
    for (size_t at = 0; at + 6 <= hash.size(); at += 5) {
      const Bytes part(hash.begin() + at, hash.begin() + at + 6);
      for (const Bytes& d : blocks) EXPECT_EQ(std::search(d.begin(), d.end(), part.begin(), part.end()), d.end());
    }
  }
}

// A target's stored password hash is the server's alone: a user's session
// that may read every target gets the records without it, whole or in
// pieces that cut through the field; the agent of the target still reads
// its own record as it stands.
TEST_F(QueryTest, AUsersSessionNeverGetsATargetsPasswordHash) {
  const Bytes stored = stored_target("T1");
  const Bytes hash(stored.begin() + 168, stored.begin() + 184);
  ASSERT_NE(hash, Bytes(16, 0));
  struct Case {
    const char* what;
    uint16_t kind;
    bool hidden;
  } cases[] = {{"the administrator's GUI", RB_CLIENT_UI, true},
               {"the command line", RB_CLIENT_CLI, true},
               {"the target's own agent", RB_CLIENT_AGENT, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t h = session("ALICE", c.kind);
    const Bytes now = stored_target("T1");  // an agent's session marks the status part
    for (uint16_t piece : {uint16_t(170), uint16_t(29652)}) {
      Bytes rec;
      ASSERT_EQ(read(h, {DB_TRG, 21724, "T1"}, piece, rec), 0);
      ASSERT_EQ(rec.size(), stored.size());
      EXPECT_EQ(Bytes(rec.begin() + 168, rec.begin() + 184), c.hidden ? Bytes(16, 0) : hash) << piece;
      EXPECT_TRUE(std::equal(rec.begin() + 184, rec.end(), now.begin() + 184)) << "the rest as stored";
    }
  }
}

}  // namespace
