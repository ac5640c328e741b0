// The durable replace of a whole file (recipe and ownership in
// file_replace.h).
#include "platform/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>

#include "platform/fault.h"
#include "platform/file.h"

namespace plat {
namespace {

// A name no other replace of this process or another one uses at the same
// time; a crash may leave one behind, which the next user of the name
// removes before it creates its own.
std::string fresh_temp(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

std::string parent_dir(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

int call_errno(int rc) { return rc == 0 ? 0 : errno; }

// Step 5 for the files renamed into `dir`: 0 or errno.
int flush_renamed_into(const std::string& dir) {
  int err = fault_point(kFaultFiles, kFaultDirFlush);
  return err != 0 ? err : flush_dir(dir);
}

}  // namespace

FileReplace::FileReplace(std::string path, std::string temp)
    : path_(std::move(path)), temp_(temp.empty() ? fresh_temp(path_) : std::move(temp)) {}

FileReplace::~FileReplace() {
  close_fd();
  if (!committed_ && owns_temp_) ::unlink(temp_.c_str());
}

void FileReplace::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int FileReplace::fail(const char* step, int err) {
  failed_step_ = step;
  return err;
}

int FileReplace::create(unsigned mode) {
  close_fd();
  // Whatever is already under the temporary name (left by a crash, or put
  // there by someone else) is never written through: its mode and owner
  // would pass to the file being replaced, a link would carry the write
  // elsewhere. It goes, and the temporary file is made new with `mode`; a
  // racing creator of the same name costs a few rounds at most.
  for (int round = 0; round < 3; ++round) {
    if (::unlink(temp_.c_str()) != 0 && errno != ENOENT) return errno;
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ >= 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int FileReplace::write(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  while (!bytes.empty()) {
    ssize_t n = fault_call(kFaultFiles, kFaultWrite, [&] { return ::write(fd_, bytes.data(), bytes.size()); });
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Left to the caller, the flush only starts the write-back, so that the
// caller's one flush later finds little left to write; nothing waits here.
int FileReplace::flush_temp() {
  if (caller_flushes_) {
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    return 0;
  }
  return call_errno(fault_call(kFaultFiles, kFaultFlush, [&] { return ::fsync(fd_); }));
}

int FileReplace::commit() {
  failed_step_ = "";
  if (fd_ < 0) fd_ = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return fail("flush", errno);
  int err = flush_temp();
  const int close_rc = ::close(fd_);
  fd_ = -1;
  if (err == 0) err = call_errno(close_rc);
  if (err != 0) return fail("flush", err);
  if (!backup_.empty()) {
    err = call_errno(fault_call(kFaultFiles, kFaultRename, [&] { return ::link(path_.c_str(), backup_.c_str()); }));
    if (err != 0) return fail("keep old", err);
  }
  err = call_errno(fault_call(kFaultFiles, kFaultRename, [&] { return ::rename(temp_.c_str(), path_.c_str()); }));
  if (err != 0) {
    if (!backup_.empty()) ::unlink(backup_.c_str());
    return fail("rename", err);
  }
  committed_ = true;
  if (caller_flushes_ || caller_flushes_dir_) return 0;
  err = flush_renamed_into(parent_dir(path_));
  return err == 0 ? 0 : fail("directory flush", err);
}

int replace_file(const std::string& path, std::string_view content, unsigned mode) {
  FileReplace r(path);
  int err = r.create(mode);
  if (err == 0) err = r.write(content);
  return err != 0 ? err : r.commit();
}

int replace_files(const std::vector<NewFile>& files, unsigned mode) {
  // Every temporary file is written and its write-back started before the
  // first one is flushed, so that the flushes find little left to wait for.
  std::vector<std::unique_ptr<FileReplace>> replaces;
  std::vector<int> errs;
  for (const NewFile& f : files) {
    replaces.push_back(std::make_unique<FileReplace>(f.path));
    FileReplace& r = *replaces.back();
    r.leave_directory_flush_to_caller();
    int err = r.create(mode);
    if (err == 0) err = r.write(f.content);
    if (err == 0) ::sync_file_range(r.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    errs.push_back(err);
  }
  std::set<std::string> renamed_into;
  for (size_t i = 0; i < replaces.size(); ++i) {
    if (errs[i] == 0) errs[i] = replaces[i]->commit();
    if (replaces[i]->committed()) renamed_into.insert(parent_dir(replaces[i]->path()));
  }
  int first = 0;
  for (size_t i = 0; i < replaces.size() && first == 0; ++i) first = errs[i];
  for (const std::string& dir : renamed_into)
    if (int err = flush_renamed_into(dir); err != 0 && first == 0) first = err;
  return first;
}

}  // namespace plat
