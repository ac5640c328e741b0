// STATTG: whether the server is connected to a target and whether its work
// is held, for one target, every target of a group, or every local target
// ("*", after confirmation). A header line, then one line per target.
//
//   STATTG [name|group|*] [-F]
//
// Names and groups go through the group walk with the per-target step
// unwrap_stattg; "*" goes through the list harness, which reads the names
// of the local targets in chunks of 396 ('LS', 64-byte entries) and hands
// each to the same step.
//
// Target status record (record type 16, 65 bytes): name[64], status byte
// (connection state in its low three bits, 0x08 held).
#include <algorithm>
#include <cstring>
#include <string>

#include "cli/qlon_disp.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_group.h"
#include "cli/qlon_list.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/db/db_trgtab.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "mora/rh/rh_lists.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kRecStatus = 16, kStatusLen = 65, kGroupLen = 148, kStattgChunk = 396;
constexpr uint16_t kStattgNotFound = 0x2002;
constexpr uint32_t kStatusRights = RB_AUTH_CONFIG_VIEW | RB_AUTH_CONFIG_MODIFY | RB_AUTH_SYS_VIEW | RB_AUTH_SYS_MODIFY;
constexpr uint16_t kStattgRcBaseName = 8, kStattgRcRemoteGroup = 281;
constexpr size_t kStattgLsPattern = 28, kStattgLsClass = 92;

const parm_table kStattgParms[] = {{UC_PARM_OPTIONAL, 63, 54, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kStattgOptions[] = {
    {"F", 0, 0, 0, 0},
    {"U", 8, 53, 0, 0},
    {"P", 8, 378, 0, 0},
    {"", 0, 0, 0, 0},
};

// A static group marked remote is not served here.
uint16_t check_remote_group(CO_CTX ctx, const char* name) {
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tg, kRecGroup, kGroupLen, name);
  if (rc == kStattgNotFound) return 0;
  if (rc == kRcNoMemory) return rc;
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  if (clim_block(ctx, Rblk::qe_tg)[RB_QE_DATA + kRecType] & DB_TARGET_REMOTE)
    return CLIM_ERROR(ctx, kStattgRcRemoteGroup);
  return 0;
}

uint16_t stattg_show_status(CO_CTX ctx, const char* command_word, const char* typed, const char* force) {
  TWS* tws = tws_of(ctx);
  if (uint16_t rc = clim_check_rights(ctx, kStatusRights, command_word); rc != 0) return rc;
  if (typed != nullptr && (tws->server_type == 1 || tws->server_type == 5)) return CLIM_ERROR(ctx, kStattgRcBaseName);
  char workstation[kNameLen] = "", name[kNameLen] = "";
  if (uint16_t rc = resolve_wsid(ctx, typed, workstation, 1, name); rc != 0) return rc;
  ListControl control{};
  WalkBlock walk{0, &control, name};
  if (typed != nullptr && std::strcmp(typed, "*") == 0) {
    uint16_t answer = 0;
    get_del_confirm(ctx, KVXCLD50W, typed, force, &answer);
    if (answer == 1)
      if (uint16_t rc = unwrap_stattg_harn(ctx, &walk); rc != 0) return rc;
  } else {
    if (uint16_t rc = check_remote_group(ctx, name); rc != 0) return rc;
    if (uint16_t rc = unwrap_group(ctx, unwrap_stattg, &walk.rc, name); rc != 0) return rc;
  }
  if (control.listed == 0) clim_show(ctx, KVXCL653I, {});
  return 0;
}

}  // namespace

uint16_t clr_tgt_stat(CO_CTX ctx, const uint8_t* status_record, uint16_t* header_shown) {
  if (*header_shown == 0) {
    clim_show(ctx, KVXCL855I, {});
    *header_shown = 1;
  }
  const uint8_t state = status_record[kNameLen];
  char* connection = nullptr;
  char* held = nullptr;
  conv2ext_connect(ctx, state, &connection, 1);
  conv2ext_held(ctx, state, &held, 0);
  clim_show(ctx, KVXCL854I,
            {bytes::field_get(reinterpret_cast<const char*>(status_record), kNameLen), connection, held});
  return 0;
}

uint16_t unwrap_stattg(CO_CTX ctx, void* walk_block, const char* target) {
  auto* walk = static_cast<WalkBlock*>(walk_block);
  walk->control->listed = 1;
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tgs, kRecStatus, kStatusLen, target);
  if (rc != 0) return clim_step_end(ctx, &walk->rc, rc == kRcNoMemory ? rc : handle_rbapi_rc(ctx, rc, nullptr));
  // The answered record, zero past what came back.
  const uint8_t* qe = clim_block(ctx, Rblk::qe_tgs);
  uint8_t record[kStatusLen] = {};
  std::memcpy(record, qe + RB_QE_DATA, std::min<size_t>(bytes::load16le(qe + RB_QE_WANTED), sizeof record));
  return clr_tgt_stat(ctx, record, &walk->control->header_shown);
}

uint16_t unwrap_stattg_harn(CO_CTX ctx, WalkBlock* walk) {
  walk->rc = 0;
  uint8_t* le = clim_block(ctx, Rblk::le_tc);
  if (le == nullptr) return kRcNoMemory;
  clim_fill_header(ctx, le, RB_LIST_ENTRIES, clim_block_len(Rblk::le_tc));
  bytes::field_put(reinterpret_cast<char*>(le) + kStattgLsPattern, kNameLen, "*");
  le[kStattgLsClass] = DB_TARGET_LOCAL;
  const uint16_t rc = clim_list_walk(ctx, le, kRecTarget, kStattgChunk, kNameLen, [&](const uint8_t* entry) {
    const std::string name(bytes::field_get(reinterpret_cast<const char*>(entry), kNameLen));
    return unwrap_stattg(ctx, walk, name.c_str());
  });
  return rc != 0 ? rc : walk->rc;
}

uint16_t cfp_stattg(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_stattg");
  if (uint16_t rc = cmd.start(argc, argv, kStattgParms, kStattgOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(stattg_show_status(ctx, argv[1], cmd.parm(0), cmd.option("F")));
}
