// The message log: record format, level filter, inserts, the switch to the
// backup file, two processes at once, the driver log, the alert program and
// the per-target level.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/log.h"
#include "mora/co/msgint.h"
#include "msg_testenv.h"

using namespace msg_test;

namespace {

// Each catalog line holds the message number, eight flag columns and the text with positional
// inserts. The letter in the seventh column decides the level: at level N the n and m messages
// pass and the d message is held back. The a in the second column marks the message that also
// starts the alert program.
const char* kTestMessages =
    "0xB5F1 ------n- KVXZZ001I: Normal message %1$s.\n"
    "0xB5F2 ------d- KVXZZ002I: Diagnostic message %1$s.\n"
    "0xB5F3 -a----m- KVXZZ003E: Alert message %1$s.\n"
    "0xB5F4 ------m- KVXZZ004E: Widths [%1$-6s] [%2$.3s] [%3$5s] 100%% %4$s %x.\n"
    "0xB5F5 ------m- KVXZZ005E: Type four %1$s then %2$s and %3$s, none %5$s.\n";
// These numbers have to match the hexadecimal ids at the start of the catalog lines above, because
// a message is looked up by number and not by name.
constexpr uint16_t KVXZZ001I = 0xB5F1, KVXZZ002I = 0xB5F2, KVXZZ003E = 0xB5F3, KVXZZ004E = 0xB5F4,
                   KVXZZ005E = 0xB5F5;

// Does no length check of its own, so the caller must make sure that s has at least at + n
// characters.
bool digits(const std::string& s, size_t at, size_t n) {
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The 53-character header: date, time, target (25 and a blank), pid.
void expect_header(const std::string& r, const char* target) {
  // Guards the fixed offsets read below. A failed ASSERT leaves only this helper, so the calling
  // test still goes on to its own checks.
  ASSERT_GT(r.size(), 53u);
  EXPECT_TRUE(digits(r, 0, 4) && r[4] == '/' && digits(r, 5, 2) && r[7] == '/' && digits(r, 8, 2)) << r;
  EXPECT_EQ(r[10], ' ');
  EXPECT_TRUE(digits(r, 11, 2) && r[13] == ':' && digits(r, 14, 2) && r[16] == ':' && digits(r, 17, 2)) << r;
  EXPECT_EQ(r[19], ' ');
  char rest[40];
  // 25 characters of target, a blank, a pid of width 6 and a blank make 33, which is the stretch
  // from offset 20 up to the body at 53. The pid is that of the running process, so records
  // written by a child process would not match.
  std::snprintf(rest, sizeof rest, "%-25.25s %6d ", target, static_cast<int>(getpid()));
  EXPECT_EQ(r.substr(20, 33), rest);
}

}  // namespace

TEST(MessageLog, RecordsAreByteExact) {
  Install inst("MESSAGE LOG LEVEL: N\n", kTestMessages);
  Task task;
  CO_CTX ctx = task.ctx();
  // Starting the installation and the task may log records of their own, so the test counts from
  // here.
  size_t before = inst.log_records().size();
  char out[CO_LOG_TEXT_MAX];

  // The format is expanded first and its result is then split at each bar: "/x/kvxlog.1|13" gives
  // insert 1 and insert 2. The text handed back starts with the flag columns and has no line end,
  // while the record in the log has the line end and no flags.
  co_log2(ctx, KVXCO053E, out, CO_MSG_LOG, nullptr, "%s|%d", "/x/kvxlog.1", 13);
  EXPECT_STREQ(out, "------m-KVXCO053E: Error opening log file /x/kvxlog.1 - No further Logging, errno = 13.");
  // Covers the printf-like parts of a catalog text: "ab" is padded on the right to six, "abcdef"
  // is cut to "abc", "xy" is padded on the left to five and %% becomes one percent sign. The %x
  // names no insert and stays as it is.
  co_log2(ctx, KVXZZ004E, nullptr, CO_MSG_LOG, nullptr, "ab|abcdef|xy|end");
  // With CO_MSG_EXTRA the separate string becomes insert 1 and the split ones move up, so "2|3"
  // fills inserts 2 and 3. Insert 5 does not exist and reads as empty.
  co_log2(ctx, KVXZZ005E, nullptr, CO_MSG_EXTRA, "first", "2|3");
  co_log2(ctx, 0xB5FE, nullptr, CO_MSG_LOG, nullptr, "a|b");  // no such message
  co_log2(ctx, KVXZZ001I, nullptr, CO_MSG_LOG, nullptr, "n");

  std::strcpy(out, "untouched");
  co_log2(ctx, KVXZZ002I, out, CO_MSG_LOG, nullptr, "d");  // above level N: nothing at all
  EXPECT_STREQ(out, "untouched");
  co_log2_notest(ctx, KVXZZ002I, out, CO_MSG_LOG, nullptr, "d");  // filled, not logged
  EXPECT_STREQ(out, "------d-KVXZZ002I: Diagnostic message d.");
  co_log2_notest(ctx, KVXCO369I, out, CO_MSG_LOG, nullptr, nullptr);
  EXPECT_STREQ(out, "------x-KVXCO369I: -");

  auto recs = inst.log_records();
  // Five of the calls reach the log: three known messages, the unknown number and the normal
  // message. The diagnostic one and both notest calls add nothing.
  ASSERT_EQ(recs.size(), before + 5);
  const char* expected[] = {
      "KVXCO053E: Error opening log file /x/kvxlog.1 - No further Logging, errno = 13.\n",
      "KVXZZ004E: Widths [ab    ] [abc] [   xy] 100% end %x.\n",
      "KVXZZ005E: Type four first then 2 and 3, none .\n",
      "KVX?-189E: a b       \n",
      "KVXZZ001I: Normal message n.\n",
  };
  for (size_t i = 0; i < 5; ++i) {
    const std::string& r = recs[before + i];
    expect_header(r, "ws1");
    EXPECT_EQ(body(r), expected[i]);
  }
}

TEST(MessageLog, InsertsCannotForgeRecordsOrShowPasswords) {
  Install inst("MESSAGE LOG LEVEL: N\n");
  Task task;
  size_t before = inst.log_records().size();
  // The literal is split after \x01 because a hexadecimal escape takes every hex digit that
  // follows, and would otherwise swallow the year. The insert imitates the start of a second
  // record.
  std::string forged = "x\n\x01" "2020/01/01 00:00:00 fake                          1 KVXCO015I: forged";
  co_log2(task.ctx(), KVXCO053E, nullptr, CO_MSG_LOG, nullptr, "%s|1", forged.c_str());
  co_log2(task.ctx(), KVXCO053E, nullptr, CO_MSG_EXTRA, "pwd: hunter2", "password=secret|Passwd = x2");
  auto recs = inst.log_records();
  // Two calls must give exactly two records. The line break in the insert is kept, but the control
  // character before the false date is written as the two characters ^A.
  ASSERT_EQ(recs.size(), before + 2);
  EXPECT_NE(body(recs[before]).find("x\n^A2020/01/01"), std::string::npos) << recs[before];
  std::string log = inst.log();
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  // The extra string is masked as well as the split inserts. The third insert has no place in this
  // message's text and so does not show.
  EXPECT_NE(body(recs[before + 1]).find("pwd: ******** - No further Logging, errno = password=********."),
            std::string::npos)
      << recs[before + 1];
}

// Inserts handed over ready-made ("%s") take the short way into the record:
// each password keyword in any case is still masked, text without one is
// kept byte for byte, a null insert reads as printf shows it.
TEST(MessageLog, ReadyMadeInsertsAreMaskedAndKeptAsAFormatWouldKeepThem) {
  Install inst("MESSAGE LOG LEVEL: N\n", kTestMessages);
  Task task;
  // A keyword is masked only when a colon or an equals sign follows it, with blanks or tabs
  // allowed around the sign. The mask has eight stars whatever the value's length, and covers one
  // word: "long one" leaves " one" standing.
  struct Case {
    const char* insert;
    const char* first;
    const char* second;
  } cases[] = {
      {"PassWord=s3cret", "PassWord=********", ""},
      {"PASS PHRASE : long one", "PASS PHRASE : ******** one", ""},
      {"passphrase=a|PWD:b", "passphrase=********", "PWD:********"},
      {"passwd\t=\tq", "passwd\t=\t********", ""},
      {"pup pops, password alone", "pup pops, password alone", ""},
      {"Paul's pwd is here|p", "Paul's pwd is here", "p"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    size_t before = inst.log_records().size();
    co_log2(task.ctx(), KVXZZ005E, nullptr, CO_MSG_LOG, nullptr, "%s", c.insert);
    auto recs = inst.log_records();
    ASSERT_EQ(recs.size(), before + 1) << c.insert;
    EXPECT_EQ(body(recs[before]),
              std::string("KVXZZ005E: Type four ") + c.first + " then " + c.second + " and , none .\n")
        << c.insert;
  }
  size_t before = inst.log_records().size();
  // A null insert is the caller's fault the compiler would see here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
  co_log2(task.ctx(), KVXZZ001I, nullptr, CO_MSG_LOG, nullptr, "%s", static_cast<const char*>(nullptr));
#pragma GCC diagnostic pop
  auto recs = inst.log_records();
  ASSERT_EQ(recs.size(), before + 1);
  EXPECT_EQ(body(recs[before]), "KVXZZ001I: Normal message (null).\n");
}

TEST(MessageLog, TooLongInsertsLogKVXCO105EInstead) {
  Install inst("MESSAGE LOG LEVEL: N\n");
  Task task;
  std::string big(512, 'x');
  // 35893 is 0x8C35, the number of KVXCO053E itself. The replacement names the message that could
  // not be built, so that the log still tells which call failed.
  co_log2(task.ctx(), KVXCO053E, nullptr, CO_MSG_LOG, nullptr, "%s", big.c_str());
  auto recs = inst.log_records();
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(body(recs.back()).rfind("KVXCO105E: The inserts of message 35893 are too long.", 0), 0u)
      << recs.back();
}

TEST(MessageLog, SwitchesToBackupAtLogFileSize) {
  Install inst("MESSAGE LOG LEVEL: N\nLOG FILE SIZE: 2000\n");
  Task task;
  uint32_t version = croca->log_version;
  int i = 0;
  // A record here takes about 126 bytes, 53 of header and 73 of body, so some 16 calls pass 2000
  // bytes. The cap of 100 ends the loop if no switch comes, and the ASSERT after it then reports
  // that.
  while (!std::filesystem::exists(inst.dir() / "kvxlog.bak") && i < 100)
    co_log2(task.ctx(), KVXCO053E, nullptr, CO_MSG_LOG, nullptr, "file%d|%d", i++, 1);
  ASSERT_TRUE(std::filesystem::exists(inst.dir() / "kvxlog.bak"));
  EXPECT_EQ(croca->log_version, version + 1);
  auto bak = records(read_file(inst.dir() / "kvxlog.bak"));
  ASSERT_FALSE(bak.empty());
  // The call that finds the log full first closes the old file with this notice. Its own record
  // then becomes the first one in the new file, so nothing is lost at the switch.
  EXPECT_EQ(body(bak.back()), "KVXCO154I: Log full - switching logs.\n");
  EXPECT_GT(read_file(inst.dir() / "kvxlog.bak").size(), 2000u);
  auto now = inst.log_records();
  ASSERT_EQ(now.size(), 1u);
  // The loop raised i after using it, so the last record written carries i - 1.
  EXPECT_EQ(body(now[0]), "KVXCO053E: Error opening log file file" + std::to_string(i - 1) +
                              " - No further Logging, errno = 1.\n");
}

TEST(MessageLog, TwoProcessesLoseAndInterleaveNoRecord) {
  Install inst("MESSAGE LOG LEVEL: N\n");
  // A task of our own keeps the installation up, so that neither writer is
  // the last task of the installation (whose end turns logging off).
  Task keeper;
  constexpr int kRecords = 300;
  // Returns the body of one writer process. Each record carries the writer's letter and a running
  // number twice, as in "a0007" with errno 7, so a torn or mixed record cannot match the expected
  // text.
  auto writer = [](char tag) {
    return [tag] {
      Task task("logwriter");
      for (int i = 0; i < kRecords; ++i)
        co_log2(task.ctx(), KVXCO053E, nullptr, CO_MSG_LOG, nullptr, "%c%04d|%d", tag, i, i);
      task.end();
      return 0;
    };
  };
  pid_t a = fork();
  // The child leaves through _exit, so it does not run on into the rest of the test or the test
  // program's exit handlers.
  if (a == 0) _exit(writer('a')());
  // Writer b starts while a may still be running, and that overlap is the point of the test. Child
  // a is waited for only afterwards.
  int rc_b = in_child(writer('b'));
  int status = 0;
  waitpid(a, &status, 0);
  ASSERT_EQ(rc_b, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int next[2] = {0, 0};
  for (const std::string& r : inst.log_records()) {
    std::string b = body(r);
    if (b.rfind("KVXCO053E: ", 0) != 0) continue;
    // "KVXCO053E: Error opening log file " is 34 characters long, so index 34 is the writer's
    // letter.
    int who = b[34] - 'a';
    ASSERT_TRUE(who == 0 || who == 1) << b;
    char expect[128];
    std::snprintf(expect, sizeof expect, "KVXCO053E: Error opening log file %c%04d - No further Logging, errno = %d.\n",
                  'a' + who, next[who], next[who]);
    // The two writers may alternate in any way, but each one's numbers must rise without a gap. A
    // lost, doubled or reordered record shows up at the next one from the same writer.
    ASSERT_EQ(b, expect);
    ++next[who];
  }
  // Records missing at the very end leave no gap behind them, so only the totals reveal them.
  EXPECT_EQ(next[0], kRecords);
  EXPECT_EQ(next[1], kRecords);
}

TEST(MessageLog, DriverTaskWritesItsDriverLog) {
  Install inst("MESSAGE LOG LEVEL: N\n");
  Task task;
  std::string path = (inst.dir() / "driver.log").string();
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  co_reg_driver_log(task.ctx(), fd);
  size_t before = inst.log_records().size();
  co_log2(task.ctx(), KVXCO053E, nullptr, CO_MSG_EXTRA, "first", "2|3");
  co_log2(task.ctx(), KVXCO054E, nullptr, CO_MSG_LOG, nullptr, "f|9");
  // The driver log takes the decimal message number and the raw inserts joined by bars, without
  // header or message text. The extra string comes first, and the installation's log gets no
  // record.
  EXPECT_EQ(read_file(path), "35893 first|2|3\n35894 f|9\n");
  EXPECT_EQ(inst.log_records().size(), before);
  close(fd);
}

TEST(MessageLog, ABatchHoldsWhatItShowsUntilItsOutermostEnd) {
  Install inst("MESSAGE LOG LEVEL: N\n", kTestMessages);
  Task task("qlon_api");
  const std::string path = (inst.dir() / "shown").string();
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  task.tcb()->output_handle = out;
  auto show = [&](const char* what, uint16_t type) {
    co_log2_notest(task.ctx(), KVXZZ001I, nullptr, type, nullptr, "%s", what);
  };
  show("one", CO_MSG_STDOUT);
  EXPECT_EQ(read_file(path), "Normal message one.\n") << "without a batch each message is flushed";
  {
    CoShownBatch outer;
    show("two", CO_MSG_STDOUT);
    {
      CoShownBatch inner;
      show("three", CO_MSG_STDERR);
    }
    EXPECT_EQ(read_file(path), "Normal message one.\n") << "the outer batch still holds both";
  }
  // Both kinds of message go to the task's output handle in the order of the calls. The
  // CO_MSG_STDERR one carries its message id, the CO_MSG_STDOUT ones do not.
  EXPECT_EQ(read_file(path),
            "Normal message one.\nNormal message two.\nKVXZZ001I: Normal message three.\n");
  show("four", CO_MSG_STDOUT);
  EXPECT_NE(read_file(path).find("four"), std::string::npos) << "after the batch each message is flushed again";
  // The task outlives the stream, so its handle is cleared before the stream is closed.
  task.tcb()->output_handle = nullptr;
  std::fclose(out);
}

TEST(MessageLog, StandardErrorShowsTextUnchanged) {
  Install inst("MESSAGE LOG LEVEL: N\n");
  Task task;
  std::string path = (inst.dir() / "stderr").string();
  int saved = dup(2);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  // The insert contains printf conversions on purpose. If the finished text were used as a format
  // again, %s and %n would read arguments that do not exist.
  co_log2(task.ctx(), KVXCO053E, nullptr, CO_MSG_STDERR, nullptr, "%s|%d", "100%s%n", 2);
  // Standard error is put back before the checks, so that a failure message does not end up in the
  // captured file.
  dup2(saved, 2);
  close(fd);
  close(saved);
  EXPECT_NE(read_file(path).find("KVXCO053E: Error opening log file 100%s%n - No further Logging, errno = 2.\n"),
            std::string::npos);
}

TEST(MessageLog, AlertProgramRunsWithinItsTimeLimit) {
  Install inst("MESSAGE LOG LEVEL: N\nWELKIN ALERT: YES\n", kTestMessages);
  auto script = [&](const std::string& body) {
    // The program is found by its name through PATH, which is why the installation's directory is
    // put in front below and the script is made executable here.
    write_file(inst.dir() / "kvxtiv", "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(inst.dir() / "kvxtiv", std::filesystem::perms::owner_all);
  };
  setenv("PATH", (inst.dir().string() + ":" + getenv("PATH")).c_str(), 1);
  Task task;
  co_log_alert_limit(500);

  script("echo \"$1|$2\" > " + (inst.dir() / "alert.args").string());
  co_log2(task.ctx(), KVXZZ003E, nullptr, CO_MSG_LOG, nullptr, "one");
  // The file is read straight after the call, so the program must have finished by the time
  // co_log2 returns.
  EXPECT_EQ(read_file(inst.dir() / "alert.args"), "ws1                       |KVXZZ003E: Alert message one.\n");
  EXPECT_EQ(body(inst.log_records().back()), "KVXZZ003E: Alert message one.\n");

  script("exit 40");
  co_log2(task.ctx(), KVXZZ003E, nullptr, CO_MSG_LOG, nullptr, "two");
  EXPECT_EQ(body(inst.log_records().back()).substr(0, 10), "KVXCO401E:");
  // The status is the raw wait status in hexadecimal: exit code 40 is 0x28 and sits in the high
  // byte, giving 2800.
  EXPECT_NE(body(inst.log_records().back()).find("status 2800."), std::string::npos);

  // exec makes the sleep replace the shell, so the started process is the sleep itself and no
  // grandchild is left running behind it. Returning in under 10 seconds shows that the call did
  // not wait out the 30.
  script("exec sleep 30");
  auto start = std::chrono::steady_clock::now();
  co_log2(task.ctx(), KVXZZ003E, nullptr, CO_MSG_LOG, nullptr, "three");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(body(inst.log_records().back()).substr(0, 10), "KVXCO400E:");
}

namespace {
uint16_t g_target_level = 0;
uint16_t g_db_rc = 0;
// Stands in for the database read. The level is written only on return code 0, so on a failure the
// caller's value stays untouched.
uint16_t fake_trg_level(CO_CTX, const char* target, uint16_t* level) {
  EXPECT_STREQ(target, "ws1");
  if (g_db_rc == 0) *level = g_target_level;
  return g_db_rc;
}
}  // namespace

TEST(MessageLog, PerTargetLevelComesFromTheDatabase) {
  Install inst("MESSAGE LOG LEVEL: N\n", kTestMessages);
  Task task;
  co_log_register_trg_level(fake_trg_level);
  g_target_level = 0;  // minimal: a level-1 message is filtered out
  // co_log_test gives 1 for a message that would be logged and 0 for one filtered out. Each change
  // of g_target_level below takes effect at the next call.
  EXPECT_EQ(co_log_test(task.ctx(), KVXZZ001I, 0), 0);
  EXPECT_EQ(co_log_test(task.ctx(), KVXCO053E, 0), 1);
  g_target_level = 2;  // diagnostic
  EXPECT_EQ(co_log_test(task.ctx(), KVXZZ002I, 0), 1);
  g_db_rc = 0x2002;  // not in the table: the level stays
  g_target_level = 0;
  // The level of 2 read before still holds. Had the 0 now in g_target_level been taken, the
  // diagnostic message would be filtered.
  EXPECT_EQ(co_log_test(task.ctx(), KVXZZ002I, 0), 1);
  // Holding the croca mutex, the task keeps its level: the read would take
  // the database's mutex after it.
  g_db_rc = 0;
  co_req_croca_sema4();
  // Still level 2, although the read would now succeed with 0. Once the mutex is released, the
  // next call reads the 0 and the result turns.
  EXPECT_EQ(co_log_test(task.ctx(), KVXZZ002I, 0), 1);
  co_clear_croca_sema4();
  EXPECT_EQ(co_log_test(task.ctx(), KVXZZ002I, 0), 0);
  // The registration is not tied to a task, so it is taken back here to keep later tests in the
  // same process from getting their level from the fake.
  co_log_register_trg_level(nullptr);
}

TEST(MessageLog, StartupBoxWithoutTaskShowsTheFallback) {
  std::string path = std::filesystem::temp_directory_path() / ("initlog." + std::to_string(getpid()));
  // Runs in a child so that the redirected standard error ends with it and the test program keeps
  // its own.
  int rc = in_child([&] {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    co_init_log(KVXCO053E, "KVXCO053E: Error opening log file %1$s - errno = %2$s.\n", "a|b|c");
    return 0;
  });
  EXPECT_EQ(rc, 0);
  // The fallback's second place is filled from the third insert: "a|b|c" shows a and c, and b does
  // not appear.
  EXPECT_NE(read_file(path).find("KVXCO053E: Error opening log file a - errno = c."), std::string::npos);
  std::filesystem::remove(path);
}

TEST(MessageLog, ApiTraceFileTakesTheRecordAndTheBlock) {
  Install inst;
  // The length limit has to be in the environment while the task is created. It is removed
  // straight afterwards so that later tasks do not inherit it.
  setenv("kvxapi_len", "8", 1);
  Task task;
  unsetenv("kvxapi_len");
  size_t before = inst.log_records().size();
  // Bytes 2 and 3 are the block's length, low byte first: 20, 0 means 20 bytes. The limit of 8
  // cuts the dump shorter than that.
  unsigned char block[20] = {'A', 'B', 20, 0, 1, 2, 3, 4};
  CO_API_BLOCK dump{block, sizeof block};
  co_log2(task.ctx(), KVXCO053E, nullptr, CO_MSG_API, &dump, "%s|%d", "api", 5);
  EXPECT_EQ(inst.log_records().size(), before);
  auto recs = records(read_file(inst.dir() / "kvxapi"));
  ASSERT_EQ(recs.size(), 1u);
  expect_header(recs[0], "ws1");
  // Each of the 8 bytes missing from the line of 16 takes three blanks, hence 24. Unprintable
  // bytes show as dots.
  EXPECT_EQ(body(recs[0]), "KVXCO053E: Error opening log file api - No further Logging, errno = 5.\n"
                           "00000000  41 42 14 00 01 02 03 04" + std::string(24, ' ') + "  AB......\n");
}

// A block's length field is its sender's: the dump ends with the buffer.
TEST(MessageLog, ApiTraceDumpEndsWithTheBuffer) {
  Install inst;
  Task task;
  // FF 7F with the low byte first is 0x7FFF, far more than the 6 bytes present. The dump must stop
  // at the size given in CO_API_BLOCK, leaving 10 empty places of three blanks, hence 30.
  unsigned char buffer[6] = {'A', 'B', 0xFF, 0x7F, 1, 2};  // length field 32767
  CO_API_BLOCK dump{buffer, sizeof buffer};
  co_log2(task.ctx(), KVXCO053E, nullptr, CO_MSG_API, &dump, "%s|%d", "api", 5);
  auto recs = records(read_file(inst.dir() / "kvxapi"));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_NE(body(recs[0]).find("00000000  41 42 ff 7f 01 02" + std::string(30, ' ') + "  AB....\n"),
            std::string::npos)
      << body(recs[0]);
}

TEST(MessageLog, CorrelatorNamesTheRequest) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  req_id rid{};
  std::strcpy(rid.user, "admin");
  std::strcpy(rid.server, "SRV1");
  rid.seq_no = 42;
  rid.recursion_no = 3;
  char out[168];
  co_reg_correl(ctx, &rid, "sub7", "NET.TGT", 2, out);
  EXPECT_STREQ(out, "@admin SRV1 42 3 sub7 NET.TGT :");
  // Missing parts take the catalog's defaults; 0xFF marks an unknown user.
  rid.user[0] = '\xFF';
  // An empty fourth argument shows as *, a null target as -. The output buffer may be null, and
  // the result is then read from the task's control block.
  co_reg_correl(ctx, &rid, "", nullptr, 2, nullptr);
  EXPECT_STREQ(task.tcb()->cor, "@- SRV1 42 3 * - :");
  // The unknown user is replaced in the caller's req_id too, not just in the correlator.
  EXPECT_STREQ(rid.user, "-");
  co_reg_correl(ctx, &rid, "x", "y", 1, nullptr);  // commands keep no correlator
  EXPECT_STREQ(task.tcb()->cor, "");
  // Without a server name there is no correlator, and the output buffer is emptied rather than
  // left with its old text.
  rid.server[0] = '\0';
  std::strcpy(out, "old");
  co_reg_correl(ctx, &rid, "x", "y", 2, out);
  EXPECT_STREQ(out, "");
}
