// RBVD, the reboot device: a DOS or Windows program that found its entry
// with the entry-point query restarts the machine through it. The device
// keeps no state.
//
// API (the function number is the caller's whole EAX):
//
//   EAX          V86 entry    PM entry
//   0, 1, 3, 4   nothing      nothing
//   2            reboot       nothing
//   5            carry set    reboot
//   6 and above  carry set    carry set
//
// Besides that carry flag no client register changes. A reboot sends
// Crit_Reboot_Notify, Device_Reboot_Notify and Reboot_Processor through
// System_Control, each with the calling VM and EDX, ESI and EDI 0; the
// last one resets the machine, and should it return, the call returns to
// its caller.
#pragma once

#include <cstdint>

#include "platform/vmm/vmm.h"

namespace vxd {

inline constexpr uint16_t RBVD_Device_ID = 0x0277;

void RBVD_Control(plat::vmm::Machine& machine, plat::vmm::Control_Regs& regs);
void RBVD_V86_API(plat::vmm::Machine& machine, plat::vmm::VM_Handle vm, plat::vmm::Client_Reg_Struc& client);
void RBVD_PM_API(plat::vmm::Machine& machine, plat::vmm::VM_Handle vm, plat::vmm::Client_Reg_Struc& client);

// The device's block and procedures, as the machine adds them.
const plat::vmm::Device_Module& rbvd_module();

}  // namespace vxd

// The entry by which a machine manager that loads the module by name finds
// the device.
extern "C" const plat::vmm::Device_Module* vxd_device_module();
