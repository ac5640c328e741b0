// The console window's title. A terminal shows it when standard output is
// one (the xterm title sequence); the title is kept for the process either
// way, so that a program can read back what it set.
#pragma once
#include <string>
#include <string_view>

namespace plat {

// Sets the title; control characters in it are dropped, so that a title
// never carries a terminal sequence of its own.
void set_console_title(std::string_view title);
// The title last set in this process; empty when none was.
std::string console_title();

}  // namespace plat
