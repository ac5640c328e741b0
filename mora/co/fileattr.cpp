// File modes, owners, times and access (records in fileattr.h).
//
// Mapping to POSIX:
//  - st_mode is the file's whole mode; co_set_mod applies it in full
//    (setuid, setgid, sticky and every permission bit), then the read-only
//    attribute takes away the write bits.
//  - The attribute word is the platform's (platform/file_attr.h): hidden,
//    system and archive kept with the file, read-only the owner write bit.
//  - Owner and group names come from the user database; an id without an
//    account is written as its decimal number, so that it can be applied
//    again. Applying owner and group needs the privilege to give files away:
//    a process without it keeps the file's owner (traced, not an error).
//  - Access (co_usr_access) is checked for the user named, not for the
//    process: the user's uid and groups (getgrouplist) against the file's
//    owner, group and mode, read and write both needed, the superuser
//    passing as on any open; a name without an account fails. The read-only
//    attribute (no owner write bit), as on the first platform, refuses
//    everyone. No user named: the agent's own trial open decides, as it
//    also must for a user who passes (the agent does the work).
//  - co_set_owner gives the file to the named account and its primary group
//    where the process may.
// Order in co_set_mod: owner first (a change of owner clears setuid/setgid),
// then mode, attribute bits, and the times last (the others leave the
// modification time alone, but keep it that way should that change).
#include "mora/co/fileattr.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/file.h"
#include "mora/co/trace.h"
#include "platform/file_attr.h"
#include "platform/file_watch.h"

namespace {

// Logs the failure of a system call the way the file services do and gives
// the code: X'2101' for a missing file, else X'2107'.
uint16_t report(CO_CTX ctx, int err, const char* path, const char* op) {
  if (err == ENOENT || err == ENOTDIR) {
    co_log2(ctx, KVXDB019E, nullptr, CO_MSG_LOG, nullptr, "%s", path);
    return CO_RC_FILE_NOT_FOUND;
  }
  co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", err, path, op);
  return DBE_IO_ERROR;
}

// Answers of the user database, kept while the file behind them stays as it
// was: a build asks for the owner and group of every object it packs, and
// each answer would read the whole file again. A miss is kept as well.
template <class Key, class Value>
class AccountCache {
 public:
  explicit AccountCache(const char* file) : file_(file) {}

  template <class Lookup>
  Value get(const Key& key, Lookup lookup) {
    std::lock_guard lock(mutex_);
    if (watch_.changed(file_)) {
      watch_.mark(file_);
      answers_.clear();
    }
    auto it = answers_.find(key);
    if (it == answers_.end()) it = answers_.emplace(key, lookup(key)).first;
    return it->second;
  }

 private:
  const std::string file_;
  std::mutex mutex_;
  plat::FileWatch watch_;
  std::map<Key, Value> answers_;
};

constexpr const char* kUsers = "/etc/passwd";
constexpr const char* kGroups = "/etc/group";

std::string user_name(uid_t uid) {
  static AccountCache<uid_t, std::string> cache(kUsers);
  return cache.get(uid, [](uid_t id) {
    char buf[1024];
    struct passwd pw, *found = nullptr;
    if (getpwuid_r(id, &pw, buf, sizeof buf, &found) == 0 && found) return std::string(found->pw_name);
    return std::to_string(id);
  });
}

std::string group_name(gid_t gid) {
  static AccountCache<gid_t, std::string> cache(kGroups);
  return cache.get(gid, [](gid_t id) {
    char buf[4096];
    struct group gr, *found = nullptr;
    if (getgrgid_r(id, &gr, buf, sizeof buf, &found) == 0 && found) return std::string(found->gr_name);
    return std::to_string(id);
  });
}

// The id of a name as user_name/group_name give it, or -1.
template <class Lookup>
long id_of(const char* field, size_t size, Lookup lookup) {
  std::string name(field, strnlen(field, size));
  if (name.empty()) return -1;
  if (long id = lookup(name); id >= 0) return id;
  if (name.find_first_not_of("0123456789") == std::string::npos && name.size() < 10) return std::atol(name.c_str());
  return -1;
}

long uid_of(const char* field, size_t size) {
  static AccountCache<std::string, long> cache(kUsers);
  return id_of(field, size, [](const std::string& n) {
    return cache.get(n, [](const std::string& name) -> long {
      char buf[1024];
      struct passwd pw, *found = nullptr;
      return getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &found) == 0 && found ? long(found->pw_uid) : -1;
    });
  });
}

long gid_of(const char* field, size_t size) {
  static AccountCache<std::string, long> cache(kGroups);
  return id_of(field, size, [](const std::string& n) {
    return cache.get(n, [](const std::string& name) -> long {
      char buf[4096];
      struct group gr, *found = nullptr;
      return getgrnam_r(name.c_str(), &gr, buf, sizeof buf, &found) == 0 && found ? long(found->gr_gid) : -1;
    });
  });
}

// An account of the user database: its ids and every group it belongs to.
struct Account {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// The account of a user name of up to 16 characters (a 16-character name
// need not be terminated), or nullopt when the name has none.
std::optional<Account> account_of(const char* user) {
  const std::string name(user, strnlen(user, 16));
  char buf[1024];
  struct passwd pw, *found = nullptr;
  if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return std::nullopt;
  Account a{found->pw_uid, found->pw_gid, std::vector<gid_t>(32)};
  int n = static_cast<int>(a.groups.size());
  if (getgrouplist(name.c_str(), a.gid, a.groups.data(), &n) < 0) {
    a.groups.resize(static_cast<size_t>(n));
    getgrouplist(name.c_str(), a.gid, a.groups.data(), &n);
  }
  a.groups.resize(static_cast<size_t>(std::max(n, 0)));
  return a;
}

// Whether the file's owner and mode let the account read and write it: the
// owner's bits for its owner, the group's for a member of its group, the
// others' for anyone else; the superuser passes as it does on any open.
bool may_read_write(const Account& a, const struct stat& st) {
  if (a.uid == 0) return true;
  unsigned bits = st.st_mode & 07;
  if (st.st_uid == a.uid)
    bits = (st.st_mode >> 6) & 07;
  else if (std::find(a.groups.begin(), a.groups.end(), st.st_gid) != a.groups.end())
    bits = (st.st_mode >> 3) & 07;
  return (bits & 06) == 06;
}

}  // namespace

uint16_t co_get_mod(CO_CTX ctx, const char* path, uint16_t* length, mod_attr* buffer, FILE_SUMMARY* summary) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t given = *length;
  *length = CO_ATTRS_LEN;
  struct stat st;
  if (stat(path, &st) != 0) return co_trc_fn_.ret(report(ctx, errno, path, "co_get_mod - stat"));
  uint16_t rc = given < CO_ATTRS_LEN ? CO_RC_ATTR_BUF_SMALL : CO_OK;
  mod_attr a{};
  co::bytes::field_put(a.owner, user_name(st.st_uid));
  co::bytes::field_put(a.group, group_name(st.st_gid));
  a.st_dev = uint32_t(st.st_dev);
  a.st_ino = uint16_t(st.st_ino);
  a.st_mode = uint16_t(st.st_mode);
  a.st_nlink = uint16_t(st.st_nlink);
  a.st_uid = uint16_t(st.st_uid);
  a.st_gid = uint16_t(st.st_gid);
  a.st_rdev = uint32_t(st.st_rdev);
  a.st_size = int32_t(st.st_size);
  a.st_atime32 = uint32_t(st.st_atim.tv_sec);
  a.st_mtime32 = uint32_t(st.st_mtim.tv_sec);
  a.st_ctime32 = uint32_t(st.st_ctim.tv_sec);
  a.file_attributes = plat::attribute_word(path, st);
  if (rc == CO_OK && buffer) *buffer = a;
  if (summary) {
    std::time_t t = st.st_mtim.tv_sec;
    std::tm lt{};
    localtime_r(&t, &lt);
    *summary = FILE_SUMMARY{uint16_t(lt.tm_year + 1900), uint8_t(lt.tm_mon + 1), uint8_t(lt.tm_mday),
                            uint8_t(lt.tm_hour),         uint8_t(lt.tm_min),     uint8_t(lt.tm_sec),
                            0,                           uint32_t(st.st_size),   uint32_t(a.st_mode),
                            {},                          {}};
    std::memcpy(summary->owner, a.owner, sizeof a.owner);
    std::memcpy(summary->group, a.group, sizeof a.group);
  }
  return co_trc_fn_.ret(rc);
}

uint16_t co_set_mod(CO_CTX ctx, const char* path, uint16_t, mod_attr* buffer) {
  CO_TRACE_FUNCTION(ctx);
  struct stat st;
  if (stat(path, &st) != 0) return co_trc_fn_.ret(report(ctx, errno, path, "co_set_mod"));

  long uid = uid_of(buffer->owner, sizeof buffer->owner);
  long gid = gid_of(buffer->group, sizeof buffer->group);
  if ((uid >= 0 && uid_t(uid) != st.st_uid) || (gid >= 0 && gid_t(gid) != st.st_gid)) {
    if (chown(path, uid_t(uid), gid_t(gid)) != 0) {
      if (errno != EPERM) return co_trc_fn_.ret(report(ctx, errno, path, "co_set_mod"));
      co_trc2(ctx, 1, TRC_CO, __func__, "Owner of %s kept: no privilege to give it away", path);
    }
  }

  // A mode without a file type was never read from a file: keep the
  // file's own permissions then, and let the read-only bit alone decide.
  mode_t mode = (buffer->st_mode & S_IFMT) ? mode_t(buffer->st_mode & 07777) : (st.st_mode & 07777) | S_IWUSR;
  if (buffer->file_attributes & CO_FA_READONLY) mode &= ~mode_t(0222);
  if (chmod(path, mode) != 0) return co_trc_fn_.ret(report(ctx, errno, path, "co_set_mod"));

  if (int err = plat::store_attribute_bits(path, buffer->file_attributes); err != 0) {
    co_trc2(ctx, 1, TRC_CO, __func__, "Set File attributes failed - error %d", err);
    if (err != ENOTSUP) return co_trc_fn_.ret(report(ctx, err, path, "co_set_mod"));
  }

  struct timespec times[2] = {{time_t(buffer->st_atime32), 0}, {time_t(buffer->st_mtime32), 0}};
  int rc = utimensat(AT_FDCWD, path, times, 0);
  co_trc2(ctx, 1, TRC_CO, __func__, "Function utime path=%s, rc=%d, errno=%d", path, rc, rc ? errno : 0);
  if (rc != 0) return co_trc_fn_.ret(report(ctx, errno, path, "co_set_mod"));
  return co_trc_fn_.ret(CO_OK);
}

namespace {

// The new modification time: the file's, with date and time replaced where
// given, kept at the wall-clock time asked for across a daylight-saving
// change.
time_t moved_time(time_t old, const mrx_date_rec* date, const mrx_time_rec* time) {
  std::tm tm{};
  localtime_r(&old, &tm);
  int old_dst = tm.tm_isdst;
  if (date) {
    tm.tm_year = date->year - 1900;
    tm.tm_mon = date->month - 1;
    tm.tm_mday = date->day;
  }
  if (time) {
    tm.tm_hour = time->hour;
    tm.tm_min = time->minute;
    tm.tm_sec = time->second;
  }
  tm.tm_isdst = old_dst;
  std::tm copy = tm;
  time_t t = mktime(&tm);
  std::tm check{};
  localtime_r(&t, &check);
  if (check.tm_isdst != old_dst) {
    copy.tm_isdst = check.tm_isdst;
    t = mktime(&copy);
  }
  return t;
}

uint16_t set_datetime(CO_CTX ctx, const char* path, const mrx_date_rec* date, const mrx_time_rec* time,
                      int32_t handle, const char* op) {
  struct stat st;
  int r = handle >= 0 ? fstat(handle, &st) : stat(path, &st);
  if (r != 0) return report(ctx, errno, path, op);
  struct timespec times[2] = {st.st_atim, {moved_time(st.st_mtim.tv_sec, date, time), 0}};
  r = handle >= 0 ? futimens(handle, times) : utimensat(AT_FDCWD, path, times, 0);
  if (r != 0) return report(ctx, errno, path, op);
  return CO_OK;
}

}  // namespace

uint16_t co_set_datetime(CO_CTX ctx, const char* path, const mrx_date_rec* date, const mrx_time_rec* time) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(set_datetime(ctx, path, date, time, -1, "co_set_datetime"));
}

uint16_t co_set_datetimeh(CO_CTX ctx, const char* path, const mrx_date_rec* date, const mrx_time_rec* time,
                          int32_t handle) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(set_datetime(ctx, path, date, time, handle, "_futime"));
}

uint16_t co_dflt_mod(CO_CTX ctx, const char* path, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  struct stat st;
  if (stat(path, &st) != 0 || chmod(path, (st.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0)
    return co_trc_fn_.ret(report(ctx, errno, path, "co_dflt_mod"));
  return co_trc_fn_.ret(CO_OK);
}

uint16_t co_exec_mod(CO_CTX, const char*) { return CO_OK; }
uint16_t co_set_owner(CO_CTX ctx, const char* path, const char* owner) {
  CO_TRACE_FUNCTION(ctx);
  if (owner == nullptr || owner[0] == '\0') return co_trc_fn_.ret(CO_OK);
  const std::optional<Account> account = account_of(owner);
  if (!account) {
    co_trc2(ctx, 1, TRC_CO, __func__, "Owner of %s kept: %.16s has no account here", path, owner);
    return co_trc_fn_.ret(CO_OK);
  }
  if (chown(path, account->uid, account->gid) != 0) {
    if (errno != EPERM) return co_trc_fn_.ret(report(ctx, errno, path, "co_set_owner"));
    co_trc2(ctx, 1, TRC_CO, __func__, "Owner of %s kept: no privilege to give it away", path);
  }
  return co_trc_fn_.ret(CO_OK);
}
void co_attrs_len(CO_CTX, uint16_t* length) { *length = CO_ATTRS_LEN; }

FILE_INFO co_moh_file_info(const void* object_header) {
  FILE_INFO fi;
  std::memcpy(&fi, static_cast<const uint8_t*>(object_header) + AG_MOH_FILE_INFO, sizeof fi);
  return fi;
}

void co_moh_set_file_info(void* object_header, const FILE_INFO& info) {
  std::memcpy(static_cast<uint8_t*>(object_header) + AG_MOH_FILE_INFO, &info, sizeof info);
}

void co_attrs_to_FI(CO_CTX ctx, const mod_attr* a, void* object_header) {
  CO_TRACE_FUNCTION(ctx);
  FILE_INFO f = co_moh_file_info(object_header);
  const uint8_t v = static_cast<const uint8_t*>(object_header)[AG_MOH_OVERRIDE];
  f.file_ctime = a->st_ctime32;
  f.file_atime = a->st_atime32;
  f.file_mtime = a->st_mtime32;
  f.file_mtime2 = a->st_mtime32;
  f.file_size = uint32_t(a->st_size);
  if (!(v & CO_OVR_OWNER)) std::memcpy(f.owner_name, a->owner, sizeof f.owner_name);
  if (!(v & CO_OVR_GROUP)) std::memcpy(f.group_name, a->group, sizeof f.group_name);
  if (!(v & CO_OVR_MODE)) f.vantix_file_attr = a->st_mode;
  if (!(v & CO_OVR_GENERAL))
    f.general_file_attr = (a->file_attributes & CO_FA_NORMAL) ? 0 : uint8_t(a->file_attributes & CO_FA_GENERAL);
  co_moh_set_file_info(object_header, f);
  co_trc2(ctx, 1, TRC_CO, __func__, "File info: mtime %lu size %lu mode %lo general %x owner %.9s group %.9s",
          (unsigned long)f.file_mtime, (unsigned long)f.file_size,
          (unsigned long)f.vantix_file_attr, f.general_file_attr, f.owner_name, f.group_name);
}

uint16_t co_FI_to_attrs(CO_CTX ctx, const FILE_INFO* f, mod_attr* a) {
  CO_TRACE_FUNCTION(ctx);
  *a = mod_attr{};
  a->st_ctime32 = f->file_ctime;
  a->st_atime32 = f->file_atime;
  a->st_mtime32 = f->file_mtime;
  a->st_size = int32_t(f->file_size);
  a->st_mode = uint16_t(f->vantix_file_attr);
  std::memcpy(a->owner, f->owner_name, sizeof f->owner_name);
  std::memcpy(a->group, f->group_name, sizeof f->group_name);
  if (a->st_mode & (S_IFCHR | S_IFIFO)) {
    co_trc2(ctx, 5, TRC_CO, __func__, "UNIX attribute %08lo has device bit(s) set", (unsigned long)f->vantix_file_attr);
    return co_trc_fn_.ret(CO_RC_DEVICE_ATTR);
  }
  a->file_attributes = f->general_file_attr & CO_FA_GENERAL;
  return co_trc_fn_.ret(CO_OK);
}

void co_update_attrs(CO_CTX ctx, const FILE_INFO* f, mod_attr* a) {
  CO_TRACE_FUNCTION(ctx);
  std::memset(a->owner, 0, sizeof a->owner);
  std::memset(a->group, 0, sizeof a->group);
  std::memcpy(a->owner, f->owner_name, sizeof f->owner_name);
  std::memcpy(a->group, f->group_name, sizeof f->group_name);
  a->st_mode = uint16_t(f->vantix_file_attr);
}

uint16_t co_usr_access(CO_CTX ctx, const char* user, const char* path, uint16_t kind) {
  CO_TRACE_FUNCTION(ctx);
  std::optional<Account> account;
  if (user != nullptr && user[0] != '\0') {
    account = account_of(user);
    if (!account) {
      co_trc2(ctx, 2, TRC_CO, __func__, "User %.16s has no account here", user);
      return co_trc_fn_.ret(DBE_IO_ERROR);
    }
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      co_trc2(ctx, 2, TRC_CO, __func__, "User has no permission");
      return co_trc_fn_.ret(kind != 0 ? CO_RC_FILE_NOT_FOUND : 0);
    }
    co_trc2(ctx, 2, TRC_CO, __func__, "stat failed, errno %d", errno);
    return co_trc_fn_.ret(DBE_IO_ERROR);
  }
  // A directory never opens as a file; the read-only attribute refuses
  // writing to everyone, the privileged account included.
  if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR) || (account && !may_read_write(*account, st))) {
    co_trc2(ctx, 2, TRC_CO, __func__, "No read and write access to %s", path);
    return co_trc_fn_.ret(DBE_IO_ERROR);
  }
  // The agent does the work: it must be able to open the file as well.
  int32_t h = -1;
  uint16_t rc = co_open(ctx, path, CO_O_RDWR | CO_O_QUIET, &h);
  if (rc == CO_OK) {
    co_close(ctx, h);
    co_trc2(ctx, 2, TRC_CO, __func__, "User has permission");
    return co_trc_fn_.ret(1);
  }
  if (rc == CO_RC_FILE_NOT_FOUND) return co_trc_fn_.ret(kind != 0 ? CO_RC_FILE_NOT_FOUND : 0);
  co_trc2(ctx, 2, TRC_CO, __func__, "error, rc = %hx", rc);
  return co_trc_fn_.ret(DBE_IO_ERROR);
}

uint16_t co_usr_wrt_access(CO_CTX ctx, const char* user, const char* path) {
  return co_usr_access(ctx, user, path, 2);
}
uint16_t co_usr_del_access(CO_CTX ctx, const char* user, const char* path) {
  return co_usr_access(ctx, user, path, 2);
}
// 1 when the process may write the file, 0 when it may not (read-only,
// a directory, no access): a save onto it would fail.
uint16_t co_write_perm(CO_CTX ctx, const char* path) {
  return co_usr_wrt_access(ctx, nullptr, path) == 1 ? 1 : 0;
}

uint16_t co_write_eas(CO_CTX, uint16_t, void*, int32_t, uint32_t* length, uint32_t* ea_length) {
  *length = 0;
  *ea_length = 0;
  return CO_OK;
}

uint16_t co_extract_eas(CO_CTX, uint16_t, int32_t, const char*, uint32_t) { return CO_OK; }
