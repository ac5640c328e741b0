// kvxvmmrun as a real process for the devices' tests: its exit code and
// everything it printed (standard output and error together).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace plat::vmm::testing {

// `dir` holds the output file; -1 when the program could not be run.
inline int run_vmmrun(const std::string& dir, const std::vector<std::string>& args, std::string& out) {
  const std::string out_path = dir + "/out.txt";
  std::remove(out_path.c_str());  // the child's output is appended
  plat::Process process;
  plat::SpawnOptions options;
  options.stdout_path = out_path;
  options.stderr_to_stdout = true;
  if (process.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxvmmrun", args, options) != 0) return -1;
  int code = -1;
  if (process.wait(60000, code) != 0) return -1;
  std::ifstream in(out_path);
  std::ostringstream all;
  all << in.rdbuf();
  out = all.str();
  return code;
}

}  // namespace plat::vmm::testing
