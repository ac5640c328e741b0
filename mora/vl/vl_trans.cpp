// The CM status transitions an update-CM request may ask for: from the state
// stored for the destination and the change file to the requested one, and
// the operation (request type) that move stands for.
//
// States 0 to 12 (CM_NONE .. CM_DIST_PEND); the answer is a request type
// (1 install, 2 remove, 3 accept, 8 delete, 9 store, 13 uninstall),
// VL_TRNS_ALREADY (254) or VL_TRNS_REFUSED (255). A state above 12 has no
// row or column.
//
//   old \ new   0   1   2   3   4   5   6   7   8   9  10  11  12
//   0         254   -   1   1   1   1   -   -   1   1   1   9   -
//   1           2   -   1   1   1   1   -   -   1   1   1   9   -
//   2           2   -  254  3   -   -   2  13   1   -   -   -   -
//   3          13   -   -  254  -   -   -  13   -   1   -   -   -
//   4           2   -   -   -  254  3   2  13   -   -   -   -   -
//   5          13   -   -   -   -  254  -   -   -   -   -   -   -
//   6           -   -   -   -   -   -  254 13   -   -   -   -   -
//   7           -   -   -   -   -   -   -  254  -   -   -   -   -
//   8           2   -   -   -   -   -   2  13  254  3   -   -   -
//   9          13   -   -   -   -   -   -  13   -  254  -   -   -
//   10         13   -   -   -   -   -   -   -   -   -  254  -   -
//   11          8   -   1   1   1   1   -   -   1   1   1  254  -
//   12          8   -   1   1   1   1   -   -   1   1   1   9   -
// (- refused). 1 to 1 and 12 to 12 are refused, not "already there".
#include <array>

#include "mora/co/log.h"
#include "mora/co/msg/vl.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"

namespace {

// Both indexes of kMatrix must stay below this. The lookup itself checks nothing, so
// vl_chk_allwd_trns tests the old and the new state first.
constexpr uint8_t kStates = 13;
constexpr uint16_t A = VL_TRNS_ALREADY, R = VL_TRNS_REFUSED;
// Rows are the stored state and columns the requested one, so the order of the indexes matters:
// kMatrix[2][3] is 3, an accept, while kMatrix[3][2] is a refusal. A changed cell needs the same
// change in the table at the top.
constexpr std::array<std::array<uint16_t, kStates>, kStates> kMatrix{{
    {A, R, 1, 1, 1, 1, R, R, 1, 1, 1, 9, R},
    {2, R, 1, 1, 1, 1, R, R, 1, 1, 1, 9, R},
    {2, R, A, 3, R, R, 2, 13, 1, R, R, R, R},
    {13, R, R, A, R, R, R, 13, R, 1, R, R, R},
    {2, R, R, R, A, 3, 2, 13, R, R, R, R, R},
    {13, R, R, R, R, A, R, R, R, R, R, R, R},
    {R, R, R, R, R, R, A, 13, R, R, R, R, R},
    {R, R, R, R, R, R, R, A, R, R, R, R, R},
    {2, R, R, R, R, R, 2, 13, A, 3, R, R, R},
    {13, R, R, R, R, R, R, 13, R, A, R, R, R},
    {13, R, R, R, R, R, R, R, R, R, A, R, R},
    {8, R, 1, 1, 1, 1, R, R, 1, 1, 1, A, R},
    {8, R, 1, 1, 1, 1, R, R, 1, 1, 1, 9, R},
}};

// Where the update-CM data keeps what is read here.
constexpr size_t kReservedOff = 8;   // bytes 1928 to 1930

bool is_installed(uint8_t state) {
  switch (state) {
    case 2: case 3: case 4: case 5: case 8: case 9: case 10: return true;
    default: return false;
  }
}

// Depends only on the two states, not on the caller's force argument. A move the matrix allows can
// therefore carry the mark too: from CM_DISTRIBUTED to state 2 is an ordinary install and is still
// marked.
uint16_t forced_mark(uint8_t old_state, uint8_t new_state) {
  const bool forced = ((old_state == CM_DISTRIBUTED || old_state == CM_DIST_PEND) && is_installed(new_state)) ||
                      (old_state == CM_I_R_ACTIVE && new_state == CM_I_R_REBOOT) ||
                      (old_state == CM_I_NR_ACTIVE && new_state == CM_I_NR_REBOOT);
  return forced ? VL_FORCED_UPDATE : 0;
}

// What a forced move stands for where the matrix refuses it.
uint16_t forced_type(uint8_t old_state, uint8_t new_state) {
  if (new_state == CM_NONE || new_state == CM_UI_INACTIVE) {
    // The way out depends on what is stored: 6 to 0 becomes a remove, 7 to 0 an uninstall.
    switch (old_state) {
      case 1: case 2: case 4: case 6: case 8: return Q_REMOVE_REQ;
      case 3: case 5: case 7: case 9: case 10: return Q_UNINSTALL_REQ;
      case 11: case 12: return Q_DELETE_REQ;
      default: return R;
    }
  }
  if (is_installed(new_state)) return Q_INSTALL_REQ;
  if (new_state == CM_R_INACTIVE) return Q_REMOVE_REQ;
  if (new_state == CM_DISTRIBUTED) return QE_TYPE_STORE;
  return R;
}

}  // namespace

// A result of 1 means that the matrix was consulted, not that the move is allowed: a refused move
// also returns 1, with VL_TRNS_REFUSED in *req_type. The returns of 0 after a failed lookup or the
// class check leave *req_type unwritten, so a caller must look at the result before reading it.
uint32_t vl_chk_allwd_trns(CO_CTX ctx, const QUEUE_ENTRY* request, uint16_t force, uint16_t* forced_mark_out,
                           uint16_t* req_type) {
  CO_TRACE_FUNCTION(ctx);
  vl_ver_reg(ctx);
  *forced_mark_out = 0;
  const uint8_t new_state = request->type_data[vl::kNewStateOff];
  const dc_glob* name = &request->dc_names.stored_name.glob;

  cat_entry cat{};
  uint16_t rc = fs_match_name(ctx, name, &cat);
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_VL, "vl_chk_allwd_trns", "fs_match_name return code: %x ", rc);
    co_log2(ctx, KVXVL133E, nullptr, CO_MSG_LOG, nullptr, "%x", rc);
    return 0;
  }
  const std::string dotted = vl::dotted(ctx, name);
  // The class is in the upper 16 bits of obj_type. An object outside the software class can only
  // be moved to CM_NONE or CM_DISTRIBUTED, and force does not lift this because the test comes
  // before it is looked at.
  if ((cat.obj_type & 0xFFFF0000u) != CLASS_SOFTWARE && new_state != CM_NONE && new_state != CM_DISTRIBUTED) {
    co_log2(ctx, KVXVL132E, nullptr, CO_MSG_LOG, nullptr, "%s", dotted.c_str());
    return 0;
  }
  // The bytes from kReservedOff up to, but not including, the new state must be zero. This refusal
  // writes no log message.
  for (size_t i = kReservedOff; i < vl::kNewStateOff; ++i) {
    if (request->type_data[i] != 0) {
      *req_type = R;
      return 0;
    }
  }

  CM_STATUS cms{};
  // The key holds a pointer into this string, so it needs a named variable that lives until db_get
  // has returned.
  const std::string dest = vl::text(request->destination);
  CMS_KEY key{dest.c_str(), name};
  rc = db_get(ctx, DB_CMS, 2, &key, &cms, sizeof cms);
  // A missing record is no error: the destination simply has no status for this file yet, and the
  // move starts from CM_NONE.
  if (rc != 0 && rc != DBE_NOT_FOUND) {
    co_trc2(ctx, 2, TRC_VL, "vl_chk_allwd_trns", "ERROR - db_get in extracting the old cm status ");
    co_log2(ctx, KVXVL133E, nullptr, CO_MSG_LOG, nullptr, "%x", rc);
    return 0;
  }
  // The state is the low four bits of the status byte, so 0x25 gives 5. The mask still lets 13 to
  // 15 through, which is why the old state is range-checked as well as the requested one.
  const uint8_t old_state = rc == 0 ? cms.status & 0x0F : CM_NONE;
  if (old_state >= kStates || new_state >= kStates) {
    *req_type = R;
    co_log2(ctx, KVXVL132E, nullptr, CO_MSG_LOG, nullptr, "%s", dotted.c_str());
    return 0;
  }

  *req_type = kMatrix[old_state][new_state];
  *forced_mark_out = forced_mark(old_state, new_state);
  // Force replaces a refusal and nothing else: 2 to 2 stays VL_TRNS_ALREADY and an allowed move
  // keeps its matrix type.
  if (force != 0 && *req_type == R) *req_type = forced_type(old_state, new_state);
  // Tested again because forced_type can refuse too.
  if (*req_type == R) {
    co_trc2(ctx, 2, TRC_VL, "vl_chk_allwd_trns", "Invalid transition from old to the new cm status");
    co_log2(ctx, KVXVL132E, nullptr, CO_MSG_LOG, nullptr, "%s", dotted.c_str());
  }
  return 1;
}
