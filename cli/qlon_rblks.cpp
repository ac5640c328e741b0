// The cache of request-block buffers: one buffer per kind of block, made on
// first use and kept to the end of the task (task memory, released by the
// task end), and the five blocks kept inline (ON, OF, DT, PW and the start
// block of the interactive session).
#include <cstring>

#include "cli/qlon_int.h"
#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_request.h"

namespace {

struct KindRow {
  const char* tag;
  uint16_t length;
};
// In the order of Rblk.
constexpr KindRow kKinds[] = {
    {"rblk_qc", 2572},         {"rblk_sr", RB_SR_BLOCK_LEN}, {"rblk_qe_req", 4271},     {"rblk_qe_subreq", 10251},
    {"rblk_qe_tc", 21771},     {"rblk_ae_tc", 21767},      {"rblk_le_tcfp", 4481},     {"rblk_le_tc", 29696},
    {"rblk_qe_thw", 20851},    {"rblk_rt", 156},           {"rblk_qe_prm", 29696},     {"rblk_de", 264},
    {"rblk_qe_tg", 29696},     {"rblk_le_tg", 29696},      {"rblk_ae_tg", 29696},      {"rblk_ac", 2500},
    {"rblk_dc", 108},          {"rblk_lc", 29696},         {"rblk_cf", 28},            {"rblk_qe_cfg", 5035},
    {"rblk_ae_cfg", 5031},     {"rblk_tr", 100},           {"rblk_ql", 29696},         {"rblk_dq", 29696},
    {"rblk_mq", 132},          {"rblk_mc", 32},            {"rblk_le_cms", 29696},     {"rblk_qe_tgs", 112},
    {"rblk_hl", 106},          {"rblk_gg", 104},           {"rblk_le_rhqe", 29696},    {"rblk_le_reqs", 29696},
    {"rblk_le_sub_reqs", 29696}, {"rblk_le_srv_reqs", 29696}, {"rblk_le_trg_reqs", 29696}, {"rblk_ae_udef", 1279},
    {"rblk_qe_udef", 1283},    {"rblk_qe_aprf", 75},       {"rblk_ae_ak", 2475},       {"rblk_prg", 116},
    {"rblk_ae_aprf", 71},      {"rblk_qe_sht", 29696},     {"rblk_le_dtg", 29696},
};
static_assert(std::size(kKinds) == static_cast<size_t>(Rblk::count));

constexpr uint16_t kRcNoMemory = 87;

}  // namespace

uint16_t clim_alloc_rblks(CO_CTX ctx) {
  TWS* tws = tws_of(ctx);
  if (tws->rblks != nullptr) return 0;
  auto* cache = static_cast<ClimRblks*>(co_malloc(ctx, sizeof(ClimRblks), CO_TSKMEM, "clim_rblks"));
  if (cache == nullptr) {
    CL_TRC(ctx, 1, "clim_alloc_rblks", "Fail alloc");
    return CLIM_ERROR(ctx, kRcNoMemory);
  }
  std::memset(cache, 0, sizeof *cache);
  tws->rblks = cache;
  tws->clim_rblks = 1;
  return 0;
}

uint16_t clim_block_len(Rblk kind) { return kKinds[static_cast<int>(kind)].length; }

uint8_t* clim_block(CO_CTX ctx, Rblk kind) {
  const char* fn = "clim_block";
  if (clim_alloc_rblks(ctx) != 0) return nullptr;
  const KindRow& row = kKinds[static_cast<int>(kind)];
  uint8_t*& slot = tws_of(ctx)->rblks->kind[static_cast<int>(kind)];
  if (slot != nullptr) return slot;
  CL_TRC(ctx, 3, fn, "Allocating memory for %s", row.tag);
  slot = static_cast<uint8_t*>(co_malloc(ctx, row.length, CO_TSKMEM, row.tag));
  if (slot == nullptr) {
    CL_TRC(ctx, 1, fn, "Failed alloc %s", row.tag);
    CLIM_ERROR(ctx, kRcNoMemory);
  }
  return slot;
}

void clim_fill_header(CO_CTX ctx, uint8_t* block, uint16_t code, uint16_t length) {
  namespace bytes = co::bytes;
  std::memset(block, 0, length);
  const RBAPI_HANDLE& h = tws_of(ctx)->rbapi_handle;
  bytes::store16le(block + RB_OFF_CODE, code);
  bytes::store16le(block + RB_OFF_LENGTH, length);
  bytes::store32le(block + RB_OFF_HANDLE, h.rbh);
  bytes::store32le(block + RB_OFF_CONN_HANDLE, h.rbx);
}
