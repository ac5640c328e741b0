// Wild cards and subdirectories expanded against the building machine's
// files: the names a match gets, the tree of generated headers with its
// total, what no match means at the top and below it, links back up the
// tree, the name checks, and the release of the lists.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mora/uc/tests/uc_agtest.h"

namespace {

namespace fs = std::filesystem;
using uc_test::Record;

class ExpandTest : public uc_test::AgTest {
 protected:
  void SetUp() override {
    AgTest::SetUp();
    src_ = path("src");
    for (const char* d : {"/SUB/DEEP", "/EMPTY"}) fs::create_directories(src_ + d);
    for (const char* f : {"/A.TXT", "/B.DOC", "/SUB/C.TXT", "/SUB/DEEP/D.TXT"}) co_test::write_file(src_ + f, f);
  }
  ag_moh_info header(const std::string& source, const char* target, uint16_t subdirs) {
    ag_moh_info m{};
    uc_ag_new_moh(ctx(), &m);
    std::strcpy(m.source_name, source.c_str());
    std::strcpy(m.target_name, target);
    m.objtype = UC_OT_FILE;
    m.objaction = UC_OA_COPY;
    m.incsubdirs = subdirs;
    m.objclass = source.find_first_of("*?") != std::string::npos ? UC_OBJ_WILDCARD : UC_OBJ_SINGLE;
    return m;
  }
  // "name -> target" lines of a tree, each level indented by two.
  static void list(const ag_moh_info* array, uint16_t n, const std::string& indent, std::string& out) {
    for (uint16_t i = 0; i < n; ++i) {
      out += indent + fs::path(array[i].source_name).filename().string() + " -> " + array[i].target_name + "\n";
      if (const ag_moh_info* sub = uc_moh_subobjects(&array[i])) list(sub, array[i].numobj, indent + "  ", out);
    }
  }
  std::string src_;
};

TEST_F(ExpandTest, AMatchTakesTheTargetPatternWithWhatEachWildCardMatched) {
  struct Case {
    const char* match;
    const char* source;
    const char* target;
    const char* expected;
  };
  for (const Case& c : {Case{"/src/A.TXT", "/src/*.TXT", "/dst/*.BAK", "/dst/A.BAK"},
                        Case{"/src/SUB", "/src/*", "/dst/*", "/dst/SUB"},
                        Case{"/src/a.b.c", "/src/*.c", "/dst/*.d", "/dst/a.b.d"},
                        Case{"/src/f1.txt", "/src/f?.txt", "/dst/g?.log", "/dst/g1.log"},
                        Case{"/src/ab-cd.log", "/src/*-*.log", "/dst/*_*.txt", "/dst/ab_cd.txt"},
                        Case{"/src/A.TXT", "/src/*.TXT", "", "/src/A.TXT"}}) {
    SCOPED_TRACE(c.match);
    char source[256] = {}, target[256] = {};
    EXPECT_EQ(moh_build_names(ctx(), c.match, source, target, c.source, c.target), 0);
    EXPECT_STREQ(source, c.match);
    EXPECT_STREQ(target, c.expected);
  }
}

TEST_F(ExpandTest, SubdirectoriesAreWalkedOnlyWhenAskedAndTheTotalCountsTheWholeTree) {
  struct Case {
    const char* source;
    const char* target;
    uint16_t subdirs;
    uint16_t total;
    const char* tree;
  };
  const Case cases[] = {
      {"/*", "/dst/*", 1, 8,
       "* -> /dst/*\n  A.TXT -> /dst/A.TXT\n  B.DOC -> /dst/B.DOC\n  EMPTY -> /dst/EMPTY\n  SUB -> /dst/SUB\n"
       "    C.TXT -> /dst/SUB/C.TXT\n    DEEP -> /dst/SUB/DEEP\n      D.TXT -> /dst/SUB/DEEP/D.TXT\n"},
      {"/*", "/dst/*", 0, 5,
       "* -> /dst/*\n  A.TXT -> /dst/A.TXT\n  B.DOC -> /dst/B.DOC\n  EMPTY -> /dst/EMPTY\n  SUB -> /dst/SUB\n"},
      {"/*.*", "/dst/*.*", 1, 8, nullptr},
      {"/*.TXT", "/dst/*.BAK", 1, 2, "*.TXT -> /dst/*.BAK\n  A.TXT -> /dst/A.BAK\n"},
      {"/A.TXT", "/dst/A.TXT", 1, 1, "A.TXT -> /dst/A.TXT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ag_moh_info m = header(src_ + c.source, c.target, c.subdirs);
    uint16_t total = 99;
    ASSERT_EQ(uc_ag_expand_moh(ctx(), 1, &m, &total, nullptr, 0, 0), 0) << logged();
    EXPECT_EQ(total, c.total);
    std::string tree;
    list(&m, 1, "", tree);
    if (c.tree != nullptr) { EXPECT_EQ(tree, c.tree); }
    // "*.*" is every name, kept as "*".
    if (std::string(c.source) == "/*.*") {
      EXPECT_EQ(m.source_name, src_ + "/*");
      EXPECT_STREQ(m.target_name, "/dst/*");
    }
    ASSERT_EQ(uc_ag_clear_moh(ctx(), 1, &m), 0);
    EXPECT_EQ(uc_moh_subobjects(&m), nullptr);
  }
}

TEST_F(ExpandTest, NoMatchFailsAtTheTopAndLeavesASubdirectoryEmpty) {
  ag_moh_info m = header(src_ + "/*.XYZ", "/dst/*.XYZ", 0);
  uint16_t total = 0;
  EXPECT_EQ(ag_expand_moh(ctx(), &total, &m, nullptr, "", "", "", 1, nullptr, 0, 0), UC_ERR_NO_SOURCE);
  EXPECT_LOGGED("KVXCO059E");
  EXPECT_EQ(uc_ag_expand_moh(ctx(), 1, &m, &total, nullptr, 0, 0), UC_ERR_WCARDS);

  // Below the top an empty directory is a directory without entries.
  ag_moh_info all = header(src_ + "/E*", "/dst/E*", 1);
  ASSERT_EQ(uc_ag_expand_moh(ctx(), 1, &all, &total, nullptr, 0, 0), 0) << logged();
  const ag_moh_info* empty = uc_moh_subobjects(&all);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->objtype, UC_OT_DIR);
  EXPECT_EQ(empty->numobj, 0);
  EXPECT_EQ(total, 2);
  uc_ag_clear_moh(ctx(), 1, &all);
}

TEST_F(ExpandTest, NamesThatCannotBeResolvedStopTheExpansion) {
  struct Case {
    const char* what;
    ag_moh_info m;
    const char* message;
  };
  ag_moh_info relative = header("src/*", "", 0);
  ag_moh_info open_token = header(src_ + "/*", "$(DIR/*", 0);
  ag_moh_info remote = header(src_ + "/*", "/dst/*", 0);
  remote.objtype |= UC_OT_REMOTE;
  std::strcpy(remote.remote_source, "/net/$(SHARE)/*");
  Case cases[] = {{"a relative source without target", relative, "KVXUC037E"},
                  {"a token left open", open_token, "KVXUC036E"},
                  {"a token inside a remote source", remote, "KVXUC152E"}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t total = 0;
    EXPECT_EQ(ag_expand_moh(ctx(), &total, &c.m, nullptr, "", "", "", 1, nullptr, 0, 0), UC_ERR_PROFILE);
    EXPECT_LOGGED(c.message);
    EXPECT_EQ(uc_moh_subobjects(&c.m), nullptr);
  }
}

// Directory links are followed, except one back to a directory that the
// walk is listing above it: that one is left out with a warning, and the
// walk ends.
TEST_F(ExpandTest, ALinkBackUpTheTreeIsLeftOutAndTheWalkEnds) {
  struct Case {
    const char* link;
    const char* to;
    const char* tree;
    bool warned;
  };
  const char* const plain =
      "* -> /dst/*\n  A.TXT -> /dst/A.TXT\n  B.DOC -> /dst/B.DOC\n  EMPTY -> /dst/EMPTY\n  SUB -> /dst/SUB\n"
      "    C.TXT -> /dst/SUB/C.TXT\n    DEEP -> /dst/SUB/DEEP\n      D.TXT -> /dst/SUB/DEEP/D.TXT\n";
  const Case cases[] = {
      {"/SUB/DEEP/UP", "/SUB", plain, true},      // its own parent
      {"/SUB/TOP", "", plain, true},              // the directory the wild card lists
      {"/SUB/SELF", "/SUB", plain, true},         // itself
      {"/SUB/EMPTY2", "/EMPTY", nullptr, false},  // a sibling: no loop, followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const fs::path link = src_ + c.link;
    fs::create_directory_symlink(src_ + c.to, link);
    ag_moh_info m = header(src_ + "/*", "/dst/*", 1);
    uint16_t total = 0;
    ASSERT_EQ(uc_ag_expand_moh(ctx(), 1, &m, &total, nullptr, 0, 0), 0) << logged();
    std::string tree;
    list(&m, 1, "", tree);
    if (c.tree != nullptr) {
      EXPECT_EQ(tree, c.tree);
      EXPECT_EQ(total, 8);
    } else {
      EXPECT_NE(tree.find("    EMPTY2 -> /dst/SUB/EMPTY2\n"), std::string::npos) << tree;
      EXPECT_EQ(total, 9);
    }
    EXPECT_EQ(logged().find("directory " + link.string() + " leads back") != std::string::npos, c.warned)
        << logged();
    uc_ag_clear_moh(ctx(), 1, &m);
    fs::remove(link);
  }
}

// The road as a packager meets it: a profile whose INCLUDE SUBDIRS tree
// holds a link to its own parent builds, and holds every file once.
TEST_F(ExpandTest, AProfileWhoseTreeLinksToItsParentBuildsAndEnds) {
  fs::create_directory_symlink(src_ + "/SUB", src_ + "/SUB/DEEP/UP");
  Record cf(ctx());
  ASSERT_EQ(read(uc_test::kMinimal + "OBJECT:\n  SOURCE NAME: " + src_ +
                     "/*\n  TARGET NAME: /opt/app/*\n  TYPE: FILE\n  ACTION: COPY\n  INCLUDE SUBDIRS: YES\n",
                 cf),
            0)
      << logged();
  ASSERT_EQ(build(cf, "t.cf"), 0) << logged();
  const uc_test::BuiltFile b = take_apart("t.cf");
  std::vector<std::string> files;
  for (const ag_moh_info& m : b.mohs)
    if (!(m.objtype & UC_OT_DIR) && m.objclass == UC_OBJ_GENERATED) files.push_back(m.target_name);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"/opt/app/A.TXT", "/opt/app/B.DOC", "/opt/app/SUB/C.TXT",
                                             "/opt/app/SUB/DEEP/D.TXT"}));
  EXPECT_EQ(b.hdr.totobjects, 8);
}

// An entry that a change file cannot hold fails the expansion with its name
// and the reason, never left out while the build goes on. (A FIFO is never
// opened: that would block the build.)
TEST_F(ExpandTest, AnEntryThatCannotBeTakenFailsTheExpansionWithItsReason) {
  const std::string outside = path("elsewhere");
  fs::create_directories(outside);
  co_test::write_file(outside + "/F", "f");
  const std::string long_name(255, 'n');
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // given the entry's path
    const char* entry;
    uint16_t subdirs;
    const char* message;
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, "PIPE", 0, "KVXUC580E",
       "is a FIFO"},
      {"a socket",
       [](const std::string& at) {
         // Bound from its folder: the whole path may be longer than a
         // socket address holds.
         const fs::path here = fs::current_path();
         fs::current_path(fs::path(at).parent_path());
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(s, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strcpy(addr.sun_path, "SOCK");
         const int bound = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
         ::close(s);
         fs::current_path(here);
         ASSERT_EQ(bound, 0);
       },
       "SOCK", 0, "KVXUC580E", "is a socket"},
      {"a dangling link", [](const std::string& at) { fs::create_symlink(at + ".missing", at); }, "DANGLING", 0,
       "KVXUC580E", "whose target is not there"},
      {"a link to itself", [](const std::string& at) { fs::create_symlink(at, at); }, "SELF", 0, "KVXUC580E",
       "round in a loop"},
      {"a link out of the folder", [&](const std::string& at) { fs::create_symlink(outside + "/F", at); }, "OUT", 0,
       "KVXUC585E", "outside the folder"},
      {"a directory link out of the folder", [&](const std::string& at) { fs::create_directory_symlink(outside, at); },
       "OUTDIR", 1, "KVXUC585E", "outside the folder"},
      {"a name of 255 bytes", [](const std::string& at) { co_test::write_file(at, "x"); }, long_name.c_str(), 0,
       "KVXUC581E", "at most 255 bytes"},
      {"a path deeper than 255 bytes",
       [](const std::string& at) {
         fs::create_directories(at + "/" + std::string(120, 'd') + "/" + std::string(120, 'e'));
         co_test::write_file(at + "/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/F", "x");
       },
       "DEEP2", 1, "KVXUC581E", "at most 255 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string at = src_ + "/" + c.entry;
    c.make(at);
    ag_moh_info m = header(src_ + "/*", "/dst/*", c.subdirs);
    uint16_t total = 0;
    const size_t from = logged().size();
    EXPECT_EQ(uc_ag_expand_moh(ctx(), 1, &m, &total, nullptr, 0, 0), UC_ERR_WCARDS);
    const std::string said = logged().substr(from);
    for (const char* text : {c.message, c.reason, c.entry})
      EXPECT_NE(said.find(text), std::string::npos) << "not said: " << text << "\n" << said;
    uc_ag_clear_moh(ctx(), 1, &m);
    std::error_code ec;
    fs::remove_all(at, ec);
  }
  // What is left is taken whole, a link inside the folder as a copy of what
  // it leads to.
  fs::create_symlink(src_ + "/A.TXT", src_ + "/LINK.TXT");
  ag_moh_info m = header(src_ + "/*", "/dst/*", 1);
  uint16_t total = 0;
  ASSERT_EQ(uc_ag_expand_moh(ctx(), 1, &m, &total, nullptr, 0, 0), 0) << logged();
  EXPECT_EQ(total, 9);
  uc_ag_clear_moh(ctx(), 1, &m);
}

// Counts past what 16 bits hold: a folder of 40,000 entries is taken whole;
// a tree of more objects than the format's count is refused with the limit.
TEST_F(ExpandTest, ATreeIsTakenWholeOrRefusedAtTheFormatsCount) {
  auto fill = [&](const std::string& dir, size_t n) {
    fs::create_directories(dir);
    for (size_t i = 0; i < n; ++i) {
      std::FILE* f = std::fopen((dir + "/f" + std::to_string(i)).c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
  };
  const std::string big = path("big");
  fill(big + "/A", 40000);
  ag_moh_info m = header(big + "/A/*", "/dst/*", 0);
  uint16_t total = 0;
  ASSERT_EQ(uc_ag_expand_moh(ctx(), 1, &m, &total, nullptr, 0, 0), 0) << logged();
  EXPECT_EQ(m.numobj, 40000);
  EXPECT_EQ(total, 40001);
  uc_ag_clear_moh(ctx(), 1, &m);

  fill(big + "/B", 26000);
  m = header(big + "/*", "/dst/*", 1);
  EXPECT_EQ(uc_ag_expand_moh(ctx(), 1, &m, &total, nullptr, 0, 0), UC_ERR_WCARDS);
  EXPECT_LOGGED("KVXUC583E");
  EXPECT_LOGGED("more than 65535 objects");
  uc_ag_clear_moh(ctx(), 1, &m);
}

}  // namespace
