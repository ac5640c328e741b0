// The far end of a serial line (serial_peer.h).
#include "tests/support/serial_peer.h"

#include <chrono>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/recxlat.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/rb_blocks.h"

namespace serial_peer {
namespace {

namespace bytes = co::bytes;

constexpr uint16_t kIssueAccept = rb_code('I', 'A');
constexpr int32_t kAnswerSeconds = 30;

// Mode 0 places a call and mode 1 waits for one, so the dial prefix is filled in for mode 0 alone.
// Fields not set here stay zero.
ASY_OPEN_DATA open_data(const std::string& port, const std::string& number, uint16_t mode) {
  ASY_OPEN_DATA od{};
  bytes::field_put(od.port_name, sizeof od.port_name, port);
  bytes::field_put(od.modem_init, sizeof od.modem_init, "ATQ0");
  if (mode == 0) bytes::field_put(od.modem_dial, sizeof od.modem_dial, "ATDT");
  bytes::field_put(od.tphone_num, sizeof od.tphone_num, number);
  od.open_mode = mode;
  return od;
}

}  // namespace

uint16_t dial(CO_CTX ctx, const std::string& port, const std::string& number, ASYNC_DATA** line) {
  const ASY_OPEN_DATA od = open_data(port, number, 0);
  return af_open(ctx, &od, line);
}

uint16_t answer(CO_CTX ctx, const std::string& port, int seconds, ASYNC_DATA** line) {
  const ASY_OPEN_DATA od = open_data(port, "", 1);
  // A failed open returns its own code; the 5 below covers only a wait that ended without a
  // connection.
  if (uint16_t rc = af_open(ctx, &od, line); rc != 0) return rc;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const uint16_t status = af_read_modem_status(ctx, *line);
    if (status == ASY_CONNECT) return 0;
    if (status != ASY_NOTHING && status != ASY_RING) break;
    // Only an idle line sleeps between polls. A ringing one is polled again at once, and any other
    // status, or a sleep that returns false, ends the wait early.
    if (status == ASY_NOTHING && !asy_sleep(ctx, 20)) break;
  }
  af_close(ctx, *line);
  *line = nullptr;
  return 5;
}

uint16_t exchange(CO_CTX ctx, ASYNC_DATA* line, Bytes& block) {
  rb_register_layouts();
  const auto length = static_cast<uint16_t>(block.size());
  // The translation works in place, so it runs on a copy: if the send fails, the caller's block is
  // still in host order.
  Bytes wire = block;
  bytes::store16le(wire.data() + RB_OFF_SEND_LENGTH, length);
  co_xlate_rb(ctx, wire.data(), XLAT_TO_NETWORK);
  if (af_send_data(ctx, line, wire.data(), length) != 0) return RB_XPORT_FAIL;
  uint8_t header[RB_COMMON_LEN];
  if (af_receive_data(ctx, line, header, sizeof header, kAnswerSeconds) != 0) return RB_XPORT_FAIL;
  // The header is still in wire form here, hence the big-endian reads of the code and the length.
  if (bytes::load16be(header) == kIssueAccept) return RB_XPORT_FAIL;
  const uint16_t answered = bytes::load16be(header + RB_OFF_SEND_LENGTH);
  // The lower bound keeps the subtraction below from wrapping, the upper one keeps the answer
  // inside the caller's buffer: a 100-byte block takes answers up to 100 bytes, and 101 fails with
  // the block untouched.
  if (answered < RB_COMMON_LEN || answered > length) return RB_XPORT_FAIL;
  // A shorter answer must not leave request bytes behind its end.
  std::fill(block.begin(), block.end(), 0);
  std::memcpy(block.data(), header, sizeof header);
  if (answered > RB_COMMON_LEN &&
      af_receive_data(ctx, line, block.data() + RB_COMMON_LEN, answered - RB_COMMON_LEN, kAnswerSeconds) != 0)
    return RB_XPORT_FAIL;
  // Translation waits until header and body are both in; only then is the return code
  // little-endian.
  co_xlate_rb(ctx, block.data(), XLAT_FROM_NETWORK);
  return bytes::load16le(block.data() + RB_OFF_RC);
}

uint16_t start_session(CO_CTX ctx, ASYNC_DATA* line, uint16_t kind, const std::string& target,
                       const std::string& server, const std::string& user, const std::string& user_pwd,
                       const std::string& target_pwd, uint32_t* handle) {
  rb_blocks::On on(target, user, kind, 2, rb_blocks::kRemote);
  on.server = server;
  Bytes b = rb_blocks::on_block(on);
  if (uint16_t rc = exchange(ctx, line, b); rc != 0) return rc;
  *handle = rb_blocks::u32(b, RB_OFF_HANDLE);
  const uint32_t key = rb_blocks::u32(b, RB_ON_SESSION_KEY);
  const std::string user_marker = rb_blocks::text(b, RB_ON_USER_PWD, 16);
  const std::string target_marker = rb_blocks::text(b, RB_ON_TARGET_PWD, 16);
  // The 'ON' answer marks each password that is not needed. With both marked the session is
  // already up; with one marked, the 'PW' block carries the marker in that password's place.
  if (user_marker == RB_NOPW_FLG && target_marker == RB_NOPW_FLG) return 0;
  Bytes pw = rb_blocks::pw_block(ctx, *handle, user_marker == RB_NOPW_FLG ? RB_NOPW_FLG : user_pwd,
                                 target_marker == RB_NOPW_FLG ? RB_NOPW_FLG : target_pwd, key);
  // The handle is already stored at this point, so a caller must go by the return code.
  return exchange(ctx, line, pw);
}

}  // namespace serial_peer
