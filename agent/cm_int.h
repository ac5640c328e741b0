// Internals shared by the modules of the driver protocol library.
#pragma once
#include <cstdint>
#include <string>

// How the agent reads a script's or program's exit code: 2..50 it ran and
// failed; 1 and above 100 it failed to execute; 0 and 51..100 success.
inline bool cm_exit_ran_and_failed(uint32_t code) { return code >= 2 && code <= 50; }
inline bool cm_exit_not_executed(uint32_t code) { return code == 1 || code > 100; }

// The first word of a command line (up to the first blank).
inline std::string cm_first_word(const char* command) {
  std::string text = command ? command : "";
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  return text.substr(start, text.find(' ', start) - start);
}
