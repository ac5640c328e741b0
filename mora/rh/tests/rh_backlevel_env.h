// Fixtures of the back-level translators' tests: a client's block in a
// buffer of the connection server's size beside a current block, handed to
// a translator in either direction.
#pragma once
#include "mora/rh/rh_backlevel.h"
#include "mora/rh/tests/rh_testenv.h"

namespace rh_test {

// A client's buffer of the connection server's size, holding a block of
// `length` bytes, and a current block of `size` bytes.
struct Pair {
  Pair(uint16_t code, uint16_t length, size_t size) : client(RB_STUB_BUFFER, 0), current(size, 0) {
    Bytes head = block(code, length, 9);
    std::copy(head.begin(), head.end(), client.begin());
  }
  RBH_CLIENT_BLOCK views() {
    return {rh::Block(client.data(), client.size()), rh::Block(client.data(), u16(client, RB_OFF_LENGTH))};
  }
  uint16_t in(RBH_TRANSLATOR t, CO_CTX ctx) {
    RBH_CLIENT_BLOCK cb = views();
    rh::Block cur(current.data(), current.size());
    return t(ctx, cb, cur, RBH_IN);
  }
  uint16_t out(RBH_TRANSLATOR t, CO_CTX ctx) {
    RBH_CLIENT_BLOCK cb = views();
    rh::Block cur(current.data(), current.size());
    return t(ctx, cb, cur, RBH_OUT);
  }
  Bytes client, current;
};

}  // namespace rh_test
