// Agent Objects and correlators as another server writes them: the LLID
// and LT framing, names in the network character set (CCSID 61712), the
// correlator X'1549' with its requester, sequence number and date-time, and
// the requests of the writer's own trees (a send, a retrieve, the change-
// management requests), so that tests reach the network gateway with the
// bytes that cross the network.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "mora/co/task.h"
#include "mora/co/xlat.h"

namespace ao_writer {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
inline Bytes llid(uint16_t id, const Bytes& data = {}) {
  const size_t ll = data.size() + 4;
  return cat({{uint8_t(ll >> 8), uint8_t(ll), uint8_t(id >> 8), uint8_t(id)}, data});
}
inline Bytes lt(uint8_t key, const Bytes& data = {}) { return cat({{uint8_t(data.size() + 2), key}, data}); }

// Text in the network character set.
inline Bytes net(CO_CTX ctx, const std::string& text) {
  Bytes out(text.size());
  uint16_t out_len = uint16_t(out.size()), in_len = uint16_t(text.size());
  co_xlate(ctx, out.data(), 61712, &out_len, text.data(), 0, &in_len, 1);
  return out;
}
// A name pair: X'01' first name, X'02' second name inside `key`.
inline Bytes pair(CO_CTX ctx, uint8_t key, const std::string& first, const std::string& second) {
  return lt(key, cat({lt(1, net(ctx, first)), lt(2, net(ctx, second))}));
}
// A global name as token sub-vectors X'01' .. (empty tokens leave a gap).
inline Bytes tokens(CO_CTX ctx, const std::vector<std::string>& tokens) {
  Bytes b;
  for (size_t i = 0; i < tokens.size(); ++i)
    if (!tokens[i].empty()) b = cat({b, lt(uint8_t(i + 1), net(ctx, tokens[i]))});
  return b;
}

// The correlator's sequence number and date-time with its zone bytes.
inline Bytes seq_time(uint32_t seq, uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                      const Bytes& zone = {0xE9}) {
  return lt(0x02, cat({{uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq), uint8_t(year >> 8),
                        uint8_t(year), month, day, hour, minute, 0, 0},
                       zone}));
}
// The correlator X'1549' of a requester server (and user) as written.
inline Bytes correlator(CO_CTX ctx, const std::string& rgn, const std::string& ren, const Bytes& when,
                        const std::string& dgn = "", const std::string& den = "", const Bytes& more = {}) {
  Bytes user = dgn.empty() ? Bytes{} : pair(ctx, 0x03, dgn, den);
  return llid(0x1549, cat({pair(ctx, 0x01, rgn, ren), user, more, when}));
}

// File-services requests as written: a send (or delete) and a retrieve.
inline Bytes send_request() { return llid(0x1530, cat({llid(0x1546, {0x10}), llid(0x1547, lt(0x04, {0x01}))})); }
inline Bytes retrieve_request() {
  return llid(0x1530, cat({llid(0x1546, {0x12}), llid(0x1547, cat({lt(0x02, {0x11}), lt(0x04, {0x11})}))}));
}
// An MS unit X'1212' holding `content`.
inline Bytes ms_unit(const Bytes& content) { return llid(0x1212, content); }
// An install request with the writer's options and co-requisite names.
inline Bytes install_options(uint8_t removability = 0x20, uint8_t use = 0x20, const Bytes& more = {}) {
  return lt(0x81, cat({lt(0x20, {removability}), lt(0x30, {use}), lt(0x40, {0x10}), lt(0x50, {0x20}),
                       lt(0x60, {0x10}), lt(0x70, {0x20, 0x00}), more}));
}

}  // namespace ao_writer
