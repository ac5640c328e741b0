// The console window's title (see console.h): kept under a mutex, written
// to a terminal as OSC 0 ("ESC ] 0 ; title BEL").
#include "platform/console.h"

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace plat {
namespace {

std::mutex g_mutex;
std::string g_title;

}  // namespace

void set_console_title(std::string_view title) {
  std::string clean;
  for (char c : title)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
  std::lock_guard lock(g_mutex);
  g_title = clean;
  if (isatty(STDOUT_FILENO)) {
    std::printf("\033]0;%s\a", clean.c_str());
    std::fflush(stdout);
  }
}

std::string console_title() {
  std::lock_guard lock(g_mutex);
  return g_title;
}

}  // namespace plat
