// The server-to-server agent function.
#include "mora/co/trace.h"
#include "mora/rbas/rbas.h"

void rx_sts_daca(CO_CTX ctx, RXS_CONN*) {
  co_trc2(ctx, 1, TRC_STS, "rx_sts_daca", "Server-to-server agent function not served");
}
