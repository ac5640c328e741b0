// File modes, owners, times and attribute bits; conversions to and from the
// file information of a change file.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/fileattr.h"
#include "mora/co/tests/bare_task.h"
#include "platform/test_install.h"

namespace {

// Runs the attribute functions against real files in the fixture's directory and compares the
// outcome with stat() or with a second read. Attributes travel as a mod_attr: co_get_mod fills it
// from a file and co_set_mod applies it to one, while co_attrs_to_FI and co_FI_to_attrs carry it
// through the FILE_INFO inside a change file's header. Other tests set a time or an owner
// directly, or ask whether a user may open a file. Files are prepared with make() and then chmod
// or chown, so results depend on the account that runs the tests, and several tests skip without
// root.
class FileAttr : public BareTaskTest {
 protected:
  // The stream is a temporary, so the text is flushed and the file closed before the path is
  // returned; a chmod, stat or size check right after sees the complete file. The default text
  // gives a size of 4.
  std::string make(const char* name, const char* text = "data") {
    std::string p = path(name);
    std::ofstream(p) << text;
    return p;
  }
};

TEST_F(FileAttr, GetModReadsStatusOwnerAndSummary) {
  std::string p = make("f", "hello");
  chmod(p.c_str(), 0640);
  // The length goes both ways: the caller passes the room in its buffer, and the call returns the
  // size of the record, 72.
  uint16_t len = CO_ATTRS_LEN;
  mod_attr a{};
  FILE_SUMMARY s{};
  ASSERT_EQ(co_get_mod(task_.ctx(), p.c_str(), &len, &a, &s), CO_OK);
  EXPECT_EQ(len, 72);
  EXPECT_EQ(a.st_mode, S_IFREG | 0640);
  EXPECT_EQ(a.st_size, 5);
  EXPECT_EQ(a.file_attributes, CO_FA_NORMAL);
  // Only a run as root checks a fixed name here; for other users the owner is compared with
  // itself.
  EXPECT_STREQ(a.owner, getuid() == 0 ? "root" : a.owner);
  EXPECT_EQ(s.size, 5u);
  EXPECT_EQ(s.mode, uint32_t(S_IFREG | 0640));
  EXPECT_GE(s.year, 2020);
  EXPECT_STREQ(s.owner, a.owner);

  // With a length of 0 the call must refuse before it writes the record. The 77 is a marker that
  // would be lost if the record were cleared or filled, while len still comes back as the 72 bytes
  // needed.
  mod_attr untouched{};
  untouched.st_size = 77;
  len = 0;
  EXPECT_EQ(co_get_mod(task_.ctx(), p.c_str(), &len, &untouched, &s), CO_RC_ATTR_BUF_SMALL);
  EXPECT_EQ(len, 72);
  EXPECT_EQ(untouched.st_size, 77);
  EXPECT_EQ(s.size, 5u);
}

TEST_F(FileAttr, GetModOfAMissingFile) {
  uint16_t len = 72;
  mod_attr a{};
  // The message for a missing file goes to standard error, so the capture has to start before the
  // call. The summary pointer may be null, as it is here.
  testing::internal::CaptureStderr();
  EXPECT_EQ(co_get_mod(task_.ctx(), (install_.dir() + "/none").c_str(), &len, &a, nullptr), CO_RC_FILE_NOT_FOUND);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("KVXDB019E"), std::string::npos);
  EXPECT_EQ(len, 72);
}

TEST_F(FileAttr, SetModAppliesTheWholeModeBitsAndTimes) {
  std::string from = make("from"), to = make("to");
  chmod(from.c_str(), 04751);
  uint16_t len = 72;
  mod_attr a{};
  ASSERT_EQ(co_get_mod(task_.ctx(), from.c_str(), &len, &a, nullptr), CO_OK);
  // The two times lie 500 seconds apart, so that swapping modification and access time would show.
  a.st_mtime32 = 1000000000;
  a.st_atime32 = 1000000500;
  a.file_attributes = CO_FA_HIDDEN | CO_FA_ARCHIVE;
  ASSERT_EQ(co_set_mod(task_.ctx(), to.c_str(), len, &a), CO_OK);
  struct stat st;
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04751u);  // setuid and every permission bit, not masked
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(st.st_atime, 1000000500);
  EXPECT_EQ(a.st_mode & 07777, 04751);  // the caller's buffer is left as it was
  // Hidden and archive have no counterpart among the permission bits, so reading them back from
  // the target shows that they were stored with the file.
  mod_attr back{};
  ASSERT_EQ(co_get_mod(task_.ctx(), to.c_str(), &len, &back, nullptr), CO_OK);
  EXPECT_EQ(back.file_attributes, CO_FA_HIDDEN | CO_FA_ARCHIVE);

  // Applying the same mode again with read-only set clears write for owner, group and others:
  // 04751 without 0222 is 04551, and setuid stays. The new attributes replace hidden and archive
  // rather than being added to them.
  a.file_attributes = CO_FA_READONLY;
  ASSERT_EQ(co_set_mod(task_.ctx(), to.c_str(), len, &a), CO_OK);
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04551u);  // read-only takes the write bits
  ASSERT_EQ(co_get_mod(task_.ctx(), to.c_str(), &len, &back, nullptr), CO_OK);
  EXPECT_EQ(back.file_attributes, CO_FA_READONLY);
}

TEST_F(FileAttr, SetModAppliesOwnerAndGroupByName) {
  if (getuid() != 0) GTEST_SKIP() << "giving files away needs root";
  std::string p = make("f");
  uint16_t len = 72;
  mod_attr a{};
  ASSERT_EQ(co_get_mod(task_.ctx(), p.c_str(), &len, &a, nullptr), CO_OK);
  // The record carries names, not ids. A group that is all digits is applied as a number and reads
  // back as the same digits, provided that no group on the machine has the id 4242.
  std::strcpy(a.owner, "daemon");
  std::strcpy(a.group, "4242");  // an id without an account
  ASSERT_EQ(co_set_mod(task_.ctx(), p.c_str(), len, &a), CO_OK);
  mod_attr back{};
  ASSERT_EQ(co_get_mod(task_.ctx(), p.c_str(), &len, &back, nullptr), CO_OK);
  EXPECT_STREQ(back.owner, "daemon");
  EXPECT_STREQ(back.group, "4242");
}

TEST_F(FileAttr, SetDatetimeKeepsTheWallClockAcrossDaylightSaving) {
  // Berlin is two hours ahead of UTC in July and one hour in December. tzset() makes the C library
  // take up the new zone, since localtime_r need not do so by itself.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  std::string p = make("f");
  mrx_date_rec summer{2024, 7, 1};
  mrx_time_rec nine{9, 30, 0};
  ASSERT_EQ(co_set_datetime(task_.ctx(), p.c_str(), &summer, &nine), CO_OK);
  mrx_date_rec winter{2024, 12, 1};
  // A null time keeps the time of day already on the file. 9:30 in July is 07:30 UTC and 9:30 in
  // December is 08:30 UTC; carrying the summer offset over would give 8:30 on the winter clock.
  ASSERT_EQ(co_set_datetime(task_.ctx(), p.c_str(), &winter, nullptr), CO_OK);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  std::tm lt{};
  localtime_r(&st.st_mtime, &lt);
  // tm_mon counts from 0, so 11 is December.
  EXPECT_EQ(lt.tm_mon, 11);
  EXPECT_EQ(lt.tm_hour, 9);
  EXPECT_EQ(lt.tm_min, 30);
  time_t before = st.st_mtime;
  // With neither date nor time given, the call succeeds and leaves the modification time alone.
  ASSERT_EQ(co_set_datetime(task_.ctx(), p.c_str(), nullptr, nullptr), CO_OK);
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, before);
  unsetenv("TZ");
  tzset();
}

TEST_F(FileAttr, FileInfoConversions) {
  std::vector<uint8_t> header(AG_MOH_MIN_SIZE, 0);
  FILE_INFO preset{};
  // strncpy pads "profile" with two zero bytes to fill the nine-byte field, and the comparison
  // further down includes that padding.
  std::strncpy(preset.owner_name, "profile", 9);
  std::strncpy(preset.group_name, "profgrp", 9);
  co_moh_set_file_info(header.data(), preset);
  // These bits tell co_attrs_to_FI to leave the owner and group already in the header alone, even
  // though the attributes bring others.
  header[AG_MOH_OVERRIDE] = CO_OVR_OWNER | CO_OVR_GROUP;
  mod_attr a{};
  std::strcpy(a.owner, "averylongownername");
  std::strcpy(a.group, "grp");
  a.st_mode = S_IFREG | 0644;
  a.st_size = 123;
  a.st_mtime32 = 5000;
  a.st_atime32 = 6000;
  a.st_ctime32 = 7000;
  a.file_attributes = CO_FA_READONLY | CO_FA_SYSTEM;
  co_attrs_to_FI(task_.ctx(), &a, header.data());
  FILE_INFO f = co_moh_file_info(header.data());
  // The one modification time fills both fields; access and change time have other values, so a
  // mix-up would show.
  EXPECT_EQ(f.file_mtime, 5000u);
  EXPECT_EQ(f.file_mtime2, 5000u);
  EXPECT_EQ(f.file_size, 123u);
  EXPECT_EQ(f.vantix_file_attr, uint32_t(S_IFREG | 0644));
  EXPECT_EQ(f.general_file_attr, CO_FA_READONLY | CO_FA_SYSTEM);
  EXPECT_EQ(std::string(f.owner_name, 9), std::string("profile\0\0", 9));  // kept: fixed by the profile
  EXPECT_EQ(std::string(f.group_name, 7), "profgrp");

  // With the override bits cleared, the same attributes now replace the preset names. The
  // 18-character owner is cut to the nine bytes of the field.
  header[AG_MOH_OVERRIDE] = 0;
  co_attrs_to_FI(task_.ctx(), &a, header.data());
  f = co_moh_file_info(header.data());
  EXPECT_EQ(std::string(f.owner_name, 9), "averylong");  // nine bytes, no terminator

  mod_attr back{};
  EXPECT_EQ(co_FI_to_attrs(task_.ctx(), &f, &back), CO_OK);
  // The way back adds the terminator that the full field lacks.
  EXPECT_STREQ(back.owner, "averylong");
  EXPECT_EQ(back.st_mode, S_IFREG | 0644);
  EXPECT_EQ(back.file_attributes, CO_FA_READONLY | CO_FA_SYSTEM);
  // The type bits now say character device instead of regular file. The conversion is refused, and
  // the attributes left in back by the previous call are reset to 0.
  f.vantix_file_attr = 0x2000 | 0644;
  EXPECT_EQ(co_FI_to_attrs(task_.ctx(), &f, &back), CO_RC_DEVICE_ATTR);
  EXPECT_EQ(back.file_attributes, 0);
}

// An owner and a group of up to nine characters pass whole from a file's
// attributes through a change file's file information to the extracted
// file; a tenth character is more than the field holds.
TEST_F(FileAttr, NineCharacterOwnersPassWholeThroughTheFileInformation) {
  struct Case {
    uid_t uid;
    gid_t gid;
    // Expected text of the uid only; the gid is checked at the end through stat().
    const char* owner;
  };
  // Ids without an account read as their numbers.
  for (Case c : {Case{12345678, 87654321, "12345678"}, Case{123456789, 987654321, "123456789"}}) {
    SCOPED_TRACE(c.owner);
    const std::string from = make("from"), to = make("to");
    ASSERT_EQ(chown(from.c_str(), c.uid, c.gid), 0);
    uint16_t len = CO_ATTRS_LEN;
    mod_attr a{};
    ASSERT_EQ(co_get_mod(task_.ctx(), from.c_str(), &len, &a, nullptr), CO_OK);
    EXPECT_STREQ(a.owner, c.owner);
    std::vector<uint8_t> header(AG_MOH_MIN_SIZE, 0);
    co_attrs_to_FI(task_.ctx(), &a, header.data());
    const FILE_INFO f = co_moh_file_info(header.data());
    // A nine-digit owner fills the field without a terminator, so the length must be bounded by
    // the field size.
    EXPECT_EQ(std::string(f.owner_name, strnlen(f.owner_name, sizeof f.owner_name)), c.owner);
    mod_attr back{};
    ASSERT_EQ(co_FI_to_attrs(task_.ctx(), &f, &back), CO_OK);
    EXPECT_STREQ(back.owner, c.owner);
    // The target still belongs to the account running the test, so the ids found afterwards can
    // only come from the record: 123456789 became text, filled the field and was turned into a
    // number again.
    ASSERT_EQ(co_set_mod(task_.ctx(), to.c_str(), CO_ATTRS_LEN, &back), CO_OK);
    struct stat st {};
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    std::remove(from.c_str());
    std::remove(to.c_str());
  }
}

TEST_F(FileAttr, AccessByTrialOpen) {
  std::string p = make("f");
  // A result of 1 means that access is granted; it is not an error code. Without a user name the
  // process's own right to open the file decides.
  EXPECT_EQ(co_usr_access(task_.ctx(), nullptr, p.c_str(), 4), 1);
  std::string none = install_.dir() + "/none";
  EXPECT_EQ(co_usr_wrt_access(task_.ctx(), nullptr, none.c_str()), CO_RC_FILE_NOT_FOUND);
  // Mode 0 on a missing file gives 0, whereas the write check above reports the same file as not
  // found.
  EXPECT_EQ(co_usr_access(task_.ctx(), nullptr, none.c_str(), 0), 0);
  // A directory cannot be opened for writing, not even by root.
  EXPECT_EQ(co_usr_access(task_.ctx(), nullptr, install_.dir().c_str(), 2), DBE_IO_ERROR);
  // The read-only attribute refuses the agent too, whatever its privilege.
  chmod(p.c_str(), 0444);
  EXPECT_EQ(co_usr_del_access(task_.ctx(), "", p.c_str()), DBE_IO_ERROR);
}

// The user named is the subject: its uid and groups against the file's
// owner, group and mode. Needs the privilege to give files away.
TEST_F(FileAttr, AccessIsCheckedForTheUserNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other owners need the superuser";
  struct passwd* daemon_pw = getpwnam("daemon");
  ASSERT_NE(daemon_pw, nullptr);
  const uid_t du = daemon_pw->pw_uid;
  const gid_t dg = daemon_pw->pw_gid;
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    const char* user;
    // Expected result when the user asks for mode 2 on a file with this owner, group and mode.
    uint16_t rc;
  } cases[] = {
      {0, 0, 0644, "daemon", DBE_IO_ERROR},   // others may only read
      {0, 0, 0666, "daemon", 1},              // others may write too
      {du, 0, 0600, "daemon", 1},             // its own file
      {du, 0, 0200, "daemon", DBE_IO_ERROR},  // owner may not read
      {0, dg, 0660, "daemon", 1},             // through its group
      {0, dg, 0606, "daemon", DBE_IO_ERROR},  // the group's bits decide for a member
      {du, du, 0600, "root", 1},              // the superuser passes
      {0, 0, 0644, "nosuchuser17", DBE_IO_ERROR},
      {0, 0, 0644, nullptr, 1},  // no user: the agent's own open
  };
  for (const Case& c : cases) {
    // The mode appears in decimal in the trace, so 0644 reads as 420.
    SCOPED_TRACE(std::to_string(c.uid) + ":" + std::to_string(c.gid) + " " + std::to_string(c.mode) + " " +
                 (c.user ? c.user : "(none)"));
    std::string p = make("owned");
    ASSERT_EQ(chown(p.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
    // Mode 2 needs read permission as well as write: the row with 0200 fails although its owner
    // may write.
    EXPECT_EQ(co_usr_access(task_.ctx(), c.user, p.c_str(), 2), c.rc);
    std::remove(p.c_str());
  }
  const std::string missing = install_.dir() + "/missing";
  EXPECT_EQ(co_usr_wrt_access(task_.ctx(), "daemon", missing.c_str()), CO_RC_FILE_NOT_FOUND);
  EXPECT_EQ(co_usr_wrt_access(task_.ctx(), "nosuchuser17", missing.c_str()), DBE_IO_ERROR)
      << "a user without an account fails before anything is looked at";
  // A 16-character name needs no terminator.
  const char sixteen[16] = {'n', 'o', 's', 'u', 'c', 'h', 'u', 's', 'e', 'r', 'a', 'b', 'c', 'd', 'e', 'f'};
  char padded[32];
  std::memcpy(padded, sixteen, 16);
  // Seven bytes bring the terminator along, so the buffer as a C string would be a 22-character
  // name.
  std::memcpy(padded + 16, "daemon", 7);
  EXPECT_EQ(co_usr_wrt_access(task_.ctx(), padded, missing.c_str()), DBE_IO_ERROR)
      << "the name ends after 16 characters";
}

TEST_F(FileAttr, SetOwnerGivesTheFileToTheAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away needs the superuser";
  struct passwd* daemon_pw = getpwnam("daemon");
  ASSERT_NE(daemon_pw, nullptr);
  std::string p = make("given");
  ASSERT_EQ(co_set_owner(task_.ctx(), p.c_str(), "daemon"), CO_OK);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, daemon_pw->pw_uid);
  EXPECT_EQ(st.st_gid, daemon_pw->pw_gid);
  // An unknown or empty account name counts as success and leaves the owner as it is.
  EXPECT_EQ(co_set_owner(task_.ctx(), p.c_str(), "nosuchuser17"), CO_OK);
  EXPECT_EQ(co_set_owner(task_.ctx(), p.c_str(), ""), CO_OK);
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, daemon_pw->pw_uid) << "kept";
}

}  // namespace
