// Lists of names: the expansion of targets and groups into a target list,
// the servers of a list, the targets of address blocks, target-table
// indexes of members and the sorting of the name lists in records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/qentry.h"
#include "mora/sf/tests/sf_group_env.h"

namespace {

using sf_test::DynSpec;
using sf_test::Names;
using sf_test::TargetSpec;

// A TRG_LIST of names in a byte buffer.
std::vector<uint8_t> make_list(const Names& names) {
  // The buffer starts as zeros, so copying at most 63 characters leaves each name terminated.
  std::vector<uint8_t> b(sizeof(TRG_LIST) + SF_NAME_LEN * names.size());
  auto* l = reinterpret_cast<TRG_LIST*>(b.data());
  l->count = static_cast<uint16_t>(names.size());
  for (size_t i = 0; i < names.size(); ++i) std::strncpy(sf_list_name(l, static_cast<uint32_t>(i)), names[i].c_str(), 63);
  return b;
}

Names names_of(const TRG_LIST* l) {
  Names out;
  // A null list gives no names, just as an empty one does; a test that must tell them apart checks
  // the pointer first.
  for (uint32_t i = 0; l && i < l->count; ++i) out.emplace_back(sf_list_name(l, i));
  return out;
}

// Address blocks: a server's RGN and REN (blank-padded) and its targets.
struct Block {
  std::string rgn, ren;
  Names targets;
};
// A block is 8 bytes of RGN, 8 of REN, a 4-byte count in the machine's byte order and 8 bytes for
// each target. The first block in AddressVectorsAndRemoteAddressLists takes 8 + 8 + 4 + 3 * 8 = 44
// bytes.
std::vector<uint8_t> blocks(const std::vector<Block>& in) {
  std::vector<uint8_t> out;
  auto padded = [&](const std::string& s) {
    std::string p = s;
    // Pads a short name and would cut one longer than 8 characters.
    p.resize(8, ' ');
    out.insert(out.end(), p.begin(), p.end());
  };
  for (const Block& b : in) {
    padded(b.rgn);
    padded(b.ren);
    uint32_t n = static_cast<uint32_t>(b.targets.size());
    out.insert(out.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
    for (const auto& t : b.targets) padded(t);
  }
  return out;
}

class Lists : public sf_test::GroupTest {
 protected:
  void SetUp() override {
    GroupTest::SetUp();
    // A skip inside the base class returns from its SetUp() alone, so this one has to stop by
    // itself before it uses the database.
    if (IsSkipped()) return;
    TargetSpec remote;
    remote.name = "REMOTE1";
    remote.type = DB_CLIENT;
    put_target(remote);
  }
  // Runs a list function and frees its list at the end of the test.
  Names take(TRG_LIST* l) {
    // The names are copied out before the list is freed; the caller's pointer is invalid after
    // this call.
    Names n = names_of(l);
    if (l) co_free_int(ctx(), l, "test");
    return n;
  }
};

// Names keep the place of their first appearance. T001, G1, T001 gives T001, then T002 and T003
// from the group, whose own T001 is a repeat. A disconnected target named directly or held by a
// group marked disconnected is dropped unless asked for, which takes T007 out of GDISC but leaves
// T057 in GPLAIN.
TEST_F(Lists, TargetsAndGroupsExpandOnceInOrder) {
  put_group("G1", {"T002", "T001", "T003"});
  put_group("GDISC", {"T007", "T008"}, 0, DB_CLIENT, DB_TARGET_DISCONNECTED);
  put_group("GPLAIN", {"T057", "T008"}, 0, DB_CLIENT, DB_TARGET_PUSH);  // T057 is disconnected
  DynSpec d;
  d.pattern = "T00?";
  put_dyn(d);
  struct Case {
    Names input;
    uint16_t include_disconnected;
    uint16_t rc;
    Names expected;
  } cases[] = {
      {{"T001", "G1", "T001"}, 0, 0, {"T001", "T002", "T003"}},
      {{"G1", "NOPE", "T004"}, 0, SF_RC_UNDEFINED, {"T002", "T001", "T003", "T004"}},
      {{"T007", "T008"}, 0, 0, {"T008"}},
      {{"T007", "T008"}, 1, 0, {"T007", "T008"}},
      {{"GDISC"}, 0, 0, {"T008"}},
      {{"GDISC"}, 1, 0, {"T007", "T008"}},
      {{"GPLAIN"}, 0, 0, {"T057", "T008"}},  // no mark on the group: members as they are
      {{"T009", "DYN"}, 0, 0, {"T009", "T000", "T001", "T002", "T003", "T004", "T005", "T006", "T008"}},
      {{"DYN"}, 1, 0, {"T000", "T001", "T002", "T003", "T004", "T005", "T006", "T007", "T008", "T009"}},
      {{}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> in = make_list(c.input);
    TRG_LIST* out = nullptr;
    // An undefined name sets the return code but does not stop the expansion: the list still comes
    // back with the other names, and the test has to free it.
    EXPECT_EQ(sf_trg_list(ctx(), &out, reinterpret_cast<TRG_LIST*>(in.data()), c.include_disconnected), c.rc);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(take(out), c.expected) << testing::PrintToString(c.input);
  }
  EXPECT_TRUE(logged("KVXSF013E: NOPE is not a defined target or group"));
}

TEST_F(Lists, ServersOfTargets) {
  std::vector<uint8_t> in = make_list({"T001", "T002", "T003", "S1"});
  TRG_LIST* out = nullptr;
  ASSERT_EQ(sf_srv_list(ctx(), &out, reinterpret_cast<TRG_LIST*>(in.data())), 0);
  // T001 and T003 belong to S2, T002 to S1, and S1 is its own server. Each server is listed once,
  // in the order met.
  EXPECT_EQ(take(out), (Names{"S2", "S1"}));
  in = make_list({"T001", "GHOST"});
  // Unlike sf_trg_list(), one unknown target fails the whole call. The pointer still holds the
  // list freed above, so the null expected next must have been written by this call.
  EXPECT_EQ(sf_srv_list(ctx(), &out, reinterpret_cast<TRG_LIST*>(in.data())), DBE_NOT_FOUND);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(logged("KVXSF011E: Database function db_get_srv failed with return code 2002 at point 40"));
}

TEST_F(Lists, AddressVectorsAndRemoteAddressLists) {
  // Blank RGN: this server's own network, where its local targets are.
  const std::vector<uint8_t> body =
      blocks({{"", "SRV", {"T001", "T002", "UNKNOWN"}}, {"NET", "SRVB", {"REMOTE1", "T002"}}});
  std::vector<uint8_t> vector(sizeof(V_ADDRESS_HEAD), 0);
  // The number of blocks is kept at byte 80 of the head, and the blocks follow the head directly.
  vector[80] = 2;
  vector.insert(vector.end(), body.begin(), body.end());
  TRG_LIST* out = nullptr;
  EXPECT_EQ(sf_addr_list(ctx(), &out, vector.data(), static_cast<uint16_t>(vector.size())), SF_RC_UNDEFINED);
  // UNKNOWN is left out and reported, and T002 is listed once although both blocks name it.
  EXPECT_EQ(take(out), (Names{"T001", "T002", "REMOTE1"}));
  EXPECT_TRUE(logged("KVXSF014W:  The target address .UNKNOWN is not defined."));

  // The blocks must lie within the length given.
  EXPECT_EQ(sf_addr_list(ctx(), &out, vector.data(), static_cast<uint16_t>(vector.size() - 1)), SF_RC_NOT_BUILT);
  EXPECT_EQ(out, nullptr);
  std::vector<uint8_t> empty(sizeof(V_ADDRESS_HEAD), 0);
  EXPECT_EQ(sf_addr_list(ctx(), &out, empty.data(), static_cast<uint16_t>(empty.size())), 0);
  EXPECT_EQ(take(out), Names{});

  // This form has just a 4-byte block count in front of the same blocks, lowest byte first.
  std::vector<uint8_t> remote = {2, 0, 0, 0};
  remote.insert(remote.end(), body.begin(), body.end());
  EXPECT_EQ(sf_rr_trg_list(ctx(), &out, remote.data(), static_cast<uint16_t>(remote.size())), SF_RC_UNDEFINED);
  EXPECT_EQ(take(out), (Names{"T001", "T002", "REMOTE1"}));
  EXPECT_TRUE(logged("KVXSF015W: The remote target address .UNKNOWN is not defined."));
  remote[0] = 3;  // a block more than the list holds
  EXPECT_EQ(sf_rr_trg_list(ctx(), &out, remote.data(), static_cast<uint16_t>(remote.size())), SF_RC_NOT_BUILT);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Lists, FindAndAddStayWithinTheList) {
  LCB* lcb = nullptr;
  ASSERT_EQ(sf_start_list(ctx(), &lcb, sizeof(LCB), 64, 5, CO_TSKMEM, "test"), 0);
  EXPECT_EQ(lcb->list_offset, sizeof(LCB));
  EXPECT_EQ(lcb->size, 5);
  EXPECT_EQ(lcb->count, 0);
  co_free_int(ctx(), lcb, "test");

  auto* list = static_cast<TRG_LIST*>(co_malloc(ctx(), sizeof(TRG_LIST) + 2 * SF_NAME_LEN + 1, CO_TSKMEM, "test"));
  // A value the search must overwrite: for a name not found in the empty list it reports position
  // 0.
  uint32_t pos = 99;
  EXPECT_EQ(sf_find_trg_list(ctx(), "A", list, &pos), 0);
  EXPECT_EQ(pos, 0u);
  // The second A is a repeat and takes no room, so B gets the last free place.
  for (const char* n : {"A", "B", "A", "C"}) add_trg_to_list(ctx(), list, n);
  EXPECT_EQ(names_of(list), (Names{"A", "B"}));  // room for two: C is left out
  EXPECT_EQ(sf_find_trg_list(ctx(), "B", list, &pos), 1);
  EXPECT_EQ(pos, 1u);
  co_free_int(ctx(), list, "test");
}

TEST_F(Lists, IndexesOfMembers) {
  put_group("G1", {"T004", "T002"});
  Built g;
  ASSERT_EQ(sf_read_group(ctx(), "G1", g.data(), g.size, DB_CLIENT, 0xFF), 0);
  // Overwrites the second member, at 152 + 64, after the group was read; the 5 bytes include the
  // terminator.
  std::memcpy(g.buf.data() + 152 + 64, "GONE", 5);  // a member the table does not hold
  std::vector<int32_t> idx(2);
  ASSERT_EQ(sf_get_index(ctx(), g.data(), idx.data()), 0);
  uint32_t expected = 0;
  ASSERT_EQ(db_get_trg_index(ctx(), "T004", &expected), 0);
  EXPECT_EQ(idx[0], static_cast<int32_t>(expected));
  // A missing member is marked with -1 in its own place, and the call as a whole still succeeds.
  EXPECT_EQ(idx[1], -1);
  EXPECT_TRUE(logged("KVXRB020E: Target GONE of group G1 is not in the target table."));
}

TEST_F(Lists, SortListsInRecords) {
  // Each row gives the byte offsets of the count and of the list in one kind of record, with the
  // entry length. The unsorted rows cover a remote target, a kind of record without a sorted list,
  // and a length that ends 1 byte before the list does; there the order must stay as it was.
  struct Case {
    uint16_t db_id;
    uint32_t count_at, list_at, entry;
    uint8_t type;     // the type byte at 144 (targets)
    int length_less;  // how much shorter than the list's end the record is said to be
    bool sorted;
  } cases[] = {
      {DB_TRG, 700, 988, 162, DB_CLIENT, 0, true},
      {DB_TRG, 700, 988, 162, DB_CLIENT | DB_TARGET_REMOTE, 0, false},
      {DB_TRG, 700, 988, 162, DB_CLIENT, 1, false},
      {DB_PRM, 64, 68, 62, 0, 0, true},
      {DB_SHT, 64, 68, 62, 0, 0, true},
      {DB_TG, 148, 152, 64, 0, 0, true},
      {DB_DTG, 148, 4396, 64, 0, 0, true},
      {DB_DTG, 148, 4396, 64, 0, 1, false},
      {DB_THW, 64, 68, 162, 0, 0, true},
      {DB_CFG, 64, 68, 162, 0, 0, false},
  };
  const Names in = {"delta", "alpha", "charlie", "bravo"};
  for (const Case& c : cases) {
    std::vector<uint8_t> rec(c.list_at + c.entry * in.size() + 16, 0);
    // Set before the names, because in records whose list starts at 68 this byte lies inside the
    // list.
    rec[144] = c.type;
    uint16_t n = static_cast<uint16_t>(in.size());
    std::memcpy(&rec[c.count_at], &n, 2);
    for (size_t i = 0; i < in.size(); ++i) std::strcpy(reinterpret_cast<char*>(&rec[c.list_at + c.entry * i]), in[i].c_str());
    // With entries of 162 bytes this marks "delta", the first entry. Sorting moves it to the last
    // place, so the byte is looked for at 3 * entry + 70. In shorter entries offset 70 falls
    // behind the text of the second name, and the mark is not checked.
    rec[c.list_at + 70] = 0x7E;  // bytes behind an entry's text travel with it
    const auto length = static_cast<uint16_t>(c.list_at + c.entry * in.size() - c.length_less);
    sf_sort_list(ctx(), c.db_id, length, rec.data());
    Names got;
    for (size_t i = 0; i < in.size(); ++i) got.emplace_back(reinterpret_cast<char*>(&rec[c.list_at + c.entry * i]));
    const Names abc = {"alpha", "bravo", "charlie", "delta"};
    EXPECT_EQ(got, c.sorted ? abc : in) << c.db_id;
    if (c.sorted && c.entry > 70) {
      EXPECT_EQ(rec[c.list_at + 3 * c.entry + 70], 0x7E) << c.db_id;
    }
  }
}

}  // namespace
