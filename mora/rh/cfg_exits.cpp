// The installation's configuration exits of 'AE': after a target or user
// definition was written, the exit of the outside library kvxsx sees it
// (records in outside/kvxsx/kvxsx_cfg.h) and may propose values.
//
// What is taken of a target proposal:
//   - on an update only (the old record differs from the new one): the
//     description, operating system (a valid code), password (put into its
//     stored form), LAN address (not for a remote target) and the contact
//     texts, each when the exit changed it and the request left it open
//     (empty, 0 for the system, or equal to the old value);
//   - hardware entries, unless the target is remote or has no CM, when the
//     exit returned another number of them (usrx_hwtok_checks);
//   - installation parameters, unless the target has no CM, when it has no
//     parameter record yet (usrx_instok_checks).
// Name, network name, type, mode, windows, log level, server and network
// configuration are never taken. Of a user proposal only the description.
//
// Proposals with a duplicate or reserved token are dropped as a whole and
// logged; a full list stops the merge at the entry that does not fit. The
// exit's answer other than 0 is logged and the entry stays as written.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rbh_server.h"
#include "mora/rh/rh_sched.h"
#include "outside/kvxsx/kvxsx_cfg.h"

namespace {

namespace bytes = co::bytes;

constexpr uint8_t kNoCm = 0x01;
constexpr std::array<std::string_view, 12> kReservedTokens = {
    "SERVER", "TARGET", "CMWORK", "CMSVCE", "CMBKUP", "REPOSITORY",
    "FILEPATH", "CFGPATH", "REQ_ORI_TGT", "REQ_ORI_USR", "GLOBALNAME", "CATDESCR"};

// Operating-system codes an exit may set.
bool valid_os(uint8_t os) { return os == 0 || (os >= 2 && os <= 14) || (os >= 16 && os <= 18); }

// A text into a terminated field: the exit records hold terminated texts.
template <size_t N, size_t M>
void copy_text(char (&to)[N], const char (&from)[M]) {
  bytes::field_put(to, bytes::field_get(from));
}

template <size_t N, size_t M>
bool same_text(const char (&a)[N], const char (&b)[M]) {
  return bytes::field_get(a) == bytes::field_get(b);
}

void exit_record(const DB_TARGET_CONFIG& t, TRGCFG_EXIT_DATA& r) {
  std::memset(&r, 0, sizeof r);
  copy_text(r.name, t.fixed.target_name);
  copy_text(r.description, t.fixed.description);
  std::memcpy(r.rgn, t.fixed.rr.rgn, sizeof r.rgn);
  std::memcpy(r.ren, t.fixed.rr.ren, sizeof r.ren);
  r.type = t.fixed.type;
  r.os = t.fixed.os_code;
  r.mode = t.fixed.mode;
  std::memcpy(r.windows, t.fixed.windows, sizeof r.windows);
  r.log_level = t.fixed.log[1];
  copy_text(r.password, t.fixed.password);
  copy_text(r.server, t.server_name);
  copy_text(r.lan_address, t.lan_address);
  copy_text(r.customer, t.customer);
  copy_text(r.contact_name, t.contact_name);
  copy_text(r.contact_phone, t.contact_phone);
  copy_text(r.manager_name, t.manager_name);
  copy_text(r.manager_address, t.manager_address);
  std::memcpy(r.network_config, &t.network_config, sizeof r.network_config);
  r.num_hw = std::min(t.num_hw, DB_MAX_HW_PARMS);
  for (uint16_t i = 0; i < r.num_hw; ++i) {
    copy_text(r.hw[i].token, t.hw[i].name);
    copy_text(r.hw[i].value, t.hw[i].value);
  }
}

// A text field proposal: taken when the exit changed it and the request
// left it open. True when taken.
template <size_t N, size_t M>
bool take_text(char (&field)[N], const char (&old)[N], const char (&current)[M], const char (&proposed)[M]) {
  if (same_text(current, proposed)) return false;
  if (!same_text(field, "") && !same_text(field, old)) return false;
  copy_text(field, proposed);
  return true;
}

bool take_fields(CO_CTX ctx, DB_TARGET_CONFIG& n, const DB_TARGET_CONFIG& o, const TRGCFG_EXIT_DATA& cur,
                 const TRGCFG_EXIT_DATA& chg) {
  bool taken = take_text(n.fixed.description, o.fixed.description, cur.description, chg.description);
  if (chg.os != cur.os && valid_os(chg.os) && (n.fixed.os_code == 0 || n.fixed.os_code == o.fixed.os_code)) {
    n.fixed.os_code = chg.os;
    taken = true;
  }
  if (!same_text(cur.password, chg.password) &&
      (n.fixed.password[0] == '\0' || std::memcmp(n.fixed.password, o.fixed.password, sizeof o.fixed.password) == 0)) {
    // The exit proposes a password in the clear: only its stored form is kept.
    char buf[sizeof n.fixed.password + 1] = {};
    bytes::field_put(buf, sizeof chg.password - 1, bytes::field_get(chg.password));
    co_crypt_pwd(ctx, buf);
    std::memcpy(n.fixed.password, buf, sizeof n.fixed.password);
    std::memset(buf, 0, sizeof buf);
    taken = true;
  }
  if (!(n.fixed.type & DB_TARGET_REMOTE))
    taken |= take_text(n.lan_address, o.lan_address, cur.lan_address, chg.lan_address);
  taken |= take_text(n.customer, o.customer, cur.customer, chg.customer);
  taken |= take_text(n.contact_name, o.contact_name, cur.contact_name, chg.contact_name);
  taken |= take_text(n.contact_phone, o.contact_phone, cur.contact_phone, chg.contact_phone);
  taken |= take_text(n.manager_name, o.manager_name, cur.manager_name, chg.manager_name);
  taken |= take_text(n.manager_address, o.manager_address, cur.manager_address, chg.manager_address);
  return taken;
}

constexpr int kRefused = -1;   // a token the exit may not define
constexpr int kDuplicate = -2;  // a token that repeats in a later slot

// The accepted length of an exit list, walked entry by entry up to its
// count: a refused token or a duplicate rejects the list, the first entry
// with an empty token or value ends it.
template <typename Entry, typename Refuse>
int accepted_entries(const Entry* list, uint16_t count, uint16_t slots, Refuse refuse) {
  count = std::min(count, slots);
  for (uint16_t i = 0; i < count; ++i) {
    if (refuse(list[i])) return kRefused;
    if (list[i].token[0] == '\0' || list[i].value[0] == '\0') return i;
    for (uint16_t j = i + 1; j < slots; ++j)
      if (same_text(list[i].token, list[j].token)) return kDuplicate;
  }
  return count;
}

bool append_hw(DB_HW_PARM* list, uint16_t& count, const SX_HW_ENTRY& e) {
  if (count >= DB_MAX_HW_PARMS) return false;
  DB_HW_PARM& slot = list[count++];
  std::memset(&slot, 0, sizeof slot);
  copy_text(slot.name, e.token);
  copy_text(slot.value, e.value);
  return true;
}

// Merges the exit's hardware entries into the new record (and its new
// entries into the old one): true when the new record changed.
bool usrx_hwtok_checks(CO_CTX ctx, DB_TARGET_CONFIG& n, const TRGCFG_EXIT_DATA& chg, DB_TARGET_CONFIG& o) {
  CO_TRACE_FUNCTION(ctx);
  const int accepted = accepted_entries(chg.hw, chg.num_hw, SX_EXIT_HW_MAX, [](const SX_HW_ENTRY&) { return false; });
  if (accepted < 0) {
    co_log2(ctx, KVXRB163E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return false;
  }
  bool changed = false;
  for (const SX_HW_ENTRY& e : std::span(chg.hw, static_cast<size_t>(accepted))) {
    DB_HW_PARM probe{};
    copy_text(probe.name, e.token);
    const uint16_t n_count = std::min(n.num_hw, DB_MAX_HW_PARMS);
    DB_HW_PARM* found = std::find_if(n.hw, n.hw + n_count, [&](const DB_HW_PARM& h) {
      return std::memcmp(h.name, probe.name, sizeof probe.name) == 0;
    });
    if (found != n.hw + n_count) {
      DB_HW_PARM& old = o.hw[found - n.hw];
      if (std::memcmp(found->value, old.value, sizeof old.value) != 0 || same_text(found->value, e.value)) continue;
      copy_text(found->value, e.value);
      copy_text(old.value, e.value);
      changed = true;
      continue;
    }
    if (!append_hw(n.hw, n.num_hw, e)) {
      co_log2(ctx, KVXRB165E, nullptr, CO_MSG_LOG, nullptr, "%s|%hd", std::string(bytes::field_get(n.fixed.target_name)).c_str(),
              static_cast<short>(DB_MAX_HW_PARMS));
      break;
    }
    append_hw(o.hw, o.num_hw, e);
    changed = true;
  }
  return changed;
}

// Merges the exit's installation parameters into the record: true when
// anything was taken.
bool usrx_instok_checks(CO_CTX ctx, DB_TARGET_PARMS& p, const TRGCFG_EXIT_DATA& chg) {
  CO_TRACE_FUNCTION(ctx);
  std::string reserved;
  const int accepted = accepted_entries(chg.parms, chg.num_parms, SX_EXIT_PARMS_MAX, [&](const SX_PARM_ENTRY& e) {
    const std::string_view token = bytes::field_get(e.token);
    if (std::find(kReservedTokens.begin(), kReservedTokens.end(), token) == kReservedTokens.end()) return false;
    reserved = token;
    return true;
  });
  if (accepted == kRefused) {
    co_log2(ctx, KVXRB167E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", std::string(bytes::field_get(p.target_name)).c_str(),
            reserved.c_str());
    return false;
  }
  if (accepted == kDuplicate) {
    co_log2(ctx, KVXRB164E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return false;
  }
  bool taken = false;
  for (const SX_PARM_ENTRY& e : std::span(chg.parms, static_cast<size_t>(accepted))) {
    DB_TRG_PARM* end = p.parm + std::min(p.num_parms, DB_MAX_TRG_PARMS);
    DB_TRG_PARM* found = std::find_if(p.parm, end, [&](const DB_TRG_PARM& s) {
      return std::memcmp(s.name, e.token, sizeof s.name) == 0;
    });
    if (found == end) {
      if (p.num_parms >= DB_MAX_TRG_PARMS) {
        co_log2(ctx, KVXRB166E, nullptr, CO_MSG_LOG, nullptr, "%s|%hd", std::string(bytes::field_get(p.target_name)).c_str(),
                static_cast<short>(DB_MAX_TRG_PARMS));
        break;
      }
      ++p.num_parms;
      std::memset(found, 0, sizeof *found);
      copy_text(found->name, e.token);
    }
    std::memcpy(found->value, e.value, sizeof found->value);
    taken = true;
  }
  return taken;
}

uint16_t put_record(CO_CTX ctx, int32_t db_id, const char* name, void* record, uint32_t length) {
  const char* key = name;
  const uint16_t rc = db_put(ctx, db_id, 1, &key, record, length);
  return rc == DBE_REPLACED ? 0 : rc;
}

// The exit's installation parameters for a target that has none yet.
uint16_t new_parameters(CO_CTX ctx, const DB_TARGET_CONFIG& n, const TRGCFG_EXIT_DATA& chg) {
  auto parms = std::unique_ptr<DB_TARGET_PARMS>(new (std::nothrow) DB_TARGET_PARMS());
  if (!parms) {
    co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(sizeof(DB_TARGET_PARMS)));
    return RB_RC_NO_MEMORY;
  }
  const char* key = n.fixed.target_name;
  const uint16_t rc = db_get(ctx, DB_PRM, 1, &key, parms.get(), sizeof *parms);
  if (rc == 0) return 0;  // the target's own parameters stay as they are
  if (rc != DBE_NOT_FOUND) return rc;
  std::memset(parms.get(), 0, sizeof *parms);
  std::memcpy(parms->target_name, n.fixed.target_name, sizeof parms->target_name);
  if (!usrx_instok_checks(ctx, *parms, chg)) return 0;
  return put_record(ctx, DB_PRM, n.fixed.target_name, parms.get(), sizeof *parms);
}

}  // namespace

uint16_t rb_trgcfg_usrx(CO_CTX ctx, uint16_t action, DB_TARGET_CONFIG* fresh, DB_TARGET_CONFIG* stored) {
  CO_TRACE_FUNCTION(ctx);
  auto cur = std::unique_ptr<TRGCFG_EXIT_DATA>(new (std::nothrow) TRGCFG_EXIT_DATA);
  auto chg = std::unique_ptr<TRGCFG_EXIT_DATA>(new (std::nothrow) TRGCFG_EXIT_DATA);
  if (!cur || !chg) {
    co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(sizeof *cur));
    return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  }
  exit_record(*fresh, *cur);
  *chg = *cur;
  if (uint16_t rc = sx_usrexit_trgcfg(action, cur.get(), chg.get()); rc != 0) {
    co_log2(ctx, KVXRB161E, nullptr, CO_MSG_LOG, nullptr, "%hd", static_cast<short>(rc));
    return co_trc_fn_.ret(0);
  }
  if (std::memcmp(cur.get(), chg.get(), sizeof *cur) == 0) return co_trc_fn_.ret(0);

  DB_TARGET_CONFIG& n = *fresh;
  const bool request_changed =
      std::memcmp(fresh, stored, offsetof(DB_TARGET_CONFIG, num_hw)) != 0 ||
      std::memcmp(&fresh->network_config, &stored->network_config, sizeof fresh->network_config) != 0;
  bool taken = request_changed && take_fields(ctx, n, *stored, *cur, *chg);
  if (!(n.fixed.type & (DB_TARGET_REMOTE | kNoCm)) && chg->num_hw != cur->num_hw)
    taken |= usrx_hwtok_checks(ctx, n, *chg, *stored);
  if (taken)
    if (uint16_t rc = put_record(ctx, DB_TRG, n.fixed.target_name, fresh, sizeof *fresh); rc != 0)
      return co_trc_fn_.ret(rc);
  if (!(n.fixed.type & kNoCm) && chg->num_parms > 0) return co_trc_fn_.ret(new_parameters(ctx, n, *chg));
  return co_trc_fn_.ret(0);
}

uint16_t rb_usrcfg_usrx(CO_CTX ctx, uint16_t action, USER_DEFINITION* fresh, const USER_DEFINITION* stored) {
  CO_TRACE_FUNCTION(ctx);
  USRCFG_EXIT_DATA cur{};
  copy_text(cur.user, fresh->name);
  copy_text(cur.description, fresh->descr);
  copy_text(cur.profile, fresh->profile);
  cur.all_trg = fresh->all_trg;
  cur.excl_trg = fresh->excl_trg;
  cur.num_trgs = std::min<uint16_t>(fresh->num_trgs, SX_EXIT_TRGS_MAX);
  for (uint16_t i = 0; i < cur.num_trgs; ++i) copy_text(cur.trgs[i], fresh->trgs[i]);
  USRCFG_EXIT_DATA chg = cur;
  if (uint16_t rc = sx_usrexit_usrcfg(action, &cur, &chg); rc != 0) {
    co_log2(ctx, KVXRB162E, nullptr, CO_MSG_LOG, nullptr, "%hd", static_cast<short>(rc));
    return co_trc_fn_.ret(0);
  }
  if (std::memcmp(&cur, &chg, sizeof cur) == 0) return co_trc_fn_.ret(0);
  if (!take_text(fresh->descr, stored->descr, cur.description, chg.description)) return co_trc_fn_.ret(0);
  return co_trc_fn_.ret(put_record(ctx, DB_USR, fresh->name, fresh, sizeof *fresh));
}
