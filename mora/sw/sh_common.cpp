// What every step of the scheduler uses: the fatal stop and the lookups of
// a target in the target control table (by exact name, first match).
//
// A lookup walks the table, except while a ShTargetIndex of the task's
// thread is in force: a pass over many entries (the schedule list's
// rebuild) then finds each name in an index of the table made once. A
// name found there is checked against the table; one not found is looked
// for in the table again when the table has grown since.
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/trace.h"
#include "mora/sw/sh.h"

void sh_log_and_abort(CO_CTX ctx, uint32_t point, uint32_t value) {
  co_log2(ctx, KVXSH061E, nullptr, CO_MSG_LOG, nullptr, "%ld|%lx", static_cast<long>(point),
          static_cast<unsigned long>(value));
  co_exit_immediate(CO_EXIT_FATAL);
}

namespace {

std::string_view name_of(const char* name) { return {name, strnlen(name, sizeof(TGT_CONFIG::targetname))}; }

}  // namespace

struct ShTargetIndex::Names {
  SH_TCF* tcf;
  uint32_t max_tgt;  // the table's count when the index was made
  std::unordered_map<std::string_view, uint16_t> first;
};

namespace {
thread_local const ShTargetIndex::Names* t_index = nullptr;

// The index's answer: 1 found (*index), 0 not in the table, -1 ask the table.
int indexed(SH_TCF* tcf, const char* name, uint16_t* index) {
  const ShTargetIndex::Names* names = t_index;
  if (names == nullptr || names->tcf != tcf) return -1;
  const auto hit = names->first.find(name_of(name));
  if (hit == names->first.end()) return names->max_tgt == tcf->max_tgt ? 0 : -1;
  if (hit->second >= tcf->max_tgt ||
      std::strncmp(sh_tgt(tcf, hit->second)->targetname, name, sizeof(TGT_CONFIG::targetname)) != 0)
    return -1;
  *index = hit->second;
  return 1;
}
}  // namespace

ShTargetIndex::ShTargetIndex(CO_CTX ctx) : names_(new Names{sh_tws(ctx)->tcf, 0, {}}), outer_(t_index) {
  SH_TCF* tcf = names_->tcf;
  if (tcf != nullptr) {
    names_->max_tgt = tcf->max_tgt;
    for (uint32_t i = 0; i < tcf->max_tgt; ++i)
      names_->first.emplace(name_of(sh_tgt(tcf, i)->targetname), static_cast<uint16_t>(i));
  }
  t_index = names_.get();
}

ShTargetIndex::~ShTargetIndex() { t_index = outer_; }

uint16_t sh_find_tgt_idx(CO_CTX ctx, const char* name, uint16_t* index) {
  SH_TCF* tcf = sh_tws(ctx)->tcf;
  if (name == nullptr || name[0] == '\0') return SR_NO_TARGET;
  if (tcf == nullptr) {
    co_log2(ctx, KVXCO005E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", "sh_find_tgt_idx", "mora/mrxshsch", 1926);
    co_exit_immediate(CO_EXIT_FATAL);
  }
  if (const int known = indexed(tcf, name, index); known >= 0) return known == 1 ? 0 : SR_NO_TARGET;
  for (uint32_t i = 0; i < tcf->max_tgt; ++i) {
    if (std::strncmp(sh_tgt(tcf, i)->targetname, name, sizeof(TGT_CONFIG::targetname)) == 0) {
      *index = static_cast<uint16_t>(i);
      return 0;
    }
  }
  return SR_NO_TARGET;
}

TGT_CONFIG* sh_find_target(CO_CTX ctx, const char* name) {
  uint16_t i = 0;
  if (sh_find_tgt_idx(ctx, name, &i) != 0) return nullptr;
  TGT_CONFIG* t = sh_tgt(sh_tws(ctx)->tcf, i);
  co_trc2(ctx, 4, TRC_SH, "sh_find_target", "%s curr_req %hu status_flags %hx", t->targetname, t->curr_req,
          t->status_flags);
  return t;
}
