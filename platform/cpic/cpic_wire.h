// The frames that carry a conversation between two installations over one
// loopback TCP connection. Both ends of a conversation, the attach stand-in
// and the tests' scripted partners speak them.
//
// Frame: type (1 byte), flags (1 byte), payload length (4 bytes, big-endian,
// at most kMaxPayload), payload.
//
// | type | from        | payload                          | meaning                          |
// |------|-------------|----------------------------------|----------------------------------|
// | 'A'  | allocator   | LU, mode, TP: three NUL-ended texts | start a conversation            |
// | 'R'  | attach side | return code, 4 bytes BE          | answer to 'A' (0: program started) |
// | 'D'  | sender      | one record                       | data; flags below                |
// | 'Q'  | receiver    | none                             | request to send                  |
// | 'E'  | either      | return code, 4 bytes BE          | the partner's Send_Error: the code the next verb gets, direction turned |
// | 'X'  | either      | return code, 4 bytes BE          | end of the conversation with that code (17 abend, 18 normal, ...) |
//
// 'D' flags: bits 0-2 the status that comes with the record's last byte
// (0 none, 1 send, 2 confirm, 3 confirm-send, 4 confirm-deallocate; 5-7
// are passed on as they stand), kDeallocAttached a normal deallocation
// with the record, kRecordGoesOn the record continues in the next frame,
// kBufferData data of a buffer-mode partner (reported as data received 1).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat::cpic {

inline constexpr uint8_t kFrameAllocate = 'A', kFrameAllocReply = 'R', kFrameData = 'D', kFrameRts = 'Q',
                         kFrameError = 'E', kFrameEnd = 'X';
inline constexpr uint8_t kStatusMask = 0x07, kDeallocAttached = 0x08, kRecordGoesOn = 0x10, kBufferData = 0x20;
inline constexpr uint32_t kMaxPayload = 1u << 20;

struct Frame {
  uint8_t type = 0;
  uint8_t flags = 0;
  std::vector<uint8_t> data;
};

// A conversation's socket sends each frame at once: a record, then its turn
// or end as a frame of its own, must not wait for the acknowledgement of the
// one before (the partner answers only after the turn).
void no_delay(int fd);
// A conversation's socket has a fixed send buffer of kPacingWindow (the
// kernel keeps about twice that), as a paced session would: a sender cannot
// run a whole object ahead of a partner that is slow to read (the kernel
// would otherwise grow the buffer to megabytes).
constexpr int kPacingWindow = 64 * 1024;
void pace(int fd);

// The frame added to the end of `out`: 0, or EMSGSIZE (nothing added).
int append_frame(std::vector<uint8_t>& out, uint8_t type, uint8_t flags, const void* data, uint32_t len);
int append_code_frame(std::vector<uint8_t>& out, uint8_t type, int32_t code);
// 0 or errno (EPIPE when the partner is gone).
int write_frame(int fd, uint8_t type, uint8_t flags, const void* data, uint32_t len);
int write_code_frame(int fd, uint8_t type, int32_t code);
// 0; -1 at the end of the stream before a frame began; else errno
// (EPROTO for a frame cut short or longer than kMaxPayload).
int read_frame(int fd, Frame& frame);

// The frames of one connection read as read_frame reads them, but each
// receive takes what the socket holds, up to kBuffer bytes: the small
// frames of a turn cost one receive between them, not two a frame. A
// payload that the buffer does not hold is read straight into its frame.
class FrameReader {
 public:
  static constexpr size_t kBuffer = 4096;
  // As read_frame.
  int read(int fd, Frame& frame);
  // Whether bytes of a next frame wait here already.
  bool pending() const { return at_ < end_; }

 private:
  int fill(int fd, size_t n);
  uint8_t buf_[kBuffer];
  size_t at_ = 0, end_ = 0;
};
// The 4-byte code of an 'R', 'E' or 'X' frame (-1 when it has none).
int32_t frame_code(const Frame& frame);

struct AllocateRequest {
  std::string lu, mode, tp;
};
std::vector<uint8_t> allocate_payload(const AllocateRequest& request);
// False when the payload is not three NUL-ended texts that fit their fields
// (LU 17, mode 8, TP 64 characters).
bool parse_allocate(const std::vector<uint8_t>& payload, AllocateRequest& request);

}  // namespace plat::cpic
