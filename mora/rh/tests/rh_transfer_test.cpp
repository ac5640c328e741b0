// Stored files: put ('PF') and get ('GF') in pieces, deletion ('DF'), and
// the confinement of every path they open or remove to the server's file
// area.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <ctime>

#include "mora/cc/cc_transfer.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rh/tests/rh_catalog_env.h"
#include "platform/fault.h"
#include "tests/support/open_watch.h"

namespace {

using namespace rh_test;

constexpr uint16_t kPieceMax = 32383;

class TransferTest : public CatTest {
 protected:
  // The whole file through 'GF' in pieces of `piece` bytes.
  std::string get_all(uint32_t h, const Get& first, Bytes* last = nullptr) {
    Get g = first;
    std::string out;
    for (int n = 0; n < 10000; ++n) {
      Bytes b = gf(h, g);
      if (call(b) != 0) return "<rc " + std::to_string(u16(b, RB_OFF_RC)) + ">";
      out += data_of(b);
      if (u16(b, RB_OFF_LIST_FLAGS) & MODE_END_LIST) {
        if (last) *last = b;
        return out;
      }
      g.flags = MODE_NEXT;
      g.anchor = u32(b, RB_OFF_ANCHOR);
      g.position = static_cast<int32_t>(u32(b, 372));
    }
    return "<no end>";
  }
  // A server token (this server's target parameters).
  void server_token(const std::string& name, const std::string& value) const {
    auto rec = std::make_unique<DB_TARGET_PARMS>();
    std::memset(rec.get(), 0, sizeof *rec);
    std::strcpy(rec->target_name, "ws1");
    DB_TRG_PARM& p = rec->parm[rec->num_parms++];
    std::strncpy(p.name, name.c_str(), sizeof p.name - 1);
    std::strncpy(p.value, value.c_str(), sizeof p.value - 1);
    const char* key = rec->target_name;
    const uint16_t rc = db_put(ctx(), DB_PRM, 1, &key, rec.get(), sizeof *rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST_F(TransferTest, PutInPiecesThenGetItBackByteForByte) {
  catalog("X.APP.FIX.1");
  set_cms("T1", "X.APP.FIX.1", 0x10);  // new file, authorised on the target
  const uint32_t h = session("CADM");
  const std::string content = pattern(3 * kPieceMax + 1234);
  Put p{"", "X.APP.FIX.1", MODE_FIRST, kCreate, 0, static_cast<int16_t>((content.size() >> 16) + 1), ""};
  uint32_t anchor = 0;
  for (size_t at = 0; at < content.size(); at += kPieceMax) {
    p.data = content.substr(at, kPieceMax);
    if (at + kPieceMax >= content.size()) p.flags |= MODE_END_LIST;
    Bytes b = pf(h, p);
    ASSERT_EQ(call(b), 0) << at;
    EXPECT_EQ(u16(b, RB_OFF_SEND_LENGTH), RB_PUT_HEAD);
    EXPECT_EQ(static_cast<int32_t>(u32(b, 376)), static_cast<int32_t>(at + p.data.size()));
    if (at == 0) {
      EXPECT_EQ(text(b, 28, 256), (repos() / "X.APP.FIX.1").string());
    }
    anchor = u32(b, RB_OFF_ANCHOR);
    p = Put{"", "", MODE_NEXT, 0, static_cast<int32_t>(u32(b, 376)), 0, "", anchor};
  }
  EXPECT_EQ(anchor, 0u);  // the last piece ended the transfer
  EXPECT_EQ(read(repos() / "X.APP.FIX.1"), content);
  EXPECT_EQ(cms("T1", "X.APP.FIX.1"), 0x90);

  // Another session gets it back, with its date and time.
  CO_CTX t = new_task("getter");
  const uint32_t h2 = open({"T3", "CADM", RB_CLIENT_CLI}, t);
  Get g{"", "X.APP.FIX.1", MODE_FIRST, 0, 32387};
  std::string got;
  Bytes b;
  for (int n = 0; n < 10; ++n) {
    b = gf(h2, g);
    ASSERT_EQ(call(b, t), 0);
    got += data_of(b);
    if (u16(b, RB_OFF_LIST_FLAGS) & MODE_END_LIST) break;
    g = Get{"", "X.APP.FIX.1", MODE_NEXT, static_cast<int32_t>(u32(b, 372)), 32387, u32(b, RB_OFF_ANCHOR)};
  }
  EXPECT_EQ(got, content);
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
  EXPECT_EQ(u16(b, 360), 2024);
  EXPECT_EQ(b[362], 3);
  EXPECT_EQ(b[363], 14);
  EXPECT_EQ(b[364], 15);
  EXPECT_EQ(b[365], 9);
  EXPECT_EQ(b[366], 26);
  EXPECT_EQ(cms("T3", "X.APP.FIX.1") & 0x10, 0x10);
  coi_term_task(t, kTermNormal);
}

TEST_F(TransferTest, PutCases) {
  const uint32_t h = session("CSU");
  const fs::path f = repos() / "put.dat";
  // List flags 0: one piece does everything.
  Bytes one = pf(h, {f.string(), "", 0, kCreate, 0, 0, "hello"});
  EXPECT_EQ(call(one), 0);
  EXPECT_EQ(u32(one, RB_OFF_ANCHOR), 0u);
  EXPECT_EQ(read(f), "hello");
  // Position -1 appends and stays -1.
  Bytes app = pf(h, {f.string(), "", 0, CO_O_WRONLY, -1, 0, " world"});
  EXPECT_EQ(call(app), 0);
  EXPECT_EQ(static_cast<int32_t>(u32(app, 376)), -1);
  EXPECT_EQ(u32(app, 372), 5u);  // the size when it was opened
  EXPECT_EQ(read(f), "hello world");
  // A continuation without a transfer moves nothing and answers 0.
  Bytes none = pf(h, {"", "", MODE_NEXT, 0, 0, 0, "zzz"});
  EXPECT_EQ(call(none), 0);
  EXPECT_EQ(read(f), "hello world");
  // A continuation with an anchor that is not a transfer of this session.
  Bytes first = pf(h, {f.string(), "", MODE_FIRST, kCreate, 0, 0, "ab"});
  ASSERT_EQ(call(first), 0);
  const uint32_t mine = u32(first, RB_OFF_ANCHOR);
  CO_CTX t = new_task("other");
  const uint32_t h2 = session("CSU", t);
  Bytes foreign = pf(h2, {"", "", MODE_NEXT, 0, 2, 0, "XX", mine});
  EXPECT_EQ(call(foreign, t), RB_RC_BAD_ANCHOR);
  coi_term_task(t, kTermNormal);
  Bytes last = pf(h, {"", "", MODE_NEXT | MODE_END_LIST, 0, 2, 0, "cd", mine});
  EXPECT_EQ(call(last), 0);
  EXPECT_EQ(read(f), "abcd");
  // A piece longer than its block is refused and ends the transfer.
  Bytes big = pf(h, {f.string(), "", MODE_FIRST, kCreate, 0, 0, "12345"});
  bytes::store16le(big.data() + 380, 500);
  EXPECT_EQ(call(big), RB_RC_SHORT_BLOCK);
  EXPECT_EQ(u32(big, RB_OFF_ANCHOR), 0u);
}

// A whole new file (a truncating put) goes beside the stored one until its
// last piece: while it comes, and after a put that fails, the stored file
// is the old one, and a failed put leaves nothing beside it.
TEST_F(TransferTest, AWholeNewFileReplacesTheStoredOneOnlyWhenItIsComplete) {
  const uint32_t h = session("CSU");
  const fs::path f = repos() / "whole.dat";
  const std::string part = f.string() + ".part";
  write(f, "OLD");
  Bytes first = pf(h, {f.string(), "", MODE_FIRST, kCreate, 0, 0, "new "});
  ASSERT_EQ(call(first), 0);
  EXPECT_EQ(read(f), "OLD") << "nothing of the new file before its last piece";
  // A piece longer than its block fails and ends the transfer.
  Bytes broken = pf(h, {"", "", MODE_NEXT, 0, 4, 0, "file", u32(first, RB_OFF_ANCHOR)});
  bytes::store16le(broken.data() + 380, 500);
  EXPECT_EQ(call(broken), RB_RC_SHORT_BLOCK);
  EXPECT_EQ(read(f), "OLD");
  EXPECT_FALSE(fs::exists(part));

  Bytes again = pf(h, {f.string(), "", MODE_FIRST, kCreate, 0, 0, "new "});
  ASSERT_EQ(call(again), 0);
  Bytes last = pf(h, {"", "", MODE_NEXT | MODE_END_LIST, 0, 4, 0, "file", u32(again, RB_OFF_ANCHOR)});
  ASSERT_EQ(call(last), 0);
  EXPECT_EQ(read(f), "new file");
  EXPECT_FALSE(fs::exists(part));
  // The file's date and time are those the put gave.
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  struct tm local {};
  const time_t mtime = st.st_mtime;
  localtime_r(&mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2024);
  EXPECT_EQ(local.tm_min, 9);
}

// A put is flushed where its pieces reach a multiple of the durable span
// (what a sender's checkpoint may name) and at its end, never piece by
// piece: whole new files, written beside, and writes in place alike.
TEST_F(TransferTest, APutIsFlushedAtEachDurableSpanAndAtItsEndOnly) {
  const uint32_t h = session("CSU");
  const std::string content = pattern(CC_DURABLE_SPAN + 3 * kPieceMax);
  struct Case {
    const char* name;
    uint32_t open_flags;
  } cases[] = {{"whole new file", kCreate}, {"in place", CO_O_RDWR | CO_O_CREAT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path f = repos() / "spans.dat";
    fs::remove(f);
    // Counts the flushes, never strikes.
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1L << 40, .layers = plat::kFaultFiles, .ops = plat::kFaultFlush});
    Put p{f.string(), "", MODE_FIRST, c.open_flags, 0, static_cast<int16_t>((content.size() >> 16) + 1), ""};
    std::vector<size_t> flushed_after;  // pieces after which a flush came
    long before = 0;
    size_t piece = 0;
    for (size_t at = 0; at < content.size(); at += kPieceMax, ++piece) {
      p.data = content.substr(at, kPieceMax);
      const bool last = at + kPieceMax >= content.size();
      if (last) p.flags |= MODE_END_LIST;
      Bytes b = pf(h, p);
      ASSERT_EQ(call(b), 0) << at;
      if (plat::fault_points() != before && !last) flushed_after.push_back(at + p.data.size());
      if (last) { EXPECT_GT(plat::fault_points(), before) << "the end flushes the rest"; }
      before = plat::fault_points();
      p = Put{"", "", MODE_NEXT, 0, static_cast<int32_t>(u32(b, 376)), 0, "", u32(b, RB_OFF_ANCHOR)};
    }
    plat::fault_disarm();
    // The piece that reached the span, and only that one.
    ASSERT_EQ(flushed_after.size(), 1u);
    EXPECT_GE(flushed_after[0], CC_DURABLE_SPAN);
    EXPECT_LT(flushed_after[0] - kPieceMax, CC_DURABLE_SPAN);
    EXPECT_EQ(read(f), content);
  }
}

// The flush that a span's end starts and that fails fails that piece and
// ends the put: a whole new file leaves the stored one as it was, and
// nothing beside it.
TEST_F(TransferTest, AFailedFlushAtASpanEndsThePutAndLeavesTheStoredFile) {
  const uint32_t h = session("CSU");
  const fs::path f = repos() / "spans.dat";
  write(f, "OLD");
  const std::string content = pattern(CC_DURABLE_SPAN + kPieceMax);
  plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1, .layers = plat::kFaultFiles, .ops = plat::kFaultFlush});
  Put p{f.string(), "", MODE_FIRST, kCreate, 0, static_cast<int16_t>((content.size() >> 16) + 1), ""};
  uint16_t rc = 0;
  size_t reached = 0;
  while (reached < content.size() && rc == 0) {
    p.data = content.substr(reached, kPieceMax);
    Bytes b = pf(h, p);
    rc = call(b);
    reached += p.data.size();
    p = Put{"", "", MODE_NEXT, 0, static_cast<int32_t>(u32(b, 376)), 0, "", u32(b, RB_OFF_ANCHOR)};
  }
  plat::fault_disarm();
  EXPECT_EQ(rc, DBE_IO_ERROR);
  EXPECT_GE(reached, CC_DURABLE_SPAN) << "the piece that reached the span's end failed";
  EXPECT_LT(reached - kPieceMax, CC_DURABLE_SPAN);
  EXPECT_EQ(read(f), "OLD");
  EXPECT_FALSE(fs::exists(f.string() + ".part"));
}

TEST_F(TransferTest, PutByGlobalNameNeedsAuthorisation) {
  catalog("Y.NEW.FIX.1");
  catalog("Y.OLD.FIX.1");
  write(repos() / "Y.OLD.FIX.1", "old");
  struct Case {
    const char* what;
    std::string user, name;
    uint8_t state;
    uint16_t rc;
    const char* message;
  } cases[] = {
      {"new file, nothing authorised", "CADM", "Y.NEW.FIX.1", 0, RB_RC_NOT_ALLOWED, "KVXRB047E"},
      {"existing file authorised on the target only", "CADM", "Y.OLD.FIX.1", 0x10, RB_RC_NOT_ALLOWED, "KVXRB046E"},
      {"existing file authorised on the server", "CADM", "Y.OLD.FIX.1", 0x80, 0, nullptr},
      {"super user", "CSU", "Y.NEW.FIX.1", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    set_cms("T1", c.name, c.state);
    const uint32_t h = session(c.user);
    const size_t from = log_size();
    Bytes b = pf(h, {"", c.name, 0, kCreate, 0, 0, "new"});
    EXPECT_EQ(call(b), c.rc) << c.what;
    if (c.message) {
      EXPECT_TRUE(logged(c.message, from)) << c.what;
    }
    EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u) << c.what;
  }
}

TEST_F(TransferTest, GetCases) {
  const uint32_t h = session("CADM");
  const fs::path f = repos() / "get.dat";
  const std::string content = pattern(5000);
  write(f, content);
  // A negative first position reads the last bytes.
  Bytes tail = gf(h, {f.string(), "", MODE_FIRST, -100, 1000});
  EXPECT_EQ(call(tail), 0);
  EXPECT_EQ(data_of(tail), content.substr(4900));
  EXPECT_TRUE(u16(tail, RB_OFF_LIST_FLAGS) & MODE_END_LIST);
  EXPECT_EQ(u32(tail, RB_OFF_ANCHOR), 0u);
  EXPECT_EQ(u32(tail, 368), 5000u);
  // A piece that ends exactly at the end of the file ends the transfer.
  Bytes exact = gf(h, {f.string(), "", MODE_FIRST, 4000, 1000});
  EXPECT_EQ(call(exact), 0);
  EXPECT_EQ(data_of(exact), content.substr(4000));
  EXPECT_TRUE(u16(exact, RB_OFF_LIST_FLAGS) & MODE_END_LIST);
  EXPECT_NE(u16(exact, 360), 0);  // the file's date
  // A piece asked from another position than where the last one ended.
  Bytes first = gf(h, {f.string(), "", MODE_FIRST, 0, 1000});
  ASSERT_EQ(call(first), 0);
  EXPECT_EQ(static_cast<int32_t>(u32(first, 372)), 1000);
  Bytes jump = gf(h, {"", "", MODE_NEXT, 3000, 500, u32(first, RB_OFF_ANCHOR)});
  EXPECT_EQ(call(jump), 0);
  EXPECT_EQ(data_of(jump), content.substr(3000, 500));
  Bytes back = gf(h, {"", "", MODE_NEXT, -10, 500, u32(first, RB_OFF_ANCHOR)});
  EXPECT_EQ(call(back), 0);
  EXPECT_EQ(data_of(back), content.substr(4990));
  EXPECT_EQ(u32(back, RB_OFF_ANCHOR), 0u);
  // A continuation without a transfer moves nothing; one with a released
  // transfer's anchor is refused.
  Bytes none = gf(h, {"", "", MODE_NEXT, 0, 500});
  EXPECT_EQ(call(none), 0);
  EXPECT_EQ(u16(none, RB_OFF_SEND_LENGTH), RB_GET_HEAD);
  Bytes released = gf(h, {"", "", MODE_NEXT, 0, 500, u32(first, RB_OFF_ANCHOR)});
  EXPECT_EQ(call(released), RB_RC_BAD_ANCHOR);
  // Reading it all in pieces gives the file.
  EXPECT_EQ(get_all(h, {f.string(), "", MODE_FIRST, 0, 777}), content);
}

TEST_F(TransferTest, GetByGlobalNameChecksKeysAndOwnTarget) {
  catalog("Z.KEY.FIX.1", 0x8);
  write(repos() / "Z.KEY.FIX.1", "k");
  catalog("Z.OWN.FIX.1");
  write(repos() / "Z.OWN.FIX.1", "own");
  const uint32_t h = session("CADM");
  Bytes key = gf(h, {"", "Z.KEY.FIX.1", MODE_FIRST, 0, 100});
  EXPECT_EQ(call(key), RB_RC_NO_DAK);
  const uint32_t own = session("COWN");
  Bytes refused = gf(own, {"", "Z.OWN.FIX.1", MODE_FIRST, 0, 100});
  EXPECT_EQ(call(refused), RB_RC_NOT_ALLOWED);
  set_cms("T1", "Z.OWN.FIX.1", 0x80);
  Bytes allowed = gf(own, {"", "Z.OWN.FIX.1", MODE_FIRST, 0, 100});
  EXPECT_EQ(call(allowed), 0);
  EXPECT_EQ(data_of(allowed), "own");
  EXPECT_EQ(cms("T1", "Z.OWN.FIX.1"), 0x90);
}

TEST_F(TransferTest, PathsOutsideTheFileAreaAreRefused) {
  const fs::path outside = dir().parent_path() / (dir().filename().string() + "-outside");
  fs::create_directories(outside);
  write(outside / "victim", "keep");
  fs::create_directory_symlink(outside, repos() / "leak");
  server_token("CLIMB", "../../" + dir().filename().string() + "-outside");
  // Catalog entries whose local names climb out (written as an old catalog
  // could hold them).
  cat_entry climb = entry("P.CLIMB.FIX.1");
  bytes::field_put(climb.local_names[0], "$(REPOSITORY)/../../" + dir().filename().string() + "-outside/victim");
  put_entry(climb);
  cat_entry token = entry("P.TOKEN.FIX.1");
  bytes::field_put(token.local_names[0], "$(REPOSITORY)/$(CLIMB)/victim");
  put_entry(token);
  for (const char* n : {"P.CLIMB.FIX.1", "P.TOKEN.FIX.1"}) set_cms("T1", n, 0x80);

  struct Case {
    const char* what;
    std::string local, name;
  } cases[] = {
      {"absolute path outside", (outside / "victim").string(), ""},
      {"..", (repos() / ".." / ".." / (dir().filename().string() + "-outside") / "victim").string(), ""},
      {"link that leads out", (repos() / "leak" / "victim").string(), ""},
      {"catalog local name", "", "P.CLIMB.FIX.1"},
      {"token value", "", "P.TOKEN.FIX.1"},
  };
  const uint32_t h = session("CSU");
  test_support::OpenWatch watch(outside.string());
  ASSERT_TRUE(watch.ok());
  for (const Case& c : cases) {
    Bytes put = pf(h, {c.local, c.name, 0, kCreate, 0, 0, "overwritten"});
    EXPECT_EQ(call(put), RB_RC_NOT_ALLOWED) << c.what;
    EXPECT_EQ(u32(put, RB_OFF_ANCHOR), 0u);
    Bytes created = pf(h, {c.local.empty() ? "" : c.local + ".new", c.name, 0, kCreate, 0, 0, "x"});
    EXPECT_EQ(call(created), RB_RC_NOT_ALLOWED) << c.what;
    Bytes get = gf(h, {c.local, c.name, MODE_FIRST, 0, 100});
    EXPECT_EQ(call(get), RB_RC_NOT_ALLOWED) << c.what;
    EXPECT_EQ(u16(get, RB_OFF_SEND_LENGTH), RB_GET_HEAD) << c.what;
    if (!c.name.empty()) {
      Bytes d = del(h, c.name);
      EXPECT_EQ(call(d), RB_RC_NOT_ALLOWED) << c.what;
      // The uncatalog check probes the stored file through the same rule.
      const size_t from = log_size();
      Bytes q = uncat(RB_QUERY_UNCAT, h, c.name);
      call(q);
      EXPECT_TRUE(logged("KVXFS034E", from)) << c.what;
    }
    EXPECT_FALSE(watch.opened()) << c.what;
    EXPECT_EQ(read(outside / "victim"), "keep") << c.what;
    watch.opened();  // the test's own read
    EXPECT_FALSE(fs::exists(outside / "victim.new")) << c.what;
  }
  fs::remove_all(outside);
}

TEST_F(TransferTest, RefusedSizeLeavesTheStoredFileAsItWas) {
  // A small file system of its own: a tmpfs in a mount namespace of a child.
  const fs::path small = repos() / "small";
  fs::create_directories(small);
  const int rc = msg_test::in_child([&] {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
    // The same ids inside, so that files are made as before.
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
    write(small / "stored", "ORIGINAL");
    msg_test::Task t("rbchild");
    own_target_pwd(t.ctx());
    Bytes on = on_block({"T1", "CSU", RB_CLIENT_CLI});
    if (rb_api_h(t.ctx(), on.data()) != 0) return 10;
    const uint32_t h = u32(on, RB_OFF_HANDLE);
    // Three units (196608 bytes) cannot fit: refused before the truncating
    // open.
    Bytes b = pf(h, {(small / "stored").string(), "", MODE_FIRST, kCreate, 0, 3, "new data"});
    if (rb_api_h(t.ctx(), b.data()) != DBE_DISK_FULL) return 11;
    if (u32(b, RB_OFF_ANCHOR) != 0) return 12;
    if (read(small / "stored") != "ORIGINAL") return 13;
    // Fewer units than the file holds beyond the position need no space.
    Bytes fits = pf(h, {(small / "stored").string(), "", 0, CO_O_WRONLY, 0, 0, "NEW"});
    bytes::store16le(fits.data() + RB_OFF_RC, 0);
    if (rb_api_h(t.ctx(), fits.data()) != 0) return 14;
    if (read(small / "stored") != "NEWGINAL") return 15;
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(logged("KVXRB134E"));
}

TEST_F(TransferTest, DeleteStoredFile) {
  struct Case {
    const char* what;
    std::string user;
    uint8_t own_state, other_state;
    uint16_t override_flag;
    bool stored;
    uint16_t rc;
    bool removed;
  } cases[] = {
      {"removed on every target", "CADM", 0x80, 6, 0, true, 0, true},
      {"reboot pending elsewhere", "CADM", 0x80, 9, 0, true, 0, true},
      {"installed elsewhere", "CADM", 0x80, 3, 0, true, RB_RC_INSTALLED, false},
      {"installed, override without super user", "CADM", 0x80, 3, 1, true, RB_RC_NOT_AUTH, false},
      {"installed, override by super user", "CSU", 0x80, 3, 1, true, 0, true},
      {"install in progress blocks even the override", "CSU", 0x80, 1, 1, true, RB_RC_INSTALL_IP, false},
      {"not authorised on the server", "CADM", 0x10, 6, 0, true, RB_RC_NOT_ALLOWED, false},
      {"already gone", "CADM", 0x80, 6, 0, false, CO_RC_FILE_NOT_FOUND, false},
      {"another target's status unreadable", "CSU", 0x80, 3, 1, true, RB_RC_INTERNAL, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "DEL.F" + std::to_string(n++) + ".FIX.1";
    catalog(name);
    if (c.stored) write(repos() / name, "x");
    set_cms("T1", name, c.own_state);
    set_cms("T3", name, c.other_state);
    if (c.rc == RB_RC_INTERNAL) damage_cms("T3");
    const uint32_t h = session(c.user);
    Bytes b = del(h, name, c.override_flag);
    EXPECT_EQ(call(b), c.rc) << c.what;
    EXPECT_EQ(fs::exists(repos() / name), c.stored && !c.removed) << c.what;
    EXPECT_TRUE(catalogued(name)) << c.what;
  }
}

}  // namespace
