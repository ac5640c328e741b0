// Test helper: a program directory of the build's programs and libraries
// (hard links into a directory beside it, so that each program finds the
// others and its libraries there) in which one library may be replaced by a
// file that is no library, one program be missing, and a program be another
// of the build's (a test program under a driver's name). A program started
// from it meets a real failed load, a real failed start of the missing
// program, or runs the other program where it runs its own.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace test_support {

class ProgramDir {
 public:
  // `library`: the library's base name, as it is loaded by name ("kvxrbas");
  // empty: none is broken.
  explicit ProgramDir(const std::string& library = "") {
    const std::string broken = library.empty() ? std::string() : "lib" + library + ".so";
    link_all_but(broken);
    if (!broken.empty()) std::ofstream(path_ / broken) << "not a library\n";
  }
  // A directory that lacks the program `name`.
  struct Missing {
    std::string name;
  };
  explicit ProgramDir(const Missing& program) { link_all_but(program.name); }
  ~ProgramDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ProgramDir(const ProgramDir&) = delete;
  ProgramDir& operator=(const ProgramDir&) = delete;

  // `name` in it is the build's program `from` from now on.
  void replace(const std::string& name, const std::string& from) {
    std::filesystem::remove(path_ / name);
    link(std::filesystem::path(std::getenv("KVX_BIN")) / from, name);
  }
  std::string program(const std::string& name) const { return (path_ / name).string(); }

 private:
  void link_all_but(const std::string& left_out) {
    namespace fs = std::filesystem;
    const fs::path bin = std::getenv("KVX_BIN");
    static int made = 0;
    path_ = bin.parent_path() / ("progdir-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    fs::remove_all(path_);
    fs::create_directories(path_);
    for (const fs::directory_entry& e : fs::directory_iterator(bin))
      if (e.is_regular_file() && e.path().filename() != left_out) link(e.path(), e.path().filename().string());
  }
  void link(const std::filesystem::path& from, const std::string& name) const {
    std::error_code ec;
    std::filesystem::create_hard_link(from, path_ / name, ec);
    if (ec) std::filesystem::copy_file(from, path_ / name);
  }

  std::filesystem::path path_;
};

}  // namespace test_support
