// The fields that kvxrbprobe sets and reads, shared with the test that
// checks what the other side of the remote road read: values whose bytes
// all differ, so that any byte order other than the intended one shows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvxrb_probe {

// 'ON': authorization flags (u32 at 220), client kind, maximum targets
// (u16 at 230), version and level.
inline constexpr size_t kOnAuthFlags = 220, kOnMaxTargets = 230;
inline constexpr uint32_t kAuthFlags = 0x0A0B0C0D;
inline constexpr uint16_t kClientKind = 0x0102;
inline constexpr uint16_t kMaxTargets = 0x0304;
inline constexpr uint32_t kVersion = 0x00000004, kLevel = 0x00000002;
// 'DT': the year (u16 at 28) and the seconds since 1970 (u32 at 36) of
// the answer.
inline constexpr uint16_t kDtLength = 40;
inline constexpr size_t kDtYear = 28, kDtSeconds = 36;
inline constexpr uint16_t kYear = 2026;
inline constexpr uint32_t kSeconds = 0x6789ABCD;

}  // namespace kvxrb_probe
