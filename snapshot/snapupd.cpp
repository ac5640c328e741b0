// snapupd: the update pass of the snapshot tools (see upd_main.h).
#include <string>
#include <vector>

#include "snapshot/upd_main.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  return upd_exit_code(upd_main(words));
}
