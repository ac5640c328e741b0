// Text database files: names from keys, atomic replacement, the repair of
// interrupted writes, sorted listings and failures that are reported.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/cfg.h"
#include "mora/db/db_textfile.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_testenv.h"

namespace {

namespace fs = std::filesystem;
using msg_test::read_file;
using msg_test::write_file;

struct Small {
  char name[16];
  uint32_t value;
};
constexpr KW_ROW kSmall[] = {kw_row("VALUE", KW_UINT32, 4, offsetof(Small, value)), kw_end()};

uint32_t write_small(CO_CTX, std::string& text, const void* record, uint32_t) {
  size_t at = text.size();
  text_printf(text, "VALUE: %u\n", static_cast<const Small*>(record)->value);
  return static_cast<uint32_t>(text.size() - at);
}

class TextFile : public db_test::DbTest {
 protected:
  fs::path tmp_dir() const { return dir() / "tmp"; }
  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    if (fs::exists(tmp_dir()))
      for (auto& e : fs::directory_iterator(tmp_dir())) names.push_back(e.path().filename().string());
    return names;
  }
  // The temporary file a write of `target` by group `group` uses.
  fs::path temp_of(const fs::path& target, int group, bool exists) const {
    char name[1024];
    co_db_get_tmpnam(target.c_str(), name, sizeof name, group, exists ? 1 : 0);
    return name;
  }
};

TEST_F(TextFile, KeysNameOneFileOfTheirDirectory) {
  char path[256];
  ASSERT_EQ(get_filename(ctx(), "snadscon", path, 1, "CONN1"), 0);
  EXPECT_EQ(fs::path(path), db_dir() / "snadscon" / "CONN1");
  ASSERT_EQ(get_filename(ctx(), "qlon.cfg", path, 0, nullptr), 0);
  EXPECT_EQ(fs::path(path), dir() / "qlon.cfg");

  EXPECT_EQ(get_filename(ctx(), "snadscon", path, 1, ""), DBE_NOT_FOUND);
  for (const char* key : {"..", ".", "../routetab", "a/b", "/etc", "x?y", "tab\there"}) {
    size_t from = log_size();
    EXPECT_EQ(get_filename(ctx(), "snadscon", path, 1, key), DBE_BAD_RECORD) << key;
    EXPECT_TRUE(logged("KVXDB053E", from)) << key;
  }
  // A key of 16 characters without a terminator is read as 16 characters.
  char full[16];
  std::memset(full, 'K', sizeof full);
  ASSERT_EQ(get_filename(ctx(), "snadscon", path, 1, full), 0);
  EXPECT_EQ(fs::path(path).filename(), std::string(16, 'K'));
}

TEST_F(TextFile, AWriteCreatesThenReplacesAndLeavesNoTemporaryFile) {
  Small rec{"C1", 41};
  ASSERT_EQ(put_parsed(ctx(), "snadscon", 1, "C1", write_small, &rec, sizeof rec), 0);
  rec.value = 42;
  ASSERT_EQ(put_parsed(ctx(), "snadscon", 1, "C1", write_small, &rec, sizeof rec), DBE_REPLACED);
  EXPECT_EQ(read_file(db_dir() / "snadscon" / "C1"), "VALUE: 42\n");
  EXPECT_TRUE(temp_files().empty());
  // Finding the directory already there is no cause for a warning.
  EXPECT_FALSE(logged("KVXDB020W"));

  Small back{};
  ASSERT_EQ(get_parsed(ctx(), DB_SCN, "snadscon", 1, "C1", 16, kSmall, &back, sizeof back), 0);
  EXPECT_STREQ(back.name, "C1");
  EXPECT_EQ(back.value, 42u);
  // Length 0 asks only whether the record exists.
  EXPECT_EQ(get_parsed(ctx(), DB_SCN, "snadscon", 1, "C1", 16, kSmall, nullptr, 0), 0);
  EXPECT_EQ(get_parsed(ctx(), DB_SCN, "snadscon", 1, "C2", 16, kSmall, nullptr, 0), DBE_NOT_FOUND);
  EXPECT_EQ(del_parsed(ctx(), "snadscon", 1, "C1"), 0);
  EXPECT_EQ(del_parsed(ctx(), "snadscon", 1, "C1"), DBE_NOT_FOUND);
}

TEST_F(TextFile, AKeyCannotWriteOrDeleteOutsideItsDirectory) {
  write_file(db_dir() / "routetab", "NETWORK PROTOCOL: APPC\n");
  Small rec{"x", 1};
  EXPECT_EQ(put_parsed(ctx(), "snadscon", 1, "../routetab", write_small, &rec, sizeof rec), DBE_BAD_RECORD);
  EXPECT_EQ(del_parsed(ctx(), "snadscon", 1, "../routetab"), DBE_BAD_RECORD);
  EXPECT_EQ(read_file(db_dir() / "routetab"), "NETWORK PROTOCOL: APPC\n");
  EXPECT_FALSE(fs::exists(db_dir() / "snadscon"));
}

TEST_F(TextFile, AWriteThatFailsReportsItAndKeepsTheTarget) {
  Small rec{"C1", 1};
  ASSERT_EQ(put_parsed(ctx(), "snadscon", 1, "C1", write_small, &rec, sizeof rec), 0);
  // No temporary file can be made: a plain file holds the directory's name.
  fs::remove_all(tmp_dir());
  write_file(tmp_dir(), "");
  rec.value = 2;
  uint16_t rc = put_parsed(ctx(), "snadscon", 1, "C1", write_small, &rec, sizeof rec);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, DBE_REPLACED);
  EXPECT_EQ(read_file(db_dir() / "snadscon" / "C1"), "VALUE: 1\n");
  fs::remove(tmp_dir());

  // The target's place is taken by a directory: nothing replaces it.
  fs::create_directories(db_dir() / "snadscon" / "C2" / "inner");
  rc = put_parsed(ctx(), "snadscon", 1, "C2", write_small, &rec, sizeof rec);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, DBE_REPLACED);
  EXPECT_TRUE(fs::is_directory(db_dir() / "snadscon" / "C2" / "inner"));
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(TextFile, InterruptedWritesAreCompletedOrUndoneForTheirGroupOnly) {
  fs::path kept = db_dir() / "routetab";
  fs::path lost = db_dir() / "snadscfg";
  fs::path fresh = db_dir() / "snadscon" / "NEW";
  fs::path other = db_dir() / "user_config";
  write_file(kept, "old\n");
  fs::create_directories(tmp_dir());
  // Crashed before the old file went: the old version stays.
  write_file(temp_of(kept, 0, true), "new\n");
  // The old file already gone: the complete new version takes its place.
  write_file(temp_of(lost, 0, true), "complete\n");
  // A new file that never got its name: the write is undone.
  write_file(temp_of(fresh, 0, false), "half");
  // Group 1's leftovers wait for group 1.
  write_file(temp_of(other, 1, false), "theirs\n");

  ASSERT_EQ(refresh_parsed(ctx()), 0);
  EXPECT_EQ(read_file(kept), "old\n");
  EXPECT_EQ(read_file(lost), "complete\n");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(temp_files(), std::vector<std::string>{temp_of(other, 1, false).filename().string()});
  size_t n = 0;
  for (const std::string& r : msg_test::records(log())) n += r.find("KVXDB054I") != std::string::npos;
  EXPECT_EQ(n, 3u);
}

// A writer killed at any moment leaves the old or the new file, whole;
// the repair leaves no temporary file behind.
TEST_F(TextFile, AWriterKilledAnywhereLeavesOneWholeVersionAfterTheRepair) {
  auto version = [](char mark) {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "LINE " + std::to_string(i) + " " + std::string(20, mark) + "\n";
    return text;
  };
  const std::string a = version('a'), b = version('b');
  fs::path target = db_dir() / "routetab";
  fs::path ready = dir() / "writer.ready";
  ASSERT_EQ(put_unparsed(ctx(), target.c_str(), a), 0);
  for (int round = 0; round < 12; ++round) {
    fs::remove(ready);
    pid_t pid = start_child([&](CO_CTX child) {
      for (int i = 0;; ++i) {
        if (put_unparsed(child, target.c_str(), i % 2 ? a : b) != DBE_REPLACED) return 1;
        if (i == 0) msg_test::hand_over_file(ready, "");
      }
    });
    ASSERT_TRUE(wait_file(ready));
    ::usleep(static_cast<useconds_t>(1000 + 997 * round % 7000));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(wait_child(pid), 128 + SIGKILL);
    ASSERT_EQ(refresh_parsed(ctx()), 0);
    std::string now = read_file(target);
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    EXPECT_TRUE(temp_files().empty()) << "round " << round;
  }
}

TEST_F(TextFile, TheNextAttachOfTheGroupRepairsAnInterruptedWrite) {
  // A group-1 call first: it builds the shared segment that group-0 calls use.
  uint8_t rights[24];
  ASSERT_EQ(db_get(ctx(), DB_UCF, 0, nullptr, rights, sizeof rights), DBE_NOT_FOUND);
  fs::path target = db_dir() / "routetab";
  fs::create_directories(tmp_dir());
  write_file(temp_of(target, 0, true), "NETWORK PROTOCOL: BOTH\n");
  db_test::cntl()->text_consistent = 0;

  uint8_t head[4] = {};
  ASSERT_EQ(db_get(ctx(), DB_RTE, 0, nullptr, head, sizeof head), 0) << log();
  EXPECT_EQ(head[2], 3);
  EXPECT_TRUE(logged("KVXDB054I"));
  EXPECT_EQ(db_test::cntl()->text_consistent, 1);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(TextFile, ARefreshWithoutTemporaryDirectoryCreatesIt) {
  fs::remove_all(tmp_dir());
  ASSERT_EQ(refresh_parsed(ctx()), 0);
  EXPECT_TRUE(fs::is_directory(tmp_dir()));
}

TEST_F(TextFile, ListsGiveTheAlphabeticallyFirstFilesAndCountThemAll) {
  fs::path conns = db_dir() / "snadscon";
  fs::create_directories(conns / "SUBDIR");
  for (const char* name : {"EEE", "BBB", "DDD", "AAA", "CCC"}) write_file(conns / name, "");
  char list[3 * 16];
  uint16_t count = 0;
  ASSERT_EQ(start_list_parsed(ctx(), "snadscon", 16, list, sizeof list, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_STREQ(list, "AAA");
  EXPECT_STREQ(list + 16, "BBB");
  EXPECT_STREQ(list + 32, "CCC");
  // Too small for one entry.
  EXPECT_EQ(start_list_parsed(ctx(), "snadscon", 16, list, 15, &count), DBE_SMALL_LIST);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(start_list_parsed(ctx(), "nosuchdir", 16, list, sizeof list, &count), DBE_NOT_FOUND);
  // Each entry of the list reads its file.
  write_file(conns / "AAA", "VALUE: 5\n");
  ASSERT_EQ(start_list_parsed(ctx(), "snadscon", 16, list, sizeof list, &count), 0);
  Small rec{};
  ASSERT_EQ(get_next_parsed(ctx(), DB_SCN, "snadscon", list, 0, 16, 16, kSmall, &rec, sizeof rec), 0);
  EXPECT_STREQ(rec.name, "AAA");
  EXPECT_EQ(rec.value, 5u);
}

}  // namespace
