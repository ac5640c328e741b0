// The records of a TCP/IP conversation between two servers, apart from any
// socket: the 112-byte init messages of set-up, the 4-byte control messages
// and the data segments, the reading of one record at a time, and the proof
// of a connection's secret carried in the init messages.
//
// Every integer is big-endian. A record starts with a 2-byte word W:
//   X'8000'        control message: W and a 2-byte type (4 bytes), or, in
//                  set-up only, an init message of 112 bytes
//   anything else  data segment: W is its LL; LL & X'7FFF' bytes, LL
//                  included, at least 2 (bit 15 is the segment's own
//                  continuation flag and travels unchanged)
//
// Init message (112 bytes):
//   0  2  X'8000'              40  4  TP name of the sender of the message
//   2  2  type 1 ALLOC,        44  4  TP name of its receiver
//         2 ACCEPT, 3 REJECT   48  4  reason of a REJECT, else 0
//   4  4  the value 1          52 60  zero, or the proof of the secret:
//   8 16  sending DSU RGN.REN         52  2  1 (a proof follows)
//  24 16  receiving DSU RGN.REN       54 16  the sender's challenge
//         (zero in REJECT)            70  4  its clock (seconds)
//                                     74 32  HMAC-SHA-256 keyed answer
//
// The keyed answer of an ALLOC covers its bytes 0-73; that of an ACCEPT
// covers the ALLOC's bytes 0-73 and its own bytes 0-73, so an ACCEPT proves
// the secret for this very ALLOC's challenge and cannot be replayed. An
// ALLOC could be, within its window: the accepting side keeps the answers
// it took (ProofTable) until their clock has left the window and refuses
// an answer it already holds.
//
// Proof table (a shared segment of the installation):
//   0  4  magic "TCPR"       8  4  its size in bytes
//   4  2  layout version     12 36 each: the answer (32), and the second
//   6  2  zero                     (4) past which it is no longer taken,
//                                  0 for a free entry
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace tu_tcp {

inline constexpr uint16_t kControlWord = 0x8000;
enum : uint16_t { MSG_OK = 0, MSG_ALLOC = 1, MSG_ACCEPT = 2, MSG_REJECT = 3, MSG_CHECK = 4, MSG_REVERSE = 5,
                  MSG_DEALLOC = 6, MSG_ERROR = 7 };
// The type a reader gives for a data segment, and before it read one.
inline constexpr uint16_t kTypeData = 0xFFFE, kTypeNone = 0xFFFF;

inline constexpr size_t kInitLen = 112;
inline constexpr size_t kControlLen = 4;
inline constexpr size_t kSegmentMax = 32767;
inline constexpr uint32_t kTpSend = 0x21F0F0F7, kTpReceive = 0x21F0F0F8;

// Offsets of the init message.
enum : size_t { INIT_TYPE = 2, INIT_ONE = 4, INIT_FROM = 8, INIT_TO = 24, INIT_TP_FROM = 40, INIT_TP_TO = 44,
                INIT_REASON = 48, INIT_PROOF = 52, INIT_CHALLENGE = 54, INIT_CLOCK = 70, INIT_ANSWER = 74 };
inline constexpr size_t kChallengeLen = 16, kAnswerLen = 32;

// The fields that make an init message.
struct InitFields {
  uint16_t type = MSG_ALLOC;
  const char* from_dsu = nullptr;  // 16 bytes: RGN and REN as the configuration holds them
  const char* to_dsu = nullptr;    // 16 bytes, or nullptr (zero)
  uint16_t dir = 0;                // the sending task's side: 0 sending, 1 receiving
  uint32_t reason = 0;
};
void build_init(const InitFields& f, uint8_t out[kInitLen]);

// The TP names a side sends (first, second) and expects from its partner.
uint32_t own_tp(uint16_t dir);
uint32_t partner_tp(uint16_t dir);
// Whether bytes 40-47 of a received init message are the pair the partner
// of a `dir` side sends.
bool partner_tps_right(const uint8_t msg[kInitLen], uint16_t dir);

// "RGN.REN" of a 16-byte name field, each half at most 8 characters
// ending at the first NUL.
void dsu_text(const uint8_t* field, char out[18]);
// Names compared whole: each 8-byte half byte for byte with its NUL
// padding, so that a name is never taken for another that differs only
// behind its first NUL.
bool same_dsu(const uint8_t* field, const char* configured);

// Why a received init message is not of the expected type: 0 it is; the
// first-word place or the type place otherwise, `word` the offending word.
uint16_t init_violation(const uint8_t msg[kInitLen], bool expect_alloc, uint16_t& word);

// Reads exactly `length` bytes into `to`: false when the conversation
// failed (it is then already closed).
using ReadExact = std::function<bool(uint8_t* to, size_t length)>;

// What reading one record gave.
struct Record {
  bool ok = false;
  uint16_t type = kTypeNone;  // control type or kTypeData
  uint16_t length = 0;        // of a data segment: LL & X'7FFF'
  uint16_t place = 0;         // protocol violation: its place code, else 0
  uint16_t word = 0;          // the offending word of a violation
};
// The side's state of a conversation.
enum : uint16_t { CONV_RESET = 0, CONV_SEND = 1, CONV_RECEIVE = 2 };
// A control message (4 bytes) where only a control message may come: in
// send state OK and ERROR are allowed, in receive state CHECK to ERROR.
Record read_control(const ReadExact& read, uint16_t state);
// One record in receive state into `buffer` (kSegmentMax bytes): a control
// message of types CHECK to ERROR, or a data segment with its LL word.
Record read_record(const ReadExact& read, uint8_t* buffer);

// Whether the LL words of `data` chain from its start exactly to its end.
bool segments_chain(std::span<const uint8_t> data);

// The proof of a secret. `secret` empty (this side has none): nothing is
// put and bytes 52-111 are not looked at, so every check answers true.
void put_alloc_proof(uint8_t alloc[kInitLen], std::string_view secret, const uint8_t challenge[kChallengeLen],
                     uint32_t clock_s);
void put_accept_proof(uint8_t accept[kInitLen], std::string_view secret, const uint8_t alloc[kInitLen],
                      const uint8_t challenge[kChallengeLen], uint32_t clock_s);
bool has_proof(const uint8_t msg[kInitLen]);
// The ALLOC's answer is right for `secret` and its clock within
// `window_s` seconds of `now_s`.
bool alloc_proof_right(const uint8_t alloc[kInitLen], std::string_view secret, uint32_t now_s, uint32_t window_s);
bool accept_proof_right(const uint8_t accept[kInitLen], std::string_view secret, const uint8_t alloc[kInitLen]);

// The ALLOC answers taken within their window.
inline constexpr uint32_t kProofMagic = 0x54435052;  // "TCPR"
inline constexpr uint16_t kProofLayout = 1;
inline constexpr size_t kProofsKept = 1024;
struct ProofSeen {
  uint8_t answer[kAnswerLen];
  uint32_t until_s;  // 0: a free entry
};
struct ProofTable {
  uint32_t magic;
  uint16_t layout;
  uint16_t reserved;
  uint32_t size;
  ProofSeen seen[kProofsKept];
};
static_assert(sizeof(ProofSeen) == 36 && sizeof(ProofTable) == 12 + 36 * kProofsKept);
// Whether `table` is one (a new, zero segment is made one); false for a
// segment of another layout or size.
bool proof_table_ready(ProofTable& table);
// What the proven ALLOC's answer is to `table` at `now_s`: its first use
// (recorded, kept until its clock plus `window_s`), a second one, or a use
// that cannot be recorded because every entry is still within its window.
enum class ProofUse { first, again, no_room };
ProofUse proof_use(ProofTable& table, const uint8_t alloc[kInitLen], uint32_t now_s, uint32_t window_s);

}  // namespace tu_tcp
