// The file services' calls that the selection library makes. kvxfs links
// kvxsf and includes its header; the other way round goes through the calls
// that kvxfs hands down when it loads (sf_register_file_services), so that
// the two libraries do not include each other.
#include <atomic>

#include "mora/co/co_rc.h"
#include "mora/co/trace.h"
#include "mora/sf/kvxsf.h"
#include "mora/sf/sf_int.h"

namespace {

// Set once, when kvxfs loads, before any task of the process calls in.
std::atomic<const SF_FILE_SERVICES*> g_services{nullptr};

const SF_FILE_SERVICES* services(CO_CTX ctx) {
  const SF_FILE_SERVICES* s = g_services.load(std::memory_order_acquire);
  if (!s) co_trc2(ctx, 5, TRC_SF, "sf_file_services", "the file services are not loaded");
  return s;
}

}  // namespace

void sf_register_file_services(const SF_FILE_SERVICES& services) {
  static SF_FILE_SERVICES kept;
  kept = services;
  g_services.store(&kept, std::memory_order_release);
}

namespace sf {

uint16_t fs_match_name(CO_CTX ctx, const dc_glob* name, cat_entry* entry) {
  const SF_FILE_SERVICES* s = services(ctx);
  return s ? s->match_name(ctx, name, entry) : CO_RC_EXEC_FAILED;
}

uint16_t fs_list_catalog(CO_CTX ctx, const dc_glob* name, void* list, uint32_t size, uint16_t* count,
                         uint16_t* cursor) {
  const SF_FILE_SERVICES* s = services(ctx);
  return s ? s->list_catalog(ctx, name, list, size, count, cursor) : CO_RC_EXEC_FAILED;
}

uint16_t fs_uncatalog(CO_CTX ctx, const dc_glob* name) {
  const SF_FILE_SERVICES* s = services(ctx);
  return s ? s->uncatalog(ctx, name) : CO_RC_EXEC_FAILED;
}

uint16_t fs_confine_local_name(CO_CTX ctx, const char* local_name, const char* for_name, char* resolved) {
  const SF_FILE_SERVICES* s = services(ctx);
  return s ? s->confine_local_name(ctx, local_name, for_name, resolved) : CO_RC_EXEC_FAILED;
}

}  // namespace sf
