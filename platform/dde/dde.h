// A conversation with a named service of the installation: one framed
// exchange over the stream socket "dde.<service>" of the run directory.
// It carries both forms the system's callers use: the posted-message
// conversation (initiate, acknowledgement, request, data, terminate, each
// frame posted and the answers met one by one under the caller's own time
// limit) and the management-library transactions (connect, execute,
// request, disconnect, each waiting for its answer with a time-out).
//
// Frame: type (1 byte), flags (1 byte, 0), payload length (4 bytes,
// little-endian, at most kMaxPayload), payload.
//
// | type | from   | payload                                   | meaning                 |
// |------|--------|-------------------------------------------|-------------------------|
// | 'I'  | client | application NUL, topic NUL                 | initiate                |
// | 'A'  | server | status (2 bytes LE; kAckPositive = yes)    | acknowledgement         |
// | 'R'  | client | format (2 bytes LE), item NUL              | request                 |
// | 'D'  | server | status (2), format (2), data               | data (a 4-byte header)  |
// | 'E'  | client | the command string with its NUL            | execute                 |
// | 'T'  | either | none                                       | terminate               |
//
// The server answers an initiate with 'A' (positive only for its own
// application and topic, compared ignoring case), a request with 'D' or a
// negative 'A', an execute with 'A', a terminate with 'T' and then ends the
// conversation. One conversation per connection. The socket lies in the
// installation's private run directory (mode 0700), and the server takes
// only peers of its own user.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::dde {

inline constexpr uint8_t kFrameInitiate = 'I', kFrameAck = 'A', kFrameRequest = 'R', kFrameData = 'D',
                         kFrameExecute = 'E', kFrameTerminate = 'T';
inline constexpr uint16_t kAckPositive = 0x8000;
inline constexpr uint16_t kFormatText = 1;
inline constexpr uint32_t kMaxPayload = 1u << 20;

// Error codes of the transactions, numbered as the management library
// numbers them (the callers log them as the detail of their message).
inline constexpr int kDdeNoError = 0, kDdeDataAckTimeout = 0x4002, kDdeExecAckTimeout = 0x4005,
                     kDdeInvalidParameter = 0x4006, kDdeNotProcessed = 0x4009, kDdeNoConvEstablished = 0x400A,
                     kDdeServerDied = 0x400E, kDdeSysError = 0x400F;

struct Frame {
  uint8_t type = 0;
  std::vector<uint8_t> data;
};

// The socket path of a service; empty when there is no installation.
std::string service_path(std::string_view service);

// Frames of an initiate, a request and an execute.
Frame initiate_frame(std::string_view application, std::string_view topic);
Frame request_frame(std::string_view item, uint16_t format);
Frame execute_frame(std::string_view command);
// The status of an 'A' frame (0 for a frame too short).
uint16_t ack_status(const Frame& f);
// The data of a 'D' frame after its 4-byte header, up to its first NUL.
std::string data_text(const Frame& f);

// The client's end of one conversation.
class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Opens the connection to the service: 0, or kDdeNoConvEstablished at
  // once when no server listens.
  int open(std::string_view service);
  // Sends one frame: 0 or kDdeServerDied.
  int post(const Frame& f);
  // The next frame within `timeout_ms`: 0, ETIMEDOUT, or kDdeServerDied
  // (the connection ended or carried a frame that breaks the layout).
  int next(Frame& f, int timeout_ms);
  void close();

  // The management-library transactions over the same frames.
  // Connect: open, initiate, a positive acknowledgement within the time.
  int connect(std::string_view service, std::string_view topic, int timeout_ms);
  // Execute: a positive acknowledgement (kDdeNotProcessed for a negative
  // one, kDdeExecAckTimeout when none comes in time).
  int execute(std::string_view command, int timeout_ms);
  // Request: the data's text (kDdeNotProcessed, kDdeDataAckTimeout).
  int request(std::string_view item, uint16_t format, int timeout_ms, std::string& text);
  // Terminate and wait briefly for the server's terminate; then close.
  void disconnect();

 private:
  int fd_ = -1;
};

// What a service does with the transactions of its clients.
class Handler {
 public:
  virtual ~Handler() = default;
  // true: done (positive acknowledgement).
  virtual bool execute(std::string_view command) = 0;
  // The data of an item, or nullopt (negative acknowledgement).
  virtual std::optional<std::string> request(std::string_view item, uint16_t format) = 0;
};

// The server's end: listens on the service's socket, one conversation at a
// time.
class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();
  // 0, EADDRINUSE while another server of the service answers, or errno.
  int listen(std::string_view service, std::string_view topic);
  // Waits up to `timeout_ms` for a client and holds its conversation to the
  // end: 0 (a conversation held or none came), or errno of the listener.
  int serve_once(Handler& handler, int timeout_ms);

 private:
  void converse(int fd, Handler& handler);
  int fd_ = -1;
  std::string path_, service_, topic_;
};

}  // namespace plat::dde
