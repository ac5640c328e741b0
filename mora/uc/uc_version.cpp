// The library's build date and time, registered with the base library.
#include "mora/uc/kvxuc.h"

void uc_ver_reg(CO_CTX ctx) { co_reg_version(ctx, 13, __DATE__, __TIME__); }
