// The bottom of the serial transport: the port (ail_*), the line reader
// MG_Wait_Message with the modem-response classifier MG_Is_Modem, the
// helpers memfind and trace_buffer, the build stamp rx_ver_reg, and the
// stop and pacing of every wait on the line (see rbas_async.h for
// ASYNC_DATA and its invariants).
//
// The reader never blocks in a read: it reads the port in steps of 100 ms
// and counts each step as 100 ms waited. Within a step it waits on the line,
// not on the clock: bytes that arrive are read at once, so a message is
// taken as soon as its last byte is there, while the steps (and with them
// every time-out) keep their length however the bytes trickle in.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rbas.h"
#include "mora/co/trace.h"
#include "mora/rbas/rbas_async.h"
#include "platform/serial.h"
#ifdef KVX_TEST_FLAVOUR
#include <charconv>
#include "platform/sysinfo.h"
#endif

namespace {

constexpr uint32_t kPollMs = 100;
constexpr uint32_t kTraceResponse = 39;

struct Response {
  const char* text;
  uint16_t compared;
  uint16_t type;
};
// The first row that matches gives the type; CONNECT may carry a speed.
constexpr Response kResponses[] = {
    {"\r\nOK\r\n", 6, ASY_OK},
    {"\r\nERROR\r\n", 9, ASY_ERROR},
    {"\r\nRING\r\n", 8, ASY_RING},
    {"\r\nNO CARRIER\r\n", 14, ASY_NO_CARRIER},
    {"\r\nCONNECT", 9, ASY_CONNECT},
    {"\r\nBUSY\r\n", 8, ASY_BUSY},
    {"\r\nNO ANSWER\r\n", 13, ASY_NO_ANSWER},
    {"\r\nNO DIALTONE\r\n", 15, ASY_NO_DIALTONE},
};

const uint8_t kCrLf[] = {'\r', '\n'};

uint16_t type_of_line(const uint8_t* line, uint32_t length) {
  for (const Response& r : kResponses)
    if (length >= r.compared && std::memcmp(line, r.text, r.compared) == 0) return r.type;
  return ASY_NOTHING;
}

}  // namespace

bool asy_stopping(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->sig_dang != 0) return true;
  uint16_t value = 0;
  if (co_get_signal(ctx, EV_SHUT, &value) != 0 || value == 0) return false;
  tcb->sig_dang = 1;
  return true;
}

uint32_t asy_paced_ms(uint32_t ms) {
#ifdef KVX_TEST_FLAVOUR
  if (const std::optional<std::string> pace = plat::platform_setting("serial", "pace")) {
    uint32_t divisor = 0;
    const char* end = pace->data() + pace->size();
    const auto [at, ec] = std::from_chars(pace->data(), end, divisor);
    if (ec == std::errc() && at == end && divisor > 1) return std::max<uint32_t>(ms / divisor, 1);
  }
#endif
  return ms;
}

bool asy_sleep(CO_CTX ctx, uint32_t ms) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (asy_stopping(ctx)) return false;
    const auto now = clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<clock::duration>(end - now, std::chrono::milliseconds(kPollMs)));
  }
}

int32_t ail_open(CO_CTX ctx, const char* port_name, ASYNC_DATA* ad) {
  CO_TRACE_FUNCTION(ctx);
  ad->port = nullptr;
  auto* port = static_cast<AIL_HANDLE*>(co_malloc(ctx, sizeof(AIL_HANDLE), CO_TSKMEM, "AIL_HANDLE"));
  if (port == nullptr) {
    co_log2(ctx, KVXRX026E, nullptr, CO_MSG_LOG, nullptr, "%hd", static_cast<int16_t>(sizeof(AIL_HANDLE)));
    return -1;
  }
  const int fd = plat::serial_open(port_name != nullptr ? port_name : "");
  if (fd < 0) {
    co_trc2(ctx, 3, TRC_RX, "ail_open", "Port %s cannot be opened (error %d)", port_name, -fd);
    co_free_int(ctx, port, "ail_open");
    return -fd;
  }
  port->fd = fd;
  ad->port = port;
  return 0;
}

void ail_close(CO_CTX ctx, AIL_HANDLE* port) {
  if (port == nullptr) return;
  if (const int rc = plat::serial_close(port->fd); rc != 0)
    co_trc2(ctx, 3, TRC_RX, "ail_close", "Closing the port failed (error %d)", -rc);
  co_free_int(ctx, port, "ail_close");
}

void ail_read(CO_CTX ctx, AIL_HANDLE* port, void* buffer, uint32_t count, int32_t* got) {
  const ssize_t n = port == nullptr ? -EBADF : plat::serial_read(port->fd, buffer, count);
  if (n < 0) co_trc2(ctx, 3, TRC_RX, "ail_read", "Read failed (error %d)", static_cast<int>(-n));
  *got = n < 0 ? -1 : static_cast<int32_t>(n);
}

void ail_write(CO_CTX ctx, AIL_HANDLE* port, const void* data, uint32_t count, int32_t* written) {
  const ssize_t n = port == nullptr ? -EBADF : plat::serial_write(port->fd, data, count);
  if (n < 0) co_trc2(ctx, 3, TRC_RX, "ail_write", "Write failed (error %d)", static_cast<int>(-n));
  *written = n < 0 ? -1 : static_cast<int32_t>(n);
}

namespace {

// Waits on the line until bytes arrive or the step ends at `step_end`, or,
// with `on_line` false, until the step ends. False when the task is to stop.
bool wait_in_step(CO_CTX ctx, const AIL_HANDLE* port, std::chrono::steady_clock::time_point step_end,
                  bool on_line) {
  using clock = std::chrono::steady_clock;
  const auto left = std::max<clock::duration>(step_end - clock::now(), clock::duration::zero());
  const auto left_ms = static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  if (!on_line || port == nullptr) return asy_sleep(ctx, left_ms);
  plat::serial_wait(port->fd, static_cast<int>(left_ms));
  return !asy_stopping(ctx);
}

}  // namespace

uint16_t MG_Wait_Message(CO_CTX ctx, AIL_HANDLE* port, uint8_t* message, uint16_t* limit, uint32_t wait_ms,
                         ASY_CLASSIFIER classify, uint8_t* read_buffer, uint16_t* overflow_at,
                         uint16_t* overflow_len) {
  uint16_t length = 0;
  if (*overflow_len > 0) {
    std::memmove(read_buffer, read_buffer + *overflow_at, *overflow_len);
    length = *overflow_len;
  }
  *overflow_at = 0;
  *overflow_len = 0;
  const uint16_t cap = std::min<uint16_t>(*limit, ASY_READ_MAX);
  using clock = std::chrono::steady_clock;
  uint32_t waited = 0;
  bool first = true;
  // The end of the step the last read counted, and whether a wait within it
  // may end on the line: not after a wake that read nothing (a line that
  // keeps saying it is ready but gives nothing would turn the wait into a
  // spin).
  clock::time_point step_end;
  bool on_line = true;
  uint8_t* start = nullptr;
  uint16_t found = 0, type = ASY_NOTHING;
  for (;;) {
    type = classify(ctx, read_buffer, length, &start, &found);
    if (type != ASY_NOTHING && found > ASY_MSG_LEN) {
      // Corrupt line data: never copied, the search goes on behind it.
      co_trc2(ctx, 3, TRC_RX, "MG_Wait_Message", "A span of %hu bytes was dropped", found);
      const auto behind = static_cast<uint16_t>(start + found - read_buffer);
      length = static_cast<uint16_t>(length - behind);
      std::memmove(read_buffer, read_buffer + behind, length);
      continue;
    }
    if (type != ASY_NOTHING || waited > wait_ms || length >= cap) break;
    if (!first && !wait_in_step(ctx, port, step_end, on_line)) return ASY_READ_ERROR;
    if (asy_stopping(ctx)) return ASY_READ_ERROR;
    // A read at or after the step's end is the next step's.
    const auto now = clock::now();
    const bool new_step = first || now >= step_end;
    first = false;
    int32_t got = 0;
    ail_read(ctx, port, read_buffer + length, static_cast<uint32_t>(ASY_READ_MAX - length), &got);
    if (got < 0) return ASY_READ_ERROR;
    if (new_step) {
      waited += kPollMs;
      step_end = now + std::chrono::milliseconds(kPollMs);
      on_line = true;
    } else {
      on_line = got > 0;
    }
    length = static_cast<uint16_t>(length + got);
  }
  if (type == ASY_NOTHING) return type;
  const auto behind = static_cast<uint16_t>(start + found - read_buffer);
  if (behind < length) {
    *overflow_at = behind;
    *overflow_len = static_cast<uint16_t>(length - behind);
  }
  std::memcpy(message, start, found);
  if (found < ASY_MSG_LEN) message[found] = 0;
  *limit = found;
  return type;
}

uint16_t MG_Is_Modem(CO_CTX ctx, uint8_t* data, uint16_t length, uint8_t** start, uint16_t* message_length) {
  data[length] = 0;
  *start = nullptr;
  *message_length = 0;
  const uint8_t* end = data + length;
  const uint8_t* open = memfind(ctx, data, kCrLf, length, 2);
  while (open != nullptr) {
    const uint8_t* close = memfind(ctx, open + 2, kCrLf, static_cast<uint32_t>(end - open - 2), 2);
    if (close == nullptr) break;
    const auto line_length = static_cast<uint32_t>(close + 2 - open);
    if (const uint16_t type = type_of_line(open, line_length); type != ASY_NOTHING) {
      *start = const_cast<uint8_t*>(open);
      *message_length = static_cast<uint16_t>(line_length);
      const uint32_t shown = std::min(line_length - 4, kTraceResponse);
      co_trc2(ctx, 1, TRC_RX, "MG_Is_Modem", "Modem: %.*s", static_cast<int>(shown), open + 2);
      return type;
    }
    open = close;
  }
  return ASY_NOTHING;
}

// A plain search from each position in turn, so that no match is passed
// over whatever the pattern repeats of itself.
const uint8_t* memfind(CO_CTX, const uint8_t* data, const uint8_t* pattern, uint32_t data_length,
                       uint32_t pattern_length) {
  if (pattern_length == 0 || pattern_length > data_length) return nullptr;
  for (uint32_t at = 0; at + pattern_length <= data_length; ++at)
    if (std::memcmp(data + at, pattern, pattern_length) == 0) return data + at;
  return nullptr;
}

void trace_buffer(CO_CTX ctx, const uint8_t* data, uint32_t length) {
  if (co_trc_test(ctx, 0, TRC_RX) == 0) return;
  for (uint32_t at = 0, line = 1; at < length; at += 8, ++line) {
    char hex[3 * 8 + 1] = {};
    for (uint32_t i = 0; i < 8 && at + i < length; ++i) std::snprintf(hex + 3 * i, 4, "%02X ", data[at + i]);
    co_trc2(ctx, 0, TRC_RX, "trace_buffer", "%4u: %s", line, hex);
  }
}

void rx_ver_reg(CO_CTX ctx, unsigned library_index) {
  if (library_index != 9 && library_index != 19 && library_index != 20 && library_index != 21) return;
  co_reg_version(ctx, library_index, __DATE__, __TIME__);
}
