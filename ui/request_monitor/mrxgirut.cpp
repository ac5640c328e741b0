// The request monitor's texts and small services (mrxgirut.h).
#include "ui/request_monitor/mrxgirut.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "mora/co/glob.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::ResString;

namespace {

// Turns numeric function and state codes into display names, and function records into object
// names. The load functions copy strings from the string table into static buffers, and the
// lookups return pointers into those buffers, so callers neither free nor keep a copy. A code's
// index in its slot table is also the index of its text, which ties each pair of arrays together.
// Until a table's load has run, its lookup falls back to g_unknown, which is itself empty until
// one of the loads fills it.
constexpr unsigned kUnknownIds = 3220, kSeparatorIds = 7184;
constexpr size_t kFuncLen = 13, kStatLen = 30;

// One slot of a name table: the code it names and the text's id (0: the
// slot has no name of its own).
struct Slot {
  uint16_t code;
  unsigned ids;
};

// In slot order: 1 to 15, 64 to 71, 24 to 27, 74, 75, 73.
constexpr Slot kFuncSlots[] = {
    {1, 3251},  {2, 3252},  {3, 3253},  {4, 3254},  {5, 3255},  {6, 0},     {7, 0},     {8, 3256},
    {9, 3257},  {10, 3258}, {11, 3259}, {12, 3260}, {13, 3261}, {14, 3262}, {15, 3263}, {64, 7170},
    {65, 3107}, {66, 3108}, {67, 7191}, {68, 3326}, {69, 7291}, {70, 7292}, {71, 7547}, {24, 7601},
    {25, 7602}, {26, 7603}, {27, 7604}, {74, 7815}, {75, 7816}, {73, 7820},
};
// States 65 and 66 share one text. Each row here has a string id, so load_request_stat needs no
// fallback for a 0 id.
constexpr Slot kStatSlots[] = {
    {1025, 7171}, {513, 7172}, {65, 7174}, {66, 7174}, {129, 7175}, {33, 7198},
    {257, 7293},  {259, 7294}, {258, 7296}, {260, 7295}, {17, 3219},  {216, 7664},
};
static_assert(std::size(kFuncSlots) == 30);

char g_unknown[kFuncLen + 1] = {};
// Sized from the slot table, so a new slot gets its buffer without further change. The extra byte
// in each row is the terminator.
char g_func[std::size(kFuncSlots)][kFuncLen + 1] = {};
char g_stat[std::size(kStatSlots)][kStatLen + 1] = {};
bool g_func_loaded = false, g_stat_loaded = false;

// `to` must hold chars + 1 bytes. The temporary ResString lives until the end of the full
// statement, so the address it gives is still valid while snprintf copies.
void load_text(char* to, size_t chars, unsigned ids) {
  std::snprintf(to, chars + 1, "%s", ResString(ResID(ids), static_cast<unsigned>(chars)).Addr());
}

void load_unknown() { load_text(g_unknown, kFuncLen, kUnknownIds); }

// The slot of `code`, or -1.
template <size_t N>
int slot_of(const Slot (&slots)[N], uint16_t code) {
  for (size_t i = 0; i < N; ++i)
    if (slots[i].code == code) return static_cast<int>(i);
  return -1;
}

}  // namespace

void load_request_func() {
  UI_TRACE("load_request_func");
  load_unknown();
  for (size_t i = 0; i < std::size(kFuncSlots); ++i) {
    // Each slot gets the fallback first, so those with id 0, codes 6 and 7, keep it.
    std::snprintf(g_func[i], sizeof g_func[i], "%s", g_unknown);
    if (kFuncSlots[i].ids != 0) load_text(g_func[i], kFuncLen, kFuncSlots[i].ids);
  }
  // Set after the last slot is written, so the lookup does not use the table before it is filled.
  g_func_loaded = true;
}

void load_request_stat() {
  UI_TRACE("load_request_stat");
  load_unknown();
  for (size_t i = 0; i < std::size(kStatSlots); ++i) load_text(g_stat[i], kStatLen, kStatSlots[i].ids);
  g_stat_loaded = true;
}

const char* get_request_func(uint16_t code) {
  const int slot = slot_of(kFuncSlots, code);
  // Code 6 has a slot and returns that slot's copy of the fallback; code 16 has no slot and
  // returns g_unknown. Both read the same.
  return g_func_loaded && slot >= 0 ? g_func[slot] : g_unknown;
}

const char* get_request_stat(uint16_t code) {
  const int slot = slot_of(kStatSlots, code);
  return g_stat_loaded && slot >= 0 ? g_stat[slot] : g_unknown;
}

// The separator is a single character from the string table. If it were '/', 3 days, 2 months and
// 1 year would give "3 / 2 / 1". The widest case, three values of 255, takes 15 characters and the
// terminator. Seconds are not shown.
void format_interval(const time_interval* t, char* text, int date) {
  const ResString separator(ResID(kSeparatorIds), 1);
  const char sep = separator.Addr()[0];
  if (date != 0)
    std::snprintf(text, 16, "%d %c %d %c %d", t->days, sep, t->months, sep, t->years);
  else
    std::snprintf(text, 16, "%d %c %d", t->hours, sep, t->minutes);
}

namespace {
// A row pairs a string id with a filter selection. Most selections equal the function code, but
// the texts of codes 9, 10 and 24 to 27 select 128, 129, 133, 130, 131 and 132, so a selection
// must not be passed to get_request_func.
constexpr choice_item kFunctionTable[] = {
    {7181, 0, nullptr},   {3251, 1, nullptr},   {3252, 2, nullptr},   {3253, 3, nullptr},  {3254, 4, nullptr},
    {3255, 5, nullptr},   {7547, 71, nullptr},  {3256, 8, nullptr},   {3257, 128, nullptr}, {3258, 129, nullptr},
    {3261, 13, nullptr},  {3262, 14, nullptr},  {7170, 64, nullptr},  {3107, 65, nullptr}, {3108, 66, nullptr},
    {7602, 130, nullptr}, {7603, 131, nullptr}, {7601, 133, nullptr}, {7604, 132, nullptr}, {7815, 74, nullptr},
    {7816, 75, nullptr},
};
static_assert(std::size(kFunctionTable) == 21);
}  // namespace

// The table is static and constant; the caller gets a pointer to it and does not free it.
void get_request_function_table(const choice_item** table, unsigned short* count) {
  *table = kFunctionTable;
  *count = static_cast<unsigned short>(std::size(kFunctionTable));
}

namespace {
constexpr uint16_t kFnSend = 10, kFnDelete = 8;
constexpr uint32_t kFlagFetchCatalogued = 0x1, kFlagFetchOther = 0x2, kFlagDeleteFile = 0x100, kFlagFile = 0x200;
constexpr size_t kObjLen = 256;

void dotted(void* ctx, char* text, const void* record, size_t offset) {
  dc_glob glob;
  // Copied to a local first, because the byte offset in the record gives no promise of alignment
  // for a dc_glob.
  std::memcpy(&glob, static_cast<const uint8_t*>(record) + offset, sizeof glob);
  char name[kObjLen] = {};
  co_glob_to_dot(static_cast<CO_CTX>(ctx), name, &glob);
  std::snprintf(text, kObjLen, "%s", name);
}
void as_stored(char* text, const void* record) {
  std::memset(text, 0, kObjLen);
  const auto* name = reinterpret_cast<const char*>(record) + GI_FUNCT_FILE_NAME;
  // At most 255 bytes are copied into the cleared buffer, so a terminator remains even when the
  // stored name has none.
  std::memcpy(text, name, strnlen(name, kObjLen - 1));
}
}  // namespace

void get_obj(void* ctx, char* text, uint16_t type, uint32_t flags, const void* record) {
  UI_TRACE("get_obj");
  // The test depends on the type. Type 10 names a file unless a fetch flag is set, so flags 0x2
  // select the global name at 910. Type 8 names a file when 0x100 is set, and the other types when
  // 0x200 is set; these file names are read at 654.
  const bool file = type == kFnSend     ? (flags & (kFlagFetchCatalogued | kFlagFetchOther)) == 0
                    : type == kFnDelete ? (flags & kFlagDeleteFile) != 0
                                        : (flags & kFlagFile) != 0;
  if (file) {
    as_stored(text, record);
    return;
  }
  const size_t glob = type == kFnSend ? GI_FUNCT_FETCH_GLOB : type == kFnDelete ? GI_FUNCT_DEL_GLOB : GI_FUNCT_GLOB;
  dotted(ctx, text, record, glob);
}

