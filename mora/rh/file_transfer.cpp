// Stored files of the server's repository: put in pieces ('PF'), got in
// pieces ('GF') and deleted ('DF'), each file named by its path on the
// server or by the global name of its catalog entry.
//
// Every path these functions open or remove comes from a client, directly
// or through a catalog entry's local name and the session target's token
// values; one routine (rh::stored_path) resolves it and refuses anything
// outside the server's file area (its levels, ".." and links resolved)
// with RB_RC_NOT_ALLOWED before anything is opened, created or removed.
//
// RB_FCB (264 bytes, task memory under a session anchor): 0 file handle i32
// (-1 not open)  4 expected position i32 (a get: where the next piece goes
// on; a put: 1 while its pieces go to the file beside the stored one)
// 8 local path[256].
//
// A transfer lives from its first piece to the piece that carries (or, for
// a get, receives) MODE_END_LIST or to its first failure; the file stays
// open in between. A put refused for its announced size leaves the file as
// it was: the space is checked before the file is opened.
//
// A put that truncates (a whole new file) never writes the stored file
// itself: its pieces go to "<path>.part" beside it, which replaces the
// stored file (flushed, renamed, directory flushed) only when the last
// piece is written. A put that fails, or a session that ends in the
// middle, leaves the stored file as it was; a failure removes the partly
// written file (one left by a session that ended is truncated by the
// next put of that file). A put that appends or writes at a position
// writes in place, unless such a partly written file reaches its position:
// then it is the resumed transfer of that file and goes on beside.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "mora/cc/cc_transfer.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb_cat.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/rh_catalog.h"
#include "mora/sf/kvxsf.h"
#include "platform/file.h"
#include "platform/file_replace.h"

namespace {

struct RB_FCB {
  int32_t handle;
  int32_t expected;
  char path[256];
};
static_assert(sizeof(RB_FCB) == 264);

constexpr size_t kLocal = 28, kLocalLen = 256, kGlob = 284, kGlobText = 295, kDate = 360, kTime = 364;
constexpr size_t kPutUnits = RB_OFF_RC, kPutFlags = 368, kPutSize = 372, kPutPos = 376, kPutLen = 380;
constexpr size_t kGetSize = 368, kGetPos = 372, kGetLen = 376;
constexpr size_t kDelGlob = 28, kDelOverride = 104;
constexpr uint32_t kQuiet = CO_O_QUIET;
constexpr uint8_t kInstalledBelow = 6;
constexpr uint16_t kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2;
constexpr int64_t kUnit = 65536;

uint16_t auth(CO_CTX ctx, void* block, uint32_t mask) { return rbh_auth(ctx, block, mask, nullptr, 0, 1); }

uint32_t mask_for(const cat_entry& e, uint32_t usual) { return e.obj_type & 0x801050 ? 0x203FA : usual; }

int32_t i32(const rh::Block& b, size_t off) { return static_cast<int32_t>(b.u32(off)); }

uint16_t list_flags(rh::Block& b) {
  uint16_t flags = b.u16(RB_OFF_LIST_FLAGS);
  if (flags == 0) flags = MODE_FIRST | MODE_END_LIST;
  return flags;
}

bool has_glob(const rh::Block& b) { return b.raw(kGlobText, 1) != std::string(1, '\0'); }

// The state byte of the session target's CM status for the file.
uint16_t target_state(CO_CTX ctx, const dc_glob& name, uint8_t* state) {
  return rbh_get_status(ctx, &name, rh::field(rbh_conn(ctx)->target).c_str(), state);
}

// One transfer of a session: the RB_FCB behind the block's anchor.
class Transfer {
 public:
  Transfer(CO_CTX ctx, rh::Block& b) : ctx_(ctx), b_(b) {}
  // The first piece: a new RB_FCB under a new anchor.
  uint16_t start() {
    void* m = nullptr;
    if (uint16_t rc = rbh_anchor_new(ctx_, RBH_ANCHOR_FCB, sizeof(RB_FCB), &anchor_, &m)) return rc;
    fcb_ = static_cast<RB_FCB*>(m);
    fcb_->handle = -1;
    fcb_->expected = 0;
    b_.put32(RB_OFF_ANCHOR, anchor_);
    return 0;
  }
  // A further piece: none when the block carries no anchor, refused when
  // it is not a transfer of this session.
  uint16_t resume() {
    anchor_ = b_.u32(RB_OFF_ANCHOR);
    if (anchor_ == 0) return 0;
    void* m = nullptr;
    if (uint16_t rc = rbh_anchor_get(ctx_, anchor_, RBH_ANCHOR_FCB, &m)) {
      anchor_ = 0;
      return rc;
    }
    fcb_ = static_cast<RB_FCB*>(m);
    return 0;
  }
  RB_FCB* fcb() const { return fcb_; }
  // Closes the file: 0, or the code of co_close (a flush behind a put that
  // failed fails it).
  uint16_t close() {
    const uint16_t rc = fcb_ && fcb_->handle != -1 ? co_close(ctx_, fcb_->handle) : 0;
    if (fcb_) fcb_->handle = -1;
    return rc;
  }
  void end() {
    close();
    if (anchor_) rbh_anchor_free(ctx_, anchor_, RBH_ANCHOR_FCB);
    fcb_ = nullptr;
    anchor_ = 0;
    b_.put32(RB_OFF_ANCHOR, 0);
  }

 private:
  CO_CTX ctx_;
  rh::Block& b_;
  uint32_t anchor_ = 0;
  RB_FCB* fcb_ = nullptr;
};

uint16_t open_failed(CO_CTX ctx, uint16_t rc, const char* path, const dc_glob& name) {
  co_log2(ctx, KVXRB051E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%s", rc, path, rh::dotted(ctx, name).c_str());
  return rc;
}

// The path of the transfer's file into the FCB and the block.
uint16_t resolve(CO_CTX ctx, rh::Block& b, const dc_glob& name, const cat_entry* entry, RB_FCB* fcb) {
  if (uint16_t rc = rh::stored_path(ctx, b.text(kLocal, kLocalLen), name, entry, fcb->path)) return rc;
  b.put_text(kLocal, kLocalLen, fcb->path);
  return 0;
}

// 0 when the file exists, CO_RC_FILE_NOT_FOUND when not, else the code.
uint16_t probe(CO_CTX ctx, const char* path) {
  int32_t h = -1;
  const uint16_t rc = co_open(ctx, path, CO_O_RDONLY | kQuiet, &h);
  if (rc == 0) co_close(ctx, h);
  return rc;
}

// The put of a file named by its global name only: its file must be
// authorised on the server for the session's target (or, while the file
// does not exist, on the target), unless the user is a super user.
uint16_t may_put(CO_CTX ctx, const RB_FCB& fcb, const dc_glob& name, uint8_t state) {
  const uint16_t exists = probe(ctx, fcb.path);
  if (exists != 0 && exists != CO_RC_FILE_NOT_FOUND) return exists;
  const bool absent = exists == CO_RC_FILE_NOT_FOUND;
  if (state & CMS_AUTH_SERVER || rbh_conn(ctx)->auth & RB_AUTH_AUTHORIZE || (absent && state & CMS_AUTH_TARGET))
    return 0;
  const std::string target = rh::field(rbh_conn(ctx)->target), text = rh::dotted(ctx, name);
  if (absent)
    co_log2(ctx, KVXRB047E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", text.c_str(), fcb.path, target.c_str());
  else
    co_log2(ctx, KVXRB046E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", text.c_str(), target.c_str());
  return RB_RC_NOT_ALLOWED;
}

// The disk space that the announced size needs, from the file as the open
// will leave it (emptied by a truncating open).
uint16_t check_space(CO_CTX ctx, const rh::Block& b, const char* path) {
  const int16_t units = static_cast<int16_t>(b.u16(kPutUnits));
  if (units == 0) return 0;
  struct stat st {};
  const int64_t end = b.u32(kPutFlags) & CO_O_TRUNC || ::stat(path, &st) != 0 ? 0 : st.st_size;
  const int32_t position = i32(b, kPutPos);
  const int64_t required = units * kUnit - end + (position == -1 ? 0 : position);
  if (required <= 0) return 0;
  char parent[256] = {};
  co_get_parentobj(ctx, const_cast<char*>(path), parent);
  uint32_t available = 0;
  if (uint16_t rc = co_disk_space(ctx, parent, &available, nullptr)) return rc;
  if (available >= required) return 0;
  co_log2(ctx, KVXRB134E, nullptr, CO_MSG_LOG, nullptr, "%s|%lld|%u", path, static_cast<long long>(required),
          available);
  return DBE_DISK_FULL;
}

// Where the pieces of a whole new file go until the last one is written.
std::string beside(const char* path) { return std::string(path) + ".part"; }
bool writes_beside(const RB_FCB& fcb) { return fcb.expected == 1; }
std::string written_path(const RB_FCB& fcb) { return writes_beside(fcb) ? beside(fcb.path) : fcb.path; }

// A put that goes on at a position which the pieces of a cut-off whole new
// file already reach (the resumed transfer of that file) continues them
// beside the stored file, which the last piece then replaces.
bool continues_beside(const rh::Block& b, const char* path) {
  const int32_t position = i32(b, kPutPos);
  if (b.u32(kPutFlags) & CO_O_TRUNC || position <= 0) return false;
  struct stat st {};
  return ::stat(beside(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= position;
}

uint16_t put_first(CO_CTX ctx, rh::Block& b, Transfer& t, uint8_t* state, uint8_t* subtree) {
  const dc_glob name = rh::glob_at(b, kGlob);
  const bool named = has_glob(b);
  rh::TaskBuf entry(ctx, sizeof(cat_entry), "rb_put_to_srv");
  if (!entry.get()) return RB_RC_NO_MEMORY;
  auto* e = entry.get<cat_entry>();
  if (named)
    if (uint16_t rc = fs_match_name(ctx, &name, e)) return rc;
  *subtree = e->subtree;
  if (uint16_t rc = auth(ctx, b.data(), named ? mask_for(*e, 0x20008) : 0x20008)) return rc;
  if (uint16_t rc = t.start()) return rc;
  RB_FCB* fcb = t.fcb();
  // A status that cannot be read counts as none.
  if (named && target_state(ctx, name, state) != 0) *state = 0;
  const bool by_catalog = b.text(kLocal, kLocalLen).empty();
  if (uint16_t rc = resolve(ctx, b, name, named ? e : nullptr, fcb)) return rc;
  if (by_catalog)
    if (uint16_t rc = may_put(ctx, *fcb, name, *state)) return rc;
  if (uint16_t rc = check_space(ctx, b, fcb->path)) return rc;
  fcb->expected = b.u32(kPutFlags) & CO_O_TRUNC || continues_beside(b, fcb->path) ? 1 : 0;
  if (uint16_t rc = co_open(ctx, written_path(*fcb).c_str(), b.u32(kPutFlags) | kQuiet, &fcb->handle)) {
    fcb->expected = 0;
    return open_failed(ctx, rc, fcb->path, name);
  }
  int32_t size = 0, at = 0;
  if (uint16_t rc = co_lseek(ctx, fcb->handle, 0, kSeekEnd, &size)) return rc;
  b.put32(kPutSize, static_cast<uint32_t>(size));
  const int32_t position = i32(b, kPutPos);
  if (position != -1)
    if (uint16_t rc = co_lseek(ctx, fcb->handle, position, kSeekSet, &at)) return rc;
  return 0;
}

// A piece that reaches the end of a durable span starts a flush of the file
// behind the pieces that follow, after the flush started at the span's end
// before has ended (cc_durable_offset: the sender's checkpoints stop
// there); the end of the put flushes the rest. Each step written between is
// handed to the disk at once, so that a flush finds little left to write.
uint16_t settle_piece(CO_CTX ctx, int32_t handle, uint32_t from, uint32_t to) {
  if (cc_reaches_span(from, to)) return co_fsync_behind(ctx, handle);
  plat::start_write_back(handle, from - from % CC_WRITE_BACK_STEP, to - to % CC_WRITE_BACK_STEP, CC_WRITE_BACK_STEP);
  return 0;
}

uint16_t put_piece(CO_CTX ctx, rh::Block& b, RB_FCB* fcb) {
  const uint16_t length = b.u16(kPutLen);
  // rb_put_to_srv refused a block too short for its piece.
  const std::span<uint8_t> data = b.span(RB_PUT_HEAD, length);
  int32_t at = 0;
  uint16_t rc = co_lseek(ctx, fcb->handle, 0, kSeekCur, &at);
  if (rc == 0) rc = co_write(ctx, fcb->handle, data.data(), length);
  const auto from = static_cast<uint32_t>(at);
  if (rc == 0) rc = settle_piece(ctx, fcb->handle, from, from + length);
  if (rc == 0) return 0;
  co_close(ctx, fcb->handle);
  fcb->handle = -1;
  co_remove(ctx, written_path(*fcb).c_str(), 0);
  fcb->expected = 0;
  return rc;
}

uint16_t put_end(CO_CTX ctx, rh::Block& b, RB_FCB* fcb) {
  const std::string d = b.raw(kDate, 4), tm = b.raw(kTime, 4);
  mrx_date_rec date{co::bytes::load16le(d.data()), static_cast<uint8_t>(d[2]), static_cast<uint8_t>(d[3])};
  mrx_time_rec time{static_cast<uint8_t>(tm[0]), static_cast<uint8_t>(tm[1]), static_cast<uint8_t>(tm[2])};
  const uint16_t rc = co_set_datetimeh(ctx, written_path(*fcb).c_str(), &date, &time, fcb->handle);
  // A file written beside is flushed as it replaces the stored one.
  return rc != 0 || writes_beside(*fcb) ? rc : co_fsync(ctx, fcb->handle);
}

// The end of a put whose pieces went beside the stored file (its handle
// closed): the new file replaces the stored one when the put succeeded and
// is removed otherwise.
uint16_t put_beside_done(CO_CTX ctx, const RB_FCB& fcb, uint16_t rc) {
  plat::FileReplace replace(fcb.path, beside(fcb.path));
  if (rc != 0) return rc;  // the replace removes the new file as it goes
  return co_commit_replace(ctx, replace);
}

uint16_t get_first(CO_CTX ctx, rh::Block& b, Transfer& t, const cat_entry* e, uint8_t* state, uint32_t mask) {
  const dc_glob name = rh::glob_at(b, kGlob);
  if (uint16_t rc = auth(ctx, b.data(), mask)) return rc;
  if (uint16_t rc = t.start()) return rc;
  RB_FCB* fcb = t.fcb();
  if (uint16_t rc = target_state(ctx, name, state)) return rc;
  const RBH_CONN& conn = *rbh_conn(ctx);
  if (b.text(kLocal, kLocalLen).empty() && !(conn.auth & RB_AUTH_AUTHORIZE) && conn.auth & RB_AUTH_OWN_TARGET &&
      !(*state & CMS_AUTH_SERVER)) {
    co_log2(ctx, KVXRB045E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", rh::dotted(ctx, name).c_str(),
            rh::field(conn.target).c_str());
    return RB_RC_NOT_ALLOWED;
  }
  if (uint16_t rc = resolve(ctx, b, name, e, fcb)) return rc;
  if (uint16_t rc = co_open(ctx, fcb->path, CO_O_RDONLY | kQuiet, &fcb->handle))
    return open_failed(ctx, rc, fcb->path, name);
  int32_t size = 0, at = 0;
  if (uint16_t rc = co_lseek(ctx, fcb->handle, 0, kSeekEnd, &size)) return rc;
  b.put32(kGetSize, static_cast<uint32_t>(size));
  const int32_t position = i32(b, kGetPos);
  if (uint16_t rc = co_lseek(ctx, fcb->handle, position, position < 0 ? kSeekEnd : kSeekSet, &at)) return rc;
  fcb->expected = position;
  return 0;
}

// Reads one piece into the block: 0 with the count, or the code.
uint16_t get_piece(CO_CTX ctx, rh::Block& b, RB_FCB* fcb, uint16_t* flags, uint16_t* got) {
  const int32_t position = i32(b, kGetPos);
  int32_t at = 0;
  if (position != fcb->expected)
    if (uint16_t rc = co_lseek(ctx, fcb->handle, position, position < 0 ? kSeekEnd : kSeekSet, &at)) return rc;
  // Read in place: rb_get_from_srv refused a block too short for the piece.
  const std::span<uint8_t> data = b.span(RB_GET_HEAD, b.u16(kGetLen));
  *got = static_cast<uint16_t>(data.size());
  if (uint16_t rc = co_read(ctx, fcb->handle, data.data(), got)) return rc;
  // The end of the file is reached by a short read, or by a full one that
  // ends exactly there.
  int32_t now = 0, end = 0;
  bool at_end = *got < data.size();
  if (!at_end && co_lseek(ctx, fcb->handle, 0, 1, &now) == 0 && co_lseek(ctx, fcb->handle, 0, kSeekEnd, &end) == 0) {
    at_end = now == end;
    co_lseek(ctx, fcb->handle, now, kSeekSet, &at);
  }
  if (at_end) *flags |= MODE_END_LIST;
  return 0;
}

uint16_t get_end(CO_CTX ctx, rh::Block& b, const char* path) {
  FILE_SUMMARY s{};
  uint16_t length = 0;
  const uint16_t rc = co_get_mod(ctx, path, &length, nullptr, &s);
  if (rc != 0 && rc != CO_RC_ATTR_BUF_SMALL) return rc;
  b.put16(kDate, s.year);
  b.put8(kDate + 2, s.month);
  b.put8(kDate + 3, s.day);
  b.put8(kTime, s.hour);
  b.put8(kTime + 1, s.minute);
  b.put8(kTime + 2, s.second);
  b.put8(kTime + 3, 0);
  return 0;
}

}  // namespace

uint16_t rh::stored_path(CO_CTX ctx, const std::string& local_name, const dc_glob& name, const cat_entry* entry,
                         char* path) {
  char work[kLocalLen] = {};
  if (local_name.empty()) {
    rh::TaskBuf own(ctx, sizeof(cat_entry), "stored_path");
    if (!entry) {
      if (!own.get()) return RB_RC_NO_MEMORY;
      if (uint16_t rc = fs_match_name(ctx, &name, own.get<cat_entry>())) return rc;
      entry = own.get<cat_entry>();
    }
    rh::entry_local_name(ctx, *entry, work);
  } else {
    std::memcpy(work, local_name.data(), std::min(local_name.size(), sizeof work - 1));
  }
  // An entry that names no stored file has none: there is nothing to
  // confine, and nothing to find.
  if (work[0] == '\0') return CO_RC_FILE_NOT_FOUND;
  const std::string target = field(rbh_conn(ctx)->target);
  if (uint16_t rc = sf_token_subst(ctx, work, target.c_str())) return rc;
  if (fs_confine_local_name(ctx, work, rh::dotted(ctx, name).c_str(), path) != 0) return RB_RC_NOT_ALLOWED;
  return 0;
}

uint16_t rb_put_to_srv(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const uint16_t flags = list_flags(b);
  Transfer t(ctx, b);
  uint8_t state = 0, subtree = 0;
  uint16_t rc = flags & MODE_FIRST ? 0 : t.resume();
  if (rc == 0 && RB_PUT_HEAD + size_t{b.u16(kPutLen)} > b.size()) rc = RB_RC_SHORT_BLOCK;
  if (rc == 0 && flags & MODE_FIRST) rc = put_first(ctx, b, t, &state, &subtree);
  if (rc == 0 && t.fcb()) rc = put_piece(ctx, b, t.fcb());
  if (rc == 0 && t.fcb()) {
    const int32_t position = i32(b, kPutPos);
    if (position != -1) b.put32(kPutPos, static_cast<uint32_t>(position + b.u16(kPutLen)));
    if (flags & MODE_FIRST && has_glob(b) && !(state & CMS_AUTH_SERVER))
      rc = rh::cms_add(ctx, rh::glob_at(b, kGlob), subtree, CMS_AUTH_SERVER);
  }
  if (rc != 0 || flags & MODE_END_LIST) {
    if (rc == 0 && t.fcb() && t.fcb()->handle != -1) rc = put_end(ctx, b, t.fcb());
    const uint16_t closed = t.close();
    if (rc == 0) rc = closed;
    if (t.fcb() && writes_beside(*t.fcb())) rc = put_beside_done(ctx, *t.fcb(), rc);
    t.end();
  }
  b.put16(RB_OFF_SEND_LENGTH, RB_PUT_HEAD);
  return co_trc_fn_.ret(rc);
}

uint16_t rb_get_from_srv(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  Transfer t(ctx, b);
  rh::TaskBuf entry(ctx, sizeof(cat_entry), "rb_get_from_srv");
  uint16_t flags = list_flags(b), got = 0;
  uint8_t state = 0;
  uint32_t mask = 0x2001C;
  const dc_glob name = rh::glob_at(b, kGlob);
  auto* e = entry.get<cat_entry>();
  uint16_t rc = flags & MODE_FIRST ? 0 : t.resume();
  if (rc == 0 && !e) rc = RB_RC_NO_MEMORY;
  if (rc == 0 && RB_GET_HEAD + size_t{b.u16(kGetLen)} > b.size()) rc = RB_RC_SHORT_BLOCK;
  if (rc == 0 && has_glob(b)) {
    rc = fs_match_name(ctx, &name, e);
    mask = rc == 0 ? mask_for(*e, 0x200FE) : mask;
    if (rc == 0 && !rh::owns_dak(ctx, e->dak_mask)) rc = RB_RC_NO_DAK;
  }
  if (rc == 0 && flags & MODE_FIRST) rc = get_first(ctx, b, t, has_glob(b) ? e : nullptr, &state, mask);
  if (rc == 0 && t.fcb()) rc = get_piece(ctx, b, t.fcb(), &flags, &got);
  if (rc == 0 && t.fcb() && flags & MODE_FIRST && !(state & CMS_AUTH_TARGET) && has_glob(b))
    rc = rh::cms_add(ctx, name, e->subtree, CMS_AUTH_TARGET);
  if (rc == 0 && t.fcb()) {
    const int32_t position = i32(b, kGetPos);
    const uint16_t wanted = b.u16(kGetLen);
    const int32_t next = got == wanted ? position + wanted : 0;
    b.put32(kGetPos, static_cast<uint32_t>(next));
    t.fcb()->expected = next;
  }
  b.put16(RB_OFF_LIST_FLAGS, flags);
  if (rc != 0 || flags & MODE_END_LIST) {
    const std::string path = t.fcb() ? t.fcb()->path : "";
    const bool served = rc == 0 && t.fcb();
    t.end();
    if (served) rc = get_end(ctx, b, path.c_str());
  }
  b.put16(RB_OFF_SEND_LENGTH, static_cast<uint16_t>(RB_GET_HEAD + got));
  return co_trc_fn_.ret(rc);
}

uint16_t rb_del_from_srv(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  if (uint16_t rc = auth(ctx, block, 8)) return co_trc_fn_.ret(rc);
  const dc_glob name = rh::glob_at(b, kDelGlob);
  uint8_t lowest = 0, state = 0;
  if (uint16_t rc = rbh_check_stat(ctx, &name, &lowest)) return co_trc_fn_.ret(rc);
  if (uint16_t rc = target_state(ctx, name, &state)) return co_trc_fn_.ret(rc);
  const RBH_CONN& conn = *rbh_conn(ctx);
  const std::string text = rh::dotted(ctx, name);
  const bool super = conn.auth & RB_AUTH_AUTHORIZE;
  if (!(state & CMS_AUTH_SERVER) && !super) {
    co_log2(ctx, KVXRB043E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", text.c_str(), rh::field(conn.target).c_str());
    return co_trc_fn_.ret(RB_RC_NOT_ALLOWED);
  }
  if (lowest < kInstalledBelow) {
    if (!b.u16(kDelOverride)) {
      co_log2(ctx, KVXRB044E, nullptr, CO_MSG_LOG, nullptr, "%s", text.c_str());
      return co_trc_fn_.ret(RB_RC_INSTALLED);
    }
    if (!super) {
      co_log2(ctx, KVXRB049E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", rh::field(conn.user).c_str(), text.c_str());
      return co_trc_fn_.ret(RB_RC_NOT_AUTH);
    }
  }
  rh::TaskBuf entry(ctx, sizeof(cat_entry), "rb_del_from_srv");
  if (!entry.get()) return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  if (uint16_t rc = fs_match_name(ctx, &name, entry.get<cat_entry>())) return co_trc_fn_.ret(rc);
  if (!rh::owns_dak(ctx, entry.get<cat_entry>()->dak_mask)) return co_trc_fn_.ret(RB_RC_NO_DAK);
  char path[kLocalLen] = {};
  if (uint16_t rc = rh::stored_path(ctx, "", name, entry.get<cat_entry>(), path)) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(co_remove(ctx, path, 0));
}
