// Fuzz harness of the queue-entry parsers: one entry per parser (the vector
// services over a record, the address-list readers, and the dump that
// qedump prints), driven by the
// corpus under tests/corpus/<parser>/ replayed as it is and then by seeded
// random mutations of it, a bounded count per file. Every input lies in a
// buffer of exactly its size, so a read past the record is caught by the
// address sanitizer of the test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "mora/rq/rq_int.h"
#include "rq_testenv.h"
#include "tests/support/fuzz_corpus.h"

using namespace rq_test;

namespace {

constexpr int kMutationsPerFile = 300;
constexpr size_t kAddrListLen = 112;

using Bytes = std::vector<uint8_t>;

// The vector services on one record; the record may be anything.
void vectors_entry(CO_CTX ctx, const Bytes& input) {
  // Room for one address list behind the record, as a caller's buffer has.
  Bytes rec = input;
  rec.resize(std::min<size_t>(input.size() + 4 + kAddrListLen, QE_MAX_LEN), 0);
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(rec.data());
  auto cap = static_cast<uint32_t>(rec.size());
  if (rec.size() < QE_FIXED_LEN) return;  // the services take whole entries only
  uint16_t size = 0;
  rq_q_entry_recsize(ctx, q, cap, &size);
  ASSERT_LE(size, cap);
  for (uint16_t id = 0; id < CO_V_IDS; ++id) {
    if (void* data = co_v_struc_ptr(ctx, q, cap, id)) {
      auto off = static_cast<size_t>(static_cast<uint8_t*>(data) - rec.data());
      ASSERT_LE(off, rec.size());
    }
  }
  rq_del_v_vector(ctx, q, cap, static_cast<uint16_t>(input.size() % CO_V_IDS));
  uint16_t after = 0;
  rq_q_entry_recsize(ctx, q, cap, &after);
  if (size != 0) {
    ASSERT_LE(after, size) << "a delete never grows the record";
  }
  if (after != 0 && after + 4u + kAddrListLen <= RQ_MAX_RECORD) {
    uint8_t list[kAddrListLen] = {};
    rq_add_v_addrlist(ctx, q, cap, list, kAddrListLen);
  }
}

// The address-list readers on one record that fills its buffer exactly:
// every walk stays within the record's length.
void address_entry(CO_CTX ctx, const Bytes& input) {
  if (input.size() < QE_FIXED_LEN) return;
  Bytes rec = input;
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(rec.data());
  const auto len = static_cast<uint32_t>(rec.size());
  V_ADDRESS_HEAD head;
  std::span<uint8_t> list = rq_addr_list(ctx, q, &head, len);
  if (!list.empty()) {
    ASSERT_GE(list.data(), rec.data());
    ASSERT_LE(list.data() + list.size(), rec.data() + rec.size());
  }
  const uint16_t flags = rq_get_addr_flag(ctx, q, len);
  if (list.empty()) {
    ASSERT_EQ(flags, 0) << "no address list, no flags";
  }
}

// The dump of one record.
void dump_entry(CO_CTX, const Bytes& input) {
  std::string out = rq_dump_entry(std::span(reinterpret_cast<const std::byte*>(input.data()), input.size()));
  ASSERT_FALSE(out.empty());
  bool ended = out.find("end marker at offset") != std::string::npos || out.find("error: ") != std::string::npos;
  ASSERT_TRUE(ended) << "every dump ends with the marker or an error";
}

// Half of the edits in the vector chain behind the fixed part.
const kvx_fuzz::Hot kVectors[] = {{QE_FIXED_LEN, QE_MAX_LEN}};

class QueueEntryFuzz : public RqTest {
 protected:
  void run(const std::string& parser, void (*entry)(CO_CTX, const Bytes&)) {
    const std::vector<Bytes> files = kvx_fuzz::read_corpus<Bytes>(fs::path(RQ_CORPUS_DIR) / parser);
    ASSERT_FALSE(files.empty());
    std::mt19937 rng(20261217);
    for (size_t f = 0; f < files.size(); ++f) {
      SCOPED_TRACE(parser + " corpus file " + std::to_string(f));
      entry(ctx(), files[f]);
      for (int i = 0; i < kMutationsPerFile && !HasFatalFailure(); ++i)
        entry(ctx(), kvx_fuzz::mutate(files[f], rng, kVectors));
    }
  }
};

TEST_F(QueueEntryFuzz, VectorServices) { run("vectors", vectors_entry); }

TEST_F(QueueEntryFuzz, Dump) { run("qedump", dump_entry); }

TEST_F(QueueEntryFuzz, AddressListWalksStayInTheEntry) { run("vectors", address_entry); }

}  // namespace
