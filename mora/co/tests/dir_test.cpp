// Directories, name matching and paths: joins and splits, wildcard matching,
// listings ending with the end-of-list code, directory creation and removal
// with their codes and messages, and names that must stay under their root.
#include "mora/co/dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/tests/fs_testenv.h"
#include "platform/test_install.h"

namespace fs = std::filesystem;

namespace {

// Runs the directory and path functions against a fresh directory under /tmp and compares return
// codes, output text and logged messages with expected values. The functions run in the context of
// one task, whose list of open files and listings some tests read directly. Many tests are tables,
// and a failing row is named by its trace text. Some functions are called both with a destination
// and with null, where the result replaces the input. Tests that use relative names change the
// working directory, which belongs to the whole process, and change it back.
class Dir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables hold the two-byte letter C3 A9, which the C library's multibyte functions read as
    // one character only under a UTF-8 locale. The setting is process-wide and stays in force
    // after the test.
    setlocale(LC_ALL, "C.UTF-8");
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dirtestXXXXXX";
    // A failure here skips the test body, but TearDown still runs, with root empty.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are added to an entry before the iterator steps into it, so a directory left at
    // mode 0500 can be emptied by remove_all. Errors go to ec, so cleaning up does not throw.
    for (auto& p : fs::recursive_directory_iterator(root, ec))
      fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  // Writes one byte and does not look at the stream state, so the parent directory must already
  // exist.
  void touch(const std::string& rel) { std::ofstream(root + "/" + rel) << "x"; }
  std::string at(const std::string& rel) const { return root + "/" + rel; }

  // ctx and log are built from task, and members are initialised in the order of declaration, so
  // task has to stay above them. It is also destroyed after them.
  TaskEnv task;
  CO_CTX ctx = task.ctx();
  LogWatch log{task};
  std::string root;
};

// ---------------------------------------------------------------- paths

TEST_F(Dir, JoinTable) {
  struct Row {
    const char* base;
    const char* name;
    // Size of the destination in bytes, terminator included. With 8, "/bk/abcdef" keeps seven
    // characters, "/bk/abc". With "/bk/ab" and a two-byte letter the seventh byte would be half of
    // that letter, so both halves go; with 9 the whole letter fits.
    uint16_t length;
    const char* out;
  } rows[] = {
      {"/bk", "x/y", 256, "/bk/x/y"},
      {"/bk/", "x", 256, "/bk/x"},
      {"/bk", "/x/y", 256, "/bk/x/y"},           // an absolute name goes under the base
      {"/bk", "//x", 256, "/bk/x"},
      {"", "x", 256, "/x"},
      {"/bk", "", 256, "/bk/"},
      {"/bk", "dir/", 256, "/bk/dir/"},
      {"/opt/kvx", "db", 256, "/opt/kvx/db"},
      {"/bk", "C:x", 256, "/bk/C:x"},            // a colon is an ordinary character
      {"/bk", "../../etc/passwd", 256, "/bk/etc/passwd"},  // ".." never climbs above the base
      {"/bk", "a/../../b", 256, "/bk/b"},
      {"/bk", "a/./b/../c", 256, "/bk/a/c"},
      {"/bk", "..", 256, "/bk/"},
      {"/bk", "a..b/..c", 256, "/bk/a..b/..c"},  // dots inside a name are no level
      {"/bk", "abcdef", 8, "/bk/abc"},           // cut to the buffer
      {"/bk", "ab\xc3\xa9", 8, "/bk/ab"},        // never inside a character
      {"/bk", "ab\xc3\xa9", 9, "/bk/ab\xc3\xa9"},
      {"/1234567", "x", 9, "/1234567"},          // no room left: cut
  };
  for (auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.base << " + " << r.name);
    // Larger than the greatest length in the table, 256, so that out[r.length] is still inside the
    // array.
    char base[300], out[300];
    std::strcpy(base, r.base);
    // The filler makes a write past the stated length visible: the byte just after the buffer must
    // still be '#'.
    std::memset(out, '#', sizeof out);
    co_build_objname(ctx, base, r.name, out, r.length);
    EXPECT_STREQ(out, r.out);
    EXPECT_STREQ(base, r.base);  // untouched when a destination is given
    EXPECT_EQ(out[r.length], '#');
    // A null destination joins in place. This comes after the check that base is untouched,
    // because it overwrites base.
    co_build_objname(ctx, base, r.name, nullptr, r.length);
    EXPECT_STREQ(base, r.out);
  }
}

TEST_F(Dir, SplitTable) {
  // The parent is the text before the last slash. "/a/b/c/" therefore loses only its final slash,
  // and "/file" and "file" both give an empty parent.
  struct Row {
    const char* path;
    const char* parent;
  } rows[] = {
      {"/dir/file", "/dir"}, {"/file", ""}, {"file", ""}, {"/a/b/c/", "/a/b/c"},
      {"a/b", "a"},          {"", ""},      {"/\xc3\xa9/x", "/\xc3\xa9"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.path);
    char in[64], out[64];
    std::strcpy(in, r.path);
    co_get_parentobj(ctx, in, out);
    EXPECT_STREQ(out, r.parent);
    EXPECT_STREQ(in, r.path);
    // In place again: the parent replaces the path, so the check that the input is unchanged has
    // to come before.
    co_get_parentobj(ctx, in, nullptr);
    EXPECT_STREQ(in, r.parent);
  }
  char d[8];
  co_get_dflt_path(ctx, d);
  EXPECT_STREQ(d, "/");
  // Of these four names only the one that begins with a slash gives 1; a relative name, one with a
  // colon and the empty name give 0.
  EXPECT_EQ(co_check_fname(ctx, "/x"), 1);
  EXPECT_EQ(co_check_fname(ctx, "x/y"), 0);
  EXPECT_EQ(co_check_fname(ctx, "C:x"), 0);
  EXPECT_EQ(co_check_fname(ctx, ""), 0);
  EXPECT_EQ(co_validate_fn_case(ctx, "AnyName"), 0);
}

TEST_F(Dir, QualifyNames) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Relative names are completed from the working directory, so the process moves into root first.
  ASSERT_EQ(chdir(root.c_str()), 0);
  // If /tmp is itself a link, the resolved name of the working directory differs from root, so
  // expected names are built from the resolved one.
  std::string real = fs::canonical(root).string();
  // Dots are dissolved in the text alone: "a/../b/./c" becomes "b/c" under root although none of
  // these directories exists.
  struct Row {
    std::string in, out;
  } rows[] = {
      {"x", real + "/x"},
      {"a/../b/./c", real + "/b/c"},
      {"/etc//x/../y", "/etc/y"},
      {"$(REPOSITORY)/x", "$(REPOSITORY)/x"},  // a substitution token stays
  };
  for (auto& r : rows) {
    char name[256];
    std::strcpy(name, r.in.c_str());
    EXPECT_EQ(co_qualify_fnam(ctx, name), 0) << r.in;
    EXPECT_EQ(std::string(name), r.out);
  }
  char longname[256];
  // The 250 characters fit the buffer alone, but "/tmp/dirtestXXXXXX" with 18 characters and a
  // slash bring the full name to 269, more than the 256 bytes available.
  std::memset(longname, 'n', 250);
  longname[250] = 0;
  log.start();
  EXPECT_EQ(co_qualify_fnam(ctx, longname), CO_RC_NAME_TOO_LONG);
  std::string msg = log.logged();
  EXPECT_NE(msg.find("KVXDB055E"), std::string::npos) << msg;
  EXPECT_EQ(std::strlen(longname), 250u);  // unchanged
  // The checks since the first chdir are EXPECTs, which do not return, so this way back is reached
  // even when one of them fails. Keep it so: TearDown removes the directory the process would be
  // left in.
  ASSERT_EQ(chdir(cwd), 0);
}

// ---------------------------------------------------------------- wildcards

TEST_F(Dir, WildcardTable) {
  // The literal after C3 A9 is split because 'c' is a hexadecimal digit and would otherwise be
  // read as part of the escape.
  const char* names[] = {"a.txt", ".txt", "a.txt.bak", "abc", "ac", "a\xc3\xa9" "c", "noext",
                         "a.b", "aXbYbZc", "aXbYc1", "[ab]", "x"};
  fs::create_directory(at("w"));
  for (const char* n : names) touch(std::string("w/") + n);
  // A pattern has to cover the whole name: "a*b*c" takes "aXbYbZc" but not "aXbYc1", whose last
  // character is left over. '?' needs exactly one character, so "a?c" does not take "ac".
  struct Row {
    const char* pattern;
    std::set<std::string> match;
  } rows[] = {
      {"*.txt", {"a.txt", ".txt"}},
      {"a?c", {"abc", "a\xc3\xa9" "c"}},  // ? is one character, also of two bytes
      {"*", {names, names + std::size(names)}},
      {"*.*", {names, names + std::size(names)}},  // every name, with a dot or not
      {"A*", {}},                                   // the file systems here keep case
      {"*b*", {"a.txt.bak", "abc", "a.b", "aXbYbZc", "aXbYc1", "[ab]"}},
      {"a*b*c", {"abc", "aXbYbZc"}},
      {"[ab]", {"[ab]"}},  // no sets
      {"x", {"x"}},
      {"?", {"x"}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.pattern);
    // No row can expect -1, so a call that leaves the count unset fails the comparison, also for
    // "A*", where it must be 0.
    int16_t count = -1;
    CO_MATCH* m = nullptr;
    ASSERT_EQ(co_start_match(ctx, at(std::string("w/") + r.pattern).c_str(), &count, &m), 0);
    EXPECT_EQ(count, static_cast<int16_t>(r.match.size()));
    // Names come back with their directory, so only the last part is kept. A set ignores order;
    // the next test checks that.
    std::set<std::string> got;
    char name[256];
    while (co_next_match(ctx, m, name, sizeof name) == 0) got.insert(fs::path(name).filename().string());
    EXPECT_EQ(got, r.match);
    // For a pattern without matches the list is null, as the next test expects, so the "A*" row
    // passes null to both the reading and the closing call.
    co_close_match(ctx, m);
  }
}

TEST_F(Dir, MatchListGivesFullNamesThenEnd) {
  // The files are made out of order, so the sorted result below cannot come from the order of
  // creation.
  touch("b.txt");
  touch("a.txt");
  touch("c.txt");
  touch("d.log");
  fs::create_directory(at("e.txt"));  // directories match like files
  int16_t count = -1;
  CO_MATCH* m = nullptr;
  ASSERT_EQ(co_start_match(ctx, at("*.txt").c_str(), &count, &m), 0);
  ASSERT_EQ(count, 4);
  ASSERT_NE(m, nullptr);
  char name[256];
  std::vector<std::string> got;
  while (co_next_match(ctx, m, name, sizeof name) == 0) got.push_back(name);
  EXPECT_EQ(got, (std::vector<std::string>{at("a.txt"), at("b.txt"), at("c.txt"), at("e.txt")}));
  // The loop above has already met the end once; asking again must give the same code.
  EXPECT_EQ(co_next_match(ctx, m, name, sizeof name), CO_RC_NO_MORE_MATCH);
  EXPECT_EQ(co_close_match(ctx, m), 0);

  // No match and a missing directory both count as success, with a zero count and a null list, so
  // there is nothing to close. co_opendir treats the same two cases as errors.
  ASSERT_EQ(co_start_match(ctx, at("*.none").c_str(), &count, &m), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(m, nullptr);
  ASSERT_EQ(co_start_match(ctx, at("missing/*").c_str(), &count, &m), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(m, nullptr);

  // Without a directory: the current one, bare names; a short buffer cuts.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root.c_str()), 0);
  ASSERT_EQ(co_start_match(ctx, "d.*", &count, &m), 0);
  ASSERT_EQ(count, 1);
  // Room for three characters and the terminator: "d.log" arrives as "d.l", and the return code is
  // still 0, so the cut is not reported.
  char small[4];
  EXPECT_EQ(co_next_match(ctx, m, small, sizeof small), 0);
  EXPECT_STREQ(small, "d.l");
  co_close_match(ctx, m);
  ASSERT_EQ(chdir(cwd), 0);

  // "*" lists "." and ".." of nothing: they are left out.
  fs::create_directory(at("empty"));
  ASSERT_EQ(co_start_match(ctx, at("empty/*").c_str(), &count, &m), 0);
  EXPECT_EQ(count, 0);
}

// ---------------------------------------------------------------- listings

TEST_F(Dir, ListingEndsWithEndOfListCode) {
  touch("z");
  touch("a");
  fs::create_directory(at("sub"));
  CO_DIR* d = nullptr;
  ASSERT_EQ(co_opendir(ctx, root.c_str(), &d, 1), 0);
  ASSERT_NE(d, nullptr);
  // An open listing has a record in the task's file list. With nothing else open it is the head of
  // that list.
  CO_FILE_REC* rec = co_tcb(ctx)->task_file;
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->type, MRX_DIR);
  EXPECT_EQ(rec->dir_handle, d);
  EXPECT_STREQ(rec->name, root.c_str());
  char dirname[256];
  EXPECT_EQ(co_get_dirname(ctx, d, dirname), 0);
  EXPECT_STREQ(dirname, root.c_str());

  char name[256];
  std::vector<std::string> got;
  uint16_t rc;
  while ((rc = co_readdir(ctx, &d, name, sizeof name)) == 0) got.push_back(name);
  EXPECT_EQ(rc, DBE_END_OF_LIST);
  // A listing of a directory includes "." and "..", unlike a match list, and is sorted.
  EXPECT_EQ(got, (std::vector<std::string>{".", "..", "a", "sub", "z"}));
  // Reading on after the end repeats the end code, and the handle stays open until co_closedir.
  EXPECT_EQ(co_readdir(ctx, &d, name, sizeof name), DBE_END_OF_LIST);
  EXPECT_EQ(co_closedir(ctx, &d), 0);
  EXPECT_EQ(co_tcb(ctx)->task_file, nullptr);
  // Closing took the record out of the task's list, so a lookup of the name finds nothing.
  EXPECT_EQ(co_get_dirname(ctx, d, dirname), CO_RC_FILE_NOT_FOUND);
}

TEST_F(Dir, ListingOfPatternAndItsFailures) {
  touch("one.txt");
  touch("two.txt");
  touch("three.dat");
  CO_DIR* d = nullptr;
  ASSERT_EQ(co_opendir(ctx, at("*.txt").c_str(), &d, 1), 0);
  // Three characters and the terminator, so "one.txt" reads as "one". A listing by pattern gives
  // bare names without "." and "..", and "three.dat" would show as "thr".
  char name[4];  // names are cut to the buffer
  ASSERT_EQ(co_readdir(ctx, &d, name, sizeof name), 0);
  EXPECT_STREQ(name, "one");
  ASSERT_EQ(co_readdir(ctx, &d, name, sizeof name), 0);
  EXPECT_STREQ(name, "two");
  EXPECT_EQ(co_readdir(ctx, &d, name, sizeof name), DBE_END_OF_LIST);
  co_closedir(ctx, &d);

  // The log flag decides only whether a message is written; the pairs with 1 and 0 expect the same
  // code. A plain file and a missing path share one code, while a pattern without matches has its
  // own.
  struct Row {
    std::string path;
    uint16_t log;
    uint16_t rc;
    const char* message;  // null: nothing logged
  } rows[] = {
      {at("one.txt"), 1, CO_RC_NOT_DIR, "KVXDB022W"},   // a plain file
      {at("one.txt"), 0, CO_RC_NOT_DIR, nullptr},
      {at("missing"), 1, CO_RC_NOT_DIR, "KVXDB022W"},
      {at("missing/x*"), 1, CO_RC_NOT_DIR, "KVXDB022W"},
      {at("*.none"), 1, DBE_IO_ERROR, "KVXDB015E"},     // a pattern that matches nothing
      {at("*.none"), 0, DBE_IO_ERROR, nullptr},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.path << " log " << r.log);
    // A non-null start value proves that a failed open sets the handle to null and does not just
    // leave it alone. It is only compared here.
    CO_DIR* h = reinterpret_cast<CO_DIR*>(1);
    log.start();
    EXPECT_EQ(co_opendir(ctx, r.path.c_str(), &h, r.log), r.rc);
    std::string msg = log.logged();
    EXPECT_EQ(h, nullptr);
    if (r.message)
      EXPECT_NE(msg.find(r.message), std::string::npos) << msg;
    else
      EXPECT_EQ(msg, "");
    // A failed open must leave no record behind in the task's list.
    EXPECT_EQ(co_tcb(ctx)->task_file, nullptr);
  }
}

// A name the system wrote may hold '*' or '?': where such an entry exists it
// is listed as itself (its contents), not read as a pattern that matches its
// neighbours too.
TEST_F(Dir, ExistingNameWithWildcardsIsListedLiterally) {
  for (const char* d : {"star*dir", "what?dir", "stardir2"}) {
    fs::create_directory(at(d));
    touch(std::string(d) + "/inside");
  }
  // Read as a pattern, "star*dir" would list the single name "star*dir". Getting "inside" with the
  // two dot entries shows that the directory itself was opened.
  for (const char* d : {"star*dir", "what?dir"}) {
    SCOPED_TRACE(d);
    CO_DIR* h = nullptr;
    ASSERT_EQ(co_opendir(ctx, at(d).c_str(), &h, 1), 0);
    char name[256];
    std::vector<std::string> got;
    while (co_readdir(ctx, &h, name, sizeof name) == 0) got.push_back(name);
    EXPECT_EQ(got, (std::vector<std::string>{".", "..", "inside"}));
    co_closedir(ctx, &h);
  }
  // A pattern that names no entry is still a pattern.
  CO_DIR* h = nullptr;
  ASSERT_EQ(co_opendir(ctx, at("star*").c_str(), &h, 1), 0);
  char name[256];
  std::vector<std::string> got;
  while (co_readdir(ctx, &h, name, sizeof name) == 0) got.push_back(name);
  // '*' is 2A and 'd' is 64, so "star*dir" sorts before "stardir2".
  EXPECT_EQ(got, (std::vector<std::string>{"star*dir", "stardir2"}));
  co_closedir(ctx, &h);
}

// A folder of more entries than 16 bits count: the list is whole, the
// wide count says how long it is and the 16-bit one never wraps.
TEST_F(Dir, MatchListOfMoreEntriesThanSixteenBitsHold) {
  fs::create_directory(at("big"));
  // Above 32767, the greatest int16_t. Cut to 16 bits, 40000 would read as 40000 - 65536 = -25536.
  constexpr size_t kEntries = 40000;
  for (size_t i = 0; i < kEntries; ++i) {
    const std::string f = at("big/f" + std::to_string(i));
    std::FILE* out = std::fopen(f.c_str(), "w");
    // Stops at the first file that cannot be made, which would otherwise only show later as a
    // wrong count.
    ASSERT_NE(out, nullptr);
    std::fclose(out);
  }
  size_t wide = 0;
  CO_MATCH* m = nullptr;
  // The type of the count argument selects the width: size_t here, int16_t further down.
  ASSERT_EQ(co_start_match(ctx, at("big/*").c_str(), &wide, &m), 0);
  EXPECT_EQ(wide, kEntries);
  char name[256];
  size_t listed = 0;
  while (co_next_match(ctx, m, name, sizeof name) == 0) ++listed;
  EXPECT_EQ(listed, kEntries);
  co_close_match(ctx, m);

  int16_t narrow = 0;
  ASSERT_EQ(co_start_match(ctx, at("big/*").c_str(), &narrow, &m), 0);
  // The narrow count stops at 32767, so with it the length of the list is known only by reading to
  // the end.
  EXPECT_EQ(narrow, INT16_MAX);
  co_close_match(ctx, m);
}

TEST_F(Dir, ListingsAreAppendedAfterFiles) {
  int32_t h = -1;
  ASSERT_EQ(co_open(ctx, at("f").c_str(), CO_O_CREAT | CO_O_RDWR, &h), 0);
  CO_DIR* d1 = nullptr;
  CO_DIR* d2 = nullptr;
  ASSERT_EQ(co_opendir(ctx, root.c_str(), &d1, 1), 0);
  ASSERT_EQ(co_opendir(ctx, root.c_str(), &d2, 1), 0);
  // Files and listings share one list, and new records go to its tail: the file opened first stays
  // at the head, then d1, then d2. Opening the same directory twice gives two records.
  CO_FILE_REC* r = co_tcb(ctx)->task_file;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, MRX_FILE);
  ASSERT_NE(r->next, nullptr);
  EXPECT_EQ(r->next->dir_handle, d1);
  ASSERT_NE(r->next->next, nullptr);
  EXPECT_EQ(r->next->next->dir_handle, d2);
  co_closedir(ctx, &d1);
  co_closedir(ctx, &d2);
  co_close(ctx, h);
  EXPECT_EQ(co_tcb(ctx)->task_file, nullptr);
}

// ---------------------------------------------------------------- make and remove

TEST_F(Dir, MakeAndRemoveTable) {
  fs::create_directory(at("full"));
  touch("full/x");
  fs::create_directory(at("ro"));
  // Owner may read and enter but not write. Removing a directory needs write permission on its
  // parent, not on itself, so the empty one can still go.
  chmod(at("ro").c_str(), 0500);
  touch("plain");
  // The rows run in order and build on each other: "new" creates the directory, "again" needs it
  // to exist, and "empty" removes it.
  struct Row {
    const char* what;
    bool make;
    std::string path;
    uint16_t rc;
    const char* message;
  } rows[] = {
      {"new", true, at("new"), 0, nullptr},
      {"again", true, at("new"), CO_RC_FILE_EXISTS, "KVXDB021W"},
      {"parent missing", true, at("no/new"), DBE_IO_ERROR, "KVXDB015E"},
      {"empty", false, at("new"), 0, nullptr},
      {"not empty", false, at("full"), CO_RC_DIR_NOT_EMPTY, "KVXDB030W"},
      {"read-only and empty", false, at("ro"), 0, nullptr},
      {"missing", false, at("missing"), CO_RC_NOT_DIR, "KVXDB022W"},
      {"a file", false, at("plain"), CO_RC_NOT_DIR, "KVXDB022W"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    log.start();
    EXPECT_EQ(r.make ? co_mkdir(ctx, r.path.c_str()) : co_rmdir(ctx, r.path.c_str()), r.rc);
    std::string msg = log.logged();
    if (r.message)
      EXPECT_NE(msg.find(r.message), std::string::npos) << msg;
    else
      EXPECT_EQ(msg, "");
  }
  EXPECT_FALSE(fs::exists(at("ro")));
  // A refused removal must not have deleted any of the contents first.
  EXPECT_TRUE(fs::exists(at("full/x")));
}

TEST_F(Dir, DiskSpace) {
  char path[256] = "";
  // The start value 7 shows that the call itself sets the second result to 0.
  uint32_t free_bytes = 0, second = 7;
  ASSERT_EQ(co_disk_space(ctx, path, &free_bytes, &second), 0);
  // An empty path is replaced by "." in the caller's buffer, which must therefore be writable.
  EXPECT_STREQ(path, ".");
  EXPECT_GT(free_bytes, 0u);
  EXPECT_EQ(second, 0u);
  std::snprintf(path, sizeof path, "%s/not/yet/there", root.c_str());  // its file system
  // None of the three levels exists, yet the call succeeds, so space can be asked for before a
  // target is made.
  ASSERT_EQ(co_disk_space(ctx, path, &free_bytes, &second), 0);
  EXPECT_GT(free_bytes, 0u);
}

// The test fault point lowers the free bytes reported and never raises them.
TEST_F(Dir, DiskSpaceFaultValueOnlyLowersTheFreeBytes) {
  KVX_NEEDS_TEST_BUILD("disk-free cap (KVX_DISK_FREE_BYTES)");
  char path[256];
  std::snprintf(path, sizeof path, "%s", root.c_str());
  uint32_t real = 0;
  ASSERT_EQ(co_disk_space(ctx, path, &real, nullptr), 0);
  // With 4096 or less free, the row "4096" would lower nothing, and the comparison with real below
  // could not tell the two kinds of rows apart.
  ASSERT_GT(real, 4096u);
  // A larger number, text that is not wholly a number, a negative one and the empty string all
  // leave the real figure; "12x" is not read as 12.
  struct Row {
    const char* value;
    uint32_t expected;
  } rows[] = {{"4096", 4096}, {"0", 0}, {"99999999999999", real}, {"12x", real}, {"-5", real}, {"", real}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    ::setenv("KVX_DISK_FREE_BYTES", r.value, 1);
    uint32_t got = 1;
    EXPECT_EQ(co_disk_space(ctx, path, &got, nullptr), 0);
    // The disk itself may change a little while the test runs.
    if (r.expected == real)
      EXPECT_NEAR(double(got), double(real), 64.0 * 1024 * 1024);
    else
      EXPECT_EQ(got, r.expected);
  }
  ::unsetenv("KVX_DISK_FREE_BYTES");
}

// The 64-bit query reports what the 32-bit one caps at 0xFFFFFFFF.
TEST_F(Dir, DiskSpaceInSixtyFourBitsIsNotCapped) {
  KVX_NEEDS_TEST_BUILD("disk-free cap (KVX_DISK_FREE_BYTES)");
  char path[256];
  std::snprintf(path, sizeof path, "%s/not/yet/there", root.c_str());
  uint64_t real = 0;
  ASSERT_EQ(co_disk_space64(ctx, path, &real), 0);
  ASSERT_GT(real, 4096u);
  ::setenv("KVX_DISK_FREE_BYTES", "4096", 1);
  uint64_t got = 0;
  EXPECT_EQ(co_disk_space64(ctx, path, &got), 0);
  EXPECT_EQ(got, 4096u);
  // 0x140000000 is 5368709120, the value set below. The variable can only lower the figure, so a
  // disk with less free space could not show it. It exceeds 0xFFFFFFFF (4294967295), so the 32-bit
  // query has to stop at its limit.
  if (real > 0x140000000ull) {
    ::setenv("KVX_DISK_FREE_BYTES", "5368709120", 1);  // 5 GiB
    uint32_t capped = 0;
    EXPECT_EQ(co_disk_space64(ctx, path, &got), 0);
    EXPECT_EQ(co_disk_space(ctx, path, &capped, nullptr), 0);
    EXPECT_EQ(got, 5368709120ull);
    EXPECT_EQ(capped, 0xFFFFFFFFu);
  }
  ::unsetenv("KVX_DISK_FREE_BYTES");
}

TEST_F(Dir, FullPathOfPrograms) {
  // The path found replaces the name in this buffer, so it is far longer than "sh". When nothing
  // is found the result is 0 and the name stays as it was.
  char name[260] = "sh";
  EXPECT_EQ(co_full_path(ctx, name), 1);
  EXPECT_EQ(name[0], '/');
  EXPECT_EQ(access(name, X_OK), 0);
  char none[260] = "no-such-program-here";
  EXPECT_EQ(co_full_path(ctx, none), 0);
  EXPECT_STREQ(none, "no-such-program-here");
}

// ---------------------------------------------------------------- names under a root

TEST_F(Dir, NamesStayUnderTheirRoot) {
  fs::create_directories(at("bk/inside"));
  fs::create_directories(at("outside"));
  // Two links inside bk: one leads out of it, the other back into it. The check has to follow them
  // to tell them apart.
  fs::create_symlink(at("outside"), at("bk/escape"));
  fs::create_symlink(at("bk/inside"), at("bk/fine"));
  std::string bk = at("bk");
  // Comparing leading characters is not enough: "bkother" begins with "bk" but lies beside it. As
  // text, "bk/escape/../x" is "bk/x", but the link leads to "outside", whose parent is root, so
  // the name ends up outside bk.
  struct Row {
    std::string path;
    uint16_t rc;
  } rows[] = {
      {at("bk/inside/file"), 0},
      {at("bk/new/deeper/file"), 0},             // not there yet
      {at("bk/fine/file"), 0},                   // a link that stays inside
      {at("bk/escape/file"), CO_RC_ACCESS_DENIED},
      {at("bk/escape"), CO_RC_ACCESS_DENIED},
      {at("bk/inside/../../outside/x"), CO_RC_ACCESS_DENIED},
      {at("bk/escape/../x"), CO_RC_ACCESS_DENIED},  // ".." after a link climbs from the link's target
      {at("bk"), 0},
      {at("bkother"), CO_RC_ACCESS_DENIED},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.path);
    log.start();
    EXPECT_EQ(co_check_beneath(ctx, bk.c_str(), r.path.c_str()), r.rc);
    std::string msg = log.logged();
    if (r.rc) {
      EXPECT_NE(msg.find("KVXDB016W"), std::string::npos) << msg;
    }
  }
  // A name joined from outside input cannot climb out lexically either.
  char joined[256];
  std::strcpy(joined, bk.c_str());
  // The join drops the leading "..", giving "bk/outside/x", which need not exist to pass the
  // check.
  co_build_objname(ctx, joined, "../outside/x", nullptr, sizeof joined);
  EXPECT_EQ(co_check_beneath(ctx, bk.c_str(), joined), 0);
  EXPECT_EQ(std::string(joined), bk + "/outside/x");
}

}  // namespace
