// The catalog fields between a change file's envelope and a catalog entry,
// and the test for a change file of the older format (cc_services.h).
#include <cstddef>
#include <cstring>

#include "mora/cc/cc_format.h"
#include "mora/cc/cc_handle.h"
#include "mora/cc/cc_services.h"
#include "mora/cc/kvxcc.h"
#include "mora/co/bytes.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kEnvBase = offsetof(CF_ENVELOPE, global_name);
#define ENV(field) (offsetof(CF_ENVELOPE, field) - kEnvBase)

// Fields copied whole in either direction: envelope offset (from its global
// name), entry offset, length.
struct Field {
  size_t env, cat, len;
};
constexpr Field kFields[] = {
    {ENV(global_name), 0, sizeof(dc_glob)},
    {ENV(classification), 76, 4},
    {ENV(subtree_token), 90, 1},
    {ENV(compress_state), 91, 1},
    {ENV(glob_levels), 92, 10},
    {ENV(description), 102, 244},
    {ENV(lang_id), 346, 4},
    {ENV(ccsid), 350, 2},
    {ENV(utc_ccsid), 352, 2},
    {ENV(cat_word), 356, 4},
    {ENV(compression), 2412, sizeof(dc_compress)},
    {ENV(cat_byte1), 2460, 3},
};
constexpr size_t kEnvLocalName = ENV(local_name);
constexpr size_t kEnvByte4 = ENV(cat_byte4);
#undef ENV
constexpr size_t kCatAttr16 = 86;
constexpr size_t kCatLocalNames = offsetof(cat_entry, local_names);
constexpr size_t kLocalNameLen = 256;
constexpr uint16_t kFileSystems = 8;
static_assert(kCatLocalNames == 364);

}  // namespace

uint16_t cc_map_cf_cat(CO_CTX ctx, cat_entry* entry, void* envelope_catalog_part, uint16_t direction) {
  auto* cat = reinterpret_cast<char*>(entry);
  auto* env = static_cast<char*>(envelope_catalog_part);
  if (direction == CC_MAP_TO_CAT) {
    for (const Field& f : kFields) std::memcpy(cat + f.cat, env + f.env, f.len);
    std::memcpy(cat + kCatLocalNames, env + kEnvLocalName, kLocalNameLen);
    bytes::store16le(cat + kCatAttr16, static_cast<uint8_t>(env[kEnvByte4]));
    return 0;
  }
  for (const Field& f : kFields) std::memcpy(env + f.env, cat + f.cat, f.len);
  const uint16_t fs = co_get_filesys(ctx);
  const char* own = cat + kCatLocalNames + (fs < kFileSystems ? fs : 0) * kLocalNameLen;
  const char* name = own[0] != '\0' ? own : cat + kCatLocalNames;
  bytes::field_put(env + kEnvLocalName, kLocalNameLen, bytes::field_get(name, kLocalNameLen));
  env[kEnvByte4] = static_cast<char>(bytes::load16le(cat + kCatAttr16) & 0xFF);
  return 0;
}

uint16_t manage_qlon2_cf(CO_CTX ctx, cat_entry* entry, const char* file_name) {
  static const char kFn[] = "manage_qlon2_cf";
  cc_ver_reg(ctx);
  constexpr uint32_t kOpenFlags = 4096;
  cfhandle h{};
  CF_ENVELOPE env{};
  uint16_t rc = cc_open(ctx, file_name, kOpenFlags, CC_OPEN_READ, nullptr, &h, &env);
  if (rc == 0) {
    cc_close(ctx, &h);
    co_trc2(ctx, 2, TRC_CC, kFn, "the %s is a GEN C.F. no action; rc=%hx,", file_name, rc);
    return 0;
  }
  if (rc != CC_ERR_SIGNATURE) return rc;
  co_trc2(ctx, 2, TRC_CC, kFn, "see if the CF is a QLon/2 Change File");
  h = cfhandle{};
  rc = cc_open_qlon2_cf(ctx, file_name, kOpenFlags, CC_OPEN_READ, nullptr, &h, &env);
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_CC, kFn, "the file is in error quitting");
    return rc;
  }
  co_trc2(ctx, 2, TRC_CC, kFn, "the CF is a QLon/2 one");
  cc_close(ctx, &h);
  entry->obj_type = CLASS_SOFTWARE;
  return CC_ERR_QLON2;
}
