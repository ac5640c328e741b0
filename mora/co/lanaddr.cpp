// The LAN adapter address of a target's host (see lanaddr.h).
//
// The address-resolution program is given only the dotted form of a
// resolved address, never the caller's text, and runs without a shell. Each
// call has an output file of its own, made new and empty under FILE PATH
// (co_mktemp, a temporary file of the task) and removed after it is read,
// so that neither an earlier run nor another task's call at the same moment
// can be taken for this one's answer. At most kMaxOutput bytes of the output
// are read.
#include "mora/co/lanaddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/exec.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/trace.h"
#include "platform/process.h"
#include "platform/result.h"

namespace {

constexpr size_t kMaxOutput = 64 * 1024;
constexpr int kMinGroups = 6, kMaxGroups = 16;

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The dotted form of the host's first IPv4 address, or the resolver's error.
int resolve(const char* host_name, std::string& dotted) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host_name, nullptr, &hints, &found); rc != 0) return rc;
  char text[INET_ADDRSTRLEN];
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(found);
  if (!ok) return EAI_FAIL;
  dotted = text;
  return 0;
}

// Runs the address-resolution program into `output`: 0 or errno.
int run_arp(const std::string& dotted, const std::string& output) {
  plat::SpawnOptions options;
  options.stdout_path = output;
  options.stderr_to_stdout = true;
  plat::Process arp;
  if (int err = arp.spawn("arp", {"-a", dotted}, options); err != 0) return err;
  int exit_code = 0;
  return arp.wait(plat::kInfinite, exit_code);
}

// The address in the output: the word around its first "-", taken when it
// begins with at least six groups of one or two hexadecimal digits joined
// by "-" (at most sixteen are taken). Empty when there is none.
std::string address_in(std::string_view text) {
  const size_t hyphen = text.find('-');
  if (hyphen == std::string_view::npos) return {};
  size_t start = hyphen;
  while (start > 0 && !is_blank(text[start - 1])) --start;
  std::string_view word = text.substr(start);
  std::string address;
  int groups = 0;
  while (groups < kMaxGroups) {
    size_t digits = 0;
    while (digits < word.size() && digits < 3 && std::isxdigit(static_cast<unsigned char>(word[digits]))) ++digits;
    if (digits == 0 || digits > 2) break;
    if (groups > 0) address += '-';
    address.append(word.substr(0, digits));
    ++groups;
    word.remove_prefix(digits);
    if (word.size() < 2 || word[0] != '-') break;
    word.remove_prefix(1);
  }
  return groups >= kMinGroups ? address : std::string();
}

// The call's output file, removed on every way out (with the task's record
// of it as a temporary file).
struct OutputFile {
  CO_CTX ctx;
  const char* path;
  ~OutputFile() { co_remove(ctx, path, 0); }
};

}  // namespace

uint16_t co_get_bila(CO_CTX ctx, const char* host_name, char* address_out) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_get_bila";
  const auto none = [&] {
    std::memset(address_out, 0, 4);
    return co_trc_fn_.ret(CO_RC_NO_BILA);
  };
  std::string dotted;
  if (int rc = resolve(host_name ? host_name : "", dotted); rc != 0) {
    co_log2(ctx, KVXCO301E, nullptr, CO_MSG_STDERR, nullptr, "%d|%s|%s", rc, "gethostbyname", host_name);
    return none();
  }

  char leaf[64] = "arpfile";
  if (uint16_t rc = co_mktemp(ctx, leaf, sizeof leaf, croca->bn_cfg.file_path, 1); rc != 0) {
    co_log2(ctx, KVXCO010E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", croca->bn_cfg.file_path, rc);
    return none();
  }
  char path[256];
  std::snprintf(path, sizeof path, "%s", croca->bn_cfg.file_path);
  co_build_objname(ctx, path, leaf, nullptr, sizeof path);
  const OutputFile output{ctx, path};
  const std::string command = "arp -a " + dotted;
  co_trc2(ctx, 1, TRC_CO, fn, "Issuing arp command %s", command.c_str());
  if (int err = run_arp(dotted, path); err != 0) {
    co_log2(ctx, KVXCO004E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", command.c_str(), err);
    return none();
  }

  std::ifstream file(path, std::ios::binary);
  std::string text(kMaxOutput, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  int err = 0;
  if (!file && !file.eof()) {
    err = errno;
    co_trc2(ctx, 5, TRC_CO, fn, "Failed to read %s into buffer", path);
  } else if (text.find('-') == std::string::npos) {
    co_trc2(ctx, 5, TRC_CO, fn, "no hyphen in string %.200s", text.c_str());
  } else if (std::string address = address_in(text); !address.empty()) {
    std::snprintf(address_out, CO_BILA_SIZE, "%s", address.c_str());
    co_trc2(ctx, 1, TRC_CO, fn, "BILA for target %s is %s", host_name, address_out);
    return co_trc_fn_.ret(0);
  }
  co_log2(ctx, KVXCO010E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", path, err);
  return none();
}
