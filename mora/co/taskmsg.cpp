// Messages of the task, croca and configuration modules that arise before a
// task exists (the configuration reader's always): the start-up message box,
// with the catalog's text when there is one.
#include "mora/co/taskmsg.h"

#include "mora/co/log.h"

void co_startup_msg(uint16_t msg_number, const char* fallback, const std::string& inserts) {
  co_init_log(msg_number, fallback, inserts.c_str());
}
