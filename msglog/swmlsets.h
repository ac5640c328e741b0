// The message log window's settings: its filter, column choices and
// automatic refresh, kept in the profile "QLONGILG.INI", application
// "MessageLog", beside the base window's place and state.
//
// Keys and their built-in defaults, in the record's order:
//   Correlator 0, Date 1, Time 1, Computer 1, Messagenum 1   integers
//   Target ""                                 text, at most 63 characters
//   StartDate, StartTime, StopDate, StopTime  four-byte values, all zero
//   StartSeqno 1, StopSeqno 4294967295        integers (unsigned 32-bit)
//   StartRecno 0, StopRecno 65535             integers (low 16 bits)
//   OriginUser "" (15), OriginDomain "" (63), SubreqId "*" (15)   texts
//   CmOnly 0, Level 2                         integers (low 16 bits)
//   RefreshOn 1                               integer
//
// Loading reads the integers, then the four-byte values, then the texts;
// any key that cannot be read fails the whole load (IException), so that
// the settings are taken all or nothing. A four-byte value is the record's
// bytes (year low, year high, month, day; or hour, minute, second,
// hundredths) as a text: it ends at its first zero byte, and bytes missing
// when it is read back count as zero.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/date.h"
#include "mora/rb/rb_log.h"
#include "platform/corbel/iprofile.h"

inline constexpr const char* kMsgLogIniFile = "QLONGILG.INI";
inline constexpr const char* kMsgLogIniApp = "MessageLog";

// The five column flags, in the settings' order.
struct MLColumns {
  int32_t correlator = 0, date = 1, time = 1, computer = 1, messagenum = 1;
  bool operator==(const MLColumns&) const = default;
};

struct MLSettings {
  MLColumns columns;
  std::string target;
  mrx_date start_date{};
  mrx_time start_time{};
  mrx_date stop_date{};
  mrx_time stop_time{};
  uint32_t start_seqno = 1, stop_seqno = 0xFFFFFFFFu;
  uint16_t start_recno = 0, stop_recno = 0xFFFF;
  std::string origin_user, origin_domain;
  std::string subreq_id = "*";
  uint16_t cm_only = 0, level = 2;
  int32_t refresh_on = 1;
};

// Every key of the viewer from `profile`'s default application; throws
// corbel::IException at the first that is missing or unreadable.
MLSettings ml_load_settings(const corbel::IProfile& profile);
void ml_save_settings(corbel::IProfile& profile, const MLSettings& settings);

// The window's 352-byte log filter block: 'QM', its length, the session,
// the record's filter (its Target, or when that is empty the session's
// target; "*" every target, sent empty), the first call's generation, offset 0, time limit 2, forwards,
// oldest first. A subrequest "*" is sent empty: the server compares it
// literally, so "*" would hide every correlated line.
void ml_fill_filter(uint8_t* block, const MLSettings& settings, const uint8_t (&session)[8],
                    std::string_view sessionTarget);
// What a save writes: the filter of the block (no target: "*"), the
// columns and RefreshOn.
MLSettings ml_settings_of(const uint8_t* block, const MLColumns& columns, int32_t refreshOn);
