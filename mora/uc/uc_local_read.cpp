// The local change-file reader (uc_local.h): a change file read through
// kvxcc's readers into a cleared record, the arrays sized by the file's
// counts, then the type's driver part.
#include <algorithm>
#include <cstring>

#include "mora/cc/cc_dys.h"
#include "mora/cc/cc_prd.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/db/db_rc.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_proftab.h"

namespace {

// Types without a profile that are still read: the general types of the
// older systems.
constexpr uint16_t kReadableTypes[] = {2, 4, 5, 13};  // OrlaneGEN, DOSGEN, WINGEN, WNTGEN

// Indexes cf_type_table without a range test, so check_type must have refused any type from
// UC_CF_TYPES up before it calls this.
bool readable(uint16_t cftype) {
  return cf_type_table[cftype].profile_type != 0 ||
         std::find(std::begin(kReadableTypes), std::end(kReadableTypes), cftype) != std::end(kReadableTypes);
}

// On failure `array` is left null and 24833 is returned; what earlier calls allocated stays in the
// record until uc_read_local clears it.
template <class T>
uint16_t allocate(CO_CTX ctx, T*& array, uint32_t bytes, const char* label) {
  array = uc_alloc<T>(ctx, bytes, label);
  return array != nullptr ? 0 : UC_ERR_NO_MEMORY;
}

// One record array: the record's capacity grows to the file's count, the
// array is allocated and read.
template <class T>
uint16_t read_array(CO_CTX ctx, cfhandle* h, uint16_t& capacity, uint16_t count, T*& array, const char* label,
                    uint16_t (*reader)(CO_CTX, cfhandle*, T*)) {
  // A count of 0 leaves the capacity and the array pointer as they were, so a section the file
  // does not have costs no allocation.
  if (count == 0) return 0;
  // The capacity only grows: 10 in the record and 3 in the file allocate room for 10, while 0 and
  // 3 allocate room for 3.
  capacity = std::max(capacity, count);
  if (uint16_t rc = allocate(ctx, array, uint32_t{capacity} * sizeof(T), label)) return rc;
  return reader(ctx, h, array);
}

uint16_t read_sections(CO_CTX ctx, cfhandle* h, cf_summary* cf) {
  const CF_ENVELOPE& env = cf->envelope;
  if (uint16_t rc = read_array(ctx, h, cf->swp_count, env.numswprereqs, cf->swp, "UC_RCF_SWP", cc_read_sw_pre))
    return rc;
  if (uint16_t rc = read_array(ctx, h, cf->hwp_count, env.numhwprereqs, cf->hwp, "UC_RCF_HWP", cc_read_hw_pre))
    return rc;
  if (uint16_t rc = read_array(ctx, h, cf->rdir_count, env.numremotedirs, cf->rdir, "UC_RCF_RDIR", cc_read_rem_dir))
    return rc;
  if (uint16_t rc = read_array(ctx, h, cf->tok_count, env.numdeftokens, cf->tok, "UC_RCF_TOK", cc_read_tokens))
    return rc;
  if (env.productslen != 0)
    if (uint16_t rc = cc_read_products(ctx, h, &cf->products)) return rc;
  if (env.cond_length != 0) {
    if (uint16_t rc = allocate(ctx, cf->cond, env.cond_length + 1u, "UC_RCF_COND")) return rc;
    // At least one length is allocated even when the condition has no lines: 3 lines take 6 bytes,
    // 0 lines take 2.
    if (uint16_t rc = allocate(ctx, cf->cond_lens, std::max(2u * env.cond_lines_num, 2u), "UC_COND_LN")) return rc;
    if (uint16_t rc = cc_read_condition(ctx, h, cf->cond, cf->cond_lens)) return rc;
  }
  if (env.dys_length != 0) return cc_read_dyn_sec(ctx, h, &cf->dys);
  return 0;
}

uint16_t reader_code(uint16_t rc) {
  if (rc == CO_RC_FILE_NOT_FOUND) return UC_ERR_NOT_FOUND;
  if (rc == DBE_DISK_FULL) return UC_ERR_DISK_FULL;
  return rc;
}

// Opens the file; a file of the older format is recognised and refused.
uint16_t open_file(CO_CTX ctx, const char* name, const char* shown, cfhandle* h, CF_ENVELOPE* env) {
  // Only a signature error leads to the second open below; success and every other failure are
  // answered here.
  uint16_t rc = cc_open(ctx, name, CO_O_RDONLY | CO_O_DENYWR, CC_OPEN_READ, shown, h, env);
  if (rc != CC_ERR_SIGNATURE) return reader_code(rc);
  // The older format's synthetic envelope must not reach the record.
  CF_ENVELOPE older{};
  rc = cc_open_qlon2_cf(ctx, name, CO_O_RDONLY | CO_O_DENYWR, CC_OPEN_READ, shown, h, &older);
  if (rc != 0) return reader_code(rc);
  // The second open serves only to recognise the format. The handle has to be closed here, because
  // uc_read_local returns without closing when this function fails.
  cc_close(ctx, h);
  co_log2(ctx, KVXUC233E, nullptr, CO_MSG_LOG, nullptr, "%s", shown);
  return UC_ERR_OLD_FORMAT;
}

uint16_t check_type(CO_CTX ctx, uint16_t cftype, const char* shown) {
  // The range test comes first, since readable() and the name lookup below both index the type
  // table with this value.
  if (cftype >= UC_CF_TYPES) {
    co_log2(ctx, KVXUC030E, nullptr, CO_MSG_LOG, nullptr, "%d|%s", cftype, shown);
    return UC_ERR_BAD_CFTYPE;
  }
  if (readable(cftype)) return 0;
  const cf_type_entry& type = cf_type_table[cftype];
  // The built-in type name goes into the message when the spelling flag asks for it or when
  // nls_name is empty.
  const bool builtin = (uc_spelling_flags(ctx) & UC_SPELL_READ_BUILTIN) || type.nls_name[0] == '\0';
  co_log2(ctx, KVXUC031E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", cftype, builtin ? type.name : type.nls_name,
          shown);
  return UC_ERR_NO_READER;
}

// The type is checked before any section is read, so a refused file allocates nothing and the
// table index below is in range. Each driver hook is optional; a type without read_drv ends with 0
// after its common sections.
uint16_t read_all(CO_CTX ctx, cfhandle* h, cf_summary* cf, uint16_t verbose, const char* shown,
                  uc_progress_fn progress, uint16_t start, uint16_t end) {
  if (uint16_t rc = check_type(ctx, cf->envelope.cftype, shown)) return rc;
  if (uint16_t rc = read_sections(ctx, h, cf)) return rc;
  const cf_type_entry& type = cf_type_table[cf->envelope.cftype];
  if (type.open_drv) type.open_drv(ctx, h);
  if (type.new_drv) type.new_drv(ctx, cf);
  return type.read_drv ? type.read_drv(ctx, h, cf, verbose, progress, start, end) : 0;
}

}  // namespace

uint16_t uc_read_local(CO_CTX ctx, const char* name, cf_summary* cf, uint16_t verbose, const char* log_name,
                       uc_progress_fn progress, uint16_t start, uint16_t end) {
  uc_ver_reg(ctx);
  read_keywords(ctx);
  const char* shown = log_name != nullptr ? log_name : name;
  cfhandle h{};
  // Marks the handle as having no file until cc_open fills it in.
  h.handle = -1;
  if (uint16_t rc = open_file(ctx, name, shown, &h, &cf->envelope)) return rc;
  // The code of read_all is the one returned; cc_close cannot replace it. Any failure, even in the
  // driver part, drops the arrays already read.
  const uint16_t rc = read_all(ctx, &h, cf, verbose, shown, progress, start, end);
  cc_close(ctx, &h);
  if (rc != 0) clear_arrays(ctx, cf);
  const uint16_t t = cf->envelope.cftype;
  // Runs after failures too, so the driver's handle state is released on both ways out. The range
  // test is needed because read_all also returns here for a type that check_type refused.
  if (t < UC_CF_TYPES && cf_type_table[t].close_drv) cf_type_table[t].close_drv(ctx, &h);
  return rc;
}
