// PBKDF2 with HMAC-SHA-256, the one-way function of the stored passwords
// (userpwd.cpp).
//
// The same bytes as the crypto library's PKCS5_PBKDF2_HMAC with SHA-256.
// The HMAC key's inner and outer states are worked out once a call and each
// round resumes from copies of them: two compressions a round and nothing
// allocated, where the library's call makes a new digest context for every
// round. A logon that checks a password does 100,000 rounds.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace co {

// The derived key of `out.size()` bytes of `password` with `salt` after
// `rounds` rounds (at least 1).
void pbkdf2_hmac_sha256(std::string_view password, std::span<const uint8_t> salt, uint32_t rounds,
                        std::span<uint8_t> out);

}  // namespace co
