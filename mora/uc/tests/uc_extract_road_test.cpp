// The road of a general change file from a tree of files to a machine:
// built from a profile (plain and packed, secure and not, with tokens,
// directories, a wild card with subdirectories, a DELETE and a remote
// object), then extracted object by object as the install driver does into
// a sandbox, where the tree must stand as it stood at the source.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "mora/cc/tests/extract_loop.h"
#include "mora/cc/tests/extract_fixture.h"
#include "mora/uc/tests/uc_agtest.h"

namespace {

namespace fs = std::filesystem;
using uc_test::Record;

// Every entry under a root: its kind, content, permissions and modification time.
struct Entry {
  bool dir = false;
  std::string data;
  fs::perms perms{};
  time_t mtime = 0;
  bool operator==(const Entry&) const = default;
};
std::map<std::string, Entry> tree_of(const std::string& root) {
  std::map<std::string, Entry> t;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    stat(e.path().c_str(), &st);
    Entry x;
    x.dir = e.is_directory();
    if (!x.dir) {
      x.data = co_test::read_file(e.path());
      x.mtime = st.st_mtime;
    }
    x.perms = e.status().permissions();
    t[fs::relative(e.path(), root).string()] = x;
  }
  return t;
}

class ExtractRoadTest : public uc_test::AgTest {
 protected:
  void SetUp() override {
    AgTest::SetUp();
    src_ = path("src");
    for (const char* d : {"/tree/sub/deep", "/tree/empty", "/extra"}) fs::create_directories(src_ + d);
    std::string text;
    for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i % 9) + " of a file in the tree\n";
    std::string binary;
    for (int i = 0; i < 70000; ++i) binary.push_back(char(i * 7919 >> 3));
    const std::pair<const char*, std::string> files[] = {
        {"/tree/a.txt", text},           {"/tree/small", "x"},
        {"/tree/sub/b.bin", binary},     {"/tree/sub/deep/c.txt", text.substr(0, 999)},
        {"/tree/sub/zero", ""},          {"/extra/tok.cfg", "home=$(HOME) user=$(WHO)\n"},
        {"/extra/remote.bin", std::string(300, 'r')},
    };
    for (const auto& [name, data] : files) co_test::write_file(src_ + name, data);
    fs::permissions(src_ + "/tree/small", fs::perms(0600));
    fs::permissions(src_ + "/tree/sub/b.bin", fs::perms(0750));
    fs::permissions(src_ + "/tree/sub/deep", fs::perms(0700));
    fs::last_write_time(src_ + "/tree/a.txt", fs::file_time_type::clock::now() - std::chrono::hours(500));
  }

  std::string profile(bool pack, bool secure) const {
    const std::string s = src_, t = "/sandbox";
    return uc_test::kMinimal + "PACK FILES: " + (pack ? "YES" : "NO") + "\nSECURE PACKAGE: " +
           (secure ? "YES" : "NO") + "\n" +
           "OBJECT:\n  SOURCE NAME: " + s + "/tree/*\n  TARGET NAME: " + t + "/tree/*\n  TYPE: FILE\n"
           "  ACTION: COPY\n  INCLUDE SUBDIRS: YES\n"
           "OBJECT:\n  SOURCE NAME: " + s + "/extra/tok.cfg\n  TARGET NAME: " + t + "/etc/tok.cfg\n"
           "  TYPE: FILE_WITH_TOKENS\n  ACTION: COPY\n"
           "OBJECT:\n  TARGET NAME: " + t + "/data\n  TYPE: DIRECTORY\n  ACTION: CREATE\n"
           "OBJECT:\n  TARGET NAME: " + t + "/old.txt\n  TYPE: FILE\n  ACTION: DELETE\n"
           "OBJECT:\n  SOURCE NAME: " + s + "/extra/remote.bin\n  SOURCE NAME AT INSTALL: " + s +
           "/extra/remote.bin\n  TARGET NAME: " + t + "/remote.bin\n  TYPE: REMOTE_FILE\n  ACTION: COPY\n";
  }

  std::string src_;
};

TEST_F(ExtractRoadTest, EveryBuildOfTheTreeIsExtractedAsTheTreeWas) {
  const xt::Bytes toks = xt::tokens({{"HOME", "/home/agent"}, {"WHO", "root"}});
  const std::string work = path("work");
  fs::create_directories(work);
  for (bool pack : {false, true}) {
    for (bool secure : {false, true}) {
      SCOPED_TRACE(std::string("pack ") + (pack ? "YES" : "NO") + ", secure " + (secure ? "YES" : "NO"));
      Record cf(ctx());
      ASSERT_EQ(read(profile(pack, secure), cf), 0) << logged();
      ASSERT_EQ(build(cf, "road.cf"), 0) << logged();
      const std::string sandbox = path("box");
      fs::remove_all(sandbox);
      const cc_road::Outcome o = cc_road::extract_all(ctx(), path("road.cf"), work,
                                                      reinterpret_cast<const CO_TOKEN_LIST*>(toks.data()), sandbox);
      ASSERT_EQ(o.rc, 0) << logged();
      EXPECT_GT(o.objects, 5);
      EXPECT_EQ(tree_of(sandbox + "/sandbox/tree"), tree_of(src_ + "/tree"));
      EXPECT_EQ(co_test::read_file(sandbox + "/sandbox/etc/tok.cfg"), "home=/home/agent user=root\n");
      EXPECT_EQ(co_test::read_file(sandbox + "/sandbox/remote.bin"), std::string(300, 'r'));
      EXPECT_TRUE(fs::is_directory(sandbox + "/sandbox/data"));
      EXPECT_FALSE(fs::exists(sandbox + "/sandbox/old.txt"));
      EXPECT_TRUE(fs::is_empty(work)) << "no work file left";
    }
  }
}

}  // namespace
