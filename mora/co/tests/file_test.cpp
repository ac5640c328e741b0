// File handles and I/O: the table of opens with the code and message of
// each, share modes between two processes, reading and writing, the task's
// records of temporary files, unique temporary names and shared streams.
#include "mora/co/file.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/tests/co_testenv.h"
#include "mora/co/tests/fs_testenv.h"
#include "platform/fault.h"

namespace fs = std::filesystem;

namespace {

// Exercises the file calls on real files in a fresh directory under /tmp, comparing return codes,
// logged messages, file contents and the task's chain of file records. Checks that need other
// permissions, a second holder of a file or a process that dies run in forked children, which
// report through a pipe or their exit status. The children leave by _exit or by a signal, so they
// do not return into the test or run its teardown. The last test stands outside the fixture,
// because each of its children starts and ends a task of its own.
class File : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/filetestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    chmod(root.c_str(), 0755);
  }
  void TearDown() override {
    // With an error code given, a failed removal is not thrown out of the teardown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string at(const std::string& rel) const { return root + "/" + rel; }
  // Replaces the whole file, and closes it at the end of the statement so that the next call sees
  // the text.
  void put(const std::string& rel, const std::string& text) { std::ofstream(at(rel)) << text; }
  std::string get(const std::string& rel) {
    std::ifstream in(at(rel));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Counts the chain of file records. Tests use it to see that a close or a failed open leaves no
  // record behind.
  size_t records() const {
    size_t n = 0;
    for (CO_FILE_REC* r = co_tcb(ctx)->task_file; r; r = r->next) ++n;
    return n;
  }

  // The order of these members matters: ctx and log are both initialized from task, so it must be
  // declared first.
  TaskEnv task;
  CO_CTX ctx = task.ctx();
  LogWatch log{task};
  std::string root;
};

// Takes from the process the capabilities that let root pass permission
// checks, so that the permission bits count for it as for anyone.
bool drop_permission_override() {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface spreads the capabilities over two 32-bit words, hence two entries.
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &head, data) != 0) return false;
  // The word is cap / 32 and the bit cap % 32: CAP_DAC_OVERRIDE is 1, so bit 1 of data[0] is
  // cleared. This holds for the calling process, which is why it is done in a child.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[cap / 32].effective &= ~(1u << (cap % 32));
  return syscall(SYS_capset, &head, data) == 0;
}

// Runs fn in a child process (without the permission override when asked)
// and gives back its 16-bit result.
uint16_t in_child(const std::function<uint16_t()>& fn, bool unprivileged) {
  // The result goes through a pipe because an exit status carries only 8 bits. 0xDEAD stands for
  // no result: the pipe failed or the child ended before it wrote.
  int p[2];
  if (pipe(p) != 0) return 0xDEAD;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    // Dropped before fn runs, and only in the child, so the test process keeps its rights for
    // later rows and for the cleanup.
    if (unprivileged && !drop_permission_override()) _exit(3);
    uint16_t rc = fn();
    if (write(p[1], &rc, sizeof rc) != sizeof rc) _exit(2);
    _exit(0);
  }
  // The parent must close its own write end first. Otherwise the read below would wait forever for
  // a child that ended without writing.
  close(p[1]);
  uint16_t rc = 0xDEAD;
  if (read(p[0], &rc, sizeof rc) != sizeof rc) rc = 0xDEAD;
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return rc;
}

TEST_F(File, OpenTable) {
  put("plain", "0123456789");
  put("secret", "s");
  // Mode 0 shuts out even the owner, and 0555 on rodir forbids new entries. Both count only once
  // the override is dropped, hence the unprivileged rows.
  chmod(at("secret").c_str(), 0);
  fs::create_directory(at("dir"));
  fs::create_directory(at("rodir"));
  chmod(at("rodir").c_str(), 0555);
  // One open and what it must give. An unprivileged row runs in a child, whose handle and records
  // are copies that cannot be seen here, so just its code and message are checked.
  struct Row {
    const char* what;
    std::string path;
    uint32_t flags;
    uint16_t rc;
    const char* message;  // null: nothing logged
    bool unprivileged = false;
  } rows[] = {
      {"read existing", at("plain"), CO_O_RDONLY, 0, nullptr},
      {"read and write", at("plain"), CO_O_RDWR, 0, nullptr},
      {"deny write alone", at("plain"), CO_O_DENYWR, 0, nullptr},
      {"deny read and write", at("plain"), CO_O_RDWR | CO_O_DENYRW, 0, nullptr},
      {"text mode", at("plain"), CO_O_TEXT, 0, nullptr},
      {"create new", at("new1"), CO_O_CREAT | CO_O_EXCL | CO_O_RDWR, 0, nullptr},
      {"create existing exclusively", at("plain"), CO_O_CREAT | CO_O_EXCL | CO_O_RDWR, CO_RC_FILE_EXISTS,
       "KVXDB021W"},
      {"create existing exclusively, quiet", at("plain"), CO_O_CREAT | CO_O_EXCL | CO_O_QUIET,
       CO_RC_FILE_EXISTS, nullptr},
      {"missing", at("missing"), CO_O_RDONLY, CO_RC_FILE_NOT_FOUND, "KVXDB019E"},
      {"missing, quiet", at("missing"), CO_O_QUIET, CO_RC_FILE_NOT_FOUND, nullptr},
      {"missing directory", at("nodir/x"), CO_O_CREAT | CO_O_WRONLY, CO_RC_FILE_NOT_FOUND, "KVXDB019E"},
      {"a file as directory", at("plain/x"), CO_O_RDONLY, CO_RC_NOT_DIR, "KVXDB056E"},
      {"a file as directory, quiet", at("plain/x"), CO_O_QUIET, CO_RC_NOT_DIR, nullptr},
      {"directory", at("dir"), CO_O_RDONLY, DBE_IO_ERROR, "KVXDB020W"},
      {"directory, quiet: still logged", at("dir"), CO_O_QUIET, DBE_IO_ERROR, "KVXDB020W"},
      {"directory for writing", at("dir"), CO_O_RDWR, DBE_IO_ERROR, "KVXDB020W"},
      {"directory, created", at("dir"), CO_O_CREAT | CO_O_WRONLY, DBE_IO_ERROR, "KVXDB020W"},
      {"directory, created exclusively", at("dir"), CO_O_CREAT | CO_O_EXCL | CO_O_RDWR, CO_RC_FILE_EXISTS,
       "KVXDB021W"},
      {"no permission", at("secret"), CO_O_RDONLY, CO_RC_ACCESS_DENIED, "KVXDB016W", true},
      {"no permission, quiet", at("secret"), CO_O_QUIET, CO_RC_ACCESS_DENIED, nullptr, true},
      {"no permission to create", at("rodir/x"), CO_O_CREAT | CO_O_WRONLY, CO_RC_ACCESS_DENIED, "KVXDB016W",
       true},
      {"name too long", at(std::string(300, 'n')), CO_O_RDONLY, DBE_IO_ERROR, "KVXDB015E"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Started before the fork, so that what the child logs is seen as well.
    log.start();
    // A failed open must set the handle to -1; starting from 77 shows that it was really written.
    int32_t h = 77;
    uint16_t rc;
    if (r.unprivileged) {
      rc = in_child([&] { return co_open(ctx, r.path.c_str(), r.flags, &h); }, true);
    } else {
      rc = co_open(ctx, r.path.c_str(), r.flags, &h);
    }
    std::string msg = log.logged();
    EXPECT_EQ(rc, r.rc);
    if (r.message) {
      EXPECT_NE(msg.find(r.message), std::string::npos) << msg;
    } else {
      EXPECT_EQ(msg, "");
    }
    if (r.unprivileged) continue;
    if (rc == 0) {
      // Descriptors 0 to 2 belong to the standard streams.
      EXPECT_GE(h, 3);
      // The newest open stands at the head of the chain.
      ASSERT_NE(co_tcb(ctx)->task_file, nullptr);
      EXPECT_EQ(co_tcb(ctx)->task_file->handle, h);
      EXPECT_STREQ(co_tcb(ctx)->task_file->name, r.path.c_str());
      EXPECT_EQ(co_close(ctx, h), 0);
    } else {
      EXPECT_EQ(h, -1);
    }
    // Holds for both outcomes: a close takes the record out, and a failed open leaves none.
    EXPECT_EQ(records(), 0u);
  }
  struct stat st {};
  ASSERT_EQ(stat(at("new1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // owner read and write
}

TEST_F(File, OpenFlagsActOnTheFile) {
  put("f", "0123456789");
  int32_t h = -1;
  ASSERT_EQ(co_open(ctx, at("f").c_str(), CO_O_CREAT | CO_O_TRUNC | CO_O_WRONLY, &h), 0);
  co_close(ctx, h);
  EXPECT_EQ(get("f"), "");
  put("f", "abc");
  ASSERT_EQ(co_open(ctx, at("f").c_str(), CO_O_APPEND | CO_O_CREAT | CO_O_WRONLY, &h), 0);
  // CO_O_APPEND puts the three bytes behind the existing abc, and CO_O_CREAT leaves an existing
  // file as it is.
  ASSERT_EQ(co_write(ctx, h, "def", 3), 0);
  co_close(ctx, h);
  EXPECT_EQ(get("f"), "abcdef");
  ASSERT_EQ(co_open(ctx, at("f").c_str(), CO_O_TRUNC | CO_O_RDWR, &h), 0);  // truncate without create
  co_close(ctx, h);
  EXPECT_EQ(get("f"), "");

  // CO_O_NOFOLLOW: a symbolic link at the path is refused, whatever it
  // points to, and the file behind it stays as it is; a file opens.
  put("behind", "kept");
  ASSERT_EQ(symlink(at("behind").c_str(), at("link").c_str()), 0);
  ASSERT_EQ(symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
  ASSERT_EQ(mkdir(at("d").c_str(), 0700), 0);
  ASSERT_EQ(symlink(at("d").c_str(), at("dirlink").c_str()), 0);
  for (const char* name : {"link", "dangling", "dirlink"}) {
    // Create and truncate are asked for on purpose. If the link were followed, the file behind
    // would be emptied and nowhere created, which the checks after the loop would notice.
    EXPECT_EQ(co_open(ctx, at(name).c_str(), CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC | CO_O_NOFOLLOW | CO_O_QUIET, &h),
              DBE_IO_ERROR)
        << name;
    EXPECT_EQ(h, -1);
  }
  EXPECT_EQ(get("behind"), "kept");
  EXPECT_FALSE(std::filesystem::exists(at("nowhere")));
  ASSERT_EQ(co_open(ctx, at("behind").c_str(), CO_O_RDWR | CO_O_TRUNC | CO_O_NOFOLLOW, &h), 0);
  co_close(ctx, h);
  EXPECT_EQ(get("behind"), "");

  // No path: standard output, recorded as such, never closed.
  ASSERT_EQ(co_open(ctx, nullptr, CO_O_WRONLY, &h), 0);
  EXPECT_EQ(h, 1);
  char name[256];
  ASSERT_EQ(co_get_filename(ctx, 1, name), 0);
  EXPECT_STREQ(name, "(stdout)");
  EXPECT_EQ(co_close(ctx, 1), 0);
  EXPECT_EQ(records(), 0u);
  // fcntl gives -1 for a closed descriptor, so this shows that descriptor 1 is still open after
  // co_close.
  EXPECT_NE(fcntl(1, F_GETFD), -1);
}

TEST_F(File, ShareModesBetweenTwoProcesses) {
  put("shared", "data");
  std::string path = at("shared");
  // A refusal works both ways: an open fails if the holder denies what it asks for, and also if it
  // denies access the holder already has.
  struct Row {
    uint32_t holder;  // flags of the open the other process holds
    uint32_t asked;
    uint16_t rc;
  } rows[] = {
      {CO_O_RDWR | CO_O_DENYRW, CO_O_RDONLY, CO_RC_ACCESS_DENIED},
      {CO_O_RDWR | CO_O_DENYRW, CO_O_WRONLY, CO_RC_ACCESS_DENIED},
      {CO_O_RDONLY | CO_O_DENYWR, CO_O_RDONLY, 0},
      {CO_O_RDONLY | CO_O_DENYWR, CO_O_RDWR, CO_RC_ACCESS_DENIED},
      {CO_O_RDWR, CO_O_RDONLY | CO_O_DENYWR, CO_RC_ACCESS_DENIED},  // denies what the holder has
      {CO_O_RDONLY, CO_O_RDONLY | CO_O_DENYWR, 0},
      {CO_O_RDWR, CO_O_RDWR, 0},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.holder << " then " << r.asked);
    // The holder reports through go that it has the file open, and waits on done until it may
    // leave.
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    if (pid == 0) {  // the other process holds the file open meanwhile
      int32_t h = -1;
      char c = co_open(ctx, path.c_str(), r.holder, &h) == 0 ? 'y' : 'n';
      if (write(go[1], &c, 1) != 1) _exit(2);
      // The holder keeps the file open while it waits here; the end of the process closes it.
      if (read(done[0], &c, 1) != 1) _exit(2);
      _exit(0);
    }
    char c = 0;
    // Without this wait the second open could come before the holder's, and the row would test
    // nothing.
    ASSERT_EQ(read(go[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    int32_t h = -1;
    log.start();
    EXPECT_EQ(co_open(ctx, path.c_str(), r.asked, &h), r.rc);
    std::string msg = log.logged();
    if (r.rc == CO_RC_ACCESS_DENIED) {
      EXPECT_NE(msg.find("KVXDB016W"), std::string::npos) << msg;
    }
    // A refused open leaves h at -1, and there is nothing to close.
    if (h != -1) co_close(ctx, h);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int st = 0;
    // The holder must be gone before the next row, or its share mode would still count there.
    waitpid(pid, &st, 0);
    for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);
  }
  // Once the holder has closed, the file opens again.
  int32_t h = -1;
  // This asks for the strictest mode, which any open left over from the rows would refuse.
  EXPECT_EQ(co_open(ctx, path.c_str(), CO_O_RDWR | CO_O_DENYRW, &h), 0);
  co_close(ctx, h);
}

TEST_F(File, ReadWriteSeekAndCommit) {
  std::string forty(40, 'q');
  put("forty", forty);
  int32_t h = -1;
  ASSERT_EQ(co_open(ctx, at("forty").c_str(), CO_O_RDWR, &h), 0);
  char buf[100];
  // The length goes in as the room in the buffer and comes back as the bytes read, 40 of 100 here.
  // It must be set again before each read.
  uint16_t len = 100;
  EXPECT_EQ(co_read(ctx, h, buf, &len), 0);
  EXPECT_EQ(len, 40);
  len = 100;
  // The end of the file is no error: the code is 0 and the length 0.
  EXPECT_EQ(co_read(ctx, h, buf, &len), 0);
  EXPECT_EQ(len, 0);
  int32_t pos = 0;
  EXPECT_EQ(co_lseek(ctx, h, 5, 0, &pos), 0);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(co_write_sync(ctx, h, "ABC", 3), 0);
  // The write moved the position from 5 to 8, so two back from there is 6.
  EXPECT_EQ(co_lseek(ctx, h, -2, 1, &pos), 0);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(co_lseek(ctx, h, 0, 2, &pos), 0);
  // The three bytes replaced others, so the size is still 40.
  EXPECT_EQ(pos, 40);
  log.start();
  // A position before the start of the file is refused, and pos becomes -1 instead of keeping the
  // 40.
  EXPECT_EQ(co_lseek(ctx, h, -100, 0, &pos), DBE_IO_ERROR);
  EXPECT_EQ(pos, -1);
  EXPECT_NE(log.logged().find("KVXDB015E"), std::string::npos);
  EXPECT_EQ(co_fsync(ctx, h), 0);
  EXPECT_EQ(co_close_sync(ctx, h), 0);
  // Offsets 5 to 7 hold ABC, with the old text on both sides.
  EXPECT_EQ(get("forty").substr(0, 10), "qqqqqABCqq");

  // A handle the task does not hold: the calls still act, messages say INVALID.
  log.start();
  len = 4;
  // The message names the calling function, and INVALID stands in place of a file name because no
  // record has this handle.
  EXPECT_EQ(co_read(ctx, 9999, buf, &len), DBE_IO_ERROR);
  std::string msg = log.logged();
  EXPECT_NE(msg.find("INVALID"), std::string::npos) << msg;
  EXPECT_NE(msg.find("co_read"), std::string::npos) << msg;
  char name[256];
  EXPECT_EQ(co_get_filename(ctx, 9999, name), CO_RC_FILE_NOT_FOUND);

  // A descriptor not opened through co_open is never closed by co_close.
  int raw = open(at("forty").c_str(), O_RDONLY);
  ASSERT_GE(raw, 0);
  EXPECT_EQ(co_close(ctx, raw), 0);
  // The 0 from co_close does not mean that the descriptor was closed; the test has to close it
  // itself.
  EXPECT_NE(fcntl(raw, F_GETFD), -1);
  close(raw);
}

TEST_F(File, WriteToAFullDisk) {
  int32_t h = -1;
  // Linux lets this device be opened, and then fails every write as if the disk were full.
  ASSERT_EQ(co_open(ctx, "/dev/full", CO_O_WRONLY, &h), 0);
  log.start();
  EXPECT_EQ(co_write(ctx, h, "x", 1), DBE_DISK_FULL);
  std::string msg = log.logged();
  EXPECT_NE(msg.find("KVXDB057E"), std::string::npos) << msg;
  EXPECT_NE(msg.find("/dev/full"), std::string::npos) << msg;
  co_close(ctx, h);
}

TEST_F(File, TemporaryFileRecords) {
  std::string t = at("tmp1");
  int32_t h = -1;
  ASSERT_EQ(co_open(ctx, t.c_str(), CO_O_CREAT | CO_O_RDWR | CO_O_TEMP, &h), 0);
  ASSERT_EQ(co_close(ctx, h), 0);
  ASSERT_EQ(records(), 1u);  // a closed temporary file stays recorded
  // The record outlives the handle: -1 marks it as closed, while the name stays known for the
  // later removal.
  EXPECT_EQ(co_tcb(ctx)->task_file->handle, -1);
  EXPECT_EQ(co_tcb(ctx)->task_file->temp, 1);
  ASSERT_EQ(co_open(ctx, t.c_str(), CO_O_RDWR | CO_O_TEMP, &h), 0);
  EXPECT_EQ(records(), 1u);  // reused, not doubled
  EXPECT_EQ(co_tcb(ctx)->task_file->handle, h);
  co_close(ctx, h);
  // Removing the file also takes its record off the chain.
  EXPECT_EQ(co_remove(ctx, t.c_str(), 1), 0);
  EXPECT_EQ(records(), 0u);
  EXPECT_FALSE(fs::exists(t));
  log.start();
  EXPECT_EQ(co_remove(ctx, t.c_str(), 1), CO_RC_FILE_NOT_FOUND);
  EXPECT_NE(log.logged().find("KVXDB019E"), std::string::npos);
  log.start();
  // The last argument decides on the message alone: with 0 a missing file gives the same code but
  // logs nothing.
  EXPECT_EQ(co_remove(ctx, t.c_str(), 0), CO_RC_FILE_NOT_FOUND);
  EXPECT_EQ(log.logged(), "");

  put("ro", "x");
  chmod(at("ro").c_str(), 0444);
  EXPECT_EQ(co_remove(ctx, at("ro").c_str(), 1), 0);  // also a read-only file
  EXPECT_FALSE(fs::exists(at("ro")));
}

TEST_F(File, RenameCodes) {
  put("a", "1");
  EXPECT_EQ(co_rename(ctx, at("a").c_str(), at("b").c_str(), 1), 0);
  EXPECT_EQ(get("b"), "1");
  log.start();
  // The first rename took a away, so the source is now missing.
  EXPECT_EQ(co_rename(ctx, at("a").c_str(), at("c").c_str(), 1), CO_RC_FILE_NOT_FOUND);
  EXPECT_NE(log.logged().find("KVXDB019E"), std::string::npos);
  log.start();
  EXPECT_EQ(co_rename(ctx, at("a").c_str(), at("c").c_str(), 0), CO_RC_FILE_NOT_FOUND);
  EXPECT_EQ(log.logged(), "");
  fs::create_directory(at("d"));
  put("d/x", "x");
  log.start();
  EXPECT_EQ(co_rename(ctx, at("b").c_str(), at("d").c_str(), 1), DBE_IO_ERROR);  // onto a directory
  EXPECT_NE(log.logged().find("KVXDB015E"), std::string::npos);
}

// The crash tests' fault points: an injected failure of a write, a flush,
// a rename or a directory creation is reported as the system's own would
// be, and the step it stands for does not happen (a failed flush follows a
// write that did); a kill at the second write of a task leaves the first
// one only.
TEST_F(File, InjectedFaultsAreReportedAsTheSystemsOwn) {
  // One failing call. op picks the operation to fail, err is the system error it reports, and left
  // tells whether the data had reached the file before the failure.
  struct Case {
    const char* what;
    unsigned op;
    int err;
    std::function<uint16_t(int32_t)> call;
    uint16_t rc;
    const char* msg;
    const char* left;  // what the file holds after
  };
  const Case cases[] = {
      {"write on a full disk", plat::kFaultWrite, ENOSPC,
       [&](int32_t h) { return co_write(ctx, h, "x", 1); }, DBE_DISK_FULL, "KVXDB057E", ""},
      {"flush of a synchronous write", plat::kFaultFlush, EIO,
       [&](int32_t h) { return co_write_sync(ctx, h, "x", 1); }, DBE_IO_ERROR, "KVXDB015E", "x"},
      {"flush behind the writer", plat::kFaultFlush, EIO,
       [&](int32_t h) { return co_write(ctx, h, "x", 1) ? 1 : co_fsync_behind(ctx, h); }, DBE_IO_ERROR,
       "KVXDB015E", "x"},
      {"rename", plat::kFaultRename, EIO,
       [&](int32_t) { return co_rename(ctx, at("f").c_str(), at("g").c_str(), 1); }, DBE_IO_ERROR, "KVXDB015E", ""},
      {"directory on a full disk", plat::kFaultMkdir, ENOSPC,
       [&](int32_t) { return co_mkdir(ctx, at("d").c_str()); }, DBE_DISK_FULL, "KVXCO318E", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty file, so that left shows this case's write and not an earlier
    // one's.
    put("f", "");
    int32_t h = -1;
    ASSERT_EQ(co_open(ctx, at("f").c_str(), CO_O_WRONLY, &h), 0);
    log.start();
    // Armed after the open, with at = 1, so that the first matching operation inside the call
    // fails.
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1, .layers = plat::kFaultFiles, .ops = c.op, .err = c.err});
    EXPECT_EQ(c.call(h), c.rc);
    // Disarmed before the checks and the close, so that these run without the fault.
    plat::fault_disarm();
    EXPECT_NE(log.logged().find(c.msg), std::string::npos) << log.logged();
    co_close(ctx, h);
    EXPECT_EQ(get("f"), c.left);
    // Neither the failed rename nor the failed directory creation may leave its target behind.
    EXPECT_FALSE(fs::exists(at("g")));
    EXPECT_FALSE(fs::exists(at("d")));
  }

  // The kill ends the whole process, so it has to happen in a child. The file is still empty from
  // the last case.
  pid_t pid = fork();
  if (pid == 0) {
    int32_t h = -1;
    if (co_open(ctx, at("f").c_str(), CO_O_WRONLY, &h) != 0) _exit(1);
    // With at = 2 the first write passes and the second one kills the process before its byte is
    // written, so the file holds 1 and not 12.
    plat::fault_arm({.mode = plat::FaultMode::kill, .at = 2, .layers = plat::kFaultFiles, .ops = plat::kFaultWrite});
    co_write(ctx, h, "1", 1);
    co_write(ctx, h, "2", 1);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // If the fault did not strike, the child would reach _exit(0) and this check would fail.
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  EXPECT_EQ(get("f"), "1");
}

TEST_F(File, UniqueTemporaryNames) {
  // The buffer takes the prefix in and brings the finished name out: abc and six digits, 10 bytes
  // with the ending zero.
  char name[32] = "abc";
  std::string dir = root + "/";
  ASSERT_EQ(co_mktemp(ctx, name, sizeof name, dir.c_str(), 0), 0);
  EXPECT_STREQ(name, "abc000000");
  EXPECT_TRUE(fs::exists(at("abc000000")));
  // The buffer now holds the complete name, so the prefix must be put back before the next call.
  std::strcpy(name, "abc");
  ASSERT_EQ(co_mktemp(ctx, name, sizeof name, dir.c_str(), 1), 0);
  EXPECT_STREQ(name, "abc000001");
  EXPECT_EQ(records(), 1u);  // the temporary one stays recorded, closed
  EXPECT_EQ(co_tcb(ctx)->task_file->handle, -1);
  std::strcpy(name, "abc");
  // Six bytes cannot hold the ten that are needed. The call fails without leaving a file under the
  // next number.
  EXPECT_EQ(co_mktemp(ctx, name, 6, dir.c_str(), 0), DBE_IO_ERROR);
  EXPECT_FALSE(fs::exists(at("abc000002")));
  std::string missing = root + "/missing/";
  // A missing directory gives CO_RC_NOT_DIR here, whereas co_open answers CO_RC_FILE_NOT_FOUND for
  // one.
  EXPECT_EQ(co_mktemp(ctx, name, sizeof name, missing.c_str(), 0), CO_RC_NOT_DIR);
  co_remove(ctx, at("abc000001").c_str(), 0);
}

// Subdirectories named by co_mktemp (backup and service areas) are skipped
// as files are.
TEST_F(File, UniqueNamesSkipDirectoriesOfThatName) {
  fs::create_directories(at("BS000000"));
  char name[32] = "BS";
  std::string dir = root + "/";
  ASSERT_EQ(co_mktemp(ctx, name, sizeof name, dir.c_str(), 0), 0);
  EXPECT_STREQ(name, "BS000001");
  int32_t h = -1;
  EXPECT_EQ(co_open(ctx, at("BS000000").c_str(), CO_O_RDWR, &h), DBE_IO_ERROR);  // still no file open of it
}

TEST_F(File, SharedStreams) {
  FILE* f = co_fopen_shared(at("log").c_str(), "a");
  ASSERT_NE(f, nullptr);
  fputs("one\n", f);
  // Flushed before the second stream writes; otherwise this line would wait in the buffer until
  // fclose and land behind the other.
  fflush(f);
  FILE* g = co_fopen_shared(at("log").c_str(), "a");  // every open may write at once
  ASSERT_NE(g, nullptr);
  fputs("two\n", g);
  fclose(g);
  fclose(f);
  EXPECT_EQ(get("log"), "one\ntwo\n");
  f = co_fopen_shared(at("log").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(get("log"), "");
  EXPECT_EQ(co_fopen_shared(at("none").c_str(), "r"), nullptr);
  // Append mode creates a missing file, but not the directory it would lie in.
  EXPECT_EQ(co_fopen_shared(at("nodir/x").c_str(), "a"), nullptr);
}

// The task end removes the task's temporary files - open or closed - and
// only those, whether the task ends normally or by a fatal signal.
TEST(TaskEnd, TemporaryFilesAreGoneAfterTheTask) {
  co_test::Install inst;
  std::string dir = inst.dir().string() + "/";
  // One way for a task to end. A normal end calls coi_term_task, while the signal rows make no
  // such call and depend on what the task does on a signal.
  struct Row {
    const char* what;
    int signal;  // 0: a normal end
  } rows[] = {{"normal end", 0}, {"segment violation", SIGSEGV}, {"abort", SIGABRT}, {"termination", SIGTERM}};
  int n = 0;
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A number for each row keeps its files apart from the kept ones of earlier rows.
    std::string tag = std::to_string(n++);
    std::string open_temp = dir + "open" + tag, closed_temp = dir + "closed" + tag, kept = dir + "kept" + tag;
    pid_t pid = fork();
    if (pid == 0) {
      CO_CTX c = co_init_task("fstemp", 0, 1);
      int32_t h1 = -1, h2 = -1, h3 = -1;
      // Each step has its own exit code from 10 to 15, so the status printed on a failure tells
      // which step went wrong.
      if (co_open(c, open_temp.c_str(), CO_O_CREAT | CO_O_RDWR | CO_O_TEMP, &h1) != 0) _exit(10);
      if (co_write(c, h1, "temp", 4) != 0) _exit(11);
      if (co_open(c, closed_temp.c_str(), CO_O_CREAT | CO_O_RDWR | CO_O_TEMP, &h2) != 0) _exit(12);
      co_close(c, h2);
      if (co_open(c, kept.c_str(), CO_O_CREAT | CO_O_RDWR, &h3) != 0) _exit(13);
      char made[32];
      // For tag 1 the prefix is mk1, and the file becomes mk1000000, the name looked for at the
      // end.
      std::snprintf(made, sizeof made, "mk%s", tag.c_str());
      if (co_mktemp(c, made, sizeof made, dir.c_str(), 1) != 0) _exit(14);
      CO_DIR* listing = nullptr;
      if (co_opendir(c, dir.c_str(), &listing, 1) != 0) _exit(15);  // left open as well
      if (r.signal == 0) {
        coi_term_task(c, 0);
        _exit(0);
      }
      raise(r.signal);
      // Reached only if raise returns without ending the process; 99 then fails the checks below.
      _exit(99);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // A termination request ends with exit status 0. The two fatal signals must still be seen by
    // the parent as the cause of death, although the temporary files are removed first.
    if (r.signal == SIGTERM) {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "an orderly stop: " << st;
    } else if (r.signal) {
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == r.signal) << st;
    } else {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
    // This file was opened without CO_O_TEMP and left open, so an open handle alone is no reason
    // to remove a file.
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(open_temp));
    EXPECT_FALSE(fs::exists(closed_temp));
    EXPECT_FALSE(fs::exists(dir + "mk" + tag + "000000"));
  }
}

}  // namespace
