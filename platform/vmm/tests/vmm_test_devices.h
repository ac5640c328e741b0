// Small devices for the machine's tests: each is a block and procedures
// whose answers the test chooses by picking the device.
#pragma once

#include <cstring>
#include <string>

#include "platform/vmm/vmm.h"

namespace plat::vmm::testing {

inline VxD_Desc_Block test_ddb(const char* name, uint16_t id, uint32_t init_order) {
  VxD_Desc_Block ddb{};
  ddb.DDB_SDK_Version = 0x030A;
  ddb.DDB_Req_Device_Number = id;
  ddb.DDB_Dev_Major_Version = 1;
  std::memset(ddb.DDB_Name, ' ', sizeof ddb.DDB_Name);
  std::memcpy(ddb.DDB_Name, name, std::strlen(name));
  ddb.DDB_Init_Order = init_order;
  return ddb;
}

inline void answer_clear(Machine&, Control_Regs& regs) { regs.carry = false; }
inline void refuse_device_init(Machine&, Control_Regs& regs) { regs.carry = regs.EAX == Device_Init; }
inline void refuse_create_vm(Machine&, Control_Regs& regs) { regs.carry = regs.EAX == Create_VM; }

// What the last API call saw.
struct Api_Seen {
  VM_Handle vm = 0;
  Client_Reg_Struc regs;
  int n_calls = 0;
};
inline Api_Seen api_seen;

// Marks its answer in ECX so that a test sees the change come back.
inline void api_record(Machine&, VM_Handle vm, Client_Reg_Struc& client) {
  api_seen.vm = vm;
  api_seen.regs = client;
  ++api_seen.n_calls;
  client.Client_ECX = 0xC0FFEE;
}

inline void api_debug_then_fatal(Machine& machine, VM_Handle, Client_Reg_Struc&) {
  machine.Test_Debug_Installed();
  machine.Out_Debug_String("about to fail");
  machine.Fatal_Error_Handler("disk table damaged", 0);
  machine.Out_Debug_String("never logged");
}

inline void api_reset(Machine& machine, VM_Handle vm, Client_Reg_Struc& client) {
  machine.System_Control(Reboot_Processor, vm, 0, 0, 0);
  client.Client_ECX = 0xBAD;
}

inline Device_Module test_device(const char* name, uint16_t id, uint32_t init_order, Control_Proc control = answer_clear,
                                 Api_Proc v86 = nullptr, Api_Proc pm = nullptr) {
  return Device_Module{test_ddb(name, id, init_order), control, v86, pm, nullptr};
}

}  // namespace plat::vmm::testing
