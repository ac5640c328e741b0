// Record locks between openers in separate processes: a lock keeps the
// other openers from changing the record, and the lock of an opener that
// died is taken over by the next one that meets it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mora/rf/rf_file.h"
#include "mora/rf/rf_key.h"
#include "mora/rf/rf_lock.h"
#include "mora/rf/rf_record.h"
#include "mora/rf/rf_search.h"
#include "mora/rf/tests/rf_test_util.h"

namespace {

const KEYDESC kKeys[] = {{1, 2, nullptr}, {0, 0, nullptr}};

struct Rec {
  uint8_t key[16] = {};
  uint8_t data[32] = {};
  datalist dl[3];
  Rec(const std::string& k, const std::string& d) {
    std::memcpy(key, k.data(), k.size());
    std::memcpy(data, d.data(), d.size());
    dl[0] = {'B', 2, 'U', static_cast<int16_t>(k.size()), 1, key};
    dl[1] = {'B', 'N', 'N', static_cast<int16_t>(d.size()), 0, data};
    dl[2] = {'E', 0, 0, 0, 0, nullptr};
  }
};

const uint8_t kKeyA[] = {1, 'a'};

// A shared opener of the file with its record buffer.
struct Opener {
  std::vector<uint8_t> buf = std::vector<uint8_t>(4096);
  CFILE_PSP c{};
  int open(const std::string& path) {
    int rc = dopen(&c, path.c_str(), buf.data(), static_cast<int>(buf.size()), 'S', 2, kKeys);
    if (rc == 0) rc = csetfile(&c, 4);
    return rc;
  }
  int find_a() { return dfind(&c, 1, kKeyA, 2, 1); }
};

// One step of a child, reported to the parent as a return code.
class Child {
 public:
  template <class F>
  explicit Child(F body) {
    if (pipe(up_) != 0 || pipe(down_) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(up_[0]);
      close(down_[1]);
      _exit(body(*this));
    }
    close(up_[1]);
    close(down_[0]);
  }
  ~Child() {
    close(up_[0]);
    close(down_[1]);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // In the child: report a code, then wait for the parent's go.
  void report(int rc) {
    if (write(up_[1], &rc, sizeof rc) != sizeof rc) _exit(90);
    char go;
    if (read(down_[0], &go, 1) != 1) _exit(0);
  }
  // In the parent: the child's next code, and let it go on.
  int next() {
    int rc = 12345;
    if (read(up_[0], &rc, sizeof rc) != sizeof rc) return 12345;
    return rc;
  }
  void go() {
    char g = 1;
    if (write(down_[1], &g, 1) != 1) abort();
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  int up_[2], down_[2];
  pid_t pid_ = -1;
};

class Locks : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("locks");
    Opener o;
    ASSERT_EQ(dcreate(&o.c, path_.c_str(), o.buf.data(), 4096, 'S', kFmtNative, kKeys), 0);
    ASSERT_EQ(csetfile(&o.c, 4), 0);
    Rec a("a", "one");
    ASSERT_EQ(dadd(&o.c, a.dl), 0);
    ASSERT_EQ(dclose(&o.c), 0);
  }
  rftest::TempDir dir_;
  std::string path_;
};

TEST_F(Locks, OneOpenersLockBlocksAnothersUpdate) {
  Opener me;
  ASSERT_EQ(me.open(path_), 0);
  ASSERT_EQ(me.find_a(), 0);
  ASSERT_EQ(dlock(&me.c), 0);
  EXPECT_EQ(dtestlock(&me.c), TL_LOCKEDBYME);

  Child other([&](Child& self) {
    Opener o;
    if (o.open(path_) != 0 || o.find_a() != 0) return 1;
    Rec b("a", "two");
    self.report(dupdate(&o.c, b.dl));  // without the lock
    self.report(dlock(&o.c));          // held by a live opener
    self.report(dtestlock(&o.c));
    self.report(dlock(&o.c));  // after the parent's unlock
    self.report(dupdate(&o.c, b.dl));
    self.report(dunlock(&o.c));
    return dclose(&o.c) == 0 ? 0 : 2;
  });
  EXPECT_EQ(other.next(), TL_NEEDLOCK);
  other.go();
  EXPECT_EQ(other.next(), TL_RECLOCKED);
  other.go();
  EXPECT_EQ(other.next(), TL_RECLOCKED);
  ASSERT_EQ(dunlock(&me.c), 0);
  EXPECT_EQ(dtestlock(&me.c), TL_NOTLOCKED);
  other.go();
  EXPECT_EQ(other.next(), 0);
  // Now the child holds it: this opener may not change the record.
  Rec mine("a", "mine");
  EXPECT_EQ(dupdate(&me.c, mine.dl), TL_NEEDLOCK);
  EXPECT_EQ(dlock(&me.c), TL_RECLOCKED);
  other.go();
  EXPECT_EQ(other.next(), 0);
  other.go();
  EXPECT_EQ(other.next(), 0);
  other.go();
  EXPECT_EQ(rftest::exit_code(other.wait()), 0);

  ASSERT_EQ(me.find_a(), 0);
  Rec got("", "");
  got.dl[0].len = sizeof got.key;
  got.dl[1].len = sizeof got.data;
  ASSERT_EQ(dread(&me.c, got.dl), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.data), got.dl[1].len), "two");
  EXPECT_EQ(dclose(&me.c), 0);
}

TEST_F(Locks, TheLockOfAnOpenerThatDiedIsTakenOver) {
  Child dead([&](Child& self) {
    Opener o;
    if (o.open(path_) != 0 || o.find_a() != 0) return 1;
    self.report(dlock(&o.c));
    raise(SIGKILL);  // dies holding the lock, never closing
    return 3;
  });
  ASSERT_EQ(dead.next(), 0);
  dead.go();
  ASSERT_TRUE(rftest::killed(dead.wait()));

  Opener me;
  ASSERT_EQ(me.open(path_), 0);
  ASSERT_EQ(me.find_a(), 0);
  EXPECT_EQ(dtestlock(&me.c), TL_NOTLOCKED) << "a dead owner's lock does not count";
  ASSERT_EQ(dlock(&me.c), 0);
  EXPECT_EQ(dtestlock(&me.c), TL_LOCKEDBYME);
  Rec b("a", "after");
  EXPECT_EQ(dupdate(&me.c, b.dl), 0);
  EXPECT_EQ(dunlock(&me.c), 0);
  EXPECT_EQ(dclose(&me.c), 0);
}

TEST_F(Locks, KeyLevelLocksAndTheirStates) {
  Opener me;
  ASSERT_EQ(me.open(path_), 0);
  ASSERT_EQ(cdupadd(&me.c, 1, kKeyA, 7, "x", 1), 0);
  ASSERT_EQ(cfind(&me.c, 1, kKeyA, 7, nullptr, 0), 0);
  EXPECT_EQ(cdelcur(&me.c, 1), TL_NEEDLOCK) << "a shared delete at a position needs the lock";
  EXPECT_EQ(crtest(&me.c, 1), TL_NOTLOCKED);
  ASSERT_EQ(crlock(&me.c, 1), 0);
  EXPECT_EQ(crtest(&me.c, 1), TL_LOCKEDBYME);
  ASSERT_EQ(crunlock(&me.c, 1), 0);
  EXPECT_EQ(crtest(&me.c, 1), TL_NOTLOCKED);
  ASSERT_EQ(crlock(&me.c, 1), 0);
  EXPECT_EQ(cdelcur(&me.c, 1), 0);
  EXPECT_EQ(cfind(&me.c, 1, kKeyA, 7, nullptr, 0), TL_NOTFOUND);
  // Key 18 (free record numbers) needs no lock.
  const uint8_t empty[1] = {0};
  ASSERT_EQ(cdupadd(&me.c, kKeyFreeRec, empty, 99, nullptr, 0), 0);
  ASSERT_EQ(cfind(&me.c, kKeyFreeRec, empty, 99, nullptr, 0), 0);
  EXPECT_EQ(cdelcur(&me.c, kKeyFreeRec), 0);
  // No lock entry is left behind.
  EXPECT_EQ(cfirst(&me.c, kKeyLock, nullptr, 0), TL_NOTFOUND);
  EXPECT_EQ(dclose(&me.c), 0);
}

TEST_F(Locks, ExclusiveLockingWritesNothing) {
  std::vector<uint8_t> buf(4096);
  CFILE_PSP c{};
  ASSERT_EQ(dopen(&c, path_.c_str(), buf.data(), 4096, 'E', 2, kKeys), 0);
  ASSERT_EQ(dfind(&c, 1, kKeyA, 2, 1), 0);
  ASSERT_EQ(dclose(&c), 0);
  auto before = rftest::slurp(path_);
  ASSERT_EQ(dopen(&c, path_.c_str(), buf.data(), 4096, 'E', 2, kKeys), 0);
  ASSERT_EQ(dfind(&c, 1, kKeyA, 2, 1), 0);
  EXPECT_EQ(dlock(&c), 0);
  EXPECT_EQ(dtestlock(&c), TL_LOCKEDBYME);
  EXPECT_EQ(dunlock(&c), 0);
  EXPECT_EQ(dtestlock(&c), TL_NOTLOCKED);
  EXPECT_EQ(cfirst(&c, kKeyLock, nullptr, 0), TL_NOTFOUND);
  ASSERT_EQ(dclose(&c), 0);
  // The header counts the brackets; no block changed.
  auto after = rftest::slurp(path_);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin() + 1024, before.end(), after.begin() + 1024));
}

}  // namespace
