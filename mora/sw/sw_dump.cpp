// The scheduler's areas in the shared-area dump "croca.dmp": the target
// control table and the scheduler-DACA control area, printed with their
// field and flag names. Registered with the base library when this library
// is loaded. Like the rest of the dump it reads the areas without a lock.
#include <cstdio>
#include <cstring>
#include <utility>

#include "mora/co/croca.h"
#include "mora/co/dump.h"
#include "mora/sw/sw.h"

namespace {

constexpr struct {
  uint16_t bit;
  const char* name;
} kFlagNames[] = {
    {SH_WORK_PENDING, "WORK PENDING"},       {SH_RETRYING, "RETRYING"},
    {SH_TASK_ACTIVE, "TASK ACTIVE"},         {SH_TASK_COUNTED, "TASK COUNT INCREMENTED"},
    {SH_STS_TASK_COUNTED, "STS TASK COUNT INCREMENTED"}, {SH_TASK_WAITING, "TASK WAITING"},
    {SH_REPORTS_UPLOADED, "REPORTS_UPLOADED"}, {SH_CONN_WIN_OPEN, "CONN_WIN_OPEN"},
    {SH_ASYNC_COUNTED, "ASYNC TASK COUNT INCREMENTED"},
};

void window_time(FILE* f, const char* label, const mrx_time& t) {
  std::fprintf(f, "\t\t\t%-17s = %02u:%02u:%02u %s\n", label, t.hour, t.minute, t.second,
               t.zone == 0 ? "LOCAL" : "GMT");
}

void target_entry(FILE* f, uint32_t i, const TGT_CONFIG& t) {
  std::fprintf(f, "\t\ttgt_config[%lu]\n\t\t\ttargetname        = %.*s\n", static_cast<unsigned long>(i),
               static_cast<int>(strnlen(t.targetname, sizeof t.targetname)), t.targetname);
  window_time(f, "cm_window_start", t.cm_window_start);
  window_time(f, "cm_window_stop", t.cm_window_stop);
  window_time(f, "dstn_window_start", t.dstn_window_start);
  window_time(f, "dstn_window_stop", t.dstn_window_stop);
  std::fprintf(f, "\t\t\ttype              = %02X\n\t\t\tcurr_req          = %u\n", t.type, t.curr_req);
  std::fprintf(f, "\t\t\tstatus_flags      = %04X", t.status_flags);
  for (const auto& n : kFlagNames)
    if (t.status_flags & n.bit) std::fprintf(f, " %s", n.name);
  std::fprintf(f, "\n\t\t\tretry_timer       = %lu\n\t\t\theld_status       = %02X\n",
               static_cast<unsigned long>(t.retry_timer), t.held_status);
  std::fprintf(f, "\t\t\treq_count         = %u\n\t\t\tdial_failures     = %u\n", t.req_count, t.dial_failures);
}

void sched_areas(FILE* f) {
  char* base = reinterpret_cast<char*>(croca);
  if (base == nullptr) return;
  auto* tcf = reinterpret_cast<SH_TCF*>(&croca->sh_tcf_dim);
  std::fprintf(f, "\nScheduler Target Configuration Table\n\tsh_tcf\n\t\tdim     = %lu\n\t\tmax_tgt = %lu\n",
               static_cast<unsigned long>(tcf->dim), static_cast<unsigned long>(tcf->max_tgt));
  const uint32_t n = tcf->max_tgt < tcf->dim ? tcf->max_tgt : tcf->dim;
  for (uint32_t i = 0; i < n; ++i) target_entry(f, i, *sh_tgt(tcf, i));
  const auto* dc = reinterpret_cast<const DACA_CNTL*>(croca->daca_cntl);
  std::fprintf(f, "\nScheduler-DACA Control area\n\tdaca_cntl\n");
  const std::pair<const char*, long> fields[] = {
      {"daca_tasks", dc->daca_tasks},     {"max_daca_tasks", dc->max_daca_tasks},
      {"async_tasks", dc->async_tasks},   {"max_async_tasks", dc->max_async_tasks},
      {"sdaca_tasks", dc->sdaca_tasks},   {"max_sdaca_tasks", dc->max_sdaca_tasks},
      {"sts_quiesced", dc->sts_quiesced}, {"purge_status", dc->purge_status},
      {"purge_count", dc->purge_count},   {"purge_total", dc->purge_total},
      {"purge_correl", dc->purge_correl}, {"purge_rc", dc->purge_rc},
      {"purge_id", static_cast<long>(dc->purge_id)}, {"purge_q_type", dc->purge_q_type},
  };
  for (const auto& [label, v] : fields) std::fprintf(f, "\t\t%-15s = %ld\n", label, v);
  std::fprintf(f, "\t\t%-15s = %.*s\n", "purge_name", static_cast<int>(strnlen(dc->purge_name, sizeof dc->purge_name)),
               dc->purge_name);
}

[[maybe_unused]] const bool registered = [] {
  co_dump_register_sched(sched_areas);
  return true;
}();

}  // namespace
