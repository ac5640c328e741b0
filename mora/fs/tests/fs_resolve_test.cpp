// Fetch and change-management names resolved against fixture entries whose
// files have modification times set by the test, under a fixed time zone
// (three hours east of UTC, no daylight saving): the file's local date is a
// day later than its UTC date.
#include <sys/time.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mora/fs/tests/fs_testenv.h"

namespace {

using fs_test::FsTest;
namespace fs = std::filesystem;

constexpr uint8_t kDate = FS_ATTR_AUTO | FS_ATTR_DATE;
constexpr uint8_t kTime = FS_ATTR_AUTO | FS_ATTR_TIME;
constexpr time_t kModified = 862525800;  // 1997-05-01 22:30:00 UTC: 1997-05-02 01:30:00 here

class FsResolve : public FsTest {
 protected:
  // POSIX counts zone offsets westward, so FST-3 lies three hours ahead of UTC, and 22:30 on May 1
  // becomes 01:30 on May 2. A conversion that used UTC would therefore get the day wrong as well
  // as the hour.
  void SetUp() override {
    ::setenv("TZ", "FST-3", 1);
    ::tzset();
    // Runs after the zone is set, so that the base set-up already works in local time of that
    // zone.
    FsTest::SetUp();
  }
  // A file with the fixed modification time.
  std::string dated_file(const std::string& leaf) const {
    fs::path p = dir() / leaf;
    msg_test::write_file(p, "data");
    // The first value is the access time and the second the modification time. Both have zero
    // microseconds, so the time falls exactly on H01M30S00.
    struct timeval times[2] = {{kModified, 0}, {kModified, 0}};
    EXPECT_EQ(::utimes(p.c_str(), times), 0);
    return p.string();
  }
  FS_OBJ_PARM parm(const std::string& fetch) const {
    FS_OBJ_PARM p;
    // Clears the whole record, padding included, because a later test compares two records byte by
    // byte.
    std::memset(&p, 0, sizeof p);
    p.fetch_name = glob(fetch);
    // A store name and kind unlike anything the tests catalogue, so that a replacement by the
    // resolver can be seen.
    p.store_name = glob("OTHER.NAME");
    p.store_kind = FS_NAME_AS_GIVEN;
    return p;
  }
  // The name is resolved in place: the returned string is what the call left in g, and the sense
  // code goes out through the pointer.
  std::string resolve_cm(const std::string& name, uint32_t* sense, uint16_t single = 0) const {
    dc_glob g = glob(name);
    *sense = fs_resolve_cm(ctx(), &g, single);
    return dotted(g);
  }
  std::string report(const std::string& name) const {
    dc_glob g = glob(name);
    fs_report_cm(ctx(), &g, 0);
    return dotted(g);
  }
};

TEST_F(FsResolve, FetchNameTakesTheCataloguedNameAndItsDateCondition) {
  put("F.&DATE", {0, kDate});
  // The requested value meets the &DATE token of the entry. It moves into fs_date as a condition,
  // while both names take the catalogued form with the token.
  FS_OBJ_PARM p = parm("F.Y1997M05D02");
  ASSERT_EQ(fs_resolve_fetch(ctx(), &p, 0), 0);
  EXPECT_EQ(p.fetch_flags, FS_FETCH_DATE);
  EXPECT_EQ(p.store_flags, FS_STORE_DATE);
  EXPECT_EQ(p.fs_date.year, 1997);
  EXPECT_EQ(p.fs_date.month, 5);
  EXPECT_EQ(p.fs_date.day, 2);
  EXPECT_EQ(dotted(p.fetch_name), "F.&DATE");
  EXPECT_EQ(dotted(p.store_name), "F.&DATE");
  EXPECT_EQ(p.store_kind, FS_NAME_RESOLVE);
}

TEST_F(FsResolve, RequestTokensTakeTheValuesOfTheCataloguedName) {
  put("G.Y1997M05D02.H01M30S00", {0, kDate, kTime});
  // The reverse of the test above: the tokens are in the request and the values in the catalogued
  // name, so the date and time are taken from the entry and the fetch name becomes the entry's
  // name.
  FS_OBJ_PARM p = parm("G.&DATE.&TIME");
  ASSERT_EQ(fs_resolve_fetch(ctx(), &p, 0), 0);
  EXPECT_EQ(p.fetch_flags, FS_FETCH_DATE | FS_FETCH_TIME);
  EXPECT_EQ(p.store_flags, FS_STORE_DATE | FS_STORE_TIME);
  EXPECT_EQ(p.fs_date.year, 1997);
  EXPECT_EQ(p.fs_date.day, 2);
  EXPECT_EQ(p.fs_time.hour, 1);
  EXPECT_EQ(p.fs_time.minute, 30);
  EXPECT_EQ(dotted(p.fetch_name), "G.Y1997M05D02.H01M30S00");
}

TEST_F(FsResolve, ServerTokenIsRefusedWhereNotAllowedYetTheNamesAreReplaced) {
  put("S.&SERVER.X");
  FS_OBJ_PARM p = parm("S.&SERVER.X");
  // The last argument decides whether &SERVER is allowed: 0 refuses it, 1 lets the same request
  // through.
  EXPECT_EQ(fs_resolve_fetch(ctx(), &p, 0), FS_RC_SRV_TGT);
  EXPECT_EQ(dotted(p.store_name), "S.&SERVER.X");
  EXPECT_EQ(p.store_kind, FS_NAME_RESOLVE);
  // The refused call has already changed the store name and kind, so the second call starts from a
  // new record.
  p = parm("S.&SERVER.X");
  EXPECT_EQ(fs_resolve_fetch(ctx(), &p, 1), 0);
}

TEST_F(FsResolve, FailedLookupLeavesTheRecordUnchanged) {
  put("F.A");
  // The copy is taken before the call, and the comparison below covers every byte, not just the
  // names.
  FS_OBJ_PARM p = parm("N.O"), before = p;
  EXPECT_EQ(fs_resolve_fetch(ctx(), &p, 0), FS_RC_NO_MATCH);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
}

TEST_F(FsResolve, ChangeManagementNameMustMatchTheFilesDateAndTime) {
  put("C.&DATE.&TIME", {0, kDate, kTime}, dated_file("c.dat"));
  // This entry points to a file that is never created, so there is no modification time to compare
  // with and the name is refused.
  put("M.&DATE", {0, kDate}, (dir() / "missing.dat").string());
  struct Case {
    const char* name;
    uint32_t sense;
    const char* after;
  } cases[] = {
      {"C.Y1997M05D02.H01M30S00", 0, "C.&DATE.&TIME"},
      {"C.Y1997M05D02", FS_SENSE_CM_DATE, "C.Y1997M05D02"},      // a shorter name matches nothing
      {"C.Y1997M05D01.H01M30S00", FS_SENSE_CM_DATE, "C.Y1997M05D01.H01M30S00"},  // the UTC date
      {"C.Y1997M05D02.H01M30S01", FS_SENSE_CM_DATE, "C.Y1997M05D02.H01M30S01"},
      {"M.Y1997M05D02", FS_SENSE_CM_DATE, "M.Y1997M05D02"},      // no file
      {"C.&DATE.&TIME", 0, "C.&DATE.&TIME"},                    // no values: unchanged
  };
  for (const auto& c : cases) {
    // Starts at 1, which no case expects, so that a sense of 0 shows that the call really set it.
    uint32_t sense = 1;
    EXPECT_EQ(resolve_cm(c.name, &sense), c.after) << c.name;
    EXPECT_EQ(sense, c.sense) << c.name;
  }
  uint32_t sense = 1;
  EXPECT_EQ(resolve_cm("ONE", &sense), "ONE");  // cannot be expanded, has no values: 0
  EXPECT_EQ(sense, 0u);
}

TEST_F(FsResolve, ReportNameGetsTheFilesDateAndTime) {
  put("C.&DATE.&TIME", {0, kDate, kTime}, dated_file("c.dat"));
  // Without a file the tokens are still replaced, but with zeros in every date and time field.
  put("M.&DATE.&TIME", {0, kDate, kTime}, (dir() / "missing.dat").string());
  EXPECT_EQ(report("C.&DATE.&TIME"), "C.Y1997M05D02.H01M30S00");
  EXPECT_EQ(report("M.&DATE.&TIME"), "M.Y0000M00D00.H00M00S00");
  // A name without tokens comes back as it was given.
  EXPECT_EQ(report("C.X"), "C.X");
}

}  // namespace
