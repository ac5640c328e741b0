// What every step of the scheduler uses: the fatal stop and the lookups of
// a target in the target control table (by exact name, first match).
#include <cstring>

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

uint16_t sh_find_tgt_idx(CO_CTX ctx, const char* name, uint16_t* index) {
  SH_TCF* tcf = sh_tws(ctx)->tcf;
  if (name == nullptr || name[0] == '\0') return SR_NO_TARGET;
  if (tcf == nullptr) {
    co_log2(ctx, KVXCO005E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", "sh_find_tgt_idx", "mora/mrxshsch", 1926);
    co_exit_immediate(CO_EXIT_FATAL);
  }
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
