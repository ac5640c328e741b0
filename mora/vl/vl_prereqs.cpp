// The prerequisites of an install request's change files: the software ones
// (other change files that must be on the target, or stand earlier in the
// same request) and the hardware ones (conditions on the target's hardware
// parameters, looked up in its configuration record and then in its
// hardware record). The check stops at the first file that fails.
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/vl.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"

namespace {

// The status byte of a CM status record is read in two parts: the low four bits hold the state
// that satisfies() compares, bit 0x40 is a flag of its own.
constexpr uint8_t kStateMask = 0x0F;
constexpr uint8_t kBackLevel = 0x40;

// The upper bits are masked off here, so a back-level file can still pass. vl_evaluate_swp
// therefore tests kBackLevel separately before it accepts the state.
bool satisfies(uint8_t state) {
  switch (state & kStateMask) {
    case CM_I_R_ACTIVE: case CM_I_NR_ACTIVE: case CM_I_R_INACTIVE: case CM_I_NR_INACTIVE: case CM_DISCOVERED:
      return true;
    default: return false;
  }
}

const char* op_text(uint16_t op) {
  if (op == HW_OP_GE) return ">=";
  if (op == HW_OP_GT) return ">";
  if (op == HW_OP_LE) return "<=";
  if (op == HW_OP_LT) return "<";
  if (op == HW_OP_EQ) return "==";
  return "!=";
}

// Decimal digits with at most one point, stepped as multibyte characters.
bool numeric(const char* s) {
  std::mbstate_t state{};
  int points = 0;
  for (const char* p = s; *p;) {
    wchar_t wc = 0;
    const size_t len = std::mbrtowc(&wc, p, MB_CUR_MAX, &state);
    // An invalid (-1) or incomplete (-2) sequence makes the value text. Both codes are huge size_t
    // values, so p must not be advanced by them.
    if (len == 0 || len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2)) return false;
    if (wc == L'.') {
      if (++points > 1) return false;
    } else if (wc < L'0' || wc > L'9') {
      // A sign or a letter ends up here too: "-5" and "16MB" are compared as text.
      return false;
    }
    p += len;
  }
  return true;
}

// The operator is tested as a set of bits against the sign of "have compared with want". For have
// 8 and want 16 the sign is -1, so only an operator sharing a bit with LT or NE passes.
bool meets(int sign, uint16_t op) {
  if (sign < 0) return (op & (HW_OP_LT | HW_OP_NE)) != 0;
  if (sign > 0) return (op & (HW_OP_GT | HW_OP_NE)) != 0;
  return (op & HW_OP_EQ) != 0;
}

// The prerequisite buffers of one file, freed on every path.
template <typename Rec>
std::unique_ptr<Rec[]> records(uint16_t n) {
  // A count of 0 still allocates one record, so a null result means that memory ran out and the
  // caller can report it as a system error.
  return std::unique_ptr<Rec[]>(new (std::nothrow) Rec[n ? n : 1]);
}

// Fills the refusal's outputs but logs nothing; the callers log their own message first.
uint32_t file_failed(uint32_t* sense, dc_glob* failing, const dc_glob& file) {
  *failing = file;
  *sense = VL_SENSE_PREREQ;
  return VL_CHK_PREREQS;
}

// The hardware prerequisites of one file against the target's two lists:
// 0 passes, else the file is refused (and logged).
uint32_t hardware(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                  DB_TARGET_CONFIG** tgtcfg_slot, const dc_glob& file, const HW_PREREQ* pre, uint16_t n) {
  if (uint32_t rc = vl_get_tgtcfg(ctx, request, sense, tgtcfg_slot, VL_CHK_PREREQS)) return rc;
  const DB_TARGET_CONFIG& cfg = **tgtcfg_slot;
  auto hw = std::make_unique<DB_TARGET_HW>();
  const std::string target = vl::text(cfg.fixed.target_name);
  const char* key = target.c_str();
  const uint16_t read = db_get(ctx, DB_THW, 1, &key, hw.get(), sizeof *hw);
  // A target without a hardware record is treated as having an empty list, so each lookup in it
  // answers 1, not found.
  if (read == DBE_NOT_FOUND) hw->num_hw = 0;
  else if (read != 0) return vl::sys_error(ctx, 16, read);
  // The stored counts are capped at the array size, so a larger count in a record cannot lead the
  // search past the arrays.
  const uint16_t cfg_n = std::min<uint16_t>(cfg.num_hw, DB_MAX_HW_PARMS);
  const uint16_t hw_n = std::min<uint16_t>(hw->num_hw, DB_MAX_HW_PARMS);
  for (uint16_t i = 0; i < n; ++i) {
    uint16_t rc = vl_hard_chk(ctx, &pre[i], cfg.hw, cfg_n, request->type);
    // The hardware record is asked only when the configuration lacks the name (1). A parameter
    // found there with a failing value (2) is final: 8 in the configuration against ">= 16"
    // refuses the file even if the hardware record says 32.
    if (rc == 1) rc = vl_hard_chk(ctx, &pre[i], hw->hw, hw_n, request->type);
    if (rc == 0) continue;
    co_log_corr(ctx, rc == 1 ? KVXVL002E : KVXVL037E, "%s|%s|%s|%s", vl::text(pre[i].name).c_str(),
               vl::dotted(ctx, &file).c_str(), target.c_str(), vl::req_text(ctx, request->type).c_str());
    return file_failed(sense, failing, file);
  }
  return 0;
}

// Both kinds of prerequisites of file `b` of the request.
uint32_t one_file(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                  DB_TARGET_CONFIG** tgtcfg_slot, const cat_entry* cats, VL_CFDATA& cf, uint16_t b) {
  const dc_glob& file = cats[b].glob;
  const std::string type = vl::req_text(ctx, request->type);
  const uint16_t n_sw = cf.handle.swp_count, n_hw = cf.handle.hwp_count;
  auto sw = records<SW_PREREQ>(n_sw);
  if (!sw) return vl::sys_error(ctx, 21, 0);
  auto hw = records<HW_PREREQ>(n_hw);
  if (!hw) return vl::sys_error(ctx, 15, 0);
  const uint16_t sw_read = n_sw ? cc_read_sw_pre(ctx, &cf.handle, sw.get()) : 0;
  if (sw_read != 0) {
    co_log_corr(ctx, KVXVL009E, "%ld|%s|%s", static_cast<long>(sw_read), vl::dotted(ctx, &file).c_str(), type.c_str());
    return file_failed(sense, failing, file);
  }
  if (uint32_t rc = vl_evaluate_swp(ctx, request, n_sw, b, cats, sw.get(), failing, sense)) return rc;
  // Leaving here spares files without hardware prerequisites the reads of the target's
  // configuration and hardware records.
  if (n_hw == 0) return 0;
  if (const uint16_t hw_read = cc_read_hw_pre(ctx, &cf.handle, hw.get())) {
    co_log_corr(ctx, KVXVL011E, "%ld|%s|%s", static_cast<long>(hw_read), vl::dotted(ctx, &file).c_str(), type.c_str());
    return file_failed(sense, failing, file);
  }
  return hardware(ctx, request, sense, failing, tgtcfg_slot, file, hw.get(), n_hw);
}

}  // namespace

// Request types other than the two installs pass unchecked. vl_get_cfdata must come first: it
// fills the two slots, whose entry b belongs to the same file b in the loop.
uint32_t vl_chk_prerqsts(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                         DB_TARGET_CONFIG** tgtcfg_slot, cat_entry** cat_slot, VL_CFDATA** cf_slot) {
  CO_TRACE_FUNCTION(ctx);
  if (request->type != Q_INSTALL_REQ && request->type != Q_SINSTALL_REQ) return 0;
  if (uint32_t rc = vl_get_cfdata(ctx, request, sense, failing, cat_slot, cf_slot, VL_CHK_PREREQS)) return rc;
  const uint16_t n = vl::n_files(ctx, request);
  for (uint16_t b = 0; b < n; ++b)
    if (uint32_t rc = one_file(ctx, request, sense, failing, tgtcfg_slot, *cat_slot, (*cf_slot)[b], b)) return rc;
  return 0;
}

uint32_t vl_evaluate_swp(CO_CTX ctx, const QUEUE_ENTRY* request, uint16_t count, uint16_t b, const cat_entry* cats,
                         const SW_PREREQ* pre, dc_glob* failing, uint32_t* sense) {
  CO_TRACE_FUNCTION(ctx);
  const std::string target = vl::text(request->destination);
  for (uint16_t i = 0; i < count; ++i) {
    const dc_glob& name = pre[i].global_name;
    bool earlier = false;
    // Only files in front of b count as earlier: for b = 2 these are entries 0 and 1, and file 0
    // has none. The whole dc_glob is compared, token offsets included.
    for (uint16_t j = 0; j < b && !earlier; ++j) earlier = std::memcmp(&cats[j].glob, &name, sizeof name) == 0;
    if (earlier) continue;
    CM_STATUS cms;
    CMS_KEY key{target.c_str(), &name};
    const uint16_t read = db_get(ctx, DB_CMS, 2, &key, &cms, sizeof cms);
    if (read != 0 && read != DBE_NOT_FOUND) return vl::sys_error(ctx, 22, read);
    // cms is filled only when the read returned 0, so each use of its status is guarded by that
    // test.
    const bool back_level = read == 0 && (cms.status & kBackLevel);
    if (read == 0 && !back_level && satisfies(cms.status)) continue;
    *failing = cats[b].glob;
    // KVXVL010E covers both a missing status record and a state that does not satisfy; back level
    // has its own message.
    co_log_corr(ctx, back_level ? KVXVL001E : KVXVL010E, "%s|%s|%s", vl::dotted(ctx, &name).c_str(),
               vl::dotted(ctx, &cats[b].glob).c_str(), vl::req_text(ctx, request->type).c_str());
    *sense = VL_SENSE_PREREQ;
    return VL_CHK_PREREQS;
  }
  return 0;
}

// Returns 0 when the prerequisite is met, 1 when no parameter has its name and 2 when the value
// fails. The first parameter of that name decides; later duplicates are not looked at.
uint16_t vl_hard_chk(CO_CTX ctx, const HW_PREREQ* pre, const DB_HW_PARM* parms, uint16_t count, uint16_t type) {
  CO_TRACE_FUNCTION(ctx);
  const std::string name = vl::text(pre->name);
  for (uint16_t i = 0; i < count; ++i)
    if (vl::text(parms[i].name) == name) return co_trc_fn_.ret(vl_check_hw(ctx, &parms[i], pre, type) ? 0 : 2);
  return co_trc_fn_.ret(1);
}

// Returns 1 when the condition holds and 0 when it does not, which vl_hard_chk turns into its 0
// and 2. A failure is logged here with both values, before hardware() logs the refusal of the
// file.
uint16_t vl_check_hw(CO_CTX ctx, const DB_HW_PARM* parm, const HW_PREREQ* pre, uint16_t type) {
  CO_TRACE_FUNCTION(ctx);
  const std::string have = vl::text(parm->value), want = vl::text(pre->value);
  // Both values must be numeric to be compared as numbers. As numbers 8 is below 16, while as text
  // "8" would normally sort after "16".
  const bool number = numeric(have.c_str()) && numeric(want.c_str());
  int sign = 0;
  if (number) {
    const double p = std::strtod(have.c_str(), nullptr), r = std::strtod(want.c_str(), nullptr);
    sign = p < r ? -1 : p > r ? 1 : 0;
  } else {
    // The order follows the current locale's collation, and meets() uses only the sign of the
    // result.
    sign = std::strcoll(have.c_str(), want.c_str());
  }
  if (meets(sign, pre->op)) return co_trc_fn_.ret(1);
  co_log_corr(ctx, number ? KVXVL016E : KVXVL017E, "%s|%s|%s|%s|%s", vl::text(parm->name).c_str(), want.c_str(),
             have.c_str(), op_text(pre->op), vl::req_text(ctx, type).c_str());
  return co_trc_fn_.ret(0);
}
