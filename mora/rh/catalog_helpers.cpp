// Three small functions that serve the building and cataloguing of change
// files: 'GG' (rb_gen_global) makes a new unique global name under an
// optional prefix, 'UC' (rb_commit_cat) commits a catalog entry stored
// uncommitted, 'AM' (rb_add_mentry) stores the product or fileset records
// of a change file, many per block.
//
// 'AM' block: 28 u16 (not read)  30 record type u16 (26 products, 27
// filesets)  32 record length u16 (the stride)  34 record count u16
// 36 the records, one every stride bytes.
//
// Invariants:
//  1. 'AM' stores only records that lie wholly inside the block, each at
//     least the size of its type; a stride below that size, or a count that
//     reaches past the block, is refused before anything is stored.
//  2. 'GG' leaves the block's name either the new name (answer 0) or the
//     generated name alone (0x5013).
#include <cstring>
#include <string>

#include "mora/co/glob.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_lists.h"

namespace {

constexpr uint32_t kBuildRights = 0x2002;
constexpr uint32_t kCommitRights = 0x2210A;
constexpr size_t kGlob = 28;
constexpr size_t kAmType = 30, kAmStride = 32, kAmCount = 34, kAmRecords = 36;

}  // namespace

uint16_t rb_gen_global(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = rbh_auth(ctx, block, kBuildRights, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  rh::Block b(block);
  dc_glob name = rh::glob_at(b, kGlob);
  const std::string prefix = rh::dotted(ctx, name);
  co_gen_glob(ctx, &name);
  rh::put_bytes(b, kGlob, &name, sizeof name);
  const std::string generated = rh::dotted(ctx, name);
  const std::string result = prefix.empty() ? generated : prefix + "." + generated;
  if (result.size() > DC_GLOB_DOT_MAX) {
    co_trc2(ctx, 2, TRC_RB, "rb_gen_global", "GFN too big");
    return co_trc_fn_.ret(FS_RC_TOO_LONG);
  }
  dc_glob out;
  if (uint16_t rc = co_dot_to_glob(ctx, &out, result.c_str()); rc != 0) return co_trc_fn_.ret(rc);
  rh::put_bytes(b, kGlob, &out, sizeof out);
  return co_trc_fn_.ret(0);
}

uint16_t rb_commit_cat(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = rbh_auth(ctx, block, kCommitRights, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  const dc_glob name = rh::glob_at(rh::Block(block), kGlob);
  return co_trc_fn_.ret(fs_commit(ctx, &name));
}

uint16_t rb_add_mentry(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  // Storing catalog records is the commit right's work: a session without it
  // could otherwise attach products to any change file.
  if (uint16_t rc = rbh_auth(ctx, block, kCommitRights, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  rh::Block b(block);
  const uint16_t type = b.u16(kAmType);
  if (type != DB_PRD && type != DB_FST) return co_trc_fn_.ret(0);
  const bool products = type == DB_PRD;
  const uint32_t size = products ? sizeof(prd_record) : sizeof(fst_record);
  const uint32_t stride = b.u16(kAmStride);
  const uint32_t count = b.u16(kAmCount);
  if (count == 0) return co_trc_fn_.ret(0);
  if (stride < size || !b.holds(kAmRecords + size_t{stride} * (count - 1) + size)) {
    co_trc2(ctx, 2, TRC_RB, "rb_add_mentry", "%u records of %u bytes do not fit a block of %zu bytes", count, stride,
            b.size());
    return co_trc_fn_.ret(RB_RC_SHORT_BLOCK);
  }
  const std::string cf = rh::dotted(ctx, rh::glob_at(b, kAmRecords));
  co_trc2(ctx, 2, TRC_RB, "rb_add_mentry", products ? "cataloging products for CF: %s" : "cataloging filesets for CF: %s",
          cf.c_str());
  uint16_t rc = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::string record = b.raw(kAmRecords + size_t{stride} * i, size);
    void* rec = record.data();
    rc = db_put(ctx, type, 0, &rec, rec, size);
    if (rc != 0 && rc != DBE_REPLACED) {
      co_trc2(ctx, 2, TRC_RB, "rb_add_mentry",
              products ? "DB error in putting a product in global name %s" : "DB error in putting a fileset in global name %s",
              cf.c_str());
      break;
    }
  }
  return co_trc_fn_.ret(rc);
}
