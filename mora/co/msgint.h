// Internals shared by the message log, the catalog and task memory (not for
// use outside kvxco).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/task.h"

// Inserts of one message: up to nine, missing ones empty.
struct CoInserts {
  std::string_view value[9];
};

// Splits a "|"-separated string into inserts from `first` (0-based) on; a
// multi-byte character is never split since "|" never occurs inside one.
void co_split_inserts(std::string_view text, CoInserts& out, int first = 0);

// Fills a catalog text: each "%n$[width][.precision]s" becomes insert n
// formatted so, "%%" one "%", any other "%" stays.
std::string co_fill_text(std::string_view text, const CoInserts& inserts);

// Masks the value after a password keyword ("password=x", "pwd: x") so
// that no password reaches a log or trace line by mistake.
void co_mask_secrets(std::string& text);

// The catalog file of a task (catalog_name.cpp): "kvxcomsg.cat", or its
// copy "kvxcoms1.cat" for the activation programs' tasks in the activation
// build. A null task (none started yet) reads the system's.
const char* co_catalog_name(const char* task_name);
// Catalog file path: FILE PATH + the task's catalog name, or when that is
// missing the catalog installed beside the programs (beside the base
// library).
std::string co_catalog_path(const char* task_name);

// Builds the shared catalog cache (first task of the installation) or finds
// it; ends the process when neither works. Caller holds "log_sem".
void co_cat_load(CO_CTX ctx);
// The level of a message in the cache (0 for a message the catalog lacks).
int co_cat_level(CO_CTX ctx, uint16_t msg_number);

// The task lets go of its view of the catalog cache; the last task of the
// installation also marks the cache unbuilt, so that the next first task
// loads the catalog again. Caller holds "log_sem" for the last task.
void co_log_drop_cache(CO_CTX ctx, bool last_task);

// How long the logger waits for the alert program (milliseconds).
void co_log_alert_limit(int milliseconds);

// Ends the process after a fatal error of the base library.
[[noreturn]] void co_fatal_stop();
