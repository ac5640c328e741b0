// RBVD, the reboot device (rbvd.h): its block, its control procedure and
// its V86 and PM API.
#include "vxd/rbvd/rbvd.h"

namespace vxd {

namespace {

using plat::vmm::Client_Reg_Struc;
using plat::vmm::Machine;
using plat::vmm::VM_Handle;

constexpr plat::vmm::VxD_Desc_Block RBVD_DDB = plat::vmm::device_block(RBVD_Device_ID, 2, 0, "RBVD", 0x38000000);

// Function numbers of the API.
constexpr uint32_t V86_Reboot = 2;
constexpr uint32_t PM_Reboot = 5;
constexpr uint32_t V86_First_Invalid = 5;
constexpr uint32_t PM_First_Invalid = 6;

void reboot(Machine& machine, VM_Handle vm) {
  machine.System_Control(plat::vmm::Crit_Reboot_Notify, vm, 0, 0, 0);
  machine.System_Control(plat::vmm::Device_Reboot_Notify, vm, 0, 0, 0);
  machine.System_Control(plat::vmm::Reboot_Processor, vm, 0, 0, 0);
}

// The two entries differ only in their reboot number and their first
// invalid one.
void api(Machine& machine, VM_Handle vm, Client_Reg_Struc& client, uint32_t reboot_fn, uint32_t first_invalid) {
  const uint32_t fn = client.Client_EAX;
  if (fn == reboot_fn)
    reboot(machine, vm);
  else if (fn >= first_invalid)
    client.set_carry();
}

}  // namespace

void RBVD_Control(Machine&, plat::vmm::Control_Regs& regs) { regs.carry = false; }

void RBVD_V86_API(Machine& machine, VM_Handle vm, Client_Reg_Struc& client) {
  api(machine, vm, client, V86_Reboot, V86_First_Invalid);
}

void RBVD_PM_API(Machine& machine, VM_Handle vm, Client_Reg_Struc& client) {
  api(machine, vm, client, PM_Reboot, PM_First_Invalid);
}

const plat::vmm::Device_Module& rbvd_module() {
  static const plat::vmm::Device_Module module{RBVD_DDB, RBVD_Control, RBVD_V86_API, RBVD_PM_API,
                                               "Win386 MXWCOBOT Device"};
  return module;
}

}  // namespace vxd

extern "C" const plat::vmm::Device_Module* vxd_device_module() { return &vxd::rbvd_module(); }
