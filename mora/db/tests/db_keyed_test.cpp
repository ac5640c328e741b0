// Keyed record access over the real keyed files through the logical-record
// layer: get, put (added or replaced), delete, the key lists, lists continued
// across calls through DB_LIST_CB, and the alternate-key lists of the
// request file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mora/db/db_keyed.h"
#include "mora/db/tests/db_keyed_env.h"

namespace db_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUserLen = 228;  // a users structure with room for 4 target names
constexpr uint32_t kUsersKeyLen = 24;

// A users record: name, a description, no target names.
Bytes user(const std::string& name, const std::string& description) {
  Bytes s(kUserLen, 0);
  std::memcpy(s.data(), name.data(), name.size());
  std::memcpy(s.data() + 40, description.data(), description.size());
  return s;
}
// Its file key: record type, name, piece number.
Bytes user_key(const std::string& name) {
  Bytes k(kUsersKeyLen, 0);
  const uint32_t db_id = DB_USR;
  std::memcpy(k.data(), &db_id, 4);
  std::memcpy(k.data() + 4, name.data(), name.size());
  return k;
}
std::string name_of(const Bytes& s, size_t at = 0, size_t width = 16) {
  return std::string(reinterpret_cast<const char*>(s.data() + at), strnlen(reinterpret_cast<const char*>(s.data() + at), width));
}

class KeyedTest : public ServerDbTest {
 protected:
  void SetUp() override {
    ServerDbTest::SetUp();
    ASSERT_EQ(add_target(ctx(), "SRV1"), 0);
    ASSERT_EQ(add_target(ctx(), "SRV2"), 0);
    ASSERT_EQ(add_target(ctx(), "TRG1", "SRV1"), 0);
    ASSERT_EQ(add_target(ctx(), "TRG2", "SRV1"), 0);
    attach();
  }
  void TearDown() override {
    attached_.reset();
    ServerDbTest::TearDown();
  }
  void attach() {
    attached_ = std::make_unique<Attached>(ctx());
    ASSERT_EQ(attached_->rc(), 0);
  }
  idxfp* users() { return db_tcb(ctx())->users; }
  idxfp* userreq() { return db_tcb(ctx())->userreq; }

  uint16_t put_user(const std::string& name, const std::string& description) {
    Bytes key = user_key(name), s = user(name, description);
    return put_keyed(ctx(), DB_USR, users(), key.data(), s.data(), kUserLen);
  }

  std::unique_ptr<Attached> attached_;
};

TEST_F(KeyedTest, PutAddsThenReplacesAndTheRecordHoldsOnlyTheNewContents) {
  EXPECT_EQ(put_user("ANNA", std::string(59, 'd')), 0);
  EXPECT_EQ(put_user("ANNA", "short"), DBE_REPLACED);
  Bytes key = user_key("ANNA"), got(kUserLen, 0xEE);
  ASSERT_EQ(get_keyed(ctx(), DB_USR, users(), key.data(), got.data(), kUserLen), 0);
  EXPECT_EQ(got, user("ANNA", "short"));
}

TEST_F(KeyedTest, GetOfKeyPartOnlyOrLessReadsNoRecord) {
  ASSERT_EQ(put_user("BERT", "description"), 0);
  Bytes key = user_key("BERT");
  const uint32_t key_part = static_cast<uint32_t>(int_key_len[DB_USR]);
  // One byte short of the key part: the structure is not touched.
  Bytes got(key_part - 1, 0xEE);
  ASSERT_EQ(get_keyed(ctx(), DB_USR, users(), key.data(), got.data(), key_part - 1), 0);
  EXPECT_EQ(got, Bytes(key_part - 1, 0xEE));
  // Exactly the key part: the name from the key, the rest zero.
  got.assign(key_part, 0xEE);
  ASSERT_EQ(get_keyed(ctx(), DB_USR, users(), key.data(), got.data(), key_part), 0);
  EXPECT_EQ(name_of(got), "BERT");
  EXPECT_EQ(Bytes(got.begin() + 16, got.end()), Bytes(key_part - 16, 0));
}

TEST_F(KeyedTest, DeleteRemovesTheRecordOnce) {
  ASSERT_EQ(put_user("CARL", "x"), 0);
  Bytes key = user_key("CARL"), got(kUserLen, 0);
  EXPECT_EQ(del_keyed(ctx(), DB_USR, users(), key.data()), 0);
  EXPECT_EQ(del_keyed(ctx(), DB_USR, users(), key.data()), DBE_NOT_FOUND);
  EXPECT_EQ(get_keyed(ctx(), DB_USR, users(), key.data(), got.data(), kUserLen), DBE_NOT_FOUND);
}

TEST_F(KeyedTest, KeyListCollectsMatchingKeysAndReportsAFullArea) {
  for (const char* name : {"EVE", "ADA", "DAN", "BOB", "CID"}) ASSERT_EQ(put_user(name, "u"), 0);
  const Bytes prefix = user_key("");
  uint16_t count = 99;
  // Room for three items of five.
  Bytes area(3 * kUsersKeyLen + kUsersKeyLen - 1, 0);
  EXPECT_EQ(start_list_keyed(ctx(), users(), prefix.data(), 4, kUsersKeyLen, area.data(), area.size(), &count),
            DBE_SMALL_LIST);
  EXPECT_EQ(count, 3);
  // Room for all: the keys in key order.
  area.assign(10 * kUsersKeyLen, 0);
  ASSERT_EQ(start_list_keyed(ctx(), users(), prefix.data(), 4, kUsersKeyLen, area.data(), area.size(), &count), 0);
  ASSERT_EQ(count, 5);
  const char* in_order[] = {"ADA", "BOB", "CID", "DAN", "EVE"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(name_of(area, i * kUsersKeyLen + 4), in_order[i]);
  // A prefix that no key has.
  const Bytes none = user_key("ZZ");
  ASSERT_EQ(start_list_keyed(ctx(), users(), none.data(), 6, kUsersKeyLen, area.data(), area.size(), &count), 0);
  EXPECT_EQ(count, 0);
}

// A list block over the users file: every user whose key begins with the
// first `match` bytes of `start`.
std::vector<uint8_t> list_block(const Bytes& start, uint16_t match) {
  std::vector<uint8_t> block(db_list_cb_len(kUsersKeyLen), 0);
  auto* cb = reinterpret_cast<DB_LIST_CB*>(block.data());
  std::memcpy(cb->start_key, start.data(), start.size());
  cb->key_no = 1;
  cb->key_match = match;
  cb->first_call = 1;
  cb->key_len = kUsersKeyLen;
  cb->init_ok = 1;
  return block;
}

TEST_F(KeyedTest, ListContinuesAcrossCallsAndSeesChangesByKey) {
  for (const char* name : {"ADA", "CID", "EVE"}) ASSERT_EQ(put_user(name, "u"), 0);
  Bytes block = list_block(user_key(""), 4), got(kUserLen, 0);
  auto* cb = reinterpret_cast<DB_LIST_CB*>(block.data());
  ASSERT_EQ(get_more_keyed(ctx(), DB_USR, users(), cb, got.data(), kUserLen), 0);
  EXPECT_EQ(name_of(got), "ADA");
  // Between calls: a user added behind the position is seen, one deleted
  // ahead of it is not.
  ASSERT_EQ(put_user("DAN", "u"), 0);
  Bytes eve = user_key("EVE");
  ASSERT_EQ(del_keyed(ctx(), DB_USR, users(), eve.data()), 0);
  std::vector<std::string> rest;
  uint16_t rc;
  while ((rc = get_more_keyed(ctx(), DB_USR, users(), cb, got.data(), kUserLen)) == 0) rest.push_back(name_of(got));
  EXPECT_EQ(rc, DBE_END_OF_LIST);
  EXPECT_EQ(rest, (std::vector<std::string>{"CID", "DAN"}));
  EXPECT_EQ(get_more_keyed(ctx(), DB_USR, users(), cb, got.data(), kUserLen), DBE_END_OF_LIST);
}

TEST_F(KeyedTest, ListEndsAtOnceWithoutInitOrMatch) {
  ASSERT_EQ(put_user("ADA", "u"), 0);
  Bytes got(kUserLen, 0);
  Bytes block = list_block(user_key(""), 4);
  reinterpret_cast<DB_LIST_CB*>(block.data())->init_ok = 0;
  EXPECT_EQ(get_more_keyed(ctx(), DB_USR, users(), reinterpret_cast<DB_LIST_CB*>(block.data()), got.data(), kUserLen),
            DBE_END_OF_LIST);
  block = list_block(user_key("ZED"), 7);
  EXPECT_EQ(get_more_keyed(ctx(), DB_USR, users(), reinterpret_cast<DB_LIST_CB*>(block.data()), got.data(), kUserLen),
            DBE_END_OF_LIST);
}

// ---- the request file ----------------------------------------------------------------

constexpr uint32_t kDomainLen = 980, kTargetLen = 2092;

// A domain (rqd) or target (rqt) record of request `seq`, function `fn`,
// destination server `server` (and target `target`).
Bytes request(int32_t db_id, uint32_t seq, const std::string& fn, const std::string& server,
              const std::string& target = "") {
  Bytes s(db_id == DB_RQT ? kTargetLen : kDomainLen, 0);
  std::memcpy(s.data(), "user", 4);
  std::memcpy(s.data() + 16, "SRV1", 4);
  std::memcpy(s.data() + 80, &seq, 4);
  std::memcpy(s.data() + 88, fn.data(), fn.size());
  std::memcpy(s.data() + 104, server.data(), server.size());
  if (db_id == DB_RQT) {
    std::memcpy(s.data() + 168, target.data(), target.size());
    const uint16_t none = 0xFFFF;  // no report
    std::memcpy(s.data() + 520, &none, 2);
  }
  std::memset(s.data() + (db_id == DB_RQT ? 1580 : 468), static_cast<int>(seq), 512);
  return s;
}

class RequestListTest : public KeyedTest {
 protected:
  void put(const Bytes& s, int32_t db_id) {
    uint8_t key[UR_KEY_LEN];
    uint8_t* cursor = key;
    uint32_t space = UR_KEY_LEN, len = static_cast<uint32_t>(s.size());
    ASSERT_EQ(unprs_ur_key(ctx(), db_id, nullptr, &cursor, s.data(), &space, &len), 0);
    ASSERT_EQ(put_keyed(ctx(), db_id, userreq(), key, s.data(), len), 0);
  }
  // The list block of get_more_alt for db_id and the wanted server and
  // target numbers.
  static Bytes alt_block(int32_t db_id, uint32_t server, uint32_t target) {
    Bytes block(db_list_cb_len(UR_KEY_LEN), 0);
    auto* cb = reinterpret_cast<DB_LIST_CB*>(block.data());
    std::memcpy(cb->start_key + 64, &server, 4);
    std::memcpy(cb->start_key + 68, &target, 4);
    cb->key_no = db_id == DB_RQD ? 2 : 3;
    cb->first_call = 1;
    cb->key_len = UR_KEY_LEN;
    cb->init_ok = 1;
    return block;
  }
  // The list's next record in task c as "<seq><function>@<server>[/<target>]",
  // or "" at the end of the list.
  static std::string alt_next(CO_CTX c, int32_t db_id, Bytes& block) {
    Bytes got(db_id == DB_RQT ? kTargetLen : kDomainLen, 0);
    const uint16_t rc = get_more_alt(c, db_id, db_tcb(c)->userreq, reinterpret_cast<DB_LIST_CB*>(block.data()),
                                     got.data(), static_cast<uint32_t>(got.size()));
    if (rc != 0) {
      EXPECT_EQ(rc, DBE_END_OF_LIST);
      return "";
    }
    uint32_t seq;
    std::memcpy(&seq, got.data() + 80, 4);
    EXPECT_EQ(got[got.size() - 1], static_cast<uint8_t>(seq));  // the whole record was read
    return std::to_string(seq) + name_of(got, 88) + "@" + name_of(got, 104, 64) +
           (db_id == DB_RQT ? "/" + name_of(got, 168, 64) : "");
  }
  // Lists every record that get_more_alt returns for db_id and the wanted
  // server and target numbers: their sequence and function.
  std::vector<std::string> alt_list(int32_t db_id, uint32_t server, uint32_t target) {
    Bytes block = alt_block(db_id, server, target);
    std::vector<std::string> out;
    for (std::string next; !(next = alt_next(ctx(), db_id, block)).empty();) out.push_back(next);
    return out;
  }
};

TEST_F(RequestListTest, AlternateKeysListTheDomainsOfAServerAndTheRecordsOfATarget) {
  put(request(DB_RQD, 1, "F1", "SRV1"), DB_RQD);
  put(request(DB_RQD, 2, "F1", "SRV2"), DB_RQD);
  put(request(DB_RQD, 3, "F2", "SRV1"), DB_RQD);
  put(request(DB_RQT, 1, "F1", "SRV1", "TRG1"), DB_RQT);
  put(request(DB_RQT, 1, "F1", "SRV1", "TRG2"), DB_RQT);
  put(request(DB_RQT, 3, "F2", "SRV1", "TRG1"), DB_RQT);
  const uint32_t srv1 = target_number(ctx(), "SRV1"), srv2 = target_number(ctx(), "SRV2");
  const uint32_t trg1 = target_number(ctx(), "TRG1");
  // Key 2 with target 0: the domain records of SRV1 only, not its targets.
  EXPECT_EQ(alt_list(DB_RQD, srv1, 0), (std::vector<std::string>{"1F1@SRV1", "3F2@SRV1"}));
  EXPECT_EQ(alt_list(DB_RQD, srv2, 0), (std::vector<std::string>{"2F1@SRV2"}));
  // Key 3: the target records of TRG1, across requests and functions.
  EXPECT_EQ(alt_list(DB_RQT, 0, trg1), (std::vector<std::string>{"1F1@SRV1/TRG1", "3F2@SRV1/TRG1"}));
  EXPECT_TRUE(alt_list(DB_RQT, 0, target_number(ctx(), "SRV2")).empty());
}

// The tasks of a process share its open of the file: two tasks list the
// records of two targets at once, call by call in turn, and each gets its
// own target's records whole, the list of the other task going on between
// two of its calls.
TEST_F(RequestListTest, TwoTasksListingByTargetAtOnceEachGetTheirOwnTarget) {
  for (uint32_t seq = 1; seq <= 4; ++seq) {
    put(request(DB_RQT, seq, "F1", "SRV1", "TRG1"), DB_RQT);
    put(request(DB_RQT, 10 + seq, "F2", "SRV1", "TRG2"), DB_RQT);
  }
  attached_.reset();  // the listers' calls take the keyed group's mutex in turn
  const uint32_t trg[2] = {target_number(ctx(), "TRG1"), target_number(ctx(), "TRG2")};
  std::mutex m;
  std::condition_variable cv;
  int turn = 0;
  bool done[2] = {false, false};
  std::vector<std::string> seen[2];
  auto lister = [&](int me) {
    Task task("dblister", 0);
    Bytes block = alt_block(DB_RQT, 0, trg[me]);
    for (bool more = true; more;) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return turn == me || done[1 - me]; });
      {
        Attached call(task.ctx(), 0);
        const std::string next = call.rc() == 0 ? alt_next(task.ctx(), DB_RQT, block) : "";
        more = !next.empty();
        if (more) seen[me].push_back(next);
      }
      done[me] = !more;
      turn = 1 - me;
      cv.notify_all();
    }
  };
  std::thread a(lister, 0), b(lister, 1);
  a.join();
  b.join();
  EXPECT_EQ(seen[0], (std::vector<std::string>{"1F1@SRV1/TRG1", "2F1@SRV1/TRG1", "3F1@SRV1/TRG1", "4F1@SRV1/TRG1"}));
  EXPECT_EQ(seen[1],
            (std::vector<std::string>{"11F2@SRV1/TRG2", "12F2@SRV1/TRG2", "13F2@SRV1/TRG2", "14F2@SRV1/TRG2"}));
  attach();
}

TEST_F(RequestListTest, PrimaryListOfOneTypeGoesInKeyOrder) {
  put(request(DB_RQD, 2, "F1", "SRV1"), DB_RQD);
  put(request(DB_RQT, 1, "F1", "SRV1", "TRG1"), DB_RQT);
  put(request(DB_RQD, 1, "F2", "SRV2"), DB_RQD);
  put(request(DB_RQD, 1, "F1", "SRV1"), DB_RQD);
  std::vector<uint8_t> block(db_list_cb_len(UR_KEY_LEN), 0);
  auto* cb = reinterpret_cast<DB_LIST_CB*>(block.data());
  const uint32_t db_id = DB_RQD;
  std::memcpy(cb->start_key, &db_id, 4);
  cb->key_no = 1, cb->key_match = 4, cb->first_call = 1, cb->key_len = UR_KEY_LEN, cb->init_ok = 1;
  Bytes got(kDomainLen, 0);
  std::vector<std::string> seen;
  while (get_more_keyed(ctx(), DB_RQD, userreq(), cb, got.data(), got.size()) == 0) {
    uint32_t seq;
    std::memcpy(&seq, got.data() + 80, 4);
    seen.push_back(std::to_string(seq) + name_of(got, 88) + "@" + name_of(got, 104, 64));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1F1@SRV1", "1F2@SRV2", "2F1@SRV1"}));
}

TEST_F(RequestListTest, KeyPartOfARequestRecordComesFromItsKey) {
  const Bytes s = request(DB_RQT, 7, "F1", "SRV1", "TRG2");
  put(s, DB_RQT);
  uint8_t key[UR_KEY_LEN];
  uint8_t* cursor = key;
  uint32_t space = UR_KEY_LEN, len = kTargetLen;
  ASSERT_EQ(unprs_ur_key(ctx(), DB_RQT, nullptr, &cursor, s.data(), &space, &len), 0);
  Bytes got(int_key_len[DB_RQT], 0xEE);
  ASSERT_EQ(get_keyed(ctx(), DB_RQT, userreq(), key, got.data(), got.size()), 0);
  EXPECT_EQ(0, std::memcmp(got.data(), s.data(), got.size()));
}

}  // namespace
}  // namespace db_test
