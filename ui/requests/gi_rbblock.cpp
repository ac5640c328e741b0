// What the GUI's request-API wrappers share (see gi_rbblock.h).
#include "ui/requests/gi_rbblock.h"

#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/framework/gi_tws.h"

namespace gi_rb {

namespace bytes = co::bytes;

void begin(uint8_t* block, uint16_t code, uint32_t length, uint16_t mode) {
  std::memset(block, 0, length);
  bytes::store16le(block + RB_OFF_CODE, code);
  bytes::store16le(block + RB_OFF_LENGTH, static_cast<uint16_t>(length));
  std::memcpy(block + RB_OFF_HANDLE, tws->session_handle, sizeof tws->session_handle);
  set_mode(block, mode);
}

void set_mode(uint8_t* block, uint16_t mode) { bytes::store16le(block + RB_OFF_LIST_FLAGS, mode); }

uint16_t send(uint8_t* block, Window* window, unsigned title) { return gui_rbapi(block, window, title); }

int16_t corrupt(const char* what, const char* why) {
  co_log2(tws, KVXGI031E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", what, why);
  return static_cast<int16_t>(RB_RC_INTERNAL);
}

LargeBlock::LargeBlock(const char* tag, uint32_t size)
    : data_(static_cast<uint8_t*>(co_malloc(tws, size, CO_TSKMEM, tag))), size_(size) {}

// A block answered without reaching the server still holds what it was
// sent with, a user's typed password among it: wiped before it is freed.
LargeBlock::~LargeBlock() {
  if (data_ == nullptr) return;
  explicit_bzero(data_, size_);
  co_free_int(tws, data_, "gi_rb::LargeBlock");
}

Trace::Trace(const char* name) : name_(name) { co_trc2(tws, 3, 0, name_, ">>>>>>>>>> ENTRY"); }

int16_t Trace::ret(int16_t rc) {
  co_trc2(tws, 3, 0, name_, "return data = %hd", rc);
  co_trc2(tws, 3, 0, name_, "<<<<<<<<<< EXIT");
  return rc;
}

int16_t Trace::quit(int16_t rc) {
  co_trc2(tws, 3, 0, name_, "<><><><><> QUITTING");
  return ret(rc);
}

}  // namespace gi_rb
