// Message catalog and message names: the catalog file reader (mrxcat), the
// shared catalog cache, the insert substitution rule, the message-name table
// lookups and the taking apart of a logged message.
//
// Catalog cache: the shared segment "MSGLOG_MEM" (catalog file size + 57856
// bytes), built by the first task that logs and attached by every other; it
// is built again when a task finds it marked built but gone (its holders
// ended meanwhile):
//   0      64 x 4     set base per set (int32; base[s] = slots used by the sets
//                     before s; base[1] = 0; base[27] = all slots)
//   256    14400 x 4  text position per slot: pos[j] = start of the text of
//                     slot j+1, relative to byte 57856 (pos[0] = 0); the text
//                     of slot k runs from pos[k-1] to pos[k]
//   57856  rest       the texts of the slots in slot order, each zero-ended,
//                     flags included; a missing message has an empty text,
//                     which takes no room (pos[k] == pos[k-1])
// and the level table croca->log_bitmap (byte k = level of slot k).
// A slot is base[set] + index. Set 1 has slots 1..5800; sets 2..26 follow,
// each with as many slots as it has messages 1, 2, 3, ... without a gap.
//
// Invariants:
//  1. The cache is built by one task holding "log_sem" and the croca mutex;
//     log_bitmap_init is set last. After that the cache is only read.
//  2. Every text lies inside the segment and is zero-ended.
#include "mora/co/catalog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/catalog.h"
#include "mora/co/msg/memory.h"
#include "mora/co/msgint.h"
#include "mora/co/trace.h"

// ---------------------------------------------------------------------------
// Catalog file reader.

namespace mrxcat {

// The whole file is read at the open: a cache build takes thousands of
// texts, one read each would cost more than the file.
struct catd_t {
  int count = 0;
  int largest = 0;
  std::vector<uint8_t> file;
  const uint8_t* index = nullptr;  // count x 8 bytes, in the file's bytes
  std::vector<char> text;      // largest + 1 bytes, always zero-ended
  int hit = -1;                // entry of the last catlevel hit
};

namespace {

constexpr int kHeader = 20;
constexpr int kEntry = 8;
const char kIdent[] = "MRXCAT V0.00";

using co::bytes::load16le;

bool read_exact(int fd, void* buf, size_t n, off_t at) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, at + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// The entry of (set, message), or -1.
int find(const catd_t* c, int set, int message) {
  int lo = 0, hi = c->count - 1;
  uint32_t key = static_cast<uint32_t>(static_cast<uint16_t>(set)) << 16 | static_cast<uint16_t>(message);
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const uint8_t* e = &c->index[static_cast<size_t>(mid) * kEntry];
    uint32_t k = static_cast<uint32_t>(load16le(e)) << 16 | load16le(e + 2);
    if (k == key) return mid;
    if (k < key) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

// The file's bytes, or false when it cannot be read whole.
bool read_file(const char* file_name, std::vector<uint8_t>& bytes) {
  const int fd = ::open(file_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && st.st_size >= 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    ok = read_exact(fd, bytes.data(), bytes.size(), 0);
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

}  // namespace

nl_catd catopen(const char* file_name, int) {
  auto c = std::make_unique<catd_t>();
  if (!read_file(file_name, c->file) || c->file.size() < kHeader) return kBadCatd;
  const uint8_t* header = c->file.data();
  if (std::strncmp(reinterpret_cast<const char*>(header + 4), kIdent, sizeof kIdent) != 0) return kBadCatd;
  c->count = static_cast<int16_t>(load16le(header));
  c->largest = static_cast<int16_t>(load16le(header + 2));
  const size_t index_size = static_cast<size_t>(std::max(c->count, 0)) * kEntry;
  if (c->count < 0 || c->largest <= 0 || c->file.size() - kHeader < index_size) return kBadCatd;
  c->text.assign(static_cast<size_t>(c->largest) + 1, '\0');
  c->index = c->file.data() + kHeader;
  return c.release();
}

const char* catgets(nl_catd catd, int set, int message, const char* fallback) {
  if (catd == nullptr || catd == kBadCatd) return fallback;
  int e = catd->hit;
  if (e < 0 || load16le(&catd->index[static_cast<size_t>(e) * kEntry]) != set ||
      load16le(&catd->index[static_cast<size_t>(e) * kEntry + 2]) != message)
    e = find(catd, set, message);
  if (e < 0) return fallback;
  // Bytes 5 to 7 of the entry hold the text's offset (24 bits); byte 4 is its level.
  // A text is read as `largest` bytes from its offset: the file is padded
  // so that the last one can be.
  const size_t at = co::bytes::load32le(&catd->index[static_cast<size_t>(e) * kEntry + 4]) >> 8;
  const size_t largest = static_cast<size_t>(catd->largest);
  if (at > catd->file.size() || catd->file.size() - at < largest) return fallback;
  std::memcpy(catd->text.data(), catd->file.data() + at, largest);
  catd->text[largest] = '\0';
  return catd->text.data();
}

int catlevel(nl_catd catd, int set, int message) {
  if (catd == nullptr || catd == kBadCatd) return 1;
  int e = find(catd, set, message);
  if (e < 0) return 1;
  catd->hit = e;
  return catd->index[static_cast<size_t>(e) * kEntry + 4];
}

int catclose(nl_catd catd) {
  if (catd == nullptr || catd == kBadCatd) return 0;
  delete catd;
  return 0;
}

}  // namespace mrxcat

// ---------------------------------------------------------------------------
// Inserts and the substitution rule.

void co_split_inserts(std::string_view text, CoInserts& out, int first) {
  for (int n = first; n < 9; ++n) {
    size_t bar = text.find('|');
    out.value[n] = text.substr(0, bar);
    if (bar == std::string_view::npos) return;
    text.remove_prefix(bar + 1);
  }
}

namespace {

// Length of the insert reference at text[0] ("%1$s", "%2$-8s", "%3$.20s"),
// or 0 when there is none. A reference is 4 to 11 characters.
size_t reference_length(std::string_view text) {
  if (text.size() < 4 || text[0] != '%' || text[1] < '1' || text[1] > '9' || text[2] != '$') return 0;
  for (size_t i = 3; i < text.size() && i < 11; ++i) {
    if (text[i] == 's') return i + 1;
    if (!std::strchr("-0123456789.", text[i])) return 0;
  }
  return 0;
}

}  // namespace

std::string co_fill_text(std::string_view text, const CoInserts& inserts) {
  std::string out;
  out.reserve(text.size() + 64);
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      const size_t next = std::min(text.find('%', i), text.size());
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    size_t len = reference_length(text.substr(i));
    if (len == 0) {
      out += text[i++];
      continue;
    }
    std::string value(inserts.value[text[i + 1] - '1']);
    // A plain reference ("%1$s") is the insert up to its first zero byte,
    // as printf would give it; only a width or precision needs printf.
    if (len == 4) {
      out.append(value.c_str());
      i += len;
      continue;
    }
    // Width and precision as printf takes them, applied to the insert.
    std::string conversion = "%" + std::string(text.substr(i + 3, len - 4)) + "s";
    int need = std::snprintf(nullptr, 0, conversion.c_str(), value.c_str());
    if (need > 0) {
      std::string piece(static_cast<size_t>(need) + 1, '\0');
      std::snprintf(piece.data(), piece.size(), conversion.c_str(), value.c_str());
      piece.resize(static_cast<size_t>(need));
      out += piece;
    }
    i += len;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Message names.

uint16_t co_msg_name_num(CO_CTX, const char* name) {
  if (!name || std::strlen(name) > 11) return 0;
  std::string_view wanted(name);
  for (const co_msg_name_entry* e = co_msg_names; e->name[0]; ++e)
    if (wanted == e->name) return static_cast<uint16_t>(e->number);
  return 0;
}

void co_msg_num_name(CO_CTX, uint16_t msg_number, char* name_out) {
  const co_msg_name_entry* e = co_msg_names;
  while (e->name[0] && e->number != msg_number) ++e;
  co::bytes::field_put(name_out, 10, co::bytes::field_get(e->name));
}

uint16_t co_x_conv_string(CO_CTX, const char* hex_text, unsigned char* out, uint16_t count) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
  };
  for (uint16_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(16 * value(hex_text[2 * i]) + value(hex_text[2 * i + 1]));
  return count;
}

// ---------------------------------------------------------------------------
// The shared cache.

namespace {

constexpr size_t kCacheTexts = 57856;
constexpr int kSets = 64;
constexpr int kLastSet = 26;
constexpr int kSet1Slots = 5800;
constexpr int kSetMax = 511;
constexpr int kMaxSlots = 14399;
constexpr const char* kCacheName = "MSGLOG_MEM";

// Each task has its own view of the cache (log_mem_ptr); all views have the
// size that the segment got at creation.
struct Cache {
  const int32_t* base;
  const int32_t* pos;
  const char* texts;
  size_t texts_size;
};

Cache view(const void* seg, size_t size) {
  auto* p = static_cast<const char*>(seg);
  return {reinterpret_cast<const int32_t*>(p), reinterpret_cast<const int32_t*>(p + 256), p + kCacheTexts,
          size - kCacheTexts};
}

// The slot of a message, or 0 when the cache has none for it.
int slot_of(const Cache& c, uint16_t n) {
  int set = (n & 0x8000) ? (n >> 9) & 0x3F : 1;
  int index = (n & 0x8000) ? n & 0x1FF : n;
  if (set < 1 || set > kLastSet || index < 1) return 0;
  int count = c.base[set + 1] - c.base[set];
  if (index > count) return 0;
  return c.base[set] + index;
}

size_t g_cache_size = 0;  // size of the segment, the same in every process

int level_char(char c) {
  switch (c) {
    case 'm': return 0;
    case 'n': return 1;
    case 'd': return 2;
    case 'x': return 3;
    default: return 1;
  }
}

[[noreturn]] void cache_failure(uint16_t msg, const char* fallback, const std::string& inserts) {
  co_init_log(msg, fallback, inserts.c_str());
  co_fatal_stop();
}

std::string file_path_of_croca() {
  std::string dir = croca ? croca->bn_cfg.file_path : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Fills the cache from the open catalog; false when it does not fit.
bool fill_cache(mrxcat::nl_catd cat, char* seg, size_t size) {
  auto* base = reinterpret_cast<int32_t*>(seg);
  auto* pos = reinterpret_cast<int32_t*>(seg + 256);
  char* texts = seg + kCacheTexts;
  size_t room = size - kCacheTexts, used = 0;
  static const char kMissing[] = "\x01missing";
  int slot = 0;
  auto put = [&](const char* text, bool present) {
    size_t len = present ? std::strlen(text) + 1 : 0;
    if (slot + 1 > kMaxSlots || used + len > room) return false;
    ++slot;
    std::memcpy(texts + used, text, len);
    used += len;
    pos[slot] = static_cast<int32_t>(used);
    croca->log_bitmap[slot] = static_cast<uint8_t>(present && len >= 7 ? level_char(text[6]) : 0);
    return true;
  };
  base[1] = 0;
  pos[0] = 0;
  for (int i = 1; i <= kSet1Slots; ++i) {
    const char* t = mrxcat::catgets(cat, 1, i, kMissing);
    if (!put(t, t != kMissing && std::strcmp(t, "BASE") != 0)) return false;
  }
  for (int set = 2; set <= kLastSet + 1; ++set) {
    base[set] = slot;
    if (set > kLastSet) break;
    for (int i = 1; i <= kSetMax; ++i) {
      const char* t = mrxcat::catgets(cat, set, i, kMissing);
      if (t == kMissing) break;
      if (!put(t, std::strcmp(t, "BASE") != 0)) return false;
    }
  }
  return mrxcat::catgets(cat, kLastSet + 1, 1, kMissing) == kMissing;
}

}  // namespace

std::string co_catalog_path(const char* task_name) {
  const char* name = co_catalog_name(task_name);
  std::string path = file_path_of_croca() + name;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return path;
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&co_catalog_path), &info) && info.dli_fname) {
    std::string lib = info.dli_fname;
    size_t slash = lib.rfind('/');
    std::string beside = (slash == std::string::npos ? std::string() : lib.substr(0, slash + 1)) + name;
    if (::stat(beside.c_str(), &st) == 0) return beside;
  }
  return path;
}

void co_cat_load(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  if (croca->log_bitmap_init) {
    // The segment lives while a task has it attached: when the tasks that
    // had it all ended while this one was starting, it is built again.
    tcb->log_mem_ptr = co_shmfind(ctx, kCacheName);
    if (tcb->log_mem_ptr) {
      for (const CO_SMCB& s : croca->smcb)
        if (std::strncmp(s.name, "QLonm:MSGLOG_MEM", sizeof s.name) == 0) g_cache_size = s.size;
      return;
    }
  }
  std::string name = co_catalog_path(tcb->task_name);
  std::snprintf(tcb->log_cat_name, sizeof tcb->log_cat_name, "%s", name.c_str());
  struct stat st;
  int fd = ::open(tcb->log_cat_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) cache_failure(KVXCO102E, "KVXCO102E: The Message catalog has not been installed.\n", "");
  int rc = ::fstat(fd, &st);
  ::close(fd);
  if (rc != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "%x", errno);
    cache_failure(KVXCO147E, "KVXCO147E: The routine co_lseek returned an error on file %1$s. The return code is %2$s.\n",
                  name + "|" + code);
  }
  size_t size = static_cast<size_t>(st.st_size) + kCacheTexts;
  void* seg = co_malloc(ctx, static_cast<uint32_t>(size), CO_SHRMEM, kCacheName);
  if (!seg)
    cache_failure(KVXCO034E, "KVXCO034E: Malloc of %1$s requesting %2$s bytes failed.\n",
                  "logging shared memory control block|" + std::to_string(size));
  mrxcat::nl_catd cat = mrxcat::catopen(tcb->log_cat_name, 0);
  if (cat == mrxcat::kBadCatd)
    cache_failure(KVXCO072E, "KVXCO072E: Failed to open message catalog %1$s, errno = %2$s.\n",
                  name + "|" + std::to_string(errno));
  tcb->log_catd = cat;
  co_req_croca_sema4();
  bool ok = fill_cache(cat, static_cast<char*>(seg), size);
  mrxcat::catclose(cat);
  tcb->log_catd = nullptr;
  if (!ok) {
    co_clear_croca_sema4();
    cache_failure(KVXCO055E, "KVXCO055E: Internal error - croca log_bitmap array is too small.\n", "");
  }
  croca->log_bitmap_init = 1;
  co_clear_croca_sema4();
  tcb->log_mem_ptr = seg;
  g_cache_size = size;
}

void co_log_drop_cache(CO_CTX ctx, bool last_task) {
  co_tcb(ctx)->log_mem_ptr = nullptr;
  if (last_task) croca->log_bitmap_init = 0;
}

int co_cat_level(CO_CTX ctx, uint16_t msg_number) {
  void* seg = ctx ? co_tcb(ctx)->log_mem_ptr : nullptr;
  if (!seg) return 0;
  int slot = slot_of(view(seg, g_cache_size), msg_number);
  return slot ? croca->log_bitmap[slot] : 0;
}

const char* co_catgets(CO_CTX ctx, uint16_t msg_number, const char* fallback) {
  void* seg = ctx ? co_tcb(ctx)->log_mem_ptr : nullptr;
  if (!seg) return fallback;
  Cache c = view(seg, g_cache_size);
  int slot = slot_of(c, msg_number);
  if (!slot) return fallback;
  size_t at = static_cast<size_t>(c.pos[slot - 1]), end = static_cast<size_t>(c.pos[slot]);
  if (end <= at + 1 || end > c.texts_size) return fallback;
  return c.texts + at;
}

// ---------------------------------------------------------------------------
// Taking a logged message apart.

void co_msg_extract_parms(CO_CTX ctx, uint16_t msg_number, const char* name, const char* logged_text,
                          co_msg_parms* out) {
  static const char kFn[] = "co_msg_extract_parms";
  std::memset(out, 0, sizeof *out);
  std::string_view text = co_catgets(ctx, msg_number, CO_MSG_FALLBACK);
  size_t at = text.find(name);
  if (at == std::string_view::npos) {
    co_trc2(ctx, 5, TRC_CO, kFn, "Message catalog at target and at server not aligned");
    return;
  }
  // The pattern: the text after the name, its colon and blank.
  std::string_view pattern = text.substr(std::min(text.size(), at + std::strlen(name) + 2));
  out->count = static_cast<uint16_t>(std::count(pattern.begin(), pattern.end(), '%'));
  std::string_view logged = logged_text;
  // 53-character header, name, colon and blank.
  logged.remove_prefix(std::min(logged.size(), size_t{53} + std::strlen(name) + 2));
  if (!logged.empty() && logged.back() == '\n') logged.remove_suffix(1);
  size_t p = 0;          // position in the pattern
  size_t l = 0;          // position in the logged text
  while (p < pattern.size()) {
    size_t ref = pattern.find('%', p);
    if (ref == std::string_view::npos) break;
    size_t len = reference_length(pattern.substr(ref));
    if (len == 0) {
      p = ref + 1;
      continue;
    }
    l += ref - p;  // the literal before the reference
    size_t next = pattern.find('%', ref + len);
    std::string_view sep = pattern.substr(ref + len, std::min<size_t>(2047, (next == std::string_view::npos ? pattern.size() : next) - (ref + len)));
    size_t end;
    if (next == std::string_view::npos && sep.empty()) {
      end = logged.size();
    } else {
      end = l <= logged.size() ? logged.find(sep, l) : std::string_view::npos;
      if (end == std::string_view::npos) {
        co_trc2(ctx, 5, TRC_CO, kFn, "Message catalogs at target and at server not aligned.");
        std::memset(out, 0, sizeof *out);
        return;
      }
    }
    int n = pattern[ref + 1] - '1';
    std::string_view value = logged.substr(std::min(l, logged.size()), end - std::min(l, end));
    size_t keep = std::min<size_t>(value.size(), 511);
    std::memcpy(out->value[n], value.data(), keep);
    out->value[n][keep] = '\0';
    l = end;
    p = ref + len;
  }
}
