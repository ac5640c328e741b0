// The server checks that the plan file writer runs for every entry
// (uc_plnfile.h): what the entry names must be in the server's catalog
// ('QC', one block per name), and its destinations must be targets or
// groups of the server. They only warn: a plan may name what the server
// will know by the time it runs.
//
// 'QC' (2572 bytes): 28 global name  104 the answer's catalog entry
//   2568 keep-date flag u16 1.
#include <cstring>
#include <string>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/uc.h"
#include "mora/fs/kvxfs.h"
#include "mora/rb/rb_catalog.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_buffer.h"
#include "mora/uc/uc_plnfile.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kQcGlob = 28, kQcKeepDate = 2568;
constexpr const char* kUninstForms[] = {".REF.*", ".UPD.*", ".FIX.*"};

bool named(const dc_glob& g) { return g.text[0] != '\0'; }

std::string dotted(CO_CTX ctx, const dc_glob& g) {
  char text[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, text, &g);
  return text;
}

void warn(CO_CTX ctx, const std::string& name, const pln_block& b) {
  const std::string id(bytes::field_get(b.id, sizeof b.id));
  co_log2_save(ctx, KVXUC315W, "%s|%s", name.c_str(), id.c_str());
}

// An uninstall names a change file by its component: one of its
// refreshes, updates or fixes must be catalogued.
uint16_t check_uninstall(CO_CTX ctx, const uint8_t* session, const pln_block& b, const dc_glob& glob) {
  const std::string base = dotted(ctx, glob);
  for (const char* form : kUninstForms) {
    dc_glob probe{};
    if (uint16_t rc = co_dot_to_glob(ctx, &probe, (base + form).c_str())) return rc;
    const uint16_t rc = uc_match_cat(ctx, session, probe);
    if (rc == UC_ERR_NO_MEMORY) return rc;
    const bool last = form == kUninstForms[2];
    if (rc == 0 || (!last && rc == FS_RC_SEVERAL)) return 0;
    if (last || rc != FS_RC_NO_MATCH) break;
  }
  warn(ctx, base, b);
  return 0;
}

uint16_t check_name(CO_CTX ctx, const uint8_t* session, const pln_block& b, const dc_glob& glob) {
  const uint16_t rc = uc_match_cat(ctx, session, glob);
  if (rc == UC_ERR_NO_MEMORY) return rc;
  if (rc != 0) warn(ctx, dotted(ctx, glob), b);
  return 0;
}

}  // namespace

// The server's answer to 'QC' of `glob`, or UC_ERR_NO_MEMORY.
uint16_t uc_match_cat(CO_CTX ctx, const uint8_t* session, const dc_glob& glob) {
  RbBlock memory(ctx, RB_MATCH_CAT, RB_MATCH_CAT_LEN, session, "UC_QC_BLOCK");
  uint8_t* block = memory.data();
  if (block == nullptr) return UC_ERR_NO_MEMORY;
  std::memcpy(block + kQcGlob, &glob, sizeof glob);
  bytes::store16le(block + kQcKeepDate, 1);
  return cc_send_rb(ctx, block);
}

uint16_t check_resource(CO_CTX ctx, const pln_block* block, const uint8_t* session, uc_progress_fn, uint16_t,
                        uint16_t) {
  const pln_block& b = *block;
  const dc_glob* glob = named(b.cf_glob) ? &b.cf_glob : named(b.file_glob) ? &b.file_glob : &b.delete_glob;
  if (!named(*glob)) return 0;
  if (b.request_type == Q_UNINSTALL_REQ) return check_uninstall(ctx, session, b, *glob);
  if (uint16_t rc = check_name(ctx, session, b, *glob)) return rc;
  if (b.request_type != Q_INSTALL_REQ) return 0;
  for (const dc_glob& coreq : b.opt.inst.coreq) {
    if (!named(coreq)) break;
    if (uint16_t rc = check_name(ctx, session, b, coreq)) return rc;
  }
  return 0;
}

uint16_t check_dest(CO_CTX ctx, const pln_block* block, const uint8_t* session, uc_progress_fn, uint16_t,
                    uint16_t) {
  const std::string id(bytes::field_get(block->id, sizeof block->id));
  for (const char* dest : block->destination) {
    const std::string name(bytes::field_get(dest, sizeof block->destination[0]));
    if (name.empty()) break;
    if (name[0] == '$') continue;
    if (uc_validate_tgt(ctx, session, name.c_str()) != 0)
      co_log2_save(ctx, KVXUC282W, "%s|%s", name.c_str(), id.c_str());
  }
  return 0;
}
