// Queue-entry vectors: added, found and walked past, and every way a chain
// can be bad, without a read or write outside the record.
#include "mora/co/vector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mora/co/qentry.h"
#include "mora/co/tests/task_env.h"

namespace {

// Checks the calls that walk, search and extend the chain of vectors behind a record's fixed part.
// Each vector is a two-byte id, a two-byte length and the data, and an end marker with length 0
// closes the chain. The chains are built byte by byte here, so that broken ones can be made too.
// Most calls take the whole record, co_search_vector the bare chain, and results are compared as
// offsets or pointers into the same buffer, which therefore must not be resized in between.
class Vectors : public TaskTest {
 protected:
  // A record of `size` bytes whose chain holds the given vectors (id and
  // data length; data bytes are the id) and, unless `end` is false, the end
  // marker. The buffer is exactly that long, so that AddressSanitizer sees
  // any access beyond it.
  std::vector<unsigned char> make(std::initializer_list<std::pair<uint16_t, uint16_t>> vectors,
                                  size_t size = 0, bool end = true) {
    std::vector<unsigned char> rec(QE_FIXED_LEN);
    for (auto [id, len] : vectors) {
      put(rec, id);
      put(rec, len);
      rec.insert(rec.end(), len, static_cast<unsigned char>(id));
    }
    if (end) {
      put(rec, CO_V_END);
      put(rec, 0);
    }
    // Growing pads with zeros behind the end marker, which is the room an append needs; shrinking
    // cuts the chain, which is how damaged records are made.
    if (size) rec.resize(size);
    return rec;
  }
  static void put(std::vector<unsigned char>& rec, uint16_t v) {
    unsigned char b[2];
    std::memcpy(b, &v, 2);
    rec.insert(rec.end(), b, b + 2);
  }
  static uint16_t get(const unsigned char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  static size_t off(const std::vector<unsigned char>& rec, const void* p) {
    return static_cast<const unsigned char*>(p) - rec.data();
  }
  uint32_t len(const std::vector<unsigned char>& rec) { return static_cast<uint32_t>(rec.size()); }
};

TEST_F(Vectors, EmptyChain) {
  auto rec = make({}, QE_FIXED_LEN + 100);
  EXPECT_EQ(co_v_struc_ptr(ctx(), rec.data(), len(rec), V_ADDRESS_LIST), nullptr);
  // The result points at the end marker itself, not behind it.
  void* end = co_qend_ptr(ctx(), rec.data(), len(rec));
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(off(rec, end), QE_FIXED_LEN);

  void* data = co_qadd_vect(ctx(), rec.data(), len(rec), V_ADDRESS_LIST, 84);
  ASSERT_NE(data, nullptr);
  // The header takes 4 bytes at 5216, so the data starts at 5220 and the new end marker at 5220 +
  // 84 = 5304.
  EXPECT_EQ(off(rec, data), 5220u);
  EXPECT_EQ(get(&rec[5216]), V_ADDRESS_LIST);
  EXPECT_EQ(get(&rec[5218]), 84);
  EXPECT_EQ(get(&rec[5304]), CO_V_END);
  EXPECT_EQ(get(&rec[5306]), 0);
  EXPECT_EQ(co_v_struc_ptr(ctx(), rec.data(), len(rec), V_ADDRESS_LIST), data);
}

TEST_F(Vectors, AddedVectorsAreFoundInOrder) {
  auto rec = make({}, QE_FIXED_LEN + 400);
  struct Add {
    uint16_t id, len;
  } adds[] = {{3, 10}, {12, 84}, {3, 7}, {19, 4}};
  std::vector<void*> data;
  for (auto a : adds) {
    void* d = co_qadd_vect(ctx(), rec.data(), len(rec), a.id, a.len);
    ASSERT_NE(d, nullptr);
    std::memset(d, a.id, a.len);
    data.push_back(d);
  }
  EXPECT_EQ(co_v_struc_ptr(ctx(), rec.data(), len(rec), 3), data[0]);  // the first with id 3
  EXPECT_EQ(co_v_struc_ptr(ctx(), rec.data(), len(rec), 12), data[1]);
  EXPECT_EQ(co_v_struc_ptr(ctx(), rec.data(), len(rec), 19), data[3]);
  EXPECT_EQ(co_v_struc_ptr(ctx(), rec.data(), len(rec), 14), nullptr);
  // Four headers of 4 bytes and 105 data bytes put the end marker at 5216 + 16 + 105 = 5337.
  EXPECT_EQ(off(rec, co_qend_ptr(ctx(), rec.data(), len(rec))),
            QE_FIXED_LEN + 4 * 4 + 10 + 84 + 7 + 4);

  uint16_t vlen = 0;
  void* vdata = nullptr;
  // This call takes the chain without the fixed part, so address and length both skip it. It
  // returns 0 for a miss too; the outputs tell the difference.
  EXPECT_EQ(co_search_vector(ctx(), &rec[QE_FIXED_LEN], len(rec) - QE_FIXED_LEN, 12, &vlen, &vdata), 0);
  EXPECT_EQ(vlen, 84);
  EXPECT_EQ(vdata, data[1]);
  EXPECT_EQ(co_search_vector(ctx(), &rec[QE_FIXED_LEN], len(rec) - QE_FIXED_LEN, 7, &vlen, &vdata), 0);
  EXPECT_EQ(vlen, 0);
  EXPECT_EQ(vdata, nullptr);
  EXPECT_EQ(co_search_vector(ctx(), nullptr, 0, 12, &vlen, &vdata), 0);
  EXPECT_EQ(vdata, nullptr);
}

TEST_F(Vectors, AnAppendThatDoesNotFitWritesNothing) {
  // Room for one vector of 8 data bytes and the end marker, no more.
  auto rec = make({}, QE_FIXED_LEN + 4 + 8 + 4);
  auto before = rec;
  // 9 data bytes need 4 + 9 + 4 = 17 bytes, and only 16 are there.
  EXPECT_EQ(co_qadd_vect(ctx(), rec.data(), len(rec), 3, 9), nullptr);
  EXPECT_EQ(rec, before);
  EXPECT_LOGGED("KVXCO360E");
  // 8 bytes use up all 16, and their success also shows that the refused call left the chain
  // usable.
  EXPECT_NE(co_qadd_vect(ctx(), rec.data(), len(rec), 3, 8), nullptr);
  EXPECT_EQ(co_qadd_vect(ctx(), rec.data(), len(rec), 3, 1), nullptr);
}

TEST_F(Vectors, VectorsThatCouldNotBeWalkedAreNotAdded) {
  auto rec = make({}, QE_FIXED_LEN + 100);
  auto before = rec;
  // A walk stops at an unknown id or a zero length, so either vector would hide what is added
  // behind it. Both are refused although there is room.
  EXPECT_EQ(co_qadd_vect(ctx(), rec.data(), len(rec), 20, 4), nullptr);
  EXPECT_EQ(co_qadd_vect(ctx(), rec.data(), len(rec), 5, 0), nullptr);
  EXPECT_EQ(rec, before);
  EXPECT_LOGGED("KVXCO360E");
}

TEST_F(Vectors, UnknownIdIsFoundWhenAskedForElseEndsTheWalk) {
  auto rec = make({{3, 6}, {25, 5}, {12, 84}});
  EXPECT_NE(co_v_struc_ptr(ctx(), rec.data(), len(rec), 25), nullptr);
  EXPECT_NE(co_v_struc_ptr(ctx(), rec.data(), len(rec), 3), nullptr);
  // Id 12 is in the record, but behind the unknown 25, where the walk has already ended.
  EXPECT_EQ(co_v_struc_ptr(ctx(), rec.data(), len(rec), 12), nullptr);
  EXPECT_LOGGED("KVXCO360E");
  EXPECT_LOGGED("25");
  EXPECT_EQ(co_qend_ptr(ctx(), rec.data(), len(rec)), nullptr);
  EXPECT_EQ(co_qadd_vect(ctx(), rec.data(), len(rec), 4, 4), nullptr);

  // Both start out non-zero, so the checks below prove that a miss clears them.
  uint16_t vlen = 7;
  void* vdata = &vlen;
  co_search_vector(ctx(), &rec[QE_FIXED_LEN], len(rec) - QE_FIXED_LEN, 12, &vlen, &vdata);
  EXPECT_EQ(vlen, 0);
  EXPECT_EQ(vdata, nullptr);
}

TEST_F(Vectors, ZeroLengthVectorEndsTheWalk) {
  auto rec = make({{3, 0}, {12, 84}});
  EXPECT_EQ(co_v_struc_ptr(ctx(), rec.data(), len(rec), 12), nullptr);
  EXPECT_LOGGED("KVXCO360E");
  EXPECT_EQ(co_qend_ptr(ctx(), rec.data(), len(rec)), nullptr);
  uint16_t vlen = 0;
  void* vdata = nullptr;
  co_search_vector(ctx(), &rec[QE_FIXED_LEN], len(rec) - QE_FIXED_LEN, 12, &vlen, &vdata);
  EXPECT_EQ(vdata, nullptr);
}

TEST_F(Vectors, WalkStaysInsideTheRecord) {
  // In the second case the header of vector 12 claims 84 bytes with 20 left; in the third only two
  // of the end marker's four bytes remain.
  struct Case {
    const char* what;
    std::vector<unsigned char> rec;
  } cases[] = {
      {"no end marker", make({{3, 6}, {4, 2}}, 0, false)},
      {"vector longer than the record", make({{3, 6}, {12, 84}}, QE_FIXED_LEN + 4 + 6 + 4 + 20)},
      {"end marker cut", make({{3, 6}}, QE_FIXED_LEN + 4 + 6 + 2)},
      {"record shorter than its fixed part", make({}, 100)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(co_v_struc_ptr(ctx(), c.rec.data(), len(c.rec), 12), nullptr);
    EXPECT_EQ(co_v_struc_ptr(ctx(), c.rec.data(), len(c.rec), 7), nullptr);
    EXPECT_EQ(co_qend_ptr(ctx(), c.rec.data(), len(c.rec)), nullptr);
    EXPECT_EQ(co_qadd_vect(ctx(), c.rec.data(), len(c.rec), 5, 4), nullptr);
    // The 100-byte record has no chain: the index would lie outside the buffer and the length
    // would fall below zero.
    if (c.rec.size() > QE_FIXED_LEN) {
      uint16_t vlen = 0;
      void* vdata = nullptr;
      co_search_vector(ctx(), &c.rec[QE_FIXED_LEN], len(c.rec) - QE_FIXED_LEN, 12, &vlen, &vdata);
      EXPECT_EQ(vdata, nullptr);
    }
  }
  EXPECT_LOGGED("KVXCO360E");
}

// Random chains: whatever the bytes, the operations stay inside the record
// (AddressSanitizer checks every access) and agree with each other.
TEST_F(Vectors, RandomChains) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 2000; ++round) {
    std::vector<unsigned char> rec(QE_FIXED_LEN + next() % 200);
    for (size_t i = QE_FIXED_LEN; i < rec.size(); ++i) {
      // Small ids and lengths and end markers are likely, so that walks go far.
      unsigned r = next() % 8;
      rec[i] = r < 3 ? static_cast<unsigned char>(next() % 24) : r < 4 ? 0xFF : 0;
    }
    uint16_t id = next() % 24;
    // Must be fetched before the append, which moves the end marker.
    void* end = co_qend_ptr(ctx(), rec.data(), len(rec));
    void* data = co_v_struc_ptr(ctx(), rec.data(), len(rec), id);
    if (data) {
      uint16_t vlen = get(static_cast<unsigned char*>(data) - 2);
      ASSERT_LE(off(rec, data) + vlen, rec.size());
    }
    uint16_t add_len = 1 + next() % 16;
    void* added = co_qadd_vect(ctx(), rec.data(), len(rec), 5, add_len);
    if (added) {
      // The new header takes the place of the old end marker, so a successful append implies that
      // the end was found.
      ASSERT_EQ(static_cast<unsigned char*>(added) - 4, end);
      ASSERT_LE(off(rec, added) + add_len + 4, rec.size());
    }
  }
}

TEST(QueueEntry, FixedPartLayout) {
  // The chain starts where the structure ends, so another size would move every vector.
  EXPECT_EQ(sizeof(QUEUE_ENTRY), 5216u);
  EXPECT_EQ(offsetof(QUEUE_ENTRY, req_id) + offsetof(req_id, seq_no), 136u);
  EXPECT_EQ(offsetof(QUEUE_ENTRY, type_data) + QE_FILE_NAME_OFF - 1920, 2344u);
}

}  // namespace
