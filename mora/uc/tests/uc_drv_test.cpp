// General change files from profile to file and back: a tree of files,
// a file with tokens, directories that exist and that do not, a wild card
// with subdirectories, a DELETE and a remote object, built packed and
// plain, secure and not; every stored object checked against its source
// through kvxcc's readers, the key against the exit library, and the file
// read back into a record and written as a profile.
#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mora/co/compress.h"
#include "mora/co/ident.h"
#include "mora/co/objcrc.h"
#include "mora/uc/tests/uc_agtest.h"
#include "mora/uc/tests/uc_cfdump.h"
#include "outside/kvxcx/kvxcx.h"
#include "platform/fault.h"

namespace {

namespace fs = std::filesystem;
using uc_test::BuiltFile;
using uc_test::prof_line;
using uc_test::Record;

uint32_t checksum(const std::string& data) {
  return co_crc_fold(0, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

class DriverPartTest : public uc_test::AgTest {
 protected:
  void SetUp() override {
    AgTest::SetUp();
    src_ = path("src");
    for (const char* d : {"", "/data", "/wild", "/wild/sub", "/wild/sub2"}) fs::create_directories(src_ + d);
    std::string big;
    for (int i = 0; i < 400; ++i) big += "line " + std::to_string(i % 7) + " of the editor's main file\n";
    files_ = {{"/a.txt", big},
              {"/tok.cfg", "home=$(HOME)\n"},
              {"/remote.bin", std::string(300, 'r')},
              {"/wild/w1.txt", std::string(2000, 'w')},
              {"/wild/w2.txt", "tiny"},
              {"/wild/sub/s1.txt", big.substr(0, 777)}};
    for (const auto& [name, data] : files_) co_test::write_file(src_ + name, data);
  }

  // The fixture profile, packed and secure as asked.
  std::string profile(bool pack, bool secure) const {
    const std::string s = src_;
    return uc_test::kMinimal + "PACK FILES: " + (pack ? "YES" : "NO") + "\nSECURE PACKAGE: " +
           (secure ? "YES" : "NO") +
           "\nPRE-INSTALL: setup\nDISK SPACE CHECK: /opt/my app 1500\n"
           "DYNAMIC SECTION: LAN\nCONDITION: THW.MEMORY >= 64\nPOSTREQ COMMAND: lan-done\n"
           "OBJECT:\n  SOURCE NAME: " + s + "/a.txt\n  TARGET NAME: /opt/app/a.txt\n  TYPE: FILE\n  ACTION: COPY\n"
           "  DYNAMIC SECTION: LAN\n"
           "OBJECT:\n  SOURCE NAME: " + s + "/tok.cfg\n  TARGET NAME: /opt/app/tok.cfg\n"
           "  TYPE: FILE_WITH_TOKENS\n  ACTION: COPY\n"
           "OBJECT:\n  TARGET NAME: " + s + "/data\n  TYPE: DIRECTORY\n  ACTION: CREATE\n"
           "OBJECT:\n  TARGET NAME: " + s + "/missing\n  TYPE: DIRECTORY\n  ACTION: CREATE\n"
           "OBJECT:\n  SOURCE NAME: " + s + "/wild/*\n  TARGET NAME: /opt/app/wild/*\n  TYPE: FILE\n"
           "  ACTION: COPY\n  INCLUDE SUBDIRS: YES\n  DYNAMIC SECTION: LAN\n"
           "OBJECT:\n  TARGET NAME: /opt/app/old.txt\n  TYPE: FILE\n  ACTION: DELETE\n"
           "OBJECT:\n  SOURCE NAME: " + s + "/remote.bin\n  SOURCE NAME AT INSTALL: /net/remote.bin\n"
           "  TARGET NAME: /opt/app/remote.bin\n  TYPE: REMOTE_FILE\n  ACTION: COPY\n";
  }

  // The object's data as the agent would have it: the stored block, or the
  // block decompressed.
  std::string stored(const BuiltFile& b, const ag_moh_info& m) {
    std::string block = b.bytes.substr(m.obj_offset, m.obj_length);
    if (b.hdr.comp.kind == 0) return block;
    co_test::write_file(path("block"), block);
    EXPECT_EQ(co_de_compress(ctx(), CO_DECOMPRESS, &b.hdr.comp, path("block").c_str(), path("plain").c_str()), 0);
    return co_test::read_file(path("plain"));
  }

  std::string src_;
  std::vector<std::pair<std::string, std::string>> files_;
};

// File order of the fixture's tree: the seven objects of the profile, the
// wild card's matches in listing order right behind it, the subdirectory's
// own match behind the subdirectory.
const char* const kTreeOrder[] = {"/a.txt",      "/tok.cfg",     "/data",        "/missing",   "/wild/*",
                                  "/wild/sub",   "/wild/sub/s1.txt", "/wild/sub2", "/wild/w1.txt",
                                  "/wild/w2.txt", "/opt/app/old.txt", "/remote.bin"};

TEST_F(DriverPartTest, EveryObjectIsStoredAsItsSourceWithItsChecksumsAndTheKeyOfThemAll) {
  for (bool pack : {false, true}) {
    for (bool secure : {false, true}) {
      SCOPED_TRACE(std::string("pack ") + (pack ? "YES" : "NO") + ", secure " + (secure ? "YES" : "NO"));
      Record cf(ctx());
      ASSERT_EQ(read(profile(pack, secure), cf), 0) << logged();
      ASSERT_EQ(build(cf, "t.cf"), 0) << logged();
      const BuiltFile b = take_apart("t.cf");
      ASSERT_EQ(b.mohs.size(), std::size(kTreeOrder));
      EXPECT_EQ(b.hdr.numobjects, 7);
      EXPECT_EQ(b.hdr.totnumdys, 2u);
      ASSERT_EQ(b.checks.size(), 1u);
      EXPECT_STREQ(b.checks[0].directory, "/opt/my app");
      EXPECT_EQ(b.checks[0].reqdspace, 1500u);

      uint32_t first_data = UINT32_MAX;
      std::vector<uint32_t> crcs;
      for (size_t i = 0; i < b.mohs.size(); ++i) {
        const ag_moh_info& m = b.mohs[i];
        SCOPED_TRACE(m.source_name);
        EXPECT_NE(std::string(m.source_name).find(kTreeOrder[i]), std::string::npos);
        crcs.push_back(m.crc_in_cf);
        const bool remote = m.objtype & UC_OT_REMOTE, file = !(m.objtype & UC_OT_DIR);
        const bool copied = (m.objclass == UC_OBJ_SINGLE || m.objclass == UC_OBJ_GENERATED) &&
                            m.objaction == UC_OA_COPY && (secure || !remote);
        if (!copied) {
          EXPECT_EQ(m.obj_offset, 0u);
          EXPECT_EQ(m.crc, 0u);
          continue;
        }
        if (!file) {
          EXPECT_EQ(m.obj_length, 0u);
          continue;
        }
        const std::string source = co_test::read_file(m.source_name);
        EXPECT_EQ(m.src_length, source.size());
        EXPECT_EQ(m.crc, secure ? checksum(source) : 0u);
        if (remote) {
          EXPECT_EQ(m.obj_length, m.src_length);
          EXPECT_EQ(m.crc_in_cf, m.crc);
          continue;
        }
        first_data = std::min(first_data, m.obj_offset);
        EXPECT_EQ(stored(b, m), source);
        if (!pack) { EXPECT_EQ(m.obj_length, m.src_length); }
        // Every stored object carries the checksum of its stored bytes.
        EXPECT_EQ(m.crc_in_cf, checksum(b.bytes.substr(m.obj_offset, m.obj_length)));
      }
      // Everything before the first object's data is the first part.
      EXPECT_EQ(b.env.part1_len, first_data);
      EXPECT_EQ(first_data, b.drv_offset + 2866 + 280 + 1172 * 12 + 16 * 2);
      // Targets in the change file's form; names on their headers.
      EXPECT_STREQ(b.mohs[9].target_name, "/opt/app/wild/w2.txt");
      EXPECT_STREQ(b.mohs[6].target_name, "/opt/app/wild/sub/s1.txt");
      EXPECT_EQ(b.names[0], std::vector<std::string>{"LAN"});
      EXPECT_EQ(b.names[4], std::vector<std::string>{"LAN"});
      // A directory that is not there has the default attributes; its owner
      // fills the nine bytes of the field.
      EXPECT_EQ(std::string(b.mohs[3].file_info.owner_name, 9), "Administr");
      EXPECT_STREQ(b.mohs[3].file_info.group_name, "KVXADMN");
      EXPECT_EQ(b.mohs[4].sub_marker, 1u);
      EXPECT_EQ(b.mohs[0].sub_marker, 0u);

      char key[32] = {};
      cx_set_secure_key(crcs.data(), static_cast<uint16_t>(crcs.size()), key, 32);
      EXPECT_EQ((b.env.flags & CF_FLAG_SECURE_KEY) != 0, secure);
      EXPECT_STREQ(b.env.secure_key, secure ? key : "");
      const std::string d = uc_test::dump_cf(ctx(), path("t.cf"));
      EXPECT_NE(d.find("object 11"), std::string::npos);
      EXPECT_NE(d.find("part1_len " + std::to_string(first_data)), std::string::npos) << d;
    }
  }
}

// Read back without the verbose flag the record holds the profile's seven
// objects; with it every header of the tree, generated ones as SUB-OBJECT
// blocks; section names stay on their headers; directories read CREATE.
TEST_F(DriverPartTest, AChangeFileReadsBackAsTheProfileItCameFrom) {
  Record cf(ctx());
  ASSERT_EQ(read(profile(true, true), cf), 0) << logged();
  ASSERT_EQ(build(cf, "t.cf"), 0) << logged();

  Record plain(ctx());
  ASSERT_EQ(read_back("t.cf", plain, 0), 0) << logged();
  EXPECT_EQ(summary(plain).header.numobjects, 7);
  EXPECT_EQ(summary(plain).header.totobjects, 12);
  const std::string text = profile_of(plain);
  EXPECT_EQ(text.find("SUB-OBJECT"), std::string::npos);
  EXPECT_NE(text.find(prof_line("PACK FILES", "YES")), std::string::npos) << text;
  EXPECT_NE(text.find(prof_line("DISK SPACE CHECK", "/opt/my app 1500")), std::string::npos) << text;
  EXPECT_NE(text.find(prof_line("OBJECT", "") + prof_line("TARGET NAME", "/opt/app/old.txt", 4)),
            std::string::npos) << text;
  EXPECT_NE(text.find(prof_line("ACTION", "CREATE", 4)), std::string::npos) << text;
  // The wild card's section name is behind the wild card's lines.
  const size_t wild = text.find(src_ + "/wild/*");
  ASSERT_NE(wild, std::string::npos);
  EXPECT_LT(wild, text.find(prof_line("DYNAMIC SECTION", "LAN", 4), wild));
  // And the text is a profile that builds the same change file again.
  co_test::write_file(path("again.prof"), text);
  Record again(ctx());
  ASSERT_EQ(uc_read_prof(ctx(), path("again.prof").c_str(), again.get(), nullptr, nullptr, 0, 0), 0) << logged();
  ASSERT_EQ(build(again, "again.cf"), 0) << logged();
  EXPECT_EQ(take_apart("again.cf").mohs.size(), 12u);

  Record verbose(ctx());
  ASSERT_EQ(read_back("t.cf", verbose, 1), 0) << logged();
  const ag_summary& v = summary(verbose);
  ASSERT_EQ(v.header.numobjects, 12);
  EXPECT_EQ(v.moh_array[6].objclass, UC_OBJ_GENERATED);
  // Names on headers 0 and 4 of the tree, nowhere else.
  std::vector<uint16_t> named;
  for (const DC_LIST_ELEMENT* e = v.dys_names.first; e != nullptr; e = e->next)
    named.push_back(static_cast<const MOH_DYS_NAME*>(e->data)->moh_number);
  EXPECT_EQ(named, (std::vector<uint16_t>{0, 4}));
  verbose->verbose = 1;
  const std::string full = profile_of(verbose);
  EXPECT_NE(full.find(prof_line("SUB-OBJECT", src_ + "/wild/sub/s1.txt", 8)), std::string::npos) << full;
  EXPECT_NE(full.find(prof_line("SIZE (bytes)", "777", 12)), std::string::npos) << full;
  // A header read from a change file owns no generated headers, whatever
  // its marker says: clearing it frees nothing.
  EXPECT_EQ(v.moh_array[4].sub_marker, 1u);
  EXPECT_EQ(uc_moh_subobjects(&v.moh_array[4]), nullptr);
  EXPECT_EQ(uc_ag_clear_moh(ctx(), v.header.numobjects, v.moh_array), 0);
}

// A change file read back and written as a profile names its own type, in
// either spelling, so the profile builds the same type again: a shared
// change file stays shared.
TEST_F(DriverPartTest, AChangeFileListedAsAProfileBuildsItsOwnTypeAgain) {
  struct Case {
    const char* type;
    uint16_t cftype;
    uint32_t classification;
  };
  const std::string gen_line = "CHANGE FILE TYPE: GEN\n";
  for (Case c : {Case{"GEN", 11, 0x1030E801}, Case{"APPLSHARE", 15, 0x30100000}}) {
    for (uint16_t spelling : {uint16_t{0}, UC_SPELL_BUILTIN}) {
      SCOPED_TRACE(std::string(c.type) + (spelling == 0 ? ", translated spellings" : ", built-in spellings"));
      uc_set_spelling_flags(ctx(), spelling);
      std::string text = profile(false, false);
      text.replace(text.find(gen_line), gen_line.size(), std::string("CHANGE FILE TYPE: ") + c.type + "\n");
      Record cf(ctx());
      ASSERT_EQ(read(text, cf), 0) << logged();
      ASSERT_EQ(build(cf, "t.cf"), 0) << logged();
      Record listed(ctx());
      ASSERT_EQ(read_back("t.cf", listed, 0), 0) << logged();
      const std::string written = profile_of(listed);
      EXPECT_NE(written.find(prof_line("CHANGE FILE TYPE", c.type)), std::string::npos) << written;

      co_test::write_file(path("again.prof"), written);
      Record again(ctx());
      ASSERT_EQ(uc_read_prof(ctx(), path("again.prof").c_str(), again.get(), nullptr, nullptr, 0, 0), 0) << logged();
      ASSERT_EQ(build(again, "again.cf"), 0) << logged();
      const BuiltFile b = take_apart("again.cf");
      EXPECT_EQ(b.env.cftype, c.cftype);
      EXPECT_EQ(b.env.classification, c.classification);
    }
  }
  uc_set_spelling_flags(ctx(), 0);
}

TEST_F(DriverPartTest, ABuildThatCannotTakeItsObjectsFailsWithItsCode) {
  struct Case {
    const char* what;
    std::string objects;
    uint16_t rc;
    const char* message;
  };
  ASSERT_EQ(mkfifo((src_ + "/pipe").c_str(), 0600), 0);
  // Times the format's unsigned 32-bit seconds cannot hold: they would
  // arrive as other dates.
  for (const auto& [name, seconds] : {std::pair{"/1969.txt", -86400LL}, std::pair{"/2108.txt", 4354819200LL}}) {
    co_test::write_file(src_ + name, "t");
    const timespec times[2] = {{1000, 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (src_ + name).c_str(), times, 0), 0);
  }
  const std::string object = "OBJECT:\n  TYPE: FILE\n  ACTION: COPY\n  SOURCE NAME: " + src_;
  const Case cases[] = {
      {"nothing to install", "", UC_ERR_CF_EMPTY, nullptr},
      {"a missing source", object + "/nowhere.txt\n", UC_ERR_NO_SOURCE, "KVXCO059E"},
      {"a directory named as a file", object + "/data\n", 313, "KVXCO151E"},
      {"a FIFO named as a file", object + "/pipe\n", UC_ERR_NO_SOURCE, "KVXUC034E"},
      {"a wild card without match", object + "/*.none\n", UC_ERR_NO_SOURCE, "KVXCO059E"},
      {"a time before 1970", object + "/1969.txt\n", UC_ERR_NO_SOURCE,
       "1969.txt has the modification time 1969-12-31 00:00:00 UTC"},
      {"a time after 2106", object + "/2108.txt\n", UC_ERR_NO_SOURCE,
       "2108.txt has the modification time 2108-01-01 00:00:00 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record cf(ctx());
    ASSERT_EQ(read(uc_test::kMinimal + "PACK FILES: YES\n" + c.objects, cf), 0) << logged();
    EXPECT_EQ(build(cf, "f.cf"), c.rc);
    if (c.message != nullptr) { EXPECT_LOGGED(c.message); }
    EXPECT_FALSE(fs::exists(path("f.cf")));
  }
  // A compression that fails: a program the installation does not allow.
  Record cf(ctx());
  ASSERT_EQ(read(uc_test::kMinimal + "PACK FILES: YES\n" + object + "/a.txt\n", cf), 0);
  std::strcpy(summary(cf).header.comp.name, "NOPACK");
  EXPECT_EQ(build(cf, "f.cf"), UC_ERR_COMPRESS);
  // No work file is left behind.
  char file_path[256] = {};
  co_get_qlon_path(ctx(), file_path, nullptr);
  for (const auto& e : fs::directory_iterator(file_path))
    EXPECT_NE(e.path().filename().string().rfind("temp1", 0), 0u) << e.path();
}

// A packed build flushes what a plain one does, the change file once it is
// whole: the compressed form of each object goes straight into the change
// file (QLONLZW) or is a work file that is read back into the change file
// and removed (SCB), never flushed.
TEST_F(DriverPartTest, APackedBuildFlushesOnlyTheWholeChangeFile) {
  struct Case {
    const char* what;
    bool pack;
    uint8_t kind;
  } cases[] = {{"plain", false, 0}, {"QLONLZW", true, DC_COMP_NAMED}, {"SCB", true, DC_COMP_SCB}};
  long plain_flushes = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record cf(ctx());
    ASSERT_EQ(read(profile(c.pack, false), cf), 0) << logged();
    if (c.pack) summary(cf).header.comp.kind = c.kind;
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1'000'000, .layers = plat::kFaultFiles,
                     .ops = plat::kFaultFlush | plat::kFaultDirFlush});
    EXPECT_EQ(build(cf, "t.cf"), 0) << logged();
    const long flushes = plat::fault_points();
    plat::fault_disarm();
    if (plain_flushes < 0) plain_flushes = flushes;
    EXPECT_GT(flushes, 0);
    EXPECT_EQ(flushes, plain_flushes);
    const BuiltFile b = take_apart("t.cf");
    for (const ag_moh_info& m : b.mohs) {
      if (m.objtype & UC_OT_REMOTE || m.obj_offset == 0) continue;
      const auto source = std::find_if(files_.begin(), files_.end(), [&](const auto& f) {
        return src_ + f.first == m.source_name;
      });
      if (source != files_.end()) {
        EXPECT_EQ(stored(b, m), source->second) << m.source_name;
      }
    }
  }
}

// A record written twice (or read from a change file and written again)
// gets the key of its objects once, not of the objects of every write.
TEST_F(DriverPartTest, TheKeyIsThatOfOneWriteHoweverOftenTheRecordIsWritten) {
  Record cf(ctx());
  ASSERT_EQ(read(profile(false, true), cf), 0) << logged();
  ASSERT_EQ(build(cf, "1.cf"), 0) << logged();
  ASSERT_EQ(build(cf, "2.cf"), 0) << logged();
  EXPECT_EQ(cf->crc_count, 12);
  const std::string key = take_apart("1.cf").env.secure_key;
  EXPECT_EQ(key.size(), 31u);
  EXPECT_EQ(take_apart("2.cf").env.secure_key, key);
  // Not secure any more: no key and no flag.
  summary(cf).header.secure_package = 0;
  ASSERT_EQ(build(cf, "3.cf"), 0) << logged();
  EXPECT_EQ(take_apart("3.cf").env.flags & CF_FLAG_SECURE_KEY, 0u);
  EXPECT_STREQ(take_apart("3.cf").env.secure_key, "");
}

// Each packed object holds exactly what the file operation makes of its
// source, a small or incompressible one stored unchanged, and the change
// file ends where its last object's data does, also when that object was
// written longer in its compressed form first.
TEST_F(DriverPartTest, EachPackedObjectHoldsWhatTheFileOperationMakesOfItsSource) {
  std::string noise(20000, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 23);
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"/text.txt", files_[0].second}, {"/small.txt", std::string(120, 's')}, {"/noise.bin", noise}};
  std::string objects;
  for (const auto& [name, data] : sources) {
    co_test::write_file(src_ + name, data);
    objects += "OBJECT:\n  SOURCE NAME: " + src_ + name + "\n  TYPE: FILE\n  ACTION: COPY\n";
  }
  Record cf(ctx());
  ASSERT_EQ(read(uc_test::kMinimal + "PACK FILES: YES\nSECURE PACKAGE: YES\n" + objects, cf), 0) << logged();
  ASSERT_EQ(build(cf, "t.cf"), 0) << logged();
  const BuiltFile b = take_apart("t.cf");
  ASSERT_EQ(b.mohs.size(), sources.size());
  size_t end = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i].first);
    const ag_moh_info& m = b.mohs[i];
    ASSERT_EQ(co_de_compress(ctx(), CO_COMPRESS, &b.hdr.comp, (src_ + sources[i].first).c_str(), path("alone").c_str()),
              i == 1 ? CO_RC_NOT_COMPRESSED : 0);
    const std::string block = b.bytes.substr(m.obj_offset, m.obj_length);
    EXPECT_EQ(block, co_test::read_file(path("alone")));
    EXPECT_EQ(block == sources[i].second, i != 0);
    EXPECT_EQ(m.crc_in_cf, checksum(block));
    EXPECT_EQ(m.crc, checksum(sources[i].second));
    end = std::max<size_t>(end, m.obj_offset + m.obj_length);
  }
  EXPECT_EQ(b.bytes.size(), end);
}

// A disk that fills while an object's data goes into the change file ends
// a packed build as it ends a plain one: with the full disk's code, and no
// change file in place.
TEST_F(DriverPartTest, AFullDiskWhileAnObjectIsWrittenEndsPackedAndPlainBuildsAlike) {
  std::string text;
  for (int i = 0; text.size() < 2'000'000; ++i) text += "record " + std::to_string(i * 7919 % 100003) + " of the log\n";
  co_test::write_file(src_ + "/big.txt", text);
  const std::string object = "OBJECT:\n  SOURCE NAME: " + src_ + "/big.txt\n  TYPE: FILE\n  ACTION: COPY\n";
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "packed" : "plain");
    Record cf(ctx());
    ASSERT_EQ(read(uc_test::kMinimal + "PACK FILES: " + (pack ? "YES\n" : "NO\n") + object, cf), 0) << logged();
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1'000'000, .layers = plat::kFaultFiles,
                     .ops = plat::kFaultWrite});
    ASSERT_EQ(build(cf, "counted.cf"), 0) << logged();
    const long n_writes = plat::fault_points();
    plat::fault_disarm();
    // Half-way through the writes is inside the object's data.
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = n_writes / 2, .layers = plat::kFaultFiles,
                     .ops = plat::kFaultWrite, .err = ENOSPC});
    EXPECT_EQ(build(cf, "f.cf"), UC_ERR_DISK_FULL);
    plat::fault_disarm();
    EXPECT_FALSE(fs::exists(path("f.cf")));
  }
}

// Builds running at once in one installation each compress through a work
// file of their own.
TEST_F(DriverPartTest, TwoBuildsAtOnceBothGiveCorrectChangeFiles) {
  // The profile is written once, before the builds start: a child that
  // rewrote it could let the other read it half written.
  co_test::write_file(path("p.prof"), profile(true, true));
  auto child = [&](const char* name) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    int ok = 1;
    for (int round = 0; round < 5 && ok; ++round) {
      Record cf(ctx());
      ok = uc_read_prof(ctx(), path("p.prof").c_str(), cf.get(), nullptr, nullptr, 0, 0) == 0 && build(cf, name) == 0;
    }
    _exit(ok ? 0 : 1);
  };
  const pid_t a = child("a.cf"), b = child("b.cf");
  for (pid_t pid : {a, b}) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
  }
  for (const char* name : {"a.cf", "b.cf"}) {
    SCOPED_TRACE(name);
    const BuiltFile built = take_apart(name);
    for (const ag_moh_info& m : built.mohs)
      if (m.obj_length != 0 && !(m.objtype & UC_OT_REMOTE)) { EXPECT_EQ(stored(built, m), co_test::read_file(m.source_name)); }
  }
}

}  // namespace
