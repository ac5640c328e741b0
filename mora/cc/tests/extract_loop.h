// A driver-like extraction of a whole general change file, as the agent's
// install driver runs it: open, unpack header, the disk-space checks, then
// each object header with its dynamic-section names, its parents made, the
// object extracted. Shared by the tests and the benchmark.
#pragma once
#include <string>

#include "mora/cc/cc_agdrv.h"
#include "mora/cc/cc_extract.h"
#include "mora/cc/cc_handle.h"
#include "mora/cc/cc_services.h"
#include "mora/co/file.h"

namespace cc_road {

struct Outcome {
  uint16_t rc = 0;
  uint16_t disk_full = 0;
  uint16_t extended = 0;
  uint16_t objects = 0;  // headers read
};

// `under` (empty: none) goes in front of every target name: a sandbox.
inline Outcome extract_all(CO_CTX ctx, const std::string& cf_path, const std::string& work,
                           const CO_TOKEN_LIST* tokens, const std::string& under = "") {
  Outcome o;
  cfhandle h{};
  h.handle = -1;
  CF_ENVELOPE env{};
  if ((o.rc = cc_open(ctx, cf_path.c_str(), CO_O_RDONLY | CO_O_DENYWR, CC_OPEN_READ, nullptr, &h, &env))) return o;
  AG_UNPK_HEADER hdr{};
  if ((o.rc = cc_ag_open_drv(ctx, &h)) == 0) o.rc = cc_ag_read_hdr(ctx, &h, &hdr);
  for (uint16_t i = 0; o.rc == 0 && i < hdr.numdiskchecks; ++i) {
    AG_DR_CHECK dsr{};
    o.rc = cc_ag_read_dsr(ctx, &h, i == 0 ? CC_READ_FIRST : CC_READ_NEXT, &dsr);
  }
  DC_LIST names{};
  for (uint16_t i = 0; o.rc == 0 && i < hdr.totobjects; ++i) {
    ag_moh_info moh{};
    if ((o.rc = cc_ag_read_moh(ctx, &h, i == 0 ? CC_READ_FIRST : CC_READ_NEXT, &moh))) break;
    ++o.objects;
    if (moh.numdys != 0 && (o.rc = cc_ag_read_dys(ctx, &h, &names, &moh, i))) break;
    char mapped[256];
    cc_map_cf_path(ctx, moh.target_name, mapped);
    const std::string target = under + mapped;
    if ((o.rc = cc_make_parents(ctx, target.c_str(), nullptr))) break;
    o.rc = cc_ag_extrct_obj(ctx, &moh, target.c_str(), &hdr, &h, tokens, work.c_str(), cf_path.c_str(),
                            &o.disk_full, 0, &o.extended);
  }
  if (names.first != nullptr) cc_ag_free_dys_list(ctx, &names);
  cc_ag_close_drv(ctx, &h);
  cc_close(ctx, &h);
  return o;
}

}  // namespace cc_road
