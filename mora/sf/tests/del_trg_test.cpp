// Deletion of a target's requests: the counter updates row by row, and
// request trees whose counters after a deletion must equal the counters of
// the tree built from the remaining targets alone.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mora/db/db_request.h"
#include "mora/sf/tests/sf_group_env.h"
#include "tests/support/db_list.h"

namespace {

using Block = std::vector<int16_t>;  // a counter block, one slot per counter

// ---- the counter updates, row by row ------------------------------------------------

struct RecBuf {
  // Starts as zeros, so a status or level that a test does not set reads as 0.
  std::vector<uint8_t> b;
  explicit RecBuf(size_t n) : b(n, 0) {}
  // Copies bytes instead of storing through a cast pointer, so the offset needs no alignment. Both
  // bytes must lie inside the buffer.
  void set16(size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
};

// The offset is in bytes but n counts counters, so 2 * n bytes from there must exist.
Block block_of(const std::vector<uint8_t>& b, size_t at, size_t n) {
  Block out(n);
  std::memcpy(out.data(), &b[at], 2 * n);
  return out;
}
// 100 in every counter, so that each drop shows.
std::vector<uint8_t> full_block(size_t n) {
  std::vector<uint8_t> b(2 * n);
  for (size_t i = 0; i < n; ++i) {
    int16_t v = 100;
    std::memcpy(&b[2 * i], &v, 2);
  }
  return b;
}
// The counter offsets that dropped by one.
std::set<int> dropped(const std::vector<uint8_t>& b) {
  // Returns byte offsets, not indexes: a 99 in counter 10 yields 20. A counter that changed by
  // some other amount fails the check and is still reported in the set.
  std::set<int> out;
  for (size_t i = 0; i < b.size() / 2; ++i) {
    int16_t v;
    std::memcpy(&v, &b[2 * i], 2);
    if (v != 100) {
      EXPECT_EQ(v, 99) << "at +" << 2 * i;
      out.insert(static_cast<int>(2 * i));
    }
  }
  return out;
}

// A target's status moves the same counters in its domain and in its function, where they lie 20
// bytes further on. Status 513 with level 8 would drop +2 (the total), +4 and +10 in the domain,
// and +22, +24 and +30 in the function. A level that is no multiple of 4, such as 5, drops no
// level counter, and the unknown status 999 drops the total alone.
TEST(DelTrgCounters, DomainLevelByTargetStatus) {
  struct Row {
    uint16_t status, level;
    std::set<int> domain, function;
  } rows[] = {
      {33, 0, {2, 20}, {22, 40}},
      {66, 0, {2, 0}, {22, 20}},
      {129, 0, {2, 16}, {22, 36}},
      {257, 0, {2, 18}, {22, 38}},
      {513, 0, {2, 4, 6}, {22, 24, 26}},
      {513, 4, {2, 4, 8}, {22, 24, 28}},
      {1025, 8, {2, 4, 10}, {22, 24, 30}},
      {1025, 12, {2, 4, 12}, {22, 24, 32}},
      {513, 16, {2, 4, 14}, {22, 24, 34}},
      {513, 5, {2, 4}, {22, 24}},
      {999, 0, {2}, {22}},
  };
  for (const Row& r : rows) {
    RecBuf trg(sizeof(DB_TARGET_SUBREQ));
    // The same offsets at which store() writes a target's status and level.
    trg.set16(492, r.status);
    trg.set16(494, r.level);
    // A domain has 11 counters and a function 21, of which the last 11, from +20 on, mirror those
    // of its domains.
    auto dom = full_block(11), fun = full_block(21);
    update_domain_level(nullptr, trg.b.data(), dom.data(), fun.data());
    EXPECT_EQ(dropped(dom), r.domain) << r.status << "/" << r.level;
    EXPECT_EQ(dropped(fun), r.function) << r.status << "/" << r.level;
  }
}

// Removing a domain from its function, or a function from its root, drops the upper record's count
// at +0 and the counters of the removed record's status. For a domain, its target counters are
// subtracted from the function as well.
TEST(DelTrgCounters, FunctionAndRootLevelByStatus) {
  struct Row {
    uint16_t status, level;
    std::set<int> upper;  // besides the count at +0
  } rows[] = {
      {33, 0, {18}},       {129, 0, {14}},     {257, 0, {16}},     {66, 0, {}},       {513, 0, {2, 4}},
      {1025, 8, {2, 8}},   {513, 16, {2, 12}}, {513, 3, {2}},      {999, 0, {}},
  };
  for (const Row& r : rows) {
    RecBuf dom(sizeof(DB_SERVER_SUBREQ));
    dom.set16(452, r.status);
    dom.set16(454, r.level);
    // Each counter gets a different value, so that a subtraction taken from the wrong slot shows.
    // The domain's counter at +4 holds 5, for example, so the function's counter at +24 must fall
    // from 100 to 95.
    for (int at = 0; at <= 20; at += 2) dom.set16(428 + at, static_cast<uint16_t>(at + 1));  // the domain's counters
    auto fun = full_block(21);
    update_funct_level(nullptr, dom.b.data(), fun.data());
    Block got = block_of(fun, 0, 21);
    for (int at = 22; at <= 40; at += 2) EXPECT_EQ(got[at / 2], 100 - (at - 20 + 1)) << "+" << at;
    EXPECT_EQ(got[10], 100);  // the domain's status-66 count is not subtracted
    // Collects just the counters below +20, which follow the domain's own status; those above were
    // compared with the domain's values.
    std::set<int> low;
    for (int at = 0; at < 20; at += 2)
      if (got[at / 2] != 100) low.insert(at);
    std::set<int> expected = r.upper;
    expected.insert(0);
    EXPECT_EQ(low, expected) << r.status;

    // The root keeps the same status counters for functions that a function keeps for domains, so
    // the same expected set serves for both.
    RecBuf f(sizeof(DB_SUBREQ));
    f.set16(5314, r.status);
    f.set16(5316, r.level);
    auto root = full_block(10);
    update_root_level(nullptr, f.b.data(), root.data());
    EXPECT_EQ(dropped(root), expected) << r.status;
  }
}

// ---- request trees ---------------------------------------------------------------------

// One target-level record of a request.
struct Leaf {
  // The defaults let a test that does not care about counters name just function, server and
  // target.
  Leaf(std::string f, std::string s, std::string t, uint16_t st = 129, uint16_t lv = 0)
      : func(std::move(f)), server(std::move(s)), target(std::move(t)), status(st), level(lv) {}
  std::string func, server, target;
  uint16_t status, level;
};
// One request: its leaves under functions and domains.
struct Request {
  // The origin is the server in the request's key; it may differ from the servers of the leaves,
  // to which the request is sent.
  std::string user, origin;
  uint32_t seq;
  std::vector<Leaf> leaves;
};

constexpr uint16_t kBranchStatus = 129;  // every domain and function is in progress

// Maps the levels 0, 4, 8, 12 and 16 to 0 through 4 and gives -1 for others: 8 gives 2, while 5
// and 20 give -1.
int slot(uint16_t level) { return level % 4 == 0 && level <= 16 ? level / 4 : -1; }

// The domain counters of a set of leaves.
Block domain_counters(const std::vector<Leaf>& leaves) {
  // An index here is half the byte offset used in the tests above. A leaf with status 513 and
  // level 8 raises d[1], d[2] and d[3 + 2], which are the counters at +2, +4 and +10.
  Block d(11, 0);
  for (const Leaf& l : leaves) {
    d[1]++;
    // A status without a case counts in the total alone.
    switch (l.status) {
      case 33: d[10]++; break;
      case 66: d[0]++; break;
      case 129: d[8]++; break;
      case 257: d[9]++; break;
      case 513:
      case 1025:
        d[2]++;
        if (slot(l.level) >= 0) d[3 + slot(l.level)]++;
    }
  }
  return d;
}

// Keeps a request as a plain list of leaves and derives the counters from it, both when store()
// writes the records and when expect_tree() checks them. A test therefore stores a request,
// deletes a name, and compares the database with the request less the leaves that should be gone.
class DelTrg : public sf_test::GroupTest {
 protected:
  using Key = std::tuple<std::string, std::string>;  // function, server

  // Fills the part of the key that the records of a request share; the caller adds function,
  // server and target where the record has them. The record is zeroed first, so the shortened
  // strncpy calls leave a terminator.
  template <typename Rec>
  static std::unique_ptr<Rec> head(const Request& r) {
    auto rec = std::make_unique<Rec>();
    std::memset(rec.get(), 0, sizeof *rec);
    std::strncpy(rec->id.user, r.user.c_str(), 15);
    std::strncpy(rec->id.server, r.origin.c_str(), 63);
    rec->id.seq_no = r.seq;
    return rec;
  }
  template <typename Rec>
  void put(int32_t db_id, Rec& rec) {
    // The record serves as its own key, so its key fields must be filled before the call.
    const void* key = &rec;
    uint16_t rc = db_put(ctx(), db_id, 1, &key, &rec, sizeof rec);
    // A failure here leaves put() but not store(), which goes on with the next record.
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << db_id << " " << rc;
  }
  static void set_block(void* rec, size_t at, const Block& b) {
    std::memcpy(static_cast<uint8_t*>(rec) + at, b.data(), 2 * b.size());
  }

  // The domains and functions of a request, with their leaves.
  static std::map<Key, std::vector<Leaf>> domains(const Request& r) {
    // Leaves with the same function and server form one domain and keep their order. Request a of
    // CountersFollowTheRemainingTargets has three: INSTALL on S1, INSTALL on S2 and REMOVE on S2.
    std::map<Key, std::vector<Leaf>> out;
    for (const Leaf& l : r.leaves) out[{l.func, l.server}].push_back(l);
    return out;
  }
  // Gives one counter block for each domain of a function, so the number of blocks is also the
  // number of domains.
  static std::map<std::string, std::vector<Block>> functions(const Request& r) {
    std::map<std::string, std::vector<Block>> out;
    for (const auto& [k, leaves] : domains(r)) out[std::get<0>(k)].push_back(domain_counters(leaves));
    return out;
  }
  static Block function_counters(const std::vector<Block>& doms) {
    Block f(21, 0);
    f[0] = static_cast<int16_t>(doms.size());
    f[7] = static_cast<int16_t>(doms.size());  // +14: domains in 129
    // The target counters are the sums over the domains. With two domains of two leaves each,
    // f[11], the total, becomes 4.
    for (const Block& d : doms)
      for (int i = 0; i <= 10; ++i) f[10 + i] += d[i];
    return f;
  }
  static Block root_counters(const Request& r) {
    Block b(10, 0);
    // Slot 7 equals the number of functions because store() gives every function the status
    // kBranchStatus; another status there would need another slot.
    b[0] = b[7] = static_cast<int16_t>(functions(r).size());
    return b;
  }

  // Writes the tree from the top down: root, functions, domains, targets. The counter blocks and
  // the status words are placed by byte offset, and these offsets must agree with the ones the
  // counter tests use.
  void store(const Request& r) {
    auto root = head<DB_REQ>(r);
    set_block(root.get(), 3656, root_counters(r));
    put(DB_RQR, *root);
    for (const auto& [func, doms] : functions(r)) {
      auto f = head<DB_SUBREQ>(r);
      std::strncpy(f->subreq_id, func.c_str(), 15);
      set_block(f.get(), 5156, function_counters(doms));
      std::memcpy(reinterpret_cast<uint8_t*>(f.get()) + 5314, &kBranchStatus, 2);
      put(DB_RQF, *f);
    }
    for (const auto& [k, leaves] : domains(r)) {
      auto d = head<DB_SERVER_SUBREQ>(r);
      std::strncpy(d->subreq_id, std::get<0>(k).c_str(), 15);
      std::strncpy(d->dest_server, std::get<1>(k).c_str(), 63);
      set_block(d.get(), 428, domain_counters(leaves));
      std::memcpy(reinterpret_cast<uint8_t*>(d.get()) + 452, &kBranchStatus, 2);
      put(DB_RQD, *d);
      for (const Leaf& l : leaves) {
        auto t = head<DB_TARGET_SUBREQ>(r);
        std::strncpy(t->subreq_id, l.func.c_str(), 15);
        std::strncpy(t->dest_server, l.server.c_str(), 63);
        std::strncpy(t->target, l.target.c_str(), 63);
        std::memcpy(reinterpret_cast<uint8_t*>(t.get()) + 492, &l.status, 2);
        std::memcpy(reinterpret_cast<uint8_t*>(t.get()) + 494, &l.level, 2);
        t->report.type = 0xFFFF;
        put(DB_RQT, *t);
      }
    }
  }

  template <typename Rec>
  bool read(int32_t db_id, Rec& rec) {
    const void* key = &rec;
    // Any return code other than 0 counts as absent. On success the record that held the key is
    // overwritten with the stored one.
    return db_get(ctx(), db_id, 1, &key, &rec, sizeof rec) == 0;
  }

  // The database holds exactly the records and counters of `r` (with no
  // records at all when it has no leaf left).
  void expect_tree(const Request& r) {
    SCOPED_TRACE(r.user + "/" + std::to_string(r.seq));
    auto root = head<DB_REQ>(r);
    // The root must exist exactly when leaves remain. For a request without leaves the check ends
    // here, so a test that cares about its other records looks them up itself.
    ASSERT_EQ(read(DB_RQR, *root), !r.leaves.empty());
    if (r.leaves.empty()) return;
    EXPECT_EQ(block_of(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(root.get()),
                                            reinterpret_cast<uint8_t*>(root.get()) + sizeof *root),
                       3656, 10),
              root_counters(r));
    for (const auto& [func, doms] : functions(r)) {
      auto f = head<DB_SUBREQ>(r);
      std::strncpy(f->subreq_id, func.c_str(), 15);
      ASSERT_TRUE(read(DB_RQF, *f)) << func;
      Block got(21);
      // 42 bytes are the 21 counters.
      std::memcpy(got.data(), reinterpret_cast<uint8_t*>(f.get()) + 5156, 42);
      EXPECT_EQ(got, function_counters(doms)) << func;
    }
  }
  // Every target-level record of the database, as "user/seq/func/server/target".
  std::set<std::string> leaves_stored() {
    // A filter with a wildcard in each key field: "*" in the names and all bits set in the
    // numbers. The zeros left by memset would ask for particular values instead.
    auto filter = std::make_unique<DB_TARGET_SUBREQ>();
    std::memset(filter.get(), 0, sizeof *filter);
    std::strcpy(filter->id.user, "*");
    std::strcpy(filter->id.server, "*");
    filter->id.seq_no = 0xFFFFFFFF;
    filter->id.recursion_no = 0xFFFF;
    std::strcpy(filter->subreq_id, "*");
    std::strcpy(filter->dest_server, "*");
    std::strcpy(filter->target, "*");
    const db_list::List list = db_list::read_list(ctx(), DB_RQT, filter.get(), sizeof(DB_TARGET_SUBREQ), SIZE_MAX);
    std::set<std::string> out;
    // A list that cannot be read gives an empty set, which fails the comparison in a test that
    // still expects leaves.
    if (list.init_rc != 0) return out;
    for (const auto& rec : list.records) {
      const auto* t = reinterpret_cast<const DB_TARGET_SUBREQ*>(rec.data());
      out.insert(std::string(t->id.user) + "/" + std::to_string(t->id.seq_no) + "/" + t->subreq_id + "/" +
                 t->dest_server + "/" + t->target);
    }
    return out;
  }
  static std::set<std::string> leaves_of(const std::vector<Request>& rs) {
    std::set<std::string> out;
    // Must build the same text as leaves_stored(), since the two sets are compared as strings.
    for (const Request& r : rs)
      for (const Leaf& l : r.leaves)
        out.insert(r.user + "/" + std::to_string(r.seq) + "/" + l.func + "/" + l.server + "/" + l.target);
    return out;
  }
  // Works on a copy, so the full request remains available for the keys of records that should be
  // gone.
  static Request without(Request r, const std::function<bool(const Leaf&)>& gone) {
    std::erase_if(r.leaves, gone);
    return r;
  }
};

TEST_F(DelTrg, TargetWithoutRequestsChangesNothing) {
  const Request r{"U1", "S1", 1, {{"INSTALL", "S2", "T001"}}};
  store(r);
  // Finding nothing to delete is a success.
  EXPECT_EQ(sf_del_trg_req(ctx(), "T003"), 0);
  expect_tree(r);
  EXPECT_EQ(leaves_stored(), leaves_of({r}));
}

TEST_F(DelTrg, LastTargetTakesDomainFunctionAndRoot) {
  const Request r{"U1", "S1", 1, {{"INSTALL", "S2", "T001", 513, 8}}};
  store(r);
  ASSERT_EQ(sf_del_trg_req(ctx(), "T001"), 0);
  expect_tree(without(r, [](const Leaf&) { return true; }));
  // The lookup needs the same key that store() wrote, down to function and server.
  auto dom = head<DB_SERVER_SUBREQ>(r);
  std::strcpy(dom->subreq_id, "INSTALL");
  std::strcpy(dom->dest_server, "S2");
  EXPECT_FALSE(read(DB_RQD, *dom));
  auto fun = head<DB_SUBREQ>(r);
  std::strcpy(fun->subreq_id, "INSTALL");
  EXPECT_FALSE(read(DB_RQF, *fun));
}

// Of request a, T003 (33) on S2 and T002 (66) on S1 remain. INSTALL keeps both domains with one
// target each, REMOVE goes with its sole target, and the root's count falls from 2 to 1. Request b
// has no other target and disappears.
TEST_F(DelTrg, CountersFollowTheRemainingTargets) {
  const Request a{"U1", "S1", 1,
                  {{"INSTALL", "S2", "T001", 513, 8},
                   {"INSTALL", "S2", "T003", 33},
                   {"INSTALL", "S1", "T001", 1025, 0},
                   {"INSTALL", "S1", "T002", 66},
                   {"REMOVE", "S2", "T001", 257}}};
  const Request b{"U2", "S1", 7, {{"INSTALL", "S2", "T001", 129}}};
  store(a);
  store(b);
  ASSERT_EQ(sf_del_trg_req(ctx(), "T001"), 0);
  const auto gone = [](const Leaf& l) { return l.target == "T001"; };
  expect_tree(without(a, gone));
  expect_tree(without(b, gone));
  EXPECT_EQ(leaves_stored(), leaves_of({without(a, gone), without(b, gone)}));
}

// A server's name removes both the requests it originated and the domains sent to it. U2's request
// goes although its target is on S1, and U1's request keeps T000 on S1.
TEST_F(DelTrg, ServerTakesItsRequestsAndDomains) {
  const Request from_s1{"U1", "S1", 1,
                        {{"INSTALL", "S2", "T001"}, {"INSTALL", "S2", "T003"}, {"INSTALL", "S1", "T000"}}};
  const Request from_s2{"U2", "S2", 2, {{"INSTALL", "S1", "T002"}}};
  const Request only_s2{"U3", "S1", 3, {{"SEND", "S2", "T005"}}};
  store(from_s1);
  store(from_s2);
  store(only_s2);
  ASSERT_EQ(sf_del_trg_req(ctx(), "S2"), 0);
  const auto in_s2 = [](const Leaf& l) { return l.server == "S2"; };
  expect_tree(without(from_s1, in_s2));
  expect_tree(without(from_s2, [](const Leaf&) { return true; }));  // originated by S2
  expect_tree(without(only_s2, in_s2));
  EXPECT_EQ(leaves_stored(), leaves_of({without(from_s1, in_s2)}));
}

}  // namespace
