// The tree against a model: random inserts, deletes, searches and walks on
// every key type with keys up to the length limit, checked against an
// ordered std::multimap after every step and walked whole every few hundred
// steps, in one process and with two processes taking turns on one shared
// file. Then the formats and edge cases that a model cannot see: entry
// bytes, split points, root growth, chunked data, and damaged nodes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_check.h"
#include "mora/rf/rf_file.h"
#include "mora/rf/rf_key.h"
#include "mora/rf/rf_search.h"
#include "mora/rf/tests/rf_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Key 12 is compound: a 32-bit key ascending, then a string descending.
const KEYSTEP kProg[] = {{3, {}, 0, 0, 0, {}}, {0, {}, 1, 0, 1, {}}, {kKeyStepEnd, {}, 0, 0, 0, {}}};
struct KeyNo {
  int keyno, type;
};
const KeyNo kKeyNos[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5},
                         {7, 6}, {8, 7}, {9, 9}, {10, 10}, {11, 16}, {12, 8}};
const KEYDESC kDesc[] = {{1, 0, nullptr}, {2, 1, nullptr}, {3, 2, nullptr}, {4, 3, nullptr},
                         {5, 4, nullptr}, {6, 5, nullptr}, {7, 6, nullptr}, {8, 7, nullptr},
                         {9, 9, nullptr}, {10, 10, nullptr}, {11, 16, nullptr}, {12, 8, kProg},
                         {0, 0, nullptr}};

template <class T>
T as(const Bytes& b, size_t off = 0) {
  T v{};
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

template <class T>
int three_way(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

int bytes_cmp(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  if (std::lexicographical_compare(a, a + an, b, b + bn)) return -1;
  return std::lexicographical_compare(b, b + bn, a, a + an) ? 1 : 0;
}

std::string folded(const Bytes& b) {
  std::string s(b.begin(), b.end() - 1);
  for (char& ch : s) ch = (ch >= 'A' && ch <= 'Z') ? ch + 32 : ch;
  return s;
}

// The order of key values, written from the table of key types.
int model_cmp(int type, const Bytes& a, const Bytes& b) {
  switch (type) {
    case 0: return bytes_cmp(a.data(), a.size() - 1, b.data(), b.size() - 1);
    case 1: {
      std::string x = folded(a), y = folded(b);
      return bytes_cmp(reinterpret_cast<const uint8_t*>(x.data()), x.size(),
                       reinterpret_cast<const uint8_t*>(y.data()), y.size());
    }
    case 2: case 16: return bytes_cmp(a.data() + 1, a[0], b.data() + 1, b[0]);
    case 3: case 5: return three_way(as<int32_t>(a), as<int32_t>(b));
    case 4: return three_way(as<int16_t>(a), as<int16_t>(b));
    case 10: return three_way(as<uint16_t>(a), as<uint16_t>(b));
    case 6: return three_way(as<float>(a), as<float>(b));
    case 7: return three_way(as<double>(a), as<double>(b));
    case 9: return bytes_cmp(a.data(), 6, b.data(), 6);
    case 8: {
      int c = three_way(as<int32_t>(a, 1), as<int32_t>(b, 1));
      if (c != 0) return c;
      Bytes sa(a.begin() + 5, a.end()), sb(b.begin() + 5, b.end());
      return -model_cmp(0, sa, sb);
    }
  }
  return 0;
}

struct MKey {
  int type;
  Bytes key;
  int32_t recno;
};
struct MLess {
  bool operator()(const MKey& a, const MKey& b) const {
    int c = model_cmp(a.type, a.key, b.key);
    return c != 0 ? c < 0 : a.recno < b.recno;
  }
};
// Per key number: the entries in engine order, with the key as stored and
// the record's data.
struct MEntry {
  Bytes key, data;
};
using Model = std::multimap<MKey, MEntry, MLess>;

// A key number's position: between entries, just after `at` (nullopt:
// before the first or after the last, by `end`). Where a failed delete
// leaves the position is not part of the interface: `known` is then false
// and the next step starts from the first or the last entry.
struct MPos {
  std::optional<MKey> at;
  bool end = false;
  bool known = true;
};

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  int below(int n) { return static_cast<int>(rng_() % n); }
  bool chance(int percent) { return below(100) < percent; }
  int length(int limit) {
    int r = below(100);
    int n = r < 70 ? below(7) : (r < 95 ? below(41) : below(limit + 1));
    return std::min(n, limit);
  }
  Bytes key(int type) {
    Bytes k;
    auto text = [&](int limit, const char* alphabet) {
      int n = length(limit);
      for (int i = 0; i < n; ++i) k.push_back(alphabet[below(static_cast<int>(std::strlen(alphabet)))]);
    };
    switch (type) {
      case 0: case 1: text(kMaxKeyLen - 1, "abAB"); k.push_back(0); break;
      case 2: case 16: {
        k.push_back(0);
        int n = length(kMaxKeyLen - 1);
        for (int i = 0; i < n; ++i) k.push_back("\x00\x01" "a\xff"[below(4)]);
        k[0] = static_cast<uint8_t>(n);
        break;
      }
      case 3: case 5: put<int32_t>(k, chance(3) ? (chance(50) ? INT32_MIN : INT32_MAX) : below(101) - 50); break;
      case 4: put<int16_t>(k, static_cast<int16_t>(chance(3) ? -32768 : below(101) - 50)); break;
      case 10: put<uint16_t>(k, static_cast<uint16_t>(chance(3) ? 0xFFFF : below(100))); break;
      case 6: put<float>(k, (below(81) - 40) * 0.25f); break;
      case 7: put<double>(k, (below(81) - 40) * 0.125); break;
      case 9: for (int i = 0; i < 6; ++i) k.push_back(static_cast<uint8_t>(below(3) * 0x7f)); break;
      case 8: {
        k.push_back(0);
        put<int32_t>(k, below(11) - 5);
        int n = length(20);
        for (int i = 0; i < n; ++i) k.push_back("xyz"[below(3)]);
        k.push_back(0);
        k[0] = static_cast<uint8_t>(k.size() - 1);
        break;
      }
    }
    return k;
  }
  Bytes data(int klen) {
    int r = below(100);
    int cap = 128 * (kMaxChunkBase - klen);
    int n = r < 55 ? below(21) : (r < 90 ? below(600) : (r < 99 ? below(3000) : cap));
    Bytes d(n);
    for (auto& b : d) b = static_cast<uint8_t>(rng_());
    return d;
  }
  int32_t recno() { return chance(2) ? INT32_MAX : below(300) - 3; }

 private:
  template <class T>
  void put(Bytes& k, T v) {
    k.resize(k.size() + sizeof v);
    std::memcpy(k.data() + k.size() - sizeof v, &v, sizeof v);
  }
  std::mt19937 rng_;
};

// One side of the test: the file and the models of every key number.
class Tree {
 public:
  Tree(CFILE_PSP* c) : c_(c) {}

  int type_of(int keyno) const { return kKeyNos[keyno - 1].type; }

  // Expected next and previous entries of a position.
  Model::iterator next_of(int keyno, const MPos& p) {
    Model& m = models_[keyno];
    if (!p.at) return p.end ? m.end() : m.begin();
    return m.upper_bound(*p.at);
  }
  Model::iterator prev_of(int keyno, const MPos& p) {
    Model& m = models_[keyno];
    auto it = p.at ? m.lower_bound(*p.at) : (p.end ? m.end() : m.begin());
    return it == m.begin() ? m.end() : std::prev(it);
  }

  // Checks the request after an engine call that landed on `it`.
  void expect_entry(int keyno, Model::iterator it, const Bytes& area, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(c_->recno, it->first.recno);
    const Bytes& key = it->second.key;
    ASSERT_TRUE(std::equal(key.begin(), key.end(), c_->keybuf));
    const Bytes& data = it->second.data;
    ASSERT_EQ(c_->datatotal, static_cast<int>(data.size()));
    int shown = std::min<int>(data.size(), area.size());
    ASSERT_EQ(c_->datalen, data.size() <= area.size() ? static_cast<int>(data.size()) : static_cast<int>(area.size()));
    ASSERT_TRUE(std::equal(data.begin(), data.begin() + shown, area.begin()));
    pos_[keyno] = {it->first, false};
  }

  void land_or_end(int keyno, int rc, Model::iterator it, bool forward, const Bytes& area, const char* what) {
    if (it == models_[keyno].end()) {
      ASSERT_EQ(rc, TL_NOTFOUND) << what;
      pos_[keyno] = {std::nullopt, forward};
    } else {
      ASSERT_EQ(rc, 0) << what << " key number " << keyno << " expected record " << it->first.recno
                       << " of " << models_[keyno].size() << " at " << std::distance(models_[keyno].begin(), it);
      expect_entry(keyno, it, area, what);
    }
  }

  // Applies an insert to the model; true when the engine must accept it.
  bool model_insert(int keyno, const Bytes& key, int32_t recno, const Bytes& data) {
    MKey mk{type_of(keyno), key, recno};
    Model& m = models_[keyno];
    auto it = m.find(mk);
    if (it != m.end() && it->first.recno == recno) return false;
    m.emplace(mk, MEntry{key, data});
    return true;
  }
  bool model_erase(int keyno, const Bytes& key, int32_t recno) {
    auto it = models_[keyno].find(MKey{type_of(keyno), key, recno});
    if (it == models_[keyno].end()) return false;
    models_[keyno].erase(it);
    return true;
  }

  void insert(int keyno, const Bytes& key, int32_t recno, const Bytes& data, bool mine) {
    bool fresh = model_insert(keyno, key, recno, data);
    if (!mine) return;
    ASSERT_EQ(cdupadd(c_, keyno, key.data(), recno, data.data(), static_cast<int>(data.size())),
              fresh ? 0 : TL_NOTFOUND);
    pos_[keyno] = {MKey{type_of(keyno), key, recno}, false};
    if (!fresh) return;
    Bytes area(data.size() + 1);
    ASSERT_EQ(ccur(c_, keyno, area.data(), static_cast<int>(area.size())), 0);
    expect_entry(keyno, models_[keyno].find(MKey{type_of(keyno), key, recno}), area, "reread after insert");
  }

  void erase(int keyno, const Bytes& key, int32_t recno, bool mine) {
    bool had = model_erase(keyno, key, recno);
    if (!mine) return;
    ASSERT_EQ(cdelete(c_, keyno, key.data(), recno), had ? 0 : TL_NOTFOUND);
    // A delete leaves the position where the entry was.
    pos_[keyno] = {MKey{type_of(keyno), key, recno}, false, had};
  }

  void find(int keyno, const Bytes& key, int32_t recno, int arealen) {
    MKey mk{type_of(keyno), key, recno};
    Model& m = models_[keyno];
    auto it = m.lower_bound(mk);
    Bytes area(arealen);
    int rc = cfind(c_, keyno, key.data(), recno, area.data(), arealen);
    if (it == m.end()) {
      ASSERT_EQ(rc, TL_NOTFOUND);
      pos_[keyno] = {std::nullopt, true};
      return;
    }
    int want = model_cmp(mk.type, it->first.key, key) != 0 ? TL_GREATER : (it->first.recno != recno ? TL_SAMEKEY : 0);
    ASSERT_EQ(rc, want);
    expect_entry(keyno, it, area, "find");
  }

  void step(int keyno, int how, int arealen) {
    Bytes area(arealen);
    MPos& p = pos_[keyno];
    int rc;
    switch (how) {
      case 0: {
        auto it = next_of(keyno, p);
        rc = cnext(c_, keyno, area.data(), arealen);
        land_or_end(keyno, rc, it, true, area, "next");
        break;
      }
      case 1: {
        auto it = prev_of(keyno, p);
        rc = cprev(c_, keyno, area.data(), arealen);
        land_or_end(keyno, rc, it, false, area, "prev");
        break;
      }
      case 2: {
        auto it = models_[keyno].begin();
        rc = cfirst(c_, keyno, area.data(), arealen);
        land_or_end(keyno, rc, it, true, area, "first");
        break;
      }
      default: {
        auto it = models_[keyno].empty() ? models_[keyno].end() : std::prev(models_[keyno].end());
        rc = clast(c_, keyno, area.data(), arealen);
        land_or_end(keyno, rc, it, false, area, "last");
        break;
      }
    }
  }

  // Walks every key number forwards (and one backwards) against the model.
  void walk_all(int backwards_keyno) {
    for (const KeyNo& k : kKeyNos) {
      Bytes area(40000);
      int rc = cfirst(c_, k.keyno, area.data(), static_cast<int>(area.size()));
      for (auto it = models_[k.keyno].begin(); it != models_[k.keyno].end(); ++it) {
        ASSERT_EQ(rc, 0) << "key number " << k.keyno;
        expect_entry(k.keyno, it, area, "walk");
        rc = cnext(c_, k.keyno, area.data(), static_cast<int>(area.size()));
      }
      ASSERT_EQ(rc, TL_NOTFOUND) << "walk of key number " << k.keyno << " runs past the model";
      pos_[k.keyno] = {std::nullopt, true};
    }
    Model& m = models_[backwards_keyno];
    Bytes area(40000);
    int rc = clast(c_, backwards_keyno, area.data(), static_cast<int>(area.size()));
    for (auto it = m.rbegin(); it != m.rend(); ++it) {
      ASSERT_EQ(rc, 0);
      expect_entry(backwards_keyno, std::prev(it.base()), area, "walk back");
      rc = cprev(c_, backwards_keyno, area.data(), static_cast<int>(area.size()));
    }
    ASSERT_EQ(rc, TL_NOTFOUND);
    pos_[backwards_keyno] = {std::nullopt, false};
  }

  // One random step; `mine` says whether this side runs it on the file
  // (the other side's steps only change the model).
  void random_step(Gen& g, bool mine) {
    int keyno = kKeyNos[g.below(12)].keyno;
    int type = type_of(keyno);
    int op = g.below(100);
    if (op < 45) {
      Bytes key = g.key(type);
      Bytes data = g.data(static_cast<int>(key.size()));
      int32_t recno = g.recno();
      if (g.chance(1)) {
        data.assign(128 * (kMaxChunkBase - key.size()) + 1, 7);  // one byte beyond 128 chunks
        if (mine) {
          ASSERT_EQ(cdupadd(c_, keyno, key.data(), recno, data.data(), static_cast<int>(data.size())), TL_BADARG);
        }
        return;
      }
      insert(keyno, key, recno, data, mine);
    } else if (op < 65) {
      Model& m = models_[keyno];
      if (!m.empty() && g.chance(80)) {
        auto it = std::next(m.begin(), g.below(static_cast<int>(m.size())));
        Bytes key = it->second.key;
        erase(keyno, key, it->first.recno, mine);
      } else {
        erase(keyno, g.key(type), g.recno(), mine);
      }
    } else if (op < 80) {
      Bytes key = g.key(type);
      int32_t recno = g.recno();
      int area = g.chance(10) ? 10 : 40000;
      if (mine) find(keyno, key, recno, area);
    } else {
      int how = op < 88 ? 0 : (op < 96 ? 1 : g.below(2) + 2);
      int area = g.chance(10) ? 10 : 40000;
      if (!pos_[keyno].known) how = how % 2 + 2;
      if (mine) step(keyno, how, area);
    }
  }

  std::map<int, Model> models_;
  std::map<int, MPos> pos_;

 private:
  CFILE_PSP* c_;
};

void check_file(CFILE_PSP* c) {
  std::string why;
  ASSERT_EQ(rdbeg(c), 0);
  int rc = bcheck(c, &why);
  rdend(c);
  ASSERT_EQ(rc, 0) << why;
}

std::string create(const rftest::TempDir& dir, int format = kFmtNative) {
  std::string path = dir.file("tree");
  CFILE_PSP c{};
  EXPECT_EQ(bcreate(&c, path.c_str(), 'E', format, kDesc), 0);
  EXPECT_EQ(cclose(&c), 0);
  return path;
}

constexpr int kSteps = 12000;
constexpr int kFullEvery = 1500;

class TreeModel : public ::testing::TestWithParam<int> {};

TEST_P(TreeModel, OneOpenerAgainstTheModel) {
  rftest::TempDir dir;
  std::string path = create(dir, GetParam());
  CFILE_PSP c{};
  ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kDesc), 0);
  ASSERT_EQ(csetfile(&c, 0), 0);  // the model test is about the tree: write at close
  Tree t(&c);
  Gen g(1234 + GetParam());
  for (int i = 1; i <= kSteps; ++i) {
    ASSERT_NO_FATAL_FAILURE(t.random_step(g, true)) << "step " << i;
    if (i % kFullEvery == 0) {
      ASSERT_NO_FATAL_FAILURE(t.walk_all(kKeyNos[i / kFullEvery % 12].keyno)) << "step " << i;
      ASSERT_NO_FATAL_FAILURE(check_file(&c));
    }
  }
  ASSERT_EQ(cclose(&c), 0);
  // Everything is on disk: a new opening sees the same trees.
  CFILE_PSP again{};
  ASSERT_EQ(bopen(&again, path.c_str(), 'E', 2, kDesc), 0);
  Tree reread(&again);
  reread.models_ = t.models_;
  ASSERT_NO_FATAL_FAILURE(reread.walk_all(3));
  ASSERT_EQ(cclose(&again), 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, TreeModel, ::testing::Values(kFmtLittle, kFmtBig));

// Two processes take turns on one shared file, each running every other
// step of the same random sequence and keeping the whole model, so that
// each one's searches and walks see the other's changes.
// The file lies in memory (/dev/shm): this test is about sharing, and the
// flushes of a few thousand brackets on a disk would take a minute.
TEST(TreeModel, TwoOpenersTakeTurns) {
  char tmpl[] = "/dev/shm/rftree-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/tree";
  {
    CFILE_PSP c{};
    ASSERT_EQ(bcreate(&c, path.c_str(), 'E', kFmtNative, kDesc), 0);
    ASSERT_EQ(cclose(&c), 0);
  }
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  constexpr int kTurns = 6000;
  auto side = [&](int me, int in, int out) {
    CFILE_PSP c{};
    if (bopen(&c, path.c_str(), 'S', 2, kDesc) != 0) return 2;
    csetfile(&c, 4);
    Tree t(&c);
    Gen g(99);
    char token = 0;
    for (int i = 0; i < kTurns; ++i) {
      bool mine = i % 2 == me;
      if (mine && i > 0 && read(in, &token, 1) != 1) return 3;
      t.random_step(g, mine);
      if (::testing::Test::HasFatalFailure()) return 4;
      if (mine && write(out, &token, 1) != 1) return 5;
    }
    if (me == 0) {
      t.walk_all(1);
      check_file(&c);
    }
    if (::testing::Test::HasFatalFailure()) return 6;
    return cclose(&c) == 0 ? 0 : 7;
  };
  pid_t pid = fork();
  if (pid == 0) {
    close(to_child[1]);
    close(to_parent[0]);
    _exit(side(1, to_child[0], to_parent[1]));
  }
  close(to_child[0]);
  close(to_parent[1]);
  int rc = side(0, to_parent[0], to_child[1]);
  close(to_child[1]);
  close(to_parent[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(rftest::exit_code(status), 0);
  std::filesystem::remove_all(tmpl);
}

// A damaged node gives -30, never a crash or an endless walk.
// A record's data is read chunk after chunk, straight from its leaf and on
// into the leaves that follow; a chunk out of sequence, within a leaf or at
// the start of the next one, ends the read with TL_CHUNKSEQ, never with a
// record made of the wrong pieces; a leaf on the way whose links disagree
// ends it with TL_DAMAGED, never with the part read before it.
TEST(ChunkedData, AReadFollowsTheChunksAcrossLeavesAndStopsAtAGap) {
  enum Gap { kNone, kInLeaf, kAtLeafStart, kBadLink };
  for (Gap gap : {kNone, kInLeaf, kAtLeafStart, kBadLink}) {
    SCOPED_TRACE(gap);
    rftest::TempDir dir;
    std::string path = create(dir);
    CFILE_PSP c{};
    ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kDesc), 0);
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const int32_t key = 7;
    ASSERT_EQ(cadd(&c, 4, &key, 1, data.data(), static_cast<int>(data.size())), 0);
    ASSERT_EQ(cclose(&c), 0);

    auto bytes = rftest::slurp(path);
    size_t target = 0;
    int leaves = 0;
    for (size_t at = 1024; at + 1024 <= bytes.size(); at += 1024) {
      if (as<int16_t>(bytes, at + kNodeLevel) != 0) continue;
      const int count = as<int16_t>(bytes, at + kNodeCount);
      leaves += count > 0;
      if (gap == kBadLink && leaves == 3 && !target) target = at + kNodeLeft;
      size_t e = at + kNodeHdrSize;
      for (int i = 0; i < count; e += bytes[e] + 1, ++i) {
        const uint8_t chunk = bytes[e + 2];
        const bool inner = (chunk & 0x7f) > 0 && !(chunk & kLastChunk);
        if (!target && inner && ((gap == kInLeaf && i > 0) || (gap == kAtLeafStart && i == 0))) target = e + 2;
      }
    }
    ASSERT_GE(leaves, 4) << "the record spans several leaves";
    if (gap != kNone) {
      ASSERT_NE(target, 0u);
      ++bytes[target];  // the chunk number, or the low byte of the left link
      rftest::spit(path, bytes);
    }

    ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kDesc), 0);
    Bytes got(6000);
    const int rc = cfind(&c, 4, &key, 1, got.data(), static_cast<int>(got.size()));
    if (gap == kNone) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(c.datatotal, static_cast<int>(data.size()));
      EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
    } else {
      EXPECT_EQ(rc, gap == kBadLink ? TL_DAMAGED : TL_CHUNKSEQ);
    }
    EXPECT_EQ(cclose(&c), 0);
  }
}

// A record's read sizes its run of leaves read ahead by the records read
// before it: records of changing sizes, in both orders, still read whole
// and no further than their own chunks, whatever the cache's size; and a
// run sized by two large records, started in a small one, stops at the
// changed leaves of the next record that wait in the cache inside a
// bracket, whose new data the read then gives.
TEST(ChunkedData, RecordsOfChangingSizesReadWholeAndAWaitingChangeWins) {
  const int sizes[] = {16000, 16000, 300, 16000, 5000, 12000, 700, 16000, 2500};
  const int n = static_cast<int>(std::size(sizes));
  auto data_of = [&](int32_t key, int gen) {
    Bytes d(sizes[key - 1]);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 13 + key * 7 + gen * 101 + i / 241);
    return d;
  };
  for (int cache_blocks : {2000, 8}) {
    SCOPED_TRACE(cache_blocks);
    ASSERT_EQ(bsetcache(cache_blocks), 0);
    rftest::TempDir dir;
    std::string path = create(dir);
    CFILE_PSP c{};
    ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kDesc), 0);
    ASSERT_EQ(csetfile(&c, 4), 0);
    for (int32_t key = 1; key <= n; ++key) {
      const Bytes d = data_of(key, 0);
      ASSERT_EQ(cadd(&c, 4, &key, key, d.data(), static_cast<int>(d.size())), 0);
    }
    std::vector<int> gen(n + 1, 0);
    auto expect_reads = [&](std::vector<int32_t> order) {
      for (int32_t key : order) {
        SCOPED_TRACE(key);
        Bytes got(20000, 0xEE);
        ASSERT_EQ(cfind(&c, 4, &key, key, got.data(), static_cast<int>(got.size())), 0);
        const Bytes want = data_of(key, gen[key]);
        ASSERT_EQ(c.datatotal, static_cast<int>(want.size()));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + want.size(), got.end(), [](uint8_t b) { return b == 0xEE; }));
      }
    };
    std::vector<int32_t> forward(n);
    for (int i = 0; i < n; ++i) forward[i] = i + 1;
    expect_reads(forward);
    expect_reads({forward.rbegin(), forward.rend()});
    expect_reads({1, 2, 3, 9, 8, 7, 3, 4});

    ASSERT_EQ(updbeg(&c), 0);
    const int32_t changed = 4;
    gen[changed] = 1;
    const Bytes d = data_of(changed, 1);
    ASSERT_EQ(cupdate(&c, 4, &changed, changed, d.data(), static_cast<int>(d.size())), 0);
    expect_reads({1, 2, 3, 4, 5});
    ASSERT_EQ(updend(&c), 0);
    ASSERT_EQ(cclose(&c), 0);

    ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kDesc), 0);
    expect_reads(forward);
    std::string why;
    EXPECT_EQ(bcheck(&c, &why), 0) << why;
    ASSERT_EQ(cclose(&c), 0);
  }
  ASSERT_EQ(bsetcache(10), 0);
}

// After every search and step the key buffer holds the entry's key and
// data and zero behind them, and the position's saved key the key and zero
// behind it, whatever longer entry they held before: entries of string
// keys and data of very different lengths, added, found, stepped over
// forward and back.
TEST(KeyBuffer, IsZeroBehindEachEntryWhateverItHeldBefore) {
  rftest::TempDir dir;
  std::string path = create(dir);
  CFILE_PSP c{};
  ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kDesc), 0);
  const std::pair<std::string, size_t> entries[] = {
      {"a", 200}, {"b", 0}, {"c" + std::string(150, 'c'), 80}, {"d", 5}, {"e" + std::string(60, 'e'), 0}, {"f", 1}};
  for (const auto& [key, len] : entries) {
    const Bytes data(len, 0xAB);
    ASSERT_EQ(cadd(&c, 1, key.c_str(), 1, data.data(), static_cast<int>(data.size())), 0);
  }
  auto expect_clean = [&](const std::string& key, size_t len) {
    SCOPED_TRACE(key.substr(0, 1));
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(c.keybuf)), key);
    EXPECT_EQ(c.datalen, static_cast<int>(len));
    const size_t end = key.size() + 1 + len;
    EXPECT_TRUE(std::all_of(c.keybuf + end, std::end(c.keybuf), [](uint8_t b) { return b == 0; }));
    POSREC saved;
    csavepos(&c, 1, &saved);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(saved.key)), key);
    EXPECT_TRUE(std::all_of(saved.key + key.size(), std::end(saved.key), [](uint8_t b) { return b == 0; }));
  };
  const int n = static_cast<int>(std::size(entries));
  ASSERT_EQ(cfind(&c, 1, "c", 0, nullptr, 0), TL_GREATER);
  expect_clean(entries[2].first, entries[2].second);
  for (int i = 3; i < n; ++i) {
    ASSERT_EQ(cnext(&c, 1, nullptr, 0), 0);
    expect_clean(entries[i].first, entries[i].second);
  }
  for (int i = n - 2; i >= 0; --i) {
    ASSERT_EQ(cprev(&c, 1, nullptr, 0), 0);
    expect_clean(entries[i].first, entries[i].second);
  }
  ASSERT_EQ(cfind(&c, 1, "f", 1, nullptr, 0), 0);
  expect_clean(entries[5].first, entries[5].second);
  EXPECT_EQ(cclose(&c), 0);
}

TEST(DamagedTree, NodesThatPointAstrayGiveAClearError) {
  struct Case {
    const char* what;
    int field;      // offset in the node to overwrite
    bool in_root;   // the root (else the root's first child, a leaf)
    int32_t value;  // -1: the leaf's own block number, -2: the root's
    bool descent;   // a descent to the first key meets the damage
  } cases[] = {
      {"child outside the file", 0, true, 99999, true},
      {"child that is the root itself", 0, true, -2, true},
      {"right sibling loops back", 4, false, -1, false},
      {"entry count too large", 14, false, 0x7fff, true},
      {"free bytes negative", 16, false, 0xffff, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    rftest::TempDir dir;
    std::string path = create(dir, kFmtLittle);
    CFILE_PSP c{};
    ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kDesc), 0);
    ASSERT_EQ(csetfile(&c, 0), 0);
    Bytes data(100, 'd');
    for (int32_t i = 0; i < 400; ++i) {
      int32_t v = i;
      ASSERT_EQ(cdupadd(&c, 4, &v, 1, data.data(), 100), 0);
    }
    int32_t root = c.root0;
    ASSERT_GE(c.height0, 2);
    ASSERT_EQ(cclose(&c), 0);
    auto bytes = rftest::slurp(path);
    int32_t leaf = ld32(&bytes[1024 * (root + 1)]);
    int32_t blk = k.in_root ? root : leaf;
    int32_t value = k.value == -1 ? leaf : (k.value == -2 ? root : k.value);
    size_t at = 1024 * (static_cast<size_t>(blk) + 1) + k.field;
    if (k.field >= 12)
      st16(&bytes[at], static_cast<uint16_t>(value));
    else
      st32(&bytes[at], static_cast<uint32_t>(value));
    rftest::spit(path, bytes);

    ASSERT_EQ(bopen(&c, path.c_str(), 'E', 2, kDesc), 0);
    int32_t zero = 0;
    int rc = cfind(&c, 4, &zero, 0, nullptr, 0);
    if (rc > 0) rc = 0;  // landed on the key with record number 1
    for (int i = 0; rc == 0 && i < 1000; ++i) rc = cnext(&c, 4, nullptr, 0);
    EXPECT_EQ(rc, TL_DAMAGED);
    if (k.descent) {
      EXPECT_EQ(cdupadd(&c, 4, &zero, 2, nullptr, 0), TL_DAMAGED);
    }
    cdrop(&c);
  }
}

}  // namespace
