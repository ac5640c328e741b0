// The request correlator of the processing task's messages.
#include "mora/co/log.h"
#include "mora/rq/rq_pt.h"

void rq_reg_correl(CO_CTX ctx, ::req_id* id, const char* subreq_id, const char* destination, uint16_t category,
                   char* text) {
  co_reg_correl(ctx, id, subreq_id, destination, category, text);
}
