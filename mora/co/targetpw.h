// The installation's own target password: the password that an agent or a
// server program presents for its target when TARGET PASSWORD
// AUTHENTICATION is on and nothing else (the command line's -X) gave the
// task one.
//
// It lives in the file "targetpw" of the configuration directory (`kvxcfg`),
// one line of at most CO_TARGET_PWD_MAX characters. The file is the one
// place it is kept in the clear, so only the installation's owner may read
// it: a file that is not a plain file owned by the process's user with no
// rights for group or others is not used (KVXCO420E says why). An
// administrator sets it with the program `kvxtgtpw` (the password on its
// standard input), which writes the file with mode 0600 through a durable
// replace; an empty line removes it.
//
// The password goes from the file into the TCB of each task at its start
// (target_pwd, 16 bytes, private to the process) and nowhere else: not into
// the shared control area, the message log, the trace or a dump.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/task.h"

struct stat;

// The longest target password: the TCB field keeps its terminator.
inline constexpr size_t CO_TARGET_PWD_MAX = 15;
// The longest secret of a connection.
inline constexpr size_t CO_CONN_SECRET_MAX = 63;

// Why an opened file may not hold a secret of the installation (a plain
// file of the process's user that nobody else may read or change), or
// nullptr when it may.
const char* co_not_private(const struct stat& st);

// The path of the installation's target password file.
std::string co_target_pwd_path();

// At task start: fills the TCB's target password from the installation's
// file when the field is still empty. A missing file leaves it empty; a file
// that is not kept private, or whose password is too long, is logged and
// not used.
void co_fill_target_pwd(CO_CTX ctx);

// Replaces the installation's target password (empty: removes it). Returns
// 0, EINVAL for a password too long or holding a line end, or errno.
int co_set_target_pwd(std::string_view password);

// A connection's secret, which both servers of a TCP/IP connection hold to
// prove each other at set-up: the file "connsecret/<connection name>" of
// the configuration directory, one line of at most CO_CONN_SECRET_MAX
// characters, kept and judged as the target password file is (`kvxtgtpw
// -c <connection>` sets it). Never traced or logged.
// The file's path; empty when the name cannot be a file name.
std::string co_conn_secret_path(std::string_view conn);
// Fills `out` (empty: the connection has none): false when a file is there
// but is not used (logged KVXCO420E).
bool co_conn_secret(CO_CTX ctx, std::string_view conn, char out[CO_CONN_SECRET_MAX + 1]);
// Replaces the connection's secret (empty: removes it): 0, EINVAL, or errno.
int co_set_conn_secret(std::string_view conn, std::string_view secret);
