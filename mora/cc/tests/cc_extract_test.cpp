// Objects of a general change file put in place on the agent: the routes
// through the work files, remote objects and their checks, objects already
// in the way, a full disk at each write, the older variant, the checks that
// an object can be made, and names from other platforms.
#include <sys/stat.h>

#include "mora/cc/tests/extract_fixture.h"
#include "mora/co/co_rc.h"
#include "mora/co/compress.h"
#include "mora/co/memory.h"
#include "mora/co/objcrc.h"
#include "platform/fault.h"

namespace {

using namespace xt;

class ObjExtractTest : public ExtractTest {
 protected:
  // The data file: 100 bytes of padding, then each object's stored bytes;
  // offset_of() gives where each one starts.
  void put_objects(const std::vector<Bytes>& objects) {
    Bytes all;
    offsets_.clear();
    for (const auto& o : objects) {
      offsets_.push_back(uint32_t(100 + all.size()));
      all.insert(all.end(), o.begin(), o.end());
    }
    open_data(all, 100);
  }
  // The stored form of the content: as is, or compressed by the base library
  // (QLONLZW unless another kind is named).
  Bytes stored(const std::string& content, bool compressed, uint8_t kind = DC_COMP_NAMED) {
    if (!compressed) return bytes_of(content);
    const std::string src = dir() + "/plain.tmp", dst = dir() + "/packed.tmp";
    co_test::write_file(src, content);
    const AG_UNPK_HEADER u = unpk(kind);
    EXPECT_EQ(co_de_compress(ctx(), CO_COMPRESS, &u.comp, src.c_str(), dst.c_str()), 0);
    Bytes b = bytes_of(slurp(dst));
    fs::remove(src);
    fs::remove(dst);
    return b;
  }
  // The data file holding `content` alone, stored as `kind` packs it (0:
  // as is), and the header of that one object going to `target`.
  ag_moh_info only_object(const std::string& content, uint8_t kind, const std::string& target, uint16_t objtype = 1) {
    const Bytes data = stored(content, kind != 0, kind);
    put_objects({data});
    ag_moh_info moh = file_moh(target, offsets_[0], uint32_t(data.size()), objtype);
    moh.src_length = uint32_t(content.size());
    return moh;
  }
  uint16_t extract(ag_moh_info& moh, const AG_UNPK_HEADER& u, const Bytes* toks = nullptr,
                   uint16_t extend = 0) {
    return cc_ag_extrct_obj(ctx(), &moh, nullptr, &u, &h_,
                            toks ? reinterpret_cast<const CO_TOKEN_LIST*>(toks->data()) : nullptr, work_.c_str(),
                            "test.cf", &disk_full_, extend, &extended_);
  }
  std::string at(const std::string& name) const { return dir() + "/" + name; }
  static mode_t mode_of(const std::string& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  static time_t mtime_of(const std::string& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mtime;
  }

  std::vector<uint32_t> offsets_;
  uint16_t disk_full_ = 9;
  uint16_t extended_ = 0;
};

TEST_F(ObjExtractTest, EachRouteWritesTheTargetWithItsAttributesAndLeavesNoWorkFile) {
  std::string text;
  for (int k = 0; k < 2000; ++k) text += "path $(HOME)/bin " + std::to_string(k) + "\n";
  std::string substituted = text;
  for (size_t p; (p = substituted.find("$(HOME)")) != std::string::npos;) substituted.replace(p, 7, "/home/u");
  const Bytes toks = tokens({{"HOME", "/home/u"}});
  struct Case {
    const char* what;
    uint8_t kind;  // of compression, 0 none
    uint16_t objtype;
    std::string expect;
  } cases[] = {
      {"plain", 0, 1, text},
      {"compressed", DC_COMP_NAMED, 1, text},
      {"compressed over a work file", DC_COMP_SCB, 1, text},
      {"tokens", 0, 3, substituted},
      {"compressed with tokens", DC_COMP_NAMED, 3, substituted},
      {"compressed over a work file, with tokens", DC_COMP_SCB, 3, substituted},
  };
  // Each route also over a symbolic link at the target's name, to a file
  // outside the tree: the link makes way for the object, and the file it
  // pointed to keeps its bytes and its mode.
  const std::string outside = at("outside.cfg");
  for (const bool over_link : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (over_link ? ", over a symbolic link" : ""));
      if (over_link) {
        co_test::write_file(outside, "kept as it is");
        fs::permissions(outside, fs::perms(0600));
        fs::create_symlink(outside, at("out"));
      }
      ag_moh_info moh = only_object(text, c.kind, at("out"), c.objtype);
      ASSERT_EQ(extract(moh, unpk(c.kind), &toks), 0);
      EXPECT_FALSE(fs::is_symlink(at("out")));
      EXPECT_EQ(slurp(at("out")), c.expect);
      EXPECT_EQ(mode_of(at("out")), 0640u);
      EXPECT_EQ(mtime_of(at("out")), 1700000000);
      EXPECT_TRUE(entries(work_).empty());
      EXPECT_EQ(disk_full_, 0);
      EXPECT_EQ(extended_, CC_JFS_UNTOUCHED);
      if (over_link) {
        EXPECT_EQ(slurp(outside), "kept as it is");
        EXPECT_EQ(mode_of(outside), 0600u);
        EXPECT_NE(mtime_of(outside), 1700000000);
      }
      fs::remove(at("out"));
    }
  }
}

// The install driver flushes every object once, when all are in place; a
// packed object, like a plain one, is put in place without a flush or
// directory flush of its own.
TEST_F(ObjExtractTest, PlainAndPackedObjectsLeaveTheirFlushToTheCaller) {
  const std::string text(5000, 'p');
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "packed" : "plain");
    ag_moh_info moh = only_object(text, compressed ? DC_COMP_NAMED : 0, at("out"));
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1'000'000, .layers = plat::kFaultFiles,
                     .ops = plat::kFaultFlush | plat::kFaultDirFlush});
    EXPECT_EQ(extract(moh, unpk(compressed ? DC_COMP_NAMED : 0)), 0);
    EXPECT_EQ(plat::fault_points(), 0);
    plat::fault_disarm();
    EXPECT_EQ(slurp(at("out")), text);
    fs::remove(at("out"));
  }
}

// A new target is made new; a file already there, longer and read-only,
// is replaced whole by either kind of object.
TEST_F(ObjExtractTest, AnObjectOverALongerReadOnlyFileReplacesItWhole) {
  const std::string text(3000, 'n');
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "packed" : "plain");
    co_test::write_file(at("old"), std::string(9000, 'o'));
    fs::permissions(at("old"), fs::perms(0444));
    ag_moh_info moh = only_object(text, compressed ? DC_COMP_NAMED : 0, at("old"));
    ASSERT_EQ(extract(moh, unpk(compressed ? DC_COMP_NAMED : 0)), 0);
    EXPECT_EQ(slurp(at("old")), text);
    EXPECT_EQ(mode_of(at("old")), 0640u);
    fs::remove(at("old"));
  }
}

TEST_F(ObjExtractTest, ObjectsWithoutDataOrAlreadyInPlace) {
  put_objects({bytes_of("new content")});

  // A file without data (a DELETE entry, say) changes nothing.
  ag_moh_info deleted = file_moh(at("gone"), 0, 0);
  deleted.objaction = 2;
  EXPECT_EQ(extract(deleted, unpk()), 0);
  EXPECT_FALSE(fs::exists(at("gone")));

  // A directory without data is still made, with the header's mode.
  ag_moh_info dir_moh = file_moh(at("newdir"), 0, 0, 4);
  dir_moh.file_info.vantix_file_attr = 040700;
  EXPECT_EQ(extract(dir_moh, unpk()), 0);
  EXPECT_TRUE(fs::is_directory(at("newdir")));
  EXPECT_EQ(mode_of(at("newdir")), 0700u);

  // An existing directory keeps its attributes, with a warning.
  fs::permissions(at("newdir"), fs::perms(0755));
  dir_moh.file_info.vantix_file_attr = 040711;
  EXPECT_EQ(extract(dir_moh, unpk()), 0);
  EXPECT_EQ(mode_of(at("newdir")), 0755u);
  EXPECT_LOGGED("KVXCC011W");

  // A file where a directory is to be made is removed first.
  co_test::write_file(at("wasfile"), "x");
  ag_moh_info over = file_moh(at("wasfile"), 0, 0, 4);
  EXPECT_EQ(extract(over, unpk()), 0);
  EXPECT_TRUE(fs::is_directory(at("wasfile")));

  // ...and a directory where a file is to be written, with all it holds.
  fs::create_directories(at("wasdir/inner"));
  ag_moh_info file = file_moh(at("wasdir"), offsets_[0], 11);
  EXPECT_EQ(extract(file, unpk()), 0);
  EXPECT_EQ(slurp(at("wasdir")), "new content");
}

TEST_F(ObjExtractTest, RemoteObjectsAreCheckedInASecurePackageAndTakenAsTheyAreOutsideOne) {
  put_objects({});
  co_test::write_file(at("remote.src"), "remote data");
  uint32_t crc = 0;
  {
    int32_t fh = -1;
    ASSERT_EQ(co_open(ctx(), at("remote.src").c_str(), CO_O_RDONLY, &fh), 0);
    ASSERT_EQ(co_crc_copy(ctx(), fh, 0, &crc), 0);
    co_close(ctx(), fh);
  }
  auto remote_moh = [&](uint32_t length, uint32_t sum) {
    ag_moh_info m = file_moh(at("remote.out"), 0, length, 0x21);
    co::bytes::field_put(m.remote_source, at("remote.src"));
    m.crc = sum;
    return m;
  };

  ag_moh_info good = remote_moh(11, crc);
  ASSERT_EQ(extract(good, unpk(0, true)), 0);
  EXPECT_EQ(slurp(at("remote.out")), "remote data");
  fs::remove(at("remote.out"));

  ag_moh_info bad_sum = remote_moh(11, crc ^ 1);
  EXPECT_EQ(extract(bad_sum, unpk(0, true)), CC_ERR_REM_CHECK);
  EXPECT_FALSE(fs::exists(at("remote.out")));

  // The source grew by one byte since the build.
  co_test::write_file(at("remote.src"), "remote data!");
  ag_moh_info grown = remote_moh(11, crc);
  EXPECT_EQ(extract(grown, unpk(0, true)), CC_ERR_REM_CHECK);
  EXPECT_FALSE(fs::exists(at("remote.out")));
  EXPECT_TRUE(entries(work_).empty());

  ag_moh_info open = remote_moh(11, 0);
  ASSERT_EQ(extract(open, unpk(0, false)), 0);
  EXPECT_EQ(slurp(at("remote.out")), "remote data!");
  EXPECT_EQ(open.src_length, 12u) << "the caller's header learns the new length";

  fs::remove(at("remote.src"));
  ag_moh_info missing = remote_moh(11, 0);
  EXPECT_EQ(extract(missing, unpk()), CC_NO_REM_FILE);
}

TEST_F(ObjExtractTest, AFifoModeIsExtractedAsAPlainFileWithAWarning) {
  put_objects({bytes_of("fifo?")});
  ag_moh_info m = file_moh(at("fifo"), offsets_[0], 5);
  m.file_info.vantix_file_attr = 010644;
  ASSERT_EQ(extract(m, unpk()), 0);
  EXPECT_TRUE(fs::is_regular_file(at("fifo")));
  EXPECT_EQ(slurp(at("fifo")), "fifo?");
  EXPECT_LOGGED("KVXCC010W");
}

TEST_F(ObjExtractTest, AChangeFileThatEndsInsideAnObjectEndsTheExtraction) {
  std::string text;
  for (int k = 0; k < 500; ++k) text += "line " + std::to_string(k) + "\n";
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "plain");
    const Bytes data = stored(text, packed);
    put_objects({Bytes(data.begin(), data.begin() + data.size() / 2)});
    ag_moh_info m = file_moh(at("cut"), offsets_[0], uint32_t(data.size()));
    EXPECT_EQ(extract(m, unpk(packed ? DC_COMP_NAMED : 0)), CC_ERR_SHORT_READ);
    EXPECT_EQ(disk_full_, 0);
    if (packed) {
      EXPECT_FALSE(fs::exists(at("cut")));
    }
    EXPECT_TRUE(entries(work_).empty());
    fs::remove(at("cut"));
  }
}

TEST_F(ObjExtractTest, ACompressionTheInstallationDoesNotAllowFailsTheObject) {
  put_objects({bytes_of("packed by some program")});
  AG_UNPK_HEADER u = unpk(DC_COMP_NAMED);
  co::bytes::field_put(u.comp.name, "kvxnotallowed");
  ag_moh_info m = file_moh(at("packed"), offsets_[0], 22);
  EXPECT_EQ(extract(m, u), CO_RC_COMPRESS_UNSUPPORTED);
  EXPECT_TRUE(entries(work_).empty());
}

TEST_F(ObjExtractTest, AFullDiskAtEachWriteGivesItsMessage) {
  std::string text;
  // Under 10000 bytes: the copy out of the change file is one write.
  for (int k = 0; k < 1000; ++k) text += "row " + std::to_string(k) + "\n";
  const Bytes toks = tokens({{"X", "y"}});
  // QLONLZW reads the object where it stands in the change file; SCB runs
  // over a work file of its own.
  struct Case {
    const char* what;
    uint8_t kind;  // of compression, 0 none
    uint16_t objtype;
    long write;  // the write that finds the disk full
    const char* message;
    bool extends;  // the step asks for an extension when the switch is on
  } cases[] = {
      {"direct copy to the target", 0, 1, 1, "KVXCC008E", true},
      {"copy into the work file", DC_COMP_SCB, 1, 1, "KVXCC009E", false},
      {"decompression into the target", DC_COMP_NAMED, 1, 1, "KVXCC008E", false},
      {"decompression into the second work file", DC_COMP_NAMED, 3, 1, "KVXCC009E", false},
      {"token substitution into the target", 0, 3, 2, "KVXCC009E", true},
  };
  for (const auto& c : cases) {
    for (uint16_t extend : {uint16_t(0), CC_EXTEND_JFS}) {
      SCOPED_TRACE(std::string(c.what) + (extend ? " (extend)" : ""));
      ag_moh_info m = only_object(text, c.kind, at("full"), c.objtype);
      const AG_UNPK_HEADER u = unpk(c.kind);
      const size_t log_before = logged().size();
      plat::fault_arm({.mode = plat::FaultMode::fail, .at = c.write, .layers = plat::kFaultFiles,
                       .ops = plat::kFaultWrite, .err = ENOSPC});
      const uint16_t rc = extract(m, u, &toks, extend);
      plat::fault_disarm();
      EXPECT_EQ(rc, DBE_DISK_FULL);
      EXPECT_EQ(disk_full_, 1);
      EXPECT_EQ(extended_, extend && c.extends ? CC_JFS_EXTEND_FAILED : CC_JFS_UNTOUCHED);
      const std::string log = logged().substr(log_before);
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
      EXPECT_TRUE(entries(work_).empty());
      fs::remove(at("full"));
    }
  }
}

// A symbolic link to a directory outside the tree, planted where the path
// of an object passes: neither variant makes, deletes or writes anything
// through it, and the refusal names the link. The same path without the
// link is taken.
TEST_F(ObjExtractTest, APathThroughALinkedDirectoryIsRefusedAndNothingOutsideIsTouched) {
  const std::string outside = at("outdir");
  struct Case {
    const char* what;
    const char* object;  // under the tree, d being the link
    uint16_t objtype;
    bool old_variant;
  } cases[] = {
      {"a file under the link", "d/out", 1, false},
      {"a file two levels under the link", "d/sub/out", 1, false},
      {"a directory under the link", "d/newdir", 4, false},
      {"a file that is there already, under the link", "d/kept", 1, false},
      {"the older variant, a file under the link", "d/out", 1, true},
  };
  const std::string text = "must not leave the tree";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(outside);
    fs::remove_all(at("d"));
    fs::create_directories(outside + "/sub");
    co_test::write_file(outside + "/kept", "kept as it is");
    fs::create_directory_symlink(outside, at("d"));
    const size_t log_before = logged().size();
    ag_moh_info m = only_object(text, 0, at(c.object), c.objtype);
    const AG_UNPK_HEADER u = unpk();
    const uint16_t rc = c.old_variant ? cc_ag_extrct_oldobj(ctx(), &m, nullptr, &u, &h_, nullptr, work_.c_str())
                                      : extract(m, u);
    EXPECT_EQ(rc, CO_RC_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_symlink(at("d")));
    EXPECT_FALSE(fs::exists(outside + "/out"));
    EXPECT_FALSE(fs::exists(outside + "/sub/out"));
    EXPECT_FALSE(fs::exists(outside + "/newdir"));
    EXPECT_EQ(slurp(outside + "/kept"), "kept as it is");
    const std::string log = logged().substr(log_before);
    EXPECT_NE(log.find("KVXCC128E"), std::string::npos) << log;
    EXPECT_NE(log.find(at("d")), std::string::npos) << "the link is named: " << log;
    EXPECT_TRUE(entries(work_).empty());

    // The same object with a real directory in the link's place (the older
    // variant's own objects are another layout, taken in the test below).
    if (c.old_variant) continue;
    fs::remove(at("d"));
    fs::create_directories(at("d/sub"));
    m = only_object(text, 0, at(c.object), c.objtype);
    EXPECT_EQ(extract(m, u), 0);
    EXPECT_TRUE(c.objtype == 4 ? fs::is_directory(at(c.object)) : slurp(at(c.object)) == text);
  }
}

TEST_F(ObjExtractTest, TheOlderVariantMakesDirectoriesAndRefusesWhatIsInTheWay) {
  Bytes obj = old_stored("old file", 0, dos_date(2020, 1, 2), dos_time(3, 4, 6));
  put_objects({obj});
  const AG_UNPK_HEADER u = unpk();
  auto old = [&](ag_moh_info m) { return cc_ag_extrct_oldobj(ctx(), &m, nullptr, &u, &h_, nullptr, work_.c_str()); };

  EXPECT_EQ(old(file_moh(at("f"), offsets_[0], uint32_t(obj.size()))), 0);
  EXPECT_EQ(slurp(at("f")), "old file");
  EXPECT_EQ(old(file_moh(at("nodata"), 0, 0, 4)), 0);
  EXPECT_FALSE(fs::exists(at("nodata"))) << "a directory without an offset is ignored";
  EXPECT_EQ(old(file_moh(at("d"), offsets_[0], 0, 4)), 0);
  EXPECT_TRUE(fs::is_directory(at("d")));
  EXPECT_EQ(old(file_moh(at("empty"), offsets_[0], 0)), 0);
  EXPECT_FALSE(fs::exists(at("empty"))) << "a file with both lengths 0 is not made";
  EXPECT_EQ(old(file_moh(at("f"), offsets_[0], 0, 4)), CO_RC_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_regular_file(at("f"))) << "nothing is deleted";
  // A symbolic link at a file's name is in the way too: the file it points
  // to stays as it was, and so does the link.
  co_test::write_file(at("outside.cfg"), "kept as it is");
  fs::create_symlink(at("outside.cfg"), at("link"));
  EXPECT_EQ(old(file_moh(at("link"), offsets_[0], uint32_t(obj.size()))), CO_RC_ACCESS_DENIED);
  EXPECT_EQ(slurp(at("outside.cfg")), "kept as it is");
  EXPECT_TRUE(fs::is_symlink(at("link")));
}

TEST_F(ObjExtractTest, TheAttributePrefixOfAnOldMajorVersionObject) {
  Bytes obj;
  put16(obj, 72);
  obj.insert(obj.end(), 72, 0);
  append(obj, "content");
  put_objects({obj, {0x05}});
  uint16_t length = 0;
  void* buffer = nullptr;
  ASSERT_EQ(cc_ag_get_attrs(ctx(), offsets_[0], &h_, &length, &buffer), 0);
  EXPECT_EQ(length, 72);
  co_free_int(ctx(), buffer, "test");
  EXPECT_EQ(position(), int32_t(offsets_[0] + 2 + 72)) << "the change file stands at the content";

  // The last byte of the file as a length: one byte, then nothing to read.
  EXPECT_EQ(cc_ag_get_attrs(ctx(), offsets_[1], &h_, &length, &buffer), DBE_IO_ERROR);
  if (buffer) co_free_int(ctx(), buffer, "test");
}

TEST_F(ObjExtractTest, AnObjectCanBeMadeOnlyWhereNothingIsInTheWay) {
  fs::create_directories(at("a"));
  co_test::write_file(at("a/file"), "x");
  struct Case {
    std::string path;
    uint16_t rc;
    std::string in_way;
    const char* message;
  } cases[] = {
      {at("a/new"), 0, "", nullptr},
      {at("a/file"), CO_RC_FILE_EXISTS, at("a/file"), "KVXCC122E"},
      {at("a/file/b/c"), CO_RC_FILE_EXISTS, at("a/file"), "KVXCC123E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char in_way[256] = "junk";
    uint16_t type = 0;
    EXPECT_EQ(cc_check_obj(ctx(), c.path.c_str(), in_way, &type), c.rc);
    EXPECT_EQ(std::string(in_way), c.in_way);
    if (c.message) {
      EXPECT_LOGGED(c.message);
    }
  }
  char in_way[256];
  uint16_t type = 0;
  EXPECT_EQ(cc_check_dir_tree(ctx(), "", in_way, &type), 0);
}

TEST_F(ObjExtractTest, NamesFromOtherPlatformsBecomePathsBelowTheRoot) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"C:\\app\\bin\\x.exe", "/app/bin/x.exe"},
      {"/opt/app/lib", "/opt/app/lib"},
      {"\\\\..\\..\\etc\\passwd", "/etc/passwd"},
      {"d:relative\\name", "/relative/name"},
  };
  for (const auto& c : cases) {
    char out[256];
    cc_map_cf_path(ctx(), c.name, out);
    EXPECT_STREQ(out, c.path) << c.name;
  }
}

}  // namespace

namespace {

using namespace xt;

TEST_F(ExtractTest, AWorkDirectoryThatIsNotThereFailsTheObjectWithAMessage) {
  open_data(bytes_of("packed?"), 10);
  ag_moh_info m = file_moh(dir() + "/out", 10, 7, 3);
  const AG_UNPK_HEADER u = unpk();
  uint16_t disk_full = 0, extended = 0;
  const std::string missing = dir() + "/no-such-work";
  EXPECT_EQ(cc_ag_extrct_obj(ctx(), &m, nullptr, &u, &h_, nullptr, missing.c_str(), "t.cf", &disk_full, 0, &extended),
            CO_RC_NOT_DIR);
  EXPECT_LOGGED("KVXCO012E");
  EXPECT_FALSE(fs::exists(dir() + "/out"));
}

}  // namespace

namespace {

using namespace xt;

TEST_F(ExtractTest, AnObjectOfAMajorVersionOneFileBringsItsOwnAttributes) {
  // Attribute length, the base library's 72-byte record (times at 56 and
  // 60), then the content.
  Bytes obj;
  put16(obj, 72);
  Bytes rec(72, 0);
  for (size_t at : {56, 60}) co::bytes::store32le(rec.data() + at, 1600000000);
  obj.insert(obj.end(), rec.begin(), rec.end());
  append(obj, "version one");
  open_data(obj, 8, 1);
  ag_moh_info m = file_moh(dir() + "/v1", 8, uint32_t(obj.size()));
  const AG_UNPK_HEADER u = unpk();
  uint16_t disk_full = 0, extended = 0;
  ASSERT_EQ(cc_ag_extrct_obj(ctx(), &m, nullptr, &u, &h_, nullptr, work_.c_str(), "v1.cf", &disk_full, 0, &extended),
            0);
  EXPECT_EQ(slurp(dir() + "/v1"), "version one");
  struct stat st {};
  ASSERT_EQ(stat((dir() + "/v1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);

  // A prefix longer than the object is damage.
  m.obj_length = 40;
  EXPECT_EQ(cc_ag_extrct_obj(ctx(), &m, nullptr, &u, &h_, nullptr, work_.c_str(), "v1.cf", &disk_full, 0, &extended),
            DBE_IO_ERROR);
}

}  // namespace
