// The records of a TCP/IP conversation (layout and rules: tu_tcp_wire.h).
#include "ng/common/tu_tcp_wire.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "mora/co/bytes.h"

namespace tu_tcp {
namespace {

using co::bytes::load16be;
using co::bytes::load32be;
using co::bytes::store16be;
using co::bytes::store32be;

// The answer covers what stands before it in the message, so those bytes must be final before the
// answer is computed.
constexpr size_t kCovered = INIT_ANSWER;  // the bytes an answer covers
constexpr uint16_t kProofVersion = 1;

// An 8-byte name fills its field without a terminator, so the length stops at a zero byte or at 8.
// Trailing blanks count as part of the name.
size_t name_len(const void* p) {
  const auto* c = static_cast<const char*>(p);
  return strnlen(c, 8);
}

// HMAC-SHA-256 of the label and the covered bytes of up to two messages.
void answer(std::string_view secret, std::string_view label, const uint8_t* first, const uint8_t* second,
            uint8_t out[kAnswerLen]) {
  // Room for a 5-byte label ("ALLOC" or "ACCPT") and two covered messages, with 8 bytes to spare.
  // Only the first n bytes are hashed.
  uint8_t data[5 + 2 * kCovered + 8];
  size_t n = 0;
  std::memcpy(data, label.data(), label.size());
  n += label.size();
  std::memcpy(data + n, first, kCovered);
  n += kCovered;
  if (second != nullptr) {
    std::memcpy(data + n, second, kCovered);
    n += kCovered;
  }
  unsigned len = kAnswerLen;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), data, n, out, &len);
  OPENSSL_cleanse(data, sizeof data);
}

void put_proof_head(uint8_t msg[kInitLen], const uint8_t challenge[kChallengeLen], uint32_t clock_s) {
  store16be(msg + INIT_PROOF, kProofVersion);
  std::memcpy(msg + INIT_CHALLENGE, challenge, kChallengeLen);
  store32be(msg + INIT_CLOCK, clock_s);
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much of
// an answer matched.
bool answer_is(const uint8_t msg[kInitLen], const uint8_t expected[kAnswerLen]) {
  return CRYPTO_memcmp(msg + INIT_ANSWER, expected, kAnswerLen) == 0;
}

}  // namespace

uint32_t own_tp(uint16_t dir) { return dir == 1 ? kTpReceive : kTpSend; }
uint32_t partner_tp(uint16_t dir) { return dir == 1 ? kTpSend : kTpReceive; }

// Zeroing first makes every field not set here read as 0, and the proof is added afterwards by
// put_alloc_proof or put_accept_proof. A REJECT carries a reason and leaves the target DSU zero.
void build_init(const InitFields& f, uint8_t out[kInitLen]) {
  std::memset(out, 0, kInitLen);
  store16be(out, kControlWord);
  store16be(out + INIT_TYPE, f.type);
  store32be(out + INIT_ONE, 1);
  if (f.from_dsu != nullptr) std::memcpy(out + INIT_FROM, f.from_dsu, 16);
  if (f.to_dsu != nullptr && f.type != MSG_REJECT) std::memcpy(out + INIT_TO, f.to_dsu, 16);
  store32be(out + INIT_TP_FROM, own_tp(f.dir));
  store32be(out + INIT_TP_TO, partner_tp(f.dir));
  if (f.type == MSG_REJECT) store32be(out + INIT_REASON, f.reason);
}

// `dir` is the reader's own direction, so the roles swap: with dir 1 the message must come from
// kTpSend and go to kTpReceive.
bool partner_tps_right(const uint8_t msg[kInitLen], uint16_t dir) {
  return load32be(msg + INIT_TP_FROM) == partner_tp(dir) && load32be(msg + INIT_TP_TO) == own_tp(dir);
}

// Two full names give 8 + 1 + 8 characters and the terminator, exactly the 18 bytes of `out`.
void dsu_text(const uint8_t* field, char out[18]) {
  const size_t rgn = name_len(field), ren = name_len(field + 8);
  std::memcpy(out, field, rgn);
  out[rgn] = '.';
  std::memcpy(out + rgn + 1, field + 8, ren);
  out[rgn + 1 + ren] = '\0';
}

// All 16 bytes count, padding included: names padded differently do not match.
bool same_dsu(const uint8_t* field, const char* configured) { return std::memcmp(field, configured, 16) == 0; }

// Returns 0 or the place of the violation: 1 and 2 for an expected ALLOC, 3 and 4 for its reply.
// `word` is left holding the last word examined, which is the offending one on a violation.
uint16_t init_violation(const uint8_t msg[kInitLen], bool expect_alloc, uint16_t& word) {
  word = load16be(msg);
  if (word != kControlWord) return expect_alloc ? 1 : 3;
  word = load16be(msg + INIT_TYPE);
  const bool right = expect_alloc ? word == MSG_ALLOC : word == MSG_ACCEPT || word == MSG_REJECT;
  return right ? 0 : expect_alloc ? 2 : 4;
}

Record read_control(const ReadExact& read, uint16_t state) {
  Record r;
  uint8_t msg[kControlLen];
  if (!read(msg, sizeof msg)) return r;
  if (load16be(msg) != kControlWord) {
    r.place = 6;
    r.word = load16be(msg);
    return r;
  }
  const uint16_t type = load16be(msg + 2);
  // While sending, only OK or ERROR may come back; in other states the whole range from MSG_CHECK
  // to MSG_ERROR is allowed.
  const bool allowed = state == CONV_SEND ? type == MSG_OK || type == MSG_ERROR : type >= MSG_CHECK && type <= MSG_ERROR;
  if (!allowed) {
    r.place = state == CONV_SEND ? 7 : 8;
    r.word = type;
    return r;
  }
  r.ok = true;
  r.type = type;
  return r;
}

// `buffer` must hold 32767 bytes, the longest length the 15 bits can give.
Record read_record(const ReadExact& read, uint8_t* buffer) {
  Record r;
  if (!read(buffer, 2)) return r;
  const uint16_t word = load16be(buffer);
  // Tested before the length is taken, since the control word would otherwise be read as a data
  // length.
  if (word == kControlWord) {
    if (!read(buffer + 2, 2)) return r;
    const uint16_t type = load16be(buffer + 2);
    if (type < MSG_CHECK || type > MSG_ERROR) {
      r.place = 9;
      r.word = type;
      return r;
    }
    r.ok = true;
    r.type = type;
    return r;
  }
  // The length includes its own two bytes: a word of 5 means 3 more bytes to read. The top bit is
  // masked out of the length but stays in the buffer.
  const uint16_t length = word & 0x7FFF;
  if (length < 2) {
    r.place = 10;
    r.word = word;
    return r;
  }
  if (!read(buffer + 2, length - 2u)) return r;
  r.ok = true;
  r.type = kTypeData;
  r.length = length;
  return r;
}

// Segments of 4 and 6 bytes chain in 10 bytes of data; with 11, one byte is left over and the
// result is false. A segment running past the end also fails, and empty data passes.
bool segments_chain(std::span<const uint8_t> data) {
  size_t at = 0;
  while (at + 2 <= data.size()) {
    const uint16_t length = load16be(data.data() + at) & 0x7FFF;
    if (length < 2) return false;
    at += length;
  }
  return at == data.size();
}

void put_alloc_proof(uint8_t alloc[kInitLen], std::string_view secret, const uint8_t challenge[kChallengeLen],
                     uint32_t clock_s) {
  if (secret.empty()) return;
  put_proof_head(alloc, challenge, clock_s);
  answer(secret, "ALLOC", alloc, nullptr, alloc + INIT_ANSWER);
}

// Covering the ALLOC as well ties this answer to the one request, so it does not fit another
// ALLOC.
void put_accept_proof(uint8_t accept[kInitLen], std::string_view secret, const uint8_t alloc[kInitLen],
                      const uint8_t challenge[kChallengeLen], uint32_t clock_s) {
  if (secret.empty()) return;
  put_proof_head(accept, challenge, clock_s);
  answer(secret, "ACCPT", alloc, accept, accept + INIT_ANSWER);
}

bool has_proof(const uint8_t msg[kInitLen]) { return load16be(msg + INIT_PROOF) == kProofVersion; }

bool alloc_proof_right(const uint8_t alloc[kInitLen], std::string_view secret, uint32_t now_s, uint32_t window_s) {
  if (secret.empty()) return true;
  if (!has_proof(alloc)) return false;
  const uint32_t clock_s = load32be(alloc + INIT_CLOCK);
  // Subtracting the smaller from the larger keeps the unsigned difference from wrapping, whichever
  // clock is ahead. A difference equal to the window still passes.
  const uint32_t apart = clock_s > now_s ? clock_s - now_s : now_s - clock_s;
  if (apart > window_s) return false;
  uint8_t expected[kAnswerLen];
  answer(secret, "ALLOC", alloc, nullptr, expected);
  return answer_is(alloc, expected);
}

bool accept_proof_right(const uint8_t accept[kInitLen], std::string_view secret, const uint8_t alloc[kInitLen]) {
  if (secret.empty()) return true;
  if (!has_proof(accept)) return false;
  uint8_t expected[kAnswerLen];
  answer(secret, "ACCPT", alloc, accept, expected);
  return answer_is(accept, expected);
}

// A header of zeros is taken as a new table and filled in; any other must match exactly, so a
// table of another layout or size is refused.
bool proof_table_ready(ProofTable& table) {
  if (table.magic == 0 && table.layout == 0 && table.size == 0) {
    table.magic = kProofMagic;
    table.layout = kProofLayout;
    table.size = sizeof table;
  }
  return table.magic == kProofMagic && table.layout == kProofLayout && table.size == sizeof table;
}

ProofUse proof_use(ProofTable& table, const uint8_t alloc[kInitLen], uint32_t now_s, uint32_t window_s) {
  // The first reusable entry is only remembered, because a match may still follow it and the whole
  // table must be searched first.
  ProofSeen* free = nullptr;
  for (ProofSeen& e : table.seen) {
    const bool kept = e.until_s != 0 && e.until_s >= now_s;
    if (kept && CRYPTO_memcmp(e.answer, alloc + INIT_ANSWER, kAnswerLen) == 0) return ProofUse::again;
    if (!kept && free == nullptr) free = &e;
  }
  if (free == nullptr) return ProofUse::no_room;
  std::memcpy(free->answer, alloc + INIT_ANSWER, kAnswerLen);
  // Taken while its clock is within the window of now: never before now.
  const uint64_t until = uint64_t{load32be(alloc + INIT_CLOCK)} + window_s;
  // With clock 1000 and window 300 the entry is kept through 1300, the last second at which
  // alloc_proof_right accepts that clock. The 64-bit sum is capped so that it cannot wrap to an
  // early time and free the entry too soon.
  free->until_s = until > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(until);
  return ProofUse::first;
}

}  // namespace tu_tcp
