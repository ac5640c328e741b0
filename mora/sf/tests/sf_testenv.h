// Fixture of the selection library's tests: an installation and database of
// the test's own (db_test::DbTest), with helpers that put targets, their
// parameters and hardware, the server's shared tokens, catalog entries and
// CM status into it, and that parse conditions into trees freed at the end.
//
// The installation's server is "ws1" (its WORKSTATION NAME): the shared
// tokens are stored under that target.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/memory.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_testenv.h"
#include "mora/sf/kvxsf.h"

namespace sf_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;
inline constexpr const char* kServer = "ws1";

template <size_t N>
void put_text(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Name and value entries (DB_TRG_PARM, DB_HW_PARM) from pairs.
template <typename Entry>
void fill(const Pairs& pairs, Entry* entries, uint16_t* count) {
  for (const auto& [n, v] : pairs) {
    put_text(entries[*count].name, n);
    put_text(entries[*count].value, v);
    ++*count;
  }
}

// Number of blocks in the task's memory chain.
inline size_t task_blocks(CO_CTX ctx) {
  size_t n = 0;
  for (CO_MEM_REC* r = co_tcb(ctx)->task_mem; r; r = r->next) ++n;
  return n;
}

class SfTest : public db_test::DbTest {
 protected:
  void TearDown() override {
    for (sf_tree_node* t : trees_) sf_delete_tree(ctx(), t);
    trees_.clear();
    DbTest::TearDown();
  }

  void add_target(const std::string& name, uint8_t os_code = 11, const Pairs& hw = {}) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    std::memset(rec.get(), 0, sizeof *rec);
    put_text(rec->fixed.target_name, name);
    std::memcpy(rec->fixed.rr.rgn, "NET", 3);
    std::memcpy(rec->fixed.rr.ren, name.data(), std::min<size_t>(name.size(), 8));
    rec->fixed.type = DB_CLIENT | DB_TARGET_LOCAL;
    rec->fixed.os_code = os_code;
    fill(hw, rec->hw, &rec->num_hw);
    const char* key = rec->fixed.target_name;
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0) << name;
  }
  // Target parameters (DB_PRM) or the server's shared tokens (DB_SHT).
  void put_tokens(int32_t db_id, const std::string& owner, const Pairs& entries) {
    auto rec = std::make_unique<DB_TARGET_PARMS>();
    std::memset(rec.get(), 0, sizeof *rec);
    put_text(rec->target_name, owner);
    fill(entries, rec->parm, &rec->num_parms);
    const char* key = rec->target_name;
    uint16_t rc = db_put(ctx(), db_id, 1, &key, rec.get(), sizeof *rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << owner;
  }
  void put_hw(const std::string& owner, const Pairs& entries) {
    auto rec = std::make_unique<DB_TARGET_HW>();
    std::memset(rec.get(), 0, sizeof *rec);
    put_text(rec->target_name, owner);
    fill(entries, rec->hw, &rec->num_hw);
    const char* key = rec->target_name;
    ASSERT_EQ(db_put(ctx(), DB_THW, 1, &key, rec.get(), sizeof *rec), 0);
  }
  // A catalog entry; `local_names` by file system index.
  void add_cf(const std::string& name, const std::vector<std::string>& local_names = {}) {
    auto rec = std::make_unique<cat_entry>();
    std::memset(rec.get(), 0, sizeof *rec);
    ASSERT_EQ(co_dot_to_glob(ctx(), &rec->glob, name.c_str()), 0);
    rec->subtree = co_find_subtree(ctx(), &rec->glob);
    for (size_t i = 0; i < local_names.size(); ++i) put_text(rec->local_names[i], local_names[i]);
    const dc_glob* key = &rec->glob;
    ASSERT_EQ(db_put(ctx(), DB_CAT, 0, &key, rec.get(), sizeof *rec), 0) << name;
  }
  void put_cms(const std::string& target, const std::string& cf, uint8_t status) {
    CM_STATUS rec{};
    put_text(rec.target, target);
    ASSERT_EQ(co_dot_to_glob(ctx(), &rec.glob, cf.c_str()), 0);
    rec.status = status;
    put_cms(rec);
  }
  // A CM status record as it is given (new or replacing).
  void put_cms(const CM_STATUS& given) {
    CM_STATUS rec = given;
    CMS_KEY key{rec.target, &rec.glob};
    const uint16_t rc = db_put(ctx(), DB_CMS, 0, &key, &rec, sizeof rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rec.target;
  }
  void add_user(const std::string& name, const std::string& profile, uint32_t last_seqno = 0) {
    USER_DEFINITION rec{};
    put_text(rec.name, name);
    put_text(rec.profile, profile);
    rec.last_seqno = last_seqno;
    const char* key = rec.name;
    // A new user starts at number 0; a replaced record keeps what it is given.
    for (int i = 0; i < 2; ++i) {
      rec.last_seqno = last_seqno;
      uint16_t rc = db_put(ctx(), DB_USR, 1, &key, &rec, sizeof rec);
      ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
    }
  }
  uint32_t last_seqno(const std::string& name) {
    USER_DEFINITION rec{};
    const char* key = name.c_str();
    EXPECT_EQ(db_get(ctx(), DB_USR, 1, &key, &rec, sizeof rec), 0);
    return rec.last_seqno;
  }

  // The root of the parsed condition (freed at the end of the test).
  sf_tree_node* tree(const char* text) {
    sf_tree_node* cursor = nullptr;
    EXPECT_EQ(sf_parser(ctx(), &cursor, text), 0) << text;
    sf_tree_node* root = sf_find_root(ctx(), cursor);
    if (root) trees_.push_back(root);
    return root;
  }

 private:
  std::vector<sf_tree_node*> trees_;
};

}  // namespace sf_test
