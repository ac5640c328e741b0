// Entry points that the gateway programs import from the file services and
// that have nothing left to do: their work moved into the UFID registry.
#include "mora/fs/fs_ufid.h"

void ng_disp_init() {}
void ng_disp_get() {}
void ng_disp_add_use() {}
void ng_disp_dec_use() {}
void ng_disp_delete() {}
void ng_disp_keep() {}
