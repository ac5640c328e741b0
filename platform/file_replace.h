// The durable replace of a whole file: a crash at any moment leaves the old
// file or the new one under its name, never a mix and never neither.
//
// Recipe (every step checked, every failure returned as an errno):
//   1. the new content goes to a temporary file in the same directory
//      ("<file>.tmp.<pid>.<n>", or the caller's name for it);
//   2. the temporary file is flushed (data and size);
//   3. where the old file is to be kept, it gets its second name (a hard
//      link), so that the file's own name never goes missing;
//   4. the temporary file is renamed over the file (atomic);
//   5. the directory is flushed, so that the rename lasts.
// Until step 4 succeeds the replace owns the temporary file and removes it
// when it goes (unless the caller keeps it); from then on the file is committed, even if step 5 fails
// (which is still reported: the new content is in place but may not outlive
// a crash).
//
// A caller that flushes many files together at its own checkpoint (one
// flush of the file system after a whole tree is in place) leaves steps 2
// and 5 to itself (leave_flush_to_caller): the replace then only starts
// writing the file's data back and renames it; a kill still finds the old
// file or the new one, and the caller's flush, before it records anything
// that depends on the file, makes the new one last.
//
// Several files replaced together (replace_files) share step 5: each file
// is renamed as soon as it is flushed, and each directory is flushed once,
// after the last rename into it. At every moment each name still holds its
// old file or its new one; all of the new ones last once the call returns.
//
// Every step is a fault point of the files' layer (platform/fault.h).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class FileReplace {
 public:
  // `temp`: where the new content goes; empty: a fresh name beside `path`.
  explicit FileReplace(std::string path, std::string temp = {});
  ~FileReplace();
  FileReplace(const FileReplace&) = delete;
  FileReplace& operator=(const FileReplace&) = delete;

  const std::string& path() const { return path_; }
  const std::string& temp() const { return temp_; }

  // Keeps the file being replaced under `backup`, which must not exist.
  void keep_old_as(std::string backup) { backup_ = std::move(backup); }
  // Leaves the temporary file where it is when the replace fails: for a
  // recovery whose temporary file holds the only copy of what it puts back.
  void keep_temp_on_failure() { owns_temp_ = false; }
  // Steps 2 and 5 are the caller's (see above).
  void leave_flush_to_caller() { caller_flushes_ = true; }
  // Step 5 alone is the caller's: it flushes the directory after the rename
  // and before anything relies on the new file lasting.
  void leave_directory_flush_to_caller() { caller_flushes_dir_ = true; }

  // Creates the temporary file for writing, new, with `mode`: a file (or a
  // link) left under its name is removed first. 0 or errno.
  int create(unsigned mode = 0600);
  // The temporary file's descriptor while it is open here (-1 otherwise).
  int fd() const { return fd_; }
  // Writes all of `bytes` to the temporary file. 0 or errno.
  int write(std::string_view bytes);

  // Steps 2 to 5. The temporary file may have been written through fd() or
  // by the caller's own means (then closed); it is opened for the flush.
  // 0, or the errno of the step that failed (failed_step() names it).
  int commit();
  bool committed() const { return committed_; }
  // "flush", "keep old", "rename" or "directory flush"; "" when none failed.
  const char* failed_step() const { return failed_step_; }

 private:
  int fail(const char* step, int err);
  int flush_temp();
  void close_fd();

  std::string path_, temp_, backup_;
  int fd_ = -1;
  bool committed_ = false;
  bool owns_temp_ = true;
  bool caller_flushes_ = false;
  bool caller_flushes_dir_ = false;
  const char* failed_step_ = "";
};

// The whole replace in one call: `content` becomes the file at `path`,
// created with `mode` where it is new. 0 or errno.
int replace_file(const std::string& path, std::string_view content, unsigned mode = 0600);

// One file of replace_files.
struct NewFile {
  std::string path;
  std::string_view content;
};

// Each of `files` replaced as replace_file does, created with `mode` where
// new, with one flush per directory (see above). A file that fails leaves
// its old file and does not stop the others. 0, or the first file's errno.
int replace_files(const std::vector<NewFile>& files, unsigned mode = 0600);

}  // namespace plat
