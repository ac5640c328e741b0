// Selection of a change file's dynamic sections for this target and the
// merge of their procedure names (agent/cm_dynsec.h).
//
// Every section is read once with change-file access; a section whose
// condition holds is copied whole (header and parts) into an entry of the
// caller's list, so that the caller's list outlives the sections read here.
// Any failure stops the selection with status 2 in the CM result; what was
// selected before it stays in the list for the caller to free.
#include "agent/cm_dynsec.h"

#include <cstring>
#include <string>

#include "agent/cmdp.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr uint32_t kSensesDamaged = cm_senses(0x0838, 0x0024);
constexpr uint32_t kSensesEval = cm_senses(0x0838, 0x0064);
constexpr uint32_t kSensesNoMemory = cm_senses(0x0878, 0x0000);

// The condition tree of one section, freed on every path.
struct Tree {
  CO_CTX ctx;
  sf_tree_node* node = nullptr;
  ~Tree() {
    if (sf_tree_node* root = sf_find_root(ctx, node)) sf_delete_tree(ctx, root);
  }
};

// The list of sections as read from the file, freed on every path.
struct ReadList {
  CO_CTX ctx;
  DC_LIST list{};
  ~ReadList() { cc_free_dys_list(ctx, &list); }
};

// The target a condition is evaluated for: the name the base services hold
// for the task, which is the configured workstation name in a process that
// set none (the install driver runs in one of its own); the host's name
// only when the configuration names none either, since the host's name is
// not the agent's target name.
const char* eval_target(CO_CTX ctx) {
  co_get_target(ctx, nullptr, nullptr);
  char* target = co_tcb(ctx)->target;
  if (target[0] == '\0') co_gethostname(target, sizeof co_tcb(ctx)->target);
  return target;
}

template <typename T>
void copy_part(T* to, const T* from, size_t count) {
  if (count != 0) std::memcpy(to, from, count * sizeof(T));
}

// Appends a copy of `section` with its own parts to `out`.
uint16_t select_section(CO_CTX ctx, const dys_summary& section, DC_LIST* out, CM_RESULT* result) {
  dys_summary copy = section;
  if (uint16_t rc = cc_allocate_dys_summ(ctx, &copy); rc != 0) {
    cm_set_failed(result, kSensesNoMemory);
    return rc;
  }
  copy_part(copy.cond_lens, section.cond_lens, section.cond_lines_num);
  std::memcpy(copy.cond, section.cond, size_t{section.cond_length} + 1);
  copy_part(copy.swp, section.swp, section.numswprereqs);
  copy_part(copy.rdir, section.rdir, section.numremotedirs);
  copy_part(copy.mohs, section.mohs, section.nummohs);
  if (uint16_t rc = co_add_element(ctx, out, out->last, &copy, sizeof copy, CO_LIST_AFTER); rc != 0) {
    cc_clear_dys(ctx, &copy);
    cm_set_failed(result, kSensesDamaged);
    return rc;
  }
  return 0;
}

// Evaluates one section: 0 with `holds` set, or the code that stops the
// selection (logged, CM result set).
uint16_t evaluate_section(CO_CTX ctx, const dys_summary& section, const char* cf_name, bool* holds,
                          CM_RESULT* result) {
  const std::string name(section.name, strnlen(section.name, sizeof section.name));
  Tree tree{ctx};
  if (uint16_t rc = sf_parser(ctx, &tree.node, section.cond); rc != 0) {
    cm_set_failed(result, kSensesDamaged);
    co_log2(ctx, KVXCM627E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", cf_name, name.c_str());
    return rc;
  }
  const int16_t value = sf_evaluate_tree(ctx, sf_find_root(ctx, tree.node), eval_target(ctx), 0);
  co_trc2(ctx, 3, TRC_CM, "cm_build_dys_list", "section %s: condition %s gives %d", name.c_str(), section.cond,
          value);
  if (value == 0 || value == 1) {
    *holds = value == 1;
    return 0;
  }
  cm_set_failed(result, kSensesEval);
  co_log2(ctx, KVXCM628E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", cf_name, name.c_str());
  return static_cast<uint16_t>(value);
}

// Gives `slot` the name `offered` when it is still empty.
void take_if_empty(char (&slot)[256], const char (&offered)[256]) {
  if (slot[0] == '\0' && offered[0] != '\0') std::memcpy(slot, offered, sizeof slot);
}

}  // namespace

uint16_t cm_build_dys_list(CO_CTX ctx, cfhandle* cf, CM_RESULT* result, DC_LIST* list, const dc_glob* glob,
                           const CM_EVAL_CTX*) {
  char dotted[DC_GLOB_DOT_MAX + 8] = {};
  co_glob_to_dot(ctx, dotted, glob);
  *list = DC_LIST{};
  if (cf->dys_length == 0) return 0;
  ReadList read{ctx};
  if (uint16_t rc = cc_read_dyn_sec(ctx, cf, &read.list); rc != 0) {
    cm_set_failed(result, kSensesDamaged);
    return rc;
  }
  for (const DC_LIST_ELEMENT* e = read.list.first; e != nullptr; e = e->next) {
    const auto& section = *static_cast<const dys_summary*>(e->data);
    bool holds = false;
    if (uint16_t rc = evaluate_section(ctx, section, dotted, &holds, result); rc != 0) return rc;
    if (!holds) continue;
    if (uint16_t rc = select_section(ctx, section, list, result); rc != 0) return rc;
  }
  return 0;
}

void cm_find_procs(CO_CTX, CM_OP_PROCS_SET* ops, CM_REQ_PROCS* req, const DC_LIST* list) {
  for (const DC_LIST_ELEMENT* e = list->first; e != nullptr; e = e->next) {
    const auto& section = *static_cast<const dys_summary*>(e->data);
    if (req != nullptr) {
      take_if_empty(req->prereq_cmd, section.prereq_cmd);
      take_if_empty(req->postreq_cmd, section.postreq_cmd);
    }
    if (ops == nullptr) continue;
    const char(*offered[CM_OP_PROCS])[256] = {
        &section.pre_install,  &section.post_install,   &section.pre_remove,
        &section.post_remove,  &section.pre_accept,     &section.post_accept,
        &section.pre_uninstall, &section.post_uninstall, &section.pre_activate};
    for (int i = 0; i < CM_OP_PROCS; ++i) take_if_empty(ops->proc[i], *offered[i]);
  }
}
