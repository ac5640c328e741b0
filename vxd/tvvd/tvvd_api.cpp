// TVVD's PM API (tvvd.h): the functions that read the error records and
// drive statistics, register the notification routine, and serve other
// VMs (claim, keys, screen, focus, VESA information, close).
//
// Blocks the caller passes at ES:BX:
//
//   notification (30h, 14 bytes)   key block (93h)           screen block (94h)
//    0 2 selector of the routine    0 4 VM handle             0 4 VM handle
//    2 2 offset of the routine      4 4 far pointer to keys   4 4 far pointer to the copy
//    4 2 first argument             8 2 byte count (in);      8 2 byte count (count / 4
//    6 2 second argument                bytes left (out)          four-byte units move)
//    8 2 third argument                                      12 2 cursor (out): column low,
//   10 4 fourth argument                                          row high
//
// A far pointer is a doubleword: the offset in its low word, the selector
// in its high word. Every pointer goes through Map_Flat with the length
// the function moves, so a pointer outside its segment's limit is error 1
// and nothing is read or written through it.
#include <algorithm>
#include <span>

#include "vxd/tvvd/tvvd.h"
#include "vxd/tvvd/tvvd_state.h"

namespace vxd {

namespace {

using namespace plat::vmm;
using tvvd::state;

constexpr uint16_t Ok = 0;
// Function FFh's answer: no register changes, not even carry.
constexpr uint16_t Untouched = 0xFFFF;

constexpr char Identity[16] = {'T', 'V', 'V', 'D', ' ', ' ', ' ', ' ', '0', '0', '0', '0', '0', '0', '0', 0};

// The BIOS data area's keyboard ring and video fields, from 400h.
constexpr uint32_t Bda = 0x400;
constexpr uint32_t Kbd_Head = 0x1A;
constexpr uint32_t Kbd_Tail = 0x1C;
constexpr uint16_t Kbd_First = 0x1E;
constexpr uint16_t Kbd_End = 0x3E;
constexpr uint32_t Cursors = 0x50;
constexpr uint32_t Active_Page = 0x62;
// The text video memory from B8000h to the end of the display adapter's
// 32 KB: what a VM's screen copy reads at most.
constexpr uint32_t Video_Buffer_Bytes = 0x8000;

// One call: the calling VM and its registers.
struct Call {
  Machine& machine;
  VM_Handle vm;
  Client_Reg_Struc& client;

  uint16_t cx() const { return static_cast<uint16_t>(client.Client_ECX); }
  uint16_t dx() const { return static_cast<uint16_t>(client.Client_EDX); }
  uint8_t dl() const { return static_cast<uint8_t>(client.Client_EDX); }
  // n_bytes at segment:offset of the caller, or none outside the segment.
  std::span<uint8_t> at(uint16_t segment, uint32_t offset, uint32_t n_bytes) const {
    return machine.linear_bytes(machine.Map_Flat(vm, segment, offset, n_bytes), n_bytes);
  }
  std::span<uint8_t> es_bx(uint32_t n_bytes) const {
    return at(client.Client_ES, client.Client_EBX & 0xFFFF, n_bytes);
  }
  std::span<uint8_t> far(uint32_t pointer, uint32_t n_bytes) const {
    return at(static_cast<uint16_t>(pointer >> 16), pointer & 0xFFFF, n_bytes);
  }
};

template <class Bytes>
uint16_t give(std::span<uint8_t> to, const Bytes& bytes) {
  if (to.empty()) return TVVD_Bad_Buffer;
  std::copy(std::begin(bytes), std::end(bytes), to.begin());
  return Ok;
}

uint16_t give32(std::span<uint8_t> to, uint32_t value) {
  if (to.empty()) return TVVD_Bad_Buffer;
  store32(to, 0, value);
  return Ok;
}

uint16_t identify(const Call& c) {
  if (c.cx() < sizeof Identity) return TVVD_Bad_Buffer;
  return give(c.es_bx(sizeof Identity), Identity);
}

// The slot numbered DX + 1; else slot 0 while nothing was recorded; else
// the oldest record the ring holds (the used slot with the smallest number).
const std::array<uint8_t, tvvd::Record_Bytes>& record_after(uint16_t last) {
  const auto& ring = state().ring;
  const uint16_t wanted = static_cast<uint16_t>(last + 1);
  for (const auto& slot : ring)
    if (load16(slot, 0) == wanted) return slot;
  if (load16(ring[0], 0) == 0) return ring[0];
  const auto* oldest = &ring[0];
  for (const auto& slot : ring)
    if (slot[3] == tvvd::Used && load16(slot, 0) < load16(*oldest, 0)) oldest = &slot;
  return *oldest;
}

uint16_t read_record(const Call& c) {
  if (c.cx() < tvvd::Record_Bytes) return TVVD_Bad_Buffer;
  return give(c.es_bx(tvvd::Record_Bytes), record_after(c.dx()));
}

uint16_t read_stats(const Call& c) {
  if (c.cx() < tvvd::Stats_Bytes || c.dl() >= tvvd::N_Drives) return TVVD_Bad_Buffer;
  const tvvd::Drive_Stats& d = state().stats[c.dl()];
  std::array<uint8_t, tvvd::Stats_Bytes> out{};
  std::array<uint32_t, 17> counters{d.reserved, d.sectors_read, d.sectors_written};
  std::copy(d.reads.begin(), d.reads.end(), counters.begin() + 3);
  std::copy(d.writes.begin(), d.writes.end(), counters.begin() + 10);
  for (size_t i = 0; i < counters.size(); ++i) store32(out, i * 4, counters[i]);
  return give(c.es_bx(tvvd::Stats_Bytes), out);
}

uint16_t adapter_info(const Call& c) {
  const uint8_t info[2] = {state().info_a, state().info_b};
  return give(c.es_bx(2), info);
}

uint16_t register_notification(const Call& c) {
  tvvd::State& s = state();
  if (s.notify_registered == tvvd::Used) return TVVD_Already;
  const std::span<uint8_t> block = c.es_bx(tvvd::Notify_Block_Bytes);
  if (block.empty()) return TVVD_Bad_Buffer;
  std::copy(block.begin(), block.end(), s.notify_block.begin());
  s.notify_registered = tvvd::Used;
  return Ok;
}

uint16_t use_counter(const Call& c) {
  uint8_t& counter = state().use_counter;
  switch (c.dl()) {
    case 0:
      if (counter > 0) --counter;
      return Ok;
    case 1:
      if (counter >= tvvd::Use_Counter_Max) return TVVD_Counter_Full;
      ++counter;
      return Ok;
    case 2: return give32(c.es_bx(4), counter);
    default: return TVVD_Not_Offered;
  }
}

uint16_t arm_claim(const Call&) {
  if (state().claim_armed == tvvd::Used) return TVVD_Already;
  state().claim_armed = tvvd::Used;
  return Ok;
}

void refresh_video_buffer(Machine& machine, VM_Handle vm, uint32_t) { tvvd::read_video_buffer(machine, vm); }

uint16_t claimed_vm(const Call& c) {
  const VM_Handle vm = state().claimed_vm;
  if (const uint16_t code = give32(c.es_bx(4), vm); code != Ok) return code;
  if (c.machine.Validate_VM_Handle(vm))
    c.machine.Call_Priority_VM_Event(Critical_Section_Boost, vm, 0, 0, refresh_video_buffer, 0);
  return Ok;
}

// Places the key items into the VM's BIOS keyboard ring (its offsets are
// from 400h of the VM's megabyte); the bytes not placed (0 when all were).
uint32_t place_keys(std::span<uint8_t> memory, std::span<const uint8_t> keys) {
  for (size_t at = 0; at < keys.size(); at += 4) {
    const uint16_t tail = load16(memory, Bda + Kbd_Tail);
    const uint16_t next = tail + 2 >= Kbd_End ? Kbd_First : static_cast<uint16_t>(tail + 2);
    if (next == load16(memory, Bda + Kbd_Head)) return static_cast<uint32_t>(keys.size() - at);
    store16(memory, Bda + tail, load16(keys, at));
    store16(memory, Bda + Kbd_Tail, next);
  }
  return 0;
}

uint16_t type_keys(const Call& c) {
  const std::span<uint8_t> block = c.es_bx(10);
  if (block.empty()) return TVVD_Bad_Buffer;
  const VM_Handle vm = load32(block, 0);
  if (!c.machine.Validate_VM_Handle(vm)) return TVVD_Invalid_VM;
  const uint16_t count = load16(block, 8);
  const std::span<uint8_t> keys = c.far(load32(block, 4), count);
  if (count == 0 || count % 4 != 0 || keys.empty()) return TVVD_Bad_Buffer;
  const uint32_t left = place_keys(c.machine.vm_memory(vm), keys);
  store16(block, 8, static_cast<uint16_t>(left));
  c.machine.Call_Priority_VM_Event(High_Pri_Device_Boost, vm, 0, 0, nullptr, 0);
  return left == 0 ? Ok : TVVD_Keyboard_Full;
}

uint16_t copy_screen(const Call& c) {
  const std::span<uint8_t> block = c.es_bx(14);
  if (block.empty()) return TVVD_Bad_Buffer;
  const uint32_t destination = load32(block, 4);
  if (destination == 0) return TVVD_Null_Destination;
  const VM_Handle vm = load32(block, 0);
  if (!c.machine.Validate_VM_Handle(vm)) return TVVD_Invalid_VM;
  const std::span<uint8_t> memory = c.machine.vm_memory(vm);
  const uint32_t source = uint32_t{state().video_segment} * 16 + state().video_offset;
  const uint32_t held = source < memory.size() ? std::min<uint32_t>(Video_Buffer_Bytes, memory.size() - source) : 0;
  const uint32_t n_bytes = std::min<uint32_t>(load16(block, 8) / 4 * 4, held / 4 * 4);
  const std::span<uint8_t> to = c.far(destination, n_bytes);
  if (to.empty() && n_bytes > 0) return TVVD_Bad_Buffer;
  std::copy_n(memory.begin() + source, n_bytes, to.begin());
  const uint8_t page = memory[Bda + Active_Page];
  store16(block, 12, load16(memory, Bda + Cursors + 2u * page));
  return Ok;
}

uint16_t check_vm(const Call& c) {
  const std::span<uint8_t> block = c.es_bx(8);
  if (block.empty()) return TVVD_Bad_Buffer;
  if (!c.machine.Validate_VM_Handle(load32(block, 0))) return TVVD_Invalid_VM;
  return load32(block, 4) == 2 ? Ok : TVVD_Not_Offered;
}

uint16_t focus(const Call& c) {
  if (c.cx() < 8) return TVVD_Bad_Buffer;
  const std::span<uint8_t> to = c.es_bx(8);
  if (to.empty()) return TVVD_Bad_Buffer;
  store32(to, 0, c.machine.Get_Execution_Focus());
  store32(to, 4, state().sys_vm);
  return Ok;
}

uint16_t focus_away(const Call& c) {
  if (c.cx() < 4) return TVVD_Bad_Buffer;
  return give32(c.es_bx(4), state().focus_away);
}

uint16_t vesa_info(const Call& c) {
  if (c.cx() < 8) return TVVD_Bad_Buffer;
  const std::span<uint8_t> block = c.es_bx(8);
  if (block.empty()) return TVVD_Bad_Buffer;
  const uint32_t destination = load32(block, 0);
  if (destination == 0) return TVVD_Null_Destination;
  if (load32(block, 4) < tvvd::Vesa_Bytes) return TVVD_Bad_Buffer;
  return give(c.far(destination, tvvd::Vesa_Bytes), state().vesa);
}

uint16_t close_vm(const Call& c) {
  const std::span<uint8_t> block = c.es_bx(4);
  if (block.empty()) return TVVD_Bad_Buffer;
  const VM_Handle vm = load32(block, 0);
  if (!c.machine.Validate_VM_Handle(vm)) return TVVD_Invalid_VM;
  c.machine.Close_VM(vm, 0, 5000);
  return Ok;
}

uint16_t dispatch(const Call& c) {
  switch (static_cast<uint8_t>(c.client.Client_EAX >> 8)) {
    case 0x01: return identify(c);
    case 0x12: return read_record(c);
    case 0x13: return read_stats(c);
    case 0x14: return adapter_info(c);
    case 0x30: return register_notification(c);
    case 0x90: return use_counter(c);
    case 0x91: return arm_claim(c);
    case 0x92: return claimed_vm(c);
    case 0x93: return type_keys(c);
    case 0x94: return copy_screen(c);
    case 0x95: return check_vm(c);
    case 0x96: return focus(c);
    case 0x97: return focus_away(c);
    case 0x98: return vesa_info(c);
    case 0x9A: return close_vm(c);
    case 0xFF: return Untouched;
    default: return TVVD_Not_Offered;
  }
}

}  // namespace

namespace tvvd {

void notify_event(Machine& machine, VM_Handle vm, uint32_t) {
  const auto& block = state().notify_block;
  Client_Reg_Struc saved;
  machine.Save_Client_State(vm, saved);
  if (!machine.Begin_Nest_Exec(vm)) return;
  // (word, word, word, doubleword), pushed left to right.
  for (size_t at : {4u, 6u, 8u, 12u, 10u}) machine.Simulate_Push(vm, load16(block, at));
  machine.Simulate_Far_Call(vm, load16(block, 0), load16(block, 2));
  machine.Resume_Exec(vm);
  machine.End_Nest_Exec(vm);
  machine.Restore_Client_State(vm, saved);
}

}  // namespace tvvd

void TVVD_PM_API(Machine& machine, VM_Handle vm, Client_Reg_Struc& client) {
  const uint16_t code = dispatch(Call{machine, vm, client});
  if (code == Untouched) return;
  client.Client_EAX = (client.Client_EAX & 0xFFFF0000u) | code;
  if (code == Ok)
    client.clear_carry();
  else
    client.set_carry();
}

}  // namespace vxd
