// Scripts of client calls for the simulated machine (kvxvmmrun and tests).
//
// A script is text, one step a line; words are separated by blanks, "#"
// starts a comment, numbers are hexadecimal (an "h" suffix or "0x" prefix
// is allowed). The steps act on the current VM, the system VM at first:
//
//   create                  create a VM and make it the current one
//   close HANDLE            close a VM
//   use HANDLE | sys        make a VM the current one
//   mode v86 | pm           the current VM's execution mode
//   set REG=VALUE ...       client registers (EAX EBX ECX EDX ESI EDI EBP
//                           ESP EIP EFLAGS CS DS ES FS GS SS)
//   int NUMBER              software interrupt (2F with AX 1684h: the entry query)
//   out PORT VALUE          byte written to an I/O port
//   call [SEGMENT:OFFSET]   far call, to ES:DI when no address is given
//   focus DEVICE_ID         Set_Device_Focus for the current VM
//
// The whole script is checked before its first step runs, so a mistake in
// it changes nothing on the machine. Steps stop when the machine stops
// (a reset or a fatal error).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vmm/vmm.h"

namespace plat::vmm {

struct Script_Step {
  enum class Op { create, close, use, use_sys, mode, set, soft_int, out, call, call_es_di, focus };
  Op op;
  int line;
  uint32_t a = 0;
  uint32_t b = 0;
  std::vector<std::pair<std::string, uint32_t>> regs;  // set: register name, value
};

// The steps of a script, or false with `error` naming the line and what is
// wrong with it.
bool parse_script(std::string_view text, std::vector<Script_Step>& steps, std::string& error);

// Runs the steps on a booted machine. False with `error` when a step names
// a VM that does not exist; the steps before it have run. Steps not run
// because the machine stopped are counted in `n_not_run`.
bool run_script(Machine& machine, const std::vector<Script_Step>& steps, std::string& error, size_t& n_not_run);

}  // namespace plat::vmm
