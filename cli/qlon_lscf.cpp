// LSCF: the profile of one change file, catalogued on the server or a local
// file (-N), written to the standard output so that it can be edited and
// built again; with -L the profile also carries the change file's creation
// date.
//
//   LSCF name [-L] [-N]
#include "cli/qlon_cfile.h"
#include "cli/qlon_frame.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_profwrite.h"

namespace {

constexpr uint16_t kLscfRcNoRight = 119, kRcRead = 101, kLscfRcWrite = 64;
// A session whose rights byte is 0 or 1 may not read change files.
constexpr uint32_t kRightsByte = 0xFF, kLeastRights = 1;

const parm_table kLscfParms[] = {{UC_PARM_MANDATORY, 64, 105, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kLscfOptions[] = {
    {"L", 0, 0, 0, 0}, {"N", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0},
};

uint16_t read_change_file(CO_CTX ctx, const char* name, bool local, uint16_t long_form, cf_summary* cf) {
  uint16_t rc = 0;
  if (local) {
    rc = uc_read_local(ctx, name, cf, long_form, name, nullptr, 0, 0);
  } else {
    dc_glob glob;
    if (rc = clim_match_cf(ctx, name, &glob, true); rc != 0) return rc;
    rc = uc_read_cf(ctx, &glob, clim_session(ctx), cf, long_form, name, nullptr, 0, 0);
  }
  return rc == 0 ? 0 : handle_uc_rc(ctx, rc, kRcRead, name);
}

uint16_t list_profile(CO_CTX ctx, CommandFrame& cmd) {
  const uint16_t long_form = cmd.option("L") != nullptr ? 1 : 0;
  const bool local = cmd.option("N") != nullptr;
  if ((tws_of(ctx)->server_flags & kRightsByte) <= kLeastRights) return CLIM_ERROR(ctx, kLscfRcNoRight);
  ClimChangeFile cf(ctx);
  if (uint16_t rc = read_change_file(ctx, cmd.parm(0), local, long_form, cf.get()); rc != 0) return rc;
  if (uint16_t rc = uc_write_prof(ctx, nullptr, cf.get(), nullptr, 0, 0, long_form, clim_session(ctx)); rc != 0)
    return handle_uc_rc(ctx, rc, kLscfRcWrite, "");
  return 0;
}

}  // namespace

uint16_t cfp_lscf(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_lscf");
  if (uint16_t rc = cmd.start(argc, argv, kLscfParms, kLscfOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(list_profile(ctx, cmd));
}
