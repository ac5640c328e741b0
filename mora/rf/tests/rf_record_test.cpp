// Whole records through field descriptor lists: the stored form byte for
// byte, records with several unique and duplicate keys added, found, read,
// updated and deleted, record numbers given back and reused, and the
// refusals that must leave the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_check.h"
#include "mora/rf/rf_file.h"
#include "mora/rf/rf_key.h"
#include "mora/rf/rf_record.h"
#include "mora/rf/rf_search.h"
#include "mora/rf/tests/rf_records_util.h"
#include "mora/rf/tests/rf_test_util.h"

namespace {

// The request file's keys: a unique name, a duplicate 8-byte group and a
// duplicate 32-bit number.
const KEYDESC kKeys[] = {{1, 2, nullptr}, {2, 2, nullptr}, {3, 5, nullptr}, {0, 0, nullptr}};

struct Rec {
  uint8_t name[64] = {};
  uint8_t group[8] = {};
  int32_t number = 0;
  uint8_t rest[2000] = {};
  datalist dl[5];

  Rec(const std::string& n = "", const std::string& g = "", int32_t num = 0, const std::string& r = "") {
    std::memcpy(name, n.data(), n.size());
    std::memcpy(group, g.data(), g.size());
    number = num;
    std::memcpy(rest, r.data(), r.size());
    dl[0] = {'B', 2, 'U', static_cast<int16_t>(n.size()), 1, name};
    dl[1] = {'B', 2, 'D', static_cast<int16_t>(g.size()), 2, group};
    dl[2] = {'L', 5, 'D', 4, 3, &number};
    dl[3] = {'B', 'N', 'N', static_cast<int16_t>(r.size()), 0, rest};
    dl[4] = {'E', 0, 0, 0, 0, nullptr};
  }
  // A list to read into: every 'B' length is its buffer's size.
  static Rec reader() {
    Rec r;
    r.dl[0].len = sizeof r.name;
    r.dl[1].len = sizeof r.group;
    r.dl[3].len = sizeof r.rest;
    return r;
  }
  std::string name_s() const { return {reinterpret_cast<const char*>(name), static_cast<size_t>(dl[0].len)}; }
  std::string rest_s() const { return {reinterpret_cast<const char*>(rest), static_cast<size_t>(dl[3].len)}; }
};

std::vector<uint8_t> counted(const std::string& s) {
  std::vector<uint8_t> k(1 + s.size());
  k[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), k.begin() + 1);
  return k;
}

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("records");
    ASSERT_EQ(dcreate(&c_, path_.c_str(), buf_.data(), static_cast<int>(buf_.size()), 'E', kFmtNative, kKeys), 0);
  }
  void TearDown() override {
    if (bstate(&c_) == 'O') {
      std::string why;
      EXPECT_EQ(bcheck(&c_, &why), 0) << why;
      EXPECT_EQ(dclose(&c_), 0);
    }
  }
  int find(int keyno, const std::vector<uint8_t>& key, int mode = 1) {
    return dfind(&c_, keyno, key.data(), 2, mode);
  }
  int find_number(int32_t n, int mode = 1) { return dfind(&c_, 3, &n, 5, mode); }
  Rec read() {
    Rec r = Rec::reader();
    EXPECT_EQ(dread(&c_, r.dl), 0);
    return r;
  }

  rftest::TempDir dir_;
  std::string path_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(16384);
  CFILE_PSP c_{};
};

// Both check values: a stored form shorter than the 16 bytes the data
// check keeps, and a longer one whose bytes count as negative.
TEST(StoredForm, MatchesTheLayoutByteForByte) {
  std::vector<uint8_t> high(20);
  std::iota(high.begin(), high.end(), uint8_t{0xE0});
  const struct {
    std::vector<uint8_t> value, want;
  } cases[] = {
      {{'a', 'b', 'c'}, {0xC8, 0x07, 0xD2, 0x16, 0x00, 0x00, 0x00, 0x03, 0x00, 0x61, 0x62, 0x63, 0xFF, 0xFF}},
      {high, {0xC8, 0x07, 0x52, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6,
              0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xFF, 0xFF}},
  };
  for (const auto& t : cases) {
    rftest::TempDir dir;
    std::vector<uint8_t> buf(256), value = t.value;
    CFILE_PSP c{};
    ASSERT_EQ(dcreate(&c, dir.file("f").c_str(), buf.data(), 256, 'E', kFmtLittle, kKeys), 0);
    datalist dl[] = {{'B', 'N', 'N', static_cast<int16_t>(value.size()), 0, value.data()}, {'E', 0, 0, 0, 0, nullptr}};
    ASSERT_EQ(dadd(&c, dl), 0);
    uint8_t stored[64] = {};
    const uint8_t empty[1] = {0};
    ASSERT_EQ(cfind(&c, kKeyRecord, empty, c.currec, stored, sizeof stored), 0);
    ASSERT_EQ(c.datatotal, static_cast<int>(t.want.size()));
    EXPECT_EQ(0, std::memcmp(stored, t.want.data(), t.want.size())) << t.value.size() << " bytes";
    std::vector<uint8_t> back(value.size());
    datalist rd[] = {{'B', 'N', 'N', static_cast<int16_t>(back.size()), 0, back.data()}, {'E', 0, 0, 0, 0, nullptr}};
    EXPECT_EQ(dread(&c, rd), 0) << "the checks it wrote are the ones it reads";
    EXPECT_EQ(back, t.value);
    EXPECT_EQ(dclose(&c), 0);
  }
}

TEST_F(Records, SeveralKeysFindReadUpdateDelete) {
  Rec a("alpha", "g1", 7, "first"), b("bravo", "g1", 9, "second"), d("delta", "g2", 7, "");
  for (Rec* r : {&a, &b, &d}) ASSERT_EQ(dadd(&c_, r->dl), 0);
  dcount(&c_);
  EXPECT_EQ(c_.recno, 3);

  // Each key finds its records; duplicates come in record-number order.
  ASSERT_EQ(find(1, counted("bravo")), 0);
  EXPECT_EQ(read().rest_s(), "second");
  ASSERT_EQ(find(2, counted("g1")), 0);
  EXPECT_EQ(read().name_s(), "alpha");
  ASSERT_EQ(dseq(&c_, 2, 1), 0);
  EXPECT_EQ(read().name_s(), "bravo");
  ASSERT_EQ(find_number(7), 0);
  EXPECT_EQ(read().name_s(), "alpha");
  ASSERT_EQ(dseq(&c_, 3, 1), 0);
  Rec got = read();
  EXPECT_EQ(got.name_s(), "delta");
  EXPECT_EQ(got.rest_s(), "") << "an empty data field reads back empty";

  // Update: the changed keys move, the unchanged stay.
  ASSERT_EQ(find(1, counted("alpha")), 0);
  Rec a2("alpha", "g3", 11, "first, changed");
  ASSERT_EQ(dupdate(&c_, a2.dl), 0);
  EXPECT_EQ(find(2, counted("g1")), 0);
  EXPECT_EQ(read().name_s(), "bravo");
  EXPECT_EQ(find(2, counted("g3")), 0);
  EXPECT_EQ(read().rest_s(), "first, changed");
  EXPECT_EQ(find_number(11), 0);

  // A changed unique key that collides refuses the update; nothing moves.
  ASSERT_EQ(find(1, counted("delta")), 0);
  Rec clash("bravo", "g9", 1, "clash");
  EXPECT_EQ(dupdate(&c_, clash.dl), TL_NOTFOUND);
  EXPECT_EQ(find(2, counted("g9")), TL_NOTFOUND);
  EXPECT_EQ(find_number(1), TL_NOTFOUND);
  ASSERT_EQ(find(1, counted("delta")), 0);
  EXPECT_EQ(read().name_s(), "delta");
  ASSERT_EQ(find(2, counted("g2")), 0);
  EXPECT_EQ(read().name_s(), "delta");

  // Delete takes every key with it.
  ASSERT_EQ(find(1, counted("bravo")), 0);
  ASSERT_EQ(ddelete(&c_, b.dl), 0);
  EXPECT_EQ(find(1, counted("bravo")), TL_NOTFOUND);
  EXPECT_EQ(find_number(9), TL_NOTFOUND);
  ASSERT_EQ(find(2, counted("g1")), TL_NOTFOUND);
  dcount(&c_);
  EXPECT_EQ(c_.recno, 2);
}

TEST_F(Records, FindModesAroundAMissingKey) {
  for (auto [n, v] : {std::pair{"b", 10}, {"d", 20}, {"f", 30}}) {
    Rec r(n, "g", v, "");
    ASSERT_EQ(dadd(&c_, r.dl), 0);
  }
  struct Case {
    int32_t key;
    int mode, rc;
    const char* current;  // name of the current record, or null
  } cases[] = {
      {20, 1, 0, "d"},      {15, 1, TL_NOTFOUND, nullptr}, {15, 2, 0, "d"},
      {20, 2, 0, "f"},      {30, 2, TL_NOTFOUND, nullptr}, {15, 3, TL_GREATER, "d"},
      {20, 3, 0, "d"},      {35, 3, TL_NOTFOUND, nullptr}, {15, 4, 0, "b"},
      {20, 4, 0, "b"},      {10, 4, TL_NOTFOUND, nullptr}, {15, 5, TL_SMALLER, "b"},
      {20, 5, 0, "d"},      {5, 5, TL_NOTFOUND, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "key " << k.key << " mode " << k.mode);
    EXPECT_EQ(find_number(k.key, k.mode), k.rc);
    if (k.current)
      EXPECT_EQ(read().name_s(), k.current);
    else
      EXPECT_EQ(c_.currec, -1);
  }
}

TEST_F(Records, RecordNumbersAreGivenBackAndReused) {
  std::vector<int32_t> numbers;
  for (int i = 0; i < 6; ++i) {
    Rec r("r" + std::to_string(i), "g", i, "");
    ASSERT_EQ(dadd(&c_, r.dl), 0);
    numbers.push_back(c_.currec);
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(find(1, counted("r4")), 0);
  Rec r4 = read();
  ASSERT_EQ(ddelete(&c_, r4.dl), 0);
  Rec again("again", "g", 99, "");
  ASSERT_EQ(dadd(&c_, again.dl), 0);
  EXPECT_EQ(c_.currec, 5);
  Rec next("next", "g", 100, "");
  ASSERT_EQ(dadd(&c_, next.dl), 0);
  EXPECT_EQ(c_.currec, 7);
}

TEST_F(Records, RefusalsChangeNothing) {
  Rec a("alpha", "g", 1, "x");
  ASSERT_EQ(dadd(&c_, a.dl), 0);
  // A duplicate unique key, a bad descriptor, a key that is too long.
  Rec dup("alpha", "g", 2, "");
  EXPECT_EQ(dadd(&c_, dup.dl), TL_NOTFOUND);
  Rec bad("beta", "g", 3, "");
  bad.dl[2].keytype = 2;
  EXPECT_EQ(dadd(&c_, bad.dl), TL_KEYTYPEDIFF);
  std::vector<uint8_t> longname(300, 'k');
  Rec longkey("", "g", 4, "");
  longkey.dl[0] = {'B', 2, 'U', 300, 1, longname.data()};
  EXPECT_EQ(dadd(&c_, longkey.dl), TL_VALUELONG);
  EXPECT_EQ(find(1, counted("beta")), TL_NOTFOUND);

  // A stored form one byte longer than the record buffer: -28.
  CFILE_PSP small{};
  const int stored = 5 + (2 + 2 + 3) + (2 + 2 + 3) + (2 + 4) + 2;  // head, three keys, end
  std::vector<uint8_t> tiny(stored - 1);
  ASSERT_EQ(dclose(&c_), 0);
  ASSERT_EQ(dopen(&small, path_.c_str(), tiny.data(), static_cast<int>(tiny.size()), 'E', 2, kKeys), 0);
  Rec big("abc", "ghi", 5, "");
  EXPECT_EQ(dadd(&small, big.dl), TL_BUFSHORT);
  ASSERT_EQ(dclose(&small), 0);
  std::vector<uint8_t> fits(stored);
  ASSERT_EQ(dopen(&c_, path_.c_str(), fits.data(), static_cast<int>(fits.size()), 'E', 2, kKeys), 0);
  ASSERT_EQ(dadd(&c_, big.dl), 0);
  EXPECT_EQ(c_.currec, 2) << "the refused adds used up no record number";
  dcount(&c_);
  EXPECT_EQ(c_.recno, 2);
  ASSERT_EQ(dclose(&c_), 0);
  ASSERT_EQ(dopen(&c_, path_.c_str(), buf_.data(), static_cast<int>(buf_.size()), 'E', 2, kKeys), 0);
}

TEST_F(Records, ReadRefusesOtherListsAndDamage) {
  Rec a("alpha", "g", 1, "MARKER-0123456789");
  ASSERT_EQ(dadd(&c_, a.dl), 0);
  ASSERT_EQ(find(1, counted("alpha")), 0);
  Rec other = Rec::reader();
  other.dl[3].dup = 'D';  // another descriptor list
  other.dl[3].keytype = 'N';
  other.dl[2].type = 'I';
  EXPECT_EQ(dread(&c_, other.dl), TL_DESCMISMATCH);
  // A 'B' field shorter than the stored value is not overrun.
  Rec small = Rec::reader();
  small.dl[3].len = 4;
  EXPECT_EQ(dread(&c_, small.dl), TL_BUFSHORT);
  ASSERT_EQ(dclose(&c_), 0);

  auto bytes = rftest::slurp(path_);
  std::string text(bytes.begin(), bytes.end());
  size_t at = text.find("MARKER-0123456789");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(text.find("MARKER-0123456789", at + 1), std::string::npos);
  // The check value doubles at every byte, so only the last 16 bytes of a
  // stored form count in it: the damage is put there.
  bytes[at + 12] ^= 0x20;
  rftest::spit(path_, bytes);
  ASSERT_EQ(dopen(&c_, path_.c_str(), buf_.data(), static_cast<int>(buf_.size()), 'E', 2, kKeys), 0);
  ASSERT_EQ(find(1, counted("alpha")), 0);
  Rec r = Rec::reader();
  EXPECT_EQ(dread(&c_, r.dl), TL_RECDAMAGED);
}

TEST_F(Records, CustomInformationAndCounters) {
  EXPECT_EQ(csetinfo(&c_, "hello", 5), 0);
  std::vector<char> big(101, 'x');
  EXPECT_EQ(csetinfo(&c_, big.data(), 101), TL_BADARG);
  char out[3];
  EXPECT_EQ(cgetinfo(&c_, out, 3), TL_BUFSHORT);
  EXPECT_EQ(std::string(out, 3), "hel");
  char full[100];
  EXPECT_EQ(cgetinfo(&c_, full, 100), 0);
  EXPECT_EQ(c_.datalen, 5);
  ASSERT_EQ(csetnextrec(&c_, 40), 0);
  Rec a("alpha", "g", 1, "");
  ASSERT_EQ(dadd(&c_, a.dl), 0);
  EXPECT_EQ(c_.currec, 40);
  ASSERT_EQ(csetcount(&c_, 17), 0);
  ASSERT_EQ(dclose(&c_), 0);
  ASSERT_EQ(dopen(&c_, path_.c_str(), buf_.data(), static_cast<int>(buf_.size()), 'E', 1, kKeys), 0);
  dcount(&c_);
  EXPECT_EQ(c_.recno, 17) << "the count is kept in the header";
  EXPECT_EQ(csetcount(&c_, 3), TL_READONLY);
  EXPECT_EQ(csetnextrec(&c_, 3), TL_READONLY);
}

// The flag byte travels in the stored form: what the context held when the
// record was written is what dflag reads back for the current record.
TEST_F(Records, FlagOfTheCurrentRecord) {
  EXPECT_EQ(dflag(&c_), TL_NOCURRENT);
  c_.recflag = 'F';
  Rec a("alpha", "g", 1, "");
  ASSERT_EQ(dadd(&c_, a.dl), 0);
  c_.recflag = 0;
  Rec b("beta", "g", 2, "");
  ASSERT_EQ(dadd(&c_, b.dl), 0);
  ASSERT_EQ(find(1, counted("alpha")), 0);
  ASSERT_EQ(dflag(&c_), 0);
  EXPECT_EQ(c_.recflag, 'F');
  ASSERT_EQ(find(1, counted("beta")), 0);
  ASSERT_EQ(dflag(&c_), 0);
  EXPECT_EQ(c_.recflag, 0);
}

}  // namespace

// Records read through their key in its order fetch their stored forms by
// record number in interleaved runs (records added in key order, then
// others at random, as the benchmark loads them); the search goes to a
// remembered leaf and to the entry offsets kept with cached nodes instead
// of descending. Every read must still give the record as it now is: after
// this opener's adds, updates and deletes (leaves split, numbers reused,
// stored forms grown over several chunks), after another opener's changes,
// and with a cache so small that nodes come and go between reads.
TEST(StoredFormReads, RecordsReadThroughAKeyAreTheirsAfterEveryKindOfChange) {
  for (int cache_blocks : {2000, 6}) {
    SCOPED_TRACE(cache_blocks);
    rftest::TempDir dir(rftest::fast_base());
    ASSERT_EQ(bsetcache(cache_blocks), 0);
    rftest::Records r;
    ASSERT_EQ(r.create(dir.file("f")), 0);
    rftest::Model want;
    auto add = [&](int i, int gen) {
      auto [k, v] = rftest::population(i, gen);
      ASSERT_EQ(r.add(k, v), 0) << k;
      want[k] = v;
    };
    constexpr int kCount = 400;
    for (int i = 0; i < kCount; i += 2) add(i, 0);
    std::vector<int> odd;
    for (int i = 1; i < kCount; i += 2) odd.push_back(i);
    std::reverse(odd.begin(), odd.begin() + kCount / 4);
    std::rotate(odd.begin(), odd.begin() + kCount / 8, odd.end());
    for (int i : odd) add(i, 0);
    auto expect_holds = [&](rftest::Records& reader, const char* after) {
      SCOPED_TRACE(after);
      rftest::Model got;
      ASSERT_EQ(reader.read_all(got), 0);
      EXPECT_EQ(got, want);
      std::string why;
      EXPECT_EQ(reader.check(&why), 0) << why;
    };
    expect_holds(r, "the load");

    for (int i = 0; i < kCount; i += 7) {
      ASSERT_EQ(r.remove(rftest::population(i).first), 0);
      want.erase(rftest::population(i).first);
    }
    expect_holds(r, "deletes");
    for (int i = kCount; i < kCount + 60; ++i) add(i, 1);  // takes the freed numbers first
    for (int i = 1; i < kCount; i += 5) {
      if (i % 7 == 0) continue;
      auto [k, v] = rftest::population(i, 4);
      v.data.append(1500, 'z');
      ASSERT_EQ(r.update(k, v), 0) << k;
      want[k] = v;
    }
    expect_holds(r, "adds and updates that grow the stored forms");

    rftest::Records other;
    ASSERT_EQ(other.open(dir.file("f")), 0);
    for (int i = 3; i < kCount; i += 11) {
      const std::string k = rftest::population(i).first;
      if (!want.count(k)) continue;
      ASSERT_EQ(other.remove(k), 0) << k;
      want.erase(k);
    }
    for (int i = 2; i < kCount; i += 13) {
      auto [k, v] = rftest::population(i, 6);
      if (!want.count(k)) continue;
      ASSERT_EQ(other.update(k, v), 0) << k;
      want[k] = v;
    }
    EXPECT_EQ(other.close(), 0);
    expect_holds(r, "another opener's deletes and updates");
    EXPECT_EQ(r.close(), 0);
  }
  ASSERT_EQ(bsetcache(10), 0);
}

// A search for a stored form that descends reads the leaves after its
// leaf with it, as many as the records read lately took; inside an update
// bracket the leaves it changed wait in the cache, and what the file still
// holds of them must never take their place. Records of one to four leaves,
// a fifth of them rewritten inside one bracket and every record read back
// there and after the commit, with a cache that holds all and with one that
// holds a quarter of the leaves; the records added in key order, or half
// of them so and the others between them at random (a read in key order
// then goes on along the stored forms of the first half, whose leaves are
// read ahead in long runs, between records read from anywhere). The same
// with records of ten to fourteen leaves, which are read past the cache.
TEST(StoredFormReads, ReadsInsideABracketGiveTheChangesWaitingInTheCache) {
  for (auto [cache_blocks, halves, large] :
       {std::tuple{2000, false, false}, {40, false, false}, {2000, true, false}, {40, true, false},
        {2000, false, true}, {40, true, true}}) {
    SCOPED_TRACE(std::to_string(cache_blocks) + (halves ? " blocks, half at random" : " blocks, in key order") +
                 (large ? ", large records" : ""));
    ASSERT_EQ(bsetcache(cache_blocks), 0);
    rftest::TempDir dir(rftest::fast_base());
    auto value = [large](int i, int gen) {
      const size_t len = large ? (i % 7 == 6 ? 300 : 9000 + (i * 131) % 4000) : (i % 3 == 2 ? 300 : 2200 + (i * 131) % 1700);
      return rftest::Value{i % 5, std::string(len, static_cast<char>('a' + (i * 7 + gen) % 26))};
    };
    auto key_of = [](int i) { return "r" + std::to_string(1000 + i); };
    rftest::Model want;
    {
      rftest::Records r;
      ASSERT_EQ(r.create(dir.file("f")), 0);
      std::vector<int> order;
      for (int i = 0; i < 60; i += halves ? 2 : 1) order.push_back(i);
      if (halves) {
        std::vector<int> odd;
        for (int i = 1; i < 60; i += 2) odd.push_back(i);
        std::shuffle(odd.begin(), odd.end(), std::mt19937(3));
        order.insert(order.end(), odd.begin(), odd.end());
      }
      for (int i : order) {
        ASSERT_EQ(r.add(key_of(i), value(i, 0)), 0);
        want[key_of(i)] = value(i, 0);
      }
      ASSERT_EQ(r.close(), 0);
    }
    rftest::Records r;
    ASSERT_EQ(r.open(dir.file("f")), 0);
    ASSERT_EQ(updbeg(r.ctx()), 0);
    for (int i = 1; i < 60; i += 5) {
      ASSERT_EQ(r.update(key_of(i), value(i, 1)), 0) << i;
      want[key_of(i)] = value(i, 1);
    }
    rftest::Model got;
    ASSERT_EQ(r.read_all(got), 0);
    EXPECT_EQ(got, want) << "inside the bracket";
    ASSERT_EQ(updend(r.ctx()), 0);
    ASSERT_EQ(r.close(), 0);
    ASSERT_EQ(r.open(dir.file("f")), 0);
    ASSERT_EQ(r.read_all(got), 0);
    EXPECT_EQ(got, want) << "after the commit";
    std::string why;
    EXPECT_EQ(r.check(&why), 0) << why;
    ASSERT_EQ(r.close(), 0);
  }
  ASSERT_EQ(bsetcache(10), 0);
}

// Records of eight leaves and more are read past the cache, in a run of
// blocks that later fetches find until the file may have changed. The
// record read last, rewritten in place (the same length) by turns by this
// opener and by another one, reads back as it now is, at once and in the
// next scan, with a cache that holds every leaf and with one of six blocks
// (the rewritten leaves gone from it when the record is read again).
TEST(StoredFormReads, LargeRecordsReadPastTheCacheGiveTheirRewrites) {
  for (int cache_blocks : {2000, 6}) {
    SCOPED_TRACE(cache_blocks);
    ASSERT_EQ(bsetcache(cache_blocks), 0);
    rftest::TempDir dir(rftest::fast_base());
    auto value = [](int i, int gen) {
      return rftest::Value{i % 5, std::string(9000 + (i * 97) % 3000, static_cast<char>('a' + (i + gen) % 26))};
    };
    auto key_of = [](int i) { return "r" + std::to_string(1000 + i); };
    constexpr int kCount = 24;
    rftest::Records r, other;
    ASSERT_EQ(r.create(dir.file("f")), 0);
    rftest::Model want, got;
    for (int i = 0; i < kCount; ++i) {
      ASSERT_EQ(r.add(key_of(i), value(i, 0)), 0);
      want[key_of(i)] = value(i, 0);
    }
    ASSERT_EQ(other.open(dir.file("f")), 0);
    for (int round = 1; round <= 4; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(r.read_all(got), 0);
      EXPECT_EQ(got, want);
      rftest::Records& writer = round % 2 ? r : other;
      ASSERT_EQ(writer.update(key_of(kCount - 1), value(kCount - 1, round)), 0);
      ASSERT_EQ(dunlock(writer.ctx()), 0);
      want[key_of(kCount - 1)] = value(kCount - 1, round);
      rftest::Value v;
      ASSERT_EQ(r.read(key_of(kCount - 1), &v), 0);
      EXPECT_EQ(v, want[key_of(kCount - 1)]);
    }
    ASSERT_EQ(r.read_all(got), 0);
    EXPECT_EQ(got, want);
    std::string why;
    EXPECT_EQ(r.check(&why), 0) << why;
    EXPECT_EQ(other.close(), 0);
    EXPECT_EQ(r.close(), 0);
  }
  ASSERT_EQ(bsetcache(10), 0);
}

// Records added in random key order have their stored forms found by
// record number at random; two files whose records share their numbers
// but not their keys or data, read turn about at random and changed in
// between, each give their own records, with a cache that holds every
// leaf and with one of six blocks.
TEST(StoredFormReads, TwoFilesReadTurnAboutAtRandomGiveTheirOwnRecords) {
  constexpr int kCount = 300;
  for (int cache_blocks : {2000, 6}) {
    SCOPED_TRACE(cache_blocks);
    ASSERT_EQ(bsetcache(cache_blocks), 0);
    rftest::TempDir dir;
    struct File {
      CFILE_PSP c{};
      std::vector<uint8_t> buf = std::vector<uint8_t>(16384);
      std::map<std::string, std::string> want;
    } files[2];
    std::mt19937 rng(5);
    auto rest_of = [](int f, int i, int gen) {
      return std::string(1 + (i * 37 + gen * 11 + f * 500) % 1900, static_cast<char>('a' + (i + gen + f) % 26));
    };
    auto name_of = [](int i) { return "rec" + std::to_string(i); };
    for (int f = 0; f < 2; ++f) {
      File& file = files[f];
      ASSERT_EQ(dcreate(&file.c, dir.file("f" + std::to_string(f)).c_str(), file.buf.data(),
                        static_cast<int>(file.buf.size()), 'E', kFmtNative, kKeys),
                0);
      std::vector<int> order(kCount);
      for (int i = 0; i < kCount; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), rng);
      for (int i : order) {
        Rec r(name_of(i), "g", i, rest_of(f, i, 0));
        ASSERT_EQ(dadd(&file.c, r.dl), 0);
        file.want[name_of(i)] = rest_of(f, i, 0);
      }
    }
    auto read_at_random = [&](const char* after) {
      SCOPED_TRACE(after);
      for (int step = 0; step < 3000; ++step) {
        File& file = files[step % 2];
        const std::string name = name_of(static_cast<int>(rng() % kCount));
        const int found = dfind(&file.c, 1, counted(name).data(), 2, 1);
        if (!file.want.count(name)) {
          EXPECT_EQ(found, TL_NOTFOUND) << name;
          continue;
        }
        ASSERT_EQ(found, 0) << name;
        Rec r = Rec::reader();
        ASSERT_EQ(dread(&file.c, r.dl), 0) << name;
        ASSERT_EQ(r.name_s(), name);
        ASSERT_EQ(r.rest_s(), file.want[name]) << "file " << step % 2;
      }
    };
    read_at_random("the load");
    for (int i = 0; i < kCount; i += 3) {
      File& file = files[i % 2];
      const std::string name = name_of(i);
      ASSERT_EQ(dfind(&file.c, 1, counted(name).data(), 2, 1), 0);
      if (i % 2) {
        ASSERT_EQ(ddelete(&file.c, Rec(name, "g", i, file.want[name]).dl), 0);
        file.want.erase(name);
      } else {
        ASSERT_EQ(dupdate(&file.c, Rec(name, "g", i, rest_of(0, i, 3)).dl), 0);
        file.want[name] = rest_of(0, i, 3);
      }
    }
    read_at_random("deletes and updates");
    for (File& file : files) {
      std::string why;
      EXPECT_EQ(bcheck(&file.c, &why), 0) << why;
      EXPECT_EQ(dclose(&file.c), 0);
    }
  }
  ASSERT_EQ(bsetcache(10), 0);
}
