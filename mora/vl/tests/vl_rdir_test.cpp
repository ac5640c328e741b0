// Remote directories of install requests, through vl_validate with the
// remote-directory and server-repository flags: change files on disk that
// name directories of this server, the exits' export list of the test
// installation, and the V_REMOTE_DIR vector that records the exports in
// the request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mora/cc/tests/cf_samples.h"
#include "mora/co/bytes.h"
#include "mora/co/vector.h"
#include "mora/vl/tests/vl_testenv.h"
#include "outside/kvxsx/kvxsx.h"
#include "platform/settings_file.h"

namespace {

namespace fs = std::filesystem;
using vl_test::put_text;
using vl_test::VlTest;

constexpr const char* kMain = "ACME.TOOL.REF.V1";
constexpr const char* kCoreq = "ACME.LIB.REF.V1";

// A request in a buffer of the room the export checks may fill, its chain
// holding only the end marker.
struct Request {
  // This initializer runs before the constructor body, so the buffer has its full size and is
  // zeroed when the fixed part is copied in.
  std::vector<uint8_t> buf = std::vector<uint8_t>(VL_REQUEST_ROOM, 0);
  explicit Request(const QUEUE_ENTRY& fixed) {
    // Only the fixed entry is copied, so whatever the request needs there, such as corequisites,
    // must be set before a Request is built from it. The source may be a temporary, since no
    // pointer to it is kept.
    std::memcpy(buf.data(), &fixed, sizeof fixed);
    co::bytes::store16le(buf.data() + QE_FIXED_LEN, V_LAST_VECTOR);
  }
  // A view into `buf`, not a copy. What the checks append behind the fixed part lands in the same
  // buffer, where chain() and recorded() read it.
  QUEUE_ENTRY& q() { return *reinterpret_cast<QUEUE_ENTRY*>(buf.data()); }
  // The chain as (id, length) pairs up to the end marker.
  std::vector<std::pair<uint16_t, uint16_t>> chain() const {
    // Each vector is a four-byte header, a 16-bit id and a 16-bit length in little-endian order,
    // followed by that many data bytes. After a vector of length 1442 the next header is therefore
    // 1446 bytes further on. The end marker is the loop's only exit, so the chain must have one.
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (size_t at = QE_FIXED_LEN;;) {
      const uint16_t id = co::bytes::load16le(buf.data() + at), len = co::bytes::load16le(buf.data() + at + 2);
      out.emplace_back(id, len);
      if (id == V_LAST_VECTOR) return out;
      at += 4 + len;
    }
  }
  // The exported directories recorded in the request.
  std::vector<std::string> recorded(CO_CTX c) {
    // The vector's data is a 16-bit count followed by that many RDIR records with no gap, so
    // record i starts at 2 + i * sizeof(RDIR). A request without the vector gives an empty list,
    // the same as a count of zero.
    std::vector<std::string> out;
    auto* data = static_cast<uint8_t*>(co_v_struc_ptr(c, buf.data(), VL_REQUEST_ROOM, V_REMOTE_DIR));
    if (data == nullptr) return out;
    const uint16_t n = co::bytes::load16le(data);
    for (uint16_t i = 0; i < n; ++i) {
      const auto* r = reinterpret_cast<const RDIR*>(data + 2 + i * sizeof(RDIR));
      out.emplace_back(co::bytes::field_get(r->exported_dir));
    }
    return out;
  }
};

class RemoteDirs : public VlTest {
 protected:
  void SetUp() override {
    VlTest::SetUp();
    if (IsSkipped()) return;
    target("ag1");
  }
  // Clears the failure request even when a test returned early or left it set, so that it cannot
  // reach the next test in the process.
  void TearDown() override {
    unsetenv(SX_FAIL_ENV);
    VlTest::TearDown();
  }

  // A directory inside the server's file area, made.
  std::string area_dir(const std::string& name) {
    const fs::path p = dir() / name;
    fs::create_directories(p);
    return p.string();
  }
  // A change file naming the remote directories `dirs` ({server, path}),
  // catalogued; `claimed` directories in the envelope (default: as many).
  void change_file(const std::string& name, const std::vector<std::pair<std::string, std::string>>& dirs,
                   int claimed = -1) {
    // By default the envelope announces as many directories as the file holds. Passing a larger
    // `claimed` makes a file whose section ends too early: with one entry and 2 claimed, the
    // second one is missing.
    cf::Envelope e;
    e.global_name = name;
    e.numremotedirs = static_cast<uint16_t>(claimed < 0 ? dirs.size() : static_cast<size_t>(claimed));
    cf::Bytes bytes = e.image();
    for (const auto& [server, path] : dirs) bytes = cf::cat({bytes, cf::rdir(server, path, "/mnt/x")});
    const std::string path = (dir() / (name + ".cf")).string();
    cf::write(path, bytes);
    catalog(name, 0, CLASS_SOFTWARE, path);
  }
  // Changes one field in the stored configuration, so the target must have been defined before.
  // The rest of the record is written back as read.
  void protocol(const std::string& target_name, uint16_t prot) {
    auto cfg = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = target_name.c_str();
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, cfg.get(), sizeof *cfg), 0);
    cfg->network_config.protocol = prot;
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, cfg.get(), sizeof *cfg), DBE_REPLACED);
  }
  // The corequisite goes into the entry before the copy into the Request, which takes over only
  // that fixed entry. With `coreq` false, just kMain is in the request.
  Request install(bool coreq = true, const std::string& dest = "ag1") {
    auto q = request(Q_INSTALL_REQ, dest, kMain);
    if (coreq) set_coreqs(*q, {kCoreq});
    return Request(*q);
  }
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After
  // a failed read the caller gets whatever text was filled in.
  static std::string exports() {
    std::string text;
    EXPECT_EQ(plat::read_settings(plat::platform_path("exports"), text), 0);
    return text;
  }
  // One entry of the export list: target, path and options separated by tabs. An entry held by two
  // exports has a fourth field, the count, which this helper does not write.
  static std::string line(const std::string& target_name, const std::string& path, const std::string& options = "ro") {
    return target_name + "\t" + path + "\t" + options + "\n";
  }
};

// One directory names no server and the other names this server explicitly. Both count as local
// and are exported, in request order: main file first, then corequisite.
TEST_F(RemoteDirs, DirectoriesOfTwoFilesAreExportedAndRecordedInOneVector) {
  const std::string tools = area_dir("tools"), libs = area_dir("libs");
  change_file(kMain, {{"", tools}});
  change_file(kCoreq, {{sf_test::kServer, libs}});
  Request r = install();
  const size_t from = log_size();
  const Outcome o = validate(r.q(), VL_CHK_RDIR);
  EXPECT_EQ(o.result, 0u) << log();
  EXPECT_EQ(o.sense, 0u);
  // The chain held only the end marker: the vector is first, then the end.
  using Chain = std::vector<std::pair<uint16_t, uint16_t>>;
  // 1442 is the two-byte count plus two records of 720 bytes each.
  EXPECT_EQ(r.chain(), (Chain{{V_REMOTE_DIR, 1442}, {V_LAST_VECTOR, 0}}));
  EXPECT_EQ(r.recorded(ctx()), (std::vector<std::string>{tools, libs}));
  EXPECT_EQ(exports(), line("ag1", tools) + line("ag1", libs));
  EXPECT_TRUE(logged("KVXSH255I: @COR7 The directory " + tools + " was exported for the install request", from)) << log();
  EXPECT_TRUE(logged("KVXSH282I: @COR7 The remote directories of " + std::string(kCoreq) + " were exported", from));
  // Undone when the install is reported: both taken back, the vector stays.
  uint32_t sense = 0;
  // Works from the vector in the request, not from the change files, so it needs the same buffer
  // that was validated.
  vl_unexport(ctx(), &r.q(), &sense);
  EXPECT_EQ(sense, 0u);
  EXPECT_EQ(exports(), "");
  EXPECT_EQ(r.recorded(ctx()).size(), 2u);
  EXPECT_TRUE(logged("KVXSH258I: @COR7 The directory " + libs + " is no longer exported", from));
}

// Each case starts from its own export list, change file, protocol and request. The failing ones
// cover a directory that is absent, one the exit refuses, and three ways of reaching a directory
// outside the area.
TEST_F(RemoteDirs, WhatIsExportedAndWhatRefusesTheInstall) {
  const std::string tools = area_dir("tools");
  // The name begins with the whole path of dir(), so a check that merely compared leading
  // characters would wrongly take it for a directory inside the area.
  const std::string outside = dir().string() + "-outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, dir() / "link");
  struct Case {
    const char* what;
    std::string server, path;
    uint16_t prot;
    const char* fail;  // the exit's failure a test asks for, or null
    bool pre_exported;
    uint32_t result, sense;
    std::string exported;  // the export list afterwards
    std::string message;
  };
  // In the "up and out" row, tools/.. leads back to dir() and the second .. to its parent, where
  // the last part names the existing outside directory. The refusal is thus about where the path
  // leads, not about a missing directory. The same holds for the link, whose own path lies inside
  // the area.
  const Case cases[] = {
      {"another server's directory to a TCP/IP target is skipped", "srv9", tools, CO_PROT_TCP, nullptr, false, 0, 0, "",
       "KVXSH287W: @COR7 The directory " + tools + " of server srv9 is not exported for the install request"},
      {"the same to a NetBIOS target is exported", "srv9", tools, CO_PROT_NBI, nullptr, false, 0, 0,
       line("ag1", tools), "KVXSH255I: @COR7 The directory " + tools},
      {"a directory exported already is counted and recorded", "", tools, CO_PROT_TCP, nullptr, true, 0, 0,
       "ag1\t" + tools + "\tro\t2\n", "KVXSH256W: @COR7 The directory " + tools + " is already exported"},
      {"a missing directory", "", dir().string() + "/gone", CO_PROT_TCP, nullptr, false, VL_CHK_RDIR,
       VL_SENSE_EXPORT_MISSING, "", "KVXSH254E: @COR7 The directory " + dir().string() + "/gone to be exported"},
#ifdef KVX_TEST_FLAVOUR  // the exit's failures are asked for in the test build alone
      {"the exit fails", "", tools, CO_PROT_TCP, "export:", false, VL_CHK_RDIR, VL_SENSE_EXPORT_FAILED, "",
       "KVXSH257E: @COR7 The directory " + tools + " could not be exported"},
#endif
      {"a directory outside the server's file area", "", outside, CO_PROT_TCP, nullptr, false, VL_CHK_RDIR,
       VL_SENSE_EXPORT_MISSING, "", "KVXSH254E: @COR7 The directory " + outside + " to be exported"},
      {"up and out of the area", "", dir().string() + "/tools/../../" + fs::path(outside).filename().string(),
       CO_PROT_TCP, nullptr, false, VL_CHK_RDIR, VL_SENSE_EXPORT_MISSING, "", "KVXFS034E"},
      {"a link inside the area that leads out of it", "", (dir() / "link").string(), CO_PROT_TCP, nullptr, false,
       VL_CHK_RDIR, VL_SENSE_EXPORT_MISSING, "", "KVXSH254E: @COR7 The directory " + (dir() / "link").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Seeding the list with the same target and path makes the export a second one, which is why
    // that case expects a count of 2 in the entry.
    ASSERT_EQ(plat::replace_settings(plat::platform_path("exports"), c.pre_exported ? line("ag1", c.path) : ""), 0);
    change_file(kMain, {{c.server, c.path}});
    protocol("ag1", c.prot);
    // The variable holds the operation and the path, as in "export:" followed by the directory, so
    // the failure is tied to this one export.
    if (c.fail) setenv(SX_FAIL_ENV, (c.fail + c.path).c_str(), 1);
    Request r = install(false);
    const size_t from = log_size();
    const Outcome o = validate(r.q(), VL_CHK_RDIR);
    // Cleared straight after the call, so the next case's exports do not fail as well.
    unsetenv(SX_FAIL_ENV);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.sense, c.sense);
    EXPECT_EQ(exports(), c.exported);
    EXPECT_TRUE(logged(c.message, from)) << log().substr(from);
    // What this request exported is recorded.
    const bool recorded = c.result == 0 && !c.exported.empty();
    // A skipped directory also gives result 0 but leaves the list empty, so the result alone does
    // not tell whether a vector is expected.
    EXPECT_EQ(r.recorded(ctx()), recorded ? std::vector<std::string>{c.path} : std::vector<std::string>{});
    if (c.result != 0) {
      EXPECT_TRUE(logged("KVXSH283E: @COR7 The remote directories of " + std::string(kMain), from));
    }
  }
}

// The main file is handled first, so its directory is already exported when the corequisite's
// missing one is found. The empty list at the end therefore shows an undo, not an export that was
// never tried.
TEST_F(RemoteDirs, AFailedSecondExportUndoesTheFirst) {
  const std::string tools = area_dir("tools");
  change_file(kMain, {{"", tools}});
  change_file(kCoreq, {{"", dir().string() + "/gone"}});
  Request r = install();
  const size_t from = log_size();
  const Outcome o = validate(r.q(), VL_CHK_RDIR);
  EXPECT_EQ(o.result, VL_CHK_RDIR);
  EXPECT_EQ(o.sense, VL_SENSE_EXPORT_MISSING);
  EXPECT_EQ(exports(), "");
  EXPECT_TRUE(logged("KVXSH258I: @COR7 The directory " + tools + " is no longer exported", from)) << log();
}

TEST_F(RemoteDirs, AnUnreadableDirectorySectionRefusesTheFile) {
  // The main file names no directories, so nothing has been exported when the corequisite turns
  // out to be unreadable.
  change_file(kMain, {});
  change_file(kCoreq, {{"", area_dir("tools")}}, 2);  // claims two, holds one
  Request r = install();
  const size_t from = log_size();
  const Outcome o = validate(r.q(), VL_CHK_RDIR);
  // An unreadable section has its own result value, unlike a failed export, which gives back the
  // VL_CHK_RDIR flag.
  EXPECT_EQ(o.result, VL_RDIR_UNREAD);
  EXPECT_EQ(o.sense, VL_SENSE_RDIR_READ);
  EXPECT_EQ(o.failing, kCoreq);
  EXPECT_TRUE(logged("KVXVL057E: @COR7 The remote directories of " + std::string(kCoreq) + " could not be read", from));
  EXPECT_EQ(exports(), "");
}

// A refusal after the first file's directories were exported takes them
// back: the refused request is never reported, so nothing else would.
TEST_F(RemoteDirs, ARefusalAfterAnExportUndoesIt) {
  // Here the main file does export a directory before the corequisite fails to read, so the
  // refusal has something to take back. The undo must not overwrite the sense that was set for the
  // unreadable section.
  const std::string tools = area_dir("tools");
  change_file(kMain, {{"", tools}});
  change_file(kCoreq, {{"", area_dir("libs")}}, 2);  // claims two, holds one
  Request r = install();
  const Outcome o = validate(r.q(), VL_CHK_RDIR);
  EXPECT_EQ(o.result, VL_RDIR_UNREAD);
  EXPECT_EQ(o.sense, VL_SENSE_RDIR_READ) << "the refusal keeps its own sense";
  EXPECT_EQ(exports(), "");
}

// Two requests export one directory: the first one's report leaves it for
// the second.
TEST_F(RemoteDirs, TheFirstOfTwoRequestsThatExportADirectoryLeavesItForTheOther) {
  const std::string tools = area_dir("tools");
  change_file(kMain, {{"", tools}});
  // Each request has its own buffer and so its own record of what it exported, which lets the two
  // be reported separately.
  Request first = install(false), second = install(false);
  ASSERT_EQ(validate(first.q(), VL_CHK_RDIR).result, 0u);
  ASSERT_EQ(validate(second.q(), VL_CHK_RDIR).result, 0u);
  uint32_t sense = 0;
  vl_unexport(ctx(), &first.q(), &sense);
  // The second export raised the entry's count to 2. The first report lowers it to 1, and the
  // entry reads like a single export again; the second report removes it.
  EXPECT_EQ(exports(), line("ag1", tools));
  vl_unexport(ctx(), &second.q(), &sense);
  EXPECT_EQ(sense, 0u);
  EXPECT_EQ(exports(), "");
}

// The change file does name a directory, so an export or a file read for these request types would
// show up in the list or in the counter.
TEST_F(RemoteDirs, OnlyInstallsExportAndOtherTypesOpenNothing) {
  change_file(kMain, {{"", area_dir("tools")}});
  for (uint16_t type : {Q_REMOVE_REQ, Q_ACCEPT_REQ}) {
    Request r(*request(type, "ag1", kMain));
    // The counter is reset for each type, so that zero reads afterwards refers to this validation
    // alone.
    reset_counts();
    EXPECT_EQ(validate(r.q(), VL_CHK_RDIR | VL_CHK_EXP_SRV_REPOS).result, 0u) << type;
    EXPECT_EQ(vl_read_counts().cf, 0u);
  }
  EXPECT_EQ(exports(), "");
}

// Calls add_vec_rdir() directly for the layout and the limit, then runs the whole check with a
// nearly full request.
TEST_F(RemoteDirs, TheVectorStaysLastAndNeverOutgrowsTheRecord) {
  const std::string a = area_dir("a"), b = area_dir("b");
  RDIR rec;
  std::memset(&rec, 0, sizeof rec);
  put_text(rec.exported_dir, a);
  // Another vector behind the recorded one keeps its bytes; the grown
  // vector moves behind it.
  Request r = install(false);
  // The first record creates the vector, with 2 + 720 = 722 data bytes. The correlator is then
  // added behind it, so the vector is no longer last when the second directory arrives.
  ASSERT_EQ(add_vec_rdir(ctx(), &r.q(), &rec), 0);
  auto* other = static_cast<uint8_t*>(co_qadd_vect(ctx(), r.buf.data(), VL_REQUEST_ROOM, V_CORRELATOR, 3));
  ASSERT_NE(other, nullptr);
  std::memcpy(other, "abc", 3);
  put_text(rec.exported_dir, b);
  ASSERT_EQ(add_vec_rdir(ctx(), &r.q(), &rec), 0);
  using Chain = std::vector<std::pair<uint16_t, uint16_t>>;
  EXPECT_EQ(r.chain(), (Chain{{V_CORRELATOR, 3}, {V_REMOTE_DIR, 1442}, {V_LAST_VECTOR, 0}}));
  // Taking the grown vector out from in front of the correlator shifts the correlator's bytes
  // towards the start, so its contents are checked and not just its header.
  EXPECT_EQ(std::memcmp(co_v_struc_ptr(ctx(), r.buf.data(), VL_REQUEST_ROOM, V_CORRELATOR), "abc", 3), 0);
  EXPECT_EQ(r.recorded(ctx()), (std::vector<std::string>{a, b}));

  // A record without room for one more directory is left as it was.
  Request full = install(false);
  // The 8 covers two four-byte headers, the filler's own and the end marker's, which leaves 719
  // free bytes. A new vector with one directory needs 4 + 2 + 720 = 726.
  const uint16_t filler = static_cast<uint16_t>(VL_REQUEST_ROOM - QE_FIXED_LEN - 8 - 719);
  ASSERT_NE(co_qadd_vect(ctx(), full.buf.data(), VL_REQUEST_ROOM, V_DET_DATA, filler), nullptr);
  // The whole buffer is compared afterwards, so even a partly written header or a moved end marker
  // would be noticed.
  const std::vector<uint8_t> before = full.buf;
  EXPECT_EQ(add_vec_rdir(ctx(), &full.q(), &rec), 1);
  EXPECT_EQ(full.buf, before);

  // Through the check, with room for one directory: the export that cannot
  // be recorded is taken back, and so is the one before it.
  change_file(kMain, {{"", a}});
  change_file(kCoreq, {{"", b}});
  Request one = install();
  // Leaves 826 bytes free. The first directory takes 726 of them with header and count, and the
  // remaining 100 cannot hold the 720 bytes of a second record.
  const uint16_t most = static_cast<uint16_t>(VL_REQUEST_ROOM - QE_FIXED_LEN - 8 - 726 - 100);
  ASSERT_NE(co_qadd_vect(ctx(), one.buf.data(), VL_REQUEST_ROOM, V_DET_DATA, most), nullptr);
  const size_t from = log_size();
  const Outcome o = validate(one.q(), VL_CHK_RDIR);
  EXPECT_EQ(o.result, VL_CHK_RDIR);
  // The directory itself exists and was exported; being unable to record it is reported with the
  // same sense as a failed export.
  EXPECT_EQ(o.sense, VL_SENSE_EXPORT_FAILED);
  EXPECT_EQ(exports(), "");
  EXPECT_TRUE(logged("KVXVL142E: @COR7 The install request has no room left to record the exported directory " + b, from))
      << log();
}

#ifdef KVX_TEST_FLAVOUR
TEST_F(RemoteDirs, UnexportStopsAtTheFirstFailureAndLeavesTheRest) {
  const std::string a = area_dir("a"), b = area_dir("b");
  // With no vector in the request there is nothing to undo, and the caller's sense must stay as it
  // was. The nonzero starting value makes a stray reset to 0 visible.
  Request none = install(false);
  uint32_t sense = 0x1234;
  vl_unexport(ctx(), &none.q(), &sense);
  EXPECT_EQ(sense, 0x1234u);

  change_file(kMain, {{"", a}});
  change_file(kCoreq, {{"", b}});
  Request r = install();
  ASSERT_EQ(validate(r.q(), VL_CHK_RDIR).result, 0u);
  // Set only after the validation has succeeded, and aimed at the first recorded directory. The
  // second could still be unexported, so its staying in the list shows that the loop stopped.
  setenv(SX_FAIL_ENV, ("unexport:" + a).c_str(), 1);
  const size_t from = log_size();
  sense = 0;
  vl_unexport(ctx(), &r.q(), &sense);
  EXPECT_EQ(sense, VL_SENSE_UNEXPORT);
  EXPECT_TRUE(logged("KVXSH259E: @COR7 The directory " + a + " could not be unexported", from));
  EXPECT_EQ(exports(), line("ag1", a) + line("ag1", b));
}
#endif

// This check goes by the catalogued local name: no change file is written at those paths, yet the
// first two cases export. The options come from the SRVREPEXPOP token, here "rw". A repository
// that cannot be exported brings a warning and does not refuse the install.
TEST_F(RemoteDirs, TheServerRepositoryIsExportedWhenAFileLiesInIt) {
  const std::string repo = area_dir("repo");
  ASSERT_LT(repo.size(), 50u) << "the repository must fit a token value";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> tokens;
    std::string local;                                        // the main file's local name
    const char* dest;
    std::string exported;
    const char* message;  // null: nothing of the repository logged
  };
  const std::vector<std::pair<std::string, std::string>> named = {
      {"OTHER", "x"}, {"SRVREPEXPOP", "rw"}, {"SERVERREPOS", repo}};
  // A file counts as inside only below the repository, so a local name equal to the repository
  // path does not. The last row names a repository that is absent from the disk, although its path
  // begins with that of the existing one.
  const Case cases[] = {
      {"a file in a subdirectory", named, repo + "/sub/t.cf", "ag1", line("ag1", repo, "rw"), "KVXVL139I"},
      {"a file directly in it", named, repo + "/t.cf", "ag1", line("ag1", repo, "rw"), "KVXVL139I"},
      {"the repository itself is not in it", named, repo, "ag1", "", nullptr},
      {"a file elsewhere", named, dir().string() + "/t.cf", "ag1", "", nullptr},
      {"an install to the server itself", named, repo + "/t.cf", sf_test::kServer, "", nullptr},
      {"no repository named", {{"SRVREPEXPOP", "rw"}}, repo + "/t.cf", "ag1", "", nullptr},
      {"a repository that does not exist", {{"SERVERREPOS", repo + "x"}}, repo + "x/t.cf", "ag1", "", "KVXSH300W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(plat::replace_settings(plat::platform_path("exports"), ""), 0);
    // Put again for each case, because the row without a repository must not see the SERVERREPOS
    // value of the rows before it.
    put_tokens(DB_SHT, sf_test::kServer, c.tokens);
    catalog(kMain, 0, CLASS_SOFTWARE, c.local);
    Request r = install(false, c.dest);
    const size_t from = log_size();
    const Outcome o = validate(r.q(), VL_CHK_EXP_SRV_REPOS);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.sense, 0u);
    EXPECT_EQ(exports(), c.exported);
    if (c.message) {
      EXPECT_TRUE(logged(c.message, from)) << log().substr(from);
    } else {
      // Silence is part of the expectation: where the repository does not apply, neither an export
      // message nor the repository message may appear.
      EXPECT_FALSE(logged("KVXSH", from) || logged("KVXVL139I", from)) << log().substr(from);
    }
  }
}

// The file's local name lies in a directory that exists and could be exported. This test puts no
// tokens, so nothing names that directory as the repository.
TEST_F(RemoteDirs, NoSharedTokensMeansNoRepository) {
  catalog(kMain, 0, CLASS_SOFTWARE, area_dir("repo") + "/t.cf");
  Request r = install(false);
  EXPECT_EQ(validate(r.q(), VL_CHK_EXP_SRV_REPOS).result, 0u);
  EXPECT_EQ(exports(), "");
}

}  // namespace
