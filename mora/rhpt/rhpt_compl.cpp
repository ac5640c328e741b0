// The completion of a request whose root is final (first version): the
// completion message, once per element; nothing more is due. The plan's
// automatic uncatalogue, the termination procedure and new instances of
// recurring requests come with later work, which replaces this module.
#include "mora/co/trace.h"
#include "mora/rhpt/rhpt_int.h"

uint16_t rq_compl_req(CO_CTX ctx, uint8_t* root, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  if (!f->compl_logged && rhpt_int::local_request(ctx, *reinterpret_cast<const ::req_id*>(root))) {
    rq_log_req_compl(ctx, rhpt_int::load16le(root + rhdb_root::type), rhpt_int::load16le(root + rhdb_root::status),
                     rhpt_int::load16le(root + rhdb_root::error_level));
    f->compl_logged = 1;
  }
  return co_trc_fn_.ret(RQ_RC_NOTHING);
}
