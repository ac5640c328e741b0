// The options of a send or retrieve.
#include "ui/program/cmdialogs/mrxgipse.h"

#include <cstring>

#include "mora/rb/rb_api.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

namespace {
constexpr uint16_t kFirstWord = 1, kKeepExisting = 2;
constexpr unsigned short kFromLocalTarget = 1, kNoChoice = 2;
constexpr uint8_t kUiOnlyType = 0x01;
constexpr size_t kNameLen = 64;
}  // namespace

void set_fetch_options(fetch_store_req* options, unsigned short* files_from) {
  UI_TRACE("set_fetch_options");
  *options = fetch_store_req{};
  options->first = kFirstWord;
  options->replace = kKeepExisting;
  const uint8_t* on = tws->start_api_data;
  // All 64 bytes are compared, padding included, so two equal names match only if the rest of
  // their fields is equal too.
  const bool on_server = std::memcmp(on + RB_ON_SERVER, on + RB_ON_TARGET, kNameLen) == 0;
  // Only the lowest bit counts: a type of 0x05 is UI-only, 0x04 is not.
  const bool ui_only = (on[RB_ON_TARGET_TYPE] & kUiOnlyType) != 0;
  *files_from = on_server || ui_only ? kNoChoice : kFromLocalTarget;
}
