// What the transmission-queue commands share: the connection check, the
// queue selection (a target or a connection, a queue type) and the check
// of the target they name. LSQ, STAT, PRGQ, HLDQ, RELQ and PRTYQ apply one
// selection; their differences are the rules of QueueRules.
//
// Order of the selection, whatever the command:
//   1 both a target and a connection: 439
//   2 neither: the command's rule (440, or every queue "*", or nothing on
//     the local server of a disconnected mobile client)
//   3 the queue type word (437); PRTYQ refuses SNADS (445)
//   4 a connection with LOCAL: 443
//   5 the target check (138, the error of the server, 578, LOCAL for a
//     local target without a type, 465 with another type)
//   6 the wildcard rule of the command (472 on the connection, 473 on
//     either name)
// Target record bytes read by the check: 188 type (0x80 remote, 0x20
// local, 0x10 mobile client), 190 mode (0x20 fully disconnected).
#pragma once
#include <cstdint>
#include <functional>

#include "cli/qlon_int.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_resolve.h"

inline constexpr uint16_t kQtypeRemote = 7, kQtypeLocal = 8, kQtypeSnads = 1;
// No distribution of an SNA/DS queue can be given priority (KVXCLC22E).
inline constexpr uint16_t kRcSnads = 445;

enum class NeitherName : uint8_t {
  refused_help,  // 440 with the command's help
  refused,       // 440
  all_queues,    // the target name "*"
};

struct QueueRules {
  NeitherName neither;
  bool help_on_both;        // 439 shows the command's help
  bool local_server_exempt; // the local server of a disconnected mobile client needs no name
  bool wildcard_skips_check;  // a target name with * or ? goes to the server unchecked
  uint16_t wildcard_rc;     // 472: the connection; 473: either name; 0: none
  bool snads_refused;       // 445
};

struct QueueSelection {
  const char* target = nullptr;  // as typed ("*" when the rule made it)
  const char* connection = nullptr;
  char resolved[kNameLen] = {};  // the target as resolve_wsid gives it
  char shown[kNameLen] = {};     // its display form ("*" for all targets)
  uint16_t type = kQtypeRemote;
  bool mobile = false;           // the target is a mobile client
  bool local_server = false;     // the session is the local server of a mobile client
};

// Rights-free check of the session: a server without transmission queues
// ends the command with 81.
uint16_t clim_check_comms(CO_CTX ctx);

// Applies the selection to the typed names and `-T` (null when absent):
// 0, or the rc (reported).
uint16_t clim_select_queues(CO_CTX ctx, const QueueRules& rules, const char* target, const char* connection,
                            char* type_word, QueueSelection* sel);

// Puts the selection into a block: the resolved target (or, with
// `as_typed`, the name as the user typed it) at `target_at` (64 bytes), or
// the connection at `conn_at` (16 bytes, zero-filled); nothing on the
// local server.
void clim_put_selection(CO_CTX ctx, const QueueSelection& sel, uint8_t* block, size_t target_at, size_t conn_at, bool as_typed);

// Lists the distributions of the selected queues ('DQ', its cached block,
// 47 entries of 620 bytes asked each time) and calls `step` with each
// entry: its bytes and how many of them lie inside the block (at least
// 620; an entry with a server list runs on to the entry length that the
// server answered, cut at the block's end). `total` receives the count of
// distributions of the first answer. 0, the rc of a refusal (reported), or
// the first rc a step returns.
using DistStep = std::function<uint16_t(const uint8_t* entry, size_t len)>;
uint16_t clim_walk_distributions(CO_CTX ctx, const QueueSelection& sel, bool as_typed, uint32_t* total,
                                 const DistStep& step);
