// CM status records: both stored copies of a status, free entries reused,
// the cascades of a change file and of a target, the two list exports, the
// default status of change files authorised by default, and thousands of
// random puts, deletes and cascades checked against a model, with the
// by-target and by-change-file views agreeing after every step.
#include "mora/db/db_cmstat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_trans.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/tests/db_testenv.h"
#include "mora/db/kvxdb.h"
#include "mora/rf/rf_fault.h"

namespace {

class Cms : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    for (int i = 1; i <= kTargets; ++i) add_target("T" + std::to_string(i), i != kTargets);
    for (int i = 0; i < kCfs; ++i) add_cf(cf_name(i), i == 1 ? CAT_CF_AUTH_DEFAULT : 0);
  }
  static constexpr int kTargets = 6;  // T6 is remote
  static constexpr int kCfs = 8;

  static std::string cf_name(int i) { return "PKG" + std::to_string(i) + ".REF.1"; }
  static std::string trg_name(int i) { return "T" + std::to_string(i); }

  void add_target(const std::string& name, bool local) {
    DB_TARGET_CONFIG rec{};
    co::bytes::field_put(rec.fixed.target_name, name);
    std::memcpy(rec.fixed.rr.rgn, "NET", 3);
    co::bytes::field_put_padded(rec.fixed.rr.ren, name, '\0');
    rec.fixed.type = DB_CLIENT | (local ? DB_TARGET_LOCAL : DB_TARGET_REMOTE);
    const char* key = rec.fixed.target_name;
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, &rec, sizeof rec), 0) << name;
  }
  void add_cf(const std::string& text, uint32_t flags) {
    cat_entry rec{};
    ASSERT_EQ(co_dot_to_glob(ctx(), &rec.glob, text.c_str()), 0);
    rec.subtree = co_find_subtree(ctx(), &rec.glob);
    rec.cf_flags = flags;
    const dc_glob* key = &rec.glob;
    ASSERT_EQ(db_put(ctx(), DB_CAT, 0, &key, &rec, sizeof rec), 0);
  }
  uint32_t trg_num(const std::string& name) {
    uint32_t n = 0;
    EXPECT_EQ(db_get_trg_index(ctx(), name.c_str(), &n), 0) << name;
    return n;
  }
  uint16_t put(const std::string& trg, const std::string& cf, uint8_t status, uint8_t tag = 0) {
    CM_STATUS rec{};
    std::strncpy(rec.target, trg.c_str(), 63);
    rec.glob = glob(cf);
    rec.status = status;
    std::memset(rec.data, tag, sizeof rec.data);
    CMS_KEY key{rec.target, &rec.glob};
    return db_put(ctx(), DB_CMS, 0, &key, &rec, sizeof rec);
  }
  uint16_t get(const std::string& trg, const std::string& cf, CM_STATUS* rec, uint32_t len = sizeof(CM_STATUS)) {
    dc_glob g = glob(cf);
    CMS_KEY key{trg.c_str(), &g};
    return db_get(ctx(), DB_CMS, 0, &key, rec, len);
  }
  uint16_t del(const std::string& trg, const std::string& cf) {
    dc_glob g = glob(cf);
    CMS_KEY key{trg.c_str(), &g};
    return db_del(ctx(), DB_CMS, 0, &key);
  }
  // A stored record's data part, or nullopt-like empty with found = false.
  std::vector<uint8_t> raw(uint32_t kind, uint32_t number, bool* found) {
    std::vector<uint8_t> buf(1 << 20);
    EXPECT_EQ(dbr_in(ctx(), 0, DB_CMS), 0);
    CMS_FILE_KEY key{kind, number, 0};
    *found = db_locate(ctx(), db_tcb(ctx())->cmstatus, &key, KEY_EQ) == 0;
    uint32_t len = static_cast<uint32_t>(buf.size());
    if (*found) {
      std::memcpy(buf.data(), &key, sizeof key);
      EXPECT_EQ(db_read(ctx(), db_tcb(ctx())->cmstatus, buf.data(), &len), 0);
    }
    dbr_out(ctx(), 0, DB_CMS, 0);
    if (!*found) return {};
    return std::vector<uint8_t>(buf.begin() + sizeof key, buf.begin() + len);
  }
  std::vector<uint8_t> by_cat(int cf) {
    std::vector<uint8_t> list(700);
    dc_glob g = glob(cf_name(cf));
    EXPECT_EQ(db_cm_by_cat(ctx(), &g, list.data(), static_cast<uint32_t>(list.size())), 0);
    return list;
  }
  std::vector<uint32_t> by_trg(const std::string& trg, uint32_t* count, uint16_t* rc = nullptr,
                               uint32_t elems = 64) {
    std::vector<uint32_t> list(elems, 0xFFFFFFFF);
    uint16_t r = db_cm_by_trg(ctx(), trg.c_str(), list.data(), elems * 4, count);
    if (rc)
      *rc = r;
    else
      EXPECT_TRUE(r == 0 || r == DBE_NOT_FOUND) << r;
    return list;
  }
  uint16_t delete_target_statuses(const std::string& trg) {
    EXPECT_EQ(dbr_in(ctx(), 1, DB_TRG), 0);
    uint16_t rc = del_target_cms(ctx(), trg.c_str());
    dbr_out(ctx(), 1, DB_TRG, rc);
    return rc;
  }
  uint16_t delete_cf_statuses(int cf) {
    dc_glob g = glob(cf_name(cf));
    return db_del_cf_cms(ctx(), &g);
  }
};

TEST_F(Cms, BothCopiesAreWrittenAndReplacedTogether) {
  ASSERT_EQ(put("T1", cf_name(0), 2, 0x11), 0);
  bool found;
  EXPECT_EQ(raw(CMS_KIND_BY_TRG, trg_num("T1"), &found).size(), 38u);  // 50 bytes with the key
  uint32_t cf0 = 0;
  auto cat = raw(CMS_KIND_BY_CAT, cf0, &found);
  ASSERT_EQ(cat.size(), 4u);  // 16 bytes with the key
  uint32_t e;
  std::memcpy(&e, cat.data(), 4);
  EXPECT_EQ(e, trg_num("T1") << 8 | 2);

  ASSERT_EQ(put("T1", cf_name(0), 4, 0x22), DBE_REPLACED);
  CM_STATUS rec;
  ASSERT_EQ(get("T1", cf_name(0), &rec), 0);
  EXPECT_EQ(rec.status, 4);
  EXPECT_EQ(rec.data[31], 0x22);
  EXPECT_EQ(std::string(rec.target), "T1");
  EXPECT_EQ(by_cat(0)[trg_num("T1")], 4);

  // Unknown target or change file.
  EXPECT_EQ(put("NOSUCH", cf_name(0), 2), DBE_NO_CMS_OWNER);
  EXPECT_EQ(put("T1", "NOSUCH.REF.1", 2), DBE_NO_CMS_OWNER);
  EXPECT_EQ(get("T1", cf_name(3), &rec), DBE_NOT_FOUND);
  EXPECT_EQ(del("T1", cf_name(3)), DBE_NOT_FOUND);
  EXPECT_EQ(del("NOSUCH", cf_name(0)), DBE_NOT_FOUND);

  // A short buffer gets what fits: the target name alone below 140 bytes.
  std::memset(&rec, 0x5A, sizeof rec);
  ASSERT_EQ(get("T1", cf_name(0), &rec, 100), 0);
  EXPECT_EQ(std::string(rec.target), "T1");
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&rec)[64], 0x5A);
}

// A write of the record engine that fails (a full disk, an I/O error) at
// any point of a status update: the answer tells what the records hold -
// a failure, and both copies of every status as before, or success, and
// the new status (a failure after the update was on disk, in clearing the
// engine's write mark, undoes nothing). The first point always fails.
TEST_F(Cms, AnUpdateWhoseEngineWriteFailsReportsItAndKeepsBothCopies) {
  ASSERT_EQ(put("T1", cf_name(0), 2, 0x11), 0);
  ASSERT_EQ(put("T2", cf_name(0), 3, 0x12), 0);
  bool found;
  auto copies = [&] {
    std::vector<uint8_t> all = raw(CMS_KIND_BY_TRG, trg_num("T1"), &found);
    for (uint32_t cf : {0u, 1u}) {
      std::vector<uint8_t> part = raw(CMS_KIND_BY_CAT, cf, &found);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  // A status that is new (a record grows and a second change file gets
  // one), then replaced ones.
  uint8_t status = 5;
  long failed = 0, done = 0;
  for (int cf : {1, 0}) {
    SCOPED_TRACE("change file " + std::to_string(cf));
    // The first points one by one, then every fifth, until the update
    // passes fewer than that.
    for (long p = 1; p < 5000; p += p < 16 ? 1 : 5, ++status) {
      SCOPED_TRACE("engine write point " + std::to_string(p));
      const std::vector<uint8_t> kept = copies();
      rf_fault_arm(FaultMode::fail, p);
      const uint16_t rc = put("T1", cf_name(cf), status, 0x33);
      const bool struck = rf_fault_points() >= p;
      rf_fault_disarm();
      CM_STATUS rec;
      ASSERT_EQ(get("T1", cf_name(cf), &rec), 0);
      if (rc > DBE_REPLACED) {
        ++failed;
        ASSERT_EQ(copies(), kept) << "a failed update left a copy changed";
      } else {
        ++done;
        ASSERT_EQ(rec.status, status) << "an update reported done is not there";
      }
      if (p == 1) {
        ASSERT_GT(rc, DBE_REPLACED) << "the first write failed, the update reported done";
      }
      if (!struck) break;
    }
  }
  // Only the points before an update's commit point (the mark, the journal
  // record and its flush, per bracket) can fail it.
  EXPECT_GT(failed, 5);
  EXPECT_GT(done, 1);
}

TEST_F(Cms, FreeEntriesAreReusedAndLastStatusTakesTheRecord) {
  ASSERT_EQ(put("T1", cf_name(0), 2), 0);
  ASSERT_EQ(put("T1", cf_name(2), 3), 0);
  ASSERT_EQ(del("T1", cf_name(0)), 0);
  bool found;
  EXPECT_FALSE((raw(CMS_KIND_BY_CAT, 0, &found), found));  // its last target gone
  ASSERT_EQ(put("T1", cf_name(3), 5), 0);
  auto trg = raw(CMS_KIND_BY_TRG, trg_num("T1"), &found);
  ASSERT_EQ(trg.size(), 76u);  // two entries, the first one reused
  uint16_t first;
  std::memcpy(&first, trg.data(), 2);
  EXPECT_EQ(first, 3);
}

TEST_F(Cms, ChangeFileCascadeFreesEveryTargetsEntry) {
  for (int t : {1, 2, 3}) ASSERT_EQ(put(trg_name(t), cf_name(4), 2), 0);
  ASSERT_EQ(put("T1", cf_name(5), 2), 0);
  dc_glob g = glob(cf_name(4));
  const dc_glob* key = &g;
  EXPECT_EQ(db_del(ctx(), DB_CAT, 0, &key), DBE_CAT_IN_USE);

  EXPECT_EQ(delete_cf_statuses(4), 0);
  EXPECT_EQ(delete_cf_statuses(4), 0);
  bool found;
  raw(CMS_KIND_BY_CAT, 4, &found);
  EXPECT_FALSE(found);
  uint32_t count;
  auto t1 = by_trg("T1", &count);
  EXPECT_EQ(count, 2u);  // the freed entry stays, unwritten
  EXPECT_EQ(t1[0], 0xFFFFFFFFu);
  EXPECT_EQ(t1[1], 5u * 256 + 2);
  by_trg("T2", &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(db_del(ctx(), DB_CAT, 0, &key), 0);
}

TEST_F(Cms, TargetCascadeLeavesNoEntryOfTheTarget) {
  ASSERT_EQ(put("T2", cf_name(0), 2), 0);
  ASSERT_EQ(put("T2", cf_name(3), 6), 0);
  ASSERT_EQ(put("T1", cf_name(3), 7), 0);
  uint32_t gen = db_test::cntl()->db_gen[DB_CMS];
  EXPECT_EQ(delete_target_statuses("T2"), 0);
  EXPECT_GT(db_test::cntl()->db_gen[DB_CMS], gen);
  bool found;
  raw(CMS_KIND_BY_TRG, trg_num("T2"), &found);
  EXPECT_FALSE(found);
  raw(CMS_KIND_BY_CAT, 0, &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(raw(CMS_KIND_BY_CAT, 3, &found).size(), 4u);
  EXPECT_EQ(delete_target_statuses("T2"), 0);
  EXPECT_EQ(delete_target_statuses("NOSUCH"), 0);
}

TEST_F(Cms, ListsByChangeFileAndByTarget) {
  ASSERT_EQ(put("T3", cf_name(4), 2), 0);
  ASSERT_EQ(put("T5", cf_name(4), 11), 0);
  auto list = by_cat(4);
  for (uint32_t p = 0; p < list.size(); ++p) {
    uint8_t want = p == trg_num("T3") ? 2 : p == trg_num("T5") ? 11 : CMS_NO_STATUS;
    ASSERT_EQ(list[p], want) << p;
  }
  std::vector<uint8_t> tiny(1);
  dc_glob g = glob(cf_name(4));
  EXPECT_EQ(db_cm_by_cat(ctx(), &g, tiny.data(), 1), DBE_SMALL_LIST);
  dc_glob none = glob("NOSUCH.REF.1");
  EXPECT_EQ(db_cm_by_cat(ctx(), &none, list.data(), 700), DBE_NOT_FOUND);

  // Entries (CF 4, state 2), free, (CF 6, state 4).
  ASSERT_EQ(put("T1", cf_name(4), 2), 0);
  ASSERT_EQ(put("T1", cf_name(5), 3), 0);
  ASSERT_EQ(put("T1", cf_name(6), 4), 0);
  ASSERT_EQ(del("T1", cf_name(5)), 0);
  uint32_t count;
  auto t1 = by_trg("T1", &count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(t1[0], 0x402u);
  EXPECT_EQ(t1[1], 0xFFFFFFFFu);
  EXPECT_EQ(t1[2], 0x604u);
  uint16_t rc;
  auto cut = by_trg("T1", &count, &rc, 2);
  EXPECT_EQ(rc, DBE_SMALL_LIST);
  EXPECT_EQ(cut[0], 0x402u);
  by_trg("T4", &count, &rc);
  EXPECT_EQ(rc, DBE_NOT_FOUND);
  by_trg("NOSUCH", &count, &rc);
  EXPECT_EQ(rc, DBE_NOT_FOUND);
}

// A status write inside a transaction that already covers the file joins
// it: it neither commits nor rolls back the work around it. (Run inside one
// attach, as the record API runs the family functions.)
TEST_F(Cms, EnclosingTransactionCoversStatusWrites) {
  auto in_transaction = [&](auto&& body, bool keep) {
    ASSERT_EQ(dbr_in(ctx(), 1, DB_CMS), 0);
    ASSERT_EQ(start_trans(ctx(), DB_CMS), 0);
    body();
    ASSERT_EQ(keep ? commit(ctx(), DB_CMS) : rollback(ctx(), DB_CMS), 0);
    dbr_out(ctx(), 1, DB_CMS, 0);
  };
  auto family_put = [&](const char* trg, int cf, uint8_t status) {
    CM_STATUS rec{};
    std::strcpy(rec.target, trg);
    rec.glob = glob(cf_name(cf));
    rec.status = status;
    CMS_KEY key{rec.target, &rec.glob};
    return put_cms(ctx(), 0, &key, &rec, sizeof rec);
  };
  in_transaction([&] {
    EXPECT_EQ(family_put("T1", 0, 2), 0);
    EXPECT_EQ(family_put("T2", 0, 3), 0);
  }, false);
  CM_STATUS rec;
  EXPECT_EQ(get("T1", cf_name(0), &rec), DBE_NOT_FOUND);
  EXPECT_EQ(get("T2", cf_name(0), &rec), DBE_NOT_FOUND);
  bool found;
  raw(CMS_KIND_BY_CAT, 0, &found);
  EXPECT_FALSE(found);

  in_transaction([&] { EXPECT_EQ(family_put("T3", 0, 4), 0); }, true);
  ASSERT_EQ(get("T3", cf_name(0), &rec), 0);
  EXPECT_EQ(rec.status, 4);
}

TEST_F(Cms, ChangeFilesAuthorisedByDefaultShowOnLocalTargets) {
  // PKG1 carries the default flag; PKG0 does not.
  CM_STATUS rec{};
  ASSERT_EQ(get("T1", cf_name(1), &rec), 0);
  EXPECT_EQ(rec.status, CMS_AUTHORISED);
  EXPECT_EQ(rec.data[8], DB_CF_REFRESH);
  EXPECT_EQ(get("T6", cf_name(1), &rec), DBE_NOT_FOUND);  // remote
  EXPECT_EQ(get("T1", cf_name(0), &rec), DBE_NOT_FOUND);
  auto list = by_cat(1);
  EXPECT_EQ(list[trg_num("T1")], CMS_AUTHORISED);
  EXPECT_EQ(list[trg_num("T6")], CMS_NO_STATUS);
  EXPECT_EQ(by_cat(0)[trg_num("T1")], CMS_NO_STATUS);
  // A stored status wins over the default.
  ASSERT_EQ(put("T1", cf_name(1), 2), 0);
  EXPECT_EQ(by_cat(1)[trg_num("T1")], 2);
}

class CmsAuthorizeAll : public Cms {
  std::string cfg_lines() const override { return "AUTHORIZE: ALL\n"; }
};

TEST_F(CmsAuthorizeAll, EveryChangeFileIsAuthorisedOnLocalTargets) {
  CM_STATUS rec{};
  ASSERT_EQ(get("T2", cf_name(0), &rec), 0);
  EXPECT_EQ(rec.status, CMS_AUTHORISED);
  EXPECT_EQ(std::string(rec.target), "T2");
  EXPECT_EQ(get("T6", cf_name(0), &rec), DBE_NOT_FOUND);
  EXPECT_EQ(by_cat(0)[trg_num("T2")], CMS_AUTHORISED);
}

// Thousands of random puts, deletes and cascades against a model; after
// each batch the by-target and by-change-file views agree entry for entry
// with each other and with the model. The installation lies in memory when
// the host has a memory file system: this test is about the two copies, not
// about the disk, and thousands of synced writes would take minutes.
class CmsChurn : public Cms {
  void SetUp() override {
    if (std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    Cms::SetUp();
  }
};

TEST_F(CmsChurn, RandomChurnKeepsBothViewsInStepWithTheModel) {
  std::map<std::pair<int, int>, uint8_t> model;  // (target i, cf i) -> status
  std::mt19937 rng(11);
  auto check = [&] {
    for (int c = 0; c < kCfs; ++c) {
      auto list = by_cat(c);
      for (int t = 1; t <= kTargets; ++t) {
        auto it = model.find({t, c});
        bool dflt = c == 1 && t != kTargets;  // PKG1 is authorised by default on the local targets
        uint8_t want = it != model.end() ? it->second : dflt ? CMS_AUTHORISED : CMS_NO_STATUS;
        ASSERT_EQ(list[trg_num(trg_name(t))], want) << "T" << t << " cf " << c;
      }
    }
    for (int t = 1; t <= kTargets; ++t) {
      uint32_t count = 0;
      auto list = by_trg(trg_name(t), &count);
      std::map<int, uint8_t> seen;
      std::vector<int> used_cfs;
      for (uint32_t i = 0; i < count; ++i) {
        if (list[i] == 0xFFFFFFFF) continue;
        int cf = static_cast<int>(list[i] >> 8);
        ASSERT_EQ(seen.count(cf), 0u) << "duplicate entry";
        seen[cf] = static_cast<uint8_t>(list[i]);
      }
      std::map<int, uint8_t> want;
      for (auto& [k, s] : model)
        if (k.first == t) want[k.second] = s;
      ASSERT_EQ(seen, want) << "T" << t;
      ASSERT_LE(count, static_cast<uint32_t>(kCfs));  // free entries are reused
    }
  };
  for (int step = 0; step < 2000; ++step) {
    int t = 1 + static_cast<int>(rng() % kTargets), c = static_cast<int>(rng() % kCfs);
    uint8_t status = static_cast<uint8_t>(rng() % 13 | (rng() % 2 ? 0x80 : 0));
    switch (rng() % 10) {
      case 0:
        ASSERT_EQ(delete_cf_statuses(c), 0);
        std::erase_if(model, [&](auto& kv) { return kv.first.second == c; });
        break;
      case 1:
        ASSERT_EQ(delete_target_statuses(trg_name(t)), 0);
        std::erase_if(model, [&](auto& kv) { return kv.first.first == t; });
        break;
      case 2:
      case 3:
      case 4:
        ASSERT_EQ(del(trg_name(t), cf_name(c)), model.erase({t, c}) ? 0 : DBE_NOT_FOUND);
        break;
      default: {
        bool existed = model.count({t, c});
        ASSERT_EQ(put(trg_name(t), cf_name(c), status), existed ? DBE_REPLACED : 0);
        model[{t, c}] = status;
      }
    }
    if (step % 100 == 99) {
      ASSERT_NO_FATAL_FAILURE(check());
    }
  }
}

}  // namespace
