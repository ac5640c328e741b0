// The GUI's own file-system index (mrxgirpt.h).
#include "ui/request_monitor/mrxgirpt.h"

#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

uint16_t gi_get_filesys(void*) {
  UI_TRACE("gi_get_filesys");
  return 0;
}
