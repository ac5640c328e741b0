// The password hash's PBKDF2 gives the crypto library's bytes: the
// published vectors of PBKDF2-HMAC-SHA-256, and the library's own function
// over passwords on both sides of the HMAC block, salts of every length the
// stored form and the vectors use, and keys of one and of several blocks.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mora/co/pbkdf2.h"

namespace {

std::string hex(const std::vector<uint8_t>& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {digits[c >> 4], digits[c & 15]};
  return s;
}

std::vector<uint8_t> ours(const std::string& pw, const std::string& salt, uint32_t rounds, size_t len) {
  std::vector<uint8_t> out(len);
  co::pbkdf2_hmac_sha256(pw, {reinterpret_cast<const uint8_t*>(salt.data()), salt.size()}, rounds, out);
  return out;
}

TEST(Pbkdf2, ThePublishedVectorsOfHmacSha256) {
  struct Case {
    std::string password, salt;
    uint32_t rounds;
    size_t len;
    const char* key;
  };
  const Case cases[] = {
      {"password", "salt", 1, 32, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 2, 32, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096, 32, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "89b69d0516f829893c696226650a8687"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(ours(c.password, c.salt, c.rounds, c.len)), c.key) << c.password;
}

TEST(Pbkdf2, GivesTheCryptoLibrarysBytesForEveryShapeOfInput) {
  std::mt19937 rng(7);
  auto random_text = [&](size_t n) {
    std::string s(n, '\0');
    for (char& ch : s) ch = static_cast<char>(rng());
    return s;
  };
  // Passwords shorter than, equal to and longer than the 64-byte block;
  // keys shorter than a digest, of one and of several.
  for (size_t pw_len : {0, 1, 8, 63, 64, 65, 200}) {
    for (size_t len : {10, 32, 33, 100}) {
      const std::string pw = random_text(pw_len), salt = random_text(pw_len % 3 + 2);
      const uint32_t rounds = 1 + rng() % 300;
      std::vector<uint8_t> theirs(len);
      ASSERT_EQ(PKCS5_PBKDF2_HMAC(pw.data(), static_cast<int>(pw.size()),
                                  reinterpret_cast<const uint8_t*>(salt.data()), static_cast<int>(salt.size()),
                                  static_cast<int>(rounds), EVP_sha256(), static_cast<int>(len), theirs.data()),
                1);
      EXPECT_EQ(hex(ours(pw, salt, rounds, len)), hex(theirs)) << "password of " << pw_len << " bytes, key of " << len;
    }
  }
}

}  // namespace
