// TVVD, the disk and SCSI error monitor: it watches the machine's disk
// traffic for the client software. It traps the command register of each
// SCSI adapter that the BIOS describes in its EBDA and, at each adapter
// interrupt (Int 76h), turns a command that ended in error into a record of
// a ring of 32; it counts the sectors read and written per hard disk
// through Int 13h; and its PM API (the V86 API returns at once) reads the
// records and counts and offers a few services on other VMs.
//
// Error record (32 bytes, little-endian):
//   offset size
//        0    2 record number (the first is 1; wraps from 65535 to 0)
//        3    1 FFh: the slot is used
//       12    1 last drive: hard-disk number of the last Int 13h read or write
//       14   18 the status block's bytes from its offset 0 (an error in the
//               high nibble of byte 0) or from its offset 14 (byte 14)
//   every other byte 0
//
// Drive statistics record (68 bytes, little-endian 32-bit counters), one
// per hard disk 80h to 9Fh:
//   offset
//        0 0
//        4 sectors read (the sum of AL of every Int 13h 02h)
//        8 sectors written (Int 13h 03h)
//   12..36 read requests of 0 or 1, 2 to 4, 5 to 8, 9 to 16, 17 to 32,
//          33 to 64, 65 and more sectors
//   40..64 write requests in the same classes
//
// PM API: AH the function, ES:BX the caller's buffer or block, CX its size
// where a function asks for one, DL or DX a sub-function, drive or record
// number. Success: carry clear and AX 0; failure: carry set and AX one of
// the codes below; no other register changes. Function FFh changes
// nothing at all.
//
//   AH   function                 in                          out
//   01h  identify                 CX >= 16                    "TVVD    0000000" and a 0 byte
//   12h  error record             CX >= 32, DX last number    the record numbered DX + 1, else
//                                                             the oldest (32 zeros: none yet)
//   13h  drive statistics         CX >= 68, DL disk index     its record
//   14h  adapter info             -                           info byte A, then B
//   30h  register notification    14-byte block               -
//   90h  use counter              DL 0 down, 1 up, 2 read     DL 2: 32-bit value
//   91h  arm a claim              -                           the next VM created is claimed
//   92h  claimed VM               -                           its 32-bit handle
//   93h  type keys into a VM      key block                   bytes left at block offset 8
//   94h  copy a VM's text screen  screen block                cursor at block offset 12
//   95h  check a VM               handle, version (2)         -
//   96h  focus                    CX >= 8                     execution focus VM, system VM
//   97h  focus away               CX >= 4                     0, or 255 when another VM has it
//   98h  VESA information         CX >= 8, far pointer, size  256 bytes at the pointer
//   9Ah  close a VM               handle                      -
//   FFh  no operation
//
// Every pointer the caller gives (ES:BX and the far pointers in its
// blocks) must lie within its segment's limit for the bytes the function
// reads or writes; one that does not gives error 1, and a null
// destination of 94h or 98h error 4.
//
// The device's data is one per process, as a driver's locked data is one
// per system: a machine that starts the device (Sys_Critical_Init) clears
// it, so one machine at a time runs TVVD.
#pragma once

#include <cstdint>

#include "platform/vmm/vmm.h"

namespace vxd {

inline constexpr uint16_t TVVD_Device_ID = 0x322B;

// Error codes of the PM API (AX with carry set).
inline constexpr uint16_t TVVD_Bad_Buffer = 0x01;
inline constexpr uint16_t TVVD_Not_Offered = 0x02;
inline constexpr uint16_t TVVD_Already = 0x03;
inline constexpr uint16_t TVVD_Null_Destination = 0x04;
inline constexpr uint16_t TVVD_Counter_Full = 0x11;
inline constexpr uint16_t TVVD_Keyboard_Full = 0x12;
inline constexpr uint16_t TVVD_Invalid_VM = 0x13;

void TVVD_Control(plat::vmm::Machine& machine, plat::vmm::Control_Regs& regs);
void TVVD_V86_API(plat::vmm::Machine& machine, plat::vmm::VM_Handle vm, plat::vmm::Client_Reg_Struc& client);
void TVVD_PM_API(plat::vmm::Machine& machine, plat::vmm::VM_Handle vm, plat::vmm::Client_Reg_Struc& client);

// The device's block and procedures, as the machine adds them.
const plat::vmm::Device_Module& tvvd_module();

}  // namespace vxd

// The entry by which a machine manager that loads the module by name finds
// the device.
extern "C" const plat::vmm::Device_Module* vxd_device_module();
