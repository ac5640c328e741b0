// The window-settings file and its lists of recent names, in a GUI task of
// the test process; the concurrency and crash cases in forked processes that
// share the file and its mutex as the GUI's processes do.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "mora/co/bytes.h"
#include "mora/co/ident.h"
#include "mora/co/sema4.h"
#include "mora/co/tests/msg_testenv.h"
#include "platform/corbel/app.h"
#include "platform/fault.h"
#include "ui/framework/gi_area.h"
#include "ui/common/gi_cfg.h"
#include "ui/framework/gi_tws.h"

using namespace msg_test;

namespace {

constexpr const char* kArea = "GI0000cf01";

// Makes the calling process a GUI task with the settings mutex open.
void become_gui_task(CO_CTX ctx) {
  tws = static_cast<TWS*>(ctx);
  gi_cfg_sema4_open(ctx, kArea, &tws->config_sema4);
}

// A record's bytes: `length` times `fill`.
std::string record(size_t length, char fill) { return std::string(length, fill); }

std::string read_record(short id, size_t length, short* rc) {
  std::string buffer(length, '\0');
  *rc = gi_cfg_read(buffer.data(), static_cast<unsigned short>(length), id);
  return buffer;
}

short write_record(short id, const std::string& bytes) {
  return gi_cfg_write(bytes.data(), static_cast<unsigned short>(bytes.size()), id);
}

// The index entries on disk up to the end mark.
std::vector<GI_CFG_ENTRY> disk_index(const fs::path& file) {
  const std::string bytes = read_file(file);
  std::vector<GI_CFG_ENTRY> out;
  for (size_t i = 0; i < GI_CFG_ENTRIES && (i + 1) * 8 <= bytes.size(); ++i) {
    const char* e = bytes.data() + i * 8;
    const uint16_t id = co::bytes::load16le(e);
    if (id == GI_CFG_FREE) break;
    out.push_back({id, co::bytes::load16le(e + 2), co::bytes::load32le(e + 4)});
  }
  return out;
}

class GiCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    become_gui_task(task_.ctx());
    std::strcpy(co_tcb(task_.ctx())->user, "ADMIN");
    char name[256];
    co_get_uicfg(task_.ctx(), name, 1);
    file_ = name;
    fs::create_directories(file_.parent_path());
  }
  void TearDown() override { tws = nullptr; }
  void start() { ASSERT_EQ(gi_cfg_start(file_.c_str()), 0); }

  Install inst_;
  Task task_{"Qlongi", 1, TWS_SIZE};
  fs::path file_;
};

TEST_F(GiCfg, TheFirstStartCreatesAnEmptyIndexAndLogsIt) {
  EXPECT_EQ(file_.filename(), "ADMIN.gui");
  EXPECT_EQ(file_.parent_path().filename(), "uicfg");
  start();
  const std::string bytes = read_file(file_);
  ASSERT_EQ(bytes.size(), GI_CFG_INDEX_LEN);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFF");
  EXPECT_EQ(bytes.find_first_not_of('\0', 2), std::string::npos);
  const std::string log = inst_.log();
  EXPECT_NE(log.find("KVXGI021I"), std::string::npos) << log;
  EXPECT_NE(log.find(file_.string()), std::string::npos) << log;
  // A second start reads the file again and creates nothing.
  start();
  EXPECT_EQ(read_file(file_).size(), GI_CFG_INDEX_LEN);
}

TEST_F(GiCfg, ANewRecordIsAppendedWithFortySpareBytesItCanGrowInto) {
  start();
  ASSERT_EQ(write_record(5, record(10, 'a')), 0);
  std::string bytes = read_file(file_);
  ASSERT_EQ(bytes.size(), 850u);
  EXPECT_EQ(bytes.substr(800, 10), record(10, 'a'));
  EXPECT_EQ(bytes.substr(810), record(40, '\0'));
  ASSERT_EQ(disk_index(file_).size(), 1u);
  EXPECT_EQ(disk_index(file_)[0].id, 5);
  EXPECT_EQ(disk_index(file_)[0].offset, 800u);
  EXPECT_EQ(bytes.substr(8, 2), "\xFF\xFF");

  // Another record behind it leaves record 5 its 50 bytes of room.
  ASSERT_EQ(write_record(9, record(4, 'z')), 0);
  EXPECT_EQ(disk_index(file_).at(1).offset, 850u);
  EXPECT_EQ(write_record(5, record(51, 'c')), GI_CFG_RC_LENGTH);
  EXPECT_EQ(read_file(file_).substr(800, 10), record(10, 'a'));
  ASSERT_EQ(write_record(5, record(50, 'b')), 0);
  short rc = 0;
  EXPECT_EQ(read_record(5, 50, &rc), record(50, 'b'));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_record(9, 4, &rc), record(4, 'z'));
  // A rewrite leaves the index on disk as it was.
  EXPECT_EQ(disk_index(file_).size(), 2u);
}

TEST_F(GiCfg, ReadsAnswerForMissingIdsRoomAndShortRecords) {
  start();
  ASSERT_EQ(write_record(5, record(10, 'a')), 0);
  ASSERT_EQ(write_record(6, record(10, 'b')), 0);
  struct Case {
    short id;
    size_t length;
    short rc;
    std::string bytes;  // what the buffer holds after, when rc is 0
  } cases[] = {
      {7, 10, GI_CFG_RC_NO_ID, ""},
      {-1, 10, GI_CFG_RC_NO_ID, ""},
      {5, 51, GI_CFG_RC_LENGTH, ""},
      {5, 50, 0, record(10, 'a') + record(40, '\0')},
      // The last record's room has no limit: what is missing stays as it was.
      {6, 60, 0, record(10, 'b') + record(40, '\0') + record(10, '#')},
  };
  for (const Case& c : cases) {
    std::string buffer(c.length, '#');
    EXPECT_EQ(gi_cfg_read(buffer.data(), static_cast<unsigned short>(c.length), c.id), c.rc) << c.id;
    if (c.rc == 0) {
      EXPECT_EQ(buffer, c.bytes) << c.id;
    }
  }
}

TEST_F(GiCfg, AFullIndexRefusesANewIdAndStillRewritesTheOthers) {
  start();
  for (short id = 0; id < GI_CFG_ENTRIES; ++id) ASSERT_EQ(write_record(id, record(2, 'a' + id % 26)), 0) << id;
  EXPECT_EQ(disk_index(file_).size(), 100u);
  const std::string before = read_file(file_);
  EXPECT_EQ(write_record(100, record(2, 'x')), GI_CFG_RC_FULL);
  EXPECT_EQ(read_file(file_), before);
  ASSERT_EQ(write_record(42, record(2, 'Q')), 0);
  short rc = 0;
  EXPECT_EQ(read_record(42, 2, &rc), "QQ");
  EXPECT_EQ(read_record(99, 2, &rc), record(2, 'a' + 99 % 26));
}

TEST_F(GiCfg, WithoutAStartedFileNothingIsStoredAndTheCallerIsTold) {
  const std::string bytes = record(4, 'a');
  EXPECT_EQ(write_record(5, bytes), GI_CFG_RC_OPEN);
  short rc = 0;
  read_record(5, 4, &rc);
  EXPECT_EQ(rc, GI_CFG_RC_OPEN);
  EXPECT_FALSE(fs::exists(file_));
  // A start that cannot open the file holds no index afterwards.
  const fs::path nowhere = inst_.dir() / "missing" / "x.gui";
  EXPECT_EQ(gi_cfg_start(nowhere.c_str()), GI_CFG_RC_OPEN);
  EXPECT_EQ(tws->settings_index, nullptr);
  read_record(5, 4, &rc);
  EXPECT_EQ(rc, GI_CFG_RC_OPEN);
}

TEST_F(GiCfg, NameListsKeepTheirOrderThroughTheFile) {
  start();
  struct Case {
    std::vector<std::string> before;
    const char* added;
    std::vector<std::string> after;
  } cases[] = {
      {{"C", "B", "A"}, "D", {"D", "A", "B"}},   // full: the last one goes
      {{"C", "B", "A"}, "B", {"B", "A", "C"}},   // there already: a swap with the first
      {{"C", "B", "A"}, "b", {"b", "A", "B"}},   // case counts
      {{"C", "B", "A"}, "A", {"A", "B", "C"}},   // the first already: nothing changes
      {{"A"}, "B", {"B", "A"}},
      {{}, "A", {"A"}},
  };
  short id = 3327;
  for (const Case& c : cases) {
    {
      NameSuggest names(3, 8, id);
      for (const std::string& n : c.before) names.AddString(n.c_str());
      names.AddString(c.added);
      std::vector<std::string> got;
      for (int i = 0; i < names.Count(); ++i) got.push_back(names.Name(i));
      EXPECT_EQ(got, c.after) << c.added;
    }
    NameSuggest loaded(3, 8, id);
    std::vector<std::string> got;
    for (int i = 0; i < loaded.Count(); ++i) got.push_back(loaded.Name(i));
    EXPECT_EQ(got, c.after) << "loaded, " << c.added;
    ++id;
  }
}

TEST_F(GiCfg, NamesAreStoredCutToTheirSlotsByWholeCharacters) {
  start();
  {
    NameSuggest names(2, 5, 3328);
    names.AddString("abcdefgh");
    names.AddString("\xC3\xA4\xC3\xB6\xC3\xBC");  // three characters, six bytes
  }
  NameSuggest loaded(2, 5, 3328);
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_STREQ(loaded.Name(0), "\xC3\xA4\xC3\xB6");
  EXPECT_STREQ(loaded.Name(1), "abcd");
}

TEST_F(GiCfg, AListThatCannotBeStoredIsLoggedUnderItsText) {
  // The message names the list by its record's text in the resources.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  write_file(inst_.dir() / "cfgtests.res", "string 3327 Component ids\n");
  int argc = 1;
  char name[] = "cfgtests";
  char* argv[] = {name, nullptr};
  corbel::Application layer(argc, argv, "cfgtests", inst_.dir().string());
  { NameSuggest names(2, 5, 3327); }  // no file started
  const std::string log = inst_.log();
  EXPECT_NE(log.find("KVXGI013E"), std::string::npos) << log;
  EXPECT_NE(log.find("Component ids"), std::string::npos) << log;
}

// Two processes adding new records at once: every record keeps an entry
// of its own and reads back as its process wrote it.
TEST_F(GiCfg, TwoProcessesAddingRecordsAtOnceNeverShareAnEntry) {
  start();
  const fs::path go = inst_.dir() / "go";
  std::vector<pid_t> writers;
  for (short base : {short{1000}, short{2000}}) {
    writers.push_back(start_task_child("Qlongi", TWS_SIZE, [&, base](CO_CTX ctx) {
      become_gui_task(ctx);
      if (gi_cfg_start(file_.c_str()) != 0) return 1;
      if (!wait_file(go)) return 2;
      for (short i = 0; i < 49; ++i)
        if (write_record(static_cast<short>(base + i), record(12, static_cast<char>('A' + base / 1000 + i % 20))) != 0)
          return 3;
      return 0;
    }));
  }
  hand_over_file(go, "x");
  for (pid_t w : writers) EXPECT_EQ(wait_child(w), 0);
  start();
  const std::vector<GI_CFG_ENTRY> index = disk_index(file_);
  EXPECT_EQ(index.size(), 98u);
  std::set<uint32_t> offsets;
  for (const GI_CFG_ENTRY& e : index) offsets.insert(e.offset);
  EXPECT_EQ(offsets.size(), 98u);
  for (short base : {short{1000}, short{2000}}) {
    for (short i = 0; i < 49; ++i) {
      short rc = 0;
      EXPECT_EQ(read_record(static_cast<short>(base + i), 12, &rc),
                record(12, static_cast<char>('A' + base / 1000 + i % 20)))
          << base + i;
      EXPECT_EQ(rc, 0);
    }
  }
}

// A process killed at each write and flush of a new record: the next start
// finds the record whole or absent, and every other record as it was.
TEST_F(GiCfg, AProcessKilledWhileAddingARecordLeavesItWholeOrAbsent) {
  start();
  const std::vector<std::pair<short, std::string>> kept = {{1, record(20, 'k')}, {2, record(7, 'l')}};
  for (const auto& [id, bytes] : kept) ASSERT_EQ(write_record(id, bytes), 0);
  bool completed = false;
  for (long at = 1; at <= 12 && !completed; ++at) {
    const short id = static_cast<short>(100 + at);
    const int end = in_task_child("Qlongi", TWS_SIZE, [&](CO_CTX ctx) {
      become_gui_task(ctx);
      if (gi_cfg_start(file_.c_str()) != 0) return 1;
      plat::FaultPlan plan;
      plan.mode = plat::FaultMode::kill;
      plan.at = at;
      plan.layers = plat::kFaultFiles;
      plan.ops = plat::kFaultWrite | plat::kFaultFlush;
      plat::fault_arm(plan);
      const short rc = write_record(id, record(30, 'n'));
      plat::fault_disarm();
      return rc == 0 ? 0 : 2;
    });
    ASSERT_TRUE(end == 0 || end == 128 + SIGKILL) << "at " << at << ": " << end;
    completed = end == 0;
    start();
    short rc = 0;
    const std::string got = read_record(id, 30, &rc);
    if (completed || rc == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(got, record(30, 'n')) << "at " << at;
    } else {
      EXPECT_EQ(rc, GI_CFG_RC_NO_ID) << "at " << at;
    }
    for (const auto& [kept_id, bytes] : kept) {
      EXPECT_EQ(read_record(kept_id, bytes.size(), &rc), bytes) << "at " << at;
      EXPECT_EQ(rc, 0);
    }
    // After a kill the file still takes new records.
    ASSERT_EQ(write_record(static_cast<short>(200 + at), record(3, 'm')), 0) << "at " << at;
  }
  EXPECT_TRUE(completed) << "the write never ran past its last point";
}

}  // namespace
