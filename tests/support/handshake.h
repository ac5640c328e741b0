// Hand-shake files: how a test and the processes it starts tell each other
// that they got somewhere ("ready", "locked") and what they found there (a
// code, a process id). A reader that waits for such a file's name and then
// reads it must never see it half written, so the writer puts the whole
// text into a temporary file beside it and renames that into place: the
// name appears with all of its text or not at all. The reader waits for the
// name with a bound, never for ever.
//
// Used by the test programs as well as the tests: nothing here depends on
// GoogleTest or on the system's libraries.
#pragma once
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace kvx_test {

// Writes `text` to `path` whole: a temporary file of this process and
// thread beside it, renamed over `path`. False when either step failed (the
// temporary file is then gone).
inline bool hand_over_file(const std::filesystem::path& path, const std::string& text) {
  static std::atomic<unsigned> n_written{0};
  std::filesystem::path part = path;
  part += ".part." + std::to_string(::getpid()) + "." + std::to_string(n_written++);
  bool written = false;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    written = static_cast<bool>(out << text) && static_cast<bool>(out.flush());
  }
  std::error_code ec;
  if (written) std::filesystem::rename(part, path, ec);
  if (!written || ec) {
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
}

// Waits until `path` exists, at most `seconds`: true when it came.
inline bool wait_file(const std::filesystem::path& path, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::error_code ec;
  while (!std::filesystem::exists(path, ec)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kvx_test
