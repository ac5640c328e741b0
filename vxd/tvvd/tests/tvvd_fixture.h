// A simulated machine with the error monitor for its tests: the hardware
// that the test describes (by default a two-entry SCSI adapter), a PM
// caller in the system VM whose data segment (selector 0087h) is the 64 KB
// at 20000h of the system VM, and the adapter commands the tests run.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/vmm/vmm.h"
#include "vxd/tvvd/tvvd.h"

namespace vxd::testing {

using namespace plat::vmm;

inline constexpr uint16_t Data_Sel = 0x0087;
inline constexpr uint32_t Data_At = 0x20000;
inline constexpr uint32_t Data_Limit = 0xFFFF;
// Where commands and status blocks go unless a test says otherwise.
inline constexpr uint32_t Command_At = 0x9000;
inline constexpr uint32_t Status_At = 0x9100;
// The adapter's two command registers (entry bytes 10h and 20h).
inline constexpr uint16_t Port_A = 0x3550;
inline constexpr uint16_t Port_B = 0x3560;

inline void two_entry_adapter(Machine& m) {
  Scsi_Adapter adapter;
  adapter.info_6 = 0x86;
  adapter.info_7 = 0x21;
  adapter.port_bytes = {0x10, 0x20};
  m.install_scsi_adapter(adapter);
}

struct Tvvd {
  Machine m;
  VM_Handle sys = 0;
  uint16_t entry = 0;

  explicit Tvvd(const std::function<void(Machine&)>& hardware = two_entry_adapter) {
    m.add_device(tvvd_module());
    hardware(m);
    m.boot();
    sys = m.Get_Sys_VM_Handle();
    m.set_descriptor(Data_Sel, m.vm_linear_base(sys) + Data_At, Data_Limit);
    Client_Reg_Struc& r = *m.client_regs(sys);
    r.Client_EAX = 0x1684;
    r.Client_EBX = TVVD_Device_ID;
    m.soft_int(sys, 0x2F);
    entry = static_cast<uint16_t>(r.Client_EDI);
  }

  bool logged(const std::string& line) const {
    return std::find(m.log().begin(), m.log().end(), line) != m.log().end();
  }
  size_t count(const std::string& line) const {
    return static_cast<size_t>(std::count(m.log().begin(), m.log().end(), line));
  }

  // The caller's data segment.
  std::span<uint8_t> data(uint32_t offset, uint32_t n_bytes) {
    return m.vm_memory(sys).subspan(Data_At + offset, n_bytes);
  }
  std::vector<uint8_t> data_bytes(uint32_t offset, uint32_t n_bytes) {
    const auto d = data(offset, n_bytes);
    return {d.begin(), d.end()};
  }

  // A call of the PM API from the system VM: the registers it came back with.
  Client_Reg_Struc call(uint32_t eax, uint32_t ecx = 0, uint32_t edx = 0, uint16_t bx = 0, uint16_t es = Data_Sel) {
    Client_Reg_Struc& r = *m.client_regs(sys);
    r.Client_EAX = eax;
    r.Client_ECX = ecx;
    r.Client_EDX = edx;
    r.Client_EBX = bx;
    r.Client_ES = es;
    m.call_entry(sys, PM_Entry_Selector, entry);
    return r;
  }
  // AX after a call, or 0xFFFF when carry and AX disagree (carry without an
  // error code, or an error code without carry).
  static uint16_t code(const Client_Reg_Struc& r) {
    const uint16_t ax = static_cast<uint16_t>(r.Client_EAX);
    return (ax != 0) == r.carry() ? ax : 0xFFFF;
  }

  // The 32-byte record that function 12h gives for DX = last.
  std::vector<uint8_t> record_after(uint16_t last) {
    const Client_Reg_Struc r = call(0x1200, 32, last, 0x100);
    return code(r) == 0 ? data_bytes(0x100, 32) : std::vector<uint8_t>();
  }

  // Writes a command block (first byte `kind`, status address at 16) and a
  // status block, hands the command's address to the adapter's register
  // (a doubleword, or two words) and raises the adapter interrupt in `vm`
  // (the system VM when 0).
  void command(const std::array<uint8_t, 32>& status, VM_Handle vm = 0, uint8_t kind = 8,
               uint32_t command_at = Command_At, uint32_t status_at = Status_At, bool words = false) {
    if (vm == 0) vm = sys;
    if (auto c = m.physical_bytes(command_at, 20); !c.empty()) {
      std::fill(c.begin(), c.end(), uint8_t{0});
      c[0] = kind;
      store32(c, 16, status_at);
    }
    if (auto s = m.physical_bytes(status_at, 32); !s.empty()) std::copy(status.begin(), status.end(), s.begin());
    uint32_t value = command_at;
    if (words) {
      uint32_t high = command_at >> 16;
      m.port_io(vm, Port_A, Word_Output, value);
      m.port_io(vm, Port_A + 2, Word_Output, high);
    } else {
      m.port_io(vm, Port_A, Dword_Output, value);
    }
    m.hardware_int(vm, 0x76);
  }
};

// A status block with an error in its first byte; its bytes say where
// they stood (byte i holds 20h + i, byte 0 the error).
inline std::array<uint8_t, 32> status_error_first() {
  std::array<uint8_t, 32> s{};
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(0x20 + i);
  return s;
}

}  // namespace vxd::testing
