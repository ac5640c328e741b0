// Object extraction on the agent (cc_extract.h): cc_ag_extrct_obj and its
// older variant, and the attribute prefix of major-version-1 objects.
//
// Where the bytes of one object go, by what the object asks for:
//   plain local file            change file -> target
//   compressed (QLONLZW)        change file -> (decompress) target
//   compressed (other kinds)    change file -> temp1 -> (decompress) target
//   with tokens                 change file -> temp1 -> (substitute) target
//   compressed, with tokens     change file [-> temp1] -> temp2 -> target
//   remote                      remote source -> temp1 -> (copy or substitute) target
// QLONLZW reads the object where it stands in the change file; the other
// compressions run over a file of their own.
// The work-directory mark is set while the bytes being written go to a work
// file; it chooses the disk-full message (KVXCC009E for a work file,
// KVXCC008E for the target).
//
// What a failure leaves:
//   attributes of the source or the change file unreadable   nothing changed
//   something of another kind at the target                  it is gone
//     (a symbolic link at a file's name is one: the link goes, never
//     what it points to)
//   directory not made / its attributes unreadable           nothing / the empty directory
//   remote source missing, unreadable or failing its checks  the target untouched
//   writing a work file                                      the target untouched
//   writing the target (copy, decompression, tokens)         a partial target
//   the target's attributes not applied                      the target removed
//
// Nothing is flushed here, a decompressed file no more than a copied one:
// the callers flush what the extraction put in place once, when every
// object of theirs is there, before they record that it is (the install
// driver's save of the step); a kill before it finds what the failure
// table above says, and a decompressed target still takes its place whole.
//
// Invariants:
//  1. The end steps run on every way out: attribute buffer freed, handles
//     closed, work files removed, the disk-full message logged once when the
//     disk-full flag is set.
//  2. A remote object of a secure package is checked for its length before
//     a byte is copied, and for its checksum before the target is touched.
//  3. The disk-full flag is set only for a write that found the disk full.
//  4. No write, truncation or attribute change of a file object goes through
//     a symbolic link at its name.
//  5. Nothing is made, deleted or written when a directory on the way to the
//     target is a symbolic link: each component of the path is resolved
//     without following links, and the object is refused (KVXCC128E,
//     CO_RC_ACCESS_DENIED), so that a link planted in the target's tree
//     never sends an object out of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/cc/cc_extract.h"
#include "mora/cc/cc_objattr.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/compress.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/cc.h"
#include "mora/co/msg/object.h"
#include "mora/co/msg/text.h"
#include "mora/co/objcrc.h"
#include "mora/co/object.h"
#include "mora/co/qlonlzw.h"
#include "mora/co/trace.h"

namespace {

constexpr uint16_t kObjFile = 1;
constexpr uint16_t kObjTokens = 2;
constexpr uint16_t kObjDir = 4;
constexpr uint16_t kObjRemote = 0x20;
constexpr uint32_t kOpenOutput = CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC | CO_O_DENYWR | CO_O_NOFOLLOW;
constexpr uint32_t kOpenNew = CO_O_RDWR | CO_O_CREAT | CO_O_EXCL | CO_O_DENYWR | CO_O_QUIET;
constexpr const char kFn[] = "cc_ag_extrct_obj";

uint16_t remote_code(CO_CTX ctx, uint16_t rc) {
  if (rc == CO_RC_FILE_NOT_FOUND) {
    co_trc2(ctx, 4, TRC_CC, kFn, "Translating rc to CC_NO_REM_FILE");
    return CC_NO_REM_FILE;
  }
  if (rc == CO_RC_ACCESS_DENIED) {
    co_trc2(ctx, 4, TRC_CC, kFn, "Translating rc to CC_NO_REM_ACCESS");
    return CC_NO_REM_ACCESS;
  }
  return rc;
}

std::string with_slash(const char* dir) {
  std::string d = dir;
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

// The first directory on the way to `path` (its parent and every directory
// above it) that is a symbolic link, resolved one component at a time
// without following links; empty when there is none. A component that is
// missing or no directory ends the walk: nothing beyond it can be a link,
// and what the extraction then does fails on its own.
std::string linked_parent(const std::string& path) {
  const size_t last = path.find_last_of('/');
  if (last == std::string::npos || last == 0) return {};
  const bool absolute = path[0] == '/';
  int dir = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {};
  std::string found;
  size_t at = absolute ? 1 : 0;
  while (at < last) {
    size_t end = path.find('/', at);
    if (end == std::string::npos || end > last) end = last;
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    const int next = ::openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (next < 0 || ::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (next >= 0 && S_ISLNK(st.st_mode)) found = path.substr(0, end);
      if (next >= 0) ::close(next);
      break;
    }
    ::close(dir);
    dir = next;
  }
  ::close(dir);
  return found;
}

// CO_RC_ACCESS_DENIED (logged with the link) when the way to `target`
// passes through a symbolic link, else 0.
uint16_t refuse_linked_path(CO_CTX ctx, const std::string& target) {
  const std::string link = linked_parent(target);
  if (link.empty()) return 0;
  co_trc2(ctx, 4, TRC_CC, kFn, "The path of %s passes through the symbolic link %s", target.c_str(), link.c_str());
  co_log2(ctx, KVXCC128E, nullptr, CO_MSG_EXTRA, co_tcb(ctx)->cor, "%s|%s", target.c_str(), link.c_str());
  return CO_RC_ACCESS_DENIED;
}

// One call of cc_ag_extrct_obj: its work state and the end steps.
class Extraction {
 public:
  Extraction(CO_CTX ctx, ag_moh_info* moh, const char* target_path, const AG_UNPK_HEADER* unpk, cfhandle* cf,
             const CO_TOKEN_LIST* tokens, const char* work_dir, const char* cf_name, uint16_t* disk_full,
             uint16_t extend_jfs, uint16_t* extended_jfs)
      : ctx_(ctx), moh_(moh), unpk_(unpk), cf_(cf), tokens_(tokens), work_dir_(with_slash(work_dir)),
        cf_name_(cf_name ? cf_name : ""), disk_full_(disk_full), extend_(extend_jfs == CC_EXTEND_JFS),
        extended_(extended_jfs), out_(ctx), remote_(ctx) {
    *disk_full_ = 0;
    *extended_ = CC_JFS_UNTOUCHED;
    if (target_path) {
      target_ = target_path;
    } else {
      char mapped[256];
      cc_map_cf_path(ctx, moh->target_name, mapped);
      target_ = mapped;
    }
  }
  ~Extraction() {
    if (attrs_) co_free_int(ctx_, attrs_, kFn);
  }
  uint16_t run() { return finish(steps()); }

 private:
  bool is_dir() const { return moh_->objtype & kObjDir; }
  bool is_remote() const { return moh_->objtype & kObjRemote; }
  bool has_tokens() const { return moh_->objtype & kObjTokens; }
  bool compressed() const { return unpk_->comp.kind != 0; }
  // Decompressed straight from the change file, with no work file.
  bool unpacked_in_place() const { return compressed() && !is_remote() && co_is_qlonlzw(&unpk_->comp); }

  uint16_t steps();
  uint16_t write_content();
  uint16_t check_in_cf();
  uint16_t read_attributes();
  uint16_t alloc_attrs(uint16_t length);
  void clear_other_kind();
  uint16_t make_directory();
  uint16_t open_output();
  uint16_t copy_remote();
  uint16_t copy_from_cf();
  uint16_t work_to_target();
  uint16_t decompress();
  uint16_t substitute();
  uint16_t apply_attributes();
  uint16_t make_work_file(const char* prefix, std::string* path);
  // One more attempt of a step that found the disk full, when the caller
  // allows extending the file system and the extension works.
  bool extended_again(uint16_t rc);
  uint16_t disk_full(uint16_t rc, const std::string& from, const std::string& to);
  uint16_t finish(uint16_t rc);

  CO_CTX ctx_;
  ag_moh_info* moh_;
  const AG_UNPK_HEADER* unpk_;
  cfhandle* cf_;
  const CO_TOKEN_LIST* tokens_;
  std::string work_dir_;
  std::string cf_name_;
  uint16_t* disk_full_;
  bool extend_;
  uint16_t* extended_;
  std::string target_;
  std::string remote_name_;
  void* attrs_ = nullptr;
  uint16_t attrs_len_ = 0;
  uint32_t content_len_ = 0;
  co::FileHandle out_;
  co::FileHandle remote_;
  std::string temp1_, temp2_;
  std::string current_;  // the work file that holds the object's bytes so far
  bool writing_target_ = false;
  bool work_mark_ = false;
  bool dir_existed_ = false;
  std::string insert1_, insert2_;
};

uint16_t Extraction::steps() {
  co_trc2(ctx_, 2, TRC_CC, kFn, "Extracting object to %s, type=%hd", target_.c_str(), int16_t(moh_->objtype));
  if (moh_->obj_offset == 0 && !(moh_->objtype & (kObjRemote | kObjDir))) {
    co_trc2(ctx_, 2, TRC_CC, kFn, "Micro Object %s is not in Change File - ignoring it", target_.c_str());
    return 0;
  }
  if (uint16_t rc = refuse_linked_path(ctx_, target_)) return rc;
  if (uint16_t rc = read_attributes()) return rc;
  clear_other_kind();
  if (is_dir()) {
    if (uint16_t rc = make_directory()) return rc;
    return apply_attributes();
  }
  if (uint16_t rc = write_content()) return rc;
  if (uint16_t rc = apply_attributes()) return rc;
  if (moh_->fhdr[3] > 0) {
    const uint16_t rc = cc_attrs_extract_eas(ctx_, compressed() ? 2 : 0, cf_->handle, target_.c_str(), moh_->fhdr[3]);
    if (rc) co_trc2(ctx_, 4, TRC_CC, kFn, "Failed to extract extended attributes rc=%hx in file %s", rc,
                    target_.c_str());
    return rc;
  }
  return 0;
}

// Whether the change file holds the object's bytes from here on, as a copy
// out of it would find.
uint16_t Extraction::check_in_cf() {
  int32_t here = 0, end = 0;
  if (uint16_t rc = co_lseek(ctx_, cf_->handle, 0, 1, &here)) return rc;
  if (uint16_t rc = co_lseek(ctx_, cf_->handle, 0, 2, &end)) return rc;
  if (uint16_t rc = co_lseek(ctx_, cf_->handle, here, 0, &here)) return rc;
  if (uint32_t(end - here) >= content_len_) return 0;
  co_trc2(ctx_, 4, TRC_CC, kFn, "Input ends %lu bytes before the content does",
          (unsigned long)(content_len_ - uint32_t(end - here)));
  return CC_ERR_SHORT_READ;
}

// The object's bytes to the target, along the way its kind asks for.
uint16_t Extraction::write_content() {
  if (unpacked_in_place()) {
    if (uint16_t rc = check_in_cf()) return rc;
    if (uint16_t rc = decompress()) return rc;
    return has_tokens() ? substitute() : 0;
  }
  if (uint16_t rc = open_output()) return rc;
  if (is_remote()) {
    if (uint16_t rc = copy_remote()) return rc;
    return has_tokens() ? substitute() : work_to_target();
  }
  if (uint16_t rc = copy_from_cf()) return rc;
  if (compressed()) {
    if (uint16_t rc = decompress()) return rc;
  }
  return has_tokens() ? substitute() : 0;
}

uint16_t Extraction::alloc_attrs(uint16_t length) {
  // Never shorter than the base library's record, which its calls read whole.
  attrs_len_ = length;
  attrs_ = co_malloc(ctx_, std::max(length, cc_attrs_len(ctx_)), CO_TSKMEM, "attribute buffer");
  if (attrs_) return 0;
  co_log2(ctx_, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%hu", length);
  return CO_RC_NO_MEMORY;
}

uint16_t Extraction::read_attributes() {
  if (is_remote()) {
    char mapped[256];
    cc_map_cf_path(ctx_, moh_->remote_source, mapped);
    remote_name_ = mapped;
    uint16_t length = 0;
    uint16_t rc = cc_attrs_get(ctx_, remote_name_.c_str(), &length, nullptr);
    if (rc != 0 && rc != CO_RC_ATTR_BUF_SMALL) {
      co_trc2(ctx_, 4, TRC_CC, kFn, "Failed to get length of attributes for %s: %hx", remote_name_.c_str(), rc);
      return remote_code(ctx_, rc);
    }
    if ((rc = alloc_attrs(length))) return rc;
    if ((rc = cc_attrs_get(ctx_, remote_name_.c_str(), &length, attrs_)))
      co_trc2(ctx_, 4, TRC_CC, kFn, "Failed to get attributes of %s: %hx", remote_name_.c_str(), rc);
    return rc;
  }
  if (cf_->majorvers == 1 && moh_->objclass != 4) {
    co_trc2(ctx_, 2, TRC_CC, kFn, "R1.0 Change File");
    if (uint16_t rc = cc_ag_get_attrs(ctx_, moh_->obj_offset, cf_, &attrs_len_, &attrs_)) {
      co_trc2(ctx_, 4, TRC_CC, kFn, "Failed to get attribute data for object %s", target_.c_str());
      return rc;
    }
    if (attrs_len_ + 2u > moh_->obj_length && !is_dir()) return DBE_IO_ERROR;
    content_len_ = is_dir() ? 0 : moh_->obj_length - attrs_len_ - 2u;
    return 0;
  }
  co_trc2(ctx_, 2, TRC_CC, kFn, "NOT R1.0 Change File");
  if (uint16_t rc = alloc_attrs(cc_attrs_len(ctx_))) return rc;
  if (moh_->objtype & kObjFile) {
    if (cc_attrs_from_moh(ctx_, moh_, attrs_) == CO_RC_DEVICE_ATTR) {
      co_trc2(ctx_, 4, TRC_CC, kFn, "UNIX attributes %7lo have device bit(s) set.",
              (unsigned long)moh_->file_info.vantix_file_attr);
      co_log2(ctx_, KVXCC010W, nullptr, CO_MSG_EXTRA, co_tcb(ctx_)->cor, "%s", moh_->target_name);
    }
  }
  int32_t position = 0;
  if (uint16_t rc = co_lseek(ctx_, cf_->handle, int32_t(moh_->obj_offset), 0, &position)) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Failed to locate micro object");
    return rc;
  }
  content_len_ = moh_->obj_length;
  return 0;
}

// A symbolic link at a file's name is another kind of object too: the file
// takes its place, so that nothing is written, emptied or given attributes
// through it wherever it points. (A link to a directory at a directory's
// name stays: the directory exists, and its attributes are left alone.)
bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void Extraction::clear_other_kind() {
  if (!is_dir() && is_link(target_)) {
    co_trc2(ctx_, 2, TRC_CC, kFn, "Deleting symbolic link at the target %s", target_.c_str());
    const uint16_t rc = co_delete_obj(ctx_, target_.c_str(), nullptr);
    co_trc2(ctx_, 2, TRC_CC, kFn, "co_delete_obj: %hx", rc);
    return;
  }
  uint16_t type = 0;
  if (co_check_obj(ctx_, target_.c_str(), &type) != CO_RC_FILE_EXISTS) return;
  const uint16_t want = is_dir() ? CO_OBJ_DIR : CO_OBJ_FILE;
  if (type == want) {
    dir_existed_ = is_dir();
    return;
  }
  co_trc2(ctx_, 2, TRC_CC, kFn, "Deleting destination object of different type (%hu,%hu)", want, type);
  const uint16_t rc = co_delete_obj(ctx_, target_.c_str(), nullptr);
  co_trc2(ctx_, 2, TRC_CC, kFn, "co_delete_obj: %hx", rc);
}

bool Extraction::extended_again(uint16_t rc) {
  if (rc != DBE_DISK_FULL || !extend_) return false;
  *extended_ = CC_JFS_EXTEND_FAILED;
  if (co_extend_jfs(ctx_) != 0) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Failed to extend file system containing %s", target_.c_str());
    return false;
  }
  *extended_ = CC_JFS_EXTENDED;
  return true;
}

uint16_t Extraction::disk_full(uint16_t rc, const std::string& from, const std::string& to) {
  if (rc == DBE_DISK_FULL) {
    insert1_ = from;
    insert2_ = to;
    *disk_full_ = 1;
  }
  return rc;
}

uint16_t Extraction::make_directory() {
  co_trc2(ctx_, 2, TRC_CC, kFn, "destype = %hu; obj_exists = %hu", moh_->objtype, uint16_t(dir_existed_));
  if (dir_existed_) {
    co_log2(ctx_, KVXCC011W, nullptr, CO_MSG_EXTRA, co_tcb(ctx_)->cor, "%s", moh_->target_name);
    return 0;
  }
  co_trc2(ctx_, 2, TRC_CC, kFn, "Creating directory %s", target_.c_str());
  uint16_t rc = co_mkdir(ctx_, target_.c_str());
  if (extended_again(rc)) rc = co_mkdir(ctx_, target_.c_str());
  if (rc) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Error making directory: %hx", rc);
    return disk_full(rc, cf_name_, target_);
  }
  // The buffer holds a whole record even when an old prefix was shorter.
  attrs_len_ = std::max(attrs_len_, cc_attrs_len(ctx_));
  uint16_t length = attrs_len_;
  if ((rc = cc_attrs_get(ctx_, target_.c_str(), &length, attrs_))) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Error getting directory attributes: %hx", rc);
    return rc;
  }
  cc_attrs_merge_moh(ctx_, moh_, attrs_);
  return 0;
}

uint16_t Extraction::make_work_file(const char* prefix, std::string* path) {
  char leaf[64];
  std::snprintf(leaf, sizeof leaf, "%s", prefix);
  if (uint16_t rc = co_mktemp(ctx_, leaf, sizeof leaf, work_dir_.c_str(), 1)) {
    co_log2(ctx_, KVXCO012E, nullptr, CO_MSG_LOG, nullptr, "%s%s|%hx", work_dir_.c_str(), prefix, rc);
    return rc;
  }
  *path = work_dir_ + leaf;
  return 0;
}

uint16_t Extraction::open_output() {
  std::string output = target_;
  if (compressed() || has_tokens() || is_remote()) {
    if (uint16_t rc = make_work_file("temp1", &temp1_)) return rc;
    output = current_ = temp1_;
    work_mark_ = true;
  } else {
    writing_target_ = true;
  }
  co_trc2(ctx_, 2, TRC_CC, kFn, "Output file %s", output.c_str());
  // A new file is made new rather than emptied: emptying a file makes the
  // file system start writing it out at its close, once per object, which
  // the callers' one flush at their checkpoint does for all of them. Only
  // a file that was there has attributes to clear.
  if (co_open(ctx_, output.c_str(), kOpenNew, out_.out()) == 0) return 0;
  if (uint16_t rc = cc_attrs_clear(ctx_, output.c_str()))
    co_trc2(ctx_, 2, TRC_CC, kFn, "SetFileAttributes failed: File %s, Return Code %lu", output.c_str(),
            (unsigned long)rc);
  if (uint16_t rc = co_open(ctx_, output.c_str(), kOpenOutput, out_.out())) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Failed to open target file: %hx", rc);
    co_log2(ctx_, KVXCO012E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", output.c_str(), rc);
    return rc;
  }
  return 0;
}

uint16_t Extraction::copy_remote() {
  co_trc2(ctx_, 2, TRC_CC, kFn, "Opening the remote source file %s", remote_name_.c_str());
  if (uint16_t rc = co_open(ctx_, remote_name_.c_str(), CO_O_RDONLY | CO_O_DENYWR, remote_.out()))
    return remote_code(ctx_, rc);
  int32_t length = 0, start = 0;
  if (uint16_t rc = co_lseek(ctx_, remote_.get(), 0, 2, &length)) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Failed to seek to end of remote file %s; rc = %hx", remote_name_.c_str(), rc);
    return rc;
  }
  if (uint16_t rc = co_lseek(ctx_, remote_.get(), 0, 0, &start)) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Failed to seek to start of remote file %s; rc = %hx", remote_name_.c_str(), rc);
    return rc;
  }
  const bool secure = unpk_->secure_package == 1;
  if (secure && uint32_t(length) != moh_->src_length) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Remote object %s failed the length check", remote_name_.c_str());
    co_trc2(ctx_, 4, TRC_CC, kFn, "Remote object length = %lu; stored length = %lu", (unsigned long)length,
            (unsigned long)moh_->src_length);
    return CC_ERR_REM_CHECK;
  }
  uint32_t crc = 0;
  if (uint16_t rc = co_crc_copy(ctx_, remote_.get(), out_.get(), &crc)) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Error copying remote object to target, rc = 0x%hx", rc);
    return disk_full(rc, remote_name_, temp1_);
  }
  if (secure && crc != moh_->crc) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Remote object %s failed the crc check", remote_name_.c_str());
    co_trc2(ctx_, 4, TRC_CC, kFn, "Remote object crc = %lu; stored crc = %lu", (unsigned long)crc,
            (unsigned long)moh_->crc);
    return CC_ERR_REM_CHECK;
  }
  if (!secure) moh_->src_length = uint32_t(length);
  co_trc2(ctx_, 2, TRC_CC, kFn, "Closing temporary file; handle = %hu", uint16_t(out_.get()));
  return out_.close();
}

uint16_t Extraction::work_to_target() {
  co_trc2(ctx_, 2, TRC_CC, kFn, "Copying temporary file %s to target file %s", current_.c_str(), target_.c_str());
  uint16_t rc = co_copy_obj(ctx_, current_.c_str(), target_.c_str(), nullptr);
  if (extended_again(rc)) rc = co_copy_obj(ctx_, current_.c_str(), target_.c_str(), nullptr);
  if (rc) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Failed to copy temporary file %s to %s, rc = %hx", current_.c_str(),
            target_.c_str(), rc);
    work_mark_ = false;
    return disk_full(rc, current_, target_);
  }
  co_trc2(ctx_, 2, TRC_CC, kFn, "Copy worked - deleting temporary file %s", current_.c_str());
  return 0;
}

uint16_t Extraction::copy_from_cf() {
  const std::string output = writing_target_ ? target_ : temp1_;
  co_trc2(ctx_, 2, TRC_CC, kFn, "writing_target = %s", writing_target_ ? "TRUE" : "FALSE");
  uint32_t crc = 0;
  uint16_t rc = copy_fcont(ctx_, cf_->handle, out_.get(), content_len_, &crc, false);
  if (writing_target_ && extended_again(rc)) {
    int32_t position = 0;
    rc = co_lseek(ctx_, cf_->handle, -int32_t(content_len_), 1, &position);
    if (rc == 0) rc = co_lseek(ctx_, out_.get(), 0, 0, &position);
    if (rc == 0) rc = copy_fcont(ctx_, cf_->handle, out_.get(), content_len_, &crc, false);
  }
  const uint16_t close_rc = out_.close();
  if (rc == 0) rc = close_rc;
  if (rc) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Error copying CF object to target, rc = 0x%hx", rc);
    return disk_full(rc, cf_name_, output);
  }
  return 0;
}

uint16_t Extraction::decompress() {
  std::string output = target_;
  if (has_tokens()) {
    if (uint16_t rc = make_work_file("temp2", &temp2_)) return rc;
    output = temp2_;
    work_mark_ = true;
  } else {
    writing_target_ = true;
    work_mark_ = false;
  }
  co_trc2(ctx_, 2, TRC_CC, kFn, "Resetting FileAttributes before unpacking to %s", output.c_str());
  cc_attrs_clear(ctx_, output.c_str());
  if (writing_target_ && extend_) {
    char dir[256];
    co_get_parentobj(ctx_, target_.data(), dir);
    uint32_t free_bytes = 0, second = 0;
    if (uint16_t rc = co_disk_space(ctx_, dir, &free_bytes, &second)) {
      co_trc2(ctx_, 4, TRC_CC, kFn, "Failed to do disk space checks; rc = 0x%hx", rc);
      return rc;
    }
    co_trc2(ctx_, 2, TRC_CC, kFn, "Uncompressed targetsize  = %lu", (unsigned long)moh_->src_length);
    co_trc2(ctx_, 2, TRC_CC, kFn, "bytes left in filesystem = %lu", (unsigned long)free_bytes);
    // Failing here is no write that found the disk full: no flag, no message.
    if (moh_->src_length > free_bytes && !extended_again(DBE_DISK_FULL)) return DBE_DISK_FULL;
  }
  const std::string& source = unpacked_in_place() ? cf_name_ : temp1_;
  co_trc2(ctx_, 2, TRC_CC, kFn, "Decompressing %s into %s", source.c_str(), output.c_str());
  const uint16_t rc =
      unpacked_in_place()
          ? co_lzw_decompress_range(ctx_, cf_->handle, content_len_, source.c_str(), output.c_str(), true)
          : co_de_compress(ctx_, CO_DECOMPRESS, &unpk_->comp, source.c_str(), output.c_str(), CO_DC_CALLER_FLUSHES);
  if (rc) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Decompression failed - install failed, rc=%hx", rc);
    return disk_full(rc, source, output);
  }
  current_ = output;
  return 0;
}

uint16_t Extraction::substitute() {
  co_trc2(ctx_, 2, TRC_CC, kFn, "Substituting tokens from %s into %s", current_.c_str(), target_.c_str());
  uint16_t rc = co_toksubst_file(ctx_, current_.c_str(), target_.c_str(), tokens_);
  if (extended_again(rc)) rc = co_toksubst_file(ctx_, current_.c_str(), target_.c_str(), tokens_);
  if (rc) {
    co_trc2(ctx_, 4, TRC_CC, kFn, "Token substitution failed - install failed, rc=%hx", rc);
    return disk_full(rc, current_, target_);
  }
  return 0;
}

uint16_t Extraction::apply_attributes() {
  if (is_dir() && dir_existed_) return 0;
  const uint16_t rc = cc_attrs_set(ctx_, target_.c_str(), attrs_len_, attrs_);
  if (rc == 0) return 0;
  co_trc2(ctx_, 4, TRC_CC, kFn, "Failed to change attributes on %s, rc=%hx", target_.c_str(), rc);
  if (!is_dir()) co_remove(ctx_, target_.c_str(), 0);
  return rc;
}

uint16_t Extraction::finish(uint16_t rc) {
  out_.close();
  remote_.close();
  for (const std::string* work : {&temp1_, &temp2_}) {
    if (work->empty()) continue;
    co_trc2(ctx_, 2, TRC_CC, kFn, "Deleting file %s", work->c_str());
    co_remove(ctx_, work->c_str(), 0);
  }
  if (rc == DBE_DISK_FULL && *disk_full_)
    co_log2(ctx_, work_mark_ ? KVXCC009E : KVXCC008E, nullptr, CO_MSG_EXTRA, co_tcb(ctx_)->cor, "%s|%s|%hx",
            insert1_.c_str(), insert2_.c_str(), rc);
  return rc;
}

}  // namespace

uint16_t cc_ag_extrct_obj(CO_CTX ctx, ag_moh_info* moh, const char* target_path, const AG_UNPK_HEADER* unpk,
                          cfhandle* cf, const CO_TOKEN_LIST* tokens, const char* work_dir, const char* cf_name,
                          uint16_t* disk_full, uint16_t extend_jfs, uint16_t* extended_jfs) {
  cc_ver_reg(ctx);
  Extraction e(ctx, moh, target_path, unpk, cf, tokens, work_dir, cf_name, disk_full, extend_jfs, extended_jfs);
  return e.run();
}

uint16_t cc_ag_extrct_oldobj(CO_CTX ctx, const ag_moh_info* moh, const char* target_path,
                             const AG_UNPK_HEADER* unpk, cfhandle* cf, const CO_TOKEN_LIST* tokens,
                             const char* work_dir) {
  cc_ver_reg(ctx);
  char target[256];
  if (target_path) std::snprintf(target, sizeof target, "%s", target_path);
  else cc_map_cf_path(ctx, moh->target_name, target);
  co_trc2(ctx, 2, TRC_CC, kFn, "Extracting object to %s, type=%hd", target, int16_t(moh->objtype));
  if (moh->obj_offset == 0) {
    co_trc2(ctx, 2, TRC_CC, kFn, "Micro Object %s is not in Change File - ignoring it", target);
    return 0;
  }
  if (uint16_t rc = refuse_linked_path(ctx, target)) return rc;
  const bool dir = moh->objtype & kObjDir;
  uint16_t type = 0;
  // A symbolic link at a file's name is in the way as well: never written
  // through, and, as for the rest, not deleted here.
  if ((!dir && is_link(target)) ||
      (co_check_obj(ctx, target, &type) == CO_RC_FILE_EXISTS && (type == CO_OBJ_DIR) != dir)) {
    co_trc2(ctx, 4, TRC_CC, kFn, "different type file object already exist: rc= %d", int(CO_RC_ACCESS_DENIED));
    return CO_RC_ACCESS_DENIED;
  }
  int32_t position = 0;
  if (uint16_t rc = co_lseek(ctx, cf->handle, int32_t(moh->obj_offset), 0, &position)) {
    co_trc2(ctx, 4, TRC_CC, kFn, "co_lseek: r c= %d", int(rc));
    return rc;
  }
  const uint16_t mode = unpk->comp.kind != 0 ? CC_OLD_COMPRESSED : 0;
  if (dir) {
    const uint16_t rc = co_mkdir(ctx, target);
    if (rc != 0 && rc != CO_RC_FILE_EXISTS) {
      co_trc2(ctx, 4, TRC_CC, kFn, "Error making directory: %hx", rc);
      return rc;
    }
  }
  if (moh->obj_length == 0 && moh->src_length == 0) {
    co_trc2(ctx, 2, TRC_CC, kFn, "the directory %s must only be created", target);
    return 0;
  }
  co_trc2(ctx, 2, TRC_CC, kFn, "call co_decompress_hfil: %s", target);
  return co_decompress_hfil(ctx, mode, cf, target, moh->objtype, tokens, dir ? CC_OLD_DIR : CC_OLD_FILE, work_dir);
}

uint16_t cc_ag_get_attrs(CO_CTX ctx, uint32_t offset, cfhandle* cf, uint16_t* length, void** buffer) {
  static const char kGet[] = "cc_ag_get_attrs";
  *buffer = nullptr;
  int32_t position = 0;
  if (uint16_t rc = co_lseek(ctx, cf->handle, int32_t(offset), 0, &position)) {
    co_trc2(ctx, 4, TRC_CC, kGet, "Failed to locate micro object");
    return rc;
  }
  co_trc2(ctx, 2, TRC_CC, kGet, "Reading attrs length at position %ld; file handle %lu", long(position),
          (unsigned long)cf->handle);
  uint8_t raw[2];
  uint16_t got = sizeof raw;
  uint16_t rc = co_read(ctx, cf->handle, raw, &got);
  if (rc != 0 || got != sizeof raw) {
    co_trc2(ctx, 4, TRC_CC, kGet, "Failed to read length of file attrs, rc=%hx; bytes read = %hu", rc, got);
    return DBE_IO_ERROR;
  }
  *length = co::bytes::load16le(raw);
  co_trc2(ctx, 2, TRC_CC, kGet, "Allocating %hu bytes for attribute info", *length);
  *buffer = co_malloc(ctx, std::max(*length, cc_attrs_len(ctx)), CO_TSKMEM, "attribute buffer");
  if (*buffer == nullptr) {
    co_trc2(ctx, 4, TRC_CC, kGet, "malloc of work buffer failed");
    co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%hu", *length);
    return CO_RC_NO_MEMORY;
  }
  got = *length;
  rc = co_read(ctx, cf->handle, *buffer, &got);
  if (rc != 0 || got != *length) {
    co_trc2(ctx, 4, TRC_CC, kGet, "Failed to read file attributes, rc=%hx; bytes read = %hu", rc, got);
    return DBE_IO_ERROR;
  }
  return 0;
}
