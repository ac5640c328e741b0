// IMP and EXP against the installation's own server (the local road of
// rb_api), every block recorded by the scripted block peer, which also
// plays the server's refusals where a case needs one: the import's three
// states and their undo, the replacement question, the mobile client's
// local copy kept inside its file area, and an export that never leaves a
// cut file behind.
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <set>

#include "cli/tests/qlon_peer_env.h"
#include "cli/tests/qlon_testenv.h"
#include "mora/uc/tests/uc_session.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/sysquery.h"
#include "mora/rb/rb_api.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_lists.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_plnfile.h"
#include "mora/uc/uc_plnprof.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_record.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/rb_peer.h"

namespace {

using namespace qlon_test;
using rb_blocks::u16;
using rb_blocks::u32;
namespace bytes = co::bytes;

constexpr const char* kName = "SW.EDITOR.REF.1";
const std::string kProducts =
    "PRODUCT:\n    TAG: editor\n    REVISION: 2.1\n    FILESET:\n        TAG: core\n        REVISION: 1\n";

// A change file of kName with products, built locally under dir/in/leaf
// (not catalogued) with the local name `local_name`; its path.
std::string write_change_file(CO_CTX ctx, const uint8_t* session, const fs::path& dir, const std::string& local_name,
                              const std::string& leaf) {
  fs::create_directories(dir / "in");
  const fs::path profile = dir / "in" / "editor.prof";
  msg_test::write_file(profile, std::string("CHANGE FILE TYPE: GEN\nGLOBAL NAME: ") + kName +
                                    "\nPRE-INSTALL: setup\nDESCRIPTION: The editor\nLOCAL NAME: " + local_name +
                                    "\n" + kProducts);
  auto cf = std::make_unique<cf_summary>();
  EXPECT_EQ(uc_read_prof(ctx, profile.c_str(), cf.get(), nullptr, nullptr, 0, 0), 0);
  char name[UC_NAME_MAX] = {};
  bytes::field_put(name, sizeof name, (dir / "in" / leaf).string());
  EXPECT_EQ(uc_write_local(ctx, session, name, cf.get(), nullptr, 0, 0), 0);
  uc_clear_cf(ctx, cf.get());
  return name;
}

class QlonImpTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    add_profile("IMPADM", {1, 2, 5, 1, 0, 0, 0, 0, 0});
    add_profile("IMPCAT", {1, 2, 1, 1, 0, 0, 0, 0, 0});
    add_profile("IMPNONE", {1, 0, 1, 1, 0, 0, 0, 0, 0});
    add_user("IADM", "", "IMPADM", 3, true, {});
    add_user("ICAT", "", "IMPCAT", 3, true, {});
    add_user("INONE", "", "IMPNONE", 3, true, {});
    fs::create_directories(repos());
    fs::create_directories(dir() / "in");
    peer_ = std::make_unique<rb_peer::ScriptedPeer>(cl_task());
  }
  void TearDown() override {
    peer_.reset();
    QlonTest::TearDown();
  }

  fs::path repos() const { return dir() / "repos"; }
  std::string stored_file() const { return (repos() / "editor.cf").string(); }

  // A change file built locally (not catalogued) whose local name is
  // `local_name`; its path.
  std::string change_file(const std::string& local_name, const std::string& leaf = "editor.cf") {
    EXPECT_EQ(open_session("IADM"), 0);
    const std::string name = write_change_file(
        cl_task(), reinterpret_cast<const uint8_t*>(&tws_of(cl_task())->rbapi_handle), dir(), local_name, leaf);
    mrx_disc_svr(cl_task());
    return name;
  }

  std::optional<cat_entry> entry(const std::string& name = kName) {
    cat_entry e{};
    dc_glob g;
    co_init_glob(ctx(), &g);
    EXPECT_EQ(co_dot_to_glob(ctx(), &g, name.c_str()), 0);
    const void* key = &g;
    if (db_get(ctx(), DB_CAT, 1, &key, &e, sizeof e) != 0) return std::nullopt;
    return e;
  }

  // The entry uncatalogued ('DC'), its stored file kept.
  void drop_entry() {
    std::optional<cat_entry> e = entry();
    if (!e) return;
    ASSERT_EQ(open_session("IADM"), 0);
    EXPECT_EQ(do_uncat(cl_task(), reinterpret_cast<const uint8_t*>(&tws_of(cl_task())->rbapi_handle), &e->glob), 0);
    mrx_disc_svr(cl_task());
  }

  uint16_t run_as(const std::string& user, std::vector<std::string> words, const std::string& input = "") {
    CLIM_HANDLER handler = nullptr;
    for (const CommandTableEntry* row = clim_command_table; row->word != nullptr; ++row)
      if (words.at(0) == row->word) handler = row->handler;
    return run_handler(handler, user, std::move(words), input);
  }

  std::vector<rb_peer::Exchange> sent(uint16_t code) const {
    std::vector<rb_peer::Exchange> out;
    for (const auto& e : peer_->exchanges())
      if (e.code == code) out.push_back(e);
    return out;
  }

  // A catalog entry written straight into the server's catalog, its file
  // under `local` (not stored).
  void catalog(const std::string& name, uint32_t classification, const std::string& local = "") {
    cat_entry e{};
    ASSERT_EQ(co_dot_to_glob(ctx(), &e.glob, name.c_str()), 0);
    e.subtree = co_find_subtree(ctx(), &e.glob);
    e.obj_type = classification;
    bytes::field_put(e.local_names[0], 256, local);
    const void* key = &e.glob;
    ASSERT_EQ(db_put(ctx(), DB_CAT, 1, &key, &e, sizeof e), 0);
  }

  std::unique_ptr<rb_peer::ScriptedPeer> peer_;
};

TEST_F(QlonImpTest, ANewChangeFileIsCataloguedStoredAndCommittedWithoutAQuestion) {
  const std::string file = change_file(stored_file());
  ASSERT_EQ(run_as("IADM", {"IMP", file}), 0) << shown();
  const std::optional<cat_entry> e = entry();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->not_committed, 0) << "committed";
  EXPECT_EQ(msg_test::read_file(stored_file()), msg_test::read_file(file));
  EXPECT_EQ(shown().find("Replace it?"), std::string::npos) << shown();
  EXPECT_EQ(bytes::field_get(e->local_names[0], 256), stored_file());
  EXPECT_GT(peer_->count(rb_code('A', 'M')), 0u) << "the products are catalogued";
  EXPECT_EQ(peer_->count(RB_PUT_TO_SRV) > 0, true);
  EXPECT_EQ(peer_->count(RB_COMMIT_CAT), 1u);
  EXPECT_EQ(peer_->count(RB_UNCAT), 0u);
}

// A file the server already holds under the entry's local name (its entry
// gone, the file kept) is replaced only with the right and a yes.
TEST_F(QlonImpTest, AFileAlreadyStoredIsReplacedOnlyWithTheRightAndAYes) {
  struct Case {
    const char* what;
    const char* user;
    std::vector<std::string> words;  // "FILE": the imported file
    const char* input;
    uint16_t rc;
    bool replaced, asked;
  };
  const Case cases[] = {
      {"-F answers yes", "IADM", {"IMP", "FILE", "-F"}, "", 0, true, false},
      {"-F before the file", "IADM", {"IMP", "-F", "FILE"}, "", 0, true, false},
      {"yes", "IADM", {"IMP", "FILE"}, "y\n", 0, true, true},
      {"no changes nothing", "IADM", {"IMP", "FILE"}, "n\n", 0, false, true},
      {"no right to replace", "ICAT", {"IMP", "FILE"}, "y\n", 246, false, false},
  };
  const std::string file = change_file(stored_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msg_test::write_file(stored_file(), "the old file");
    std::vector<std::string> words = c.words;
    for (std::string& w : words)
      if (w == "FILE") w = file;
    const size_t shown_before = shown().size();
    EXPECT_EQ(run_as(c.user, words, c.input), c.rc) << shown();
    EXPECT_EQ(entry().has_value(), c.replaced);
    EXPECT_EQ(msg_test::read_file(stored_file()) == msg_test::read_file(file), c.replaced);
    EXPECT_EQ(shown().substr(shown_before).find("Replace it?") != std::string::npos, c.asked) << shown();
    drop_entry();
  }
}

TEST_F(QlonImpTest, RefusalsBeforeAnythingIsCatalogued) {
  const std::string file = change_file(stored_file());
  msg_test::write_file(dir() / "in" / "junk.cf", "not a change file");
  struct Case {
    const char* what;
    const char* user;
    std::vector<std::string> words;
    uint16_t rc;
    const char* text;
  };
  const Case cases[] = {
      {"no build right", "INONE", {"IMP", file}, 118, "not authorized to build"},
      {"unknown kind", "IADM", {"IMP", file, "-O", "X"}, 397, "X is not valid"},
      {"a change file is no plan file", "IADM", {"IMP", file, "-o", "p"}, 329, "is not a plan file"},
      {"not a change file", "IADM", {"IMP", (dir() / "in" / "junk.cf").string()}, 214, "not a valid change file"},
      // A user the server does not know: refused before any logon is tried.
      {"-N off a mobile client", "NOSUCH", {"IMP", file, "-N"}, 589, "-N can only be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run_as(c.user, c.words), c.rc);
    EXPECT_NE(shown().rfind(c.text), std::string::npos) << shown();
    EXPECT_EQ(peer_->count(rb_code('A', 'M')) + peer_->count(RB_PUT_TO_SRV), 0u);
  }
  EXPECT_FALSE(entry().has_value());
}

TEST_F(QlonImpTest, APutTheServerRefusesLeavesNoCatalogEntry) {
  const std::string file = change_file(stored_file());
  peer_->answer(RB_PUT_TO_SRV, [](std::span<uint8_t>) { return uint16_t(0x3017); });
  EXPECT_NE(run_as("IADM", {"IMP", file}), 0);
  EXPECT_EQ(peer_->count(RB_UNCAT), 1u);
  EXPECT_FALSE(entry().has_value());
  EXPECT_EQ(peer_->count(RB_COMMIT_CAT), 0u);
}

// The entry carries the import mark until it is committed; a failed commit
// leaves it catalogued and its file stored.
TEST_F(QlonImpTest, AFailedCommitLeavesTheMarkedEntryAndTheStoredFile) {
  const std::string file = change_file(stored_file());
  peer_->answer(RB_COMMIT_CAT, [](std::span<uint8_t>) { return uint16_t(0x3017); });
  EXPECT_NE(run_as("IADM", {"IMP", file}), 0);
  const std::optional<cat_entry> e = entry();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->not_committed, 1);
  EXPECT_EQ(msg_test::read_file(stored_file()), msg_test::read_file(file));
  EXPECT_EQ(peer_->count(RB_UNCAT), 0u);
}

// The disconnected mobile client (the local server, "MYSELF") is its own
// repository: the file is copied to the entry's local name, which the
// imported file chooses and so must stay inside the file area.
TEST_F(QlonImpTest, OnAMobileClientTheCopyStaysInsideTheFileArea) {
  write_record("IADM", "MYSELF", 7);
  tws_of(cl_task())->server_type = 7;
  const std::string inside = change_file(stored_file());
  ASSERT_EQ(run_as("IADM", {"IMP", inside}), 0) << shown();
  EXPECT_EQ(msg_test::read_file(stored_file()), msg_test::read_file(inside));
  EXPECT_EQ(peer_->count(RB_PUT_TO_SRV), 0u) << "copied, not sent";
  ASSERT_TRUE(entry().has_value());
  drop_entry();
  // The file is there now: the question is the mobile client's.
  EXPECT_EQ(run_as("IADM", {"IMP", inside}, "n\n"), 0);
  EXPECT_NE(shown().find("already catalogued on this mobile client"), std::string::npos) << shown();
  EXPECT_FALSE(entry().has_value());

  // The server refuses a local name outside its file area when it
  // catalogues; a link that appears after that check (here while the
  // products are catalogued) is caught by the copy's own check.
  const fs::path outside = fs::temp_directory_path() / ("qlon-imp-outside-" + std::to_string(::getpid()));
  fs::create_directories(outside);
  fs::create_directories(repos() / "link");
  const std::string file = change_file((repos() / "link" / "x.cf").string(), "out.cf");
  const size_t uncats = peer_->count(RB_UNCAT);
  peer_->answer(rb_code('A', 'M'), [&](std::span<uint8_t>) {
    fs::remove_all(repos() / "link");
    fs::create_directory_symlink(outside, repos() / "link");
    return uint16_t(0);
  });
  EXPECT_EQ(run_as("IADM", {"IMP", file}), 9) << shown();
  EXPECT_FALSE(fs::exists(outside / "x.cf"));
  EXPECT_FALSE(entry().has_value()) << "the entry is undone";
  EXPECT_EQ(peer_->count(RB_UNCAT), uncats + 1);
  fs::remove_all(outside);
}

TEST_F(QlonImpTest, MinusNOnAMobileClientCataloguesTheFileWhereItLies) {
  write_record("IADM", "MYSELF", 7);
  tws_of(cl_task())->server_type = 7;
  const std::string file = change_file(stored_file());
  ASSERT_EQ(run_as("IADM", {"IMP", file, "-N"}), 0) << shown();
  EXPECT_FALSE(fs::exists(stored_file())) << "nothing copied";
  ASSERT_TRUE(entry().has_value());
  EXPECT_EQ(bytes::field_get(entry()->local_names[co_get_filesys(ctx()) % 8], 256), file);
  EXPECT_EQ(peer_->count(RB_COMMIT_CAT), 1u);
}

// A plan file written locally: IMP -O P catalogues the entry its envelope
// carries, stores the file and commits; EXP -O P gives it back byte for
// byte, and it imports again once entry and file are gone.
TEST_F(QlonImpTest, APlanFileIsImportedFromItsEnvelopeAndExportedByteForByte) {
  const fs::path profile = dir() / "in" / "nightly.prof";
  msg_test::write_file(profile, "GLOBAL NAME: PLANS.NIGHTLY\nENTRY:\nID: I1\nFUNCTION: INST APP.ED.REF.1 -DM S -C E\n"
                                "ENTRY:\nFUNCTION: INV\nCONDITION: ET(I1) <= WARNING\n");
  auto plan = std::make_unique<pln_summary>();
  std::memset(plan.get(), 0, sizeof *plan);
  ASSERT_EQ(uc_read_pln_prof(ctx(), profile.c_str(), plan.get(), nullptr, nullptr, 0, 0, 1), 0);
  const std::string stored = (repos() / "nightly.pln").string();
  bytes::field_put(plan->cat.local_names[0], 256, stored);
  const std::string file = (dir() / "in" / "nightly.pln").string();
  ASSERT_EQ(uc_write_pln_local(ctx(), nullptr, file.c_str(), plan.get(), nullptr, 0, 0), 0);
  uc_clear_pln(ctx(), plan.get());

  ASSERT_EQ(run_as("IADM", {"IMP", file, "-O", "P"}), 0) << shown();
  std::optional<cat_entry> e = entry("PLANS.NIGHTLY");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->not_committed, 0);
  EXPECT_EQ(e->obj_type, 0x801050u);
  EXPECT_EQ(msg_test::read_file(stored), msg_test::read_file(file));
  EXPECT_EQ(peer_->count(rb_code('A', 'M')), 0u) << "a plan has no products";

  const std::string out = (dir() / "out.pln").string();
  ASSERT_EQ(run_as("IADM", {"EXP", "PLANS.NIGHTLY", out, "-O", "P"}), 0) << shown();
  EXPECT_EQ(msg_test::read_file(out), msg_test::read_file(file));

  ASSERT_EQ(open_session("IADM"), 0);
  EXPECT_EQ(do_uncat(cl_task(), reinterpret_cast<const uint8_t*>(&tws_of(cl_task())->rbapi_handle), &e->glob), 0);
  mrx_disc_svr(cl_task());
  fs::remove(stored);
  ASSERT_EQ(run_as("IADM", {"IMP", out, "-O", "P"}), 0) << shown();
  EXPECT_EQ(msg_test::read_file(stored), msg_test::read_file(file));

  // A file that is no plan is refused before anything is catalogued.
  const size_t blocks = peer_->count(rb_code('A', 'C'));
  msg_test::write_file(dir() / "in" / "not.pln", std::string(3000, 'x'));
  EXPECT_EQ(run_as("IADM", {"IMP", (dir() / "in" / "not.pln").string(), "-O", "P"}), 329) << shown();
  EXPECT_EQ(peer_->count(rb_code('A', 'C')), blocks);
}

// The programs: a plan file made elsewhere (its entry names its file by the
// repository token, as one exported from another server does) imported by
// kvxqlonrun into this installation and exported again, byte for byte.
TEST_F(QlonImpTest, KvxqlonrunImportsAPlanFileAndExportsItBackByteForByte) {
  const fs::path profile = dir() / "in" / "weekly.prof";
  msg_test::write_file(profile, "GLOBAL NAME: PLANS.WEEKLY\nENTRY:\nID: A1\nFUNCTION: INV\n"
                                "ENTRY:\nFUNCTION: ACT -F\nCONDITION: ET(A1) <= WARNING\n");
  auto plan = std::make_unique<pln_summary>();
  std::memset(plan.get(), 0, sizeof *plan);
  ASSERT_EQ(uc_read_pln_prof(ctx(), profile.c_str(), plan.get(), nullptr, nullptr, 0, 0, 1), 0);
  bytes::field_put(plan->cat.local_names[0], 256, "$(REPOSITORY)/weekly.pln");
  const std::string file = (dir() / "in" / "weekly.pln").string();
  ASSERT_EQ(uc_write_pln_local(ctx(), nullptr, file.c_str(), plan.get(), nullptr, 0, 0), 0);
  uc_clear_pln(ctx(), plan.get());

  const std::map<std::string, std::string> iadm = {{"KVXUSER", "IADM"}, {"KVXPASSWORD", "nopass1"}};
  RunResult r = run({{"IMP", file, "-O", "P"}, iadm, "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.err;
  const std::optional<cat_entry> e = entry("PLANS.WEEKLY");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->not_committed, 0);
  const std::string out = (dir() / "weekly.out").string();
  r = run({{"EXP", "PLANS.WEEKLY", out, "-O", "P"}, iadm, "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.err;
  EXPECT_EQ(msg_test::read_file(out), msg_test::read_file(file));
}

class QlonExpTest : public QlonImpTest {
 protected:
  void SetUp() override {
    QlonImpTest::SetUp();
    if (IsSkipped()) return;
    imported_ = change_file(stored_file());
    ASSERT_EQ(run_as("IADM", {"IMP", imported_}), 0) << shown();
  }
  std::string out() const { return (dir() / "out.cf").string(); }
  std::string imported_;
};

TEST_F(QlonExpTest, TheStoredFileComesBackWholeAndImportsAgain) {
  ASSERT_EQ(run_as("IADM", {"EXP", kName, out()}), 0) << shown();
  EXPECT_EQ(msg_test::read_file(out()), msg_test::read_file(imported_));
  // Export from one server, import into another: here the same server
  // after the entry and its stored file are gone.
  drop_entry();
  fs::remove(stored_file());
  ASSERT_EQ(run_as("IADM", {"IMP", out()}), 0) << shown();
  EXPECT_TRUE(entry().has_value());
  EXPECT_EQ(msg_test::read_file(stored_file()), msg_test::read_file(imported_));
}

TEST_F(QlonExpTest, AnExistingOutputIsReplacedOnlyWhenWritableAndConfirmed) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* input;
    unsigned mode;
    uint16_t rc;
    bool replaced;
  };
  const Case cases[] = {
      {"-F", {"-F"}, "", 0644, 0, true},
      {"yes", {}, "yes\n", 0644, 0, true},
      {"no", {}, "no\n", 0644, 0, false},
      {"read-only", {"-F"}, "", 0444, 273, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(out());
    msg_test::write_file(out(), "the old output");
    fs::permissions(out(), static_cast<fs::perms>(c.mode));
    std::vector<std::string> words = {"EXP", kName, out()};
    words.insert(words.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(run_as("IADM", words, c.input), c.rc) << shown();
    EXPECT_EQ(msg_test::read_file(out()) == msg_test::read_file(imported_), c.replaced);
    if (!c.replaced) {
      EXPECT_EQ(msg_test::read_file(out()), "the old output");
    }
  }
}

TEST_F(QlonExpTest, AFailedFetchLeavesTheOldOutputAndNoTemporaryFile) {
  msg_test::write_file(out(), "the old output");
  peer_->answer(RB_GET_FROM_SRV, [](std::span<uint8_t>) { return uint16_t(0x3017); });
  EXPECT_NE(run_as("IADM", {"EXP", kName, out(), "-F"}), 0);
  EXPECT_EQ(msg_test::read_file(out()), "the old output");
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir()))
    if (e.path().filename().string().rfind("out.cf", 0) == 0) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file left beside the output";
}

TEST_F(QlonExpTest, Refusals) {
  catalog("DATA.FILE", 0x20100000);
  catalog("SW.NOFILE.REF.1", 0x10300000, (repos() / "missing.cf").string());
  struct Case {
    const char* what;
    const char* user;
    std::vector<std::string> words;
    uint16_t rc;
  };
  const std::string missing_dir = (dir() / "nowhere" / "out.cf").string();
  const Case cases[] = {
      {"no build right", "INONE", {"EXP", kName, out()}, 118},
      {"a data file has no subtree", "IADM", {"EXP", "DATA.FILE", out()}, 213},
      {"not a plan", "IADM", {"EXP", kName, out(), "-O", "P"}, 396},
      {"output cannot be opened", "IADM", {"EXP", kName, missing_dir}, 38},
      {"nothing stored", "IADM", {"EXP", "SW.NOFILE.REF.1", out()}, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run_as(c.user, c.words), c.rc) << shown();
    EXPECT_FALSE(fs::exists(out()));
  }
}

// The blocks as the command sends them, against a server played by the
// scripted peer over the remote road; what the peer does not script goes
// on to the installation's own server under a lent session of IADM.
class QlonImpGoldenTest : public QlonPeerTest {
 protected:
  inline static const std::set<uint16_t> kRelayed = {RB_CAT, rb_code('A', 'M'), RB_PUT_TO_SRV, RB_COMMIT_CAT,
                                                     RB_UNCAT};
  void SetUp() override {
    QlonPeerTest::SetUp();
    if (IsSkipped()) return;
    add_profile("IMPADM", {1, 2, 5, 1, 0, 0, 0, 0, 0});
    add_user("IADM", "", "IMPADM", 3, true, {});
    fs::create_directories(dir() / "repos");
    ASSERT_EQ(lent_.open(ctx(), "IADM"), 0);
    // The remote road carries names in the wire's form (backslashes), which
    // the server takes back only for a name it resolves itself: a token.
    file_ = write_change_file(ctx(), lent_.bytes, dir(), "$(REPOSITORY)/editor.cf", "editor.cf");
    for (uint16_t code : kRelayed) peer_->relay(code, lent_.bytes);
    answer_session(0x40048);  // a user with the build and replace rights
  }
  void TearDown() override {
    if (lent_.handle != 0) lent_.close(ctx());
    QlonPeerTest::TearDown();
  }
  // The entry blocks the command sent, as they went out.
  std::vector<Bytes> entries() const {
    std::vector<Bytes> out;
    for (const rb_peer::Exchange& e : of_code(RB_CAT)) out.push_back(e.sent);
    return out;
  }

  uc_test::CliSession lent_;
  std::string file_;
};

TEST_F(QlonImpGoldenTest, TheEntryBlockRefusesAnExistingFileAndMarksTheImport) {
  ASSERT_EQ(run_bob({"IMP", file_}), 0) << shown();
  const std::vector<Bytes> ac = entries();
  ASSERT_EQ(ac.size(), 1u);
  const Bytes& b = ac[0];
  EXPECT_EQ(u16(b, 2), 2500);
  EXPECT_EQ(u32(b, RB_OFF_HANDLE), 41u);
  EXPECT_EQ(b[27], 0);
  EXPECT_EQ(u16(b, 28), 1) << "refuse an existing file";
  EXPECT_EQ(u16(b, 30), 0) << "a new entry";
  EXPECT_EQ(dotted(b, 32), kName);
  EXPECT_EQ(u16(b, 32 + 88), 1) << "the import mark";
  EXPECT_NE(bytes::field_get(reinterpret_cast<const char*>(b.data()) + 32 + 364, 256).find("$(REPOSITORY)"),
            std::string::npos);
  EXPECT_EQ(msg_test::read_file(dir() / "repos" / "editor.cf"), msg_test::read_file(file_));
  EXPECT_EQ(u16(b, 2496), 1);
  // Entry, products, file, commit: in that order.
  std::vector<uint16_t> order;
  for (const rb_peer::Exchange& e : peer_->exchanges())
    if (kRelayed.count(e.code) != 0 && (order.empty() || order.back() != e.code)) order.push_back(e.code);
  EXPECT_EQ(order, std::vector<uint16_t>({RB_CAT, rb_code('A', 'M'), RB_PUT_TO_SRV, RB_COMMIT_CAT}));
}

}  // namespace
