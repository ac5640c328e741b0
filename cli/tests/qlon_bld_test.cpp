// BLD, UNBLD and LSCF against the installation's own server (the local
// road of the client library): change files built from profiles and
// catalogued, fetched back and unbuilt, listed as profiles; the library's
// messages through the message hook; the replace question; the rights; the
// work files.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/qlon_bld.h"
#include "cli/qlon_cfile.h"
#include "cli/qlon_int.h"
#include "cli/qlon_list.h"
#include "cli/tests/qlon_testenv.h"
#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/elist.h"
#include "mora/co/log_collect.h"
#include "mora/db/db_catalog.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_record.h"

namespace {

namespace fs = std::filesystem;
using qlon_test::QlonTest;

constexpr const char* kName = "SW.EDITOR.REF.1";
const std::string built = "was built and catalogued";
const std::string question = "Replace it?";

class QlonBldTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    // R2 = 2 gives the right to build (0x08), R3 = 4 the right to replace (0x40).
    add_profile("BUILD", {1, 2, 4, 0, 1, 0, 0, 0, 0});
    add_profile("BUILDNR", {1, 2, 0, 0, 1, 0, 0, 0, 0});
    add_profile("NONE", {0, 0, 0, 0, 0, 0, 0, 0, 0});
    add_user("BLDR", "", "BUILD", 3, true, {});
    add_user("NOREPL", "", "BUILDNR", 3, true, {});
    add_user("NOBODY", "", "NONE", 3, true, {});
    add_user("ADMNP", "", "ADMIN", 3, true, {});  // rights 0x15: no build right
    add_profile("ONE", {1, 0, 0, 0, 1, 0, 0, 0, 0});
    add_user("ONE", "", "ONE", 3, true, {});
    fs::create_directories(config().work_area);
    // The server's file repository.
    fs::create_directories(dir() / "repos");
    src_ = dir() / "src";
    fs::create_directories(src_ / "sub");
    files_ = {{"a.txt", "first file\n"}, {"sub/b.bin", std::string(5000, '\x07')}};
    for (const auto& [name, data] : files_) msg_test::write_file(src_ / name, data);
  }

  std::string profile_text(const std::string& name = kName, const std::string& type = "GEN") const {
    return "CHANGE FILE TYPE: " + type + "\nGLOBAL NAME: " + name + "\nDESCRIPTION: The editor\n" +
           "OBJECT:\n  SOURCE NAME: " + (src_ / "*").string() +
           "\n  TARGET NAME: /opt/app/*\n  TYPE: FILE\n  ACTION: COPY\n  INCLUDE SUBDIRS: YES\n";
  }
  std::string write_profile(const std::string& text, const std::string& file = "editor.prof") {
    const fs::path p = dir() / file;
    msg_test::write_file(p, text);
    return p.string();
  }

  uint16_t bld(const std::string& user, std::vector<std::string> words, const std::string& input = "") {
    words.insert(words.begin(), "BLD");
    const size_t from = shown().size();
    const uint16_t rc = run_handler(cfp_bld, user, std::move(words), input);
    out_ = shown().substr(from);
    EXPECT_EQ(co_tcb(cl_task())->ext_log_buffer, nullptr) << "the hook is cleared";
    EXPECT_EQ(co_tcb(cl_task())->log_call_back, nullptr);
    return rc;
  }
  uint16_t unbld(const std::string& user, std::vector<std::string> words) {
    words.insert(words.begin(), "UNBLD");
    const size_t from = shown().size();
    const uint16_t rc = run_handler(cfp_unbld, user, std::move(words));
    out_ = shown().substr(from);
    return rc;
  }
  bool catalogued(const std::string& name, cat_entry* out = nullptr) {
    cat_entry e{};
    dc_glob g;
    co_init_glob(ctx(), &g);
    EXPECT_EQ(co_dot_to_glob(ctx(), &g, name.c_str()), 0);
    const void* key = &g;
    const bool found = db_get(ctx(), DB_CAT, 1, &key, &e, sizeof e) == 0;
    if (out != nullptr) *out = e;
    return found;
  }
  // Removes the catalog entry and keeps the stored file, as the server's
  // uncatalogue does.
  void uncatalogue(const std::string& name) {
    ASSERT_EQ(open_session("BLDR"), 0);
    dc_glob g;
    co_init_glob(ctx(), &g);
    ASSERT_EQ(co_dot_to_glob(ctx(), &g, name.c_str()), 0);
    EXPECT_EQ(do_uncat(cl_task(), clim_session(cl_task()), &g), 0);
    EXPECT_EQ(mrx_disc_svr(cl_task()), 0);
    ASSERT_FALSE(catalogued(name));
  }
  size_t work_files() {
    const fs::path w = config().work_area;
    return std::distance(fs::directory_iterator(w), fs::directory_iterator());
  }

  fs::path src_;
  std::vector<std::pair<std::string, std::string>> files_;
  std::string out_;  // what the last command showed
};

TEST_F(QlonBldTest, BuildCataloguesTheChangeFileOnTheServer) {
  ASSERT_EQ(bld("BLDR", {write_profile(profile_text())}), 0) << out_;
  EXPECT_NE(out_.find("The change file SW.EDITOR.REF.1 was built and catalogued."), std::string::npos) << out_;
  cat_entry e{};
  ASSERT_TRUE(catalogued(kName, &e));
  EXPECT_EQ(e.obj_type, 0x1030E801u);
  EXPECT_EQ(work_files(), 0u);
}

// A profile the library refuses reaches the user once, as the library
// words it (KVXCL538I), and the command ends with 101 and no usage text;
// one it cannot even open is the command's own KVXCL139E (100).
TEST_F(QlonBldTest, AProfileErrorIsReportedOnceByTheLibrary) {
  const std::string bad = write_profile(profile_text() + "NO SUCH KEYWORD: x\n", "bad.prof");
  EXPECT_EQ(bld("BLDR", {bad}), 101);
  EXPECT_EQ(tws_of(cl_task())->show_help, 0);
  std::string library_line;
  for (size_t at = 0, end; at < out_.size(); at = end + 1) {
    end = out_.find('\n', at);
    if (end == std::string::npos) end = out_.size();
    const std::string line = out_.substr(at, end - at);
    if (line.find("NO SUCH KEYWORD") != std::string::npos) {
      EXPECT_TRUE(library_line.empty()) << "reported twice: " << out_;
      library_line = line;
    }
  }
  EXPECT_FALSE(library_line.empty()) << out_;
  EXPECT_EQ(out_.find("cannot be read"), std::string::npos) << out_;
  EXPECT_FALSE(catalogued(kName));

  // No such profile: the library's code through the server's table.
  EXPECT_EQ(bld("BLDR", {(dir() / "missing.prof").string()}), 229);
  EXPECT_EQ(tws_of(cl_task())->show_help, 0);
}

// A stored file left by an uncatalogued entry of the name: the question
// with the right to replace (no keeps it: 20516, no KVXCL787I; yes and -F
// anywhere replace it), and KVXCL235E without that right.
TEST_F(QlonBldTest, AStoredChangeFileIsReplacedOnlyWhenTheUserSaysSo) {
  const std::string prof = write_profile(profile_text());
  ASSERT_EQ(bld("BLDR", {prof}), 0) << out_;
  struct Case {
    std::string user;
    std::vector<std::string> words;
    std::string input;
    uint16_t rc;
    bool asked;
  };
  const Case cases[] = {
      {"BLDR", {prof}, "no\n", 20516, true},
      {"BLDR", {prof}, "", 20516, true},
      {"BLDR", {prof}, "yes\n", 0, true},
      {"BLDR", {prof, "-F"}, "no\n", 0, false},
      {"BLDR", {prof, "-GP", "-F"}, "no\n", 0, false},
      {"BLDR", {prof, "-f", "-U", "BLDR"}, "no\n", 0, false},
      {"BLDR", {prof, "-U", "BLDR", "-F"}, "no\n", 0, false},
      {"NOREPL", {prof}, "yes\n", 20516, false},
      {"NOREPL", {prof, "-F"}, "yes\n", 20516, false},
  };
  uncatalogue(kName);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.words.back() + " input '" + c.input + "'");
    EXPECT_EQ(bld(c.user, c.words, c.input), c.rc) << out_;
    EXPECT_EQ(out_.find(question) != std::string::npos, c.asked) << out_;
    EXPECT_EQ(out_.find(built) != std::string::npos, c.rc == 0) << out_;
    EXPECT_EQ(out_.find("not authorized to replace") != std::string::npos, c.user == "NOREPL") << out_;
    EXPECT_EQ(catalogued(kName), c.rc == 0);
    EXPECT_EQ(fs::exists(dir() / "repos" / kName), true) << "declining keeps the stored file";
    if (c.rc == 0) uncatalogue(kName);
  }
}

// A change file the server holds already, built again (BLD) or imported
// from its export (IMP into the server it came from): the question, -F and
// the replace right decide as for a stored file, and a replacement puts
// the new entry and file in place. A store that fails (the repository is
// gone) shows why, exits non-zero and leaves the catalog as it was; the
// log never says that the change file was written.
TEST_F(QlonBldTest, ReplacingACataloguedChangeFileAndAFailedStoreTellTheTruth) {
  const std::string old_prof = write_profile(profile_text());
  ASSERT_EQ(bld("BLDR", {old_prof}), 0) << out_;
  const fs::path repos = dir() / "repos", stored = repos / kName;
  const std::string old_file = msg_test::read_file(stored);
  const std::string exported = (dir() / "exported.cf").string();
  ASSERT_EQ(run_handler(cfp_exp, "BLDR", {"EXP", kName, exported}), 0) << shown();
  std::string text = profile_text();
  text.replace(text.find("The editor"), 10, "The new editor");
  const std::string new_prof = write_profile(text, "new.prof");
  const std::string other_prof = write_profile(profile_text("SW.OTHER.REF.1"), "other.prof");

  struct Case {
    const char* what;
    const char* user;
    std::vector<std::string> words;  // from the command word on
    const char* input;
    uint16_t rc;
    std::vector<std::string> texts;  // what the user sees
    const char* description;         // of the catalogued SW.EDITOR.REF.1 after it
    bool no_repository = false;
  };
  const Case cases[] = {
      {"BLD, the user says no", "BLDR", {"BLD", new_prof}, "no\n", 20516, {question}, "The editor"},
      {"BLD -F without the replace right", "NOREPL", {"BLD", new_prof, "-F"}, "", 20516,
       {"not authorized to replace"}, "The editor"},
      {"BLD -F replaces", "BLDR", {"BLD", new_prof, "-F"}, "", 0, {"SW.EDITOR.REF.1 was built and catalogued"},
       "The new editor"},
      {"IMP of the export, the user says yes", "BLDR", {"IMP", exported}, "yes\n", 0, {question}, "The editor"},
      {"IMP -F of the export", "BLDR", {"IMP", exported, "-F"}, "", 0, {}, "The editor"},
      {"BLD -F into a missing repository", "BLDR", {"BLD", new_prof, "-F"}, "", 234,
       {"could not be stored on the server", "KVXRB051E"}, "The editor", true},
      {"BLD of a new name into a missing repository", "BLDR", {"BLD", other_prof}, "", 234,
       {"could not be stored on the server", "KVXRB051E"}, "The editor", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.no_repository) fs::rename(repos, dir() / "repos.away");
    const size_t from = log_size();
    std::vector<std::string> words = c.words;
    uint16_t rc = 0;
    // The reasons logged while the command runs, as the dispatcher collects
    // them for the command's message.
    co_log_collect_begin(cl_task());
    if (words[0] == "BLD") {
      words.erase(words.begin());
      rc = bld(c.user, words, c.input);
    } else {
      const size_t shown_from = shown().size();
      rc = run_handler(cfp_imp, c.user, words, c.input);
      out_ = shown().substr(shown_from);
    }
    co_log_collect_end(cl_task());
    EXPECT_EQ(rc, c.rc) << out_;
    for (const std::string& t : c.texts) EXPECT_NE(out_.find(t), std::string::npos) << t << " in " << out_;
    EXPECT_EQ(out_.find(built) != std::string::npos, c.rc == 0 && c.words[0] == "BLD") << out_;
    if (c.no_repository) fs::rename(dir() / "repos.away", repos);
    cat_entry e{};
    ASSERT_TRUE(catalogued(kName, &e));
    EXPECT_EQ(co::bytes::field_get(e.description), c.description);
    EXPECT_EQ(e.not_committed, 0);
    CF_ENVELOPE env{};
    ASSERT_EQ(uc_read_env(ctx(), stored.c_str(), &env), 0);
    EXPECT_EQ(co::bytes::field_get(env.description), c.description) << "the stored file goes with its entry";
    EXPECT_FALSE(fs::exists(stored.string() + ".part"));
    EXPECT_FALSE(logged("KVXUC027I", from) && c.rc != 0) << "nothing was written: " << log();
    EXPECT_EQ(work_files(), 0u);
  }
  EXPECT_FALSE(catalogued("SW.OTHER.REF.1"));
  EXPECT_EQ(msg_test::read_file(stored), old_file) << "the export went back as it came";
}

TEST_F(QlonBldTest, BuildNeedsTheBuildRight) {
  for (const char* user : {"NOBODY", "ADMNP"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(bld(user, {write_profile(profile_text())}, ""), 118);
    EXPECT_NE(out_.find("not authorized to build"), std::string::npos) << out_;
    EXPECT_FALSE(catalogued(kName));
  }
}

// -GP asks for the automatic get of products only of a type-1 change
// file; for another type the command warns and builds as usual.
TEST_F(QlonBldTest, GetProductsOnAnotherTypeWarnsAndBuilds) {
  ASSERT_EQ(bld("BLDR", {write_profile(profile_text()), "-GP"}), 0) << out_;
  EXPECT_NE(out_.find("-GP is ignored"), std::string::npos) << out_;
  EXPECT_NE(out_.find("was built and catalogued"), std::string::npos) << out_;
  EXPECT_TRUE(catalogued(kName));
}

// The type a profile cannot name (0) builds as type 11; the automatic get
// of products is asked for a type-1 change file that lists none.
TEST_F(QlonBldTest, TheTypeIsSettledBeforeTheBuild) {
  struct Case {
    uint16_t type;
    bool products, get;
    uint16_t type_after;
    uint32_t classification_after;
    uint16_t auto_get;
    bool warned;
  };
  const Case cases[] = {
      {0, false, false, 11, 0x1030E801, 0, false}, {0, false, true, 11, 0x1030E801, 0, true},
      {1, false, true, 1, 0, 1, false},            {1, true, true, 1, 0, 0, false},
      {1, false, false, 1, 0, 0, false},           {11, false, true, 11, 0, 0, true},
  };
  CO_CTX c = cl_task();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + (k.products ? " with products" : "") + (k.get ? " -GP" : ""));
    cf_summary cf{};
    cf.envelope.cftype = k.type;
    if (k.products) {
      char product[16] = "p";
      ASSERT_EQ(co_add_element(c, &cf.products, nullptr, product, sizeof product, CO_LIST_AFTER), 0);
    }
    const size_t from = shown().size();
    bld_settle_type(c, &cf, k.get);
    EXPECT_EQ(cf.envelope.cftype, k.type_after);
    EXPECT_EQ(cf.envelope.classification, k.classification_after);
    EXPECT_EQ(co::bytes::load16le(cf.work_area + kBldAutoGetAt), k.auto_get);
    EXPECT_EQ(shown().find("-GP is ignored", from) != std::string::npos, k.warned);
    co_free_list(c, &cf.products);
  }
}

// ---- UNBLD -------------------------------------------------------------------

class QlonUnbldTest : public QlonBldTest {
 protected:
  void SetUp() override {
    QlonBldTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(bld("BLDR", {write_profile(profile_text())}), 0) << out_;
    stored_ = dir() / "repos" / kName;
    ASSERT_TRUE(fs::exists(stored_));
  }
  // The sources go away (their copies stay at src.orig).
  void take_sources_away() {
    fs::remove_all(dir() / "src.orig");
    fs::rename(src_, dir() / "src.orig");
  }
  void expect_sources_back() {
    for (const auto& [name, data] : files_) EXPECT_EQ(msg_test::read_file(src_ / name), data) << name;
  }
  fs::path stored_;
};

TEST_F(QlonUnbldTest, TheSourceFilesComeBackFromTheCatalogOrALocalFile) {
  take_sources_away();
  ASSERT_EQ(unbld("BLDR", {kName}), 0) << out_;
  expect_sources_back();
  EXPECT_NE(out_.find("The change file SW.EDITOR.REF.1 was unbuilt."), std::string::npos) << out_;
  EXPECT_EQ(work_files(), 0u) << "both work files are removed";

  // -N: the local file as typed (a path, which is no global name), left
  // where it is; nothing is fetched.
  const fs::path local = dir() / "local.cf";
  fs::copy_file(stored_, local);
  take_sources_away();
  ASSERT_EQ(unbld("BLDR", {local.string(), "-N"}), 0) << out_;
  expect_sources_back();
  EXPECT_NE(out_.find("The change file " + local.string() + " was unbuilt."), std::string::npos) << out_;
  EXPECT_TRUE(fs::exists(local)) << "-N removes nothing";
  EXPECT_EQ(work_files(), 0u);

  // -E: the operating-system administrator (the tests run as uid 0).
  take_sources_away();
  ASSERT_EQ(unbld("BLDR", {kName, "-E"}), 0) << out_;
  expect_sources_back();
}

// Sources in the way stop the check pass (507); -F skips it and replaces
// them. The work files go either way.
TEST_F(QlonUnbldTest, SourcesInTheWayAreReplacedOnlyWithForce) {
  msg_test::write_file(src_ / "a.txt", "changed since\n");
  EXPECT_EQ(unbld("BLDR", {kName}), 507) << out_;
  EXPECT_NE(out_.find("SW.EDITOR.REF.1 cannot be unbuilt"), std::string::npos) << out_;
  EXPECT_EQ(msg_test::read_file(src_ / "a.txt"), "changed since\n");
  EXPECT_EQ(work_files(), 0u);
  EXPECT_EQ(unbld("BLDR", {kName, "-F"}), 0) << out_;
  expect_sources_back();
  EXPECT_EQ(work_files(), 0u);
}

// Refused before anything is fetched: no right, a data file, a change file
// stored compressed, a name not catalogued.
TEST_F(QlonUnbldTest, RefusalsFetchNothing) {
  catalog("DATA.FILE.ONE", 0x20100000);
  catalog("SW.PACKED.ONE", 0x1030E801, 1);
  struct Case {
    std::string user, name;
    uint16_t rc;
    std::string text;
  };
  const Case cases[] = {
      {"ONE", kName, 119, "not authorized to unbuild"},
      {"ADMNP", kName, 119, "not authorized to unbuild"},
      {"BLDR", "DATA.FILE.ONE", 181, "DATA.FILE.ONE is not a software change file"},
      {"BLDR", "SW.PACKED.ONE", 258, "SW.PACKED.ONE is compressed"},
      {"BLDR", "SW.NOT.THERE", 114, "SW.NOT.THERE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.name);
    EXPECT_EQ(unbld(c.user, {c.name}), c.rc) << out_;
    EXPECT_NE(out_.find(c.text), std::string::npos) << out_;
    EXPECT_EQ(work_files(), 0u);
  }
}

// A catalogued change file whose stored file is gone, and one stored in two
// parts (its envelope's split flag set): not unbuilt, work files removed.
TEST_F(QlonUnbldTest, AFetchOrAReadThatFailsLeavesNoWorkFile) {
  {
    std::string data = msg_test::read_file(stored_);
    ASSERT_GT(data.size(), 2486u);
    data[2484] = data[2485] = '\x01';
    msg_test::write_file(stored_, data);
  }
  take_sources_away();
  EXPECT_EQ(unbld("BLDR", {kName}), 507) << out_;
  EXPECT_FALSE(fs::exists(src_ / "a.txt"));
  EXPECT_EQ(work_files(), 0u);

  // Not found on the server: the library's code through the server's table.
  fs::remove(stored_);
  EXPECT_EQ(unbld("BLDR", {kName}), 234) << out_;
  EXPECT_EQ(work_files(), 0u);
}

// ---- LSCF --------------------------------------------------------------------

class QlonLscfTest : public QlonBldTest {
 protected:
  // Whether a profile names `name` on its GLOBAL NAME line.
  static bool names(const std::string& profile, const std::string& name) {
    const size_t at = profile.find("GLOBAL NAME:");
    return at != std::string::npos && profile.substr(at, profile.find('\n', at) - at).ends_with(" " + name);
  }
  // Runs the program kvxqlonrun as BLDR (or `user`).
  qlon_test::RunResult qlon(std::vector<std::string> words, const std::string& user = "BLDR") {
    return run({std::move(words), {{"KVXUSER", user}, {"KVXPASSWORD", "nopass1"}}, "", ""});
  }
};

// The demo's road in processes of their own: BLD logs KVXCL787I; the
// profile that LSCF writes, saved and built again with -F over the stored
// file of the uncatalogued entry, gives the same entry and the same
// objects.
TEST_F(QlonLscfTest, AListedProfileBuildsTheSameChangeFileAgain) {
  const qlon_test::RunResult first = qlon({"BLD", write_profile(profile_text())});
  ASSERT_EQ(first.exit_code, 0) << first.output << first.err;
  EXPECT_NE(first.output.find("The change file SW.EDITOR.REF.1 was built and catalogued."), std::string::npos)
      << first.output;
  cat_entry before{};
  ASSERT_TRUE(catalogued(kName, &before));
  const qlon_test::RunResult listed = qlon({"LSCF", kName});
  ASSERT_EQ(listed.exit_code, 0) << listed.output << listed.err;
  EXPECT_TRUE(names(listed.out, kName)) << listed.out;
  EXPECT_NE(listed.out.find((src_ / "*").string()), std::string::npos) << listed.out;
  const std::string saved = write_profile(listed.out, "saved.prof");

  uncatalogue(kName);
  const qlon_test::RunResult again = qlon({"BLD", saved, "-F"});
  ASSERT_EQ(again.exit_code, 0) << again.output << again.err;
  cat_entry after{};
  ASSERT_TRUE(catalogued(kName, &after));
  EXPECT_EQ(after.obj_type, before.obj_type);
  EXPECT_EQ(std::string(after.description), std::string(before.description));
  EXPECT_EQ(std::string(after.local_names[0]), std::string(before.local_names[0]));
  const qlon_test::RunResult relisted = qlon({"LSCF", kName});
  EXPECT_EQ(relisted.out, listed.out);

  // The long form adds the creation date; -N reads a local copy without
  // the catalog (a path is no global name).
  const qlon_test::RunResult long_form = qlon({"LSCF", kName, "-L"});
  ASSERT_EQ(long_form.exit_code, 0) << long_form.output;
  EXPECT_GT(long_form.out.size(), listed.out.size()) << long_form.out;
  const fs::path local = dir() / "local.cf";
  fs::copy_file(dir() / "repos" / kName, local);
  const qlon_test::RunResult from_file = qlon({"LSCF", local.string(), "-N"});
  ASSERT_EQ(from_file.exit_code, 0) << from_file.output;
  EXPECT_EQ(from_file.out, listed.out);

  // UNBLD into a sandbox: the sources gone, the change file gives them back.
  fs::rename(src_, dir() / "src.orig");
  const qlon_test::RunResult unbuilt = qlon({"UNBLD", kName});
  ASSERT_EQ(unbuilt.exit_code, 0) << unbuilt.output;
  EXPECT_NE(unbuilt.output.find("The change file SW.EDITOR.REF.1 was unbuilt."), std::string::npos) << unbuilt.output;
  for (const auto& [name, data] : files_) EXPECT_EQ(msg_test::read_file(src_ / name), data) << name;
}

// A shared change file lists as a shared one: its listed profile, built
// again, gives a shared change file, not a GEN one.
TEST_F(QlonLscfTest, AListedSharedChangeFileBuildsASharedOneAgain) {
  const std::string shared = "SHARED.EDITOR.REF.1";
  const qlon_test::RunResult first = qlon({"BLD", write_profile(profile_text(shared, "APPLSHARE"), "shared.prof")});
  ASSERT_EQ(first.exit_code, 0) << first.output << first.err;
  const qlon_test::RunResult listed = qlon({"LSCF", shared});
  ASSERT_EQ(listed.exit_code, 0) << listed.output << listed.err;
  const size_t type_line = listed.out.find("CHANGE FILE TYPE:");
  ASSERT_NE(type_line, std::string::npos) << listed.out;
  EXPECT_TRUE(listed.out.substr(type_line, listed.out.find('\n', type_line) - type_line).ends_with(" APPLSHARE"))
      << listed.out;

  uncatalogue(shared);
  const qlon_test::RunResult again = qlon({"BLD", write_profile(listed.out, "listed.prof"), "-F"});
  ASSERT_EQ(again.exit_code, 0) << again.output << again.err;
  cat_entry e{};
  ASSERT_TRUE(catalogued(shared, &e));
  EXPECT_EQ(e.obj_type, 0x30100000u);
}

// A shared change file is listed too; the rights byte must be above 1; a
// data file (181) and a compressed change file (258) are refused.
TEST_F(QlonLscfTest, WhoMayListWhat) {
  const std::string shared = "SHARED.EDITOR.REF.1";
  ASSERT_EQ(bld("BLDR", {write_profile(profile_text(shared, "APPLSHARE"), "shared.prof")}), 0) << out_;
  cat_entry e{};
  ASSERT_TRUE(catalogued(shared, &e));
  EXPECT_EQ(e.obj_type, 0x30100000u);
  catalog("DATA.FILE.ONE", 0x20100000);
  catalog("SW.PACKED.ONE", 0x1030E801, 1);
  struct Case {
    std::string user, name;
    int exit_code;
    std::string text;
  };
  const Case cases[] = {
      {"BLDR", shared, 0, ""},
      {"NOBODY", shared, 119, "not authorized to unbuild or list"},
      {"ONE", shared, 119, "not authorized to unbuild or list"},
      {"BLDR", "DATA.FILE.ONE", 181, "DATA.FILE.ONE is not a software change file"},
      {"BLDR", "SW.PACKED.ONE", 258 & 0xFF, "SW.PACKED.ONE is compressed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.name);
    const qlon_test::RunResult r = qlon({"LSCF", c.name}, c.user);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    EXPECT_EQ(names(r.out, shared), c.exit_code == 0) << r.out;
  }
}

// A word without its parameter, or with an unknown option, shows the
// command's own syntax; a value too long is named without it. Nothing is
// read or built.
TEST_F(QlonLscfTest, AWrongCommandLineIsRefusedBeforeAnythingIsRead) {
  struct Case {
    std::vector<std::string> words;
    std::string text;
    bool syntax;
  };
  const Case cases[] = {
      {{"BLD"}, "BLD profile [-F] [-GP]", true},
      {{"BLD", std::string(256, 'p')}, "is longer than 255 characters", false},
      {{"UNBLD", "-F"}, "UNBLD name [-N] [-F] [-E]", true},
      {{"UNBLD", "SW." + std::string(64, 'A')}, "is longer than 64 characters", false},
      {{"LSCF", "SW.A.B", "-X"}, "LSCF name [-L] [-N]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + std::to_string(c.words.size()));
    const qlon_test::RunResult r = qlon(c.words);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("The syntax of the command follows") != std::string::npos, c.syntax) << r.output;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(catalogued(kName));
}

}  // namespace
