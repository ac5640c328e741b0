// Which catalog entries a session is shown: a target's CM status byte
// judged against a view (test_status), a catalog entry judged over the
// targets of a group (get_status), and whether an entry may leave the
// catalog (view_uncat).
//
// View word: bit n of the view admits the CM states of mask n of kStateMasks
// (bit s of a mask stands for state s). Before the table a status must be
// current (not back level) and authorised on the server, or on the target
// for a user with a send or distribution right; views of data files and
// change files (0x40, 0x80) then need nothing more, and the installable
// view admits files never installed (states 0, 11, 12).
//
// Status list of an entry: one byte per target-table index (db_cm_by_cat),
// MAX TARGETS + 16 bytes, 15 for a target without a record; task memory of
// one call.
#include <array>

#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/msg/rb_cat.h"
#include "mora/co/trace.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_catalog.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr std::array<uint16_t, 8> kStateMasks = {0x0040, 0x0014, 0x0014, 0x007C, 0x003C, 0x00C0, 0, 0};
constexpr uint8_t kNoRecord = 15, kNone = 0, kDistributed = 11, kDistPend = 12;
constexpr uint8_t kDataFile = 255;
constexpr uint16_t kGroupTypes = 32, kGroupModes = 255;
constexpr size_t kGroupCount = 148;

bool never_installed(uint8_t state) { return state == kNone || state == kDistributed || state == kDistPend; }

uint16_t members(const ViewGroup& g) {
  uint16_t n = 0;
  std::memcpy(&n, static_cast<const uint8_t*>(g.group()) + kGroupCount, sizeof n);
  return n;
}

std::string member_name(const ViewGroup& g, uint16_t i) {
  return rh::field(*reinterpret_cast<const char(*)[SF_NAME_LEN]>(static_cast<const char*>(g.group()) +
                                                                    SF_GROUP_HEAD + size_t{i} * SF_NAME_LEN));
}

uint16_t no_memory(CO_CTX ctx, uint32_t size) {
  co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%u", size);
  return RB_RC_NO_MEMORY;
}

// The status list of one file, filled: 0 or the code of the allocation or
// the read.
class StatusList {
 public:
  StatusList(CO_CTX ctx) : size_(rh::max_targets(ctx) + 16), buf_(ctx, size_, "BYCAT_LIST") {}
  uint16_t fill(CO_CTX ctx, const dc_glob& name) {
    if (!buf_.get()) return no_memory(ctx, size_);
    return db_cm_by_cat(ctx, &name, buf_.get<uint8_t>(), size_);
  }
  std::span<const uint8_t> bytes() const { return {buf_.get<const uint8_t>(), size_}; }

 private:
  uint32_t size_;
  rh::TaskBuf buf_;
};

}  // namespace

uint16_t ViewGroup::load(const std::string& name) {
  const uint32_t n = rh::max_targets(ctx_);
  const uint32_t index_len = 4 * n, group_len = SF_GROUP_HEAD + SF_NAME_LEN * (n + 10);
  indexes_.emplace(ctx_, index_len, "rb_idx_list");
  if (!indexes_->get()) return no_memory(ctx_, index_len);
  group_.emplace(ctx_, group_len, "rb_group");
  if (!group_->get()) return no_memory(ctx_, group_len);
  if (uint16_t rc = rbh_read_group(ctx_, name.c_str(), group_->get(), group_len, kGroupTypes, kGroupModes)) return rc;
  // The index list has room for MAX TARGETS members; a group never has more.
  if (members(*this) > n) return RB_RC_NO_MEMORY;
  return sf_get_index(ctx_, group_->get(), indexes_->get<int32_t>());
}

uint16_t test_status(CO_CTX ctx, std::span<const uint8_t> list, uint16_t view, int32_t index) {
  const uint8_t s = index >= 0 && static_cast<size_t>(index) < list.size() ? list[index] : kNoRecord;
  const uint8_t state = s & 0x0F;
  if (view & VIEW_UNCAT) {
    if (s & CMS_BACK_LEVEL || s == kNoRecord || state == kDistributed || state == kNone || s & CMS_ERROR)
      return VIEW_SHOWN;
  } else {
    if (s & CMS_BACK_LEVEL) return VIEW_HIDDEN;
    if (!(s & CMS_AUTH_SERVER) && (!(s & CMS_AUTH_TARGET) || !(rbh_conn(ctx)->auth & (RB_AUTH_SEND | RB_AUTH_RETRIEVE))))
      return VIEW_HIDDEN;
    if (view & (VIEW_DATA | VIEW_CHANGE_FILES)) return VIEW_SHOWN;
    if (view & 0x01 && never_installed(state)) return VIEW_SHOWN;
  }
  for (size_t bit = 0; bit < kStateMasks.size(); ++bit)
    if (view & (1u << bit) && kStateMasks[bit] & (1u << state)) return VIEW_SHOWN;
  return VIEW_HIDDEN;
}

uint16_t get_status(CO_CTX ctx, const ViewGroup& group, const CAT_LIST_ENTRY* entry, uint16_t view,
                    uint16_t override_flag) {
  CO_TRACE_FUNCTION(ctx);
  if (view & VIEW_UNCAT) return co_trc_fn_.ret(view_uncat(ctx, group, entry));
  cat_entry e;
  if (uint16_t rc = rh::short_entry(ctx, entry, &e)) return co_trc_fn_.ret(rc);
  const bool data_file = e.subtree == kDataFile;
  if ((data_file && !(view & VIEW_DATA)) || (!data_file && view == VIEW_DATA)) return co_trc_fn_.ret(VIEW_HIDDEN);
  if (override_flag && rbh_conn(ctx)->auth & (RB_AUTH_AGENT_SESSION | RB_AUTH_AUTHORIZE)) return co_trc_fn_.ret(VIEW_SHOWN);
  StatusList list(ctx);
  if (uint16_t rc = list.fill(ctx, e.glob)) return co_trc_fn_.ret(rc);
  uint16_t r = VIEW_NO_MEMBER;
  for (uint16_t i = 0; i < members(group); ++i) {
    if (group.indexes()[i] < 0) continue;
    r = test_status(ctx, list.bytes(), view, group.indexes()[i]);
    if (r == VIEW_SHOWN) break;
  }
  return co_trc_fn_.ret(r);
}

uint16_t view_uncat(CO_CTX ctx, const ViewGroup& group, const CAT_LIST_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  cat_entry e;
  if (uint16_t rc = rh::short_entry(ctx, entry, &e)) return co_trc_fn_.ret(rc);
  const RBH_CONN& conn = *rbh_conn(ctx);
  const std::string target = rh::field(conn.target);
  uint8_t state = 0;
  if (uint16_t rc = rbh_get_status(ctx, &e.glob, target.c_str(), &state)) return co_trc_fn_.ret(rc);
  // The stored file is probed where every stored path is resolved: a name
  // that leaves the file area is not opened, and since its absence cannot
  // be shown it stands in the way as a present file would.
  char path[256] = {};  // the room rh::stored_path fills
  uint16_t open_rc = rh::stored_path(ctx, "", e.glob, nullptr, path);
  if (open_rc == 0) {
    int32_t handle = -1;
    open_rc = co_open(ctx, path, CO_O_RDONLY | CO_O_QUIET, &handle);
    if (open_rc == 0) co_close(ctx, handle);
  }
  if (open_rc != CO_RC_FILE_NOT_FOUND && !(state & CMS_AUTH_SERVER) && !(conn.auth & RB_AUTH_AUTHORIZE)) {
    co_log2(ctx, KVXRB048E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", rh::dotted(ctx, e.glob).c_str(), path,
            target.c_str());
    return co_trc_fn_.ret(VIEW_STORED);
  }
  if (e.subtree == kDataFile) return co_trc_fn_.ret(VIEW_SHOWN);
  StatusList list(ctx);
  if (uint16_t rc = list.fill(ctx, e.glob)) return co_trc_fn_.ret(rc);
  for (uint16_t i = 0; i < members(group); ++i) {
    if (group.indexes()[i] < 0) continue;
    if (test_status(ctx, list.bytes(), VIEW_UNCAT, group.indexes()[i]) == VIEW_HIDDEN) {
      co_log2(ctx, KVXRB055E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", rh::dotted(ctx, e.glob).c_str(),
              member_name(group, i).c_str());
      return co_trc_fn_.ret(VIEW_HIDDEN);
    }
  }
  return co_trc_fn_.ret(VIEW_SHOWN);
}
