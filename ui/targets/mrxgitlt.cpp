// Target definition and its save (mrxgitlt.h).
#include "ui/targets/mrxgitlt.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <cctype>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_akey.h"
#include "mora/uc/uc_pending.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbque.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/common/morabox.h"
#include "platform/corbel/control.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/targets/mrxgitar.h"
#include "ui/targets/mrxgimls.h"
#include "ui/targets/mrxgitop.h"
#include "ui/targets/mrxgittm.h"
#include "ui/targets/mrxgittk.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace bytes = co::bytes;

namespace {

// A mobile is offered in the type lists with both the mobile and the client bit, so tests against
// kClientKinds take it in as well. A test for DB_CLIENT alone also matches it unless the whole
// value is compared.
constexpr uint8_t kTltGroup = 0x40, kClientKinds = DB_CLIENT | DB_MOBILE, kServerKinds = DB_SERVER | DB_BASE_SYS;
constexpr uint16_t kTltAdd = 1, kTltUpdate = 2, kKeyName = 1;
// Mode 2, create another, has no constant. It reads an existing target as an update does but
// stores the result as an addition, so "not new" and "update" are different tests throughout, and
// swapping one for the other changes what mode 2 does.
constexpr uint8_t kNewMode = 0, kUpdateMode = 1, kTltViewMode = 3;
constexpr unsigned kTltTargetsTitle = 3113, kTargetsCaption = 3003;
constexpr unsigned kIdsRename = 3429, kIdsDomainChanged = 3592, kIdsNoServer = 7600, kIdsReadTarget = 3478,
                   kIdsNoMatch = 7275, kIdsShort = 7320, kIdsSaveTarget = 3139, kIdsSystemToken = 3487,
                   kIdsSaveTokens = 3488, kIdsRenameFailed = 3179, kTltIdsTargetList = 3346;
constexpr uint16_t kMsgShortIdChanged = 43599;
constexpr unsigned kButtonGroup = 20001;  // and the two after it
constexpr int16_t kRcSystemToken = 12326;
constexpr size_t kAddressLen = 8, kMinPassword = 6;

std::string upper(std::string text) {
  // The unsigned char parameter matters: toupper is undefined for negative values, which plain
  // char can give for characters above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string cut(const std::string& text, size_t most) { return text.substr(0, most); }

// The field may be full without a terminator, so the read is bounded by its length.
std::string tlt_field8(const char* field) { return std::string(bytes::field_get(field, kAddressLen)); }

// An 8-byte address field: the characters, the rest zeroed, no terminator.
void put8(char* field, const std::string& value) {
  std::memset(field, 0, kAddressLen);
  std::memcpy(field, value.data(), std::min(value.size(), kAddressLen));
}

// Zeroes the field first, so an empty value clears the password and a shorter one leaves no rest
// of the old. Input longer than the field is cut.
void put_password(char* field, const std::string& value) {
  std::memset(field, 0, sizeof(TRG_CNTL::password));
  std::memcpy(field, value.data(), std::min(value.size(), sizeof(TRG_CNTL::password)));
}

// The refusals of the target record's write and the control each points at.
unsigned save_focus(int16_t rc) {
  switch (static_cast<uint16_t>(rc)) {
    case 12320: return kTgName;
    case 12325:
    case 12327: return kTgTargetAddress;
    case 12323: return kTgLanAddress;
    // Zero means that no control is tied to the code, and save then leaves the focus where it is.
    default: return 0;
  }
}

// The order decides: focal yields both focal bits, manager only the first. With no radio set, as
// type_chosen leaves them for DB_TARGET_UI, the result is GI_TGT_NO_MODE.
uint8_t cm_mode(const TargetForm& form) {
  if (form.focal) return DB_TARGET_FOCAL | DB_TARGET_RTFOCAL;
  if (form.manager) return DB_TARGET_FOCAL;
  if (form.push) return DB_TARGET_PUSH;
  if (form.pull) return DB_TARGET_PULL;
  return GI_TGT_NO_MODE;
}

// save replaces any protocol value not listed here with TCP/IP, so a new protocol has to be added
// here or it will be overwritten when the target is stored.
bool known_protocol(uint16_t p) {
  return p == DB_PROT_TCPIP || p == DB_PROT_SNA || p == DB_PROT_NETBIOS || p == DB_PROT_IPX || p == 5 ||
         p == DB_PROT_ASYNC;
}

}  // namespace

std::string gi_server_name() {
  // Reads through tws->start_api_data without a test, so that block must be in place before the
  // first call. The result decides throughout whether a target belongs to this server.
  return std::string(bytes::field_get(reinterpret_cast<const char*>(tws->start_api_data) + RB_ON_SERVER, 64));
}

void new_target(char type, char mode, target_config* record) {
  std::memset(record, 0, sizeof *record);
  TRG_CNTL& f = record->fixed;
  f.type = static_cast<uint8_t>(type);
  f.mode = static_cast<uint8_t>(mode);
  f.os_code = 0;
  f.log[1] = 1;
  // Every window starts as the whole day, 00:00:00 to 23:59:59, because the zeroed record would
  // otherwise hold windows that start and end at midnight.
  for (DB_TIME_WINDOW& w : f.windows) w = {{0, 0, 0, 0}, {23, 59, 59, 0}};
}

// Returns 1 when some character follows a second dot, that is, when a mode name was given.
// "NET.LU.MODE" gives 1, while "NET.LU" and "NET.LU." give 0, as the loop ends before it sees
// anything after the dot.
int check_netid_lu_string(char* text) {
  char copy[30] = {};
  std::strncpy(copy, text, sizeof copy - 1);
  int dots = 0;
  // Steps by character rather than by byte, so the second byte of a multibyte character is not
  // taken for a dot.
  for (const char* p = copy; *p != 0; p = co_next_char(tws, p)) {
    if (dots == 2) return 1;
    if (*p == '.') ++dots;
  }
  return 0;
}

std::string sna_netid_text(const network_config& net) {
  const auto& sna = net.address.sna;
  std::string text = std::string(bytes::field_get(sna.netid)) + "." + std::string(bytes::field_get(sna.luname));
  // The mode is added only when its first character is neither zero nor blank. Netid "A" and LU
  // "B" with a blank mode give "A.B".
  if (sna.lumode[0] != 0 && sna.lumode[0] != ' ') text += "." + std::string(bytes::field_get(sna.lumode));
  return text;
}

void sna_defaults(target_config& record) {
  auto& sna = net_of(record).address.sna;
  bytes::field_put(sna.netid, tlt_field8(record.fixed.rr.rgn));
  bytes::field_put(sna.luname, tlt_field8(record.fixed.rr.ren));
  // The blank mode makes sna_netid_text leave out the third part, so the defaults read as the
  // record's domain, a dot and its address.
  bytes::field_put(sna.lumode, " ");
}

bool store_netid_lu(target_config& record, const char* text) {
  auto& sna = net_of(record).address.sna;
  const std::string typed = text;
  // An empty field is accepted and clears all SNA data, the profile included.
  if (typed.empty()) {
    std::memset(&sna, 0, sizeof sna);
    return true;
  }
  std::string checked = cut(typed, 29);
  if (check_netid_lu_string(checked.data()) == 1) {
    // For "NET1.LU1.MODE" the dots are at 4 and 8, which gives "NET1", the three characters from
    // 5, "LU1", and "MODE" from 9. The check above has made sure that both dots exist.
    const size_t first = typed.find('.'), second = typed.find('.', first + 1);
    bytes::field_put(sna.netid, typed.substr(0, first));
    bytes::field_put(sna.luname, typed.substr(first + 1, second - first - 1));
    bytes::field_put(sna.lumode, typed.substr(second + 1));
    return true;
  }
  sna_defaults(record);
  // Text without a mode part is accepted only when it equals the record's own domain and address
  // joined by a dot. Anything else is refused, and the caller asks for the full form.
  if (typed != tlt_field8(record.fixed.rr.rgn) + "." + tlt_field8(record.fixed.rr.ren)) return false;
  std::memset(sna.lumode, 0, sizeof sna.lumode);
  return true;
}

// Returns 1 when requests for the target are pending, 0 when there are none or the entry is a
// group, and -1 for any other code. LocalTargetWnd::start locks fields on 1 alone.
short deltg(TWS* work_area, Window*, unsigned int, unsigned short type, char* name) {
  UI_TRACE("deltg");
  if ((type & kTltGroup) != 0) return 0;
  GiHandOffRoad road(work_area);
  const uint16_t rc = uc_chk_pend_reqs(work_area, name, work_area->session_handle);
  if (rc == 0) return 0;
  return rc == UC_ERR_CONT ? 1 : -1;
}

std::string gi_nm_target_name() {
  const gi_shared_area* area = tws->shared_area;
  // An empty result means that no command is present. save relies on this to leave out the
  // notification.
  if (area == nullptr || gi_load(area->nm_command) == 0) return {};
  return std::string(bytes::field_get(area->nm_data, DB_TRG_NAME_LEN));
}

uint16_t gi_get_tak_table(ak_table* table) {
  UI_TRACE("gi_get_tak_table");
  GiHandOffRoad road(tws);
  return uc_get_ak_table(tws, table, AK_TABLE_TAK, tws->session_handle);
}

// ---- TargetDefinition ----

TargetDefinition::TargetDefinition(uint8_t mode, unsigned message_title)
    : mode_(mode),
      title_(message_title),
      target_(std::make_unique<target_config>()),
      parms_(std::make_unique<target_parms>()),
      shared_(std::make_unique<target_parms>()),
      hw_(std::make_unique<target_hw>()) {
  save_parms = mode_ == kTltViewMode ? 0 : 1;
  // The shared tokens belong to the server, so their record is keyed by the server's name,
  // whichever target is being edited. read does not change this key.
  bytes::field_put(shared_->target_name, gi_server_name());
}

void TargetDefinition::start_new(const char* name) {
  // A target starts as a server when the user may modify the configuration and communications are
  // not barred, otherwise as a client.
  const uint32_t rights = gi_rights();
  const uint8_t type =
      (rights & RB_AUTH_CONFIG_MODIFY) != 0 && (rights & RB_AUTH_NO_COMMS) == 0 ? DB_SERVER : DB_CLIENT;
  new_target(static_cast<char>(type), DB_TARGET_PUSH, target_.get());
  bytes::field_put(target_->fixed.target_name, name);
  bytes::field_put(parms_->target_name, name);
  bytes::field_put(hw_->target_name, name);
}

short TargetDefinition::read(const char* name, Window* window) {
  UI_TRACE("TargetDefinition::read");
  read_name_ = name;
  // Each record carries its own key, so the name has to be in all three before the requests below
  // are made.
  bytes::field_put(target_->fixed.target_name, name);
  bytes::field_put(parms_->target_name, name);
  bytes::field_put(hw_->target_name, name);
  const short rc = rbapi_get_entry(DB_TRG, sizeof *target_, kKeyName, 0, 0, target_.get(), window, title_);
  // Only the target record is required. Missing tokens or hardware data do not fail the read.
  if (rc != 0) return rc;
  // 2 records that the entry was there, 1 that it was not. store_parms later uses this to choose
  // between updating and adding.
  parms_existed = rbapi_get_entry(DB_PRM, sizeof *parms_, kKeyName, 0, 0, parms_.get(), window, title_) == 0 ? 2 : 1;
  shared_existed =
      rbapi_get_entry(DB_SHT, sizeof *shared_, kKeyName, 0, 0, shared_.get(), window, title_) == 0 ? 2 : 1;
  rbapi_get_entry(DB_THW, sizeof *hw_, kKeyName, 0, 0, hw_.get(), window, title_);
  return 0;
}

void TargetDefinition::set_keys(const ak_table& table, uint32_t user_mask) {
  // offered_ holds pointers into keys_, so the table is copied first and the old pointers are
  // dropped at once. Replacing keys_ anywhere else would leave them pointing at other keys.
  keys_ = table;
  offered_.clear();
  const uint32_t own = mode_ == kNewMode ? 0 : target_->fixed.trg_acc_keys;
  const ak_entry* own_entry = nullptr;
  for (const ak_entry& e : keys_.entry) {
    // The position in the table is the bit number in the user's mask: a mask of 0x0A offers
    // entries 1 and 3. Viewing offers every entry, since nothing can be changed.
    const bool users = mode_ == kTltViewMode || (user_mask >> (&e - keys_.entry) & 1) != 0;
    if (users) offered_.push_back(&e);
    // own & (~own + 1) isolates the lowest bit set: 0x0C gives 0x04. If the record holds several
    // keys, that one stands for it. With own at zero nothing matches.
    if ((e.acc_key & own & (~own + 1)) != 0 && own_entry == nullptr) own_entry = &e;
  }
  // The record's key is offered even if the user does not hold it. Without it the list would stand
  // on the "none" line and the next save would remove the key from the target.
  if (own_entry != nullptr && std::find(offered_.begin(), offered_.end(), own_entry) == offered_.end())
    offered_.push_back(own_entry);
}

std::vector<std::string> TargetDefinition::key_names() const {
  std::vector<std::string> names;
  for (const ak_entry* e : offered_) names.emplace_back(bytes::field_get(e->short_name));
  return names;
}

int TargetDefinition::key_position() const {
  const uint32_t own = target_->fixed.trg_acc_keys;
  if (mode_ == kNewMode || own == 0) return 0;
  const uint32_t lowest = own & (~own + 1);
  for (size_t i = 0; i < offered_.size(); ++i)
    if ((offered_[i]->acc_key & lowest) != 0) return static_cast<int>(i) + 1;
  return 0;
}

// Returns false only when the named server is not known, which stops the save. A failed read of
// its record is reported, but the save goes on.
bool TargetDefinition::owning_server(const TargetForm& form, TargetSaveHooks& hooks, Window* window,
                                     target_config& server) {
  TRG_GRP_INFO info{};
  bytes::field_put(info.name, form.server_name);
  if (rbapi_get_single_target(&info, window, kTltTargetsTitle) != 0) {
    hooks.info(kTltTargetsTitle, kIdsNoServer);
    return false;
  }
  bytes::field_put(server.fixed.target_name, form.server_name);
  if (const short rc = rbapi_get_entry(DB_TRG, sizeof server, kKeyName, 0, 0, &server, window, title_); rc != 0)
    hooks.error(title_, bad_rc_target_db(rc, kIdsReadTarget, 0, 0));
  return true;
}

// A target of another server: what this server keeps of it.
void TargetDefinition::remote_parts(const TargetForm& form, const target_config& server) {
  TRG_CNTL& f = target_->fixed;
  // Logging and hardware data are not kept here for a target of another server, so both are
  // emptied, whatever the record held before.
  f.log[1] = 0;
  target_->num_hw = 0;
  std::memset(target_->hw, 0, sizeof target_->hw);
  // The name is copied out before the memset wipes it, and put back because it is the record's
  // key.
  const std::string name(bytes::field_get(hw_->target_name));
  std::memset(hw_.get(), 0, sizeof *hw_);
  bytes::field_put(hw_->target_name, name);
  std::string domain;
  // A client takes the domain of the server that owns it. A new one falls back on its own domain
  // field when that is empty.
  if ((f.type & kClientKinds) != 0) {
    domain = tlt_field8(server.fixed.rr.rgn);
    if (mode_ == kNewMode && domain.empty()) domain = tlt_field8(f.rr.rgn);
  } else {
    // A server takes the domain typed, in capitals and cut to eight. For a new one left blank its
    // own address is used, so address "SRV1" gives domain "SRV1". save must therefore have stored
    // the address before it calls this.
    domain = upper(cut(form.domain_address, kAddressLen));
    if (mode_ == kNewMode && domain.empty()) domain = tlt_field8(f.rr.ren);
  }
  put8(f.rr.rgn, domain);
}

bool TargetDefinition::take_password(const TargetForm& form, TargetSaveHooks& hooks) {
  char* stored = target_->fixed.password;
  // Compared before the length test, so two different entries are reported as a mismatch even when
  // both are short. Either refusal empties the two fields, since their masks could not be
  // corrected by eye.
  if (form.password != form.verify) {
    hooks.clear_passwords();
    hooks.info(kTltTargetsTitle, kIdsNoMatch);
    hooks.focus(kTgPassword);
    return false;
  }
  // One to five characters are refused. An empty pair passes: it keeps the stored password on an
  // update and stores an empty one otherwise.
  if (!form.password.empty() && form.password.size() < kMinPassword) {
    hooks.clear_passwords();
    hooks.info(kTltTargetsTitle, kIdsShort);
    hooks.focus(kTgPassword);
    return false;
  }
  // Two empty fields of an update leave the password the record holds.
  if (form.password.empty() && mode_ == kUpdateMode) return true;
  put_password(stored, form.password);
  return true;
}

bool TargetDefinition::store_parms(TargetSaveHooks& hooks, Window* window) {
  auto store = [&](target_parms& record, uint16_t existed) {
    // Updating needs both an update and a record that was found. In create another the source's
    // tokens were found too, but they are stored under a new name and so have to be added.
    const uint16_t how = mode_ == kUpdateMode && existed == 2 ? kTltUpdate : kTltAdd;
    const int32_t type = &record == shared_.get() ? DB_SHT : DB_PRM;
    // Only the tokens in use are sent, and the count is held to the table's size so that the
    // length cannot run past the record.
    const uint16_t count = std::min<uint16_t>(record.num_parms, DB_MAX_TRG_PARMS);
    return rbapi_save_entry(how, type, parms_length(count), kKeyName, 0, 0, &record, window, title_);
  };
  // save_parms is 0 when viewing, and the token dialog may change it. The shared tokens are
  // written only for the server's own target and only if the first write succeeded.
  short rc = save_parms == 1 ? store(*parms_, parms_existed) : 0;
  if (rc == 0 && own_server != 0) rc = store(*shared_, shared_existed);
  if (rc == 0) return true;
  // The target record is already stored at this point. The false returned here keeps the dialog
  // open on the token part alone.
  hooks.error(title_, rc == kRcSystemToken ? kIdsSystemToken : bad_rc_get_IDS(rc, kIdsSaveTokens));
  hooks.focus(kTgParameters);
  return false;
}

bool TargetDefinition::save(const TargetForm& form, TargetSaveHooks& hooks, Window* window) {
  UI_TRACE("TargetDefinition::save");
  TRG_CNTL& f = target_->fixed;
  const std::string server_name = gi_server_name();
  // On an update the record keeps its old name until the rename at the end has succeeded, so this
  // value remains the key for the writes in between.
  const std::string old_name(bytes::field_get(f.target_name));
  const std::string name = cut(form.name, 63);
  const bool renamed = mode_ == kUpdateMode && name != old_name;
  // Asked before any field is copied, so a refusal leaves the record as it was.
  if (renamed && !hooks.ask(title_, kIdsRename)) {
    hooks.focus(kTgName);
    return false;
  }
  bytes::field_put(f.description, cut(form.description, 59));
  bytes::field_put(target_->lan_address, cut(form.lan_address, 31));
  std::string address = cut(form.target_address, kAddressLen);
  co_upper_string(tws, address.data());
  // Has to run while the record still holds the old address. With domain and address both "HUB1",
  // typing "hub1" is capitalised and passes silently, while "HUB2" brings the notice and the log
  // entry.
  if (mode_ == kUpdateMode && name == server_name && address != tlt_field8(f.rr.rgn) &&
      address != tlt_field8(f.rr.ren)) {
    hooks.info(kTargetsCaption, kIdsDomainChanged);
    co_log2(tws, kMsgShortIdChanged, nullptr, CO_MSG_LOG, nullptr, "%s", address.c_str());
  }
  put8(f.rr.ren, address);
  f.mode = cm_mode(form);
  // A new or copied target gets its name in all these records now. An update keeps the old name,
  // as the stored entries are still found under it.
  if (mode_ != kUpdateMode) {
    bytes::field_put(f.target_name, name);
    bytes::field_put(parms_->target_name, name);
    bytes::field_put(shared_->target_name, name);
  }
  // Kept because the type is replaced two lines below, and the mobile test needs to know whether
  // the target was a mobile before.
  const uint8_t type_before = f.type;
  f.os_code = form.os;
  f.type = form.type;
  target_config server{};
  if ((f.type & kClientKinds) != 0) {
    bytes::field_put(target_->server_name, cut(form.server_name, 63));
    // A client of another server keeps no LAN address here, and its server must be found because
    // remote_parts takes the domain from that server's record.
    if (form.server_name != server_name) {
      std::memset(target_->lan_address, 0, sizeof target_->lan_address);
      if (!owning_server(form, hooks, window, server)) return false;
      f.type |= DB_TARGET_REMOTE;
    } else {
      f.type |= DB_TARGET_LOCAL;
    }
  }
  // Sets the end of the second window only when the target becomes a mobile in this save or is
  // new. An existing mobile keeps the end it has.
  if ((f.type & DB_MOBILE) != 0 && (mode_ == kNewMode || (type_before & DB_MOBILE) == 0))
    f.windows[1].end = {0xFF, 0xFF, 0xFF, 0xFF};
  if ((f.type & kServerKinds) != 0) {
    // A server-type target is local only if it is this very server. It has no owning server, so
    // that field is cleared.
    f.type |= name != server_name ? DB_TARGET_REMOTE : DB_TARGET_LOCAL;
    std::memset(target_->server_name, 0, sizeof target_->server_name);
  }
  if ((f.type & DB_TARGET_UI) != 0) f.type |= DB_TARGET_LOCAL;
  // Comes after all the type bits are settled, since it reads the remote bit and the kind, and it
  // uses the address stored above.
  if ((f.type & DB_TARGET_REMOTE) != 0) remote_parts(form, server);
  // A negative position, as from a list without a selection, counts as 0. Both 0 and a position
  // beyond the keys offered store no key.
  const size_t position = static_cast<size_t>(std::max(form.tak_position, 0));
  f.trg_acc_keys = position == 0 || position > offered_.size() ? 0 : offered_[position - 1]->acc_key;
  // The dialog disables the password field for a client of another server, so its password is
  // neither checked nor changed.
  const bool foreign_client = (f.type & DB_TARGET_REMOTE) != 0 && (f.type & kClientKinds) != 0;
  if (!foreign_client && !take_password(form, hooks)) return false;
  network_config& net = net_of(*target_);
  // A target whose protocol was never set is stored as TCP/IP with its own name as host name.
  if (!known_protocol(net.prot_type)) {
    net.prot_type = DB_PROT_TCPIP;
    bytes::field_put(net.address.tcpip.name, cut(name, 255));
  }
  // Judged by the name the entry is stored under at this moment, which on an update is still the
  // old one.
  own_server = (mode_ == kUpdateMode ? old_name : name) == server_name ? 1 : 0;
  if (const short rc = rbapi_save_entry(mode_ == kUpdateMode ? kTltUpdate : kTltAdd, DB_TRG, sizeof *target_, kKeyName,
                                        0, 0, target_.get(), window, title_);
      rc != 0) {
    hooks.error(title_, bad_rc_target_db(rc, kIdsSaveTarget, 0, 0));
    if (const unsigned id = save_focus(rc); id != 0) hooks.focus(id);
    return false;
  }
  if (!store_parms(hooks, window)) return false;
  // Last of the writes, because target and tokens above were stored under the old name. The names
  // are copied into local strings because the request takes them as writable text.
  if (renamed) {
    std::string from = old_name, to = name;
    if (const short rc = rbapi_rename_target(from.data(), to.data(), window, title_); rc != 0) {
      hooks.error(title_, bad_rc_target_db(rc, kIdsRenameFailed, 0, 0));
      return false;
    }
    // The record takes the new name only after the rename has succeeded. If it fails, a second
    // attempt still sees the old name and asks for the rename again.
    bytes::field_put(f.target_name, name);
  }
  // The network-management product learns of the target; it may not hear.
  if (std::string caller = gi_nm_target_name(); !caller.empty()) {
    std::string added = name;
    rbapi_update_sk6000(caller.data(), added.data(), 0, window, title_);
  }
  // Everything is stored by now, so a failed reread is just reported and the save still counts as
  // done.
  if (!hooks.reread_targets()) hooks.error(kTltTargetsTitle, kTltIdsTargetList);
  return true;
}

// ---- ProtocolTypeWnd ----

namespace {

constexpr unsigned kProtocolTitle = 7636, kIdsNoProfile = 3531, kIdsNetIdFormat = 7606;
constexpr unsigned kTltOk = 4001;
constexpr unsigned short kDialogProtocol = 1400;
// The types for which the dialog leaves the telephone choice open. For others a stored line
// protocol is replaced.
constexpr uint8_t kReachedByLine = DB_TARGET_UI | DB_CLIENT | DB_MOBILE;
constexpr int kTltFieldWidth = 220;

HELP_TABLE_ENTRY g_protocol_help[] = {{6008, 1400}, {6009, 1400}, {6013, 1400}, {6015, 1400}, {6056, 1400},
                                      {6059, 1400}, {6101, 1400}, {6010, 1400}, {6012, 1400}, {6014, 1400},
                                      {6058, 1400}, {6061, 1400}, {6103, 1400}, {4001, 75}};

unsigned short protocol_buttons(DialogMode mode) {
  return mode == kTltViewMode ? MoraDlg::kButtonOk | MoraDlg::kButtonHelp
                              : MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
}

void set_entry_text(MoraEntryField& field, const std::string& text) {
  static_cast<SingleLineEdit*>(field.GetControl())->SetText(text.c_str());
}

}  // namespace

// One protocol's radio, its address label and field (APPC: the NetID LU
// field, its label being the two SNA choices).
struct ProtocolTypeWnd::Protocol {
  RadioButton* radio;
  uint16_t prot_type;
  FixedText* label;
  MoraEntryField* field;
};

// The dialog works directly on the caller's record. The type is the one chosen in the owner's
// list, which may not be stored yet; without an owner it is the record's.
ProtocolTypeWnd::ProtocolTypeWnd(LocalTargetWnd* owner, target_config* record, DialogMode mode)
    : MoraDlg(owner, kDialogProtocol, kProtocolTitle, 0, static_cast<unsigned short>(std::size(g_protocol_help)),
              g_protocol_help, protocol_buttons(mode), 0),
      mode_(mode),
      record_(record),
      type_(owner != nullptr ? owner->chosen_type() : record->fixed.type),
      tcp_(this, 6008),
      appc_(this, 6009),
      netbios_(this, 6056),
      ipx_(this, 6059),
      async_(this, 6101),
      netidChoice_(this, 6013),
      profileChoice_(this, 6015),
      hostLabel_(this, 6011),
      netbiosLabel_(this, 6057),
      ipxLabel_(this, 6060),
      phoneLabel_(this, 6102),
      host_(this, 6010, kFieldAnyText, nullptr, mode),
      netid_(this, 6012, kFieldAnyText, nullptr, mode),
      profile_(this, 6014, kFieldAnyText, nullptr, mode),
      netbiosName_(this, 6058, kFieldAnyText, nullptr, mode),
      ipxName_(this, 6061, kFieldAnyText, nullptr, mode),
      phone_(this, 6103, kFieldAnyText, nullptr, mode) {
  UI_TRACE("ProtocolTypeWnd constructor");
  _build();
  network_config& net = net_of(*record_);
  if (net.prot_type == 0) net.prot_type = DB_PROT_TCPIP;
  const bool line_allowed = (type_ & kReachedByLine) != 0;
  if (!line_allowed && net.prot_type == DB_PROT_ASYNC) {
    // The address is cleared together with the protocol, so show_stored finds no host name and
    // offers the target name instead of reading the old telephone data.
    net.prot_type = DB_PROT_TCPIP;
    std::memset(&net.address, 0, sizeof net.address);
  }
  show_stored();
  if (!line_allowed) {
    async_.Disable();
    set_entry_text(phone_, "");
    phone_.Disable();
    phoneLabel_.Disable();
  }
  _setFocusControl(_okButton());
  // Has to follow show_stored, because choose enables the label of the protocol it selects and,
  // for APPC, both SNA choices.
  if (mode_ == kTltViewMode)
    for (Control* c : std::initializer_list<Control*>{&tcp_, &appc_, &netbios_, &ipx_, &async_, &netidChoice_,
                                                      &profileChoice_, &hostLabel_, &netbiosLabel_, &ipxLabel_,
                                                      &phoneLabel_})
      c->Disable();
}

ProtocolTypeWnd::~ProtocolTypeWnd() { UI_TRACE("ProtocolTypeWnd destructor"); }

void ProtocolTypeWnd::_build() {
  UI_TRACE("ProtocolTypeWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  // The profile row has no radio of its own since it belongs to APPC, and its choice, like the
  // NetID one, is itself a radio button. A limit of 0 leaves the field without a text limit.
  const struct {
    RadioButton* radio;
    Control* choice;
    MoraEntryField* field;
    unsigned limit;
  } rows[] = {{&tcp_, &hostLabel_, &host_, 255},      {&appc_, &netidChoice_, &netid_, 26},
              {nullptr, &profileChoice_, &profile_, 26}, {&netbios_, &netbiosLabel_, &netbiosName_, 17},
              {&ipx_, &ipxLabel_, &ipxName_, 49},      {&async_, &phoneLabel_, &phone_, 0}};
  int row = 2;
  for (const auto& r : rows) {
    if (r.radio != nullptr) r.radio->_setPositionAndStyle(g, 2, row, 1, 1, r.radio->GetID(), none);
    if (auto* b = dynamic_cast<RadioButton*>(r.choice))
      b->_setPositionAndStyle(g, 3, row, 1, 1, b->GetID(), none);
    else
      static_cast<FixedText*>(r.choice)->_setPositionAndStyle(g, 3, row, 1, 1, r.choice->GetID(), none);
    r.field->_setPositionAndStyle(g, 4, row, 1, 1, r.field->GetID(), none);
    r.field->GetControl()->_platform()->setMinimumSize(corbel::Size{kTltFieldWidth, 0});
    if (r.limit != 0) static_cast<SingleLineEdit*>(r.field->GetControl())->SetTextLimit(r.limit);
    // Every second grid row is used: the six entries stand in rows 2, 4, 6, 8, 10 and 12.
    row += 2;
  }
  // Sizing comes after the controls have their cells. The canvas and offset it yields are what the
  // moves below need.
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (RadioButton* b : {&tcp_, &appc_, &netbios_, &ipx_, &async_, &netidChoice_, &profileChoice_}) {
    b->_migrate(canvas, at, 1);
    // The dialog keeps its two groups of choices itself.
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  for (FixedText* t : {&hostLabel_, &netbiosLabel_, &ipxLabel_, &phoneLabel_}) t->_migrate(canvas, at);
  for (MoraEntryField* f : {&host_, &netid_, &profile_, &netbiosName_, &ipxName_, &phone_}) {
    f->_migrate(canvas, at);
    f->GetControl()->_setEnterButton(_okButton());
  }
  _tidyUp();
}

// Selects one protocol and resets the rest. Only prot_type is compared with the table, but the
// caller's field receives the focus, so it has to belong to that protocol.
void ProtocolTypeWnd::choose(const Protocol& chosen) {
  const Protocol all[] = {{&tcp_, DB_PROT_TCPIP, &hostLabel_, &host_},
                          {&appc_, DB_PROT_SNA, nullptr, &netid_},
                          {&netbios_, DB_PROT_NETBIOS, &netbiosLabel_, &netbiosName_},
                          {&ipx_, DB_PROT_IPX, &ipxLabel_, &ipxName_},
                          {&async_, DB_PROT_ASYNC, &phoneLabel_, &phone_}};
  for (const Protocol& p : all) {
    const bool on = p.prot_type == chosen.prot_type;
    p.radio->SetState(on ? 1 : 0);
    if (p.label != nullptr) gi_enable(*p.label, on);
    gi_enable(*p.field, on);
  }
  const bool sna = chosen.prot_type == DB_PROT_SNA;
  gi_enable(netidChoice_, sna);
  gi_enable(profileChoice_, sna);
  // APPC starts on the NetID choice with the profile field off. choose_sna is what switches
  // between the two.
  netidChoice_.SetState(sna ? 1 : 0);
  profileChoice_.SetState(0);
  profile_.Disable();
  // The host name survives a look at NetBIOS or IPX, the telephone number
  // only its own choice.
  if (sna || chosen.prot_type == DB_PROT_ASYNC) set_entry_text(host_, "");
  if (chosen.prot_type != DB_PROT_ASYNC) set_entry_text(phone_, "");
  // Emptied even for the protocol just chosen, so stored text has to be set after this call, as
  // show_stored does.
  for (MoraEntryField* f : {&netid_, &profile_, &netbiosName_, &ipxName_}) set_entry_text(*f, "");
  chosen.field->SetFocus();
}

void ProtocolTypeWnd::choose_sna(bool netid) {
  netidChoice_.SetState(netid ? 1 : 0);
  profileChoice_.SetState(netid ? 0 : 1);
  MoraEntryField& kept = netid ? netid_ : profile_;
  MoraEntryField& dropped = netid ? profile_ : netid_;
  // The field given up is emptied as well as disabled, so that returning to it starts blank.
  set_entry_text(dropped, "");
  dropped.Disable();
  kept.Enable();
  kept.SetFocus();
}

void ProtocolTypeWnd::show_stored() {
  const network_config& net = net_of(*record_);
  const auto& a = net.address;
  switch (net.prot_type) {
    case DB_PROT_SNA: {
      choose({&appc_, DB_PROT_SNA, nullptr, &netid_});
      // The NetID wins when it is present. This is why store blanks the one while it keeps the
      // other: a leftover NetID would hide a stored profile.
      if (a.sna.netid[0] != 0) {
        set_entry_text(netid_, sna_netid_text(net));
      } else if (a.sna.profile[0] != 0) {
        choose_sna(false);
        set_entry_text(profile_, std::string(bytes::field_get(a.sna.profile)));
      } else {
        // The defaults are worked out in a copy, so looking at the dialog does not store them.
        // They reach the record if the user confirms with OK.
        target_config defaults = *record_;
        sna_defaults(defaults);
        set_entry_text(netid_, sna_netid_text(net_of(defaults)));
      }
      break;
    }
    case DB_PROT_NETBIOS:
      choose({&netbios_, DB_PROT_NETBIOS, &netbiosLabel_, &netbiosName_});
      set_entry_text(netbiosName_, std::string(bytes::field_get(a.netbios.name)));
      break;
    case DB_PROT_IPX:
      choose({&ipx_, DB_PROT_IPX, &ipxLabel_, &ipxName_});
      set_entry_text(ipxName_, std::string(bytes::field_get(a.ipx.object_name)));
      break;
    case DB_PROT_ASYNC:
      choose({&async_, DB_PROT_ASYNC, &phoneLabel_, &phone_});
      set_entry_text(phone_, std::string(bytes::field_get(a.async.phone)));
      break;
    // Takes TCP/IP and any value without a case of its own. An empty host name is shown as the
    // target's name, so target "NODE7" offers "NODE7".
    default: {
      choose({&tcp_, DB_PROT_TCPIP, &hostLabel_, &host_});
      const std::string_view host = bytes::field_get(a.tcpip.name);
      set_entry_text(host_, std::string(host.empty() ? bytes::field_get(record_->fixed.target_name) : host));
    }
  }
}

void ProtocolTypeWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("ProtocolTypeWnd::ButtonClick");
  switch (static_cast<unsigned>(event.GetControlID())) {
    case 6008: choose({&tcp_, DB_PROT_TCPIP, &hostLabel_, &host_}); return;
    case 6009: choose({&appc_, DB_PROT_SNA, nullptr, &netid_}); return;
    case 6056: choose({&netbios_, DB_PROT_NETBIOS, &netbiosLabel_, &netbiosName_}); return;
    case 6059: choose({&ipx_, DB_PROT_IPX, &ipxLabel_, &ipxName_}); return;
    case 6101: choose({&async_, DB_PROT_ASYNC, &phoneLabel_, &phone_}); return;
    case 6013: choose_sna(true); return;
    case 6015: choose_sna(false); return;
    case kTltOk:
      // A refused entry returns before the base class sees the button, which keeps the dialog
      // open. When viewing, nothing is stored.
      if (mode_ != kTltViewMode && !store()) return;
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

// Nothing depends on single keystrokes: store reads the fields when OK is pressed.
void ProtocolTypeWnd::EditChange(ControlEvt) {}

bool ProtocolTypeWnd::store() {
  network_config& net = net_of(*record_);
  auto& a = net.address;
  if (tcp_.GetState() == 1) {
    net.prot_type = DB_PROT_TCPIP;
    std::memset(&a.sna, 0, sizeof a.sna);
    bytes::field_put(a.tcpip.name, gi_text_of(host_, 299));
  } else if (appc_.GetState() == 1) {
    net.prot_type = DB_PROT_SNA;
    // Blanked at once for the NetID case. The profile case writes it again and blanks the NetID,
    // so one of the two forms remains.
    a.sna.profile[0] = 0;
    if (profileChoice_.GetState() == 1) {
      const std::string profile = gi_text_of(profile_, 299);
      if (profile.empty()) {
        MoraErrorBox box(this, kProtocolTitle, kIdsNoProfile);
        profile_.SetFocus();
        return false;
      }
      bytes::field_put(a.sna.profile, profile);
      a.sna.netid[0] = 0;
    } else if (!store_netid_lu(*record_, gi_text_of(netid_, 299).c_str())) {
      MoraErrorBox box(this, kProtocolTitle, kIdsNetIdFormat);
      netid_.SetFocus();
      return false;
    }
  } else if (netbios_.GetState() == 1) {
    net.prot_type = DB_PROT_NETBIOS;
    bytes::field_put(a.netbios.name, gi_text_of(netbiosName_, 299));
  } else if (ipx_.GetState() == 1) {
    net.prot_type = DB_PROT_IPX;
    bytes::field_put(a.ipx.object_name, gi_text_of(ipxName_, 299));
  } else if (async_.GetState() == 1) {
    net.prot_type = DB_PROT_ASYNC;
    bytes::field_put(a.async.phone, gi_text_of(phone_, 299));
  }
  return true;
}

// ---- LocalTargetWnd ----

namespace {

constexpr unsigned short kDialogTarget = 1014;
constexpr unsigned kIdsKeyTitle = 7071, kIdsNoKeyTable = 7075, kIdsUsersTitle = 7063, kIdsNoUser = 7142,
                   kTltIdsNone = 7092;
constexpr unsigned kTypeId = 5360;
constexpr int kWideField = 400, kNarrowField = 150;
constexpr uint8_t kTltReplyYes = 6;

// The value is what is stored as the type. BuildTargetTypeList falls back on the first entry when
// the current type is not in the table it picks, so the order matters: server leads two tables,
// client the third.
const choice_item kFullTypes[] = {{7267, DB_SERVER, nullptr},
                                  {7266, DB_CLIENT, nullptr},
                                  {7800, DB_MOBILE | DB_CLIENT, nullptr},
                                  {7268, DB_TARGET_UI, nullptr},
                                  {7269, DB_BASE_SYS, nullptr}};
const choice_item kTypesWithoutUi[] = {{7267, DB_SERVER, nullptr},
                                       {7266, DB_CLIENT, nullptr},
                                       {7800, DB_MOBILE | DB_CLIENT, nullptr},
                                       {7269, DB_BASE_SYS, nullptr}};
const choice_item kClientTypes[] = {{7266, DB_CLIENT, nullptr},
                                    {7800, DB_MOBILE | DB_CLIENT, nullptr},
                                    {7268, DB_TARGET_UI, nullptr}};

// One help table per mode: new, update, create another, view.
HELP_TABLE_ENTRY g_target_help[4][3] = {{{4246, 1014}, {4001, 75}, {2, 76}},
                                         {{4246, 1015}, {4001, 75}, {2, 76}},
                                         {{4246, 1016}, {4001, 75}, {2, 76}},
                                         {{4246, 1017}, {4001, 75}, {2, 76}}};

// The name of the target this program runs on, which start compares with the edited one to lock
// the mode buttons.
std::string own_target_name() {
  char name[64] = {};
  co_get_target(tws, name, nullptr);
  return std::string(bytes::field_get(name, sizeof name));
}

}  // namespace

TargetTypeCombo::TargetTypeCombo(LocalTargetWnd* owner, unsigned int id, ComboStyle style, DialogMode mode)
    : MoraCombo(owner, id, style, mode), owner_(owner) {}

// Reached from the user's choice through ListBoxSel and directly from BuildTargetTypeList, so
// type_chosen must cope with repeated calls for the same type.
void TargetTypeCombo::ComboBoxSel() {
  UI_TRACE("TargetTypeCombo::ComboBoxSel");
  owner_->type_chosen();
}

LocalTargetWnd::LocalTargetWnd(Window* parent, char* name, unsigned int title, unsigned int message_title,
                               DialogMode mode, TargetWnd* targets)
    : MoraDlg(parent, kDialogTarget, static_cast<unsigned short>(title), 0, 3, g_target_help[mode & 3],
              protocol_buttons(mode), 0),
      mode_(mode),
      messageTitle_(message_title),
      targets_(targets),
      definition_(mode, message_title),
      nameLabel_(this, 6368),
      descriptionLabel_(this, 6161),
      cmLabel_(this, 6298),
      addressLabel_(this, 6299),
      lanLabel_(this, 6005),
      typeLabel_(this, 6300),
      serverLabel_(this, 6369),
      osLabel_(this, 6301),
      domainLabel_(this, 6413),
      keyLabel_(this, 6302),
      passwordLabel_(this, 5506),
      verifyLabel_(this, 6239),
      name_(this, kTgName, 8, nullptr, mode),
      description_(this, 4075, mode),
      push_(this, 4135),
      pull_(this, 4136),
      manager_(this, 5398),
      focal_(this, 5361),
      address_(this, kTgTargetAddress, kFieldName, nullptr, mode),
      lan_(this, kTgLanAddress, 16, nullptr, mode),
      type_(this, kTypeId, DropDownListCombo, mode),
      server_(this, 5352, 8, nullptr, mode),
      os_(this, 4335, DropDownListCombo, mode),
      domain_(this, 4276, kFieldName, nullptr, mode),
      key_(this, 5509, DropDownListCombo, mode),
      password_(this, kTgPassword, kFieldPassword, nullptr, mode),
      verify_(this, 5515, kFieldVerifyPassword, nullptr, mode),
      details_(this, 4133),
      periods_(this, 4339),
      parameters_(this, kTgParameters),
      hardware_(this, 4137),
      log_(this, 4411),
      shared_(this, 6117),
      protocol_(this, 6031) {
  UI_TRACE("LocalTargetWnd constructor");
  _build();
  // Comes after _build, as it fills, hides and disables the controls placed there.
  start(name, parent);
}

LocalTargetWnd::~LocalTargetWnd() {
  UI_TRACE("LocalTargetWnd destructor");
  // The checks of the two password fields write clear text into these buffers, so they are wiped
  // here too, for a dialog that ends without OK.
  std::memset(real_passwd, 0, sizeof real_passwd);
  std::memset(real_verify_passwd, 0, sizeof real_verify_passwd);
}

void LocalTargetWnd::_build() {
  UI_TRACE("LocalTargetWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const struct {
    FixedText* label;
    int column, row;
  } labels[] = {{&nameLabel_, 2, 2},   {&descriptionLabel_, 2, 3}, {&cmLabel_, 2, 5},      {&addressLabel_, 2, 9},
                {&lanLabel_, 7, 9},    {&typeLabel_, 2, 10},       {&serverLabel_, 7, 10}, {&osLabel_, 2, 11},
                {&domainLabel_, 7, 11}, {&keyLabel_, 2, 12},       {&passwordLabel_, 7, 12}, {&verifyLabel_, 7, 13}};
  for (const auto& l : labels) l.label->_setPositionAndStyle(g, l.column, l.row, 2, 1, l.label->GetID(), none);
  const struct {
    MoraEntryField* field;
    int column, row, span;
    unsigned limit;
  } fields[] = {{&name_, 4, 2, 7, 63},     {&address_, 4, 9, 2, 8},  {&lan_, 9, 9, 2, 31},      {&server_, 9, 10, 2, 63},
                {&domain_, 9, 11, 2, 8},   {&password_, 9, 12, 2, 17}, {&verify_, 9, 13, 2, 17}};
  for (const auto& f : fields) {
    // Both password fields get the unreadable style, and the one span above 2, the name's, gets
    // the wide minimum size.
    const bool secret = f.field == &password_ || f.field == &verify_;
    f.field->_setPositionAndStyle(g, f.column, f.row, f.span, 1, f.field->GetID(),
                                  secret ? corbel::style::unreadable : none);
    static_cast<SingleLineEdit*>(f.field->GetControl())->SetTextLimit(f.limit);
    f.field->GetControl()->_platform()->setMinimumSize(corbel::Size{f.span > 2 ? kWideField : kNarrowField, 0});
  }
  description_._setPositionAndStyle(g, 4, 3, 7, 1, 4075, none);
  description_._platform()->setMinimumSize(corbel::Size{kWideField, 0});
  description_.SetTextLimit(59);
  push_._setPositionAndStyle(g, 3, 6, 5, 1, 4135, none);
  pull_._setPositionAndStyle(g, 3, 7, 5, 1, 4136, none);
  manager_._setPositionAndStyle(g, 9, 6, 1, 1, 5398, none);
  focal_._setPositionAndStyle(g, 9, 7, 1, 1, 5361, none);
  for (MoraCombo* c : std::initializer_list<MoraCombo*>{&type_, &os_, &key_}) c->SetTextLimit(20);
  const PlatformStyle list = ComboBox::_platformStyle(DropDownListCombo);
  type_._setPositionAndStyle(g, 4, 10, 2, 1, kTypeId, list);
  os_._setPositionAndStyle(g, 4, 11, 2, 1, 4335, list);
  key_._setPositionAndStyle(g, 4, 12, 2, 1, 5509, list);
  // Three rows of buttons, each a group canvas across the fields' columns.
  const struct {
    PushButton* button;
    int group;
    unsigned text;
  } buttons[] = {{&details_, 0, 4460}, {&periods_, 0, 4339}, {&parameters_, 0, kTgParameters},
                 {&hardware_, 1, 4137}, {&log_, 1, 4411},     {&shared_, 1, 6117},
                 {&protocol_, 2, 6031}};
  corbel::SetCanvas* groups[3];
  // The three button rows get ids 20001 to 20003 and grid rows 16, 18 and 20.
  for (int i = 0; i < 3; ++i) groups[i] = _addSetCanvas(ResID(kButtonGroup + i), g, 2, 16 + 2 * i, 9, 1);
  const PlatformStyle push = corbel::default_style(corbel::WindowKind::pushButton);
  for (const auto& b : buttons) b.button->_setStyleSetCanv(groups[b.group], b.text, push);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (const auto& l : labels) l.label->_migrate(canvas, at);
  for (const auto& f : fields) f.field->_migrate(canvas, at);
  description_._migrate(canvas, at);
  for (RadioButton* b : {&push_, &pull_, &manager_, &focal_}) {
    b->_migrate(canvas, at, 1);
    // The platform must not group these buttons itself: type_chosen needs a state with all four
    // off, and set_cm_radio does the switching.
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  for (MoraCombo* c : std::initializer_list<MoraCombo*>{&type_, &os_, &key_}) c->_migrate(canvas, at);
  for (const auto& b : buttons) b.button->_migrate(canvas, at, 0);
  _tidyUp();
  for (const auto& f : fields) f.field->GetControl()->_setEnterButton(_okButton());
  for (Control* c : std::initializer_list<Control*>{&description_, &type_, &os_, &key_, &push_, &pull_, &manager_,
                                                    &focal_})
    c->_setEnterButton(_okButton());
}

void LocalTargetWnd::start(const char* name, Window* parent) {
  if (mode_ == kTltViewMode)
    for (MoraCombo* c : std::initializer_list<MoraCombo*>{&type_, &os_, &key_}) c->Disable();
  if (mode_ == kNewMode) {
    definition_.start_new(name);
  } else if (const short rc = definition_.read(name, parent); rc != 0) {
    // The controls stay unfilled and the lists unbuilt after a failed read. The construction error
    // tells the opener not to use the dialog.
    ErrConstruction(2, messageTitle_, bad_rc_target_db(rc, kIdsReadTarget, 0, 0));
    return;
  }
  target_config& r = definition_.target();
  const TRG_CNTL& f = r.fixed;
  const std::string record_name(bytes::field_get(f.target_name));
  // The shared tokens belong to the server, so their button is live only for the server's own
  // local entry.
  gi_enable(shared_, is_server_name(record_name) && (f.type & DB_TARGET_REMOTE) == 0);
  // While requests are pending, the fields that identify and place the target are locked. pending_
  // is set before by_stored_type and type_chosen run, since both would otherwise open the server
  // or domain field again.
  if (mode_ == kUpdateMode && deltg(tws, this, messageTitle_, f.type, const_cast<char*>(record_name.c_str())) == 1) {
    pending_ = true;
    for (ControlWindow* c : std::initializer_list<ControlWindow*>{&name_, &address_, &server_, &domain_}) c->Disable();
    for (Control* c : std::initializer_list<Control*>{&serverLabel_, &domainLabel_, &type_}) c->Disable();
  }
  if (mode_ != kNewMode) by_stored_type();
  if (mode_ == kNewMode) std::memset(&r.network_config, 0, sizeof r.network_config);
  set_entry_text(name_, record_name);
  description_.SetText(std::string(bytes::field_get(f.description)).c_str());
  set_entry_text(lan_, std::string(bytes::field_get(r.lan_address)));
  set_entry_text(address_, tlt_field8(f.rr.ren));
  if (is_server_name(record_name) && (f.type & DB_SERVER) == 0) name_.Disable();
  if (mode_ != kNewMode) {
    const std::string stored(bytes::field_get(r.server_name));
    // A client stored without a server name is shown as belonging to this server. A server-type
    // target keeps the field empty.
    set_entry_text(server_, stored.empty() && (f.type & kClientKinds) != 0 ? gi_server_name() : stored);
  }
  // Any mode other than the three tested shows as pull. For a type without a mode, type_chosen
  // clears the buttons again further on.
  set_cm_radio(f.mode == DB_TARGET_FOCAL                        ? &manager_
               : f.mode == (DB_TARGET_FOCAL | DB_TARGET_RTFOCAL) ? &focal_
               : f.mode == DB_TARGET_PUSH                        ? &push_
                                                                 : &pull_);
  fill_os_list();
  // Has to come after the name, address and server fields are filled, because it ends in
  // type_chosen, which reads them to decide what is local.
  BuildTargetTypeList();
  fill_keys();
  if (mode_ == kTltViewMode) {
    for (RadioButton* b : {&push_, &pull_, &manager_, &focal_}) b->Disable();
    _setFocusControl(_okButton());
  } else {
    _setFocusControl(name_.GetControl());
  }
  // Comes after the type list is built, since type_chosen enables these buttons again for most
  // types.
  if (mode_ != kTltViewMode && gi_text_of(name_, 299) == own_target_name())
    for (RadioButton* b : {&push_, &pull_, &manager_, &focal_}) b->Disable();
  if ((gi_rights() & RB_AUTH_BASE_SYSTEM) != 0) {
    lan_.Hide();
    lanLabel_.Hide();
  }
  gi_enable(*_okButton(), !gi_text_of(name_, 299).empty() && !gi_text_of(address_, 299).empty());
  // Done last, as type_chosen may have written the domain field. For the server itself the domain
  // shown is its own address.
  if (mode_ != kNewMode && is_server_name(record_name)) set_entry_text(domain_, tlt_field8(f.rr.ren));
}

uint8_t LocalTargetWnd::chosen_type() {
  // Until the list exists the record's type is used, with whatever flag bits it carries.
  return static_cast<uint8_t>(typeList_ != nullptr ? typeList_->GetChoice() : definition_.target().fixed.type);
}

bool LocalTargetWnd::is_server_name(const std::string& name) const { return name == gi_server_name(); }

void LocalTargetWnd::enable_local_parts(bool on) {
  for (Control* c : std::initializer_list<Control*>{&lanLabel_, &periods_, &hardware_, &log_}) gi_enable(*c, on);
  gi_enable(lan_, on);
}

// Construction step for modes 1 to 3: what the stored type allows.
void LocalTargetWnd::by_stored_type() {
  const TRG_CNTL& f = definition_.target().fixed;
  if ((f.type & DB_TARGET_REMOTE) != 0) {
    if ((f.type & kClientKinds) == 0) {
      gi_enable(domain_, !pending_);
      domainLabel_.Enable();
    } else {
      protocol_.Disable();
    }
    // For a remote server the protocol stays open, because it is needed to reach it.
    if ((f.type & DB_SERVER) != 0) protocol_.Enable();
    set_entry_text(domain_, tlt_field8(f.rr.rgn));
    enable_local_parts(false);
    return;
  }
  set_entry_text(domain_, "");
  enable_local_parts(true);
  // Follows enable_local_parts, which has just switched the LAN field on. A target reached by
  // telephone line has no use for it.
  gi_enable(lan_, net_of(definition_.target()).prot_type != DB_PROT_ASYNC);
  gi_enable(lanLabel_, net_of(definition_.target()).prot_type != DB_PROT_ASYNC);
  protocol_.Enable();
}

void LocalTargetWnd::fill_os_list() {
  const choice_item* table = nullptr;
  unsigned short count = 0;
  get_target_os_table(&table, &count);
  const uint8_t code = definition_.target().fixed.os_code;
  // The first entry is left out of the search because it is a placeholder. If the stored code is
  // not listed, the whole table is taken and that entry receives the code, so a save writes the
  // same value back. With a known code the placeholder is dropped.
  const bool known =
      mode_ == kNewMode || std::any_of(table + 1, table + count, [&](const choice_item& c) { return c.value == code; });
  // A member copy rather than the shared table: its first entry may be changed, and the list box
  // is given a pointer to its data.
  osTable_.assign(table + (known ? 1 : 0), table + count);
  if (!known) osTable_.front().value = code;
  osList_ = std::make_unique<ChoiceListBox>(nullptr, &os_, osTable_.data(), static_cast<short>(osTable_.size()), 18);
  osList_->SetChoice(code);
}

void LocalTargetWnd::BuildTargetTypeList() {
  UI_TRACE("LocalTargetWnd::BuildTargetTypeList");
  const target_config& r = definition_.target();
  // A rebuild keeps the current choice. The first time, the stored type is cut to its low five
  // bits so that flags above them do not spoil the comparison with the table: 0x42 becomes 0x02.
  const unsigned long kept = typeList_ != nullptr ? typeList_->GetChoice() : (r.fixed.type & 0x1F);
  typeList_.reset();
  type_.Clear();
  const uint32_t rights = gi_rights();
  const bool own = is_server_name(std::string(bytes::field_get(r.fixed.target_name)));
  const choice_item* table = kFullTypes;
  short count = static_cast<short>(std::size(kFullTypes));
  // A line protocol limits the list to the types that can use it. The same short list serves users
  // who may configure but not communicate, except for the server's own entry.
  if (net_of(r).prot_type == DB_PROT_ASYNC ||
      ((rights & RB_AUTH_NO_COMMS) != 0 && (rights & RB_AUTH_CONFIG_MODIFY) != 0 &&
       (rights & RB_AUTH_BASE_SYSTEM) == 0 && !own)) {
    table = kClientTypes;
    count = static_cast<short>(std::size(kClientTypes));
  } else if ((rights & RB_AUTH_CONFIG_MODIFY) == 0 || (rights & RB_AUTH_BASE_SYSTEM) != 0) {
    table = kTypesWithoutUi;
    count = static_cast<short>(std::size(kTypesWithoutUi));
  }
  typeList_ = std::make_unique<ChoiceListBox>(nullptr, &type_, table, count, 20);
  const bool listed = std::any_of(table, table + count, [&](const choice_item& c) { return c.value == kept; });
  typeList_->SetChoice(listed ? kept : table[0].value);
  // Called explicitly so that the other controls follow the choice just set, including one
  // replaced by the fallback.
  type_.ComboBoxSel();
  if (own) type_.Disable();
}

void LocalTargetWnd::fill_keys() {
  ak_table table{};
  key_.Clear();
  if (gi_get_tak_table(&table) != 0) {
    MoraErrorBox box(this, kIdsKeyTitle, kIdsNoKeyTable);
    return;
  }
  auto user = std::make_unique<USER_DEFINITION>();
  // If the user cannot be read, the mask stays zero, and apart from viewing only the key the
  // target already has is offered.
  uint32_t mask = 0;
  std::string id(bytes::field_get(tws->shared_area->logon_user));
  if (rbapi_get_single_user(user.get(), id.data(), this, kIdsUsersTitle) == 0)
    mask = user->tak;
  else
    MoraErrorBox box(this, kIdsUsersTitle, kIdsNoUser);
  // set_keys has to precede key_names and key_position, which both work on the keys it offers.
  definition_.set_keys(table, mask);
  key_.AddString(ResString(ResID(kTltIdsNone), 20).Addr(), 0);
  int i = 1;
  for (const std::string& name : definition_.key_names()) key_.AddString(name.c_str(), i++);
  key_.ChangeCurrentIndex(definition_.key_position());
}

void LocalTargetWnd::set_cm_radio(RadioButton* on) {
  for (RadioButton* b : {&push_, &pull_, &manager_, &focal_}) b->SetState(b == on ? 1 : 0);
}

void LocalTargetWnd::type_chosen() {
  const auto value = static_cast<uint8_t>(typeList_ != nullptr ? typeList_->GetChoice() : 0);
  // On a new target both values follow from the type, so what an earlier choice left there is
  // dropped.
  if (mode_ == kNewMode) {
    set_entry_text(server_, "");
    set_entry_text(domain_, "");
  }
  // Everything that depends on the type is first switched off or reset, and the branches below
  // open what the chosen type needs. A new type therefore has to enable its own parts.
  for (Control* c : std::initializer_list<Control*>{&serverLabel_, &shared_, &domainLabel_}) c->Disable();
  server_.Disable();
  domain_.Disable();
  enable_local_parts(true);
  lanLabel_.Enable();
  target_config server{};
  bytes::field_put(server.fixed.target_name, gi_server_name());
  rbapi_get_entry(DB_TRG, sizeof server, 1, 0, 0, &server, this, kTltTargetsTitle);
  const uint32_t rights = gi_rights();
  const bool fill = mode_ == kNewMode || mode_ == kUpdateMode;
  // True for mobiles as well, which carry the client bit.
  if ((value & DB_CLIENT) != 0) {
    serverLabel_.Enable();
    if ((rights & RB_AUTH_CONFIG_MODIFY) == 0 || (rights & RB_AUTH_BASE_SYSTEM) != 0) {
      gi_enable(server_, !pending_);
      if (mode_ == kNewMode) set_entry_text(server_, gi_server_name());
    } else {
      // With communications barred the field stays locked, and the line below fills in this server
      // if it is empty.
      if ((rights & RB_AUTH_NO_COMMS) == 0) gi_enable(server_, !pending_);
      if (fill && gi_text_of(server_, 299).empty()) set_entry_text(server_, gi_server_name());
    }
  } else {
    // Undoes the lock that EditChange sets for a client of another server.
    password_.Enable();
    passwordLabel_.Enable();
  }
  // Looks only at push and pull, the two modes open to a client. A client coming from manager or
  // focal is therefore set to push.
  const bool any_cm = push_.GetState() == 1 || pull_.GetState() == 1;
  if (value == DB_CLIENT || value == (DB_MOBILE | DB_CLIENT)) {
    if (!any_cm) set_cm_radio(&push_);
    for (RadioButton* b : {&manager_, &focal_}) {
      b->SetState(0);
      b->Disable();
    }
    push_.Enable();
    pull_.Enable();
    // Read from the server field, so that field must have been filled above before this point.
    const bool local = is_server_name(gi_text_of(server_, 299));
    enable_local_parts(local);
    gi_enable(lanLabel_, local);
    gi_enable(protocol_, local);
    if (local) {
      set_entry_text(domain_, tlt_field8(server.fixed.rr.rgn));
      // The whole value is compared, so a mobile does not get the shared tokens.
      if (value == DB_CLIENT) shared_.Enable();
    }
  } else if (value == DB_TARGET_UI) {
    set_entry_text(server_, "");
    server_.Disable();
    // All four off is what makes cm_mode return GI_TGT_NO_MODE at the save.
    for (RadioButton* b : {&push_, &pull_, &manager_, &focal_}) {
      b->SetState(0);
      b->Disable();
    }
    enable_local_parts(true);
    protocol_.Enable();
  } else {
    if (!any_cm && manager_.GetState() != 1 && focal_.GetState() != 1) set_cm_radio(&push_);
    set_entry_text(server_, "");
    server_.Disable();
    for (RadioButton* b : {&push_, &pull_, &manager_, &focal_}) b->Enable();
    gi_enable(domain_, !pending_);
    domainLabel_.Enable();
    // For another server the periods, hardware and log are closed, while the LAN address opened
    // further up stays available.
    if (!is_server_name(gi_text_of(name_, 299))) {
      for (Control* c : std::initializer_list<Control*>{&periods_, &hardware_, &log_}) c->Disable();
    } else {
      enable_local_parts(true);
      if (value == DB_SERVER) shared_.Enable();
    }
    if (mode_ == kUpdateMode) set_entry_text(domain_, gi_text_of(address_, 299));
  }
  // Stands last because the branches above may have opened the LAN field again.
  if (net_of(definition_.target()).prot_type == DB_PROT_ASYNC) {
    lan_.Disable();
    lanLabel_.Disable();
  }
}

void LocalTargetWnd::EditChange(ControlEvt event) {
  UI_TRACE("LocalTargetWnd::EditChange");
  const std::string name = gi_text_of(name_, 299), server_name = gi_text_of(server_, 299);
  gi_enable(*_okButton(), !name.empty() && !gi_text_of(address_, 299).empty());
  gi_enable(shared_, !name.empty() && is_server_name(name));
  password_.Enable();
  passwordLabel_.Enable();
  // Without a server name there is no owner to look up, and the parts below keep the state that
  // the chosen type gave them.
  if (server_name.empty()) return;
  target_config server{};
  bytes::field_put(server.fixed.target_name, server_name);
  rbapi_get_entry(DB_TRG, sizeof server, 1, 0, 0, &server, this, messageTitle_);
  // The domain follows the server only when the server field itself was edited. Typing in another
  // field leaves it alone.
  if (static_cast<unsigned>(event.GetControlID()) == 5352) set_entry_text(domain_, tlt_field8(server.fixed.rr.rgn));
  const bool local = is_server_name(server_name);
  enable_local_parts(local);
  for (Control* c : std::initializer_list<Control*>{&passwordLabel_, &protocol_, &shared_}) gi_enable(*c, local);
  gi_enable(password_, local);
  // For another server all local parts are closed by now, and nothing further has to be opened.
  if (!local) return;
  gi_enable(domainLabel_, is_server_name(std::string(bytes::field_get(definition_.target().fixed.target_name))));
  domain_.Disable();
  const bool async = net_of(definition_.target()).prot_type == DB_PROT_ASYNC;
  gi_enable(lan_, !async);
  gi_enable(lanLabel_, !async);
}

void LocalTargetWnd::ListBoxSel(ControlEvt event) {
  UI_TRACE("LocalTargetWnd::ListBoxSel");
  if (static_cast<unsigned>(event.GetControlID()) == kTypeId) type_.ComboBoxSel();
}

TargetForm LocalTargetWnd::form() {
  TargetForm f;
  f.name = gi_text_of(name_, 299);
  // Large enough for the 59 characters that the field admits.
  char description[64] = {};
  description_.GetText(description, sizeof description);
  f.description = description;
  f.lan_address = gi_text_of(lan_, 299);
  f.target_address = gi_text_of(address_, 299);
  f.server_name = gi_text_of(server_, 299);
  f.domain_address = gi_text_of(domain_, 299);
  // The fields hold masks; their checks fill the password buffers.
  std::string masked = gi_text_of(password_, 299);
  // The check of each field must run right before the buffers are read, since ButtonClick wipes
  // them after every attempt.
  password_.StringValid(masked.data());
  masked = gi_text_of(verify_, 299);
  verify_.StringValid(masked.data());
  f.password = real_passwd;
  f.verify = real_verify_passwd;
  // Both lists are built in start, so this may be called only on a dialog that was constructed
  // without an error.
  f.os = static_cast<uint8_t>(osList_->GetChoice());
  f.type = static_cast<uint8_t>(typeList_->GetChoice());
  f.push = push_.GetState() == 1;
  f.pull = pull_.GetState() == 1;
  f.manager = manager_.GetState() == 1;
  f.focal = focal_.GetState() == 1;
  f.tak_position = key_.GetCurrentIndex();
  return f;
}

void LocalTargetWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("LocalTargetWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  switch (id) {
    case 6031: {
      ProtocolTypeWnd protocol(this, &definition_.target(), mode_);
      protocol.Show(0);
      // The protocol dialog may have set or dropped the line protocol, which changes the types
      // that can be offered.
      BuildTargetTypeList();
      return;
    }
    case 4133: {
      TargetsDetailsWnd details(this, &definition_.target(), mode_);
      details.Show(0);
      return;
    }
    case kTgParameters:
    case 6117: {
      const bool own = id == kTgParameters;
      target_parms& record = own ? definition_.parms() : definition_.shared();
      // Carries save_parms into the token dialog and back. For the shared tokens the flag is not
      // kept, since store_parms decides on them by own_server.
      short changed = own ? static_cast<short>(definition_.save_parms) : 0;
      // The shared tokens can be edited only from the server's own entry. From any other target
      // the dialog opens in view mode.
      const DialogMode editing = own || is_server_name(gi_text_of(name_, 299)) ? mode_ : kTltViewMode;
      TargetsTokensWnd tokens(this, record.parm, &record.num_parms, editing, own ? 3097 : 7825, &changed);
      tokens.Show(0);
      if (own) definition_.save_parms = static_cast<uint16_t>(changed);
      return;
    }
    case 4411: {
      LogSettingWnd log(this, reinterpret_cast<char*>(&definition_.target().fixed.log[1]), mode_);
      log.Show(0);
      return;
    }
    case 4339: {
      // The dialog shows a mobile's connection window by the type chosen
      // now; the record keeps its own type until the save, and its stop
      // unless the dialog ended with OK (the stop the user chose stays).
      TRG_CNTL& f = definition_.target().fixed;
      const uint8_t kept_type = f.type;
      const DB_TIME_OF_DAY kept_stop = f.windows[1].end;
      f.type = chosen_type();
      // The same test as in save, so the window shows what a save would store for a target that
      // has just become a mobile.
      if ((f.type & DB_MOBILE) != 0 && (mode_ == kNewMode || (kept_type & DB_MOBILE) == 0))
        f.windows[1].end = {0xFF, 0xFF, 0xFF, 0xFF};
      TargetsPoAWnd periods(this, &definition_.target(), 1, mode_);
      periods.Show(0);
      // Put back however the dialog ended, so that save still sees the stored type as the one
      // before.
      f.type = kept_type;
      if (periods.GetResult() != static_cast<int>(kTltOk)) f.windows[1].end = kept_stop;
      return;
    }
    case 4137: {
      target_config& r = definition_.target();
      TargetsHWParmsWnd hardware(this, r.hw, &r.num_hw, &definition_.hardware(), mode_);
      hardware.Show(0);
      return;
    }
    case 4135:
    case 4136:
    case 5398:
    case 5361:
      if (mode_ != kTltViewMode)
        set_cm_radio(id == 4135 ? &push_ : id == 4136 ? &pull_ : id == 5398 ? &manager_ : &focal_);
      return;
    case kTltOk: {
      if (mode_ == kTltViewMode) break;
      const TargetForm typed = form();
      // typed holds its own copies, so the shared buffers are wiped before the save, which may
      // open message boxes and wait.
      std::memset(real_passwd, 0, sizeof real_passwd);
      std::memset(real_verify_passwd, 0, sizeof real_verify_passwd);
      // On false the dialog stays open with the entries as they are, for the user to correct.
      if (!definition_.save(typed, *this, this)) return;
      break;
    }
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

bool LocalTargetWnd::ask(unsigned title, unsigned message) {
  MoraQuestionBox box(this, title, message);
  return box.Reply() == kTltReplyYes;
}
void LocalTargetWnd::info(unsigned title, unsigned message) { MoraInfoBox box(this, title, message); }
void LocalTargetWnd::error(unsigned title, unsigned message) { MoraErrorBox box(this, title, message); }
void LocalTargetWnd::focus(unsigned control_id) {
  // Only the controls that save can point at are searched. An id not found here is ignored.
  for (MoraEntryField* f : {&name_, &address_, &lan_, &password_})
    if (static_cast<unsigned>(f->GetID()) == control_id) f->SetFocus();
  if (control_id == kTgParameters) parameters_.SetFocus();
}
// Without a targets window there is nothing to reread, which counts as success.
bool LocalTargetWnd::reread_targets() { return targets_ == nullptr || targets_->get_target_list() == 0; }
void LocalTargetWnd::clear_passwords() {
  set_entry_text(password_, "");
  set_entry_text(verify_, "");
}

void gi_new_target_call() {
  UI_TRACE("gi_new_target_call");
  // Needs tws->shared_area to be in place. The name is copied, so the dialog does not depend on
  // the shared text while it is open.
  std::string name(bytes::field_get(tws->shared_area->nm_data, DB_TRG_NAME_LEN));
  // Opened without a parent or a targets window, so a save has no list to refresh.
  LocalTargetWnd dialog(nullptr, name.data(), 3078, kTltTargetsTitle, kNewMode, nullptr);
  dialog.Show(0);
}
