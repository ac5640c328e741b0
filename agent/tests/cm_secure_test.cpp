// The integrity check of a change file: its key, each object's bytes against
// its header and the checksums against the key, on change files written
// byte by byte.
#include <cstring>
#include <functional>

#include "agent/tests/cm_cfbuild.h"
#include "agent/tests/cm_testenv.h"

namespace {

using cm_cf::ChangeFile;

ChangeFile two_objects(bool secure) {
  ChangeFile c;
  c.secure = secure;
  c.objects = {cm_cf::file("/opt/a.txt", "first object"), cm_cf::file("/opt/b.bin", "second")};
  return c;
}

// The secure key's text in a written file.
constexpr size_t kKeyAt = 2554;

class SecureCheckTest : public cm_test::CmTest {
 protected:
  uint16_t check(const cf::Bytes& image) {
    cf::write(path(), image);
    return check_secure(ctx(), path().c_str(), &result_);
  }
  std::string path() const { return at("tool.cf"); }
  CM_RESULT result_{};
};

struct Case {
  const char* name;
  bool secure;
  std::function<void(cf::Bytes&)> damage;
  uint16_t rc;
  const char* message;  // logged
  const char* names;    // what the message names
};

TEST_F(SecureCheckTest, AChangeFileIsRefusedForAnyDamageAndPassesIntact) {
  auto flip_last = [](cf::Bytes& b) { b.back() ^= std::byte{1}; };
  auto key_char = [](char c) { return [c](cf::Bytes& b) { b[kKeyAt] = std::byte(c); }; };
  const Case cases[] = {
      {"no key", false, nullptr, 0, nullptr, nullptr},
      // Without a key, the object is found damaged by the checksum of its
      // stored bytes, and named.
      {"no key, object changed", false, flip_last, CM_RC_FILE_ERR, "KVXCM680E", "/opt/b.bin"},
      {"key, intact", true, nullptr, 0, nullptr, nullptr},
      {"key, one byte of an object changed", true, flip_last, CM_RC_FILE_ERR, "KVXCM670E", "ACME.TOOL.REF"},
      {"key not in its form", true, key_char('Z'), CM_RC_FILE_ERR, "KVXCM669E", "ACME.TOOL.REF"},
      {"key of other checksums", true, [](cf::Bytes& b) { b[kKeyAt] = b[kKeyAt] == std::byte('1') ? std::byte('2') : std::byte('1'); },
       CM_RC_FILE_ERR, "KVXCM671E", "ACME.TOOL.REF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cf::Bytes image = two_objects(c.secure).image();
    if (c.damage) c.damage(image);
    result_ = CM_RESULT{};
    EXPECT_EQ(check(image), c.rc) << log();
    if (c.rc == 0) {
      EXPECT_EQ(result_.status, 0);
      continue;
    }
    EXPECT_EQ(result_.status, CM_STATUS_FAILED);
    EXPECT_EQ(result_.sense1, 0x089A);
    EXPECT_EQ(result_.sense2, 0x0000);
    EXPECT_TRUE(logged(std::string(c.message))) << log();
    EXPECT_TRUE(logged(c.names)) << log();
  }
}

TEST_F(SecureCheckTest, ARemoteObjectCountsWithItsHeadersChecksumAndNoObjectsPass) {
  ChangeFile c;
  c.secure = true;
  c.objects = {cm_cf::remote("/opt/r.bin", "/nowhere/r.bin", "elsewhere"), cm_cf::file("/opt/a.txt", "local")};
  EXPECT_EQ(check(c.image()), 0) << log();
  c.objects.clear();
  EXPECT_EQ(check(c.image()), 0) << log();
}

TEST_F(SecureCheckTest, AFileCutInsideItsHeadersIsAFileError) {
  cf::Bytes image = two_objects(true).image();
  image.resize(2752 + 2866 + 600);
  EXPECT_EQ(check(image), CM_RC_FILE_ERR);
  EXPECT_EQ(result_.status, CM_STATUS_FAILED);
  result_ = CM_RESULT{};
  EXPECT_EQ(check_secure(ctx(), at("missing.cf").c_str(), &result_), CM_RC_FILE_ERR);
  EXPECT_EQ(result_.status, CM_STATUS_FAILED);
}

}  // namespace
