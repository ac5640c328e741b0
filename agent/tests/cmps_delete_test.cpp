// The delete and the fetch's checks: the trial open as the request's user
// (a directory and a read-only file fail it), the date and time returned
// to the server, a file gone by the time of the delete, uncatalogued names,
// and what a catalogued request asks of the server.
#include "agent/tests/cmps_cf_testenv.h"

namespace cmps_test {
namespace {

// Sends delete and fetch requests through a whole run and compares the senses, statuses and failed
// part of the outcome with what is left on disk. Catalogued deletes need an entry set up with
// catalogue() first, because the run asks the server for it; uncatalogued names and fetches must
// manage without that query. Each request within a test takes a new token.
class CmpsDeleteTest : public CmpsFileTest {
 protected:
  FileReq del(uint16_t token, const std::string& dotted) {
    FileReq req(DELETE_REQ, token);
    req.remove(cm(), dotted);
    return req;
  }
};

TEST_F(CmpsDeleteTest, DeleteReturnsTheDateAndTimeAndRemovesTheFile) {
  catalogue("APP.OLD", "C:\\apps\\old.dat");
  put(c("apps/old.dat"));
  // Gives the file the known time 2020-05-17 10:20:30, which the returned fields are checked
  // against.
  stamp(c("apps/old.dat"));
  FileReq req = del(1, "APP.OLD");
  req.opt(DN_DELETE_OPTS, FS_RETURN_DATE | FS_RETURN_TIME);
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(o.delete_status, 2);
  EXPECT_FALSE(fs::exists(c("apps/old.dat")));
  const uint8_t* n = o.names();
  // The year is a little-endian 16-bit value followed by one byte each for month and day, so
  // 2020-05-17 is E4 07 05 11. The time is three single bytes.
  EXPECT_EQ(bytes::load16le(n + DN_DEL_DATE), 2020);
  EXPECT_EQ(n[DN_DEL_DATE + 2], 5);
  EXPECT_EQ(n[DN_DEL_DATE + 3], 17);
  EXPECT_EQ(n[DN_DEL_TIME], 10);
  EXPECT_EQ(n[DN_DEL_TIME + 1], 20);
  EXPECT_EQ(n[DN_DEL_TIME + 2], 30);
  EXPECT_EQ(peer().count(rb_code('Q', 'C')), 1u) << "a catalogued delete asks the server for the entry";
}

TEST_F(CmpsDeleteTest, TrialOpenAndExistenceChecks) {
  catalogue("APP.X", "C:\\apps\\x");
  // A missing file and a differing date share the senses 089A/0001 and are told apart by their
  // messages; a directory and a read-only file both fail the trial open with 0879/0001.
  struct Case {
    const char* what;
    int kind;  // 0 none, 1 file, 2 directory, 3 read-only file
    uint8_t opts;
    std::string cm;
    const char* message;
  } cases[] = {
      {"missing", 0, 0, "2 089A/0001", "KVXCM123E"},
      {"a directory", 2, 0, "2 0879/0001", "KVXCM173E"},
      {"read-only", 3, 0, "2 0879/0001", "KVXCM173E"},
      {"date differs", 1, FS_MATCH_DATE, "2 089A/0001", "KVXCM160E"},
      {"date and time hold", 1, FS_MATCH_DATE | FS_MATCH_TIME, "0 0000/0000", nullptr},
  };
  uint16_t token = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Clears what the previous case left, since failing cases keep their file or directory.
    fs::remove_all(dir() / "c" / "apps");
    const fs::path x = c("apps/x");
    if (k.kind == 2) fs::create_directories(x);
    if (k.kind == 1 || k.kind == 3) put(x);
    if (k.kind == 3) fs::permissions(x, fs::perms::owner_read | fs::perms::group_read);
    if (k.kind == 1) stamp(x);
    // The log grows over the cases and KVXCM173E is expected twice, so each case must add exactly
    // one message, not merely find one.
    const size_t before = k.message ? count_in_log(k.message) : 0;
    FileReq req = del(token++, "APP.X");
    // The file is stamped the 17th. The case with FS_MATCH_DATE alone sends the 16th and must
    // fail; with both flags the comparison is false, the 17th is sent and the match holds.
    req.opt(DN_DELETE_OPTS, k.opts).date(DN_DEL_DATE, 2020, 5, k.opts == FS_MATCH_DATE ? 16 : 17);
    req.time(DN_DEL_TIME, 10, 20, 30);
    const Outcome o = run(req);
    EXPECT_EQ(o.cm, k.cm);
    if (k.message) {
      EXPECT_EQ(count_in_log(k.message), before + 1);
      EXPECT_EQ(o.delete_status, 3);
      EXPECT_EQ(o.failed_part, 2);
      EXPECT_TRUE(k.kind == 0 || fs::exists(x)) << "nothing deleted";
    } else {
      EXPECT_EQ(o.delete_status, 2);
      EXPECT_FALSE(fs::exists(x));
    }
  }
  const std::string l = log();
  const size_t at = l.find("KVXCM173E");
  ASSERT_NE(at, std::string::npos);
  // The first KVXCM173E comes from the directory case. The search is cut at the end of that line,
  // so a 2107 elsewhere in the log does not count.
  EXPECT_NE(l.substr(at, l.find('\n', at) - at).find("2107"), std::string::npos) << l.substr(at, 200);
}

TEST_F(CmpsDeleteTest, AFileGoneByTheTimeOfTheDeleteCountsAsDeleted) {
  // The process was stopped after the checks and the file went away.
  catalogue("APP.OLD", "C:\\apps\\old.dat");
  FileReq req = del(1, "APP.OLD");
  // The file is never created. A run from the start would fail its checks with 089A/0001, as the
  // "missing" case does; resumed at MS_PREPARE, the request is past them and the delete finds
  // nothing to do.
  leave_in_state(req, MS_PREPARE);
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(o.delete_status, 2);
}

TEST_F(CmpsDeleteTest, UncataloguedNamesHaveTheirTokensAndLeaveTheStatusesAlone) {
  put(dir() / "d" / "ws1" / "f.txt");
  FileReq ok(DELETE_REQ, 1);
  // $(TARGET) becomes ws1, so the name leads to the file put at d/ws1/f.txt.
  ok.uncatalogued().text(DN_UNCAT_FILE, "D:\\$(TARGET)\\f.txt");
  Outcome o = run(ok);
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_FALSE(fs::exists(dir() / "d" / "ws1" / "f.txt"));
  EXPECT_EQ(o.delete_status, FS_NO_DELETE) << "as the request had it";
  // Same name again under a new token: the first request removed the file, so this one fails its
  // existence check.
  FileReq missing(DELETE_REQ, 2);
  missing.uncatalogued().text(DN_UNCAT_FILE, "D:\\$(TARGET)\\f.txt");
  o = run(missing);
  EXPECT_EQ(o.cm, "2 089A/0001");
  EXPECT_EQ(o.delete_status, FS_NO_DELETE);
  // Part 1 here, where a catalogued delete reports part 2.
  EXPECT_EQ(o.failed_part, 1);
  EXPECT_EQ(o.fs_failed, 1);
  EXPECT_EQ(peer().count(rb_code('Q', 'C')), 0u);
}

TEST_F(CmpsDeleteTest, FetchChecksAskTheServerNothing) {
  // A catalogued fetch takes its name from the request's catalog entry; its
  // checks fail as the delete's do.
  struct Case {
    const char* what;
    int kind;  // 0 none, 2 directory, 3 read-only
    std::string cm;
  } cases[] = {{"missing", 0, "2 089A/0001"}, {"a directory", 2, "2 0879/0001"}, {"read-only", 3, "2 0879/0001"}};
  uint16_t token = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(dir() / "c" / "apps");
    const fs::path x = c("apps/x");
    if (k.kind == 2) fs::create_directories(x);
    if (k.kind == 3) {
      put(x);
      fs::permissions(x, fs::perms::owner_read);
    }
    FileReq req(FETCH_REQ, token++);
    // The entry travels inside the request, which is why the count of catalog queries at the end
    // must be zero over all three cases.
    req.fetch(cm(), "APP.X").entry(Entry(cm(), "APP.X", "C:\\apps\\x"));
    const Outcome o = run(req);
    EXPECT_EQ(o.cm, k.cm);
    EXPECT_EQ(o.fetch_status, 3);
    // A failed fetch reports part 4, though its senses equal those of the delete.
    EXPECT_EQ(o.failed_part, 4);
  }
  EXPECT_EQ(peer().count(rb_code('Q', 'C')), 0u);
}

}  // namespace
}  // namespace cmps_test
