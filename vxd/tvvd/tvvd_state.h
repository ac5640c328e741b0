// What the error monitor's two halves share: the device's data (zero when
// a machine starts the device) and the few routines both call. Internal to
// vxd/tvvd.
#pragma once

#include <array>
#include <cstdint>

#include "platform/vmm/vmm.h"

namespace vxd::tvvd {

inline constexpr int N_Records = 32;
inline constexpr int Record_Bytes = 32;
inline constexpr int N_Drives = 32;
inline constexpr int Stats_Bytes = 68;
inline constexpr int Notify_Block_Bytes = 14;
inline constexpr int Vesa_Bytes = 256;
inline constexpr uint8_t Used = 0xFF;
inline constexpr uint8_t Use_Counter_Max = 254;

// A drive's counters in the order of its statistics record.
struct Drive_Stats {
  uint32_t reserved;
  uint32_t sectors_read;
  uint32_t sectors_written;
  std::array<uint32_t, 7> reads;
  std::array<uint32_t, 7> writes;
};
static_assert(sizeof(Drive_Stats) == Stats_Bytes);

struct State {
  plat::vmm::VM_Handle sys_vm;
  uint8_t adapter_present;
  uint8_t info_a;
  uint8_t info_b;
  uint32_t last_command;
  uint8_t last_drive;
  uint16_t record_number;
  uint8_t ring_index;
  std::array<std::array<uint8_t, Record_Bytes>, N_Records> ring;
  std::array<Drive_Stats, N_Drives> stats;
  uint8_t use_counter;
  uint8_t claim_armed;
  plat::vmm::VM_Handle claimed_vm;
  uint8_t focus_away;
  uint8_t notify_registered;
  std::array<uint8_t, Notify_Block_Bytes> notify_block;
  std::array<uint8_t, Vesa_Bytes> vesa;
  uint16_t video_segment;
  uint16_t video_offset;
};

State& state();

// Runs Int 10h AH FEh (ES B800h, DI 0) in a nested V86 execution of the VM
// and keeps the ES:DI it gives back as the text video buffer.
void read_video_buffer(plat::vmm::Machine& machine, plat::vmm::VM_Handle vm);

// The event of a new error record in the system VM: calls the registered
// routine with its four arguments.
void notify_event(plat::vmm::Machine& machine, plat::vmm::VM_Handle vm, uint32_t ref_data);

}  // namespace vxd::tvvd
