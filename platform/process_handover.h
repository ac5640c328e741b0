// Starting a program that is handed a connection (the attach stand-ins):
// as Process::spawn with `detached`, and in the child the descriptor `fd`
// becomes descriptor 3, the one descriptor it inherits beside standard
// input, output and error; `env` ("NAME=value") is added to the
// environment. `fd` must not be 3 itself.
#pragma once
#include <string>
#include <vector>

namespace plat {

struct Handover {
  int fd = -1;
  std::vector<std::string> env;
};

// 0 or errno (ENOENT when no such program is found).
int spawn_handing_over(const std::string& program, const std::vector<std::string>& args, const Handover& handover);

}  // namespace plat
