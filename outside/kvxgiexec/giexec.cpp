// The executor's handling of one block (giexec.h).
#include "outside/kvxgiexec/giexec.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;

void blank(uint8_t* block, size_t offset, size_t length) { std::memset(block + offset, 0, length); }

void after_answer(gi_shared_area* area, const std::vector<uint8_t>& sent, const uint8_t* answer, uint16_t length,
                  GiexecSession& session) {
  const uint16_t code = load16le(answer + RB_OFF_CODE);
  if (load16le(answer + RB_OFF_RC) != 0) return;
  if (code == RB_START_API && length >= RB_START_API_LEN) {
    session.start_block = sent;
    session.password_block.clear();
    std::memcpy(area->start_data, answer, GI_START_DATA_LEN);
    blank(area->start_data, RB_ON_USER_PWD, RB_ON_USER_PWD_LEN);
    blank(area->start_data, RB_ON_TARGET_PWD, RB_ON_TARGET_PWD_LEN);
    session.selector = static_cast<uint8_t>(session.selector == 0xFF ? 1 : session.selector + 1);
    area->session_selector = session.selector;
    gi_store(area->session_lost, uint16_t{0});
  } else if (code == RB_CHECK_PWD && session.password_block.empty()) {
    session.password_block = sent;
  }
}

}  // namespace

std::string giexec_area_of_label(const char* label) {
  const std::string_view l(label);
  if (l.size() != 16 || l.substr(0, 8) != "QLonm:GI") return {};
  for (char c : l.substr(8))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  return std::string(l.substr(6));
}

void giexec_serve_block(CO_CTX ctx, gi_shared_area* area, GiexecSession& session, GiexecRb rb) {
  uint8_t* buffer = area->rb_buffer;
  const uint16_t length = load16le(buffer + RB_OFF_LENGTH);
  if (length < RB_COMMON_LEN || length > GI_RB_BUFFER_LEN) {
    store16le(buffer + RB_OFF_RC, RB_RC_SHORT_BLOCK);
    return;
  }
  std::vector<uint8_t> block(buffer, buffer + length);
  const std::vector<uint8_t> sent = block;
  rb(ctx, block.data());
  after_answer(area, sent, block.data(), length, session);
  std::memcpy(buffer, block.data(), length);
}
