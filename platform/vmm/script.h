// Scripts of client calls for the simulated machine (kvxvmmrun and tests).
//
// A script is text, one step a line; words are separated by blanks, "#"
// starts a comment, numbers are hexadecimal (an "h" suffix or "0x" prefix
// is allowed).
//
// The machine's hardware comes first, before any other step; it is set up
// before the machine boots:
//
//   adapter PORTBYTE...     a SCSI adapter in the EBDA with one entry per
//                           byte (its command register at 3540h + the byte)
//   memory ADDRESS SIZE     physical memory above the first megabyte
//
// The other steps act on the current VM, the system VM at first:
//
//   create                  create a VM and make it the current one
//   close HANDLE            close a VM
//   use HANDLE | sys        make a VM the current one
//   mode v86 | pm           the current VM's execution mode
//   set REG=VALUE ...       client registers (EAX EBX ECX EDX ESI EDI EBP
//                           ESP EIP EFLAGS CS DS ES FS GS SS)
//   int NUMBER              software interrupt (2F with AX 1684h: the entry query)
//   out PORT VALUE          byte written to an I/O port
//   outw PORT VALUE         word written to an I/O port
//   outd PORT VALUE         doubleword written to an I/O port
//   in PORT                 byte read from an I/O port
//   irq NUMBER              adapter interrupt reflected into the current VM
//   poke ADDRESS BYTE...    bytes written at a physical address (below
//                           100000h: the system VM's first megabyte)
//   dump ADDRESS COUNT      the bytes at a physical address, into the log
//   selector SEL ADDRESS LIMIT
//                           a descriptor of the system VM whose base is
//                           ADDRESS of the system VM's first megabyte
//   routine SEGMENT:OFFSET  a routine there records the stack it is given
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
  enum class Op {
    adapter, memory,  // hardware, before boot
    create, close, use, use_sys, mode, set, soft_int, port, irq, poke, dump, selector, routine, call, call_es_di,
    focus
  };
  Op op = Op::create;
  int line = 0;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  std::vector<std::pair<std::string, uint32_t>> regs;  // set: register name, value
  std::vector<uint8_t> bytes;                          // adapter, poke
};

// The steps of a script, or false with `error` naming the line and what is
// wrong with it.
bool parse_script(std::string_view text, std::vector<Script_Step>& steps, std::string& error);

// Sets up the hardware steps on a machine that has not booted; false with
// `error` naming the line the machine refused.
bool setup_machine(Machine& machine, const std::vector<Script_Step>& steps, std::string& error);

// Runs the other steps on a booted machine. False with `error` when a step names
// a VM that does not exist; the steps before it have run. Steps not run
// because the machine stopped are counted in `n_not_run`.
bool run_script(Machine& machine, const std::vector<Script_Step>& steps, std::string& error, size_t& n_not_run);

}  // namespace plat::vmm
