// The starting values of an unsolicited change-management report
// (cc_services.h): the fields the change-management process relies on
// before it fills in what it found. Offsets are in the report body, behind
// the queue entry's 28-byte header; values in host order.
#include <cstddef>
#include <cstring>

#include "mora/cc/cc_services.h"
#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kNone32 = 0xFFFFFFFF;

struct Value16 {
  size_t at;
  uint16_t value;
};
struct Value32 {
  size_t at;
  uint32_t value;
};

constexpr Value16 k16[] = {{0, 0},    {2, 4},    {4, 0},    {184, 0xFFFF}, {186, 0},   {192, 1},
                           {404, 1},  {408, 1},  {410, 1},  {412, 3},      {654, 0},   {914, 0},
                           {1510, 4}, {1598, 4}, {1676, 4}, {5216, 0xFFFF}, {5218, 0}};
constexpr Value32 k32[] = {{8, kNone32},   {20, kNone32},  {32, kNone32},  {44, kNone32}, {176, 0},
                           {180, kNone32}, {188, kNone32}, {388, 0},       {628, kNone32}, {640, kNone32}};
constexpr size_t kDateTimes[] = {160, 168, 396};
constexpr size_t kClearedNames[] = {1434, 1522, 1600, 1688};
constexpr size_t kZeroTexts[] = {658, 918};
constexpr size_t kZeroTextLen = 256;

}  // namespace

void cc_init_unsol_rpt(CO_CTX ctx, void* body) {
  auto* b = static_cast<char*>(body);
  mrx_date date{};
  mrx_time time{};
  co_date_time(ctx, &date, &time);
  for (const Value16& v : k16) bytes::store16le(b + v.at, v.value);
  for (const Value32& v : k32) bytes::store32le(b + v.at, v.value);
  for (size_t at : kDateTimes) {
    bytes::store16le(b + at, date.year);
    const uint8_t rest[] = {date.month, date.day, time.hour, time.minute, time.second, 0};
    std::memcpy(b + at + 2, rest, sizeof rest);
  }
  for (size_t at : kZeroTexts) std::memset(b + at, 0, kZeroTextLen);
  for (size_t at : kClearedNames) {
    dc_glob g;
    co_init_glob(ctx, &g);
    std::memcpy(b + at, &g, sizeof g);
  }
}
