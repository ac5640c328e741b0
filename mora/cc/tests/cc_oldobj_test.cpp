// Objects in the old layout: stored and compressed content, its CRC-32 and
// check values, times and attributes, tokens, and change files that end
// inside an object.
#include <ctime>

#include "mora/cc/tests/extract_fixture.h"
#include "mora/co/co_rc.h"
#include "platform/fault.h"

namespace {

using namespace xt;

// Both helpers rely on the read position of h_: extract() puts the bytes "NEXT" behind the object,
// and behind() reads four bytes from where extraction stopped. An answer other than "NEXT" means
// that too much or too little of the object was consumed, which would throw off the reading of the
// following object.
class OldObjTest : public ExtractTest {
 protected:
  // Extracts the object at the start of the data into `name` of the test's directory.
  uint16_t extract(const Bytes& object, uint16_t mode, const std::string& name, uint16_t kind = CC_OLD_FILE,
                   uint16_t objtype = 1, const Bytes* toks = nullptr) {
    Bytes data = object;
    append(data, "NEXT");
    open_data(data);
    target_ = dir() + "/" + name;
    return co_decompress_hfil(ctx(), mode, &h_, target_.c_str(), objtype,
                              toks ? reinterpret_cast<const CO_TOKEN_LIST*>(toks->data()) : nullptr, kind,
                              work_.c_str());
  }
  // The four bytes behind the object: where the change file stands.
  std::string behind() {
    char b[5] = {};
    uint16_t n = 4;
    // The length goes in as the room available and comes back as the bytes read, so a file that
    // ends early gives a shorter string instead of stale bytes.
    co_read(ctx(), h_.handle, b, &n);
    return std::string(b, n);
  }
  std::string target_;
};

const uint16_t kDate = dos_date(2024, 3, 15);
// DOS times count seconds in steps of two; an even value such as 30 survives the round trip
// unchanged.
const uint16_t kTime = dos_time(10, 20, 30);

// Ties the CRC routine to a known value, the same one the stored object below carries as a
// literal. If both tests fail, the CRC is the place to look first.
TEST(Crc32, TheStandardCheckValue) {
  EXPECT_EQ(kvx::lzw::crc32(bytes_of("123456789")), 0xCBF43926u);
}

// Built word by word instead of with old_stored(), so the layout is checked against fixed numbers.
// After the records comes a 16-byte content header of two lengths and two check values; in stored
// content each pair is equal. The size in the records counts header and content, 16 + 9 = 25.
TEST_F(OldObjTest, AGoldenStoredObjectIsWrittenWithItsTimesAndAttributes) {
  // "123456789" with its CRC-32 worked out by hand (0xCBF43926), read-only.
  Bytes obj = old_records(16 + 9, kFaReadOnly, kDate, kTime);
  for (uint32_t w : {9u, 9u, 0xCBF43926u, 0xCBF43926u}) put32(obj, w);
  append(obj, "123456789");
  ASSERT_EQ(extract(obj, 0, "golden"), 0);
  EXPECT_EQ(slurp(target_), "123456789");
  EXPECT_EQ(behind(), "NEXT");
  struct stat st {};
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u) << "read-only bit applied";
  std::tm lt{};
  // The recorded date and time carry no zone and are applied as local time, hence localtime_r for
  // the way back.
  localtime_r(&st.st_mtime, &lt);
  EXPECT_EQ(lt.tm_year + 1900, 2024);
  EXPECT_EQ(lt.tm_mon + 1, 3);
  EXPECT_EQ(lt.tm_mday, 15);
  EXPECT_EQ(lt.tm_hour, 10);
  EXPECT_EQ(lt.tm_min, 20);
  EXPECT_EQ(lt.tm_sec, 30);

  // Extracting again over the read-only file works: its attributes are cleared first.
  ASSERT_EQ(extract(old_stored("again", 0, kDate, kTime), 0, "golden"), 0);
  EXPECT_EQ(slurp(target_), "again");
}

// The mode does not settle how the content is read: a stored object given with CC_OLD_COMPRESSED
// still comes out as plain bytes. The cases share one target file, so "plain" coming after 20000
// bytes of 'x' also shows that the old content is cut off and not just overwritten at the start.
TEST_F(OldObjTest, StoredAndCompressedContentUnderEitherModeComesOutWhole) {
  const std::string big(20000, 'x');
  std::string text;
  // The lines repeat after 37 numbers, which gives the compressor long matches to work with.
  for (int k = 0; k < 3000; ++k) text += "line " + std::to_string(k % 37) + "\n";
  struct Case {
    const char* what;
    Bytes object;
    uint16_t mode;
    std::string expect;
  } cases[] = {
      {"empty stored", old_stored("", 0, kDate, kTime), 0, ""},
      {"stored, several pieces", old_stored(big, 0, kDate, kTime), 0, big},
      {"stored under mode 2", old_stored("plain", 0, kDate, kTime), CC_OLD_COMPRESSED, "plain"},
      {"compressed", old_compressed(text, 0, kDate, kTime), CC_OLD_COMPRESSED, text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(extract(c.object, c.mode, "out"), 0);
    EXPECT_EQ(slurp(target_), c.expect);
    EXPECT_EQ(behind(), "NEXT") << "the change file stands right behind the object";
  }
}

// The same flipped byte in stored content gives CO_RC_COMPRESS_CHECK in mode 0 but DBE_IO_ERROR in
// mode 2, so callers cannot rely on one code for a failed check. Content that ends early gives
// CC_ERR_SHORT_READ in both modes.
TEST_F(OldObjTest, ADamagedObjectFailsWithTheCodeOfItsMode) {
  std::string text;
  for (int k = 0; k < 400; ++k) text += "abc" + std::to_string(k);
  Bytes stored = old_stored("123456789", 0, kDate, kTime);
  stored.back() ^= 0x01;
  Bytes compressed = old_compressed(text, 0, kDate, kTime);
  compressed[compressed.size() - 3] ^= 0x40;
  Bytes short_header = old_records(16, 0, kDate, kTime);
  // One of the header's four words is present, so 4 of its 16 bytes can be read.
  put32(short_header, 0);
  Bytes cut = old_stored(std::string(5000, 'c'), 0, kDate, kTime);
  cut.erase(cut.end() - 100, cut.end());
  Bytes cut_compressed = old_compressed(text, 0, kDate, kTime);
  cut_compressed.erase(cut_compressed.end() - 10, cut_compressed.end());
  struct Case {
    const char* what;
    Bytes object;
    uint16_t mode;
    uint16_t rc;
    bool tail;  // "NEXT" follows the object
  } cases[] = {
      {"flipped stored byte", stored, 0, CO_RC_COMPRESS_CHECK, true},
      {"flipped stored byte under mode 2", stored, CC_OLD_COMPRESSED, DBE_IO_ERROR, true},
      {"flipped compressed byte", compressed, CC_OLD_COMPRESSED, CO_RC_COMPRESS_CHECK, true},
      {"content header cut short", short_header, 0, CC_ERR_SHORT_READ, false},
      {"stored content cut short", cut, 0, CC_ERR_SHORT_READ, false},
      {"compressed content cut short", cut_compressed, CC_OLD_COMPRESSED, CC_ERR_SHORT_READ, false},
      {"records cut short", Bytes(30, 0), 0, CC_ERR_SHORT_READ, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes data = c.object;
    open_data(data);  // no tail: the file ends where the object does
    // extract() would add "NEXT" behind the object, and a shortened object would take those bytes
    // for its own content. The cases that must meet the end of the file therefore call the
    // function directly on the data opened above.
    if (c.tail) {
      EXPECT_EQ(extract(c.object, c.mode, "bad"), c.rc);
    } else {
      target_ = dir() + "/bad";
      EXPECT_EQ(co_decompress_hfil(ctx(), c.mode, &h_, target_.c_str(), 1, nullptr, CC_OLD_FILE, work_.c_str()),
                c.rc);
    }
  }
}

// The directory is created beforehand and extraction only touches its attributes. If a content
// header were expected, "NEXT" would be swallowed as its first bytes and behind() would come back
// empty.
TEST_F(OldObjTest, ADirectoryGetsOnlyItsAttributes) {
  const std::string d = dir() + "/d";
  fs::create_directory(d);
  // A directory's records carry no content header: nothing more is read.
  Bytes obj = old_records(0, kFaHidden, 0, 0);
  ASSERT_EQ(extract(obj, 0, "d", CC_OLD_DIR), 0);
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_EQ(behind(), "NEXT");
}

TEST_F(OldObjTest, TokensAreSubstitutedThroughAWorkFileThatIsGoneAfterwards) {
  const Bytes toks = tokens({{"APP", "editor"}, {"HOME", "/opt/x"}});
  // Object type 3 together with a token list turns substitution on; the other tests pass type 1
  // and no list. The result is longer or shorter than the stored text, so it cannot be checked
  // against the length in the header.
  ASSERT_EQ(extract(old_stored("run $(APP) in $(HOME)\n", 0, kDate, kTime), 0, "script", CC_OLD_FILE, 3, &toks), 0);
  EXPECT_EQ(slurp(target_), "run editor in /opt/x\n");
  EXPECT_TRUE(entries(work_).empty());
}

TEST_F(OldObjTest, AFullDiskDuringTheCopyIsReported) {
  for (uint16_t mode : {uint16_t(0), CC_OLD_COMPRESSED}) {
    SCOPED_TRACE(mode);
    std::string text;
    for (int k = 0; k < 3000; ++k) text += "row " + std::to_string(k) + "\n";
    Bytes obj = mode ? old_compressed(text, 0, kDate, kTime) : old_stored(text, 0, kDate, kTime);
    open_data(obj);
    target_ = dir() + "/full";
    // Armed once the change file is in place, so the first write to fail is one made by the
    // extraction itself.
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1, .layers = plat::kFaultFiles, .ops = plat::kFaultWrite,
                     .err = ENOSPC});
    const uint16_t rc = co_decompress_hfil(ctx(), mode, &h_, target_.c_str(), 1, nullptr, CC_OLD_FILE, work_.c_str());
    // Disarmed before the result is checked, so that nothing written afterwards runs into the
    // fault.
    plat::fault_disarm();
    EXPECT_EQ(rc, DBE_DISK_FULL);
  }
}

// The content is written before its header, as the CRC is known only when the last byte has gone
// out. The header's 16 bytes are skipped first and filled in by write_compression_info at the
// offset it is given, here right behind the records.
TEST_F(OldObjTest, AStoredContentHeaderWrittenHereReadsBack) {
  const std::string p = dir() + "/written";
  int32_t fh = -1;
  ASSERT_EQ(co_open(ctx(), p.c_str(), CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC, &fh), 0);
  const Bytes recs = old_records(16 + 5, 0, kDate, kTime);
  ASSERT_EQ(co_write(ctx(), fh, recs.data(), uint16_t(recs.size())), 0);
  int32_t pos = 0;
  ASSERT_EQ(co_lseek(ctx(), fh, 16, 1, &pos), 0);
  ASSERT_EQ(co_write(ctx(), fh, "hello", 5), 0);
  // The running value goes over just as crc32_update returns it, with no closing step on the
  // caller's side.
  const uint32_t crc = kvx::lzw::crc32_update(kvx::lzw::kCrc32Init, bytes_of("hello"));
  ASSERT_EQ(write_compression_info(ctx(), fh, uint32_t(recs.size()), crc, 5), 0);
  ASSERT_EQ(co_lseek(ctx(), fh, 0, 1, &pos), 0);
  // The position must be back at the end of the content, or the next object would be written over
  // this one.
  EXPECT_EQ(pos, int32_t(recs.size() + 16 + 5));
  co_close(ctx(), fh);
  Bytes file = bytes_of(slurp(p));
  ASSERT_EQ(file, old_stored("hello", 0, kDate, kTime));
}

}  // namespace
