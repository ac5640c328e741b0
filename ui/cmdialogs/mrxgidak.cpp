// The data access key combo (mrxgidak.h).
#include "ui/cmdialogs/mrxgidak.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "mora/uc/uc_akey.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbtrg.h"

using mrxcv::MoraErrorBox;

void DataKeyChoice::load(Window* parent, bool local_offered) {
  constexpr unsigned kTitleKeys = 7071, kTitleUsers = 7063, kNoKeyTable = 7075, kNoUser = 7142;
  constexpr uint8_t kDisconnected = 7;
  if (tws->connection_state == kDisconnected) {
    for (unsigned n = 1; n <= AK_ENTRIES; ++n) {
      ak_entry& e = keys_.entry[n - 1];
      std::snprintf(e.short_name, sizeof e.short_name, "DAK%u", n % 100);
      std::snprintf(e.descr, sizeof e.descr, "This is DAK%u", n);
      e.acc_key = 1u << (n - 1);
    }
    userMask_ = local_offered ? 0xFFFFFFFF : 0;
    listed_ = local_offered;
    return;
  }
  uint16_t rc = 0;
  {
    GiHandOffRoad road(tws);
    rc = uc_get_ak_table(tws, &keys_, AK_TABLE_DAK, tws->session_handle);
  }
  if (rc != 0) {
    keys_ = ak_table{};
    if (style_.box_without_table) MoraErrorBox(parent, kTitleKeys, kNoKeyTable);
    return;
  }
  listed_ = true;
  char user_id[17] = {};
  if (tws->shared_area != nullptr) std::memcpy(user_id, tws->shared_area->logon_user, 16);
  auto user = std::make_unique<USER_DEFINITION>();
  if (rbapi_get_single_user(user.get(), user_id, parent, kTitleUsers) != 0) {
    MoraErrorBox(parent, kTitleUsers, kNoUser);
    return;
  }
  userMask_ = user->dak;
}

std::string DataKeyChoice::name_of(uint32_t mask) const {
  if (mask == 0) return {};
  const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
  const ak_entry& e = keys_.entry[bit];
  return e.short_name[0] != '\0' ? std::string(e.short_name, strnlen(e.short_name, sizeof e.short_name))
                                 : "DAK" + std::to_string(bit + 1);
}

void DataKeyChoice::fill(MoraCombo& box, uint32_t mask, bool creating, bool none_always) {
  constexpr unsigned kNone = 7092;
  box.Clear();
  masks_.clear();
  if (!listed_ && !none_always) return;
  box.AddString(mrxcv::ResString(ResID(kNone), 12).Addr(), -1);
  masks_.push_back(0);
  for (unsigned bit = 0; bit < AK_ENTRIES; ++bit) {
    const uint32_t one = 1u << bit;
    const ak_entry& e = keys_.entry[bit];
    // A key of the user's mask is listed even without a name: the list's k-th entry is
    // the mask's k-th key.
    if ((userMask_ & one) == 0 || (style_.named_only && e.short_name[0] == '\0')) continue;
    box.AddString(std::string(e.short_name, strnlen(e.short_name, sizeof e.short_name)).c_str(), -1);
    masks_.push_back(one);
  }
  if (creating || mask == 0) {
    box.ChangeCurrentIndex(0);
    return;
  }
  const uint32_t lowest = mask & (~mask + 1);
  for (size_t i = 0; i < masks_.size(); ++i)
    if (masks_[i] == lowest) {
      box.ChangeCurrentIndex(static_cast<int>(i));
      return;
    }
  // A key the user may not choose stays the record's: shown by its name,
  // so that OK does not drop it without a word (the server decides).
  box.AddString(name_of(lowest).c_str(), -1);
  masks_.push_back(lowest);
  box.ChangeCurrentIndex(static_cast<int>(masks_.size() - 1));
}

uint32_t DataKeyChoice::mask_at(int index, uint32_t kept) const {
  if (masks_.empty()) return kept;
  return index >= 0 && static_cast<size_t>(index) < masks_.size() ? masks_[index] : 0;
}
