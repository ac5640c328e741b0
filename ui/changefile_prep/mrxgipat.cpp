// The capture of a general change file's object attributes (see the header).
#include "ui/changefile_prep/mrxgipat.h"

#include "mora/co/attrstr.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "mora/co/object.h"
#include "mora/uc/uc_ag.h"
#include "ui/framework/gi_tws.h"

namespace {

constexpr uint16_t kObjectExists = 0x2102;

// A named file's problem as its saved message; the first one is the result.
void note_problem(uint16_t* result, uint16_t code, uint16_t msg_number, const char* source) {
  co_log2_save(tws, msg_number, "%s", source);
  if (*result == 0) *result = code;
}

void capture_file(ag_moh_info* moh, mod_attr* buffer, uint16_t* result) {
  uint16_t type = 0;
  if (co_check_obj(tws, moh->source_name, &type) != kObjectExists)
    return note_problem(result, GI_AG_RC_MISSING, KVXGI033W, moh->source_name);
  if (type == CO_OBJ_DIR) return note_problem(result, GI_AG_RC_DIRECTORY, KVXGI032W, moh->source_name);
  uint16_t length = CO_ATTRS_LEN;
  if (co_get_mod(tws, moh->source_name, &length, buffer, nullptr) == 0) co_attrs_to_FI(tws, buffer, moh);
}

}  // namespace

uint16_t gi_ag_capture_attr(ag_moh_info* objects, unsigned short count) {
  uint16_t length = 0;
  co_attrs_len(tws, &length);
  co::TaskMemory buffer(tws, length, "mod_attr");
  if (buffer.get() == nullptr) return GI_AG_RC_MEMORY;
  uint16_t result = 0;
  for (unsigned short i = 0; i < count; ++i) {
    ag_moh_info& moh = objects[i];
    if (moh.objaction != UC_OA_COPY || (moh.objtype & UC_OT_REMOTE) != 0) continue;
    co_def_attrs(tws, moh.objtype & UC_OT_FILE, &moh.file_info);
    if (moh.objclass == UC_OBJ_SINGLE && (moh.objtype & UC_OT_FILE) != 0)
      capture_file(&moh, buffer.get<mod_attr>(), &result);
  }
  return result;
}
