// Catalogued change files fetched from the real server of a test
// installation: the first part alone (cc_get_cf), and the whole file in
// one or two local files (cc_get_cf_parts), with the older format told
// apart by the envelope.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/cc/cc_transfer.h"
#include "mora/cc/tests/cc_server_env.h"
#include "mora/cc/tests/cf_samples.h"
#include "mora/co/bytes.h"
#include "tests/support/rb_peer.h"

namespace {

namespace bytes = co::bytes;
namespace fs = std::filesystem;
using cf::Bytes;

constexpr uint16_t kGet = rb_code('G', 'F');

// A current change file: the sample's sections as the first part (its
// envelope's part1_len), then `part2` bytes of object data.
Bytes change_file(size_t part2, uint16_t split) {
  Bytes b = cf::full_file();
  const auto part1 = static_cast<uint32_t>(b.size());
  bytes::store16be(reinterpret_cast<uint8_t*>(b.data()) + 2484, split);
  bytes::store32be(reinterpret_cast<uint8_t*>(b.data()) + 2488, part1);
  for (size_t i = 0; i < part2; ++i) b.push_back(static_cast<std::byte>(i * 13 + 1));
  return b;
}
uint32_t part1_of(const Bytes& b) { return bytes::load32be(reinterpret_cast<const uint8_t*>(b.data()) + 2488); }
Bytes first(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }
Bytes from(const Bytes& b, size_t n) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(n), b.end()); }

// Offset and length (bytes asked for) of each 'GF' request with mode 1.
std::vector<std::pair<uint32_t, uint16_t>> fetches(const rb_peer::ScriptedPeer& peer) {
  std::vector<std::pair<uint32_t, uint16_t>> out;
  for (const rb_peer::Exchange& e : peer.exchanges())
    if (e.code == kGet && (bytes::load16le(e.sent.data() + RB_OFF_LIST_FLAGS) & 3) == 1)
      out.emplace_back(bytes::load32le(e.sent.data() + 372), bytes::load16le(e.sent.data() + 376));
  return out;
}

class GetCfTest : public CcServerTest {
 protected:
  // Stores the file in the repository under a catalog entry of that name.
  dc_glob store(const std::string& name, const Bytes& content) {
    catalog(name);
    cf::write(repos() / name, content);
    return glob(name);
  }
  std::string local(const std::string& name) const { return (dir() / name).string(); }
  uint16_t parts(const dc_glob& g, uint16_t* status = nullptr) {
    uint16_t ignored = 0;
    return cc_get_cf_parts(ctx(), cli_.bytes, &g, local("one.cf").c_str(), local("two.cf").c_str(), CC_NO_EXTEND,
                           status ? status : &ignored);
  }
};

TEST_F(GetCfTest, AWholeChangeFileGoesToOneFileOrTwoAsItsEnvelopeSays) {
  for (const uint16_t split : {0, 1}) {
    SCOPED_TRACE(split);
    fs::remove(dir() / "one.cf");
    fs::remove(dir() / "two.cf");
    const Bytes content = change_file(40000, split);
    const uint32_t part1 = part1_of(content);
    const dc_glob g = store(split ? "ACME.TOOL.FIX.2" : "ACME.TOOL.FIX.1", content);
    rb_peer::ScriptedPeer peer(ctx());
    ASSERT_EQ(parts(g), 0);
    if (split) {
      EXPECT_EQ(cf::read(dir() / "one.cf"), first(content, part1));
      EXPECT_EQ(cf::read(dir() / "two.cf"), from(content, part1));
    } else {
      EXPECT_EQ(cf::read(dir() / "one.cf"), content);
      EXPECT_FALSE(fs::exists(dir() / "two.cf"));
    }
    // The envelope, the rest of the first part, the second part.
    const std::vector<std::pair<uint32_t, uint16_t>> expected = {
        {0, 2752}, {2752, static_cast<uint16_t>(part1 - 2752)}, {part1, 32387}};
    EXPECT_EQ(fetches(peer), expected);
  }
}

TEST_F(GetCfTest, TheFirstPartAloneWithProgressFromLowToHigh) {
  const Bytes content = change_file(40000, 0);
  const dc_glob g = store("ACME.TOOL.FIX.1", content);
  static std::vector<std::pair<bool, uint16_t>> seen;
  seen.clear();
  cc_progress_fn record = [](void* c, uint32_t, uint16_t percent) { seen.emplace_back(c != nullptr, percent); };
  char server_name[256] = "";
  ASSERT_EQ(cc_get_cf(ctx(), cli_.bytes, &g, server_name, local("one.cf").c_str(), "ACME.TOOL.FIX.1", record, 20, 60),
            0);
  EXPECT_EQ(cf::read(dir() / "one.cf"), first(content, part1_of(content)));
  EXPECT_EQ(std::string(server_name), (repos() / "ACME.TOOL.FIX.1").string());
  // low, then low + 5% of the range; the rest of the first part is one
  // chunk from 22 to 60: counter 1 * 22 / 38 = 0, scale 100 / 38 = 2.
  const std::vector<std::pair<bool, uint16_t>> expected = {{false, 20}, {false, 22}, {true, 50}};
  EXPECT_EQ(seen, expected);
}

TEST_F(GetCfTest, AFileOfTheOlderFormatComesWhole) {
  struct Case {
    const char* what;
    size_t size;
  };
  for (const Case& c : {Case{"larger than an envelope", 9000}, Case{"smaller than an envelope", 1000}}) {
    SCOPED_TRACE(c.what);
    const Bytes content = cf::qlon2_file(c.size, 100);
    const dc_glob g = store(c.size > 2752 ? "OLD.TOOL.FIX.1" : "OLD.TOOL.FIX.2", content);
    const size_t from_log = log_size();
    EXPECT_EQ(parts(g), CC_ERR_OLD_FORMAT);
    EXPECT_EQ(cf::read(dir() / "one.cf"), content);
    EXPECT_EQ(cc_get_cf(ctx(), cli_.bytes, &g, nullptr, local("only.cf").c_str(), "old", nullptr, 0, 0), 0);
    EXPECT_EQ(cf::read(dir() / "only.cf"), content);
    EXPECT_FALSE(logged("KVXCC005E", from_log));
  }
}

TEST_F(GetCfTest, AnEnvelopeWhoseFirstPartEndsInsideItIsRefused) {
  Bytes content = change_file(1000, 0);
  bytes::store32be(reinterpret_cast<uint8_t*>(content.data()) + 2488, 2000);
  const dc_glob g = store("ACME.TOOL.FIX.1", content);
  rb_peer::ScriptedPeer peer(ctx());
  EXPECT_EQ(parts(g), CC_ERR_SHORT_READ);
  EXPECT_EQ(fetches(peer).size(), 1u);  // the envelope only
  EXPECT_EQ(cf::read(dir() / "one.cf"), first(content, 2752));
  // Not a change file at all, nor of the older format.
  const dc_glob junk = store("JUNK.TOOL.FIX.1", Bytes(5000, std::byte{'x'}));
  EXPECT_EQ(parts(junk), CC_ERR_SHORT_READ);
  // Not catalogued: the server's code, nothing written.
  fs::remove(dir() / "one.cf");
  const dc_glob none = glob("NONE.TOOL.FIX.1");
  EXPECT_NE(parts(none), 0);
  EXPECT_FALSE(fs::exists(dir() / "one.cf"));
}

}  // namespace
