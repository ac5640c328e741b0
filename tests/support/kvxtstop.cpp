// A program of a service that stops its own service, as the agent does
// when it restarts the machine: it writes its process id to a file, sends
// the stop control (again while the service is still starting, at most 10
// seconds), adds the result to the file, and waits to be ended.
//
//   kvxtstop <service name> <file>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/services.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ofstream out(argv[2]);
  out << ::getpid() << std::endl;
  int err = 0;
  for (int i = 0; i < 200; ++i) {
    err = plat::service_control_stop(argv[1]);
    if (err != EBUSY && err != ESRCH) break;
    ::usleep(50000);
  }
  out << err << std::endl;
  for (int i = 0; i < 120; ++i) ::sleep(1);
  return 0;
}
