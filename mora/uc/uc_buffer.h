// Task memory that the library's server requests and buffers use: zeroed
// when it is had, released on every way out, and reported with KVXUC001E
// (the size that failed) when it cannot be had.
#pragma once
#include <cstdint>
#include <cstring>

#include "mora/co/kvxmsg.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"

class TaskBuffer : public co::TaskMemory {
 public:
  TaskBuffer(CO_CTX ctx, uint32_t size, const char* label) : co::TaskMemory(ctx, size, label) {
    if (get() == nullptr) co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(size));
    else std::memset(get(), 0, size);
  }
};
