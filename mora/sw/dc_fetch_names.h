// The fetch and store names of a queue entry's file block (DC_NAMES)
// resolved against the catalog through the file services' object
// parameter record, which lays the same names out differently. Used by the
// processing task (a local fetch of a file transfer) and the scheduler (a
// local retrieve before it goes to its agent).
#pragma once
#include "mora/co/qentry.h"
#include "mora/fs/kvxfs.h"

// The names, kinds, flags and date that the resolution gives back are
// written into `names`; the result is fs_resolve_fetch's (srv_tgt_ok 1).
inline uint16_t dc_resolve_fetch(CO_CTX ctx, DC_NAMES* names) {
  FS_OBJ_PARM p{};
  p.fetch_name = names->fetch_name;
  p.fetch_kind = names->fetch_kind;
  p.store_name = names->stored_name.glob;
  p.store_kind = names->stored_kind;
  const uint16_t rc = fs_resolve_fetch(ctx, &p, 1);
  names->fetch_name = p.fetch_name;
  names->stored_name.glob = p.store_name;
  names->stored_kind = p.store_kind;
  names->byte_flags[0] |= p.fetch_flags;
  names->byte_flags[1] |= p.store_flags;
  names->date1768 = {p.fs_date, p.fs_time};
  return rc;
}
