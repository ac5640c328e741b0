// The serial line transport of the connection server (protocol type 7):
// the port and its line reader (rbas_line.cpp), the packet protocol over
// the line (rbas_packet.cpp) and the modem dialogue with the five
// connection operations that the sessions use (rbas_modem.cpp).
//
// ASYNC_DATA, one per open line (process memory, "ASYNC_DATA"):
//
//   offset  size  field
//        0     8  port          the line's AIL_HANDLE, null when closed
//        8  1024  message       the last complete message taken (packet
//                               or modem response)
//     1032  1024  send_packet   the last packet built, kept for repeats
//     2056     2  send_len
//     2058  2150  read_buffer   bytes read and not yet taken
//     4208     2  overflow_at   where in read_buffer the bytes behind the
//     4210     2  overflow_len  last message start, and how many there are
//     4212     2  sequence      0 to 63, one number for both directions
//     4214  1016  decoded       data of received packets not yet handed out
//     5230     2  decoded_len
//
// Invariants: overflow_at + overflow_len <= 2148 (a read never fills the
// last two bytes, the classifier's terminating zero goes there);
// decoded_len <= 1016; send_len <= 1024.
//
// Frame of a packet (n quoted data bytes, 0 to 1015; n + 9 <= 1024):
//
//   0      SOH (1)
//   1      sequence + 32
//   2      type: 'D' data, 'Y' acknowledgement, 'N' negative acknowledgement
//   3, 4   n / 95 + 32, n % 95 + 32
//   5..    the quoted data: bytes 1 to 31 and '#' as '#', byte ^ 0x40
//   5 + n  three check characters of the 12-bit check of positions 1 to
//          4 + n: a blank, (v >> 6) + 32, (v & 63) + 32
//   8 + n  CR (13)
//
// Waits end when the process is asked to stop: the reader then answers a
// read error (11), and every wait of the dialogue ends at once. The fixed
// waits of the dialogue and the acknowledgement wait are the real ones;
// the test build alone may divide them by [serial] pace of platform.ini.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

// The open port (4 bytes in its allocation, "AIL_HANDLE").
struct AIL_HANDLE {
  int32_t fd;
};

inline constexpr uint16_t ASY_MSG_LEN = 1024;
inline constexpr uint16_t ASY_READ_LEN = 2150;
inline constexpr uint16_t ASY_READ_MAX = 2148;
inline constexpr uint16_t ASY_DECODED_LEN = 1016;
inline constexpr uint16_t ASY_DATA_MAX = 1015;   // quoted data bytes of one packet
inline constexpr uint16_t ASY_WAIT_LIMIT = 1124;  // the reader's data limit
inline constexpr uint16_t ASY_RC_LINE = 0x3005;   // port, modem or packet failure
inline constexpr uint16_t ASY_RC_NO_MEMORY = 297;

struct ASYNC_DATA {
  AIL_HANDLE* port;
  uint8_t message[ASY_MSG_LEN];
  uint8_t send_packet[ASY_MSG_LEN];
  uint16_t send_len;
  uint8_t read_buffer[ASY_READ_LEN];
  uint16_t overflow_at;
  uint16_t overflow_len;
  uint16_t sequence;
  uint8_t decoded[ASY_DECODED_LEN];
  uint16_t decoded_len;
};
static_assert(sizeof(ASYNC_DATA) == 5232);

// Message types of the classifiers and the reader.
enum : uint16_t {
  ASY_NOTHING = 1,
  ASY_BUSY = 2,
  ASY_RING = 3,
  ASY_CONNECT = 4,
  ASY_ERROR = 5,
  ASY_OK = 6,
  ASY_NO_ANSWER = 7,
  ASY_NO_CARRIER = 8,
  ASY_NO_DIALTONE = 9,
  ASY_PACKET = 10,
  ASY_READ_ERROR = 11,
};

// Packet types, and the wait's answer for a lost line.
inline constexpr uint8_t ASY_DATA_PKT = 'D', ASY_ACK = 'Y', ASY_NAK = 'N', ASY_LOST = '@';

// A classifier: the type of the first complete message in the data, its
// start and length (type 1, length 0 when there is none).
using ASY_CLASSIFIER = uint16_t (*)(CO_CTX ctx, uint8_t* data, uint16_t length, uint8_t** start,
                                    uint16_t* message_length);

// --- the port and the line reader (rbas_line.cpp) ---------------------

// 0, the system's error code, or -1 without memory; ad->port is the new
// handle on success, else null.
int32_t ail_open(CO_CTX ctx, const char* port_name, ASYNC_DATA* ad);
void ail_close(CO_CTX ctx, AIL_HANDLE* port);
void ail_read(CO_CTX ctx, AIL_HANDLE* port, void* buffer, uint32_t count, int32_t* got);
void ail_write(CO_CTX ctx, AIL_HANDLE* port, const void* data, uint32_t count, int32_t* written);

// Collects bytes of the line until the classifier finds a message, the
// wait runs out (counted in reads of 100 ms; 0: exactly one read) or the
// data reaches *limit. A found message goes to `message` (capacity 1024)
// and *limit becomes its length; what followed it stays as overflow for
// the next call. A span the classifier finds longer than 1024 bytes can
// only be corrupt data: it is dropped and the wait goes on behind it.
uint16_t MG_Wait_Message(CO_CTX ctx, AIL_HANDLE* port, uint8_t* message, uint16_t* limit, uint32_t wait_ms,
                         ASY_CLASSIFIER classify, uint8_t* read_buffer, uint16_t* overflow_at,
                         uint16_t* overflow_len);
uint16_t MG_Is_Modem(CO_CTX ctx, uint8_t* data, uint16_t length, uint8_t** start, uint16_t* message_length);
const uint8_t* memfind(CO_CTX ctx, const uint8_t* data, const uint8_t* pattern, uint32_t data_length,
                       uint32_t pattern_length);
void trace_buffer(CO_CTX ctx, const uint8_t* data, uint32_t length);
// Build date and time of the transport under library index 9, 19, 20 or
// 21; other indexes are ignored.
void rx_ver_reg(CO_CTX ctx, unsigned library_index);

// True once the process is asked to stop (the task's stop flag is set then).
bool asy_stopping(CO_CTX ctx);
// A fixed wait of the dialogue or the acknowledgement, as this build paces it.
uint32_t asy_paced_ms(uint32_t ms);
// Sleeps `ms`, ending early on a stop; false when it ended so.
bool asy_sleep(CO_CTX ctx, uint32_t ms);

// --- the packet protocol (rbas_packet.cpp) ------------------------------

uint16_t Calculate_CRC(CO_CTX ctx, const uint8_t* bytes, uint32_t length);
void Append_Checkdigits(CO_CTX ctx, const uint8_t* bytes, uint32_t length, char out[4]);
void Encode_Data(CO_CTX ctx, uint8_t* output, uint16_t* output_length, const uint8_t** input, uint32_t* remaining);
// Appends the decoded bytes to output[*count...] within `capacity` bytes
// of output; a '#' without a byte behind it is dropped.
void Decode_Data(CO_CTX ctx, const uint8_t* input, uint16_t input_length, uint8_t* output, uint16_t* count,
                 uint16_t capacity);
void Build_Packet(CO_CTX ctx, uint8_t* packet, uint16_t* packet_length, uint8_t type, const uint8_t* data,
                  uint16_t data_length, uint16_t sequence);
// 1 good, 0 bad; the quoted data (at most 1015 bytes) goes to `data`.
uint16_t Break_Packet(CO_CTX ctx, const uint8_t* packet, uint16_t packet_length, uint8_t* type, uint8_t* data,
                      uint16_t* data_length, uint16_t expected_sequence);
uint16_t MG_Is_Packet(CO_CTX ctx, uint8_t* data, uint16_t length, uint8_t** start, uint16_t* message_length);
int32_t MG_Send_Message(CO_CTX ctx, AIL_HANDLE* port, const uint8_t* data, uint16_t length);
void Send_Packet(CO_CTX ctx, uint8_t type, const uint8_t* data, uint16_t data_length, ASYNC_DATA* ad);
void Wait_Packet(CO_CTX ctx, uint8_t* type, uint8_t* data, uint16_t* data_length, ASYNC_DATA* ad, uint32_t wait_ms);
uint16_t Wait_Ack(CO_CTX ctx, ASYNC_DATA* ad);
uint16_t af_send_data(CO_CTX ctx, ASYNC_DATA* ad, const void* data, uint32_t count);
uint16_t af_receive_data(CO_CTX ctx, ASYNC_DATA* ad, void* buffer, uint32_t count, int32_t timeout_s);
void trace_packet(CO_CTX ctx, const uint8_t* packet, uint16_t length);

// --- the modem and the connection operations (rbas_modem.cpp) ----------

// The argument of af_open (102 bytes): text fields zero-filled, each
// bounded to leave its terminating zero.
struct ASY_OPEN_DATA {
  char port_name[20];
  char modem_init[20];
  char modem_dial[20];
  char tphone_num[40];
  uint16_t open_mode;  // 1 auto-answer, 0 dial
};
static_assert(sizeof(ASY_OPEN_DATA) == 102);

// The connection handle of the serial line (12 bytes in the original
// layout, "RBAS_ASYNC"): the port entry's index, the mutex of the dial-out
// ports (a dial-out connection only), the line.
struct CO_SEM_REC;
struct RBAS_ASYNC {
  uint16_t port_index;
  CO_SEM_REC* modem_mutex;
  ASYNC_DATA* line;
};

uint16_t af_open(CO_CTX ctx, const ASY_OPEN_DATA* open_data, ASYNC_DATA** ad);
void af_close(CO_CTX ctx, ASYNC_DATA* ad);
uint16_t af_read_modem_status(CO_CTX ctx, ASYNC_DATA* ad);

uint16_t asy_wait_connect(CO_CTX ctx, RBAS_ASYNC** conn, int argc, char** argv);
uint16_t asy_make_connect(CO_CTX ctx, RBAS_ASYNC** conn, const char* target, const void* target_record,
                          uint16_t timeout_s);
uint16_t asy_receive_data(CO_CTX ctx, RBAS_ASYNC* conn, void* buffer, uint32_t count, const char* what,
                          int32_t timeout_s);
uint16_t asy_send_data(CO_CTX ctx, RBAS_ASYNC* conn, const void* data, uint32_t count, const char* what);
void asy_close_connect(CO_CTX ctx, RBAS_ASYNC* conn);
