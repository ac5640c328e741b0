// The store's checks before anything changes (replace action x the file
// there or not x a delete part x the date and time options x the storage
// states), the statuses and senses they report, the names placed through
// the drive table, and a state that no step writes.
#include <pwd.h>

#include "agent/tests/cmps_cf_testenv.h"

namespace cmps_test {
namespace {

class CmpsStoreTest : public CmpsFileTest {};

// The local name of "APP.NEW" is C:\apps\new.dat; "APP.OLD" is C:\apps\old.dat.
TEST_F(CmpsStoreTest, ChecksOfTheFirstStateAsATable) {
  catalogue("APP.NEW", "C:\\apps\\new.dat");
  catalogue("APP.OLD", "C:\\apps\\old.dat");
  catalogue("APP.SAME", "C:\\apps\\new.dat");
  catalogue("APP.ZIP", "C:\\apps\\new.dat", 1);
  const fs::path target = c("apps/new.dat");
  const fs::path old = c("apps/old.dat");
  enum Files { none = 0, target_there = 1, old_there = 2, both = 3 };
  struct Case {
    const char* what;
    uint16_t action;
    int files;
    const char* delete_name;  // the delete part, or none
    uint8_t delete_opts;
    uint8_t store_opts;
    const char* store_name;
    uint16_t storage;
    std::string cm;
    uint16_t store_status, delete_status, failed_part;
    const char* message;
  };
  const Case cases[] = {
      {"replace, missing", 1, none, nullptr, 0, 0, "APP.NEW", 0, "2 089A/0001", 3, 4, 3, "KVXCM123E"},
      {"replace, there", 1, target_there, nullptr, 0, 0, "APP.NEW", 0, "0 0000/0000", 2, 4, 1, nullptr},
      {"create, there", 2, target_there, nullptr, 0, 0, "APP.NEW", 0, "2 089E/0001", 3, 4, 3, "KVXCM124E"},
      {"create, there, store option", 2, target_there, nullptr, 0, 0x10, "APP.NEW", 0, "2 089E/0002", 3, 4, 3,
       "KVXCM124E"},
      {"create, missing", 2, none, nullptr, 0, 0, "APP.NEW", 0, "0 0000/0000", 2, 4, 1, nullptr},
      {"either, there", 3, target_there, nullptr, 0, 0, "APP.NEW", 0, "0 0000/0000", 2, 4, 1, nullptr},
      {"either, missing", 3, none, nullptr, 0, 0, "APP.NEW", 0, "0 0000/0000", 2, 4, 1, nullptr},
      {"either, there, date differs", 3, target_there, nullptr, 0x01, 0, "APP.NEW", 0, "2 089A/0001", 3, 4, 3,
       "KVXCM160E"},
      {"either, there, date holds, time differs", 3, target_there, nullptr, 0x03, 0, "APP.NEW", 0, "2 089A/0001", 3,
       4, 3, "KVXCM161E"},
      {"replace, delete part missing", 1, target_there, "APP.OLD", 0, 0, "APP.NEW", 0, "2 089A/0001", 0, 3, 2,
       "KVXCM123E"},
      {"create, delete part there", 2, old_there, "APP.OLD", 0, 0, "APP.NEW", 0, "0 0000/0000", 2, 2, 1, nullptr},
      {"create, delete part, both there", 2, both, "APP.OLD", 0, 0, "APP.NEW", 0, "2 089E/0001", 3, 0, 3,
       "KVXCM124E"},
      {"replace in place: the delete part removes it", 1, target_there, "APP.SAME", 0, 0, "APP.NEW", 0,
       "0 0000/0000", 2, 2, 1, nullptr},
      {"delete part, its date differs", 1, both, "APP.OLD", 0x01, 0, "APP.NEW", 0, "2 089A/0001", 0, 3, 2,
       "KVXCM160E"},
      {"stored compressed, catalogued plain", 3, none, nullptr, 0, 0, "APP.NEW", 1, "2 085A/0000", 3, 4, 3,
       "KVXCM602E"},
      {"stored plain, catalogued compressed", 3, none, nullptr, 0, 0, "APP.ZIP", 2, "2 085A/0000", 3, 4, 3,
       "KVXCM602E"},
      {"not in the catalog", 3, none, nullptr, 0, 0, "APP.NONE", 0, "2 089A/0001", 3, 4, 3, "KVXCM123E"},
      {"delete part not in the catalog", 3, none, "APP.NONE", 0, 0, "APP.NEW", 0, "2 089A/0001", 0, 3, 2,
       "KVXCM123E"},
  };
  uint16_t token = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(dir() / "c" / "apps");
    if (k.files & target_there) put(target, "old contents");
    if (k.files & old_there) put(old);
    for (const fs::path& p : {target, old})
      if (fs::exists(p)) stamp(p);
    const size_t logged_before = k.message ? count_in_log(k.message) : 0;
    FileReq req(STORE_REQ, token++);
    req.store(cm(), k.store_name).word(FS_REPLACE_ACTION, k.action).word(FS_STORAGE_STATE, k.storage);
    req.opt(DN_DELETE_OPTS, k.delete_opts).opt(DN_STORE_OPTS, k.store_opts);
    req.date(DN_DEL_DATE, 2020, 5, k.delete_opts == 0x03 ? 17 : 18).time(DN_DEL_TIME, 10, 20, 31);
    if (k.delete_name) req.remove(cm(), k.delete_name);
    const Outcome o = run(req);
    EXPECT_EQ(o.cm, k.cm);
    EXPECT_EQ(o.store_status, k.store_status);
    EXPECT_EQ(o.delete_status, k.delete_status);
    EXPECT_EQ(o.failed_part, k.failed_part);
    EXPECT_EQ(o.fs_failed, k.cm[0] == '0' ? 2 : 1);
    if (k.message) {
      EXPECT_EQ(count_in_log(k.message), logged_before + 1);
    }
    if (k.cm[0] == '0') {
      // An empty data_file stores an empty file; a delete part took the old one.
      ASSERT_TRUE(fs::exists(target));
      EXPECT_EQ(fs::file_size(target), 0u);
      if (k.delete_name && std::string(k.delete_name) == "APP.OLD") {
        EXPECT_FALSE(fs::exists(old));
      }
    } else if (k.files & target_there) {
      EXPECT_EQ(msg_test::read_file(target), "old contents") << "a failed check changes nothing";
    }
  }
}

TEST_F(CmpsStoreTest, UncataloguedStoreLeavesTheNamesPartAlone) {
  // The request's own catalog entry names the file; nothing is asked of the
  // server, and a failure marks only fs_failed.
  for (uint16_t action : {1, 2}) {
    SCOPED_TRACE(action);
    FileReq req(STORE_REQ, action);
    req.uncatalogued().entry(Entry(cm(), "X", "D:\\plain\\file.txt")).word(FS_REPLACE_ACTION, action);
    if (action == 2) put(dir() / "d" / "plain" / "file.txt");
    const Outcome o = run(req);
    EXPECT_EQ(o.cm, action == 1 ? "2 089A/0001" : "2 089E/0001");
    EXPECT_EQ(o.store_status, 0);
    EXPECT_EQ(o.fetch_status, 0);
    EXPECT_EQ(o.failed_part, 1);
    EXPECT_EQ(o.fs_failed, 1);
  }
  EXPECT_EQ(peer().count(rb_code('Q', 'C')), 0u);
  FileReq ok(STORE_REQ, 9);
  ok.uncatalogued().entry(Entry(cm(), "X", "D:\\plain\\new.txt")).word(FS_REPLACE_ACTION, 3);
  const Outcome o = run(ok);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(o.store_status, 0) << "uncatalogued: no status is written";
  EXPECT_TRUE(fs::exists(dir() / "d" / "plain" / "new.txt"));
}

TEST_F(CmpsStoreTest, NamesArePlacedThroughTheDriveTableAndStayInside) {
  struct Case {
    const char* local;
    fs::path expect;  // empty: the request fails
  } cases[] = {
      {"C:\\apps\\a.dat", dir() / "c/apps/a.dat"},
      {"d:/data/b.dat", dir() / "d/data/b.dat"},
      {"\\root\\c.dat", dir() / "c/root/c.dat"},             // no drive: drive C
      {"C:\\..\\..\\escape.dat", dir() / "c/escape.dat"},    // ".." stays inside the drive
      {"E:\\unmapped.dat", {}},
  };
  uint16_t token = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.local);
    catalogue("APP.PLACE", k.local);
    FileReq req(STORE_REQ, token++);
    req.store(cm(), "APP.PLACE").word(FS_REPLACE_ACTION, 3);
    const Outcome o = run(req);
    if (k.expect.empty()) {
      EXPECT_EQ(o.cm, "2 089A/0001");
      EXPECT_EQ(o.store_status, 3);
    } else {
      EXPECT_EQ(o.cm, "0 0000/0000");
      EXPECT_TRUE(fs::exists(k.expect));
    }
  }
  EXPECT_FALSE(fs::exists(dir() / "escape.dat"));
}

TEST_F(CmpsStoreTest, UnresolvedTokenAndAnIOErrorOfTheCheck) {
  catalogue("APP.TOK", "C:\\$(NOSUCHTOKEN)\\x.dat");
  FileReq tok(STORE_REQ, 1);
  tok.store(cm(), "APP.TOK").word(FS_REPLACE_ACTION, 3);
  Outcome o = run(tok);
  EXPECT_EQ(o.cm, "2 0838/0040");
  EXPECT_EQ(o.store_status, 3);
  EXPECT_EQ(o.fetch_status, 2);
  EXPECT_EQ(count_in_log("KVXCM024E"), 1u);
  // A name whose existence cannot be told (a link to itself): replace or
  // either ends at once with the file error and the state kept; create
  // reports the I/O error of its check.
  fs::create_directories(c("apps"));
  fs::create_symlink("loop", c("apps/loop"));
  catalogue("APP.LOOP", "C:\\apps\\loop\\f");
  struct Case {
    uint16_t action;
    std::string cm;
    uint16_t minst;
  } cases[] = {{3, "2 0879/0001", 0}, {2, "2 0879/0001", CM_MINST_COMPLETE}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.action);
    FileReq req(STORE_REQ, static_cast<uint16_t>(10 + k.action));
    req.store(cm(), "APP.LOOP").word(FS_REPLACE_ACTION, k.action);
    o = run(req);
    EXPECT_EQ(o.cm, k.cm);
    EXPECT_EQ(w()->rrs.minst, k.minst);
    EXPECT_EQ(o.store_status, k.minst == 0 ? 0 : 3) << "the names part untouched when the check cannot be made";
  }
  EXPECT_EQ(count_in_log("KVXCM173E"), 1u);
}

TEST_F(CmpsStoreTest, AStateNoStepWritesEndsTheRequest) {
  // A resumed request whose saved state is not one of the store's.
  catalogue("APP.NEW", "C:\\apps\\new.dat");
  FileReq req(STORE_REQ, 1);
  req.store(cm(), "APP.NEW").word(FS_REPLACE_ACTION, 3);
  leave_in_state(req, 42);
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "2 0838/0024");
  EXPECT_EQ(o.store_status, 3);
  EXPECT_EQ(w()->rrs.minst, CM_MINST_COMPLETE);
  EXPECT_GE(count_in_log("KVXCM010E"), 1u);
}

// OS USER "*": the request's user owns what the store makes and is the
// subject of its access checks.
class CmpsStoreAsUserTest : public CmpsFileTest {
 protected:
  std::string extra_cfg() const override { return "OS USER: *\n"; }
};

TEST_F(CmpsStoreAsUserTest, TheRequestsUserOwnsWhatIsMadeAndIsChecked) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other owners need the superuser";
  struct passwd* daemon_pw = getpwnam("daemon");
  ASSERT_NE(daemon_pw, nullptr);
  catalogue("APP.NEW", "C:\\made\\sub\\new.dat");
  FileReq req(STORE_REQ, 1);
  req.store(cm(), "APP.NEW").word(FS_REPLACE_ACTION, 3);
  std::memset(req.rec.data() + CMPS_RQ_REQID, 0, 16);
  req.Req::text(CMPS_RQ_REQID, "daemon");
  Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  for (const fs::path& p : {c("made"), c("made/sub"), c("made/sub/new.dat")}) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, daemon_pw->pw_uid) << p;
  }
  // A file the user may not write, and a user without an account here.
  put(c("made/sub/root.dat"));
  ASSERT_EQ(chown(c("made/sub/root.dat").c_str(), 0, 0), 0);
  catalogue("APP.ROOT", "C:\\made\\sub\\root.dat");
  struct Case {
    const char* user;
    const char* name;
  } cases[] = {{"daemon", "APP.ROOT"}, {"alice", "APP.NEW"}};
  uint16_t token = 2;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.user);
    FileReq denied(STORE_REQ, token++);
    denied.store(cm(), k.name).word(FS_REPLACE_ACTION, 3);
    std::memset(denied.rec.data() + CMPS_RQ_REQID, 0, 16);
    denied.Req::text(CMPS_RQ_REQID, k.user);
    o = run(denied);
    EXPECT_EQ(o.cm, "2 08A5/0002") << "access denied";
    EXPECT_EQ(o.store_status, 3);
  }
  EXPECT_EQ(msg_test::read_file(c("made/sub/root.dat")), "old");
  // A 16-character user fills its field without a terminator.
  FileReq sixteen(STORE_REQ, 9);
  sixteen.store(cm(), "APP.NEW").word(FS_REPLACE_ACTION, 3);
  sixteen.Req::text(CMPS_RQ_REQID, "abcdefghijklmnop");
  o = run(sixteen);
  EXPECT_EQ(o.cm, "2 08A5/0002") << "no such account, and no read past the field";
}

}  // namespace
}  // namespace cmps_test
