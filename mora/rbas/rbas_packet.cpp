// The packet protocol of the serial line (frame in rbas_async.h): the
// check characters, the quoting, building and breaking packets, the
// packet classifier of the reader, the waits for a packet and for an
// acknowledgement, and the sending and receiving of byte strings.
//
// Sending: each block starts at sequence 0; every data packet waits for its
// 'Y' (4 waits, the packet repeated after each of the first three).
// Receiving: a block starts at 0 when no decoded bytes are left over, so a
// block read as header and rest continues the numbering; each good data
// packet is answered 'Y' with its own number, a bad or missing one 'N'.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/rbas.h"
#include "mora/co/trace.h"
#include "mora/rbas/rbas_async.h"

namespace {

constexpr uint8_t kSoh = 1, kCr = 13, kQuote = '#';
constexpr uint16_t kFrameLen = 9;  // frame bytes around the data
constexpr int kTries = 4;
constexpr uint32_t kAckWaitMs = 30000;
constexpr int32_t kDefaultReceiveS = 300;
constexpr uint32_t kStalledMs = 10, kStalledMax = 3000;

bool needs_quote(uint8_t b) { return (b >= 1 && b <= 31) || b == kQuote; }

void log_timeout(CO_CTX ctx, int tried, uint16_t sequence) {
  if (tried < 3) co_log2(ctx, KVXRX139E, nullptr, CO_MSG_LOG, nullptr, "%hu", sequence);
}

// One reading of the line for a packet: its type; the packet (length in
// *length) is in the line's message buffer when the type is 10.
uint16_t read_packet(CO_CTX ctx, ASYNC_DATA* ad, uint32_t wait_ms, uint16_t* length) {
  *length = ASY_WAIT_LIMIT;
  return MG_Wait_Message(ctx, ad->port, ad->message, length, wait_ms, MG_Is_Packet, ad->read_buffer,
                         &ad->overflow_at, &ad->overflow_len);
}

}  // namespace

uint16_t Calculate_CRC(CO_CTX, const uint8_t* bytes, uint32_t length) {
  uint16_t crc = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = bytes[i];
    uint16_t q = (crc ^ c) & 0x0F;
    crc = static_cast<uint16_t>((crc >> 4) ^ (q * 0x1081));
    q = (crc ^ (c >> 4)) & 0x0F;
    crc = static_cast<uint16_t>((crc >> 4) ^ (q * 0x1081));
  }
  return crc & 0x0FFF;
}

void Append_Checkdigits(CO_CTX ctx, const uint8_t* bytes, uint32_t length, char out[4]) {
  const uint16_t v = Calculate_CRC(ctx, bytes, length);
  out[0] = static_cast<char>(((v >> 12) & 0x0F) | 0x20);
  out[1] = static_cast<char>(((v >> 6) & 0x3F) + 32);
  out[2] = static_cast<char>((v & 0x3F) + 32);
  out[3] = '\0';
}

void Encode_Data(CO_CTX, uint8_t* output, uint16_t* output_length, const uint8_t** input, uint32_t* remaining) {
  while (*remaining > 0) {
    const uint8_t b = **input;
    const uint16_t need = needs_quote(b) ? 2 : 1;
    if (*output_length + need > ASY_DATA_MAX) break;
    if (need == 2) {
      output[(*output_length)++] = kQuote;
      output[(*output_length)++] = b ^ 0x40;
    } else {
      output[(*output_length)++] = b;
    }
    ++*input;
    --*remaining;
  }
}

void Decode_Data(CO_CTX, const uint8_t* input, uint16_t input_length, uint8_t* output, uint16_t* count,
                 uint16_t capacity) {
  for (uint16_t i = 0; i < input_length && *count < capacity; ++i) {
    if (input[i] != kQuote) {
      output[(*count)++] = input[i];
    } else if (i + 1 < input_length) {
      output[(*count)++] = input[++i] ^ 0x40;
    }
  }
}

void Build_Packet(CO_CTX ctx, uint8_t* packet, uint16_t* packet_length, uint8_t type, const uint8_t* data,
                  uint16_t data_length, uint16_t sequence) {
  const uint16_t n = std::min(data_length, ASY_DATA_MAX);
  packet[0] = kSoh;
  packet[1] = static_cast<uint8_t>(sequence % 64 + 32);
  packet[2] = type;
  packet[3] = static_cast<uint8_t>(n / 95 + 32);
  packet[4] = static_cast<uint8_t>(n % 95 + 32);
  if (n > 0) std::memcpy(packet + 5, data, n);
  char check[4];
  Append_Checkdigits(ctx, packet + 1, 4u + n, check);
  std::memcpy(packet + 5 + n, check, 3);
  packet[8 + n] = kCr;
  *packet_length = static_cast<uint16_t>(n + kFrameLen);
}

uint16_t Break_Packet(CO_CTX ctx, const uint8_t* packet, uint16_t packet_length, uint8_t* type, uint8_t* data,
                      uint16_t* data_length, uint16_t expected_sequence) {
  const uint16_t s = expected_sequence;
  *data_length = 0;
  if (packet_length < kFrameLen) {
    co_log2(ctx, KVXRX146E, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu|%hu", s, packet_length, kFrameLen);
    return 0;
  }
  *type = packet[2];
  char computed[4], received[4] = {};
  Append_Checkdigits(ctx, packet + 1, packet_length - 5u, computed);
  std::memcpy(received, packet + packet_length - 4, 3);
  if (std::memcmp(computed, received, 3) != 0) {
    co_log2(ctx, KVXRX140E, nullptr, CO_MSG_LOG, nullptr, "%hu|%s|%s", s, computed, received);
    return 0;
  }
  const int declared = (packet[3] - 32) * 95 + (packet[4] - 32);
  // No frame carries more than 1015 data bytes, whatever its own bytes say.
  if (declared != packet_length - kFrameLen || declared > ASY_DATA_MAX) {
    co_log2(ctx, KVXRX141E, nullptr, CO_MSG_LOG, nullptr, "%hu|%hd|%hu", s, static_cast<int16_t>(declared),
            static_cast<uint16_t>(packet_length - kFrameLen));
    return 0;
  }
  const auto n = static_cast<uint16_t>(declared);
  std::memcpy(data, packet + 5, n);
  *data_length = n;
  if (packet[1] != s + 32) {
    co_log2(ctx, KVXRX141E, nullptr, CO_MSG_LOG, nullptr, "%hu|%hd|%hu", s, static_cast<int16_t>(packet[1] - 32),
            s);
    return 0;
  }
  return 1;
}

uint16_t MG_Is_Packet(CO_CTX ctx, uint8_t* data, uint16_t length, uint8_t** start, uint16_t* message_length) {
  if (const uint16_t modem = MG_Is_Modem(ctx, data, length, start, message_length); modem != ASY_NOTHING)
    return modem;
  const uint8_t soh[] = {kSoh}, cr[] = {kCr};
  const uint8_t* from = memfind(ctx, data, soh, length, 1);
  if (from == nullptr) return ASY_NOTHING;
  const uint8_t* to = memfind(ctx, from, cr, static_cast<uint32_t>(data + length - from), 1);
  if (to == nullptr) return ASY_NOTHING;
  *start = const_cast<uint8_t*>(from);
  *message_length = static_cast<uint16_t>(to + 1 - from);
  return ASY_PACKET;
}

int32_t MG_Send_Message(CO_CTX ctx, AIL_HANDLE* port, const uint8_t* data, uint16_t length) {
  trace_packet(ctx, data, length);
  int32_t sent = 0;
  uint32_t stalled = 0;
  while (sent < length) {
    int32_t n = 0;
    ail_write(ctx, port, data + sent, std::min<uint32_t>(length - sent, ASY_MSG_LEN), &n);
    if (n < 0) break;
    // A full output queue of the line is waited out, not for ever.
    if (n == 0 && (++stalled > kStalledMax || !asy_sleep(ctx, kStalledMs))) break;
    if (n > 0) stalled = 0;
    sent += n;
  }
  return sent;
}

void Send_Packet(CO_CTX ctx, uint8_t type, const uint8_t* data, uint16_t data_length, ASYNC_DATA* ad) {
  Build_Packet(ctx, ad->send_packet, &ad->send_len, type, data, data_length, ad->sequence);
  MG_Send_Message(ctx, ad->port, ad->send_packet, ad->send_len);
}

void Wait_Packet(CO_CTX ctx, uint8_t* type, uint8_t* data, uint16_t* data_length, ASYNC_DATA* ad, uint32_t wait_ms) {
  *type = ASY_NAK;
  *data_length = 0;
  for (int tried = 0; tried < kTries; ++tried) {
    uint16_t length = 0;
    const uint16_t got = read_packet(ctx, ad, wait_ms, &length);
    if (got == ASY_NOTHING) {
      Send_Packet(ctx, ASY_NAK, nullptr, 0, ad);
      log_timeout(ctx, tried, ad->sequence);
      continue;
    }
    if (got != ASY_PACKET) {
      *type = ASY_LOST;
      return;
    }
    uint8_t packet_type = 0;
    if (Break_Packet(ctx, ad->message, length, &packet_type, data, data_length, ad->sequence) == 1) {
      *type = packet_type;
      return;
    }
    Send_Packet(ctx, ASY_NAK, nullptr, 0, ad);
  }
}

uint16_t Wait_Ack(CO_CTX ctx, ASYNC_DATA* ad) {
  uint16_t result = ASY_LOST;
  const uint32_t wait_ms = asy_paced_ms(kAckWaitMs);
  for (int tried = 0; tried < kTries; ++tried) {
    uint16_t length = 0;
    const uint16_t got = read_packet(ctx, ad, wait_ms, &length);
    if (got == ASY_NOTHING) {
      result = ASY_LOST;
      log_timeout(ctx, tried, ad->sequence);
    } else if (got == ASY_PACKET) {
      uint8_t type = 0, data[ASY_DATA_MAX];
      uint16_t n = 0;
      result = Break_Packet(ctx, ad->message, length, &type, data, &n, ad->sequence) == 1 && type == ASY_ACK
                   ? ASY_ACK
                   : ASY_NAK;
    } else {
      return got;
    }
    if (result == ASY_ACK || tried >= 3) break;
    MG_Send_Message(ctx, ad->port, ad->send_packet, ad->send_len);
  }
  return result;
}

uint16_t af_send_data(CO_CTX ctx, ASYNC_DATA* ad, const void* data, uint32_t count) {
  CO_TRACE_FUNCTION(ctx);
  const auto* in = static_cast<const uint8_t*>(data);
  if (count >= 2) co_trc2(ctx, 1, TRC_RX, "af_send_data", "Sending %c%c, %u bytes", in[0], in[1], count);
  trace_buffer(ctx, in, count);
  ad->sequence = 0;
  uint32_t remaining = count;
  while (remaining > 0) {
    uint8_t quoted[ASY_DATA_MAX];
    uint16_t n = 0;
    Encode_Data(ctx, quoted, &n, &in, &remaining);
    Send_Packet(ctx, ASY_DATA_PKT, quoted, n, ad);
    if (const uint16_t ack = Wait_Ack(ctx, ad); ack != ASY_ACK) {
      co_log2(ctx, KVXRX132E, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu", ad->sequence, ack);
      return co_trc_fn_.ret(ASY_RC_LINE);
    }
    ad->sequence = (ad->sequence + 1) % 64;
  }
  return co_trc_fn_.ret(0);
}

uint16_t af_receive_data(CO_CTX ctx, ASYNC_DATA* ad, void* buffer, uint32_t count, int32_t timeout_s) {
  CO_TRACE_FUNCTION(ctx);
  if (timeout_s == -1) timeout_s = kDefaultReceiveS;
  const uint32_t wait_ms = static_cast<uint32_t>(std::max<int32_t>(timeout_s, 0)) * 1000u;
  if (ad->decoded_len == 0) ad->sequence = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t have = 0;
  while (have < count) {
    const uint32_t missing = count - have;
    if (ad->decoded_len >= missing) {
      std::memcpy(out + have, ad->decoded, missing);
      ad->decoded_len = static_cast<uint16_t>(ad->decoded_len - missing);
      std::memmove(ad->decoded, ad->decoded + missing, ad->decoded_len);
      have = count;
      break;
    }
    std::memcpy(out + have, ad->decoded, ad->decoded_len);
    have += ad->decoded_len;
    ad->decoded_len = 0;
    uint8_t type = 0, quoted[ASY_DATA_MAX];
    uint16_t n = 0;
    Wait_Packet(ctx, &type, quoted, &n, ad, wait_ms);
    if (type != ASY_DATA_PKT) {
      co_log2(ctx, KVXRX134E, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu|%hu", ad->sequence, type, ASY_DATA_PKT);
      return co_trc_fn_.ret(ASY_RC_LINE);
    }
    Send_Packet(ctx, ASY_ACK, nullptr, 0, ad);
    Decode_Data(ctx, quoted, n, ad->decoded, &ad->decoded_len, ASY_DECODED_LEN);
    ad->sequence = (ad->sequence + 1) % 64;
  }
  if (count >= 2) co_trc2(ctx, 1, TRC_RX, "af_receive_data", "Received %c%c, %u bytes", out[0], out[1], count);
  trace_buffer(ctx, out, count);
  return co_trc_fn_.ret(0);
}

void trace_packet(CO_CTX ctx, const uint8_t* packet, uint16_t length) {
  if (co_trc_test(ctx, 0, TRC_RX) == 0 || length < kFrameLen) return;
  const int declared = (packet[3] - 32) * 95 + (packet[4] - 32);
  if (declared < 0)
    co_trc2(ctx, 0, TRC_RX, "trace_packet", "seq %d type %c length invalid (%d)", packet[1] - 32, packet[2],
            declared);
  else
    co_trc2(ctx, 0, TRC_RX, "trace_packet", "seq %d type %c length %d check %.3s end %02X", packet[1] - 32,
            packet[2], declared, reinterpret_cast<const char*>(packet + length - 4), packet[length - 1]);
  trace_buffer(ctx, packet + 5, length - kFrameLen);
}
