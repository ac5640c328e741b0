// PBKDF2-HMAC-SHA-256 over precomputed HMAC states (see pbkdf2.h).
//
// HMAC(K, m) = H((K' ^ opad) || H((K' ^ ipad) || m)), K' the key padded to
// the 64-byte block (hashed first when longer). The two states after the
// padded key's block depend on the password alone: each round copies them
// and hashes only its 32-byte message and the inner digest. Every round
// after the first hashes a 32-byte message after one keyed block, so its
// last block always has the same padding: the round compresses that block
// from the keyed states directly (one compression each), without the
// buffering and padding of an update and a final.
//
// The low-level SHA-256 interface is the one whose context is a plain value
// that can be copied and that offers the single-block compression; the
// library marks it deprecated in favour of the digest contexts, whose
// copies allocate.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "mora/co/pbkdf2.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <endian.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace co {
namespace {

constexpr size_t kBlock = SHA256_CBLOCK, kDigest = SHA256_DIGEST_LENGTH;
using Digest = std::array<uint8_t, kDigest>;
using Block = std::array<uint8_t, kBlock>;

// The digest of a state, big-endian, into the first 32 bytes of `block`.
void put_state(const SHA256_CTX& ctx, Block& block) {
  uint8_t* at = block.data();
  for (const uint32_t w : ctx.h) {
    const uint32_t be = htobe32(w);
    std::memcpy(at, &be, sizeof be);
    at += sizeof be;
  }
}

// The last block of a hash of the keyed block and a 32-byte message: the
// message, 0x80, zeros and the length in bits (96 bytes) big-endian.
Block round_block(const Digest& message) {
  Block b{};
  std::copy(message.begin(), message.end(), b.begin());
  b[kDigest] = 0x80;
  constexpr uint64_t bits = (kBlock + kDigest) * 8;
  for (size_t i = 0; i < 8; ++i) b[kBlock - 1 - i] = uint8_t(bits >> (8 * i));
  return b;
}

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

  // One round after the first: `block` holds the last round's digest in its
  // first 32 bytes and the padding of a 32-byte message after the keyed
  // block (round_block); its digest replaces it there. Both hashes are one
  // compression each, from the keyed states, with no buffering around them.
  void round(Block& block, SHA256_CTX& ctx) const {
    std::copy(std::begin(inner.h), std::end(inner.h), ctx.h);
    SHA256_Transform(&ctx, block.data());
    put_state(ctx, block);
    std::copy(std::begin(outer.h), std::end(outer.h), ctx.h);
    SHA256_Transform(&ctx, block.data());
    put_state(ctx, block);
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
    Block next = round_block(u);
    for (uint32_t r = 1; r < rounds; ++r) {
      key.round(next, ctx);
      std::copy_n(next.begin(), kDigest, u.begin());
      xor_into(t, u);
    }
    OPENSSL_cleanse(next.data(), next.size());
    const size_t n = std::min(out.size(), kDigest);
    std::copy_n(t.begin(), n, out.begin());
    out = out.subspan(n);
  }
  OPENSSL_cleanse(&ctx, sizeof ctx);
  OPENSSL_cleanse(u.data(), u.size());
  OPENSSL_cleanse(t.data(), t.size());
}

}  // namespace co
