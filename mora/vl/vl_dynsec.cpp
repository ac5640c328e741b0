// Conditions and dynamic sections of an install's change files: a change
// file may hold only for targets that meet its condition, and may carry
// sections (prerequisites, remote directories, objects) that apply only
// where their own condition holds. The check refuses a file whose
// condition fails the target, and an install of which nothing applies to
// the target; the prerequisites of each section that holds are checked as
// the file's own, and in export mode its remote directories are exported.
//
// Invariants:
//  1. Every condition text, line-length buffer, condition tree and section
//     list is released on every path (RAII guards).
//  2. A condition that cannot be read, parsed or evaluated is a system
//     error, never a refusal and never a pass.
#include <string>

#include "mora/cc/cc_dys.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sh.h"
#include "mora/co/msg/vl.h"
#include "mora/co/trace.h"
#include "mora/sf/kvxsf.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"

namespace {

// Everything of a change file is conditioned: its contents are its sections.
constexpr uint16_t kFullyConditioned = 2;

struct Tree {
  CO_CTX ctx;
  sf_tree_node* root = nullptr;
  ~Tree() {
    if (root) sf_delete_tree(ctx, root);
  }
};

struct Sections {
  CO_CTX ctx;
  DC_LIST list{};
  ~Sections() { cc_free_dys_list(ctx, &list); }
};

// The export of a satisfied section's directories: 0, or the check's
// refusal after the request's exports are undone.
uint32_t export_section(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, const dys_summary& s,
                        const std::string& file, const std::string& type) {
  VL_EXPORT_LIST list{s.rdir, s.numremotedirs};
  vl_export(ctx, request, sense, &list, type.c_str(), 0);
  if (*sense == 0) {
    co_log_corr(ctx, KVXSH282I, "%s|%s", file.c_str(), type.c_str());
    return 0;
  }
  if (*sense != VL_SENSE_EXPORT_MISSING && *sense != VL_SENSE_EXPORT_FAILED) return 0;
  co_log_corr(ctx, KVXSH283E, "%s|%s", file.c_str(), type.c_str());
  vl_unexport(ctx, request, sense);
  return VL_CHK_RDIR;
}

// The dynamic sections of file `b`: 0, or what ends the check. Clears
// *nothing_applies when a section holds.
uint32_t file_sections(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, const cat_entry* cats,
                       VL_CFDATA& cf, uint16_t b, const std::string& target, uint16_t export_mode,
                       bool* nothing_applies) {
  Sections sections{ctx};
  if (const uint16_t read = cc_read_dyn_sec(ctx, &cf.handle, &sections.list)) return vl::sys_error(ctx, 38, read);
  const std::string file = vl::dotted(ctx, &cats[b].glob), type = vl::req_text(ctx, request->type);
  for (const DC_LIST_ELEMENT* e = sections.list.first; e != nullptr; e = e->next) {
    const auto& s = *static_cast<const dys_summary*>(e->data);
    uint16_t holds = 0;
    if (uint32_t rc = vl_evaluate_cond(ctx, target.c_str(), &cf.env, &cf.handle, &holds, s.cond)) return rc;
    if (!holds) continue;
    *nothing_applies = false;
    if (s.numswprereqs != 0)
      if (uint32_t rc = vl_evaluate_swp(ctx, request, s.numswprereqs, b, cats, s.swp, failing, sense)) return rc;
    if (export_mode && s.numremotedirs != 0)
      if (uint32_t rc = export_section(ctx, request, sense, s, file, type)) return rc;
  }
  return 0;
}

}  // namespace

uint32_t vl_evaluate_cond(CO_CTX ctx, const char* target, const CF_ENVELOPE*, cfhandle* handle, uint16_t* satisfied,
                          const char* text) {
  CO_TRACE_FUNCTION(ctx);
  *satisfied = 0;
  // The envelope's own condition, read from the file: line lengths and the
  // text with room for its terminator (task memory comes cleared).
  co::TaskMemory lens(ctx, text ? 1 : 2u * handle->cond_lines_num + 2, "VLCONDLN", CO_TSKMEM);
  co::TaskMemory own(ctx, text ? 1 : uint32_t{handle->cond_length} + 1, "VLCONDTX", CO_TSKMEM);
  if (text == nullptr) {
    if (lens.get() == nullptr) return vl::sys_error(ctx, 33, 0);
    if (own.get() == nullptr) return vl::sys_error(ctx, 34, 0);
    if (cc_read_condition(ctx, handle, own.get<char>(), lens.get<uint16_t>()) != 0) return vl::sys_error(ctx, 35, 0);
    text = own.get<char>();
  }
  Tree tree{ctx};
  sf_tree_node* cursor = nullptr;
  const uint16_t parsed = sf_parser(ctx, &cursor, text);
  tree.root = sf_find_root(ctx, cursor);
  if (parsed != 0) return vl::sys_error(ctx, 36, 0);
  const int16_t holds = sf_evaluate_tree(ctx, tree.root, target, 0);
  if (holds != 0 && holds != 1) return vl::sys_error(ctx, 37, 0);
  *satisfied = static_cast<uint16_t>(holds);
  return 0;
}

uint32_t vl_chk_dyn_section(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                            DB_TARGET_CONFIG** tgtcfg_slot, cat_entry** cat_slot, VL_CFDATA** cf_slot,
                            uint16_t export_mode) {
  CO_TRACE_FUNCTION(ctx);
  if (request->type != Q_INSTALL_REQ && request->type != Q_SINSTALL_REQ) return 0;
  if (uint32_t rc = vl_get_cfdata(ctx, request, sense, failing, cat_slot, cf_slot, VL_CHK_DYN_SECTION)) return rc;
  if (uint32_t rc = vl_get_tgtcfg(ctx, request, sense, tgtcfg_slot, VL_CHK_DYN_SECTION)) return rc;
  const std::string target = vl::text((*tgtcfg_slot)->fixed.target_name);
  const std::string type = vl::req_text(ctx, request->type);
  const uint16_t n = vl::n_files(ctx, request);
  bool nothing_applies = true;
  for (uint16_t b = 0; b < n; ++b) {
    VL_CFDATA& cf = (*cf_slot)[b];
    if (cf.env.to_be_cut < kFullyConditioned) nothing_applies = false;
    if (cf.env.cond_length != 0) {
      uint16_t holds = 0;
      if (uint32_t rc = vl_evaluate_cond(ctx, target.c_str(), &cf.env, &cf.handle, &holds, nullptr)) return rc;
      if (!holds) {
        co_log_corr(ctx, KVXVL135E, "%s|%s|%s", type.c_str(), vl::dotted(ctx, &(*cat_slot)[b].glob).c_str(),
                   target.c_str());
        return VL_CHK_DYN_SECTION;
      }
    }
    if (cf.env.numdynsects == 0) continue;
    if (uint32_t rc = file_sections(ctx, request, sense, failing, *cat_slot, cf, b, target, export_mode,
                                    &nothing_applies))
      return rc;
  }
  if (!nothing_applies) return 0;
  co_log_corr(ctx, KVXVL136E, "%s|%s|%s", type.c_str(), vl::dotted(ctx, &(*cat_slot)[n - 1].glob).c_str(),
             target.c_str());
  *sense = VL_SENSE_NOTHING_APPLIES;
  return VL_CHK_DYN_SECTION;
}
