// The message-log query: the records of kvxlog.bak and kvxlog that pass a
// query block's filters (time range, level, request correlator, target or
// group, the user's target access keys), read forwards or backwards from a
// logical offset, into the block's answer area.
//
// Logical offsets: kvxlog.bak followed by kvxlog form one byte sequence; a
// missing backup counts as empty. A record runs from its mark X'01' to the
// next mark (or the end of its file); the log record layout is mora/co/log.h.
// Reading forwards from offset a returns the records whose mark lies at or
// after a; backwards, the records that end at or before a, newest first.
//
// Query block: RB_QUERY_LOG (mora/rb/rb_log.h), at least RB_QM_ANSWER
// bytes; the answer area runs from RB_QM_ANSWER to the block length L.
//
// Invariants:
//  1. Nothing is read or written outside the L bytes of the block, the read
//     buffer or a record: records are parsed from views of known length.
//  2. The log is read in windows of 64000 bytes. A record that crosses the
//     end of a window (forwards) or its start (backwards) is left for the
//     next window, which begins (ends) at its mark, so every record is
//     examined whole. A record at the end of kvxlog that has no newline yet
//     is still being written and is not examined.
//  3. The sizes of both files are taken once, under "log_switch_sema4",
//     which the writer holds while it switches the files: nothing read in
//     one call moves from one file to the other.
//  4. While this task holds "log_switch_sema4" it writes no message itself
//     (a writer may hold the log's mutex while it waits for the semaphore);
//     the query's own message is logged after the semaphore is given back.
//  5. With a target access key mask, a record is returned only when the
//     mask covers every key of the record's target, whether or not the block
//     names a target or group.
//
// Locks: "log_switch_sema4" from the size check to the last read; the
// handle is opened once per task and kept in the task block.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/catalog.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sf.h"
#include "mora/co/qentry.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_log.h"
#include "mora/sf/kvxsf.h"
#include "mora/sf/sf_int.h"

namespace {

using co::bytes::field_get;
using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;

constexpr uint32_t kWindow = 64000;
constexpr char kMark = '\x01';
constexpr uint16_t kFileNotFound = 0x2101;
constexpr size_t kTargetPos = 20;   // the writer's target in a record text
constexpr size_t kTargetLen = 25;   // as the writer cuts it
constexpr size_t kPidPos = 46;
constexpr size_t kMinText = 64;     // a shorter record text is no record

// Accessors of the query block; every field lies within its head.
struct Block {
  uint8_t* b;
  uint16_t u16(size_t at) const { return load16le(b + at); }
  uint32_t u32(size_t at) const { return load32le(b + at); }
  void set16(size_t at, uint16_t v) { store16le(b + at, v); }
  void set32(size_t at, uint32_t v) { store32le(b + at, v); }
  uint16_t length() const { return u16(RB_OFF_LENGTH); }
  bool forwards() const { return u16(RB_QM_DIRECTION) != RB_QM_BACKWARDS; }
  bool same_order() const { return forwards() == (u16(RB_QM_ORDER) != RB_QM_NEWEST_FIRST); }
};

// ---- record texts ----------------------------------------------------------

// A run of decimal digits (with an optional sign) at `at`; moves past it.
template <typename T>
bool number(std::string_view s, size_t& at, T& out) {
  const char* first = s.data() + at;
  auto [end, ec] = std::from_chars(first, s.data() + s.size(), out);
  if (ec != std::errc()) return false;
  at += static_cast<size_t>(end - first);
  return true;
}

bool expect(std::string_view s, size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

// The date "%Y/%m/%d" at 0 and the time "%H:%M:%S" at 11.
bool record_stamp(std::string_view s, mrx_date& d, mrx_time& t) {
  size_t at = 0;
  uint16_t y = 0, mo = 0, da = 0, h = 0, mi = 0, se = 0;
  if (!(number(s, at, y) && expect(s, at, '/') && number(s, at, mo) && expect(s, at, '/') && number(s, at, da)))
    return false;
  at = 11;
  if (!(number(s, at, h) && expect(s, at, ':') && number(s, at, mi) && expect(s, at, ':') && number(s, at, se)))
    return false;
  d = {y, static_cast<uint8_t>(mo), static_cast<uint8_t>(da)};
  t = {static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(se), 0};
  return true;
}

// Where the message name starts: behind the process id, which is six
// digits wide unless the id is longer.
size_t name_pos(std::string_view s) {
  size_t at = kPidPos;
  while (at < s.size() && s[at] == ' ') ++at;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
  return at + 1;
}

// Severity of the name "KVXcc999x" at `at`: 1 I, 2 W, 3 anything else; 0
// when there is no name.
int severity(std::string_view s, size_t at) {
  if (s.size() < at + 9 || s.compare(at, 3, "KVX") != 0) return 0;
  const char sev = s[at + 8];
  return sev == 'I' ? 1 : sev == 'W' ? 2 : 3;
}

// The request correlator "@user server seq recursion subreq destination :".
struct Correlator {
  std::string_view user, server, subreq, destination;
  int64_t seq = 0;
  int32_t recursion = 0;
};

std::optional<Correlator> correlator(std::string_view text) {
  if (text.empty() || text[0] != '@') return std::nullopt;
  std::array<std::string_view, 6> words;
  size_t n = 0, at = 1;
  while (n < words.size() && at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    words[n++] = text.substr(at, end - at);
    at = end + 1;
  }
  if (n < words.size()) return std::nullopt;
  Correlator c{words[0], words[1], words[4], words[5]};
  size_t p = 0;
  if (!number(words[2], p, c.seq) || p != words[2].size()) return std::nullopt;
  p = 0;
  if (!number(words[3], p, c.recursion) || p != words[3].size()) return std::nullopt;
  return c;
}

// ---- the filter ------------------------------------------------------------

constexpr int kNoMatch = 0;
constexpr int kMatch = 1;
constexpr int kRangeEnd = 2;  // past the time range in the reading direction

class Filter {
 public:
  Filter(CO_CTX ctx, const Block& q, const sf::GroupBuf* group, const uint32_t* tak_mask)
      : ctx_(ctx), f_(rb_qm_get_filter(q.b)), forwards_(q.forwards()), group_(group), tak_mask_(tak_mask) {}

  int check(std::string_view s) {
    if (s.size() < kMinText) return kNoMatch;
    const size_t name_at = name_pos(s);
    const std::string_view text = s.size() > name_at + 11 ? s.substr(name_at + 11) : std::string_view{};
    if (f_.correlated_only && (text.empty() || text[0] != '@')) return kNoMatch;
    if (int r = in_range(s); r != kMatch) return r;
    const int level = severity(s, name_at);
    if (level == 0 || level < f_.level) return kNoMatch;
    std::optional<Correlator> cor = correlator(text);
    if (!text.empty() && text[0] == '@' && (!cor || !correlator_passes(*cor))) return kNoMatch;
    return target_passes(s, cor) ? kMatch : kNoMatch;
  }

 private:
  int in_range(std::string_view s) const {
    mrx_date d;
    mrx_time t;
    if (!record_stamp(s, d, t)) return kNoMatch;
    const int16_t vs_start = co_date_order(d, f_.start_date);
    if (vs_start < 0 || (vs_start == 0 && co_time_order(t, clock_of(f_.start_time)) < 0))
      return forwards_ ? kNoMatch : kRangeEnd;
    const int16_t vs_stop = co_date_order(d, f_.stop_date);
    if (vs_stop > 0 || (vs_stop == 0 && co_time_order(t, clock_of(f_.stop_time)) > 0))
      return forwards_ ? kRangeEnd : kNoMatch;
    return kMatch;
  }

  bool correlator_passes(const Correlator& c) const {
    const uint32_t seq = static_cast<uint32_t>(c.seq);
    if (seq < f_.seq_first || seq > f_.seq_last) return false;
    const uint16_t rec = static_cast<uint16_t>(c.recursion);
    if (rec < f_.rec_first || rec > f_.rec_last) return false;
    if (!f_.user.empty() && c.user != f_.user) return false;
    if (!f_.subreq.empty() && c.subreq != f_.subreq) return false;
    return f_.server.empty() || f_.server == "*" || c.server == f_.server;
  }

  // The record's target must be known, covered by the mask when there is
  // one, and a member of the group when the block names one.
  bool target_passes(std::string_view s, const std::optional<Correlator>& cor) {
    if (!group_ && !tak_mask_) return true;
    std::string_view target = s.substr(kTargetPos, kTargetLen);
    target = target.substr(0, target.find(' '));
    std::optional<uint32_t> tak = target_tak(target);
    if (!tak || (tak_mask_ && (*tak & *tak_mask_) != *tak)) return false;
    if (!group_) return true;
    sf::GroupBuf g = *group_;
    for (uint32_t i = 0; i < std::min<uint32_t>(g.count(), g.capacity()); ++i) {
      const std::string_view member = field_get(g.member(i), SF_NAME_LEN).substr(0, kTargetLen);
      auto cut = [](std::string_view v) { return v.substr(0, kTargetLen); };
      if (member == cut(target)) return true;
      if (cor && (member == cut(cor->destination) || member == cut(cor->server))) return true;
    }
    return false;
  }

  // The TAK of a target, remembered for the call; none for an unknown one.
  std::optional<uint32_t> target_tak(std::string_view name) {
    auto [it, fresh] = taks_.try_emplace(std::string(name));
    if (fresh) {
      TRG_CNTL rec{};
      if (sf::read_target(ctx_, it->first.c_str(), &rec, 148) == 0) it->second = rec.trg_acc_keys;
    }
    return it->second;
  }

  // The block's pad byte is not part of the time a record is compared with.
  static mrx_time clock_of(mrx_time t) {
    t.zone = 0;
    return t;
  }

  CO_CTX ctx_;
  const RB_QM_FILTER f_;
  const bool forwards_;
  const sf::GroupBuf* group_;
  const uint32_t* tak_mask_;
  std::map<std::string, std::optional<uint32_t>> taks_;
};

// ---- the two files -----------------------------------------------------------

struct LogFiles {
  CO_CTX ctx;
  int32_t primary = -1, backup = -1;
  uint32_t primary_size = 0, backup_size = 0;

  ~LogFiles() {
    if (primary >= 0) co_close(ctx, primary);
    if (backup >= 0) co_close(ctx, backup);
  }
  uint32_t total() const { return backup_size + primary_size; }

  static uint16_t size_of(CO_CTX ctx, int32_t handle, uint32_t* size) {
    int32_t end = 0;
    if (uint16_t rc = co_lseek(ctx, handle, 0, 2, &end)) return rc;
    *size = static_cast<uint32_t>(end);
    return 0;
  }
  uint16_t open() {
    char dir[256] = {};
    co_get_qlon_path(ctx, dir, nullptr);
    const std::string base = std::string(dir) + "kvxlog";
    if (uint16_t rc = co_open(ctx, base.c_str(), CO_O_RDONLY | CO_O_QUIET, &primary)) return rc;
    if (uint16_t rc = size_of(ctx, primary, &primary_size)) return rc;
    uint16_t rc = co_open(ctx, (base + ".bak").c_str(), CO_O_RDONLY | CO_O_QUIET, &backup);
    if (rc == kFileNotFound) return 0;
    if (rc) return rc;
    return size_of(ctx, backup, &backup_size);
  }
  // `len` bytes from file position `pos` of the primary or the backup.
  uint16_t read(bool in_backup, uint32_t pos, char* into, uint32_t len) {
    const int32_t h = in_backup ? backup : primary;
    int32_t at = 0;
    if (uint16_t rc = co_lseek(ctx, h, static_cast<int32_t>(pos), 0, &at)) return rc;
    uint16_t n = static_cast<uint16_t>(len);
    if (uint16_t rc = co_read(ctx, h, into, &n)) return rc;
    if (n != len) std::memset(into + n, 0, len - n);
    return 0;
  }
};

// The switch semaphore, held for the length of a scope.
class SwitchLock {
 public:
  explicit SwitchLock(CO_CTX ctx) : ctx_(ctx) {
    CO_SEM_REC*& handle = co_tcb(ctx)->log_switch_sema4;
    if (!handle) rc_ = co_open_sema4(ctx, "log_switch_sema4", &handle, 0, CO_SEM_MUTEX);
    if (rc_ == 0) rc_ = co_req_sema4(ctx, handle, CO_SEM_WAIT_FOREVER);
    held_ = rc_ == 0;
  }
  ~SwitchLock() { release(); }
  void release() {
    if (held_) co_clear_sema4(ctx_, co_tcb(ctx_)->log_switch_sema4);
    held_ = false;
  }
  uint16_t rc() const { return rc_; }

 private:
  CO_CTX ctx_;
  uint16_t rc_ = 0;
  bool held_ = false;
};

// ---- the answer area -----------------------------------------------------------

class Answer {
 public:
  Answer(uint8_t* area, uint32_t size, bool reversed) : area_(area), size_(size), reversed_(reversed) {}
  // Stores a record text (newline replaced by NUL); false when it does not fit.
  bool store(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const uint32_t need = static_cast<uint32_t>(text.size()) + 1;
    if (need > size_ - used_) return false;
    uint8_t* at = reversed_ ? area_ + size_ - used_ - need : area_ + used_;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = 0;
    used_ += need;
    return true;
  }
  // Moves a reversed answer to the start of the area.
  void finish() {
    if (reversed_ && used_) std::memmove(area_, area_ + size_ - used_, used_);
  }
  uint32_t used() const { return used_; }

 private:
  uint8_t* area_;
  uint32_t size_;
  bool reversed_;
  uint32_t used_ = 0;
};

// One call of the query.
class Query {
 public:
  Query(CO_CTX ctx, Block q, LogFiles& files, Filter& filter, char* buf, uint32_t expiry)
      : ctx_(ctx), q_(q), files_(files), filter_(filter), buf_(buf),
        answer_(q.b + RB_QM_ANSWER, q.length() - RB_QM_ANSWER, !q.same_order()), expiry_(expiry) {}

  uint16_t run(uint32_t from) {
    uint16_t rc = q_.forwards() ? forwards(from) : backwards(from);
    answer_.finish();
    q_.set16(RB_OFF_SEND_LENGTH, static_cast<uint16_t>(RB_QM_ANSWER + answer_.used()));
    return rc;
  }
  uint32_t failed_offset() const { return failed_at_; }

 private:
  // The outcome of one record: go on, or stop with a code.
  enum class Step { kNext, kStop };

  Step examine(std::string_view text, uint32_t mark_at, uint32_t resume_at, uint16_t* rc) {
    const int r = filter_.check(text);
    if (r == kRangeEnd) {
      *rc = SF_RC_LOG_END;
      return Step::kStop;
    }
    if (r == kNoMatch) {
      q_.set16(RB_QM_UNMATCHED, static_cast<uint16_t>(q_.u16(RB_QM_UNMATCHED) + 1));
    } else {
      if (!answer_.store(text)) {
        q_.set32(RB_QM_NEXT, q_.forwards() ? mark_at : resume_at);
        *rc = 0;
        return Step::kStop;
      }
      if (q_.u16(RB_QM_COUNT) == 0) q_.set32(RB_QM_FIRST, mark_at);
      q_.set16(RB_QM_COUNT, static_cast<uint16_t>(q_.u16(RB_QM_COUNT) + 1));
    }
    // The limit is in seconds: a look at the clock at the first record and
    // every few hundred after it is soon enough, and keeps it out of the loop.
    if (since_clock_++ % kRecordsPerClock == 0 && co_test_timer(ctx_, expiry_)) {
      q_.set32(RB_QM_NEXT, q_.forwards() ? resume_at : mark_at);
      *rc = SF_RC_TIME_LIMIT;
      return Step::kStop;
    }
    return Step::kNext;
  }

  // The file and file position of a logical offset; `before`: the byte
  // before the offset decides (backwards), so the end of the backup is
  // its own end rather than the primary's start.
  struct Place {
    bool backup;
    uint32_t pos, file_size, base;
  };
  Place place(uint32_t logical, bool before) const {
    const uint32_t b = files_.backup_size;
    const bool in_backup = before ? logical <= b : logical < b;
    if (in_backup) return {true, logical, b, 0};
    return {false, logical - b, files_.primary_size, b};
  }

  uint32_t logical(const Place& p, uint32_t start, size_t at) const {
    return p.base + start + static_cast<uint32_t>(at);
  }

  uint16_t forwards(uint32_t cur) {
    while (cur < files_.total()) {
      const Place p = place(cur, false);
      const uint32_t len = std::min(kWindow, p.file_size - p.pos);
      if (uint16_t rc = files_.read(p.backup, p.pos, buf_, len)) return rc;
      const std::string_view w(buf_, len);
      // At the end of its file the last record is whole, in kvxlog once its
      // newline is written; a record longer than a window is taken as read.
      const bool file_end = p.pos + len == p.file_size;
      const bool last_whole = file_end && (p.backup || w.back() == '\n');
      size_t at = w.find(kMark);
      if (at == std::string_view::npos) return no_record(cur);
      for (;;) {
        size_t next = w.find(kMark, at + 1);
        if (next == std::string_view::npos) {
          if (!last_whole && !(at == 0 && len == kWindow)) break;
          next = len;
        }
        uint16_t rc = 0;
        if (examine(w.substr(at + 1, next - at - 1), logical(p, p.pos, at), logical(p, p.pos, next), &rc) ==
            Step::kStop)
          return rc;
        at = next;
        if (at == len) break;
      }
      if (logical(p, p.pos, at) == cur) break;  // only a record still being written is left
      cur = logical(p, p.pos, at);
    }
    q_.set32(RB_QM_NEXT, cur);
    return SF_RC_LOG_END;
  }

  uint16_t backwards(uint32_t cur) {
    while (cur > 0) {
      const Place p = place(cur, true);
      const uint32_t start = p.pos > kWindow ? p.pos - kWindow : 0;
      const uint32_t len = p.pos - start;
      // One byte past the window tells whether a record ends at its end.
      const bool peek = p.pos < p.file_size;
      if (uint16_t rc = files_.read(p.backup, start, buf_, len + (peek ? 1 : 0))) return rc;
      const std::string_view w(buf_, len);
      const bool ends_here = peek ? buf_[len] == kMark : (p.backup || w.back() == '\n');
      size_t at = w.rfind(kMark);
      if (at == std::string_view::npos) return no_record(cur);
      size_t end = len;
      auto earlier = [&](size_t from) { return from > 0 ? w.rfind(kMark, from - 1) : std::string_view::npos; };
      if (!ends_here) {  // the newest record reaches past the position
        end = at;
        at = earlier(at);
      }
      for (; at != std::string_view::npos; end = at, at = earlier(at)) {
        uint16_t rc = 0;
        if (examine(w.substr(at + 1, end - at - 1), logical(p, start, at), logical(p, start, end), &rc) ==
            Step::kStop)
          return rc;
      }
      // What lies before the first mark belongs to a record that the next
      // window reads whole; at the start of a file there is nothing before.
      cur = start == 0 ? p.base : logical(p, start, end);
    }
    q_.set32(RB_QM_NEXT, 0);
    return SF_RC_LOG_END;
  }

  uint16_t no_record(uint32_t at) {
    failed_at_ = at;
    return SF_RC_NO_SEPARATOR;
  }

  CO_CTX ctx_;
  Block q_;
  LogFiles& files_;
  Filter& filter_;
  char* buf_;
  Answer answer_;
  uint32_t expiry_;
  uint32_t failed_at_ = 0;
  static constexpr uint32_t kRecordsPerClock = 256;
  uint32_t since_clock_ = 0;
};

// The group of the block's target filter, resolved before the log is
// locked; a null group without a name.
uint16_t resolve_group(CO_CTX ctx, const Block& q, std::optional<sf::TaskMem>& mem, std::optional<sf::GroupBuf>& g) {
  const std::string name = rb_qm_get_filter(q.b).target;
  if (name.empty()) return 0;
  uint8_t prefix[SF_GROUP_HEAD] = {};
  const char* key = name.c_str();
  uint16_t rc = db_get(ctx, DB_DTG, 1, &key, prefix, sizeof prefix);
  if (rc != 0 && rc != DBE_NOT_FOUND) return rc;
  const DBR_CNTL* counts = reinterpret_cast<const DBR_CNTL*>(croca->dbr_cntl);
  const uint32_t size = rc == 0 ? SF_NAME_LEN * counts->num_trgs_actual + SF_GROUP_SLACK
                                : static_cast<uint32_t>(sizeof(DB_TARGET_GROUP));
  mem.emplace(ctx, size, "RB_QUERY_GROUP");
  if (!mem->get()) return SF_RC_NO_MEMORY;
  g.emplace(mem->get(), size);
  return sf_read_group(ctx, name.c_str(), mem->get(), size, DB_TARGET_LOCAL, 0xFF);
}

// Step 4: the block's generation against the switch counter.
uint16_t follow_switches(Block& q, uint32_t* backup_size) {
  const uint32_t now = croca->log_version;
  const int32_t seen = static_cast<int32_t>(q.u32(RB_QM_GENERATION));
  if (seen == -1) {
    q.set32(RB_QM_GENERATION, now);
    return 0;
  }
  const uint32_t moved = now - static_cast<uint32_t>(seen);
  if (moved == 0) return 0;
  if (moved != 1 || q.u32(RB_QM_OFFSET) < *backup_size) return SF_RC_LOG_SWITCHED;
  q.set32(RB_QM_OFFSET, q.u32(RB_QM_OFFSET) - *backup_size);
  q.set32(RB_QM_GENERATION, now);
  return 0;
}

}  // namespace

uint16_t sf_query_log(CO_CTX ctx, void* block, uint32_t* backup_size, const uint32_t* tak_mask) {
  CO_TRACE_FUNCTION(ctx);
  sf::register_version(ctx);
  Block q{static_cast<uint8_t*>(block)};
  if (q.length() < RB_QM_ANSWER) return co_trc_fn_.quit(DBE_SMALL_BUFFER);
  std::optional<sf::TaskMem> group_mem;
  std::optional<sf::GroupBuf> group;
  if (uint16_t rc = resolve_group(ctx, q, group_mem, group)) return co_trc_fn_.ret(rc);
  q.set16(RB_QM_COUNT, 0);
  std::memset(q.b + RB_QM_ANSWER, 0, q.length() - RB_QM_ANSWER);
  q.set16(RB_OFF_SEND_LENGTH, RB_QM_ANSWER);
  // The limit counts from here, waiting for the semaphore included.
  const uint32_t expiry = co_start_timer(ctx, static_cast<uint16_t>(std::min(q.u16(RB_QM_TIME_LIMIT) + 60u, 0xFFFFu)));
  sf::TaskMem buffer(ctx, kWindow + 2, "RB_MSGLG");
  if (!buffer.get()) return co_trc_fn_.ret(SF_RC_NO_MEMORY);

  uint32_t failed_at = 0;
  uint16_t rc = 0;
  {
    SwitchLock lock(ctx);
    if (lock.rc()) return co_trc_fn_.ret(lock.rc());
    if ((rc = follow_switches(q, backup_size))) return co_trc_fn_.ret(rc);
    LogFiles files{ctx};
    if ((rc = files.open())) return co_trc_fn_.ret(rc);
    *backup_size = files.backup_size;
    q.set32(RB_QM_LOG_SIZE, files.total());
    if (files.total() == 0) return co_trc_fn_.ret(SF_RC_LOG_END);
    Filter filter(ctx, q, group ? &*group : nullptr, tak_mask);
    Query query(ctx, q, files, filter, buffer.get<char>(), expiry);
    rc = query.run(std::min(q.u32(RB_QM_OFFSET), files.total()));
    failed_at = query.failed_offset();
  }
  if (rc == SF_RC_NO_SEPARATOR)
    co_log2(ctx, KVXSF002E, nullptr, CO_MSG_LOG, nullptr, "%u|%d", failed_at, q.forwards() ? 1 : -1);
  return co_trc_fn_.ret(rc);
}

namespace {

constexpr uint16_t kDetailBlockLen = 2400;
constexpr uint16_t kTypeUncatalog = 26;
constexpr uint32_t kNoTargetFilter = 0x0400;

// The query of a request's first warning or error, oldest first.
void fill_detail_query(CO_CTX ctx, const QUEUE_ENTRY* e, Block q) {
  q.set16(RB_OFF_CODE, RB_QUERY_LOG);
  q.set16(RB_OFF_LENGTH, kDetailBlockLen);
  q.set32(RB_QM_GENERATION, RB_QM_FIRST_CALL);
  RB_QM_FILTER f;
  if (!(e->type == kTypeUncatalog && (e->flags & kNoTargetFilter)))
    f.target = field_get(e->destination, sizeof e->destination);
  f.start_date = e->sched_date_time.date;
  f.start_time = {e->sched_date_time.time.hour, e->sched_date_time.time.minute, e->sched_date_time.time.second, 0};
  co_date_time(ctx, &f.stop_date, &f.stop_time);
  f.stop_time.zone = 0;
  f.seq_first = f.seq_last = e->req_id.seq_no;
  f.rec_first = f.rec_last = e->req_id.recursion_no;
  f.user = field_get(e->req_id.user, sizeof e->req_id.user);
  f.server = field_get(e->req_id.server, sizeof e->req_id.server);
  f.subreq = field_get(e->subreq_id, sizeof e->subreq_id);
  f.correlated_only = 1;
  f.time_limit_s = 2;
  f.direction = RB_QM_FORWARDS;
  f.order = RB_QM_OLDEST_FIRST;
  f.level = 2;
  rb_qm_put_filter(q.b, f);
}

// The inserts joined by "|", at most 1023 characters: a value that does
// not fit whole is cut to what fits and ends the text.
void join_inserts(const co_msg_parms& parms, char (&out)[1024]) {
  std::string joined;
  for (uint16_t i = 0; i < std::min<uint16_t>(parms.count, 9); ++i) {
    if (i) joined += '|';
    joined += field_get(parms.value[i], sizeof parms.value[i]);
    if (joined.size() >= sizeof out - 1) break;
  }
  co::bytes::field_put(out, sizeof out, joined);
}

}  // namespace

void sf_extract_detdata(CO_CTX ctx, const QUEUE_ENTRY* entry, SF_DET_DATA* out) {
  CO_TRACE_FUNCTION(ctx);
  sf::register_version(ctx);
  std::memset(out, 0, sizeof *out);
  sf::TaskMem block(ctx, kDetailBlockLen, "SF_QUERY_LOG");
  if (!block.get()) return;
  Block q{block.get<uint8_t>()};
  fill_detail_query(ctx, entry, q);
  uint32_t backup_size = 0;
  const uint16_t rc = sf_query_log(ctx, q.b, &backup_size, nullptr);
  if (rc != 0 && rc != SF_RC_LOG_END && rc != SF_RC_TIME_LIMIT) return;
  if (q.u16(RB_QM_COUNT) == 0) {
    co::bytes::field_put(out->msg_name, sizeof out->msg_name, "KVXSF006E");
    out->msg_number = KVXSF006E;
    return;
  }
  const std::vector<std::string_view> lines = rb_qm_lines(q.b, q.length());
  if (lines.empty()) return;
  const std::string text(lines.front());
  const size_t at = name_pos(text);
  co::bytes::field_put(out->msg_name, sizeof out->msg_name, std::string_view(text).substr(at, 9));
  out->msg_number = co_msg_name_num(ctx, out->msg_name);
  mrx_date d{};
  mrx_time t{};
  if (record_stamp(text, d, t)) {
    out->year = d.year;
    out->month = d.month;
    out->day = d.day;
    out->hour = t.hour;
    out->minute = t.minute;
    out->second = t.second;
  }
  auto parms = std::make_unique<co_msg_parms>();
  co_msg_extract_parms(ctx, out->msg_number, out->msg_name, text.c_str(), parms.get());
  join_inserts(*parms, out->inserts);
}
