// The request-exchange loader and the listener tasks of the connection
// server's protocols (see kvxsrbx.h).
#include "outside/kvxsrbx/kvxsrbx.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/exec.h"
#include "mora/co/log.h"
#include "mora/co/msg/rbas.h"
#include "mora/co/sema4.h"
#include "mora/co/start/start.h"
#include "mora/co/tls.h"
#include "mora/co/trace.h"
#include "platform/lan.h"

namespace {

namespace bytes = co::bytes;

constexpr int kSlots = 3;
constexpr uint8_t kSlotReady = 2, kSlotTaken = 1;
constexpr int32_t kWakeMs = 250;
// The whole burst the kernel allows: a connection the backlog has no room
// for loses its SYN, and its client tries again only after 1, 3, 7, 15, 31
// and 63 seconds, so that a client behind a flood of silent connections
// would wait a minute although the pool takes every connection at once.
constexpr int kBacklog = SOMAXCONN;
constexpr uint16_t kListenPort = 2, kPortIdle = 1, kPortStarting = 2;

const CFG_PROTOCOL& entry_of(CO_CTX ctx, int index) {
  return static_cast<const BN_CFG*>(co_croca(ctx, 1))->protocol[index];
}

const char* letter_of(uint16_t protocol) {
  return protocol == CO_PROT_TCP ? "T" : protocol == CO_PROT_NBI ? "N" : "I";
}

std::string address_of(const CFG_PROTOCOL& p) {
  if (p.protocol == CO_PROT_NBI) return std::string(bytes::field_get(p.nbi.name, sizeof p.nbi.name));
  return std::string(bytes::field_get(p.address, 256));
}

int tcp_listen(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
    return -1;
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  const int on = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd >= 0 && (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0)) {
    const int err = errno;
    ::close(fd);
    fd = -1;
    errno = err;
  }
  ::freeaddrinfo(found);
  return fd;
}

// The listening socket of a PROTOCOL entry, or -1 (logged with the reason
// in words: "address already in use", not its number).
int open_listener(CO_CTX ctx, const CFG_PROTOCOL& p) {
  const std::string address = address_of(p);
  errno = 0;
  const int fd = p.protocol == CO_PROT_TCP ? tcp_listen(address, p.tcp_port) : plat::lan_listen(p.protocol, address);
  if (fd < 0) {
    const int err = errno;
    const std::string where = p.protocol == CO_PROT_TCP ? address + ":" + std::to_string(p.tcp_port) : address;
    const std::string why = err != 0 ? std::strerror(err) : "the address cannot be resolved";
    co_log2(ctx, KVXRX107E, nullptr, CO_MSG_STDERR, nullptr, "%s|%s|%s", letter_of(p.protocol), where.c_str(),
            why.c_str());
  }
  return fd;
}

bool stopping(CO_CTX ctx) {
  uint16_t value = 0;
  return co_get_signal(ctx, EV_SHUT, &value) == 0 && value != 0;
}

struct Listener {
  CO_CTX ctx;
  int index;
  uint16_t protocol;
  std::string socket;  // the descriptor, as the tasks' argument 2
  CO_SEM_REC* cntl = nullptr;
  CO_SEM_REC* synchro = nullptr;
  CO_SEM_REC* new_task = nullptr;

  bool start_task() {
    char* argv[] = {const_cast<char*>("kvxrbas"), const_cast<char*>(letter_of(protocol)), socket.data(), nullptr};
    return co_create_task(ctx, "kvxrbas", 3, argv) == 0;
  }
  // Sets each slot at `from` to 2 and starts its task; how many. A task
  // that cannot start (no room in the task array) leaves its slot at 1, so
  // that a later wake tries again.
  int refill(uint8_t from, bool every) {
    int started = 0;
    if (co_req_sema4(ctx, cntl, CO_SEM_WAIT_FOREVER) != 0) return 0;
    auto* slots = static_cast<uint8_t*>(co_croca(ctx, 12));
    for (int s = 0; s < kSlots; ++s) {
      uint8_t& b = slots[s * 4 + index];
      if (!every && b != from) continue;
      b = kSlotReady;
      if (!start_task()) {
        b = kSlotTaken;
        continue;
      }
      ++started;
    }
    co_clear_sema4(ctx, cntl);
    return started;
  }
};

uint16_t listen_task(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  if (argc < 3) return 1;
  Listener l{ctx, std::atoi(argv[1]), 0, argv[2]};
  l.protocol = entry_of(ctx, l.index).protocol;
  char synchro[40], new_task[40];
  std::snprintf(synchro, sizeof synchro, "RBL Synchro#%d", l.protocol);
  std::snprintf(new_task, sizeof new_task, "RBL New Task#%d", l.protocol);
  if (co_open_sema4(ctx, "RBL Cntl", &l.cntl, 0, CO_SEM_MUTEX) != 0 ||
      co_open_sema4(ctx, synchro, &l.synchro, 1, CO_SEM_EVENT) != 0 ||
      co_open_sema4(ctx, new_task, &l.new_task, 1, CO_SEM_EVENT) != 0)
    return 1;
  l.refill(0, true);
  while (!stopping(ctx)) {
    co_req_sema4(ctx, l.new_task, kWakeMs);
    if (stopping(ctx)) break;
    if (l.refill(kSlotTaken, false) > 0) co_clear_sema4(ctx, l.synchro);
  }
  ::close(std::atoi(argv[2]));
  if (l.protocol != CO_PROT_TCP) ::unlink(plat::lan_socket_path(l.protocol, address_of(entry_of(ctx, l.index))).c_str());
  return 0;
}

// The serial ports' listener: one "A" task per listen port of the port
// table at a time. Before a start it sets the port's listen word to 2
// (starting), the task sets 3; a task that gives its port back sets 1 and
// the listener starts the next one for it.
struct PortListener {
  CO_CTX ctx;
  CO_SEM_REC* cntl = nullptr;

  int refill() {
    int started = 0;
    if (co_req_sema4(ctx, cntl, CO_SEM_WAIT_FOREVER) != 0) return 0;
    auto* ports = static_cast<CFG_PORT*>(co_croca(ctx, 23));
    for (int i = 0; i < kCfgPorts && ports[i].type != 0; ++i) {
      if (ports[i].type != kListenPort || ports[i].listen != kPortIdle) continue;
      ports[i].listen = kPortStarting;
      std::string name(bytes::field_get(ports[i].name, sizeof ports[i].name));
      char* argv[] = {const_cast<char*>("kvxrbas"), const_cast<char*>("A"), name.data(), nullptr};
      co_create_task(ctx, "kvxrbas", 3, argv);
      ++started;
    }
    co_clear_sema4(ctx, cntl);
    return started;
  }
};

uint16_t serial_task(CO_CTX ctx, const CO_TASK_ENTRY*, int, char**) {
  PortListener l{ctx};
  CO_SEM_REC *synchro = nullptr, *new_task = nullptr;
  char synchro_name[40], new_task_name[40];
  std::snprintf(synchro_name, sizeof synchro_name, "RBL Synchro#%d", CO_PROT_ASY);
  std::snprintf(new_task_name, sizeof new_task_name, "RBL New Task#%d", CO_PROT_ASY);
  if (co_open_sema4(ctx, "RBL Cntl", &l.cntl, 0, CO_SEM_MUTEX) != 0 ||
      co_open_sema4(ctx, synchro_name, &synchro, 1, CO_SEM_EVENT) != 0 ||
      co_open_sema4(ctx, new_task_name, &new_task, 1, CO_SEM_EVENT) != 0)
    return 1;
  l.refill();
  while (!stopping(ctx)) {
    co_req_sema4(ctx, new_task, kWakeMs);
    if (stopping(ctx)) break;
    if (l.refill() > 0) co_clear_sema4(ctx, synchro);
  }
  return 0;
}

bool has_listen_port(CO_CTX ctx) {
  const auto* ports = static_cast<const CFG_PORT*>(co_croca(ctx, 23));
  for (int i = 0; i < kCfgPorts && ports[i].type != 0; ++i)
    if (ports[i].type == kListenPort) return true;
  return false;
}

bool offers_module_protocol(CO_CTX ctx) {
  for (int e = 0; e < kCfgProtocols; ++e) {
    const uint16_t protocol = entry_of(ctx, e).protocol;
    if (protocol == CO_PROT_TCP || protocol == CO_PROT_NBI || protocol == CO_PROT_IPX) return true;
  }
  return false;
}

// The connection server that every session task runs and the protocol
// module its listeners' tasks need, loaded before any task starts: a
// library that cannot be loaded ends the scheduler at its start rather
// than each of its tasks later, unseen.
uint16_t load_libraries(CO_CTX ctx) {
  const bool module = offers_module_protocol(ctx);
  for (const char* library : {"kvxrbas", module ? "kvxrbtcp" : nullptr}) {
    if (library == nullptr) continue;
    if (uint16_t rc = co_load_module(ctx, library, nullptr, nullptr); rc != 0) {
      co_log2(ctx, KVXRX106E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", library, rc);
      return rc;
    }
  }
  return 0;
}

const CO_TASK_ENTRY kListenerTasks[] = {
    {"rblisten", listen_task, 0, nullptr},
    {"rbserial", serial_task, 0, nullptr},
    {"", nullptr, 0, nullptr},
};

}  // namespace

uint16_t rx_load_init_dlls(CO_CTX ctx) {
  if (uint16_t rc = load_libraries(ctx); rc != 0) return rc;
  // A connection task starts for every connection taken: its session's own
  // lines (or the summary of those that never log on) tell its story.
  co_task_lines_at_detail("kvxrbas");
  if (offers_module_protocol(ctx)) co::tls::warn_plain_start(ctx, "kvxschd");
  for (int e = 0; e < kCfgProtocols; ++e) {
    const CFG_PROTOCOL& p = entry_of(ctx, e);
    if (p.protocol != CO_PROT_TCP && p.protocol != CO_PROT_NBI && p.protocol != CO_PROT_IPX) continue;
    // A server that cannot take its connections must not run deaf: its
    // start fails, and says why.
    const int fd = open_listener(ctx, p);
    if (fd < 0) return RX_RC_NO_LISTENER;
    std::string index = std::to_string(e), socket = std::to_string(fd);
    char* argv[] = {const_cast<char*>("rblisten"), index.data(), socket.data(), nullptr};
    if (co_create_task_in(ctx, kListenerTasks, "rblisten", 3, argv) != 0) ::close(fd);
  }
  if (has_listen_port(ctx)) {
    char* argv[] = {const_cast<char*>("rbserial"), nullptr};
    co_create_task_in(ctx, kListenerTasks, "rbserial", 1, argv);
  }
  return 0;
}
