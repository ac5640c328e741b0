// Records survive crashes: a process killed at every write point of an
// add, an update, a delete and a multi-record transaction (and cut off as
// by a power cut that loses what was not flushed) leaves a file that the
// next opener recovers to a sound tree holding the records as before the
// transaction or as after it, never between.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "mora/rf/rf_fault.h"
#include "mora/rf/tests/rf_records_util.h"
#include "mora/rf/tests/rf_test_util.h"

namespace {

using rftest::Model;
using rftest::Records;
using rftest::Value;

constexpr int kPopulation = 40;

// One change as the database layer makes it: inside an engine transaction.
struct Scenario {
  const char* name;
  std::function<int(Records&)> change;
  std::function<void(Model&)> expect;
};

int in_transaction(Records& r, const std::function<int(Records&)>& body) {
  int rc = transbeg(r.ctx(), 3, nullptr);
  if (rc != 0) return rc;
  rc = body(r);
  if (rc != 0) {
    transroll(r.ctx(), nullptr, 0, nullptr);
    return rc;
  }
  return transend(r.ctx(), 1);
}

const Value kBig{3, std::string(900, 'Z')};

// Record i's value with other bytes of the same length, in the same group.
Value same_shape(int i) {
  const Value v = rftest::population(i).second;
  return {v.group, std::string(v.data.size(), 'Q')};
}

const Scenario kScenarios[] = {
    {"Add", [](Records& r) { return r.add("k0500", kBig); }, [](Model& m) { m["k0500"] = kBig; }},
    {"Update", [](Records& r) { return r.update("k0005", kBig); }, [](Model& m) { m["k0005"] = kBig; }},
    {"Delete", [](Records& r) { return r.remove("k0007"); }, [](Model& m) { m.erase("k0007"); }},
    // The same length and group: the stored form is rewritten in place.
    {"UpdateInPlace", [](Records& r) { return r.update("k0005", same_shape(5)); },
     [](Model& m) { m["k0005"] = same_shape(5); }},
    {"ManyRecords",
     [](Records& r) {
       for (int i = 0; i < 3; ++i) {
         auto [k, v] = rftest::population(600 + i, 1);
         if (int rc = r.add(k, v)) return rc;
       }
       for (int i : {2, 30})
         if (int rc = r.update(rftest::population(i).first, rftest::population(i, 2).second)) return rc;
       return r.remove(rftest::population(17).first);
     },
     [](Model& m) {
       for (int i = 0; i < 3; ++i) m.insert(rftest::population(600 + i, 1));
       for (int i : {2, 30}) m[rftest::population(i).first] = rftest::population(i, 2).second;
       m.erase(rftest::population(17).first);
     }},
};

struct Case {
  Scenario scenario;
  FaultMode mode;
};

class RecordCrash : public ::testing::TestWithParam<Case> {};

// Opens as the database layer does (recovering), checks the file, and
// answers what it holds.
Model recovered(const std::string& path) {
  Records r;
  EXPECT_EQ(r.open(path), 0);
  EXPECT_EQ(r.recover(), 0);
  std::string why;
  EXPECT_EQ(r.check(&why), 0) << why;
  Model m;
  std::vector<std::pair<int32_t, std::string>> by_group;
  EXPECT_EQ(r.read_all(m, &by_group), 0);
  EXPECT_TRUE(std::is_sorted(by_group.begin(), by_group.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  std::sort(by_group.begin(), by_group.end());
  EXPECT_EQ(by_group, rftest::group_order(m)) << "key 2 disagrees with the records";
  EXPECT_EQ(r.close(), 0);
  return m;
}

TEST_P(RecordCrash, AtEveryWritePointRecordsAreBeforeOrAfter) {
  rftest::TempDir dir(rftest::fast_base());
  const std::string path = dir.file("f");
  Model before;
  {
    Records r;
    ASSERT_EQ(r.create(path), 0);
    for (int i = 0; i < kPopulation; ++i) {
      auto [k, v] = rftest::population(i);
      ASSERT_EQ(in_transaction(r, [&](Records& rr) { return rr.add(k, v); }), 0) << k;
      before[k] = v;
    }
    ASSERT_EQ(r.close(), 0);
  }
  Model after = before;
  GetParam().scenario.expect(after);
  const auto file = rftest::slurp(path), journal = rftest::slurp(path + ".jnl");
  long points = 0;
  for (long point = 1;; ++point) {
    rftest::spit(path, file);
    rftest::spit(path + ".jnl", journal);
    int status = rftest::in_child([&] {
      Records r;
      if (r.open(path) != 0) return 10;
      rf_fault_arm(GetParam().mode, point, static_cast<uint32_t>(point));
      int rc = in_transaction(r, GetParam().scenario.change);
      rf_fault_disarm();
      return rc == 0 && r.close() == 0 ? 0 : 11;
    });
    Model got = recovered(path);
    ASSERT_TRUE(got == before || got == after) << "write point " << point << ": records between";
    if (!rftest::killed(status)) {
      ASSERT_EQ(rftest::exit_code(status), 0);
      EXPECT_EQ(got, after);
      break;
    }
    points = point;
  }
  EXPECT_GT(points, 5);
}

std::vector<Case> cases() {
  std::vector<Case> v;
  for (const Scenario& s : kScenarios)
    for (FaultMode m : {FaultMode::kill, FaultMode::powercut}) v.push_back({s, m});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Changes, RecordCrash, ::testing::ValuesIn(cases()), [](const auto& info) {
  return std::string(info.param.scenario.name) + (info.param.mode == FaultMode::kill ? "Kill" : "PowerCut");
});

}  // namespace
