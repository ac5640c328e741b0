// Token substitution (token syntax and list layout in token.h).
//
// co_subst_tokens works in place in the caller's buffer and scans forward
// only: after a value is put in, the scan goes on behind it, and the test
// for a "$" at the very end of the data looks only at bytes the scan has not
// passed. So a value is never taken for text of the buffer, and every pass
// over a buffer ends.
//
// co_toksubst_file feeds the file through the buffer piece by piece. Bytes
// that a piece leaves undone are original bytes of the source (nothing from
// the first undone byte on has been changed), so the source is positioned
// back by their number and they lead the next piece. At the end of the
// source a possible token start that never closed is plain text and is
// written as it stands.
#include "mora/co/token.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/inout.h"
#include "mora/co/msg/object.h"
#include "mora/co/msg/text.h"
#include "mora/co/trace.h"

namespace {

std::string_view def_name(const CO_TOKEN_DEF& d) {
  return std::string_view(d.name, strnlen(d.name, CO_TOKNAME_MAX));
}

std::string_view def_value(const CO_TOKEN_DEF& d) {
  return std::string_view(d.value, strnlen(d.value, CO_TOKVALUE_MAX));
}

bool by_name(const CO_TOKEN_DEF& a, const CO_TOKEN_DEF& b) { return def_name(a) < def_name(b); }

// Binary search among the first n entries (sorted by name).
template <typename Def>
Def* lookup(Def* defs, size_t n, std::string_view name) {
  Def* end = defs + n;
  Def* it = std::lower_bound(defs, end, name,
                             [](const CO_TOKEN_DEF& d, std::string_view k) { return def_name(d) < k; });
  return it != end && def_name(*it) == name ? it : nullptr;
}

void set_def(CO_TOKEN_DEF& d, std::string_view name, std::string_view value) {
  std::memset(&d, 0, sizeof d);
  std::memcpy(d.name, name.data(), std::min<size_t>(name.size(), CO_TOKNAME_MAX));
  std::memcpy(d.value, value.data(), std::min<size_t>(value.size(), CO_TOKVALUE_MAX));
}

// `name` joined under the directory `dir`.
std::string under(CO_CTX ctx, std::string_view dir, const char* name) {
  char path[512];
  char base[256] = {};
  std::memcpy(base, dir.data(), std::min(dir.size(), sizeof base - 1));
  co_build_objname(ctx, base, name, path, sizeof path);
  return path;
}

// The default tokens that name directories of the installation, whole.
struct PathDefaults {
  std::string repository, cmwork, cmsvce, cmbkup, file_path, cfg_path, rspfile;
};

PathDefaults path_defaults(CO_CTX ctx) {
  const BN_CFG& cfg = croca->bn_cfg;
  PathDefaults p;
  p.file_path.assign(cfg.file_path, strnlen(cfg.file_path, sizeof cfg.file_path));
  const CO_AREA_DIRS areas = co_area_dirs(ctx);
  p.repository = areas.repository;
  p.cmwork = areas.work;
  p.cmsvce = areas.service;
  p.cmbkup = areas.backup;
  p.cfg_path.assign(croca->cfg_dir, strnlen(croca->cfg_dir, sizeof croca->cfg_dir));
  p.rspfile = under(ctx, p.cmwork, "RSPFILE");
  return p;
}

// The value a token stands for. A list entry holds at most 49 characters,
// so a default path of a longer installation directory is cut there and
// would name another directory: an entry that holds exactly the first 49
// characters of its path default stands for the whole path. A value that a
// target defines itself is taken as it is.
std::string token_value(CO_CTX ctx, const CO_TOKEN_DEF& def) {
  const std::string_view value = def_value(def);
  if (value.size() < CO_TOKVALUE_MAX || croca == nullptr) return std::string(value);
  const PathDefaults p = path_defaults(ctx);
  const std::pair<std::string_view, const std::string*> paths[] = {
      {"REPOSITORY", &p.repository}, {"CMWORK", &p.cmwork},     {"CMSVCE", &p.cmsvce},
      {"CMBKUP", &p.cmbkup},         {"FILEPATH", &p.file_path}, {"CFGPATH", &p.cfg_path},
      {"RSPFILE", &p.rspfile}};
  for (const auto& [name, whole] : paths)
    if (def_name(def) == name && whole->size() > value.size() && whole->compare(0, value.size(), value) == 0)
      return *whole;
  return std::string(value);
}

}  // namespace

uint16_t co_add_def_toks(CO_CTX ctx, CO_TOKEN_LIST* list, const char* target, const char* server) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_add_def_toks";
  CO_TOKEN_DEF* defs = co_token_defs(list);
  const size_t n0 = list->count;
  std::sort(defs, defs + n0, by_name);

  const PathDefaults paths = path_defaults(ctx);
  const TCB* tcb = co_tcb(ctx);
  std::string_view tgt = target ? std::string_view(target)
                                : std::string_view(tcb->target, strnlen(tcb->target, sizeof tcb->target));
  std::string_view srv = server ? std::string_view(server)
                                : std::string_view(tcb->server, strnlen(tcb->server, sizeof tcb->server));

  size_t added = 0;
  auto set = [&](std::string_view name, std::string_view value) {
    CO_TOKEN_DEF* d = lookup(defs, n0, name);
    if (!d) {
      d = &defs[n0 + added++];
      co_trc2(ctx, 2, TRC_CO, fn, "Adding new definition %hu to end of list",
              static_cast<unsigned short>(n0 + added));
    }
    set_def(*d, name, value);
  };
  set("REPOSITORY", paths.repository);
  set("SERVER", srv);
  set("TARGET", tgt);
  set("CMWORK", paths.cmwork);
  set("CMSVCE", paths.cmsvce);
  set("CMBKUP", paths.cmbkup);
  set("FILEPATH", paths.file_path);
  set("CFGPATH", paths.cfg_path);
  set("REQ_ORI_TGT", "");
  set("REQ_ORI_USR", "");
  set("GLOBALNAME", "");
  set("CATDESCR", "");
  // BOOTDRIVE and FREEDRIVE1 to FREEDRIVE5 name drive letters, which this
  // system does not have: like a machine whose Windows directory and drive
  // list cannot be read, it sets none of them.
  for (char i = '1'; i <= '5'; ++i) {
    char name[] = {'L', 'O', 'G', i, '\0'};
    char value[] = {'E', 'X', 'T', 'L', 'O', 'G', i, '\0'};
    set(name, value);
  }
  set("RSPFILE", paths.rspfile);

  if (added) {
    list->count = static_cast<uint16_t>(n0 + added);
    co_trc2(ctx, 2, TRC_CO, fn, "Resorting token definitions after adding %hu",
            static_cast<unsigned short>(added));
    std::sort(defs, defs + list->count, by_name);
  }
  return co_trc_fn_.ret(0);
}

char* co_find_token(CO_CTX ctx, const char* buffer, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  const char* end = buffer + length;
  for (const char* p = buffer; (p = static_cast<const char*>(std::memchr(p, '$', end - p)));
       ++p) {
    if (p + 1 == end) return nullptr;
    if (p[1] == '(') return const_cast<char*>(p);
  }
  return nullptr;
}

uint16_t co_subst_tokens(CO_CTX ctx, char* buffer, uint16_t* length, uint16_t max_length,
                         uint16_t* done, const CO_TOKEN_LIST* list) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_subst_tokens";
  const CO_TOKEN_DEF* defs = co_token_defs(list);
  size_t len = *length;
  size_t pos = 0;  // bytes before pos are final
  auto finish = [&](size_t final_bytes, uint16_t rc) {
    *length = static_cast<uint16_t>(len);
    *done = static_cast<uint16_t>(final_bytes);
    return co_trc_fn_.ret(rc);
  };
  for (;;) {
    char* tok = co_find_token(ctx, buffer + pos, static_cast<uint16_t>(len - pos));
    if (!tok) {
      if (len > pos && buffer[len - 1] == '$') return finish(len - 1, CO_RC_TOKEN_PARTIAL);
      return finish(len, 0);
    }
    size_t t = tok - buffer;
    auto* close = static_cast<char*>(std::memchr(tok, ')', len - t));
    if (!close) {
      if (len - t < CO_TOKNAME_MAX + 1) return finish(t, CO_RC_TOKEN_PARTIAL);
      pos = t + 2;
      continue;
    }
    size_t close_at = close - buffer;
    std::string_view name(tok + 2, close_at - t - 2);
    if (name.size() > CO_TOKNAME_MAX) {
      co_trc2(ctx, 2, TRC_CO, fn, "Token name is too long - ignoring it");
      pos = t + 2;
      continue;
    }
    co_trc2(ctx, 1, TRC_CO, fn, "Searching for token %.*s", static_cast<int>(name.size()),
            name.data());
    const CO_TOKEN_DEF* def = lookup(defs, list->count, name);
    if (!def) {
      co_trc2(ctx, 2, TRC_CO, fn, "Token definition for %.*s not found",
              static_cast<int>(name.size()), name.data());
      pos = close_at + 1;
      continue;
    }
    const std::string value = token_value(ctx, *def);
    co_trc2(ctx, 1, TRC_CO, fn, "Token defined to be %.*s", static_cast<int>(value.size()),
            value.data());
    size_t new_len = len - (name.size() + 3) + value.size();
    if (new_len > max_length) return finish(t, CO_RC_TOKEN_NO_ROOM);
    std::memmove(buffer + t + value.size(), close + 1, len - close_at - 1);
    std::memcpy(buffer + t, value.data(), value.size());
    len = new_len;
    pos = t + value.size();
  }
}

namespace {

constexpr uint16_t kBufLen = 65535;
constexpr uint16_t kPieceLen = 32767;

// Copies in to out piece by piece; the first failure ends it with its code.
uint16_t copy_pieces(CO_CTX ctx, int32_t in, int32_t out, char* buf, const char* source,
                     const char* destination, const CO_TOKEN_LIST* list) {
  const char* fn = "co_toksubst_file";
  for (;;) {
    uint16_t n = kPieceLen;
    if (uint16_t rc = co_read(ctx, in, buf, &n)) {
      co_trc2(ctx, 5, TRC_CO, fn, "Failed to read %s; rc = %hx", source, rc);
      return rc;
    }
    bool at_end = n < kPieceLen;
    uint16_t len = n, done = 0;
    uint16_t rc = co_subst_tokens(ctx, buf, &len, kBufLen, &done, list);
    // At the end of the source, a token start that never closed is text.
    if (rc == CO_RC_TOKEN_PARTIAL && at_end) done = len;
    if (done) {
      if (uint16_t wrc = co_write_sync(ctx, out, buf, done)) {
        co_trc2(ctx, 5, TRC_CO, fn, "Failed to write %s; rc = %hx", destination, wrc);
        return wrc;
      }
    }
    uint16_t undone = static_cast<uint16_t>(len - done);
    if (undone == 0) {
      if (at_end) return 0;
      continue;
    }
    if (done == 0) {
      // The same bytes would come back unchanged for ever.
      co_trc2(ctx, 5, TRC_CO, fn, "Token substitution in %s makes no progress", source);
      return CO_RC_TOKEN_NO_ROOM;
    }
    int32_t pos = 0;
    if (uint16_t src = co_lseek(ctx, in, -static_cast<int32_t>(undone), 1, &pos)) {
      co_trc2(ctx, 5, TRC_CO, fn, "Failed to position %s; rc = %hx", source, src);
      return src;
    }
  }
}

}  // namespace

uint16_t co_toksubst_file(CO_CTX ctx, const char* source, const char* destination,
                          const CO_TOKEN_LIST* list) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_toksubst_file";
  co::TaskMemory buf(ctx, kBufLen, "CO_TSF_RWBUF");
  if (!buf.get()) {
    co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned{kBufLen});
    return co_trc_fn_.ret(CO_RC_NO_MEMORY);
  }
  co::FileHandle in(ctx), out(ctx);
  if (uint16_t rc = co_open(ctx, source, CO_O_DENYWR, in.out())) {
    co_log2(ctx, KVXCO012E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", source, rc);
    return co_trc_fn_.ret(rc);
  }
  if (uint16_t rc = co_open(ctx, destination, CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC | CO_O_DENYWR,
                            out.out())) {
    co_trc2(ctx, 5, TRC_CO, fn, "Failed to open %s; rc = %hx", destination, rc);
    return co_trc_fn_.ret(rc);
  }
  uint16_t rc = copy_pieces(ctx, in.get(), out.get(), buf.get<char>(), source, destination, list);
  uint16_t rc_out = out.close();
  uint16_t rc_in = in.close();
  if (rc == 0) rc = rc_out ? rc_out : rc_in;
  return co_trc_fn_.ret(rc);
}
