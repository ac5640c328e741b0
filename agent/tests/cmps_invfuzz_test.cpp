// Fuzz harness of the three inventory readers: each file of
// tests/corpus/swinv/, hwinv/ and tkinv/ as it is and then by seeded
// mutations, written as the inventory file and sent by its sender to a
// server that accepts everything. Every input must end with a code, never
// a crash or a write past a field (the sanitizers of the test build).
#include <random>

#include "agent/cmps_inventory.h"
#include "agent/tests/cmps_testenv.h"
#include "tests/support/fuzz_corpus.h"

namespace cmps_test {
namespace {

constexpr int kMutationsPerFile = 80;

class CmpsInvFuzzTest : public CmpsTest {};

TEST_F(CmpsInvFuzzTest, InventoryFiles) {
  for (uint16_t code : {rb_code('A', 'C'), rb_code('D', 'C'), rb_code('A', 'M'), rb_code('U', 'C')})
    peer().answer(code, [](std::span<uint8_t>) { return uint16_t(0); });
  serve_tokens({{"T1", "v1"}});
  ASSERT_EQ(init(), 0);
  using Sender = uint16_t (*)(CO_CTX, const char*, CM_RESULT*);
  const struct {
    const char* folder;
    const char* file;
    Sender send;
  } readers[] = {{"swinv", "kvxswinv", send_sw_invntry},
                 {"hwinv", "kvxhwinv", send_hw_invntry},
                 {"tkinv", "kvxtkinv", send_sw_param}};
  std::mt19937 rng(20261219);
  const std::vector<uint16_t> codes = {0, CM_RC_FILE_ERR, CM_RC_INVALID};
  for (const auto& r : readers) {
    SCOPED_TRACE(r.folder);
    const auto files = kvx_fuzz::read_corpus<std::string>(std::filesystem::path(CM_CORPUS_DIR) / r.folder);
    ASSERT_FALSE(files.empty());
    const std::string path = (dir() / r.file).string();
    auto one = [&](const std::string& input) {
      msg_test::write_file(path, input);
      CM_RESULT result{3, 0, 0, 0};
      const uint16_t rc = r.send(cm(), path.c_str(), &result);
      EXPECT_NE(std::find(codes.begin(), codes.end(), rc), codes.end()) << rc;
    };
    for (const std::string& f : files) {
      one(f);
      for (int i = 0; i < kMutationsPerFile; ++i) one(kvx_fuzz::mutate(f, rng));
    }
  }
}

}  // namespace
}  // namespace cmps_test
