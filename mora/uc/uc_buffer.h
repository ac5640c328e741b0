// Task memory that the library's server requests and buffers use: zeroed
// when it is had, released on every way out, and reported with KVXUC001E
// (the size that failed) when it cannot be had.
#pragma once
#include <cstdint>
#include <cstring>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"

class TaskBuffer : public co::TaskMemory {
 public:
  TaskBuffer(CO_CTX ctx, uint32_t size, const char* label) : co::TaskMemory(ctx, size, label) {
    if (get() == nullptr) co_log2_save(ctx, KVXUC001E, "%ld", static_cast<long>(size));
    else std::memset(get(), 0, size);
  }
};

// A request block in such memory with its common header filled as these
// libraries send it (cc_rb_init); data() is null after KVXUC001E.
class RbBlock : public TaskBuffer {
 public:
  RbBlock(CO_CTX ctx, uint16_t code, uint16_t length, const uint8_t* session, const char* label)
      : TaskBuffer(ctx, length, label) {
    if (get() != nullptr) cc_rb_init(get(), code, length, session);
  }
  uint8_t* data() const { return get<uint8_t>(); }
};
