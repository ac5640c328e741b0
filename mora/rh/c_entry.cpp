// The dispatcher under a plain C name, for the client request-block library,
// which loads this library by name and looks its entry up with dlsym: a C
// name does not depend on how the compiler mangles the C++ one.
#include "mora/rh/rbh_server.h"

extern "C" uint16_t kvxrh_rb_api(CO_CTX ctx, void* block) { return rb_api_h(ctx, block); }
