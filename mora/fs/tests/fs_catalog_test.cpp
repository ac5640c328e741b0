// The file catalog: token attributes, local names (the repository name and
// its appendixes over real files, the check flag, the confinement of given
// names to the server's file area), compression defaults, commit, uncommit,
// update and uncatalogue, and one name catalogued by two processes at once.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mora/fs/tests/fs_testenv.h"

namespace {

using fs_test::FsTest;
namespace fs = std::filesystem;

// Drives the catalog calls in the test's own context and judges them by up to three traces: the
// return code, the entry that stored() finds afterwards, and the message with its inserts in the
// log. The catalog() overload taking a pointer leaves the entry with the caller, because
// fs_catalog writes the stored form back into it; the overload taking a name drops that entry.
// Where a loop checks messages case by case, it notes log_size() before the call, so a message of
// an earlier case cannot satisfy a later one.
class FsCatalog : public FsTest {
 protected:
  uint16_t catalog(cat_entry* e, uint16_t check = 0, uint16_t auto_attr = 1) {
    return fs_catalog(ctx(), e, check, auto_attr);
  }
  uint16_t catalog(const std::string& name, uint16_t check = 0) {
    cat_entry e = entry(name);
    return catalog(&e, check);
  }
  // Cuts the kinds to the number of tokens in the entry's name, so a comparison also fails on a
  // wrong token count: A.B.123.X4 gives four values.
  std::vector<uint8_t> attrs(const cat_entry& e) const {
    return std::vector<uint8_t>(e.token_kind, e.token_kind + co_glob_count(e.glob));
  }
  void touch(const fs::path& p) const { msg_test::write_file(p, "x"); }
};

TEST_F(FsCatalog, AutomaticAttributesMarkOnlyTokensBehindTheFirstTwo) {
  cat_entry e = entry("A.B.123.X4");
  e.not_committed = 1;
  ASSERT_EQ(catalog(&e), 0);
  // A and B stay 0 as the first two tokens; 123, all digits, gets 0x91, and X4, which has a
  // letter, gets 0x90.
  EXPECT_EQ(attrs(e), (std::vector<uint8_t>{0, 0, 0x91, 0x90}));
  EXPECT_EQ(e.subtree, DC_GLOB_NONE);
  EXPECT_STREQ(e.local_names[0], "$(REPOSITORY)/A.B.123.X4");
  cat_entry s;
  ASSERT_TRUE(stored("A.B.123.X4", &s));
  EXPECT_EQ(std::memcmp(&s, &e, sizeof s), 0);  // the stored form is written back
  EXPECT_EQ(s.not_committed, 1);
  EXPECT_TRUE(logged_with("KVXFS001I", {"A.B.123.X4", "$(REPOSITORY)/A.B.123.X4"}));
}

TEST_F(FsCatalog, AttributeRules) {
  // The case with &NETID and &LUNAME cannot expand without an own target; with this one it is
  // stored as NET1.LU1.X.
  own_target("NET1", "LU1");
  // The stored kinds are compared only when rc is 0, and an empty msg means that the log is not
  // looked at.
  struct Case {
    const char* name;
    std::vector<uint8_t> given;
    uint16_t auto_attr;
    uint16_t rc;
    std::vector<uint8_t> stored;
    const char* msg;
    std::vector<std::string> inserts;
  } cases[] = {
      {"P.FIX.1.2.3", {0, 4, 0, 0, 0x40}, 1, 0, {0, 4, 0x91, 0, 0x91}, "", {}},  // FIX: two behind stays 0
      {"P.UPD.1.2", {0, 4}, 1, 0, {0, 4, 0x91, 0x91}, "", {}},
      {"D.&DATE.&TIME", {}, 1, 0, {0, 0x92, 0x93}, "", {}},
      {"V.Y1997M05D01.H01M02S03", {}, 1, 0, {0, 0x92, 0x93}, "", {}},
      {"&NETID.&LUNAME.X", {}, 1, 0, {0x81, 0x82, 0x90}, "", {}},
      {"N.A.12", {0, 0, 0x11}, 0, 0, {0, 0, 0x11}, "", {}},
      {"M.A.B", {0, 0, 0x50}, 0, 0, {0, 0, 0x10}, "", {}},  // X'40' is cleared
      {"B.A.X", {0, 0, 0x05}, 1, FS_RC_BAD_ATTR, {}, "", {}},
      {"N.A.12X", {0, 0, 0x11}, 0, FS_RC_NOT_NUMERIC, {}, "KVXFS071E", {"N.A.12X", "position 7"}},
      {"S.REF.&DATE", {0, 4}, 1, FS_RC_SUBTREE_TOKENS, {}, "KVXFS069E", {"S.REF.&DATE"}},
      {"S.REF.&SERVER", {0, 4}, 1, FS_RC_SUBTREE_TOKENS, {}, "KVXFS069E", {"S.REF.&SERVER"}},
  };
  for (const auto& c : cases) {
    cat_entry e = entry(c.name, c.given);
    size_t from = log_size();
    EXPECT_EQ(catalog(&e, 0, c.auto_attr), c.rc) << c.name;
    cat_entry s;
    if (c.rc == 0) {
      EXPECT_EQ(attrs(e), c.stored) << c.name;
    } else {
      EXPECT_FALSE(stored(c.name, &s)) << c.name;
    }
    if (*c.msg) {
      EXPECT_TRUE(logged_with(c.msg, c.inserts, from)) << c.name;
    }
  }
  cat_entry s;
  ASSERT_TRUE(stored("P.FIX.1.2.3", &s));
  // The subtree field holds the index, counted from 0, of the token that was given 4: FIX in
  // P.FIX.1.2.3 gives 1. A name without such a token holds DC_GLOB_NONE.
  EXPECT_EQ(s.subtree, 1);
  ASSERT_TRUE(stored("NET1.LU1.X", &s));  // stored under the expanded name
}

TEST_F(FsCatalog, WildcardsAndOrderingAreRefusedByEveryOperation) {
  // This entry fits the patterns A.B.* and A.?.1, so an operation that resolved a pattern instead
  // of refusing it would find something to change. The lookup at the end shows that it outlived
  // the uncatalogue calls.
  put("A.B.1", {0, 0, 0x91});
  for (const char* name : {"A.B.(H)", "A.B.*", "A.?.1"}) {
    cat_entry e = entry(name);
    dc_glob g = glob(name);
    size_t from = log_size();
    EXPECT_EQ(catalog(&e), FS_RC_NOT_EXACT) << name;
    EXPECT_EQ(fs_uncatalog(ctx(), &g), FS_RC_NOT_EXACT) << name;
    EXPECT_EQ(fs_commit(ctx(), &g), FS_RC_NOT_EXACT) << name;
    EXPECT_EQ(fs_uncommit(ctx(), &g), FS_RC_NOT_EXACT) << name;
    EXPECT_EQ(fs_update_cat(ctx(), &e), FS_RC_NOT_EXACT) << name;
    // One message since the start of this name's turn is enough; the five calls are told apart by
    // their return codes only.
    EXPECT_TRUE(logged_with("KVXFS028E", {}, from)) << name;
  }
  cat_entry s;
  EXPECT_TRUE(stored("A.B.1", &s));
}

TEST_F(FsCatalog, NameThatMatchesAlreadyIsRefused) {
  ASSERT_EQ(catalog("A.&DATE"), 0);
  // Y1997M05D01 has the form of a date, so the stored A.&DATE already covers this name and a
  // second entry would make lookups ambiguous. Repeating the identical name is a different case
  // with its own code and a warning.
  EXPECT_EQ(catalog("A.Y1997M05D01"), FS_RC_AMBIGUOUS);
  EXPECT_TRUE(logged_with("KVXFS041E", {"A.Y1997M05D01"}));
  EXPECT_EQ(catalog("A.&DATE"), FS_RC_EXISTS);
  EXPECT_TRUE(logged_with("KVXFS029W", {"A.&DATE"}));
}

TEST_F(FsCatalog, RepositoryNameTakesTheFirstFreeAppendix) {
  fs::create_directories(repos());
  touch(repos() / "A.B");
  // With A.B itself and A.B.a to A.B.z present, all 27 first choices are taken and the search goes
  // on with two letters, at aa. Files on disk decide this, not catalog entries: none of these
  // names is catalogued.
  for (char c = 'a'; c <= 'z'; ++c) touch(repos() / (std::string("A.B.") + c));
  cat_entry e = entry("A.B");
  ASSERT_EQ(catalog(&e), 0);
  EXPECT_STREQ(e.local_names[0], "$(REPOSITORY)/A.B.aa");
  touch(repos() / "A.C");
  cat_entry c = entry("A.C");
  ASSERT_EQ(catalog(&c), 0);
  EXPECT_STREQ(c.local_names[0], "$(REPOSITORY)/A.C.a");
}

TEST_F(FsCatalog, CheckFlagRefusesAnExistingFile) {
  fs::create_directories(repos());
  touch(repos() / "A.C");
  size_t from = log_size();
  // Without the check flag this call would get the free name A.C.a, as in the test before; with
  // it, an existing file under the plain name ends the call and no entry is stored.
  EXPECT_EQ(catalog("A.C", 1), FS_RC_FILE_CHECK);
  EXPECT_TRUE(logged_with("KVXFS072E", {"A.C", "$(REPOSITORY)/A.C"}, from));
  cat_entry s;
  EXPECT_FALSE(stored("A.C", &s));
  EXPECT_EQ(catalog("A.D", 1), 0);
  ASSERT_TRUE(stored("A.D", &s));
  EXPECT_STREQ(s.local_names[0], "$(REPOSITORY)/A.D");
}

TEST_F(FsCatalog, CompressionDefaultsToTheBuiltInAlgorithm) {
  for (uint8_t type : {0, 1, 2, 3, 4}) {
    std::string name = "C.T" + std::to_string(type);
    cat_entry e = entry(name);
    // Byte 0 holds the type, the algorithm name starts at byte 4 and its parameters at byte 17,
    // both as strings ended by a null byte.
    e.compress[0] = type;
    std::strcpy(reinterpret_cast<char*>(e.compress + 4), "MINE");
    std::strcpy(reinterpret_cast<char*>(e.compress + 17), "PARMS");
    ASSERT_EQ(catalog(&e), 0) << name;
    // Types 1 to 3 keep what the caller gave. For 0 and 4 all three parts are replaced together:
    // type 4 with MINE and PARMS comes back as type 2 with QLONLZW and empty parameters.
    bool kept = type >= 1 && type <= 3;
    EXPECT_EQ(e.compress[0], kept ? type : 2) << name;
    EXPECT_STREQ(reinterpret_cast<char*>(e.compress + 4), kept ? "MINE" : "QLONLZW") << name;
    EXPECT_STREQ(reinterpret_cast<char*>(e.compress + 17), kept ? "PARMS" : "") << name;
  }
}

// The steps build on each other's state and must stay in this order: stored uncommitted,
// committed, uncommitted again, changed, removed.
TEST_F(FsCatalog, CommitUncommitUpdateAndUncatalogue) {
  cat_entry e = entry("A.B.C");
  e.not_committed = 1;
  e.dak_mask = 0x3;
  ASSERT_EQ(catalog(&e), 0);
  dc_glob g = glob("A.B.C");
  cat_entry s;
  EXPECT_EQ(fs_uncommit(ctx(), &g), 0);  // already uncommitted: nothing written
  EXPECT_EQ(fs_commit(ctx(), &g), 0);
  ASSERT_TRUE(stored("A.B.C", &s));
  EXPECT_EQ(s.not_committed, 0);
  // Committing twice is reported with FS_RC_EXISTS and a warning, whereas uncommitting an
  // uncommitted entry above returns 0.
  EXPECT_EQ(fs_commit(ctx(), &g), FS_RC_EXISTS);
  EXPECT_TRUE(logged_with("KVXFS029W", {"A.B.C"}));
  EXPECT_EQ(fs_uncommit(ctx(), &g), 0);
  ASSERT_TRUE(stored("A.B.C", &s));
  EXPECT_EQ(s.not_committed, 1);

  cat_entry change = entry("A.B.C");
  change.dak_mask = 0x30;
  // Differs from the stored value 1 on purpose: if the update copied the whole entry, the flag
  // would turn to 0 and the check below would fail.
  change.not_committed = 0;
  EXPECT_EQ(fs_update_cat(ctx(), &change), 0);
  ASSERT_TRUE(stored("A.B.C", &s));
  EXPECT_EQ(s.dak_mask, 0x30u);
  EXPECT_EQ(s.not_committed, 1);  // only the key changes
  EXPECT_STREQ(s.local_names[0], e.local_names[0]);

  EXPECT_EQ(fs_uncatalog(ctx(), &g), 0);
  EXPECT_TRUE(logged_with("KVXFS002I", {"A.B.C"}));
  EXPECT_FALSE(stored("A.B.C", &s));
  EXPECT_EQ(fs_uncatalog(ctx(), &g), FS_RC_NOT_CATALOGUED);
}

TEST_F(FsCatalog, ChangesNeedTheOneEntryByItsName) {
  ASSERT_EQ(catalog("A.&DATE"), 0);
  cat_entry change = entry("A.Y1997M05D01");
  dc_glob dated = glob("A.Y1997M05D01"), unknown = glob("Q.R");
  // The dated name is covered by the pattern A.&DATE and Q.R by nothing, yet both get the same
  // answer: a change does not go to an entry that merely matches, or it would alter every date at
  // once.
  for (const dc_glob* g : {&dated, &unknown}) {
    EXPECT_EQ(fs_commit(ctx(), g), FS_RC_NOT_CATALOGUED);
    EXPECT_EQ(fs_uncommit(ctx(), g), FS_RC_NOT_CATALOGUED);
  }
  EXPECT_EQ(fs_update_cat(ctx(), &change), FS_RC_NOT_CATALOGUED);
}

TEST_F(FsCatalog, TokensComeFromTheServersRecordsAndDefaults) {
  own_target("NET1", "LU1");
  // AREA stands in both records and the DB_PRM value wins, giving /own; ONLY stands in DB_SHT
  // alone and is still found, giving /own/one.
  server_tokens(DB_SHT, {{"AREA", "/shared"}, {"ONLY", "one"}});
  server_tokens(DB_PRM, {{"AREA", "/own"}});
  struct Case {
    const char* in;
    uint16_t rc;
    std::string out;
  } cases[] = {
      {"$(AREA)/$(ONLY)", 0, "/own/one"},
      {"$(REPOSITORY)/f", 0, (repos() / "f").string()},
      {"/plain/name", 0, "/plain/name"},
      {"$(NOPE)/f", FS_RC_TOKEN_SUBST, ""},
  };
  for (const auto& c : cases) {
    // The substitution replaces the name in place and the result can be longer than the input,
    // hence a full 256-byte buffer instead of one sized to the text.
    char name[256] = {};
    std::strcpy(name, c.in);
    EXPECT_EQ(fs_token_subst(ctx(), name), c.rc) << c.in;
    if (c.rc == 0) {
      EXPECT_EQ(std::string(name), c.out) << c.in;
    }
  }
  EXPECT_TRUE(logged_with("KVXFS076E", {"3034", "$(NOPE)/f"}));
}

// A given local name is taken only inside the server's file area.
class FsConfine : public FsCatalog {
 protected:
  std::string cfg_lines() const override { return "WORK AREA: " + work().string() + "\n"; }
  // Lies beside dir() and begins with the same characters, so comparing leading text instead of
  // whole path components would go wrong: with dir() as /t/x, the path /t/x-work/../x-other/x.f
  // starts like the work area but ends up in /t/x-other.
  fs::path work() const { return dir().string() + "-work"; }
  void TearDown() override {
    std::error_code ec;
    // The work area is outside dir() and needs its own removal; the error code form does not throw
    // when a test has not created it.
    fs::remove_all(work(), ec);
    FsCatalog::TearDown();
  }
};

TEST_F(FsConfine, GivenLocalNamesStayInsideTheFileArea) {
  own_target("NET1", "LU1");
  server_tokens(DB_SHT, {{"CLIMB", "../../.."}, {"SUB", "sub"}});
  fs::create_directories(repos());
  fs::create_directories(work());
  // Makes a path that is inside the area by its text but not on disk: rootlink/etc/x.f under dir()
  // leads to /etc/x.f.
  fs::create_directory_symlink("/", dir() / "rootlink");
  const std::string d = dir().string();
  struct Case {
    std::string local;
    bool accepted;
  } cases[] = {
      {"$(REPOSITORY)/given.f", true},
      {d + "/sub/../data.f", true},
      {"$(REPOSITORY)/$(SUB)/f", true},
      {work().string() + "/w.f", true},
      {"$(FILEPATH)\\repos\\win.f", true},
      {"/etc/passwd", false},
      {d + "/../outside.f", false},
      {d + "\\..\\outside.f", false},
      {"$(REPOSITORY)/../../x.f", false},
      {"$(REPOSITORY)/$(CLIMB)/etc/x.f", false},  // a token whose value climbs out
      {d + "/rootlink/etc/x.f", false},           // a link that leads out
      {d + "-work/../" + fs::path(d).filename().string() + "-other/x.f", false},
      {"relative/x.f", false},
      {"$(NOPE)/x.f", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "L.N" + std::to_string(n++);
    cat_entry e = entry(name, {}, c.local);
    size_t from = log_size();
    uint16_t rc = catalog(&e);
    cat_entry s;
    if (c.accepted) {
      EXPECT_EQ(rc, 0) << c.local;
      ASSERT_TRUE(stored(name, &s)) << c.local;
      // The check works on the resolved path, but the entry keeps the name as given, with its
      // tokens, backslashes and dot-dot parts.
      EXPECT_STREQ(s.local_names[0], c.local.c_str()) << c.local;
    } else {
      EXPECT_EQ(rc, FS_RC_LOCAL_NAME) << c.local;
      EXPECT_TRUE(logged_with("KVXFS034E", {c.local, name}, from)) << c.local;
      EXPECT_FALSE(stored(name, &s)) << c.local;
    }
  }
}

TEST_F(FsConfine, HelperGivesThePathThatWasChecked) {
  fs::create_directories(repos());
  char local[256] = "$(REPOSITORY)\\sub\\f";
  char resolved[256] = {};
  EXPECT_EQ(fs_confine_local_name(ctx(), local, "PF", resolved), 0);
  // The caller gets the path with the token replaced and the backslashes turned into slashes, so
  // it can open what was checked without resolving the name a second time.
  EXPECT_EQ(std::string(resolved), (repos() / "sub/f").string());
  char outside[256] = "/tmp/../etc/f";
  EXPECT_EQ(fs_confine_local_name(ctx(), outside, "PF", nullptr), FS_RC_LOCAL_NAME);
  EXPECT_TRUE(logged_with("KVXFS034E", {"/tmp/../etc/f", "PF"}));
}

// Two processes catalogue the same name at the same moment: one gets 0, the
// other 20560, and the stored entry is the winner's.
TEST_F(FsCatalog, OneNameCataloguedByTwoProcessesHasOneWinner) {
  constexpr int kRounds = 25;
  auto go = [&](int r) { return dir() / ("go." + std::to_string(r)); };
  auto result = [&](int w, int r) { return dir() / ("rc." + std::to_string(w) + "." + std::to_string(r)); };
  auto writer = [&](int w) {
    return start_child([&, w](CO_CTX c) {
      cat_entry warm;
      dc_glob g;
      co_dot_to_glob(c, &g, "WARM.UP");
      fs_match_name(c, &g, &warm);  // attached and files open before the first round
      for (int r = 0; r < kRounds; ++r) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls without sleeping so that both writers see the file almost together and their calls
        // overlap; past the 30 seconds the child ends with 3, which wait_child reports at the end
        // of the test.
        while (!fs::exists(go(r)))
          if (std::chrono::steady_clock::now() > end) return 3;
        cat_entry e;
        // This entry is built without the entry() helper, so fields not set below would otherwise
        // hold leftover stack bytes.
        std::memset(&e, 0, sizeof e);
        co_dot_to_glob(c, &e.glob, ("RACE.R" + std::to_string(r)).c_str());
        // Marks the entry with its writer, which lets the parent see whose data was stored and
        // that the loser did not overwrite it.
        std::snprintf(e.description, sizeof e.description, "writer %d", w);
        uint16_t rc = fs_catalog(c, &e, 0, 1);
        msg_test::hand_over_file(result(w, r), std::to_string(rc));
      }
      return 0;
    });
  };
  pid_t a = writer(1), b = writer(2);
  for (int r = 0; r < kRounds; ++r) {
    msg_test::hand_over_file(go(r), "x");
    // Both results are awaited before the next go file is written, so rounds cannot overlap.
    ASSERT_TRUE(wait_file(result(1, r)) && wait_file(result(2, r))) << "round " << r;
    int rc1 = std::stoi(msg_test::read_file(result(1, r)));
    int rc2 = std::stoi(msg_test::read_file(result(2, r)));
    ASSERT_TRUE((rc1 == 0 && rc2 == FS_RC_EXISTS) || (rc1 == FS_RC_EXISTS && rc2 == 0))
        << "round " << r << ": " << rc1 << " and " << rc2;
    cat_entry s;
    ASSERT_TRUE(stored("RACE.R" + std::to_string(r), &s));
    EXPECT_STREQ(s.description, rc1 == 0 ? "writer 1" : "writer 2") << "round " << r;
  }
  EXPECT_EQ(wait_child(a), 0);
  EXPECT_EQ(wait_child(b), 0);
}

}  // namespace
