// PBKDF2-HMAC-SHA-256 over precomputed HMAC states (see pbkdf2.h).
//
// HMAC(K, m) = H((K' ^ opad) || H((K' ^ ipad) || m)), K' the key padded to
// the 64-byte block (hashed first when longer). The two states after the
// padded key's block depend on the password alone: each round copies them
// and hashes only its 32-byte message and the inner digest.
//
// The low-level SHA-256 interface is the one whose context is a plain value
// that can be copied; the library marks it deprecated in favour of the
// digest contexts, whose copies allocate.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "mora/co/pbkdf2.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace co {
namespace {

constexpr size_t kBlock = SHA256_CBLOCK, kDigest = SHA256_DIGEST_LENGTH;
using Digest = std::array<uint8_t, kDigest>;

// The keyed inner and outer states of one password.
struct HmacKey {
  SHA256_CTX inner, outer;

  explicit HmacKey(std::string_view password) {
    std::array<uint8_t, kBlock> key{};
    if (password.size() > kBlock) {
      SHA256(reinterpret_cast<const uint8_t*>(password.data()), password.size(), key.data());
    } else {
      std::copy(password.begin(), password.end(), key.begin());
    }
    std::array<uint8_t, kBlock> pad;
    for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x36;
    SHA256_Init(&inner);
    SHA256_Update(&inner, pad.data(), kBlock);
    for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x5c;
    SHA256_Init(&outer);
    SHA256_Update(&outer, pad.data(), kBlock);
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(pad.data(), pad.size());
  }
  ~HmacKey() {
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
  }
  HmacKey(const HmacKey&) = delete;
  HmacKey& operator=(const HmacKey&) = delete;

  // HMAC of the message given in two parts (the second may be empty) into
  // `d`, through `ctx`, which the caller cleanses once its rounds are done:
  // a round leaves nothing in it that the next one does not overwrite.
  void mac(std::span<const uint8_t> first, std::span<const uint8_t> second, SHA256_CTX& ctx, Digest& d) const {
    ctx = inner;
    SHA256_Update(&ctx, first.data(), first.size());
    if (!second.empty()) SHA256_Update(&ctx, second.data(), second.size());
    SHA256_Final(d.data(), &ctx);
    ctx = outer;
    SHA256_Update(&ctx, d.data(), d.size());
    SHA256_Final(d.data(), &ctx);
  }
};

// t ^= u, a word at a time: the rounds' only work outside the hash.
void xor_into(Digest& t, const Digest& u) {
  for (size_t i = 0; i < kDigest; i += sizeof(uint64_t)) {
    uint64_t a, b;
    std::memcpy(&a, t.data() + i, sizeof a);
    std::memcpy(&b, u.data() + i, sizeof b);
    a ^= b;
    std::memcpy(t.data() + i, &a, sizeof a);
  }
}

}  // namespace

void pbkdf2_hmac_sha256(std::string_view password, std::span<const uint8_t> salt, uint32_t rounds,
                        std::span<uint8_t> out) {
  const HmacKey key(password);
  SHA256_CTX ctx;
  Digest u, t;
  for (uint32_t block = 1; !out.empty(); ++block) {
    const uint8_t index[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block)};
    key.mac(salt, index, ctx, u);
    t = u;
    for (uint32_t r = 1; r < rounds; ++r) {
      key.mac(u, {}, ctx, u);
      xor_into(t, u);
    }
    const size_t n = std::min(out.size(), kDigest);
    std::copy_n(t.begin(), n, out.begin());
    out = out.subspan(n);
  }
  OPENSSL_cleanse(&ctx, sizeof ctx);
  OPENSSL_cleanse(u.data(), u.size());
  OPENSSL_cleanse(t.data(), t.size());
}

}  // namespace co
