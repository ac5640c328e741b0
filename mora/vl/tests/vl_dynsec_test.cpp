// Conditions and dynamic sections of install requests, through vl_validate
// with the dynamic-section flag: change files on disk whose envelope
// condition and sections test the hardware of the fixture's target "ag1"
// (MEM 64, in its configuration), catalogued, with the export list of the test installation for
// the sections' remote directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mora/cc/cc_dys.h"
#include "mora/cc/tests/cf_samples.h"
#include "mora/co/bytes.h"
#include "mora/vl/tests/vl_testenv.h"
#include "platform/settings_file.h"

namespace {

namespace fs = std::filesystem;
using vl_test::VlTest;

// Writes change files to disk, catalogs them and validates install requests whose outcome depends
// on conditions over the target's hardware. SetUp gives ag1 the value MEM 64, change_file lays out
// envelope, condition and sections, and install builds the request that names the main file and,
// on demand, a corequisite. A test must write its files before it validates, because the check
// follows the catalog entry to the file. Repeating a name overwrites the earlier file, so table
// rows replace each other's content.
constexpr const char* kMain = "ACME.TOOL.REF.V1";
constexpr const char* kCoreq = "ACME.LIB.REF.V1";
constexpr const char* kBase = "ACME.BASE.REF.V1";
// True for ag1, as 64 is at least 32.
constexpr const char* kHolds = "THW.MEM >= 32";
// False for ag1, as 64 is below 128.
constexpr const char* kFails = "THW.MEM >= 128";
constexpr uint16_t kNone = 0, kPartly = 1, kFully = 2;  // conditioning states
// change_file stores the state here as 16 bits, high byte first, once the envelope image is built.
constexpr size_t kStateOff = 2542;                      // of the envelope

struct Section {
  std::string condition;
  std::vector<std::string> prereqs;
  std::string dir;  // a remote directory of this server, or none
};
// The defaults describe an unconditioned file without sections, which applies to every target.
struct File {
  uint16_t state = kNone;
  std::string condition;  // of the envelope, or none
  std::vector<Section> sections;
  bool cut_short = false;  // the sections claim more bytes than the file has
};

// The image is built first and the remote directory is then laid over it. The copy does not extend
// the image, so the directory count must be set before image() is called.
cf::Bytes section_image(const Section& s) {
  cf::DynSection d;
  d.cond_lines = {s.condition};
  d.swp = s.prereqs;
  d.n_rdir = s.dir.empty() ? 0 : 1;
  cf::Bytes image = d.image();
  if (!s.dir.empty()) {
    const cf::Bytes rdir = cf::rdir("", s.dir, "/mnt/x");
    // The directory follows the header, two bytes, the condition text and 96 bytes for each
    // prerequisite. With "THW.MEM >= 32", 13 characters, and one prerequisite that is
    // DYN_SECTION_LEN + 111.
    const size_t at = DYN_SECTION_LEN + 2 + s.condition.size() + 96 * s.prereqs.size();
    std::copy(rdir.begin(), rdir.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return image;
}

class DynSections : public VlTest {
 protected:
  void SetUp() override {
    VlTest::SetUp();
    if (IsSkipped()) return;
    target("ag1");
    // THW names the hardware of the target's configuration record.
    auto cfg = std::make_unique<DB_TARGET_CONFIG>();
    // The key argument is the address of this pointer, not the text itself.
    const char* key = "ag1";
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, cfg.get(), sizeof *cfg), 0);
    cfg->num_hw = 1;
    vl_test::put_text(cfg->hw[0].name, "MEM");
    vl_test::put_text(cfg->hw[0].value, "64");
    // The whole record is read, changed and written back, so its other fields stay as target()
    // made them. DBE_REPLACED proves that the existing record was hit and no second one was
    // created.
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, cfg.get(), sizeof *cfg), DBE_REPLACED);
  }

  // Derives the counts and lengths in the envelope from the description, so that they agree with
  // what follows it unless cut_short is set.
  void change_file(const std::string& name, const File& f) {
    cf::Envelope e;
    e.global_name = name;
    e.cond_length = static_cast<uint16_t>(f.condition.size());
    e.cond_lines_num = f.condition.empty() ? 0 : 1;
    cf::Bytes sections;
    for (const Section& s : f.sections) sections = cf::cat({sections, section_image(s)});
    e.numdynsects = static_cast<uint16_t>(f.sections.size());
    // With cut_short the envelope claims 100 bytes more than are written, so reading the sections
    // runs into the end of the file.
    e.dys_length = static_cast<uint32_t>(sections.size() + (f.cut_short ? 100 : 0));
    cf::Bytes env = e.image();
    co::bytes::store16be(env.data() + kStateOff, f.state);
    // An empty condition must give no line at all, to match the line count of 0 in the envelope.
    const std::vector<std::string> lines =
        f.condition.empty() ? std::vector<std::string>{} : std::vector<std::string>{f.condition};
    const std::string path = (dir() / (name + ".cf")).string();
    cf::write(path, cf::cat({env, cf::condition(lines), sections}));
    catalog(name, 0, CLASS_SOFTWARE, path);
  }
  // Builds the request without validating it, so a test can choose the flags and validate the same
  // request twice.
  std::unique_ptr<QUEUE_ENTRY> install(bool coreq = false) {
    auto q = request(Q_INSTALL_REQ, "ag1", kMain);
    if (coreq) set_coreqs(*q, {kCoreq});
    return q;
  }
  // Gives the form "KVXVL136E: @COR7 text". The system error messages have no such middle part and
  // are written out in the table.
  static std::string msg(const char* name, const std::string& text) { return std::string(name) + ": @COR7 " + text; }
};

// One file that applies is enough for the whole request: a plain corequisite carries a wholly
// conditioned main file whose section fails. Only when nothing applies is the install refused, and
// then the last file looked at is named. A partly conditioned file passes without a matching
// section.
TEST_F(DynSections, WhatAppliesToTheTargetDecidesTheInstall) {
  const Section holds{kHolds, {}, ""}, fails{kFails, {}, ""};
  const std::string none_applies = msg("KVXVL136E", "The install request is refused: nothing of it applies to target ag1");
  struct Case {
    const char* what;
    File main;
    const File* coreq;  // null: no corequisite
    uint32_t result, sense;
    std::string message;  // logged, or empty
  };
  // The rows keep pointers to these two, so they have to outlive the table.
  const File plain, wholly{kFully, "", {fails}};
  const Case cases[] = {
      {"wholly conditioned, no section holds", {kFully, "", {fails}}, nullptr, VL_CHK_DYN_SECTION,
       VL_SENSE_NOTHING_APPLIES, none_applies + " (last file " + kMain + ")"},
      {"wholly conditioned, the second section holds", {kFully, "", {fails, holds}}, nullptr, 0, 0, ""},
      {"partly conditioned, no section holds", {kPartly, "", {fails}}, nullptr, 0, 0, ""},
      {"no section holds for the main file, the corequisite is unconditioned", {kFully, "", {fails}}, &plain, 0, 0,
       ""},
      {"both wholly conditioned without a match: the last file is named", {kFully, "", {fails}},
       &wholly, VL_CHK_DYN_SECTION, VL_SENSE_NOTHING_APPLIES,
       none_applies + " (last file " + kCoreq + ")"},
      {"the envelope's condition holds", {kNone, kHolds, {}}, nullptr, 0, 0, ""},
      // Refused before its sections are read: they are cut short, and a read
      // would be a system error.
      {"the envelope's condition fails", {kFully, kFails, {holds}, true}, nullptr, VL_CHK_DYN_SECTION, 0,
       msg("KVXVL135E", "The install request is refused: the condition of " + std::string(kMain) +
                            " does not hold for target ag1")},
      {"a section list cut short", {kFully, "", {holds}, true}, nullptr, VL_SYSTEM_ERROR, 0,
       "KVXVL004E: Validation failed with a system error at point 38"},
      {"an envelope condition that does not parse", {kNone, "((THW.MEM = 1", {}}, nullptr, VL_SYSTEM_ERROR, 0,
       "KVXVL004E: Validation failed with a system error at point 36"},
      {"a section condition that does not parse", {kFully, "", {{"THW.MEM = (", {}, ""}}}, nullptr, VL_SYSTEM_ERROR,
       0, "KVXVL004E: Validation failed with a system error at point 36"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    change_file(kMain, c.main);
    // A row without a corequisite does not name one in its request, so a file left by an earlier
    // row has no effect.
    if (c.coreq) change_file(kCoreq, *c.coreq);
    auto q = install(c.coreq != nullptr);
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_DYN_SECTION);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.sense, c.sense);
    if (!c.message.empty()) {
      EXPECT_TRUE(logged(c.message, from)) << log().substr(from);
    } else {
      // A passing row must not log any validation message, not even beside a good result.
      EXPECT_FALSE(logged("KVXVL", from)) << log().substr(from);
    }
  }
}

// The first section fails, so its prerequisite is ignored; the second holds and asks for kBase.
// The refusal carries the result and sense of the prerequisite check, although only the
// dynamic-section flag was given, and names the main file.
TEST_F(DynSections, ASectionThatHoldsBringsItsPrerequisitesAsTheFilesOwn) {
  change_file(kMain, {kFully, "", {{kFails, {"ACME.NEVER.REF.V1"}, ""}, {kHolds, {kBase}, ""}}});
  auto q = install();
  const size_t from = log_size();
  Outcome o = validate(*q, VL_CHK_DYN_SECTION);
  EXPECT_EQ(o.result, VL_CHK_PREREQS);
  EXPECT_EQ(o.sense, VL_SENSE_PREREQ);
  EXPECT_EQ(o.failing, kMain);
  EXPECT_TRUE(logged("KVXVL010E", from)) << log().substr(from);
  EXPECT_FALSE(logged("ACME.NEVER", from)) << "the section that does not hold is not checked";
  catalog(kBase);
  // Once the base is installed on the target, the unchanged request passes.
  put_cms("ag1", kBase, CM_I_R_ACTIVE);
  o = validate(*q, VL_CHK_DYN_SECTION);
  EXPECT_EQ(o.result, 0u);
}

// The file's condition fails, so an install of it would be refused. Remove and accept pass, and
// the count of 0 shows that they do not even open the file.
TEST_F(DynSections, OnlyInstallsAreChecked) {
  change_file(kMain, {kFully, kFails, {}});
  for (uint16_t type : {Q_REMOVE_REQ, Q_ACCEPT_REQ}) {
    auto q = request(type, "ag1", kMain);
    // Cleared for each type, so that the count belongs to the one validation below.
    reset_counts();
    EXPECT_EQ(validate(*q, VL_CHK_DYN_SECTION).result, 0u) << type;
    EXPECT_EQ(vl_read_counts().cf, 0u);
  }
}

TEST_F(DynSections, ASectionsDirectoriesAreExportedOnlyWithTheRemoteDirectoryCheck) {
  // Only tools is created; gone stays absent for the row that needs a missing directory.
  const std::string tools = (dir() / "tools").string(), gone = (dir() / "gone").string();
  fs::create_directories(tools);
  // A buffer with the room that the exports are recorded in.
  std::vector<uint8_t> buf(VL_REQUEST_ROOM, 0);
  // The request lies inside the buffer, so refilling the buffer for a row also replaces what q
  // points to.
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  auto exports = [] {
    std::string text;
    EXPECT_EQ(plat::read_settings(plat::platform_path("exports"), text), 0);
    return text;
  };
  struct Case {
    const char* what;
    std::string dir;
    uint32_t flags, result, sense;
    std::string exported;
  };
  const Case cases[] = {
      {"without the remote-directory check", tools, VL_CHK_DYN_SECTION, 0, 0, ""},
      {"with it", tools, VL_CHK_DYN_SECTION | VL_CHK_RDIR, 0, 0, "ag1\t" + tools + "\tro\n"},
      // The corequisite's own directory, exported by the remote-directory
      // check before, is taken back with the failure.
      {"a missing directory", gone, VL_CHK_DYN_SECTION | VL_CHK_RDIR, VL_CHK_RDIR, VL_SENSE_EXPORT_MISSING, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from an empty export list lets the row compare the whole text, which also catches
    // exports that should not be there.
    ASSERT_EQ(plat::replace_settings(plat::platform_path("exports"), ""), 0);
    // The section that fails names an existing directory. In the last row it must not show up in
    // the export list.
    change_file(kMain, {kFully, "", {{kFails, {}, tools}, {kHolds, {}, c.dir}}});
    cf::Envelope e;
    e.global_name = kCoreq;
    // This file is written by hand because the directory belongs to the envelope, which
    // change_file has no means to describe.
    e.numremotedirs = 1;
    const std::string path = (dir() / "coreq.cf").string();
    cf::write(path, cf::cat({e.image(), cf::rdir("", (dir() / "lib").string(), "/mnt/lib")}));
    fs::create_directories(dir() / "lib");
    catalog(kCoreq, 0, CLASS_SOFTWARE, path);
    // Clears the exports recorded by the previous row along with the old request.
    std::memset(buf.data(), 0, buf.size());
    std::memcpy(buf.data(), install(true).get(), sizeof(QUEUE_ENTRY));
    // Comes after the clear, which would wipe it out.
    co::bytes::store16le(buf.data() + QE_FIXED_LEN, 0xFFFF);
    const size_t from = log_size();
    const Outcome o = validate(*q, c.flags);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.sense, c.sense);
    // The corequisite's directory is expected only when the remote-directory check runs and
    // succeeds, and its line stands before that of the section.
    const std::string lib = (c.flags & VL_CHK_RDIR) && c.result == 0 ? "ag1\t" + (dir() / "lib").string() + "\tro\n"
                                                                      : "";
    EXPECT_EQ(exports(), lib + c.exported) << log().substr(from);
  }
}

}  // namespace
