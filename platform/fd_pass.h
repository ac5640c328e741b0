// Handing a connection from one process of an installation to another: the
// machine's service program keeps the connection on which a server called
// the agent, and the agent's client library takes it over a local socket
// ("rb.sock" in the installation's run directory) with SCM_RIGHTS.
#pragma once
#include <string>

namespace plat {

// `run_dir()/rb.sock`; empty when there is no installation.
std::string called_socket_path();

// Sends one byte and, when `fd` is not -1, the descriptor with it: 0 or errno.
int send_fd(int socket, int fd);

// Receives what send_fd sent: the descriptor, or -1 when none came (no
// descriptor, a closed socket or an error).
int recv_fd(int socket);

}  // namespace plat
