// Records for the crash and rollback tests: a file with a unique counted
// key (key 1), a duplicate 32-bit group key (key 2) and a data field long
// enough to need several chunks, and a model of what it should hold.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mora/rf/rf_check.h"
#include "mora/rf/rf_file.h"
#include "mora/rf/rf_node.h"
#include "mora/rf/rf_record.h"
#include "mora/rf/rf_txn.h"

namespace rftest {

struct Value {
  int32_t group;
  std::string data;
  bool operator==(const Value&) const = default;
};
using Model = std::map<std::string, Value>;

inline const KEYDESC kRecKeys[] = {{1, 2, nullptr}, {2, 5, nullptr}, {0, 0, nullptr}};

class Records {
 public:
  int create(const std::string& path) {
    int rc = dcreate(&c_, path.c_str(), recbuf_, sizeof recbuf_, 'S', kFmtNative, kRecKeys);
    return rc != 0 ? rc : csetfile(&c_, 4);
  }
  int open(const std::string& path) {
    int rc = dopen(&c_, path.c_str(), recbuf_, sizeof recbuf_, 'S', 2, kRecKeys);
    return rc != 0 ? rc : csetfile(&c_, 4);
  }
  int close() { return cclose(&c_); }
  CFILE_PSP* ctx() { return &c_; }

  // What the database layer does when it opens a file.
  int recover() {
    int st = transstat(&c_);
    if (st == TL_TRANSINTR) return transroll(&c_, nullptr, 0, nullptr);
    if (st == TL_TRANSALLOC) return transend(&c_, 1);
    return st;
  }

  int add(const std::string& key, const Value& v) {
    fill(key, v);
    return dadd(&c_, dl_);
  }
  int update(const std::string& key, const Value& v) {
    int rc = find(key);
    if (rc == 0) rc = dlock(&c_);
    fill(key, v);
    if (rc == 0) rc = dupdate(&c_, dl_);
    return rc;
  }
  int remove(const std::string& key) {
    int rc = find(key);
    if (rc == 0) rc = dlock(&c_);
    if (rc == 0) rc = ddelete(&c_, dl_);
    return rc;
  }

  // Every record by key 1, and the (group, key) pairs in key 2's order.
  int read_all(Model& out, std::vector<std::pair<int32_t, std::string>>* by_group = nullptr) {
    out.clear();
    for (int rc = dseq(&c_, 1, 3); rc != TL_NOTFOUND; rc = dseq(&c_, 1, 1)) {
      if (rc != 0) return rc;
      if ((rc = read_current()) != 0) return rc;
      out[cur_key()] = Value{group_, std::string(data_, dl_[2].len)};
    }
    if (!by_group) return 0;
    by_group->clear();
    for (int rc = dseq(&c_, 2, 3); rc != TL_NOTFOUND; rc = dseq(&c_, 2, 1)) {
      if (rc != 0) return rc;
      if ((rc = read_current()) != 0) return rc;
      by_group->emplace_back(group_, cur_key());
    }
    return 0;
  }

  // The record of key: 0, or the find's or the read's code.
  int read(const std::string& key, Value* out) {
    int rc = find(key);
    if (rc == 0) rc = read_current();
    if (rc == 0) *out = Value{group_, std::string(data_, dl_[2].len)};
    return rc;
  }

  // The integrity check with the tree's entry order.
  int check(std::string* why) { return bcheck_in_order(&c_, why); }

 private:
  int find(const std::string& key) {
    uint8_t kv[256];
    kv[0] = static_cast<uint8_t>(key.size());
    std::memcpy(kv + 1, key.data(), key.size());
    return dfind(&c_, 1, kv, 2, 1);
  }
  void fill(const std::string& key, const Value& v) {
    std::memcpy(key_, key.data(), key.size());
    group_ = v.group;
    std::memcpy(data_, v.data.data(), v.data.size());
    dl_[0].len = static_cast<int16_t>(key.size());
    dl_[2].len = static_cast<int16_t>(v.data.size());
  }
  int read_current() {
    dl_[0].len = sizeof key_;
    dl_[2].len = sizeof data_;
    return dread(&c_, dl_);
  }
  std::string cur_key() const { return std::string(key_, dl_[0].len); }

  CFILE_PSP c_{};
  uint8_t recbuf_[16384];
  char key_[64];
  int32_t group_ = 0;
  char data_[15000];
  datalist dl_[4] = {{'B', 2, 'U', 0, 1, key_},
                     {'L', 5, 'D', 4, 2, &group_},
                     {'B', 'N', 'N', 0, 0, data_},
                     {'E', 0, 0, 0, 0, nullptr}};
};

// Record i of the test population: some short, some of several chunks.
inline std::pair<std::string, Value> population(int i, int gen = 0) {
  char key[16];
  std::snprintf(key, sizeof key, "k%04d", i);
  const size_t len = 5 + (i * 97 + gen * 31) % 700;
  std::string data(len, static_cast<char>('a' + (i + gen) % 26));
  return {key, Value{(i + gen) % 5, data}};
}

inline std::vector<std::pair<int32_t, std::string>> group_order(const Model& m) {
  std::vector<std::pair<int32_t, std::string>> v;
  for (const auto& [k, val] : m) v.emplace_back(val.group, k);
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace rftest
